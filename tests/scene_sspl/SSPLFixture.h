// A point-light manager on the engine stand-in (no device: the lights' techniques are recorded,
// not shaded), the frame's technique table, and a post-effect bridge that can be made present,
// initialised and asked for its depth factor. Helpers run a task State's procedure and read the
// registers it wrote.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "postfx/PostFxInterface.h"
#include "qocore/Canvas.h"
#include "qocore/Compute.h"
#include "qocore/Draw.h"
#include "qocore/Sampler.h"
#include "qocore/ShaderContext.h"
#include "qocore/Task.h"
#include "qocore/Technique.h"
#include "qocore/testing/StandIn.h"
#include "renderpass/framework/RenderPassFramework.h"
#include "scene/SceneSSPLManager.h"
#include "TaskStates.h"

namespace Qo::PostFx {

// Sets the bridge's frame state and depth-factor constant as its frame would.
class PostFxInterfaceTestPeer {
 public:
  static void Modify(PostFxInterface& bridge, const PostFxState_Pelta& state, unsigned screen) {
    bridge.modifyCurFramePeltaPostFxState(state, screen);
  }
  static void SetDepthFactorConstant(PostFxInterface& bridge, PostFxDepthFactorShaderConstant* constant) {
    bridge.setCurrentFrameDepthFactorConstant(constant);
  }
};

}  // namespace Qo::PostFx

namespace sspltest {

using Qo::Game::Common::SceneSSPLManager;
using Qo::Game::Common::SSPLRenderPassDesc;
using Qo::Game::Common::SSPLSource;
using Qo::Game::Common::SSPLSourceAttenuationMode;

// Opens the manager's protected members to the tests.
class Probe : public SceneSSPLManager {
 public:
  using SceneSSPLManager::chooseCandidates;
  using SceneSSPLManager::getLightSourceSquareRadius;
  using SceneSSPLManager::getRenderingLightSourceNum;
  using SceneSSPLManager::getShaderConstantsAttn;
  using SceneSSPLManager::needsRendering;
  using SceneSSPLManager::setSSPLShaderConstants;
  using SceneSSPLManager::update;

  static void DrawDirect(Qo::Eva::EmTask& task) { renderScreenSpacePointLightingDirect(task); }
  std::vector<std::pair<int, float>> Candidates() const { return candidates; }
  uint32_t VertexBuffer() const { return cubeVertexBuffer; }
  uint32_t IndexBuffer() const { return cubeIndexBuffer; }
  uint32_t Sampler() const { return sampler; }
  int SkipFlag() const { return skipLowRezBlend; }
  void SetRenderPassMode(int mode) { renderPassMode = mode; }
};

struct Registers {
  std::map<int, std::array<float, 4>> ps, vs;
  int psWrites = 0, vsWrites = 0;
};

struct SSPLFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(Qo::StandIn::ResetDrawContexts(3));
    Qo::Eva::EmSamplerMemoryPool::SetAbsent(false);
    Qo::RenderPass::Initialize();
    Qo::RenderPass::ClearTaskStates();
    manager = std::make_unique<Probe>();
    ASSERT_EQ(SceneSSPLManager::GetInstancePtr(), manager.get());
    // The States name the frame's canvases, and their procedures bind some of them: real ones, so
    // that a binding the engine would refuse is the module's fault, not the fixture's.
    for (uint32_t& canvas : canvases) {
      Qo::Eva::EmResult result = 0;
      canvas = Qo::Eva::EmCanvasPortfolio::GetInstance()->CreateAddCanvas({0, 0, 0, 16, 16, {}}, result);
      ASSERT_EQ(result, 0);
    }
  }
  void TearDown() override {
    manager.reset();
    EXPECT_EQ(SceneSSPLManager::GetInstancePtr(), nullptr);
    DropBridge();
    Qo::RenderPass::ClearTaskStates();
    for (const uint32_t canvas : canvases) Qo::Eva::EmCanvasPortfolio::GetInstance()->Remove(canvas, false);
  }

  static Qo::Eva::EmDrawContext* Context() { return Qo::Eva::EmDraw::GetInstance()->GetContext(0); }
  static const std::deque<Qo::Eva::CommandEntry>& Log() { return Qo::StandIn::GetCommandLog(0); }

  // `count` live lights with distinct colours and positions, all enabled.
  void AddLights(int count) {
    for (int n = 0; n < count; ++n) {
      const int id = manager->CreateAddLightSource();
      ASSERT_EQ(id, n);
      SSPLSource* s = manager->GetLightSource(id);
      s->enable = 1;
      s->red = 0.1f * static_cast<float>(n + 1);
      s->green = 0.5f;
      s->blue = 0.25f;
      s->intensity = 2.0f;
      s->attenuationStart = 1.0f;
      s->attenuationEnd = 3.0f + static_cast<float>(n);
      s->position = {static_cast<float>(n), 2.0f * static_cast<float>(n) - 1.0f, 0.5f, 1.0f};
    }
  }

  // A bridge that is present; `initialised` and `depthFactor` as the case needs.
  void MakeBridge(bool initialised, bool depthFactor) {
    bridge = new (nullptr, -1, nullptr) Qo::PostFx::PostFxInterface();
    ASSERT_NE(bridge, nullptr);
    if (!initialised) return;
    Qo::PostFx::PostFxInitConfig config;
    config.screenNum = 1;
    bridge->Initialize(config);
    Qo::PostFx::PostFxState_Pelta state;
    state.depthOfFieldEnable = depthFactor ? 1 : 0;
    Qo::PostFx::PostFxInterfaceTestPeer::Modify(*bridge, state, 0);
    Qo::PostFx::PostFxInterfaceTestPeer::SetDepthFactorConstant(*bridge, &depthFactorConstant);
  }
  void DropBridge() {
    if (bridge == nullptr) return;
    Qo::PostFx::PostFxInterfaceTestPeer::SetDepthFactorConstant(*bridge, nullptr);
    delete bridge;
    bridge = nullptr;
  }

  // The four States the manager adds, in order.
  std::array<Qo::RenderPass::State*, 4> MakeStates(uint32_t extension = 0) {
    const uint32_t first = Qo::RenderPass::GetTaskStateCount();
    manager->MakeSSPLRenderPassTaskState(
        SSPLRenderPassDesc{0x4480000u, 0x4480001u, 50, canvases[0], canvases[1], canvases[2], canvases[3],
                           canvases[4], canvases[5], extension});
    EXPECT_EQ(Qo::RenderPass::GetTaskStateCount(), first + 4);
    std::array<Qo::RenderPass::State*, 4> states{};
    for (uint32_t k = 0; k < 4; ++k) states[k] = Qo::RenderPass::GetTaskState(static_cast<int>(first + k));
    return states;
  }

  // Runs a State's procedure (or `procedure` with the State's work record) and returns what it
  // recorded on draw context 0.
  std::vector<Qo::Eva::CommandEntry> Run(Qo::RenderPass::State* state, Qo::Eva::EmTaskProcedure procedure = nullptr) {
    const Qo::Eva::EmTaskSystemDesc desc{4, 1, 4, 16, 0};
    Qo::Eva::IEmTaskSystem* system = Qo::Eva::IEmTaskSystem::Instantiate(nullptr, -1, nullptr, &desc);
    Qo::Eva::EmTask task = rptest::MakeStateTask(system, *state);
    const size_t before = Log().size();
    (procedure != nullptr ? procedure : state->procedure)(task);
    std::vector<Qo::Eva::CommandEntry> recorded(Log().begin() + static_cast<std::ptrdiff_t>(before), Log().end());
    system->Release();
    return recorded;
  }

  static Registers ReadRegisters(const std::vector<Qo::Eva::CommandEntry>& entries) {
    Registers registers;
    for (const Qo::Eva::CommandEntry& e : entries) {
      const bool ps = e.opcode == Qo::Eva::Opcode::SetPixelShaderConstantF;
      if (!ps && e.opcode != Qo::Eva::Opcode::SetVertexShaderConstantF) continue;
      const std::vector<float> floats = e.DataAsFloats();
      for (int64_t r = 0; r < e.i[1]; ++r) {
        std::array<float, 4> value{};
        std::memcpy(value.data(), floats.data() + 4 * r, sizeof value);
        (ps ? registers.ps : registers.vs)[static_cast<int>(e.i[0] + r)] = value;
        ++(ps ? registers.psWrites : registers.vsWrites);
      }
    }
    return registers;
  }

  static std::vector<const Qo::Eva::CommandEntry*> Find(const std::vector<Qo::Eva::CommandEntry>& entries,
                                                         Qo::Eva::Opcode opcode) {
    std::vector<const Qo::Eva::CommandEntry*> found;
    for (const Qo::Eva::CommandEntry& e : entries)
      if (e.opcode == opcode) found.push_back(&e);
    return found;
  }

  static std::string TechniqueName(int64_t index) {
    const char* name = Qo::Eva::EmTechniqueContainer::GetInstance()->GetName(static_cast<int32_t>(index));
    return name != nullptr ? name : "#" + std::to_string(index);
  }

  // The frame's colour and depth targets, the depth map, the low-resolution colour target, its
  // result as read by the blend, and the low-resolution depth target, in the description's order.
  std::array<uint32_t, 6> canvases{};
  std::unique_ptr<Probe> manager;
  Qo::PostFx::PostFxInterface* bridge = nullptr;
  Qo::PostFx::PostFxDepthFactorShaderConstant depthFactorConstant{{0.5f, 0.25f}, 100.0f, 0.0f};
};

}  // namespace sspltest
