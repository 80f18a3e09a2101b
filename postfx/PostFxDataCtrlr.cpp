/*
 * Collects particle records in the current one of three heap buffers and passes that buffer out by
 * pointer, without copying, when a fetch finds records in it. Pushes append at count_, a
 * successful fetch rotates current_ and restarts the count, and capacity_ follows the size of the
 * current buffer. The controller keeps ownership of fetched buffers, so their pointers end with it
 * at the latest. The null variant accepts the same calls and stores nothing.
 */
#include "postfx/PostFxDataCtrlr.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "qocore/Heap.h"

namespace Qo::PostFx {

namespace {

// Engine-heap arrays without a cookie, so HeapFree gives them back.
static_assert(std::is_trivially_destructible_v<PostFxHeatShimmerParticle>);
// Records are moved with memcpy in replaceBuffer and pushLocked, which is only valid for trivially
// copyable types.
static_assert(std::is_trivially_copyable_v<PostFxHeatShimmerParticle>);

PostFxHeatShimmerParticle* AllocateParticles(int count) {
  return new (Qo::heapArray) PostFxHeatShimmerParticle[static_cast<size_t>(count)];
}

}  // namespace

IPostFxDataCtrlr_Pelta::~IPostFxDataCtrlr_Pelta() = default;

PostFxNullDataCtrlr_Pelta::~PostFxNullDataCtrlr_Pelta() = default;
void PostFxNullDataCtrlr_Pelta::Resize(int) {}
int PostFxNullDataCtrlr_Pelta::GetCapacity() { return 0; }
int PostFxNullDataCtrlr_Pelta::Push(const PostFxHeatShimmerParticle*) { return 0; }
int PostFxNullDataCtrlr_Pelta::PushArray(const PostFxHeatShimmerParticle*, int) { return 0; }
void PostFxNullDataCtrlr_Pelta::Replace(const PostFxHeatShimmerParticle*, int) {}
void PostFxNullDataCtrlr_Pelta::Clear() {}
void PostFxNullDataCtrlr_Pelta::Fetch(PostFxHeatShimmerParticleList*) {}

PostFxDataCtrlr_Pelta::PostFxDataCtrlr_Pelta() {
  MonitorLock lock(monitor_);
  for (int i = 0; i < BUFFER_NUM; ++i) {
    buffers_[i] = AllocateParticles(DEFAULT_CAPACITY);
    bufferSizes_[i] = buffers_[i] != nullptr ? DEFAULT_CAPACITY : 0;
  }
  // Without memory the controller stays usable and simply stores nothing.
  capacity_ = bufferSizes_[current_];
}

PostFxDataCtrlr_Pelta::~PostFxDataCtrlr_Pelta() {
  MonitorLock lock(monitor_);
  // Clear enters the monitor again while this thread holds it, here and in Replace, so the monitor
  // has to allow nested locking by its owner.
  Clear();
  for (int i = 0; i < BUFFER_NUM; ++i) {
    Qo::HeapFree(buffers_[i]);
    buffers_[i] = nullptr;
    bufferSizes_[i] = 0;
  }
}

void PostFxDataCtrlr_Pelta::Resize(int capacity) {
  if (capacity < 0) return;
  MonitorLock lock(monitor_);
  // A failed allocation keeps the old buffer and capacity, but the count still obeys the size the
  // caller asked for: records beyond it are as gone as after a Resize that worked.
  if (bufferSizes_[current_] != capacity) replaceBuffer(current_, capacity, true);
  capacity_ = std::max(bufferSizes_[current_], 0);
  // With 50 records, Resize(20) leaves 20; if its allocation fails, the capacity stays 64 but the
  // count still drops to 20.
  count_ = std::clamp(std::min(count_, capacity), 0, capacity_);
}

int PostFxDataCtrlr_Pelta::GetCapacity() {
  MonitorLock lock(monitor_);
  return capacity_;
}

int PostFxDataCtrlr_Pelta::Push(const PostFxHeatShimmerParticle* record) {
  MonitorLock lock(monitor_);
  return pushLocked(record, 1) > 0 ? 1 : 0;
}

int PostFxDataCtrlr_Pelta::PushArray(const PostFxHeatShimmerParticle* records, int n) {
  MonitorLock lock(monitor_);
  return pushLocked(records, n);
}

void PostFxDataCtrlr_Pelta::Replace(const PostFxHeatShimmerParticle* records, int n) {
  if (n < 0 || (n > 0 && records == nullptr)) return;
  MonitorLock lock(monitor_);
  // Clearing and pushing under one lock keeps a concurrent Fetch from seeing the list empty in
  // between. Records beyond the capacity are dropped.
  Clear();
  pushLocked(records, n);
}

void PostFxDataCtrlr_Pelta::Clear() {
  MonitorLock lock(monitor_);
  count_ = 0;
}

void PostFxDataCtrlr_Pelta::Fetch(PostFxHeatShimmerParticleList* out) {
  if (out == nullptr) return;
  MonitorLock lock(monitor_);
  if (count_ <= 0) {
    *out = PostFxHeatShimmerParticleList{};
    return;
  }
  out->particles = buffers_[current_];
  out->count = count_;
  // Moving on before any resizing means replaceBuffer frees the next buffer's block, not the one
  // just handed out.
  current_ = (current_ + 1) % BUFFER_NUM;
  // The next buffer's contents are stale; only its size has to follow the capacity. Without
  // memory it keeps its old size, which becomes the capacity.
  if (bufferSizes_[current_] != capacity_) replaceBuffer(current_, capacity_, false);
  capacity_ = bufferSizes_[current_];
  count_ = 0;
}

bool PostFxDataCtrlr_Pelta::replaceBuffer(int index, int size, bool keepRecords) {
  // The new block is obtained before the old one is freed, so a failure leaves the buffer intact.
  // For size 0 the pointer stays null and kept is 0, which skips the copy.
  PostFxHeatShimmerParticle* buffer = nullptr;
  if (size > 0) {
    buffer = AllocateParticles(size);
    if (buffer == nullptr) return false;
  }
  const int kept = keepRecords ? std::min(bufferSizes_[index], size) : 0;
  if (kept > 0) std::memcpy(buffer, buffers_[index], sizeof(PostFxHeatShimmerParticle) * static_cast<size_t>(kept));
  Qo::HeapFree(buffers_[index]);
  buffers_[index] = buffer;
  bufferSizes_[index] = size;
  return true;
}

int PostFxDataCtrlr_Pelta::pushLocked(const PostFxHeatShimmerParticle* records, int n) {
  if (records == nullptr || n <= 0) return 0;
  const int oldCount = count_;
  // The 64-bit sum cannot overflow even for a huge n. With 60 records in a buffer of 64, pushing
  // 10 gives end 64, so 4 are copied and 4 is returned.
  const int end = static_cast<int>(
      std::min<int64_t>(static_cast<int64_t>(oldCount) + n, static_cast<int64_t>(bufferSizes_[current_])));
  if (end <= oldCount) return 0;
  std::memcpy(buffers_[current_] + oldCount, records, sizeof(PostFxHeatShimmerParticle) * static_cast<size_t>(end - oldCount));
  count_ = std::clamp(end, 0, capacity_);
  return count_ - oldCount;
}

}  // namespace Qo::PostFx
