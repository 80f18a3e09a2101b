// The data controllers that hand heat-shimmer particles from their producers to the frame. The
// frame fetches one buffer per frame and copies it into command memory while producers already
// fill the next one; three buffers rotate so that a fetched buffer stays untouched until two more
// fetches have passed.
#pragma once

#include <cstdint>

#include "postfx/PostFxStateRecords.h"
#include "qocore/Sync.h"
#include "renderpass/framework/Export.h"

namespace Qo::PostFx {

// What a fetch hands over: the records of one buffer and their count.
struct PostFxHeatShimmerParticleList {
  const PostFxHeatShimmerParticle* particles = nullptr;
  int32_t count = 0;
};

class QO_RENDERPASS_API IPostFxDataCtrlr_Pelta {
 public:
  IPostFxDataCtrlr_Pelta() = default;
  IPostFxDataCtrlr_Pelta(const IPostFxDataCtrlr_Pelta&) = delete;
  IPostFxDataCtrlr_Pelta& operator=(const IPostFxDataCtrlr_Pelta&) = delete;
  virtual ~IPostFxDataCtrlr_Pelta();

  virtual void Resize(int capacity) = 0;
  virtual int GetCapacity() = 0;
  // 1 when the record was stored.
  virtual int Push(const PostFxHeatShimmerParticle* record) = 0;
  // The number of records stored (0 for a null source or n <= 0).
  virtual int PushArray(const PostFxHeatShimmerParticle* records, int n) = 0;
  virtual void Replace(const PostFxHeatShimmerParticle* records, int n) = 0;
  virtual void Clear() = 0;
  virtual void Fetch(PostFxHeatShimmerParticleList* out) = 0;
};

// For managers whose records carry no particle data.
class QO_RENDERPASS_API PostFxNullDataCtrlr_Pelta final : public IPostFxDataCtrlr_Pelta {
 public:
  PostFxNullDataCtrlr_Pelta() = default;
  ~PostFxNullDataCtrlr_Pelta() override;

  void Resize(int capacity) override;
  int GetCapacity() override;
  int Push(const PostFxHeatShimmerParticle* record) override;
  int PushArray(const PostFxHeatShimmerParticle* records, int n) override;
  void Replace(const PostFxHeatShimmerParticle* records, int n) override;
  void Clear() override;
  void Fetch(PostFxHeatShimmerParticleList* out) override;  // leaves out untouched
};

// Every public operation runs under the controller's own monitor, so producers may push from any
// thread while the frame fetches.
class QO_RENDERPASS_API PostFxDataCtrlr_Pelta final : public IPostFxDataCtrlr_Pelta {
 public:
  static constexpr int BUFFER_NUM = 3;
  static constexpr int DEFAULT_CAPACITY = 64;

  PostFxDataCtrlr_Pelta();
  ~PostFxDataCtrlr_Pelta() override;

  // Replaces the current buffer by one of `capacity` default records that keeps the first ones;
  // the other buffers follow when the rotation reaches them. A negative capacity is refused.
  void Resize(int capacity) override;
  int GetCapacity() override;
  int Push(const PostFxHeatShimmerParticle* record) override;
  // Stores what fits below the capacity; a null source or n <= 0 stores nothing.
  int PushArray(const PostFxHeatShimmerParticle* records, int n) override;
  // The records become the whole list; n = 0 empties it. A null source with n > 0 or a negative n
  // is refused and the list stays as it was.
  void Replace(const PostFxHeatShimmerParticle* records, int n) override;
  void Clear() override;
  // Hands over the current buffer and moves on to the next one; with nothing pushed out becomes
  // {null, 0} and nothing moves. A null out is ignored.
  void Fetch(PostFxHeatShimmerParticleList* out) override;

 private:
  int pushLocked(const PostFxHeatShimmerParticle* records, int n);
  // A buffer of `size` default records in place of buffer `index` (none for size 0), keeping the
  // first records when asked; false, and nothing changed, when the heap has no block.
  bool replaceBuffer(int index, int size, bool keepRecords);

  Qo::Monitor monitor_{0};
  PostFxHeatShimmerParticle* buffers_[BUFFER_NUM] = {};
  int bufferSizes_[BUFFER_NUM] = {};
  int current_ = 0;
  int capacity_ = 0;
  int count_ = 0;
};

}  // namespace Qo::PostFx
