/*
 * Keeps a table from material index to toon block index, filled by reading one shader parameter
 * from the qualifying materials of a container. Build fills the table and remembers the container;
 * lookups, searches and updates then work on the table and consult the container for names and
 * size. Edits stay in the table until Remap or RemapToArbitraryMaterialContainer writes them to
 * materials. Before Build and after Destroy, block lookups answer BLOCK_INDEX_NONE, list queries
 * add nothing, and Update, ResetAllMapping and both remaps return 0.
 */
#include "dyntoon/DynToonMaterialBlockMapper.h"

#include <cmath>
#include <cstring>

namespace Qo::DynToon {

using Qo::Eva::EmMaterial;
using Qo::Eva::EmMaterialContainer;

namespace {

// Nearest integer with halves going up; negatives and NaN read as block 0. A value too large for
// 32 bits reads as "no block" instead of converting out of range.
uint32_t blockFromFloat(float value) {
  double d = std::isnan(value) || value < 0.0f ? 0.0 : static_cast<double>(value);
  // Working in double keeps the added half exact: 2.5 becomes 3.0 and reads as 3, while 2.4
  // becomes 2.9 and is cut to 2.
  d += 0.5;
  if (d >= 4294967296.0) return DynToonMaterialBlockMapper::BLOCK_INDEX_NONE;
  return static_cast<uint32_t>(d);
}

bool matches(const char* name, const char* text, bool suffix) {
  if (!name || !text) return false;
  const size_t nameLength = std::strlen(name), textLength = std::strlen(text);
  // Keeps the suffix offset below from wrapping: "face_toon" against "toon" compares 4 characters
  // from offset 5. An empty text matches every name.
  if (nameLength < textLength) return false;
  return std::memcmp(suffix ? name + nameLength - textLength : name, text, textLength) == 0;
}

}  // namespace

DynToonMaterialBlockMapper::~DynToonMaterialBlockMapper() { Destroy(); }

int32_t DynToonMaterialBlockMapper::HasAssignedBlockIndexInMaterial(const EmMaterial* material) {
  if (!material) return 0;
  const char* tech = material->GetTechName();
  // The technique name must hold both words, in either order and in this exact case, before the
  // parameter is even asked for.
  if (!tech || !std::strstr(tech, "TOON") || !std::strstr(tech, "UNIF")) return 0;
  float value = 0.0f;
  return material->GetParameter(BLOCK_INDEX_PARAM, &value, 1) >= 0 ? 1 : 0;
}

int32_t DynToonMaterialBlockMapper::GetAssignedBlockIndexFromMaterial(uint32_t* out, const EmMaterial* material) {
  // On failure *out keeps its old value, so a caller may preset a default.
  if (!out || !HasAssignedBlockIndexInMaterial(material)) return 0;
  float value = 0.0f;
  if (material->GetParameter(BLOCK_INDEX_PARAM, &value, 1) < 0) return 0;
  *out = blockFromFloat(value);
  return 1;
}

int32_t DynToonMaterialBlockMapper::AssignBlockIndexToMaterial(EmMaterial* material, uint32_t block) {
  if (!HasAssignedBlockIndexInMaterial(material)) return 0;
  // BLOCK_INDEX_NONE becomes 4294967296.0 as a float, which blockFromFloat reads back as
  // BLOCK_INDEX_NONE. Above 16777216 a float can't hold every integer, so such a block may come
  // back changed.
  const float value = static_cast<float>(block);
  return material->SetParameter(BLOCK_INDEX_PARAM, &value, 1) >= 0 ? 1 : 0;
}

void DynToonMaterialBlockMapper::buildMatBlockTable(const EmMaterialContainer* source) {
  mapping.clear();
  if (!source) return;
  for (int32_t i = 0; i < source->GetSize(); ++i) {
    uint32_t block = 0;
    // Materials that carry no block get no entry, so the keys may have gaps but still equal the
    // container's indices.
    if (GetAssignedBlockIndexFromMaterial(&block, source->GetMaterial(i))) mapping[i] = block;
  }
}

void DynToonMaterialBlockMapper::destroyMatBlockTable() { mapping.clear(); }

void DynToonMaterialBlockMapper::Build(const EmMaterialContainer* source) {
  container = source;
  buildMatBlockTable(source);
  // Set for a null source too: the mapper then counts as built, with an empty table.
  built = 1;
}

void DynToonMaterialBlockMapper::Destroy() {
  built = 0;
  destroyMatBlockTable();
  container = nullptr;
}

int32_t DynToonMaterialBlockMapper::CheckValidity(const EmMaterialContainer* other) const {
  const int32_t builtSize = container ? container->GetSize() : 0;
  // A mapper without a container counts as size 0 and so accepts an empty one. Equal sizes let one
  // index serve both containers below.
  if (!other || other->GetSize() != builtSize) return 0;
  for (int32_t i = 0; i < builtSize; ++i) {
    const EmMaterial* a = container->GetMaterial(i);
    const EmMaterial* b = other->GetMaterial(i);
    if (std::strcmp(a->GetMaterialName(), b->GetMaterialName()) != 0 ||
        std::strcmp(a->GetTechName(), b->GetTechName()) != 0)
      return 0;
  }
  return 1;
}

uint32_t DynToonMaterialBlockMapper::GetBlockIndex(int32_t materialIndex) const {
  if (!built) return BLOCK_INDEX_NONE;
  auto it = mapping.find(materialIndex);
  return it == mapping.end() ? BLOCK_INDEX_NONE : it->second;
}

uint32_t DynToonMaterialBlockMapper::GetBlockIndex(const char* materialName) const {
  if (!built || !container) return BLOCK_INDEX_NONE;
  const int32_t index = container->GetIndex(materialName);
  return index < 0 ? BLOCK_INDEX_NONE : GetBlockIndex(index);
}

void DynToonMaterialBlockMapper::GetMaterialIndices(std::vector<int32_t>* out, uint32_t block) const {
  if (!built || !out || !container) return;
  for (int32_t i = 0; i < container->GetSize(); ++i) {
    // Goes through GetBlockIndex rather than the table, so asking for BLOCK_INDEX_NONE also lists
    // the materials that have no entry.
    if (GetBlockIndex(i) == block) out->push_back(i);
  }
}

uint32_t DynToonMaterialBlockMapper::findFirst(const char* text, uint32_t start, bool suffix) const {
  if (!built || !container) return BLOCK_INDEX_NONE;
  // start is a material index and is itself included. The result is the block of the match, not
  // its index, so it can't serve as the next start.
  for (auto it = mapping.lower_bound(static_cast<int32_t>(start)); it != mapping.end(); ++it) {
    if (matches(container->GetMaterialName(it->first), text, suffix)) return it->second;
  }
  return BLOCK_INDEX_NONE;
}

void DynToonMaterialBlockMapper::findAll(std::vector<uint32_t>* out, const char* text, bool suffix) const {
  if (!built || !out || !container) return;
  for (const auto& [index, block] : mapping) {
    // Adds one block per matching material in index order, so a block shared by two matches
    // appears twice.
    if (index >= 0 && matches(container->GetMaterialName(index), text, suffix)) out->push_back(block);
  }
}

uint32_t DynToonMaterialBlockMapper::FindBlockIndexByPrefix(const char* prefix, uint32_t start) const {
  return findFirst(prefix, start, false);
}

uint32_t DynToonMaterialBlockMapper::FindBlockIndexBySuffix(const char* suffix, uint32_t start) const {
  return findFirst(suffix, start, true);
}

void DynToonMaterialBlockMapper::FindBlockIndicesByPrefix(std::vector<uint32_t>* out, const char* prefix) const {
  findAll(out, prefix, false);
}

void DynToonMaterialBlockMapper::FindBlockIndicesBySuffix(std::vector<uint32_t>* out, const char* suffix) const {
  findAll(out, suffix, true);
}

int32_t DynToonMaterialBlockMapper::Update(int32_t materialIndex, uint32_t block) {
  if (!built) return 0;
  auto it = mapping.find(materialIndex);
  // Update changes existing entries only; a material that had no block at Build can't gain one
  // here.
  if (it == mapping.end()) return 0;
  it->second = block;
  return 1;
}

int32_t DynToonMaterialBlockMapper::Update(const char* materialName, uint32_t block) {
  if (!built || !container) return 0;
  const int32_t index = container->GetIndex(materialName);
  return index < 0 ? 0 : Update(index, block);
}

int32_t DynToonMaterialBlockMapper::ResetAllMapping(uint32_t block) {
  if (!built) return 0;
  for (auto& entry : mapping) entry.second = block;
  return 1;
}

int32_t DynToonMaterialBlockMapper::Remap(EmMaterialContainer* target) const {
  if (!built || !CheckValidity(target)) return 0;
  // CheckValidity has shown both containers to agree index by index, so the keys apply to the
  // target directly. A material that refuses the write doesn't change the result.
  for (const auto& [index, block] : mapping) AssignBlockIndexToMaterial(target->GetMaterial(index), block);
  return 1;
}

int32_t DynToonMaterialBlockMapper::RemapToArbitraryMaterialContainer(EmMaterialContainer* target) const {
  if (!built) return 0;
  if (!target) return 0;
  if (!container) return 1;
  for (const auto& [index, block] : mapping) {
    // Indices may differ between the containers, so the name links them. Names the target lacks
    // are skipped, and if two entries lead to one target material, the higher source index is
    // written last and wins.
    const int32_t found = target->GetIndex(container->GetMaterialName(index));
    if (found >= 0) AssignBlockIndexToMaterial(target->GetMaterial(found), block);
  }
  return 1;
}

}  // namespace Qo::DynToon
