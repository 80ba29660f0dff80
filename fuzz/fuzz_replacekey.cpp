// Key replacement of option texts: references to header values of the open
// input images, to file, loop, image and memory numbers and to file names,
// nested and with block and word fields, replaced as text and evaluated as
// long, float and double expressions.
//
// Input: one selector byte (bits 0-1: the word selected by references
// without parameter field; bits 2-3: the addressed block; bits 4-5: the
// result buffer's size: 1, 16, 256 or 4096 bytes), then the option text.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_common.hpp"
#include "keloerror.hpp"
#include "kelooption.hpp"
#include "keloreplacekey.hpp"
#include "vifio.hpp"

namespace {

constexpr int Blocks = 3;
CmdBlk cb;
ImgBlk ib[Blocks];
long num[Blocks] = {1, 2, 3};

void write_image(int stream, long number, int memory,
                 const std::vector<std::pair<const char*, const char*>>& keys) {
  int err = 0, status = 0;
  for (const auto& [key, value] : keys)
    vif_write_header_line(stream, number, memory, key, value, &err, &status);
  const long dim[3] = {2, 2, 1};
  const float pixels[2] = {1.0f, -1.0f};
  vif_write_data(stream, number, memory, dim, pixels, 9, &err, &status);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KeloError_init();
  const std::string name = fuzz::scratch_path("keys.vif");
  int err = 0, status = 0;
  int stream = vif_open_data_file(name.c_str(), "new", &err, &status);
  write_image(stream, 1, 1,
              {{"Title", "first image of  the\tsequence"},
               {"Dummy", "-1"},
               {"Offset_1", "2.5_mm"},
               {"Name", "Title"},
               {"Key", "[Dummy]"},
               {"Expr", "2*(3+Dummy)"},
               {"Words", "INUM FNUM CYCLES"}});
  write_image(stream, 2, 1, {{"Title", "second"}, {"Dummy", "0"}, {"Center_1", "100.5"}});
  write_image(stream, 3, -1, {{"Title", "variance"}, {"Dummy", "-1"}});
  vif_close_data_file(stream, &err, &status);
  stream = vif_open_data_file(name.c_str(), "read", &err, &status);
  if (status != 0) std::abort();
  cb.ImgBlkLen = Blocks;
  cb.Cycles = 4;
  for (int k = 0; k < Blocks; ++k) {
    ib[k].blkno = k;
    ib[k].Stream = stream;
    ib[k].FileNumber = 10 + k;
    ib[k].LoopNumber = 20 + k;
    ib[k].Memory.V = k == 2 ? -1 : 1;
    std::snprintf(ib[k].FileName, sizeof ib[k].FileName, "%s", name.c_str());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Input in(bytes, size);
  const std::uint8_t selector = in.byte();
  const std::string text = in.rest();
  const long npar = selector & 3;
  const long blkno = ((selector >> 2) & 3) % Blocks; // callers pass a block they have
  static const std::size_t buflens[] = {1, 16, 256, 4096};
  std::vector<char> buffer(buflens[(selector >> 4) & 3]);
  int status = 0;
  replacekey(buffer.data(), buffer.size(), text.c_str(), npar, &cb, ib, num, blkno, &status);
  longkeyvalue(text.c_str(), &cb, ib, num, blkno, &status);
  floatkeyvalue(text.c_str(), &cb, ib, num, blkno, &status);
  doublekeyvalue(text.c_str(), &cb, ib, num, blkno, &status);
  return 0;
}
