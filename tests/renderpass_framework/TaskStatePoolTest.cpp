#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "FrameworkFixture.h"
#include "qocore/Task.h"
#include "renderpass/framework/RenderPassSampler.h"

namespace {

using Qo::Eva::EmTask;
using Qo::Eva::IEmTaskSystem;
using Qo::RenderPass::GetNextTaskState;
using Qo::RenderPass::GetTaskState;
using Qo::RenderPass::State;
using Qo::RenderPass::TASK_STATE_POOL_SIZE;

std::vector<int32_t> ranIndices;

void RememberIndex(EmTask& task) {
  int32_t index = -2;
  std::memcpy(&index, task.GetWork(), sizeof(index));
  ranIndices.push_back(index);
}

struct TaskStatePoolTest : rptest::FrameworkFixture {
  void SetUp() override {
    rptest::FrameworkFixture::SetUp();
    ranIndices.clear();
  }
  void TearDown() override {
    if (system != nullptr) system->Release();
  }
  IEmTaskSystem* MakeTaskSystem(int32_t capacity) {
    const Qo::Eva::EmTaskSystemDesc desc{capacity, 1, 32, 16, 0};
    system = IEmTaskSystem::Instantiate(nullptr, -1, nullptr, &desc);
    return system;
  }
  static size_t LiveSamplers() { return Qo::Eva::EmSamplerMemoryPool::GetInstance()->GetLiveSamplers().size(); }

  IEmTaskSystem* system = nullptr;
};

// A reused State gets a new identity (index, key, sub-scene, pass, procedure, name, flags) but
// keeps the targets, values and words a builder wrote into it before.
TEST_F(TaskStatePoolTest, ClearedStatesComeBackWithANewIdentityAndTheirOldValues) {
  State* first = GetNextTaskState();
  State* second = GetNextTaskState();
  ASSERT_EQ(first->index, 0);
  ASSERT_EQ(second->index, 1);
  EXPECT_EQ(GetTaskState(1), second);

  first->key = 0x1000050;
  first->subScene = 29;
  first->pass = 3;
  first->name = "Used";
  first->procedure = RememberIndex;
  first->renderFlags = Qo::RenderPass::RENDER_STATE_BLEND;
  first->blend = 0x05220522u;
  first->beginBlock.flags = Qo::RenderPass::BIND_TARGETS;
  first->beginBlock.colorTarget0 = 7;
  first->endBlock.flags = Qo::RenderPass::BIND_CLEAR;
  first->PostParam.mode = 3;
  first->SetUserFloat(5, 0.5f);

  Qo::RenderPass::ClearTaskStates();
  EXPECT_EQ(second->index, -1);
  EXPECT_EQ(Qo::RenderPass::GetTaskStateCount(), 0u);

  State* again = GetNextTaskState();
  ASSERT_EQ(again, first);
  EXPECT_EQ(again->index, 0);
  EXPECT_EQ(again->key, 0xFFFFFFFFu);
  EXPECT_EQ(again->subScene, -1);
  EXPECT_EQ(again->pass, 0u);
  EXPECT_EQ(again->name, nullptr);
  EXPECT_EQ(again->procedure, nullptr);
  EXPECT_EQ(again->renderFlags, 0u);
  EXPECT_EQ(again->beginBlock.flags, 0u);
  EXPECT_EQ(again->endBlock.flags, 0u);
  EXPECT_EQ(again->blend, 0x05220522u);
  EXPECT_EQ(again->beginBlock.colorTarget0, 7u);
  EXPECT_EQ(again->PostParam.mode, 3);
  EXPECT_EQ(again->GetUserFloat(5), 0.5f);
}

// The user words run on from the post param's floats: u1 to u4 are the post param, u5 on the
// State's own words.
TEST_F(TaskStatePoolTest, UserFloatsAreNumberedAcrossThePostParam) {
  State* state = GetNextTaskState();
  state->SetUserFloat(1, 640.0f);
  state->SetUserFloat(4, 90.0f);
  state->SetUserFloat(31, 2.5f);
  state->SetUserFloat(32, 9.0f);
  state->SetUserFloat(0, 9.0f);
  EXPECT_EQ(state->PostParam.screenWidth, 640.0f);
  EXPECT_EQ(state->PostParam.rectHeight, 90.0f);
  EXPECT_EQ(state->PostParam.mode, 0);
  EXPECT_EQ(state->GetUserFloat(31), 2.5f);
  EXPECT_EQ(state->GetUserFloat(32), 0.0f);
  EXPECT_EQ(state->userWords[26], 0x40200000u);  // 2.5f
}

// Beyond the 128 States of the pool, builders get a scratch State: writing it leaves the pool
// alone, it is not counted and it never becomes a task; its samplers go back when it is handed
// out again or the pool is cleared.
TEST_F(TaskStatePoolTest, AFullPoolHandsOutAScratchStateThatNeverBecomesATask) {
  for (size_t i = 0; i < TASK_STATE_POOL_SIZE; ++i) {
    State* state = GetNextTaskState();
    state->key = static_cast<uint32_t>(0x2000000 + i);
    state->name = "Pool";
    state->procedure = RememberIndex;
  }
  std::set<const State*> pool;
  for (int i = 0; i < static_cast<int>(TASK_STATE_POOL_SIZE); ++i) pool.insert(GetTaskState(i));

  State* scratch = GetNextTaskState();
  ASSERT_NE(scratch, nullptr);
  EXPECT_EQ(pool.count(scratch), 0u);
  EXPECT_EQ(scratch->index, -1);
  EXPECT_EQ(Qo::RenderPass::GetTaskStateCount(), TASK_STATE_POOL_SIZE);
  scratch->key = 0x1234;
  scratch->name = "Overflow";
  scratch->procedure = RememberIndex;
  scratch->beginBlock.textureCount = 1;
  Qo::RenderPass::CreateSystemSamplers();
  const size_t systemSamplers = LiveSamplers();
  Qo::RenderPass::createBindSamplers(scratch->beginBlock);
  EXPECT_EQ(LiveSamplers(), systemSamplers + 8);

  EXPECT_EQ(GetNextTaskState(), scratch);
  EXPECT_EQ(scratch->key, 0xFFFFFFFFu);
  EXPECT_EQ(LiveSamplers(), systemSamplers);
  EXPECT_EQ(GetTaskState(127)->key, 0x2000000u + 127u);
  EXPECT_EQ(GetTaskState(127)->index, 127);
  EXPECT_EQ(GetTaskState(128), nullptr);
  EXPECT_EQ(GetTaskState(-1), nullptr);

  scratch->name = "Overflow";
  scratch->procedure = RememberIndex;
  ASSERT_NE(MakeTaskSystem(256), nullptr);
  Qo::RenderPass::CreateTasks(system, 0x4000, 512);
  EXPECT_EQ(system->GetTaskCount(), TASK_STATE_POOL_SIZE);
  system->Run();
  ASSERT_EQ(ranIndices.size(), TASK_STATE_POOL_SIZE);
  EXPECT_EQ(std::set<int32_t>(ranIndices.begin(), ranIndices.end()).count(-1), 0u);

  Qo::RenderPass::createBindSamplers(GetNextTaskState()->beginBlock);
  EXPECT_EQ(LiveSamplers(), systemSamplers + 8);
  Qo::RenderPass::ClearTaskStates();
  EXPECT_EQ(LiveSamplers(), systemSamplers);
  EXPECT_EQ(GetNextTaskState()->index, 0);
}

// Each State becomes one engine task with its key, name and procedure; the work record carries
// the State's index, and RemoveTasks takes them all away again.
TEST_F(TaskStatePoolTest, EveryStateBecomesATaskCarryingItsIndex) {
  const char* names[] = {"Late", "Early", "Middle"};
  const uint32_t keys[] = {0x5500000, 0x1000050, 0x15FFFFE};
  for (int i = 0; i < 3; ++i) {
    State* state = GetNextTaskState();
    state->name = names[i];
    state->key = keys[i];
    state->procedure = RememberIndex;
  }
  ASSERT_NE(MakeTaskSystem(16), nullptr);
  Qo::RenderPass::CreateTasks(system, 0x4000, 512);
  ASSERT_EQ(system->GetTaskCount(), 3u);
  system->Run();

  std::vector<const char*> ranNames;
  std::vector<uint32_t> ranKeys;
  for (const auto& entry : system->GetRunLog().back()) {
    ranNames.push_back(entry.name);
    ranKeys.push_back(entry.key);
  }
  EXPECT_EQ(ranNames, (std::vector<const char*>{"Early", "Middle", "Late"}));
  EXPECT_EQ(ranKeys, (std::vector<uint32_t>{0x1000050, 0x15FFFFE, 0x5500000}));
  EXPECT_EQ(ranIndices, (std::vector<int32_t>{1, 2, 0}));

  // A State added while the schedule stands gets its task with the same group words.
  State* added = GetNextTaskState();
  added->name = "Added";
  added->key = 0x6000000;
  added->procedure = RememberIndex;
  EXPECT_EQ(Qo::RenderPass::CreateTask(system, added->index), 1);
  EXPECT_EQ(Qo::RenderPass::CreateTask(system, added->index + 1), 0);
  EXPECT_EQ(Qo::RenderPass::CreateTask(nullptr, added->index), 0);
  ASSERT_EQ(system->GetTaskCount(), 4u);

  Qo::RenderPass::RemoveTasks(system);
  EXPECT_EQ(system->GetTaskCount(), 0u);
}

// A task system at capacity hands back no task; the States it has no room for are skipped.
TEST_F(TaskStatePoolTest, ATaskSystemWithoutRoomMakesFewerTasks) {
  for (int i = 0; i < 3; ++i) {
    State* state = GetNextTaskState();
    state->name = "Task";
    state->key = 0x1000000;
    state->procedure = RememberIndex;
  }
  ASSERT_NE(MakeTaskSystem(2), nullptr);
  Qo::RenderPass::CreateTasks(system, 0x4000, 512);
  EXPECT_EQ(system->GetTaskCount(), 2u);
  system->Run();
  EXPECT_EQ(ranIndices, (std::vector<int32_t>{0, 1}));
  Qo::RenderPass::CreateTasks(nullptr, 0x4000, 512);
  Qo::RenderPass::RemoveTasks(nullptr);
}

}  // namespace
