// A vertex program's culling batch form (swprog::VertexCullBatchKernel): it flags the vertices it
// sends to its one fixed "culled" output and leaves their outputs unwritten. The device drops a
// triangle of three flagged vertices and shades again any flagged vertex a drawn primitive needs,
// so every pixel must still be what one call per vertex gives. The culled output here is a point
// inside the target with a colour of its own, so a primitive that needs it shows whether it got it;
// the culling form writes a different, visible position into each flagged vertex's output, so a
// flagged output that reached set-up shows too.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>

#include "ProgramFixture.h"

namespace culling_batch_test {

constexpr testprog::InputDecl kInputs[] = {{"POSITION", 0, swprog::ComponentType::kFloat32, 4},
                                           {"TEXCOORD", 0, swprog::ComponentType::kFloat32, 4},
                                           {"TEXCOORD", 1, swprog::ComponentType::kFloat32, 2}};
constexpr swprog::ProgramDecl kOffering{"test.vs.culling_offer", swprog::Stage::kVertex, kInputs, {}, {}, 1, 0};
constexpr swprog::ProgramDecl kPlain{"test.vs.culling_plain", swprog::Stage::kVertex, kInputs, {}, {}, 1, 0};

// A vertex whose TEXCOORD1.x is not 0 is culled: it goes to (0.1, -0.2) in clip space with one
// colour, whatever its own position.
bool Culled(const swprog::VertexInput& in) { return in.attributes[2][0] != 0.0f; }

void Body(const swprog::VertexInput& in, swprog::VertexOutput& out) {
  std::memset(&out, 0, sizeof(out));
  if (Culled(in)) {
    out.position[0] = 0.1f;
    out.position[1] = -0.2f;
    out.position[2] = 0.5f;
    out.position[3] = 1.0f;
    out.varyings[0][0] = 0.25f;
    out.varyings[0][1] = 0.5f;
    out.varyings[0][3] = 1000.0f;  // every other vertex has alpha 1
    return;
  }
  for (int c = 0; c < 4; ++c) out.position[c] = in.attributes[0][c];
  for (int c = 0; c < 4; ++c) out.varyings[0][c] = in.attributes[1][c];
}

std::atomic<uint64_t> gSingleCalls{0};      // one-vertex calls of the offering kernel
std::atomic<uint64_t> gCullingVertices{0};  // vertices given to the culling form
std::atomic<uint64_t> gFlagged{0};          // of those, flagged

void BatchForm(const swprog::Env&, const swprog::VertexInput* in, swprog::VertexOutput* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) Body(in[i], out[i]);
}
void CullingForm(const swprog::Env&, const swprog::VertexInput* in, swprog::VertexOutput* out, uint8_t* culled,
                 uint32_t count) {
  gCullingVertices += count;
  for (uint32_t i = 0; i < count; ++i) {
    culled[i] = Culled(in[i]) ? 1 : 0;
    if (culled[i] == 0) {
      Body(in[i], out[i]);
      continue;
    }
    ++gFlagged;
    // Left for the device to ignore: the vertex's own position, bright.
    std::memset(&out[i], 0, sizeof(out[i]));
    for (int c = 0; c < 4; ++c) out[i].position[c] = in[i].attributes[0][c];
    out[i].varyings[0][0] = out[i].varyings[0][1] = out[i].varyings[0][2] = out[i].varyings[0][3] = 1.0e6f;
  }
}
void Offering(const swprog::Env& env, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  ++gSingleCalls;
  env.resources.OfferVertexBatch(&Offering, &BatchForm, &CullingForm);
  Body(in, out);
}
void Plain(const swprog::Env&, const swprog::VertexInput& in, swprog::VertexOutput& out) { Body(in, out); }

struct Vertex {
  float position[4];
  float colour[4];
  float cull[2];
};

// Triangles of every mix of culled and drawn vertices over an indexed vertex pool, in windows of
// 32 triangles whose vertices lie close together (as a list's chunks need for the batch forms).
// A culled vertex is shared by several triangles of its window, some all culled, some not, in
// either order; colours of very different sizes make each pixel's bits depend on its triangles'
// order.
struct Soup {
  std::vector<Vertex> vertices;
  std::vector<uint32_t> indices;
};
Soup MakeSoup(UINT size, uint32_t triangles, bool mixed, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> place(-2.0f, static_cast<float>(size) + 2.0f), extent(0.5f, 5.0f);
  const float magnitudes[] = {1.0e7f, 1.0f, 0.1f, 3.0f, -2.5e6f};
  Soup soup;
  constexpr uint32_t kWindow = 32;
  for (uint32_t first = 0; first < triangles; first += kWindow) {
    const auto base = static_cast<uint32_t>(soup.vertices.size());
    // Four culled vertices and 48 drawn ones per window.
    for (int k = 0; k < 52; ++k) {
      const float x = place(random), y = place(random), m = magnitudes[random() % 5];
      const TestVertex v = DrawTest::At(x, y, size, size, {m, 1.0f - m, 0.5f * m, 1.0f});
      Vertex w{};
      std::memcpy(w.position, v.position, sizeof(w.position));
      std::memcpy(w.colour, v.texcoord, sizeof(w.colour));
      w.cull[0] = k < 4 ? 1.0f : 0.0f;
      soup.vertices.push_back(w);
    }
    for (uint32_t t = first; t < std::min(first + kWindow, triangles); ++t) {
      const uint32_t kind = random() % (mixed ? 4 : 2);
      uint32_t tri[3];
      for (uint32_t& i : tri) i = base + 4 + static_cast<uint32_t>(random() % 48);
      if (kind == 1) {
        for (uint32_t& i : tri) i = base + static_cast<uint32_t>(random() % 4);
      } else if (kind == 2) {
        tri[random() % 3] = base + static_cast<uint32_t>(random() % 4);
      } else if (kind == 3) {
        tri[0] = base + static_cast<uint32_t>(random() % 4);
        tri[2] = base + static_cast<uint32_t>(random() % 4);
      }
      soup.indices.insert(soup.indices.end(), {tri[0], tri[1], tri[2]});
    }
  }
  return soup;
}

struct CullingBatchDraws : DrawTest {
  void SetUp() override {
    DrawTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterVertexKernel(kOffering.kernel, &Offering));
    ASSERT_TRUE(d3d11sw::RegisterVertexKernel(kPlain.kernel, &Plain));
    blend = Blend(D3D11_BLEND_ONE, D3D11_BLEND_ONE);
    context->OMSetBlendState(blend.Get(), nullptr, 0xFFFFFFFF);
  }
  void TearDown() override {
    aids->SetThreadCount(0);
    DrawTest::TearDown();
  }

  std::vector<uint8_t> Draw(const swprog::ProgramDecl& decl, UINT size, const Soup& soup,
                            D3D11_PRIMITIVE_TOPOLOGY topology) {
    const std::vector<uint8_t> vs = testprog::Blob(decl);
    Com<ID3D11VertexShader> shader;
    Com<ID3D11InputLayout> inputLayout;
    EXPECT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, &shader), S_OK);
    const D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 0, 32, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    EXPECT_EQ(device->CreateInputLayout(elements, 3, vs.data(), vs.size(), &inputLayout), S_OK);
    context->VSSetShader(shader.Get(), nullptr, 0);
    context->IASetInputLayout(inputLayout.Get());
    Com<ID3D11Texture2D> target = MakeTarget(size, size);
    const Com<ID3D11Buffer> vb =
        BindVertices(soup.vertices.data(), static_cast<UINT>(soup.vertices.size() * sizeof(Vertex)), sizeof(Vertex));
    const Com<ID3D11Buffer> ib = BindIndices(soup.indices, DXGI_FORMAT_R32_UINT);
    context->IASetPrimitiveTopology(topology);
    context->DrawIndexed(static_cast<UINT>(soup.indices.size()), 0, 0);
    return ReadBack(target.Get());
  }

  Com<ID3D11BlendState> blend;
};

// Mixed triangles need the culled output, all-culled ones go, and points (whose culled output lies
// on the target here) are drawn from the plain outputs: the same bytes as one call per vertex,
// on the calling thread and on the pool's rounds.
TEST_F(CullingBatchDraws, CulledVerticesDrawWhatOneCallPerVertexDraws) {
  struct Case {
    const char* name;
    D3D11_PRIMITIVE_TOPOLOGY topology;
    uint32_t triangles;
    UINT threads;
  };
  constexpr auto kList = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
  const Case cases[] = {
      {"list", kList, 2000, 1},
      {"points", D3D11_PRIMITIVE_TOPOLOGY_POINTLIST, 2000, 1},
      // About 50,000 triangles set up: several of the pool's rounds, the second time in lists kept
      // from the first.
      {"large list on the pool", kList, 100000, 8},
      {"large list on the pool again", kList, 100000, 8},
      {"large list on the pool, three threads", kList, 40000, 3},
      {"large point list on the pool", D3D11_PRIMITIVE_TOPOLOGY_POINTLIST, 20000, 8},
  };
  constexpr UINT kSize = 48;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Soup soup = MakeSoup(kSize, c.triangles, true, 5 + c.triangles + c.threads);
    aids->SetThreadCount(1);
    const std::vector<uint8_t> expected = Draw(kPlain, kSize, soup, c.topology);
    // The culled output's own alpha reaches the target through the mixed triangles (or points).
    bool culledColour = false;
    for (UINT y = 0; y < kSize; ++y) {
      for (UINT x = 0; x < kSize; ++x) culledColour = culledColour || Pixel(expected, kSize, x, y)[3] > 100.0f;
    }
    EXPECT_TRUE(culledColour);
    aids->SetThreadCount(c.threads);
    const uint64_t flagged = gFlagged;
    EXPECT_TRUE(Draw(kOffering, kSize, soup, c.topology) == expected);
    // Triangle lists take the culling form; points never do.
    if (c.topology == kList) {
      EXPECT_GT(gFlagged, flagged);
    } else {
      EXPECT_EQ(gFlagged, flagged);
    }
  }
}

// With no triangle mixing culled and drawn vertices, culled vertices are not shaded again: past the
// first call, which offers the forms, every vertex goes through the culling form once. (That first
// vertex, the draw's first culled one here, comes out whole and unflagged, so the other culled
// vertices of its window that share a triangle with it are shaded again: three at most.)
TEST_F(CullingBatchDraws, TrianglesOfCulledVerticesAreNeverShadedAgain) {
  constexpr UINT kSize = 48;
  aids->SetThreadCount(1);
  const Soup soup = MakeSoup(kSize, 3000, false, 77);
  const std::vector<uint8_t> expected = Draw(kPlain, kSize, soup, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  const uint64_t single = gSingleCalls, culling = gCullingVertices, flagged = gFlagged;
  EXPECT_TRUE(Draw(kOffering, kSize, soup, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST) == expected);
  EXPECT_GE(gSingleCalls - single, 1u);
  EXPECT_LE(gSingleCalls - single, 4u);
  EXPECT_GT(gFlagged - flagged, 0u);
  // Each window's range holds its 52 vertices, whichever of them its triangles use.
  EXPECT_LE(gCullingVertices - culling, soup.vertices.size());
  EXPECT_GE(gCullingVertices - culling + 1, soup.vertices.size() * 9 / 10);
}

}  // namespace culling_batch_test
