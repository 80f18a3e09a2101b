// The separable median (texutil.ps.MedianFilter) takes two or four quads of a span side by side
// where the register width allows. Held here at every width the processor has against the library's
// quad kernel (four lanes at a time), point-sampled and bilinear, so that a quad's nine taps can only
// be taken from its own place in the span's batch.
#include "SpanFixture.h"

#include <string>

#include "SwSimd.h"

namespace {

using swprog::Constant;

constexpr const char* kMedianWidthQuadOnly = "test.ps.median_width_quad_only";

struct MedianWidthTest : spankit::SpanTest {
  void SetUp() override {
    SpanTest::SetUp();
    RegisterQuadOnly("texutil.ps.MedianFilter", kMedianWidthQuadOnly);
  }
};

TEST_F(MedianWidthTest, SpansGiveTheBytesOfTheQuadKernelAtEveryWidth) {
  struct Case {
    float spacing[2];  // in texels
    bool bilinear;
  };
  const Case cases[] = {{{1.0f, 1.0f}, false}, {{1.5f, -2.5f}, true}};
  std::vector<swsimd::Width> widths;
  for (swsimd::Width w : {swsimd::Width::kBaseline, swsimd::Width::kAvx2, swsimd::Width::kAvx512}) {
    if (w <= swsimd::Detected()) widths.push_back(w);
  }
  uint32_t seed = 400;
  for (const Case& k : cases) {
    ID3D11SamplerState* sampler[] = {samplers[k.bilinear ? 1 : 0].Get()};
    context->PSSetSamplers(0, 1, sampler);
    UploadConstants(seed++, [&](auto at, std::mt19937&) {
      float* texel = at(Constant::afRGBA_Offset, 0);
      texel[0] = k.spacing[0] / kW;
      texel[1] = k.spacing[1] / kH;
    });
    std::vector<uint8_t> first;
    for (const swsimd::Width width : widths) {
      SCOPED_TRACE("spacing " + std::to_string(k.spacing[0]) + " x " + std::to_string(k.spacing[1]) +
                   (k.bilinear ? " bilinear" : " point") + " at " + swsimd::NameOf(width));
      const swsimd::ScopedWidthForTests scope(width);
      const std::vector<uint8_t> spans = ExpectSameBytes("MedianFilter", "texutil.ps.MedianFilter",
                                                         kMedianWidthQuadOnly, kMedianWidthQuadOnly, {});
      if (first.empty()) first = spans;
      EXPECT_EQ(spans, first);
    }
  }
}

}  // namespace
