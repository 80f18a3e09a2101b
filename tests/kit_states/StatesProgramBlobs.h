// Program blobs for the state tests.
#pragma once

#include <cstdint>
#include <vector>

#include "GPUUtil.h"

// A vertex program whose input signature reads the given elements. This device does not yet
// match layouts against signatures, so any non-empty bytecode stands for the program.
inline std::vector<uint8_t> MakeVertexProgramBlob(const std::vector<PPFX::GPUINPUTELEMENT>& elements) {
  return std::vector<uint8_t>(16 + elements.size(), 0xA5);
}
