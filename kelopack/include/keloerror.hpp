// KeloError: the status codes shared by the whole kelo library, their texts,
// and the error block that remembers the module and routine of the last
// failure for the final report on standard error. The block is the calling
// thread's own: the routines below work on the block of the thread that calls them.
#pragma once

#include "keloversion.hpp"

// Status codes. 0 is success, every other value a failure; 100 is the status
// with which every failed vif library call returns, reported as external error.
enum KeloStatus : int {
  Failed = -1,
  Success = 0,
  Abort = 1,
  SkipInput = 2,
  ScanError = 3,
  ScanEmpty = 4,
  NoDefault = 5,
  NoOption = 6,
  NoFloatNumber = 7,
  NoIntegerNumber = 8,
  InvalidOrientation = 9,
  BadParenthesis = 10,
  DivByZero = 11,
  NoFlag = 12,
  CommaExpected = 13,
  FloatingPointError = 14,
  DomainError = 15,
  IntegerOverflow = 16,
  UnknownFloatFunction = 17,
  UnknownIntegerFunction = 18,
  WrongImageNumber = 19,
  NotEnoughBlocks = 20,
  NotEnoughMemoryAvailable = 21,
  FileNotFound = 22,
  ImageProtected = 23,
  FileProtected = 24,
  FileOpeningError = 25,
  FileAlreadyOpened = 26,
  FileMustBeOpened = 27,
  HeaderNotInitialized = 28,
  FilePositioningError = 29,
  FileReadError = 30,
  FileClosingError = 31,
  KeywordMissing = 32,
  UnknownDataType = 33,
  UnsupportedDataType = 34,
  UnknownUnit = 35,
  SizeMismatch = 36,
  FileWriteError = 37,
  OutOfRange = 38,
  TypeConversionFailed = 39,
  StoppedAfterHelp = 40,
  CannotFindHeader = 41,
  FileNameError = 42,
  NotWaxsProjection = 43,
  NotNormalReference = 44,
  NotKeloReference = 45,
  ReferenceNotSupported = 46,
  ExpressionWriteError = 47,
  NoVariable = 48,
  VariableError = 49,
  ProgramError = 50,
  NoInstruction = 51,
  NoAccumulator = 52,
  Interrupted = 53, // stopped by SIGINT or SIGTERM after the image in work

  ExternalErrorReport = 100,
};

// Stream of every report of this module.
#define ERROUT stderr

int KeloError_init();
char* KeloError_newstr(const char* string);
void SetKeloErrorMessage(const char* Message);
void SetKeloError(const char* ModuleName, const char* RoutineName, const char* Message);
void SetKeloErrorExternal(int ExternalError, char* (*ReportError)(int));
int ReportInputStatus(int Status, int ExitFlag);
int ReportKeloStatus(int Status, int ExitFlag);
// The text of a status code as the final report prints it: its name, and for
// some codes ": " and a description ("DivByZero: Division by zero").
const char* KeloStatusText(int Status);
