// The game-side cost of one frame of the post-effect bridge: the per-frame state flow
// (UpdateCurFramePostFxState, FeedbackCurFramePostFxState) around its two tasks, "Update PostEffect"
// and "Render PostEffect", recording their commands; against a memcpy of the bytes those commands
// carry by value, the 1232-byte state buffer and the 360-byte context descriptor. Each round records
// a batch of frames and copies the same number of records, in alternating order, and only then
// lets the device play the recorded frames (untimed). "bridge_frame_vs_memcpy" is the medians'
// quotient. Recording only.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "BenchCommon.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "postfx/PostFxInterface.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"
#include "qocore/GeDevice.h"
#include "qocore/Task.h"
#include "qocore/testing/StandIn.h"
#include "texutil/TexUtilPrograms.h"

namespace {

using Qo::PostFx::PostFxContextInitDescAligned;
using Qo::PostFx::PostFxInterface;
using Qo::PostFx::PostFxStateBufferAligned;

// Frames per timed batch: a frame lasts a few microseconds, a copy of its records far less, so a
// batch keeps both well above the clock's resolution.
constexpr int kFramesPerBatch = 16;
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 36;

struct Task {
  Qo::RenderPass::State* state;
  Qo::Eva::EmTask task;
};

// The two byte blocks a frame's commands carry by value, copied as one frame of records.
struct RecordCopies {
  alignas(16) unsigned char stateSource[sizeof(PostFxStateBufferAligned)];
  alignas(16) unsigned char descSource[sizeof(PostFxContextInitDescAligned)];
  alignas(16) unsigned char stateCopy[kFramesPerBatch][sizeof(PostFxStateBufferAligned)];
  alignas(16) unsigned char descCopy[kFramesPerBatch][sizeof(PostFxContextInitDescAligned)];
};
static_assert(sizeof(PostFxStateBufferAligned) + sizeof(PostFxContextInitDescAligned) == 1232 + 360);

void BM_PostFxBridgeFrameVsMemcpy(benchmark::State& state) {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  if (D3D11SWCreateDevice(0, &device, nullptr, &context) != S_OK) {
    state.SkipWithError("no software device");
    return;
  }
  // The kit's passes need their kernels when the device plays the recorded frames back.
  texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel);
  Qo::StandIn::ResetDrawContexts(1);
  Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
  framework->SetClientSize(kWidth, kHeight);
  framework->SetScreenSize(kWidth, kHeight);
  framework->SetViewport(0, 0, kWidth, kHeight);
  Qo::GE::Engine* engine = Qo::GE::Engine::GetInstance();
  engine->AttachNativeDevice(device, context);
  Qo::RenderPass::ClearTaskStates();
  const Qo::Eva::EmTaskSystemDesc desc{4, 1, 4, 16, 0};
  Qo::Eva::IEmTaskSystem* tasks = Qo::Eva::IEmTaskSystem::Instantiate(nullptr, -1, nullptr, &desc);
  auto* bridge = new (nullptr, -1, nullptr) PostFxInterface();
  Qo::Eva::EmDrawContext* drawContext = Qo::Eva::EmDraw::GetInstance()->GetContext(0);

  // The frame's output to the system buffer: the two tasks only.
  bridge->Initialize(Qo::PostFx::PostFxInitConfig{});
  bridge->MakePostFxRenderPassTaskState(0xffffff, 0x5500000, 1, 55, 56, nullptr);
  std::vector<Task> scheduled;
  for (uint32_t i = 0; tasks != nullptr && i < Qo::RenderPass::GetTaskStateCount(); ++i) {
    Qo::RenderPass::State* taskState = Qo::RenderPass::GetTaskState(static_cast<int>(i));
    Qo::Eva::EmTask task = tasks->CreateTask(taskState->key, 1, 1);
    const Qo::RenderPass::RenderTaskWork work{taskState->index};
    std::memcpy(task.GetWork(), &work, sizeof(work));
    scheduled.push_back({taskState, task});
  }
  std::stable_sort(scheduled.begin(), scheduled.end(),
                   [](const Task& a, const Task& b) { return a.state->key < b.state->key; });

  Qo::Eva::EmGeDeviceContext* gdc = drawContext->GetGDC();
  // The first frame asks the device to initialise the kit; from the second on the tasks record.
  gdc->BeginCommandBuffer();
  bridge->OnRenderFirst(drawContext);
  gdc->EndCommandBuffer();
  engine->Playback();

  if (bridge->IsContextInitialized() == 0 || scheduled.size() != 2) {
    state.SkipWithError("the bridge did not start");
  } else {
    auto records = std::make_unique<RecordCopies>();
    std::memset(records.get(), 0x5a, sizeof(RecordCopies));
    using Clock = std::chrono::steady_clock;
    benchcommon::InterleavedTimes times;
    int round = 0;
    for (auto _ : state) {
      double frames = 0.0, copies = 0.0;
      for (int k = 0; k < 2; ++k) {
        if ((round + k) % 2 == 0) {
          // Each frame in a command buffer of its own, as the frame opens and closes them; only the
          // bridge's part is timed.
          for (int f = 0; f < kFramesPerBatch; ++f) {
            gdc->BeginCommandBuffer();
            const auto start = Clock::now();
            bridge->UpdateCurFramePostFxState();
            for (Task& t : scheduled) t.state->procedure(t.task);
            bridge->FeedbackCurFramePostFxState();
            frames += std::chrono::duration<double>(Clock::now() - start).count();
            gdc->EndCommandBuffer();
          }
        } else {
          const auto start = Clock::now();
          for (int f = 0; f < kFramesPerBatch; ++f) {
            unsigned char* stateCopy = records->stateCopy[f];
            unsigned char* descCopy = records->descCopy[f];
            benchmark::DoNotOptimize(stateCopy);
            benchmark::DoNotOptimize(descCopy);
            std::memcpy(stateCopy, records->stateSource, sizeof(records->stateSource));
            std::memcpy(descCopy, records->descSource, sizeof(records->descSource));
            benchmark::ClobberMemory();
          }
          copies = std::chrono::duration<double>(Clock::now() - start).count();
        }
      }
      times.first.push_back(frames / kFramesPerBatch);
      times.second.push_back(copies / kFramesPerBatch);
      state.SetIterationTime(times.first.back());
      ++round;
      // The recorded frames are played (their command memory is freed only then), untimed.
      engine->Playback();
      Qo::StandIn::ClearCommandLogs();
      Qo::StandIn::ClearPlaybackLog();
    }
    benchcommon::ReportRatio(state, times, "bridge_frame", "memcpy");
  }

  delete bridge;
  if (tasks != nullptr) tasks->Release();
  Qo::RenderPass::ClearTaskStates();
  engine->DetachNativeDevice();
  context->Release();
  device->Release();
}
BENCHMARK(BM_PostFxBridgeFrameVsMemcpy)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(100);

}  // namespace
