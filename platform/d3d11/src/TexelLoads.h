// Single texel loads in batches (swprog::Resources::LoadTexels), for vertex kernels' batch forms.
#pragma once

#include <cstdint>

namespace d3d11sw {

// Resources::m_loadTexels over a StageResources: the texture and level looked up once for the
// batch, each texel decoded inline for the commonest packed layouts, zeros outside the level;
// the bits of LoadService's lane 0.
void LoadTexelsService(const void* state, uint32_t texture, const int32_t* x, const int32_t* y, int32_t mip,
                       uint32_t count, float (*out)[4]);

}  // namespace d3d11sw
