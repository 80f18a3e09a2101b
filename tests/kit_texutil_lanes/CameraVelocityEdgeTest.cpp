// The camera-velocity pass (texutil.ps.MotionBlurMakeCameraVelocity) at the edges of its inputs: no
// motion at all (every component encoded at 0.5, half way between two 16-bit steps), points the
// matrix sends to w = 0, points thrown far off the screen (the encoding held to 0 .. 1), depth at
// infinity, and a view depth that is NaN on about half the pixels, so that quads mix NaN and
// finite lanes. The library's span and quad kernels must give the bytes of a reference that works a
// lane at a time, written here from the pass's formulas.

// The reference rounds every product and sum on its own, as the pass does: clang would otherwise
// fuse them within an expression, which near the largest floats keeps a product that overflows.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif
#include "SpanFixture.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "SwProgramContainer.h"

namespace camera_velocity_edges {
namespace {

using swprog::Constant;
using swprog::QuadCoords;
using swprog::QuadFloat4;

constexpr Constant kReads[] = {Constant::afRGBA_Modulate, Constant::am44_TransformMatrix,
                               Constant::fParam_DepthCastScaleOffset, Constant::fParam_PerspectiveFactor};
constexpr swprog::ProgramDecl kReadsDecl{"test.ps.camera_velocity_edge_reads", swprog::Stage::kPixel, {}, kReads, {}, 3,
                                         1};
using Constants = swprog::ConstantView<kReadsDecl>;
constexpr const char* kReference = "test.ps.camera_velocity_edge_reference";
constexpr const char* kQuadOnly = "test.ps.camera_velocity_edge_quad_only";
constexpr const char* kFamily = "MotionBlurMakeCameraVelocity";
constexpr const char* kLibrary = "texutil.ps.MotionBlurMakeCameraVelocity";

QuadCoords CoordinateSet(const swprog::PixelInput& in, int set) {
  QuadCoords at{};
  for (int l = 0; l < swprog::kLanes; ++l) {
    at.u[l] = in.varyings[set].x[l];
    at.v[l] = in.varyings[set].y[l];
  }
  return at;
}

// Options = kind * 8 + channel (kinds: 0 plain, 1 depth falloff, 2 overwrite, 3 both; channel 4
// packs each component into two bytes). The clip position (set 1) at depth z = red * scale + offset
// goes through the matrix; its move on screen times (a.x, a.y) is the velocity, none where the point
// has no finite screen position. The falloff keeps 1 - saturate((s - F1') / F0') of it, s the view
// depth n f / (f - z (f - n)) as a share of near .. far. Overwriting, the application's velocity u
// (picture 1 at set 2, (value - b.y) / b.x) takes over by saturate((|u| - c.y) / c.x), wholly
// past c.y when c.x is 0. Encoded as v b.x + b.y.
void ReferenceQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const Constants c(env.resources);
  const uint32_t kind = env.variant.options / 8, channel = env.variant.options % 8;
  const float* a = c.Get<Constant::afRGBA_Modulate>(0);
  const float* ramps = c.Get<Constant::afRGBA_Modulate>(1);
  const float inverseB = c.Get<Constant::afRGBA_Modulate>(2)[2];
  const float* m = c.Get<Constant::am44_TransformMatrix>(0);
  const float* cast = c.Get<Constant::fParam_DepthCastScaleOffset>();
  const float* planes = c.Get<Constant::fParam_PerspectiveFactor>();
  QuadFloat4 depth{}, application{};
  env.resources.Sample(0, 0, CoordinateSet(in, 0), depth);
  if (kind >= 2) env.resources.Sample(1, 1, CoordinateSet(in, 2), application);
  for (int l = 0; l < swprog::kLanes; ++l) {
    const float z = depth.x[l] * cast[0] + cast[1];
    const float p[4] = {in.varyings[1].x[l], in.varyings[1].y[l], z, 1.0f};
    float q[4];
    for (int r = 0; r < 4; ++r) q[r] = p[0] * m[4 * r] + p[1] * m[4 * r + 1] + p[2] * m[4 * r + 2] + p[3] * m[4 * r + 3];
    float v[2] = {0.0f, 0.0f};
    if (q[3] != 0.0f && std::isfinite(q[0] / q[3]) && std::isfinite(q[1] / q[3])) {
      v[0] = (q[0] / q[3] - p[0]) * a[0];
      v[1] = (q[1] / q[3] - p[1]) * a[1];
    }
    if ((kind == 1 || kind == 3) && ramps[2] != 0.0f) {
      const float under = planes[1] - z * planes[3];
      const float view = under != 0.0f ? planes[2] / under : planes[1];
      const float share = planes[3] != 0.0f ? (view - planes[0]) / planes[3] : 0.0f;
      const float keep = 1.0f - std::clamp((share - ramps[3]) / ramps[2], 0.0f, 1.0f);
      v[0] *= keep;
      v[1] *= keep;
    }
    if (kind >= 2) {
      const float u[2] = {(application.x[l] - a[3]) * inverseB, (application.y[l] - a[3]) * inverseB};
      const float length = std::hypot(u[0], u[1]);
      const float take = ramps[0] != 0.0f ? std::clamp((length - ramps[1]) / ramps[0], 0.0f, 1.0f)
                                          : (length > ramps[1] ? 1.0f : 0.0f);
      v[0] += (u[0] - v[0]) * take;
      v[1] += (u[1] - v[1]) * take;
    }
    float rgba[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 2; ++i) {
      const float encoded = v[i] * a[2] + a[3];
      if (channel == 4) {
        const auto steps = static_cast<uint32_t>(std::lround(std::clamp(encoded, 0.0f, 1.0f) * 65535.0f));
        rgba[2 * i] = static_cast<float>(steps >> 8) / 255.0f;
        rgba[2 * i + 1] = static_cast<float>(steps & 0xffu) / 255.0f;
      } else {
        rgba[(channel + i) % 4] = encoded;
      }
    }
    out.colors[0].x[l] = rgba[0];
    out.colors[0].y[l] = rgba[1];
    out.colors[0].z[l] = rgba[2];
    out.colors[0].w[l] = rgba[3];
  }
}

struct CameraVelocityEdgeTest : spankit::SpanTest {
  void SetUp() override {
    SpanTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kReference, &ReferenceQuad));
    RegisterQuadOnly(kLibrary, kQuadOnly);
  }
};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::array<float, 4> kNoPixel = {-1.0f, -1.0f, -1.0f, -1.0f};

struct EdgeCase {
  const char* name;
  float translate[2];   // the matrix's x and y translation (an exact identity otherwise)
  float w;              // the matrix's w row: (0, 0, 0, w)
  float cast[2];        // depth scale and offset
  float planes[4];      // n, f, n f, f - n
  std::array<float, 4> packedPlain;  // the plain kind's RGBA8 pixel everywhere, where it is one
};

TEST_F(CameraVelocityEdgeTest, EdgeInputsGiveTheBytesOfALaneAtATime) {
  const float kPlanes[4] = {0.1f, 50.0f, 5.0f, 49.9f};
  // No motion encodes both components at 0.5: 32767.5 steps, rounded away from zero to 128, 0.
  const std::array<float, 4> kHalf = {128.0f / 255.0f, 0.0f, 128.0f / 255.0f, 0.0f};
  const EdgeCase cases[] = {
      {"no motion", {0.0f, 0.0f}, 1.0f, {1.0f, 0.0f}, {kPlanes[0], kPlanes[1], kPlanes[2], kPlanes[3]}, kHalf},
      {"w = 0 everywhere", {0.3f, -0.2f}, 0.0f, {1.0f, 0.0f}, {kPlanes[0], kPlanes[1], kPlanes[2], kPlanes[3]}, kHalf},
      // x thrown far right and y far down: the encoding saturates at 1 and at 0.
      {"far off screen", {40.0f, -40.0f}, 1.0f, {1.0f, 0.0f}, {kPlanes[0], kPlanes[1], kPlanes[2], kPlanes[3]},
       {1.0f, 1.0f, 0.0f, 0.0f}},
      // One component divided past the largest float while the other stays finite: no velocity.
      {"x beyond the largest float", {FLT_MAX, 0.0f}, 0.5f, {1.0f, 0.0f}, {kPlanes[0], kPlanes[1], kPlanes[2], kPlanes[3]},
       kHalf},
      {"y beyond the largest float", {0.0f, -FLT_MAX}, 0.5f, {1.0f, 0.0f}, {kPlanes[0], kPlanes[1], kPlanes[2], kPlanes[3]},
       kHalf},
      // Depth infinite where the red texel is above 0 and NaN (0 times infinity) where it is 0.
      {"depth at infinity", {0.01f, 0.02f}, 1.0f, {kInf, 0.0f}, {kPlanes[0], kPlanes[1], kPlanes[2], kPlanes[3]},
       kNoPixel},
      // Near and n f infinite: the view depth is +infinity (then NaN as a share) in front of
      // z = 25 / 49.9 and -infinity behind it, so about half of the lanes fade by NaN.
      {"view depth NaN on half the lanes", {0.01f, 0.02f}, 1.0f, {1.0f, 0.0f}, {kInf, 25.0f, kInf, 49.9f},
       kNoPixel},
  };
  // Plain, falloff and both kinds packed into bytes; falloff and overwrite into channel pairs.
  const uint32_t options[] = {4, 8 + 4, 24 + 4, 8 + 0, 16 + 3};
  for (const EdgeCase& edge : cases) {
    SCOPED_TRACE(edge.name);
    UploadConstants(77, [&](auto at, std::mt19937&) {
      float* m = at(Constant::am44_TransformMatrix, 0);  // row by row
      for (int e = 0; e < 16; ++e) m[e] = e % 5 == 0 ? 1.0f : 0.0f;
      m[3] = edge.translate[0];
      m[7] = edge.translate[1];
      m[15] = edge.w;
      float* scale = at(Constant::afRGBA_Modulate, 0);
      scale[0] = 6.0f, scale[1] = 6.0f, scale[2] = 0.5f, scale[3] = 0.5f;
      float* ramps = at(Constant::afRGBA_Modulate, 1);
      ramps[0] = 0.4f, ramps[1] = 0.1f, ramps[2] = 0.3f, ramps[3] = 0.2f;
      float* inverse = at(Constant::afRGBA_Modulate, 2);
      inverse[0] = 1.0f / 6.0f, inverse[1] = 1.0f / 6.0f, inverse[2] = 2.0f, inverse[3] = -1.0f;
      float* cast = at(Constant::fParam_DepthCastScaleOffset, 0);
      cast[0] = edge.cast[0], cast[1] = edge.cast[1];
      std::copy_n(edge.planes, 4, at(Constant::fParam_PerspectiveFactor, 0));
    });
    for (const uint32_t option : options) {
      SCOPED_TRACE("options " + std::to_string(option));
      const swprog::Variant variant{0, 0, option};
      const std::vector<uint8_t> reference = DrawFamily(kFamily, kReference, variant);
      ASSERT_EQ(reference.size(), size_t{kW} * kH * 16);
      EXPECT_EQ(DrawFamily(kFamily, kLibrary, variant), reference);
      EXPECT_EQ(DrawFamily(kFamily, kQuadOnly, variant), reference);
      EXPECT_EQ(DrawSlanted(kFamily, kLibrary, variant), DrawSlanted(kFamily, kReference, variant));
      if (option == 4 && edge.packedPlain != kNoPixel) {
        // The case must do what it says: the same pixel wherever it is looked at.
        EXPECT_EQ(Pixel(reference, kW, 3, 5), edge.packedPlain);
        EXPECT_EQ(Pixel(reference, kW, 40, 27), edge.packedPlain);
      }
      if (option == 8 + 0 && std::string(edge.name) == "view depth NaN on half the lanes") {
        // Both NaN and finite lanes, so that quads mix them.
        int nan = 0;
        for (UINT y = 0; y < kH; ++y) {
          for (UINT x = 0; x < kW; ++x) nan += std::isnan(Pixel(reference, kW, x, y)[0]) ? 1 : 0;
        }
        EXPECT_GT(nan, static_cast<int>(kW * kH / 4));
        EXPECT_LT(nan, static_cast<int>(kW * kH * 3 / 4));
      }
    }
  }
}

}  // namespace
}  // namespace camera_velocity_edges
