// A scene of four depth bands (near, in focus, out of focus, twice as far out of focus), each with
// an isolated bright dot, whose blur factor the support pass writes from a depth image for a lens
// set through the lens model; the gather method keeps the focus band and blurs the others by how
// far out of focus they are, with and without front blur and the masked background.
#include <gtest/gtest.h>

#include <cmath>

#include "DofObjectFixture.h"
#include "LensProbe.h"

namespace gather_bands_test {

using namespace PPFX;
using filter::Image;

namespace {

constexpr int kW = 192, kH = 108, kBand = 48;
constexpr float kNear = 100.0f, kFar = 100000.0f, kFocus = 2000.0f;
// Blur factors 1 - focus / z of the four bands: near, focus, far, twice as far out of focus.
constexpr float kFactor[4] = {-0.25f, 0.0f, 0.25f, 0.5f};

float BandDistance(int band) { return kFocus / (1.0f - kFactor[band]); }
// Device depth of a view distance for the near and far planes.
float DeviceDepth(float z) { return kFar * (z - kNear) / (z * (kFar - kNear)); }

// Second moment of the red channel about a dot, within its band's square window.
double Spread(const Image& image, int band) {
  const int cx = band * kBand + kBand / 2, cy = kH / 2;
  double sum = 0, moment = 0;
  for (int y = cy - kBand / 2; y < cy + kBand / 2; ++y) {
    for (int x = band * kBand; x < (band + 1) * kBand; ++x) {
      const double v = std::max(0.0f, image[size_t(y) * kW + x][0]);
      const double dx = x - (cx - 0.5), dy = y - (cy - 0.5);
      sum += v;
      moment += v * (dx * dx + dy * dy);
    }
  }
  return sum > 0 ? moment / sum : 0;
}

}  // namespace

TEST_F(DofObjectTest, BandsBlurByTheirCircleOfConfusion) {
  Image colour(size_t(kW) * kH, Color{0, 0, 0, 1});
  std::vector<float> depth(size_t(kW) * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) depth[size_t(y) * kW + x] = DeviceDepth(BandDistance(x / kBand));
  }
  for (int band = 0; band < 4; ++band) {
    for (int y = kH / 2 - 1; y <= kH / 2; ++y) {
      for (int x = band * kBand + kBand / 2 - 1; x <= band * kBand + kBand / 2; ++x)
        colour[size_t(y) * kW + x] = {1, 1, 1, 1};
    }
  }
  CRenderTexture* plain = Half16(colour, kW, kH);
  // Edge values: plain, front blur, and the masked background with front blur (alone, with the
  // layer-mask colour passes, with one mask level). The masked forms blend the background by a
  // first window half as wide (the background layer blurs about twice as far, measured below) and
  // the colour passes widen the foreground layer, so the circle of confusion is checked where the
  // windows are the plain ones.
  const struct {
    uint32_t edge;
    bool nearFollowsCoc, farFollowsCoc;
  } cases[] = {{0, true, true}, {2, true, true}, {6, true, false}, {14, false, false}, {22, true, false}};
  for (const auto& run : cases) {
    SCOPED_TRACE(testing::Message() << "edge flags " << run.edge);
    CRenderTexture* depthImage = Make(kW, kH, DXGI_FORMAT_R32_FLOAT);
    context->UpdateSubresource(depthImage->GetTexture()->GetD3DResource(), 0, nullptr, depth.data(), kW * 4, 0);
    CRenderTexture* scene = Target(kW, kH);

    DOF_INITPARAM p = Param(kW, kH, 4);
    p.m_uiEdgeQualityFlags = run.edge;
    DofProbe* dof = Keep(Dof(p, kW, kH));
    // 100 units of focal length wide open (f/1) on a 24-unit sensor, focused at 2000.
    const float tanHalfFov = LensProbe::TanHalfFovFor(100.0, kFocus, 24.0);
    ASSERT_EQ(dof->SetLensParameters(kNear, kFar, tanHalfFov, 0, 0, kFocus, 24.0f, 1.0f, 0, 0, 0, 0, 0, 0, 0, 0), S_OK);
    ASSERT_FALSE(dof->IsDepthConvertActive()) << "a float level format keeps the factor unconverted";
    ASSERT_EQ(util->BlurFactorAlphaFromDepthTexture(depthImage, scene, kNear, kFar, kFocus, 0, plain, 0, false, nullptr,
                                                    nullptr, nullptr, nullptr, 0, 0, nullptr, true),
              S_OK);
    const Image source = Read(scene, "dof_bands_source");
    for (int band = 0; band < 4; ++band) {
      EXPECT_NEAR(source[size_t(10) * kW + band * kBand + 10][3], kFactor[band], 2e-3f) << "factor of band " << band;
    }

    CRenderTexture* destination = Target(kW, kH);
    ASSERT_EQ(dof->ApplyDepthOfField(scene, nullptr, destination, true), S_OK);
    const Image result = Read(destination, "dof_bands_result");

    // In focus the composite gives the source itself: within a few half-float steps (2^-10 at 1).
    float worst = 0.0f;
    for (int y = kH / 2 - 8; y < kH / 2 + 8; ++y) {
      for (int x = kBand + kBand / 2 - 8; x < kBand + kBand / 2 + 8; ++x) {
        for (int c = 0; c < 3; ++c) {
          worst = std::max(worst, std::fabs(result[size_t(y) * kW + x][c] - source[size_t(y) * kW + x][c]));
        }
      }
    }
    EXPECT_LE(worst, 4.0f / 1024.0f) << "the focus band is the source";
    // Every level filter and every blend between levels keeps a dot's light: each band holds the
    // four units of its dot.
    for (int band = 0; band < 4; ++band) {
      double light = 0;
      for (int y = 0; y < kH; ++y) {
        for (int x = band * kBand; x < (band + 1) * kBand; ++x) light += result[size_t(y) * kW + x][0];
      }
      EXPECT_NEAR(light, 4.0, 0.04) << "light of band " << band;
    }
    const double focus = Spread(result, 1), near = Spread(result, 0), far = Spread(result, 2),
                 farther = Spread(result, 3);
    EXPECT_NEAR(focus, Spread(source, 1), 1e-3) << "the focus band keeps its dot sharp";
    EXPECT_GT(near, focus * 2) << "the near band blurs";
    EXPECT_GT(far, focus * 2) << "the far band blurs";
    EXPECT_GT(farther, far * 1.2) << "twice as far out of focus blurs more";
    // The blur of each band against the lens model: a disc of radius r has second moment r^2 / 2
    // beyond the dot's own, and its diameter is the circle of confusion (a diameter on the sensor,
    // which spans the frame's height). Within 10%: the level radii are steps and a band between two
    // levels is their blend, not a disc (measured: 1.4% for near and far, 8% twice as far).
    for (int band : {0, 2, 3}) {
      if (!(band == 0 ? run.nearFollowsCoc : run.farFollowsCoc)) continue;
      const double radius = std::sqrt(2.0 * (Spread(result, band) - Spread(source, band)));
      const double coc = std::fabs(dof->GetCircleOfConfusionRelative(BandDistance(band))) * kH;
      EXPECT_NEAR(radius, coc / 2, 0.1 * coc / 2) << "blur radius of band " << band;
    }
    printf("edge flags %u: spread near %.2f focus %.2f far %.2f farther %.2f, focus band off by %.4f\n", run.edge, near,
           focus, far, farther, worst);
    if (run.edge != 0) continue;

    // The source above the result, for a person to look at.
    std::vector<uint8_t> bytes(size_t(kW) * kH * 2 * 4);
    for (size_t i = 0; i < size_t(kW) * kH; ++i) {
      for (int c = 0; c < 3; ++c) {
        bytes[4 * i + c] = static_cast<uint8_t>(std::clamp(source[i][c] * 4.0f, 0.0f, 1.0f) * 255);
        bytes[4 * (i + size_t(kW) * kH) + c] = static_cast<uint8_t>(std::clamp(result[i][c] * 4.0f, 0.0f, 1.0f) * 255);
      }
      bytes[4 * i + 3] = bytes[4 * (i + size_t(kW) * kH) + 3] = 255;
    }
    testimage::WritePng("dof_gather_bands", bytes, kW, kH * 2, 8);
  }
}

}  // namespace gather_bands_test
