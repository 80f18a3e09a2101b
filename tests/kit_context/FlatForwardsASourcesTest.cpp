// The flat source and destination setters, called through the class without a context: each
// render-to-texture form binds the wrapped render texture (and clears the binding for a null or
// empty wrapper), each handle form and each Direct3D-view form registers the same device resource,
// and the colour-grading table never takes a render texture.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "FlatForwardsAFixture.h"
#include "GPUInterfaceTexture.h"

namespace flat_forwards_a_sources_test {

namespace {

using PPFX::CRenderTexture;
using PPFX::IPfxBaseContext;
using PPFX::IPfxBaseRenderToTexture;
using PPFX::IPfxRenderToTexture_Dx11;

// One mask for the optional sources that these tests set. Each test passes it to MakeEngine, since
// a feature has to be asked for at Initialize before its setter can be expected to work.
constexpr uint32_t kSourceFeatures = PPFX::PFXINIT_GLAREMODULATOR | PPFX::PFXINIT_EFFECTMASK |
                                     PPFX::PFXINIT_AMBIENTOCCLUSION | PPFX::PFXINIT_DEPTHFACTORSOURCETEXTURE |
                                     PPFX::PFXINIT_COLORGRADINGLUT;
constexpr DXGI_FORMAT kFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
// The eight values are all different, so a swapped vector or element shows up, and each is exact
// in binary floating point, so the copies in the engine can be compared with EXPECT_EQ instead of
// a tolerance.
const float kVector0[4] = {0.25f, 0.5f, 0.75f, 1.0f};
const float kVector1[4] = {2.0f, 3.0f, 4.0f, 5.0f};

// Selects the Direct3D 11 overload of a setter from a table whose lambdas receive the base
// pointer. The downcast is valid because a non-null wrapper here comes from Instantiate(), which
// returns that type; a null pointer stays null, so the unbinding step works through this overload
// too.
IPfxRenderToTexture_Dx11* AsDx11(IPfxBaseRenderToTexture* wrapper) {
  return static_cast<IPfxRenderToTexture_Dx11*>(wrapper);
}

// Each row goes through bind, empty wrapper, bind again, null. The second bind matters: after the
// empty wrapper the field is already null, and the null step would pass without clearing anything.
TEST_F(FlatForwardsATest, RenderToTextureFormsBindTheWrappedTextureAndNullUnbinds) {
  ASSERT_TRUE(MakeEngine(kSourceFeatures));
  PPFX::CPostEffect& engine = Engine();
  struct Row {
    const char* member;
    std::function<HRESULT(IPfxBaseRenderToTexture*)> set;
    std::function<CRenderTexture*()> bound;
  };
  const Row rows[] = {
      {"SetEffectSource", [](IPfxBaseRenderToTexture* w) { return IPfxBaseContext::SetEffectSource(w, 2); },
       [&] { return engine.m_pEffectSource; }},
      {"SetEffectSource (Direct3D 11 wrapper)",
       [](IPfxBaseRenderToTexture* w) { return IPfxBaseContext::SetEffectSource(AsDx11(w), 2); },
       [&] { return engine.m_pEffectSource; }},
      {"SetTonemapDestination", [](IPfxBaseRenderToTexture* w) { return IPfxBaseContext::SetTonemapDestination(w); },
       [&] { return engine.m_pTonemapDestination; }},
      {"SetTonemapDestination (Direct3D 11 wrapper)",
       [](IPfxBaseRenderToTexture* w) { return IPfxBaseContext::SetTonemapDestination(AsDx11(w)); },
       [&] { return engine.m_pTonemapDestination; }},
      {"SetDepthFactorSource",
       [](IPfxBaseRenderToTexture* w) { return IPfxBaseContext::SetDepthFactorSource(3, w, 2, 2.0f, 0.5f); },
       [&] { return engine.m_pDepthFactorSource; }},
      {"SetDepthFactorSource (Direct3D 11 wrapper)",
       [](IPfxBaseRenderToTexture* w) { return IPfxBaseContext::SetDepthFactorSource(3, AsDx11(w), 2, 2.0f, 0.5f); },
       [&] { return engine.m_pDepthFactorSource; }},
      {"SetGlareModulatorSource",
       [](IPfxBaseRenderToTexture* w) { return IPfxBaseContext::SetGlareModulatorSource(2, w); },
       [&] { return engine.m_pGlareModulatorSource; }},
      {"SetEffectMaskColorSource",
       [](IPfxBaseRenderToTexture* w) { return IPfxBaseContext::SetEffectMaskColorSource(1, w); },
       [&] { return engine.m_pEffectMaskColorSource; }},
      {"SetEffectMaskAlphaSource",
       [](IPfxBaseRenderToTexture* w) { return IPfxBaseContext::SetEffectMaskAlphaSource(1, w); },
       [&] { return engine.m_pEffectMaskAlphaSource; }},
      {"SetAmbientOcclusionMaskSource",
       [](IPfxBaseRenderToTexture* w) {
         return IPfxBaseContext::SetAmbientOcclusionMaskSource(3, w, kVector0, kVector1);
       },
       [&] { return engine.m_pOcclusionMaskSource; }},
      {"SetDepthOfFieldDepthRemapLutSource",
       [](IPfxBaseRenderToTexture* w) { return IPfxBaseContext::SetDepthOfFieldDepthRemapLutSource(w); },
       [&] { return engine.m_pDepthRemapLutSource; }},
  };
  // Made after the engine, because the fixture's accessor answers s_pSinglePostEffect for the
  // wrapper's owner and the render texture is created on that engine's device.
  IPfxRenderToTexture_Dx11* wrapper = MakeWrapper();
  // Instantiate() without Initialize() gives a valid object whose render texture is missing. That
  // is a separate path from a null wrapper: a setter that tested only the wrapper pointer would
  // not notice it.
  IPfxRenderToTexture_Dx11* empty = MakeEmptyWrapper();
  ASSERT_NE(wrapper, nullptr);
  ASSERT_NE(empty, nullptr);
  // Were this null, the comparison after the first bind could succeed as null against null.
  ASSERT_NE(wrapper->GetRenderTexture(), nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.member);
    EXPECT_EQ(row.set(wrapper), S_OK);
    EXPECT_EQ(row.bound(), wrapper->GetRenderTexture());
    // The engine's own refusals (the occlusion mask needs a texture for its kind) may answer; what
    // matters is that no binding survives and nothing is dereferenced.
    row.set(empty);
    EXPECT_EQ(row.bound(), nullptr);
    ASSERT_EQ(row.set(wrapper), S_OK);
    row.set(nullptr);
    EXPECT_EQ(row.bound(), nullptr);
  }
}

TEST_F(FlatForwardsATest, RenderToTextureFormsPassTheirOtherArgumentsInOrder) {
  ASSERT_TRUE(MakeEngine(kSourceFeatures));
  PPFX::CPostEffect& engine = Engine();
  IPfxRenderToTexture_Dx11* wrapper = MakeWrapper();
  ASSERT_NE(wrapper, nullptr);

  ASSERT_EQ(IPfxBaseContext::SetEffectSource(wrapper, 3), S_OK);
  EXPECT_EQ(engine.m_iEffectSourceMode, 3);

  ASSERT_EQ(IPfxBaseContext::SetDepthFactorSource(1, static_cast<IPfxBaseRenderToTexture*>(wrapper), 2, 2.0f, 0.5f),
            S_OK);
  EXPECT_EQ(engine.m_eDepthFactorSourceType, 1);
  EXPECT_EQ(engine.m_eDepthFactorChannel, 2);
  // The engine keeps the given pair and its inverse. With scale 2 and offset 0.5, the inverse
  // scale is 1 / 2 = 0.5 and the inverse offset is -0.5 / 2 = -0.25: a value of 1 becomes 2 * 1 +
  // 0.5 = 2.5, and 0.5 * 2.5 - 0.25 gives 1 back.
  const float conversion[4] = {2.0f, 0.5f, 0.5f, -0.25f};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(engine.m_vDepthFactorConversion[i], conversion[i]) << i;
  // The wrapper's render texture stands for the render texture, not for the device texture.
  EXPECT_EQ(engine.m_pDepthFactorSource, wrapper->GetRenderTexture());

  ASSERT_EQ(IPfxBaseContext::SetGlareModulatorSource(4, wrapper), S_OK);
  EXPECT_EQ(engine.m_eGlareModulatorSource, 4);
  ASSERT_EQ(IPfxBaseContext::SetEffectMaskAlphaSource(2, wrapper), S_OK);
  EXPECT_EQ(engine.m_eEffectMaskAlphaSource, 2);
  ASSERT_EQ(IPfxBaseContext::SetAmbientOcclusionMaskSource(5, wrapper, kVector0, kVector1), S_OK);
  EXPECT_EQ(engine.m_eOcclusionMaskSource, 5);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(engine.m_vOcclusionMaskVector0[i], kVector0[i]) << i;
    EXPECT_EQ(engine.m_vOcclusionMaskVector1[i], kVector1[i]) << i;
  }

  // An engine refusal comes back unchanged through the flat form.
  EXPECT_EQ(IPfxBaseContext::SetGlareModulatorSource(6, wrapper), E_INVALIDARG);
  EXPECT_EQ(engine.m_eGlareModulatorSource, 4);
}

// Runs every row through the life of a registration: made by handle, found again by view where
// there is a view form, held while bound, and removed once unbound. Each row ends with empty
// counts, which lets the next one use the same handle and expect a count of 1 again.
TEST_F(FlatForwardsATest, HandleAndViewFormsRegisterOneDeviceResource) {
  ASSERT_TRUE(MakeEngine(kSourceFeatures));
  PPFX::CPostEffect& engine = Engine();
  MakeDeviceViews(8, 4);
  // The handle is the view's address as an integer and holds no reference itself; the fixture's
  // textureView keeps the view alive while it is in use. The view form passes the same address, so
  // both forms can lead to one registration.
  const uint64_t handle = TextureHandle();
  ID3D11ShaderResourceView* view = textureView.Get();

  // The texture sources: a handle form and, for the members with four forms, the view form, which
  // must reach the same registration.
  struct Row {
    const char* member;
    std::function<HRESULT()> byHandle;
    std::function<HRESULT()> byView;  // empty: the member has no view form
    // Has to answer S_OK, unlike in the wrapper test. The occlusion mask therefore goes to kind 0
    // here, as its kind 3 may be refused without a texture, while the depth factor can keep type 3
    // with a null source.
    std::function<HRESULT()> unbind;
    std::function<CRenderTexture*()> bound;
  };
  const Row rows[] = {
      {"SetEffectSource", [&] { return IPfxBaseContext::SetEffectSource(handle, 8, 4, kFormat); },
       [&] { return IPfxBaseContext::SetEffectSource(view, 8, 4, kFormat); },
       [] { return IPfxBaseContext::SetEffectSource(static_cast<IPfxBaseRenderToTexture*>(nullptr), 0); },
       [&] { return engine.m_pEffectSource; }},
      {"SetDepthFactorSource",
       [&] { return IPfxBaseContext::SetDepthFactorSource(3, handle, 8, 4, kFormat, 2, 1.0f, 0.0f); },
       [&] { return IPfxBaseContext::SetDepthFactorSource(3, view, 8, 4, kFormat, 2, 1.0f, 0.0f); },
       [] {
         // The cast is needed because a bare nullptr converts equally well to both wrapper types,
         // which leaves the overloaded setter ambiguous. Members with a single wrapper form take
         // nullptr as it is.
         return IPfxBaseContext::SetDepthFactorSource(3, static_cast<IPfxBaseRenderToTexture*>(nullptr), 2, 1.0f,
                                                      0.0f);
       },
       [&] { return engine.m_pDepthFactorSource; }},
      {"SetGlareModulatorSource", [&] { return IPfxBaseContext::SetGlareModulatorSource(2, handle, 8, 4, kFormat); },
       nullptr, [] { return IPfxBaseContext::SetGlareModulatorSource(0, nullptr); },
       [&] { return engine.m_pGlareModulatorSource; }},
      {"SetEffectMaskColorSource",
       [&] { return IPfxBaseContext::SetEffectMaskColorSource(1, handle, 8, 4, kFormat); }, nullptr,
       [] { return IPfxBaseContext::SetEffectMaskColorSource(0, nullptr); },
       [&] { return engine.m_pEffectMaskColorSource; }},
      {"SetEffectMaskAlphaSource",
       [&] { return IPfxBaseContext::SetEffectMaskAlphaSource(1, handle, 8, 4, kFormat); }, nullptr,
       [] { return IPfxBaseContext::SetEffectMaskAlphaSource(0, nullptr); },
       [&] { return engine.m_pEffectMaskAlphaSource; }},
      {"SetAmbientOcclusionMaskSource",
       [&] { return IPfxBaseContext::SetAmbientOcclusionMaskSource(3, handle, 8, 4, kFormat, kVector0, kVector1); },
       nullptr, [] { return IPfxBaseContext::SetAmbientOcclusionMaskSource(0, nullptr, kVector0, kVector1); },
       [&] { return engine.m_pOcclusionMaskSource; }},
      {"SetDepthOfFieldDepthRemapLutSource",
       [&] { return IPfxBaseContext::SetDepthOfFieldDepthRemapLutSource(handle, 8, 4, kFormat); }, nullptr,
       [] { return IPfxBaseContext::SetDepthOfFieldDepthRemapLutSource(nullptr); },
       [&] { return engine.m_pDepthRemapLutSource; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.member);
    ASSERT_EQ(row.byHandle(), S_OK);
    CRenderTexture* const registered = row.bound();
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(engine.GetRegisteredTextureCount(), 1u);
    // A row built with nullptr has an empty std::function, which tests false here and would throw
    // std::bad_function_call if called.
    if (row.byView) {
      // Clears what the handle form bound, as otherwise the field would hold the expected pointer
      // before the view form ran. Unbinding leaves the registration in place, so the view form
      // finds the same render texture and the count stays 1; a separate registration would make it
      // 2.
      ASSERT_EQ(row.unbind(), S_OK);
      ASSERT_EQ(row.bound(), nullptr);
      ASSERT_EQ(row.byView(), S_OK);
      EXPECT_EQ(row.bound(), registered);
      EXPECT_EQ(engine.GetRegisteredTextureCount(), 1u);
    }
    // Bound, the texture cannot be unregistered; unbound, it goes.
    EXPECT_EQ(IPfxBaseContext::UnregisterDeviceTexture(handle), E_INVALIDARG);
    ASSERT_EQ(row.unbind(), S_OK);
    EXPECT_EQ(IPfxBaseContext::UnregisterDeviceTexture(handle), S_OK);
    EXPECT_EQ(engine.GetRegisteredTextureCount(), 0u);
    EXPECT_EQ(engine.GetRegisteredRenderTextureCount(), 0u);
  }

  // The occlusion mask's two vectors keep their order through the handle form.
  ASSERT_EQ(IPfxBaseContext::SetAmbientOcclusionMaskSource(3, handle, 8, 4, kFormat, kVector1, kVector0), S_OK);
  // The rows above stored kVector0 first. This call passes the vectors the other way round, so
  // values left over from those rows cannot satisfy the checks.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(engine.m_vOcclusionMaskVector0[i], kVector1[i]) << i;
    EXPECT_EQ(engine.m_vOcclusionMaskVector1[i], kVector0[i]) << i;
  }
  ASSERT_EQ(IPfxBaseContext::SetAmbientOcclusionMaskSource(0, nullptr, kVector0, kVector1), S_OK);

  // The flat handle forms of the effect source take no mode: the source always gets mode 0.
  ASSERT_EQ(engine.SetEffectSource(nullptr, 3), S_OK);
  // The engine's own setter has just stored mode 3, so the 0 read next must come from the flat
  // call. Mode 3 is put back before the handle form for the same reason.
  ASSERT_EQ(IPfxBaseContext::SetEffectSource(view, 8, 4, kFormat), S_OK);
  EXPECT_EQ(engine.m_iEffectSourceMode, 0);
  ASSERT_EQ(engine.SetEffectSource(nullptr, 3), S_OK);
  ASSERT_EQ(IPfxBaseContext::SetEffectSource(handle, 8, 4, kFormat), S_OK);
  EXPECT_EQ(engine.m_iEffectSourceMode, 0);
  ASSERT_EQ(IPfxBaseContext::SetEffectSource(static_cast<IPfxBaseRenderToTexture*>(nullptr), 0), S_OK);

  // The tone-mapping destination registers a surface, by handle or by its render-target view.
  const uint64_t target = TargetHandle();
  ASSERT_EQ(IPfxBaseContext::SetTonemapDestination(target, 8, 4, kFormat, 0, 0), S_OK);
  // A handle destination is held as a surface in this field, apart from m_pTonemapDestination,
  // which the wrapper form fills.
  PPFX::IGPUSurface* const surface = engine.m_pTonemapDestinationSurface;
  ASSERT_NE(surface, nullptr);
  // A null wrapper clears the surface field as well, so this one form undoes a destination set by
  // handle or by view.
  ASSERT_EQ(IPfxBaseContext::SetTonemapDestination(static_cast<IPfxBaseRenderToTexture*>(nullptr)), S_OK);
  EXPECT_EQ(engine.m_pTonemapDestinationSurface, nullptr);
  ASSERT_EQ(IPfxBaseContext::SetTonemapDestination(targetView.Get(), 8, 4, kFormat, 0, 0), S_OK);
  EXPECT_EQ(engine.m_pTonemapDestinationSurface, surface);
  EXPECT_EQ(engine.GetRegisteredSurfaceCount(), 1u);
  EXPECT_EQ(IPfxBaseContext::UnregisterDeviceSurface(target), E_INVALIDARG);
  ASSERT_EQ(IPfxBaseContext::SetTonemapDestination(static_cast<IPfxBaseRenderToTexture*>(nullptr)), S_OK);
  EXPECT_EQ(IPfxBaseContext::UnregisterDeviceSurface(target), S_OK);
  EXPECT_EQ(engine.GetRegisteredSurfaceCount(), 0u);
}

// The table is bound by handle, then each kind of wrapper is passed in turn. The wrapper form
// answers S_OK in all three cases and leaves the field null, even when the wrapper holds a texture
// that another setter would bind.
TEST_F(FlatForwardsATest, ColorGradingTableNeverTakesARenderTexture) {
  ASSERT_TRUE(MakeEngine(kSourceFeatures));
  PPFX::CPostEffect& engine = Engine();
  D3D11_TEXTURE3D_DESC desc{4, 4, 4, 1, kFormat, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  Com<ID3D11Texture3D> table;
  ASSERT_EQ(device->CreateTexture3D(&desc, nullptr, &table), S_OK);
  Com<ID3D11ShaderResourceView> tableView;
  ASSERT_EQ(device->CreateShaderResourceView(table.Get(), nullptr, &tableView), S_OK);
  const uint64_t handle = reinterpret_cast<uint64_t>(tableView.Get());
  IPfxRenderToTexture_Dx11* wrapper = MakeWrapper();
  ASSERT_NE(wrapper, nullptr);

  ASSERT_EQ(IPfxBaseContext::SetColorGradingLutSource(handle, 4, kFormat), S_OK);
  ASSERT_NE(engine.m_pColorGradingLut, nullptr);
  // A wrapper holding a texture, an empty one and none all clear the table.
  IPfxBaseRenderToTexture* const given[] = {wrapper, MakeEmptyWrapper(), nullptr};
  for (IPfxBaseRenderToTexture* w : given) {
    // Bound again on each pass, because the previous wrapper has cleared the field.
    ASSERT_EQ(IPfxBaseContext::SetColorGradingLutSource(handle, 4, kFormat), S_OK);
    EXPECT_EQ(IPfxBaseContext::SetColorGradingLutSource(w), S_OK);
    EXPECT_EQ(engine.m_pColorGradingLut, nullptr);
  }
  // Unbound, the table's registration can go.
  EXPECT_EQ(IPfxBaseContext::UnregisterDeviceTexture(handle), S_OK);
}

TEST_F(FlatForwardsATest, PlainSourceSettingsReachTheEngine) {
  PPFX::PFX_INITPARAM init;
  init.m_eAlphaOutput = 1;
  ASSERT_TRUE(MakeEngine(kSourceFeatures, 3, 3, &init));
  PPFX::CPostEffect& engine = Engine();

  EXPECT_EQ(IPfxBaseContext::SetColorGradingLutEnable(true), S_OK);
  EXPECT_EQ(engine.m_bColorGradingLutEnable, 1);
  EXPECT_EQ(IPfxBaseContext::SetDepthOfFieldDepthRemapLutOption(1), S_OK);
  EXPECT_EQ(engine.m_bDepthRemapLutOption, 1);
  EXPECT_EQ(IPfxBaseContext::SetDepthOfFieldDepthRemapLutParameters(1, 3, 0, 5), S_OK);
  const int32_t remap[4] = {1, 3, 0, 5};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(engine.m_aiDepthRemapLutParameters[i], remap[i]) << i;
  // Differs from the accepted call only in the third value, 1 instead of 0, and that is enough for
  // a refusal.
  EXPECT_EQ(IPfxBaseContext::SetDepthOfFieldDepthRemapLutParameters(1, 3, 1, 5), E_INVALIDARG);

  EXPECT_EQ(IPfxBaseContext::SetAlphaOutputParameters(1, 0.25f), S_OK);
  EXPECT_EQ(engine.m_eAlphaOutput, 1);
  EXPECT_EQ(engine.m_fAlphaOutputValue, 0.25f);
  EXPECT_EQ(IPfxBaseContext::SetAlphaOutputParameters(2, 0.5f), E_INVALIDARG);

  const uint32_t pixels[8] = {};
  EXPECT_EQ(IPfxBaseContext::SetStaticSceneSource(4, 2, 0, pixels), S_OK);
  ASSERT_NE(engine.GetStaticSceneSource(), nullptr);
  EXPECT_EQ(engine.GetStaticSceneSource()->GetPixels().Width, 4u);
  EXPECT_EQ(engine.GetStaticSceneSource()->GetPixels().Height, 2u);
  // The result 1 is S_FALSE, a success code, so FAILED() does not catch it. A zero width with null
  // pixels drops the source set before.
  EXPECT_EQ(IPfxBaseContext::SetStaticSceneSource(0, 2, 0, nullptr), 1);
  EXPECT_EQ(engine.GetStaticSceneSource(), nullptr);
}

}  // namespace

}  // namespace flat_forwards_a_sources_test
