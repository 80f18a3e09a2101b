/*
 * Keeps copies of the host's frame and target records and steps the screen indices. Updates
 * overwrite a whole record and getters copy it out, so callers hold no reference into the manager.
 * The overloads without a screen argument use the current screen index, which UpdateScreenState
 * moves.
 */
#include "renderpass/framework/GameRenderPassStateMgr.h"

#include <algorithm>
#include <new>

#include "qocore/Heap.h"

namespace Qo::Game::Common {

GameRenderPassStateMgr* GameRenderPassStateMgr::Instantiate(const char* file, int line, const char* function) {
  return new (file, line, function) GameRenderPassStateMgr();
}

void GameRenderPassStateMgr::Uninstantiate(GameRenderPassStateMgr* manager) {
  if (manager == nullptr) return;
  manager->~GameRenderPassStateMgr();
  Qo::HeapFree(manager);
}

Qo::Eva::EmResult GameRenderPassStateMgr::Initialize() { return 0; }

void GameRenderPassStateMgr::Finalize() {}

void GameRenderPassStateMgr::GetCurrentState(GameRenderPassState& state) const { state = currentState; }

void GameRenderPassStateMgr::UpdateState(const GameRenderPassState& state) { currentState = state; }

void GameRenderPassStateMgr::GetCurrentTargetState(GameRenderPassTargetState& state) const {
  GetCurrentTargetState(state, screenIndex);
}

void GameRenderPassStateMgr::UpdateTargetState(const GameRenderPassTargetState& state) {
  UpdateTargetState(state, screenIndex);
}

void GameRenderPassStateMgr::GetCurrentTargetState(GameRenderPassTargetState& state, unsigned int screen) const {
  // For another screen the caller's record is left untouched, so it keeps whatever it held before.
  if (screen == 0) state = targetState;
}

void GameRenderPassStateMgr::UpdateTargetState(const GameRenderPassTargetState& state, unsigned int screen) {
  if (screen == 0) targetState = state;
}

unsigned int GameRenderPassStateMgr::GetScreenPresentBufferIndex(unsigned int screen) const {
  return screen == 0 ? bufferIndices[0].present : 0;
}

unsigned int GameRenderPassStateMgr::GetScreenRenderBufferIndex(unsigned int screen) const {
  return screen == 0 ? bufferIndices[0].render : 0;
}

void GameRenderPassStateMgr::UpdateScreenState(unsigned int division) {
  currentState.drawBackDivided = 0;

  uint32_t next = 0;
  // Only a change to 0 or 1 is taken as a new count; a division of 2 or more leaves screenNum
  // alone and just advances.
  if (division <= 1 && division != screenNum) {
    screenNum = division;
    for (uint32_t i = 0; i < std::min(division, kBufferPairs); ++i) bufferIndices[i] = {i - division + 1, i};
    bufferIndices[0] = {0, 0};
  } else {
    // A count of 0 (after a division of 0) cycles like a single screen instead of dividing by 0.
    const uint32_t cycle = std::max<uint32_t>(screenNum, 1);
    // With one screen this is (0 + 1) % 1 = 0, so each call wraps and resets the pairs.
    next = (screenIndex + 1) % cycle;
    if (next == 0) {
      for (uint32_t i = 0; i < std::min(cycle, kBufferPairs); ++i) bufferIndices[i] = {0, 0};
    }
  }
  screenIndex = next;
  // The index is clamped to the last pair to stay inside the array.
  renderTargetIndex = bufferIndices[std::min(next, kBufferPairs - 1)].render;
}

}  // namespace Qo::Game::Common
