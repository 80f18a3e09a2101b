// The velocity motion blur (texutil.ps.MotionBlurVelocity) shades spans of quads, reading the
// centres' velocities and every quad's taps of a span in one call per texture. Held here against its
// former quad-at-a-time self, kept frozen in this file, and the library's quad kernel alone against
// the same: every tap count, the three kinds, the depth test, the clamp, taps off the screen and
// pairs that decode or encode must give the same bytes, drawn whole and in slanted triangles whose
// rows break the spans at odd places.
#include "SpanFixture.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "SwProgramContainer.h"

namespace {

using swprog::Constant;
using swprog::QuadCoords;
using swprog::QuadFloat4;
using texutil::DecodeHdr;
using texutil::EncodeHdr;
using texutil::HdrEncoding;
using texutil::HdrFactors;
using texutil::PairDestination;
using texutil::PairSource;

constexpr uint32_t kFrozenVelocityBlurTaps = 8;
constexpr Constant kFrozenVelocityBlurReads[] = {Constant::afRGBA_Modulate, Constant::afRGBA_Offset,
                                                 Constant::fParam_HDRFormatFactor_LOGRGB,
                                                 Constant::fParam_HDRFormatFactor_REINHARDRGB,
                                                 Constant::fParam_HDRFormatFactor_RGBALUM};
constexpr swprog::ProgramDecl kFrozenVelocityBlurDecl{"test.ps.velocity_blur_span_frozen",
                                                      swprog::Stage::kPixel,
                                                      {},
                                                      kFrozenVelocityBlurReads,
                                                      {},
                                                      1,
                                                      1};
using FrozenVelocityBlurConstants = swprog::ConstantView<kFrozenVelocityBlurDecl>;
constexpr const char* kVelocityBlurQuadOnly = "test.ps.velocity_blur_span_quad_only";

void FrozenVelocityBlurQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const FrozenVelocityBlurConstants c(env.resources);
  const uint32_t taps = std::clamp(env.variant.taps, 1u, kFrozenVelocityBlurTaps);
  const uint32_t options = env.variant.options;
  const bool innerScreen = (options & 1u) != 0;
  const uint32_t kind = (options % 8) / 2;  // 0 centred, 1 along the velocity, 2 along it with the depth test
  const bool clamp = options >= 8;
  const HdrEncoding source = PairSource(env.variant.hdrPair);
  const HdrEncoding destination = PairDestination(env.variant.hdrPair);
  HdrFactors factors{};
  for (int i = 0; i < 4; ++i) {
    factors.logRGB[i] = c.Get<Constant::fParam_HDRFormatFactor_LOGRGB>()[i];
    factors.rgbaLum[i] = c.Get<Constant::fParam_HDRFormatFactor_RGBALUM>()[i];
    factors.reinhardRGB[i] = c.Get<Constant::fParam_HDRFormatFactor_REINHARDRGB>()[i];
  }
  const float* decode = c.Get<Constant::afRGBA_Offset>(0);
  const float* stepDecode = c.Get<Constant::afRGBA_Offset>(1);
  const float* e01 = c.Get<Constant::afRGBA_Offset>(2);
  const float* e23 = c.Get<Constant::afRGBA_Offset>(3);
  const float* toClip = c.Get<Constant::afRGBA_Offset>(4);
  const float depthRange = e23[0];

  QuadCoords centre{};
  for (int l = 0; l < swprog::kLanes; ++l) {
    centre.u[l] = in.varyings[0].x[l];
    centre.v[l] = in.varyings[0].y[l];
  }
  QuadFloat4 velocity;
  env.resources.Sample(0, 0, centre, velocity);
  float step[swprog::kLanes][2];
  for (int l = 0; l < swprog::kLanes; ++l) {
    step[l][0] = velocity.x[l] * stepDecode[0] + stepDecode[2];
    step[l][1] = velocity.y[l] * stepDecode[1] + stepDecode[3];
    if (clamp && e01[3] > 0.0f) {
      // The decoded velocity is held to the clamp length; the step shrinks with it.
      const float length = std::hypot(velocity.x[l] * decode[0] + decode[2], velocity.y[l] * decode[1] + decode[3]);
      if (length > e01[3]) {
        step[l][0] *= e01[3] / length;
        step[l][1] *= e01[3] / length;
      }
    }
  }
  // Centred taps start half the reach behind the pixel; the directional ones start at it.
  const float first = kind == 0 ? -0.5f * static_cast<float>(taps - 1) : 0.0f;
  // Every tap's coordinates and screen weight first, then the source samples (and the velocity
  // samples of the depth test) in one call per texture, so that the device serves the taps as a
  // batch; the weights and sums then run on the four lanes at once, each lane through the
  // operations (and the order) of the tap-by-tap loop, so the bits are the same.
  using swprog::Lane4;
  using swprog::LoadLane4;
  using swprog::StoreLane4;
  const Lane4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  const Lane4 one = {1.0f, 1.0f, 1.0f, 1.0f};
  float stepU[swprog::kLanes], stepV[swprog::kLanes];
  for (int l = 0; l < swprog::kLanes; ++l) stepU[l] = step[l][0], stepV[l] = step[l][1];
  const Lane4 cu = LoadLane4(centre.u), cv = LoadLane4(centre.v), su = LoadLane4(stepU), sv = LoadLane4(stepV);
  QuadCoords coords[kFrozenVelocityBlurTaps];
  Lane4 weight[kFrozenVelocityBlurTaps];
  for (uint32_t j = 0; j < taps; ++j) {
    const float t = first + static_cast<float>(j);
    coords[j] = QuadCoords{};
    const Lane4 u = cu + t * su, v = cv + t * sv;
    StoreLane4(coords[j].u, u);
    StoreLane4(coords[j].v, v);
    weight[j] = one;
    if (innerScreen) {
      // Taps off the screen (by clip position) drop out instead of repeating the edge (|x| <= 1
      // as two compares, a NaN failing both).
      const Lane4 cx = u * toClip[0] + toClip[2];
      const Lane4 cy = v * toClip[1] + toClip[3];
      weight[j] = ((cx >= -one) & (cx <= one) & (cy >= -one) & (cy <= one)) ? one : zero;
    }
  }
  QuadFloat4 texels[kFrozenVelocityBlurTaps];
  env.resources.SampleQuads(1, 1, coords, taps, texels);
  if (kind == 2 && depthRange > 0.0f) {
    // A tap whose surface lies behind the pixel's by the depth range or more would smear the
    // background over it: its weight falls linearly to 0 across that range (std::clamp as the
    // compares below spell it).
    QuadFloat4 tapVelocity[kFrozenVelocityBlurTaps];
    env.resources.SampleQuads(0, 0, coords, taps, tapVelocity);
    const Lane4 pixelDepth = LoadLane4(velocity.z);
    for (uint32_t j = 0; j < taps; ++j) {
      const Lane4 behind = (LoadLane4(tapVelocity[j].z) - pixelDepth) / depthRange;
      const Lane4 share = behind < zero ? zero : (one < behind ? one : behind);
      weight[j] *= 1.0f - share;
    }
  }
  if (source != HdrEncoding::kNone && source != HdrEncoding::kRGB) {
    for (uint32_t j = 0; j < taps; ++j) {
      QuadFloat4& texel = texels[j];
      for (int l = 0; l < swprog::kLanes; ++l) {
        float rgba[4] = {texel.x[l], texel.y[l], texel.z[l], texel.w[l]};
        DecodeHdr(source, factors, rgba);
        texel.x[l] = rgba[0];
        texel.y[l] = rgba[1];
        texel.z[l] = rgba[2];
        texel.w[l] = rgba[3];
      }
    }
  }
  Lane4 sum[4] = {zero, zero, zero, zero};
  Lane4 weightSum[4] = {zero, zero, zero, zero};
  for (uint32_t j = 0; j < taps; ++j) {
    const float* colour = c.Get<Constant::afRGBA_Modulate>(j);
    const QuadFloat4& texel = texels[j];
    const Lane4 channels[4] = {LoadLane4(texel.x), LoadLane4(texel.y), LoadLane4(texel.z), LoadLane4(texel.w)};
    for (int ch = 0; ch < 4; ++ch) {
      const Lane4 share = weight[j] * colour[ch];
      sum[ch] += share * channels[ch];
      weightSum[ch] += share;
    }
  }
  const float* total = c.Get<Constant::afRGBA_Modulate>(taps);
  QuadFloat4& o = out.colors[0];
  // Taps that dropped out hand their share to the others, so the picture keeps its brightness.
  float mean[4][swprog::kLanes];
  for (int ch = 0; ch < 4; ++ch) {
    StoreLane4(mean[ch], weightSum[ch] != zero ? sum[ch] * total[ch] / weightSum[ch] : zero);
  }
  for (int l = 0; l < swprog::kLanes; ++l) {
    float rgba[4] = {mean[0][l], mean[1][l], mean[2][l], mean[3][l]};
    if (destination != HdrEncoding::kNone && destination != HdrEncoding::kRGB &&
        destination != HdrEncoding::kRGBFAST) {
      EncodeHdr(destination, factors, rgba);
    }
    o.x[l] = rgba[0];
    o.y[l] = rgba[1];
    o.z[l] = rgba[2];
    o.w[l] = rgba[3];
  }
}


struct VelocityBlurSpanTest : spankit::SpanTest {
  void SetUp() override {
    SpanTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kFrozenVelocityBlurDecl.kernel, &FrozenVelocityBlurQuad));
    RegisterQuadOnly("texutil.ps.MotionBlurVelocity", kVelocityBlurQuadOnly);
  }
};

TEST_F(VelocityBlurSpanTest, SpansAndLoneQuadsGiveTheBytesOfTheQuadAtATimeBlur) {
  const uint32_t decoding = laneskit::ConvertingPair(true), encoding = laneskit::ConvertingPair(false);
  ASSERT_NE(decoding, 0u);
  ASSERT_NE(encoding, 0u);
  // Options: bit 0 taps off the screen drop out, (options % 8) / 2 the kind (0 centred, 1 along the
  // velocity, 2 along it with the depth test), 8 and above the clamp. The demonstration's draw is
  // {5, 0, 5}.
  // A step that overflows (last case: about a third of the lanes' steps are infinite) puts the
  // directional first tap, at zero steps, on a NaN rather than on the pixel: the depth test must
  // read that tap, not take the centre's sample for it. A one-tap depth test reads no tap at all.
  struct Case {
    swprog::Variant variant;
    bool overflowingStep;
  };
  const Case cases[] = {
      {{1, 0, 0}, false},        {{8, 0, 1}, false}, {{5, 0, 5}, false},        {{4, 0, 4}, false},
      {{8, 0, 8 + 5}, false},    {{3, 0, 2}, false}, {{6, decoding, 5}, false}, {{5, encoding, 8 + 1}, false},
      {{1, 0, 4}, false},        {{5, 0, 4}, true},
  };
  std::vector<std::vector<uint8_t>> results;
  uint32_t seed = 700;
  for (const Case& test : cases) {
    const swprog::Variant& v = test.variant;
    SCOPED_TRACE("taps " + std::to_string(v.taps) + " pair " + std::to_string(v.hdrPair) + " options " +
                 std::to_string(v.options) + (test.overflowingStep ? " overflowing step" : ""));
    UploadConstants(++seed, [&test](auto at, std::mt19937& random) {
      std::uniform_real_distribution<float> unit(0.0f, 1.0f);
      float* decode = at(Constant::afRGBA_Offset, 0);
      float* step = at(Constant::afRGBA_Offset, 1);
      // Velocities of a few texels a tap either way, clamped at about a third of the reach.
      decode[0] = 8.0f, decode[1] = 8.0f, decode[2] = -4.0f, decode[3] = -4.0f;
      step[0] = 5.0f / kW, step[1] = 5.0f / kH, step[2] = -2.5f / kW, step[3] = -2.5f / kH;
      if (test.overflowingStep) step[0] = step[2] = 0.6f * std::numeric_limits<float>::max();
      at(Constant::afRGBA_Offset, 2)[3] = 1.5f;
      at(Constant::afRGBA_Offset, 3)[0] = 0.1f + 0.4f * unit(random);
      // Source coordinates to clip, a little narrower than the target, so border taps drop out.
      float* toClip = at(Constant::afRGBA_Offset, 4);
      toClip[0] = 2.2f, toClip[1] = -2.2f, toClip[2] = -1.1f, toClip[3] = 1.1f;
      for (uint32_t j = 0; j <= 8; ++j) {
        float* colour = at(Constant::afRGBA_Modulate, j);
        for (int ch = 0; ch < 4; ++ch) colour[ch] = 0.05f + unit(random);
      }
    });
    const std::vector<uint8_t> spans = ExpectSameBytes("MotionBlurVelocity", "texutil.ps.MotionBlurVelocity",
                                                       kVelocityBlurQuadOnly, kFrozenVelocityBlurDecl.kernel, v);
    // Each case must blur a picture of its own.
    for (const std::vector<uint8_t>& earlier : results) EXPECT_NE(spans, earlier);
    results.push_back(spans);
    WriteResult("velocity_blur_span_" + std::to_string(results.size()), spans);
  }
}

}  // namespace
