// Scatter mode in pixels: a bright block on a black plane far behind (or in front of) the focus
// plane becomes a sprite in the scatter level that its circle of confusion belongs to, sized by
// the lens model, shaped by the bokeh picture or lookup shape, carrying the block's light.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "DofObjectFixture.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceTexture.h"
#include "LensProbe.h"
#include "SanitizedBuild.h"

using namespace PPFX;
using filter::Image;

namespace {

struct BokehProbe : LensProbe {
  using CDepthOfField::ApplyDepthOfField_Composite_Scatter;
  using CDepthOfField::ApplyDepthOfField_Scatter2;
  using CDepthOfField::ApplyDepthOfField_ScatterDilation;
  using CDepthOfField::m_aScatterBackLayout;
  using CDepthOfField::m_aScatterFrontLayout;
  using CDepthOfField::m_apGPUScatterBokehOpticsTexture;
  using CDepthOfField::m_apScatterMultiViewportsTexture;
  using CDepthOfField::m_apScatterSourceTexture;
  using CDepthOfField::m_fCocScaleRelative;
  using CDepthOfField::m_nFrameBufferLevels;
  using CDepthOfField::m_pGPUScatterBokehTexture;

  using CDepthOfField::CreateScatterBokehOpticsImages;
  using CDepthOfField::ReleaseScatterBokehImages;
  ~BokehProbe() override { ReleaseScatterBokehImages(); }
};

constexpr float kFocus = 2000.0f;

// A w x w picture for SetScatterBokehTexture: white where `inside` holds at the texel centre (u, v
// in 0..1), black elsewhere.
template <typename Inside>
std::vector<uint32_t> Picture(uint32_t w, Inside inside) {
  std::vector<uint32_t> words(size_t(w) * w);
  for (uint32_t y = 0; y < w; ++y) {
    for (uint32_t x = 0; x < w; ++x) words[size_t(y) * w + x] = inside((x + 0.5) / w, (y + 0.5) / w) ? 0xFFFFFFFFu : 0xFF000000u;
  }
  return words;
}

struct Sprite {
  Image image;       // the level's multi-viewport texture
  uint32_t w, h;     // its size
  uint32_t levelH;   // the level's height (one viewport)
  uint32_t frontY;   // first row of the foreground viewport
  double sourceLight;  // red light of the level's source
};

}  // namespace

struct FrontCase;

struct ScatterBokehTest : DofObjectTest {
  std::vector<std::unique_ptr<BokehProbe>> objects;
  void CheckPointInFront(BokehProbe* dof, CRenderTexture* frame, uint32_t kW, uint32_t kH, const FrontCase& c,
                         const std::string& tag, float brighter = 1.0f);
  void TearDown() override {
    objects.clear();
    DofObjectTest::TearDown();
  }

  // A scatter-mode object of base w x h on a frame of that size, with a lens of focal length 200
  // at f/1 on a 24-unit sensor focused at 2000.
  // A base of baseW x baseH (the frame's size by default) takes the frame's reduced copies.
  BokehProbe* Object(uint32_t w, uint32_t h, CRenderTexture** frame, uint32_t baseW = 0, uint32_t baseH = 0) {
    DOF_INITPARAM p = Param(baseW != 0 ? baseW : w, baseH != 0 ? baseH : h, 4);
    p.m_bFrameBufferLevels = baseW != 0 ? 1 : 0;
    p.m_bScatterMethodMode = 1;
    p.m_iScatterQuality = 0;
    *frame = Target(w, h);
    auto dof = std::make_unique<BokehProbe>();
    EXPECT_EQ(dof->Initialize(*frame, &p), S_OK);
    EXPECT_EQ(dof->Lens(200.0, 1.0f, kFocus), S_OK);
    objects.push_back(std::move(dof));
    return objects.back().get();
  }

  // The object's bokeh a plain disc picture, the lens's shapes off: a sprite is then an even disc.
  static bool DiscBokeh(BokehProbe* dof) {
    const auto disc = Picture(64, [](double u, double v) { return std::hypot(u - 0.5, v - 0.5) <= 0.5; });
    if (dof->SetScatterBokehTexture(64, 64, disc.data(), 2.0f) != S_OK) return false;
    dof->m_bBokehParametersEnabled = 0;
    return true;
  }

  // Plane of blur factor f and brightness `ground` (black by default) with a lit 2 x 2 block at
  // (2 bx, 2 by) of the base, of light kBlock (above the default brightness threshold of 16); the
  // frame's depth of field runs and scatter level k comes back.
  static constexpr float kBlock = 40.0f;
  Sprite Run(BokehProbe* dof, CRenderTexture* frame, uint32_t w, uint32_t h, float f, int bx, int by, int k,
             const std::string& name, float ground = 0.0f) {
    Image scene(size_t(w) * h, Color{ground, ground, ground, f});
    for (int y = 2 * by; y < 2 * by + 2; ++y) {
      for (int x = 2 * bx; x < 2 * bx + 2; ++x) scene[size_t(y) * w + x] = {kBlock, kBlock, kBlock, f};
    }
    CRenderTexture* source = Half16(scene, w, h);
    util->Resample(source, frame, 0, nullptr);
    CRenderTexture* destination = Target(w, h);
    EXPECT_EQ(dof->ApplyDepthOfField(frame, nullptr, destination, true), S_OK);
    Sprite s;
    CRenderTexture* target = dof->GetScatterAlternateTexture(k);
    s.w = target->GetDesc().Width;
    s.h = target->GetDesc().Height;
    s.image = Read(target, name);
    s.levelH = dof->m_aScatterBackLayout[k].m_uiHeight;
    s.frontY = static_cast<uint32_t>(dof->m_aScatterFrontLayout[k].m_viewport1.m_iY);
    const Image level = Read(dof->m_apScatterSourceTexture[k], name + "_source");
    s.sourceLight = 0;
    for (const Color& c : level) s.sourceLight += c[0];
    return s;
  }
};

namespace {

double Light(const Sprite& s, uint32_t y0, uint32_t y1) {
  double sum = 0;
  for (uint32_t y = y0; y < y1 && y < s.h; ++y) {
    for (uint32_t x = 0; x < s.w; ++x) sum += s.image[size_t(y) * s.w + x][0];
  }
  return sum;
}

// The furthest lit pixel (above a 200th of the brightest) from a centre, plus half a pixel.
double Extent(const Sprite& s, double cx, double cy, uint32_t y0, uint32_t y1) {
  float peak = 0;
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = 0; x < s.w; ++x) peak = std::max(peak, s.image[size_t(y) * s.w + x][0]);
  }
  double far = 0;
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = 0; x < s.w; ++x) {
      if (s.image[size_t(y) * s.w + x][0] > peak / 200) far = std::max(far, std::hypot(x + 0.5 - cx, y + 0.5 - cy));
    }
  }
  return far + 0.5;
}

// Corners of a sprite: local maxima of its outline's distance from the centre over the angle (the
// last point along each ray above `level` times the ray's brightest), smoothed over neighbours.
int Corners(const Sprite& s, double cx, double cy, double radius, double level) {
  constexpr int kBins = 180;
  std::vector<double> outline(kBins);
  for (int b = 0; b < kBins; ++b) {
    const double a = 2 * std::numbers::pi * b / kBins;
    std::vector<float> ray;
    for (double r = 0; r < 1.4 * radius; r += 0.05) {
      ray.push_back(filter::FilterTest::Sample(s.image, s.w, s.h, float(cx - 0.5 + r * std::cos(a)),
                                               float(cy - 0.5 + r * std::sin(a)), 0));
    }
    const float top = *std::max_element(ray.begin(), ray.end());
    for (size_t i = 0; i < ray.size(); ++i) {
      if (ray[i] > top * level) outline[b] = 0.05 * double(i);
    }
  }
  std::vector<double> smooth(kBins);
  for (int b = 0; b < kBins; ++b) {
    for (int d = -2; d <= 2; ++d) smooth[b] += outline[(b + d + kBins) % kBins] / 5;
  }
  int corners = 0;
  for (int b = 0; b < kBins; ++b) {
    bool peak = true;
    for (int d = 1; d <= 8; ++d) {
      peak = peak && smooth[b] > smooth[(b + d) % kBins] && smooth[b] >= smooth[(b - d + kBins) % kBins];
    }
    corners += peak ? 1 : 0;
  }
  return corners;
}

}  // namespace

TEST_F(ScatterBokehTest, FarBlockBecomesADiscOfItsCircleOfConfusionCarryingItsLight) {
  constexpr uint32_t kW = 96, kH = 54;
  CRenderTexture* frame = nullptr;
  BokehProbe* dof = Object(kW, kH, &frame);
  ASSERT_FALSE(dof->IsDepthConvertActive());
  ASSERT_TRUE(DiscBokeh(dof));
  // Level 1 (48 x 27) draws relative radii from 0.467 to 1.867 (blur bounds 0.14 and 0.56 times
  // 360 / 54, halved): 0.8 is well inside.
  const float f = 0.8f / dof->m_fCocScaleRelative;
  ASSERT_LT(f, 1.0f);
  const float distance = kFocus / (1.0f - f);
  const double radius = std::fabs(dof->GetCircleOfConfusionRelative(distance)) * 27 / 2;

  for (int side = 0; side < 2; ++side) {
    SCOPED_TRACE(side == 0 ? "behind" : "in front");
    const float factor = side == 0 ? f : -f;
    const Sprite s = Run(dof, frame, kW, kH, factor, 24, 13, 1, side == 0 ? "dof_scatter_back" : "dof_scatter_front");
    const uint32_t y0 = side == 0 ? 0 : s.frontY, y1 = side == 0 ? s.levelH : s.h;
    const double light = Light(s, y0, y1);
    EXPECT_NEAR(light, s.sourceLight, 0.1 * s.sourceLight) << "the sprite carries the block's light";
    EXPECT_EQ(side == 0 ? Light(s, s.frontY, s.h) : Light(s, 0, s.levelH), 0.0) << "nothing on the other side";
    EXPECT_NEAR(Extent(s, 24.5, y0 + 13.5, y0, y1), radius, 0.15 * radius) << "radius of the lens's circle";
  }
  // A flat lit plane at the same depth has no point to scatter: the gradient mask leaves it all to
  // the gather and the level draws no sprite; the lone block on it still becomes one.
  {
    const Sprite flat = Run(dof, frame, kW, kH, f, 24, 13, 1, "dof_scatter_flat", kBlock);
    EXPECT_EQ(Light(flat, 0, flat.h), 0.0) << "a flat plane makes no sprites";
    const Sprite lit = Run(dof, frame, kW, kH, f, 24, 13, 1, "dof_scatter_flat", 0.5f);
    // The block's texel and at most the eight dim ones around it (the footprints that see the
    // block), not the plane's 1295 others.
    const double light = Light(lit, 0, lit.levelH);
    EXPECT_GE(light, 0.9 * kBlock) << "the block on a dim plane still scatters";
    EXPECT_LE(light, 1.1 * (kBlock + 8 * 0.5)) << "and the flat rest of the plane does not";
  }
  // Neighbouring levels leave it alone: the level 0 and level 2 targets stay black.
  for (int k : {0, 2}) {
    const Image other = Read(dof->GetScatterAlternateTexture(k), "dof_scatter_other");
    double sum = 0;
    for (const Color& c : other) sum += c[0];
    EXPECT_EQ(sum, 0.0) << "level " << k;
  }
  // With offset (0, 0) the dilation copies each viewport's window.
  const Sprite s = Run(dof, frame, kW, kH, f, 24, 13, 1, "dof_scatter_back");
  const Image back = Read(dof->GetScatterResultTexture(false, 1), "dof_scatter_dilated");
  double worst = 0;
  for (uint32_t y = 0; y < 27; ++y) {
    for (uint32_t x = 0; x < 48; ++x) worst = std::max(worst, double(std::fabs(back[y * 48 + x][0] - s.image[y * s.w + x][0])));
  }
  EXPECT_LE(worst, 1e-3);
}

namespace {

// The square of side 2 r + 4 around a sprite, as bytes (light times `gain`).
// Copies the square around a sprite into column `column` of the picture, scaled so that the
// brightest channel of the square shows full white (the sprites are dim: each carries one texel's
// light spread over its disc).
void Crop(const Sprite& s, int cx, int cy, int r, std::vector<uint8_t>* bytes, int side, int column) {
  const int width = side * 5;
  float brightest = 0.0f;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const int sx = cx - r - 2 + x, sy = cy - r - 2 + y;
      if (sx < 0 || sy < 0 || sx >= int(s.w) || sy >= int(s.h)) continue;
      for (int c = 0; c < 3; ++c) brightest = std::max(brightest, s.image[size_t(sy) * s.w + sx][c]);
    }
  }
  const float gain = brightest > 0.0f ? 1.0f / brightest : 0.0f;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const int sx = cx - r - 2 + x, sy = cy - r - 2 + y;
      float v[3] = {0, 0, 0};
      if (sx >= 0 && sy >= 0 && sx < int(s.w) && sy < int(s.h)) {
        for (int c = 0; c < 3; ++c) v[c] = s.image[size_t(sy) * s.w + sx][c];
      }
      uint8_t* p = bytes->data() + 4 * (size_t(y) * width + size_t(column) * side + x);
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::clamp(v[c] * gain, 0.0f, 1.0f) * 255.0f);
      p[3] = 255;
    }
  }
}

}  // namespace

TEST_F(ScatterBokehTest, LookupShapesHaveTheirBladesAndAPictureItsShape) {
  // A larger base gives sprites of about 21 pixels radius in level 1 (192 x 108).
  constexpr uint32_t kW = 384, kH = 216;
  CRenderTexture* frame = nullptr;
  BokehProbe* dof = Object(kW, kH, &frame);
  ASSERT_EQ(dof->CreateScatterBokehOpticsImages(), S_OK);
  dof->m_bBokehParametersEnabled = 1;
  // A stopped-down aperture shows its blades (the fully open one is round): lookup position 0.5
  // blends lookup level 1 almost wholly into level 2.
  dof->m_bScatterLutManual = 1;
  dof->m_fScatterLutPosition = 0.5f;
  const float f = 0.4f / dof->m_fCocScaleRelative;
  const double radius = std::fabs(dof->GetCircleOfConfusionRelative(kFocus / (1.0f - f))) * 108 / 2;
  const int side = 2 * int(radius) + 4 + 2;
  // Level 1 draws relative radii 0.117 to 0.467 and hands the upper half over to level 2: 0.4
  // keeps (0.467 - 0.4) / 0.233 of its light here.
  const double share = (0.56 * 360 / 216 / 2 - 0.4) / (0.56 * 360 / 216 / 4);
  std::vector<uint8_t> bytes(size_t(side) * side * 5 * 4);
  for (int shape = 0; shape < 4; ++shape) {
    SCOPED_TRACE(shape);
    dof->m_iScatterLutShape = shape;
    const Sprite s = Run(dof, frame, kW, kH, f, 48, 27, 1, "dof_scatter_shape");
    EXPECT_EQ(Corners(s, 48.5, 27.5, radius, 0.1), shape + 5) << "blades of lookup shape " << shape;
    EXPECT_NEAR(Light(s, 0, s.levelH), share * s.sourceLight, 0.1 * share * s.sourceLight)
        << "light of lookup shape " << shape;
    Crop(s, 48, 27, int(radius) + 1, &bytes, side, shape);
  }

  // A user picture of a triangle, apex up: the sprite is narrow at the top and wide at the foot.
  dof->m_bBokehParametersEnabled = 0;
  const auto triangle = Picture(64, [](double u, double v) {
    return v >= 0.05 && v <= 0.95 && std::fabs(u - 0.5) <= 0.5 * (v - 0.05) / 0.9;
  });
  ASSERT_EQ(dof->SetScatterBokehTexture(64, 64, triangle.data(), 2.0f), S_OK);
  const Sprite t = Run(dof, frame, kW, kH, f, 48, 27, 1, "dof_scatter_triangle");
  auto width = [&](int y) {
    int lit = 0;
    for (uint32_t x = 0; x < t.w; ++x) lit += t.image[size_t(y) * t.w + x][0] > 0.0f ? 1 : 0;
    return lit;
  };
  const int top = width(27 - int(radius / 2)), foot = width(27 + int(radius / 2));
  EXPECT_GT(foot, 2 * top) << "top " << top << ", foot " << foot;
  EXPECT_GT(top, 0);
  EXPECT_NEAR(Light(t, 0, t.levelH), share * t.sourceLight, 0.1 * share * t.sourceLight) << "the triangle's light";
  Crop(t, 48, 27, int(radius) + 1, &bytes, side, 4);
  testimage::WritePng("dof_scatter_bokeh", bytes, side * 5, side, 8);
}

TEST_F(ScatterBokehTest, EclipseDarkensTheCentreOfOpticalBokeh) {
  constexpr uint32_t kW = 96, kH = 54;
  CRenderTexture* frame = nullptr;
  BokehProbe* dof = Object(kW, kH, &frame);
  ASSERT_EQ(dof->CreateScatterBokehOpticsImages(), S_OK);
  dof->m_bBokehParametersEnabled = 1;
  dof->m_bScatterLutManual = 1;
  dof->m_fScatterLutPosition = 1.0f;
  dof->m_bOpticsEnabled = 1;
  ASSERT_EQ(dof->SetManualBlurRadii(0.5f, 0.0f), S_OK);
  ASSERT_TRUE(dof->TestOpticsFeatureEnabled());
  const float f = 0.8f / dof->m_fCocScaleRelative;
  const double radius = std::fabs(dof->GetCircleOfConfusionRelative(kFocus / (1.0f - f))) * 27 / 2;
  auto ring = [&](const Sprite& s, double r0, double r1) {
    double sum = 0;
    int n = 0;
    for (uint32_t y = 0; y < s.levelH; ++y) {
      for (uint32_t x = 0; x < s.w; ++x) {
        const double r = std::hypot(x + 0.5 - 24.5, y + 0.5 - 13.5) / radius;
        if (r >= r0 && r < r1) {
          sum += s.image[size_t(y) * s.w + x][0];
          ++n;
        }
      }
    }
    return n > 0 ? sum / n : 0.0;
  };
  const Sprite plain = Run(dof, frame, kW, kH, f, 24, 13, 1, "dof_scatter_plain");
  dof->m_bBokehMode = 1;
  dof->m_fBokehIntensity = 0.5f;
  const Sprite eclipse = Run(dof, frame, kW, kH, f, 24, 13, 1, "dof_scatter_eclipse");
  EXPECT_LT(ring(eclipse, 0.0, 0.3), 0.7 * ring(eclipse, 0.55, 0.8)) << "the centre is darker than the rim";
  EXPECT_LT(ring(eclipse, 0.0, 0.3), 0.7 * ring(plain, 0.0, 0.3)) << "the eclipse takes light from the centre";
}

namespace {

// The summed red light of a picture.
double Sum(const Image& image) {
  double sum = 0;
  for (const Color& c : image) sum += c[0];
  return sum;
}
}  // namespace

// Which light scatters, at the size of a usual frame: a blurred background of 2:1 contrast whose
// brightest texels lie below the brightness threshold places no sprite, nor does a dim point that
// stands out of black; a point above the threshold on black does, and its sprite carries its light.
TEST_F(ScatterBokehTest, OnlyLightAboveTheBrightnessThresholdScatters) {
  constexpr uint32_t kW = 1280, kH = 720;
  CRenderTexture* frame = nullptr;
  BokehProbe* dof = Object(kW, kH, &frame);
  ASSERT_TRUE(DiscBokeh(dof));
  // Halved on the last scatter level: everything below half of it stays with the gather.
  const float threshold = 0.5f * dof->m_vBokehAperture[1] / dof->m_fSourceScale;
  ASSERT_GT(threshold, 2.0f);
  // A blur of relative radius 0.05 (18 pixels), inside scatter level 1's range.
  const float f = 0.05f / dof->m_fCocScaleRelative;
  struct Case {
    const char* name;
    bool checker;  // a 2:1 checker of 8-pixel cells, its bright cells just below the threshold
    float point;   // else one texel of this light on black (four level-1 texels' worth)
    bool scatters;
  };
  const Case cases[] = {{"dof_select_checker", true, 0.0f, false},
                        {"dof_select_dim_point", false, 3.6f * threshold, false},
                        {"dof_select_bright_point", false, 40.0f * threshold, true}};
  const uint32_t px = 641, py = 361;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image scene(size_t(kW) * kH, Color{0, 0, 0, f});
    if (c.checker) {
      for (uint32_t y = 0; y < kH; ++y) {
        for (uint32_t x = 0; x < kW; ++x) {
          const float v = ((x / 8 + y / 8) % 2 == 0) ? 0.9f * threshold : 0.45f * threshold;
          scene[size_t(y) * kW + x] = {v, v, v, f};
        }
      }
    } else {
      scene[size_t(py) * kW + px] = {c.point, c.point, c.point, f};
    }
    CRenderTexture* source = Half16(scene, kW, kH);
    util->Resample(source, frame, 0, nullptr);
    CRenderTexture* destination = Target(kW, kH);
    ASSERT_EQ(dof->ApplyDepthOfField(frame, nullptr, destination, true), S_OK);
    // Each level's sprites against its source's light (a level's texel holds the mean of the
    // texels it covers).
    double scattered = 0, sourceLight = 0;
    for (int k = 0; k < 3; ++k) {
      const double sprites = Sum(Read(dof->GetScatterAlternateTexture(k), c.name));
      scattered += sprites;
      if (sprites > 0) sourceLight += Sum(Read(dof->m_apScatterSourceTexture[k], c.name + std::string("_source")));
    }
    if (c.scatters) {
      EXPECT_NEAR(scattered, sourceLight, 0.1 * sourceLight) << "the point's sprite carries its light";
    } else {
      EXPECT_EQ(scattered, 0.0) << "nothing below the brightness threshold scatters";
    }
    // The blurred frame keeps the checker's mean.
    if (c.checker) {
      EXPECT_NEAR(Sum(Read(destination, c.name)) / double(kW * kH), 0.675 * threshold, 0.02 * threshold);
    }
  }
}

// A picture for a person of the light a blurred point adds to its ground (`base`, or a plane of
// `baseLevel` without one): the square of 2 * radius + 16 pixels around it, scaled so that the
// point's light spread evenly over its circle of confusion is mid-grey; the frame's own values, in
// the source's light, are far above 1, and a lit ground would hide the point's light.
void WritePointPicture(const std::string& name, const Image& frame, const Image* base, float baseLevel,
                       uint32_t width, uint32_t px, uint32_t py, double radius, float light) {
  const uint32_t half = uint32_t(radius) + 8, side = 2 * half;
  const double scale = 0.5 / (light / (std::numbers::pi * radius * radius));
  std::vector<uint8_t> rgba(size_t(side) * side * 4, 255);
  for (uint32_t y = 0; y < side; ++y) {
    for (uint32_t x = 0; x < side; ++x) {
      const size_t i = size_t(py - half + y) * width + (px - half + x);
      for (int ch = 0; ch < 3; ++ch) {
        const double added = frame[i][ch] - (base != nullptr ? (*base)[i][ch] : baseLevel);
        rgba[(size_t(y) * side + x) * 4 + ch] = uint8_t(std::clamp(added * scale, 0.0, 1.0) * 255.0 + 0.5);
      }
    }
  }
  testimage::WritePng(name, rgba, side, side, 2);
}

// Light counted once: one texel above the brightness threshold on black, blurred by circles of
// confusion that fall in different scatter levels, places sprites, and the frame's light within
// its circle of confusion is the sharp frame's, whatever share the sprites and the gather take.
// The radii fall in scatter level 1, across the hand-over from level 1 to level 2, and in level 2;
// before the gather's chain lost the scattered texels and the sprites reached every level it
// blends, the frame held 763, 841 and 490.
TEST_F(ScatterBokehTest, ScatteredPointKeepsItsLightOnce) {
  constexpr uint32_t kW = 1280, kH = 720;
  CRenderTexture* frame = nullptr;
  BokehProbe* dof = Object(kW, kH, &frame);
  ASSERT_TRUE(DiscBokeh(dof));
  const float threshold = dof->m_vBokehAperture[1] / dof->m_fSourceScale;
  const float light = 40.0f * threshold;
  const uint32_t px = 641, py = 361;
  struct Case {
    double radius;
    float ground;  // the plane the point stands on, below the threshold: the gather's
  };
  // On a lit plane the texels around the point that its sprite carries (the footprint of its
  // scatter level, 4 x 4 texels at 18 pixels) must leave the gather too: refilled from their
  // neighbours they would add a tenth of the point's light.
  const Case cases[] = {{36.0, 0.0f}, {18.0, 0.25f * threshold}, {18.0, 0.0f}, {72.0, 0.0f}};
  // A 1280 x 720 depth of field is slow under the sanitizers: there the hand-over case and the lit
  // plane's, the optimised build all four.
  const size_t count = kSanitizedBuild ? 2 : std::size(cases);
  for (const Case& c : std::span(cases, count)) {
    SCOPED_TRACE(testing::Message() << "radius " << c.radius << ", ground " << c.ground);
    const float f = float(c.radius / (kH / 2.0)) / dof->m_fCocScaleRelative;
    Image scene(size_t(kW) * kH, Color{c.ground, c.ground, c.ground, f});
    scene[size_t(py) * kW + px] = {light, light, light, f};
    CRenderTexture* source = Half16(scene, kW, kH);
    util->Resample(source, frame, 0, nullptr);
    CRenderTexture* destination = Target(kW, kH);
    ASSERT_EQ(dof->ApplyDepthOfField(frame, nullptr, destination, true), S_OK);
    double scattered = 0;
    for (int k = 0; k < 3; ++k) scattered += Sum(Read(dof->GetScatterAlternateTexture(k), "dof_once_level"));
    EXPECT_GT(scattered, 0.0) << "the point places sprites";
    const Image out = Read(destination, "dof_once");
    // The gather's tails reach a little beyond the circle; twice its radius holds them.
    double within = 0, sharp = 0;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        if (std::hypot(double(x) - px, double(y) - py) > 2 * c.radius + 8) continue;
        within += out[size_t(y) * kW + x][0];
        sharp += scene[size_t(y) * kW + x][0];
      }
    }
    WritePointPicture("dof_back_point_r" + std::to_string(int(c.radius)) + (c.ground > 0.0f ? "_grey" : "_black"), out,
                      nullptr, c.ground, kW, px, py, c.radius, light);
    EXPECT_NEAR(within, sharp, 0.05 * light) << "the point's light is counted once";
  }
}

// One bright texel in front of the focus over a ground (FrontGround), blurred by `radius` frame
// pixels, checked as ScatteredPointInFrontKeepsItsLightOnce says; `brighter` times 40 times the
// brightness threshold.
enum FrontGround { kBlackPlane, kGreyPlane, kPatchOverGrey, kAloneOverFocus, kAloneOverFar };
struct FrontCase {
  double radius;
  FrontGround ground;
};

void ScatterBokehTest::CheckPointInFront(BokehProbe* dof, CRenderTexture* frame, uint32_t kW, uint32_t kH,
                                         const FrontCase& c, const std::string& tag, float brighter) {
  SCOPED_TRACE(testing::Message() << tag << " radius " << c.radius << ", ground " << c.ground);
  const float threshold = dof->m_vBokehAperture[1] / dof->m_fSourceScale;
  const float light = 40.0f * threshold * brighter;
  const float grey = 0.25f * threshold;
  const uint32_t px = kW / 2 + 1, py = kH / 2 + 1;
  const float f = -float(c.radius / (kH / 2.0)) / dof->m_fCocScaleRelative;
  const bool plane = c.ground == kBlackPlane || c.ground == kGreyPlane;
  // The ground's own blur factor: the point's plane, in focus, or behind the focus by 24 pixels.
  const float behind = float(24.0 / (kH / 2.0)) / dof->m_fCocScaleRelative;
  const float groundFactor = plane ? f : (c.ground == kAloneOverFar ? behind : 0.0f);
  // The scene without and with the point, and their frames.
  Image scene[2];
  Image out[2];
  const float g = c.ground == kBlackPlane ? 0.0f : grey;
  // A plane without the point is the same plane blurred: only the other grounds' frames are drawn.
  for (int lit = plane ? 1 : 0; lit < 2; ++lit) {
    scene[lit].assign(size_t(kW) * kH, Color{g, g, g, groundFactor});
    if (c.ground == kPatchOverGrey) {
      // 16 x 16 texels: the footprint of the coarsest scatter level's texel the point falls in.
      for (uint32_t y = py - 7; y < py + 9; ++y) {
        for (uint32_t x = px - 7; x < px + 9; ++x) scene[lit][size_t(y) * kW + x] = {0, 0, 0, f};
      }
    }
    if (lit == 1) scene[lit][size_t(py) * kW + px] = {light, light, light, f};
    CRenderTexture* source = Half16(scene[lit], kW, kH);
    util->Resample(source, frame, 0, nullptr);
    CRenderTexture* destination = Target(kW, kH);
    ASSERT_EQ(dof->ApplyDepthOfField(frame, nullptr, destination, true), S_OK);
    // The light leaves the object's own pictures, never the caller's.
    EXPECT_EQ(Read(frame, "dof_near_frame")[size_t(py) * kW + px][0], scene[lit][size_t(py) * kW + px][0]);
    double scattered = 0;
    for (int k = 0; k < 3; ++k) scattered += Sum(Read(dof->GetScatterAlternateTexture(k), "dof_near_level"));
    if (lit == 1) {
      EXPECT_GT(scattered, 0.0) << "the point places sprites";
    }
    out[lit] = Read(destination, lit == 1 ? "dof_near_once" : "dof_near_ground");
  }
  if (plane) {
    out[0].assign(size_t(kW) * kH, Color{g, g, g, 1.0f});
    scene[0].assign(size_t(kW) * kH, Color{g, g, g, f});
  }
  double within = 0, ground = 0, sharpAdded = 0, sharp = 0, darkest = 0, beyond = 0;
  double centre = 0, ring = 0;
  int centreCount = 0, ringCount = 0;
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const size_t i = size_t(y) * kW + x;
      const double added = double(out[1][i][0]) - out[0][i][0];
      const double r = std::hypot(double(x) - px, double(y) - py);
      if (r > 2 * c.radius + 8) {
        beyond = std::max(beyond, std::fabs(added));
        continue;
      }
      within += out[1][i][0];
      ground += out[0][i][0];
      sharp += scene[1][i][0];
      sharpAdded += double(scene[1][i][0]) - scene[0][i][0];
      darkest = std::min(darkest, added);
      if (r < 0.5 * c.radius) {
        centre += added;
        ++centreCount;
      } else if (r > 0.6 * c.radius && r < 0.85 * c.radius) {
        ring += added;
        ++ringCount;
      }
    }
  }
  const std::string picture =
      "dof_near_point" + tag + "_r" + std::to_string(int(c.radius)) + "_ground" + std::to_string(int(c.ground));
  WritePointPicture(picture, out[1], &out[0], 0.0f, kW, px, py, c.radius, light);
  EXPECT_NEAR(within - ground, sharpAdded, 0.05 * light) << "the point adds its light once";
  if (plane) {
    EXPECT_NEAR(within, sharp, 0.05 * light) << "the frame keeps the sharp frame's light";
  }
  const double centreMean = centre / std::max(centreCount, 1), ringMean = ring / std::max(ringCount, 1);
  EXPECT_NEAR(centreMean, ringMean, 0.2 * ringMean) << "the added light is an even disc";
  EXPECT_GE(darkest, -0.01 * grey) << "the point darkens nothing";
  EXPECT_LE(beyond, 0.01 * grey) << "nor reaches beyond its circle";
}

// The same in front of the focus, where the front layer is laid over the background by its
// coverage: one texel above the threshold on a black plane, on a mid-grey plane, on a small black
// patch standing in front of a mid-grey ground in focus, and alone before a mid-grey ground in
// focus or behind it, blurred by the same three radii. The light the point adds to the frame
// within its circle of confusion (the frame with the point less the frame without it) is what it
// adds to the sharp frame, and on the planes the frame's light there is the sharp frame's. The
// added light is an even disc: its mean over the circle's inner half is its mean over a ring
// further out. Nowhere does the point darken the frame it is added to (no dark halo where its
// footprint left the gather) nor reach beyond its circle. Before the sprites in front came onto
// the composited frame and the front sources lost the texels they carry, the point added 85 to
// 106 % of its light on the planes and 1 to 29 % in front of the patch; before the gather kept
// each footprint's floor, the light a point added on the grey plane at 72 pixels was a ring around
// an empty centre; before the reduced scatter sources kept a lone light's blur factor, the point
// alone before the ground in focus added 19, 66 and 118 % of its light.
TEST_F(ScatterBokehTest, ScatteredPointInFrontKeepsItsLightOnce) {
  constexpr uint32_t kW = 1280, kH = 720;
  CRenderTexture* frame = nullptr;
  BokehProbe* dof = Object(kW, kH, &frame);
  ASSERT_TRUE(DiscBokeh(dof));
  const FrontCase cases[] = {{72.0, kGreyPlane},      {18.0, kAloneOverFocus}, {36.0, kGreyPlane},
                             {18.0, kPatchOverGrey},  {18.0, kBlackPlane},     {36.0, kBlackPlane},
                             {72.0, kBlackPlane},     {18.0, kGreyPlane},      {36.0, kPatchOverGrey},
                             {72.0, kPatchOverGrey},  {36.0, kAloneOverFocus}, {72.0, kAloneOverFocus},
                             {18.0, kAloneOverFar},   {36.0, kAloneOverFar},   {72.0, kAloneOverFar}};
  // Slow under the sanitizers, as above: there the first two cases.
  const size_t count = kSanitizedBuild ? 2 : std::size(cases);
  for (const FrontCase& c : std::span(cases, count)) CheckPointInFront(dof, frame, kW, kH, c, "");
}

// The same on a frame four times the base size with the frame's reduced copies on: the level chains then
// start from a reduced copy and lose the sprites' light at their first levels, and the composite's
// sharp picture, at the frame's size, loses it too.
TEST_F(ScatterBokehTest, ScatteredPointInFrontKeepsItsLightOnceOnAFrameLargerThanTheBase) {
  constexpr uint32_t kW = 1280, kH = 720;
  CRenderTexture* frame = nullptr;
  BokehProbe* dof = Object(kW, kH, &frame, 320, 180);
  ASSERT_GT(dof->m_nFrameBufferLevels, 0);
  ASSERT_TRUE(DiscBokeh(dof));
  // The point 16 times brighter, so that the base's texel it falls in holds as much light as one
  // texel of the frame-sized base above.
  const FrontCase cases[] = {{72.0, kAloneOverFocus}, {72.0, kGreyPlane}, {36.0, kBlackPlane}};
  const size_t count = kSanitizedBuild ? 1 : std::size(cases);
  for (const FrontCase& c : std::span(cases, count)) CheckPointInFront(dof, frame, kW, kH, c, "_quarter_base", 16.0f);
}

// The reduced copies of the frame that the object offers to the passes after it (the glare takes
// its picture from one) hold the frame's light, scattered texels included: the front sources that
// lost the texels the sprites carry are not among them. A lit point behind the focus and one in
// front, each above the threshold: whatever copy a width finds keeps the point's light (its sum
// times the area ratio).
TEST_F(ScatterBokehTest, ReducedCopiesOfTheFrameKeepTheScatteredLight) {
  constexpr uint32_t kW = 1280, kH = 720;
  CRenderTexture* frame = nullptr;
  BokehProbe* dof = Object(kW, kH, &frame);
  dof->m_bBokehParametersEnabled = 0;
  const float light = 40.0f * dof->m_vBokehAperture[1] / dof->m_fSourceScale;
  const uint32_t px = 641, py = 361;
  int offered = 0;
  for (float side : {1.0f, -1.0f}) {
    SCOPED_TRACE(side > 0 ? "behind" : "in front");
    const float f = side * float(36.0 / (kH / 2.0)) / dof->m_fCocScaleRelative;
    Image scene(size_t(kW) * kH, Color{0, 0, 0, f});
    scene[size_t(py) * kW + px] = {light, light, light, f};
    CRenderTexture* source = Half16(scene, kW, kH);
    util->Resample(source, frame, 0, nullptr);
    ASSERT_EQ(dof->ApplyDepthOfField(frame, nullptr, Target(kW, kH), true), S_OK);
    for (uint32_t width = kW / 2; width >= 20; width /= 2) {
      CRenderTexture* copy = dof->FindLevelTextureForSize(width);
      if (copy == nullptr) continue;
      ++offered;
      const uint32_t w = copy->GetDesc().Width, h = copy->GetDesc().Height;
      const double held = Sum(Read(copy, "dof_reduced_copy")) * double(kW) * kH / (double(w) * h);
      EXPECT_NEAR(held, light, 0.05 * light) << "the copy found for width " << width << " (" << w << " x " << h << ")";
    }
  }
  EXPECT_GT(offered, 0) << "no copy offered at all";
}
