// The software device's debug checks: what a hardware driver's debug layer would print and the
// device otherwise only counts or answers with a refusal, kept as reports that a test program (or
// the host, with its switch) turns into failures. Off by default; the reports of every device of
// the process go to one list.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace d3d11sw::debug {

enum class Kind {
  // A shader view unbound, or read as null, because its resource is also bound as an output.
  Hazard,
  // A call naming a view, resource, state, shader, sampler or query whose public references the
  // caller has all released: it lives on only through the device's own references (a binding, a
  // view of it), and the caller's pointer is one it no longer owns.
  ReleasedObject,
};

struct Report {
  Kind kind = Kind::Hazard;
  std::string call;    // the call that met it, e.g. "PSSetShaderResources"
  std::string object;  // the object as the journal prints it ("#12"), with what it is
  uint64_t frame = 0;  // what the frame source answered at the call (0 without one)
  std::string detail;
};

namespace detail {
extern std::atomic<bool> g_enabled;
}

// While off (the default) nothing is kept; turning it off drops nothing already kept.
void SetEnabled(bool enabled);
// Inline: the device's calls ask it on their paths, and while it is off that must cost a branch.
inline bool IsEnabled() { return detail::g_enabled.load(std::memory_order_relaxed); }
// The device knows no frames; the program that drives it (the host, a test program) names one
// here, read when a report is kept. Null (the default) leaves every report's frame 0. Answers
// the source it replaces, so that a test may put it back.
using FrameSource = uint64_t (*)();
FrameSource SetFrameSource(FrameSource source);
// Keeps a report if the checks are on; safe from any thread.
void Add(Report report);
// The reports kept so far, oldest first; the list is empty afterwards.
std::vector<Report> TakeReports();
const char* KindName(Kind kind);
// One line: kind, call, object, frame and detail.
std::string Describe(const Report& report);

}  // namespace d3d11sw::debug
