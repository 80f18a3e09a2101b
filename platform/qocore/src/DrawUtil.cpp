#include "qocore/DrawUtil.h"

#include "ContextRecording.h"

namespace Qo::Eva {

void EmDrawUtil::SetScreenSize(EmDrawContext* context, uint32_t width, uint32_t height) {
  if (context == nullptr) return;
  if (width == 0 || height == 0) return detail::RefuseOn(context);
  detail::DeviceState(*context).utilScreenWidth = width;
  detail::DeviceState(*context).utilScreenHeight = height;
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

IEmMaterialCallbackFunctor::~IEmMaterialCallbackFunctor() = default;

int32_t IEmMaterialCallbackFunctor::Query() { return 0; }

}  // namespace Qo::Eva
