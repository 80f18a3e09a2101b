#include "CpuFeatures.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace d3d11sw {

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Reads CPUID itself: the compilers' feature-name built-ins do not agree on which names they
// accept, and the bits below are the same on every x86 processor.
bool DetectAvxF16c() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned kOsSavesState = 1u << 27;  // OSXSAVE: XGETBV may be executed
  constexpr unsigned kAvx = 1u << 28;
  constexpr unsigned kF16c = 1u << 29;
  constexpr unsigned kNeeded = kOsSavesState | kAvx | kF16c;
  if ((ecx & kNeeded) != kNeeded) return false;
  // XCR0 bit 1 (XMM state) and bit 2 (upper halves of the YMM registers): without both the
  // operating system does not keep the wide registers across a thread switch.
  uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  static_cast<void>(high);
  constexpr uint32_t kWideStateSaved = (1u << 1) | (1u << 2);
  return (low & kWideStateSaved) == kWideStateSaved;
}
#else
bool DetectAvxF16c() { return false; }
#endif

}  // namespace

bool HasAvxF16c() {
  static const bool has = DetectAvxF16c();
  return has;
}

}  // namespace d3d11sw
