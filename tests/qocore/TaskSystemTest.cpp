/*
 * Checks in which order the task system runs its tasks and how handles, work areas and removal
 * behave. A task carries an index into a fixed schedule in its work area; its procedure reads the
 * index back and records into draw context 0, so device streams can be compared between run
 * orders. The run log, newest run at the back, tells what ran. Tasks stay in the system after a
 * run, so a schedule is created once and can be run repeatedly until it is removed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "EngineFixture.h"
#include "qocore/Task.h"

namespace {

using Qo::Eva::EmTask;
using Qo::Eva::EmTaskRunOrder;
using Qo::Eva::EmTaskSystemDesc;
using Qo::Eva::IEmTaskSystem;

constexpr EmTaskSystemDesc kDesc{256, 32, 32, 16, 0};

// A schedule in miniature: each task records under its own priority, as render tasks do. (Two
// tasks recording under one priority would make the stream depend on their run order, which is
// what the shuffles are there to expose.)
struct TaskSpec {
  const char* name;
  // Decides the run order, ascending. The update tasks use 0xFFFFFF, just below the drawing keys,
  // which start at 0x1000000.
  uint32_t key;
  // These go into the device priority and have no part in the run order. The pair is different for
  // each entry of the schedule.
  int32_t subScene, pass;
};
// Creation order differs from run order: the update tasks stand second and sixth, and B, C, D and
// G share one key, so creation order has to break the tie.
constexpr TaskSpec kSchedule[] = {
    {"Draw A", 0x1000050, 29, 0}, {"Update 1", 0xFFFFFF, 1, 0}, {"Draw B", 0x15FFFFE, 28, 1},
    {"Draw C", 0x15FFFFE, 28, 2}, {"Draw D", 0x15FFFFE, 30, 0}, {"Update 2", 0xFFFFFF, 0, 0},
    {"Draw E", 0x5500000, 55, 0}, {"Draw F", 0x1000061, 3, 0},  {"Draw G", 0x15FFFFE, 42, 3},
};

int32_t WorkIndex(EmTask& task) {
  int32_t index = 0;
  // The work area is untyped bytes; copying avoids any assumption about its alignment or type.
  std::memcpy(&index, task.GetWork(), sizeof(index));
  return index;
}

// Puts two commands into the device stream, both marked with the schedule index, so an exchange of
// tasks shows in the operands. Draw B has index 2: blend value 0x102 and clear value 2, under
// sub-scene 28, pass 1.
void RecordTask(EmTask& task) {
  const int32_t index = WorkIndex(task);
  const TaskSpec& spec = kSchedule[index];
  Qo::Eva::EmGeDeviceContext* device = Qo::Eva::EmDraw::GetInstance()->GetContext(0)->GetGDC();
  device->ApplyPrioritySet(0, spec.subScene, static_cast<uint32_t>(spec.pass), 0);
  device->SetBlendState(0, 0x100u + static_cast<uint32_t>(index));
  device->ClearBuffer(0x3F, static_cast<uint32_t>(index), 1.0f, 0);
  // Leaves the same priority behind whichever task ran last, so later commands do not depend on
  // the run order.
  device->ApplyPrioritySet(0, 29, 0, 0);
}

struct TaskSystemTest : qotest::EngineFixture {
  void SetUp() override {
    qotest::EngineFixture::SetUp();
    system = IEmTaskSystem::Instantiate(nullptr, -1, nullptr, &kDesc);
    ASSERT_NE(system, nullptr);
  }
  void TearDown() override {
    // gtest calls TearDown even after a fatal failure in SetUp, when the pointer may still be
    // null.
    if (system != nullptr) system->Release();
  }
  void CreateSchedule(Qo::Eva::EmTaskProcedure procedure = RecordTask) {
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(kSchedule)); ++i) {
      EmTask task;
      // The handle is a local, but the task outlives it in the system. The last two arguments are
      // the pair by which RemoveTasks later finds the whole schedule.
      task = system->CreateTask(kSchedule[i].key, 0x4000, 512);
      task.SetName(kSchedule[i].name);
      task.SetProcedure(procedure);
      std::memcpy(task.GetWork(), &i, sizeof(i));
    }
  }
  std::vector<const char*> LastRunNames() const {
    std::vector<const char*> names;
    // Needs at least one earlier Run, since back() on an empty log is undefined.
    for (const auto& entry : system->GetRunLog().back()) names.push_back(entry.name);
    return names;
  }
  IEmTaskSystem* system = nullptr;
};

TEST_F(TaskSystemTest, UpdateTasksFirstThenAscendingKeyInCreationOrder) {
  CreateSchedule();
  system->Run();
  const std::vector<std::string> expected = {"Update 1", "Update 2", "Draw A", "Draw F", "Draw B",
                                             "Draw C",   "Draw D",   "Draw G", "Draw E"};
  const std::vector<const char*> names = LastRunNames();
  ASSERT_EQ(names.size(), expected.size());
  // The expected side is a std::string, so this compares text and not pointers.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(names[i], expected[i]) << i;
}

// The device stream follows the priorities, so any run order of the tasks gives the same stream.
TEST_F(TaskSystemTest, ShuffledRunOrdersGiveTheSameDeviceStream) {
  CreateSchedule();
  using Command = std::tuple<Qo::Eva::Opcode, Qo::Eva::Priority, int64_t, int64_t>;
  // Records one frame and reduces it to the fields that must match. The tasks are still there
  // afterwards, so calling it again replays the same schedule under the run order then set.
  const auto runFrame = [&]() {
    device->BeginCommandBuffer();
    system->Run();
    device->EndCommandBuffer();
    std::vector<Command> stream;
    for (const auto* entry : Qo::StandIn::GetDeviceStream(0, Qo::StandIn::GetCurrentFrame(0)))
      stream.emplace_back(entry->opcode, entry->priority, entry->i[0], entry->i[1]);
    return stream;
  };
  const std::vector<Command> sorted = runFrame();
  // Nine tasks with two commands each make 18; the priority changes are not entries of their own.
  ASSERT_EQ(sorted.size(), 2 * std::size(kSchedule));
  const std::vector<const char*> sortedNames = LastRunNames();

  for (EmTaskRunOrder order : {EmTaskRunOrder::ShuffleEqualKeys, EmTaskRunOrder::ShuffleDrawingTasks}) {
    system->SetRunOrder(order, 7);
    EXPECT_EQ(runFrame(), sorted) << static_cast<int>(order);
  }
  // The shuffle did change the run order (the seed is fixed, so this is deterministic).
  EXPECT_NE(LastRunNames(), sortedNames);
  // Update tasks stay ahead of every drawing task whatever the order.
  for (const auto& run : system->GetRunLog()) {
    EXPECT_EQ(run[0].key, IEmTaskSystem::kUpdateKeyLimit);
    EXPECT_EQ(run[1].key, IEmTaskSystem::kUpdateKeyLimit);
  }
}

// Each option really reorders, and only what it may: equal keys among themselves, or every
// drawing task, never an update task behind a drawing task.
TEST_F(TaskSystemTest, ShufflesMoveOnlyWhatTheirOptionAllows) {
  // Two update tasks and five drawing tasks under each of two keys, created out of key order. The
  // procedures are empty because the run log alone is examined.
  constexpr uint32_t kKeys[] = {0xFFFFFF,  0x1000000, 0x1000000, 0x1000000, 0x1000000, 0xFFFFFF,
                                0x2000000, 0x2000000, 0x2000000, 0x2000000, 0x1000000, 0x2000000};
  for (uint32_t key : kKeys) system->CreateTask(key, 0x4000, 512).SetProcedure([](EmTask&) {});
  // Creation numbers tell tasks with equal keys apart, which the keys below cannot.
  const auto creations = [&] {
    std::vector<uint32_t> order;
    for (const auto& entry : system->GetRunLog().back()) order.push_back(entry.creation);
    return order;
  };
  const auto keys = [&] {
    std::vector<uint32_t> order;
    for (const auto& entry : system->GetRunLog().back()) order.push_back(entry.key);
    return order;
  };
  system->Run();
  const std::vector<uint32_t> sorted = creations(), sortedKeys = keys();
  ASSERT_TRUE(std::is_sorted(sortedKeys.begin(), sortedKeys.end()));

  system->SetRunOrder(EmTaskRunOrder::ShuffleEqualKeys, 11);
  system->Run();
  // Same key sequence but different creation numbers: tasks moved within their key and nowhere
  // else.
  EXPECT_EQ(keys(), sortedKeys);
  EXPECT_NE(creations(), sorted);

  system->SetRunOrder(EmTaskRunOrder::ShuffleDrawingTasks, 11);
  system->Run();
  const std::vector<uint32_t> shuffledKeys = keys();
  EXPECT_EQ(shuffledKeys[0], IEmTaskSystem::kUpdateKeyLimit);
  EXPECT_EQ(shuffledKeys[1], IEmTaskSystem::kUpdateKeyLimit);
  // Five tasks under each of two keys can be arranged in 252 ways, one of them sorted; the fixed
  // seed keeps the outcome the same on each run.
  EXPECT_FALSE(std::is_sorted(shuffledKeys.begin(), shuffledKeys.end()));
  EXPECT_TRUE(std::is_permutation(shuffledKeys.begin(), shuffledKeys.end(), sortedKeys.begin()));
}

// The procedures below are plain functions without access to the fixture, so a test sets this
// before Run, and again after replacing the system.
IEmTaskSystem* g_system = nullptr;
void RemoveAllOnFirstRun(EmTask&) { g_system->RemoveTasks(0x4000, 512, 0); }
int g_nestedRuns = 0;
void RunAgain(EmTask&) {
  // Counted before the nested call, so a nested run that did execute tasks would push the count
  // past 1.
  ++g_nestedRuns;
  g_system->Run();
}

TEST_F(TaskSystemTest, RemovalTakesEffectByTheNextRun) {
  CreateSchedule();
  // The pair 1, 2 differs from the schedule's, so the removal spares this task. Its work area is
  // left at zero, so RecordTask reads index 0 and records as Draw A.
  EmTask other = system->CreateTask(0x2000000, 1, 2);
  other.SetName("Other");
  other.SetProcedure(RecordTask);
  system->RemoveTasks(0x4000, 512, 0);
  // The count drops at once, without waiting for a run.
  EXPECT_EQ(system->GetTaskCount(), 1u);
  system->Run();
  ASSERT_EQ(LastRunNames().size(), 1u);
  EXPECT_STREQ(LastRunNames()[0], "Other");

  // Removed from inside a run: the run in progress still finishes its tasks.
  system->Release();
  system = IEmTaskSystem::Instantiate(nullptr, -1, nullptr, &kDesc);
  g_system = system;
  CreateSchedule(RemoveAllOnFirstRun);
  system->Run();
  EXPECT_EQ(LastRunNames().size(), std::size(kSchedule));
  system->Run();
  // A run without tasks still adds an entry to the log, otherwise the nine names of the previous
  // run would be found here.
  EXPECT_TRUE(LastRunNames().empty());
}

TEST_F(TaskSystemTest, ARunFromInsideATaskDoesNothing) {
  g_system = system;
  EmTask task = system->CreateTask(0x1000000, 0, 0);
  task.SetProcedure(RunAgain);
  system->Run();
  EXPECT_EQ(g_nestedRuns, 1);
  EXPECT_EQ(system->GetRunLog().size(), 1u);
}

TEST_F(TaskSystemTest, HandlesWorkAreasAndLimits) {
  EmTask a = system->CreateTask(1, 0, 0);
  // Copying a handle does not copy the task: name and work area are shared.
  EmTask copy = a;
  copy.SetName("shared");
  EXPECT_STREQ(a.GetName(), "shared");
  EXPECT_EQ(a.GetWork(), copy.GetWork());
  const auto* work = static_cast<const unsigned char*>(a.GetWork());
  for (size_t i = 0; i < EmTask::kWorkBytes; ++i) ASSERT_EQ(work[i], 0) << i;
  EXPECT_NE(system->CreateTask(1, 0, 0).GetWork(), a.GetWork());

  // A default handle refers to no task; its setters must do nothing.
  EmTask none;
  none.SetName("ignored");
  none.SetProcedure(RecordTask);
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(none.GetWork(), nullptr);

  // Room for two tasks: the third creation gives an invalid handle instead of growing the system.
  const EmTaskSystemDesc small{2, 1, 1, 16, 0};
  IEmTaskSystem* tiny = IEmTaskSystem::Instantiate(nullptr, -1, nullptr, &small);
  ASSERT_NE(tiny, nullptr);
  EXPECT_TRUE(tiny->CreateTask(1, 0, 0).IsValid());
  EXPECT_TRUE(tiny->CreateTask(1, 0, 0).IsValid());
  EXPECT_FALSE(tiny->CreateTask(1, 0, 0).IsValid());
  tiny->Release();

  const EmTaskSystemDesc empty{0, 1, 1, 16, 0};
  EXPECT_EQ(IEmTaskSystem::Instantiate(nullptr, -1, nullptr, &empty), nullptr);
  EXPECT_EQ(IEmTaskSystem::Instantiate(nullptr, -1, nullptr, nullptr), nullptr);
}

}  // namespace
