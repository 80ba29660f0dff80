/*
 * Tests for interpolation settings. The global setters return the current value and also serve as
 * queries, and the dummy macros are checked too. Settings passed to a single call must override
 * the globals without changing them.
 */
#include "ipol.hpp"

#include <gtest/gtest.h>

TEST(IpolSettings, SetAndQuery) {
  EXPECT_EQ(Ipolmode(0), IPOL_NORMAL);
  EXPECT_EQ(Ipolmode(IPOL_ANTIALIASED), IPOL_ANTIALIASED);
  // An out-of-range mode leaves the current one in place.
  EXPECT_EQ(Ipolmode(7), IPOL_ANTIALIASED);
  EXPECT_EQ(Ipolmode(IPOL_NORMAL), IPOL_NORMAL);
  EXPECT_EQ(Ipolweight(0), IPOL_EQUAL);
  EXPECT_EQ(Ipolweight(IPOL_WEIGHTED), IPOL_WEIGHTED);
  EXPECT_EQ(Ipolweight(IPOL_EQUAL), IPOL_EQUAL);
  EXPECT_FLOAT_EQ(Ipolmin(-1), 0.5f);
  EXPECT_FLOAT_EQ(Ipolmin(0.25f), 0.25f);
  EXPECT_FLOAT_EQ(Ipolmin(-1), 0.25f);
  // Restores the default so the later checks and tests start from 0.5.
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
  // A dummy pixel is replaced by the first value and the second is added: −1 becomes 3, then 5.
  EXPECT_FLOAT_EQ(pixel, 5.0f);
}

// Settings handed to a call decide its result; the defaults stay as they are
// and decide the calls without settings.
TEST(IpolSettings, SettingsOfTheCallWinOverTheDefaults) {
  const float data[] = {1, 2, 3, 4, -1, 6, 7, 8, 9, 10, 11, 12};
  const float var[] = {1, 4, 1, 2, 1, 1, 3, 1, 1, 2, 1, 1};
  const IpolSettings settings{IPOL_ANTIALIASED, IPOL_WEIGHTED, 0.2f};
  float sum, weight, varsum, varweight;
  const int count = Isum2ldwE(data, var, 4, 3, -1.0f, 0.1f, 0.6f, 0.4f, 1.0f, 0.7f, &sum, &weight,
                              &varsum, &varweight, settings);
  // Beside the dummy at (0, 1) the valid pixel carries 0.4 of the weight:
  // enough for the minimum 0.2 of the settings, not for the default 0.5.
  float value = 0;
  const int ipol = Ipol2ld(data, 4, 3, -1.0f, 0.1f, 0.4f, 1.0f, &value, settings);
  EXPECT_EQ(ipol, 1);
  EXPECT_FLOAT_EQ(value, 6.0f);
  float d_value;
  // Without settings the default minimum of 0.5 rejects the 0.4 weight.
  EXPECT_EQ(Ipol2ld(data, 4, 3, -1.0f, 0.1f, 0.4f, 1.0f, &d_value), 0);
  EXPECT_EQ(Ipolmode(0), IPOL_NORMAL);
  EXPECT_EQ(Ipolweight(0), IPOL_EQUAL);
  EXPECT_FLOAT_EQ(Ipolmin(-1), 0.5f);

  Ipolmode(settings.mode);
  Ipolweight(settings.weight);
  Ipolmin(settings.min);
  float d_sum, d_weight, d_varsum, d_varweight;
  EXPECT_EQ(Isum2ldwE(data, var, 4, 3, -1.0f, 0.1f, 0.6f, 0.4f, 1.0f, 0.7f, &d_sum, &d_weight,
                      &d_varsum, &d_varweight),
            count);
  EXPECT_EQ(Ipol2ld(data, 4, 3, -1.0f, 0.1f, 0.4f, 1.0f, &d_value), 1);
  // The defaults now reflect the globals just set; they are reset before the checks so later tests
  // see the initial values.
  const IpolSettings defaults = IpolDefaults();
  Ipolmode(IPOL_NORMAL);
  Ipolweight(IPOL_EQUAL);
  Ipolmin(0.5f);
  EXPECT_GT(count, 0);
  EXPECT_EQ(sum, d_sum);
  EXPECT_EQ(weight, d_weight);
  EXPECT_EQ(varsum, d_varsum);
  EXPECT_EQ(varweight, d_varweight);
  EXPECT_EQ(defaults.mode, settings.mode);
  EXPECT_EQ(defaults.weight, settings.weight);
  EXPECT_EQ(defaults.min, settings.min);
}
