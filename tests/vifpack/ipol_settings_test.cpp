#include "ipol.hpp"

#include <gtest/gtest.h>

TEST(IpolSettings, SetAndQuery) {
  EXPECT_EQ(Ipolmode(0), IPOL_NORMAL);
  EXPECT_EQ(Ipolmode(IPOL_ANTIALIASED), IPOL_ANTIALIASED);
  EXPECT_EQ(Ipolmode(7), IPOL_ANTIALIASED);
  EXPECT_EQ(Ipolmode(IPOL_NORMAL), IPOL_NORMAL);
  EXPECT_EQ(Ipolweight(0), IPOL_EQUAL);
  EXPECT_EQ(Ipolweight(IPOL_WEIGHTED), IPOL_WEIGHTED);
  EXPECT_EQ(Ipolweight(IPOL_EQUAL), IPOL_EQUAL);
  EXPECT_FLOAT_EQ(Ipolmin(-1), 0.5f);
  EXPECT_FLOAT_EQ(Ipolmin(0.25f), 0.25f);
  EXPECT_FLOAT_EQ(Ipolmin(-1), 0.25f);
  Ipolmin(0.5f);
  EXPECT_STREQ(Ipolmode2str(2), "antialiased");
  EXPECT_STREQ(Ipolweight2str(3), "undefined");
}

TEST(IpolSettings, DummyConvention) {
  EXPECT_FALSE(DUMMYDEFINED(0.0, 0.0));
  EXPECT_FALSE(DUMMYDEFINED(0.1, 0.0));
  EXPECT_TRUE(DUMMYDEFINED(-1.0, 0.1));
  EXPECT_TRUE(DUMMY(-1.05f, -1.0f, 0.1f));
  EXPECT_TRUE(NODUMMY(0.0f, 0.0f, 0.0f));
  EXPECT_DOUBLE_EQ(DDSET(1e6), 10.0);
  float pixel = -1.0f;
  UPDATE(pixel, 3.0f, -1.0f, 0.1f);
  UPDATE(pixel, 2.0f, -1.0f, 0.1f);
  EXPECT_FLOAT_EQ(pixel, 5.0f);
}
