// A pass that has no program is found before the filter draws anything: the filter refuses with
// every texture as it was, its sampler modes included.
#include <algorithm>
#include <string>
#include <vector>

#include "FilterFixture.h"

namespace filter {
namespace {

using PPFX::CRenderTexture;

constexpr Color kMarker = {0.25f, 0.5f, 0.75f, 1.0f};

// Takes away the coloured-tap techniques of `fromTaps` taps and more for the life of the object.
class NoWideTaps {
 public:
  NoWideTaps(PPFX::CTextureUtil& util, uint32_t fromTaps)
      : rows_(util.m_shaderSet.tech_MadT1_Sn), first_(fromTaps - 1), saved_(&rows_[first_][0], &rows_[32][0]) {
    std::fill(&rows_[first_][0], &rows_[32][0], 0u);
  }
  ~NoWideTaps() { std::copy(saved_.begin(), saved_.end(), &rows_[first_][0]); }
  NoWideTaps(const NoWideTaps&) = delete;
  NoWideTaps& operator=(const NoWideTaps&) = delete;

 private:
  PPFX::TechRow* rows_;
  uint32_t first_;
  std::vector<uint32_t> saved_;
};

struct FilterFailureTest : FilterTest {
  CRenderTexture* Marked() { return Half16(Image(size_t{kW} * kH, kMarker)); }
  static bool All(const Image& image, const Color& c) {
    return std::all_of(image.begin(), image.end(), [&](const Color& p) { return p == c; });
  }
};

// Count 9: each rhombus is a 4-tap pass into work 3 and a 5-tap pass into work g. Without 5-tap
// techniques the rhombi's second passes cannot draw: the filter refuses before the first pass,
// and every texture keeps its sampler mode.
TEST_F(FilterFailureTest, BokehWithoutARhombusPassDrawsNothing) {
  CRenderTexture* source = Half16(Delta());
  CRenderTexture* destination = Marked();
  CRenderTexture* work[4] = {Marked(), Marked(), Marked(), Marked()};
  CRenderTexture* const all[6] = {source, destination, work[0], work[1], work[2], work[3]};
  for (int i = 0; i < 6; ++i) ASSERT_EQ(all[i]->GetTexture()->SetSamplerStateMode(i + 1), S_OK);
  {
    NoWideTaps gone(*util, 5);
    EXPECT_EQ(util->HexagonalBokehFilter(source, destination, work, 9, 0.0f, 1.0f, 2.0f, 0, nullptr, nullptr, nullptr,
                                         false, 0, 0),
              E_NOTIMPL);
  }
  for (int i = 0; i < 6; ++i) EXPECT_EQ(all[i]->GetTexture()->GetSamplerStateMode(), i + 1) << i;
  EXPECT_TRUE(All(Read(work[3], "failed_bokeh_work3"), kMarker));
  EXPECT_TRUE(All(Read(work[0], "failed_bokeh_work0"), kMarker));
  EXPECT_TRUE(All(Read(work[1], "failed_bokeh_work1"), kMarker));
  EXPECT_TRUE(All(Read(destination, "failed_bokeh_destination"), kMarker));
}

// The large disc's box (7 merged taps) could draw; its 28-tap disc cannot: the filter refuses
// before the box, and leaves both work textures as they were.
TEST_F(FilterFailureTest, LargeDiscWithoutTheDiscPassDrawsNothing) {
  CRenderTexture* source = Half16(Delta());
  CRenderTexture* workA = Marked();
  CRenderTexture* workB = Marked();
  CRenderTexture* result = Marked();
  {
    NoWideTaps gone(*util, 9);
    EXPECT_EQ(util->DiscFilterLarge(source, workA, workB, result, 1.0f, true, 0, nullptr, false, false, 0, 0),
              E_NOTIMPL);
  }
  EXPECT_TRUE(All(Read(workA, "failed_disc_box"), kMarker));
  EXPECT_TRUE(All(Read(workB, "failed_disc_work"), kMarker));
  EXPECT_TRUE(All(Read(result, "failed_disc_result"), kMarker));
  EXPECT_EQ(workA->GetTexture()->GetSamplerStateMode_Filter(), 0);
  EXPECT_EQ(workB->GetTexture()->GetSamplerStateMode_Filter(), 0);
}

// The two-pass Gaussian sets point sampling on its two textures for point taps; a pass without a
// program is refused before that, and neither texture is written.
TEST_F(FilterFailureTest, GaussianFailureLeavesTheTexturesBilinear) {
  CRenderTexture* source = Half16(Delta());
  CRenderTexture* temporary = Marked();
  CRenderTexture* destination = Marked();
  const float sigma[4] = {3.0f, 3.0f, 3.0f, 3.0f};
  {
    NoWideTaps gone(*util, 5);
    EXPECT_EQ(util->GaussianFilterMax29x29_2Pass(source, temporary, destination, sigma, 1.0f, -15.0f, 0, nullptr,
                                                 false, false, true, 0, 0),
              E_NOTIMPL);
  }
  EXPECT_EQ(source->GetTexture()->GetSamplerStateMode_Filter(), 0);
  EXPECT_EQ(temporary->GetTexture()->GetSamplerStateMode_Filter(), 0);
  EXPECT_TRUE(All(Read(temporary, "failed_gauss_temporary"), kMarker));
  EXPECT_TRUE(All(Read(destination, "failed_gauss_destination"), kMarker));
}

}  // namespace
}  // namespace filter
