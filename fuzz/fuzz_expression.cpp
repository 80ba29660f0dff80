// The expression languages: the fuzzer's text read as float and long
// expression (units, constants, functions, conditions), through the kelo
// library's evaluators, and compiled into a per-pixel program with the
// variables of the image layer that is run for a few pixel values.
//
// Input: one selector byte (selector & 1: a program listing to /dev/null),
// then the expression text.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_common.hpp"
#include "keloexpression.hpp"
#include "numio.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Input in(bytes, size);
  const std::uint8_t selector = in.byte();
  const std::string text = in.rest();
  const char* str = text.c_str();

  int err = 0;
  const char* tail = nullptr;
  num_str2double(str, &tail, &err);
  num_str2long(str, &tail, &err);
  int status = 0;
  doubleexpr(str, &status);
  floatexpr(str, &status);
  longexpr(str, &status);

  static const char* const variables[] = {"x", "y", "val", "var"};
  NumProg* program = num_str2prog_v("fuzz", str, &tail, &err, 4, variables);
  if (!program) return 0;
  static const double samples[][4] = {{0.0, 0.0, 0.0, -1.0},
                                      {1.0, -1.0, 2.5, 0.5},
                                      {-7.5, 1e30, -1e-30, 3.0},
                                      {1e308, -1e308, 0.5, 0.0}};
  for (const auto& values : samples)
    num_runprog_v(program, &err, values, 4);
  if (selector & 1) {
    static FILE* devnull = std::fopen("/dev/null", "w");
    num_prog_print_list(devnull, program, 4, 1);
  }
  num_rmprog(program, &err);
  return 0;
}
