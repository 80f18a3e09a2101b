// What the subsystems ask of the running frame. The frame's assembly (GameRenderPass) sits above
// the subsystems it schedules, so they never include it: it implements this interface and installs
// it for as long as the frame object lives, and a subsystem that finds none installed does
// nothing, exactly as it would without a frame.
#pragma once

#include "renderpass/framework/CanvasIds.h"
#include "renderpass/framework/GameRenderPassState.h"

namespace Qo::Game::Common {

class DisposableBufferManager;
class GameRenderPassStateMgr;

class IFrameServices {
 public:
  // The canvas table's handle for a host canvas id; 0xFFFFFFFF without a table or an entry.
  virtual unsigned int GetTextureHandle(CanvasId id) = 0;
  virtual int IsInitialized() const = 0;
  virtual DisposableBufferManager& GetDisposableBufferManager() = 0;
  // Copies the main draw context's set-up to the other contexts.
  virtual void MirrorDrawContext() = 0;
  // Null before the frame is initialised.
  virtual GameRenderPassStateMgr* GetGRPStateMgr() = 0;
  virtual void GetCurFrameGameRenderPassState(GameRenderPassState& state) const = 0;
  virtual void GetCurFrameGameRenderPassTargetState(GameRenderPassTargetState& state) const = 0;

 protected:
  ~IFrameServices() = default;
};

// The installed frame, or null while no frame object exists.
IFrameServices* FrameServices();
// The frame installs itself when it is made and clears the slot when it goes.
void InstallFrameServices(IFrameServices* services);

}  // namespace Qo::Game::Common
