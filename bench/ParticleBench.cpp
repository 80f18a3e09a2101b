// One update step of 65,536 live particles: the setup and the indirect update dispatch on the
// software device (the device's pool at 1 and at 8 threads), against a plain CPU loop of the same
// integration over the same records. Rounds interleave the contestants in rotating order; the
// medians and the ratio "device_vs_loop" (loop time / device time, so below 1 means the device
// is slower) are reported. The device's result is checked against the loop's before timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "BenchCommon.h"
#include "SwProgramContainer.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "qoprograms/ParticlePrograms.h"

namespace {

using benchcommon::Median;

using qoprograms::ParticleRecord;
using qoprograms::UpdateBlock;

// Also the size of the grid in Particles, 64 x 32 x 32, so a change here changes the shape of the
// box.
constexpr uint32_t kParticles = 65536;

// Takes the pointer by reference and nulls it, so a second call on the same member does nothing.
template <class T>
void Release(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// The one source of parameters for both sides: Loop keeps a copy and Device uploads the same
// values as constants, so a change here reaches both. Fields not set stay zero, among them the
// start of the flow attenuation.
UpdateBlock Block() {
  UpdateBlock b{};
  b.gravity[1] = -9.8f;
  b.elapsed = 1.0f / 60.0f;
  b.capacity = kParticles;
  b.flowVelocity = 5.0f;
  b.flowAttenuationEnd = 5.0f;
  b.curlScale[0] = b.curlScale[1] = b.curlScale[2] = 1.0f;
  // The octave count sits in the upper 16 bits and the wavelength in the lower 16, here 4 octaves
  // and a wavelength of 128, packed as 262,272.
  b.curlOctavesWavelength = (4u << 16) | 128u;
  b.curlOffset[1] = -100.0f;
  b.curlPersistence = 1.0f;
  b.countOffset = 4;
  return b;
}

// Live particles spread over a box, none near its end of life.
std::vector<ParticleRecord> Particles() {
  std::vector<ParticleRecord> records(kParticles);
  for (uint32_t i = 0; i < kParticles; ++i) {
    ParticleRecord& p = records[i];
    p = ParticleRecord{};
    // Each index gets its own grid point: i = 2113 is column 1, row 1, layer 1, at (0.5, 0.25,
    // 0.75).
    p.position[0] = static_cast<float>(i % 64) * 0.5f;
    p.position[1] = static_cast<float>((i / 64) % 32) * 0.25f;
    p.position[2] = static_cast<float>(i / 2048) * 0.75f;
    p.velocity[0] = 1.0f, p.velocity[1] = 2.0f, p.velocity[2] = -0.5f;
    // One step takes the age to about 0.52 of 100 s, so no record dies and the count stays full.
    // The reversed pairing in SameResult depends on that.
    p.age = 0.5f;
    p.lifetime = 100.0f;
    p.resistance = 0.8f;
    p.thread = i;
  }
  return records;
}

// The plain loop: the documented model, one record after another.
struct Loop {
  // Run reads in and writes only to out, so it can be repeated any number of times and do the same
  // step.
  std::vector<ParticleRecord> in = Particles(), out = std::vector<ParticleRecord>(kParticles);
  UpdateBlock b = Block();

  uint32_t Run() {
    const uint32_t octaves = b.curlOctavesWavelength >> 16;
    // The base wave number, 2 pi over the wavelength: about 0.0491 for 128.
    const float k0 = 6.28318530717958647692f / static_cast<float>(b.curlOctavesWavelength & 0xFFFF);
    uint32_t live = 0;
    for (uint32_t i = 0; i < kParticles; ++i) {
      ParticleRecord p = in[i];
      const float age = p.age + b.elapsed;
      // Dead records are left out, and survivors close up in out through live. The negated test
      // also drops a record whose age is not a number.
      if (!(age < p.lifetime)) continue;
      float q[3], flow[3] = {0, 0, 0};
      for (int c = 0; c < 3; ++c) q[c] = p.position[c] * b.curlScale[c] + b.curlOffset[c];
      float k = k0, w = 1.0f;
      for (uint32_t o = 0; o < octaves; ++o) {
        // Each component depends on another axis only: x on z, y on x, z on y. No component
        // changes along its own axis, so the flow has no divergence and does not bunch particles
        // up.
        flow[0] -= w * std::cos(k * q[2]);
        flow[1] -= w * std::cos(k * q[0]);
        flow[2] -= w * std::cos(k * q[1]);
        // With a persistence of 1 all octaves weigh the same, while the wave number doubles from
        // about 0.0491 to 0.393 over the four.
        w *= b.curlPersistence;
        k *= 2.0f;
      }
      float fade = 1.0f;
      // The end is tested first, so equal start and end never reach the division. The age before
      // the step counts: 0.5 between 0 and 5 fades to 0.9.
      if (p.age >= b.flowAttenuationEnd) {
        fade = 0.0f;
      } else if (p.age > b.flowAttenuationStart) {
        fade = (b.flowAttenuationEnd - p.age) / (b.flowAttenuationEnd - b.flowAttenuationStart);
      }
      for (int c = 0; c < 3; ++c) {
        // Gravity plus a drag that pulls the velocity towards the faded flow; a resistance of 0
        // would leave gravity alone.
        const float a = b.gravity[c] + p.resistance * (b.flowVelocity * fade * flow[c] - p.velocity[c]);
        // The position moves by the velocity from before the step, so it must come before the
        // velocity's update. Particles here rise by 2 / 60, about 0.033.
        p.position[c] += b.elapsed * p.velocity[c];
        p.velocity[c] += b.elapsed * a;
      }
      p.age = age;
      out[live++] = p;
    }
    return live;
  }
};

// The device side: the setup and the update programs over two structured buffers.
struct Device {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  ID3D11ComputeShader *setup = nullptr, *update = nullptr;
  ID3D11Buffer *previous = nullptr, *current = nullptr, *drawArgs = nullptr, *dispatchArgs = nullptr;
  ID3D11Buffer *setupConstants = nullptr, *updateConstants = nullptr;
  ID3D11UnorderedAccessView *previousView = nullptr, *currentView = nullptr, *dispatchView = nullptr;
  ID3D11ShaderResourceView* drawArgsView = nullptr;

  // Creates everything a step needs and stops at the first failure with false; the destructor then
  // releases what was made up to there.
  bool SetUp(UINT threads) {
    if (!qoprograms::RegisterParticlePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel,
                                              &d3d11sw::RegisterComputeKernel) ||
        FAILED(D3D11SWCreateDevice(0, &device, nullptr, &context))) {
      return false;
    }
    d3d11sw::GetTestAids(device)->SetThreadCount(threads);
    auto program = [&](const swprog::ProgramInfo& info, ID3D11ComputeShader** out) {
      // The program is written out as a blob and takes the place of shader bytecode in
      // CreateComputeShader.
      const std::vector<uint8_t> blob = swprog::WriteProgram(info);
      return SUCCEEDED(device->CreateComputeShader(blob.data(), blob.size(), nullptr, out));
    };
    auto buffer = [&](UINT bytes, UINT bind, UINT misc, UINT stride, const void* data, ID3D11Buffer** out) {
      const D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_DEFAULT, bind, 0, misc, stride};
      const D3D11_SUBRESOURCE_DATA init{data, 0, 0};
      return SUCCEEDED(device->CreateBuffer(&desc, data != nullptr ? &init : nullptr, out));
    };
    const std::vector<ParticleRecord> records = Particles();
    // Word 1 of the draw arguments is the live count, which the setup program starts from. The
    // group counts begin at zero and are filled in by the setup dispatch.
    const uint32_t draw[5] = {4, kParticles, 0, 0, 0}, groups[3] = {0, 0, 0};
    const qoprograms::SetupBlock setupBlock{4, {0, 0, 0}};
    const UpdateBlock updateBlock = Block();
    const UINT particleBind = D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_SHADER_RESOURCE;
    if (!program(qoprograms::SetupUpdateArgProgram(), &setup) || !program(qoprograms::UpdateProgram(), &update) ||
        !buffer(kParticles * 80, particleBind, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 80, records.data(), &previous) ||
        !buffer(kParticles * 80, particleBind, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 80, nullptr, &current) ||
        !buffer(20, D3D11_BIND_SHADER_RESOURCE, D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS, 0, draw, &drawArgs) ||
        !buffer(12, D3D11_BIND_UNORDERED_ACCESS, D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS, 0, groups, &dispatchArgs) ||
        !buffer(16, D3D11_BIND_CONSTANT_BUFFER, 0, 0, &setupBlock, &setupConstants) ||
        !buffer(80, D3D11_BIND_CONSTANT_BUFFER, 0, 0, &updateBlock, &updateConstants)) {
      return false;
    }
    D3D11_UNORDERED_ACCESS_VIEW_DESC append{};
    // A structured buffer's view has no format of its own, and the append flag gives the view the
    // hidden counter that Run sets and copies.
    append.Format = DXGI_FORMAT_UNKNOWN;
    append.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    append.Buffer = {0, kParticles, D3D11_BUFFER_UAV_FLAG_APPEND};
    D3D11_UNORDERED_ACCESS_VIEW_DESC words{};
    words.Format = DXGI_FORMAT_R32_UINT;
    words.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    words.Buffer = {0, 3, 0};
    D3D11_SHADER_RESOURCE_VIEW_DESC read{};
    read.Format = DXGI_FORMAT_R32_UINT;
    read.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
    read.Buffer.FirstElement = 0;
    read.Buffer.NumElements = 5;
    return SUCCEEDED(device->CreateUnorderedAccessView(previous, &append, &previousView)) &&
           SUCCEEDED(device->CreateUnorderedAccessView(current, &append, &currentView)) &&
           SUCCEEDED(device->CreateUnorderedAccessView(dispatchArgs, &words, &dispatchView)) &&
           SUCCEEDED(device->CreateShaderResourceView(drawArgs, &read, &drawArgsView));
  }

  // One step over the full previous buffer (its counter set back to every record each time, so
  // that every round does the same work), with the live count copied to the draw arguments.
  void Run() {
    // The setup turns the live count into group counts, then the update takes records from
    // previous and appends the survivors to current. The order matters, since DispatchIndirect
    // reads what the setup has just written.
    context->CSSetShader(setup, nullptr, 0);
    context->CSSetShaderResources(0, 1, &drawArgsView);
    // The null takes current out of slot 1, where the step before left it.
    ID3D11UnorderedAccessView* setupViews[2] = {dispatchView, nullptr};
    context->CSSetUnorderedAccessViews(0, 2, setupViews, nullptr);
    context->CSSetConstantBuffers(0, 1, &setupConstants);
    context->Dispatch(1, 1, 1);
    context->CSSetShader(update, nullptr, 0);
    ID3D11UnorderedAccessView* updateViews[2] = {previousView, currentView};
    // The counters are set as the views are bound: previous starts full at 65,536 and current
    // empty. This also moves dispatchArgs off output slot 0 before it is read as indirect
    // arguments.
    const UINT counters[2] = {kParticles, 0};
    context->CSSetUnorderedAccessViews(0, 2, updateViews, counters);
    context->CSSetConstantBuffers(0, 1, &updateConstants);
    context->DispatchIndirect(dispatchArgs, 0);
    // Byte 4 is word 1 of the draw arguments, so the next setup starts from this count.
    context->CopyStructureCount(drawArgs, 4, currentView);
  }

  // Reads the appended records back through a staging buffer, as the default buffer cannot be
  // mapped. An empty vector means the staging buffer was refused, and SameResult turns that down
  // by its size.
  std::vector<ParticleRecord> Current() {
    const D3D11_BUFFER_DESC desc{kParticles * 80, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
    ID3D11Buffer* staging = nullptr;
    std::vector<ParticleRecord> records(kParticles);
    if (FAILED(device->CreateBuffer(&desc, nullptr, &staging))) return {};
    context->CopyResource(staging, current);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
      std::memcpy(records.data(), mapped.pData, kParticles * 80);
      context->Unmap(staging, 0);
    }
    staging->Release();
    return records;
  }

  // Views go before the buffers they look at, and the context and device last. Release skips what
  // SetUp never made.
  ~Device() {
    Release(drawArgsView);
    Release(dispatchView);
    Release(currentView);
    Release(previousView);
    Release(updateConstants);
    Release(setupConstants);
    Release(dispatchArgs);
    Release(drawArgs);
    Release(current);
    Release(previous);
    Release(update);
    Release(setup);
    Release(context);
    Release(device);
  }
};

// The device consumes from the top of the previous buffer, so its record i is the loop's record
// kParticles - 1 - i; both must agree closely (the same single-precision formulas).
bool SameResult(const std::vector<ParticleRecord>& device, const std::vector<ParticleRecord>& loop) {
  if (device.size() != kParticles) return false;
  for (uint32_t i = 0; i < kParticles; ++i) {
    const ParticleRecord& a = device[i];
    // Record 0 of the device is compared with record 65,535 of the loop. The eight-thread device
    // is held to this order too, so its threads must not shuffle the output.
    const ParticleRecord& b = loop[kParticles - 1 - i];
    for (int c = 0; c < 3; ++c) {
      // The tolerance is absolute up to a magnitude of 1 and relative above it: 0.0001 at 0.5, but
      // 0.003 at 30.
      if (std::fabs(a.position[c] - b.position[c]) > 1e-4f * std::max(1.0f, std::fabs(b.position[c])) ||
          std::fabs(a.velocity[c] - b.velocity[c]) > 1e-4f * std::max(1.0f, std::fabs(b.velocity[c]))) {
        return false;
      }
    }
  }
  return true;
}

template <class F>
double Seconds(F run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the same step on a one-thread device, an eight-thread device and the loop, checks that they
// agree, then times them in turn.
void BM_ParticleUpdateSideBySide(benchmark::State& state) {
  Device one, eight;
  if (!one.SetUp(1) || !eight.SetUp(8)) {
    state.SkipWithError("the software device could not be set up");
    return;
  }
  Loop loop;
  // These untimed runs supply the results for the check, and they touch the memory of all three
  // before the timing.
  loop.Run();
  one.Run();
  eight.Run();
  if (!SameResult(one.Current(), loop.out) || !SameResult(eight.Current(), loop.out)) {
    state.SkipWithError("the device's step differs from the loop's");
    return;
  }
  std::vector<double> oneTimes, eightTimes, loopTimes;
  int round = 0;
  for (auto _ : state) {
    double times[3] = {};
    for (int k = 0; k < 3; ++k) {
      // Round 0 runs one, eight, loop; round 1 eight, loop, one; round 2 loop, one, eight. Over 15
      // rounds each goes first five times.
      switch ((round + k) % 3) {
        case 0:
          times[0] = Seconds([&] { one.Run(); });
          break;
        case 1:
          times[1] = Seconds([&] { eight.Run(); });
          break;
        case 2:
          // Handing the live count to DoNotOptimize keeps the compiler from treating the loop's
          // result as unused.
          times[2] = Seconds([&] { benchmark::DoNotOptimize(loop.Run()); });
          break;
      }
    }
    oneTimes.push_back(times[0]);
    eightTimes.push_back(times[1]);
    loopTimes.push_back(times[2]);
    // The benchmark's own time is that of the one-thread device; the other two are seen only in
    // the counters.
    state.SetIterationTime(times[0]);
    ++round;
  }
  const double loopMedian = Median(loopTimes);
  state.counters["device1_ms"] = Median(oneTimes) * 1e3;
  state.counters["device8_ms"] = Median(eightTimes) * 1e3;
  state.counters["loop_ms"] = loopMedian * 1e3;
  // The loop's time is on top: a loop of 3 ms against a device of 6 ms gives 0.5, the device at
  // half the loop's speed.
  state.counters["device1_vs_loop"] = loopMedian / Median(oneTimes);
  state.counters["device8_vs_loop"] = loopMedian / Median(eightTimes);
}

BENCHMARK(BM_ParticleUpdateSideBySide)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

}  // namespace
