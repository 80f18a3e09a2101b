#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/Heap.h"
#include "qocore/testing/StandIn.h"
#include "renderpass/framework/DisposableBufferManager.h"

namespace Qo::Game::Common {
// Puts the module-wide ring back as a fresh process has it (once Finalize has freed it), so that
// every case starts from a 256-entry ring written from position 0, whichever cases ran before.
struct DisposableBufferTestAccess {
  static void ResetRing() {
    DisposableBufferManager::m_max_buffer_num = DisposableBufferManager::INITIAL_BUFFER_NUM;
    DisposableBufferManager::m_disposable_buffer_index = 0;
  }
};
}  // namespace Qo::Game::Common

namespace {

using Qo::Eva::Opcode;
using Qo::Game::Common::DisposableBufferManager;
using Qo::GE::Engine;

// A vertex buffer that notes the order in which the engine lets buffers go and that the test
// can account for at the end, whether or not the manager released it.
std::vector<const void*> g_dropOrder;
// Kept as the addresses the manager sees, so that a released buffer is never touched again.
std::set<const Qo::GE::VertexBuffer*> g_alive;

struct TrackedBuffer : Qo::GE::VertexBuffer {
  TrackedBuffer() { g_alive.insert(this); }
  ~TrackedBuffer() override { g_alive.erase(this); }
  int DropReference() override {
    g_dropOrder.push_back(static_cast<const Qo::GE::VertexBuffer*>(this));
    return VertexBuffer::DropReference();
  }
};

struct DisposableBufferTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(Qo::StandIn::ResetDrawContexts(3));
    context = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
    device = context->GetGDC();
    g_dropOrder.clear();
  }
  void TearDown() override {
    manager.Finalize();
    Qo::Game::Common::DisposableBufferTestAccess::ResetRing();
    Qo::HeapDebug::FailAllAllocations(false);
    // Buffers the manager never released (or only dropped) are the test's to delete.
    while (!g_alive.empty()) delete *g_alive.begin();
  }

  std::vector<Qo::GE::VertexBuffer*> Make(size_t count, uint32_t busyReleases = 0) {
    std::vector<Qo::GE::VertexBuffer*> buffers;
    for (size_t i = 0; i < count; ++i) {
      auto* buffer = new TrackedBuffer();
      buffer->SetBusyReleases(busyReleases);
      buffers.push_back(buffer);
    }
    return buffers;
  }
  static bool Alive(const Qo::GE::VertexBuffer* buffer) { return g_alive.count(buffer) != 0; }

  // Records one frame on context 0 and leaves it for the device.
  template <typename Record>
  void RecordFrame(Record record) {
    device->BeginCommandBuffer();
    record();
    device->EndCommandBuffer();
  }
  template <typename Record>
  void PlayFrame(Record record) {
    RecordFrame(record);
    Engine::GetInstance()->Playback();
  }
  void Announce(const std::vector<Qo::GE::VertexBuffer*>& buffers, unsigned int slot = 0) {
    manager.BeginRegisteringRequest();
    for (auto* buffer : buffers) manager.RegisterAsDisposableBufferRequest(slot, buffer);
    manager.EndRegisteringRequest(context);
  }

  // The request payloads the device played, as (buffers, count).
  struct Request {
    std::vector<const void*> buffers;
    uint32_t count;
  };
  static std::vector<Request> PlayedRequests(size_t from) {
    std::vector<Request> requests;
    const auto log = Qo::StandIn::GetPlaybackLog();
    for (size_t i = from; i < log.size(); ++i) {
      if (log[i].opcode != Opcode::UserCommand || log[i].data.size() != 2056) continue;
      Request request;
      const std::byte* bytes = log[i].data.data();
      for (int j = 0; j < 256; ++j) {
        const void* pointer;
        std::memcpy(&pointer, bytes + 8 * j, sizeof(pointer));
        if (pointer != nullptr) request.buffers.push_back(pointer);
      }
      std::memcpy(&request.count, bytes + 2048, sizeof(request.count));
      requests.push_back(request);
    }
    return requests;
  }
  size_t UserCommandsRecorded() const {
    size_t count = 0;
    for (const auto& entry : Qo::StandIn::GetCommandLog(0)) count += entry.opcode == Opcode::UserCommand;
    return count;
  }

  Qo::Eva::EmDrawContext* context = nullptr;
  Qo::Eva::EmGeDeviceContext* device = nullptr;
  DisposableBufferManager manager;
};

TEST_F(DisposableBufferTest, InitializeRefusesZeroSlotsAndRegistersItsCommandsOnce) {
  const size_t events = Qo::StandIn::GetRegistryLog().size();
  EXPECT_EQ(manager.Initialize({0}), -6);
  EXPECT_EQ(Qo::StandIn::GetRegistryLog().size(), events);

  EXPECT_EQ(manager.Initialize({4}), 0);
  const auto log = Qo::StandIn::GetRegistryLog();
  ASSERT_EQ(log.size(), events + 2);
  EXPECT_TRUE(log[events].accepted);
  EXPECT_TRUE(log[events + 1].accepted);

  const uint64_t allocations = Qo::HeapDebug::GetAllocationCount();
  EXPECT_EQ(manager.Initialize({8}), 0);
  EXPECT_EQ(Qo::StandIn::GetRegistryLog().size(), events + 2);
  EXPECT_EQ(Qo::HeapDebug::GetAllocationCount(), allocations);

  // Still the first four slots: slot 3 takes requests, slot 4 does not exist.
  const auto buffers = Make(2);
  const size_t played = Qo::StandIn::GetPlaybackLog().size();
  PlayFrame([&] {
    manager.BeginRegisteringRequest();
    manager.RegisterAsDisposableBufferRequest(3, buffers[0]);
    manager.RegisterAsDisposableBufferRequest(4, buffers[1]);
    manager.EndRegisteringRequest(context);
  });
  const auto requests = PlayedRequests(played);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].buffers, (std::vector<const void*>{buffers[0]}));
}

TEST_F(DisposableBufferTest, InitializeReportsWhatItCouldNotHave) {
  for (uint64_t failing : {1u, 2u}) {  // the ring, then the slots
    DisposableBufferManager other;
    const size_t blocks = Qo::HeapDebug::GetLiveBlockCount();
    Qo::HeapDebug::FailNthAllocation(failing);
    EXPECT_EQ(other.Initialize({2}), -6) << failing;
    other.Finalize();
    EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), blocks) << failing;
  }

  // With one command id left the second registration is refused, which must not pass as success.
  std::vector<uint32_t> taken;
  const auto dummy = [](const uint64_t*) -> uint32_t { return 0; };
  while (taken.size() < Engine::kMaxUserCommands - 1) {
    const uint32_t id = Engine::GetInstance()->RegisterUserCommand(dummy);
    ASSERT_LT(id, Engine::kMaxUserCommands);
    taken.push_back(id);
  }
  EXPECT_EQ(manager.Initialize({2}), -6);
  for (uint32_t id : taken) Engine::GetInstance()->RemoveUserCommand(id);
  EXPECT_EQ(manager.Initialize({2}), 0);
}

TEST_F(DisposableBufferTest, ABufferIsReleasedAtTheFirstSyncAfterTheDevicePlayedItsAnnouncement) {
  ASSERT_EQ(manager.Initialize({1}), 0);
  const auto buffers = Make(2);
  buffers[1]->SetBusyReleases(1);
  RecordFrame([&] {
    manager.RegisterAsDisposableBuffer(context, buffers[0]);
    manager.RegisterAsDisposableBuffer(context, buffers[1]);
  });
  manager.OnSync();
  EXPECT_TRUE(Alive(buffers[0]));
  EXPECT_TRUE(Alive(buffers[1]));

  Engine::GetInstance()->Playback();
  EXPECT_TRUE(Alive(buffers[0]));
  manager.OnSync();
  EXPECT_FALSE(Alive(buffers[0]));
  EXPECT_TRUE(Alive(buffers[1]));  // the engine still used it: tried again at the next sync
  manager.OnSync();
  EXPECT_FALSE(Alive(buffers[1]));
}

TEST_F(DisposableBufferTest, AnnouncementsGoToTheFrontOfTheStreamAndGiveTheCallersPriorityBack) {
  ASSERT_EQ(manager.Initialize({1}), 0);
  const auto buffers = Make(2);
  RecordFrame([&] {
    device->ApplyPrioritySet(0, 29, 3, 5);
    device->SetCullMode(1);
    manager.RegisterAsDisposableBuffer(context, buffers[0]);
    Announce({buffers[1]});
    device->SetCullMode(2);
  });
  const Qo::Eva::Priority caller{0, 29, 3, 5};
  EXPECT_EQ(device->GetAppliedPriority(), caller);
  EXPECT_EQ(device->GetPendingPriority(), caller);
  EXPECT_EQ(device->GetPriorityStackDepth(), 0u);

  const auto stream = Qo::StandIn::GetDeviceStream(0, Qo::StandIn::GetCurrentFrame(0));
  ASSERT_EQ(stream.size(), 4u);
  const Opcode order[] = {Opcode::UserCommand, Opcode::UserCommand, Opcode::SetCullMode, Opcode::SetCullMode};
  for (size_t i = 0; i < stream.size(); ++i) EXPECT_EQ(stream[i]->opcode, order[i]) << i;
  EXPECT_EQ(stream[0]->priority, (Qo::Eva::Priority{0, 0, 0, 5}));
  EXPECT_EQ(stream[3]->priority, caller);
  Engine::GetInstance()->Playback();
  manager.OnSync();
}

TEST_F(DisposableBufferTest, OneRequestCarriesTheSlotsBuffersInSlotOrder) {
  ASSERT_EQ(manager.Initialize({3}), 0);
  const auto buffers = Make(6);
  const size_t played = Qo::StandIn::GetPlaybackLog().size();
  PlayFrame([&] {
    manager.RegisterAsDisposableBufferRequest(0, buffers[5]);  // slots are closed: dropped
    manager.BeginRegisteringRequest();
    manager.RegisterAsDisposableBufferRequest(2, buffers[2]);
    manager.RegisterAsDisposableBufferRequest(0, buffers[0]);
    manager.RegisterAsDisposableBufferRequest(2, buffers[3]);
    manager.RegisterAsDisposableBufferRequest(0, buffers[1]);
    manager.RegisterAsDisposableBufferRequest(1, nullptr);
    manager.RegisterAsDisposableBufferRequest(3, buffers[5]);  // no such slot
    manager.RegisterAsDisposableBufferRequest(2, buffers[4]);
    manager.EndRegisteringRequest(context);
    manager.RegisterAsDisposableBufferRequest(0, buffers[5]);  // closed again
  });
  const auto requests = PlayedRequests(played);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].count, 5u);
  EXPECT_EQ(requests[0].buffers,
            (std::vector<const void*>{buffers[0], buffers[1], buffers[2], buffers[3], buffers[4]}));

  manager.OnSync();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(Alive(buffers[i])) << i;
  EXPECT_TRUE(Alive(buffers[5]));

  // Open but empty slots announce nothing.
  const size_t recorded = UserCommandsRecorded();
  RecordFrame([&] { Announce({}); });
  EXPECT_EQ(UserCommandsRecorded(), recorded);
}

TEST_F(DisposableBufferTest, ASlotKeepsItsFirst256Requests) {
  ASSERT_EQ(manager.Initialize({1}), 0);
  const auto buffers = Make(300);
  const size_t played = Qo::StandIn::GetPlaybackLog().size();
  PlayFrame([&] { Announce(buffers); });
  const auto requests = PlayedRequests(played);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].count, 256u);
  EXPECT_EQ(requests[0].buffers, std::vector<const void*>(buffers.begin(), buffers.begin() + 256));
}

// The payload holds 256 buffers; what the slots hold beyond that goes into further requests
// instead of past the payload.
TEST_F(DisposableBufferTest, MoreThan256BuffersAcrossSlotsGoIntoFurtherRequests) {
  ASSERT_EQ(manager.Initialize({2}), 0);
  const auto buffers = Make(400);
  const size_t played = Qo::StandIn::GetPlaybackLog().size();
  PlayFrame([&] {
    manager.BeginRegisteringRequest();
    for (size_t i = 0; i < buffers.size(); ++i) manager.RegisterAsDisposableBufferRequest(i < 200 ? 0 : 1, buffers[i]);
    manager.EndRegisteringRequest(context);
  });
  const auto requests = PlayedRequests(played);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].count, 256u);
  EXPECT_EQ(requests[1].count, 144u);
  std::vector<const void*> announced = requests[0].buffers;
  announced.insert(announced.end(), requests[1].buffers.begin(), requests[1].buffers.end());
  EXPECT_EQ(announced, std::vector<const void*>(buffers.begin(), buffers.end()));

  manager.OnSync();
  EXPECT_TRUE(g_alive.empty());
}

// A ring full of buffers the engine still uses grows by 64 entries; the newcomers take the new
// entries from position 256 on, which the release order shows.
TEST_F(DisposableBufferTest, AFullRingGrowsBy64AndTakesNewBuffersFromPosition256) {
  ASSERT_EQ(manager.Initialize({1}), 0);
  const auto old = Make(256, 1);
  PlayFrame([&] { Announce(old); });

  const auto fresh = Make(2, 1);
  const size_t bytes = Qo::HeapDebug::GetLiveByteCount();
  PlayFrame([&] { Announce(fresh); });
  EXPECT_EQ(Qo::HeapDebug::GetLiveByteCount(), bytes + 64 * sizeof(void*));

  manager.OnSync();  // every buffer is still in use
  EXPECT_TRUE(g_dropOrder.empty());
  manager.OnSync();
  std::vector<const void*> expected(old.begin(), old.end());
  expected.insert(expected.end(), fresh.begin(), fresh.end());
  EXPECT_EQ(g_dropOrder, expected);
  EXPECT_TRUE(g_alive.empty());
}

// When the ring cannot grow, a buffer the device has consumed still waits for the next sync: it
// is neither lost nor released early, and the old ring stays.
TEST_F(DisposableBufferTest, ARingThatCannotGrowKeepsItsEntriesAndNewcomersWaitForTheSync) {
  ASSERT_EQ(manager.Initialize({1}), 0);
  const auto old = Make(256, 1);
  PlayFrame([&] { Announce(old); });

  const auto fresh = Make(3);
  const size_t bytes = Qo::HeapDebug::GetLiveByteCount();
  Qo::HeapDebug::FailAllAllocations(true);
  PlayFrame([&] {
    Announce({fresh[0], fresh[1]});
    manager.RegisterAsDisposableBuffer(context, fresh[2]);
  });
  Qo::HeapDebug::FailAllAllocations(false);
  EXPECT_EQ(Qo::HeapDebug::GetLiveByteCount(), bytes);
  for (auto* buffer : fresh) EXPECT_TRUE(Alive(buffer));

  manager.OnSync();
  for (auto* buffer : fresh) EXPECT_FALSE(Alive(buffer));
  for (auto* buffer : old) EXPECT_TRUE(Alive(buffer));
  manager.OnSync();
  EXPECT_TRUE(g_alive.empty());
}

TEST_F(DisposableBufferTest, FinalizeDropsParkedBuffersAndLeavesNothingToRequest) {
  const size_t blocks = Qo::HeapDebug::GetLiveBlockCount();
  ASSERT_EQ(manager.Initialize({2}), 0);
  const auto buffers = Make(2);
  PlayFrame([&] { Announce({buffers[0]}); });
  const size_t events = Qo::StandIn::GetRegistryLog().size();

  manager.Finalize();
  EXPECT_EQ(g_dropOrder, (std::vector<const void*>{buffers[0]}));
  EXPECT_TRUE(buffers[0]->IsDestroyed());
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), blocks);
  const auto log = Qo::StandIn::GetRegistryLog();
  ASSERT_EQ(log.size(), events + 2);
  EXPECT_EQ(log[events].kind, Qo::StandIn::RegistryEvent::Remove);
  EXPECT_EQ(log[events + 1].kind, Qo::StandIn::RegistryEvent::Remove);

  const size_t recorded = UserCommandsRecorded();
  RecordFrame([&] { Announce({buffers[1]}); });
  EXPECT_EQ(UserCommandsRecorded(), recorded);
  manager.OnSync();
  EXPECT_TRUE(Alive(buffers[1]));
}

// The ring is shared by the module; a command that finds it gone (after a Finalize) is skipped.
TEST_F(DisposableBufferTest, ACommandPlayedAfterTheRingWasFreedIsSkipped) {
  DisposableBufferManager other;
  ASSERT_EQ(other.Initialize({1}), 0);
  ASSERT_EQ(manager.Initialize({1}), 0);
  const auto buffers = Make(1);
  const size_t played = Qo::StandIn::GetPlaybackLog().size();
  RecordFrame([&] { manager.RegisterAsDisposableBuffer(context, buffers[0]); });
  other.Finalize();
  Engine::GetInstance()->Playback();

  const auto log = Qo::StandIn::GetPlaybackLog();
  ASSERT_EQ(log.size(), played + 1);
  EXPECT_TRUE(log[played].ran);
  manager.OnSync();
  EXPECT_TRUE(Alive(buffers[0]));
}

}  // namespace
