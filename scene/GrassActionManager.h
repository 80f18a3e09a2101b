// The grass action map: a 256 x 256 canvas seen from above over a square of the world, into which
// every active character stamps a disc that pushes the grass outwards while the pushes of earlier
// frames fade towards neutral (or, combined, the whole map comes from a wind map texture). The
// grass shaders read it, and a wind-noise texture, as vertex textures.
#pragma once

#include <cstdint>

#include "qocore/Types.h"
#include "renderpass/framework/Export.h"

namespace Qo::Eva {
class EmCamera;
class EmDrawContext;
class EmGeDeviceContext;
class EmTextureContainer;
}  // namespace Qo::Eva

namespace Qo::Game::Common {

class QO_RENDERPASS_API GrassActionManager {
 public:
  struct WindParam {
    float speed = 0.01f;
    float scale = 1.0f;  // the shaders get its reciprocal
    float directionX = 1.0f;
    float directionZ = 0.0f;
  };
  struct GrassParam {
    uint8_t fadeAlpha = 48;  // alpha of the neutral colour laid over the map each frame
  };
  struct GrassActionRadialParam {
    float radius = 1.0f;
    float strength = 1.0f;  // push at the disc centre
  };
  // One character slot; only the position and the weight are read here.
  struct GrassActionCharaParam {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
    float weight = 0.0f;  // drawn while above 0
    float reserved0 = 0.0f;
    uint32_t reserved1 = 0, reserved2 = 0;
  };
  static_assert(sizeof(GrassActionCharaParam) == 32, "a character slot is eight words");

  static constexpr unsigned int CHARA_NUM = 10;
  static constexpr int RADIAL_VERTEX_NUM = 36;
  static constexpr float MAP_SIZE = 256.0f;

  GrassActionManager();
  ~GrassActionManager();
  GrassActionManager(const GrassActionManager&) = delete;
  GrassActionManager& operator=(const GrassActionManager&) = delete;

  void Initialize();
  void Finalize();
  int IsInitCompleted() const;
  // 1 when a container was made from the blobs; 0 without a holder, for null blobs, when textures
  // are in place already or when no container could be had.
  int SetResource(const void** blobs, unsigned int count);
  void ReleaseResource();

  void SetGrassActionEnable(int enable) { grassActionEnable = enable; }
  void SetCombinedGrassMapEnable(int enable) { combinedGrassMapEnable = enable; }
  void SetGrassSimplifiedEnable(int enable) { grassSimplifiedEnable = enable; }
  int IsGrassActionEnable() const { return grassActionEnable; }
  int IsCombinedGrassMapEnable() const { return combinedGrassMapEnable; }
  int IsGrassSimplifiedEnable() const { return grassSimplifiedEnable; }
  // The setters of values the shaders read refuse (nothing changes) a record with a value that is
  // not a finite number, a wind scale without a finite reciprocal, and an area without a finite
  // size or projection.
  void SetWindParam(const WindParam& param);
  const WindParam& GetWindParam() const { return windParam; }
  void SetGrassParam(const GrassParam& param) { grassParam = param; }
  const GrassParam& GetGrassParam() const { return grassParam; }
  void SetActionRadialParam(const GrassActionRadialParam& param);
  const GrassActionRadialParam& GetActionRadialParam() const { return actionRadialParam; }
  // Slots 0 to 9; others are ignored.
  void SetGrassActionCharaParam(const GrassActionCharaParam& param, const unsigned int& index);

  // Both rebuild the map matrices at once.
  void SetActionMapAreaCenter(const Eva::EmVector& center);
  void SetActionMapAreaWidth(const Eva::EmVector& width);
  void GetActionMapMatrix(Eva::EmMatrix& out) const { out = actionMapMatrix; }
  void GetViewMatrix(Eva::EmMatrix& out) const { out = actionMapViewMatrix; }
  void GetProjectionMatrix(Eva::EmMatrix& out) const { out = actionMapProjectionMatrix; }
  // The area alone places the map; the camera is not read.
  void UpdateMapProjectionMatrix(const Eva::EmCamera* camera);

  // Advances the wind by the framework's frame time.
  void Update() { updateWindParameter(); }
  void SetStageWindNoiseTexture(Eva::EmDrawContext* context, unsigned int slot);
  // Bindings and constants of the main and the grass shadow passes.
  void PreRenderMain(Eva::EmDrawContext* context);
  void PreRenderShadowGrass(Eva::EmDrawContext* context);
  // Draws the map into the bound "Grass Action Map" canvas.
  void RenderGrassActionMap(Eva::EmDrawContext* context);

 private:
  struct GrassTextureHolder {
    Eva::EmTextureContainer* container = nullptr;
  };
  struct RadialVertex {
    float x, y, z, u, v;
  };

  bool setActionMapArea(const Eva::EmVector& center, const Eva::EmVector& width);
  void createRadialBuffer();
  void createSampler();
  void destroySampler();
  void updateWindParameter();
  void bindPassTextures(Eva::EmDrawContext* context);
  void drawCombinedGrassActionMap(Eva::EmDrawContext* context);
  void drawGrassActionChara(Eva::EmDrawContext* context);
  void fadeGrassActionForce(Eva::EmDrawContext* context);
  void setShaderConstantGrassAndWindParam(Eva::EmGeDeviceContext* device);
  void setShaderConstantActionAreaParam(Eva::EmGeDeviceContext* device);
  void setShaderConstantModeFlag(Eva::EmGeDeviceContext* device);

  int32_t grassActionEnable = 1;
  int32_t combinedGrassMapEnable = 0;
  int32_t grassSimplifiedEnable = 0;
  Eva::EmMatrix actionMapMatrix = Eva::EmMathConst::mIdentity;
  Eva::EmMatrix actionMapViewMatrix = Eva::EmMathConst::mIdentity;
  Eva::EmMatrix actionMapProjectionMatrix = Eva::EmMathConst::mIdentity;
  Eva::EmVector actionMapAreaCenter{0.0f, 0.0f, 0.0f, 0.0f};
  Eva::EmVector actionMapAreaWidth{40.0f, 0.0f, 40.0f, 0.0f};
  Eva::EmVector actionMapAreaOrigin{-20.0f, 0.0f, -20.0f, 0.0f};
  WindParam windParam;
  GrassParam grassParam;
  GrassActionRadialParam actionRadialParam;
  float windOffsetX = 0.0f;
  float windOffsetZ = 0.0f;
  GrassTextureHolder* textureHolder = nullptr;
  GrassActionCharaParam charaParams[CHARA_NUM];
  RadialVertex radialVertices[RADIAL_VERTEX_NUM];
  float actionMapHeight = 30.0f;
  uint32_t windNoiseSampler = 0xFFFFFFFFu;
  uint32_t actionMapSampler = 0xFFFFFFFFu;
};

}  // namespace Qo::Game::Common
