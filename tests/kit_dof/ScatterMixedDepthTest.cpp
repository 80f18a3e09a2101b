// Scatter footprints that mix depths: one bright texel out of focus set into a sharp textured
// ground in focus. The point's sprites must carry the point alone, and the gather must keep the
// ground around it as it is: the ground's texels that share a scatter footprint with the point are
// at another depth, so neither its sprite nor the clearing of the light it carries may take them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <string>

#include "DofObjectFixture.h"
#include "LensProbe.h"
#include "SanitizedBuild.h"
#include "TestImage.h"

namespace scatter_mixed_depth_test {

using namespace PPFX;
using filter::Image;

namespace {

struct MixedProbe : LensProbe {
  using CDepthOfField::m_fCocScaleRelative;
  using CDepthOfField::m_pScatterSharpTexture;
};

constexpr uint32_t kW = 1280, kH = 720;
constexpr uint32_t kPx = 641, kPy = 361;

// The ground: a checker of 2 x 2 texel cells in focus, its bright cells above the brightness
// threshold (so that a footprint of the ground alone is contrasty and bright, and only its depth
// keeps it from the sprites), its dark cells below.
Image Ground(float threshold) {
  Image scene(size_t(kW) * kH);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const bool bright = (x / 2 + y / 2) % 2 == 0;
      const float v = bright ? 1.5f * threshold : 0.25f * threshold;
      scene[size_t(y) * kW + x] = {v, 0.8f * v, 0.6f * v, 0.0f};
    }
  }
  return scene;
}

// The difference the point makes, for a person: the square of 2 radius + 16 around it, mid-grey
// where the point's light spread evenly over its circle would be, and the ground's changes (red
// where it lost light, green where it gained it) at full strength beyond one level.
void WriteDifference(const std::string& name, const Image& with, const Image& without, double radius, float light) {
  const uint32_t half = uint32_t(radius) + 8, side = 2 * half;
  const double scale = 0.5 / (light / (std::numbers::pi * radius * radius));
  std::vector<uint8_t> rgba(size_t(side) * side * 4, 255);
  for (uint32_t y = 0; y < side; ++y) {
    for (uint32_t x = 0; x < side; ++x) {
      const size_t i = size_t(kPy - half + y) * kW + (kPx - half + x);
      const double added = double(with[i][0]) - without[i][0];
      uint8_t* p = &rgba[(size_t(y) * side + x) * 4];
      const uint8_t grey = uint8_t(std::clamp(added * scale, 0.0, 1.0) * 255.0 + 0.5);
      p[0] = added < -1.0 ? 255 : grey;
      p[1] = grey;
      p[2] = added < -1.0 ? 0 : grey;
    }
  }
  testimage::WritePng(name, rgba, side, side, 2);
}

}  // namespace

struct ScatterMixedDepthTest : DofObjectTest {
  std::unique_ptr<MixedProbe> object;
  void TearDown() override {
    object.reset();
    DofObjectTest::TearDown();
  }
  // The scatter object over `frame`, its sprites even discs (the lens's shapes off).
  MixedProbe* Make(CRenderTexture* frame) {
    DOF_INITPARAM p = Param(kW, kH, 4);
    p.m_bScatterMethodMode = 1;
    p.m_iScatterQuality = 0;
    object = std::make_unique<MixedProbe>();
    MixedProbe* dof = object.get();
    EXPECT_EQ(dof->Initialize(frame, &p), S_OK);
    EXPECT_EQ(dof->Lens(200.0, 1.0f, 2000.0f), S_OK);
    UseDiscSprites(dof);
    return dof;
  }
  Image Run(MixedProbe* dof, CRenderTexture* frame, const Image& scene, const std::string& name) {
    util->Resample(Half16(scene, kW, kH), frame, 0, nullptr);
    CRenderTexture* destination = Target(kW, kH);
    EXPECT_EQ(dof->ApplyDepthOfField(frame, nullptr, destination, true), S_OK);
    return Read(destination, name);
  }
};

// One texel of 40 times the threshold, out of focus in front of or behind the focus, in a ground
// in focus (Ground), blurred by radii in scatter level 1, across the hand-over from level 1 to 2
// (28 and 36 pixels) and in level 2. Against the frame of the ground alone, every pixel outside the
// point's own texel of the coarsest scatter level (the 4 x 4 pixels around it, where the composite
// blends the point's blur into its neighbours) is within one level: no dark square where the
// point's footprint was painted with its floor (the point's light spread over its circle is well
// below a level a pixel). The light the point adds within twice its radius is what it adds to the
// sharp frame (its light less the ground's texel it hides) within 5 %, and within 10 % at 72
// pixels in front, where the front layer's faint coverage of the textured ground adds some 8 %.
// Behind the focus the ground in focus hides the point's sprites, as the composite hides all that
// lies behind what is in focus: the light they cannot show stays at the point's own pixel, seen
// sharp through the ground. The composite's sharp picture, from which the sprites' light left, is
// the ground's but for the point's own pixel. Before, the ground's texels in the point's footprint
// went with the point: the clearing painted them with the footprint's floor (20 levels dark), the
// sprite carried their light, and in front the point added 86 to 92 % of its light at 28 to 72
// pixels; behind the focus the point's light was lost with its hidden sprites.
TEST_F(ScatterMixedDepthTest, OutOfFocusPointInASharpTexturedGroundTakesOnlyItsOwnLight) {
  CRenderTexture* frame = Target(kW, kH);
  MixedProbe* dof = Make(frame);
  ASSERT_FALSE(HasFailure());
  const float threshold = dof->m_vBokehAperture[1] / dof->m_fSourceScale;
  const float light = 40.0f * threshold;
  const Image ground = Ground(threshold);

  auto run = [&](const Image& scene, const std::string& name) { return Run(dof, frame, scene, name); };
  const Image without = run(ground, "dof_mixed_ground");

  struct Case {
    double radius;
    float side;        // 1 behind the focus, -1 in front
    double tolerance;  // of the light the point adds
  };
  const Case cases[] = {{28.0, -1.0f, 0.05}, {36.0, 1.0f, 0.05}, {18.0, -1.0f, 0.05}, {18.0, 1.0f, 0.05},
                        {28.0, 1.0f, 0.05},  {36.0, -1.0f, 0.05}, {72.0, -1.0f, 0.1}, {72.0, 1.0f, 0.05}};
  // A 1280 x 720 depth of field is slow under the sanitizers: there the first two cases.
  const size_t count = kSanitizedBuild ? 2 : std::size(cases);
  const size_t at = size_t(kPy) * kW + kPx;
  const double sharpAdded = double(light) - ground[at][0];
  for (const Case& c : std::span(cases, count)) {
    const std::string tag = std::string(c.side > 0 ? "behind" : "front") + "_r" + std::to_string(int(c.radius));
    SCOPED_TRACE(tag);
    const float f = c.side * float(c.radius / (kH / 2.0)) / dof->m_fCocScaleRelative;
    Image scene = ground;
    scene[at] = {light, 0.8f * light, 0.6f * light, f};
    const Image with = run(scene, "dof_mixed_" + tag);
    WriteDifference("dof_mixed_" + tag, with, without, c.radius, light);

    double added = 0, worst = 0;
    size_t worstAt = 0;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const size_t i = size_t(y) * kW + x;
        const double d = double(with[i][0]) - without[i][0];
        if (std::hypot(double(x) - kPx, double(y) - kPy) <= 2 * c.radius + 8) added += d;
        const bool ownTexel = x / 4 == kPx / 4 && y / 4 == kPy / 4;
        if (!ownTexel && std::fabs(d) > worst) {
          worst = std::fabs(d);
          worstAt = i;
        }
      }
    }
    EXPECT_LE(worst, 1.0) << "the ground changed at " << worstAt % kW << ", " << worstAt / kW;
    // The composite's sharp picture, which lost what the sprites carry, lost it at the point alone.
    const Image sharp = Read(dof->m_pScatterSharpTexture, "dof_mixed_sharp_" + tag);
    double notch = 0;
    size_t notchAt = 0;
    for (size_t i = 0; i < sharp.size(); ++i) {
      const double d = std::fabs(double(sharp[i][0]) - ground[i][0]);
      if (i != at && d > notch) {
        notch = d;
        notchAt = i;
      }
    }
    EXPECT_LE(notch, 1.0) << "the sharp picture lost light at " << notchAt % kW << ", " << notchAt / kW;
    EXPECT_LE(sharp[at][0], ground[at][0]) << "the point's light left the sharp picture";
    EXPECT_NEAR(added, sharpAdded, c.tolerance * sharpAdded) << "the point adds its light once";
  }
}

}  // namespace scatter_mixed_depth_test

namespace scatter_mixed_depth_test {

// A point behind the focus at the edge of a sharp ground: the frame's left half is the textured
// ground in focus (Ground), its right half, from the point's own texel on, a dim plane at the
// point's depth. The half of the point's circle over the ground is hidden by it; that share of the
// light stays at the point's pixel, and the half over the plane is spread there. Together the
// point adds its light within 5 %, the ground does not change, and the plane gets a fair part of
// the light spread (a point whose light all stayed at its pixel, or all went to the hidden sprite,
// fails one of the two).
TEST_F(ScatterMixedDepthTest, PointBehindTheFocusHalfHiddenByASharpGroundKeepsItsLight) {
  CRenderTexture* frame = Target(kW, kH);
  MixedProbe* dof = Make(frame);
  ASSERT_FALSE(HasFailure());
  const float threshold = dof->m_vBokehAperture[1] / dof->m_fSourceScale;
  const float light = 40.0f * threshold;
  constexpr uint32_t kEdge = kPx / 8 * 8;  // the plane starts at the point's texel of every level
  const double radii[] = {36.0, 18.0, 72.0};
  const size_t count = kSanitizedBuild ? 1 : std::size(radii);
  const size_t at = size_t(kPy) * kW + kPx;
  for (const double radius : std::span(radii, count)) {
    const std::string tag = "edge_r" + std::to_string(int(radius));
    SCOPED_TRACE(tag);
    const float f = float(radius / (kH / 2.0)) / dof->m_fCocScaleRelative;
    Image scene = Ground(threshold);
    const float dim = 0.25f * threshold;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = kEdge; x < kW; ++x) scene[size_t(y) * kW + x] = {dim, 0.8f * dim, 0.6f * dim, f};
    }
    const Image without = Run(dof, frame, scene, "dof_mixed_" + tag + "_plane");
    scene[at] = {light, 0.8f * light, 0.6f * light, f};
    const Image with = Run(dof, frame, scene, "dof_mixed_" + tag);
    WriteDifference("dof_mixed_" + tag, with, without, radius, light);

    double added = 0, spread = 0, worst = 0;
    size_t worstAt = 0;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const size_t i = size_t(y) * kW + x;
        const double d = double(with[i][0]) - without[i][0];
        if (std::hypot(double(x) - kPx, double(y) - kPy) > 2 * radius + 8) continue;
        added += d;
        if (x >= kEdge + 4) spread += d;  // beyond the point's own pixels
        if (x + 8 < kEdge && std::fabs(d) > worst) {
          worst = std::fabs(d);
          worstAt = i;
        }
      }
    }
    const double sharpAdded = double(light) - dim;
    EXPECT_LE(worst, 1.0) << "the ground changed at " << worstAt % kW << ", " << worstAt / kW;
    EXPECT_NEAR(added, sharpAdded, 0.05 * sharpAdded) << "the point adds its light once";
    EXPECT_GE(spread, 0.3 * sharpAdded) << "the point's light over the plane is spread";
  }
}

}  // namespace scatter_mixed_depth_test
