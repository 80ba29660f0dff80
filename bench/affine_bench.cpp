// The affine transformation on a 2048 x 2048 float image rotated by 30 degrees
// about its centre, dummies in force and some dummy input pixels. Prints, from
// the same run, its time relative to memcpy of the image, the variance path
// relative to the plain path, the antialiased mode relative to the normal
// mode and, when built with OpenCV, relative to cv::warpAffine.
// Rotations by 90 degrees and the identity put every position on the input
// grid, and so nearly does 90 degrees from an angle held as a float, as the
// program has it; they run at every vector level (plain and with variances) beside 30
// degrees, and the slowest of them relative to 30 degrees is printed per level.
#include "ipol.hpp"
#include "keloaffine.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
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
      for (int i = kDim / 2 - 40; i < kDim / 2 + 40; ++i)
        in[i + static_cast<std::size_t>(j) * kDim] = kDummy;
  }
};

Images& images() {
  static Images im;
  return im;
}

// Counter-clockwise rotation by angle (radians) about the image centre, as a
// forward index map.
void rotation(double t[3][2], double angle = kAngle) {
  const double c = std::cos(angle), s = std::sin(angle), m = 0.5 * (kDim - 1);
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
                  variances ? im.varout.data() : nullptr, kDim, kDim, kDummy, kDDummy, t, -1, 1,
                  &status);
    if (status != 0) state.SkipWithError("AffineFloat2d failed");
    benchmark::DoNotOptimize(im.out.data());
    benchmark::ClobberMemory();
  }
  Ipolmode(IPOL_NORMAL);
}

// The rotation by degrees at one vector level (AffineVectorLevel).
void rotate_at_level(benchmark::State& state, int level, double radians, bool variances) {
  Images& im = images();
  Ipolmode(IPOL_NORMAL);
  Ipolweight(IPOL_EQUAL);
  AffineVectorLevel(level);
  for (auto _ : state) {
    double t[3][2];
    rotation(t, radians);
    int status;
    AffineFloat2d(im.in.data(), im.var.data(), kDim, kDim, kDummy, kDDummy, im.out.data(),
                  variances ? im.varout.data() : nullptr, kDim, kDim, kDummy, kDDummy, t, -1, 1,
                  &status);
    if (status != 0) state.SkipWithError("AffineFloat2d failed");
    benchmark::DoNotOptimize(im.out.data());
    benchmark::ClobberMemory();
  }
  AffineVectorLevel(2);
}

constexpr const char* kLevelNames[] = {"portable", "avx2", "avx512"};
// Angles beside 30 degrees: 90 degrees and the identity put every position
// on the input grid; "90f" is 90 degrees as the program gets it, from an angle
// held as a float (cos = -4.4e-8), which puts every position a hair off the
// grid.
struct Angle {
  const char* name;
  double radians;
};
const Angle kOtherAngles[] = {
    {"90", 90.0 * M_PI / 180.0}, {"0", 0.0}, {"90f", static_cast<float>(90.0 * M_PI / 180.0)}};
const Angle kThirty = {"30", kAngle};

std::string angle_name(int level, bool variances, const Angle& angle) {
  return std::string("BM_Angle/") + kLevelNames[level] + (variances ? "/variance/" : "/plain/") +
         angle.name;
}

void register_angles() {
  for (int level = 0; level <= 2; ++level)
    for (const bool variances : {false, true}) {
      benchmark::RegisterBenchmark(
          angle_name(level, variances, kThirty).c_str(),
          [=](benchmark::State& state) { rotate_at_level(state, level, kAngle, variances); })
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime();
      for (const Angle& angle : kOtherAngles)
        benchmark::RegisterBenchmark(angle_name(level, variances, angle).c_str(),
                                     [=](benchmark::State& state) {
                                       rotate_at_level(state, level, angle.radians, variances);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime();
    }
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

void BM_Rotate(benchmark::State& state) {
  rotate(state, false, IPOL_NORMAL);
}
BENCHMARK(BM_Rotate)->Unit(benchmark::kMillisecond);
void BM_RotateAntialiased(benchmark::State& state) {
  rotate(state, false, IPOL_ANTIALIASED);
}
BENCHMARK(BM_RotateAntialiased)->Unit(benchmark::kMillisecond);
void BM_RotatePortableKernel(benchmark::State& state) {
  AffineVectorLevel(0);
  rotate(state, false, IPOL_NORMAL);
  AffineVectorLevel(2);
}
BENCHMARK(BM_RotatePortableKernel)->Unit(benchmark::kMillisecond);
void BM_RotateVariance(benchmark::State& state) {
  rotate(state, true, IPOL_NORMAL);
}
BENCHMARK(BM_RotateVariance)->Unit(benchmark::kMillisecond);
void BM_RotateVarianceAntialiased(benchmark::State& state) {
  rotate(state, true, IPOL_ANTIALIASED);
}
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
  const cv::Mat M =
      (cv::Mat_<double>(2, 3) << t[0][0], t[1][0], t[2][0], t[0][1], t[1][1], t[2][1]);
  for (auto _ : state) {
    cv::warpAffine(src, dst, M, dst.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(kDummy));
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
        times_[without_suffix(run.benchmark_name())] = {run.cpu_accumulated_time / n,
                                                        run.real_accumulated_time / n};
      }
    ConsoleReporter::ReportRuns(runs);
  }

  // The slowest of the rows in slow relative to row base (process CPU time
  // and wall time), with the name of the slowest by wall time.
  void PrintWorstRatio(const std::string& label, const std::vector<std::string>& slow,
                       const std::string& base, double target) const {
    const auto ib = times_.find(base);
    if (ib == times_.end() || ib->second.cpu <= 0.0 || ib->second.real <= 0.0) return;
    double cpu = 0.0, real = 0.0;
    std::string worst;
    for (const std::string& name : slow) {
      const auto ia = times_.find(name);
      if (ia == times_.end()) return;
      cpu = std::max(cpu, ia->second.cpu / ib->second.cpu);
      if (ia->second.real / ib->second.real > real) {
        real = ia->second.real / ib->second.real;
        worst = name.substr(name.rfind('/') + 1);
      }
    }
    std::printf("%-40s cpu %7.2f  wall %7.2f  (worst %s deg; target <= %.1f)%s\n", label.c_str(),
                cpu, real, worst.c_str(), target, std::max(cpu, real) <= target ? "" : "  MISSED");
  }

  void PrintRatio(const char* label, const std::string& a, const std::string& b,
                  double target) const {
    const auto ia = times_.find(a), ib = times_.find(b);
    if (ia == times_.end() || ib == times_.end() || ib->second.cpu <= 0.0 || ib->second.real <= 0.0)
      return;
    const double cpu = ia->second.cpu / ib->second.cpu, real = ia->second.real / ib->second.real;
    if (target > 0.0)
      std::printf("%-40s cpu %7.2f  wall %7.2f  (target <= %.1f)%s\n", label, cpu, real, target,
                  cpu <= target ? "" : "  MISSED");
    else
      std::printf("%-40s cpu %7.2f  wall %7.2f\n", label, cpu, real);
  }

private:
  // The name as registered (the process CPU time rows end in /process_time).
  static std::string without_suffix(std::string name) {
    const std::string suffix = "/process_time";
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      name.resize(name.size() - suffix.size());
    return name;
  }

  struct Times {
    double cpu, real;
  };
  std::map<std::string, Times> times_;
};

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_angles();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  reporter.PrintRatio("rotation / memcpy", "BM_Rotate", "BM_MemcpyImage", 10.0);
  reporter.PrintRatio("portable kernel / memcpy", "BM_RotatePortableKernel", "BM_MemcpyImage", 0.0);
  reporter.PrintRatio("rotation with variances / rotation", "BM_RotateVariance", "BM_Rotate", 3.0);
  reporter.PrintRatio("antialiased / normal (plain)", "BM_RotateAntialiased", "BM_Rotate", 3.0);
  reporter.PrintRatio("antialiased / normal (variances)", "BM_RotateVarianceAntialiased",
                      "BM_RotateVariance", 3.0);
  for (int level = 0; level <= 2; ++level)
    for (const bool variances : {false, true}) {
      std::vector<std::string> grid;
      for (const Angle& angle : kOtherAngles)
        grid.push_back(angle_name(level, variances, angle));
      reporter.PrintWorstRatio(std::string("worst angle / 30 deg, ") + kLevelNames[level] +
                                   (variances ? ", variances" : ", plain"),
                               grid, angle_name(level, variances, kThirty), 1.3);
    }
#ifdef KELO_HAVE_OPENCV
  reporter.PrintRatio("rotation / cv::warpAffine", "BM_Rotate", "BM_OpenCVWarpAffine", 0.8);
#endif
  benchmark::Shutdown();
  return 0;
}
