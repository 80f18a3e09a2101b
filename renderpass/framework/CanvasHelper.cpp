/*
 * Records the frame's canvases in two arrays, one for colour and one for depth, where the id is
 * the index and an entry holds a name and an engine handle. Create must size the arrays before Add
 * can make a canvas in the engine's portfolio and store its handle. Lookups go through one bounds
 * check, so a missing array and an id past the end look the same to callers. Release removes the
 * canvases through their handles and only then frees the arrays.
 */
#include "renderpass/framework/CanvasHelper.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "qocore/Heap.h"

namespace Qo::RenderPass {

// ---- CanvasInfo ----

CanvasInfo::CanvasInfo() : name(), handle(NO_HANDLE) {}

CanvasInfo& CanvasInfo::operator=(const CanvasInfo& other) {
  // The whole array is copied, not a string up to its terminator, since a full-length name has
  // none.
  std::memcpy(name, other.name, NAME_LENGTH);
  handle = other.handle;
  return *this;
}

// There is nothing to steal from an inline array and an integer, so a move is a copy and the
// source keeps its values.
CanvasInfo& CanvasInfo::operator=(CanvasInfo&& other) { return *this = static_cast<const CanvasInfo&>(other); }

void CanvasInfo::SetName(const char* source) {
  // A name of 32 chars or more fills the array without a terminator.
  uint32_t length = 0;
  if (source != nullptr) {
    while (length < NAME_LENGTH && source[length] != '\0') ++length;
    std::memcpy(name, source, length);
  }
  // Clears what an earlier, longer name left behind: "Shadow" copies 6 chars and zeroes the other
  // 26. A null source has length 0, so the entire name is cleared.
  std::memset(name + length, 0, NAME_LENGTH - length);
}

// ---- CanvasInfoList ----

CanvasInfoList::CanvasInfoList(const CanvasInfoList& other)
    : colour(copyArray(other.colour)), depth(copyArray(other.depth)) {}

CanvasInfoList& CanvasInfoList::operator=(const CanvasInfoList& other) {
  // Without this check, self-assignment would free the arrays it is about to copy from.
  if (this == &other) return *this;
  Release();
  colour = copyArray(other.colour);
  depth = copyArray(other.depth);
  return *this;
}

CanvasInfoList::~CanvasInfoList() { Release(); }

CanvasInfoList::InfoArray* CanvasInfoList::copyArray(const InfoArray* source) {
  if (source == nullptr) return nullptr;
  InfoArray* array = makeArray(static_cast<int>(source->count));
  if (array != nullptr) std::copy_n(source->entries, source->count, array->entries);
  return array;
}

// Gives either a complete array with at least one entry or null, so code holding a non-null array
// may use its entries without a further check. If the entries cannot be allocated, the small
// header is freed again.
CanvasInfoList::InfoArray* CanvasInfoList::makeArray(int count) {
  if (count <= 0) return nullptr;
  auto* array = new (nullptr, -1, nullptr) InfoArray{nullptr, 0};
  if (array == nullptr) return nullptr;
  array->entries = new (nullptr, -1, nullptr) CanvasInfo[static_cast<size_t>(count)];
  if (array->entries == nullptr) {
    Qo::HeapFree(array);
    return nullptr;
  }
  array->count = static_cast<uint32_t>(count);
  return array;
}

void CanvasInfoList::freeArray(InfoArray*& array) {
  if (array == nullptr) return;
  // CanvasInfo has a trivial destructor, so the engine's array form keeps no count in front.
  Qo::HeapFree(array->entries);
  Qo::HeapFree(array);
  array = nullptr;
}

// Ids are valid from 0 to count - 1: with 4 entries, id 3 is found and id 4 gives null. The
// pointer leads into the array and dangles once the list is released, recreated or assigned to.
CanvasInfo* CanvasInfoList::entryOf(const InfoArray* array, unsigned int id) {
  if (array == nullptr || id >= array->count) return nullptr;
  return &array->entries[id];
}

void CanvasInfoList::Create(int colourCount, int depthCount) {
  // Frees the previous arrays so that a repeated call does not leak them. This touches memory
  // only; canvases recorded there are not removed from the engine.
  Release();
  colour = makeArray(colourCount);
  depth = makeArray(depthCount);
}

void CanvasInfoList::Release() {
  freeArray(colour);
  freeArray(depth);
}

CanvasInfo* CanvasInfoList::GetColorBufferInfo(unsigned int id) const { return entryOf(colour, id); }
CanvasInfo* CanvasInfoList::GetDepthBufferInfo(unsigned int id) const { return entryOf(depth, id); }
unsigned int CanvasInfoList::GetColorBufferInfoNum() const { return colour != nullptr ? colour->count : 0; }
unsigned int CanvasInfoList::GetDepthBufferInfoNum() const { return depth != nullptr ? depth->count : 0; }

void CanvasInfoList::SetColorBufferInfo(unsigned int id, const CanvasInfo& info) {
  if (CanvasInfo* entry = entryOf(colour, id)) *entry = info;
}

void CanvasInfoList::SetDepthBufferInfo(unsigned int id, const CanvasInfo& info) {
  if (CanvasInfo* entry = entryOf(depth, id)) *entry = info;
}

// ---- CanvasHelperBase, CanvasHelper ----

CanvasHelperBase::~CanvasHelperBase() { list.Release(); }

namespace {

// Walks one of the two arrays and skips entries that never received a canvas. Ids stay below the
// count, so the lookup cannot return null here.
void releaseEntries(CanvasInfoList& list, bool depth, bool flag) {
  Eva::EmCanvasPortfolio* portfolio = Eva::EmCanvasPortfolio::GetInstance();
  const unsigned int count = depth ? list.GetDepthBufferInfoNum() : list.GetColorBufferInfoNum();
  for (unsigned int id = 0; id < count; ++id) {
    CanvasInfo* entry = depth ? list.GetDepthBufferInfo(id) : list.GetColorBufferInfo(id);
    if (entry->GetHandle() == CanvasInfo::NO_HANDLE) continue;
    portfolio->Remove(entry->GetHandle(), flag);
    // Resetting the handle keeps a later pass from removing the same canvas twice.
    entry->SetHandle(CanvasInfo::NO_HANDLE);
  }
}

Eva::EmResult addEntry(CanvasInfoList& list, bool depth, unsigned int id, const char* name,
                       const Eva::EmCanvasDesc& desc) {
  // A canvas the table cannot record could never be removed again.
  if ((depth ? list.GetDepthBufferInfo(id) : list.GetColorBufferInfo(id)) == nullptr) return Eva::kCanvasInvalidDesc;
  // The entry is built aside and stored only after the engine reports 0, so a failure leaves the
  // old entry intact.
  CanvasInfo info;
  info.SetName(name);
  Eva::EmResult result = 0;
  const uint32_t handle = Eva::EmCanvasPortfolio::GetInstance()->CreateAddCanvas(desc, result);
  if (result != 0) return result;
  info.SetHandle(handle);
  if (depth) {
    list.SetDepthBufferInfo(id, info);
  } else {
    list.SetColorBufferInfo(id, info);
  }
  return 0;
}

}  // namespace

template <typename ColorId, typename DepthId>
void CanvasHelper<ColorId, DepthId>::Create(ColorId colourCount, DepthId depthCount) {
  list.Create(static_cast<int>(colourCount), static_cast<int>(depthCount));
}

template <typename ColorId, typename DepthId>
Eva::EmResult CanvasHelper<ColorId, DepthId>::Add(ColorId id, const char* name, const Eva::EmCanvasDesc& desc) {
  return addEntry(list, false, id, name, desc);
}

template <typename ColorId, typename DepthId>
Eva::EmResult CanvasHelper<ColorId, DepthId>::Add(DepthId id, const char* name, const Eva::EmCanvasDesc& desc) {
  return addEntry(list, true, id, name, desc);
}

template <typename ColorId, typename DepthId>
unsigned int CanvasHelper<ColorId, DepthId>::GetHandleCB(ColorId id) const {
  const CanvasInfo* entry = list.GetColorBufferInfo(id);
  return entry != nullptr ? entry->GetHandle() : CanvasInfo::NO_HANDLE;
}

template <typename ColorId, typename DepthId>
unsigned int CanvasHelper<ColorId, DepthId>::GetHandleDB(DepthId id) const {
  const CanvasInfo* entry = list.GetDepthBufferInfo(id);
  return entry != nullptr ? entry->GetHandle() : CanvasInfo::NO_HANDLE;
}

template <typename ColorId, typename DepthId>
Eva::EmResult CanvasHelper<ColorId, DepthId>::Swap(unsigned int handle, const Eva::EmCanvasDesc& desc) {
  Eva::EmResult result = 0;
  // Works on the handle alone; the table needs no update because the handle it stores stays valid.
  Eva::EmCanvasPortfolio::GetInstance()->RecreateCanvas(handle, desc, result);
  return result;
}

template <typename ColorId, typename DepthId>
void CanvasHelper<ColorId, DepthId>::Release(bool flag) {
  // Both passes read handles from the arrays, so they must come before the arrays are freed.
  releaseEntries(list, false, flag);
  releaseEntries(list, true, flag);
  list.Release();
}

// The member templates are defined in this source file, so another pair of id types needs its own
// instantiation here to link.
template class CanvasHelper<Game::Common::RenderColorBufferId, Game::Common::RenderDepthBufferId>;

}  // namespace Qo::RenderPass
