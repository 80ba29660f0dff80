/*
 * Checks three header block helpers on small arrays of ImgHeadBlk: init_header_block resets one
 * entry to its defaults, template_header_block copies an input block's header values into an
 * output block, and set_output_header_defaults fills in what an output header still lacks. Each
 * test initializes its blocks with init_header_block before calling the other helpers on them.
 */
#include "keloimage.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

TEST(ImageHeaderBlock, InitialState) {
  ImgHeadBlk ihb[2];
  // Block 1 is first given a stream, data and a dummy, so the checks show that init_header_block
  // overwrites these values rather than relying on a freshly constructed block.
  ihb[1].Stream = 4;
  ihb[1].Data.assign(6, 1.0f);
  ihb[1].Dummy = {3.0f, -1};
  init_header_block(ihb, 1);
  const ImgHeadBlk& b = ihb[1];
  EXPECT_EQ(b.blkno, 1);
  EXPECT_EQ(b.Stream, -1);
  EXPECT_TRUE(b.Data.empty());
  EXPECT_EQ(b.MinClip.V, -FLT_MAX);
  EXPECT_EQ(b.MaxClip.V, FLT_MAX);
  EXPECT_EQ(b.Factor.V, 1.0f);
  EXPECT_EQ(b.Bin[0].V, 2);
  EXPECT_EQ(b.Bin[1].V, 1);
  EXPECT_EQ(b.Shift[0].V, 2.0f);
  EXPECT_EQ(b.Dummy.V, 0.0f);
  EXPECT_EQ(b.Dummy.I, 0);
  EXPECT_EQ(b.BinSiz[2].V, 1.0f);
  EXPECT_EQ(b.AxisType[1].V, IO_AxisTypeDistance);
  EXPECT_EQ(b.Orientation.V, 1);
  EXPECT_EQ(b.Projection.V, IO_ProKelo);
  EXPECT_EQ(b.rori, 1);
}

TEST(ImageHeaderBlock, TemplateTakesHeaderButNotConditioning) {
  ImgHeadBlk ihb[2];
  init_header_block(ihb, 0);
  init_header_block(ihb, 1);
  ImgHeadBlk& in = ihb[1];
  in.Dummy = {-1.0f, -1};
  in.Center[1] = {12.5f, -1};
  in.PixSiz[2] = {1e-4f, 1};
  in.Factor = {3.0f, -1};
  in.Bin[1] = {4, -1};
  in.Orientation = {5, 1};
  std::strcpy(in.Title.V, "sample");
  in.Title.I = -1;
  long dim[3] = {2, 10, 20};
  // Image number 7 and the dimensions {2, 10, 20} are passed here, and the checks expect ImNum and
  // Dim[1..2] to come from them rather than from the input block.
  template_header_block(7, 0, 0, 0, dim, nullptr, &in, &ihb[0]);
  const ImgHeadBlk& out = ihb[0];
  EXPECT_EQ(out.ImNum, 7);
  EXPECT_EQ(out.Dim[1], 10);
  EXPECT_EQ(out.Dim[2], 20);
  EXPECT_EQ(out.Dummy.V, -1.0f);
  EXPECT_EQ(out.Dummy.I, 1); // flags of copies become 1
  EXPECT_EQ(out.Center[1].V, 12.5f);
  EXPECT_EQ(out.Center[1].I, 1);
  EXPECT_EQ(out.PixSiz[2].I, 1);
  EXPECT_EQ(out.Orientation.V, 5);
  EXPECT_STREQ(out.Title.V, "sample");
  EXPECT_EQ(out.Title.I, 1);
  EXPECT_EQ(out.Factor.V, 1.0f); // conditioning is not taken over
  EXPECT_EQ(out.Factor.I, 0);
  // Bin[1] goes back to 1 although the input held 4, so binning is treated as conditioning, like
  // Factor.
  EXPECT_EQ(out.Bin[1].V, 1);
}

TEST(ImageHeaderBlock, OutputDefaults) {
  ImgHeadBlk b;
  init_header_block(&b, 0);
  // A dummy of 1e6 is expected to give a tolerance of 10, while block c, which has no dummy, gets
  // 0.1 and its Dummy becomes flagged. Offset[2], set with flag -1, keeps its 3, while the unset
  // Offset[1] becomes 0 with flag 1.
  b.Dummy = {1e6f, -1};
  b.Offset[2] = {3.0f, -1};
  set_output_header_defaults(&b);
  EXPECT_EQ(b.DDummy.V, 10.0f);
  EXPECT_EQ(b.DDummy.I, 1);
  EXPECT_EQ(b.Offset[1].I, 1);
  EXPECT_EQ(b.Offset[1].V, 0.0f);
  EXPECT_EQ(b.Offset[2].V, 3.0f);
  ImgHeadBlk c;
  init_header_block(&c, 0);
  set_output_header_defaults(&c);
  EXPECT_EQ(c.Dummy.I, 1);
  EXPECT_FLOAT_EQ(c.DDummy.V, 0.1f);
}
