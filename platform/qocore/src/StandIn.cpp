/*
 * Gives outside code a window onto the recorders, engine logs and counters, plus a few ways to
 * reset or feed them. The read functions that take a context number look its recorder up on each
 * call and answer with an empty or zero result when there is none. Such a result therefore does
 * not tell an unknown context from an idle one.
 */
#include "qocore/testing/StandIn.h"

#include "EngineLogs.h"
#include "Execution.h"
#include "Recorder.h"
#include "qocore/Draw.h"

namespace Qo::StandIn {

using Eva::detail::DrawAccess;

const std::deque<Eva::CommandEntry>& GetCommandLog(int context) {
  // The function returns a reference, so the empty answer has to be an object that outlives the
  // call.
  static const std::deque<Eva::CommandEntry> kEmpty;
  Eva::detail::Recorder* recorder = DrawAccess::GetRecorder(context);
  return recorder == nullptr ? kEmpty : recorder->Log();
}

std::vector<const Eva::CommandEntry*> GetDeviceStream(int context, uint32_t frame) {
  Eva::detail::Recorder* recorder = DrawAccess::GetRecorder(context);
  return recorder == nullptr ? std::vector<const Eva::CommandEntry*>{} : recorder->Stream(frame);
}

uint32_t GetCurrentFrame(int context) {
  Eva::detail::Recorder* recorder = DrawAccess::GetRecorder(context);
  return recorder == nullptr ? 0 : recorder->CurrentFrame();
}

ContextCounters GetContextCounters(int context) {
  Eva::detail::Recorder* recorder = DrawAccess::GetRecorder(context);
  if (recorder == nullptr) return {};
  return {recorder->recorded(), recorder->closedCommands(), recorder->refused(), recorder->framesPlayed(),
          recorder->liveMemory()};
}

bool ResetDrawContexts(int count) {
  // A count below 1 is refused before anything is touched, so the present contexts and played
  // events survive.
  if (count < 1) return false;
  DrawAccess::ResetContexts(count);
  GE::EngineLogs::Get().ClearPlayedEvents();
  return true;
}

void ClearCommandLogs() {
  for (int i = 0; i < Eva::EmDraw::GetInstance()->GetContextNum(); ++i) DrawAccess::GetRecorder(i)->ClearLog();
}

std::vector<PlaybackEntry> GetPlaybackLog() { return GE::EngineLogs::Get().Playback(); }

void ClearPlaybackLog() { GE::EngineLogs::Get().ClearPlayback(); }

// Puts a marker into the context's own stream, in order with its other commands. StateSimulator
// later turns it into a HostDraw event.
bool RecordHostDraw(Eva::EmDrawContext* context, int32_t index) {
  if (context == nullptr) return false;
  Eva::CommandEntry& entry = DrawAccess::GetRecorder(*context)->Append(Eva::Opcode::HostDraw, Eva::CommandSource::Host);
  entry.SetInts({index});
  return true;
}

std::vector<RegistryEvent> GetRegistryLog() { return GE::EngineLogs::Get().Registry(); }

ResourceCounters GetResourceCounters() { return GE::ReadResourceCounters(); }

ExecutionCounters GetExecutionCounters() { return GE::detail::ReadExecutionCounters(); }

void SetShaderCamera(Eva::EmShaderContext& shader, const Eva::EmMatrix& projection, float nearClip, float farClip) {
  Eva::EmShaderStateShadow& state = Eva::detail::ShaderAccess::State(shader);
  state.projection = projection;
  state.nearClip = nearClip;
  state.farClip = farClip;
}

}  // namespace Qo::StandIn
