// Runs inside a library built like the module: what it allocates with plain new must come from
// the engine heap and go back to it.
#include <vector>

#include "ModuleProbe.h"
#include "ppfx.h"
#include "qocore/Heap.h"

namespace {
// Keeps the optimiser from eliding a new/delete pair.
void Escape(void* p) { asm volatile("" : : "g"(p) : "memory"); }
}  // namespace

extern "C" __attribute__((visibility("default"))) ModuleProbeCounts ModuleProbe_NewAndDelete() {
  ModuleProbeCounts counts{};
  counts.before = Qo::HeapDebug::GetLiveBlockCount();
  PPFX::IPfxAbstractInterface* object = new PPFX::IPfxInterface();
  auto* values = new std::vector<int>(100, 7);
  Escape(object);
  Escape(values);
  counts.during = Qo::HeapDebug::GetLiveBlockCount();
  delete values;
  delete object;  // deleting destructor: the block goes back through the module's operator delete
  counts.after = Qo::HeapDebug::GetLiveBlockCount();
  return counts;
}
