// The buffer plan's rules as tables: sizes, formats, the separate-scene and no-work-entry
// decisions, the render-buffer layout and the multisample fall-back, against scripted device
// answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <tuple>
#include <vector>

#include "GPUPostEffectBuffers.h"
#include "GPUPostEffectObject.h"

namespace {

using PPFX::PFX_INITPARAM;
using PPFX::PostEffectBufferPlan;
using PPFX::PostEffectDeviceAnswers;
using PPFX::RenderTextureDesc;

constexpr uint32_t kBridgeFlags = 0x18a6800e;

// The switches that Initialize's flag step derives for a flag word.
struct Switches {
  PPFX::PostEffectFeatureSwitches feature;
  PPFX::PostEffectDerivedSwitches derived;
  uint32_t flags;
};
Switches FromFlags(uint32_t initFlags, int32_t depthOfFieldQuality, int32_t alphaOutput = 0) {
  PPFX::CPostEffect effect;
  EXPECT_EQ(effect.ApplyInitFlags(initFlags, alphaOutput, depthOfFieldQuality, 1), S_OK);
  return {effect.GetFeatureSwitches(), effect.GetDerivedSwitches(), effect.GetInitFlags()};
}

// A 1280 x 720 back buffer with a D24S8 depth buffer; the device takes the listed formats with any
// capability, or every format when none is listed.
struct ScriptedDevice {
  std::set<DXGI_FORMAT> accepted;
  bool acceptAll = true;
  std::set<uint32_t> refusedCaps;  // capability sets refused for every format
  PostEffectDeviceAnswers Answers() const {
    PostEffectDeviceAnswers answers;
    answers.BackBufferWidth = 1280;
    answers.BackBufferHeight = 720;
    answers.BackBufferFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
    answers.BoundDepthFormat = DXGI_FORMAT_D24_UNORM_S8_UINT;
    answers.FormatAccepted = [this](DXGI_FORMAT format, uint32_t caps) {
      if (refusedCaps.count(caps) != 0) return false;
      return acceptAll || accepted.count(format) != 0;
    };
    return answers;
  }
};

PostEffectBufferPlan Plan(uint32_t initFlags, PFX_INITPARAM param, int32_t glareQuality = 3,
                          int32_t depthOfFieldQuality = -1, const ScriptedDevice& device = ScriptedDevice{}) {
  const Switches s = FromFlags(initFlags, depthOfFieldQuality, param.m_eAlphaOutput);
  param.m_bAlphaOutputEnable = param.m_eAlphaOutput == 1 || param.m_eAlphaOutput == 2;
  const PostEffectDeviceAnswers answers = device.Answers();
  PostEffectBufferPlan plan =
      PPFX::PlanPostEffectSizes(s.flags, s.feature, s.derived, &param, glareQuality, depthOfFieldQuality, answers);
  PPFX::PlanPostEffectFormats(&plan, s.flags, s.feature, s.derived, param, answers);
  return plan;
}

PFX_INITPARAM Sized(int32_t width, int32_t height) {
  PFX_INITPARAM p;
  p.m_uiRenderWidth = width;
  p.m_uiRenderHeight = height;
  return p;
}

TEST(BufferPlanTest, BridgeFlagsWithoutFormatsGiveOneSceneEntryAndOnePingPong) {
  const Switches s = FromFlags(kBridgeFlags, 10);
  EXPECT_EQ(s.flags & 0xF, 0x2u);
  EXPECT_TRUE(s.derived.PlainStorageEncoding);
  const PFX_INITPARAM param;
  for (bool acceptAll : {true, false}) {
    ScriptedDevice device;
    device.acceptAll = acceptAll;
    device.accepted = {DXGI_FORMAT_R8G8B8A8_UNORM};
    const PostEffectBufferPlan plan = Plan(kBridgeFlags, param, 3, 10, device);
    EXPECT_EQ(plan.WorkFormat, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_FALSE(plan.SeparateScene);
    EXPECT_EQ(plan.WorkEntryIndex, 0);
    EXPECT_EQ(plan.PingPongCount, 1) << "the flags and depth of field each ask one; they do not add";
    EXPECT_EQ(plan.FirstPingPongIndex, 1);
    EXPECT_EQ(plan.EntryCount, 2);
    const std::vector<RenderTextureDesc> entries = PPFX::BuildRenderBufferEntries(plan, kBridgeFlags, device.Answers());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Flags, 0x100u);
    EXPECT_EQ(entries[0].Width, 1280u);
    EXPECT_EQ(entries[0].Height, 720u);
    EXPECT_EQ(entries[1].Flags, 0x40000u);
    EXPECT_EQ(entries[1].Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  }
}

TEST(BufferPlanTest, EachConditionMakesTheSceneEntrySeparate) {
  struct Case {
    const char* name;
    uint32_t flags;
    PFX_INITPARAM param;
    bool refuseSceneFormatForDepth;
    bool separate;
  };
  const auto with = [](auto change) {
    PFX_INITPARAM p = Sized(1920, 1080);
    change(p);
    return p;
  };
  const Case cases[] = {
      {"nothing", 0x1, Sized(1920, 1080), false, false},
      {"alpha output", 0x1, with([](PFX_INITPARAM& p) { p.m_eAlphaOutput = 1; }), false, true},
      {"resampled encoding", 0x8, Sized(1920, 1080), false, true},
      {"external scene", 0x1 | PPFX::PFXINIT_RENDERSCENE_EXTERNAL, Sized(1920, 1080), false, true},
      {"scaled encoding", 0x2 | 0x100, Sized(1920, 1080), false, true},
      {"two formats",
       0x1,
       with([](PFX_INITPARAM& p) {
         p.m_eRenderBufferFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
         p.m_eRenderBufferFormatAlt = DXGI_FORMAT_R8G8B8A8_UNORM;
       }),
       false,
       true},
      {"source width 960", 0x1, with([](PFX_INITPARAM& p) { p.m_uiSourceWidth = 960; }), false, true},
      {"depth on an unblendable scene format", 0x1 | 0x40000 | PPFX::PFXINIT_DEPTHTEXTURE, Sized(1920, 1080), true,
       true},
      {"depth on a blendable scene format", 0x1 | 0x40000 | PPFX::PFXINIT_DEPTHTEXTURE, Sized(1920, 1080), false,
       false},
  };
  for (const Case& c : cases) {
    ScriptedDevice device;
    if (c.refuseSceneFormatForDepth) device.refusedCaps = {0x80001};
    const PostEffectBufferPlan plan = Plan(c.flags, c.param, 3, -1, device);
    EXPECT_EQ(plan.SeparateScene, c.separate) << c.name;
  }
}

TEST(BufferPlanTest, SeparateSceneEntryLayout) {
  PFX_INITPARAM p = Sized(1920, 1080);
  p.m_uiSourceWidth = 960;
  p.m_nRenderBuffers = 2;
  const uint32_t flags = 0x1 | 0x40000;  // the effects group asks a ping-pong entry and a work entry
  const PostEffectBufferPlan plan = Plan(flags, p);
  ASSERT_TRUE(plan.SeparateScene);
  EXPECT_FALSE(plan.NoWorkEntry);
  EXPECT_EQ(plan.ExtraEntryBase, 1);
  EXPECT_EQ(plan.WorkEntryIndex, 3);
  EXPECT_EQ(plan.FirstPingPongIndex, 4);
  EXPECT_EQ(plan.EntryCount, 5);
  const std::vector<RenderTextureDesc> e = PPFX::BuildRenderBufferEntries(plan, flags, ScriptedDevice{}.Answers());
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(std::make_tuple(e[0].Flags, e[0].Width, e[0].Height), std::make_tuple(0x100u, 960u, 1080u));
  for (int i : {1, 2}) EXPECT_EQ(std::make_tuple(e[i].Flags, e[i].Width), std::make_tuple(0x100u, 960u)) << i;
  EXPECT_EQ(std::make_tuple(e[3].Flags, e[3].Width, e[3].Height), std::make_tuple(0x40000u, 1920u, 1080u));
  EXPECT_EQ(std::make_tuple(e[4].Flags, e[4].Width, e[4].Height), std::make_tuple(0x40000u, 1920u, 1080u));
}

TEST(BufferPlanTest, NoWorkEntryOnlyWithoutWorkPasses) {
  PFX_INITPARAM p = Sized(1920, 1080);
  p.m_eAlphaOutput = 1;
  struct Case {
    uint32_t flags;
    int32_t depthOfFieldQuality;
    bool noWork;
  };
  const Case cases[] = {{0x1, -1, true},
                        {0x1, 4, false},
                        {0x1 | PPFX::PFXINIT_AMBIENTOCCLUSION, -1, false},
                        {0x1 | PPFX::PFXINIT_FEEDBACK, -1, false},
                        {0x1 | PPFX::PFXINIT_ANTIALIAS, -1, false},
                        {0x1 | PPFX::PFXINIT_ANTIALIAS_TEMPORAL, -1, false},
                        {0x1 | PPFX::PFXINIT_RENDERSCENE_EXTERNAL, -1, false},
                        {0x8, -1, false}};
  for (const Case& c : cases) {
    const PostEffectBufferPlan plan = Plan(c.flags, p, 3, c.depthOfFieldQuality);
    EXPECT_TRUE(plan.SeparateScene);
    EXPECT_EQ(plan.NoWorkEntry, c.noWork) << std::hex << c.flags << " dof " << c.depthOfFieldQuality;
    if (c.noWork) {
      EXPECT_EQ(plan.WorkEntryIndex, 0);
      EXPECT_EQ(plan.EntryCount, 1);
    }
  }
}

TEST(BufferPlanTest, PingPongCountTakesTheLargestRequest) {
  struct Case {
    uint32_t flags;
    int32_t workBuffers;
    int32_t depthOfFieldQuality;
    int32_t filterMode;
    int32_t pingPong;
  };
  const Case cases[] = {
      {0x1, 0, -1, -1, 0}, {0x1, 3, -1, -1, 3},          {0x1 | 0x40000, 0, -1, -1, 1}, {0x1 | 0x80000, 0, -1, -1, 2},
      {0x1, 0, 4, -1, 1},  {0x1, 0, 13, -1, 2} /* row 13: mode 5 */, {0x1, 0, 4, 6, 2}, {0x1, 3, 13, -1, 3},
  };
  for (const Case& c : cases) {
    PFX_INITPARAM p = Sized(640, 360);
    p.m_nWorkBuffers = c.workBuffers;
    p.m_eApertureFilterMode = c.filterMode;
    const PostEffectBufferPlan plan = Plan(c.flags, p, 3, c.depthOfFieldQuality);
    EXPECT_EQ(plan.PingPongCount, c.pingPong) << std::hex << c.flags << std::dec << " P " << c.workBuffers << " dof "
                                              << c.depthOfFieldQuality;
    EXPECT_EQ(plan.FirstPingPongIndex, c.pingPong > 0 ? 1 : 0);
  }
}

TEST(BufferPlanTest, ChainLevels) {
  struct Reduction {
    uint32_t sceneWidth, sceneHeight, workWidth, workHeight;
    int32_t levels;
  };
  for (const Reduction& r : {Reduction{1920, 1080, 480, 270, 1}, Reduction{1920, 1080, 1920, 1080, 0},
                             Reduction{1920, 1080, 960, 540, 0}, Reduction{1920, 1080, 240, 135, 2},
                             Reduction{960, 540, 1920, 1080, 0}, Reduction{0, 0, 10, 10, 0}}) {
    EXPECT_EQ(PPFX::GetReductionChainLevels(r.sceneWidth, r.sceneHeight, r.workWidth, r.workHeight), r.levels)
        << r.sceneWidth << " to " << r.workWidth;
  }
  EXPECT_EQ(PPFX::HalveBufferSize(1920), 960u);
  EXPECT_EQ(PPFX::HalveBufferSize(1080), 540u);

  struct Pairs {
    uint32_t workWidth;
    int32_t levels;
  };
  for (const Pairs& c : {Pairs{1920, 6}, Pairs{32, 0}, Pairs{33, 1}, Pairs{16, 0}, Pairs{0, 0}}) {
    EXPECT_EQ(PPFX::GetDownsamplePairLevels(c.workWidth), c.levels) << c.workWidth;
  }
  std::vector<uint32_t> widths;
  for (uint32_t w = 1920, k = 0; k < 6; ++k) widths.push_back(w = PPFX::HalveBufferSize(w));
  EXPECT_EQ(widths, (std::vector<uint32_t>{960, 480, 240, 120, 60, 30}));
}

TEST(BufferPlanTest, GlareAndDepthOfFieldBaseSizes) {
  struct Case {
    const char* name;
    uint32_t flags;
    int32_t width, height;
    float glareScale;
    uint8_t scaleByAspect;
    int32_t depthOfFieldQuality;
    uint32_t glareWidth, glareHeight, dofWidth, dofHeight;
  };
  const Case cases[] = {
      {"render width 8000 at scale 0.125", 0x1, 8000, 4500, 0.125f, 1, -1, 1000, 563, 0, 0},
      {"preset 3 at 16:9", 0x1, 1280, 720, 0.0f, 1, 4, 320, 180, 640, 360},
      {"a computed width of 10 at 16:9", 0x1, 160, 90, 0.0625f, 1, -1, 28, 16, 0, 0},
      {"wide ratio 1.5 keeps the height", 0x1 | 0x20000000, 1280, 720, 0.25f, 1, -1, 214, 181, 0, 0},
      {"tall ratio 2/3 grows linearly", 0x1 | 0x40000000, 1280, 720, 0.25f, 1, 4, 320, 180, 960, 360},
      {"tall ratio 2/3 grows by the root", 0x1 | 0x40000000, 1280, 720, 0.25f, 0, 4, 320, 180, 784, 294},
  };
  for (const Case& c : cases) {
    PFX_INITPARAM p = Sized(c.width, c.height);
    p.m_fGlareBufferScale = c.glareScale;
    p.m_bScaleBuffersByAspect = c.scaleByAspect;
    const PostEffectBufferPlan plan = Plan(c.flags, p, 3, c.depthOfFieldQuality);
    EXPECT_EQ(plan.GlareWidth, c.glareWidth) << c.name;
    EXPECT_EQ(plan.GlareHeight, c.glareHeight) << c.name;
    EXPECT_EQ(plan.DepthOfFieldWidth, c.dofWidth) << c.name;
    EXPECT_EQ(plan.DepthOfFieldHeight, c.dofHeight) << c.name;
  }
  // An explicit width overrides the scale, and the reference width of init bit 0x200 scales.
  PFX_INITPARAM explicitWidth = Sized(1920, 1080);
  explicitWidth.m_uiGlareBufferWidth = 100;
  EXPECT_EQ(Plan(0x1, explicitWidth).GlareWidth, 100u);
  EXPECT_EQ(Plan(0x1 | 0x200, Sized(1920, 1080)).GlareWidth, 320u);
  // The minimum rule on a tall base.
  uint32_t w = 8;
  uint32_t h = 12;
  PPFX::ApplyMinimumBufferSize(&w, &h, 0.5f);
  EXPECT_EQ(std::make_tuple(w, h), std::make_tuple(16u, 32u));
}

TEST(BufferPlanTest, RecordValuesResolvedAndWrittenBack) {
  struct Shafts {
    uint32_t flags;
    int32_t given, kept;
  };
  for (const Shafts& c : {Shafts{PPFX::PFXINIT_LIGHTSHAFT, 0, 1}, Shafts{PPFX::PFXINIT_LIGHTSHAFT, 40, 16},
                          Shafts{PPFX::PFXINIT_LIGHTSHAFT, -3, 16}, Shafts{PPFX::PFXINIT_LIGHTSHAFT, 5, 5},
                          Shafts{0, 5, 0}}) {
    const Switches s = FromFlags(0x1 | c.flags, -1);
    PFX_INITPARAM p = Sized(640, 360);
    p.m_nLightShafts = c.given;
    const PostEffectBufferPlan plan =
        PPFX::PlanPostEffectSizes(s.flags, s.feature, s.derived, &p, 3, -1, ScriptedDevice{}.Answers());
    EXPECT_EQ(p.m_nLightShafts, c.kept) << c.given;
    EXPECT_EQ(plan.LightShafts, c.kept) << c.given;
  }

  const Switches s = FromFlags(0x1 | 0x20000000 | 0x40000000, -1);
  PFX_INITPARAM p = Sized(0, 0);  // the back buffer's size
  p.m_nRenderBuffers = 40;
  const PostEffectBufferPlan plan =
      PPFX::PlanPostEffectSizes(s.flags, s.feature, s.derived, &p, 12, 25, ScriptedDevice{}.Answers());
  EXPECT_EQ(plan.RenderWidth, 1280u);
  EXPECT_EQ(plan.RenderHeight, 720u);
  EXPECT_FLOAT_EQ(p.m_fAspectRatio, 1280.0f / 720.0f);
  EXPECT_EQ(p.m_fAspectRatioReference, 4.0f / 3.0f);
  EXPECT_EQ(p.m_fAspectRatioWide, 1.5f);
  EXPECT_EQ(p.m_fAspectRatioTall, 2.0f / 3.0f);
  EXPECT_EQ(plan.GlareQuality, 7);
  EXPECT_EQ(plan.DepthOfFieldQuality, 19);
  EXPECT_EQ(plan.RenderBuffers, 16);

  // The luminance measurement: a power of two below an eighth of the measured entry, at most 128
  // wide; without a work entry of its own the scene entry is measured.
  struct Measure {
    int32_t width, height, sourceWidth;
    int32_t alphaOutput;
    uint32_t measureWidth, measureHeight;
  };
  for (const Measure& m : {Measure{1280, 720, 0, 0, 128, 64}, Measure{3840, 2160, 0, 0, 128, 72},
                           Measure{1920, 1080, 960, 1, 64, 128}, Measure{4, 4, 0, 0, 1, 1}}) {
    PFX_INITPARAM measured = Sized(m.width, m.height);
    measured.m_uiSourceWidth = m.sourceWidth;
    measured.m_eAlphaOutput = m.alphaOutput;
    const PostEffectBufferPlan planned = Plan(0x1, measured);
    EXPECT_EQ(std::make_tuple(planned.MeasureWidth, planned.MeasureHeight),
              std::make_tuple(m.measureWidth, m.measureHeight))
        << m.width << " x " << m.height << " source " << m.sourceWidth;
  }
  const PostEffectBufferPlan ratios = Plan(0x1, Sized(640, 480));
  EXPECT_EQ(std::make_tuple(ratios.AspectReference, ratios.AspectWide, ratios.AspectTall),
            std::make_tuple(1.0f, 1.0f, 1.0f));
}

TEST(BufferPlanTest, ExtremeRecordValuesGiveBoundedSizes) {
  struct Case {
    const char* name;
    float aspect, wide;
    int32_t workBuffers;
    uint32_t glareWidth, glareHeight;
    int32_t pingPong;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"infinite aspect counts as none", inf, 0.0f, 0, 320, 180, 0},
      {"NaN aspect counts as none", nan, 0.0f, 0, 320, 180, 0},
      {"infinite wide ratio counts as none", 0.0f, inf, 0, 320, 180, 0},
      {"a tiny wide ratio stops the width at the largest texture side", 0.0f, 1e-30f, 0, 16384, 16, 0},
      {"a huge work-buffer count stays countable", 0.0f, 0.0f, INT32_MAX, 320, 180, PPFX::PFX_MAX_WORK_BUFFERS + 1},
  };
  for (const Case& c : cases) {
    PFX_INITPARAM p = Sized(1280, 720);
    p.m_fAspectRatio = c.aspect;
    p.m_fAspectRatioWide = c.wide;
    p.m_nWorkBuffers = c.workBuffers;
    const PostEffectBufferPlan plan = Plan(0x1, p);
    EXPECT_EQ(plan.GlareWidth, c.glareWidth) << c.name;
    EXPECT_EQ(plan.GlareHeight, c.glareHeight) << c.name;
    EXPECT_EQ(plan.PingPongCount, c.pingPong) << c.name;
    EXPECT_EQ(plan.EntryCount, 1 + c.pingPong) << c.name;
  }
}

TEST(BufferPlanTest, TonemapResampleFilter) {
  struct Case {
    int32_t width;  // the back buffer is 1280 wide
    int32_t filter;
    uint32_t flags;
    int32_t resolved;
    bool resample;
  };
  const Case cases[] = {{1280, -1, 0x1, 0, false},
                        {1280, 3, 0x1, 3, true},
                        {640, -1, 0x1, 1, true},
                        {640, 0, 0x1, 0, false},
                        {1280, -1, 0x1 | PPFX::PFXINIT_COLORGRADINGLUT, 0, true}};
  for (const Case& c : cases) {
    PFX_INITPARAM p = Sized(c.width, 720);
    p.m_eTonemapResampleFilter = c.filter;
    const PostEffectBufferPlan plan = Plan(c.flags, p);
    EXPECT_EQ(plan.TonemapResampleFilter, c.resolved) << c.width << " " << c.filter;
    EXPECT_EQ(plan.TonemapResample, c.resample) << c.width << " " << c.filter;
  }
}

TEST(BufferPlanTest, FormatChoices) {
  struct Case {
    const char* name;
    uint32_t flags;
    std::set<DXGI_FORMAT> accepted;
    DXGI_FORMAT work, glareSource, glareResult;
  };
  const Case cases[] = {
      {"linear, device takes everything", 0x1 | 0x10, {}, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R11G11B10_FLOAT,
       DXGI_FORMAT_UNKNOWN},
      {"linear, device takes only 8-bit", 0x1 | 0x10, {DXGI_FORMAT_R8G8B8A8_UNORM}, DXGI_FORMAT_R8G8B8A8_UNORM,
       DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_UNKNOWN},
      {"linear, device takes nothing", 0x1 | 0x10, {DXGI_FORMAT_A8_UNORM}, DXGI_FORMAT_R16G16B16A16_FLOAT,
       DXGI_FORMAT_R11G11B10_FLOAT, DXGI_FORMAT_UNKNOWN},
      {"precision 0x40 skips wide candidates", 0x1 | 0x40, {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R8G8B8A8_UNORM},
       DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_UNKNOWN},
      {"precision 0x20 picks a result format", 0x1 | 0x20, {DXGI_FORMAT_B8G8R8A8_UNORM}, DXGI_FORMAT_B8G8R8A8_UNORM,
       DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM},
      {"sRGB encoding stores sRGB", 0x2 | 0x10 | 0x4000, {}, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R11G11B10_FLOAT,
       DXGI_FORMAT_UNKNOWN},
      {"8-bit glare source with sRGB encoding", 0x2 | 0x10 | 0x4000, {DXGI_FORMAT_R8G8B8A8_UNORM},
       DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
  };
  for (const Case& c : cases) {
    ScriptedDevice device;
    device.acceptAll = c.accepted.empty();
    device.accepted = c.accepted;
    const PostEffectBufferPlan plan = Plan(c.flags, Sized(640, 360), 3, -1, device);
    EXPECT_EQ(plan.WorkFormat, c.work) << c.name;
    EXPECT_EQ(plan.GlareSourceFormat, c.glareSource) << c.name;
    EXPECT_EQ(plan.GlareResultFormat, c.glareResult) << c.name;
  }

  // Blending asked by init bit 0x1000 passes over a format the device cannot blend.
  ScriptedDevice noBlend;
  noBlend.refusedCaps = {0x80001};
  EXPECT_EQ(Plan(0x1 | 0x1000, Sized(640, 360), 3, -1, noBlend).WorkFormat, DXGI_FORMAT_R16G16B16A16_FLOAT);
  noBlend.acceptAll = false;
  noBlend.accepted = {DXGI_FORMAT_R10G10B10A2_UNORM};
  EXPECT_EQ(Plan(0x1, Sized(640, 360), 3, -1, noBlend).WorkFormat, DXGI_FORMAT_R10G10B10A2_UNORM);

  // The depth-of-field level format: encoding 0x4 keeps float and 16-bit integer formats only.
  PFX_INITPARAM p = Sized(640, 360);
  p.m_eDepthOfFieldLevelFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
  EXPECT_EQ(Plan(0x4, p, 3, 4).DepthOfFieldFormat, DXGI_FORMAT_UNKNOWN);
  p.m_eDepthOfFieldLevelFormat = DXGI_FORMAT_R16G16B16A16_UNORM;
  EXPECT_EQ(Plan(0x4, p, 3, 4).DepthOfFieldFormat, DXGI_FORMAT_R16G16B16A16_UNORM);
  ScriptedDevice only8;
  only8.acceptAll = false;
  only8.accepted = {DXGI_FORMAT_R8G8B8A8_UNORM};
  p.m_eDepthOfFieldLevelFormat = DXGI_FORMAT_R32G32B32A32_FLOAT;
  EXPECT_EQ(Plan(0x1, p, 3, 4, only8).DepthOfFieldFormat, DXGI_FORMAT_UNKNOWN);
  p.m_eDepthOfFieldLevelFormat = 0;
  EXPECT_EQ(Plan(0x1, p, 3, 4, only8).DepthOfFieldFormat, DXGI_FORMAT_R8G8B8A8_UNORM) << "the work format";
}

TEST(BufferPlanTest, MultisampleStepsDownQualityFirstThenCount) {
  // The device multisamples the colour format at 4 x 0 and below, the depth format at 2 x 0 and
  // below; every test is recorded.
  std::vector<std::tuple<DXGI_FORMAT, int32_t, int32_t>> asked;
  PostEffectDeviceAnswers device = ScriptedDevice{}.Answers();
  device.MultisampleSupported = [&asked](DXGI_FORMAT format, PPFX::GPUMULTISAMPLE_TYPE type, int32_t quality) {
    asked.emplace_back(format, static_cast<int32_t>(type), quality);
    const int32_t most = format == DXGI_FORMAT_D24_UNORM_S8_UINT ? 2 : 4;
    return type <= most && quality == 0;
  };
  auto type = static_cast<PPFX::GPUMULTISAMPLE_TYPE>(8);
  int32_t quality = 2;
  PPFX::LowerMultisampleUntilSupported(DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_D24_UNORM_S8_UINT, &type, &quality,
                                       device);
  EXPECT_EQ(static_cast<int32_t>(type), 2);
  EXPECT_EQ(quality, 0);
  std::vector<std::pair<int32_t, int32_t>> steps;  // (count, quality) of every colour test
  for (const auto& [format, count, q] : asked) {
    if (format == DXGI_FORMAT_R8G8B8A8_UNORM) steps.emplace_back(count, q);
  }
  EXPECT_EQ(steps, (std::vector<std::pair<int32_t, int32_t>>{
                       {8, 2}, {8, 1}, {8, 0}, {7, 0}, {6, 0}, {5, 0}, {4, 0}, {3, 0}, {2, 0}}));

  // A device that multisamples nothing ends with none.
  device.MultisampleSupported = [](DXGI_FORMAT, PPFX::GPUMULTISAMPLE_TYPE, int32_t) { return false; };
  type = static_cast<PPFX::GPUMULTISAMPLE_TYPE>(8);
  quality = 3;
  PPFX::LowerMultisampleUntilSupported(DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_D24_UNORM_S8_UINT, &type, &quality,
                                       device);
  EXPECT_EQ(std::make_tuple(static_cast<int32_t>(type), quality), std::make_tuple(0, 0));

  // In the render buffer only the multisampled entries step down, and an external scene is left.
  PFX_INITPARAM p = Sized(640, 360);
  p.m_nMultisampleCount = 8;
  const PostEffectBufferPlan plan = Plan(0x1 | 0x40000, p);
  ASSERT_TRUE(plan.Multisampled);
  device.MultisampleSupported = [](DXGI_FORMAT, PPFX::GPUMULTISAMPLE_TYPE count, int32_t) { return count <= 4; };
  const std::vector<RenderTextureDesc> entries = PPFX::BuildRenderBufferEntries(plan, 0x1 | 0x40000, device);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].MultisampleCount, 4u);
  EXPECT_EQ(entries[1].MultisampleCount, 0u);
  const uint32_t external = 0x1 | PPFX::PFXINIT_RENDERSCENE_EXTERNAL;
  const PostEffectBufferPlan externalPlan = Plan(external, p);
  EXPECT_EQ(PPFX::BuildRenderBufferEntries(externalPlan, external, device)[0].MultisampleCount, 8u);
  // Multisampling rules out the depth texture.
  EXPECT_FALSE(Plan(0x1 | PPFX::PFXINIT_DEPTHTEXTURE, p).DepthTexture);
  EXPECT_TRUE(Plan(0x1 | PPFX::PFXINIT_DEPTHTEXTURE, Sized(640, 360)).DepthTexture);
}

}  // namespace
