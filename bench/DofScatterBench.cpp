// The depth of field's scatter-mode attach (CreateDeviceResources: quad buffers, eclipse texture,
// six optical bokeh images and the 4 x 4 polygon lookup chain, all built on the CPU) against
// building one 128 x 128 RGBA8 mip chain with GPUTexUtil_Build2DMipmaps in the same run, on the
// software device. Each iteration times both, the order alternating; reported are the medians and
// "attach_vs_mips", the attach's seconds over the mip chain's.
//
// BM_DofScatterDrawThreads: the scatter draws of the frame benchmark's frame (texutil.ps.ScatterCoc,
// one draw per scatter level, the points as the frame submits them), timed by the device's journal
// at 1, 2, 4 and 8 threads. The thread counts take turns frame by frame (the order turning each
// round), so that the machine's load falls on all of them alike; reported are the medians of the
// scatter draws' device time per frame, and "speedup_N" as the 1-thread time over the N-thread one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "FrameRig.h"
#include "Program.h"  // the device's own program objects, for the kernel names in the journal
#include "GPUDepthOfField.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceTexture.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "d3d11sw.h"
#include "texutil/TexUtilPrograms.h"

namespace {

constexpr uint32_t kWidth = 320, kHeight = 180;

class ScatterRig {
 public:
  bool Open() {
    texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel);
    if (D3D11SWCreateDevice(0, &m_device, nullptr, &m_context) != S_OK) return false;
    m_back = benchcommon::MakeTexture(m_device, kWidth, kHeight, DXGI_FORMAT_R16G16B16A16_FLOAT,
                                      D3D11_BIND_RENDER_TARGET);
    if (m_back == nullptr || m_device->CreateRenderTargetView(m_back, nullptr, &m_backView) != S_OK) return false;
    m_context->OMSetRenderTargets(1, &m_backView, nullptr);
    kit = PPFX::IGPUDevice::CreateDevice(nullptr, m_context);
    if (kit == nullptr) return false;
    util = PPFX::CSingleTextureUtil::Acquire();
    if (util == nullptr || util->InitializeDevice(kit) != S_OK) return false;
    frame = std::make_unique<PPFX::CRenderTexture>("bench");
    PPFX::RenderTextureDesc desc;
    desc.Width = kWidth;
    desc.Height = kHeight;
    desc.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
    return frame->InitializeDevice(kit) == S_OK && frame->Initialize(desc) == S_OK;
  }
  ~ScatterRig() {
    dof.reset();
    frame.reset();
    if (mips != nullptr) mips->Release();
    if (util != nullptr) PPFX::CSingleTextureUtil::Release();
    if (kit != nullptr) kit->Release();
    if (m_context != nullptr) m_context->ClearState();
    if (m_backView != nullptr) m_backView->Release();
    if (m_back != nullptr) m_back->Release();
    if (m_context != nullptr) m_context->Release();
    if (m_device != nullptr) m_device->Release();
  }

  PPFX::IGPUDevice* kit = nullptr;
  PPFX::CTextureUtil* util = nullptr;
  std::unique_ptr<PPFX::CRenderTexture> frame;
  std::unique_ptr<PPFX::CDepthOfField> dof;
  PPFX::IGPUTexture* mips = nullptr;

 private:
  ID3D11Device* m_device = nullptr;
  ID3D11DeviceContext* m_context = nullptr;
  ID3D11Texture2D* m_back = nullptr;
  ID3D11RenderTargetView* m_backView = nullptr;
};

void BM_DepthOfFieldScatterAttachVsMipChain(benchmark::State& state) {
  ScatterRig rig;
  if (!rig.Open()) {
    state.SkipWithError("no software device or texture utility");
    return;
  }
  PPFX::DOF_INITPARAM param;
  PPFX::InitializeDepthOfFieldInitParam(&param);
  param.m_uiBaseWidth = kWidth;
  param.m_uiBaseHeight = kHeight;
  param.m_nApertureFilterLevels = 3;
  param.m_bScatterMethodMode = 1;
  param.m_eLevelTextureFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
  rig.dof = std::make_unique<PPFX::CDepthOfField>("bench");
  if (rig.dof->Initialize(rig.frame.get(), &param) != S_OK) {
    state.SkipWithError("Initialize fails");
    return;
  }
  if (rig.kit->CreateTexture(128, 128, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, PPFX::GPUMULTISAMPLE_NONE, 0, &rig.mips,
                             0) != S_OK) {
    state.SkipWithError("no mip-chain texture");
    return;
  }
  std::vector<uint8_t> pixels(128 * 128 * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  auto attach = [&] { return rig.dof->CreateDeviceResources(); };
  auto chain = [&] { return PPFX::GPUTexUtil_Build2DMipmaps(rig.mips, pixels.data(), 1.0f, 0, 0, nullptr); };

  const benchcommon::InterleavedTimes times = benchcommon::RunInterleaved(
      state, [&] { return attach() >= 0; }, [&] { return chain() >= 0; });
  benchcommon::ReportRatio(state, times, "attach", "mips");
}

BENCHMARK(BM_DepthOfFieldScatterAttachVsMipChain)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

// The device time of the journal's scatter draws, one entry per draw in order.
std::vector<double> ScatterDrawSeconds(d3d11sw::TestAids* aids) {
  std::vector<double> seconds;
  bool scatter = false;
  for (const d3d11sw::JournalEntry& entry : aids->GetJournal()) {
    if (entry.call == "PSSetShader") {
      const std::string id = entry.args.substr(0, entry.args.find(','));
      const auto* program = id.size() > 1 && id[0] == '#'
                                ? dynamic_cast<d3d11sw::ProgramCore*>(aids->FindObject(std::stoull(id.substr(1))))
                                : nullptr;
      scatter = program != nullptr && program->Info().kernel == "texutil.ps.ScatterCoc";
    }
    if (scatter && entry.call.rfind("Draw", 0) == 0) seconds.push_back(static_cast<double>(entry.nanoseconds) * 1e-9);
  }
  return seconds;
}

void BM_DofScatterDrawThreads(benchmark::State& state) {
  constexpr unsigned kThreads[] = {1, 2, 4, 8};
  constexpr int kRounds = 3;
  framerig::FrameRig rig(1, true);
  if (!rig.Error().empty()) {
    state.SkipWithError(rig.Error().c_str());
    return;
  }
  for (int i = 0; i < 3; ++i) rig.RunFrame();
  std::vector<double> totals[std::size(kThreads)];
  std::vector<std::vector<double>> draws[std::size(kThreads)];
  for (auto _ : state) {
    const auto start = framerig::Clock::now();
    for (int round = 0; round < kRounds; ++round) {
      for (size_t k = 0; k < std::size(kThreads); ++k) {
        const size_t t = (k + static_cast<size_t>(round)) % std::size(kThreads);
        rig.Aids()->SetThreadCount(kThreads[t]);
        rig.Aids()->ClearJournal();
        rig.Aids()->SetJournalEnabled(true);
        rig.RunFrame();
        rig.Aids()->SetJournalEnabled(false);
        draws[t].push_back(ScatterDrawSeconds(rig.Aids()));
        double total = 0.0;
        for (double d : draws[t].back()) total += d;
        totals[t].push_back(total);
        rig.Aids()->ClearJournal();
      }
    }
    state.SetIterationTime(framerig::Seconds(framerig::Clock::now() - start));
  }
  if (rig.UploadFailed()) state.SkipWithError("the scene upload failed");
  if (draws[0].empty() || draws[0].front().empty()) {
    state.SkipWithError("the frame made no scatter draw");
    return;
  }
  const double one = benchcommon::Median(totals[0]);
  std::printf("\nBM_DofScatterDrawThreads: device time of the frame's scatter draws (median of %d frames)\n", kRounds);
  for (size_t t = 0; t < std::size(kThreads); ++t) {
    const double median = benchcommon::Median(totals[t]);
    std::printf("  %u thread(s): %8.2f ms, %.2fx, draws of the last frame:", kThreads[t], median * 1e3,
                median > 0.0 ? one / median : 0.0);
    for (double d : draws[t].back()) std::printf(" %.2f", d * 1e3);
    std::printf(" ms\n");
    state.counters["scatter_ms_" + std::to_string(kThreads[t])] = median * 1e3;
    if (t > 0) state.counters["speedup_" + std::to_string(kThreads[t])] = median > 0.0 ? one / median : 0.0;
  }
  std::fflush(stdout);
  rig.Aids()->SetThreadCount(0);
}
BENCHMARK(BM_DofScatterDrawThreads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
