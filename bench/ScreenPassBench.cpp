// Temporal anti-aliasing (the reprojecting pass, with velocity), the whole ambient-occlusion
// chain and the 3 x 3 median (RGBA8, as the frame draws it, on the device thread count of the
// argument) at 1920 x 1080 on the software device, each against the one-tap copy
// (DrawRectGPU_MadT1_Sn) of the current image into the same destination. The pass and the copy
// take turns in every iteration, each ended by a one-texel read-back so that the device has
// finished; "ratio" is the pass's median time over the copy's median time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

#include "BenchCommon.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceTexture.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "KitRig.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "texutil/TexUtilPrograms.h"

namespace {

using benchcommon::Median;

// Three benchmarks follow one pattern: open a Rig, fill its textures with computed patterns, then
// hand Compare a lambda that runs the pass under test. Open has to succeed before Make or Copy is
// used, and the Rig must outlive the raw texture pointers it hands out. Compare drives the timing
// loop and turns the two sets of samples into counters. Set-up failures skip the benchmark before
// that loop starts, while a failing draw is remembered and reported after it.
constexpr uint32_t kWidth = 1920, kHeight = 1080;

// The device (RGBA32F back buffer and a depth buffer), the utility and the render textures of one
// benchmark, released in reverse.
class Rig : public benchcommon::KitRig {
 public:
  // The median benchmark passes its argument as `threads`; the other two leave it at 0.
  bool Open(benchmark::State& state, UINT threads = 0) {
    return KitRig::Open(state, threads, kWidth, kHeight, DXGI_FORMAT_R32G32B32A32_FLOAT, true);
  }

  // A float (or, with `bytes`, an RGBA8 unorm) render texture filled by `texel` (x, y) -> rgba.
  template <class F>
  PPFX::CRenderTexture* Make(uint32_t w, uint32_t h, F texel, bool bytes = false) {
    // Starting the product with size_t{4} keeps it in size_t from the first multiplication. A 1920
    // x 1080 texture takes 8,294,400 floats here, about 33 MB, even when it ends up as bytes.
    std::vector<float> texels(size_t{4} * w * h);
    for (uint32_t y = 0; y < h; ++y) {
      // `texel` gets a pointer to four floats; a channel it leaves alone stays 0 from the vector's
      // initialisation.
      for (uint32_t x = 0; x < w; ++x) texel(x, y, &texels[4 * (size_t{y} * w + x)]);
    }
    std::vector<uint8_t> packed;
    if (bytes) {
      packed.resize(texels.size());
      for (size_t i = 0; i < texels.size(); ++i) {
        // Clamping comes before scaling so that the result fits a byte: 1.7 becomes 255 and -0.2
        // becomes 0. lround takes halves away from zero, so 0.5 gives 127.5 and then 128.
        packed[i] = static_cast<uint8_t>(std::lround(std::clamp(texels[i], 0.0f, 1.0f) * 255.0f));
      }
    }
    // Both vectors live at function scope, so the chosen pointer stays valid throughout the call
    // below.
    const void* data = bytes ? static_cast<const void*>(packed.data()) : texels.data();
    // The last argument is the row pitch in bytes: at width 1920 it is 30720 for floats and 7680
    // for RGBA8.
    return MakeRenderTexture(w, h, bytes ? DXGI_FORMAT_R8G8B8A8_UNORM : DXGI_FORMAT_R32G32B32A32_FLOAT, data,
                             w * (bytes ? 4 : 16));
  }

  HRESULT Copy(PPFX::CRenderTexture* source, PPFX::CRenderTexture* destination) {
    // The target is bound first because the draw below names just its source texture; a failed
    // bind is returned without drawing.
    const HRESULT bound = destination->SetRenderTarget(0, 0, true, 0);
    if (bound < 0) return bound;
    return util->DrawRectGPU_MadT1_Sn(0, 0, static_cast<float>(destination->GetViewportWidth()),
                                      static_cast<float>(destination->GetViewportHeight()), 0, 0, 1, 1, 1, nullptr,
                                      nullptr, source->GetTexture(), 0, 0);
  }
};

// Times `pass` against the copy of `source` into `destination`, interleaved.
template <class Pass>
void Compare(benchmark::State& state, Rig& rig, PPFX::CRenderTexture* source, PPFX::CRenderTexture* destination,
             Pass pass) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> copies, passes;
  // Failures are gathered instead of leaving the loop, so both vectors get one sample per
  // iteration.
  bool failed = false;
  for (auto _ : state) {
    auto start = Clock::now();
    failed |= rig.Copy(source, destination) < 0;
    // Finish belongs inside the timed span. Without it, copy work still pending could run on into
    // the pass's span and distort both figures.
    rig.Finish(destination);
    copies.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    // The clock is read afresh so that storing the copy's sample is not charged to the pass. The
    // benchmark's own time column still covers copy and pass together; the counters separate them.
    start = Clock::now();
    failed |= pass() < 0;
    rig.Finish(destination);
    passes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  if (failed) state.SkipWithError("a pass failed");
  const double copy = Median(copies), measured = Median(passes);
  // A copy median of 2 ms and a pass median of 9 ms give 4.5; a zero copy median gives 0 instead
  // of a division by zero.
  state.counters["ratio"] = copy > 0 ? measured / copy : 0;
  state.counters["copy_ms"] = 1000 * copy;
  state.counters["pass_ms"] = 1000 * measured;
}

void BM_TemporalAntialiasVsCopy(benchmark::State& state) {
  Rig rig;
  if (!rig.Open(state)) {
    state.SkipWithError("no software device or texture utility");
    return;
  }
  // A repeating pattern in steps of 1/16 from 0 to 1: x = 1, y = 2, c = 3 gives 48 % 17 = 14, so
  // 0.875. Current and history both use it and start out identical.
  const auto image = [](uint32_t x, uint32_t y, float* out) {
    for (int c = 0; c < 4; ++c) out[c] = static_cast<float>((x * 7 + y * 13 + c * 5) % 17) / 16.0f;
  };
  PPFX::CRenderTexture* current = rig.Make(kWidth, kHeight, image);
  PPFX::CRenderTexture* history = rig.Make(kWidth, kHeight, image);
  // The first channel cycles through 0, 0.25, 0.5, 0.75 and 1 along a row, so neighbouring pixels
  // carry different velocities.
  PPFX::CRenderTexture* velocity = rig.Make(kWidth, kHeight, [](uint32_t x, uint32_t, float* out) {
    out[0] = static_cast<float>(x % 5) * 0.25f;
    out[1] = 0.5f;
    out[2] = out[3] = 0.0f;
  });
  PPFX::CRenderTexture* destination = rig.Make(kWidth, kHeight, [](uint32_t, uint32_t, float* out) {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
  });
  if (current == nullptr || history == nullptr || velocity == nullptr || destination == nullptr) {
    state.SkipWithError("no render textures");
    return;
  }
  const float jitter[2] = {0.0f, 0.0f}, cast[2] = {1.0f, 0.0f}, range[2] = {0.01f, 0.0f};
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  // Capturing by reference is enough, since Compare calls the lambda only before it returns.
  Compare(state, rig, current, destination, [&] {
    return rig.util->TemporalAntialias(destination, current, velocity, history, nullptr, 1.0f, 0.0f, 0, 1.0f, 100.0f,
                                       0, jitter, -1, cast, range, 0.0f, 0.1f, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f,
                                       white, white, 0);
  });
}
BENCHMARK(BM_TemporalAntialiasVsCopy)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_AmbientOcclusionChainVsCopy(benchmark::State& state) {
  Rig rig;
  if (!rig.Open(state)) {
    state.SkipWithError("no software device or texture utility");
    return;
  }
  // A wavy surface facing the camera: normal in rgb, normalised depth in alpha.
  const auto surface = [](uint32_t x, uint32_t y, float* out) {
    // k stays within -0.3 to 0.3. At k = 0.3 the length is about 1.044, the normal about (0.287,
    // 0, -0.958) and alpha 0.106; at k = 0 they are (0, 0, -1) and 0.1.
    const float k = 0.3f * std::sin(static_cast<float>(x) * 0.05f) * std::cos(static_cast<float>(y) * 0.03f);
    const float length = std::sqrt(k * k + 1.0f);
    out[0] = k / length;
    out[1] = 0.0f;
    out[2] = -1.0f / length;
    out[3] = 0.1f + 0.02f * k;
  };
  const auto empty = [](uint32_t, uint32_t, float* out) { out[0] = out[1] = out[2] = out[3] = 0.0f; };
  // Only n0 carries data; the others start at zero. The sizes divide exactly: 1920 x 1080, 960 x
  // 540 and 480 x 270. The timed copy reads n0 at full size, matching the destination.
  PPFX::CRenderTexture* n0 = rig.Make(kWidth, kHeight, surface);
  PPFX::CRenderTexture* n1 = rig.Make(kWidth / 2, kHeight / 2, empty);
  PPFX::CRenderTexture* n2 = rig.Make(kWidth / 4, kHeight / 4, empty);
  PPFX::CRenderTexture* o = rig.Make(kWidth / 4, kHeight / 4, empty);
  PPFX::CRenderTexture* h = rig.Make(kWidth / 4, kHeight / 4, empty);
  PPFX::CRenderTexture* up = rig.Make(kWidth / 2, kHeight / 2, empty);
  PPFX::CRenderTexture* destination = rig.Make(kWidth, kHeight, empty);
  if (n0 == nullptr || n1 == nullptr || n2 == nullptr || o == nullptr || h == nullptr || up == nullptr ||
      destination == nullptr) {
    state.SkipWithError("no render textures");
    return;
  }
  // far / (far - near) for near 1 and far 101, the same two distances passed to AlchemySsao;
  // change them together.
  const float q = 101.0f / 100.0f;
  // Row-vector layout with w = z: z = 1 maps to depth (q - q) / 1 = 0, and z = 101 to (101q - q) /
  // 101 = 1. The x scale is the inverse of the 16:9 aspect ratio.
  const float projection[16] = {1.0f / 1.7778f, 0, 0, 0, 0, 1, 0, 0, 0, 0, q, 1, 0, 0, -q, 0};
  const float zero[3] = {0.0f, 0.0f, 0.0f}, one[3] = {1.0f, 1.0f, 1.0f};
  Compare(state, rig, n0, destination, [&] {
    return rig.util->AlchemySsao(n0, n1, n2, o, h, nullptr, up, destination, nullptr, projection, 1.0f, 101.0f, 16,
                                 1.0f, 1.0f, 0.0f, 1.0f, 1e-4f, 0, 0, nullptr, 0, 2.0f, 1.0f, 0.5f, zero, 0, nullptr,
                                 one, zero, 0);
  });
}
BENCHMARK(BM_AmbientOcclusionChainVsCopy)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MedianVsCopy(benchmark::State& state) {
  Rig rig;
  if (!rig.Open(state, static_cast<UINT>(state.range(0)))) {
    state.SkipWithError("no software device or texture utility");
    return;
  }
  const auto noisy = [](uint32_t x, uint32_t y, float* out) {
    // Repeatable noise: the unsigned products wrap, and the remainder keeps the low byte of their
    // XOR. At x = 1, y = 1, c = 0 that is 177 ^ 55 = 134. Dividing by 255 lets Make's rounding
    // restore exactly that byte.
    for (uint32_t c = 0; c < 4; ++c) out[c] = static_cast<float>(((x + 3 * c) * 2654435761u ^ y * 40503u) % 256u) / 255.0f;
  };
  PPFX::CRenderTexture* source = rig.Make(kWidth, kHeight, noisy, true);
  PPFX::CRenderTexture* destination = rig.Make(kWidth, kHeight, noisy, true);
  if (source == nullptr || destination == nullptr) {
    state.SkipWithError("no render textures");
    return;
  }
  Compare(state, rig, source, destination, [&] { return rig.util->MedianFilter_Separable3x3(source, destination, 0); });
}
// The arguments are device thread counts. Copy and pass share the device, so each ratio compares
// the two at the same count.
BENCHMARK(BM_MedianVsCopy)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
