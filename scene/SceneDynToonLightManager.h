// The scene's toon-light manager: small integer ids for toon light sources, each with the toon
// container and rendering-unit controller that pluggable acquirer and releaser strategies obtain
// and give back, plus one "unlit" source outside the id table. It creates and later deletes the
// light-source interface whose pools the sources come from. It takes no lock.
#pragma once

#include <cstdint>
#include <map>

#include "dyntoon/DynToonLightSource.h"
#include "qocore/Heap.h"
#include "renderpass/framework/Export.h"
#include "renderpass/framework/Singleton.h"

namespace Qo::DynToon {
class DynToonContainer;
class DynToonRUController;
}  // namespace Qo::DynToon

namespace Qo::Game::Common {

class QO_RENDERPASS_API SceneDynToonLightManager : public Qo::Singleton<SceneDynToonLightManager> {
 public:
  using DynToonContainer = Qo::DynToon::DynToonContainer;
  using DynToonRUController = Qo::DynToon::DynToonRUController;
  using IDynToonLightSource = Qo::DynToon::IDynToonLightSource;

  static constexpr int32_t LS_ID_NONE = -1;
  static constexpr int32_t LS_ID_NUM_DEFAULT = 8;
  static constexpr uint32_t HOLDER_RESERVE = 32;

  struct InitParam {
    int32_t idNum;
  };

  // Strategies. Releasers live on the engine heap with their entry, so their delete gives the
  // block back there whatever the global delete of the binary is.
  class QO_RENDERPASS_API IDynTCAcquirer {
   public:
    virtual ~IDynTCAcquirer() = default;
    virtual DynToonContainer* Acquire() = 0;
    static void operator delete(void* block) { Qo::HeapFree(block); }
  };
  class QO_RENDERPASS_API IDynTCReleaser {
   public:
    virtual ~IDynTCReleaser() = default;
    virtual void Release(DynToonContainer* container) = 0;
    static void operator delete(void* block) { Qo::HeapFree(block); }
  };
  class QO_RENDERPASS_API IDynTRUCAcquirer {
   public:
    virtual ~IDynTRUCAcquirer() = default;
    // `slot` is the manager's own controller for the new id.
    virtual DynToonRUController* Acquire(DynToonContainer* container, DynToonRUController* slot) = 0;
    static void operator delete(void* block) { Qo::HeapFree(block); }
  };
  class QO_RENDERPASS_API IDynTRUCReleaser {
   public:
    virtual ~IDynTRUCReleaser() = default;
    virtual void Release(DynToonRUController* controller) = 0;
    static void operator delete(void* block) { Qo::HeapFree(block); }
  };

  struct LightSourceEntry {
    IDynToonLightSource* source;
    DynToonContainer* container;
    IDynTCReleaser* containerReleaser;  // owned
    DynToonRUController* controller;
    IDynTRUCReleaser* controllerReleaser;  // owned
  };

  SceneDynToonLightManager();
  virtual ~SceneDynToonLightManager();
  SceneDynToonLightManager(const SceneDynToonLightManager&) = delete;
  SceneDynToonLightManager& operator=(const SceneDynToonLightManager&) = delete;

  // On a manager that is initialised already, finalises it first (its ids and sources go).
  void Initialize(const InitParam& param);
  void Finalize();
  int32_t IsInitialized() const { return initialized; }
  int32_t GetIdNum() const { return idNum; }

  // Each returns the new id, or LS_ID_NONE when refused; a refusal leaves nothing behind.
  int32_t CreateAddLightSourceBasicFromDynTC(DynToonContainer* container);
  int32_t CreateAddLightSourceBasicFromDynTRUC(DynToonRUController* controller);
  int32_t CreateAddLightSourceBasicFromDyt(const void* data, int size);
  int32_t CreateAddLightSourceEmLightFromDynTC(DynToonContainer* container, Qo::Eva::EmLight* light);
  int32_t CreateAddLightSourceEmLightFromDynTRUC(DynToonRUController* controller, Qo::Eva::EmLight* light);
  int32_t CreateAddLightSourceEmLightFromDyt(const void* data, int size, Qo::Eva::EmLight* light);

  // 1 when a Basic source was taken as the unlit source; 0 for a null controller, when one is
  // held already or none is free.
  int32_t CreateUnlitLightSource(DynToonRUController* controller);
  const IDynToonLightSource* GetUnlitLightSource() const { return unlitLightSource; }
  void ReleaseUnlitLightSource();

  IDynToonLightSource* GetLightSource(int32_t id);
  DynToonRUController* GetDynToonRUController(int32_t id);
  void RemoveLightSource(int32_t id);
  void RemoveAllLightSource();

 protected:
  int32_t addLightSource(IDynToonLightSource* source, IDynTCAcquirer& tcAcquirer, IDynTCReleaser* tcReleaser,
                         IDynTRUCAcquirer& trucAcquirer, IDynTRUCReleaser* trucReleaser);
  int32_t allocLightSrcId();
  void freeLightSrcId(int32_t id);
  void freeAllLightSrcId();
  int32_t isLightSrcIdUsed(int32_t id) const;
  IDynToonLightSource* removeLightSource(int32_t id);

 private:
  // The common path of the six creating members: a source of the wanted kind, then the entry.
  int32_t createAdd(bool emLightKind, Qo::Eva::EmLight* light, IDynTCAcquirer& tcAcquirer,
                    IDynTCReleaser* tcReleaser, IDynTRUCAcquirer& trucAcquirer, IDynTRUCReleaser* trucReleaser);
  // The id when its entry has a container; otherwise the entry goes and LS_ID_NONE is returned.
  int32_t keepOnlyWithContainer(int32_t id);
  bool idInRange(int32_t id) const { return id >= 0 && id < idNum; }
  void freeArrays();

  int32_t initialized = 0;
  Qo::SingletonObjList* holders = nullptr;  // owned
  int32_t idNum = LS_ID_NUM_DEFAULT;
  uint32_t* usedFlags = nullptr;                     // owned, idNum words
  std::map<int32_t, LightSourceEntry> idTable;
  DynToonRUController* controllers = nullptr;  // owned, idNum elements
  IDynToonLightSource* unlitLightSource = nullptr;
};

// Strategy implementations.
class QO_RENDERPASS_API CreateNewDynTCFromDyt final : public SceneDynToonLightManager::IDynTCAcquirer {
 public:
  CreateNewDynTCFromDyt(const void* dytData, int dytSize) : data(dytData), size(dytSize) {}
  // A new container made from the data; null when the engine heap has no block for it.
  Qo::DynToon::DynToonContainer* Acquire() override;

 private:
  const void* data;
  int size;
};

class QO_RENDERPASS_API AcquireCreatedDynTC final : public SceneDynToonLightManager::IDynTCAcquirer {
 public:
  explicit AcquireCreatedDynTC(Qo::DynToon::DynToonContainer* given) : container(given) {}
  Qo::DynToon::DynToonContainer* Acquire() override { return container; }

 private:
  Qo::DynToon::DynToonContainer* container;
};

class QO_RENDERPASS_API AcquireDynTCNop final : public SceneDynToonLightManager::IDynTCAcquirer {
 public:
  Qo::DynToon::DynToonContainer* Acquire() override { return nullptr; }
};

class QO_RENDERPASS_API ReleaseCreatedDynTC final : public SceneDynToonLightManager::IDynTCReleaser {
 public:
  void Release(Qo::DynToon::DynToonContainer* container) override;
};

class QO_RENDERPASS_API ReleaseDynTCNop final : public SceneDynToonLightManager::IDynTCReleaser {
 public:
  void Release(Qo::DynToon::DynToonContainer*) override {}
};

class QO_RENDERPASS_API PrepareDefaultDynTRUC final : public SceneDynToonLightManager::IDynTRUCAcquirer {
 public:
  // `slot` with a unit prepared for the container by the toon renderer; null without a renderer.
  Qo::DynToon::DynToonRUController* Acquire(Qo::DynToon::DynToonContainer* container,
                                            Qo::DynToon::DynToonRUController* slot) override;
};

class QO_RENDERPASS_API AcquirePreparedDynTRUC final : public SceneDynToonLightManager::IDynTRUCAcquirer {
 public:
  explicit AcquirePreparedDynTRUC(Qo::DynToon::DynToonRUController* given) : controller(given) {}
  Qo::DynToon::DynToonRUController* Acquire(Qo::DynToon::DynToonContainer*,
                                            Qo::DynToon::DynToonRUController*) override {
    return controller;
  }

 private:
  Qo::DynToon::DynToonRUController* controller;
};

class QO_RENDERPASS_API ReleaseByDetachingDynTRU final : public SceneDynToonLightManager::IDynTRUCReleaser {
 public:
  void Release(Qo::DynToon::DynToonRUController* controller) override;
};

class QO_RENDERPASS_API ReleaseDynTRUCNop final : public SceneDynToonLightManager::IDynTRUCReleaser {
 public:
  void Release(Qo::DynToon::DynToonRUController*) override {}
};

}  // namespace Qo::Game::Common
