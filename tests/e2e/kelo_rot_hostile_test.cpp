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
    // may be appended to (a compressed one would have to be a new file).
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
