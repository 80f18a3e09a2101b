#include "qocore/DrawUtil.h"

#include "ContextRecording.h"
#include "qocore/Framework.h"

namespace Qo::Eva {

void EmDrawUtil::SetScreenSize(EmDrawContext* context, uint32_t width, uint32_t height) {
  if (context == nullptr) return;
  if (width == 0 || height == 0) return detail::RefuseOn(context);
  detail::DeviceState(*context).utilScreenWidth = width;
  detail::DeviceState(*context).utilScreenHeight = height;
  detail::DeviceState(*context).utilScreenSizeSet = true;
  detail::RecordOn(*context, Opcode::SetDrawUtilScreenSize, {width, height});
}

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

void EmDrawUtil::DrawFillRect2D(EmDrawContext* context, float x, float y, float width, float height,
                                EmColor32 topLeft, EmColor32 topRight, EmColor32 bottomLeft, EmColor32 bottomRight,
                                float depth) {
  if (context == nullptr) return;
  if (!(width > 0.0f) || !(height > 0.0f)) return detail::RefuseOn(context);
  const EmRenderStateShadow& state = detail::DeviceState(*context);
  uint32_t screenWidth = state.utilScreenWidth, screenHeight = state.utilScreenHeight;
  if (!state.utilScreenSizeSet) {
    const Afx::IFramework* framework = Afx::IFramework::GetInstance();
    screenWidth = framework->GetClientWidth();
    screenHeight = framework->GetClientHeight();
  }
  struct Vertex {
    float x, y, z;
    EmColor32 colour;
  };
  auto clipX = [&](float px) { return 2.0f * px / static_cast<float>(screenWidth) - 1.0f; };
  auto clipY = [&](float py) { return 1.0f - 2.0f * py / static_cast<float>(screenHeight); };
  // A strip: top left, top right, bottom left, bottom right (clockwise on screen, the front).
  const Vertex vertices[4] = {{clipX(x), clipY(y), depth, topLeft},
                              {clipX(x + width), clipY(y), depth, topRight},
                              {clipX(x), clipY(y + height), depth, bottomLeft},
                              {clipX(x + width), clipY(y + height), depth, bottomRight}};
  CommandEntry& entry = detail::RecordOn(*context, Opcode::DrawFillRect2D,
                                         {5, 2, sizeof(Vertex), 1, (int64_t{topRight} << 32) | topLeft,
                                          (int64_t{bottomRight} << 32) | bottomLeft});
  entry.SetFloats({x, y, width, height, depth, static_cast<float>(screenWidth), static_cast<float>(screenHeight)});
  entry.SetData(vertices, sizeof vertices);
}

IEmMaterialCallbackFunctor::~IEmMaterialCallbackFunctor() = default;

int32_t IEmMaterialCallbackFunctor::Query() { return 0; }

}  // namespace Qo::Eva
