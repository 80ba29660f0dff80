/*
 * Checks the kelo error reporter through what it writes to stderr and the status it returns. A
 * routine first records module, routine and message with SetKeloError, and may replace the message
 * or add an external error code and reporter. ReportKeloStatus then prints that block followed by
 * a status line and empties it, so the next report shows only the status line. ReportInputStatus
 * prints just the status line and, with its flag set, ends the process on a non-zero status. Tests
 * in this file share the recorded block, so some call KeloError_init first to clear it.
 */
#include "keloerror.hpp"
#include "vifio_error.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Runs ReportKeloStatus without the exit flag, checks that it hands back the status unchanged, and
// returns everything printed to stderr meanwhile.
std::string report(int status) {
  CaptureStderr();
  const int returned = ReportKeloStatus(status, 0);
  EXPECT_EQ(returned, status);
  return GetCapturedStderr();
}

// Reporter for SetKeloErrorExternal, whose returned text is printed as a line of its own, so code
// 7 yields "external 7". The buffer is local, so the text is returned as a heap copy from
// KeloError_newstr, the kind of copy the last test releases with free.
char* fixed_report(int value) {
  char text[64];
  std::snprintf(text, sizeof text, "external %d", value);
  return KeloError_newstr(text);
}

} // namespace

TEST(ReportInputStatus, StatusLineTexts) {
  struct Case {
    int status;
    const char* line;
  } cases[] = {
      {0, "Status = 0 -- Success: Normal successful operation\n"},
      {-1, "Status = -1 -- Failed: Routine failed\n"},
      {12, "Status = 12 -- NoFlag: No flag (true|false|yes|no)\n"},
      {13, "Status = 13 -- CommaExpected\n"},
      {52, "Status = 52 -- NoAccumulator\n"},
      {60, "Status = 60 -- ...\n"},
      {100, "Status = 100 -- ExternalErrorReport\n"},
  };
  for (const auto& c : cases) {
    CaptureStderr();
    EXPECT_EQ(ReportInputStatus(c.status, 0), c.status);
    EXPECT_EQ(GetCapturedStderr(), c.line);
  }
}

TEST(ReportInputStatus, SuccessWithExitFlagReturns) {
  CaptureStderr();
  EXPECT_EQ(ReportInputStatus(0, 1), 0);
  EXPECT_EQ(GetCapturedStderr(), "Status = 0 -- Success: Normal successful operation\n");
}

TEST(ReportInputStatus, ExitFlagEndsProcessWithStatus) {
  // The exit code is the status cut to 8 bits, so -1 ends the process with 255 while 22 keeps 22;
  // the third argument is matched against stderr.
  EXPECT_EXIT(ReportInputStatus(-1, 1), testing::ExitedWithCode(255), "Failed: Routine failed");
  EXPECT_EXIT(ReportInputStatus(22, 1), testing::ExitedWithCode(22), "FileNotFound");
}

TEST(ReportKeloStatus, SuccessPrintsNothing) {
  SetKeloError("KeloImage", "WriteImage", "out.vif");
  EXPECT_EQ(report(0), "");
  // Clears the block set above so it cannot leak into the next report.
  KeloError_init();
}

TEST(ReportKeloStatus, FullReportThenEmptyBlock) {
  SetKeloError("KeloImage", "WriteImage", "out.vif");
  EXPECT_EQ(report(Failed), "\nMODULE   : KeloImage\nROUTINE  : WriteImage\nout.vif\n"
                            "Status = -1 -- Failed: Routine failed\n");
  // The block is empty after a report.
  EXPECT_EQ(report(Failed), "\nStatus = -1 -- Failed: Routine failed\n");
}

TEST(ReportKeloStatus, MessageIsOptionalAndReplaceable) {
  SetKeloError("KeloOption", "ReadOptions", nullptr);
  EXPECT_EQ(report(NoOption), "\nMODULE   : KeloOption\nROUTINE  : ReadOptions\n"
                              "Status = 6 -- NoOption: Unknown option\n");
  SetKeloError("KeloOption", "ReadOptions", "first");
  SetKeloErrorMessage("-xyz 3");
  EXPECT_EQ(report(NoOption), "\nMODULE   : KeloOption\nROUTINE  : ReadOptions\n-xyz 3\n"
                              "Status = 6 -- NoOption: Unknown option\n");
}

TEST(ReportKeloStatus, HelpStopShowsOnlyStatusLine) {
  SetKeloError("KeloOption", "ReadOptions", "h");
  // StoppedAfterHelp keeps only the leading blank line and the status line, even with module,
  // routine and message set.
  EXPECT_EQ(report(StoppedAfterHelp), "\nStatus = 40 -- StoppedAfterHelp\n");
}

TEST(ReportKeloStatus, ExternalErrorTextFromVifTableOrReporter) {
  SetKeloError("KeloImage", "read_kelo_image", "in.vif");
  SetKeloErrorExternal(CouldNotFindHeader, nullptr);
  // Without a reporter, the text for the external code comes from a table and is framed by blank
  // lines; with a reporter its text follows the message directly.
  EXPECT_EQ(report(ExternalErrorReport), "\nMODULE   : KeloImage\nROUTINE  : read_kelo_image\n"
                                         "in.vif\n\nCouldNotFindHeader\n\n"
                                         "Status = 100 -- ExternalErrorReport\n");
  SetKeloError("KeloImage", "read_kelo_image", nullptr);
  SetKeloErrorExternal(7, fixed_report);
  EXPECT_EQ(report(ExternalErrorReport), "\nMODULE   : KeloImage\nROUTINE  : read_kelo_image\n"
                                         "external 7\nStatus = 100 -- ExternalErrorReport\n");
}

TEST(ReportKeloStatus, NoRoutineEverSetPrintsEmptyLineAndStatus) {
  // Clears everything set by earlier tests, so only the blank line and the status line remain.
  KeloError_init();
  EXPECT_EQ(report(60), "\nStatus = 60 -- ...\n");
}

TEST(KeloErrorNewstr, CopiesAndHandlesNull) {
  EXPECT_EQ(KeloError_newstr(nullptr), nullptr);
  char* copy = KeloError_newstr("abc");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "abc");
  std::free(copy);
  EXPECT_NE(std::strstr(KeloErrorVersion(), "V1.54"), nullptr);
}
