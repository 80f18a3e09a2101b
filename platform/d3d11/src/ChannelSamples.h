// One channel of whole-quad samples (swprog::Resources::SampleQuadsChannel), for kernels that use
// one channel of a tap (a depth kept beside a velocity).
#pragma once

#include "Sampler.h"

namespace d3d11sw {

// Resources::m_quadChannelSamples for the resources of a pixel stage (state: a StageResources):
// out[i] is channel `channel` of what the batch of whole quads (QuadBatchSampling) gives for
// coords[i], bit for bit.
using QuadChannelSamplesFn = void (*)(const void* state, uint32_t texture, uint32_t sampler,
                                      const swprog::QuadCoords* coords, uint32_t count, uint32_t channel,
                                      float (*out)[swprog::kLanes]);
QuadChannelSamplesFn QuadChannelSampling();

// The same service with the one-level R8G8B8A8 reads a quad at a time whatever the width: for
// benchmarks that hold the wide groups against it in one process.
QuadChannelSamplesFn QuadChannelSamplingByQuad();

// Resources::SampleQuads over one R8G8B8A8 level, bilinear or point, or one bilinear R10G10B10A2
// level (the texture the batch reads through its one-level loop), several quads a register where
// the process's width reaches AVX2: each quad as the batch gives it, bit for bit. False, with
// nothing written, for anything else.
bool WideWordQuads(const void* state, uint32_t texture, uint32_t sampler, const swprog::QuadCoords* coords,
                    uint32_t count, swprog::QuadFloat4* out);

}  // namespace d3d11sw
