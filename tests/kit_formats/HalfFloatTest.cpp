#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "GPUUtil.h"

namespace {

using PPFX::FloatToHalf;

// Value of a non-negative finite half, computed from its definition.
double HalfValue(uint16_t half) {
  const int exponent = (half >> 10) & 0x1F;
  const int fraction = half & 0x3FF;
  if (exponent == 0) return std::ldexp(fraction, -24);
  return std::ldexp(1024 + fraction, exponent - 25);
}

// Reference conversion by search: the nearest half value, ties to the larger magnitude, where a
// magnitude that rounds past the largest finite half becomes infinity. Outside the rounding range
// the conversion saturates (2^16 and above, infinities, NaNs) or flushes to +0 (below 2^-24).
class ReferenceHalf {
 public:
  ReferenceHalf() {
    for (uint16_t half = 0; half <= 0x7C00; ++half) magnitudes_.push_back(half == 0x7C00 ? 65536.0 : HalfValue(half));
  }

  uint16_t operator()(float value) const {
    const uint16_t sign = std::signbit(value) ? 0x8000 : 0;
    const double magnitude = std::fabs(static_cast<double>(value));
    if (std::isnan(value) || magnitude >= 65536.0) return sign | 0x7BFF;
    if (magnitude < std::ldexp(1.0, -24)) return 0;
    const auto above = std::lower_bound(magnitudes_.begin(), magnitudes_.end(), magnitude);
    size_t index = static_cast<size_t>(above - magnitudes_.begin());
    if (*above != magnitude && magnitude - magnitudes_[index - 1] < *above - magnitude) --index;
    return static_cast<uint16_t>(sign | index);
  }

 private:
  std::vector<double> magnitudes_;
};

TEST(HalfFloat, KnownValues) {
  struct Case {
    float value;
    uint16_t half;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case kCases[] = {
      {0.0f, 0x0000},
      {-0.0f, 0x0000},
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {0.5f, 0x3800},
      {65504.0f, 0x7BFF},
      // The rounding carry reaches the exponent: infinity, the one non-finite result.
      {65520.0f, 0x7C00},
      {-65520.0f, 0xFC00},
      {65519.996f, 0x7BFF},
      {65536.0f, 0x7BFF},
      {-65536.0f, 0xFBFF},
      {1.0e30f, 0x7BFF},
      {inf, 0x7BFF},
      {-inf, 0xFBFF},
      {nan, 0x7BFF},
      {-nan, 0xFBFF},
      {std::ldexp(1.0f, -14), 0x0400},
      {std::ldexp(1.0f, -15), 0x0200},
      {std::ldexp(1.0f, -24), 0x0001},
      {-std::ldexp(1.0f, -24), 0x8001},
      {std::ldexp(1.5f, -24), 0x0002},
      {std::ldexp(1023.0f, -24), 0x03FF},
      // Largest subnormal rounds up into the first normal.
      {std::ldexp(1023.5f, -24), 0x0400},
      // Below 2^-24 flushes to zero, without the sign.
      {std::ldexp(1.0f, -25), 0x0000},
      {-std::ldexp(1.9f, -25), 0x0000},
      {std::numeric_limits<float>::denorm_min(), 0x0000},
      // Ties go away from zero.
      {1.0f + std::ldexp(1.0f, -11), 0x3C01},
      {-(1.0f + std::ldexp(3.0f, -11)), 0xBC02},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FloatToHalf(c.value), c.half) << std::hexfloat << c.value;
  }
}

TEST(HalfFloat, EveryHalfAndEveryMidpointAgainstReference) {
  const ReferenceHalf reference;
  for (uint32_t half = 1; half <= 0x7BFF; ++half) {
    const float exact = static_cast<float>(HalfValue(static_cast<uint16_t>(half)));
    ASSERT_EQ(FloatToHalf(exact), half);
    ASSERT_EQ(FloatToHalf(-exact), half | 0x8000);
    // Halves carry 11 significant bits, so the midpoint to the next one is exact in a float.
    const double next = half == 0x7BFF ? 65536.0 : HalfValue(static_cast<uint16_t>(half + 1));
    const float midpoint = static_cast<float>((HalfValue(static_cast<uint16_t>(half)) + next) / 2);
    for (float value : {midpoint, std::nextafter(midpoint, 0.0f), std::nextafter(midpoint, 1.0e9f)}) {
      ASSERT_EQ(FloatToHalf(value), reference(value)) << std::hexfloat << value;
      ASSERT_EQ(FloatToHalf(-value), reference(-value)) << std::hexfloat << -value;
    }
  }
}

TEST(HalfFloat, SpreadOfAllFloatsAgainstReference) {
  const ReferenceHalf reference;
  // A prime stride visits every exponent and a spread of fractions, both signs, NaNs included.
  constexpr uint64_t kStride = 16411;
  for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += kStride) {
    const float value = std::bit_cast<float>(static_cast<uint32_t>(bits));
    ASSERT_EQ(FloatToHalf(value), reference(value)) << std::hexfloat << value << " bits 0x" << std::hex << bits;
  }
}

}  // namespace
