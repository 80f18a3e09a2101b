// Scene lights: the light record the engine keeps per light, and the light system that makes them
// and merges them into a draw context's lights.
#pragma once

#include <cstdint>

#include "qocore/Export.h"
#include "qocore/Types.h"

namespace Qo::Eva {

// One light. Its users read and write the members directly; colours keep their strength in w.
// A bit set in `type` masks the same bit of `selectionMask` wherever the selection is tested.
struct EmLight {
  EmVector position{0.0f, 0.0f, 0.0f, 1.0f};
  EmVector direction{0.0f, 0.0f, 1.0f, 0.0f};
  EmVector diffuseColor{1.0f, 1.0f, 1.0f, 1.0f};
  EmVector specularColor{0.0f, 0.0f, 0.0f, 1.0f};
  uint32_t selectionMask = 0;
  uint32_t type = 0;
  float attenuationStart = 0.0f;
  float attenuationEnd = 0.0f;
};

}  // namespace Qo::Eva
