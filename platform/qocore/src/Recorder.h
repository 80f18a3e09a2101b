// The command log and command memory of one draw context. One thread records into a context at a
// time; the device may play closed frames on another thread meanwhile, so the log and the frame
// table are guarded. An entry is filled after Append returns, which is safe because playback only
// reads entries of closed frames and never those recorded while the buffer is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "qocore/Command.h"
#include "qocore/Draw.h"

namespace Qo::Eva::detail {

// A pointer as the integer word an entry keeps it in.
inline int64_t Handle(const void* pointer) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointer)); }

class Recorder {
 public:
  explicit Recorder(int context) : context_(context) {}
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Appends an entry under the applied priority; the caller fills the arguments.
  CommandEntry& Append(Opcode opcode, CommandSource source);
  void CountRefusal() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++refused_;
  }
  // Records a copy of `count` four-float registers from `reg`; a null source or registers outside
  // 0 to registers - 1 are refused (counted, nothing recorded).
  void AppendConstants(Opcode opcode, CommandSource source, int32_t reg, const float* values, int32_t count,
                       int32_t registers);

  bool Begin();  // false when already open
  bool End();    // false when not open
  bool IsOpen() const { return open_; }
  uint32_t CurrentFrame() const { return frame_; }
  // Commands and memory taken while closed belong to the frame that opens next.
  uint32_t RecordingFrame() const { return open_ ? frame_ : frame_ + 1; }

  void* Allocate(size_t size, size_t alignment);

  Priority applied;

  const std::deque<CommandEntry>& Log() const { return log_; }
  void ClearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
  }
  std::vector<const CommandEntry*> Stream(uint32_t frame) const;

  // Frames that were closed and not yet played, in frame order.
  std::vector<uint32_t> FramesToPlay() const;
  // True while the frame's command memory is held: opened or written to and not yet played.
  bool HoldsFrame(uint32_t frame) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.count(frame) == 1;
  }
  // Frees the frame's command memory and marks it played.
  void FinishPlayback(uint32_t frame);
  // Whether an object a command may name ended since the frame's first command was recorded (see
  // CountObjectEnd): only then can the frame name a dead one at playback.
  bool ObjectsEndedSince(uint32_t frame) const;

  uint64_t recorded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return recorded_;
  }
  uint64_t closedCommands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }
  uint64_t refused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
  }
  uint64_t framesPlayed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return framesPlayed_;
  }
  size_t liveMemory() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return liveMemory_;
  }
  int context() const { return context_; }

 private:
  struct Block {
    void* memory;
    size_t size;
    size_t alignment;
  };
  struct Frame {
    bool ended = false;
    std::vector<Block> memory;
    size_t bytes = 0;
  };
  void FreeMemory(Frame& frame);

  mutable std::mutex mutex_;
  int context_;
  bool open_ = false;
  uint32_t frame_ = 0;
  std::deque<CommandEntry> log_;
  std::map<uint32_t, Frame> frames_;
  // The count of object ends when each frame's first command was recorded. Frames are recorded
  // in order, so a new entry is made once a frame, at its first command.
  std::map<uint32_t, uint64_t> endsAtFirstCommand_;
  uint32_t lastRecordedFrame_ = 0;
  uint64_t recorded_ = 0, closed_ = 0, refused_ = 0, framesPlayed_ = 0;
  size_t liveMemory_ = 0;
};

// Internal access for the parts of the engine that set device state without a public call.
struct DeviceAccess {
  static Recorder* GetRecorder(EmGeDeviceContext& device);
  static EmRenderStateShadow& State(EmGeDeviceContext& device) { return device.state_; }
};

struct DrawAccess {
  static Recorder* GetRecorder(EmDrawContext& context);
  // The recorder of draw context `index`; null for an index out of range.
  static Recorder* GetRecorder(int index);
  // Replaces the draw contexts (every earlier context pointer becomes invalid).
  static void ResetContexts(int count);
};
struct ShaderAccess {
  static EmShaderStateShadow& State(EmShaderContext& shader) { return shader.state_; }
};

}  // namespace Qo::Eva::detail
