// The frame of the post-effect object on the software device: the scene bracket, the order of
// the frame's steps, the tone mapping into the back buffer, and the single effects.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <limits>
#include <vector>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceSurface.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"
#include "GPUUtil.h"
#include "FrameFixture.h"
#include "PostEffectFixture.h"
#include "TestImage.h"
#include "d3d11sw.h"
#include "ppfxMemoryAllocator.h"
#include "texutil/TexUtilPrograms.h"
#include "win32_testing.h"

#define PPFX_SOURCE_FILE "FramePipelineTest.cpp"

namespace {

using PPFX::CPostEffect;
using PPFX::CRenderTexture;

// A frame at 32 x 32 into an R8G8B8A8 back buffer, from a half-float source the host hands over.
struct FramePipeline : FrameFixture {
  // A uniform picture, handed over as the effect source.
  void SetUniformSource(float r, float g, float b) { HandOver(Uniform(r, g, b)); }

  // A black picture with a bright 2 x 2 block at the centre, handed over as the effect source: the
  // picture is mirror-symmetric about the centre lines at every halving of its size.
  void SetCentreBlockSource(float value) { HandOver(CentreBlock(value)); }
};

TEST_F(FramePipeline, EndingWithoutEffectsDrawsNothingAndClosesTheScene) {
  InitializeWith(0);
  ClearBackBuffer(0.25f);
  ASSERT_EQ(effect->BeginPostEffectScene(0, nullptr, -1.0f, 0, -1), S_OK);
  EXPECT_EQ(effect->m_bInScene, 1);
  // Refused inside the scene.
  EXPECT_EQ(effect->ApplyEffects(0), E_FAIL);
  EXPECT_TRUE(Logged("CPostEffect::ApplyEffects(): Cannot be called between BeginPostEffectScene()"));
  ASSERT_EQ(effect->EndPostEffectScene(0x2, 0), S_OK);
  EXPECT_EQ(effect->m_bInScene, 0);
  for (uint32_t texel : ReadBackBuffer()) ASSERT_EQ(texel, 0x40404040u) << "the destination was drawn";
  // A second end has no scene to close.
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(effect->EndPostEffectScene(0, 0), E_FAIL);
  EXPECT_TRUE(Logged("EndPostEffectScene() called without BeginPostEffectScene()"));
}

TEST_F(FramePipeline, NegativeClearDepthClearsToTheFarEnd) {
  InitializeWith(0);
  PPFX::CRenderTextureArray* buffer = effect->m_pRenderBuffer;
  ASSERT_NE(buffer, nullptr);
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed depth" : "plain depth");
    ASSERT_EQ(effect->SetDepthReversed(reversed, false), S_OK);
    ASSERT_EQ(effect->BeginPostEffectScene(PPFX::GPUCLEAR_DEPTH | PPFX::GPUCLEAR_STENCIL, nullptr, -1.0f, 0, -1), S_OK);
    const int32_t alternate = buffer->GetRenderTexture(-1)->GetCurrentAlternate();
    PPFX::IGPUSurface* depth = buffer->m_apDepthStencilSurface[alternate < 0 ? 0 : alternate];
    ASSERT_NE(depth, nullptr);
    ASSERT_EQ(effect->EndPostEffectScene(0x2, 0), S_OK);
    const std::vector<uint8_t> bytes = ReadBytes(depth->GetD3DResource());
    ASSERT_GE(bytes.size(), 4u);
    uint32_t first = 0;
    std::memcpy(&first, bytes.data(), 4);
    EXPECT_EQ(first & 0x00FFFFFFu, reversed ? 0u : 0x00FFFFFFu);
  }
}

TEST_F(FramePipeline, ApplyEffectsPutsTheMultisampleModeBackAlsoWhenTheFrameFails) {
  InitializeWith(0);
  SetUniformSource(0.5f, 0.5f, 0.5f);
  ASSERT_EQ(effect->SetMultisampleMode(0), S_OK);
  ASSERT_EQ(effect->ApplyEffects(0), S_OK) << Win32Testing::GetDebugOutput();
  EXPECT_EQ(effect->GetMultisampleMode(false), 0);
  // A scene entry that names nothing makes the scene's begin, and so the frame, fail.
  const int32_t scene = effect->m_iSceneEntryIndex;
  effect->m_iSceneEntryIndex = 99;
  Win32Testing::SetDebugOutputEcho(false);
  EXPECT_LT(effect->ApplyEffects(0), 0);
  Win32Testing::SetDebugOutputEcho(true);
  effect->m_iSceneEntryIndex = scene;
  EXPECT_EQ(effect->GetMultisampleMode(false), 0);
  EXPECT_EQ(effect->m_bInScene, 0);
}

// The frame tone-maps e x colour with the tone curve: a colour c at exposure e is the CPU curve of
// e c, and looks like the colour e c at exposure 1. The pre-tonemap matrix acts on the scene, the
// tone mapping's colour matrix on the displayed colour.
TEST_F(FramePipeline, ExposedColourGoesThroughTheToneCurveAndBothColourMatrices) {
  InitializeWith(0);
  ASSERT_EQ(effect->SetGlareParameters(0.0f, 0.0f, 1, 1.0f), S_OK);
  // No dither, so that equal pictures are equal to the byte.
  ASSERT_EQ(effect->SetExposureBias(1.0f, 0.0f), S_OK);
  const auto frame = [&](float r, float g, float b, float exposure) {
    SetUniformSource(r, g, b);
    EXPECT_EQ(effect->SetExposure(exposure), S_OK);
    ClearBackBuffer(0.0f);
    EXPECT_EQ(effect->ApplyEffects(0), S_OK) << Win32Testing::GetDebugOutput();
    const std::vector<uint32_t> texels = ReadBackBuffer();
    for (uint32_t texel : texels) EXPECT_EQ(texel, texels[0]) << "a uniform scene stays uniform";
    return texels[0];
  };
  const uint32_t exposed = frame(0.1f, 0.2f, 0.4f, 2.0f);
  // The default tone curve without an encoded scene is the sensitometric one, 1 - e^(-x k) with
  // k = 2.0891273 L^(1/3) + 1 for the output level L.
  const float k = 2.0891273f * std::cbrt(effect->m_fOutputLevel) + 1.0f;
  const float colour[3] = {0.1f, 0.2f, 0.4f};
  for (int c = 0; c < 3; ++c) {
    const float expected = 255.0f * (1.0f - std::exp(-2.0f * colour[c] * k));
    EXPECT_NEAR(static_cast<float>((exposed >> (8 * c)) & 0xFF), expected, 0.75f) << "channel " << c;
  }
  EXPECT_EQ(exposed, frame(0.2f, 0.4f, 0.8f, 1.0f));
  EXPECT_NE(exposed, frame(0.1f, 0.2f, 0.4f, 1.0f)) << "exposure changes the picture";
  EXPECT_EQ(effect->m_bUseSceneInPlace, 0) << "an effect source is never the scene entry";

  // A matrix that swaps red and blue and doubles them. As the pre-tonemap matrix (1) it acts on the
  // scene: the swapped colour at twice the exposure. As the tone mapping's colour matrix (0) it
  // acts on the displayed colour: the curve's bytes of the plain colour, swapped and doubled.
  const float swapAndDouble[16] = {0, 0, 2, 0, 0, 2, 0, 0, 2, 0, 0, 0, 0, 0, 0, 1};
  ASSERT_EQ(effect->SetColorMatrixAt(1, swapAndDouble), S_OK);
  EXPECT_EQ(frame(0.4f, 0.2f, 0.1f, 1.0f) & 0xFFFFFFu, exposed & 0xFFFFFFu);
  ASSERT_EQ(effect->ResetColorMatrixAt(1), S_OK);

  const uint32_t plain = frame(0.4f, 0.2f, 0.1f, 1.0f);
  ASSERT_EQ(effect->SetColorMatrixAt(0, swapAndDouble), S_OK);
  const uint32_t displayed = frame(0.4f, 0.2f, 0.1f, 1.0f);
  ASSERT_EQ(effect->ResetColorMatrixAt(0), S_OK);
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE("channel " + std::to_string(c));
    const int32_t from = static_cast<int32_t>((plain >> (8 * (2 - c))) & 0xFF);
    const int32_t expected = std::min(255, 2 * from);
    // The plain bytes are rounded once; doubled, the rounding may move the result by one.
    EXPECT_NEAR(static_cast<int32_t>((displayed >> (8 * c)) & 0xFF), expected, 1);
  }
}

TEST_F(FramePipeline, FilterOnlyModeStopsAfterDepthOfField) {
  InitializeWith(0);
  SetUniformSource(0.5f, 0.5f, 0.5f);
  ClearBackBuffer(0.25f);
  effect->m_bDepthOfFieldFilterOnly = 1;
  ASSERT_EQ(effect->BeginPostEffectScene(0, nullptr, -1.0f, 0, -1), S_OK);
  EXPECT_EQ(effect->EndPostEffectScene(0, 0), S_OK);
  effect->m_bDepthOfFieldFilterOnly = 0;
  for (uint32_t texel : ReadBackBuffer()) ASSERT_EQ(texel, 0x40404040u) << "the frame reached the tone mapping";
  // The same frame without the mode reaches the destination.
  ASSERT_EQ(effect->ApplyEffects(0), S_OK);
  EXPECT_NE(ReadBackBuffer()[0], 0x40404040u);
}

// Alpha output 2 renders the frame twice, the second time as the plain alpha picture, and composes
// both; the caller's settings are back afterwards and temporal state advanced once.
TEST_F(FramePipeline, DualOutputRunsTwiceAndKeepsTheCallersSettings) {
  PPFX::PFX_INITPARAM param;
  param.m_eAlphaOutput = 2;
  InitializeWith(0x400, &param);  // the effect-mask work
  ASSERT_NE(effect->m_pEffectColorAlphaDestinationWork, nullptr);
  SetUniformSource(0.5f, 0.25f, 0.125f);
  ASSERT_EQ(effect->SetAlphaOutputParameters(2, 1.0f), S_OK);
  ASSERT_EQ(effect->SetExposure(1.5f), S_OK);
  ASSERT_EQ(effect->SetGlareParameters(0.5f, 0.1f, 1, 1.0f), S_OK);
  const float tint[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ASSERT_EQ(effect->SetColorMatrixAt(0, tint), S_OK);
  const int32_t counter = effect->m_piFeedbackParity[0];
  const uint8_t occlusion = effect->m_AmbientOcclusion.Enable;
  ASSERT_EQ(effect->ApplyEffects(0), S_OK) << Win32Testing::GetDebugOutput();
  EXPECT_EQ(effect->m_fExposure, 1.5f);
  EXPECT_EQ(effect->m_fGlareStrength, 0.5f);
  EXPECT_EQ(effect->m_AmbientOcclusion.Enable, occlusion);
  EXPECT_EQ(effect->m_amtxTransformMatrix[0][0], 0.5f);
  EXPECT_NE(effect->m_pEffectSource, nullptr);
  EXPECT_EQ(effect->m_iEffectSourceMode, 0);
  EXPECT_EQ(effect->m_bDualOutputSecondRun, 0);
  EXPECT_EQ(effect->m_piFeedbackParity[0], counter + 1) << "temporal state advances once a frame";
  // Both work entries were drawn.
  for (int32_t entry = 0; entry < 2; ++entry) {
    SCOPED_TRACE(entry == 0 ? "colour result" : "alpha result");
    PPFX::CRenderTexture* result = effect->m_pEffectColorAlphaDestinationWork->GetRenderTexture(entry);
    ASSERT_NE(result, nullptr);
    const std::vector<uint8_t> bytes =
        ReadBytes(result->GetAlternateSurface(0)->GetD3DResource());
    size_t nonZero = 0;
    for (uint8_t byte : bytes) nonZero += byte != 0;
    EXPECT_GT(nonZero, 0u);
  }
}

// A bright block under glare of bloom and four star lines (no ghosts, no afterimage): the halo is
// mirror-symmetric about the block, fades along the star lines, and grows with the glare strength;
// without glare only the block is lit.
TEST_F(FramePipeline, GlareOfABrightBlockIsASymmetricFadingHalo) {
  InitializeWith(0);
  ASSERT_EQ(effect->SetExposureBias(1.0f, 0.0f), S_OK);
  CPostEffect::USERGLAREDEF glare{};
  glare.fGlareLuminance = 1.0f;
  glare.fBloomLuminance = 1.0f;
  glare.fStarLuminance = 1.0f;
  glare.nStarLines = 4;
  glare.fStreakLength = 1.0f;
  glare.fOddStreakLength = 1.0f;
  ASSERT_EQ(effect->SetGlareUserDefinition(&glare), S_OK);
  SetCentreBlockSource(16.0f);
  const auto frame = [&](float strength) {
    EXPECT_EQ(effect->SetGlareParameters(strength, 0.0f, 1, 1.0f), S_OK);
    EXPECT_EQ(effect->ApplyEffects(0), S_OK) << Win32Testing::GetDebugOutput();
    return ReadBackBuffer();
  };
  const auto luminance = [](uint32_t texel) {
    return static_cast<int32_t>(texel & 0xFF) + static_cast<int32_t>((texel >> 8) & 0xFF) +
           static_cast<int32_t>((texel >> 16) & 0xFF);
  };
  const std::vector<uint32_t> none = frame(0.0f);
  const std::vector<uint32_t> weak = frame(0.5f);
  const std::vector<uint32_t> strong = frame(2.0f);
  std::vector<uint8_t> picture(size_t{kSize} * kSize * 4);
  std::memcpy(picture.data(), strong.data(), picture.size());
  testimage::WritePng("frame_glare_block", picture, kSize, kSize, 8);

  constexpr UINT kHalf = kSize / 2;
  const auto inBlock = [](UINT x, UINT y) { return x + 1 >= kHalf && x <= kHalf && y + 1 >= kHalf && y <= kHalf; };
  int64_t weakEnergy = 0;
  int64_t strongEnergy = 0;
  int64_t bareEnergy = 0;
  for (UINT y = 0; y < kSize; ++y) {
    for (UINT x = 0; x < kSize; ++x) {
      const UINT i = y * kSize + x;
      if (!inBlock(x, y)) {
        ASSERT_EQ(none[i] & 0xFFFFFFu, 0u) << "without glare (" << x << ", " << y << ") is lit";
      }
      bareEnergy += luminance(none[i]);
      weakEnergy += luminance(weak[i]);
      strongEnergy += luminance(strong[i]);
    }
  }
  EXPECT_GT(weakEnergy, bareEnergy);
  EXPECT_GT(strongEnergy, weakEnergy);
  // Mirror symmetry about the block's vertical centre line, within a few steps of rounding.
  for (UINT y = 0; y < kSize; ++y) {
    for (UINT d = 0; d < kHalf; ++d) {
      ASSERT_NEAR(luminance(strong[y * kSize + kHalf - 1 - d]), luminance(strong[y * kSize + kHalf + d]), 3)
          << "row " << y << ", " << d << " texels out";
    }
  }
  // Along the row and the column through the block the light fades outwards.
  for (UINT d = 1; d + 1 < kHalf; ++d) {
    EXPECT_GE(luminance(strong[kHalf * kSize + kHalf + d]), luminance(strong[kHalf * kSize + kHalf + d + 1]));
    EXPECT_GE(luminance(strong[(kHalf + d) * kSize + kHalf]), luminance(strong[(kHalf + d + 1) * kSize + kHalf]));
  }
  EXPECT_GT(luminance(strong[kHalf * kSize + kHalf + 4]), 0) << "the halo reaches out";
}

// ---- Single effects ----

TEST_F(FramePipeline, ApertureAndDepthOfFieldFiltersRefuseOrSkipWhatTheyCannotDo) {
  BindTargets(kSize, kSize);
  ASSERT_EQ(Initialize(0, 3, 3), S_OK) << Win32Testing::GetDebugOutput();
  ASSERT_NE(effect->m_pDepthOfField, nullptr);
  EXPECT_EQ(effect->ApplyApertureFilter(2.0f, 4, 0, 1.0f, 0, false), E_INVALIDARG);
  EXPECT_EQ(effect->ApplyApertureFilter(2.0f, -1, 0, 1.0f, 0, false), E_INVALIDARG);
  // A level below 1 in whole levels is no filtering at all.
  EXPECT_EQ(effect->ApplyApertureFilter(0.75f, 0, 0, 1.0f, 0, false), 1);
  // A level to filter needs a scene to filter.
  Win32Testing::SetDebugOutputEcho(false);
  EXPECT_EQ(effect->ApplyApertureFilter(2.0f, 1, 0, 1.0f, 0, false), E_FAIL);
  EXPECT_TRUE(Logged("CPostEffect::ApplyApertureFilter(): Call while BeginPostEffectScene() and EndPostEffectScene()."));
  Win32Testing::SetDebugOutputEcho(true);

  // Depth of field that would not run this frame (no aperture): nothing done, the enable kept,
  // also when the call would have switched it on.
  ASSERT_EQ(effect->SetDepthOfFieldEnable(true), S_OK);
  effect->m_Lens.ApertureValue = 0.0f;
  effect->m_bParametersChanged = 1;
  EXPECT_EQ(effect->ApplyDepthOfFieldFilter(-1, -1, 0, 1.0f, 0, false), 1);
  EXPECT_EQ(effect->m_bDepthOfFieldEnable, 1);
  ASSERT_EQ(effect->SetDepthOfFieldEnable(false), S_OK);
  EXPECT_EQ(effect->ApplyDepthOfFieldFilter(-1, -1, 0x1000, 1.0f, 0, false), 1);
  EXPECT_EQ(effect->m_bDepthOfFieldEnable, 0);
}

TEST_F(FramePipeline, AmbientOcclusionWithoutASourceForTheKindsThatNeedNone) {
  InitializeWith(0);
  Win32Testing::SetDebugOutputEcho(false);
  EXPECT_EQ(effect->ApplyAmbientOcclusion(2, 0), E_FAIL);
  EXPECT_TRUE(Logged("CPostEffect::ApplyAmbientOcclusion(): Initialize() with PFXINIT_AMBIENTOCCLUSION flag"));
  Win32Testing::SetDebugOutputEcho(true);
  ASSERT_EQ(effect->Uninitialize(nullptr), S_OK);
  ASSERT_EQ(Initialize(0x4000000, 3, -1), S_OK) << Win32Testing::GetDebugOutput();
  Win32Testing::ClearDebugOutput();
  Win32Testing::SetDebugOutputEcho(false);
  EXPECT_EQ(effect->ApplyAmbientOcclusion(0, 0), E_FAIL);
  EXPECT_TRUE(Logged("Call SetEffectSource() before call ApplyAmbientOcclusion()"));
  Win32Testing::SetDebugOutputEcho(true);
  ASSERT_EQ(effect->SetAmbientOcclusionEnable(true), S_OK);
  EXPECT_EQ(effect->ApplyAmbientOcclusion(2, 0), S_OK) << Win32Testing::GetDebugOutput();
  EXPECT_EQ(effect->ApplyAmbientOcclusion(3, 0), S_OK) << Win32Testing::GetDebugOutput();
  EXPECT_EQ(effect->m_bNormalAndLinearDepthMade, 1);
}

// A source of another size than the work entry is resampled into it first; the blur then must not
// read the work entry while it writes it. The result equals the blur of the same picture handed
// over already at the work entry's size, and the device never sees a view read while bound.
TEST_F(FramePipeline, GaussianBlurOfAResampledSourceReadsNothingItWrites) {
  for (const int32_t workBuffers : {1, 2}) {
    SCOPED_TRACE(std::to_string(workBuffers) + " work buffers");
    PPFX::PFX_INITPARAM param;
    param.m_nWorkBuffers = workBuffers;
    InitializeWith(0x40000, &param);
    const float sigma[4] = {1.5f, 1.5f, 1.5f, 1.5f};
    ASSERT_EQ(effect->SetGaussianBlurParameters(sigma, 0.005f, 0, 0), S_OK);
    ASSERT_EQ(effect->SetGaussianBlurEnable(true), S_OK);
    d3d11sw::TestAids* aids = d3d11sw::GetTestAids(device.Get());
    ASSERT_NE(aids, nullptr);
    const UINT hazards = aids->GetHazardCount();

    // A 16 x 16 source with a bright texel.
    std::vector<float> rgba(16 * 16 * 4, 0.0f);
    for (int c = 0; c < 4; ++c) rgba[(5 * 16 + 7) * 4 + c] = 8.0f;
    HandOver(rgba, 16);
    ClearBackBuffer(0.0f);
    ASSERT_EQ(effect->ApplyGaussianBlur(0), S_OK) << Win32Testing::GetDebugOutput();
    EXPECT_EQ(aids->GetHazardCount(), hazards);
    const std::vector<uint32_t> resampled = ReadBackBuffer();

    // The same picture at the work entry's size, resampled by the same utility.
    auto* same = PFX_NEW("test source") CRenderTexture("FramePipelineSource");
    ASSERT_NE(same, nullptr);
    ASSERT_EQ(same->InitializeDevice(effect->m_pGPUDevice), S_OK);
    ASSERT_EQ(same->InitializeWith(0, kSize, kSize, DXGI_FORMAT_R16G16B16A16_FLOAT), S_OK);
    {
      PPFX::CScopedTextureUtil hold;
      const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
      ASSERT_EQ(hold.Get()->Resample(effect->m_pEffectSource, same, 0, white), S_OK);
    }
    ASSERT_EQ(effect->SetEffectSource(same, 0), S_OK);
    ClearBackBuffer(0.0f);
    ASSERT_EQ(effect->ApplyGaussianBlur(0), S_OK);
    EXPECT_EQ(ReadBackBuffer(), resampled);
    EXPECT_EQ(aids->GetHazardCount(), hazards);
    size_t lit = 0;
    for (uint32_t texel : resampled) lit += (texel & 0xFFFFFFu) != 0;
    EXPECT_GT(lit, 9u) << "the bright texel is spread";

    ASSERT_EQ(effect->SetEffectSource(static_cast<CRenderTexture*>(nullptr), 0), S_OK);
    same->Release();
    ASSERT_EQ(effect->Uninitialize(nullptr), S_OK);
  }
}

// Inside a scene the blur filter works on the scene's current entry. With one work buffer the blur
// ends in the work entry, so when that entry is the scene's it is blurred where it is, without a
// copy; any other entry is copied into the work entry, and the result back (once by the filter and
// once more by the bracket that re-opens the scene, which finds the result in another entry).
TEST_F(FramePipeline, GaussianBlurFilterCopiesOnlyAnEntryThatIsNotTheWorkEntry) {
  PPFX::PFX_INITPARAM param;
  param.m_nRenderBuffers = 1;
  InitializeWith(0x40000, &param);
  d3d11sw::TestAids* aids = d3d11sw::GetTestAids(device.Get());
  ASSERT_NE(aids, nullptr);
  const float sigma[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const auto drawsOfAFilter = [&](int32_t extraEntry) {
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    EXPECT_EQ(effect->BeginPostEffectScene(PPFX::GPUCLEAR_COLOR, grey, -1.0f, 0, extraEntry), S_OK);
    aids->SetJournalEnabled(true);
    aids->ClearJournal();
    EXPECT_EQ(effect->ApplyGaussianBlurFilter(sigma, white, 0.005f, 0, 1.0f, 0, false), 1)
        << "no restore was pending";
    size_t draws = 0;
    for (const d3d11sw::JournalEntry& entry : aids->GetJournal()) draws += entry.call.rfind("Draw", 0) == 0;
    aids->SetJournalEnabled(false);
    EXPECT_EQ(effect->m_bInScene, 1) << "the scene is open again";
    EXPECT_EQ(effect->m_iCurrentTargetIndex,
              extraEntry < 0 ? effect->m_iSceneEntryIndex : effect->m_iExtraEntryBase + extraEntry);
    EXPECT_EQ(effect->EndPostEffectScene(0x2, 0), S_OK);
    return draws;
  };
  ASSERT_EQ(effect->m_iSceneEntryIndex, effect->m_iWorkEntryIndex) << "the scene entry is the work entry";
  const size_t inPlace = drawsOfAFilter(-1);
  const size_t copied = drawsOfAFilter(0);
  EXPECT_GT(inPlace, 0u);
  EXPECT_EQ(copied, inPlace + 3);

  // Without the feature the filter warns and does nothing; outside a scene it is refused.
  Win32Testing::SetDebugOutputEcho(false);
  EXPECT_EQ(effect->ApplyGaussianBlurFilter(sigma, white, 0.005f, 0, 1.0f, 0, false), E_FAIL);
  EXPECT_TRUE(Logged("CPostEffect::ApplyGaussianBlurFilter(): Call while BeginPostEffectScene()"));
  Win32Testing::SetDebugOutputEcho(true);
}

// A blur the filter cannot draw answers the filter's error, not success: values that are not
// finite are refused before the scene is closed, a colour gain that would overflow the picture by
// the filter itself. Either way the scene is open again on its own picture, which the frame shows.
TEST_F(FramePipeline, RefusedGaussianBlurFilterAnswersItsErrorAndKeepsTheScene) {
  InitializeWith(0x40000);
  ASSERT_EQ(effect->SetExposureBias(1.0f, FLT_MAX), S_OK);
  ASSERT_EQ(effect->SetGlareParameters(0.0f, 0.0f, 1, 1.0f), S_OK);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float sigma[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const float nanSigma[4] = {1.0f, nan, 1.0f, 1.0f};
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const float infColour[4] = {1.0f, 1.0f, inf, 1.0f};
  const float hugeColour[4] = {FLT_MAX, FLT_MAX, FLT_MAX, 1.0f};
  const struct {
    const char* name;
    const float* sigma;
    const float* colour;
    float scale;
  } cases[] = {
      {"NaN sigma", nanSigma, white, 0.005f},
      {"infinite colour", sigma, infColour, 0.005f},
      {"infinite scale", sigma, white, inf},
      {"colour past what a picture holds", sigma, hugeColour, 0.005f},
  };
  const float grey[4] = {0.25f, 0.25f, 0.25f, 1.0f};
  const auto frameOf = [&](const auto& between) {
    EXPECT_EQ(effect->BeginPostEffectScene(PPFX::GPUCLEAR_COLOR, grey, -1.0f, 0, -1), S_OK);
    between();
    EXPECT_EQ(effect->m_bInScene, 1) << "the scene is open again";
    EXPECT_EQ(effect->EndPostEffectScene(0x2, 0), S_OK);
    ClearBackBuffer(0.0f);
    EXPECT_EQ(effect->ApplyEffects(0), S_OK);
    return ReadBackBuffer();
  };
  const std::vector<uint32_t> plain = frameOf([] {});
  ASSERT_GT(Luminance(plain[0]), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Win32Testing::SetDebugOutputEcho(false);
    const std::vector<uint32_t> picture = frameOf([&] {
      EXPECT_EQ(effect->ApplyGaussianBlurFilter(c.sigma, c.colour, c.scale, 0, 1.0f, 0, false), E_INVALIDARG);
    });
    Win32Testing::SetDebugOutputEcho(true);
    EXPECT_EQ(picture, plain);
  }
}

}  // namespace
