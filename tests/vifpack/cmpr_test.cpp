#include "cmpr.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(gen());
  return v;
}

std::vector<unsigned char> text_bytes(std::size_t n) {
  std::vector<unsigned char> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>("scattering "[i % 11]);
  return v;
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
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
  if (!data.empty()) {
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
  }
  std::fclose(f);
}

std::vector<unsigned char> read_file(const std::string& name) {
  std::vector<unsigned char> data;
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return data;
  int c;
  while ((c = std::fgetc(f)) != EOF) data.push_back(static_cast<unsigned char>(c));
  std::fclose(f);
  return data;
}

}  // namespace

TEST(CmprNames, ExtensionsAndFileTypes) {
  struct Case {
    const char* name;
    int method;
  } cases[] = {{"image.gz", 2}, {"image.GZ", 2}, {"image.gzip", 2}, {"image.Z", 3},
               {"image.zip", 3}, {"image.vif", 1}, {"image", 1},     {"dir.gz/image", 2},
               {"image.g", 1}};
  for (const auto& c : cases) EXPECT_EQ(cmpr_checkfiletype(c.name), c.method) << c.name;
  EXPECT_EQ(cmpr_checkextension(""), 1);

  char buf[64];
  EXPECT_STREQ(cmpr_filename(buf, sizeof buf, "a/image.vif", 2), "a/image.vif.gz");
  EXPECT_STREQ(cmpr_filename(buf, sizeof buf, "image.gz", 3), "image.Z");
  EXPECT_STREQ(cmpr_filename(buf, sizeof buf, "image.Z", 1), "image");
  EXPECT_STREQ(cmpr_filename(buf, 6, "image.vif", 2), "image");
}

TEST(CmprNames, ErrorTexts) {
  EXPECT_STREQ(cmpr_errval2string(-1), "error reading or writing data buffer");
  EXPECT_STREQ(cmpr_errval2string(-3), "invalid or incomplete deflate data");
  EXPECT_STREQ(cmpr_errval2string(-6), "zlib version mismatch!");
  EXPECT_STREQ(cmpr_errval2string(-5), "");
  EXPECT_NE(std::string(cmpr_version()).find("1.5"), std::string::npos);
}

TEST(CmprBuffer, RoundTripBothMethodsAcrossChunks) {
  // 50000 bytes pass several CHUNK-sized pieces on both sides.
  for (int method : {CMPR_GZIP, CMPR_Z}) {
    auto data = text_bytes(50000);
    std::vector<unsigned char> packed(data.size());
    std::size_t n = 0;
    int err = 99;
    ASSERT_EQ(cmpr_deflate(packed.data(), packed.size(), data.data(), data.size(), method, &n, &err), 0);
    EXPECT_EQ(err, 0);
    ASSERT_GT(n, 2u);
    if (method == CMPR_GZIP) {
      EXPECT_EQ(packed[0], 0x1f);
      EXPECT_EQ(packed[1], 0x8b);
    } else {
      EXPECT_EQ(packed[0] & 0x0f, 8);  // zlib header, deflate method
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
  EXPECT_EQ(cmpr_deflate(out.data(), out.size(), zeros.data(), zeros.size(), CMPR_GZIP, &n, &err), 0);
  auto noise = random_bytes(1000, 7);
  testing::internal::CaptureStderr();
  EXPECT_EQ(cmpr_deflate(out.data(), out.size(), noise.data(), noise.size(), CMPR_GZIP, &n, &err), -1);
  EXPECT_EQ(err, -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cmpr_deflate: error reading or writing data buffer ("),
            std::string::npos);
  // Empty input succeeds with nothing produced.
  EXPECT_EQ(cmpr_deflate(out.data(), out.size(), nullptr, 0, CMPR_GZIP, &n, &err), 0);
  EXPECT_EQ(n, 0u);
  // Inflating into a buffer that is too small fails with -1.
  std::vector<unsigned char> packed(2000);
  ASSERT_EQ(cmpr_deflate(packed.data(), packed.size(), noise.data(), noise.size(), CMPR_Z, &n, &err), 0);
  std::vector<unsigned char> small(500);
  testing::internal::CaptureStderr();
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
  EXPECT_EQ(cmpr_deflate(out.data(), out.size(), data.data(), data.size(), 1, nullptr, &err), -1);
  EXPECT_EQ(err, -1);
  EXPECT_EQ(cmpr_inflate(out.data(), out.size(), data.data(), data.size(), CMPR_GZIP, nullptr, &err), -1);
  EXPECT_EQ(err, -3);
  testing::internal::GetCapturedStderr();
}

TEST(CmprBuffer, TruncatedStreamFailsInMemoryAndFromStream) {
  auto data = text_bytes(20000);
  std::vector<unsigned char> packed(data.size());
  std::size_t n = 0;
  ASSERT_EQ(cmpr_deflate(packed.data(), packed.size(), data.data(), data.size(), CMPR_GZIP, &n, nullptr), 0);
  std::vector<unsigned char> back(data.size());
  int err = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(cmpr_inflate(back.data(), back.size(), packed.data(), n - 6, CMPR_GZIP, nullptr, &err), -1);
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
  EXPECT_EQ(cmpr_frinflate(back.data(), back.size(), f, n, CMPR_GZIP, &m, &err), 0);
  EXPECT_EQ(m, data.size());
  EXPECT_EQ(back, data);
  EXPECT_EQ(std::ftell(f), static_cast<long>(n));
  std::rewind(f);
  testing::internal::CaptureStderr();
  EXPECT_EQ(cmpr_frinflate(back.data(), back.size(), f, n / 2, CMPR_GZIP, &m, &err), -1);
  EXPECT_EQ(err, -3);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cmpr_frinflate: "), std::string::npos);
  std::fclose(f);
}

TEST_F(TempDir, GzipFileIsStandardAndRoundTrips) {
  auto data = text_bytes(70000);
  auto extra = random_bytes(5000, 3);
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
  EXPECT_EQ(read_file(path("plain.gz")).size(), n);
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
  EXPECT_EQ(err, 1);  // stream ended normally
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
  ASSERT_EQ(cmpr_deflatefile(out, in, CMPR_Z, nullptr, nullptr), 0);
  std::fclose(in);
  std::rewind(out);
  EXPECT_EQ(std::fgetc(out) & 0x0f, 8);  // zlib framing, not LZW (0x1f 0x9d)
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
  ASSERT_EQ(cmpr_deflate(packed.data(), packed.size(), data.data(), data.size(), CMPR_GZIP, &n, nullptr), 0);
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

// A file of several members (concatenated files, parallel compressors) is
// inflated whole; bytes after a member that start no member are an error.
TEST_F(TempDir, FileOfSeveralMembers) {
  const auto first = random_bytes(30000, 3), second = text_bytes(50000);
  auto pack = [](const std::vector<unsigned char>& data, int method) {
    std::vector<unsigned char> packed(data.size() + 1024);
    std::size_t n = 0;
    EXPECT_EQ(cmpr_deflate(packed.data(), packed.size(), data.data(), data.size(), method, &n, nullptr), 0);
    packed.resize(n);
    return packed;
  };
  auto join = [](std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<unsigned char> whole = join(first, second);
  const std::vector<unsigned char> member2 = pack(second, CMPR_GZIP);
  struct Case {
    const char* what;
    std::vector<unsigned char> file;
    int method;
    bool ok;
  } cases[] = {
      {"two gzip members", join(pack(first, CMPR_GZIP), member2), CMPR_GZIP, true},
      {"two zlib streams", join(pack(first, CMPR_Z), pack(second, CMPR_Z)), CMPR_Z, true},
      {"a member and bytes that are no member", join(pack(first, CMPR_GZIP), text_bytes(100)), CMPR_GZIP, false},
      {"a member and a cut member", join(pack(first, CMPR_GZIP), {member2.begin(), member2.begin() + 200}),
       CMPR_GZIP, false},
  };
  for (const Case& c : cases) {
    write_file(path("members.gz"), c.file);
    FILE* in = std::fopen(path("members.gz").c_str(), "rb");
    FILE* out = std::fopen(path("back").c_str(), "wb");
    std::size_t n = 0;
    int err = 0;
    testing::internal::CaptureStderr();
    const int rc = cmpr_inflatefile(out, in, c.method, &n, &err);
    testing::internal::GetCapturedStderr();
    std::fclose(in);
    std::fclose(out);
    EXPECT_EQ(rc, c.ok ? 0 : -1) << c.what;
    if (c.ok) {
      EXPECT_EQ(read_file(path("back")), whole) << c.what;
    }
  }
}
