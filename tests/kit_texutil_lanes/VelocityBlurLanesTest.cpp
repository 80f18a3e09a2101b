// The velocity motion blur's kernel (texutil.ps.MotionBlurVelocity) works its weights and sums on
// the four lanes at once, and shades spans of quads, reading the centres' velocities and every
// quad's taps of a span in one call per texture. Held here against a reference written a lane at a
// time from what the blur means, and the library's quad kernel alone against the same, over random
// pictures and constants: every tap count, the centred and directional kinds, the depth test, the
// clamp, taps off the screen, and pairs that decode the source or encode the result must give the
// same bytes, drawn whole and (the spans) in slanted triangles whose rows break the spans at odd
// places.
#include "FrozenDofHelpers.h"
#include "SpanFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "SwProgramContainer.h"

namespace {

using swprog::Constant;

// The lane-at-a-time reference, apart from the other files of this area.
namespace velocityref {

using swprog::QuadCoords;
using swprog::QuadFloat4;
using texutil::HdrEncoding;

constexpr uint32_t kMostTaps = 8;
constexpr Constant kReads[] = {Constant::afRGBA_Modulate, Constant::afRGBA_Offset,
                               Constant::fParam_HDRFormatFactor_LOGRGB, Constant::fParam_HDRFormatFactor_REINHARDRGB,
                               Constant::fParam_HDRFormatFactor_RGBALUM};
constexpr swprog::ProgramDecl kReadsDecl{"test.ps.velocity_blur_reads", swprog::Stage::kPixel, {}, kReads, {}, 1, 1};
using Constants = swprog::ConstantView<kReadsDecl>;
constexpr const char* kName = "test.ps.velocity_blur_lanes_reference";

// The velocity at the pixel (picture 0), decoded by afRGBA_Offset[0] and, where the form clamps
// (options 8 and above), held to the length [2].w, sets the step between taps ([1], the decode
// times the step, shrunk with the velocity). Centred taps start half the reach behind the pixel,
// directional ones at it. Tap j's colour (picture 1) weighs afRGBA_Modulate[j] per channel, times 0
// where the form drops taps off the screen (options bit 0; clip position by [4]) and the tap is
// off it, and, with the depth test, times one less the share of the depth range ([3].x) by which
// the tap's surface (the velocity picture's third channel) lies behind the pixel's. The result is
// the weighted mean times afRGBA_Modulate[taps], 0 where every weight is 0.
void ReferenceVelocityBlurQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const uint32_t options = env.variant.options;
  const uint32_t taps = std::clamp(env.variant.taps, 1u, kMostTaps);
  const uint32_t kind = (options % 8) / 2;  // 0 centred, 1 along the velocity, 2 along it with the depth test
  const float* decode = c.Get<Constant::afRGBA_Offset>(0);
  const float* stepDecode = c.Get<Constant::afRGBA_Offset>(1);
  const float clampLength = c.Get<Constant::afRGBA_Offset>(2)[3];
  const float depthRange = c.Get<Constant::afRGBA_Offset>(3)[0];
  const float* toClip = c.Get<Constant::afRGBA_Offset>(4);
  const bool depthTest = kind == 2 && depthRange > 0.0f;
  const float first = kind == 0 ? -0.5f * static_cast<float>(taps - 1) : 0.0f;

  QuadCoords centre{};
  for (int l = 0; l < swprog::kLanes; ++l) {
    centre.u[l] = in.varyings[0].x[l];
    centre.v[l] = in.varyings[0].y[l];
  }
  QuadFloat4 velocity;
  env.resources.Sample(0, 0, centre, velocity);
  float step[swprog::kLanes][2];
  for (int l = 0; l < swprog::kLanes; ++l) {
    const float vx = velocity.x[l], vy = velocity.y[l];
    step[l][0] = vx * stepDecode[0] + stepDecode[2];
    step[l][1] = vy * stepDecode[1] + stepDecode[3];
    const float length = std::hypot(vx * decode[0] + decode[2], vy * decode[1] + decode[3]);
    if (options >= 8 && clampLength > 0.0f && length > clampLength) {
      for (float& s : step[l]) s *= clampLength / length;
    }
  }
  // Each tap's samples, one tap at a time.
  QuadCoords at[kMostTaps];
  QuadFloat4 colours[kMostTaps], surfaces[kMostTaps];
  for (uint32_t j = 0; j < taps; ++j) {
    const float t = first + static_cast<float>(j);
    at[j] = QuadCoords{};
    for (int l = 0; l < swprog::kLanes; ++l) {
      at[j].u[l] = centre.u[l] + t * step[l][0];
      at[j].v[l] = centre.v[l] + t * step[l][1];
    }
    env.resources.Sample(1, 1, at[j], colours[j]);
    if (depthTest) env.resources.Sample(0, 0, at[j], surfaces[j]);
  }

  const HdrEncoding source = texutil::PairSource(env.variant.hdrPair);
  const HdrEncoding destination = texutil::PairDestination(env.variant.hdrPair);
  const texutil::HdrFactors factors = frozendof::Factors(c);
  for (int l = 0; l < swprog::kLanes; ++l) {
    float sum[4] = {}, weightSum[4] = {};
    for (uint32_t j = 0; j < taps; ++j) {
      float w = 1.0f;
      if ((options & 1u) != 0) {
        const float x = at[j].u[l] * toClip[0] + toClip[2], y = at[j].v[l] * toClip[1] + toClip[3];
        if (!(std::fabs(x) <= 1.0f && std::fabs(y) <= 1.0f)) w = 0.0f;
      }
      if (depthTest) w *= 1.0f - std::clamp((surfaces[j].z[l] - velocity.z[l]) / depthRange, 0.0f, 1.0f);
      float rgba[4];
      frozendof::GetLane(colours[j], l, rgba);
      if (source != HdrEncoding::kNone && source != HdrEncoding::kRGB) texutil::DecodeHdr(source, factors, rgba);
      const float* colour = c.Get<Constant::afRGBA_Modulate>(j);
      for (int ch = 0; ch < 4; ++ch) {
        sum[ch] += w * colour[ch] * rgba[ch];
        weightSum[ch] += w * colour[ch];
      }
    }
    const float* total = c.Get<Constant::afRGBA_Modulate>(taps);
    float rgba[4];
    for (int ch = 0; ch < 4; ++ch) rgba[ch] = weightSum[ch] != 0.0f ? sum[ch] * total[ch] / weightSum[ch] : 0.0f;
    if (destination != HdrEncoding::kNone && destination != HdrEncoding::kRGB &&
        destination != HdrEncoding::kRGBFAST) {
      texutil::EncodeHdr(destination, factors, rgba);
    }
    frozendof::PutLane(out.colors[0], l, rgba);
  }
}

}  // namespace velocityref

constexpr const char* kVelocityBlurQuadOnly = "test.ps.velocity_blur_span_quad_only";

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
  // No colour texel size and no velocity code step: taps as the sampler filters them, and no still
  // band (both read by the kernel's scalar set-up, which every path shares).
  std::fill_n(at(Constant::afRGBA_Offset, 5), 4, 0.0f);
  for (uint32_t j = 0; j <= 8; ++j) {
    float* colour = at(Constant::afRGBA_Modulate, j);
    for (int ch = 0; ch < 4; ++ch) colour[ch] = 0.05f + unit(random);
  }
}

struct VelocityBlurLanesTest : laneskit::LanesTest {
  void SetUp() override {
    LanesTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(velocityref::kName, &velocityref::ReferenceVelocityBlurQuad));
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
    const std::vector<uint8_t> reference = DrawFamily("MotionBlurVelocity", velocityref::kName, v);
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
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(velocityref::kName, &velocityref::ReferenceVelocityBlurQuad));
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
                                                       kVelocityBlurQuadOnly, velocityref::kName, v);
    // Each case must blur a picture of its own.
    for (const std::vector<uint8_t>& earlier : results) EXPECT_NE(spans, earlier);
    results.push_back(spans);
    WriteResult("velocity_blur_span_" + std::to_string(results.size()), spans);
  }
}

}  // namespace

// Taps decoded texel by texel before they are interpolated (a colour texel size given) read the
// source's rows where the device lays them out, through a table of the stored values for the
// encodings that decode a channel at a time. The general paths (no rows, no prepared block) read
// each tap as four samples at texel centres: the two must give the same picture, for every source
// encoding, mirrored and clamped edges, taps reaching past the picture, steps that overflow, and a
// texel size that is not the picture's grid (which the rows must leave to the samples).
struct VelocityBlurDecodedRowsTest : laneskit::LanesTest {
  void TearDown() override {
    d3d11sw::SetGeneralPathsOnly(false);
    LanesTest::TearDown();
  }
};

TEST_F(VelocityBlurDecodedRowsTest, RowsGiveTheGeneralPathsPicture) {
  using texutil::HdrEncoding;
  // Pairs that decode each encoded form into linear colour, and one that keeps the form.
  std::vector<uint32_t> pairs;
  for (HdrEncoding form : {HdrEncoding::kREINHARDRGB, HdrEncoding::kLOGRGB, HdrEncoding::kRGBALUM,
                           HdrEncoding::kREINHARDRGBLUM, HdrEncoding::kLOGRGBLUM}) {
    for (uint32_t pair = 1; pair < texutil::kHdrPairCount; ++pair) {
      if (texutil::PairSource(pair) == form && texutil::PairDestination(pair) == HdrEncoding::kRGB) {
        pairs.push_back(pair);
        break;
      }
    }
  }
  pairs.push_back(texutil::SameFormPair(HdrEncoding::kREINHARDRGB));
  ASSERT_EQ(pairs.size(), 6u);
  struct Case {
    swprog::Variant variant;
    bool overflowingStep;
    float grid;  // the texel size given, in texels of the picture
    D3D11_TEXTURE_ADDRESS_MODE edges;
  };
  std::vector<Case> cases;
  for (uint32_t pair : pairs) {
    cases.push_back({{5, pair, 4}, false, 1.0f, D3D11_TEXTURE_ADDRESS_MIRROR});
    cases.push_back({{4, pair, 8 + 0}, false, 1.0f, D3D11_TEXTURE_ADDRESS_CLAMP});
  }
  cases.push_back({{5, pairs[0], 4}, true, 1.0f, D3D11_TEXTURE_ADDRESS_MIRROR});
  cases.push_back({{5, pairs[2], 1}, false, 2.0f, D3D11_TEXTURE_ADDRESS_CLAMP});
  uint32_t seed = 900;
  for (const Case& test : cases) {
    const swprog::Variant& v = test.variant;
    SCOPED_TRACE("pair " + std::to_string(v.hdrPair) + " options " + std::to_string(v.options) +
                 (test.overflowingStep ? " overflowing step" : "") + " grid " + std::to_string(test.grid) +
                 (test.edges == D3D11_TEXTURE_ADDRESS_CLAMP ? " clamped" : " mirrored"));
    BindSamplers({Sampler(D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP),
                  Sampler(D3D11_FILTER_MIN_MAG_MIP_LINEAR, test.edges)},
                 {0, 1});
    UploadConstants(++seed, [&test](auto at, std::mt19937& random) {
      ShapeVelocityConstants(at, random, test.overflowingStep);
      float* texel = at(Constant::afRGBA_Offset, 5);
      texel[0] = test.grid / static_cast<float>(kW);
      texel[1] = test.grid / static_cast<float>(kH);
    });
    const std::vector<uint8_t> rows = DrawFamily("MotionBlurVelocity", "texutil.ps.MotionBlurVelocity", v);
    d3d11sw::SetGeneralPathsOnly(true);
    const std::vector<uint8_t> general = DrawFamily("MotionBlurVelocity", "texutil.ps.MotionBlurVelocity", v);
    d3d11sw::SetGeneralPathsOnly(false);
    ASSERT_EQ(rows.size(), general.size());
    ASSERT_EQ(rows.size(), size_t{kW} * kH * 16);
    // A sample at a texel's centre may carry a weight of a few ulps on its neighbour; nothing more.
    size_t differing = 0;
    float worst = 0.0f;
    for (size_t i = 0; i < rows.size(); i += 4) {
      float a, b;
      std::memcpy(&a, &rows[i], 4);
      std::memcpy(&b, &general[i], 4);
      if (std::isnan(a) || std::isnan(b)) {
        EXPECT_EQ(std::isnan(a), std::isnan(b)) << "word " << i / 4;
        continue;
      }
      const float error = std::fabs(a - b) / std::max(1.0f, std::fabs(b));
      worst = std::max(worst, error);
      if (a != b) ++differing;
    }
    EXPECT_LE(worst, 1e-5f);
    if (test.grid != 1.0f) {
      EXPECT_EQ(differing, 0u) << "a texel size off the picture's grid reads samples";
    }
    WriteResult("velocity_blur_decoded_rows_" + std::to_string(seed - 900), rows);
  }
}
