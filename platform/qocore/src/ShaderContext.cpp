#include "Recorder.h"
#include "qocore/Draw.h"
#include "qocore/ShaderContext.h"

namespace Qo::Eva {

namespace {
constexpr int32_t kPixelConstantRegisters = 256;
}  // namespace

EmShaderContext::EmShaderContext(EmDrawContext* owner, detail::Recorder* recorder)
    : owner_(owner), recorder_(recorder) {}

CommandEntry* EmShaderContext::Record(Opcode opcode, std::initializer_list<int64_t> ints) {
  CommandEntry* entry = &recorder_->Append(opcode, CommandSource::Shader);
  entry->SetInts(ints);
  return entry;
}

void EmShaderContext::ApplyInitialShaderParameter() { Record(Opcode::ApplyInitialShaderParameter); }

void EmShaderContext::SetViewMatrix(const EmMatrix& view) {
  state_.view = view;
  CommandEntry* entry = Record(Opcode::SetViewMatrix);
  entry->SetData(&view, sizeof(EmMatrix));
}

void EmShaderContext::SetWorldMatrix(const EmMatrix& world) {
  state_.world = world;
  CommandEntry* entry = Record(Opcode::SetWorldMatrix);
  entry->SetData(&world, sizeof(EmMatrix));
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
  CommandEntry* entry = Record(Opcode::SetFogEnable, {enable, flag});
  entry->SetFloats({nearDistance, farDistance, colour.x, colour.y, colour.z, colour.w, parameter.x, parameter.y,
                    parameter.z, parameter.w});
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
  entry->SetFloats({a, b, c, d});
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
  Record(Opcode::SetSkinningEnable, {enable, mode});
}

void EmShaderContext::SetMrtGlareEnable(int32_t enable, const EmVector* a, const EmVector* b, const EmVector* c,
                                        int32_t flag) {
  state_.mrtGlareEnable = enable;
  Record(Opcode::SetMrtGlareEnable, {enable, detail::Handle(a), detail::Handle(b), detail::Handle(c), flag});
}

void EmShaderContext::SetMrtDepthEnable(int32_t enable, const EmVector* a, const EmVector* b, int32_t flag) {
  state_.mrtDepthEnable = enable;
  Record(Opcode::SetMrtDepthEnable, {enable, detail::Handle(a), detail::Handle(b), flag});
}

void EmShaderContext::ApplyMrtGlare(int32_t set) { Record(Opcode::ApplyMrtGlare, {set}); }

void EmShaderContext::SetPixelShaderConstantF(int32_t reg, const float* values, int32_t count) {
  recorder_->AppendConstants(Opcode::SetPixelShaderConstantF, CommandSource::Shader, reg, values, count,
                             kPixelConstantRegisters);
}

void EmShaderContext::SetLodViewportEnable(int32_t enable, const EmVector& scale, int32_t flag) {
  state_.lodViewportEnable = enable;
  state_.lodViewportScale = scale;
  CommandEntry* entry = Record(Opcode::SetLodViewportEnable, {enable, flag});
  entry->SetFloats({scale.x, scale.y, scale.z, scale.w});
}

void EmShaderContext::SetFixProjectionXEnable(int32_t enable, const EmVector* vector, int32_t flag) {
  state_.fixProjectionXEnable = enable;
  CommandEntry* entry = Record(Opcode::SetFixProjectionXEnable, {enable, vector != nullptr, flag});
  if (vector != nullptr) {
    entry->SetFloats({vector->x, vector->y, vector->z, vector->w});
  }
}

void EmShaderContext::ApplyFixProjXEnable() { Record(Opcode::ApplyFixProjXEnable, {state_.fixProjectionXEnable}); }

// Lights.

void EmShaderContext::RecordVector(Opcode opcode, std::initializer_list<int64_t> ints, const EmVector& value) {
  Record(opcode, ints)->SetFloats({value.x, value.y, value.z, value.w});
}

bool EmShaderContext::RefuseLight(int32_t light) const {
  if (light >= 0 && light < EmShaderLightState::kLights) return false;
  recorder_->CountRefusal();
  return true;
}

void EmShaderContext::SetLightDirection(int32_t light, const EmVector& direction) {
  if (RefuseLight(light)) return;
  state_.lights.direction[light] = direction;
  RecordVector(Opcode::SetLightDirection, {light}, direction);
}

void EmShaderContext::GetLightDirection(EmVector& direction, int32_t light) const {
  if (RefuseLight(light)) return;
  direction = state_.lights.direction[light];
}

void EmShaderContext::SetLightDiffuseColor(int32_t light, const EmVector& colour) {
  if (RefuseLight(light)) return;
  state_.lights.diffuse[light] = colour;
  RecordVector(Opcode::SetLightDiffuseColor, {light}, colour);
}

void EmShaderContext::SetLightSpecularColor(int32_t light, const EmVector& colour) {
  if (RefuseLight(light)) return;
  state_.lights.specular[light] = colour;
  RecordVector(Opcode::SetLightSpecularColor, {light}, colour);
}

void EmShaderContext::SetLightRimColor(const EmVector& colour) {
  state_.lights.rimColor = colour;
  RecordVector(Opcode::SetLightRimColor, {}, colour);
}

void EmShaderContext::SetLightRimColorParam(float front, float back) {
  state_.lights.rimFront = front;
  state_.lights.rimBack = back;
  Record(Opcode::SetLightRimColorParam)->SetFloats({front, back});
}

void EmShaderContext::SetHemiSphereUpperColor(const EmVector& colour) {
  state_.lights.hemiSphereUpper = colour;
  RecordVector(Opcode::SetHemiSphereUpperColor, {}, colour);
}

void EmShaderContext::SetHemiSphereMiddleColor(const EmVector& colour) {
  state_.lights.hemiSphereMiddle = colour;
  RecordVector(Opcode::SetHemiSphereMiddleColor, {}, colour);
}

void EmShaderContext::SetHemiSphereLowerColor(const EmVector& colour) {
  state_.lights.hemiSphereLower = colour;
  RecordVector(Opcode::SetHemiSphereLowerColor, {}, colour);
}

void EmShaderContext::ApplyLightVectorParameter() { Record(Opcode::ApplyLightVectorParameter); }

void EmShaderContext::ApplyLightColorParameter() { Record(Opcode::ApplyLightColorParameter); }

}  // namespace Qo::Eva
