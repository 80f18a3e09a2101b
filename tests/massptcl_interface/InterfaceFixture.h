// The particle interface created through its holder, initialised, with its two tasks in a fresh
// State pool and a frame timer pinned to 1/60 s; helpers run the two task procedures as the
// engine would and read back what they recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../renderpass_framework/FrameworkFixture.h"
#include "massptcl/MassiveParticlesInterface.h"
#include "qocore/Compute.h"
#include "qocore/Framework.h"
#include "qocore/Sync.h"
#include "qocore/Task.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/framework/Singleton.h"
#include "TaskStates.h"

namespace mptest {

using Qo::Eva::CommandEntry;
using Qo::Eva::EmComputeBatchDispatcher;
using Qo::Eva::Opcode;
using Qo::MassPtcl::MassiveParticlesClient;
using Qo::MassPtcl::MassiveParticlesInterface;
using Qo::MassPtcl::ParticleEmitter;
using Qo::MassPtcl::ParticleManager;
using Qo::StandIn::SimEvent;
using Qo::StandIn::SimEventKind;
using Batch = std::vector<EmComputeBatchDispatcher::Dispatch>;

// Pinned as the frame time and compared exactly in the update block, so rates convert to whole
// counts: 600 per second emits 10 a step, 65 * 60 emits 65.
constexpr float kStep = 1.0f / 60.0f;
// Counter value expected on a binding that carries on from the buffer's present count; 0 is
// expected where the buffer starts empty.
constexpr uint32_t kKeep = 0xFFFFFFFFu;

struct HolderDeleter {
  void operator()(Qo::SingletonObjBase* holder) const { delete holder; }
};

struct InterfaceFixture : rptest::FrameworkFixture {
  void SetUp() override {
    rptest::FrameworkFixture::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // before anything here uses the framework.
    if (HasFatalFailure()) return;
    common_render_settings::SetMassiveParticlesEnabled(1);
    ASSERT_TRUE(Qo::Afx::IFramework::GetInstance()->GetFrameTimer()->PinElapsedTime(kStep));
    auto* holder = Qo::SingletonObj<MassiveParticlesInterface>::Create();
    ASSERT_NE(holder, nullptr);
    // Owned before the remaining assertions, so TearDown still destroys the interface when one of
    // them ends SetUp early.
    holder_.reset(holder);
    mp = holder->Get();
    ASSERT_EQ(MassiveParticlesInterface::GetInstancePtr(), mp);
    mp->Initialize();
    ASSERT_EQ(mp->IsInitialized(), 1);
    // Emptying the pool first is what puts the two new states at indices 0 and 1 below.
    Qo::RenderPass::ClearTaskStates();
    // Must come after Initialize, which drops the hooks. Both lambdas capture the fixture and log
    // the context they are given, so tests can count the calls.
    mp->MakeMassiveParticleRenderPassTaskState(
        0xFFFFFF, 0x4390000, 1, 44, [this](Qo::Eva::EmDrawContext* c) { beforeCalls.push_back(c); },
        [this](Qo::Eva::EmDrawContext* c) { afterCalls.push_back(c); });
    updateState = Qo::RenderPass::GetTaskState(0);
    renderState = Qo::RenderPass::GetTaskState(1);
    const Qo::Eva::EmTaskSystemDesc desc{4, 1, 4, 16, 0};
    system = Qo::Eva::IEmTaskSystem::Instantiate(nullptr, -1, nullptr, &desc);
    ASSERT_NE(system, nullptr);
    for (auto [state, task] : {std::pair{updateState, &updateTask}, std::pair{renderState, &renderTask}}) {
      *task = rptest::MakeStateTask(system, *state);
      ASSERT_TRUE(task->IsValid());
    }
    handle = mp->CreateClient();
    client = mp->GetClient(handle);
    ASSERT_NE(client, nullptr);
  }
  void TearDown() override {
    // Tests may already have reset the holder, and a SetUp that stopped early leaves system null;
    // both cases pass through here.
    holder_.reset();
    if (system != nullptr) system->Release();
    Qo::Afx::IFramework::GetInstance()->GetFrameTimer()->Unpin();
    // The switch outlives the fixture, so a test that turned it off must not affect the next one.
    common_render_settings::SetMassiveParticlesEnabled(1);
  }

  // Runs a State's procedure as its engine task would; the commands it recorded.
  std::vector<CommandEntry> Run(Qo::RenderPass::State* state, Qo::Eva::EmTask& task) {
    // The log keeps growing across runs, so only entries past its present size belong to this
    // call. They are copied out, which keeps earlier results valid when later runs append.
    const size_t first = Qo::StandIn::GetCommandLog(0).size();
    state->procedure(task);
    const auto& log = Qo::StandIn::GetCommandLog(0);
    std::vector<CommandEntry> recorded;
    for (size_t i = first; i < log.size(); ++i) recorded.push_back(log[i]);
    return recorded;
  }
  std::vector<CommandEntry> RunUpdate() { return Run(updateState, updateTask); }
  std::vector<CommandEntry> RunRender() { return Run(renderState, renderTask); }

  // The pointers refer into entries. With a temporary such as RunUpdate() as argument they last
  // only to the end of the full expression, enough for size() or empty() but not for storing.
  static std::vector<const CommandEntry*> Of(const std::vector<CommandEntry>& entries, Opcode opcode) {
    std::vector<const CommandEntry*> found;
    for (const CommandEntry& e : entries) {
      if (e.opcode == opcode) found.push_back(&e);
    }
    return found;
  }
  // The one batch an update task recorded (empty, with a failure, when it recorded none or more).
  static Batch BatchOf(const std::vector<CommandEntry>& entries) {
    const auto batches = Of(entries, Opcode::ComputeBatch);
    Batch batch;
    if (batches.size() != 1) {
      ADD_FAILURE() << batches.size() << " batches";
      return batch;
    }
    EXPECT_TRUE(EmComputeBatchDispatcher::Decode(reinterpret_cast<const uint8_t*>(batches[0]->data.data()),
                                                 batches[0]->data.size(), batch));
    return batch;
  }

  // Take the ids again after a second Initialize, which replaces the buffers.
  MassiveParticlesInterface::Resources Ids() const { return mp->GetResources(); }
  ParticleManager* Manager() const { return client->GetParticleManager(); }

  // A host emitter with every field its emit block carries set to a value of its own.
  ParticleEmitter* AddEmitter(float rate, float salt) {
    // Salt shifts some of the fields so that blocks of different emitters differ: salt 2 gives
    // velocity x 3.5 and lifetime 5.5.
    const uint64_t h = Manager()->DeployEmitter();
    ParticleEmitter* e = Manager()->GetEmitter(h);
    if (e == nullptr) return nullptr;
    e->SetEmissionNumPerSec(rate);
    // The fourth component must not reach the emit block, where offset 12 holds the emission
    // count; 9 would show up there if it did. The w of the two positions likewise gives way to
    // size and resistance.
    e->SetInitialVelocity({1.5f + salt, -2.0f, 0.25f, 9.0f});
    e->SetLifetimeSec(3.5f + salt);
    e->SetEmissionRadius(0.75f);
    e->SetEmissionDirRange(1.25f + salt);
    e->SetEmissionArea({0.5f, 2.0f, -1.0f, 6.0f + salt});
    // Expected as red 255, green 64 and blue 32, each times 0.003921569, followed by 1.75; the top
    // byte 0x80 does not appear in the block.
    e->SetColor(0x80FF4020u, 1.75f);
    e->SetEmissionPosition({4.0f, 5.0f + salt, 6.0f, 1.0f});
    e->SetSize(0.0625f);
    e->SetBasePosition({-1.0f, -2.0f, -3.0f - salt, 1.0f});
    e->SetResistance(0.5f + salt);
    return e;
  }

  // Sole owner of the interface; mp and client are borrowed from it and dangle once it is reset.
  std::unique_ptr<Qo::SingletonObjBase, HolderDeleter> holder_;
  MassiveParticlesInterface* mp = nullptr;
  MassiveParticlesClient* client = nullptr;
  uint64_t handle = 0;
  Qo::RenderPass::State* updateState = nullptr;
  Qo::RenderPass::State* renderState = nullptr;
  Qo::Eva::IEmTaskSystem* system = nullptr;
  Qo::Eva::EmTask updateTask, renderTask;
  std::vector<Qo::Eva::EmDrawContext*> beforeCalls, afterCalls;
};

}  // namespace mptest
