// A render pass initialised on the engine stand-in with a software device attached (client area
// and viewport 64 x 36), and a scene constructed and initialised inside it, as the host does;
// helpers to run the frame set-up in the host's order and to look at what it recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "EngineScreen.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "qocore/Camera.h"
#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"
#include "qocore/Sampler.h"
#include "qocore/testing/Simulator.h"
#include "qocore/testing/StandIn.h"
#include "qoprograms/EnginePrograms.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/GameRenderPass.h"
#include "scene/Scene.h"

namespace sceneframe {

using Qo::Eva::CommandEntry;
using Qo::Eva::EmMatrix;
using Qo::Eva::EmVector;
using Qo::Eva::Opcode;
using Qo::Game::Common::GameRenderPass;
using Qo::Game::Common::Scene;
using Qo::StandIn::SimEvent;
using Qo::StandIn::SimEventKind;

constexpr uint32_t kNone = 0xFFFFFFFFu;

struct SceneFrameFixture : ::testing::Test {
  static constexpr uint32_t kWidth = 64, kHeight = 36;

  void SetUp() override {
    ASSERT_TRUE(rptest::ResetEngineScreen(3, kWidth, kHeight));
    Qo::Eva::EmSamplerMemoryPool::SetAbsent(false);
    common_render_settings::SetShadowMapMultiplier(1);
    ASSERT_EQ(D3D11SWCreateDevice(0, &d3dDevice, nullptr, &d3dContext), S_OK);
    ASSERT_TRUE(qoprograms::RegisterEnginePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    ASSERT_TRUE(Qo::GE::Engine::GetInstance()->AttachNativeDevice(d3dDevice, d3dContext));
    frame = new (nullptr, -1, nullptr) GameRenderPass();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->Initialize(), 0);
    scene = new Scene();
    scene->Initialize();
  }

  void TearDown() override {
    Qo::Game::Common::ResetProcAddShadowObject();
    if (scene != nullptr) scene->Finalize();
    delete scene;
    scene = nullptr;
    delete frame;
    frame = nullptr;
    Qo::GE::Engine::GetInstance()->DetachNativeDevice();
    Qo::Eva::EmCanvasPortfolio::GetInstance()->Reset();
    if (d3dContext != nullptr) d3dContext->Release();
    if (d3dDevice != nullptr) d3dDevice->Release();
    Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
    framework->SetClientSize(1280, 720);
    framework->SetScreenSize(1280, 720);
    framework->SetViewport(0, 0, 1280, 720);
  }

  static Qo::Eva::EmDrawContext* Context(int index = 0) { return Qo::Eva::EmDraw::GetInstance()->GetContext(index); }
  static Qo::Eva::EmShaderContext* Shader(int index = 0) { return Context(index)->GetShaderContext(); }
  static const std::deque<CommandEntry>& Log(int index = 0) { return Qo::StandIn::GetCommandLog(index); }

  // The main camera placed at `eye` looking at `at`, recalculated.
  void PlaceCamera(const EmVector& eye, const EmVector& at) {
    Qo::Eva::EmCamera* camera = const_cast<Qo::Eva::EmCamera*>(scene->GetMainCamera());
    camera->SetPosition(eye);
    camera->SetInterest(at);
    ASSERT_TRUE(camera->Calculate());
  }

  // Opens the frame's command buffers as the host's BeginRender does.
  void BeginFrame() {
    frame->BeginRenderPass();
    frame->BeginRender(1);
  }

  // The commands `step` records on draw context 0.
  std::vector<CommandEntry> Recorded(const std::function<void()>& step, int index = 0) {
    const size_t before = Log(index).size();
    step();
    return {Log(index).begin() + static_cast<std::ptrdiff_t>(before), Log(index).end()};
  }

  // The state in force at a host-draw marker recorded now (the frame is simulated, not played).
  Qo::StandIn::StateSnapshot StateNow() {
    EXPECT_TRUE(Qo::StandIn::RecordHostDraw(Context(), 0));
    const std::vector<SimEvent> events = Qo::StandIn::SimulateFrame(0, Qo::StandIn::GetCurrentFrame(0));
    EXPECT_FALSE(events.empty());
    return events.empty() ? Qo::StandIn::StateSnapshot{} : events.back().state;
  }

  GameRenderPass* frame = nullptr;
  Scene* scene = nullptr;
  ID3D11Device* d3dDevice = nullptr;
  ID3D11DeviceContext* d3dContext = nullptr;
};

inline EmMatrix DataMatrix(const CommandEntry& entry) {
  EmMatrix m{};
  if (entry.data.size() == sizeof m) std::memcpy(&m, entry.data.data(), sizeof m);
  return m;
}

inline std::vector<Opcode> Opcodes(const std::vector<CommandEntry>& entries) {
  std::vector<Opcode> out;
  for (const CommandEntry& e : entries) out.push_back(e.opcode);
  return out;
}

// The entries with one opcode, in order.
inline std::vector<CommandEntry> Only(const std::vector<CommandEntry>& entries, Opcode opcode) {
  std::vector<CommandEntry> out;
  for (const CommandEntry& e : entries)
    if (e.opcode == opcode) out.push_back(e);
  return out;
}

inline void ExpectNear(const EmVector& actual, const EmVector& expected, float tolerance = 1e-5f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
  EXPECT_NEAR(actual.w, expected.w, tolerance);
}

inline void ExpectNear(const EmMatrix& actual, const EmMatrix& expected, float tolerance = 1e-5f) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(actual.m[r][c], expected.m[r][c], tolerance) << r << "," << c;
}

}  // namespace sceneframe
