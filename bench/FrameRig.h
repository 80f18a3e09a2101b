// The render pass and the post-effect bridge on a fresh software device, driven as the host
// drives them (the host's procedural scene, its camera at frame 60 of a 120-frame run, depth of
// field, glare, motion blur, auto exposure and light shafts on) at 1280 x 720: what the frame
// benchmarks and the scatter benchmark share.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "d3d11.h"
#include "d3d11sw.h"
#include "postfx/PostFxInterface.h"
#include "qocore/Camera.h"
#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"
#include "qocore/GeDevice.h"
#include "qocore/ShaderContext.h"
#include "qocore/testing/StandIn.h"
#include "qoprograms/EnginePrograms.h"
#include "renderpass/framework/CanvasHelper.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/GameRenderPass.h"
#include "renderpass/framework/GameRenderPassStateMgr.h"
#include "scene/HostScene.h"
#include "texutil/TexUtilPrograms.h"
#include "win32_testing.h"

namespace framerig {

using Clock = std::chrono::steady_clock;
using Qo::Game::Common::GameRenderPass;
using Qo::PostFx::PostFxInterface;
using Qo::PostFx::PostFxState_Pelta;

inline constexpr uint32_t kWidth = 1280, kHeight = 720;
inline constexpr int32_t kPathFrames = 120;
inline constexpr int32_t kShownFrame = 60;  // the camera moves there, so motion blur has work

// Which frame of the path is shown, and through which aperture. The default is the benchmarks'
// frame; kDemoShot is the demonstration's own aperture (rp_host's default f-number) at a frame
// where its lamps throw most scatter sprites: the demonstration's frames cost that much more
// device time than the default one, most of it in the scatter draw.
struct Shot {
  int32_t frame = kShownFrame;
  float fNumber = 2.0f;
};
inline constexpr Shot kDemoShot{90, 1.2f};
// Colour ids of the frame's canvas table, and the depth table's.
inline constexpr unsigned kMainSceneId = 0, kVelocityMapId = 4, kDepthMapPostFxId = 5, kMainDepthId = 0;
// After every scene pass, before "Render PostEffect" (55).
inline constexpr int32_t kUploadSubScene = 54;
// Frames before timing: the kit's context starts on the second frame, its first exposure
// measurement needs a few more.
inline constexpr int kWarmUpFrames = 8;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// --- The host's part ------------------------------------------------------------------------------

// The scene's pixels in the canvases' formats, made once: the upload command only copies them.
struct SceneUpload {
  std::vector<uint8_t> mainScene, still;
  std::vector<float> depth;
  std::vector<uint32_t> packedDepth;  // 24-bit unorm depth, stencil 0
  uint32_t mainSceneHandle = 0, depthHandle = 0, velocityHandle = 0, mainDepthHandle = 0;
};
inline SceneUpload* g_upload = nullptr;
inline bool g_uploadFailed = false;

inline ID3D11Texture2D* CanvasTexture(uint32_t handle) {
  Qo::Eva::EmCanvas* canvas = Qo::Eva::EmCanvasPortfolio::GetInstance()->GetCanvas(handle);
  return canvas != nullptr ? canvas->GetTexture() : nullptr;
}

inline bool UploadTo(ID3D11DeviceContext* context, uint32_t handle, const void* rows) {
  ID3D11Texture2D* texture = CanvasTexture(handle);
  if (texture == nullptr) return false;
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  if (desc.Width != kWidth || desc.Height != kHeight) return false;
  context->UpdateSubresource(texture, 0, nullptr, rows, kWidth * 4, 0);
  return true;
}

inline uint32_t UploadScene(const uint64_t*) {
  ID3D11DeviceContext* context = Qo::GE::Engine::GetInstance()->GetNativeDevice().immediateContext;
  const SceneUpload* u = g_upload;
  bool ok = context != nullptr && u != nullptr;
  ok = ok && UploadTo(context, u->mainSceneHandle, u->mainScene.data());
  ok = ok && UploadTo(context, u->depthHandle, u->depth.data());
  ok = ok && UploadTo(context, u->velocityHandle, u->still.data());
  ok = ok && UploadTo(context, u->mainDepthHandle, u->packedDepth.data());
  g_uploadFailed |= !ok;
  return ok ? 0 : 1;
}

inline uint32_t DoNothing(const uint64_t*) { return 0; }

inline Qo::Eva::EmCamera* g_camera = nullptr;
inline Qo::Eva::EmCamera* g_prevCamera = nullptr;
inline const Qo::Eva::EmCamera* HostCamera() { return g_camera; }
inline const Qo::Eva::EmCamera* HostPrevCamera() { return g_prevCamera; }

inline void SetCamera(Qo::Eva::EmCamera* camera, const host::CameraState& state) {
  camera->SetPosition({state.position.x, state.position.y, state.position.z, 1.0f});
  camera->SetInterest({state.interest.x, state.interest.y, state.interest.z, 1.0f});
  camera->SetUpVector({state.up.x, state.up.y, state.up.z, 0.0f});
  camera->SetFovY(state.fovY);
  camera->SetAspect(state.aspect);
  camera->SetNearClip(state.nearClip);
  camera->SetFarClip(state.farClip);
  camera->Calculate();
}

// The world position of a pixel seen at view depth `depth` (row-vector view matrix).
inline host::Vec3 Unproject(const host::CameraState& camera, float x, float y, float depth) {
  const float t = std::tan(camera.fovY * 0.5f);
  const float view[3] = {(x / static_cast<float>(kWidth) * 2.0f - 1.0f) * t * camera.aspect * depth,
                         (1.0f - y / static_cast<float>(kHeight) * 2.0f) * t * depth, depth};
  float world[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) world[i] += (view[j] - camera.view.m[3][j]) * camera.view.m[i][j];
  }
  return {world[0], world[1], world[2]};
}

// The render pass and the bridge on a fresh software device, started and fed as the host feeds
// them. One at a time: the engine and the frame are singletons.
class FrameRig {
 public:
  FrameRig(unsigned threads, bool uploadScene, Shot shot = {}) : m_uploadScene(uploadScene), m_shot(shot) {
    Win32Testing::SetDebugOutputEcho(false);
    Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
    if (!framework->SetClientSize(kWidth, kHeight) || !framework->SetScreenSize(kWidth, kHeight) ||
        !framework->SetViewport(0, 0, kWidth, kHeight)) {
      m_error = "the engine refused the size";
      return;
    }
    if (D3D11SWCreateDevice(0, &m_device, nullptr, &m_context) != S_OK) {
      m_error = "no software device";
      return;
    }
    m_aids = d3d11sw::GetTestAids(m_device);
    m_aids->SetThreadCount(threads);
    if (!qoprograms::RegisterEnginePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel) ||
        !texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel)) {
      m_error = "a kernel was refused";
      return;
    }
    m_engine = Qo::GE::Engine::GetInstance();
    if (!m_engine->AttachNativeDevice(m_device, m_context)) {
      m_error = "the engine refused the device";
      return;
    }
    m_attached = true;
    m_uploadCommand = m_engine->RegisterUserCommand(&UploadScene);
    const Qo::Eva::EmCameraCreateDesc cameraDesc{1};
    g_camera = Qo::Eva::EmCamera::Instantiate(nullptr, -1, nullptr, &cameraDesc);
    g_prevCamera = Qo::Eva::EmCamera::Instantiate(nullptr, -1, nullptr, &cameraDesc);
    common_render_settings::SetDofLevel(2);
    common_render_settings::SetGlareLevel(1);
    m_frame = static_cast<GameRenderPass*>(CreateInstance());
    if (m_uploadCommand >= Qo::GE::Engine::kMaxUserCommands || g_camera == nullptr || g_prevCamera == nullptr ||
        m_frame == nullptr || m_frame->Initialize() != 0) {
      m_error = "the frame did not initialise";
      return;
    }
    HandOverCameraGetters();
    m_frame->SetFrameRate(60.0f);
    Qo::Game::Common::GameRenderPassState passState;
    passState.postEffectEnable = 1;
    m_frame->GetGRPStateMgr()->UpdateState(passState);
    m_frame->Start(0);
    if (m_frame->IsStarted() == 0) {
      m_error = "the frame did not start";
      return;
    }
    PrepareScene();
  }

  FrameRig(const FrameRig&) = delete;
  FrameRig& operator=(const FrameRig&) = delete;

  ~FrameRig() {
    if (m_frame != nullptr) {
      if (m_frame->IsStarted() != 0) m_frame->Stop();
      m_frame->Finalize();
      ReleaseInstance();
    }
    if (g_camera != nullptr) g_camera->Release();
    if (g_prevCamera != nullptr) g_prevCamera->Release();
    g_camera = g_prevCamera = nullptr;
    g_upload = nullptr;
    if (m_engine != nullptr && m_uploadCommand < Qo::GE::Engine::kMaxUserCommands) {
      m_engine->RemoveUserCommand(m_uploadCommand);
    }
    if (m_attached) m_engine->DetachNativeDevice();
    Qo::StandIn::ClearCommandLogs();
    Qo::StandIn::ClearPlaybackLog();
    Win32Testing::ClearDebugOutput();
    if (m_context != nullptr) m_context->Release();
    if (m_device != nullptr) m_device->Release();
  }

  const std::string& Error() const { return m_error; }
  d3d11sw::TestAids* Aids() const { return m_aids; }
  ID3D11Device* Device() const { return m_device; }
  ID3D11DeviceContext* Context() const { return m_context; }
  Qo::GE::Engine* Engine() const { return m_engine; }

  // The game side: the frame bracket, the tasks and their commands.
  void Record() {
    Qo::Afx::IFramework::GetInstance()->GetFrameTimer()->PinElapsedTime(1.0f / 60.0f);
    Qo::Eva::EmDrawContext* draw0 = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
    draw0->GetShaderContext()->SetViewMatrix(m_view);
    m_frame->BeginRenderPass();
    m_frame->BeginRender(1);
    m_frame->OnRender();
    if (m_uploadScene) RecordUpload(draw0);
    m_frame->EndRender();
    m_frame->EndRenderPass();
  }
  void Play() { m_engine->Playback(); }
  void Sync() {
    m_frame->OnSync();
    m_frame->OnSyncRender();
  }
  // A whole frame, then the logs the stand-in keeps for tests dropped (they only grow).
  void RunFrame() {
    Record();
    Play();
    Sync();
    ForgetLogs();
  }
  static void ForgetLogs() {
    Qo::StandIn::ClearCommandLogs();
    Qo::StandIn::ClearPlaybackLog();
    Win32Testing::ClearDebugOutput();
  }
  bool UploadFailed() const { return g_uploadFailed; }

 private:
  static void HandOverCameraGetters() {
    PostFxInterface* bridge = PostFxInterface::GetInstancePtr();
    if (bridge == nullptr) return;
    bridge->SetPostFxCameraGetterCallback(&HostCamera);
    bridge->SetPostFxPrevCameraGetterCallback(&HostPrevCamera);
  }

  // The host's scene and post-effect settings of the shown frame, with the light shafts coming
  // from the brightest light of frame 0, as the host sets them.
  void PrepareScene() {
    host::SceneRenderer renderer(std::max(1u, std::thread::hardware_concurrency()));
    host::SceneFrame scene;
    host::Vec3 shaftAt{0, 0, 0};
    bool shaft = false;
    if (!renderer.Render(0, kPathFrames, kWidth, kHeight, scene)) {
      m_error = "the scene did not draw";
      return;
    }
    float best = 0.0f;
    for (const host::LightView& light : scene.lights) {
      if (light.visible && light.luminance > best) {
        best = light.luminance;
        shaftAt = Unproject(scene.camera, light.x, light.y, light.viewDepth);
        shaft = true;
      }
    }
    host::CameraState previous;
    if (!renderer.Render(m_shot.frame, kPathFrames, kWidth, kHeight, scene) ||
        !host::CameraAt(m_shot.frame - 1, kPathFrames, kWidth, kHeight, previous)) {
      m_error = "the scene did not draw";
      return;
    }
    SetCamera(g_camera, scene.camera);
    SetCamera(g_prevCamera, previous);
    std::memcpy(m_view.m, scene.camera.view.m, sizeof(m_view.m));

    Qo::PostFx::PostFxPeltaStateMgr* manager = m_frame->GetPostFxStateMgr();
    if (manager == nullptr) {
      m_error = "no post-effect state";
      return;
    }
    PostFxState_Pelta state;
    manager->getState(state, 0);
    state.depthOfFieldEnable = 1;
    state.focusDistance = scene.subjectDepth;
    state.apertureFNumber = m_shot.fNumber;
    state.motionBlurEnable = 1;
    state.autoExposureEnable = 1;
    state.glareEnable = 1;
    state.glareModulatorEnable = 0;
    state.keepExposureParameters = 1;
    state.lightShaftEnable = shaft ? 1 : 0;
    state.lightShaftPosition = {shaftAt.x, shaftAt.y, shaftAt.z, 1.0f};
    manager->setState(state, 0);

    m_scene.mainScene = scene.mainScene;
    m_scene.depth = scene.depth;
    m_scene.still.assign(scene.mainScene.size(), 128);
    m_scene.packedDepth.resize(scene.depth.size());
    for (size_t i = 0; i < scene.depth.size(); ++i) {
      m_scene.packedDepth[i] = static_cast<uint32_t>(std::lround(std::clamp(scene.depth[i], 0.0f, 1.0f) * 16777215.0f));
    }
    const Qo::RenderPass::CanvasInfoList& canvases = Qo::RenderPass::GetCanvasHelper()->GetCanvasInfoList();
    const Qo::RenderPass::CanvasInfo* sceneInfo = canvases.GetColorBufferInfo(kMainSceneId);
    const Qo::RenderPass::CanvasInfo* depthInfo = canvases.GetColorBufferInfo(kDepthMapPostFxId);
    const Qo::RenderPass::CanvasInfo* velocityInfo = canvases.GetColorBufferInfo(kVelocityMapId);
    const Qo::RenderPass::CanvasInfo* mainDepthInfo = canvases.GetDepthBufferInfo(kMainDepthId);
    if (sceneInfo == nullptr || depthInfo == nullptr || velocityInfo == nullptr || mainDepthInfo == nullptr) {
      m_error = "the scene's canvases are missing";
      return;
    }
    m_scene.mainSceneHandle = sceneInfo->GetHandle();
    m_scene.depthHandle = depthInfo->GetHandle();
    m_scene.velocityHandle = velocityInfo->GetHandle();
    m_scene.mainDepthHandle = mainDepthInfo->GetHandle();
    g_upload = &m_scene;
    g_uploadFailed = false;
  }

  void RecordUpload(Qo::Eva::EmDrawContext* draw0) {
    Qo::Eva::EmGeDeviceContext* gdc = draw0->GetGeDeviceContext();
    gdc->PushPriority();
    gdc->ApplyPrioritySet(0, kUploadSubScene, 0, 0);
    if (gdc->GetGeDevice()->SetUserCommand(m_uploadCommand, 8) == nullptr) g_uploadFailed = true;
    gdc->PopPriority();
  }

  bool m_uploadScene;
  Shot m_shot;
  std::string m_error;
  ID3D11Device* m_device = nullptr;
  ID3D11DeviceContext* m_context = nullptr;
  d3d11sw::TestAids* m_aids = nullptr;
  Qo::GE::Engine* m_engine = nullptr;
  bool m_attached = false;
  uint32_t m_uploadCommand = Qo::GE::Engine::kMaxUserCommands;
  GameRenderPass* m_frame = nullptr;
  Qo::Eva::EmMatrix m_view{};
  SceneUpload m_scene;
};

}  // namespace framerig
