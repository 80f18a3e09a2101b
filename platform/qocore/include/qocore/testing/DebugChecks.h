// The engine stand-in's debug checks: calls the engine refuses or cannot see through (a handle
// that is not alive, a payload recorded for another command, an object handed to two holders) kept
// as reports that a test program (or the host, with its switch) turns into failures. Off by
// default; the reports of every context of the process go to one list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qocore/Export.h"

namespace Qo::StandIn::Debug {

enum class Kind {
  // A binding, copy or draw naming a canvas, texture, sampler or device command that is not alive
  // or not registered.
  DeadHandle,
  // A device command played with a payload recorded for another command.
  PayloadMismatch,
  // A pooled object handed out while another holder still has it.
  HeldTwice,
};

struct Report {
  Kind kind = Kind::DeadHandle;
  std::string call;    // the engine call that met it, e.g. "SetCanvasTarget"
  std::string object;  // what it named, e.g. "canvas 0x00010003"
  uint64_t frame = 0;  // the engine's frame number at the call
  std::string detail;
};

// While off (the default) nothing is kept; turning it off drops nothing already kept.
QOCORE_API void SetEnabled(bool enabled);
QOCORE_API bool IsEnabled();
// Keeps a report if the checks are on; safe from any thread.
QOCORE_API void Add(Report report);
// The reports kept so far, oldest first; the list is empty afterwards.
QOCORE_API std::vector<Report> TakeReports();
QOCORE_API const char* KindName(Kind kind);
// One line: kind, call, object, frame and detail.
QOCORE_API std::string Describe(const Report& report);

}  // namespace Qo::StandIn::Debug
