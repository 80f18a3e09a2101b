// Coverage, interpolation, clipping, culling, scissor and topologies, against CPU references.
#include <algorithm>
#include <limits>
#include <random>

#include "Codec.h"
#include "ProgramFixture.h"

namespace {

using Color = std::array<float, 4>;

TEST_F(DrawTest, RectanglesCoverThePixelsWhoseCentresTheyContainByTheTopLeftRule) {
  constexpr UINT kSize = 8;
  struct Case {
    float x0, y0, x1, y1;    // pixel coordinates
    int px0, py0, px1, py1;  // covered pixels, half-open
  };
  const Case cases[] = {
      {0, 0, 4, 4, 0, 0, 4, 4},
      {0.5f, 0.5f, 4.5f, 4.5f, 0, 0, 4, 4},  // left and top edges on centres take them; right and bottom do not
      {0.6f, 0.6f, 4.4f, 4.4f, 1, 1, 4, 4},
      {2.5f, 1.5f, 2.5f, 6.5f, 0, 0, 0, 0},  // no area
      {-3, -3, 20, 20, 0, 0, 8, 8},
  };
  for (const Case& c : cases) {
    Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
    const Color one{1, 1, 1, 1};
    Draw({At(c.x0, c.y0, kSize, kSize, one), At(c.x1, c.y0, kSize, kSize, one), At(c.x0, c.y1, kSize, kSize, one),
          At(c.x1, c.y0, kSize, kSize, one), At(c.x1, c.y1, kSize, kSize, one), At(c.x0, c.y1, kSize, kSize, one)});
    const std::vector<uint8_t> bytes = ReadBack(target.Get());
    for (int y = 0; y < static_cast<int>(kSize); ++y) {
      for (int x = 0; x < static_cast<int>(kSize); ++x) {
        const bool inside = x >= c.px0 && x < c.px1 && y >= c.py0 && y < c.py1;
        EXPECT_EQ(Pixel(bytes, kSize, x, y)[0], inside ? 1.0f : 0.0f)
            << "rect " << c.x0 << "," << c.y0 << " pixel " << x << "," << y;
      }
    }
  }
}

// A jittered grid of vertices, some exactly on pixel centres and edges, split into triangles in
// both diagonal directions: with additive blending every pixel must end up covered exactly once.
TEST_F(DrawTest, TrianglesSharingEdgesCoverEveryPixelOnce) {
  constexpr UINT kSize = 32;
  Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
  // Additive, so that a pixel covered twice shows 2.
  Com<ID3D11BlendState> blend = Blend(D3D11_BLEND_ONE, D3D11_BLEND_ONE);
  context->OMSetBlendState(blend.Get(), nullptr, 0xFFFFFFFF);
  constexpr int kCells = 5;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> jitter(-2, 2);
  float gx[kCells + 1][kCells + 1], gy[kCells + 1][kCells + 1];
  for (int j = 0; j <= kCells; ++j) {
    for (int i = 0; i <= kCells; ++i) {
      const bool border = i == 0 || j == 0 || i == kCells || j == kCells;
      const float step = static_cast<float>(kSize) / kCells;
      // Interior vertices land on quarter pixels: centres, edges and between.
      gx[j][i] = i == 0 ? -1.0f : i == kCells ? kSize + 1.0f : i * step + (border ? 0 : jitter(random) * 0.25f);
      gy[j][i] = j == 0 ? -1.0f : j == kCells ? kSize + 1.0f : j * step + (border ? 0 : jitter(random) * 0.25f);
      gx[j][i] = std::round(gx[j][i] * 4) / 4 + 0.5f * ((i + j) % 2);
    }
  }
  std::vector<TestVertex> vertices;
  const Color one{1, 1, 1, 1};
  auto v = [&](int i, int j) { return At(gx[j][i], gy[j][i], kSize, kSize, one); };
  for (int j = 0; j < kCells; ++j) {
    for (int i = 0; i < kCells; ++i) {
      if ((i + j) % 2) {
        vertices.insert(vertices.end(), {v(i, j), v(i + 1, j), v(i + 1, j + 1), v(i, j), v(i + 1, j + 1), v(i, j + 1)});
      } else {
        vertices.insert(vertices.end(), {v(i, j), v(i + 1, j), v(i, j + 1), v(i + 1, j), v(i + 1, j + 1), v(i, j + 1)});
      }
    }
  }
  Draw(vertices);
  const std::vector<uint8_t> bytes = ReadBack(target.Get());
  for (UINT y = 0; y < kSize; ++y) {
    for (UINT x = 0; x < kSize; ++x) ASSERT_EQ(Pixel(bytes, kSize, x, y)[0], 1.0f) << x << "," << y;
  }
}

// Screen-space barycentrics of a pixel centre, then the perspective-correct attribute.
float PerspectiveReference(const TestVertex v[3], float px, float py, UINT size, int component) {
  float sx[3], sy[3];
  for (int i = 0; i < 3; ++i) {
    sx[i] = (v[i].position[0] / v[i].position[3] + 1) * 0.5f * size;
    sy[i] = (1 - v[i].position[1] / v[i].position[3]) * 0.5f * size;
  }
  const double area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
  const double b1 = ((px - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (py - sy[0])) / area;
  const double b2 = ((sx[1] - sx[0]) * (py - sy[0]) - (px - sx[0]) * (sy[1] - sy[0])) / area;
  const double b[3] = {1 - b1 - b2, b1, b2};
  double num = 0, den = 0;
  for (int i = 0; i < 3; ++i) {
    num += b[i] * v[i].texcoord[component] / v[i].position[3];
    den += b[i] / v[i].position[3];
  }
  return static_cast<float>(num / den);
}

TEST_F(DrawTest, AttributesArePerspectiveCorrect) {
  constexpr UINT kSize = 16;
  Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
  const TestVertex tri[3] = {At(-2, -2, kSize, kSize, {0, 0, 1, 0}, 0.2f, 1.0f),
                             At(30, -2, kSize, kSize, {1, 0, 0, 0}, 0.5f, 4.0f),
                             At(-2, 30, kSize, kSize, {0, 1, 0, 1}, 0.9f, 2.0f)};
  Draw({tri[0], tri[1], tri[2]});
  const std::vector<uint8_t> bytes = ReadBack(target.Get());
  for (UINT y = 0; y < kSize; y += 3) {
    for (UINT x = 0; x < kSize; x += 3) {
      if (x + y > 12) continue;  // well inside the triangle
      const Color p = Pixel(bytes, kSize, x, y);
      for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(p[c], PerspectiveReference(tri, x + 0.5f, y + 0.5f, kSize, c), 1e-4f) << x << "," << y;
      }
    }
  }
}

// When w is the same at every vertex the device works w out once for the primitive instead of at
// every pixel. Scaling a whole triangle's clip coordinates by a power of two scales every
// intermediate value exactly, so the bytes are those of w = 1; any other constant w still
// interpolates as the reference does.
TEST_F(DrawTest, AConstantWInterpolatesAsWOfOne) {
  constexpr UINT kSize = 16;
  auto drawWith = [&](float w) {
    Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
    const TestVertex tri[3] = {At(-2, -2, kSize, kSize, {0.1f, 0.3f, 0.7f, 1.0f}, 0.25f, w),
                               At(30, -2, kSize, kSize, {0.9f, 0.2f, 0.4f, 0.0f}, 0.5f, w),
                               At(-2, 30, kSize, kSize, {0.3f, 0.8f, 0.1f, 0.5f}, 0.75f, w)};
    Draw({tri[0], tri[1], tri[2]});
    return std::make_pair(ReadBack(target.Get()), std::vector<TestVertex>(tri, tri + 3));
  };
  const std::vector<uint8_t> one = drawWith(1.0f).first;
  for (float w : {2.0f, 0.25f}) EXPECT_EQ(drawWith(w).first, one) << "w = " << w;
  const auto [bytes, tri] = drawWith(3.0f);
  for (UINT y = 0; y < kSize; ++y) {
    for (UINT x = 0; x < kSize; ++x) {
      if (x + y > 26) continue;  // inside the triangle
      const Color p = Pixel(bytes, kSize, x, y);
      for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(p[c], PerspectiveReference(tri.data(), x + 0.5f, y + 0.5f, kSize, c), 1e-5f) << x << "," << y;
      }
    }
  }
}

// The kit's oversized triangle and one far beyond the guard band both interpolate like the
// rectangle they stand for.
TEST_F(DrawTest, OversizedTrianglesInterpolateAcrossTheTarget) {
  constexpr UINT kSize = 16;
  for (float scale : {1.0f, 4000.0f}) {
    Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
    const float k = 2 * scale;  // the kit's triangle for scale 1: (-1, 1), (-1, -3), (3, 1)
    Draw({{{-1, 1, 0.5f, 1}, {0, 0, 0, 0}},
          {{-1, 1 - 2 * k, 0.5f, 1}, {0, k, 0, 0}},
          {{2 * k - 1, 1, 0.5f, 1}, {k, 0, 0, 0}}});
    // The texture coordinate runs 0..1 across the target on both axes.
    const std::vector<uint8_t> bytes = ReadBack(target.Get());
    for (UINT y = 0; y < kSize; ++y) {
      for (UINT x = 0; x < kSize; ++x) {
        const Color p = Pixel(bytes, kSize, x, y);
        EXPECT_NEAR(p[0], (x + 0.5f) / kSize, scale > 1 ? 1e-3f : 1e-5f) << scale;
        EXPECT_NEAR(p[1], (y + 0.5f) / kSize, scale > 1 ? 1e-3f : 1e-5f) << scale;
      }
    }
  }
}

TEST_F(DrawTest, TheNearPlaneCutsWhatLiesInFrontOfIt) {
  constexpr UINT kSize = 16;
  Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
  // Depth runs from -1 at the left to +1 at the right edge: the left half lies before the near
  // plane. One vertex has w below zero (behind the eye), which must not flip anything.
  const Color one{1, 1, 1, 1};
  Draw({{{-1, 1, -1, 1}, {1, 1, 1, 1}},
        {{1, 1, 1, 1}, {1, 1, 1, 1}},
        {{-1, -1, -1, 1}, {1, 1, 1, 1}},
        {{1, 1, 1, 1}, {1, 1, 1, 1}},
        {{1, -1, 1, 1}, {1, 1, 1, 1}},
        {{-1, -1, -1, 1}, {1, 1, 1, 1}}});
  const std::vector<uint8_t> bytes = ReadBack(target.Get());
  for (UINT y = 0; y < kSize; ++y) {
    for (UINT x = 0; x < kSize; ++x) {
      EXPECT_EQ(Pixel(bytes, kSize, x, y)[0], x >= kSize / 2 ? 1.0f : 0.0f) << x << "," << y;
    }
  }
  (void)one;

  // A vertex behind the eye (w < 0): what remains is the part of the triangle with w > 0. The
  // reference solves for the homogeneous weights of each pixel centre: it is covered when all
  // three are positive (pixels too close to an edge to decide in floats are skipped).
  Com<ID3D11Texture2D> second = MakeTarget(kSize, kSize);
  const float v[3][4] = {{-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}, {0, -3, -0.5f, -1}};
  Draw({{{v[0][0], v[0][1], v[0][2], v[0][3]}, {1, 1, 1, 1}},
        {{v[1][0], v[1][1], v[1][2], v[1][3]}, {1, 1, 1, 1}},
        {{v[2][0], v[2][1], v[2][2], v[2][3]}, {1, 1, 1, 1}}});
  const std::vector<uint8_t> clipped = ReadBack(second.Get());
  int covered = 0;
  for (UINT y = 0; y < kSize; ++y) {
    for (UINT x = 0; x < kSize; ++x) {
      const double X = (x + 0.5) / kSize * 2 - 1, Y = 1 - (y + 0.5) / kSize * 2;
      // Cramer's rule on columns (x_i, y_i, w_i).
      auto det = [](const double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
      };
      double m[3][3];
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m[r][c] = v[c][r == 2 ? 3 : r];
      }
      const double d = det(m);
      double k[3];
      for (int c = 0; c < 3; ++c) {
        double mc[3][3];
        for (int r = 0; r < 3; ++r) {
          for (int cc = 0; cc < 3; ++cc) mc[r][cc] = cc == c ? (r == 0 ? X : r == 1 ? Y : 1.0) : m[r][cc];
        }
        k[c] = det(mc) / d;
      }
      if (std::min({std::fabs(k[0]), std::fabs(k[1]), std::fabs(k[2])}) < 1e-3) continue;
      const bool inside = k[0] > 0 && k[1] > 0 && k[2] > 0;
      covered += inside;
      EXPECT_EQ(Pixel(clipped, kSize, x, y)[0] > 0.5f, inside) << x << "," << y;
    }
  }
  EXPECT_GT(covered, 0);
}

TEST_F(DrawTest, CullModesFollowTheWindingAndTheFrontFaceRule) {
  constexpr UINT kSize = 8;
  struct Case {
    D3D11_CULL_MODE cull;
    BOOL frontCounterClockwise;
    bool clockwise;
    bool drawn;
  };
  const Case cases[] = {
      {D3D11_CULL_NONE, FALSE, true, true},   {D3D11_CULL_NONE, FALSE, false, true},
      {D3D11_CULL_BACK, FALSE, true, true},   {D3D11_CULL_BACK, FALSE, false, false},
      {D3D11_CULL_FRONT, FALSE, true, false}, {D3D11_CULL_FRONT, FALSE, false, true},
      {D3D11_CULL_BACK, TRUE, true, false},   {D3D11_CULL_BACK, TRUE, false, true},
  };
  for (const Case& c : cases) {
    Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
    D3D11_RASTERIZER_DESC desc{D3D11_FILL_SOLID, c.cull, c.frontCounterClockwise, 0, 0, 0, TRUE, FALSE, FALSE, FALSE};
    Com<ID3D11RasterizerState> state;
    ASSERT_EQ(device->CreateRasterizerState(&desc, &state), S_OK);
    context->RSSetState(state.Get());
    const Color one{1, 1, 1, 1};
    // Clockwise on screen: top-left, top-right, bottom-left.
    const TestVertex a = At(0, 0, kSize, kSize, one), b = At(8, 0, kSize, kSize, one), d = At(0, 8, kSize, kSize, one);
    c.clockwise ? Draw({a, b, d}) : Draw({a, d, b});
    EXPECT_EQ(Pixel(ReadBack(target.Get()), kSize, 1, 1)[0], c.drawn ? 1.0f : 0.0f)
        << c.cull << " " << c.frontCounterClockwise << " " << c.clockwise;
  }
}

TEST_F(DrawTest, ScissorLimitsTheWrittenPixels) {
  constexpr UINT kSize = 16;
  Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
  D3D11_RASTERIZER_DESC desc{D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0, 0, TRUE, TRUE, FALSE, FALSE};
  Com<ID3D11RasterizerState> state;
  ASSERT_EQ(device->CreateRasterizerState(&desc, &state), S_OK);
  context->RSSetState(state.Get());
  const D3D11_RECT rect{3, 5, 11, 7};
  context->RSSetScissorRects(1, &rect);
  const Color one{1, 1, 1, 1};
  Draw({At(-1, -1, kSize, kSize, one), At(40, -1, kSize, kSize, one), At(-1, 40, kSize, kSize, one)});
  const std::vector<uint8_t> bytes = ReadBack(target.Get());
  for (UINT y = 0; y < kSize; ++y) {
    for (UINT x = 0; x < kSize; ++x) {
      const bool inside = x >= 3 && x < 11 && y >= 5 && y < 7;
      EXPECT_EQ(Pixel(bytes, kSize, x, y)[0], inside ? 1.0f : 0.0f) << x << "," << y;
    }
  }
}

TEST_F(DrawTest, TopologiesAndIndexFormatsDrawTheSameQuad) {
  constexpr UINT kSize = 8;
  auto v = [&](float x, float y) { return At(x, y, kSize, kSize, {x / 8, y / 8, 1, 1}); };
  const std::vector<TestVertex> corners = {v(1, 1), v(7, 1), v(1, 6), v(7, 6)};
  Com<ID3D11Texture2D> listTarget = MakeTarget(kSize, kSize);
  Draw({corners[0], corners[1], corners[2], corners[1], corners[3], corners[2]});
  const std::vector<uint8_t> expected = ReadBack(listTarget.Get());

  Com<ID3D11Texture2D> stripTarget = MakeTarget(kSize, kSize);
  Draw(corners, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  EXPECT_EQ(ReadBack(stripTarget.Get()), expected);

  for (DXGI_FORMAT format : {DXGI_FORMAT_R16_UINT, DXGI_FORMAT_R32_UINT}) {
    // Indices offset by a base vertex of -2, past two unused vertices at the start.
    std::vector<TestVertex> vertices = {v(0, 0), v(0, 0)};
    vertices.insert(vertices.end(), corners.begin(), corners.end());
    std::vector<uint32_t> indices;
    for (uint32_t index : {2, 3, 4, 3, 5, 4}) indices.push_back(index + 2);  // base vertex -2 below
    const Com<ID3D11Buffer> indexBuffer = BindIndices(indices, format);
    ASSERT_TRUE(indexBuffer);
    const Com<ID3D11Buffer> vertexBuffer = BindVertices(vertices);
    ASSERT_TRUE(vertexBuffer);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    Com<ID3D11Texture2D> fresh = MakeTarget(kSize, kSize);
    context->DrawIndexed(6, 0, -2);
    EXPECT_EQ(ReadBack(fresh.Get()), expected) << format;
  }
}

// Viewports and vertices with infinities, NaN or absurd sizes draw what is sensible (or nothing)
// and never crash; the sanitizer build checks the conversions.
TEST_F(DrawTest, UnreasonableViewportsAndPositionsAreSurvived) {
  constexpr UINT kSize = 8;
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const D3D11_VIEWPORT viewports[] = {{nan, 0, 8, 8, 0, 1},    {0, 0, inf, 8, 0, 1}, {0, 0, 1e30f, 1e30f, 0, 1},
                                      {-1e30f, 0, 8, 8, 0, 1}, {0, 0, -8, 8, 0, 1},  {0, 0, 8, 8, nan, 1}};
  const std::array<float, 4> one{1, 1, 1, 1};
  for (const D3D11_VIEWPORT& viewport : viewports) {
    Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
    context->RSSetViewports(1, &viewport);
    Draw({At(0, 0, kSize, kSize, one), At(16, 0, kSize, kSize, one), At(0, 16, kSize, kSize, one)});
  }
  Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
  Draw({{{nan, 0, 0.5f, 1}, {1, 1, 1, 1}},
        {{1, 1, 0.5f, 1}, {1, 1, 1, 1}},
        {{-1, -1, 0.5f, 1}, {1, 1, 1, 1}},
        {{inf, 0, 0.5f, 1}, {1, 1, 1, 1}},
        {{1, 1, 0.5f, inf}, {1, 1, 1, 1}},
        {{-1, -1, 0.5f, 1}, {1, 1, 1, 1}},
        {{1, 1, 0.5f, 1}, {1, 1, 1, 1}},
        {{-1e30f, -1, 0.5f, 1}, {1, 1, 1, 1}},
        {{1, -1, 0.5f, 1}, {1, 1, 1, 1}}});
  Draw({{{nan, 0, 0.5f, 1}, {1, 1, 1, 1}}, {{0, 0, 0.5f, 0}, {1, 1, 1, 1}}}, D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
  // The last triangle, with a vertex far outside the guard band, still reaches the pixels it covers.
  EXPECT_EQ(Pixel(ReadBack(target.Get()), kSize, 0, 7)[0], 1.0f);
}

// A cut index ends a strip; the next strip starts with even winding again (both quads below are
// drawn with culling on, which a wrong winding would drop).
TEST_F(DrawTest, StripCutsRestartTheStrip) {
  constexpr UINT kSize = 8;
  D3D11_RASTERIZER_DESC desc{D3D11_FILL_SOLID, D3D11_CULL_BACK, FALSE, 0, 0, 0, TRUE, FALSE, FALSE, FALSE};
  Com<ID3D11RasterizerState> cullBack;
  ASSERT_EQ(device->CreateRasterizerState(&desc, &cullBack), S_OK);
  context->RSSetState(cullBack.Get());
  const std::array<float, 4> one{1, 1, 1, 1};
  auto v = [&](float x, float y) { return At(x, y, kSize, kSize, one); };
  // Two quads as clockwise strips: top-left, top-right, bottom-left, bottom-right.
  const std::vector<TestVertex> vertices = {v(0, 0), v(4, 0), v(0, 3), v(4, 3), v(4, 5), v(8, 5), v(4, 8), v(8, 8)};
  for (DXGI_FORMAT format : {DXGI_FORMAT_R16_UINT, DXGI_FORMAT_R32_UINT}) {
    const uint32_t cut = format == DXGI_FORMAT_R16_UINT ? 0xFFFF : 0xFFFFFFFF;
    const Com<ID3D11Buffer> indexBuffer = BindIndices({0, 1, 2, 3, cut, 4, 5, 6, 7}, format);
    ASSERT_TRUE(indexBuffer);
    const Com<ID3D11Buffer> vertexBuffer = BindVertices(vertices);
    ASSERT_TRUE(vertexBuffer);
    Com<ID3D11Texture2D> fresh = MakeTarget(kSize, kSize);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    context->DrawIndexed(9, 0, 0);
    const std::vector<uint8_t> pixels = ReadBack(fresh.Get());
    int lit = 0;
    for (UINT y = 0; y < kSize; ++y) {
      for (UINT x = 0; x < kSize; ++x) lit += Pixel(pixels, kSize, x, y)[0] != 0.0f;
    }
    EXPECT_EQ(lit, 4 * 3 + 4 * 3) << format;  // nothing between the quads
  }
}

// Half-float targets written straight from the program (no blending, no tests) hold the half
// floats of what a float target gets, pixel for pixel, on partly covered quads and on a target
// whose odd size leaves quads hanging over its right and bottom edges.
TEST_F(DrawTest, HalfFloatTargetsHoldTheRoundedProgramOutput) {
  constexpr UINT kWidth = 15, kHeight = 13;
  const std::vector<TestVertex> triangle = {At(-3, 1.3f, kWidth, kHeight, {0.1f, 2.0f, -3.0f, 1.0f}),
                                            At(17, 4.6f, kWidth, kHeight, {65504.0f, 0.3f, 1e-6f, 0.5f}),
                                            At(6.2f, 19, kWidth, kHeight, {0.7f, -0.2f, 1.0f, 0.0f})};
  Com<ID3D11Texture2D> full = MakeTarget(kWidth, kHeight);
  SetViewport(kWidth, kHeight);
  Draw(triangle);
  const std::vector<uint8_t> reference = ReadBack(full.Get());
  Com<ID3D11Texture2D> half = MakeTarget(kWidth, kHeight, DXGI_FORMAT_R16G16B16A16_FLOAT);
  Draw(triangle);
  const std::vector<uint8_t> halves = ReadBack(half.Get());
  int covered = 0;
  for (UINT y = 0; y < kHeight; ++y) {
    for (UINT x = 0; x < kWidth; ++x) {
      const std::array<float, 4> p = Pixel(reference, kWidth, x, y);
      covered += p[3] != 0.0f;
      for (int c = 0; c < 4; ++c) {
        uint16_t stored;
        std::memcpy(&stored, halves.data() + (static_cast<size_t>(y) * kWidth + x) * 8 + 2 * c, 2);
        ASSERT_EQ(stored, d3d11sw::FloatToHalf(p[c])) << x << "," << y << " channel " << c;
      }
    }
  }
  EXPECT_GT(covered, 20);
  EXPECT_LT(covered, static_cast<int>(kWidth * kHeight));
}

// Large half-float targets written without blending take a store path of their own (whole quads
// go past the cache). Blending with ONE and ZERO writes the same values through the ordinary
// path, so the two must agree byte for byte, partly covered edge quads included, on any thread count.
TEST_F(DrawTest, LargeHalfFloatTargetsStoreWhatTheBlendedPathStores) {
  constexpr UINT kSize = 1024;  // 8 MiB of RGBA16F
  const std::vector<TestVertex> triangles = {At(-7.3f, 3.1f, kSize, kSize, {0.1f, 2.0f, -3.0f, 1.0f}),
                                             At(1030.5f, 11.7f, kSize, kSize, {65504.0f, 0.3f, 1e-6f, 0.5f}),
                                             At(300.2f, 1021.4f, kSize, kSize, {0.7f, -0.2f, 1.0f, 0.0f}),
                                             At(1017.9f, 600.6f, kSize, kSize, {0.2f, 0.4f, 0.6f, 0.8f}),
                                             At(1030.5f, 1030.5f, kSize, kSize, {1.0f, 0.0f, 0.5f, 0.25f}),
                                             At(420.3f, 1002.1f, kSize, kSize, {0.9f, 0.8f, 0.7f, 0.6f})};
  D3D11_BLEND_DESC blendDesc{};
  blendDesc.RenderTarget[0] = {TRUE,
                               D3D11_BLEND_ONE,
                               D3D11_BLEND_ZERO,
                               D3D11_BLEND_OP_ADD,
                               D3D11_BLEND_ONE,
                               D3D11_BLEND_ZERO,
                               D3D11_BLEND_OP_ADD,
                               D3D11_COLOR_WRITE_ENABLE_ALL};
  Com<ID3D11BlendState> copyBlend;
  ASSERT_EQ(device->CreateBlendState(&blendDesc, &copyBlend), S_OK);
  for (UINT threads : {1u, 8u}) {
    aids->SetThreadCount(threads);
    std::vector<uint8_t> results[2];
    for (int blended = 0; blended < 2; ++blended) {
      Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize, DXGI_FORMAT_R16G16B16A16_FLOAT);
      context->OMSetBlendState(blended ? copyBlend.Get() : nullptr, nullptr, 0xFFFFFFFF);
      Draw(triangles);
      results[blended] = ReadBack(target.Get());
    }
    context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
    ASSERT_EQ(results[0].size(), size_t{kSize} * kSize * 8);
    EXPECT_TRUE(results[0] == results[1]) << threads << " threads";
    // Both triangles drew: neither the first nor the last rows are left empty.
    const auto lit = [&](UINT x, UINT y) {
      uint64_t texel;
      std::memcpy(&texel, results[0].data() + (size_t{y} * kSize + x) * 8, 8);
      return texel != 0;
    };
    EXPECT_TRUE(lit(500, 20));
    EXPECT_TRUE(lit(900, 1000));
    EXPECT_FALSE(lit(2, 1020));
  }
}

TEST_F(DrawTest, PointsDrawOnePixelEach) {
  constexpr UINT kSize = 8;
  Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
  Draw({At(2.5f, 3.5f, kSize, kSize, {1, 0, 0, 1}), At(6.2f, 0.9f, kSize, kSize, {0, 1, 0, 1})},
       D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
  const std::vector<uint8_t> bytes = ReadBack(target.Get());
  int lit = 0;
  for (UINT y = 0; y < kSize; ++y) {
    for (UINT x = 0; x < kSize; ++x) lit += Pixel(bytes, kSize, x, y)[3] != 0.0f;
  }
  EXPECT_EQ(lit, 2);
  EXPECT_EQ(Pixel(bytes, kSize, 2, 3), (Color{1, 0, 0, 1}));
  EXPECT_EQ(Pixel(bytes, kSize, 6, 0), (Color{0, 1, 0, 1}));
}

}  // namespace
