// The depth of field's scatter-mode attach (CreateDeviceResources: quad buffers, eclipse texture,
// six optical bokeh images and the 4 x 4 polygon lookup chain, all built on the CPU) against
// building one 128 x 128 RGBA8 mip chain with GPUTexUtil_Build2DMipmaps in the same run, on the
// software device. Each iteration times both, the order alternating; reported are the medians and
// "attach_vs_mips", the attach's seconds over the mip chain's.
//
// BM_ScatterVertexStageThreads: the vertex stage of the scatter draw alone. The point program over
// a 1280 x 720 level (921,600 sprites, 5,529,600 indices, as the kit lays them out), with every
// sprite culled, so that nothing reaches the rasterizer: once culled by the texel's own test
// ("texel"), once only after the gradient mask's load ("mask", the dearer way). One thread and
// eight take turns draw by draw; reported are the medians, "speedup_8_<form>" and the processor
// times (see the benchmark).
//
// BM_DofScatterDrawThreads: the scatter draws of the frame benchmark's frame (texutil.ps.ScatterCoc,
// one draw per scatter level, the points as the frame submits them), timed by the device's journal
// at 1, 2, 4 and 8 threads. The thread counts take turns frame by frame (the order turning each
// round), so that the machine's load falls on all of them alike; reported are the medians of the
// scatter draws' device time per frame, and "speedup_N" as the 1-thread time over the N-thread one.
// Argument 0 is the frame benchmark's frame, 1 the demonstration's (framerig::kDemoShot), whose
// lamps throw about ten times the sprites.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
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
#include "SwProgramContainer.h"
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

// The point program's draw on a device of its own, every sprite culled (see the file's comment).
class ScatterVertexRig {
 public:
  static constexpr UINT kW = 1280, kH = 720;

  bool Open(bool byMask) {
    texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel);
    if (D3D11SWCreateDevice(0, &m_device, nullptr, &m_context) != S_OK) return false;
    m_aids = d3d11sw::GetTestAids(m_device);
    // Level: colour 1, depth 0.75 (blur factor 0.5 with the constants below); mask: alpha 1 where
    // the sprites are culled by the mask, which then keeps every footprint whole.
    std::vector<uint16_t> level(size_t{kW} * kH * 4, 0x3C00);
    for (size_t i = 3; i < level.size(); i += 4) level[i] = 0x3A00;
    std::vector<uint8_t> mask(size_t{kW / 2} * (kH / 2) * 4, 255);
    m_level = benchcommon::MakeTexture(m_device, kW, kH, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_BIND_SHADER_RESOURCE,
                                       D3D11_USAGE_DEFAULT, 0, level.data(), kW * 8);
    m_mask = benchcommon::MakeTexture(m_device, kW / 2, kH / 2, DXGI_FORMAT_R8G8B8A8_UNORM,
                                      D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, mask.data(), kW / 2 * 4);
    m_target = benchcommon::MakeTexture(m_device, kW, kH, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_BIND_RENDER_TARGET);
    if (m_level == nullptr || m_mask == nullptr || m_target == nullptr) return false;
    if (m_device->CreateShaderResourceView(m_level, nullptr, &m_levelView) != S_OK ||
        m_device->CreateShaderResourceView(m_mask, nullptr, &m_maskView) != S_OK ||
        m_device->CreateRenderTargetView(m_target, nullptr, &m_targetView) != S_OK) {
      return false;
    }
    std::vector<float> constants(swprog::kConstantBufferBytes / 4, 0.0f);
    auto put = [&](swprog::Constant c, uint32_t element, std::initializer_list<float> values) {
      const swprog::ConstantInfo info = swprog::InfoOf(c);
      const uint32_t stride = info.type == swprog::ConstantType::kFloat4x4 ? 64 : 16;
      std::copy(values.begin(), values.end(), constants.begin() + (info.offset + element * stride) / 4);
    };
    put(swprog::Constant::afParam_TexCoordScaler8, 0, {2.0f * kW, 2.0f * kH, 0.0f, 0.0f});
    put(swprog::Constant::afUV_TexCoordOffsetV16, 0, {2.0f, -2.0f, -1.0f, 1.0f});
    put(swprog::Constant::afUV_TexCoordOffsetV16, 2, {2.0f, -2.0f, -1.0f, 1.0f});
    put(swprog::Constant::afUV_TexCoordOffsetV16, 5, {0.05f, 0.0f, 0.0f, 0.0f});
    put(swprog::Constant::afUV_TexCoordOffsetV16, 8, {0.0f, 0.0f, 0.5625f, 0.0f});
    put(swprog::Constant::afUV_TexCoordOffsetV16, 13, {1.0f, 0.5f, 0.0f, 0.0f});
    put(swprog::Constant::am44_TransformMatrix, 0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    put(swprog::Constant::fParam_DepthOfFieldFactorScaleOffset, 0, {0.0f, 0.0f, byMask ? 2.0f : 0.0f, byMask ? -1.0f : 0.0f});
    const D3D11_BUFFER_DESC cbDesc{swprog::kConstantBufferBytes, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0,
                                   0, 0};
    const D3D11_SUBRESOURCE_DATA cbData{constants.data(), 0, 0};
    if (m_device->CreateBuffer(&cbDesc, &cbData, &m_constants) != S_OK) return false;

    std::vector<int16_t> vertices;
    vertices.reserve(size_t{kW} * kH * 8);
    for (UINT y = 0; y < kH; ++y) {
      for (UINT x = 0; x < kW; ++x) {
        const int s = x % 2 == 0 && y % 2 == 0 ? -1 : 1;
        for (int k = 0; k < 4; ++k) {
          vertices.push_back(static_cast<int16_t>(s * static_cast<int>(x + 1)));
          vertices.push_back(static_cast<int16_t>(s * static_cast<int>(y + 1)));
        }
      }
    }
    std::vector<uint32_t> indices;
    indices.reserve(size_t{kW} * kH * 6);
    for (uint32_t k = 0; k < kW * kH; ++k) {
      indices.insert(indices.end(), {4 * k, 4 * k + 1, 4 * k + 2, 4 * k + 2, 4 * k + 1, 4 * k + 3});
    }
    m_indexCount = static_cast<UINT>(indices.size());
    const D3D11_BUFFER_DESC vbDesc{static_cast<UINT>(vertices.size() * 2), D3D11_USAGE_DEFAULT,
                                   D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA vbData{vertices.data(), 0, 0};
    const D3D11_BUFFER_DESC ibDesc{static_cast<UINT>(indices.size() * 4), D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER,
                                   0, 0, 0};
    const D3D11_SUBRESOURCE_DATA ibData{indices.data(), 0, 0};
    if (m_device->CreateBuffer(&vbDesc, &vbData, &m_vertices) != S_OK ||
        m_device->CreateBuffer(&ibDesc, &ibData, &m_indices) != S_OK) {
      return false;
    }
    const std::vector<uint8_t> vs = swprog::WriteProgram(
        swprog::DescribeProgram(texutil::VertexProgramOf(texutil::VertexProgram::kPointR16G16).decl, {}));
    const D3D11_INPUT_ELEMENT_DESC element{"POSITION", 0, DXGI_FORMAT_R16G16_SINT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
    if (m_device->CreateVertexShader(vs.data(), vs.size(), nullptr, &m_shader) != S_OK ||
        m_device->CreateInputLayout(&element, 1, vs.data(), vs.size(), &m_layout) != S_OK) {
      return false;
    }
    return m_aids != nullptr;
  }

  // One draw's wall time, in seconds; `cpu` gets the calling thread's processor time (the whole
  // draw's on one thread, what the load of the machine does not stretch), `process` the whole
  // process's (every thread of the pool, their waits for work included).
  double Draw(UINT threads, double* cpu = nullptr, double* process = nullptr) {
    m_aids->SetThreadCount(threads);
    m_context->OMSetRenderTargets(1, &m_targetView, nullptr);
    const D3D11_VIEWPORT viewport{0, 0, static_cast<float>(kW), static_cast<float>(kH), 0, 1};
    m_context->RSSetViewports(1, &viewport);
    m_context->VSSetShader(m_shader, nullptr, 0);
    m_context->IASetInputLayout(m_layout);
    ID3D11ShaderResourceView* views[] = {m_levelView, m_levelView, m_maskView};
    m_context->VSSetShaderResources(0, 3, views);
    m_context->VSSetConstantBuffers(0, 1, &m_constants);
    const UINT stride = 4, offset = 0;
    m_context->IASetVertexBuffers(0, 1, &m_vertices, &stride, &offset);
    m_context->IASetIndexBuffer(m_indices, DXGI_FORMAT_R32_UINT, 0);
    m_context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    timespec cpuStart{}, cpuEnd{}, processStart{}, processEnd{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &processStart);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuStart);
    const auto start = framerig::Clock::now();
    m_context->DrawIndexed(m_indexCount, 0, 0);
    const double wall = framerig::Seconds(framerig::Clock::now() - start);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &processEnd);
    auto seconds = [](const timespec& a, const timespec& b) {
      return static_cast<double>(b.tv_sec - a.tv_sec) + 1e-9 * static_cast<double>(b.tv_nsec - a.tv_nsec);
    };
    if (cpu != nullptr) *cpu = seconds(cpuStart, cpuEnd);
    if (process != nullptr) *process = seconds(processStart, processEnd);
    return wall;
  }

  ~ScatterVertexRig() {
    if (m_aids != nullptr) m_aids->SetThreadCount(0);
    if (m_context != nullptr) m_context->ClearState();
    for (IUnknown* object : std::initializer_list<IUnknown*>{m_layout, m_shader, m_indices, m_vertices, m_constants,
                                                             m_targetView, m_maskView, m_levelView, m_target, m_mask,
                                                             m_level, m_context, m_device}) {
      if (object != nullptr) object->Release();
    }
  }

 private:
  ID3D11Device* m_device = nullptr;
  ID3D11DeviceContext* m_context = nullptr;
  d3d11sw::TestAids* m_aids = nullptr;
  ID3D11Texture2D *m_level = nullptr, *m_mask = nullptr, *m_target = nullptr;
  ID3D11ShaderResourceView *m_levelView = nullptr, *m_maskView = nullptr;
  ID3D11RenderTargetView* m_targetView = nullptr;
  ID3D11Buffer *m_constants = nullptr, *m_vertices = nullptr, *m_indices = nullptr;
  ID3D11VertexShader* m_shader = nullptr;
  ID3D11InputLayout* m_layout = nullptr;
  UINT m_indexCount = 0;
};

// The ratio of two wall times on a shared machine moves with whatever else runs: many short turns
// of the two thread counts, and the median of each, hold it better than a few. Beside the walls
// are the processor times: the one-thread draw's (what load does not stretch), the eight-thread
// draw's summed over the process's threads (how much work the pool adds), and the one-thread
// processor time over the eight-thread wall time ("speedup_8_<form>_cpu": the scaling where the
// one-thread draw was the one the machine slowed down).
void BM_ScatterVertexStageThreads(benchmark::State& state) {
  constexpr UINT kThreads[] = {1, 8};
  constexpr int kRounds = 15;
  const char* forms[] = {"texel", "mask"};
  for (auto _ : state) {
    const auto start = framerig::Clock::now();
    for (int form = 0; form < 2; ++form) {
      ScatterVertexRig rig;
      if (!rig.Open(form == 1)) {
        state.SkipWithError("the point program's draw could not be set up");
        return;
      }
      rig.Draw(1);
      rig.Draw(8);
      std::vector<double> times[std::size(kThreads)], cpu, process;
      for (int round = 0; round < kRounds; ++round) {
        for (size_t k = 0; k < std::size(kThreads); ++k) {
          const size_t t = (k + static_cast<size_t>(round)) % std::size(kThreads);
          double seconds = 0.0, all = 0.0;
          times[t].push_back(rig.Draw(kThreads[t], &seconds, &all));
          (t == 0 ? cpu : process).push_back(t == 0 ? seconds : all);
        }
      }
      const double one = benchcommon::Median(times[0]), eight = benchcommon::Median(times[1]);
      const double oneCpu = benchcommon::Median(cpu), eightCpu = benchcommon::Median(process);
      std::printf("\nBM_ScatterVertexStageThreads (%s): 921,600 culled sprites, medians of %d turns: 1 thread %.2f ms "
                  "(processor %.2f ms), 8 threads %.2f ms (processor of all threads %.2f ms), %.2fx wall, "
                  "%.2fx one-thread processor over eight-thread wall\n",
                  forms[form], kRounds, one * 1e3, oneCpu * 1e3, eight * 1e3, eightCpu * 1e3,
                  eight > 0.0 ? one / eight : 0.0, eight > 0.0 ? oneCpu / eight : 0.0);
      state.counters[std::string("cpu_ms_1_") + forms[form]] = oneCpu * 1e3;
      state.counters[std::string("cpu_ms_8_") + forms[form]] = eightCpu * 1e3;
      state.counters[std::string("ms_1_") + forms[form]] = one * 1e3;
      state.counters[std::string("ms_8_") + forms[form]] = eight * 1e3;
      state.counters[std::string("speedup_8_") + forms[form]] = eight > 0.0 ? one / eight : 0.0;
      state.counters[std::string("speedup_8_") + forms[form] + "_cpu"] = eight > 0.0 ? oneCpu / eight : 0.0;
    }
    state.SetIterationTime(framerig::Seconds(framerig::Clock::now() - start));
  }
  std::fflush(stdout);
}
BENCHMARK(BM_ScatterVertexStageThreads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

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
  framerig::FrameRig rig(1, true, state.range(0) != 0 ? framerig::kDemoShot : framerig::Shot{});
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
BENCHMARK(BM_DofScatterDrawThreads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
