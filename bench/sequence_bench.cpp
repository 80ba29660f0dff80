// kelo_rot over a sequence of 2048 x 2048 float images, measured from the
// outside (wall time, and the child's resource use from wait4), each figure
// compared in the same run with its reference (counters):
//   per_image_ms     time per output image of a 10-image sequence at 30
//                    degrees: (time for 10 images - time for 1) / 9;
//   vs_affine_copy   that over one AffineFloat2d call at 30 degrees on one
//                    thread plus a read/write copy of one image's bytes;
//                    target at most 1.2 with one thread;
//   faults_per_image minor page faults per image after the first; target 0
//                    (arrays are reused from image to image);
//   rss_ratio        peak resident memory over 3 images + 32 MiB; target at
//                    most 1;
//   ratio_90         90 degrees over 30 degrees; target at most 1.3;
//   ratio_var        +var over plain; target at most 2.5;
//   vs_opencv_io     with all threads (Arg 0), the time per image over
//                    cv::warpAffine (bilinear, OpenCV's default threads) plus
//                    a read/write copy of one image; target at most 0.5 (when
//                    built with OpenCV).
// Arg: threads (KELO_THREADS), 0 for the default (all processors).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef KELO_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#include "bench_support.hpp"
#include "keloaffine.hpp"
#include "workers.hpp"

extern char** environ;

namespace {

constexpr long Side = 2048;
constexpr int Images = 10;
constexpr double ImageBytes = double(Side) * Side * sizeof(float);

using Run = ProgramRun;

// Runs kelo_rot with the options (the angle last) over images 1..images of
// in.vif into a new output, with KELO_THREADS=threads (0: unset).
Run rotate(const std::vector<std::string>& options, int images, unsigned threads) {
  const std::string& dir = bench_temp_dir();
  std::vector<std::string> words{KELO_ROT_PATH, "-omod", "n", "-rsys", "center"};
  words.insert(words.end(), options.begin(), options.end() - 1);
  for (std::string w :
       {dir + "/in.vif", dir + "/out.vif", std::string("1"), std::to_string(images),
        std::string("1"), std::string("="), std::string("="), std::string("="), options.back()})
    words.push_back(w);
  std::vector<std::string> env_words;
  for (const std::string& e : environment_words())
    if (e.rfind("KELO_THREADS=", 0) != 0) env_words.push_back(e);
  if (threads) env_words.push_back("KELO_THREADS=" + std::to_string(threads));
  return run_program(words, env_words, dir + "/out.vif");
}

// Seconds for one AffineFloat2d call at 30 degrees about the centre, one thread.
double affine_seconds() {
  std::vector<float> in = counts_image(Side), out(in.size());
  const double a = 30.0 * std::acos(-1.0) / 180.0, c = Side / 2.0;
  workers_set_count(1);
  double best = 1e9;
  for (int rep = 0; rep < 5; ++rep) {
    double t[3][2] = {{std::cos(a), std::sin(a)}, {-std::sin(a), std::cos(a)}, {0, 0}};
    t[2][0] = c - t[0][0] * c - t[1][0] * c;
    t[2][1] = c - t[0][1] * c - t[1][1] * c;
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    AffineFloat2d(in.data(), nullptr, Side, Side, -1.0f, 0.1f, out.data(), nullptr, Side, Side,
                  -1.0f, 0.1f, t, 1, 1, &status);
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  workers_set_count(0);
  return best;
}

#ifdef KELO_HAVE_OPENCV
// Seconds for cv::warpAffine at 30 degrees about the centre, bilinear, with
// OpenCV's default threads.
double opencv_seconds() {
  std::vector<float> in = counts_image(Side), out(in.size());
  cv::Mat src(Side, Side, CV_32FC1, in.data()), dst(Side, Side, CV_32FC1, out.data());
  const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(Side / 2.0f, Side / 2.0f), 30.0, 1.0);
  double best = 1e9;
  for (int rep = 0; rep < 5; ++rep) {
    const auto start = std::chrono::steady_clock::now();
    cv::warpAffine(src, dst, m, dst.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(-1.0));
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}
#endif

// Seconds to copy one image's bytes from a file into a new file through
// read and write, as the program must (cp may copy inside the kernel).
double copy_seconds() {
  const std::string& dir = bench_temp_dir();
  const std::string from = dir + "/one.bin", to = dir + "/copy.bin";
  std::vector<char> buffer(static_cast<std::size_t>(ImageBytes));
  {
    const int fd = open(from.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size()))
      return -1;
    close(fd);
  }
  double best = 1e9;
  for (int rep = 0; rep < 5; ++rep) {
    const auto start = std::chrono::steady_clock::now();
    const int in = open(from.c_str(), O_RDONLY),
              out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool ok = in >= 0 && out >= 0 &&
                    read(in, buffer.data(), buffer.size()) == static_cast<ssize_t>(buffer.size()) &&
                    write(out, buffer.data(), buffer.size()) == static_cast<ssize_t>(buffer.size());
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    if (!ok) return -1;
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Time per image after the first, and the faults per image after the first.
struct PerImage {
  double seconds = -1;
  double faults = 0;
  long max_rss_kib = 0;
};
PerImage per_image(const std::vector<std::string>& options, unsigned threads) {
  // The least time of several runs of each length: other work on the machine
  // only adds time.
  Run one, all;
  for (int rep = 0; rep < 5; ++rep) {
    const Run a = rotate(options, 1, threads), b = rotate(options, Images, threads);
    if (a.seconds < 0 || b.seconds < 0) return {};
    if (one.seconds < 0 || a.seconds < one.seconds) one = a;
    if (all.seconds < 0 || b.seconds < all.seconds) all = b;
  }
  PerImage result;
  result.seconds = (all.seconds - one.seconds) / (Images - 1);
  result.faults = double(all.minor_faults - one.minor_faults) / (Images - 1);
  result.max_rss_kib = all.max_rss_kib;
  return result;
}

void BM_Sequence(benchmark::State& state) {
  const unsigned threads = static_cast<unsigned>(state.range(0));
  const std::string& dir = bench_temp_dir();
  static bool made = false;
  if (!made) {
    const std::string make = std::string(KELO_SEQUENCE_FILES_PATH) + " '" + dir + "/in.vif' " +
                             std::to_string(Images) + " " + std::to_string(Side);
    made = !dir.empty() && std::system(make.c_str()) == 0;
  }
  if (!made) {
    state.SkipWithError("cannot write the input sequence");
    return;
  }
  PerImage plain, quarter, var;
  for (auto _ : state) {
    plain = per_image({"30_deg"}, threads);
    quarter = per_image({"90_deg"}, threads);
    var = per_image({"+var", "30_deg"}, threads);
    if (plain.seconds < 0 || quarter.seconds < 0 || var.seconds < 0) {
      state.SkipWithError("kelo_rot failed");
      return;
    }
    state.SetIterationTime(plain.seconds);
  }
  const double reference = affine_seconds() + copy_seconds();
  state.counters["per_image_ms"] = 1e3 * plain.seconds;
  state.counters["vs_affine_copy"] = plain.seconds / reference;
  state.counters["faults_per_image"] = plain.faults;
  state.counters["rss_ratio"] = plain.max_rss_kib * 1024.0 / (3 * ImageBytes + 32.0 * 1024 * 1024);
  state.counters["ratio_90"] = quarter.seconds / plain.seconds;
  state.counters["ratio_var"] = var.seconds / plain.seconds;
#ifdef KELO_HAVE_OPENCV
  if (threads == 0)
    state.counters["vs_opencv_io"] = plain.seconds / (opencv_seconds() + copy_seconds());
#endif
}
BENCHMARK(BM_Sequence)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
