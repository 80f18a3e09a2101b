// The smallest calls of the object's entries that once went wrong, a row each: drawn in place (the
// frame buffer standing in for the source and the destination), a picture the levels cannot
// reach, a work texture that is the destination or the source, a fraction that is not a number.
// A row either draws the picture worked out here or refuses with nothing changed.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "DoorsFixture.h"

namespace dof_doors {

using namespace PPFX;
using filter::Image;

namespace {

constexpr Color kGrey = {0.8f, 0.8f, 0.8f, 1.0f};
constexpr Color kMarker = {0.0f, 0.25f, 1.0f, 0.5f};
// Level 0's tint when the levels are visualised.
constexpr float kTint0[3] = {0.25f, 1.0f, 0.25f};
constexpr float kTolerance = 4e-3f;

Color Mix(Color a, Color b, float f) {
  return {a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f, a[3] + (b[3] - a[3]) * f};
}

::testing::AssertionResult AllNear(const Image& got, Color want) {
  if (got.empty()) return ::testing::AssertionFailure() << "nothing read";
  for (size_t i = 0; i < got.size(); ++i) {
    for (int c = 0; c < 4; ++c) {
      if (!(std::fabs(got[i][c] - want[c]) <= kTolerance)) {
        return ::testing::AssertionFailure()
               << "texel " << i << " channel " << c << " is " << got[i][c] << ", not " << want[c];
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

struct DofDoorsMinimalCalls : DoorsTest {};

// Drawn in place, each entry reads a copy of the frame: a flat grey frame stays grey through the
// levels and the composite, and a quarter of level 0 (tinted) blends with three quarters of the
// frame as it was, not of what the blend is drawing.
TEST_F(DofDoorsMinimalCalls, InPlaceCallsDrawFromTheFrameAsItWas) {
  const Color tinted = {kGrey[0] * kTint0[0], kGrey[1] * kTint0[1], kGrey[2] * kTint0[2], 1.0f};
  const struct {
    const char* name;
    std::function<HRESULT(DoorsProbe*)> call;
    Color expected;
  } rows[] = {
      {"fraction of the first level, frame in place",
       [](DoorsProbe* d) { return d->ApplyApertureFilter(0.25f, nullptr, nullptr, -1, -1, true); },
       Mix(kGrey, tinted, 0.25f)},
      {"the frame's depth of field, frame in place",
       [](DoorsProbe* d) { return d->ApplyDepthOfField(nullptr, nullptr, nullptr, true); }, kGrey},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DoorsProbe* dof = Object();
    // The frame is level 0's own source: the in-place frame is read by the level chain as well.
    ASSERT_EQ(dof->Level(0).m_pSource, frame);
    dof->m_bApertureFilterLevelVisualize = 1;
    ASSERT_EQ(frame->ClearAllLevels(kGrey.data()), S_OK);
    EXPECT_EQ(row.call(dof), S_OK);
    EXPECT_TRUE(AllNear(Read(frame, "dof_doors_in_place"), row.expected));
  }
}

// Calls that cannot draw a sound picture refuse before they change anything.
TEST_F(DofDoorsMinimalCalls, RefusalsChangeNothing) {
  const struct {
    const char* name;
    bool scatter;
    std::function<HRESULT(DoorsProbe*, CRenderTexture* source, CRenderTexture* destination, CRenderTexture* wide)> call;
  } rows[] = {
      // No level is within eight times its width: the levels would answer with the last picture.
      {"a picture more than eight times wider than level 0", false,
       [](DoorsProbe* d, CRenderTexture*, CRenderTexture* destination, CRenderTexture* wide) {
         return d->ApplyApertureFilter(1.0f, wide, destination, -1, -1, true);
       }},
      {"a fraction that is not a number", false,
       [](DoorsProbe* d, CRenderTexture* source, CRenderTexture* destination, CRenderTexture*) {
         return d->ApplyApertureFilter(NAN, source, destination, -1, -1, true);
       }},
      // The scatter's pre-pass draws into the work texture, which the composite then reads.
      {"the destination as the scatter's work texture", true,
       [](DoorsProbe* d, CRenderTexture* source, CRenderTexture* destination, CRenderTexture*) {
         return d->ApplyDepthOfField(source, destination, destination, true);
       }},
      {"the source as the scatter's work texture", true,
       [](DoorsProbe* d, CRenderTexture* source, CRenderTexture* destination, CRenderTexture*) {
         return d->ApplyDepthOfField(source, source, destination, true);
       }},
      {"the bokeh blur drawing into its source", true,
       [](DoorsProbe* d, CRenderTexture* source, CRenderTexture*, CRenderTexture*) {
         const float one[4] = {1, 1, 1, 1};
         return d->ImageBasedBokehBlur(2, 0, source, source, nullptr, one, 0.05f, 0.1f, true, false, 0);
       }},
      {"the bokeh blur drawing into its mask", true,
       [](DoorsProbe* d, CRenderTexture* source, CRenderTexture* destination, CRenderTexture*) {
         const float one[4] = {1, 1, 1, 1};
         return d->ImageBasedBokehBlur(2, 1, source, destination, destination, one, 0.05f, 0.1f, false, false, 0);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DoorsProbe* dof = Object(row.scatter);
    CRenderTexture* source = Filled(kGrey);
    CRenderTexture* destination = Filled(kMarker);
    CRenderTexture* wide = Filled(kGrey, 8 * kW + 8, 4);
    const Fingerprint before = Print(dof, {source, destination});
    EXPECT_EQ(row.call(dof, source, destination, wide), E_INVALIDARG);
    EXPECT_EQ(Differences(before, Print(dof, {source, destination})), "");
  }
}

}  // namespace dof_doors
