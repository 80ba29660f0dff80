// KeloError: the error block that names the module and routine of the last
// failure, and the final status report on standard error. Every thread has
// its own block: a failure is reported by the thread that ran into it, and
// callers on other threads neither see nor overwrite it.
#include "keloerror.hpp"

#include "message.hpp"
#include "vifio_error.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The texts come from malloc in KeloError_newstr, so they are released with free.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using CText = std::unique_ptr<char, FreeDeleter>;

// The error block. The three texts are private copies owned by the block.
struct SE_Block {
  CText ModuleName;
  CText RoutineName;
  CText Message;
  // A code from an external library, turned into text by ReportError; when that is null the report
  // uses vif_report_data_error.
  int ExternalError = 0;
  char* (*ReportError)(int) = nullptr;
};
using KeloErrBlk = SE_Block;

thread_local KeloErrBlk KeloErrorBlock;
// Zero until KeloError_init runs on this thread; every setter checks it first, so the block is
// reset before its first use.
thread_local int KELOERROR_init = 0;

void init_if_needed() {
  if (!KELOERROR_init) KeloError_init();
}

// Maps a status to its report text; a status not listed gives "...".
const char* status_text(int status) {
  switch (status) {
  case Failed:
    return "Failed: Routine failed";
  case Success:
    return "Success: Normal successful operation";
  case Abort:
    return "Abort: Input aborted";
  case SkipInput:
    return "SkipInput: Input skipped";
  case ScanError:
    return "ScanError: Input conversion error";
  case ScanEmpty:
    return "ScanEmpty: Unexpected end of argument list";
  case NoDefault:
    return "NoDefault: No default possible";
  case NoOption:
    return "NoOption: Unknown option";
  case NoFloatNumber:
    return "NoFloatNumber: This is not a float number";
  case NoIntegerNumber:
    return "NoIntegerNumber: This is not an integer number";
  case InvalidOrientation:
    return "InvalidOrientation: Invalid orientation";
  case BadParenthesis:
    return "BadParenthesis: Wrong number of parentheses";
  case DivByZero:
    return "DivByZero: Division by zero";
  case NoFlag:
    return "NoFlag: No flag (true|false|yes|no)";
  case CommaExpected:
    return "CommaExpected";
  case FloatingPointError:
    return "FloatingPointError";
  case DomainError:
    return "DomainError";
  case IntegerOverflow:
    return "IntegerOverflow";
  case UnknownFloatFunction:
    return "UnknownFloatFunction";
  case UnknownIntegerFunction:
    return "UnknownIntegerFunction";
  case WrongImageNumber:
    return "WrongImageNumber";
  case NotEnoughBlocks:
    return "NotEnoughBlocks";
  case NotEnoughMemoryAvailable:
    return "NotEnoughMemoryAvailable";
  case FileNotFound:
    return "FileNotFound";
  case ImageProtected:
    return "ImageProtected";
  case FileProtected:
    return "FileProtected";
  case FileOpeningError:
    return "FileOpeningError";
  case FileAlreadyOpened:
    return "FileAlreadyOpened";
  case FileMustBeOpened:
    return "FileMustBeOpened";
  case HeaderNotInitialized:
    return "HeaderNotInitialized";
  case FilePositioningError:
    return "FilePositioningError";
  case FileReadError:
    return "FileReadError";
  case FileClosingError:
    return "FileClosingError";
  case KeywordMissing:
    return "KeywordMissing";
  case UnknownDataType:
    return "UnknownDataType";
  case UnsupportedDataType:
    return "UnsupportedDataType";
  case UnknownUnit:
    return "UnknownUnit";
  case SizeMismatch:
    return "SizeMismatch";
  case FileWriteError:
    return "FileWriteError";
  case OutOfRange:
    return "OutOfRange";
  case TypeConversionFailed:
    return "TypeConversionFailed";
  case StoppedAfterHelp:
    return "StoppedAfterHelp";
  case CannotFindHeader:
    return "CannotFindHeader";
  case FileNameError:
    return "FileNameError";
  case NotWaxsProjection:
    return "NotWaxsProjection";
  case NotNormalReference:
    return "NotNormalReference";
  case NotKeloReference:
    return "NotKeloReference";
  case ReferenceNotSupported:
    return "ReferenceNotSupported";
  case ExpressionWriteError:
    return "ExpressionWriteError";
  case NoVariable:
    return "NoVariable";
  case VariableError:
    return "VariableError";
  case ProgramError:
    return "ProgramError";
  case NoInstruction:
    return "NoInstruction";
  case NoAccumulator:
    return "NoAccumulator";
  case Interrupted:
    return "Interrupted: Stopped by a signal";
  case ExternalErrorReport:
    return "ExternalErrorReport";
  default:
    return "...";
  }
}

// Appends "<prefix><text>\n" to the report when the member is set, then releases it.
void report_and_release(std::string& report, CText& member, const char* prefix) {
  // The reset runs even when the member is unset, so afterwards the block holds no text.
  if (member) report += std::string(prefix) + member.get() + "\n";
  member.reset();
}

} // namespace

// Clears the block and marks it initialised. ReportKeloStatus also calls it after each report, so
// the next failure starts from an empty block.
int KeloError_init() {
  // The members are released by their owners, so re-initialising never leaks.
  KeloErrorBlock.ModuleName.reset();
  KeloErrorBlock.RoutineName.reset();
  KeloErrorBlock.Message.reset();
  KeloErrorBlock.ExternalError = 0;
  KeloErrorBlock.ReportError = nullptr;
  KELOERROR_init = 1;
  return 0;
}

// Returns a malloc copy including the terminating null. A null string, or a failed malloc, gives
// null, and the member that receives it is then unset.
char* KeloError_newstr(const char* string) {
  if (!string) return nullptr;
  const size_t length = std::strlen(string) + 1;
  char* copy = static_cast<char*>(std::malloc(length));
  if (copy) std::memcpy(copy, string, length);
  return copy;
}

void SetKeloErrorMessage(const char* Message) {
  init_if_needed();
  // The reset frees the previous message; a null Message leaves none.
  KeloErrorBlock.Message.reset(KeloError_newstr(Message));
}

// Replaces all three texts and clears any external error, so a report never mixes a new routine
// with an old external code.
void SetKeloError(const char* ModuleName, const char* RoutineName, const char* Message) {
  init_if_needed();
  KeloErrorBlock.ModuleName.reset(KeloError_newstr(ModuleName));
  KeloErrorBlock.RoutineName.reset(KeloError_newstr(RoutineName));
  SetKeloErrorMessage(Message);
  SetKeloErrorExternal(0, nullptr);
}

void SetKeloErrorExternal(int ExternalError, char* (*ReportError)(int)) {
  init_if_needed();
  KeloErrorBlock.ExternalError = ExternalError;
  KeloErrorBlock.ReportError = ReportError;
}

// Prints the status and its text. With ExitFlag and any status other than Success, all output
// streams are flushed and the process exits with the status as its code.
int ReportInputStatus(int Status, int ExitFlag) {
  message_printf(MessageLevel::Error, "Status = %d -- %s\n", Status, status_text(Status));
  if (ExitFlag && Status != Success) {
    std::fflush(nullptr);
    std::exit(Status);
  }
  return Status;
}

const char* KeloStatusText(int Status) {
  return status_text(Status);
}

int ReportKeloStatus(int Status, int ExitFlag) {
  init_if_needed();
  // Success prints nothing and leaves the block as it is.
  if (Status == Success) return Success;

  std::string report = "\n";
  // After StoppedAfterHelp only the status line is printed; the texts are still released by the
  // reset below.
  if (Status != StoppedAfterHelp) {
    report_and_release(report, KeloErrorBlock.ModuleName, "MODULE   : ");
    report_and_release(report, KeloErrorBlock.RoutineName, "ROUTINE  : ");
    report_and_release(report, KeloErrorBlock.Message, "");
    if (Status == ExternalErrorReport) {
      auto report_error =
          KeloErrorBlock.ReportError ? KeloErrorBlock.ReportError : vif_report_data_error;
      // The text is freed on return through CText, so a report function must return memory from
      // malloc, or null.
      CText text(report_error(KeloErrorBlock.ExternalError));
      if (text) report += std::string(text.get()) + "\n";
    }
  }
  // Flushes pending standard output first, so that it appears before the report.
  std::fflush(stdout);
  message_printf(MessageLevel::Error, "%s", report.c_str());
  ReportInputStatus(Status, ExitFlag);
  KeloError_init();
  return Status;
}
