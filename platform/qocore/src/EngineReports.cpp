/*
 * Turns findings about dead handles and mismatched payloads into debug entries, and keeps the
 * count of ended objects. The report functions share one path: they return at once while the
 * checks are off, otherwise build a name for the object and pass it to Add. CallFrame finds the
 * frame number that a call should be reported under.
 */
#include "EngineReports.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "Recorder.h"

namespace Qo::Eva::detail {

namespace engine_reports {

std::atomic<uint64_t> g_objectEnds{0};

// The value is padded with zeros to `digits` but never cut: 0x1a gives 0x0000001a with 8 digits
// and 0x1a with 0.
std::string Hex(uint64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*" PRIx64, digits, value);
  return text;
}

// The views are copied into strings, so the entry does not depend on the caller's text staying
// alive.
void Add(StandIn::Debug::Kind kind, std::string_view call, std::string object, uint32_t frame,
         std::string_view detail) {
  StandIn::Debug::Add({kind, std::string(call), std::move(object), frame, std::string(detail)});
}

}  // namespace engine_reports

// Relaxed order is enough for a bare count that publishes no other data.
void CountObjectEnd() { engine_reports::g_objectEnds.fetch_add(1, std::memory_order_relaxed); }

uint64_t ObjectEnds() { return engine_reports::g_objectEnds.load(std::memory_order_relaxed); }

// The const_cast is there because GetRecorder takes a mutable context. Without a context the
// result is 0 when draw context 0 has no recorder.
uint32_t CallFrame(const EmDrawContext* context) {
  if (context != nullptr) return DrawAccess::GetRecorder(const_cast<EmDrawContext&>(*context))->RecordingFrame();
  const Recorder* first = DrawAccess::GetRecorder(0);
  return first == nullptr ? 0 : first->CurrentFrame();
}

void ReportDeadCanvas(std::string_view call, uint32_t handle, uint32_t frame, std::string_view detail) {
  if (!StandIn::Debug::IsEnabled()) return;
  engine_reports::Add(StandIn::Debug::Kind::DeadHandle, call, "canvas " + engine_reports::Hex(handle, 8), frame,
                      detail);
}

void ReportDeadSampler(std::string_view call, uint32_t handle, uint32_t frame, std::string_view detail) {
  if (!StandIn::Debug::IsEnabled()) return;
  engine_reports::Add(StandIn::Debug::Kind::DeadHandle, call, "sampler " + engine_reports::Hex(handle, 8), frame,
                      detail);
}

void ReportDeadContainerTexture(std::string_view call, uint64_t container, uint32_t index, uint32_t frame,
                                std::string_view detail) {
  if (!StandIn::Debug::IsEnabled()) return;
  engine_reports::Add(StandIn::Debug::Kind::DeadHandle, call,
                      "texture " + std::to_string(index) + " of container " + engine_reports::Hex(container, 0), frame,
                      detail);
}

void ReportDeadDeviceCommand(std::string_view call, uint64_t id, uint32_t frame, std::string_view detail) {
  if (!StandIn::Debug::IsEnabled()) return;
  engine_reports::Add(StandIn::Debug::Kind::DeadHandle, call, "device command " + std::to_string(id), frame, detail);
}

void ReportPayloadMismatch(std::string_view call, uint64_t id, uint32_t frame, std::string_view detail) {
  if (!StandIn::Debug::IsEnabled()) return;
  engine_reports::Add(StandIn::Debug::Kind::PayloadMismatch, call, "device command " + std::to_string(id), frame,
                      detail);
}

}  // namespace Qo::Eva::detail
