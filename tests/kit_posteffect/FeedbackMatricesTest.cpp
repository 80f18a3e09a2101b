// The feedback pass's two transforms: matrix 2 recolours the previous frame before it is blended
// with the new one, matrix 3 moves where it is read; each is handed over only while its flag is set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../kit_texutil_filter/FilterFixture.h"
#include "GPUPostEffectObject.h"
#include "GPURenderGlare.h"
#include "GPURenderTextureArray.h"
#include "HalfBackBufferFixture.h"
#include "PostEffectFixture.h"

#define PPFX_SOURCE_FILE "FeedbackMatricesTest.cpp"

namespace feedback_matrices_test {

namespace {

using filter::Image;
using PPFX::CPostEffect;
using PPFX::CRenderTexture;

constexpr float kHalfStep = 1.0f / 2048.0f;  // one half-float step at values in [0.5, 1)

// A post-effect object on a half-float back buffer with the feedback buffers filled and read as
// half floats.
struct FeedbackMatrixTest : HalfBackBufferTest {};

// Base 0.75 of the previous frame plus 0.5 of the tone-mapped new one, the previous frame seen
// through matrix 2 while its flag is set; matrix 3 moves the previous frame only while its flag is set.
TEST_F(FeedbackMatrixTest, ColourAndPositionTransformsApplyOnlyWhileTheirFlagsAreSet) {
  Start(0x40000 | PPFX::PFXINIT_FEEDBACK);
  ASSERT_NE(effect->m_pFeedbackTonemapTexture, nullptr);
  ASSERT_EQ(effect->SetFeedbackEnable(true), S_OK);
  ASSERT_EQ(effect->SetFeedbackParameters(0.75f, 0.5f, 0.0f), S_OK);
  const Image scene = Gradient(0.05f, 0.75f);
  const Image history = Gradient(0.6f, -0.5f);
  // Swaps red and blue and halves green: a recolouring no uniform scale can imitate.
  const float recolour[16] = {0, 0, 1, 0, 0, 0.5f, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  float shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  shift[12] = 0.5f;  // well across the picture, whatever unit the frame uses
  struct Case {
    const char* name;
    bool colour, colourValid, position, positionValid;
  };
  const Case cases[] = {
      {"no transforms", false, false, false, false},
      {"colour transform", true, true, false, false},
      {"colour transform held but not flagged", true, false, false, false},
      {"position transform held but not flagged", false, false, true, false},
      {"position transform", false, false, true, true},
  };
  Image plain;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(effect->ResetColorMatrixAt(PPFX::PFXMTX_ALL), S_OK);
    if (c.colour) {
      ASSERT_EQ(effect->SetColorMatrixAt(PPFX::PFXMTX_FEEDBACK_COLOR, recolour), S_OK);
    }
    if (c.position) {
      ASSERT_EQ(effect->SetColorMatrixAt(PPFX::PFXMTX_FEEDBACK_POSITION, shift), S_OK);
    }
    effect->m_abTransformMatrixValid[PPFX::PFXMTX_FEEDBACK_COLOR] = c.colourValid ? 1 : 0;
    effect->m_abTransformMatrixValid[PPFX::PFXMTX_FEEDBACK_POSITION] = c.positionValid ? 1 : 0;
    effect->m_piFeedbackParity[0] = 1;  // entry 1 is written, entry 0 is the previous frame
    Fill(effect->m_pRenderBuffer->GetRenderTexture(effect->m_iSceneEntryIndex), scene);
    Fill(FeedbackEntry(0), history);
    Fill(FeedbackEntry(1), Image(scene.size(), Color{9, 9, 9, 9}));
    effect->m_bTonemappedFeedbackWritten = 0;
    ASSERT_EQ(effect->ApplyEffects_Feedback(effect->m_iSceneEntryIndex), S_OK);
    ASSERT_EQ(effect->m_bTonemappedFeedbackWritten, 1) << Win32Testing::GetDebugOutput();
    const Image tonemapped = Read(effect->m_pFeedbackTonemapTexture, "feedback_matrices_tonemapped");
    const Image got = Read(FeedbackEntry(1), std::string("feedback_matrices_") + std::to_string(&c - cases));
    if (c.positionValid) {
      // Moved: somewhere the previous frame is read from elsewhere.
      float largest = 0.0f;
      for (size_t i = 0; i < got.size(); ++i) largest = std::max(largest, std::fabs(got[i][0] - plain[i][0]));
      EXPECT_GT(largest, 0.02f);
      continue;
    }
    Image want(got.size());
    for (size_t i = 0; i < want.size(); ++i) {
      float previous[3] = {filter::Half(history[i][0]), filter::Half(history[i][1]), filter::Half(history[i][2])};
      if (c.colourValid) {
        const float r = previous[0], g = previous[1], b = previous[2];
        previous[0] = b;
        previous[1] = 0.5f * g;
        previous[2] = r;
      }
      for (int ch = 0; ch < 3; ++ch) want[i][ch] = 0.75f * previous[ch] + 0.5f * tonemapped[i][ch];
    }
    int wrong = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      for (int ch = 0; ch < 3; ++ch) {
        if (std::fabs(got[i][ch] - want[i][ch]) > 8.0f * kHalfStep) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
    if (!c.colour) plain = got;
  }
}

}  // namespace

}  // namespace feedback_matrices_test
