// The camera-velocity pass (texutil.ps.MotionBlurMakeCameraVelocity) shades spans of quads, reading
// the depth of every quad of a span in one call and the application's velocities in another. Held
// here against its former quad-at-a-time self, kept frozen in this file, and the library's quad
// kernel alone against the same: the four kinds (plain, depth falloff, overwrite, both) into each
// channel pair and packed into RGBA8 must give the same bytes, drawn whole and in slanted
// triangles whose rows break the spans at odd places.
#include "SpanFixture.h"

#include <algorithm>
#include <cmath>

#include "SwProgramContainer.h"

namespace {

using swprog::Constant;
using swprog::QuadCoords;
using swprog::QuadFloat4;

constexpr Constant kFrozenCameraVelocityReads[] = {Constant::afRGBA_Modulate, Constant::am44_TransformMatrix,
                                                   Constant::fParam_DepthCastScaleOffset,
                                                   Constant::fParam_PerspectiveFactor};
constexpr swprog::ProgramDecl kFrozenCameraVelocityDecl{
    "test.ps.camera_velocity_span_frozen", swprog::Stage::kPixel, {}, kFrozenCameraVelocityReads, {}, 3, 1};
using FrozenCameraVelocityConstants = swprog::ConstantView<kFrozenCameraVelocityDecl>;
constexpr const char* kCameraVelocityQuadOnly = "test.ps.camera_velocity_span_quad_only";
constexpr uint32_t kFrozenChannelRGBA8 = 4;

void FrozenPackUnit16(float v, float* hi, float* lo) {
  const float c = std::clamp(v, 0.0f, 1.0f);
  const auto q = static_cast<uint32_t>(std::lround(c * 65535.0f));
  *hi = static_cast<float>(q >> 8) / 255.0f;
  *lo = static_cast<float>(q & 0xffu) / 255.0f;
}

void FrozenCameraVelocityQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const FrozenCameraVelocityConstants c(env.resources);
  const uint32_t kind = env.variant.options / 8;
  const uint32_t channel = std::min(env.variant.options % 8, kFrozenChannelRGBA8);
  const bool falloff = kind == 1 || kind == 3;
  const bool overwrite = kind >= 2;
  const float* scaleEncoding = c.Get<Constant::afRGBA_Modulate>(0);
  const float* ramps = c.Get<Constant::afRGBA_Modulate>(1);
  const float* inverse = c.Get<Constant::afRGBA_Modulate>(2);
  const float* m = c.Get<Constant::am44_TransformMatrix>(0);
  const float* cast = c.Get<Constant::fParam_DepthCastScaleOffset>();
  const float* planes = c.Get<Constant::fParam_PerspectiveFactor>();

  QuadCoords depthCoords{};
  for (int l = 0; l < swprog::kLanes; ++l) {
    depthCoords.u[l] = in.varyings[0].x[l];
    depthCoords.v[l] = in.varyings[0].y[l];
  }
  QuadFloat4 depth;
  env.resources.Sample(0, 0, depthCoords, depth);
  QuadFloat4 previous{};
  if (overwrite) {
    QuadCoords coords{};
    for (int l = 0; l < swprog::kLanes; ++l) {
      coords.u[l] = in.varyings[2].x[l];
      coords.v[l] = in.varyings[2].y[l];
    }
    env.resources.Sample(1, 1, coords, previous);
  }
  QuadFloat4& o = out.colors[0];
  for (int l = 0; l < swprog::kLanes; ++l) {
    const float x = in.varyings[1].x[l], y = in.varyings[1].y[l];
    const float z = depth.x[l] * cast[0] + cast[1];
    const float p[4] = {x, y, z, 1.0f};
    const float qx = p[0] * m[0] + p[1] * m[1] + p[2] * m[2] + p[3] * m[3];
    const float qy = p[0] * m[4] + p[1] * m[5] + p[2] * m[6] + p[3] * m[7];
    const float qw = p[0] * m[12] + p[1] * m[13] + p[2] * m[14] + p[3] * m[15];
    float v[2] = {0.0f, 0.0f};
    if (qw != 0.0f && std::isfinite(qx / qw) && std::isfinite(qy / qw)) {
      v[0] = (qx / qw - x) * scaleEncoding[0];
      v[1] = (qy / qw - y) * scaleEncoding[1];
    }
    if (falloff && ramps[2] != 0.0f) {
      const float span = planes[1] - z * planes[3];
      const float view = span != 0.0f ? planes[2] / span : planes[1];
      const float d = planes[3] != 0.0f ? (view - planes[0]) / planes[3] : 0.0f;
      const float w = 1.0f - std::clamp((d - ramps[3]) / ramps[2], 0.0f, 1.0f);
      v[0] *= w;
      v[1] *= w;
    }
    if (overwrite) {
      const float u[2] = {(previous.x[l] - scaleEncoding[3]) * inverse[2],
                          (previous.y[l] - scaleEncoding[3]) * inverse[2]};
      const float length = std::hypot(u[0], u[1]);
      const float k =
          ramps[0] != 0.0f ? std::clamp((length - ramps[1]) / ramps[0], 0.0f, 1.0f) : (length > ramps[1] ? 1.0f : 0.0f);
      v[0] += (u[0] - v[0]) * k;
      v[1] += (u[1] - v[1]) * k;
    }
    const float ex = v[0] * scaleEncoding[2] + scaleEncoding[3];
    const float ey = v[1] * scaleEncoding[2] + scaleEncoding[3];
    float rgba[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (channel == kFrozenChannelRGBA8) {
      FrozenPackUnit16(ex, &rgba[0], &rgba[1]);
      FrozenPackUnit16(ey, &rgba[2], &rgba[3]);
    } else {
      rgba[channel] = ex;
      rgba[(channel + 1) % 4] = ey;
    }
    o.x[l] = rgba[0];
    o.y[l] = rgba[1];
    o.z[l] = rgba[2];
    o.w[l] = rgba[3];
  }
}

struct CameraVelocitySpanTest : spankit::SpanTest {
  void SetUp() override {
    SpanTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kFrozenCameraVelocityDecl.kernel, &FrozenCameraVelocityQuad));
    RegisterQuadOnly("texutil.ps.MotionBlurMakeCameraVelocity", kCameraVelocityQuadOnly);
  }
};

TEST_F(CameraVelocitySpanTest, SpansAndLoneQuadsGiveTheBytesOfTheQuadAtATimePass) {
  // options = kind * 8 + channel: kinds 0 plain, 1 depth falloff, 2 overwrite, 3 both; channel 4
  // packs each component into two bytes.
  const swprog::Variant cases[] = {{0, 0, 4}, {0, 0, 8 + 4}, {0, 0, 16 + 4}, {0, 0, 24 + 4},
                                   {0, 0, 0}, {0, 0, 8 + 3}, {0, 0, 16 + 1}, {0, 0, 24 + 2}};
  std::vector<std::vector<uint8_t>> results;
  uint32_t seed = 900;
  for (const swprog::Variant& v : cases) {
    SCOPED_TRACE("options " + std::to_string(v.options));
    UploadConstants(++seed, [](auto at, std::mt19937& random) {
      std::uniform_real_distribution<float> unit(0.0f, 1.0f);
      // A camera that moved a little: the identity with small terms, w kept away from 0.
      float* m = at(Constant::am44_TransformMatrix, 0);
      for (int e = 0; e < 16; ++e) m[e] = (e % 5 == 0 ? 1.0f : 0.0f) + 0.05f * (unit(random) - 0.5f);
      float* scale = at(Constant::afRGBA_Modulate, 0);
      scale[0] = 6.0f, scale[1] = 6.0f, scale[2] = 0.5f, scale[3] = 0.5f;
      float* ramps = at(Constant::afRGBA_Modulate, 1);
      ramps[0] = 0.2f + 0.5f * unit(random), ramps[1] = 0.3f * unit(random);
      ramps[2] = 0.1f + 0.5f * unit(random), ramps[3] = 0.4f * unit(random);
      float* inverse = at(Constant::afRGBA_Modulate, 2);
      inverse[0] = 1.0f / 6.0f, inverse[1] = 1.0f / 6.0f, inverse[2] = 2.0f, inverse[3] = -1.0f;
      float* cast = at(Constant::fParam_DepthCastScaleOffset, 0);
      cast[0] = 1.0f, cast[1] = 0.0f;
      float* planes = at(Constant::fParam_PerspectiveFactor, 0);
      planes[0] = 0.1f, planes[1] = 50.0f, planes[2] = 5.0f, planes[3] = 49.9f;
    });
    // SpanTest::ExpectSameBytes without its check of one pixel between the whole and the slanted
    // draw: the overwriting kinds sample the application's velocity bilinearly at coordinates
    // interpolated over other triangles there, which may round differently.
    const char* family = "MotionBlurMakeCameraVelocity";
    const char* library = "texutil.ps.MotionBlurMakeCameraVelocity";
    const std::vector<uint8_t> spans = DrawFamily(family, library, v);
    const std::vector<uint8_t> reference = DrawFamily(family, kFrozenCameraVelocityDecl.kernel, v);
    ASSERT_EQ(spans.size(), size_t{kW} * kH * 16);
    EXPECT_EQ(spans, reference);
    EXPECT_EQ(DrawFamily(family, kCameraVelocityQuadOnly, v), reference);
    const std::vector<uint8_t> slanted = DrawSlanted(family, library, v);
    EXPECT_EQ(slanted, DrawSlanted(family, kFrozenCameraVelocityDecl.kernel, v));
    EXPECT_NE(slanted, spans);
    EXPECT_NE(Pixel(spans, kW, 3, 5), Pixel(spans, kW, 30, 17));
    // Each case must make velocities of its own.
    for (const std::vector<uint8_t>& earlier : results) EXPECT_NE(spans, earlier);
    results.push_back(spans);
    WriteResult("camera_velocity_span_" + std::to_string(results.size()), spans);
  }
}

}  // namespace
