// The toon renderer's frame over as many prepared Dytc units as the frame's 160 toon canvases
// allow (53 units of three canvases), each holding a main and a blend cluster at a blend ratio:
// frames with nothing changed since the last one interleaved with frames where a few units' ratios
// changed. The changed frame is reported as a ratio to the unchanged one ("vs_unchanged"), and the
// unchanged frame per unit ("ns_per_unchanged_unit"): unchanged units cost only their dirty test
// (and the pool scan), so the ratio is the price of the few redraws.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "dyntoon/DynToonRendererInterface.h"
#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/GeDevice.h"
#include "qocore/testing/StandIn.h"
#include "renderpass/framework/RenderPassFramework.h"

namespace {

using namespace Qo::DynToon;

constexpr int kCanvases = 160;
constexpr int kUnits = kCanvases / 3;
constexpr int kChanged = 4;

// The renderer's frame drawing as the render task runs it, with the protected entry exposed.
struct BenchRenderer : DynToonRendererInterface {
  void Frame() { render(); }
};

struct Scene {
  std::unique_ptr<BenchRenderer> renderer;
  DynToonContainer container;
  std::vector<std::unique_ptr<DynToonRUController>> controllers;

  bool SetUp() {
    if (!Qo::StandIn::ResetDrawContexts(1)) return false;
    Qo::Eva::EmCanvasPortfolio::GetInstance()->Reset();
    Qo::RenderPass::Initialize();
    renderer = std::make_unique<BenchRenderer>();
    renderer->Initialize({16, 1});
    for (int i = 0; i < kCanvases; ++i) {
      Qo::Eva::EmResult result = 0;
      const uint32_t handle =
          Qo::Eva::EmCanvasPortfolio::GetInstance()->CreateAddCanvas({0, 0, 0, 128, 32, {}}, result);
      if (result != 0) return false;
      renderer->RegisterCanvas(handle);
    }
    for (int c = 0; c < 2; ++c) {
      DynToonCluster& cluster = *container.GetToonCluster(container.CreateAddDynToonCluster());
      for (uint32_t b = 0; b < 8; ++b) {
        for (uint32_t l = 0; l < 4; ++l) {
          cluster.GetBlock(b).GetLine(l).CreateAddTone({0.0f, 0.4f, 0xFF203040u + b});
          cluster.GetBlock(b).GetLine(l).CreateAddTone({0.6f, 1.0f, 0xFFC0B0A0u - l});
        }
      }
    }
    for (int u = 0; u < kUnits; ++u) {
      controllers.push_back(std::make_unique<DynToonRUController>());
      if (!renderer->PrepareToonRenderingUnit(controllers.back().get(), &container)) return false;
      controllers.back()->SetMainCluster(0);
      controllers.back()->SetBlendCluster(1);
      controllers.back()->SetBlendRatio(0.5f);
    }
    Run();  // the first frame draws everything
    return true;
  }

  void TearDown() {
    controllers.clear();
    renderer.reset();
    Qo::Eva::EmCanvasPortfolio::GetInstance()->Reset();
  }

  // One frame; returns the nanoseconds of render() alone. Afterwards the frame is played so that
  // its command memory goes, and the logs are dropped.
  double Run() {
    Qo::Eva::EmGeDeviceContext* device = Qo::Eva::EmDraw::GetInstance()->GetContext(0)->GetGeDeviceContext();
    device->BeginCommandBuffer();
    const auto start = std::chrono::steady_clock::now();
    renderer->Frame();
    const double elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    device->EndCommandBuffer();
    Qo::GE::Engine::GetInstance()->Playback();
    Qo::StandIn::ClearCommandLogs();
    return elapsed;
  }
};

// Every iteration plays an unchanged frame and a frame with a few changed units, interleaved, so
// both see the same machine state; the iteration time is the changed frame's.
void BM_DynToonRenderFewChangedVsUnchanged(benchmark::State& state) {
  Scene scene;
  if (!scene.SetUp()) {
    state.SkipWithError("set-up failed");
    scene.TearDown();
    return;
  }
  float ratio = 0.5f;
  double unchanged = 0.0, changed = 0.0;
  for (auto _ : state) {
    unchanged += scene.Run();
    ratio = ratio == 0.5f ? 0.25f : 0.5f;
    for (int u = 0; u < kChanged; ++u) {
      scene.controllers[static_cast<size_t>(u * (kUnits / kChanged))]->SetBlendRatio(ratio);
    }
    const double frame = scene.Run();
    changed += frame;
    state.SetIterationTime(frame * 1e-9);
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["unchanged_ns"] = unchanged / frames;
  state.counters["ns_per_unchanged_unit"] = unchanged / frames / kUnits;
  state.counters["vs_unchanged"] = changed / unchanged;
  scene.TearDown();
}

BENCHMARK(BM_DynToonRenderFewChangedVsUnchanged)->UseManualTime()->Iterations(5000)->Repetitions(3);

}  // namespace
