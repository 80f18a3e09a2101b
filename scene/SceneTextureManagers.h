// The scene's texture sets handed in as blobs: up to 16 environment-toon textures (plus one unlit
// texture) bound to texture slot 15, and up to 16 noise textures bound to slot 13. The two sets
// differ only in their slot, their sampler and their names, so one base holds the behaviour.
#pragma once

#include <cstdint>
#include <map>

#include "qocore/Texture.h"
#include "qocore/Types.h"
#include "renderpass/framework/Export.h"
#include "renderpass/framework/SamplerManager.h"

namespace Qo::Eva {
class EmDrawContext;
}

namespace Qo::Game::Common {

class QO_RENDERPASS_API SceneTextureSet {
 public:
  static constexpr int ID_NONE = -1;
  static constexpr int ID_NUM = 16;

  virtual ~SceneTextureSet();
  SceneTextureSet(const SceneTextureSet&) = delete;
  SceneTextureSet& operator=(const SceneTextureSet&) = delete;

  // Releases what is held and (re)makes the sampler.
  void Initialize();
  void Finalize();
  int IsInitialized() const { return initialized; }
  // 0 for an id without texture; else whether its container holds a created texture.
  int IsValidId(const int& id) const;

 protected:
  // The set's texture slot and the words of its sampler.
  struct Binding {
    unsigned int textureSlot;
    Eva::EmTextureAddress addressU, addressV;
    Eva::EmTextureFilter minFilter, magFilter, mipFilter;
  };
  explicit SceneTextureSet(const Binding& words) : binding(words) {}

  // The lowest free id, or -1 for a null blob, an uninitialised set, a full set or no container.
  int createTexture(const void* blob);
  void deleteTexture(int id);
  void deleteAllTextures();
  // 1 when the texture of `id` was bound; 0 and nothing bound without one.
  int bindTexture(Eva::EmDrawContext* context, int id) const;
  void bindContainer(Eva::EmDrawContext* context, const Eva::EmTextureContainer& container) const;
  // Drops what a twin holds besides its id set; part of Initialize and Finalize.
  virtual void releaseExtra() {}

  static Eva::EmTextureContainer* makeContainer(const void* blob);

 private:
  const Binding binding;
  int32_t initialized = 0;
  std::map<int32_t, Eva::EmTextureContainer*> textures;
  uint32_t usedIds = 0;  // bit i: id i handed out
  SamplerManager samplerManager;
};

class QO_RENDERPASS_API SceneEnvToonManager : public SceneTextureSet {
 public:
  static constexpr int ENV_TOON_ID_NONE = -1;
  static constexpr int ENV_TOON_ID_NUM = 16;

  SceneEnvToonManager();
  ~SceneEnvToonManager() override;

  int CreateEnvToonTexture(const void* blob) { return createTexture(blob); }
  void DeleteEnvToonTexture(int id) { deleteTexture(id); }
  void DeleteAllEnvToonTexture() { deleteAllTextures(); }
  int SetEnvToonTexture(Eva::EmDrawContext* context, int id) { return bindTexture(context, id); }

  // 1 when the unlit texture was made; 0 for a null blob, an existing one, an uninitialised set or
  // no container.
  int CreateUnlitEnvToonTexture(const void* blob);
  void DeleteUnlitEnvToonTexture();
  int SetUnlitEnvToonTexture(Eva::EmDrawContext* context);

  // The environment toon adds no task of its own.
  void MakeSSPLRenderPassTaskState() {}

 private:
  void releaseExtra() override { DeleteUnlitEnvToonTexture(); }
  Eva::EmTextureContainer* unlitTexture = nullptr;
};

class QO_RENDERPASS_API SceneNoiseManager : public SceneTextureSet {
 public:
  static constexpr int NOISE_ID_NONE = -1;
  static constexpr int NOISE_ID_NUM = 16;

  SceneNoiseManager();

  int CreateNoiseTexture(const void* blob) { return createTexture(blob); }
  void DeleteNoiseTexture(int id) { deleteTexture(id); }
  void DeleteAllNoiseTexture() { deleteAllTextures(); }
  // 1 when a texture was bound, as for the environment toon.
  int SetNoiseTexture(Eva::EmDrawContext* context, int id) { return bindTexture(context, id); }

  void MakeNoiseRenderPassTaskState() {}
};

}  // namespace Qo::Game::Common
