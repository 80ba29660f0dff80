// vifio_settings: the process-wide settings of the writer (data type,
// compression and value offset of the arrays written, byte order assumed for
// BSL input, general block, header size, line width) and the limits of the
// library. They call nothing, so that every part of the file layer may read them.
#include "vifio_internal.hpp"

namespace {

long output_datatype = 0;
long output_compression = 0;
long output_valueoffset = 0;
long bsl_input_byteorder = 0;

int write_general_block_setting = 0;
int write_headersize_setting = 1;
unsigned long minimum_header_size = MINIMUM_HEADER_SIZE;
int max_line_width = MAX_LINE_WIDTH;

} // namespace

// ---- Arrays written and BSL input ---------------------------------------------

int vif_set_datatype(long datatype) {
  output_datatype = datatype;
  return 0;
}
int vif_set_datacompression(long compression) {
  output_compression = compression;
  return 0;
}
int vif_set_datavalueoffset(long offset) {
  output_valueoffset = offset;
  return 0;
}
int vif_set_bsl_input_byteorder(long byteorder) {
  bsl_input_byteorder = byteorder;
  return 0;
}
long vif_get_datatype() {
  return output_datatype;
}
long vif_get_datacompression() {
  return output_compression;
}
long vif_get_datavalueoffset() {
  return output_valueoffset;
}
long vif_get_bsl_input_byteorder() {
  return bsl_input_byteorder;
}

// ---- Headers written ------------------------------------------------------------

int vif_general_block(int writetodisk) {
  write_general_block_setting = writetodisk;
  return 0;
}
int vif_headersize(int writetodisk) {
  write_headersize_setting = writetodisk;
  return 0;
}
int vif_set_minimumheadersize(unsigned long size) {
  minimum_header_size = size;
  return 0;
}
int vif_set_max_line_width(int width) {
  max_line_width = width < 0 ? 0 : width;
  return 0;
}
int vif_max_line_width() {
  return max_line_width;
}
int vif_write_headersize() {
  return write_headersize_setting;
}
int vif_write_general_block() {
  return write_general_block_setting;
}
unsigned long vif_minimumheadersize() {
  return minimum_header_size;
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
