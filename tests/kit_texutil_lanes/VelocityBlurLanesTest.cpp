// The velocity motion blur's kernel (texutil.ps.MotionBlurVelocity) works its weights and sums on
// the four lanes at once. Held here against its former lane-at-a-time self, kept frozen in this file,
// over random pictures and constants: every tap count, the centred and directional kinds, the depth
// test, the clamp, taps off the screen, and pairs that decode the source or encode the result must
// give the same bytes.
#include "LanesFixture.h"

#include <algorithm>
#include <cmath>

#include "SwProgramContainer.h"

namespace {

using swprog::Constant;
using swprog::QuadCoords;
using swprog::QuadFloat4;
using texutil::HdrEncoding;
using texutil::HdrFactors;
using texutil::PairDestination;
using texutil::PairSource;
using texutil::DecodeHdr;
using texutil::EncodeHdr;

constexpr uint32_t kVelocityReferenceTaps = 8;

constexpr Constant kVelocityReferenceReads[] = {Constant::afRGBA_Modulate, Constant::afRGBA_Offset,
                                   Constant::fParam_HDRFormatFactor_LOGRGB,
                                   Constant::fParam_HDRFormatFactor_REINHARDRGB,
                                   Constant::fParam_HDRFormatFactor_RGBALUM};
constexpr swprog::ProgramDecl kVelocityReferenceDecl{"test.ps.velocity_blur_lanes_reference", swprog::Stage::kPixel, {}, kVelocityReferenceReads, {}, 1, 1};
using VelocityReferenceConstants = swprog::ConstantView<kVelocityReferenceDecl>;

void ReferenceVelocityBlurQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const VelocityReferenceConstants c(env.resources);
  const uint32_t taps = std::clamp(env.variant.taps, 1u, kVelocityReferenceTaps);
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
  // batch; each lane's weights and sums are then the tap-by-tap loop's, in the same order.
  QuadCoords coords[kVelocityReferenceTaps];
  float weight[kVelocityReferenceTaps][swprog::kLanes];
  for (uint32_t j = 0; j < taps; ++j) {
    const float t = first + static_cast<float>(j);
    coords[j] = QuadCoords{};
    for (int l = 0; l < swprog::kLanes; ++l) {
      coords[j].u[l] = centre.u[l] + t * step[l][0];
      coords[j].v[l] = centre.v[l] + t * step[l][1];
      weight[j][l] = 1.0f;
      if (innerScreen) {
        // Taps off the screen (by clip position) drop out instead of repeating the edge.
        const float cx = coords[j].u[l] * toClip[0] + toClip[2];
        const float cy = coords[j].v[l] * toClip[1] + toClip[3];
        if (!(std::fabs(cx) <= 1.0f && std::fabs(cy) <= 1.0f)) weight[j][l] = 0.0f;
      }
    }
  }
  QuadFloat4 texels[kVelocityReferenceTaps];
  env.resources.SampleQuads(1, 1, coords, taps, texels);
  if (kind == 2 && depthRange > 0.0f) {
    // A tap whose surface lies behind the pixel's by the depth range or more would smear the
    // background over it: its weight falls linearly to 0 across that range.
    QuadFloat4 tapVelocity[kVelocityReferenceTaps];
    env.resources.SampleQuads(0, 0, coords, taps, tapVelocity);
    for (uint32_t j = 0; j < taps; ++j) {
      for (int l = 0; l < swprog::kLanes; ++l) {
        const float behind = tapVelocity[j].z[l] - velocity.z[l];
        weight[j][l] *= 1.0f - std::clamp(behind / depthRange, 0.0f, 1.0f);
      }
    }
  }
  float sum[swprog::kLanes][4] = {};
  float weightSum[swprog::kLanes][4] = {};
  for (uint32_t j = 0; j < taps; ++j) {
    const float* colour = c.Get<Constant::afRGBA_Modulate>(j);
    const QuadFloat4& texel = texels[j];
    for (int l = 0; l < swprog::kLanes; ++l) {
      float rgba[4] = {texel.x[l], texel.y[l], texel.z[l], texel.w[l]};
      if (source != HdrEncoding::kNone && source != HdrEncoding::kRGB) DecodeHdr(source, factors, rgba);
      for (int ch = 0; ch < 4; ++ch) {
        sum[l][ch] += weight[j][l] * colour[ch] * rgba[ch];
        weightSum[l][ch] += weight[j][l] * colour[ch];
      }
    }
  }
  const float* total = c.Get<Constant::afRGBA_Modulate>(taps);
  QuadFloat4& o = out.colors[0];
  for (int l = 0; l < swprog::kLanes; ++l) {
    float rgba[4];
    // Taps that dropped out hand their share to the others, so the picture keeps its brightness.
    for (int ch = 0; ch < 4; ++ch) rgba[ch] = weightSum[l][ch] != 0.0f ? sum[l][ch] * total[ch] / weightSum[l][ch] : 0.0f;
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

struct VelocityBlurLanesTest : laneskit::LanesTest {
  void SetUp() override {
    LanesTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kVelocityReferenceDecl.kernel, &ReferenceVelocityBlurQuad));
  }
};

TEST_F(VelocityBlurLanesTest, EveryFormGivesTheBytesOfTheLaneAtATimeBlur) {
  const uint32_t decoding = laneskit::ConvertingPair(true), encoding = laneskit::ConvertingPair(false);
  ASSERT_NE(decoding, 0u);
  ASSERT_NE(encoding, 0u);
  // Options: bit 0 taps off the screen drop out, (options % 8) / 2 the kind (0 centred, 1 along the
  // velocity, 2 along it with the depth test), 8 and above the clamp.
  const swprog::Variant cases[] = {
      {1, 0, 0},        {5, 0, 0},        {8, 0, 1},        {4, 0, 2},        {6, 0, 3},
      {7, 0, 4},        {5, 0, 5},        {3, 0, 8 + 4},    {8, 0, 8 + 5},    {5, decoding, 4},
      {4, encoding, 1}, {6, decoding, 8 + 3},
  };
  std::vector<std::vector<uint8_t>> results;
  uint32_t seed = 70;
  for (const swprog::Variant& v : cases) {
    SCOPED_TRACE("taps " + std::to_string(v.taps) + " pair " + std::to_string(v.hdrPair) + " options " +
                 std::to_string(v.options));
    UploadConstants(++seed, [](auto at, std::mt19937& random) {
      std::uniform_real_distribution<float> unit(0.0f, 1.0f);
      float* decode = at(Constant::afRGBA_Offset, 0);
      float* step = at(Constant::afRGBA_Offset, 1);
      // Velocities of a few texels a tap either way, clamped at about a third of the reach.
      decode[0] = 8.0f, decode[1] = 8.0f, decode[2] = -4.0f, decode[3] = -4.0f;
      step[0] = 5.0f / kW, step[1] = 5.0f / kH, step[2] = -2.5f / kW, step[3] = -2.5f / kH;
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
    const std::vector<uint8_t> lanes = DrawFamily("MotionBlurVelocity", "texutil.ps.MotionBlurVelocity", v);
    const std::vector<uint8_t> reference = DrawFamily("MotionBlurVelocity", kVelocityReferenceDecl.kernel, v);
    ASSERT_EQ(lanes.size(), reference.size());
    EXPECT_EQ(lanes, reference);
    // Each case must blur a picture of its own, and not a flat one.
    for (const std::vector<uint8_t>& earlier : results) EXPECT_NE(lanes, earlier);
    results.push_back(lanes);
    EXPECT_NE(Pixel(lanes, kW, 3, 5), Pixel(lanes, kW, 30, 17));
    WriteResult("velocity_blur_lanes_" + std::to_string(results.size()), lanes);
  }
}

}  // namespace
