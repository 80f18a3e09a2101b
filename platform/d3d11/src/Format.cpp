#include "Format.h"

#include <array>

namespace d3d11sw {
namespace {

using K = NumberKind;
using FC = FormatClass;

constexpr UINT kTextures = D3D11_FORMAT_SUPPORT_TEXTURE1D | D3D11_FORMAT_SUPPORT_TEXTURE2D |
                           D3D11_FORMAT_SUPPORT_TEXTURE3D | D3D11_FORMAT_SUPPORT_TEXTURECUBE |
                           D3D11_FORMAT_SUPPORT_MIP | D3D11_FORMAT_SUPPORT_CAST_WITHIN_BIT_LAYOUT;
constexpr UINT kPlanar = D3D11_FORMAT_SUPPORT_TEXTURE1D | D3D11_FORMAT_SUPPORT_TEXTURE2D |
                         D3D11_FORMAT_SUPPORT_TEXTURECUBE | D3D11_FORMAT_SUPPORT_MIP |
                         D3D11_FORMAT_SUPPORT_CAST_WITHIN_BIT_LAYOUT;
constexpr UINT kVertex = D3D11_FORMAT_SUPPORT_BUFFER | D3D11_FORMAT_SUPPORT_IA_VERTEX_BUFFER;
constexpr UINT kSampled =
    D3D11_FORMAT_SUPPORT_SHADER_LOAD | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE | D3D11_FORMAT_SUPPORT_SHADER_GATHER;
constexpr UINT kTarget = D3D11_FORMAT_SUPPORT_RENDER_TARGET | D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET |
                         D3D11_FORMAT_SUPPORT_MULTISAMPLE_LOAD;
constexpr UINT kLockable = D3D11_FORMAT_SUPPORT_CPU_LOCKABLE;

constexpr UINT kTypeless = kTextures | kLockable;
constexpr UINT kColorTarget = kTextures | kSampled | kTarget | kLockable | D3D11_FORMAT_SUPPORT_MIP_AUTOGEN |
                              D3D11_FORMAT_SUPPORT_BLENDABLE | D3D11_FORMAT_SUPPORT_MULTISAMPLE_RESOLVE;
constexpr UINT kColorTargetVertex = kColorTarget | kVertex;
constexpr UINT kIntegerTarget = kTextures | kVertex | kTarget | kLockable | D3D11_FORMAT_SUPPORT_SHADER_LOAD;
constexpr UINT kIndex = D3D11_FORMAT_SUPPORT_IA_INDEX_BUFFER;
constexpr UINT kSampledOnly = kTextures | kSampled | kLockable;
constexpr UINT kDepth = kPlanar | D3D11_FORMAT_SUPPORT_DEPTH_STENCIL | D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET;
constexpr UINT kDepthRead = kPlanar | kSampled | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE_COMPARISON |
                            D3D11_FORMAT_SUPPORT_SHADER_GATHER_COMPARISON | D3D11_FORMAT_SUPPORT_MULTISAMPLE_LOAD;
constexpr UINT kStencilRead = kPlanar | D3D11_FORMAT_SUPPORT_SHADER_LOAD | D3D11_FORMAT_SUPPORT_MULTISAMPLE_LOAD;
// Block formats are stored and copied; shader sampling of them is not offered.
constexpr UINT kCompressed = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_TEXTURE3D |
                             D3D11_FORMAT_SUPPORT_TEXTURECUBE | D3D11_FORMAT_SUPPORT_MIP | kLockable |
                             D3D11_FORMAT_SUPPORT_CAST_WITHIN_BIT_LAYOUT;

struct Row {
  DXGI_FORMAT format;
  FormatClass cls;
  uint8_t bytes;
  DXGI_FORMAT family;
  UINT support;
  uint8_t componentCount;
  Component components[4];
};

constexpr Component C(uint8_t channel, uint8_t offset, uint8_t bits, K kind) { return {channel, offset, bits, kind}; }

#define X4(b, k) \
  4, { C(0, 0, b, k), C(1, b, b, k), C(2, 2 * (b), b, k), C(3, 3 * (b), b, k) }
#define X3(b, k) \
  3, { C(0, 0, b, k), C(1, b, b, k), C(2, 2 * (b), b, k) }
#define X2(b, k) \
  2, { C(0, 0, b, k), C(1, b, b, k) }
#define X1(b, k) \
  1, { C(0, 0, b, k) }
#define NONE \
  0, {}
#define F(x) DXGI_FORMAT_##x

// clang-format off
constexpr Row kRows[] = {
  {F(R32G32B32A32_TYPELESS), FC::kTypeless, 16, F(R32G32B32A32_TYPELESS), kTypeless, NONE},
  {F(R32G32B32A32_FLOAT), FC::kColor, 16, F(R32G32B32A32_TYPELESS), kColorTargetVertex, X4(32, K::kFloat)},
  {F(R32G32B32A32_UINT), FC::kInteger, 16, F(R32G32B32A32_TYPELESS), kIntegerTarget, X4(32, K::kUint)},
  {F(R32G32B32A32_SINT), FC::kInteger, 16, F(R32G32B32A32_TYPELESS), kIntegerTarget, X4(32, K::kSint)},
  {F(R32G32B32_TYPELESS), FC::kTypeless, 12, F(R32G32B32_TYPELESS), kTypeless, NONE},
  {F(R32G32B32_FLOAT), FC::kColor, 12, F(R32G32B32_TYPELESS), kSampledOnly | kVertex, X3(32, K::kFloat)},
  {F(R32G32B32_UINT), FC::kInteger, 12, F(R32G32B32_TYPELESS), kTextures | kVertex | kLockable, X3(32, K::kUint)},
  {F(R32G32B32_SINT), FC::kInteger, 12, F(R32G32B32_TYPELESS), kTextures | kVertex | kLockable, X3(32, K::kSint)},
  {F(R16G16B16A16_TYPELESS), FC::kTypeless, 8, F(R16G16B16A16_TYPELESS), kTypeless, NONE},
  {F(R16G16B16A16_FLOAT), FC::kColor, 8, F(R16G16B16A16_TYPELESS), kColorTargetVertex, X4(16, K::kFloat)},
  {F(R16G16B16A16_UNORM), FC::kColor, 8, F(R16G16B16A16_TYPELESS), kColorTargetVertex, X4(16, K::kUnorm)},
  {F(R16G16B16A16_UINT), FC::kInteger, 8, F(R16G16B16A16_TYPELESS), kIntegerTarget, X4(16, K::kUint)},
  {F(R16G16B16A16_SNORM), FC::kColor, 8, F(R16G16B16A16_TYPELESS), kColorTargetVertex, X4(16, K::kSnorm)},
  {F(R16G16B16A16_SINT), FC::kInteger, 8, F(R16G16B16A16_TYPELESS), kIntegerTarget, X4(16, K::kSint)},
  {F(R32G32_TYPELESS), FC::kTypeless, 8, F(R32G32_TYPELESS), kTypeless, NONE},
  {F(R32G32_FLOAT), FC::kColor, 8, F(R32G32_TYPELESS), kColorTargetVertex, X2(32, K::kFloat)},
  {F(R32G32_UINT), FC::kInteger, 8, F(R32G32_TYPELESS), kIntegerTarget, X2(32, K::kUint)},
  {F(R32G32_SINT), FC::kInteger, 8, F(R32G32_TYPELESS), kIntegerTarget, X2(32, K::kSint)},
  {F(R32G8X24_TYPELESS), FC::kTypeless, 8, F(R32G8X24_TYPELESS), kTypeless, NONE},
  {F(D32_FLOAT_S8X24_UINT), FC::kDepth, 8, F(R32G8X24_TYPELESS), kDepth,
   2, {C(0, 0, 32, K::kFloat), C(1, 32, 8, K::kUint)}},
  {F(R32_FLOAT_X8X24_TYPELESS), FC::kDepthRead, 8, F(R32G8X24_TYPELESS), kDepthRead, X1(32, K::kFloat)},
  {F(X32_TYPELESS_G8X24_UINT), FC::kStencilRead, 8, F(R32G8X24_TYPELESS), kStencilRead,
   1, {C(1, 32, 8, K::kUint)}},
  {F(R10G10B10A2_TYPELESS), FC::kTypeless, 4, F(R10G10B10A2_TYPELESS), kTypeless, NONE},
  {F(R10G10B10A2_UNORM), FC::kColor, 4, F(R10G10B10A2_TYPELESS), kColorTargetVertex,
   4, {C(0, 0, 10, K::kUnorm), C(1, 10, 10, K::kUnorm), C(2, 20, 10, K::kUnorm), C(3, 30, 2, K::kUnorm)}},
  {F(R10G10B10A2_UINT), FC::kInteger, 4, F(R10G10B10A2_TYPELESS), kIntegerTarget,
   4, {C(0, 0, 10, K::kUint), C(1, 10, 10, K::kUint), C(2, 20, 10, K::kUint), C(3, 30, 2, K::kUint)}},
  {F(R11G11B10_FLOAT), FC::kColor, 4, F(R11G11B10_FLOAT), kColorTargetVertex,
   3, {C(0, 0, 11, K::kUFloat), C(1, 11, 11, K::kUFloat), C(2, 22, 10, K::kUFloat)}},
  {F(R8G8B8A8_TYPELESS), FC::kTypeless, 4, F(R8G8B8A8_TYPELESS), kTypeless, NONE},
  {F(R8G8B8A8_UNORM), FC::kColor, 4, F(R8G8B8A8_TYPELESS), kColorTargetVertex, X4(8, K::kUnorm)},
  {F(R8G8B8A8_UNORM_SRGB), FC::kColor, 4, F(R8G8B8A8_TYPELESS), kColorTarget,
   4, {C(0, 0, 8, K::kSrgb), C(1, 8, 8, K::kSrgb), C(2, 16, 8, K::kSrgb), C(3, 24, 8, K::kUnorm)}},
  {F(R8G8B8A8_UINT), FC::kInteger, 4, F(R8G8B8A8_TYPELESS), kIntegerTarget, X4(8, K::kUint)},
  {F(R8G8B8A8_SNORM), FC::kColor, 4, F(R8G8B8A8_TYPELESS), kColorTargetVertex, X4(8, K::kSnorm)},
  {F(R8G8B8A8_SINT), FC::kInteger, 4, F(R8G8B8A8_TYPELESS), kIntegerTarget, X4(8, K::kSint)},
  {F(R16G16_TYPELESS), FC::kTypeless, 4, F(R16G16_TYPELESS), kTypeless, NONE},
  {F(R16G16_FLOAT), FC::kColor, 4, F(R16G16_TYPELESS), kColorTargetVertex, X2(16, K::kFloat)},
  {F(R16G16_UNORM), FC::kColor, 4, F(R16G16_TYPELESS), kColorTargetVertex, X2(16, K::kUnorm)},
  {F(R16G16_UINT), FC::kInteger, 4, F(R16G16_TYPELESS), kIntegerTarget, X2(16, K::kUint)},
  {F(R16G16_SNORM), FC::kColor, 4, F(R16G16_TYPELESS), kColorTargetVertex, X2(16, K::kSnorm)},
  {F(R16G16_SINT), FC::kInteger, 4, F(R16G16_TYPELESS), kIntegerTarget, X2(16, K::kSint)},
  {F(R32_TYPELESS), FC::kTypeless, 4, F(R32_TYPELESS), kTypeless, NONE},
  {F(D32_FLOAT), FC::kDepth, 4, F(R32_TYPELESS), kDepth, X1(32, K::kFloat)},
  {F(R32_FLOAT), FC::kColor, 4, F(R32_TYPELESS), kColorTargetVertex | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE_COMPARISON,
   X1(32, K::kFloat)},
  {F(R32_UINT), FC::kInteger, 4, F(R32_TYPELESS), kIntegerTarget | kIndex, X1(32, K::kUint)},
  {F(R32_SINT), FC::kInteger, 4, F(R32_TYPELESS), kIntegerTarget, X1(32, K::kSint)},
  {F(R24G8_TYPELESS), FC::kTypeless, 4, F(R24G8_TYPELESS), kTypeless, NONE},
  {F(D24_UNORM_S8_UINT), FC::kDepth, 4, F(R24G8_TYPELESS), kDepth, 2, {C(0, 0, 24, K::kUnorm), C(1, 24, 8, K::kUint)}},
  {F(R24_UNORM_X8_TYPELESS), FC::kDepthRead, 4, F(R24G8_TYPELESS), kDepthRead, X1(24, K::kUnorm)},
  {F(X24_TYPELESS_G8_UINT), FC::kStencilRead, 4, F(R24G8_TYPELESS), kStencilRead, 1, {C(1, 24, 8, K::kUint)}},
  {F(R8G8_TYPELESS), FC::kTypeless, 2, F(R8G8_TYPELESS), kTypeless, NONE},
  {F(R8G8_UNORM), FC::kColor, 2, F(R8G8_TYPELESS), kColorTargetVertex, X2(8, K::kUnorm)},
  {F(R8G8_UINT), FC::kInteger, 2, F(R8G8_TYPELESS), kIntegerTarget, X2(8, K::kUint)},
  {F(R8G8_SNORM), FC::kColor, 2, F(R8G8_TYPELESS), kColorTargetVertex, X2(8, K::kSnorm)},
  {F(R8G8_SINT), FC::kInteger, 2, F(R8G8_TYPELESS), kIntegerTarget, X2(8, K::kSint)},
  {F(R16_TYPELESS), FC::kTypeless, 2, F(R16_TYPELESS), kTypeless, NONE},
  {F(R16_FLOAT), FC::kColor, 2, F(R16_TYPELESS), kColorTargetVertex, X1(16, K::kFloat)},
  {F(D16_UNORM), FC::kDepth, 2, F(R16_TYPELESS), kDepth, X1(16, K::kUnorm)},
  {F(R16_UNORM), FC::kColor, 2, F(R16_TYPELESS), kColorTargetVertex | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE_COMPARISON,
   X1(16, K::kUnorm)},
  {F(R16_UINT), FC::kInteger, 2, F(R16_TYPELESS), kIntegerTarget | kIndex, X1(16, K::kUint)},
  {F(R16_SNORM), FC::kColor, 2, F(R16_TYPELESS), kColorTargetVertex, X1(16, K::kSnorm)},
  {F(R16_SINT), FC::kInteger, 2, F(R16_TYPELESS), kIntegerTarget, X1(16, K::kSint)},
  {F(R8_TYPELESS), FC::kTypeless, 1, F(R8_TYPELESS), kTypeless, NONE},
  {F(R8_UNORM), FC::kColor, 1, F(R8_TYPELESS), kColorTargetVertex, X1(8, K::kUnorm)},
  {F(R8_UINT), FC::kInteger, 1, F(R8_TYPELESS), kIntegerTarget, X1(8, K::kUint)},
  {F(R8_SNORM), FC::kColor, 1, F(R8_TYPELESS), kColorTargetVertex, X1(8, K::kSnorm)},
  {F(R8_SINT), FC::kInteger, 1, F(R8_TYPELESS), kIntegerTarget, X1(8, K::kSint)},
  {F(A8_UNORM), FC::kColor, 1, F(A8_UNORM), kColorTarget, 1, {C(3, 0, 8, K::kUnorm)}},
  {F(R9G9B9E5_SHAREDEXP), FC::kColor, 4, F(R9G9B9E5_SHAREDEXP), kSampledOnly, 3,
   {C(0, 0, 9, K::kSharedExp), C(1, 9, 9, K::kSharedExp), C(2, 18, 9, K::kSharedExp)}},
  {F(BC1_TYPELESS), FC::kCompressed, 8, F(BC1_TYPELESS), kCompressed, NONE},
  {F(BC1_UNORM), FC::kCompressed, 8, F(BC1_TYPELESS), kCompressed, NONE},
  {F(BC1_UNORM_SRGB), FC::kCompressed, 8, F(BC1_TYPELESS), kCompressed, NONE},
  {F(BC2_TYPELESS), FC::kCompressed, 16, F(BC2_TYPELESS), kCompressed, NONE},
  {F(BC2_UNORM), FC::kCompressed, 16, F(BC2_TYPELESS), kCompressed, NONE},
  {F(BC2_UNORM_SRGB), FC::kCompressed, 16, F(BC2_TYPELESS), kCompressed, NONE},
  {F(BC3_TYPELESS), FC::kCompressed, 16, F(BC3_TYPELESS), kCompressed, NONE},
  {F(BC3_UNORM), FC::kCompressed, 16, F(BC3_TYPELESS), kCompressed, NONE},
  {F(BC3_UNORM_SRGB), FC::kCompressed, 16, F(BC3_TYPELESS), kCompressed, NONE},
  {F(BC4_TYPELESS), FC::kCompressed, 8, F(BC4_TYPELESS), kCompressed, NONE},
  {F(BC4_UNORM), FC::kCompressed, 8, F(BC4_TYPELESS), kCompressed, NONE},
  {F(BC4_SNORM), FC::kCompressed, 8, F(BC4_TYPELESS), kCompressed, NONE},
  {F(BC5_TYPELESS), FC::kCompressed, 16, F(BC5_TYPELESS), kCompressed, NONE},
  {F(BC5_UNORM), FC::kCompressed, 16, F(BC5_TYPELESS), kCompressed, NONE},
  {F(BC5_SNORM), FC::kCompressed, 16, F(BC5_TYPELESS), kCompressed, NONE},
  {F(B5G6R5_UNORM), FC::kColor, 2, F(B5G6R5_UNORM), kColorTarget,
   3, {C(2, 0, 5, K::kUnorm), C(1, 5, 6, K::kUnorm), C(0, 11, 5, K::kUnorm)}},
  {F(B5G5R5A1_UNORM), FC::kColor, 2, F(B5G5R5A1_UNORM), kColorTarget,
   4, {C(2, 0, 5, K::kUnorm), C(1, 5, 5, K::kUnorm), C(0, 10, 5, K::kUnorm), C(3, 15, 1, K::kUnorm)}},
  // Packed vertex colours arrive in this layout, so the input assembler reads it too.
  {F(B8G8R8A8_UNORM), FC::kColor, 4, F(B8G8R8A8_TYPELESS), kColorTargetVertex,
   4, {C(2, 0, 8, K::kUnorm), C(1, 8, 8, K::kUnorm), C(0, 16, 8, K::kUnorm), C(3, 24, 8, K::kUnorm)}},
  {F(B8G8R8X8_UNORM), FC::kColor, 4, F(B8G8R8X8_TYPELESS), kColorTarget,
   3, {C(2, 0, 8, K::kUnorm), C(1, 8, 8, K::kUnorm), C(0, 16, 8, K::kUnorm)}},
  {F(B8G8R8A8_TYPELESS), FC::kTypeless, 4, F(B8G8R8A8_TYPELESS), kTypeless, NONE},
  {F(B8G8R8A8_UNORM_SRGB), FC::kColor, 4, F(B8G8R8A8_TYPELESS), kColorTarget,
   4, {C(2, 0, 8, K::kSrgb), C(1, 8, 8, K::kSrgb), C(0, 16, 8, K::kSrgb), C(3, 24, 8, K::kUnorm)}},
  {F(B8G8R8X8_TYPELESS), FC::kTypeless, 4, F(B8G8R8X8_TYPELESS), kTypeless, NONE},
  {F(B8G8R8X8_UNORM_SRGB), FC::kColor, 4, F(B8G8R8X8_TYPELESS), kColorTarget,
   3, {C(2, 0, 8, K::kSrgb), C(1, 8, 8, K::kSrgb), C(0, 16, 8, K::kSrgb)}},
  {F(BC6H_TYPELESS), FC::kCompressed, 16, F(BC6H_TYPELESS), kCompressed, NONE},
  {F(BC6H_UF16), FC::kCompressed, 16, F(BC6H_TYPELESS), kCompressed, NONE},
  {F(BC6H_SF16), FC::kCompressed, 16, F(BC6H_TYPELESS), kCompressed, NONE},
  {F(BC7_TYPELESS), FC::kCompressed, 16, F(BC7_TYPELESS), kCompressed, NONE},
  {F(BC7_UNORM), FC::kCompressed, 16, F(BC7_TYPELESS), kCompressed, NONE},
  {F(BC7_UNORM_SRGB), FC::kCompressed, 16, F(BC7_TYPELESS), kCompressed, NONE},
  {F(B4G4R4A4_UNORM), FC::kColor, 2, F(B4G4R4A4_UNORM), kColorTarget,
   4, {C(2, 0, 4, K::kUnorm), C(1, 4, 4, K::kUnorm), C(0, 8, 4, K::kUnorm), C(3, 12, 4, K::kUnorm)}},
};
// clang-format on

#undef X4
#undef X3
#undef X2
#undef X1
#undef NONE
#undef F

constexpr size_t kTableSize = 256;

constexpr std::array<FormatInfo, kTableSize> BuildTable() {
  std::array<FormatInfo, kTableSize> table{};
  for (size_t i = 0; i < kTableSize; ++i) {
    table[i] = FormatInfo{
        static_cast<DXGI_FORMAT>(i), "", FC::kUnsupported, 0, 1, static_cast<DXGI_FORMAT>(i), 0, {}, 0, false};
  }
#define DXGI_FORMAT_NAME_ENTRY(enumerator, value) table[value].name = #enumerator;
  DXGI_FORMAT_LIST(DXGI_FORMAT_NAME_ENTRY)
#undef DXGI_FORMAT_NAME_ENTRY
  for (const Row& row : kRows) {
    FormatInfo& info = table[row.format];
    info.cls = row.cls;
    info.bytes = row.bytes;
    info.blockSize = row.cls == FC::kCompressed ? 4 : 1;
    info.family = row.family;
    info.componentCount = row.componentCount;
    for (int c = 0; c < 4; ++c) info.components[c] = row.components[c];
    info.support = row.support;
    info.srgb = false;
    for (int c = 0; c < row.componentCount; ++c) info.srgb = info.srgb || row.components[c].kind == K::kSrgb;
  }
  table[DXGI_FORMAT_BC1_UNORM_SRGB].srgb = table[DXGI_FORMAT_BC2_UNORM_SRGB].srgb =
      table[DXGI_FORMAT_BC3_UNORM_SRGB].srgb = table[DXGI_FORMAT_BC7_UNORM_SRGB].srgb = true;
  return table;
}

constexpr std::array<FormatInfo, kTableSize> kTable = BuildTable();

}  // namespace

const FormatInfo& GetFormatInfo(DXGI_FORMAT format) {
  const auto index = static_cast<uint32_t>(format);
  return kTable[index < kTableSize ? index : 0xFF];
}

bool SameFamily(DXGI_FORMAT a, DXGI_FORMAT b) {
  const FormatInfo& ia = GetFormatInfo(a);
  const FormatInfo& ib = GetFormatInfo(b);
  return ia.cls != FC::kUnsupported && ib.cls != FC::kUnsupported && ia.family == ib.family;
}

bool HasStencil(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_D24_UNORM_S8_UINT || format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
}

UINT FamilySupport(DXGI_FORMAT format) {
  const FormatInfo& info = GetFormatInfo(format);
  UINT support = info.support;
  if (info.cls != FC::kTypeless) return support;
  for (const FormatInfo& member : kTable) {
    if (member.family == info.family && member.cls != FC::kUnsupported) support |= member.support;
  }
  return support;
}

}  // namespace d3d11sw
