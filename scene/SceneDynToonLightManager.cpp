/*
 * Ties each toon light source to a container and a rendering-unit controller, and later undoes
 * those ties in reverse order. A creating call picks an acquirer and a releaser for both,
 * createAdd gets a source from the light-source interface, and addLightSource claims an id, runs
 * the acquirers and stores the result in idTable. Removal finds the entry by id, runs its stored
 * releasers and hands the source back to the interface. Initialize must come first, since no id is
 * given out before it; Finalize takes everything down, after which Initialize may run again.
 */
#include "scene/SceneDynToonLightManager.h"

#include <new>

#include "dyntoon/DynToonLightInterface.h"
#include "dyntoon/DynToonModel.h"
#include "dyntoon/DynToonRendererInterface.h"

namespace Qo::Game::Common {

using Qo::DynToon::DynToonLightInterface;

// ---- strategies ----

Qo::DynToon::DynToonContainer* CreateNewDynTCFromDyt::Acquire() {
  // addLightSource calls this only once it has claimed an id, so a full id table never costs a
  // container.
  Qo::DynToon::DynToonContainer* container = Qo::DynToon::DynToonContainer::Instantiate(nullptr, -1, nullptr);
  // A negative size would reach the container as a size of some four billion bytes.
  if (container != nullptr) container->Create(data, size > 0 ? static_cast<uint32_t>(size) : 0u);
  // A null goes on to the entry as it is; keepOnlyWithContainer later turns it into a refusal.
  return container;
}

// Paired with CreateNewDynTCFromDyt only. Containers handed in by a caller get ReleaseDynTCNop and
// stay the caller's. The null check serves entries whose container could not be made.
void ReleaseCreatedDynTC::Release(Qo::DynToon::DynToonContainer* container) {
  if (container != nullptr) container->Uninstantiate();
}

Qo::DynToon::DynToonRUController* PrepareDefaultDynTRUC::Acquire(Qo::DynToon::DynToonContainer* container,
                                                                 Qo::DynToon::DynToonRUController* slot) {
  Qo::DynToon::DynToonRendererInterface* renderer = Qo::DynToon::DynToonRendererInterface::GetInstancePtr();
  // The light still gets its id in this case: the null controller goes into the source and the
  // entry, and the paired releaser accepts null.
  if (renderer == nullptr) return nullptr;
  // Without a unit (renderer not initialised, pool empty) the slot still serves as the controller:
  // its forwarders do nothing until a unit is prepared.
  renderer->PrepareToonRenderingUnit(slot, container);
  return slot;
}

// Lets go of the unit only. The controller is an element of the manager's array and lives until
// freeArrays.
void ReleaseByDetachingDynTRU::Release(Qo::DynToon::DynToonRUController* controller) {
  if (controller != nullptr) controller->DetachTRU();
}

// ---- manager ----

SceneDynToonLightManager::SceneDynToonLightManager() = default;

// Also fine on a manager that was never initialised: idNum is then 8, but with no flag array each
// id reads as unused and the loop in Finalize removes nothing.
SceneDynToonLightManager::~SceneDynToonLightManager() { Finalize(); }

void SceneDynToonLightManager::Initialize(const InitParam& param) {
  // A second initialisation would otherwise leak the arrays and create a second light-source
  // interface over the first; the frame's exported initialiser may be called again by the host.
  if (initialized != 0) Finalize();

  // With zero or a negative count no arrays are made, and allocLightSrcId then refuses each
  // request.
  idNum = param.idNum;
  if (idNum > 0) {
    const auto count = static_cast<size_t>(idNum);
    usedFlags = new (Qo::heapArray) uint32_t[count];
    // Raw memory: the controllers are built in place below, so freeArrays must destroy them one by
    // one before it frees the block.
    void* block = Qo::HeapAlloc(nullptr, -1, nullptr, sizeof(DynToonRUController) * count,
                                alignof(DynToonRUController));
    if (usedFlags == nullptr || block == nullptr) {
      // Without both arrays no id can be handed out.
      Qo::HeapFree(usedFlags);
      Qo::HeapFree(block);
      usedFlags = nullptr;
      // Keeps idInRange and the id loops away from arrays that do not exist.
      idNum = 0;
    } else {
      // The array new leaves the words unset, and a stray non-zero word would count as a taken id.
      for (size_t i = 0; i < count; ++i) usedFlags[i] = 0;
      controllers = static_cast<DynToonRUController*>(block);
      for (size_t i = 0; i < count; ++i) ::new (&controllers[i]) DynToonRUController();
    }
  }

  holders = new (nullptr, -1, nullptr) Qo::SingletonObjList();
  if (holders != nullptr) {
    holders->Reserve(HOLDER_RESERVE);
    Qo::SingletonObjBase* holder = Qo::SingletonObj<DynToonLightInterface>::Create();
    // An append that returns 0 did not take the holder, so nothing else would ever delete it.
    if (holder != nullptr && holders->Append(holder) == 0) delete holder;
  }
  // Asks for the instance again because the list or the holder may have failed above. Without an
  // interface the manager still counts as initialised, but createAdd refuses.
  if (DynToonLightInterface* lights = DynToonLightInterface::GetInstancePtr()) lights->Initialize();
  initialized = 1;
}

void SceneDynToonLightManager::Finalize() {
  // Cleared first, so that no new id can be claimed during the teardown; removeLightSource then
  // also leaves the flags alone, which freeArrays drops anyway.
  initialized = 0;
  DynToonLightInterface* lights = DynToonLightInterface::GetInstancePtr();
  if (lights != nullptr && unlitLightSource != nullptr) lights->ReleaseLightSource(unlitLightSource);
  // The source lives in the interface's pool, which goes below.
  unlitLightSource = nullptr;
  // The sources need not go back one by one: the pools are reset as a whole next.
  for (int32_t id = 0; id < idNum; ++id) {
    // Runs the releasers and empties idTable without giving the source back. It must happen before
    // freeArrays, because entries may point into the controller array.
    if (isLightSrcIdUsed(id) != 0) removeLightSource(id);
  }
  if (lights != nullptr && lights->IsInitialized() != 0) lights->Finalize();
  freeArrays();
  if (holders != nullptr) {
    // Comes last, as the interface is still needed for the steps above.
    Qo::releaseSingletonObjects(*holders);
    holders->~SingletonObjList();
    Qo::HeapFree(holders);
    holders = nullptr;
  }
}

void SceneDynToonLightManager::freeArrays() {
  // idNum must still be the count the array was built with, or the loop would miss elements or run
  // past the end.
  if (controllers != nullptr) {
    // Each controller detaches its unit as it goes.
    for (int32_t i = 0; i < idNum; ++i) controllers[i].~DynToonRUController();
    Qo::HeapFree(controllers);
    controllers = nullptr;
  }
  Qo::HeapFree(usedFlags);
  usedFlags = nullptr;
}

// ---- creating ----

int32_t SceneDynToonLightManager::createAdd(bool emLightKind, Qo::Eva::EmLight* light, IDynTCAcquirer& tcAcquirer,
                                            IDynTCReleaser* tcReleaser, IDynTRUCAcquirer& trucAcquirer,
                                            IDynTRUCReleaser* trucReleaser) {
  // Takes over both releasers whatever the outcome: the entry owns them on success, and they are
  // deleted below on refusal.
  DynToonLightInterface* lights = DynToonLightInterface::GetInstancePtr();
  IDynToonLightSource* source = nullptr;
  if (lights != nullptr) {
    source = emLightKind ? static_cast<IDynToonLightSource*>(lights->CreateLightSourceEmLight(light))
                         : static_cast<IDynToonLightSource*>(lights->CreateLightSourceBasic());
  }
  const int32_t id =
      source != nullptr ? addLightSource(source, tcAcquirer, tcReleaser, trucAcquirer, trucReleaser) : LS_ID_NONE;
  // Reached without an interface, a source, a releaser or a free id, and when the table ran out of
  // memory. addLightSource has by then undone its own part.
  if (id == LS_ID_NONE) {
    delete tcReleaser;
    delete trucReleaser;
    if (source != nullptr) lights->ReleaseLightSource(source);
  }
  return id;
}

// The container stays the caller's and is not released here; it has to outlive the entry, whose
// unit draws from it.
int32_t SceneDynToonLightManager::CreateAddLightSourceBasicFromDynTC(DynToonContainer* container) {
  if (container == nullptr) return LS_ID_NONE;
  AcquireCreatedDynTC tc(container);
  PrepareDefaultDynTRUC truc;
  return createAdd(false, nullptr, tc, new (nullptr, -1, nullptr) ReleaseDynTCNop(), truc,
                   new (nullptr, -1, nullptr) ReleaseByDetachingDynTRU());
}

// The source uses the caller's controller directly. The manager's slot for the id stays without a
// unit, and removal leaves the caller's controller attached.
int32_t SceneDynToonLightManager::CreateAddLightSourceBasicFromDynTRUC(DynToonRUController* controller) {
  if (controller == nullptr) return LS_ID_NONE;
  AcquireDynTCNop tc;
  AcquirePreparedDynTRUC truc(controller);
  return createAdd(false, nullptr, tc, new (nullptr, -1, nullptr) ReleaseDynTCNop(), truc,
                   new (nullptr, -1, nullptr) ReleaseDynTRUCNop());
}

int32_t SceneDynToonLightManager::CreateAddLightSourceBasicFromDyt(const void* data, int size) {
  if (data == nullptr) return LS_ID_NONE;
  CreateNewDynTCFromDyt tc(data, size);
  PrepareDefaultDynTRUC truc;
  return keepOnlyWithContainer(createAdd(false, nullptr, tc, new (nullptr, -1, nullptr) ReleaseCreatedDynTC(),
                                         truc, new (nullptr, -1, nullptr) ReleaseByDetachingDynTRU()));
}

int32_t SceneDynToonLightManager::CreateAddLightSourceEmLightFromDynTC(DynToonContainer* container,
                                                                       Qo::Eva::EmLight* light) {
  if (container == nullptr) return LS_ID_NONE;
  AcquireCreatedDynTC tc(container);
  PrepareDefaultDynTRUC truc;
  return createAdd(true, light, tc, new (nullptr, -1, nullptr) ReleaseDynTCNop(), truc,
                   new (nullptr, -1, nullptr) ReleaseByDetachingDynTRU());
}

int32_t SceneDynToonLightManager::CreateAddLightSourceEmLightFromDynTRUC(DynToonRUController* controller,
                                                                         Qo::Eva::EmLight* light) {
  if (controller == nullptr) return LS_ID_NONE;
  AcquireDynTCNop tc;
  AcquirePreparedDynTRUC truc(controller);
  return createAdd(true, light, tc, new (nullptr, -1, nullptr) ReleaseDynTCNop(), truc,
                   new (nullptr, -1, nullptr) ReleaseDynTRUCNop());
}

int32_t SceneDynToonLightManager::CreateAddLightSourceEmLightFromDyt(const void* data, int size,
                                                                     Qo::Eva::EmLight* light) {
  if (data == nullptr) return LS_ID_NONE;
  CreateNewDynTCFromDyt tc(data, size);
  PrepareDefaultDynTRUC truc;
  return keepOnlyWithContainer(createAdd(true, light, tc, new (nullptr, -1, nullptr) ReleaseCreatedDynTC(), truc,
                                         new (nullptr, -1, nullptr) ReleaseByDetachingDynTRU()));
}

int32_t SceneDynToonLightManager::keepOnlyWithContainer(int32_t id) {
  // A light made from toon-ramp data whose container could not be made would have no ramp to draw,
  // yet its id would report success.
  const auto found = idTable.find(id);
  // LS_ID_NONE is never a key in the table, so an earlier refusal passes straight through.
  if (found == idTable.end() || found->second.container != nullptr) return id;
  RemoveLightSource(id);
  return LS_ID_NONE;
}

int32_t SceneDynToonLightManager::addLightSource(IDynToonLightSource* source, IDynTCAcquirer& tcAcquirer,
                                                 IDynTCReleaser* tcReleaser, IDynTRUCAcquirer& trucAcquirer,
                                                 IDynTRUCReleaser* trucReleaser) {
  // A releaser is null when its allocation failed in the creating call; without it the entry could
  // not be undone later.
  if (source == nullptr || tcReleaser == nullptr || trucReleaser == nullptr) return LS_ID_NONE;
  const int32_t id = allocLightSrcId();
  if (id == LS_ID_NONE) return LS_ID_NONE;
  // The container comes first because the controller acquirer may prepare a unit from it.
  DynToonContainer* container = tcAcquirer.Acquire();
  DynToonRUController* slot = &controllers[id];
  DynToonRUController* controller = trucAcquirer.Acquire(container, slot);
  source->SetDynToonRUController(controller);
  try {
    // Making the map node can throw; the entry is then absent, so the handler must undo each step
    // by hand.
    idTable[id] = LightSourceEntry{source, container, tcReleaser, controller, trucReleaser};
  } catch (const std::bad_alloc&) {
    // Out of memory: what was acquired for the source goes back, and the caller frees the rest.
    source->SetDynToonRUController(nullptr);
    trucReleaser->Release(controller);
    tcReleaser->Release(container);
    freeLightSrcId(id);
    return LS_ID_NONE;
  }
  // Looks at the manager's slot, not at the controller in use, so the clusters of a caller's own
  // controller are left as they are.
  if (slot->IsTRUAttached() != 0) slot->SetMainCluster(0);
  if (slot->IsTRUAttached() != 0) slot->SetBlendCluster(0);
  return id;
}

// ---- unlit source ----

int32_t SceneDynToonLightManager::CreateUnlitLightSource(DynToonRUController* controller) {
  // One unlit source at a time: to change its controller, release it first. It takes no id, so
  // RemoveAllLightSource leaves it in place.
  if (controller == nullptr || unlitLightSource != nullptr) return 0;
  DynToonLightInterface* lights = DynToonLightInterface::GetInstancePtr();
  if (lights == nullptr) return 0;
  IDynToonLightSource* source = lights->CreateLightSourceBasic();
  if (source == nullptr) return 0;
  unlitLightSource = source;
  source->SetDynToonRUController(controller);
  source->SetBaseAlpha(1.0f);
  source->SetBlendAlpha(0.0f);
  return 1;
}

void SceneDynToonLightManager::ReleaseUnlitLightSource() {
  DynToonLightInterface* lights = DynToonLightInterface::GetInstancePtr();
  if (lights == nullptr || unlitLightSource == nullptr) return;
  lights->ReleaseLightSource(unlitLightSource);
  unlitLightSource = nullptr;
}

// ---- lookup and removal ----

SceneDynToonLightManager::IDynToonLightSource* SceneDynToonLightManager::GetLightSource(int32_t id) {
  const auto found = idTable.find(id);
  return found != idTable.end() ? found->second.source : nullptr;
}

SceneDynToonLightManager::DynToonRUController* SceneDynToonLightManager::GetDynToonRUController(int32_t id) {
  IDynToonLightSource* source = GetLightSource(id);
  return source != nullptr ? source->GetDynToonRUController() : nullptr;
}

void SceneDynToonLightManager::RemoveLightSource(int32_t id) {
  IDynToonLightSource* source = removeLightSource(id);
  DynToonLightInterface* lights = DynToonLightInterface::GetInstancePtr();
  if (source != nullptr && lights != nullptr) lights->ReleaseLightSource(source);
}

// Walks the flags and not idTable, since each removal erases from the map.
void SceneDynToonLightManager::RemoveAllLightSource() {
  for (int32_t id = 0; id < idNum; ++id) {
    if (isLightSrcIdUsed(id) != 0) RemoveLightSource(id);
  }
}

// Hands the source back to the caller, which decides its fate: RemoveLightSource returns it to the
// interface, Finalize lets the pool reset cover it.
SceneDynToonLightManager::IDynToonLightSource* SceneDynToonLightManager::removeLightSource(int32_t id) {
  IDynToonLightSource* source = nullptr;
  const auto found = idTable.find(id);
  if (found != idTable.end()) {
    // A copy, because the erase on the next line ends the life of the map element.
    const LightSourceEntry entry = found->second;
    idTable.erase(found);
    source = entry.source;
    // The source must drop the controller before the releaser detaches its unit.
    source->SetDynToonRUController(nullptr);
    entry.controllerReleaser->Release(entry.controller);
    if (controllers != nullptr && idInRange(id)) controllers[id].DetachTRU();
    // The unit that drew from the container is gone by now, so the container may go too.
    entry.containerReleaser->Release(entry.container);
    delete entry.controllerReleaser;
    delete entry.containerReleaser;
  }
  if (initialized != 0 && usedFlags != nullptr && idInRange(id)) usedFlags[id] = 0;
  return source;
}

// ---- ids ----

int32_t SceneDynToonLightManager::allocLightSrcId() {
  if (initialized == 0 || idNum <= 0 || usedFlags == nullptr) return LS_ID_NONE;
  for (int32_t id = 0; id < idNum; ++id) {
    // The lowest free id wins, so ids are reused: with 0, 1 and 2 taken and 1 removed, the next
    // light gets 1 again. Callers must not keep an id after removing it.
    if (usedFlags[id] == 0) {
      usedFlags[id] = 1;
      return id;
    }
  }
  return LS_ID_NONE;
}

void SceneDynToonLightManager::freeLightSrcId(int32_t id) {
  if (initialized != 0 && usedFlags != nullptr && idInRange(id)) usedFlags[id] = 0;
}

void SceneDynToonLightManager::freeAllLightSrcId() {
  if (initialized == 0 || usedFlags == nullptr) return;
  for (int32_t id = 0; id < idNum; ++id) usedFlags[id] = 0;
}

// Ids out of range, and a manager without arrays, read as unused.
int32_t SceneDynToonLightManager::isLightSrcIdUsed(int32_t id) const {
  return usedFlags != nullptr && idInRange(id) ? static_cast<int32_t>(usedFlags[id]) : 0;
}

}  // namespace Qo::Game::Common
