// Texture sampling for programs: what a draw sees of the views and samplers bound at a stage,
// and the sampling and load calls of the program ABI over it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

#include "Codec.h"
#include "Format.h"
#include "SwProgram.h"
#include "d3d11.h"

namespace d3d11sw {

class ShaderResourceView;
// A packed format's whole-quad reads by channel (ChannelQuads.h); its zero value reads none.
enum class ChannelFormat : uint8_t;

// One bound texture: its levels (the view's mips) in the resource's storage, slice 0 of arrays.
struct TextureUnit {
  struct Level {
    const uint8_t* data;
    int width;
    int height;
    int depth;
    UINT rowPitch;
    UINT depthPitch;
    // Every byte offset of the level fits in 31 bits: the quad fetches work texel addresses out
    // four at a time in 32-bit lanes.
    bool offsets32;
  };
  using Decode = void (*)(const FormatInfo& format, const uint8_t* texel, float rgba[4]);

  const FormatInfo* format = nullptr;  // null: nothing usable bound; reads give zeros
  Decode decode = nullptr;
  bool volume = false;
  int levelCount = 0;
  std::array<Level, D3D11_REQ_MIP_LEVELS> levels{};
  // RGBA16F, 2D, one level, and the processor converts halves: whole quads take the fast path.
  bool quadHalf = false;
  // The same reads as `decode`, inline, for the formats it serves (unusable otherwise, and while
  // the device keeps to its general paths).
  PackedCodec packed;
  // A 24-bit unorm depth read as red (R24_UNORM_X8 views), which no PackedCodec serves: the quad
  // paths read it inline (QuadTexels.h). False while the device keeps to its general paths.
  bool depth24 = false;
  // The format's whole-quad reads by channel (ChannelQuads.h), where the processor runs them and
  // they give its decoder's floats; none (zero) otherwise and while the device keeps to its
  // general paths.
  ChannelFormat channels{};
  // RGBA16F on a processor that converts halves, not a volume: the explicit-level batches read
  // whole quads inside a level with the general path's own bilinear arithmetic. False while the
  // device keeps to its general paths.
  bool half4Levels = false;
  // R8G8B8A8_UNORM, not a volume, every level's offsets in 31 bits, and the processor reaches
  // AVX2: implicit-level quads under a clamping sampler take the whole-quad reads at any level and
  // across the level's edges (ClampedRgba8Quad). False while the device keeps to its general paths.
  bool rgba8Clamped = false;

  // Whether the whole-quad fetches of a packed level (PackedQuadAt) serve this unit.
  bool QuadFetchable() const { return (packed.Usable() || depth24) && !volume; }

  // Fills the unit from a view; false (and an empty unit) for views that cannot be sampled.
  bool Bind(const ShaderResourceView* view);
};

// The bits of a D3D11_FILTER that sampling reads.
inline constexpr UINT kFilterMipLinear = 0x1;
inline constexpr UINT kFilterMagLinear = 0x4;
inline constexpr UINT kFilterMinLinear = 0x10;
inline constexpr UINT kFilterAnisotropic = 0x40;

// Which levels a level of detail reads, how they blend, and with which filter.
struct LevelChoice {
  int l0, l1;
  float blend;  // weight of l1
  bool linear;
};

// The one rule every sampling path chooses levels by (the fast paths must pick the very levels and
// filter of the general one).
// Inlined wherever it is called: in code built for a wider processor its floors are single
// instructions.
__attribute__((always_inline)) inline LevelChoice ChooseLevels(const TextureUnit& unit,
                                                               const D3D11_SAMPLER_DESC& sampler, float lod) {
  // Written so that a minimum above the maximum or a NaN level cannot reach std::clamp.
  lod = std::max(sampler.MinLOD, std::min(lod, sampler.MaxLOD));
  if (!(lod == lod)) lod = 0.0f;
  const bool anisotropic = (sampler.Filter & kFilterAnisotropic) != 0;
  const bool magnified = lod <= 0.0f;
  const bool linear = anisotropic || (sampler.Filter & (magnified ? kFilterMagLinear : kFilterMinLinear)) != 0;
  const int last = unit.levelCount - 1;
  const float level = std::max(0.0f, std::min(lod, static_cast<float>(last)));
  if (anisotropic || (sampler.Filter & kFilterMipLinear)) {
    const int l0 = static_cast<int>(std::floor(level));
    return {l0, std::min(l0 + 1, last), level - static_cast<float>(l0), linear};
  }
  // Nearest level: levels switch half-way between them.
  const int nearest = std::min(static_cast<int>(std::floor(level + 0.5f)), last);
  return {nearest, nearest, 0.0f, linear};
}

// Everything a stage's programs reach during one draw. Lives for the draw; read by all threads.
// How a sampler filters a texture of one level, whatever the level of detail: point, linear, or
// it depends (the magnification and minification filters differ).
enum class QuadFilter : uint8_t { kAny, kPoint, kLinear };

struct StageResources {
  std::array<TextureUnit, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT> textures{};
  std::array<D3D11_SAMPLER_DESC, D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT> samplers{};
  std::array<QuadFilter, D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT> quadFilters{};
  // Units from this slot on are empty (kept by the draw that binds them, BindStage).
  uint32_t boundViews = 0;

  // Works out what the sampling calls decide per draw; call once the samplers are set.
  void Prepare();
};

// The platform's sampler when none is bound: trilinear, clamped, no bias.
D3D11_SAMPLER_DESC DefaultSamplerDesc();

// The sampling services handed to kernels; their state is a StageResources.
const swprog::Services& SamplingServices();

// The shortcut for whole-quad implicit-level samples (swprog::Resources::m_quadSample) for a
// stage's resources, or null when no bound texture can take it.
using QuadSampleFn = bool (*)(const void* state, uint32_t texture, uint32_t sampler, const swprog::QuadCoords& coords,
                              swprog::QuadFloat4& out);
QuadSampleFn QuadSamplingShortcut(const StageResources& resources);

// A whole quad from level `levelIndex` of a unit whose quad fetches serve it (QuadFetchable), point
// or bilinear, addressed as `sampler` says where a footprint leaves the level: the bits the general
// path gives for that level and filter. False, with nothing written, for coordinates the general
// path pins (NaN, beyond 1e9 texels).
bool PackedQuadAt(const TextureUnit& unit, int levelIndex, bool linear, const swprog::QuadCoords& coords,
                  const D3D11_SAMPLER_DESC& sampler, swprog::QuadFloat4& out);

// A bilinear quad from one 2D RGBA16F level some of whose footprints leave it, addressed as
// `sampler` says: what the general path's filter gives at that level, lane by lane. False, with
// nothing written, for coordinates the general path pins (NaN, beyond 1e9 texels). Needs AVX and
// F16C.
bool AddressedHalf4QuadAt(const TextureUnit::Level& level, const D3D11_SAMPLER_DESC& sampler,
                          const swprog::QuadCoords& coords, swprog::QuadFloat4& out);

// Resources::m_quadSamples for the resources of a pixel stage.
using QuadSamplesFn = void (*)(const void* state, uint32_t texture, uint32_t sampler, const swprog::QuadCoords* coords,
                               uint32_t count, swprog::QuadFloat4* out);
QuadSamplesFn QuadBatchSampling();

// Resources::m_quadTapSums for the resources of a pixel stage; null without AVX and F16C, where
// the program ABI's own loop over Sample serves the sums.
using QuadTapSumsFn = void (*)(const void* state, uint32_t texture, uint32_t sampler, const swprog::QuadCoords* origins,
                               uint32_t count, const float (*offsets)[2], const float (*weights)[4], uint32_t taps,
                               swprog::QuadFloat4* out);
QuadTapSumsFn QuadTapSumSampling();
// What QuadTapSumSampling's service gives for `count` whole quads side by side in one row,
// converted and stored into an RGBA16F target from `row0` (the first quad's top-left texel) as
// the output merger stores whole quads (streaming where `stream` and the rows are aligned). Only
// where that service exists.
void TapSumsIntoHalf4Rows(const StageResources& stage, uint32_t texture, uint32_t sampler,
                          const swprog::QuadCoords* origins, uint32_t count, const float (*offsets)[2],
                          const float (*weights)[4], uint32_t taps, uint8_t* row0, size_t pitch, bool stream);

}  // namespace d3d11sw
