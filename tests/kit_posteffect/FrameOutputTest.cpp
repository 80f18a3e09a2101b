// What the frame shows: the dither switch as the exposure setters store it, the glare modulator,
// a refused glare, the anti-aliasing distance falloff, the texture the last tone mapping reads,
// the feedback history on screen, a failed mask composite, and the surfaces passes draw after a
// resolve.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "FrameFixture.h"
#include "GPUGlareDef.h"
#include "GPURenderGlare.h"
#include "GPURenderTextureArray.h"
#include "TestImage.h"

namespace {

using PPFX::CPostEffect;
using PPFX::CRenderTexture;

struct FrameOutput : FrameFixture {
  // A glare of bloom and four star lines that a bright block lights around itself.
  void UseStarGlare() {
    CPostEffect::USERGLAREDEF glare{};
    glare.fGlareLuminance = 1.0f;
    glare.fBloomLuminance = 1.0f;
    glare.fStarLuminance = 1.0f;
    glare.nStarLines = 4;
    glare.fStreakLength = 1.0f;
    glare.fOddStreakLength = 1.0f;
    ASSERT_EQ(effect->SetGlareUserDefinition(&glare), S_OK);
    ASSERT_EQ(effect->SetExposureBias(1.0f, 0.0f), S_OK);
  }
  // Light outside the centre block, summed over the picture.
  static int64_t HaloEnergy(const std::vector<uint32_t>& picture) {
    int64_t energy = 0;
    for (UINT y = 0; y < kSize; ++y) {
      for (UINT x = 0; x < kSize; ++x) {
        if (!InCentreBlock(x, y)) energy += Luminance(picture[y * kSize + x]);
      }
    }
    return energy;
  }
  static void WritePicture(const char* name, const std::vector<uint32_t>& texels) {
    std::vector<uint8_t> bytes(texels.size() * 4);
    std::memcpy(bytes.data(), texels.data(), bytes.size());
    testimage::WritePng(name, bytes, kSize, kSize, 8);
  }
};

// "No dither" handed to either exposure setter keeps a flat grey scene flat at the tone curve's
// value: 1 - e^(-x k), k = 2.0891273 L^(1/3) + 1 at the output level L (0.5).
TEST_F(FrameOutput, NoDitherKeepsAFlatGreyFlat) {
  InitializeWith(0);
  ASSERT_EQ(effect->SetGlareParameters(0.0f, 0.0f, 1, 1.0f), S_OK);
  HandOver(Uniform(0.25f, 0.25f, 0.25f));
  const float k = 2.0891273f * std::cbrt(0.5f) + 1.0f;
  const float expected = 255.0f * (1.0f - std::exp(-0.25f * k));
  struct Case {
    const char* setter;
    HRESULT (*set)(CPostEffect&);
  } cases[] = {
      {"SetExposureParameters", [](CPostEffect& e) { return e.SetExposureParameters(1.0f, 1.0f, -1, 32.0f, FLT_MAX); }},
      {"SetExposureBias", [](CPostEffect& e) { return e.SetExposureBias(1.0f, FLT_MAX); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setter);
    ASSERT_EQ(effect->SetExposureBias(1.0f, -FLT_MAX), S_OK);
    ASSERT_EQ(c.set(*effect), S_OK);
    ClearBackBuffer(0.0f);
    const std::vector<uint32_t> picture = Frame();
    WritePicture((std::string("no_dither_") + c.setter).c_str(), picture);
    for (size_t i = 0; i < picture.size(); ++i) {
      for (int ch = 0; ch < 3; ++ch) {
        ASSERT_NEAR(Channel(picture[i], ch), expected, 1.0f) << "texel " << i << ", channel " << ch;
      }
    }
  }
}

// The modulator multiplies the glare source by one channel of its texture: the red channel of a
// red modulator (1) leaves the glare as it is, its green channel (0) takes it all away. A small
// modulator is used as it is, a large one is resampled first; both give the same glare.
TEST_F(FrameOutput, GlareModulatorScalesTheGlareByItsChannel) {
  InitializeWith(PPFX::PFXINIT_GLAREMODULATOR);
  UseStarGlare();
  HandOver(CentreBlock(16.0f));
  ASSERT_EQ(effect->SetGlareParameters(0.0f, 0.0f, 1, 1.0f), S_OK);
  const std::vector<uint32_t> none = Frame();
  ASSERT_EQ(HaloEnergy(none), 0);
  ASSERT_EQ(effect->SetGlareParameters(2.0f, 0.0f, 1, 1.0f), S_OK);
  const std::vector<uint32_t> plain = Frame();
  ASSERT_GT(HaloEnergy(plain), 0) << "the unmodulated glare lights the block's surroundings";

  ASSERT_NE(effect->m_pRenderGlare, nullptr);
  const UINT glareWidth = effect->m_pRenderGlare->m_Param.uiWidth;
  ASSERT_GT(glareWidth, 0u);
  for (const UINT size : {glareWidth, 4 * glareWidth}) {
    ID3D11ShaderResourceView* red = MakeHalfTexture(Uniform(1.0f, 0.0f, 0.0f, 1.0f, size), size);
    for (const int32_t channel : {1, 2}) {
      SCOPED_TRACE("modulator " + std::to_string(size) + " wide, channel " + std::to_string(channel));
      ASSERT_EQ(effect->SetGlareModulatorSource(channel, reinterpret_cast<uint64_t>(red), size, size,
                                                DXGI_FORMAT_R16G16B16A16_FLOAT),
                S_OK);
      Win32Testing::ClearDebugOutput();
      const std::vector<uint32_t> modulated = Frame();
      EXPECT_FALSE(Logged("GenerateGlare() failed")) << Win32Testing::GetDebugOutput();
      if (channel == 1) {
        WritePicture(("glare_modulated_" + std::to_string(size)).c_str(), modulated);
        for (size_t i = 0; i < modulated.size(); ++i) {
          for (int ch = 0; ch < 3; ++ch) {
            ASSERT_NEAR(Channel(modulated[i], ch), Channel(plain[i], ch), 2) << "texel " << i;
          }
        }
      } else {
        EXPECT_EQ(HaloEnergy(modulated), 0);
      }
    }
  }
  // Without a modulator texture the scene itself modulates: the dark surroundings stay dark, the
  // block still spreads its glare.
  ASSERT_EQ(effect->SetGlareModulatorSource(1, static_cast<CRenderTexture*>(nullptr)), S_OK);
  EXPECT_GT(HaloEnergy(Frame()), 0);
  EXPECT_FALSE(Logged("GenerateGlare() failed")) << Win32Testing::GetDebugOutput();
}

// A frame whose glare is refused shows no glare, not the glare of the frame before.
TEST_F(FrameOutput, RefusedGlareLeavesNoGlareOnScreen) {
  InitializeWith(0);
  UseStarGlare();
  HandOver(CentreBlock(16.0f));
  ASSERT_EQ(effect->SetGlareParameters(2.0f, 0.0f, 1, 1.0f), S_OK);
  ASSERT_GT(HaloEnergy(Frame()), 0);
  // A preset glare without the preset table is refused by the glare renderer.
  ASSERT_EQ(effect->SetGlareType(1), S_OK);
  PPFX::GLAREDEF* presets = PPFX::g_pGlareDefs;
  PPFX::g_pGlareDefs = nullptr;
  Win32Testing::ClearDebugOutput();
  const HRESULT hr = effect->ApplyEffects(0);
  PPFX::g_pGlareDefs = presets;
  EXPECT_EQ(hr, S_OK) << "the frame goes on without glare";
  EXPECT_TRUE(Logged("m_pRenderGlare->GenerateGlare() failed"));
  const std::vector<uint32_t> refused = ReadBackBuffer();
  EXPECT_EQ(HaloEnergy(refused), 0) << "the previous frame's glare came back";
  size_t litBlock = 0;
  for (UINT y = 0; y < kSize; ++y) {
    for (UINT x = 0; x < kSize; ++x) litBlock += InCentreBlock(x, y) && Luminance(refused[y * kSize + x]) > 0;
  }
  EXPECT_EQ(litBlock, 4u) << "the scene itself is still tone-mapped";
}

// The anti-aliasing falloff pair maps a depth factor to 1 at the start distance and 0 at the end
// distance (the distances as SetAntialiasFalloffDistance takes them), linear in device depth.
TEST_F(FrameOutput, AntialiasFalloffRunsFromTheStartToTheEndDistance) {
  InitializeWith(PPFX::PFXINIT_ANTIALIAS_DISTANCEFALLOFF);
  const float nearZ = 0.5f, farZ = 200.0f, start = 5.0f, end = 40.0f;
  ASSERT_EQ(effect->SetRenderScenePerspective(nearZ, farZ, 1.0f), S_OK);
  ASSERT_EQ(effect->SetAntialiasFalloffDistance(start, end, false), S_OK);
  float pair[2] = {};
  ASSERT_TRUE(effect->GetAntialiasFalloffFactors(pair));

  // Device depth of a distance, and the depth factor that stands for it: the inverse of the
  // factor's conversion (i, j) after the factor's reference distance r is taken out.
  const auto deviceDepth = [&](double d) { return (d - nearZ) * farZ / ((farZ - nearZ) * d); };
  const double r = effect->m_fDepthFactorReferenceDistance;
  const double i = effect->m_vDepthFactorConvertVector[2], j = effect->m_vDepthFactorConvertVector[3];
  const double k = (farZ - nearZ) * r / (static_cast<double>(nearZ) * farZ);
  const auto factorOf = [&](double d) { return (deviceDepth(d) * k + (1.0 - r / nearZ) - j) / i; };
  const auto ramp = [&](double d) { return pair[0] * factorOf(d) + pair[1]; };
  const double middle = 12.0;
  const struct {
    double distance, expected;
  } cases[] = {{start, 1.0},
               {end, 0.0},
               {middle, (deviceDepth(middle) - deviceDepth(end)) / (deviceDepth(start) - deviceDepth(end))}};
  for (const auto& c : cases) EXPECT_NEAR(ramp(c.distance), c.expected, 1e-3) << "at " << c.distance << " m";

  // Without a falloff window there is no pair.
  ASSERT_EQ(effect->SetAntialiasFalloffDistance(0.0f, 0.0f, false), S_OK);
  EXPECT_FALSE(effect->GetAntialiasFalloffFactors(pair));
}

// The texture the last tone mapping reads in place of the scene: the feedback history while
// feedback runs, else the tone-mapped copy only when a resample filter or the colour grading needs
// it (the copy is the current feedback entry when feedback was initialised).
TEST_F(FrameOutput, TonemapFeedbackTextureFollowsFeedbackResampleAndGrading) {
  struct Case {
    const char* name;
    bool feedbackFeature, feedbackOn;
    int32_t filter;  // -1: the initialisation's filter (2)
    bool grading;
    enum { kNone, kConvolution, kFeedbackEntry } expected;
  } cases[] = {
      {"plain frame", false, false, 0, false, Case::kNone},
      {"resample filter of the initialisation", false, false, -1, false, Case::kConvolution},
      {"resample filter 2", false, false, 2, false, Case::kConvolution},
      {"colour grading", false, false, 0, true, Case::kConvolution},
      {"feedback on", true, true, 0, false, Case::kFeedbackEntry},
      {"feedback feature, resample filter", true, false, -1, false, Case::kFeedbackEntry},
      {"feedback feature, plain frame", true, false, 0, false, Case::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PPFX::PFX_INITPARAM param;
    param.m_eTonemapResampleFilter = 2;
    InitializeWith(c.feedbackFeature ? PPFX::PFXINIT_FEEDBACK : 0, &param);
    if (c.feedbackFeature) {
      ASSERT_EQ(effect->SetFeedbackEnable(c.feedbackOn), S_OK);
    }
    ASSERT_EQ(effect->SetTonemapResampleFilter(c.filter, 1.0f), S_OK);
    effect->m_bApplyColorGradingLut = c.grading ? 1 : 0;
    CRenderTexture* expected = nullptr;
    if (c.expected == Case::kConvolution) {
      expected = effect->m_pTonemapConvolutionTexture;
      ASSERT_NE(expected, nullptr);
    } else if (c.expected == Case::kFeedbackEntry) {
      const int32_t view = effect->m_iActiveView;
      expected = effect->m_ppFeedbackBuffer[view]->GetRenderTexture(effect->m_piFeedbackParity[view] & 1);
      ASSERT_NE(expected, nullptr);
    }
    EXPECT_EQ(effect->GetTonemapFeedbackTexture(), expected);
    effect->m_bApplyColorGradingLut = 0;
    ASSERT_EQ(effect->Uninitialize(nullptr), S_OK);
    extraViews.clear();
  }
}

// With feedback on, the screen shows the blended history: a grey frame followed by black frames
// fades out instead of turning black at once.
TEST_F(FrameOutput, FeedbackHistoryReachesTheScreen) {
  InitializeWith(PPFX::PFXINIT_FEEDBACK);
  ASSERT_EQ(effect->SetGlareParameters(0.0f, 0.0f, 1, 1.0f), S_OK);
  ASSERT_EQ(effect->SetExposureBias(1.0f, 0.0f), S_OK);
  ASSERT_EQ(effect->SetFeedbackEnable(true), S_OK);
  ASSERT_EQ(effect->SetFeedbackParameters(0.5f, 0.5f, 0.0f), S_OK);
  HandOver(Uniform(0.5f, 0.5f, 0.5f));
  const int32_t grey = Luminance(Frame()[0]);
  ASSERT_GT(grey, 0);
  HandOver(Uniform(0.0f, 0.0f, 0.0f));
  const std::vector<uint32_t> after = Frame();
  WritePicture("feedback_fading", after);
  for (uint32_t texel : after) {
    ASSERT_GT(Luminance(texel), 0) << "the history is not on screen";
    ASSERT_LT(Luminance(texel), grey * 3 / 4) << "the black frame is not blended in";
  }
}

// A mask composite that fails is logged; the frame still ends without an error.
TEST_F(FrameOutput, FailedMaskCompositeIsLogged) {
  PPFX::PFX_INITPARAM param;
  param.m_eAlphaOutput = 2;
  InitializeWith(0x400, &param);
  ASSERT_NE(effect->m_pEffectColorAlphaDestinationWork, nullptr);
  HandOver(Uniform(0.5f, 0.25f, 0.125f));
  ASSERT_EQ(effect->SetAlphaOutputParameters(2, 1.0f), S_OK);
  Frame();
  EXPECT_FALSE(Logged("CompositeEffectsMask() failed"));
  // A mask kind no composite knows.
  effect->m_eEffectMaskAlphaSource = 9;
  EXPECT_EQ(effect->ApplyEffects(0), S_OK);
  EXPECT_TRUE(Logged("CPostEffect::EndPostEffectScene_Process(): CompositeEffectsMask() failed (0x80070057: E_INVALIDARG).\n"))
      << Win32Testing::GetDebugOutput();
  effect->m_eEffectMaskAlphaSource = 0;
}

// After a resolve, passes draw the single-sample surfaces (alternate 1) of every entry, also when
// the scene was drawn with the object's alternate 0.
TEST_F(FrameOutput, PassesAfterAResolveUseTheSingleSampleSurfaces) {
  PPFX::PFX_INITPARAM param;
  param.m_nWorkBuffers = 2;
  InitializeWith(0x40000, &param);
  ASSERT_EQ(effect->SetMultisampleMode(0), S_OK);
  ASSERT_EQ(effect->m_iMultisampleProcessingIndex, 0);
  PPFX::CRenderTextureArray* buffer = effect->m_pRenderBuffer;
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buffer->SetAlternateIndex(0, INT_MAX), S_OK);
  CRenderTexture* work = buffer->GetRenderTexture(effect->m_iWorkEntryIndex);
  CRenderTexture* pingPong = buffer->GetRenderTexture(effect->m_iWorkEntryIndex + 1);
  ASSERT_NE(work, nullptr);
  ASSERT_NE(pingPong, nullptr);
  const float sigma[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  ASSERT_GE(effect->ApplyEffects_BlurFilter(work, pingPong, nullptr, work, sigma, 0.005f, -1, false, false), 0)
      << Win32Testing::GetDebugOutput();
  for (CRenderTexture* entry : {buffer->GetRenderTexture(effect->m_iSceneEntryIndex), work, pingPong}) {
    EXPECT_EQ(entry->GetCurrentAlternate(), 1);
  }
}

// Alpha output 1: the colour is the frame's tone mapping, the alpha the scene's alpha times the
// fourth component of the tone curve (SetTonemapTint).
TEST_F(FrameOutput, AlphaOutputOneWritesTheScenesAlphaOverTheToneMappedColour) {
  PPFX::PFX_INITPARAM param;
  param.m_eAlphaOutput = 1;
  InitializeWith(0, &param);
  ASSERT_EQ(effect->SetGlareParameters(0.0f, 0.0f, 1, 1.0f), S_OK);
  ASSERT_EQ(effect->SetExposureBias(1.0f, 0.0f), S_OK);
  HandOver(Uniform(0.25f, 0.5f, 0.125f, 0.25f));
  ASSERT_EQ(effect->SetAlphaOutputParameters(0, 1.0f), S_OK);
  ClearBackBuffer(1.0f);
  const uint32_t colourOnly = Frame()[0];
  const struct {
    float tint, alpha;
  } cases[] = {{1.0f, 0.25f}, {0.5f, 0.125f}};
  ASSERT_EQ(effect->SetAlphaOutputParameters(1, 1.0f), S_OK);
  for (const auto& c : cases) {
    SCOPED_TRACE("tint " + std::to_string(c.tint));
    ASSERT_EQ(effect->SetTonemapTint(c.tint), S_OK);
    ClearBackBuffer(1.0f);
    const std::vector<uint32_t> picture = Frame();
    for (uint32_t texel : picture) {
      ASSERT_EQ(texel & 0xFFFFFFu, colourOnly & 0xFFFFFFu) << "the colour is not the tone mapping's";
      ASSERT_NEAR(Channel(texel, 3), 255.0f * c.alpha, 1.0f);
    }
  }
}

// A kit that renders its scene outside needs an effect source before a frame: both entries refuse
// with their own text and draw nothing.
TEST_F(FrameOutput, ExternalSceneWithoutAnEffectSourceIsRefused) {
  InitializeWith(PPFX::PFXINIT_RENDERSCENE_EXTERNAL);
  ClearBackBuffer(0.25f);
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(effect->BeginPostEffectScene(0, nullptr, -1.0f, 0, -1), E_FAIL);
  EXPECT_TRUE(Logged("CPostEffect::BeginPostEffectScene(): At least SetEffectSource() must be called if Initialize() "
                     "was called with PFXINIT_RENDERSCENE_EXTERNAL flag.\n"));
  EXPECT_EQ(effect->m_bInScene, 0);
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(effect->ApplyEffects(0), E_FAIL);
  EXPECT_TRUE(Logged("CPostEffect::ApplyEffects(): At least SetEffectSource() must be called if initialized with "
                     "PFXINIT_RENDERSCENE_EXTERNAL flag.\n"));
  for (uint32_t texel : ReadBackBuffer()) ASSERT_EQ(texel, 0x40404040u) << "a refused frame drew";
  // With a source the frame runs.
  HandOver(Uniform(0.5f, 0.5f, 0.5f));
  EXPECT_NE(Frame()[0], 0x40404040u);
}

// A colour mask keeps the frame's colour and makes its alpha the tone-mapped alpha times the
// mask's channel, held back where the scene itself is bright in that channel: a m (1 - s).
TEST_F(FrameOutput, ColourMaskCompositeWritesTheMaskedAlpha) {
  InitializeWith(0x400);
  ASSERT_NE(effect->m_pEffectColorAlphaDestinationWork, nullptr);
  ASSERT_EQ(effect->SetGlareParameters(0.0f, 0.0f, 1, 1.0f), S_OK);
  ASSERT_EQ(effect->SetExposureBias(1.0f, 0.0f), S_OK);
  const float scene = 0.25f;
  HandOver(Uniform(scene, scene, scene));
  ClearBackBuffer(0.0f);
  const std::vector<uint32_t> unmasked = Frame();
  // The mask's red channel steps 0, 0.5, 1 over the columns; green is 1 everywhere.
  std::vector<float> mask = Uniform(0.0f, 1.0f, 0.0f);
  for (UINT i = 0; i < kSize * kSize; ++i) mask[size_t{i} * 4] = 0.5f * static_cast<float>(i % kSize % 3);
  ID3D11ShaderResourceView* maskView = MakeHalfTexture(mask, kSize);
  ASSERT_EQ(effect->SetEffectMaskColorSource(1, reinterpret_cast<uint64_t>(maskView), kSize, kSize,
                                             DXGI_FORMAT_R16G16B16A16_FLOAT),
            S_OK);
  ClearBackBuffer(0.0f);
  const std::vector<uint32_t> masked = Frame();
  WritePicture("mask_composite_colour", masked);
  EXPECT_FALSE(Logged("CompositeEffectsMask() failed"));
  for (UINT y = 0; y < kSize; ++y) {
    for (UINT x = 0; x < kSize; ++x) {
      const uint32_t got = masked[y * kSize + x], plain = unmasked[y * kSize + x];
      ASSERT_EQ(got & 0xFFFFFFu, plain & 0xFFFFFFu) << x << ", " << y;
      const float m = mask[(size_t{y} * kSize + x) * 4];
      ASSERT_NEAR(Channel(got, 3), Channel(plain, 3) * m * (1.0f - scene), 1.0f) << x << ", " << y;
    }
  }
  ASSERT_EQ(effect->SetEffectMaskColorSource(0, static_cast<CRenderTexture*>(nullptr)), S_OK);
}

}  // namespace
