// What the device knows about each DXGI format: element size, typeless family, the bit layout of
// its components and the support it reports. Built once from DXGI_FORMAT_LIST and one table of
// layouts; every codec, copy rule and CheckFormatSupport answer reads it.
#pragma once

#include <cstdint>

#include "d3d11.h"

namespace d3d11sw {

enum class NumberKind : uint8_t {
  kNone,
  kUnorm,
  kSnorm,
  kUint,
  kSint,
  kFloat,      // 16 or 32 bits, signed IEEE
  kUFloat,     // 10 or 11 bits, unsigned, 5-bit exponent
  kSrgb,       // unorm holding sRGB-encoded colour (alpha stays linear)
  kSharedExp,  // R9G9B9E5: the whole texel is one codec
};

// Which channel a component feeds (0 red .. 3 alpha), where it sits and how wide it is.
struct Component {
  uint8_t channel;
  uint8_t bitOffset;
  uint8_t bits;
  NumberKind kind;
};

enum class FormatClass : uint8_t {
  kUnsupported,
  kTypeless,
  kColor,        // float, unorm, snorm and sRGB colours
  kInteger,      // uint and sint colours
  kDepth,        // depth(-stencil) formats for depth-stencil views
  kDepthRead,    // the depth plane of a depth family read through a shader view
  kStencilRead,  // the stencil plane read through a shader view
  kCompressed,   // 4x4 blocks: stored and copied, not decoded
};

struct FormatInfo {
  DXGI_FORMAT format;
  const char* name;
  FormatClass cls;
  uint8_t bytes;       // per texel, or per 4x4 block of a compressed format
  uint8_t blockSize;   // 1, or 4 for compressed formats
  DXGI_FORMAT family;  // the typeless format of its cast family (itself when it has none)
  uint8_t componentCount;
  Component components[4];
  UINT support;  // D3D11_FORMAT_SUPPORT bits
  bool srgb;
};

// The entry of a format; unknown values give an unsupported entry named "".
const FormatInfo& GetFormatInfo(DXGI_FORMAT format);

// Same cast family: views, copies and resolves may move bytes between them.
bool SameFamily(DXGI_FORMAT a, DXGI_FORMAT b);

// The format has a stencil plane.
bool HasStencil(DXGI_FORMAT format);

// What a resource of the format may be used for: its own support, and for a typeless format also
// that of every member of its family, since views may take any of them.
UINT FamilySupport(DXGI_FORMAT format);

}  // namespace d3d11sw
