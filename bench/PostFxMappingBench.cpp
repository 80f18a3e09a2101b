// The device-side cost of one frame's state command: the bridge's mapping of one screen's state
// onto the kit (about eighty flat setter and getter calls on the engine) against eighty calls of
// an empty function through a pointer the compiler cannot see through. The two take turns in every
// iteration; "mapping_vs_empty_calls" is the medians' quotient. Recording only.
#include <benchmark/benchmark.h>

#include "BenchCommon.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "postfx/PostFxInterface.h"
#include "ppfxContext.h"
#include "qocore/Camera.h"

namespace {

constexpr uint32_t kBridgeFlags = 0x18a6800e;
constexpr int kFlatCallsPerMapping = 80;
// Mappings per timed step, so that one step lasts long enough for the clock.
constexpr int kMappingsPerStep = 256;

__attribute__((noinline)) void EmptyCall(int value) { benchmark::DoNotOptimize(value); }
void (*volatile g_emptyCall)(int) = &EmptyCall;

void BM_PostFxStateMappingVsEmptyCalls(benchmark::State& state) {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  if (D3D11SWCreateDevice(0, &device, nullptr, &context) != S_OK) {
    state.SkipWithError("no software device");
    return;
  }
  ID3D11Texture2D* target = benchcommon::MakeTexture(device, 64, 48, DXGI_FORMAT_R8G8B8A8_UNORM,
                                                     D3D11_BIND_RENDER_TARGET);
  ID3D11Texture2D* depth = benchcommon::MakeTexture(device, 64, 48, DXGI_FORMAT_D24_UNORM_S8_UINT,
                                                    D3D11_BIND_DEPTH_STENCIL);
  ID3D11RenderTargetView* targetView = nullptr;
  ID3D11DepthStencilView* depthView = nullptr;
  device->CreateRenderTargetView(target, nullptr, &targetView);
  device->CreateDepthStencilView(depth, nullptr, &depthView);
  context->OMSetRenderTargets(1, &targetView, depthView);
  const D3D11_VIEWPORT viewport{0.0f, 0.0f, 64.0f, 48.0f, 0.0f, 1.0f};
  context->RSSetViewports(1, &viewport);

  const PPFX::CPostEffect::DeviceParam param{context, 1, nullptr};
  PPFX::IPfxContext_Dx11* kit = PPFX::IPfxContext::Instantiate();
  if (kit == nullptr || !PPFX::ppfxInitialize(&param, 3, 3, kBridgeFlags, nullptr)) {
    state.SkipWithError("no kit engine");
  } else {
    Qo::PostFx::PostFxInitConfig config;
    Qo::PostFx::PostFxState_Pelta current, previous;
    Qo::PostFx::PostFxColorFilterState_Pelta filter;
    Qo::PostFx::PostFxCameraState camera;
    Qo::PostFx::PostFxRuntimeState_Pelta runtime;
    camera.nearClip = camera.prevNearClip = 0.5f;
    camera.farClip = camera.prevFarClip = 400.0f;
    camera.fovY = camera.prevFovY = 0.9f;
    camera.aspect = camera.prevAspect = 16.0f / 9.0f;
    Qo::Eva::EmCamera::BuildLookAtLH({0.0f, 2.0f, -10.0f, 1.0f}, {0.0f, 2.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 0.0f},
                                     0.0f, camera.viewMatrix);
    camera.prevViewMatrix = camera.viewMatrix;
    // Every branch of the mapping that costs more than its switch: colour matrix kept, light shaft
    // and radial blur on.
    current.colorMatrixEnable = 1;
    current.lightShaftEnable = 1;
    current.radialBlurEnable = 1;
    current.radialBlurAngle = 0.2f;
    current.radialBlurCenter = {0.3f, 0.2f, 0.5f, 1.0f};
    current.radialBlurCenterCoordinateSys = Qo::PostFx::PFX_RADIAL_BLUR_COORDINATE_SYS_CLIP;

    const auto mapping = [&] {
      for (int i = 0; i < kMappingsPerStep; ++i) {
        Qo::PostFx::PostFxInterface::applyPeltaPfxState(kit, config, current, filter, previous, camera, runtime);
      }
      return true;
    };
    const auto emptyCalls = [&] {
      for (int i = 0; i < kMappingsPerStep * kFlatCallsPerMapping; ++i) g_emptyCall(i);
      return true;
    };
    const benchcommon::InterleavedTimes times = benchcommon::RunInterleaved(state, mapping, emptyCalls);
    benchcommon::ReportRatio(state, times, "mapping", "empty_calls");
    PPFX::ppfxUninitialize();
  }
  if (kit != nullptr) kit->Release();
  depthView->Release();
  targetView->Release();
  depth->Release();
  target->Release();
  context->Release();
  device->Release();
}
BENCHMARK(BM_PostFxStateMappingVsEmptyCalls)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(200);

}  // namespace
