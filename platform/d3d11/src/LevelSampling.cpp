// Resources::SampleLevelQuads. A gather that places its taps per lane (a radius of its own in every
// lane) samples at an explicit level, which the whole-quad fetches of the implicit level never
// see: through the general call each tap paid for building a request, choosing the level, picking
// the fetch and the codec. Here the level, the fetch and the codec are chosen once per call, and
// the quads go through one loop. A quad whose footprint leaves the level is addressed on the quad
// path (the mirrored edges of a gather's taps); one only the general call serves (a NaN coordinate)
// goes through that call, so every quad keeps the bits that call gives.
#include "LevelSampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "ChannelQuads.h"
#include "CpuFeatures.h"
#include "QuadFootprint.h"
#include "QuadTexels.h"
#include "NanOrder.h"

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

// Any packed codec, a lane at a time: the general call's whole-quad fetch of a packed level (its
// coordinates, first texels, fractions and weights, the bilinear sum from the left), in scalar
// form. False, with nothing written, when a footprint leaves the level or a coordinate is NaN.
__attribute__((target("avx,f16c"))) bool CodecQuad(const TextureUnit::Level& level, const PackedCodec& codec, size_t bytes, bool linear,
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
  alignas(16) float lanes[swprog::kLanes][4];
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
  __m128 rows[swprog::kLanes] = {_mm_load_ps(lanes[0]), _mm_load_ps(lanes[1]), _mm_load_ps(lanes[2]),
                                 _mm_load_ps(lanes[3])};
  StoreLanes(rows, out);
  return true;
}

void GeneralQuad(const void* state, uint32_t texture, uint32_t sampler, const swprog::QuadCoords& coords,
                 const float levels[swprog::kLanes], swprog::QuadFloat4& out) {
  SamplingServices().sample(
      state, swprog::SampleRequest{texture, sampler, swprog::LevelMode::kExplicit, &coords, levels, swprog::kLanes},
      out);
}

void ImplicitQuad(const void* state, uint32_t texture, uint32_t sampler, const swprog::QuadCoords& coords,
                  swprog::QuadFloat4& out) {
  SamplingServices().sample(
      state, swprog::SampleRequest{texture, sampler, swprog::LevelMode::kImplicit, &coords, nullptr, swprog::kLanes},
      out);
}

// A whole quad inside the level through one of the reads of QuadTexels.h (on processors with AVX2).
template <class Quads>
__attribute__((target("avx2,f16c"))) bool WideInside(const TextureUnit::Level& level, bool linear,
                                                     const swprog::QuadCoords& c, swprog::QuadFloat4& out) {
  return linear ? InsideQuad<Quads, true>(level, c, out) : InsideQuad<Quads, false>(level, c, out);
}

// How a level's texels are read: formats with whole-quad reads of their own (QuadTexels.h), or
// any packed codec a lane at a time.
enum class QuadRead : uint8_t { kCodec, kUnorm8x4, kDepth24, kChannels };

// The fetch of one level with one filter, chosen once per call. A quad inside the level goes
// through the read; one whose footprint leaves it through the sampler's addressing on the quad
// path (PackedQuadAt), as the general call would serve it at that level; Quad answers false only
// for what the general call must serve itself (a NaN coordinate, one beyond 1e9 texels).
struct LevelFetch {
  const TextureUnit* unit;
  const D3D11_SAMPLER_DESC* sampler;
  TextureUnit::Level level;
  int index;
  bool linear;
  QuadRead read;
  ChannelFormat channels;

  bool Inside(const swprog::QuadCoords& c, swprog::QuadFloat4& out) const {
    switch (read) {
      case QuadRead::kChannels:
        return InsideChannelQuadAny(channels, level, linear, c, out);
      case QuadRead::kDepth24:
        return WideInside<Depth24Quads>(level, linear, c, out);
      case QuadRead::kUnorm8x4:
        return WideInside<Unorm8x4Quads>(level, linear, c, out);
      case QuadRead::kCodec:
      default:
        return CodecQuad(level, unit->packed, unit->format->bytes, linear, c, out);
    }
  }
  bool Quad(const swprog::QuadCoords& c, swprog::QuadFloat4& out) const {
    return Inside(c, out) || PackedQuadAt(*unit, index, linear, c, *sampler, out);
  }
};

// The fetch of level `index` with the given filter for a unit the quad reads serve; false for any
// other (and a device kept to its general paths, which builds no codec).
bool FetchOf(const StageResources& stage, uint32_t texture, uint32_t sampler, int index, bool linear,
             LevelFetch* fetch) {
  const TextureUnit& unit = stage.textures[texture];
  if (unit.format == nullptr || !unit.QuadFetchable() || !HasAvxF16c()) return false;
  QuadRead read = QuadRead::kCodec;
  if (unit.depth24) {
    read = QuadRead::kDepth24;  // set only where the processor has AVX2
  } else if (unit.channels != ChannelFormat::kNone) {
    read = QuadRead::kChannels;
  } else if (unit.format->format == DXGI_FORMAT_R8G8B8A8_UNORM && HasAvx2()) {
    read = QuadRead::kUnorm8x4;
  }
  *fetch = {&unit, &stage.samplers[sampler < stage.samplers.size() ? sampler : 0], unit.levels[index], index, linear,
            read, unit.channels};
  return true;
}

// Each quad of a batch through a read chosen at compile time (the level's sizes and pitch stay in
// registers from one quad to the next); `general(i)` serves what the fetch cannot.
template <class Quads, bool kLinear, class General>
__attribute__((target("avx2,f16c"))) void WideLoop(const LevelFetch& fetch, const swprog::QuadCoords* coords,
                                                   uint32_t count, swprog::QuadFloat4* out, const General& general) {
  const TextureUnit::Level level = fetch.level;
  for (uint32_t i = 0; i < count; ++i) {
    if (InsideQuad<Quads, kLinear>(level, coords[i], out[i])) continue;
    if (!PackedQuadAt(*fetch.unit, fetch.index, kLinear, coords[i], *fetch.sampler, out[i])) general(i);
  }
}

// The same through the reads of ChannelQuads.h.
template <ChannelFormat kFormat, bool kLinear, class General>
__attribute__((target("avx2,f16c"))) void ChannelLoop(const LevelFetch& fetch, const swprog::QuadCoords* coords,
                                                          uint32_t count, swprog::QuadFloat4* out,
                                                          const General& general) {
  const TextureUnit::Level level = fetch.level;
  for (uint32_t i = 0; i < count; ++i) {
    if (InsideChannelQuad<kFormat, kLinear>(level, coords[i], out[i])) continue;
    if (!PackedQuadAt(*fetch.unit, fetch.index, kLinear, coords[i], *fetch.sampler, out[i])) general(i);
  }
}

// Calls visit.template operator()<format, linear>() for a fetch's channel format and filter.
template <class Visit>
void VisitChannels(ChannelFormat format, bool linear, const Visit& visit) {
  const auto with = [&]<ChannelFormat kFormat>() {
    if (linear) {
      visit.template operator()<kFormat, true>();
    } else {
      visit.template operator()<kFormat, false>();
    }
  };
  switch (format) {
    case ChannelFormat::kRgba8:
      return with.template operator()<ChannelFormat::kRgba8>();
    case ChannelFormat::kRgb10A2:
      return with.template operator()<ChannelFormat::kRgb10A2>();
    case ChannelFormat::kR11G11B10:
      return with.template operator()<ChannelFormat::kR11G11B10>();
    case ChannelFormat::kRg16f:
      return with.template operator()<ChannelFormat::kRg16f>();
    case ChannelFormat::kR32f:
      return with.template operator()<ChannelFormat::kR32f>();
    case ChannelFormat::kR8:
      return with.template operator()<ChannelFormat::kR8>();
    case ChannelFormat::kRg8:
      return with.template operator()<ChannelFormat::kRg8>();
    case ChannelFormat::kNone:
      return;
  }
}

template <class General>
void ServeBatch(const LevelFetch& fetch, const swprog::QuadCoords* coords, uint32_t count, swprog::QuadFloat4* out,
                const General& general) {
  switch (fetch.read) {
    case QuadRead::kChannels:
      return VisitChannels(fetch.channels, fetch.linear, [&]<ChannelFormat kFormat, bool kLinear>() {
        ChannelLoop<kFormat, kLinear>(fetch, coords, count, out, general);
      });
    case QuadRead::kDepth24:
      return fetch.linear ? WideLoop<Depth24Quads, true>(fetch, coords, count, out, general)
                          : WideLoop<Depth24Quads, false>(fetch, coords, count, out, general);
    case QuadRead::kUnorm8x4:
      return fetch.linear ? WideLoop<Unorm8x4Quads, true>(fetch, coords, count, out, general)
                          : WideLoop<Unorm8x4Quads, false>(fetch, coords, count, out, general);
    case QuadRead::kCodec:
    default:
      for (uint32_t i = 0; i < count; ++i) {
        if (!fetch.Quad(coords[i], out[i])) general(i);
      }
      return;
  }
}

// RGBA16F at an explicit level: the general call filters each lane on its own, a bilinear one
// along x in each row, then along y (top = t00 + fx (t10 - t00), bottom alike, top + fy (bottom -
// top)) with the converted texels, as every RGBA16F read does. Here a quad whose footprints all lie
// inside the level is read with that arithmetic; false, with nothing written, for any other quad.
template <bool kLinear>
__attribute__((target("avx2,f16c"), always_inline)) inline bool Half4LevelQuad(const TextureUnit::Level& level,
                                                                                   const swprog::QuadCoords& c,
                                                                                   swprog::QuadFloat4& out) {
  const QuadFootprint f = FootprintOf(level, kLinear, c);
  if (f.insideMask != 0xF) return false;
  const uint8_t* at[swprog::kLanes];
  FootprintAddresses(level, f, 8, at);
  if (!kLinear) {
    __m128 lanes[swprog::kLanes];
    for (int l = 0; l < swprog::kLanes; ++l) {
      lanes[l] = _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[l])));
    }
    StoreLanes(lanes, out);
    return true;
  }
  // The four lanes' footprint rows regrouped by channel before conversion (a transpose of 16-bit
  // values): the left texels' red and green of lanes 0-3 in one register, their blue and alpha in
  // another, the right texels' alike. Every product, sum and difference is the per-lane one
  // above, operands in the same order (which decides the NaN a sum of two NaNs gives).
  const __m128 fx4 = _mm_sub_ps(f.x, f.bx), fy4 = _mm_sub_ps(f.y, f.by);
  const __m256 fx = _mm256_set_m128(fx4, fx4), fy = _mm256_set_m128(fy4, fy4);
  const auto row = [&](size_t offset, __m256& rg, __m256& ba) __attribute__((always_inline, target("avx2,f16c"))) {
    const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at[0] + offset));
    const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at[1] + offset));
    const __m128i t2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at[2] + offset));
    const __m128i t3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at[3] + offset));
    const __m128i left01 = _mm_unpacklo_epi16(t0, t1);   // r0 r1 g0 g1 b0 b1 a0 a1 (left texels)
    const __m128i right01 = _mm_unpackhi_epi16(t0, t1);  // the same of the right texels
    const __m128i left23 = _mm_unpacklo_epi16(t2, t3);
    const __m128i right23 = _mm_unpackhi_epi16(t2, t3);
    // r0 r1 r2 r3 g0 g1 g2 g3, then b and a.
    const __m256 leftRg = _mm256_cvtph_ps(_mm_unpacklo_epi32(left01, left23));
    const __m256 leftBa = _mm256_cvtph_ps(_mm_unpackhi_epi32(left01, left23));
    const __m256 rightRg = _mm256_cvtph_ps(_mm_unpacklo_epi32(right01, right23));
    const __m256 rightBa = _mm256_cvtph_ps(_mm_unpackhi_epi32(right01, right23));
    rg = LerpKeepNan(leftRg, rightRg, fx);
    ba = LerpKeepNan(leftBa, rightBa, fx);
  };
  __m256 upperRg, upperBa, lowerRg, lowerBa;
  row(0, upperRg, upperBa);
  row(level.rowPitch, lowerRg, lowerBa);
  const __m256 rg = LerpKeepNan(upperRg, lowerRg, fy);
  const __m256 ba = LerpKeepNan(upperBa, lowerBa, fy);
  _mm_storeu_ps(out.x, _mm256_castps256_ps128(rg));
  _mm_storeu_ps(out.y, _mm256_extractf128_ps(rg, 1));
  _mm_storeu_ps(out.z, _mm256_castps256_ps128(ba));
  _mm_storeu_ps(out.w, _mm256_extractf128_ps(ba, 1));
  return true;
}

// A bilinear quad whose footprint leaves the level is addressed on the quad path (the general
// call's filter, lane by lane, without its per-lane set-up).
template <bool kLinear, class General>
__attribute__((target("avx2,f16c"))) void Half4LevelLoop(const TextureUnit::Level& at,
                                                         const D3D11_SAMPLER_DESC& sampler,
                                                         const swprog::QuadCoords* coords, uint32_t count,
                                                         swprog::QuadFloat4* out, const General& general) {
  const TextureUnit::Level level = at;
  for (uint32_t i = 0; i < count; ++i) {
    if (Half4LevelQuad<kLinear>(level, coords[i], out[i])) continue;
    if (!kLinear || !AddressedHalf4QuadAt(level, sampler, coords[i], out[i])) general(i);
  }
}

void LevelQuadsService(const void* state, uint32_t texture, uint32_t sampler, const swprog::QuadCoords* coords,
                       uint32_t count, float lod, swprog::QuadFloat4* out) {
  const auto& stage = *static_cast<const StageResources*>(state);
  const float levels[swprog::kLanes] = {lod, lod, lod, lod};
  const auto general = [&](uint32_t i) { GeneralQuad(state, texture, sampler, coords[i], levels, out[i]); };
  int index = 0;
  bool linear = false;
  LevelFetch fetch;
  // Other formats read lane by lane through decoders whose sums differ in order.
  const bool oneLevel = texture < stage.textures.size() && stage.textures[texture].format != nullptr &&
                        ChooseLevel(stage.textures[texture],
                                    sampler < stage.samplers.size() ? stage.samplers[sampler] : stage.samplers[0], lod,
                                    &index, &linear);
  if (oneLevel && FetchOf(stage, texture, sampler, index, linear, &fetch)) {
    ServeBatch(fetch, coords, count, out, general);
    return;
  }
  if (oneLevel && stage.textures[texture].half4Levels) {
    const TextureUnit::Level& level = stage.textures[texture].levels[index];
    const D3D11_SAMPLER_DESC& desc = sampler < stage.samplers.size() ? stage.samplers[sampler] : stage.samplers[0];
    return linear ? Half4LevelLoop<true>(level, desc, coords, count, out, general)
                  : Half4LevelLoop<false>(level, desc, coords, count, out, general);
  }
  for (uint32_t i = 0; i < count; ++i) general(i);
}

}  // namespace

QuadLevelSamplesFn QuadLevelBatchSampling() { return &LevelQuadsService; }

namespace {

// One-level textures whose sampler filters alike at every level of detail: the implicit level's
// choice is then level 0 with that filter for every quad, which the fetches above serve.
bool OneLevel(const StageResources& stage, uint32_t texture, uint32_t sampler, LevelFetch* fetch) {
  if (texture >= stage.textures.size()) return false;
  const TextureUnit& unit = stage.textures[texture];
  const QuadFilter filter = stage.quadFilters[sampler < stage.samplers.size() ? sampler : 0];
  if (unit.levelCount != 1 || filter == QuadFilter::kAny) return false;
  return FetchOf(stage, texture, sampler, 0, filter == QuadFilter::kLinear, fetch);
}

// The sums of the program ABI's own loop (each tap's sample, then the products and sums from
// zero in tap order): a tap inside the level through Read, one whose footprint leaves it addressed
// on the quad path, anything else through the implicit-level call.
template <class Read>
__attribute__((always_inline)) inline void TapSumQuad(const LevelFetch& fetch, const void* state, uint32_t texture,
                                                      uint32_t sampler, const swprog::QuadCoords& origin,
                                                      const float (*offsets)[2], const float (*weights)[4],
                                                      uint32_t taps, swprog::QuadFloat4& out) {
  using swprog::Lane4;
  const Lane4 u = swprog::LoadLane4(origin.u), v = swprog::LoadLane4(origin.v);
  Lane4 sum[4] = {};
  for (uint32_t k = 0; k < taps; ++k) {
    swprog::QuadCoords coords;
    swprog::StoreLane4(coords.u, u + offsets[k][0]);
    swprog::StoreLane4(coords.v, v + offsets[k][1]);
    std::memcpy(coords.w, origin.w, sizeof(coords.w));
    swprog::QuadFloat4 texel;
    if (!Read::Inside(fetch, coords, texel) &&
        !PackedQuadAt(*fetch.unit, fetch.index, fetch.linear, coords, *fetch.sampler, texel)) {
      ImplicitQuad(state, texture, sampler, coords, texel);
    }
    sum[0] += swprog::LoadLane4(texel.x) * weights[k][0];
    sum[1] += swprog::LoadLane4(texel.y) * weights[k][1];
    sum[2] += swprog::LoadLane4(texel.z) * weights[k][2];
    sum[3] += swprog::LoadLane4(texel.w) * weights[k][3];
  }
  swprog::StoreLane4(out.x, sum[0]);
  swprog::StoreLane4(out.y, sum[1]);
  swprog::StoreLane4(out.z, sum[2]);
  swprog::StoreLane4(out.w, sum[3]);
}

template <class Read>
__attribute__((always_inline)) inline void TapSumLoop(const LevelFetch& fetch, const void* state, uint32_t texture,
                                                      uint32_t sampler, const swprog::QuadCoords* origins,
                                                      uint32_t count, const float (*offsets)[2],
                                                      const float (*weights)[4], uint32_t taps,
                                                      swprog::QuadFloat4* out) {
  for (uint32_t i = 0; i < count; ++i) {
    TapSumQuad<Read>(fetch, state, texture, sampler, origins[i], offsets, weights, taps, out[i]);
  }
}

}  // namespace

bool PackedQuads(const void* state, uint32_t texture, uint32_t sampler, const swprog::QuadCoords* coords,
                 uint32_t count, swprog::QuadFloat4* out) {
  LevelFetch fetch;
  if (!OneLevel(*static_cast<const StageResources*>(state), texture, sampler, &fetch)) return false;
  ServeBatch(fetch, coords, count, out, [&](uint32_t i) { ImplicitQuad(state, texture, sampler, coords[i], out[i]); });
  return true;
}

namespace {

// PackedTapSums's loop with a tap inside the level read through `Read` (a static Inside(level, c,
// out) -> bool, or the fetch's own choice).
struct AnyRead {
  static bool Inside(const LevelFetch& fetch, const swprog::QuadCoords& c, swprog::QuadFloat4& out) {
    return fetch.Inside(c, out);
  }
};
template <class Quads, bool kLinear>
struct WideRead {
  __attribute__((target("avx2,f16c"))) static inline bool Inside(const LevelFetch& fetch,
                                                                                const swprog::QuadCoords& c,
                                                                                swprog::QuadFloat4& out) {
    return InsideQuad<Quads, kLinear>(fetch.level, c, out);
  }
};

// A tap inside the level through the reads of ChannelQuads.h.
template <ChannelFormat kFormat, bool kLinear>
struct ChannelRead {
  __attribute__((target("avx2,f16c"))) static bool Inside(const LevelFetch& fetch, const swprog::QuadCoords& c,
                                                              swprog::QuadFloat4& out) {
    return InsideChannelQuad<kFormat, kLinear>(fetch.level, c, out);
  }
};

// Taps a quad's sums keep in registers (more go a tap at a time through TapSumQuad).
constexpr uint32_t kMaxRegisterTaps = 32;

// PackedTapSums through the reads of ChannelQuads.h. A footprint's first texel on an axis,
// floor((u + du) x size - 0.5) (no half for point), never decreases as the offset du grows (each
// rounding step keeps the order), so every tap of a quad lies inside the level when the taps at
// the smallest and the largest offsets on each axis do: tested once per quad. Such a quad's taps
// are read and summed in registers, each tap's coordinates, footprints and weights worked out as
// the quad read works them out, its channels weighted and added from zero in tap order (the
// program ABI's own loop), so the sums are its bits. Any other quad goes a tap at a time.
template <ChannelFormat kFormat, bool kLinear>
__attribute__((target("avx2,f16c"))) void ChannelTapSums(const LevelFetch& fetch, const void* state,
                                                             uint32_t texture, uint32_t sampler,
                                                             const swprog::QuadCoords* origins, uint32_t count,
                                                             const float (*offsets)[2], const float (*weights)[4],
                                                             uint32_t taps, swprog::QuadFloat4* out) {
  const TextureUnit::Level level = fetch.level;
  float lowU = 0.0f, highU = 0.0f, lowV = 0.0f, highV = 0.0f;
  for (uint32_t k = 0; k < taps; ++k) {
    lowU = k == 0 ? offsets[k][0] : std::min(lowU, offsets[k][0]);
    highU = k == 0 ? offsets[k][0] : std::max(highU, offsets[k][0]);
    lowV = k == 0 ? offsets[k][1] : std::min(lowV, offsets[k][1]);
    highV = k == 0 ? offsets[k][1] : std::max(highV, offsets[k][1]);
  }
  const bool grouped = taps > 0 && taps <= kMaxRegisterTaps && std::isfinite(lowU) && std::isfinite(highU) &&
                       std::isfinite(lowV) && std::isfinite(highV);
  // Each tap's weights for both registers of a sample (red and green, blue and alpha).
  __m256 weightRg[kMaxRegisterTaps], weightBa[kMaxRegisterTaps];
  for (uint32_t k = 0; grouped && k < taps; ++k) {
    weightRg[k] = _mm256_set_m128(_mm_set1_ps(weights[k][1]), _mm_set1_ps(weights[k][0]));
    weightBa[k] = _mm256_set_m128(_mm_set1_ps(weights[k][3]), _mm_set1_ps(weights[k][2]));
  }
  for (uint32_t i = 0; i < count; ++i) {
    const __m128 u = _mm_loadu_ps(origins[i].u), v = _mm_loadu_ps(origins[i].v);
    if (grouped &&
        FootprintAt(level, kLinear, _mm_add_ps(u, _mm_set1_ps(lowU)), _mm_add_ps(v, _mm_set1_ps(lowV))).insideMask ==
            0xF &&
        FootprintAt(level, kLinear, _mm_add_ps(u, _mm_set1_ps(highU)), _mm_add_ps(v, _mm_set1_ps(highV)))
                .insideMask == 0xF) {
      __m256 rg = _mm256_setzero_ps(), ba = rg;
      for (uint32_t k = 0; k < taps; ++k) {
        const QuadFootprint f = FootprintAt(level, kLinear, _mm_add_ps(u, _mm_set1_ps(offsets[k][0])),
                                            _mm_add_ps(v, _mm_set1_ps(offsets[k][1])));
        __m256 texelRg, texelBa;
        ChannelQuads<kFormat>::template Channels<kLinear>(level, f, texelRg, texelBa);
        rg = _mm256_add_ps(rg, _mm256_mul_ps(texelRg, weightRg[k]));
        ba = _mm256_add_ps(ba, _mm256_mul_ps(texelBa, weightBa[k]));
      }
      _mm_storeu_ps(out[i].x, _mm256_castps256_ps128(rg));
      _mm_storeu_ps(out[i].y, _mm256_extractf128_ps(rg, 1));
      _mm_storeu_ps(out[i].z, _mm256_castps256_ps128(ba));
      _mm_storeu_ps(out[i].w, _mm256_extractf128_ps(ba, 1));
      continue;
    }
    TapSumQuad<ChannelRead<kFormat, kLinear>>(fetch, state, texture, sampler, origins[i], offsets, weights, taps,
                                              out[i]);
  }
}

template <class Read>
__attribute__((target("avx2,f16c"))) void WideTapSums(const LevelFetch& fetch, const void* state, uint32_t texture,
                                                      uint32_t sampler, const swprog::QuadCoords* origins,
                                                      uint32_t count, const float (*offsets)[2],
                                                      const float (*weights)[4], uint32_t taps,
                                                      swprog::QuadFloat4* out) {
  TapSumLoop<Read>(fetch, state, texture, sampler, origins, count, offsets, weights, taps, out);
}

}  // namespace

bool PackedTapSums(const void* state, uint32_t texture, uint32_t sampler, const swprog::QuadCoords* origins,
                   uint32_t count, const float (*offsets)[2], const float (*weights)[4], uint32_t taps,
                   swprog::QuadFloat4* out) {
  LevelFetch fetch;
  if (!OneLevel(*static_cast<const StageResources*>(state), texture, sampler, &fetch)) return false;
  switch (fetch.read) {
    case QuadRead::kChannels:
      VisitChannels(fetch.channels, fetch.linear, [&]<ChannelFormat kFormat, bool kLinear>() {
        ChannelTapSums<kFormat, kLinear>(fetch, state, texture, sampler, origins, count, offsets, weights, taps, out);
      });
      break;
    case QuadRead::kDepth24:
      (fetch.linear ? &WideTapSums<WideRead<Depth24Quads, true>> : &WideTapSums<WideRead<Depth24Quads, false>>)(
          fetch, state, texture, sampler, origins, count, offsets, weights, taps, out);
      break;
    case QuadRead::kUnorm8x4:
      (fetch.linear ? &WideTapSums<WideRead<Unorm8x4Quads, true>> : &WideTapSums<WideRead<Unorm8x4Quads, false>>)(
          fetch, state, texture, sampler, origins, count, offsets, weights, taps, out);
      break;
    case QuadRead::kCodec:
    default:
      TapSumLoop<AnyRead>(fetch, state, texture, sampler, origins, count, offsets, weights, taps, out);
      break;
  }
  return true;
}

}  // namespace d3d11sw
