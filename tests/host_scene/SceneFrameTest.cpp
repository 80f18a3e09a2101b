// The host's procedural frames: depth as the camera projects it, the encoded scene as the kit reads
// it back, lights where the frame draws them, and results independent of the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "GPUPostEffect.h"
#include "GPUPostEffectObject.h"
#include "GPUTextureUtil.h"
#include "TestImage.h"
#include "scene/HostScene.h"

namespace scene_frame_test {

namespace {

using host::SceneFrame;
using host::SceneRenderer;
using host::Vec3;

constexpr float kDeg = 3.14159265f / 180.0f;

SceneFrame Render(SceneRenderer& renderer, int32_t frame, int32_t count, int32_t width, int32_t height) {
  SceneFrame out;
  EXPECT_TRUE(renderer.Render(frame, count, width, height, out));
  return out;
}

float LuminanceAt(const SceneFrame& f, int32_t x, int32_t y) {
  const float* c = &f.colour[(static_cast<size_t>(y) * f.width + x) * 3];
  return c[0] * 0.2126f + c[1] * 0.7152f + c[2] * 0.0722f;
}

float Decode(float y) {
  float texel[4] = {y, y, y, 1.0f};
  texutil::DecodeHdr(host::kSceneEncoding, host::SceneHdrFactors(), texel);
  return texel[0];
}

// The direction of the ray through the centre of pixel (x, y), from the camera's matrices.
Vec3 PixelRay(const host::CameraState& c, int32_t width, int32_t height, int32_t x, int32_t y) {
  const float nx = (x + 0.5f) / width * 2.0f - 1.0f, ny = 1.0f - (y + 0.5f) / height * 2.0f;
  const float vx = nx / c.projection.m[0][0], vy = ny / c.projection.m[1][1];
  // View rows are the camera axes' components: world = vx * x axis + vy * y axis + z axis.
  return {vx * c.view.m[0][0] + vy * c.view.m[0][1] + c.view.m[0][2],
          vx * c.view.m[1][0] + vy * c.view.m[1][1] + c.view.m[1][2],
          vx * c.view.m[2][0] + vy * c.view.m[2][1] + c.view.m[2][2]};
}

TEST(HostScene, DepthIsTheProjectedZOverWOfWhatThePixelSees) {
  SceneRenderer renderer(2);
  const int32_t w = 160, h = 90;
  const SceneFrame f = Render(renderer, 0, 12, w, h);
  // The subject is a 0.9 m box standing 5.4 m out at -12 degrees; the pixel of its face towards -z
  // (the start) sees that face. The ground is the plane y = 0.
  const float faceZ = 5.4f * std::cos(-12.0f * kDeg) - 0.45f;
  const Vec3 faceCentre{5.4f * std::sin(-12.0f * kDeg), 0.9f, faceZ};
  float v[4], clip[4];
  host::TransformPoint(faceCentre, f.camera.view, v);
  host::TransformPoint({v[0], v[1], v[2]}, f.camera.projection, clip);
  // The host focuses there: 5 m out at the start.
  EXPECT_NEAR(f.subjectDepth, 5.0f, 0.05f);
  EXPECT_NEAR(f.subjectDepth, v[2], 1e-5f);
  struct Case {
    const char* what;
    int32_t x, y;
    int axis;  // the plane's axis (1 = y, 2 = z)
    float plane;
  };
  const Case cases[] = {
      {"subject's face", static_cast<int32_t>((clip[0] / clip[3] * 0.5f + 0.5f) * w),
       static_cast<int32_t>((0.5f - clip[1] / clip[3] * 0.5f) * h), 2, faceZ},
      {"ground below the centre", w / 2, h - 1, 1, 0.0f},
  };
  const host::CameraState& c = f.camera;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Vec3 d = PixelRay(c, w, h, k.x, k.y);
    const float o[3] = {c.position.x, c.position.y, c.position.z}, da[3] = {d.x, d.y, d.z};
    const float s = (k.plane - o[k.axis]) / da[k.axis];  // view z is s, the ray's z axis component being 1
    ASSERT_GT(s, 0.0f);
    const float expected = c.projection.m[2][2] + c.projection.m[3][2] / s;
    EXPECT_NEAR(f.depth[static_cast<size_t>(k.y) * w + k.x], expected, 2e-6f);
  }
  // The sky is at the far plane; everything else lies in front of it.
  EXPECT_EQ(f.depth[0], 1.0f);
  for (float d : f.depth) {
    EXPECT_GE(d, 0.0f);
    EXPECT_LE(d, 1.0f);
  }
}

TEST(HostScene, EncodedSceneDecodesBackWithinHalfACode) {
  const texutil::HdrFactors k = host::SceneHdrFactors();
  const auto decodeCode = [&](float code) {
    float t[4] = {code / 255.0f, 0.0f, 0.0f, 1.0f};
    texutil::DecodeHdr(host::kSceneEncoding, k, t);
    return t[0];
  };
  // Each value must fall in its byte's half-code interval: the encoding rounds to the nearest code.
  const auto check = [&](float value, uint8_t code) {
    const float lo = code == 0 ? 0.0f : decodeCode(code - 0.5f);
    const float hi = code == 255 ? host::kSceneHdrRange : decodeCode(code + 0.5f);
    EXPECT_GE(value, lo * (1.0f - 1e-5f)) << value << " -> " << int(code);
    EXPECT_LE(value, hi * (1.0f + 1e-5f)) << value << " -> " << int(code);
  };
  // Over the whole range, from far below mid-grey to the top, and beyond the top (clipped).
  for (float v = 1e-6f; v <= 1.0f; v *= 1.07f) {
    const float rgb[3] = {v, 0.5f * v, 0.0f};
    uint8_t rgba[4];
    host::EncodeSceneTexel(rgb, rgba);
    check(rgb[0], rgba[0]);
    check(rgb[1], rgba[1]);
    EXPECT_EQ(rgba[2], 0);
    EXPECT_EQ(rgba[3], 255);
  }
  const float over[3] = {4.0f, 1.0f, 0.0f};
  uint8_t top[4];
  host::EncodeSceneTexel(over, top);
  EXPECT_EQ(top[0], 255);
  EXPECT_EQ(top[1], 255);

  // And every texel of a frame, lights included.
  SceneRenderer renderer(1);
  const SceneFrame f = Render(renderer, 11, 12, 96, 54);
  for (size_t i = 0; i < f.colour.size() / 3; ++i) {
    for (int ch = 0; ch < 3; ++ch) check(f.colour[i * 3 + ch], f.mainScene[i * 4 + ch]);
    ASSERT_EQ(f.mainScene[i * 4 + 3], 255);
  }
}

TEST(HostScene, KitDecodesTheSceneWithTheSameCurveRangeAndScale) {
  // The bridge's initialisation flags and the exposure mode it sets every frame (filter pair
  // 0x30003, the host state's value), which the host's keep-exposure byte leaves in force.
  constexpr uint32_t kBridgeInitFlags = 0x18a6800e;
  PPFX::CPostEffect effect;
  ASSERT_EQ(effect.ApplyInitFlags(kBridgeInitFlags, 0, 2, 1), S_OK);
  ASSERT_EQ(effect.SetExposureMode(0x30003, host::kSceneExposureModeValue), S_OK);
  ASSERT_EQ(effect.UpdateParameters_HDRFormat(), S_OK);
  EXPECT_EQ(effect.m_Derived.EncodedForm2, 1);
  EXPECT_EQ(effect.m_Derived.ScaledEncoding, 0);
  EXPECT_EQ(effect.m_Derived.SrgbEncoding, 0);
  EXPECT_FLOAT_EQ(effect.m_fHDREncodingRange, host::kSceneHdrRange);
  EXPECT_FLOAT_EQ(effect.m_fHDREncodingScale, host::kSceneHdrScale);
  // The kit maps an encoded value back to scene light through the curve of the pair's family.
  const int32_t curve = PPFX::GetEffectResampleFilterTypeFromResampleFilter(
      static_cast<int32_t>(static_cast<uint32_t>(effect.m_iFilterPair) >> 16));
  for (int code = 0; code <= 255; ++code) {
    const float y = code / 255.0f;
    const float kit = PPFX::HDRTMAP_InverseTonemap(curve, y, effect.m_fHDREncodingRange, effect.m_fHDREncodingScale);
    EXPECT_NEAR(Decode(y), kit, 1e-5f + 1e-4f * kit) << code;
  }
}

TEST(HostScene, ResultsDoNotDependOnTheThreadCount) {
  SceneRenderer one(1), four(4);
  EXPECT_EQ(four.ThreadCount(), 4u);
  for (int32_t frame : {0, 6}) {
    SCOPED_TRACE(frame);
    SceneFrame a, b;
    ASSERT_TRUE(one.Render(frame, 12, 97, 53, a));
    ASSERT_TRUE(four.Render(frame, 12, 97, 53, b));
    EXPECT_EQ(a.mainScene, b.mainScene);
    EXPECT_EQ(0, std::memcmp(a.depth.data(), b.depth.data(), a.depth.size() * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(a.colour.data(), b.colour.data(), a.colour.size() * sizeof(float)));
    EXPECT_EQ(a.meanLuminance, b.meanLuminance);
    EXPECT_EQ(a.maxLuminance, b.maxLuminance);
    // The same renderer again (its threads kept) gives the same frame.
    SceneFrame c;
    ASSERT_TRUE(four.Render(frame, 12, 97, 53, c));
    EXPECT_EQ(c.mainScene, b.mainScene);
  }
}

TEST(HostScene, LightsProjectWhereTheFrameDrawsThem) {
  struct Case {
    int32_t frame, count, width, height;
    bool visible[host::kLightCount];
    bool inFocus[host::kLightCount];
  };
  // Before the turn the bright side's light is out of view; after it the first light, left of the
  // subject, is. Two lights stand beside the 5 m subject, one 30 m behind it, one at 12 m. After
  // the turn the subject and the second light no longer share a depth: it is out of focus there.
  const Case cases[] = {
      {0, 12, 160, 90, {true, true, true, false}, {true, true, false, false}},
      {0, 30, 64, 36, {true, true, true, false}, {true, true, false, false}},
      {11, 12, 160, 90, {false, true, true, true}, {false, false, false, false}},
      {29, 30, 320, 180, {false, true, true, true}, {false, false, false, false}},
  };
  SceneRenderer renderer(3);
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.frame) + " at " + std::to_string(k.width));
    const SceneFrame f = Render(renderer, k.frame, k.count, k.width, k.height);
    float brightestLight = 0.0f, dimmestLight = 1e9f;
    for (int i = 0; i < host::kLightCount; ++i) {
      const host::LightView& l = f.lights[i];
      EXPECT_EQ(l.visible, k.visible[i]) << i;
      EXPECT_EQ(l.inFocus, k.inFocus[i]) << i;
      if (!l.visible) continue;
      brightestLight = std::max(brightestLight, l.luminance);
      dimmestLight = std::min(dimmestLight, l.luminance);
      // The pixel holding the projected centre shows the light itself.
      EXPECT_NEAR(LuminanceAt(f, static_cast<int32_t>(l.x), static_cast<int32_t>(l.y)), l.luminance,
                  1e-4f * l.luminance)
          << i;
    }
    EXPECT_FLOAT_EQ(f.maxLuminance, brightestLight);
    // Every pixel as bright as a light lies next to a visible light's projection.
    for (int32_t y = 0; y < f.height; ++y) {
      for (int32_t x = 0; x < f.width; ++x) {
        if (LuminanceAt(f, x, y) < 0.999f * dimmestLight) continue;
        float nearest = 1e9f;
        for (const host::LightView& l : f.lights) {
          if (l.visible) nearest = std::min(nearest, std::hypot(x + 0.5f - l.x, y + 0.5f - l.y) - l.radiusPixels);
        }
        EXPECT_LE(nearest, 0.75f) << x << ", " << y;
      }
    }
  }
}

// Tone-mapped for a person to look at: mid-grey to 0.18, a simple curve, sRGB.
std::vector<uint8_t> Viewable(const SceneFrame& f) {
  std::vector<uint8_t> rgba(static_cast<size_t>(f.width) * f.height * 4);
  for (size_t i = 0; i < rgba.size() / 4; ++i) {
    for (int ch = 0; ch < 3; ++ch) {
      const float x = f.colour[i * 3 + ch] * (0.18f / host::kMidGrey);
      const float t = x / (1.0f + x);
      const float s = t <= 0.0031308f ? 12.92f * t : 1.055f * std::pow(t, 1.0f / 2.4f) - 0.055f;
      rgba[i * 4 + ch] = static_cast<uint8_t>(std::lround(std::clamp(s, 0.0f, 1.0f) * 255.0f));
    }
    rgba[i * 4 + 3] = 255;
  }
  return rgba;
}

TEST(HostScene, TurnLooksFromADimPartTowardsABrightOneAndKeepsTheSubjectsInView) {
  const int32_t n = 30, w = 320, h = 180;
  SceneRenderer renderer(4);
  const SceneFrame first = Render(renderer, 0, n, w, h);
  const int32_t midTurn = static_cast<int32_t>(0.5f * (host::TurnStartFrame(n) + host::TurnEndFrame(n)));
  const SceneFrame middle = Render(renderer, midTurn, n, w, h);
  const SceneFrame last = Render(renderer, n - 1, n, w, h);
  // The bright side's sky glow against the dim side, whose lamps light the ground and the subject
  // around them (measured: 2.25 times).
  EXPECT_GT(last.meanLuminance, 2.0f * first.meanLuminance);
  EXPECT_GT(middle.meanLuminance, first.meanLuminance);

  for (const SceneFrame* f : {&first, &middle, &last}) {
    // Mean and maximum are those of the colour.
    double sum = 0.0;
    float top = 0.0f;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        sum += LuminanceAt(*f, x, y);
        top = std::max(top, LuminanceAt(*f, x, y));
      }
    }
    EXPECT_NEAR(f->meanLuminance, sum / (w * h), 1e-6 * sum / (w * h));
    EXPECT_EQ(f->maxLuminance, top);
    // The subject and the far object stay in view, each rectangle inside the projection of the
    // object's box (corners relative to the base centre, compass direction, distance).
    struct Object {
      const host::PixelRect& rect;
      float degrees, distance, halfWidth, height;
    };
    const Object objects[] = {{f->subject, -12.0f, 5.4f, 0.45f, 1.8f}, {f->farObject, 5.0f, 40.0f, 2.0f, 6.0f}};
    for (const Object& o : objects) {
      ASSERT_FALSE(o.rect.Empty());
      const Vec3 base{o.distance * std::sin(o.degrees * kDeg), 0.0f, o.distance * std::cos(o.degrees * kDeg)};
      float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
      for (int corner = 0; corner < 8; ++corner) {
        const Vec3 p{base.x + ((corner & 1) ? o.halfWidth : -o.halfWidth), (corner & 2) ? o.height : 0.0f,
                     base.z + ((corner & 4) ? o.halfWidth : -o.halfWidth)};
        float v[4], clip[4];
        host::TransformPoint(p, f->camera.view, v);
        host::TransformPoint({v[0], v[1], v[2]}, f->camera.projection, clip);
        const float px = (clip[0] / clip[3] * 0.5f + 0.5f) * w, py = (0.5f - clip[1] / clip[3] * 0.5f) * h;
        x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
      }
      EXPECT_GE(o.rect.x0, std::floor(x0));
      EXPECT_LE(o.rect.x1, std::ceil(x1));
      EXPECT_GE(o.rect.y0, std::floor(y0));
      EXPECT_LE(o.rect.y1, std::ceil(y1));
      // Most of the projection is covered (nothing stands in front of either object).
      EXPECT_GE(o.rect.x1 - o.rect.x0, 0.8f * (std::min(x1, float(w)) - std::max(x0, 0.0f)));
    }
  }
  const std::vector<uint8_t> a = Viewable(first), b = Viewable(middle);
  EXPECT_TRUE(testimage::WritePng("frame_0000", a.data(), w, h));
  EXPECT_TRUE(testimage::WritePng("frame_mid_turn", b.data(), w, h));
}

TEST(HostScene, RefusesBadFramesAndSizesAndLeavesTheFrameAlone) {
  struct Case {
    int32_t frame, count, width, height;
  };
  const Case cases[] = {{0, 12, 0, 90},   {0, 12, 160, -4},     {0, 12, host::kMaxSize + 1, 90},
                        {12, 12, 160, 90}, {-1, 12, 160, 90}, {0, 0, 160, 90}};
  SceneRenderer renderer(2);
  SceneFrame f = Render(renderer, 0, 12, 16, 9);
  const std::vector<uint8_t> before = f.mainScene;
  for (const Case& k : cases) {
    EXPECT_FALSE(renderer.Render(k.frame, k.count, k.width, k.height, f));
    EXPECT_EQ(f.width, 16);
    EXPECT_EQ(f.mainScene, before);
  }
}

}  // namespace

}  // namespace scene_frame_test
