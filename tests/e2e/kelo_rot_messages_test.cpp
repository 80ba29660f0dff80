// End-to-end runs of what the program says to its user: what it understood,
// what it wrote, and messages that lead to the fix after a mistake.
#include "e2e/kelo_rot_fixture.hpp"

namespace {

// One run: its command-line words, the exit code it must end with and a text that must appear on
// standard error.
struct Expectation {
  const char* words;
  int exit_code;
  const char* on_stderr; // must appear on standard error
};

class KeloRotMessages : public KeloRot {
protected:
  // Every case runs even after a failed one; besides the expected message, no "ERROR" may reach
  // standard output.
  void expect_all(const std::vector<Expectation>& cases) {
    for (const Expectation& c : cases) {
      const RunResult r = run(c.words);
      EXPECT_EQ(r.exit_code, c.exit_code) << c.words << "\n" << r.err;
      EXPECT_NE(r.err.find(c.on_stderr), std::string::npos) << c.words << "\n" << r.err;
      EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << c.words << "\n" << r.out;
    }
  }
};

} // namespace

// Misspelled options get the nearest option as a hint; a number glued to its unit, or text in
// place of an integer, names the offending word and how to write it.
TEST_F(KeloRotMessages, UnknownOptionsAndNumbersSayWhatWasMeant) {
  write_input("in.vif", 1);
  expect_all({
      {"-rsy center in.vif out.vif", 6, "Unknown option -rsy. Did you mean -rsys?"},
      {"--rsys center in.vif out.vif", 6,
       "Did you mean -rsys? Options begin with a single '-' or '+'."},
      {"-omd n in.vif out.vif", 6, "Did you mean -omod?"},
      {"-zzzzzz in.vif out.vif", 6, "Unknown option -zzzzzz. The option +h lists them all."},
      {"in.vif out.vif 1 1 1 = = = 30deg", 255,
       "not a number. A number with a unit is written with '_' between them: 30_deg"},
      {"in.vif out.vif 1 1 1 = 8pixel = 0", 3, ">>8pixel<< is not an integer number"},
  });
}

TEST_F(KeloRotMessages, InputOfAnotherFormatIsNamed) {
  // Formats that are read say only what the file is when it is broken; the
  // others how to convert it.
  const struct {
    const char* format;
    std::string bytes;
  } files[] = {
      {"TIFF", std::string("II*\0\x08\0\0\0", 8)},
      {"TIFF", std::string("MM\0*\0\0\0\x08", 8)},
      {"PNG", std::string("\x89PNG\r\n\x1a\n", 8)},
      {"HDF5", std::string("\x89HDF\r\n\x1a\n", 8)},
      {"numpy .npy", std::string("\x93NUMPY\x01\0", 8)},
  };
  for (const auto& [format, bytes] : files) {
    // The magic bytes are followed by 100 zero bytes, and picture.dat is overwritten for each
    // format in turn.
    std::ofstream(dir / "picture.dat", std::ios::binary) << bytes << std::string(100, '\0');
    const RunResult r = run("picture.dat out.vif 1 1 1 = = = 0");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(std::string("picture.dat is a ") + format + " file"), std::string::npos)
        << r.err;
    // Either the message says the file cannot be read and gives no conversion command, or it lacks
    // that phrase and must give the command; PNG has to take the second path.
    const bool converted = r.err.find("file that cannot be read") == std::string::npos;
    EXPECT_EQ(converted,
              r.err.find("python3 -m kelo.convert picture.dat picture.vif") != std::string::npos)
        << r.err;
    if (std::string(format) == "PNG") {
      EXPECT_TRUE(converted) << r.err;
    }
  }
  // A text file without any format's leading bytes is neither VIF nor a BSL header.
  std::ofstream(dir / "notes.txt") << "hello\n";
  const RunResult r = run("notes.txt out.vif 1 1 1 = = = 0");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("notes.txt is neither a VIF file nor the header of a BSL file"),
            std::string::npos)
      << r.err;
}

TEST_F(KeloRotMessages, WhatWasUnderstoodAndWritten) {
  write_input("in.vif", 3);
  // A bare 30 is taken in radians: 30 * 180 / pi = 1718.87 degrees, the value echoed on standard
  // output.
  RunResult r = run("in.vif out.vif 1 3 1 = = = 30");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Alpha (ccw)        : 30\nAlpha in degrees   : 1718.87\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("3 images written to " + path("out.vif")), std::string::npos) << r.out;
  // A bare number beyond a full turn is taken in radians, with a warning.
  EXPECT_NE(r.err.find("WARNING: The angle 30 is taken in radians (1718.87 degrees); for 30 "
                       "degrees write \"30_deg\""),
            std::string::npos)
      << r.err;
  // No radians warning for 6 and -6, which lie within a full turn of about 6.28, for a number with
  // a unit, or for an expression; -omod n lets quiet.vif be rewritten each time.
  for (const char* angle : {"6", "-6", "7_deg", "3*pi"})
    EXPECT_EQ(run(std::string("-omod n in.vif quiet.vif 1 1 1 = = = ") + angle).err.find("radians"),
              std::string::npos)
        << angle;
  // A protected image says how to go on.
  r = run("in.vif out.vif 1 1 1 = = = 30_deg");
  // The same output without -omod finds image 1 already written by the first run.
  EXPECT_EQ(r.exit_code, 23);
  EXPECT_NE(r.err.find("Image 1 exists already in out.vif and is protected"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("-omod n"), std::string::npos);
  // Variances asked of an input without them.
  r = run("+var in.vif var.vif 1 1 1 = = = 30_deg");
  // The run still succeeds, with variances starting at 0, and suggests the option that sets them
  // from the values.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("has no variance array: its variances start at 0"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("-i1err _i1val"), std::string::npos) << r.err;
  // With that option given, no variance message appears at all.
  r = run("+var -i1err _i1val in.vif var2.vif 1 1 1 = = = 30_deg");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("variance"), std::string::npos) << r.err;
}

// The long forms end with status 0; --help prints the full help, and rfind at position 0 checks
// that the version line begins the output.
TEST_F(KeloRotMessages, LongHelpAndVersionEndWithStatusZero) {
  RunResult r = run("--help");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Usage   : "), std::string::npos);
  EXPECT_NE(r.out.find("vifio : "), std::string::npos); // the full help
  r = run("--version");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("kelo_rot V", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("KeloImage : "), std::string::npos);
}

TEST_F(KeloRotMessages, MissingInputImagesAreListedAtTheEnd) {
  int err = 0, status = 0;
  const int stream = vif_open_data_file(path("gaps.vif").c_str(), "new", &err, &status);
  ASSERT_EQ(status, 0);
  // Two dimensions of 2 x 2; writing only images 1, 2, 6 and 9 leaves gaps.
  const long dim[3] = {2, 2, 2};
  const float data[4] = {1, 2, 3, 4};
  for (long n : {1, 2, 6, 9}) {
    vif_write_data(stream, n, 1, dim, data, 9, &err, &status);
    ASSERT_EQ(status, 0);
  }
  vif_close_data_file(stream, &err, &status);
  // Asking for 1 to 9 writes the 4 present images and lists 3 to 5 and 7 to 8, 3 + 2 = 5 missing
  // images, once at the end.
  const RunResult r = run("gaps.vif out.vif 1 9 1 = = = 0_deg");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("4 images written to " + path("out.vif")), std::string::npos) << r.out;
  EXPECT_NE(
      r.err.find(
          "WARNING: Requested input images that are missing: gaps.vif 3 to 5, 7 to 8 (5 images)\n"),
      std::string::npos)
      << r.err;
}
