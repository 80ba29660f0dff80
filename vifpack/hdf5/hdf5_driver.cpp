// hdf5_driver: HDF5 and NeXus files through libhdf5. "file.h5:/path/data"
// names a dataset; without a path the NXdata default of the first NXentry is
// read, following the external links of a master file into its data files
// (data_000001, data_000002, ...: frames in order across them). A 2-D dataset
// is one image, a 3-D one an image per frame (the first index). Compressed
// frames are decoded by HDF5's filters and filter plugins (deflate,
// bitshuffle/LZ4, ...). The NXdetector of the entry gives the geometry keys
// in SI units, its pixel_mask (non-zero: masked) the dummies, and its other
// scalars travel as keys. Its beam_center_x/y count pixels along the fast
// and the slow index from the outer corner of the first pixel, which is
// where Center_1/2 count from: they are taken as they are.
// The attributes of a frames' dataset are header keys as well: one value for
// every frame, or an array with one per frame. Writing is nexus_writer.cpp.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "format_driver.hpp"

#ifdef KELO_FORMAT_LIBRARY
#include <hdf5.h>

#include "hdf5_support.hpp"
#endif

namespace {

bool probe_hdf5(std::span<const unsigned char> head) {
  return foreign_magic(head, std::string_view("\x89HDF\r\n\x1a\n", 8));
}

#ifdef KELO_FORMAT_LIBRARY

using kelo_hdf5::Id;
using kelo_hdf5::python_float;

std::mutex& hdf5_lock = kelo_hdf5::hdf5_library_lock();

Id open_object(hid_t where, const std::string& path) {
  if (H5Lexists(where, path.c_str(), H5P_DEFAULT) <= 0) return {};
  return {H5Oopen(where, path.c_str(), H5P_DEFAULT), H5Oclose};
}

H5I_type_t kind(hid_t id) {
  return id >= 0 ? H5Iget_type(id) : H5I_BADID;
}

// A text attribute (fixed or variable length), or "".
std::string text_attribute(hid_t object, const char* name) {
  if (H5Aexists(object, name) <= 0) return {};
  Id attr(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
  Id type(H5Aget_type(attr.get()), H5Tclose);
  if (!attr || !type || H5Tget_class(type.get()) != H5T_STRING) return {};
  Id space(H5Aget_space(attr.get()), H5Sclose);
  if (H5Sget_simple_extent_npoints(space.get()) != 1) return {};
  if (H5Tis_variable_str(type.get()) > 0) {
    Id mem(H5Tcopy(H5T_C_S1), H5Tclose);
    H5Tset_size(mem.get(), H5T_VARIABLE);
    H5Tset_cset(mem.get(), H5Tget_cset(type.get()));
    char* value = nullptr;
    if (H5Aread(attr.get(), mem.get(), &value) < 0 || !value) return {};
    std::string text = value;
    H5free_memory(value);
    return text;
  }
  const std::size_t size = H5Tget_size(type.get());
  if (size == 0 || size > (1u << 20)) return {};
  std::string text(size, '\0');
  if (H5Aread(attr.get(), type.get(), text.data()) < 0) return {};
  text.resize(std::strlen(text.c_str()));
  return text;
}

// The values of an attribute of numbers or texts, one text per element
// (integers exactly, floats as python_float); false for other types.
bool attribute_texts(hid_t attr, std::vector<std::string>& texts) {
  Id type(H5Aget_type(attr), H5Tclose);
  Id space(H5Aget_space(attr), H5Sclose);
  if (!type || !space) return false;
  const hssize_t n = H5Sget_simple_extent_npoints(space.get());
  if (n < 1 || n > (1 << 20)) return false;
  const auto count = static_cast<std::size_t>(n);
  texts.assign(count, {});
  switch (H5Tget_class(type.get())) {
  case H5T_INTEGER: {
    if (H5Tget_sign(type.get()) == H5T_SGN_NONE) {
      std::vector<unsigned long long> values(count);
      if (H5Aread(attr, H5T_NATIVE_ULLONG, values.data()) < 0) return false;
      for (std::size_t i = 0; i < count; ++i)
        texts[i] = std::to_string(values[i]);
    } else {
      std::vector<long long> values(count);
      if (H5Aread(attr, H5T_NATIVE_LLONG, values.data()) < 0) return false;
      for (std::size_t i = 0; i < count; ++i)
        texts[i] = std::to_string(values[i]);
    }
    return true;
  }
  case H5T_FLOAT: {
    std::vector<double> values(count);
    if (H5Aread(attr, H5T_NATIVE_DOUBLE, values.data()) < 0) return false;
    for (std::size_t i = 0; i < count; ++i)
      texts[i] = python_float(values[i]);
    return true;
  }
  case H5T_STRING: {
    if (H5Tis_variable_str(type.get()) > 0) {
      Id mem(H5Tcopy(H5T_C_S1), H5Tclose);
      H5Tset_size(mem.get(), H5T_VARIABLE);
      H5Tset_cset(mem.get(), H5Tget_cset(type.get()));
      std::vector<char*> values(count, nullptr);
      if (H5Aread(attr, mem.get(), values.data()) < 0) return false;
      for (std::size_t i = 0; i < count; ++i)
        if (values[i]) texts[i] = values[i];
      H5Dvlen_reclaim(mem.get(), space.get(), H5P_DEFAULT, values.data());
      return true;
    }
    const std::size_t size = H5Tget_size(type.get());
    if (size == 0 || size * count > (1u << 24)) return false;
    std::vector<char> values(size * count);
    if (H5Aread(attr, type.get(), values.data()) < 0) return false;
    for (std::size_t i = 0; i < count; ++i)
      texts[i].assign(values.data() + i * size, strnlen(values.data() + i * size, size));
    return true;
  }
  default:
    return false;
  }
}

// Attributes that describe the HDF5 or NeXus structure, not the image.
bool housekeeping_attribute(const std::string& name) {
  static const char* const names[] = {"NX_class",       "CLASS",  "NAME", "DIMENSION_LIST",
                                      "REFERENCE_LIST", "signal", "axes", "interpretation"};
  return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return name == n; });
}

// Names of a group's members in name order.
std::vector<std::string> members(hid_t group) {
  std::vector<std::string> names;
  H5Literate(
      group, H5_INDEX_NAME, H5_ITER_INC, nullptr,
      [](hid_t, const char* name, const H5L_info_t*, void* data) -> herr_t {
        static_cast<std::vector<std::string>*>(data)->push_back(name);
        return 0;
      },
      &names);
  return names;
}

// The first member of group whose NX_class is nx_class, or "".
std::string member_of_class(hid_t group, const char* nx_class) {
  for (const std::string& name : members(group)) {
    Id object = open_object(group, name);
    if (kind(object.get()) == H5I_GROUP && text_attribute(object.get(), "NX_class") == nx_class)
      return name;
  }
  return {};
}

// A scalar dataset as a number (with its units attribute) or text; false otherwise.
bool scalar_value(hid_t dataset, double& number, std::string& text, std::string& units) {
  Id space(H5Dget_space(dataset), H5Sclose);
  Id type(H5Dget_type(dataset), H5Tclose);
  if (!space || !type || H5Sget_simple_extent_npoints(space.get()) != 1) return false;
  units = text_attribute(dataset, "units");
  const H5T_class_t c = H5Tget_class(type.get());
  if (c == H5T_INTEGER || c == H5T_FLOAT) {
    if (H5Dread(dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &number) < 0)
      return false;
    text = foreign_number(number);
    return true;
  }
  if (c != H5T_STRING) return false;
  if (H5Tis_variable_str(type.get()) > 0) {
    Id mem(H5Tcopy(H5T_C_S1), H5Tclose);
    H5Tset_size(mem.get(), H5T_VARIABLE);
    char* value = nullptr;
    if (H5Dread(dataset, mem.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, &value) < 0 || !value)
      return false;
    text = value;
    H5free_memory(value);
  } else {
    const std::size_t size = H5Tget_size(type.get());
    if (size == 0 || size > (1u << 20)) return false;
    text.assign(size, '\0');
    if (H5Dread(dataset, type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, text.data()) < 0) return false;
    text.resize(std::strlen(text.c_str()));
  }
  number = std::numeric_limits<double>::quiet_NaN();
  return true;
}

// Factor from a length unit to metres, or from a time unit to seconds; 0 unknown.
double unit_factor(const std::string& units, bool length) {
  struct Unit {
    const char* name;
    double factor;
  };
  static constexpr Unit lengths[] = {
      {"m", 1},     {"metre", 1}, {"meter", 1},        {"cm", 1e-2}, {"mm", 1e-3},
      {"um", 1e-6}, {"nm", 1e-9}, {"angstrom", 1e-10}, {"A", 1e-10}, {"Angstrom", 1e-10}};
  static constexpr Unit times[] = {{"s", 1}, {"second", 1}, {"ms", 1e-3}, {"us", 1e-6}};
  for (const Unit& u : length ? std::span<const Unit>(lengths) : std::span<const Unit>(times))
    if (units == u.name) return u.factor;
  return units.empty() ? 1 : 0; // no units: taken as SI
}

struct Source {
  Id dataset;
  hsize_t frames = 1;
  bool stacked = false; // 3-D: frames along the first index
  // The dataset's own attributes: one value for every frame, or (an array
  // with one element per frame) a value per frame, "" where a frame has none.
  HeaderKeys shared;
  std::vector<std::pair<std::string, std::vector<std::string>>> per_frame;
};

// The largest factor by which the usual detector compressions (deflate,
// LZ4, bitshuffle/LZ4) can expand their stored bytes: a frame claiming more
// than this many times the bytes of its whole file is no frame the file can
// hold, and is refused before its array is allocated.
constexpr double MaxExpansion = 1100;

struct Frame {
  std::size_t source = 0;
  hsize_t index = 0;
};

class Hdf5File final : public ForeignFile {
public:
  ~Hdf5File() override {
    const std::lock_guard hold(hdf5_lock);
    sources_.clear();
    file_.reset();
  }

  bool open(const char* fname, std::string& error) {
    std::string file = fname, path;
    if (const std::size_t colon = file.find(":/"); colon != std::string::npos && !exists(file)) {
      path = file.substr(colon + 1);
      file.erase(colon);
    }
    file_ = Id(H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!file_) {
      error = "not a readable HDF5 file";
      return false;
    }
    std::vector<std::string> datasets;
    std::string detector;
    if (!path.empty()) {
      datasets.push_back(path);
    } else if (!find_nexus_data(datasets, detector, error)) {
      return false;
    }
    for (const std::string& d : datasets)
      if (!add_source(d, error)) return false;
    if (Images.empty()) {
      error = "no frames in " + datasets.front();
      return false;
    }
    if (!detector.empty() && !read_detector(detector, error)) return false;
    return true;
  }

  bool header(std::size_t k, HeaderKeys& keys, std::string&) override {
    keys = keys_;
    const Frame& frame = frames_.at(k);
    const Source& source = sources_[frame.source];
    keys.insert(keys.end(), source.shared.begin(), source.shared.end());
    for (const auto& [key, values] : source.per_frame)
      if (!values[frame.index].empty()) keys.emplace_back(key, values[frame.index]);
    return true;
  }

  bool data(std::size_t k, std::span<unsigned char> buffer, std::string& error) override {
    const std::lock_guard hold(hdf5_lock);
    const Frame& frame = frames_.at(k);
    const Source& source = sources_[frame.source];
    const ForeignArray& array = Images[k].Array;
    Id type(H5Dget_type(source.dataset.get()), H5Tclose);
    Id native(H5Tget_native_type(type.get(), H5T_DIR_ASCEND), H5Tclose);
    Id file_space(H5Dget_space(source.dataset.get()), H5Sclose);
    const hsize_t rows = static_cast<hsize_t>(array.Dim_2),
                  cols = static_cast<hsize_t>(array.Dim_1);
    hsize_t count[3] = {1, rows, cols}, start[3] = {frame.index, 0, 0};
    const int rank = source.stacked ? 3 : 2;
    const hsize_t* c = source.stacked ? count : count + 1;
    const hsize_t* s = source.stacked ? start : start + 1;
    Id memory_space(H5Screate_simple(2, count + 1, nullptr), H5Sclose);
    if (!native || !file_space || !memory_space ||
        H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, s, nullptr, c, nullptr) < 0 ||
        H5Sget_select_npoints(file_space.get()) != static_cast<hssize_t>(rows * cols) ||
        H5Dread(source.dataset.get(), native.get(), memory_space.get(), file_space.get(),
                H5P_DEFAULT, buffer.data()) < 0) {
      error = "frame " + std::to_string(frame.index + 1) + " of a dataset cannot be read" +
              (rank == 3 ? " (a filter plugin may be missing)" : "");
      return false;
    }
    if (!mask_.empty()) apply_mask(array.Type, buffer);
    return true;
  }

private:
  static bool exists(const std::string& name) {
    FILE* f = std::fopen(name.c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
  }

  // The datasets of the NXdata default of the first NXentry and the path of
  // its NXdetector; /entry/data/data when the file has no NXentry.
  bool find_nexus_data(std::vector<std::string>& datasets, std::string& detector,
                       std::string& error) {
    const hid_t root = file_.get();
    std::string entry = text_attribute(root, "default");
    Id group = entry.empty() ? Id() : open_object(root, entry);
    if (kind(group.get()) != H5I_GROUP || text_attribute(group.get(), "NX_class") != "NXentry")
      entry = member_of_class(root, "NXentry");
    if (entry.empty()) {
      datasets.push_back("/entry/data/data");
      return true;
    }
    group = open_object(root, entry);
    std::string data = text_attribute(group.get(), "default");
    Id nxdata = data.empty() ? Id() : open_object(group.get(), data);
    if (kind(nxdata.get()) != H5I_GROUP) {
      data = member_of_class(group.get(), "NXdata");
      if (data.empty() && H5Lexists(group.get(), "data", H5P_DEFAULT) > 0) data = "data";
      nxdata = data.empty() ? Id() : open_object(group.get(), data);
    }
    if (kind(nxdata.get()) != H5I_GROUP) {
      error = "/" + entry + " has no NXdata group";
      return false;
    }
    const std::string base = "/" + entry + "/" + data + "/";
    const std::string signal = text_attribute(nxdata.get(), "signal");
    if (!signal.empty()) {
      datasets.push_back(base + signal);
    } else {
      // A master file: the frames are in the linked data_NNNNNN in name order.
      for (const std::string& name : members(nxdata.get()))
        if (name == "data" || name.rfind("data_", 0) == 0) datasets.push_back(base + name);
    }
    if (datasets.empty()) {
      error = base + " names no signal";
      return false;
    }
    Id instrument = open_object(group.get(), "instrument");
    if (kind(instrument.get()) == H5I_GROUP) {
      const std::string name = member_of_class(instrument.get(), "NXdetector");
      if (!name.empty()) detector = "/" + entry + "/instrument/" + name;
      const std::string beam = member_of_class(instrument.get(), "NXbeam");
      if (!beam.empty()) beam_ = "/" + entry + "/instrument/" + beam;
    }
    return true;
  }

  bool add_source(const std::string& path, std::string& error) {
    Source source;
    source.dataset = Id(H5Dopen2(file_.get(), path.c_str(), H5P_DEFAULT), H5Dclose);
    if (!source.dataset) {
      error = "no dataset " + path + " (or its linked file cannot be opened)";
      return false;
    }
    Id space(H5Dget_space(source.dataset.get()), H5Sclose);
    Id type(H5Dget_type(source.dataset.get()), H5Tclose);
    const int rank = H5Sget_simple_extent_ndims(space.get());
    hsize_t dims[3] = {1, 0, 0};
    if (rank != 2 && rank != 3) {
      error = path + " has " + std::to_string(rank) + " dimensions, not 2 or 3";
      return false;
    }
    H5Sget_simple_extent_dims(space.get(), rank == 3 ? dims : dims + 1, nullptr);
    ForeignArray array;
    if (!pixel_type(type.get(), array.Type)) {
      error = path + " holds neither integers nor floats of a size read";
      return false;
    }
    std::size_t bytes = 0;
    array.Dim_1 = dims[2] > static_cast<hsize_t>(LONG_MAX) ? -1 : static_cast<long>(dims[2]);
    array.Dim_2 = dims[1] > static_cast<hsize_t>(LONG_MAX) ? -1 : static_cast<long>(dims[1]);
    if (!array.bytes(bytes) || dims[0] > (1u << 30)) {
      error = path + " has a frame size or count out of range";
      return false;
    }
    if (!stored_size_holds(source.dataset.get(), bytes, dims[0], error)) {
      error = path + ": " + error;
      return false;
    }
    source.frames = dims[0];
    source.stacked = rank == 3;
    read_attributes(source);
    sources_.push_back(std::move(source));
    for (hsize_t f = 0; f < dims[0]; ++f) {
      ForeignImage image;
      image.Number = static_cast<long>(Images.size()) + 1;
      image.Array = array;
      Images.push_back(image);
      frames_.push_back({sources_.size() - 1, f});
    }
    return true;
  }

  // False when the dataset declares frames its file cannot hold: a frame
  // beyond MaxExpansion times the file's bytes, or contiguous data reaching
  // past the end of the file.
  static bool stored_size_holds(hid_t dataset, std::size_t frame_bytes, hsize_t frames,
                                std::string& error) {
    Id file(H5Iget_file_id(dataset), H5Fclose);
    hsize_t file_bytes = 0;
    if (!file || H5Fget_filesize(file.get(), &file_bytes) < 0) {
      error = "the size of its file is unknown";
      return false;
    }
    if (static_cast<double>(frame_bytes) > MaxExpansion * static_cast<double>(file_bytes)) {
      error = "a frame claims " + std::to_string(frame_bytes) + " bytes, more than its file of " +
              std::to_string(file_bytes) + " bytes can hold";
      return false;
    }
    Id plist(H5Dget_create_plist(dataset), H5Pclose);
    if (plist && H5Pget_layout(plist.get()) == H5D_CONTIGUOUS) {
      const haddr_t offset = H5Dget_offset(dataset);
      const double declared = static_cast<double>(frame_bytes) * static_cast<double>(frames);
      if (offset != HADDR_UNDEF &&
          static_cast<double>(offset) + declared > static_cast<double>(file_bytes)) {
        error = "its data of " + foreign_number(declared) + " bytes reach beyond the end of its " +
                "file of " + std::to_string(file_bytes) + " bytes";
        return false;
      }
    }
    return true;
  }

  // The dataset's attributes as header keys (those that describe the HDF5
  // or NeXus structure, and values of other types or shapes, left out).
  static void read_attributes(Source& source) {
    const hid_t dataset = source.dataset.get();
    const int count = H5Aget_num_attrs(dataset);
    for (int i = 0; i < count; ++i) {
      Id attr(H5Aopen_by_idx(dataset, ".", H5_INDEX_NAME, H5_ITER_INC, static_cast<hsize_t>(i),
                             H5P_DEFAULT, H5P_DEFAULT),
              H5Aclose);
      if (!attr) continue;
      const ssize_t length = H5Aget_name(attr.get(), 0, nullptr);
      if (length <= 0) continue;
      std::string name(static_cast<std::size_t>(length) + 1, '\0');
      H5Aget_name(attr.get(), name.size(), name.data());
      name.resize(static_cast<std::size_t>(length));
      std::vector<std::string> texts;
      if (housekeeping_attribute(name) || !attribute_texts(attr.get(), texts)) continue;
      Id space(H5Aget_space(attr.get()), H5Sclose);
      const int rank = H5Sget_simple_extent_ndims(space.get());
      if (texts.size() == 1 && rank <= 1)
        source.shared.emplace_back(name, texts[0]);
      else if (rank == 1 && source.frames > 1 && texts.size() == source.frames)
        source.per_frame.emplace_back(name, std::move(texts));
    }
  }

  static bool pixel_type(hid_t type, ForeignType& out) {
    const H5T_class_t c = H5Tget_class(type);
    const std::size_t size = H5Tget_size(type);
    if (c == H5T_FLOAT && (size == 4 || size == 8)) {
      out = size == 4 ? ForeignType::Float32 : ForeignType::Float64;
      return true;
    }
    if (c != H5T_INTEGER) return false;
    const bool is_signed = H5Tget_sign(type) == H5T_SGN_2;
    switch (size) {
    case 1:
      out = is_signed ? ForeignType::Int8 : ForeignType::UInt8;
      return true;
    case 2:
      out = is_signed ? ForeignType::Int16 : ForeignType::UInt16;
      return true;
    case 4:
      out = is_signed ? ForeignType::Int32 : ForeignType::UInt32;
      return true;
    case 8:
      out = is_signed ? ForeignType::Int64 : ForeignType::UInt64;
      return true;
    default:
      return false;
    }
  }

  // Geometry keys, the other scalars and the pixel mask of the detector.
  bool read_detector(const std::string& path, std::string& error) {
    Id group = open_object(file_.get(), path);
    struct Mapped {
      const char* field;
      const char* key;
      int unit; // 0 none (pixels), 1 length, 2 time
    };
    static constexpr Mapped mapped[] = {
        {"beam_center_x", "Center_1", 0},  {"beam_center_y", "Center_2", 0},
        {"x_pixel_size", "PSize_1", 1},    {"y_pixel_size", "PSize_2", 1},
        {"distance", "SampleDistance", 1}, {"detector_distance", "SampleDistance", 1},
        {"count_time", "ExposureTime", 2},
    };
    for (const std::string& name : members(group.get())) {
      Id object = open_object(group.get(), name);
      if (kind(object.get()) != H5I_DATASET) continue;
      if (name == "pixel_mask") {
        if (!read_mask(object.get(), error)) return false;
        continue;
      }
      double number = 0;
      std::string text, units;
      if (!scalar_value(object.get(), number, text, units)) continue;
      const Mapped* m = std::find_if(std::begin(mapped), std::end(mapped),
                                     [&](const Mapped& e) { return name == e.field; });
      if (m != std::end(mapped) && std::isfinite(number)) {
        const double factor = m->unit == 0 ? 1 : unit_factor(units, m->unit == 1);
        if (factor != 0 && !has_key(m->key)) {
          keys_.emplace_back(m->key, foreign_number(number * factor));
          continue;
        }
      }
      keys_.emplace_back(name, text);
    }
    if (!beam_.empty()) {
      Id wavelength = open_object(file_.get(), beam_ + "/incident_wavelength");
      double number = 0;
      std::string text, units;
      if (kind(wavelength.get()) == H5I_DATASET &&
          scalar_value(wavelength.get(), number, text, units) && std::isfinite(number)) {
        const double factor = unit_factor(units.empty() ? "angstrom" : units, true);
        if (factor != 0) keys_.emplace_back("WaveLength", foreign_number(number * factor));
      }
    }
    return true;
  }

  bool has_key(const char* key) const {
    return std::any_of(keys_.begin(), keys_.end(), [&](const auto& k) { return k.first == key; });
  }

  bool read_mask(hid_t dataset, std::string& error) {
    Id space(H5Dget_space(dataset), H5Sclose);
    hsize_t dims[2] = {0, 0};
    if (H5Sget_simple_extent_ndims(space.get()) != 2 ||
        H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0 ||
        dims[0] != static_cast<hsize_t>(Images[0].Array.Dim_2) ||
        dims[1] != static_cast<hsize_t>(Images[0].Array.Dim_1)) {
      error = "the pixel_mask differs in shape from the frames";
      return false;
    }
    std::vector<uint32_t> mask(static_cast<std::size_t>(dims[0] * dims[1]));
    if (H5Dread(dataset, H5T_NATIVE_UINT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, mask.data()) < 0) {
      error = "the pixel_mask cannot be read";
      return false;
    }
    if (std::none_of(mask.begin(), mask.end(), [](uint32_t m) { return m != 0; })) return true;
    mask_.assign(mask.size(), 0);
    for (std::size_t i = 0; i < mask.size(); ++i)
      mask_[i] = mask[i] != 0;
    const double dummy = dummy_value(Images[0].Array.Type);
    keys_.emplace_back("Dummy", foreign_number(dummy));
    keys_.emplace_back("DDummy", "0.5");
    return true;
  }

  // The value of masked pixels: -1 where the type holds it, else its largest value.
  static double dummy_value(ForeignType type) {
    switch (type) {
    case ForeignType::UInt8:
      return 255;
    case ForeignType::UInt16:
      return 65535;
    case ForeignType::UInt32:
      return 4294967295.0;
    case ForeignType::UInt64:
      return 18446744073709551615.0;
    default:
      return -1;
    }
  }

  void apply_mask(ForeignType type, std::span<unsigned char> buffer) const {
    auto fill = [&](auto zero) {
      using T = decltype(zero);
      if (buffer.size() != mask_.size() * sizeof(T)) return;
      T* values = reinterpret_cast<T*>(buffer.data());
      const T dummy = std::is_signed_v<T> || std::is_floating_point_v<T>
                          ? static_cast<T>(-1)
                          : std::numeric_limits<T>::max();
      for (std::size_t i = 0; i < mask_.size(); ++i)
        if (mask_[i]) values[i] = dummy;
    };
    switch (type) {
    case ForeignType::UInt8:
      fill(uint8_t{});
      break;
    case ForeignType::Int8:
      fill(int8_t{});
      break;
    case ForeignType::UInt16:
      fill(uint16_t{});
      break;
    case ForeignType::Int16:
      fill(int16_t{});
      break;
    case ForeignType::UInt32:
      fill(uint32_t{});
      break;
    case ForeignType::Int32:
      fill(int32_t{});
      break;
    case ForeignType::UInt64:
      fill(uint64_t{});
      break;
    case ForeignType::Int64:
      fill(int64_t{});
      break;
    case ForeignType::Float32:
      fill(float{});
      break;
    case ForeignType::Float64:
      fill(double{});
      break;
    }
  }

  Id file_;
  std::vector<Source> sources_;
  std::vector<Frame> frames_;
  std::string beam_;
  HeaderKeys keys_;
  std::vector<unsigned char> mask_; // 1 for a masked pixel; empty: none
};

std::unique_ptr<ForeignFile> open_hdf5(const char* fname, const ForeignOpenOptions&,
                                       std::string& error) {
  auto file = std::make_unique<Hdf5File>();
  {
    const std::lock_guard hold(hdf5_lock);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); // failures are reported as errors, not printed
    if (file->open(fname, error)) return file;
  }
  return nullptr; // closed outside the lock, which its destructor takes
}

#else
constexpr ForeignOpen open_hdf5 = nullptr;
#endif

} // namespace

#ifdef KELO_FORMAT_LIBRARY
// nexus_writer.cpp
std::unique_ptr<ForeignWriter> create_nexus(const char* fname, const ForeignCreateOptions& options,
                                            std::string& error);
#else
constexpr ForeignCreate create_nexus = nullptr;
#endif

extern const FormatDriver hdf5_driver{"HDF5", probe_hdf5, open_hdf5, ".h5 .nxs .hdf5 .nx5",
                                      create_nexus};
