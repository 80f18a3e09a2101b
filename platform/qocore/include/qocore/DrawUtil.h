// Drawing helpers of the engine and the material callback interface.
#pragma once

#include <cstdint>

#include "qocore/Export.h"

namespace Qo::Eva {

class EmDrawContext;

class QOCORE_API EmDrawUtil {
 public:
  // The 2D screen size the helpers map pixel coordinates with. Refused (counted on the context,
  // nothing recorded) for a zero size; nothing happens for a null context.
  static void SetScreenSize(EmDrawContext* context, uint32_t width, uint32_t height);
  static bool GetScreenSize(EmDrawContext* context, uint32_t& width, uint32_t& height);
  // Selects the helpers' shader for a vertex type (1 position and colour, 2 position and
  // texture coordinate). Refused for a negative type.
  static void SetShader(EmDrawContext* context, int32_t vertexType);
};

// A callback the engine runs while it draws a material. Slot order: the deleting destructor, the
// query, the callback.
class QOCORE_API IEmMaterialCallbackFunctor {
 public:
  virtual ~IEmMaterialCallbackFunctor();
  // What the engine asks before it calls back; the base answers 0.
  virtual int32_t Query();
  virtual void Callback(EmDrawContext* context) = 0;
};

}  // namespace Qo::Eva
