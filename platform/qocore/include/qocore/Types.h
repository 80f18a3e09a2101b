// Value types the engine passes through its interfaces. The enumerations are 32-bit values whose
// meaning belongs to the engine; callers hand numbers through unchanged, so they are plain aliases.
#pragma once

#include <cstdint>

#include "qocore/Export.h"

namespace Qo {

// 0 success; -6 when a resource could not be had.
using ErrorCode = int32_t;

namespace Eva {

struct alignas(16) EmVector {
  float x, y, z, w;
  bool operator==(const EmVector&) const = default;
};

// A colour of four floats.
struct alignas(16) EmColor {
  float r, g, b, a;
  bool operator==(const EmColor&) const = default;
};

// Four rows of four floats; points are row vectors (p x M), row 3 holds the translation.
struct alignas(16) EmMatrix {
  float m[4][4];
  bool operator==(const EmMatrix&) const = default;
};

using EmResult = int32_t;  // 0 success, negative failure
using EmCmpType = int32_t;
using EmStencilOp = int32_t;
using EmCullMode = int32_t;
using EmPriorityPass = uint32_t;
using EmSystemPrioritySubSceneId = int32_t;
using EmPshConst = int32_t;
using EmVshConst = int32_t;
using EmTextureAddress = int32_t;
using EmTextureFilter = int32_t;
using EmTexCmpType = int32_t;
using EmColor32 = uint32_t;

struct EmViewportRange {
  int32_t x, y, width, height;
  float minZ, maxZ;
  bool operator==(const EmViewportRange&) const = default;
};

struct QOCORE_API EmMathConst {
  static const EmVector vZero;
  static const EmVector vOne;
  static const EmVector vW;  // (0, 0, 0, 1)
  static const EmVector vX;  // (1, 0, 0, 0)
  static const EmVector vY;  // (0, 1, 0, 0)
  static const EmVector vZ;  // (0, 0, 1, 0)
  static const EmMatrix mIdentity;
};

}  // namespace Eva

namespace GE {
using Blend = uint32_t;  // packed blend state of one colour target
using ShaderStage = int32_t;
}  // namespace GE

}  // namespace Qo
