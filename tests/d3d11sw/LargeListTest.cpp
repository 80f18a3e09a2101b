// Large triangle lists shade, clip and set up on the pool and reach the rasterizer in larger
// batches than a thread's share; the pixels must not depend on that. Additive blending of floats
// of very different sizes makes every pixel's bits depend on the order of its triangles, so a
// batch out of place shows.
#include <algorithm>
#include <limits>
#include <random>

#include "ProgramFixture.h"

namespace {

// Enough triangles for the pool (16,384 per instance and more), with what the pooled path must
// treat as the serial one does: sprites whose three vertices a program placed at one point
// (inside the clip volume, outside it, NaN), and triangles that cross the near plane.
std::vector<TestVertex> SpriteSoup(UINT size, uint32_t triangles) {
  std::mt19937 random(20261213);
  std::uniform_real_distribution<float> place(-4.0f, static_cast<float>(size) + 4.0f);
  std::uniform_real_distribution<float> extent(0.5f, 5.0f);
  const float magnitudes[] = {1.0e7f, 1.0f, 0.1f, 3.0f, -2.5e6f};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<TestVertex> vertices;
  vertices.reserve(size_t{triangles} * 3);
  for (uint32_t t = 0; t < triangles; ++t) {
    const float x = place(random), y = place(random), e = extent(random);
    const float m = magnitudes[t % 5];
    const std::array<float, 4> colour{m, 1.0f - m, 0.5f * m, 1.0f};
    if (t % 6 == 1) {
      // A sprite the program culls: three copies of one position.
      TestVertex v = DrawTest::At(x, y, size, size, colour);
      if (t % 12 == 7) v.position[0] = nan;
      if (t % 18 == 13) v.position[3] = -1.0f;
      vertices.insert(vertices.end(), {v, v, v});
      continue;
    }
    const float near = t % 7 == 3 ? -0.5f : 0.25f;  // the first vertex in front of the near plane
    vertices.push_back(DrawTest::At(x, y, size, size, colour, near));
    vertices.push_back(DrawTest::At(x + e, y + 0.5f * e, size, size, colour, 0.5f));
    vertices.push_back(DrawTest::At(x + 0.3f * e, y + e, size, size, colour, 0.75f));
  }
  return vertices;
}

TEST_F(DrawTest, LargeListsGiveTheSameBytesOnAnyThreadCount) {
  constexpr UINT kSize = 48;
  constexpr uint32_t kTriangles = 40000;  // more than two rounds of an eight-thread pool
  const std::vector<TestVertex> soup = SpriteSoup(kSize, kTriangles);
  const Com<ID3D11BlendState> add = Blend(D3D11_BLEND_ONE, D3D11_BLEND_ONE);
  context->OMSetBlendState(add.Get(), nullptr, 0xFFFFFFFF);

  // The reference: the same triangles in draws too small for the pool, one thread.
  aids->SetThreadCount(1);
  Com<ID3D11Texture2D> reference = MakeTarget(kSize, kSize);
  constexpr size_t kChunk = 3 * 1000;
  for (size_t first = 0; first < soup.size(); first += kChunk) {
    Draw({soup.begin() + static_cast<std::ptrdiff_t>(first),
          soup.begin() + static_cast<std::ptrdiff_t>(std::min(first + kChunk, soup.size()))});
  }
  const std::vector<uint8_t> expected = ReadBack(reference.Get());
  int lit = 0;
  for (UINT y = 0; y < kSize; ++y) {
    for (UINT x = 0; x < kSize; ++x) lit += Pixel(expected, kSize, x, y)[3] != 0.0f;
  }
  ASSERT_GT(lit, static_cast<int>(kSize * kSize / 2));

  for (UINT threads : {1u, 2u, 3u, 8u}) {
    aids->SetThreadCount(threads);
    Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
    Draw(soup);
    const std::vector<uint8_t> got = ReadBack(target.Get());
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << threads << " threads";
  }
  aids->SetThreadCount(0);
}

// A list of nothing but culled sprites (more than the pool's threshold) writes no pixel.
TEST_F(DrawTest, LargeListsOfCulledSpritesWriteNothing) {
  constexpr UINT kSize = 16;
  std::vector<TestVertex> culled;
  for (uint32_t t = 0; t < 20000; ++t) {
    const TestVertex v = At(static_cast<float>(t % kSize) + 0.5f, static_cast<float>(t / kSize % kSize) + 0.5f, kSize,
                            kSize, {1, 1, 1, 1});
    culled.insert(culled.end(), {v, v, v});
  }
  for (UINT threads : {1u, 8u}) {
    aids->SetThreadCount(threads);
    Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
    Draw(culled);
    const std::vector<uint8_t> pixels = ReadBack(target.Get());
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), uint8_t{0}), static_cast<std::ptrdiff_t>(pixels.size()))
        << threads << " threads";
  }
  aids->SetThreadCount(0);
}

}  // namespace
