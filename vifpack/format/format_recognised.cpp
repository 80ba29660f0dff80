// format_recognised: formats that this system recognises by their first
// bytes but does not read, so that a message can say what a file is.
#include "format_driver.hpp"

namespace {

bool probe_png(std::span<const unsigned char> head) {
  return foreign_magic(head, std::string_view("\x89PNG\r\n\x1a\n", 8));
}

bool probe_npy(std::span<const unsigned char> head) {
  return foreign_magic(head, "\x93NUMPY");
}

} // namespace

extern const FormatDriver png_format{"PNG", probe_png, nullptr, nullptr, nullptr};
extern const FormatDriver npy_format{"numpy .npy", probe_npy, nullptr, nullptr, nullptr};
