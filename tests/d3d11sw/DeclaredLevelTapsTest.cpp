// Kernels that declare their taps (at an explicit level, or tap sums into targets other than
// RGBA16F) against the same kernels undeclared and against d3d11sw::SetGeneralPathsOnly, byte for
// byte: the device writes the declared spans itself, and must write what the kernel would. Each
// case also counts the quads the kernel shaded, so that a declaration the device should take is
// seen to be taken (and one it must refuse, refused).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "CpuFeatures.h"
#include "LevelTapsFixture.h"
#include "ProgramFixture.h"

namespace declared_level_taps_test {

inline constexpr swprog::ProgramDecl kDeclaredTaps{
    "test.ps.declared_level_taps", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};

constexpr uint32_t kMaxDrawTaps = 3;

// What the kernel reads and declares, set before each draw.
struct TapDraw {
  bool explicitLevel = true;  // SampleLevelQuads at `level`, else the implicit-level tap sums
  bool declare = true;
  float level = 0.0f;
  uint32_t taps = 1;
  float offsets[kMaxDrawTaps][2] = {};
  float weights[kMaxDrawTaps][4] = {};
};
TapDraw g_tapDraw;
std::atomic<uint64_t> g_kernelQuads{0};

// The kit's level passes' shape: each tap sampled for the span in one call, weighted (weight
// first) and summed from zero in tap order; or one tap-sum call for the implicit level.
void DeclaredTapsSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out,
                      uint32_t quads) {
  using swprog::Lane4, swprog::LoadLane4, swprog::StoreLane4;
  g_kernelQuads.fetch_add(quads, std::memory_order_relaxed);
  const TapDraw& d = g_tapDraw;
  if (d.declare && d.explicitLevel && d.taps == 1) {
    env.resources.DeclareLevelPointSpans(0, 0, 0, d.offsets[0], d.weights[0], d.level);
  } else if (d.declare && d.explicitLevel) {
    env.resources.DeclareLevelTapSums(0, 0, 0, d.offsets, d.weights, d.taps, d.level);
  } else if (d.declare) {
    env.resources.DeclareTapSums(0, 0, 0, d.offsets, d.weights, d.taps);
  }
  swprog::QuadCoords uv[swprog::kMaxSpanQuads] = {};
  if (!d.explicitLevel) {
    for (uint32_t q = 0; q < quads; ++q) {
      StoreLane4(uv[q].u, LoadLane4(in[q].varyings[0].x));
      StoreLane4(uv[q].v, LoadLane4(in[q].varyings[0].y));
    }
    swprog::QuadFloat4 sums[swprog::kMaxSpanQuads];
    env.resources.SampleTapSums(0, 0, uv, quads, d.offsets, d.weights, d.taps, sums);
    for (uint32_t q = 0; q < quads; ++q) out[q].colors[0] = sums[q];
    return;
  }
  levelkit::SumLevelTaps(env, in, out, quads, d.offsets, d.weights, d.taps, d.level);
}
void DeclaredTapsQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  DeclaredTapsSpan(env, &in, &out, 1);
}

using levelkit::kLevelSources;
using levelkit::LevelSource;

// Random bits, a third of the texels of the float formats replaced by their edge values (NaNs,
// infinities, subnormals, signed zeros, the largest finite values).
std::vector<uint8_t> EdgeTexels(DXGI_FORMAT format, UINT bytes, size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> texels(count * bytes);
  for (uint8_t& b : texels) b = static_cast<uint8_t>(random());
  const uint16_t halves[] = {0x7C00, 0xFC00, 0x7E00, 0x7C01, 0xFE37, 0x0001, 0x83FF, 0x8000, 0x0000, 0x7BFF, 0x3C00};
  const uint32_t floats[] = {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x7F800001u, 0x00000001u, 0x807FFFFFu,
                             0x80000000u, 0x00000000u, 0x7F7FFFFFu, 0x3F800000u, 0x3F7FFFFFu};
  const uint32_t packed11[] = {0x7C0u << 22 | 0x7C0u << 11 | 0x7C0u, 0x7C1u, 0x001u << 11, 0x3E0u << 22, 0x7BFu};
  for (size_t i = 0; i < count; ++i) {
    if (random() % 3 != 0) continue;
    uint8_t* t = texels.data() + i * bytes;
    if (format == DXGI_FORMAT_R16G16B16A16_FLOAT || format == DXGI_FORMAT_R16G16_FLOAT) {
      for (UINT c = 0; c < bytes / 2; ++c) std::memcpy(t + 2 * c, &halves[random() % std::size(halves)], 2);
    } else if (format == DXGI_FORMAT_R32_FLOAT) {
      std::memcpy(t, &floats[random() % std::size(floats)], 4);
    } else if (format == DXGI_FORMAT_R11G11B10_FLOAT) {
      std::memcpy(t, &packed11[random() % std::size(packed11)], 4);
    }
  }
  return texels;
}

// A target not a multiple of a tile or of a span, so that spans end part-way; five tile rows.
struct DeclaredLevelTapsTest : levelkit::LevelTapsTest<70, 38> {
  void SetUp() override {
    LevelTapsTest::SetUp();
    if (!d3d11sw::HasAvxF16c()) GTEST_SKIP() << "the declared paths need AVX and F16C";
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kDeclaredTaps.kernel, &DeclaredTapsQuad, &DeclaredTapsSpan));
    SetPixelProgram(kDeclaredTaps);
  }
  void TearDown() override {
    g_tapDraw = TapDraw{};
    LevelTapsTest::TearDown();
  }

  // A texture of `mips` levels of random texels, all viewed; the last level is `scale` times the
  // target's size, each level above it twice the next.
  void Bind(const LevelSource& s, UINT mips, UINT scale, uint32_t seed) {
    const UINT baseW = (kOutW * scale) << (mips - 1), baseH = (kOutH * scale) << (mips - 1);
    texture = MakeTexture2D(baseW, baseH, s.format, D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, 1, mips);
    for (UINT level = 0; level < mips; ++level) {
      const UINT w = baseW >> level, h = baseH >> level;
      const std::vector<uint8_t> texels = EdgeTexels(s.format, s.bytes, size_t{w} * h, seed + level);
      context->UpdateSubresource(texture.Get(), level, nullptr, texels.data(), w * s.bytes, 0);
    }
    view.Reset();
    ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
    ID3D11ShaderResourceView* views[] = {view.Get()};
    context->PSSetShaderResources(0, 1, views);
  }

  // The target starts from the same bytes every time (blending reads them).
  std::vector<uint8_t> DrawAndRead() {
    const float clear[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    context->ClearRenderTargetView(targetView.Get(), clear);
    g_kernelQuads = 0;
    return DrawCoveringAndRead(kOutW, kOutH);
  }

  // The declared draw against the undeclared kernel and the general paths. `taken`: whether the
  // device should shade most quads itself (else the kernel must shade them all).
  void ExpectSameBytes(unsigned threads, bool taken, const std::string& what) {
    aids->SetThreadCount(threads);
    std::vector<uint8_t> results[3];
    uint64_t kernelQuads[3] = {};
    for (int run = 0; run < 3; ++run) {
      g_tapDraw.declare = run != 1;
      d3d11sw::SetGeneralPathsOnly(run == 2);
      results[run] = DrawAndRead();
      kernelQuads[run] = g_kernelQuads.load();
    }
    d3d11sw::SetGeneralPathsOnly(false);
    g_tapDraw.declare = true;
    const char* names[3] = {"declared", "undeclared", "general paths"};
    for (int run = 1; run < 3; ++run) {
      ASSERT_EQ(results[0].size(), results[run].size()) << what;
      // A half-float target's NaN keeps the sign and payload of whichever NaN texel the sum's last
      // addition met first, and the general path and the device's rows may add a footprint's
      // texels in another operand order: there any NaN matches any NaN, every other bit counts.
      const bool halfTarget = boundFormat == DXGI_FORMAT_R16G16B16A16_FLOAT;
      const auto sameAt = [&](size_t b) {
        if (results[0][b] == results[run][b]) return true;
        if (!halfTarget) return false;
        const size_t h = b & ~size_t{1};
        const auto isNaN = [](const std::vector<uint8_t>& r, size_t at) {
          const unsigned v = r[at] | unsigned{r[at + 1]} << 8;
          return (v & 0x7C00u) == 0x7C00u && (v & 0x03FFu) != 0;
        };
        return isNaN(results[0], h) && isNaN(results[run], h);
      };
      auto differ = std::make_pair(results[0].end(), results[run].end());
      for (size_t b = 0; b < results[0].size(); ++b) {
        if (!sameAt(b)) {
          differ = std::make_pair(results[0].begin() + static_cast<std::ptrdiff_t>(b),
                                  results[run].begin() + static_cast<std::ptrdiff_t>(b));
          break;
        }
      }
      const size_t at = static_cast<size_t>(differ.first - results[0].begin());
      std::string bytes;
      for (size_t b = at & ~size_t{7}; b < std::min(results[0].size(), (at & ~size_t{7}) + 8); ++b) {
        bytes += " " + std::to_string(results[0][b]) + "/" + std::to_string(results[run][b]);
      }
      EXPECT_TRUE(differ.first == results[0].end())
          << what << ": differs from the " << names[run] << " draw first at byte " << at << " (declared/other:"
          << bytes << ")";
    }
    constexpr uint64_t kQuads = uint64_t{kOutW / 2} * (kOutH / 2);
    EXPECT_EQ(kernelQuads[1], kQuads) << what;
    if (taken) {
      EXPECT_LT(kernelQuads[0], kQuads / 4) << what << ": the declaration was not taken";
    } else {
      EXPECT_EQ(kernelQuads[0], kQuads) << what << ": a declaration that cannot be served was taken";
    }
  }

  void SetTaps(uint32_t taps) {
    // Around the pixel's own texel; one tap two texels off on each axis. Weights round, go
    // negative and leave the unit range.
    const float offsets[kMaxDrawTaps][2] = {{0.0f, 0.0f}, {-2.0f, 1.5f}, {2.0f, -2.0f}};
    const float weights[kMaxDrawTaps][4] = {
        {0.5f, 1.0f, 0.25f, 1.0f}, {0.3f, -0.2f, 0.7f, 0.0f}, {0.3f, 0.4f, 1.5f, 0.5f}};
    g_tapDraw.taps = taps;
    for (uint32_t t = 0; t < taps; ++t) {
      g_tapDraw.offsets[t][0] = offsets[t][0] / kOutW;
      g_tapDraw.offsets[t][1] = offsets[t][1] / kOutH;
      std::copy(std::begin(weights[t]), std::end(weights[t]), g_tapDraw.weights[t]);
    }
  }
};

// Every format, filter, address mode and level, one tap and three, into the frame's targets (the
// device takes explicit levels into unorm targets only, where a sum's NaN is written as 0 whatever
// its sign and payload).
// Textures of one level (the level stands for the implicit one: the declared point rows and tap
// sums serve it), the target's size or twice it, and of three levels (the level read steps one
// texel per pixel at level 2 only; levels 0 and 1 read four and two texels per pixel).
// One instance per source format, each a test (and a CTest entry) of its own: the table is some
// 640 draws, which in one test ran for most of a minute under the sanitizers on a loaded machine.
// Each source keeps the seeds, targets and thread counts it had in the whole table's order.
struct DeclaredLevelTapsBySource : DeclaredLevelTapsTest, ::testing::WithParamInterface<size_t> {};

TEST_P(DeclaredLevelTapsBySource, ExplicitLevelsGiveTheKernelsBytes) {
  const DXGI_FORMAT targets[] = {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R10G10B10A2_UNORM,
                                 DXGI_FORMAT_B8G8R8A8_UNORM};
  const D3D11_FILTER filters[] = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT};
  const D3D11_TEXTURE_ADDRESS_MODE addresses[] = {D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_MIRROR,
                                                  D3D11_TEXTURE_ADDRESS_WRAP, D3D11_TEXTURE_ADDRESS_BORDER};
  struct LevelCase {
    UINT mips, scale;
    float level;
  };
  // 1.6 rounds to level 2 under a point mip filter; on one level every level reads level 0.
  const LevelCase levels[] = {{1, 1, 0.0f}, {1, 2, 1.5f}, {3, 1, 0.0f}, {3, 1, 1.0f}, {3, 1, 1.6f}};
  const size_t source = GetParam();
  ASSERT_LT(source, std::size(kLevelSources));
  const LevelSource& s = kLevelSources[source];
  // Where this source's draws began in the whole table: three seeds per level case, a draw per
  // filter, address mode and tap count.
  const auto sourceIndex = static_cast<uint32_t>(source);
  uint32_t seed = 5 + 3 * static_cast<uint32_t>(std::size(levels)) * sourceIndex;
  uint32_t index = static_cast<uint32_t>(std::size(levels) * std::size(filters) * std::size(addresses) * 2) * sourceIndex;
  for (const LevelCase& lc : levels) {
    Bind(s, lc.mips, lc.scale, seed);
    seed += 3;
    g_tapDraw.explicitLevel = true;
    g_tapDraw.level = lc.level;
    for (const D3D11_FILTER filter : filters) {
      for (const D3D11_TEXTURE_ADDRESS_MODE address : addresses) {
        SetSampler(filter, address);
        for (const uint32_t taps : {1u, 3u}) {
          SetTarget(targets[index % std::size(targets)]);
          SetTaps(taps);
          const unsigned threads = index % 3 == 0 ? 4u : 1u;
          const std::string what = "source " + std::to_string(s.format) + ", " + std::to_string(lc.mips) +
                                   " levels x" + std::to_string(lc.scale) + ", level " + std::to_string(lc.level) + ", filter " +
                                   std::to_string(filter) + ", address " + std::to_string(address) + ", " +
                                   std::to_string(taps) + " taps, target " +
                                   std::to_string(targets[index % std::size(targets)]) + ", " +
                                   std::to_string(threads) + " threads";
          ExpectSameBytes(threads, true, what);
          ++index;
        }
      }
    }
  }
}

// Named after the source format, so that a failing entry says which one.
std::string TapSourceName(const ::testing::TestParamInfo<size_t>& info) {
  const char* names[] = {"R8G8B8A8_UNORM", "R10G10B10A2_UNORM", "R11G11B10_FLOAT", "R16G16B16A16_FLOAT",
                         "R16G16_FLOAT",   "R32_FLOAT",         "R8_UNORM",        "R8G8_UNORM"};
  static_assert(std::size(names) == std::size(kLevelSources));
  return names[info.param];
}
INSTANTIATE_TEST_SUITE_P(Sources, DeclaredLevelTapsBySource, ::testing::Range(size_t{0}, std::size(kLevelSources)),
                         TapSourceName);

// Implicit-level tap sums declared into unorm targets, blended or not: the runs go through the
// merger's quad writes with the sums the kernel would give them. Float and sRGB targets take only
// the plain RGBA16F rows, of more than one tap.
TEST_F(DeclaredLevelTapsTest, ImplicitTapSumsReachEveryTargetAndBlend) {
  struct TargetCase {
    DXGI_FORMAT format;
    bool blend;
    bool taken;
  };
  const TargetCase cases[] = {
      {DXGI_FORMAT_R8G8B8A8_UNORM, false, true},      {DXGI_FORMAT_R8G8B8A8_UNORM, true, true},
      {DXGI_FORMAT_B8G8R8A8_UNORM, true, true},       {DXGI_FORMAT_R10G10B10A2_UNORM, false, true},
      {DXGI_FORMAT_R10G10B10A2_UNORM, true, true},    {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, false, false},
      {DXGI_FORMAT_R11G11B10_FLOAT, false, false},    {DXGI_FORMAT_R16G16B16A16_FLOAT, false, true},
      {DXGI_FORMAT_R16G16B16A16_FLOAT, true, false}};
  const Com<ID3D11BlendState> blend = Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA);
  const float factor[4] = {1, 1, 1, 1};
  g_tapDraw.explicitLevel = false;
  uint32_t index = 0;
  for (const LevelSource& s : {kLevelSources[0], kLevelSources[1], kLevelSources[3], kLevelSources[6]}) {
    Bind(s, 1, 1, 40 + index);
    for (const TargetCase& t : cases) {
      SetTarget(t.format);
      context->OMSetBlendState(t.blend ? blend.Get() : nullptr, factor, 0xFFFFFFFF);
      for (const D3D11_TEXTURE_ADDRESS_MODE address : {D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_MIRROR}) {
        SetSampler(index % 2 == 0 ? D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT : D3D11_FILTER_MIN_MAG_MIP_POINT, address);
        for (const uint32_t taps : {1u, 3u}) {
          SetTaps(taps);
          const unsigned threads = index % 2 == 0 ? 1u : 4u;
          const bool taken = t.taken && (taps > 1 || t.format != DXGI_FORMAT_R16G16B16A16_FLOAT);
          ExpectSameBytes(threads, taken,
                          "source " + std::to_string(s.format) + ", target " + std::to_string(t.format) +
                              (t.blend ? " blended" : "") + ", address " + std::to_string(address) + ", " +
                              std::to_string(taps) + " taps, " + std::to_string(threads) + " threads");
          ++index;
        }
      }
    }
  }
  context->OMSetBlendState(nullptr, factor, 0xFFFFFFFF);
}

// Levels whose choice blends two levels, and NaN weights (whose product's NaN depends on the
// operands' order), are left to the kernel; a level chosen alone by a linear mip filter, or by a
// sampler whose filter depends on the level of detail, is taken.
TEST_F(DeclaredLevelTapsTest, LevelDeclarationsTheDeviceCannotServeAreRefused) {
  struct RefusalCase {
    D3D11_FILTER filter;
    UINT mips;
    float level;
    bool nanWeight;
    DXGI_FORMAT target;
    bool taken;
  };
  constexpr DXGI_FORMAT kRgba8 = DXGI_FORMAT_R8G8B8A8_UNORM;
  const RefusalCase cases[] = {
      {D3D11_FILTER_MIN_MAG_MIP_LINEAR, 3, 0.5f, false, kRgba8, false},
      {D3D11_FILTER_MIN_MAG_MIP_LINEAR, 3, 1.0f, false, kRgba8, true},
      {D3D11_FILTER_MIN_MAG_MIP_LINEAR, 3, 7.0f, false, kRgba8, true},
      {D3D11_FILTER_MIN_MAG_MIP_POINT, 3, -1.0f, false, kRgba8, true},
      {D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT, 1, 0.0f, false, kRgba8, true},
      {D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT, 1, 0.5f, false, kRgba8, true},
      {D3D11_FILTER_MIN_MAG_MIP_POINT, 1, 0.0f, true, kRgba8, false},
      {D3D11_FILTER_MIN_MAG_MIP_POINT, 3, 2.0f, true, kRgba8, false},
      {D3D11_FILTER_MIN_MAG_MIP_POINT, 1, 0.0f, false, DXGI_FORMAT_R16G16B16A16_FLOAT, false},
      {D3D11_FILTER_MIN_MAG_MIP_POINT, 1, 0.0f, false, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, false},
  };
  g_tapDraw.explicitLevel = true;
  uint32_t index = 0;
  for (const RefusalCase& c : cases) {
    SetTarget(c.target);
    Bind(kLevelSources[3], c.mips, 1, 70 + index);
    SetSampler(c.filter, D3D11_TEXTURE_ADDRESS_CLAMP);
    g_tapDraw.level = c.level;
    for (const uint32_t taps : {1u, 3u}) {
      SetTaps(taps);
      if (c.nanWeight) g_tapDraw.weights[0][1] = std::numeric_limits<float>::quiet_NaN();
      ExpectSameBytes(index % 2 == 0 ? 1u : 4u, c.taken,
                      "target " + std::to_string(c.target) + ", filter " + std::to_string(c.filter) + ", " + std::to_string(c.mips) + " levels, level " +
                          std::to_string(c.level) + (c.nanWeight ? ", a NaN weight, " : ", ") +
                          std::to_string(taps) + " taps");
      ++index;
    }
  }
}

}  // namespace declared_level_taps_test
