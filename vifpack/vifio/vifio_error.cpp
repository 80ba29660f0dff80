// vifio error values: their names, the report text and the library's debug switch.
#include "vifio_error.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmpr.hpp"
#include "numio.hpp"
#include "raster.hpp"

namespace {

// Entry n is the name of error value n, so the order must follow the values. Entry 11 is nullptr,
// so value 11 is reported as unknown.
constexpr const char* error_names[] = {
    "RoutineSucceeded",
    "CouldNotMallocMemory",
    "CouldNotFreeHeaders",
    "CouldNotGetBinaryArray",
    "NoMoreStreamsAvailable",
    "InvalidStream",
    "CouldNotOpenFile",
    "EndOfFileDetected",
    "CompressionError",
    "CouldNotFindHeader",
    "CouldNotFindSymbol",
    nullptr,
    "BadDataBlock",
    "CouldNotFindKeyword",
    "WriteDataError",
    "ReadDataError",
    "NoFileOpen",
    "NotVORNDataFile",
    "NoDataBlocksFound",
    "ExternalData",
    "FileIsNotWritable",
    "FileIsNotOpened",
    "IncompatibleOpeningModes",
    "CouldNotCloseFile",
    "CouldNotCloseBlock",
    "CouldNotInsertChain",
    "CouldNotInsertBlock",
    "CouldNotInsertSymbol",
    "MissingKeyDefinition",
    "GeneralBlockNotFirst",
    "ErrorCreatingGeneralBlock",
    "ErrorReadingGeneralBlock",
    "ErrorLocatingBlocks",
    "CouldNotSetBuffer",
    "NumberConversionFailed",
    "DataConversionFailed",
    "DataBufferTooSmall",
    "MissingArrayDimensions",
    "NotNdData",
    "Not2dData",
    "CouldNotWriteDimension",
    "CouldNotReadDimension",
    "CouldNotWriteBinary",
    "CannotReOpenGeneralBlock",
    "CannotOpenAsBslFile",
    "CouldNotInsertElement",
    "CouldNotDeleteString",
    "CouldNotFindHeaderKey",
    "CouldNotCreateHeader",
    "CouldNotReadGeneralHeader",
    "CouldNotReadHeader",
};
constexpr int error_name_count = static_cast<int>(sizeof(error_names) / sizeof(error_names[0]));
// Adding an error value means extending the table and this count together.
static_assert(error_name_count == 51, "one name for each value 0 to 50");

constexpr size_t report_size = 512;

std::atomic<int> debug_flag{0};

} // namespace

// RoutineFailed is tested first because it lies outside the table. Any other value outside 0 to
// 50, and value 11, gives nullptr.
const char* vif_error_name(int value) {
  if (value == RoutineFailed) return "RoutineFailed";
  if (value < 0 || value >= error_name_count) return nullptr;
  return error_names[value];
}

// The caller owns the returned text and must release it with free; nullptr when the allocation
// fails. For example, value 99 gives "\nUnknownErrorValue : 99\n".
char* vif_report_data_error(int value) {
  char* text = static_cast<char*>(std::malloc(report_size));
  if (!text) return nullptr;
  if (const char* name = vif_error_name(value))
    std::snprintf(text, report_size, "\n%s\n", name);
  else
    std::snprintf(text, report_size, "\n%s : %d\n", "UnknownErrorValue", value);
  return text;
}

// Returns the previous flag so a caller can restore it. The flag is atomic, so other threads can
// read it through vifio_debug_flag without a lock.
int vifio_debug(int flag) {
  const int previous = debug_flag;
  debug_flag = flag;
  // The modules the file layer works with trace under the same flag.
  cmpr_debug(flag);
  raster_debug(flag);
  numio_debug(flag);
  return previous;
}

int vifio_debug_flag() {
  return debug_flag;
}

const char* vifio_version() {
  return "vifio : V2.42 2011-06-08 (E2.233)";
}
