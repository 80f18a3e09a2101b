// The kit through its context across re-initialisation and device loss on the software device:
// bindings to objects handed over by handle, each view's adapted exposure, the host's targets, a
// new device after a real loss, and a long run of losses and size changes with every binding set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../kit_posteffect/FrameFixture.h"
#include "GPUInterfaceDevice.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "d3d11sw.h"
#include "ppfxContext.h"
#include "SanitizedBuild.h"

namespace context_device_loss_test {

namespace {

using PPFX::CPostEffect;
using PPFX::IPfxBaseContext;
using PPFX::IPfxContext;
using PPFX::IPfxContext_Dx11;

constexpr DXGI_FORMAT kHalf = DXGI_FORMAT_R16G16B16A16_FLOAT;
constexpr DXGI_FORMAT kBytes = DXGI_FORMAT_R8G8B8A8_UNORM;
constexpr DXGI_FORMAT kFloats = DXGI_FORMAT_R32G32B32A32_FLOAT;

// The value a flat grey x comes out with when nothing but the tone curve acts on it:
// 255 (1 - e^(-x k)) with k = 2.0891273 L^(1/3) + 1 at the default output level L = 0.5.
float ToneCurve(float x) {
  const float k = 2.0891273f * std::cbrt(0.5f) + 1.0f;
  return 255.0f * (1.0f - std::exp(-x * k));
}

ULONG References(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// A render target of the host's own, drawn into by handle: the texture and both of its views.
struct HostTarget {
  Com<ID3D11Texture2D> texture;
  Com<ID3D11RenderTargetView> target;
  Com<ID3D11ShaderResourceView> view;
  uint64_t TargetHandle() const { return reinterpret_cast<uint64_t>(target.Get()); }
  uint64_t ViewHandle() const { return reinterpret_cast<uint64_t>(view.Get()); }
};

struct KitLifeTest : FrameFixture {
  void SetUp() override {
    FrameFixture::SetUp();
    ctx = IPfxContext::Instantiate();
    ASSERT_NE(ctx, nullptr);
  }

  void TearDown() override {
    if (ctx != nullptr) {
      EXPECT_EQ(ctx->Release(), 0);
      ctx = nullptr;
    }
    if (PPFX::s_pSinglePostEffect != nullptr) PPFX::ppfxUninitialize();
    targets.clear();
    FrameFixture::TearDown();
  }

  HRESULT InitializeContext(uint32_t flags, int32_t dofQuality = -1, const PPFX::PFX_INITPARAM* initParam = nullptr) {
    const CPostEffect::DeviceParam param = Param();
    return ctx->Initialize(&param, 3, dofQuality, flags, initParam);
  }

  // The device-loss route of the context: the device resources go, then Initialize again.
  HRESULT LoseAndInitialize(uint32_t flags, int32_t dofQuality = -1, const PPFX::PFX_INITPARAM* initParam = nullptr) {
    const HRESULT lost = ctx->UninitializeDeviceResources();
    if (FAILED(lost)) return lost;
    EXPECT_EQ(ctx->GetState(), -2);
    return InitializeContext(flags, dofQuality, initParam);
  }

  CPostEffect& Engine() { return *PPFX::s_pSinglePostEffect; }

  // A size x size render target of the current device in `format`, cleared to `marker`.
  HostTarget& MakeTarget(UINT size, DXGI_FORMAT format, float marker) {
    targets.emplace_back();
    HostTarget& t = targets.back();
    D3D11_TEXTURE2D_DESC desc{size, size, 1, 1, format, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, 0};
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &t.texture), S_OK);
    EXPECT_EQ(device->CreateRenderTargetView(t.texture.Get(), nullptr, &t.target), S_OK);
    EXPECT_EQ(device->CreateShaderResourceView(t.texture.Get(), nullptr, &t.view), S_OK);
    const float colour[4] = {marker, marker, marker, marker};
    context->ClearRenderTargetView(t.target.Get(), colour);
    return t;
  }

  // A flat grey scene handed over through the context, glare off: the frame then gives the tone
  // curve's value everywhere.
  void HandOverGrey(float grey, UINT size) {
    ID3D11ShaderResourceView* view = MakeHalfTexture(Uniform(grey, grey, grey, 1.0f, size), size);
    ASSERT_EQ(IPfxBaseContext::SetEffectSource(reinterpret_cast<uint64_t>(view), size, size, kHalf), S_OK);
    ASSERT_EQ(IPfxBaseContext::SetGlareParameters(0.0f, 0.0f, 1, 1.0f), S_OK);
  }

  // The texels of a float target of the current device, four floats each.
  std::vector<float> ReadFloats(ID3D11Texture2D* texture) {
    const std::vector<uint8_t> bytes = ReadBytes(texture, 16);
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
  }
  std::vector<uint32_t> ReadTexels(ID3D11Texture2D* texture) {
    const std::vector<uint8_t> bytes = ReadBytes(texture, 4);
    std::vector<uint32_t> texels(bytes.size() / 4);
    std::memcpy(texels.data(), bytes.data(), bytes.size());
    return texels;
  }

  // Every colour channel of every texel within one count of the tone curve's value of `grey`.
  static void ExpectToneCurve(const std::vector<uint32_t>& picture, float grey) {
    const float expected = ToneCurve(grey);
    for (size_t i = 0; i < picture.size(); ++i) {
      for (int c = 0; c < 3; ++c) {
        ASSERT_NEAR(Channel(picture[i], c), expected, 1.0f) << "texel " << i << ", channel " << c;
      }
    }
  }
  static void ExpectAll(const std::vector<uint32_t>& picture, uint32_t texel) {
    for (size_t i = 0; i < picture.size(); ++i) ASSERT_EQ(picture[i], texel) << "texel " << i;
  }

  // A size x size x size table of the current device that grades every colour to mid grey, handed
  // over by handle.
  uint64_t MakeVolumeHandle(UINT size) {
    D3D11_TEXTURE3D_DESC desc{size, size, size, 1, kBytes, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    const std::vector<uint32_t> grey(size_t{size} * size * size, 0xFF808080u);
    const D3D11_SUBRESOURCE_DATA data{grey.data(), size * 4, size * size * 4};
    Com<ID3D11Texture3D> table;
    EXPECT_EQ(device->CreateTexture3D(&desc, &data, &table), S_OK);
    Com<ID3D11ShaderResourceView> view;
    EXPECT_EQ(device->CreateShaderResourceView(table.Get(), nullptr, &view), S_OK);
    const uint64_t handle = reinterpret_cast<uint64_t>(view.Get());
    extraViews.push_back(std::move(view));
    return handle;
  }

  IPfxContext_Dx11* ctx = nullptr;
  // A deque: a target made later leaves the earlier ones where they are.
  std::deque<HostTarget> targets;
};

// Re-initialised in place or through the device-loss route, the kit lets go of every binding that
// held an object registered by handle, and the tone-map destination and the ambient-occlusion mask
// are back at their defaults: the next frames read and write nothing freed (under the sanitizer
// build a freed wrapper is reported), and the picture goes to the back buffer, not to the
// destination the host bound before.
TEST_F(KitLifeTest, ReinitialisationLetsGoOfTheBindingsToRegisteredObjects) {
  const struct {
    const char* route;
    bool deviceLoss;
  } kRoutes[] = {{"in place", false}, {"device loss", true}};
  constexpr uint32_t kFlags = PPFX::PFXINIT_AMBIENTOCCLUSION;
  const float kVector0[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  const float kVector1[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  for (const auto& route : kRoutes) {
    SCOPED_TRACE(route.route);
    BindTargets(kSize, kSize);
    ASSERT_EQ(InitializeContext(kFlags), S_OK) << Win32Testing::GetDebugOutput();

    // Bound by handle and drawn through once: the bindings are live.
    HostTarget& destination = MakeTarget(kSize, kBytes, 0.0f);
    ASSERT_EQ(IPfxBaseContext::SetTonemapDestination(destination.TargetHandle(), kSize, kSize, kBytes, 1, 0), S_OK);
    ID3D11ShaderResourceView* mask = MakeHalfTexture(Uniform(0.5f, 0.5f, 0.5f), kSize);
    ASSERT_EQ(IPfxBaseContext::SetAmbientOcclusionMaskSource(2, reinterpret_cast<uint64_t>(mask), kSize, kSize, kHalf,
                                                             kVector0, kVector1),
              S_OK);
    ASSERT_EQ(IPfxBaseContext::SetAmbientOcclusionEnable(true), S_OK);
    HandOverGrey(0.25f, kSize);
    ClearBackBuffer(0.0f);
    ASSERT_EQ(IPfxBaseContext::ApplyEffects(0), S_OK) << Win32Testing::GetDebugOutput();
    ExpectAll(ReadBackBuffer(), 0u);
    const std::vector<uint32_t> drawn = ReadTexels(destination.texture.Get());
    EXPECT_GT(Luminance(drawn[drawn.size() / 2]), 0) << "the destination bound by handle took the frame";

    if (route.deviceLoss) {
      ASSERT_EQ(LoseAndInitialize(kFlags), S_OK) << Win32Testing::GetDebugOutput();
    } else {
      ASSERT_EQ(InitializeContext(kFlags), S_OK) << Win32Testing::GetDebugOutput();
    }
    CPostEffect& engine = Engine();
    EXPECT_EQ(engine.GetRegisteredSurfaceCount(), 0u);
    EXPECT_EQ(engine.GetRegisteredTextureCount(), 0u);
    EXPECT_EQ(engine.m_pTonemapDestination, nullptr);
    EXPECT_EQ(engine.m_pTonemapDestinationSurface, nullptr);
    EXPECT_EQ(engine.m_eOcclusionMaskSource, 0);
    EXPECT_EQ(engine.m_pOcclusionMaskSource, nullptr);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(engine.m_vOcclusionMaskVector0[i], 1.0f) << i;
      EXPECT_EQ(engine.m_vOcclusionMaskVector1[i], 0.0f) << i;
    }

    // A plain frame: the tone curve's grey in the back buffer, nothing in the old destination.
    const float black[4] = {};
    context->ClearRenderTargetView(destination.target.Get(), black);
    HandOverGrey(0.25f, kSize);
    ClearBackBuffer(0.0f);
    ASSERT_EQ(IPfxBaseContext::ApplyEffects(0), S_OK) << Win32Testing::GetDebugOutput();
    ExpectToneCurve(ReadBackBuffer(), 0.25f);
    ExpectAll(ReadTexels(destination.texture.Get()), 0u);

    // Ambient occlusion on again: it runs without the mask, which is gone with its registration,
    // and draws into the back buffer: a flat grey, well away from black (a composite that read the
    // entry it writes took its colour as black).
    ASSERT_EQ(IPfxBaseContext::SetAmbientOcclusionEnable(true), S_OK);
    ClearBackBuffer(1.0f);
    ASSERT_EQ(IPfxBaseContext::ApplyEffects(0), S_OK) << Win32Testing::GetDebugOutput();
    const uint32_t occluded = ReadBackBuffer()[kSize * kSize / 2 + kSize / 2];
    EXPECT_NE(occluded, 0xFFFFFFFFu);
    for (int c = 0; c < 3; ++c) {
      EXPECT_GT(Channel(occluded, c), 0.5f * ToneCurve(0.25f)) << "channel " << c;
      EXPECT_EQ(Channel(occluded, c), Channel(occluded, 0)) << "channel " << c;
    }
    ExpectAll(ReadTexels(destination.texture.Get()), 0u);
    ASSERT_EQ(ctx->Uninitialize(), S_OK);
  }
}

// The context's device-loss route keeps each view's adapted exposure, the luminance it adapted to
// (or the one fixed for it) and its focus, although the views' luminance managers are released
// while the device is lost.
TEST_F(KitLifeTest, DeviceLossKeepsEachViewsAdaptation) {
  struct View {
    float luminance, exposure, focus, fixedLuminance;
  };
  const struct {
    const char* name;
    View set[2];
    float expectedLuminance[2];
  } kCases[] = {
      {"adapted", {{0.5f, 3.0f, 7.0f, 0.0f}, {1.25f, 0.5f, 30.0f, 0.0f}}, {0.5f, 1.25f}},
      {"fixed", {{0.5f, 3.0f, 7.0f, 0.75f}, {1.25f, 0.5f, 30.0f, 0.0f}}, {0.75f, 1.25f}},
  };
  BindTargets(kSize, kSize);
  PPFX::PFX_INITPARAM param;
  param.m_nEffectViews = 2;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(InitializeContext(0, -1, &param), S_OK) << Win32Testing::GetDebugOutput();
    for (int32_t i = 0; i < 2; ++i) {
      ASSERT_EQ(IPfxBaseContext::ResetAutoExposure(i, c.set[i].luminance, c.set[i].exposure), S_OK);
      ASSERT_EQ(IPfxBaseContext::ResetAutoFocus(i, c.set[i].focus), S_OK);
      if (c.set[i].fixedLuminance > 0.0f) {
        ASSERT_EQ(IPfxBaseContext::SetAutoExposureLuminance(i, c.set[i].fixedLuminance), S_OK);
      }
    }
    ASSERT_EQ(LoseAndInitialize(0, -1, &param), S_OK) << Win32Testing::GetDebugOutput();
    CPostEffect& engine = Engine();
    for (int32_t i = 0; i < 2; ++i) {
      EXPECT_EQ(engine.GetAutoExposureValue(i), c.set[i].exposure) << "view " << i;
      EXPECT_EQ(engine.GetAutoExposureLuminance(i), c.expectedLuminance[i]) << "view " << i;
      EXPECT_EQ(engine.GetAutoFocusValue(i), c.set[i].focus) << "view " << i;
    }
    ASSERT_EQ(ctx->Uninitialize(), S_OK);
  }
}

// After Initialize, after a device loss and after the release, the host finds its back buffer and
// its depth view bound again: a host drawing next keeps its depth testing.
TEST_F(KitLifeTest, TheHostsTargetsAndDepthViewAreBoundAgain) {
  BindTargets(kSize, kSize);
  const CPostEffect::DeviceParam param = Param();
  // Before the releases a kit target is bound, as a frame leaves it.
  const auto bindKitTarget = [this] {
    PPFX::CRenderTexture* entry = effect->m_pRenderBuffer->GetRenderTexture(0);
    ASSERT_EQ(effect->GetGPUDevice()->SetRenderTarget(0, entry->GetSurface()), S_OK);
  };
  const struct {
    const char* step;
    std::function<HRESULT()> call;
  } kSteps[] = {
      {"Initialize", [&] { return effect->Initialize(&param, 3, -1, 0, nullptr); }},
      {"OnLostDevice",
       [&] {
         bindKitTarget();
         return effect->OnLostDevice();
       }},
      {"Initialize after the loss", [&] { return effect->Initialize(&param, 3, -1, 0, nullptr); }},
      {"Initialize in place", [&] { return effect->Initialize(&param, 3, -1, 0, nullptr); }},
      {"a frame into the back buffer",
       [&] {
         HandOver(Uniform(0.25f, 0.25f, 0.25f));
         return effect->ApplyEffects(0);
       }},
      {"ResetAutoExposure", [&] { return effect->ResetAutoExposure(-1, 0.18f, 1.0f); }},
      {"ResetAutoFocus", [&] { return effect->ResetAutoFocus(-1, 5.0f); }},
      {"Initialize in place over a kit target",
       [&] {
         bindKitTarget();
         return effect->Initialize(&param, 3, -1, 0, nullptr);
       }},
      {"Uninitialize",
       [&] {
         bindKitTarget();
         return effect->Uninitialize(nullptr);
       }},
      {"Initialize again", [&] { return effect->Initialize(&param, 3, -1, 0, nullptr); }},
      {"OnLostDevice again",
       [&] {
         bindKitTarget();
         return effect->OnLostDevice();
       }},
      {"Uninitialize after the loss", [&] { return effect->Uninitialize(nullptr); }},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.step);
    ASSERT_EQ(step.call(), S_OK) << Win32Testing::GetDebugOutput();
    ID3D11RenderTargetView* rtv = nullptr;
    ID3D11DepthStencilView* dsv = nullptr;
    context->OMGetRenderTargets(1, &rtv, &dsv);
    EXPECT_EQ(rtv, backBufferView.Get());
    EXPECT_EQ(dsv, depthView.Get());
    if (rtv != nullptr) rtv->Release();
    if (dsv != nullptr) dsv->Release();
  }
}

// The host binds a new back buffer (of another size) and initialises the kit in place, with no
// target in the device parameters: the kit wraps what the host bound, draws the next frame there
// and leaves the new targets bound; the old back buffer is neither drawn into nor bound again.
TEST_F(KitLifeTest, InitialisingInPlaceTakesTheBackBufferTheHostBoundSince) {
  BindTargets(kSize, kSize);
  ASSERT_EQ(InitializeContext(0), S_OK) << Win32Testing::GetDebugOutput();
  HandOverGrey(0.25f, kSize);
  ClearBackBuffer(0.0f);
  ASSERT_EQ(IPfxBaseContext::ApplyEffects(0), S_OK) << Win32Testing::GetDebugOutput();
  ExpectToneCurve(ReadBackBuffer(), 0.25f);

  constexpr UINT kNewSize = 24;
  Com<ID3D11RenderTargetView> oldBackBuffer = std::move(backBufferView);
  BindTargets(kNewSize, kNewSize);
  const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  context->ClearRenderTargetView(oldBackBuffer.Get(), black);
  ASSERT_EQ(InitializeContext(0), S_OK) << Win32Testing::GetDebugOutput();
  ID3D11RenderTargetView* rtv = nullptr;
  ID3D11DepthStencilView* dsv = nullptr;
  context->OMGetRenderTargets(1, &rtv, &dsv);
  EXPECT_EQ(rtv, backBufferView.Get());
  EXPECT_EQ(dsv, depthView.Get());
  if (rtv != nullptr) rtv->Release();
  if (dsv != nullptr) dsv->Release();

  HandOverGrey(0.25f, kNewSize);
  ClearBackBuffer(0.0f);
  ASSERT_EQ(IPfxBaseContext::ApplyEffects(0), S_OK) << Win32Testing::GetDebugOutput();
  const std::vector<uint32_t> picture = ReadBackBuffer();
  ASSERT_EQ(picture.size(), size_t{kNewSize} * kNewSize);
  ExpectToneCurve(picture, 0.25f);
  std::swap(backBufferView, oldBackBuffer);
  ExpectAll(ReadBackBuffer(), 0u);
  std::swap(backBufferView, oldBackBuffer);
  ASSERT_EQ(ctx->Uninitialize(), S_OK);
}

// After a real device loss the host makes a new device and initialises the kit with its immediate
// context, whether or not the old device's resources were released first: the kit draws on the new
// context into the new back buffer, and lets go of everything of the old device.
TEST_F(KitLifeTest, ANewImmediateContextGetsANewKitDevice) {
  const struct {
    const char* name;
    bool releaseFirst;
  } kCases[] = {{"after UninitializeDeviceResources", true}, {"while initialised", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BindTargets(kSize, kSize);
    const ULONG oldContextReferences = References(context.Get());
    ASSERT_EQ(InitializeContext(0), S_OK) << Win32Testing::GetDebugOutput();
    HandOverGrey(0.25f, kSize);
    ClearBackBuffer(0.0f);
    ASSERT_EQ(IPfxBaseContext::ApplyEffects(0), S_OK) << Win32Testing::GetDebugOutput();
    ExpectToneCurve(ReadBackBuffer(), 0.25f);
    if (c.releaseFirst) {
      ASSERT_EQ(ctx->UninitializeDeviceResources(), S_OK);
    }

    // The old device stays alive (the test holds it) but must not be drawn on again.
    ClearBackBuffer(0.0f);
    Com<ID3D11Device> oldDevice = std::move(device);
    Com<ID3D11DeviceContext> oldContext = std::move(context);
    Com<ID3D11RenderTargetView> oldBackBuffer = std::move(backBufferView);
    ASSERT_EQ(D3D11SWCreateDevice(0, &device, nullptr, &context), S_OK);
    BindTargets(kSize, kSize);

    ASSERT_EQ(InitializeContext(0), S_OK) << Win32Testing::GetDebugOutput();
    EXPECT_EQ(ctx->GetState(), 1);
    EXPECT_EQ(Engine().GetGPUDevice()->GetD3DDeviceContext(), context.Get());
    HandOverGrey(0.25f, kSize);
    ClearBackBuffer(0.0f);
    ASSERT_EQ(IPfxBaseContext::ApplyEffects(0), S_OK) << Win32Testing::GetDebugOutput();
    ExpectToneCurve(ReadBackBuffer(), 0.25f);

    // Nothing reached the old back buffer, and the kit holds nothing of the old device.
    std::swap(device, oldDevice);
    std::swap(context, oldContext);
    std::swap(backBufferView, oldBackBuffer);
    ExpectAll(ReadBackBuffer(), 0u);
    std::swap(device, oldDevice);
    std::swap(context, oldContext);
    std::swap(backBufferView, oldBackBuffer);
    EXPECT_EQ(References(oldContext.Get()), oldContextReferences);

    ASSERT_EQ(ctx->Uninitialize(), S_OK);
    extraViews.clear();
  }
}

// A whole kit driven through its context as a game drives it, across three device losses (the
// second a real one, onto a new device) and two size changes (each through the device-loss route,
// which lets the host's old back buffer go before it binds the new one). After every reset a first
// frame goes to the current back buffer; then every source and the destination are bound by handle
// and the effects that read them switched on, and the next frame lands, finite, in that
// destination. The next reset comes with all of these bindings live.
TEST_F(KitLifeTest, AWholeKitLivesThroughDeviceLossesAndSizeChanges) {
  constexpr uint32_t kBridgeFlags = 0x18a6800e;
  constexpr uint32_t kFlags =
      kBridgeFlags | PPFX::PFXINIT_EFFECTMASK | PPFX::PFXINIT_AMBIENTOCCLUSION | PPFX::PFXINIT_COLORGRADINGLUT;
  enum class Reset { kFirst, kLoss, kRealLoss, kSizeChange };
  const struct {
    const char* name;
    Reset reset;
    UINT size;
  } kSteps[] = {
      {"first initialisation", Reset::kFirst, 32}, {"device loss", Reset::kLoss, 32},
      {"size change to 24", Reset::kSizeChange, 24}, {"real device loss", Reset::kRealLoss, 24},
      {"size change to 40", Reset::kSizeChange, 40}, {"device loss at 40", Reset::kLoss, 40},
  };
  const float kVector0[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  const float kVector1[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  const float kVelocityScale[2] = {1.0f, 1.0f};
  // Kept alive to the end, as a host that has not yet let the lost device go would.
  Com<ID3D11Device> lostDevice;
  Com<ID3D11DeviceContext> lostContext;
  const HostTarget* previousDestination = nullptr;

  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.name);
    const UINT size = step.size;
    switch (step.reset) {
      case Reset::kFirst:
        BindTargets(size, size);
        ASSERT_EQ(InitializeContext(kFlags, 3), S_OK) << Win32Testing::GetDebugOutput();
        break;
      case Reset::kLoss:
        ASSERT_EQ(LoseAndInitialize(kFlags, 3), S_OK) << Win32Testing::GetDebugOutput();
        break;
      case Reset::kSizeChange:
        ASSERT_EQ(ctx->UninitializeDeviceResources(), S_OK);
        BindTargets(size, size);
        ASSERT_EQ(InitializeContext(kFlags, 3), S_OK) << Win32Testing::GetDebugOutput();
        break;
      case Reset::kRealLoss:
        ASSERT_EQ(ctx->UninitializeDeviceResources(), S_OK);
        lostDevice = std::move(device);
        lostContext = std::move(context);
        ASSERT_EQ(D3D11SWCreateDevice(0, &device, nullptr, &context), S_OK);
        BindTargets(size, size);
        previousDestination = nullptr;  // on the lost device: nothing draws there any more
        ASSERT_EQ(InitializeContext(kFlags, 3), S_OK) << Win32Testing::GetDebugOutput();
        break;
    }
    ASSERT_EQ(ctx->GetState(), 1);
    ASSERT_EQ(Engine().GetGPUDevice()->GetD3DDeviceContext(), context.Get());

    // A first frame with nothing bound: the current back buffer takes it.
    HandOverGrey(0.25f, size);
    ClearBackBuffer(0.0f);
    ASSERT_EQ(IPfxBaseContext::ApplyEffects(0), S_OK) << Win32Testing::GetDebugOutput();
    const std::vector<uint32_t> picture = ReadBackBuffer();
    ASSERT_EQ(picture.size(), size_t{size} * size);
    for (size_t i = 0; i < picture.size(); ++i) ASSERT_GT(Luminance(picture[i]), 0) << "texel " << i;
    if (previousDestination != nullptr) {
      for (float value : ReadFloats(previousDestination->texture.Get())) ASSERT_EQ(value, -1.0f);
    }

    // Every binding by handle, and the effects that read them on.
    HostTarget& destination = MakeTarget(size, kFloats, -1.0f);
    ASSERT_EQ(IPfxBaseContext::SetTonemapDestination(destination.TargetHandle(), size, size, kFloats, 1, 0), S_OK);
    const auto handleOf = [&](float value) {
      return reinterpret_cast<uint64_t>(MakeHalfTexture(Uniform(value, value, value, 1.0f, size), size));
    };
    ASSERT_EQ(IPfxBaseContext::SetDepthFactorSource(9, handleOf(0.5f), size, size, kHalf, 5, 1.0f, 0.0f), S_OK);
    ASSERT_EQ(IPfxBaseContext::SetDepthOfFieldDepthRemapLutSource(handleOf(0.5f), size, size, kHalf), S_OK);
    ASSERT_EQ(IPfxBaseContext::SetGlareModulatorSource(1, handleOf(1.0f), size, size, kHalf), S_OK);
    ASSERT_EQ(IPfxBaseContext::SetEffectMaskColorSource(1, handleOf(1.0f), size, size, kHalf), S_OK);
    ASSERT_EQ(IPfxBaseContext::SetEffectMaskAlphaSource(1, handleOf(1.0f), size, size, kHalf), S_OK);
    ASSERT_EQ(IPfxBaseContext::SetAmbientOcclusionMaskSource(2, handleOf(0.5f), size, size, kHalf, kVector0, kVector1),
              S_OK);
    ASSERT_EQ(IPfxBaseContext::SetAmbientOcclusionNormalSource(1, handleOf(0.5f), size, size, kHalf, 1, 1, 0, nullptr),
              S_OK);
    ASSERT_EQ(IPfxBaseContext::SetMotionBlurVelocitySource(1, handleOf(0.0f), size, size, kHalf, 0, kVelocityScale, 0),
              S_OK);
    ASSERT_EQ(IPfxBaseContext::SetColorGradingLutSource(MakeVolumeHandle(4), 4, kBytes), S_OK);
    ASSERT_EQ(IPfxBaseContext::SetColorGradingLutEnable(true), S_OK);
    ASSERT_EQ(IPfxBaseContext::SetAmbientOcclusionEnable(true), S_OK);
    ASSERT_EQ(IPfxBaseContext::SetMotionBlurEnable(true), S_OK);
    ASSERT_EQ(Engine().GetRegisteredSurfaceCount(), 1u);
    ASSERT_EQ(Engine().GetRegisteredTextureCount(), 10u) << "the scene, eight sources and the table";

    ClearBackBuffer(0.0f);
    ASSERT_EQ(IPfxBaseContext::ApplyEffects(0), S_OK) << Win32Testing::GetDebugOutput();
    const std::vector<float> values = ReadFloats(destination.texture.Get());
    ASSERT_EQ(values.size(), size_t{size} * size * 4);
    for (size_t i = 0; i < values.size(); ++i) {
      ASSERT_TRUE(std::isfinite(values[i])) << "value " << i;
      // Graded to mid grey: every colour channel lit, nothing left of the marker.
      if (i % 4 != 3) {
        ASSERT_GT(values[i], 0.0f) << "value " << i;
      }
      ASSERT_NE(values[i], -1.0f) << "value " << i;
    }
    ExpectAll(ReadBackBuffer(), 0u);
    // Marked again: whatever the kit writes there after the next reset shows.
    const float marker[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    context->ClearRenderTargetView(destination.target.Get(), marker);
    previousDestination = &destination;
  }
  ASSERT_EQ(ctx->Uninitialize(), S_OK);
}

// Seeded sequences of the kit's life calls through its context, a frame after each: device loss
// and Initialize again, re-initialisation in place, a new back buffer of another size (bound before
// an in-place Initialize or through the loss route), a release and a fresh Initialize, a release
// after the loss, and restarts of the adaptation. After every call the host's back buffer and depth
// view are bound; every frame lands in the current back buffer with the value a fresh kit gives a
// flat grey scene, and the device saw no hazard. The optimised build runs many seeds, the sanitizer
// build one.

struct KitLifeSequence : KitLifeTest, ::testing::WithParamInterface<uint32_t> {};

TEST_P(KitLifeSequence, HostTargetsStayBoundAndEveryFrameIsAFreshKitsFrame) {
  const uint32_t seed = GetParam();
  std::mt19937 pick(seed);
  const UINT kSizes[] = {24, 32, 40};
  UINT size = kSize;
  BindTargets(size, size);
  ASSERT_EQ(InitializeContext(0), S_OK) << Win32Testing::GetDebugOutput();
  d3d11sw::TestAids* aids = d3d11sw::GetTestAids(device.Get());
  ASSERT_NE(aids, nullptr);
  const UINT hazardsBefore = aids->GetHazardCount();
  constexpr int kSteps = kSanitizedBuild ? 8 : 20;
  for (int step = 0; step < kSteps; ++step) {
    std::string what;
    switch (pick() % 7) {
      case 0:
        what = "loss and Initialize";
        ASSERT_EQ(LoseAndInitialize(0), S_OK) << what;
        break;
      case 1:
        what = "Initialize in place";
        ASSERT_EQ(InitializeContext(0), S_OK) << what;
        break;
      case 2:
        size = kSizes[pick() % 3];
        what = "new back buffer " + std::to_string(size) + ", Initialize in place";
        BindTargets(size, size);
        ASSERT_EQ(InitializeContext(0), S_OK) << what;
        break;
      case 3:
        size = kSizes[pick() % 3];
        what = "loss, new back buffer " + std::to_string(size) + ", Initialize";
        ASSERT_EQ(ctx->UninitializeDeviceResources(), S_OK) << what;
        BindTargets(size, size);
        ASSERT_EQ(InitializeContext(0), S_OK) << what;
        break;
      case 4:
        what = "release and Initialize";
        ASSERT_EQ(ctx->Uninitialize(), S_OK) << what;
        ASSERT_EQ(InitializeContext(0), S_OK) << what;
        break;
      case 5:
        what = "loss, release, Initialize";
        ASSERT_EQ(ctx->UninitializeDeviceResources(), S_OK) << what;
        ASSERT_EQ(ctx->Uninitialize(), S_OK) << what;
        ASSERT_EQ(InitializeContext(0), S_OK) << what;
        break;
      default:
        what = "adaptation restarted";
        ASSERT_EQ(Engine().ResetAutoExposure(-1, 0.18f, 1.0f), S_OK) << what;
        ASSERT_EQ(Engine().ResetAutoFocus(-1, 5.0f), S_OK) << what;
        break;
    }
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", step " << step << ": " << what);
    ID3D11RenderTargetView* rtv = nullptr;
    ID3D11DepthStencilView* dsv = nullptr;
    context->OMGetRenderTargets(1, &rtv, &dsv);
    EXPECT_EQ(rtv, backBufferView.Get());
    EXPECT_EQ(dsv, depthView.Get());
    if (rtv != nullptr) rtv->Release();
    if (dsv != nullptr) dsv->Release();

    HandOverGrey(0.25f, size);
    ClearBackBuffer(0.0f);
    ASSERT_EQ(IPfxBaseContext::ApplyEffects(0), S_OK) << Win32Testing::GetDebugOutput();
    const std::vector<uint32_t> picture = ReadBackBuffer();
    ASSERT_EQ(picture.size(), size_t{size} * size);
    ExpectToneCurve(picture, 0.25f);
    if (HasFatalFailure()) return;
    EXPECT_EQ(aids->GetHazardCount(), hazardsBefore);
    extraViews.clear();
  }
  ASSERT_EQ(ctx->Uninitialize(), S_OK);
}

std::vector<uint32_t> KitLifeSeeds() {
  std::vector<uint32_t> seeds;
  const uint32_t count = kSanitizedBuild ? 1 : 8;
  for (uint32_t i = 0; i < count; ++i) seeds.push_back(4099u + 65537u * i);
  return seeds;
}

INSTANTIATE_TEST_SUITE_P(Seeds, KitLifeSequence, ::testing::ValuesIn(KitLifeSeeds()),
                         [](const ::testing::TestParamInfo<uint32_t>& run) {
                           return "seed" + std::to_string(run.param);
                         });

}  // namespace

}  // namespace context_device_loss_test
