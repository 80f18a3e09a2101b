// The source and destination setters, the view selection and the unregistering of handed-over
// resources.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>

#include "PostEffectFixture.h"

namespace {

using PPFX::CPostEffect;
using PPFX::CRenderTexture;

// Drives the source, destination, view and output setters of CPostEffect directly, without drawing
// a frame, and checks return codes, log text and stored members. A setter that takes a handle
// registers the resource as it binds it, so the first two tests follow a resource through binding,
// refused unregistering, unbinding and successful unregistering. The later tests check what a
// setter stores when it accepts, replaces or refuses its arguments; ApplyInitFlags() runs first
// there because the feature flags decide many of the answers. The debug output is a shared log,
// and clearing it keeps an older message from satisfying a later check.
constexpr uint32_t kSourceFeatures = PPFX::PFXINIT_GLAREMODULATOR | PPFX::PFXINIT_EFFECTMASK |
                                     PPFX::PFXINIT_AMBIENTOCCLUSION | PPFX::PFXINIT_DEPTHFACTORSOURCETEXTURE |
                                     PPFX::PFXINIT_MOTIONBLUR;

// Runs the same bind, refuse, unbind and release sequence for every row of the table. A new setter
// that can hold a handed-over texture needs a row here, or its check in UnregisterDeviceTexture()
// goes untested.
TEST_F(PostEffectHandleTest, UnregisteringRefusesEveryBinding) {
  const uint64_t handle = MakeTextureHandle(8, 4);
  const DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM;
  struct Binding {
    // Serves both as the trace label and as part of the expected log message, so it must match the
    // name that the effect logs exactly.
    const char* setter;
    // Binds through the handle, which also registers it; unbind passes a null texture instead and
    // leaves the registration in place.
    std::function<HRESULT(CPostEffect&)> bind;
    std::function<HRESULT(CPostEffect&)> unbind;
  };
  // The lambdas capture these arrays and the handle by reference, so they must stay in scope for
  // as long as the table is used.
  const float ones[4] = {1, 1, 1, 1};
  const float zeros[4] = {};
  const Binding bindings[] = {
      {"SetDepthFactorSource", [&](CPostEffect& e) { return e.SetDepthFactorSource(3, handle, 8, 4, format, 2, 1.0f, 0.0f); },
       [](CPostEffect& e) { return e.SetDepthFactorSource(3, nullptr, nullptr, 2, 1.0f, 0.0f); }},
      {"SetEffectSource", [&](CPostEffect& e) { return e.SetEffectSource(handle, 8, 4, format, 0); },
       [](CPostEffect& e) { return e.SetEffectSource(nullptr, 0); }},
      {"SetDepthOfFieldDepthRemapLutSource",
       [&](CPostEffect& e) { return e.SetDepthOfFieldDepthRemapLutSource(handle, 8, 4, format); },
       [](CPostEffect& e) { return e.SetDepthOfFieldDepthRemapLutSource(nullptr); }},
      {"SetGlareModulatorSource", [&](CPostEffect& e) { return e.SetGlareModulatorSource(2, handle, 8, 4, format); },
       [](CPostEffect& e) { return e.SetGlareModulatorSource(0, nullptr); }},
      {"SetColorGradingLutSource",
       [&](CPostEffect& e) {
         // This setter is given a texture and not a handle, so the row registers the handle itself
         // first. Without that step UnregisterDeviceTexture() would have no registration to
         // refuse.
         PPFX::IGPUTexture* texture = nullptr;
         CRenderTexture* wrapper = nullptr;
         const HRESULT hr = e.RegisterDeviceTexture(handle, 8, 4, format, &texture, &wrapper);
         // Passes a failed registration on, so that the ASSERT on bind reports it instead of a
         // null texture being bound.
         return FAILED(hr) ? hr : e.SetColorGradingLutSource(texture);
       },
       [](CPostEffect& e) { return e.SetColorGradingLutSource(nullptr); }},
      {"SetEffectMaskColorSource", [&](CPostEffect& e) { return e.SetEffectMaskColorSource(1, handle, 8, 4, format); },
       [](CPostEffect& e) { return e.SetEffectMaskColorSource(0, nullptr); }},
      {"SetEffectMaskAlphaSource", [&](CPostEffect& e) { return e.SetEffectMaskAlphaSource(4, handle, 8, 4, format); },
       [](CPostEffect& e) { return e.SetEffectMaskAlphaSource(0, nullptr); }},
      {"SetAmbientOcclusionMaskSource",
       [&](CPostEffect& e) { return e.SetAmbientOcclusionMaskSource(3, handle, 8, 4, format, ones, zeros); },
       [&](CPostEffect& e) { return e.SetAmbientOcclusionMaskSource(0, nullptr, ones, zeros); }},
      {"SetAmbientOcclusionNormalSource",
       [&](CPostEffect& e) { return e.SetAmbientOcclusionNormalSource(1, handle, 8, 4, format, 0, 1, 0, nullptr); },
       [](CPostEffect& e) { return e.SetAmbientOcclusionNormalSource(0, nullptr, 0, 1, 0, nullptr); }},
      {"SetMotionBlurVelocitySource",
       [&](CPostEffect& e) { return e.SetMotionBlurVelocitySource(2, handle, 8, 4, format, 0, nullptr, 0); },
       [](CPostEffect& e) { return e.SetMotionBlurVelocitySource(0, nullptr, -2, nullptr, 0); }},
  };
  for (const Binding& binding : bindings) {
    SCOPED_TRACE(binding.setter);
    // A fresh effect for each row keeps the counts exact: the single registration seen below can
    // only come from this row's setter.
    CPostEffect effect;
    effect.SetGPUDevice(kit);
    // With these features off, several of the setters would decline the source and return without
    // binding it, and the refusal below would not occur.
    ASSERT_EQ(effect.ApplyInitFlags(kSourceFeatures, 0, -1, 1), S_OK);
    ASSERT_EQ(binding.bind(effect), S_OK);
    ASSERT_EQ(effect.GetRegisteredTextureCount(), 1u);
    Win32Testing::ClearDebugOutput();
    EXPECT_EQ(effect.UnregisterDeviceTexture(handle), E_INVALIDARG);
    EXPECT_TRUE(Logged(std::string("CPostEffect::UnregisterDeviceTexture(): The resource is currently bound for ") +
                       binding.setter + "().\nUnbind the resource before unregister.\n"));
    // A refused call must leave both records alone: the texture and the render texture that wraps
    // it.
    EXPECT_EQ(effect.GetRegisteredTextureCount(), 1u);
    EXPECT_EQ(effect.GetRegisteredRenderTextureCount(), 1u);

    // Unbinding does not unregister. The next call still finds the handle and answers S_OK, and
    // only then do both counts fall to 0.
    ASSERT_EQ(binding.unbind(effect), S_OK);
    EXPECT_EQ(effect.UnregisterDeviceTexture(handle), S_OK);
    EXPECT_EQ(effect.GetRegisteredTextureCount(), 0u);
    EXPECT_EQ(effect.GetRegisteredRenderTextureCount(), 0u);
    EXPECT_EQ(effect.UnregisterDeviceTexture(handle), E_INVALIDARG);  // no longer registered
  }
}

// The same sequence for a render target view, followed by the guard that blocks unregistering
// while a scene is open.
TEST_F(PostEffectHandleTest, UnregisteringSurfacesAndTheSceneGuard) {
  Com<ID3D11Texture2D> target = MakeTexture(8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  Com<ID3D11RenderTargetView> view;
  ASSERT_EQ(device->CreateRenderTargetView(target.Get(), nullptr, &view), S_OK);
  // The handle is the view's address as an integer and holds no reference of its own, so the Com
  // pointer has to outlive its use.
  const uint64_t handle = reinterpret_cast<uint64_t>(view.Get());
  CPostEffect effect;
  effect.SetGPUDevice(kit);
  // Setting the destination by handle registers the surface as well, which is why the count is 1
  // without a separate register call.
  ASSERT_EQ(effect.SetTonemapDestination(handle, 8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 0), S_OK);
  EXPECT_EQ(effect.GetRegisteredSurfaceCount(), 1u);
  EXPECT_EQ(effect.UnregisterDeviceSurface(handle), E_INVALIDARG);
  EXPECT_TRUE(Logged("CPostEffect::UnregisterDeviceSurface(): The resource is currently bound for "
                     "SetTonemapDestination().\nUnbind the resource before unregister.\n"));
  EXPECT_EQ(effect.GetRegisteredSurfaceCount(), 1u);

  // The destination is unbound first so that the E_FAIL below can come only from the open scene; a
  // surface still bound is answered with E_INVALIDARG, as above.
  ASSERT_EQ(effect.SetTonemapDestination(static_cast<CRenderTexture*>(nullptr)), S_OK);
  // The flag is set by hand, which gives the guard an open scene without BeginPostEffectScene().
  // It must be cleared again before the final unregister can succeed.
  effect.m_bInScene = 1;
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(effect.UnregisterDeviceSurface(handle), E_FAIL);
  // The texture form answers E_FAIL as well, although this handle came in through a surface
  // setter, so the scene guard answers before a failed lookup could give E_INVALIDARG.
  EXPECT_EQ(effect.UnregisterDeviceTexture(handle), E_FAIL);
  EXPECT_TRUE(Logged("CPostEffect::UnregisterDeviceSurface(): Cannot be called between BeginPostEffectScene() and "
                     "EndPostEffectScene().\n"));
  EXPECT_EQ(effect.GetRegisteredSurfaceCount(), 1u);
  effect.m_bInScene = 0;
  EXPECT_EQ(effect.UnregisterDeviceSurface(handle), S_OK);
  EXPECT_EQ(effect.GetRegisteredSurfaceCount(), 0u);
  EXPECT_EQ(effect.UnregisterDeviceSurface(handle), E_INVALIDARG);
}

// Checks how the requested type, the source's format and the depth texture flag settle the stored
// type, channel and conversion vector, and then that refusals change nothing.
TEST_F(PostEffectHandleTest, DepthFactorSource) {
  CRenderTexture colour;
  ASSERT_EQ(colour.InitializeWith(0, 8, 4, DXGI_FORMAT_R8G8B8A8_UNORM), S_OK);
  // Only the format differs from the colour texture, so the different type and channel stored for
  // the two must come from the format.
  CRenderTexture depth;
  ASSERT_EQ(depth.InitializeWith(0, 8, 4, DXGI_FORMAT_D32_FLOAT), S_OK);

  // The fields from flags to offset are the input, the rest is the expected state. Type and
  // channel appear twice because the stored pair may differ from the requested one.
  struct Case {
    const char* name;
    uint32_t flags;
    uint8_t depthTexture;
    int32_t type;
    CRenderTexture* source;
    int32_t channel;
    float scale, offset;
    HRESULT result;
    int32_t storedType, storedChannel;
    CRenderTexture* storedSource;
    // Holds scale, offset, 1 / scale and -offset / scale: the conversion and its inverse. With
    // scale 2 and offset 1 that is {2, 1, 0.5, -0.5}; 0.25 becomes 1.5, and 1.5 x 0.5 - 0.5 gives
    // 0.25 again.
    float vector[4];
  };
  // Type 9 is resolved by the setter, which also replaces the channel 5 passed with it: a depth
  // format gives type 0, a colour format type 3, and no source gives 8 or 3 depending on the depth
  // texture flag. Without a stored source the scale and offset fall back to 1 and 0. An explicit
  // type 8 drops the source but keeps its channel.
  const Case cases[] = {
      {"automatic with a device depth texture", 0, 1, 9, nullptr, 5, 2.0f, 1.0f, S_OK, 8, 0, nullptr, {1, 0, 1, -0.0f}},
      {"automatic without one", 0, 0, 9, nullptr, 5, 2.0f, 1.0f, S_OK, 3, 2, nullptr, {1, 0, 1, -0.0f}},
      {"colour texture", PPFX::PFXINIT_DEPTHFACTORSOURCETEXTURE, 0, 9, &colour, 5, 2.0f, 1.0f, S_OK, 3, 2, &colour,
       {2, 1, 0.5f, -0.5f}},
      {"depth texture", PPFX::PFXINIT_DEPTHFACTORSOURCETEXTURE, 0, 9, &depth, 5, 4.0f, 0.0f, S_OK, 0, 0, &depth,
       {4, 0, 0.25f, -0.0f}},
      {"type 8 ignores the texture's scale", PPFX::PFXINIT_DEPTHFACTORSOURCETEXTURE, 1, 8, &colour, 1, 2.0f, 1.0f, S_OK,
       8, 1, nullptr, {1, 0, 1, -0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPostEffect effect;
    ASSERT_EQ(effect.ApplyInitFlags(c.flags, 0, -1, 1), S_OK);
    // Must be set before the setter runs, since type 9 without a source is resolved from it during
    // the call.
    effect.m_bDepthTextureInUse = c.depthTexture;
    EXPECT_EQ(effect.SetDepthFactorSource(c.type, c.source, nullptr, c.channel, c.scale, c.offset), c.result);
    EXPECT_EQ(effect.m_eDepthFactorSourceType, c.storedType);
    EXPECT_EQ(effect.m_eDepthFactorChannel, c.storedChannel);
    EXPECT_EQ(effect.m_pDepthFactorSource, c.storedSource);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(effect.m_vDepthFactorConversion[i], c.vector[i]) << i;
    // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign is compared separately. An offset of 0
    // is stored negated, as -0.0.
    EXPECT_EQ(std::signbit(effect.m_vDepthFactorConversion[3]), std::signbit(c.vector[3]));
    EXPECT_EQ(effect.m_bParametersChanged, 1);
  }

  // Refusals keep the previous source.
  CPostEffect effect;
  ASSERT_EQ(effect.ApplyInitFlags(0, 0, -1, 1), S_OK);
  Win32Testing::ClearDebugOutput();
  // An explicit source without the feature flag is a failure here, E_NOTIMPL, whereas the setters
  // in KindSources answer 1 in that situation.
  EXPECT_EQ(effect.SetDepthFactorSource(3, &colour, nullptr, 2, 2.0f, 1.0f), E_NOTIMPL);
  EXPECT_TRUE(Logged("CPostEffect::SetDepthFactorSource(): Initialize() with PFXINIT_DEPTHFACTORSOURCETEXTURE flag "
                     "for user depth factor texture.\n"));
  EXPECT_EQ(effect.m_pDepthFactorSource, nullptr);
  EXPECT_EQ(effect.m_vDepthFactorConversion[0], 1.0f);

  ASSERT_EQ(effect.ApplyInitFlags(PPFX::PFXINIT_DEPTHFACTORSOURCETEXTURE, 0, -1, 1), S_OK);
  // Stores a known good state, with 1 / 2 = 0.5 in element 2, for the refused call to leave
  // untouched.
  ASSERT_EQ(effect.SetDepthFactorSource(3, &colour, nullptr, 2, 2.0f, 1.0f), S_OK);
  EXPECT_EQ(effect.SetDepthFactorSource(3, &depth, nullptr, 0, 0.0f, 1.0f), E_INVALIDARG);  // no 1 / 0
  // The refused call named the other texture and a zero scale, so a partial write would show in
  // the pointer or in the vector.
  EXPECT_EQ(effect.m_pDepthFactorSource, &colour);
  EXPECT_EQ(effect.m_vDepthFactorConversion[2], 0.5f);
  for (float v : effect.m_vDepthFactorConversion) EXPECT_TRUE(std::isfinite(v));
}

// Covers the setters that take a kind and a texture. The kind's range is checked first, then kind
// 0 is accepted as no source, and only then does the missing feature matter.
TEST_F(PostEffectHandleTest, KindSources) {
  CRenderTexture texture;
  // The two vectors differ so that storing one in the other's place would show.
  const float v0[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  const float v1[4] = {0.25f, 0.25f, 0.25f, 0.25f};
  CPostEffect off;  // no features
  ASSERT_EQ(off.ApplyInitFlags(0, 0, -1, 1), S_OK);
  Win32Testing::ClearDebugOutput();
  // An out-of-range kind is E_INVALIDARG even with the feature off; 5 is the highest kind
  // accepted, as the second effect shows.
  EXPECT_EQ(off.SetGlareModulatorSource(6, &texture), E_INVALIDARG);
  EXPECT_TRUE(Logged("CPostEffect::SetGlareModulatorSource(): Argument eGlareModulatorSource is invalid.\n"));
  EXPECT_EQ(off.SetGlareModulatorSource(-1, &texture), E_INVALIDARG);
  // Kind 0 succeeds without the feature and stores null, although a texture is passed along with
  // it.
  EXPECT_EQ(off.SetGlareModulatorSource(0, &texture), S_OK);
  EXPECT_EQ(off.m_pGlareModulatorSource, nullptr);
  // The answer 1 is S_FALSE, a success code: FAILED() does not catch it, so a caller has to
  // compare with S_OK to learn that nothing was bound.
  EXPECT_EQ(off.SetGlareModulatorSource(2, &texture), 1);
  EXPECT_TRUE(Logged("CPostEffect::SetGlareModulatorSource(): Initialize() with PFXINIT_GLAREMODULATOR flag for "
                     "glare modulation.\n"));
  EXPECT_EQ(off.m_eGlareModulatorSource, 0);
  EXPECT_EQ(off.SetEffectMaskColorSource(5, &texture), E_INVALIDARG);
  EXPECT_EQ(off.SetEffectMaskColorSource(4, &texture), 1);
  EXPECT_TRUE(Logged("CPostEffect::SetEffectMaskColorSource(): Initialize() with PFXINIT_EFFECTMASK flag for effect "
                     "mask.\n"));
  EXPECT_EQ(off.SetEffectMaskAlphaSource(1, &texture), 1);
  EXPECT_TRUE(Logged("CPostEffect::SetEffectMaskAlphaSource(): Initialize() with PFXINIT_EFFECTMASK flag for effect "
                     "mask.\n"));
  EXPECT_EQ(off.m_pEffectMaskAlphaSource, nullptr);
  // The kind is rejected before the vectors are written. This differs from the null texture case
  // further down, which writes them and then fails.
  EXPECT_EQ(off.SetAmbientOcclusionMaskSource(6, &texture, v0, v1), E_INVALIDARG);
  EXPECT_EQ(off.m_vOcclusionMaskVector0[0], 1.0f);  // nothing stored
  EXPECT_EQ(off.SetAmbientOcclusionMaskSource(2, &texture, v0, v1), 1);
  EXPECT_TRUE(Logged("CPostEffect::SetAmbientOcclusionMaskSource(): Initialize() with PFXINIT_AMBIENTOCCLUSION flag "
                     "for screen space ambient occlusion.\n"));
  EXPECT_EQ(off.m_eOcclusionMaskSource, 0);
  EXPECT_EQ(off.m_pOcclusionMaskSource, nullptr);

  CPostEffect on;
  ASSERT_EQ(on.ApplyInitFlags(kSourceFeatures, 0, -1, 1), S_OK);
  EXPECT_EQ(on.SetGlareModulatorSource(5, &texture), S_OK);
  EXPECT_EQ(on.m_eGlareModulatorSource, 5);
  EXPECT_EQ(on.m_pGlareModulatorSource, &texture);
  EXPECT_EQ(on.SetEffectMaskAlphaSource(4, &texture), S_OK);
  EXPECT_EQ(on.m_pEffectMaskAlphaSource, &texture);
  Win32Testing::ClearDebugOutput();
  // A kind other than 0 needs a texture. The kind stays 0 after this failure, but the vectors have
  // already changed, so the call is not free of effects.
  EXPECT_EQ(on.SetAmbientOcclusionMaskSource(3, nullptr, v0, v1), E_INVALIDARG);
  EXPECT_TRUE(Logged("CPostEffect::SetAmbientOcclusionMaskSource(): pOcclusionMaskSource must be set for specified "
                     "source channel.\n"));
  EXPECT_EQ(on.m_eOcclusionMaskSource, 0);
  EXPECT_EQ(on.m_vOcclusionMaskVector0[0], 0.5f);  // the vectors are stored all the same
  EXPECT_EQ(on.m_vOcclusionMaskVector1[0], 0.25f);
  EXPECT_EQ(on.SetAmbientOcclusionMaskSource(3, &texture, v1, v0), S_OK);
  EXPECT_EQ(on.m_eOcclusionMaskSource, 3);
  EXPECT_EQ(on.m_pOcclusionMaskSource, &texture);

  // The handle form with kind 0 resets the vectors without looking the handle up.
  EXPECT_EQ(on.SetAmbientOcclusionMaskSource(0, uint64_t{12345}, 8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, v0, v1), S_OK);
  // Kind 0 replaces the vectors passed in, 0.5 and 0.25, with 1 and 0.
  EXPECT_EQ(on.m_vOcclusionMaskVector0[0], 1.0f);
  EXPECT_EQ(on.m_vOcclusionMaskVector1[0], 0.0f);
  EXPECT_EQ(on.GetRegisteredTextureCount(), 0u);

  // A handle that cannot be registered (no device) stores nothing.
  EXPECT_EQ(on.SetGlareModulatorSource(3, uint64_t{12345}, 8, 4, DXGI_FORMAT_R8G8B8A8_UNORM), E_FAIL);
  // Still the kind from the successful call above, not the 3 of the failed one.
  EXPECT_EQ(on.m_eGlareModulatorSource, 5);
}

TEST_F(PostEffectHandleTest, ViewsEnablesAndAlphaOutput) {
  CPostEffect effect;
  // The second argument is the alpha output type and the last is the view count, so 0 is the one
  // valid view index here.
  ASSERT_EQ(effect.ApplyInitFlags(0, 1, -1, 1), S_OK);
  EXPECT_EQ(effect.SetActiveView(1), E_INVALIDARG);  // the view count
  EXPECT_EQ(effect.SetActiveView(-1), E_INVALIDARG);
  // The extreme value also covers a range check that would overflow if it added to the index
  // before comparing.
  EXPECT_EQ(effect.SetActiveView(INT_MAX), E_INVALIDARG);
  EXPECT_EQ(effect.SetActiveView(0), S_OK);
  effect.m_bInScene = 1;
  Win32Testing::ClearDebugOutput();
  // Index 0 was accepted just before, so this failure comes from the open scene alone.
  EXPECT_EQ(effect.SetActiveView(0), E_FAIL);
  EXPECT_TRUE(Logged("CPostEffect::SetActiveView(): Cannot be called between BeginPostEffectScene() and "
                     "EndPostEffectScene().\n"));
  effect.m_bInScene = 0;

  Win32Testing::ClearDebugOutput();
  // Both directions answer 1 without the feature, but only the attempt to enable is logged. The
  // output must be empty beforehand for the exact comparison that follows.
  EXPECT_EQ(effect.SetColorGradingLutEnable(false), 1);
  EXPECT_EQ(Win32Testing::GetDebugOutput(), "");  // disabling is silent
  EXPECT_EQ(effect.SetColorGradingLutEnable(true), 1);
  EXPECT_TRUE(Logged(
      "CPostEffect::SetColorGradingLutEnable(): Initialize() with PFXINIT_COLORGRADINGLUT flag for color grading lut.\n"));
  EXPECT_EQ(effect.m_bColorGradingLutEnable, 0);
  CPostEffect graded;
  ASSERT_EQ(graded.ApplyInitFlags(PPFX::PFXINIT_COLORGRADINGLUT, 0, -1, 1), S_OK);
  EXPECT_EQ(graded.SetColorGradingLutEnable(true), S_OK);
  EXPECT_EQ(graded.m_bColorGradingLutEnable, 1);

  // Alpha output: initialised with type 1.
  EXPECT_EQ(effect.SetAlphaOutputParameters(2, 0.5f), E_INVALIDARG);
  EXPECT_TRUE(Logged("CPostEffect::SetAlphaOutputParameters(): Specified alpha output type could not be used on this "
                     "context.\n\tPFX_INITPARAM::m_eAlphaOutput must be set at Initialize().\n"));
  // The type is checked before anything is stored, so the 0.5 of the refused call does not arrive.
  EXPECT_EQ(effect.m_fAlphaOutputValue, 1.0f);
  EXPECT_EQ(effect.SetAlphaOutputParameters(0, 0.5f), S_OK);
  EXPECT_EQ(effect.m_eAlphaOutput, 0);
  // Type -1 selects the type given at initialisation. The current type was just set to 0, so the 1
  // read back cannot be a leftover.
  EXPECT_EQ(effect.SetAlphaOutputParameters(-1, 0.25f), S_OK);
  EXPECT_EQ(effect.m_eAlphaOutput, 1);
  EXPECT_EQ(effect.m_fAlphaOutputValue, 0.25f);

  // The refused call repeats the value 1, while the accepted one below uses 0, 1, 2 and 3 once
  // each.
  EXPECT_EQ(effect.SetDepthOfFieldDepthRemapLutParameters(1, 3, 1, 2), E_INVALIDARG);
  // Element 1 would be 3 if the refused call had written its arguments before checking them.
  EXPECT_EQ(effect.m_aiDepthRemapLutParameters[1], 2);
  EXPECT_EQ(effect.SetDepthOfFieldDepthRemapLutParameters(1, 3, 0, 2), S_OK);
  EXPECT_EQ(effect.m_aiDepthRemapLutParameters[0], 1);
  EXPECT_EQ(effect.m_aiDepthRemapLutParameters[3], 2);
}

}  // namespace
