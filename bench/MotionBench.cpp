// The velocity blur (DrawRectGPU_MotionBlurVelocity, the depth-tested directional form, pair 0) on
// the software device, against the one-tap copy (DrawRectGPU_MadT1_Sn) of the same colour source
// into the same target. The two take turns in every iteration, each ended by a one-texel read-back
// so that the device has finished; "ratio" is the blur's median time over the copy's median time.
// BM_VelocityBlur8VsCopy: 8 taps at 1920 x 1080, float textures. BM_VelocityBlurFrameVsCopy: the
// frame's form, 5 taps into a 1280 x 720 RGBA8 target from an RGBA8 colour of that size and an
// RGBA8 velocity of 960 x 540 (velocity and depth as bytes, magnified as the frame samples it), on
// the device thread count of the argument.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

#include "BenchCommon.h"
#include "Cast.h"
#include "ChannelSamples.h"
#include "LevelSampling.h"
#include "Sampler.h"
#include "SwSimd.h"
#include "View.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceTexture.h"
#include "GPUTextureUtil.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "texutil/TexUtilPrograms.h"

namespace {

using benchcommon::MakeTexture;
using benchcommon::Median;

// The benchmarks fill this by position, so the order of the fields matters. The velocity texture
// has a size of its own and may be smaller than the target.
struct BlurSetup {
  UINT width, height;                 // colour and target
  UINT velocityWidth, velocityHeight;
  DXGI_FORMAT format;                 // colour, velocity and target: RGBA32F or RGBA8
  uint32_t taps;
  UINT threads;  // 0: the device's default (one per processor)
};

// Texel (x, y) of a w x h texture of `format` from four floats (bytes: v x 255 rounded).
void PutTexel(std::vector<uint8_t>& bytes, DXGI_FORMAT format, UINT w, UINT x, UINT y, const float v[4]) {
  // Rows are packed without padding, which is why the textures are later created with a pitch of
  // width times texel size.
  const size_t i = size_t{y} * w + x;
  // Floats are stored as they are, so values outside 0 to 1 survive, unlike in the byte form.
  if (format == DXGI_FORMAT_R32G32B32A32_FLOAT) {
    std::memcpy(&bytes[16 * i], v, 16);
    return;
  }
  // Clamped before rounding so that the value fits a byte; 0.5 becomes 127.5 and rounds up to 128.
  for (int c = 0; c < 4; ++c) bytes[4 * i + c] = static_cast<uint8_t>(std::lround(std::clamp(v[c], 0.0f, 1.0f) * 255.0f));
}

// Fills the colour and velocity textures, opens the kit device on a bound target, then times copy
// and blur in turn. Failures after the device is open still reach the release code at the end, so
// a new early return would leak.
void RunVelocityBlurVsCopy(benchmark::State& state, const BlurSetup& b) {
  texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel);
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  if (!benchcommon::OpenDevice(state, &device, &context, b.threads)) return;
  const bool bytes = b.format != DXGI_FORMAT_R32G32B32A32_FLOAT;
  const UINT texel = bytes ? 4 : 16;
  const UINT width = b.width, height = b.height;
  std::vector<uint8_t> colours(size_t{texel} * width * height);
  std::vector<uint8_t> velocities(size_t{texel} * b.velocityWidth * b.velocityHeight);
  for (UINT y = 0; y < height; ++y) {
    for (UINT x = 0; x < width; ++x) {
      // Counts channels rather than texels, so that the four channels of a texel get different
      // values.
      const size_t i = 4 * (size_t{y} * width + x);
      float c[4];
      for (int k = 0; k < 4; ++k) {
        // A multiplicative hash gives a repeatable noise of 0 to 999. For i + k = 1 it is 761,
        // which makes 0.761 for bytes and 3.044 for floats; the float colours thus go up to nearly
        // 4.
        c[k] = static_cast<float>(((i + k) * 2654435761u) % 1000u) / (bytes ? 1000.0f : 250.0f);
      }
      PutTexel(colours, b.format, width, x, y, c);
    }
  }
  // A motion of a few pixels per tap that turns over the screen, and two depth layers so that the
  // depth test cuts some taps. Bytes hold the velocity as 0.5 + v / 2 (decoded below).
  for (UINT y = 0; y < b.velocityHeight; ++y) {
    for (UINT x = 0; x < b.velocityWidth; ++x) {
      float v[4];
      // The motion is in texture units: across the screen it grows from 1 to nearly 3 target
      // pixels, and down the screen it falls from 1 to nearly -1. Dividing by the target's size,
      // not the velocity texture's, keeps it in target pixels.
      v[0] = (1.0f + 2.0f * static_cast<float>(x) / b.velocityWidth) / width;
      v[1] = (1.0f - 2.0f * static_cast<float>(y) / b.velocityHeight) / height;
      // A checkerboard of 48-texel squares: texel (0, 0) gets 0.2, texel (50, 10) gets 0.6.
      v[2] = ((x / 48 + y / 48) % 2 == 0) ? 0.2f : 0.6f;
      v[3] = 0.0f;
      if (bytes) {
        // A motion of p pixels is stored as 0.5 + p / 16, so 8 pixels either way fit into 0 to 1.
        // One pixel gives 0.5625, byte 143, which decodes to about 0.97 pixels; a byte step is
        // worth about 0.06 pixels.
        v[0] = 0.5f + v[0] * 0.5f * width / 8.0f;
        v[1] = 0.5f + v[1] * 0.5f * height / 8.0f;
      }
      PutTexel(velocities, b.format, b.velocityWidth, x, y, v);
    }
  }
  ID3D11Texture2D* target = MakeTexture(device, width, height, b.format, D3D11_BIND_RENDER_TARGET);
  ID3D11Texture2D* depth =
      MakeTexture(device, width, height, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
  ID3D11Texture2D* colour = MakeTexture(device, width, height, b.format, D3D11_BIND_SHADER_RESOURCE,
                                        D3D11_USAGE_DEFAULT, 0, colours.data(), width * texel);
  ID3D11Texture2D* motion = MakeTexture(device, b.velocityWidth, b.velocityHeight, b.format, D3D11_BIND_SHADER_RESOURCE,
                                        D3D11_USAGE_DEFAULT, 0, velocities.data(), b.velocityWidth * texel);
  // The probe has the target's format because a texel can only be copied between compatible
  // formats.
  ID3D11Texture2D* probe = MakeTexture(device, 1, 1, b.format, 0, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ);
  ID3D11RenderTargetView* targetView = nullptr;
  ID3D11DepthStencilView* depthView = nullptr;
  ID3D11ShaderResourceView* colourView = nullptr;
  ID3D11ShaderResourceView* motionView = nullptr;
  device->CreateRenderTargetView(target, nullptr, &targetView);
  device->CreateDepthStencilView(depth, nullptr, &depthView);
  device->CreateShaderResourceView(colour, nullptr, &colourView);
  device->CreateShaderResourceView(motion, nullptr, &motionView);
  // The target has to be bound before the kit device is created, as that takes it from the
  // context.
  context->OMSetRenderTargets(1, &targetView, depthView);
  PPFX::IGPUDevice* kit = PPFX::IGPUDevice::CreateDevice(nullptr, context);
  // The utility is acquired only when there is a kit device, so a non-null util also tells the
  // clean-up that there is an Acquire to pair with a Release.
  PPFX::CTextureUtil* util = kit != nullptr ? PPFX::CSingleTextureUtil::Acquire() : nullptr;
  PPFX::IGPUTexture* source = kit != nullptr ? PPFX::IGPUTexture::CreateTexture_GPUDEVICETEXTURE(
                                                   kit, colourView, b.format, "colour")
                                             : nullptr;
  PPFX::IGPUTexture* velocity = kit != nullptr ? PPFX::IGPUTexture::CreateTexture_GPUDEVICETEXTURE(
                                                     kit, motionView, b.format, "velocity")
                                               : nullptr;
  // InitializeDevice stands last so that it runs only once the utility, the kit and both textures
  // are known to exist.
  if (util == nullptr || source == nullptr || velocity == nullptr || util->InitializeDevice(kit) != S_OK) {
    state.SkipWithError("no texture utility");
  } else {
    // Both passes draw without a depth buffer. The depths that cut taps are those in the third
    // channel of the velocity texture.
    context->OMSetRenderTargets(1, &targetView, nullptr);
    const PPFX::GPUViewport viewport{0, 0, width, height, 0.0f, 1.0f};
    kit->SetViewport(&viewport);
    // The draw calls may return before the device has done the work, so reading a texel of the
    // target is what ends a pass.
    const auto finish = [&] { benchcommon::WaitForTexel(context, probe, target); };
    // Bytes: v = (byte / 255 - 0.5) x 2 x 8 / size, back to texture units.
    const float plain[4] = {1, 1, 0, 0};
    // The first two numbers scale and the last two shift: 0.5625 x 16 / 1280 - 8 / 1280 is 1 /
    // 1280, one pixel again. The float form needs no decoding, so plain leaves its values alone.
    const float packed[4] = {16.0f / width, 16.0f / height, -8.0f / width, -8.0f / height};
    const float* decode = bytes ? packed : plain;
    const float step[2] = {1, 1};
    // Draws over the same full target from the same source each time, so the iterations are alike;
    // a negative result means failure.
    const auto blur = [&] {
      return util->DrawRectGPU_MotionBlurVelocity(0, 0, width, height, 0, 0, 1, 1, b.taps, decode, step,
                                                  2.0f / height, 0.0f, 0.25f, 0.0f, false, nullptr, velocity, source,
                                                  0, 0);
    };
    using Clock = std::chrono::steady_clock;
    std::vector<double> copies, blurs;
    bool failed = blur() < 0;
    for (auto _ : state) {
      auto start = Clock::now();
      failed |= util->DrawRectGPU_MadT1_Sn(0, 0, width, height, 0, 0, 1, 1, 1, nullptr, nullptr, source, 0, 0) < 0;
      // The wait lies inside the timed span. Without it the copy's unfinished work would be
      // charged to the blur that follows.
      finish();
      copies.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      start = Clock::now();
      failed |= blur() < 0;
      finish();
      blurs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    // The flag gathers failures from all passes and is looked at only here, which keeps error
    // handling out of the timed loop.
    if (failed) state.SkipWithError("a pass failed");
    const double copy = Median(copies), blurred = Median(blurs);
    // A copy median of 0 gives a ratio of 0 rather than a division by zero; 9 ms of blur over 3 ms
    // of copy gives 3.
    state.counters["ratio"] = copy > 0 ? blurred / copy : 0;
    state.counters["copy_ms"] = 1000 * copy;
    state.counters["velocity_blur_ms"] = 1000 * blurred;
  }
  // The kit's wrappers and the utility go before the kit device they were made with. Each is
  // tested because the set-up may have stopped before making it.
  if (velocity != nullptr) velocity->Release();
  if (source != nullptr) source->Release();
  if (util != nullptr) PPFX::CSingleTextureUtil::Release();
  if (kit != nullptr) kit->Release();
  // Unbinds everything, so the context holds no more references to the views and textures released
  // next.
  context->ClearState();
  for (IUnknown* object : std::initializer_list<IUnknown*>{targetView, depthView, colourView, motionView, target, depth,
                                                           colour, motion, probe}) {
    if (object != nullptr) object->Release();
  }
  context->Release();
  device->Release();
}
// At 16 bytes a texel each of the three full-size float textures takes about 33 MB, so this form
// leans heavily on memory. Velocity and target have the same size, so the velocity is not
// magnified here.
void BM_VelocityBlur8VsCopy(benchmark::State& state) {
  RunVelocityBlurVsCopy(state, {1920, 1080, 1920, 1080, DXGI_FORMAT_R32G32B32A32_FLOAT, 8, 0});
}
BENCHMARK(BM_VelocityBlur8VsCopy)->Unit(benchmark::kMillisecond)->Iterations(10);

// Three velocity texels span four target pixels (960 to 1280), so the velocity is really
// interpolated. The thread count comes from the registration below, once 1 and once 8.
void BM_VelocityBlurFrameVsCopy(benchmark::State& state) {
  RunVelocityBlurVsCopy(state, {1280, 720, 960, 540, DXGI_FORMAT_R8G8B8A8_UNORM, 5, static_cast<UINT>(state.range(0))});
}
BENCHMARK(BM_VelocityBlurFrameVsCopy)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(20);

// Times only the texture fetches of the five-tap blur, by calling the sampling functions directly
// without a draw. Side 0 takes many quads in a call through the wide functions, side 1 goes quad
// by quad; the device just supplies textures and views.
void BM_VelocityBlurFetchesWideVsByQuad(benchmark::State& state) {
  constexpr UINT kWidth = 1280, kHeight = 720, kVelocityWidth = 960, kVelocityHeight = 540;
  constexpr uint32_t kTaps = 5;
  // Tested before anything is created, so this return has nothing to release.
  if (swsimd::Detected() < swsimd::Width::kAvx2) {
    state.SkipWithError("the processor has no AVX2");
    return;
  }
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  D3D11SWCreateDevice(0, &device, nullptr, &context);
  // The fixed seed gives the same bytes in every run, and noise makes a mixed-up lane or texel
  // show in the comparison.
  std::mt19937 rng(3);
  std::vector<uint8_t> colours(size_t{kWidth} * kHeight * 4), velocities(size_t{kVelocityWidth} * kVelocityHeight * 4);
  for (uint8_t& b : colours) b = static_cast<uint8_t>(rng());
  for (uint8_t& b : velocities) b = static_cast<uint8_t>(rng());
  // The order sets the slots used below: 0 is the velocity texture, 1 the colour.
  ID3D11Texture2D* textures[2] = {
      benchcommon::MakeTexture(device, kVelocityWidth, kVelocityHeight, DXGI_FORMAT_R8G8B8A8_UNORM,
                               D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, velocities.data(), kVelocityWidth * 4),
      benchcommon::MakeTexture(device, kWidth, kHeight, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE,
                               D3D11_USAGE_DEFAULT, 0, colours.data(), kWidth * 4)};
  ID3D11ShaderResourceView* views[2] = {};
  const auto stage = std::make_unique<d3d11sw::StageResources>();
  bool bound = true;
  for (int t = 0; t < 2; ++t) {
    if (textures[t] != nullptr) device->CreateShaderResourceView(textures[t], nullptr, &views[t]);
    const auto* sw = views[t] != nullptr ? d3d11sw::Cast<d3d11sw::ShaderResourceView>(views[t]) : nullptr;
    // Once one slot fails, bound stays false, and the sampling below is passed over.
    bound = bound && sw != nullptr && stage->textures[t].Bind(sw);
    stage->samplers[t] = d3d11sw::DefaultSamplerDesc();
    // Bilinear within a level, with no blending between mip levels.
    stage->samplers[t].Filter = D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT;
  }
  // Comes after both slots have their textures and samplers, and before the first fetch.
  stage->Prepare();
  if (!bound) {
    state.SkipWithError("the textures could not be bound");
  } else {
    // Every quad's taps along a motion of one to three texels a tap that turns over the screen, the
    // first at the pixel, the lanes' steps a little apart as bilinear velocities give them.
    const uint32_t quadsX = kWidth / 2, quads = quadsX * (kHeight / 2);
    std::vector<swprog::QuadCoords> taps(size_t{quads} * kTaps), depthTaps(size_t{quads} * (kTaps - 1));
    for (uint32_t q = 0; q < quads; ++q) {
      for (uint32_t j = 0; j < kTaps; ++j) {
        swprog::QuadCoords& c = taps[size_t{q} * kTaps + j];
        for (int l = 0; l < swprog::kLanes; ++l) {
          // Bit 0 of the lane picks the column and bit 1 the row. Quad 641 is the second of the
          // second row, so its lane 3 is the pixel centre (3.5, 3.5).
          const float x = static_cast<float>(2 * (q % quadsX) + (l & 1)) + 0.5f;
          const float y = static_cast<float>(2 * (q / quadsX) + (l >> 1)) + 0.5f;
          const float stepX = 1.0f + 2.0f * x / kWidth, stepY = 1.0f - 2.0f * y / kHeight;
          // Taps near the edge leave the texture: the last column's fifth tap lies at about u =
          // 1.009, so the sampler's address mode is exercised too.
          c.u[l] = (x + static_cast<float>(j) * stepX) / kWidth;
          c.v[l] = (y + static_cast<float>(j) * stepY) / kHeight;
          c.w[l] = 0.0f;
        }
        // The depth taps are the same coordinates closed up without tap 0: for quad 2, taps 1 to 4
        // land at 8 to 11.
        if (j > 0) depthTaps[size_t{q} * (kTaps - 1) + j - 1] = c;
      }
    }
    // Each side writes to its own arrays, so the results can be compared afterwards.
    std::vector<swprog::QuadFloat4> texels[2] = {std::vector<swprog::QuadFloat4>(taps.size()),
                                                 std::vector<swprog::QuadFloat4>(taps.size())};
    using Lanes = float[swprog::kLanes];
    std::vector<std::array<float, swprog::kLanes>> depths[2] = {
        std::vector<std::array<float, swprog::kLanes>>(depthTaps.size()),
        std::vector<std::array<float, swprog::kLanes>>(depthTaps.size())};
    // The functions are looked up once out here, which keeps the choice out of the timings.
    const d3d11sw::QuadSamplesFn wideColour = d3d11sw::QuadBatchSampling();
    const d3d11sw::QuadChannelSamplesFn wideDepth = d3d11sw::QuadChannelSampling();
    const d3d11sw::QuadChannelSamplesFn depthByQuad = d3d11sw::QuadChannelSamplingByQuad();
    const auto run = [&](int side) {
      for (uint32_t q = 0; q < quads; q += swprog::kMaxSpanQuads) {
        // The last span may be shorter than the rest; taking the remainder keeps it from running
        // past the arrays.
        const uint32_t n = std::min<uint32_t>(swprog::kMaxSpanQuads, quads - q);
        const swprog::QuadCoords* colourAt = &taps[size_t{q} * kTaps];
        swprog::QuadFloat4* colourOut = &texels[side][size_t{q} * kTaps];
        const swprog::QuadCoords* depthAt = &depthTaps[size_t{q} * (kTaps - 1)];
        auto* depthOut = reinterpret_cast<Lanes*>(depths[side][size_t{q} * (kTaps - 1)].data());
        if (side == 0) {
          wideColour(stage.get(), 1, 1, colourAt, n * kTaps, colourOut);
          // Channel 2 is the third one, where the velocity texture keeps its depth, and the fetch
          // returns that channel alone.
          wideDepth(stage.get(), 0, 0, depthAt, n * (kTaps - 1), 2, depthOut);
        } else {
          d3d11sw::PackedQuads(stage.get(), 1, 1, colourAt, n * kTaps, colourOut);
          depthByQuad(stage.get(), 0, 0, depthAt, n * (kTaps - 1), 2, depthOut);
        }
      }
      return true;
    };
    run(0);
    run(1);
    // Compares bits, not values within a tolerance, so the wide functions must round just as the
    // quad loops do; even 0 against -0 would count as a difference.
    if (std::memcmp(texels[0].data(), texels[1].data(), texels[0].size() * sizeof(texels[0][0])) != 0 ||
        std::memcmp(depths[0].data(), depths[1].data(), depths[0].size() * sizeof(depths[0][0])) != 0) {
      state.SkipWithError("the wide groups' samples differ from the quad-at-a-time loops'");
    } else {
      const benchcommon::InterleavedTimes times =
          benchcommon::RunInterleaved(state, [&] { return run(0); }, [&] { return run(1); });
      benchcommon::ReportRatio(state, times, swsimd::NameOf(swsimd::Active()), "by_quad");
    }
  }
  // Either may be null when creation failed, so each is tested, and a view goes before its
  // texture.
  for (int t = 0; t < 2; ++t) {
    if (views[t] != nullptr) views[t]->Release();
    if (textures[t] != nullptr) textures[t]->Release();
  }
  context->Release();
  device->Release();
}
BENCHMARK(BM_VelocityBlurFetchesWideVsByQuad)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
