/*
 * Loads a batch of single texels from one mip level into four floats each. The service resolves
 * texture, level and decoder once, then hands LoadAll a decoder chosen by the packed layout, so
 * the choice is not repeated per texel. Bad coordinates zero their own entry; a bad texture or mip
 * zeroes the whole batch.
 */
#include "TexelLoads.h"

#include <cstring>

#include "Sampler.h"

namespace d3d11sw {
namespace {

// The loop of one layout; `decode` is the codec's own decode for it (a fixed one unrolls).
template <class Decode>
void LoadAll(const TextureUnit::Level& level, size_t bytes, const int32_t* x, const int32_t* y, uint32_t count,
             float (*out)[4], Decode decode) {
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t tx = x[i], ty = y[i];
    // Slice 0 of a volume, as a load without a z gives.
    if (tx < 0 || ty < 0 || tx >= level.width || ty >= level.height || level.depth <= 0) {
      out[i][0] = out[i][1] = out[i][2] = out[i][3] = 0.0f;
      continue;
    }
    // Widening before multiplying keeps large offsets from overflowing 32 bits. With 4-byte texels
    // and a row pitch of 256, texel (3, 2) starts at 2 * 256 + 3 * 4 = 524.
    decode(level.data + static_cast<size_t>(ty) * level.rowPitch + static_cast<size_t>(tx) * bytes, out[i]);
  }
}

}  // namespace

void LoadTexelsService(const void* state, uint32_t texture, const int32_t* x, const int32_t* y, int32_t mip,
                       uint32_t count, float (*out)[4]) {
  const auto& stage = *static_cast<const StageResources*>(state);
  const TextureUnit* unit = texture < stage.textures.size() ? &stage.textures[texture] : nullptr;
  // A negative mip must be caught here, before the cast to size_t below turns it into a huge
  // index.
  if (unit == nullptr || unit->format == nullptr || x == nullptr || y == nullptr || mip < 0 ||
      mip >= unit->levelCount) {
    // All-zero bytes are 0.0f in every channel. The count test keeps memset from seeing a null out
    // for an empty batch.
    if (count > 0) std::memset(out, 0, sizeof(out[0]) * count);
    return;
  }
  const TextureUnit::Level& level = unit->levels[static_cast<size_t>(mip)];
  const size_t bytes = unit->format->bytes;
  const PackedCodec& packed = unit->packed;
  // Formats the packed codec cannot handle go through the unit's general decode function, called
  // once per texel.
  if (!packed.Usable()) {
    const FormatInfo& format = *unit->format;
    const TextureUnit::Decode decode = unit->decode;
    LoadAll(level, bytes, x, y, count, out, [&](const uint8_t* texel, float rgba[4]) { decode(format, texel, rgba); });
    return;
  }
  const int parts = packed.Count(), size = packed.Bytes();
  if (parts == 4 && size == 8) {
    LoadAll(level, bytes, x, y, count, out,
            [&](const uint8_t* texel, float rgba[4]) { packed.DecodeFixed<4, 8>(texel, rgba); });
  } else if (parts == 4 && size == 4) {
    LoadAll(level, bytes, x, y, count, out,
            [&](const uint8_t* texel, float rgba[4]) { packed.DecodeFixed<4, 4>(texel, rgba); });
  } else if (parts == 2 && size == 4) {
    LoadAll(level, bytes, x, y, count, out,
            [&](const uint8_t* texel, float rgba[4]) { packed.DecodeFixed<2, 4>(texel, rgba); });
  } else if (parts == 1 && size == 2) {
    LoadAll(level, bytes, x, y, count, out,
            [&](const uint8_t* texel, float rgba[4]) { packed.DecodeFixed<1, 2>(texel, rgba); });
  } else {
    // Any other layout takes its part count and size at run time.
    LoadAll(level, bytes, x, y, count, out, [&](const uint8_t* texel, float rgba[4]) { packed.Decode(texel, rgba); });
  }
}

}  // namespace d3d11sw
