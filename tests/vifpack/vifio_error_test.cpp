/*
 * Checks that vif_report_data_error names known error values between newlines and prints unknown
 * ones, negative ones included, as UnknownErrorValue with the number. It also checks that
 * vifio_debug returns the flag's previous setting.
 */
#include "vifio_error.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {
std::string report(int value) {
  // The returned text is released with std::free. A null result becomes "(null)" so that the
  // comparison fails readably.
  std::unique_ptr<char, decltype(&std::free)> text(vif_report_data_error(value), &std::free);
  return text ? std::string(text.get()) : std::string("(null)");
}
} // namespace

TEST(VifReportDataError, NamesAndUnknownValues) {
  EXPECT_EQ(report(CouldNotFindHeader), "\nCouldNotFindHeader\n");
  EXPECT_EQ(report(RoutineFailed), "\nRoutineFailed\n");
  EXPECT_EQ(report(RoutineSucceeded), "\nRoutineSucceeded\n");
  EXPECT_EQ(report(CannotOpenAsBslFile), "\nCannotOpenAsBslFile\n");
  EXPECT_EQ(report(CouldNotReadHeader), "\nCouldNotReadHeader\n");
  EXPECT_EQ(report(11), "\nUnknownErrorValue : 11\n");
  EXPECT_EQ(report(51), "\nUnknownErrorValue : 51\n");
  EXPECT_EQ(report(-2), "\nUnknownErrorValue : -2\n");
}

TEST(VifioDebug, SwitchReturnsPrevious) {
  EXPECT_EQ(vifio_debug(1), 0);
  EXPECT_EQ(vifio_debug_flag(), 1);
  EXPECT_EQ(vifio_debug(0), 1);
}
