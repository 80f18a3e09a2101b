// Recording on behalf of the engine's containers and pools, which act on a draw context they are
// handed rather than owning one.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "Recorder.h"
#include "qocore/Draw.h"

namespace Qo::Eva::detail {

inline CommandEntry& RecordOn(EmDrawContext& context, Opcode opcode, std::initializer_list<int64_t> ints) {
  CommandEntry& entry = DrawAccess::GetRecorder(context)->Append(opcode, CommandSource::Device);
  entry.SetInts(ints);
  return entry;
}

inline void RefuseOn(EmDrawContext* context) {
  if (context != nullptr) DrawAccess::GetRecorder(*context)->CountRefusal();
}

inline EmRenderStateShadow& DeviceState(EmDrawContext& context) { return DeviceAccess::State(*context.GetGDC()); }

}  // namespace Qo::Eva::detail
