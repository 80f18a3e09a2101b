// The scalar-weight multiply-add pass has no default for its weights, unlike the tap colours of
// its siblings: a missing weight array is refused before anything is selected or drawn.
#include "GlareFixture.h"

using namespace PPFX;
using glare::GlareTest;

namespace {

TEST_F(GlareTest, ScalarWeightPassRefusesAMissingWeightArray) {
  CRenderTexture* source = Source(glare::Noise(71, 1.0f, 8 * 8), 8, 8);
  const float offsets[4 * 32] = {};
  // 9 taps go through the coloured-tap technique, 22 through the packed scalar-weight one.
  for (const uint32_t n : {9u, 22u}) {
    SCOPED_TRACE(n);
    SelectSentinel();
    const uint32_t sentinel = Current();
    EXPECT_EQ(util->DrawRectGPU_MadScalarWeightT1_Sn(0, 0, 8, 8, 0, 0, 1, 1, n, offsets, nullptr,
                                                     source->GetTexture(), 0, 0),
              E_INVALIDARG);
    EXPECT_EQ(Current(), sentinel);
  }
}

}  // namespace
