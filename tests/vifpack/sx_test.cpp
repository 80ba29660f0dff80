#include "sx.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Collects what a routine prints into a stream.
class Printed {
public:
  Printed() : stream_(open_memstream(&data_, &size_)) {}
  ~Printed() {
    if (stream_) std::fclose(stream_);
    std::free(data_);
  }
  FILE* stream() { return stream_; }
  std::string text() {
    std::fflush(stream_);
    return std::string(data_, size_);
  }

private:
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
  for (double v : {p.bis1.V, p.bis2.V, p.pix1.V, p.pix2.V, p.dis.V, p.wvl.V, p.bdis.V}) EXPECT_EQ(v, 1.0);
  for (int flag : {p.pro.I, p.ori.I, p.axis1.I, p.axis2.I, p.dim1.I, p.dim2.I, p.off1.I, p.tilt3.I, p.bdis.I})
    EXPECT_EQ(flag, 0);
  EXPECT_EQ(sx_init_params(nullptr), nullptr);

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
    sx_pr_params_line(printed.stream(), &p, 1);
    EXPECT_EQ(printed.text(), std::string(SXPARAMS) + "\n" +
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
  char buffer[SXBUFLEN];
  for (const Case& c : cases) EXPECT_STREQ(sx_errval2str(buffer, sizeof buffer, c.errval), c.text);
  char small[5];
  EXPECT_STREQ(sx_errval2str(small, sizeof small, SX_INVALID_PROJECTION), "inva");
  EXPECT_EQ(sx_errval2str(nullptr, 10, 0), nullptr);
  EXPECT_EQ(sx_errval2str(buffer, 0, 0), nullptr);
}

TEST(SxRecord, DebugFlags) {
  EXPECT_STREQ(sx_usage2str(),
               "verbose:0x1,level:0x6,showdata:0x8,showtemp:0x10,sxdebug:0x20,sxraster:0x40");
  testing::internal::CaptureStdout();
  sx_debug_set(SX_DEBUG | SX_SHOWDATA | 0x4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "debug      = 0x2c\n"
            "verbose    = 0\n"
            "level      = 2\n"
            "showdata   = 1\n"
            "showtemp   = 0\n"
            "sxdebug    = 1\n"
            "sxraster   = 0\n");
  EXPECT_EQ(sx_debug(), 0x2c);
  EXPECT_EQ(sx_level(), 2);
  sx_debug_set(0);
  EXPECT_EQ(sx_debug(), 0);
  EXPECT_NE(std::string(sx_version()).find("1.09"), std::string::npos);
}
