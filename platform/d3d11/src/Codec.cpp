#include "Codec.h"

#include "d3d11sw.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace d3d11sw {
namespace {

// Float32 to a 5-bit-exponent float with the given mantissa, rounding to nearest even. Values
// below the smallest subnormal round to zero. A finite value that would round past the largest
// finite is written as the largest finite, as Direct3D converts to its smaller float formats;
// only an infinity becomes one.
uint32_t FloatToMini(float value, int mantissaBits, bool hasSign) {
  const uint32_t x = std::bit_cast<uint32_t>(value);
  const uint32_t sign = x >> 31;
  const uint32_t exponent = (x >> 23) & 0xFF;
  const uint32_t mantissa = x & 0x7FFFFF;
  const uint32_t expMax = 31;
  const uint32_t signOut = hasSign ? sign << (5 + mantissaBits) : 0;
  if (exponent == 0xFF) {
    // A half keeps the top of a NaN's payload, quiet, as the processor's conversion keeps it, so
    // that a NaN written at any register width is the same half; the unsigned small floats keep
    // the plain quiet NaN.
    if (mantissa != 0 && hasSign && mantissaBits == 10) return signOut | (expMax << 10) | 0x200u | (mantissa >> 13);
    if (mantissa != 0) return signOut | (expMax << mantissaBits) | (1u << (mantissaBits - 1));
    if (!hasSign && sign) return 0;
    return signOut | (expMax << mantissaBits);
  }
  if (!hasSign && sign) return 0;
  const int biased = static_cast<int>(exponent) - 127 + 15;
  const uint32_t largest = (expMax << mantissaBits) - 1;
  if (biased >= static_cast<int>(expMax)) return signOut | largest;
  if (biased <= 0) {
    if (biased < -mantissaBits - 1 || exponent == 0) return signOut;
    const uint32_t full = mantissa | 0x800000;
    const int shift = 23 - mantissaBits + 1 - biased;
    uint32_t m = full >> shift;
    const uint32_t rest = full & ((1u << shift) - 1);
    const uint32_t half = 1u << (shift - 1);
    if (rest > half || (rest == half && (m & 1))) ++m;
    return signOut | m;
  }
  const int shift = 23 - mantissaBits;
  uint32_t out = (static_cast<uint32_t>(biased) << mantissaBits) | (mantissa >> shift);
  const uint32_t rest = mantissa & ((1u << shift) - 1);
  const uint32_t half = 1u << (shift - 1);
  if (rest > half || (rest == half && (out & 1))) ++out;
  return signOut | std::min(out, largest);
}

float MiniToFloat(uint32_t bits, int mantissaBits, bool hasSign) {
  const bool negative = hasSign && ((bits >> (5 + mantissaBits)) & 1);
  const uint32_t exponent = (bits >> mantissaBits) & 31;
  const uint32_t mantissa = bits & ((1u << mantissaBits) - 1);
  float value;
  if (exponent == 31) {
    // A half NaN keeps its payload (in the float's top mantissa bits, made quiet), as the
    // processor's conversion keeps it: every register width then reads the same NaN from a texel.
    if (mantissa != 0 && hasSign && mantissaBits == 10) {
      return std::bit_cast<float>((negative ? 0x80000000u : 0u) | 0x7FC00000u | (mantissa << 13));
    }
    value = mantissa != 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  } else if (exponent == 0) {
    value = std::ldexp(static_cast<float>(mantissa), -14 - mantissaBits);
  } else {
    value =
        std::ldexp(static_cast<float>(mantissa | (1u << mantissaBits)), static_cast<int>(exponent) - 15 - mantissaBits);
  }
  return negative ? -value : value;
}

uint32_t MaxOf(int bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

// Components are at most 32 bits wide and sit inside a texel of at most 16 bytes.
uint32_t ReadBits(const uint8_t* texel, int texelBytes, int offset, int bits) {
  uint8_t padded[24] = {};
  std::memcpy(padded, texel, static_cast<size_t>(texelBytes));
  uint64_t word;
  std::memcpy(&word, padded + offset / 8, sizeof(word));
  return static_cast<uint32_t>((word >> (offset % 8)) & MaxOf(bits));
}

void WriteBits(uint8_t* texel, int texelBytes, int offset, int bits, uint32_t value) {
  uint8_t padded[24] = {};
  std::memcpy(padded, texel, static_cast<size_t>(texelBytes));
  uint64_t word;
  std::memcpy(&word, padded + offset / 8, sizeof(word));
  const uint64_t mask = static_cast<uint64_t>(MaxOf(bits)) << (offset % 8);
  word = (word & ~mask) | ((static_cast<uint64_t>(value) << (offset % 8)) & mask);
  std::memcpy(padded + offset / 8, &word, sizeof(word));
  std::memcpy(texel, padded, static_cast<size_t>(texelBytes));
}

float Saturate(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

uint32_t EncodeUnorm(float v, int bits) {
  return static_cast<uint32_t>(std::floor(static_cast<double>(Saturate(v)) * MaxOf(bits) + 0.5));
}

uint32_t EncodeSnorm(float v, int bits) {
  const float c = std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
  const auto scale = static_cast<double>((1u << (bits - 1)) - 1);
  const auto q = static_cast<int64_t>(std::llround(static_cast<double>(c) * scale));
  return static_cast<uint32_t>(q) & MaxOf(bits);
}

int32_t SignExtend(uint32_t v, int bits) {
  if (bits >= 32) return static_cast<int32_t>(v);
  const uint32_t signBit = 1u << (bits - 1);
  return static_cast<int32_t>((v ^ signBit)) - static_cast<int32_t>(signBit);
}

float DecodeComponent(const Component& c, uint32_t raw) {
  switch (c.kind) {
    case NumberKind::kUnorm:
      return static_cast<float>(static_cast<double>(raw) / MaxOf(c.bits));
    case NumberKind::kSrgb:
      return SrgbToLinear(static_cast<float>(raw) / static_cast<float>(MaxOf(c.bits)));
    case NumberKind::kSnorm:
      return std::max(-1.0f,
                      static_cast<float>(SignExtend(raw, c.bits)) / static_cast<float>((1u << (c.bits - 1)) - 1));
    case NumberKind::kUint:
      return static_cast<float>(raw);
    case NumberKind::kSint:
      return static_cast<float>(SignExtend(raw, c.bits));
    case NumberKind::kFloat:
      return c.bits == 16 ? HalfToFloat(static_cast<uint16_t>(raw)) : std::bit_cast<float>(raw);
    case NumberKind::kUFloat:
      return UFloatToFloat(raw, c.bits - 5);
    default:
      return 0.0f;
  }
}

uint32_t EncodeComponent(const Component& c, float v) {
  switch (c.kind) {
    case NumberKind::kUnorm:
      return EncodeUnorm(v, c.bits);
    case NumberKind::kSrgb:
      return EncodeUnorm(LinearToSrgb(v), c.bits);
    case NumberKind::kSnorm:
      return EncodeSnorm(v, c.bits);
    case NumberKind::kUint: {
      // Float to unsigned integer: truncation toward zero, saturating at the range.
      if (std::isnan(v) || v <= 0.0f) return 0;
      const double max = MaxOf(c.bits);
      return static_cast<uint32_t>(std::min(std::trunc(static_cast<double>(v)), max));
    }
    case NumberKind::kSint: {
      if (std::isnan(v)) return 0;
      const double lo = -std::ldexp(1.0, c.bits - 1);
      const double hi = std::ldexp(1.0, c.bits - 1) - 1.0;
      const auto q = static_cast<int64_t>(std::clamp(std::trunc(static_cast<double>(v)), lo, hi));
      return static_cast<uint32_t>(q) & MaxOf(c.bits);
    }
    case NumberKind::kFloat:
      return c.bits == 16 ? FloatToHalf(v) : std::bit_cast<uint32_t>(v);
    case NumberKind::kUFloat:
      return FloatToUFloat(v, c.bits - 5);
    default:
      return 0;
  }
}

}  // namespace

uint16_t FloatToHalf(float value) { return static_cast<uint16_t>(FloatToMini(value, 10, true)); }
float HalfToFloat(uint16_t half) { return MiniToFloat(half, 10, true); }
uint32_t FloatToUFloat(float value, int mantissaBits) { return FloatToMini(value, mantissaBits, false); }
float UFloatToFloat(uint32_t bits, int mantissaBits) { return MiniToFloat(bits, mantissaBits, false); }

uint32_t EncodeRGB9E5(const float rgb[3]) {
  constexpr int kMantissa = 9;
  constexpr int kBias = 15;
  constexpr float kMax = 511.0f / 512.0f * 65536.0f;
  float c[3];
  for (int i = 0; i < 3; ++i) c[i] = std::isnan(rgb[i]) ? 0.0f : std::clamp(rgb[i], 0.0f, kMax);
  const float maxC = std::max({c[0], c[1], c[2]});
  int exponent = 0;
  if (maxC > 0.0f) {
    int e2;
    std::frexp(maxC, &e2);  // maxC = m * 2^e2 with m in [0.5, 1): floor(log2(maxC)) = e2 - 1
    exponent = std::max(-kBias - 1, e2 - 1) + 1 + kBias;
  }
  double scale = std::ldexp(1.0, exponent - kBias - kMantissa);
  if (static_cast<int>(std::floor(maxC / scale + 0.5)) == (1 << kMantissa)) {
    ++exponent;
    scale *= 2.0;
  }
  uint32_t packed = static_cast<uint32_t>(exponent) << 27;
  for (int i = 0; i < 3; ++i) {
    const auto m = static_cast<uint32_t>(std::floor(c[i] / scale + 0.5));
    packed |= std::min(m, 511u) << (9 * i);
  }
  return packed;
}

void DecodeRGB9E5(uint32_t packed, float rgb[3]) {
  const int exponent = static_cast<int>(packed >> 27);
  for (int i = 0; i < 3; ++i) {
    rgb[i] = std::ldexp(static_cast<float>((packed >> (9 * i)) & 511u), exponent - 15 - 9);
  }
}

float LinearToSrgb(float linear) {
  const float c = Saturate(linear);
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

float SrgbToLinear(float encoded) {
  const float c = Saturate(encoded);
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

void DecodeTexel(const FormatInfo& format, const uint8_t* texel, float rgba[4]) {
  rgba[0] = rgba[1] = rgba[2] = 0.0f;
  rgba[3] = 1.0f;
  if (format.componentCount > 0 && format.components[0].kind == NumberKind::kSharedExp) {
    uint32_t packed;
    std::memcpy(&packed, texel, sizeof(packed));
    DecodeRGB9E5(packed, rgba);
    return;
  }
  for (int i = 0; i < format.componentCount; ++i) {
    const Component& c = format.components[i];
    rgba[c.channel] = DecodeComponent(c, ReadBits(texel, format.bytes, c.bitOffset, c.bits));
  }
}

void EncodeTexel(const FormatInfo& format, const float rgba[4], uint8_t* texel, uint32_t channelMask) {
  if (format.componentCount > 0 && format.components[0].kind == NumberKind::kSharedExp) {
    // The shared exponent ties the channels together: a partial write keeps the others' values.
    float merged[4];
    DecodeTexel(format, texel, merged);
    for (int i = 0; i < 3; ++i) {
      if (channelMask & (1u << i)) merged[i] = rgba[i];
    }
    const uint32_t packed = EncodeRGB9E5(merged);
    std::memcpy(texel, &packed, sizeof(packed));
    return;
  }
  for (int i = 0; i < format.componentCount; ++i) {
    const Component& c = format.components[i];
    if (channelMask & (1u << c.channel)) {
      WriteBits(texel, format.bytes, c.bitOffset, c.bits, EncodeComponent(c, rgba[c.channel]));
    }
  }
}

void DecodeTexelInt(const FormatInfo& format, const uint8_t* texel, uint32_t rgba[4]) {
  rgba[0] = rgba[1] = rgba[2] = 0;
  rgba[3] = 1;
  for (int i = 0; i < format.componentCount; ++i) {
    const Component& c = format.components[i];
    const uint32_t raw = ReadBits(texel, format.bytes, c.bitOffset, c.bits);
    rgba[c.channel] = c.kind == NumberKind::kSint ? static_cast<uint32_t>(SignExtend(raw, c.bits)) : raw;
  }
}

void EncodeTexelInt(const FormatInfo& format, const uint32_t rgba[4], uint8_t* texel, uint32_t channelMask) {
  for (int i = 0; i < format.componentCount; ++i) {
    const Component& c = format.components[i];
    if (!(channelMask & (1u << c.channel))) continue;
    uint32_t value = rgba[c.channel];
    // Integer writes saturate to the component's range.
    if (c.kind == NumberKind::kSint) {
      const int64_t lo = -(int64_t{1} << (c.bits - 1));
      const int64_t hi = (int64_t{1} << (c.bits - 1)) - 1;
      value = static_cast<uint32_t>(std::clamp<int64_t>(static_cast<int32_t>(value), lo, hi)) & MaxOf(c.bits);
    } else {
      value = std::min(value, MaxOf(c.bits));
    }
    WriteBits(texel, format.bytes, c.bitOffset, c.bits, value);
  }
}

namespace {

// The value tables of PackedCodec, one per decoder and component kind and width, filled on first
// use and kept for the process (at most a few hundred kilobytes: 16-bit components are the widest
// looked up). A component's value depends only on its kind, width and bits, so the table is made
// from any format holding such a component, decoding a texel with only that component set.
//
// Every thread of every draw builds codecs as its run begins, all at once: the tables it has found
// before are remembered by the thread, so that the threads do not queue at the lock (and sleep
// there) for tables that never change once made.
const float* ComponentTable(PackedCodec::Reference decode, const FormatInfo& format, int index) {
  struct Seen {
    PackedCodec::Reference decode = nullptr;
    NumberKind kind = NumberKind::kNone;
    int bits = 0;
    const float* table = nullptr;
  };
  constexpr size_t kSeen = 16;
  thread_local std::array<Seen, kSeen> seen{};
  thread_local size_t nextSeen = 0;
  const Component& c = format.components[index];
  for (const Seen& s : seen) {
    if (s.table != nullptr && s.decode == decode && s.kind == c.kind && s.bits == c.bits) return s.table;
  }
  static std::mutex mutex;
  static std::map<std::tuple<PackedCodec::Reference, NumberKind, int>, std::unique_ptr<float[]>> tables;
  const std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<float[]>& table = tables[{decode, c.kind, c.bits}];
  if (!table) {
    const size_t count = size_t{1} << c.bits;
    table = std::make_unique<float[]>(count);
    for (size_t raw = 0; raw < count; ++raw) {
      uint8_t texel[16] = {};
      WriteBits(texel, format.bytes, c.bitOffset, c.bits, static_cast<uint32_t>(raw));
      float rgba[4];
      decode(format, texel, rgba);
      table[raw] = rgba[c.channel];
    }
  }
  seen[nextSeen++ % kSeen] = Seen{decode, c.kind, c.bits, table.get()};
  return table.get();
}

}  // namespace

bool PackedCodec::Build(const FormatInfo& format, Reference decode) {
  *this = PackedCodec{};
  if (decode == nullptr || format.componentCount == 0 || format.blockSize != 1) return false;
  if (format.cls != FormatClass::kColor) return false;
  if (format.bytes != 1 && format.bytes != 2 && format.bytes != 4 && format.bytes != 8) return false;
  Part parts[4];
  for (int i = 0; i < format.componentCount; ++i) {
    const Component& c = format.components[i];
    const bool raw32 = c.kind == NumberKind::kFloat && c.bits == 32;
    const bool looked = c.bits <= 16 && (c.kind == NumberKind::kUnorm || c.kind == NumberKind::kSnorm ||
                                         c.kind == NumberKind::kSrgb || c.kind == NumberKind::kFloat ||
                                         c.kind == NumberKind::kUFloat);
    if ((!raw32 && !looked) || c.channel > 3 || c.bitOffset + c.bits > 8 * format.bytes) return false;
    parts[i].shift = c.bitOffset;
    parts[i].channel = c.channel;
    parts[i].bits = c.bits;
    parts[i].kind = c.kind;
    parts[i].mask = MaxOf(c.bits);
  }
  for (int i = 0; i < format.componentCount; ++i) {
    if (parts[i].bits != 32) parts[i].table = ComponentTable(decode, format, i);
    m_parts[i] = parts[i];
  }
  m_bytes = format.bytes;
  m_count = format.componentCount;
  m_unorm8x4 = m_bytes == 4 && m_count == 4;
  for (int i = 0; i < m_count; ++i) {
    m_unorm8x4 = m_unorm8x4 && m_parts[i].kind == NumberKind::kUnorm && m_parts[i].bits == 8;
  }
  return true;
}

void PackedCodec::Store(uint64_t word, uint8_t* texel) const {
  switch (m_bytes) {
    case 1:
      texel[0] = static_cast<uint8_t>(word);
      return;
    case 2: {
      const auto w = static_cast<uint16_t>(word);
      std::memcpy(texel, &w, 2);
      return;
    }
    case 4: {
      const auto w = static_cast<uint32_t>(word);
      std::memcpy(texel, &w, 4);
      return;
    }
    default:
      std::memcpy(texel, &word, 8);
      return;
  }
}

void PackedCodec::Encode(const float rgba[4], uint8_t* texel, uint32_t channelMask) const {
  uint64_t word = Word(texel);
  if (m_unorm8x4) {
    // EncodeUnorm for the four components at once: NaN to 0, clamped to [0, 1], then in double
    // s x 255 + 0.5 rounded down (truncation, the values being positive).
    const __m128 v = _mm_setr_ps(rgba[m_parts[0].channel], rgba[m_parts[1].channel], rgba[m_parts[2].channel],
                                 rgba[m_parts[3].channel]);
    const __m128 s = _mm_min_ps(_mm_max_ps(_mm_and_ps(v, _mm_cmpord_ps(v, v)), _mm_setzero_ps()), _mm_set1_ps(1.0f));
    const __m128d scale = _mm_set1_pd(255.0), half = _mm_set1_pd(0.5);
    const __m128i low = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(s), scale), half));
    const __m128i high = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(s, s)), scale), half));
    alignas(16) uint32_t values[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(values), _mm_unpacklo_epi64(low, high));
    for (int i = 0; i < 4; ++i) {
      const Part& p = m_parts[i];
      if (channelMask & (1u << p.channel)) word = (word & ~(p.mask << p.shift)) | (uint64_t{values[i]} << p.shift);
    }
    Store(word, texel);
    return;
  }
  for (int i = 0; i < m_count; ++i) {
    const Part& p = m_parts[i];
    if (!(channelMask & (1u << p.channel))) continue;
    uint64_t value;
    if (p.kind == NumberKind::kUnorm) {
      // EncodeUnorm, inlined for the commonest targets.
      const float v = rgba[p.channel];
      const float s = v != v ? 0.0f : std::clamp(v, 0.0f, 1.0f);
      value = static_cast<uint64_t>(std::floor(static_cast<double>(s) * static_cast<double>(p.mask) + 0.5));
    } else {
      value = EncodeComponent(Component{p.channel, p.shift, p.bits, p.kind}, rgba[p.channel]);
    }
    word = (word & ~(p.mask << p.shift)) | ((value & p.mask) << p.shift);
  }
  Store(word, texel);
}

namespace {
std::atomic<bool> g_generalPathsOnly{false};
}  // namespace

void SetGeneralPathsOnly(bool on) { g_generalPathsOnly.store(on, std::memory_order_relaxed); }
bool GeneralPathsOnly() { return g_generalPathsOnly.load(std::memory_order_relaxed); }

}  // namespace d3d11sw
