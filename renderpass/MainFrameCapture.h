// Capture of the finished frame: on request, the "Main Frame Capture" render task copies a source
// canvas into the capture canvases (two, added by the canvas table) whose copy was asked for.
//
// The capture task joins the schedule on the host's request (MakeTask). The request is kept, not
// a filled State: the schedule's pool is emptied and rebuilt by every start, so the capture's
// State is made from the request each time the schedule is built, and at once when the schedule
// already runs. At most one capture State and one capture task exist at a time.
#pragma once

#include <cstdint>

#include "renderpass/framework/Export.h"

namespace Qo::Eva {
class EmTask;
class IEmTaskSystem;
}  // namespace Qo::Eva

namespace Qo::RenderPass {
struct State;
}

namespace Qo::Game::Common {

// The capture canvases in the order the canvas table adds them.
enum MainFrameCanvasTag : int32_t {
  MAIN_FRAME_CANVAS_TAG_0 = 0,
  MAIN_FRAME_CANVAS_TAG_1 = 1,
  MAIN_FRAME_CANVAS_TAG_NUM = 2,
};

class QO_RENDERPASS_API MainFrameCapture {
 public:
  static constexpr uint32_t CAPTURE_TASK_KEY = 0x6850000;
  static constexpr int32_t CAPTURE_SUB_SCENE = 60;  // "Main Frame Capture"
  static constexpr uint32_t CAPTURE_PASS = 1;

  MainFrameCapture();
  ~MainFrameCapture();
  MainFrameCapture(const MainFrameCapture&) = delete;
  MainFrameCapture& operator=(const MainFrameCapture&) = delete;

  // Appends a capture canvas; the entries double when full (a failed growth adds nothing).
  void AddCanvasInfo(unsigned int canvasHandle);
  // Asks for a copy into the entry at the next run of the capture task.
  void OnCapture(MainFrameCanvasTag tag);
  // 0xFFFFFFFF for a tag other than 0 and 1 or one whose canvas is not added yet.
  unsigned int GetCanvasHandle(MainFrameCanvasTag tag) const;
  // 1 once the capture task has copied a frame into the canvas since the last Reset.
  int ExistCapture(MainFrameCanvasTag tag) const;
  // Withdraws every request and forgets every copy.
  void Reset();
  // Forgets every copy and keeps the requests: at a device loss the capture canvases' pictures go
  // with the device's objects.
  void ForgetCopies();
  // Forgets the entries (the array stays for the next initialisation).
  void Finalize();

  // Asks for the capture task, copying from `sourceCanvasId`. Replaces an earlier request.
  void MakeTask(unsigned int sourceCanvasId);
  static void RenderMainFrameCapture(Qo::Eva::EmTask& task);

  // Schedule hooks of the render pass. AttachSchedule goes after the schedule's builders and
  // before the engine tasks are made from the pool: a kept request becomes its State there, and
  // until DetachSchedule a MakeTask makes (or renews) the capture's State and engine task at
  // once on `taskSystem`. DetachSchedule goes with the removal of the tasks; the request stays
  // for the next schedule.
  void AttachSchedule(Qo::Eva::IEmTaskSystem* taskSystem);
  void DetachSchedule();

 private:
  struct CaptureEntry {
    uint32_t canvasHandle;
    uint32_t requested;
    uint32_t captured;
  };

  bool isCountedTag(MainFrameCanvasTag tag) const;
  Qo::RenderPass::State* scheduledState() const;
  void fillTaskState(Qo::RenderPass::State& state) const;

  CaptureEntry* entries;
  uint32_t capacity;
  uint32_t count;

  bool hasRequest = false;
  uint32_t requestSource = 0xFFFFFFFFu;
  Qo::Eva::IEmTaskSystem* scheduleTaskSystem = nullptr;
  int32_t scheduleStateIndex = -1;
};

}  // namespace Qo::Game::Common
