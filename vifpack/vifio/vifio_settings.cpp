// vifio_settings: the default settings of the file layer (data type,
// compression and value offset of the arrays written, byte order assumed for
// BSL input, general block, header size, line width), which the calls
// without a settings value use, and the limits of the library. They call
// nothing, so that every part of the file layer may read them.
#include "vifio_internal.hpp"

#include <mutex>

namespace {

// The defaults, set and read from any thread under their lock.
std::mutex defaults_mutex;
VifSettings defaults;

template <typename Change> int change_defaults(Change change) {
  std::lock_guard<std::mutex> lock(defaults_mutex);
  change(defaults);
  return 0;
}

} // namespace

VifSettings vif_default_settings() {
  std::lock_guard<std::mutex> lock(defaults_mutex);
  return defaults;
}

// ---- Arrays written and BSL input ---------------------------------------------

int vif_set_datatype(long datatype) {
  return change_defaults([=](VifSettings& s) { s.datatype = datatype; });
}
int vif_set_datacompression(long compression) {
  return change_defaults([=](VifSettings& s) { s.compression = compression; });
}
int vif_set_datavalueoffset(long offset) {
  return change_defaults([=](VifSettings& s) { s.valueoffset = offset; });
}
int vif_set_bsl_input_byteorder(long byteorder) {
  return change_defaults([=](VifSettings& s) { s.bsl_input_byteorder = byteorder; });
}
long vif_get_datatype() {
  return vif_default_settings().datatype;
}
long vif_get_datacompression() {
  return vif_default_settings().compression;
}
long vif_get_datavalueoffset() {
  return vif_default_settings().valueoffset;
}
long vif_get_bsl_input_byteorder() {
  return vif_default_settings().bsl_input_byteorder;
}

// ---- Headers written ------------------------------------------------------------

int vif_general_block(int writetodisk) {
  return change_defaults([=](VifSettings& s) { s.general_block = writetodisk; });
}
int vif_headersize(int writetodisk) {
  return change_defaults([=](VifSettings& s) { s.headersize = writetodisk; });
}
int vif_set_minimumheadersize(unsigned long size) {
  return change_defaults([=](VifSettings& s) { s.minimum_header_size = size; });
}
int vif_set_max_line_width(int width) {
  return change_defaults([=](VifSettings& s) { s.max_line_width = width < 0 ? 0 : width; });
}

// ---- Limits -----------------------------------------------------------------------

int vif_maxfiles() {
  return VifMaxFiles;
}
int vif_maxkeylen() {
  return static_cast<int>(VifMaxKeyLen);
}
int vif_maxvallen() {
  return static_cast<int>(VifMaxValLen);
}
int vif_maxlinlen() {
  return static_cast<int>(VifMaxLinLen);
}
int vif_maxdatachains() {
  return VifMaxDataChains;
}
int vif_buffersize() {
  return static_cast<int>(VifBufferSize);
}
int vif_maxdimensions() {
  return VifMaxDimensions;
}
const char* vif_dataformat_version() {
  return DATA_FORMAT_VERSION;
}
