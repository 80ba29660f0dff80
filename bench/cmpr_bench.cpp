// Compression of 2048 x 2048 float images, each measure compared in the same
// run with zlib or with the uncompressed run (counter "ratio"):
//   BM_SectionDeflate: cmpr_deflate (gzip, default level, all threads) against
//                      zlib's deflate of the same bytes with the same
//                      parameters; target at most 0.4, and "size_ratio" (our
//                      size over zlib's) at most 1.02;
//   BM_SectionInflate: cmpr_inflate of that stream against zlib's inflate of
//                      zlib's stream; target at most 0.5;
//   BM_RotateSequence: kelo_rot rotating 4 images with "-cmpr gzip"
//                      ("cmpr_ratio") and into a new ".gz" file ("gz_ratio"),
//                      each against the same run uncompressed; target at
//                      most 4.
// The "cpu_ratio" counters compare processor time (all threads) instead: on a
// machine busy with other work they show what the work needed.
// Two kinds of image: "rotated", interpolated values as kelo_rot writes them
// (full mantissas, dummy corners), and "counts", whole photon counts with
// noise on rings as a detector records them.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "cmpr.hpp"
#include "workers.hpp"

namespace {

constexpr long Side = 2048;
constexpr std::size_t Pixels = static_cast<std::size_t>(Side) * Side;
constexpr std::size_t Bytes = Pixels * sizeof(float);

// Rings sampled at the positions of a 30 degree rotation about the centre by
// bilinear interpolation; -1 where the position falls outside the image.
std::vector<float> rotated_image() {
  std::vector<float> in(Pixels), out(Pixels);
  const float c = Side / 2.0f;
  for (long y = 0; y < Side; ++y)
    for (long x = 0; x < Side; ++x) {
      const float r = std::hypot(x + 0.5f - c, y + 0.5f - c);
      in[static_cast<std::size_t>(y * Side + x)] = 100.0f + 50.0f * std::cos(r * 0.05f + 1);
    }
  const float cs = std::cos(0.5235988f), sn = std::sin(0.5235988f);
  for (long y = 0; y < Side; ++y)
    for (long x = 0; x < Side; ++x) {
      const float u = cs * (x - c) + sn * (y - c) + c, v = -sn * (x - c) + cs * (y - c) + c;
      const long i = static_cast<long>(std::floor(u)), j = static_cast<long>(std::floor(v));
      float& o = out[static_cast<std::size_t>(y * Side + x)];
      if (i < 0 || j < 0 || i + 1 >= Side || j + 1 >= Side) {
        o = -1.0f;
        continue;
      }
      const float fu = u - i, fv = v - j;
      auto at = [&](long a, long b) { return in[static_cast<std::size_t>(b * Side + a)]; };
      o = (1 - fv) * ((1 - fu) * at(i, j) + fu * at(i + 1, j)) +
          fv * ((1 - fu) * at(i, j + 1) + fu * at(i + 1, j + 1));
    }
  return out;
}

const std::vector<float>& image(int kind) {
  static const std::vector<float> rotated = rotated_image(), counts = counts_image(Side);
  return kind == 0 ? rotated : counts;
}
const char* const KindName[] = {"rotated", "counts"};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor time of all threads of this process, and of its waited-for
// children: on a machine shared with other work the wall-clock ratios show
// what the threads got, these what they needed.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
double children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

std::size_t zlib_inflate(const std::vector<unsigned char>& in, std::size_t inlen, void* out,
                         std::size_t outlen) {
  z_stream z{};
  if (inflateInit2(&z, 31) != Z_OK) return 0;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(inlen);
  z.next_out = static_cast<Bytef*>(out);
  z.avail_out = static_cast<uInt>(outlen);
  const int rc = inflate(&z, Z_FINISH);
  const std::size_t produced = z.total_out;
  inflateEnd(&z);
  return rc == Z_STREAM_END ? produced : 0;
}

void BM_SectionDeflate(benchmark::State& state) {
  const std::vector<float>& data = image(static_cast<int>(state.range(0)));
  state.SetLabel(KindName[state.range(0)]);
  std::vector<unsigned char> zout, out(Bytes + Bytes / 8 + 1024);
  double zlib_total = 0, cmpr_total = 0, zlib_cpu = 0, cmpr_cpu = 0;
  std::size_t zlib_size = 0, cmpr_size = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    double cpu = process_cpu_seconds();
    zlib_size = zlib_gzip(data.data(), Bytes, zout);
    zlib_total += seconds_since(start);
    zlib_cpu += process_cpu_seconds() - cpu;

    start = std::chrono::steady_clock::now();
    cpu = process_cpu_seconds();
    const int rc =
        cmpr_deflate(out.data(), out.size(), data.data(), Bytes, CMPR_GZIP, &cmpr_size, nullptr);
    const double t = seconds_since(start);
    cmpr_cpu += process_cpu_seconds() - cpu;
    cmpr_total += t;
    state.SetIterationTime(t);
    if (rc != 0 || zlib_size == 0) {
      state.SkipWithError("compression failed");
      break;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["threads"] = workers_count();
  state.counters["zlib_ms"] = 1e3 * zlib_total / n;
  state.counters["ratio"] = zlib_total > 0 ? cmpr_total / zlib_total : 0;
  state.counters["cpu_ratio"] = zlib_cpu > 0 ? cmpr_cpu / zlib_cpu : 0;
  state.counters["size_ratio"] =
      zlib_size ? static_cast<double>(cmpr_size) / static_cast<double>(zlib_size) : 0;
}
BENCHMARK(BM_SectionDeflate)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

void BM_SectionInflate(benchmark::State& state) {
  const std::vector<float>& data = image(static_cast<int>(state.range(0)));
  state.SetLabel(KindName[state.range(0)]);
  std::vector<unsigned char> zout, out(Bytes + Bytes / 8 + 1024);
  const std::size_t zlib_size = zlib_gzip(data.data(), Bytes, zout);
  std::size_t cmpr_size = 0;
  if (zlib_size == 0 ||
      cmpr_deflate(out.data(), out.size(), data.data(), Bytes, CMPR_GZIP, &cmpr_size, nullptr)) {
    state.SkipWithError("compression failed");
    return;
  }
  std::vector<float> back(Pixels);
  double zlib_total = 0, cmpr_total = 0, zlib_cpu = 0, cmpr_cpu = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    double cpu = process_cpu_seconds();
    const std::size_t zlib_got = zlib_inflate(zout, zlib_size, back.data(), Bytes);
    zlib_total += seconds_since(start);
    zlib_cpu += process_cpu_seconds() - cpu;

    start = std::chrono::steady_clock::now();
    cpu = process_cpu_seconds();
    std::size_t got = 0;
    const int rc =
        cmpr_inflate(back.data(), Bytes, out.data(), cmpr_size, CMPR_GZIP, &got, nullptr);
    const double t = seconds_since(start);
    cmpr_cpu += process_cpu_seconds() - cpu;
    cmpr_total += t;
    state.SetIterationTime(t);
    if (rc != 0 || got != Bytes || zlib_got != Bytes) {
      state.SkipWithError("decompression failed");
      break;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["zlib_ms"] = 1e3 * zlib_total / n;
  state.counters["ratio"] = zlib_total > 0 ? cmpr_total / zlib_total : 0;
  state.counters["cpu_ratio"] = zlib_cpu > 0 ? cmpr_cpu / zlib_cpu : 0;
}
BENCHMARK(BM_SectionInflate)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// Seconds kelo_rot takes to rotate the images of in.vif into a new output
// file; *cpu receives the processor seconds it used.
double rotate(const std::string& options, const std::string& output, int images, double* cpu) {
  const std::string& dir = bench_temp_dir();
  const std::string cmd = std::string(KELO_ROT_PATH) + " -omod n " + options + " -rsys center '" +
                          dir + "/in.vif' '" + dir + "/" + output + "' 1 " +
                          std::to_string(images) + " 1 = = = 30_deg </dev/null >/dev/null";
  const double cpu_start = children_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  const double t = seconds_since(start);
  *cpu += children_cpu_seconds() - cpu_start;
  return t;
}

void BM_RotateSequence(benchmark::State& state) {
  constexpr int Images = 4;
  const std::string& dir = bench_temp_dir();
  const std::string make = std::string(KELO_SEQUENCE_FILES_PATH) + " '" + dir + "/in.vif' " +
                           std::to_string(Images) + " " + std::to_string(Side);
  if (dir.empty() || std::system(make.c_str()) != 0) {
    state.SkipWithError("cannot write the input sequence");
    return;
  }
  double plain = 0, cmpr = 0, gz = 0, plain_cpu = 0, cmpr_cpu = 0, gz_cpu = 0;
  for (auto _ : state) {
    const double p = rotate("", "plain.vif", Images, &plain_cpu),
                 c = rotate("-cmpr gzip", "cmpr.vif", Images, &cmpr_cpu),
                 g = rotate("", "whole.vif.gz", Images, &gz_cpu);
    if (p < 0 || c < 0 || g < 0) {
      state.SkipWithError("kelo_rot failed");
      break;
    }
    plain += p;
    cmpr += c;
    gz += g;
    state.SetIterationTime(c);
  }
  const double per_image = static_cast<double>(state.iterations()) * Images;
  state.counters["plain_ms"] = 1e3 * plain / per_image;
  state.counters["cmpr_ms"] = 1e3 * cmpr / per_image;
  state.counters["gz_ms"] = 1e3 * gz / per_image;
  state.counters["cmpr_ratio"] = plain > 0 ? cmpr / plain : 0;
  state.counters["gz_ratio"] = plain > 0 ? gz / plain : 0;
  state.counters["cmpr_cpu_ratio"] = plain_cpu > 0 ? cmpr_cpu / plain_cpu : 0;
  state.counters["gz_cpu_ratio"] = plain_cpu > 0 ? gz_cpu / plain_cpu : 0;
}
BENCHMARK(BM_RotateSequence)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
