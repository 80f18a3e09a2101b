// What the frame's machine tests share: the engine brought up on the test's device as a host does
// it, the camera the frame draws with, and the stand-ins' counts of what no sound frame causes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "EngineScreen.h"
#include "d3d11sw.h"
#include "qocore/Camera.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"
#include "qocore/testing/StandIn.h"
#include "qoprograms/EnginePrograms.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "texutil/TexUtilPrograms.h"

namespace frameworld {

// What the stand-ins count that no sound frame causes.
struct Faults {
  UINT hazards = 0, refusedDeviceCalls = 0;
  uint64_t refusedContextCalls = 0, refusedDraws = 0, unknownResources = 0, unknownClearTargets = 0,
           refusedCompute = 0;
  bool operator==(const Faults&) const = default;
};

inline Faults CountFaults(d3d11sw::TestAids* aids) {
  const Qo::StandIn::ExecutionCounters e = Qo::StandIn::GetExecutionCounters();
  return {aids->GetHazardCount(), aids->GetRefusedCallCount(), Qo::StandIn::GetContextCounters(0).refusedCalls,
          e.refusedDraws,         e.drawsWithUnknownResources, e.unknownClearTargets,
          e.refusedCompute};
}

// The engine's screen at width x height, its job profile, shadow maps of one texel, the engine's and
// the texture utility's programs, and the device attached: what a host has before it makes the frame.
inline void BringUpEngine(ID3D11Device* device, ID3D11DeviceContext* context, uint32_t width, uint32_t height) {
  ASSERT_TRUE(rptest::ResetEngineScreen(1, width, height));
  Qo::Afx::IFramework::GetInstance()->GetProfile().SetInt("System/Job/ConcurrencyLevel", 4);
  common_render_settings::SetShadowMapMultiplier(0);
  ASSERT_TRUE(qoprograms::RegisterEnginePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
  ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
  ASSERT_TRUE(Qo::GE::Engine::GetInstance()->AttachNativeDevice(device, context));
}

// The camera the frame's tests look at their scene with; its aspect is the caller's to set.
inline Qo::Eva::EmCamera* MakeCamera() {
  const Qo::Eva::EmCameraCreateDesc cameraDesc{1};
  Qo::Eva::EmCamera* camera = Qo::Eva::EmCamera::Instantiate(nullptr, -1, nullptr, &cameraDesc);
  if (camera == nullptr) return nullptr;
  camera->SetPosition({0.0f, 2.0f, -10.0f, 1.0f});
  camera->SetInterest({0.0f, 1.0f, 0.0f, 1.0f});
  camera->SetUpVector({0.0f, 1.0f, 0.0f, 0.0f});
  camera->SetFovY(0.9f);
  camera->SetNearClip(0.5f);
  camera->SetFarClip(500.0f);
  return camera;
}

// One frame of 1/60 s as a host drives it: the scene's updates around the frame's render, then the
// playback and the render synchronisation. `drawMain(draw, gdc)` is the host's own drawing into the
// main scene, between the frame's opening and closing of it.
template <class Frame, class SceneT, class DrawMain>
void DriveFrame(Frame* frame, SceneT* scene, Qo::Eva::EmCamera* camera, DrawMain&& drawMain) {
  scene->SetMainCamera(camera);
  scene->UpdateSystemTime(1.0f / 60.0f);
  Qo::Afx::IFramework::GetInstance()->GetFrameTimer()->PinElapsedTime(1.0f / 60.0f);
  frame->BeginRenderPass();
  frame->BeginRender(1);
  scene->PreRender();
  Qo::Eva::EmMatrix lightView{}, lightProjection{};
  scene->MakeLightMatrix(lightView, lightProjection);
  scene->UpdateLightMatrix(lightView, lightProjection);
  scene->PreRenderMain();
  frame->OnRender();
  Qo::Eva::EmDrawContext* draw = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
  Qo::Eva::EmGeDeviceContext* gdc = draw->GetGDC();
  drawMain(draw, gdc);
  scene->PostRenderMain();
  frame->EndRender();
  frame->EndRenderPass();
  Qo::GE::Engine::GetInstance()->Playback();
  frame->OnSync();
  frame->OnSyncRender();
}

}  // namespace frameworld
