// Every feature of the kit drawn once: the kit initialised with each bit of the flag word alone,
// with every pair of the flags that switch effects, with the module bridge's flags and with each
// byte option of the initialisation record turned from its default, at an even and an odd size.
// Each row switches on every effect its flags prepared, at the effect's default settings, and draws
// two frames of a small scene (a dark coloured background at one depth and a bright spot). The
// row holds the frames to what any combination must keep: the device saw no read-write hazard,
// every float texture on the device holds finite values, the picture is neither black nor one
// channel only, and a kit uninitialised and initialised again draws the same bytes as it did fresh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "DeviceScan.h"
#include "GPUInterfaceDevice.h"
#include "GPUPostEffectInitParam.h"
#include "GPUPostEffectObject.h"
#include "GPURenderTexture.h"
#include "GPUUtil.h"
#include "PostEffectFixture.h"
#include "d3d11sw.h"
#include "texutil/TexUtilPrograms.h"
#include "win32_testing.h"

namespace feature_sweep_test {

namespace {

using PPFX::CPostEffect;
using PPFX::PFX_INITPARAM;
using PPFX::PostEffectDerivedSwitches;
using PPFX::PostEffectFeatureSwitches;

// ---- the rows ----

struct Size {
  UINT width, height;
};
// The odd size leaves a remainder at every halving of the glare and depth-of-field chains.
constexpr Size kSizes[] = {{34, 20}, {33, 19}};

// The record's byte options, each turned from its default in a row of its own.
struct RecordOption {
  const char* name;
  void (*apply)(PFX_INITPARAM&);
};
const RecordOption kRecordOptions[] = {
    {"NoAspectScaling", [](PFX_INITPARAM& p) { p.m_bScaleBuffersByAspect = 0; }},
    {"NoGlareGhost", [](PFX_INITPARAM& p) { p.m_bGlareGhost = 0; }},
    {"NoGlareAfterimage", [](PFX_INITPARAM& p) { p.m_bGlareAfterimage = 0; }},
    {"AlternateLevelTextures", [](PFX_INITPARAM& p) { p.m_bAlternateLevelTextures = 1; }},
    {"AlphaOutput1", [](PFX_INITPARAM& p) { p.m_eAlphaOutput = 1; }},
    {"AlphaOutput2", [](PFX_INITPARAM& p) { p.m_eAlphaOutput = 2; }},
};

struct SweepRow {
  std::string name;
  uint32_t flags;
  int32_t option;  // index into kRecordOptions, -1 for none
  bool bridgeRecord;
  Size size;
};

// The effect switches a flag word asks for, as the kit decides them from the word alone (the
// device and the sizes play no part here), with the derived switches that prepare an effect.
struct Decided {
  PostEffectFeatureSwitches switches;
  uint8_t depthFactorSource, feedbackBlend, lightShaft;
  bool operator==(const Decided& other) const {
    return std::memcmp(&switches, &other.switches, sizeof(switches)) == 0 &&
           depthFactorSource == other.depthFactorSource && feedbackBlend == other.feedbackBlend &&
           lightShaft == other.lightShaft;
  }
};
Decided Decide(uint32_t flags) {
  CPostEffect kit;
  Decided d{};
  if (FAILED(kit.ApplyInitFlags(flags, 0, 3, 1))) return d;
  d.switches = kit.m_Switches;
  d.depthFactorSource = kit.m_Derived.DepthFactorSource;
  d.feedbackBlend = kit.m_Derived.FeedbackBlend;
  d.lightShaft = kit.m_Derived.LightShaft;
  return d;
}

// The effect flags: the bits that change the effect switches the kit decides, alone or beside the
// effects group (one bit only acts with it). Read from the kit's own decision, so that a flag
// added there joins the pairs without a change here. The depth texture is the one effect flag the
// kit decides only with the device in hand, so it is named.
std::vector<uint32_t> EffectFlags() {
  constexpr uint32_t kEffectsGroup = PPFX::PFXINIT_GAUSSIANBLUR;
  std::vector<uint32_t> flags;
  const Decided none = Decide(0), group = Decide(kEffectsGroup);
  for (int bit = 0; bit < 32; ++bit) {
    const uint32_t flag = 1u << bit;
    const bool acts = flag == PPFX::PFXINIT_DEPTHTEXTURE || !(Decide(flag) == none) ||
                      !(Decide(flag | kEffectsGroup) == group);
    if (acts) flags.push_back(flag);
  }
  return flags;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", value);
  return text;
}

std::vector<SweepRow> Rows() {
  std::vector<SweepRow> rows;
  for (const Size size : kSizes) {
    const std::string at = "_" + std::to_string(size.width) + "x" + std::to_string(size.height);
    for (int bit = 0; bit < 32; ++bit) rows.push_back({"Flag" + Hex(1u << bit) + at, 1u << bit, -1, false, size});
    const std::vector<uint32_t> effects = EffectFlags();
    for (size_t i = 0; i < effects.size(); ++i) {
      for (size_t j = i + 1; j < effects.size(); ++j) {
        const uint32_t pair = effects[i] | effects[j];
        rows.push_back({"Pair" + Hex(pair) + at, pair, -1, false, size});
      }
    }
    rows.push_back({"Bridge" + at, 0x18a6800e, -1, true, size});
    for (size_t o = 0; o < std::size(kRecordOptions); ++o) {
      rows.push_back({std::string("Record") + kRecordOptions[o].name + at, 0, static_cast<int32_t>(o), false, size});
    }
  }
  return rows;
}

void PrintTo(const SweepRow& row, std::ostream* os) { *os << row.name; }

// ---- the effects a row switches on ----

struct Sources;
// What switches on the effect a feature switch prepared, at its default settings. A switch with no
// effect of its own to turn on says why instead.
struct Enabler {
  uint8_t PostEffectFeatureSwitches::*feature;
  HRESULT (*enable)(CPostEffect&, const Sources&);
  const char* without;
};

// Textures the host hands over for the effects that read one.
struct Sources {
  uint64_t modulator = 0, mask = 0;
  UINT width = 0, height = 0;
};

const Enabler kEnablers[] = {
    {&PostEffectFeatureSwitches::DepthOfField, [](CPostEffect& e, const Sources&) { return e.SetDepthOfFieldEnable(true); }},
    {&PostEffectFeatureSwitches::LensDistortion,
     [](CPostEffect& e, const Sources&) { return e.SetLensDistortionEnable(true); }},
    {&PostEffectFeatureSwitches::OpticalVignetting,
     [](CPostEffect& e, const Sources&) { return e.SetVignetteByOptics(0.5f, 2.0f, 0.25f, 0.5f, -1.5f, 1, 1, 1); }},
    {&PostEffectFeatureSwitches::ApertureAiryDisc,
     [](CPostEffect& e, const Sources&) { return e.SetApertureAiryDiscEnable(true); }},
    {&PostEffectFeatureSwitches::MotionBlur, [](CPostEffect& e, const Sources&) { return e.SetMotionBlurEnable(true); }},
    {&PostEffectFeatureSwitches::MotionBlurInternalVelocityTexture, nullptr, "motion blur reads it once enabled"},
    {&PostEffectFeatureSwitches::AntialiasTemporal,
     [](CPostEffect& e, const Sources&) { return e.SetTemporalAntialiasEnable(true); }},
    {&PostEffectFeatureSwitches::GeometryBlur, nullptr, "no member turns it on"},
    {&PostEffectFeatureSwitches::GaussianBlur,
     [](CPostEffect& e, const Sources&) { return e.SetGaussianBlurEnable(true); }},
    {&PostEffectFeatureSwitches::ImageSensorNoise,
     [](CPostEffect& e, const Sources&) { return e.SetImageSensorNoiseEnable(true); }},
    {&PostEffectFeatureSwitches::AmbientOcclusion,
     [](CPostEffect& e, const Sources&) { return e.SetAmbientOcclusionEnable(true); }},
    {&PostEffectFeatureSwitches::AmbientOcclusionNormalDepth, nullptr, "ambient occlusion's own texture"},
    {&PostEffectFeatureSwitches::HeatShimmer, nullptr, "switched on with its particles"},
    {&PostEffectFeatureSwitches::HeatShimmerParticle,
     [](CPostEffect& e, const Sources&) { return e.SetHeatShimmerParticleEnable(true); }},
    {&PostEffectFeatureSwitches::Feedback, [](CPostEffect& e, const Sources&) { return e.SetFeedbackEnable(true); }},
    {&PostEffectFeatureSwitches::TonemapResample,
     [](CPostEffect& e, const Sources&) { return e.SetTonemapResampleFilter(1, 1.0f); }},
    {&PostEffectFeatureSwitches::Antialias, [](CPostEffect& e, const Sources&) { return e.SetAntialiasEnable(true); }},
    {&PostEffectFeatureSwitches::AntialiasDistanceFalloff, nullptr, "a setting of the anti-aliasing"},
    {&PostEffectFeatureSwitches::ChromaticAberration,
     [](CPostEffect& e, const Sources&) { return e.SetChromaticAberrationEnable(true); }},
    {&PostEffectFeatureSwitches::GlareModulator,
     [](CPostEffect& e, const Sources& s) {
       return e.SetGlareModulatorSource(1, s.modulator, s.width, s.height, DXGI_FORMAT_R16G16B16A16_FLOAT);
     }},
    {&PostEffectFeatureSwitches::EffectMask,
     [](CPostEffect& e, const Sources& s) {
       return e.SetEffectMaskColorSource(1, s.mask, s.width, s.height, DXGI_FORMAT_R16G16B16A16_FLOAT);
     }},
    {&PostEffectFeatureSwitches::ColorGradingLut,
     [](CPostEffect& e, const Sources&) { return e.SetColorGradingLutEnable(true); }},
    {&PostEffectFeatureSwitches::EffectMaskWork, nullptr, "the effect mask's own texture"},
    {&PostEffectFeatureSwitches::SourcePixelValidation,
     [](CPostEffect& e, const Sources&) { return e.SetSourcePixelValidationEnable(true); }},
    {&PostEffectFeatureSwitches::RenderSceneExternal, nullptr, "the scene then comes in as the effect source"},
};
// One entry per switch: a switch added to the kit must say here how it is turned on.
static_assert(std::size(kEnablers) == sizeof(PostEffectFeatureSwitches),
              "every feature switch needs an entry in kEnablers");

// ---- the fixture ----

struct SweepFixture : PostEffectInitTest {
  void SetUp() override {
    PostEffectInitTest::SetUp();
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    aids = d3d11sw::GetTestAids(device.Get());
    ASSERT_NE(aids, nullptr);
    aids->SetJournalEnabled(true);
  }
  void TearDown() override {
    if (effect->m_pRenderBuffer != nullptr) PPFX::CRenderTexture::ResolveCurrentRenderTargets(31);
    views.clear();
    PostEffectInitTest::TearDown();
  }

  // A width x height RGBA half-float texture's view, kept until the test ends.
  ID3D11ShaderResourceView* HalfTexture(const std::vector<float>& rgba, UINT width, UINT height) {
    std::vector<uint16_t> texels(rgba.size());
    for (size_t i = 0; i < rgba.size(); ++i) texels[i] = PPFX::FloatToHalf(rgba[i]);
    D3D11_TEXTURE2D_DESC desc{width, height, 1, 1, DXGI_FORMAT_R16G16B16A16_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_SHADER_RESOURCE, 0, 0};
    const D3D11_SUBRESOURCE_DATA data{texels.data(), width * 8, 0};
    Com<ID3D11Texture2D> texture;
    EXPECT_EQ(device->CreateTexture2D(&desc, &data, &texture), S_OK);
    Com<ID3D11ShaderResourceView> view;
    EXPECT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
    ID3D11ShaderResourceView* raw = view.Get();
    views.push_back(std::move(view));
    return raw;
  }

  // The scene's colours: a dark blue-green background and a bright warm 2 x 2 spot at the centre.
  static constexpr float kBackground[4] = {0.05f, 0.12f, 0.2f, 1.0f};
  static constexpr float kSpot[4] = {12.0f, 9.0f, 6.0f, 1.0f};
  static constexpr float kSceneDepth = 0.6f;
  static bool InSpot(UINT x, UINT y, Size size) {
    return x + 1 >= size.width / 2 && x <= size.width / 2 && y + 1 >= size.height / 2 && y <= size.height / 2;
  }
  std::vector<float> ScenePicture(Size size) const {
    std::vector<float> rgba(size_t{size.width} * size.height * 4);
    for (UINT y = 0; y < size.height; ++y) {
      for (UINT x = 0; x < size.width; ++x) {
        const float* colour = InSpot(x, y, size) ? kSpot : kBackground;
        std::memcpy(&rgba[(size_t{y} * size.width + x) * 4], colour, sizeof(float) * 4);
      }
    }
    return rgba;
  }

  void BindBackBuffer(Size size) {
    ID3D11RenderTargetView* targets[] = {backBufferView.Get()};
    context->OMSetRenderTargets(1, targets, depthView.Get());
    const D3D11_VIEWPORT viewport{0.0f, 0.0f, static_cast<float>(size.width), static_cast<float>(size.height), 0.0f,
                                  1.0f};
    context->RSSetViewports(1, &viewport);
    const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    context->ClearRenderTargetView(backBufferView.Get(), black);
  }

  PFX_INITPARAM Record(const SweepRow& row) const {
    PFX_INITPARAM param{};
    if (row.bridgeRecord) param.m_uiReferenceWidth = 1920;  // what the module bridge hands over
    if (row.option >= 0) kRecordOptions[row.option].apply(param);
    return param;
  }

  // Initialises the kit for the row and switches on every effect it prepared. False when the kit
  // refused the row's flags.
  bool Prepare(const SweepRow& row, HRESULT* initResult) {
    BindBackBuffer(row.size);
    const PFX_INITPARAM param = Record(row);
    *initResult = Initialize(row.flags, 3, 3, &param);
    if (FAILED(*initResult)) return false;
    for (const Enabler& enabler : kEnablers) {
      if (effect->m_Switches.*(enabler.feature) == 0 || enabler.enable == nullptr) continue;
      EXPECT_EQ(enabler.enable(*effect, sources), S_OK) << Win32Testing::GetDebugOutput();
    }
    return true;
  }

  // Puts the bright spot into the scene the kit has bound: a target of the scene's own format
  // cleared to the spot's colour, copied into the middle of the scene.
  void DrawSpot(Size size) {
    Com<ID3D11RenderTargetView> bound;
    context->OMGetRenderTargets(1, &bound, nullptr);
    ASSERT_NE(bound.Get(), nullptr) << "the scene bound no target";
    D3D11_RENDER_TARGET_VIEW_DESC viewDesc{};
    bound->GetDesc(&viewDesc);
    Com<ID3D11Resource> scene;
    bound->GetResource(&scene);
    D3D11_TEXTURE2D_DESC sceneDesc{};
    static_cast<ID3D11Texture2D*>(scene.Get())->GetDesc(&sceneDesc);
    UINT subresource = 0;
    if (viewDesc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2D) {
      subresource = viewDesc.Texture2D.MipSlice;
    } else if (viewDesc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DARRAY) {
      subresource = viewDesc.Texture2DArray.MipSlice + viewDesc.Texture2DArray.FirstArraySlice * sceneDesc.MipLevels;
    } else {
      GTEST_FAIL() << "scene view of dimension " << viewDesc.ViewDimension;
    }
    D3D11_TEXTURE2D_DESC spotDesc = sceneDesc;
    spotDesc.Width = spotDesc.Height = 2;
    spotDesc.MipLevels = spotDesc.ArraySize = 1;
    spotDesc.BindFlags = D3D11_BIND_RENDER_TARGET;
    spotDesc.MiscFlags = 0;
    spotDesc.CPUAccessFlags = 0;
    spotDesc.Usage = D3D11_USAGE_DEFAULT;
    Com<ID3D11Texture2D> spot;
    ASSERT_EQ(device->CreateTexture2D(&spotDesc, nullptr, &spot), S_OK);
    D3D11_RENDER_TARGET_VIEW_DESC spotView{};
    spotView.Format = viewDesc.Format;
    spotView.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    Com<ID3D11RenderTargetView> spotTarget;
    ASSERT_EQ(device->CreateRenderTargetView(spot.Get(), &spotView, &spotTarget), S_OK);
    context->ClearRenderTargetView(spotTarget.Get(), kSpot);
    context->CopySubresourceRegion(scene.Get(), subresource, size.width / 2 - 1, size.height / 2 - 1, 0, spot.Get(), 0,
                                   nullptr);
  }

  // One frame of the scene into the back buffer; the back buffer's texels.
  std::vector<uint32_t> Frame(Size size) {
    const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    context->ClearRenderTargetView(backBufferView.Get(), black);
    const uint32_t clear = PPFX::GPUCLEAR_COLOR | PPFX::GPUCLEAR_DEPTH | PPFX::GPUCLEAR_STENCIL;
    EXPECT_EQ(effect->BeginPostEffectScene(clear, kBackground, kSceneDepth, 0, -1), S_OK)
        << Win32Testing::GetDebugOutput();
    if (effect->m_Switches.RenderSceneExternal == 0) DrawSpot(size);
    EXPECT_EQ(effect->EndPostEffectScene(0, 0), S_OK) << Win32Testing::GetDebugOutput();
    Com<ID3D11Resource> resource;
    backBufferView->GetResource(&resource);
    return readback::Texels32(context.Get(), resource.Get());
  }

  // Two frames from a kit just initialised for the row; the second frame's bytes.
  std::vector<uint32_t> TwoFrames(const SweepRow& row) {
    HRESULT hr = S_OK;
    EXPECT_TRUE(Prepare(row, &hr)) << Win32Testing::GetDebugOutput();
    if (FAILED(hr)) return {};
    if (effect->m_Switches.RenderSceneExternal != 0) {
      ID3D11ShaderResourceView* picture = HalfTexture(ScenePicture(row.size), row.size.width, row.size.height);
      EXPECT_EQ(effect->SetEffectSource(reinterpret_cast<uint64_t>(picture), row.size.width, row.size.height,
                                        DXGI_FORMAT_R16G16B16A16_FLOAT, 0),
                S_OK);
    }
    Frame(row.size);
    return Frame(row.size);
  }

  d3d11sw::TestAids* aids = nullptr;
  Sources sources;
  std::vector<Com<ID3D11ShaderResourceView>> views;
};

struct FeatureSweep : SweepFixture, ::testing::WithParamInterface<SweepRow> {};

// The whole check of one row.
TEST_P(FeatureSweep, TwoFramesStayCleanAndRepeatAfterReinitialisation) {
  const SweepRow& row = GetParam();
  const Size size = row.size;
  BindTargets(size.width, size.height);
  sources.width = size.width;
  sources.height = size.height;
  std::vector<float> modulator = ScenePicture(size), mask = ScenePicture(size);
  for (size_t i = 0; i < modulator.size(); i += 4) {
    modulator[i] = modulator[i + 1] = modulator[i + 2] = 0.75f;
    mask[i] = 0.5f;
    mask[i + 1] = 1.0f;
  }
  sources.modulator = reinterpret_cast<uint64_t>(HalfTexture(modulator, size.width, size.height));
  sources.mask = reinterpret_cast<uint64_t>(HalfTexture(mask, size.width, size.height));

  // The one pair the kit refuses: an external scene has no depth of its own to read.
  const uint32_t refused = PPFX::PFXINIT_RENDERSCENE_EXTERNAL | PPFX::PFXINIT_DEPTHTEXTURE;
  if ((row.flags & refused) == refused) {
    HRESULT hr = S_OK;
    EXPECT_FALSE(Prepare(row, &hr));
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_FALSE(effect->IsInitialized());
    EXPECT_EQ(aids->GetHazardCount(), 0u);
    return;
  }

  const std::vector<uint32_t> fresh = TwoFrames(row);
  ASSERT_FALSE(fresh.empty());
  EXPECT_EQ(aids->GetHazardCount(), 0u) << devicescan::Hazards(*aids);
  EXPECT_EQ(devicescan::NonFiniteTextures(device.Get(), context.Get()), "") << "textures with values that are not finite";

  // The input has all three channels: so must the picture.
  uint64_t sums[3] = {};
  for (uint32_t texel : fresh) {
    for (int c = 0; c < 3; ++c) sums[c] += (texel >> (8 * c)) & 0xFF;
  }
  EXPECT_TRUE(sums[0] != 0 || sums[1] != 0 || sums[2] != 0) << "black picture";
  const int channels = (sums[0] != 0) + (sums[1] != 0) + (sums[2] != 0);
  EXPECT_GT(channels, 1) << "one channel only: " << sums[0] << " " << sums[1] << " " << sums[2];

  // Uninitialised and initialised again, the kit draws what it drew fresh.
  ASSERT_EQ(effect->Uninitialize(nullptr), S_OK) << Win32Testing::GetDebugOutput();
  EXPECT_FALSE(effect->IsInitialized());
  const std::vector<uint32_t> again = TwoFrames(row);
  ASSERT_EQ(again.size(), fresh.size());
  size_t differing = 0;
  for (size_t i = 0; i < fresh.size(); ++i) differing += fresh[i] != again[i];
  EXPECT_EQ(differing, 0u) << "texels that differ from the fresh kit's";
  EXPECT_EQ(aids->GetHazardCount(), 0u) << devicescan::Hazards(*aids);
}

INSTANTIATE_TEST_SUITE_P(Rows, FeatureSweep, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<SweepRow>& row) { return row.param.name; });

// ---- each pass that moves the picture on, as the only one ----

// The sweep above draws every row with a depth of field, whose filter has the kit make ping-pong
// entries whatever the flags ask: a pass that moves the picture to the next entry always found
// one there. Here each flag whose pass moves it comes alone, without a depth of field, so that
// the entries the kit makes are only those the flag asks for; and the pass must change the
// picture, which a pass that was refused or drew from nothing does not.
struct MovingPass {
  const char* name;
  uint32_t flag;
  HRESULT (*enable)(CPostEffect&, bool);
  // The entry the pass reads and the one it writes first (a two-step blur's second step may end
  // on the entry it started from, through its intermediate entry).
  int32_t PPFX::PostEffectPassPlan::*source;
  int32_t PPFX::PostEffectPassPlan::*destination;
};
const MovingPass kMovingPasses[] = {
    // The effects group's passes share its one flag; the Gaussian blur stands for them.
    {"GaussianBlur", PPFX::PFXINIT_GAUSSIANBLUR,
     [](CPostEffect& e, bool on) {
       // Its default width is none, which skips the pass.
       const float sigma[4] = {1.5f, 1.5f, 1.5f, 1.5f};
       const HRESULT hr = e.SetGaussianBlurParameters(sigma, 1.0f, 0, 0);
       return FAILED(hr) ? hr : e.SetGaussianBlurEnable(on);
     },
     &PPFX::PostEffectPassPlan::GaussianSource, &PPFX::PostEffectPassPlan::GaussianIntermediate},
    {"AmbientOcclusion", PPFX::PFXINIT_AMBIENTOCCLUSION,
     [](CPostEffect& e, bool on) { return e.SetAmbientOcclusionEnable(on); },
     &PPFX::PostEffectPassPlan::AmbientOcclusionSource, &PPFX::PostEffectPassPlan::AmbientOcclusionDestination},
    {"TemporalAntialias", PPFX::PFXINIT_ANTIALIAS_TEMPORAL,
     [](CPostEffect& e, bool on) {
       // A still scene blends into a history of itself, which leaves it as it was: the history
       // view tints what the pass draws.
       const HRESULT hr = e.SetTemporalAntialiasHistoryMode(on ? 1 : 0);
       return FAILED(hr) ? hr : e.SetTemporalAntialiasEnable(on);
     },
     &PPFX::PostEffectPassPlan::TemporalSource, &PPFX::PostEffectPassPlan::TemporalDestination},
    {"Antialias", PPFX::PFXINIT_ANTIALIAS, [](CPostEffect& e, bool on) { return e.SetAntialiasEnable(on); },
     &PPFX::PostEffectPassPlan::AntialiasSource, &PPFX::PostEffectPassPlan::AntialiasDestination},
};

// Alpha output 2 draws the frame a second time from the scene entry, for the alpha picture: the
// work entry must then be another than the scene entry.
struct MovingRow {
  size_t pass;
  Size size;
  int32_t alphaOutput;
};

struct PassAlone : SweepFixture, ::testing::WithParamInterface<MovingRow> {};

TEST_P(PassAlone, WritesAnotherEntryAndChangesThePicture) {
  const MovingPass& pass = kMovingPasses[GetParam().pass];
  const Size size = GetParam().size;
  BindTargets(size.width, size.height);
  BindBackBuffer(size);
  PFX_INITPARAM param{};
  param.m_eAlphaOutput = GetParam().alphaOutput;
  ASSERT_EQ(Initialize(pass.flag, 3, -1, &param), S_OK) << Win32Testing::GetDebugOutput();

  // The scene as the kit draws it with the pass switched off: what the pass must change.
  ASSERT_EQ(pass.enable(*effect, false), S_OK);
  const std::vector<uint32_t> plain = Frame(size);
  ASSERT_EQ(pass.enable(*effect, true), S_OK);
  Win32Testing::ClearDebugOutput();
  Frame(size);
  const std::vector<uint32_t> drawn = Frame(size);

  EXPECT_NE(effect->m_PassPlan.*(pass.destination), effect->m_PassPlan.*(pass.source))
      << "the pass writes the entry it reads";
  EXPECT_EQ(Win32Testing::GetDebugOutput().find("reads a texture it is drawing into"), std::string::npos)
      << Win32Testing::GetDebugOutput();
  EXPECT_EQ(aids->GetHazardCount(), 0u) << devicescan::Hazards(*aids);
  EXPECT_EQ(devicescan::NonFiniteTextures(device.Get(), context.Get()), "");

  ASSERT_EQ(drawn.size(), plain.size());
  size_t lit = 0, changed = 0;
  for (size_t i = 0; i < drawn.size(); ++i) {
    lit += (drawn[i] & 0xFFFFFFu) != 0;
    changed += drawn[i] != plain[i];
  }
  EXPECT_GT(lit, drawn.size() / 2) << "a picture mostly black";
  EXPECT_GT(changed, 0u) << "the pass left the picture as it was";
}

std::vector<MovingRow> MovingRows() {
  std::vector<MovingRow> rows;
  for (const Size size : kSizes) {
    for (const int32_t alphaOutput : {0, 2}) {
      for (size_t p = 0; p < std::size(kMovingPasses); ++p) rows.push_back({p, size, alphaOutput});
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, PassAlone, ::testing::ValuesIn(MovingRows()),
                         [](const ::testing::TestParamInfo<MovingRow>& row) {
                           const Size size = row.param.size;
                           return std::string(kMovingPasses[row.param.pass].name) + "_" +
                                  std::to_string(size.width) + "x" + std::to_string(size.height) + "_Alpha" +
                                  std::to_string(row.param.alphaOutput);
                         });

}  // namespace

}  // namespace feature_sweep_test
