// The shader context of a draw context: camera matrices, fog, and shader switches. Setters are
// recorded like device commands; getters answer from the CPU-side copy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "qocore/Command.h"
#include "qocore/Export.h"
#include "qocore/Types.h"

namespace Qo::Eva {

class EmDrawContext;
namespace detail {
class Recorder;
struct ShaderAccess;
}  // namespace detail

// The lights of a shader context: what the light setters keep and the two apply calls upload.
struct EmShaderLightState {
  static constexpr int32_t kLights = 4;
  std::array<EmVector, kLights> direction{{{0.0f, 0.0f, 1.0f, 0.0f},
                                           {0.0f, 0.0f, 1.0f, 0.0f},
                                           {0.0f, 0.0f, 1.0f, 0.0f},
                                           {0.0f, 0.0f, 1.0f, 0.0f}}};
  std::array<EmVector, kLights> diffuse{};
  std::array<EmVector, kLights> specular{};
  EmVector rimColor{};
  float rimFront = 0.0f, rimBack = 0.0f;
  EmVector hemiSphereUpper{}, hemiSphereMiddle{}, hemiSphereLower{};
  bool operator==(const EmShaderLightState&) const = default;
};

struct EmShaderStateShadow {
  static constexpr int32_t kPixelConstants = 256;
  EmMatrix view = EmMathConst::mIdentity;
  EmMatrix viewAtLastFrameEnd = EmMathConst::mIdentity;
  EmMatrix projection = EmMathConst::mIdentity;
  EmMatrix world = EmMathConst::mIdentity;
  float nearClip = 0.1f, farClip = 1000.0f;
  int32_t fogEnable = 0;
  float fogNear = 0.0f, fogFar = 0.0f;
  EmVector fogColor{}, fogParameter{};
  int32_t fogFlag = 0;
  float heightFog[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int32_t skinningEnable = 1, skinningMode = 0;
  int32_t mrtGlareEnable = 0;
  int32_t mrtDepthEnable = 0;
  int32_t lodViewportEnable = 0;
  EmVector lodViewportScale{1.0f, 1.0f, 1.0f, 1.0f};
  int32_t fixProjectionXEnable = 0;
  EmShaderLightState lights;
  // What SetViewMatrixPrev and SetProjectionMatrixPrev gave (the previous frame's camera as the
  // caller sees it); viewAtLastFrameEnd above is kept by the engine itself.
  EmMatrix viewPrev = EmMathConst::mIdentity;
  EmMatrix projectionPrev = EmMathConst::mIdentity;
  // Shadow maps and projected maps: the light's projection and view and the scale-bias size.
  EmMatrix lightProjectionSM = EmMathConst::mIdentity, lightViewSM = EmMathConst::mIdentity;
  EmMatrix lightProjectionPM = EmMathConst::mIdentity, lightViewPM = EmMathConst::mIdentity;
  float lightScaleBiasSM[2] = {0.0f, 0.0f}, lightScaleBiasPM[2] = {0.0f, 0.0f};
  // SetShadowMapParameter: size, depth bias, depth-bias scale, flag.
  float shadowMapSize = 0.0f, shadowMapDepthBias = 0.0f, shadowMapDepthBiasScale = 0.0f;
  int32_t shadowMapFlag = 0;
  EmColor shadowMapColor{1.0f, 1.0f, 1.0f, 1.0f};
  int32_t shadowMapColorFlag = 0;
  // The MRT glare values of the pointer form (kept when a pointer is null).
  float mrtGlareScalar0 = 0.0f, mrtGlareScalar1 = 0.0f;
  EmColor mrtGlareColor{};
  EmVector elapsedTime{};
  EmVector fadeColor[3] = {};
  float fadeValue = 0.0f;
  int32_t fadeFlag = 0;
  // Named pixel constants by EmPshConst id (the id is the pixel-shader register).
  std::array<EmVector, kPixelConstants> pixelConstants{};
  bool operator==(const EmShaderStateShadow&) const = default;
};

class QOCORE_API EmShaderContext {
 public:
  EmShaderContext(const EmShaderContext&) = delete;
  EmShaderContext& operator=(const EmShaderContext&) = delete;

  void ApplyInitialShaderParameter();

  void SetViewMatrix(const EmMatrix& view);
  // The world matrix of the following draws (the particle draw takes its translation).
  void SetWorldMatrix(const EmMatrix& world);
  void GetWorldMatrix(EmMatrix& world) const { world = state_.world; }
  void GetViewMatrix(EmMatrix& view) const { view = state_.view; }
  // The view matrix as it stood when the previous frame's command buffer closed.
  void GetViewMatrixPrev(EmMatrix& view) const { view = state_.viewAtLastFrameEnd; }
  void GetProjectionMatrix(EmMatrix& projection) const { projection = state_.projection; }
  void GetNearFar(float& nearClip, float& farClip) const;
  // Near and far follow a left-handed perspective projection; another matrix leaves them.
  void SetProjectionMatrix(const EmMatrix& projection);
  // The previous frame's camera, for the velocity of the following draws (see viewPrev).
  void SetViewMatrixPrev(const EmMatrix& view);
  void SetProjectionMatrixPrev(const EmMatrix& projection);

  // The light's matrices of the shadow map (_SM) and of the projected map (_PM); the scale-bias
  // matrix maps clip space onto a map of width x height texels.
  void SetLightProjectionMatrix_SM(const EmMatrix& projection);
  void SetLightViewMatrix_SM(const EmMatrix& view);
  void SetLightScaleBiasMatrix_SM(float width, float height);
  void SetLightProjectionMatrix_PM(const EmMatrix& projection);
  void SetLightViewMatrix_PM(const EmMatrix& view);
  void SetLightScaleBiasMatrix_PM(float width, float height);
  void SetShadowMapParameter(float size, float depthBias, float depthBiasScale, int32_t flag);
  void SetShadowMapColor(const EmColor& colour, int32_t flag);

  void SetElapsedTime(const EmVector& time);
  void SetFadeColor(const EmVector& colourA, const EmVector& colourB, const EmVector& colourC, float value,
                    int32_t flag);
  // A pixel constant the engine knows by its EmPshConst id; an id outside 0 to 255 is refused.
  void SetPixelShaderConstant(EmPshConst id, const EmVector& value);
  // Zeros for an id out of range.
  EmVector GetPixelShaderConstant(EmPshConst id) const;

  // Fog: distances, colour and a parameter vector; the trailing flag is passed through.
  void SetFogEnable(int32_t enable, float nearDistance, float farDistance, const EmVector& colour,
                    const EmVector& parameter, int32_t flag = 0);
  // The same from addresses; a null address keeps that value as it is.
  void SetFogEnable(int32_t enable, const float* nearDistance, const float* farDistance, const EmVector* colour,
                    const EmVector* parameter, int32_t flag);
  int32_t GetFogEnable() const { return state_.fogEnable; }
  void GetFogInfo(float& nearDistance, float& farDistance, EmVector& colour, EmVector& parameter) const;
  void SetHeightFog(float a, float b, float c, float d);
  void GetHeightFogInfo(float& a, float& b, float& c, float& d) const;
  void ApplyFogParameter();

  void SetSkinningEnable(int32_t enable, int32_t mode);
  int32_t GetSkinningEnable() const { return state_.skinningEnable; }

  void SetMrtGlareEnable(int32_t enable, const EmVector* a, const EmVector* b, const EmVector* c, int32_t flag);
  // The glare's two scalars and colour; the values are kept (a null address keeps that value).
  void SetMrtGlareEnable(int32_t enable, const float* scalar0, const EmColor* colour, const float* scalar1,
                         int32_t flag);
  // Switching off with no values at all, which either form above would take.
  void SetMrtGlareEnable(int32_t enable, std::nullptr_t, std::nullptr_t, std::nullptr_t, int32_t flag) {
    SetMrtGlareEnable(enable, static_cast<const EmVector*>(nullptr), nullptr, nullptr, flag);
  }
  int32_t GetMrtGlareEnable() const { return state_.mrtGlareEnable; }
  void SetMrtDepthEnable(int32_t enable, const EmVector* a, const EmVector* b, int32_t flag);
  int32_t GetMrtDepthEnable() const { return state_.mrtDepthEnable; }
  void ApplyMrtGlare(int32_t set);

  void SetPixelShaderConstantF(int32_t reg, const float* values, int32_t count);
  // scale = (sx, sy, 1/sx, 1/sy)
  void SetLodViewportEnable(int32_t enable, const EmVector& scale, int32_t flag);
  void SetFixProjectionXEnable(int32_t enable, const EmVector* vector, int32_t flag);
  // Hands the projection fix set last to the shaders; recorded with the enable in force.
  void ApplyFixProjXEnable();

  // Lights 0 to kLights - 1; another light index is refused (counted, nothing recorded or
  // changed) and leaves GetLightDirection's output as it was.
  void SetLightDirection(int32_t light, const EmVector& direction);
  void GetLightDirection(EmVector& direction, int32_t light) const;
  void SetLightDiffuseColor(int32_t light, const EmVector& colour);
  void SetLightSpecularColor(int32_t light, const EmVector& colour);
  void SetLightRimColor(const EmVector& colour);
  void SetLightRimColorParam(float front, float back);
  void SetHemiSphereUpperColor(const EmVector& colour);
  void SetHemiSphereMiddleColor(const EmVector& colour);
  void SetHemiSphereLowerColor(const EmVector& colour);
  // Upload the lights set on this context, into the same registers of the vertex and the pixel
  // stage (the simulator writes them into both register files when it meets the call):
  // the vectors: the four light directions to c(kLightDirectionRegister + light);
  // the colours: the four diffuse colours from kLightDiffuseRegister, the four specular colours
  // from kLightSpecularRegister, the rim colour, (rim front, rim back, 0, 0), and the hemisphere's
  // upper, middle and lower colours, one register each from kLightRimRegister on.
  void ApplyLightVectorParameter();
  void ApplyLightColorParameter();
  static constexpr int32_t kLightDirectionRegister = 60;
  static constexpr int32_t kLightDiffuseRegister = 64;
  static constexpr int32_t kLightSpecularRegister = 68;
  static constexpr int32_t kLightRimRegister = 72;  // 72 colour, 73 parameters
  static constexpr int32_t kHemiSphereRegister = 74;  // 74 upper, 75 middle, 76 lower

  const EmShaderStateShadow& GetStateShadow() const { return state_; }

 private:
  friend class EmDrawContext;
  friend class EmGeDeviceContext;
  friend struct detail::ShaderAccess;
  EmShaderContext(EmDrawContext* owner, detail::Recorder* recorder);
  // Appends an entry with its integer arguments.
  CommandEntry* Record(Opcode opcode, std::initializer_list<int64_t> ints = {});
  // Records a command whose floats are one vector.
  void RecordVector(Opcode opcode, std::initializer_list<int64_t> ints, const EmVector& value);
  bool RefuseLight(int32_t light) const;
  // Keeps a matrix in the shadow state and records it as the entry's data.
  void RecordMatrix(Opcode opcode, EmMatrix& kept, const EmMatrix& value);

  EmDrawContext* owner_;
  detail::Recorder* recorder_;
  EmShaderStateShadow state_;
};

}  // namespace Qo::Eva
