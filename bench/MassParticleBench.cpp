// The particle update task with a full buffer (65,536 live particles, EmberParticles running),
// through the frame's two task procedures and the engine's playback on the software device,
// against the same frame without an update requested (the draw alone). Rounds interleave the two
// in rotating order; the medians, the ratio "step_vs_idle" (step frame time / idle frame time)
// and the CPU side of the step (recording: preset, manager, blocks, map walk; "cpu_share" of the
// step frame) are reported. The live count is checked before timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "BenchCommon.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "massptcl/MassiveParticlesInterface.h"
#include "qocore/Compute.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"
#include "qocore/Task.h"
#include "qocore/testing/StandIn.h"
#include "qoprograms/ParticlePrograms.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/framework/RenderPassFramework.h"
#include "renderpass/framework/Singleton.h"

namespace {

using benchcommon::Median;

using Qo::MassPtcl::MassiveParticlesInterface;

// The steady clock cannot be set back while a run is being timed. Whatever run returns is dropped,
// so it has to leave its result elsewhere.
template <class F>
double Seconds(F run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Owns the device, the context, the holder and the task system; particles and gdc are borrowed and
// not released here. All pointers start null, so the destructor also copes with a SetUp that
// stopped half way.
struct Frame {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  Qo::SingletonObjBase* holder = nullptr;
  MassiveParticlesInterface* particles = nullptr;
  Qo::Eva::IEmTaskSystem* system = nullptr;
  Qo::Eva::EmTask tasks[2];
  Qo::Eva::EmGeDeviceContext* gdc = nullptr;

  bool SetUp() {
    if (!Qo::StandIn::ResetDrawContexts(3)) return false;
    gdc = Qo::Eva::EmDraw::GetInstance()->GetContext(0)->GetGDC();
    if (D3D11SWCreateDevice(0, &device, nullptr, &context) != S_OK) return false;
    if (!qoprograms::RegisterParticlePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel,
                                              &d3d11sw::RegisterComputeKernel))
      return false;
    if (!Qo::GE::Engine::GetInstance()->AttachNativeDevice(device, context)) return false;
    common_render_settings::SetMassiveParticlesEnabled(1);
    // With the elapsed time pinned, a step covers 1/60 s whatever the wall clock says, so the
    // rounds do comparable work and the emission rate below can be worked out exactly.
    Qo::Afx::IFramework::GetInstance()->GetFrameTimer()->PinElapsedTime(1.0f / 60.0f);
    auto* made = Qo::SingletonObj<MassiveParticlesInterface>::Create();
    if (made == nullptr) return false;
    holder = made;
    particles = made->Get();
    particles->Initialize();
    Qo::RenderPass::Initialize();
    Qo::RenderPass::ClearTaskStates();
    particles->MakeMassiveParticleRenderPassTaskState(0xFFFFFF, 0x4390000, 1, 44, nullptr, nullptr);
    const Qo::Eva::EmTaskSystemDesc desc{4, 1, 4, 16, 0};
    system = Qo::Eva::IEmTaskSystem::Instantiate(nullptr, -1, nullptr, &desc);
    if (system == nullptr) return false;
    // Task i is built from state i, and Record finds the procedure again by the same index, so the
    // order of tasks must stay that of the states.
    for (int i = 0; i < 2; ++i) {
      const Qo::RenderPass::State* state = Qo::RenderPass::GetTaskState(i);
      tasks[i] = system->CreateTask(state->key, 1, 1);
      if (!tasks[i].IsValid()) return false;
      // The procedure is handed nothing but the task, so the index of its state travels in the
      // task's work area.
      const Qo::RenderPass::RenderTaskWork work{state->index};
      std::memcpy(tasks[i].GetWork(), &work, sizeof(work));
    }
    // Fill the buffer in one step with a long-lived host emitter, then let EmberParticles run.
    const uint64_t handle = particles->CreateClient();
    Qo::MassPtcl::MassiveParticlesClient* client = particles->GetClient(handle);
    client->SetActivity(MassiveParticlesInterface::PARTICLE_ACTIVITY_EMIT);
    Qo::MassPtcl::ParticleManager* manager = client->GetParticleManager();
    const uint64_t filler = manager->DeployEmitter();
    Qo::MassPtcl::ParticleEmitter* e = manager->GetEmitter(filler);
    if (e == nullptr) return false;
    // 65,536 x 60 particles a second over a pinned step of 1/60 s makes 65,536 particles, the
    // whole buffer in one step. Their 1000 s of life are 60,000 such steps, against 19 in a whole
    // run (4 here, 15 timed).
    e->SetEmissionNumPerSec(65536.0f * 60.0f);
    e->SetLifetimeSec(1000.0f);
    e->SetEmissionRadius(10.0f);
    e->SetEmissionDirRange(1.0f);
    Record(true);
    Play();
    // The filler goes only after its step has been recorded and played, since that step is the one
    // that emits.
    manager->ReleaseEmitter(filler);
    client->SetPreset(1, 0);
    for (int i = 0; i < 3; ++i) {
      Record(true);
      Play();
    }
    // Anything short of a full buffer fails the set-up, because the times would then stand for a
    // smaller load.
    return LiveCount() == MassiveParticlesInterface::c_max_particle_num;
  }

  // Both task procedures run whether or not a step is asked for; only the update request differs,
  // so an idle frame still records the draw. Playback is a separate call so that the recording can
  // be timed alone.
  void Record(bool step) {
    if (step) particles->RequestUpdate();
    gdc->BeginCommandBuffer();
    for (Qo::Eva::EmTask& task : tasks) Qo::RenderPass::GetTaskState(static_cast<int>(&task - tasks))->procedure(task);
    gdc->EndCommandBuffer();
  }
  void Play() { Qo::GE::Engine::GetInstance()->Playback(); }

  // Copies the five words of the indirect draw arguments to a staging buffer and returns word 1,
  // the instance count. CopyResource wants equal sizes, so the 20 bytes here must match the pool's
  // buffer. A failure yields 0, which the callers' comparison with the full count rejects.
  uint32_t LiveCount() {
    const uint32_t id = particles->GetResources().drawArguments;
    ID3D11Buffer* buffer = Qo::Eva::EmGenericBufferMemoryPool::GetInstance()->GetGenericBuffer(id)->GetBuffer();
    const D3D11_BUFFER_DESC desc{20, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
    ID3D11Buffer* staging = nullptr;
    if (FAILED(device->CreateBuffer(&desc, nullptr, &staging))) return 0;
    context->CopyResource(staging, buffer);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    uint32_t words[5] = {};
    if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
      std::memcpy(words, mapped.pData, sizeof(words));
      context->Unmap(staging, 0);
    }
    staging->Release();
    return words[1];
  }

  // The particle object goes first, while the task system and the device still exist, and the
  // engine lets go of the device before its last references are released here. The frame timer is
  // shared through the framework instance, so it is unpinned for whatever runs next.
  ~Frame() {
    delete holder;
    if (system != nullptr) system->Release();
    Qo::GE::Engine::GetInstance()->DetachNativeDevice();
    Qo::Afx::IFramework::GetInstance()->GetFrameTimer()->Unpin();
    if (context != nullptr) context->Release();
    if (device != nullptr) device->Release();
  }
};

void BM_MassParticleUpdateTask(benchmark::State& state) {
  Frame frame;
  if (!frame.SetUp()) {
    state.SkipWithError("the particle frame could not be set up with a full buffer");
    return;
  }
  std::vector<double> stepTimes, idleTimes, recordTimes;
  int round = 0;
  for (auto _ : state) {
    double step = 0.0, idle = 0.0, record = 0.0;
    for (int k = 0; k < 2; ++k) {
      // Round 0 runs the step first and the idle frame second, round 1 the other way about, so
      // neither side gains from a fixed place in the round.
      if ((round + k) % 2 == 0) {
        // The recording is timed by itself and then added to the playback, so step covers the
        // whole frame and record is a true part of it.
        record = Seconds([&] { frame.Record(true); });
        step = record + Seconds([&] { frame.Play(); });
      } else {
        idle = Seconds([&] {
          frame.Record(false);
          frame.Play();
        });
      }
    }
    stepTimes.push_back(step);
    idleTimes.push_back(idle);
    recordTimes.push_back(record);
    state.SetIterationTime(step);
    ++round;
  }
  // Checked again after the timing: had particles died on the way, the later rounds would have
  // updated fewer of them.
  if (frame.LiveCount() != MassiveParticlesInterface::c_max_particle_num) {
    state.SkipWithError("the buffer did not stay full");
    return;
  }
  const double stepMedian = Median(stepTimes), idleMedian = Median(idleTimes), recordMedian = Median(recordTimes);
  state.counters["step_ms"] = stepMedian * 1e3;
  state.counters["idle_ms"] = idleMedian * 1e3;
  // Both frames hold the draw, so a ratio of 1 would mean an update that costs nothing; 6 ms
  // against 2 ms gives 3.
  state.counters["step_vs_idle"] = stepMedian / idleMedian;
  state.counters["cpu_record_ms"] = recordMedian * 1e3;
  state.counters["cpu_share"] = recordMedian / stepMedian;
}

// With manual time the benchmark's own figure is the step frame given to SetIterationTime; the
// idle frame shows only in the counters.
BENCHMARK(BM_MassParticleUpdateTask)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

}  // namespace
