// Runs the built kelo_rot as a user does and checks what it prints and its
// exit code as the calling process sees it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int exit_code;
  std::string out;
  std::string err;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh directory under TMPDIR (or /tmp), removed with the fixture.
struct KeloRot : testing::Test {
  fs::path dir;

  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelo_rot_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Runs the program in the temporary directory with the given arguments
  // (already quoted for the shell) and empty standard input.
  RunResult run(const std::string& args) {
    const fs::path out = dir / "stdout", err = dir / "stderr";
    const std::string command = "cd '" + dir.string() + "' && '" KELO_ROT_PATH "' " + args +
                                " </dev/null >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status));
    return {WEXITSTATUS(status), read_file(out), read_file(err)};
  }
};

const std::string Usage = "[options] \n"
                          "                <i1nam> <onam> <i1fst> <i1lst> <i1inc> \n"
                          "                <odum> <odim1> <odim2> <alfa[0.0_deg]>\n"
                          "            ---   Rotation of an image sequence by alfa --- ";
const std::string VersionLines = "\n   kelo_rot kelo_rot V4.09 2012-01-31\n\n";

} // namespace

TEST_F(KeloRot, WithoutArgumentsShowsUsageBeforeVersionAndPrompts) {
  // End of input takes every default: the default input file does not exist.
  const RunResult r = run("");
  EXPECT_TRUE(r.out.starts_with("Usage: kelo_rot " + Usage + "\n" + VersionLines +
                                "Input sequence 1 [input.vif] : "))
      << r.out;
  EXPECT_EQ(r.exit_code, 22);
}

TEST_F(KeloRot, FailureEndsWithReportAndStatusAsExitCode) {
  const RunResult r = run("in.vif out.vif 1 1 1 0 10 10 30_deg");
  EXPECT_EQ(r.out, VersionLines);
  EXPECT_EQ(r.exit_code, 22);
  EXPECT_EQ(r.err, "\nMODULE   : KeloImage\nROUTINE  : OpenImageFile\nin.vif\n"
                   "Status = 22 -- FileNotFound\n");
}
