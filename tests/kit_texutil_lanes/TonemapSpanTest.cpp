// The tone map (texutil.ps.TonemapHDR) shades spans of its usual forms several quads side by side,
// as wide as the device allows. Held here against the library's quad kernel, which works a lane at
// a time, at every register width: curves that pass values through, saturate them or bend them,
// exposure, colour matrix, dither and grain, and values past what a float target holds (finite
// ones held to the largest value, infinities kept).
#include "SpanFixture.h"

#include <cmath>
#include <cstring>
#include <string>

#include "SwSimd.h"

namespace {

using swprog::Constant;

constexpr const char* kToneQuadOnly = "test.ps.tonemap_span_quad_only";

// The variant's option bits as the kernel reads them.
constexpr uint32_t kDither = 2, kExposure = 16, kMatrix = 32;

struct TonemapSpanTest : spankit::SpanTest {
  void SetUp() override {
    SpanTest::SetUp();
    RegisterQuadOnly("texutil.ps.TonemapHDR", kToneQuadOnly);
  }
};

TEST_F(TonemapSpanTest, WideSpansGiveTheBytesOfTheLaneAtATimeToneMapAtEveryWidth) {
  struct Case {
    const char* name;
    uint32_t curve;  // the variant's curve (its pair slot)
    uint32_t word;
    float exposure, glare;
    bool grain;
    float scale;  // the curve's P[1]
    bool held, infinite;  // the picture must hold such colour values
    float diagonal;       // a colour matrix of this diagonal, nothing else; 0 leaves it random
  };
  const Case cases[] = {
      {"reinhard, scene and glare", 2, 0, 1.0f, 0.7f, false, 1.6f, false, false, 0.0f},
      {"reinhard premapped, exposure, matrix, dither", 3, kExposure | kMatrix | kDither, 2.5f, 0.3f, false, 0.8f,
       false, false, 0.0f},
      {"saturated with grain", 1, kExposure, 1.3f, 0.2f, true, 0.0f, false, false, 0.0f},
      {"linear scale and matrix, no glare", 14, kMatrix, 1.0f, 0.0f, false, 0.0f, false, false, 0.0f},
      {"linear past the float target's largest value", 0, kExposure, 1.0e5f, 0.4f, false, 0.0f, true, false, 0.0f},
      // Scene less glare, both up to 2e38, tripled: infinities of both signs, held values and zeros.
      {"linear overflowing to infinities", 0, kExposure | kMatrix, 2.0e38f, -2.0e38f, false, 0.0f, true, true, 3.0f},
  };
  std::vector<swsimd::Width> widths;
  for (swsimd::Width w : {swsimd::Width::kBaseline, swsimd::Width::kAvx2, swsimd::Width::kAvx512}) {
    if (w <= swsimd::Detected()) widths.push_back(w);
  }
  uint32_t seed = 300;
  for (const Case& k : cases) {
    UploadConstants(seed++, [&](auto at, std::mt19937&) {
      float* m0 = at(Constant::afRGBA_Modulate, 0);
      m0[0] = k.exposure;
      m0[1] = k.glare;
      float* curve = at(Constant::fParam_TonemapMaxMappingLuminance, 0);
      curve[1] = k.scale;
      // Grain on or off as the case says (either amount's third word switches it on).
      at(Constant::afRGBA_Offset, 0)[2] = k.grain ? 0.3f : 0.0f;
      at(Constant::afRGBA_Offset, 2)[2] = k.grain ? -0.6f : 0.0f;
      if (k.diagonal != 0.0f) {
        float* m = at(Constant::m44_ColorTransformMatrix, 0);
        for (int i = 0; i < 16; ++i) m[i] = i % 5 == 0 && i < 15 ? k.diagonal : 0.0f;
      }
    });
    const swprog::Variant variant{0, k.curve, k.word};
    std::vector<uint8_t> first;
    for (const swsimd::Width width : widths) {
      SCOPED_TRACE(std::string(k.name) + " at " + swsimd::NameOf(width));
      const swsimd::ScopedWidthForTests scope(width);
      const std::vector<uint8_t> spans =
          ExpectSameBytes("TonemapHDR", "texutil.ps.TonemapHDR", kToneQuadOnly, kToneQuadOnly, variant);
      if (first.empty()) first = spans;
      EXPECT_EQ(spans, first);
    }
    // The cases past the largest value reach what they are for.
    size_t held = 0, infinite = 0;
    for (size_t i = 0; i + 4 <= first.size(); i += 16) {
      for (size_t ch = 0; ch < 3; ++ch) {
        float v;
        std::memcpy(&v, first.data() + i + 4 * ch, sizeof(v));
        held += std::fabs(v) == 64512.0f ? 1 : 0;
        infinite += std::isinf(v) ? 1 : 0;
      }
    }
    EXPECT_EQ(held > 0, k.held) << k.name;
    EXPECT_EQ(infinite > 0, k.infinite) << k.name;
    WriteResult(std::string("tonemap_span_") + std::to_string(seed), first);
  }
}

}  // namespace
