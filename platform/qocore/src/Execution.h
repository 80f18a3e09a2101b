// What the device does with the simulated events at playback beyond running user commands.
#pragma once

#include "qocore/testing/Simulator.h"
#include "qocore/testing/StandIn.h"

namespace Qo::GE::detail {

// Clears the targets in force on the native device. Without a device nothing happens.
void ExecuteClear(const StandIn::SimEvent& event);
// Counts a draw the device leaves unshaded.
void NoteUnshadedDraw();

StandIn::ExecutionCounters ReadExecutionCounters();

}  // namespace Qo::GE::detail
