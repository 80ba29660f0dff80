// cbf_driver: CBF files (crystallographic binary files) through libcbf. Every
// binary array of integers in the data column of the array_data category, in
// every data block, is an image (byte-offset, packed or uncompressed, as
// libcbf decodes them). The mini-header of a frame (array_data's
// header_contents, as area detectors write it: "# Pixel_size 172e-6 m x
// 172e-6 m") gives the geometry keys in SI units, and negative counts (the
// detector's gaps and bad pixels) become dummies. Beam_xy counts pixels
// along the fast and the slow index from the outer corner of the first
// pixel, as Center_1/2 do: it is taken as it is.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "format_driver.hpp"

#ifdef KELO_FORMAT_LIBRARY
#include <cbf.h>
#endif

namespace {

// Tests the file's first bytes against the marker ###CBF through foreign_magic. It is defined
// whether or not libcbf is built in, so the driver can always be probed.
bool probe_cbf(std::span<const unsigned char> head) {
  return foreign_magic(head, "###CBF");
}

#ifdef KELO_FORMAT_LIBRARY

// ---- Mini-header -------------------------------------------------------------
// Lines "# Key value [unit] ..." of the header contents. Lengths are given in
// m, mm or Angstrom (A), times in s or ms; beam centres in pixels.

// Metres of a length with its unit; false for an unknown unit.
bool metres(double value, const std::string& unit, double& m) {
  // Scales to metres by the unit word, which must match exactly, case included. 172e-6 with m
  // stays 172e-6, 100 with mm gives 0.1, and 1.0 with A gives 1e-10. An unknown unit drops the
  // key. m may be the same variable as value, as with Pixel_size, because value is taken by copy.
  if (unit == "m")
    m = value;
  else if (unit == "mm")
    m = value * 1e-3;
  else if (unit == "um")
    m = value * 1e-6;
  else if (unit == "A" || unit == "Angstrom" || unit == "Å")
    m = value * 1e-10;
  else
    return false;
  return true;
}

// Times work the same way: 0.05 with s stays 0.05, and 50 with ms also gives 0.05. Any other unit
// fails, so the key is left out.
bool seconds(double value, const std::string& unit, double& s) {
  if (unit == "s")
    s = value;
  else if (unit == "ms")
    s = value * 1e-3;
  else
    return false;
  return true;
}

// The numbers and words of a value, separators "(),x" taken as space.
std::vector<std::string> words_of(std::string text) {
  // Turning the separators into spaces lets the stream split "172e-6 m x 172e-6 m" into 172e-6, m,
  // 172e-6, m once the lone x is dropped. An x glued to a number, as in 10x20, stays part of that
  // word.
  for (char& c : text)
    if (c == '(' || c == ')' || c == ',' || c == '\t') c = ' ';
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;)
    if (w != "x") words.push_back(w);
  return words;
}

// Accepts a text only if strtod reads it to its very end and the result is finite. 0.5 passes,
// while 0.5m, an empty word, inf and nan fail.
bool number(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end && end != text.c_str() && *end == '\0' && std::isfinite(value);
}

// Geometry keys of a mini-header.
HeaderKeys mini_header_keys(const std::string& contents) {
  HeaderKeys keys;
  std::istringstream in(contents);
  for (std::string line; std::getline(in, line);) {
    // Skips the leading # signs, spaces and tabs; a line holding nothing else is passed over.
    std::size_t at = line.find_first_not_of("# \t");
    if (at == std::string::npos) continue;
    line.erase(0, at);
    // Trailing CR and spaces are removed, so a header with CRLF lines parses the same as one with
    // LF.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
      line.pop_back();
    // The key ends at the first space, tab, colon or equals sign, and a line without one gives no
    // key. For "Beam_xy (1264.00, 1339.50) pixels" the key is Beam_xy and the words are 1264.00,
    // 1339.50 and pixels.
    const std::size_t space = line.find_first_of(" \t:=");
    if (space == std::string::npos) continue;
    const std::string key = line.substr(0, space);
    const std::vector<std::string> w = words_of(line.substr(space + 1));
    // Each key is matched to one geometry name. A value whose number or unit fails leaves that key
    // out, without an error. Pixel_size converts each number-unit pair on its own, so "0.172 mm x
    // 172e-6 m" gives 172e-6 for both sizes.
    double a = 0, b = 0, v = 0;
    if (key == "Pixel_size" && w.size() >= 4 && number(w[0], a) && number(w[2], b) &&
        metres(a, w[1], a) && metres(b, w[3], b)) {
      keys.emplace_back("PSize_1", foreign_number(a));
      keys.emplace_back("PSize_2", foreign_number(b));
    } else if (key == "Beam_xy" && w.size() >= 2 && number(w[0], a) && number(w[1], b)) {
      keys.emplace_back("Center_1", foreign_number(a));
      keys.emplace_back("Center_2", foreign_number(b));
    } else if (key == "Detector_distance" && w.size() >= 2 && number(w[0], a) &&
               metres(a, w[1], v)) {
      keys.emplace_back("SampleDistance", foreign_number(v));
    } else if (key == "Wavelength" && w.size() >= 2 && number(w[0], a) && metres(a, w[1], v)) {
      keys.emplace_back("WaveLength", foreign_number(v));
    } else if (key == "Exposure_time" && w.size() >= 2 && number(w[0], a) && seconds(a, w[1], v)) {
      keys.emplace_back("ExposureTime", foreign_number(v));
    }
  }
  return keys;
}

// Deleter that hands a libcbf handle to cbf_free_handle, so handle_ releases it on every failing
// path of open and when the file object is destroyed.
struct HandleFree {
  void operator()(cbf_handle_struct* handle) const { cbf_free_handle(handle); }
};

// Formats a failed libcbf call with its code in hex: "cbf_count_datablocks" with code 4 gives
// "cbf_count_datablocks failed (libcbf error 0x4)".
std::string cbf_error(const std::string& what, int code) {
  char text[32];
  std::snprintf(text, sizeof text, " (libcbf error 0x%x)", static_cast<unsigned>(code));
  return what + " failed" + text;
}

// Where an image lies: data block and row of array_data.
struct Place {
  unsigned datablock = 0;
  unsigned row = 0;
  std::size_t size = 0; // bytes per pixel
  bool is_signed = false;
  // The element count, which add_image checks equals fast times mid; data requires a buffer of
  // pixels times size bytes.
  std::size_t pixels = 0;
};

// Reads the whole CBF structure at open and records one Place per integer array. header and data
// later reselect that array's data block and row in the same handle by the index k. places_ and
// Images are filled together, so k names the same image in both.
class CbfFile final : public ForeignFile {
public:
  // Makes the handle, reads the file into it, then walks every data block. It fails when a libcbf
  // call fails, when any array is unusable, or when no block yields an image.
  bool open(const char* fname, std::string& error) {
    cbf_handle raw = nullptr;
    if (int rc = cbf_make_handle(&raw); rc != 0) {
      error = cbf_error("cbf_make_handle", rc);
      return false;
    }
    // The handle is owned from here on, so each later failure frees it.
    handle_.reset(raw);
    struct stat st;
    // The file size bounds the pixel count that add_image accepts; if stat fails, file_size_ stays
    // 0.
    if (::stat(fname, &st) == 0) file_size_ = static_cast<std::size_t>(st.st_size);
    FILE* stream = std::fopen(fname, "rb");
    if (!stream) {
      error = "cannot open the file";
      return false;
    }
    // libcbf keeps the stream and closes it with the handle.
    if (int rc = cbf_read_widefile(raw, stream, MSG_NODIGEST); rc != 0) {
      error = cbf_error("reading the CBF structure", rc);
      return false;
    }
    unsigned blocks = 0;
    if (int rc = cbf_count_datablocks(raw, &blocks); rc != 0) {
      error = cbf_error("cbf_count_datablocks", rc);
      return false;
    }
    for (unsigned b = 0; b < blocks; ++b)
      if (!add_datablock(b, error)) return false;
    if (Images.empty()) {
      error = "no image (array_data.data) in the file";
      return false;
    }
    return true;
  }

  // A missing header_contents column is not an error: the keys are then only the dummy ones, or
  // none. For signed arrays, Dummy -1 with DDummy 0.5 matches the -1 that data writes for every
  // negative count.
  bool header(std::size_t k, HeaderKeys& keys, std::string& error) override {
    keys.clear();
    const Place& place = places_.at(k);
    if (!select(place, "header_contents", error)) {
      // select has filled in error, but the header still succeeds, so the message is dropped.
      error.clear();
    } else {
      const char* contents = nullptr;
      if (cbf_get_value(handle_.get(), &contents) == 0 && contents)
        keys = mini_header_keys(contents);
    }
    if (place.is_signed) {
      keys.emplace_back("Dummy", "-1");
      keys.emplace_back("DDummy", "0.5");
    }
    return true;
  }

  // The buffer must hold exactly pixels times element size bytes; a 1475 x 1679 int32 image needs
  // 9906100 bytes. libcbf then decodes the array straight into it.
  bool data(std::size_t k, std::span<unsigned char> buffer, std::string& error) override {
    const Place& place = places_.at(k);
    if (buffer.size() != place.pixels * place.size) {
      error = "array size differs from its description";
      return false;
    }
    if (!select(place, "data", error)) return false;
    int id = 0;
    std::size_t read = 0;
    // Element size and signedness are passed as recorded. A short element count fails even when
    // libcbf returns 0.
    if (int rc = cbf_get_integerarray(handle_.get(), &id, buffer.data(), place.size,
                                      place.is_signed ? 1 : 0, place.pixels, &read);
        rc != 0 || read != place.pixels) {
      // k + 1 gives the same 1-based number that add_image gave the image.
      error = rc != 0 ? cbf_error("decoding image " + std::to_string(k + 1), rc)
                      : "image " + std::to_string(k + 1) + " has " + std::to_string(read) +
                            " of its " + std::to_string(place.pixels) + " pixels";
      return false;
    }
    if (place.is_signed) mark_negative(buffer, place.size);
    return true;
  }

private:
  // Negative counts become -1, the dummy.
  static void mark_negative(std::span<unsigned char> buffer, std::size_t size) {
    // Rewrites every value in place by element width: -5 becomes -1, while 0 and positive values
    // are kept.
    auto mark = [&](auto zero) {
      using T = decltype(zero);
      T* values = reinterpret_cast<T*>(buffer.data());
      const std::size_t n = buffer.size() / sizeof(T);
      // Every value stored, so that the loop vectorises.
      for (std::size_t i = 0; i < n; ++i)
        values[i] = values[i] < 0 ? T(-1) : values[i];
    };
    // Only sizes 1, 2 and 4 reach here, since add_image rejects the rest.
    if (size == 1)
      mark(int8_t{});
    else if (size == 2)
      mark(int16_t{});
    else if (size == 4)
      mark(int32_t{});
  }

  // Points the shared handle at the given column of the image's row. Both header and data call
  // this first, because the other call, or an earlier image, may have moved the handle's cursor.
  bool select(const Place& place, const char* column, std::string& error) {
    cbf_handle h = handle_.get();
    if (int rc = cbf_select_datablock(h, place.datablock); rc != 0) {
      error = cbf_error("cbf_select_datablock", rc);
      return false;
    }
    if (cbf_find_category(h, "array_data") != 0 || cbf_find_column(h, column) != 0 ||
        cbf_select_row(h, place.row) != 0) {
      error = std::string("no array_data.") + column;
      return false;
    }
    return true;
  }

  // A block that cannot be selected, lacks array_data.data, or has rows that cannot be counted is
  // skipped, not failed. Rows are taken in order, so images are numbered by block, then by row.
  bool add_datablock(unsigned b, std::string& error) {
    cbf_handle h = handle_.get();
    if (cbf_select_datablock(h, b) != 0) return true;
    if (cbf_find_category(h, "array_data") != 0 || cbf_find_column(h, "data") != 0) return true;
    unsigned rows = 0;
    if (cbf_count_rows(h, &rows) != 0) return true;
    for (unsigned r = 0; r < rows; ++r) {
      // A row that cannot be selected is skipped; an array that is refused stops the whole open.
      if (cbf_select_row(h, r) != 0) continue;
      if (!add_image(b, r, error)) return false;
    }
    return true;
  }

  bool add_image(unsigned b, unsigned r, std::string& error) {
    unsigned compression = 0;
    int id = 0, is_signed = 0, is_unsigned = 0, minimum = 0, maximum = 0;
    std::size_t size = 0, pixels = 0, fast = 0, mid = 0, slow = 0, padding = 0;
    const char* order = nullptr;
    const std::string where = "image " + std::to_string(Images.size() + 1);
    // Gets element size, signedness, element count and the fast, mid and slow dimensions; libcbf
    // fails here for arrays that are not integer.
    if (int rc = cbf_get_integerarrayparameters_wdims_fs(
            handle_.get(), &compression, &id, &size, &is_signed, &is_unsigned, &pixels, &minimum,
            &maximum, &order, &fast, &mid, &slow, &padding);
        rc != 0) {
      error =
          cbf_error(where + ": reading its array parameters (only integer arrays are read)", rc);
      return false;
    }
    // A third dimension larger than 1 is refused, since an image has two.
    if (slow > 1) {
      error = where + " has 3 dimensions (" + std::to_string(fast) + " x " + std::to_string(mid) +
              " x " + std::to_string(slow) + ")";
      return false;
    }
    // A one-dimensional array becomes a single row, fast x 1.
    if (mid == 0) mid = 1;
    ForeignImage image;
    image.Number = static_cast<long>(Images.size()) + 1;
    if (size == 1)
      image.Array.Type = is_signed ? ForeignType::Int8 : ForeignType::UInt8;
    else if (size == 2)
      image.Array.Type = is_signed ? ForeignType::Int16 : ForeignType::UInt16;
    else if (size == 4)
      image.Array.Type = is_signed ? ForeignType::Int32 : ForeignType::UInt32;
    else {
      error = where + " has elements of " + std::to_string(size) + " bytes";
      return false;
    }
    std::size_t product = 0, bytes = 0;
    // Both dimensions must fit into long for Dim_1 and Dim_2, their product must not overflow, and
    // it must equal the element count. For example, fast 1475 with mid 1679 needs 2476525
    // elements.
    if (fast == 0 || fast > LONG_MAX || mid > LONG_MAX ||
        __builtin_mul_overflow(fast, mid, &product) || product != pixels) {
      error = where + " has " + std::to_string(pixels) + " elements in " + std::to_string(fast) +
              " x " + std::to_string(mid) + " pixels";
      return false;
    }
    // No compression libcbf writes stores a pixel in less than a bit.
    if (pixels / 8 > file_size_) {
      error = where + " claims " + std::to_string(pixels) + " pixels, more than the file holds";
      return false;
    }
    image.Array.Dim_1 = static_cast<long>(fast);
    image.Array.Dim_2 = static_cast<long>(mid);
    // bytes() reports whether the array's byte count can be formed; a false return is refused as
    // too large, and the count itself is not used here.
    if (!image.Array.bytes(bytes)) {
      error = where + " is too large";
      return false;
    }
    Images.push_back(image);
    places_.push_back({b, r, size, is_signed != 0, pixels});
    return true;
  }

  std::unique_ptr<cbf_handle_struct, HandleFree> handle_;
  std::vector<Place> places_;
  // Bytes of the file at open, or 0 when stat failed.
  std::size_t file_size_ = 0;
};

// The open options do not apply here. The whole file is scanned at once, so an unusable file is
// refused here rather than at the first data call.
std::unique_ptr<ForeignFile> open_cbf(const char* fname, const ForeignOpenOptions&,
                                      std::string& error) {
  auto file = std::make_unique<CbfFile>();
  if (!file->open(fname, error)) return nullptr;
  return file;
}

#else
// Without libcbf the driver keeps its probe but has no open function.
constexpr ForeignOpen open_cbf = nullptr;
#endif

} // namespace

extern const FormatDriver cbf_driver{"CBF", probe_cbf, open_cbf, nullptr, nullptr};
