// vifio error values: what went wrong inside the vif library. Every public
// operation of the file layer returns a status (0 success, 100 failure) and
// one of these values.
#pragma once

#include <string>

enum VifErrorValue : int {
  RoutineFailed = -1,
  RoutineSucceeded = 0,
  CouldNotMallocMemory = 1,
  CouldNotFreeHeaders = 2,
  CouldNotGetBinaryArray = 3,
  NoMoreStreamsAvailable = 4,
  InvalidStream = 5,
  CouldNotOpenFile = 6,
  EndOfFileDetected = 7,
  CompressionError = 8,
  CouldNotFindHeader = 9,
  CouldNotFindSymbol = 10,
  // 11 has no name
  BadDataBlock = 12,
  CouldNotFindKeyword = 13,
  WriteDataError = 14,
  ReadDataError = 15,
  NoFileOpen = 16,
  NotVORNDataFile = 17,
  NoDataBlocksFound = 18,
  ExternalData = 19,
  FileIsNotWritable = 20,
  FileIsNotOpened = 21,
  IncompatibleOpeningModes = 22,
  CouldNotCloseFile = 23,
  CouldNotCloseBlock = 24,
  CouldNotInsertChain = 25,
  CouldNotInsertBlock = 26,
  CouldNotInsertSymbol = 27,
  MissingKeyDefinition = 28,
  GeneralBlockNotFirst = 29,
  ErrorCreatingGeneralBlock = 30,
  ErrorReadingGeneralBlock = 31,
  ErrorLocatingBlocks = 32,
  CouldNotSetBuffer = 33,
  NumberConversionFailed = 34,
  DataConversionFailed = 35,
  DataBufferTooSmall = 36,
  MissingArrayDimensions = 37,
  NotNdData = 38,
  Not2dData = 39,
  CouldNotWriteDimension = 40,
  CouldNotReadDimension = 41,
  CouldNotWriteBinary = 42,
  CannotReOpenGeneralBlock = 43,
  CannotOpenAsBslFile = 44,
  CouldNotInsertElement = 45,
  CouldNotDeleteString = 46,
  CouldNotFindHeaderKey = 47,
  CouldNotCreateHeader = 48,
  CouldNotReadGeneralHeader = 49,
  CouldNotReadHeader = 50,
};

// Status of a vif library call.
constexpr int vif_status_success = 0;
constexpr int vif_status_error = 100;

// Name of an error value, or nullptr for a value without name.
const char* vif_error_name(int value);

// "\n<name>\n", or "\nUnknownErrorValue : <value>\n" for a value without name,
// as a newly allocated C text (malloc) of at most 512 bytes that the caller
// releases with free(): this is the report routine that the kelo error block
// calls through a plain function pointer.
char* vif_report_data_error(int value);

// Switches the trace output of the file layer and of the modules it uses;
// returns the previous flag. vifio_debug_flag() reads it.
int vifio_debug(int flag);
int vifio_debug_flag();

const char* vifio_version();
