/*
 * Pins down the functions that classify DXGI formats by number: byte size, sRGB twin, typeless
 * family, depth and stencil views, channel class, and the encode variant of an HDR pair. Expected
 * answers are literal tables whose numbers are cast to the enum just before the call, and the
 * tests share no mutable state. A common probe list then checks general rules, such as a family
 * mapping to itself, on numbers next to the range boundaries. Some checks compare two functions
 * with each other, so changing one table can fail the test of another.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "GPUPostEffect.h"
#include "GPUUtil.h"

namespace format_tables_test {

namespace {

using namespace PPFX;

// Casts with no range check, so the tables can hold plain numbers, including ones such as
// 0xFFFFFFFF that lie far outside the format list.
DXGI_FORMAT F(uint32_t number) { return static_cast<DXGI_FORMAT>(number); }

// Numbers around every boundary of the tables, plus numbers far outside the format list.
constexpr uint32_t kProbeFormats[] = {0,  1,  2,  4,  5,  6,  8,  9,  10, 14, 15, 19,  20,  21,  22,         23, 24, 25,
                                      26, 27, 28, 29, 32, 33, 34, 38, 39, 40, 41, 42,  43,  44,  45,         46, 47, 48,
                                      52, 53, 54, 55, 56, 59, 60, 61, 65, 66, 67, 68,  70,  71,  72,         84, 85, 86,
                                      87, 88, 89, 90, 91, 92, 93, 94, 97, 98, 99, 100, 132, 200, 0xFFFFFFFFu};

TEST(FormatTables, BytesPerPixel) {
  struct Case {
    uint32_t format;
    int32_t bytes;
  };
  // From 1 to 65 the size falls in runs: 16 bytes up to 4, 12 up to 8, 8 up to 22, 4 up to 47, 2
  // up to 59, 1 up to 65. Rows sit on both ends of each run, so a limit moved by one fails. Past
  // 65 a plain range no longer works: 91 and 93 take 4 bytes while their neighbours 90, 92 and 94
  // report 0, the answer for a format without a size here.
  constexpr Case kCases[] = {
      {0, 0},  {1, 16}, {2, 16}, {4, 16}, {5, 12}, {6, 12}, {8, 12},  {9, 8},           {10, 8}, {22, 8},
      {23, 4}, {26, 4}, {45, 4}, {47, 4}, {48, 2}, {56, 2}, {59, 2},  {60, 1},          {61, 1}, {65, 1},
      {66, 0}, {67, 4}, {68, 0}, {71, 0}, {84, 0}, {85, 2}, {86, 2},  {87, 4},          {88, 4}, {89, 0},
      {90, 0}, {91, 4}, {92, 0}, {93, 4}, {94, 0}, {99, 0}, {115, 0}, {0xFFFFFFFFu, 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(GetFormatBytesPerPixel(F(c.format)), c.bytes) << "format " << c.format;
}

TEST(FormatTables, SrgbTwinsAndTheirUnormFormats) {
  struct Case {
    uint32_t srgb;
    uint32_t unorm;
  };
  // Subtracting one is not enough to find the twin: it works for 29 to 28, but 91 maps to 87 and
  // 93 to 88.
  constexpr Case kTwins[] = {{29, 28}, {72, 71}, {75, 74}, {78, 77}, {91, 87}, {93, 88}, {99, 98}};
  for (const Case& c : kTwins) {
    EXPECT_TRUE(IsFormatSrgb(F(c.srgb))) << c.srgb;
    EXPECT_FALSE(IsFormatSrgb(F(c.unorm))) << c.unorm;
    EXPECT_EQ(GetUnormFormatFromSrgbFormat(F(c.srgb)), F(c.unorm)) << c.srgb;
    // Also holds where no size exists: 71 reports 0 in the size table, so 72 must report 0 as
    // well.
    EXPECT_EQ(GetFormatBytesPerPixel(F(c.srgb)), GetFormatBytesPerPixel(F(c.unorm))) << c.srgb;
  }
  // Everything else, 0 included, is not sRGB and maps to itself.
  for (uint32_t format : kProbeFormats) {
    bool twin = false;
    for (const Case& c : kTwins) twin = twin || c.srgb == format;
    // Probes such as 29 and 72 are sRGB formats themselves and would fail the identity checks
    // below.
    if (twin) continue;
    EXPECT_FALSE(IsFormatSrgb(F(format))) << format;
    EXPECT_EQ(GetUnormFormatFromSrgbFormat(F(format)), F(format)) << format;
  }
}

TEST(FormatTables, TypelessTestAndFamilies) {
  struct Case {
    uint32_t format;
    bool typeless;
    uint32_t family;
  };
  // The family is the typeless number that opens a group, so 25 gives 23 and 43 gives 39. Numbers
  // without a group here, such as 0, 26, 66 and 71, come back unchanged. An unchanged result
  // therefore does not prove that the input was typeless.
  constexpr Case kCases[] = {
      {0, false, 0},
      {1, true, 1},
      {4, false, 1},
      {5, false, 5},
      {8, false, 5},
      {9, true, 9},
      {14, false, 9},
      {15, true, 15},
      {19, true, 19},
      {22, false, 19},
      {23, true, 23},
      {25, false, 23},
      {26, false, 26},
      {27, true, 27},
      {29, false, 27},
      {32, false, 27},
      {33, true, 33},
      {38, false, 33},
      {39, true, 39},
      {43, false, 39},
      {44, true, 44},
      {45, false, 44},
      {47, false, 44},
      {48, true, 48},
      {52, false, 48},
      {53, true, 53},
      {59, false, 53},
      {60, true, 60},
      {65, false, 60},
      {66, false, 66},
      {70, true, 70},
      {71, false, 71},
      {73, true, 73},
      {76, true, 76},
      {79, true, 79},
      {82, true, 82},
      {90, false, 90},
      {92, false, 92},
      {94, false, 94},
      {97, false, 97},
      {0xFFFFFFFFu, false, 0xFFFFFFFFu},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(IsFormatTypeless(F(c.format)), c.typeless) << c.format;
    EXPECT_EQ(GetTypelessFormat(F(c.format)), F(c.family)) << c.format;
  }
  // A family's typeless member is its own family and passes the typeless test, except the
  // three-channel 32-bit family, which the typeless test does not know.
  for (uint32_t format : kProbeFormats) {
    const DXGI_FORMAT family = GetTypelessFormat(F(format));
    // A format that maps to itself may be one without a family, such as 26, which is not typeless
    // and would fail the next check.
    if (family == F(format)) continue;
    EXPECT_EQ(IsFormatTypeless(family), family != DXGI_FORMAT_R32G32B32_TYPELESS) << format;
    // Mapping a second time must change nothing, so callers may pass a format that has already
    // been converted.
    EXPECT_EQ(GetTypelessFormat(family), family) << format;
  }
}

TEST(FormatTables, DepthFamilies) {
  struct Family {
    uint32_t depth;
    uint32_t typeless;
    uint32_t depthView;
    uint32_t stencilView;
  };
  // Families 40 and 55 have no separate stencil view, so both view columns hold the same number
  // and the stencil flag makes no difference: 40 gives 41 either way. For 45 the flag chooses
  // between 46 and 47.
  constexpr Family kFamilies[] = {{20, 19, 21, 22}, {40, 39, 41, 41}, {45, 44, 46, 47}, {55, 53, 56, 56}};
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.depth);
    EXPECT_EQ(GetShaderResourceFormatFromDepthFormat(F(f.depth), false), F(f.depthView));
    EXPECT_EQ(GetShaderResourceFormatFromDepthFormat(F(f.depth), true), F(f.stencilView));
    // The way back merges both views into one depth format: 46 and 47 each return 45.
    EXPECT_EQ(GetDepthFormatFromShaderResourceFormat(F(f.depthView)), F(f.depth));
    EXPECT_EQ(GetDepthFormatFromShaderResourceFormat(F(f.stencilView)), F(f.depth));
    EXPECT_EQ(GetDepthFormatFromTypelessFormat(F(f.typeless)), F(f.depth));
    for (uint32_t member : {f.typeless, f.depthView, f.stencilView}) {
      EXPECT_EQ(GetDepthFormatFromDepthFamily(F(member)), F(f.depth)) << member;
    }
    // The depth format and its views belong to the typeless family the device creates them in.
    EXPECT_EQ(GetTypelessFormat(F(f.depth)), F(f.typeless));
    EXPECT_EQ(GetTypelessFormat(F(f.depthView)), F(f.typeless));
  }

  // Unrelated formats map to nothing, and each mapping reads only its own column: a depth format is
  // neither a view nor typeless, and a view is not typeless.
  for (uint32_t format : {0u, 27u, 28u, 42u, 54u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(GetShaderResourceFormatFromDepthFormat(F(format), false), DXGI_FORMAT_UNKNOWN);
    EXPECT_EQ(GetShaderResourceFormatFromDepthFormat(F(format), true), DXGI_FORMAT_UNKNOWN);
    EXPECT_EQ(GetDepthFormatFromShaderResourceFormat(F(format)), DXGI_FORMAT_UNKNOWN);
    EXPECT_EQ(GetDepthFormatFromTypelessFormat(F(format)), DXGI_FORMAT_UNKNOWN);
    EXPECT_EQ(GetDepthFormatFromDepthFamily(F(format)), DXGI_FORMAT_UNKNOWN);
  }
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.depth);
    EXPECT_EQ(GetDepthFormatFromShaderResourceFormat(F(f.depth)), DXGI_FORMAT_UNKNOWN);
    EXPECT_EQ(GetDepthFormatFromTypelessFormat(F(f.depth)), DXGI_FORMAT_UNKNOWN);
    // The depth format itself is not accepted as a family member: 45 gives unknown, although 44,
    // 46 and 47 give 45. A caller that may already hold the depth format has to test for that
    // first.
    EXPECT_EQ(GetDepthFormatFromDepthFamily(F(f.depth)), DXGI_FORMAT_UNKNOWN);
    EXPECT_EQ(GetDepthFormatFromTypelessFormat(F(f.depthView)), DXGI_FORMAT_UNKNOWN);
    EXPECT_EQ(GetShaderResourceFormatFromDepthFormat(F(f.depthView), true), DXGI_FORMAT_UNKNOWN);
  }
}

TEST(FormatTables, FormatClasses) {
  struct Case {
    uint32_t format;
    bool int16;
    bool int8;
    bool isFloat;
  };
  // No row sets more than one flag, and some set none. The integer classes take normalised formats
  // too, so 11 and 55 count as 16-bit and 28 as 8-bit. Typeless formats such as 27, 53 and 60
  // belong to no class even though their channel width is known, and neither do 24 with its 10-bit
  // channels or 42 with its 32-bit integer.
  constexpr Case kCases[] = {
      {0, false, false, false},  {2, false, false, true},   {3, false, false, false},
      {6, false, false, true},   {10, false, false, true},  {11, true, false, false},
      {14, true, false, false},  {16, false, false, true},  {19, false, false, false},
      {20, false, false, true},  {21, false, false, true},  {22, false, false, false},
      {24, false, false, false}, {26, false, false, true},  {27, false, false, false},
      {28, false, true, false},  {29, false, true, false},  {32, false, true, false},
      {34, false, false, true},  {35, true, false, false},  {38, true, false, false},
      {40, false, false, true},  {41, false, false, true},  {42, false, false, false},
      {48, false, false, false}, {49, false, true, false},  {52, false, true, false},
      {53, false, false, false}, {54, false, false, true},  {55, true, false, false},
      {59, true, false, false},  {60, false, false, false}, {61, false, true, false},
      {65, false, true, false},  {67, false, false, true},  {87, false, true, false},
      {88, false, true, false},  {91, false, true, false},  {93, false, true, false},
      {90, false, false, false}, {99, false, false, false}, {0xFFFFFFFFu, false, false, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(IsFormat16BitIntegerChannels(F(c.format)), c.int16) << c.format;
    EXPECT_EQ(IsFormat8BitChannels(F(c.format)), c.int8) << c.format;
    EXPECT_EQ(IsFormatFloat(F(c.format)), c.isFloat) << c.format;
  }
}

TEST(FormatTables, EncodeHDRFormatPair) {
  struct Case {
    int32_t pair;
    int32_t encode;
  };
  // Pairs 1 to 15 form groups of three, and a pair moves to the last of its group: 4 gives 6 and
  // 13 gives 15. The rounding has to stop there, because 16 stays 16 where the same rule would
  // make it 18. Zero, negative and very large numbers also pass through unchanged.
  constexpr Case kCases[] = {{0, 0},   {1, 3},   {2, 3},   {3, 3},   {4, 6},   {6, 6},
                             {7, 9},   {9, 9},   {10, 12}, {12, 12}, {13, 15}, {14, 15},
                             {15, 15}, {16, 16}, {21, 21}, {22, 22}, {-1, -1}, {1000, 1000}};
  for (const Case& c : kCases) {
    EXPECT_EQ(GetEncodeHDRFormatPair(static_cast<HDRFMTPAIR>(c.pair)), static_cast<HDRFMTPAIR>(c.encode)) << c.pair;
  }
}

}  // namespace

}  // namespace format_tables_test
