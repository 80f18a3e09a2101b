// Engine tasks for the render pass's task States, made the way the render pass makes them: the
// State's key, and its pool index as the task's work record.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "qocore/Task.h"
#include "renderpass/framework/RenderPassFramework.h"

namespace rptest {

// Invalid when the system cannot make the task.
inline Qo::Eva::EmTask MakeStateTask(Qo::Eva::IEmTaskSystem* system, const Qo::RenderPass::State& state) {
  Qo::Eva::EmTask task = system->CreateTask(state.key, 1, 1);
  if (task.IsValid()) {
    const Qo::RenderPass::RenderTaskWork work{state.index};
    std::memcpy(task.GetWork(), &work, sizeof(work));
  }
  return task;
}

struct ScheduledState {
  Qo::RenderPass::State* state;
  Qo::Eva::EmTask task;
};

// Every State of the pool with its task, in the order the engine runs them: ascending key, pool
// order among equal keys. Empty when a task cannot be made.
inline std::vector<ScheduledState> ScheduleTaskStates(Qo::Eva::IEmTaskSystem* system) {
  std::vector<ScheduledState> scheduled;
  for (uint32_t i = 0; i < Qo::RenderPass::GetTaskStateCount(); ++i) {
    Qo::RenderPass::State* state = Qo::RenderPass::GetTaskState(static_cast<int>(i));
    const Qo::Eva::EmTask task = MakeStateTask(system, *state);
    if (!task.IsValid()) return {};
    scheduled.push_back({state, task});
  }
  std::stable_sort(scheduled.begin(), scheduled.end(), [](const ScheduledState& a, const ScheduledState& b) {
    return a.state->key < b.state->key;
  });
  return scheduled;
}

}  // namespace rptest
