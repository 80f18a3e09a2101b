// An effect source the frame itself writes: the kit's own render buffer handed back as the source
// would have the source copy read and write one texture.
#include <gtest/gtest.h>

#include <vector>

#include "FrameFixture.h"
#include "GPURenderTextureArray.h"

namespace {

using PPFX::CRenderTexture;

struct SourceEntry : FrameFixture {};

// The render buffer as the source is refused with the source and its mode left as they were, and
// the next frame draws the source that was set before, as a frame that never saw the refusal does.
TEST_F(SourceEntry, TheRenderBufferAsSourceIsRefusedAndTheFrameKeepsItsSource) {
  InitializeWith(0);
  ASSERT_EQ(effect->SetExposureBias(1.0f, FLT_MAX), S_OK);
  ASSERT_EQ(effect->SetGlareParameters(0.0f, 0.0f, 1, 1.0f), S_OK);
  HandOver(CentreBlock(2.0f));
  const std::vector<uint32_t> expected = Frame();
  size_t lit = 0;
  for (const uint32_t texel : expected) lit += Luminance(texel) > 0;
  ASSERT_EQ(lit, 4u) << "the reference frame shows the block";

  CRenderTexture* const source = effect->m_pEffectSource;
  const int32_t mode = effect->m_iEffectSourceMode;
  CRenderTexture* const work = effect->m_pRenderBuffer->GetRenderTexture(effect->m_iWorkEntryIndex);
  CRenderTexture* const scene = effect->GetSceneRenderTexture();
  ASSERT_NE(work, nullptr);
  ASSERT_EQ(scene->GetTexture(), work->GetTexture()) << "the scene is drawn in the work entry";
  for (CRenderTexture* const refused : {scene, work}) {
    for (const int32_t m : {0, 1}) {
      EXPECT_EQ(effect->SetEffectSource(refused, m), E_INVALIDARG);
      EXPECT_EQ(effect->m_pEffectSource, source);
      EXPECT_EQ(effect->m_iEffectSourceMode, mode);
    }
  }
  ClearBackBuffer(0.0f);
  EXPECT_EQ(Frame(), expected);
}

}  // namespace
