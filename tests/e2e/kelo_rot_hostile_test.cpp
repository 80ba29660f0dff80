// End-to-end runs with hostile input: headers that name other files as their
// pixels, options at the extremes of their ranges, negative dummy widths and
// file names that mean something else than they seem to.
#include "e2e/kelo_rot_fixture.hpp"

#include <fstream>
#include <string>

namespace {

using KeloRotHostile = KeloRot;

// The first bytes of a file: "{" for a VIF file, 1f 8b for gzip, 78 for zlib.
std::string leading_bytes(const fs::path& file, size_t n = 2) {
  return read_file(file).substr(0, n);
}

} // namespace

TEST_F(KeloRotHostile, OnlyTheExactSuffixesCompressAWholeFile) {
  write_input("in.vif", 1);
  struct Case {
    const char* output;
    std::string lead; // first bytes of what was written
  } cases[] = {
      {"out.vif.gz", "\x1f\x8b"}, {"out.vif.Z", "\x78"}, {"scan.z01", "{\r"}, {"out.zebra", "{\r"},
      {"out.GZ", "{\r"},          {"out.gzip", "{\r"},   {"out.z", "{\r"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(std::string("-omod n in.vif ") + c.output + " 1 1 1 = = = 30_deg");
    ASSERT_EQ(r.exit_code, 0) << c.output << r.err;
    EXPECT_EQ(leading_bytes(dir / c.output, c.lead.size()), c.lead) << c.output;
    // Whatever the name, the image reads back, and an uncompressed output
    // can be written into again (a compressed one only as a new file).
    EXPECT_EQ(read_image(c.output, 1).data.size(), size_t(N * N)) << c.output;
    if (c.lead[0] == '{') {
      EXPECT_EQ(run(std::string("-omod a in.vif ") + c.output + " 1 1 1 = = = 60_deg").exit_code,
                0);
    }
  }
}

TEST_F(KeloRotHostile, AFileArgumentThatTheNumberSyntaxCannotUseIsExplained) {
  write_input("in.vif", 1);
  struct Case {
    const char* words;
    int exit_code;
    const char* part; // the part named in the message
  } cases[] = {
      {"in.vif out,5,6.vif 1 1 1", 255, ">>6.vif<< after comma 2 (the last number)"},
      {"in.vif out,x.vif", 7, ">>x.vif<< after comma 1 (the first number)"},
      {"in.vif o,1,2,3,4.vif", 42, ">>4.vif<< after comma 4 is more than the three numbers"},
      {"-onam o,1,2,bad.vif in.vif", 255, ">>bad.vif<< after comma 3 (the increment)"},
      {"in,1,x in.vif", 7, ">>x<< after comma 2 (the last number)"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.words);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.words << r.err;
    EXPECT_NE(r.err.find(c.part), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Write name,first,last,increment"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("a file name cannot contain a comma"), std::string::npos) << r.err;
    for (const char* left : {"out", "o", "o,1,2,3,4.vif", "out,5,6.vif"})
      EXPECT_FALSE(fs::exists(dir / left)) << c.words << " wrote " << left;
  }
  // Numbers after the commas still work.
  EXPECT_EQ(run("in.vif out.vif,1,1,1").exit_code, 0);
}

TEST_F(KeloRotHostile, ANegativeDummyWidthIsRefusedOnEveryDoor) {
  write_input("in.vif", 2);
  write_input("negative.vif", 2);
  {
    int err = 0, status = 0;
    const int stream = vif_open_data_file(path("negative.vif").c_str(), "old", &err, &status);
    ASSERT_EQ(status, 0);
    for (long n = 1; n <= 2; ++n)
      vif_write_header_float(stream, n, 1, "DDummy", -1.0f, &err, &status);
    vif_close_data_file(stream, &err, &status);
    ASSERT_EQ(status, 0);
  }
  struct Case {
    const char* words;
    const char* message;
  } cases[] = {
      {"-oddum -1 in.vif", "The option -oddum -1 gives the dummy width -1: it cannot be negative"},
      {"-i1ddum -0.5 in.vif", "The option -i1ddum -0.5 gives the dummy width -0.5"},
      {"-oddum 1-2 in.vif", "The option -oddum 1-2 gives the dummy width -1"},
      {"negative.vif", "DDummy = -1 in the header of image 1 of negative.vif: a dummy width "
                       "cannot be negative"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(std::string(c.words) + " out.vif 1 2 1 = = = 30_deg");
    EXPECT_EQ(r.exit_code, 38) << c.words << r.err; // OutOfRange
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.vif")) << c.words;
  }
  // A width of 0 is a width; an option that gives the width or the dummy
  // replaces the header's negative one.
  for (const char* words :
       {"-oddum 0 in.vif", "-i1ddum 0.5 negative.vif", "-i1dum 7 negative.vif"}) {
    EXPECT_EQ(run(std::string(words) + " out.vif 1 2 1 = = = 30_deg").exit_code, 0) << words;
    fs::remove(dir / "out.vif");
  }
}

namespace {

// A VIF header of a 4 x 4 image of bytes whose pixels lie in the file named.
std::string header_naming(const std::string& binary) {
  return "{\nVIF_DataBlockID = 1.Image.Psd ;\nVIF_BinarySize = 0 ;\nVIF_BinaryFileName = " +
         binary +
         " ;\nVIF_BinaryFilePosition = 0 ;\nByteOrder = LowByteFirst ;\n"
         "DataType = UnsignedByte ;\nDim_1 = 4 ;\nDim_2 = 4 ;\n}\n";
}

// A BSL header with one memory of one 4 x 4 frame of floats in the file named.
std::string bsl_header_naming(const std::string& binary) {
  return "title\nsubtitle\n4 4 1 0 0 0 0 0 0 0\n" + binary + "\n";
}

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

} // namespace

TEST_F(KeloRotHostile, AHeaderNamesOnlyFilesBesideOrBelowItAsItsPixels) {
  const std::string bytes(64, '\x01'); // a frame of floats or 16 bytes, all read as data
  write_text(dir / "outside" / "secret.bin", bytes);
  write_text(dir / "box" / "own.bin", bytes);
  write_text(dir / "box" / "deeper" / "own.bin", bytes);
  fs::create_symlink(dir / "outside" / "secret.bin", dir / "box" / "link.bin");
  fs::create_symlink("deeper/own.bin", dir / "box" / "inner_link.bin");
  fs::create_directory(dir / "box" / "dir.bin");
  struct Case {
    const char* header; // written into box/
    std::string text;   // its contents
    const char* reason; // nullptr: read
  } cases[] = {
      {"absolute.vif", header_naming(path("outside/secret.bin")), "it is an absolute path"},
      {"parent.vif", header_naming("../outside/secret.bin"), "its \"..\" leads out"},
      {"down_up.vif", header_naming("deeper/../../outside/secret.bin"), "its \"..\" leads out"},
      {"link.vif", header_naming("link.bin"), "a symbolic link on its way leads out"},
      {"not_regular.vif", header_naming("dir.bin"), "it is not a regular file"},
      {"parent.bsl", bsl_header_naming("../outside/secret.bin"), "its \"..\" leads out"},
      {"here.vif", header_naming("own.bin"), nullptr},
      {"below.vif", header_naming("deeper/own.bin"), nullptr},
      {"down_up_inside.vif", header_naming("deeper/../own.bin"), nullptr},
      {"inner_link.vif", header_naming("inner_link.bin"), nullptr},
      {"below.bsl", bsl_header_naming("deeper/own.bin"), nullptr},
  };
  for (const Case& c : cases)
    write_text(dir / "box" / c.header, c.text);
  for (const Case& c : cases) {
    const std::string header = std::string("box/") + c.header;
    const RunResult r = run(header + " out.vif 1 1 1 = = = 30_deg");
    if (!c.reason) {
      EXPECT_EQ(r.exit_code, 0) << header << r.err;
      // What the program wrote from it reads back like any of its files.
      EXPECT_EQ(read_image("out.vif", 1).data.size(), 16u) << header;
    } else {
      EXPECT_EQ(r.exit_code, 100) << header << r.err; // CouldNotGetBinaryArray
      const std::string key = std::string(c.header).ends_with(".bsl")
                                  ? "the binary file name of memory 1"
                                  : "VIF_BinaryFileName";
      EXPECT_NE(r.err.find(key + " = "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("/" + header + " is not read: " + c.reason), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("must be a regular file in the directory of its header file"),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("KELO_ALLOW_EXTERNAL_BINARY=1 lifts this rule"), std::string::npos);
      EXPECT_FALSE(fs::exists(dir / "out.vif")) << header;
    }
    fs::remove(dir / "out.vif");
  }
  // The switch lifts the rule for files kept elsewhere on purpose.
  for (const char* header : {"absolute.vif", "parent.vif", "link.vif", "parent.bsl"}) {
    const RunResult r = run(std::string("box/") + header + " out.vif 1 1 1 = = = 30_deg");
    ASSERT_EQ(r.exit_code, 100) << header;
    launcher = "KELO_ALLOW_EXTERNAL_BINARY=1";
    EXPECT_EQ(run(std::string("box/") + header + " out.vif 1 1 1 = = = 30_deg").exit_code, 0)
        << header;
    launcher = "KELO_ALLOW_EXTERNAL_BINARY=0";
    EXPECT_EQ(run(std::string("box/") + header + " out.vif 1 1 1 = = = 30_deg").exit_code, 100)
        << header;
    launcher.clear();
    fs::remove(dir / "out.vif");
  }
}

namespace {

// A limit of the address space (1 GB) far below what the largest sizes below
// ask for; none under AddressSanitizer, which reserves terabytes of shadow
// memory: the cases that only the limit keeps small are left out there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSpaceLimited = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool AddressSpaceLimited = false;
#else
constexpr bool AddressSpaceLimited = true;
#endif
#else
constexpr bool AddressSpaceLimited = true;
#endif

} // namespace

TEST_F(KeloRotHostile, OptionsThatSizeMemoryEndCleanlyAtTheirExtremes) {
  constexpr long Size = 64;
  write_input("in.vif", 1, Size);
  constexpr int NotEnoughMemory = 21, SizeMismatch = 36, OutOfRange = 38;
  struct Case {
    std::string words; // options and positional arguments after the file names
    int exit_code;
    bool needs_limit;         // only the address-space limit keeps the run from taking the memory
    bool all_dummies = false; // every output pixel is a dummy
  } cases[] = {
      // Header size: padded by at most 1 MiB beyond what the keys need.
      {"-mhs 100000000000", 0, false},
      {"-mhs 4294967296", 0, false},
      {"-mhs -9223372036854775807", 0, false},
      // Gnaw sizes: larger than the image, the whole image is gnawed away.
      {"-ogna 2147483647 2147483647", 0, false, true},
      {"-i1gna 2147483647 2147483647", 0, false, true},
      {"-i1gna 9223372036854775807 1", 0, false},
      {"-ogna -2147483648 -2147483648", 0, false},
      // Dimensions: checked against the memory left before anything is taken.
      {"-i1dim 65536 65536", NotEnoughMemory, true},
      {"-i1dim 2147483647 2147483647", NotEnoughMemory, false},
      {"-i1dim 32 32", SizeMismatch, false},
      {"-odim 65536 65536", NotEnoughMemory, true},
      {"+var -odim 20000 20000", NotEnoughMemory, true},
      {"-odim 9223372036854775807 9223372036854775807", NotEnoughMemory, false},
      {"-odim 9223372036854775807 2", NotEnoughMemory, false},
      {"-odim -5 4", OutOfRange, false},
      {"in.vif out.vif 1 1 1 = 65536 65536", NotEnoughMemory, true},
      // Binning: at most the whole image into one pixel, or nothing left.
      {"-i1bin 2147483647 2147483647", OutOfRange, false},
      {"-i1bin 64 64", 0, false},
      {"-obin -2147483648 0", 0, false},
      {"-obin 2147483647 2147483647", OutOfRange, false},
      {"-obin 65 1", OutOfRange, false},
      // Line width of headers.
      {"-mlw 1", 0, false},
      {"-mlw 2147483647", 0, false},
  };
  for (const Case& c : cases) {
    if (c.needs_limit && !AddressSpaceLimited) continue;
    launcher = AddressSpaceLimited ? "ulimit -v 1000000 && timeout 120" : "timeout 120";
    const std::string words = c.words.find("in.vif") == std::string::npos
                                  ? c.words + " in.vif out.vif 1 1 1 = = = 30_deg"
                                  : c.words;
    const RunResult r = run(words);
    EXPECT_EQ(r.exit_code, c.exit_code) << words << r.err;
    if (r.exit_code == NotEnoughMemory) {
      EXPECT_NE(r.err.find("Status = 21 -- NotEnoughMemoryAvailable"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("ERROR: An image of "), std::string::npos) << r.err;
    }
    if (r.exit_code != 0) {
      EXPECT_NE(r.err.find("\nStatus = "), std::string::npos) << words << r.err;
      EXPECT_FALSE(fs::exists(dir / "out.vif")) << words;
      continue;
    }
    // One image with its header: the header padded by at most 1 MiB.
    EXPECT_LT(fs::file_size(dir / "out.vif"), (size_t{1} << 20) + 64 * 1024) << words;
    const Image image = read_image("out.vif", 1);
    EXPECT_FALSE(image.data.empty()) << words;
    if (c.all_dummies) {
      for (float v : image.data)
        ASSERT_TRUE(is_dummy(v)) << words;
    }
    fs::remove(dir / "out.vif");
  }
}
