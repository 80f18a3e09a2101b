// The built-in effect pack "TexUtil_D3D11", carried in the module. Callers take a private copy on
// the platform heap, hand it to IGPUEffect::CreateEffect (which copies it again) and free it.
#pragma once

#include <cstdint>

namespace PPFX {

// A new block from the platform heap holding a copy of the built-in pack; null when the heap has
// no block of that size.
uint8_t* AllocateBuiltInEffectPack();
// Returns such a block to the platform heap; null does nothing.
void FreeBuiltInEffectPack(uint8_t* pack);
// The pack's size in bytes.
uint64_t GetBuiltInEffectPackSize();

}  // namespace PPFX
