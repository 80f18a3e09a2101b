#include "KitDeviceFixture.h"

#include <bitset>

#include "GPUInterfaceResource.h"

using namespace PPFX;

namespace {

// The capability bits a format must show, worked out here from the platform's own support bits:
// render target 0x4000 -> 0x1, depth stencil 0x10000 -> 0x2, 2D texture 0x20 -> 0x10000000 and
// 0x20000, cube 0x80 -> 0x20000000, 3D 0x40 -> 0x40000000, blendable 0x8000 -> 0x80000, and 0x50000
// for the seven sRGB formats.
uint32_t ExpectedCaps(UINT support, DXGI_FORMAT format) {
  uint32_t caps = 0;
  if (support & 0x4000) caps |= 0x1;
  if (support & 0x10000) caps |= 0x2;
  if (support & 0x20) caps |= 0x10000000 | 0x20000;
  if (support & 0x80) caps |= 0x20000000;
  if (support & 0x40) caps |= 0x40000000;
  if (support & 0x8000) caps |= 0x80000;
  for (const unsigned srgb : {29u, 72u, 75u, 78u, 91u, 93u, 99u}) {
    if (static_cast<unsigned>(format) == srgb) caps |= 0x50000;
  }
  return caps;
}

}  // namespace

TEST_F(KitDeviceTest, FormatCapabilitiesFollowEveryRowOfThePlatformSupport) {
  const DXGI_FORMAT formats[] = {
      DXGI_FORMAT_R8G8B8A8_UNORM,     DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB,
      DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, DXGI_FORMAT_BC1_UNORM_SRGB,     DXGI_FORMAT_BC2_UNORM_SRGB,
      DXGI_FORMAT_BC3_UNORM_SRGB,     DXGI_FORMAT_BC7_UNORM_SRGB,      DXGI_FORMAT_D24_UNORM_S8_UINT,
      DXGI_FORMAT_D32_FLOAT,          DXGI_FORMAT_R16G16B16A16_FLOAT,  DXGI_FORMAT_R32G32B32A32_FLOAT,
      DXGI_FORMAT_R32_UINT,           DXGI_FORMAT_R11G11B10_FLOAT,     DXGI_FORMAT_R8G8B8A8_TYPELESS,
  };
  // Each row of the rule must be reached by some format, or the comparison proves nothing.
  UINT seen = 0;
  size_t srgbSeen = 0;
  for (const DXGI_FORMAT format : formats) {
    UINT support = 0;
    if (FAILED(device->CheckFormatSupport(format, &support))) support = 0;
    seen |= support;
    const uint32_t expected = ExpectedCaps(support, format);
    if ((expected & 0x50000) == 0x50000) ++srgbSeen;
    for (const int32_t type : {3, 4, 5, 6}) {
      EXPECT_EQ(std::bitset<32>(kit->CheckDeviceFormat(type, format)), std::bitset<32>(expected))
          << "format " << format << ", type " << type;
      EXPECT_EQ(kit->CheckDeviceFormatCaps(expected, type, format), S_OK) << format;
      // Asking for one bit the format lacks fails.
      for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        if ((expected & bit) != 0) continue;
        EXPECT_EQ(kit->CheckDeviceFormatCaps(expected | bit, type, format), E_FAIL) << format << " bit " << bit;
      }
    }
    for (const int32_t type : {-1, 0, 1, 2, 7, 8, 9, 10}) {
      EXPECT_EQ(kit->CheckDeviceFormat(type, format), 0u) << "format " << format << ", type " << type;
      EXPECT_EQ(kit->CheckDeviceFormatCaps(0, type, format), E_NOTIMPL) << "format " << format << ", type " << type;
    }
  }
  for (const UINT row : {0x4000u, 0x10000u, 0x20u, 0x80u, 0x40u, 0x8000u}) {
    EXPECT_NE(seen & row, 0u) << "no format reached support bit " << row;
  }
  EXPECT_EQ(srgbSeen, 7u);
}

TEST_F(KitDeviceTest, FirstSupportedFormatFallsBackToTheDefault) {
  const DXGI_FORMAT unknownFirst[] = {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_R8G8B8A8_UNORM};
  struct Case {
    const char* name;
    uint32_t required;
    const DXGI_FORMAT* list;
    uint32_t count;
    DXGI_FORMAT expected;
  };
  const DXGI_FORMAT depthThenColour[] = {DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT,
                                         DXGI_FORMAT_R8G8B8A8_UNORM};
  const Case cases[] = {
      // Nothing is required, so the first entry is found; it is 0, which gives the default.
      {"found entry is 0", 0, unknownFirst, 2, DXGI_FORMAT_B8G8R8A8_UNORM},
      {"first that renders", GPUFORMATCAPS_RENDERTARGET, depthThenColour, 3, DXGI_FORMAT_R16G16B16A16_FLOAT},
      {"first that is a depth format", GPUFORMATCAPS_DEPTHSTENCIL, depthThenColour, 3, DXGI_FORMAT_D32_FLOAT},
      {"all bits must be there", GPUFORMATCAPS_RENDERTARGET | GPUFORMATCAPS_DEPTHSTENCIL, depthThenColour, 3,
       DXGI_FORMAT_B8G8R8A8_UNORM},
      {"the count bounds the walk", GPUFORMATCAPS_RENDERTARGET, depthThenColour, 1, DXGI_FORMAT_B8G8R8A8_UNORM},
      {"empty list", 0, depthThenColour, 0, DXGI_FORMAT_B8G8R8A8_UNORM},
      {"no list", 0, nullptr, 3, DXGI_FORMAT_B8G8R8A8_UNORM},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kit->GetFirstSupportedFormat(c.required, GPURESOURCETYPE_TEXTURE, c.list, c.count,
                                           DXGI_FORMAT_B8G8R8A8_UNORM),
              c.expected)
        << c.name;
  }
}
