// The software device's debug checks: what a hardware driver's debug layer would print and the
// device otherwise only counts or answers with a refusal, kept as reports that a test program (or
// the host, with its switch) turns into failures. Off by default; the reports of every device of
// the process go to one list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace d3d11sw::debug {

enum class Kind {
  // A shader view unbound, or read as null, because its resource is also bound as an output.
  Hazard,
  // A call naming a view or resource whose last reference the caller has already released.
  ReleasedObject,
};

struct Report {
  Kind kind = Kind::Hazard;
  std::string call;    // the call that met it, e.g. "PSSetShaderResources"
  std::string object;  // the object as the journal prints it ("#12"), with what it is
  uint64_t frame = 0;  // what the frame source answered at the call (0 without one)
  std::string detail;
};

// While off (the default) nothing is kept; turning it off drops nothing already kept.
void SetEnabled(bool enabled);
bool IsEnabled();
// The device knows no frames; the program that drives it (the host, a test program) names one
// here, read when a report is kept. Null (the default) leaves every report's frame 0.
using FrameSource = uint64_t (*)();
void SetFrameSource(FrameSource source);
// Keeps a report if the checks are on; safe from any thread.
void Add(Report report);
// The reports kept so far, oldest first; the list is empty afterwards.
std::vector<Report> TakeReports();
const char* KindName(Kind kind);
// One line: kind, call, object, frame and detail.
std::string Describe(const Report& report);

}  // namespace d3d11sw::debug
