// format_driver: the face that a foreign image format shows the file layer.
// A driver recognises its files by their first bytes, opens one, lists its
// images and delivers each image's header keys and stored array; the file
// layer turns an opened file into a read-only file of its table, one chain
// per memory and one block per image. Drivers know nothing of the file
// table: they hand over texts and bytes.
//
// Arrays: Dim_1 pixels per row (the fastest index of the format), Dim_2 rows,
// in the order the format stores them; the first row stored is the first row
// of the image (nothing is flipped).
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Header keys of an image as key and value texts, in the order given.
using HeaderKeys = std::vector<std::pair<std::string, std::string>>;

// Pixel types a driver delivers.
enum class ForeignType {
  UInt8,
  Int8,
  UInt16,
  Int16,
  UInt32,
  Int32,
  UInt64,
  Int64,
  Float32,
  Float64
};
// Byte order of delivered pixels.
enum class ForeignOrder { Native, Little, Big };

// Bytes of one pixel of type.
std::size_t foreign_type_size(ForeignType type);

struct ForeignArray {
  long Dim_1 = 0;
  long Dim_2 = 0;
  ForeignType Type = ForeignType::Float32;
  ForeignOrder Order = ForeignOrder::Native;
  // Bytes of the array; false when the size does not fit.
  bool bytes(std::size_t& n) const;
};

struct ForeignImage {
  long Memory = 1; // 1 the data, -1 their variances
  long Number = 1; // image number within the memory
  ForeignArray Array;
};

// An opened foreign file. Each image is read by its index into images().
class ForeignFile {
public:
  virtual ~ForeignFile() = default;
  const std::vector<ForeignImage>& images() const { return Images; }
  // Keys of the whole file (Title, ...).
  const HeaderKeys& general() const { return General; }
  // Header keys of image k other than its array layout; false with error.
  virtual bool header(std::size_t k, HeaderKeys& keys, std::string& error) = 0;
  // The array of image k into buffer, which holds exactly its bytes; false with error.
  virtual bool data(std::size_t k, std::span<unsigned char> buffer, std::string& error) = 0;

  // Where the pixels of image k lie as plain bytes in a file that the
  // format's header names, for formats that keep them so (BSL): the file
  // layer then reads them itself, under its rules for files named in headers.
  struct RawPlace {
    std::string File;  // as the file layer opens it
    std::string Given; // as the header gives it, relative to the header's directory
    std::string Key;   // what names it in the header, for messages
    long Position = 0;
    long Length = 0;
  };
  virtual bool raw_place(std::size_t, RawPlace&) const { return false; }

protected:
  std::vector<ForeignImage> Images;
  HeaderKeys General;
};

// What the caller of an open may set.
struct ForeignOpenOptions {
  // 0: the file's byte order; 1 (low byte first), 2 (high byte first): this
  // one, for formats whose files do not say.
  long InputByteOrder = 0;
  bool Trace = false; // list what was read on standard output
};

using ForeignOpen = std::unique_ptr<ForeignFile> (*)(const char* fname,
                                                     const ForeignOpenOptions& options,
                                                     std::string& error);

// Bytes of a file that a probe sees (fewer when the file is shorter).
constexpr std::size_t ForeignProbeBytes = 512;

struct FormatDriver {
  const char* Name; // as in messages: "TIFF"
  // True when the first bytes of a file are of this format. Null for the
  // driver that takes every file no other one recognises.
  bool (*Probe)(std::span<const unsigned char> head);
  // Opens a file for reading; null when this build does not read the format
  // (it is then only recognised, to say what a file is).
  ForeignOpen Open;
};

// A number as a header value: integers without point, others with the
// digits that give the same double back.
std::string foreign_number(double value);
// True when the first bytes begin with magic.
bool foreign_magic(std::span<const unsigned char> head, std::string_view magic);
// Appends the members of a JSON object of scalars (strings, numbers, true,
// false, null) as keys; false, adding nothing, for any other text.
bool foreign_json_keys(std::string_view text, HeaderKeys& keys);
// The file that holds fname: fname itself, or for "file.h5:/path/in/file"
// (a name that is no file) "file.h5" when that file exists.
std::string foreign_container(const char* fname);
