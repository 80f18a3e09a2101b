/*
 * Chooses and checks the SIMD texel reads at run time. ChannelFormatOf maps a DXGI format to its
 * channel form, ChannelReadExact compares that form's decode with the general decoder, and
 * InsideChannelQuadAny sends a quad to the matching template. Callers need a true answer from
 * ChannelReadExact first, because InsideChannelQuadAny tests neither the processor nor the decode.
 * The answers are kept in a table shared by all threads.
 */
#include "ChannelQuads.h"

#include <atomic>
#include <cstring>

#include "Codec.h"
#include "Format.h"

namespace d3d11sw {
namespace {

// Four texels' reads through the format's decode, by lane and channel.
template <ChannelFormat kFormat>
__attribute__((target("avx2,f16c"))) void DecodeFour(const uint32_t words[4], float rgba[4][4]) {
  __m256 rg, ba;
  channels::Decode<kFormat>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), rg, ba);
  alignas(32) float low[8], high[8];
  _mm256_store_ps(low, rg);
  _mm256_store_ps(high, ba);
  // Turns channel order into texel order: lane 2's green is low[4 + 2] and goes to rgba[2][1].
  for (int l = 0; l < 4; ++l) {
    rgba[l][0] = low[l];
    rgba[l][1] = low[4 + l];
    rgba[l][2] = high[l];
    rgba[l][3] = high[4 + l];
  }
}

// Every value of every component (each alone in its texel, the others zero; a 32-bit float
// through its specials and a spread of bit patterns) read both ways, compared bit for bit.
template <ChannelFormat kFormat>
bool Exact(const FormatInfo& info, TextureUnit::Decode reference) {
  if (info.bytes != channels::kBytes<kFormat>) return false;
  for (int c = 0; c < info.componentCount; ++c) {
    const Component& part = info.components[c];
    // An 8-bit component gives 256 values, checked in 64 rounds of four; a 32-bit one is sampled
    // at 2^20 patterns.
    const uint64_t values = part.bits >= 32 ? uint64_t{1} << 20 : uint64_t{1} << part.bits;
    for (uint64_t first = 0; first < values; first += 4) {
      uint32_t words[4];
      for (uint64_t l = 0; l < 4; ++l) {
        // The modulo matters only for a component with fewer than four values: a 1-bit one fills
        // the lanes with 0, 1, 0, 1.
        uint64_t raw = (first + l) % values;
        // 32-bit components: the low 20 bits spread over the word (every exponent, sign and
        // the mantissa's ends).
        if (part.bits >= 32) raw = ((raw & 0x3FF) << 22) | (raw >> 10) | ((raw & 0x3FF) << 6);
        words[l] = static_cast<uint32_t>(raw << part.bitOffset);
      }
      float fast[4][4];
      DecodeFour<kFormat>(words, fast);
      for (int l = 0; l < 4; ++l) {
        uint8_t texel[4];
        std::memcpy(texel, &words[l], sizeof(texel));
        float general[4];
        reference(info, texel, general);
        // Comparing bytes tells +0 from -0 and lets identical NaNs match, neither of which == on
        // floats would do.
        if (std::memcmp(general, fast[l], sizeof(general)) != 0) return false;
      }
    }
  }
  return true;
}

}  // namespace

// Only these exact formats match. The sRGB variant of R8G8B8A8, for one, yields kNone, since its
// colours do not decode linearly.
ChannelFormat ChannelFormatOf(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      return ChannelFormat::kRgba8;
    case DXGI_FORMAT_R10G10B10A2_UNORM:
      return ChannelFormat::kRgb10A2;
    case DXGI_FORMAT_R11G11B10_FLOAT:
      return ChannelFormat::kR11G11B10;
    case DXGI_FORMAT_R16G16_FLOAT:
      return ChannelFormat::kRg16f;
    case DXGI_FORMAT_R32_FLOAT:
      return ChannelFormat::kR32f;
    case DXGI_FORMAT_R8_UNORM:
      return ChannelFormat::kR8;
    case DXGI_FORMAT_R8G8_UNORM:
      return ChannelFormat::kRg8;
    default:
      return ChannelFormat::kNone;
  }
}

bool ChannelReadExact(ChannelFormat format, DXGI_FORMAT dxgi, TextureUnit::Decode reference) {
  // The processor test must come before Exact, which itself executes AVX2 instructions.
  if (format == ChannelFormat::kNone || !HasAvx2() || reference == nullptr) return false;
  // Checked once per format: 0 not yet, 1 exact, 2 not.
  static std::atomic<uint8_t> checked[8] = {};
  // The enum value is the index: kNone to kRg8 are 0 to 7, so a further format needs a larger
  // table. The answer is kept by format alone, so later calls must pass the same dxgi and
  // reference for it to apply.
  std::atomic<uint8_t>& state = checked[static_cast<int>(format)];
  // Two threads may both see 0 and both run the comparison; they store the same answer, so no lock
  // is needed.
  const uint8_t known = state.load(std::memory_order_acquire);
  if (known != 0) return known == 1;
  const FormatInfo& info = GetFormatInfo(dxgi);
  bool exact = false;
  switch (format) {
    case ChannelFormat::kRgba8:
      exact = Exact<ChannelFormat::kRgba8>(info, reference);
      break;
    case ChannelFormat::kRgb10A2:
      exact = Exact<ChannelFormat::kRgb10A2>(info, reference);
      break;
    case ChannelFormat::kR11G11B10:
      exact = Exact<ChannelFormat::kR11G11B10>(info, reference);
      break;
    case ChannelFormat::kRg16f:
      exact = Exact<ChannelFormat::kRg16f>(info, reference);
      break;
    case ChannelFormat::kR32f:
      exact = Exact<ChannelFormat::kR32f>(info, reference);
      break;
    case ChannelFormat::kR8:
      exact = Exact<ChannelFormat::kR8>(info, reference);
      break;
    case ChannelFormat::kRg8:
      exact = Exact<ChannelFormat::kRg8>(info, reference);
      break;
    case ChannelFormat::kNone:
      break;
  }
  state.store(exact ? 1 : 2, std::memory_order_release);
  return exact;
}

namespace {
// Turns the run-time filter choice into a template argument. It carries the same target attribute
// as InsideChannelQuad, which is always_inline and could not be inlined into a function built
// without those instructions.
template <ChannelFormat kFormat>
__attribute__((target("avx2,f16c"))) bool InsideOne(const TextureUnit::Level& level, bool linear,
                                                    const swprog::QuadCoords& c, swprog::QuadFloat4& out) {
  return linear ? InsideChannelQuad<kFormat, true>(level, c, out) : InsideChannelQuad<kFormat, false>(level, c, out);
}
}  // namespace

// False means that out was not written, either because a footprint leaves the level or because
// there is no channel form, and the caller has to read the quad another way.
bool InsideChannelQuadAny(ChannelFormat format, const TextureUnit::Level& level, bool linear,
                          const swprog::QuadCoords& c, swprog::QuadFloat4& out) {
  switch (format) {
    case ChannelFormat::kRgba8:
      return InsideOne<ChannelFormat::kRgba8>(level, linear, c, out);
    case ChannelFormat::kRgb10A2:
      return InsideOne<ChannelFormat::kRgb10A2>(level, linear, c, out);
    case ChannelFormat::kR11G11B10:
      return InsideOne<ChannelFormat::kR11G11B10>(level, linear, c, out);
    case ChannelFormat::kRg16f:
      return InsideOne<ChannelFormat::kRg16f>(level, linear, c, out);
    case ChannelFormat::kR32f:
      return InsideOne<ChannelFormat::kR32f>(level, linear, c, out);
    case ChannelFormat::kR8:
      return InsideOne<ChannelFormat::kR8>(level, linear, c, out);
    case ChannelFormat::kRg8:
      return InsideOne<ChannelFormat::kRg8>(level, linear, c, out);
    case ChannelFormat::kNone:
    default:
      return false;
  }
}

}  // namespace d3d11sw
