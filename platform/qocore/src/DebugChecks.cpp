/*
 * Collects reports of engine misuse while checking is switched on and words them as text; Add
 * stores a report under the sink's mutex, and TakeReports hands over what has gathered and leaves
 * the sink empty.
 */
#include "qocore/testing/DebugChecks.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace Qo::StandIn::Debug {
namespace {

std::atomic<bool> g_enabled{false};

struct Sink {
  std::mutex mutex;
  std::vector<Report> reports;
};

Sink& GetSink() {
  static Sink sink;
  return sink;
}

}  // namespace

void SetEnabled(bool enabled) { g_enabled.store(enabled, std::memory_order_relaxed); }

bool IsEnabled() { return g_enabled.load(std::memory_order_relaxed); }

void Add(Report report) {
  // Tested before the lock, so a check that is off costs one relaxed load. Reports already held
  // stay until taken.
  if (!IsEnabled()) return;
  Sink& sink = GetSink();
  std::lock_guard<std::mutex> lock(sink.mutex);
  sink.reports.push_back(std::move(report));
}

std::vector<Report> TakeReports() {
  Sink& sink = GetSink();
  std::lock_guard<std::mutex> lock(sink.mutex);
  return std::exchange(sink.reports, {});
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::DeadHandle: return "dead handle";
    case Kind::PayloadMismatch: return "payload mismatch";
    case Kind::HeldTwice: return "held twice";
  }
  return "?";
}

std::string Describe(const Report& report) {
  std::string line = std::string("engine ") + KindName(report.kind) + ": " + report.call + " on " + report.object +
                     " at frame " + std::to_string(report.frame);
  // The detail is added in brackets only when there is one.
  if (!report.detail.empty()) line += " (" + report.detail + ")";
  return line;
}

}  // namespace Qo::StandIn::Debug
