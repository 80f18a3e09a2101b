// A set-up primitive carries the planes of as many varyings as its draw's pixel program reads, and
// primitives of a draw lie as far apart as that count needs. Draws with no varying, one, two and
// every one a program may have, triangles and points, one after the other on one context: every
// varying must follow its own vertices' values, and a large list (shaded, set up and binned on the
// pool, in lists kept from one draw to the next) must give one thread's bytes. The list itself
// must keep every primitive whole through growing, clearing and a new varying count.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Draw.h"
#include "ProgramFixture.h"

// Named: the area builds its tests as one unit, where other files have a Tri and a Covers too.
namespace varying_count_test {

using Color = std::array<float, 4>;
constexpr int kVaryings = swprog::kMaxVaryings;

// Vertex: every varying from TEXCOORD0, each with its own mix of the four components, so that
// planes mistaken for one another give other values.
inline constexpr swprog::ProgramDecl kSpreadVertex{
    "test.vs.spread", swprog::Stage::kVertex, testprog::kPositionTexInputs, {}, {}, kVaryings, 0};
float SpreadValue(const float t[4], int v, int c) { return t[(c + v) % 4] * static_cast<float>(v + 1) + 0.25f * v; }
void SpreadVertex(const swprog::Env&, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  for (int c = 0; c < 4; ++c) out.position[c] = in.attributes[0][c];
  for (int v = 0; v < kVaryings; ++v) {
    for (int c = 0; c < 4; ++c) out.varyings[v][c] = SpreadValue(in.attributes[1], v, c);
  }
}

// Pixel: reads N varyings and writes varying t to target t; without varyings, one constant colour.
constexpr Color kNoVaryingColour{0.5f, 0.25f, 0.125f, 1.0f};
template <int N>
void CopyVaryings(const swprog::Env&, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  if (N == 0) {
    for (int l = 0; l < swprog::kLanes; ++l) {
      out.colors[0].x[l] = kNoVaryingColour[0], out.colors[0].y[l] = kNoVaryingColour[1];
      out.colors[0].z[l] = kNoVaryingColour[2], out.colors[0].w[l] = kNoVaryingColour[3];
    }
  }
  for (int t = 0; t < N; ++t) out.colors[t] = in.varyings[t];
}
constexpr swprog::ProgramDecl kCopy0{"test.ps.copy0", swprog::Stage::kPixel, {}, {}, {}, 0, 1};
constexpr swprog::ProgramDecl kCopy1{"test.ps.copy1", swprog::Stage::kPixel, {}, {}, {}, 1, 1};
constexpr swprog::ProgramDecl kCopy2{"test.ps.copy2", swprog::Stage::kPixel, {}, {}, {}, 2, 2};
constexpr swprog::ProgramDecl kCopy8{"test.ps.copy8", swprog::Stage::kPixel, {}, {}, {}, kVaryings, kVaryings};
const swprog::ProgramDecl& CopyProgram(int varyings) {
  return varyings == 0 ? kCopy0 : varyings == 1 ? kCopy1 : varyings == 2 ? kCopy2 : kCopy8;
}

// A triangle in pixels on the device's 1/256 grid, with TEXCOORD0 and clip-space w per vertex.
struct Tri {
  double x[3], y[3];
  Color t[3];
  float w[3];
};

// The top-left rule, in 256ths of a pixel, on the triangle turned clockwise on screen.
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
    if (side < 0 || (side == 0 && !((dy == 0 && dx > 0) || dy < 0))) return false;
  }
  return true;
}

// Varying v at pixel (px, py)'s centre, perspective-correct (value / w and 1 / w linear on screen).
Color Interpolated(const Tri& t, int v, int px, int py) {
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
    for (int i = 0; i < 3; ++i) sum += l[i] * SpreadValue(t.t[i].data(), v, k) / t.w[i];
    c[k] = static_cast<float>(sum / oneOverW);
  }
  return c;
}

bool Near(const Color& got, const Color& want) {
  for (int k = 0; k < 4; ++k) {
    if (!(std::fabs(got[k] - want[k]) <= 2e-4f * (1.0f + std::fabs(want[k])))) return false;
  }
  return true;
}

class VaryingCountTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    d3d11sw::RegisterVertexKernel(kSpreadVertex.kernel, &SpreadVertex);
    d3d11sw::RegisterPixelKernel(kCopy0.kernel, &CopyVaryings<0>);
    d3d11sw::RegisterPixelKernel(kCopy1.kernel, &CopyVaryings<1>);
    d3d11sw::RegisterPixelKernel(kCopy2.kernel, &CopyVaryings<2>);
    d3d11sw::RegisterPixelKernel(kCopy8.kernel, &CopyVaryings<kVaryings>);
    const std::vector<uint8_t> vs = testprog::Blob(kSpreadVertex);
    ASSERT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, &spread), S_OK);
    context->VSSetShader(spread.Get(), nullptr, 0);
  }
  void TearDown() override {
    aids->SetThreadCount(0);
    DrawTest::TearDown();
  }

  // Draws the list with the program reading `varyings` varyings into as many fresh RGBA32F
  // targets (one without varyings), and reads them back.
  std::vector<std::vector<uint8_t>> DrawInto(int varyings, UINT width, UINT height, const std::vector<TestVertex>& list,
                                             D3D11_PRIMITIVE_TOPOLOGY topology) {
    SetPixelProgram(CopyProgram(varyings));
    const int targets = std::max(varyings, 1);
    std::vector<Com<ID3D11Texture2D>> textures;
    std::vector<Com<ID3D11RenderTargetView>> views;
    std::vector<ID3D11RenderTargetView*> bound;
    for (int t = 0; t < targets; ++t) {
      textures.push_back(MakeTexture2D(width, height, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_RENDER_TARGET));
      views.emplace_back();
      EXPECT_EQ(device->CreateRenderTargetView(textures.back().Get(), nullptr, &views.back()), S_OK);
      bound.push_back(views.back().Get());
    }
    context->OMSetRenderTargets(static_cast<UINT>(targets), bound.data(), nullptr);
    SetViewport(width, height);
    Draw(list, topology);
    context->OMSetRenderTargets(0, nullptr, nullptr);
    std::vector<std::vector<uint8_t>> bytes;
    for (const Com<ID3D11Texture2D>& texture : textures) bytes.push_back(ReadBack(texture.Get()));
    return bytes;
  }

  static TestVertex Vertex(double x, double y, const Color& t, float w, UINT width, UINT height) {
    return At(static_cast<float>(x), static_cast<float>(y), width, height, t, 0.5f, w);
  }

  Com<ID3D11VertexShader> spread;
};

// One triangle per cell of a grid over tile borders and the target's partial tiles, w per vertex;
// then one point per cell. Every varying of every covered pixel must be its own interpolated
// value, on one thread and on three, for each varying count in turn on one context.
TEST_F(VaryingCountTest, EveryVaryingFollowsItsVerticesWhateverTheDrawReads) {
  constexpr UINT kWidth = 140, kHeight = 19;
  constexpr int kCell = 9;
  std::mt19937 random(23);
  std::uniform_int_distribution<int> offset(0, 31), extent(12, 112);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f), depth(0.5f, 4.0f);
  std::vector<Tri> tris;
  std::vector<Tri> points;  // x[0], y[0] a pixel centre, t[0] and w[0] its vertex
  for (int cy = 0; cy + kCell <= static_cast<int>(kHeight); cy += kCell) {
    for (int cx = 0; cx + kCell <= static_cast<int>(kWidth); cx += kCell) {
      Tri t{};
      const double x = cx + offset(random) / 16.0, y = cy + offset(random) / 16.0;
      const double a = extent(random) / 16.0, b = extent(random) / 16.0;
      const bool flip = (cx / kCell + cy / kCell) % 2 != 0;
      t.x[0] = x, t.y[0] = y;
      t.x[1] = x + a, t.y[1] = flip ? y + b : y;
      t.x[2] = flip ? x : x + a, t.y[2] = y + b;
      for (int i = 0; i < 3; ++i) {
        t.t[i] = {value(random), value(random), value(random), value(random)};
        t.w[i] = (cx / kCell) % 2 == 0 ? 1.0f : depth(random);
      }
      tris.push_back(t);
      Tri p{};
      p.x[0] = cx + 4.5, p.y[0] = cy + 4.5;
      p.t[0] = {value(random), value(random), value(random), value(random)};
      p.w[0] = (cx / kCell) % 2 == 0 ? 1.0f : depth(random);
      points.push_back(p);
    }
  }
  std::vector<TestVertex> triangleList, pointList;
  for (const Tri& t : tris) {
    for (int i = 0; i < 3; ++i) triangleList.push_back(Vertex(t.x[i], t.y[i], t.t[i], t.w[i], kWidth, kHeight));
  }
  for (const Tri& p : points) pointList.push_back(Vertex(p.x[0], p.y[0], p.t[0], p.w[0], kWidth, kHeight));

  for (const unsigned threads : {1u, 3u}) {
    aids->SetThreadCount(threads);
    for (const int varyings : {kVaryings, 0, 2, 1, kVaryings}) {
      for (const bool asPoints : {false, true}) {
        const std::vector<std::vector<uint8_t>> bytes =
            DrawInto(varyings, kWidth, kHeight, asPoints ? pointList : triangleList,
                     asPoints ? D3D11_PRIMITIVE_TOPOLOGY_POINTLIST : D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        int wrong = 0;
        size_t covered = 0;
        for (UINT y = 0; y < kHeight; ++y) {
          for (UINT x = 0; x < kWidth; ++x) {
            const Tri* owner = nullptr;
            for (const Tri& t : asPoints ? points : tris) {
              const bool in = asPoints ? std::floor(t.x[0]) == x && std::floor(t.y[0]) == y
                                       : Covers(t, static_cast<int>(x), static_cast<int>(y));
              if (in) owner = &t;
            }
            covered += owner != nullptr;
            for (size_t target = 0; target < bytes.size(); ++target) {
              Color want{};
              if (owner != nullptr && varyings == 0) want = kNoVaryingColour;
              if (owner != nullptr && varyings != 0) {
                if (asPoints) {
                  for (int c = 0; c < 4; ++c) want[c] = SpreadValue(owner->t[0].data(), static_cast<int>(target), c);
                } else {
                  want = Interpolated(*owner, static_cast<int>(target), static_cast<int>(x), static_cast<int>(y));
                }
              }
              const Color got = Pixel(bytes[target], kWidth, x, y);
              if (!Near(got, want) && ++wrong <= 3) {
                ADD_FAILURE() << varyings << " varyings, " << (asPoints ? "points" : "triangles") << ", " << threads
                              << " threads: target " << target << " pixel " << x << "," << y << " is (" << got[0]
                              << ", " << got[1] << ", " << got[2] << ", " << got[3] << "), expected (" << want[0]
                              << ", " << want[1] << ", " << want[2] << ", " << want[3] << ")";
              }
            }
          }
        }
        EXPECT_GE(covered, asPoints ? points.size() : tris.size() * 3);
        EXPECT_EQ(wrong, 0) << varyings << " varyings, " << (asPoints ? "points" : "triangles") << ", " << threads
                            << " threads";
      }
    }
  }
}

// Lists past the pool's thresholds for the vertex stage and binning, drawn one after the other
// with a varying count going up and down (the pool's jobs keep their lists from draw to draw),
// overlapping so that each pixel shows the last of its triangles: eight threads must give one
// thread's bytes in every target of every draw.
TEST_F(VaryingCountTest, LargeListsOfChangingVaryingCountsGiveOneThreadsBytes) {
  constexpr UINT kWidth = 203, kHeight = 37;
  constexpr int kTriangles = 20000;
  std::mt19937 random(41);
  std::uniform_int_distribution<int> column(0, kWidth * 16), row(0, kHeight * 16), size(4, 96);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f), depth(0.5f, 4.0f);
  std::vector<TestVertex> triangleList, pointList;
  for (int i = 0; i < kTriangles; ++i) {
    const double x = column(random) / 16.0, y = row(random) / 16.0;
    const double a = size(random) / 16.0, b = size(random) / 16.0;
    const double xs[3] = {x, x + a, x + (i % 2 == 0 ? 0.0 : a)};
    const double ys[3] = {y, y + (i % 3 == 0 ? b : 0.0), y + b};
    const float sameW = depth(random);
    for (int k = 0; k < 3; ++k) {
      const Color t{value(random), value(random), value(random), value(random)};
      triangleList.push_back(Vertex(xs[k], ys[k], t,
                                    i % 4 == 0   ? 1.0f
                                    : i % 4 == 1 ? sameW
                                                 : depth(random),
                                    kWidth, kHeight));
    }
    const Color t{value(random), value(random), value(random), value(random)};
    pointList.push_back(Vertex(column(random) / 16.0, row(random) / 16.0, t, depth(random), kWidth, kHeight));
  }
  struct Step {
    int varyings;
    bool points;
  };
  const Step steps[] = {{2, false},        {kVaryings, false}, {0, false},        {1, false},
                        {kVaryings, true}, {1, true},          {kVaryings, false}};
  std::vector<std::vector<std::vector<uint8_t>>> reference;
  for (const unsigned threads : {1u, 8u}) {
    aids->SetThreadCount(threads);
    for (size_t s = 0; s < std::size(steps); ++s) {
      const std::vector<std::vector<uint8_t>> bytes =
          DrawInto(steps[s].varyings, kWidth, kHeight, steps[s].points ? pointList : triangleList,
                   steps[s].points ? D3D11_PRIMITIVE_TOPOLOGY_POINTLIST : D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
      if (threads == 1) {
        // Not a blank: the draw reached every target.
        for (const std::vector<uint8_t>& target : bytes) {
          EXPECT_NE(std::count(target.begin(), target.end(), 0), static_cast<std::ptrdiff_t>(target.size()))
              << "step " << s;
        }
        reference.push_back(bytes);
        continue;
      }
      ASSERT_EQ(bytes.size(), reference[s].size());
      for (size_t t = 0; t < bytes.size(); ++t) {
        EXPECT_TRUE(bytes[t] == reference[s][t]) << "step " << s << " (" << steps[s].varyings << " varyings, "
                                                 << (steps[s].points ? "points" : "triangles") << "), target " << t;
      }
    }
  }
}

// A list grown a primitive at a time from nothing and from a reserve, cleared and refilled with
// another varying count, swapped and moved: every primitive keeps its own fields and planes, and
// lies where the list's spans say.
TEST(SetupListTest, PrimitivesStayWholeThroughGrowthClearsAndNewVaryingCounts) {
  const auto fill = [](d3d11sw::SetupPrimitive& p, uint32_t varyings, uint32_t tag) {
    p.minX = static_cast<int>(tag), p.maxY = -static_cast<int>(tag);
    p.edgeC[2] = int64_t{tag} << 33;
    p.depth = {static_cast<float>(tag), 0.5f, 0.25f};
    for (uint32_t k = 0; k < varyings * 4; ++k)
      p.Varyings()[k] = {static_cast<float>(tag), static_cast<float>(k), -1.0f};
  };
  const auto whole = [](const d3d11sw::SetupPrimitive& p, uint32_t varyings, uint32_t tag) {
    bool ok = p.minX == static_cast<int>(tag) && p.maxY == -static_cast<int>(tag) && p.edgeC[2] == int64_t{tag} << 33 &&
              p.depth.a == static_cast<float>(tag);
    for (uint32_t k = 0; k < varyings * 4; ++k) {
      ok = ok && p.Varyings()[k].a == static_cast<float>(tag) && p.Varyings()[k].b == static_cast<float>(k);
    }
    return ok;
  };
  d3d11sw::SetupList list;
  uint32_t tag = 1;
  // Each round: a varying count, a reserve before the first primitive (0: none), primitives.
  struct Round {
    uint32_t varyings;
    size_t reserve, count;
  };
  const Round rounds[] = {{1, 0, 300}, {kVaryings, 0, 70}, {0, 1000, 2500}, {2, 16, 900}, {kVaryings, 5, 40}};
  for (const Round& round : rounds) {
    list.clear();
    if (round.reserve != 0) list.reserve(round.reserve);
    const uint32_t first = tag;
    for (size_t i = 0; i < round.count; ++i) fill(list.Append(round.varyings), round.varyings, tag++);
    ASSERT_EQ(list.size(), round.count);
    const d3d11sw::PrimitiveSpan span = list.Span(0, list.size());
    EXPECT_EQ(span.stride, d3d11sw::SetupPrimitive::Stride(round.varyings));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(span.first) % alignof(d3d11sw::SetupPrimitive), 0u);
    int broken = 0;
    for (size_t i = 0; i < round.count; ++i) {
      broken += !whole(*span.At(i), round.varyings, first + static_cast<uint32_t>(i));
      broken += span.At(i) != &list[i];
    }
    EXPECT_EQ(broken, 0) << round.varyings << " varyings";
    const d3d11sw::PrimitiveSpan tail = list.Span(round.count / 2, round.count - round.count / 2);
    EXPECT_TRUE(whole(*tail.At(0), round.varyings, first + static_cast<uint32_t>(round.count / 2)));
  }
  d3d11sw::SetupList moved(std::move(list));
  EXPECT_EQ(moved.size(), size_t{40});
  EXPECT_TRUE(whole(moved[39], kVaryings, tag - 1));
  d3d11sw::SetupList other;
  other.swap(moved);
  EXPECT_EQ(moved.size(), size_t{0});
  EXPECT_TRUE(whole(other[0], kVaryings, tag - 40));
}

}  // namespace varying_count_test
