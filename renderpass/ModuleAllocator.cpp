// The module-wide allocation operators: everything the module allocates with a plain new (its
// containers, deleting destructors) comes from the engine heap. The link script (Module.map) makes
// them local to the module, so they bind only the module's own code and a host or test binary that
// loads the module keeps its ordinary allocator (on Linux an exported replacement would interpose
// process-wide).
#include <new>

#include "qocore/Heap.h"


namespace {

void* Allocate(std::size_t size, std::size_t alignment) {
  return Qo::HeapAlloc(nullptr, 0, nullptr, size, alignment < 16 ? 16 : alignment);
}

// Throwing forms must not return null; an exhausted engine heap is reported the standard way.
void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* block = Allocate(size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size, 16); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 16); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 16); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 16); }
void* operator new(std::size_t size, std::align_val_t align) {
  return AllocateOrThrow(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return AllocateOrThrow(size, static_cast<std::size_t>(align));
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(align));
}

void operator delete(void* block) noexcept { Qo::HeapFree(block); }
void operator delete[](void* block) noexcept { Qo::HeapFree(block); }
void operator delete(void* block, std::size_t) noexcept { Qo::HeapFree(block); }
void operator delete[](void* block, std::size_t) noexcept { Qo::HeapFree(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Qo::HeapFree(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Qo::HeapFree(block); }
void operator delete(void* block, std::align_val_t) noexcept { Qo::HeapFree(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Qo::HeapFree(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { Qo::HeapFree(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { Qo::HeapFree(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { Qo::HeapFree(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { Qo::HeapFree(block); }
