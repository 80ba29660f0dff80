// Runs the built kelo_rot as a user does and checks what it prints and its
// exit code as the calling process sees it.
#include "e2e/program_fixture.hpp"

#include <string>

namespace {

using KeloRotProgram = ProgramTest;

const std::string Usage = "[options] \n"
                          "                <i1nam> <onam> <i1fst> <i1lst> <i1inc> \n"
                          "                <odum> <odim1> <odim2> <alfa[0.0_deg]>\n"
                          "            ---   Rotation of an image sequence by alfa --- ";
const std::string VersionLines = "\n   kelo_rot kelo_rot V4.09 2012-01-31\n\n";

} // namespace

TEST_F(KeloRotProgram, WithoutArgumentsShowsUsageBeforeVersionAndPrompts) {
  // End of input takes every default: the default input file does not exist.
  const RunResult r = run("");
  EXPECT_TRUE(r.out.starts_with("Usage: kelo_rot " + Usage + "\n" + VersionLines +
                                "Input sequence 1 [input.vif] : "))
      << r.out;
  EXPECT_EQ(r.exit_code, 22);
}

TEST_F(KeloRotProgram, FailureEndsWithReportAndStatusAsExitCode) {
  const RunResult r = run("in.vif out.vif 1 1 1 0 10 10 30_deg");
  EXPECT_EQ(r.out, VersionLines);
  EXPECT_EQ(r.exit_code, 22);
  EXPECT_EQ(r.err, "ERROR: cannot open in.vif: No such file or directory\n"
                   "\nMODULE   : KeloImage\nROUTINE  : OpenImageFile\nin.vif\n"
                   "Status = 22 -- FileNotFound\n");
}
