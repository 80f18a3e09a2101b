// Every DXGI number from 0 to 255 (and a few far outside) through every format table, against
// expectations written from the format lists themselves: a run that starts or ends one number off,
// or a single number missing from a list, shows here even where no boundary case names it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "GPUPostEffect.h"
#include "GPUUtil.h"

namespace format_sweep_test {

namespace {

using namespace PPFX;

DXGI_FORMAT F(uint32_t number) { return static_cast<DXGI_FORMAT>(number); }

// Closed ranges and single numbers, as the format lists are written.
struct Span {
  uint32_t first;
  uint32_t last;
};

// True when the number lies in at least one span. Spans may come in any order, and an empty list
// matches nothing.
bool In(uint32_t n, std::initializer_list<Span> spans) {
  for (const Span& s : spans) {
    if (n >= s.first && n <= s.last) return true;
  }
  return false;
}

std::vector<uint32_t> SweptNumbers() {
  std::vector<uint32_t> numbers;
  for (uint32_t n = 0; n <= 255; ++n) numbers.push_back(n);
  // 0x7FFFFFFF and 0x80000000 lie on either side of the sign bit, so a table that compares numbers
  // as signed gives itself away. With 0 to 255 this makes 260 numbers.
  for (uint32_t n : {1000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) numbers.push_back(n);
  return numbers;
}

// The spans of the different sizes do not overlap, so the order of the tests does not matter. The
// final 0 covers numbers without a whole byte count per pixel, such as the block-compressed 70 to
// 84, and every number the lists leave out.
int32_t ExpectedBytes(uint32_t n) {
  if (In(n, {{1, 4}})) return 16;
  if (In(n, {{5, 8}})) return 12;
  if (In(n, {{9, 22}})) return 8;
  // 91 and 93 stand alone because 90 and 92 between them are expected to give 0; one span from 87
  // to 93 would be wrong.
  if (In(n, {{23, 47}, {67, 67}, {87, 88}, {91, 91}, {93, 93}})) return 4;
  if (In(n, {{48, 59}, {85, 86}})) return 2;
  if (In(n, {{60, 65}})) return 1;
  return 0;
}

// Returns the UNORM number for an sRGB one and any other number unchanged, so the caller can tell
// an sRGB format by the result being different. Pairs are needed because the distance varies: 29
// gives 28, but 91 gives 87 and 93 gives 88.
uint32_t ExpectedUnormTwin(uint32_t n) {
  const std::pair<uint32_t, uint32_t> twins[] = {{29, 28}, {72, 71}, {75, 74}, {78, 77},
                                                 {91, 87}, {93, 88}, {99, 98}};
  for (const auto& [srgb, unorm] : twins) {
    if (n == srgb) return unorm;
  }
  return n;
}

// Returns the typeless number that heads a format's family. The two arrays run in parallel and
// have to stay the same length: 45 falls between heads[9] = 44 and ends[9] = 47 and gives 44.
// Numbers outside the families return themselves, such as 26, which lies between two of them, or
// 71, since the block-compressed formats are not listed.
uint32_t ExpectedFamily(uint32_t n) {
  const uint32_t heads[] = {1, 5, 9, 15, 19, 23, 27, 33, 39, 44, 48, 53, 60};
  const uint32_t ends[] = {4, 8, 14, 18, 22, 25, 32, 38, 43, 47, 52, 59, 65};
  for (size_t i = 0; i < std::size(heads); ++i) {
    if (n >= heads[i] && n <= ends[i]) return heads[i];
  }
  return n;
}

TEST(FormatSweep, EveryNumberThroughEveryTable) {
  for (uint32_t n : SweptNumbers()) {
    // Adds the number to each failure message below, which would otherwise not show which format
    // failed.
    SCOPED_TRACE(n);
    EXPECT_EQ(GetFormatBytesPerPixel(F(n)), ExpectedBytes(n));

    const uint32_t twin = ExpectedUnormTwin(n);
    // The twin differs from the number exactly for the sRGB formats, so no second list is needed.
    EXPECT_EQ(IsFormatSrgb(F(n)), twin != n);
    EXPECT_EQ(GetUnormFormatFromSrgbFormat(F(n)), F(twin));

    EXPECT_EQ(IsFormatTypeless(F(n)), In(n, {{1, 1},
                                             {9, 9},
                                             {15, 15},
                                             {19, 19},
                                             {23, 23},
                                             {27, 27},
                                             {33, 33},
                                             {39, 39},
                                             {44, 44},
                                             {48, 48},
                                             {53, 53},
                                             {60, 60},
                                             {70, 70},
                                             {73, 73},
                                             {76, 76},
                                             {79, 79},
                                             {82, 82}}));
    EXPECT_EQ(GetTypelessFormat(F(n)), F(ExpectedFamily(n)));

    // The classes test the UNORM twin of an sRGB format, and 0 is in none.
    const uint32_t m = twin;
    EXPECT_EQ(IsFormat16BitIntegerChannels(F(n)), n != 0 && In(m, {{11, 14}, {35, 38}, {55, 59}}));
    // 29, 91 and 93 are in none of these spans themselves; they count through their twins 28, 87
    // and 88.
    EXPECT_EQ(IsFormat8BitChannels(F(n)), n != 0 && In(m, {{28, 32}, {49, 52}, {61, 65}, {87, 88}}));
    EXPECT_EQ(IsFormatFloat(F(n)), n != 0 && In(m, {{2, 2},
                                                    {6, 6},
                                                    {10, 10},
                                                    {16, 16},
                                                    {20, 21},
                                                    {26, 26},
                                                    {34, 34},
                                                    {40, 41},
                                                    {54, 54},
                                                    {67, 67}}));

    // Depth families: (depth, typeless, depth view, stencil view).
    const uint32_t families[][4] = {{20, 19, 21, 22}, {40, 39, 41, 41}, {45, 44, 46, 47}, {55, 53, 56, 56}};
    // 0 is the unknown format and stays the expected answer for each lookup whose row does not
    // match.
    uint32_t depthView = 0;
    uint32_t stencilView = 0;
    uint32_t fromView = 0;
    uint32_t fromTypeless = 0;
    for (const auto& f : families) {
      // For 45 the depth view is 46 and the stencil view 47. The families of 40 and 55 list one
      // view for both, so asking 40 for its stencil view still expects 41.
      if (n == f[0]) {
        depthView = f[2];
        stencilView = f[3];
      }
      // The way back joins the views again: 46 and 47 both lead to depth format 45, as does the
      // typeless 44 in the next line.
      if (n == f[2] || n == f[3]) fromView = f[0];
      if (n == f[1]) fromTypeless = f[0];
    }
    EXPECT_EQ(GetShaderResourceFormatFromDepthFormat(F(n), false), F(depthView));
    EXPECT_EQ(GetShaderResourceFormatFromDepthFormat(F(n), true), F(stencilView));
    EXPECT_EQ(GetDepthFormatFromShaderResourceFormat(F(n)), F(fromView));
    EXPECT_EQ(GetDepthFormatFromTypelessFormat(F(n)), F(fromTypeless));
    // The family lookup accepts a typeless number or a view, and no number in the table is both. A
    // depth format itself matches neither, so 45 expects 0 here and not 45.
    EXPECT_EQ(GetDepthFormatFromDepthFamily(F(n)), F(fromTypeless != 0 ? fromTypeless : fromView));
  }
}

// The standard enumerator names of the numbers the kit prints by name, in number order from 1
// (the kit's own names replace thirteen of them).
constexpr const char* kStandardNames[] = {
    "R32G32B32A32_TYPELESS", "R32G32B32A32_FLOAT", "R32G32B32A32_UINT", "R32G32B32A32_SINT",
    "R32G32B32_TYPELESS", "R32G32B32_FLOAT", "R32G32B32_UINT", "R32G32B32_SINT",
    "R16G16B16A16_TYPELESS", "R16G16B16A16_FLOAT", "R16G16B16A16_UNORM", "R16G16B16A16_UINT",
    "R16G16B16A16_SNORM", "R16G16B16A16_SINT", "R32G32_TYPELESS", "R32G32_FLOAT", "R32G32_UINT", "R32G32_SINT",
    "R32G8X24_TYPELESS", "D32_FLOAT_S8X24_UINT", "R32_FLOAT_X8X24_TYPELESS", "X32_TYPELESS_G8X24_UINT",
    "R10G10B10A2_TYPELESS", "R10G10B10A2_UNORM", "R10G10B10A2_UINT", "R11G11B10_FLOAT", "R8G8B8A8_TYPELESS",
    "R8G8B8A8_UNORM", "R8G8B8A8_UNORM_SRGB", "R8G8B8A8_UINT", "R8G8B8A8_SNORM", "R8G8B8A8_SINT",
    "R16G16_TYPELESS", "R16G16_FLOAT", "R16G16_UNORM", "R16G16_UINT", "R16G16_SNORM", "R16G16_SINT",
    "R32_TYPELESS", "D32_FLOAT", "R32_FLOAT", "R32_UINT", "R32_SINT", "R24G8_TYPELESS", "D24_UNORM_S8_UINT",
    "R24_UNORM_X8_TYPELESS", "X24_TYPELESS_G8_UINT", "R8G8_TYPELESS", "R8G8_UNORM", "R8G8_UINT", "R8G8_SNORM",
    "R8G8_SINT", "R16_TYPELESS", "R16_FLOAT", "D16_UNORM", "R16_UNORM", "R16_UINT", "R16_SNORM", "R16_SINT",
    "R8_TYPELESS", "R8_UNORM", "R8_UINT", "R8_SNORM", "R8_SINT", "A8_UNORM", "R1_UNORM", "R9G9B9E5_SHAREDEXP",
    "R8G8_B8G8_UNORM", "G8R8_G8B8_UNORM", "BC1_TYPELESS", "BC1_UNORM", "BC1_UNORM_SRGB", "BC2_TYPELESS",
    "BC2_UNORM", "BC2_UNORM_SRGB", "BC3_TYPELESS", "BC3_UNORM", "BC3_UNORM_SRGB", "BC4_TYPELESS", "BC4_UNORM",
    "BC4_SNORM", "BC5_TYPELESS", "BC5_UNORM", "BC5_SNORM", "B5G6R5_UNORM", "B5G5R5A1_UNORM", "B8G8R8A8_UNORM",
};
// Names are found by position, so one entry lost or added would shift those after it. The array
// takes its length from the list, which lets this catch such a slip at compile time.
static_assert(std::size(kStandardNames) == 87);

// Builds the expected text in order of precedence: the kit's name, then the standard name, then
// the number in hex.
TEST(FormatSweep, EveryFormatName) {
  const std::pair<uint32_t, const char*> kitNames[] = {
      {0, "GPUFMT_UNKNOWN"},        {2, "GPUFMT_A32B32G32R32F"}, {10, "GPUFMT_A16B16G16R16F"},
      {24, "GPUFMT_A2B10G10R10"},   {26, "GPUFMT_B10G11R11F"},   {28, "GPUFMT_A8R8G8B8"},
      {29, "GPUFMT_A8R8G8B8_SRGB"}, {41, "GPUFMT_R32F"},         {45, "GPUFMT_D24S8"},
      {55, "GPUFMT_D16"},           {61, "GPUFMT_R8"},           {65, "GPUFMT_A8"},
      {67, "GPUFMT_E5B9G9R9"},
  };
  for (uint32_t n : SweptNumbers()) {
    std::string expected;
    for (const auto& [number, name] : kitNames) {
      if (number == n) expected = name;
    }
    if (expected.empty()) {
      if (n >= 1 && n <= 87) {
        // The list starts at number 1, hence the subtraction: 1 reads entry 0 and 87 reads the
        // last one, entry 86.
        expected = std::string("DXGI_FORMAT_") + kStandardNames[n - 1];
      } else if (n == 91) {
        expected = "DXGI_FORMAT_B8G8R8A8_UNORM_SRGB";
      } else {
        // The text takes 11 bytes at most: "0x", eight digits and the terminating zero.
        char number[16];
        std::snprintf(number, sizeof(number), "0x%08x", n);
        expected = number;
      }
    }
    // With a std::string on one side this compares the characters, not the pointers.
    EXPECT_EQ(GetFormatName(F(n)), expected) << n;
  }
}

}  // namespace

}  // namespace format_sweep_test
