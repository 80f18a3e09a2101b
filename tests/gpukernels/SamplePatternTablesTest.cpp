// Every tap of the fixed sample patterns, in order. The filters that read these lists index their
// weights and their dilation steps by tap position, so a pattern whose taps are all present but
// swapped, mirrored or shifted filters the wrong neighbours while its count and balance still look
// right. The tables below are written out from the pattern definitions, tap by tap.
#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "GPUMathKernels.h"
#include "KernelTestUtil.h"

namespace {

using KernelTest::kSentinel;
using KernelTest::TapAt;
using Offsets = std::vector<std::pair<int, int>>;

// Texel steps as the builders must write them: x by radius / width, y by radius / height.
void ExpectPattern(const float* taps, const Offsets& expected, float width, float height, float radius) {
  for (size_t i = 0; i < expected.size(); ++i) {
    const KernelTest::Tap tap = TapAt(taps, static_cast<int>(i));
    EXPECT_FLOAT_EQ(tap.x, static_cast<float>(expected[i].first) * radius / width) << "tap " << i;
    EXPECT_FLOAT_EQ(tap.y, static_cast<float>(expected[i].second) * radius / height) << "tap " << i;
    EXPECT_EQ(tap.z, 0.0f) << "tap " << i;
    EXPECT_EQ(tap.w, 0.0f) << "tap " << i;
  }
  EXPECT_EQ(taps[4 * expected.size()], kSentinel) << "written past the pattern";
}

Offsets Concat(Offsets a, const Offsets& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Offsets kFiveDiagonal = {{0, 0}, {-1, -1}, {1, 1}, {-1, 1}, {1, -1}};
const Offsets kNineStar = {{0, 0}, {-2, 0}, {2, 0}, {0, -2}, {0, 2}, {-2, -2}, {2, 2}, {-2, 2}, {2, -2}};
const Offsets kNineKnight = {{0, 0}, {-2, -1}, {1, -2}, {2, 1}, {-1, 2}, {-3, -3}, {3, 3}, {-3, 3}, {3, -3}};
const Offsets kThirteenKnight = Concat(kNineKnight, {{-1, 3}, {3, 1}, {1, -3}, {-3, -1}});
const Offsets kThirteenPinwheel = {{0, 0},  {-1, -2}, {1, 2},   {-2, 1}, {2, -1}, {-3, -4}, {3, 4},
                                   {-4, 3}, {4, -3},  {-4, -1}, {4, 1},  {1, -4}, {-1, 4}};
const Offsets kSeventeenPinwheel = {{0, 0}, {-1, -2}, {1, 2},  {-2, 1}, {2, -1}, {-3, -4},
                                    {3, 4}, {-4, 3},  {4, -3}, {-4, 0}, {4, 0},  {0, -4},
                                    {0, 4}, {-3, -2}, {3, 2},  {2, -3}, {-2, 3}};

TEST(SamplePatternTables, SparsePatternsTapByTap) {
  using Builder = void (*)(UINT, UINT, float*, float);
  struct Case {
    const char* name;
    Builder build;
    const Offsets& taps;
  };
  const Case cases[] = {
      {"five-tap diagonal", PPFX::GPUMath_BuildFiveTapDiagonalOffsets, kFiveDiagonal},
      {"nine-tap star", PPFX::GPUMath_BuildNineTapStarOffsets, kNineStar},
      {"nine-tap knight", PPFX::GPUMath_BuildNineTapKnightOffsets, kNineKnight},
      {"thirteen-tap knight", PPFX::GPUMath_BuildThirteenTapKnightOffsets, kThirteenKnight},
      {"thirteen-tap pinwheel", PPFX::GPUMath_BuildThirteenTapPinwheelOffsets, kThirteenPinwheel},
      {"seventeen-tap pinwheel", PPFX::GPUMath_BuildSeventeenTapPinwheelOffsets, kSeventeenPinwheel},
  };
  // A non-square texture and a radius that is not 1 show an axis or a scale mixed up.
  constexpr UINT kWidth = 40, kHeight = 25;
  constexpr float kRadius = 1.75f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<float, 4 * 18> taps;
    taps.fill(kSentinel);
    c.build(kWidth, kHeight, taps.data(), kRadius);
    ExpectPattern(taps.data(), c.taps, kWidth, kHeight, kRadius);
  }
}

TEST(SamplePatternTables, DilatedRingsTapByTap) {
  const Offsets crossRings[] = {
      {{0, 0}, {0, -1}, {-1, 0}, {0, 1}, {1, 0}},
      {{2, 1}, {1, -2}, {-2, -1}, {-1, 2}},
      {{-4, 1}, {1, 4}, {4, -1}, {-1, -4}},
      {{7, -8}, {-8, -7}, {-7, 8}, {8, 7}},
  };
  const Offsets boxRings[] = {
      {{0, 0}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}},
      {{2, -1}, {1, -2}, {2, 1}, {1, 2}, {-1, 2}, {-2, 1}, {-2, -1}, {-1, -2}},
      {{-3, -2}, {-1, -4}, {-4, 1}, {-2, 3}, {1, 4}, {3, 2}, {4, -1}, {2, -3}},
      {{8, 0}, {7, -8}, {0, -8}, {8, 7}, {0, 8}, {-7, 8}, {-8, 0}, {-8, -7}},
  };
  // Kernel sizes that stop after each ring: up to 3, 5, 9, then the whole pattern. Extent 33
  // reaches far enough (2^8 + 1 and 2^4 + 1) that the radius is never rescaled.
  struct Case {
    bool box;
    int size;
    int rings;
    int result;
  };
  const Case cases[] = {
      {false, 2, 1, 5},  {false, 4, 2, 9},  {false, 9, 3, 13}, {false, 16, 4, 17},
      {true, 3, 1, 9},   {true, 5, 2, 17},  {true, 6, 3, 25},  {true, 17, 4, 33},
  };
  constexpr UINT kWidth = 48, kHeight = 30;
  constexpr float kRadius = 0.75f;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.box ? "box" : "cross") << " size " << c.size);
    Offsets expected;
    for (int ring = 0; ring < c.rings; ++ring) expected = Concat(expected, (c.box ? boxRings : crossRings)[ring]);
    std::array<float, 4 * 34> taps;
    taps.fill(kSentinel);
    EXPECT_EQ(PPFX::GPUMath_BuildDilatedSampleOffsets(kWidth, kHeight, c.size, taps.data(), kRadius, 33, c.box),
              c.result);
    ExpectPattern(taps.data(), expected, kWidth, kHeight, kRadius);
  }
}

}  // namespace
