/*
 * Checks that kelo_tf_all_images rewrites a filled image block's pixels and header geometry to
 * reach orientation 1 while leaving the unfilled block empty, and that an unknown orientation
 * makes it fail. TwoImages holds a command block with two header blocks, and with_image fills one
 * of them with a 3 x 2 ramp and known offsets, centres, pixel sizes and bin sizes. The last test
 * checks that the header and parameter converters reject null arguments.
 */
#include "keloimage.hpp"

#include "keloerror.hpp"
#include "kelooption.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {
struct TwoImages {
  CmdBlk cb;
  ImgHeadBlk ihb[2];
  TwoImages() {
    cb.ImgBlkLen = 2;
    init_header_block(ihb, 0);
    init_header_block(ihb, 1);
  }
  ImgHeadBlk& with_image(int blk, long orientation) {
    ImgHeadBlk& b = ihb[blk];
    b.I = 1;
    b.Dim[0] = 2, b.Dim[1] = 3, b.Dim[2] = 2;
    b.Data = {0, 1, 2, 3, 4, 5};
    b.Orientation = {orientation, 1};
    b.Offset[1] = {1, 1}, b.Offset[2] = {0, 1};
    b.Center[1] = {0.5f, 1}, b.Center[2] = {1.5f, 1};
    b.PixSiz[1] = {1e-4f, 1}, b.PixSiz[2] = {2e-4f, 1};
    b.BinSiz[1] = {1, 1}, b.BinSiz[2] = {3, 1};
    return b;
  }
};
} // namespace

TEST(KeloTfAllImages, MirroredImageBroughtToNormal) {
  TwoImages t;
  ImgHeadBlk& b = t.with_image(1, 2);
  int status = -5;
  kelo_tf_all_images(&t.cb, nullptr, t.ihb, 1, &status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(b.Data, (ImageArray{2, 1, 0, 5, 4, 3}));
  EXPECT_EQ(b.Orientation.V, 1);
  EXPECT_EQ(b.Offset[1].V, 1.0f);
  // The mirrored centre is 2 * offset + size - centre = 2 * 1 + 3 - 0.5 = 4.5, while the offset
  // itself stays 1.
  EXPECT_EQ(b.Center[1].V, 1.0f * 2 + 3 - 0.5f);
  EXPECT_EQ(t.ihb[0].Data.size(), 0u); // invalid block skipped
}

TEST(KeloTfAllImages, TransposedImageExchangesAxes) {
  TwoImages t;
  ImgHeadBlk& b = t.with_image(1, 5);
  int status = -5;
  kelo_tf_all_images(&t.cb, nullptr, t.ihb, 1, &status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(b.Dim[1], 2);
  EXPECT_EQ(b.Dim[2], 3);
  // Transposing swaps the dimensions and moves the pixel size, bin size and centre of axis 2 to
  // axis 1, and the offset 1 of axis 1 to axis 2.
  EXPECT_EQ(b.Data, (ImageArray{0, 3, 1, 4, 2, 5}));
  EXPECT_FLOAT_EQ(b.PixSiz[1].V, 2e-4f);
  EXPECT_EQ(b.BinSiz[1].V, 3.0f);
  EXPECT_EQ(b.Center[1].V, 1.5f);
  EXPECT_EQ(b.Offset[2].V, 1.0f);
}

TEST(KeloTfAllImages, SameOrientationKeepsPixelsAndInvalidOrientationFails) {
  TwoImages t;
  ImgHeadBlk& b = t.with_image(1, 1);
  int status = -5;
  kelo_tf_all_images(&t.cb, nullptr, t.ihb, 1, &status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(b.Data, (ImageArray{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(b.Center[1].V, 0.5f);

  // 17 is not an accepted orientation, so the call reports Failed.
  b.Orientation = {17, 1};
  kelo_tf_all_images(&t.cb, nullptr, t.ihb, 1, &status);
  EXPECT_EQ(status, Failed);
}

TEST(KeloHeader2Params, NullArgumentsFail) {
  // The status starts at 0 so that Failed must come from the call itself.
  int status = 0;
  kelo_header2params(nullptr, nullptr, &status);
  EXPECT_EQ(status, Failed);
  status = 0;
  kelo_params2header(nullptr, nullptr, &status);
  EXPECT_EQ(status, Failed);
}
