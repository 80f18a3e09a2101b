/*
 * Stores a set of materials, each with shader parameters looked up by id and lists of callbacks
 * kept by callback id. A container builds its materials once, in its constructor, and then hands
 * out pointers into its own storage by index, so those pointers last no longer than the container.
 * Failed parameter and callback calls return -1 and change nothing, while failed lookups return
 * null or -1.
 */
#include "qocore/Material.h"

#include <algorithm>
#include <cstring>

namespace Qo::Eva {

EmMaterial::EmMaterial(const EmMaterialDesc& desc) : name_(desc.name), techName_(desc.techName) {
  // The number of values given here fixes the parameter's size, since SetParameter writes into
  // them without resizing. When two descriptions share an id, the later one wins.
  for (const EmMaterialParamDesc& p : desc.parameters) parameters_[p.id] = Parameter{p.values, p.writable};
}

EmResult EmMaterial::GetParameter(EmShaderParamId id, float* out, uint32_t count) const {
  auto it = parameters_.find(id);
  // A count below the stored size reads the first values. With four values stored, a count of 4
  // succeeds and 5 returns -1 with out untouched.
  if (!out || it == parameters_.end() || count > it->second.values.size()) return -1;
  std::copy_n(it->second.values.begin(), count, out);
  return 0;
}

EmResult EmMaterial::SetParameter(EmShaderParamId id, const float* values, uint32_t count) {
  auto it = parameters_.find(id);
  if (!values || it == parameters_.end() || !it->second.writable || count > it->second.values.size()) return -1;
  std::copy_n(values, count, it->second.values.begin());
  return 0;
}

EmResult EmMaterial::RegisterCallback(uint32_t id, IEmMaterialCallbackFunctor* functor) {
  if (id >= kCallbackIds || !functor) return -1;
  auto& list = callbacks_[id];
  // Registering a functor twice succeeds but keeps one entry, so it runs once and a single
  // UnregisterCallback removes it.
  if (std::find(list.begin(), list.end(), functor) == list.end()) list.push_back(functor);
  return 0;
}

EmResult EmMaterial::UnregisterCallback(uint32_t id, IEmMaterialCallbackFunctor* functor) {
  if (id >= kCallbackIds) return -1;
  auto& list = callbacks_[id];
  auto it = std::find(list.begin(), list.end(), functor);
  if (it == list.end()) return -1;
  list.erase(it);
  return 0;
}

const std::vector<IEmMaterialCallbackFunctor*>* EmMaterial::GetCallbacks(uint32_t id) const {
  // This points at the live list, which later registrations change. A caller that runs the
  // callbacks should iterate over a copy.
  return id < kCallbackIds ? &callbacks_[id] : nullptr;
}

EmMaterialContainer::EmMaterialContainer(const std::vector<EmMaterialDesc>& materials) {
  materials_.reserve(materials.size());
  for (const EmMaterialDesc& desc : materials) materials_.emplace_back(desc);
}

EmMaterial* EmMaterialContainer::GetMaterial(int32_t index) {
  // The test for a negative index must come before the cast, which would turn -1 into a huge
  // size_t.
  return index >= 0 && index < GetSize() ? &materials_[static_cast<size_t>(index)] : nullptr;
}

const EmMaterial* EmMaterialContainer::GetMaterial(int32_t index) const {
  return index >= 0 && index < GetSize() ? &materials_[static_cast<size_t>(index)] : nullptr;
}

int32_t EmMaterialContainer::GetIndex(const char* name) const {
  if (!name) return -1;
  // Names need not be unique; the lowest matching index is returned.
  for (size_t i = 0; i < materials_.size(); ++i) {
    if (std::strcmp(materials_[i].GetMaterialName(), name) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

const char* EmMaterialContainer::GetMaterialName(int32_t index) const {
  const EmMaterial* m = GetMaterial(index);
  return m ? m->GetMaterialName() : nullptr;
}

}  // namespace Qo::Eva
