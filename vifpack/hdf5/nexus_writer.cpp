// nexus_writer: the NeXus files the program writes (output names ending in
// .h5, .nxs, .hdf5 or .nx5):
//   /entry                      NXentry (default "data"); the keys of the whole
//                               file as attributes
//   /entry/data                 NXdata, signal "data"
//   /entry/data/data            the images, one frame per image (frames, Dim_2,
//                               Dim_1), one frame per chunk, compressed; the
//                               header keys of the images as attributes
//   /entry/data/variances       their variances, of the same shape, when written
//   /entry/instrument           NXinstrument
//   /entry/instrument/detector  NXdetector: data (the frames), beam_center_x/y
//                               (pixels), x/y_pixel_size (m), distance (m) and
//                               count_time (s) of the first image
//   /entry/instrument/beam      NXbeam: incident_wavelength (m)
// A header key is one attribute: one value when every frame has the same,
// else an array with a value per frame ("" where a frame has none); numbers
// where the text is one that reads back as the same text, texts otherwise.
// Frames are written as they come, into "<name>.partial" beside the name,
// flushed after each; finishing adds the keys and renames the file to its
// name, so the name never holds a file that is not complete.
#ifdef KELO_FORMAT_LIBRARY
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <hdf5.h>

#include "format_driver.hpp"
#include "hdf5_support.hpp"

using kelo_hdf5::Id;

namespace {

// The bitshuffle filter of HDF5's registry, with LZ4 inside.
constexpr H5Z_filter_t BitshuffleFilter = 32008;
constexpr unsigned BitshuffleLz4 = 2;

hid_t native_type(ForeignType type) {
  switch (type) {
  case ForeignType::UInt8:
    return H5T_NATIVE_UINT8;
  case ForeignType::Int8:
    return H5T_NATIVE_INT8;
  case ForeignType::UInt16:
    return H5T_NATIVE_UINT16;
  case ForeignType::Int16:
    return H5T_NATIVE_INT16;
  case ForeignType::UInt32:
    return H5T_NATIVE_UINT32;
  case ForeignType::Int32:
    return H5T_NATIVE_INT32;
  case ForeignType::UInt64:
    return H5T_NATIVE_UINT64;
  case ForeignType::Int64:
    return H5T_NATIVE_INT64;
  case ForeignType::Float32:
    return H5T_NATIVE_FLOAT;
  case ForeignType::Float64:
    return H5T_NATIVE_DOUBLE;
  }
  return H5T_NATIVE_FLOAT;
}

bool valid_utf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

// A text as the number it is, when the number reads back as the same text.
std::optional<long long> integer_of(const std::string& text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || std::to_string(value) != text) return std::nullopt;
  return value;
}

std::optional<double> float_of(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (*end != '\0' || kelo_hdf5::python_float(value) != text) return std::nullopt;
  return value;
}

// A plain number (no unit, no expression), for the NeXus fields.
std::optional<double> plain_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  while (*end == ' ')
    ++end;
  if (*end != '\0') return std::nullopt;
  return value;
}

// A variable-length string type of the text's character set.
Id string_type(bool utf8) {
  Id type(H5Tcopy(H5T_C_S1), H5Tclose);
  H5Tset_size(type.get(), H5T_VARIABLE);
  H5Tset_cset(type.get(), utf8 ? H5T_CSET_UTF8 : H5T_CSET_ASCII);
  return type;
}

bool text_attribute(hid_t object, const char* name, const std::string& value) {
  Id type = string_type(valid_utf8(value));
  Id space(H5Screate(H5S_SCALAR), H5Sclose);
  Id attr(H5Acreate2(object, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  const char* text = value.c_str();
  return attr && H5Awrite(attr.get(), type.get(), &text) >= 0;
}

Id make_group(hid_t where, const char* name, const char* nx_class) {
  Id group(H5Gcreate2(where, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
  if (group && !text_attribute(group.get(), "NX_class", nx_class)) group.reset();
  return group;
}

// A scalar dataset of a double with its units attribute.
bool number_field(hid_t group, const char* name, double value, const char* units) {
  Id space(H5Screate(H5S_SCALAR), H5Sclose);
  Id field(H5Dcreate2(group, name, H5T_NATIVE_DOUBLE, space.get(), H5P_DEFAULT, H5P_DEFAULT,
                      H5P_DEFAULT),
           H5Dclose);
  return field &&
         H5Dwrite(field.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value) >= 0 &&
         text_attribute(field.get(), "units", units);
}

// One attribute of a key: texts per frame (nullopt where a frame lacks it).
bool key_attribute(hid_t object, const std::string& key,
                   const std::vector<std::optional<std::string>>& values) {
  if (H5Aexists(object, key.c_str()) > 0) H5Adelete(object, key.c_str());
  const bool same = std::all_of(values.begin(), values.end(),
                                [&](const auto& v) { return v && *v == *values.front(); });
  const std::size_t n = same ? 1 : values.size();
  // Integers when every value is one, floats when every value is one,
  // texts otherwise: each reads back as the text it was.
  std::vector<long long> integers;
  std::vector<double> floats;
  bool all_integers = true, all_floats = true;
  for (std::size_t i = 0; i < n; ++i) {
    const auto integer = values[i] ? integer_of(*values[i]) : std::nullopt;
    const auto number = values[i] ? float_of(*values[i]) : std::nullopt;
    all_integers = all_integers && integer;
    all_floats = all_floats && number;
    if (integer) integers.push_back(*integer);
    if (number) floats.push_back(*number);
  }
  const bool all_numbers = all_integers || all_floats;
  const hsize_t size = n;
  Id space(same ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &size, nullptr), H5Sclose);
  if (all_numbers) {
    const hid_t type = all_integers ? H5T_NATIVE_LLONG : H5T_NATIVE_DOUBLE;
    const void* data = all_integers ? static_cast<const void*>(integers.data()) : floats.data();
    Id attr(H5Acreate2(object, key.c_str(), all_integers ? H5T_STD_I64LE : H5T_IEEE_F64LE,
                       space.get(), H5P_DEFAULT, H5P_DEFAULT),
            H5Aclose);
    return attr && H5Awrite(attr.get(), type, data) >= 0;
  }
  std::vector<const char*> texts(n);
  bool utf8 = true;
  for (std::size_t i = 0; i < n; ++i) {
    texts[i] = values[i] ? values[i]->c_str() : "";
    utf8 = utf8 && valid_utf8(texts[i]);
  }
  Id type = string_type(utf8);
  Id attr(H5Acreate2(object, key.c_str(), type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT),
          H5Aclose);
  return attr && H5Awrite(attr.get(), type.get(), texts.data()) >= 0;
}

class NexusWriter final : public ForeignWriter {
public:
  explicit NexusWriter(std::string name) : name_(std::move(name)), partial_(name_ + ".partial") {}

  ~NexusWriter() override {
    const std::lock_guard hold(kelo_hdf5::hdf5_library_lock());
    close_all();
  }

  bool create(const ForeignCreateOptions& options, std::string& error) {
    compression_ = options.Compression;
    if (compression_ == ForeignCompression::Bitshuffle && H5Zfilter_avail(BitshuffleFilter) <= 0) {
      error = "bitshuffle/LZ4 compression was asked for, but HDF5 has no filter plugin for it";
      return false;
    }
    // Attributes of many frames outgrow the 64 KiB of compact storage.
    Id access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    H5Pset_libver_bounds(access.get(), H5F_LIBVER_V18, H5F_LIBVER_LATEST);
    file_ = Id(H5Fcreate(partial_.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access.get()), H5Fclose);
    if (!file_) {
      error = "cannot create " + partial_;
      return false;
    }
    entry_ = make_group(file_.get(), "entry", "NXentry");
    if (entry_) data_group_ = make_group(entry_.get(), "data", "NXdata");
    Id instrument = entry_ ? make_group(entry_.get(), "instrument", "NXinstrument") : Id();
    if (instrument) detector_ = make_group(instrument.get(), "detector", "NXdetector");
    if (!detector_ || !text_attribute(entry_.get(), "default", "data") ||
        !text_attribute(data_group_.get(), "signal", "data") ||
        H5Fflush(file_.get(), H5F_SCOPE_LOCAL) < 0) {
      error = "cannot write the NeXus structure into " + partial_;
      return false;
    }
    return true;
  }

  bool write(long memory, long number, const ForeignArray& array,
             std::span<const unsigned char> bytes, std::string& error) override {
    const std::lock_guard hold(kelo_hdf5::hdf5_library_lock());
    if (memory != 1 && memory != -1) {
      error = "a NeXus file holds images (memory 1) and their variances (memory -1), not memory " +
              std::to_string(memory);
      return false;
    }
    Frames& frames = memory == 1 ? images_ : variances_;
    if (!frames.dataset && !create_frames(frames, memory == 1 ? "data" : "variances", array, error))
      return false;
    if (array.Dim_1 != frames.array.Dim_1 || array.Dim_2 != frames.array.Dim_2 ||
        array.Type != frames.array.Type) {
      error = "image " + std::to_string(number) +
              " differs in size or type from the images before it: a NeXus dataset holds frames " +
              "of one size and type";
      return false;
    }
    const auto [at, added] = index_.try_emplace(number, index_.size());
    const hsize_t frame = at->second;
    hsize_t dims[3] = {0, static_cast<hsize_t>(array.Dim_2), static_cast<hsize_t>(array.Dim_1)};
    {
      Id space(H5Dget_space(frames.dataset.get()), H5Sclose);
      H5Sget_simple_extent_dims(space.get(), dims, nullptr);
    }
    if (frame >= dims[0]) {
      dims[0] = frame + 1;
      if (H5Dset_extent(frames.dataset.get(), dims) < 0) {
        error = "cannot extend " + std::string(memory == 1 ? "the frames" : "the variances");
        return false;
      }
    }
    Id memory_type(H5Tcopy(native_type(array.Type)), H5Tclose);
    if (array.Order == ForeignOrder::Little) H5Tset_order(memory_type.get(), H5T_ORDER_LE);
    if (array.Order == ForeignOrder::Big) H5Tset_order(memory_type.get(), H5T_ORDER_BE);
    hsize_t start[3] = {frame, 0, 0}, count[3] = {1, dims[1], dims[2]};
    Id file_space(H5Dget_space(frames.dataset.get()), H5Sclose);
    Id memory_space(H5Screate_simple(2, count + 1, nullptr), H5Sclose);
    std::size_t expected = 0;
    if (!array.bytes(expected) || expected != bytes.size() ||
        H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
        H5Dwrite(frames.dataset.get(), memory_type.get(), memory_space.get(), file_space.get(),
                 H5P_DEFAULT, bytes.data()) < 0 ||
        H5Fflush(file_.get(), H5F_SCOPE_LOCAL) < 0) {
      error = "cannot write image " + std::to_string(number) + " into " + partial_;
      return false;
    }
    return true;
  }

  bool finish(const std::vector<std::pair<long, HeaderKeys>>& images, const HeaderKeys& general,
              std::string& error) override {
    {
      const std::lock_guard hold(kelo_hdf5::hdf5_library_lock());
      if (!file_) {
        error = "the file was not created";
        return false;
      }
      if (!write_keys(images, general)) {
        error = "cannot write the header keys into " + partial_;
        return false;
      }
      const bool closed = close_all();
      if (!closed) {
        error = "cannot complete " + partial_;
        return false;
      }
    }
    if (std::rename(partial_.c_str(), name_.c_str()) != 0) {
      error = "cannot rename " + partial_ + " to " + name_ + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

private:
  struct Frames {
    Id dataset;
    ForeignArray array;
  };

  bool create_frames(Frames& frames, const char* name, const ForeignArray& array,
                     std::string& error) {
    if (array.Dim_1 <= 0 || array.Dim_2 <= 0) {
      error = "an image without pixels cannot be a NeXus frame";
      return false;
    }
    const hsize_t dims[3] = {0, static_cast<hsize_t>(array.Dim_2),
                             static_cast<hsize_t>(array.Dim_1)};
    const hsize_t limits[3] = {H5S_UNLIMITED, dims[1], dims[2]};
    const hsize_t chunk[3] = {1, dims[1], dims[2]};
    Id space(H5Screate_simple(3, dims, limits), H5Sclose);
    Id create(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    H5Pset_chunk(create.get(), 3, chunk);
    if (compression_ == ForeignCompression::Default) {
      H5Pset_shuffle(create.get());
      H5Pset_deflate(create.get(), 1);
    } else if (compression_ == ForeignCompression::Bitshuffle) {
      const unsigned values[2] = {0, BitshuffleLz4};
      H5Pset_filter(create.get(), BitshuffleFilter, H5Z_FLAG_MANDATORY, 2, values);
    }
    frames.dataset = Id(H5Dcreate2(data_group_.get(), name, native_type(array.Type), space.get(),
                                   H5P_DEFAULT, create.get(), H5P_DEFAULT),
                        H5Dclose);
    frames.array = array;
    if (!frames.dataset) {
      error = std::string("cannot create the dataset ") + name + " in " + partial_;
      return false;
    }
    if (&frames == &images_ && H5Lcreate_hard(data_group_.get(), "data", detector_.get(), "data",
                                              H5P_DEFAULT, H5P_DEFAULT) < 0) {
      error = "cannot link the frames into the detector group of " + partial_;
      return false;
    }
    return true;
  }

  bool write_keys(const std::vector<std::pair<long, HeaderKeys>>& images,
                  const HeaderKeys& general) {
    for (const auto& [key, value] : general)
      if (!key_attribute(entry_.get(), key, {value})) return false;
    if (!images_.dataset) return true;
    // Texts per key and frame, frames in the order of the dataset.
    std::map<std::string, std::vector<std::optional<std::string>>> keys;
    const std::size_t count = index_.size();
    const HeaderKeys* first = nullptr;
    hsize_t first_frame = count;
    for (const auto& [number, header] : images) {
      const auto at = index_.find(number);
      if (at == index_.end()) continue;
      if (at->second < first_frame) {
        first_frame = at->second;
        first = &header;
      }
      for (const auto& [key, value] : header) {
        auto& values = keys[key];
        values.resize(count);
        values[at->second] = value;
      }
    }
    for (const auto& [key, values] : keys)
      if (!key_attribute(images_.dataset.get(), key, values)) return false;
    return !first || detector_fields(*first);
  }

  // The geometry of the first image as the NeXus fields of the detector and the beam.
  bool detector_fields(const HeaderKeys& header) {
    struct Field {
      const char* key;
      const char* field;
      const char* units;
    };
    static constexpr Field fields[] = {
        {"Center_1", "beam_center_x", "pixel"}, {"Center_2", "beam_center_y", "pixel"},
        {"PSize_1", "x_pixel_size", "m"},       {"PSize_2", "y_pixel_size", "m"},
        {"SampleDistance", "distance", "m"},    {"ExposureTime", "count_time", "s"},
    };
    for (const auto& [key, value] : header) {
      const auto number = plain_number(value);
      if (!number) continue;
      for (const Field& f : fields)
        if (key == f.key && !number_field(detector_.get(), f.field, *number, f.units)) return false;
      if (key == "WaveLength") {
        Id instrument(H5Gopen2(entry_.get(), "instrument", H5P_DEFAULT), H5Gclose);
        Id beam = make_group(instrument.get(), "beam", "NXbeam");
        if (!beam || !number_field(beam.get(), "incident_wavelength", *number, "m")) return false;
      }
    }
    return true;
  }

  // Closes every identifier; false when the file could not be completed.
  bool close_all() {
    images_.dataset.reset();
    variances_.dataset.reset();
    detector_.reset();
    data_group_.reset();
    entry_.reset();
    if (!file_) return true;
    const bool flushed = H5Fflush(file_.get(), H5F_SCOPE_LOCAL) >= 0;
    return H5Fclose(file_.release()) >= 0 && flushed;
  }

  std::string name_, partial_;
  ForeignCompression compression_ = ForeignCompression::Default;
  Id file_, entry_, data_group_, detector_;
  Frames images_, variances_;
  std::map<long, hsize_t> index_; // image number -> frame
};

} // namespace

std::unique_ptr<ForeignWriter> create_nexus(const char* fname, const ForeignCreateOptions& options,
                                            std::string& error) {
  auto writer = std::make_unique<NexusWriter>(fname);
  {
    const std::lock_guard hold(kelo_hdf5::hdf5_library_lock());
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); // failures are reported as errors, not printed
    if (writer->create(options, error)) return writer;
  }
  return nullptr; // closed outside the lock, which its destructor takes
}
#endif
