// A bound texture's level laid out for a kernel's own texel reader (swprog::Resources::LevelRowsOf).
#pragma once

#include "Sampler.h"

namespace d3d11sw {

// Resources::m_levelRows for the resources of a pixel stage (state: a StageResources): the level
// the explicit-level batch (LevelSampling.h) reads for a texture, sampler and level of detail, where
// every quad inside it comes out of that batch as the reading the program interface describes.
using LevelRowsFn = bool (*)(const void* state, uint32_t texture, uint32_t sampler, float level,
                             swprog::LevelRows* out);
LevelRowsFn LevelRowsService();

}  // namespace d3d11sw
