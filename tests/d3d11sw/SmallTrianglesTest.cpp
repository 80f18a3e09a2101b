// Many small triangles, as sprite lists draw them: sub-pixel slivers, squares split along either
// diagonal, triangles straddling tile borders (tiles are 128 x 8) and the target's partial tiles,
// vertices on pixel centres and edges. A program without a span kernel shades them a quad at a
// time. Their coverage must follow the top-left rule exactly, their varyings their planes, and
// neither the thread count nor the register width may change a byte.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "ProgramFixture.h"
#include "SwSimd.h"

namespace {

using Color = std::array<float, 4>;

// A triangle in pixels, vertices on a 1/256-pixel grid (the device snaps to 1/256, so these are
// where it puts them), with a colour per vertex and clip-space w per vertex.
struct Tri {
  double x[3], y[3];
  Color colour[3];
  float w[3];
};

// Whether the centre of pixel (px, py) is covered, by the top-left rule: in 256ths of a pixel,
// the triangle turned clockwise on screen (y down); a centre on an edge belongs to it only on a
// top edge (horizontal, running right) or a left edge (running up).
bool Covers(const Tri& t, int px, int py) {
  long long X[3], Y[3];
  for (int i = 0; i < 3; ++i) X[i] = std::llround(t.x[i] * 256), Y[i] = std::llround(t.y[i] * 256);
  const long long area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
  if (area == 0) return false;
  if (area < 0) std::swap(X[1], X[2]), std::swap(Y[1], Y[2]);
  const long long cx = 256LL * px + 128, cy = 256LL * py + 128;
  for (int i = 0; i < 3; ++i) {
    const long long dx = X[(i + 1) % 3] - X[i], dy = Y[(i + 1) % 3] - Y[i];
    const long long side = dx * (cy - Y[i]) - dy * (cx - X[i]);
    if (side < 0) return false;
    if (side == 0 && !((dy == 0 && dx > 0) || dy < 0)) return false;
  }
  return true;
}

// The colour at pixel (px, py)'s centre, perspective-correct: colour / w and 1 / w are linear on
// screen.
Color Interpolated(const Tri& t, int px, int py) {
  const double cx = px + 0.5, cy = py + 0.5;
  const double det = (t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.x[2] - t.x[0]) * (t.y[1] - t.y[0]);
  const double l1 = ((cx - t.x[0]) * (t.y[2] - t.y[0]) - (t.x[2] - t.x[0]) * (cy - t.y[0])) / det;
  const double l2 = ((t.x[1] - t.x[0]) * (cy - t.y[0]) - (cx - t.x[0]) * (t.y[1] - t.y[0])) / det;
  const double l[3] = {1.0 - l1 - l2, l1, l2};
  double oneOverW = 0.0;
  for (int i = 0; i < 3; ++i) oneOverW += l[i] / t.w[i];
  Color c{};
  for (int k = 0; k < 4; ++k) {
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) sum += l[i] * t.colour[i][k] / t.w[i];
    c[k] = static_cast<float>(sum / oneOverW);
  }
  return c;
}

std::vector<TestVertex> Vertices(const std::vector<Tri>& tris, UINT width, UINT height) {
  std::vector<TestVertex> list;
  list.reserve(tris.size() * 3);
  for (const Tri& t : tris) {
    for (int i = 0; i < 3; ++i) {
      list.push_back(DrawTest::At(static_cast<float>(t.x[i]), static_cast<float>(t.y[i]), width, height, t.colour[i],
                                  0.5f, t.w[i]));
    }
  }
  return list;
}

// Small triangles crowding tile borders, the target's edges and its partial tiles: slivers under a
// pixel, squares of two triangles split either way, pixel-centred and pixel-edged vertices, some
// touching the target's edges. Each triangle's colour is `colourOf(i)` at every vertex, w 1.
template <class ColourOf>
std::vector<Tri> SmallTriangles(UINT width, UINT height, uint32_t count, uint32_t seed, ColourOf colourOf) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> kind(0, 5), sixteenths(0, 15), size(1, 112);
  std::uniform_int_distribution<int> column(0, static_cast<int>(width)), row(0, static_cast<int>(height));
  std::vector<Tri> tris;
  tris.reserve(count);
  const auto place = [&](double x, double y, double dx1, double dy1, double dx2, double dy2) {
    Tri t{};
    t.x[0] = x, t.y[0] = y, t.x[1] = x + dx1, t.y[1] = y + dy1, t.x[2] = x + dx2, t.y[2] = y + dy2;
    // Inside the target: the clipper's new vertices would move edges off the grid.
    for (int i = 0; i < 3; ++i) {
      if (t.x[i] < 0 || t.x[i] > width || t.y[i] < 0 || t.y[i] > height) return;
    }
    const Color c = colourOf(static_cast<uint32_t>(tris.size()));
    for (int i = 0; i < 3; ++i) t.colour[i] = c, t.w[i] = 1.0f;
    tris.push_back(t);
  };
  while (tris.size() < count) {
    // Near a tile corner half the time, anywhere otherwise.
    double x = column(random), y = row(random);
    if (random() % 2 == 0) {
      x = 128.0 * (random() % (width / 128 + 1)) + static_cast<int>(random() % 9) - 4;
      y = 8.0 * (random() % (height / 8 + 1)) + static_cast<int>(random() % 5) - 2;
    }
    x += sixteenths(random) / 16.0;
    y += sixteenths(random) / 16.0;
    double s = size(random) / 16.0;  // 1/16 to 7 pixels
    switch (kind(random)) {
      case 0:  // a square, split top-left to bottom-right
        place(x, y, s, 0, s, s);
        place(x, y, s, s, 0, s);
        break;
      case 1:  // a square, split the other way, the second wound the other way round
        place(x + s, y, s - s, s, -s, 0);
        place(x + s, y, -s, s, 0, s);
        break;
      case 2:  // a pixel-centred square
        x = std::floor(x) + 0.5, y = std::floor(y) + 0.5, s = std::max(1.0, std::round(s));
        place(x, y, s, 0, 0, s);
        place(x + s, y, 0, s, -s, s);
        break;
      case 3:  // a sliver
        place(x, y, s, sixteenths(random) / 64.0, sixteenths(random) / 16.0, 0.25);
        break;
      case 4:  // a thin horizontal and a thin vertical run along pixel edges
        x = std::floor(x), y = std::floor(y);
        place(x, y, 3 * s, 0, 0, 1);
        place(x, y, 1, 0, 0, 3 * s);
        break;
      default:  // any small triangle
        place(x, y, s * (sixteenths(random) - 8) / 8.0, s, s, s * (sixteenths(random) - 8) / 8.0);
        break;
    }
  }
  tris.resize(count);
  return tris;
}

class SmallTrianglesTest : public DrawTest {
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

  // Every register width this processor has, narrowest first.
  static std::vector<swsimd::Width> Widths() {
    std::vector<swsimd::Width> widths;
    for (const swsimd::Width w :
         {swsimd::Width::kBaseline, swsimd::Width::kAvx, swsimd::Width::kAvx2, swsimd::Width::kAvx512}) {
      if (w <= swsimd::Detected()) widths.push_back(w);
    }
    return widths;
  }
};

// Added up, each triangle's colour shows how often each pixel was covered (the colours are small
// powers of two, so the sums are exact in any order): every pixel must be covered by exactly the
// triangles whose top-left-rule area holds its centre.
TEST_F(SmallTrianglesTest, CoverageFollowsTheTopLeftRuleOnEveryThreadCountAndWidth) {
  struct Case {
    UINT width, height;
    uint32_t triangles;
  };
  // Partial tiles on the right and at the bottom; the second past the pool's thresholds for the
  // vertex stage and binning.
  const Case cases[] = {{300, 37, 3000}, {390, 21, 20000}};
  const Com<ID3D11BlendState> add = Blend(D3D11_BLEND_ONE, D3D11_BLEND_ONE);
  context->OMSetBlendState(add.Get(), nullptr, 0xFFFFFFFF);
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    const auto colourOf = [](uint32_t i) {
      return Color{1.0f / 64, static_cast<float>(i % 7 + 1) / 256, static_cast<float>(i % 3 + 1) / 512, 1.0f / 1024};
    };
    const std::vector<Tri> tris =
        SmallTriangles(c.width, c.height, c.triangles, 91u + static_cast<uint32_t>(n), colourOf);
    std::vector<Color> expected(size_t{c.width} * c.height, Color{});
    size_t coveredPixels = 0;
    for (const Tri& t : tris) {
      const int x0 = std::max(0, static_cast<int>(std::floor(std::min({t.x[0], t.x[1], t.x[2]}))) - 1);
      const int x1 = std::min(static_cast<int>(c.width) - 1, static_cast<int>(std::max({t.x[0], t.x[1], t.x[2]})) + 1);
      const int y0 = std::max(0, static_cast<int>(std::floor(std::min({t.y[0], t.y[1], t.y[2]}))) - 1);
      const int y1 = std::min(static_cast<int>(c.height) - 1, static_cast<int>(std::max({t.y[0], t.y[1], t.y[2]})) + 1);
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
          if (!Covers(t, x, y)) continue;
          Color& p = expected[static_cast<size_t>(y) * c.width + x];
          for (int k = 0; k < 4; ++k) p[k] += t.colour[0][k];
          ++coveredPixels;
        }
      }
    }
    ASSERT_GT(coveredPixels, size_t{c.triangles}) << "case " << n;
    const std::vector<TestVertex> list = Vertices(tris, c.width, c.height);
    for (const swsimd::Width width : Widths()) {
      const swsimd::ScopedWidthForTests scope(width);
      for (const unsigned threads : {1u, 2u, 3u, 8u}) {
        aids->SetThreadCount(threads);
        const std::vector<uint8_t> bytes = DrawList(c.width, c.height, list);
        ASSERT_EQ(bytes.size(), expected.size() * 16);
        int wrong = 0;
        for (UINT y = 0; y < c.height; ++y) {
          for (UINT x = 0; x < c.width; ++x) {
            const Color got = Pixel(bytes, c.width, x, y);
            if (got != expected[size_t{y} * c.width + x] && ++wrong <= 3) {
              ADD_FAILURE() << "case " << n << ", " << swsimd::NameOf(width) << ", " << threads << " threads: pixel "
                            << x << "," << y << " has " << got[0] * 64 << " coverings, expected "
                            << expected[size_t{y} * c.width + x][0] * 64;
            }
          }
        }
        EXPECT_EQ(wrong, 0) << "case " << n << ", " << swsimd::NameOf(width) << ", " << threads << " threads";
      }
    }
  }
}

// Each triangle alone in a cell of a grid laid over tile borders, its colour varying over it in
// some components and not in others, with w 1, the same w at every vertex, or a w per vertex
// (perspective): every covered pixel holds the colour its planes give at its centre, and only
// covered pixels are written.
TEST_F(SmallTrianglesTest, VaryingsFollowTheirPlanesWhereSomeAreFlat) {
  constexpr UINT kWidth = 266, kHeight = 29;
  constexpr int kCell = 9;
  std::mt19937 random(17);
  std::uniform_int_distribution<int> offset(0, 31), extent(8, 112);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f), depth(0.5f, 4.0f);
  std::vector<Tri> tris;
  for (int cy = 0; cy + kCell <= static_cast<int>(kHeight); cy += kCell) {
    for (int cx = 0; cx + kCell <= static_cast<int>(kWidth); cx += kCell) {
      // Inside its cell (the last ones in the target's partial tiles).
      Tri t{};
      const double x = cx + offset(random) / 16.0, y = cy + offset(random) / 16.0;
      const double a = extent(random) / 16.0, b = extent(random) / 16.0;
      const bool flip = (cx / kCell + cy / kCell) % 2 != 0;
      t.x[0] = x, t.y[0] = y;
      t.x[1] = x + a, t.y[1] = flip ? y + b : y;
      t.x[2] = flip ? x : x + a, t.y[2] = y + b;
      const int form = (cx / kCell) % 4;  // which components vary
      const int wForm = (cx / kCell + cy / kCell) % 3;
      const Color base{value(random), value(random), value(random), value(random)};
      const float sameW = depth(random);
      for (int i = 0; i < 3; ++i) {
        t.colour[i] = base;
        if (form >= 1) t.colour[i][0] = value(random);
        if (form >= 2) t.colour[i][2] = value(random);
        if (form == 3) t.colour[i][3] = i == 2 ? value(random) : base[3];  // varies along two edges only
        t.w[i] = wForm == 0 ? 1.0f : wForm == 1 ? sameW : depth(random);
      }
      tris.push_back(t);
    }
  }
  const std::vector<TestVertex> list = Vertices(tris, kWidth, kHeight);
  context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
  for (const swsimd::Width width : Widths()) {
    const swsimd::ScopedWidthForTests scope(width);
    aids->SetThreadCount(width == swsimd::Width::kBaseline ? 1 : 3);
    const std::vector<uint8_t> bytes = DrawList(kWidth, kHeight, list);
    size_t covered = 0;
    int wrong = 0;
    for (UINT y = 0; y < kHeight; ++y) {
      for (UINT x = 0; x < kWidth; ++x) {
        const Tri* owner = nullptr;
        for (const Tri& t : tris) {
          if (x + 1 >= t.x[0] - 8 && x <= t.x[0] + 9 && y + 1 >= t.y[0] - 8 && y <= t.y[0] + 9 &&
              Covers(t, static_cast<int>(x), static_cast<int>(y))) {
            owner = &t;
          }
        }
        const Color got = Pixel(bytes, kWidth, x, y);
        const Color want = owner != nullptr ? Interpolated(*owner, static_cast<int>(x), static_cast<int>(y)) : Color{};
        covered += owner != nullptr;
        for (int k = 0; k < 4; ++k) {
          if (!(std::fabs(got[k] - want[k]) <= 2e-4f * (1.0f + std::fabs(want[k]))) && ++wrong <= 3) {
            ADD_FAILURE() << swsimd::NameOf(width) << ": pixel " << x << "," << y << " component " << k << " is "
                          << got[k] << ", expected " << want[k];
          }
        }
      }
    }
    EXPECT_GT(covered, tris.size() * 3);
    EXPECT_EQ(wrong, 0) << swsimd::NameOf(width);
  }
}

// "Over" blending makes every pixel depend on its triangles' order, and colours varying in some
// components and not in others, with every kind of w, take each interpolation path: every thread
// count and register width must give one thread's baseline bytes, with and without a depth test.
TEST_F(SmallTrianglesTest, BlendedSmallTrianglesGiveTheSameBytesOnEveryThreadCountAndWidth) {
  constexpr UINT kWidth = 333, kHeight = 45;
  std::mt19937 random(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), depth(0.5f, 3.0f);
  std::vector<Tri> tris = SmallTriangles(kWidth, kHeight, 24000, 7u, [](uint32_t) { return Color{}; });
  for (size_t i = 0; i < tris.size(); ++i) {
    Tri& t = tris[i];
    const Color base{unit(random), unit(random), unit(random), 0.2f + 0.6f * unit(random)};
    const float sameW = depth(random);
    for (int v = 0; v < 3; ++v) {
      t.colour[v] = base;
      if (i % 3 != 0) t.colour[v][0] = unit(random);
      if (i % 3 == 2) t.colour[v][3] = 0.2f + 0.6f * unit(random);
      t.w[v] = i % 4 == 0 ? 1.0f : i % 4 == 1 ? sameW : depth(random);
    }
  }
  std::vector<TestVertex> list = Vertices(tris, kWidth, kHeight);
  // Depths in [0, 1] differing per vertex, so that the depth test sees an interpolated depth.
  for (size_t v = 0; v < list.size(); ++v) list[v].position[2] = unit(random) * list[v].position[3];
  const Com<ID3D11BlendState> over = Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA);
  const Com<ID3D11DepthStencilState> lessEqual = DepthTest(D3D11_COMPARISON_LESS_EQUAL);
  for (const bool depthTest : {false, true}) {
    const auto draw = [&] {
      const Com<ID3D11Texture2D> target = MakeTarget(kWidth, kHeight);
      Com<ID3D11Texture2D> depthTexture;
      Com<ID3D11DepthStencilView> depthView;
      if (depthTest) {
        depthTexture = MakeTexture2D(kWidth, kHeight, DXGI_FORMAT_D32_FLOAT, D3D11_BIND_DEPTH_STENCIL);
        EXPECT_EQ(device->CreateDepthStencilView(depthTexture.Get(), nullptr, &depthView), S_OK);
        context->ClearDepthStencilView(depthView.Get(), D3D11_CLEAR_DEPTH, 1.0f, 0);
        ID3D11RenderTargetView* views[] = {targetView.Get()};
        context->OMSetRenderTargets(1, views, depthView.Get());
      }
      context->OMSetBlendState(over.Get(), nullptr, 0xFFFFFFFF);
      context->OMSetDepthStencilState(depthTest ? lessEqual.Get() : nullptr, 0);
      Draw(list);
      context->OMSetRenderTargets(0, nullptr, nullptr);
      return ReadBack(target.Get());
    };
    std::vector<uint8_t> expected;
    {
      const swsimd::ScopedWidthForTests scope(swsimd::Width::kBaseline);
      aids->SetThreadCount(1);
      expected = draw();
    }
    ASSERT_FALSE(expected.empty());
    for (const swsimd::Width width : Widths()) {
      const swsimd::ScopedWidthForTests scope(width);
      for (const unsigned threads : {1u, 2u, 3u, 8u}) {
        aids->SetThreadCount(threads);
        EXPECT_TRUE(draw() == expected) << (depthTest ? "depth test, " : "") << swsimd::NameOf(width) << ", " << threads
                                        << " threads";
      }
    }
  }
}

}  // namespace
