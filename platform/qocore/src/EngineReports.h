// The debug reports of the engine's own calls: a call that meets a canvas, container texture,
// sampler or device command that is not alive, and a device command played with a payload recorded
// for another command. Every function here runs on a path that already refuses or cannot see
// through what it was handed, and formats nothing while the checks are off, so a call that finds
// nothing wrong costs no more than it did.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qocore/testing/DebugChecks.h"

namespace Qo::Eva {
class EmDrawContext;
}

namespace Qo::Eva::detail {

// The frame a call on `context` belongs to: the frame its commands play in (the open one, or the
// next while the buffer is closed); without a context, the frame draw context 0 last opened.
uint32_t CallFrame(const EmDrawContext* context);

// Counts the ends of objects a recorded command may name (a canvas, sampler or device command
// removed, a container's textures released or replaced). A frame whose count did not change since
// its first command was recorded names nothing dead at playback, which then checks nothing.
void CountObjectEnd();
uint64_t ObjectEnds();

void ReportDeadCanvas(std::string_view call, uint32_t handle, uint32_t frame, std::string_view detail = {});
void ReportDeadSampler(std::string_view call, uint32_t handle, uint32_t frame, std::string_view detail = {});
void ReportDeadContainerTexture(std::string_view call, uint64_t container, uint32_t index, uint32_t frame,
                                std::string_view detail = {});
void ReportDeadDeviceCommand(std::string_view call, uint64_t id, uint32_t frame, std::string_view detail = {});
void ReportPayloadMismatch(std::string_view call, uint64_t id, uint32_t frame, std::string_view detail);

}  // namespace Qo::Eva::detail
