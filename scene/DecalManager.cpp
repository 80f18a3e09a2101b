/*
 * Keeps a fixed pool of decal units addressed by small integer handles, picks the units to draw by
 * priority, and carves the meshes of the picked ones into the depth buffer. Units enter through
 * CreateAddDecalControlUnit and are listed in creation order; the scheduled task rebuilds the
 * drawable list from that list, and DrawCarvingDecal draws nothing for a handle missing from it. A
 * separate path puts four shared callback functors on decal materials and takes them off again.
 * Initialize has to come first, and materials have to be reverted before Finalize, because
 * Finalize destroys the functors and RevertDecalMaterial refuses to work afterwards.
 */
#include "scene/DecalManager.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "qocore/Draw.h"
#include "qocore/GeDevice.h"
#include "qocore/Heap.h"
#include "qocore/Material.h"
#include "qocore/Object.h"
#include "qocore/Task.h"
#include "renderpass/framework/RenderPassFramework.h"
#include "renderpass/framework/SceneMaskStencil.h"

namespace Qo::Game::Common {

const int DecalManager::DCU_POOL_SIZE = 128;
const int DecalManager::DECAL_RENDER_NUM_MAX = 32;
const int DecalManager::DCU_HANDLE_INVALID = -1;

namespace {

// Must agree with the public constants above and with the 128-entry bitset and array in the class,
// since the bounds check and the allocation loop go by this value.
constexpr size_t kPoolSize = 128;
constexpr size_t kDrawableMax = 32;
// Three 4-byte integers and 36 bytes of user data make 48, with no padding. A field added to one
// struct but not to the other stops the build here.
static_assert(sizeof(DecalManager::DCUParam) == 48 && sizeof(DecalManager::DecalControlUnit) == 48);

constexpr int32_t kSceneMaskBit = 0x80;
// The complement of the scene-mask bit within a byte, so counting under this mask cannot disturb
// that bit.
constexpr int32_t kCountBits = 0x7F;  // the stencil bits the carving counts faces in
constexpr Eva::EmCmpType kCmpEqual = 3, kCmpLessEqual = 4, kCmpNotEqual = 6, kCmpGreaterEqual = 7;
constexpr Eva::EmStencilOp kOpKeep = 1, kOpIncrement = 7, kOpDecrement = 8;
constexpr Eva::EmCullMode kCullFront = 1, kCullBack = 2;
constexpr uint32_t kCarvingPass = 2, kCarvingCountPass = 4;
constexpr uint32_t kCarvingCountUser = 0xFFFFF;

// The draw context's engine words the carving switches.
constexpr uint32_t kModeBit0 = 0x1, kModeBit1 = 0x2, kModeStencilObject = 0x40, kModeDepthPass = 0x400;
constexpr int32_t kCarvingDrawMode = 5;
// State bits of the passes that keep the depth compare of the decal materials as it is.
constexpr uint8_t kKeepDepthCompareStates = 0x20 | 0x40;

// One comparison covers both ends: -1 becomes 4294967295 as unsigned and fails just as 128 does.
bool validHandle(int handle) { return static_cast<unsigned>(handle) < kPoolSize; }

// A parameter record and a unit share their 48-byte layout and are copied whole.
template <class To, class From>
void copyUnit(To& to, const From& from) {
  to.userValue = from.userValue;
  to.priority = from.priority;
  to.frustumTest = from.frustumTest;
  // The destination member is an array, so sizeof yields its full 36 bytes and not the size of a
  // pointer.
  std::memcpy(to.userData, from.userData, sizeof to.userData);
}

}  // namespace

// ---- material callbacks ----

void SceneMaskStencilTestMCbFunctor::Callback(Eva::EmDrawContext* context, uint8_t /*state*/) {
  if (context == nullptr) return;
  Eva::EmGeDeviceContext* device = context->GetGDC();
  context->SetStencilObjectModeEnable(1);
  device->SetStencilBufferState(1);
  // Passes where the stored stencil value masked with 0x80 differs from 0x80: 0x05 passes and 0x85
  // fails. All three operations keep the stored value, so drawing a decal leaves the mask as it
  // found it.
  device->SetStencilTestFunc(kSceneMaskBit, kCmpNotEqual, kSceneMaskBit, 0);
  device->SetStencilOperation(kOpKeep, kOpKeep, kOpKeep);
}

void DecalZTestFuncSettingMCbFunctor::Callback(Eva::EmDrawContext* context, uint8_t state) {
  if (context == nullptr || (state & kKeepDepthCompareStates) != 0) return;
  // The two table entries of this class differ here: the one made with (3, 0) sets compare 3, the
  // one made with (4, 1) takes the override branch and sets 4. With the override on, zTestFunc is
  // not consulted.
  context->GetGDC()->SetZTestFunc(overrideZTest != 0 ? kCmpLessEqual : zTestFunc);
}

// ---- life cycle ----

DecalManager::DecalManager() = default;

// Finalize may have run already. A second run finds null table entries and empty lists, so it
// frees nothing twice.
DecalManager::~DecalManager() {
  Finalize();
  std::vector<int32_t>().swap(dcuRegisteredList);
  std::vector<int32_t>().swap(drawableDcuList);
}

// The initialized flag goes up last, once the units and the functor table are ready. On a repeated
// call the pool is reset, so handles given out before are no longer in use and must be created
// anew.
void DecalManager::Initialize(const InitConfig& config) {
  carvingSubScene = config.subScenePriority;
  setupDecalMcbfTable();
  setupDCUManagement();
  initialized = 1;
}

// The flag drops first, so the public unit and material calls already refuse while the pool and
// the table are being taken down.
void DecalManager::Finalize() {
  initialized = 0;
  shutdownDCUManagement();
  shutdownDecalMcbfTable();
  carvingSubScene = -1;
}

int DecalManager::IsInitialized() const { return initialized; }

// ---- units ----

int DecalManager::CreateAddDecalControlUnit(const DCUParam& param) {
  // The lock spans the check, the allocation and the listing, so two callers cannot be given the
  // same free slot.
  Qo::MonitorLock lock(monitor);
  if (initialized == 0) return DCU_HANDLE_INVALID;
  const int handle = allocDCU();
  if (handle == DCU_HANDLE_INVALID) return DCU_HANDLE_INVALID;
  // The slot comes back from allocDCU with default values and is then overwritten in full. The
  // append below finds room, because a used unit is listed once and the list has as many places as
  // the pool.
  copyUnit(dcuPool[handle], param);
  appendToDCURegisteredList(handle);
  return handle;
}

int DecalManager::UpdateDecalControlUnitParam(int handle, const DCUParam& param) {
  Qo::MonitorLock lock(monitor);
  // A handle that is out of range, or that was released and not given out again, yields null here,
  // so a late update cannot write into a free slot.
  DecalControlUnit* unit = initialized != 0 ? getDCU(handle) : nullptr;
  if (unit == nullptr) return 0;
  copyUnit(*unit, param);
  return 1;
}

int DecalManager::GetDecalControlUnitParam(DCUParam& out, int handle) const {
  Qo::MonitorLock lock(monitor);
  const DecalControlUnit* unit = initialized != 0 ? getDCU(handle) : nullptr;
  // On failure the caller's record is left untouched, so the return value has to be checked before
  // it is read.
  if (unit == nullptr) return 0;
  copyUnit(out, *unit);
  return 1;
}

void DecalManager::ReleaseDecalControlUnit(int handle) {
  Qo::MonitorLock lock(monitor);
  if (initialized == 0) return;
  // The handle leaves the list and then the pool, which keeps the two in step: a listed handle is
  // a used one. A handle that is not in use passes through both steps without effect.
  removeFromDCURegisteredList(handle);
  if (isDCUUsed(handle) != 0) freeDCU(handle);
}

void DecalManager::ReleaseAllDecalControlUnit() {
  Qo::MonitorLock lock(monitor);
  if (initialized == 0) return;
  // Walks all handles and not the registered list, because each release erases from that list and
  // would upset an iteration over it.
  for (int handle = 0; handle < DCU_POOL_SIZE; ++handle) ReleaseDecalControlUnit(handle);
}

// Hands out the lowest free slot, so a handle says nothing about age: with 0, 1 and 2 in use,
// releasing 1 makes the next unit 1 again. The order of creation is kept by the registered list
// alone. Expects the caller to hold the monitor.
int DecalManager::allocDCU() {
  for (size_t handle = 0; handle < kPoolSize; ++handle) {
    if (dcuUsedMask.test(handle)) continue;
    dcuUsedMask.set(handle);
    dcuPool[handle] = DecalControlUnit();
    return static_cast<int>(handle);
  }
  return DCU_HANDLE_INVALID;
}

void DecalManager::freeDCU(int handle) {
  if (!validHandle(handle)) return;
  dcuUsedMask.reset(static_cast<size_t>(handle));
  // The slot goes back to defaults as well, so no user data of the old unit lingers in it.
  dcuPool[handle] = DecalControlUnit();
}

// The pointer leads into the fixed array, so it does not move, but after a release the same slot
// can belong to another unit. Fetch it again from the handle instead of keeping it.
DecalManager::DecalControlUnit* DecalManager::getDCU(int handle) {
  return isDCUUsed(handle) != 0 ? &dcuPool[handle] : nullptr;
}

const DecalManager::DecalControlUnit* DecalManager::getDCU(int handle) const {
  return isDCUUsed(handle) != 0 ? &dcuPool[handle] : nullptr;
}

int DecalManager::isDCUUsed(int handle) const {
  // The range check has to come first, since bitset::test throws for a position outside the set.
  return validHandle(handle) && dcuUsedMask.test(static_cast<size_t>(handle)) ? 1 : 0;
}

int DecalManager::appendToDCURegisteredList(int handle) {
  // The room is tested and not the vector's capacity, which reserve may make larger than asked. It
  // is 0 after shutdown, so nothing can be listed then.
  if (dcuRegisteredList.size() >= dcuRegisteredRoom) return 0;
  dcuRegisteredList.push_back(handle);
  return 1;
}

void DecalManager::removeFromDCURegisteredList(int handle) {
  auto found = std::find(dcuRegisteredList.begin(), dcuRegisteredList.end(), handle);
  // Erasing closes the gap and keeps the order of the rest, which buildDrawableDCUList relies on
  // to walk from newest to oldest.
  if (found != dcuRegisteredList.end()) dcuRegisteredList.erase(found);
}

int DecalManager::isAllowedToDraw(int handle) const {
  // Answers from the choice made by the last update, so a unit created since then is not drawn
  // until the next one. The search covers at most 32 entries.
  return std::find(drawableDcuList.begin(), drawableDcuList.end(), handle) != drawableDcuList.end() ? 1 : 0;
}

// Every unit in use passes: the engine gives the manager no view volume to test against.
int DecalManager::isDCUInsideViewFrustum(int handle, const Eva::EmDrawContext* /*context*/) const {
  return isDCUUsed(handle);
}

// Clearing keeps the reserved storage, so the rebuild each frame needs no allocation.
void DecalManager::discardDrawableDCUList() { drawableDcuList.clear(); }

// Newest first; a unit entering a full list displaces the most recently taken unit of the lowest
// priority, so the list ends with the highest priorities and, among equals, the newest units.
void DecalManager::buildDrawableDCUList(const Eva::EmDrawContext* context) {
  // With no room an empty list would count as full below, and front() on an empty vector is
  // undefined.
  if (drawableDcuRoom == 0) return;
  for (auto it = dcuRegisteredList.rbegin(); it != dcuRegisteredList.rend(); ++it) {
    const int handle = *it;
    const DecalControlUnit* unit = getDCU(handle);
    if (unit == nullptr) continue;
    // Example with room for two: handles 0, 1 and 2 were created in that order with priorities 5,
    // 1 and 1. The walk takes 2 and then 1, and the list is full. Handle 0 beats the lowest
    // priority, 1, so the entry with that priority nearest the end, handle 1, gives way and the
    // list becomes 2, 0.
    if (drawableDcuList.size() >= drawableDcuRoom) {
      int32_t lowest = dcuPool[drawableDcuList.front()].priority;
      for (int32_t drawable : drawableDcuList) lowest = std::min(lowest, dcuPool[drawable].priority);
      // An equal priority does not displace. The units already taken are newer, so they win the
      // tie.
      if (unit->priority <= lowest) continue;
      auto displaced = std::find_if(drawableDcuList.rbegin(), drawableDcuList.rend(),
                                    [&](int32_t drawable) { return dcuPool[drawable].priority == lowest; });
      // The base of a reverse iterator points one past the element it refers to. Stepping on by
      // one first makes base() name the displaced element itself, as erase needs.
      drawableDcuList.erase(std::next(displaced).base());
    }
    if (drawableDcuList.size() < drawableDcuRoom) {
      if (unit->frustumTest != 0 && isDCUInsideViewFrustum(handle, context) == 0) continue;
      drawableDcuList.push_back(handle);
    }
  }
}

// The old choice must go first, because the build adds to whatever the list holds.
void DecalManager::update(const Eva::EmDrawContext* context) {
  discardDrawableDCUList();
  buildDrawableDCUList(context);
}

// A static procedure, as the task carries no object: the manager is looked up on every run. If it
// does not exist or is not initialised, the frame goes by without a choice.
void DecalManager::updateDecalManagement(Eva::EmTask& /*task*/) {
  Eva::EmDrawContext* context = Eva::EmDraw::GetInstance()->GetContext(0);
  DecalManager* manager = GetInstancePtr();
  if (manager == nullptr || manager->initialized == 0) return;
  manager->update(context);
}

// Clears the mask and the slots together, whatever the registered list holds; the callers empty
// that list themselves.
void DecalManager::resetAllUnits() {
  dcuUsedMask.reset();
  for (DecalControlUnit& unit : dcuPool) unit = DecalControlUnit();
}

void DecalManager::setupDCUManagement() {
  resetAllUnits();
  // Swapping with an empty vector gives the old storage back, which clear() would not do. The
  // reserve calls below then take storage for the full room, so filling a list up to its room does
  // not reallocate.
  std::vector<int32_t>().swap(dcuRegisteredList);
  std::vector<int32_t>().swap(drawableDcuList);
  dcuRegisteredList.reserve(kPoolSize);
  drawableDcuList.reserve(kDrawableMax);
  dcuRegisteredRoom = kPoolSize;
  drawableDcuRoom = kDrawableMax;
}

void DecalManager::shutdownDCUManagement() {
  // Releases units one by one only while the manager is initialised. Coming from Finalize the flag
  // is already 0 and this returns at once, so the reset on the next line does the clearing.
  ReleaseAllDecalControlUnit();
  resetAllUnits();
  std::vector<int32_t>().swap(dcuRegisteredList);
  std::vector<int32_t>().swap(drawableDcuList);
  dcuRegisteredRoom = 0;
  drawableDcuRoom = 0;
}

// ---- material callbacks ----

void DecalManager::setupDecalMcbfTable() {
  // Called again without Finalize, the functors already made stay: the host's decal materials hold
  // them, and a later RevertDecalMaterial must find those very functors to take them off.
  // From the engine heap, like every block of the module; an entry the heap has no block for stays
  // null, and the material operations pass it over.
  Eva::IEmMaterialCallbackFunctor** const table = mcbfTable;
  // The index doubles as the callback id under which SetupDecalMaterial registers the entry, so
  // moving an entry changes when its functor is called.
  if (table[0] == nullptr) table[0] = new (nullptr, -1, nullptr) SceneMaskStencilTestMCbFunctor();
  if (table[1] == nullptr) table[1] = new (nullptr, -1, nullptr) DecalZTestFuncSettingMCbFunctor(kCmpEqual, 0);
  if (table[2] == nullptr) table[2] = new (nullptr, -1, nullptr) DecalZTestFuncSettingMCbFunctor(kCmpLessEqual, 1);
  if (table[3] == nullptr) table[3] = new (nullptr, -1, nullptr) SceneMaskStencilResetMCbFunctor();
}

void DecalManager::shutdownDecalMcbfTable() {
  // The loop variable is a reference to the table entry, so the null stored at the end lands in
  // the table and lets a later Initialize make a new functor.
  for (Eva::IEmMaterialCallbackFunctor*& functor : mcbfTable) {
    if (functor != nullptr) {
      // The functor is the whole block (no other base), so the block goes back from its pointer.
      functor->~IEmMaterialCallbackFunctor();
      Qo::HeapFree(functor);
    }
    functor = nullptr;
  }
}

int DecalManager::SetupDecalMaterial(Eva::EmMaterialContainer* materials, DecalType type,
                                     DecalMaterialRevertInfo& info) {
  if (initialized == 0 || materials == nullptr || type != DECAL_TYPE_DEFAULT) return 0;
  for (auto& list : info.lists) list.clear();
  // The type is noted for RevertDecalMaterial, which checks it before it touches a material.
  info.decalType = type;
  for (uint32_t id = 0; id < CALLBACK_NUM; ++id) {
    // An empty entry is passed over without failing the call, so a result of 1 does not promise
    // that all four callbacks were registered.
    if (mcbfTable[id] == nullptr) continue;
    for (int32_t m = 0; m < materials->GetSize(); ++m) {
      if (Eva::EmMaterial* material = materials->GetMaterial(m)) material->RegisterCallback(id, mcbfTable[id]);
    }
  }
  return 1;
}

int DecalManager::RevertDecalMaterial(Eva::EmMaterialContainer* materials, DecalMaterialRevertInfo& info) {
  if (initialized == 0 || materials == nullptr || info.decalType != DECAL_TYPE_DEFAULT) return 0;
  for (uint32_t id = 0; id < CALLBACK_NUM; ++id) {
    if (mcbfTable[id] == nullptr) continue;
    for (int32_t m = 0; m < materials->GetSize(); ++m) {
      // Taken off by id and functor pointer together, so the table must still hold the functors
      // that were registered.
      if (Eva::EmMaterial* material = materials->GetMaterial(m)) material->UnregisterCallback(id, mcbfTable[id]);
    }
  }
  for (auto& list : info.lists) list.clear();
  return 1;
}

// ---- carving ----

void DecalManager::BeginDrawCarvingDecal(Eva::EmDrawContext* context, int /*unused*/) {
  // A null context is refused here and in EndDrawCarvingDecal alike, so a pair called with null
  // neither pushes nor pops. With a real context each Begin needs its End, or the pushed priority
  // stays on the stack.
  if (context == nullptr) return;
  Eva::EmGeDeviceContext* device = context->GetGDC();
  device->PushPriority();
  device->SetPrioritySubScene(carvingSubScene);
  device->SetPriorityPass(kCarvingPass);
  device->SetPriorityUser(0);
  device->ApplyPriority();
}

void DecalManager::EndDrawCarvingDecal(Eva::EmDrawContext* context, int /*unused*/) {
  if (context == nullptr) return;
  Eva::EmGeDeviceContext* device = context->GetGDC();
  device->PopPriority();
  // The pop brings back the caller's priority, and the apply puts it into effect for the draws
  // that follow.
  device->ApplyPriority();
}

void DecalManager::drawObject(Eva::EmDrawContext* context, Eva::EmObject* object,
                              const Eva::EmObjectCompiled* compiled) {
  // Uses the compiled form when the caller has one. The object is not checked for null here;
  // DrawCarvingDecal does that before the first draw.
  if (compiled != nullptr) {
    object->DrawCompiled(context, compiled, 0);
  } else {
    object->Draw(context, 0);
  }
}

void DecalManager::DrawCarvingDecal(Eva::EmDrawContext* context, Eva::EmObject* object,
                                    const Eva::EmObjectCompiled* compiled, int handle) {
  if (context == nullptr || object == nullptr || isAllowedToDraw(handle) == 0) return;
  Eva::EmGeDeviceContext* device = context->GetGDC();

  // The mesh's own depth, under the caller's priority.
  int32_t depthTest = 0, depthWrite = 0;
  device->GetZBufferState(depthTest, depthWrite);
  context->SetModeBits(kModeDepthPass, 1);
  device->SetZBufferState(1, 1);
  drawObject(context, object, compiled);
  context->SetModeBits(kModeDepthPass, 0);
  // Put back before the stencil work starts, so that the second read of the depth state further
  // down saves the caller's values and not the ones set for this draw.
  device->SetZBufferState(depthTest, depthWrite);

  // The count draws and the carve run under their own pass and user values, apart from the depth
  // draw above.
  device->PushPriority();
  device->SetPriorityPass(kCarvingCountPass);
  device->SetPriorityUser(kCarvingCountUser);
  device->ApplyPriority();

  // What is read from here on is put back at the end. A state newly switched below needs its own
  // save here.
  const uint32_t modeBits = context->GetModeBits();
  const uint64_t stateWords[2] = {context->GetStateWord(0), context->GetStateWord(1)};
  const int32_t stencilEnable = device->GetStencilBufferState();
  int32_t stencilRef = 0;
  Eva::EmCmpType stencilCmp = 0;
  uint32_t stencilMaskA = 0, stencilMaskB = 0;
  device->GetStencilTestFunc(stencilRef, stencilCmp, stencilMaskA, stencilMaskB);
  Eva::EmStencilOp stencilFail = 0, stencilDepthFail = 0, stencilPass = 0;
  device->GetStencilOperation(stencilFail, stencilDepthFail, stencilPass);
  int32_t savedTest = 0, savedWrite = 0;
  device->GetZBufferState(savedTest, savedWrite);
  const uint32_t colorMask = device->GetColorBufferMask();
  const uint32_t colorMaskMrt1 = device->GetColorBufferMaskMrt(1);

  context->SetModeBits(kModeBit0, 0);
  context->SetModeBits(kModeBit1, 0);
  context->SetModeBits(kModeStencilObject, 1);
  context->SetStateWord(0, 0);
  context->SetStateWord(1, 0);
  context->SetDrawMode(kCarvingDrawMode);
  device->SetStencilBufferState(1);
  // The depth test stays on and writing is off, so both count draws are measured against the same
  // depth. The colour masks are 0, which leaves the stencil as the only thing these two draws
  // change.
  device->SetZBufferState(1, 0);
  device->SetColorBufferMask(0);
  device->SetColorBufferMaskMrt(0, 1);

  // Faces counted in the low seven stencil bits where the scene-mask bit is clear: one way for
  // the faces the back-face cull keeps, the other way for the rest.
  device->SetStencilTestFunc(kSceneMaskBit, kCmpNotEqual, kSceneMaskBit, kCountBits);
  // Only a face that passes both tests counts. With count bits starting at 0, a pixel where one
  // face passes and the opposite one fails the depth test ends non-zero, meaning the scene surface
  // lies between them. Where both pass, plus one and minus one cancel to 0; where both fail,
  // nothing is counted.
  device->SetStencilOperation(kOpKeep, kOpKeep, kOpIncrement);
  device->SetCullMode(kCullBack);
  drawObject(context, object, compiled);
  device->SetStencilTestFunc(kSceneMaskBit, kCmpNotEqual, kSceneMaskBit, kCountBits);
  device->SetStencilOperation(kOpKeep, kOpKeep, kOpDecrement);
  device->SetCullMode(kCullFront);
  drawObject(context, object, compiled);
  // Depth written where the count is not zero: the volume is carved into the depth buffer.
  device->SetZBufferState(1, 1);
  device->SetZTestFunc(kCmpGreaterEqual);
  // Compares only the low seven bits with 0: 0x81 has count 1 and passes, while 0x80 has count 0
  // and fails.
  device->SetStencilTestFunc(0, kCmpNotEqual, kCountBits, kCountBits);
  device->SetStencilOperation(kOpKeep, kOpKeep, kOpIncrement);
  device->SetCullMode(kCullBack);
  drawObject(context, object, compiled);

  // The depth compare and the cull mode were not saved; they leave here as less-equal and back. A
  // caller that needs other values has to set them after this call.
  device->SetZTestFunc(kCmpLessEqual);
  device->SetCullMode(kCullBack);
  device->SetColorBufferMask(colorMask);
  device->SetColorBufferMaskMrt(colorMaskMrt1, 1);
  device->SetZBufferState(savedTest, savedWrite);
  // The saved word holds the bit in place, 0x40 or 0, while the setter is given 1 or 0, hence the
  // conversion. Only the three bits switched above are put back, one at a time.
  context->SetModeBits(kModeStencilObject, (modeBits & kModeStencilObject) != 0 ? 1 : 0);
  device->SetStencilBufferState(stencilEnable);
  // The caller's stencil test and operations, as saved.
  device->SetStencilTestFunc(stencilRef, stencilCmp, stencilMaskA, stencilMaskB);
  device->SetStencilOperation(stencilFail, stencilDepthFail, stencilPass);
  context->SetModeBits(kModeBit0, (modeBits & kModeBit0) != 0 ? 1 : 0);
  context->SetStateWord(0, stateWords[0]);
  context->SetStateWord(1, stateWords[1]);
  context->SetModeBits(kModeBit1, (modeBits & kModeBit1) != 0 ? 1 : 0);

  device->PopPriority();
  device->ApplyPriority();
}

void DecalManager::DrawCarvingDecal(Eva::EmDrawContext* context, Eva::EmObject* object, int handle) {
  // A null compiled object makes drawObject take the plain Draw path.
  DrawCarvingDecal(context, object, nullptr, handle);
}

// ---- schedule ----

void DecalManager::MakeDecalRenderPassTaskState(const DecalRenderPassDesc& desc) {
  Qo::RenderPass::State* state = Qo::RenderPass::GetNextTaskState();
  // Without a free task state nothing is scheduled, and the drawable list then keeps its last
  // content.
  if (state == nullptr) return;
  state->procedure = updateDecalManagement;
  state->name = "Update Decal Management";
  state->key = desc.taskKey;
}

}  // namespace Qo::Game::Common
