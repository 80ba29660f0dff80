#include "keloroutine.hpp"

#include "keloerror.hpp"

#include <gtest/gtest.h>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {
struct Blocks {
  ImgHeadBlk ihb[2];
  Blocks() {
    init_header_block(ihb, 0);
    init_header_block(ihb, 1);
  }
};
} // namespace

TEST(GetReference, ArraySystemNeedsNothing) {
  Blocks b;
  float o1, o2, p1, p2;
  int status = -5;
  GetReference(IO_Array, 1, b.ihb, &o1, &o2, &p1, &p2, &status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(o1, 0.5f);
  EXPECT_EQ(o2, 0.5f);
  EXPECT_EQ(p1, 1.0f);
  EXPECT_EQ(p2, 1.0f);
}

TEST(GetReference, SystemsAndTheirParameters) {
  Blocks b;
  ImgHeadBlk& h = b.ihb[1];
  h.Offset[1] = {2, 1}, h.Center[1] = {10, 1}, h.PixSiz[1] = {1e-4f, 1}, h.BinSiz[1] = {3, 1};
  h.SampleDistance = {0.5f, 1};
  struct Case {
    long rsys;
    float off, ps;
  } cases[] = {
      {IO_Image, 2.5f, 1.0f},     {IO_Center, -7.5f, 1.0f},       {IO_Region, 2.5f, 3.0f},
      {IO_Real, 2.5f, 1e-4f},     {IO_Normal, -7.5f, 1e-4f},      {IO_Tangens, -7.5f, 2e-4f},
  };
  for (const auto& c : cases) {
    float off = 0, ps = 0;
    int status = -5;
    GetReferenceC(c.rsys, b.ihb, 1, 1, &off, &ps, &status);
    EXPECT_EQ(status, Success) << c.rsys;
    EXPECT_FLOAT_EQ(off, c.off) << c.rsys;
    EXPECT_FLOAT_EQ(ps, c.ps) << c.rsys;
  }
  // Tangens does not need the wavelength; Kelo with 0.1 nm and 1 m is 10 x pixel size.
  h.SampleDistance = {1, 1};
  h.WaveLength = {1e-10f, 1};
  float off, ps;
  int status;
  GetReferenceC(IO_Kelo, b.ihb, 1, 1, &off, &ps, &status);
  EXPECT_EQ(status, Success);
  EXPECT_FLOAT_EQ(ps, 1e-3f);
}

TEST(GetReference, MissingParametersAndUnknownSystem) {
  Blocks b;
  b.ihb[1].Offset[1] = {0, 1};
  float off, ps;
  int status = 0;
  CaptureStderr();
  GetReferenceC(IO_Center, b.ihb, 1, 1, &off, &ps, &status);
  EXPECT_EQ(GetCapturedStderr(),
            "GetReferenceC : Missing parameters for the chosen reference system (Center)\n");
  EXPECT_EQ(status, Failed);
  CaptureStderr();
  GetReferenceC(9, b.ihb, 1, 1, &off, &ps, &status);
  EXPECT_EQ(GetCapturedStderr(), "GetReferenceC : Unknown reference system 9\n");
  EXPECT_EQ(status, Failed);
}

TEST(GetReferenceParameters, OutputShiftMovesOnlyBlockZero) {
  Blocks b;
  CmdBlk cb;
  cb.RSys = {IO_Image, 1};
  for (auto& h : b.ihb) h.Offset[1] = {0, 1}, h.Offset[2] = {0, 1};
  b.ihb[0].Shift[1] = {2.0f, -1};
  float o1[2], o2[2], p1[2], p2[2];
  int status = -5;
  GetReferenceParameters(&cb, b.ihb, 0, 1, o1, o2, p1, p2, &status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(o1[0], 0.5f - 2.0f);
  EXPECT_EQ(o1[1], 0.5f);
  EXPECT_EQ(o2[0], 0.5f);
}
