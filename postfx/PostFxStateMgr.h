// One post-effect record per screen, read and written by the scene and the host on the game thread
// (unlocked: nobody writes them while the frame's tasks run), with the data controller that feeds
// the records' per-frame data.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "postfx/PostFxDataCtrlr.h"
#include "postfx/PostFxStateRecords.h"
#include "qocore/Heap.h"

namespace Qo::PostFx {

template <class State, class IDataCtrlr, class DataCtrlr>
class PostFxStateMgr {
  static_assert(std::is_base_of_v<IDataCtrlr, DataCtrlr>);
  // The state array is an engine-heap array without a cookie, given back with HeapFree.
  static_assert(std::is_trivially_destructible_v<State> && std::is_trivially_copyable_v<State>);

 public:
  // A manager on the engine heap with `count` default states and a new controller, or null when
  // the heap has no block for the manager itself. A failed array or controller allocation leaves
  // that member null: the manager then ignores every access to it, and keeps the count it was given.
  static PostFxStateMgr* Create(uint32_t count) {
    void* block = Qo::HeapAlloc(nullptr, -1, nullptr, sizeof(PostFxStateMgr), alignof(PostFxStateMgr));
    if (block == nullptr) return nullptr;
    return ::new (block) PostFxStateMgr(count);
  }
  // Frees the array, deletes the controller and gives the manager back; null is ignored.
  static void Destroy(PostFxStateMgr* manager) {
    if (manager == nullptr) return;
    manager->~PostFxStateMgr();
    Qo::HeapFree(manager);
  }

  PostFxStateMgr(const PostFxStateMgr&) = delete;
  PostFxStateMgr& operator=(const PostFxStateMgr&) = delete;

  // Copies the state of a screen out; without an array or for an index at or above the count the
  // output stays as it was.
  void getState(State& out, unsigned index) const {
    if (states_ != nullptr && index < count_) out = states_[index];
  }
  // Copies a screen's state in under the same condition.
  void setState(const State& in, unsigned index) {
    if (states_ != nullptr && index < count_) states_[index] = in;
  }

  bool hasStates() const { return states_ != nullptr; }
  uint32_t getCount() const { return count_; }
  IDataCtrlr* getDataCtrlr() const { return dataCtrlr_; }

 private:
  explicit PostFxStateMgr(uint32_t count) : count_(count) {
    dataCtrlr_ = new (nullptr, -1, nullptr) DataCtrlr();
    states_ = new (Qo::heapArray) State[count];
  }
  ~PostFxStateMgr() {
    Qo::HeapFree(states_);
    states_ = nullptr;
    if (dataCtrlr_ != nullptr) {
      // The controller came from the engine heap whatever the binary's global delete is; its
      // virtual destructor still runs as the most derived one.
      dataCtrlr_->~IDataCtrlr();
      Qo::HeapFree(dataCtrlr_);
      dataCtrlr_ = nullptr;
    }
  }

  State* states_ = nullptr;
  IDataCtrlr* dataCtrlr_ = nullptr;
  uint32_t count_ = 0;
};

using PostFxPeltaStateMgr = PostFxStateMgr<PostFxState_Pelta, IPostFxDataCtrlr_Pelta, PostFxDataCtrlr_Pelta>;
using PostFxPeltaColorFilterStateMgr =
    PostFxStateMgr<PostFxColorFilterState_Pelta, IPostFxDataCtrlr_Pelta, PostFxNullDataCtrlr_Pelta>;

}  // namespace Qo::PostFx
