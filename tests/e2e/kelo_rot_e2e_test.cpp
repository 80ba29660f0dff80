// End-to-end runs of the built kelo_rot: a small input sequence is written
// with the vif library, the program runs as a user would run it (command
// line and standard input), and what it wrote is read back.
#include "e2e/kelo_rot_fixture.hpp"

TEST_F(KeloRot, ZeroAngleCopiesEveryImage) {
  write_input("in.vif");
  const RunResult r = run("in.vif out.vif 1 3 1 = = = 0");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(count(r.out, "Reading image: "), 3);
  EXPECT_EQ(count(r.out, "Writing : "), 3);
  for (long n = 1; n <= 3; ++n) {
    const Image in = read_image("in.vif", n), out = read_image("out.vif", n);
    ASSERT_EQ(out.dim, in.dim);
    for (long i = 0; i < N * N; ++i) {
      if (is_dummy(in.data[i])) {
        EXPECT_TRUE(is_dummy(out.data[i])) << i;
      } else {
        EXPECT_EQ(out.data[i], in.data[i]) << "image " << n << " pixel " << i;
      }
    }
  }
  // The history names this run's command line.
  EXPECT_NE(header_line("out.vif", 2, "History-1").find("in.vif out.vif"), std::string::npos);
}

TEST_F(KeloRot, QuarterTurnAboutCentreAndAboutImageOrigin) {
  write_input("in.vif", 1);
  RunResult r = run("-rsys center in.vif centre.vif 1 1 1 = = = 90_deg");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const Image in = read_image("in.vif", 1), centre = read_image("centre.vif", 1);
  ASSERT_EQ(centre.data.size(), size_t(N * N));
  // Counter-clockwise: output pixel (i1, i2) comes from input (i2, N-1-i1).
  for (long i2 = 0; i2 < N; ++i2)
    for (long i1 = 0; i1 < N; ++i1) {
      const float expected = in.data[i2 + (N - 1 - i1) * N];
      if (!is_dummy(expected)) {
        EXPECT_EQ(centre.data[i1 + i2 * N], expected) << i1 << "," << i2;
      }
    }

  // About the origin of the image system almost everything leaves the array.
  r = run("in.vif corner.vif 1 1 1 = = = 90_deg");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const Image corner = read_image("corner.vif", 1);
  long dummies = 0;
  for (float v : corner.data)
    dummies += is_dummy(v);
  EXPECT_GT(dummies, N * N - N);
}

TEST_F(KeloRot, NegativeAngleIsAPositionalArgument) {
  write_input("in.vif", 1);
  const RunResult r = run("-rsys center in.vif out.vif 1 1 1 = = = -90_deg");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const Image in = read_image("in.vif", 1), out = read_image("out.vif", 1);
  // Clockwise: output pixel (i1, i2) comes from input (N-1-i2, i1).
  const float expected = in.data[(N - 1 - 2) + 5 * N];
  EXPECT_EQ(out.data[5 + 2 * N], expected);
}

TEST_F(KeloRot, PromptsAnsweredOnStandardInput) {
  write_input("in.vif", 2);
  // Input, output, first, last, increment, dummy, dim 1, dim 2, angle.
  const RunResult r = run("", "in.vif\nout.vif\n2\n2\n1\n\n\n\n0\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Usage: kelo_rot"), std::string::npos);
  EXPECT_EQ(test_image("out.vif", 2), 1);
  EXPECT_EQ(test_image("out.vif", 1), 0);
}

TEST_F(KeloRot, EndOfInputTakesTheDefaults) {
  write_input("in.vif", 3);
  const RunResult r = run("in.vif out.vif");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The last image defaults to the first when the first was the last word;
  // here the range comes from the file: all three images.
  for (long n = 1; n <= 3; ++n)
    EXPECT_EQ(test_image("out.vif", n), 1) << n;
  const Image in = read_image("in.vif", 3), out = read_image("out.vif", 3);
  EXPECT_EQ(out.data[2], in.data[2]); // angle 0 by default
}

TEST_F(KeloRot, WildcardKeepsDefaultAndEllipsisSkipsTheRest) {
  write_input("in.vif", 3);
  const RunResult r = run("in.vif out.vif 2 = 1 ...");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(test_image("out.vif", 1), 0);
  EXPECT_EQ(test_image("out.vif", 2), 1);
  EXPECT_EQ(test_image("out.vif", 3), 1);
}

TEST_F(KeloRot, OutputVariances) {
  write_input("in.vif", 1);
  const RunResult r = run("+var -rsys center in.vif out.vif 1 1 1 = = = 0");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const Image var = read_image("out.vif", 1, -1);
  ASSERT_EQ(var.data.size(), size_t(N * N));
  EXPECT_TRUE(std::fabs(var.data[N + 1] + 1.0f) <= 0.1f); // no contribution: -1
  EXPECT_GE(var.data[3 * N + 3], 0.0f);
}

TEST_F(KeloRot, Failures) {
  write_input("in.vif", 1);
  // A missing input file.
  RunResult r = run("missing.vif out.vif 1 1 1 = = = 0");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("Status = "), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "out.vif"));
  // An angle that is not an expression.
  r = run("in.vif out.vif 1 1 1 = = = 30_xyz");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("Status = "), std::string::npos);
  // An existing output image is protected, and the file keeps it.
  r = run("in.vif out.vif 1 1 1 = = = 0");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const Image before = read_image("out.vif", 1);
  r = run("in.vif out.vif 1 1 1 = = = 90_deg");
  EXPECT_EQ(r.exit_code, 23) << r.out << r.err; // ImageProtected
  EXPECT_EQ(read_image("out.vif", 1).data, before.data);
  // A reference system whose parameters the input lacks.
  int err = 0, status = 0;
  const int stream = vif_open_data_file(path("plain.vif").c_str(), "new", &err, &status);
  const long dim[3] = {2, 2, 2};
  const float data[4] = {1, 2, 3, 4};
  vif_write_data(stream, 1, 1, dim, data, 9, &err, &status);
  vif_close_data_file(stream, &err, &status);
  r = run("-rsys center plain.vif out2.vif 1 1 1 = = = 0");
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("Missing parameters for the chosen reference system"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "out2.vif"));
}

TEST_F(KeloRot, OptionsSelectImagesAndOutputNumbers) {
  write_input("in.vif", 3);
  // The image range from options is shown as default and kept by "=".
  const RunResult r = run("-i1fst 2 -i1lst 3 -ofst 11 -olst 12 in.vif out.vif = = = = = = 0");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(count(r.out, "Writing : "), 2);
  EXPECT_EQ(test_image("out.vif", 11), 1);
  EXPECT_EQ(test_image("out.vif", 12), 1);
  EXPECT_EQ(test_image("out.vif", 1), 0);
  EXPECT_EQ(read_image("out.vif", 12).data, read_image("in.vif", 3).data);
}

TEST_F(KeloRot, BslSequenceRotatesLikeTheSameDataInVif) {
  // Two frames of N x N floats in the machine's byte order, once as a BSL
  // header with its binary file and once as a VIF file.
  std::vector<float> frames(2 * N * N);
  for (long i = 0; i < 2 * N * N; ++i)
    frames[i] = float(i % 37) * 1.5f + 1.0f;
  {
    std::ofstream(dir / "A00000.000") << " bsl title \nsecond line\n"
                                      << N << " " << N << " 2 0 0 0 0 0 0 0\nA00001.000\n";
    std::ofstream binary(dir / "A00001.000", std::ios::binary);
    binary.write(reinterpret_cast<const char*>(frames.data()), frames.size() * sizeof(float));
  }
  int err = 0, status = 0;
  const int stream = vif_open_data_file(path("twin.vif").c_str(), "new", &err, &status);
  ASSERT_EQ(status, 0);
  for (long n = 1; n <= 2; ++n) {
    const long dim[3] = {2, N, N};
    vif_write_data(stream, n, 1, dim, frames.data() + (n - 1) * N * N, 9, &err, &status);
    ASSERT_EQ(status, 0);
  }
  vif_close_data_file(stream, &err, &status);

  RunResult r = run("-rsys array A00000.000 from_bsl.vif 1 2 1 = = = 30_deg");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = run("-rsys array twin.vif from_vif.vif 1 2 1 = = = 30_deg");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  for (long n = 1; n <= 2; ++n) {
    const Image bsl = read_image("from_bsl.vif", n), vif = read_image("from_vif.vif", n);
    ASSERT_EQ(bsl.data.size(), size_t(N * N));
    EXPECT_EQ(bsl.data, vif.data) << "image " << n;
  }
}

// With -add 3 one output image collects three passes: the first pass fills
// it, the later ones add to it by the update rule (a dummy pixel takes the
// value, any other adds it; a variance of -1 is replaced, any other adds).
TEST_F(KeloRot, CollectedPassesAddUpLikeSeparateRuns) {
  write_input("in.vif");
  for (const char* options : {"", "+var "}) {
    SCOPED_TRACE(options);
    const std::string o = options;
    RunResult r = run(o + "-omod n -rsys center in.vif each.vif 1 3 1 = = = 30_deg");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    r = run(o + "-omod n -add 3 -rsys center in.vif sum.vif 1 3 1 = = = 30_deg");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (long memory : {1L, -1L}) {
      if (memory < 0 && o.empty()) continue;
      const Image sum = read_image("sum.vif", 1, memory);
      ASSERT_EQ(sum.data.size(), size_t(N * N));
      std::vector<float> expected(N * N, memory > 0 ? Dummy : -1.0f);
      for (long n = 1; n <= 3; ++n) {
        const Image each = read_image("each.vif", n, memory);
        ASSERT_EQ(each.data.size(), size_t(N * N));
        for (long i = 0; i < N * N; ++i) {
          const float v = each.data[i];
          if (memory > 0) {
            if (!is_dummy(v)) expected[i] = is_dummy(expected[i]) ? v : expected[i] + v;
          } else if (v >= 0.0f) {
            expected[i] = std::fabs(expected[i] + 1.0f) <= 0.1f ? v : expected[i] + v;
          }
        }
      }
      for (long i = 0; i < N * N; ++i)
        EXPECT_EQ(sum.data[i], expected[i]) << "memory " << memory << " pixel " << i;
    }
  }
}
