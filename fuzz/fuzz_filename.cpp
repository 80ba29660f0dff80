// File arguments: comma parameters, '%' number placeholders, environment
// variables, brace groups and '~', the split into directory, name, body and
// extension, the absolute name, and the numbers the command line takes from
// the parameters (first, last, increment: long expressions).
//
// Input: four bytes of a number for the placeholders, one byte of the result
// buffer's size, then the file argument.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "filename.hpp"
#include "fuzz_common.hpp"
#include "numio.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("KELO_FUZZ_DIR", fuzz::scratch_dir().c_str(), 1);
  setenv("EMPTY", "", 1);
  setenv("N", "12", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Input in(bytes, size);
  const long number = in.number();
  const std::size_t buflen = in.byte() + 1;
  const std::string text = in.rest();
  const char* pattern = text.c_str();
  std::vector<char> buffer(buflen), big(FILENAME_WORKLEN);

  filename_has_pattern(pattern);
  filename_has_path(pattern);
  for (int parno = 0; parno < 5; ++parno) {
    if (!filename_parameter(big.data(), big.size(), pattern, parno)) break;
    if (parno > 0) { // image numbers, as the command line reads them
      int err = 0;
      num_str2long(big.data(), nullptr, &err);
    }
    filename_parameter(buffer.data(), buffer.size(), pattern, parno);
  }
  filename_pattern(buffer.data(), buffer.size(), pattern, number);
  filename_pattern(big.data(), big.size(), pattern, number);
  ext_split(buffer.data(), buffer.size(), pattern, '/', 0);
  ext_split(buffer.data(), buffer.size(), pattern, '.', 1);
  filename_extension(buffer.data(), buffer.size(), pattern);
  filename_body(buffer.data(), buffer.size(), pattern);
  const char* pps = pattern;
  env_extract(buffer.data(), buffer.size(), &pps);
  env_subst(buffer.data(), buffer.size(), pattern);
  env_subst(big.data(), big.size(), pattern);
  filename_unix(buffer.data(), buffer.size(), pattern);
  filename_name(buffer.data(), buffer.size(), pattern);
  filename_path(buffer.data(), buffer.size(), pattern);
  filename_full(big.data(), big.size(), pattern);

  // The C++ forms, which never cut their results.
  filename_pattern(text, number);
  filename_extension(text);
  filename_body(text);
  filename_name(text);
  filename_full(text);
  return 0;
}
