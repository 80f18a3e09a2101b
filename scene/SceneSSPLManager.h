// Screen-space point lights: up to 128 numbered light slots that the host and the lighting
// interface fill through a pointer, of which the frame draws at most 15 a frame at low resolution
// (full-screen passes, or one instanced draw of a unit cube per light) and blends the result into
// the frame's targets.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "qocore/Sync.h"
#include "qocore/Types.h"
#include "renderpass/framework/Export.h"
#include "renderpass/framework/Singleton.h"

namespace Qo::Eva {
class EmDrawContext;
class EmTask;
}  // namespace Qo::Eva

namespace Qo::Game::Common {

inline constexpr int SSPLS_ID_NONE = -1;
inline constexpr int SSPLS_ID_NUM = 128;
// Lights drawn a frame at most; also the number of constant registers of each kind.
inline constexpr unsigned SSPL_SOURCE_RENDER_NUM_MAX = 15;

// Stored and returned only; the drawing does not read it.
enum SSPLSourceCullingMode : int32_t {
  SSPLS_CULLING_MODE_NONE = 0,
};

// The falloff the shaders use. Values outside 0 to 3 are accepted and drawn as mode 0 with
// radius 0 and constants (1, 1).
enum SSPLSourceAttenuationMode : int32_t {
  SSPLS_ATTENUATION_RANGE_HERMITE = 0,  // (start, end)
  SSPLS_ATTENUATION_RANGE_LINEAR = 1,   // (1 / (end - start), end)
  SSPLS_ATTENUATION_RANGE_SQUARE = 2,   // (1 / (end - start), end), drawn as instanced cubes
  SSPLS_ATTENUATION_CQ = 3,             // (k0, k2): intensity / (k0 + k2 d^2)
};

// One point light; the defaults are the record every slot gets when it is made, created or
// removed.
struct SSPLSource {
  int32_t enable = 0;  // a disabled live light still takes its register offset, left blank
  float k0 = 1.0f;
  float k2 = 1.0f;
  float attenuationStart = 0.0f;
  float attenuationEnd = 0.0f;
  Qo::Eva::EmVector position = {0.0f, 0.0f, 0.0f, 1.0f};  // world space
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
  float intensity = 1.0f;
};

// What the render schedule hands over for the four tasks, ten 32-bit words in this order.
struct SSPLRenderPassDesc {
  uint32_t updateKey;
  uint32_t renderKey;
  uint32_t subScene;
  uint32_t blendColorTarget;
  uint32_t blendDepthTarget;
  uint32_t depthTexture;          // read on slot 0 by the low- and full-resolution tasks
  uint32_t lowRezColorTarget;
  uint32_t lowRezTexture;         // read on slot 0 by the blend task
  uint32_t lowRezDepthTarget;
  uint32_t extensionEnable;       // non-zero: the low-resolution task is "SSPL Extension"
};
static_assert(sizeof(SSPLRenderPassDesc) == 40);

class QO_RENDERPASS_API SceneSSPLManagerLayoutFixer {
 public:
  virtual ~SceneSSPLManagerLayoutFixer() = default;
};

class QO_RENDERPASS_API SceneSSPLManager : public SceneSSPLManagerLayoutFixer,
                                           public Qo::Singleton<SceneSSPLManager> {
 public:
  SceneSSPLManager();
  ~SceneSSPLManager() override;
  SceneSSPLManager(const SceneSSPLManager&) = delete;
  SceneSSPLManager& operator=(const SceneSSPLManager&) = delete;

  // Makes the cube buffers and the sampler; a second call starts over from Finalize.
  void Initialize();
  // Removes every light and frees the GPU resources.
  void Finalize();
  int IsInitialized();

  // The lowest free slot, reset to the default record; SSPLS_ID_NONE when not initialised or full.
  int CreateAddLightSource();
  // The slot of a live id, null for any other. The record is written through the pointer without
  // the monitor.
  SSPLSource* GetLightSource(int id);
  void RemoveLightSource(int id);
  void RemoveAllLightSource();

  void ChangeAttenuationMode(SSPLSourceAttenuationMode mode);
  SSPLSourceAttenuationMode GetAttenuationMode();
  void ChangeCullingMode(SSPLSourceCullingMode mode);
  SSPLSourceCullingMode GetCullingMode();

  // Adds the four task States: "Update SSPL", the low-resolution draw, the full-resolution draw
  // and the blend.
  void MakeSSPLRenderPassTaskState(const SSPLRenderPassDesc& desc);

  static void updateScreenSpacePointLighting(Qo::Eva::EmTask& task);
  static void renderScreenSpacePointLightingLowRez(Qo::Eva::EmTask& task);
  static void renderScreenSpacePointLightingFull(Qo::Eva::EmTask& task);
  static void renderBlendLowRezSSPL(Qo::Eva::EmTask& task);

 protected:
  using Candidate = std::pair<int, float>;  // id, squared radius

  // 1 when it drew.
  static int renderScreenSpacePointLightingDirect(Qo::Eva::EmTask& task);

  void update(const Qo::Eva::EmDrawContext* context);
  void chooseCandidates(const Qo::Eva::EmDrawContext* context);
  void clearCandidates();
  int hasAnyCandidates();
  int needsRendering();
  unsigned getRenderingLightSourceNum();
  void setSSPLShaderConstants(Qo::Eva::EmDrawContext* context, int withVertexConstants);
  static float getLightSourceSquareRadius(const SSPLSource& source, SSPLSourceAttenuationMode mode);
  static void getShaderConstantsAttn(float& first, float& second, const SSPLSource& source,
                                     SSPLSourceAttenuationMode mode);
  void createResources();
  void releaseResources();
  void setupCandidatesManagement();
  void shutdownCandidatesManagement();
  void enableSkipLowRezBlend(int skip);
  void updateRenderPassMode();

  Qo::Monitor monitor{0};
  int32_t initialized = 0;
  uint32_t cubeVertexBuffer = 0xFFFFFFFFu;
  uint32_t cubeIndexBuffer = 0xFFFFFFFFu;
  SSPLSourceCullingMode cullingMode = SSPLS_CULLING_MODE_NONE;
  SSPLSourceAttenuationMode attenuationMode = SSPLS_ATTENUATION_RANGE_SQUARE;
  SSPLSource sources[SSPLS_ID_NUM];
  std::bitset<SSPLS_ID_NUM> usedSlots;
  std::map<int, SSPLSource*> idTable;
  std::vector<Candidate> candidates;
  int32_t renderPassMode = 1;  // 1: low-resolution path; 0 (never set): full resolution
  int32_t skipLowRezBlend = 0;
  uint32_t sampler = 0xFFFFFFFFu;
};

}  // namespace Qo::Game::Common
