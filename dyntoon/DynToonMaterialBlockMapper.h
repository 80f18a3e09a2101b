// Which toon-ramp block each toon material of a material container samples: read from the
// materials' shader parameter 63, kept by material index, edited by the host and written back.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "qocore/Material.h"
#include "renderpass/framework/Export.h"

namespace Qo::DynToon {

// Holds a block table plus a borrowed pointer to the container it was built from. The container
// must outlive every use between Build and Destroy, because names are looked up in it on demand.
class QO_RENDERPASS_API DynToonMaterialBlockMapper {
 public:
  // Doubles as the "not found" answer and as a value the table can hold, so a lookup can't tell
  // the two apart.
  static constexpr uint32_t BLOCK_INDEX_NONE = 0xFFFFFFFF;
  static constexpr Qo::Eva::EmShaderParamId BLOCK_INDEX_PARAM = 63;

  DynToonMaterialBlockMapper() = default;
  // A copy gets its own table but shares the container pointer, so edits to one mapper don't show
  // in the other.
  DynToonMaterialBlockMapper(const DynToonMaterialBlockMapper&) = default;
  DynToonMaterialBlockMapper& operator=(const DynToonMaterialBlockMapper&) = default;
  ~DynToonMaterialBlockMapper();

  static int32_t HasAssignedBlockIndexInMaterial(const Qo::Eva::EmMaterial* material);
  static int32_t GetAssignedBlockIndexFromMaterial(uint32_t* out, const Qo::Eva::EmMaterial* material);
  static int32_t AssignBlockIndexToMaterial(Qo::Eva::EmMaterial* material, uint32_t block);

  // Calling it again replaces the old table, including edits made through Update.
  void Build(const Qo::Eva::EmMaterialContainer* container);
  void Destroy();
  int32_t IsBuilt() const { return built; }
  int32_t CheckValidity(const Qo::Eva::EmMaterialContainer* other) const;

  uint32_t GetBlockIndex(int32_t materialIndex) const;
  uint32_t GetBlockIndex(const char* materialName) const;
  void GetMaterialIndices(std::vector<int32_t>* out, uint32_t block) const;
  uint32_t FindBlockIndexByPrefix(const char* prefix, uint32_t start) const;
  uint32_t FindBlockIndexBySuffix(const char* suffix, uint32_t start) const;
  void FindBlockIndicesByPrefix(std::vector<uint32_t>* out, const char* prefix) const;
  void FindBlockIndicesBySuffix(std::vector<uint32_t>* out, const char* suffix) const;

  int32_t Update(int32_t materialIndex, uint32_t block);
  int32_t Update(const char* materialName, uint32_t block);
  // Touches only materials already in the table, and returns 1 even when there are none.
  int32_t ResetAllMapping(uint32_t block);

  int32_t Remap(Qo::Eva::EmMaterialContainer* target) const;
  int32_t RemapToArbitraryMaterialContainer(Qo::Eva::EmMaterialContainer* target) const;

 private:
  void buildMatBlockTable(const Qo::Eva::EmMaterialContainer* container);
  void destroyMatBlockTable();
  uint32_t findFirst(const char* text, uint32_t start, bool suffix) const;
  void findAll(std::vector<uint32_t>* out, const char* text, bool suffix) const;

  int32_t built = 0;
  // Not owned: Destroy only drops the pointer.
  const Qo::Eva::EmMaterialContainer* container = nullptr;
  // Ordered by material index, which findFirst relies on to begin at a given index.
  std::map<int32_t, uint32_t> mapping;
};

}  // namespace Qo::DynToon
