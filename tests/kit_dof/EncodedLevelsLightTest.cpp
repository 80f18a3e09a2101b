// An encoded scene through the depth of field whose levels convert its encoding: the levels are
// reduced from the scene with a pair that decodes it into light and enlarged with the pair that
// encodes it back, so that the gather averages light, not stored values. A bright point out of
// focus must add its light to the composited frame once, and a plain ground must come out as it
// went in, both read back as light through the encoding's own curves.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <span>
#include <string>

#include "DofObjectFixture.h"
#include "EncodedLight.h"
#include "LensProbe.h"
#include "SanitizedBuild.h"

namespace encoded_levels_light_test {

using namespace PPFX;
using filter::Image;

namespace {

struct LevelsProbe : LensProbe {
  using CDepthOfField::m_eScatterSourceDecode;
  using CDepthOfField::m_fCocScaleRelative;
};

constexpr uint32_t kW = 1280, kH = 720;
constexpr uint32_t kPx = 641, kPy = 361;
// The scene's range and scale: light up to 1024 times the scale, in which the tests count it.
constexpr float kRange = 1.0f, kScale = 1.0f / 1024.0f;

}  // namespace

struct EncodedLevelsLightTest : DofObjectTest {
  std::unique_ptr<LevelsProbe> object;
  void TearDown() override {
    object.reset();
    DofObjectTest::TearDown();
  }
  // The scatter object over `frame`, its sprites even discs.
  LevelsProbe* Make(CRenderTexture* frame) {
    DOF_INITPARAM p = Param(kW, kH, 4);
    p.m_bScatterMethodMode = 1;
    p.m_iScatterQuality = 0;
    object = std::make_unique<LevelsProbe>();
    LevelsProbe* dof = object.get();
    EXPECT_EQ(dof->Initialize(frame, &p), S_OK);
    EXPECT_EQ(dof->Lens(200.0, 1.0f, 2000.0f), S_OK);
    UseDiscSprites(dof);
    return dof;
  }
  // What the post-effect chain hands over for an encoded scene with a converting level filter: the
  // filter as the levels' down pair (the up pair then encodes back), the scene's range and scale to
  // the utility's decoders, and no decoding pair for the scatter, which it gives only to levels
  // that keep the stored values.
  void Route(LevelsProbe* dof, int32_t levelFilter) {
    ASSERT_EQ(dof->SetApertureFilterResampleModes(levelFilter, -1, -1), S_OK);
    ASSERT_EQ(util->SetHDRFormatFactor(kRange, kScale), S_OK);
    dof->m_fSourceScale = 1.0f;
    dof->m_eScatterSourceDecode = HDRFMTPAIR_NONE;
  }
  Image Run(LevelsProbe* dof, CRenderTexture* frame, const Image& scene, const std::string& name) {
    util->Resample(Half16(scene, kW, kH), frame, 0, nullptr);
    CRenderTexture* destination = Target(kW, kH);
    EXPECT_EQ(dof->ApplyDepthOfField(frame, nullptr, destination, true), S_OK);
    // The frame is the object's frame buffer, which the decoded frame passes through on its way to
    // the scatter: it ends as the caller left it.
    const Image kept = Read(frame, name + "_frame");
    size_t changed = 0;
    for (size_t i = 0; i < kept.size() && i < scene.size(); ++i) {
      for (int c = 0; c < 4; ++c) changed += kept[i][c] != filter::Half(scene[i][c]) ? 1 : 0;
    }
    EXPECT_EQ(changed, 0u) << "channels of the frame changed";
    return Read(destination, name);
  }
};

// One texel of 40 times the brightness threshold on a plain ground of a quarter of it, blurred by 18
// and 36 pixels (scatter level 1 and the hand-over to level 2), in front of and behind the focus,
// the ground at the point's depth or in focus, for every level filter that converts a scene's
// encoding (the Reinhard and logarithm forms, per channel and by luminance; the grey scene makes
// the luminance forms' curve the channel's). The frame holds the stored values, alpha the blur
// factor. Read back as light, the ground alone comes out within one level of itself everywhere;
// with the point, the light it adds within twice its radius is what it adds to the sharp frame
// within 5 %, and the ground beyond stays within one level. The point adds 603 to 628 of 628
// (Reinhard) and 618 to 637 of 637 (logarithm); behind the focus a ground in focus hides its
// sprites and its light stays at its pixel. Before, the scatter's sources and threshold met the
// stored values: the point never scattered, and the gather alone spread it, the composite mixing
// the levels, encoded again, with the sharp picture as stored values. Over a ground in focus the
// point added 0.6 to 27 of its light, over one at its depth 590 to 631.
TEST_F(EncodedLevelsLightTest, ConvertingLevelsKeepAPointsLightAndThePlainGround) {
  CRenderTexture* frame = Target(kW, kH);
  LevelsProbe* dof = Make(frame);
  ASSERT_FALSE(HasFailure());
  constexpr float kRatio = kRange / kScale;
  const encoded_light::Reinhard reinhard(kScale, kRatio);
  const encoded_light::Logarithm logarithm(kRange, kRatio);
  struct Encoding {
    const char* name;
    int32_t levelFilter;  // decodes the scene into light for the levels
    const encoded_light::Curve* curve;
  };
  const Encoding encodings[] = {
      {"reinhard", 2, &reinhard}, {"reinhard_lum", 5, &reinhard}, {"log", 8, &logarithm}, {"log_lum", 11, &logarithm}};
  struct Case {
    double radius;
    float side;        // 1 behind the focus, -1 in front
    bool sharpGround;  // the ground in focus, else at the point's depth
  };
  const Case cases[] = {{36.0, -1.0f, true},  {18.0, 1.0f, false}, {18.0, -1.0f, false}, {36.0, 1.0f, false},
                        {36.0, -1.0f, false}, {18.0, 1.0f, true},  {18.0, -1.0f, true},  {36.0, 1.0f, true}};
  // A 1280 x 720 depth of field is slow under the sanitizers: there one encoding and one case.
  const size_t encodingCount = kSanitizedBuild ? 1 : std::size(encodings);
  const size_t caseCount = kSanitizedBuild ? 1 : std::size(cases);
  const float threshold = dof->m_vBokehAperture[1] / dof->m_fSourceScale;  // in units of the scale
  const float ground = 0.25f * threshold, light = 40.0f * threshold;
  const size_t at = size_t(kPy) * kW + kPx;
  for (const Encoding& e : std::span(encodings, encodingCount)) {
    SCOPED_TRACE(e.name);
    Route(dof, e.levelFilter);
    auto stored = [&](float units) { return filter::Half(e.curve->Encode(units * kScale)); };
    auto units = [&](float value) { return double(e.curve->Decode(value)) / kScale; };
    const float g = stored(ground), p = stored(light);
    // What the point adds to the sharp frame, as it is stored.
    const double sharpAdded = units(p) - units(g);
    for (const Case& c : std::span(cases, caseCount)) {
      const std::string tag = std::string("dof_encoded_") + e.name + (c.side > 0 ? "_behind" : "_front") + "_r" +
                              std::to_string(int(c.radius)) + (c.sharpGround ? "_sharp" : "");
      SCOPED_TRACE(tag);
      const float f = c.side * float(c.radius / (kH / 2.0)) / dof->m_fCocScaleRelative;
      Image scene(size_t(kW) * kH, Color{g, g, g, c.sharpGround ? 0.0f : f});
      const Image without = Run(dof, frame, scene, tag + "_ground");
      double groundOff = 0;
      size_t groundAt = 0;
      for (size_t i = 0; i < without.size(); ++i) {
        const double d = std::fabs(units(without[i][0]) - ground);
        if (d > groundOff) groundOff = d, groundAt = i;
      }
      EXPECT_LE(groundOff, 1.0) << "the ground came out as " << units(without[groundAt][0]) << " at "
                                << groundAt % kW << ", " << groundAt / kW;
      scene[at] = {p, p, p, f};
      const Image with = Run(dof, frame, scene, tag);
      double added = 0, worst = 0;
      for (uint32_t y = 0; y < kH; ++y) {
        for (uint32_t x = 0; x < kW; ++x) {
          const size_t i = size_t(y) * kW + x;
          const double d = units(with[i][0]) - units(without[i][0]);
          if (std::hypot(double(x) - kPx, double(y) - kPy) <= 2 * c.radius + 8) {
            added += d;
          } else {
            worst = std::max(worst, std::fabs(d));
          }
        }
      }
      EXPECT_LE(worst, 1.0) << "the ground beyond the point's circle changed";
      EXPECT_NEAR(added, sharpAdded, 0.05 * sharpAdded) << "the point adds its light once";
    }
  }
}

}  // namespace encoded_levels_light_test
