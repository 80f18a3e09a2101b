// The argument sweep of the public render-to-texture object: every argument of the create form and
// of the coordinate readers takes each degenerate value of its kind. Oracle: the create form either
// refuses (a failure code, the wrapper still answering as an empty or unmade texture) or makes a
// texture of the asked size whose readers all answer; every reader answers finite values.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../kit_posteffect/RenderTextureTestAccess.h"
#include "../kit_texutil_sweep/SweepArgs.h"
#include "GPUPostEffectObject.h"
#include "RenderTextureFixture.h"
#include "ppfxRenderToTexture.h"

namespace render_to_texture_sweep_test {

using namespace PPFX;

namespace {

alignas(8) char g_ownerToken[8];
IPfxContext_Dx11* const kOwner = reinterpret_cast<IPfxContext_Dx11*>(g_ownerToken);
CPostEffect* g_ownerEngine = nullptr;
CPostEffect* OwnerEngine(IPfxContext_Dx11* owner) { return owner == kOwner ? g_ownerEngine : nullptr; }

struct RenderToTextureSweep : RenderTextureTest {
  void SetUp() override {
    RenderTextureTest::SetUp();
    layerOptionAtStart = CRenderTexture::GetLayerOption();
    Win32Testing::SetDebugOutputEcho(false);
    engine = std::make_unique<CPostEffect>();
    engine->SetGPUDevice(kit);
    g_ownerEngine = engine.get();
    IPfxBaseRenderToTexture::SetOwnerPostEffectAccessor(&OwnerEngine);
  }
  void TearDown() override {
    engine.reset();
    g_ownerEngine = nullptr;
    IPfxBaseRenderToTexture::SetOwnerPostEffectAccessor(nullptr);
    Win32Testing::SetDebugOutputEcho(true);
    // The create form clears the render textures' process-wide layer option, which other tests of
    // this program read as a freshly loaded process holds it.
    if (layerOptionAtStart == 1) RenderTextureTestAccess::RestoreLayerOptionAtLoad();
    RenderTextureTest::TearDown();
  }
  std::unique_ptr<CPostEffect> engine;
  uint8_t layerOptionAtStart = 0;
};

// Every reader of the wrapper; the floats are the coordinate readers at a few arguments.
std::vector<float> ReaderFloats(const IPfxRenderToTexture_Dx11* w, const std::vector<float>& arguments) {
  std::vector<float> values;
  for (float a : arguments) {
    values.push_back(w->PixelToTexCoordX(a));
    values.push_back(w->PixelToTexCoordY(a));
    values.push_back(w->ViewportToTexCoordX(a));
    values.push_back(w->ViewportToTexCoordY(a));
  }
  return values;
}

TEST_F(RenderToTextureSweep, CreateFormRefusesOrMakesWhatItWasAsked) {
  IPfxRenderToTexture_Dx11* wrapper = IPfxRenderToTexture::Instantiate();
  ASSERT_NE(wrapper, nullptr);
  sweep::Args args(nullptr, nullptr, nullptr);
  uint32_t askedWidth = 0, askedHeight = 0;
  const auto create = [&](sweep::Args& a) {
    askedWidth = a.U("width", 16);
    askedHeight = a.U("height", 8);
    const uint32_t levels = a.U("levels", 1);
    const int32_t format = a.I("format", DXGI_FORMAT_R8G8B8A8_UNORM);
    const int32_t samples = a.I("samples", 1);
    const int32_t quality = a.I("quality", 0);
    return wrapper->Initialize(kOwner, askedWidth, askedHeight, levels, format, samples, quality, a.I("view", 0));
  };
  args.Begin(-1, 0);
  ASSERT_EQ(create(args), S_OK);
  size_t calls = 0;
  for (size_t slot = 0; slot < args.Slots().size(); ++slot) {
    for (size_t v = 0; v < sweep::VariantCount(args.Slots()[slot].kind); ++v) {
      args.Begin(static_cast<int>(slot), v);
      // The largest sizes ask the device for more than any test may make: the device's own limit
      // refuses them, which the 1000 rows already reach below that.
      const HRESULT hr = create(args);
      ++calls;
      const std::string where = args.Describe() + " -> 0x" + std::to_string(static_cast<uint32_t>(hr));
      for (float value : ReaderFloats(wrapper, {0.0f, 1.0f, 1e30f, NAN, INFINITY, FLT_MAX}))
        EXPECT_TRUE(std::isfinite(value)) << where << ": a coordinate reader answered " << value;
      if (FAILED(hr)) continue;
      EXPECT_EQ(wrapper->GetWidth(), askedWidth) << where;
      EXPECT_EQ(wrapper->GetHeight(), askedHeight) << where;
      EXPECT_GT(wrapper->GetWidth(), 0u) << where;
      EXPECT_NE(wrapper->GetTexture(), nullptr) << where;
      EXPECT_NE(wrapper->GetSurface(), nullptr) << where;
      EXPECT_GE(wrapper->GetSampleCount(), 1) << where;
    }
  }
  EXPECT_GT(calls, 40u);
  EXPECT_EQ(wrapper->Release(), 0);
}

// The smallest calls that showed a fault in the sweep above, one row each: the call and its answer.
TEST_F(RenderToTextureSweep, MinimalCalls) {
  IPfxRenderToTexture_Dx11* wrapper = IPfxRenderToTexture::Instantiate();
  ASSERT_NE(wrapper, nullptr);
  ASSERT_EQ(wrapper->Initialize(kOwner, 16, 8, 1, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0, 0), S_OK);
  struct Row {
    const char* name;
    std::function<float()> call;
    float expected;
  } rows[] = {
      {"pixel to x, NaN", [&] { return wrapper->PixelToTexCoordX(NAN); }, 0.0f},
      {"pixel to y, infinity", [&] { return wrapper->PixelToTexCoordY(INFINITY); }, 0.0f},
      {"viewport to x, the largest float", [&] { return wrapper->ViewportToTexCoordX(FLT_MAX); }, FLT_MAX},
      {"viewport to y, minus infinity", [&] { return wrapper->ViewportToTexCoordY(-INFINITY); }, 0.0f},
      {"pixel to x, 8 of 16", [&] { return wrapper->PixelToTexCoordX(8.0f); }, 0.5f},
  };
  for (const Row& row : rows) EXPECT_EQ(row.call(), row.expected) << row.name;
  // A format of 0 used to answer S_OK with no texture made; it is refused and the texture stays.
  CRenderTexture* const earlier = wrapper->GetRenderTexture();
  EXPECT_EQ(wrapper->Initialize(kOwner, 16, 8, 1, 0, 1, 0, 0), E_INVALIDARG);
  EXPECT_EQ(wrapper->GetRenderTexture(), earlier);
  EXPECT_NE(wrapper->GetTexture(), nullptr);
  EXPECT_EQ(wrapper->Release(), 0);
}

}  // namespace

}  // namespace render_to_texture_sweep_test
