/*
 * Runs the capture of a source canvas into capture canvases through a real schedule and looks at
 * the draws that come out. MakeTask keeps the source as a request, which becomes one State and one
 * task while a schedule is attached; OnCapture marks an entry, and the next run copies the source
 * into the marked entries and uses the marks up. ExistCapture then tells whether an entry holds a
 * copy. State pool, canvas portfolio and sampler pool are shared by the whole process, so the
 * order of start and stop matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Heap.h"
#include "qocore/Sampler.h"
#include "qocore/Task.h"
#include "qocore/testing/Simulator.h"
#include "qocore/testing/StandIn.h"
#include "renderpass/MainFrameCapture.h"
#include "renderpass/framework/RenderPassFramework.h"

namespace {

using Qo::Eva::EmCanvasPortfolio;
using Qo::Game::Common::MainFrameCanvasTag;
using Qo::Game::Common::MainFrameCapture;
using Qo::StandIn::SimEvent;
using Qo::StandIn::SimEventKind;

constexpr MainFrameCanvasTag kTag0 = Qo::Game::Common::MAIN_FRAME_CANVAS_TAG_0;
constexpr MainFrameCanvasTag kTag1 = Qo::Game::Common::MAIN_FRAME_CANVAS_TAG_1;
// What GetCanvasHandle answers for a tag that has no entry.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// The engine stand-in with a task system, a source canvas and two capture canvases; the render
// pass's start and stop reduced to what concerns the capture.
struct MainFrameCaptureTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(Qo::StandIn::ResetDrawContexts(3));
    EmCanvasPortfolio::GetInstance()->Reset();
    Qo::Eva::EmDraw::GetInstance()->SetFullScreenSize(64, 32);
    context = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
    Qo::RenderPass::Initialize();
    const Qo::Eva::EmTaskSystemDesc desc{256, 1, 1, 16, 0};
    taskSystem = Qo::Eva::IEmTaskSystem::Instantiate(nullptr, -1, nullptr, &desc);
    ASSERT_NE(taskSystem, nullptr);
    source = MakeCanvas();
    captures[0] = MakeCanvas();
    captures[1] = MakeCanvas();
  }
  // Stop comes before Release because the capture and the scheduled tasks still refer to the task
  // system. Some tests have stopped already, so Stop must bear a second call.
  void TearDown() override {
    Stop();
    taskSystem->Release();
  }

  // Uses EXPECT because an ASSERT cannot be used in a function that returns a value. The size
  // equals the full-screen size set in SetUp.
  static uint32_t MakeCanvas() {
    Qo::Eva::EmResult result = 0;
    const uint32_t handle = EmCanvasPortfolio::GetInstance()->CreateAddCanvas({0, 0, 0, 64, 32, {}}, result);
    EXPECT_EQ(result, 0);
    return handle;
  }
  void AddBothCanvases() {
    capture.AddCanvasInfo(captures[0]);
    capture.AddCanvasInfo(captures[1]);
  }

  // The capture learns of the task system before the tasks are created. When both calls are done,
  // a source kept by an earlier MakeTask has its State and its task.
  void Start() {
    capture.AttachSchedule(taskSystem);
    Qo::RenderPass::CreateTasks(taskSystem, 0x4000, 512);
  }
  // Tasks leave the schedule first and the pool is emptied last, so no scheduled task is left
  // pointing at a cleared State.
  void Stop() {
    Qo::RenderPass::RemoveTasks(taskSystem);
    capture.DetachSchedule();
    Qo::RenderPass::ClearTaskStates();
  }

  // Runs the schedule for one frame and gives the draws the device would play.
  std::vector<SimEvent> FrameDraws() {
    // Run has to lie between begin and end, since the tasks record into this command buffer; the
    // simulator then plays back the finished frame. Events other than draws are dropped, so tests
    // can count copies by the size of the result.
    context->GetGDC()->BeginCommandBuffer();
    taskSystem->Run();
    context->GetGDC()->EndCommandBuffer();
    std::vector<SimEvent> draws;
    for (SimEvent& event : Qo::StandIn::SimulateFrame(0, Qo::StandIn::GetCurrentFrame(0))) {
      if (event.kind == SimEventKind::Draw) draws.push_back(std::move(event));
    }
    return draws;
  }

  // The capture's State: the last one handed out.
  static Qo::RenderPass::State* CaptureState() {
    // Gives null while no State has been handed out. The result belongs to the pool, and
    // ClearTaskStates in Stop ends its use.
    const uint32_t count = Qo::RenderPass::GetTaskStateCount();
    return count == 0 ? nullptr : Qo::RenderPass::GetTaskState(static_cast<int>(count) - 1);
  }

  Qo::Eva::EmDrawContext* context = nullptr;
  Qo::Eva::IEmTaskSystem* taskSystem = nullptr;
  uint32_t source = 0;
  uint32_t captures[2] = {};
  MainFrameCapture capture;
};

TEST_F(MainFrameCaptureTest, TheCaptureStateCopiesTheSourceThroughItsOwnSampler) {
  AddBothCanvases();
  capture.MakeTask(source);
  Start();
  const Qo::RenderPass::State* state = CaptureState();
  ASSERT_NE(state, nullptr);
  EXPECT_STREQ(state->name, "Main Frame Capture");
  EXPECT_EQ(state->key, 0x6850000u);
  EXPECT_EQ(state->subScene, 60);
  EXPECT_EQ(state->pass, 1u);
  // Masked so that further flags in the block do not fail the check.
  EXPECT_EQ(state->beginBlock.flags & Qo::RenderPass::BIND_TEXTURES, Qo::RenderPass::BIND_TEXTURES);
  EXPECT_EQ(state->beginBlock.textureCount, 1u);
  const Qo::RenderPass::TextureBinding& texture = state->beginBlock.textures[0];
  EXPECT_EQ(texture.handle, source);
  EXPECT_EQ(texture.slot, 0);

  Qo::GE::SamplerCreationDesc desc{};
  ASSERT_TRUE(Qo::Eva::EmSamplerMemoryPool::GetInstance()->GetDesc(state->beginBlock.samplers[0], desc));
  EXPECT_EQ(desc.addressU, 3);
  EXPECT_EQ(desc.addressV, 3);
  EXPECT_EQ(desc.minFilter, 2);
  EXPECT_EQ(desc.magFilter, 2);
  EXPECT_EQ(desc.mipFilter, 1);
  EXPECT_EQ(taskSystem->GetTaskCount(), 1u);
}

TEST_F(MainFrameCaptureTest, OneRunServesEveryRequestAndLaterRequestsWaitForTheNextFrame) {
  AddBothCanvases();
  capture.MakeTask(source);
  Start();
  const Qo::RenderPass::State* state = CaptureState();
  ASSERT_NE(state, nullptr);
  // Asked for in reverse on purpose: the draws below come in the order of the entries, not of the
  // requests.
  capture.OnCapture(kTag1);
  capture.OnCapture(kTag0);
  EXPECT_EQ(capture.ExistCapture(kTag0), 0);

  const auto draws = FrameDraws();
  ASSERT_EQ(draws.size(), 2u);
  // The second and third numbers are the subScene and pass of the State, the last follows from its
  // index: index 0 gives 4, index 3 gives 16.
  const Qo::Eva::Priority band{0, 60, 1, static_cast<uint32_t>(4 * state->index + 4)};
  for (size_t i = 0; i < draws.size(); ++i) {
    const auto& snapshot = draws[i].state;
    EXPECT_EQ(snapshot.render.targetCanvases[0], captures[i]) << i;
    EXPECT_EQ(snapshot.stages[0].texture.kind, Qo::StandIn::TextureBinding::Canvas) << i;
    EXPECT_EQ(snapshot.stages[0].texture.value, source) << i;
    EXPECT_EQ(snapshot.samplers[Qo::GE::kPixelStage][0], state->beginBlock.samplers[0]) << i;
    EXPECT_EQ(snapshot.commonMaterial, 22) << i;
    EXPECT_EQ(snapshot.commonMaterialMode, 0) << i;
    EXPECT_EQ(draws[i].command.priority, band) << i;
  }
  EXPECT_EQ(capture.ExistCapture(kTag0), 1);
  EXPECT_EQ(capture.ExistCapture(kTag1), 1);
  // The pass must hand the back buffer targets back after drawing into the captures, or later
  // draws would land in the last capture canvas.
  EXPECT_TRUE(context->GetGDC()->GetStateShadow().backBufferTargets);

  // No new request, no draw: the first run used up both marks.
  EXPECT_TRUE(FrameDraws().empty());
  capture.OnCapture(kTag1);
  const auto next = FrameDraws();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].state.render.targetCanvases[0], captures[1]);
}

TEST_F(MainFrameCaptureTest, ResetWithdrawsRequestsAndCopiesAndFinalizeSilencesTheTask) {
  AddBothCanvases();
  capture.MakeTask(source);
  Start();
  capture.OnCapture(kTag0);
  ASSERT_EQ(FrameDraws().size(), 1u);
  // Reset has to clear two things here: the finished copy of tag 0 and the open request of tag 1.
  capture.OnCapture(kTag1);
  capture.Reset();
  EXPECT_EQ(capture.ExistCapture(kTag0), 0);
  EXPECT_TRUE(FrameDraws().empty());

  capture.OnCapture(kTag0);
  capture.Finalize();
  // Empties the log first, so that whatever it holds afterwards was recorded by the run that
  // follows Finalize.
  Qo::StandIn::ClearCommandLogs();
  EXPECT_TRUE(FrameDraws().empty());
  EXPECT_TRUE(Qo::StandIn::GetCommandLog(0).empty());  // returned before binding anything
  EXPECT_EQ(capture.GetCanvasHandle(kTag0), kNone);
}

TEST_F(MainFrameCaptureTest, EntriesAreAnsweredOnlyForAddedCanvasesOfTagsZeroAndOne) {
  capture.AddCanvasInfo(captures[0]);
  EXPECT_EQ(capture.GetCanvasHandle(kTag0), captures[0]);
  EXPECT_EQ(capture.GetCanvasHandle(kTag1), kNone);  // room for one entry only so far
  EXPECT_EQ(capture.ExistCapture(kTag1), 0);
  // Entry 1 does not exist yet, so this request is dropped; it must not come alive when the second
  // canvas is added.
  capture.OnCapture(kTag1);

  capture.AddCanvasInfo(captures[1]);
  EXPECT_EQ(capture.GetCanvasHandle(kTag1), captures[1]);
  for (int tag : {-1, 2, 7}) {
    EXPECT_EQ(capture.GetCanvasHandle(static_cast<MainFrameCanvasTag>(tag)), kNone) << tag;
    EXPECT_EQ(capture.ExistCapture(static_cast<MainFrameCanvasTag>(tag)), 0) << tag;
    capture.OnCapture(static_cast<MainFrameCanvasTag>(tag));
  }
  capture.MakeTask(source);
  Start();
  EXPECT_TRUE(FrameDraws().empty());  // none of those requests was taken
}

TEST_F(MainFrameCaptureTest, EntriesDoubleWhenFullAndKeepWhatTheyHeld) {
  AddBothCanvases();
  const uint32_t third = MakeCanvas();
  // Two entries fill the room for two, so the next one must allocate. The failed attempt is not
  // counted, which is why both calls together raise the count by 1 only.
  uint64_t allocations = Qo::HeapDebug::GetAllocationCount();
  Qo::HeapDebug::FailNthAllocation(1);
  capture.AddCanvasInfo(third);  // cannot grow: not added
  capture.AddCanvasInfo(third);  // grows to four
  EXPECT_EQ(Qo::HeapDebug::GetAllocationCount(), allocations + 1);
  allocations = Qo::HeapDebug::GetAllocationCount();
  // The fourth entry fits the room for four and needs no allocation.
  capture.AddCanvasInfo(third);
  EXPECT_EQ(Qo::HeapDebug::GetAllocationCount(), allocations);
  EXPECT_EQ(capture.GetCanvasHandle(kTag0), captures[0]);
  EXPECT_EQ(capture.GetCanvasHandle(kTag1), captures[1]);

  // Entries 2 and 3 exist (both the third canvas), entry 4 does not.
  capture.MakeTask(source);
  Start();
  // OnCapture goes by the entries that exist, so tags 2 and 3 are taken here and only 4 is
  // dropped.
  for (int tag : {0, 1, 2, 3, 4}) capture.OnCapture(static_cast<MainFrameCanvasTag>(tag));
  const auto draws = FrameDraws();
  ASSERT_EQ(draws.size(), 4u);
  const uint32_t targets[] = {captures[0], captures[1], third, third};
  for (size_t i = 0; i < draws.size(); ++i) EXPECT_EQ(draws[i].state.render.targetCanvases[0], targets[i]) << i;
}

TEST_F(MainFrameCaptureTest, ACanvasTheEngineCannotBindGetsNoCopy) {
  // A handle that MakeCanvas never gave out. The entry is stored all the same and is passed over
  // only when the copy is due, without stopping the entry after it.
  capture.AddCanvasInfo(0xBADu);
  capture.AddCanvasInfo(captures[1]);
  capture.MakeTask(source);
  Start();
  capture.OnCapture(kTag0);
  capture.OnCapture(kTag1);
  const auto draws = FrameDraws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].state.render.targetCanvases[0], captures[1]);
  EXPECT_EQ(capture.ExistCapture(kTag0), 0);
  EXPECT_TRUE(FrameDraws().empty());  // the request is used up
}

// A source the host removed after asking: nothing is bound or copied (the engine would refuse the
// dead canvas), and the request waits for a source that lives.
TEST_F(MainFrameCaptureTest, ARemovedSourceIsNeitherBoundNorCopied) {
  AddBothCanvases();
  capture.MakeTask(source);
  Start();
  // Removed after Start, so the State already names the source and the check has to happen in the
  // run itself.
  ASSERT_TRUE(EmCanvasPortfolio::GetInstance()->Remove(source, false));
  capture.OnCapture(kTag0);
  EXPECT_TRUE(FrameDraws().empty());
  EXPECT_EQ(capture.ExistCapture(kTag0), 0);
  const uint32_t other = MakeCanvas();
  // Only the source is replaced; the request made for tag 0 before still stands and is served by
  // the next run.
  capture.MakeTask(other);
  const auto draws = FrameDraws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].state.render.targetCanvases[0], captures[0]);
  EXPECT_EQ(capture.ExistCapture(kTag0), 1);
}

// The request is kept rather than a State: it survives the emptying of the pool at every start,
// a later request replaces it, and at most one capture State and task exist.
TEST_F(MainFrameCaptureTest, TheRequestBecomesOneStateAndOneTaskWheneverTheScheduleIsBuilt) {
  AddBothCanvases();
  capture.MakeTask(source);
  // No schedule is attached yet, so the source is merely remembered.
  EXPECT_EQ(Qo::RenderPass::GetTaskStateCount(), 0u);
  Start();
  ASSERT_EQ(Qo::RenderPass::GetTaskStateCount(), 1u);
  EXPECT_EQ(taskSystem->GetTaskCount(), 1u);

  const uint32_t other = MakeCanvas();
  // Counted before the second request, to show that the capture keeps its sampler instead of
  // creating one per request.
  const size_t samplers = Qo::Eva::EmSamplerMemoryPool::GetInstance()->GetLiveSamplers().size();
  capture.MakeTask(other);
  EXPECT_EQ(Qo::RenderPass::GetTaskStateCount(), 1u);
  EXPECT_EQ(taskSystem->GetTaskCount(), 1u);
  EXPECT_EQ(CaptureState()->beginBlock.textures[0].handle, other);
  EXPECT_EQ(Qo::Eva::EmSamplerMemoryPool::GetInstance()->GetLiveSamplers().size(), samplers);

  // Stop clears the pool and with it the State, so the restart can rely only on the remembered
  // source.
  Stop();
  EXPECT_EQ(taskSystem->GetTaskCount(), 0u);
  Start();  // a restart builds it again from the latest request
  ASSERT_EQ(Qo::RenderPass::GetTaskStateCount(), 1u);
  EXPECT_EQ(CaptureState()->beginBlock.textures[0].handle, other);
  capture.OnCapture(kTag0);
  const auto draws = FrameDraws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].state.stages[0].texture.value, other);
}

TEST_F(MainFrameCaptureTest, ARequestWhileTheScheduleRunsAddsItsTaskAtOnceAndStopRemovesIt) {
  AddBothCanvases();
  Start();
  EXPECT_EQ(Qo::RenderPass::GetTaskStateCount(), 0u);
  capture.MakeTask(source);
  EXPECT_EQ(Qo::RenderPass::GetTaskStateCount(), 1u);
  EXPECT_EQ(taskSystem->GetTaskCount(), 1u);
  capture.OnCapture(kTag0);
  EXPECT_EQ(FrameDraws().size(), 1u);

  Stop();
  EXPECT_EQ(taskSystem->GetTaskCount(), 0u);
  capture.MakeTask(source);  // stopped: kept for the next start only
  EXPECT_EQ(Qo::RenderPass::GetTaskStateCount(), 0u);
  EXPECT_EQ(taskSystem->GetTaskCount(), 0u);
}

TEST_F(MainFrameCaptureTest, AFullPoolLeavesTheRequestWithoutATask) {
  AddBothCanvases();
  Start();
  // Takes States until none is left, so that MakeTask finds no room. It must then add no task,
  // since a task would have no State to run from.
  while (Qo::RenderPass::GetTaskStateCount() < Qo::RenderPass::TASK_STATE_POOL_SIZE) {
    Qo::RenderPass::GetNextTaskState();
  }
  capture.MakeTask(source);
  EXPECT_EQ(taskSystem->GetTaskCount(), 0u);
  EXPECT_EQ(Qo::RenderPass::GetTaskStateCount(), Qo::RenderPass::TASK_STATE_POOL_SIZE);
}

}  // namespace
