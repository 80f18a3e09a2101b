// Indexed sprite lists (four corners and six indices a sprite, most of them culled by placing the
// four corners at one point) large enough to shade on the pool, drawn one after another on the
// same context: what a pooled draw sets up must reach the rasterizer whole and in order whatever
// the draw before it left, larger or smaller, with survivors or none. Additive blending of floats
// of very different sizes makes every pixel's bits depend on the order of its sprites.
#include <random>

#include "ProgramFixture.h"

namespace {

struct SpriteList {
  std::vector<TestVertex> vertices;
  std::vector<uint32_t> indices;
};

// `sprites` sprites over a size x size target; every `drawnEvery`-th is drawn (0: none), the rest
// have their four corners at one point. Drawn sprites are 1 to 6 pixels wide, so they overlap.
SpriteList Sprites(UINT size, uint32_t sprites, uint32_t drawnEvery, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> place(-2.0f, static_cast<float>(size) + 2.0f);
  std::uniform_real_distribution<float> extent(1.0f, 6.0f);
  const float magnitudes[] = {3.0e6f, 0.25f, -1.5e6f, 7.0f, 1.0e-3f};
  SpriteList list;
  list.vertices.reserve(size_t{sprites} * 4);
  list.indices.reserve(size_t{sprites} * 6);
  for (uint32_t s = 0; s < sprites; ++s) {
    const float x = place(random), y = place(random), e = extent(random);
    const float m = magnitudes[s % 5];
    const std::array<float, 4> colour{m, 0.5f - m, 2.0f * m, 1.0f};
    const bool drawn = drawnEvery != 0 && s % drawnEvery == 0;
    const float dx = drawn ? e : 0.0f, dy = drawn ? 0.75f * e : 0.0f;
    for (int corner = 0; corner < 4; ++corner) {
      list.vertices.push_back(DrawTest::At(x + ((corner & 1) != 0 ? dx : 0.0f),
                                           y + ((corner & 2) != 0 ? dy : 0.0f), size, size, colour));
    }
    const uint32_t b = 4 * s;
    list.indices.insert(list.indices.end(), {b, b + 1, b + 2, b + 2, b + 1, b + 3});
  }
  return list;
}

struct DrawResult {
  std::vector<uint8_t> pixels;
  uint64_t samples = 0;  // the occlusion query's count
};

class PooledSpriteSequenceTest : public DrawTest {
 protected:
  static constexpr UINT kSize = 40;

  DrawResult DrawSprites(const SpriteList& list) {
    DrawResult result;
    Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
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

TEST_F(PooledSpriteSequenceTest, EachDrawGivesItsOwnBytesWhateverTheDrawBefore) {
  // Sprites (two triangles each; 8,192 and more reach the pool) and the share drawn: many
  // survivors over several rounds, fewer survivors than the draw before, none, and a draw
  // between the two in size.
  struct Case {
    uint32_t sprites, drawnEvery;
  };
  const Case cases[] = {{20000, 2}, {8500, 9}, {9000, 0}, {12000, 3}};
  const Com<ID3D11BlendState> add = Blend(D3D11_BLEND_ONE, D3D11_BLEND_ONE);
  context->OMSetBlendState(add.Get(), nullptr, 0xFFFFFFFF);

  std::vector<SpriteList> lists;
  std::vector<DrawResult> expected;
  aids->SetThreadCount(1);
  for (size_t k = 0; k < std::size(cases); ++k) {
    lists.push_back(Sprites(kSize, cases[k].sprites, cases[k].drawnEvery, 20261215u + static_cast<uint32_t>(k)));
    expected.push_back(DrawSprites(lists.back()));
    if (cases[k].drawnEvery == 0) {
      EXPECT_EQ(expected.back().samples, 0u) << "case " << k;
    } else {
      EXPECT_GT(expected.back().samples, uint64_t{kSize} * kSize) << "case " << k;
    }
  }

  for (UINT threads : {2u, 3u, 8u}) {
    aids->SetThreadCount(threads);
    for (size_t k = 0; k < lists.size(); ++k) {
      const DrawResult got = DrawSprites(lists[k]);
      EXPECT_EQ(got.samples, expected[k].samples) << threads << " threads, case " << k;
      EXPECT_TRUE(got.pixels == expected[k].pixels) << threads << " threads, case " << k;
    }
  }
  aids->SetThreadCount(0);
}

}  // namespace
