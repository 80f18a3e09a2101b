// Number conversions of the device and the texel codecs built on the format table. Floats
// narrower than 32 bits round to nearest even (IEEE); unorm and snorm round to nearest; sRGB is
// encoded when written and decoded when read.
#pragma once

#include <cstdint>

#include "CpuFeatures.h"
#include "Format.h"

namespace d3d11sw {

uint16_t FloatToHalf(float value);
float HalfToFloat(uint16_t half);
// Unsigned 10- and 11-bit floats (5-bit exponent, mantissaBits 5 or 6): negatives become 0,
// overflow becomes infinity, NaN stays NaN.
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

}  // namespace d3d11sw
