// The two-pass Gaussian (GaussianFilterMax29x29_2Pass, sigma 4, cut-off 0.005: 11 bilinear taps a
// pass, reaching 10 texels) at 1920 x 1080, RGBA16F in, through an RGBA16F temporary, RGBA16F out,
// on the software device, against a plain C++ separable convolution of the same kernel on the
// CPU: the 21 texel weights the 11 bilinear taps stand for, a row pass over half floats widened
// once per row and a column pass over the float rows, both in loops over contiguous floats that
// the compiler vectorises, the rows split between the threads of a pool of the same size as the
// device's. Each iteration times both, the order alternating; reported are the medians and
// "member_vs_cpu", the CPU's seconds over the member's (above 1: the device is faster).
// Before timing, the member's output is checked against the CPU's away from the borders.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchDevice.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceTexture.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "KitRig.h"
#include "texutil/TexUtilPrograms.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr float kSigma = 4.0f;
constexpr float kCutOff = 0.005f;
constexpr int kReach = 10;  // sigma 4 cut at 0.005 keeps 11 bilinear taps: 0 and pairs to +-10

// Workers that split rows between them; the calling thread works too.
class RowPool {
 public:
  explicit RowPool(unsigned threads) {
    for (unsigned i = 1; i < threads; ++i) m_workers.emplace_back([this, i] { Loop(i); });
    m_threads = std::max(threads, 1u);
  }
  ~RowPool() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
      ++m_generation;
    }
    m_wake.notify_all();
    for (std::thread& t : m_workers) t.join();
  }
  // work(first, last) over [0, rows) in one slice per thread.
  void Run(uint32_t rows, const std::function<void(uint32_t, uint32_t)>& work) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_work = &work;
      m_rows = rows;
      m_pending = static_cast<unsigned>(m_workers.size());
      ++m_generation;
    }
    m_wake.notify_all();
    Slice(0, work, rows);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_pending == 0; });
  }

 private:
  void Slice(unsigned index, const std::function<void(uint32_t, uint32_t)>& work, uint32_t rows) const {
    const uint32_t first = rows * index / m_threads, last = rows * (index + 1) / m_threads;
    if (first < last) work(first, last);
  }
  void Loop(unsigned index) {
    uint64_t seen = 0;
    for (;;) {
      const std::function<void(uint32_t, uint32_t)>* work = nullptr;
      uint32_t rows = 0;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [&] { return m_generation != seen; });
        seen = m_generation;
        if (m_stopping) return;
        work = m_work;
        rows = m_rows;
      }
      Slice(index, *work, rows);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_pending;
      }
      m_done.notify_one();
    }
  }

  unsigned m_threads = 1;
  std::vector<std::thread> m_workers;
  std::mutex m_mutex;
  std::condition_variable m_wake, m_done;
  const std::function<void(uint32_t, uint32_t)>* m_work = nullptr;
  uint32_t m_rows = 0;
  unsigned m_pending = 0;
  uint64_t m_generation = 0;
  bool m_stopping = false;
};

// Rows are converted eight halves at a time: a row of RGBA texels always holds a multiple of 8.
static_assert(kWidth * 4 % 8 == 0);

__attribute__((target("f16c"))) void HalvesToFloats(const uint16_t* in, float* out, size_t n) {
  for (size_t i = 0; i < n; i += 8) {
    _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
  }
}

__attribute__((target("f16c"))) void FloatsToHalves(const float* in, uint16_t* out, size_t n) {
  for (size_t i = 0; i < n; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
  }
}

// The separable convolution: RGBA16F rows in, float rows between the passes, RGBA16F out; the
// borders clamp.
class CpuGaussian {
 public:
  CpuGaussian(const std::vector<float>& weights, unsigned threads)
      : m_weights(weights), m_rows(size_t{kWidth} * kHeight * 4), m_pool(threads) {}

  void Run(const uint16_t* source, uint16_t* destination) {
    const int reach = static_cast<int>(m_weights.size() / 2);
    const size_t stride = size_t{kWidth} * 4;
    m_pool.Run(kHeight, [&](uint32_t first, uint32_t last) {
      std::vector<float> padded((kWidth + 2 * reach) * 4);
      for (uint32_t y = first; y < last; ++y) {
        HalvesToFloats(source + y * stride, padded.data() + 4 * reach, stride);
        for (int i = 0; i < reach; ++i) {
          std::copy_n(padded.data() + 4 * reach, 4, padded.data() + 4 * i);
          std::copy_n(padded.data() + 4 * (reach + kWidth - 1), 4, padded.data() + 4 * (reach + kWidth + i));
        }
        float* out = m_rows.data() + y * stride;
        std::fill(out, out + stride, 0.0f);
        for (int t = 0; t <= 2 * reach; ++t) {
          const float w = m_weights[t];
          const float* in = padded.data() + 4 * t;
          for (size_t i = 0; i < stride; ++i) out[i] += w * in[i];
        }
      }
    });
    m_pool.Run(kHeight, [&](uint32_t first, uint32_t last) {
      std::vector<float> sum(stride);
      for (uint32_t y = first; y < last; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (int t = -reach; t <= reach; ++t) {
          const int row = std::clamp(static_cast<int>(y) + t, 0, static_cast<int>(kHeight) - 1);
          const float w = m_weights[t + reach];
          const float* in = m_rows.data() + row * stride;
          for (size_t i = 0; i < stride; ++i) sum[i] += w * in[i];
        }
        FloatsToHalves(sum.data(), destination + y * stride, stride);
      }
    });
  }

 private:
  std::vector<float> m_weights;
  std::vector<float> m_rows;
  RowPool m_pool;
};

// The texel weights of the kernel the member draws: the Gaussian divided by its sum over the
// radius-14 kernel, kept to +-kReach.
std::vector<float> TexelWeights() {
  float total = 0.0f;
  for (int t = -14; t <= 14; ++t) total += std::exp(-static_cast<float>(t * t) / (2.0f * kSigma * kSigma));
  std::vector<float> w;
  for (int t = -kReach; t <= kReach; ++t) w.push_back(std::exp(-static_cast<float>(t * t) / (2.0f * kSigma * kSigma)) / total);
  return w;
}

// The device, the utility and three RGBA16F render textures, with a staging copy of a whole one
// for reading the results back.
class Rig : public benchcommon::KitRig {
 public:
  bool Open(benchmark::State& state, unsigned threads) {
    if (!KitRig::Open(state, threads, kWidth, kHeight, DXGI_FORMAT_R16G16B16A16_FLOAT, true)) return false;
    m_staging = benchcommon::MakeTexture(m_device, kWidth, kHeight, DXGI_FORMAT_R16G16B16A16_FLOAT, 0,
                                         D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ);
    return m_staging != nullptr;
  }
  ~Rig() {
    if (m_staging != nullptr) m_staging->Release();
  }

  PPFX::CRenderTexture* Make(const uint16_t* texels) {
    return MakeRenderTexture(kWidth, kHeight, DXGI_FORMAT_R16G16B16A16_FLOAT, texels, kWidth * 8);
  }

  // The texels once the device has finished the render texture.
  std::vector<uint16_t> Read(PPFX::CRenderTexture* t) {
    PPFX::CRenderTexture::ResolveCurrentRenderTargets(0xFF);
    m_context->CopyResource(m_staging, t->GetTexture()->GetD3DResource());
    std::vector<uint16_t> out(size_t{kWidth} * kHeight * 4);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (m_context->Map(m_staging, 0, D3D11_MAP_READ, 0, &mapped) != S_OK) return {};
    for (uint32_t y = 0; y < kHeight; ++y) {
      std::memcpy(out.data() + size_t{y} * kWidth * 4,
                  static_cast<const uint8_t*>(mapped.pData) + size_t{y} * mapped.RowPitch, size_t{kWidth} * 8);
    }
    m_context->Unmap(m_staging, 0);
    return out;
  }

 private:
  ID3D11Texture2D* m_staging = nullptr;
};

__attribute__((target("f16c"))) float HalfValue(uint16_t h) { return _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtsi32_si128(h))); }

void BM_GaussianMax29x29VsCpuSeparable(benchmark::State& state) {
  const auto threads = static_cast<unsigned>(state.range(0));
  const std::vector<uint16_t> texels = benchdevice::MakeSourceTexels(kWidth, kHeight);
  Rig rig;
  if (!rig.Open(state, threads)) {
    state.SkipWithError("no software device or texture utility");
    return;
  }
  PPFX::CRenderTexture* source = rig.Make(texels.data());
  PPFX::CRenderTexture* temporary = rig.Make(nullptr);
  PPFX::CRenderTexture* destination = rig.Make(nullptr);
  if (source == nullptr || temporary == nullptr || destination == nullptr) {
    state.SkipWithError("no render textures");
    return;
  }
  const float sigma[4] = {kSigma, kSigma, kSigma, kSigma};
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  auto member = [&] {
    return rig.util->GaussianFilterMax29x29_2Pass(source, temporary, destination, sigma, 1.0f, kCutOff, 0, white,
                                                  false, false, false, 0, 0);
  };
  CpuGaussian cpu(TexelWeights(), threads);
  std::vector<uint16_t> cpuOut(texels.size());

  // The two agree away from the borders (the device stores the temporary as half floats, the CPU
  // keeps floats: a few half-float steps at most, measured relative to the value).
  if (member() < 0) {
    state.SkipWithError("GaussianFilterMax29x29_2Pass fails");
    return;
  }
  const std::vector<uint16_t> memberOut = rig.Read(destination);
  cpu.Run(texels.data(), cpuOut.data());
  float worst = 0.0f;
  for (uint32_t y = kReach + 1; y < kHeight - kReach - 1; ++y) {
    for (uint32_t i = (kReach + 1) * 4; i < (kWidth - kReach - 1) * 4; ++i) {
      const size_t k = size_t{y} * kWidth * 4 + i;
      const float a = HalfValue(memberOut[k]), b = HalfValue(cpuOut[k]);
      worst = std::max(worst, std::fabs(a - b) / std::max(std::fabs(b), 1e-3f));
    }
  }
  state.counters["max_relative_difference"] = worst;
  if (worst > 4e-3f) {
    state.SkipWithError("the member's output differs from the CPU convolution");
    return;
  }

  using Clock = std::chrono::steady_clock;
  std::vector<double> memberTimes, cpuTimes;
  bool failed = false;
  int round = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const auto start = Clock::now();
      if ((round + k) % 2 == 0) {
        failed |= member() < 0;
        rig.Finish(destination);
        memberTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      } else {
        cpu.Run(texels.data(), cpuOut.data());
        benchmark::DoNotOptimize(cpuOut.data());
        cpuTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      }
    }
    state.SetIterationTime(memberTimes.back());
    ++round;
  }
  if (failed) state.SkipWithError("a pass failed");
  const double memberMedian = benchdevice::Median(memberTimes), cpuMedian = benchdevice::Median(cpuTimes);
  state.counters["member_ms"] = memberMedian * 1e3;
  state.counters["cpu_ms"] = cpuMedian * 1e3;
  state.counters["member_vs_cpu"] = memberMedian > 0 ? cpuMedian / memberMedian : 0;
}

// Argument: threads (device and CPU alike).
BENCHMARK(BM_GaussianMax29x29VsCpuSeparable)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

}  // namespace
