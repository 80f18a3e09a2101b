// Tap sums (Resources::SampleTapSums) of the packed formats read by channel (ChannelQuads.h) with
// the texels neighbouring quads share decoded once. A 3 x 3 blur one texel per pixel reads about
// 6 x 6 texels for a quad, each of them in about four of its taps' footprints; read a tap at a
// time, every texel is decoded that many times. Here up to four quads side by side in one row of
// pixels are worked as two rows of eight pixels: the texels their taps reach are decoded once into
// a small float tile (a plane per channel), and each tap's footprints are read from the tile eight
// pixels at a time with the general path's arithmetic and order of sums, so the results are its
// bits. Where the process's width allows (SwSimd.h), blocks of up to eight quads are worked as two
// rows of sixteen pixels with the same operations in the same order.
#pragma once

#include <cstdint>

#include "Sampler.h"

namespace d3d11sw {

// Resources::SampleTapSums over a one-level 2D texture read by channel (TextureUnit::channels)
// whose sampler filters alike at every level of detail: blocks of neighbouring quads whose taps all
// lie inside the level and step one texel per pixel along each row of pixels (the same texel row
// across it) are summed from the shared texels; every other quad goes through PackedTapSums. The
// sums are PackedTapSums's bits. False, with nothing written, for any other texture or sampler,
// and for taps this path does not group (none, more than 16, or offsets that are not numbers).
// `channels` (bit c for channel c) are the channels the caller keeps: where a caller writes only
// some of them (a target's write mask), the shared blocks neither decode nor sum the others. Those
// are then unspecified: +0 in the shared blocks, the sums elsewhere.
bool SharedTexelTapSums(const StageResources& stage, uint32_t texture, uint32_t sampler,
                        const swprog::QuadCoords* origins, uint32_t count, const float (*offsets)[2],
                        const float (*weights)[4], uint32_t taps, swprog::QuadFloat4* out,
                        uint32_t channels = 0xF);

// The sums of taps read at one explicit level of detail `lod`, as a kernel reads them: each tap's
// samples for the quads in one SampleLevelQuads call (QuadLevelBatchSampling), weighted (sample
// times weight) and added from zero in tap order. Served for the formats read by channel and for
// RGBA16F (whose level reads add a footprint's rows first), at a level of detail that reads one
// level alone, with pixels about one texel apart:
// blocks of neighbouring quads whose taps lie inside the level are summed from shared texels, the
// other quads a tap at a time through that call. False, with nothing written, for anything else.
// `channels` as SharedTexelTapSums takes them.
bool LevelTapSums(const StageResources& stage, uint32_t texture, uint32_t sampler, const swprog::QuadCoords* origins,
                  uint32_t count, const float (*offsets)[2], const float (*weights)[4], uint32_t taps, float lod,
                  swprog::QuadFloat4* out, uint32_t channels = 0xF);

// Quads the calling thread has summed from shared texels so far (for tests: that the path serves
// the quads it is meant to).
uint64_t SharedTexelQuadsOnThisThread();

}  // namespace d3d11sw
