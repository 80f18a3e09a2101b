// The host's current frame state, the target state of the screen and the divided-screen indices.
// The module renders one screen: every member that takes a screen index acts for screen 0 only
// and answers 0 for any other.
#pragma once

#include <cstdint>

#include "qocore/Types.h"
#include "renderpass/framework/Export.h"
#include "renderpass/framework/GameRenderPassState.h"

namespace Qo::Game::Common {

class QO_RENDERPASS_API GameRenderPassStateMgr {
 public:
  // A manager on the engine heap (the call site goes to the engine's allocation operator); null
  // when the heap has no block.
  static GameRenderPassStateMgr* Instantiate(const char* file, int line, const char* function);
  // Destroys and frees a manager of Instantiate; null is ignored.
  static void Uninstantiate(GameRenderPassStateMgr* manager);

  GameRenderPassStateMgr() = default;
  ~GameRenderPassStateMgr() = default;
  GameRenderPassStateMgr(const GameRenderPassStateMgr&) = default;
  GameRenderPassStateMgr& operator=(const GameRenderPassStateMgr&) = default;

  Qo::Eva::EmResult Initialize();
  void Finalize();

  void GetCurrentState(GameRenderPassState& state) const;
  void UpdateState(const GameRenderPassState& state);

  void GetCurrentTargetState(GameRenderPassTargetState& state) const;
  void UpdateTargetState(const GameRenderPassTargetState& state);
  void GetCurrentTargetState(GameRenderPassTargetState& state, unsigned int screen) const;
  void UpdateTargetState(const GameRenderPassTargetState& state, unsigned int screen);

  unsigned int GetScreenCurrentScreenIndex() const { return screenIndex; }
  unsigned int GetScreenNum() const { return screenNum; }
  unsigned int GetScreenCurrentRenderTargetIndex() const { return renderTargetIndex; }
  unsigned int GetScreenPresentBufferIndex(unsigned int screen) const;
  unsigned int GetScreenRenderBufferIndex(unsigned int screen) const;

  // Moves to the next divided screen, or switches between no screen and one when `division` is
  // 0 or 1. Always clears drawBackDivided.
  void UpdateScreenState(unsigned int division);

 protected:
  struct BufferIndexPair {
    uint32_t present;
    uint32_t render;
  };
  static constexpr uint32_t kBufferPairs = 2;

  GameRenderPassState currentState;
  GameRenderPassTargetState targetState;
  uint32_t screenIndex = 0;
  uint32_t screenNum = 1;
  uint32_t renderTargetIndex = 0;
  BufferIndexPair bufferIndices[kBufferPairs] = {};
};

}  // namespace Qo::Game::Common
