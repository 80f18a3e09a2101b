// A pooled draw long enough for several rounds of set-up: each round after the first is shaded by
// the pool run that draws the round before it, into the other of two sets of buffers. The pixels
// must be those of one thread (no rounds at all) whatever the thread count and however the tiles
// change hands. Additive blending of floats of very different sizes makes every pixel's bits
// depend on the order of its sprites, so a round drawn from half-overwritten buffers, a run lost
// or taken twice, or rounds out of order all show.
#include <random>

#include "Draw.h"
#include "ProgramFixture.h"

namespace {

struct RoundSprites {
  std::vector<TestVertex> vertices;
  std::vector<uint32_t> indices;
  uint32_t drawn = 0;  // sprites with an area
};

// `culled` sprites with their four corners at one point (as a point program places what it does
// not draw), then `sprites` sprites 1 to 4 pixels wide over a width x height target, all drawn
// but every seventh: the list starts as the depth of field's does, with a long stretch that
// sets up nothing, so the first round takes many more runs than the later ones.
RoundSprites RoundSpriteList(UINT width, UINT height, uint32_t culled, uint32_t sprites, uint32_t seed) {
  std::mt19937 random(seed);
  // Corners inside the target, so that every drawn sprite is set up.
  std::uniform_real_distribution<float> placeX(0.0f, static_cast<float>(width) - 4.0f);
  std::uniform_real_distribution<float> placeY(0.0f, static_cast<float>(height) - 2.5f);
  std::uniform_real_distribution<float> extent(1.0f, 4.0f);
  const float magnitudes[] = {2.0e6f, 0.375f, -1.25e6f, 5.0f, 2.0e-3f, 96.0f};
  RoundSprites list;
  list.vertices.reserve((size_t{culled} + sprites) * 4);
  list.indices.reserve((size_t{culled} + sprites) * 6);
  for (uint32_t s = 0; s < culled + sprites; ++s) {
    const float x = placeX(random), y = placeY(random), e = extent(random);
    const float m = magnitudes[s % 6];
    const std::array<float, 4> colour{m, 0.25f - m, 3.0f * m, 1.0f};
    const bool drawn = s >= culled && s % 7 != 0;
    list.drawn += drawn ? 1 : 0;
    const float dx = drawn ? e : 0.0f, dy = drawn ? 0.5f * e + 0.5f : 0.0f;
    for (int corner = 0; corner < 4; ++corner) {
      list.vertices.push_back(DrawTest::At(x + ((corner & 1) != 0 ? dx : 0.0f), y + ((corner & 2) != 0 ? dy : 0.0f),
                                           width, height, colour));
    }
    const uint32_t b = 4 * s;
    list.indices.insert(list.indices.end(), {b, b + 1, b + 2, b + 2, b + 1, b + 3});
  }
  return list;
}

struct PipelinedRoundsTest : DrawTest {
  void TearDown() override {
    d3d11sw::SetTileProbeBudget(d3d11sw::TileProbe::kAloneNs);
    d3d11sw::SetDrawTiming(false);
    d3d11sw::TakeDrawTimes();
    aids->SetThreadCount(0);
    DrawTest::TearDown();
  }

  struct Result {
    std::vector<uint8_t> pixels;
    uint64_t samples = 0;
  };
  Result DrawSprites(const RoundSprites& list, UINT width, UINT height) {
    Result result;
    Com<ID3D11Texture2D> target = MakeTarget(width, height);
    const Com<ID3D11Buffer> vertices = BindVertices(list.vertices);
    const Com<ID3D11Buffer> indices = BindIndices(list.indices, DXGI_FORMAT_R32_UINT);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    const D3D11_QUERY_DESC desc{D3D11_QUERY_OCCLUSION, 0};
    Com<ID3D11Query> query;
    EXPECT_EQ(device->CreateQuery(&desc, &query), S_OK);
    context->Begin(query.Get());
    context->DrawIndexed(static_cast<UINT>(list.indices.size()), 0, 0);
    context->End(query.Get());
    EXPECT_EQ(context->GetData(query.Get(), &result.samples, sizeof(result.samples), 0), S_OK);
    result.pixels = ReadBack(target.Get());
    return result;
  }
};

TEST_F(PipelinedRoundsTest, RoundsShadedBesideTheTilesGiveTheBytesOfOneThread) {
  // The targets: several tile rows and columns; a single tile, so that each round's tiles are one
  // run and its pool run is there only for the next round's shading. The calling thread's budget
  // for going alone: the usual one, none (the pool from the first tile on), and unbounded (the
  // caller draws every tile itself, and the pool run does nothing but shade).
  struct Case {
    UINT width, height;
    uint64_t budget;
  };
  const Case cases[] = {
      {300, 40, d3d11sw::TileProbe::kAloneNs},
      {64, 8, d3d11sw::TileProbe::kAloneNs},
      {300, 40, 0},
      {300, 40, UINT64_MAX},
  };
  // More than three rounds' worth of triangles on any thread count (a round stops at 32,768), so
  // each of the two sets of buffers is written, drawn and written again.
  constexpr uint32_t kCulled = 24000, kSprites = 64000;
  const Com<ID3D11BlendState> add = Blend(D3D11_BLEND_ONE, D3D11_BLEND_ONE);
  context->OMSetBlendState(add.Get(), nullptr, 0xFFFFFFFF);
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    const RoundSprites list =
        RoundSpriteList(c.width, c.height, kCulled, kSprites, 20261215u + static_cast<uint32_t>(k));
    ASSERT_GT(2 * list.drawn, 3u * 32768u);
    d3d11sw::SetTileProbeBudget(c.budget);
    aids->SetThreadCount(1);
    const Result expected = DrawSprites(list, c.width, c.height);
    EXPECT_GT(expected.samples, uint64_t{c.width} * c.height) << "case " << k;
    for (UINT threads : {2u, 3u, 8u}) {
      aids->SetThreadCount(threads);
      d3d11sw::SetDrawTiming(true);
      d3d11sw::TakeDrawTimes();
      const Result got = DrawSprites(list, c.width, c.height);
      d3d11sw::SetDrawTiming(false);
      const std::vector<d3d11sw::DrawTimes> times = d3d11sw::TakeDrawTimes();
      ASSERT_EQ(times.size(), 1u);
      // Every drawn sprite is set up: more than three rounds' worth.
      EXPECT_GT(times[0].primitives, 3u * 32768u) << threads << " threads, case " << k;
      EXPECT_EQ(got.samples, expected.samples) << threads << " threads, case " << k;
      EXPECT_TRUE(got.pixels == expected.pixels) << threads << " threads, case " << k;
    }
  }
}

}  // namespace
