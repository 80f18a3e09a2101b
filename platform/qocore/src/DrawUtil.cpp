/*
 * Records 2D rectangle draws and the screen size, shader and vertex declaration settings that go
 * with them. Settings are kept in the context's device state as well as recorded, so a later draw
 * on the same context can read the screen size back. The colour-filled rectangles are turned from
 * pixels into clip space here, while the textured one keeps pixel positions and depends on the
 * matrix ApplyMatrix2D puts in the vertex shader constants. A null context is ignored, and
 * arguments that fail a check are passed to RefuseOn before anything is stored or drawn.
 */
#include "qocore/DrawUtil.h"

#include "ContextRecording.h"
#include "qocore/Framework.h"
#include "qocore/GeDevice.h"
#include "qocore/Draw.h"
#include "qocore/Technique.h"

namespace Qo::Eva {

void EmDrawUtil::SetScreenSize(EmDrawContext* context, uint32_t width, uint32_t height) {
  if (context == nullptr) return;
  // Both sizes are later used as divisors in the pixel to clip-space conversion, so zero must not
  // reach the state.
  if (width == 0 || height == 0) return detail::RefuseOn(context);
  detail::DeviceState(*context).utilScreenWidth = width;
  detail::DeviceState(*context).utilScreenHeight = height;
  // Without this flag UtilScreenSize ignores the stored size and uses the framework's client size.
  detail::DeviceState(*context).utilScreenSizeSet = true;
  detail::RecordOn(*context, Opcode::SetDrawUtilScreenSize, {width, height});
}

// Reports the stored values as they are, without the client-size fallback that the draws use.
bool EmDrawUtil::GetScreenSize(EmDrawContext* context, uint32_t& width, uint32_t& height) {
  if (context == nullptr) return false;
  width = detail::DeviceState(*context).utilScreenWidth;
  height = detail::DeviceState(*context).utilScreenHeight;
  return true;
}

void EmDrawUtil::SetShader(EmDrawContext* context, int32_t vertexType) {
  if (context == nullptr) return;
  if (vertexType < 0) return detail::RefuseOn(context);
  detail::DeviceState(*context).utilShader = vertexType;
  detail::RecordOn(*context, Opcode::SetDrawUtilShader, {vertexType});
}

namespace {

// The draw utility's 2D screen: the size SetScreenSize gave this context, else the client size.
void UtilScreenSize(EmDrawContext& context, uint32_t& width, uint32_t& height) {
  const EmRenderStateShadow& state = detail::DeviceState(context);
  width = state.utilScreenWidth;
  height = state.utilScreenHeight;
  if (!state.utilScreenSizeSet) {
    const Afx::IFramework* framework = Afx::IFramework::GetInstance();
    width = framework->GetClientWidth();
    height = framework->GetClientHeight();
  }
}

void RecordFillRect(EmDrawContext& context, Opcode opcode, float x, float y, float width, float height,
                    EmColor32 topLeft, EmColor32 topRight, EmColor32 bottomLeft, EmColor32 bottomRight, float depth,
                    uint32_t screenWidth, uint32_t screenHeight) {
  struct Vertex {
    float x, y, z;
    EmColor32 colour;
  };
  // Maps pixels 0 to screenWidth onto -1 to 1: on a 1280 wide screen, x 320 gives 640 / 1280 - 1 =
  // -0.5.
  auto clipX = [&](float px) { return 2.0f * px / static_cast<float>(screenWidth) - 1.0f; };
  // Flipped, because pixel y grows downwards and clip y upwards: on a 720 high screen, y 180 gives
  // 1 - 360 / 720 = 0.5.
  auto clipY = [&](float py) { return 1.0f - 2.0f * py / static_cast<float>(screenHeight); };
  // A strip: top left, top right, bottom left, bottom right (clockwise on screen, the front).
  const Vertex vertices[4] = {{clipX(x), clipY(y), depth, topLeft},
                              {clipX(x + width), clipY(y), depth, topRight},
                              {clipX(x), clipY(y + height), depth, bottomLeft},
                              {clipX(x + width), clipY(y + height), depth, bottomRight}};
  // Each pair of colours shares one 64-bit argument, right corner in the high half and left in the
  // low. The widening to int64_t must come before the shift, or the high colour would be lost.
  CommandEntry& entry = detail::RecordOn(context, opcode,
                                         {5, 2, sizeof(Vertex), 1, (int64_t{topRight} << 32) | topLeft,
                                          (int64_t{bottomRight} << 32) | bottomLeft});
  entry.SetFloats({x, y, width, height, depth, static_cast<float>(screenWidth), static_cast<float>(screenHeight)});
  entry.SetData(vertices, sizeof vertices);
}

}  // namespace

void EmDrawUtil::DrawFillRect2D(EmDrawContext* context, float x, float y, float width, float height,
                                EmColor32 topLeft, EmColor32 topRight, EmColor32 bottomLeft, EmColor32 bottomRight,
                                float depth) {
  if (context == nullptr) return;
  // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
  if (!(width > 0.0f) || !(height > 0.0f)) return detail::RefuseOn(context);
  uint32_t screenWidth = 0, screenHeight = 0;
  UtilScreenSize(*context, screenWidth, screenHeight);
  RecordFillRect(*context, Opcode::DrawFillRect2D, x, y, width, height, topLeft, topRight, bottomLeft, bottomRight,
                 depth, screenWidth, screenHeight);
}

void EmDrawUtil::DrawFullScreenRect2D(EmDrawContext* context, EmColor32 colour, float depth) {
  if (context == nullptr) return;
  uint32_t screenWidth = 0, screenHeight = 0;
  UtilScreenSize(*context, screenWidth, screenHeight);
  const float width = static_cast<float>(screenWidth), height = static_cast<float>(screenHeight);
  // Spanning exactly the screen size puts the corners at -1 and 1 in clip space, whatever that
  // size is.
  RecordFillRect(*context, Opcode::DrawFullScreenRect2D, 0.0f, 0.0f, width, height, colour, colour, colour, colour,
                 depth, screenWidth, screenHeight);
}

void EmDrawUtil::SetVertexDeclaration(EmDrawContext* context, int32_t vertexType) {
  if (context == nullptr) return;
  if (vertexType != 1 && vertexType != 2 && vertexType != 4) return detail::RefuseOn(context);
  EmVsDeclContainer::GetInstance()->ApplyVertexDeclaration(context, vertexType, -1);
}

void EmDrawUtil::ApplyMatrix2D(EmDrawContext* context) {
  if (context == nullptr) return;
  uint32_t w = 0, h = 0;
  UtilScreenSize(*context, w, h);
  // Each row is dotted with (x, y, z, 1), giving the same mapping as clipX and clipY; z and w pass
  // through. The screen size is baked in at this call, so a later SetScreenSize needs another
  // ApplyMatrix2D to take effect.
  const float rows[16] = {2.0f / static_cast<float>(w), 0.0f, 0.0f, -1.0f, 0.0f, -2.0f / static_cast<float>(h),
                          0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  context->GetGeDeviceContext()->SetVertexShaderConstantF(0, rows, 4);
}

void EmDrawUtil::DrawFillRect2DBase(EmDrawContext* context, float x, float y, float width, float height, float u0,
                                    float v0, float u1, float v1, float depth) {
  if (context == nullptr) return;
  if (!(width > 0.0f) || !(height > 0.0f)) return detail::RefuseOn(context);
  struct Vertex {
    float x, y, z, u, v;
  };
  // Top left, top right, bottom left, bottom right: clockwise on screen once y points down.
  const Vertex vertices[4] = {{x, y, depth, u0, v0},
                              {x + width, y, depth, u1, v0},
                              {x, y + height, depth, u0, v1},
                              {x + width, y + height, depth, u1, v1}};
  // Positions go out in pixels, so the matrix must already be set on this context.
  context->GetGeDeviceContext()->DrawPrimitiveDirect(5, 2, vertices, sizeof(Vertex));
}

IEmMaterialCallbackFunctor::~IEmMaterialCallbackFunctor() = default;

int32_t IEmMaterialCallbackFunctor::Query() { return 0; }

}  // namespace Qo::Eva
