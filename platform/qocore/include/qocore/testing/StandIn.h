// What tests (and the host's diagnostics) can read of the engine stand-in: the command logs, the
// priority-sorted device streams, the playback and registry logs and the counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "qocore/Command.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/Export.h"
#include "qocore/ShaderContext.h"
#include "qocore/Types.h"

namespace Qo::StandIn {

// The append-only log of a draw context (empty for an index out of range).
QOCORE_API const std::deque<Eva::CommandEntry>& GetCommandLog(int context);
// The commands of one frame of a context that the device plays (those recorded while the buffer
// was open), sorted by priority; equal priorities keep record order.
QOCORE_API std::vector<const Eva::CommandEntry*> GetDeviceStream(int context, uint32_t frame);
// The number of the frame the context last opened (0 before the first BeginCommandBuffer).
// Commands recorded while the buffer is closed belong to the next frame.
QOCORE_API uint32_t GetCurrentFrame(int context);

struct ContextCounters {
  uint64_t recorded = 0;              // entries appended to the log
  uint64_t closedBufferCommands = 0;  // of those, recorded while the buffer was closed
  uint64_t refusedCalls = 0;          // bad arguments: nothing recorded, nothing changed
  uint64_t framesPlayed = 0;
  size_t liveCommandMemoryBytes = 0;  // command memory of frames not played yet
};
QOCORE_API ContextCounters GetContextCounters(int context);

// Replaces the draw contexts by `count` fresh ones (logs, frames and command memory go with the
// old ones; every earlier context pointer becomes invalid). False for a count below 1.
QOCORE_API bool ResetDrawContexts(int count);

// Records a "host draw" marker under the context's applied priority, so that a test's host
// callback shows where host drawing lands in the stream. False for a null context.
QOCORE_API bool RecordHostDraw(Eva::EmDrawContext* context, int32_t index);

// Drops every context's log (command memory of frames not played yet stays valid).
QOCORE_API void ClearCommandLogs();

struct PlaybackEntry {
  int context = 0;
  uint32_t frame = 0;
  uint64_t sequence = 0;
  Eva::Opcode opcode = Eva::Opcode::Count;
  Eva::Priority priority;
  uint32_t userCommandId = 0;
  bool ran = false;  // user command: a procedure was registered at playback and ran
  uint32_t result = 0;
  // What the device read at playback: a user command's payload as handed to its procedure, or
  // the floats of a direct constant.
  std::vector<std::byte> data;
};
QOCORE_API std::vector<PlaybackEntry> GetPlaybackLog();
QOCORE_API void ClearPlaybackLog();

struct RegistryEvent {
  enum Kind : uint8_t { Register, Remove } kind;
  uint32_t id;  // kMaxUserCommands when a registration was refused
  GE::UserCommandProc procedure;
  bool accepted;
};
QOCORE_API std::vector<RegistryEvent> GetRegistryLog();

struct ResourceCounters {
  uint64_t live = 0;  // constructed and not yet deleted
  uint64_t releasedByEngine = 0;
  uint64_t refusedReleases = 0;
  uint64_t dropReferenceCalls = 0;
  uint64_t destroyCalls = 0;
};
QOCORE_API ResourceCounters GetResourceCounters();

// What playback did on the native device.
struct ExecutionCounters {
  uint64_t clearedTargets = 0;       // colour, depth or depth-stencil views cleared
  uint64_t clearsWithoutDevice = 0;  // clears played while no device was attached
  uint64_t unknownClearTargets = 0;  // bound targets without device objects (surfaces, or canvases without)
  uint64_t partialDepthClears = 0;   // depth clears of part of a view, which the device cannot do
  // Draws: shaded with an engine program, or left out with the pixels as they were because the
  // technique has no engine program, no device was attached, a state word or the vertex data
  // cannot be drawn (refused), the device has no kernels registered for the programs, or a bound
  // target or texture has no device objects.
  uint64_t unshadedDraws = 0;
  uint64_t shadedDraws = 0;
  uint64_t drawsWithoutDevice = 0;
  uint64_t refusedDraws = 0;
  uint64_t drawsWithoutPrograms = 0;
  uint64_t drawsWithUnknownResources = 0;
  // Compute commands (batches of dispatches, structure-count copies): run on the device, played
  // without a device, or refused because an id names no buffer or compute shader.
  uint64_t computeRun = 0;
  uint64_t computeWithoutDevice = 0;
  uint64_t refusedCompute = 0;
};
QOCORE_API ExecutionCounters GetExecutionCounters();

// Plays the camera's part for a shader context: projection matrix and clip planes.
QOCORE_API void SetShaderCamera(Eva::EmShaderContext& shader, const Eva::EmMatrix& projection, float nearClip,
                                float farClip);

}  // namespace Qo::StandIn
