// Scene lights: the light record the engine keeps per light, and the light system that makes them
// and merges them into a draw context's lights.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qocore/Export.h"
#include "qocore/Types.h"

namespace Qo::Eva {

class EmDrawContext;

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

// What a merge is made for: the point the merged lights are to light.
struct EmLightTarget {
  EmVector position{0.0f, 0.0f, 0.0f, 1.0f};
};

// Makes and keeps the lights. Lights come from the engine heap; a light still held when the
// system is released goes with it. Creating and releasing lights is thread-safe.
class QOCORE_API EmLightSystem {
 public:
  // A new light system from the engine heap; null when the heap has no block. The description
  // is not read.
  static EmLightSystem* Instantiate(const char* file, int line, const char* function, const void* desc);
  // Releases every light it still holds, destroys the system and gives its block back.
  virtual void Release();
  virtual ~EmLightSystem();
  EmLightSystem(const EmLightSystem&) = delete;
  EmLightSystem& operator=(const EmLightSystem&) = delete;

  // A new light with the record's defaults (selection mask 0, type 0); null when the heap has no
  // block or a failure was injected.
  EmLight* CreateLight();
  // Hands a light of this system back. A null light is ignored; a light this system does not hold
  // is refused (counted, nothing freed).
  void ReleaseLight(EmLight* light);
  // Sets the context's lights from the lights of the groups in `groupBits` for the target. The
  // stand-in records the call (opcode AssignMergeLight, the group bits and the target position)
  // and merges nothing. A null context is ignored.
  void AssignMergeLight(EmDrawContext* context, const EmLightTarget& target, uint32_t groupBits);

  // Stand-in records and controls.
  size_t GetLightCount() const;
  bool HoldsLight(const EmLight* light) const;
  uint64_t GetRefusedReleaseCount() const;
  // The n-th CreateLight from now (1 = the next one, of any system) fails once; 0 cancels.
  static void FailNthLightCreation(uint64_t n);
  static void FailAllLightCreations(bool fail);
  // Light systems alive now.
  static size_t GetLiveCount();

 private:
  EmLightSystem();
  struct Impl;
  Impl* impl_;
};

}  // namespace Qo::Eva
