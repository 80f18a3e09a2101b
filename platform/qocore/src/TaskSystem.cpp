/*
 * Keeps a list of tasks and runs their procedures in key order, or in a seeded shuffle of it.
 * EmTask is a thin handle onto a record the system owns; its methods do nothing or return null or
 * 0 when it has no record. CreateTask adds a record, RemoveTasks marks it, and Run gathers the
 * unmarked ones, sorts them, shuffles them if asked, calls each procedure and logs the pass.
 */
#include <algorithm>
#include <memory>
#include <new>
#include <random>

#include "qocore/Task.h"

namespace Qo::Eva {

namespace detail {
struct TaskRecord {
  uint32_t key, groupA, groupB, creation;
  const char* name = nullptr;
  EmTaskProcedure procedure = nullptr;
  bool removed = false;
  alignas(16) unsigned char work[EmTask::kWorkBytes] = {};
};
}  // namespace detail

void EmTask::SetName(const char* name) {
  if (record_ != nullptr) record_->name = name;
}
void EmTask::SetProcedure(EmTaskProcedure procedure) {
  if (record_ != nullptr) record_->procedure = procedure;
}
void* EmTask::GetWork() { return record_ == nullptr ? nullptr : record_->work; }
const char* EmTask::GetName() const { return record_ == nullptr ? nullptr : record_->name; }
uint32_t EmTask::GetKey() const { return record_ == nullptr ? 0 : record_->key; }

class EmTaskSystemImpl final : public IEmTaskSystem {
 public:
  explicit EmTaskSystemImpl(const EmTaskSystemDesc& desc) : desc_(desc) {}

  EmTask CreateTask(uint32_t key, uint32_t groupA, uint32_t groupB) override {
    // Removed tasks do not count against the limit, although their records remain.
    if (GetTaskCount() >= static_cast<size_t>(desc_.maxTasks)) return EmTask();
    auto record = std::make_unique<detail::TaskRecord>();
    record->key = key;
    record->groupA = groupA;
    record->groupB = groupB;
    record->creation = created_++;
    // Records live until Release, so that a handle kept past RemoveTasks never dangles.
    tasks_.push_back(std::move(record));
    return EmTask(tasks_.back().get());
  }

  void RemoveTasks(uint32_t groupA, uint32_t groupB, uint32_t) override {
    for (auto& task : tasks_) {
      if (task->groupA == groupA && task->groupB == groupB) task->removed = true;
    }
  }

  void Run() override {
    // A procedure that runs the system again would run itself again without end.
    if (running_) return;
    running_ = true;
    std::vector<detail::TaskRecord*> order;
    // The list is settled before the first procedure runs, so creating or removing tasks from
    // inside a procedure takes effect at the next Run. Records are held by pointer and stay put
    // when tasks_ grows.
    for (auto& task : tasks_) {
      if (!task->removed) order.push_back(task.get());
    }
    const auto byKey = [](const detail::TaskRecord* a, const detail::TaskRecord* b) {
      // Equal keys fall back on creation order; std::sort alone would not keep it.
      return a->key != b->key ? a->key < b->key : a->creation < b->creation;
    };
    std::sort(order.begin(), order.end(), byKey);
    Shuffle(order);
    // The reference stays valid because a nested Run returns before it could grow runLog_.
    std::vector<EmTaskRunEntry>& log = runLog_.emplace_back();
    for (detail::TaskRecord* task : order) {
      // A task without a procedure is skipped and does not appear in the log.
      if (task->procedure == nullptr) continue;
      log.push_back({task->key, task->creation, task->name});
      EmTask handle(task);
      task->procedure(handle);
    }
    running_ = false;
  }

  void Release() override { delete this; }

  void SetRunOrder(EmTaskRunOrder order, uint32_t seed) override {
    order_ = order;
    // The same seed and the same series of runs give the same orders again.
    random_.seed(seed);
  }

  size_t GetTaskCount() const override {
    return static_cast<size_t>(
        std::count_if(tasks_.begin(), tasks_.end(), [](const auto& task) { return !task->removed; }));
  }

  const std::vector<std::vector<EmTaskRunEntry>>& GetRunLog() const override { return runLog_; }

 private:
  // Expects the list sorted by key. ShuffleDrawingTasks mixes everything above kUpdateKeyLimit,
  // across keys, and leaves the tasks up to it in order. The remaining mode mixes only tasks with
  // equal keys: for keys 1, 1, 3, 3, 3 the first two may swap and the last three may mix, but no 3
  // comes before a 1.
  void Shuffle(std::vector<detail::TaskRecord*>& order) {
    if (order_ == EmTaskRunOrder::Sorted) return;
    auto begin = order.begin();
    if (order_ == EmTaskRunOrder::ShuffleDrawingTasks) {
      begin = std::find_if(order.begin(), order.end(), [](auto* task) { return task->key > kUpdateKeyLimit; });
      std::shuffle(begin, order.end(), random_);
      return;
    }
    while (begin != order.end()) {
      const uint32_t key = (*begin)->key;
      auto end = std::find_if(begin, order.end(), [key](auto* task) { return task->key != key; });
      std::shuffle(begin, end, random_);
      begin = end;
    }
  }

  EmTaskSystemDesc desc_;
  std::vector<std::unique_ptr<detail::TaskRecord>> tasks_;
  uint32_t created_ = 0;
  EmTaskRunOrder order_ = EmTaskRunOrder::Sorted;
  std::mt19937 random_;
  std::vector<std::vector<EmTaskRunEntry>> runLog_;
  bool running_ = false;
};

// Returns null for a missing description, a task limit below 1 or a failed allocation. The caller
// ends the system with Release, which deletes it.
IEmTaskSystem* IEmTaskSystem::Instantiate(const char*, int, const char*, const EmTaskSystemDesc* desc) {
  if (desc == nullptr || desc->maxTasks < 1) return nullptr;
  return new (std::nothrow) EmTaskSystemImpl(*desc);
}

}  // namespace Qo::Eva
