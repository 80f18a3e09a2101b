// Number conversions of the device and the texel codecs built on the format table. Floats
// narrower than 32 bits round to nearest even (IEEE) and hold finite values beyond their range
// at their largest finite value (Direct3D's rule: only an infinity is written as one); unorm and snorm round to nearest; sRGB is
// encoded when written and decoded when read.
#pragma once

#include <cstdint>

#include "CpuFeatures.h"
#include "Format.h"

namespace d3d11sw {

// Round to nearest even; a NaN keeps its sign and the top of its payload, made quiet, both ways,
// as the processor's half conversions do (so every register width gives the same bits).
uint16_t FloatToHalf(float value);
float HalfToFloat(uint16_t half);
// Unsigned 10- and 11-bit floats (5-bit exponent, mantissaBits 5 or 6): negatives become 0,
// finite values beyond the range the largest finite, infinity infinity, NaN stays NaN.
uint32_t FloatToUFloat(float value, int mantissaBits);
float UFloatToFloat(uint32_t bits, int mantissaBits);
uint32_t EncodeRGB9E5(const float rgb[3]);
void DecodeRGB9E5(uint32_t packed, float rgb[3]);
float LinearToSrgb(float linear);
float SrgbToLinear(float encoded);

// Texel codecs. Channels a format lacks decode as 0 (colour) and 1 (alpha). Integer components
// convert from and to float by value in the float forms; the integer forms carry raw 32-bit
// values (sign-extended for sint). The channel mask selects which channels an encode writes; the
// bits of the others stay as they were.
void DecodeTexel(const FormatInfo& format, const uint8_t* texel, float rgba[4]);
void EncodeTexel(const FormatInfo& format, const float rgba[4], uint8_t* texel, uint32_t channelMask = 0xF);
void DecodeTexelInt(const FormatInfo& format, const uint8_t* texel, uint32_t rgba[4]);
void EncodeTexelInt(const FormatInfo& format, const uint32_t rgba[4], uint8_t* texel, uint32_t channelMask = 0xF);

// The codec of a colour format of 1, 2, 4 or 8 bytes whose components each convert alone and are
// at most 16 bits wide (or 32-bit floats): the commonest targets and textures. Reading looks each
// component up in a table of every value it can hold, filled once per process from the decoder
// the caller names (so the floats are that decoder's own); writing converts each component as
// EncodeTexel does, without the generic bit reader and writer, and keeps the bits of the channels
// the mask leaves out. A codec that is not Usable() serves nothing: callers keep the generic ones.
class PackedCodec {
 public:
  using Reference = void (*)(const FormatInfo& format, const uint8_t* texel, float rgba[4]);
  // False, and an unusable codec, when the format does not qualify.
  bool Build(const FormatInfo& format, Reference decode);
  bool Usable() const { return m_count != 0; }

  void Decode(const uint8_t* texel, float rgba[4]) const {
    const uint64_t word = Word(texel);
    DecodeWord(word, m_count, rgba);
  }
  // The components of one texel's word; with a constant count (DecodeFixed) the loop unrolls.
  void DecodeWord(uint64_t word, int count, float rgba[4]) const {
    rgba[0] = rgba[1] = rgba[2] = 0.0f;
    rgba[3] = 1.0f;
    for (int i = 0; i < count; ++i) {
      const Part& p = m_parts[i];
      const uint64_t raw = (word >> p.shift) & p.mask;
      float value;
      if (p.table != nullptr) {
        value = p.table[raw];
      } else {
        const auto bits = static_cast<uint32_t>(raw);
        __builtin_memcpy(&value, &bits, sizeof(value));
      }
      rgba[p.channel] = value;
    }
  }
  // Decode for a codec of exactly kCount components and kBytes bytes per texel (Count(), Bytes()),
  // which the compiler then unrolls.
  template <int kCount, int kBytes>
  void DecodeFixed(const uint8_t* texel, float rgba[4]) const {
    uint64_t word;
    if constexpr (kBytes == 1) {
      word = texel[0];
    } else if constexpr (kBytes == 2) {
      uint16_t w;
      __builtin_memcpy(&w, texel, 2);
      word = w;
    } else if constexpr (kBytes == 4) {
      uint32_t w;
      __builtin_memcpy(&w, texel, 4);
      word = w;
    } else {
      __builtin_memcpy(&word, texel, 8);
    }
    DecodeWord(word, kCount, rgba);
  }
  int Count() const { return m_count; }
  int Bytes() const { return m_bytes; }
  void Encode(const float rgba[4], uint8_t* texel, uint32_t channelMask) const;

 private:
  uint64_t Word(const uint8_t* texel) const {
    switch (m_bytes) {
      case 1:
        return texel[0];
      case 2: {
        uint16_t w;
        __builtin_memcpy(&w, texel, 2);
        return w;
      }
      case 4: {
        uint32_t w;
        __builtin_memcpy(&w, texel, 4);
        return w;
      }
      default: {
        uint64_t w;
        __builtin_memcpy(&w, texel, 8);
        return w;
      }
    }
  }
  void Store(uint64_t word, uint8_t* texel) const;

  struct Part {
    uint8_t shift = 0;
    uint8_t channel = 0;
    uint8_t bits = 0;
    NumberKind kind = NumberKind::kNone;
    uint64_t mask = 0;
    const float* table = nullptr;  // null: a 32-bit float taken as it is
  };
  int m_count = 0;
  uint8_t m_bytes = 0;
  bool m_unorm8x4 = false;  // four 8-bit unorm components in four bytes (RGBA8, BGRA8)
  Part m_parts[4];
};

}  // namespace d3d11sw
