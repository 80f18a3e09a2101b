// The anti-aliasing kernel (texutil.ps.Fxaa2) shades spans of quads, the neighbourhood taps of a
// whole span in one batched call and the taps along their edges in another. Held here against its
// former quad-at-a-time self, kept frozen in this file, and the library's quad kernel alone against
// the same, over a picture of noisy slanted stripes: plain and tone-mapped luminance, with and
// without the falloff, and reaches along the edge that clamp or not must give the same bytes.
#include "SpanFixture.h"

#include <cstring>

#include "SwProgramContainer.h"

namespace {

// The frozen kernel and what it needs, apart from the other files of this area.
namespace fxaaspan {

using swprog::Constant;
using swprog::QuadCoords;
using swprog::QuadFloat4;
using swprog::kLanes;
using texutil::kLumWeights;

constexpr Constant kFrozenFxaaReads[] = {Constant::afRGBA_Modulate, Constant::afUV_TexCoordOffsetV16};
constexpr swprog::ProgramDecl kFrozenFxaaDecl{"test.ps.fxaa_span_frozen", swprog::Stage::kPixel, {},
                                              kFrozenFxaaReads, {}, 1, 1};
using Colour = swprog::ConstantView<kFrozenFxaaDecl>;

void FrozenFxaa2Quad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  using swprog::Lane4;
  using swprog::LoadLane4;
  using swprog::StoreLane4;
  const Colour c(env.resources);
  const bool falloff = (env.variant.options & 1u) != 0;
  const bool tonemap = env.variant.options >= 2;
  const float* m0 = c.Get<Constant::afRGBA_Modulate>(0);
  const float* pair = c.Get<Constant::afRGBA_Modulate>(1);
  const Lane4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  const Lane4 one = {1.0f, 1.0f, 1.0f, 1.0f};
  const auto lumaOf = [&](Lane4 r, Lane4 g, Lane4 b) {
    return r * kLumWeights[0] + g * kLumWeights[1] + b * kLumWeights[2];
  };
  // Float sources are compared and averaged as c / (1 + luma): a lone very bright texel then
  // weighs like a white one instead of dragging its neighbours up.
  const auto weight = [&](Lane4 luma) { return tonemap ? 1.0f / (1.0f + (luma < zero ? zero : luma)) : one; };
  const auto luma = [&](const QuadFloat4& t) {
    const Lane4 l = lumaOf(LoadLane4(t.x), LoadLane4(t.y), LoadLane4(t.z));
    return l * weight(l);
  };
  const auto clamp = [](Lane4 v, Lane4 lo, Lane4 hi) {
    const Lane4 low = v < lo ? lo : v;
    return hi < low ? hi : low;
  };
  // The centre and corner taps in one batched call, the four taps along the edge in another.
  QuadCoords coords[5];
  const Lane4 x = LoadLane4(in.varyings[0].x), y = LoadLane4(in.varyings[0].y);
  for (uint32_t k = 0; k < 5; ++k) {
    const float* o = c.Get<Constant::afUV_TexCoordOffsetV16>(k);
    StoreLane4(coords[k].u, x + o[0]);
    StoreLane4(coords[k].v, y + o[1]);
    std::memset(coords[k].w, 0, sizeof(coords[k].w));
  }
  QuadFloat4 taps[5];
  env.resources.SampleQuads(0, 0, coords, 5, taps);
  const Lane4 lc = luma(taps[0]), nw = luma(taps[1]), ne = luma(taps[2]), sw = luma(taps[3]), se = luma(taps[4]);
  Lane4 lowest = lc, highest = lc;
  for (const Lane4 v : {nw, ne, sw, se}) {
    lowest = v < lowest ? v : lowest;
    highest = highest < v ? v : highest;
  }
  // The edge runs across the steepest change between the corner pairs.
  Lane4 dx = -((nw + ne) - (sw + se)), dy = (nw + sw) - (ne + se);
  const auto flat = (dx == zero) & (dy == zero);
  const Lane4 spread = (nw + ne + sw + se) * 0.25f * 0.125f;
  const Lane4 least = {1.0f / 128.0f, 1.0f / 128.0f, 1.0f / 128.0f, 1.0f / 128.0f};
  const Lane4 reduce = spread < least ? least : spread;
  const auto magnitude = [](Lane4 v) {
    using Bits = int32_t __attribute__((vector_size(16), aligned(4)));
    Bits bits;
    __builtin_memcpy(&bits, &v, sizeof(bits));
    bits &= 0x7FFFFFFF;
    Lane4 m;
    __builtin_memcpy(&m, &bits, sizeof(m));
    return m;
  };
  const Lane4 ax = magnitude(dx), ay = magnitude(dy);
  const Lane4 k = 1.0f / ((ay < ax ? ay : ax) + reduce);
  const Lane4 reach = {m0[2], m0[2], m0[2], m0[2]};
  dx = clamp(dx * k, -reach, reach) * m0[0];
  dy = clamp(dy * k, -reach, reach) * m0[1];
  const float steps[4] = {1.0f / 3.0f - 0.5f, 2.0f / 3.0f - 0.5f, -0.5f, 0.5f};
  for (int s = 0; s < 4; ++s) {
    StoreLane4(coords[s].u, x + dx * steps[s]);
    StoreLane4(coords[s].v, y + dy * steps[s]);
  }
  QuadFloat4 along[4];
  env.resources.SampleQuads(0, 0, coords, 4, along);
  Lane4 inner[4] = {zero, zero, zero, zero}, outer[4] = {zero, zero, zero, zero};
  Lane4 wInner = zero, wAll = zero;
  for (int s = 0; s < 4; ++s) {
    const Lane4 channel[4] = {LoadLane4(along[s].x), LoadLane4(along[s].y), LoadLane4(along[s].z),
                              LoadLane4(along[s].w)};
    const Lane4 w = weight(lumaOf(channel[0], channel[1], channel[2]));
    for (int ch = 0; ch < 4; ++ch) {
      if (s < 2) inner[ch] += w * channel[ch];
      outer[ch] += w * channel[ch];
    }
    if (s < 2) wInner += w;
    wAll += w;
  }
  for (int ch = 0; ch < 4; ++ch) {
    inner[ch] /= wInner;
    outer[ch] /= wAll;
  }
  // The wide average only where it stays inside the neighbourhood's range.
  const Lane4 lo = lumaOf(outer[0], outer[1], outer[2]) * weight(lumaOf(outer[0], outer[1], outer[2]));
  const auto narrow = (lo < lowest) | (lo > highest);
  const Lane4 share = falloff ? clamp((highest - lowest - pair[0]) * pair[1], zero, one) : one;
  const QuadFloat4& centre = taps[0];
  float(*const outs[3])[kLanes] = {&out.colors[0].x, &out.colors[0].y, &out.colors[0].z};
  const float(*const centres[3])[kLanes] = {&centre.x, &centre.y, &centre.z};
  for (int ch = 0; ch < 3; ++ch) {
    const Lane4 middle = LoadLane4(*centres[ch]);
    const Lane4 blend = narrow ? inner[ch] : outer[ch];
    StoreLane4(*outs[ch], flat ? middle : middle + (blend - middle) * share);
  }
  std::memcpy(out.colors[0].w, centre.w, sizeof(centre.w));
}

}  // namespace fxaaspan

constexpr const char* kFxaaQuadOnly = "test.ps.fxaa_span_quad_only";

struct FxaaSpanTest : spankit::SpanTest {
  void SetUp() override {
    SpanTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(fxaaspan::kFrozenFxaaDecl.kernel, &fxaaspan::FrozenFxaa2Quad));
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
    const std::vector<uint8_t> spans = ExpectSameBytes("Fxaa2", "texutil.ps.Fxaa2", kFxaaQuadOnly,
                                                       fxaaspan::kFrozenFxaaDecl.kernel, {0, 0, c.options});
    for (const std::vector<uint8_t>& earlier : results) EXPECT_NE(spans, earlier);
    results.push_back(spans);
    WriteResult("fxaa_span_" + std::to_string(results.size()), spans);
  }
}

}  // namespace
