#include "d3d11swdebug.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace d3d11sw::debug {

std::atomic<bool> detail::g_enabled{false};

namespace {

std::atomic<FrameSource> g_frameSource{nullptr};

struct Sink {
  std::mutex mutex;
  std::vector<Report> reports;
};

Sink& GetSink() {
  static Sink sink;
  return sink;
}

}  // namespace

void SetEnabled(bool enabled) { detail::g_enabled.store(enabled, std::memory_order_relaxed); }

FrameSource SetFrameSource(FrameSource source) { return g_frameSource.exchange(source, std::memory_order_relaxed); }

void Add(Report report) {
  if (!IsEnabled()) return;
  if (const FrameSource source = g_frameSource.load(std::memory_order_relaxed)) report.frame = source();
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
    case Kind::Hazard: return "hazard";
    case Kind::ReleasedObject: return "released object";
  }
  return "?";
}

std::string Describe(const Report& report) {
  std::string line = std::string("device ") + KindName(report.kind) + ": " + report.call + " on " + report.object +
                     " at frame " + std::to_string(report.frame);
  if (!report.detail.empty()) line += " (" + report.detail + ")";
  return line;
}

}  // namespace d3d11sw::debug
