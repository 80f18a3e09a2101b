// Draws of many tile rows on several threads are handed out in strips of neighbouring rows, a
// strip a thread, the threads that finish first taking over the later halves of the others'.
// Whoever takes a run, every run must be drawn exactly once: the hand-out itself, raced by many
// threads over uneven strips (more threads than strips too), and tall draws whose blended
// triangles would show a tile drawn twice or not at all, on 2, 3 and 8 threads against one, bit
// for bit.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Draw.h"
#include "ProgramFixture.h"

namespace run_strips_test {

// `counts[k]` runs in strip k; run i's first tile is i, so a taken run names its place.
struct StripsFixture {
  explicit StripsFixture(const std::vector<uint32_t>& counts) : strips(counts.size()) {
    uint32_t end = 0;
    for (size_t k = 0; k < counts.size(); ++k) {
      const uint32_t begin = end;
      end += counts[k];
      strips[k].span.store(d3d11sw::RunStrip::Pack(begin, end));
    }
    for (uint32_t i = 0; i < end; ++i) runs.push_back({i, 1});
  }
  // A hand-out of its own for every call (a new name), as each draw's batch is.
  void Arm(d3d11sw::TileRuns& out, uint64_t id) {
    out.runs = runs.data();
    out.count = static_cast<uint32_t>(runs.size());
    out.strips = strips.data();
    out.stripCount = static_cast<uint32_t>(strips.size());
    out.id = id;
  }
  std::vector<d3d11sw::TileRun> runs;
  std::vector<d3d11sw::RunStrip> strips;
};

TEST(RunStrips, EveryRunIsTakenOnceWhateverThreadTakesIt) {
  struct Case {
    std::vector<uint32_t> counts;
    unsigned threads;
  };
  const Case cases[] = {
      {{5, 9, 1, 30}, 1},               // one thread: the strips in order, one after another
      {{40, 40, 40, 40}, 4},            // a strip a thread
      {{200, 1, 1, 1, 1, 1, 1, 1}, 8},  // one long strip taken over half by half
      {{0, 3, 0, 17, 64}, 3},           // empty strips among them
      {{7, 11, 2}, 16},                 // more threads than strips: some hold none
  };
  // Names of hand-outs no draw uses (a draw's are counted up from 1).
  uint64_t id = uint64_t{1} << 62;
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.counts.size()) + " strips, " + std::to_string(c.threads) + " threads";
    for (int round = 0; round < 40; ++round) {
      StripsFixture fixture(c.counts);
      d3d11sw::TileRuns runs;
      fixture.Arm(runs, ++id);
      const uint32_t total = runs.count;
      ASSERT_EQ(runs.Left(), total) << what;
      std::vector<std::vector<uint32_t>> taken(c.threads);
      std::atomic<unsigned> ready{0};
      std::vector<std::thread> pool;
      for (unsigned t = 0; t < c.threads; ++t) {
        pool.emplace_back([&, t] {
          // All at once, so that the takes race.
          ready.fetch_add(1);
          while (ready.load() < c.threads) {
          }
          d3d11sw::TileRun run;
          while (runs.Take(&run)) taken[t].push_back(run.first);
        });
      }
      for (std::thread& thread : pool) thread.join();
      std::vector<uint32_t> times(total, 0);
      for (const std::vector<uint32_t>& own : taken) {
        for (const uint32_t i : own) {
          ASSERT_LT(i, total) << what;
          ++times[i];
        }
      }
      for (uint32_t i = 0; i < total; ++i) ASSERT_EQ(times[i], 1u) << what << ", round " << round << ": run " << i;
      EXPECT_EQ(runs.Left(), 0u) << what;
      if (c.threads == 1) {
        for (uint32_t i = 0; i < total; ++i) ASSERT_EQ(taken[0][i], i) << what;
      }
    }
  }
}

// What the calling thread left of its run when it handed the draw over goes out first, then the
// strips.
TEST(RunStrips, TheCallersRestGoesOutBeforeTheStrips) {
  StripsFixture fixture({3, 4});
  d3d11sw::TileRuns runs;
  fixture.Arm(runs, (uint64_t{1} << 61) + 1);
  runs.rest = {100, 5};
  runs.restTaken.store(false);
  d3d11sw::TileRun run;
  ASSERT_TRUE(runs.Take(&run));
  EXPECT_EQ(run.first, 100u);
  EXPECT_EQ(run.count, 5u);
  std::vector<uint32_t> order;
  while (runs.Take(&run)) order.push_back(run.first);
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
}

inline constexpr swprog::ProgramDecl kNineTaps{
    "test.ps.run_strips.blur", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};

constexpr uint32_t kTaps = 9;
float g_offsets[kTaps][2] = {};
float g_weights[kTaps][4] = {};

// A 3 x 3 tap sum scaled by the primitive's third texture coordinate, so that blended triangles of
// very different scales round differently in any other order, and a tile drawn twice shows.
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

struct RunStripsDrawTest : DrawTest {
  void SetUp() override {
    DrawTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kNineTaps.kernel, &BlurQuad, &BlurSpan));
    SetPixelProgram(kNineTaps);
  }
  void TearDown() override {
    d3d11sw::SetTileProbeBudget(d3d11sw::TileProbe::kAloneNs);
    context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
    aids->SetThreadCount(0);
    DrawTest::TearDown();
  }

  // A random RGBA16F source (finite values of both signs) with a bilinear clamping sampler, and
  // taps reaching a texel and a half every way.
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
    const D3D11_SAMPLER_DESC desc{D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT,
                                  D3D11_TEXTURE_ADDRESS_CLAMP,
                                  D3D11_TEXTURE_ADDRESS_CLAMP,
                                  D3D11_TEXTURE_ADDRESS_CLAMP,
                                  0,
                                  1,
                                  D3D11_COMPARISON_NEVER,
                                  {},
                                  0,
                                  D3D11_FLOAT32_MAX};
    sampler.Reset();
    ASSERT_EQ(device->CreateSamplerState(&desc, &sampler), S_OK);
    ID3D11SamplerState* samplers[] = {sampler.Get()};
    context->PSSetSamplers(0, 1, samplers);
    for (uint32_t t = 0; t < kTaps; ++t) {
      g_offsets[t][0] = 1.5f * static_cast<float>(static_cast<int>(t % 3) - 1) / static_cast<float>(width);
      g_offsets[t][1] = 1.5f * static_cast<float>(static_cast<int>(t / 3) - 1) / static_cast<float>(height);
      for (int c = 0; c < 4; ++c) g_weights[t][c] = static_cast<float>(1 + (t + c) % 5) / 20.0f;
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

TEST_F(RunStripsDrawTest, TallDrawsGiveOneThreadsBytes) {
  struct Case {
    UINT width, height;
    bool holes;  // triangles leaving whole tiles empty inside rows, else slanted triangles over all
    uint64_t budget;
  };
  const Case cases[] = {
      {540, 302, false, 0},                             // 5 x 38 tiles, partial on the right and at the bottom
      {540, 302, true, 0},                              //
      {300, 260, false, d3d11sw::TileProbe::kAloneNs},  // 3 x 33 tiles, handed over where the cost says
      {1030, 140, true, UINT64_MAX},                    // 9 x 18 tiles, the calling thread alone
  };
  const Com<ID3D11BlendState> add = Blend(D3D11_BLEND_ONE, D3D11_BLEND_ONE);
  for (const Case& c : cases) {
    BindSource(c.width, c.height, c.width * 11 + c.height);
    const float w = static_cast<float>(c.width), h = static_cast<float>(c.height);
    auto at = [&](float px, float py, float scale) {
      return At(px, py, c.width, c.height, {px / w, py / h, scale, 0.0f});
    };
    std::vector<TestVertex> vertices;
    if (c.holes) {
      // Two narrow slanted bands, one at each side, with tiles in between that no triangle
      // touches, over a whole-target triangle pair of a third scale.
      vertices = {at(0, 0, 1.0e7f),         at(w * 0.2f, 0, 1.0e7f), at(w * 0.1f, h, 1.0e7f),
                  at(w * 0.75f, 0, 1.0f),   at(w, h * 0.5f, 1.0f),   at(w * 0.8f, h, 1.0f),
                  at(w * 0.9f, 3, -1.0e7f), at(w, h - 2, -1.0e7f),   at(w * 0.7f, h * 0.6f, -1.0e7f)};
    } else {
      vertices = {at(-3, 1, 1.0e7f),        at(w + 2, 7, 1.0e7f),         at(5, h + 1, 1.0e7f),
                  at(w, -2, 1.0f),          at(w - 3, h, 1.0f),           at(-1, h * 0.4f, 1.0f),
                  at(w * 0.3f, 0, -1.0e7f), at(w + 1, h * 0.7f, -1.0e7f), at(0, h - 1, -1.0e7f)};
    }
    auto drawOnce = [&] {
      const Com<ID3D11Texture2D> target = MakeTarget(c.width, c.height);
      context->OMSetBlendState(add.Get(), nullptr, 0xFFFFFFFF);
      Draw(vertices);
      return ReadBack(target.Get());
    };
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) +
                             (c.holes ? ", holes" : ", slanted") + ", budget " + std::to_string(c.budget);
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
}

}  // namespace run_strips_test
