// The texture utility's 9-tap multiply-add pass, DrawRectGPU_MadT1_Sn with pair 0 (no encoding)
// at 1280 x 720, RGBA16F in and out, timed as a caller sees it (the CPU side of the member: effect
// state, ring buffers, constants, technique walk; and the draw), against the device benchmark's
// own 9-tap draw of the same pass (BenchDevice.h: one pixel program, state set once, only the draw
// call timed) in the same process. The two share the source image, the tap offsets (3 x 3 taps at
// -1.5, 0 and +1.5 texels), the weights and the thread count.
//
// Each iteration is a round in which the device draw, the member with pair 0 and the member with
// pair 7 (LOGRGB source decoded to RGB) take turns, the order rotating from round to round;
// reported are medians over the rounds:
// - member_vs_device_draw: the draw's seconds per pass over the member's (1 means the member adds
//   nothing to the draw; below 1 it costs more);
// - pair7_vs_pair0: pair 0's seconds over pair 7's (what the decoding costs).
// The member's pair-0 output is checked against the device draw's before anything is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "BenchDevice.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceTexture.h"
#include "GPUTextureUtil.h"
#include "texutil/TexUtilPrograms.h"

namespace {

constexpr UINT kWidth = 1280;
constexpr UINT kHeight = 720;
constexpr uint32_t kTaps = 9;

const std::vector<uint16_t>& Source() {
  static const std::vector<uint16_t> texels = benchdevice::MakeSourceTexels(kWidth, kHeight);
  return texels;
}

// The texture utility on its own software device and kit device, drawing into an RGBA16F target.
struct UtilityPass {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  std::vector<IUnknown*> objects;  // released in reverse order
  ID3D11Texture2D* target = nullptr;
  ID3D11Texture2D* staging = nullptr;
  PPFX::IGPUDevice* kit = nullptr;
  PPFX::IGPUTexture* source = nullptr;
  PPFX::CTextureUtil* util = nullptr;
  std::vector<float> offsets4, colors4;
  std::string error;  // empty when the pass can run

  explicit UtilityPass(const benchdevice::Pass& pass) {
    for (uint32_t t = 0; t < kTaps; ++t) {
      offsets4.insert(offsets4.end(), {pass.offsets[2 * t], pass.offsets[2 * t + 1], 0.0f, 0.0f});
      colors4.insert(colors4.end(), {pass.weight, pass.weight, pass.weight, pass.weight});
    }
    if (!texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel)) {
      error = "the texture-utility kernels do not register";
      return;
    }
    if (D3D11SWCreateDevice(0, &device, nullptr, &context) != S_OK) {
      error = "no software device";
      return;
    }
    // The kit device takes the targets bound at its creation as back and depth buffer.
    ID3D11Texture2D* back = Texture(16, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET, nullptr);
    ID3D11Texture2D* depth = Texture(16, 8, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL, nullptr);
    ID3D11RenderTargetView* backView = nullptr;
    ID3D11DepthStencilView* depthView = nullptr;
    if (back == nullptr || depth == nullptr || device->CreateRenderTargetView(back, nullptr, &backView) != S_OK ||
        device->CreateDepthStencilView(depth, nullptr, &depthView) != S_OK) {
      error = "no back or depth buffer";
      return;
    }
    objects.insert(objects.end(), {backView, depthView});
    context->OMSetRenderTargets(1, &backView, depthView);
    kit = PPFX::IGPUDevice::CreateDevice(nullptr, context);
    if (kit == nullptr) {
      error = "no kit device";
      return;
    }
    util = PPFX::CSingleTextureUtil::Acquire();
    if (util == nullptr || util->InitializeDevice(kit) != S_OK) {
      error = "the texture utility does not initialize";
      return;
    }

    ID3D11Texture2D* texture = Texture(kWidth, kHeight, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_BIND_SHADER_RESOURCE,
                                       Source().data());
    ID3D11ShaderResourceView* view = nullptr;
    if (texture == nullptr || device->CreateShaderResourceView(texture, nullptr, &view) != S_OK) {
      error = "no source texture";
      return;
    }
    objects.push_back(view);
    source = PPFX::IGPUTexture::CreateTexture_GPUDEVICETEXTURE(kit, view, DXGI_FORMAT_R16G16B16A16_FLOAT, "source");
    target = Texture(kWidth, kHeight, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_BIND_RENDER_TARGET, nullptr);
    ID3D11RenderTargetView* targetView = nullptr;
    if (source == nullptr || target == nullptr || device->CreateRenderTargetView(target, nullptr, &targetView) != S_OK) {
      error = "no kit texture or target";
      return;
    }
    objects.push_back(targetView);
    D3D11_TEXTURE2D_DESC desc;
    target->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    if (device->CreateTexture2D(&desc, nullptr, &staging) != S_OK) {
      error = "no staging texture";
      return;
    }
    context->OMSetRenderTargets(1, &targetView, nullptr);
    const PPFX::GPUViewport viewport{0, 0, kWidth, kHeight, 0.0f, 1.0f};
    if (kit->SetViewport(&viewport) != S_OK) error = "the kit refuses the viewport";
  }

  ~UtilityPass() {
    if (source != nullptr) source->Release();
    if (util != nullptr) PPFX::CSingleTextureUtil::Release();
    if (context != nullptr) context->ClearState();
    if (kit != nullptr) kit->Release();
    for (auto object = objects.rbegin(); object != objects.rend(); ++object) (*object)->Release();
    if (staging != nullptr) staging->Release();
    if (context != nullptr) context->Release();
    if (device != nullptr) device->Release();
  }
  UtilityPass(const UtilityPass&) = delete;
  UtilityPass& operator=(const UtilityPass&) = delete;

  // A texture the pass keeps (released with the others); null when the device refuses it.
  ID3D11Texture2D* Texture(UINT width, UINT height, DXGI_FORMAT format, UINT bind, const uint16_t* texels) {
    const D3D11_TEXTURE2D_DESC desc{width, height, 1, 1, format, {1, 0}, D3D11_USAGE_DEFAULT, bind, 0, 0};
    const D3D11_SUBRESOURCE_DATA data{texels, width * 8, 0};
    ID3D11Texture2D* texture = nullptr;
    if (device->CreateTexture2D(&desc, texels ? &data : nullptr, &texture) != S_OK) return nullptr;
    objects.push_back(texture);
    return texture;
  }

  HRESULT Run(uint32_t pair) {
    return util->DrawRectGPU_MadT1_Sn(0.0f, 0.0f, kWidth, kHeight, 0.0f, 0.0f, 1.0f, 1.0f, kTaps, offsets4.data(),
                                      colors4.data(), source, pair, 0);
  }

  std::vector<uint16_t> Read() {
    context->CopyResource(staging, target);
    D3D11_MAPPED_SUBRESOURCE mapped;
    std::vector<uint16_t> out(static_cast<size_t>(kWidth) * kHeight * 4);
    if (context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped) != S_OK) return {};
    for (UINT y = 0; y < kHeight; ++y) {
      std::memcpy(out.data() + size_t{y} * kWidth * 4, static_cast<const uint8_t*>(mapped.pData) + size_t{y} * mapped.RowPitch,
                  size_t{kWidth} * 8);
    }
    context->Unmap(staging, 0);
    return out;
  }
};

// The two sum the same nine products in another order (the member's ninth tap is tap 0's offset
// plus its own), which may move a channel by one half-float step.
constexpr int kMemberSteps = 1;

// Half-float steps between two outputs at their largest difference, over the pixels whose taps
// all read inside the texture: the utility's sampler addresses the border its own way, the device
// draw clamps. A tap reaches 1.5 texels out, its footprint one more.
int InteriorHalfSteps(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  constexpr UINT kMargin = 3;
  if (a.size() != b.size() || a.size() != size_t{kWidth} * kHeight * 4) return 1 << 16;
  int worst = 0;
  for (UINT y = kMargin; y < kHeight - kMargin; ++y) {
    for (size_t i = (size_t{y} * kWidth + kMargin) * 4; i < (size_t{y} * kWidth + kWidth - kMargin) * 4; ++i) {
      worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
    }
  }
  return worst;
}

void BM_TexUtilMadT1Side(benchmark::State& state) {
  const unsigned threads = static_cast<unsigned>(state.range(0));
  const benchdevice::Pass pass = benchdevice::MakePass(kTaps, kWidth, kHeight);
  benchdevice::DevicePass draw(pass, kWidth, kHeight, Source().data());
  d3d11sw::GetTestAids(draw.device)->SetThreadCount(threads);
  UtilityPass member(pass);
  if (!member.error.empty()) {
    state.SkipWithError(member.error.c_str());
    return;
  }
  d3d11sw::GetTestAids(member.device)->SetThreadCount(threads);

  draw.Run();
  const HRESULT first = member.Run(0);
  if (FAILED(first) || FAILED(member.Run(7))) {
    state.SkipWithError("DrawRectGPU_MadT1_Sn fails");
    return;
  }
  member.Run(0);
  const int steps = InteriorHalfSteps(member.Read(), draw.Read());
  state.counters["member_max_half_steps"] = steps;
  if (steps > kMemberSteps) {
    state.SkipWithError("the member's output differs from the device draw's beyond the tolerance");
    return;
  }

  auto passesFor = [](double seconds) { return std::clamp(static_cast<int>(0.02 / seconds), 1, 200); };
  const int drawPasses = passesFor(benchdevice::TimePasses(1, [&] { draw.Run(); }));
  const int memberPasses = passesFor(benchdevice::TimePasses(1, [&] { member.Run(0); }));

  std::vector<double> drawTimes, pair0Times, pair7Times;
  int round = 0;
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) {
      switch ((round + k) % 3) {
        case 0:
          drawTimes.push_back(benchdevice::TimePasses(drawPasses, [&] { draw.Run(); }));
          break;
        case 1:
          pair0Times.push_back(benchdevice::TimePasses(memberPasses, [&] { member.Run(0); }));
          break;
        case 2:
          pair7Times.push_back(benchdevice::TimePasses(memberPasses, [&] { member.Run(7); }));
          break;
      }
    }
    state.SetIterationTime(pair0Times.back());
    ++round;
  }
  const double drawMedian = benchdevice::Median(drawTimes), pair0Median = benchdevice::Median(pair0Times);
  const double pair7Median = benchdevice::Median(pair7Times);
  state.counters["device_draw_ms"] = drawMedian * 1e3;
  state.counters["member_pair0_ms"] = pair0Median * 1e3;
  state.counters["member_pair7_ms"] = pair7Median * 1e3;
  state.counters["member_vs_device_draw"] = drawMedian / pair0Median;
  state.counters["pair7_vs_pair0"] = pair0Median / pair7Median;
}

// Argument: threads.
BENCHMARK(BM_TexUtilMadT1Side)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

}  // namespace
