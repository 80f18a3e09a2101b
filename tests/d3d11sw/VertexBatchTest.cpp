// A vertex program's batch form (swprog::VertexBatchKernel) and the batched texel loads
// (Resources::LoadTexels). The device shades a list's chunks through the batch form where their
// vertices lie close together and one vertex at a time elsewhere; either way every pixel must be
// what one call per vertex gives. Additive blending of floats of very different sizes makes every
// pixel's bits depend on the order of its triangles, so a triangle out of place shows too.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>

#include "Cast.h"
#include "ProgramFixture.h"
#include "Sampler.h"
#include "TexelLoads.h"
#include "View.h"

namespace {

// Three inputs: position, a colour and an offset. The body reads row 2 whatever the program
// declares, so a two-input program shows whether the rows past its inputs read zero.
constexpr testprog::InputDecl kBatchInputs3[] = {{"POSITION", 0, swprog::ComponentType::kFloat32, 4},
                                                 {"TEXCOORD", 0, swprog::ComponentType::kFloat32, 4},
                                                 {"TEXCOORD", 1, swprog::ComponentType::kFloat32, 2}};
constexpr swprog::ProgramDecl kBatchOffer3{"test.vs.batch_offer3", swprog::Stage::kVertex, kBatchInputs3, {}, {}, 1, 0};
constexpr swprog::ProgramDecl kBatchPlain3{"test.vs.batch_plain3", swprog::Stage::kVertex, kBatchInputs3, {}, {}, 1, 0};
constexpr swprog::ProgramDecl kBatchOffer2{
    "test.vs.batch_offer2", swprog::Stage::kVertex, std::span(kBatchInputs3, 2), {}, {}, 1, 0};
constexpr swprog::ProgramDecl kBatchPlain2{
    "test.vs.batch_plain2", swprog::Stage::kVertex, std::span(kBatchInputs3, 2), {}, {}, 1, 0};

// Writes every byte of `out`, as a batch form must.
void BatchTestBody(const swprog::VertexInput& in, swprog::VertexOutput& out) {
  std::memset(&out, 0, sizeof(out));
  for (int c = 0; c < 4; ++c) out.position[c] = in.attributes[0][c];
  out.position[0] += in.attributes[2][0] + 0.01f * static_cast<float>(in.instanceId);
  out.position[1] += in.attributes[2][1];
  for (int c = 0; c < 4; ++c) out.varyings[0][c] = in.attributes[1][c];
  out.varyings[0][2] += static_cast<float>(in.instanceId);
  out.varyings[0][3] += 1.0e-3f * static_cast<float>(in.vertexId % 7);
}

std::atomic<uint64_t> gBatchTestVertices{0};
std::atomic<uint64_t> gBatchTestSingleCalls{0};  // one-vertex calls of the offering kernel

void BatchTestForm(const swprog::Env&, const swprog::VertexInput* in, swprog::VertexOutput* out, uint32_t count) {
  gBatchTestVertices += count;
  for (uint32_t i = 0; i < count; ++i) BatchTestBody(in[i], out[i]);
}
void BatchTestOffering(const swprog::Env& env, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  ++gBatchTestSingleCalls;
  env.resources.OfferVertexBatch(&BatchTestOffering, &BatchTestForm);
  BatchTestBody(in, out);
}
void BatchTestPlain(const swprog::Env&, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  BatchTestBody(in, out);
}

// A kernel registered around the offering one, counting its vertices (as a host may): the inner
// kernel's offer is not its own, so every vertex must still come through it.
constexpr swprog::ProgramDecl kBatchWrapper3{"test.vs.batch_wrapper3", swprog::Stage::kVertex, kBatchInputs3, {}, {}, 1,
                                             0};
std::atomic<uint64_t> gBatchWrapperVertices{0};
void BatchTestWrapper(const swprog::Env& env, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  ++gBatchWrapperVertices;
  BatchTestOffering(env, in, out);
}

struct BatchVertex {
  float position[4];
  float colour[4];
  float offset[2];
};

// Small triangles over the target, a sixth of them three copies of one point (what a program
// gives a sprite it culls), colours of very different magnitudes.
std::vector<BatchVertex> BatchSoup(UINT size, uint32_t triangles, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> place(-2.0f, static_cast<float>(size) + 2.0f);
  std::uniform_real_distribution<float> extent(0.5f, 4.0f);
  const float magnitudes[] = {1.0e7f, 1.0f, 0.1f, 3.0f, -2.5e6f};
  std::vector<BatchVertex> vertices;
  auto at = [size](float px, float py, float m, float dx) {
    const TestVertex v = DrawTest::At(px, py, size, size, {m, 1.0f - m, 0.5f * m, 1.0f});
    BatchVertex b{};
    std::memcpy(b.position, v.position, sizeof(b.position));
    std::memcpy(b.colour, v.texcoord, sizeof(b.colour));
    b.offset[0] = dx;
    b.offset[1] = -dx;
    return b;
  };
  for (uint32_t t = 0; t < triangles; ++t) {
    const float x = place(random), y = place(random), e = extent(random), m = magnitudes[t % 5];
    const float dx = t % 3 == 0 ? 0.02f : 0.0f;
    if (t % 6 == 1) {
      const BatchVertex v = at(x, y, m, dx);
      vertices.insert(vertices.end(), {v, v, v});
      continue;
    }
    vertices.push_back(at(x, y, m, dx));
    vertices.push_back(at(x + e, y + 0.5f * e, m, dx));
    vertices.push_back(at(x + 0.3f * e, y + e, m, dx));
  }
  return vertices;
}

enum class Indexing { kNone, kWindows, kWide, kBaseVertex };

// Triangle k's vertices, shuffled among the vertices of a window of 32 triangles (a chunk's
// range stays small), or, for kWide, over the whole buffer in three chunks of four (a range too
// long for one batch); one triangle in 50 cut.
std::vector<uint32_t> BatchIndices(Indexing indexing, size_t vertices, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint32_t> order(vertices);
  for (size_t i = 0; i < vertices; ++i) order[i] = static_cast<uint32_t>(i);
  constexpr size_t kWindow = 96;
  for (size_t first = 0; first < vertices; first += kWindow) {
    const auto last = static_cast<std::ptrdiff_t>(std::min(first + kWindow, vertices));
    std::shuffle(order.begin() + static_cast<std::ptrdiff_t>(first), order.begin() + last, random);
  }
  if (indexing == Indexing::kWide) {
    // Every fourth chunk keeps its window; the others swap among themselves.
    auto wide = [](size_t i) { return (i / 384) % 4 != 3; };
    for (size_t i = 0; i < vertices; ++i) {
      const size_t j = random() % vertices;
      if (wide(i) && wide(j)) std::swap(order[i], order[j]);
    }
  }
  for (size_t i = 0; i < vertices; i += 150) order[i] = 0xFFFFFFFFu;
  return order;
}

struct VertexBatchDraws : DrawTest {
  void SetUp() override {
    DrawTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterVertexKernel(kBatchOffer3.kernel, &BatchTestOffering));
    ASSERT_TRUE(d3d11sw::RegisterVertexKernel(kBatchPlain3.kernel, &BatchTestPlain));
    ASSERT_TRUE(d3d11sw::RegisterVertexKernel(kBatchOffer2.kernel, &BatchTestOffering));
    ASSERT_TRUE(d3d11sw::RegisterVertexKernel(kBatchPlain2.kernel, &BatchTestPlain));
    ASSERT_TRUE(d3d11sw::RegisterVertexKernel(kBatchWrapper3.kernel, &BatchTestWrapper));
    blend = Blend(D3D11_BLEND_ONE, D3D11_BLEND_ONE);
    context->OMSetBlendState(blend.Get(), nullptr, 0xFFFFFFFF);
  }
  void TearDown() override {
    aids->SetThreadCount(0);
    DrawTest::TearDown();
  }

  // Binds the program and a layout of its inputs over BatchVertex.
  void UseProgram(const swprog::ProgramDecl& decl) {
    const std::vector<uint8_t> vs = testprog::Blob(decl);
    shader.Reset();
    inputs.Reset();
    ASSERT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, &shader), S_OK);
    const D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 0, 32, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    ASSERT_EQ(device->CreateInputLayout(elements, static_cast<UINT>(decl.inputs.size()), vs.data(), vs.size(), &inputs),
              S_OK);
    context->VSSetShader(shader.Get(), nullptr, 0);
    context->IASetInputLayout(inputs.Get());
  }

  std::vector<uint8_t> DrawSoup(UINT size, const std::vector<BatchVertex>& soup, const std::vector<uint32_t>& indices,
                                D3D11_PRIMITIVE_TOPOLOGY topology, INT baseVertex, UINT instances) {
    Com<ID3D11Texture2D> target = MakeTarget(size, size);
    const Com<ID3D11Buffer> vb =
        BindVertices(soup.data(), static_cast<UINT>(soup.size() * sizeof(BatchVertex)), sizeof(BatchVertex));
    context->IASetPrimitiveTopology(topology);
    Com<ID3D11Buffer> ib;
    if (indices.empty()) {
      context->DrawInstanced(static_cast<UINT>(soup.size()), instances, 0, 0);
    } else {
      ib = BindIndices(indices, DXGI_FORMAT_R32_UINT);
      context->DrawIndexedInstanced(static_cast<UINT>(indices.size()), instances, 0, baseVertex, 0);
    }
    return ReadBack(target.Get());
  }

  Com<ID3D11BlendState> blend;
  Com<ID3D11VertexShader> shader;
  Com<ID3D11InputLayout> inputs;
};

TEST_F(VertexBatchDraws, BatchFormsDrawTheBytesOfOneCallPerVertex) {
  struct Case {
    const char* name;
    D3D11_PRIMITIVE_TOPOLOGY topology;
    Indexing indexing;
    uint32_t triangles;
    UINT instances;
    UINT threads;
  };
  constexpr auto kList = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
  const Case cases[] = {
      {"list", kList, Indexing::kNone, 1000, 1, 1},
      {"list, chunks shuffled and cut", kList, Indexing::kWindows, 1000, 1, 1},
      {"list, ranges too long for a batch among short ones", kList, Indexing::kWide, 1000, 1, 1},
      {"list, base vertex", kList, Indexing::kBaseVertex, 1000, 1, 1},
      {"list, two instances", kList, Indexing::kWindows, 700, 2, 1},
      {"points", D3D11_PRIMITIVE_TOPOLOGY_POINTLIST, Indexing::kWindows, 1000, 1, 1},
      {"strip (one vertex at a time)", D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, Indexing::kNone, 300, 1, 1},
      {"large list on the pool", kList, Indexing::kWindows, 20000, 1, 8},
      {"large list on the pool, long ranges", kList, Indexing::kWide, 20000, 1, 3},
  };
  constexpr UINT kSize = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<BatchVertex> soup = BatchSoup(kSize, c.triangles, 7 + c.triangles);
    std::vector<uint32_t> indices;
    INT base = 0;
    if (c.indexing != Indexing::kNone) indices = BatchIndices(c.indexing, soup.size(), 3 + c.triangles);
    if (c.indexing == Indexing::kBaseVertex) {
      base = 5;
      for (uint32_t& index : indices) index = index == 0xFFFFFFFFu ? index : std::max<uint32_t>(index, 5) - 5;
    }
    aids->SetThreadCount(c.threads);
    UseProgram(kBatchPlain3);
    const std::vector<uint8_t> expected = DrawSoup(kSize, soup, indices, c.topology, base, c.instances);
    int lit = 0;
    for (UINT y = 0; y < kSize; ++y) {
      for (UINT x = 0; x < kSize; ++x) lit += Pixel(expected, kSize, x, y)[3] != 0.0f;
    }
    EXPECT_GT(lit, 20);
    UseProgram(kBatchOffer3);
    const uint64_t before = gBatchTestVertices;
    const std::vector<uint8_t> got = DrawSoup(kSize, soup, indices, c.topology, base, c.instances);
    EXPECT_TRUE(got == expected);
    // Strips keep one call per vertex; every list here has chunks the batch form serves.
    if (c.topology == D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP) {
      EXPECT_EQ(gBatchTestVertices, before);
    } else {
      EXPECT_GT(gBatchTestVertices, before);
    }
  }
}

// Long stretches of culled triangles (three copies of one point) between stretches of drawn ones,
// each stretch given in triangles, the drawn ones from BatchSoup.
std::vector<BatchVertex> BatchStretches(UINT size, const std::vector<uint32_t>& stretches, uint32_t seed) {
  std::vector<BatchVertex> vertices;
  for (size_t s = 0; s < stretches.size(); ++s) {
    if (s % 2 == 0) {
      BatchVertex culled{};
      culled.position[0] = culled.position[1] = 2.0f;
      culled.position[3] = 1.0f;
      vertices.insert(vertices.end(), size_t{stretches[s]} * 3, culled);
    } else {
      const std::vector<BatchVertex> drawn = BatchSoup(size, stretches[s], seed + static_cast<uint32_t>(s));
      vertices.insert(vertices.end(), drawn.begin(), drawn.end());
    }
  }
  return vertices;
}

// A large list shades on the pool in rounds that run until enough primitives wait for the
// rasterizer: all culled, the whole draw is one round; drawn stretches longer than a round's share
// stop it part-way. Whatever the thread count, the pixels (whose bits depend on the order of the
// triangles) are those of one call per vertex, and each vertex is shaded exactly once: by the
// first call, which offers the batch form, or by the batch.
TEST_F(VertexBatchDraws, PooledRoundsShadeEachVertexOnceAndKeepTheOrder) {
  struct Case {
    const char* name;
    std::vector<uint32_t> stretches;  // culled, drawn, culled, ...
  };
  const Case cases[] = {
      {"all culled", {40000}},
      {"culled, then drawn past a round's share, culled again, drawn", {20011, 21000, 9000, 18500, 1}},
      {"drawn runs shorter than a round between culled ones", {3000, 2500, 17000, 700, 5, 4100, 12000}},
  };
  constexpr UINT kSize = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<BatchVertex> soup = BatchStretches(kSize, c.stretches, 23);
    aids->SetThreadCount(1);
    UseProgram(kBatchPlain3);
    const std::vector<uint8_t> expected = DrawSoup(kSize, soup, {}, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 0, 1);
    UseProgram(kBatchOffer3);
    for (const UINT threads : {1u, 2u, 3u, 8u}) {
      SCOPED_TRACE(threads);
      aids->SetThreadCount(threads);
      const uint64_t batched = gBatchTestVertices, single = gBatchTestSingleCalls;
      EXPECT_TRUE(DrawSoup(kSize, soup, {}, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 0, 1) == expected);
      EXPECT_EQ(gBatchTestVertices - batched + gBatchTestSingleCalls - single, soup.size());
    }
  }
}

// The batch inputs are kept from draw to draw: after a program with three inputs, the rows past a
// two-input program's inputs still read zero.
TEST_F(VertexBatchDraws, RowsPastTheInputsReadZeroAfterAWiderProgram) {
  constexpr UINT kSize = 24;
  aids->SetThreadCount(1);
  const std::vector<BatchVertex> soup = BatchSoup(kSize, 400, 41);
  UseProgram(kBatchPlain2);
  const std::vector<uint8_t> expected = DrawSoup(kSize, soup, {}, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 0, 1);
  UseProgram(kBatchOffer3);
  const std::vector<uint8_t> wide = DrawSoup(kSize, soup, {}, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 0, 1);
  ASSERT_FALSE(wide == expected);  // the offsets of row 2 move a third of the triangles
  UseProgram(kBatchOffer2);
  const uint64_t before = gBatchTestVertices;
  EXPECT_TRUE(DrawSoup(kSize, soup, {}, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 0, 1) == expected);
  EXPECT_GT(gBatchTestVertices, before);
}

// A device kept to its general paths takes no batch form.
TEST_F(VertexBatchDraws, GeneralPathsTakeNoBatchForm) {
  constexpr UINT kSize = 24;
  aids->SetThreadCount(1);
  const std::vector<BatchVertex> soup = BatchSoup(kSize, 300, 5);
  UseProgram(kBatchPlain3);
  const std::vector<uint8_t> expected = DrawSoup(kSize, soup, {}, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 0, 1);
  UseProgram(kBatchOffer3);
  d3d11sw::SetGeneralPathsOnly(true);
  const uint64_t before = gBatchTestVertices;
  const std::vector<uint8_t> got = DrawSoup(kSize, soup, {}, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 0, 1);
  d3d11sw::SetGeneralPathsOnly(false);
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(gBatchTestVertices, before);
}

TEST_F(VertexBatchDraws, AKernelRegisteredAroundAnOfferingOneIsNeverBypassed) {
  constexpr UINT kSize = 24;
  aids->SetThreadCount(1);
  const std::vector<BatchVertex> soup = BatchSoup(kSize, 300, 9);
  UseProgram(kBatchPlain3);
  const std::vector<uint8_t> expected = DrawSoup(kSize, soup, {}, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 0, 1);
  UseProgram(kBatchWrapper3);
  const uint64_t before = gBatchTestVertices, wrapped = gBatchWrapperVertices;
  EXPECT_TRUE(DrawSoup(kSize, soup, {}, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 0, 1) == expected);
  EXPECT_EQ(gBatchTestVertices, before);
  EXPECT_GE(gBatchWrapperVertices - wrapped, soup.size());
}

// LoadTexels against the device's own single loads, bit for bit: formats the packed codec serves
// (at one, two, four and eight bytes), integers and wide texels it leaves to the generic decoder;
// texels inside, on the edges and outside the level; levels that exist and do not; an empty slot.
TEST_F(DeviceTest, LoadTexelsGiveTheBitsOfSingleLoads) {
  const DXGI_FORMAT formats[] = {DXGI_FORMAT_R8G8B8A8_UNORM,     DXGI_FORMAT_R16G16B16A16_FLOAT,
                                 DXGI_FORMAT_R32_FLOAT,          DXGI_FORMAT_R16G16_FLOAT,
                                 DXGI_FORMAT_R10G10B10A2_UNORM,  DXGI_FORMAT_R11G11B10_FLOAT,
                                 DXGI_FORMAT_R8_UNORM,           DXGI_FORMAT_R16_UNORM,
                                 DXGI_FORMAT_R16G16_SINT,        DXGI_FORMAT_R32G32B32A32_FLOAT,
                                 DXGI_FORMAT_R9G9B9E5_SHAREDEXP, DXGI_FORMAT_B8G8R8A8_UNORM};
  std::mt19937 random(17);
  for (const DXGI_FORMAT format : formats) {
    const d3d11sw::FormatInfo& info = d3d11sw::GetFormatInfo(format);
    SCOPED_TRACE(info.name);
    constexpr UINT kWidth = 11, kHeight = 7, kMips = 3;
    std::vector<std::vector<uint8_t>> bytes(kMips);
    D3D11_SUBRESOURCE_DATA init[kMips]{};
    for (UINT m = 0; m < kMips; ++m) {
      const UINT w = std::max(1u, kWidth >> m), h = std::max(1u, kHeight >> m);
      bytes[m].resize(size_t{w} * h * info.bytes);
      for (uint8_t& b : bytes[m]) b = static_cast<uint8_t>(random());
      init[m] = {bytes[m].data(), w * info.bytes, 0};
    }
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = kWidth;
    desc.Height = kHeight;
    desc.MipLevels = kMips;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    Com<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&desc, init, &texture), S_OK);
    Com<ID3D11ShaderResourceView> view;
    ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
    auto stage = std::make_unique<d3d11sw::StageResources>();
    ASSERT_TRUE(stage->textures[0].Bind(d3d11sw::Cast<d3d11sw::ShaderResourceView>(view.Get())));

    constexpr uint32_t kCount = 300;
    int32_t xs[kCount], ys[kCount];
    for (uint32_t i = 0; i < kCount; ++i) {
      xs[i] = std::uniform_int_distribution<int32_t>(-2, kWidth + 1)(random);
      ys[i] = std::uniform_int_distribution<int32_t>(-2, kHeight + 1)(random);
    }
    xs[0] = INT32_MIN, ys[1] = INT32_MAX;
    int inside = 0;
    for (const uint32_t slot : {0u, 5u, 1000u}) {
      for (int32_t mip = -1; mip <= static_cast<int32_t>(kMips); ++mip) {
        float batch[kCount][4];
        std::memset(batch, 0xA5, sizeof(batch));  // every value must be written
        d3d11sw::LoadTexelsService(stage.get(), slot, xs, ys, mip, kCount, batch);
        for (uint32_t i = 0; i < kCount; ++i) {
          const int32_t x[swprog::kLanes] = {xs[i], 0, 0, 0}, y[swprog::kLanes] = {ys[i], 0, 0, 0};
          swprog::QuadFloat4 single;
          d3d11sw::SamplingServices().load(stage.get(), swprog::LoadRequest{slot, x, y, nullptr, mip, 1}, single);
          const float expected[4] = {single.x[0], single.y[0], single.z[0], single.w[0]};
          ASSERT_EQ(std::memcmp(expected, batch[i], sizeof(expected)), 0)
              << "slot " << slot << " level " << mip << " texel " << xs[i] << ", " << ys[i];
          inside += slot == 0 && mip >= 0 && mip < static_cast<int32_t>(kMips) && xs[i] >= 0 && ys[i] >= 0 &&
                    xs[i] < static_cast<int32_t>(std::max(1u, kWidth >> mip)) &&
                    ys[i] < static_cast<int32_t>(std::max(1u, kHeight >> mip));
        }
      }
    }
    EXPECT_GT(inside, 100);
  }
}

}  // namespace
