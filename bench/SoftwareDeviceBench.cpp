// A full-screen pass at 1920 x 1080 on the software device, reading an RGBA16F texture and
// writing an RGBA16F target: (a) a one-tap copy, (b) a 9-tap blur (3 x 3 bilinear taps at -1.5, 0
// and +1.5 texels on each axis, clamped, equal weights), each on one thread and on eight, against
// three references:
// - a careful C++ loop for the same pass (BM_CarefulLoop): eight halves per F16C conversion, SSE
//   arithmetic, what does not change along a row or a column worked out once, bands of rows handed
//   out to threads that live as long as the loop;
// - the same pass on Mesa's software rasterizer (llvmpipe) through EGL on the surfaceless platform
//   and OpenGL ES 3 into an RGBA16F framebuffer, the taps one plain sum, glFinish after each pass,
//   its thread count forced with LP_NUM_THREADS. EGL and GLES are loaded at run time, so the
//   binary builds and runs without them; the reference is then left out with a message;
// - memcpy of the frame in the same bands (what moving the bytes alone costs).
// BM_SideBySide gives the ratios: the contestants take turns within each round, and the ratio is
// one of medians over the rounds, so both sides of it saw the same machine. The outputs are
// checked against the careful loop's before anything is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <dlfcn.h>
#include <immintrin.h>

#include <cstdlib>
#include <string>

#include "BandPool.h"
#include "BenchDevice.h"
#include "CpuFeatures.h"  // the device's own processor-feature check

namespace {

constexpr UINT kWidth = 1920;
constexpr UINT kHeight = 1080;
using benchdevice::DevicePass, benchdevice::FloatToHalfF16c, benchdevice::MaxHalfSteps, benchdevice::Median,
    benchdevice::Pass, benchdevice::TimePasses;

Pass MakePass(int taps) { return benchdevice::MakePass(taps, kWidth, kHeight); }

const std::vector<uint16_t>& Source() {
  static const std::vector<uint16_t> texels = benchdevice::MakeSourceTexels(kWidth, kHeight);
  return texels;
}

// --- The careful loop ----------------------------------------------------------------------------

using benchdevice::BandPool, benchdevice::kBandRows;

// One axis of a bilinear tap: the two texel indices (clamped) and the weight of the second, from
// the same arithmetic as the device (coordinate times size minus a half, floor, fraction).
struct TapAxis {
  int i0, i1;
  float f;
};
TapAxis MakeTapAxis(float coordinate, int size) {
  const float t = coordinate * static_cast<float>(size) - 0.5f;
  const float base = std::floor(t);
  const int i = static_cast<int>(base);
  return {std::clamp(i, 0, size - 1), std::clamp(i + 1, 0, size - 1), t - base};
}

// The pass as a careful engineer writes it for this one case: the column part of every tap worked
// out once per pass, the row part once per row; eight halves converted per instruction; the
// arithmetic in SSE registers, a texel's four channels at once; bands of rows over a persistent
// pool. The copy reads each texel directly (a one-to-one mapping).
class CarefulLoop {
 public:
  CarefulLoop(const Pass& pass, unsigned threads) : m_pass(pass), m_pool(threads) {
    const size_t taps = pass.offsets.size() / 2;
    if (!pass.point) {
      m_columns.resize(kWidth * taps);
      for (UINT x = 0; x < kWidth; ++x) {
        for (size_t t = 0; t < taps; ++t) {
          m_columns[x * taps + t] = MakeTapAxis((x + 0.5f) / kWidth + pass.offsets[2 * t], int{kWidth});
        }
      }
    }
  }
  void Run(std::vector<uint16_t>& dst) {
    const uint16_t* src = Source().data();
    uint16_t* out = dst.data();
    std::atomic<UINT> next{0};
    m_pool.Run([&](unsigned) {
      for (;;) {
        const UINT y0 = next.fetch_add(kBandRows, std::memory_order_relaxed);
        if (y0 >= kHeight) return;
        const UINT y1 = std::min(y0 + kBandRows, kHeight);
        if (m_pass.point) {
          CopyRows(src, out, y0, y1, m_pass.weight);
        } else {
          BlurRows(src, out, y0, y1);
        }
      }
    });
  }

 private:
  __attribute__((target("avx,f16c"))) static void CopyRows(const uint16_t* src, uint16_t* dst, UINT y0, UINT y1,
                                                           float weight) {
    const __m256 w = _mm256_set1_ps(weight);
    const size_t begin = size_t{y0} * kWidth * 4, end = size_t{y1} * kWidth * 4;
    for (size_t i = begin; i < end; i += 8) {  // two texels
      const __m256 t = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
      const __m256 sum = _mm256_add_ps(_mm256_setzero_ps(), _mm256_mul_ps(w, t));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm256_cvtps_ph(sum, _MM_FROUND_TO_NEAREST_INT));
    }
  }

  __attribute__((target("avx,f16c"))) void BlurRows(const uint16_t* src, uint16_t* dst, UINT y0, UINT y1) const {
    const size_t taps = m_pass.offsets.size() / 2;
    const __m128 weight = _mm_set1_ps(m_pass.weight);
    constexpr size_t kMaxTaps = 16;
    for (UINT y = y0; y < y1; ++y) {
      const uint16_t* rows[kMaxTaps][2];
      __m256 fy[kMaxTaps];
      for (size_t t = 0; t < taps && t < kMaxTaps; ++t) {
        const TapAxis a = MakeTapAxis((y + 0.5f) / kHeight + m_pass.offsets[2 * t + 1], int{kHeight});
        rows[t][0] = src + size_t(a.i0) * kWidth * 4;
        rows[t][1] = src + size_t(a.i1) * kWidth * 4;
        fy[t] = _mm256_set1_ps(a.f);
      }
      uint16_t* out = dst + size_t{y} * kWidth * 4;
      const TapAxis* column = m_columns.data();
      for (UINT x = 0; x < kWidth; ++x, column += taps) {
        __m128 sum = _mm_setzero_ps();
        for (size_t t = 0; t < taps; ++t) {
          const TapAxis& c = column[t];
          __m256 top, bottom;  // [left texel | right texel] of each footprint row
          if (c.i1 == c.i0 + 1) {
            top = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t][0] + c.i0 * 4)));
            bottom = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t][1] + c.i0 * 4)));
          } else {
            top = _mm256_cvtph_ps(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[t][0] + c.i0 * 4)),
                                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[t][0] + c.i1 * 4))));
            bottom = _mm256_cvtph_ps(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[t][1] + c.i0 * 4)),
                                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[t][1] + c.i1 * 4))));
          }
          const __m256 column2 = _mm256_add_ps(top, _mm256_mul_ps(fy[t], _mm256_sub_ps(bottom, top)));
          const __m128 left = _mm256_castps256_ps128(column2), right = _mm256_extractf128_ps(column2, 1);
          const __m128 texel = _mm_add_ps(left, _mm_mul_ps(_mm_set1_ps(c.f), _mm_sub_ps(right, left)));
          sum = _mm_add_ps(sum, _mm_mul_ps(weight, texel));
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + size_t{x} * 4), _mm_cvtps_ph(sum, _MM_FROUND_TO_NEAREST_INT));
      }
    }
  }

  const Pass m_pass;
  BandPool m_pool;
  std::vector<TapAxis> m_columns;  // [x][tap]
};

// The frame copied with memcpy in the same bands: what moving the bytes alone costs.
void MemcpyPass(BandPool& pool, std::vector<uint16_t>& dst) {
  const uint16_t* src = Source().data();
  std::atomic<UINT> next{0};
  pool.Run([&](unsigned) {
    const size_t row = size_t{kWidth} * 4;
    for (;;) {
      const UINT y0 = next.fetch_add(kBandRows, std::memory_order_relaxed);
      if (y0 >= kHeight) return;
      const UINT y1 = std::min(y0 + kBandRows, kHeight);
      std::memcpy(dst.data() + y0 * row, src + y0 * row, (y1 - y0) * row * 2);
    }
  });
}

// --- The GL software rasterizer pass -------------------------------------------------------------

// The GL entry points the pass needs, looked up at run time (the binary never links EGL or GLES).
// clang-format off
#define GL_PASS_FUNCTIONS(X) \
  X(glGetString) X(glGetError) X(glCreateShader) X(glShaderSource) X(glCompileShader) \
  X(glGetShaderiv) X(glGetShaderInfoLog) X(glCreateProgram) X(glAttachShader) \
  X(glLinkProgram) X(glGetProgramiv) X(glUseProgram) X(glGetUniformLocation) \
  X(glUniform1f) X(glUniform1i) X(glDeleteShader) X(glDeleteProgram) \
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
    // The taps as one plain sum with their offsets written into the shader, the form that gives
    // the GL compiler the least to do at run time.
    std::string sum;
    char tap[128];
    for (int t = 0; t < taps; ++t) {
      std::snprintf(tap, sizeof(tap), "%s texture(source, uv + vec2(%.9g, %.9g))", t ? " +" : "",
                    static_cast<double>(pass.offsets[2 * t]), static_cast<double>(pass.offsets[2 * t + 1]));
      sum += tap;
    }
    const GLuint fs = Compile(GL_FRAGMENT_SHADER, "#version 300 es\n"
                                                  "precision highp float;\n"
                                                  "uniform sampler2D source;\n"
                                                  "uniform float weight;\n"
                                                  "in vec2 uv;\n"
                                                  "out vec4 color;\n"
                                                  "void main() { color = weight * (" +
                                                      sum + "); }\n");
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

// How far each output may lie from the careful loop's, in half-float steps (the source holds
// values in [0, 4), so a step is at most 2^-9 of the value). The copy is exact everywhere. The
// device's blur does the loop's arithmetic in another order (x before y, the taps' weights
// applied one by one), which moves a channel by one step at most. llvmpipe filters with weights of
// its own precision, which moved a channel by 5 steps in our runs; 8 steps (under 1 % of the
// value) still tells a wrong tap from a right one, which moves it by hundreds.
constexpr int kDeviceBlurSteps = 1;
constexpr int kLlvmpipeBlurSteps = 8;

double MegapixelsPerSecond(double secondsPerPass) { return kWidth * kHeight / secondsPerPass / 1e6; }

// Each contestant alone, for profiling and for figures of its own.
void BM_SoftwareDevice(benchmark::State& state) {
  const int taps = static_cast<int>(state.range(0));
  const unsigned threads = static_cast<unsigned>(state.range(1));
  const Pass pass = MakePass(taps);
  DevicePass device(pass, kWidth, kHeight, Source().data());
  d3d11sw::GetTestAids(device.device)->SetThreadCount(threads);
  device.Run();
  for (auto _ : state) device.Run();
  state.counters["Mpix_per_s"] = benchmark::Counter(double{kWidth} * kHeight * static_cast<double>(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
}

void BM_CarefulLoop(benchmark::State& state) {
  if (!d3d11sw::HasAvxF16c()) {
    state.SkipWithError("the careful loop needs AVX and F16C");
    return;
  }
  const int taps = static_cast<int>(state.range(0));
  CarefulLoop loop(MakePass(taps), static_cast<unsigned>(state.range(1)));
  std::vector<uint16_t> dst(static_cast<size_t>(kWidth) * kHeight * 4);
  loop.Run(dst);
  for (auto _ : state) {
    loop.Run(dst);
    benchmark::DoNotOptimize(dst.data());
  }
  state.counters["Mpix_per_s"] = benchmark::Counter(double{kWidth} * kHeight * static_cast<double>(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
}

void BM_Llvmpipe(benchmark::State& state) {
  const int taps = static_cast<int>(state.range(0));
  GlPass gl(MakePass(taps), static_cast<unsigned>(state.range(1)));
  if (!gl.error.empty()) {
    state.SkipWithError(("llvmpipe not measured: " + gl.error).c_str());
    return;
  }
  gl.Run();
  for (auto _ : state) gl.Run();
  state.counters["Mpix_per_s"] = benchmark::Counter(double{kWidth} * kHeight * static_cast<double>(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
  state.SetLabel(gl.renderer);
}

// The ratios. Every iteration is one round: the device, the careful loop, llvmpipe and memcpy each
// run a few passes in turn (the order rotating from round to round), so the contestants share
// whatever else the machine is doing at that moment. Reported: the median seconds per pass of
// each over the rounds (as Mpix/s) and the device's rate over each reference's (1 or more: the
// device keeps up), plus the spread of the per-round device / loop ratio. Outputs are checked
// against the careful loop's first: a contestant that computes something else is not timed.
void BM_SideBySide(benchmark::State& state) {
  if (!d3d11sw::HasAvxF16c()) {
    state.SkipWithError("the careful loop needs AVX and F16C");
    return;
  }
  const int taps = static_cast<int>(state.range(0));
  const unsigned threads = static_cast<unsigned>(state.range(1));
  const Pass pass = MakePass(taps);
  const size_t values = static_cast<size_t>(kWidth) * kHeight * 4;

  CarefulLoop loop(pass, threads);
  std::vector<uint16_t> loopOut(values), copyOut(values);
  loop.Run(loopOut);
  BandPool copyPool(threads);

  DevicePass device(pass, kWidth, kHeight, Source().data());
  d3d11sw::GetTestAids(device.device)->SetThreadCount(threads);
  device.Run();
  const int deviceSteps = MaxHalfSteps(device.Read(), loopOut);
  state.counters["device_max_half_steps"] = deviceSteps;
  if (deviceSteps > (pass.point ? 0 : kDeviceBlurSteps)) {
    state.SkipWithError("the device's output differs from the careful loop's beyond the tolerance");
    return;
  }
  GlPass gl(pass, threads);
  std::string label;
  if (gl.error.empty()) {
    gl.Run();
    const int glSteps = MaxHalfSteps(gl.Read(), loopOut);
    state.counters["llvmpipe_max_half_steps"] = glSteps;
    if (glSteps > (pass.point ? 0 : kLlvmpipeBlurSteps)) {
      state.SkipWithError("llvmpipe's output differs from the careful loop's beyond the tolerance");
      return;
    }
  } else {
    label = "llvmpipe not measured: " + gl.error;
  }

  // Enough passes per contestant and round to take about 20 ms, from one timed pass each.
  auto passesFor = [](double seconds) { return std::clamp(static_cast<int>(0.02 / seconds), 1, 200); };
  const int devicePasses = passesFor(TimePasses(1, [&] { device.Run(); }));
  const int loopPasses = passesFor(TimePasses(1, [&] { loop.Run(loopOut); }));
  const int copyPasses = passesFor(TimePasses(1, [&] { MemcpyPass(copyPool, copyOut); }));
  const int glPasses = gl.error.empty() ? passesFor(TimePasses(1, [&] { gl.Run(); })) : 0;

  std::vector<double> deviceTimes, loopTimes, glTimes, copyTimes, roundRatios;
  int round = 0;
  for (auto _ : state) {
    double deviceTime = 0.0, loopTime = 0.0;
    for (int k = 0; k < 4; ++k) {
      switch ((round + k) % 4) {
        case 0:
          deviceTime = TimePasses(devicePasses, [&] { device.Run(); });
          break;
        case 1:
          loopTime = TimePasses(loopPasses, [&] { loop.Run(loopOut); });
          break;
        case 2:
          if (glPasses > 0) glTimes.push_back(TimePasses(glPasses, [&] { gl.Run(); }));
          break;
        case 3:
          copyTimes.push_back(TimePasses(copyPasses, [&] { MemcpyPass(copyPool, copyOut); }));
          break;
      }
    }
    benchmark::DoNotOptimize(loopOut.data());
    benchmark::DoNotOptimize(copyOut.data());
    deviceTimes.push_back(deviceTime);
    loopTimes.push_back(loopTime);
    roundRatios.push_back(loopTime / deviceTime);
    state.SetIterationTime(deviceTime);
    ++round;
  }
  const double deviceMedian = Median(deviceTimes), loopMedian = Median(loopTimes);
  state.counters["device_Mpix_per_s"] = MegapixelsPerSecond(deviceMedian);
  state.counters["loop_Mpix_per_s"] = MegapixelsPerSecond(loopMedian);
  state.counters["memcpy_Mpix_per_s"] = MegapixelsPerSecond(Median(copyTimes));
  state.counters["device_vs_loop"] = loopMedian / deviceMedian;
  state.counters["device_vs_loop_low"] = *std::min_element(roundRatios.begin(), roundRatios.end());
  state.counters["device_vs_loop_high"] = *std::max_element(roundRatios.begin(), roundRatios.end());
  state.counters["device_vs_memcpy"] = Median(copyTimes) / deviceMedian;
  if (!glTimes.empty()) {
    state.counters["llvmpipe_Mpix_per_s"] = MegapixelsPerSecond(Median(glTimes));
    state.counters["device_vs_llvmpipe"] = Median(glTimes) / deviceMedian;
  }
  state.SetLabel(label);
}

// Arguments: taps (1 copy, 9 blur), threads.
BENCHMARK(BM_SoftwareDevice)->ArgsProduct({{1, 9}, {1, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CarefulLoop)->ArgsProduct({{1, 9}, {1, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Llvmpipe)->ArgsProduct({{1, 9}, {1, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SideBySide)
    ->ArgsProduct({{1, 9}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

}  // namespace
