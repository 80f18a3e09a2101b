// The canvas table's base: the framework keeps a pointer to the current table and releases it
// when it is finalised.
#pragma once

#include "renderpass/Export.h"

namespace Qo::RenderPass {

class QO_RENDERPASS_API CanvasHelperBase {
 public:
  // Removes every canvas of the table from the engine (the flag is handed to the engine's
  // removal) and frees the table's arrays.
  virtual void Release(bool flag) = 0;
  virtual ~CanvasHelperBase() = default;

 protected:
  CanvasHelperBase() = default;
  CanvasHelperBase(const CanvasHelperBase&) = default;
  CanvasHelperBase& operator=(const CanvasHelperBase&) = default;
};

}  // namespace Qo::RenderPass
