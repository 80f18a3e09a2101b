#include <cstring>

#include "Recorder.h"
#include "qocore/Draw.h"
#include "qocore/ShaderContext.h"

namespace Qo::Eva {

namespace {
int64_t Handle(const void* pointer) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointer)); }
constexpr int32_t kPixelConstantRegisters = 256;
}  // namespace

EmShaderContext::EmShaderContext(EmDrawContext* owner, detail::Recorder* recorder)
    : owner_(owner), recorder_(recorder) {}

CommandEntry* EmShaderContext::Record(Opcode opcode) { return &recorder_->Append(opcode, CommandSource::Shader); }

void EmShaderContext::ApplyInitialShaderParameter() { Record(Opcode::ApplyInitialShaderParameter); }

void EmShaderContext::SetViewMatrix(const EmMatrix& view) {
  state_.view = view;
  CommandEntry* entry = Record(Opcode::SetViewMatrix);
  entry->data.resize(sizeof(EmMatrix));
  std::memcpy(entry->data.data(), &view, sizeof(EmMatrix));
}

void EmShaderContext::GetNearFar(float& nearClip, float& farClip) const {
  nearClip = state_.nearClip;
  farClip = state_.farClip;
}

void EmShaderContext::SetFogEnable(int32_t enable, float nearDistance, float farDistance, const EmVector& colour,
                                   const EmVector& parameter, int32_t flag) {
  state_.fogEnable = enable;
  state_.fogNear = nearDistance;
  state_.fogFar = farDistance;
  state_.fogColor = colour;
  state_.fogParameter = parameter;
  state_.fogFlag = flag;
  CommandEntry* entry = Record(Opcode::SetFogEnable);
  entry->SetInts({enable, flag});
  entry->f = {nearDistance, farDistance, colour.x,    colour.y,    colour.z,
              colour.w,     parameter.x, parameter.y, parameter.z, parameter.w};
  entry->floatCount = 10;
}

void EmShaderContext::GetFogInfo(float& nearDistance, float& farDistance, EmVector& colour, EmVector& parameter) const {
  nearDistance = state_.fogNear;
  farDistance = state_.fogFar;
  colour = state_.fogColor;
  parameter = state_.fogParameter;
}

void EmShaderContext::SetHeightFog(float a, float b, float c, float d) {
  state_.heightFog[0] = a;
  state_.heightFog[1] = b;
  state_.heightFog[2] = c;
  state_.heightFog[3] = d;
  CommandEntry* entry = Record(Opcode::SetHeightFog);
  entry->f = {a, b, c, d};
  entry->floatCount = 4;
}

void EmShaderContext::GetHeightFogInfo(float& a, float& b, float& c, float& d) const {
  a = state_.heightFog[0];
  b = state_.heightFog[1];
  c = state_.heightFog[2];
  d = state_.heightFog[3];
}

void EmShaderContext::ApplyFogParameter() { Record(Opcode::ApplyFogParameter); }

void EmShaderContext::SetSkinningEnable(int32_t enable, int32_t mode) {
  state_.skinningEnable = enable;
  state_.skinningMode = mode;
  CommandEntry* entry = Record(Opcode::SetSkinningEnable);
  entry->SetInts({enable, mode});
}

void EmShaderContext::SetMrtGlareEnable(int32_t enable, const EmVector* a, const EmVector* b, const EmVector* c,
                                        int32_t flag) {
  state_.mrtGlareEnable = enable;
  CommandEntry* entry = Record(Opcode::SetMrtGlareEnable);
  entry->SetInts({enable, Handle(a), Handle(b), Handle(c), flag});
}

void EmShaderContext::SetMrtDepthEnable(int32_t enable, const EmVector* a, const EmVector* b, int32_t flag) {
  state_.mrtDepthEnable = enable;
  CommandEntry* entry = Record(Opcode::SetMrtDepthEnable);
  entry->SetInts({enable, Handle(a), Handle(b), flag});
}

void EmShaderContext::ApplyMrtGlare(int32_t set) {
  CommandEntry* entry = Record(Opcode::ApplyMrtGlare);
  entry->SetInts({set});
}

void EmShaderContext::SetPixelShaderConstantF(int32_t reg, const float* values, int32_t count) {
  if (!recorder_->AppendConstants(Opcode::SetPixelShaderConstantF, CommandSource::Shader, reg, values, count,
                                  kPixelConstantRegisters)) {
    recorder_->CountRefusal();
  }
}

void EmShaderContext::SetLodViewportEnable(int32_t enable, const EmVector& scale, int32_t flag) {
  state_.lodViewportEnable = enable;
  state_.lodViewportScale = scale;
  CommandEntry* entry = Record(Opcode::SetLodViewportEnable);
  entry->SetInts({enable, flag});
  entry->f = {scale.x, scale.y, scale.z, scale.w};
  entry->floatCount = 4;
}

void EmShaderContext::SetFixProjectionXEnable(int32_t enable, const EmVector* vector, int32_t flag) {
  state_.fixProjectionXEnable = enable;
  CommandEntry* entry = Record(Opcode::SetFixProjectionXEnable);
  entry->SetInts({enable, vector != nullptr, flag});
  if (vector != nullptr) {
    entry->f = {vector->x, vector->y, vector->z, vector->w};
    entry->floatCount = 4;
  }
}

}  // namespace Qo::Eva
