// Declared tap sums into a target whose write mask keeps only some channels: the device sums only
// the channels the output merger reads (those written, and source alpha where a written colour's
// blend reads it). Each case draws the declared kernel over random texels into a target of random
// old texels, and again on the device's general paths; the two must be the same bytes, and every
// channel the mask leaves out must keep its old bits.
#include <random>
#include <string>
#include <vector>

#include "CpuFeatures.h"
#include "LevelTapsFixture.h"
#include "ProgramFixture.h"
#include "QuadTexels.h"
#include "SharedTexelTapSums.h"
#include "SwSimd.h"

namespace masked_tap_sums_test {

inline constexpr swprog::ProgramDecl kThreeTaps{
    "test.ps.masked_three_taps", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};

constexpr uint32_t kTaps = 3;
struct TapDraw {
  float offsets[kTaps][2] = {};
  float weights[kTaps][4] = {};
};
TapDraw g_draw;

void ThreeTapSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  using swprog::LoadLane4, swprog::StoreLane4;
  env.resources.DeclareTapSums(0, 0, 0, g_draw.offsets, g_draw.weights, kTaps);
  swprog::QuadCoords uv[swprog::kMaxSpanQuads] = {};
  for (uint32_t q = 0; q < quads; ++q) {
    StoreLane4(uv[q].u, LoadLane4(in[q].varyings[0].x));
    StoreLane4(uv[q].v, LoadLane4(in[q].varyings[0].y));
  }
  swprog::QuadFloat4 sums[swprog::kMaxSpanQuads];
  env.resources.SampleTapSums(0, 0, uv, quads, g_draw.offsets, g_draw.weights, kTaps, sums);
  for (uint32_t q = 0; q < quads; ++q) out[q].colors[0] = sums[q];
}
void ThreeTapQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  ThreeTapSpan(env, &in, &out, 1);
}

constexpr UINT kTexW = 144, kTexH = 72;

struct MaskedTapSumsTest : levelkit::LevelTapsTest<64, 32> {
  void SetUp() override {
    LevelTapsTest::SetUp();
    if (!d3d11sw::HasAvx2() || !d3d11sw::HasAvxF16c()) GTEST_SKIP() << "the declared sums need AVX2 and F16C";
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kThreeTaps.kernel, &ThreeTapQuad, &ThreeTapSpan));
    SetPixelProgram(kThreeTaps);
  }
  void TearDown() override {
    g_draw = TapDraw{};
    context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
    LevelTapsTest::TearDown();
  }

  void Bind(DXGI_FORMAT format, UINT bytes, std::mt19937& random) {
    std::vector<uint8_t> texels(size_t{kTexW} * kTexH * bytes);
    for (uint8_t& b : texels) b = static_cast<uint8_t>(random());
    texture = MakeTexture2D(kTexW, kTexH, format, D3D11_BIND_SHADER_RESOURCE);
    context->UpdateSubresource(texture.Get(), 0, nullptr, texels.data(), kTexW * bytes, 0);
    view.Reset();
    ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
    ID3D11ShaderResourceView* views[] = {view.Get()};
    context->PSSetShaderResources(0, 1, views);
  }

  // Pixel (x, y) centre reads texel (x0 + step (x + 0.5), y0 + step (y + 0.5)), over a target whose
  // texels were `old`. Returns the target's bytes.
  std::vector<uint8_t> DrawOver(const std::vector<uint8_t>& old, float step, float x0, float y0) {
    context->UpdateSubresource(target.Get(), 0, nullptr, old.data(), kOutW * 4, 0);
    const auto corner = [&](float px, float py) {
      return At(px, py, kOutW, kOutH, {(x0 + step * px) / kTexW, (y0 + step * py) / kTexH, 0.0f, 0.0f});
    };
    Draw({corner(0, 0), corner(2 * kOutW, 0), corner(0, 2 * kOutH)});
    return ReadBack(target.Get());
  }
};

// The bits of channel c in a 32-bit texel of the target formats used here.
uint32_t ChannelBits(DXGI_FORMAT target, uint32_t texel, int c) {
  if (target == DXGI_FORMAT_R8G8B8A8_UNORM) return (texel >> (8 * c)) & 0xFFu;
  return c < 3 ? (texel >> (10 * c)) & 0x3FFu : texel >> 30;
}

TEST_F(MaskedTapSumsTest, MaskedTargetsGetTheGeneralPathsBytes) {
  struct Source {
    DXGI_FORMAT format;
    UINT bytes;
  };
  // Four, three, two and one decoded channels, unorm and float.
  const Source sources[] = {{DXGI_FORMAT_R8G8B8A8_UNORM, 4},
                            {DXGI_FORMAT_R10G10B10A2_UNORM, 4},
                            {DXGI_FORMAT_R11G11B10_FLOAT, 4},
                            {DXGI_FORMAT_R16G16_FLOAT, 4},
                            {DXGI_FORMAT_R8_UNORM, 1}};
  struct Mapping {
    const char* name;
    float step, x0, y0;  // texels per pixel, and the texel of the target's corner
  };
  const Mapping mappings[] = {
      {"one texel per pixel", 1.0f, 3.3f, 2.6f},
      // The last columns' and rows' taps leave the texture: those quads are summed another way.
      {"one texel per pixel, past the right and lower edges", 1.0f, 82.4f, 42.7f},
      {"two texels per pixel", 2.0f, 5.1f, 3.4f},
  };
  struct Merge {
    uint8_t mask;
    BOOL blend;
    D3D11_BLEND source, dest;
  };
  std::vector<Merge> merges;
  for (uint8_t mask = 1; mask <= 0xF; ++mask) merges.push_back({mask, FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO});
  // Blends that read the source alpha through a mask that does not write it, and some that do not.
  merges.push_back({0x7, TRUE, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA});
  merges.push_back({0x1, TRUE, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA});
  merges.push_back({0x2, TRUE, D3D11_BLEND_SRC_ALPHA_SAT, D3D11_BLEND_DEST_COLOR});
  merges.push_back({0x7, TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ONE});
  merges.push_back({0xA, TRUE, D3D11_BLEND_DEST_ALPHA, D3D11_BLEND_SRC_COLOR});

  std::mt19937 random(93);
  uint32_t index = 0;
  for (const Source& s : sources) {
    Bind(s.format, s.bytes, random);
    for (const D3D11_FILTER filter : {D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_POINT}) {
      SetSampler(filter, D3D11_TEXTURE_ADDRESS_CLAMP);
      for (const Mapping& m : mappings) {
        const float texelOffsets[kTaps][2] = {{-1.5f, 0.5f}, {0.25f, -0.75f}, {1.0f, 1.25f}};
        for (uint32_t k = 0; k < kTaps; ++k) {
          g_draw.offsets[k][0] = texelOffsets[k][0] / kTexW;
          g_draw.offsets[k][1] = texelOffsets[k][1] / kTexH;
        }
        for (const Merge& merge : merges) {
          const DXGI_FORMAT targetFormat =
              index % 2 == 0 ? DXGI_FORMAT_R8G8B8A8_UNORM : DXGI_FORMAT_R10G10B10A2_UNORM;
          SetTarget(targetFormat);
          D3D11_BLEND_DESC desc{};
          desc.RenderTarget[0] = {merge.blend,        merge.source,        merge.dest,
                                  D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE,     D3D11_BLEND_ZERO,
                                  D3D11_BLEND_OP_ADD, merge.mask};
          Com<ID3D11BlendState> blend;
          ASSERT_EQ(device->CreateBlendState(&desc, &blend), S_OK);
          context->OMSetBlendState(blend.Get(), nullptr, 0xFFFFFFFF);
          for (auto& weights : g_draw.weights) {
            for (float& w : weights) w = std::uniform_real_distribution<float>(-0.25f, 0.75f)(random);
          }
          std::vector<uint8_t> old(size_t{kOutW} * kOutH * 4);
          for (uint8_t& b : old) b = static_cast<uint8_t>(random());
          const unsigned threads = index % 4 == 3 ? 3u : 1u;
          aids->SetThreadCount(threads);
          ++index;

          for (const swsimd::Width width : {swsimd::Width::kAvx512, swsimd::Width::kAvx2}) {
            if (width > swsimd::Detected()) continue;
            const swsimd::ScopedWidthForTests scope(width);
            const std::string what = std::string("source ") + std::to_string(s.format) + ", filter " +
                                     std::to_string(filter) + ", " + m.name + ", target " +
                                     std::to_string(targetFormat) + ", mask " + std::to_string(merge.mask) +
                                     (merge.blend ? ", blend " + std::to_string(merge.source) + " " +
                                                        std::to_string(merge.dest)
                                                  : std::string(", no blend")) +
                                     ", " + swsimd::NameOf(width) + ", " + std::to_string(threads) + " threads";
            const uint64_t before = d3d11sw::SharedTexelQuadsOnThisThread();
            const std::vector<uint8_t> declared = DrawOver(old, m.step, m.x0, m.y0);
            const uint64_t shared = d3d11sw::SharedTexelQuadsOnThisThread() - before;
            d3d11sw::SetGeneralPathsOnly(true);
            const std::vector<uint8_t> general = DrawOver(old, m.step, m.x0, m.y0);
            d3d11sw::SetGeneralPathsOnly(false);
            ASSERT_EQ(declared.size(), old.size()) << what;
            ASSERT_EQ(general.size(), old.size()) << what;
            // The case reaches the blocks that leave channels out (one thread runs on this one).
            if (threads == 1 && (m.step == 1.0f || width == swsimd::Width::kAvx512)) {
              EXPECT_GT(shared, 0u) << what << ": no quad was summed from shared texels";
            }
            for (size_t at = 0; at < old.size(); at += 4) {
              uint32_t was, mine, theirs;
              std::memcpy(&was, &old[at], 4);
              std::memcpy(&mine, &declared[at], 4);
              std::memcpy(&theirs, &general[at], 4);
              const std::string pixel = ", pixel " + std::to_string(at / 4 % kOutW) + ", " +
                                        std::to_string(at / 4 / kOutW);
              ASSERT_EQ(mine, theirs) << what << pixel << ": declared against general paths";
              for (int c = 0; c < 4; ++c) {
                if (merge.mask & (1u << c)) continue;
                ASSERT_EQ(ChannelBits(targetFormat, mine, c), ChannelBits(targetFormat, was, c))
                    << what << pixel << ", channel " << c << ": a channel the mask leaves out was written";
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace masked_tap_sums_test
