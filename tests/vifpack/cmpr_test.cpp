/*
 * Checks the cmpr compression layer end to end: name and extension rules, error texts,
 * cmpr_deflate and cmpr_inflate in memory, the FILE-based routines, and the piecewise compressor
 * in cmpr_pieces. Data come from seeded generators, so every run sees the same bytes. Each result
 * is inflated back by the routines themselves or read directly by zlib, gzip or Python. Output
 * must be a single gzip or zlib stream whatever KELO_THREADS says, and damaged or cut input must
 * fail with a status and a message on stderr. The gzip piece index is only an aid and never
 * decides the result.
 */
#include "cmpr.hpp"
#include "cmpr_pieces.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// Incompressible bytes from a seeded Mersenne Twister; the same seed always gives the same bytes.
std::vector<unsigned char> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v)
    b = static_cast<unsigned char>(gen());
  return v;
}

// Repeats the 11-byte word "scattering ", which deflate shrinks to a small fraction.
std::vector<unsigned char> text_bytes(std::size_t n) {
  std::vector<unsigned char> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<unsigned char>("scattering "[i % 11]);
  return v;
}

class TempDir : public ::testing::Test {
protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces XXXXXX and creates a unique directory.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/cmpr_test_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

void write_file(const std::string& name, const std::vector<unsigned char>& data) {
  FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // An empty vector writes an empty file. A failed ASSERT only returns from this helper, so the
  // calling test goes on.
  if (!data.empty()) {
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
  }
  std::fclose(f);
}

std::vector<unsigned char> read_file(const std::string& name) {
  std::vector<unsigned char> data;
  FILE* f = std::fopen(name.c_str(), "rb");
  // A file that cannot be opened reads as empty, exactly like an empty file.
  if (!f) return data;
  int c;
  while ((c = std::fgetc(f)) != EOF)
    data.push_back(static_cast<unsigned char>(c));
  std::fclose(f);
  return data;
}

} // namespace

TEST(CmprNames, ExtensionsAndFileTypes) {
  struct Case {
    const char* name;
    int method;
  } cases[] = {{"image.gz", 2},     {"image.Z", 3},    {"image.vif", 1},  {"image", 1},
               {"image.g", 1},      {"image.GZ", 1},   {"image.gzip", 1}, {"image.z", 1},
               {"image.zip", 1},    {"scan.z01", 1},   {"out.zebra", 1},  {"dir.gz/image", 1},
               {"image.vif.gz", 2}, {"dir.Z/image", 1}};
  // Only an exact lowercase .gz or uppercase .Z at the very end of the whole name gives 2 or 3.
  // Other case, longer or shorter endings, and extensions on a directory part all give 1.
  for (const auto& c : cases)
    EXPECT_EQ(cmpr_checkfiletype(c.name), c.method) << c.name;
  // An empty name has no extension and gives 1.
  EXPECT_EQ(cmpr_checkextension(""), 1);

  char buf[64];
  // cmpr_filename replaces the extension with the method's: it adds .gz, replaces .gz by .Z, or
  // drops .Z for method 1.
  EXPECT_STREQ(cmpr_filename(buf, sizeof buf, "a/image.vif", 2), "a/image.vif.gz");
  EXPECT_STREQ(cmpr_filename(buf, sizeof buf, "image.gz", 3), "image.Z");
  EXPECT_STREQ(cmpr_filename(buf, sizeof buf, "image.Z", 1), "image");
  // A 6-byte buffer holds 5 characters and the terminator, so the name is cut to image.
  EXPECT_STREQ(cmpr_filename(buf, 6, "image.vif", 2), "image");
}

TEST(CmprNames, ErrorTexts) {
  // The codes follow zlib's return values; -3 is Z_DATA_ERROR and -6 Z_VERSION_ERROR.
  EXPECT_STREQ(cmpr_errval2string(-1), "error reading or writing data buffer");
  EXPECT_STREQ(cmpr_errval2string(-3), "invalid or incomplete deflate data");
  EXPECT_STREQ(cmpr_errval2string(-6), "zlib version mismatch!");
  EXPECT_STREQ(cmpr_errval2string(-5), "");
  EXPECT_NE(std::string(cmpr_version()).find("1.5"), std::string::npos);
}

TEST(CmprBuffer, RoundTripBothMethodsAcrossChunks) {
  // 50000 bytes pass several CHUNK-sized pieces on both sides.
  for (int method : {CMPR_GZIP, CMPR_Z}) {
    // An output buffer only as large as the input is enough here because the text is so
    // repetitive.
    auto data = text_bytes(50000);
    std::vector<unsigned char> packed(data.size());
    std::size_t n = 0;
    // err starts at 99, so the check proves it was reset to 0.
    int err = 99;
    ASSERT_EQ(
        cmpr_deflate(packed.data(), packed.size(), data.data(), data.size(), method, &n, &err), 0);
    EXPECT_EQ(err, 0);
    ASSERT_GT(n, 2u);
    if (method == CMPR_GZIP) {
      // 0x1f 0x8b are the gzip magic bytes.
      EXPECT_EQ(packed[0], 0x1f);
      EXPECT_EQ(packed[1], 0x8b);
    } else {
      EXPECT_EQ(packed[0] & 0x0f, 8); // zlib header, deflate method
    }
    std::vector<unsigned char> back(data.size());
    std::size_t m = 0;
    ASSERT_EQ(cmpr_inflate(back.data(), back.size(), packed.data(), n, method, &m, &err), 0);
    EXPECT_EQ(m, data.size());
    EXPECT_EQ(back, data);
  }
}

TEST(CmprBuffer, OutputBufferLimits) {
  std::vector<unsigned char> zeros(1000, 0), out(1000);
  std::size_t n = 0;
  int err = 0;
  EXPECT_EQ(cmpr_deflate(out.data(), out.size(), zeros.data(), zeros.size(), CMPR_GZIP, &n, &err),
            0);
  // 1000 random bytes do not shrink, and the stream framing makes them longer than the 1000-byte
  // output, so deflate fails with -1.
  auto noise = random_bytes(1000, 7);
  testing::internal::CaptureStderr();
  EXPECT_EQ(cmpr_deflate(out.data(), out.size(), noise.data(), noise.size(), CMPR_GZIP, &n, &err),
            -1);
  EXPECT_EQ(err, -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "cmpr_deflate: error reading or writing data buffer ("),
            std::string::npos);
  // Empty input succeeds with nothing produced.
  EXPECT_EQ(cmpr_deflate(out.data(), out.size(), nullptr, 0, CMPR_GZIP, &n, &err), 0);
  EXPECT_EQ(n, 0u);
  // Inflating into a buffer that is too small fails with -1.
  std::vector<unsigned char> packed(2000);
  // 2000 bytes leave room for the noise stream, which is larger than its input.
  ASSERT_EQ(
      cmpr_deflate(packed.data(), packed.size(), noise.data(), noise.size(), CMPR_Z, &n, &err), 0);
  std::vector<unsigned char> small(500);
  testing::internal::CaptureStderr();
  // A null length pointer is accepted. The 500-byte buffer cannot take the 1000 inflated bytes.
  EXPECT_EQ(cmpr_inflate(small.data(), small.size(), packed.data(), n, CMPR_Z, nullptr, &err), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, -1);
  // An exactly sized buffer suffices.
  std::vector<unsigned char> exact(1000);
  EXPECT_EQ(cmpr_inflate(exact.data(), exact.size(), packed.data(), n, CMPR_Z, nullptr, &err), 0);
  EXPECT_EQ(exact, noise);
}

TEST(CmprBuffer, BadMethodAndCorruptInput) {
  std::vector<unsigned char> data(100, 1), out(200);
  int err = 0;
  testing::internal::CaptureStderr();
  // Method 1, the one for plain names, is no compression method for cmpr_deflate.
  EXPECT_EQ(cmpr_deflate(out.data(), out.size(), data.data(), data.size(), 1, nullptr, &err), -1);
  EXPECT_EQ(err, -1);
  // A hundred bytes of value 1 are no gzip stream, so inflate reports -3.
  EXPECT_EQ(
      cmpr_inflate(out.data(), out.size(), data.data(), data.size(), CMPR_GZIP, nullptr, &err), -1);
  EXPECT_EQ(err, -3);
  testing::internal::GetCapturedStderr();
}

TEST(CmprBuffer, TruncatedStreamFailsInMemoryAndFromStream) {
  auto data = text_bytes(20000);
  std::vector<unsigned char> packed(data.size());
  std::size_t n = 0;
  ASSERT_EQ(
      cmpr_deflate(packed.data(), packed.size(), data.data(), data.size(), CMPR_GZIP, &n, nullptr),
      0);
  std::vector<unsigned char> back(data.size());
  int err = 0;
  testing::internal::CaptureStderr();
  // Dropping the last 6 bytes cuts into the gzip trailer, so the stream never reaches its end.
  EXPECT_EQ(cmpr_inflate(back.data(), back.size(), packed.data(), n - 6, CMPR_GZIP, nullptr, &err),
            -1);
  std::string msg = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, -3);
  EXPECT_NE(msg.find("inflate should report Z_STREAM_END\n"), std::string::npos);
  EXPECT_NE(msg.find("cmpr_inflate: invalid or incomplete deflate data ("), std::string::npos);

  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // Trailing bytes after the stream must not be read beyond inlen.
  std::fwrite(packed.data(), 1, n, f);
  std::fputs("tail", f);
  std::rewind(f);
  std::size_t m = 0;
  // ftell equal to n afterwards shows that cmpr_frinflate stopped at inlen and left the tail
  // unread.
  EXPECT_EQ(cmpr_frinflate(back.data(), back.size(), f, n, CMPR_GZIP, &m, &err), 0);
  EXPECT_EQ(m, data.size());
  EXPECT_EQ(back, data);
  EXPECT_EQ(std::ftell(f), static_cast<long>(n));
  std::rewind(f);
  testing::internal::CaptureStderr();
  // Half the stream is too little, and the call fails with -3.
  EXPECT_EQ(cmpr_frinflate(back.data(), back.size(), f, n / 2, CMPR_GZIP, &m, &err), -1);
  EXPECT_EQ(err, -3);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cmpr_frinflate: "), std::string::npos);
  std::fclose(f);
}

TEST_F(TempDir, GzipFileIsStandardAndRoundTrips) {
  auto data = text_bytes(70000);
  auto extra = random_bytes(5000, 3);
  // 75000 bytes of text followed by noise, so blocks of both kinds occur.
  data.insert(data.end(), extra.begin(), extra.end());
  write_file(path("plain"), data);
  FILE* in = std::fopen(path("plain").c_str(), "rb");
  FILE* out = std::fopen(path("plain.gz").c_str(), "wb");
  std::size_t n = 0;
  int err = 9;
  ASSERT_EQ(cmpr_deflatefile(out, in, CMPR_GZIP, &n, &err), 0);
  EXPECT_EQ(err, 0);
  std::fclose(in);
  std::fclose(out);
  // The reported size equals the number of bytes in the file.
  EXPECT_EQ(read_file(path("plain.gz")).size(), n);
  // The external check runs only where gzip is installed: -t tests the file, and -dc must give
  // back the input.
  if (std::system("gzip --version >/dev/null 2>&1") == 0) {
    std::string cmd = "gzip -t '" + path("plain.gz") + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    cmd = "gzip -dc '" + path("plain.gz") + "' > '" + path("viagzip") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_file(path("viagzip")), data);
  }
  in = std::fopen(path("plain.gz").c_str(), "rb");
  out = std::fopen(path("back").c_str(), "wb");
  ASSERT_EQ(cmpr_inflatefile(out, in, CMPR_GZIP, &n, &err), 0);
  EXPECT_EQ(err, 1); // stream ended normally
  EXPECT_EQ(n, data.size());
  std::fclose(in);
  std::fclose(out);
  EXPECT_EQ(read_file(path("back")), data);
}

TEST_F(TempDir, ZFileRoundTrips) {
  auto data = text_bytes(40000);
  write_file(path("plain"), data);
  FILE* in = std::fopen(path("plain").c_str(), "rb");
  FILE* out = std::tmpfile();
  // Null size and error pointers are accepted.
  ASSERT_EQ(cmpr_deflatefile(out, in, CMPR_Z, nullptr, nullptr), 0);
  std::fclose(in);
  std::rewind(out);
  EXPECT_EQ(std::fgetc(out) & 0x0f, 8); // zlib framing, not LZW (0x1f 0x9d)
  std::rewind(out);
  FILE* back = std::tmpfile();
  std::size_t n = 0;
  ASSERT_EQ(cmpr_inflatefile(back, out, CMPR_Z, &n, nullptr), 0);
  EXPECT_EQ(n, data.size());
  std::fclose(out);
  std::fclose(back);
}

// A compressed file cut short must fail, not yield the part before the cut.
TEST_F(TempDir, TruncatedFileFailsToInflate) {
  auto data = random_bytes(60000, 11);
  std::vector<unsigned char> packed(70000);
  std::size_t n = 0;
  ASSERT_EQ(
      cmpr_deflate(packed.data(), packed.size(), data.data(), data.size(), CMPR_GZIP, &n, nullptr),
      0);
  // The second half of a noise stream is dropped, so the file ends inside the deflate data.
  packed.resize(n / 2);
  write_file(path("cut.gz"), packed);
  FILE* in = std::fopen(path("cut.gz").c_str(), "rb");
  FILE* out = std::tmpfile();
  int err = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(cmpr_inflatefile(out, in, CMPR_GZIP, &n, &err), -1);
  std::string msg = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, -3);
  EXPECT_NE(msg.find("inflate should report Z_STREAM_END\n"), std::string::npos);
  EXPECT_NE(msg.find("cmpr_inflatefile: invalid or incomplete deflate data"), std::string::npos);
  std::fclose(in);
  std::fclose(out);
  // An empty file holds no stream at all.
  write_file(path("empty.gz"), {});
  in = std::fopen(path("empty.gz").c_str(), "rb");
  out = std::tmpfile();
  testing::internal::CaptureStderr();
  EXPECT_EQ(cmpr_inflatefile(out, in, CMPR_GZIP, &n, &err), -1);
  testing::internal::GetCapturedStderr();
  std::fclose(in);
  std::fclose(out);
}

namespace {

// Sets KELO_THREADS for the lifetime of the object.
class ThreadsSetting {
public:
  explicit ThreadsSetting(const char* value) {
    // The old value is kept for the destructor to restore; if there was none, the variable is
    // removed again.
    if (const char* old = std::getenv("KELO_THREADS")) old_ = old;
    setenv("KELO_THREADS", value, 1);
  }
  ~ThreadsSetting() {
    if (old_.empty())
      unsetenv("KELO_THREADS");
    else
      setenv("KELO_THREADS", old_.c_str(), 1);
  }

private:
  std::string old_;
};

// Runs of text, noise (stored blocks), zeros and float ramps, so that pieces
// and their last blocks come in every kind.
std::vector<unsigned char> mixed_bytes(std::size_t n) {
  std::vector<unsigned char> v;
  v.reserve(n);
  unsigned seed = 1;
  // Runs follow seed % 4 with seed starting at 1: noise seeded by its run number, zeros, float
  // ramp, text, then noise again. Each run is cut to what is still missing; for n = 1300000 that
  // gives 1200000 noise bytes, 70000 zeros and 30000 ramp bytes.
  while (v.size() < n) {
    std::vector<unsigned char> run;
    switch (seed % 4) {
    case 0:
      run = text_bytes(300000);
      break;
    case 1:
      run = random_bytes(1200000, seed);
      break;
    case 2:
      run.assign(70000, 0);
      break;
    default:
      for (int i = 0; i < 200000; ++i) {
        // The values repeat every 977 floats and are stored in the machine's byte order, 800000
        // bytes per run.
        const float f = 100.0f + 0.37f * static_cast<float>(i % 977);
        const auto* b = reinterpret_cast<const unsigned char*>(&f);
        run.insert(run.end(), b, b + 4);
      }
    }
    ++seed;
    run.resize(std::min(run.size(), n - v.size()));
    v.insert(v.end(), run.begin(), run.end());
  }
  return v;
}

// zlib's own reading of the stream in one pass: true when it ends exactly
// at the stream's last byte with the expected data.
bool zlib_reads_one_stream(const unsigned char* packed, std::size_t n, int window_bits,
                           const std::vector<unsigned char>& expected) {
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) return false;
  // One byte more than expected, so surplus output shows in total_out instead of being cut off.
  std::vector<unsigned char> out(expected.size() + 1);
  z.next_in = const_cast<unsigned char*>(packed);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // Z_FINISH with all input and enough output asks zlib to finish in one pass.
  const int rc = inflate(&z, Z_FINISH);
  // avail_in 0 means the stream ended exactly at its last byte, with nothing left after it.
  const bool ok = rc == Z_STREAM_END && z.avail_in == 0 && z.total_out == expected.size() &&
                  std::equal(expected.begin(), expected.end(), out.begin());
  inflateEnd(&z);
  return ok;
}

// Runs a Python program with the Debian interpreter; its exit code.
int run_python(const std::string& program, const std::string& args) {
  // The shell gets the program inside single quotes, so the program must not contain any itself.
  // system returns the shell's encoded status, 0 on success.
  return std::system(("/usr/bin/python3 -c '" + program + "' " + args).c_str());
}

} // namespace

// Streams of zlib's making, with every kind of block, continued the way
// pieces are joined: zlib must read them as one stream with the next piece.
TEST(CmprPieces, ContinuedStreamsJoinAnyKindOfBlock) {
  const auto data = mixed_bytes(400000);
  struct Case {
    int level, strategy;
    bool flushes;
  } cases[] = {{0, Z_DEFAULT_STRATEGY, false}, // stored blocks
               {6, Z_FIXED, true},             // fixed codes, flushes between
               {9, Z_DEFAULT_STRATEGY, true},  // dynamic codes
               {1, Z_HUFFMAN_ONLY, false}};
  for (const Case& c : cases) {
    z_stream z{};
    // Window bits -15 give raw deflate without header or trailer, the form in which pieces are
    // joined.
    ASSERT_EQ(deflateInit2(&z, c.level, Z_DEFLATED, -15, 9, c.strategy), Z_OK);
    // deflateBound plus slack covers the extra bytes of the full flushes.
    std::vector<unsigned char> raw(deflateBound(&z, data.size()) + 1024);
    z.next_out = raw.data();
    z.avail_out = static_cast<uInt>(raw.size());
    // With flushes the input goes in parts of 50000 bytes, each ended by a full flush; the last
    // part uses Z_FINISH and must end the stream.
    const std::size_t part = c.flushes ? 50000 : data.size();
    for (std::size_t at = 0; at < data.size(); at += part) {
      z.next_in = const_cast<unsigned char*>(data.data() + at);
      z.avail_in = static_cast<uInt>(std::min(part, data.size() - at));
      const bool last = at + part >= data.size();
      ASSERT_EQ(deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH), last ? Z_STREAM_END : Z_OK);
    }
    raw.resize(z.total_out);
    deflateEnd(&z);

    std::vector<unsigned char> joined = raw;
    // continue_stream needs CONTINUE_ROOM spare bytes after the stream. It rewrites the stream in
    // place and returns the new length, which must exceed the old one.
    joined.resize(raw.size() + cmpr_pieces::CONTINUE_ROOM);
    const std::size_t n = cmpr_pieces::continue_stream(joined.data(), raw.size());
    ASSERT_GT(n, raw.size()) << c.level << " " << c.strategy;
    joined.resize(n);
    joined.insert(joined.end(), raw.begin(), raw.end()); // the same piece again, final
    std::vector<unsigned char> twice = data;
    twice.insert(twice.end(), data.begin(), data.end());
    // Read as one raw stream, the result must give the data twice.
    EXPECT_TRUE(zlib_reads_one_stream(joined.data(), joined.size(), -15, twice))
        << c.level << " " << c.strategy;

    // A cut stream is no complete stream and stays as it is.
    std::vector<unsigned char> cut(raw.begin(), raw.begin() + static_cast<long>(raw.size() / 2));
    const auto before = cut;
    cut.resize(before.size() + cmpr_pieces::CONTINUE_ROOM);
    // Half a stream yields 0, and the compare below shows that no byte was changed.
    EXPECT_EQ(cmpr_pieces::continue_stream(cut.data(), before.size()), 0u);
    cut.resize(before.size());
    EXPECT_EQ(cut, before);
  }
}

// Buffers of several pieces: one gzip or zlib stream that zlib reads in one
// pass, the same bytes whatever the number of threads, read back by the
// routines; the piece index of gzip is only an aid.
TEST(CmprPieces, BuffersOfManyPiecesAreOneStream) {
  // Sizes of exactly one piece, exactly two, and one that reaches into a fourth piece.
  for (std::size_t size : {cmpr_pieces::PIECE_SIZE, 2 * cmpr_pieces::PIECE_SIZE,
                           3 * cmpr_pieces::PIECE_SIZE + 12345}) {
    const auto data = mixed_bytes(size);
    for (int method : {CMPR_GZIP, CMPR_Z}) {
      std::vector<std::vector<unsigned char>> results;
      for (const char* threads : {"1", "3"}) {
        ThreadsSetting setting(threads);
        // An eighth of the size plus 1024 bytes covers noise that grows in compression.
        std::vector<unsigned char> packed(size + size / 8 + 1024);
        std::size_t n = 0;
        ASSERT_EQ(
            cmpr_deflate(packed.data(), packed.size(), data.data(), size, method, &n, nullptr), 0);
        packed.resize(n);
        // The output for each thread count is kept so the two can be compared byte for byte.
        results.push_back(packed);
        // Window bits 31 make zlib expect gzip framing, 15 zlib framing.
        EXPECT_TRUE(zlib_reads_one_stream(packed.data(), n, method == CMPR_GZIP ? 31 : 15, data))
            << size << " " << method;
        std::vector<unsigned char> back(size);
        std::size_t m = 0;
        ASSERT_EQ(cmpr_inflate(back.data(), size, packed.data(), n, method, &m, nullptr), 0);
        EXPECT_EQ(m, size);
        EXPECT_TRUE(back == data);
        if (method == CMPR_GZIP && size > cmpr_pieces::PIECE_SIZE) {
          std::fill(back.begin(), back.end(), 0);
          // A gzip stream of more than one piece carries an index, and a false return here means
          // the index was not used.
          EXPECT_TRUE(cmpr_pieces::inflate_indexed_gzip(back.data(), size, packed.data(), n, &m))
              << "the piece index is not used";
          EXPECT_TRUE(m == size && back == data);
        }
      }
      EXPECT_TRUE(results[0] == results[1]) << "output depends on the thread count";
    }
  }
}

// The default level means zlib's default level's size. With ISA-L the
// pieces of whole counts with noise, which igzip packs a quarter larger, are
// compressed by libdeflate; interpolated values stay with igzip. Pieces of
// both kinds in one buffer still make one stream.
TEST(CmprPieces, SizeIsThatOfZlibsDefaultLevel) {
  if (!cmpr_pieces::isal_compression()) GTEST_SKIP() << "libdeflate's level 6 alone";
  // A quarter of PIECE_SIZE floats fills exactly one piece per kind; the two kinds together fill
  // two pieces.
  const std::size_t pixels = cmpr_pieces::PIECE_SIZE / 4;
  std::vector<float> counts(pixels), interpolated(pixels);
  unsigned state = 12345;
  for (std::size_t i = 0; i < pixels; ++i) {
    // A seeded linear congruential generator; bits 16 to 18 add noise of 0 to 7 counts.
    state = state * 1103515245u + 12345u;
    // Rows of 1024 pixels, with x from -500 to 523 and y from -120 up, give rings around a point
    // near the middle.
    const long x = static_cast<long>(i % 1024) - 500, y = static_cast<long>(i / 1024) - 120;
    counts[i] = static_cast<float>(100 + ((x * x + y * y) / 4000) % 50 + ((state >> 16) & 7));
    interpolated[i] = 100.0f + 50.0f * std::cos(0.05f * std::hypot(float(x), float(y)) + 1) +
                      0.37f * static_cast<float>(i % 7);
  }
  auto bytes = [](const std::vector<float>& v) {
    const auto* b = reinterpret_cast<const unsigned char*>(v.data());
    return std::vector<unsigned char>(b, b + v.size() * sizeof(float));
  };
  auto both = bytes(counts), second = bytes(interpolated);
  both.insert(both.end(), second.begin(), second.end());
  struct Case {
    const char* what;
    std::vector<unsigned char> data;
  } cases[] = {{"counts", bytes(counts)}, {"interpolated", second}, {"both", both}};
  for (const Case& c : cases) {
    std::vector<unsigned char> zlib_packed;
    uLongf zlib_size = compressBound(c.data.size());
    zlib_packed.resize(zlib_size);
    ASSERT_EQ(compress2(zlib_packed.data(), &zlib_size, c.data.data(), c.data.size(),
                        Z_DEFAULT_COMPRESSION),
              Z_OK);
    std::vector<unsigned char> packed(c.data.size() + c.data.size() / 8 + 1024);
    std::size_t n = 0;
    ASSERT_EQ(cmpr_deflate(packed.data(), packed.size(), c.data.data(), c.data.size(), CMPR_Z, &n,
                           nullptr),
              0);
    // The piecewise output may be at most 1% larger than zlib's own output at
    // Z_DEFAULT_COMPRESSION.
    EXPECT_LT(static_cast<double>(n), 1.01 * static_cast<double>(zlib_size)) << c.what;
    EXPECT_TRUE(zlib_reads_one_stream(packed.data(), n, 15, c.data)) << c.what;
  }
}

TEST(CmprPieces, PieceIndexThatLiesIsNotTrusted) {
  // Three full pieces and a short fourth one.
  const std::size_t size = 3 * cmpr_pieces::PIECE_SIZE + 100;
  const auto data = mixed_bytes(size);
  std::vector<unsigned char> packed(size + size / 8 + 1024);
  std::size_t n = 0;
  ASSERT_EQ(cmpr_deflate(packed.data(), packed.size(), data.data(), size, CMPR_GZIP, &n, nullptr),
            0);
  packed.resize(n);
  // In a gzip header byte 3 holds the flags, and 0x04 is FEXTRA. The subfield id KP follows the
  // two length bytes at 10 and 11.
  ASSERT_EQ(packed[3], 0x04); // the extra field holds the index
  ASSERT_EQ(packed[12], 'K');
  ASSERT_EQ(packed[13], 'P');
  // Index: piece size at 16, compressed sizes from 20 on.
  auto lied = packed;
  std::swap_ranges(lied.begin() + 20, lied.begin() + 24,
                   lied.begin() + 24); // first two sizes exchanged
  auto bigger_pieces = packed;
  bigger_pieces[18] ^= 0x01; // piece size 1 MiB + 64 KiB
  for (const auto* stream : {&lied, &bigger_pieces}) {
    std::vector<unsigned char> back(size);
    std::size_t m = 0;
    // Both false indexes still inflate to the exact data and the full size.
    ASSERT_EQ(cmpr_inflate(back.data(), size, stream->data(), n, CMPR_GZIP, &m, nullptr), 0);
    EXPECT_EQ(m, size);
    EXPECT_TRUE(back == data);
  }
  // Damaged data fail however they are read.
  auto damaged = packed;
  // One flipped bit in the middle of the compressed data must be caught, with Z_DATA_ERROR in err.
  damaged[n / 2] ^= 0x10;
  std::vector<unsigned char> back(size);
  int err = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(cmpr_inflate(back.data(), size, damaged.data(), n, CMPR_GZIP, nullptr, &err), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cmpr_inflate: "), std::string::npos);
  EXPECT_EQ(err, Z_DATA_ERROR);
}

// Streams that zlib wrote, as files of earlier versions hold them, with
// parameters and header fields of every kind.
TEST(CmprBuffer, StreamsWrittenByZlibStayReadable) {
  // 1500000 bytes: noise, zeros and the start of the float ramp.
  const auto data = mixed_bytes(1500000);
  struct Case {
    int level, window_bits, mem_level, strategy;
    bool named;
  } cases[] = {{-1, 31, 8, Z_DEFAULT_STRATEGY, false},
               {9, 31, 9, Z_FILTERED, true},
               {1, 31, 1, Z_RLE, false},
               {-1, 15, 8, Z_DEFAULT_STRATEGY, false},
               {9, 9, 9, Z_DEFAULT_STRATEGY, false}};
  // The cases are gzip at defaults; gzip at maximum level with the filtered strategy and a file
  // name; run-length coding at the smallest memory level; zlib framing; and zlib with a 512-byte
  // window.
  for (const Case& c : cases) {
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, c.level, Z_DEFLATED, c.window_bits, c.mem_level, c.strategy), Z_OK);
    gz_header header{};
    char name[] = "image.vif";
    header.name = reinterpret_cast<Bytef*>(name);
    // The header reaches the stream only when deflateSetHeader is called, which happens only in
    // the named case.
    if (c.named) {
      ASSERT_EQ(deflateSetHeader(&z, &header), Z_OK);
    }
    std::vector<unsigned char> packed(deflateBound(&z, data.size()));
    z.next_in = const_cast<unsigned char*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    const std::size_t n = z.total_out;
    deflateEnd(&z);
    // In zlib, window bits above 15 select gzip framing, so the matching method is chosen here.
    const int method = c.window_bits > 15 ? CMPR_GZIP : CMPR_Z;
    std::vector<unsigned char> back(data.size());
    std::size_t m = 0;
    ASSERT_EQ(cmpr_inflate(back.data(), back.size(), packed.data(), n, method, &m, nullptr), 0)
        << c.level;
    EXPECT_EQ(m, data.size());
    EXPECT_TRUE(back == data);
  }
}

// Whole files are compressed in batches of pieces: sizes at the edges of
// pieces and batches (two threads: batches of four pieces). The program,
// gzip and Python's gzip all read the one stream.
TEST_F(TempDir, FilesOfManyPiecesAreOneGzipStream) {
  ThreadsSetting setting("2");
  const std::size_t piece = cmpr_pieces::PIECE_SIZE;
  // Sizes 0 and 1, one full piece, four pieces that fill one batch exactly, and one byte into a
  // second batch.
  const std::size_t sizes[] = {0, 1, piece, 4 * piece, 4 * piece + 1};
  std::string names;
  for (std::size_t size : sizes) {
    const auto data = mixed_bytes(size);
    const std::string plain = path(("p" + std::to_string(size)).c_str());
    write_file(plain, data);
    for (int method : {CMPR_GZIP, CMPR_Z}) {
      const std::string packed = plain + (method == CMPR_GZIP ? ".gz" : ".Z");
      FILE* in = std::fopen(plain.c_str(), "rb");
      FILE* out = std::fopen(packed.c_str(), "wb");
      std::size_t n = 0;
      ASSERT_EQ(cmpr_deflatefile(out, in, method, &n, nullptr), 0);
      std::fclose(in);
      std::fclose(out);
      const auto bytes = read_file(packed);
      // The returned size equals the file's length.
      EXPECT_EQ(bytes.size(), n);
      EXPECT_TRUE(zlib_reads_one_stream(bytes.data(), n, method == CMPR_GZIP ? 31 : 15, data))
          << size;
      in = std::fopen(packed.c_str(), "rb");
      out = std::fopen(path("back").c_str(), "wb");
      ASSERT_EQ(cmpr_inflatefile(out, in, method, &n, nullptr), 0);
      std::fclose(in);
      std::fclose(out);
      EXPECT_TRUE(read_file(path("back")) == data) << size;
    }
    // Here gzip must be installed, since this check does not first ask whether gzip exists.
    EXPECT_EQ(std::system(("gzip -t '" + plain + ".gz'").c_str()), 0) << size;
    // The path of each plain file is collected, quoted for the shell, for a single Python run.
    names += " '" + plain + "'";
  }
  // Python's gzip module reads each .gz file and zlib.decompress each .Z file; a failed assertion
  // gives a non-zero exit.
  const char* check = "import gzip, sys, zlib\n"
                      "for p in sys.argv[1:]:\n"
                      "    d = open(p, \"rb\").read()\n"
                      "    assert gzip.open(p + \".gz\").read() == d, p\n"
                      "    assert zlib.decompress(open(p + \".Z\", \"rb\").read()) == d, p\n";
  EXPECT_EQ(run_python(check, names), 0);
}
// A file of several members (concatenated files, parallel compressors) is
// inflated whole; bytes after a member that start no member are an error.
TEST_F(TempDir, FileOfSeveralMembers) {
  const auto first = random_bytes(30000, 3), second = text_bytes(50000);
  // A lambda that returns a value cannot use ASSERT, so a failed pack is only reported through
  // EXPECT.
  auto pack = [](const std::vector<unsigned char>& data, int method) {
    // 1024 bytes of slack let the 30000 noise bytes grow.
    std::vector<unsigned char> packed(data.size() + 1024);
    std::size_t n = 0;
    EXPECT_EQ(
        cmpr_deflate(packed.data(), packed.size(), data.data(), data.size(), method, &n, nullptr),
        0);
    packed.resize(n);
    return packed;
  };
  auto join = [](std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The expected output of the cases that succeed: both inputs back to back.
  const std::vector<unsigned char> whole = join(first, second);
  // The second gzip member; the last case also uses only its first 200 bytes.
  const std::vector<unsigned char> member2 = pack(second, CMPR_GZIP);
  struct Case {
    const char* what;
    std::vector<unsigned char> file;
    int method;
    bool ok;
  } cases[] = {
      {"two gzip members", join(pack(first, CMPR_GZIP), member2), CMPR_GZIP, true},
      {"two zlib streams", join(pack(first, CMPR_Z), pack(second, CMPR_Z)), CMPR_Z, true},
      {"a member and bytes that are no member", join(pack(first, CMPR_GZIP), text_bytes(100)),
       CMPR_GZIP, false},
      {"a member and a cut member",
       join(pack(first, CMPR_GZIP), {member2.begin(), member2.begin() + 200}), CMPR_GZIP, false},
  };
  for (const Case& c : cases) {
    write_file(path("members.gz"), c.file);
    FILE* in = std::fopen(path("members.gz").c_str(), "rb");
    FILE* out = std::fopen(path("back").c_str(), "wb");
    std::size_t n = 0;
    int err = 0;
    // stderr is captured only to keep the messages of the failing cases quiet.
    testing::internal::CaptureStderr();
    const int rc = cmpr_inflatefile(out, in, c.method, &n, &err);
    testing::internal::GetCapturedStderr();
    std::fclose(in);
    std::fclose(out);
    // Success returns 0 and failure -1; the output is compared only on success.
    EXPECT_EQ(rc, c.ok ? 0 : -1) << c.what;
    if (c.ok) {
      EXPECT_EQ(read_file(path("back")), whole) << c.what;
    }
  }
}
