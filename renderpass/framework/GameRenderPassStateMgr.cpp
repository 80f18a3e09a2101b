#include "renderpass/framework/GameRenderPassStateMgr.h"

#include <algorithm>
#include <cmath>
#include <iterator>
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
  if (screen == 0) state = targetState;
}

// The edge-line passes upload the record's floats as shader constants: one that is not a finite
// number would spread over every pixel they write, so such a record is refused whole.
void GameRenderPassStateMgr::UpdateTargetState(const GameRenderPassTargetState& state, unsigned int screen) {
  const float floats[] = {state.charaEdgeWidth,     state.charaEdgeParams[0], state.charaEdgeParams[1],
                          state.charaEdgeParams[2], state.flatNormalParams[0], state.flatNormalParams[1],
                          state.flatNormalParams[2], state.flatNormalParams[3], state.bgEdgeOffset,
                          state.bgEdgeParamW,       state.bgColor[0],         state.bgColor[1],
                          state.bgColor[2],         state.bgColor[3],         state.bgEdgeParams[0],
                          state.bgEdgeParams[1],    state.bgEdgeParams[2],    state.bgEdgeParams[3],
                          state.bgEdgeScale,        state.bgEdgeRamp2Start,   state.bgEdgeRamp2End,
                          state.bgEdgeRamp1Start,   state.bgEdgeRamp1End,     state.bgEdgeRamp1Y};
  if (!std::all_of(std::begin(floats), std::end(floats), [](float f) { return std::isfinite(f); })) return;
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
  if (division <= 1 && division != screenNum) {
    screenNum = division;
    for (uint32_t i = 0; i < std::min(division, kBufferPairs); ++i) bufferIndices[i] = {i - division + 1, i};
    bufferIndices[0] = {0, 0};
  } else {
    // A count of 0 (after a division of 0) cycles like a single screen instead of dividing by 0.
    const uint32_t cycle = std::max<uint32_t>(screenNum, 1);
    next = (screenIndex + 1) % cycle;
    if (next == 0) {
      for (uint32_t i = 0; i < std::min(cycle, kBufferPairs); ++i) bufferIndices[i] = {0, 0};
    }
  }
  screenIndex = next;
  renderTargetIndex = bufferIndices[std::min(next, kBufferPairs - 1)].render;
}

}  // namespace Qo::Game::Common
