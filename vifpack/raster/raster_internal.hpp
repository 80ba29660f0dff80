// raster_internal: what the files of the raster module share.
#pragma once

namespace raster_detail {

// Stores an error value where the caller asked for one.
inline void set_error(int* perrval, int value) {
  if (perrval) *perrval = value;
}

} // namespace raster_detail
