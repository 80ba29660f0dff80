// Faults of the calling program are thrown as FatalError: throws_fatal runs a
// call and checks that it throws one bound for the given stream, with the
// program's exit status and a message that the regular expression finds.
#pragma once

#include "fatal.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

template <class Call>
testing::AssertionResult throws_fatal(Call&& call, std::FILE* stream, const char* pattern) {
  try {
    call();
  } catch (const FatalError& fault) {
    if (fault.stream() != stream)
      return testing::AssertionFailure() << "message bound for the other stream: " << fault.what();
    if (fault.status() != 255) return testing::AssertionFailure() << "status " << fault.status();
    if (!std::regex_search(std::string(fault.what()), std::regex(pattern)))
      return testing::AssertionFailure()
             << "message \"" << fault.what() << "\" does not match \"" << pattern << "\"";
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "no fault thrown";
}
