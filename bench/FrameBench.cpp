// Whole frames of the render pass with the post-effect bridge, driven as the host drives them (the
// host's procedural scene, its camera at frame 60 of a 120-frame run, depth of field, glare,
// motion blur, auto exposure and light shafts on), at 1280 x 720 on the software device:
// - BM_FrameGameSide: the game side of a frame (frame bracket, task run, command recording,
//   and the synchronisation after playback) against a plain loop recording as many commands,
//   carrying the same payload bytes, through the engine stand-in;
// - BM_FrameKitSide: the playback of a frame (the bridge's device commands and the kit's frame,
//   with the engine's own commands) with the device's drawing off, against a plain loop making
//   the same device calls, read back from the device's journal of one such frame;
// - BM_FrameOnDevice: a whole frame with every pass drawn against one full-screen 1280 x 720 copy
//   pass on the same device ("frames cost N copies"), at 1 thread and at the processor count,
//   with the device time of each pass from the journal;
// - BM_DemoFrameOnDevice: the same at the demonstration's aperture and a frame where its lamps
//   throw most scatter sprites (framerig::kDemoShot), the frame ./demo spends its time on;
// - BM_FrameThreads: journaled frames on one thread and on the processor count taking turns on one
//   device, pass by pass, with where the draws of the many-thread side spend their time.
// The two sides of each ratio take turns within every round, the order swapping each round; the
// ratios are of medians over the rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchCommon.h"
#include "BenchDevice.h"
#include "FrameRig.h"
#include "Draw.h"     // the device's per-draw times, for the thread table
#include "Program.h"  // the device's own program objects, for the kernel names of the breakdown
#include "d3d11.h"
#include "d3d11sw.h"
#include "postfx/PostFxInterface.h"
#include "qocore/Camera.h"
#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"
#include "qocore/GeDevice.h"
#include "qocore/ShaderContext.h"
#include "qocore/testing/StandIn.h"
#include "qoprograms/EnginePrograms.h"
#include "renderpass/framework/CanvasHelper.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/GameRenderPass.h"
#include "renderpass/framework/GameRenderPassStateMgr.h"
#include "scene/HostScene.h"
#include "texutil/TexUtilPrograms.h"
#include "win32_testing.h"

namespace {

using namespace framerig;  // NOLINT: the rig and its constants, shared with DofScatterBench.cpp

// Commands recorded so far on every draw context.
uint64_t RecordedCommands() {
  uint64_t total = 0;
  for (int c = 0; c < Qo::Eva::EmDraw::GetInstance()->GetContextNum(); ++c) {
    total += Qo::StandIn::GetContextCounters(c).recorded;
  }
  return total;
}

// The payload sizes of the commands the contexts' logs hold.
std::vector<uint32_t> LoggedPayloadSizes() {
  std::vector<uint32_t> sizes;
  for (int c = 0; c < Qo::Eva::EmDraw::GetInstance()->GetContextNum(); ++c) {
    for (const Qo::Eva::CommandEntry& entry : Qo::StandIn::GetCommandLog(c)) {
      sizes.push_back(static_cast<uint32_t>(entry.data.size()));
    }
  }
  return sizes;
}

// --- Game side ------------------------------------------------------------------------------------

// The argument is the shadow-map multiplier: 1 is the default the host runs with; at 0 the
// character shadow canvases that the frame recreates every frame are 1 x 1 (see the notes).
void BM_FrameGameSide(benchmark::State& state) {
  struct Multiplier {
    explicit Multiplier(uint32_t m) { common_render_settings::SetShadowMapMultiplier(m); }
    ~Multiplier() { common_render_settings::SetShadowMapMultiplier(1); }
  } multiplier(static_cast<uint32_t>(state.range(0)));
  FrameRig rig(1, false);
  if (!rig.Error().empty()) {
    state.SkipWithError(rig.Error().c_str());
    return;
  }
  // Only the recording is timed; the playbacks in between need not draw.
  rig.Aids()->SetDrawingEnabled(false);
  for (int i = 0; i < kWarmUpFrames; ++i) rig.RunFrame();

  // One frame's commands, and what they carry.
  const uint64_t before = RecordedCommands();
  rig.Record();
  const uint64_t commands = RecordedCommands() - before;
  const std::vector<uint32_t> sizes = LoggedPayloadSizes();
  rig.Play();
  rig.Sync();
  FrameRig::ForgetLogs();
  const uint32_t loopCommand = rig.Engine()->RegisterUserCommand(&DoNothing);
  if (commands == 0 || sizes.size() != commands || loopCommand >= Qo::GE::Engine::kMaxUserCommands) {
    state.SkipWithError("the frame recorded no commands, or the loop has no command id");
    return;
  }
  const size_t largest = *std::max_element(sizes.begin(), sizes.end());
  const std::vector<uint8_t> bytes(std::max<size_t>(largest, 1), 0x5a);
  Qo::Eva::EmGeDeviceContext* gdc = Qo::Eva::EmDraw::GetInstance()->GetContext(0)->GetGeDeviceContext();
  Qo::GE::DeviceBase* ge = gdc->GetGeDevice();

  uint64_t loopCommands = 0;
  std::vector<double> recordSeconds, syncSeconds;
  const auto frameSide = [&] {
    const auto start = Clock::now();
    rig.Record();
    const auto recorded = Clock::now();
    rig.Play();
    const auto played = Clock::now();
    rig.Sync();
    const auto synced = Clock::now();
    FrameRig::ForgetLogs();
    recordSeconds.push_back(Seconds(recorded - start));
    syncSeconds.push_back(Seconds(synced - played));
    return recordSeconds.back() + syncSeconds.back();
  };
  const auto loopSide = [&] {
    const uint64_t first = RecordedCommands();
    const auto start = Clock::now();
    gdc->BeginCommandBuffer();
    for (uint32_t size : sizes) {
      void* payload = ge->SetUserCommand(loopCommand, size);
      if (payload != nullptr) std::memcpy(payload, bytes.data(), size);
      benchmark::DoNotOptimize(payload);
    }
    gdc->EndCommandBuffer();
    const double seconds = Seconds(Clock::now() - start);
    loopCommands = RecordedCommands() - first;
    rig.Play();
    FrameRig::ForgetLogs();
    return seconds;
  };

  const benchcommon::InterleavedTimes times =
      benchcommon::RunInterleavedSelfTimed(state, frameSide, loopSide);
  rig.Engine()->RemoveUserCommand(loopCommand);
  benchcommon::ReportRatio(state, times, "game_frame", "record_loop");
  state.counters["commands"] = static_cast<double>(commands);
  state.counters["loop_commands"] = static_cast<double>(loopCommands);
  state.counters["game_frame_us"] = benchcommon::Median(times.first) * 1e6;
  state.counters["record_loop_us"] = benchcommon::Median(times.second) * 1e6;
  state.counters["record_us"] = benchcommon::Median(recordSeconds) * 1e6;
  state.counters["sync_us"] = benchcommon::Median(syncSeconds) * 1e6;
}
BENCHMARK(BM_FrameGameSide)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(200);

// --- Kit side: the journal's calls replayed -------------------------------------------------------

// An argument list of the journal split at its top-level ", " ("[a, b]" and "{a, b}" stay whole).
std::vector<std::string> SplitArgs(const std::string& text) {
  std::vector<std::string> parts;
  int depth = 0;
  std::string part;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') --depth;
    if (depth == 0 && c == ',' && i + 1 < text.size() && text[i + 1] == ' ') {
      parts.push_back(part);
      part.clear();
      ++i;
      continue;
    }
    part += c;
  }
  if (!part.empty() || !parts.empty()) parts.push_back(part);
  return parts;
}

// "[a, b]" or "{a, b}" to its items; "null" to none.
std::vector<std::string> Items(const std::string& list) {
  if (list.size() < 2 || (list.front() != '[' && list.front() != '{')) return {};
  return SplitArgs(list.substr(1, list.size() - 2));
}

// The device calls of one frame as closures, their objects found again by creation order. Calls
// the replay does not know are counted, never guessed.
class JournalReplay {
 public:
  JournalReplay(d3d11sw::TestAids* aids, ID3D11DeviceContext* context) : m_aids(aids), m_context(context) {}

  void Build(const std::vector<d3d11sw::JournalEntry>& journal) {
    for (const d3d11sw::JournalEntry& entry : journal) {
      if (entry.call == "Hazard" || entry.call == "Refused") continue;
      if (Add(entry.call, SplitArgs(entry.args))) {
        ++m_replayed;
      } else {
        ++m_unknown[entry.call];
      }
    }
  }
  void Run() const {
    for (const auto& call : m_calls) call();
  }
  size_t Replayed() const { return m_replayed; }
  size_t Missing() const { return m_missingObjects; }
  const std::map<std::string, size_t>& Unknown() const { return m_unknown; }

 private:
  template <class T>
  T* Obj(const std::string& token) {
    if (token.size() < 2 || token[0] != '#') return nullptr;
    IUnknown* object = m_aids->FindObject(std::stoull(token.substr(1)));
    if (object == nullptr) ++m_missingObjects;
    return dynamic_cast<T*>(object);
  }
  template <class T>
  std::vector<T*> Objs(const std::string& list) {
    std::vector<T*> objects;
    for (const std::string& item : Items(list)) objects.push_back(Obj<T>(item));
    return objects;
  }
  static UINT U(const std::string& t) { return static_cast<UINT>(std::stoul(t, nullptr, 0)); }
  static float F(const std::string& t) { return std::stof(t); }
  static std::vector<UINT> Us(const std::string& list) {
    std::vector<UINT> values;
    for (const std::string& item : Items(list)) values.push_back(U(item));
    return values;
  }

  // Stage setters share one shape: (start, count, [objects]).
  template <class T>
  bool AddStage(const std::vector<std::string>& a, void (STDMETHODCALLTYPE ID3D11DeviceContext::*set)(UINT, UINT, T* const*)) {
    const UINT start = U(a[0]);
    std::vector<T*> objects = Objs<T>(a[2]);
    ID3D11DeviceContext* context = m_context;
    m_calls.push_back([=] { (context->*set)(start, static_cast<UINT>(objects.size()), objects.data()); });
    return true;
  }

  bool Add(const std::string& call, const std::vector<std::string>& a) {
    ID3D11DeviceContext* c = m_context;
    const size_t n = a.size();
    if (call == "PSSetShaderResources" && n == 3) return AddStage(a, &ID3D11DeviceContext::PSSetShaderResources);
    if (call == "VSSetShaderResources" && n == 3) return AddStage(a, &ID3D11DeviceContext::VSSetShaderResources);
    if (call == "CSSetShaderResources" && n == 3) return AddStage(a, &ID3D11DeviceContext::CSSetShaderResources);
    if (call == "GSSetShaderResources" && n == 3) return AddStage(a, &ID3D11DeviceContext::GSSetShaderResources);
    if (call == "PSSetSamplers" && n == 3) return AddStage(a, &ID3D11DeviceContext::PSSetSamplers);
    if (call == "VSSetSamplers" && n == 3) return AddStage(a, &ID3D11DeviceContext::VSSetSamplers);
    if (call == "CSSetSamplers" && n == 3) return AddStage(a, &ID3D11DeviceContext::CSSetSamplers);
    if (call == "PSSetConstantBuffers" && n == 3) return AddStage(a, &ID3D11DeviceContext::PSSetConstantBuffers);
    if (call == "VSSetConstantBuffers" && n == 3) return AddStage(a, &ID3D11DeviceContext::VSSetConstantBuffers);
    if (call == "CSSetConstantBuffers" && n == 3) return AddStage(a, &ID3D11DeviceContext::CSSetConstantBuffers);
    if (call == "VSSetShader" && n == 2) {
      auto* p = Obj<ID3D11VertexShader>(a[0]);
      m_calls.push_back([=] { c->VSSetShader(p, nullptr, 0); });
    } else if (call == "PSSetShader" && n == 2) {
      auto* p = Obj<ID3D11PixelShader>(a[0]);
      m_calls.push_back([=] { c->PSSetShader(p, nullptr, 0); });
    } else if (call == "CSSetShader" && n == 2) {
      auto* p = Obj<ID3D11ComputeShader>(a[0]);
      m_calls.push_back([=] { c->CSSetShader(p, nullptr, 0); });
    } else if ((call == "GSSetShader" || call == "HSSetShader" || call == "DSSetShader") && n == 2) {
      // The frame only ever clears these stages.
      if (a[0] != "null") return false;
      if (call == "GSSetShader") m_calls.push_back([=] { c->GSSetShader(nullptr, nullptr, 0); });
      if (call == "HSSetShader") m_calls.push_back([=] { c->HSSetShader(nullptr, nullptr, 0); });
      if (call == "DSSetShader") m_calls.push_back([=] { c->DSSetShader(nullptr, nullptr, 0); });
    } else if (call == "SOSetTargets" && n == 3) {
      std::vector<ID3D11Buffer*> buffers = Objs<ID3D11Buffer>(a[1]);
      std::vector<UINT> offsets = Us(a[2]);
      if (!offsets.empty() && offsets.size() != buffers.size()) return false;
      m_calls.push_back([=] {
        c->SOSetTargets(static_cast<UINT>(buffers.size()), buffers.data(), offsets.empty() ? nullptr : offsets.data());
      });
    } else if (call == "IASetInputLayout" && n == 1) {
      auto* p = Obj<ID3D11InputLayout>(a[0]);
      m_calls.push_back([=] { c->IASetInputLayout(p); });
    } else if (call == "IASetVertexBuffers" && n == 5) {
      const UINT start = U(a[0]);
      std::vector<ID3D11Buffer*> buffers = Objs<ID3D11Buffer>(a[2]);
      std::vector<UINT> strides = Us(a[3]), offsets = Us(a[4]);
      if (strides.size() != buffers.size() || offsets.size() != buffers.size()) return false;
      m_calls.push_back([=] {
        c->IASetVertexBuffers(start, static_cast<UINT>(buffers.size()), buffers.data(), strides.data(), offsets.data());
      });
    } else if (call == "IASetIndexBuffer" && n == 3) {
      auto* p = Obj<ID3D11Buffer>(a[0]);
      const auto format = static_cast<DXGI_FORMAT>(U(a[1]));
      const UINT offset = U(a[2]);
      m_calls.push_back([=] { c->IASetIndexBuffer(p, format, offset); });
    } else if (call == "IASetPrimitiveTopology" && n == 1) {
      const auto topology = static_cast<D3D11_PRIMITIVE_TOPOLOGY>(U(a[0]));
      m_calls.push_back([=] { c->IASetPrimitiveTopology(topology); });
    } else if (call == "RSSetState" && n == 1) {
      auto* p = Obj<ID3D11RasterizerState>(a[0]);
      m_calls.push_back([=] { c->RSSetState(p); });
    } else if (call == "RSSetViewports" && n == 2) {
      std::vector<D3D11_VIEWPORT> viewports;
      for (const std::string& item : Items(a[1])) {
        const std::vector<std::string> v = Items(item);
        if (v.size() != 6) return false;
        viewports.push_back({F(v[0]), F(v[1]), F(v[2]), F(v[3]), F(v[4]), F(v[5])});
      }
      m_calls.push_back([=] { c->RSSetViewports(static_cast<UINT>(viewports.size()), viewports.data()); });
    } else if (call == "RSSetScissorRects" && n == 2) {
      std::vector<D3D11_RECT> rects;
      for (const std::string& item : Items(a[1])) {
        const std::vector<std::string> v = Items(item);
        if (v.size() != 4) return false;
        rects.push_back({std::stoi(v[0]), std::stoi(v[1]), std::stoi(v[2]), std::stoi(v[3])});
      }
      m_calls.push_back([=] { c->RSSetScissorRects(static_cast<UINT>(rects.size()), rects.data()); });
    } else if ((call == "OMSetRenderTargets") && n == 3) {
      std::vector<ID3D11RenderTargetView*> targets = Objs<ID3D11RenderTargetView>(a[1]);
      auto* depth = Obj<ID3D11DepthStencilView>(a[2]);
      m_calls.push_back([=] { c->OMSetRenderTargets(static_cast<UINT>(targets.size()), targets.data(), depth); });
    } else if (call == "OMSetBlendState" && n == 3) {
      auto* p = Obj<ID3D11BlendState>(a[0]);
      std::vector<float> factor;
      for (const std::string& item : Items(a[1])) factor.push_back(F(item));
      if (!factor.empty() && factor.size() != 4) return false;
      const UINT mask = U(a[2]);
      m_calls.push_back([=] { c->OMSetBlendState(p, factor.empty() ? nullptr : factor.data(), mask); });
    } else if (call == "OMSetDepthStencilState" && n == 2) {
      auto* p = Obj<ID3D11DepthStencilState>(a[0]);
      const UINT ref = U(a[1]);
      m_calls.push_back([=] { c->OMSetDepthStencilState(p, ref); });
    } else if (call == "Draw" && n == 2) {
      const UINT count = U(a[0]), start = U(a[1]);
      m_calls.push_back([=] { c->Draw(count, start); });
    } else if (call == "DrawIndexed" && n == 3) {
      const UINT count = U(a[0]), start = U(a[1]);
      const INT base = std::stoi(a[2]);
      m_calls.push_back([=] { c->DrawIndexed(count, start, base); });
    } else if (call == "DrawInstanced" && n == 4) {
      const UINT count = U(a[0]), instances = U(a[1]), start = U(a[2]), first = U(a[3]);
      m_calls.push_back([=] { c->DrawInstanced(count, instances, start, first); });
    } else if (call == "DrawIndexedInstanced" && n == 5) {
      const UINT count = U(a[0]), instances = U(a[1]), start = U(a[2]), first = U(a[4]);
      const INT base = std::stoi(a[3]);
      m_calls.push_back([=] { c->DrawIndexedInstanced(count, instances, start, base, first); });
    } else if (call == "Dispatch" && n == 3) {
      const UINT x = U(a[0]), y = U(a[1]), z = U(a[2]);
      m_calls.push_back([=] { c->Dispatch(x, y, z); });
    } else if (call == "ClearRenderTargetView" && n == 2) {
      auto* p = Obj<ID3D11RenderTargetView>(a[0]);
      std::vector<float> colour;
      for (const std::string& item : Items(a[1])) colour.push_back(F(item));
      if (colour.size() != 4) return false;
      m_calls.push_back([=] { c->ClearRenderTargetView(p, colour.data()); });
    } else if (call == "ClearDepthStencilView" && n == 4) {
      auto* p = Obj<ID3D11DepthStencilView>(a[0]);
      const UINT flags = U(a[1]);
      const float depth = F(a[2]);
      const auto stencil = static_cast<UINT8>(U(a[3]));
      m_calls.push_back([=] { c->ClearDepthStencilView(p, flags, depth, stencil); });
    } else if (call == "CopyResource" && n == 2) {
      auto* dst = Obj<ID3D11Resource>(a[0]);
      auto* src = Obj<ID3D11Resource>(a[1]);
      m_calls.push_back([=] { c->CopyResource(dst, src); });
    } else if (call == "CopySubresourceRegion" && n == 8) {
      auto* dst = Obj<ID3D11Resource>(a[0]);
      auto* src = Obj<ID3D11Resource>(a[5]);
      const UINT dstSub = U(a[1]), x = U(a[2]), y = U(a[3]), z = U(a[4]), srcSub = U(a[6]);
      const std::vector<UINT> b = Us(a[7]);
      if (!b.empty() && b.size() != 6) return false;
      const D3D11_BOX box = b.empty() ? D3D11_BOX{} : D3D11_BOX{b[0], b[1], b[2], b[3], b[4], b[5]};
      const bool hasBox = !b.empty();
      m_calls.push_back([=] { c->CopySubresourceRegion(dst, dstSub, x, y, z, src, srcSub, hasBox ? &box : nullptr); });
    } else if (call == "UpdateSubresource" && n == 6) {
      // With drawing off the device copies nothing, so any non-null source does.
      auto* dst = Obj<ID3D11Resource>(a[0]);
      const UINT sub = U(a[1]), rowPitch = U(a[4]), depthPitch = U(a[5]);
      const std::vector<UINT> b = Us(a[2]);
      if (!b.empty() && b.size() != 6) return false;
      const D3D11_BOX box = b.empty() ? D3D11_BOX{} : D3D11_BOX{b[0], b[1], b[2], b[3], b[4], b[5]};
      const bool hasBox = !b.empty();
      const void* data = a[3] == "data" ? static_cast<const void*>(&m_scratch) : nullptr;
      m_calls.push_back([=] { c->UpdateSubresource(dst, sub, hasBox ? &box : nullptr, data, rowPitch, depthPitch); });
    } else if (call == "Map" && n == 4) {
      auto* p = Obj<ID3D11Resource>(a[0]);
      const UINT sub = U(a[1]), flags = U(a[3]);
      const auto type = static_cast<D3D11_MAP>(U(a[2]));
      m_calls.push_back([=] {
        D3D11_MAPPED_SUBRESOURCE mapped;
        benchmark::DoNotOptimize(c->Map(p, sub, type, flags, &mapped));
      });
    } else if (call == "Unmap" && n == 2) {
      auto* p = Obj<ID3D11Resource>(a[0]);
      const UINT sub = U(a[1]);
      m_calls.push_back([=] { c->Unmap(p, sub); });
    } else if ((call == "Begin" || call == "End") && n == 1) {
      auto* p = Obj<ID3D11Asynchronous>(a[0]);
      if (call == "Begin") {
        m_calls.push_back([=] { c->Begin(p); });
      } else {
        m_calls.push_back([=] { c->End(p); });
      }
    } else if (call == "GetData" && n == 4) {
      auto* p = Obj<ID3D11Asynchronous>(a[0]);
      const UINT size = std::min<UINT>(U(a[2]), sizeof(m_scratch)), flags = U(a[3]);
      void* out = a[1] == "data" ? static_cast<void*>(&m_scratch) : nullptr;
      m_calls.push_back([=] { benchmark::DoNotOptimize(c->GetData(p, out, size, flags)); });
    } else if (call == "OMGetRenderTargets" && n == 3) {
      const UINT count = std::min<UINT>(U(a[0]), D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT);
      const bool targets = a[1] == "data", depth = a[2] == "data";
      m_calls.push_back([=] {
        ID3D11RenderTargetView* views[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = {};
        ID3D11DepthStencilView* depthView = nullptr;
        c->OMGetRenderTargets(count, targets ? views : nullptr, depth ? &depthView : nullptr);
        for (UINT i = 0; i < count; ++i) {
          if (views[i] != nullptr) views[i]->Release();
        }
        if (depthView != nullptr) depthView->Release();
      });
    } else if (call == "RSGetViewports" && n == 2) {
      const UINT count = std::min<UINT>(U(a[0]), D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE);
      const bool data = a[1] == "data";
      m_calls.push_back([=] {
        UINT asked = count;
        D3D11_VIEWPORT viewports[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE];
        c->RSGetViewports(&asked, data ? viewports : nullptr);
      });
    } else if (call == "ClearState" && n <= 1) {
      m_calls.push_back([=] { c->ClearState(); });
    } else if (call == "Flush" && n <= 1) {
      m_calls.push_back([=] { c->Flush(); });
    } else if (call == "GetType" && n <= 1) {
      m_calls.push_back([=] { benchmark::DoNotOptimize(c->GetType()); });
    } else {
      return false;
    }
    return true;
  }

  d3d11sw::TestAids* m_aids;
  ID3D11DeviceContext* m_context;
  std::vector<std::function<void()>> m_calls;
  std::map<std::string, size_t> m_unknown;
  size_t m_replayed = 0, m_missingObjects = 0;
  alignas(16) uint64_t m_scratch[64] = {};
};

void BM_FrameKitSide(benchmark::State& state) {
  FrameRig rig(1, false);
  if (!rig.Error().empty()) {
    state.SkipWithError(rig.Error().c_str());
    return;
  }
  rig.Aids()->SetDrawingEnabled(false);
  for (int i = 0; i < kWarmUpFrames; ++i) rig.RunFrame();

  // One frame's device calls, from the journal of its playback.
  rig.Record();
  rig.Aids()->ClearJournal();
  rig.Aids()->SetJournalEnabled(true);
  rig.Play();
  rig.Aids()->SetJournalEnabled(false);
  rig.Sync();
  FrameRig::ForgetLogs();
  JournalReplay replay(rig.Aids(), rig.Context());
  replay.Build(rig.Aids()->GetJournal());
  const size_t journalEntries = rig.Aids()->GetJournal().size();
  rig.Aids()->ClearJournal();
  for (const auto& [call, count] : replay.Unknown()) {
    std::fprintf(stderr, "BM_FrameKitSide: %zu x %s not replayed\n", count, call.c_str());
  }

  const auto playSide = [&] {
    rig.Record();
    const auto start = Clock::now();
    rig.Play();
    const double seconds = Seconds(Clock::now() - start);
    rig.Sync();
    FrameRig::ForgetLogs();
    return seconds;
  };
  const auto replaySide = [&] {
    const auto start = Clock::now();
    replay.Run();
    return Seconds(Clock::now() - start);
  };
  const benchcommon::InterleavedTimes times =
      benchcommon::RunInterleavedSelfTimed(state, playSide, replaySide);
  benchcommon::ReportRatio(state, times, "kit_frame", "replay_loop");
  state.counters["kit_frame_us"] = benchcommon::Median(times.first) * 1e6;
  state.counters["replay_loop_us"] = benchcommon::Median(times.second) * 1e6;
  state.counters["device_calls"] = static_cast<double>(replay.Replayed());
  state.counters["journal_entries"] = static_cast<double>(journalEntries);
  size_t unknown = 0;
  for (const auto& entry : replay.Unknown()) unknown += entry.second;
  state.counters["calls_not_replayed"] = static_cast<double>(unknown);
  state.counters["objects_gone"] = static_cast<double>(replay.Missing());
}
BENCHMARK(BM_FrameKitSide)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(200);

// --- A whole frame on the device ------------------------------------------------------------------

// What the copy pass binds of the frame's pipeline, held while it runs and put back after, so
// that the frame finds the device as it left it.
class SavedBindings {
 public:
  explicit SavedBindings(ID3D11DeviceContext* c) : m_c(c) {
    c->IAGetInputLayout(&m_layout);
    c->IAGetVertexBuffers(0, 1, &m_vertexBuffer, &m_stride, &m_offset);
    c->IAGetPrimitiveTopology(&m_topology);
    c->VSGetShader(&m_vs, nullptr, nullptr);
    c->PSGetShader(&m_ps, nullptr, nullptr);
    c->PSGetConstantBuffers(0, 1, &m_constants);
    c->PSGetShaderResources(0, 1, &m_view);
    c->PSGetSamplers(0, 1, &m_sampler);
    c->OMGetRenderTargets(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, m_targets, &m_depth);
    c->RSGetViewports(&m_viewportCount, m_viewports);
    c->RSGetState(&m_rasterizer);
    c->OMGetBlendState(&m_blend, m_factor, &m_mask);
    c->OMGetDepthStencilState(&m_depthState, &m_stencilRef);
  }
  SavedBindings(const SavedBindings&) = delete;
  SavedBindings& operator=(const SavedBindings&) = delete;
  ~SavedBindings() {
    ID3D11DeviceContext* c = m_c;
    c->IASetInputLayout(m_layout);
    c->IASetVertexBuffers(0, 1, &m_vertexBuffer, &m_stride, &m_offset);
    c->IASetPrimitiveTopology(m_topology);
    c->VSSetShader(m_vs, nullptr, 0);
    c->PSSetShader(m_ps, nullptr, 0);
    c->PSSetConstantBuffers(0, 1, &m_constants);
    c->OMSetRenderTargets(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, m_targets, m_depth);
    c->PSSetShaderResources(0, 1, &m_view);
    c->PSSetSamplers(0, 1, &m_sampler);
    c->RSSetViewports(m_viewportCount, m_viewports);
    c->RSSetState(m_rasterizer);
    c->OMSetBlendState(m_blend, m_factor, m_mask);
    c->OMSetDepthStencilState(m_depthState, m_stencilRef);
    IUnknown* held[] = {m_layout, m_vertexBuffer, m_vs, m_ps, m_constants, m_view, m_sampler, m_depth,
                        m_rasterizer, m_blend, m_depthState};
    for (IUnknown* object : held) {
      if (object != nullptr) object->Release();
    }
    for (ID3D11RenderTargetView* target : m_targets) {
      if (target != nullptr) target->Release();
    }
  }

 private:
  ID3D11DeviceContext* m_c;
  ID3D11InputLayout* m_layout = nullptr;
  ID3D11Buffer* m_vertexBuffer = nullptr;
  UINT m_stride = 0, m_offset = 0;
  D3D11_PRIMITIVE_TOPOLOGY m_topology{};
  ID3D11VertexShader* m_vs = nullptr;
  ID3D11PixelShader* m_ps = nullptr;
  ID3D11Buffer* m_constants = nullptr;
  ID3D11ShaderResourceView* m_view = nullptr;
  ID3D11SamplerState* m_sampler = nullptr;
  ID3D11RenderTargetView* m_targets[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = {};
  ID3D11DepthStencilView* m_depth = nullptr;
  UINT m_viewportCount = D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE;
  D3D11_VIEWPORT m_viewports[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE] = {};
  ID3D11RasterizerState* m_rasterizer = nullptr;
  ID3D11BlendState* m_blend = nullptr;
  FLOAT m_factor[4] = {};
  UINT m_mask = 0;
  ID3D11DepthStencilState* m_depthState = nullptr;
  UINT m_stencilRef = 0;
};

// One full-screen copy of an RGBA16F texture into an RGBA16F target (the kit's multiply-add
// program with one point-sampled tap, which the device runs on its fastest path), on the
// frame's device.
class CopyPass {
 public:
  explicit CopyPass(ID3D11Device* device) : m_device(device) {
    device->GetImmediateContext(&m_context);
    d3d11sw::RegisterVertexKernel(benchdevice::kVertexDecl.kernel, &benchdevice::RectVertex);
    d3d11sw::RegisterPixelKernel(benchdevice::kMadDecl.kernel, &benchdevice::MadPixel, &benchdevice::MadPixelSpan);
    const std::vector<uint8_t> vs = swprog::WriteProgram(swprog::DescribeProgram(benchdevice::kVertexDecl, {}));
    const std::vector<uint8_t> ps = swprog::WriteProgram(swprog::DescribeProgram(benchdevice::kMadDecl, {1, 0, 0}));
    device->CreateVertexShader(vs.data(), vs.size(), nullptr, &m_vs);
    device->CreatePixelShader(ps.data(), ps.size(), nullptr, &m_ps);
    const D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    device->CreateInputLayout(elements, 2, vs.data(), vs.size(), &m_layout);
    const float vertices[] = {-1, 1, 0, 0, 3, 1, 2, 0, -1, -3, 0, 2};
    m_vertices = Buffer(vertices, sizeof(vertices), D3D11_BIND_VERTEX_BUFFER);
    std::vector<float> constants(swprog::kConstantBufferBytes / 4, 0.0f);
    const uint32_t weightAt = swprog::InfoOf(swprog::Constant::afRGBA_Modulate).offset / 4;
    for (int ch = 0; ch < 4; ++ch) constants[weightAt + ch] = 1.0f;
    m_constants = Buffer(constants.data(), swprog::kConstantBufferBytes, D3D11_BIND_CONSTANT_BUFFER);
    const std::vector<uint16_t> texels = benchdevice::MakeSourceTexels(kWidth, kHeight);
    m_source = benchcommon::MakeTexture(device, kWidth, kHeight, DXGI_FORMAT_R16G16B16A16_FLOAT,
                                        D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, texels.data(), kWidth * 8);
    m_target = benchcommon::MakeTexture(device, kWidth, kHeight, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_BIND_RENDER_TARGET);
    if (m_source != nullptr) device->CreateShaderResourceView(m_source, nullptr, &m_view);
    if (m_target != nullptr) device->CreateRenderTargetView(m_target, nullptr, &m_rtv);
    D3D11_SAMPLER_DESC sampler{};
    sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    sampler.MaxAnisotropy = 1;
    sampler.ComparisonFunc = D3D11_COMPARISON_NEVER;
    device->CreateSamplerState(&sampler, &m_sampler);
  }
  CopyPass(const CopyPass&) = delete;
  CopyPass& operator=(const CopyPass&) = delete;
  ~CopyPass() {
    IUnknown* objects[] = {m_vs, m_ps, m_layout, m_vertices, m_constants, m_source, m_target, m_view, m_rtv, m_sampler};
    for (IUnknown* object : objects) {
      if (object != nullptr) object->Release();
    }
    m_context->Release();
  }
  bool Ready() const {
    return m_vs && m_ps && m_layout && m_vertices && m_constants && m_view && m_rtv && m_sampler;
  }
  // The pass's seconds; its bindings are set before the clock starts and taken away after it stops.
  double Run(UINT width = kWidth, UINT height = kHeight) {
    const SavedBindings saved(m_context);
    const UINT stride = 16, offset = 0;
    m_context->IASetVertexBuffers(0, 1, &m_vertices, &stride, &offset);
    m_context->IASetInputLayout(m_layout);
    m_context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    m_context->VSSetShader(m_vs, nullptr, 0);
    m_context->PSSetShader(m_ps, nullptr, 0);
    m_context->PSSetConstantBuffers(0, 1, &m_constants);
    m_context->OMSetRenderTargets(1, &m_rtv, nullptr);
    m_context->PSSetShaderResources(0, 1, &m_view);
    m_context->PSSetSamplers(0, 1, &m_sampler);
    m_context->RSSetState(nullptr);
    m_context->OMSetBlendState(nullptr, nullptr, 0xffffffff);
    m_context->OMSetDepthStencilState(nullptr, 0);
    const D3D11_VIEWPORT viewport{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
    m_context->RSSetViewports(1, &viewport);
    const auto start = Clock::now();
    m_context->Draw(3, 0);
    return Seconds(Clock::now() - start);
  }

 private:
  ID3D11Buffer* Buffer(const void* data, UINT size, UINT bind) {
    const D3D11_BUFFER_DESC desc{size, D3D11_USAGE_DEFAULT, bind, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA init{data, 0, 0};
    ID3D11Buffer* buffer = nullptr;
    m_device->CreateBuffer(&desc, &init, &buffer);
    return buffer;
  }

  ID3D11Device* m_device;
  ID3D11DeviceContext* m_context = nullptr;
  ID3D11VertexShader* m_vs = nullptr;
  ID3D11PixelShader* m_ps = nullptr;
  ID3D11InputLayout* m_layout = nullptr;
  ID3D11Buffer* m_vertices = nullptr;
  ID3D11Buffer* m_constants = nullptr;
  ID3D11Texture2D* m_source = nullptr;
  ID3D11Texture2D* m_target = nullptr;
  ID3D11ShaderResourceView* m_view = nullptr;
  ID3D11RenderTargetView* m_rtv = nullptr;
  ID3D11SamplerState* m_sampler = nullptr;
};

// The device time of one journaled frame by pass: a draw counts under its pixel program (kernel,
// taps) and its first target's size and format, any other executing call under its name.
struct PassCost {
  double ms = 0;
  int calls = 0;
};

std::string TargetText(d3d11sw::TestAids* aids, const std::string& id) {
  if (id.size() < 2 || id[0] != '#') return "no target";
  auto* view = dynamic_cast<ID3D11View*>(aids->FindObject(std::stoull(id.substr(1))));
  if (view == nullptr) return "?";
  ID3D11Resource* resource = nullptr;
  view->GetResource(&resource);
  auto* texture = dynamic_cast<ID3D11Texture2D*>(resource);
  std::string text = "?";
  if (texture != nullptr) {
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    text = std::to_string(desc.Width) + "x" + std::to_string(desc.Height) + " f" + std::to_string(desc.Format);
  }
  if (resource != nullptr) resource->Release();
  return text;
}

std::string ProgramText(d3d11sw::TestAids* aids, const std::string& id) {
  if (id.size() < 2 || id[0] != '#') return "no program";
  auto* program = dynamic_cast<d3d11sw::ProgramCore*>(aids->FindObject(std::stoull(id.substr(1))));
  if (program == nullptr) return "?";
  const swprog::ProgramInfo& info = program->Info();
  std::string text = info.kernel;
  if (info.variant.taps != 0) text += " taps " + std::to_string(info.variant.taps);
  if (info.variant.hdrPair != 0) text += " pair " + std::to_string(info.variant.hdrPair);
  return text;
}

// The pass a journaled call belongs to: a draw is named by its pixel program and target, a
// dispatch by its compute program, any other call by itself. Fed the journal in order, as the
// names come from the bindings before each call.
class PassNamer {
 public:
  explicit PassNamer(d3d11sw::TestAids* aids) : m_aids(aids) {}

  // The entry's pass; empty for a call that took no time (it only bound something).
  std::string Name(const d3d11sw::JournalEntry& entry) {
    const std::vector<std::string> a = SplitArgs(entry.args);
    if (entry.call == "PSSetShader" && !a.empty()) m_pixel = ProgramText(m_aids, a[0]);
    if (entry.call == "CSSetShader" && !a.empty()) m_compute = ProgramText(m_aids, a[0]);
    if (entry.call == "OMSetRenderTargets" && a.size() == 3) {
      const std::vector<std::string> targets = Items(a[1]);
      m_target = TargetText(m_aids, targets.empty() ? "null" : targets[0]);
    }
    if (entry.nanoseconds == 0) return {};
    if (entry.call.rfind("Draw", 0) == 0) return m_pixel + "  -> " + m_target;
    if (entry.call.rfind("Dispatch", 0) == 0) return m_compute + " (compute)";
    return entry.call;
  }

 private:
  d3d11sw::TestAids* m_aids;
  std::string m_pixel = "no program", m_compute = "no program", m_target = "no target";
};

std::vector<std::pair<std::string, PassCost>> Breakdown(d3d11sw::TestAids* aids) {
  std::map<std::string, PassCost> costs;
  PassNamer namer(aids);
  for (const d3d11sw::JournalEntry& entry : aids->GetJournal()) {
    const std::string key = namer.Name(entry);
    if (key.empty()) continue;
    costs[key].ms += static_cast<double>(entry.nanoseconds) * 1e-6;
    ++costs[key].calls;
  }
  std::vector<std::pair<std::string, PassCost>> sorted(costs.begin(), costs.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x.second.ms > y.second.ms; });
  return sorted;
}

void FrameOnDevice(benchmark::State& state, framerig::Shot shot, const char* benchName) {
  const auto threads = static_cast<unsigned>(state.range(0));
  FrameRig rig(threads, true, shot);
  if (!rig.Error().empty()) {
    state.SkipWithError(rig.Error().c_str());
    return;
  }
  CopyPass copy(rig.Device());
  if (!copy.Ready()) {
    state.SkipWithError("the copy pass could not be made");
    return;
  }
  for (int i = 0; i < 3; ++i) rig.RunFrame();

  std::vector<double> deviceSeconds;
  const auto frameSide = [&] {
    rig.Aids()->ResetExecutionTime();
    const auto start = Clock::now();
    rig.Record();
    rig.Play();
    rig.Sync();
    const double seconds = Seconds(Clock::now() - start);
    deviceSeconds.push_back(static_cast<double>(rig.Aids()->GetExecutionNanoseconds()) * 1e-9);
    FrameRig::ForgetLogs();
    return seconds;
  };
  const benchcommon::InterleavedTimes times =
      benchcommon::RunInterleavedSelfTimed(state, frameSide, [&] { return copy.Run(); });
  if (rig.UploadFailed()) state.SkipWithError("the scene upload failed");
  const double frame = benchcommon::Median(times.first), pass = benchcommon::Median(times.second);
  state.counters["frame_ms"] = frame * 1e3;
  state.counters["copy_ms"] = pass * 1e3;
  state.counters["frames_cost_copies"] = pass > 0 ? frame / pass : 0;
  state.counters["device_ms"] = benchcommon::Median(deviceSeconds) * 1e3;
  state.counters["threads"] = rig.Aids()->GetThreadCount();

  // One more frame, journaled, for the breakdown.
  rig.Record();
  rig.Aids()->ClearJournal();
  rig.Aids()->SetJournalEnabled(true);
  rig.Play();
  rig.Aids()->SetJournalEnabled(false);
  rig.Sync();
  FrameRig::ForgetLogs();
  const auto costs = Breakdown(rig.Aids());
  double total = 0;
  for (const auto& cost : costs) total += cost.second.ms;
  std::printf("\n%s/%u: device time of one frame by pass (%.1f ms in all; copy pass %.2f ms)\n", benchName, threads,
              total, pass * 1e3);
  for (const auto& [name, cost] : costs) {
    if (cost.ms < total * 0.005) continue;
    std::printf("  %8.2f ms %5.1f %%  %4d calls  %s\n", cost.ms, 100.0 * cost.ms / total, cost.calls, name.c_str());
  }
  std::fflush(stdout);
  rig.Aids()->ClearJournal();
}
void BM_FrameOnDevice(benchmark::State& state) { FrameOnDevice(state, {}, "BM_FrameOnDevice"); }
void BM_DemoFrameOnDevice(benchmark::State& state) {
  FrameOnDevice(state, framerig::kDemoShot, "BM_DemoFrameOnDevice");
}
// Both frames at one thread and at the processor count, seven timed frames a side.
void OneAndAllThreads(benchmark::internal::Benchmark* b) {
  b->Arg(1)
      ->Arg(static_cast<int64_t>(std::max(1u, std::thread::hardware_concurrency())))
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(7);
}
BENCHMARK(BM_FrameOnDevice)->Apply(OneAndAllThreads);
BENCHMARK(BM_DemoFrameOnDevice)->Apply(OneAndAllThreads);

// --- One thread against many, pass by pass ---------------------------------------------------------

// A pass of the thread table: its device time on each side (one value per journaled frame) and,
// on the many-thread side, where its draws' time went.
struct ThreadPass {
  std::vector<double> oneMs, manyMs;
  int calls = 0;
  // Many-thread side, summed over its frames.
  double outsideMs = 0;  // the draw call's time outside the tile runs: binding, vertex stage, binning
  double bindMs = 0;     // of which before the draw proper: state, bindings, sampling state
  double vertexMs = 0;   // of which the vertex stage and set-up (their pool runs included)
  double binMs = 0;      // of which binning and the tile list
  double setupMs = 0;    // the threads' set-up before their first tile, summed over the threads
  double waitMs = 0;     // the calling thread waiting for the others' jobs
  double lateMs = 0;     // the latest worker's start after each pool run began
  uint64_t busyTiles = 0, runs = 0, jobs = 0, draws = 0, primitives = 0;
};

// The journaled frame's executing calls by pass (as Breakdown), each draw matched with the
// device's record of it when `times` has one per draw, else none.
void AddFrame(d3d11sw::TestAids* aids, const std::vector<d3d11sw::DrawTimes>& times, bool many,
              std::map<std::string, ThreadPass>* passes) {
  size_t draws = 0;
  for (const d3d11sw::JournalEntry& entry : aids->GetJournal()) {
    if (entry.nanoseconds != 0 && entry.call.rfind("Draw", 0) == 0) ++draws;
  }
  const bool matched = draws == times.size();
  std::map<std::string, double> frame;
  PassNamer namer(aids);
  size_t draw = 0;
  for (const d3d11sw::JournalEntry& entry : aids->GetJournal()) {
    const std::string key = namer.Name(entry);
    if (key.empty()) continue;
    const bool isDraw = entry.call.rfind("Draw", 0) == 0;
    const double ms = static_cast<double>(entry.nanoseconds) * 1e-6;
    frame[key] += ms;
    ThreadPass& pass = (*passes)[key];
    if (!many) ++pass.calls;
    if (many && isDraw && matched) {
      const d3d11sw::DrawTimes& t = times[draw];
      pass.outsideMs += ms - static_cast<double>(t.tileNs) * 1e-6;
      pass.bindMs += ms - static_cast<double>(t.totalNs) * 1e-6;
      pass.vertexMs += static_cast<double>(t.totalNs - t.binNs - t.tileNs) * 1e-6;
      pass.binMs += static_cast<double>(t.binNs) * 1e-6;
      pass.setupMs += static_cast<double>(t.setupNs) * 1e-6;
      pass.waitMs += static_cast<double>(t.pool.waitNs) * 1e-6;
      pass.lateMs += static_cast<double>(t.pool.lateNs) * 1e-6;
      pass.busyTiles += t.busyTiles;
      pass.runs += t.runs;
      pass.jobs += t.tileJobs;
      pass.primitives += t.primitives;
      ++pass.draws;
    }
    if (isDraw) ++draw;
  }
  for (const auto& [key, ms] : frame) ((many ? (*passes)[key].manyMs : (*passes)[key].oneMs)).push_back(ms);
}

// The wall time of `worker` run by `count` threads at once, the calling thread one of them.
template <typename Worker>
double TeamSeconds(unsigned count, const Worker& worker) {
  const auto start = Clock::now();
  std::vector<std::thread> team;
  for (unsigned k = 1; k < count; ++k) team.emplace_back(worker);
  worker();
  for (std::thread& t : team) t.join();
  return Seconds(Clock::now() - start);
}

// One thread's time at a fixed amount of work over `threads`' time at the same amount, the median
// of three rounds each; spread(count) does the work on `count` threads and answers its seconds.
template <typename Spread>
double SpeedUp(unsigned threads, const Spread& spread) {
  std::vector<double> one, many;
  for (int round = 0; round < 3; ++round) one.push_back(spread(1)), many.push_back(spread(threads));
  return benchcommon::Median(one) / benchcommon::Median(many);
}

// What the machine gives a process's threads at the moment: the wall time of a fixed amount of
// arithmetic (no memory traffic, no sharing) on one thread against the same amount spread over
// `threads`. Under other processes' load this falls well short of `threads`, and no draw's
// speed-up can beat it.
double ArithmeticCeiling(unsigned threads) {
  return SpeedUp(threads, [](unsigned count) {
    constexpr int kPieces = 64;
    std::atomic<int> next{0};
    std::atomic<uint64_t> sink{0};
    return TeamSeconds(count, [&] {
      double a = 1.0;
      for (int piece; (piece = next.fetch_add(1)) < kPieces;) {
        for (int i = 0; i < 400000; ++i) a = a * 1.0000001 + 1e-9;
      }
      sink.fetch_add(static_cast<uint64_t>(a));
    });
  });
}

// The same for memory traffic: 64 MiB copied in 256 pieces by one thread against `threads`. Where
// one thread already takes most of the machine's memory bandwidth, passes that stream their
// texels from memory cannot gain much from more threads.
double MemoryCeiling(unsigned threads) {
  constexpr size_t kBytes = size_t{64} << 20, kPieces = 256, kPiece = kBytes / kPieces;
  static std::vector<uint8_t> from(kBytes, 1), to(kBytes, 2);
  return SpeedUp(threads, [&](unsigned count) {
    std::atomic<size_t> next{0};
    return TeamSeconds(count, [&] {
      for (size_t piece; (piece = next.fetch_add(1)) < kPieces;) {
        std::memcpy(to.data() + piece * kPiece, from.data() + piece * kPiece, kPiece);
      }
    });
  });
}

// Journaled frames on one thread and on the processor count taking turns on the same device, the
// order swapping every round. Prints, pass by pass, the median device time on each side, the
// speed-up, and for the many-thread side the time of its draws outside the tile runs, the calling
// thread's wait for the other threads, the workers' late start, and the tiles and jobs per draw.
void BM_FrameThreads(benchmark::State& state) {
  const unsigned many = std::max(2u, std::thread::hardware_concurrency());
  FrameRig rig(many, true);
  if (!rig.Error().empty()) {
    state.SkipWithError(rig.Error().c_str());
    return;
  }
  for (int i = 0; i < 3; ++i) rig.RunFrame();
  std::map<std::string, ThreadPass> passes;
  std::vector<double> oneTotal, manyTotal, oneCpu, manyCpu;
  const auto processSeconds = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  const auto frameOn = [&](unsigned threads) {
    rig.Aids()->SetThreadCount(threads);
    rig.RunFrame();  // the pool's threads started and the caches warm before the journaled frame
    rig.Record();
    rig.Aids()->ClearJournal();
    rig.Aids()->ResetExecutionTime();
    d3d11sw::TakeDrawTimes();
    d3d11sw::SetDrawTiming(threads > 1);
    rig.Aids()->SetJournalEnabled(true);
    const auto start = Clock::now();
    const double cpuStart = processSeconds();
    rig.Play();
    rig.Sync();
    const double seconds = Seconds(Clock::now() - start);
    (threads > 1 ? manyCpu : oneCpu).push_back((processSeconds() - cpuStart) * 1e3);
    rig.Aids()->SetJournalEnabled(false);
    d3d11sw::SetDrawTiming(false);
    FrameRig::ForgetLogs();
    AddFrame(rig.Aids(), d3d11sw::TakeDrawTimes(), threads > 1, &passes);
    (threads > 1 ? manyTotal : oneTotal).push_back(static_cast<double>(rig.Aids()->GetExecutionNanoseconds()) * 1e-6);
    rig.Aids()->ClearJournal();
    return seconds;
  };
  std::vector<double> ceilings{ArithmeticCeiling(many)}, memory{MemoryCeiling(many)};
  const benchcommon::InterleavedTimes times = benchcommon::RunInterleavedSelfTimed(
      state, [&] { return frameOn(1); },
      [&] {
        const double seconds = frameOn(many);
        ceilings.push_back(ArithmeticCeiling(many));
        memory.push_back(MemoryCeiling(many));
        return seconds;
      });
  rig.Aids()->SetThreadCount(many);
  if (rig.UploadFailed()) state.SkipWithError("the scene upload failed");
  const double one = benchcommon::Median(oneTotal), manyMs = benchcommon::Median(manyTotal);
  state.counters["one_thread_device_ms"] = one;
  state.counters["many_threads_device_ms"] = manyMs;
  state.counters["speed_up"] = manyMs > 0 ? one / manyMs : 0;
  state.counters["threads"] = many;
  state.counters["arithmetic_ceiling"] = benchcommon::Median(ceilings);
  state.counters["memory_ceiling"] = benchcommon::Median(memory);
  (void)times;

  std::vector<std::pair<std::string, ThreadPass>> sorted(passes.begin(), passes.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) {
    return benchcommon::Median(x.second.oneMs) > benchcommon::Median(y.second.oneMs);
  });
  const double rounds = static_cast<double>(manyTotal.size());
  std::printf("\nBM_FrameThreads: device time of a frame, medians of %zu frames a side: 1 thread %.1f ms, %u threads %.1f ms"
              " (%.2fx; plain arithmetic"
              " on %u threads %.2fx, memory copies %.2fx)\n", manyTotal.size(), one, many, manyMs,
              manyMs > 0 ? one / manyMs : 0.0, many, benchcommon::Median(ceilings), benchcommon::Median(memory));
  std::printf("  %9s %9s %6s | per frame, %u threads: %8s %7s %7s | per draw: %6s %5s %4s  calls  pass\n", "1 thr ms",
              "N thr ms", "x", many, "outside", "wait", "late", "tiles", "runs", "jobs");
  double outside = 0, wait = 0, late = 0, bind = 0, vertex = 0, bin = 0, setup = 0;
  for (const auto& [name, pass] : sorted) {
    const double a = benchcommon::Median(pass.oneMs), b = benchcommon::Median(pass.manyMs);
    outside += pass.outsideMs / rounds, wait += pass.waitMs / rounds, late += pass.lateMs / rounds;
    bind += pass.bindMs / rounds, vertex += pass.vertexMs / rounds, bin += pass.binMs / rounds;
    setup += pass.setupMs / rounds;
    const double draws = pass.draws > 0 ? static_cast<double>(pass.draws) : 1.0;
    std::printf("  %9.2f %9.2f %6.2f | %8.2f %7.2f %7.2f | %6.0f %5.0f %4.1f  %4d  %s\n", a, b, b > 0 ? a / b : 0.0,
                pass.outsideMs / rounds, pass.waitMs / rounds, pass.lateMs / rounds,
                static_cast<double>(pass.busyTiles) / draws, static_cast<double>(pass.runs) / draws,
                static_cast<double>(pass.jobs) / draws, pass.calls / static_cast<int>(oneTotal.size()), name.c_str());
  }
  std::printf("  all draws, %u threads, per frame: %.1f ms outside the tile runs, %.1f ms waiting, %.1f ms late\n", many,
              outside, wait, late);
  std::printf("  of the time outside the tile runs: %.1f ms binding and state, %.1f ms vertex stage and set-up, %.1f ms"
              " binning and tile lists; the threads' set-up before their first tile %.1f ms (summed over threads)\n",
              bind, vertex, bin, setup);
  std::printf("  processor time of the frame's playback (all threads): 1 thread %.1f ms, %u threads %.1f ms (%.2fx)\n",
              benchcommon::Median(oneCpu), many, benchcommon::Median(manyCpu),
              benchcommon::Median(manyCpu) / std::max(benchcommon::Median(oneCpu), 1e-9));
  std::fflush(stdout);
}
BENCHMARK(BM_FrameThreads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Small draws on one thread and on the processor count: the copy pass (the cheapest tile of the
// frame, so the one where the pool's own cost shows most) over a viewport of the given size, on
// two devices, one of one thread and one of the processor count, taking turns draw by draw; the
// many-thread device once with its calling thread's budget for going alone as it is, once with
// none (every draw of more than a tile goes to the pool after its first tile, as before the budget).
void BM_SmallDrawThreads(benchmark::State& state) {
  const auto width = static_cast<UINT>(state.range(0)), height = static_cast<UINT>(state.range(1));
  const unsigned many = std::max(2u, std::thread::hardware_concurrency());
  ID3D11Device* devices[2] = {};
  ID3D11DeviceContext* contexts[2] = {};
  for (int d = 0; d < 2; ++d) {
    if (D3D11SWCreateDevice(0, &devices[d], nullptr, &contexts[d]) != S_OK) {
      state.SkipWithError("no software device");
      return;
    }
    d3d11sw::GetTestAids(devices[d])->SetThreadCount(d == 0 ? 1 : many);
  }
  {
    CopyPass one(devices[0]), spread(devices[1]);
    if (!one.Ready() || !spread.Ready()) {
      state.SkipWithError("the copy pass could not be made");
    } else {
      std::vector<double> oneTimes, manyTimes, poolTimes;
      for (int i = 0; i < 20; ++i) one.Run(width, height), spread.Run(width, height);
      for (auto _ : state) {
        // The three sides in every order in turn: a draw right after one on the same device
        // finds its texels in the cache.
        for (int i = 0; i < 60; ++i) {
          for (int k = 0; k < 3; ++k) {
            switch ((k + i + i / 3) % 3) {
              case 0:
                oneTimes.push_back(one.Run(width, height));
                break;
              case 1:
                manyTimes.push_back(spread.Run(width, height));
                break;
              default:
                d3d11sw::SetTileProbeBudget(0);
                poolTimes.push_back(spread.Run(width, height));
                d3d11sw::SetTileProbeBudget(d3d11sw::TileProbe::kAloneNs);
            }
          }
        }
        state.SetIterationTime(benchcommon::Median(manyTimes));
      }
      const double a = benchcommon::Median(oneTimes), b = benchcommon::Median(manyTimes),
                   c = benchcommon::Median(poolTimes);
      state.counters["one_us"] = a * 1e6;
      state.counters["many_us"] = b * 1e6;
      state.counters["pool_always_us"] = c * 1e6;
      state.counters["one_vs_many"] = b > 0 ? a / b : 0;
      state.counters["one_vs_pool_always"] = c > 0 ? a / c : 0;
    }
  }
  for (int d = 0; d < 2; ++d) contexts[d]->Release(), devices[d]->Release();
}
BENCHMARK(BM_SmallDrawThreads)
    ->Args({64, 32})
    ->Args({160, 90})
    ->Args({320, 180})
    ->Args({480, 270})
    ->Args({640, 360})
    ->Args({1280, 720})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace
