// The extended-Reinhard inverse at large ranges: the exposure and the luminance read-backs decode
// through it, so a value that loses its digits moves every exposure the kit measures.
#include <gtest/gtest.h>

#include <cmath>

#include "GPUTextureUtil.h"

namespace inverse_tonemap_precision_test {

// Every 8-bit code decodes to the light the forward curve y = s (1 + s / f^2) / (1 + s), s = v / q,
// f = p / q maps back to that code, for ranges of 32 to 4096 scales; computed in double here.
TEST(InverseTonemapPrecision, ExtendedReinhardRoundTripsEveryCodeAtLargeRanges) {
  for (const float f : {32.0f, 512.0f, 4096.0f}) {
    const float p = 1.0f, q = 1.0f / f;
    for (int code = 1; code <= 255; ++code) {
      const double y = code / 255.0;
      const double v = PPFX::HDRTMAP_InverseTonemap(2, static_cast<float>(y), p, q);
      const double s = v / q;
      const double back = s * (1.0 + s / (static_cast<double>(f) * f)) / (1.0 + s);
      EXPECT_NEAR(back, y, 2e-6 + 2e-6 * y) << "range " << f << ", code " << code;
    }
  }
}

}  // namespace inverse_tonemap_precision_test
