// A full-screen pass at 1920 x 1080 on the software device, reading an RGBA16F texture and
// writing an RGBA16F target: (a) a one-tap copy, (b) a 9-tap blur (3 x 3 bilinear taps at -1.5, 0
// and +1.5 texels on each axis, clamped, equal weights). Each runs on one thread and on eight and
// is measured against a plain C++ loop doing the same sampling arithmetic over the same data with
// the same number of threads, in the same process ("speed_vs_plain_loop": the device's pixel rate
// over the loop's; 1 or more means the device keeps up). Before timing, the device's output is checked against the
// loop's (within one half-float step).
//
// The other yardstick of the design, the same passes on a GL software rasterizer, needs a GL
// stack that this machine does not have; it is not measured here.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <immintrin.h>

#include "SwProgramContainer.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "d3dcommon.h"

namespace {

constexpr UINT kWidth = 1920;
constexpr UINT kHeight = 1080;
constexpr float kTapOffsets[3] = {-1.5f, 0.0f, 1.5f};

// --- Half floats, with the processor's conversions where it has them -----------------------------

__attribute__((target("f16c"))) float HalfToFloatF16c(uint16_t h) { return _cvtsh_ss(h); }
__attribute__((target("f16c"))) uint16_t FloatToHalfF16c(float f) {
  return static_cast<uint16_t>(_cvtss_sh(f, _MM_FROUND_TO_NEAREST_INT));
}

float HalfToFloatPlain(uint16_t h) {
  const uint32_t sign = (h & 0x8000u) << 16, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
  float value;
  if (exponent == 0) {
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa ? NAN : INFINITY;
  } else {
    value = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
  }
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  bits |= sign;
  std::memcpy(&value, &bits, 4);
  return value;
}

const bool kHasF16c = __builtin_cpu_supports("f16c");

float ToFloat(uint16_t h) { return kHasF16c ? HalfToFloatF16c(h) : HalfToFloatPlain(h); }

// --- The programs --------------------------------------------------------------------------------

constexpr swprog::InputDecl kInputs[] = {{"POSITION", 0, swprog::ComponentType::kFloat32, 2},
                                         {"TEXCOORD", 0, swprog::ComponentType::kFloat32, 2}};
constexpr swprog::ProgramDecl kVertexDecl{"bench.vs.rect", swprog::Stage::kVertex, kInputs, {}, {}, 1, 0};
void RectVertex(const swprog::Env&, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  out.position[0] = in.attributes[0][0];
  out.position[1] = in.attributes[0][1];
  out.position[2] = 0.0f;
  out.position[3] = 1.0f;
  out.varyings[0][0] = in.attributes[1][0];
  out.varyings[0][1] = in.attributes[1][1];
}

// The kit's multiply-add family: taps x (texture at uv + offset) x weight, summed.
constexpr swprog::Constant kMadConstants[] = {swprog::Constant::afRGBA_Modulate,
                                              swprog::Constant::afUV_TexCoordOffsetV16};
constexpr swprog::ResourceDecl kMadResources[] = {
    {"asamp2D_Texture", D3D_SIT_SAMPLER, 0, 1, 0},
    {"asamp2D_Texture", D3D_SIT_TEXTURE, 0, 1, D3D_SRV_DIMENSION_TEXTURE2D}};
constexpr swprog::ProgramDecl kMadDecl{"bench.ps.mad", swprog::Stage::kPixel, {}, kMadConstants, kMadResources, 1, 1};
void MadPixel(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const swprog::ConstantView<kMadDecl> constants(env.resources);
  swprog::QuadFloat4& sum = out.colors[0];
  sum = {};
  for (uint32_t t = 0; t < env.variant.taps && t < 16; ++t) {
    const float* offset = constants.Get<swprog::Constant::afUV_TexCoordOffsetV16>(t);
    const float* weight = constants.Get<swprog::Constant::afRGBA_Modulate>(t);
    swprog::QuadCoords uv;
    for (int l = 0; l < swprog::kLanes; ++l) {
      uv.u[l] = in.varyings[0].x[l] + offset[0];
      uv.v[l] = in.varyings[0].y[l] + offset[1];
      uv.w[l] = 0.0f;
    }
    swprog::QuadFloat4 texel;
    env.resources.Sample(0, 0, uv, texel);
    for (int l = 0; l < swprog::kLanes; ++l) {
      sum.x[l] += weight[0] * texel.x[l];
      sum.y[l] += weight[1] * texel.y[l];
      sum.z[l] += weight[2] * texel.z[l];
      sum.w[l] += weight[3] * texel.w[l];
    }
  }
}

struct Pass {
  std::vector<float> offsets;  // texture-coordinate offsets, xy per tap
  float weight;
  bool point;  // the copy reads texel centres with point sampling
};

Pass MakePass(int taps) {
  Pass pass{{}, 1.0f / static_cast<float>(taps), taps == 1};
  if (taps == 1) {
    pass.offsets = {0.0f, 0.0f};
    return pass;
  }
  for (float dy : kTapOffsets) {
    for (float dx : kTapOffsets) {
      pass.offsets.push_back(dx / kWidth);
      pass.offsets.push_back(dy / kHeight);
    }
  }
  return pass;
}

const std::vector<uint16_t>& Source() {
  static const std::vector<uint16_t> texels = [] {
    std::vector<uint16_t> t(static_cast<size_t>(kWidth) * kHeight * 4);
    std::mt19937 random(17);
    std::uniform_real_distribution<float> value(0.0f, 4.0f);
    for (uint16_t& h : t) h = FloatToHalfF16c(value(random));
    return t;
  }();
  return texels;
}

// --- The plain loop ------------------------------------------------------------------------------

void PlainBilinear(const uint16_t* src, float u, float v, float out[4]) {
  const float x = u * kWidth - 0.5f, y = v * kHeight - 0.5f;
  const float fx0 = std::floor(x), fy0 = std::floor(y);
  const float fx = x - fx0, fy = y - fy0;
  const int x0 = static_cast<int>(fx0), y0 = static_cast<int>(fy0);
  const int xs[2] = {std::clamp(x0, 0, int{kWidth} - 1), std::clamp(x0 + 1, 0, int{kWidth} - 1)};
  const int ys[2] = {std::clamp(y0, 0, int{kHeight} - 1), std::clamp(y0 + 1, 0, int{kHeight} - 1)};
  for (int c = 0; c < 4; ++c) out[c] = 0.0f;
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 2; ++i) {
      const float w = (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
      const uint16_t* t = src + (static_cast<size_t>(ys[j]) * kWidth + xs[i]) * 4;
      for (int c = 0; c < 4; ++c) out[c] += w * ToFloat(t[c]);
    }
  }
}

void PlainPass(const Pass& pass, unsigned threads, std::vector<uint16_t>& dst) {
  const uint16_t* src = Source().data();
  auto rows = [&](UINT y0, UINT y1) {
    for (UINT y = y0; y < y1; ++y) {
      for (UINT x = 0; x < kWidth; ++x) {
        const float u = (x + 0.5f) / kWidth, v = (y + 0.5f) / kHeight;
        float sum[4] = {0, 0, 0, 0};
        for (size_t t = 0; t < pass.offsets.size() / 2; ++t) {
          float texel[4];
          if (pass.point) {
            const uint16_t* p = src + (static_cast<size_t>(y) * kWidth + x) * 4;
            for (int c = 0; c < 4; ++c) texel[c] = ToFloat(p[c]);
          } else {
            PlainBilinear(src, u + pass.offsets[2 * t], v + pass.offsets[2 * t + 1], texel);
          }
          for (int c = 0; c < 4; ++c) sum[c] += pass.weight * texel[c];
        }
        uint16_t* out = dst.data() + (static_cast<size_t>(y) * kWidth + x) * 4;
        for (int c = 0; c < 4; ++c) out[c] = FloatToHalfF16c(sum[c]);
      }
    }
  };
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back(rows, kHeight * i / threads, kHeight * (i + 1) / threads);
  rows(0, kHeight / threads);
  for (std::thread& w : workers) w.join();
}

// --- The device pass -----------------------------------------------------------------------------

struct DevicePass {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  std::vector<IUnknown*> objects;
  ID3D11Texture2D* target = nullptr;
  ID3D11Texture2D* staging = nullptr;

  explicit DevicePass(const Pass& pass) {
    D3D11SWCreateDevice(0, &device, nullptr, &context);
    d3d11sw::RegisterVertexKernel(kVertexDecl.kernel, &RectVertex);
    d3d11sw::RegisterPixelKernel(kMadDecl.kernel, &MadPixel);
    const std::vector<uint8_t> vs = swprog::WriteProgram(swprog::DescribeProgram(kVertexDecl, {}));
    const uint32_t taps = static_cast<uint32_t>(pass.offsets.size() / 2);
    const std::vector<uint8_t> ps = swprog::WriteProgram(swprog::DescribeProgram(kMadDecl, {taps, 0, 0}));
    ID3D11VertexShader* vertexShader;
    ID3D11PixelShader* pixelShader;
    device->CreateVertexShader(vs.data(), vs.size(), nullptr, &vertexShader);
    device->CreatePixelShader(ps.data(), ps.size(), nullptr, &pixelShader);
    const D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    ID3D11InputLayout* layout;
    device->CreateInputLayout(elements, 2, vs.data(), vs.size(), &layout);
    const float vertices[] = {-1, 1, 0, 0, 3, 1, 2, 0, -1, -3, 0, 2};
    ID3D11Buffer* vertexBuffer = Buffer(vertices, sizeof(vertices), D3D11_BIND_VERTEX_BUFFER);
    std::vector<float> constants(swprog::kConstantBufferBytes / 4, 0.0f);
    const uint32_t offsetAt = swprog::InfoOf(swprog::Constant::afUV_TexCoordOffsetV16).offset / 4;
    const uint32_t weightAt = swprog::InfoOf(swprog::Constant::afRGBA_Modulate).offset / 4;
    for (uint32_t t = 0; t < taps; ++t) {
      constants[offsetAt + 4 * t] = pass.offsets[2 * t];
      constants[offsetAt + 4 * t + 1] = pass.offsets[2 * t + 1];
      for (int c = 0; c < 4; ++c) constants[weightAt + 4 * t + c] = pass.weight;
    }
    ID3D11Buffer* constantBuffer = Buffer(constants.data(), swprog::kConstantBufferBytes, D3D11_BIND_CONSTANT_BUFFER);

    D3D11_TEXTURE2D_DESC desc{
        kWidth, kHeight, 1, 1, DXGI_FORMAT_R16G16B16A16_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE,
        0,      0};
    const D3D11_SUBRESOURCE_DATA data{Source().data(), kWidth * 8, 0};
    ID3D11Texture2D* source;
    device->CreateTexture2D(&desc, &data, &source);
    ID3D11ShaderResourceView* view;
    device->CreateShaderResourceView(source, nullptr, &view);
    desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    device->CreateTexture2D(&desc, nullptr, &target);
    ID3D11RenderTargetView* rtv;
    device->CreateRenderTargetView(target, nullptr, &rtv);
    desc.BindFlags = 0;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    device->CreateTexture2D(&desc, nullptr, &staging);
    const D3D11_SAMPLER_DESC samplerDesc{
        pass.point ? D3D11_FILTER_MIN_MAG_MIP_POINT : D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT,
        D3D11_TEXTURE_ADDRESS_CLAMP,
        D3D11_TEXTURE_ADDRESS_CLAMP,
        D3D11_TEXTURE_ADDRESS_CLAMP,
        0,
        1,
        D3D11_COMPARISON_NEVER,
        {0, 0, 0, 0},
        0,
        0};
    ID3D11SamplerState* sampler;
    device->CreateSamplerState(&samplerDesc, &sampler);

    const UINT stride = 16, offset = 0;
    context->IASetVertexBuffers(0, 1, &vertexBuffer, &stride, &offset);
    context->IASetInputLayout(layout);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->VSSetShader(vertexShader, nullptr, 0);
    context->PSSetShader(pixelShader, nullptr, 0);
    context->PSSetConstantBuffers(0, 1, &constantBuffer);
    context->PSSetShaderResources(0, 1, &view);
    context->PSSetSamplers(0, 1, &sampler);
    context->OMSetRenderTargets(1, &rtv, nullptr);
    const D3D11_VIEWPORT viewport{0, 0, kWidth, kHeight, 0, 1};
    context->RSSetViewports(1, &viewport);
    objects = {vertexShader, pixelShader, layout, vertexBuffer, constantBuffer, source, view, rtv, sampler};
  }
  ~DevicePass() {
    context->ClearState();
    for (IUnknown* object : objects) object->Release();
    target->Release();
    staging->Release();
    context->Release();
    device->Release();
  }
  ID3D11Buffer* Buffer(const void* data, UINT size, UINT bind) {
    const D3D11_BUFFER_DESC desc{size, D3D11_USAGE_DEFAULT, bind, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA init{data, 0, 0};
    ID3D11Buffer* buffer = nullptr;
    device->CreateBuffer(&desc, &init, &buffer);
    return buffer;
  }
  void Run() { context->Draw(3, 0); }
  std::vector<uint16_t> Read() {
    context->CopyResource(staging, target);
    D3D11_MAPPED_SUBRESOURCE mapped;
    context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped);
    std::vector<uint16_t> out(static_cast<size_t>(kWidth) * kHeight * 4);
    std::memcpy(out.data(), mapped.pData, out.size() * 2);
    context->Unmap(staging, 0);
    return out;
  }
};

// Half-float steps between two outputs at their largest difference.
int MaxHalfSteps(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  return worst;
}

double g_plainSeconds[2][2];  // [pass][one thread, eight]

void BM_PlainLoop(benchmark::State& state) {
  const int taps = static_cast<int>(state.range(0));
  const unsigned threads = static_cast<unsigned>(state.range(1));
  const Pass pass = MakePass(taps);
  std::vector<uint16_t> dst(static_cast<size_t>(kWidth) * kHeight * 4);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    PlainPass(pass, threads, dst);
    benchmark::DoNotOptimize(dst.data());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                         static_cast<double>(state.iterations());
  g_plainSeconds[taps == 1 ? 0 : 1][threads == 1 ? 0 : 1] = seconds;
  state.counters["Mpix_per_s"] = kWidth * kHeight / seconds / 1e6;
  state.SetLabel(kHasF16c ? "F16C" : "no F16C");
}

void BM_SoftwareDevice(benchmark::State& state) {
  const int taps = static_cast<int>(state.range(0));
  const unsigned threads = static_cast<unsigned>(state.range(1));
  const Pass pass = MakePass(taps);
  DevicePass device(pass);
  d3d11sw::GetTestAids(device.device)->SetThreadCount(threads);
  device.Run();
  std::vector<uint16_t> expected(static_cast<size_t>(kWidth) * kHeight * 4);
  PlainPass(pass, 8, expected);
  const int steps = MaxHalfSteps(device.Read(), expected);
  if (steps > 1) {
    state.SkipWithError("the device's output differs from the plain loop's by more than one half-float step");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) device.Run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                         static_cast<double>(state.iterations());
  state.counters["Mpix_per_s"] = kWidth * kHeight / seconds / 1e6;
  state.counters["max_half_steps"] = steps;
  const double plain = g_plainSeconds[taps == 1 ? 0 : 1][threads == 1 ? 0 : 1];
  if (plain > 0.0) state.counters["speed_vs_plain_loop"] = plain / seconds;
  state.SetLabel("GL software rasterizer reference: not measured (no GL stack here)");
}

// Arguments: taps (1 copy, 9 blur), threads.
BENCHMARK(BM_PlainLoop)
    ->Args({1, 1})
    ->Args({1, 8})
    ->Args({9, 1})
    ->Args({9, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SoftwareDevice)
    ->Args({1, 1})
    ->Args({1, 8})
    ->Args({9, 1})
    ->Args({9, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
