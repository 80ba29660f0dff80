// Damaged and hostile files given to the built kelo_rot: the input and output
// files are written byte by byte, the program runs as a user would run it,
// and the exit status, the messages and what the output file holds afterwards
// are checked. A run never reports success when an image that exists could
// not be read, never shows another image's data under an image number, never
// writes where it cannot read back, and never hangs.
#include "cmpr.hpp"
#include "e2e/program_fixture.hpp"
#include "vifio.hpp"
#include "vifpack/vifio_test_util.hpp"

#include <sys/stat.h>

#include <bit>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// A limit of the address space that a run claiming 1.6 GB would exceed; not
// under AddressSanitizer, which reserves terabytes of shadow memory.
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* MemoryLimit = "";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr const char* MemoryLimit = "";
#else
constexpr const char* MemoryLimit = "ulimit -v 1000000 &&";
#endif
#else
constexpr const char* MemoryLimit = "ulimit -v 1000000 &&";
#endif

using Images = std::map<long, std::vector<float>>;

std::vector<float> values(long n) {
  const float v = static_cast<float>(4 * n);
  return {v - 3, v - 2, v - 1, v};
}

const char* machine_order() {
  return std::endian::native == std::endian::little ? "LowByteFirst" : "HighByteFirst";
}

std::string symbol(const std::string& key, const std::string& value) {
  return key + " = " + value + " ;\r\n";
}

// One block: the header (padded to header_len bytes when that is given),
// then the floats, then spaces up to binary_len bytes (0: the floats alone).
std::string block(const std::string& number, const std::vector<float>& data,
                  std::size_t header_len = 0, std::size_t binary_len = 0,
                  const std::string& dim1 = "2", const std::string& dim2 = "2") {
  const std::size_t bytes = data.size() * sizeof(float);
  const std::size_t section = binary_len ? binary_len : bytes;
  std::string header = "{\r\n" + symbol("VIF_DataBlockID", number + ".Image.Psd") +
                       symbol("VIF_BinarySize", std::to_string(section)) +
                       symbol("ByteOrder", machine_order()) + symbol("DataType", "FloatValue") +
                       symbol("Dim_1", dim1) + symbol("Dim_2", dim2);
  if (header_len) header += std::string(header_len - header.size() - 4, ' ');
  header += "\r\n}\n";
  std::string binary(section, ' ');
  std::memcpy(binary.data(), data.data(), bytes);
  return header + binary;
}

std::string aligned_block(long n) {
  return block(std::to_string(n), values(n), 512, 512);
}

std::string sequence(long count) {
  std::string file;
  for (long n = 1; n <= count; ++n)
    file += aligned_block(n);
  return file;
}

Images images(long first, long last) {
  Images expected;
  for (long n = first; n <= last; ++n)
    expected[n] = values(n);
  return expected;
}

// A gzip member of the bytes.
std::string gzip(const std::string& bytes) {
  std::string out(bytes.size() + 1024, '\0');
  std::size_t converted = 0;
  int errval = 0;
  EXPECT_EQ(cmpr_deflate(out.data(), out.size(), bytes.data(), bytes.size(), CMPR_GZIP, &converted,
                         &errval),
            0);
  out.resize(converted);
  return out;
}

class KeloRotDamaged : public ProgramTest {
protected:
  void SetUp() override {
    ProgramTest::SetUp();
    launcher = "timeout 60"; // a hang fails the test (exit code 124) instead of stopping the suite
  }
  void TearDown() override {
    vif_free_all();
    ProgramTest::TearDown();
  }

  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }

  // The images of memory 1 that the file holds (the numbers of these tests
  // are below 100, or the highest one), read back with the library.
  Images read_back(const std::string& name) {
    long low = 0, high = -1;
    int err = 0, status = 0;
    const int stream = vif_open_data_file(path(name).c_str(), "read", &err, &status);
    if (status == 0) {
      vif_search_minmax_number(stream, 1, &low, &high, &err, &status);
      vif_close_data_file(stream, &err, &status);
    }
    std::vector<long> numbers;
    for (long n = low; n <= high && n < 100; ++n)
      numbers.push_back(n);
    if (high >= 100) numbers.push_back(high);
    return read_float_images(path(name), numbers);
  }
};

} // namespace

TEST_F(KeloRotDamaged, DamagedInputs) {
  const std::string first = block("1", values(1));
  const std::string ten = sequence(10);
  const std::string second_dimension_unreadable =
      aligned_block(1) + block("2", values(2), 512, 512, "5x2") + aligned_block(3);
  struct Case {
    const char* what;
    std::string input;
    const char* name;
    const char* range;
    bool fails;          // ends with a failure status
    const char* message; // expected in what the run printed (empty: nothing)
    Images output;
  };
  const Case cases[] = {
      {"header of image 2 ends at byte 512 after an unaligned image 1",
       first + block("2", values(2), 512 - first.size()), "in.vif", "1 2 1", false, "",
       images(1, 2)},
      {"gzip file of two members", gzip(ten.substr(0, 4000)) + gzip(ten.substr(4000)), "in.vif.gz",
       "1 10 1", false, "", images(1, 10)},
      {"gzip member followed by other bytes",
       gzip(ten) + "trailing",
       "in.vif.gz",
       "1 10 1",
       true,
       "cmpr_inflatefile",
       {}},
      {"cut inside the data of image 6", ten.substr(0, 5 * 1024 + 512 + 8), "in.vif", "1 10 1",
       true, "block 6.Image.Psd of ", images(1, 5)},
      {"cut inside the header of image 6", ten.substr(0, 5 * 1024 + 80), "in.vif", "1 10 1", true,
       "block 6.Image.Psd of ", images(1, 5)},
      {"cut before the number of image 6", ten.substr(0, 5 * 1024 + 10), "in.vif", "= = =", true,
       "block 6.Image.Psd is not among the blocks of ", images(1, 5)},
      {"bytes after the last image that are no image", sequence(3) + "junk", "in.vif",
       "= = =", true, "block 4.Image.Psd is not among the blocks of ", images(1, 3)},
      {"dimension of image 2 unreadable", second_dimension_unreadable, "in.vif", "1 3 1", true,
       "Failed to read header value Dim_1", images(1, 1)},
      {"array of 20000 x 20000 floats claimed by a short file",
       block("1", values(1), 512, 512, "20000", "20000"),
       "in.vif",
       "1 1 1",
       true,
       "less than array size",
       {}},
  };
  launcher = std::string(MemoryLimit) + " timeout 60";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "out.vif");
    write(c.name, c.input);
    const RunResult r = run(std::string(c.name) + " out.vif " + c.range + " = = = 0");
    // 124: the time limit ended the run.
    EXPECT_TRUE(c.fails ? r.exit_code != 0 && r.exit_code != 124 : r.exit_code == 0)
        << r.exit_code << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    EXPECT_EQ(read_back("out.vif"), c.output);
  }
}

// A range between two distant image numbers ends, and a run of missing
// numbers is reported in one line.
TEST_F(KeloRotDamaged, RunsOfMissingNumbersAreSteppedOver) {
  write("far.vif", aligned_block(1) + block("9000000000000000000", values(2), 512, 512));
  RunResult r = run("far.vif out.vif = = = = = = 0");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("last image         : 9000000000000000000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Reading image: far.vif, Image : 2 to 8999999999999999999 missing\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_back("out.vif"), (Images{{1, values(1)}, {9000000000000000000, values(2)}}));

  // Gaps in a short range with an increment of 2 (image 4 is off its grid):
  // one line for a run, a single missing number as before.
  write("gaps.vif", aligned_block(1) + aligned_block(4) + aligned_block(5) + aligned_block(11));
  r = run("gaps.vif gaps_out.vif 1 11 2 = = = 0");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Reading image: gaps.vif, Image : 3 missing\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Reading image: gaps.vif, Image : 7 to 9 missing\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(read_back("gaps_out.vif"), (Images{{1, values(1)}, {5, values(5)}, {11, values(11)}}));
}

// An existing output file is written only where reader and writer agree on
// its blocks: what was written reads back, and the other images stay.
TEST_F(KeloRotDamaged, ExistingOutputFiles) {
  write("seq.vif", sequence(3));
  const std::string first = block("1", values(1));
  struct Case {
    const char* what;
    std::string existing;
    bool refused;
    Images before; // images of the existing file that must stay
  };
  const Case cases[] = {
      {"end marker inside a value", "{=}\n;}\n", false, {}},
      {"header ending at 512 after an unaligned block",
       first + block("2", values(2), 512 - first.size()), false, images(1, 2)},
      {"a block followed by bytes that are no block", aligned_block(1) + "no block here", true, {}},
      {"a block cut inside its data", aligned_block(1) + aligned_block(2).substr(0, 600), true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("out.vif", c.existing);
    const RunResult r = run("-ofst 11 -olst 13 seq.vif out.vif 1 3 1 = = = 30_deg");
    if (c.refused) {
      EXPECT_NE(r.exit_code, 0) << r.out << r.err;
      EXPECT_NE(r.err.find("refusing to write into it"), std::string::npos) << r.err;
      EXPECT_EQ(read_file(dir / "out.vif"), c.existing);
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const Images after = read_back("out.vif");
    for (const auto& [n, v] : c.before)
      EXPECT_EQ(after.count(n) ? after.at(n) : std::vector<float>{}, v) << n;
    for (long n = 11; n <= 13; ++n)
      EXPECT_EQ(after.count(n), 1u) << n;
  }
}

// A FIFO without a writer is refused at once instead of blocking the run.
TEST_F(KeloRotDamaged, FifoInputIsRefused) {
  ASSERT_EQ(mkfifo(path("fifo.vif").c_str(), 0600), 0);
  const RunResult r = run("fifo.vif out.vif 1 1 1 = = = 0");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.exit_code, 124) << "the run blocked";
  EXPECT_NE(r.err.find("fifo.vif is not a regular file"), std::string::npos) << r.out << r.err;
}
