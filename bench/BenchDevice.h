// What the device benchmarks share: the multiply-add tap programs (a vertex kernel for a
// full-screen triangle, the pixel kernel of the kit's multiply-add family with its span form), a
// pass of n taps over an RGBA16F texture on the software device, a reproducible source image, and
// the timing and comparison helpers of the side-by-side runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <immintrin.h>

#include "SwProgramContainer.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "d3dcommon.h"

namespace benchdevice {

__attribute__((target("f16c"))) inline uint16_t FloatToHalfF16c(float f) {
  return static_cast<uint16_t>(_mm_cvtsi128_si32(_mm_cvtps_ph(_mm_set_ss(f), _MM_FROUND_TO_NEAREST_INT)));
}

// --- The programs --------------------------------------------------------------------------------

constexpr swprog::InputDecl kInputs[] = {{"POSITION", 0, swprog::ComponentType::kFloat32, 2},
                                         {"TEXCOORD", 0, swprog::ComponentType::kFloat32, 2}};
constexpr swprog::ProgramDecl kVertexDecl{"bench.vs.rect", swprog::Stage::kVertex, kInputs, {}, {}, 1, 0};
inline void RectVertex(const swprog::Env&, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  out.position[0] = in.attributes[0][0];
  out.position[1] = in.attributes[0][1];
  out.position[2] = 0.0f;
  out.position[3] = 1.0f;
  out.varyings[0][0] = in.attributes[1][0];
  out.varyings[0][1] = in.attributes[1][1];
}

// The kit's multiply-add family: taps x (texture at uv + offset) x weight, summed. The sum is
// kept in a local and written out once: accumulating straight into `out` would make the compiler
// assume every store may change the constants it reads, and keep the lane loops scalar.
constexpr swprog::Constant kMadConstants[] = {swprog::Constant::afRGBA_Modulate,
                                              swprog::Constant::afUV_TexCoordOffsetV16};
constexpr swprog::ResourceDecl kMadResources[] = {
    {"asamp2D_Texture", D3D_SIT_SAMPLER, 0, 1, 0},
    {"asamp2D_Texture", D3D_SIT_TEXTURE, 0, 1, D3D_SRV_DIMENSION_TEXTURE2D}};
constexpr swprog::ProgramDecl kMadDecl{"bench.ps.mad", swprog::Stage::kPixel, {}, kMadConstants, kMadResources, 1, 1};
inline void MadPixel(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  using swprog::LoadLane4, swprog::StoreLane4;
  const swprog::ConstantView<kMadDecl> constants(env.resources);
  const swprog::Lane4 u = LoadLane4(in.varyings[0].x), v = LoadLane4(in.varyings[0].y);
  swprog::Lane4 r{}, g{}, b{}, a{};
  for (uint32_t t = 0; t < env.variant.taps && t < 16; ++t) {
    const float* offset = constants.Get<swprog::Constant::afUV_TexCoordOffsetV16>(t);
    const float* weight = constants.Get<swprog::Constant::afRGBA_Modulate>(t);
    swprog::QuadCoords uv;
    StoreLane4(uv.u, u + offset[0]);
    StoreLane4(uv.v, v + offset[1]);
    StoreLane4(uv.w, swprog::Lane4{});
    swprog::QuadFloat4 texel;
    env.resources.Sample(0, 0, uv, texel);
    r += weight[0] * LoadLane4(texel.x);
    g += weight[1] * LoadLane4(texel.y);
    b += weight[2] * LoadLane4(texel.z);
    a += weight[3] * LoadLane4(texel.w);
  }
  StoreLane4(out.colors[0].x, r);
  StoreLane4(out.colors[0].y, g);
  StoreLane4(out.colors[0].z, b);
  StoreLane4(out.colors[0].w, a);
}

// The same family over a span of quads: the taps' constants read once, and every quad's weighted
// sum of taps in one call, which sums in tap order as the quad kernel does. The tap count is a
// template argument for the counts the passes use.
template <uint32_t kTaps>
void MadPixelSpanTaps(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  using swprog::LoadLane4, swprog::StoreLane4;
  const swprog::ConstantView<kMadDecl> constants(env.resources);
  float offsets[kTaps][2];
  float weights[kTaps][4];
  for (uint32_t t = 0; t < kTaps; ++t) {
    const float* offset = constants.Get<swprog::Constant::afUV_TexCoordOffsetV16>(t);
    const float* weight = constants.Get<swprog::Constant::afRGBA_Modulate>(t);
    offsets[t][0] = offset[0];
    offsets[t][1] = offset[1];
    for (int c = 0; c < 4; ++c) weights[t][c] = weight[c];
  }
  // Every span of the draw is these sums: the device may sum and write the later ones itself.
  env.resources.DeclareTapSums(0, 0, 0, offsets, weights, kTaps);
  swprog::QuadCoords uv[swprog::kMaxSpanQuads];
  swprog::QuadFloat4 sums[swprog::kMaxSpanQuads];
  for (uint32_t q = 0; q < quads; ++q) {
    StoreLane4(uv[q].u, LoadLane4(in[q].varyings[0].x));
    StoreLane4(uv[q].v, LoadLane4(in[q].varyings[0].y));
    StoreLane4(uv[q].w, swprog::Lane4{});
  }
  env.resources.SampleTapSums(0, 0, uv, quads, offsets, weights, kTaps, sums);
  for (uint32_t q = 0; q < quads; ++q) out[q].colors[0] = sums[q];
}

// One tap leaves nothing to sum: its samples come batched and are weighted here.
inline void MadPixelSpanOneTap(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out,
                               uint32_t quads) {
  using swprog::Lane4, swprog::LoadLane4, swprog::StoreLane4;
  const swprog::ConstantView<kMadDecl> constants(env.resources);
  const float* offset = constants.Get<swprog::Constant::afUV_TexCoordOffsetV16>(0);
  const float* weight = constants.Get<swprog::Constant::afRGBA_Modulate>(0);
  // One texel per pixel into a plain target: the device weighs the rows into the target itself,
  // and, told so, the later spans of the draw before they come here.
  env.resources.DeclarePointSpans(0, 0, 0, offset, weight);
  if (env.resources.WritePointSpan(0, 0, in, quads, 0, offset, weight)) return;
  const float du = offset[0], dv = offset[1];
  const Lane4 wr = {weight[0], weight[0], weight[0], weight[0]}, wg = {weight[1], weight[1], weight[1], weight[1]};
  const Lane4 wb = {weight[2], weight[2], weight[2], weight[2]}, wa = {weight[3], weight[3], weight[3], weight[3]};
  swprog::QuadCoords uv[swprog::kMaxSpanQuads];
  swprog::QuadFloat4 texels[swprog::kMaxSpanQuads];
  for (uint32_t q = 0; q < quads; ++q) {
    StoreLane4(uv[q].u, LoadLane4(in[q].varyings[0].x) + du);
    StoreLane4(uv[q].v, LoadLane4(in[q].varyings[0].y) + dv);
    StoreLane4(uv[q].w, Lane4{});
  }
  env.resources.SampleQuads(0, 0, uv, quads, texels);
  for (uint32_t q = 0; q < quads; ++q) {
    StoreLane4(out[q].colors[0].x, Lane4{} + wr * LoadLane4(texels[q].x));
    StoreLane4(out[q].colors[0].y, Lane4{} + wg * LoadLane4(texels[q].y));
    StoreLane4(out[q].colors[0].z, Lane4{} + wb * LoadLane4(texels[q].z));
    StoreLane4(out[q].colors[0].w, Lane4{} + wa * LoadLane4(texels[q].w));
  }
}

inline void MadPixelSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  switch (env.variant.taps) {
    case 1:
      return MadPixelSpanOneTap(env, in, out, quads);
    case 9:
      return MadPixelSpanTaps<9>(env, in, out, quads);
    default:
      // Other counts shade quad by quad (the benchmark uses none).
      for (uint32_t q = 0; q < quads; ++q) MadPixel(env, in[q], out[q]);
  }
}

struct Pass {
  std::vector<float> offsets;  // texture-coordinate offsets, xy per tap
  float weight;
  bool point;  // the copy reads texel centres with point sampling
};

// One tap (a copy: texel centres, point sampling) or 3 x 3 bilinear taps at -1.5, 0 and +1.5
// texels on each axis with equal weights, for a texture of width x height.
inline Pass MakePass(int taps, UINT width, UINT height) {
  constexpr float kTapOffsets[3] = {-1.5f, 0.0f, 1.5f};
  Pass pass{{}, 1.0f / static_cast<float>(taps), taps == 1};
  if (taps == 1) {
    pass.offsets = {0.0f, 0.0f};
    return pass;
  }
  for (float dy : kTapOffsets) {
    for (float dx : kTapOffsets) {
      pass.offsets.push_back(dx / static_cast<float>(width));
      pass.offsets.push_back(dy / static_cast<float>(height));
    }
  }
  return pass;
}

// RGBA16F texels with values in [0, 4), the same for every run.
inline std::vector<uint16_t> MakeSourceTexels(UINT width, UINT height) {
  std::vector<uint16_t> t(static_cast<size_t>(width) * height * 4);
  std::mt19937 random(17);
  std::uniform_real_distribution<float> value(0.0f, 4.0f);
  for (uint16_t& h : t) h = FloatToHalfF16c(value(random));
  return t;
}

// The full-screen triangle (position, texture coordinate) and its input layout.
constexpr D3D11_INPUT_ELEMENT_DESC kRectElements[] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0}};
constexpr float kRectVertices[] = {-1, 1, 0, 0, 3, 1, 2, 0, -1, -3, 0, 2};

// The constant buffer of a multiply-add pass: each tap's offset, and its weight on every channel.
inline std::vector<float> MadConstants(const Pass& pass) {
  std::vector<float> constants(swprog::kConstantBufferBytes / 4, 0.0f);
  const uint32_t offsetAt = swprog::InfoOf(swprog::Constant::afUV_TexCoordOffsetV16).offset / 4;
  const uint32_t weightAt = swprog::InfoOf(swprog::Constant::afRGBA_Modulate).offset / 4;
  const auto taps = static_cast<uint32_t>(pass.offsets.size() / 2);
  for (uint32_t t = 0; t < taps; ++t) {
    constants[offsetAt + 4 * t] = pass.offsets[2 * t];
    constants[offsetAt + 4 * t + 1] = pass.offsets[2 * t + 1];
    for (int c = 0; c < 4; ++c) constants[weightAt + 4 * t + c] = pass.weight;
  }
  return constants;
}

// A sampler that clamps or mirrors: point sampling for a copy, bilinear for taps between texels.
inline D3D11_SAMPLER_DESC TapSamplerDesc(bool point, D3D11_TEXTURE_ADDRESS_MODE address, float maxLod) {
  return {point ? D3D11_FILTER_MIN_MAG_MIP_POINT : D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT,
          address,
          address,
          address,
          0,
          1,
          D3D11_COMPARISON_NEVER,
          {0, 0, 0, 0},
          0,
          maxLod};
}

// What a pass binds once, so that each run is only the draw: the triangle, the programs, the
// constants, the texture and its sampler at slot 0, and the target with a viewport of its size.
struct PassBindings {
  ID3D11Buffer* vertexBuffer;
  ID3D11InputLayout* layout;
  ID3D11VertexShader* vertexShader;
  ID3D11PixelShader* pixelShader;
  ID3D11Buffer* constantBuffer;
  ID3D11ShaderResourceView* view;
  ID3D11SamplerState* sampler;
  ID3D11RenderTargetView* rtv;
};
inline void BindPass(ID3D11DeviceContext* context, const PassBindings& b, UINT width, UINT height) {
  const UINT stride = 16, offset = 0;
  context->IASetVertexBuffers(0, 1, &b.vertexBuffer, &stride, &offset);
  context->IASetInputLayout(b.layout);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context->VSSetShader(b.vertexShader, nullptr, 0);
  context->PSSetShader(b.pixelShader, nullptr, 0);
  context->PSSetConstantBuffers(0, 1, &b.constantBuffer);
  context->PSSetShaderResources(0, 1, &b.view);
  context->PSSetSamplers(0, 1, &b.sampler);
  context->OMSetRenderTargets(1, &b.rtv, nullptr);
  const D3D11_VIEWPORT viewport{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
  context->RSSetViewports(1, &viewport);
}

struct DevicePass {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  std::vector<IUnknown*> objects;
  ID3D11Texture2D* target = nullptr;
  ID3D11Texture2D* staging = nullptr;
  UINT width, height;

  // The pass over a width x height RGBA16F texture holding `texels`, into a target of that size.
  DevicePass(const Pass& pass, UINT passWidth, UINT passHeight, const uint16_t* texels)
      : width(passWidth), height(passHeight) {
    D3D11SWCreateDevice(0, &device, nullptr, &context);
    d3d11sw::RegisterVertexKernel(kVertexDecl.kernel, &RectVertex);
    d3d11sw::RegisterPixelKernel(kMadDecl.kernel, &MadPixel, &MadPixelSpan);
    const std::vector<uint8_t> vs = swprog::WriteProgram(swprog::DescribeProgram(kVertexDecl, {}));
    const uint32_t taps = static_cast<uint32_t>(pass.offsets.size() / 2);
    const std::vector<uint8_t> ps = swprog::WriteProgram(swprog::DescribeProgram(kMadDecl, {taps, 0, 0}));
    ID3D11VertexShader* vertexShader;
    ID3D11PixelShader* pixelShader;
    device->CreateVertexShader(vs.data(), vs.size(), nullptr, &vertexShader);
    device->CreatePixelShader(ps.data(), ps.size(), nullptr, &pixelShader);
    ID3D11InputLayout* layout;
    device->CreateInputLayout(kRectElements, 2, vs.data(), vs.size(), &layout);
    ID3D11Buffer* vertexBuffer = Buffer(kRectVertices, sizeof(kRectVertices), D3D11_BIND_VERTEX_BUFFER);
    const std::vector<float> constants = MadConstants(pass);
    ID3D11Buffer* constantBuffer = Buffer(constants.data(), swprog::kConstantBufferBytes, D3D11_BIND_CONSTANT_BUFFER);

    D3D11_TEXTURE2D_DESC desc{
        width,  height, 1, 1, DXGI_FORMAT_R16G16B16A16_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE,
        0,      0};
    const D3D11_SUBRESOURCE_DATA data{texels, width * 8, 0};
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
    const D3D11_SAMPLER_DESC samplerDesc = TapSamplerDesc(pass.point, D3D11_TEXTURE_ADDRESS_CLAMP, 0);
    ID3D11SamplerState* sampler;
    device->CreateSamplerState(&samplerDesc, &sampler);

    BindPass(context, {vertexBuffer, layout, vertexShader, pixelShader, constantBuffer, view, sampler, rtv}, width, height);
    objects = {vertexShader, pixelShader, layout, vertexBuffer, constantBuffer, source, view, rtv, sampler};
  }
  DevicePass(const DevicePass&) = delete;
  DevicePass& operator=(const DevicePass&) = delete;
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
    std::vector<uint16_t> out(static_cast<size_t>(width) * height * 4);
    std::memcpy(out.data(), mapped.pData, out.size() * 2);
    context->Unmap(staging, 0);
    return out;
  }
};

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Passes of one contestant timed back to back; seconds per pass.
template <typename F>
double TimePasses(int passes, const F& pass) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < passes; ++i) pass();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / passes;
}

// Half-float steps between two outputs at their largest difference.
inline int MaxHalfSteps(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  return worst;
}


}  // namespace benchdevice
