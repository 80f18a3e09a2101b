#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "DebugReports.h"
#include "EngineFixture.h"
#include "qocore/Engine.h"

namespace {

using Qo::Eva::Opcode;
using Qo::GE::Engine;
using qotest::P;

// Device-side procedures of the tests. The first payload word of a "write" command is the address
// of four floats that the procedure fills with the next three payload words and 0.
uint32_t WriteConstant(const uint64_t* command) {
  const auto* payload = reinterpret_cast<const std::byte*>(command + 2);
  float* target = nullptr;
  float values[3];
  std::memcpy(&target, payload, sizeof(target));
  std::memcpy(values, payload + sizeof(target), sizeof(values));
  target[0] = values[0];
  target[1] = values[1];
  target[2] = values[2];
  target[3] = 0.0f;
  return 7;
}

std::vector<uint64_t> g_seenIds;
uint32_t RememberId(const uint64_t* command) {
  g_seenIds.push_back(command[0]);
  return 0;
}

std::vector<size_t> g_logSizes;
uint32_t RememberLogSize(const uint64_t*) {
  g_logSizes.push_back(Qo::StandIn::GetPlaybackLog().size());
  return 0;
}

struct PlaybackTest : qotest::EngineFixture {
  void TearDown() override {
    for (uint32_t id : registered) Engine::GetInstance()->RemoveUserCommand(id);
  }
  uint32_t Register(Qo::GE::UserCommandProc procedure) {
    const uint32_t id = Engine::GetInstance()->RegisterUserCommand(procedure);
    if (id < Engine::kMaxUserCommands) registered.push_back(id);
    return id;
  }
  // Removes a command the test registered, so that the tear-down does not remove it twice.
  bool Unregister(uint32_t id) {
    std::erase(registered, id);
    return Engine::GetInstance()->RemoveUserCommand(id);
  }
  std::vector<uint32_t> registered;
};

std::vector<Qo::StandIn::PlaybackEntry> PlayedSince(size_t start) {
  auto log = Qo::StandIn::GetPlaybackLog();
  return {log.begin() + static_cast<std::ptrdiff_t>(start), log.end()};
}

// A frame in miniature: the update task (sub-scene 1) records the command that fills the
// depth-factor constant in command memory; a draw task recorded earlier (sub-scene 29) uploads
// that constant by address, and the effects task (sub-scene 55) was recorded first of all. The
// payload is filled after SetUserCommand returns. At playback the constant must hold what the
// user command wrote.
TEST_F(PlaybackTest, UserCommandFillsAConstantThatALaterCommandReads) {
  const uint32_t writeId = Register(WriteConstant);
  ASSERT_LT(writeId, Engine::kMaxUserCommands);
  const size_t playedBefore = Qo::StandIn::GetPlaybackLog().size();

  device->BeginCommandBuffer();
  device->ApplyPrioritySet(0, 55, 0, 0);
  device->SetBlendState(0, 0x01220122);
  device->ApplyPrioritySet(0, 29, 0, 0);
  auto* constant = static_cast<float*>(device->AllocCommandBuffer(16, 16));
  ASSERT_NE(constant, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(constant) % 16, 0u);
  device->SetPixelShaderConstantDirectF(110, constant, 1);
  device->ApplyPrioritySet(0, 1, 0, 0);
  std::byte* payload = static_cast<std::byte*>(device->GetGeDevice()->SetUserCommand(writeId, 20));
  ASSERT_NE(payload, nullptr);
  const float values[3] = {0.25f, 4.0f, 100.0f};
  std::memcpy(payload, &constant, sizeof(constant));
  std::memcpy(payload + sizeof(constant), values, sizeof(values));
  device->EndCommandBuffer();
  EXPECT_GT(Qo::StandIn::GetContextCounters(0).liveCommandMemoryBytes, 0u);

  Engine::GetInstance()->Playback();

  const auto played = PlayedSince(playedBefore);
  ASSERT_EQ(played.size(), 3u);
  EXPECT_EQ(played[0].opcode, Opcode::UserCommand);
  EXPECT_EQ(played[0].priority, P(0, 1, 0, 0));
  EXPECT_TRUE(played[0].ran);
  EXPECT_EQ(played[0].result, 7u);
  EXPECT_EQ(played[0].userCommandId, writeId);
  ASSERT_EQ(played[0].data.size(), 20u);
  EXPECT_EQ(std::memcmp(played[0].data.data() + sizeof(float*), values, sizeof(values)), 0);

  EXPECT_EQ(played[1].opcode, Opcode::SetPixelShaderConstantDirectF);
  ASSERT_EQ(played[1].data.size(), 16u);
  float read[4];
  std::memcpy(read, played[1].data.data(), sizeof(read));
  EXPECT_EQ(read[0], 0.25f);
  EXPECT_EQ(read[1], 4.0f);
  EXPECT_EQ(read[2], 100.0f);
  EXPECT_EQ(read[3], 0.0f);
  EXPECT_EQ(played[2].opcode, Opcode::SetBlendState);

  // The frame's command memory went back after playback, and a frame plays once.
  EXPECT_EQ(Qo::StandIn::GetContextCounters(0).liveCommandMemoryBytes, 0u);
  EXPECT_EQ(Qo::StandIn::GetContextCounters(0).framesPlayed, 1u);
  Engine::GetInstance()->Playback();
  EXPECT_EQ(Qo::StandIn::GetPlaybackLog().size(), playedBefore + 3);
}

// A user command's procedure finds every command played before it, in its frame and in the frames
// played before, already in the playback log.
TEST_F(PlaybackTest, ProcedureFindsTheCommandsPlayedBeforeItInTheLog) {
  const uint32_t id = Register(RememberLogSize);
  g_logSizes.clear();
  const size_t playedBefore = Qo::StandIn::GetPlaybackLog().size();
  Qo::GE::DeviceBase* ge = device->GetGeDevice();
  for (int frame = 0; frame < 2; ++frame) {
    device->BeginCommandBuffer();
    device->ApplyPrioritySet(0, 4, 0, 0);
    ASSERT_NE(ge->SetUserCommand(id, 0), nullptr);
    device->SetBlendState(0, 0x01220122);
    device->ApplyPrioritySet(0, 1, 0, 0);
    device->SetBlendState(0, 0x01220122);
    device->ApplyPrioritySet(0, 2, 0, 0);
    ASSERT_NE(ge->SetUserCommand(id, 0), nullptr);
    device->ApplyPrioritySet(0, 3, 0, 0);
    device->SetBlendState(0, 0x01220122);
    device->EndCommandBuffer();
  }
  Engine::GetInstance()->Playback();
  // Each frame plays blend, command, blend, command, blend.
  const std::vector<size_t> expected = {playedBefore + 1, playedBefore + 3, playedBefore + 6, playedBefore + 8};
  EXPECT_EQ(g_logSizes, expected);
  EXPECT_EQ(Qo::StandIn::GetPlaybackLog().size(), playedBefore + 10);
}

// Command memory of a frame outlives the frames recorded after it until the device plays it;
// frames play in order, open frames and closed-buffer commands never.
TEST_F(PlaybackTest, FramesPlayInOrderOnceClosed) {
  const uint32_t id = Register(RememberId);
  g_seenIds.clear();
  const size_t playedBefore = Qo::StandIn::GetPlaybackLog().size();

  Qo::GE::DeviceBase* ge = device->GetGeDevice();
  ASSERT_NE(ge->SetUserCommand(id, 8), nullptr);  // buffer closed: logged, never played
  device->BeginCommandBuffer();
  auto* first = static_cast<uint32_t*>(device->AllocCommandBuffer(4, 8));
  ASSERT_NE(ge->SetUserCommand(id, 0), nullptr);
  device->EndCommandBuffer();
  device->BeginCommandBuffer();
  ASSERT_NE(ge->SetUserCommand(id, 8), nullptr);
  *first = 0xABCD;  // still ours: frame 1 has not been played
  EXPECT_EQ(*first, 0xABCDu);

  Engine::GetInstance()->Playback();  // frame 2 is still open
  auto played = PlayedSince(playedBefore);
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].frame, 1u);
  EXPECT_TRUE(played[0].data.empty());

  device->EndCommandBuffer();
  Engine::GetInstance()->Playback();
  played = PlayedSince(playedBefore);
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[1].frame, 2u);
  EXPECT_EQ(g_seenIds, std::vector<uint64_t>({id, id}));
  EXPECT_EQ(Qo::StandIn::GetContextCounters(0).closedBufferCommands, 1u);
}

// Contexts other than 0 record and play their own streams.
TEST_F(PlaybackTest, EachContextPlaysItsOwnStream) {
  const uint32_t id = Register(RememberId);
  g_seenIds.clear();
  const size_t playedBefore = Qo::StandIn::GetPlaybackLog().size();
  Qo::Eva::EmGeDeviceContext* other = Qo::Eva::EmDraw::GetInstance()->GetContext(2)->GetGDC();
  other->BeginCommandBuffer();
  ASSERT_NE(other->GetGeDevice()->SetUserCommand(id, 8), nullptr);
  other->EndCommandBuffer();
  Engine::GetInstance()->Playback();
  const auto played = PlayedSince(playedBefore);
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].context, 2);
  EXPECT_TRUE(Qo::StandIn::GetCommandLog(0).empty());
}

// A command whose procedure was removed between record and playback is skipped.
TEST_F(PlaybackTest, RemovedCommandDoesNotRun) {
  const uint32_t id = Register(RememberId);
  g_seenIds.clear();
  const size_t playedBefore = Qo::StandIn::GetPlaybackLog().size();
  device->BeginCommandBuffer();
  ASSERT_NE(device->GetGeDevice()->SetUserCommand(id, 8), nullptr);
  device->EndCommandBuffer();
  EXPECT_TRUE(Unregister(id));
  {
    debugchecks::ExpectDebugReports dead(debugchecks::kDeadHandle, 1);
    Engine::GetInstance()->Playback();
  }
  const auto played = PlayedSince(playedBefore);
  ASSERT_EQ(played.size(), 1u);
  EXPECT_FALSE(played[0].ran);
  EXPECT_TRUE(g_seenIds.empty());
}

TEST_F(PlaybackTest, UnregisteredIdsGetNoPayload) {
  const uint32_t id = Register(RememberId);
  Unregister(id);
  device->BeginCommandBuffer();
  for (uint32_t bad : {id, 32u, 0xFFFFFFFFu}) {
    debugchecks::ExpectDebugReports dead(debugchecks::kDeadHandle, 1);
    const uint64_t refused = Refused();
    EXPECT_EQ(device->GetGeDevice()->SetUserCommand(bad, 8), nullptr) << bad;
    EXPECT_EQ(Refused(), refused + 1);
  }
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(Qo::StandIn::GetContextCounters(0).liveCommandMemoryBytes, 0u);
}

// A frame's command memory is bounded: a wild size, or more than the frame may hold, gives null
// and records nothing; the memory a played frame gave back can be taken again.
TEST_F(PlaybackTest, CommandMemoryOfAFrameIsBounded) {
  const uint32_t id = Register(RememberId);
  constexpr size_t kHalf = Qo::Eva::EmGeDeviceContext::kFrameCommandMemory / 2;
  device->BeginCommandBuffer();
  const uint64_t refused = Refused();
  EXPECT_EQ(device->AllocCommandBuffer(SIZE_MAX, 16), nullptr);
  EXPECT_EQ(device->GetGeDevice()->SetUserCommand(id, 0xFFFFFFFFu), nullptr);
  EXPECT_NE(device->AllocCommandBuffer(kHalf, 16), nullptr);
  EXPECT_EQ(device->AllocCommandBuffer(kHalf + 16, 16), nullptr);
  EXPECT_NE(device->GetGeDevice()->SetUserCommand(id, 8), nullptr);  // what is left is still there
  EXPECT_EQ(Refused(), refused + 3);
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Qo::StandIn::GetContextCounters(0).liveCommandMemoryBytes, kHalf + 16 + 8);

  device->EndCommandBuffer();
  Engine::GetInstance()->Playback();
  EXPECT_EQ(Qo::StandIn::GetContextCounters(0).liveCommandMemoryBytes, 0u);
  device->BeginCommandBuffer();
  EXPECT_NE(device->AllocCommandBuffer(kHalf + 16, 16), nullptr);
}

// Ids are the lowest free ones below 32; a full registry, a null procedure and unknown ids are
// refused, and the registry log shows every request.
TEST_F(PlaybackTest, RegistryHandsOutIdsBelow32) {
  Engine* engine = Engine::GetInstance();
  const size_t eventsBefore = Qo::StandIn::GetRegistryLog().size();
  for (uint32_t expected = 0; expected < 32; ++expected) EXPECT_EQ(Register(RememberId), expected);
  EXPECT_EQ(engine->RegisterUserCommand(RememberId), 32u);
  EXPECT_EQ(engine->RegisterUserCommand(nullptr), 32u);
  EXPECT_TRUE(engine->RemoveUserCommand(5));
  {
    // Removing 5 again names a command that is gone; 32 and above are the callers' "none".
    debugchecks::ExpectDebugReports dead(debugchecks::kDeadHandle, 1);
    EXPECT_FALSE(engine->RemoveUserCommand(5));
    EXPECT_FALSE(engine->RemoveUserCommand(32));
    EXPECT_FALSE(engine->RemoveUserCommand(0xFFFFFFFF));
  }
  EXPECT_EQ(engine->GetUserCommand(5), nullptr);
  EXPECT_EQ(engine->RegisterUserCommand(WriteConstant), 5u);
  EXPECT_EQ(engine->GetUserCommand(5), &WriteConstant);

  const auto events = Qo::StandIn::GetRegistryLog();
  ASSERT_EQ(events.size(), eventsBefore + 32 + 7);
  const auto& refusedFull = events[eventsBefore + 32];
  EXPECT_EQ(refusedFull.kind, Qo::StandIn::RegistryEvent::Register);
  EXPECT_FALSE(refusedFull.accepted);
  EXPECT_EQ(refusedFull.id, 32u);
  const auto& removed = events[eventsBefore + 34];
  EXPECT_EQ(removed.kind, Qo::StandIn::RegistryEvent::Remove);
  EXPECT_TRUE(removed.accepted);
  EXPECT_EQ(removed.id, 5u);
  EXPECT_FALSE(events[eventsBefore + 35].accepted);
}

// The engine lets go of a buffer only when the device no longer uses it.
TEST(ResourceTest, ReleaseWaitsWhileTheDeviceUsesTheBuffer) {
  const auto before = Qo::StandIn::GetResourceCounters();
  auto* buffer = new Qo::GE::VertexBuffer();
  buffer->SetBusyReleases(2);
  EXPECT_EQ(Qo::GE::Resource::Release(buffer), 0);
  EXPECT_EQ(Qo::GE::Resource::Release(buffer), 0);
  EXPECT_EQ(Qo::GE::Resource::Release(buffer), 1);  // deleted
  EXPECT_EQ(Qo::GE::Resource::Release(nullptr), 0);
  const auto after = Qo::StandIn::GetResourceCounters();
  EXPECT_EQ(after.live, before.live);
  EXPECT_EQ(after.refusedReleases, before.refusedReleases + 2);
  EXPECT_EQ(after.releasedByEngine, before.releasedByEngine + 1);
  EXPECT_EQ(after.destroyCalls, before.destroyCalls + 1);
}

// The two operations an owner calls when it drops a buffer itself.
TEST(ResourceTest, DropReferenceThenDestroy) {
  const auto before = Qo::StandIn::GetResourceCounters();
  Qo::GE::VertexBuffer buffer;
  buffer.AddReference();
  EXPECT_EQ(buffer.DropReference(), 0);
  EXPECT_EQ(buffer.DropReference(), 1);
  EXPECT_EQ(buffer.DropReference(), 0);  // nothing left to drop
  buffer.Destroy();
  EXPECT_TRUE(buffer.IsDestroyed());
  const auto after = Qo::StandIn::GetResourceCounters();
  EXPECT_EQ(after.dropReferenceCalls, before.dropReferenceCalls + 3);
  EXPECT_EQ(after.destroyCalls, before.destroyCalls + 1);
}

}  // namespace
