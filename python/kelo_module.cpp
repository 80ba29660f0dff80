// _kelo: the Python extension module of the package kelo. It reads and
// writes VIF images through the vif library's file layer and rotates arrays
// through AffineFloat2d, the routine that kelo_rot itself runs for every
// image. The friendly signatures, defaults and checks of the arguments live
// in kelo/__init__.py; this module takes every value explicitly.
//
// Failures of the libraries become the Python exception kelo.KeloError with
// the status code, its name, a message and, for failures inside the vif
// library, the vif error value.
//
// Arrays: a VIF image of Dim_1 columns and Dim_2 rows is stored row after
// row, element (i1, i2) at i1 + i2 * Dim_1; as a numpy array it has the shape
// (Dim_2, Dim_1), so array[i2, i1] is pixel (i1, i2) and array[0] the first
// stored row.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "cmpr.hpp"
#include "ipol.hpp"
#include "keloaffine.hpp"
#include "keloerror.hpp"
#include "keloexpression.hpp"
#include "keloroutine.hpp"
#include "reference.hpp"
#include "vifio.hpp"
#include "vifio_internal.hpp"
#include "vifio_types.hpp"
#include "workers.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

constexpr int NoErrorValue = -1000; // a failure of the kelo library, not of the vif library

// A failure on its way to Python: status code, message and vif error value.
struct StatusError {
  int status;
  std::string message;
  int error_value = NoErrorValue;
};

[[noreturn]] void fail(int status, std::string message) {
  throw StatusError{status, std::move(message)};
}
[[noreturn]] void fail_vif(int error_value, std::string message) {
  throw StatusError{ExternalErrorReport, std::move(message), error_value};
}

std::string image_text(long image, int memory, const std::string& path) {
  return "image " + std::to_string(image) + " of memory " + std::to_string(memory) + " in " + path;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// One open VIF file, closed on every path. close() reports the failure of
// the last write, which a destructor could not.
class Stream {
public:
  Stream(const std::string& path, const char* mode) : path_(path) {
    int err = 0, status = 0;
    stream_ = vif_open_data_file(path.c_str(), mode, &err, &status);
    if (status != vif_status_success || stream_ < 0)
      fail_vif(err, std::string("cannot open ") + path + " (mode \"" + mode + "\")");
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() {
    if (stream_ >= 0) {
      int err = 0, status = 0;
      vif_close_data_file(stream_, &err, &status);
    }
  }
  void close() {
    int err = 0, status = 0;
    vif_close_data_file(std::exchange(stream_, -1), &err, &status);
    if (status != vif_status_success) fail_vif(err, "cannot close " + path_);
  }
  operator int() const { return stream_; }

private:
  std::string path_;
  int stream_ = -1;
};

// A named header list of the vif library, freed on every path.
class HeaderList {
public:
  explicit HeaderList(const char* name) : name_(name) {
    if (!vif_new_header(name)) fail_vif(CouldNotCreateHeader, "cannot create a header list");
  }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { vif_free_header(name_); }
  const char* name() const { return name_; }

private:
  const char* name_;
};

// The writer settings of the vif library (process-wide), restored on every path.
class WriterSettings {
public:
  WriterSettings(long datatype, long compression)
      : datatype_(vif_get_datatype()), compression_(vif_get_datacompression()),
        offset_(vif_get_datavalueoffset()) {
    vif_set_datatype(datatype);
    vif_set_datacompression(compression);
    vif_set_datavalueoffset(0);
  }
  WriterSettings(const WriterSettings&) = delete;
  WriterSettings& operator=(const WriterSettings&) = delete;
  ~WriterSettings() {
    vif_set_datatype(datatype_);
    vif_set_datacompression(compression_);
    vif_set_datavalueoffset(offset_);
  }

private:
  long datatype_, compression_, offset_;
};

// ---- Reading ------------------------------------------------------------------

std::pair<long, long> image_dimensions(int stream, long image, int memory,
                                       const std::string& path) {
  int err = 0, status = 0;
  if (!vif_test_header(stream, image, memory, &err, &status))
    fail_vif(CouldNotFindHeader, "no " + image_text(image, memory, path));
  std::vector<long> dim{2, 0, 0};
  std::size_t size = 0;
  vif_read_data_dimension(stream, image, memory, &dim, &size, &err, &status);
  if (status != vif_status_success)
    fail_vif(err, "cannot read the dimensions of " + image_text(image, memory, path) +
                      " as a 2-dimensional image");
  if (dim[1] < 0 || dim[2] < 0) fail_vif(CouldNotReadDimension, "negative dimension in " + path);
  return {dim[1], dim[2]};
}

py::dict read_header(int stream, long image, int memory, const std::string& path) {
  HeaderList list("kelo.python.read");
  int err = 0, status = 0;
  vif_read_header(stream, image, memory, list.name(), &err, &status);
  if (status != vif_status_success)
    fail_vif(err, "cannot read the header of " + image_text(image, memory, path));
  py::dict header;
  const char *key = nullptr, *value = nullptr;
  vif_first_header_element(list.name(), &key, &value, &err, &status);
  while (status == vif_status_success && key) {
    header[py::str(key)] = py::str(value ? value : "");
    vif_next_header_element(list.name(), &key, &value, &err, &status);
  }
  if (status != vif_status_success)
    fail_vif(err, "cannot list the header of " + image_text(image, memory, path));
  return header;
}

// (array, header) of one image, the array as float32 of shape (Dim_2, Dim_1)
// in the normal raster orientation with the value offset applied.
py::tuple read_image(const std::string& path, long image, int memory) {
  Stream stream(path, "read");
  const auto [dim_1, dim_2] = image_dimensions(stream, image, memory, path);
  py::array_t<float> array({dim_2, dim_1});
  const std::size_t count = static_cast<std::size_t>(array.size());
  if (count > 0) {
    std::vector<long> dim{2, 0, 0};
    std::size_t size = count * sizeof(float);
    void* data = array.mutable_data();
    int err = 0, status = 0;
    vif_read_data(stream, image, memory, &dim, &size, &data, MFloat, &err, &status);
    if (status != vif_status_success)
      fail_vif(err, "cannot read the data of " + image_text(image, memory, path));
    if (dim[1] != dim_1 || dim[2] != dim_2 || size < count * sizeof(float))
      fail_vif(DataBufferTooSmall,
               "the data of " + image_text(image, memory, path) + " changed size");
    if (data != array.mutable_data())
      std::memcpy(array.mutable_data(), data, count * sizeof(float));
  }
  py::dict header = read_header(stream, image, memory, path);
  stream.close();
  return py::make_tuple(array, header);
}

// Memory number of a chain: from the chain definitions of the general
// block, else from the default chain keys (Image.Psd 1, Image.Error -1,
// Image.Psd.n n, Image.Error.n -n). Nothing for the general chain.
std::optional<int> chain_memory(Data_File* file, const std::string& chain_key) {
  if (compare_keys(chain_key.c_str(), GENERAL_CHAIN_KEY, UpperCaseSort) == 0) return std::nullopt;
  if (Data_Block* general = file->GeneralBlock) {
    for (const Symbol_Element& symbol : general->SymbolList) {
      if (!is_prefix(symbol.Key.c_str(), CHAIN_KEY_DEFINITION, 0)) continue;
      const char* value = search_string(general, symbol.Key.c_str());
      char* end = nullptr;
      const long memory =
          std::strtol(symbol.Key.c_str() + std::strlen(CHAIN_KEY_DEFINITION), &end, 10);
      if (value && end && *end == '\0' &&
          compare_keys(value, chain_key.c_str(), UpperCaseSort) == 0)
        return static_cast<int>(memory);
    }
  }
  for (int memory = 1; memory <= VifMaxDataChains; ++memory)
    for (int sign : {1, -1})
      if (compare_keys(find_chainkey(file, sign * memory).c_str(), chain_key.c_str(),
                       UpperCaseSort) == 0)
        return sign * memory;
  return std::nullopt;
}

// Every (image, memory) pair of the file: memory 1 first, then its variances
// (memory -1), then memories 2, -2, ...; images in ascending order.
std::vector<std::pair<long, int>> images(const std::string& path) {
  Stream stream(path, "read");
  Data_File* file = vif_file(stream);
  if (!file) fail_vif(InvalidStream, "cannot list " + path);
  std::vector<std::pair<long, int>> result;
  for (const auto& [chain_key, chain] : file->ChainList) {
    const std::optional<int> memory = chain_memory(file, chain_key);
    if (!memory) continue;
    for (const auto& [block_key, block] : chain.BlockList) {
      char* end = nullptr;
      const long image = std::strtol(block_key.c_str(), &end, 10);
      if (end && *end == '\0' && end != block_key.c_str()) result.emplace_back(image, *memory);
    }
  }
  std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
    const auto rank = [](const std::pair<long, int>& p) {
      return std::make_tuple(std::abs(p.second), p.second < 0, p.first);
    };
    return rank(a) < rank(b);
  });
  stream.close();
  return result;
}

// ---- Writing ------------------------------------------------------------------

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

// Keys that describe the stored array or the block itself: the writer sets
// them, a header dict taken from another image must not.
bool structural_key(const std::string& key) {
  static const char* const prefixes[] = {DATA_FORMAT_PREFIX, DIMENSION_KEY_PREFIX};
  for (const char* prefix : prefixes)
    if (is_prefix(key.c_str(), prefix, 0)) return true;
  static const char* const keys[] = {
      "DataType",       "ByteOrder", "Compression", "DataValueOffset", "DataRasterConfiguration",
      V1_HEADER_ID_KEY, V1_SIZE_KEY, V1_IMAGE_KEY};
  for (const char* name : keys)
    if (compare_keys(key.c_str(), name, UpperCaseSort) == 0) return true;
  return false;
}

// Writes a 2-dimensional array as an image of memory `memory`: number
// `image`, which must not exist, or the one after the highest of the
// memory. Returns the image number.
long write_image(const std::string& path, py::array array,
                 const std::map<std::string, std::string>& header, std::optional<long> image,
                 int memory, long datatype, long compression) {
  if (array.ndim() != 2) fail(SizeMismatch, "the array must be 2-dimensional");
  if (!(array.flags() & py::array::c_style)) fail(SizeMismatch, "the array must be C-contiguous");
  const long source_type = machine_type(array.dtype());
  if (source_type == 0) fail(UnsupportedDataType, "VIF stores no values of this element type");
  const char order = array.dtype().byteorder();
  if (order != '=' && order != '|' && order != (vif_byteorder() == LOW_BYTE_FIRST ? '<' : '>'))
    fail(UnsupportedDataType, "the array must be in the machine's byte order");
  if (datatype != 0) {
    const long destination = vif_datatype2machinetype(datatype);
    if (destination == 0) fail(UnknownDataType, "unknown data type " + std::to_string(datatype));
    const bool converts = destination == MUnsignedShort || destination == MShort ||
                          destination == MInteger || destination == MLong ||
                          destination == MFloat || destination == MDouble;
    if (destination != source_type && !converts)
      fail(UnsupportedDataType, std::string("the vif library converts to no ") +
                                    vif_datatype2string(datatype) +
                                    ": give the array in that type");
  }
  if (compression < 0 || compression > 3)
    fail(OutOfRange, "unknown compression " + std::to_string(compression));

  const bool compressed_name = cmpr_checkfiletype(path.c_str()) != 1;
  if (compressed_name && file_exists(path))
    fail(FileProtected,
         path + " exists and is compressed: VIF cannot add images to a compressed file");
  Stream stream(path, compressed_name ? "new" : "any");
  int err = 0, status = 0;
  long number;
  if (image) {
    number = *image;
    if (vif_test_header(stream, number, memory, &err, &status))
      fail(ImageProtected,
           image_text(number, memory, path) + " exists; the file is left unchanged");
  } else {
    long min = 0, max = 0;
    number = vif_search_minmax_number(stream, memory, &min, &max, &err, &status) ? max + 1 : 1;
  }
  err = status = 0;

  WriterSettings settings(datatype, compression);
  for (const auto& [key, value] : header) {
    if (structural_key(key)) continue;
    if (!vif_write_header_string(stream, number, memory, key.c_str(), value.c_str(), &err, &status))
      fail_vif(err, "cannot write the key " + key + " of " + image_text(number, memory, path));
  }
  const long dim[] = {2, static_cast<long>(array.shape(1)), static_cast<long>(array.shape(0))};
  vif_write_data(stream, number, memory, dim, array.data(), source_type, &err, &status);
  if (status != vif_status_success)
    fail_vif(err, "cannot write the data of " + image_text(number, memory, path));
  stream.close();
  return number;
}

// ---- Rotation -------------------------------------------------------------------

// The interpolation settings are process-wide: one rotation at a time sets
// and uses them.
std::mutex rotation_mutex;

class InterpolationMode {
public:
  explicit InterpolationMode(bool antialiased) : mode_(Ipolmode(0)) {
    Ipolmode(antialiased ? IPOL_ANTIALIASED : IPOL_NORMAL);
  }
  InterpolationMode(const InterpolationMode&) = delete;
  InterpolationMode& operator=(const InterpolationMode&) = delete;
  ~InterpolationMode() { Ipolmode(mode_); }

private:
  int mode_;
};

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
  const double angle = static_cast<double>(alfa);
  const double t[3][2] = {
      {std::cos(angle), std::sin(angle)}, {-std::sin(angle), std::cos(angle)}, {0.0, 0.0}};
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
  int status = Failed;
  {
    py::gil_scoped_release without_gil; // released before the lock is taken
    std::lock_guard<std::mutex> lock(rotation_mutex);
    InterpolationMode mode(antialiased);
    workers_set_count(threads); // 0: KELO_THREADS, else the processors available
    AffineFloat2d(in, var, dim_1, dim_2, dummy, ddummy, o, vo, odim_1, odim_2, dummy, ddummy, tp,
                  -1, 1, &status);
    workers_set_count(0);
  }
  if (status != Success) fail(status, "AffineFloat2d failed for the angle " + std::to_string(alfa));
  if (varout) return py::make_tuple(out, *varout);
  return py::object(out);
}

// The value of a float expression ("30_deg") rounded to single precision.
float expression(const std::string& text) {
  int status = Success;
  const float value = floatexpr(text.c_str(), &status);
  if (status != Success) fail(status, "cannot evaluate the expression \"" + text + "\"");
  return value;
}

// The value of a float expression in double precision ("0.1_mm" gives 1e-4).
double evaluate(const std::string& text) {
  int status = Success;
  const double value = doubleexpr(text.c_str(), &status);
  if (status != Success) fail(status, "cannot evaluate the expression \"" + text + "\"");
  return value;
}

// True where a pixel is a dummy: within ddummy of dummy while the dummy is in force.
py::array_t<bool> dummy_mask(const FloatImage& data, float dummy, float ddummy) {
  py::array_t<bool> mask(std::vector<py::ssize_t>(data.shape(), data.shape() + data.ndim()));
  const float* in = data.data();
  bool* out = mask.mutable_data();
  for (py::ssize_t i = 0; i < data.size(); ++i)
    out[i] = DUMMY(in[i], dummy, ddummy);
  return mask;
}

std::string status_name(int status) {
  const std::string text = KeloStatusText(status);
  return text.substr(0, text.find(':'));
}

} // namespace

PYBIND11_MODULE(_kelo, m) {
  m.doc() = "Extension module of the package kelo; use the functions of kelo itself.";

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const StatusError& e) {
      py::object error_class = py::module_::import("kelo._errors").attr("KeloError");
      std::string name = status_name(e.status);
      py::object error_value = py::none();
      if (e.error_value != NoErrorValue) {
        const char* vif_name = vif_error_name(e.error_value);
        name = vif_name ? vif_name : "UnknownErrorValue";
        error_value = py::int_(e.error_value);
      }
      py::object error = error_class(e.status, name, e.message, error_value);
      PyErr_SetObject(error_class.ptr(), error.ptr());
    }
  });

  m.def("read", &read_image, py::arg("path"), py::arg("image"), py::arg("memory"));
  m.def("images", &images, py::arg("path"));
  m.def("write", &write_image, py::arg("path"), py::arg("array"), py::arg("header"),
        py::arg("image"), py::arg("memory"), py::arg("datatype"), py::arg("compression"));
  m.def("rotate", &rotate, py::arg("data"), py::arg("alfa"), py::arg("center_1"),
        py::arg("center_2"), py::arg("dummy"), py::arg("ddummy"), py::arg("variance"),
        py::arg("antialiased"), py::arg("odim_2"), py::arg("odim_1"), py::arg("threads"));
  m.def("expression", &expression, py::arg("text"));
  m.def("status_name", &status_name, py::arg("status"));
  m.def("evaluate", &evaluate, py::arg("text"));
  m.def("dummy_mask", &dummy_mask, py::arg("data"), py::arg("dummy"), py::arg("ddummy"));
  m.def("ddset", [](float dummy) { return static_cast<float>(DDSET(dummy)); });
  m.def("datatype_code", [](const std::string& name) { return vif_string2datatype(name.c_str()); });
  m.def("datatype_name", [](long code) { return std::string(vif_datatype2string(code)); });
  m.def("machine_datatype",
        [](const py::dtype& dtype) { return vif_machinetype2datatype(machine_type(dtype)); });
  m.def("compression_code",
        [](const std::string& name) { return vif_string2compression(name.c_str()); });
  m.attr("data_format_version") = DATA_FORMAT_VERSION;
  m.attr("version") = KELO_VERSION;
}
