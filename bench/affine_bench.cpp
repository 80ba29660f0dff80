// The affine transformation on a 2048 x 2048 float image rotated by 30 degrees
// about its centre, dummies in force and some dummy input pixels. Prints, from
// the same run, its time relative to memcpy of the image, the variance path
// relative to the plain path, the antialiased mode relative to the normal
// mode and, when built with OpenCV, relative to cv::warpAffine.
#include "ipol.hpp"
#include "keloaffine.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#ifdef KELO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kDim = 2048;
constexpr float kDummy = -1.0f;
constexpr float kDDummy = 0.1f;
constexpr double kAngle = 30.0 * M_PI / 180.0;

struct Images {
  std::vector<float> in, var, out, varout;
  Images() : in(kDim * kDim), var(kDim * kDim), out(kDim * kDim), varout(kDim * kDim) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(0.0f, 1000.0f);
    for (int j = 0; j < kDim; ++j)
      for (int i = 0; i < kDim; ++i) {
        const std::size_t k = i + static_cast<std::size_t>(j) * kDim;
        in[k] = 100.0f + 50.0f * std::sin(0.01f * i) * std::cos(0.013f * j) + 0.01f * u(rng);
        var[k] = 1.0f + 0.001f * u(rng);
      }
    // About 1 % isolated dummy pixels and a dummy beam stop in the middle.
    for (std::size_t k = 0; k < in.size(); ++k)
      if (rng() % 100 == 0) in[k] = kDummy;
    for (int j = kDim / 2 - 40; j < kDim / 2 + 40; ++j)
      for (int i = kDim / 2 - 40; i < kDim / 2 + 40; ++i) in[i + static_cast<std::size_t>(j) * kDim] = kDummy;
  }
};

Images& images() {
  static Images im;
  return im;
}

// Counter-clockwise rotation about the image centre, as a forward index map.
void rotation(double t[3][2]) {
  const double c = std::cos(kAngle), s = std::sin(kAngle), m = 0.5 * (kDim - 1);
  t[0][0] = c;
  t[0][1] = s;
  t[1][0] = -s;
  t[1][1] = c;
  t[2][0] = m - c * m + s * m;
  t[2][1] = m - s * m - c * m;
}

void rotate(benchmark::State& state, bool variances, int mode) {
  Images& im = images();
  Ipolmode(mode);
  Ipolweight(IPOL_EQUAL);
  for (auto _ : state) {
    double t[3][2];
    rotation(t);
    int status;
    AffineFloat2d(im.in.data(), im.var.data(), kDim, kDim, kDummy, kDDummy, im.out.data(),
                  variances ? im.varout.data() : nullptr, kDim, kDim, kDummy, kDDummy, t, -1, 1, &status);
    if (status != 0) state.SkipWithError("AffineFloat2d failed");
    benchmark::DoNotOptimize(im.out.data());
    benchmark::ClobberMemory();
  }
  Ipolmode(IPOL_NORMAL);
}

void BM_MemcpyImage(benchmark::State& state) {
  Images& im = images();
  for (auto _ : state) {
    std::memcpy(im.out.data(), im.in.data(), im.in.size() * sizeof(float));
    benchmark::DoNotOptimize(im.out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyImage)->Unit(benchmark::kMillisecond);

void BM_Rotate(benchmark::State& state) { rotate(state, false, IPOL_NORMAL); }
BENCHMARK(BM_Rotate)->Unit(benchmark::kMillisecond);
void BM_RotateAntialiased(benchmark::State& state) { rotate(state, false, IPOL_ANTIALIASED); }
BENCHMARK(BM_RotateAntialiased)->Unit(benchmark::kMillisecond);
void BM_RotateScalarKernel(benchmark::State& state) {
  AffineVectorLevel(0);
  rotate(state, false, IPOL_NORMAL);
  AffineVectorLevel(2);
}
BENCHMARK(BM_RotateScalarKernel)->Unit(benchmark::kMillisecond);
void BM_RotateVariance(benchmark::State& state) { rotate(state, true, IPOL_NORMAL); }
BENCHMARK(BM_RotateVariance)->Unit(benchmark::kMillisecond);
void BM_RotateVarianceAntialiased(benchmark::State& state) { rotate(state, true, IPOL_ANTIALIASED); }
BENCHMARK(BM_RotateVarianceAntialiased)->Unit(benchmark::kMillisecond);

#ifdef KELO_HAVE_OPENCV
void BM_OpenCVWarpAffine(benchmark::State& state) {
  Images& im = images();
  cv::setNumThreads(1);
  cv::Mat src(kDim, kDim, CV_32FC1, im.in.data());
  cv::Mat dst(kDim, kDim, CV_32FC1, im.out.data());
  double t[3][2];
  rotation(t);
  // warpAffine takes the forward map as a 2x3 matrix (x' = M * (x, y, 1)).
  const cv::Mat M = (cv::Mat_<double>(2, 3) << t[0][0], t[1][0], t[2][0], t[0][1], t[1][1], t[2][1]);
  for (auto _ : state) {
    cv::warpAffine(src, dst, M, dst.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(kDummy));
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OpenCVWarpAffine)->Unit(benchmark::kMillisecond);
#endif

// Keeps the time per iteration of every run to print the ratios at the end,
// from CPU time (steady on a shared machine) and from wall time.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        const double n = static_cast<double>(run.iterations);
        times_[run.benchmark_name()] = {run.cpu_accumulated_time / n, run.real_accumulated_time / n};
      }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatio(const char* label, const std::string& a, const std::string& b, double target) const {
    const auto ia = times_.find(a), ib = times_.find(b);
    if (ia == times_.end() || ib == times_.end() || ib->second.cpu <= 0.0 || ib->second.real <= 0.0) return;
    const double cpu = ia->second.cpu / ib->second.cpu, real = ia->second.real / ib->second.real;
    if (target > 0.0)
      std::printf("%-40s cpu %7.2f  wall %7.2f  (target <= %.1f)%s\n", label, cpu, real, target,
                  cpu <= target ? "" : "  MISSED");
    else
      std::printf("%-40s cpu %7.2f  wall %7.2f\n", label, cpu, real);
  }

private:
  struct Times {
    double cpu, real;
  };
  std::map<std::string, Times> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  reporter.PrintRatio("rotation / memcpy", "BM_Rotate", "BM_MemcpyImage", 10.0);
  reporter.PrintRatio("scalar kernel / memcpy", "BM_RotateScalarKernel", "BM_MemcpyImage", 0.0);
  reporter.PrintRatio("rotation with variances / rotation", "BM_RotateVariance", "BM_Rotate", 3.0);
  reporter.PrintRatio("antialiased / normal (plain)", "BM_RotateAntialiased", "BM_Rotate", 3.0);
  reporter.PrintRatio("antialiased / normal (variances)", "BM_RotateVarianceAntialiased", "BM_RotateVariance",
                      3.0);
#ifdef KELO_HAVE_OPENCV
  reporter.PrintRatio("rotation / cv::warpAffine", "BM_Rotate", "BM_OpenCVWarpAffine", 0.8);
#endif
  benchmark::Shutdown();
  return 0;
}
