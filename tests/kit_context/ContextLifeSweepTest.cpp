// The sweep of the context's life members, Initialize and SetDeviceContext: each takes every
// degenerate value of its arguments (null descriptions, null, deferred and other devices' contexts,
// qualities and flags at the ends of their ranges, view counts of 0 and past any table) from each
// state of a context's life (no engine, initialised, after device loss, after Uninitialize).
// Oracle: a refusal leaves the context without wrappers and answering 0, or as it was; a success
// leaves a context that answers 1, whose wrappers hold the engine's textures, and whose frame
// draws without a debug report of the device.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "../kit_posteffect/PostEffectFixture.h"
#include "../kit_texutil_sweep/SweepArgs.h"
#include "GPUInterfaceDevice.h"
#include "ppfxContext.h"

namespace context_life_sweep_test {

using namespace PPFX;

namespace {

constexpr uint32_t kBridgeFlags = 0x18a6800e;

// The immediate and deferred contexts of a second software device, with targets bound.
struct OtherDevice {
  OtherDevice() {
    EXPECT_EQ(D3D11SWCreateDevice(0, &device, nullptr, &immediate), S_OK);
    EXPECT_EQ(device->CreateDeferredContext(0, &deferred), S_OK);
    D3D11_TEXTURE2D_DESC desc{32, 32, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, 0};
    Com<ID3D11Texture2D> color;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &color), S_OK);
    EXPECT_EQ(device->CreateRenderTargetView(color.Get(), nullptr, &target), S_OK);
    ID3D11RenderTargetView* views[] = {target.Get()};
    immediate->OMSetRenderTargets(1, views, nullptr);
  }
  Com<ID3D11Device> device;
  Com<ID3D11DeviceContext> immediate;
  Com<ID3D11DeviceContext> deferred;
  Com<ID3D11RenderTargetView> target;
};

struct ContextLifeSweep : PostEffectInitTest {
  void SetUp() override {
    PostEffectInitTest::SetUp();
    BindTargets(32, 32);
    ASSERT_EQ(device->CreateDeferredContext(0, &deferred), S_OK);
  }
  void TearDown() override {
    if (ctx != nullptr) ctx->Release();
    ctx = nullptr;
    if (s_pSinglePostEffect != nullptr) ppfxUninitialize();
    other.reset();
    deferred.Reset();
    PostEffectInitTest::TearDown();
  }

  // The life states a member is called from.
  void Reach(int state) {
    if (ctx != nullptr) ctx->Release();
    ctx = IPfxContext::Instantiate();
    ASSERT_NE(ctx, nullptr);
    if (state == 0) return;  // no engine
    const CPostEffect::DeviceParam param = Param();
    ASSERT_EQ(ctx->Initialize(&param, 3, 3, kBridgeFlags, nullptr), S_OK) << Win32Testing::GetDebugOutput();
    if (state == 2) {
      ASSERT_EQ(ctx->UninitializeDeviceResources(), S_OK);
    } else if (state == 3) {
      ASSERT_EQ(ctx->Uninitialize(), S_OK);
    }
  }

  // A frame through the flat members, on whatever device the engine holds.
  HRESULT Frame() {
    const HRESULT begin = IPfxBaseContext::BeginPostEffectScene(GPUCLEAR_DEPTH, nullptr, -1.0f, 0, -1);
    if (FAILED(begin)) return begin;
    return IPfxBaseContext::EndPostEffectScene(0, 0);
  }

  std::string Faults() {
    std::string faults;
    if (ctx->GetState() != 1) return " state " + std::to_string(ctx->GetState()) + " after success;";
    CPostEffect* engine = s_pSinglePostEffect;
    IPfxRenderToTexture_Dx11* buffer = IPfxBaseContext::GetRenderBuffer();
    if (buffer == nullptr || buffer->GetRenderTexture() != engine->GetSceneRenderTexture()) {
      faults += " no wrapper of the render buffer;";
    }
    ID3D11Device* drawing = nullptr;
    ID3D11DeviceContext* dc = IPfxBaseContext::GetDeviceContext();
    if (dc != nullptr) dc->GetDevice(&drawing);
    if (drawing != nullptr) drawing->Release();
    if (drawing != engine->GetGPUDevice()->GetD3DDevice()) faults += " draws through another device's context;";
    if (FAILED(Frame())) faults += " a frame fails;";
    return faults;
  }

  IPfxContext_Dx11* ctx = nullptr;
  Com<ID3D11DeviceContext> deferred;
  std::unique_ptr<OtherDevice> other = std::make_unique<OtherDevice>();
};

const char* const kStates[] = {"no engine", "initialised", "after device loss", "after Uninitialize"};

// The contexts a member is handed: by the sweep's texture variants, null or a stand-in.
enum class Given { kOwn, kNull, kDeferred, kOtherImmediate, kOtherDeferred };
const Given kGivens[] = {Given::kOwn, Given::kNull, Given::kDeferred, Given::kOtherImmediate, Given::kOtherDeferred};
const char* const kGivenNames[] = {"its own immediate context", "null", "a deferred context",
                                   "another device's immediate context", "another device's deferred context"};

ID3D11DeviceContext* ContextGiven(ContextLifeSweep& t, Given given) {
  switch (given) {
    case Given::kOwn: return t.context.Get();
    case Given::kNull: return nullptr;
    case Given::kDeferred: return t.deferred.Get();
    case Given::kOtherImmediate: return t.other->immediate.Get();
    case Given::kOtherDeferred: return t.other->deferred.Get();
  }
  return nullptr;
}

// Holds a call's answer to the oracle; `where` names the call.
void Judge(ContextLifeSweep& t, HRESULT hr, int32_t stateBefore, const std::string& where) {
  if (FAILED(hr)) {
    const bool asBefore = t.ctx->GetState() == stateBefore;
    const bool empty = t.ctx->GetState() == 0 && IPfxBaseContext::GetRenderBuffer() == nullptr;
    EXPECT_TRUE(asBefore || empty) << where << ": refused, state " << t.ctx->GetState();
    return;
  }
  const std::string faults = t.Faults();
  EXPECT_TRUE(faults.empty()) << where << ":" << faults;
}

// Every argument of Initialize swept on an initialised context (the arguments a host chooses), and
// the device context handed over from every life state.
TEST_F(ContextLifeSweep, InitializeRefusesOrLeavesAWorkingContext) {
  sweep::Args args(nullptr, nullptr, nullptr);
  const auto call = [this](sweep::Args& a, ID3D11DeviceContext* dc) {
    const CPostEffect::DeviceParam param{dc, a.U("frame count", 1), nullptr};
    const int32_t glare = a.I("glare quality", 3);
    const int32_t dof = a.I("depth-of-field quality", 3);
    const uint32_t flags = a.U("flags", kBridgeFlags);
    PFX_INITPARAM init;
    init.m_nEffectViews = a.I("views", 1);
    return ctx->Initialize(&param, glare, dof, flags, &init);
  };
  ASSERT_NO_FATAL_FAILURE(Reach(1));
  args.Begin(-1, 0);
  ASSERT_EQ(call(args, context.Get()), S_OK);
  size_t calls = 0;
  for (size_t slot = 0; slot < args.Slots().size(); ++slot) {
    for (size_t v = 0; v < sweep::VariantCount(args.Slots()[slot].kind); ++v) {
      args.Begin(static_cast<int>(slot), v);
      if (ctx->GetState() != 1) {
        ASSERT_NO_FATAL_FAILURE(Reach(1));
      }
      const int32_t before = ctx->GetState();
      Judge(*this, call(args, context.Get()), before, args.Describe());
      ++calls;
    }
  }
  args.Begin(-1, 0);
  for (int state = 0; state < 4; ++state) {
    for (Given given : kGivens) {
      ASSERT_NO_FATAL_FAILURE(Reach(state));
      const int32_t before = ctx->GetState();
      Judge(*this, call(args, ContextGiven(*this, given)), before,
            std::string(kStates[state]) + ", " + kGivenNames[static_cast<int>(given)]);
      ++calls;
    }
  }
  EXPECT_GT(calls, 50u);
}

// SetDeviceContext from every life state with every context, then Initialize with the context's
// own device, as a host does after choosing a drawing context.
TEST_F(ContextLifeSweep, SetDeviceContextRefusesOrLeavesAWorkingContext) {
  for (int state = 0; state < 4; ++state) {
    for (Given given : kGivens) {
      const std::string where = std::string(kStates[state]) + ", " + kGivenNames[static_cast<int>(given)];
      ASSERT_NO_FATAL_FAILURE(Reach(state));
      const int32_t before = ctx->GetState();
      ctx->SetDeviceContext(ContextGiven(*this, given));
      if (before == 1) {
        Judge(*this, ctx->GetState() == 1 ? S_OK : E_FAIL, before, where + ", SetDeviceContext");
      }
      const CPostEffect::DeviceParam param = Param();
      Judge(*this, ctx->Initialize(&param, 3, 3, kBridgeFlags, nullptr), before, where + ", then Initialize");
    }
  }
}

// The smallest calls that showed a fault in the sweeps above: a view count no allocator holds, and
// contexts of another device, which used to be taken (the engine then drew its own device's
// textures through them).
TEST_F(ContextLifeSweep, MinimalCalls) {
  ASSERT_NO_FATAL_FAILURE(Reach(1));
  // A view count far past any screen count: both doors refuse it before anything changes (the
  // engine asked the allocator for a block of over 200 GB for the largest int).
  CPostEffect* const engine = s_pSinglePostEffect;
  IPfxRenderToTexture_Dx11* const buffer = IPfxBaseContext::GetRenderBuffer();
  for (int32_t views : {kPfxMaxEffectViews + 1, INT_MAX}) {
    PFX_INITPARAM init;
    init.m_nEffectViews = views;
    const CPostEffect::DeviceParam param = Param();
    EXPECT_EQ(ctx->Initialize(&param, 3, 3, kBridgeFlags, &init), E_INVALIDARG) << views;
    EXPECT_FALSE(ppfxInitialize(&param, 3, 3, kBridgeFlags, &init)) << views;
    EXPECT_EQ(s_pSinglePostEffect, engine) << views;
    EXPECT_EQ(ctx->GetState(), 1) << views;
    EXPECT_EQ(IPfxBaseContext::GetRenderBuffer(), buffer) << views;
  }
  EXPECT_TRUE(Logged("IPfxBaseContext::Initialize(): PFX_INITPARAM::m_nEffectViews must be at most 1024.\n"));
  EXPECT_TRUE(Logged("ppfxInitialize(): PFX_INITPARAM::m_nEffectViews must be at most 1024.\n"));

  for (Given given : {Given::kOtherImmediate, Given::kOtherDeferred}) {
    const char* name = kGivenNames[static_cast<int>(given)];
    EXPECT_EQ(ctx->SetDeviceContext(ContextGiven(*this, given)), nullptr) << name;
    EXPECT_EQ(IPfxBaseContext::GetDeviceContext(), context.Get()) << name << ": the drawing context is kept";
    EXPECT_EQ(ctx->GetState(), 1) << name;
    EXPECT_EQ(Frame(), S_OK) << name;
  }
  EXPECT_TRUE(
      Logged("IPfxBaseContext::SetDeviceContext(): the context belongs to another device than the engine's.\n"));
  // A context of the engine's own device is still taken, and null gives the device's own back.
  EXPECT_EQ(ctx->SetDeviceContext(deferred.Get()), context.Get());
  EXPECT_EQ(IPfxBaseContext::GetDeviceContext(), deferred.Get());
  EXPECT_EQ(ctx->SetDeviceContext(nullptr), deferred.Get());

  // Chosen before the engine has a device, another device's context is let go when Initialize is
  // given this device: the device's own context draws.
  ASSERT_NO_FATAL_FAILURE(Reach(0));
  EXPECT_EQ(ctx->SetDeviceContext(other->immediate.Get()), nullptr) << "no device yet to have had a context";
  const CPostEffect::DeviceParam param = Param();
  ASSERT_EQ(ctx->Initialize(&param, 3, 3, kBridgeFlags, nullptr), S_OK);
  EXPECT_TRUE(Logged("IPfxBaseContext::Initialize(): the drawing context of another device is let go.\n"));
  EXPECT_EQ(IPfxBaseContext::GetDeviceContext(), context.Get());
  EXPECT_EQ(Frame(), S_OK);
}

}  // namespace

}  // namespace context_life_sweep_test
