// The recording of one whole frame of the full schedule: every start flag and feature switch on,
// the scene, the point lights, the toon renderer, the particles (one simulation step a frame) and
// the post-effect bridge present, and a host whose drawing callback draws nothing. Timed: the frame bracket and the task run that
// records the commands (BeginRenderPass to EndRenderPass, the scene's per-frame steps included);
// the playback in between runs untimed with the device's drawing off. Baseline: as many plain
// draw-context state commands, recorded into draw context 0 between BeginCommandBuffer and
// EndCommandBuffer. The two take turns within every round, the order swapping each round.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "BenchCommon.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "massptcl/MassiveParticlesInterface.h"
#include "postfx/PostFxInterface.h"
#include "qocore/Camera.h"
#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"
#include "qocore/GeDevice.h"
#include "qocore/Sampler.h"
#include "qocore/testing/StandIn.h"
#include "qoprograms/EnginePrograms.h"
#include "qoprograms/ParticlePrograms.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/GameRenderPass.h"
#include "renderpass/framework/GameRenderPassStateMgr.h"
#include "renderpass/framework/RenderPassInterface.h"
#include "scene/Scene.h"
#include "scene/SceneSSPLManager.h"
#include "texutil/TexUtilPrograms.h"
#include "win32_testing.h"

namespace {

using Clock = std::chrono::steady_clock;
using Qo::Game::Common::GameRenderPass;
using Qo::Game::Common::Scene;

constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr int kWarmUpFrames = 4;

struct EmptyHost : Qo::RenderPass::IRenderingFunctor {
  void Render(Qo::Eva::EmDrawContext*, uint32_t) override {}
};

// The frame, its scene and the device, set up as a game with everything switched on.
class FullScheduleRig {
 public:
  FullScheduleRig() {
    Win32Testing::SetDebugOutputEcho(false);
    Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
    if (!framework->SetClientSize(kWidth, kHeight) || !framework->SetScreenSize(kWidth, kHeight) ||
        !framework->SetViewport(0, 0, kWidth, kHeight)) {
      m_error = "the engine refused the size";
      return;
    }
    framework->GetProfile().SetInt("System/Job/ConcurrencyLevel", 4);
    Qo::Eva::EmSamplerMemoryPool::SetAbsent(false);
    // The character shadow canvases are made again every frame at 1024 << multiplier; at 0 they
    // are 1 x 1, which keeps the stand-in's canvas re-creation out of the recording's time.
    common_render_settings::SetShadowMapMultiplier(0);
    common_render_settings::SetGrassEnabled(true);
    if (D3D11SWCreateDevice(0, &m_device, nullptr, &m_context) != S_OK) {
      m_error = "no software device";
      return;
    }
    d3d11sw::GetTestAids(m_device)->SetDrawingEnabled(false);
    if (!qoprograms::RegisterEnginePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel) ||
        !qoprograms::RegisterParticlePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel,
                                              &d3d11sw::RegisterComputeKernel) ||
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
    m_frame = new (nullptr, -1, nullptr) GameRenderPass();
    if (m_frame == nullptr || m_frame->Initialize() != 0) {
      m_error = "the frame did not initialise";
      return;
    }
    m_frame->InitializeSSPL();
    m_scene = std::make_unique<Scene>();
    m_scene->Initialize();
    m_scene->Start();
    m_scene->EnablePrevCamera(1);
    m_scene->EnablePrevCameraManaging(1);
    m_frame->RegistRenderCallback(&m_host);
    const Qo::Eva::EmCameraCreateDesc cameraDesc{1};
    m_camera = Qo::Eva::EmCamera::Instantiate(nullptr, -1, nullptr, &cameraDesc);
    if (m_camera == nullptr) {
      m_error = "no camera";
      return;
    }
    m_camera->SetPosition({0.0f, 2.0f, -10.0f, 1.0f});
    m_camera->SetInterest({0.0f, 1.0f, 0.0f, 1.0f});
    m_camera->SetUpVector({0.0f, 1.0f, 0.0f, 0.0f});
    m_camera->SetFovY(0.9f);
    m_camera->SetAspect(static_cast<float>(kWidth) / static_cast<float>(kHeight));
    m_camera->SetNearClip(0.5f);
    m_camera->SetFarClip(500.0f);
    m_camera->Calculate();
    SwitchEverythingOn();
    m_frame->Start(GameRenderPass::START_FLAG_LOW_REZ | GameRenderPass::START_FLAG_SHADOW |
                   GameRenderPass::START_FLAG_LOW_REZ_DEPTH);
    if (m_frame->IsStarted() == 0) m_error = "the frame did not start";
  }

  FullScheduleRig(const FullScheduleRig&) = delete;
  FullScheduleRig& operator=(const FullScheduleRig&) = delete;

  ~FullScheduleRig() {
    if (m_frame != nullptr) {
      m_frame->UnregistRenderCallback();
      if (m_frame->IsStarted() != 0) m_frame->Stop();
    }
    if (m_scene) m_scene->Finalize();
    m_scene.reset();
    delete m_frame;
    if (m_camera != nullptr) m_camera->Release();
    if (m_attached) m_engine->DetachNativeDevice();
    Qo::Eva::EmCanvasPortfolio::GetInstance()->Reset();
    ForgetLogs();
    if (m_context != nullptr) m_context->Release();
    if (m_device != nullptr) m_device->Release();
  }

  const std::string& Error() const { return m_error; }

  // The timed part: one frame recorded.
  void Record() {
    Qo::Afx::IFramework::GetInstance()->GetFrameTimer()->PinElapsedTime(1.0f / 60.0f);
    m_scene->SetMainCamera(m_camera);
    m_scene->UpdateSystemTime(1.0f / 60.0f);
    Qo::MassPtcl::MassiveParticlesInterface::GetInstance().RequestUpdate();
    m_frame->BeginRenderPass();
    m_frame->BeginRender(1);
    m_scene->PreRender();
    Qo::Eva::EmMatrix lightView{}, lightProjection{};
    m_scene->MakeLightMatrix(lightView, lightProjection);
    m_scene->UpdateLightMatrix(lightView, lightProjection);
    m_scene->PreRenderMain();
    m_frame->OnRender();
    m_scene->PostRenderMain();
    m_frame->EndRender();
    m_frame->EndRenderPass();
  }
  // The untimed rest of a frame, and the logs the stand-in keeps for tests dropped (they only grow).
  void PlayAndSync() {
    m_engine->Playback();
    m_frame->OnSync();
    m_frame->OnSyncRender();
    ForgetLogs();
  }
  static void ForgetLogs() {
    Qo::StandIn::ClearCommandLogs();
    Qo::StandIn::ClearPlaybackLog();
    Win32Testing::ClearDebugOutput();
  }

 private:
  void SwitchEverythingOn() {
    Qo::Game::Common::GameRenderPassState s;
    s.postEffectEnable = s.dynToonEnable = s.ssplEnable = s.ssplExtensionEnable = s.decalEnable = 1;
    s.bgEdgeLineEnable = s.waterEnable = s.colorFilterEnable = s.ssReflectionEnable = 1;
    s.drawBackDivided = s.massiveParticlesEnable = 1;
    m_frame->GetGRPStateMgr()->UpdateState(s);
    m_scene->SetSmallSceneType(Scene::SMALL_SCENE_TYPE_2);
    m_scene->EnableCastShadowMap(1);
    m_scene->EnableCastReflectMap(1);
    m_scene->SetBgTransparent(1);
    Qo::Game::Common::FarBgParam farBg;
    farBg.enable = farBg.fillEnable = 1;
    m_scene->SetFarBg(farBg);
    Qo::Game::Common::BgFillParam fill;
    fill.enable = 1;
    m_scene->SetBgFill(fill);
    m_scene->EnableEffectEdge(0, 1);
    using SubBuffer = Qo::Game::Common::CharaSubBufferDrawParam;
    SubBuffer sub;
    sub.drawType = SubBuffer::DRAW_TYPE_1;
    sub.backType = SubBuffer::BACK_TYPE_1;
    m_scene->SetCharaSubBufferDraw(0, sub);
    sub.backType = SubBuffer::BACK_TYPE_2;
    m_scene->SetCharaSubBufferDraw(1, sub);
    Qo::Game::Common::SceneSSPLManager* lights = Qo::Game::Common::SceneSSPLManager::GetInstancePtr();
    if (lights != nullptr) {
      if (Qo::Game::Common::SSPLSource* source = lights->GetLightSource(lights->CreateAddLightSource())) {
        source->enable = 1;
        source->attenuationEnd = 5.0f;
        source->red = source->green = source->blue = 1.0f;
      }
    }
    if (Qo::PostFx::PostFxInterface* bridge = Qo::PostFx::PostFxInterface::GetInstancePtr()) {
      Qo::PostFx::PostFxState_Pelta state;
      bridge->GetPeltaPostFxStateMgr()->getState(state, 0);
      state.motionBlurEnable = 1;
      bridge->GetPeltaPostFxStateMgr()->setState(state, 0);
    }
  }

  std::string m_error;
  ID3D11Device* m_device = nullptr;
  ID3D11DeviceContext* m_context = nullptr;
  Qo::GE::Engine* m_engine = nullptr;
  bool m_attached = false;
  GameRenderPass* m_frame = nullptr;
  std::unique_ptr<Scene> m_scene;
  EmptyHost m_host;
  Qo::Eva::EmCamera* m_camera = nullptr;
};

// Commands recorded so far on every draw context (the frame mirrors context 0 into the others).
uint64_t RecordedCommands() {
  uint64_t total = 0;
  for (int c = 0; c < Qo::Eva::EmDraw::GetInstance()->GetContextNum(); ++c) {
    total += Qo::StandIn::GetContextCounters(c).recorded;
  }
  return total;
}

void BM_ScheduleRecord(benchmark::State& state) {
  FullScheduleRig rig;
  if (!rig.Error().empty()) {
    state.SkipWithError(rig.Error().c_str());
    return;
  }
  for (int i = 0; i < kWarmUpFrames; ++i) {
    rig.Record();
    rig.PlayAndSync();
  }
  // The commands of one frame.
  const uint64_t first = RecordedCommands();
  rig.Record();
  const uint64_t commands = RecordedCommands() - first;
  rig.PlayAndSync();
  if (commands == 0) {
    state.SkipWithError("the frame recorded no commands");
    return;
  }

  Qo::Eva::EmDrawContext* ctx = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
  Qo::Eva::EmGeDeviceContext* gdc = ctx->GetGeDeviceContext();
  uint64_t loopCommands = 0;
  const auto frameSide = [&] {
    const auto start = Clock::now();
    rig.Record();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rig.PlayAndSync();
    return seconds;
  };
  // State commands of the kinds the procedures record most: depth switches and their apply.
  const auto loopSide = [&] {
    const uint64_t before = RecordedCommands();
    const auto start = Clock::now();
    gdc->BeginCommandBuffer();
    for (uint64_t i = 0; i < commands; i += 2) {
      gdc->SetZBufferState(static_cast<int32_t>(i & 1u), 0);
      gdc->ApplyZBufferState();
    }
    gdc->EndCommandBuffer();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    loopCommands = RecordedCommands() - before;
    rig.PlayAndSync();
    return seconds;
  };

  const benchcommon::InterleavedTimes times =
      benchcommon::RunInterleavedSelfTimed(state, frameSide, loopSide);
  benchcommon::ReportRatio(state, times, "schedule_record", "plain_commands");
  state.counters["commands"] = static_cast<double>(commands);
  state.counters["loop_commands"] = static_cast<double>(loopCommands);
  state.counters["schedule_record_us"] = benchcommon::Median(times.first) * 1e6;
  state.counters["plain_commands_us"] = benchcommon::Median(times.second) * 1e6;
}
BENCHMARK(BM_ScheduleRecord)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(200);

}  // namespace
