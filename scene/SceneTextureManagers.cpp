#include "scene/SceneTextureManagers.h"

#include <new>

#include "qocore/Sampler.h"

namespace Qo::Game::Common {

namespace {

constexpr unsigned int kEnvToonSlot = 15;
constexpr unsigned int kNoiseSlot = 13;

}  // namespace

SceneTextureSet::~SceneTextureSet() { Finalize(); }

void SceneTextureSet::Initialize() {
  samplerManager.Finalize();
  deleteAllTextures();
  releaseExtra();
  initialized = 0;
  samplerManager.Initialize(1);
  samplerManager.CreateSampler(0, binding.addressU, binding.addressV, binding.minFilter, binding.magFilter,
                               binding.mipFilter);
  initialized = 1;
}

void SceneTextureSet::Finalize() {
  samplerManager.Finalize();
  deleteAllTextures();
  releaseExtra();
  initialized = 0;
}

Eva::EmTextureContainer* SceneTextureSet::makeContainer(const void* blob) {
  Eva::EmTextureContainer* container = Eva::EmTextureContainer::Instantiate(nullptr, -1, nullptr, nullptr);
  // The id is handed out whatever the blob held; IsValidId tells the host whether it was readable.
  if (container != nullptr) container->Create(blob, 0, 0, 0);
  return container;
}

int SceneTextureSet::createTexture(const void* blob) {
  if (blob == nullptr || initialized == 0) return ID_NONE;
  int id = 0;
  while (id < ID_NUM && (usedIds & (1u << id)) != 0) ++id;
  if (id == ID_NUM) return ID_NONE;
  Eva::EmTextureContainer* container = makeContainer(blob);
  if (container == nullptr) return ID_NONE;
  // The map's node comes from the engine heap, which may have no block: then the container goes
  // back and the id stays free, as for a container that could not be made.
  try {
    textures.emplace(id, container);
  } catch (const std::bad_alloc&) {
    container->Release();
    return ID_NONE;
  }
  usedIds |= 1u << id;
  return id;
}

void SceneTextureSet::deleteTexture(int id) {
  if (initialized == 0) return;
  const auto entry = textures.find(id);
  if (entry == textures.end()) return;
  if (entry->second != nullptr) entry->second->Release();
  textures.erase(entry);
  usedIds &= ~(1u << id);
}

void SceneTextureSet::deleteAllTextures() {
  for (int id = 0; id < ID_NUM; ++id) deleteTexture(id);
}

int SceneTextureSet::IsValidId(const int& id) const {
  const auto entry = textures.find(id);
  if (entry == textures.end() || entry->second == nullptr) return 0;
  return entry->second->IsCreated();
}

void SceneTextureSet::bindContainer(Eva::EmDrawContext* context, const Eva::EmTextureContainer& container) const {
  samplerManager.SetSampler(context, binding.textureSlot, 0, GE::kPixelStage);
  container.SetTexture(context, static_cast<int32_t>(binding.textureSlot), 0);
}

int SceneTextureSet::bindTexture(Eva::EmDrawContext* context, int id) const {
  const auto entry = textures.find(id);
  if (entry == textures.end() || entry->second == nullptr) return 0;
  bindContainer(context, *entry->second);
  return 1;
}

// Both samplers clamp (address 3) and filter mips linearly (2); the toon ramps are read with point
// filtering (1) so that their steps stay hard, the noise with linear filtering (2).
SceneEnvToonManager::SceneEnvToonManager() : SceneTextureSet({kEnvToonSlot, 3, 3, 1, 1, 2}) {}

SceneEnvToonManager::~SceneEnvToonManager() { DeleteUnlitEnvToonTexture(); }

int SceneEnvToonManager::CreateUnlitEnvToonTexture(const void* blob) {
  if (blob == nullptr || unlitTexture != nullptr || IsInitialized() == 0) return 0;
  unlitTexture = makeContainer(blob);
  return unlitTexture != nullptr ? 1 : 0;
}

void SceneEnvToonManager::DeleteUnlitEnvToonTexture() {
  if (unlitTexture == nullptr) return;
  unlitTexture->Release();
  unlitTexture = nullptr;
}

int SceneEnvToonManager::SetUnlitEnvToonTexture(Eva::EmDrawContext* context) {
  if (unlitTexture == nullptr) return 0;
  bindContainer(context, *unlitTexture);
  return 1;
}

SceneNoiseManager::SceneNoiseManager() : SceneTextureSet({kNoiseSlot, 3, 3, 2, 2, 2}) {}

}  // namespace Qo::Game::Common
