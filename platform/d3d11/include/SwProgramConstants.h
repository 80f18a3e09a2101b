// The one constant-buffer layout shared by every program of the built-in effect pack: the 32
// non-sampler global parameters in ascending byte order of their names, 16 bytes per register.
// Float4s and arrays take whole registers; matrices are four registers each, stored column-major
// (the effect runtime uploads them transposed). The four scalars go two to a register: a scalar
// takes the free second word of the register opened by the previous unpaired scalar, else opens a
// register of its own. That gives 257 registers, 4,112 bytes.
//
// The pack generator, the kernels and the tests all read offsets from kConstantLayout; nothing
// else may spell an offset.
#pragma once

#include <cstdint>
#include <string_view>

namespace swprog {

enum class ConstantType : uint8_t { kFloat, kFloat4, kFloat4x4 };

// name, type, declared element count (0 for a single value)
#define SWPROG_CONSTANT_LIST(X)                            \
  X(afParam_TexCoordScaler8, kFloat4, 8)                   \
  X(afRGBA_Constant, kFloat4, 4)                           \
  X(afRGBA_Modulate, kFloat4, 32)                          \
  X(afRGBA_Offset, kFloat4, 16)                            \
  X(afUVWQ_TexCoordScaleOffset, kFloat4, 4)                \
  X(afUV_TexCoordOffsetP32, kFloat4, 96)                   \
  X(afUV_TexCoordOffsetV16, kFloat4, 16)                   \
  X(afXY_DepthOfFieldLevelBlendFactor16, kFloat4, 16)      \
  X(am44_TransformMatrix, kFloat4x4, 8)                    \
  X(fParam_BrightPassRemapFactor, kFloat4, 0)              \
  X(fParam_DepthCastScaleOffset, kFloat4, 0)               \
  X(fParam_DepthOfFieldConvertDepthFactor, kFloat4, 0)     \
  X(fParam_DepthOfFieldFactorScaleOffset, kFloat4, 0)      \
  X(fParam_DepthOfFieldFactorThreshold, kFloat, 0)         \
  X(fParam_DepthOfFieldLayerMaskThreshold, kFloat, 0)      \
  X(fParam_DitherOffsetScale, kFloat4, 0)                  \
  X(fParam_FocusDistance, kFloat, 0)                       \
  X(fParam_GammaCorrection, kFloat4, 0)                    \
  X(fParam_HDRFormatFactor_LOGRGB, kFloat4, 0)             \
  X(fParam_HDRFormatFactor_REINHARDRGB, kFloat4, 0)        \
  X(fParam_HDRFormatFactor_RGBALUM, kFloat4, 0)            \
  X(fParam_PerspectiveFactor, kFloat4, 0)                  \
  X(fParam_ScreenSpaceScale, kFloat4, 0)                   \
  X(fParam_TonemapMaxMappingLuminance, kFloat4, 0)         \
  X(fParam_VignettePowerOfCosine, kFloat, 0)               \
  X(fParam_VignetteSimulate, kFloat4, 0)                   \
  X(fRGBA_Constant, kFloat4, 0)                            \
  X(m44_ColorTransformMatrix, kFloat4x4, 0)                \
  X(m44_ModelViewProject, kFloat4x4, 0)                    \
  X(m44_PreTonemapColorTransformMatrix, kFloat4x4, 0)      \
  X(m44_PreTonemapGlareColorTransformMatrix, kFloat4x4, 0) \
  X(vParam_LensDistortion, kFloat4, 0)

enum class Constant : uint8_t {
#define SWPROG_ENUM(name, type, elements) name,
  SWPROG_CONSTANT_LIST(SWPROG_ENUM)
#undef SWPROG_ENUM
};

inline constexpr uint32_t kConstantCount = 0
#define SWPROG_COUNT(name, type, elements) +1
    SWPROG_CONSTANT_LIST(SWPROG_COUNT)
#undef SWPROG_COUNT
    ;

struct ConstantInfo {
  std::string_view name;
  ConstantType type;
  uint32_t elements;  // 0: a single value
  uint32_t offset;    // bytes from the start of the buffer
  uint32_t size;      // bytes the variable spans
};

namespace detail {

struct ConstantDecl {
  std::string_view name;
  ConstantType type;
  uint32_t elements;
};

inline constexpr ConstantDecl kConstantDecls[] = {
#define SWPROG_DECL(name, type, elements) {#name, ConstantType::type, elements},
    SWPROG_CONSTANT_LIST(SWPROG_DECL)
#undef SWPROG_DECL
};

constexpr uint32_t RegistersOf(const ConstantDecl& d) {
  const uint32_t count = d.elements == 0 ? 1 : d.elements;
  return d.type == ConstantType::kFloat4x4 ? 4 * count : count;
}

struct Layout {
  ConstantInfo entries[kConstantCount];
  uint32_t size;
};

constexpr Layout MakeLayout() {
  Layout layout{};
  uint32_t nextRegister = 0;
  int32_t openScalarOffset = -1;  // second word of a register opened by an unpaired scalar
  for (uint32_t i = 0; i < kConstantCount; ++i) {
    const ConstantDecl& d = kConstantDecls[i];
    ConstantInfo& e = layout.entries[i];
    e = {d.name, d.type, d.elements, 0, 0};
    if (d.type == ConstantType::kFloat && d.elements == 0) {
      e.size = 4;
      if (openScalarOffset >= 0) {
        e.offset = static_cast<uint32_t>(openScalarOffset);
        openScalarOffset = -1;
      } else {
        e.offset = 16 * nextRegister++;
        openScalarOffset = static_cast<int32_t>(e.offset + 4);
      }
      continue;
    }
    e.offset = 16 * nextRegister;
    e.size = 16 * RegistersOf(d);
    nextRegister += RegistersOf(d);
  }
  layout.size = 16 * nextRegister;
  return layout;
}

inline constexpr Layout kLayout = MakeLayout();

}  // namespace detail

inline constexpr const ConstantInfo (&kConstantLayout)[kConstantCount] = detail::kLayout.entries;
inline constexpr uint32_t kConstantBufferBytes = detail::kLayout.size;
// The name under which the buffer appears in reflection.
inline constexpr const char* kConstantBufferName = "$Globals";

static_assert(kConstantCount == 32, "the shared layout holds the 32 non-sampler globals");
static_assert(kConstantBufferBytes == 4112, "the shared layout is 257 registers");

constexpr const ConstantInfo& InfoOf(Constant c) { return kConstantLayout[static_cast<uint32_t>(c)]; }

// The constant with a name, or false.
constexpr bool FindConstant(std::string_view name, Constant* out) {
  for (uint32_t i = 0; i < kConstantCount; ++i) {
    if (kConstantLayout[i].name == name) {
      *out = static_cast<Constant>(i);
      return true;
    }
  }
  return false;
}

}  // namespace swprog
