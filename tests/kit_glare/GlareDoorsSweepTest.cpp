// The glare renderer's public members with degenerate values, aliased textures, after other calls
// and through its life: a refused call changes nothing (the object's bytes and its result's), an
// accepted one draws a finite glare, the same call draws the same bytes whatever the device had
// bound before, and after a second Initialize, a failed one or a loss and reset it answers
// truthfully and draws.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "GlareFixture.h"
#include "GPURenderTextureArray.h"

#define PPFX_SOURCE_FILE "GlareDoorsSweepTest.cpp"

namespace glare_doors_sweep {

using PPFX::CRenderGlare;
using PPFX::CRenderTexture;

constexpr uint32_t W = 32, H = 18;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A dim scene with one bright block, so that every glare part has light to spread.
glare::Image BlockScene() {
  glare::Image image(size_t{W} * H, Color{0.05f, 0.05f, 0.05f, 0});
  for (uint32_t y = 8; y < 10; ++y) {
    for (uint32_t x = 15; x < 17; ++x) image[y * W + x] = Color{40, 30, 20, 0};
  }
  return image;
}

std::vector<uint8_t> ObjectBytes(const CRenderGlare& g) {
  std::vector<uint8_t> bytes(sizeof(CRenderGlare));
  std::memcpy(bytes.data(), static_cast<const void*>(&g), bytes.size());
  return bytes;
}

struct GlareDoorsSweep : glare::GlareDeviceTest {
  // With `shafts`, two light-shaft records (a white source at the picture's centre).
  CRenderGlare* MakeGlare(bool shafts = false) {
    PPFX::GLARE_INITPARAM p = PlainParams(W, H);
    p.uiSourceWidth = W;
    p.uiSourceHeight = H;
    p.bLightShaft = shafts ? 1 : 0;
    p.nLightShafts = shafts ? 2 : 0;
    CRenderGlare* g = NewGlare(p);
    const float white[4] = {1, 1, 1, 1}, vector[4] = {1, 1, 1, 0}, centre[2] = {0.5f, 0.5f};
    for (int i = 0; shafts && i < 2; ++i) {
      EXPECT_EQ(g->SetLightShaftSource(i, white, 1.0f, 0.0f, 1.0f, 10.0f, 0.0f, 0.0f), S_OK);
      EXPECT_EQ(g->SetLightShaftShape(i, 0.0f, 1.0f, 1.0f, 1.0f, white), S_OK);
      EXPECT_EQ(g->SetLightShaftMaskVector(i, vector), S_OK);
      EXPECT_EQ(g->SetLightShaftScreenPosition(i, centre), S_OK);
    }
    return g;
  }
  // The glare of the block scene with a bloom-and-star definition.
  HRESULT Draw(CRenderGlare* g, CRenderTexture* scene) {
    PPFX::GLAREDEF def = PPFX::g_pGlareDefs[1];
    return Generate(g, scene, -1, &def);
  }
  bool ResultFinite(CRenderGlare* g, const std::string& picture) {
    const glare::Image result = Read(g->m_pGlareOutput != nullptr ? g->m_pGlareOutput : g->m_pGlareResult, picture);
    for (const Color& c : result) {
      for (int k = 0; k < 4; ++k) {
        if (!std::isfinite(c[k])) return false;
      }
    }
    return !result.empty();
  }
};

// Each setter with a value that is not finite is refused with the object as it was; the largest
// finite values are taken and the glare drawn after them stays finite.
TEST_F(GlareDoorsSweep, DegenerateValuesAreRefusedOrDrawAFiniteGlare) {
  const float nan4[4] = {1.0f, kNan, 1.0f, 1.0f};
  const float inf4[4] = {kInf, 1.0f, 1.0f, 1.0f};
  const float nan2[2] = {kNan, 0.5f};
  using Call = std::function<HRESULT(CRenderGlare&)>;
  const struct {
    const char* name;
    Call call;
    bool refused;
    bool shafts = false;
  } rows[] = {
      {"SetRemapRangeDefault NaN", [](auto& g) { return g.SetRemapRangeDefault(kNan); }, true},
      {"SetRemapRange16Bit inf", [](auto& g) { return g.SetRemapRange16Bit(kInf); }, true},
      {"SetRemapRange10Bit NaN", [](auto& g) { return g.SetRemapRange10Bit(kNan); }, true},
      {"SetRemapRange8Bit inf", [](auto& g) { return g.SetRemapRange8Bit(kInf); }, true},
      {"SetRemapFactorDefault NaN", [](auto& g) { return g.SetRemapFactorDefault(kNan); }, true},
      {"SetRemapFactor16Bit inf", [](auto& g) { return g.SetRemapFactor16Bit(kInf); }, true},
      {"SetRemapFactor10Bit NaN", [](auto& g) { return g.SetRemapFactor10Bit(kNan); }, true},
      {"SetRemapFactor8Bit inf", [](auto& g) { return g.SetRemapFactor8Bit(kInf); }, true},
      {"SetVignetteIntensity NaN", [](auto& g) { return g.SetVignetteIntensity(kNan, 0.0f); }, true},
      {"SetVignetteOptics -inf", [](auto& g) { return g.SetVignetteOptics(1.0f, -kInf, 0.0f); }, true},
      {"SetVignettePerspective NaN", [](auto& g) { return g.SetVignettePerspective(kNan, 0.0f, 0.0f); }, true},
      {"SetFieldOfView inf", [](auto& g) { return g.SetFieldOfView(kInf); }, true},
      {"SetAnamorphicFlareParameters NaN", [](auto& g) { return g.SetAnamorphicFlareParameters(1, kNan, 1); }, true},
      {"SetAnamorphicFlareColors NaN", [&](auto& g) { return g.SetAnamorphicFlareColors(nan4, nullptr); }, true},
      {"SetLensDistortionParameters inf",
       [](auto& g) { return g.SetLensDistortionParameters(1, 1, kInf, 0, 0, 0, 1, 0, 0, 0, 1); }, true},
      {"ClearTextures NaN", [&](auto& g) { return g.ClearTextures(nan4); }, true},
      {"ClearTextures inf", [&](auto& g) { return g.ClearTextures(inf4); }, true},
      {"InitializeAfterimage NaN", [&](auto& g) { return g.InitializeAfterimage(-1, nan4); }, true},
      {"SetLightShaftSource past the table",
       [&](auto& g) { return g.SetLightShaftSource(64, nullptr, 1, 1, 1, 1, 1, 1); }, true},
      {"SetLightShaftScreenPosition NaN", [&](auto& g) { return g.SetLightShaftScreenPosition(0, nan2); }, true, true},
      {"SetLightShaftSource NaN colour", [&](auto& g) { return g.SetLightShaftSource(1, nan4, 1, 0, 1, 10, 0, 0); },
       true, true},
      {"SetLightShaftSource inf streak",
       [&](auto& g) { return g.SetLightShaftSource(0, nullptr, kInf, 0, 1, 10, 0, 0); }, true, true},
      {"SetLightShaftShape NaN tint", [&](auto& g) { return g.SetLightShaftShape(0, 0, 1, 1, 1, nan4); }, true, true},
      {"SetLightShaftShape -inf corona",
       [&](auto& g) { return g.SetLightShaftShape(1, -kInf, 1, 1, 1, nullptr); }, true, true},
      {"SetLightShaftMaskVector inf", [&](auto& g) { return g.SetLightShaftMaskVector(0, inf4); }, true, true},
      {"SetLightShaftShape largest", [&](auto& g) { return g.SetLightShaftShape(0, FLT_MAX, 1, 1, 1, nullptr); }, false,
       true},
      {"SetRemapRangeDefault largest", [](auto& g) { return g.SetRemapRangeDefault(FLT_MAX); }, false},
      {"SetVignettePerspective largest", [](auto& g) { return g.SetVignettePerspective(FLT_MAX, 0.0f, 0.0f); }, false},
      {"SetFieldOfView largest", [](auto& g) { return g.SetFieldOfView(FLT_MAX); }, false},
      {"SetAnamorphicFlareParameters 0", [](auto& g) { return g.SetAnamorphicFlareParameters(0, 0, 0); }, false},
      {"ClearTextures null", [](auto& g) { return g.ClearTextures(nullptr); }, false},
  };
  const glare::Image scene = BlockScene();
  CRenderTexture* sceneTexture = Half16(scene, W, H);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CRenderGlare* g = MakeGlare(row.shafts);
    g->m_bVignette = 1;
    ASSERT_EQ(Draw(g, sceneTexture), S_OK);
    const glare::Image before = Read(g->m_pGlareResult, "doors_before");
    const std::vector<uint8_t> object = ObjectBytes(*g);
    const HRESULT hr = row.call(*g);
    if (row.refused) {
      EXPECT_EQ(hr, E_INVALIDARG);
      EXPECT_EQ(ObjectBytes(*g), object) << "refused with the object changed";
      const glare::Image after = Read(g->m_pGlareResult, "doors_after");
      EXPECT_EQ(std::memcmp(after.data(), before.data(), after.size() * sizeof(Color)), 0)
          << "refused with the result changed";
    } else {
      EXPECT_TRUE(SUCCEEDED(hr));
      ASSERT_EQ(Draw(g, sceneTexture), S_OK);
      EXPECT_TRUE(ResultFinite(g, "doors_accepted")) << "accepted, and the glare is not finite";
    }
  }
}

// The glare of the same scene after a call that left targets, viewports, textures, samplers and
// blend on the device equals the glare after a call that left nothing.
TEST_F(GlareDoorsSweep, GlareIsTheSameAfterAnyPrecedingCall) {
  const glare::Image scene = BlockScene();
  CRenderTexture* sceneTexture = Half16(scene, W, H);
  const auto drawn = [&](bool bindFirst) {
    CRenderGlare* g = MakeGlare();
    if (bindFirst) {
      CRenderTexture* other = Target(W, H);
      PPFX::CScopedTextureUtil hold;
      const float colour[4] = {3.0f, 2.0f, 1.0f, 1.0f};
      EXPECT_EQ(hold.Get()->Resample(sceneTexture, other, 1, colour), S_OK);
    }
    EXPECT_EQ(Draw(g, sceneTexture), S_OK);
    return Read(g->m_pGlareResult, bindFirst ? "history_bound" : "history_plain");
  };
  const glare::Image bound = drawn(true);
  const glare::Image plain = drawn(false);
  ASSERT_EQ(bound.size(), plain.size());
  EXPECT_EQ(std::memcmp(bound.data(), plain.data(), bound.size() * sizeof(Color)), 0);
}

// The scene handed over as the glare modulator too reads one texture twice, which is sound: the
// glare equals the one modulated by a separate copy of the scene.
TEST_F(GlareDoorsSweep, SceneAsItsOwnModulatorDrawsAsASeparateCopy) {
  const glare::Image scene = BlockScene();
  CRenderTexture* sceneTexture = Half16(scene, W, H);
  CRenderTexture* copy = Half16(scene, W, H);
  const auto drawn = [&](CRenderTexture* modulator) {
    PPFX::GLARE_INITPARAM p = PlainParams(W, H);
    p.uiSourceWidth = W;
    p.uiSourceHeight = H;
    p.bModulator = 1;
    CRenderGlare* g = NewGlare(p);
    PPFX::GLAREDEF def = PPFX::g_pGlareDefs[1];
    EXPECT_EQ(g->GenerateGlare(sceneTexture, 2.0f, 1.0f, 1.0f, 1.0f, 1, 1.0f, -1, &def, 0.0f, 0.0f, 1, 1, modulator),
              S_OK);
    return Read(g->m_pGlareResult, "modulated");
  };
  const glare::Image aliased = drawn(sceneTexture);
  const glare::Image separate = drawn(copy);
  ASSERT_EQ(aliased.size(), separate.size());
  EXPECT_EQ(std::memcmp(aliased.data(), separate.data(), aliased.size() * sizeof(Color)), 0);
}

// Life pairs: initialised twice, a working object initialised with a size the device refuses, and
// a loss and reset between two glares.
TEST_F(GlareDoorsSweep, LifePairsLeaveATruthfulGlare) {
  const glare::Image scene = BlockScene();
  CRenderTexture* sceneTexture = Half16(scene, W, H);
  {
    SCOPED_TRACE("initialised twice");
    CRenderGlare* g = MakeGlare();
    ASSERT_EQ(Draw(g, sceneTexture), S_OK);
    PPFX::GLARE_INITPARAM p = PlainParams(2 * W, 2 * H);
    p.uiSourceWidth = W;
    p.uiSourceHeight = H;
    ASSERT_EQ(g->Initialize(p), S_OK);
    EXPECT_EQ(g->GetDevice(), kit);
    EXPECT_EQ(g->Validate(), S_OK);
    EXPECT_EQ(g->m_pGlareResult->GetDesc().Width, 2 * W);
    ASSERT_EQ(Draw(g, sceneTexture), S_OK);
    EXPECT_TRUE(ResultFinite(g, "life_twice"));
  }
  {
    SCOPED_TRACE("a size the device refuses");
    CRenderGlare* g = MakeGlare();
    ASSERT_EQ(Draw(g, sceneTexture), S_OK);
    PPFX::GLARE_INITPARAM p = PlainParams(20000, H);
    p.uiSourceWidth = W;
    p.uiSourceHeight = H;
    const HRESULT hr = g->Initialize(p);
    ASSERT_TRUE(FAILED(hr));
    if (g->Validate() == S_OK) {
      EXPECT_EQ(Draw(g, sceneTexture), S_OK) << "an object that says it is whole draws";
      EXPECT_TRUE(ResultFinite(g, "life_refused"));
    } else {
      EXPECT_TRUE(FAILED(Draw(g, sceneTexture))) << "an object that says it is not whole refuses to draw";
    }
  }
  {
    SCOPED_TRACE("lost and reset");
    CRenderGlare* g = MakeGlare();
    ASSERT_EQ(Draw(g, sceneTexture), S_OK);
    const glare::Image first = Read(g->m_pGlareResult, "life_before_loss");
    ASSERT_EQ(g->UninitializeDevice(), S_OK);
    EXPECT_EQ(g->GetDevice(), nullptr);
    EXPECT_TRUE(FAILED(Draw(g, sceneTexture))) << "no device, no glare";
    ASSERT_EQ(g->InitializeDevice(kit), S_OK);
    g->m_bVignette = 0;
    ASSERT_EQ(Draw(g, sceneTexture), S_OK);
    const glare::Image second = Read(g->m_pGlareResult, "life_after_reset");
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(Color)), 0);
  }
}

// Tone mapping the scene into its own surface would read and write one texture in one draw: it is
// refused with the scene's bytes and the device's bound target as they were.
TEST_F(GlareDoorsSweep, TonemapIntoTheScenesOwnSurfaceIsRefused) {
  CRenderGlare* g = MakeGlare();
  const glare::Image scene = BlockScene();
  CRenderTexture* sceneTexture = Half16(scene, W, H);
  ASSERT_EQ(Draw(g, sceneTexture), S_OK);
  const glare::Image before = Read(sceneTexture, "tonemap_alias_before");
  ID3D11RenderTargetView* boundBefore = nullptr;
  context->OMGetRenderTargets(1, &boundBefore, nullptr);
  const HRESULT hr = g->TonemapToSurface(sceneTexture->GetSurface(), 1, 0, 0, 0, 0, sceneTexture, 0.5f, 0, 1.0f, -1,
                                         0, 0, nullptr, FLT_MAX, nullptr, nullptr, 1.0f, nullptr, 0.0f, 0, 0, 0, 0, 1,
                                         1, 0, nullptr, 0, 0, 0.0f, nullptr);
  EXPECT_EQ(hr, E_INVALIDARG);
  ID3D11RenderTargetView* boundAfter = nullptr;
  context->OMGetRenderTargets(1, &boundAfter, nullptr);
  EXPECT_EQ(boundAfter, boundBefore) << "the device's target changed";
  if (boundBefore != nullptr) boundBefore->Release();
  if (boundAfter != nullptr) boundAfter->Release();
  const glare::Image after = Read(sceneTexture, "tonemap_alias_after");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(std::memcmp(after.data(), before.data(), after.size() * sizeof(Color)), 0);
}

}  // namespace glare_doors_sweep

#undef PPFX_SOURCE_FILE
