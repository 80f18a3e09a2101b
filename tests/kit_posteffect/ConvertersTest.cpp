// The converters from the kit's public enumerations to the effect objects' codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "GPUPostEffect.h"
#include "win32_testing.h"

namespace {

// Checks converters that turn one integer code into another, mostly by walking small tables of
// input and expected output. Unlisted input usually yields -1, but the depth-of-field converter
// warns in the debug output and uses the nearest listed value, and the pairing helpers have
// fallbacks of their own. The last test passes a list of formats and expects a single bit count.
struct IntCase {
  int32_t in;
  int32_t out;
};

TEST(PostEffectConverters, DofEdgeQuality) {
  Win32Testing::SetDebugOutputEcho(false);
  // The later search for "Unsupported" covers the whole collected text, so a message left from
  // before would fail it.
  Win32Testing::ClearDebugOutput();
  const IntCase listed[] = {{-1, 0x10000000}, {0, 0}, {1, 0}, {2, 2}, {3, 6}, {4, 6}};
  for (const IntCase& c : listed) {
    EXPECT_EQ(PPFX::GetEffectDofEdgeQualityTypeFromEdgeQualityType(c.in), static_cast<uint32_t>(c.out)) << c.in;
  }
  EXPECT_EQ(Win32Testing::GetDebugOutput().find("Unsupported"), std::string::npos);

  // Outside the list: warned about, then converted as the nearest listed value.
  const IntCase outside[] = {{-2, 0x10000000}, {5, 6}, {100, 6}};
  for (const IntCase& c : outside) {
    // Cleared for each input, so a warning found below belongs to this value. The text must name
    // the value as given: 100 is reported as 100 although it converts like 4.
    Win32Testing::ClearDebugOutput();
    EXPECT_EQ(PPFX::GetEffectDofEdgeQualityTypeFromEdgeQualityType(c.in), static_cast<uint32_t>(c.out)) << c.in;
    EXPECT_NE(Win32Testing::GetDebugOutput().find("GetEffectDofEdgeQualityTypeFromEdgeQualityType(): Unsupported "
                                                  "EPFX_DOFEDGEQUALITY: " +
                                                  std::to_string(c.in) + " is specified.\n"),
              std::string::npos);
  }
  Win32Testing::SetDebugOutputEcho(true);
}

TEST(PostEffectConverters, ResampleFilters) {
  // Indexed by filter. Filters 1 and 8 share type 1, so a type cannot be turned back into its
  // filter.
  const int32_t types[] = {0, 1, 10, 2, 4, 6, 8, 14, 1};
  for (int32_t f = 0; f < 9; ++f) EXPECT_EQ(PPFX::GetEffectResampleFilterTypeFromResampleFilter(f), types[f]) << f;
  EXPECT_EQ(PPFX::GetEffectResampleFilterTypeFromResampleFilter(-1), -1);
  EXPECT_EQ(PPFX::GetEffectResampleFilterTypeFromResampleFilter(9), -1);

  // Types with a twin move to the next odd number; the others, including the even 0 and 12, come
  // back unchanged.
  const IntCase pairing[] = {{2, 3}, {4, 5}, {6, 7}, {8, 9}, {10, 11}, {14, 15}, {0, 0}, {1, 1}, {3, 3}, {12, 12}};
  for (const IntCase& c : pairing) EXPECT_EQ(PPFX::GetEffectResampleFilterTypeForPairing(c.in), c.out) << c.in;

  // Both members of a pair give the same result, as 4 and 5 both give 6. Types without a paired
  // form give 0, not -1.
  const IntCase paired[] = {{2, 3}, {3, 3}, {12, 3}, {13, 3}, {4, 6}, {5, 6}, {6, 9},  {7, 9},
                            {8, 12}, {9, 12}, {14, 15}, {0, 0}, {1, 0},  {10, 0}, {15, 0}, {-1, 0}};
  for (const IntCase& c : paired) EXPECT_EQ(PPFX::GetPairedEffectResampleFilterType(c.in), c.out) << c.in;

  struct PairCase {
    uint32_t pair;
    bool paired;
    int32_t out;
  };
  // Each 16-bit half holds a filter. Paired 0x00020002 has equal halves: filter 2 is type 10,
  // whose twin is 11. Paired 0x00000002 mixes 2 with 0, which has no combined type, so it gives
  // -1.
  const PairCase pairs[] = {
      {0x30001, true, 12}, {0x30002, true, 13}, {0x20001, true, -1},  // mixed halves
      {0x00030003, true, 2 + 1},                                      // equal halves: pairing of type 2
      {0x00010008, true, 1},  // low half 8 is never mixed: filter 8 is type 1, which has no twin
      {0x30001, false, 1},                                            // unpaired: the low half alone
      {0x00000002, false, 10}, {0x00020002, true, 11}, {0x00000002, true, -1},
  };
  for (const PairCase& c : pairs) {
    EXPECT_EQ(PPFX::GetEffectResampleFilterTypeFromFilterPair(c.pair, c.paired), c.out)
        << std::hex << c.pair << " paired " << c.paired;
  }
}

TEST(PostEffectConverters, ModesAndTransfers) {
  // Modes 5, 6 and 7 all fall onto 5; 8 is the first one refused.
  const int32_t aperture[] = {0, 1, 2, 3, 4, 5, 5, 5};
  for (int32_t m = 0; m < 8; ++m) EXPECT_EQ(PPFX::GetEffectApertureFilterModeFromApertureFilterMode(m), aperture[m]);
  EXPECT_EQ(PPFX::GetEffectApertureFilterModeFromApertureFilterMode(8), -1);

  // The loop starts at -1, which maps to itself and so looks the same as a refusal.
  for (int32_t v = -1; v <= 13; ++v) EXPECT_EQ(PPFX::GetEffectIdentityType14(v), v);
  EXPECT_EQ(PPFX::GetEffectIdentityType14(14), -1);
  for (int32_t v = 0; v <= 3; ++v) EXPECT_EQ(PPFX::GetEffectIdentityType4(v), v);
  EXPECT_EQ(PPFX::GetEffectIdentityType4(4), -1);

  // The results do not follow the order of the codes (1 gives 2, 0x301 gives 1), so they need a
  // lookup and not arithmetic.
  const IntCase transfers[] = {{0, 0}, {1, 2}, {0x301, 1}, {0x501, 3}, {0x801, 5}, {0x60101, 4}, {2, -1}, {0x101, -1}};
  for (const IntCase& c : transfers) EXPECT_EQ(PPFX::GetEffectOutputTransferType(c.in), c.out) << std::hex << c.in;
}

TEST(PostEffectConverters, DepthPrecisionBits) {
  struct Case {
    std::vector<DXGI_FORMAT> formats;
    int32_t bits;
  };
  // The smallest non-zero count wins: 24 with 16 gives 16. A format that counts as 0 is passed
  // over, so 8 with 0 stays 8, and 0 comes out only when nothing else is listed.
  const Case cases[] = {
      {{DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R16_UNORM}, 8},
      {{DXGI_FORMAT_R32_FLOAT}, 0},
      {{DXGI_FORMAT_R16_UNORM}, 16},
      {{DXGI_FORMAT_R10G10B10A2_UNORM}, 24},
      {{DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM}, 16},
      {{DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R32_FLOAT}, 8},  // sRGB counts as its UNORM twin
      {{DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_R16G16B16A16_FLOAT}, 0},
      {{}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PPFX::GetDepthPrecisionBitsFromFormats(c.formats.data(), static_cast<int32_t>(c.formats.size())), c.bits)
        << "first format " << (c.formats.empty() ? -1 : static_cast<int>(c.formats[0]));
  }
  const DXGI_FORMAT one = DXGI_FORMAT_R8G8B8A8_UNORM;
  // The count decides, not the pointer: with 0 or a negative count the format behind it must not
  // contribute.
  EXPECT_EQ(PPFX::GetDepthPrecisionBitsFromFormats(&one, 0), 0);
  EXPECT_EQ(PPFX::GetDepthPrecisionBitsFromFormats(&one, -1), 0);
}

}  // namespace
