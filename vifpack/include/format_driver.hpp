// format_driver: the face that a foreign image format shows the file layer.
// A driver recognises its files by their first bytes, opens one, lists its
// images and delivers each image's header keys and stored array; the file
// layer turns an opened file into a read-only file of its table, one chain
// per memory and one block per image. A format that is written also names
// the endings of its files and creates writers, to which the file layer
// hands the arrays of an output file and, at its closing, the header keys.
// Drivers know nothing of the file table: they hand over texts and bytes.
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

// A file of a foreign format being written. Arrays arrive image by image
// (each is in the file when write returns); finish gives the file the header
// keys of its images and its name. A writer destroyed unfinished leaves
// what it wrote under a name of its own, never under the file's name.
class ForeignWriter {
public:
  virtual ~ForeignWriter() = default;
  // Image number of memory (1 the data, -1 their variances) with its array,
  // whose bytes are given; false with error.
  virtual bool write(long memory, long number, const ForeignArray& array,
                     std::span<const unsigned char> bytes, std::string& error) = 0;
  // Completes the file with the header keys of the images of memory 1 (by
  // image number) and those of the whole file, and puts it in place under
  // its name; false with error.
  virtual bool finish(const std::vector<std::pair<long, HeaderKeys>>& images,
                      const HeaderKeys& general, std::string& error) = 0;
};

// How a writer stores arrays.
enum class ForeignCompression {
  Default,   // the format's usual compression (HDF5: deflate)
  None,      // stored as they are
  Bitshuffle // HDF5: bitshuffle/LZ4, when its filter plugin is installed
};

struct ForeignCreateOptions {
  ForeignCompression Compression = ForeignCompression::Default;
  bool Replace = false; // an existing file is replaced when the new one is finished
};

using ForeignCreate = std::unique_ptr<ForeignWriter> (*)(const char* fname,
                                                         const ForeignCreateOptions& options,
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
  // Endings of the names of files this driver writes (".h5 .nxs"), or null.
  const char* Extensions;
  // Creates a file to be written; null when this build does not write the format.
  ForeignCreate Create;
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
