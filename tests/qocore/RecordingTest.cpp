/*
 * Records commands through the fixture's device, shader and draw contexts and compares three
 * results: the log in record order, the device stream ordered by priority, and the state the
 * getters return. A command takes the priority applied at the moment it is recorded, and the
 * stream orders a closed frame by scene, sub-scene, pass and user value, keeping record order
 * between equals. Getters follow record order even where the stream plays commands differently.
 * The other cases cover refused calls, copied data, state copied between contexts, and commands
 * recorded while no buffer is open, which reach the log but not the stream.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "EngineFixture.h"

namespace {

using Qo::Eva::CommandEntry;
using Qo::Eva::CommandSource;
using Qo::Eva::Opcode;
using Qo::Eva::Priority;
using qotest::P;

using RecordingTest = qotest::EngineFixture;

// The frame's own pattern: set and apply, push, change the pending priority without applying,
// pop without applying. Every command must land under the priority applied when it was recorded.
TEST_F(RecordingTest, CommandsTakeTheAppliedPriorityThroughPushAndPop) {
  device->BeginCommandBuffer();
  device->ApplyPrioritySet(0, 29, 0, 0);
  device->SetZBufferState(1, 1);  // 1
  // The push saves (0, 29, 0, 0), so the sub-scene and pass set next can be undone by one pop.
  device->PushPriority();
  device->SetPrioritySubScene(21);
  device->SetPriorityPass(1);
  // Until this call the new sub-scene and pass are only pending; from here on commands are
  // recorded under (0, 21, 1, 0).
  device->ApplyPriority();
  device->SetCullMode(1);  // 2
  device->PopPriority();   // back to (0, 29, 0, 0) without ApplyPriority
  device->SetCullMode(2);  // 3
  device->PushPriority();
  // Without an ApplyPriority the applied value stays at sub-scene 29, so command 4 must not show
  // sub-scene 10.
  device->SetPrioritySubScene(10);  // pending only
  device->SetAlphaTestState(1);     // 4
  device->PopPriority();
  device->ApplyPriority();       // the pending value restored by the pop: nothing moves
  device->SetAlphaTestState(0);  // 5
  // Only the user part changes, giving (0, 29, 0, 0xFFFFF). It sorts behind the same priority with
  // user 0, so command 6 stays last in the stream.
  device->SetPriorityUser(0xFFFFF);
  device->ApplyPriority();
  device->SetZBufferState(0, 0);  // 6
  device->EndCommandBuffer();

  struct Expected {
    Opcode opcode;
    Priority priority;
  };
  const Expected recorded[] = {
      {Opcode::SetZBufferState, P(0, 29, 0, 0)},   {Opcode::SetCullMode, P(0, 21, 1, 0)},
      {Opcode::SetCullMode, P(0, 29, 0, 0)},       {Opcode::SetAlphaTestState, P(0, 29, 0, 0)},
      {Opcode::SetAlphaTestState, P(0, 29, 0, 0)}, {Opcode::SetZBufferState, P(0, 29, 0, 0xFFFFF)},
  };
  // This is an assert because the loop indexes the log. Six entries also show that setting,
  // applying, pushing and popping priorities are not commands themselves.
  ASSERT_EQ(Log().size(), std::size(recorded));
  for (size_t i = 0; i < std::size(recorded); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Log()[i].opcode, recorded[i].opcode);
    EXPECT_EQ(Log()[i].priority, recorded[i].priority);
    EXPECT_TRUE(Log()[i].bufferOpen);
    EXPECT_EQ(Log()[i].frame, 1u);
    EXPECT_EQ(Log()[i].source, CommandSource::Device);
  }

  // The stream plays the sub-scene 21 command first; the rest keep their record order.
  const auto stream = Qo::StandIn::GetDeviceStream(0, 1);
  // Sequence numbers identify the entries, since each opcode here is recorded twice and could not
  // tell them apart.
  std::vector<uint64_t> order;
  for (const CommandEntry* entry : stream) order.push_back(entry->sequence);
  // The sub-scene is compared before the pass: (0, 21, 1, 0) goes ahead of (0, 29, 0, 0) although
  // its pass is higher.
  const std::vector<uint64_t> expected = {Log()[1].sequence, Log()[0].sequence, Log()[2].sequence,
                                          Log()[3].sequence, Log()[4].sequence, Log()[5].sequence};
  EXPECT_EQ(order, expected);

  // Getters follow record order, not the stream: the last cull mode recorded is 2.
  EXPECT_EQ(device->GetCullMode(), 2);
  // Both start at -1, so a getter that wrote nothing would fail the checks for 0.
  int32_t test = -1, write = -1;
  device->GetZBufferState(test, write);
  EXPECT_EQ(test, 0);
  EXPECT_EQ(write, 0);
  EXPECT_EQ(device->GetAppliedPriority(), P(0, 29, 0, 0xFFFFF));
  EXPECT_EQ(device->GetPriorityStackDepth(), 0u);
}

// Tasks that record under distinct priorities give the same stream whatever order they run in.
TEST_F(RecordingTest, StreamDoesNotDependOnRecordOrder) {
  // Each task records three blends under one priority. The blend values are unique across the
  // tasks and serve as tags that show where each command ended up.
  struct Task {
    Priority priority;
    std::array<uint32_t, 3> blends;
  };
  // The table is deliberately not in priority order, and its last two tasks differ only in the
  // user value, 24 against 28, so that part must take part in the sorting too.
  const std::array<Task, 4> tasks = {{
      {P(0, 55, 0, 0), {1, 2, 3}},
      {P(0, 1, 0, 0), {4, 5, 6}},
      {P(0, 29, 1, 24), {7, 8, 9}},
      {P(0, 29, 1, 28), {10, 11, 12}},
  }};
  // Records one whole frame with the tasks in the given order and returns the blend values in the
  // order the stream holds them.
  auto runFrame = [&](const std::array<int, 4>& order) {
    device->BeginCommandBuffer();
    for (int index : order) {
      const Task& task = tasks[index];
      device->ApplyPrioritySet(task.priority.scene, task.priority.subScene, task.priority.pass, task.priority.user);
      for (uint32_t blend : task.blends) device->SetBlendState(0, blend);
    }
    device->EndCommandBuffer();
    std::vector<int64_t> blends;
    // Each call opens a new frame, so the stream is read for the current frame number; a fixed 1
    // would return the first permutation's frame every time.
    for (const CommandEntry* entry : Qo::StandIn::GetDeviceStream(0, Qo::StandIn::GetCurrentFrame(0))) {
      // The blend value is the second argument of SetBlendState, after the target, hence i[1].
      blends.push_back(entry->i[1]);
    }
    return blends;
  };

  // next_permutation stops after the last ordering, so the array must start ascending for all 24
  // orders to run.
  std::array<int, 4> order = {0, 1, 2, 3};
  // By priority the tasks come as sub-scene 1 (4 to 6), 29 with user 24 (7 to 9), 29 with user 28
  // (10 to 12) and 55 (1 to 3).
  const std::vector<int64_t> expected = {4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2, 3};
  do {
    EXPECT_EQ(runFrame(order), expected) << order[0] << order[1] << order[2] << order[3];
  } while (std::next_permutation(order.begin(), order.end()));
}

// Equal priorities keep record order even when many other commands sort around them.
TEST_F(RecordingTest, EqualPrioritiesKeepRecordOrder) {
  device->BeginCommandBuffer();
  for (uint32_t i = 0; i < 64; ++i) {
    // Even flags go to sub-scene 40 and odd ones to 30, so neighbours in the log are always pulled
    // apart by the sort.
    device->ApplyPrioritySet(0, i % 2 == 0 ? 40 : 30, 0, 0);
    device->SetClipPlaneFlag(i);
  }
  device->EndCommandBuffer();
  std::vector<int64_t> flags;
  for (const CommandEntry* entry : Qo::StandIn::GetDeviceStream(0, 1)) flags.push_back(entry->i[0]);
  std::vector<int64_t> expected;
  // Sub-scene 30 plays first: 1, 3, up to 63, then 0, 2, up to 62. A sort that is not stable could
  // shuffle the 32 equal entries within either half.
  for (int64_t i = 1; i < 64; i += 2) expected.push_back(i);
  for (int64_t i = 0; i < 64; i += 2) expected.push_back(i);
  EXPECT_EQ(flags, expected);
}

// The pass-priority blends of a frame are recorded before the buffer opens: they stay in the
// log, counted and marked, belong to the coming frame, change the getters, and are never played.
TEST_F(RecordingTest, CommandsWhileClosedAreCountedButNotStreamed) {
  // A priority can be applied before the buffer opens. It is not a command, so the closed-buffer
  // count below is 2 and not 3.
  device->ApplyPrioritySet(0, 51, 7, 0);
  device->SetBlendState(0, 0x02210225);
  device->SetZBufferState(1, 0);
  EXPECT_EQ(Qo::StandIn::GetContextCounters(0).closedBufferCommands, 2u);
  EXPECT_EQ(device->GetBlendState(0), 0x02210225u);

  device->BeginCommandBuffer();
  device->SetCullMode(0);
  device->EndCommandBuffer();

  // Opening the buffer does not clear the log: the two earlier commands stay at indices 0 and 1,
  // ahead of the cull mode.
  ASSERT_EQ(Log().size(), 3u);
  EXPECT_FALSE(Log()[0].bufferOpen);
  EXPECT_EQ(Log()[0].frame, 1u);
  EXPECT_TRUE(Log()[2].bufferOpen);
  const auto stream = Qo::StandIn::GetDeviceStream(0, 1);
  ASSERT_EQ(stream.size(), 1u);
  EXPECT_EQ(stream[0]->opcode, Opcode::SetCullMode);
  EXPECT_EQ(Qo::StandIn::GetContextCounters(0).closedBufferCommands, 2u);
  EXPECT_EQ(Qo::StandIn::GetContextCounters(0).recorded, 3u);
}

// Uploaded data is copied when recorded: the caller may reuse its buffers at once.
TEST_F(RecordingTest, UploadsAndVerticesAreCopied) {
  device->BeginCommandBuffer();
  float constants[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  device->SetVertexShaderConstantF(0, constants, 2);
  // Counts are in registers of four floats: one register starting at constants + 4 uploads 5, 6, 7
  // and 8, while the call above uploads two registers, all eight floats.
  shader->SetPixelShaderConstantF(5, constants + 4, 1);
  struct Vertex {
    float x, y, z, u, v;
  };
  Vertex strip[4] = {{0, 0, 0, 0, 0}, {0, 720, 0, 0, 1}, {1280, 0, 0, 1, 0}, {1280, 720, 0, 1, 1}};
  device->DrawPrimitiveDirect(5, 2, strip, sizeof(Vertex));
  // Overwrites the sources after recording; a log that kept pointers instead of copies would now
  // show -1 as the first float of entries 0 and 2.
  constants[0] = -1;
  strip[0].x = -1;

  ASSERT_EQ(Log().size(), 3u);
  EXPECT_EQ(Log()[0].DataAsFloats(), std::vector<float>({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Log()[1].source, CommandSource::Shader);
  EXPECT_EQ(Log()[1].i[0], 5);
  EXPECT_EQ(Log()[1].DataAsFloats(), std::vector<float>({5, 6, 7, 8}));
  const CommandEntry& draw_entry = Log()[2];
  EXPECT_EQ(draw_entry.i[0], 5);
  EXPECT_EQ(draw_entry.i[2], static_cast<int64_t>(sizeof(Vertex)));
  EXPECT_EQ(draw_entry.i[3], -1);  // no vertex declaration applied
  // Two primitives of type 5 take four vertices, so the stored data is 4 * 20 = 80 bytes.
  ASSERT_EQ(draw_entry.data.size(), 4 * sizeof(Vertex));
  EXPECT_EQ(draw_entry.DataAsFloats()[0], 0.0f);
  // Float 19 is the v of the last vertex: 3 vertices of 5 floats, then offset 4.
  EXPECT_EQ(draw_entry.DataAsFloats()[19], 1.0f);
}

// Bad arguments are refused: nothing recorded, no state changed, the refusal counted.
TEST_F(RecordingTest, BadCallsAreRefusedAndChangeNothing) {
  // The buffer must be open already, or the "second begin" case would be a valid first one.
  device->BeginCommandBuffer();
  const float values[8] = {};
  // Each entry makes one bad call, because the loop expects the refusal counter to rise by exactly
  // one. Several sit just past a limit: two constants from register 255 would reach register 256,
  // and alignment 24 is not a power of two.
  const struct {
    const char* name;
    std::function<void(qotest::EngineFixture&)> call;
  } cases[] = {
      {"blend target 2", [](auto& f) { f.device->SetBlendState(2, 5); }},
      {"mask target 4", [](auto& f) { f.device->SetColorBufferMaskMrt(0, 4); }},
      {"mask target -1", [](auto& f) { f.device->SetColorBufferMaskMrt(0, -1); }},
      {"render target 3", [](auto& f) { f.device->SetRenderTarget(3, nullptr); }},
      {"texture stage 16", [](auto& f) { f.device->SetTexture(16, nullptr); }},
      {"filter stage -1", [](auto& f) { f.device->SetTextureFilter(-1, 1, 1, 1, 1); }},
      {"constants past the file", [&](auto& f) { f.device->SetVertexShaderConstantF(255, values, 2); }},
      {"constants at -1", [&](auto& f) { f.device->SetPixelShaderConstantF(-1, values, 1); }},
      {"constants from null", [](auto& f) { f.device->SetVertexShaderConstantF(0, nullptr, 1); }},
      {"zero constants", [&](auto& f) { f.shader->SetPixelShaderConstantF(0, values, 0); }},
      {"direct constant null", [](auto& f) { f.device->SetPixelShaderConstantDirectF(0, nullptr, 1); }},
      {"primitive type 0", [&](auto& f) { f.device->DrawPrimitiveDirect(0, 2, values, 12); }},
      {"primitive type 7", [&](auto& f) { f.device->DrawPrimitiveDirect(7, 2, values, 12); }},
      {"no primitives", [&](auto& f) { f.device->DrawPrimitiveDirect(5, 0, values, 12); }},
      {"no vertices", [](auto& f) { f.device->DrawPrimitiveDirect(5, 2, nullptr, 12); }},
      {"stride 0", [&](auto& f) { f.device->DrawPrimitiveDirect(5, 2, values, 0); }},
      {"negative viewport",
       [](auto& f) {
         f.device->SetViewport({0, 0, -1, 10, 0.0f, 1.0f});
       }},
      {"system kind 16", [](auto& f) { f.device->SetSystemPrioritySubScene(16, 3); }},
      {"unmatched pop", [](auto& f) { f.device->PopPriority(); }},
      {"second begin", [](auto& f) { f.device->BeginCommandBuffer(); }},
      {"memory of size 0", [](auto& f) { EXPECT_EQ(f.device->AllocCommandBuffer(0, 16), nullptr); }},
      {"alignment 24", [](auto& f) { EXPECT_EQ(f.device->AllocCommandBuffer(32, 24), nullptr); }},
      {"copy from null", [](auto& f) { f.draw->CopyContext(nullptr); }},
      {"copy from itself", [](auto& f) { f.draw->CopyContext(f.draw); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The snapshots are taken anew for each case, since the refusal count keeps growing from one
    // case to the next.
    const size_t logSize = Log().size();
    const uint64_t refused = Refused();
    const auto deviceState = device->GetStateShadow();
    const auto shaderState = shader->GetStateShadow();
    const auto applied = device->GetAppliedPriority();
    c.call(*this);
    EXPECT_EQ(Log().size(), logSize);
    EXPECT_EQ(Refused(), refused + 1);
    EXPECT_TRUE(device->GetStateShadow() == deviceState);
    EXPECT_TRUE(shader->GetStateShadow() == shaderState);
    EXPECT_EQ(device->GetAppliedPriority(), applied);
  }
  // The refused allocations of size 0 and alignment 24 must not have taken any of the frame's
  // command memory.
  EXPECT_EQ(Qo::StandIn::GetContextCounters(0).liveCommandMemoryBytes, 0u);
}

// The sub-scene getter answers -1 for a kind that was not set and also for one out of range, so a
// caller cannot tell the two apart by the result.
TEST_F(RecordingTest, SystemSubScenesAndAlphaBlendPriorities) {
  EXPECT_EQ(device->GetSystemPrioritySubScene(0), -1);
  device->SetSystemPrioritySubScene(0, 29);
  device->SetSystemPrioritySubScene(14, 62);
  device->SetAlphaBlendPriority(0, 45);
  // Adding the same priority twice is harmless to the lookup: 45 is still found and 44 is not.
  device->SetAlphaBlendPriority(0, 45);
  EXPECT_EQ(device->GetSystemPrioritySubScene(0), 29);
  EXPECT_EQ(device->GetSystemPrioritySubScene(14), 62);
  EXPECT_EQ(device->GetSystemPrioritySubScene(16), -1);
  EXPECT_EQ(device->GetSystemPrioritySubScene(-1), -1);
  EXPECT_TRUE(device->IsAlphaBlendPriority(0, 45));
  EXPECT_FALSE(device->IsAlphaBlendPriority(0, 44));
}

// Contexts 1..n-1 take over context 0's state; their logs and buffers stay their own.
TEST_F(RecordingTest, CopyContextTakesStateNotCommands) {
  // Context 0 has its buffer open during the copy, which gives the later check that the other
  // context's buffer is closed its meaning.
  device->BeginCommandBuffer();
  device->ApplyPrioritySet(0, 29, 3, 7);
  device->SetSystemPrioritySubScene(0, 29);
  device->SetCullMode(1);
  device->SetColorBufferMaskMrt(3, 1);
  draw->SetMaterialEnable(0);
  Qo::Eva::EmMatrix view = Qo::Eva::EmMathConst::mIdentity;
  view.m[3][2] = 5.0f;
  shader->SetViewMatrix(view);
  shader->SetHeightFog(-900, -1000, 0, 10000000);

  Qo::Eva::EmDrawContext* other = Qo::Eva::EmDraw::GetInstance()->GetContext(1);
  other->CopyContext(draw);
  EXPECT_TRUE(other->GetGDC()->GetStateShadow() == device->GetStateShadow());
  EXPECT_TRUE(other->GetShaderContext()->GetStateShadow() == shader->GetStateShadow());
  EXPECT_EQ(other->GetMaterialEnable(), 0);
  EXPECT_EQ(other->GetGDC()->GetSystemPrioritySubScene(0), 29);
  EXPECT_EQ(other->GetGDC()->GetAppliedPriority(), P(0, 29, 3, 7));
  EXPECT_FALSE(other->GetGDC()->IsCommandBufferOpen());

  const auto& otherLog = Qo::StandIn::GetCommandLog(1);
  // The copy is logged in the receiving context, as its only entry; none of the commands behind
  // the copied state come along.
  ASSERT_EQ(otherLog.size(), 1u);
  EXPECT_EQ(otherLog[0].opcode, Opcode::CopyContext);
  EXPECT_EQ(otherLog[0].source, CommandSource::Draw);
  EXPECT_EQ(otherLog[0].i[0], 0);
  // These are the six setters called after ApplyPrioritySet, one command each; being copied from
  // adds nothing to this log.
  EXPECT_EQ(Log().size(), 6u);
}

// The previous view changes at a frame boundary, not when a view is set. Frame 1 still reads the
// identity after setting its view, and frame 2 reads frame 1's view although its own is already
// set.
TEST_F(RecordingTest, PreviousViewIsTheViewThePreviousFrameEndedWith) {
  // prev starts as all zeros, so the first check cannot pass unless the getter really writes the
  // identity.
  Qo::Eva::EmMatrix first = Qo::Eva::EmMathConst::mIdentity, second = first, prev{};
  first.m[3][0] = 1.0f;
  second.m[3][0] = 2.0f;
  device->BeginCommandBuffer();
  shader->SetViewMatrix(first);
  shader->GetViewMatrixPrev(prev);
  EXPECT_EQ(prev, Qo::Eva::EmMathConst::mIdentity);
  device->EndCommandBuffer();
  device->BeginCommandBuffer();
  shader->SetViewMatrix(second);
  shader->GetViewMatrixPrev(prev);
  EXPECT_EQ(prev, first);
}

// No buffer is opened here: the setters are logged and change the state the getters read all the
// same.
TEST_F(RecordingTest, ShaderGettersReturnWhatWasSet) {
  shader->SetFogEnable(1, 10.0f, 20.0f, Qo::Eva::EmMathConst::vOne, Qo::Eva::EmMathConst::vW);
  shader->SetHeightFog(-900, -1000, 0, 10000000);
  shader->SetMrtGlareEnable(1, nullptr, nullptr, nullptr, 0);
  shader->SetSkinningEnable(0, 0);
  float nearFog = 0, farFog = 0, a = 0, b = 0, c = 0, d = 0;
  Qo::Eva::EmVector colour{}, parameter{};
  shader->GetFogInfo(nearFog, farFog, colour, parameter);
  shader->GetHeightFogInfo(a, b, c, d);
  EXPECT_EQ(shader->GetFogEnable(), 1);
  EXPECT_EQ(nearFog, 10.0f);
  EXPECT_EQ(farFog, 20.0f);
  EXPECT_EQ(colour, Qo::Eva::EmMathConst::vOne);
  EXPECT_EQ(parameter, Qo::Eva::EmMathConst::vW);
  EXPECT_EQ(a, -900.0f);
  EXPECT_EQ(d, 10000000.0f);
  EXPECT_EQ(shader->GetMrtGlareEnable(), 1);
  EXPECT_EQ(shader->GetSkinningEnable(), 0);

  Qo::Eva::EmMatrix projection = Qo::Eva::EmMathConst::mIdentity, read{};
  // Makes the matrix differ from the identity as well as from the zeros that read starts with.
  projection.m[0][0] = 2.0f;
  Qo::StandIn::SetShaderCamera(*shader, projection, 0.5f, 500.0f);
  shader->GetProjectionMatrix(read);
  float nearClip = 0, farClip = 0;
  shader->GetNearFar(nearClip, farClip);
  EXPECT_EQ(read, projection);
  EXPECT_EQ(nearClip, 0.5f);
  EXPECT_EQ(farClip, 500.0f);
  EXPECT_EQ(Log().size(), 4u);  // the camera is not a recorded command
}

// A host callback run inside a pushed sub-scene priority shows up there in the stream.
TEST_F(RecordingTest, HostDrawMarkerLandsAtTheAppliedPriority) {
  device->BeginCommandBuffer();
  device->ApplyPrioritySet(0, 29, 0, 0);
  device->SetCullMode(2);
  device->PushPriority();
  device->SetPrioritySubScene(13);
  device->SetPriorityPass(2);
  device->ApplyPriority();
  // The marker takes the applied priority, (0, 13, 2, 0), so it plays ahead of the cull mode
  // recorded before it in sub-scene 29.
  EXPECT_TRUE(Qo::StandIn::RecordHostDraw(draw, 20));
  device->PopPriority();
  // Without a context the call returns false and records nothing, which the stream size of 2
  // confirms.
  EXPECT_FALSE(Qo::StandIn::RecordHostDraw(nullptr, 20));
  device->EndCommandBuffer();

  const auto stream = Qo::StandIn::GetDeviceStream(0, 1);
  ASSERT_EQ(stream.size(), 2u);
  EXPECT_EQ(stream[0]->opcode, Opcode::HostDraw);
  EXPECT_EQ(stream[0]->source, CommandSource::Host);
  EXPECT_EQ(stream[0]->i[0], 20);
  EXPECT_EQ(stream[0]->priority, P(0, 13, 2, 0));
  EXPECT_STREQ(Qo::Eva::GetOpcodeName(stream[1]->opcode), "SetCullMode");
}

// Valid context indices are 0 to 2. Asking for zero contexts is refused, and the log of an index
// that does not exist reads as empty.
TEST_F(RecordingTest, ContextsOutOfRangeAreNull) {
  Qo::Eva::EmDraw* drawing = Qo::Eva::EmDraw::GetInstance();
  EXPECT_EQ(drawing->GetContextNum(), 3);
  EXPECT_EQ(drawing->GetContext(-1), nullptr);
  EXPECT_EQ(drawing->GetContext(3), nullptr);
  EXPECT_EQ(draw->GetGDC(), draw->GetGeDeviceContext());
  EXPECT_FALSE(Qo::StandIn::ResetDrawContexts(0));
  EXPECT_TRUE(Qo::StandIn::GetCommandLog(7).empty());
}

}  // namespace
