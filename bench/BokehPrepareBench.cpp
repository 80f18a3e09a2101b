// The image-based bokeh blur's kernel with its tap shapes prepared once per share of the draw
// against the same kernel working them out in every quad (its form before the preparation, kept
// reachable by hiding the device's preparation from it), one 1280 x 720 RGBA16F draw each, taking
// turns in one process. Arguments: taps (19, 37), device threads. And the taps read in batches
// at level 0 against the same kernel reading them tap by tap, on the frame's RGBA8 textures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchCommon.h"
#include "SwProgramContainer.h"
#include "d3d11sw.h"
#include "texutil/BokehDecodedRows.h"
#include "texutil/TexUtilPrograms.h"

namespace {

constexpr UINT kWidth = 1280, kHeight = 720;

swprog::PixelKernel g_bokeh = nullptr;

void BokehPerQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  swprog::Resources resources = env.resources;
  resources.m_prepared = nullptr;
  const swprog::Env own{env.variant, resources};
  g_bokeh(own, in, out);
}

// The same kernel with the device's batched level-0 sampling hidden: every tap a general call.
void BokehPerTap(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  swprog::Resources resources = env.resources;
  resources.m_levelQuadSamples = nullptr;
  const swprog::Env own{env.variant, resources};
  g_bokeh(own, in, out);
}

// The same kernel with the level's rows hidden: every tap through the device's level batch.
void BokehBatchOnly(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  swprog::Resources resources = env.resources;
  resources.m_levelRows = nullptr;
  const swprog::Env own{env.variant, resources};
  g_bokeh(own, in, out);
}

constexpr const char* kPerQuadName = "bench.ps.bokeh_per_quad";
constexpr const char* kBatchOnlyName = "bench.ps.bokeh_batch_only";
constexpr const char* kPerTapName = "bench.ps.bokeh_per_tap";
constexpr const char* kRectName = "bench.vs.bokeh_rect";

// Clip position and varying 0 from two floats each.
constexpr swprog::InputDecl kRectInputs[] = {{"POSITION", 0, swprog::ComponentType::kFloat32, 2},
                                             {"TEXCOORD", 0, swprog::ComponentType::kFloat32, 2}};
constexpr swprog::ProgramDecl kRect{kRectName, swprog::Stage::kVertex, kRectInputs, {}, {}, 3, 0};
void RectVertex(const swprog::Env&, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  out.position[0] = in.attributes[0][0];
  out.position[1] = in.attributes[0][1];
  out.position[2] = 0.0f;
  out.position[3] = 1.0f;
  for (float(&v)[4] : out.varyings) v[0] = v[1] = v[2] = v[3] = 0.0f;
  out.varyings[0][0] = in.attributes[1][0];
  out.varyings[0][1] = in.attributes[1][1];
  out.varyings[2][0] = in.attributes[0][0];
  out.varyings[2][1] = in.attributes[0][1];
}

struct BokehRig {
  ~BokehRig() {
    for (IUnknown* object : objects) object->Release();
    if (context != nullptr) context->Release();
    if (device != nullptr) device->Release();
  }
  // The target's and the source's size (set before Open).
  UINT width = kWidth, height = kHeight;

  template <class T>
  T* Keep(T* object) {
    if (object != nullptr) objects.push_back(object);
    return object;
  }

  // `frameFormats`: the frame's RGBA8 source and mask, the source mirrored and the mask
  // point-sampled, as the kit binds them; else RGBA16F and bilinear clamped.
  // `maskIsSource`: texture 1 is the source itself through the source's sampler (the composite
  // pre-pass, which has no mask of its own).
  bool Open(unsigned threads, uint32_t taps, bool frameFormats = false, uint32_t options = 4 * 8 + 1,
            bool maskIsSource = false) {
    if (D3D11SWCreateDevice(0, &device, nullptr, &context) != S_OK) return false;
    d3d11sw::GetTestAids(device)->SetThreadCount(threads);
    if (!texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel)) return false;
    for (const texutil::Kernel& k : texutil::Kernels()) {
      if (k.name != nullptr && std::string(k.name) == "texutil.ps.BokehBlur") g_bokeh = k.pixel;
    }
    const swprog::ProgramDecl* decl = nullptr;
    for (const texutil::Family& f : texutil::Families()) {
      if (std::string(f.name) == "BokehBlur") decl = &f.pixel;
    }
    if (g_bokeh == nullptr || decl == nullptr || !d3d11sw::RegisterPixelKernel(kPerQuadName, &BokehPerQuad) ||
        !d3d11sw::RegisterPixelKernel(kPerTapName, &BokehPerTap) ||
        !d3d11sw::RegisterPixelKernel(kBatchOnlyName, &BokehBatchOnly) ||
        !d3d11sw::RegisterVertexKernel(kRectName, &RectVertex)) {
      return false;
    }
    // By default the composite kind with the picture shape and the eclipse: the demonstration's pre-pass.
    const swprog::Variant variant{taps, 0, options};
    swprog::ProgramDecl perQuad = *decl;
    perQuad.kernel = kPerQuadName;
    const std::vector<uint8_t> prepared = swprog::WriteProgram(swprog::DescribeProgram(*decl, variant));
    const std::vector<uint8_t> plain = swprog::WriteProgram(swprog::DescribeProgram(perQuad, variant));
    swprog::ProgramDecl perTap = *decl;
    perTap.kernel = kPerTapName;
    const std::vector<uint8_t> tapByTap = swprog::WriteProgram(swprog::DescribeProgram(perTap, variant));
    swprog::ProgramDecl batchOnly = *decl;
    batchOnly.kernel = kBatchOnlyName;
    const std::vector<uint8_t> batches = swprog::WriteProgram(swprog::DescribeProgram(batchOnly, variant));
    const std::vector<uint8_t> vs = swprog::WriteProgram(swprog::DescribeProgram(kRect, {}));
    if (device->CreatePixelShader(prepared.data(), prepared.size(), nullptr, &preparedShader) != S_OK ||
        device->CreatePixelShader(plain.data(), plain.size(), nullptr, &perQuadShader) != S_OK ||
        device->CreatePixelShader(tapByTap.data(), tapByTap.size(), nullptr, &perTapShader) != S_OK ||
        device->CreatePixelShader(batches.data(), batches.size(), nullptr, &batchOnlyShader) != S_OK ||
        device->CreateVertexShader(vs.data(), vs.size(), nullptr, &vertexShader) != S_OK) {
      return false;
    }
    Keep(preparedShader), Keep(perQuadShader), Keep(perTapShader), Keep(batchOnlyShader), Keep(vertexShader);
    const D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    ID3D11InputLayout* layout = nullptr;
    if (device->CreateInputLayout(elements, 2, vs.data(), vs.size(), &layout) != S_OK) return false;
    Keep(layout);
    const float quad[] = {-1, 1, 0, 0, 1, 1, 1, 0, -1, -1, 0, 1, 1, 1, 1, 0, 1, -1, 1, 1, -1, -1, 0, 1};
    const D3D11_BUFFER_DESC vbDesc{sizeof(quad), D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA vbData{quad, 0, 0};
    ID3D11Buffer* vb = nullptr;
    if (device->CreateBuffer(&vbDesc, &vbData, &vb) != S_OK) return false;
    Keep(vb);
    const UINT stride = 16, offset = 0;
    context->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
    context->IASetInputLayout(layout);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->VSSetShader(vertexShader, nullptr, 0);

    // Constants: random words, the radius scale, limits and tap vectors set as the kit sets them.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), signed1(-1.0f, 1.0f);
    std::vector<float> words(swprog::kConstantBufferBytes / 4);
    for (float& w : words) w = unit(random);
    auto at = [&](swprog::Constant constant, uint32_t element) {
      return &words[(swprog::InfoOf(constant).offset + element * 16) / 4];
    };
    at(swprog::Constant::afRGBA_Offset, 0)[0] = 0.01f;
    at(swprog::Constant::afRGBA_Modulate, 0)[0] = 0.02f;
    at(swprog::Constant::afRGBA_Modulate, 0)[3] = 0.0f;
    for (uint32_t i = 0; i < 32; ++i) {
      float* tap = at(swprog::Constant::afUV_TexCoordOffsetP32, i);
      tap[0] = signed1(random), tap[1] = signed1(random);
    }
    const D3D11_BUFFER_DESC cbDesc{swprog::kConstantBufferBytes, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0,
                                   0, 0};
    const D3D11_SUBRESOURCE_DATA cbData{words.data(), 0, 0};
    ID3D11Buffer* cb = nullptr;
    if (device->CreateBuffer(&cbDesc, &cbData, &cb) != S_OK) return false;
    Keep(cb);
    context->PSSetConstantBuffers(0, 1, &cb);

    // RGBA16F source (alpha the signed blur factor) and mask at full size, an RGBA8 bokeh picture.
    std::vector<uint16_t> half(static_cast<size_t>(width) * height * 4);
    std::uniform_int_distribution<int> halves(0x2C00, 0x3C00);
    for (uint16_t& h : half) h = static_cast<uint16_t>(halves(random));
    std::vector<uint32_t> picture(64 * 64);
    for (uint32_t& p : picture) p = static_cast<uint32_t>(random()) | 0xFF000000u;
    std::vector<uint32_t> bytes(static_cast<size_t>(width) * height);
    for (uint32_t& b : bytes) b = static_cast<uint32_t>(random());
    ID3D11ShaderResourceView* views[4] = {};
    for (int slot = 0; slot < 4; ++slot) {
      const bool full = slot < 2;
      const bool half16 = full && !frameFormats;
      const void* data = !full ? static_cast<const void*>(picture.data())
                               : half16 ? static_cast<const void*>(half.data()) : static_cast<const void*>(bytes.data());
      ID3D11Texture2D* texture = Keep(benchcommon::MakeTexture(
          device, full ? width : 64, full ? height : 64,
          half16 ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE,
          D3D11_USAGE_DEFAULT, 0, data, half16 ? width * 8 : (full ? width : 64) * 4));
      if (texture == nullptr || device->CreateShaderResourceView(texture, nullptr, &views[slot]) != S_OK) return false;
      Keep(views[slot]);
    }
    if (maskIsSource) views[1] = views[0];
    context->PSSetShaderResources(0, 4, views);
    const D3D11_SAMPLER_DESC samplerDesc{D3D11_FILTER_MIN_MAG_MIP_LINEAR,
                                         D3D11_TEXTURE_ADDRESS_CLAMP,
                                         D3D11_TEXTURE_ADDRESS_CLAMP,
                                         D3D11_TEXTURE_ADDRESS_CLAMP,
                                         0,
                                         1,
                                         D3D11_COMPARISON_NEVER,
                                         {0, 0, 0, 0},
                                         0,
                                         D3D11_FLOAT32_MAX};
    ID3D11SamplerState* sampler = nullptr;
    if (device->CreateSamplerState(&samplerDesc, &sampler) != S_OK) return false;
    Keep(sampler);
    D3D11_SAMPLER_DESC mirrorDesc = samplerDesc, pointDesc = samplerDesc;
    mirrorDesc.AddressU = mirrorDesc.AddressV = mirrorDesc.AddressW = D3D11_TEXTURE_ADDRESS_MIRROR;
    pointDesc.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    ID3D11SamplerState* mirror = nullptr;
    ID3D11SamplerState* point = nullptr;
    if (device->CreateSamplerState(&mirrorDesc, &mirror) != S_OK) return false;
    Keep(mirror);
    if (device->CreateSamplerState(&pointDesc, &point) != S_OK) return false;
    Keep(point);
    ID3D11SamplerState* samplers[] = {frameFormats ? mirror : sampler,
                                      maskIsSource ? (frameFormats ? mirror : sampler) : frameFormats ? point : sampler,
                                      sampler, sampler};
    context->PSSetSamplers(0, 4, samplers);

    ID3D11Texture2D* target = Keep(benchcommon::MakeTexture(device, width, height, DXGI_FORMAT_R16G16B16A16_FLOAT,
                                                            D3D11_BIND_RENDER_TARGET));
    ID3D11RenderTargetView* rtv = nullptr;
    if (target == nullptr || device->CreateRenderTargetView(target, nullptr, &rtv) != S_OK) return false;
    Keep(rtv);
    context->OMSetRenderTargets(1, &rtv, nullptr);
    const D3D11_VIEWPORT viewport{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
    context->RSSetViewports(1, &viewport);
    return true;
  }

  bool Draw(ID3D11PixelShader* shader) {
    context->PSSetShader(shader, nullptr, 0);
    context->Draw(6, 0);
    context->Flush();
    return true;
  }

  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  ID3D11PixelShader* preparedShader = nullptr;
  ID3D11PixelShader* perQuadShader = nullptr;
  ID3D11PixelShader* perTapShader = nullptr;
  ID3D11PixelShader* batchOnlyShader = nullptr;
  ID3D11VertexShader* vertexShader = nullptr;
  std::vector<IUnknown*> objects;
};

// The rig's prepared draw against its draw with `other`, one of each first and then taking turns;
// reported as `first` over `second`.
void PreparedAgainst(benchmark::State& state, BokehRig& rig, ID3D11PixelShader* other, const char* first,
                     const char* second) {
  rig.Draw(rig.preparedShader);
  rig.Draw(other);
  const benchcommon::InterleavedTimes times = benchcommon::RunInterleaved(
      state, [&] { return rig.Draw(rig.preparedShader); }, [&] { return rig.Draw(other); });
  benchcommon::ReportRatio(state, times, first, second);
}

void BM_BokehBlurPreparedVsPerQuad(benchmark::State& state) {
  BokehRig rig;
  if (!rig.Open(static_cast<unsigned>(state.range(1)), static_cast<uint32_t>(state.range(0)))) {
    state.SkipWithError("the bokeh draw could not be set up");
    return;
  }
  PreparedAgainst(state, rig, rig.perQuadShader, "prepared", "per_quad");
}
BENCHMARK(BM_BokehBlurPreparedVsPerQuad)
    ->Args({19, 1})
    ->Args({37, 1})
    ->Args({19, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// The taps through the device's batched level-0 sampling against the same kernel sampling tap by
// tap (both with the tap shapes prepared), on the frame's RGBA8 source and mask. Arguments: taps,
// device threads.
void BM_BokehBlurBatchedVsPerTap(benchmark::State& state) {
  BokehRig rig;
  if (!rig.Open(static_cast<unsigned>(state.range(1)), static_cast<uint32_t>(state.range(0)), true)) {
    state.SkipWithError("the bokeh draw could not be set up");
    return;
  }
  PreparedAgainst(state, rig, rig.perTapShader, "batched", "per_tap");
}
BENCHMARK(BM_BokehBlurBatchedVsPerTap)
    ->Args({19, 1})
    ->Args({37, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// The taps fetched and summed in one loop over the level's rows against the same kernel with the
// rows hidden (every tap through the level batch, then summed), on the frame's RGBA8 source and
// mask. Arguments: taps, device threads, kind * 8 + form (4 * 8 + 1: the composite kind with the
// eclipse, the demonstration's pre-pass; 0: the background kind, nothing masked).
void BM_BokehBlurRowsVsBatch(benchmark::State& state) {
  BokehRig rig;
  if (!rig.Open(static_cast<unsigned>(state.range(1)), static_cast<uint32_t>(state.range(0)), true,
                static_cast<uint32_t>(state.range(2)))) {
    state.SkipWithError("the bokeh draw could not be set up");
    return;
  }
  PreparedAgainst(state, rig, rig.batchOnlyShader, "rows", "batch");
}
BENCHMARK(BM_BokehBlurRowsVsBatch)
    ->Args({19, 1, 4 * 8 + 1})
    ->Args({37, 1, 4 * 8 + 1})
    ->Args({19, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace

namespace {

// The taps read from rows each thread decoded to floats once per draw against the same kernel
// converting the bytes of every tap, on the frame's RGBA8 source and mask, taking turns.
// Arguments: taps, device threads, kind * 8 + form (as above).
void BM_BokehBlurDecodedVsBytes(benchmark::State& state) {
  BokehRig rig;
  if (!rig.Open(static_cast<unsigned>(state.range(1)), static_cast<uint32_t>(state.range(0)), true,
                static_cast<uint32_t>(state.range(2)))) {
    state.SkipWithError("the bokeh draw could not be set up");
    return;
  }
  const auto draw = [&](bool decoded) {
    texutil::SetBokehDecodedRows(decoded);
    return rig.Draw(rig.preparedShader);
  };
  draw(true);
  draw(false);
  const benchcommon::InterleavedTimes times =
      benchcommon::RunInterleaved(state, [&] { return draw(true); }, [&] { return draw(false); });
  texutil::SetBokehDecodedRows(true);
  benchcommon::ReportRatio(state, times, "decoded", "bytes");
}
BENCHMARK(BM_BokehBlurDecodedVsBytes)
    ->Args({19, 1, 4 * 8 + 1})
    ->Args({37, 1, 4 * 8 + 1})
    ->Args({19, 1, 0})
    ->Args({19, 8, 4 * 8 + 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace

namespace {

// One 1280 x 720 draw on the frame's RGBA8 textures as the demonstration binds them, for profiling
// a single kind of draw. Arguments: taps, device threads, kind * 8 + form, whether texture 1 is the
// source itself (the composite pre-pass) instead of a point-sampled mask.
void BM_BokehBlurOneDraw(benchmark::State& state) {
  BokehRig rig;
  if (!rig.Open(static_cast<unsigned>(state.range(1)), static_cast<uint32_t>(state.range(0)), true,
                static_cast<uint32_t>(state.range(2)), state.range(3) != 0)) {
    state.SkipWithError("the bokeh draw could not be set up");
    return;
  }
  rig.Draw(rig.preparedShader);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    rig.Draw(rig.preparedShader);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_BokehBlurOneDraw)
    ->Args({19, 1, 4 * 8 + 4, 1})
    ->Args({19, 1, 1 * 8 + 4, 0})
    ->Args({19, 1, 2 * 8 + 4, 0})
    ->Args({37, 1, 2 * 8 + 4, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace

namespace {

// One draw with a form switch on against off, taking turns, on the demonstration's bindings
// (arguments as BM_BokehBlurOneDraw's). `runs` counts the draws that took the switched form: a
// draw that never reaches it is reported as skipped, not timed. The switch is left on.
void FormOnAgainstOff(benchmark::State& state, void (*set)(bool), uint64_t (*runs)(), const char* skipped,
                      const char* on, const char* off, UINT divisor = 1) {
  BokehRig rig;
  rig.width = kWidth / divisor;
  rig.height = kHeight / divisor;
  if (!rig.Open(static_cast<unsigned>(state.range(1)), static_cast<uint32_t>(state.range(0)), true,
                static_cast<uint32_t>(state.range(2)), state.range(3) != 0)) {
    state.SkipWithError("the bokeh draw could not be set up");
    return;
  }
  const uint64_t before = runs();
  const auto draw = [&](bool form) {
    set(form);
    return rig.Draw(rig.preparedShader);
  };
  draw(true);
  if (runs() == before) {
    set(true);
    state.SkipWithError(skipped);
    return;
  }
  draw(false);
  const benchcommon::InterleavedTimes times =
      benchcommon::RunInterleaved(state, [&] { return draw(true); }, [&] { return draw(false); });
  set(true);
  benchcommon::ReportRatio(state, times, on, off);
}

// The draws the form benchmarks pit their forms on: the composite pre-pass, the masked and plain
// 19-tap draws and the 37-tap one, at the demonstration's size.
void FormDraws(benchmark::internal::Benchmark* b) {
  b->Args({19, 1, 4 * 8 + 4, 1})
      ->Args({19, 1, 1 * 8 + 4, 0})
      ->Args({19, 1, 2 * 8 + 4, 0})
      ->Args({37, 1, 2 * 8 + 4, 0})
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(5);
}

// The decoded rows' tap loop in its AVX-512 form against its AVX2 form.
void BM_BokehBlurAvx512VsAvx2(benchmark::State& state) {
  FormOnAgainstOff(state, texutil::SetBokehAvx512, texutil::BokehAvx512Runs,
                   "the processor has no AVX-512 or the draw did not reach the float loop", "avx512", "avx2");
}
BENCHMARK(BM_BokehBlurAvx512VsAvx2)->Apply(FormDraws);

}  // namespace

namespace {

// The span form's row form against the quad loops (both in the AVX-512 form).
void BM_BokehBlurRowFormVsQuads(benchmark::State& state) {
  FormOnAgainstOff(state, texutil::SetBokehRowForm, texutil::BokehRowFormQuads,
                   "the row form summed no quad (no AVX-512, or no span took it)", "rows", "quads");
}
BENCHMARK(BM_BokehBlurRowFormVsQuads)->Apply(FormDraws);

// The row form for quads whose taps leave the source (the texels past its edges laid out in the
// rows) against the quad loops for those quads.
void BM_BokehBlurRowEdgesVsQuads(benchmark::State& state) {
  FormOnAgainstOff(state, texutil::SetBokehRowEdges, texutil::BokehRowEdgeQuads,
                   "the row form summed no quad past the edges (no AVX-512, or no sampler it lays out)", "edges",
                   "quads");
}
BENCHMARK(BM_BokehBlurRowEdgesVsQuads)->Apply(FormDraws);

// The same at the demonstration's half size, where more of the quads' taps leave the source
// (the fifth argument divides the size).
void BM_BokehBlurRowEdgesVsQuadsSmall(benchmark::State& state) {
  FormOnAgainstOff(state, texutil::SetBokehRowEdges, texutil::BokehRowEdgeQuads,
                   "the row form summed no quad past the edges (no AVX-512, or no sampler it lays out)", "edges",
                   "quads", static_cast<UINT>(state.range(4)));
}
BENCHMARK(BM_BokehBlurRowEdgesVsQuadsSmall)
    ->Args({61, 1, 1 * 8 + 4, 0, 2})
    ->Args({37, 1, 2 * 8 + 4, 0, 2})
    ->Args({61, 8, 1 * 8 + 4, 0, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace

namespace {

// One draw on one device thread against the same draw on the processor count, taking turns, with
// the processor time each takes summed over all threads. The many-thread side's extra processor
// time is the work its threads repeat (rows and columns more than one of them decode, caches
// refilled): on a loaded machine the wall times are rough, the summed time much less so.
// Arguments: taps, kind * 8 + form, whether texture 1 is the source itself.
void BM_BokehBlurThreadsCpu(benchmark::State& state) {
  const unsigned many = std::max(2u, std::thread::hardware_concurrency());
  BokehRig rig;
  if (!rig.Open(1, static_cast<uint32_t>(state.range(0)), true, static_cast<uint32_t>(state.range(1)),
                state.range(2) != 0)) {
    state.SkipWithError("the bokeh draw could not be set up");
    return;
  }
  d3d11sw::TestAids* aids = d3d11sw::GetTestAids(rig.device);
  const auto processSeconds = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  std::vector<double> oneCpu, manyCpu;
  const auto drawOn = [&](unsigned threads) {
    aids->SetThreadCount(threads);
    rig.Draw(rig.preparedShader);  // the pool's threads started and the caches warm
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processSeconds();
    rig.Draw(rig.preparedShader);
    (threads > 1 ? manyCpu : oneCpu).push_back(processSeconds() - cpuStart);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const benchcommon::InterleavedTimes times =
      benchcommon::RunInterleavedSelfTimed(state, [&] { return drawOn(1); }, [&] { return drawOn(many); });
  benchcommon::ReportRatio(state, times, "one", "many");
  const double one = benchcommon::Median(oneCpu), manyMs = benchcommon::Median(manyCpu);
  state.counters["one_cpu_ms"] = one * 1e3;
  state.counters["many_cpu_ms"] = manyMs * 1e3;
  state.counters["many_cpu_vs_one"] = one > 0 ? manyMs / one : 0;
}
BENCHMARK(BM_BokehBlurThreadsCpu)
    ->Args({19, 4 * 8 + 4, 1})
    ->Args({19, 1 * 8 + 4, 0})
    ->Args({37, 2 * 8 + 4, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(7);

}  // namespace
