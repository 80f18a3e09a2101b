/*
 * Answers questions about DXGI formats from small constant tables keyed by format number, and adds
 * helpers for printed names, input layouts, multisampling, mip sizes, Morton order and half
 * floats. Format lookups fall back to zero, null, DXGI_FORMAT_UNKNOWN or the input itself when
 * nothing matches. Name functions return string constants where they can and otherwise write into
 * static buffers, so that text lasts only until the same buffer is written again. Multisample
 * helpers that take a count read a negative one as a request for the maximum. Swizzled copies and
 * both Morton encoders run on one bit interleaver.
 */
#include "GPUUtil.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

#include "ppfxMemoryAllocator.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUUtil.cpp"

namespace PPFX {
namespace {

// A run of consecutive DXGI numbers that share one value.
struct FormatRun {
  uint32_t first;
  uint32_t last;
  uint32_t value;
};

// Both ends of a run are inclusive and the first match wins, so runs within a table should not
// overlap. Format 29 falls in {23, 47, 4} of kBytesPerPixel and so takes 4 bytes.
template <size_t N>
constexpr const FormatRun* FindRun(const FormatRun (&runs)[N], DXGI_FORMAT format) {
  const uint32_t number = static_cast<uint32_t>(format);
  for (const FormatRun& run : runs) {
    if (number >= run.first && number <= run.last) return &run;
  }
  return nullptr;
}

// Block-compressed and packed formats are left out: callers size memory by texel.
constexpr FormatRun kBytesPerPixel[] = {
    {1, 4, 16},  {5, 8, 12},  {9, 22, 8},  {23, 47, 4}, {48, 59, 2}, {60, 65, 1},
    {67, 67, 4}, {85, 86, 2}, {87, 88, 4}, {91, 91, 4}, {93, 93, 4},
};

// Each family maps onto its typeless member.
constexpr FormatRun kTypelessFamilies[] = {
    {1, 4, 1},    {5, 8, 5},    {9, 14, 9},   {15, 18, 15}, {19, 22, 19}, {23, 25, 23}, {27, 32, 27},
    {33, 38, 33}, {39, 43, 39}, {44, 47, 44}, {48, 52, 48}, {53, 59, 53}, {60, 65, 60},
};

// The typeless members of the families the device creates typeless, and of the older
// block-compressed formats. 5, 90, 92, 94 and 97 are left out, so resources of those formats never
// take the typeless path.
constexpr uint32_t kTypelessFormats[] = {1, 9, 15, 19, 23, 27, 33, 39, 44, 48, 53, 60, 70, 73, 76, 79, 82};

struct SrgbTwin {
  uint32_t srgb;
  uint32_t unorm;
};
constexpr SrgbTwin kSrgbTwins[] = {{29, 28}, {72, 71}, {75, 74}, {78, 77}, {91, 87}, {93, 88}, {99, 98}};

// One depth format with the typeless format its resource is created in and the formats that read
// its depth and its stencil through a shader view.
struct DepthFamily {
  uint32_t depth;
  uint32_t typeless;
  uint32_t depthView;
  uint32_t stencilView;
};
// Families 40 and 55 have no stencil, so both view columns hold the same number and a stencil
// request gets the depth view.
constexpr DepthFamily kDepthFamilies[] = {
    {20, 19, 21, 22},
    {40, 39, 41, 41},
    {45, 44, 46, 47},
    {55, 53, 56, 56},
};

constexpr DXGI_FORMAT ToFormat(uint32_t number) { return static_cast<DXGI_FORMAT>(number); }

// Standard enumerator names by number, built from the one format list.
struct FormatListEntry {
  uint32_t number;
  const char* name;
};
constexpr FormatListEntry kFormatList[] = {
#define PPFX_FORMAT_LIST_ENTRY(name, value) {value, #name},
    DXGI_FORMAT_LIST(PPFX_FORMAT_LIST_ENTRY)
#undef PPFX_FORMAT_LIST_ENTRY
};

// The kit prints these under names of its own.
constexpr FormatListEntry kKitFormatNames[] = {
    {0, "GPUFMT_UNKNOWN"},        {2, "GPUFMT_A32B32G32R32F"}, {10, "GPUFMT_A16B16G16R16F"},
    {24, "GPUFMT_A2B10G10R10"},   {26, "GPUFMT_B10G11R11F"},   {28, "GPUFMT_A8R8G8B8"},
    {29, "GPUFMT_A8R8G8B8_SRGB"}, {41, "GPUFMT_R32F"},         {45, "GPUFMT_D24S8"},
    {55, "GPUFMT_D16"},           {61, "GPUFMT_R8"},           {65, "GPUFMT_A8"},
    {67, "GPUFMT_E5B9G9R9"},
};

// Numbers 0..87 and 91 print by name; 88..90 and everything from 92 on print as numbers.
constexpr uint32_t kNamedFormatLimit = 92;
// Must stay in step with kNamedFormatLimit, whose last usable index is 91. The slots for 88 to 90
// exist but stay null, which sends them to the numeric form in GetFormatName.
constexpr bool HasPrintedName(uint32_t number) { return number <= 87 || number == 91; }

// Runs at compile time. The array starts out all null, so a slot no list fills can be told apart
// later.
constexpr std::array<const char*, kNamedFormatLimit> BuildFormatNames() {
  std::array<const char*, kNamedFormatLimit> names{};
  for (const FormatListEntry& entry : kFormatList) {
    if (entry.number < kNamedFormatLimit && HasPrintedName(entry.number)) names[entry.number] = entry.name;
  }
  // Written second so that the kit's names replace the standard ones. There is no range test, but
  // an entry numbered 92 or more would fail to compile, since the table is a constant expression.
  for (const FormatListEntry& entry : kKitFormatNames) names[entry.number] = entry.name;
  return names;
}
constexpr std::array<const char*, kNamedFormatLimit> kFormatNames = BuildFormatNames();

// Without this check a name dropped from the format list would go unnoticed, and GetFormatName
// would print that format as a number.
constexpr bool FormatNamesComplete() {
  for (uint32_t number = 0; number < kNamedFormatLimit; ++number) {
    if (HasPrintedName(number) && kFormatNames[number] == nullptr) return false;
  }
  return true;
}
static_assert(FormatNamesComplete(), "every named format number needs a name in the format list");

struct IndexFormatName {
  int32_t format;
  const char* name;
};
// The -1 entry names the explicit unknown value; other unlisted numbers get a null pointer from
// GetIndexBufferFormatName, so callers must be ready for one.
constexpr IndexFormatName kIndexFormatNames[] = {
    {DXGI_FORMAT_R16_UINT, "GPUIBFMT_UINT16"},
    {DXGI_FORMAT_R32_UINT, "GPUIBFMT_UINT32"},
    {-1, "GPUIBFMT_UNKNOWN"},
};

// Indexed directly by GPUSEMANTIC, so the order has to follow that enumeration's values.
constexpr const char* kSemanticNames[] = {"POSITION", "NORMAL", "TEXCOORD", "COLOR"};

struct UsageWords {
  const char* renderTarget;
  const char* depthStencil;
  const char* separator;
};
constexpr UsageWords kLongUsageWords = {"GPUUSAGE_RENDERTARGET", "GPUUSAGE_DEPTHSTENCIL", " | "};
constexpr UsageWords kShortUsageWords = {"RT", "DS", "|"};

// One buffer per function, so a format, a multisample type and a usage can be printed in one
// statement. Two numeric format names in one statement would share storage and show the same text.
char s_szFormatName[64];
char s_szMultisampleTypeName[64];
char s_szUsageName[256];

// Interleaves up to 64 result bits; the coordinates contribute in the order given.
template <size_t N>
uint64_t InterleaveBits(const uint32_t (&coords)[N], const uint32_t (&bitCounts)[N], uint32_t resultBits) {
  // Counts stop at 32 because shifting a 32-bit coordinate by 32 or more is undefined.
  uint32_t counts[N];
  for (size_t i = 0; i < N; ++i) counts[i] = std::min(bitCounts[i], 32u);
  uint64_t result = 0;
  uint32_t out = 0;
  // Each round takes one bit from every coordinate that still has some. With x = 5 in 3 bits and y
  // = 3 in 2 bits, the rounds place 1 1, then 0 1, then x's last 1 alone, giving 27.
  for (uint32_t bit = 0; out < resultBits; ++bit) {
    bool any = false;
    for (size_t i = 0; i < N && out < resultBits; ++i) {
      if (bit >= counts[i]) continue;
      any = true;
      result |= static_cast<uint64_t>((coords[i] >> bit) & 1u) << out;
      ++out;
    }
    // Ends the loop once all coordinates are used up; otherwise it would never finish when they
    // hold fewer bits than resultBits.
    if (!any) break;
  }
  return result;
}

}  // namespace

// Returns 0 for formats without a per-texel size, such as block-compressed 71, and CopyTexels2D
// rejects a texel size of 0.
int32_t GetFormatBytesPerPixel(DXGI_FORMAT format) {
  const FormatRun* run = FindRun(kBytesPerPixel, format);
  return run != nullptr ? static_cast<int32_t>(run->value) : 0;
}

bool IsFormatSrgb(DXGI_FORMAT format) {
  return std::any_of(std::begin(kSrgbTwins), std::end(kSrgbTwins),
                     [format](const SrgbTwin& twin) { return twin.srgb == static_cast<uint32_t>(format); });
}

// No UNORM number appears in the sRGB column, so applying this twice gives the same result as
// once.
DXGI_FORMAT GetUnormFormatFromSrgbFormat(DXGI_FORMAT format) {
  for (const SrgbTwin& twin : kSrgbTwins) {
    if (twin.srgb == static_cast<uint32_t>(format)) return ToFormat(twin.unorm);
  }
  return format;
}

bool IsFormatTypeless(DXGI_FORMAT format) {
  return std::find(std::begin(kTypelessFormats), std::end(kTypelessFormats), static_cast<uint32_t>(format)) !=
         std::end(kTypelessFormats);
}

// Formats outside the families come back unchanged: 29 gives 27, while 26 and block-compressed 71
// stay as they are.
DXGI_FORMAT GetTypelessFormat(DXGI_FORMAT format) {
  const FormatRun* run = FindRun(kTypelessFamilies, format);
  return run != nullptr ? ToFormat(run->value) : format;
}

DXGI_FORMAT GetShaderResourceFormatFromDepthFormat(DXGI_FORMAT depthFormat, bool stencil) {
  for (const DepthFamily& family : kDepthFamilies) {
    if (family.depth == static_cast<uint32_t>(depthFormat)) {
      return ToFormat(stencil ? family.stencilView : family.depthView);
    }
  }
  return DXGI_FORMAT_UNKNOWN;
}

// Either view leads back to the same depth format: 46 and 47 both give 45.
DXGI_FORMAT GetDepthFormatFromShaderResourceFormat(DXGI_FORMAT viewFormat) {
  const uint32_t number = static_cast<uint32_t>(viewFormat);
  for (const DepthFamily& family : kDepthFamilies) {
    if (family.depthView == number || family.stencilView == number) return ToFormat(family.depth);
  }
  return DXGI_FORMAT_UNKNOWN;
}

DXGI_FORMAT GetDepthFormatFromTypelessFormat(DXGI_FORMAT typelessFormat) {
  for (const DepthFamily& family : kDepthFamilies) {
    if (family.typeless == static_cast<uint32_t>(typelessFormat)) return ToFormat(family.depth);
  }
  return DXGI_FORMAT_UNKNOWN;
}

// The typeless and view columns share no number, so the order of the two lookups does not affect
// the result.
DXGI_FORMAT GetDepthFormatFromDepthFamily(DXGI_FORMAT format) {
  const DXGI_FORMAT fromTypeless = GetDepthFormatFromTypelessFormat(format);
  return fromTypeless != DXGI_FORMAT_UNKNOWN ? fromTypeless : GetDepthFormatFromShaderResourceFormat(format);
}

const char* GetFormatName(DXGI_FORMAT format) {
  const uint32_t number = static_cast<uint32_t>(format);
  if (number < kNamedFormatLimit && kFormatNames[number] != nullptr) return kFormatNames[number];
  // Format 88 prints as 0x00000058. The text is overwritten by the next format that has no name.
  std::snprintf(s_szFormatName, sizeof(s_szFormatName), "0x%08x", number);
  return s_szFormatName;
}

const char* GetMultisampleTypeName(GPUMULTISAMPLE_TYPE type) {
  if (type == GPUMULTISAMPLE_NONE) return "GPUMULTISAMPLE_NONE";
  if (type == GPUMULTISAMPLE_UNKNOWN) return "GPUMULTISAMPLE_UNKNOWN";
  // Relies on the enumerators being equal to their sample counts, as
  // GetSampleCountFromMultisampleType does too.
  if (type >= GPUMULTISAMPLE_2_SAMPLES && type <= GPUMULTISAMPLE_32_SAMPLES) {
    std::snprintf(s_szMultisampleTypeName, sizeof(s_szMultisampleTypeName), "GPUMULTISAMPLE_%d_SAMPLES",
                  static_cast<int>(type));
  } else {
    std::snprintf(s_szMultisampleTypeName, sizeof(s_szMultisampleTypeName), "Unknown GPUMULTISAMPLE_TYPE(0x%08x)",
                  static_cast<uint32_t>(type));
  }
  return s_szMultisampleTypeName;
}

// Bits other than the two tested are ignored, and with neither set the result is an empty string.
// Both set give "RT|DS" in the short form.
const char* GetUsageName(uint32_t usage, bool shortForm) {
  const UsageWords& words = shortForm ? kShortUsageWords : kLongUsageWords;
  s_szUsageName[0] = '\0';
  size_t length = 0;
  if ((usage & GPUUSAGE_RENDERTARGET) != 0) {
    length += std::snprintf(s_szUsageName + length, sizeof(s_szUsageName) - length, "%s", words.renderTarget);
  }
  if ((usage & GPUUSAGE_DEPTHSTENCIL) != 0) {
    // A nonzero length means the render target word was written, which is the only case that needs
    // a separator.
    std::snprintf(s_szUsageName + length, sizeof(s_szUsageName) - length, "%s%s", length != 0 ? words.separator : "",
                  words.depthStencil);
  }
  return s_szUsageName;
}

const char* GetIndexBufferFormatName(int32_t format) {
  for (const IndexFormatName& entry : kIndexFormatNames) {
    if (entry.format == format) return entry.name;
  }
  return nullptr;
}

const char* GetSemanticName(GPUSEMANTIC semantic) {
  if (semantic < 0 || static_cast<size_t>(semantic) >= std::size(kSemanticNames)) return "Unknown Semantic";
  return kSemanticNames[semantic];
}

HRESULT GPUINPUTELEMENT::GetD3D11InputElementDesc(D3D11_INPUT_ELEMENT_DESC* desc) const {
  if (desc == nullptr) return E_INVALIDARG;
  // Points at a string constant, so the descriptor does not depend on this element staying alive
  // for its name.
  desc->SemanticName = GetSemanticName(Semantic);
  desc->SemanticIndex = SemanticIndex;
  desc->Format = Format;
  desc->InputSlot = Stream;
  desc->AlignedByteOffset = Offset;
  // A step rate of 0 marks per-vertex data, for which Direct3D 11 also requires the rate field to
  // be 0.
  desc->InputSlotClass = InstanceStepRate != 0 ? D3D11_INPUT_PER_INSTANCE_DATA : D3D11_INPUT_PER_VERTEX_DATA;
  desc->InstanceDataStepRate = InstanceStepRate;
  return S_OK;
}

// The caller receives the array and has to release it. A null element pointer is accepted only
// with a count of 0, and a failed allocation also returns null.
D3D11_INPUT_ELEMENT_DESC* CreateD3D11InputElementDescs(const GPUINPUTELEMENT* elements, uint32_t count) {
  if (elements == nullptr && count != 0) return nullptr;
  auto* descs = AllocateKitArray<D3D11_INPUT_ELEMENT_DESC>(count, PPFX_SOURCE_FILE, __LINE__, nullptr);
  if (descs == nullptr) return nullptr;
  for (uint32_t i = 0; i < count; ++i) elements[i].GetD3D11InputElementDesc(&descs[i]);
  return descs;
}

int32_t GetSampleCountFromMultisampleType(GPUMULTISAMPLE_TYPE type) { return type == GPUMULTISAMPLE_NONE ? 1 : type; }

HRESULT GetSampleCountAndQualityFromMultisampleType(GPUMULTISAMPLE_TYPE type, int32_t quality, int32_t* countOut,
                                                    int32_t* qualityOut) {
  if (countOut != nullptr) *countOut = GetSampleCountFromMultisampleType(type);
  // Quality has no meaning without multisampling, so it is forced to 0. Either output pointer may
  // be null.
  if (qualityOut != nullptr) *qualityOut = type == GPUMULTISAMPLE_NONE ? 0 : quality;
  return S_OK;
}

HRESULT GetMultisampleTypeFromSampleCount(int32_t count, int32_t quality, GPUMULTISAMPLE_TYPE* typeOut,
                                          int32_t* qualityOut) {
  // A negative count or quality asks for the most the kit accepts.
  int32_t normalCount = count == 0 ? 1 : (count < 0 ? GPU_MAX_SAMPLE_COUNT : count);
  // Counts are capped but not rounded to a power of two, so 3 stays 3. Both 0 and 1 end as the
  // single-sample case, which also drops the quality.
  normalCount = std::min(normalCount, GPU_MAX_SAMPLE_COUNT);
  int32_t normalQuality = quality < 0 ? GPU_MAX_MULTISAMPLE_QUALITY : quality;
  normalQuality = std::min(normalQuality, GPU_MAX_MULTISAMPLE_QUALITY);
  const bool single = normalCount == 1;
  if (typeOut != nullptr) *typeOut = single ? GPUMULTISAMPLE_NONE : static_cast<GPUMULTISAMPLE_TYPE>(normalCount);
  if (qualityOut != nullptr) *qualityOut = single ? 0 : normalQuality;
  return S_OK;
}

// Here 0 stands for no multisampling, unlike GetSampleCountFromMultisampleType, which reports 1
// for that.
int32_t ClampSampleCount(int32_t count) {
  if (count < 0) return GPU_MAX_SAMPLE_COUNT;
  if (count <= 1) return 0;
  return std::min(count, GPU_MAX_SAMPLE_COUNT);
}

// A nonzero quality is enough on its own, even with a type that is not positive.
bool IsMultisampled(GPUMULTISAMPLE_TYPE type, int32_t quality) { return type > 0 || quality != 0; }

// A negative count is enabled because it asks for the maximum, in line with ClampSampleCount.
bool IsMultisampleEnabled(int32_t count, int32_t /*quality*/) { return count < 0 || count >= 2; }

int32_t GetMultisampleModeFromMultisampleType(GPUMULTISAMPLE_TYPE type, int32_t quality) {
  return IsMultisampled(type, quality) ? 2 : 1;
}

// Treats the whole surface as one tile, so the tile takes the full size and the returned count is
// 1.
int32_t ComputeTileSplit(uint32_t* tileWidth, uint32_t* tileHeight, uint32_t width, uint32_t height) {
  if (tileWidth != nullptr) *tileWidth = width;
  if (tileHeight != nullptr) *tileHeight = height;
  return 1;
}

uint32_t GetMipLevelSize(uint32_t size, int32_t level) {
  // Shifting by 32 or more is undefined, and a level that far down the chain is a single texel.
  if (level < 0 || level > 31) return 1;
  // The floor of 1 keeps small sides alive down the chain: a size of 5 goes 5, 2, 1 and then stays
  // at 1.
  return std::max(1u, size >> level);
}

uint32_t GetMipLevelCount(uint32_t width, uint32_t height, uint32_t depth) {
  const uint32_t largest = std::max({width, height, depth});
  // The bit width counts the halvings down to 1 plus the top level: 1024 gives 11 levels and 1000
  // gives 10. An all-zero size still counts as one level.
  return largest == 0 ? 1u : static_cast<uint32_t>(std::bit_width(largest));
}

// x supplies the lowest bit of each round. Result bits past 32 are dropped, so bitsX + bitsY
// should not exceed 32 where codes have to be unique.
uint32_t EncodeMorton2D(uint32_t x, uint32_t y, uint32_t bitsX, uint32_t bitsY) {
  return static_cast<uint32_t>(InterleaveBits({x, y}, {bitsX, bitsY}, 32));
}

uint32_t EncodeMorton3D(uint32_t x, uint32_t y, uint32_t z, uint32_t bitsX, uint32_t bitsY, uint32_t bitsZ) {
  return static_cast<uint32_t>(InterleaveBits({x, y, z}, {bitsX, bitsY, bitsZ}, 32));
}

HRESULT CopyTexels2D(const void* source, void* destination, uint32_t width, uint32_t height, uint32_t bytesPerTexel,
                     bool swizzle, uint32_t sourcePitch, uint32_t destinationPitch) {
  if (width == 0 || height == 0 || bytesPerTexel == 0 || source == nullptr || destination == nullptr) {
    return E_INVALIDARG;
  }
  // Only power-of-two sides make the interleaved indices fill 0 to width x height - 1 without
  // gaps.
  if (swizzle && (!std::has_single_bit(width) || !std::has_single_bit(height))) return E_INVALIDARG;

  // Row and offset arithmetic in 64 bits: width x bytes per texel can exceed 32 bits.
  const size_t rowBytes = size_t{width} * bytesPerTexel;
  // A pitch of 0 means tightly packed rows. The swizzled path uses the source pitch alone, since
  // its destination has no rows.
  const size_t srcPitch = sourcePitch != 0 ? sourcePitch : rowBytes;
  const size_t dstPitch = destinationPitch != 0 ? destinationPitch : rowBytes;
  const auto* src = static_cast<const unsigned char*>(source);
  auto* dst = static_cast<unsigned char*>(destination);

  if (!swizzle) {
    // Copies texel bytes only, so any padding between destination rows keeps its contents.
    for (size_t y = 0; y < height; ++y) std::memcpy(dst + y * dstPitch, src + y * srcPitch, rowBytes);
    return S_OK;
  }

  const uint32_t bitsX = static_cast<uint32_t>(std::countr_zero(width));
  const uint32_t bitsY = static_cast<uint32_t>(std::countr_zero(height));
  for (uint32_t y = 0; y < height; ++y) {
    const unsigned char* row = src + size_t{y} * srcPitch;
    for (uint32_t x = 0; x < width; ++x) {
      // In a 4 x 2 image, texel (2, 1) has 2 bits of x and 1 of y and lands at index 6, byte 24
      // for 4-byte texels. The 64-bit limit keeps large images from losing index bits.
      const uint64_t index = InterleaveBits({x, y}, {bitsX, bitsY}, 64);
      std::memcpy(dst + index * bytesPerTexel, row + size_t{x} * bytesPerTexel, bytesPerTexel);
    }
  }
  return S_OK;
}

HRESULT RequireEqual(int32_t a, int32_t b) { return a == b ? S_OK : E_INVALIDARG; }

uint16_t FloatToHalf(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const uint32_t sign = (bits >> 16) & 0x8000u;
  const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFFu) - 127;
  const uint32_t fraction = bits & 0x7FFFFFu;

  // Zeros and magnitudes below 2^-24, the smallest half subnormal, become positive zero; the sign
  // is not kept.
  if ((bits & 0x7FFFFFFFu) == 0 || exponent < -24) return 0;
  if (exponent <= -15) {
    // Makes the implicit leading 1 explicit and shifts it into subnormal position. For 2^-24 the
    // shift is 10, leaving 0x2000, which rounds to 1.
    const uint32_t significand = (0x800000u | fraction) >> (-14 - exponent);
    return static_cast<uint16_t>(sign | ((significand + 0x1000u) >> 13));
  }
  if (exponent <= 15) {
    // A rounding carry out of the fraction raises the exponent, up to infinity from 65520 on.
    const uint32_t rounded = (fraction + 0x1000u) >> 13;
    // Rebiases from 127 to 15, so 1.0 becomes 0x3C00. A fraction of 0x7FFFFF rounds to 0x400,
    // whose carry turns the float just below 2 into 0x4000, exactly 2.
    return static_cast<uint16_t>(sign | (static_cast<uint32_t>(exponent + 15 + (rounded >> 10)) << 10) |
                                 (rounded & 0x3FFu));
  }
  // Exponents of 16 and up give the largest finite half, 65504, with the sign kept.
  return static_cast<uint16_t>(sign | 0x7BFFu);
}

}  // namespace PPFX
