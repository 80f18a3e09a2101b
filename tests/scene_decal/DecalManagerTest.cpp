// The decal control units: their accessors and refusals, the choice of the units drawn a frame,
// the monitor around the unit calls, the life cycle and the update task's State.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DecalFixture.h"
#include "qocore/Heap.h"

namespace {

using decaltest::DecalFixture;
using decaltest::Probe;
using Qo::Game::Common::DecalManager;

using DecalManagerTest = DecalFixture;

// Handles from `first` down to `last`.
std::vector<int32_t> Down(int32_t first, int32_t last) {
  std::vector<int32_t> handles;
  for (int32_t h = first; h >= last; --h) handles.push_back(h);
  return handles;
}

std::vector<int32_t> Join(std::vector<int32_t> a, const std::vector<int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The units are created in order with the given priorities (handle = creation number); the list
// chosen holds the highest priorities, the newest first among equals, and a unit entering a full
// list displaces the most recently taken unit of the lowest priority.
TEST_F(DecalManagerTest, ChoosesTheDrawableUnitsByPriorityNewestFirst) {
  struct Case {
    const char* what;
    std::vector<int32_t> priorities;
    int32_t frustumTest;
    std::vector<int32_t> expected;
  };
  auto repeat = [](std::vector<int32_t> head, int32_t value, size_t count) {
    head.insert(head.end(), count, value);
    return head;
  };
  const Case cases[] = {
      {"three units, newest first", {0, 0, 0}, 0, {2, 1, 0}},
      {"forty equal units: the last 32 created", repeat({}, 0, 40), 0, Down(39, 8)},
      {"the frustum test passes every unit", repeat({}, 0, 40), 1, Down(39, 8)},
      {"an old high priority displaces the unit taken last", repeat({5}, 0, 32), 0, Join(Down(32, 2), {0})},
      {"a priority equal to the lowest does not enter", repeat({}, 0, 33), 0, Down(32, 1)},
      {"a lower priority is passed over, a higher one displaces", repeat({3, 1}, 2, 32), 0, Join(Down(33, 3), {0})},
      {"higher priorities first displace, in turn, the lowest taken last",
       repeat(repeat({7, 6}, 1, 2), 2, 30),
       0,
       Join(Down(33, 4), {1, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Initialize();
    for (size_t n = 0; n < c.priorities.size(); ++n) ASSERT_EQ(Create(c.priorities[n], c.frustumTest), int(n));
    RunUpdateTask();
    EXPECT_EQ(manager->Drawable(), c.expected);
    manager->Finalize();
  }
}

// A released unit stays drawable until the next update, which rebuilds the list from scratch.
TEST_F(DecalManagerTest, TheListChangesOnlyWithTheUpdate) {
  Initialize();
  for (int n = 0; n < 3; ++n) ASSERT_EQ(Create(0), n);
  RunUpdateTask();
  manager->ReleaseDecalControlUnit(1);
  EXPECT_EQ(manager->Registered(), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(manager->Drawable(), (std::vector<int32_t>{2, 1, 0}));
  RunUpdateTask();
  EXPECT_EQ(manager->Drawable(), (std::vector<int32_t>{2, 0}));
  // The released handle is the lowest free one and is taken again, now the newest.
  EXPECT_EQ(Create(0), 1);
  RunUpdateTask();
  EXPECT_EQ(manager->Drawable(), (std::vector<int32_t>{1, 2, 0}));
  // Not initialised: the task leaves the list alone.
  manager->Finalize();
  RunUpdateTask();
  EXPECT_TRUE(manager->Drawable().empty());
}

// Parameters go in and out whole; bad, free and out-of-range handles are refused and change
// nothing; a full pool refuses and gives the lowest released handle back.
TEST_F(DecalManagerTest, UnitsKeepTheirWholeRecordAndRefuseBadHandles) {
  DecalManager::DCUParam param;
  param.userValue = 77;
  param.priority = 4;
  param.frustumTest = 1;
  for (int k = 0; k < 36; ++k) param.userData[k] = static_cast<uint8_t>(k + 1);
  EXPECT_EQ(manager->CreateAddDecalControlUnit(param), DecalManager::DCU_HANDLE_INVALID);  // not initialised
  Initialize();
  ASSERT_EQ(manager->CreateAddDecalControlUnit(param), 0);
  DecalManager::DCUParam out;
  ASSERT_EQ(manager->GetDecalControlUnitParam(out, 0), 1);
  EXPECT_EQ(std::memcmp(&out, &param, sizeof param), 0);
  param.priority = 9;
  EXPECT_EQ(manager->UpdateDecalControlUnitParam(0, param), 1);
  ASSERT_EQ(manager->GetDecalControlUnitParam(out, 0), 1);
  EXPECT_EQ(out.priority, 9);

  for (int handle : {-1, 1, 127, 128, 1000}) {
    SCOPED_TRACE(handle);
    DecalManager::DCUParam untouched;
    untouched.userValue = 5;
    EXPECT_EQ(manager->UpdateDecalControlUnitParam(handle, param), 0);
    EXPECT_EQ(manager->GetDecalControlUnitParam(untouched, handle), 0);
    EXPECT_EQ(untouched.userValue, 5);
    manager->ReleaseDecalControlUnit(handle);
  }
  EXPECT_EQ(manager->Registered(), (std::vector<int32_t>{0}));

  for (int n = 1; n < DecalManager::DCU_POOL_SIZE; ++n) ASSERT_EQ(Create(0), n);
  EXPECT_EQ(Create(0), DecalManager::DCU_HANDLE_INVALID);
  manager->ReleaseDecalControlUnit(57);
  manager->ReleaseDecalControlUnit(12);
  EXPECT_EQ(manager->GetDecalControlUnitParam(out, 57), 0);
  EXPECT_EQ(Create(3), 12);
  ASSERT_EQ(manager->GetDecalControlUnitParam(out, 12), 1);
  EXPECT_EQ(out.priority, 3);
  EXPECT_EQ(out.userValue, -1);  // a fresh unit, not the released one's record

  // Finalising drops every unit; the accessors refuse until the next Initialize.
  manager->Finalize();
  EXPECT_EQ(manager->IsInitialized(), 0);
  EXPECT_EQ(manager->GetDecalControlUnitParam(out, 12), 0);
  Initialize();
  EXPECT_EQ(manager->GetDecalControlUnitParam(out, 12), 0);
  EXPECT_TRUE(manager->Registered().empty());
  EXPECT_EQ(Create(0), 0);
  manager->ReleaseAllDecalControlUnit();
  EXPECT_TRUE(manager->Registered().empty());
  EXPECT_EQ(manager->GetDecalControlUnitParam(out, 0), 0);
}

// While another thread holds the monitor each unit call waits for it; the holding thread itself
// may call them (ReleaseAllDecalControlUnit takes the monitor again for every unit).
TEST_F(DecalManagerTest, UnitCallsWaitForTheMonitor) {
  Initialize();
  ASSERT_EQ(Create(0), 0);
  DecalManager::DCUParam param;
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"create", [&] { manager->CreateAddDecalControlUnit(param); }},
      {"update", [&] { manager->UpdateDecalControlUnitParam(0, param); }},
      {"get", [&] { manager->GetDecalControlUnitParam(param, 0); }},
      {"release", [&] { manager->ReleaseDecalControlUnit(1); }},
      {"release all", [&] { manager->ReleaseAllDecalControlUnit(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> done{false};
    manager->Monitor().Lock();
    std::thread caller([&] {
      c.call();
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    manager->Monitor().Unlock();
    caller.join();
    EXPECT_TRUE(done.load());
  }

  Initialize();
  for (int n = 0; n < 4; ++n) ASSERT_EQ(Create(0), n);
  manager->Monitor().Lock();
  manager->ReleaseAllDecalControlUnit();  // nested, on the holding thread
  EXPECT_EQ(Create(0), 0);
  manager->Monitor().Unlock();
}

// Initialize takes the sub-scene and makes the four callbacks (called twice, it keeps the ones it
// made, which materials may hold); Finalize deletes them and forgets the sub-scene; the destructor
// finalises and clears the singleton.
TEST_F(DecalManagerTest, LifeCycle) {
  EXPECT_EQ(manager->IsInitialized(), 0);
  EXPECT_EQ(manager->SubScene(), -1);
  manager->Initialize({12});
  EXPECT_EQ(manager->IsInitialized(), 1);
  EXPECT_EQ(manager->SubScene(), 12);
  for (int id = 0; id < 4; ++id) EXPECT_NE(manager->Functor(id), nullptr) << id;
  Qo::Eva::IEmMaterialCallbackFunctor* made[4] = {};
  for (int id = 0; id < 4; ++id) made[id] = manager->Functor(id);
  manager->Initialize({29});  // again: nothing leaks (the leak checker watches)
  EXPECT_EQ(manager->SubScene(), 29);
  for (int id = 0; id < 4; ++id) EXPECT_EQ(manager->Functor(id), made[id]) << id;
  ASSERT_EQ(Create(0), 0);
  manager->Finalize();
  EXPECT_EQ(manager->IsInitialized(), 0);
  EXPECT_EQ(manager->SubScene(), -1);
  for (int id = 0; id < 4; ++id) EXPECT_EQ(manager->Functor(id), nullptr) << id;
  Initialize();
  ASSERT_EQ(Create(0), 0);
  manager.reset();
  EXPECT_EQ(DecalManager::GetInstancePtr(), nullptr);
}

// The four callbacks are blocks of the engine heap: they count there while initialised and go back
// with Finalize; a heap with no block for one leaves that entry empty and the others are made.
TEST_F(DecalManagerTest, CallbacksAreBlocksOfTheEngineHeap) {
  const size_t before = Qo::HeapDebug::GetLiveBlockCount();
  manager->Initialize({29});
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), before + 4);
  manager->Finalize();
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), before);

  Qo::HeapDebug::FailNthAllocation(2);
  manager->Initialize({29});
  Qo::HeapDebug::FailNthAllocation(0);
  EXPECT_NE(manager->Functor(0), nullptr);
  EXPECT_EQ(manager->Functor(1), nullptr);
  EXPECT_NE(manager->Functor(2), nullptr);
  EXPECT_NE(manager->Functor(3), nullptr);
  manager->Finalize();
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), before);
}

// The update task's State: procedure, name and key; nothing else of the State is written.
TEST_F(DecalManagerTest, MakesTheUpdateTaskState) {
  const uint32_t first = Qo::RenderPass::GetTaskStateCount();
  manager->MakeDecalRenderPassTaskState({0x1700000u});
  ASSERT_EQ(Qo::RenderPass::GetTaskStateCount(), first + 1);
  const Qo::RenderPass::State& state = *Qo::RenderPass::GetTaskState(static_cast<int>(first));
  EXPECT_EQ(state.procedure, Probe::kUpdateTask);
  EXPECT_STREQ(state.name, "Update Decal Management");
  EXPECT_EQ(state.key, 0x1700000u);
  EXPECT_EQ(state.subScene, Qo::RenderPass::SUB_SCENE_NONE);
  EXPECT_EQ(state.renderFlags, 0u);
}

}  // namespace
