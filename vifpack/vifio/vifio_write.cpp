// vifio_write: header values of the writer. Header values are
// collected in the symbol list of the image's block and reach the disk with
// the block (when its data are written, when another block of the file
// becomes active, or when the file is closed). A block that is already on
// disk is activated with its header loaded, so that writing one value keeps
// all its other keys. Writing arrays is vifio_write_data.cpp.
#include <cstdio>
#include <string>

#include "numio.hpp"
#include "vifio_internal.hpp"

namespace {

// Stores value under keyword in the image's block; 1 or 0.
int write_string(int stream, long DataNumber, int DataChain, const char* keyword, const char* value,
                 int* pErrorValue, int* pstatus) {
  if (!keyword || !value) {
    vif_result(pErrorValue, pstatus, CouldNotInsertSymbol);
    return 0;
  }
  // Copies first: the texts may be values of the active block (read before),
  // which activating another block releases.
  const std::string key = keyword, text = value;
  Data_Block* block = nullptr;
  if (open_write_block(stream, DataNumber, DataChain, &block, pErrorValue, pstatus) != 0 || !block)
    return 0;
  if (!insert_string(block, key.c_str(), text.c_str())) {
    vif_result(pErrorValue, pstatus, CouldNotInsertSymbol);
    return 0;
  }
  block->Flags.HeaderChanged = 1;
  vif_result(pErrorValue, pstatus, RoutineSucceeded);
  return 1;
}

// Stores a number formatted by num_double2str (with unit, or plain for null).
int write_number(int stream, long DataNumber, int DataChain, const char* keyword, float value,
                 const char* unit, int* pErrorValue, int* pstatus) {
  char buffer[NumBUFLEN + VifMaxKeyLen];
  int errval = NumSuccess;
  if (!num_double2str(buffer, sizeof buffer, static_cast<double>(value), unit, VifNDigitsFloat,
                      &errval) ||
      errval != NumSuccess) {
    vif_result(pErrorValue, pstatus, NumberConversionFailed);
    return 0;
  }
  return write_string(stream, DataNumber, DataChain, keyword, buffer, pErrorValue, pstatus);
}

} // namespace

// ---- Header values --------------------------------------------------------------

int vif_write_header_string(int stream, long DataNumber, int DataChain, const char* keyword,
                            const char* value, int* pErrorValue, int* pstatus) {
  return write_string(stream, DataNumber, DataChain, keyword, value, pErrorValue, pstatus);
}

int vif_write_header_line(int stream, long DataNumber, int DataChain, const char* keyword,
                          const char* value, int* pErrorValue, int* pstatus) {
  return write_string(stream, DataNumber, DataChain, keyword, value, pErrorValue, pstatus);
}

int vif_write_header_long(int stream, long DataNumber, int DataChain, const char* keyword,
                          long value, int* pErrorValue, int* pstatus) {
  char buffer[32];
  if (std::snprintf(buffer, sizeof buffer, "%ld", value) <= 0) {
    vif_result(pErrorValue, pstatus, NumberConversionFailed);
    return 0;
  }
  return write_string(stream, DataNumber, DataChain, keyword, buffer, pErrorValue, pstatus);
}

int vif_write_header_float(int stream, long DataNumber, int DataChain, const char* keyword,
                           float value, int* pErrorValue, int* pstatus) {
  return write_number(stream, DataNumber, DataChain, keyword, value, nullptr, pErrorValue, pstatus);
}

int vif_write_header_unit(int stream, long DataNumber, int DataChain, const char* keyword,
                          float value, const char* unit, int* pErrorValue, int* pstatus) {
  return write_number(stream, DataNumber, DataChain, keyword, value, unit, pErrorValue, pstatus);
}

int vif_delete_key(int stream, long DataNumber, int DataChain, const char* keyword,
                   int* pErrorValue, int* pstatus) {
  if (!keyword || is_prefix(keyword, DATA_FORMAT_PREFIX, 0)) {
    vif_result(pErrorValue, pstatus, CouldNotDeleteString);
    return 0;
  }
  int errval = RoutineSucceeded, status = vif_status_success;
  const int exists = vif_test_header(stream, DataNumber, DataChain, &errval, &status);
  if (status != vif_status_success || !exists) {
    // An image that is not in the file has no key to delete.
    vif_result(pErrorValue, pstatus, errval);
    return status == vif_status_success ? 1 : 0;
  }
  Data_Block* block = nullptr;
  if (open_read_block(stream, DataNumber, DataChain, &block, pErrorValue, pstatus) != 0) return 0;
  if (open_write_block(stream, DataNumber, DataChain, &block, pErrorValue, pstatus) != 0 || !block)
    return 0;
  if (!remove_string(block, keyword)) {
    vif_result(pErrorValue, pstatus, CouldNotDeleteString);
    return 0;
  }
  block->Flags.HeaderChanged = 1;
  vif_result(pErrorValue, pstatus, RoutineSucceeded);
  return 1;
}
