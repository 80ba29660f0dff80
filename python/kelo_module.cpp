// _kelo: the Python extension module of the package kelo. It reads and
// writes VIF images through the vif library's file layer and rotates arrays
// through AffineFloat2d, the routine that kelo_rot itself runs for every
// image. The friendly signatures, defaults and checks of the arguments live
// in kelo/__init__.py; this module takes every value explicitly.
//
// An open file is a File: one entry of the library's file table, kept open
// with its block index between calls (a compressed file is inflated once,
// when it is opened). The one-call functions read, images and write open a
// File, use it and close it.
//
// Failures of the libraries become the Python exception kelo.KeloError (an
// OSError) with the status code, its name, a message, the vif error value
// and, where a system call failed, errno; the messages the libraries report
// on the way are collected per call (a sink of the calling thread) and become
// the exception's details, or warnings (kelo.KeloWarning) when the call succeeds.
//
// Threads: every call that reads, writes or computes releases the GIL while
// the libraries work, so that calls from several Python threads run at once.
// Settings travel with each call (writer settings, interpolation mode,
// threads); a File serialises the calls on it, different Files run apart.
//
// Arrays: a VIF image of Dim_1 columns and Dim_2 rows is stored row after
// row, element (i1, i2) at i1 + i2 * Dim_1; as a numpy array it has the shape
// (Dim_2, Dim_1), so array[i2, i1] is pixel (i1, i2) and array[0] the first
// stored row.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "kelo_module_files.hpp"

#include "cmpr.hpp"
#include "format_driver.hpp"
#include "ipol.hpp"
#include "keloaffine.hpp"
#include "keloerror.hpp"
#include "keloexpression.hpp"
#include "keloroutine.hpp"
#include "message.hpp"
#include "reference.hpp"
#include "vifio.hpp"
#include "vifio_types.hpp"
#include "workers.hpp"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

constexpr int NoErrorValue = -1000; // a failure of the kelo library, not of the vif library

// A failure on its way to Python: status code, message, vif error value and,
// when a system call failed, errno and the file concerned.
struct StatusError {
  int status;
  std::string message;
  int error_value = NoErrorValue;
  int error_number = 0;
  std::string filename;
  std::vector<std::string> details; // the messages of the call that failed
};

[[noreturn]] void fail(int status, std::string message) {
  throw StatusError{status, std::move(message), NoErrorValue, 0, {}, {}};
}
[[noreturn]] void fail_vif(int error_value, std::string message) {
  throw StatusError{ExternalErrorReport, std::move(message), error_value, 0, {}, {}};
}
[[noreturn]] void fail_system(int error_value, int error_number, const std::string& path,
                              const std::string& what) {
  throw StatusError{ExternalErrorReport,
                    what + ": " + std::strerror(error_number),
                    error_value,
                    error_number,
                    path,
                    {}};
}

std::string image_text(long image, int memory, const std::string& path) {
  return "image " + std::to_string(image) + " of memory " + std::to_string(memory) + " in " + path;
}

// ---- Messages of the libraries ------------------------------------------------

struct Message {
  MessageLevel level;
  std::string text;
};

// Messages of the libraries, a bounded number, so that a file that makes the
// library complain for every block cannot fill memory. Filled from the
// threads of one call (its worker threads too), under the lock.
class Messages {
public:
  void add(MessageLevel level, std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (messages_.size() >= MaxMessages) {
      ++dropped_;
      return;
    }
    messages_.push_back({level, std::string(text)});
  }

  // The texts without the blank lines and white space around them.
  std::vector<std::string> take() {
    std::vector<Message> taken;
    std::size_t dropped = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      taken.swap(messages_);
      dropped = std::exchange(dropped_, 0);
    }
    std::vector<std::string> texts;
    for (const Message& m : taken)
      if (std::string text = tidy(m.text); !text.empty()) texts.push_back(std::move(text));
    if (dropped > 0) texts.push_back(std::to_string(dropped) + " further messages left out");
    return texts;
  }

private:
  static constexpr std::size_t MaxMessages = 200;

  static std::string tidy(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
  }

  std::mutex mutex_;
  std::vector<Message> messages_;
  std::size_t dropped_ = 0;
};

// Messages reported outside any call of the module (by threads it did not
// start a call on); the next call on any thread hands them on with its own.
Messages stray_messages;

// The messages of one call: the sink of the calling thread while it lives.
class CallMessages {
public:
  CallMessages()
      : previous_(message_set_thread_sink(
            [this](MessageLevel level, std::string_view text) { messages_.add(level, text); })) {}
  CallMessages(const CallMessages&) = delete;
  CallMessages& operator=(const CallMessages&) = delete;
  ~CallMessages() { message_set_thread_sink(std::move(previous_)); }

  std::vector<std::string> take() {
    std::vector<std::string> texts = stray_messages.take();
    for (std::string& text : messages_.take())
      texts.push_back(std::move(text));
    return texts;
  }

private:
  Messages messages_;
  MessageSink previous_;
};

// Hands the messages of a call that succeeded to Python's warnings, as
// kelo.KeloWarning (with the GIL).
void warn_messages(const std::vector<std::string>& texts) {
  if (texts.empty()) return;
  py::object warn = py::module_::import("kelo._errors").attr("_warn");
  for (const std::string& text : texts)
    warn(text);
}

// ---- Files --------------------------------------------------------------------

void check_path(const std::string& path) {
  if (path.empty()) throw py::value_error("the file name is empty");
  if (path.find('\0') != std::string::npos)
    throw py::value_error("the file name holds a NUL character");
}

bool compressed_name(const std::string& path) {
  return cmpr_checkfiletype(path.c_str()) != CMPR_NONE;
}

// A header list of the vif library under a name of its own, freed on every path.
class HeaderList {
public:
  explicit HeaderList(const char* prefix) : name_(vif_unique_header_name(prefix)) {
    if (!vif_new_header(name())) fail_vif(CouldNotCreateHeader, "cannot create a header list");
  }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { vif_free_header(name()); }
  const char* name() const { return name_.c_str(); }

private:
  std::string name_;
};

// Text of the library (a key or value) as a Python str: UTF-8 when it is,
// otherwise Latin-1, as the program takes header bytes.
py::str header_text(const char* text) {
  const std::size_t length = std::strlen(text);
  PyObject* decoded = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), nullptr);
  if (!decoded) {
    PyErr_Clear();
    decoded = PyUnicode_DecodeLatin1(text, static_cast<Py_ssize_t>(length), nullptr);
  }
  if (!decoded) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

// Machine type of a numpy array's element type, 0 when VIF has none.
long machine_type(const py::dtype& dtype) {
  const char kind = dtype.kind();
  const auto size = dtype.itemsize();
  if (kind == 'u')
    return size == 1   ? MUnsignedChar
           : size == 2 ? MUnsignedShort
           : size == 4 ? MUnsignedInteger
           : size == 8 ? MUnsignedLong
                       : 0;
  if (kind == 'i')
    return size == 1 ? MChar : size == 2 ? MShort : size == 4 ? MInteger : size == 8 ? MLong : 0;
  if (kind == 'f') return size == 4 ? MFloat : size == 8 ? MDouble : 0;
  return 0;
}

py::dtype numpy_dtype(long machinetype) {
  switch (machinetype) {
  case MUnsignedChar:
    return py::dtype::of<std::uint8_t>();
  case MChar:
    return py::dtype::of<std::int8_t>();
  case MUnsignedShort:
    return py::dtype::of<std::uint16_t>();
  case MShort:
    return py::dtype::of<std::int16_t>();
  case MUnsignedInteger:
    return py::dtype::of<std::uint32_t>();
  case MInteger:
    return py::dtype::of<std::int32_t>();
  case MUnsignedLong:
    return py::dtype::of<std::uint64_t>();
  case MLong:
    return py::dtype::of<std::int64_t>();
  case MFloat:
    return py::dtype::of<float>();
  case MDouble:
    return py::dtype::of<double>();
  default:
    fail(UnsupportedDataType, "no numpy type for machine type " + std::to_string(machinetype));
  }
}

// The machine types into which the library converts stored values.
bool library_converts_to(long machinetype) {
  return machinetype == MUnsignedShort || machinetype == MShort || machinetype == MInteger ||
         machinetype == MLong || machinetype == MFloat || machinetype == MDouble;
}

// Keys that describe the stored array or the block itself: the writer sets
// them, a header dict taken from another image must not.
bool structural_key(const std::string& key) {
  static const char* const prefixes[] = {DATA_FORMAT_PREFIX, DIMENSION_KEY_PREFIX};
  for (const char* prefix : prefixes)
    if (strncasecmp(key.c_str(), prefix, std::strlen(prefix)) == 0) return true;
  static const char* const keys[] = {
      "DataType",       "ByteOrder", "Compression", "DataValueOffset", "DataRasterConfiguration",
      V1_HEADER_ID_KEY, V1_SIZE_KEY, V1_IMAGE_KEY};
  for (const char* name : keys)
    if (strcasecmp(key.c_str(), name) == 0) return true;
  return false;
}

// One open VIF (or BSL) file: an entry of the library's file table with its
// block index, open until close() or the end of the object. Mode "r" reads,
// "w" creates a new file (an existing one only with overwrite), "a" adds
// images to a file, created when missing.
class File {
public:
  File(const std::string& path, const std::string& mode, bool overwrite)
      : path_(path), mode_(mode) {
    check_path(path);
    if (mode != "r" && mode != "w" && mode != "a")
      throw py::value_error("mode: \"r\", \"w\" or \"a\", not \"" + mode + "\"");
    py::gil_scoped_release without_gil;
    stream_ = open(overwrite);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (stream_ < 0) return;
    // Writing what is pending may take a while (a compressed file is
    // compressed now): without the GIL when this thread holds it.
    std::optional<py::gil_scoped_release> without_gil;
    if (PyGILState_Check()) without_gil.emplace();
    int err = 0, status = 0;
    vif_close_data_file(stream_, &err, &status);
  }

  // Writes what is pending (a compressed file is compressed now) and
  // releases the entry; a second close does nothing.
  void close() {
    without_gil([&] {
      if (stream_ < 0) return;
      int err = 0, status = 0;
      vif_close_data_file(stream_.exchange(-1), &err, &status);
      if (status != vif_status_success) fail_vif(err, "cannot close " + path_);
    });
  }
  bool closed() const { return stream_ < 0; }
  const std::string& path() const { return path_; }
  const std::string& mode() const { return mode_; }

  // Image numbers of one memory, ascending.
  std::vector<long> numbers(int memory) {
    return without_gil([&] { return numbers_of(memory); });
  }

  // Every (image, memory) pair: memory 1 first, then its variances (memory
  // -1), then memories 2, -2, ...; images in ascending order.
  std::vector<std::pair<long, int>> images() {
    return without_gil([&] {
      std::vector<std::pair<long, int>> result;
      for (int m = 1; m <= VifMaxDataChains; ++m)
        for (int memory : {m, -m})
          for (long number : numbers_of(memory))
            result.emplace_back(number, memory);
      return result;
    });
  }

  bool has_image(long image, int memory) {
    return without_gil([&] {
      require_open();
      int err = 0, status = 0;
      return vif_test_header(stream_, image, memory, &err, &status) != 0;
    });
  }

  py::dict header(long image, int memory) {
    const auto entries = without_gil([&] {
      require_image(image, memory);
      HeaderList list("kelo.python.read");
      int err = 0, status = 0;
      vif_read_header(stream_, image, memory, list.name(), &err, &status);
      if (status != vif_status_success)
        fail_vif(err, "cannot read the header of " + image_text(image, memory, path_));
      std::vector<std::pair<std::string, std::string>> found;
      const char *key = nullptr, *value = nullptr;
      vif_first_header_element(list.name(), &key, &value, &err, &status);
      while (status == vif_status_success && key) {
        found.emplace_back(key, value ? value : "");
        vif_next_header_element(list.name(), &key, &value, &err, &status);
      }
      if (status != vif_status_success)
        fail_vif(err, "cannot list the header of " + image_text(image, memory, path_));
      return found;
    });
    py::dict header;
    for (const auto& [key, value] : entries)
      header[header_text(key.c_str())] = header_text(value.c_str());
    return header;
  }

  // The stored machine type of an image and its value offset.
  std::pair<long, long> stored_type(long image, int memory) {
    return without_gil([&] {
      require_image(image, memory);
      return stored_type_of(image, memory);
    });
  }

  // The array of an image in machine type `machinetype`, or with 0 in the
  // type it is stored in: with a value offset other than 0 an integer type
  // is read as int64 (the library adds the offset in that type), a float type
  // keeps its type (the offset added in its arithmetic).
  py::array data(long image, int memory, long machinetype) {
    const Layout layout = without_gil([&] { return layout_of(image, memory, machinetype); });
    // The array is made with the GIL, and filled without it.
    py::array array(numpy_dtype(layout.machinetype),
                    std::vector<py::ssize_t>{layout.dim[2], layout.dim[1]});
    const std::size_t count = static_cast<std::size_t>(array.size());
    if (count == 0) return array;
    const Target target{array.mutable_data(), count * static_cast<std::size_t>(array.itemsize()),
                        static_cast<std::size_t>(array.itemsize()), layout.dim[1], layout.dim[2]};
    without_gil([&] {
      if (library_converts_to(layout.machinetype))
        read_converted(image, memory, layout.machinetype, target);
      else if (layout.machinetype == layout.stored_machinetype && layout.offset == 0)
        read_stored(image, memory, target);
      else
        fail(UnsupportedDataType, std::string("the library converts no values into ") +
                                      MachineType2String(layout.machinetype));
    });
    return array;
  }

  long write(const py::array& array, const std::vector<std::pair<std::string, std::string>>& header,
             std::optional<long> image, int memory, long compression) {
    require_open();
    if (mode_ == "r") fail(FileProtected, path_ + " is open for reading");
    if (array.ndim() != 2) fail(SizeMismatch, "the array must be 2-dimensional");
    if (!(array.flags() & py::array::c_style)) fail(SizeMismatch, "the array must be C-contiguous");
    const long source_type = machine_type(array.dtype());
    if (source_type == 0) fail(UnsupportedDataType, "VIF stores no values of this element type");
    const char order = array.dtype().byteorder();
    if (order != '=' && order != '|' && order != (vif_byteorder() == LOW_BYTE_FIRST ? '<' : '>'))
      fail(UnsupportedDataType, "the array must be in the machine's byte order");
    if (compression < 0 || compression > 3)
      fail(OutOfRange, "unknown compression " + std::to_string(compression));
    if (memory == 0 || memory > VifMaxDataChains || memory < -VifMaxDataChains)
      fail(OutOfRange, "memory " + std::to_string(memory) + " is not a memory of images");
    const long dim[] = {2, static_cast<long>(array.shape(1)), static_cast<long>(array.shape(0))};
    const void* values = array.data();
    // The array is the caller's, alive for the whole call.
    return without_gil(
        [&] { return write_image(values, dim, source_type, header, image, memory, compression); });
  }

private:
  // The dimensions and types of an image about to be read.
  struct Layout {
    std::vector<long> dim;
    long stored_machinetype;
    long offset;
    long machinetype; // the type it is read in
  };
  // The buffer of a numpy array being filled.
  struct Target {
    void* data;
    std::size_t bytes;
    std::size_t item;
    long dim_1, dim_2;
  };

  // Runs body without the GIL and with the file to itself. The GIL goes
  // first: a thread that waits for the file never holds it.
  template <typename Body> std::invoke_result_t<Body&> without_gil(Body&& body) {
    py::gil_scoped_release released;
    std::lock_guard<std::mutex> lock(mutex_);
    return body();
  }

  // Opens the file in the library's mode for mode_ (without the GIL).
  int open(bool overwrite) {
    const std::string& path = path_;
    const char* vif_mode = nullptr;
    struct stat st;
    // "file.h5:/entry/data" reads a dataset inside file.h5: the file is what must exist.
    const std::string on_disk = mode_ == "r" ? foreign_container(path.c_str()) : path;
    const bool exists = ::stat(on_disk.c_str(), &st) == 0;
    const int stat_errno = exists ? 0 : errno;
    if (mode_ == "r") {
      if (!exists) fail_system(CouldNotOpenFile, stat_errno, path, "cannot open " + path);
      vif_mode = "read";
    } else if (mode_ == "w") {
      if (exists && !overwrite)
        throw StatusError{
            FileProtected,
            path + " exists; it is not overwritten (give overwrite=True to replace it)",
            NoErrorValue,
            EEXIST,
            path,
            {}};
      vif_mode = "new";
    } else {
      if (exists && compressed_name(path))
        fail(FileProtected,
             path + " exists and is compressed: VIF cannot add images to a compressed file");
      vif_mode = compressed_name(path) ? "new" : "any";
    }
    if (exists && S_ISDIR(st.st_mode))
      fail_system(CouldNotOpenFile, EISDIR, path, "cannot open " + path);
    int err = 0, status = 0;
    errno = 0;
    const int stream = vif_open_data_file(path.c_str(), vif_mode, &err, &status);
    if (status == vif_status_success && stream >= 0) return stream;
    const int open_errno = errno;
    if (err == CouldNotOpenFile && (open_errno == EACCES || open_errno == EROFS ||
                                    open_errno == ENOENT || open_errno == ENOTDIR))
      fail_system(err, open_errno, path,
                  std::string("cannot open ") + path + " (mode \"" + mode_ + "\")");
    fail_vif(err, std::string("cannot open ") + path + " (mode \"" + mode_ + "\")");
  }

  void require_open() const {
    if (stream_ < 0) throw py::value_error("I/O operation on a closed file (" + path_ + ")");
  }

  void require_image(long image, int memory) {
    require_open();
    int err = 0, status = 0;
    if (!vif_test_header(stream_, image, memory, &err, &status))
      fail_vif(CouldNotFindHeader, "no " + image_text(image, memory, path_));
  }

  std::vector<long> numbers_of(int memory) {
    require_open();
    std::vector<long> result;
    int err = 0, status = 0;
    long min = 0, max = 0;
    if (!vif_search_minmax_number(stream_, memory, &min, &max, &err, &status)) return result;
    long number = min;
    for (;;) {
      result.push_back(number);
      if (number == LONG_MAX) break;
      long next = 0;
      err = status = 0;
      if (!vif_search_next_number(stream_, memory, number + 1, 1, &next, &err, &status)) {
        // In a damaged file the blocks after the damage are unknown: the
        // list holds those found (the library has warned of the damage).
        if (status != vif_status_success && err != BadDataBlock)
          fail_vif(err,
                   "cannot list the images of memory " + std::to_string(memory) + " in " + path_);
        break;
      }
      number = next;
    }
    return result;
  }

  std::pair<long, long> stored_type_of(long image, int memory) {
    int err = 0, status = 0;
    long datatype = FloatIEEE32;
    const char* text = nullptr;
    if (vif_read_header_string(stream_, image, memory, "DataType", &text, &err, &status) &&
        status == vif_status_success && text)
      datatype = vif_string2datatype(text);
    long offset = 0;
    err = status = 0;
    if (!vif_read_header_long(stream_, image, memory, "DataValueOffset", &offset, &err, &status) ||
        status != vif_status_success)
      offset = 0; // the library takes 0 too, with a warning when reading the data
    const long machinetype = vif_datatype2machinetype(datatype);
    if (machinetype == InValidMType)
      fail(UnsupportedDataType, std::string("the data type ") + vif_datatype2string(datatype) +
                                    " of " + image_text(image, memory, path_) +
                                    " has no machine type");
    return {machinetype, offset};
  }

  Layout layout_of(long image, int memory, long machinetype) {
    require_image(image, memory);
    std::vector<long> dim{2, 0, 0};
    std::size_t stored_size = 0;
    int err = 0, status = 0;
    vif_read_data_dimension(stream_, image, memory, &dim, &stored_size, &err, &status);
    if (status != vif_status_success)
      fail_vif(err, "cannot read the dimensions of " + image_text(image, memory, path_) +
                        " as a 2-dimensional image");
    if (dim[1] < 0 || dim[2] < 0) fail_vif(CouldNotReadDimension, "negative dimension in " + path_);
    const auto [stored_mtype, offset] = stored_type_of(image, memory);
    if (machinetype == 0) {
      const bool integer = stored_mtype != MFloat && stored_mtype != MDouble;
      machinetype = offset != 0 && integer ? MLong : stored_mtype;
    }
    // Every size is checked against the file before anything is allocated.
    err = status = 0;
    if (!vif_test_data(stream_, image, memory, &err, &status))
      fail_vif(err, "the file does not hold the array that the header of " +
                        image_text(image, memory, path_) + " claims");
    return {dim, stored_mtype, offset, machinetype};
  }

  // Through the library's conversion: the value offset applied, the normal
  // raster orientation, the machine's byte order.
  void read_converted(long image, int memory, long machinetype, const Target& target) {
    require_open();
    std::vector<long> dim{2, 0, 0};
    std::size_t size = target.bytes;
    void* data = target.data;
    int err = 0, status = 0;
    vif_read_data(stream_, image, memory, &dim, &size, &data, machinetype, &err, &status);
    if (status != vif_status_success)
      fail_vif(err, "cannot read the data of " + image_text(image, memory, path_));
    if (dim[1] != target.dim_1 || dim[2] != target.dim_2 || size < target.bytes)
      fail_vif(DataBufferTooSmall,
               "the data of " + image_text(image, memory, path_) + " changed size");
    if (data != target.data) std::memcpy(target.data, data, target.bytes);
  }

  // The stored values as they are (types the library does not convert
  // into, value offset 0): brought into the machine's byte order and the
  // normal raster orientation by the library's own routines.
  void read_stored(long image, int memory, const Target& target) {
    require_open();
    std::vector<long> dim{2, 0, 0};
    std::size_t size = target.bytes;
    void* data = target.data;
    long datatype = 0, offset = 0, byteorder = 0, raster = 1;
    int err = 0, status = 0;
    vif_read_data_raw(stream_, image, memory, &dim, &size, &data, &datatype, &offset, &byteorder,
                      &raster, &err, &status);
    if (status != vif_status_success)
      fail_vif(err, "cannot read the data of " + image_text(image, memory, path_));
    if (dim[1] != target.dim_1 || dim[2] != target.dim_2)
      fail_vif(DataBufferTooSmall,
               "the data of " + image_text(image, memory, path_) + " changed size");
    if (data != target.data) std::memcpy(target.data, data, target.bytes);
    if (byteorder != vif_byteorder() && byteorder != FIXED_BYTE_ORDER)
      vif_bswap(target.data, target.data, target.item, target.bytes / target.item);
    if (raster != 1) {
      const auto* bytes = static_cast<const unsigned char*>(target.data);
      std::vector<unsigned char> copy(bytes, bytes + target.bytes);
      if (vif_raster_normalization(target.data, copy.data(), dim.data(), raster, target.item) != 0)
        fail_vif(DataConversionFailed, "cannot reorder the data of " +
                                           image_text(image, memory, path_) +
                                           " from raster configuration " + std::to_string(raster));
    }
  }

  // Writes the header keys and the array of a new image (without the GIL);
  // returns its number.
  long write_image(const void* values, const long* dim, long source_type,
                   const std::vector<std::pair<std::string, std::string>>& header,
                   std::optional<long> image, int memory, long compression) {
    require_open();
    if (mode_ == "r") fail(FileProtected, path_ + " is open for reading");
    int err = 0, status = 0;
    long number;
    if (image) {
      number = *image;
      if (vif_test_header(stream_, number, memory, &err, &status))
        fail(ImageProtected,
             image_text(number, memory, path_) + " exists; the file is left unchanged");
    } else {
      long min = 0, max = 0;
      const bool any = vif_search_minmax_number(stream_, memory, &min, &max, &err, &status);
      if (any && max == LONG_MAX)
        fail(OutOfRange, "the last image of memory " + std::to_string(memory) + " in " + path_ +
                             " is number " + std::to_string(LONG_MAX) + ": no number follows");
      number = any ? max + 1 : 1;
    }
    err = status = 0;

    // The array is stored in its own type, without value offset.
    VifSettings settings = vif_default_settings();
    settings.datatype = vif_machinetype2datatype(source_type);
    settings.compression = compression;
    settings.valueoffset = 0;
    for (const auto& [key, value] : header) {
      if (structural_key(key)) continue;
      if (!vif_write_header_string(stream_, number, memory, key.c_str(), value.c_str(), &err,
                                   &status))
        fail_vif(err, "cannot write the key " + key + " of " + image_text(number, memory, path_));
    }
    vif_write_data(stream_, number, memory, dim, values, source_type, settings, &err, &status);
    if (status != vif_status_success)
      fail_vif(err, "cannot write the data of " + image_text(number, memory, path_));
    return number;
  }

  std::string path_;
  std::string mode_;
  std::atomic<int> stream_{-1};
  std::mutex mutex_; // one call on the file at a time
};

// ---- One-call shortcuts --------------------------------------------------------

py::tuple read_image(const std::string& path, long image, int memory, long machinetype) {
  File file(path, "r", false);
  py::array array = file.data(image, memory, machinetype);
  py::dict header = file.header(image, memory);
  file.close();
  return py::make_tuple(array, header);
}

std::vector<std::pair<long, int>> list_images(const std::string& path) {
  File file(path, "r", false);
  auto result = file.images();
  file.close();
  return result;
}

long write_image(const std::string& path, const py::array& array,
                 const std::vector<std::pair<std::string, std::string>>& header,
                 std::optional<long> image, int memory, long compression) {
  File file(path, "a", false);
  const long number = file.write(array, header, image, memory, compression);
  file.close();
  return number;
}

// ---- Rotation -------------------------------------------------------------------

using FloatImage = py::array_t<float, py::array::c_style>;

// Rotates data counter-clockwise by alfa (radian, single precision as the
// program takes it) about the centre (center_1, center_2), in pixel
// coordinates with the lower left corner of the first pixel at (0, 0), the
// same for input and output: the matrix of the program in its centre
// reference system, turned into an index map as Affine does.
py::object rotate(const FloatImage& data, float alfa, float center_1, float center_2, float dummy,
                  float ddummy, const std::optional<FloatImage>& variance, bool antialiased,
                  long odim_2, long odim_1, unsigned threads) {
  if (data.ndim() != 2) fail(SizeMismatch, "the image must be 2-dimensional");
  if (variance && (variance->ndim() != 2 || variance->shape(0) != data.shape(0) ||
                   variance->shape(1) != data.shape(1)))
    fail(SizeMismatch, "the variance array must have the shape of the image");
  if (odim_1 < 0 || odim_2 < 0) fail(OutOfRange, "negative output shape");

  float off_1, ps_1, off_2, ps_2;
  CENTERREF<float>(off_1, ps_1, 0.0f, center_1);
  CENTERREF<float>(off_2, ps_2, 0.0f, center_2);
  double t[3][2];
  RotationMatrix(static_cast<double>(alfa), t);
  double tp[3][2];
  AffineIndexMatrix(t, ps_1, ps_2, off_1, off_2, ps_1, ps_2, off_1, off_2, tp);

  FloatImage out({odim_2, odim_1});
  std::optional<FloatImage> varout;
  if (variance) varout.emplace(std::vector<py::ssize_t>{odim_2, odim_1});
  const float* in = data.data();
  const float* var = variance ? variance->data() : nullptr;
  float* o = out.mutable_data();
  float* vo = varout ? varout->mutable_data() : nullptr;
  const long dim_1 = data.shape(1), dim_2 = data.shape(0);
  // The program's defaults, with the mode and threads of this call
  // (threads 0: KELO_THREADS, else the processors available).
  AffineRequest request = AffineDefaults();
  request.interpolation.mode = antialiased ? IPOL_ANTIALIASED : IPOL_NORMAL;
  request.threads = std::min(threads, WORKERS_MAX);
  int status = Failed;
  {
    py::gil_scoped_release without_gil;
    AffineFloat2d(in, var, dim_1, dim_2, dummy, ddummy, o, vo, odim_1, odim_2, dummy, ddummy, tp,
                  -1, 1, request, nullptr, &status);
  }
  if (status != Success) fail(status, "AffineFloat2d failed for the angle " + std::to_string(alfa));
  if (varout) return py::make_tuple(out, *varout);
  return py::object(out);
}

// The value of a float expression ("30_deg") rounded to single precision.
float expression(const std::string& text) {
  int status = Success;
  float value;
  {
    py::gil_scoped_release without_gil;
    value = floatexpr(text.c_str(), &status);
  }
  if (status != Success) fail(status, "cannot evaluate the expression \"" + text + "\"");
  return value;
}

// The value of a float expression in double precision ("0.1_mm" gives 1e-4).
double evaluate(const std::string& text) {
  int status = Success;
  double value;
  {
    py::gil_scoped_release without_gil;
    value = doubleexpr(text.c_str(), &status);
  }
  if (status != Success) fail(status, "cannot evaluate the expression \"" + text + "\"");
  return value;
}

// True where a pixel is a dummy: within ddummy of dummy while the dummy is in force.
py::array_t<bool> dummy_mask(const FloatImage& data, float dummy, float ddummy) {
  py::array_t<bool> mask(std::vector<py::ssize_t>(data.shape(), data.shape() + data.ndim()));
  const float* in = data.data();
  bool* out = mask.mutable_data();
  const py::ssize_t size = data.size();
  py::gil_scoped_release without_gil;
  for (py::ssize_t i = 0; i < size; ++i)
    out[i] = DUMMY(in[i], dummy, ddummy);
  return mask;
}

// The value a dummy reads back as after it is stored as datatype (value
// offset 0), as the program checks it; None for types the library does not
// convert into.
std::optional<double> stored_value(long datatype, float value) {
  double stored = 0.0;
  if (!vif_stored_value(datatype, 0, value, &stored)) return std::nullopt;
  return stored;
}

std::string status_name(int status) {
  const std::string text = KeloStatusText(status);
  return text.substr(0, text.find(':'));
}

// Runs call (with the GIL) with the messages of the libraries collected for
// it: warnings when it succeeds, the details of its exception when it fails.
template <typename Call> auto with_messages(Call&& call) {
  CallMessages messages;
  try {
    if constexpr (std::is_void_v<decltype(call())>) {
      call();
      warn_messages(messages.take());
    } else {
      auto result = call();
      warn_messages(messages.take());
      return result;
    }
  } catch (StatusError& e) {
    e.details = messages.take();
    throw;
  }
}

// A function of the module run with_messages.
template <typename R, typename... A> auto routed(R (*f)(A...)) {
  return [f](A... args) -> R { return with_messages([&] { return f(std::forward<A>(args)...); }); };
}

template <typename R, typename... A> auto routed_method(R (File::*f)(A...)) {
  return [f](File& file, A... args) -> R {
    return with_messages([&] { return (file.*f)(std::forward<A>(args)...); });
  };
}

} // namespace

PYBIND11_MODULE(_kelo, m) {
  m.doc() = "Extension module of the package kelo; use the functions of kelo itself.";

  // Every message of the libraries comes here instead of standard error: those
  // of the module's calls to the call, any other to the next call.
  message_set_sink(
      [](MessageLevel level, std::string_view text) { stray_messages.add(level, text); });

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const StatusError& e) {
      py::object make_error = py::module_::import("kelo._errors").attr("_make_error");
      std::string name = status_name(e.status);
      py::object error_value = py::none();
      if (e.error_value != NoErrorValue) {
        const char* vif_name = vif_error_name(e.error_value);
        name = vif_name ? vif_name : "UnknownErrorValue";
        error_value = py::int_(e.error_value);
      }
      std::string details;
      for (const std::string& text : e.details)
        details += (details.empty() ? "" : "\n") + text;
      py::object error = make_error(
          e.status, name, e.message, error_value,
          e.error_number ? py::object(py::int_(e.error_number)) : py::object(py::none()),
          e.filename.empty() ? py::object(py::none()) : py::object(py::str(e.filename)), details);
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    }
  });

  register_file_functions(m);

  py::class_<File>(m, "File")
      .def(py::init([](const std::string& path, const std::string& mode, bool overwrite) {
             return with_messages([&] { return std::make_unique<File>(path, mode, overwrite); });
           }),
           py::arg("path"), py::arg("mode"), py::arg("overwrite"))
      .def("close", routed_method(&File::close))
      .def_property_readonly("closed", &File::closed)
      .def_property_readonly("path", &File::path)
      .def_property_readonly("mode", &File::mode)
      .def("numbers", routed_method(&File::numbers), py::arg("memory"))
      .def("images", routed_method(&File::images))
      .def("has_image", routed_method(&File::has_image), py::arg("image"), py::arg("memory"))
      .def("header", routed_method(&File::header), py::arg("image"), py::arg("memory"))
      .def("data", routed_method(&File::data), py::arg("image"), py::arg("memory"),
           py::arg("machinetype"))
      .def("stored_type", routed_method(&File::stored_type), py::arg("image"), py::arg("memory"))
      .def("write", routed_method(&File::write), py::arg("array"), py::arg("header"),
           py::arg("image"), py::arg("memory"), py::arg("compression"));

  m.def("read", routed(&read_image), py::arg("path"), py::arg("image"), py::arg("memory"),
        py::arg("machinetype"));
  m.def("images", routed(&list_images), py::arg("path"));
  m.def("write", routed(&write_image), py::arg("path"), py::arg("array"), py::arg("header"),
        py::arg("image"), py::arg("memory"), py::arg("compression"));
  m.def("rotate", routed(&rotate), py::arg("data"), py::arg("alfa"), py::arg("center_1"),
        py::arg("center_2"), py::arg("dummy"), py::arg("ddummy"), py::arg("variance"),
        py::arg("antialiased"), py::arg("odim_2"), py::arg("odim_1"), py::arg("threads"));
  m.def("expression", routed(&expression), py::arg("text"));
  m.def("status_name", &status_name, py::arg("status"));
  m.def("evaluate", routed(&evaluate), py::arg("text"));
  m.def("dummy_mask", &dummy_mask, py::arg("data"), py::arg("dummy"), py::arg("ddummy"));
  m.def("stored_value", &stored_value, py::arg("datatype"), py::arg("value"));
  m.def("ddset", [](float dummy) { return static_cast<float>(DDSET(dummy)); });
  m.def("dummy_defined", [](float dummy, float ddummy) { return DUMMYDEFINED(dummy, ddummy); });
  m.def("datatype_code", [](const std::string& name) { return vif_string2datatype(name.c_str()); });
  m.def("datatype_name", [](long code) { return std::string(vif_datatype2string(code)); });
  m.def("machine_datatype",
        [](const py::dtype& dtype) { return vif_machinetype2datatype(machine_type(dtype)); });
  m.def("machine_type", [](const py::dtype& dtype) { return machine_type(dtype); });
  m.def("datatype_machine", [](long datatype) { return vif_datatype2machinetype(datatype); });
  m.def("numpy_dtype", &numpy_dtype, py::arg("machinetype"));
  m.def("compression_code",
        [](const std::string& name) { return vif_string2compression(name.c_str()); });
  m.attr("max_key_length") = static_cast<int>(VifMaxKeyLen);
  m.attr("max_memories") = VifMaxDataChains;
  m.attr("data_format_version") = DATA_FORMAT_VERSION;
  m.attr("version") = KELO_VERSION;
}
