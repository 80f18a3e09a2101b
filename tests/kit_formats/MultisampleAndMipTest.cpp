/*
 * Covers the arithmetic helpers for multisampling, tile splitting and mip chains. The multisample
 * tests go from type to sample count and back, including how out-of-range counts and qualities are
 * normalised. The mip tests check level size and level count separately, then against each other,
 * because the last level of a chain must be the first with size 1. Outputs are filled with values
 * the call must replace, and optional output pointers are also passed as null.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "GPUUtil.h"

namespace {

using namespace PPFX;

GPUMULTISAMPLE_TYPE T(int32_t value) { return static_cast<GPUMULTISAMPLE_TYPE>(value); }

TEST(Multisample, TypeToCountAndQuality) {
  struct Case {
    int32_t type;
    int32_t quality;
    int32_t count;
    int32_t qualityOut;
    bool multisampled;
    int32_t mode;
  };
  // Type 0 becomes one sample and loses its quality, so 0 with quality 8 gives 1 and 0. The
  // multisampled flag still looks at the original quality and is true for that row. Type -1 passes
  // through as the count and is multisampled only when its quality is set. Mode is 2 exactly where
  // the flag is true, otherwise 1.
  constexpr Case kCases[] = {
      {0, 0, 1, 0, false, 1},  {0, 8, 1, 0, true, 2},    {2, 0, 2, 0, true, 2},   {4, 3, 4, 3, true, 2},
      {32, 7, 32, 7, true, 2}, {-1, 0, -1, 0, false, 1}, {-1, 5, -1, 5, true, 2}, {64, 0, 64, 0, true, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " quality " << c.quality);
    EXPECT_EQ(GetSampleCountFromMultisampleType(T(c.type)), c.count);
    // No row expects -100, so an output left unwritten is noticed.
    int32_t count = -100;
    int32_t quality = -100;
    EXPECT_EQ(GetSampleCountAndQualityFromMultisampleType(T(c.type), c.quality, &count, &quality), S_OK);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(quality, c.qualityOut);
    EXPECT_EQ(IsMultisampled(T(c.type), c.quality), c.multisampled);
    EXPECT_EQ(GetMultisampleModeFromMultisampleType(T(c.type), c.quality), c.mode);
  }
  // Either output may be left out.
  int32_t count = -100;
  EXPECT_EQ(GetSampleCountAndQualityFromMultisampleType(T(4), 2, &count, nullptr), S_OK);
  EXPECT_EQ(count, 4);
  int32_t quality = -100;
  EXPECT_EQ(GetSampleCountAndQualityFromMultisampleType(T(4), 2, nullptr, &quality), S_OK);
  EXPECT_EQ(quality, 2);
  EXPECT_EQ(GetSampleCountAndQualityFromMultisampleType(T(4), 2, nullptr, nullptr), S_OK);
}

TEST(Multisample, CountToTypeNormalisesCountAndQuality) {
  struct Case {
    int32_t count;
    int32_t quality;
    int32_t type;
    int32_t qualityOut;
  };
  // Counts 0 and 1 mean no multisampling and force the quality to 0, whatever was asked. Other
  // values are capped at 64, and negative ones land on the cap too, as they would in an unsigned
  // comparison: -3 gives 64, and quality -7 gives 64.
  constexpr Case kCases[] = {
      {0, 5, GPUMULTISAMPLE_NONE, 0},
      {1, 5, GPUMULTISAMPLE_NONE, 0},
      {-3, -1, 64, 64},
      {100, 3, 64, 3},
      {2, 0, 2, 0},
      {8, 65, 8, 64},
      {64, 64, 64, 64},
      {4, -7, 4, 64},
      {INT_MIN, 0, 64, 0},
      {INT_MAX, INT_MAX, 64, 64},
      {0, INT_MIN, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " quality " << c.quality);
    GPUMULTISAMPLE_TYPE type = T(-100);
    int32_t quality = -100;
    EXPECT_EQ(GetMultisampleTypeFromSampleCount(c.count, c.quality, &type, &quality), S_OK);
    EXPECT_EQ(type, T(c.type));
    EXPECT_EQ(quality, c.qualityOut);
  }
  GPUMULTISAMPLE_TYPE type = T(-100);
  EXPECT_EQ(GetMultisampleTypeFromSampleCount(4, 1, &type, nullptr), S_OK);
  EXPECT_EQ(type, GPUMULTISAMPLE_4_SAMPLES);
  EXPECT_EQ(GetMultisampleTypeFromSampleCount(4, 1, nullptr, nullptr), S_OK);
}

TEST(Multisample, ClampAndEnabled) {
  struct Case {
    int32_t count;
    int32_t clamped;
    bool enabled;
  };
  // Count 1 becomes 0, while 3 stays 3 and is not rounded to a power of two. Multisampling is
  // enabled exactly where the clamped count is not 0.
  constexpr Case kCases[] = {
      {0, 0, false},  {1, 0, false},  {2, 2, true},        {3, 3, true},        {64, 64, true},
      {65, 64, true}, {-1, 64, true}, {INT_MIN, 64, true}, {INT_MAX, 64, true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ClampSampleCount(c.count), c.clamped) << c.count;
    // The quality never enables multisampling on its own.
    for (int32_t quality : {0, 8, -1}) {
      // Differs from IsMultisampled, which reports true for type 0 with quality 8; the two are not
      // interchangeable.
      EXPECT_EQ(IsMultisampleEnabled(c.count, quality), c.enabled) << c.count << " quality " << quality;
    }
  }
}

TEST(TileSplit, OneBandOfTheWholeTarget) {
  uint32_t width = 0;
  uint32_t height = 0;
  EXPECT_EQ(ComputeTileSplit(&width, &height, 1280, 720), 1);
  EXPECT_EQ(width, 1280u);
  EXPECT_EQ(height, 720u);
  // A stale value, so the 16 expected below must have been written by the call.
  width = 7;
  EXPECT_EQ(ComputeTileSplit(&width, nullptr, 16, 9), 1);
  EXPECT_EQ(width, 16u);
  EXPECT_EQ(ComputeTileSplit(nullptr, &height, 16, 9), 1);
  EXPECT_EQ(height, 9u);
  EXPECT_EQ(ComputeTileSplit(nullptr, nullptr, 0, 0), 1);
}

TEST(MipChain, LevelSize) {
  struct Case {
    uint32_t size;
    int32_t level;
    uint32_t expected;
  };
  // The size is halved once per level with a floor of 1: 300 at level 2 gives 75, and 256 at level
  // 9 would reach 0 but gives 1. Levels of 32 and more need their own branch, because shifting a
  // 32-bit value that far is undefined in C++; a processor that wraps the shift count would turn
  // level 33 into 128.
  constexpr Case kCases[] = {
      {256, 0, 256},
      {256, 1, 128},
      {300, 2, 75},
      {256, 8, 1},
      {256, 9, 1},
      {0, 0, 1},
      {1, 0, 1},
      {0xFFFFFFFFu, 31, 1},
      {0x80000000u, 31, 1},
      {0xFFFFFFFFu, 30, 3},
      // Past the end of any chain, and nonsense levels, are one texel; never the full size again.
      {0xFFFFFFFFu, 32, 1},
      {256, 32, 1},
      {256, 33, 1},
      {256, 64, 1},
      {256, -1, 1},
      {256, INT_MIN, 1},
      {256, INT_MAX, 1},
  };
  for (const Case& c : kCases) EXPECT_EQ(GetMipLevelSize(c.size, c.level), c.expected) << c.size << " @ " << c.level;
}

TEST(MipChain, LevelCount) {
  struct Case {
    uint32_t width;
    uint32_t height;
    uint32_t depth;
    uint32_t levels;
  };
  // The largest of the three dimensions decides: 300 can be halved eight times before reaching 1,
  // which makes nine levels, and a depth of 512 alone gives ten.
  constexpr Case kCases[] = {
      {1, 1, 1, 1},
      {2, 1, 1, 2},
      {3, 1, 1, 2},
      {256, 256, 1, 9},
      {300, 7, 0, 9},
      {511, 1, 1, 9},
      {1, 1, 512, 10},
      {1, 8192, 1, 14},
      {0xFFFFFFFFu, 0, 0, 32},
      {0x80000000u, 1, 1, 32},
      // An empty extent still has its one level.
      {0, 0, 0, 1},
      {0, 1, 0, 1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(GetMipLevelCount(c.width, c.height, c.depth), c.levels) << c.width << "x" << c.height << "x" << c.depth;
  }
  // The last level of a full chain is the first of size 1 in every dimension.
  for (uint32_t size : {1u, 2u, 3u, 255u, 256u, 257u, 1920u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    const int32_t last = static_cast<int32_t>(GetMipLevelCount(size, 1, 1)) - 1;
    EXPECT_EQ(GetMipLevelSize(size, last), 1u) << size;
    // Size 1 has a single level, so there is no earlier one to compare.
    if (last > 0) {
      EXPECT_GT(GetMipLevelSize(size, last - 1), 1u) << size;
    }
  }
}

}  // namespace
