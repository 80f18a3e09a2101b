// The engine's task system. The stand-in runs tasks one at a time on the thread that calls Run:
// update tasks (keys up to kUpdateKeyLimit) first, then drawing tasks, each group in ascending key
// and, for equal keys, in creation order. Test options shuffle that order to show that the device
// stream does not depend on it.
#pragma once

#include <cstdint>
#include <vector>

#include "qocore/Export.h"

namespace Qo::Eva {

class EmTask;
using EmTaskProcedure = void (*)(EmTask& task);

namespace detail {
struct TaskRecord;
}

// A handle on one task; copies refer to the same task. A default handle refers to none, and its
// setters do nothing.
class QOCORE_API EmTask {
 public:
  EmTask() = default;
  EmTask(const EmTask&) = default;
  EmTask& operator=(const EmTask&) = default;

  // The name is kept by address (a literal), not copied.
  void SetName(const char* name);
  void SetProcedure(EmTaskProcedure procedure);
  // The task's work area (kWorkBytes, zeroed at creation); null for a default handle.
  void* GetWork();
  const char* GetName() const;
  uint32_t GetKey() const;
  bool IsValid() const { return record_ != nullptr; }

  static constexpr size_t kWorkBytes = 64;

 private:
  friend class EmTaskSystemImpl;
  explicit EmTask(detail::TaskRecord* record) : record_(record) {}
  detail::TaskRecord* record_ = nullptr;
};

// Five words: task capacity, worker threads, groups, work words, flags. The stand-in honours the
// capacity and keeps the rest.
struct EmTaskSystemDesc {
  int32_t maxTasks;
  int32_t maxThreads;
  int32_t maxGroups;
  int32_t workWords;
  int32_t flags;
};

enum class EmTaskRunOrder : uint8_t {
  Sorted,               // ascending key, creation order among equal keys
  ShuffleEqualKeys,     // ascending key, tasks of equal key in a random order
  ShuffleDrawingTasks,  // update tasks sorted, then every drawing task in a random order
};

// One task as the run log keeps it.
struct EmTaskRunEntry {
  uint32_t key;
  uint32_t creation;  // creation number within the system
  const char* name;
};

class QOCORE_API IEmTaskSystem {
 public:
  static constexpr uint32_t kUpdateKeyLimit = 0xFFFFFFu;

  // A new task system; null for a null description, a capacity below 1, or no memory.
  static IEmTaskSystem* Instantiate(const char* file, int line, const char* function, const EmTaskSystemDesc* desc);

  // A new task with its key and two group words; a default handle when the capacity is reached.
  virtual EmTask CreateTask(uint32_t key, uint32_t groupA, uint32_t groupB) = 0;
  // Removes every task made with the two group words (the third word is passed through). A
  // removed task does not run from the next Run on.
  virtual void RemoveTasks(uint32_t groupA, uint32_t groupB, uint32_t flags) = 0;
  // Runs every task once, one at a time; returns when all have finished. Tasks without a
  // procedure are skipped; a Run from inside a task's procedure does nothing.
  virtual void Run() = 0;
  // Destroys the system and its tasks; every EmTask handle becomes invalid.
  virtual void Release() = 0;

  // Stand-in controls and records.
  virtual void SetRunOrder(EmTaskRunOrder order, uint32_t seed) = 0;
  virtual size_t GetTaskCount() const = 0;  // tasks not removed
  virtual const std::vector<std::vector<EmTaskRunEntry>>& GetRunLog() const = 0;

 protected:
  virtual ~IEmTaskSystem() = default;
};

}  // namespace Qo::Eva
