// Runs the built kelo_rot as a user does: in a fresh temporary directory,
// with a command line and a standard input, and collects what it printed and
// its exit code as the calling process sees it.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh directory under TMPDIR (or /tmp), removed with the fixture.
class ProgramTest : public testing::Test {
protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelo_rot_run_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::string path(const std::string& name) const { return (dir / name).string(); }

  // Runs the program in the directory with the words (quoted for the shell)
  // and the text as standard input.
  RunResult run(const std::string& words, const std::string& input = "") {
    const std::filesystem::path in = dir / "stdin.txt", out = dir / "stdout.txt",
                                err = dir / "stderr.txt";
    std::ofstream(in) << input;
    const std::string command = "cd '" + dir.string() + "' && " + launcher +
                                " '" KELO_ROT_PATH "' " + words +
                                " <stdin.txt >stdout.txt 2>stderr.txt";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status));
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
  }

  std::filesystem::path dir;
  // Shell words put before the program, e.g. "timeout 60" or a ulimit.
  std::string launcher;
};
