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

// Resources::SampleQuads (implicit level) over a texture of one 2D level in a packed format whose
// sampler filters alike at every level of detail: each quad as the implicit-level call gives it,
// the fetch chosen once for the batch. False, with nothing written, for anything else.
bool PackedQuads(const void* state, uint32_t texture, uint32_t sampler, const swprog::QuadCoords* coords,
                 uint32_t count, swprog::QuadFloat4* out);

// Resources::SampleTapSums over a texture of one 2D level in a packed format whose sampler filters
// alike at every level of detail (the level's choice then never depends on the quad), where the
// whole-quad fetches above serve each tap as the implicit-level call would: the sums of the
// program ABI's own loop (each tap's sample, then the products and sums from zero in tap order),
// bit for bit. False, with nothing written, for anything else.
bool PackedTapSums(const void* state, uint32_t texture, uint32_t sampler, const swprog::QuadCoords* origins,
                   uint32_t count, const float (*offsets)[2], const float (*weights)[4], uint32_t taps,
                   swprog::QuadFloat4* out);

}  // namespace d3d11sw
