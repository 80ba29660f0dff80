// hdf5_support: what the HDF5 reader and the NeXus writer share: the lock
// around libhdf5, identifiers closed by their owner, and numbers as texts.
#pragma once

#include <mutex>
#include <string>
#include <utility>

#include <hdf5.h>

namespace kelo_hdf5 {

// libhdf5 as Debian builds it is not thread-safe: every call into it holds
// this lock, so that files may be read and written from several threads.
std::mutex& hdf5_library_lock();

// An HDF5 identifier closed by its owner.
class Id {
public:
  Id() = default;
  Id(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  Id(Id&& o) noexcept : id_(std::exchange(o.id_, H5I_INVALID_HID)), close_(o.close_) {}
  Id& operator=(Id&& o) noexcept {
    if (this != &o) {
      reset();
      id_ = std::exchange(o.id_, H5I_INVALID_HID);
      close_ = o.close_;
    }
    return *this;
  }
  ~Id() { reset(); }
  hid_t get() const { return id_; }
  explicit operator bool() const { return id_ >= 0; }
  // Hands the identifier over without closing it.
  hid_t release() { return std::exchange(id_, H5I_INVALID_HID); }
  void reset() {
    if (id_ >= 0 && close_) close_(id_);
    id_ = H5I_INVALID_HID;
  }

private:
  hid_t id_ = H5I_INVALID_HID;
  herr_t (*close_)(hid_t) = nullptr;
};

// A double as Python prints it (repr): the shortest digits that give it
// back, positional from 1e-4 to below 1e16 with at least one decimal,
// otherwise with an exponent of at least two digits. Numbers written as
// attributes read back as the texts they were written from.
std::string python_float(double value);

} // namespace kelo_hdf5
