/*
 * Pins the text that the kit's naming functions return for formats, multisample types, usage bits,
 * index formats and vertex semantics. Tables pair raw numbers with the expected string and include
 * values that have no name. Each function treats those in its own way: formats and multisample
 * types are printed in hex, usage bits are dropped, index formats give null and semantics give a
 * fixed text. The hex texts live in a buffer that the next such call overwrites, so a caller who
 * keeps one has to copy it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "GPUUtil.h"

namespace {

using namespace PPFX;

// Lets the tests pass numbers for which the enumeration has no name.
DXGI_FORMAT F(uint32_t number) { return static_cast<DXGI_FORMAT>(number); }

// The kit's own name wins over the standard one where both exist, so 28 gives "GPUFMT_A8R8G8B8".
TEST(DebugNames, FormatNames) {
  struct Case {
    uint32_t format;
    const char* name;
  };
  constexpr Case kCases[] = {
      // The kit's own names.
      {0, "GPUFMT_UNKNOWN"},
      {2, "GPUFMT_A32B32G32R32F"},
      {10, "GPUFMT_A16B16G16R16F"},
      {24, "GPUFMT_A2B10G10R10"},
      {26, "GPUFMT_B10G11R11F"},
      {28, "GPUFMT_A8R8G8B8"},
      {29, "GPUFMT_A8R8G8B8_SRGB"},
      {41, "GPUFMT_R32F"},
      {45, "GPUFMT_D24S8"},
      {55, "GPUFMT_D16"},
      {61, "GPUFMT_R8"},
      {65, "GPUFMT_A8"},
      {67, "GPUFMT_E5B9G9R9"},
      // Standard names, at and between the kit's names and at both ends of the named range.
      {1, "DXGI_FORMAT_R32G32B32A32_TYPELESS"},
      {3, "DXGI_FORMAT_R32G32B32A32_UINT"},
      {11, "DXGI_FORMAT_R16G16B16A16_UNORM"},
      {27, "DXGI_FORMAT_R8G8B8A8_TYPELESS"},
      {40, "DXGI_FORMAT_D32_FLOAT"},
      {42, "DXGI_FORMAT_R32_UINT"},
      {66, "DXGI_FORMAT_R1_UNORM"},
      {68, "DXGI_FORMAT_R8G8_B8G8_UNORM"},
      {84, "DXGI_FORMAT_BC5_SNORM"},
      {87, "DXGI_FORMAT_B8G8R8A8_UNORM"},
      {91, "DXGI_FORMAT_B8G8R8A8_UNORM_SRGB"},
      // Printed as numbers, even where the format list knows a name.
      {88, "0x00000058"},
      {89, "0x00000059"},
      {90, "0x0000005a"},
      {92, "0x0000005c"},
      {99, "0x00000063"},
      {120, "0x00000078"},
      {0xFFFFFFFFu, "0xffffffff"},
  };
  for (const Case& c : kCases) EXPECT_STREQ(GetFormatName(F(c.format)), c.name) << c.format;

  // Every number of the named range has a name of the format list or of the kit.
  for (uint32_t format = 1; format <= 87; ++format) {
    const std::string name = GetFormatName(F(format));
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    EXPECT_TRUE(name.rfind("DXGI_FORMAT_", 0) == 0 || name.rfind("GPUFMT_", 0) == 0) << format << ": " << name;
  }
}

// Equal pointers prove that the buffer is reused: the text behind the first pointer changes from
// 88 (0x58) to 120 (0x78) when the second number is formatted.
TEST(DebugNames, FormattedNamesShareOneBufferPerFunction) {
  const char* first = GetFormatName(F(88));
  EXPECT_STREQ(first, "0x00000058");
  const char* second = GetFormatName(F(120));
  EXPECT_EQ(second, first);
  EXPECT_STREQ(first, "0x00000078");
  // Constant names leave the buffer alone.
  GetFormatName(F(1));
  EXPECT_STREQ(first, "0x00000078");

  // The multisample function has a buffer of its own, so formatting here must not disturb the
  // format text, as the last check confirms.
  const char* multisample = GetMultisampleTypeName(static_cast<GPUMULTISAMPLE_TYPE>(1));
  EXPECT_NE(multisample, first);
  EXPECT_EQ(GetMultisampleTypeName(static_cast<GPUMULTISAMPLE_TYPE>(33)), multisample);
  EXPECT_STREQ(multisample, "Unknown GPUMULTISAMPLE_TYPE(0x00000021)");
  EXPECT_STREQ(first, "0x00000078");
}

TEST(DebugNames, MultisampleTypeNames) {
  struct Case {
    int32_t type;
    const char* name;
  };
  // Unnamed values are printed as unsigned 32-bit hex, so -2 becomes 0xfffffffe. Both -1 and 0
  // have names, while 1 has none.
  constexpr Case kCases[] = {
      {0, "GPUMULTISAMPLE_NONE"},
      {-1, "GPUMULTISAMPLE_UNKNOWN"},
      {2, "GPUMULTISAMPLE_2_SAMPLES"},
      {3, "GPUMULTISAMPLE_3_SAMPLES"},
      {16, "GPUMULTISAMPLE_16_SAMPLES"},
      {32, "GPUMULTISAMPLE_32_SAMPLES"},
      {1, "Unknown GPUMULTISAMPLE_TYPE(0x00000001)"},
      {33, "Unknown GPUMULTISAMPLE_TYPE(0x00000021)"},
      {64, "Unknown GPUMULTISAMPLE_TYPE(0x00000040)"},
      {-2, "Unknown GPUMULTISAMPLE_TYPE(0xfffffffe)"},
      {INT32_MIN, "Unknown GPUMULTISAMPLE_TYPE(0x80000000)"},
  };
  for (const Case& c : kCases) {
    EXPECT_STREQ(GetMultisampleTypeName(static_cast<GPUMULTISAMPLE_TYPE>(c.type)), c.name) << c.type;
  }
}

TEST(DebugNames, UsageNames) {
  struct Case {
    uint32_t usage;
    bool shortForm;
    const char* name;
  };
  // The long form joins names with " | " and the short form with "|". Without any named bit the
  // result is an empty string, not null. In 0x202 the bit 0x200 is dropped and leaves no separator
  // behind.
  constexpr Case kCases[] = {
      {0, false, ""},
      {0, true, ""},
      {1, false, "GPUUSAGE_RENDERTARGET"},
      {1, true, "RT"},
      {2, false, "GPUUSAGE_DEPTHSTENCIL"},
      {2, true, "DS"},
      {3, false, "GPUUSAGE_RENDERTARGET | GPUUSAGE_DEPTHSTENCIL"},
      {3, true, "RT|DS"},
      // Bits without a name are ignored.
      {0x200, false, ""},
      {0xFFFFFFFFu, true, "RT|DS"},
      {0x202, false, "GPUUSAGE_DEPTHSTENCIL"},
  };
  for (const Case& c : kCases) {
    EXPECT_STREQ(GetUsageName(c.usage, c.shortForm), c.name) << c.usage << (c.shortForm ? " short" : " long");
  }
}

TEST(DebugNames, IndexFormatAndSemanticNames) {
  // Index formats use the DXGI numbers of R16_UINT (57) and R32_UINT (42).
  EXPECT_STREQ(GetIndexBufferFormatName(57), "GPUIBFMT_UINT16");
  EXPECT_STREQ(GetIndexBufferFormatName(42), "GPUIBFMT_UINT32");
  EXPECT_STREQ(GetIndexBufferFormatName(-1), "GPUIBFMT_UNKNOWN");
  // Any other number tried here gives null, so the result needs a check before it is printed as a
  // string.
  for (int32_t format : {0, 41, 56, 58, 43, -2}) EXPECT_EQ(GetIndexBufferFormatName(format), nullptr) << format;

  struct Case {
    int32_t semantic;
    const char* name;
  };
  // Unlike index formats, an unknown semantic gives readable text, for values above the range as
  // well as below it.
  constexpr Case kSemantics[] = {{0, "POSITION"},
                                 {1, "NORMAL"},
                                 {2, "TEXCOORD"},
                                 {3, "COLOR"},
                                 {4, "Unknown Semantic"},
                                 {-1, "Unknown Semantic"},
                                 {INT32_MAX, "Unknown Semantic"}};
  for (const Case& c : kSemantics) {
    EXPECT_STREQ(GetSemanticName(static_cast<GPUSEMANTIC>(c.semantic)), c.name) << c.semantic;
  }
}

}  // namespace
