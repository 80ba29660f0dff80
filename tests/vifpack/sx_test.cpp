/*
 * Tests the sx routines around SXParams, a record of detector geometry fields that each hold a
 * value V and a given-flag I. The record tests cover initialising, copying, printing, error texts
 * and the global debug flags. The transform tests send records through sx_tf_params into other
 * orientations and back, and compare beam centre and distances with formulas built from
 * rot3d_matrix. The image tests use arrays whose values equal their storage index, so any
 * reordering by sx_tf_img shows directly, and they check the results against raster_normalization.
 * The reading tests feed null-terminated lists of texts to sx_rd_params in listing order.
 */
#include "sx.hpp"

#include "raster.hpp"
#include "rot3d.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace {

// Collects what a routine prints into a stream.
class Printed {
public:
  // open_memstream allocates and grows its own buffer; data_ and size_ are only brought up to date
  // when the stream is flushed or closed.
  Printed() : stream_(open_memstream(&data_, &size_)) {}
  // The stream is closed before the buffer is freed, because fclose may still update data_.
  ~Printed() {
    if (stream_) std::fclose(stream_);
    std::free(data_);
  }
  FILE* stream() { return stream_; }
  std::string text() {
    // Without this flush, data_ and size_ could lag behind the text written so far.
    std::fflush(stream_);
    return std::string(data_, size_);
  }

private:
  // data_ and size_ are declared before stream_, so they are already initialised when the
  // constructor hands their addresses to open_memstream.
  char* data_ = nullptr;
  std::size_t size_ = 0;
  FILE* stream_;
};

SXParams defaults() {
  SXParams p;
  sx_init_params(&p);
  return p;
}

} // namespace

TEST(SxRecord, DefaultsAndFlags) {
  SXParams p;
  // Filling the record with the byte 0x5a makes sure the values checked below come from sx_init
  // and not from zeroed memory.
  std::memset(&p, 0x5a, sizeof p);
  ASSERT_EQ(sx_init(&p), &p);
  EXPECT_EQ(p.pro.V, 1);
  EXPECT_EQ(p.ori.V, 1);
  EXPECT_EQ(p.axis1.V, 1);
  EXPECT_EQ(p.axis2.V, 1);
  EXPECT_EQ(p.dim1.V, 0);
  EXPECT_EQ(p.dim2.V, 1);
  for (double v : {p.off1.V, p.off2.V, p.ras1.V, p.ras2.V, p.cen1.V, p.cen2.V, p.rot1.V, p.rot2.V,
                   p.rot3.V, p.bcen1.V, p.bcen2.V, p.tilt1.V, p.tilt2.V, p.tilt3.V})
    EXPECT_EQ(v, 0.0);
  for (double v : {p.bis1.V, p.bis2.V, p.pix1.V, p.pix2.V, p.dis.V, p.wvl.V, p.bdis.V})
    EXPECT_EQ(v, 1.0);
  for (int flag :
       {p.pro.I, p.ori.I, p.axis1.I, p.axis2.I, p.dim1.I, p.dim2.I, p.off1.I, p.tilt3.I, p.bdis.I})
    EXPECT_EQ(flag, 0);
  EXPECT_EQ(sx_init_params(nullptr), nullptr);

  // sx_new(nullptr) allocates a fresh record, already holding the defaults; SXParamsPtr owns it
  // for the rest of the test.
  SXParamsPtr fresh(sx_new(nullptr));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->bdis.V, 1.0);
  SXParams copy;
  fresh->cen1 = {12.5, 1};
  ASSERT_EQ(sx_cp_params(&copy, fresh.get()), &copy);
  EXPECT_EQ(copy.cen1.V, 12.5);
  EXPECT_EQ(copy.cen1.I, 1);
  EXPECT_EQ(sx_cp_params(nullptr, &copy), nullptr);
  EXPECT_EQ(sx_cp_params(&copy, nullptr), nullptr);
  EXPECT_EQ(sx_free(nullptr), nullptr);
}

TEST(SxRecord, ListingIsByteExact) {
  // In the listing an X marks fields whose flag is set; tilt1 carries flag 0, so it is printed
  // without an X. Angles are also shown in degrees, for example 0.5 rad * 180/pi = 28.6479 deg.
  SXParams p = defaults();
  p.ori = {5, 1};
  p.dim1 = {2048, 1};
  p.pix1 = {7.5e-05, 1};
  p.rot2 = {0.5, 1};
  p.tilt1 = {-1.5, 0};
  Printed printed;
  sx_pr_params(printed.stream(), &p);
  EXPECT_EQ(printed.text(),
            "    pro       =          1 : projection type (1,2)\n"
            "  X ori       =          5 : orientation number (1-16)\n"
            "    axis1     =          1 : type of axis 1 (1,2,3)\n"
            "    axis2     =          1 : type of axis 2 (1,2,3)\n"
            "  X dim1      =       2048 : dimension 1 of 2d array\n"
            "    dim2      =          1 : dimension 2 of 2d array\n"
            "    off1      =          0 : offset 1 of array coordinates\n"
            "    off2      =          0 : offset 2 of array coordinates\n"
            "    bis1      =          1 : binning size 1\n"
            "    bis2      =          1 : binning size 2\n"
            "    ras1      =          0 : raster region of axis 1\n"
            "    ras2      =          0 : raster region of axis 2\n"
            "  X pix1      =    7.5e-05 : pixel size 1 [m]\n"
            "    pix2      =          1 : pixel size 2 [m]\n"
            "    cen1      =          0 : PONI 1 (point of normal incidence)\n"
            "    cen2      =          0 : PONI 2 (point of normal incidence)\n"
            "    dis       =          1 : distance sample-PONI [m]\n"
            "    rot1      =          0 : detector rotation 1 [rad] (         0 deg)\n"
            "  X rot2      =        0.5 : detector rotation 2 [rad] (   28.6479 deg)\n"
            "    rot3      =          0 : detector rotation 3 [rad] (         0 deg)\n"
            "    wvl       =          1 : wavelength [m]\n"
            "    bcen1     =          0 : beam center 1\n"
            "    bcen2     =          0 : beam center 2\n"
            "    bdis      =          1 : distance sample-bcen [m]\n"
            "    tilt1      =       -1.5 : detector tilt 1 [rad] (  -85.9437 deg)\n"
            "    tilt2      =          0 : detector tilt 2 [rad] (         0 deg)\n"
            "    tilt3      =          0 : detector tilt 3 [rad] (         0 deg)\n");
  EXPECT_EQ(sx_pr_params(nullptr, &p), 0);
}

TEST(SxRecord, OneLineListing) {
  SXParams p = defaults();
  p.pro = {2, 1};
  p.dim2 = {512, 1};
  p.cen1 = {10.25, 1};
  p.tilt3 = {-0.125, 1};
  {
    Printed printed;
    // Fields whose flag is set print their value and the others print a dash, in listing order; a
    // last argument of 1 puts the SXPARAMS header line in front, while 0 leaves it out.
    sx_pr_params_line(printed.stream(), &p, 1);
    EXPECT_EQ(printed.text(),
              std::string(SXPARAMS) + "\n" +
                  "2 - - - - 512 - - - - - - - - 10.25 - - - - - - - - - - - -0.125 ");
  }
  {
    Printed printed;
    sx_pr_params_line(printed.stream(), &p, 0);
    EXPECT_EQ(printed.text().substr(0, 4), "2 - ");
  }
}

TEST(SxRecord, ErrorTexts) {
  struct Case {
    int errval;
    const char* text;
  };
  const Case cases[] = {
      {SX_SUCCESS, "success"},
      {SX_NULL_POINTER, "NULL pointer"},
      {SX_INVALID_ORIENTATION, "invalid orientation"},
      {SX_BEAMCENTER_CALCULATION_ERROR, "beam center calculation error"},
      {SX_COPY_ERROR, "copying error"},
      {SX_ARRAY_TOOSMALL, "array size too small"},
      {SX_RASTER_ERROR, "raster error"},
      {16, "error value"},
      {-1, "error value"},
  };
  // Codes outside the known ones, here 16 and -1, map to the generic text "error value".
  char buffer[SXBUFLEN];
  for (const Case& c : cases)
    EXPECT_STREQ(sx_errval2str(buffer, sizeof buffer, c.errval), c.text);
  char small[5];
  // A five-byte buffer holds four characters plus the terminator, so "invalid projection" is cut
  // to "inva".
  EXPECT_STREQ(sx_errval2str(small, sizeof small, SX_INVALID_PROJECTION), "inva");
  EXPECT_EQ(sx_errval2str(nullptr, 10, 0), nullptr);
  EXPECT_EQ(sx_errval2str(buffer, 0, 0), nullptr);
}

TEST(SxRecord, DebugFlags) {
  EXPECT_STREQ(sx_usage2str(),
               "verbose:0x1,level:0x6,showdata:0x8,showtemp:0x10,sxdebug:0x20,sxraster:0x40");
  testing::internal::CaptureStdout();
  // The flags combine to 0x20 | 0x8 | 0x4 = 0x2c; level is the 0x6 field, so 0x4 reads as level 2.
  // Setting the flags also prints them to stdout.
  sx_debug_set(SX_DEBUG | SX_SHOWDATA | 0x4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "debug      = 0x2c\n"
                                                    "verbose    = 0\n"
                                                    "level      = 2\n"
                                                    "showdata   = 1\n"
                                                    "showtemp   = 0\n"
                                                    "sxdebug    = 1\n"
                                                    "sxraster   = 0\n");
  EXPECT_EQ(sx_debug(), 0x2c);
  EXPECT_EQ(sx_level(), 2);
  // The debug flags are global, so they are reset to keep other tests from tracing.
  sx_debug_set(0);
  EXPECT_EQ(sx_debug(), 0);
  EXPECT_NE(std::string(sx_version()).find("1.09"), std::string::npos);
}

namespace {

// err starts at -1 so that only a success written by sx_tf_params can pass; rot is forwarded
// unchanged.
SXParams transformed(const SXParams& in, long ori, int rot = 1) {
  SXParams out;
  int err = -1;
  EXPECT_EQ(sx_tf_params(&out, &in, ori, rot, &err), &out);
  EXPECT_EQ(err, SX_SUCCESS);
  return out;
}

bool same_value(const SXI& a, const SXI& b) {
  return a.V == b.V && a.I == b.I;
}
bool same_value(const SXL& a, const SXL& b) {
  return a.V == b.V && a.I == b.I;
}
bool same_value(const SXD& a, const SXD& b) {
  return a.V == b.V && a.I == b.I;
}

// Compares value and flag of all 27 fields exactly; the 21 double fields are walked through member
// pointers.
bool same_record(const SXParams& a, const SXParams& b) {
  if (!same_value(a.pro, b.pro) || !same_value(a.ori, b.ori) || !same_value(a.axis1, b.axis1) ||
      !same_value(a.axis2, b.axis2) || !same_value(a.dim1, b.dim1) || !same_value(a.dim2, b.dim2))
    return false;
  const SXD SXParams::*doubles[] = {
      &SXParams::off1,  &SXParams::off2,  &SXParams::bis1, &SXParams::bis2,  &SXParams::ras1,
      &SXParams::ras2,  &SXParams::pix1,  &SXParams::pix2, &SXParams::cen1,  &SXParams::cen2,
      &SXParams::dis,   &SXParams::rot1,  &SXParams::rot2, &SXParams::rot3,  &SXParams::wvl,
      &SXParams::bcen1, &SXParams::bcen2, &SXParams::bdis, &SXParams::tilt1, &SXParams::tilt2,
      &SXParams::tilt3};
  for (auto member : doubles)
    if (!same_value(a.*member, b.*member)) return false;
  return true;
}

std::string error_text(int errval) {
  char buffer[SXBUFLEN];
  return sx_errval2str(buffer, sizeof buffer, errval);
}

// A detector description with every array value given.
SXParams detector() {
  // Rotations, beam centre and tilts stay at their defaults with flag 0, so the transform has to
  // derive them.
  SXParams p = defaults();
  p.axis1 = {2, 1};
  p.dim1 = {100, 1};
  p.dim2 = {60, 1};
  p.off1 = {3, 1};
  p.off2 = {-7, 1};
  p.bis1 = {2, 1};
  p.bis2 = {4, 1};
  p.pix1 = {1e-4, 1};
  p.pix2 = {2e-4, 1};
  p.cen1 = {30, 1};
  p.cen2 = {20, 1};
  p.dis = {0.5, 1};
  p.wvl = {1e-10, 1};
  return p;
}

} // namespace

TEST(SxTransform, SameOrientationKeepsTheArrayDescription) {
  const SXParams in = detector();
  const SXParams out = transformed(in, 1);
  EXPECT_EQ(out.ori.V, 1);
  EXPECT_EQ(out.ori.I, 1);
  EXPECT_EQ(out.axis1.V, 2);
  EXPECT_EQ(out.dim1.V, 100);
  EXPECT_EQ(out.dim2.V, 60);
  EXPECT_EQ(out.off1.V, 3);
  EXPECT_EQ(out.off2.V, -7);
  EXPECT_EQ(out.bis2.V, 4);
  EXPECT_EQ(out.pix1.V, 1e-4);
  EXPECT_EQ(out.cen1.V, 30);
  EXPECT_EQ(out.cen2.V, 20);
  EXPECT_EQ(out.cen1.I, 1);
  EXPECT_EQ(out.ras1.I, 0);
  // R is the identity: the beam centre is the PONI.
  EXPECT_EQ(out.bcen1.V, 30);
  EXPECT_EQ(out.bcen2.V, 20);
  EXPECT_EQ(out.bdis.V, 0.5);
  EXPECT_EQ(out.bcen1.I, 0); // no rotation given
  EXPECT_EQ(out.rot1.V, 0.0);
  EXPECT_EQ(out.tilt1.V, -rot3d_pi / 2);
  // ori 0 keeps the input orientation.
  SXParams in5 = in;
  in5.ori = {5, 1};
  EXPECT_EQ(transformed(in5, 0).ori.V, 5);
}

TEST(SxTransform, ReversingAxisOneMirrorsThePoni) {
  SXParams in = defaults();
  in.dim1 = {100, 1};
  in.cen1 = {30, 1};
  // Orientation 2 reverses axis 1: without a raster region the PONI becomes 2*0 + 100 - 30 = 70,
  // the same pattern as the beam-centre check further down.
  SXParams out = transformed(in, 2);
  EXPECT_EQ(out.ori.V, 2);
  EXPECT_EQ(out.off1.V, 0);
  EXPECT_EQ(out.cen1.V, 70);
  EXPECT_EQ(out.cen1.I, 1);

  in.ras1 = {2048, 1};
  in.bis1 = {2, 1};
  // The expected numbers are 924 = 2048/2 - 100 - 0 and 994 = 0 + 924 + 100 - 30.
  out = transformed(in, 2);
  EXPECT_EQ(out.off1.V, 924);
  EXPECT_EQ(out.off1.I, 1);
  EXPECT_EQ(out.cen1.V, 994);
  // The other axis is untouched.
  EXPECT_EQ(out.off2.V, 0);
  EXPECT_EQ(out.cen2.V, 0);

  in.bis1 = {0, 1}; // a raster region cannot be converted with binning 0
  int err = 0;
  EXPECT_EQ(sx_tf_params(&out, &in, 2, 1, &err), nullptr);
  EXPECT_EQ(err, SX_CENTER_CALCULATION_ERROR);
}

TEST(SxTransform, ExchangingAxesSwapsValuesAndFlags) {
  SXParams in = detector();
  in.ras1 = {4096, 1};
  in.cen2.I = 0;
  // Orientation 5 exchanges the axes: each pair of values moves together with its flag, which is
  // why cen2.I was cleared first and ras1 was given.
  const SXParams out = transformed(in, 5);
  EXPECT_EQ(out.ori.V, 5);
  EXPECT_EQ(out.axis1.V, 1);
  EXPECT_EQ(out.axis1.I, 0);
  EXPECT_EQ(out.axis2.V, 2);
  EXPECT_EQ(out.axis2.I, 1);
  EXPECT_EQ(out.dim1.V, 60);
  EXPECT_EQ(out.dim2.V, 100);
  EXPECT_EQ(out.off1.V, -7);
  EXPECT_EQ(out.off2.V, 3);
  EXPECT_EQ(out.bis1.V, 4);
  EXPECT_EQ(out.bis2.V, 2);
  EXPECT_EQ(out.pix1.V, 2e-4);
  EXPECT_EQ(out.pix2.V, 1e-4);
  EXPECT_EQ(out.ras1.V, 0);
  EXPECT_EQ(out.ras1.I, 0);
  EXPECT_EQ(out.ras2.V, 4096);
  EXPECT_EQ(out.ras2.I, 1);
  EXPECT_EQ(out.cen1.V, 20);
  EXPECT_EQ(out.cen1.I, 0);
  EXPECT_EQ(out.cen2.V, 30);
  EXPECT_EQ(out.cen2.I, 1);
  EXPECT_EQ(out.dis.V, 0.5);
  EXPECT_EQ(out.wvl.V, 1e-10);
}

TEST(SxTransform, RotatedDetectorSurvivesARoundTrip) {
  SXParams in = detector();
  in.rot1 = {0.1, 1};
  in.rot2 = {-0.2, 1};
  in.rot3 = {0.3, 1};
  // Each orientation from 2 to 8 is reached from orientation 1 and then transformed back to
  // orientation 1.
  for (long ori : {2L, 3L, 4L, 5L, 6L, 7L, 8L}) {
    SCOPED_TRACE(ori);
    const SXParams there = transformed(in, ori);
    EXPECT_EQ(there.rot1.I, 1);
    EXPECT_EQ(there.tilt2.I, 1);
    EXPECT_EQ(there.bcen1.I, 1);
    // The tilt between detector normal and beam does not depend on the orientation.
    EXPECT_NEAR(there.tilt2.V, transformed(in, 1).tilt2.V, 1e-12);
    EXPECT_NEAR(there.bdis.V, transformed(in, 1).bdis.V, 1e-12);
    const SXParams back = transformed(there, 1);
    EXPECT_NEAR(back.rot1.V, 0.1, 1e-12);
    EXPECT_NEAR(back.rot2.V, -0.2, 1e-12);
    EXPECT_NEAR(back.rot3.V, 0.3, 1e-12);
    EXPECT_NEAR(back.cen1.V, 30, 1e-9);
    EXPECT_NEAR(back.cen2.V, 20, 1e-9);
    EXPECT_EQ(back.dim1.V, 100);
    EXPECT_EQ(back.off2.V, -7);
  }
  // The beam centre is a pixel coordinate like the PONI: it is mirrored and
  // exchanged with the array.
  const SXParams here = transformed(in, 1);
  const SXParams mirrored = transformed(in, 4);
  // Orientation 4 reverses both axes; with no raster region the offsets stay the same, so each
  // centre becomes 2*off + dim - centre.
  EXPECT_NEAR(mirrored.bcen1.V, 2 * 3 + 100 - here.bcen1.V, 1e-8);
  EXPECT_NEAR(mirrored.bcen2.V, 2 * -7 + 60 - here.bcen2.V, 1e-8);
  const SXParams exchanged = transformed(in, 5);
  EXPECT_NEAR(exchanged.bcen1.V, here.bcen2.V, 1e-8);
  EXPECT_NEAR(exchanged.bcen2.V, here.bcen1.V, 1e-8);
  EXPECT_NEAR(exchanged.bdis.V, here.bdis.V, 1e-12);
  const SXParams turned = transformed(in, 6); // axis 1 reversed, then exchanged
  EXPECT_NEAR(turned.bcen1.V, here.bcen2.V, 1e-8);
  EXPECT_NEAR(turned.bcen2.V, 2 * 3 + 100 - here.bcen1.V, 1e-8);
  EXPECT_NEAR(turned.cen2.V, 2 * 3 + 100 - 30, 1e-12);
  // Reversing the beam axis turns the detector the other way round.
  const SXParams reversed_beam = transformed(in, 9);
  EXPECT_NEAR(reversed_beam.bcen1.V - 30, -(here.bcen1.V - 30), 1e-8);
  // With the beam axis reversed, rot1 and rot2 change sign and rot3 stays the same.
  EXPECT_NEAR(reversed_beam.rot1.V, -0.1, 1e-12);
  EXPECT_NEAR(reversed_beam.rot2.V, 0.2, 1e-12);
  EXPECT_NEAR(reversed_beam.rot3.V, 0.3, 1e-12);

  // The beam centre follows from the PONI through the rotation.
  double R[3][3];
  const double rot[3] = {0.1, -0.2, 0.3};
  rot3d_matrix(rot, R);
  // The distance along the beam is dis/R22, and the beam centre moves from the PONI by
  // dis*Ri2/(pix*R22) pixels on each axis.
  EXPECT_NEAR(here.bdis.V, 0.5 / R[2][2], 1e-12);
  EXPECT_NEAR(here.bcen1.V, 30 - 0.5 * R[0][2] / (1e-4 * R[2][2]), 1e-8);
  EXPECT_NEAR(here.bcen2.V, 20 - 0.5 * R[1][2] / (2e-4 * R[2][2]), 1e-8);
}

TEST(SxTransform, GivenRotationsOverrideGivenTilts) {
  SXParams in = detector();
  in.tilt2 = {0.25, 1};
  // No rotation is given, so the given tilt2 is kept and the rotations are derived from it; their
  // flags come out set.
  SXParams out = transformed(in, 1);
  EXPECT_NEAR(out.tilt2.V, 0.25, 1e-12);
  EXPECT_EQ(out.rot1.I, 1);
  EXPECT_EQ(out.tilt2.I, 1);

  in.rot2 = {0.0, 1};
  in.rot1 = {0.0, 1};
  in.rot3 = {0.0, 1};
  // Once all three rotations are given, the tilts are computed from them and the given tilt2 of
  // 0.25 is replaced by 0.
  out = transformed(in, 1);
  EXPECT_NEAR(out.tilt2.V, 0.0, 1e-12);
  EXPECT_EQ(out.rot2.V, 0.0);
}

TEST(SxTransform, PoniDerivedFromTheBeamCentreIsSetOnlyWithAGivenRotation) {
  SXParams in = defaults();
  in.rot1 = {0.0, 0};
  in.bcen1 = {40, 1};
  in.pix1 = {1e-4, 1};
  in.bdis = {0.5, 1};
  // With a last argument of 0 the PONI and distance are taken over from the beam centre with their
  // flags left at 0; with 1 the flags and the rotation flag are set.
  SXParams out = transformed(in, 1, 0);
  EXPECT_EQ(out.cen1.V, 40);
  EXPECT_EQ(out.cen1.I, 0);
  EXPECT_EQ(out.dis.V, 0.5);
  EXPECT_EQ(out.dis.I, 0);
  out = transformed(in, 1, 1);
  EXPECT_EQ(out.cen1.V, 40);
  EXPECT_EQ(out.cen1.I, 1);
  EXPECT_EQ(out.dis.I, 1);
  EXPECT_EQ(out.rot1.I, 1);

  // Waxs projection: the missing values are taken over, with their flags.
  SXParams waxs = defaults();
  waxs.pro = {2, 1};
  waxs.bcen2 = {12, 1};
  waxs.dis = {0.3, 1};
  out = transformed(waxs, 1, 0);
  EXPECT_EQ(out.cen2.V, 12);
  EXPECT_EQ(out.cen2.I, 1);
  EXPECT_EQ(out.bdis.V, 0.3);
  EXPECT_EQ(out.bdis.I, 0); // no rotation given
}

TEST(SxTransform, DetectorParallelToTheBeamDerivesNoBeamValues) {
  SXParams in = detector();
  // rot1 = pi/2 makes the detector parallel to the beam, so bcen1 keeps its input of 5 with flag 0
  // and bdis keeps its default of 1.
  in.rot1 = {rot3d_pi / 2, 1};
  in.bcen1 = {5, 0};
  const SXParams out = transformed(in, 1);
  EXPECT_EQ(out.bcen1.V, 5);
  EXPECT_EQ(out.bcen1.I, 0);
  EXPECT_EQ(out.bdis.V, 1.0);
  EXPECT_EQ(out.cen1.V, 30);
  EXPECT_NEAR(out.rot1.V, rot3d_pi / 2, 1e-12);
  EXPECT_NEAR(out.tilt2.V, rot3d_pi / 2, 1e-12);
}

TEST(SxTransform, InvalidCodesAreRefused) {
  struct Case {
    const char* name;
    SXParams in;
    long ori;
    int errval;
  };
  SXParams ori17 = defaults(), orim17 = defaults(), pro3 = defaults(), axis4 = defaults(),
           axism1 = defaults();
  ori17.ori.V = 17;
  orim17.ori.V = -17;
  pro3.pro.V = 3;
  axis4.axis1.V = 4;
  axism1.axis2.V = -1;
  // The case "output ori huge" uses the most negative 64-bit long, written as a sum because its
  // magnitude does not fit in a long literal; it must be refused like any other out-of-range code.
  const Case cases[] = {
      {"input ori 17", ori17, 1, SX_INVALID_ORIENTATION},
      {"input ori -17", orim17, 1, SX_INVALID_ORIENTATION},
      {"output ori 17", defaults(), 17, SX_INVALID_ORIENTATION},
      {"output ori -17", defaults(), -17, SX_INVALID_ORIENTATION},
      {"output ori huge", defaults(), -9223372036854775807L - 1, SX_INVALID_ORIENTATION},
      {"pro 3", pro3, 1, SX_INVALID_PROJECTION},
      {"axis1 4", axis4, 1, SX_INVALID_AXISTYPE},
      {"axis2 -1", axism1, 1, SX_INVALID_AXISTYPE},
  };
  for (const Case& c : cases) {
    SXParams out;
    int err = 0;
    EXPECT_EQ(sx_tf_params(&out, &c.in, c.ori, 1, &err), nullptr) << c.name;
    EXPECT_EQ(err, c.errval) << c.name;
  }
  EXPECT_EQ(error_text(SX_INVALID_ORIENTATION), "invalid orientation");

  int err = 0;
  // With both records null, the error is reported through err as well as through the null result.
  EXPECT_EQ(sx_tf_params(nullptr, nullptr, 1, 1, &err), nullptr);
  EXPECT_EQ(err, SX_NULL_POINTER);
}

TEST(SxTransform, NegativeOrientationIsTheInverse) {
  SXParams in = detector();
  in.ori = {-6, 1}; // the inverse of 6 is 7
  EXPECT_EQ(transformed(in, 0).ori.V, 7);
  EXPECT_EQ(transformed(defaults(), -7).ori.V, 6);
}

TEST(SxTransform, NewRecordWhenNoOutputIsGiven) {
  const SXParams in = detector();
  int err = -1;
  // A null output record makes sx_tf_params allocate one, owned here by SXParamsPtr; dim1 = 60
  // shows that the exchange of orientation 5 was applied.
  SXParamsPtr out(sx_tf_params(nullptr, &in, 5, 1, &err));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(err, SX_SUCCESS);
  EXPECT_EQ(out->dim1.V, 60);
}

namespace {

// Array of dim1 x dim2 floats holding 0, 1, 2, ... in storage order.
std::vector<float> ramp(long dim1, long dim2) {
  // Each element holds its own storage index, so a reordering shows up directly in the values.
  std::vector<float> data(static_cast<std::size_t>(dim1 * dim2));
  std::iota(data.begin(), data.end(), 0.0f);
  return data;
}

SXParams image(long ori, long dim1, long dim2) {
  SXParams p = defaults();
  p.ori = {ori, 1};
  p.dim1 = {dim1, 1};
  p.dim2 = {dim2, 1};
  return p;
}

} // namespace

TEST(SxImage, ReversedAxisOneIsMirrored) {
  const SXParams in = image(2, 3, 2);
  const std::vector<float> data = ramp(3, 2), variance = ramp(3, 2);
  std::vector<float> out(6), vout(6);
  SXParams params;
  int err = -1;
  // Going from orientation 2 to 1 reverses each row of three: 0,1,2 becomes 2,1,0 and 3,4,5
  // becomes 5,4,3. The variance array gets the same treatment.
  ASSERT_EQ(sx_tf_img(&params, out.data(), vout.data(), out.size(), &in, data.data(),
                      variance.data(), sizeof(float), 1, 1, &err),
            0);
  EXPECT_EQ(err, SX_SUCCESS);
  EXPECT_EQ(params.ori.V, 1);
  EXPECT_EQ(out, (std::vector<float>{2, 1, 0, 5, 4, 3}));
  EXPECT_EQ(vout, out);
}

TEST(SxImage, ExchangedAxesAreTransposedInPlace) {
  SXParams params = image(5, 3, 2);
  params.cen1 = {1.5, 1};
  std::vector<float> data = ramp(3, 2); // 3 x 2 as stored
  int err = -1;
  // Input and output share both the array and the record, so the transform runs in place;
  // transposing the stored 3x2 ramp gives rows 0,3 then 1,4 then 2,5.
  ASSERT_EQ(sx_tf_img(&params, data.data(), nullptr, data.size(), &params, data.data(), nullptr,
                      sizeof(float), 1, 1, &err),
            0);
  EXPECT_EQ(params.dim1.V, 2);
  EXPECT_EQ(params.dim2.V, 3);
  EXPECT_EQ(params.cen2.V, 1.5);
  EXPECT_EQ(params.cen2.I, 1);
  EXPECT_EQ(data, (std::vector<float>{0, 3, 1, 4, 2, 5}));
}

TEST(SxImage, EveryPairOfOrientationsAgreesWithNormalisation) {
  // Bringing an image from orientation a to b must give the array that,
  // normalised from b, equals the image normalised from a.
  const long normal1 = 4, normal2 = 3;
  // All 64 pairs of the orientations 1 to 8.
  for (long a = 1; a <= 8; ++a)
    for (long b = 1; b <= 8; ++b) {
      SCOPED_TRACE(testing::Message() << a << " -> " << b);
      const bool a_exchanged = a > 4;
      // Orientations above 4 store the axes exchanged, so their dimensions are swapped, and every
      // case normalises to 4 x 3.
      SXParams in = a_exchanged ? image(a, normal2, normal1) : image(a, normal1, normal2);
      in.cen1 = {1.5, 1}; // the PONI marks the centre of stored pixel (1, 2)
      in.cen2 = {2.5, 1};
      const std::vector<float> data = ramp(in.dim1.V, in.dim2.V);
      std::vector<float> out(data.size());
      SXParams params;
      int err = -1;
      ASSERT_EQ(sx_tf_img(&params, out.data(), nullptr, out.size(), &in, data.data(), nullptr,
                          sizeof(float), b, 1, &err),
                0);
      EXPECT_EQ(params.dim1.V, b > 4 ? normal2 : normal1);
      // The header follows the data: the PONI still marks the same pixel.
      const auto i = static_cast<long>(params.cen1.V - 0.5),
                 j = static_cast<long>(params.cen2.V - 0.5);
      EXPECT_EQ(out[static_cast<std::size_t>(i + j * params.dim1.V)], data[1 + 2 * in.dim1.V]);

      const long normal_dims[3] = {2, normal1, normal2};
      std::vector<float> expected(data.size()), actual(data.size());
      int rerr = -1;
      // raster_normalization brings each array to a common orientation, so equal results show that
      // sx_tf_img placed every element correctly.
      ASSERT_EQ(
          raster_normalization(expected.data(), data.data(), normal_dims, a, sizeof(float), &rerr),
          0);
      ASSERT_EQ(
          raster_normalization(actual.data(), out.data(), normal_dims, b, sizeof(float), &rerr), 0);
      EXPECT_EQ(actual, expected);
    }
}

TEST(SxImage, ArrayTooSmallOrMissingArrays) {
  const SXParams in = image(2, 3, 2);
  const std::vector<float> data = ramp(3, 2);
  std::vector<float> out(5, -1.0f);
  SXParams params;
  int err = 0;
  // Six elements are needed but only five are given, so the call fails and out keeps its -1 fill.
  EXPECT_EQ(sx_tf_img(&params, out.data(), nullptr, out.size(), &in, data.data(), nullptr,
                      sizeof(float), 1, 1, &err),
            -1);
  EXPECT_EQ(err, SX_ARRAY_TOOSMALL);
  EXPECT_EQ(error_text(err), "array size too small");
  EXPECT_EQ(out, std::vector<float>(5, -1.0f));

  // Without a complete pair of arrays only the geometry is transformed.
  EXPECT_EQ(
      sx_tf_img(&params, out.data(), nullptr, 0, &in, nullptr, nullptr, sizeof(float), 1, 1, &err),
      0);
  EXPECT_EQ(err, SX_SUCCESS);
  EXPECT_EQ(params.ori.V, 1);

  // A negative dimension is reported as an array that is too small.
  SXParams negative = in;
  negative.dim1.V = -3;
  EXPECT_EQ(sx_tf_img(&params, out.data(), nullptr, out.size(), &negative, data.data(), nullptr,
                      sizeof(float), 1, 1, &err),
            -1);
  EXPECT_EQ(err, SX_ARRAY_TOOSMALL);

  // An input orientation 0 names no stored orientation of the array.
  SXParams zero = in;
  zero.ori.V = 0;
  EXPECT_EQ(sx_tf_img(&params, out.data(), nullptr, out.size(), &zero, data.data(), nullptr,
                      sizeof(float), 1, 1, &err),
            -1);
  EXPECT_EQ(err, SX_INVALID_ORIENTATION);

  // A null output record is reported as a null pointer, while a null input record gives the
  // copying error.
  EXPECT_EQ(sx_tf_img(nullptr, out.data(), nullptr, out.size(), &in, data.data(), nullptr,
                      sizeof(float), 1, 1, &err),
            -1);
  EXPECT_EQ(err, SX_NULL_POINTER);
  EXPECT_EQ(sx_tf_img(&params, out.data(), nullptr, out.size(), nullptr, data.data(), nullptr,
                      sizeof(float), 1, 1, &err),
            -1);
  EXPECT_EQ(err, SX_COPY_ERROR);
}

TEST(SxRead, FieldsInListingOrder) {
  std::vector<const char*> texts = {
      "waxs",    "1,-2,3", "numerator", "angle",  "2048",   "1024", "-5",  ".",      "2", "...",
      "4096",    "-",      "75e-6",     "0.1_mm", "1000.5", "980",  "0.2", "30_deg", "0", "-0.25",
      "1.5e-10", "1001",   "981",       "0.21",   "0.1",    "0.2",  "0.3", nullptr};
  SXParams p;
  int err = -1;
  // A dash, a dot and three dots each skip a field and leave its flag at 0. Units are read from
  // suffixes: "0.1_mm" becomes 1e-4 m and "30_deg" becomes pi/6 rad, and axis names such as
  // "numerator" and "angle" become codes 3 and 2.
  ASSERT_EQ(sx_rd_params(&p, const_cast<char**>(texts.data()), &err), &p);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(p.pro.V, 2);
  EXPECT_EQ(p.ori.V, 3);
  EXPECT_EQ(p.axis1.V, 3);
  EXPECT_EQ(p.axis2.V, 2);
  EXPECT_EQ(p.dim1.V, 2048);
  EXPECT_EQ(p.dim2.V, 1024);
  EXPECT_EQ(p.off1.V, -5);
  EXPECT_EQ(p.off2.I, 0); // skipped
  EXPECT_EQ(p.bis2.V, 1.0);
  EXPECT_EQ(p.bis2.I, 0);
  EXPECT_EQ(p.ras1.V, 4096);
  EXPECT_EQ(p.ras2.I, 0);
  EXPECT_DOUBLE_EQ(p.pix2.V, 1e-4);
  EXPECT_DOUBLE_EQ(p.rot1.V, 0.5235987755982988);
  EXPECT_EQ(p.rot1.I, 1);
  EXPECT_EQ(p.tilt3.V, 0.3);
  EXPECT_EQ(p.tilt3.I, 1);

  // A shorter list sets only its fields; a fresh record is allocated for null.
  const char* few[] = {"kelo", "5", nullptr};
  // The list stops at the null pointer, so only pro ("kelo" gives 1) and ori are read; the other
  // fields keep their defaults.
  SXParamsPtr fresh(sx_rd_params(nullptr, const_cast<char**>(few), &err));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->pro.V, 1);
  EXPECT_EQ(fresh->ori.V, 5);
  EXPECT_EQ(fresh->axis1.I, 0);
}

TEST(SxRead, ProjectionAndAxisNames) {
  struct Case {
    const char* text;
    int pro;
  };
  // Projection names are matched regardless of case and may be shortened, and numeric texts such
  // as "1+1" are evaluated to their value.
  const Case cases[] = {{"KELO", 1}, {"normal", 1}, {"No", 1}, {"WaXs", 2},
                        {"sp", 2},   {"ewald", 2},  {"2", 2},  {"1+1", 2}};
  for (const Case& c : cases) {
    const char* texts[] = {c.text, nullptr};
    SXParams p;
    int err = -1;
    ASSERT_NE(sx_rd_params(&p, const_cast<char**>(texts), &err), nullptr) << c.text;
    EXPECT_EQ(p.pro.V, c.pro) << c.text;
  }
  const char* axes[] = {"-", "-", "Numerator", "distance", nullptr};
  SXParams p;
  int err = -1;
  ASSERT_NE(sx_rd_params(&p, const_cast<char**>(axes), &err), nullptr);
  EXPECT_EQ(p.axis1.V, 3);
  EXPECT_EQ(p.axis2.V, 1);
}

TEST(SxRead, BadTextsEndReading) {
  // Each list ends in one text that cannot be read: a non-number, trailing characters, an unknown
  // projection name, an unbalanced parenthesis and an axis code that is too large. Each one makes
  // the whole call fail.
  const std::vector<std::vector<const char*>> lists = {
      {"-", "-", "-", "-", "-", "-", "abc", nullptr},
      {"-", "-", "-", "-", "12x", nullptr},
      {"spam", nullptr},
      {"-", "-", "-", "-", "-", "-", "1", "(", nullptr},
      {"-", "-", "99999999999", nullptr},
  };
  for (const auto& list : lists) {
    int err = 0;
    EXPECT_EQ(sx_rd_params(nullptr, const_cast<char**>(list.data()), &err), nullptr);
    EXPECT_NE(err, 0);
  }
  const char* bad_ori[] = {"-", "1,1,3", nullptr};
  SXParams p;
  int err = 0;
  EXPECT_EQ(sx_rd_params(&p, const_cast<char**>(bad_ori), &err), nullptr);
  EXPECT_NE(err, 0);
}

TEST(SxTransform, TracesDoNotChangeTheResult) {
  SXParams in = detector();
  in.rot2 = {0.2, 1};
  const SXParams quiet = transformed(in, 6);
  // These flags make sx_tf_params print its input, temporary values and output to stdout; they are
  // cleared right after the capture so later tests print nothing.
  sx_debug_set(SX_SHOWDATA | SX_SHOWTEMP);
  testing::internal::CaptureStdout();
  const SXParams traced = transformed(in, 6);
  const std::string trace = testing::internal::GetCapturedStdout();
  sx_debug_set(0);
  EXPECT_NE(trace.find("  Input parameters\n"), std::string::npos);
  EXPECT_NE(trace.find("  Output orientation = 6\n"), std::string::npos);
  EXPECT_NE(trace.find("  Output parameters\n"), std::string::npos);
  EXPECT_TRUE(same_record(quiet, traced));
}
