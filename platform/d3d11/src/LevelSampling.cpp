// Resources::SampleLevelQuads. A gather that places its taps per lane (a radius of its own in every
// lane) samples at an explicit level, which the whole-quad fetches of the implicit level never
// see: through the general call each tap paid for building a request, choosing the level, picking
// the fetch and the codec. Here the level, the fetch and the codec are chosen once per call, and
// the quads go through one loop. A quad the loop cannot take (a footprint leaves the level, a NaN
// coordinate) goes through the general call, so every quad keeps the bits that call gives.
#include "LevelSampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "CpuFeatures.h"
#include "QuadFootprint.h"

namespace d3d11sw {
namespace {


// The level an explicit level of detail reads and whether it filters linearly; false where it
// blends two levels.
bool ChooseLevel(const TextureUnit& unit, const D3D11_SAMPLER_DESC& sampler, float lod, int* index, bool* linear) {
  const LevelChoice choice = ChooseLevels(unit, sampler, lod);
  if (choice.blend != 0.0f && choice.l1 != choice.l0) return false;
  *index = choice.l0;
  *linear = choice.linear;
  return true;
}

void Transposed(const float lanes[swprog::kLanes][4], swprog::QuadFloat4& out) {
  for (int l = 0; l < swprog::kLanes; ++l) {
    out.x[l] = lanes[l][0];
    out.y[l] = lanes[l][1];
    out.z[l] = lanes[l][2];
    out.w[l] = lanes[l][3];
  }
}

// Any packed codec, a lane at a time: the general call's whole-quad fetch of a packed level (its
// coordinates, first texels, fractions and weights, the bilinear sum from the left), in scalar
// form. False, with nothing written, when a footprint leaves the level or a coordinate is NaN.
bool CodecQuad(const TextureUnit::Level& level, const PackedCodec& codec, size_t bytes, bool linear,
               const swprog::QuadCoords& c, swprog::QuadFloat4& out) {
  const float width = static_cast<float>(level.width), height = static_cast<float>(level.height);
  const float reach = linear ? 1.0f : 0.0f, shift = linear ? 0.5f : 0.0f;
  const float limitX = width - reach, limitY = height - reach;
  float x[swprog::kLanes], y[swprog::kLanes], bx[swprog::kLanes], by[swprog::kLanes];
  for (int l = 0; l < swprog::kLanes; ++l) {
    x[l] = c.u[l] * width;
    y[l] = c.v[l] * height;
    if (linear) {
      x[l] = x[l] - shift;
      y[l] = y[l] - shift;
    }
    bx[l] = std::floor(x[l]);
    by[l] = std::floor(y[l]);
    // Ordered comparisons: NaN fails.
    if (!(bx[l] >= 0.0f && bx[l] < limitX && by[l] >= 0.0f && by[l] < limitY)) return false;
  }
  float lanes[swprog::kLanes][4];
  for (int l = 0; l < swprog::kLanes; ++l) {
    const uint8_t* row0 = level.data + static_cast<size_t>(static_cast<int>(by[l])) * level.rowPitch +
                          static_cast<size_t>(static_cast<int>(bx[l])) * bytes;
    if (!linear) {
      codec.Decode(row0, lanes[l]);
      continue;
    }
    const float fx = x[l] - bx[l], fy = y[l] - by[l];
    const float gx = 1.0f - fx, gy = 1.0f - fy;
    const float w00 = gx * gy, w10 = fx * gy, w01 = gx * fy, w11 = fx * fy;
    float t00[4], t10[4], t01[4], t11[4];
    codec.Decode(row0, t00);
    codec.Decode(row0 + bytes, t10);
    codec.Decode(row0 + level.rowPitch, t01);
    codec.Decode(row0 + level.rowPitch + bytes, t11);
    for (int ch = 0; ch < 4; ++ch) {
      float sum = w00 * t00[ch] + w10 * t10[ch];
      sum = sum + w01 * t01[ch];
      lanes[l][ch] = sum + w11 * t11[ch];
    }
  }
  Transposed(lanes, out);
  return true;
}

// R8G8B8A8_UNORM in wide registers: each byte times 1/255 in float as the codec reads it, a
// footprint row's two texels converted together, the bilinear sum per lane from the left (the
// upper row's pair, then the lower row's left and right texel), so the bits are the scalar ones.
__attribute__((target("avx2,f16c"), always_inline)) inline __m256 Unorm8x4Pair(const uint8_t* at) {
  const __m256 values = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at))));
  return _mm256_mul_ps(values, _mm256_set1_ps(1.0f / 255.0f));
}

template <bool kLinear>
__attribute__((target("avx2,f16c"))) bool Unorm8x4Quad(const TextureUnit::Level& level, const swprog::QuadCoords& c,
                                                      swprog::QuadFloat4& out) {
  const QuadFootprint f = FootprintOf(level, kLinear, c);
  if (f.insideMask != 0xF) return false;
  const __m128 x = f.x, y = f.y, bx = f.bx, by = f.by;
  alignas(16) int32_t ix[4], iy[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(ix), _mm_cvttps_epi32(bx));
  _mm_store_si128(reinterpret_cast<__m128i*>(iy), _mm_cvttps_epi32(by));
  const size_t pitch = level.rowPitch;
  const uint8_t* at[swprog::kLanes];
  for (int l = 0; l < swprog::kLanes; ++l) {
    at[l] = level.data + static_cast<size_t>(iy[l]) * pitch + static_cast<size_t>(ix[l]) * 4;
  }
  __m128 lanes[swprog::kLanes];
  if (!kLinear) {
    for (int l = 0; l < swprog::kLanes; l += 2) {
      int32_t a, b;
      std::memcpy(&a, at[l], 4);
      std::memcpy(&b, at[l + 1], 4);
      const __m256 pair = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_setr_epi32(a, b, 0, 0))),
                                        _mm256_set1_ps(1.0f / 255.0f));
      lanes[l] = _mm256_castps256_ps128(pair);
      lanes[l + 1] = _mm256_extractf128_ps(pair, 1);
    }
  } else {
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 fx = _mm_sub_ps(x, bx), fy = _mm_sub_ps(y, by);
    const __m128 gx = _mm_sub_ps(one, fx), gy = _mm_sub_ps(one, fy);
    // Upper row's weights: w00 of every lane in the low half, w10 in the high half; lower row's
    // w01 and w11 likewise.
    const __m256 upper = _mm256_set_m128(_mm_mul_ps(fx, gy), _mm_mul_ps(gx, gy));
    const __m256 lower = _mm256_set_m128(_mm_mul_ps(fx, fy), _mm_mul_ps(gx, fy));
    for (int l = 0; l < swprog::kLanes; ++l) {
      const __m256i pick = _mm256_set1_epi32(l);
      const __m256 top = _mm256_mul_ps(_mm256_permutevar_ps(upper, pick), Unorm8x4Pair(at[l]));
      const __m256 bottom = _mm256_mul_ps(_mm256_permutevar_ps(lower, pick), Unorm8x4Pair(at[l] + pitch));
      __m128 sum = _mm_add_ps(_mm256_castps256_ps128(top), _mm256_extractf128_ps(top, 1));
      sum = _mm_add_ps(sum, _mm256_castps256_ps128(bottom));
      lanes[l] = _mm_add_ps(sum, _mm256_extractf128_ps(bottom, 1));
    }
  }
  _MM_TRANSPOSE4_PS(lanes[0], lanes[1], lanes[2], lanes[3]);
  _mm_storeu_ps(out.x, lanes[0]);
  _mm_storeu_ps(out.y, lanes[1]);
  _mm_storeu_ps(out.z, lanes[2]);
  _mm_storeu_ps(out.w, lanes[3]);
  return true;
}

bool HasAvx2() {
  static const bool avx2 = HasAvxF16c() && __builtin_cpu_supports("avx2");
  return avx2;
}

void GeneralQuad(const void* state, uint32_t texture, uint32_t sampler, const swprog::QuadCoords& coords,
                 const float levels[swprog::kLanes], swprog::QuadFloat4& out) {
  SamplingServices().sample(
      state, swprog::SampleRequest{texture, sampler, swprog::LevelMode::kExplicit, &coords, levels, swprog::kLanes},
      out);
}

void LevelQuadsService(const void* state, uint32_t texture, uint32_t sampler, const swprog::QuadCoords* coords,
                       uint32_t count, float lod, swprog::QuadFloat4* out) {
  const auto& stage = *static_cast<const StageResources*>(state);
  const float levels[swprog::kLanes] = {lod, lod, lod, lod};
  int index = 0;
  bool linear = false;
  const TextureUnit* unit = texture < stage.textures.size() ? &stage.textures[texture] : nullptr;
  // Packed codecs only: other formats (and a device kept to its general paths, which builds no
  // codec) read lane by lane through decoders whose sums differ in order.
  const bool served = unit != nullptr && unit->format != nullptr && unit->packed.Usable() && !unit->volume &&
                      HasAvxF16c() &&
                      ChooseLevel(*unit, sampler < stage.samplers.size() ? stage.samplers[sampler] : stage.samplers[0],
                                  lod, &index, &linear);
  if (!served) {
    for (uint32_t i = 0; i < count; ++i) GeneralQuad(state, texture, sampler, coords[i], levels, out[i]);
    return;
  }
  const TextureUnit::Level level = unit->levels[index];
  if (unit->format->format == DXGI_FORMAT_R8G8B8A8_UNORM && HasAvx2()) {
    for (uint32_t i = 0; i < count; ++i) {
      const bool done = linear ? Unorm8x4Quad<true>(level, coords[i], out[i]) : Unorm8x4Quad<false>(level, coords[i], out[i]);
      if (!done) GeneralQuad(state, texture, sampler, coords[i], levels, out[i]);
    }
    return;
  }
  const size_t bytes = unit->format->bytes;
  for (uint32_t i = 0; i < count; ++i) {
    if (!CodecQuad(level, unit->packed, bytes, linear, coords[i], out[i])) {
      GeneralQuad(state, texture, sampler, coords[i], levels, out[i]);
    }
  }
}

}  // namespace

QuadLevelSamplesFn QuadLevelBatchSampling() { return &LevelQuadsService; }

namespace {

// One-level packed textures whose sampler filters alike at every level of detail: the implicit
// level's choice is then level 0 with that filter for every quad, which the fetches above serve.
struct OneLevelFetch {
  TextureUnit::Level level;
  const PackedCodec* codec;
  size_t bytes;
  bool linear;
  bool unorm8x4;

  bool Quad(const swprog::QuadCoords& c, swprog::QuadFloat4& out) const {
    if (unorm8x4) return linear ? Unorm8x4Quad<true>(level, c, out) : Unorm8x4Quad<false>(level, c, out);
    return CodecQuad(level, *codec, bytes, linear, c, out);
  }
};

bool OneLevel(const StageResources& stage, uint32_t texture, uint32_t sampler, OneLevelFetch* fetch) {
  if (texture >= stage.textures.size() || !HasAvxF16c()) return false;
  const TextureUnit& unit = stage.textures[texture];
  const QuadFilter filter = stage.quadFilters[sampler < stage.samplers.size() ? sampler : 0];
  if (unit.format == nullptr || !unit.packed.Usable() || unit.volume || unit.levelCount != 1 ||
      filter == QuadFilter::kAny) {
    return false;
  }
  *fetch = {unit.levels[0], &unit.packed, unit.format->bytes, filter == QuadFilter::kLinear,
            unit.format->format == DXGI_FORMAT_R8G8B8A8_UNORM && HasAvx2()};
  return true;
}

void ImplicitQuad(const void* state, uint32_t texture, uint32_t sampler, const swprog::QuadCoords& coords,
                  swprog::QuadFloat4& out) {
  SamplingServices().sample(
      state, swprog::SampleRequest{texture, sampler, swprog::LevelMode::kImplicit, &coords, nullptr, swprog::kLanes},
      out);
}

}  // namespace

bool PackedQuads(const void* state, uint32_t texture, uint32_t sampler, const swprog::QuadCoords* coords,
                 uint32_t count, swprog::QuadFloat4* out) {
  OneLevelFetch fetch;
  if (!OneLevel(*static_cast<const StageResources*>(state), texture, sampler, &fetch)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!fetch.Quad(coords[i], out[i])) ImplicitQuad(state, texture, sampler, coords[i], out[i]);
  }
  return true;
}

bool PackedTapSums(const void* state, uint32_t texture, uint32_t sampler, const swprog::QuadCoords* origins,
                   uint32_t count, const float (*offsets)[2], const float (*weights)[4], uint32_t taps,
                   swprog::QuadFloat4* out) {
  OneLevelFetch fetch;
  if (!OneLevel(*static_cast<const StageResources*>(state), texture, sampler, &fetch)) return false;
  using swprog::Lane4;
  for (uint32_t i = 0; i < count; ++i) {
    const Lane4 u = swprog::LoadLane4(origins[i].u), v = swprog::LoadLane4(origins[i].v);
    Lane4 sum[4] = {};
    for (uint32_t k = 0; k < taps; ++k) {
      swprog::QuadCoords coords;
      swprog::StoreLane4(coords.u, u + offsets[k][0]);
      swprog::StoreLane4(coords.v, v + offsets[k][1]);
      std::memcpy(coords.w, origins[i].w, sizeof(coords.w));
      swprog::QuadFloat4 texel;
      if (!fetch.Quad(coords, texel)) ImplicitQuad(state, texture, sampler, coords, texel);
      sum[0] += swprog::LoadLane4(texel.x) * weights[k][0];
      sum[1] += swprog::LoadLane4(texel.y) * weights[k][1];
      sum[2] += swprog::LoadLane4(texel.z) * weights[k][2];
      sum[3] += swprog::LoadLane4(texel.w) * weights[k][3];
    }
    swprog::StoreLane4(out[i].x, sum[0]);
    swprog::StoreLane4(out[i].y, sum[1]);
    swprog::StoreLane4(out[i].z, sum[2]);
    swprog::StoreLane4(out[i].w, sum[3]);
  }
  return true;
}

}  // namespace d3d11sw
