// Long batch runs of the built kelo_rot as a command-line tool: a standard
// output that closes or fails and a hang-up, images and files asked for that
// are not there, a disk that fills up, temporary files, the progress line,
// messages after a mistake, traps of the command line, and the man page.
#include "e2e/kelo_rot_fixture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <regex>
#include <thread>

namespace {

struct Ran {
  int exit_code = -1;
  std::string out, err;
};

class KeloRotBatch : public KeloRot {
protected:
  // Runs a bash command in the directory, $K standing for the program;
  // redirect says where its standard output and error go.
  Ran shell(const std::string& command, const std::string& env = "",
            const std::string& redirect = ">stdout.txt 2>stderr.txt") {
    std::ofstream(dir / "command.sh")
        << "cd '" << dir.string() << "' || exit 99\nK='" KELO_ROT_PATH << "'\n"
        << (env.empty() ? "" : "export " + env + "\n") << "( " << command << " ) </dev/null "
        << redirect << "\n";
    std::ofstream(dir / "stdout.txt").flush();
    std::ofstream(dir / "stderr.txt").flush();
    const int status = std::system(("bash '" + (dir / "command.sh").string() + "'").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(dir / "stdout.txt"),
            read_file(dir / "stderr.txt")};
  }

  // Every image of a file that its index lists reads back whole.
  long readable_images(const std::string& name, long up_to, long size) {
    long good = 0;
    for (long n = 1; n <= up_to; ++n)
      if (test_image(name, n) == 1) {
        EXPECT_EQ(read_image(name, n).data.size(), static_cast<size_t>(size * size))
            << name << " image " << n;
        ++good;
      }
    return good;
  }

  // Runs the program with standard output and error on a pseudo-terminal;
  // what it printed there.
  Ran on_terminal(const std::vector<std::string>& args, const char* env_progress = nullptr) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
    const std::string slave = ptsname(master);
    std::vector<std::string> words{KELO_ROT_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
      argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      setsid();
      const int tty = open(slave.c_str(), O_RDWR);
      const int null = open("/dev/null", O_RDONLY);
      if (tty < 0 || null < 0 || chdir(dir.c_str()) != 0) _exit(127);
      dup2(null, 0);
      dup2(tty, 1);
      dup2(tty, 2);
      if (env_progress) setenv("KELO_PROGRESS", env_progress, 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    Ran r;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break; // EIO once the program and its terminal are gone
      r.out.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

} // namespace

// 1. A closed or failing standard output does not stop the run; SIGHUP ends
// it like SIGTERM.
TEST_F(KeloRotBatch, ClosedStandardOutputAndHangUp) {
  // Enough images that the run writes on long after the reader is gone.
  write_input("in.vif", 60);
  struct Case {
    const char* command;
    const char* note;
  };
  const Case cases[] = {
      {"$K -rsys center in.vif out.vif 1 60 1 = = = 30_deg | head -3; exit ${PIPESTATUS[0]}",
       "kelo_rot: standard output failed"},
      {"$K -rsys center in.vif out.vif 1 60 1 = = = 30_deg >&-", "standard output is closed"},
      {"$K -omod n in.vif out.vif.gz 1 60 1 = = = 30_deg | head -1; exit ${PIPESTATUS[0]}",
       "kelo_rot: standard output failed"},
  };
  for (const Case& c : cases) {
    const std::string output = contains(c.command, ".gz") ? "out.vif.gz" : "out.vif";
    // The command chooses where standard output goes.
    const Ran r = shell(c.command, "", "2>stderr.txt");
    const std::string& err = r.err;
    EXPECT_EQ(r.exit_code, 0) << c.command << "\n" << err;
    EXPECT_TRUE(contains(err, c.note)) << c.command << "\n" << err;
    EXPECT_EQ(count(err, "kelo_rot: standard output"), 1) << err;
    EXPECT_EQ(readable_images(output, 60, N), 60) << c.command;
    fs::remove(dir / output);
  }
  // A hang-up finishes the image in work and keeps every image written.
  write_input("long.vif", 240, 192);
  for (const std::string output : {"hup.vif", "hup.vif.gz"}) {
    const std::string tag = output; // a file of its own: the last run's lines must not count
    const pid_t pid = spawn("-omod n long.vif " + output + " 1 240 1 = = = 30_deg", tag);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!contains(read_file(dir / (tag + ".out")), "Writing") &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(pid, SIGHUP);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string err = read_file(dir / (tag + ".err"));
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 129) << err;
    EXPECT_TRUE(contains(err, "Interrupted by SIGHUP: the last image written is image")) << err;
    const long written = count(read_file(dir / (tag + ".out")), "Writing : ");
    EXPECT_GE(readable_images(output, written, 192), written - 1) << output;
  }
}

// 2. Files and images asked for that are not there are named and counted.
TEST_F(KeloRotBatch, NothingAskedForIsSkippedSilently) {
  for (const char* name : {"f_0001.vif", "f_0002.vif", "f_0003.vif", "f_0005.vif"})
    write_input(name, 1);
  write_input("two.vif", 2);
  struct Case {
    const char* words;
    const char* on_stderr;
    long written;
  };
  const Case cases[] = {
      {"'f_%%%%.vif,1,5' all.vif 1 1 1 = = = 30_deg",
       "WARNING: Requested input images that are missing: f_0004.vif (no such file) (1 file)\n", 4},
      {"two.vif o.vif 1 4 1 = = = 0",
       "WARNING: Requested input images that are missing: two.vif 3 to 4 (2 images)\n", 2},
      {"two.vif o.vif 1 7 2 = = = 0",
       "WARNING: Requested input images that are missing: two.vif 3 to 7 by 2 (3 images)\n", 1},
      {"'f_%%%%.vif,3,5' some.vif 1 2 1 = = = 0",
       "WARNING: Requested input images that are missing: f_0003.vif 2; f_0004.vif (no such "
       "file); f_0005.vif 2 (2 images, 1 file)\n",
       2},
  };
  for (const Case& c : cases) {
    const RunResult r = run("-omod n " + std::string(c.words));
    EXPECT_EQ(r.exit_code, 0) << c.words << r.err;
    EXPECT_TRUE(contains(r.err, c.on_stderr)) << c.words << "\n" << r.err;
    EXPECT_EQ(count(r.out, "Writing : "), c.written) << c.words;
  }
}

// 3. A full disk loses only the image being written.
TEST_F(KeloRotBatch, FullDiskLosesOnlyTheImageBeingWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const fs::path disk = dir / "disk";
  fs::create_directory(disk);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=400k") != 0)
    GTEST_SKIP() << "tmpfs cannot be mounted here";
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk.string()};
  // Images of about 66 KiB that do not compress: some fit, not all.
  constexpr long Side = 128, Count = 12;
  write_input("in.vif", Count, Side);
  std::vector<float> noise(Side * Side);
  {
    int err = 0, status = 0;
    unsigned state = 12345;
    const int stream = vif_open_data_file(path("noise.vif").c_str(), "new", &err, &status);
    for (long n = 1; n <= Count; ++n) {
      for (float& v : noise)
        v = static_cast<float>((state = state * 1103515245u + 12345u) >> 8);
      vif_write_header_float(stream, n, 1, "Dummy", -1.0f, &err, &status);
      const long dim[3] = {2, Side, Side};
      vif_write_data(stream, n, 1, dim, noise.data(), 9, &err, &status);
    }
    vif_close_data_file(stream, &err, &status);
    ASSERT_EQ(status, 0);
  }
  struct Case {
    const char* options;
    const char* input;
    const char* output;
    const char* before; // written first, when given, onto the disk
    const char* on_stderr;
  };
  const Case cases[] = {
      {"", "noise.vif", "disk/plain.vif", nullptr, "could not be written to"},
      {"-cmpr gzip", "noise.vif", "disk/sections.vif", nullptr, "could not be written to"},
      {"-omod n", "noise.vif", "disk/whole.vif.gz", nullptr, "the images after it are lost"},
      {"-omod a", "noise.vif", "disk/more.vif", "disk/more.vif", "could not be written to"},
  };
  for (const Case& c : cases) {
    for (const auto& entry : fs::directory_iterator(disk))
      fs::remove(entry.path());
    if (c.before) {
      ASSERT_EQ(run("noise.vif " + std::string(c.before) + " 1 2 1 = = = 0").exit_code, 0);
    }
    // Room that is given back after the run.
    std::ofstream(disk / "filler") << std::string(64 * 1024, 'x');
    const RunResult r =
        run(std::string(c.options) + " " + c.input + " " + c.output + " 1 12 1 = = = 0");
    EXPECT_NE(r.exit_code, 0) << c.output;
    EXPECT_TRUE(contains(r.err, c.on_stderr)) << c.output << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, "No space left on device")) << r.err;
    const long kept = readable_images(c.output, Count, Side);
    EXPECT_GE(kept, 1) << c.output << "\n" << r.err;
    EXPECT_LT(kept, Count) << c.output;
    // The file cut back takes more images where there is room.
    if (std::string(c.output).ends_with(".vif")) {
      fs::remove(disk / "filler");
      const RunResult more = run("-ofst 100 in.vif " + std::string(c.output) + " 1 1 1 = = = 0");
      EXPECT_EQ(more.exit_code, 0) << c.output << "\n" << more.err;
    }
  }
  // A temporary directory without room for an inflated input is named.
  for (const auto& entry : fs::directory_iterator(disk))
    fs::remove(entry.path());
  std::ofstream(disk / "filler") << std::string(400 * 1024, 'x');
  ASSERT_EQ(std::system(("gzip -k '" + path("noise.vif") + "'").c_str()), 0);
  const Ran full = shell("$K noise.vif.gz inflated.vif 1 1 1 = = = 0", "TMPDIR=$PWD/disk");
  EXPECT_NE(full.exit_code, 0);
  EXPECT_TRUE(contains(full.err, "noise.vif.gz into the temporary directory " + disk.string() +
                                     ": No space left on device"))
      << full.err;
}

// 3. The file size limit ends the run like a full disk, not the process.
TEST_F(KeloRotBatch, FileSizeLimitLosesOnlyTheImageBeingWritten) {
  constexpr long Side = 64, Count = 10; // 16 KiB an image, a limit of 100 KiB
  write_input("in.vif", Count, Side);
  const Ran r = shell("ulimit -f 100; $K in.vif out.vif 1 10 1 = = = 0");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(contains(r.err, "could not be written to " + path("out.vif") + ": File too large"))
      << r.err;
  const long kept = readable_images("out.vif", Count, Side);
  EXPECT_GE(kept, 4);
  EXPECT_LT(kept, Count);
  EXPECT_EQ(fs::file_size(dir / "out.vif") % 512, 0u) << "cut inside a block";
}

// A run with environment settings: its exit code and a text on standard error.
struct EnvCase {
  const char* env;
  const char* words;
  int exit_code;
  const char* on_stderr;
};

// 4. Temporary files of compressed inputs, and output numbers that would
// overflow.
TEST_F(KeloRotBatch, TemporaryFilesAndNumbersThatOverflow) {
  write_input("in.vif", 3);
  ASSERT_EQ(std::system(("gzip -k '" + path("in.vif") + "'").c_str()), 0);
  fs::create_directory(dir / "tmp");
  const EnvCase cases[] = {
      {"TMPDIR=$PWD/tmp", "in.vif.gz out1.vif 1 3 1 = = = 0", 0, ""},
      {"TMPDIR=$PWD/none", "in.vif.gz out2.vif 1 3 1 = = = 0", 100,
       "ERROR: cannot create a temporary file in "},
      {"", "-ofst 9223372036854775807 in.vif out3.vif 1 3 1 = = = 0", 16,
       "ERROR: The output image numbers of out3.vif from 9223372036854775807 in steps of 1 go "
       "beyond"},
  };
  for (const EnvCase& c : cases) {
    const Ran r = shell("$K " + std::string(c.words), c.env);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.words << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, c.on_stderr)) << c.words << "\n" << r.err;
  }
  EXPECT_TRUE(contains(shell("$K in.vif.gz o.vif", "TMPDIR=$PWD/none").err, "/none to inflate"));
  EXPECT_EQ(readable_images("out1.vif", 3, N), 3);
  EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "a temporary file was left behind";
  EXPECT_FALSE(fs::exists(dir / "out2.vif"));
  EXPECT_FALSE(fs::exists(dir / "out3.vif"));
}

// 5. The progress line, --quiet, and warnings on lines of their own.
TEST_F(KeloRotBatch, ProgressAndQuiet) {
  write_input("in.vif", 3);
  // On a terminal: one line, drawn again in place, ending on the last image.
  Ran r = on_terminal({"in.vif", "t.vif", "1", "3", "1", "=", "=", "=", "0"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\rimage 3 of 3, [0-9.]+ images/s, 0:00 left")))
      << r.out;
  EXPECT_TRUE(contains(r.out, "Writing : t.vif, Image : 3\r\n")) << r.out;
  // A warning (variances asked of an input without them) starts a line.
  r = on_terminal({"+var", "in.vif", "v.vif", "1", "3", "1", "=", "=", "=", "0"});
  EXPECT_TRUE(std::regex_search(r.out, std::regex("(^|\n)(\r\x1b\\[K)?WARNING: Image 1"))) << r.out;

  struct Case {
    const char* env;
    const char* options;
    long progress_lines;
    bool image_lines;
  };
  const Case cases[] = {
      {"", "", 0, true},
      {"KELO_PROGRESS=1", "", 3, true},
      {"KELO_PROGRESS=1", "--quiet", 3, false},
      {"", "--quiet", 0, false},
  };
  for (const Case& c : cases) {
    const Ran q =
        shell("$K " + std::string(c.options) + " -omod n in.vif q.vif 1 3 1 = = = 0", c.env);
    EXPECT_EQ(q.exit_code, 0) << q.err;
    EXPECT_EQ(count(q.err, "image "), c.progress_lines) << c.env << " " << c.options << q.err;
    if (c.progress_lines) {
      EXPECT_TRUE(contains(q.err, "image 3 of 3, ")) << q.err;
    }
    const std::string per_image = "Reading image: in.vif, Image : 2 done\n\n"
                                  " Calculating ihb[0, 2] = Function(ihb[ 1, 2] )\n\n"
                                  "Writing : q.vif, Image : 2\n\n";
    EXPECT_EQ(contains(q.out, per_image), c.image_lines) << q.out;
    EXPECT_EQ(contains(q.out, "Writing"), c.image_lines) << q.out;
    EXPECT_TRUE(contains(q.out, "o/p file           : q.vif\n")) << q.out;
  }
  // Standard output and error in one file: a warning never lands inside a line.
  const Ran both = shell("$K +var -omod n in.vif w.vif 1 3 1 = = = 0 2>&1");
  EXPECT_TRUE(contains(both.out, "\nWARNING: Image 1 of in.vif has no variance")) << both.out;
}

// 6. Messages that lead somewhere.
TEST_F(KeloRotBatch, MessagesThatLeadSomewhere) {
  write_input("in.vif", 1);
  std::ofstream(path("x.tif"), std::ios::binary) << std::string("II*\0", 4) << std::string(64, 'x');
  struct Case {
    const char* words;
    int exit_code;
    const char* shown; // on standard output or standard error
    const char* absent;
  };
  const Case cases[] = {
      {"-rsys centre in.vif o.vif", 3, "array,    image,   center", nullptr},
      {"-type Int17 in.vif o.vif", 3, "UnsignedShort,     SignedShort", nullptr},
      {"-cmpr zip in.vif o.vif", 3,
       "Use -cmpr with one of the following compressions : \n"
       "     none,     gzip,        z\n",
       nullptr},
      {"in.vif o.vif.gz", 25, "which only a new file can be: use -omod n", nullptr},
      {"-omod a in.vif o.vif.Z", 25, "use -omod n", nullptr},
      {"no.vif o.vif", 22,
       "ERROR: cannot open no.vif: No such file or directory\n\nMODULE   : KeloImage", nullptr},
      {"x.tif o.vif", 100, "x.tif is a TIFF file", "MODULE"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.words);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.words << "\n" << r.err;
    EXPECT_TRUE(contains(r.out + r.err, c.shown)) << c.words << "\n" << r.out << r.err;
    if (c.absent) {
      EXPECT_FALSE(contains(r.out + r.err, c.absent)) << c.words << "\n" << r.err;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "o.vif.gz"));
}

// 7. Traps: an angle in the place of another argument, a bad KELO_THREADS.
TEST_F(KeloRotBatch, Traps) {
  write_input("in.vif", 2);
  const EnvCase cases[] = {
      {"", "-rsys center in.vif a.vif 1 2 1 30_deg", 0,
       "WARNING: <odum> is 30_deg, a value with an angle unit, but only <alfa> is an angle: were "
       "the placeholders = = = forgotten before the angle?"},
      {"", "in.vif b.vif 1 2_deg", -1, "WARNING: <i1lst> is 2_deg"},
      {"KELO_THREADS=0", "in.vif c.vif", 38, "ERROR: KELO_THREADS=0 is not a number from 1 to 256"},
      {"KELO_THREADS=abc", "in.vif c.vif", 38, "ERROR: KELO_THREADS=abc is not a number"},
      {"KELO_THREADS=1000", "in.vif c.vif", 38, "ERROR: KELO_THREADS=1000 is not a number"},
      {"KELO_THREADS=2", "in.vif d.vif 1 2 1 = = = 30_deg", 0, ""},
  };
  for (const EnvCase& c : cases) {
    const Ran r = shell("$K " + std::string(c.words), c.env);
    if (c.exit_code >= 0) {
      EXPECT_EQ(r.exit_code, c.exit_code) << c.words << "\n" << r.err;
    }
    EXPECT_TRUE(contains(r.err, c.on_stderr)) << c.words << "\n" << r.err;
  }
  EXPECT_FALSE(contains(shell("$K in.vif e.vif 1 2 1 = = = 30_deg").err, "WARNING"));
  EXPECT_FALSE(fs::exists(dir / "c.vif"));
}

// 8. The man page: its date is the program's, its examples run as written.
TEST_F(KeloRotBatch, ManPageDateAndExamples) {
  const std::string page = read_file(KELO_SOURCE_DIR "/doc/kelo_rot.1");
  const Ran version = shell("$K --version");
  std::smatch date;
  ASSERT_TRUE(std::regex_search(version.out, date, std::regex("V[0-9.]+ ([0-9-]+)")));
  EXPECT_TRUE(page.starts_with(".TH KELO_ROT 1 \"" + date[1].str() + "\"")) << date[1];

  write_input("in.vif", 10);
  const std::size_t examples = page.find(".SH EXAMPLES");
  ASSERT_NE(examples, std::string::npos);
  const std::regex block("\\.EX\n([\\s\\S]*?)\\.EE");
  long run_count = 0;
  for (auto it = std::sregex_iterator(page.begin() + examples, page.end(), block);
       it != std::sregex_iterator(); ++it) {
    std::string line = (*it)[1].str();
    if (!contains(line, "kelo_rot ")) continue; // the Python example
    line = std::regex_replace(line, std::regex("\\\\-"), "-");
    line = std::regex_replace(line, std::regex("\n$"), "");
    const Ran r = shell("PATH=$(dirname $K):$PATH; " + line); // the example in a subshell
    EXPECT_EQ(r.exit_code, 0) << line << "\n" << r.err;
    ++run_count;
  }
  EXPECT_GE(run_count, 5);
  EXPECT_TRUE(contains(read_file(dir / "run.log"), "image 10 of 10"));
}
