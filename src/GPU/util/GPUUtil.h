// Format, multisample, mip-chain, vertex-input and half-float helpers of the kit, and the debug
// names its log messages print. Formats are plain DXGI numbers: the kit has no enumeration of its
// own. The three name functions that format into a static buffer return text that stays valid only
// until the next call of the same function; callers print it at once, on the device thread.
#pragma once

#include <cstdint>

#include <d3d11inputlayout.h>
#include <dxgiformat.h>
#include <windows.h>

namespace PPFX {

// The value is the sample count. 1 is not a type: one sample is GPUMULTISAMPLE_NONE.
enum GPUMULTISAMPLE_TYPE : int32_t {
  GPUMULTISAMPLE_UNKNOWN = -1,
  GPUMULTISAMPLE_NONE = 0,
  GPUMULTISAMPLE_2_SAMPLES = 2,
  GPUMULTISAMPLE_3_SAMPLES = 3,
  GPUMULTISAMPLE_4_SAMPLES = 4,
  GPUMULTISAMPLE_5_SAMPLES = 5,
  GPUMULTISAMPLE_6_SAMPLES = 6,
  GPUMULTISAMPLE_7_SAMPLES = 7,
  GPUMULTISAMPLE_8_SAMPLES = 8,
  GPUMULTISAMPLE_9_SAMPLES = 9,
  GPUMULTISAMPLE_10_SAMPLES = 10,
  GPUMULTISAMPLE_11_SAMPLES = 11,
  GPUMULTISAMPLE_12_SAMPLES = 12,
  GPUMULTISAMPLE_13_SAMPLES = 13,
  GPUMULTISAMPLE_14_SAMPLES = 14,
  GPUMULTISAMPLE_15_SAMPLES = 15,
  GPUMULTISAMPLE_16_SAMPLES = 16,
  GPUMULTISAMPLE_17_SAMPLES = 17,
  GPUMULTISAMPLE_18_SAMPLES = 18,
  GPUMULTISAMPLE_19_SAMPLES = 19,
  GPUMULTISAMPLE_20_SAMPLES = 20,
  GPUMULTISAMPLE_21_SAMPLES = 21,
  GPUMULTISAMPLE_22_SAMPLES = 22,
  GPUMULTISAMPLE_23_SAMPLES = 23,
  GPUMULTISAMPLE_24_SAMPLES = 24,
  GPUMULTISAMPLE_25_SAMPLES = 25,
  GPUMULTISAMPLE_26_SAMPLES = 26,
  GPUMULTISAMPLE_27_SAMPLES = 27,
  GPUMULTISAMPLE_28_SAMPLES = 28,
  GPUMULTISAMPLE_29_SAMPLES = 29,
  GPUMULTISAMPLE_30_SAMPLES = 30,
  GPUMULTISAMPLE_31_SAMPLES = 31,
  GPUMULTISAMPLE_32_SAMPLES = 32,
};

// The largest sample count and quality the kit accepts.
constexpr int32_t GPU_MAX_SAMPLE_COUNT = 64;
constexpr int32_t GPU_MAX_MULTISAMPLE_QUALITY = 64;

// Resource usage bits that carry a debug name.
enum GPUUSAGE : uint32_t {
  GPUUSAGE_RENDERTARGET = 0x1,
  GPUUSAGE_DEPTHSTENCIL = 0x2,
};

enum GPUSEMANTIC : int32_t {
  GPUSEMANTIC_POSITION = 0,
  GPUSEMANTIC_NORMAL = 1,
  GPUSEMANTIC_TEXCOORD = 2,
  GPUSEMANTIC_COLOR = 3,
};

// Source/destination HDR encoding pair: the column of every per-pair technique table. The name says
// which encoding a pass decodes its inputs from and which one it writes.
enum HDRFMTPAIR : int32_t {
  HDRFMTPAIR_NONE = 0,
  HDRFMTPAIR_REINHARDRGB_RGB = 1,
  HDRFMTPAIR_REINHARDRGB_RGBFAST = 2,
  HDRFMTPAIR_RGB_REINHARDRGB = 3,
  HDRFMTPAIR_REINHARDRGBLUM_RGB = 4,
  HDRFMTPAIR_REINHARDRGBLUM_RGBFAST = 5,
  HDRFMTPAIR_RGB_REINHARDRGBLUM = 6,
  HDRFMTPAIR_LOGRGB_RGB = 7,
  HDRFMTPAIR_LOGRGB_RGBFAST = 8,
  HDRFMTPAIR_RGB_LOGRGB = 9,
  HDRFMTPAIR_LOGRGBLUM_RGB = 10,
  HDRFMTPAIR_LOGRGBLUM_RGBFAST = 11,
  HDRFMTPAIR_RGB_LOGRGBLUM = 12,
  HDRFMTPAIR_RGBALUM_RGB = 13,
  HDRFMTPAIR_RGBALUM_RGBFAST = 14,
  HDRFMTPAIR_RGB_RGBALUM = 15,
  HDRFMTPAIR_REINHARDRGB_REINHARDRGB = 16,
  HDRFMTPAIR_REINHARDRGBLUM_REINHARDRGBLUM = 17,
  HDRFMTPAIR_LOGRGB_LOGRGB = 18,
  HDRFMTPAIR_LOGRGBLUM_LOGRGBLUM = 19,
  HDRFMTPAIR_RGBALUM_RGBALUM = 20,
  HDRFMTPAIR_ALPHA_RGB = 21,
  HDRFMTPAIR_NUM = 22,
};

// One vertex input element as the kit describes it.
struct GPUINPUTELEMENT {
  GPUSEMANTIC Semantic;
  uint32_t SemanticIndex;
  DXGI_FORMAT Format;
  // 0 places the element right after the previous one of its array.
  uint32_t Offset;
  // Vertex-buffer slot, 0..31.
  uint32_t Stream;
  // 0 for per-vertex data, else per-instance data advanced every that many instances.
  uint32_t InstanceStepRate;

  // S_OK, or E_INVALIDARG for a null output.
  HRESULT GetD3D11InputElementDesc(D3D11_INPUT_ELEMENT_DESC* desc) const;
};
static_assert(sizeof(GPUINPUTELEMENT) == 24, "six 32-bit fields");

// Pixel formats.
int32_t GetFormatBytesPerPixel(DXGI_FORMAT format);  // 0 for block-compressed and packed formats
bool IsFormatSrgb(DXGI_FORMAT format);
DXGI_FORMAT GetUnormFormatFromSrgbFormat(DXGI_FORMAT format);
bool IsFormatTypeless(DXGI_FORMAT format);
DXGI_FORMAT GetTypelessFormat(DXGI_FORMAT format);
// The depth-family mappings give DXGI_FORMAT_UNKNOWN when the format has no such member.
DXGI_FORMAT GetShaderResourceFormatFromDepthFormat(DXGI_FORMAT depthFormat, bool stencil);
DXGI_FORMAT GetDepthFormatFromShaderResourceFormat(DXGI_FORMAT viewFormat);
DXGI_FORMAT GetDepthFormatFromTypelessFormat(DXGI_FORMAT typelessFormat);
DXGI_FORMAT GetDepthFormatFromDepthFamily(DXGI_FORMAT format);

// Debug names.
const char* GetFormatName(DXGI_FORMAT format);
const char* GetMultisampleTypeName(GPUMULTISAMPLE_TYPE type);
const char* GetUsageName(uint32_t usage, bool shortForm);
// 57 (16-bit) or 42 (32-bit) indices, or -1 for unknown; null for anything else.
const char* GetIndexBufferFormatName(int32_t format);
const char* GetSemanticName(GPUSEMANTIC semantic);

// Converts the elements into a kit array (AllocateKitArray: a 64-bit element count followed by the
// array, whose address is returned). The caller gives it back with FreeKitArray. Null when the
// allocation fails, or for a null array with a non-zero count.
D3D11_INPUT_ELEMENT_DESC* CreateD3D11InputElementDescs(const GPUINPUTELEMENT* elements, uint32_t count);

// Multisampling. A setting is the pair (type or sample count, quality).
int32_t GetSampleCountFromMultisampleType(GPUMULTISAMPLE_TYPE type);
HRESULT GetSampleCountAndQualityFromMultisampleType(GPUMULTISAMPLE_TYPE type, int32_t quality, int32_t* countOut,
                                                    int32_t* qualityOut);
HRESULT GetMultisampleTypeFromSampleCount(int32_t count, int32_t quality, GPUMULTISAMPLE_TYPE* typeOut,
                                          int32_t* qualityOut);
int32_t ClampSampleCount(int32_t count);
bool IsMultisampled(GPUMULTISAMPLE_TYPE type, int32_t quality);
bool IsMultisampleEnabled(int32_t count, int32_t quality);
// 1 for single-sample, 2 for multisample.
int32_t GetMultisampleModeFromMultisampleType(GPUMULTISAMPLE_TYPE type, int32_t quality);

// How a target is split into horizontal bands. This device draws every target in one band, so the
// tile is the whole target and the count is 1.
int32_t ComputeTileSplit(uint32_t* tileWidth, uint32_t* tileHeight, uint32_t width, uint32_t height);

// Mip chains. A level outside 0..31 has size 1; a chain of all-zero sizes has one level.
uint32_t GetMipLevelSize(uint32_t size, int32_t level);
uint32_t GetMipLevelCount(uint32_t width, uint32_t height, uint32_t depth);

// Z-order index, interleaving from bit 0 upward in the order x, y (, z). A coordinate stops
// contributing once its bit count is used up; bits that would land above bit 31 are dropped.
uint32_t EncodeMorton2D(uint32_t x, uint32_t y, uint32_t bitsX, uint32_t bitsY);
uint32_t EncodeMorton3D(uint32_t x, uint32_t y, uint32_t z, uint32_t bitsX, uint32_t bitsY, uint32_t bitsZ);

// Copies a width x height block of texels. A pitch of 0 means tightly packed rows. With swizzle the
// destination is laid out in Z order (width and height must be powers of two) and its pitch is
// unused. E_INVALIDARG, with nothing copied, for empty sizes, null buffers or a bad swizzle size.
HRESULT CopyTexels2D(const void* source, void* destination, uint32_t width, uint32_t height, uint32_t bytesPerTexel,
                     bool swizzle, uint32_t sourcePitch, uint32_t destinationPitch);

HRESULT RequireEqual(int32_t a, int32_t b);

// Rounds to nearest with ties away from zero and never yields NaN. Magnitudes from 65520 up to 2^16
// round to infinity; 2^16 and above, infinities and NaNs saturate to the largest finite half of their
// sign; magnitudes below 2^-24 flush to +0.
uint16_t FloatToHalf(float value);

}  // namespace PPFX
