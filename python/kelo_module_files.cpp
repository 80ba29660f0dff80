// Functions of the module _kelo over whole files, for the tools of the
// package (kelo.cluster): which blocks a file holds and whether each reads in
// full, joining files block by block, inflating a file compressed as a
// whole. Everything they know of a file comes from the vif library; the
// interpreter lock is released while they read and write.
#include "kelo_module_files.hpp"

#include <pybind11/stl.h>

#include "cmpr.hpp"
#include "fatal.hpp"
#include "keloerror.hpp"
#include "vifio.hpp"
#include "vifio_error.hpp"
#include "vifio_types.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// A failure of one of these functions on its way to kelo.KeloError.
struct FileFailure {
  int status;
  std::string message;
  int error_value; // of the vif library, or 0
  std::string filename;
  int error_number; // errno of a failed system call, or 0
};

[[noreturn]] void fail_vif(int error_value, const std::string& path, const std::string& what) {
  const char* name = vif_error_name(error_value);
  throw FileFailure{ExternalErrorReport, what + (name ? std::string(": ") + name : std::string()),
                    error_value, path, 0};
}

// One stream of the library's file table, closed on every path.
class Stream {
public:
  Stream(const std::string& path, const char* mode,
         const VifSettings& settings = vif_default_settings())
      : path_(path) {
    int errval = 0, status = 0;
    stream_ = vif_open_data_file(path.c_str(), mode, settings, &errval, &status);
    if (status != 0 || stream_ < 0) fail_vif(errval, path, "cannot open " + path);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() {
    if (stream_ >= 0) {
      int errval = 0, status = 0;
      vif_close_data_file(stream_, &errval, &status);
    }
  }
  // Closes the stream, reporting a failure (the last writes happen here).
  void close() {
    int errval = 0, status = 0;
    vif_close_data_file(std::exchange(stream_, -1), &errval, &status);
    if (status != 0) fail_vif(errval, path_, "cannot close " + path_);
  }
  int get() const { return stream_; }
  const std::string& path() const { return path_; }

private:
  std::string path_;
  int stream_ = -1;
};

// A header list under a name of its own, freed on every path: calls running
// at once never share one.
class HeaderList {
public:
  HeaderList() : name_("kelo.files." + std::to_string(next_number_++)) {
    if (!vif_new_header(name_.c_str()))
      throw FileFailure{
          ExternalErrorReport, "cannot create a header list", CouldNotCreateHeader, {}, 0};
  }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { vif_free_header(name_.c_str()); }
  const char* name() const { return name_.c_str(); }

private:
  static inline std::atomic<unsigned long> next_number_{0};
  std::string name_;
};

std::string image_text(const std::string& path, long image, int memory) {
  std::string text = path + ": image " + std::to_string(image);
  if (memory != 1) text += " (memory " + std::to_string(memory) + ")";
  return text;
}

// The image numbers of one memory, ascending.
std::vector<long> numbers_of(int stream, int memory) {
  std::vector<long> numbers;
  long low = 0, high = 0;
  int errval = 0, status = 0;
  if (!vif_search_minmax_number(stream, memory, &low, &high, &errval, &status) || status != 0)
    return numbers;
  for (long n = low;;) {
    long next = 0;
    errval = 0, status = 0;
    if (!vif_search_next_number(stream, memory, n, 1, &next, &errval, &status) || status != 0)
      break;
    numbers.push_back(next);
    if (next >= high || next == LONG_MAX) break;
    n = next + 1;
  }
  return numbers;
}

// The memories an image may lie in: the images first, then their variances,
// then the others.
std::vector<int> memories() {
  std::vector<int> list{1, -1};
  for (int m = 2; m <= VifMaxDataChains; ++m) {
    list.push_back(m);
    list.push_back(-m);
  }
  return list;
}

// What keeps the stored array of a block from being read in full, or nothing.
std::optional<std::string> block_problem(int stream, long image, int memory,
                                         const std::string& path) {
  int errval = 0, status = 0;
  if (!vif_test_data(stream, image, memory, &errval, &status) || status != 0) {
    const char* name = vif_error_name(errval);
    return image_text(path, image, memory) + " is cut short" +
           (name ? std::string(" (") + name + ")" : std::string());
  }
  std::vector<long> dim;
  std::size_t size = 0;
  void* data = nullptr;
  long type = 0, offset = 0, order = 0, raster = 0;
  errval = 0, status = 0;
  vif_read_data_raw(stream, image, memory, &dim, &size, &data, &type, &offset, &order, &raster,
                    &errval, &status);
  if (status != 0) {
    const char* name = vif_error_name(errval);
    return image_text(path, image, memory) + " does not read" +
           (name ? std::string(" (") + name + ")" : std::string());
  }
  return std::nullopt;
}

using BlockFacts = std::tuple<long, int, std::optional<std::string>>;

std::vector<BlockFacts> file_blocks(const std::string& path) {
  std::vector<BlockFacts> blocks;
  Stream in(path, "read");
  for (int memory : memories())
    for (long image : numbers_of(in.get(), memory))
      blocks.emplace_back(image, memory, block_problem(in.get(), image, memory, path));
  in.close();
  return blocks;
}

// Copies one block, header and stored array, into the output under the same
// number and memory; the array keeps its data type, value offset, byte
// order, raster configuration and compression.
void copy_block(const Stream& in, const Stream& out, long image, int memory, VifSettings settings) {
  int errval = 0, status = 0;
  HeaderList header;
  vif_read_header(in.get(), image, memory, header.name(), &errval, &status);
  if (status != 0) fail_vif(errval, in.path(), image_text(in.path(), image, memory) + ": header");
  const char* compression = nullptr;
  long method = CMPR_NONE;
  if (vif_read_header_string(in.get(), image, memory, "Compression", &compression, &errval,
                             &status) &&
      status == 0 && compression)
    method = vif_string2compression(compression);
  errval = 0, status = 0;
  std::vector<long> dim;
  std::size_t size = 0;
  void* data = nullptr;
  long type = 0, offset = 0, order = 0, raster = 0;
  vif_read_data_raw(in.get(), image, memory, &dim, &size, &data, &type, &offset, &order, &raster,
                    &errval, &status);
  if (status != 0) fail_vif(errval, in.path(), image_text(in.path(), image, memory));
  vif_write_header(out.get(), image, memory, header.name(), &errval, &status);
  if (status != 0) fail_vif(errval, out.path(), "cannot write " + out.path());
  settings.compression = method > 0 ? method : CMPR_NONE;
  vif_write_data_raw(out.get(), image, memory, dim.data(), data, type, offset, order, raster,
                     settings, &errval, &status);
  if (status != 0) fail_vif(errval, out.path(), "cannot write " + out.path());
}

// Whether the file begins with a general block: its list has keys.
bool has_general_block(const Stream& in) {
  HeaderList header;
  int errval = 0, status = 0;
  vif_read_header(in.get(), 0, 0, header.name(), &errval, &status);
  const char *key = nullptr, *value = nullptr;
  return status == 0 && vif_first_header_element(header.name(), &key, &value, &errval, &status) &&
         key;
}

long join_files(const std::vector<std::string>& parts, const std::vector<std::vector<long>>& images,
                const std::string& target) {
  if (images.size() != parts.size())
    throw FileFailure{Failed, "join_files: one list of images per part", 0, {}, 0};
  long count = 0;
  bool general = false;
  if (!parts.empty()) {
    Stream first(parts.front(), "read");
    general = has_general_block(first);
    first.close();
  }
  // A general block as the first part has one: it counts the blocks of the whole file.
  VifSettings settings = vif_default_settings();
  settings.general_block = general ? 1 : 0;
  Stream out(target, "new", settings);
  for (std::size_t p = 0; p < parts.size(); ++p) {
    Stream in(parts[p], "read");
    for (long image : images[p]) {
      copy_block(in, out, image, 1, settings);
      ++count;
      int errval = 0, status = 0;
      if (vif_test_header(in.get(), image, -1, &errval, &status) == 1) {
        copy_block(in, out, image, -1, settings);
        ++count;
      }
    }
    in.close();
  }
  out.close();
  return count;
}

// The compression that a file name asks for: "gzip", "z" or None.
std::optional<std::string> compression_of_name(const std::string& path) {
  switch (cmpr_checkfiletype(path.c_str())) {
  case CMPR_GZIP:
    return "gzip";
  case CMPR_Z:
    return "z";
  default:
    return std::nullopt;
  }
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Inflates a file compressed as a whole (by its name: .gz or .Z) into target.
void inflate_file(const std::string& source, const std::string& target) {
  const int method = cmpr_checkfiletype(source.c_str());
  if (method == CMPR_NONE)
    throw FileFailure{Failed, source + " is not compressed as a whole (.gz or .Z)", 0, source, 0};
  File in(std::fopen(source.c_str(), "rb"));
  if (!in)
    throw FileFailure{ExternalErrorReport, "cannot open " + source + ": " + std::strerror(errno),
                      CouldNotOpenFile, source, errno};
  File out(std::fopen(target.c_str(), "wb"));
  if (!out)
    throw FileFailure{ExternalErrorReport, "cannot create " + target + ": " + std::strerror(errno),
                      CouldNotOpenFile, target, errno};
  int errval = 0;
  if (cmpr_inflatefile(out.get(), in.get(), method, nullptr, &errval) != 0)
    throw FileFailure{ExternalErrorReport,
                      "cannot inflate " + source + ": " + cmpr_errval2string(errval), 0, source, 0};
  if (std::fflush(out.get()) != 0 || std::ferror(out.get()))
    throw FileFailure{ExternalErrorReport, "cannot write " + target + ": " + std::strerror(errno),
                      0, target, errno};
}

// Runs f without the interpreter lock: it touches no Python object.
template <class F> auto unlocked(F&& f) {
  py::gil_scoped_release release;
  return f();
}

py::object make_error(int status, const std::string& name, const std::string& message,
                      py::object error_value, int error_number, const std::string& filename) {
  py::object make = py::module_::import("kelo._errors").attr("_make_error");
  return make(status, name, message, std::move(error_value),
              error_number ? py::object(py::int_(error_number)) : py::object(py::none()),
              filename.empty() ? py::object(py::none()) : py::object(py::str(filename)), "");
}

std::string status_name(int status) {
  const std::string text = KeloStatusText(status);
  return text.substr(0, text.find(':'));
}

} // namespace

void register_file_functions(py::module_& m) {
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const FileFailure& e) {
      const char* vif_name = e.error_value ? vif_error_name(e.error_value) : nullptr;
      py::object error =
          make_error(e.status, vif_name ? vif_name : status_name(e.status), e.message,
                     e.error_value ? py::object(py::int_(e.error_value)) : py::object(py::none()),
                     e.error_number, e.filename);
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    } catch (const FatalError& e) {
      // A fault of the calling code inside a library: an exception of the
      // package, never the end of the interpreter.
      std::string message = e.what();
      while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
      py::object error = make_error(Failed, status_name(Failed), message, py::none(), 0, "");
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    }
  });

  m.def(
      "file_blocks",
      [](const std::string& path) { return unlocked([&] { return file_blocks(path); }); },
      py::arg("path"),
      "(image, memory, problem) of every block of a file: problem is None when the block's "
      "array reads in full, else what keeps it from being read.");
  m.def(
      "join_files",
      [](const std::vector<std::string>& parts, const std::vector<std::vector<long>>& images,
         const std::string& target) {
        return unlocked([&] { return join_files(parts, images, target); });
      },
      py::arg("parts"), py::arg("images"), py::arg("target"),
      "Writes the images of the files parts, a list of image numbers per part in the order "
      "given, into the new file target (each image followed by its variances), headers and "
      "stored arrays as they are; a general block when the first part has one. Returns the "
      "number of blocks written.");
  m.def(
      "inflate_file",
      [](const std::string& source, const std::string& target) {
        unlocked([&] { inflate_file(source, target); });
      },
      py::arg("source"), py::arg("target"),
      "Inflates a file compressed as a whole (.gz or .Z) into target.");
  m.def("compression_of_name", &compression_of_name, py::arg("path"),
        "\"gzip\", \"z\" or None: the compression of a whole file that its name asks for.");
  m.def(
      "_raise_fault",
      [](const std::string& message) { fatal_exit(stderr, "%s\n", message.c_str()); },
      py::arg("message"), "Raises a fault of the libraries (for the tests of the package).");
}
