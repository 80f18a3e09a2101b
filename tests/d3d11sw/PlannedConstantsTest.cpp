// Values that are the same at every pixel of a primitive (varyings whose three vertices agree) are
// written into the span slots once when the primitive's quads start, not quad by quad. Many small
// triangles, each with its own constants in several varyings, drawn through a span program: every
// quad of every triangle, in whichever slot of a span it lands, must read its own triangle's
// constants, never those a slot kept from the triangle before.
#include <cmath>
#include <random>
#include <vector>

#include "ProgramFixture.h"

namespace planned_constants_test {

constexpr int kVaryings = 3;

// Vertex: varying 0 is TEXCOORD0 as it is (its .xy differ per vertex); varyings 1 and 2 are made
// from TEXCOORD0 .zw alone, which all three vertices of a triangle share.
inline constexpr swprog::ProgramDecl kVertex{
    "test.vs.planned", swprog::Stage::kVertex, testprog::kPositionTexInputs, {}, {}, kVaryings, 0};
void PlannedVertex(const swprog::Env&, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  const float* t = in.attributes[1];
  for (int c = 0; c < 4; ++c) out.position[c] = in.attributes[0][c], out.varyings[0][c] = t[c];
  const float v1[4] = {t[2], t[3], 2.0f * t[2], 4.0f * t[3]};
  const float v2[4] = {t[3], -t[2], 0.5f, t[2] + 8.0f};
  for (int c = 0; c < 4; ++c) out.varyings[1][c] = v1[c], out.varyings[2][c] = v2[c];
}

// Pixel: a colour from varyings 1 and 2 and the varying varying 0 .x times 0, so that a constant
// a slot kept from another triangle shows.
inline constexpr swprog::ProgramDecl kPixel{"test.ps.planned", swprog::Stage::kPixel, {}, {}, {}, kVaryings, 1};
void PlannedQuad(const swprog::Env&, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  for (int l = 0; l < swprog::kLanes; ++l) {
    out.colors[0].x[l] = in.varyings[1].x[l] + 0.0f * in.varyings[0].x[l];
    out.colors[0].y[l] = in.varyings[1].w[l];
    out.colors[0].z[l] = in.varyings[2].y[l];
    out.colors[0].w[l] = in.varyings[2].w[l];
  }
}
void PlannedSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  for (uint32_t q = 0; q < quads; ++q) PlannedQuad(env, in[q], out[q]);
}

class PlannedConstantsTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterVertexKernel(kVertex.kernel, &PlannedVertex));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kPixel.kernel, &PlannedQuad, &PlannedSpan));
    const std::vector<uint8_t> vs = testprog::Blob(kVertex);
    ASSERT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, &vertex), S_OK);
    context->VSSetShader(vertex.Get(), nullptr, 0);
    SetPixelProgram(kPixel);
  }
  void TearDown() override {
    aids->SetThreadCount(0);
    DrawTest::TearDown();
  }
  Com<ID3D11VertexShader> vertex;
};

// Triangles of 1 to 40-odd quads, one to a cell (so that no two overlap), with w of 1 or one w
// for the whole triangle, constants that are small dyadic numbers (exact through the planes),
// drawn on one thread and on three. A covered pixel must hold its own triangle's constants; every
// triangle must cover something.
TEST_F(PlannedConstantsTest, EveryQuadReadsItsOwnTrianglesConstantsInEverySlot) {
  constexpr UINT kWidth = 192, kHeight = 96;
  constexpr int kCell = 16;
  constexpr float kBackground = -7.0f;
  std::mt19937 random(91);
  std::uniform_int_distribution<int> size(2, 14), shift(0, 15), constant(-64, 64);
  struct Triangle {
    int cellX, cellY;
    float z, w;  // TEXCOORD0 .zw
  };
  std::vector<Triangle> triangles;
  std::vector<TestVertex> list;
  for (int cy = 0; cy < static_cast<int>(kHeight) / kCell; ++cy) {
    for (int cx = 0; cx < static_cast<int>(kWidth) / kCell; ++cx) {
      Triangle t{cx, cy, static_cast<float>(constant(random)) / 8.0f, static_cast<float>(constant(random)) / 4.0f};
      triangles.push_back(t);
      const float x0 = static_cast<float>(cx * kCell) + 0.5f + static_cast<float>(shift(random) % 2);
      const float y0 = static_cast<float>(cy * kCell) + 0.5f + static_cast<float>(shift(random) % 2);
      const float a = static_cast<float>(size(random)), b = static_cast<float>(size(random));
      const float clipW = (cx + cy) % 3 == 0 ? 2.0f : 1.0f;
      const float xs[3] = {x0, x0 + a, (cx % 2 == 0) ? x0 : x0 + a};
      const float ys[3] = {y0, y0, y0 + b};
      for (int i = 0; i < 3; ++i) {
        list.push_back(At(xs[i], ys[i], kWidth, kHeight,
                          {static_cast<float>(shift(random)), static_cast<float>(shift(random)), t.z, t.w}, 0.5f,
                          clipW));
      }
    }
  }
  for (const unsigned threads : {1u, 3u}) {
    aids->SetThreadCount(threads);
    const Com<ID3D11Texture2D> target = MakeTarget(kWidth, kHeight);
    const float clear[4] = {kBackground, kBackground, kBackground, kBackground};
    context->ClearRenderTargetView(targetView.Get(), clear);
    Draw(list);
    const std::vector<uint8_t> bytes = ReadBack(target.Get());
    int wrong = 0;
    for (const Triangle& t : triangles) {
      const std::array<float, 4> want = {t.z, 4.0f * t.w, -t.z, t.z + 8.0f};
      int covered = 0;
      for (int y = t.cellY * kCell; y < (t.cellY + 1) * kCell; ++y) {
        for (int x = t.cellX * kCell; x < (t.cellX + 1) * kCell; ++x) {
          const std::array<float, 4> got = Pixel(bytes, kWidth, static_cast<UINT>(x), static_cast<UINT>(y));
          if (got[0] == kBackground && got[1] == kBackground && got[2] == kBackground && got[3] == kBackground) {
            continue;
          }
          ++covered;
          bool same = true;
          for (int c = 0; c < 4; ++c) same &= std::fabs(got[c] - want[c]) <= 1e-6f * (1.0f + std::fabs(want[c]));
          if (!same && ++wrong <= 5) {
            ADD_FAILURE() << threads << " thread(s): pixel (" << x << ", " << y << ") holds " << got[0] << ", "
                          << got[1] << ", " << got[2] << ", " << got[3] << "; its triangle's constants give "
                          << want[0] << ", " << want[1] << ", " << want[2] << ", " << want[3];
          }
        }
      }
      EXPECT_GT(covered, 0) << "the triangle of cell (" << t.cellX << ", " << t.cellY << ") covers nothing";
    }
    EXPECT_EQ(wrong, 0) << threads << " thread(s)";
  }
}

}  // namespace planned_constants_test
