// The separable median (texutil.ps.MedianFilter) shades spans of quads, the nine taps of every quad
// of a span in one batched call. Held here against its former quad-at-a-time self, kept frozen in
// this file, and the library's quad kernel alone against the same, over random pictures: tap
// spacings of a texel, more and less than one and mirrored, point-sampled and bilinear.
#include "SpanFixture.h"

#include <cstring>

#include "SwProgramContainer.h"

namespace {

using swprog::Constant;
using swprog::QuadCoords;
using swprog::QuadFloat4;

constexpr Constant kFrozenMedianReads[] = {Constant::afRGBA_Offset};
constexpr swprog::ProgramDecl kFrozenMedianDecl{"test.ps.median_span_frozen", swprog::Stage::kPixel, {}, kFrozenMedianReads, {}, 1, 1};
using FrozenMedianConstants = swprog::ConstantView<kFrozenMedianDecl>;
constexpr const char* kMedianQuadOnly = "test.ps.median_span_quad_only";

// FrozenMedian3 over four lanes, with std::min's and std::max's comparisons (the same lane picked,
// NaNs included).
swprog::Lane4 FrozenMedian3(swprog::Lane4 a, swprog::Lane4 b, swprog::Lane4 c) {
  const swprog::Lane4 low = b < a ? b : a, high = a < b ? b : a;
  const swprog::Lane4 mid = c < high ? c : high;
  return low < mid ? mid : low;
}

// The nine taps come from one batched call; each channel's medians are taken for the four lanes
// at once.
void FrozenMedianQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const FrozenMedianConstants c(env.resources);
  const float* texel = c.Get<Constant::afRGBA_Offset>(0);
  // Every place of the nine written (w zero): clearing the array first cost a fifth of the kernel.
  QuadCoords coords[9];
  const swprog::Lane4 u = swprog::LoadLane4(in.varyings[0].x), v = swprog::LoadLane4(in.varyings[0].y);
  for (int dy = 0; dy < 3; ++dy) {
    for (int dx = 0; dx < 3; ++dx) {
      const float du = static_cast<float>(dx - 1) * texel[0], dv = static_cast<float>(dy - 1) * texel[1];
      swprog::StoreLane4(coords[dy * 3 + dx].u, u + du);
      swprog::StoreLane4(coords[dy * 3 + dx].v, v + dv);
      std::memset(coords[dy * 3 + dx].w, 0, sizeof(coords[dy * 3 + dx].w));
    }
  }
  QuadFloat4 taps[9];
  env.resources.SampleQuads(0, 0, coords, 9, taps);
  const auto channel = [&](int k, int i) {
    const QuadFloat4& t = taps[k];
    return swprog::LoadLane4(i == 0 ? t.x : i == 1 ? t.y : i == 2 ? t.z : t.w);
  };
  QuadFloat4& o = out.colors[0];
  float(*const outs[4])[swprog::kLanes] = {&o.x, &o.y, &o.z, &o.w};
  for (int i = 0; i < 4; ++i) {
    swprog::Lane4 medians[3];
    for (int dy = 0; dy < 3; ++dy) medians[dy] = FrozenMedian3(channel(dy * 3, i), channel(dy * 3 + 1, i), channel(dy * 3 + 2, i));
    swprog::StoreLane4(*outs[i], FrozenMedian3(medians[0], medians[1], medians[2]));
  }
}

struct MedianSpanTest : spankit::SpanTest {
  void SetUp() override {
    SpanTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kFrozenMedianDecl.kernel, &FrozenMedianQuad));
    RegisterQuadOnly("texutil.ps.MedianFilter", kMedianQuadOnly);
  }
};

TEST_F(MedianSpanTest, SpansAndLoneQuadsGiveTheBytesOfTheQuadAtATimeMedian) {
  struct Case {
    float spacing[2];  // in texels
    bool bilinear;
  };
  const Case cases[] = {{{1.0f, 1.0f}, false}, {{2.5f, -1.5f}, false}, {{0.37f, 0.81f}, true}, {{1.0f, 1.0f}, true}};
  std::vector<std::vector<uint8_t>> results;
  for (const Case& k : cases) {
    SCOPED_TRACE("spacing " + std::to_string(k.spacing[0]) + " x " + std::to_string(k.spacing[1]) +
                 (k.bilinear ? " bilinear" : " point"));
    ID3D11SamplerState* sampler[] = {samplers[k.bilinear ? 1 : 0].Get()};
    context->PSSetSamplers(0, 1, sampler);
    UploadConstants(90 + static_cast<uint32_t>(results.size()), [&](auto at, std::mt19937&) {
      float* texel = at(Constant::afRGBA_Offset, 0);
      texel[0] = k.spacing[0] / kW;
      texel[1] = k.spacing[1] / kH;
    });
    const std::vector<uint8_t> spans =
        ExpectSameBytes("MedianFilter", "texutil.ps.MedianFilter", kMedianQuadOnly, kFrozenMedianDecl.kernel, {});
    for (const std::vector<uint8_t>& earlier : results) EXPECT_NE(spans, earlier);
    results.push_back(spans);
    WriteResult("median_span_" + std::to_string(results.size()), spans);
  }
}

}  // namespace
