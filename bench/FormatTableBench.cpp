// The frame's texture formats, pass by pass: a full-screen pass at 1280 x 720 reading a texture of
// each format and writing an RGBA8 target (what most of the frame's passes write), on the software
// device against a careful loop for that format, interleaved in one process, on one thread and on
// eight. Modes: a one-tap copy (point sampling at texel centres) and a 9-tap blur (3 x 3 bilinear
// taps at -1.5, 0 and +1.5 texels, equal weights), each clamped at the implicit level, at an
// explicit level (SampleLevel, as the kit's level passes read), and with mirror addressing.
//
// The careful loop is written as the RGBA16F one of SoftwareDeviceBench.cpp: the same persistent
// band pool, the column part of every tap worked out once per pass and the row part once per row,
// each texel decoded to four floats in SSE registers with the format's own SIMD decode, and the
// RGBA8 store four channels at a time. Before timing, the device's output is compared with the
// loop's (at most 1 step of 255 for the copy, 2 for the blur: the two sum in another order); a
// pass outside that is not timed.
//
// BM_FormatTable/<format>/<mode>/<threads> reports device_vs_loop (the ratio of the medians of
// the per-round times; 1 or more: the device keeps up) and both rates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <immintrin.h>

#include "BandPool.h"
#include "BenchDevice.h"
#include "CpuFeatures.h"

namespace {

using benchdevice::BandPool, benchdevice::kBandRows, benchdevice::Median, benchdevice::TimePasses;

constexpr UINT kWidth = 1280;
constexpr UINT kHeight = 720;

struct FormatCase {
  DXGI_FORMAT format;
  const char* name;
  UINT bytes;
};
const FormatCase kFormats[] = {
    {DXGI_FORMAT_R8G8B8A8_UNORM, "R8G8B8A8_UNORM", 4},
    {DXGI_FORMAT_R10G10B10A2_UNORM, "R10G10B10A2_UNORM", 4},
    {DXGI_FORMAT_R11G11B10_FLOAT, "R11G11B10_FLOAT", 4},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, "R16G16B16A16_FLOAT", 8},
    {DXGI_FORMAT_R16G16_FLOAT, "R16G16_FLOAT", 4},
    {DXGI_FORMAT_R32_FLOAT, "R32_FLOAT", 4},
    {DXGI_FORMAT_R8_UNORM, "R8_UNORM", 1},
    {DXGI_FORMAT_R8G8_UNORM, "R8G8_UNORM", 2},
};

enum class Level { kImplicit, kExplicit };
struct Mode {
  int taps;
  Level level;
  D3D11_TEXTURE_ADDRESS_MODE address;
  const char* name;
};
const Mode kModes[] = {
    {1, Level::kImplicit, D3D11_TEXTURE_ADDRESS_CLAMP, "copy"},
    {9, Level::kImplicit, D3D11_TEXTURE_ADDRESS_CLAMP, "blur9"},
    {1, Level::kExplicit, D3D11_TEXTURE_ADDRESS_CLAMP, "copy_level"},
    {9, Level::kExplicit, D3D11_TEXTURE_ADDRESS_CLAMP, "blur9_level"},
    {1, Level::kImplicit, D3D11_TEXTURE_ADDRESS_MIRROR, "copy_mirror"},
    {9, Level::kImplicit, D3D11_TEXTURE_ADDRESS_MIRROR, "blur9_mirror"},
};

// --- Source texels -------------------------------------------------------------------------------

// Reproducible texels: random bits for the unorm formats, values in [0, 1) for the float ones.
__attribute__((target("f16c"))) std::vector<uint8_t> MakeTexels(const FormatCase& f) {
  std::vector<uint8_t> bytes(size_t{kWidth} * kHeight * f.bytes);
  std::mt19937 random(23);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  auto half = [&] { return benchdevice::FloatToHalfF16c(unit(random)); };
  for (size_t i = 0; i < size_t{kWidth} * kHeight; ++i) {
    uint8_t* t = bytes.data() + i * f.bytes;
    switch (f.format) {
      case DXGI_FORMAT_R11G11B10_FLOAT: {
        // Halves of values in [0, 1) are positive: their top bits are the 11- and 10-bit floats.
        const uint32_t word = (uint32_t{half()} >> 4) | ((uint32_t{half()} >> 4) << 11) | ((uint32_t{half()} >> 5) << 22);
        std::memcpy(t, &word, 4);
        break;
      }
      case DXGI_FORMAT_R16G16B16A16_FLOAT:
      case DXGI_FORMAT_R16G16_FLOAT:
        for (UINT c = 0; c < f.bytes / 2; ++c) {
          const uint16_t h = half();
          std::memcpy(t + 2 * c, &h, 2);
        }
        break;
      case DXGI_FORMAT_R32_FLOAT: {
        const float v = unit(random);
        std::memcpy(t, &v, 4);
        break;
      }
      default:
        for (UINT b = 0; b < f.bytes; ++b) t[b] = static_cast<uint8_t>(random());
    }
  }
  return bytes;
}

// --- The careful loop ----------------------------------------------------------------------------

// One texel to four floats (missing colour channels 0, missing alpha 1), in SSE registers.
template <DXGI_FORMAT kFormat>
__attribute__((target("avx,f16c"))) inline __m128 Decode(const uint8_t* t) {
  if constexpr (kFormat == DXGI_FORMAT_R8G8B8A8_UNORM) {
    uint32_t w;
    std::memcpy(&w, t, 4);
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(w)))),
                      _mm_set1_ps(1.0f / 255.0f));
  } else if constexpr (kFormat == DXGI_FORMAT_R10G10B10A2_UNORM) {
    uint32_t w;
    std::memcpy(&w, t, 4);
    const __m128i v = _mm_set1_epi32(static_cast<int>(w));
    // Each lane shifted by its own amount: multiply by 2^(22 - offset) moves the field to the top,
    // then one logical shift brings every 10-bit field down (alpha separately).
    const __m128i fields = _mm_srli_epi32(_mm_mullo_epi32(v, _mm_setr_epi32(1 << 22, 1 << 12, 1 << 2, 0)), 22);
    const __m128i all = _mm_insert_epi32(fields, static_cast<int>(w >> 30), 3);
    return _mm_mul_ps(_mm_cvtepi32_ps(all), _mm_setr_ps(1.0f / 1023.0f, 1.0f / 1023.0f, 1.0f / 1023.0f, 1.0f / 3.0f));
  } else if constexpr (kFormat == DXGI_FORMAT_R11G11B10_FLOAT) {
    uint32_t w;
    std::memcpy(&w, t, 4);
    // Unsigned 11- and 10-bit floats share the half's exponent: shifted up they are halves.
    const __m128i halves = _mm_setr_epi16(static_cast<short>((w & 0x7FF) << 4), static_cast<short>(((w >> 11) & 0x7FF) << 4),
                                          static_cast<short>(((w >> 22) & 0x3FF) << 5), 0x3C00, 0, 0, 0, 0);
    return _mm_cvtph_ps(halves);
  } else if constexpr (kFormat == DXGI_FORMAT_R16G16B16A16_FLOAT) {
    return _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t)));
  } else if constexpr (kFormat == DXGI_FORMAT_R16G16_FLOAT) {
    uint32_t w;
    std::memcpy(&w, t, 4);
    return _mm_cvtph_ps(_mm_setr_epi32(static_cast<int>(w), 0x3C000000, 0, 0));  // r g 0 1
  } else if constexpr (kFormat == DXGI_FORMAT_R32_FLOAT) {
    float r;
    std::memcpy(&r, t, 4);
    return _mm_setr_ps(r, 0.0f, 0.0f, 1.0f);
  } else if constexpr (kFormat == DXGI_FORMAT_R8_UNORM) {
    return _mm_setr_ps(static_cast<float>(t[0]) * (1.0f / 255.0f), 0.0f, 0.0f, 1.0f);
  } else {  // R8G8_UNORM
    return _mm_setr_ps(static_cast<float>(t[0]) * (1.0f / 255.0f), static_cast<float>(t[1]) * (1.0f / 255.0f), 0.0f,
                       1.0f);
  }
}

// Four floats to an RGBA8 texel: clamped, scaled, rounded to nearest.
__attribute__((target("avx"))) inline void StoreRgba8(__m128 v, uint8_t* out) {
  const __m128 s = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
  const __m128i i = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(s, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(i, i), _mm_setzero_si128());
  const int w = _mm_cvtsi128_si32(bytes);
  std::memcpy(out, &w, 4);
}

struct TapAxis {
  int i0, i1;
  float f;
};
// A bilinear tap's two texel indices along one axis and the second's weight, with the device's
// arithmetic (coordinate times size minus a half, floor, fraction); clamped or mirrored.
TapAxis MakeTapAxis(float coordinate, int size, bool mirror) {
  const float t = coordinate * static_cast<float>(size) - 0.5f;
  const float base = std::floor(t);
  const int i = static_cast<int>(base);
  auto fold = [&](int k) {
    if (!mirror) return std::clamp(k, 0, size - 1);
    if (k < 0) k = -1 - k;
    if (k >= size) k = 2 * size - 1 - k;
    return std::clamp(k, 0, size - 1);
  };
  return {fold(i), fold(i + 1), t - base};
}

class CarefulLoop {
 public:
  CarefulLoop(const Mode& mode, UINT texelBytes, const uint8_t* src, unsigned threads)
      : m_mode(mode), m_bytes(texelBytes), m_src(src), m_pool(threads) {
    const bool mirror = mode.address == D3D11_TEXTURE_ADDRESS_MIRROR;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) m_offsets.push_back({1.5f * dx / kWidth, 1.5f * dy / kHeight});
    }
    if (mode.taps == 9) {
      m_columns.resize(size_t{kWidth} * 9);
      for (UINT x = 0; x < kWidth; ++x) {
        for (size_t t = 0; t < 9; ++t) {
          m_columns[x * 9 + t] = MakeTapAxis((x + 0.5f) / kWidth + m_offsets[t][0], int{kWidth}, mirror);
        }
      }
    }
  }

  template <DXGI_FORMAT kFormat>
  void Run(std::vector<uint8_t>& dst) {
    std::atomic<UINT> next{0};
    m_pool.Run([&](unsigned) {
      for (;;) {
        const UINT y0 = next.fetch_add(kBandRows, std::memory_order_relaxed);
        if (y0 >= kHeight) return;
        const UINT y1 = std::min(y0 + kBandRows, kHeight);
        if (m_mode.taps == 1) {
          CopyRows<kFormat>(dst.data(), y0, y1);
        } else {
          BlurRows<kFormat>(dst.data(), y0, y1);
        }
      }
    });
  }

 private:
  template <DXGI_FORMAT kFormat>
  __attribute__((target("avx,f16c"))) void CopyRows(uint8_t* dst, UINT y0, UINT y1) const {
    for (size_t i = size_t{y0} * kWidth; i < size_t{y1} * kWidth; ++i) {
      StoreRgba8(Decode<kFormat>(m_src + i * m_bytes), dst + i * 4);
    }
  }

  template <DXGI_FORMAT kFormat>
  __attribute__((target("avx,f16c"))) void BlurRows(uint8_t* dst, UINT y0, UINT y1) const {
    const bool mirror = m_mode.address == D3D11_TEXTURE_ADDRESS_MIRROR;
    const __m128 weight = _mm_set1_ps(1.0f / 9.0f);
    const size_t pitch = size_t{kWidth} * m_bytes;
    for (UINT y = y0; y < y1; ++y) {
      const uint8_t* rows[9][2];
      __m128 fy[9];
      for (size_t t = 0; t < 9; ++t) {
        const TapAxis a = MakeTapAxis((y + 0.5f) / kHeight + m_offsets[t][1], int{kHeight}, mirror);
        rows[t][0] = m_src + size_t(a.i0) * pitch;
        rows[t][1] = m_src + size_t(a.i1) * pitch;
        fy[t] = _mm_set1_ps(a.f);
      }
      uint8_t* out = dst + size_t{y} * kWidth * 4;
      const TapAxis* column = m_columns.data();
      for (UINT x = 0; x < kWidth; ++x, column += 9) {
        __m128 sum = _mm_setzero_ps();
        for (size_t t = 0; t < 9; ++t) {
          const TapAxis& c = column[t];
          const __m128 tl = Decode<kFormat>(rows[t][0] + c.i0 * m_bytes);
          const __m128 tr = Decode<kFormat>(rows[t][0] + c.i1 * m_bytes);
          const __m128 bl = Decode<kFormat>(rows[t][1] + c.i0 * m_bytes);
          const __m128 br = Decode<kFormat>(rows[t][1] + c.i1 * m_bytes);
          const __m128 left = _mm_add_ps(tl, _mm_mul_ps(fy[t], _mm_sub_ps(bl, tl)));
          const __m128 right = _mm_add_ps(tr, _mm_mul_ps(fy[t], _mm_sub_ps(br, tr)));
          const __m128 texel = _mm_add_ps(left, _mm_mul_ps(_mm_set1_ps(c.f), _mm_sub_ps(right, left)));
          sum = _mm_add_ps(sum, _mm_mul_ps(weight, texel));
        }
        StoreRgba8(sum, out + size_t{x} * 4);
      }
    }
  }

  const Mode m_mode;
  const UINT m_bytes;
  const uint8_t* m_src;
  BandPool m_pool;
  std::vector<std::array<float, 2>> m_offsets;
  std::vector<TapAxis> m_columns;  // [x][tap]
};

using LoopRun = void (CarefulLoop::*)(std::vector<uint8_t>&);
template <DXGI_FORMAT kFormat>
constexpr LoopRun kRun = &CarefulLoop::Run<kFormat>;
LoopRun LoopFor(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      return kRun<DXGI_FORMAT_R8G8B8A8_UNORM>;
    case DXGI_FORMAT_R10G10B10A2_UNORM:
      return kRun<DXGI_FORMAT_R10G10B10A2_UNORM>;
    case DXGI_FORMAT_R11G11B10_FLOAT:
      return kRun<DXGI_FORMAT_R11G11B10_FLOAT>;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      return kRun<DXGI_FORMAT_R16G16B16A16_FLOAT>;
    case DXGI_FORMAT_R16G16_FLOAT:
      return kRun<DXGI_FORMAT_R16G16_FLOAT>;
    case DXGI_FORMAT_R32_FLOAT:
      return kRun<DXGI_FORMAT_R32_FLOAT>;
    case DXGI_FORMAT_R8_UNORM:
      return kRun<DXGI_FORMAT_R8_UNORM>;
    default:
      return kRun<DXGI_FORMAT_R8G8_UNORM>;
  }
}

// --- The device pass -----------------------------------------------------------------------------

// The multiply-add family at an explicit level (level 0 of a one-level texture): the kit's level
// passes read so. Quads come a span at a time; each tap's samples in one call.
constexpr swprog::ProgramDecl kMadLevelDecl{"bench.ps.mad_level", swprog::Stage::kPixel, {},
                                            benchdevice::kMadConstants, benchdevice::kMadResources, 1, 1};
void MadLevelSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  using swprog::Lane4, swprog::LoadLane4, swprog::StoreLane4;
  const swprog::ConstantView<kMadLevelDecl> constants(env.resources);
  // Every span of the draw is these taps at level 0: the device may sum and write the later spans
  // itself (a one-tap copy as weighted point rows where it can).
  const uint32_t taps = std::min<uint32_t>(env.variant.taps, 16);
  float offsets[16][2];
  float weights[16][4];
  for (uint32_t t = 0; t < taps; ++t) {
    std::memcpy(offsets[t], constants.Get<swprog::Constant::afUV_TexCoordOffsetV16>(t), sizeof(offsets[t]));
    std::memcpy(weights[t], constants.Get<swprog::Constant::afRGBA_Modulate>(t), sizeof(weights[t]));
  }
  if (taps == 1) {
    env.resources.DeclareLevelPointSpans(0, 0, 0, offsets[0], weights[0], 0.0f);
  } else if (taps > 1) {
    env.resources.DeclareLevelTapSums(0, 0, 0, offsets, weights, taps, 0.0f);
  }
  Lane4 sums[swprog::kMaxSpanQuads][4] = {};
  swprog::QuadCoords uv[swprog::kMaxSpanQuads];
  swprog::QuadFloat4 texels[swprog::kMaxSpanQuads];
  for (uint32_t t = 0; t < env.variant.taps && t < 16; ++t) {
    const float* offset = constants.Get<swprog::Constant::afUV_TexCoordOffsetV16>(t);
    const float* weight = constants.Get<swprog::Constant::afRGBA_Modulate>(t);
    for (uint32_t q = 0; q < quads; ++q) {
      StoreLane4(uv[q].u, LoadLane4(in[q].varyings[0].x) + offset[0]);
      StoreLane4(uv[q].v, LoadLane4(in[q].varyings[0].y) + offset[1]);
      StoreLane4(uv[q].w, Lane4{});
    }
    env.resources.SampleLevelQuads(0, 0, uv, quads, 0.0f, texels);
    for (uint32_t q = 0; q < quads; ++q) {
      sums[q][0] += weight[0] * LoadLane4(texels[q].x);
      sums[q][1] += weight[1] * LoadLane4(texels[q].y);
      sums[q][2] += weight[2] * LoadLane4(texels[q].z);
      sums[q][3] += weight[3] * LoadLane4(texels[q].w);
    }
  }
  for (uint32_t q = 0; q < quads; ++q) {
    StoreLane4(out[q].colors[0].x, sums[q][0]);
    StoreLane4(out[q].colors[0].y, sums[q][1]);
    StoreLane4(out[q].colors[0].z, sums[q][2]);
    StoreLane4(out[q].colors[0].w, sums[q][3]);
  }
}
void MadLevelPixel(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  MadLevelSpan(env, &in, &out, 1);
}

struct FormatPass {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  std::vector<IUnknown*> objects;
  ID3D11Texture2D* target = nullptr;
  ID3D11Texture2D* staging = nullptr;
  bool ready = false;

  FormatPass(const FormatCase& f, const Mode& mode, const uint8_t* texels) {
    if (D3D11SWCreateDevice(0, &device, nullptr, &context) != S_OK) return;
    d3d11sw::RegisterVertexKernel(benchdevice::kVertexDecl.kernel, &benchdevice::RectVertex);
    d3d11sw::RegisterPixelKernel(benchdevice::kMadDecl.kernel, &benchdevice::MadPixel, &benchdevice::MadPixelSpan);
    d3d11sw::RegisterPixelKernel(kMadLevelDecl.kernel, &MadLevelPixel, &MadLevelSpan);
    const std::vector<uint8_t> vs = swprog::WriteProgram(swprog::DescribeProgram(benchdevice::kVertexDecl, {}));
    const auto taps = static_cast<uint32_t>(mode.taps);
    const swprog::ProgramDecl& pixelDecl = mode.level == Level::kExplicit ? kMadLevelDecl : benchdevice::kMadDecl;
    const std::vector<uint8_t> ps = swprog::WriteProgram(swprog::DescribeProgram(pixelDecl, {taps, 0, 0}));
    ID3D11VertexShader* vertexShader = nullptr;
    ID3D11PixelShader* pixelShader = nullptr;
    if (device->CreateVertexShader(vs.data(), vs.size(), nullptr, &vertexShader) != S_OK) return;
    objects.push_back(vertexShader);
    if (device->CreatePixelShader(ps.data(), ps.size(), nullptr, &pixelShader) != S_OK) return;
    objects.push_back(pixelShader);
    ID3D11InputLayout* layout = nullptr;
    if (device->CreateInputLayout(benchdevice::kRectElements, 2, vs.data(), vs.size(), &layout) != S_OK) return;
    objects.push_back(layout);
    ID3D11Buffer* vertexBuffer =
        Buffer(benchdevice::kRectVertices, sizeof(benchdevice::kRectVertices), D3D11_BIND_VERTEX_BUFFER);
    const std::vector<float> constants = benchdevice::MadConstants(benchdevice::MakePass(mode.taps, kWidth, kHeight));
    ID3D11Buffer* constantBuffer = Buffer(constants.data(), swprog::kConstantBufferBytes, D3D11_BIND_CONSTANT_BUFFER);
    if (vertexBuffer == nullptr || constantBuffer == nullptr) return;

    D3D11_TEXTURE2D_DESC desc{kWidth, kHeight, 1, 1, f.format, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE,
                              0,      0};
    const D3D11_SUBRESOURCE_DATA data{texels, kWidth * f.bytes, 0};
    ID3D11Texture2D* source = nullptr;
    if (device->CreateTexture2D(&desc, &data, &source) != S_OK) return;
    objects.push_back(source);
    ID3D11ShaderResourceView* view = nullptr;
    if (device->CreateShaderResourceView(source, nullptr, &view) != S_OK) return;
    objects.push_back(view);
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    if (device->CreateTexture2D(&desc, nullptr, &target) != S_OK) return;
    ID3D11RenderTargetView* rtv = nullptr;
    if (device->CreateRenderTargetView(target, nullptr, &rtv) != S_OK) return;
    objects.push_back(rtv);
    desc.BindFlags = 0;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    if (device->CreateTexture2D(&desc, nullptr, &staging) != S_OK) return;
    const D3D11_SAMPLER_DESC samplerDesc = benchdevice::TapSamplerDesc(mode.taps == 1, mode.address, D3D11_FLOAT32_MAX);
    ID3D11SamplerState* sampler = nullptr;
    if (device->CreateSamplerState(&samplerDesc, &sampler) != S_OK) return;
    objects.push_back(sampler);

    benchdevice::BindPass(context, {vertexBuffer, layout, vertexShader, pixelShader, constantBuffer, view, sampler, rtv},
                          kWidth, kHeight);
    ready = true;
  }
  FormatPass(const FormatPass&) = delete;
  FormatPass& operator=(const FormatPass&) = delete;
  ~FormatPass() {
    if (context != nullptr) context->ClearState();
    for (IUnknown* object : objects) object->Release();
    if (target != nullptr) target->Release();
    if (staging != nullptr) staging->Release();
    if (context != nullptr) context->Release();
    if (device != nullptr) device->Release();
  }
  ID3D11Buffer* Buffer(const void* data, UINT size, UINT bind) {
    const D3D11_BUFFER_DESC desc{size, D3D11_USAGE_DEFAULT, bind, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA init{data, 0, 0};
    ID3D11Buffer* buffer = nullptr;
    if (device->CreateBuffer(&desc, &init, &buffer) == S_OK) objects.push_back(buffer);
    return buffer;
  }
  void Run() { context->Draw(3, 0); }
  std::vector<uint8_t> Read() {
    std::vector<uint8_t> out(size_t{kWidth} * kHeight * 4);
    context->CopyResource(staging, target);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped) != S_OK) return {};
    for (UINT y = 0; y < kHeight; ++y) {
      std::memcpy(out.data() + size_t{y} * kWidth * 4, static_cast<const uint8_t*>(mapped.pData) + size_t{y} * mapped.RowPitch,
                  size_t{kWidth} * 4);
    }
    context->Unmap(staging, 0);
    return out;
  }
};

int MaxByteSteps(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  return worst;
}

// --- The table -----------------------------------------------------------------------------------

// Every iteration is one round: the device and the loop each run about 20 ms of passes in turn,
// the order alternating; the ratio is of the medians over the rounds.
void BM_FormatTable(benchmark::State& state) {
  if (!d3d11sw::HasAvxF16c()) {
    state.SkipWithError("the careful loop needs AVX and F16C");
    return;
  }
  const FormatCase& f = kFormats[state.range(0)];
  const Mode& mode = kModes[state.range(1)];
  const auto threads = static_cast<unsigned>(state.range(2));
  state.SetLabel(std::string(f.name) + " " + mode.name);
  const std::vector<uint8_t> texels = MakeTexels(f);

  CarefulLoop loop(mode, f.bytes, texels.data(), threads);
  const LoopRun run = LoopFor(f.format);
  std::vector<uint8_t> loopOut(size_t{kWidth} * kHeight * 4);
  (loop.*run)(loopOut);

  FormatPass device(f, mode, texels.data());
  if (!device.ready) {
    state.SkipWithError("the device pass could not be made");
    return;
  }
  d3d11sw::GetTestAids(device.device)->SetThreadCount(threads);
  device.Run();
  const int steps = MaxByteSteps(device.Read(), loopOut);
  state.counters["max_steps"] = steps;
  if (steps > (mode.taps == 1 ? 1 : 2)) {
    state.SkipWithError("the device's output differs from the careful loop's beyond the tolerance");
    return;
  }

  auto passesFor = [](double seconds) { return std::clamp(static_cast<int>(0.02 / seconds), 1, 200); };
  const int devicePasses = passesFor(TimePasses(1, [&] { device.Run(); }));
  const int loopPasses = passesFor(TimePasses(1, [&] { (loop.*run)(loopOut); }));
  std::vector<double> deviceTimes, loopTimes;
  int round = 0;
  for (auto _ : state) {
    double deviceTime = 0.0, loopTime = 0.0;
    for (int k = 0; k < 2; ++k) {
      if ((round + k) % 2 == 0) {
        deviceTime = TimePasses(devicePasses, [&] { device.Run(); });
      } else {
        loopTime = TimePasses(loopPasses, [&] { (loop.*run)(loopOut); });
      }
    }
    benchmark::DoNotOptimize(loopOut.data());
    deviceTimes.push_back(deviceTime);
    loopTimes.push_back(loopTime);
    state.SetIterationTime(deviceTime);
    ++round;
  }
  const double deviceMedian = Median(deviceTimes), loopMedian = Median(loopTimes);
  state.counters["device_Mpix_per_s"] = kWidth * kHeight / deviceMedian / 1e6;
  state.counters["loop_Mpix_per_s"] = kWidth * kHeight / loopMedian / 1e6;
  state.counters["device_vs_loop"] = loopMedian / deviceMedian;
}

// Arguments: format (index into kFormats), mode (index into kModes), threads.
BENCHMARK(BM_FormatTable)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(9);

}  // namespace
