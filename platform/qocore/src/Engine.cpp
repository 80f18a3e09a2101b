/*
 * Keeps the table of user command procedures, records user commands into a context's command
 * stream, and plays recorded frames back. A procedure is registered under an id, SetUserCommand
 * writes a header and payload for that id, and Playback looks the id up again, runs the procedure
 * and logs the result. Playback also feeds the commands through a state simulator and executes the
 * clears, draws and computes that come out of it. Attaching or detaching the native device creates
 * or releases the device objects along with it, and reference-counted resources feed process-wide
 * counters.
 */
#include "qocore/Engine.h"

#include <atomic>
#include <cstring>

#include "DrawExecution.h"
#include "EngineLogs.h"
#include "EngineReports.h"
#include "Execution.h"
#include "NativeDevice.h"
#include "Recorder.h"
#include "qocore/Canvas.h"
#include "qocore/Compute.h"
#include "qocore/Draw.h"
#include "qocore/Framework.h"

namespace Qo::GE {

namespace {

// The record in front of every user payload: the command id and the payload size.
constexpr size_t kUserRecordHeader = 16;

struct ResourceCounts {
  std::atomic<uint64_t> live{0}, released{0}, refused{0}, drops{0}, destroys{0};
};
// The counters are atomics with nothing to destroy, so a Resource that ends during static
// destruction can still count.
ResourceCounts& Counts() {
  static ResourceCounts counts;
  return counts;
}

}  // namespace

// ---- logs -----------------------------------------------------------------------------------

EngineLogs& EngineLogs::Get() {
  static EngineLogs* logs = new EngineLogs();
  return *logs;
}

// Each counter is loaded on its own, so a reading taken while other threads work may mix different
// moments.
StandIn::ResourceCounters ReadResourceCounters() {
  ResourceCounts& counts = Counts();
  return {counts.live.load(), counts.released.load(), counts.refused.load(), counts.drops.load(),
          counts.destroys.load()};
}

// ---- DeviceBase -----------------------------------------------------------------------------

void* DeviceBase::SetUserCommand(uint32_t id, uint32_t size) {
  Eva::detail::Recorder* recorder = Eva::detail::DeviceAccess::GetRecorder(*context_);
  const UserCommandProc procedure = Engine::GetInstance()->GetUserCommand(id);
  if (procedure == nullptr) {
    recorder->CountRefusal();
    Eva::detail::ReportDeadDeviceCommand("DeviceBase::SetUserCommand", id, recorder->RecordingFrame());
    return nullptr;
  }
  // The payload starts 16 bytes in, so it keeps the record's 16-byte alignment. With a size of 20
  // the allocation is 36 bytes.
  auto* record = static_cast<uint64_t*>(recorder->Allocate(kUserRecordHeader + size, 16));
  if (record == nullptr) {
    recorder->CountRefusal();
    return nullptr;
  }
  record[0] = id;
  record[1] = size;
  auto* payload = reinterpret_cast<std::byte*>(record) + kUserRecordHeader;
  // Bytes the caller leaves unwritten play back as 0 instead of whatever the recorder's memory
  // held.
  std::memset(payload, 0, size);
  Eva::CommandEntry& entry = recorder->Append(Eva::Opcode::UserCommand, Eva::CommandSource::Device);
  // The entry repeats the id and size of the record and adds the procedure, so that
  // CheckUserCommand can tell at playback whether the header or the owner of the id has changed.
  entry.SetInts({id, size});
  entry.userProcedure = reinterpret_cast<uintptr_t>(procedure);
  entry.pointer = record;
  entry.pointerBytes = kUserRecordHeader + size;
  return payload;
}

// ---- Resource -------------------------------------------------------------------------------

Resource::Resource() { ++Counts().live; }

Resource::~Resource() { --Counts().live; }

// Returns 1 only for the call that takes the count from 1 to 0, which tells Release to delete. A
// count already at 0 stays there and returns 0, so it does not wrap.
int Resource::DropReference() {
  ++Counts().drops;
  if (references_ == 0) return 0;
  return --references_ == 0 ? 1 : 0;
}

void Resource::AddReference() { ++references_; }

uint32_t Resource::GetReferenceCount() const { return references_; }

void Resource::Destroy() {
  ++Counts().destroys;
  destroyed_ = true;
}

// Returns 0 for null or a refused release, and 1 once the release is let through, whether or not
// the object was deleted. Each refusal uses up one of busyReleases_ and leaves the reference in
// place: with busyReleases_ at 2, the third call is the first to reach DropReference.
int Resource::Release(Resource* resource) {
  if (resource == nullptr) return 0;
  if (resource->busyReleases_ > 0) {
    --resource->busyReleases_;
    ++Counts().refused;
    return 0;
  }
  ++Counts().released;
  if (resource->DropReference() != 0) {
    // Destroy may already have been called directly; the flag keeps it from running a second time
    // here.
    if (!resource->destroyed_) resource->Destroy();
    delete resource;
  }
  return 1;
}

// ---- Engine ---------------------------------------------------------------------------------

// Never destroyed, like the other engine singletons.
Engine* Engine::GetInstance() {
  static Engine* instance = new Engine();
  return instance;
}

Engine::Engine() = default;

// Gives out the lowest free id, so a removed id is reused: with 0 to 2 taken and 1 removed, the
// next procedure gets 1. A null procedure or a full table yields kMaxUserCommands, for which
// GetUserCommand returns null.
uint32_t Engine::RegisterUserCommand(UserCommandProc procedure) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t id = kMaxUserCommands;
  if (procedure != nullptr) {
    for (uint32_t candidate = 0; candidate < kMaxUserCommands; ++candidate) {
      if (procedures_[candidate] == nullptr) {
        id = candidate;
        procedures_[id] = procedure;
        break;
      }
    }
  }
  // Logged while mutex_ is held, so the log keeps the order of the table's changes. Failed
  // registrations are logged too, with the last field false.
  EngineLogs::Get().AddRegistryEvent({StandIn::RegistryEvent::Register, id, procedure, id < kMaxUserCommands});
  return id;
}

bool Engine::RemoveUserCommand(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool known = id < kMaxUserCommands && procedures_[id] != nullptr;
  // An id of kMaxUserCommands or above is the callers' "none"; one below was removed already.
  if (!known && id < kMaxUserCommands) {
    Eva::detail::ReportDeadDeviceCommand("Engine::RemoveUserCommand", id, Eva::detail::CallFrame(nullptr));
  }
  UserCommandProc procedure = known ? procedures_[id] : nullptr;
  if (known) {
    procedures_[id] = nullptr;
    Eva::detail::CountObjectEnd();
  }
  EngineLogs::Get().AddRegistryEvent({StandIn::RegistryEvent::Remove, id, procedure, known});
  return known;
}

// The lock ends before the caller runs the procedure, so a procedure may itself register or remove
// commands without locking mutex_ twice.
UserCommandProc Engine::GetUserCommand(uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return id < kMaxUserCommands ? procedures_[id] : nullptr;
}

NativeDeviceRecord Engine::GetNativeDevice() const { return detail::NativeDevice::Get().Record(); }

ID3D11RenderTargetView* Engine::GetBackBuffer(uint32_t screen) const {
  return screen == 0 ? detail::NativeDevice::Get().Record().backBuffer : nullptr;
}

ID3D11Texture2D* Engine::GetBackBufferTexture() const { return detail::NativeDevice::Get().BackBufferTexture(); }

// The draw objects go before the new device is attached, so they are gone even when this returns
// false. Canvases and buffers are created only once Attach has succeeded.
bool Engine::AttachNativeDevice(ID3D11Device* device, ID3D11DeviceContext* immediateContext) {
  const Afx::IFramework* framework = Afx::IFramework::GetInstance();
  detail::ReleaseDrawObjects();
  if (!detail::NativeDevice::Get().Attach(device, immediateContext, framework->GetClientWidth(),
                                          framework->GetClientHeight())) {
    return false;
  }
  Eva::EmCanvasPortfolio::GetInstance()->CreateDeviceObjects(device);
  Eva::EmGenericBufferMemoryPool::GetInstance()->CreateDeviceObjects(device);
  return true;
}

// Objects made on the device are released first; the device itself is let go last.
void Engine::DetachNativeDevice() {
  detail::ReleaseDrawObjects();
  Eva::EmCanvasPortfolio::GetInstance()->ReleaseDeviceObjects();
  Eva::EmGenericBufferMemoryPool::GetInstance()->ReleaseDeviceObjects();
  detail::NativeDevice::Get().Detach();
}

float Engine::GetFrameTime() const { return Afx::IFramework::GetInstance()->GetFrameTimer()->GetElapsedTime(); }

void Engine::Playback() {
  for (int index = 0; index < Eva::EmDraw::GetInstance()->GetContextNum(); ++index) {
    Eva::detail::Recorder* recorder = Eva::detail::DrawAccess::GetRecorder(index);
    for (uint32_t frame : recorder->FramesToPlay()) {
      // Simulator and checks are made anew for each frame, so state set in one frame does not
      // carry over into the next.
      StandIn::StateSimulator simulator;
      detail::PlaybackChecks checks(frame);
      // Objects named by a frame can only be dead at playback if some ended after it was recorded.
      const bool checkObjects = StandIn::Debug::IsEnabled() && recorder->ObjectsEndedSince(frame);
      // The log's entries are handed over in batches, one lock each instead of one per command: at
      // the frame's end, and before a user command's procedure runs, so that it finds every
      // command played before it in the log.
      std::vector<StandIn::PlaybackEntry> pending;
      for (const Eva::CommandEntry* entry : recorder->Stream(frame)) {
        // The snapshot is taken before the command runs; a direct constant is read in its turn.
        if (simulator.Apply(*entry)) {
          const StandIn::SimEvent& event = simulator.Events().back();
          if (checkObjects) checks.CheckEvent(event);
          if (event.kind == StandIn::SimEventKind::Clear) detail::ExecuteClear(event);
          if (event.kind == StandIn::SimEventKind::Draw) detail::ExecuteDraw(event);
          if (event.kind == StandIn::SimEventKind::Compute) detail::ExecuteCompute(event);
        }
        StandIn::PlaybackEntry played;
        played.context = index;
        played.frame = frame;
        played.sequence = entry->sequence;
        played.opcode = entry->opcode;
        played.priority = entry->priority;
        if (entry->opcode == Eva::Opcode::UserCommand) {
          const auto* record = static_cast<const uint64_t*>(entry->pointer);
          played.userCommandId = static_cast<uint32_t>(record[0]);
          const auto* payload = static_cast<const std::byte*>(entry->pointer) + kUserRecordHeader;
          // Copied without the header and before the procedure runs: an entry of 36 pointerBytes
          // logs 20 bytes.
          played.data.assign(payload, payload + (entry->pointerBytes - kUserRecordHeader));
          // The id is looked up now: a command removed before playback does not run.
          const UserCommandProc procedure = GetUserCommand(played.userCommandId);
          if (StandIn::Debug::IsEnabled()) checks.CheckUserCommand(*entry, record, procedure);
          if (procedure != nullptr) {
            // This empties pending, so the flush at the frame's end does not log these entries
            // again. The command's own entry is added after its procedure returns.
            EngineLogs::Get().AddPlayback(pending);
            played.result = procedure(record);
            played.ran = true;
          }
        } else if (entry->opcode == Eva::Opcode::SetPixelShaderConstantDirectF) {
          const auto* values = static_cast<const std::byte*>(entry->pointer);
          played.data.assign(values, values + entry->pointerBytes);
        }
        pending.push_back(std::move(played));
      }
      EngineLogs::Get().AddPlayback(pending);
      // The frame's command memory goes now: kept events must not point into it.
      std::vector<StandIn::SimEvent> events = simulator.TakeEvents();
      for (StandIn::SimEvent& event : events) event.command.pointer = nullptr;
      EngineLogs::Get().SetPlayedEvents(index, frame, std::move(events));
      // Must come last: the loop and the copies above still read the frame's entries and payloads.
      recorder->FinishPlayback(frame);
    }
  }
}

}  // namespace Qo::GE
