/*
 * Checks the manager that holds the render pass state, one target state and the screen indices.
 * States are handed over by value through the Update calls and read back through the GetCurrent
 * calls, so a test can tell from its own copies whether a call wrote anything. UpdateScreenState
 * changes the screen count and also clears one field of the stored state, which ties the two
 * halves together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "qocore/Heap.h"
#include "renderpass/framework/GameRenderPassStateMgr.h"

namespace {

using Qo::Game::Common::GameRenderPassState;
using Qo::Game::Common::GameRenderPassStateMgr;
using Qo::Game::Common::GameRenderPassTargetState;

// Reads the float at a 4-byte word of the state, so a field that moves fails the check even if its
// value is right. memcpy avoids reading the bytes through a float pointer; the word must lie
// inside the struct.
float FloatWord(const GameRenderPassTargetState& state, int word) {
  float value;
  std::memcpy(&value, reinterpret_cast<const std::byte*>(&state) + 4 * word, sizeof(value));
  return value;
}

TEST(GameRenderPassStateMgr, StartsWithTheDocumentedDefaultsAtTheirWords) {
  GameRenderPassStateMgr manager;
  GameRenderPassState state;
  // A value that differs from the default, so the comparison passes only if the getter really
  // overwrites the state.
  state.postEffectEnable = 7;
  manager.GetCurrentState(state);
  EXPECT_EQ(state, GameRenderPassState{});
  float frameRate;
  std::memcpy(&frameRate, reinterpret_cast<const std::byte*>(&state) + 4 * 16, sizeof(frameRate));
  EXPECT_EQ(frameRate, 60.0f);

  GameRenderPassTargetState target;
  manager.GetCurrentTargetState(target);
  const struct {
    int word;
    float value;
  } floats[] = {{0, 0.5f},  {1, 9.0f},  {2, 3.0f},  {3, 0.6f},  {7, 1.0f},  {8, 1.0f},  {12, 1.0f},
                {15, 1.0f}, {18, 1.0f}, {19, 1.0f}, {21, 3.0f}, {23, 1.0f}, {24, 0.0f}, {26, 1.0f}};
  for (const auto& expected : floats) EXPECT_EQ(FloatWord(target, expected.word), expected.value) << expected.word;

  EXPECT_EQ(manager.GetScreenNum(), 1u);
  EXPECT_EQ(manager.GetScreenCurrentScreenIndex(), 0u);
  EXPECT_EQ(manager.GetScreenCurrentRenderTargetIndex(), 0u);
  EXPECT_EQ(manager.Initialize(), 0);
}

TEST(GameRenderPassStateMgr, InstantiateUsesTheEngineHeapAndFailsCleanly) {
  // Other blocks may be live already, so the checks compare with this count instead of with 0.
  const size_t before = Qo::HeapDebug::GetLiveBlockCount();
  GameRenderPassStateMgr* manager = GameRenderPassStateMgr::Instantiate(nullptr, -1, nullptr);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), before + 1);
  GameRenderPassStateMgr::Uninstantiate(manager);
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), before);

  // Makes the next heap allocation fail, which Instantiate has to answer with a null pointer.
  Qo::HeapDebug::FailNthAllocation(1);
  EXPECT_EQ(GameRenderPassStateMgr::Instantiate(nullptr, -1, nullptr), nullptr);
  GameRenderPassStateMgr::Uninstantiate(nullptr);
}

TEST(GameRenderPassStateMgr, StatesCopyInAndOutAndOnlyScreenZeroHasATargetState) {
  GameRenderPassStateMgr manager;
  GameRenderPassState state;
  state.waterEnable = 1;
  state.frameRate = 30.0f;
  manager.UpdateState(state);
  GameRenderPassState read;
  manager.GetCurrentState(read);
  EXPECT_EQ(read, state);

  GameRenderPassTargetState target;
  target.bgEdgeMode = 4;
  target.bgColor[2] = 0.25f;
  manager.UpdateTargetState(target);
  GameRenderPassTargetState other;
  other.bgEdgeMode = 2;
  manager.UpdateTargetState(other, 1);  // ignored

  GameRenderPassTargetState out;
  manager.GetCurrentTargetState(out, 0);
  EXPECT_EQ(out, target);
  // The 9 marks this copy: it must survive, and bgEdgeMode must stay at its default 0, neither the
  // 4 stored for screen 0 nor the 2 offered to screen 1.
  GameRenderPassTargetState untouched;
  untouched.normalFade = 9;
  manager.GetCurrentTargetState(untouched, 1);
  EXPECT_EQ(untouched.normalFade, 9);
  EXPECT_EQ(untouched.bgEdgeMode, 0);

  EXPECT_EQ(manager.GetScreenPresentBufferIndex(1), 0u);
  EXPECT_EQ(manager.GetScreenRenderBufferIndex(1), 0u);
}

TEST(GameRenderPassStateMgr, FlippingScreensKeepsOneScreenAndClearsDrawBack) {
  GameRenderPassStateMgr manager;
  GameRenderPassState state;
  state.drawBackDivided = 1;
  manager.UpdateState(state);

  manager.UpdateScreenState(2);
  EXPECT_EQ(manager.GetScreenNum(), 1u);
  EXPECT_EQ(manager.GetScreenCurrentScreenIndex(), 0u);
  EXPECT_EQ(manager.GetScreenCurrentRenderTargetIndex(), 0u);
  // The local copy still holds 1 here, so the 0 can only come from the manager.
  manager.GetCurrentState(state);
  EXPECT_EQ(state.drawBackDivided, 0);
}

// A division of 0 leaves no screen; flipping again must cycle as over one screen rather than
// take the index modulo 0.
TEST(GameRenderPassStateMgr, ADivisionOfZeroLeavesNoScreenAndLaterFlipsStayOnScreenZero) {
  GameRenderPassStateMgr manager;
  manager.UpdateScreenState(0);
  EXPECT_EQ(manager.GetScreenNum(), 0u);
  EXPECT_EQ(manager.GetScreenCurrentScreenIndex(), 0u);

  // With no screen left, neither another 0 nor a 3 brings one back; the division of 1 further down
  // does.
  for (unsigned int division : {0u, 3u}) {
    manager.UpdateScreenState(division);
    EXPECT_EQ(manager.GetScreenNum(), 0u) << division;
    EXPECT_EQ(manager.GetScreenCurrentScreenIndex(), 0u) << division;
    EXPECT_EQ(manager.GetScreenRenderBufferIndex(0), 0u) << division;
  }

  manager.UpdateScreenState(1);
  EXPECT_EQ(manager.GetScreenNum(), 1u);
  EXPECT_EQ(manager.GetScreenPresentBufferIndex(0), 0u);
}

}  // namespace
