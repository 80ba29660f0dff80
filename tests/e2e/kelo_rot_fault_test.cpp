// The built kelo_rot under faults from outside: a file-size limit reached in
// the middle of a sequence, the process killed in the middle of a sequence,
// damaged and hostile input files, and inputs that are not files. Every run
// must end by itself within a time limit, with a failure status when it
// could not do its work, and must leave the images it finished readable.
#include "e2e/program_fixture.hpp"
#include "vifio.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr long Side = 48;     // input images are Side x Side
constexpr int TimeLimit = 20; // seconds a run may take before it counts as hanging

struct Spawned {
  bool exited = false; // ended by itself with an exit code
  int exit_code = -1;
  bool timed_out = false; // killed at the time limit
  bool killed = false;    // killed by the test's own trigger
  std::string err;
};

struct SpawnOptions {
  long file_size_limit = -1;       // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
  std::function<bool()> kill_when; // polled while the program runs: true sends SIGKILL
  int time_limit = TimeLimit;      // seconds
};

float pixel(long image, long i) {
  return static_cast<float>(image * 1000 + i % 997);
}

class KeloRotFaults : public ProgramTest {
protected:
  void TearDown() override {
    vif_free_all();
    ProgramTest::TearDown();
  }

  // Runs kelo_rot in the directory with the arguments, standard input from
  // /dev/null, for at most the options' time limit.
  Spawned spawn(const std::vector<std::string>& args, const SpawnOptions& options = {}) {
    std::vector<std::string> words{KELO_ROT_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
      argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string errfile = path("stderr.txt");
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      const int in = open("/dev/null", O_RDONLY);
      const int out = open("/dev/null", O_WRONLY);
      const int err = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0) _exit(127);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      if (options.file_size_limit >= 0) {
        signal(SIGXFSZ, SIG_IGN); // an ignored signal stays ignored across exec
        const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                           static_cast<rlim_t>(options.file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    Spawned result;
    if (pid < 0) return result;
    const auto deadline = Clock::now() + std::chrono::seconds(options.time_limit);
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (Clock::now() > deadline) {
        kill(pid, SIGKILL);
        result.timed_out = true;
      } else if (!result.killed && options.kill_when && options.kill_when()) {
        kill(pid, SIGKILL);
        result.killed = true;
      }
      std::this_thread::sleep_for(
          std::chrono::milliseconds(result.timed_out || result.killed ? 10 : 2));
    }
    result.exited = WIFEXITED(status);
    result.exit_code = result.exited ? WEXITSTATUS(status) : -1;
    result.err = read_file(errfile);
    return result;
  }

  // Images 1 to count of Side x Side floats, or compressed when the name says so.
  void write_input(const std::string& name, long count) {
    int err = 0, status = 0;
    const int stream = vif_open_data_file(path(name).c_str(), "new", &err, &status);
    ASSERT_EQ(status, 0) << err;
    std::vector<float> data(Side * Side);
    for (long n = 1; n <= count; ++n) {
      for (long i = 0; i < Side * Side; ++i)
        data[i] = pixel(n, i);
      vif_write_header_float(stream, n, 1, "Dummy", -1.0f, &err, &status);
      const long dim[3] = {2, Side, Side};
      vif_write_data(stream, n, 1, dim, data.data(), 9, &err, &status);
      ASSERT_EQ(status, 0) << err;
    }
    vif_close_data_file(stream, &err, &status);
    ASSERT_EQ(status, 0);
  }

  // The images of the file that are in its index: true for each that reads
  // with the values of the input (the runs here copy with angle 0).
  struct Survey {
    bool opened = false;
    long listed = 0; // images in the file's index
    long intact = 0; // of these, read with the values written
    long first_bad = 0;
    std::string why; // what was wrong with the first bad image
  };
  Survey survey(const std::string& name, long count) {
    Survey s;
    int err = 0, status = 0;
    const int stream = vif_open_data_file(path(name).c_str(), "read", &err, &status);
    if (status != 0) return s;
    s.opened = true;
    for (long n = 1; n <= count; ++n) {
      if (!vif_test_header(stream, n, 1, &err, &status)) continue;
      ++s.listed;
      std::vector<long> dim;
      std::size_t size = 0;
      void* data = nullptr;
      vif_read_data(stream, n, 1, &dim, &size, &data, 9, &err, &status);
      bool good = status == 0 && dim.size() >= 3 && dim[0] == 2 && dim[1] == Side && dim[2] == Side;
      for (long i = 0; good && i < Side * Side; ++i)
        good = static_cast<const float*>(data)[i] == pixel(n, i);
      if (good) {
        ++s.intact;
      } else if (!s.first_bad) {
        s.first_bad = n;
        s.why = "image " + std::to_string(n) + ": status " + std::to_string(status) +
                ", error value " + std::to_string(err) + ", " +
                std::to_string(dim.size() > 2 ? dim[1] : -1) + " x " +
                std::to_string(dim.size() > 2 ? dim[2] : -1) +
                (status == 0 && dim.size() >= 3
                     ? ", first value " + std::to_string(static_cast<const float*>(data)[0])
                     : "");
      }
    }
    vif_close_data_file(stream, &err, &status);
    return s;
  }

  std::vector<std::string> copy_args(const std::string& in, const std::string& out, long count) {
    return {in, out, "1", std::to_string(count), "1", "=", "=", "=", "0"};
  }

  static long file_size(const std::string& name) {
    struct stat st {};
    return stat(name.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
  }
};

TEST_F(KeloRotFaults, FileSizeLimitInTheMiddleOfASequence) {
  const long count = 12;
  write_input("in.vif", count);
  // Room for a few of the output images (each some 10 KiB), not for all.
  SpawnOptions options;
  options.file_size_limit = 40 * 1024;
  const Spawned r = spawn(copy_args("in.vif", "out.vif", count), options);
  ASSERT_FALSE(r.timed_out);
  ASSERT_TRUE(r.exited) << "the program must not die of the limit: " << r.err;
  EXPECT_NE(r.exit_code, 0) << "a write that failed must end the run with failure status";
  EXPECT_FALSE(r.err.empty());
  EXPECT_LE(file_size(path("out.vif")), options.file_size_limit);
  const Survey s = survey("out.vif", count);
  ASSERT_TRUE(s.opened) << "the images written before the limit must stay readable";
  EXPECT_GE(s.intact, 1) << s.why;
  EXPECT_LT(s.intact, count);
  // Images the index lists past the limit may be damaged, but those before
  // the first damaged one are complete.
  if (s.first_bad) {
    EXPECT_EQ(s.intact, s.first_bad - 1) << s.why;
  }
}

TEST_F(KeloRotFaults, KilledInTheMiddleOfASequence) {
  const long count = 400;
  write_input("in.vif", count);
  const std::string out = path("out.vif");
  const long image_bytes = Side * Side * 4;
  SpawnOptions options;
  // Killed once a few images are on disk.
  options.kill_when = [&] { return file_size(out) > 6 * image_bytes; };
  const Spawned r = spawn(copy_args("in.vif", "out.vif", count), options);
  ASSERT_FALSE(r.timed_out);
  if (!r.killed) GTEST_SKIP() << "the run ended before it could be killed";
  const Survey s = survey("out.vif", count);
  ASSERT_TRUE(s.opened) << "the images finished before the kill must stay readable";
  EXPECT_GE(s.intact, 3) << s.why;
  if (s.first_bad) {
    EXPECT_EQ(s.intact, s.first_bad - 1)
        << "only the image being written may be damaged: " << s.why;
  }

  const Spawned again = spawn(copy_args("in.vif", "again.vif", count));
  ASSERT_TRUE(again.exited);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  const Survey full = survey("again.vif", count);
  EXPECT_EQ(full.intact, count) << full.why;
}

// Hostile and damaged inputs: the run fails with a message and ends by
// itself; nothing is written for an image that could not be read.
class KeloRotBadInput : public KeloRotFaults {
protected:
  Spawned run_on(const std::string& input, long count = 3) {
    return spawn(copy_args(input, "out.vif", count));
  }

  // Replaces text in the header section of the file, taking the extra
  // characters from the padding so that the binary sections stay in place.
  void patch_header(const std::string& name, const std::string& from, const std::string& to) {
    std::string bytes = read_file(path(name));
    const std::size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    ASSERT_GE(to.size(), from.size());
    const std::string pad(to.size() - from.size() + 2, ' ');
    const std::size_t padding = bytes.find(pad, at);
    ASSERT_NE(padding, std::string::npos);
    bytes.erase(padding, to.size() - from.size());
    bytes.replace(at, from.size(), to);
    std::ofstream(path(name), std::ios::binary | std::ios::trunc) << bytes;
  }
};

TEST_F(KeloRotBadInput, TruncatedInsideABinarySection) {
  write_input("in.vif", 3);
  const long size = file_size(path("in.vif"));
  ASSERT_EQ(truncate(path("in.vif").c_str(), size - Side * Side * 2),
            0); // half of image 3's pixels
  const Spawned r = run_on("in.vif");
  ASSERT_FALSE(r.timed_out);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_NE(r.exit_code, 0);
  EXPECT_FALSE(r.err.empty());
  const Survey s = survey("out.vif", 3);
  EXPECT_EQ(s.intact, 2) << "images 1 and 2 are complete and are written";
  EXPECT_EQ(s.listed, 2) << "nothing is written for the truncated image";
}

TEST_F(KeloRotBadInput, HeaderClaimingTenToTheEightSquaredPixels) {
  write_input("in.vif", 1);
  const std::string side = std::to_string(Side);
  patch_header("in.vif", "Dim_1 = " + side + " ;", "Dim_1 = 100000000 ;");
  patch_header("in.vif", "Dim_2 = " + side + " ;", "Dim_2 = 100000000 ;");
  const Spawned r = run_on("in.vif", 1);
  ASSERT_FALSE(r.timed_out);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_NE(r.exit_code, 0);
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(survey("out.vif", 1).intact, 0);
}

TEST_F(KeloRotBadInput, TruncatedCompressedFile) {
  write_input("in.vif.gz", 3);
  const long size = file_size(path("in.vif.gz"));
  ASSERT_GT(size, 64);
  ASSERT_EQ(truncate(path("in.vif.gz").c_str(), size / 2), 0);
  const Spawned r = run_on("in.vif.gz");
  ASSERT_FALSE(r.timed_out);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_NE(r.exit_code, 0);
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(file_size(path("out.vif")), -1) << "nothing is written from a file that cannot be read";
}

TEST_F(KeloRotBadInput, InputsThatAreNotImageFiles) {
  ASSERT_EQ(mkdir(path("adir").c_str(), 0755), 0);
  for (const std::string& input : {path("adir"), std::string("/dev/zero")}) {
    SCOPED_TRACE(input);
    const Spawned r = run_on(input, 1);
    EXPECT_FALSE(r.timed_out) << "the run must end by itself";
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_NE(r.exit_code, 0);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(file_size(path("out.vif")), -1);
  }
}

TEST_F(KeloRotBadInput, FifoWithoutWriter) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  SpawnOptions options;
  options.time_limit = 5;
  const Spawned r = spawn(copy_args(path("fifo"), "out.vif", 1), options);
  ASSERT_FALSE(r.timed_out) << "a FIFO without writer must not block the run";
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_NE(r.exit_code, 0);
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(file_size(path("out.vif")), -1);
}

} // namespace
