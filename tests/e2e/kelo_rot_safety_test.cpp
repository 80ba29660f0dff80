// End-to-end runs that must never destroy, corrupt or silently lose data: an
// output that is an input, two writers of one file, a dummy the output type
// cannot hold, options after the positional arguments, values that fail
// before anything is written, and interrupts in the middle of a sequence.
#include "e2e/kelo_rot_fixture.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

namespace {

// How a spawned run ended: its exit code, or the signal that ended it.
struct Ending {
  int exit_code = -1;
  int signal = 0;
};

class KeloRotSafety : public KeloRot {
protected:
  static Ending wait_for(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return {};
    if (WIFSIGNALED(status)) return {-1, WTERMSIG(status)};
    return {WEXITSTATUS(status), 0};
  }

  std::string out_of(const std::string& tag) { return read_file(dir / (tag + ".out")); }
  std::string err_of(const std::string& tag) { return read_file(dir / (tag + ".err")); }

  // The image numbers of the "Writing" lines a run printed.
  static std::vector<long> written_images(const std::string& out) {
    std::vector<long> images;
    const std::regex line("Writing : [^,]*, Image : (-?[0-9]+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it)
      images.push_back(std::stol((*it)[1]));
    return images;
  }
};

} // namespace

TEST_F(KeloRotSafety, OutputThatIsAnInputIsRefusedWhateverItsName) {
  write_input("same.vif");
  const std::string before = read_file(dir / "same.vif");
  fs::create_symlink("same.vif", dir / "link.vif");
  fs::create_hard_link(dir / "same.vif", dir / "hard.vif");
  const std::string names[] = {"same.vif", "./same.vif", path("same.vif"), "link.vif", "hard.vif"};
  const std::string modes[] = {"-omod n ", "-omod o ", ""}; // new, old, and the default (append)
  for (const std::string& mode : modes)
    for (const std::string& name : names) {
      const RunResult r = run(mode + "same.vif " + name + " 1 3 1 = = = 30_deg");
      EXPECT_EQ(r.exit_code, 24) << mode << name << r.err; // FileProtected
      EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(">>" + name + "<<"), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("Writing"), std::string::npos);
      EXPECT_EQ(read_file(dir / "same.vif"), before) << mode << name;
    }
}

TEST_F(KeloRotSafety, SecondWriterOfAnOutputFailsAtOnce) {
  write_input("in.vif", 4, 16);
  ASSERT_EQ(run("in.vif out.vif 1 2 1 = = = 30_deg").exit_code, 0);
  const std::string before = read_file(dir / "out.vif");
  // The lock a writer holds for the whole of its run, held here by the test.
  const int fd = open((dir / "out.vif").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const RunResult second = run("-omod a in.vif out.vif 3 4 1 = = = 30_deg");
  close(fd);
  EXPECT_NE(second.exit_code, 0);
  EXPECT_NE(second.err.find("out.vif is being written by another process"), std::string::npos)
      << second.err;
  EXPECT_EQ(read_file(dir / "out.vif"), before);
  // Once the lock is given back the same run appends.
  EXPECT_EQ(run("-omod a in.vif out.vif 3 4 1 = = = 30_deg").exit_code, 0);
  EXPECT_EQ(read_image("out.vif", 4).data.size(), 16u * 16u);
}

TEST_F(KeloRotSafety, TwoWritersAtOnceLeaveAReadableFile) {
  constexpr int Count = 200;
  write_input("in.vif", Count, 128);
  const pid_t a = spawn("-omod a in.vif out.vif 1 100 1 = = = 30_deg", "a");
  const pid_t b = spawn("-omod a in.vif out.vif 101 200 1 = = = 30_deg", "b");
  const Ending ends[2] = {wait_for(a), wait_for(b)};
  const std::string tags[2] = {"a", "b"};
  int failures = 0;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ends[i].signal, 0);
    if (ends[i].exit_code == 0) {
      // Every image of a run that succeeded reads back.
      for (long n : written_images(out_of(tags[i])))
        EXPECT_EQ(read_image("out.vif", n).data.size(), 128u * 128u) << n;
      continue;
    }
    ++failures;
    EXPECT_NE(err_of(tags[i]).find("out.vif is being written by another process"),
              std::string::npos)
        << err_of(tags[i]);
    EXPECT_EQ(out_of(tags[i]).find("Writing"), std::string::npos);
  }
  // Whether the runs overlapped depends on the machine's load: at most one
  // of them fails.
  EXPECT_LE(failures, 1);
}

TEST_F(KeloRotSafety, DummyThatTheOutputTypeCannotHoldIsRefused) {
  write_input("in.vif", 2);
  ASSERT_EQ(run("in.vif out.vif 1 1 1 = = = 0_deg").exit_code, 0);
  const std::string before = read_file(dir / "out.vif");
  struct Case {
    const char* options;
    const char* dummy;
    bool refused;
  };
  const Case cases[] = {
      {"-type UnsignedShort", "-1", true},
      {"-type UnsignedShort", "1.5", true},
      {"-type UnsignedShort -dvo -10", "-1", false}, // stored as 9, read back as -1
      {"-type SignedShort", "-1", false},
      {"-type UnsignedShort", "70000", true},
  };
  for (const Case& c : cases) {
    const std::string options = c.options;
    RunResult r = run(options + " in.vif new.vif 1 2 1 " + c.dummy + " = = 30_deg");
    if (c.refused) {
      EXPECT_EQ(r.exit_code, 38) << options << " " << c.dummy << r.err; // OutOfRange
      EXPECT_NE(r.err.find(std::string("output dummy ") + c.dummy), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("UnsignedShort"), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(dir / "new.vif"));
      // Appending to an existing output leaves it as it was.
      r = run(options + " in.vif out.vif 2 2 1 " + c.dummy + " = = 30_deg");
      EXPECT_EQ(r.exit_code, 38);
      EXPECT_EQ(read_file(dir / "out.vif"), before);
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << options << " " << c.dummy << r.err;
    const Image image = read_image("new.vif", 1);
    long dummies = 0;
    for (float v : image.data)
      dummies += std::fabs(v - std::stof(c.dummy)) <= 0.1f;
    EXPECT_GT(dummies, 0) << options << ": the mask is lost";
    fs::remove(dir / "new.vif");
  }
}

TEST_F(KeloRotSafety, OptionAfterThePositionalArgumentsEndsTheRun) {
  write_input("in.vif", 1);
  RunResult r = run("in.vif out.vif 1 1 1 = = = 30_deg -rsys center");
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("The option -rsys comes after the positional arguments"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("Reading image"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "out.vif"));
  // A surplus word that is a number, or no option word, is only a warning, on standard error.
  for (const char* surplus : {"-pi", "extra"}) {
    r = run(std::string("in.vif out.vif 1 1 1 = = = 30_deg ") + surplus);
    EXPECT_EQ(r.exit_code, 0) << surplus << r.err;
    EXPECT_NE(r.err.find("WARNING : "), std::string::npos) << surplus;
    EXPECT_NE(r.err.find("Too many arguments"), std::string::npos) << surplus;
    EXPECT_EQ(r.out.find("Too many arguments"), std::string::npos) << surplus;
    fs::remove(dir / "out.vif");
  }
}

TEST_F(KeloRotSafety, ValuesThatFailLeaveNoOutputBehind) {
  write_input("in.vif", 2);
  struct Case {
    const char* words;
    int exit_code;
    const char* message;
  };
  const Case cases[] = {
      {"in.vif out.vif 1 2 1 = = = 30deg", 255, "The angle >>30deg<< is not a number"},
      {"in.vif out.vif 1 2 1 = 0 0 30_deg", 38, "output dimension 1 (0) must be positive"},
      {"in.vif out.vif 1 2 1 = 4 -3 30_deg", 38, "output dimension 2 (-3) must be positive"},
      // Fails only when the first image is transformed, after the output was opened.
      {"in.vif out.vif 1 2 1 = = = [NoSuchKey]_deg", 7, "NoFloatNumber"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.words);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.words << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.vif")) << c.words;
  }
  // An output that existed before a failing run keeps its bytes.
  ASSERT_EQ(run("in.vif out.vif 1 1 1 = = = 0_deg").exit_code, 0);
  const std::string before = read_file(dir / "out.vif");
  EXPECT_NE(run("in.vif out.vif 2 2 1 = = = [NoSuchKey]_deg").exit_code, 0);
  EXPECT_EQ(read_file(dir / "out.vif"), before);
}

TEST_F(KeloRotSafety, InterruptFinishesTheImageAndKeepsEveryWrittenOne) {
  constexpr int Count = 240;
  write_input("in.vif", Count, 192);
  struct Case {
    int signal;
    const char* output;
    int exit_code;
  };
  const Case cases[] = {
      {SIGINT, "out.vif", 130},
      {SIGTERM, "out.vif", 143},
      {SIGINT, "out.vif.gz", 130},
      {SIGTERM, "out.vif.gz", 143},
  };
  int run_number = 0;
  for (const Case& c : cases) {
    const std::string tag = "run" + std::to_string(++run_number);
    // A compressed output is written as a new file ("-omod n").
    const pid_t pid = spawn(std::string("-omod n in.vif ") + c.output + " 1 " +
                                std::to_string(Count) + " 1 = = = 30_deg",
                            tag);
    // Standard output goes to a file in blocks: the first block shows that
    // images are being written.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (out_of(tag).find("Writing") == std::string::npos &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(pid, c.signal);
    const Ending end = wait_for(pid);
    EXPECT_EQ(end.exit_code, c.exit_code) << c.output << " " << err_of(tag);
    const std::vector<long> written = written_images(out_of(tag));
    ASSERT_FALSE(written.empty());
    ASSERT_LT(written.size(), static_cast<size_t>(Count)) << "the run ended before the signal";
    EXPECT_NE(err_of(tag).find("the last image written is image " + std::to_string(written.back())),
              std::string::npos)
        << err_of(tag);
    for (long n : written)
      EXPECT_EQ(read_image(c.output, n).data.size(), 192u * 192u) << c.output << " " << n;
    EXPECT_EQ(test_image(c.output, written.back() + 1), 0) << "an image not reported as written";
    fs::remove(dir / c.output);
  }
}

TEST_F(KeloRotSafety, SecondInterruptEndsTheRunAtOnce) {
  write_input("in.vif", 240, 192);
  // The first signal lets the run finish the image and compress the output;
  // the second one, during the compression, ends it. Signals are sent once
  // about 100 images are written, so that compressing them takes far longer
  // than the time between two signals, also with a fast encoder.
  const pid_t pid = spawn("-omod n in.vif out.vif.gz 1 240 1 = = = 30_deg", "twice");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto written = [&] {
    const std::string out = out_of("twice");
    std::size_t count = 0;
    for (std::size_t at = out.find("Writing"); at != std::string::npos;
         at = out.find("Writing", at + 1))
      ++count;
    return count;
  };
  while (written() < 100 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Signals sent close together may arrive as one: repeat until the run ends.
  int status = 0;
  pid_t ended = 0;
  for (int tries = 0; tries < 2000 && ended == 0; ++tries) {
    kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ended = waitpid(pid, &status, WNOHANG);
  }
  if (ended == 0) ended = waitpid(pid, &status, 0);
  ASSERT_EQ(ended, pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  // The compressed file was built without a name: nothing is left beside it.
  EXPECT_FALSE(fs::exists(dir / "out.vif.gz.partial"));
}
