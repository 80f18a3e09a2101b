// The kit's replaceable allocator hook. Every kit object, array and string buffer is allocated and
// freed through the installed allocator; the choice is locked while any allocation is alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include <windows.h>

namespace PPFX {

// No virtual destructor: the hook is never deleted through this type. A derived allocator may add
// one behind the three slots.
class CPfxMemoryAllocator {
 public:
  CPfxMemoryAllocator() = default;

  // Slot kept for derived allocators; nothing calls it.
  virtual void Reserved();
  virtual void* AllocateMemory(uint64_t size, const char* file, int line);
  virtual void FreeMemory(void* block);

  // Non-virtual front, always called on the installed allocator: counts live blocks. The tag
  // names what is being made, for the call site's record only.
  void* Allocate(uint64_t size, const char* file, int line, const char* tag);
  void Free(void* block);

  // Runs only when a constructor throws inside a kit new-expression: the block goes back.
  static void PlacementDelete(void* block, CPfxMemoryAllocator* allocator, const char* file, int line, const char* tag);
};

extern CPfxMemoryAllocator s_DefaultMemoryAllocator;
extern CPfxMemoryAllocator* s_pMemoryAllocator;
extern int32_t s_iMemoryAllocationCount;

// Destroys a kit object made through the allocator hook: virtual destructor, then the block goes
// back to the installed allocator. Null does nothing.
template <class T>
void PfxDelete(T* object) {
  if (object == nullptr) return;
  void* block = dynamic_cast<void*>(object);
  object->~T();
  s_pMemoryAllocator->Free(block);
}

// Kit arrays of plain elements (pointers, integers, plain records) carry their element count in
// the 8 bytes in front of the first element. Null when the allocator has no block.
//
// AllocateKitArrayForOverwrite leaves the elements as the allocator gives them: for arrays the
// caller writes whole before anything reads them, where clearing first would only touch every
// page of a large block twice.
template <class T>
T* AllocateKitArrayForOverwrite(uint32_t count, const char* file, int line, const char* tag) {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
  static_assert(alignof(T) <= sizeof(uint64_t), "the elements follow an 8-byte count");
  void* block = s_pMemoryAllocator->Allocate(sizeof(uint64_t) + sizeof(T) * count, file, line, tag);
  if (block == nullptr) return nullptr;
  *static_cast<uint64_t*>(block) = count;
  return reinterpret_cast<T*>(static_cast<uint8_t*>(block) + sizeof(uint64_t));
}

// The elements start zeroed.
template <class T>
T* AllocateKitArray(uint32_t count, const char* file, int line, const char* tag) {
  T* elements = AllocateKitArrayForOverwrite<T>(count, file, line, tag);
  if (elements != nullptr) std::memset(static_cast<void*>(elements), 0, sizeof(T) * count);
  return elements;
}

template <class T>
void FreeKitArray(T*& elements) {
  if (elements == nullptr) return;
  s_pMemoryAllocator->Free(reinterpret_cast<uint8_t*>(elements) - sizeof(uint64_t));
  elements = nullptr;
}

}  // namespace PPFX

// Installs an allocator (null selects the built-in one). E_FAIL while any kit allocation is alive.
HRESULT SetMemoryAllocator(PPFX::CPfxMemoryAllocator* allocator);

// Kit new-expressions: `PFX_NEW("CPostEffect::m_pRenderGlare") CRenderGlare(...)`. Non-throwing,
// so the expression yields null when the allocator has no block.
void* operator new(std::size_t size, PPFX::CPfxMemoryAllocator* allocator, const char* file, int line,
                   const char* tag) noexcept;
void operator delete(void* block, PPFX::CPfxMemoryAllocator* allocator, const char* file, int line,
                     const char* tag) noexcept;

#define PFX_NEW(tag) new (PPFX::s_pMemoryAllocator, PPFX_SOURCE_FILE, __LINE__, (tag))
