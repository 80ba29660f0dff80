// Helpers shared by the harnesses: a private scratch directory and a reader
// that takes the fuzzer's bytes apart.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

namespace fuzz {

// A directory of this process under TMPDIR (or /tmp), made on first use.
// It is left behind on exit: libFuzzer ends the process without unwinding.
inline const std::string& scratch_dir() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelo_fuzz_XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  return dir;
}

inline std::string scratch_path(const char* name) {
  return scratch_dir() + "/" + name;
}

inline void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Takes leading bytes and texts off the fuzzer's input.
class Input {
public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() {
    if (!size_) return 0;
    --size_;
    return *data_++;
  }
  long number() { // 4 bytes, signed
    std::int32_t value = 0;
    for (int k = 0; k < 4; ++k)
      value = static_cast<std::int32_t>((static_cast<std::uint32_t>(value) << 8) | byte());
    return value;
  }
  // Text up to the next NUL (consumed) or the end.
  std::string text() {
    const void* nul = std::memchr(data_, 0, size_);
    const std::size_t len = nul ? static_cast<const std::uint8_t*>(nul) - data_ : size_;
    std::string result(reinterpret_cast<const char*>(data_), len);
    data_ += nul ? len + 1 : len;
    size_ -= nul ? len + 1 : len;
    return result;
  }
  std::string rest() { return text_of(size_); }
  std::string text_of(std::size_t len) {
    len = len < size_ ? len : size_;
    std::string result(reinterpret_cast<const char*>(data_), len);
    data_ += len;
    size_ -= len;
    return result;
  }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

private:
  const std::uint8_t* data_;
  std::size_t size_;
};

} // namespace fuzz
