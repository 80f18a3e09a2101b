// The scene singleton the host constructs and keeps for the life of the renderer: what the host
// tells the renderer about its scene (cameras, lights, fog, shadow, glare, fills, edges, resource
// ids), the managers of the scene's textures, grass map and shadow fit, and the per-frame set-up
// that turns that data into shader state. The host initialises and finalises it within the
// initialised life of the GameRenderPass, whose singletons it uses.
#pragma once

#include <cstdint>

#include "qocore/Types.h"
#include "renderpass/framework/Export.h"
#include "renderpass/framework/RenderPassInterface.h"
#include "renderpass/framework/SamplerManager.h"
#include "renderpass/framework/Singleton.h"
#include "scene/CommonSceneShadow.h"
#include "scene/GrassActionManager.h"
#include "scene/SceneParameters.h"
#include "scene/SceneTextureManagers.h"

namespace Qo {
class SingletonObjList;
}
namespace Qo::Eva {
class EmCamera;
class EmDrawContext;
class EmTextureContainer;
struct EmLight;
}  // namespace Qo::Eva
namespace Qo::PostFx {
struct PostFxState_Pelta;
}

namespace Qo::Game::Common {

// Gives the scene its virtual table ahead of the singleton base.
class QO_RENDERPASS_API SceneLayoutFixer {
 public:
  virtual ~SceneLayoutFixer() = default;
};

class QO_RENDERPASS_API Scene : public SceneLayoutFixer, public Qo::Singleton<Scene> {
 public:
  using EmCamera = Qo::Eva::EmCamera;
  using EmColor = Qo::Eva::EmColor;
  using EmDrawContext = Qo::Eva::EmDrawContext;
  using EmLight = Qo::Eva::EmLight;
  using EmMatrix = Qo::Eva::EmMatrix;
  using EmTextureContainer = Qo::Eva::EmTextureContainer;
  using EmVector = Qo::Eva::EmVector;

  struct InitConfig {
    int32_t initFlag;  // handed to the lighting interface: non-zero skips its light upload
  };

  // A summary of a sub-buffer record's (drawType, backType) pair.
  enum CharaSubBufferDrawType : int32_t {
    CHARA_SUB_BUFFER_DRAW_TYPE_0 = 0,
    CHARA_SUB_BUFFER_DRAW_TYPE_1 = 1,
    CHARA_SUB_BUFFER_DRAW_TYPE_2 = 2,
    CHARA_SUB_BUFFER_DRAW_TYPE_3 = 3,
    CHARA_SUB_BUFFER_DRAW_TYPE_4 = 4,
    CHARA_SUB_BUFFER_DRAW_TYPE_5 = 5,
  };
  enum SmallSceneType : int32_t {
    SMALL_SCENE_NONE = 0,
    SMALL_SCENE_TYPE_1 = 1,
    SMALL_SCENE_TYPE_2 = 2,
  };
  enum GlareTarget : int32_t {
    GLARE_TARGET_SCENE = 0,
    GLARE_TARGET_VFX = 1,
  };

  static constexpr uint32_t SCENE_PARAMETER_NUM = 1;
  static constexpr uint32_t EFFECT_EDGE_NUM = 32;
  static constexpr uint32_t CHARA_SUB_BUFFER_NUM = 32;
  static constexpr uint32_t SAMPLER_NUM = 4;

  // ---- life cycle ----
  Scene();
  ~Scene() override;
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  void Initialize(const InitConfig& config);
  void Initialize();
  void Start();
  void Finalize();

  // ---- parameter-set selection ----
  void ChangeSceneParameter(const uint32_t& id);
  uint32_t GetSceneParameterId() const { return sceneParameterId; }

  // ---- records of the current set ----
  const EmVector& GetAmbOclColor() const;
  void SetAmbOclColor(const EmVector& color);
  void GetFog(FogParam& out) const;
  void SetFog(const FogParam& param);
  void GetHeightFog(HeightFogParam& out) const;
  void SetHeightFog(const HeightFogParam& param);
  void GetShadowParam(ShadowParam& out) const;
  void SetShadowParam(const ShadowParam& param);
  void SetShadowParameter(int level);
  void GetGlare(GlareParam& out) const;
  void SetGlare(const GlareParam& param);
  void GetGlareVFX(GlareParam& out) const;
  void SetGlareVFX(const GlareParam& param);
  void GetGlareChara(EmColor& out) const;
  void SetGlareChara(const EmColor& color);
  void GetDfdAutoAdjustment(DfdAaParam& out) const;
  void SetDfdAutoAdjustment(const DfdAaParam& param);
  void GetBgFill(BgFillParam& out) const;
  void SetBgFill(const BgFillParam& param);
  int IsBgFillEnabled() const;
  void GetHUDCharaEdge(HUDCharaEdgeParam& out) const;
  // A record with a distance or colour that is not a finite number is refused (nothing changes).
  void SetHUDCharaEdge(const HUDCharaEdgeParam& param);
  int IsHUDCharaEdge() const;
  void GetShimmerDof(ShimmerDOFParam& out) const;
  void SetShimmerDof(const ShimmerDOFParam& param);
  void GetFilter(FilterParam& out) const;
  void SetFilter(const FilterParam& param);
  void GetSoftParticle(SoftParticleParam& out) const;
  void SetSoftParticle(const SoftParticleParam& param);
  void GetDiffuseVFX(EmVector& out) const;
  void SetDiffuseVFX(const EmVector& diffuse);
  // By set index rather than the current id; index 1 or more does nothing.
  void GetBgFillPe(BgFillParam& out, uint32_t index) const;
  void SetBgFillPe(const BgFillParam& param, uint32_t index);
  int IsBgFillPeEnabled(uint32_t index) const;

  // ---- lights of the current set (angles in degrees) ----
  void SetLightDir(int i, float x, float y, float z);
  EmVector GetLightDirection(int i);
  void SetLightRotDir(int i, float a, float b);
  EmVector GetLightRotDir(int i);
  void SetBGLightDir(float x, float y, float z);
  void SetBGLightRotDir(float a, float b);
  void GetBGLightRotDir(EmVector& out) const;
  void SetVFXLightDir(float x, float y, float z);
  void SetVFXLightRotDir(float a, float b);
  EmVector GetVFXLightDir() const;
  EmVector GetVFXLightRotDir() const;
  EmLight* GetLight(int i);
  EmLight* GetBGLight();

  // ---- cameras of the current set (settings are copied; the scene keeps its own objects) ----
  void SetMainCamera(const EmCamera* camera);
  void SetMainPrevCamera(const EmCamera* camera);
  void SetDevCamera(const EmCamera* camera);
  void SetDevPrevCamera(const EmCamera* camera);
  const EmCamera* GetMainCamera() const;
  const EmCamera* GetMainPrevCamera() const;
  const EmCamera* GetDevCamera() const;
  const EmCamera* GetDevPrevCamera() const;

  // ---- scene-wide settings ----
  void SetClearColor(const EmVector& color) { clearColor = color; }
  const EmVector& GetClearColor() const { return clearColor; }
  void SetLightIndex(int index) { lightIndex = index; }
  int GetLightIndex() const { return lightIndex; }
  void EnableUpdateLightUI(int enable) { updateLightUI = enable; }
  int IsUpdateLightUI() const { return updateLightUI; }
  void EnableDispLightDir(int i, int on);
  int IsDispLightDir(int i) const;
  void SetEnvMap(EmTextureContainer* texture) { envMap = texture; }
  const EmTextureContainer* GetEnvMap() const { return envMap; }
  void EnablePrevCamera(int enable) { prevCameraEnabled = enable; }
  int IsPrevCameraEnabled() const { return prevCameraEnabled; }
  void EnablePrevCameraManaging(int enable) { prevCameraManaged = enable; }
  int IsPrevCameraManaged() const { return prevCameraManaged; }
  void SetBgTransparent(int enable) { bgTransparent = enable; }
  int IsBgTransparentEnabled() const { return bgTransparent; }
  void SetFarBg(const FarBgParam& param) { farBg = param; }
  void GetFarBg(FarBgParam& out) const { out = farBg; }
  int IsFarBgEnabled() const { return farBg.enable; }
  void SetSmallSceneType(SmallSceneType type) { smallSceneType = type; }
  SmallSceneType GetSmallSceneType() const { return smallSceneType; }
  int IsSmallSceneEnabled() const { return smallSceneType != SMALL_SCENE_NONE ? 1 : 0; }
  void EnableCastShadowMap(int enable) { castShadowMap = enable; }
  int IsCastShadowMap() const { return castShadowMap; }
  void EnableCastReflectMap(int enable) { castReflectMap = enable; }
  int IsCastReflectMap() const { return castReflectMap; }
  void EnableCastRefractMap(int enable) { castRefractMap = enable; }
  int IsCastRefractMap() const { return castRefractMap; }
  void EnableCastVelocityMap(int enable) { castVelocityMap = enable; }
  int IsCastVelocityMap() const { return castVelocityMap; }
  void EnableFrustumCulling(int enable) { frustumCulling = enable; }
  int IsFrustumCulling() const { return frustumCulling; }
  void SetProjectionOffset(float x, float y) {
    projectionOffsetX = x;
    projectionOffsetY = y;
  }
  void GetProjectionOffset(float& x, float& y) const {
    x = projectionOffsetX;
    y = projectionOffsetY;
  }
  void EnableEnvToon(int enable) { envToonEnabled = enable; }
  int IsEnvToonEnabled() const { return envToonEnabled; }
  void SetScreenDivision(const ScreenDivisionParam& param) { screenDivision = param; }
  void GetScreenDivision(ScreenDivisionParam& out) const { out = screenDivision; }
  // The two edge records below go into shader constants: one with a value that is not a finite
  // number is refused (nothing changes).
  void SetCharaSubBufferDrawLegacy(const CharaSubBufferDrawLegacyParam& param);
  void GetCharaSubBufferDrawLegacy(CharaSubBufferDrawLegacyParam& out) const { out = charaSubBufferDrawLegacy; }
  void SetEffectEdgeCommonParam(const EffectEdgeCommonParam& param);
  void GetEffectEdgeCommonParam(EffectEdgeCommonParam& out) const { out = effectEdgeCommon; }

  // ---- embedded managers ----
  GrassActionManager& GetGrassActionManager() { return grassActionManager; }
  CommonSceneShadow& GetSceneShadow() { return shadow; }
  SceneEnvToonManager& GetEnvToonManager() { return envToonManager; }
  SceneNoiseManager& GetNoiseManager() { return noiseManager; }
  SamplerManager& GetSamplerManager() { return samplers; }

  // ---- effect edges ----
  void SetEffectEdgeParam(uint32_t entry, const EffectEdgeParam& param);
  void GetEffectEdgeParam(uint32_t entry, EffectEdgeParam& out) const;
  void EnableEffectEdge(uint32_t slot, int on);
  void AssignEffectEdge(uint32_t slot, uint32_t entry);
  int IsEffectEdgeEnabled(uint32_t slot) const;
  int IsEffectEdgeEnabled() const;
  void ResetEffectEdgeParam();

  // ---- character sub-buffer draws (slots reach records through the assignment table) ----
  void AssignCharaSubBufferDrawParam(uint32_t slot, uint32_t record);
  uint32_t GetCharaSubBufferDrawAssignment(uint32_t slot) const;
  void SetCharaSubBufferDraw(uint32_t slot, const CharaSubBufferDrawParam& param);
  void GetCharaSubBufferDraw(uint32_t slot, CharaSubBufferDrawParam& out) const;
  void SetCharaSubBufferDrawType(uint32_t slot, CharaSubBufferDrawType type);
  void SetCharaSubBufferDrawType(CharaSubBufferDrawParam& param, CharaSubBufferDrawType type) const;
  void GetCharaSubBufferDrawType(uint32_t slot, CharaSubBufferDrawType& out) const;
  void GetCharaSubBufferDrawType(const CharaSubBufferDrawParam& param, CharaSubBufferDrawType& out) const;
  int IsCharaSubBufferDraw() const;
  int IsCharaSubBufferDrawBack(uint32_t slot, CharaSubBufferDrawParam::BackType back) const;
  int IsCharaSubBufferDrawBack(CharaSubBufferDrawParam::BackType back) const;
  int IsCharaSubBufferDrawType(uint32_t slot, CharaSubBufferDrawParam::DrawType type) const;
  int IsCharaSubBufferDrawType(CharaSubBufferDrawParam::DrawType type) const;
  void ResetCharaSubBufferDraw();

  // ---- texture resources (the size arguments are not read) ----
  int SetResourceEnvToon(int& id, const void* blob, uint32_t size);
  int SetResourceOffEnvToon(const void* blob, uint32_t size);
  int SetResrouceNoise(int& id, const void* blob, uint32_t size);
  int SetResourceGrassAction(const void** blobs, uint32_t count);
  int SetResourceLighting(const void* blob, uint32_t size);
  int SetEnvToonTextureId(const int& id);
  void GetEnvToonTextureId(int& out) const { out = envToonTextureId; }
  int IsValidEnvToonTextureId(const int& id) const;
  int IsValidNoiseTextureId(const int& id) const;
  int IsInitCompleted() const;
  void ReleaseResource();

  // ---- post-effect routing (per-screen states of the post-effect bridge) ----
  void GetFullScreenBlur(FullScreenBlurParam& out, uint32_t screen) const;
  int IsFullScreenBlurEnabled(uint32_t screen) const;
  void SetFullScreenBlur(const FullScreenBlurParam& param, uint32_t screen);
  void SetLightShaftSourcePosition(const EmVector& position);
  void GetLightShaftSourcePosition(EmVector& out) const;

  // ---- frame set-up ----
  void UpdateCamera();
  void UpdateLightMatrix(const EmMatrix& view, const EmMatrix& projection);
  void MakeLightMatrix(EmMatrix& view, EmMatrix& projection);
  void UpdateInteractionViewMatrix();
  void UpdateSystemTime(float seconds);
  void ApplySystemTimeShaderConstant(EmDrawContext* context);
  void PreRender();
  void PreRenderMain();
  void PostRenderMain();
  void ClearMainScene();
  void Render(EmDrawContext* context, uint32_t pass);
  // The scene keeps the functor; with `own` non-zero it destroys it when it lets it go.
  void SetRenderingFunctor(Qo::RenderPass::IRenderingFunctor* functor, int own);
  void ResetRenderingFunctor();

  // ---- apply members (shader state for the draw that follows) ----
  void ApplyBgFillParam(EmDrawContext* context) const;
  void ApplyBgFillPeParam(EmDrawContext* context, uint32_t index) const;
  void ApplyCharaEdgeParam(EmDrawContext* context, uint32_t edgeSlot, uint32_t hudIndex, uint32_t subBufferSlot);
  void ApplyCharaSubBufferDrawParam(uint32_t slot, EmDrawContext* context);
  int ApplyEnvToonTexture(EmDrawContext* context);
  void ApplyShadowParam(const ShadowParam& param);
  void OverrideDfdAutoAdjustment(EmDrawContext* context, const DfdAaParam& param);
  void SetMrtGlare(EmDrawContext* context, GlareTarget target);
  void SetMainCameraWorldPositionVS(EmDrawContext* context, Qo::Eva::EmVshConst reg) const;
  void SetUniqueCameraWorldPositionVS(EmDrawContext* context, Qo::Eva::EmVshConst reg, const EmMatrix& view) const;
  void SetUniqueCameraWorldPositionVS(EmDrawContext* context, Qo::Eva::EmVshConst reg,
                                      const EmVector& position) const;

 private:
  SceneParameters& getSceneParameter() { return sceneParameters[sceneParameterId]; }
  const SceneParameters& getConstSceneParameter() const { return sceneParameters[sceneParameterId]; }
  // Copies position, interest, up vector, field of view, roll, aspect and clips, then
  // recalculates the destination; nothing when either is null.
  static void copyCamera(EmCamera* destination, const EmCamera* source);
  // 1 when the bridge's per-screen states were reached.
  int getPostFxState(Qo::PostFx::PostFxState_Pelta& out, uint32_t screen) const;
  int updatePostFxState(const Qo::PostFx::PostFxState_Pelta& state, uint32_t screen);

  void applyBgFillParam(EmDrawContext* context, const BgFillParam& param) const;
  void applyDfdAutoAdjustment(EmDrawContext* context, const DfdAaParam& param);
  void applyShimmerDofParameter(EmDrawContext* context, const ShimmerDOFParam& param);
  void setCameraWorldPositionVS(EmDrawContext* context, Qo::Eva::EmVshConst reg, const EmVector& position) const;

  Qo::RenderPass::IRenderingFunctor* renderingFunctor = nullptr;
  int32_t ownsRenderingFunctor = 0;
  int32_t initFlag = 0;
  EmVector clearColor{0.0f, 0.0f, 0.0f, 0.0f};
  int32_t lightIndex = 0;
  int32_t updateLightUI = 0;
  int32_t dispLightDir[2] = {0, 0};
  CommonSceneShadow shadow;
  EmTextureContainer* envMap = nullptr;  // not owned
  float systemTime = 0.0f;
  int32_t prevCameraEnabled = 0;
  int32_t prevCameraManaged = 0;
  EffectEdgeCommonParam effectEdgeCommon;
  EffectEdgeParam effectEdges[EFFECT_EDGE_NUM];
  EffectEdgeSlot effectEdgeSlots[EFFECT_EDGE_NUM];
  CharaSubBufferDrawParam charaSubBufferDraws[CHARA_SUB_BUFFER_NUM];
  uint32_t charaSubBufferAssign[CHARA_SUB_BUFFER_NUM] = {};
  CharaSubBufferDrawLegacyParam charaSubBufferDrawLegacy;
  int32_t bgTransparent = 0;
  FarBgParam farBg;
  SmallSceneType smallSceneType = SMALL_SCENE_NONE;
  int32_t castShadowMap = 1;
  int32_t castReflectMap = 1;
  int32_t castRefractMap = 0;
  int32_t castVelocityMap = 0;
  int32_t frustumCulling = 1;
  float projectionOffsetX = 0.0f;
  float projectionOffsetY = 0.0f;
  GrassActionManager grassActionManager;
  SceneEnvToonManager envToonManager;
  int32_t envToonEnabled = 0;
  int32_t envToonTextureId = -1;
  int32_t unlitEnvToonReady = 0;
  SceneNoiseManager noiseManager;
  int32_t noiseTextureId = -1;
  ScreenDivisionParam screenDivision;
  uint32_t sceneParameterId = 0;
  SceneParameters sceneParameters[SCENE_PARAMETER_NUM];
  SamplerManager samplers;
  // Owns the holder of the lighting interface while the scene is initialised (engine heap).
  Qo::SingletonObjList* lightingHolders = nullptr;

  // ---- frame set-up ----
  // The draw context keeps the culling frustum by address, so the one PreRender hands it lives
  // as long as the scene.
  Qo::Eva::EmFrustum cullingFrustum;
};

// The module-wide add-shadow-object callback: the scene calls it in the middle of its shadow fit
// so that the host can hand its shadow casters to the fit.
using ProcAddShadowObject = void (*)(void*);
QO_RENDERPASS_API void SetProcAddShadowObject(ProcAddShadowObject proc);
QO_RENDERPASS_API void* GetProcAddShadowObject();
QO_RENDERPASS_API void ResetProcAddShadowObject();
QO_RENDERPASS_API void CallProcAddShadowObject(void* arg);

}  // namespace Qo::Game::Common
