// Resources::LevelRowsOf. A gather with dozens of taps per quad (the bokeh blur) spent as much time
// handing coordinates to the level batch and reading its samples back as the device spent
// fetching: with the level's rows it fetches each tap where it sums it. Only what the sampling
// paths read with the general decoder's arithmetic is laid out: an R8G8B8A8_UNORM level (its
// decoder multiplies each byte by 1 / 255) chosen without blending two levels, on a device whose
// quad fetches serve the texture (so not one kept to its general paths).
#include "LevelRows.h"

#include "CpuFeatures.h"

namespace d3d11sw {
namespace {

bool RowsOf(const void* state, uint32_t texture, uint32_t sampler, float lod, swprog::LevelRows* out) {
  *out = swprog::LevelRows{};
  const auto& stage = *static_cast<const StageResources*>(state);
  if (texture >= stage.textures.size()) return false;
  const TextureUnit& unit = stage.textures[texture];
  if (unit.format == nullptr || unit.format->format != DXGI_FORMAT_R8G8B8A8_UNORM || !unit.QuadFetchable() ||
      unit.depth24 || !HasAvxF16c()) {
    return false;
  }
  const D3D11_SAMPLER_DESC& desc = stage.samplers[sampler < stage.samplers.size() ? sampler : 0];
  const LevelChoice choice = ChooseLevels(unit, desc, lod);
  if (choice.blend != 0.0f && choice.l1 != choice.l0) return false;
  if (choice.l0 < 0 || choice.l0 >= unit.levelCount) return false;
  const TextureUnit::Level& level = unit.levels[choice.l0];
  if (level.data == nullptr || level.width <= 0 || level.height <= 0) return false;
  out->data = level.data;
  out->rowPitch = level.rowPitch;
  out->width = static_cast<uint32_t>(level.width);
  out->height = static_cast<uint32_t>(level.height);
  out->rows = swprog::TexelRows::kUnorm8x4;
  out->linear = choice.linear;
  if (desc.AddressU == desc.AddressV) {
    if (desc.AddressU == D3D11_TEXTURE_ADDRESS_CLAMP) out->edges = swprog::TexelEdges::kClamp;
    if (desc.AddressU == D3D11_TEXTURE_ADDRESS_MIRROR) out->edges = swprog::TexelEdges::kMirror;
  }
  return true;
}

}  // namespace

LevelRowsFn LevelRowsService() { return &RowsOf; }

}  // namespace d3d11sw
