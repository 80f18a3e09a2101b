#include "GPUBuiltInEffectPack.h"

#include <cstdlib>
#include <cstring>

namespace PPFX {
namespace builtin {
// Written at build time by the effect-pack tool from the texture-utility family table.
extern const unsigned char kBuiltInEffectPack[];
extern const unsigned long long kBuiltInEffectPackSize;
}  // namespace builtin

uint8_t* AllocateBuiltInEffectPack() {
  auto* pack = static_cast<uint8_t*>(std::malloc(builtin::kBuiltInEffectPackSize));
  if (pack != nullptr) std::memcpy(pack, builtin::kBuiltInEffectPack, builtin::kBuiltInEffectPackSize);
  return pack;
}

void FreeBuiltInEffectPack(uint8_t* pack) { std::free(pack); }

uint64_t GetBuiltInEffectPackSize() { return builtin::kBuiltInEffectPackSize; }

}  // namespace PPFX
