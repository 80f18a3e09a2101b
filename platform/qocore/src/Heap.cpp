/*
 * Wraps malloc with alignment, live counters and failure injection. Each block has a BlockHeader
 * directly in front, which HeapFree uses to update the byte count and find the address malloc
 * returned. The operator new and delete overloads all lead to the same two functions.
 */
#include "qocore/Heap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

// Every counter is a constant-initialised atomic so that the heap works during static
// initialisation of any module, before or after this file's own initialisers have run.
std::atomic<size_t> g_liveBlocks{0};
std::atomic<size_t> g_liveBytes{0};
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_failCountdown{0};
std::atomic<bool> g_failAll{false};

// Stored right in front of every block so that HeapFree knows the size and the raw pointer.
struct BlockHeader {
  size_t size;
  void* raw;
};

// The compare-exchange lets exactly one caller take the countdown from 1 to 0, even with several
// threads allocating; a lost race reloads the value and tries again. Starting at 3, two calls pass
// and the third fails. While g_failAll is set, the countdown does not move.
bool ShouldFail() {
  if (g_failAll.load(std::memory_order_relaxed)) return true;
  uint64_t countdown = g_failCountdown.load(std::memory_order_relaxed);
  while (countdown != 0) {
    if (g_failCountdown.compare_exchange_weak(countdown, countdown - 1)) return countdown == 1;
  }
  return false;
}

}  // namespace

namespace Qo {

void* HeapAlloc(const char* /*file*/, int /*line*/, const char* /*function*/, size_t size, size_t alignment) {
  if (alignment == 0) alignment = 16;
  if ((alignment & (alignment - 1)) != 0) return nullptr;
  // The header ends where the block begins, so a block at least this aligned keeps the header
  // aligned as well.
  if (alignment < alignof(BlockHeader)) alignment = alignof(BlockHeader);
  const size_t overhead = alignment + sizeof(BlockHeader);
  // Keeps size + overhead from wrapping round to a small malloc. Requests rejected up to here do
  // not use up the failure countdown.
  if (size > std::numeric_limits<size_t>::max() - overhead) return nullptr;
  if (ShouldFail()) return nullptr;

  void* raw = std::malloc(size + overhead);
  if (raw == nullptr) return nullptr;
  const uintptr_t first = reinterpret_cast<uintptr_t>(raw) + sizeof(BlockHeader);
  // With a 16-byte header, raw 0x1010 and alignment 64, first is 0x1020, the block starts at
  // 0x1040 and its header at 0x1030.
  const uintptr_t aligned = (first + alignment - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
  auto* header = reinterpret_cast<BlockHeader*>(aligned) - 1;
  header->size = size;
  header->raw = raw;

  g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  g_liveBytes.fetch_add(size, std::memory_order_relaxed);
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<void*>(aligned);
}

void HeapFree(void* block) {
  if (block == nullptr) return;
  // Valid only for addresses HeapAlloc returned; for others the bytes in front are no header.
  const BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  g_liveBytes.fetch_sub(header->size, std::memory_order_relaxed);
  std::free(header->raw);
}

namespace HeapDebug {

size_t GetLiveBlockCount() { return g_liveBlocks.load(); }
size_t GetLiveByteCount() { return g_liveBytes.load(); }
uint64_t GetAllocationCount() { return g_allocations.load(); }
void FailNthAllocation(uint64_t n) { g_failCountdown.store(n); }
void FailAllAllocations(bool fail) { g_failAll.store(fail); }
// Disarms the countdown and returns what was left: 5 armed and two allocations made gives 3. Zero
// means it had fired or was not armed.
uint64_t TakeFailCountdown() { return g_failCountdown.exchange(0); }

}  // namespace HeapDebug

}  // namespace Qo

// Being noexcept, a null result makes the new expression yield null without running the
// constructor.
void* operator new(size_t size, const char* file, int line, const char* function) noexcept {
  return Qo::HeapAlloc(file, line, function, size, 16);
}

void* operator new[](size_t size, const char* file, int line, const char* function) noexcept {
  return Qo::HeapAlloc(file, line, function, size, 16);
}

// The language calls this matching form when a constructor throws inside the corresponding new
// expression.
void operator delete(void* block, const char*, int, const char*) noexcept { Qo::HeapFree(block); }

void operator delete[](void* block, const char*, int, const char*) noexcept { Qo::HeapFree(block); }

void* operator new[](size_t size, Qo::HeapArrayTag) noexcept { return Qo::HeapAlloc(nullptr, 0, nullptr, size, 16); }

void operator delete[](void* block, Qo::HeapArrayTag) noexcept { Qo::HeapFree(block); }
