// A full-screen pass at 1920 x 1080 on the software device, reading an RGBA16F texture and
// writing an RGBA16F target: (a) a one-tap copy, (b) a 9-tap blur (3 x 3 bilinear taps at -1.5, 0
// and +1.5 texels on each axis, clamped, equal weights). Each runs on one thread and on eight and
// is measured against two references in the same process:
// - a plain C++ loop doing the same sampling arithmetic over the same data with the same number of
//   threads ("speed_vs_plain_loop": the device's pixel rate over the loop's);
// - the same pass on Mesa's software rasterizer (llvmpipe) through EGL on the surfaceless platform
//   and OpenGL ES 3 into an RGBA16F framebuffer, glFinish after each pass, its thread count forced
//   with LP_NUM_THREADS ("speed_vs_llvmpipe"). EGL and GLES are loaded at run time, so the binary
//   builds and runs without them; the reference is then skipped with a message.
// A ratio of 1 or more means the device keeps up. Before timing, the device's output is checked
// against the loop's (within one half-float step).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <dlfcn.h>
#include <immintrin.h>

#include <cstdlib>
#include <string>

#include "CpuFeatures.h"
#include "SwProgramContainer.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "d3dcommon.h"

namespace {

constexpr UINT kWidth = 1920;
constexpr UINT kHeight = 1080;
constexpr float kTapOffsets[3] = {-1.5f, 0.0f, 1.5f};

// --- Half floats, with the processor's conversions where it has them -----------------------------

__attribute__((target("f16c"))) uint16_t FloatToHalfF16c(float f) {
  return static_cast<uint16_t>(_mm_cvtsi128_si32(_mm_cvtps_ph(_mm_set_ss(f), _MM_FROUND_TO_NEAREST_INT)));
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

const bool kHasF16c = d3d11sw::HasAvxF16c();

// A texel's four halves at once: one conversion instruction where the processor has it.
__attribute__((target("f16c"))) void TexelToFloatF16c(const uint16_t* h, float out[4]) {
  _mm_storeu_ps(out, _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(h))));
}
__attribute__((target("f16c"))) void FloatToTexelF16c(const float in[4], uint16_t* h) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(h), _mm_cvtps_ph(_mm_loadu_ps(in), _MM_FROUND_TO_NEAREST_INT));
}
void TexelToFloat(const uint16_t* h, float out[4]) {
  if (kHasF16c) {
    TexelToFloatF16c(h, out);
    return;
  }
  for (int c = 0; c < 4; ++c) out[c] = HalfToFloatPlain(h[c]);
}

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

// The kit's multiply-add family: taps x (texture at uv + offset) x weight, summed. The sum is
// kept in a local and written out once: accumulating straight into `out` would make the compiler
// assume every store may change the constants it reads, and keep the lane loops scalar.
constexpr swprog::Constant kMadConstants[] = {swprog::Constant::afRGBA_Modulate,
                                              swprog::Constant::afUV_TexCoordOffsetV16};
constexpr swprog::ResourceDecl kMadResources[] = {
    {"asamp2D_Texture", D3D_SIT_SAMPLER, 0, 1, 0},
    {"asamp2D_Texture", D3D_SIT_TEXTURE, 0, 1, D3D_SRV_DIMENSION_TEXTURE2D}};
constexpr swprog::ProgramDecl kMadDecl{"bench.ps.mad", swprog::Stage::kPixel, {}, kMadConstants, kMadResources, 1, 1};
void MadPixel(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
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

// The same family over a span of quads: the taps' constants read once, every tap of every quad
// sampled in one call, then summed per quad in tap order, as the quad kernel sums.
void MadPixelSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  using swprog::Lane4, swprog::LoadLane4, swprog::StoreLane4;
  constexpr uint32_t kMaxTaps = 16;
  const swprog::ConstantView<kMadDecl> constants(env.resources);
  const uint32_t taps = std::min<uint32_t>(env.variant.taps, kMaxTaps);
  float offsets[kMaxTaps][2];
  Lane4 weights[kMaxTaps][4];
  for (uint32_t t = 0; t < taps; ++t) {
    const float* offset = constants.Get<swprog::Constant::afUV_TexCoordOffsetV16>(t);
    const float* weight = constants.Get<swprog::Constant::afRGBA_Modulate>(t);
    offsets[t][0] = offset[0];
    offsets[t][1] = offset[1];
    for (int c = 0; c < 4; ++c) weights[t][c] = Lane4{} + weight[c];
  }
  swprog::QuadCoords uv[kMaxTaps * swprog::kMaxSpanQuads];
  swprog::QuadFloat4 texels[kMaxTaps * swprog::kMaxSpanQuads];
  for (uint32_t q = 0; q < quads; ++q) {
    const Lane4 u = LoadLane4(in[q].varyings[0].x), v = LoadLane4(in[q].varyings[0].y);
    for (uint32_t t = 0; t < taps; ++t) {
      swprog::QuadCoords& c = uv[q * taps + t];
      StoreLane4(c.u, u + offsets[t][0]);
      StoreLane4(c.v, v + offsets[t][1]);
      StoreLane4(c.w, Lane4{});
    }
  }
  env.resources.SampleQuads(0, 0, uv, taps * quads, texels);
  for (uint32_t q = 0; q < quads; ++q) {
    Lane4 r{}, g{}, b{}, a{};
    for (uint32_t t = 0; t < taps; ++t) {
      const swprog::QuadFloat4& texel = texels[q * taps + t];
      r += weights[t][0] * LoadLane4(texel.x);
      g += weights[t][1] * LoadLane4(texel.y);
      b += weights[t][2] * LoadLane4(texel.z);
      a += weights[t][3] * LoadLane4(texel.w);
    }
    StoreLane4(out[q].colors[0].x, r);
    StoreLane4(out[q].colors[0].y, g);
    StoreLane4(out[q].colors[0].z, b);
    StoreLane4(out[q].colors[0].w, a);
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
      float texel[4];
      TexelToFloat(t, texel);
      for (int c = 0; c < 4; ++c) out[c] += w * texel[c];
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
            TexelToFloat(p, texel);
          } else {
            PlainBilinear(src, u + pass.offsets[2 * t], v + pass.offsets[2 * t + 1], texel);
          }
          for (int c = 0; c < 4; ++c) sum[c] += pass.weight * texel[c];
        }
        uint16_t* out = dst.data() + (static_cast<size_t>(y) * kWidth + x) * 4;
        FloatToTexelF16c(sum, out);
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
    d3d11sw::RegisterPixelKernel(kMadDecl.kernel, &MadPixel, &MadPixelSpan);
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

// --- The GL software rasterizer pass -------------------------------------------------------------

// The GL entry points the pass needs, looked up at run time (the binary never links EGL or GLES).
// clang-format off
#define GL_PASS_FUNCTIONS(X) \
  X(glGetString) X(glGetError) X(glCreateShader) X(glShaderSource) X(glCompileShader) \
  X(glGetShaderiv) X(glGetShaderInfoLog) X(glCreateProgram) X(glAttachShader) \
  X(glLinkProgram) X(glGetProgramiv) X(glUseProgram) X(glGetUniformLocation) \
  X(glUniform2fv) X(glUniform1f) X(glUniform1i) X(glDeleteShader) X(glDeleteProgram) \
  X(glGenTextures) X(glBindTexture) X(glTexStorage2D) X(glTexSubImage2D) \
  X(glTexParameteri) X(glDeleteTextures) X(glGenFramebuffers) X(glBindFramebuffer) \
  X(glFramebufferTexture2D) X(glCheckFramebufferStatus) X(glDeleteFramebuffers) \
  X(glGenBuffers) X(glBindBuffer) X(glBufferData) X(glDeleteBuffers) \
  X(glVertexAttribPointer) X(glEnableVertexAttribArray) X(glViewport) X(glDrawArrays) \
  X(glFinish) X(glReadPixels) X(glPixelStorei)
// clang-format on

struct GlPass {
  void* eglLibrary = nullptr;
  void* glesLibrary = nullptr;
  decltype(&eglGetProcAddress) getProcAddress = nullptr;
  decltype(&eglInitialize) initialize = nullptr;
  decltype(&eglTerminate) terminate = nullptr;
  decltype(&eglBindAPI) bindApi = nullptr;
  decltype(&eglCreateContext) createContext = nullptr;
  decltype(&eglDestroyContext) destroyContext = nullptr;
  decltype(&eglMakeCurrent) makeCurrent = nullptr;
#define GL_PASS_MEMBER(name) decltype(&name) name##_ = nullptr;
  GL_PASS_FUNCTIONS(GL_PASS_MEMBER)
#undef GL_PASS_MEMBER
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  GLuint program = 0, source = 0, target = 0, framebuffer = 0, vertices = 0;
  std::string error;  // why the pass cannot run; empty when it can
  std::string renderer;

  // llvmpipe reads its thread count when the display is initialized, so each pass initializes
  // its own display after setting LP_NUM_THREADS.
  GlPass(const Pass& pass, unsigned threads) {
    setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    if (!Load() || !Open() || !Build(pass)) return;
  }
  ~GlPass() {
    if (display != EGL_NO_DISPLAY) {
      if (context != EGL_NO_CONTEXT) {
        if (glDeleteProgram_) {
          glDeleteProgram_(program);
          glDeleteTextures_(1, &source);
          glDeleteTextures_(1, &target);
          glDeleteFramebuffers_(1, &framebuffer);
          glDeleteBuffers_(1, &vertices);
        }
        makeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        destroyContext(display, context);
      }
      terminate(display);
    }
    // The libraries stay loaded: drivers do not all survive being unloaded and loaded again.
  }

  template <typename F>
  bool Find(F& function, const char* name) {
    void* address = glesLibrary ? dlsym(glesLibrary, name) : nullptr;
    if (address == nullptr) address = dlsym(eglLibrary, name);
    if (address == nullptr && getProcAddress) address = reinterpret_cast<void*>(getProcAddress(name));
    function = reinterpret_cast<F>(address);
    if (function == nullptr) error = std::string("no ") + name;
    return function != nullptr;
  }

  bool Load() {
    eglLibrary = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    glesLibrary = dlopen("libGLESv2.so.2", RTLD_NOW | RTLD_LOCAL);
    if (eglLibrary == nullptr) {
      error = "EGL is not installed (libEGL.so.1)";
      return false;
    }
    getProcAddress = reinterpret_cast<decltype(getProcAddress)>(dlsym(eglLibrary, "eglGetProcAddress"));
    bool found = Find(initialize, "eglInitialize") && Find(terminate, "eglTerminate") && Find(bindApi, "eglBindAPI") &&
                 Find(createContext, "eglCreateContext") && Find(destroyContext, "eglDestroyContext") &&
                 Find(makeCurrent, "eglMakeCurrent");
#define GL_PASS_FIND(name) found = found && Find(name##_, #name);
    GL_PASS_FUNCTIONS(GL_PASS_FIND)
#undef GL_PASS_FIND
    return found;
  }

  bool Open() {
    PFNEGLGETPLATFORMDISPLAYEXTPROC platformDisplay = nullptr;
    if (!Find(platformDisplay, "eglGetPlatformDisplayEXT")) return false;
    display = platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !initialize(display, nullptr, nullptr)) {
      display = EGL_NO_DISPLAY;
      error = "no surfaceless EGL display";
      return false;
    }
    // Rendering goes to a framebuffer object only, so the context needs no configuration.
    if (!bindApi(EGL_OPENGL_ES_API)) {
      error = "no OpenGL ES";
      return false;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    context = createContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT || !makeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
      error = "no surfaceless OpenGL ES 3 context";
      return false;
    }
    const GLubyte* name = glGetString_(GL_RENDERER);
    renderer = name ? reinterpret_cast<const char*>(name) : "";
    if (renderer.find("llvmpipe") == std::string::npos) {
      error = "the renderer is not llvmpipe but " + renderer;
      return false;
    }
    return true;
  }

  GLuint Compile(GLenum stage, const std::string& text) {
    const GLuint shader = glCreateShader_(stage);
    const char* texts[] = {text.c_str()};
    glShaderSource_(shader, 1, texts, nullptr);
    glCompileShader_(shader);
    GLint ok = 0;
    glGetShaderiv_(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[512] = {};
      glGetShaderInfoLog_(shader, sizeof(log), nullptr, log);
      error = std::string("shader does not compile: ") + log;
    }
    return shader;
  }

  bool Build(const Pass& pass) {
    const int taps = static_cast<int>(pass.offsets.size() / 2);
    const GLuint vs = Compile(GL_VERTEX_SHADER,
                              "#version 300 es\n"
                              "layout(location = 0) in vec2 position;\n"
                              "layout(location = 1) in vec2 texcoord;\n"
                              "out vec2 uv;\n"
                              "void main() { uv = texcoord; gl_Position = vec4(position, 0.0, 1.0); }\n");
    const GLuint fs = Compile(GL_FRAGMENT_SHADER,
                              "#version 300 es\n"
                              "precision highp float;\n"
                              "#define TAPS " +
                                  std::to_string(taps) +
                                  "\n"
                                  "uniform sampler2D source;\n"
                                  "uniform vec2 offsets[TAPS];\n"
                                  "uniform float weight;\n"
                                  "in vec2 uv;\n"
                                  "out vec4 color;\n"
                                  "void main() {\n"
                                  "  vec4 sum = vec4(0.0);\n"
                                  "  for (int t = 0; t < TAPS; ++t) sum += weight * texture(source, uv + offsets[t]);\n"
                                  "  color = sum;\n"
                                  "}\n");
    if (!error.empty()) return false;
    program = glCreateProgram_();
    glAttachShader_(program, vs);
    glAttachShader_(program, fs);
    glLinkProgram_(program);
    glDeleteShader_(vs);
    glDeleteShader_(fs);
    GLint linked = 0;
    glGetProgramiv_(program, GL_LINK_STATUS, &linked);
    if (!linked) {
      error = "the GL program does not link";
      return false;
    }
    glUseProgram_(program);
    glUniform1i_(glGetUniformLocation_(program, "source"), 0);
    glUniform2fv_(glGetUniformLocation_(program, "offsets"), taps, pass.offsets.data());
    glUniform1f_(glGetUniformLocation_(program, "weight"), pass.weight);

    const GLint filter = pass.point ? GL_NEAREST : GL_LINEAR;
    glGenTextures_(1, &source);
    glBindTexture_(GL_TEXTURE_2D, source);
    glTexStorage2D_(GL_TEXTURE_2D, 1, GL_RGBA16F, kWidth, kHeight);
    glPixelStorei_(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D_(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_HALF_FLOAT, Source().data());
    glTexParameteri_(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri_(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri_(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri_(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    glGenTextures_(1, &target);
    glBindTexture_(GL_TEXTURE_2D, target);
    glTexStorage2D_(GL_TEXTURE_2D, 1, GL_RGBA16F, kWidth, kHeight);
    glGenFramebuffers_(1, &framebuffer);
    glBindFramebuffer_(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D_(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    if (glCheckFramebufferStatus_(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      error = "an RGBA16F framebuffer is not complete";
      return false;
    }
    glBindTexture_(GL_TEXTURE_2D, source);

    // Framebuffer row 0 is GL's bottom row; it samples texture row 0, as the device's target row 0
    // samples its source row 0, so the outputs compare row for row.
    const float corners[] = {-1, -1, 0, 0, 3, -1, 2, 0, -1, 3, 0, 2};
    glGenBuffers_(1, &vertices);
    glBindBuffer_(GL_ARRAY_BUFFER, vertices);
    glBufferData_(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
    glVertexAttribPointer_(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    glVertexAttribPointer_(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
    glEnableVertexAttribArray_(0);
    glEnableVertexAttribArray_(1);
    glViewport_(0, 0, kWidth, kHeight);
    if (glGetError_() != GL_NO_ERROR) {
      error = "GL set-up failed";
      return false;
    }
    return true;
  }

  void Run() {
    glDrawArrays_(GL_TRIANGLES, 0, 3);
    glFinish_();
  }

  std::vector<uint16_t> Read() {
    std::vector<float> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
    glPixelStorei_(GL_PACK_ALIGNMENT, 1);
    glReadPixels_(0, 0, kWidth, kHeight, GL_RGBA, GL_FLOAT, pixels.data());
    std::vector<uint16_t> out(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) out[i] = FloatToHalfF16c(pixels[i]);
    return out;
  }
};

// Half-float steps between two outputs at their largest difference.
int MaxHalfSteps(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  return worst;
}

// Seconds per pass of a reference, averaged over its repetitions (with --benchmark_repetitions
// every repetition of a reference runs before the device's, so keeping only the last one would
// compare each device run with one sample of the reference). The library first calls a benchmark
// with a few iterations to size the measured runs; those short runs include the cold first pass
// and would make the reference look slower, so only the runs of the largest iteration count,
// the measured ones, are kept.
struct ReferenceTime {
  double total = 0.0;
  int runs = 0;
  benchmark::IterationCount iterations = 0;
  void Add(double seconds, benchmark::IterationCount count) {
    if (count < iterations) return;
    if (count > iterations) total = 0.0, runs = 0, iterations = count;
    total += seconds, ++runs;
  }
  double Mean() const { return runs ? total / runs : 0.0; }
};
ReferenceTime g_plainSeconds[2][2];  // [pass][one thread, eight]
ReferenceTime g_glSeconds[2][2];     // the same for llvmpipe; no runs when it was not measured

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
  g_plainSeconds[taps == 1 ? 0 : 1][threads == 1 ? 0 : 1].Add(seconds, state.iterations());
  state.counters["Mpix_per_s"] = kWidth * kHeight / seconds / 1e6;
  state.SetLabel(kHasF16c ? "F16C" : "no F16C");
}

void BM_Llvmpipe(benchmark::State& state) {
  const int taps = static_cast<int>(state.range(0));
  const unsigned threads = static_cast<unsigned>(state.range(1));
  const Pass pass = MakePass(taps);
  GlPass gl(pass, threads);
  if (!gl.error.empty()) {
    state.SkipWithError(("llvmpipe reference not measured: " + gl.error).c_str());
    return;
  }
  gl.Run();
  std::vector<uint16_t> expected(static_cast<size_t>(kWidth) * kHeight * 4);
  PlainPass(pass, 8, expected);
  // Reported, not enforced: the GL rasterizer filters with its own weight precision.
  state.counters["max_half_steps"] = MaxHalfSteps(gl.Read(), expected);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) gl.Run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                         static_cast<double>(state.iterations());
  g_glSeconds[taps == 1 ? 0 : 1][threads == 1 ? 0 : 1].Add(seconds, state.iterations());
  state.counters["Mpix_per_s"] = kWidth * kHeight / seconds / 1e6;
  state.SetLabel(gl.renderer);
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
  const double plain = g_plainSeconds[taps == 1 ? 0 : 1][threads == 1 ? 0 : 1].Mean();
  if (plain > 0.0) state.counters["speed_vs_plain_loop"] = plain / seconds;
  const double gl = g_glSeconds[taps == 1 ? 0 : 1][threads == 1 ? 0 : 1].Mean();
  if (gl > 0.0) {
    state.counters["speed_vs_llvmpipe"] = gl / seconds;
  } else {
    state.SetLabel("llvmpipe reference not measured (see BM_Llvmpipe)");
  }
}

// Arguments: taps (1 copy, 9 blur), threads.
BENCHMARK(BM_PlainLoop)->ArgsProduct({{1, 9}, {1, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Llvmpipe)->ArgsProduct({{1, 9}, {1, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoftwareDevice)->ArgsProduct({{1, 9}, {1, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
