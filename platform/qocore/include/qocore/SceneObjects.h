// Engine scene objects that the module only hands on: bounding volumes and skeletons travel by
// pointer and are never looked into, so the stand-in declares them without a body (objects, which
// the module draws, are in qocore/Object.h); the engine's colour is four floats.
#pragma once

namespace Qo {

struct Color {
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;
};

namespace Eva {
struct EMG_BOUNDING;
class EmObject;
class Skeleton;
}  // namespace Eva

}  // namespace Qo
