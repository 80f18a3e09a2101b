// Batches of whole-quad samples at one explicit level of detail (swprog::Resources::SampleLevelQuads).
#pragma once

#include "Sampler.h"

namespace d3d11sw {

// Resources::m_levelQuadSamples for the resources of a pixel stage (state: a StageResources). Each
// quad comes out as the general sampling call gives it for the same level in every lane; the
// commonest fetches (one 2D level of a packed format, every footprint inside it) are served in a
// loop decided once per call, anything else by that general call.
using QuadLevelSamplesFn = void (*)(const void* state, uint32_t texture, uint32_t sampler,
                                    const swprog::QuadCoords* coords, uint32_t count, float level,
                                    swprog::QuadFloat4* out);
QuadLevelSamplesFn QuadLevelBatchSampling();

}  // namespace d3d11sw
