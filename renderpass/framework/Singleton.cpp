/*
 * A growing array of owned holders, deleted in reverse order of appending when the list is
 * destroyed or released explicitly.
 */
#include "renderpass/framework/Singleton.h"

#include <algorithm>

namespace Qo {

SingletonObjList::~SingletonObjList() { releaseSingletonObjects(*this); }

int SingletonObjList::Reserve(uint32_t wanted) {
  if (wanted <= capacity) return 1;
  void* block = Qo::HeapAlloc(nullptr, -1, nullptr, sizeof(SingletonObjBase*) * wanted, 0);
  // The old block is still in place, so the list stays usable as it was.
  if (block == nullptr) return 0;
  auto* larger = static_cast<SingletonObjBase**>(block);
  std::copy_n(items, count, larger);
  Qo::HeapFree(items);
  items = larger;
  capacity = wanted;
  return 1;
}

int SingletonObjList::Append(SingletonObjBase* holder) {
  if (count == capacity && Reserve(std::max<uint32_t>(capacity * 2, 8)) == 0) return 0;
  items[count++] = holder;
  return 1;
}

void releaseSingletonObjects(SingletonObjList& list) {
  for (uint32_t i = list.count; i > 0; --i) {
    SingletonObjBase*& holder = list.items[i - 1];
    delete holder;
    // count is unchanged during the loop, so Get called from a later destructor finds null here,
    // not a freed holder.
    holder = nullptr;
  }
  Qo::HeapFree(list.items);
  list.items = nullptr;
  list.count = 0;
  list.capacity = 0;
}

}  // namespace Qo
