/*
 * Records shader settings as commands in a draw context's recorder and keeps the latest value of
 * many of them in state_. A typical setter updates state_ first and then appends an entry with the
 * arguments, so the getters answer from state_ at once, without waiting for playback. The Apply
 * methods record a command of their own in sequence with the setters. Light and pixel constant
 * indices are checked before they touch an array, and bad ones are counted as refusals by the
 * setters.
 */
#include "Recorder.h"
#include "qocore/Camera.h"
#include "qocore/Draw.h"
#include "qocore/ShaderContext.h"

namespace Qo::Eva {

namespace {
constexpr int32_t kPixelConstantRegisters = 256;
}  // namespace

// Both pointers are kept as given. The recorder must not be null, since Record uses it without a
// check.
EmShaderContext::EmShaderContext(EmDrawContext* owner, detail::Recorder* recorder)
    : owner_(owner), recorder_(recorder) {}

// The entry already has its frame, priority and place in the log when it is returned; callers then
// add floats or raw data. It points into the recorder's log, so it must not be kept past ClearLog.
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

void EmShaderContext::SetProjectionMatrix(const EmMatrix& projection) {
  state_.projection = projection;
  EmFrustum frustum;
  // Near and far are worked out from the matrix. If that fails, the previous pair stays in state_,
  // though the new projection is still stored and recorded.
  if (frustum.SetPerspectiveLH(projection)) {
    state_.nearClip = frustum.GetNear();
    state_.farClip = frustum.GetFar();
  }
  Record(Opcode::SetProjectionMatrix)->SetData(&projection, sizeof(EmMatrix));
}

// kept refers to the field of state_ that belongs to the opcode, so each caller must pass a
// matching pair. A mismatch would compile and leave state_ and the log disagreeing.
void EmShaderContext::RecordMatrix(Opcode opcode, EmMatrix& kept, const EmMatrix& value) {
  kept = value;
  Record(opcode)->SetData(&value, sizeof(EmMatrix));
}

void EmShaderContext::SetViewMatrixPrev(const EmMatrix& view) {
  RecordMatrix(Opcode::SetViewMatrixPrev, state_.viewPrev, view);
}

void EmShaderContext::SetProjectionMatrixPrev(const EmMatrix& projection) {
  RecordMatrix(Opcode::SetProjectionMatrixPrev, state_.projectionPrev, projection);
}

void EmShaderContext::SetLightProjectionMatrix_SM(const EmMatrix& projection) {
  RecordMatrix(Opcode::SetLightProjectionMatrix_SM, state_.lightProjectionSM, projection);
}

void EmShaderContext::SetLightViewMatrix_SM(const EmMatrix& view) {
  RecordMatrix(Opcode::SetLightViewMatrix_SM, state_.lightViewSM, view);
}

// No matrix is built here: the two numbers are stored and recorded as they come. The _SM and _PM
// settings have separate fields and opcodes, so setting one leaves the other alone.
void EmShaderContext::SetLightScaleBiasMatrix_SM(float width, float height) {
  state_.lightScaleBiasSM[0] = width;
  state_.lightScaleBiasSM[1] = height;
  Record(Opcode::SetLightScaleBiasMatrix_SM)->SetFloats({width, height});
}

void EmShaderContext::SetLightProjectionMatrix_PM(const EmMatrix& projection) {
  RecordMatrix(Opcode::SetLightProjectionMatrix_PM, state_.lightProjectionPM, projection);
}

void EmShaderContext::SetLightViewMatrix_PM(const EmMatrix& view) {
  RecordMatrix(Opcode::SetLightViewMatrix_PM, state_.lightViewPM, view);
}

void EmShaderContext::SetLightScaleBiasMatrix_PM(float width, float height) {
  state_.lightScaleBiasPM[0] = width;
  state_.lightScaleBiasPM[1] = height;
  Record(Opcode::SetLightScaleBiasMatrix_PM)->SetFloats({width, height});
}

void EmShaderContext::SetShadowMapParameter(float size, float depthBias, float depthBiasScale, int32_t flag) {
  state_.shadowMapSize = size;
  state_.shadowMapDepthBias = depthBias;
  state_.shadowMapDepthBiasScale = depthBiasScale;
  state_.shadowMapFlag = flag;
  // The flag travels with the integers and the other three values with the floats, in the order
  // size, bias, bias scale. Whatever reads the entry depends on that order.
  Record(Opcode::SetShadowMapParameter, {flag})->SetFloats({size, depthBias, depthBiasScale});
}

void EmShaderContext::SetShadowMapColor(const EmColor& colour, int32_t flag) {
  state_.shadowMapColor = colour;
  state_.shadowMapColorFlag = flag;
  // The colour is written out channel by channel as r, g, b, a, so the entry does not depend on
  // the layout of EmColor.
  Record(Opcode::SetShadowMapColor, {flag})->SetFloats({colour.r, colour.g, colour.b, colour.a});
}

void EmShaderContext::SetElapsedTime(const EmVector& time) {
  state_.elapsedTime = time;
  RecordVector(Opcode::SetElapsedTime, {}, time);
}

void EmShaderContext::SetFadeColor(const EmVector& colourA, const EmVector& colourB, const EmVector& colourC,
                                   float value, int32_t flag) {
  state_.fadeColor[0] = colourA;
  state_.fadeColor[1] = colourB;
  state_.fadeColor[2] = colourC;
  state_.fadeValue = value;
  state_.fadeFlag = flag;
  CommandEntry* entry = Record(Opcode::SetFadeColor, {flag});
  entry->SetFloats({value});
  // The three colours are sent as one block from the array in state_, so they must be assigned
  // before this line. The single value goes separately as a float.
  entry->SetData(state_.fadeColor, sizeof state_.fadeColor);
}

void EmShaderContext::SetPixelShaderConstant(EmPshConst id, const EmVector& value) {
  // The id indexes pixelConstants, so it is checked before the write, and a bad one changes no
  // state and records nothing.
  if (id < 0 || id >= EmShaderStateShadow::kPixelConstants) return recorder_->CountRefusal();
  state_.pixelConstants[id] = value;
  // The id doubles as the register number. AppendConstants reads four floats starting at x, which
  // relies on x, y, z and w lying next to each other in EmVector.
  SetPixelShaderConstantF(id, &value.x, 1);
}

EmVector EmShaderContext::GetPixelShaderConstant(EmPshConst id) const {
  // An out-of-range id gives a value-initialised vector, and unlike in the setter no refusal is
  // counted.
  if (id < 0 || id >= EmShaderStateShadow::kPixelConstants) return {};
  return state_.pixelConstants[id];
}

// These come from the last projection that SetProjectionMatrix could take apart, or are the
// initial values if there was none.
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
  // Ten floats in a fixed order: near, far, the four of the colour, then the four of the
  // parameter. Enable and flag are the entry's two integers.
  entry->SetFloats({nearDistance, farDistance, colour.x, colour.y, colour.z, colour.w, parameter.x, parameter.y,
                    parameter.z, parameter.w});
}

void EmShaderContext::SetFogEnable(int32_t enable, const float* nearDistance, const float* farDistance,
                                   const EmVector* colour, const EmVector* parameter, int32_t flag) {
  // A null pointer means keep the current value. With near 10 and far 100 stored, passing just a
  // far distance of 200 records 10 and 200. Since the arguments are values by now, this calls the
  // other overload, which stores and records the full set.
  SetFogEnable(enable, nearDistance != nullptr ? *nearDistance : state_.fogNear,
               farDistance != nullptr ? *farDistance : state_.fogFar, colour != nullptr ? *colour : state_.fogColor,
               parameter != nullptr ? *parameter : state_.fogParameter, flag);
}

// Returns the last values set, whether or not fog is enabled.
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

// The entry keeps the three addresses as integers; the vectors are neither read nor copied here,
// and state_ takes just the enable value.
void EmShaderContext::SetMrtGlareEnable(int32_t enable, const EmVector* a, const EmVector* b, const EmVector* c,
                                        int32_t flag) {
  state_.mrtGlareEnable = enable;
  Record(Opcode::SetMrtGlareEnable, {enable, detail::Handle(a), detail::Handle(b), detail::Handle(c), flag});
}

void EmShaderContext::SetMrtGlareEnable(int32_t enable, const float* scalar0, const EmColor* colour,
                                        const float* scalar1, int32_t flag) {
  state_.mrtGlareEnable = enable;
  // A null argument leaves the stored value as it was.
  if (scalar0 != nullptr) state_.mrtGlareScalar0 = *scalar0;
  if (colour != nullptr) state_.mrtGlareColor = *colour;
  if (scalar1 != nullptr) state_.mrtGlareScalar1 = *scalar1;
  const EmColor& c = state_.mrtGlareColor;
  // All six floats are recorded each time, filled from state_ where an argument was null. With
  // just scalar0 given as 0.5, the entry holds 0.5 followed by the stored colour and scalar1. The
  // handles are recorded too, so the entry still shows which arguments were passed.
  Record(Opcode::SetMrtGlareEnable,
         {enable, detail::Handle(scalar0), detail::Handle(colour), detail::Handle(scalar1), flag})
      ->SetFloats({state_.mrtGlareScalar0, c.r, c.g, c.b, c.a, state_.mrtGlareScalar1});
}

void EmShaderContext::SetMrtDepthEnable(int32_t enable, const EmVector* a, const EmVector* b, int32_t flag) {
  state_.mrtDepthEnable = enable;
  // As with the vector form of SetMrtGlareEnable, what is recorded is the addresses and not the
  // vectors' contents.
  Record(Opcode::SetMrtDepthEnable, {enable, detail::Handle(a), detail::Handle(b), flag});
}

void EmShaderContext::ApplyMrtGlare(int32_t set) { Record(Opcode::ApplyMrtGlare, {set}); }

void EmShaderContext::SetPixelShaderConstantF(int32_t reg, const float* values, int32_t count) {
  // The recorder checks the range and counts the refusal. Values sent this way do not reach
  // state_.pixelConstants, so GetPixelShaderConstant will not return them.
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
  // The middle integer is 1 or 0 and tells a reader of the entry whether the four floats follow.
  // The vector itself is not kept in state_.
  CommandEntry* entry = Record(Opcode::SetFixProjectionXEnable, {enable, vector != nullptr, flag});
  if (vector != nullptr) {
    entry->SetFloats({vector->x, vector->y, vector->z, vector->w});
  }
}

// The enable value is read now, while recording, so a later SetFixProjectionXEnable does not alter
// this command.
void EmShaderContext::ApplyFixProjXEnable() { Record(Opcode::ApplyFixProjXEnable, {state_.fixProjectionXEnable}); }

// Lights.

void EmShaderContext::RecordVector(Opcode opcode, std::initializer_list<int64_t> ints, const EmVector& value) {
  Record(opcode, ints)->SetFloats({value.x, value.y, value.z, value.w});
}

// Returns true when the index is bad, having already counted the refusal, so callers just return.
// It must be called before the index is used, because the light arrays have exactly kLights
// elements to offer.
bool EmShaderContext::RefuseLight(int32_t light) const {
  if (light >= 0 && light < EmShaderLightState::kLights) return false;
  recorder_->CountRefusal();
  return true;
}

void EmShaderContext::SetLightDirection(int32_t light, const EmVector& direction) {
  // Leaving here keeps state_ and the log in step: a refused light changes neither.
  if (RefuseLight(light)) return;
  state_.lights.direction[light] = direction;
  RecordVector(Opcode::SetLightDirection, {light}, direction);
}

void EmShaderContext::GetLightDirection(EmVector& direction, int32_t light) const {
  // For a bad index the caller's vector is left untouched, so it should hold a sensible value
  // beforehand. Unlike GetPixelShaderConstant, this getter counts a refusal.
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

// There is one rim colour for all lights, so no index is checked or recorded. The front and back
// factors are set by a separate command and are not touched here.
void EmShaderContext::SetLightRimColor(const EmVector& colour) {
  state_.lights.rimColor = colour;
  RecordVector(Opcode::SetLightRimColor, {}, colour);
}

void EmShaderContext::SetLightRimColorParam(float front, float back) {
  state_.lights.rimFront = front;
  state_.lights.rimBack = back;
  Record(Opcode::SetLightRimColorParam)->SetFloats({front, back});
}

// The upper, middle and lower colours are three independent commands; changing one neither resends
// nor resets the other two.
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

// The entry carries no light values, so its place in the log after the light setters matters.
void EmShaderContext::ApplyLightVectorParameter() { Record(Opcode::ApplyLightVectorParameter); }

void EmShaderContext::ApplyLightColorParameter() { Record(Opcode::ApplyLightColorParameter); }

}  // namespace Qo::Eva
