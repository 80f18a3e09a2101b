/*
 * Logs the commands of one draw context by frame and lends each frame memory that lives until the
 * frame has been played. Begin and End bracket a frame, Append stamps each command with its frame
 * and priority, and Stream later returns the frame's commands in playback order. FramesToPlay
 * lists the frames that End has closed, and FinishPlayback frees a frame's memory and forgets it.
 * The log itself is kept until it is cleared.
 */
#include "Recorder.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "EngineReports.h"

namespace Qo::Eva::detail {

namespace {
// One counter for all contexts, so that tests can also see the order between contexts.
std::atomic<uint64_t> g_sequence{0};
}  // namespace

Recorder::~Recorder() {
  for (auto& [number, frame] : frames_) FreeMemory(frame);
}

// The entry is stamped and in the log before the caller fills in its arguments. The reference
// stays valid while more entries are appended, because a deque does not move its elements when it
// grows at the end.
CommandEntry& Recorder::Append(Opcode opcode, CommandSource source) {
  std::lock_guard<std::mutex> lock(mutex_);
  CommandEntry& entry = log_.emplace_back();
  entry.sequence = ++g_sequence;
  entry.frame = RecordingFrame();
  entry.context = context_;
  entry.priority = applied;
  entry.opcode = opcode;
  entry.source = source;
  entry.bufferOpen = open_;
  // Recording frames start at 1 and lastRecordedFrame_ at 0, so the very first command also takes
  // this branch. The count saved here is what ObjectsEndedSince compares against.
  if (entry.frame != lastRecordedFrame_) {
    lastRecordedFrame_ = entry.frame;
    endsAtFirstCommand_.try_emplace(entry.frame, ObjectEnds());
  }
  ++recorded_;
  if (!open_) ++closed_;
  return entry;
}

void Recorder::AppendConstants(Opcode opcode, CommandSource source, int32_t reg, const float* values, int32_t count,
                               int32_t registers) {
  // Subtracting reg instead of adding count avoids integer overflow. With 256 registers and reg
  // 250, a count of 6 fits and 7 is refused.
  if (values == nullptr || reg < 0 || count <= 0 || count > registers - reg) return CountRefusal();
  CommandEntry& entry = Append(opcode, source);
  entry.SetInts({reg, count});
  // Each register is four floats, so a count of 2 copies 32 bytes.
  entry.SetData(values, static_cast<size_t>(count) * 4 * sizeof(float));
}

bool Recorder::Begin() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_) return false;
  ++frame_;
  open_ = true;
  // Creates the frame's entry, or keeps the one Allocate made while the buffer was closed, along
  // with its memory.
  frames_[frame_];
  return true;
}

bool Recorder::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return false;
  open_ = false;
  frames_[frame_].ended = true;
  return true;
}

void* Recorder::Allocate(size_t size, size_t alignment) {
  // A power of two shares no bits with the number below it: 16 & 15 is 0 and passes, while 24 & 23
  // is 16 and is refused.
  if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  if (alignment < alignof(std::max_align_t)) alignment = alignof(std::max_align_t);
  std::lock_guard<std::mutex> lock(mutex_);
  Frame& frame = frames_[RecordingFrame()];
  // frame.bytes never exceeds the limit, so the subtraction cannot wrap, whereas adding a huge
  // size to it could.
  if (size > EmGeDeviceContext::kFrameCommandMemory - frame.bytes) return nullptr;
  void* memory = ::operator new(size, std::align_val_t(alignment), std::nothrow);
  if (memory == nullptr) return nullptr;
  frame.memory.push_back({memory, size, alignment});
  frame.bytes += size;
  liveMemory_ += size;
  return memory;
}

void Recorder::FreeMemory(Frame& frame) {
  // Each block is deleted with the alignment it was allocated with, as aligned operator delete
  // requires.
  for (const Block& block : frame.memory) {
    ::operator delete(block.memory, std::align_val_t(block.alignment));
    liveMemory_ -= block.size;
  }
  frame.memory.clear();
  frame.bytes = 0;
}

std::vector<const CommandEntry*> Recorder::Stream(uint32_t frame) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Commands come in runs under one priority (a frame has a few dozen runs and hundreds of
  // commands), so the runs are sorted, not the commands. The log is in record order, and a stable
  // sort of the runs keeps that order among equal priorities, as a stable sort of the commands
  // would.
  struct Run {
    Priority priority;
    size_t first, count;
  };
  std::vector<const CommandEntry*> recorded;
  std::vector<Run> runs;
  for (const CommandEntry& entry : log_) {
    // Commands recorded while the buffer was closed carry the frame's number but are left out of
    // its stream.
    if (entry.frame != frame || !entry.bufferOpen) continue;
    // Priorities 2, 2, 1, 2 give the runs (2, first 0, count 2), (1, first 2, count 1) and (2,
    // first 3, count 1). Sorting puts the middle run first, so the entries come out as 2, 0, 1, 3.
    if (runs.empty() || runs.back().priority != entry.priority) runs.push_back({entry.priority, recorded.size(), 0});
    ++runs.back().count;
    recorded.push_back(&entry);
  }
  const auto before = [](const Run& a, const Run& b) { return a.priority < b.priority; };
  if (std::is_sorted(runs.begin(), runs.end(), before)) return recorded;
  std::stable_sort(runs.begin(), runs.end(), before);
  std::vector<const CommandEntry*> stream;
  stream.reserve(recorded.size());
  for (const Run& run : runs) {
    const auto first = recorded.begin() + static_cast<std::ptrdiff_t>(run.first);
    stream.insert(stream.end(), first, first + static_cast<std::ptrdiff_t>(run.count));
  }
  return stream;
}

std::vector<uint32_t> Recorder::FramesToPlay() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint32_t> frames;
  for (const auto& [number, frame] : frames_) {
    if (frame.ended) frames.push_back(number);
  }
  return frames;
}

void Recorder::FinishPlayback(uint32_t number) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = frames_.find(number);
  // An unknown or already finished frame is ignored, so framesPlayed_ counts a frame once.
  if (found == frames_.end()) return;
  FreeMemory(found->second);
  frames_.erase(found);
  endsAtFirstCommand_.erase(number);
  ++framesPlayed_;
}

bool Recorder::ObjectsEndedSince(uint32_t frame) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = endsAtFirstCommand_.find(frame);
  // A frame with no saved count, because it recorded nothing or was already played, answers true,
  // which is the cautious reply.
  return found == endsAtFirstCommand_.end() || found->second != ObjectEnds();
}

}  // namespace Qo::Eva::detail
