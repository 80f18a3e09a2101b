// What the host sees of the render pass: the interface that CreateInstance hands out, and the
// callback through which the frame asks the host to draw its own objects.
#pragma once

#include <cstdint>

#include "qocore/Types.h"
#include "renderpass/framework/Export.h"

namespace Qo::Eva {
class EmDrawContext;
}

namespace Qo::RenderPass {

// The host's drawing callback; the scene calls it with the index of what to draw.
class QO_RENDERPASS_API IRenderingFunctor {
 public:
  virtual ~IRenderingFunctor() = default;
  virtual void Render(Eva::EmDrawContext* context, uint32_t pass) = 0;
};

// The slot order is the host's binary contract: do not reorder.
class QO_RENDERPASS_API IRenderPass {
 public:
  virtual ~IRenderPass() = default;
  virtual ErrorCode Initialize() = 0;
  virtual void Finalize() = 0;
  virtual void RegistRenderCallback(IRenderingFunctor* functor) = 0;
  virtual void UnregistRenderCallback() = 0;
  virtual void BeginRenderPass() = 0;
  virtual void EndRenderPass() = 0;
  virtual void OnUpdate() = 0;
  virtual void OnRender() = 0;
  virtual void OnSync() = 0;
  virtual void OnSyncUpdate() = 0;
  virtual void OnSyncRender() = 0;
  virtual void OnLostDevice() = 0;
  virtual void OnResetDevice() = 0;
};

}  // namespace Qo::RenderPass
