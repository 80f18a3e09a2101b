// The anti-aliasing kernel (texutil.ps.Fxaa2) shades spans of quads, the neighbourhood taps of a
// whole span in one batched call and the taps along their edges in another. Held here against the
// library's quad kernel registered alone, which the device calls a quad at a time, over the whole
// target and over slanted rows that start and end inside a span, on a picture of noisy slanted
// stripes: plain and tone-mapped luminance, with and without the falloff, and reaches along the
// edge that clamp or not must give the same bytes. FxaaLanesTest holds the kernel's four lanes
// against a lane-at-a-time reference.
#include "SpanFixture.h"

namespace {

constexpr const char* kFxaaQuadOnly = "test.ps.fxaa_span_quad_only";

struct FxaaSpanTest : spankit::SpanTest {
  void SetUp() override {
    SpanTest::SetUp();
    RegisterQuadOnly("texutil.ps.Fxaa2", kFxaaQuadOnly);
  }
};

TEST_F(FxaaSpanTest, SpansAndLoneQuadsGiveTheBytesOfTheQuadAtATimeKernel) {
  struct Case {
    uint32_t options;  // bit 0 the falloff, 2 and above tone-mapped luminance
    float reach;       // the clamp of the step along the edge, in steps
  };
  const Case cases[] = {{0, 4.0f}, {1, 4.0f}, {2, 8.0f}, {3, 1.5f}, {0, 0.5f}};
  // Slanted stripes of a few texels with noise over them: edges long enough that the wide average
  // along them leaves the neighbourhood's range in some pixels and stays inside it in others.
  {
    std::mt19937 random(4);
    std::vector<uint8_t> texels(static_cast<size_t>(kW) * kH * 4);
    for (UINT y = 0; y < kH; ++y) {
      for (UINT x = 0; x < kW; ++x) {
        const bool bright = (x * 3 + y * 4) % 13 < 6;
        for (int ch = 0; ch < 4; ++ch) {
          texels[(static_cast<size_t>(y) * kW + x) * 4 + ch] =
              static_cast<uint8_t>((bright ? 190 : 25) + static_cast<int>(random() % 50));
        }
      }
    }
    context->UpdateSubresource(pictures[0].Get(), 0, nullptr, texels.data(), kW * 4, 0);
  }
  std::vector<std::vector<uint8_t>> results;
  uint32_t seed = 220;
  for (const Case& c : cases) {
    SCOPED_TRACE("options " + std::to_string(c.options) + " reach " + std::to_string(c.reach));
    UploadConstants(++seed, [&](auto at, std::mt19937& random) {
      std::uniform_real_distribution<float> signed1(-1.0f, 1.0f);
      // The centre, then the four corners half a texel away diagonally, jittered.
      const float corners[5][2] = {{0, 0}, {-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
      for (uint32_t k = 0; k < 5; ++k) {
        float* v = at(swprog::Constant::afUV_TexCoordOffsetV16, k);
        v[0] = (corners[k][0] + 0.2f * signed1(random)) / kW;
        v[1] = (corners[k][1] + 0.2f * signed1(random)) / kH;
      }
      float* m0 = at(swprog::Constant::afRGBA_Modulate, 0);
      m0[0] = 2.0f / kW, m0[1] = 2.0f / kH, m0[2] = c.reach;
      float* pair = at(swprog::Constant::afRGBA_Modulate, 1);
      pair[0] = 0.05f, pair[1] = 3.0f;
    });
    // The quad kernel alone is both the lone quads and the reference the spans must match.
    const std::vector<uint8_t> spans =
        ExpectSameBytes("Fxaa2", "texutil.ps.Fxaa2", kFxaaQuadOnly, kFxaaQuadOnly, {0, 0, c.options});
    for (const std::vector<uint8_t>& earlier : results) EXPECT_NE(spans, earlier);
    results.push_back(spans);
    WriteResult("fxaa_span_" + std::to_string(results.size()), spans);
  }
}

}  // namespace
