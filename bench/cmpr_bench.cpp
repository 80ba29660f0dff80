// Compression of 2048 x 2048 float images, each measure compared in the same
// run with zlib or with the uncompressed run (counter "ratio"), from the
// least time of each side over the iterations (the machine is shared: the
// least time is the one least disturbed):
//   BM_SectionDeflate: cmpr_deflate (gzip, default level) on one thread and
//                      on all (second argument 0) against zlib's deflate of
//                      the same bytes with the same parameters; target at
//                      most 0.15 on one thread, and "size_ratio" (our size
//                      over zlib's) at most 1.01;
//   BM_Encoder:        the deflate encoders themselves, one thread, the
//                      whole image in one call, against zlib's level 6:
//                      libdeflate's levels 6 and 7 and, in builds with
//                      ISA-L, igzip's levels 1 to 3;
//   BM_SectionInflate: cmpr_inflate of that stream against zlib's inflate of
//                      zlib's stream;
//   BM_PieceInflate:   the pieces of cmpr_deflate's stream inflated one after
//                      the other by libdeflate and (with ISA-L) by igzip's
//                      isal_inflate, against zlib's inflate of zlib's stream;
//   BM_RotateSequence: kelo_rot rotating 4 images with "-cmpr gzip"
//                      ("cmpr_ratio") and into a new ".gz" file ("gz_ratio"),
//                      each against the same run uncompressed; and the time
//                      above the uncompressed run over the time of
//                      "igzip -3 -T <threads>" on the uncompressed output's
//                      bytes ("cmpr_igzip", "gz_igzip"; target at most 1.2;
//                      in processor time "cmpr_igzip_cpu", "gz_igzip_cpu").
// The "cpu_ratio" counters compare processor time (all threads) instead: on a
// machine busy with other work they show what the work needed.
// Two kinds of image: "rotated", interpolated values as kelo_rot writes them
// (full mantissas, dummy corners), and "counts", whole photon counts with
// noise on rings as a detector records them.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>
#ifdef KELO_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "cmpr.hpp"
#include "cmpr_pieces.hpp"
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

// The least of the times given to it.
struct Least {
  double value = std::numeric_limits<double>::infinity();
  void operator()(double t) { value = std::min(value, t); }
};
double ratio(const Least& a, const Least& b) {
  return b.value > 0 && std::isfinite(a.value) ? a.value / b.value : 0;
}

void BM_SectionDeflate(benchmark::State& state) {
  const std::vector<float>& data = image(static_cast<int>(state.range(0)));
  state.SetLabel(std::string(KindName[state.range(0)]) +
                 (state.range(1) == 1 ? ", 1 thread" : ", all threads"));
  workers_set_count(static_cast<unsigned>(state.range(1)));
  std::vector<unsigned char> zout, out(Bytes + Bytes / 8 + 1024);
  Least zlib_time, cmpr_time, zlib_cpu, cmpr_cpu;
  std::size_t zlib_size = 0, cmpr_size = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    double cpu = process_cpu_seconds();
    zlib_size = zlib_gzip(data.data(), Bytes, zout);
    zlib_time(seconds_since(start));
    zlib_cpu(process_cpu_seconds() - cpu);

    start = std::chrono::steady_clock::now();
    cpu = process_cpu_seconds();
    const int rc =
        cmpr_deflate(out.data(), out.size(), data.data(), Bytes, CMPR_GZIP, &cmpr_size, nullptr);
    const double t = seconds_since(start);
    cmpr_cpu(process_cpu_seconds() - cpu);
    cmpr_time(t);
    state.SetIterationTime(t);
    if (rc != 0 || zlib_size == 0) {
      state.SkipWithError("compression failed");
      break;
    }
  }
  state.counters["threads"] = workers_count();
  workers_set_count(0);
  state.counters["zlib_ms"] = 1e3 * zlib_time.value;
  state.counters["ratio"] = ratio(cmpr_time, zlib_time);
  state.counters["cpu_ratio"] = ratio(cmpr_cpu, zlib_cpu);
  state.counters["size_ratio"] =
      zlib_size ? static_cast<double>(cmpr_size) / static_cast<double>(zlib_size) : 0;
}
BENCHMARK(BM_SectionDeflate)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// One encoder on the whole image in one call: its compressed size, 0 on
// failure.
enum Encoder { Libdeflate6, Libdeflate7, Isal1, Isal2, Isal3 };
const char* const EncoderName[] = {"libdeflate 6", "libdeflate 7", "ISA-L igzip 1", "ISA-L igzip 2",
                                   "ISA-L igzip 3"};

std::size_t encode(Encoder e, const void* in, std::size_t inlen, std::vector<unsigned char>& out) {
  out.resize(inlen + inlen / 8 + 1024);
  if (e == Libdeflate6 || e == Libdeflate7) {
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> c(
        libdeflate_alloc_compressor(e == Libdeflate6 ? 6 : 7), libdeflate_free_compressor);
    return c ? libdeflate_gzip_compress(c.get(), in, inlen, out.data(), out.size()) : 0;
  }
#ifdef KELO_HAVE_ISAL
  static const std::uint32_t level_buffer_size[] = {ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT,
                                                    ISAL_DEF_LVL3_DEFAULT};
  const int level = e - Isal1 + 1;
  std::vector<std::uint8_t> level_buffer(level_buffer_size[level - 1]);
  isal_zstream s;
  isal_deflate_init(&s);
  s.level = static_cast<std::uint32_t>(level);
  s.level_buf = level_buffer.data();
  s.level_buf_size = static_cast<std::uint32_t>(level_buffer.size());
  s.gzip_flag = IGZIP_GZIP;
  s.end_of_stream = 1;
  s.next_in = static_cast<std::uint8_t*>(const_cast<void*>(in));
  s.avail_in = static_cast<std::uint32_t>(inlen);
  s.next_out = out.data();
  s.avail_out = static_cast<std::uint32_t>(out.size());
  return isal_deflate(&s) == COMP_OK && s.internal_state.state == ZSTATE_END ? s.total_out : 0;
#else
  return 0;
#endif
}

void BM_Encoder(benchmark::State& state) {
  const std::vector<float>& data = image(static_cast<int>(state.range(0)));
  const auto encoder = static_cast<Encoder>(state.range(1));
  state.SetLabel(std::string(KindName[state.range(0)]) + ", " + EncoderName[encoder]);
  std::vector<unsigned char> zout, out;
  Least zlib_time, encoder_time;
  std::size_t zlib_size = 0, size = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    zlib_size = zlib_gzip(data.data(), Bytes, zout);
    zlib_time(seconds_since(start));
    start = std::chrono::steady_clock::now();
    size = encode(encoder, data.data(), Bytes, out);
    const double t = seconds_since(start);
    encoder_time(t);
    state.SetIterationTime(t);
    if (size == 0 || zlib_size == 0) {
      state.SkipWithError("compression failed or not built");
      break;
    }
  }
  state.counters["zlib_ms"] = 1e3 * zlib_time.value;
  state.counters["ratio"] = ratio(encoder_time, zlib_time);
  state.counters["size_ratio"] =
      zlib_size ? static_cast<double>(size) / static_cast<double>(zlib_size) : 0;
}
#ifdef KELO_HAVE_ISAL
constexpr long LastEncoder = Isal3;
#else
constexpr long LastEncoder = Libdeflate7;
#endif
BENCHMARK(BM_Encoder)
    ->ArgsProduct({{0, 1}, benchmark::CreateDenseRange(Libdeflate6, LastEncoder, 1)})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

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
  Least zlib_time, cmpr_time, zlib_cpu, cmpr_cpu;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    double cpu = process_cpu_seconds();
    const std::size_t zlib_got = zlib_inflate(zout, zlib_size, back.data(), Bytes);
    zlib_time(seconds_since(start));
    zlib_cpu(process_cpu_seconds() - cpu);

    start = std::chrono::steady_clock::now();
    cpu = process_cpu_seconds();
    std::size_t got = 0;
    const int rc =
        cmpr_inflate(back.data(), Bytes, out.data(), cmpr_size, CMPR_GZIP, &got, nullptr);
    const double t = seconds_since(start);
    cmpr_cpu(process_cpu_seconds() - cpu);
    cmpr_time(t);
    state.SetIterationTime(t);
    if (rc != 0 || got != Bytes || zlib_got != Bytes) {
      state.SkipWithError("decompression failed");
      break;
    }
  }
  state.counters["zlib_ms"] = 1e3 * zlib_time.value;
  state.counters["ratio"] = ratio(cmpr_time, zlib_time);
  state.counters["cpu_ratio"] = ratio(cmpr_cpu, zlib_cpu);
}
BENCHMARK(BM_SectionInflate)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The pieces of cmpr_deflate's stream, each a raw deflate stream once a
// final empty block ends it, inflated one after the other on one thread.
void BM_PieceInflate(benchmark::State& state) {
  const std::vector<float>& data = image(static_cast<int>(state.range(0)));
  const bool isal = state.range(1) == 1;
  state.SetLabel(std::string(KindName[state.range(0)]) +
                 (isal ? ", isal_inflate" : ", libdeflate"));
  std::vector<unsigned char> zout;
  const std::size_t zlib_size = zlib_gzip(data.data(), Bytes, zout);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::vector<cmpr_pieces::PieceInput> inputs;
  for (std::size_t at = 0; at < Bytes; at += cmpr_pieces::PIECE_SIZE)
    inputs.push_back({bytes + at, std::min(cmpr_pieces::PIECE_SIZE, Bytes - at)});
  std::vector<cmpr_pieces::Piece> pieces;
  cmpr_pieces::PieceCompressor compressor(CMPR_GZIP);
  if (zlib_size == 0 || compressor.run(inputs, true, pieces) != Z_OK) {
    state.SkipWithError("compression failed");
    return;
  }
  std::vector<std::vector<unsigned char>> streams;
  for (const auto& p : pieces) {
    streams.emplace_back(p.bytes, p.bytes + p.length);
    if (&p != &pieces.back())
      streams.back().insert(streams.back().end(), std::begin(cmpr_pieces::END_BLOCK),
                            std::end(cmpr_pieces::END_BLOCK));
  }
  std::vector<float> back(Pixels);
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  Least zlib_time, piece_time;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const std::size_t zlib_got = zlib_inflate(zout, zlib_size, back.data(), Bytes);
    zlib_time(seconds_since(start));
    start = std::chrono::steady_clock::now();
    std::size_t got = 0;
    auto* dest = reinterpret_cast<unsigned char*>(back.data());
    for (const auto& s : streams) {
      std::size_t n = 0;
      if (!isal) {
        if (libdeflate_deflate_decompress(d.get(), s.data(), s.size(), dest + got, Bytes - got,
                                          &n) != LIBDEFLATE_SUCCESS)
          break;
      } else {
#ifdef KELO_HAVE_ISAL
        inflate_state st;
        isal_inflate_init(&st);
        st.next_in = const_cast<std::uint8_t*>(s.data());
        st.avail_in = static_cast<std::uint32_t>(s.size());
        st.next_out = dest + got;
        st.avail_out = static_cast<std::uint32_t>(Bytes - got);
        if (isal_inflate_stateless(&st) != ISAL_DECOMP_OK) break;
        n = st.total_out;
#endif
      }
      got += n;
    }
    const double t = seconds_since(start);
    piece_time(t);
    state.SetIterationTime(t);
    if (got != Bytes || zlib_got != Bytes || std::memcmp(back.data(), data.data(), Bytes) != 0) {
      state.SkipWithError("decompression failed or not built");
      break;
    }
  }
  state.counters["zlib_ms"] = 1e3 * zlib_time.value;
  state.counters["least_ms"] = 1e3 * piece_time.value;
  state.counters["ratio"] = ratio(piece_time, zlib_time);
}
BENCHMARK(BM_PieceInflate)
#ifdef KELO_HAVE_ISAL
    ->ArgsProduct({{0, 1}, {0, 1}})
#else
    ->ArgsProduct({{0, 1}, {0}})
#endif
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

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

// Seconds "igzip -3 -T <threads>" takes to compress the file into another
// one; -1 when igzip is missing or fails.
double igzip(const std::string& input, const std::string& output, double* cpu) {
  const std::string cmd = "igzip -3 -T " + std::to_string(workers_count()) + " -c '" + input +
                          "' > '" + output + "' 2>/dev/null";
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
  Least plain, cmpr, gz, ig;
  double plain_cpu = 0, cmpr_cpu = 0, gz_cpu = 0, ig_cpu = 0;
  for (auto _ : state) {
    const double p = rotate("", "plain.vif", Images, &plain_cpu),
                 c = rotate("-cmpr gzip", "cmpr.vif", Images, &cmpr_cpu),
                 g = rotate("", "whole.vif.gz", Images, &gz_cpu);
    if (p < 0 || c < 0 || g < 0) {
      state.SkipWithError("kelo_rot failed");
      break;
    }
    plain(p);
    cmpr(c);
    gz(g);
    if (const double i = igzip(dir + "/plain.vif", dir + "/igzip.gz", &ig_cpu); i > 0) ig(i);
    state.SetIterationTime(c);
  }
  state.counters["threads"] = workers_count();
  state.counters["plain_ms"] = 1e3 * plain.value / Images;
  state.counters["cmpr_ms"] = 1e3 * cmpr.value / Images;
  state.counters["gz_ms"] = 1e3 * gz.value / Images;
  state.counters["igzip_ms"] = std::isfinite(ig.value) ? 1e3 * ig.value / Images : 0;
  state.counters["cmpr_ratio"] = ratio(cmpr, plain);
  state.counters["gz_ratio"] = ratio(gz, plain);
  auto above = [&](const Least& run) {
    Least extra;
    extra(run.value - plain.value);
    return ratio(extra, ig);
  };
  state.counters["cmpr_igzip"] = above(cmpr);
  state.counters["gz_igzip"] = above(gz);
  state.counters["cmpr_cpu_ratio"] = plain_cpu > 0 ? cmpr_cpu / plain_cpu : 0;
  state.counters["gz_cpu_ratio"] = plain_cpu > 0 ? gz_cpu / plain_cpu : 0;
  // The same in processor time, summed over the iterations.
  state.counters["cmpr_igzip_cpu"] = ig_cpu > 0 ? (cmpr_cpu - plain_cpu) / ig_cpu : 0;
  state.counters["gz_igzip_cpu"] = ig_cpu > 0 ? (gz_cpu - plain_cpu) / ig_cpu : 0;
}
BENCHMARK(BM_RotateSequence)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
