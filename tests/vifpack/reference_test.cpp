#include "reference.hpp"

#include <gtest/gtest.h>

// Converting an index to a world coordinate and back gives the index again,
// in every system, and agrees with WORLD/INDEX of the system's Off and Ps.
TEST(Reference, IndexWorldRoundTripsAgreeWithRef) {
  const double O = 3, C = 10.5, P = 1e-4, S = 0.2, W = 1e-10;
  for (double I : {-2.0, 0.0, 0.5, 17.25}) {
    double Off, Ps;
    ARRAYREF(Off, Ps);
    EXPECT_DOUBLE_EQ(WORLD(I, Off, Ps), INDEX2A(I));
    EXPECT_DOUBLE_EQ(A2INDEX(INDEX2A(I)), I);
    IMAGEREF(Off, Ps, O);
    EXPECT_DOUBLE_EQ(WORLD(I, Off, Ps), INDEX2I(I, O));
    EXPECT_DOUBLE_EQ(I2INDEX(INDEX2I(I, O), O), I);
    CENTERREF(Off, Ps, O, C);
    EXPECT_DOUBLE_EQ(WORLD(I, Off, Ps), INDEX2C(I, O, C));
    EXPECT_NEAR(C2INDEX(INDEX2C(I, O, C), O, C), I, 1e-12);
    REALREF(Off, Ps, O, P);
    EXPECT_DOUBLE_EQ(WORLD(I, Off, Ps), INDEX2R(I, O, P));
    EXPECT_NEAR(R2INDEX(INDEX2R(I, O, P), O, P), I, 1e-9);
    NORMALREF(Off, Ps, O, P, C);
    EXPECT_DOUBLE_EQ(WORLD(I, Off, Ps), INDEX2N(I, O, P, C));
    EXPECT_NEAR(N2INDEX(INDEX2N(I, O, P, C), O, P, C), I, 1e-9);
    TANGENSREF(Off, Ps, O, P, C, S);
    EXPECT_DOUBLE_EQ(WORLD(I, Off, Ps), INDEX2T(I, O, P, C, S));
    EXPECT_NEAR(T2INDEX(INDEX2T(I, O, P, C, S), O, P, C, S), I, 1e-9);
    KELOREF(Off, Ps, O, P, C, S, W);
    EXPECT_DOUBLE_EQ(WORLD(I, Off, Ps), INDEX2S(I, O, P, C, S, W));
    EXPECT_NEAR(S2INDEX(INDEX2S(I, O, P, C, S, W), O, P, C, S, W), I, 1e-9);
  }
}

TEST(Reference, KeloScaleAndDefaults) {
  double Off, Ps;
  KELOREF(Off, Ps, 0.0, 1e-4, 0.0, 1.0, 1e-10);
  EXPECT_DOUBLE_EQ(Ps, 1e-3); // wavelength 0.1 nm: ten times the pixel size
  EXPECT_DOUBLE_EQ(SETCTRDEF(100.0), 50.0);
  EXPECT_DOUBLE_EQ(RASREG(2.0, 10.0), 20.0); // upper border of 10 bins of size 2
}

TEST(Reference, RebinKeepsWorldOfFirstBorder) {
  // After binning by 2 the lower border of the first pixel stays at the same
  // image coordinate, in units of the new pixels.
  double O = 4, B = 1, P = 1e-4, C = 20;
  AREBIN(O, B, P, C, 2.0);
  EXPECT_DOUBLE_EQ(O, 2.0);
  EXPECT_DOUBLE_EQ(B, 2.0);
  EXPECT_DOUBLE_EQ(P, 2e-4);
  EXPECT_DOUBLE_EQ(C, 10.0);
  double O1 = 4, B1 = 1, P1 = 1, C1 = 8;
  AREBIN(O1, B1, P1, C1, 0.5); // below 1 counts as 1
  EXPECT_DOUBLE_EQ(O1, 4.0);
  EXPECT_DOUBLE_EQ(C1, 8.0);
}
