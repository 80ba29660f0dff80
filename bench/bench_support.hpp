// Pieces the benchmark programs share: a temporary directory removed when
// the program ends, a detector-like float image, zlib's own gzip
// compression with the parameters the image format names, and a timed run
// of another program.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

// A directory for the benchmark's files, made on first use.
inline const std::string& bench_temp_dir() {
  struct TempDir {
    std::string path;
    ~TempDir() {
      if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
  };
  static TempDir dir{[] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelo_bench_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    return std::string(mkdtemp(buf.data()) ? buf.data() : "");
  }()};
  return dir.path;
}

// A side x side detector image: whole photon counts on rings with noise.
inline std::vector<float> counts_image(long side) {
  std::vector<float> d(static_cast<std::size_t>(side * side));
  unsigned state = 12345;
  for (long y = 0; y < side; ++y)
    for (long x = 0; x < side; ++x) {
      state = state * 1103515245u + 12345u;
      const long r2 = (x - 1000) * (x - 1000) + (y - 1100) * (y - 1100);
      d[static_cast<std::size_t>(y * side + x)] =
          static_cast<float>(100 + (r2 / 4000) % 50 + ((state >> 16) & 7));
    }
  return d;
}

// zlib's gzip deflate of the bytes at the default level; the compressed size,
// 0 on failure.
inline std::size_t zlib_gzip(const void* in, std::size_t inlen, std::vector<unsigned char>& out) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return 0;
  out.resize(deflateBound(&z, inlen));
  z.next_in = static_cast<Bytef*>(const_cast<void*>(in));
  z.avail_in = static_cast<uInt>(inlen);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  const std::size_t produced = z.total_out;
  deflateEnd(&z);
  return rc == Z_STREAM_END ? produced : 0;
}

// One run of a program: its wall time in seconds (-1 when it did not end with
// status 0), its minor page faults and its peak resident size.
struct ProgramRun {
  double seconds = -1;
  long minor_faults = 0;
  long max_rss_kib = 0;
};

// Runs words[0] with the arguments words[1..] and the environment envp (the
// words of "NAME=value"), standard input and output on /dev/null. The file
// output is removed and the disk synced beforehand: neither freeing the pages
// of an earlier output nor the system's writing of them in the background is
// part of this run.
inline ProgramRun run_program(std::vector<std::string> words, std::vector<std::string> envp,
                              const std::string& output) {
  std::vector<char*> argv, env;
  for (std::string& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  for (std::string& w : envp)
    env.push_back(w.data());
  env.push_back(nullptr);
  unlink(output.c_str());
  sync();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ProgramRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) == 0) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      run.minor_faults = usage.ru_minflt;
      run.max_rss_kib = usage.ru_maxrss;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

// This process's environment as words for run_program.
inline std::vector<std::string> environment_words() {
  std::vector<std::string> words;
  for (char** e = environ; *e; ++e)
    words.emplace_back(*e);
  return words;
}
