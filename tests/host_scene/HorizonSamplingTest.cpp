// The ground's far checker must not sparkle: towards the horizon its cells shrink below a pixel, and
// one ray a pixel picks one cell or the other at random. The host's samples a pixel have to bring
// that band close to what many rays a pixel give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "scene/HostScene.h"

namespace horizon_sampling_test {

namespace {

using host::SceneFrame;
using host::SceneRenderer;

constexpr int32_t kWidth = 320, kHeight = 180;
// Ground seen farther than this is the band where the 1 m cells are a few pixels or less.
constexpr float kBandFrom = 12.0f;

SceneFrame Draw(int32_t samples, int32_t frame) {
  SceneRenderer renderer(4, samples);
  EXPECT_EQ(renderer.SamplesPerPixel(), samples);
  SceneFrame out;
  EXPECT_TRUE(renderer.Render(frame, 120, kWidth, kHeight, out));
  return out;
}

float Luminance(const SceneFrame& f, size_t pixel) {
  const float* c = &f.colour[pixel * 3];
  return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
}

// The pixels whose centre ray meets the ground beyond kBandFrom and below the far plane, from the
// camera's own matrices (not from the renderer's hit records).
std::vector<size_t> HorizonBand(const SceneFrame& f) {
  const host::CameraState& c = f.camera;
  std::vector<size_t> band;
  for (int32_t y = 0; y < f.height; ++y) {
    for (int32_t x = 0; x < f.width; ++x) {
      const float vx = ((x + 0.5f) / f.width * 2.0f - 1.0f) / c.projection.m[0][0];
      const float vy = (1.0f - (y + 0.5f) / f.height * 2.0f) / c.projection.m[1][1];
      const float dy = vx * c.view.m[1][0] + vy * c.view.m[1][1] + c.view.m[1][2];
      if (dy >= 0.0f) continue;
      const float viewZ = c.position.y / -dy;  // the ray's direction has view z 1
      if (viewZ < kBandFrom || viewZ >= c.farClip) continue;
      band.push_back(static_cast<size_t>(y) * static_cast<size_t>(f.width) + static_cast<size_t>(x));
    }
  }
  return band;
}

double MeanError(const SceneFrame& f, const SceneFrame& reference, const std::vector<size_t>& band) {
  double sum = 0.0;
  for (size_t p : band) sum += std::fabs(Luminance(f, p) - Luminance(reference, p));
  return sum / static_cast<double>(band.size());
}

}  // namespace

// At the still start and on the bright side after the turn, the host's sampling leaves at most a
// quarter of the error one ray a pixel makes against 64 rays a pixel.
TEST(HostSceneSampling, HorizonBandIsCloseToManySamplesAPixel) {
  for (int32_t frame : {2, 119}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const SceneFrame reference = Draw(64, frame), one = Draw(1, frame), host = Draw(host::kAdaptiveSamples, frame);
    const std::vector<size_t> band = HorizonBand(reference);
    ASSERT_GT(band.size(), static_cast<size_t>(kWidth) * 4) << "the band is missing from the picture";
    const double oneError = MeanError(one, reference, band), hostError = MeanError(host, reference, band);
    std::printf("frame %d: %zu band pixels, mean |error| one ray %.3g, the host's rays %.3g (%.2f of it)\n", frame,
                band.size(), oneError, hostError, hostError / oneError);
    // One ray a pixel must be visibly wrong there, or the band would test nothing.
    EXPECT_GT(oneError, 0.05 * host::kMidGrey);
    EXPECT_LE(hostError, 0.25 * oneError);
  }
}

// The depth stays one value a pixel: the centre ray's, except along an edge, where a sample meets a
// nearer object and the pixel takes that object's depth; never farther than the centre ray's. The
// objects' rectangles stay the centre ray's.
TEST(HostSceneSampling, DepthIsTheCentreRaysOrAlongAnEdgeTheNearerObjects) {
  const SceneFrame one = Draw(1, 2), host = Draw(host::kAdaptiveSamples, 2);
  size_t nearer = 0;
  for (size_t i = 0; i < one.depth.size(); ++i) {
    ASSERT_LE(host.depth[i], one.depth[i]) << i;
    nearer += host.depth[i] < one.depth[i] ? 1 : 0;
  }
  // Edges only: a small share of the picture, but some.
  EXPECT_GT(nearer, 0u);
  EXPECT_LT(nearer, one.depth.size() / 10);
  // Inside the subject, two pixels from its left edge on its middle row, every sample meets the
  // subject's face: the depth is the centre ray's.
  const int32_t row = (host.subject.y0 + host.subject.y1) / 2;
  const size_t inside = static_cast<size_t>(row) * kWidth + static_cast<size_t>(host.subject.x0) + 2;
  EXPECT_EQ(host.depth[inside], one.depth[inside]);
  EXPECT_EQ(one.subject.x0, host.subject.x0);
  EXPECT_EQ(one.subject.x1, host.subject.x1);
  EXPECT_NEAR(Luminance(one, 0), Luminance(host, 0), 1e-3f * Luminance(one, 0));
}

// A count the renderer cannot lay out falls back to the host's sampling.
TEST(HostSceneSampling, UnusableSampleCountsTakeTheHostsSampling) {
  for (int32_t samples : {-4, 2, 3, 5, 1025 * 1025}) {
    EXPECT_EQ(SceneRenderer(1, samples).SamplesPerPixel(), host::kAdaptiveSamples) << samples;
  }
  EXPECT_EQ(SceneRenderer(1, 4).SamplesPerPixel(), 4);
  EXPECT_EQ(SceneRenderer(1, 16).SamplesPerPixel(), 16);
  EXPECT_EQ(SceneRenderer(1, 1).SamplesPerPixel(), 1);
}

}  // namespace horizon_sampling_test
