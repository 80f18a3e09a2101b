// The velocity motion blur's kernel (texutil.ps.MotionBlurVelocity) works its weights and sums on
// the four lanes at once, and shades spans of quads, reading the centres' velocities and every
// quad's taps of a span in one call per texture. Held here against its former lane-at-a-time self
// and its former quad-at-a-time self, both kept frozen in this file, and the library's quad kernel
// alone against the same, over random pictures and constants: every tap count, the centred and
// directional kinds, the depth test, the clamp, taps off the screen, and pairs that decode the
// source or encode the result must give the same bytes, drawn whole and (the spans) in slanted
// triangles whose rows break the spans at odd places.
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

constexpr uint32_t kVelocityBlurTaps = 8;
constexpr Constant kVelocityBlurReads[] = {Constant::afRGBA_Modulate, Constant::afRGBA_Offset,
                                           Constant::fParam_HDRFormatFactor_LOGRGB,
                                           Constant::fParam_HDRFormatFactor_REINHARDRGB,
                                           Constant::fParam_HDRFormatFactor_RGBALUM};
constexpr swprog::ProgramDecl kVelocityBlurReadsDecl{"test.ps.velocity_blur_frozen", swprog::Stage::kPixel, {},
                                                     kVelocityBlurReads, {}, 1, 1};
using VelocityConstants = swprog::ConstantView<kVelocityBlurReadsDecl>;
constexpr const char* kVelocityReferenceName = "test.ps.velocity_blur_lanes_reference";
constexpr const char* kFrozenVelocityBlurName = "test.ps.velocity_blur_span_frozen";
constexpr const char* kVelocityBlurQuadOnly = "test.ps.velocity_blur_span_quad_only";

// What both frozen blurs work out before their taps: the form, the HDR pair and factors, the
// centre's velocity and the step between taps (held to the clamp length where the form clamps).
struct VelocityHead {
  VelocityHead(const VelocityConstants& c, const swprog::Env& env, const swprog::PixelInput& in) {
    taps = std::clamp(env.variant.taps, 1u, kVelocityBlurTaps);
    const uint32_t options = env.variant.options;
    innerScreen = (options & 1u) != 0;
    kind = (options % 8) / 2;  // 0 centred, 1 along the velocity, 2 along it with the depth test
    const bool clamp = options >= 8;
    source = PairSource(env.variant.hdrPair);
    destination = PairDestination(env.variant.hdrPair);
    for (int i = 0; i < 4; ++i) {
      factors.logRGB[i] = c.Get<Constant::fParam_HDRFormatFactor_LOGRGB>()[i];
      factors.rgbaLum[i] = c.Get<Constant::fParam_HDRFormatFactor_RGBALUM>()[i];
      factors.reinhardRGB[i] = c.Get<Constant::fParam_HDRFormatFactor_REINHARDRGB>()[i];
    }
    const float* decode = c.Get<Constant::afRGBA_Offset>(0);
    const float* stepDecode = c.Get<Constant::afRGBA_Offset>(1);
    const float* e01 = c.Get<Constant::afRGBA_Offset>(2);
    const float* e23 = c.Get<Constant::afRGBA_Offset>(3);
    toClip = c.Get<Constant::afRGBA_Offset>(4);
    depthRange = e23[0];
    for (int l = 0; l < swprog::kLanes; ++l) {
      centre.u[l] = in.varyings[0].x[l];
      centre.v[l] = in.varyings[0].y[l];
    }
    env.resources.Sample(0, 0, centre, velocity);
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
    first = kind == 0 ? -0.5f * static_cast<float>(taps - 1) : 0.0f;
  }
  // Lane l of the result, encoded for the destination where the pair encodes.
  void Put(float rgba[4], QuadFloat4& o, int l) const {
    if (destination != HdrEncoding::kNone && destination != HdrEncoding::kRGB &&
        destination != HdrEncoding::kRGBFAST) {
      EncodeHdr(destination, factors, rgba);
    }
    o.x[l] = rgba[0];
    o.y[l] = rgba[1];
    o.z[l] = rgba[2];
    o.w[l] = rgba[3];
  }

  uint32_t taps;
  bool innerScreen;
  uint32_t kind;  // 0 centred, 1 along the velocity, 2 along it with the depth test
  HdrEncoding source, destination;
  HdrFactors factors{};
  const float* toClip;
  float depthRange;
  QuadCoords centre{};
  QuadFloat4 velocity;
  float step[swprog::kLanes][2];
  float first;
};

void ReferenceVelocityBlurQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const VelocityConstants c(env.resources);
  const VelocityHead h(c, env, in);
  // Every tap's coordinates and screen weight first, then the source samples (and the velocity
  // samples of the depth test) in one call per texture, so that the device serves the taps as a
  // batch; each lane's weights and sums are then the tap-by-tap loop's, in the same order.
  QuadCoords coords[kVelocityBlurTaps];
  float weight[kVelocityBlurTaps][swprog::kLanes];
  for (uint32_t j = 0; j < h.taps; ++j) {
    const float t = h.first + static_cast<float>(j);
    coords[j] = QuadCoords{};
    for (int l = 0; l < swprog::kLanes; ++l) {
      coords[j].u[l] = h.centre.u[l] + t * h.step[l][0];
      coords[j].v[l] = h.centre.v[l] + t * h.step[l][1];
      weight[j][l] = 1.0f;
      if (h.innerScreen) {
        // Taps off the screen (by clip position) drop out instead of repeating the edge.
        const float cx = coords[j].u[l] * h.toClip[0] + h.toClip[2];
        const float cy = coords[j].v[l] * h.toClip[1] + h.toClip[3];
        if (!(std::fabs(cx) <= 1.0f && std::fabs(cy) <= 1.0f)) weight[j][l] = 0.0f;
      }
    }
  }
  QuadFloat4 texels[kVelocityBlurTaps];
  env.resources.SampleQuads(1, 1, coords, h.taps, texels);
  if (h.kind == 2 && h.depthRange > 0.0f) {
    // A tap whose surface lies behind the pixel's by the depth range or more would smear the
    // background over it: its weight falls linearly to 0 across that range.
    QuadFloat4 tapVelocity[kVelocityBlurTaps];
    env.resources.SampleQuads(0, 0, coords, h.taps, tapVelocity);
    for (uint32_t j = 0; j < h.taps; ++j) {
      for (int l = 0; l < swprog::kLanes; ++l) {
        const float behind = tapVelocity[j].z[l] - h.velocity.z[l];
        weight[j][l] *= 1.0f - std::clamp(behind / h.depthRange, 0.0f, 1.0f);
      }
    }
  }
  float sum[swprog::kLanes][4] = {};
  float weightSum[swprog::kLanes][4] = {};
  for (uint32_t j = 0; j < h.taps; ++j) {
    const float* colour = c.Get<Constant::afRGBA_Modulate>(j);
    const QuadFloat4& texel = texels[j];
    for (int l = 0; l < swprog::kLanes; ++l) {
      float rgba[4] = {texel.x[l], texel.y[l], texel.z[l], texel.w[l]};
      if (h.source != HdrEncoding::kNone && h.source != HdrEncoding::kRGB) DecodeHdr(h.source, h.factors, rgba);
      for (int ch = 0; ch < 4; ++ch) {
        sum[l][ch] += weight[j][l] * colour[ch] * rgba[ch];
        weightSum[l][ch] += weight[j][l] * colour[ch];
      }
    }
  }
  const float* total = c.Get<Constant::afRGBA_Modulate>(h.taps);
  QuadFloat4& o = out.colors[0];
  for (int l = 0; l < swprog::kLanes; ++l) {
    float rgba[4];
    // Taps that dropped out hand their share to the others, so the picture keeps its brightness.
    for (int ch = 0; ch < 4; ++ch) rgba[ch] = weightSum[l][ch] != 0.0f ? sum[l][ch] * total[ch] / weightSum[l][ch] : 0.0f;
    h.Put(rgba, o, l);
  }
}

void FrozenVelocityBlurQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const VelocityConstants c(env.resources);
  const VelocityHead h(c, env, in);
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
  for (int l = 0; l < swprog::kLanes; ++l) stepU[l] = h.step[l][0], stepV[l] = h.step[l][1];
  const Lane4 cu = LoadLane4(h.centre.u), cv = LoadLane4(h.centre.v), su = LoadLane4(stepU), sv = LoadLane4(stepV);
  QuadCoords coords[kVelocityBlurTaps];
  Lane4 weight[kVelocityBlurTaps];
  for (uint32_t j = 0; j < h.taps; ++j) {
    const float t = h.first + static_cast<float>(j);
    coords[j] = QuadCoords{};
    const Lane4 u = cu + t * su, v = cv + t * sv;
    StoreLane4(coords[j].u, u);
    StoreLane4(coords[j].v, v);
    weight[j] = one;
    if (h.innerScreen) {
      // Taps off the screen (by clip position) drop out instead of repeating the edge (|x| <= 1
      // as two compares, a NaN failing both).
      const Lane4 cx = u * h.toClip[0] + h.toClip[2];
      const Lane4 cy = v * h.toClip[1] + h.toClip[3];
      weight[j] = ((cx >= -one) & (cx <= one) & (cy >= -one) & (cy <= one)) ? one : zero;
    }
  }
  QuadFloat4 texels[kVelocityBlurTaps];
  env.resources.SampleQuads(1, 1, coords, h.taps, texels);
  if (h.kind == 2 && h.depthRange > 0.0f) {
    // A tap whose surface lies behind the pixel's by the depth range or more would smear the
    // background over it: its weight falls linearly to 0 across that range (std::clamp as the
    // compares below spell it).
    QuadFloat4 tapVelocity[kVelocityBlurTaps];
    env.resources.SampleQuads(0, 0, coords, h.taps, tapVelocity);
    const Lane4 pixelDepth = LoadLane4(h.velocity.z);
    for (uint32_t j = 0; j < h.taps; ++j) {
      const Lane4 behind = (LoadLane4(tapVelocity[j].z) - pixelDepth) / h.depthRange;
      const Lane4 share = behind < zero ? zero : (one < behind ? one : behind);
      weight[j] *= 1.0f - share;
    }
  }
  if (h.source != HdrEncoding::kNone && h.source != HdrEncoding::kRGB) {
    for (uint32_t j = 0; j < h.taps; ++j) {
      QuadFloat4& texel = texels[j];
      for (int l = 0; l < swprog::kLanes; ++l) {
        float rgba[4] = {texel.x[l], texel.y[l], texel.z[l], texel.w[l]};
        DecodeHdr(h.source, h.factors, rgba);
        texel.x[l] = rgba[0];
        texel.y[l] = rgba[1];
        texel.z[l] = rgba[2];
        texel.w[l] = rgba[3];
      }
    }
  }
  Lane4 sum[4] = {zero, zero, zero, zero};
  Lane4 weightSum[4] = {zero, zero, zero, zero};
  for (uint32_t j = 0; j < h.taps; ++j) {
    const float* colour = c.Get<Constant::afRGBA_Modulate>(j);
    const QuadFloat4& texel = texels[j];
    const Lane4 channels[4] = {LoadLane4(texel.x), LoadLane4(texel.y), LoadLane4(texel.z), LoadLane4(texel.w)};
    for (int ch = 0; ch < 4; ++ch) {
      const Lane4 share = weight[j] * colour[ch];
      sum[ch] += share * channels[ch];
      weightSum[ch] += share;
    }
  }
  const float* total = c.Get<Constant::afRGBA_Modulate>(h.taps);
  QuadFloat4& o = out.colors[0];
  // Taps that dropped out hand their share to the others, so the picture keeps its brightness.
  float mean[4][swprog::kLanes];
  for (int ch = 0; ch < 4; ++ch) {
    StoreLane4(mean[ch], weightSum[ch] != zero ? sum[ch] * total[ch] / weightSum[ch] : zero);
  }
  for (int l = 0; l < swprog::kLanes; ++l) {
    float rgba[4] = {mean[0][l], mean[1][l], mean[2][l], mean[3][l]};
    h.Put(rgba, o, l);
  }
}

// Velocities of a few texels a tap either way, clamped at about a third of the reach; an
// overflowing step puts about a third of the lanes' steps at infinity.
template <class At>
void ShapeVelocityConstants(At at, std::mt19937& random, bool overflowingStep) {
  constexpr UINT kW = laneskit::LanesTest::kW, kH = laneskit::LanesTest::kH;
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  float* decode = at(Constant::afRGBA_Offset, 0);
  float* step = at(Constant::afRGBA_Offset, 1);
  decode[0] = 8.0f, decode[1] = 8.0f, decode[2] = -4.0f, decode[3] = -4.0f;
  step[0] = 5.0f / kW, step[1] = 5.0f / kH, step[2] = -2.5f / kW, step[3] = -2.5f / kH;
  if (overflowingStep) step[0] = step[2] = 0.6f * std::numeric_limits<float>::max();
  at(Constant::afRGBA_Offset, 2)[3] = 1.5f;
  at(Constant::afRGBA_Offset, 3)[0] = 0.1f + 0.4f * unit(random);
  // Source coordinates to clip, a little narrower than the target, so border taps drop out.
  float* toClip = at(Constant::afRGBA_Offset, 4);
  toClip[0] = 2.2f, toClip[1] = -2.2f, toClip[2] = -1.1f, toClip[3] = 1.1f;
  for (uint32_t j = 0; j <= 8; ++j) {
    float* colour = at(Constant::afRGBA_Modulate, j);
    for (int ch = 0; ch < 4; ++ch) colour[ch] = 0.05f + unit(random);
  }
}

struct VelocityBlurLanesTest : laneskit::LanesTest {
  void SetUp() override {
    LanesTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kVelocityReferenceName, &ReferenceVelocityBlurQuad));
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
    UploadConstants(++seed, [](auto at, std::mt19937& random) { ShapeVelocityConstants(at, random, false); });
    const std::vector<uint8_t> lanes = DrawFamily("MotionBlurVelocity", "texutil.ps.MotionBlurVelocity", v);
    const std::vector<uint8_t> reference = DrawFamily("MotionBlurVelocity", kVelocityReferenceName, v);
    ASSERT_EQ(lanes.size(), reference.size());
    EXPECT_EQ(lanes, reference);
    // Each case must blur a picture of its own, and not a flat one.
    for (const std::vector<uint8_t>& earlier : results) EXPECT_NE(lanes, earlier);
    results.push_back(lanes);
    EXPECT_NE(Pixel(lanes, kW, 3, 5), Pixel(lanes, kW, 30, 17));
    WriteResult("velocity_blur_lanes_" + std::to_string(results.size()), lanes);
  }
}

struct VelocityBlurSpanTest : spankit::SpanTest {
  void SetUp() override {
    SpanTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kFrozenVelocityBlurName, &FrozenVelocityBlurQuad));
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
    UploadConstants(++seed,
                    [&test](auto at, std::mt19937& random) { ShapeVelocityConstants(at, random, test.overflowingStep); });
    const std::vector<uint8_t> spans = ExpectSameBytes("MotionBlurVelocity", "texutil.ps.MotionBlurVelocity",
                                                       kVelocityBlurQuadOnly, kFrozenVelocityBlurName, v);
    // Each case must blur a picture of its own.
    for (const std::vector<uint8_t>& earlier : results) EXPECT_NE(spans, earlier);
    results.push_back(spans);
    WriteResult("velocity_blur_span_" + std::to_string(results.size()), spans);
  }
}

}  // namespace
