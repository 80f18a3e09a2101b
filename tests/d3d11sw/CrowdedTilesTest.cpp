// Sprite lists whose sprites crowd around a few points, as the depth of field's sprites crowd
// around the scene's lights: a few tiles then list most of a batch's triangles. On several
// threads such a tile goes out in bands of its pixel rows, ahead of the other tiles; large lists
// are set up in rounds on the pool, binned on the pool, and rasterized from where the pool's jobs
// set them up. None of that may show in the bytes: every pixel must blend its triangles in the
// order they were submitted, whatever the thread count. Blending "over" (source alpha) makes each
// pixel depend on that order.
#include <algorithm>
#include <random>
#include <vector>

#include "ProgramFixture.h"

namespace {

// Sprites around a centre (normally spread), or over the whole target where spread is 0.
struct Cluster {
  float x, y;    // centre, in pixels
  float spread;  // how far sprites stray from it (pixels)
  uint32_t weight;
};

// `sprites` square-ish sprites of two triangles each, 1 to 5 pixels wide, placed around the
// clusters by weight; every `culledEvery`-th sprite has its corners at one point (culled), so that
// the pool's runs set up uneven shares and some none.
std::vector<TestVertex> CrowdedSprites(UINT width, UINT height, const std::vector<Cluster>& clusters,
                                       uint32_t sprites, uint32_t culledEvery, uint32_t seed) {
  std::mt19937 random(seed);
  uint32_t total = 0;
  for (const Cluster& c : clusters) total += c.weight;
  std::uniform_int_distribution<uint32_t> pick(0, total - 1);
  std::normal_distribution<float> offset(0.0f, 1.0f);
  std::uniform_real_distribution<float> extent(1.0f, 5.0f), unit(0.0f, 1.0f);
  std::vector<TestVertex> list;
  list.reserve(size_t{sprites} * 6);
  for (uint32_t s = 0; s < sprites; ++s) {
    uint32_t k = pick(random);
    const Cluster* c = clusters.data();
    while (k >= c->weight) k -= c->weight, ++c;
    const bool everywhere = c->spread == 0.0f;
    const float x = everywhere ? static_cast<float>(width) * unit(random) : c->x + c->spread * offset(random);
    const float y = everywhere ? static_cast<float>(height) * unit(random) : c->y + c->spread * offset(random);
    const float e = extent(random);
    const std::array<float, 4> colour{unit(random), unit(random), unit(random), 0.2f + 0.6f * unit(random)};
    const bool culled = culledEvery != 0 && s % culledEvery == 0;
    const float dx = culled ? 0.0f : e, dy = culled ? 0.0f : 0.8f * e;
    const TestVertex a = DrawTest::At(x, y, width, height, colour), b = DrawTest::At(x + dx, y, width, height, colour);
    const TestVertex c2 = DrawTest::At(x, y + dy, width, height, colour);
    const TestVertex d = DrawTest::At(x + dx, y + dy, width, height, colour);
    list.insert(list.end(), {a, b, c2, c2, b, d});
  }
  return list;
}

class CrowdedTilesTest : public DrawTest {
 protected:
  void TearDown() override {
    aids->SetThreadCount(0);
    DrawTest::TearDown();
  }

  std::vector<uint8_t> DrawList(UINT width, UINT height, const std::vector<TestVertex>& list) {
    const Com<ID3D11Texture2D> target = MakeTarget(width, height);
    Draw(list);
    return ReadBack(target.Get());
  }
};

TEST_F(CrowdedTilesTest, CrowdedSpritesBlendInSubmissionOrderOnAnyThreadCount) {
  // Targets with partial tiles on the right and at the bottom (tiles are 128 x 8), large enough
  // that eight threads hand out whole tiles rather than bands of every tile; clusters in a
  // partial corner tile, on a tile corner and inside, and a thin spread over the whole target.
  // (The first cluster's centre is checked as drawn.)
  // Sprite counts past the pool's threshold, over one round and over several.
  struct Case {
    UINT width, height;
    uint32_t sprites, culledEvery;
    std::vector<Cluster> clusters;
  };
  const Case cases[] = {
      {1000, 150, 24000, 7, {{990.0f, 146.0f, 3.0f, 6}, {256.0f, 64.0f, 2.0f, 3}, {500.0f, 20.0f, 6.0f, 2},
                             {0.0f, 0.0f, 0.0f, 1}}},
      {700, 133, 9000, 0, {{130.0f, 130.0f, 1.5f, 8}, {0.0f, 0.0f, 0.0f, 1}}},
      {1100, 141, 40000, 3, {{60.0f, 4.0f, 2.5f, 5}, {1090.0f, 137.0f, 2.0f, 5}, {0.0f, 0.0f, 0.0f, 1}}},
  };
  const Com<ID3D11BlendState> over = Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA);
  context->OMSetBlendState(over.Get(), nullptr, 0xFFFFFFFF);
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    const std::vector<TestVertex> list =
        CrowdedSprites(c.width, c.height, c.clusters, c.sprites, c.culledEvery, 4242u + static_cast<uint32_t>(n));
    aids->SetThreadCount(1);
    const std::vector<uint8_t> expected = DrawList(c.width, c.height, list);
    ASSERT_FALSE(expected.empty()) << "case " << n;
    // The fixture sees the order: the same sprites submitted back to front blend to other bytes.
    std::vector<TestVertex> reversed;
    reversed.reserve(list.size());
    for (size_t s = list.size(); s >= 6; s -= 6) reversed.insert(reversed.end(), list.begin() + s - 6, list.begin() + s);
    EXPECT_FALSE(DrawList(c.width, c.height, reversed) == expected) << "case " << n;
    // The crowded centres were drawn.
    const std::array<float, 4> centre = Pixel(expected, c.width, static_cast<UINT>(c.clusters[0].x),
                                              static_cast<UINT>(std::min<float>(c.clusters[0].y, c.height - 1)));
    EXPECT_GT(centre[3], 0.0f) << "case " << n;
    for (const unsigned threads : {1u, 2u, 3u, 8u}) {
      aids->SetThreadCount(threads);
      EXPECT_TRUE(DrawList(c.width, c.height, list) == expected) << "case " << n << ", " << threads << " threads";
    }
  }
}

}  // namespace
