// Drawing helpers of the engine and the material callback interface.
#pragma once

#include <cstdint>

#include "qocore/Export.h"
#include "qocore/Types.h"

namespace Qo::Eva {

class EmDrawContext;

// The drawing helpers' vertex with position, colour and one texture coordinate (24 bytes). Its
// layout is the one vertex declaration 4 reads.
struct EmDUtilVertexPCU0 {
  float x;
  float y;
  float z;
  EmColor32 color;
  float u;
  float v;
};
static_assert(sizeof(EmDUtilVertexPCU0) == 24);

class QOCORE_API EmDrawUtil {
 public:
  // The 2D screen size the helpers map pixel coordinates with. Refused (counted on the context,
  // nothing recorded) for a zero size; nothing happens for a null context.
  static void SetScreenSize(EmDrawContext* context, uint32_t width, uint32_t height);
  static bool GetScreenSize(EmDrawContext* context, uint32_t& width, uint32_t& height);
  // Selects the helpers' shader for a vertex type (1 position and colour, 2 position and
  // texture coordinate). Refused for a negative type. Type 1 passes the vertex colour through:
  // when it is selected after the last ApplyTechnique or ApplyCommonMaterial, the following
  // draws are made with it (the generic vertex-colour program).
  static constexpr int32_t kVertexColourShader = 1;
  static void SetShader(EmDrawContext* context, int32_t vertexType);
  // Fills the pixel rectangle (x, y, width, height) with the four corner colours (top left, top
  // right, bottom left, bottom right; engine packed colours) at `depth`, with the vertex-colour
  // shader whatever technique is applied. Pixels map to clip space through the helpers' screen
  // size when SetScreenSize was given one on this context, else the framework's client size; the
  // vertex-shader registers are not used. Refused for a width or height that is not above 0.
  static void DrawFillRect2D(EmDrawContext* context, float x, float y, float width, float height,
                             EmColor32 topLeft, EmColor32 topRight, EmColor32 bottomLeft, EmColor32 bottomRight,
                             float depth);
  // Fills the whole 2D screen (the size DrawFillRect2D maps pixels with) with one colour at
  // `depth`: recorded as DrawFullScreenRect2D and drawn exactly as DrawFillRect2D draws.
  static void DrawFullScreenRect2D(EmDrawContext* context, EmColor32 colour, float depth);
  // Selects the vertex declaration of a helper vertex type for the following draws (1 position
  // and colour, 2 position and texture coordinate, 4 position, colour and texture coordinate).
  // Refused for another type.
  static void SetVertexDeclaration(EmDrawContext* context, int32_t vertexType);
  // Loads vertex-shader registers c0 to c3 with the rows that map pixels of the 2D screen (the
  // size SetScreenSize gave, else the framework's client size) to clip space:
  // c0 = (2/W, 0, 0, -1), c1 = (0, -2/H, 0, 1), c2 = (0, 0, 1, 0), c3 = (0, 0, 0, 1).
  static void ApplyMatrix2D(EmDrawContext* context);
  // Draws the pixel rectangle (x, y, width, height) at `depth` as a four-vertex strip of position
  // and texture coordinate (u0, v0 at the top left to u1, v1 at the bottom right; 20-byte
  // vertices, pixel positions) with the technique, declaration and registers in force: unlike
  // DrawFillRect2D it goes through c0 to c3 (ApplyMatrix2D). Refused for a width or height that
  // is not above 0.
  static void DrawFillRect2DBase(EmDrawContext* context, float x, float y, float width, float height, float u0,
                                 float v0, float u1, float v1, float depth);
};

// A callback the engine runs while it draws a material. Slot order: the deleting destructor, the
// query, the callback.
class QOCORE_API IEmMaterialCallbackFunctor {
 public:
  virtual ~IEmMaterialCallbackFunctor();
  // What the engine asks before it calls back; the base answers 0.
  virtual int32_t Query();
  // `state` is the draw's state byte: the low byte of the mode the object was drawn with
  // (EmObject::Draw), so a callback can tell the passes that draw the material apart.
  virtual void Callback(EmDrawContext* context, uint8_t state) = 0;
};

}  // namespace Qo::Eva
