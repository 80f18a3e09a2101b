// A draw of few tiles on several threads goes out in bands of a tile's pixel rows, so that a small
// target with many taps a pixel still gives every thread several runs. The bands must not show in
// the bytes: a 25-tap blur drawn over small targets (partial tiles on the right and at the bottom,
// where the last tile row holds fewer rows than its bands), once over the whole target and once as
// blended triangles whose slanted edges cut quads in every band and whose sums depend on the order
// they are added in, on 2, 3 and 8 threads against one thread, bit for bit. And the bands must
// really be handed out, only where they are meant to be.
#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Draw.h"
#include "ProgramFixture.h"

namespace banded_runs_test {

inline constexpr swprog::ProgramDecl kManyTaps{
    "test.ps.banded_runs.blur", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};

constexpr uint32_t kTaps = 25;
float g_offsets[kTaps][2] = {};
float g_weights[kTaps][4] = {};

// A 5 x 5 tap sum scaled by the primitive's third texture coordinate, so that blended triangles of
// very different scales round differently in any other order.
void BlurSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  using swprog::LoadLane4, swprog::StoreLane4;
  swprog::QuadCoords uv[swprog::kMaxSpanQuads];
  swprog::QuadFloat4 sums[swprog::kMaxSpanQuads];
  for (uint32_t q = 0; q < quads; ++q) {
    StoreLane4(uv[q].u, LoadLane4(in[q].varyings[0].x));
    StoreLane4(uv[q].v, LoadLane4(in[q].varyings[0].y));
    StoreLane4(uv[q].w, swprog::Lane4{});
  }
  env.resources.SampleTapSums(0, 0, uv, quads, g_offsets, g_weights, kTaps, sums);
  for (uint32_t q = 0; q < quads; ++q) {
    const swprog::Lane4 scale = LoadLane4(in[q].varyings[0].z);
    StoreLane4(out[q].colors[0].x, LoadLane4(sums[q].x) * scale);
    StoreLane4(out[q].colors[0].y, LoadLane4(sums[q].y) * scale);
    StoreLane4(out[q].colors[0].z, LoadLane4(sums[q].z) * scale);
    StoreLane4(out[q].colors[0].w, LoadLane4(sums[q].w) * scale);
  }
}
void BlurQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  BlurSpan(env, &in, &out, 1);
}

struct BandedRunsTest : DrawTest {
  void SetUp() override {
    DrawTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kManyTaps.kernel, &BlurQuad, &BlurSpan));
    SetPixelProgram(kManyTaps);
  }
  void TearDown() override {
    d3d11sw::SetTileProbeBudget(d3d11sw::TileProbe::kAloneNs);
    d3d11sw::SetDrawTiming(false);
    d3d11sw::TakeDrawTimes();
    aids->SetThreadCount(0);
    DrawTest::TearDown();
  }

  // A random RGBA16F source of the target's size (finite values of both signs), bound with a
  // bilinear clamping sampler, and taps reaching two texels every way.
  void BindSource(UINT width, UINT height, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint16_t> texels(size_t{width} * height * 4);
    for (uint16_t& t : texels) t = static_cast<uint16_t>(random() & 0xFBFF);
    source = MakeTexture2D(width, height, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_BIND_SHADER_RESOURCE);
    context->UpdateSubresource(source.Get(), 0, nullptr, texels.data(), width * 8, 0);
    view.Reset();
    ASSERT_EQ(device->CreateShaderResourceView(source.Get(), nullptr, &view), S_OK);
    ID3D11ShaderResourceView* views[] = {view.Get()};
    context->PSSetShaderResources(0, 1, views);
    const D3D11_SAMPLER_DESC desc{D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP,
                                  D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_CLAMP, 0, 1,
                                  D3D11_COMPARISON_NEVER, {}, 0, D3D11_FLOAT32_MAX};
    sampler.Reset();
    ASSERT_EQ(device->CreateSamplerState(&desc, &sampler), S_OK);
    ID3D11SamplerState* samplers[] = {sampler.Get()};
    context->PSSetSamplers(0, 1, samplers);
    for (uint32_t t = 0; t < kTaps; ++t) {
      g_offsets[t][0] = 1.25f * static_cast<float>(static_cast<int>(t % 5) - 2) / static_cast<float>(width);
      g_offsets[t][1] = 1.25f * static_cast<float>(static_cast<int>(t / 5) - 2) / static_cast<float>(height);
      for (int c = 0; c < 4; ++c) g_weights[t][c] = static_cast<float>(1 + (t + c) % 7) / 100.0f;
    }
  }

  std::vector<uint8_t> ReadBack(ID3D11Texture2D* target) {
    const Com<ID3D11Texture2D> staging = MakeStagingCopyOf(target);
    context->CopyResource(staging.Get(), target);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    if (mapped.pData == nullptr) return {};
    D3D11_TEXTURE2D_DESC desc;
    target->GetDesc(&desc);
    const auto* bytes = static_cast<const uint8_t*>(mapped.pData);
    std::vector<uint8_t> out(bytes, bytes + size_t{mapped.RowPitch} * desc.Height);
    context->Unmap(staging.Get(), 0);
    return out;
  }

  Com<ID3D11Texture2D> source;
  Com<ID3D11ShaderResourceView> view;
  Com<ID3D11SamplerState> sampler;
};

TEST_F(BandedRunsTest, BandsOfFewTilesGiveOneThreadsBytes) {
  struct Case {
    UINT width, height;
    bool slanted;  // blended slanted triangles, else the whole target at once
    uint64_t budget;
  };
  const Case cases[] = {
      {160, 90, false, 0},                         // 2 x 12 tiles, the last row 2 pixels high
      {160, 90, true, 0},                          //
      {300, 44, true, 0},                          // 3 x 6 tiles, the last row 4 pixels high
      {60, 34, false, 0},                          // a single column of tiles
      {160, 90, true, d3d11sw::TileProbe::kAloneNs},  // handed over where the measured cost says
      {160, 90, true, UINT64_MAX},                 // the calling thread alone, band by band
  };
  const Com<ID3D11BlendState> add = Blend(D3D11_BLEND_ONE, D3D11_BLEND_ONE);
  for (const Case& c : cases) {
    BindSource(c.width, c.height, c.width * 7 + c.height);
    const float w = static_cast<float>(c.width), h = static_cast<float>(c.height);
    auto at = [&](float px, float py, float scale) {
      return At(px, py, c.width, c.height, {px / w, py / h, scale, 0.0f});
    };
    std::vector<TestVertex> vertices;
    if (c.slanted) {
      // Three overlapping triangles of scales far apart, each edge slanted.
      vertices = {at(-3, 1, 1.0e7f), at(w + 2, 7, 1.0e7f),   at(5, h + 1, 1.0e7f),
                  at(w, -2, 1.0f),   at(w - 3, h, 1.0f),     at(-1, h * 0.4f, 1.0f),
                  at(w * 0.3f, 0, -1.0e7f), at(w + 1, h * 0.7f, -1.0e7f), at(0, h - 1, -1.0e7f)};
    } else {
      vertices = {at(0, 0, 1), at(w, 0, 1), at(0, h, 1), at(w, 0, 1), at(w, h, 1), at(0, h, 1)};
    }
    auto drawOnce = [&] {
      const Com<ID3D11Texture2D> target = MakeTarget(c.width, c.height);
      context->OMSetBlendState(c.slanted ? add.Get() : nullptr, nullptr, 0xFFFFFFFF);
      Draw(vertices);
      return ReadBack(target.Get());
    };
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) +
                             (c.slanted ? ", slanted" : ", whole") + ", budget " + std::to_string(c.budget);
    aids->SetThreadCount(1);
    const std::vector<uint8_t> expected = drawOnce();
    ASSERT_FALSE(expected.empty()) << what;
    d3d11sw::SetTileProbeBudget(c.budget);
    for (const unsigned threads : {2u, 3u, 8u}) {
      aids->SetThreadCount(threads);
      const std::vector<uint8_t> got = drawOnce();
      ASSERT_EQ(got.size(), expected.size()) << what;
      const auto differ = std::mismatch(got.begin(), got.end(), expected.begin());
      EXPECT_TRUE(differ.first == got.end())
          << what << ", " << threads << " threads: first difference at byte " << (differ.first - got.begin());
    }
    d3d11sw::SetTileProbeBudget(d3d11sw::TileProbe::kAloneNs);
  }
  context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
}

TEST_F(BandedRunsTest, OnlyDrawsOfFewTilesOnSeveralThreadsAreBanded) {
  struct Case {
    UINT width, height;
    unsigned threads;
    bool banded;
  };
  const Case cases[] = {
      {160, 90, 8, true},     // 24 tiles: four bands each, the last tile row's one band
      {160, 90, 1, false},    // one thread: nothing to share out
      {1280, 256, 8, false},  // 320 tiles: runs enough without bands
  };
  for (const Case& c : cases) {
    BindSource(c.width, c.height, 3);
    const float w = static_cast<float>(c.width), h = static_cast<float>(c.height);
    auto at = [&](float px, float py) { return At(px, py, c.width, c.height, {px / w, py / h, 1.0f, 0.0f}); };
    aids->SetThreadCount(c.threads);
    const Com<ID3D11Texture2D> target = MakeTarget(c.width, c.height);
    d3d11sw::SetTileProbeBudget(0);
    d3d11sw::SetDrawTiming(true);
    d3d11sw::TakeDrawTimes();
    Draw({at(0, 0), at(w, 0), at(0, h), at(w, 0), at(w, h), at(0, h)});
    const std::vector<d3d11sw::DrawTimes> times = d3d11sw::TakeDrawTimes();
    d3d11sw::SetDrawTiming(false);
    d3d11sw::SetTileProbeBudget(d3d11sw::TileProbe::kAloneNs);
    ASSERT_EQ(times.size(), 1u);
    const uint32_t tilesX = (c.width + d3d11sw::Bins::kTileWidth - 1) / d3d11sw::Bins::kTileWidth;
    const uint32_t tilesY = (c.height + d3d11sw::Bins::kTileHeight - 1) / d3d11sw::Bins::kTileHeight;
    EXPECT_EQ(times[0].busyTiles, tilesX * tilesY);
    if (c.banded) {
      // Four bands a tile, but where the last tile row's rows run out.
      const uint32_t lastRows = c.height - (tilesY - 1) * d3d11sw::Bins::kTileHeight;
      EXPECT_EQ(times[0].runs, tilesX * ((tilesY - 1) * 4 + (lastRows + 1) / 2)) << c.width << "x" << c.height;
      EXPECT_EQ(times[0].aloneTiles, 1u) << "a tile begun alone counts once";
    } else {
      EXPECT_LE(times[0].runs, times[0].busyTiles) << c.width << "x" << c.height << ", " << c.threads << " threads";
    }
  }
}

}  // namespace banded_runs_test
