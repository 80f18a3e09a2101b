// Span kernels: a program whose kernel comes with a span kernel must draw exactly what the quad
// kernel alone draws, whatever the output merger does with the quads (written together, blended,
// depth-tested) and whether the batched samples take the fast path or the general one.
#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <iterator>
#include <limits>
#include <random>
#include <string>

#include "CpuFeatures.h"
#include "ProgramFixture.h"

namespace {

using swprog::LoadLane4;
using swprog::StoreLane4;

inline constexpr swprog::ProgramDecl kQuadOnly{
    "test.ps.span.quad_only", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};
inline constexpr swprog::ProgramDecl kWithSpan{
    "test.ps.span.with_span", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};

std::atomic<uint32_t> g_spanCalls{0};
std::atomic<uint32_t> g_widestSpan{0};

swprog::QuadCoords CoordsOf(const swprog::PixelInput& in) {
  swprog::QuadCoords c;
  StoreLane4(c.u, LoadLane4(in.varyings[0].x));
  StoreLane4(c.v, LoadLane4(in.varyings[0].y));
  StoreLane4(c.w, swprog::Lane4{});
  return c;
}

// Bit-for-bit equality of two read-backs, naming the first byte that differs. With
// `nanPayloadsAlike` the read-backs are 32-bit float texels and any two NaNs count as equal: which
// NaN a sum of two NaN operands returns follows the operand order, which the compiler may choose.
::testing::AssertionResult SameBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                                     bool nanPayloadsAlike = false) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
  for (size_t word = 0; word + 4 <= a.size(); word += 4) {
    uint32_t wa = 0, wb = 0;
    std::memcpy(&wa, a.data() + word, 4);
    std::memcpy(&wb, b.data() + word, 4);
    if (wa == wb) continue;
    const auto isNaN = [](uint32_t w) { return (w & 0x7F800000u) == 0x7F800000u && (w & 0x007FFFFFu) != 0; };
    if (nanPayloadsAlike && isNaN(wa) && isNaN(wb)) continue;
    size_t at = word;
    while (a[at] == b[at]) ++at;
    char words[32];
    std::snprintf(words, sizeof words, "%08x and %08x", wa, wb);
    return ::testing::AssertionFailure() << "first difference at byte " << at << " (words " << words << ")";
  }
  const auto differ = std::mismatch(a.begin() + static_cast<std::ptrdiff_t>(a.size() & ~size_t{3}), a.end(),
                                    b.begin() + static_cast<std::ptrdiff_t>(a.size() & ~size_t{3}));
  if (differ.first == a.end()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "first difference at byte " << (differ.first - a.begin());
}

// The texture at varying 0 .xy, scaled by varying 0 .z; lanes whose varying 0 .w is at least 0.5
// discard.
void Finish(const swprog::PixelInput& in, const swprog::QuadFloat4& texel, swprog::PixelOutput& out) {
  const swprog::Lane4 scale = LoadLane4(in.varyings[0].z);
  StoreLane4(out.colors[0].x, LoadLane4(texel.x) * scale);
  StoreLane4(out.colors[0].y, LoadLane4(texel.y) * scale);
  StoreLane4(out.colors[0].z, LoadLane4(texel.z) * scale);
  StoreLane4(out.colors[0].w, LoadLane4(texel.w) * scale);
  for (int l = 0; l < swprog::kLanes; ++l) {
    if (in.varyings[0].w[l] >= 0.5f) out.discard |= 1u << l;
  }
}

void QuadKernel(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const swprog::QuadCoords coords = CoordsOf(in);
  swprog::QuadFloat4 texel;
  env.resources.Sample(0, 0, coords, texel);
  Finish(in, texel, out);
}

void SpanKernel(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  g_spanCalls.fetch_add(1);
  uint32_t widest = g_widestSpan.load();
  while (quads > widest && !g_widestSpan.compare_exchange_weak(widest, quads)) {
  }
  swprog::QuadCoords coords[swprog::kMaxSpanQuads];
  swprog::QuadFloat4 texels[swprog::kMaxSpanQuads];
  for (uint32_t q = 0; q < quads; ++q) coords[q] = CoordsOf(in[q]);
  env.resources.SampleQuads(0, 0, coords, quads, texels);
  for (uint32_t q = 0; q < quads; ++q) Finish(in[q], texels[q], out[q]);
}

// Weighted tap sums: three taps at their own offsets, with per-channel weights whose sums round
// differently in another order. The quad kernel samples and sums each tap itself; the span
// kernel asks the device for the sums of all its quads in one call.
inline constexpr swprog::ProgramDecl kTapsQuadOnly{
    "test.ps.span.taps_quad_only", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};
inline constexpr swprog::ProgramDecl kTapsWithSpan{
    "test.ps.span.taps_with_span", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};
constexpr uint32_t kTaps = 3;
constexpr float kTapOffsets[kTaps][2] = {{0.0f, 0.0f}, {0.0731f, -0.0213f}, {-0.0417f, 0.1093f}};
constexpr float kTapWeights[kTaps][4] = {
    {0.3f, -1.7f, 0.11f, 1.0f}, {0.7071f, 0.333f, -2.5f, 0.0f}, {-0.123f, 1.9f, 0.777f, 0.5f}};

// The quad kernel's own loop over Sample, and the span kernel's call of the device's tap sums,
// for one table of offsets and weights.
void SumTapsPerQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out,
                    const float (*offsets)[2], const float (*weights)[4], uint32_t taps) {
  const swprog::QuadCoords origin = CoordsOf(in);
  swprog::Lane4 sum[4] = {};
  for (uint32_t k = 0; k < taps; ++k) {
    swprog::QuadCoords coords = origin;
    StoreLane4(coords.u, LoadLane4(origin.u) + offsets[k][0]);
    StoreLane4(coords.v, LoadLane4(origin.v) + offsets[k][1]);
    swprog::QuadFloat4 texel;
    env.resources.Sample(0, 0, coords, texel);
    sum[0] += LoadLane4(texel.x) * weights[k][0];
    sum[1] += LoadLane4(texel.y) * weights[k][1];
    sum[2] += LoadLane4(texel.z) * weights[k][2];
    sum[3] += LoadLane4(texel.w) * weights[k][3];
  }
  StoreLane4(out.colors[0].x, sum[0]);
  StoreLane4(out.colors[0].y, sum[1]);
  StoreLane4(out.colors[0].z, sum[2]);
  StoreLane4(out.colors[0].w, sum[3]);
}

void SumTapsPerSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads,
                    const float (*offsets)[2], const float (*weights)[4], uint32_t taps) {
  g_spanCalls.fetch_add(1);
  swprog::QuadCoords origins[swprog::kMaxSpanQuads];
  swprog::QuadFloat4 sums[swprog::kMaxSpanQuads];
  for (uint32_t q = 0; q < quads; ++q) origins[q] = CoordsOf(in[q]);
  env.resources.SampleTapSums(0, 0, origins, quads, offsets, weights, taps, sums);
  for (uint32_t q = 0; q < quads; ++q) out[q].colors[0] = sums[q];
}

void TapsQuadKernel(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  SumTapsPerQuad(env, in, out, kTapOffsets, kTapWeights, kTaps);
}

void TapsSpanKernel(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  SumTapsPerSpan(env, in, out, quads, kTapOffsets, kTapWeights, kTaps);
}

// Tap sums whose offsets and weights each case sets (up to 20 taps), for the grouped taps below.
inline constexpr swprog::ProgramDecl kGridQuadOnly{
    "test.ps.span.grid_quad_only", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};
inline constexpr swprog::ProgramDecl kGridWithSpan{
    "test.ps.span.grid_with_span", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};
constexpr uint32_t kMaxGridTaps = 20;
uint32_t g_gridTaps = 0;
float g_gridOffsets[kMaxGridTaps][2] = {};
float g_gridWeights[kMaxGridTaps][4] = {};

void GridQuadKernel(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  SumTapsPerQuad(env, in, out, g_gridOffsets, g_gridWeights, g_gridTaps);
}

void GridSpanKernel(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  SumTapsPerSpan(env, in, out, quads, g_gridOffsets, g_gridWeights, g_gridTaps);
}

// The same sums, the span kernel telling the device up front that every span is them: the device
// may then sum and write spans itself without the kernel.
inline constexpr swprog::ProgramDecl kGridDeclaring{
    "test.ps.span.grid_declaring", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};

void GridDeclaringSpanKernel(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out,
                             uint32_t quads) {
  env.resources.DeclareTapSums(0, 0, 0, g_gridOffsets, g_gridWeights, g_gridTaps);
  GridSpanKernel(env, in, out, quads);
}

// One weighted point sample per lane at varying 0 .xy plus an offset. The span kernel first
// offers its span to the device, which writes it straight to the target where it can.
inline constexpr swprog::ProgramDecl kWeighQuadOnly{
    "test.ps.span.weigh_quad_only", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};
inline constexpr swprog::ProgramDecl kWeighWithSpan{
    "test.ps.span.weigh_with_span", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};
inline constexpr swprog::ProgramDecl kWeighDeclaring{
    "test.ps.span.weigh_declaring", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};
// Set before each draw.
float g_weighOffset[2] = {};
float g_weighWeights[4] = {};
std::atomic<uint32_t> g_spansWritten{0};

void WeighQuadKernel(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  swprog::QuadCoords coords{};
  StoreLane4(coords.u, LoadLane4(in.varyings[0].x) + g_weighOffset[0]);
  StoreLane4(coords.v, LoadLane4(in.varyings[0].y) + g_weighOffset[1]);
  swprog::QuadFloat4 texel;
  env.resources.Sample(0, 0, coords, texel);
  StoreLane4(out.colors[0].x, swprog::Lane4{} + LoadLane4(texel.x) * g_weighWeights[0]);
  StoreLane4(out.colors[0].y, swprog::Lane4{} + LoadLane4(texel.y) * g_weighWeights[1]);
  StoreLane4(out.colors[0].z, swprog::Lane4{} + LoadLane4(texel.z) * g_weighWeights[2]);
  StoreLane4(out.colors[0].w, swprog::Lane4{} + LoadLane4(texel.w) * g_weighWeights[3]);
}

void WeighSpanKernel(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  g_spanCalls.fetch_add(1);
  if (env.resources.WritePointSpan(0, 0, in, quads, 0, g_weighOffset, g_weighWeights)) {
    g_spansWritten.fetch_add(1);
    return;
  }
  for (uint32_t q = 0; q < quads; ++q) WeighQuadKernel(env, in[q], out[q]);
}

// The same, telling the device up front what every span is: spans it then writes before they are
// interpolated never come here.
void WeighDeclaringSpanKernel(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out,
                              uint32_t quads) {
  env.resources.DeclarePointSpans(0, 0, 0, g_weighOffset, g_weighWeights);
  WeighSpanKernel(env, in, out, quads);
}

struct SpanKernelTest : DrawTest {
  void SetUp() override {
    DrawTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kQuadOnly.kernel, &QuadKernel));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kWithSpan.kernel, &QuadKernel, &SpanKernel));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kTapsQuadOnly.kernel, &TapsQuadKernel));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kTapsWithSpan.kernel, &TapsQuadKernel, &TapsSpanKernel));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kGridQuadOnly.kernel, &GridQuadKernel));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kGridWithSpan.kernel, &GridQuadKernel, &GridSpanKernel));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kGridDeclaring.kernel, &GridQuadKernel, &GridDeclaringSpanKernel));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kWeighQuadOnly.kernel, &WeighQuadKernel));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kWeighWithSpan.kernel, &WeighQuadKernel, &WeighSpanKernel));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kWeighDeclaring.kernel, &WeighQuadKernel, &WeighDeclaringSpanKernel));
    // An RGBA16F source, which the batched samples serve on their fast path where footprints
    // stay inside it.
    source = MakeTexture2D(kSource, kSource, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_BIND_SHADER_RESOURCE);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> half(0x3000, 0x4400);  // about 0.125 to 4
    std::vector<uint16_t> texels(kSource * kSource * 4);
    for (uint16_t& h : texels) h = static_cast<uint16_t>(half(random));
    context->UpdateSubresource(source.Get(), 0, nullptr, texels.data(), kSource * 8, 0);
    ASSERT_EQ(device->CreateShaderResourceView(source.Get(), nullptr, &sourceView), S_OK);
    ID3D11ShaderResourceView* views[] = {sourceView.Get()};
    context->PSSetShaderResources(0, 1, views);
  }

  // Random triangles (large and small, overlapping, partly off the target) and a few points,
  // with texture coordinates reaching outside the texture.
  std::vector<TestVertex> Scene(std::vector<TestVertex>* points) const {
    std::mt19937 random(99);
    std::uniform_real_distribution<float> pos(-10.0f, 60.0f), uv(-0.3f, 1.3f), unit(0.0f, 1.0f);
    std::vector<TestVertex> triangles;
    for (int i = 0; i < 3 * 40; ++i) {
      triangles.push_back(At(pos(random), pos(random), kWidth, kHeight,
                             {uv(random), uv(random), 0.5f + unit(random), 0.6f * unit(random)}, unit(random),
                             0.5f + unit(random)));
    }
    for (int i = 0; i < 12; ++i) {
      points->push_back(At(std::floor(pos(random)) + 0.5f, std::floor(pos(random)) + 0.5f, kWidth, kHeight,
                           {uv(random), uv(random), 1.0f, 0.0f}));
    }
    return triangles;
  }

  static constexpr UINT kSource = 16;
  // Not multiples of the tile size, so that edge tiles are partial.
  static constexpr UINT kWidth = 48;
  static constexpr UINT kHeight = 40;
  Com<ID3D11Texture2D> source;
  Com<ID3D11ShaderResourceView> sourceView;
};

TEST_F(SpanKernelTest, SpansDrawWhatQuadsDraw) {
  enum class Merge { kPlain, kBlended, kDepthTested };
  struct Case {
    const char* what;
    D3D11_FILTER filter;
    D3D11_TEXTURE_ADDRESS_MODE address;
    Merge merge;
  };
  const Case cases[] = {
      {"point, clamp, written whole", D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP, Merge::kPlain},
      {"bilinear, clamp, written whole", D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP,
       Merge::kPlain},
      {"bilinear, border, written whole", D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, D3D11_TEXTURE_ADDRESS_BORDER,
       Merge::kPlain},
      {"point, wrap, blended", D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_WRAP, Merge::kBlended},
      {"bilinear, mirror, depth-tested", D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, D3D11_TEXTURE_ADDRESS_MIRROR,
       Merge::kDepthTested},
      {"trilinear, clamp, written whole", D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP, Merge::kPlain},
  };
  Com<ID3D11BlendState> blend = Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA);
  Com<ID3D11DepthStencilState> depthState = DepthTest(D3D11_COMPARISON_LESS);
  std::vector<TestVertex> points;
  const std::vector<TestVertex> triangles = Scene(&points);

  for (const Case& c : cases) {
    const D3D11_SAMPLER_DESC samplerDesc{
        c.filter, c.address, c.address, c.address, 0, 1, D3D11_COMPARISON_NEVER, {0.5f, 0.25f, 1.0f, 1.0f}, 0, 0};
    Com<ID3D11SamplerState> sampler;
    ASSERT_EQ(device->CreateSamplerState(&samplerDesc, &sampler), S_OK);
    ID3D11SamplerState* samplers[] = {sampler.Get()};
    context->PSSetSamplers(0, 1, samplers);
    std::vector<uint8_t> results[2];
    uint64_t samplesPassed[2] = {};
    for (int run = 0; run < 2; ++run) {
      SetPixelProgram(run == 0 ? kQuadOnly : kWithSpan);
      g_spanCalls = 0;
      g_widestSpan = 0;
      Com<ID3D11Texture2D> target = MakeTarget(kWidth, kHeight, DXGI_FORMAT_R16G16B16A16_FLOAT);
      const float background[4] = {0.25f, 0.5f, 0.75f, 1.0f};
      context->ClearRenderTargetView(targetView.Get(), background);
      Com<ID3D11Texture2D> depth = MakeTexture2D(kWidth, kHeight, DXGI_FORMAT_D32_FLOAT, D3D11_BIND_DEPTH_STENCIL);
      Com<ID3D11DepthStencilView> dsv;
      ASSERT_EQ(device->CreateDepthStencilView(depth.Get(), nullptr, &dsv), S_OK);
      context->ClearDepthStencilView(dsv.Get(), D3D11_CLEAR_DEPTH, 1.0f, 0);
      ID3D11RenderTargetView* views[] = {targetView.Get()};
      context->OMSetRenderTargets(1, views, c.merge == Merge::kDepthTested ? dsv.Get() : nullptr);
      context->OMSetBlendState(c.merge == Merge::kBlended ? blend.Get() : nullptr, nullptr, 0xFFFFFFFF);
      context->OMSetDepthStencilState(c.merge == Merge::kDepthTested ? depthState.Get() : nullptr, 0);
      const D3D11_QUERY_DESC queryDesc{D3D11_QUERY_OCCLUSION, 0};
      Com<ID3D11Query> query;
      ASSERT_EQ(device->CreateQuery(&queryDesc, &query), S_OK);
      context->Begin(query.Get());
      Draw(triangles);
      Draw(points, D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
      context->End(query.Get());
      while (context->GetData(query.Get(), &samplesPassed[run], sizeof(uint64_t), 0) != S_OK) {
      }
      results[run] = ReadBack(target.Get());
      if (run == 1) {
        EXPECT_GT(g_spanCalls.load(), 0u) << c.what;
        EXPECT_EQ(g_widestSpan.load(), static_cast<uint32_t>(swprog::kMaxSpanQuads)) << c.what;
      }
    }
    EXPECT_TRUE(SameBytes(results[0], results[1])) << c.what;
    EXPECT_EQ(samplesPassed[0], samplesPassed[1]) << c.what;
    EXPECT_GT(samplesPassed[0], 0u) << c.what;
  }
  context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
  context->OMSetDepthStencilState(nullptr, 0);
}

// Screen-space triangles (w the same at all three corners) whose scale and discard components are
// the same over each triangle and differ between triangles: what does not vary over a primitive
// is worked out once for it, and each primitive must still be drawn with its own values. The
// rectangles of the kit's passes are such triangles; here they overlap, in one draw and across
// the tiles of a run.
TEST_F(SpanKernelTest, SpansOfFlatPrimitivesDrawWhatQuadsDraw) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> pos(-10.0f, 60.0f), uv(0.0f, 1.0f), unit(0.0f, 1.0f);
  const float ws[] = {1.0f, 2.0f, 0.75f};
  std::vector<TestVertex> triangles;
  for (int i = 0; i < 30; ++i) {
    const float scale = 0.5f + unit(random), discard = i % 5 == 4 ? 0.75f : 0.25f * unit(random);
    for (int k = 0; k < 3; ++k) {
      triangles.push_back(
          At(pos(random), pos(random), kWidth, kHeight, {uv(random), uv(random), scale, discard}, 0.5f, ws[i % 3]));
    }
  }
  const D3D11_SAMPLER_DESC samplerDesc{D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       0,
                                       1,
                                       D3D11_COMPARISON_NEVER,
                                       {0, 0, 0, 0},
                                       0,
                                       0};
  Com<ID3D11SamplerState> sampler;
  ASSERT_EQ(device->CreateSamplerState(&samplerDesc, &sampler), S_OK);
  ID3D11SamplerState* samplers[] = {sampler.Get()};
  context->PSSetSamplers(0, 1, samplers);
  std::vector<uint8_t> results[2];
  for (int run = 0; run < 2; ++run) {
    SetPixelProgram(run == 0 ? kQuadOnly : kWithSpan);
    g_spanCalls = 0;
    Com<ID3D11Texture2D> target = MakeTarget(kWidth, kHeight, DXGI_FORMAT_R16G16B16A16_FLOAT);
    const float background[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    context->ClearRenderTargetView(targetView.Get(), background);
    Draw(triangles);
    results[run] = ReadBack(target.Get());
    if (run == 1) {
      EXPECT_GT(g_spanCalls.load(), 0u);
    }
  }
  EXPECT_TRUE(SameBytes(results[0], results[1]));
}

// The device's tap sums against the quad kernel's own loop over Sample, for the filters it sums
// whole (bilinear, point, trilinear over one level) and one it leaves to the general path (the
// filter depends on the level of detail), with quads whose footprints leave the texture (each
// of their taps through addressing) among quads inside it.
TEST_F(SpanKernelTest, TapSumsAreTheQuadKernelsLoop) {
  struct Case {
    const char* what;
    D3D11_FILTER filter;
    D3D11_TEXTURE_ADDRESS_MODE address;
  };
  const Case cases[] = {
      {"bilinear, clamp", D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP},
      {"bilinear, border", D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, D3D11_TEXTURE_ADDRESS_BORDER},
      {"point, wrap", D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_WRAP},
      {"trilinear, mirror", D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_MIRROR},
      {"point minified, linear magnified, clamp", D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT,
       D3D11_TEXTURE_ADDRESS_CLAMP},
  };
  std::vector<TestVertex> points;
  const std::vector<TestVertex> triangles = Scene(&points);
  for (const Case& c : cases) {
    const D3D11_SAMPLER_DESC samplerDesc{
        c.filter, c.address, c.address, c.address, 0, 1, D3D11_COMPARISON_NEVER, {0.5f, 0.25f, 1.0f, 1.0f}, 0, 0};
    Com<ID3D11SamplerState> sampler;
    ASSERT_EQ(device->CreateSamplerState(&samplerDesc, &sampler), S_OK);
    ID3D11SamplerState* samplers[] = {sampler.Get()};
    context->PSSetSamplers(0, 1, samplers);
    std::vector<uint8_t> results[2];
    for (int run = 0; run < 2; ++run) {
      SetPixelProgram(run == 0 ? kTapsQuadOnly : kTapsWithSpan);
      g_spanCalls = 0;
      Com<ID3D11Texture2D> target = MakeTarget(kWidth, kHeight, DXGI_FORMAT_R32G32B32A32_FLOAT);
      const float background[4] = {0.25f, 0.5f, 0.75f, 1.0f};
      context->ClearRenderTargetView(targetView.Get(), background);
      Draw(triangles);
      Draw(points, D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
      results[run] = ReadBack(target.Get());
      if (run == 1) {
        EXPECT_GT(g_spanCalls.load(), 0u) << c.what;
      }
    }
    EXPECT_TRUE(SameBytes(results[0], results[1])) << c.what;
  }
}

// Tap sums over screen rectangles, where the device filters each texel row a group of taps shares
// once: taps in a grid (the blur's), along one axis, with offsets that repeat (both zeros among
// them), against the quad kernel's own loop, bit for bit, on mappings that share rows (one texel
// a pixel, shifted by fractions) and on those that do not (magnified, minified, rotated, sheared,
// rows far apart, more taps than are grouped), with footprints that leave the texture at its edges.
TEST_F(SpanKernelTest, TapsSharingTexelRowsSumAsTheQuadKernelsLoop) {
  constexpr UINT kTexW = 64, kTexH = 48;
  Com<ID3D11Texture2D> texture =
      MakeTexture2D(kTexW, kTexH, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_BIND_SHADER_RESOURCE);
  {
    // Signed values over many exponents, subnormals included, so that a sum in another order or
    // a texel from the wrong row changes bits.
    std::mt19937 random(31);
    std::uniform_int_distribution<int> half(0, 0x5BFF);
    std::vector<uint16_t> texels(kTexW * kTexH * 4);
    for (size_t i = 0; i < texels.size(); ++i) {
      texels[i] = static_cast<uint16_t>(half(random) | (i % 5 == 2 ? 0x8000 : 0));
    }
    context->UpdateSubresource(texture.Get(), 0, nullptr, texels.data(), kTexW * 8, 0);
  }
  Com<ID3D11ShaderResourceView> view;
  ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
  ID3D11ShaderResourceView* views[] = {view.Get()};
  context->PSSetShaderResources(0, 1, views);
  const D3D11_SAMPLER_DESC samplerDesc{D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       0,
                                       1,
                                       D3D11_COMPARISON_NEVER,
                                       {0, 0, 0, 0},
                                       0,
                                       0};
  Com<ID3D11SamplerState> sampler;
  ASSERT_EQ(device->CreateSamplerState(&samplerDesc, &sampler), S_OK);
  ID3D11SamplerState* samplers[] = {sampler.Get()};
  context->PSSetSamplers(0, 1, samplers);

  enum class Taps { kGrid, kAlongX, kAlongY, kRepeated, kFarRows, kMany };
  struct Case {
    const char* what;
    Taps taps;
    float spacing;       // between neighbouring taps, in texels
    float scale;         // texels per pixel along each axis
    float shift[2];      // of the mapping, in texels
    float turn = 0.0f;   // of the mapping, in radians
    float shear = 0.0f;  // texels to the right per pixel down
  };
  const Case cases[] = {
      {"3 x 3 grid 1.5 texels apart, one to one", Taps::kGrid, 1.5f, 1.0f, {6, 5}},
      {"3 x 3 grid, one to one, shifted by fractions", Taps::kGrid, 1.5f, 1.0f, {6.3f, 4.71f}},
      {"3 x 3 grid a texel apart, reaching past the edges", Taps::kGrid, 1.0f, 1.0f, {-1.25f, 3.5f}},
      {"9 taps along x", Taps::kAlongX, 0.75f, 1.0f, {8, 4}},
      {"9 taps along y, both zeros on x", Taps::kAlongY, 1.25f, 1.0f, {5, 6.5f}},
      {"repeated offsets", Taps::kRepeated, 2.0f, 1.0f, {7, 7}},
      {"rows too far apart to share", Taps::kFarRows, 10.0f, 1.0f, {4, 12}},
      {"more taps than are grouped", Taps::kMany, 0.5f, 1.0f, {9, 5}},
      {"3 x 3 grid, magnified", Taps::kGrid, 1.5f, 0.5f, {3, 4}},
      {"3 x 3 grid, minified", Taps::kGrid, 1.5f, 1.25f, {2, 3}},
      {"3 x 3 grid, rotated", Taps::kGrid, 1.5f, 1.0f, {20, 2}, 0.3f},
      {"3 x 3 grid, sheared along x", Taps::kGrid, 1.5f, 1.0f, {6, 2}, 0.0f, 0.3f},
  };
  for (const Case& c : cases) {
    g_gridTaps = 0;
    auto tap = [&](float dx, float dy) {
      ASSERT_LT(g_gridTaps, kMaxGridTaps);
      g_gridOffsets[g_gridTaps][0] = dx * c.spacing / kTexW;
      g_gridOffsets[g_gridTaps][1] = dy * c.spacing / kTexH;
      for (int ch = 0; ch < 4; ++ch) {
        g_gridWeights[g_gridTaps][ch] =
            0.1f + 0.037f * static_cast<float>(g_gridTaps) - 0.3f * static_cast<float>(ch % 2);
      }
      ++g_gridTaps;
    };
    switch (c.taps) {
      case Taps::kGrid:
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) tap(static_cast<float>(dx), static_cast<float>(dy));
        }
        break;
      case Taps::kAlongX:
        for (int k = 0; k < 9; ++k) tap(static_cast<float>(k - 4), 0.0f);
        break;
      case Taps::kAlongY:
        for (int k = 0; k < 9; ++k) tap(k % 2 ? -0.0f : 0.0f, static_cast<float>(k - 4));
        break;
      case Taps::kRepeated:
        for (const auto& o : {std::array{1.0f, 0.0f},
                              {0.0f, 1.0f},
                              {1.0f, 0.0f},
                              {-1.0f, -0.0f},
                              {0.0f, 1.0f},
                              {-1.0f, 0.0f},
                              {1.0f, 1.0f}}) {
          tap(o[0], o[1]);
        }
        break;
      case Taps::kFarRows:
        tap(0, -1);
        tap(0, 1);
        break;
      case Taps::kMany:
        for (int k = 0; k < 17; ++k) tap(static_cast<float>(k % 5 - 2), static_cast<float>(k % 3 - 1));
        break;
    }
    // The texture coordinate of pixel position p is (turned p x scale + shear + shift) / texture size.
    const float cosTurn = std::cos(c.turn), sinTurn = std::sin(c.turn);
    auto corner = [&](float px, float py) {
      const float x = (px * cosTurn - py * sinTurn) * c.scale + py * c.shear + c.shift[0];
      const float y = (px * sinTurn + py * cosTurn) * c.scale + c.shift[1];
      return At(px, py, kWidth, kHeight, {x / kTexW, y / kTexH, 0.0f, 0.0f});
    };
    const std::vector<TestVertex> cover{corner(0, 0),       corner(kWidth, 0), corner(0, kHeight),
                                        corner(0, kHeight), corner(kWidth, 0), corner(kWidth, kHeight)};
    std::vector<uint8_t> results[2];
    for (int run = 0; run < 2; ++run) {
      SetPixelProgram(run == 0 ? kGridQuadOnly : kGridWithSpan);
      g_spanCalls = 0;
      Com<ID3D11Texture2D> target = MakeTarget(kWidth, kHeight, DXGI_FORMAT_R32G32B32A32_FLOAT);
      Draw(cover);
      results[run] = ReadBack(target.Get());
      if (run == 1) {
        EXPECT_GT(g_spanCalls.load(), 0u) << c.what;
      }
    }
    EXPECT_TRUE(SameBytes(results[0], results[1])) << c.what;
  }
}

// Tap sums whose footprints leave the texture under clamped addressing, against the quad
// kernel's own loop over Sample (the general path, lane by lane), bit for bit: texels of every
// kind (zeros of both signs, infinities, NaNs, values whose sums round differently in another
// order), footprints past each edge and corner, the texture magnified so that whole quads lie
// outside it, and coordinates the device must leave to the general path (NaN, beyond the range
// a texel index is clamped to).
TEST_F(SpanKernelTest, TapsLeavingAClampedTextureSumAsTheQuadKernelsLoop) {
  constexpr UINT kTexW = 12, kTexH = 10;
  Com<ID3D11Texture2D> texture =
      MakeTexture2D(kTexW, kTexH, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_BIND_SHADER_RESOURCE);
  {
    std::mt19937 random(43);
    std::uniform_int_distribution<int> half(0, 0xFFFF);
    const uint16_t specials[] = {0x8000, 0x8000, 0x8000, 0x0000, 0x7C00, 0xFC00, 0x7E00, 0x8001, 0x3C00, 0xBC00};
    std::vector<uint16_t> texels(kTexW * kTexH * 4);
    for (size_t i = 0; i < texels.size(); ++i) {
      texels[i] = i % 3 != 0 ? specials[(i / 3) % std::size(specials)] : static_cast<uint16_t>(half(random));
    }
    context->UpdateSubresource(texture.Get(), 0, nullptr, texels.data(), kTexW * 8, 0);
  }
  Com<ID3D11ShaderResourceView> view;
  ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
  ID3D11ShaderResourceView* views[] = {view.Get()};
  context->PSSetShaderResources(0, 1, views);
  const D3D11_SAMPLER_DESC samplerDesc{D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       0,
                                       1,
                                       D3D11_COMPARISON_NEVER,
                                       {0, 0, 0, 0},
                                       0,
                                       0};
  Com<ID3D11SamplerState> sampler;
  ASSERT_EQ(device->CreateSamplerState(&samplerDesc, &sampler), S_OK);
  ID3D11SamplerState* samplers[] = {sampler.Get()};
  context->PSSetSamplers(0, 1, samplers);
  g_gridTaps = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      g_gridOffsets[g_gridTaps][0] = 1.5f * static_cast<float>(dx) / kTexW;
      g_gridOffsets[g_gridTaps][1] = 1.5f * static_cast<float>(dy) / kTexH;
      for (int ch = 0; ch < 4; ++ch) g_gridWeights[g_gridTaps][ch] = ch == 3 ? -0.5f : 0.25f + 0.01f * g_gridTaps;
      ++g_gridTaps;
    }
  }
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float scale;     // texels per pixel along each axis
    float shift[2];  // of the mapping, in texels
  };
  const Case cases[] = {
      {"one to one, past the left and top edges", 1.0f, {-3.25f, -2.5f}},
      {"one to one, past the right and bottom edges", 1.0f, {-0.5f, -0.75f}},
      {"magnified, whole quads outside", 0.125f, {-2.0f, -1.5f}},
      {"minified across the texture", 2.0f, {-20.0f, -15.0f}},
      {"beyond the clamped range", 1.0f, {-3.0e10f, 2.0e10f}},
      {"NaN coordinates", 1.0f, {kNaN, 0.0f}},
  };
  for (const Case& c : cases) {
    auto corner = [&](float px, float py) {
      return At(px, py, kWidth, kHeight,
                {(px * c.scale + c.shift[0]) / kTexW, (py * c.scale + c.shift[1]) / kTexH, 0.0f, 0.0f});
    };
    const std::vector<TestVertex> cover{corner(0, 0),       corner(kWidth, 0), corner(0, kHeight),
                                        corner(0, kHeight), corner(kWidth, 0), corner(kWidth, kHeight)};
    std::vector<uint8_t> results[2];
    for (int run = 0; run < 2; ++run) {
      SetPixelProgram(run == 0 ? kGridQuadOnly : kGridWithSpan);
      g_spanCalls = 0;
      Com<ID3D11Texture2D> target = MakeTarget(kWidth, kHeight, DXGI_FORMAT_R32G32B32A32_FLOAT);
      Draw(cover);
      results[run] = ReadBack(target.Get());
      if (run == 1) {
        EXPECT_GT(g_spanCalls.load(), 0u) << c.what;
      }
    }
    EXPECT_TRUE(SameBytes(results[0], results[1], true)) << c.what;
  }
}

// Spans the device writes itself (one texel per pixel through a point sampler into a plain
// RGBA16F target) against the quad kernel and the output merger, over texels that include the
// values whose bits a careless copy changes (negative zero, NaNs quiet and signalling, infinities,
// subnormals), and the settings under which the device must leave the span to the kernel.
TEST_F(SpanKernelTest, SpansWrittenByTheDeviceAreWhatQuadsDraw) {
  constexpr UINT kTexW = 64, kTexH = 48;
  Com<ID3D11Texture2D> texture =
      MakeTexture2D(kTexW, kTexH, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_BIND_SHADER_RESOURCE);
  {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> half(0, 0xFFFF);
    const uint16_t specials[] = {0x8000, 0x0000, 0x7C00, 0xFC00, 0x7E00, 0x7D01, 0xFE37, 0x0001, 0x83FF, 0x7BFF};
    std::vector<uint16_t> texels(kTexW * kTexH * 4);
    for (size_t i = 0; i < texels.size(); ++i) {
      texels[i] = i % 7 == 3 ? specials[(i / 7) % std::size(specials)] : static_cast<uint16_t>(half(random));
    }
    context->UpdateSubresource(texture.Get(), 0, nullptr, texels.data(), kTexW * 8, 0);
  }
  Com<ID3D11ShaderResourceView> view;
  ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
  ID3D11ShaderResourceView* views[] = {view.Get()};
  context->PSSetShaderResources(0, 1, views);

  // All: every span is the device's; some: the spans that leave the texture or hold partly
  // covered quads are the kernel's.
  enum class Expect { kAll, kSome, kNone };
  struct Case {
    const char* what;
    bool twoTriangles;  // the target as two triangles, else as one triangle beyond it
    float scale;        // texels per pixel along each axis
    float shift[2];     // of the mapping, in texels
    float offset[2];    // the kernel's, in texels
    float weights[4];
    D3D11_FILTER filter;
    DXGI_FORMAT target;
    bool blended;
    Expect expect;
    float w[2] = {1, 1};  // clip w of the first corner and of the others
  };
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"one to one, weights one",
       false,
       1.0f,
       {3, 5},
       {0, 0},
       {1, 1, 1, 1},
       D3D11_FILTER_MIN_MAG_MIP_POINT,
       DXGI_FORMAT_R16G16B16A16_FLOAT,
       false,
       Expect::kAll},
      {"one to one with an offset, weights that round and overflow",
       false,
       1.0f,
       {2, 4},
       {7, -3},
       {-1.0f, 0.3f, 3e4f, 0.0f},
       D3D11_FILTER_MIN_MAG_MIP_POINT,
       DXGI_FORMAT_R16G16B16A16_FLOAT,
       false,
       Expect::kAll},
      {"one to one, partly outside the texture",
       false,
       1.0f,
       {20, 12},
       {0, 0},
       {1, 1, 1, 1},
       D3D11_FILTER_MIN_MAG_MIP_POINT,
       DXGI_FORMAT_R16G16B16A16_FLOAT,
       false,
       Expect::kSome},
      {"one to one, left of the texture",
       false,
       1.0f,
       {-3, 0},
       {0, 0},
       {1, 1, 1, 1},
       D3D11_FILTER_MIN_MAG_MIP_POINT,
       DXGI_FORMAT_R16G16B16A16_FLOAT,
       false,
       Expect::kSome},
      {"one to one, two triangles",
       true,
       1.0f,
       {3, 5},
       {0, 0},
       {1, 1, 1, 1},
       D3D11_FILTER_MIN_MAG_MIP_POINT,
       DXGI_FORMAT_R16G16B16A16_FLOAT,
       false,
       Expect::kSome},
      {"two texels per pixel",
       false,
       0.5f,
       {0, 0},
       {0, 0},
       {1, 1, 1, 1},
       D3D11_FILTER_MIN_MAG_MIP_POINT,
       DXGI_FORMAT_R16G16B16A16_FLOAT,
       false,
       Expect::kNone},
      {"a NaN weight",
       false,
       1.0f,
       {3, 5},
       {0, 0},
       {1, kNaN, 1, 1},
       D3D11_FILTER_MIN_MAG_MIP_POINT,
       DXGI_FORMAT_R16G16B16A16_FLOAT,
       false,
       Expect::kNone},
      {"bilinear",
       false,
       1.0f,
       {3, 5},
       {0, 0},
       {1, 1, 1, 1},
       D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT,
       DXGI_FORMAT_R16G16B16A16_FLOAT,
       false,
       Expect::kNone},
      {"blended",
       false,
       1.0f,
       {3, 5},
       {0, 0},
       {1, 1, 1, 1},
       D3D11_FILTER_MIN_MAG_MIP_POINT,
       DXGI_FORMAT_R16G16B16A16_FLOAT,
       true,
       Expect::kNone},
      {"RGBA32F target",
       false,
       1.0f,
       {3, 5},
       {0, 0},
       {1, 1, 1, 1},
       D3D11_FILTER_MIN_MAG_MIP_POINT,
       DXGI_FORMAT_R32G32B32A32_FLOAT,
       false,
       Expect::kNone},
      {"one to one, w 2 everywhere",
       false,
       1.0f,
       {3, 5},
       {1, 2},
       {0.5f, 2, -1, 1},
       D3D11_FILTER_MIN_MAG_MIP_POINT,
       DXGI_FORMAT_R16G16B16A16_FLOAT,
       false,
       Expect::kAll,
       {2, 2}},
      {"w per pixel",
       false,
       1.0f,
       {3, 5},
       {0, 0},
       {1, 1, 1, 1},
       D3D11_FILTER_MIN_MAG_MIP_POINT,
       DXGI_FORMAT_R16G16B16A16_FLOAT,
       false,
       Expect::kAll,
       {1, 1.0001f}},
      {"w per pixel, two triangles",
       true,
       1.0f,
       {3, 5},
       {0, 0},
       {1, 1, 1, 1},
       D3D11_FILTER_MIN_MAG_MIP_POINT,
       DXGI_FORMAT_R16G16B16A16_FLOAT,
       false,
       Expect::kSome,
       {1, 1.25f}},
  };
  Com<ID3D11BlendState> blend = Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA);
  for (const Case& c : cases) {
    const D3D11_SAMPLER_DESC samplerDesc{c.filter,
                                         D3D11_TEXTURE_ADDRESS_CLAMP,
                                         D3D11_TEXTURE_ADDRESS_CLAMP,
                                         D3D11_TEXTURE_ADDRESS_CLAMP,
                                         0,
                                         1,
                                         D3D11_COMPARISON_NEVER,
                                         {0, 0, 0, 0},
                                         0,
                                         0};
    Com<ID3D11SamplerState> sampler;
    ASSERT_EQ(device->CreateSamplerState(&samplerDesc, &sampler), S_OK);
    ID3D11SamplerState* samplers[] = {sampler.Get()};
    context->PSSetSamplers(0, 1, samplers);
    g_weighOffset[0] = c.offset[0] / kTexW;
    g_weighOffset[1] = c.offset[1] / kTexH;
    std::copy(std::begin(c.weights), std::end(c.weights), g_weighWeights);
    // The texture coordinate of pixel position p is (p x scale + shift) / texture size.
    auto corner = [&](float px, float py) {
      return At(px, py, kWidth, kHeight,
                {(px * c.scale + c.shift[0]) / kTexW, (py * c.scale + c.shift[1]) / kTexH, 0.0f, 0.0f}, 0.5f,
                px == 0 && py == 0 ? c.w[0] : c.w[1]);
    };
    const std::vector<TestVertex> cover =
        c.twoTriangles ? std::vector<TestVertex>{corner(0, 0),       corner(kWidth, 0), corner(0, kHeight),
                                                 corner(0, kHeight), corner(kWidth, 0), corner(kWidth, kHeight)}
                       : std::vector<TestVertex>{corner(0, 0), corner(2 * kWidth, 0), corner(0, 2 * kHeight)};
    // Runs: quads alone, spans, spans declared up front.
    std::vector<uint8_t> results[3];
    uint64_t samplesPassed[3] = {};
    uint32_t calls[3] = {}, written[3] = {};
    for (int run = 0; run < 3; ++run) {
      SetPixelProgram(run == 0 ? kWeighQuadOnly : run == 1 ? kWeighWithSpan : kWeighDeclaring);
      g_spanCalls = 0;
      g_spansWritten = 0;
      Com<ID3D11Texture2D> target = MakeTarget(kWidth, kHeight, c.target);
      const float background[4] = {0.25f, 0.5f, 0.75f, 1.0f};
      context->ClearRenderTargetView(targetView.Get(), background);
      context->OMSetBlendState(c.blended ? blend.Get() : nullptr, nullptr, 0xFFFFFFFF);
      const D3D11_QUERY_DESC queryDesc{D3D11_QUERY_OCCLUSION, 0};
      Com<ID3D11Query> query;
      ASSERT_EQ(device->CreateQuery(&queryDesc, &query), S_OK);
      context->Begin(query.Get());
      Draw(cover);
      context->End(query.Get());
      while (context->GetData(query.Get(), &samplesPassed[run], sizeof(uint64_t), 0) != S_OK) {
      }
      results[run] = ReadBack(target.Get());
      calls[run] = g_spanCalls.load();
      written[run] = g_spansWritten.load();
    }
    EXPECT_GT(calls[1], 0u) << c.what;
    // The same spans either way, each one the device's or the kernel's: declared, the device
    // writes up front what it would have taken when offered.
    EXPECT_EQ(calls[1] - calls[2] + written[2], written[1]) << c.what;
    // Below AVX with F16C (RP_SIMD) the device writes no span itself.
    switch (d3d11sw::HasAvxF16c() ? c.expect : Expect::kNone) {
      case Expect::kAll:
        EXPECT_EQ(written[1], calls[1]) << c.what;
        // Declared: the kernel sees the first span of each job at most, the device writes the rest.
        EXPECT_LT(calls[2], calls[1] / 4) << c.what;
        break;
      case Expect::kSome:
        EXPECT_GT(written[1], 0u) << c.what;
        EXPECT_LT(written[1], calls[1]) << c.what;
        EXPECT_LT(calls[2], calls[1]) << c.what;
        EXPECT_GT(calls[2], written[2]) << c.what;
        break;
      case Expect::kNone:
        EXPECT_EQ(written[1], 0u) << c.what;
        // Nothing written up front either: every span comes to the kernel.
        EXPECT_EQ(calls[2], calls[1]) << c.what;
        EXPECT_EQ(written[2], 0u) << c.what;
        break;
    }
    for (int run = 1; run < 3; ++run) {
      EXPECT_TRUE(SameBytes(results[0], results[run])) << c.what << ", run " << run;
      EXPECT_EQ(samplesPassed[0], samplesPassed[run]) << c.what << ", run " << run;
    }
    EXPECT_EQ(samplesPassed[0], uint64_t{kWidth} * kHeight) << c.what;
  }
  context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
}

// A declaration reaches the jobs that start after it (on one thread only the draw's very first
// span goes through the kernel) and dies with its draw: draws in a row, each declaring other
// weights, write what the same draws write undeclared, on one thread and on several.
TEST_F(SpanKernelTest, ADeclarationHoldsForItsWholeDrawAndNoLonger) {
  // Tiles 128 pixels wide: a job per tile row, nine rows of tiles.
  constexpr UINT kTexW = 160, kTexH = 80, kTargetW = 150, kTargetH = 70;
  Com<ID3D11Texture2D> texture =
      MakeTexture2D(kTexW, kTexH, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_BIND_SHADER_RESOURCE);
  {
    std::mt19937 random(23);
    std::uniform_int_distribution<int> half(0, 0x7BFF);
    std::vector<uint16_t> texels(kTexW * kTexH * 4);
    for (uint16_t& texel : texels) texel = static_cast<uint16_t>(half(random));
    context->UpdateSubresource(texture.Get(), 0, nullptr, texels.data(), kTexW * 8, 0);
  }
  Com<ID3D11ShaderResourceView> view;
  ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
  ID3D11ShaderResourceView* views[] = {view.Get()};
  context->PSSetShaderResources(0, 1, views);
  const D3D11_SAMPLER_DESC samplerDesc{D3D11_FILTER_MIN_MAG_MIP_POINT,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       0,
                                       1,
                                       D3D11_COMPARISON_NEVER,
                                       {0, 0, 0, 0},
                                       0,
                                       0};
  Com<ID3D11SamplerState> sampler;
  ASSERT_EQ(device->CreateSamplerState(&samplerDesc, &sampler), S_OK);
  ID3D11SamplerState* samplers[] = {sampler.Get()};
  context->PSSetSamplers(0, 1, samplers);
  // One texel per pixel from texel (4, 6); one triangle beyond the target covers it whole.
  auto corner = [&](float px, float py) {
    return At(px, py, kTargetW, kTargetH, {(px + 4) / kTexW, (py + 6) / kTexH, 0.0f, 0.0f}, 0.5f);
  };
  const std::vector<TestVertex> cover{corner(0, 0), corner(2 * kTargetW, 0), corner(0, 2 * kTargetH)};
  const float weights[][4] = {{1, 1, 1, 1}, {0.5f, -2, 0.25f, 0}, {3, 1, -1, 0.75f}};
  g_weighOffset[0] = 0;
  g_weighOffset[1] = 0;
  for (const UINT threads : {1u, 4u}) {
    aids->SetThreadCount(threads);
    // Runs: spans offered one by one, spans declared up front; the draws one after the other
    // into one target.
    std::vector<uint8_t> results[2][std::size(weights)];
    uint32_t offered[std::size(weights)] = {};  // the kernel's calls with spans offered one by one
    for (int run = 0; run < 2; ++run) {
      SetPixelProgram(run == 0 ? kWeighWithSpan : kWeighDeclaring);
      Com<ID3D11Texture2D> target = MakeTarget(kTargetW, kTargetH, DXGI_FORMAT_R16G16B16A16_FLOAT);
      for (size_t draw = 0; draw < std::size(weights); ++draw) {
        std::copy(std::begin(weights[draw]), std::end(weights[draw]), g_weighWeights);
        g_spanCalls = 0;
        g_spansWritten = 0;
        Draw(cover);
        results[run][draw] = ReadBack(target.Get());
        if (run == 0) offered[draw] = g_spanCalls.load();
        if (!d3d11sw::HasAvxF16c()) {
          // Below AVX with F16C (RP_SIMD) the device writes no span: every one reaches the kernel,
          // declared or not.
          EXPECT_EQ(g_spansWritten.load(), 0u) << threads << " threads, draw " << draw;
          EXPECT_EQ(g_spanCalls.load(), offered[draw]) << threads << " threads, draw " << draw;
        } else if (run == 0) {
          // Offered one by one, most spans are the device's too (those across tile rows are not).
          EXPECT_GT(g_spansWritten.load(), g_spanCalls.load() / 2) << threads << " threads, draw " << draw;
        } else if (threads == 1) {
          // The first span declares; the device writes every other one before the kernel sees it.
          EXPECT_EQ(g_spanCalls.load(), 1u) << "draw " << draw;
        } else {
          EXPECT_LE(g_spanCalls.load(), threads) << "draw " << draw;
        }
      }
    }
    for (size_t draw = 0; draw < std::size(weights); ++draw) {
      EXPECT_TRUE(results[0][draw] == results[1][draw]) << threads << " threads, draw " << draw;
      if (draw > 0) {
        EXPECT_FALSE(results[1][draw] == results[1][draw - 1]) << threads << " threads, draw " << draw;
      }
    }
  }
  aids->SetThreadCount(0);
}

// Declared point spans whose columns sit at, near and away from texel edges, at sizes that make
// the coordinates' rounding uneven (a texture width that is no power of two, w other than one,
// large coordinates brought back by a large offset), and mappings that drift by a fraction of a
// texel over a tile row, and columns that follow the texels under rows that do not: the device
// writes a run only where every lane's rounded-down column is the one beside its neighbour's and
// its two rows read neighbouring texel rows, which is where the quad kernel reads the same texels.
// Bit for bit against the quad kernel, on one thread and three.
TEST_F(SpanKernelTest, DeclaredPointSpansNearTexelEdgesAreWhatQuadsDraw) {
  // Two tiles wide: whole tile rows of 64 quads and a second tile of 36.
  constexpr UINT kTexW = 300, kTexH = 36, kTargetW = 200, kTargetH = 24;
  Com<ID3D11Texture2D> texture =
      MakeTexture2D(kTexW, kTexH, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_BIND_SHADER_RESOURCE);
  {
    std::mt19937 random(31);
    std::uniform_int_distribution<int> half(0, 0x7BFF);
    std::vector<uint16_t> texels(kTexW * kTexH * 4);
    for (uint16_t& texel : texels) texel = static_cast<uint16_t>(half(random));
    context->UpdateSubresource(texture.Get(), 0, nullptr, texels.data(), kTexW * 8, 0);
  }
  Com<ID3D11ShaderResourceView> view;
  ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
  ID3D11ShaderResourceView* views[] = {view.Get()};
  context->PSSetShaderResources(0, 1, views);
  const D3D11_SAMPLER_DESC samplerDesc{D3D11_FILTER_MIN_MAG_MIP_POINT,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       0,
                                       1,
                                       D3D11_COMPARISON_NEVER,
                                       {0, 0, 0, 0},
                                       0,
                                       0};
  Com<ID3D11SamplerState> sampler;
  ASSERT_EQ(device->CreateSamplerState(&samplerDesc, &sampler), S_OK);
  ID3D11SamplerState* samplers[] = {sampler.Get()};
  context->PSSetSamplers(0, 1, samplers);
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    float scale;     // texels per pixel along x
    float shift;     // texel column of pixel 0's left edge
    float offset;    // the kernel's, in texels along x
    float w;         // clip w everywhere (0: 1 at the first corner, 1.0001 at the others)
    bool allAhead;   // every run written before the kernel sees it (one thread)
    float rowScale = 1.0f;  // texel rows per pixel row
    float rowShift = 5.0f;  // texel row of pixel row 0's top edge
  };
  const Case cases[] = {
      {"texel centres", 1.0f, 3.0f, 0.0f, 1.0f, true},
      {"texel centres, w 3", 1.0f, 3.0f, 0.0f, 3.0f, true},
      {"texel centres, offset", 1.0f, 40.0f, -37.0f, 1.0f, true},
      {"texel edges", 1.0f, 3.5f, 0.0f, 1.0f, false},
      {"texel edges, w 3", 1.0f, 3.5f, 0.0f, 3.0f, false},
      {"just past the edges", 1.0f, 3.5f + 1e-4f, 0.0f, 1.0f, false},
      {"just before the edges", 1.0f, 3.5f - 1e-4f, 0.0f, 1.0f, false},
      {"a hundredth past the edges", 1.0f, 3.51f, 0.0f, 1.0f, true},
      {"a hundredth before the edges, w 3", 1.0f, 3.49f, 0.0f, 3.0f, true},
      {"drifting, crossing an edge in a tile row", 1.0f + 0x1p-9f, 3.4f, 0.0f, 1.0f, false},
      {"drifting, crossing no edge", 1.0f + 0x1p-9f, 3.1f, 0.0f, 1.0f, true},
      {"drifting back", 1.0f - 0x1p-9f, 3.9f, 0.0f, 1.0f, true},
      {"large coordinates", 1.0f, 3.0f - 4096.0f, 4096.0f, 1.0f, true},
      {"large coordinates at edges", 1.0f, 3.5f - 4096.0f, 4096.0f, 1.0f, false},
      {"huge coordinates", 1.0f, 3.0f - 0x1p20f, 0x1p20f, 1.0f, false},
      {"huge coordinates at edges", 1.0f, 3.5f - 0x1p20f, 0x1p20f, 3.0f, false},
      {"w per pixel at edges", 1.0f, 3.5f, 0.0f, 0.0f, false},
      {"a NaN offset", 1.0f, 3.0f, kNaN, 1.0f, false},
      {"an infinite offset", 1.0f, 3.0f, kInf, 1.0f, false},
      // Columns that follow the texels under rows that do not, in every run or only in some below
      // runs that map one to one (a texel row read twice, or left out, within the quads at y 4,
      // 20, 36, ...; rows past the texture from y 14): each run's rows are checked even where its
      // columns were proven for the run above.
      {"rows magnified", 1.0f, 3.0f, 0.0f, 1.0f, false, 0.5f},
      {"rows repeating once in 16", 1.0f, 3.0f, 0.0f, 1.0f, false, 0.9375f, 5.828125f},
      {"rows skipping once in 16", 1.0f, 3.0f, 0.0f, 1.0f, false, 1.0625f, 5.203125f},
      {"rows past the texture's bottom", 1.0f, 3.0f, 0.0f, 1.0f, false, 1.0f, 22.0f},
      {"rows above the texture's top, w 3", 1.0f, 3.0f, 0.0f, 3.0f, false, 1.0f, -7.0f},
  };
  for (const UINT threads : {1u, 3u}) {
    aids->SetThreadCount(threads);
    for (const Case& c : cases) {
      g_weighOffset[0] = c.offset / kTexW;
      g_weighOffset[1] = 0.0f;
      const float weights[4] = {1.0f, -0.5f, 2.0f, 0.25f};
      std::copy(std::begin(weights), std::end(weights), g_weighWeights);
      // Texel column (px x scale + shift), row (py x rowScale + rowShift); one triangle beyond the
      // target covers it.
      auto corner = [&](float px, float py) {
        const float w = c.w != 0.0f ? c.w : (px == 0 && py == 0 ? 1.0f : 1.0001f);
        return At(px, py, kTargetW, kTargetH,
                  {(px * c.scale + c.shift) / kTexW, (py * c.rowScale + c.rowShift) / kTexH, 0.0f, 0.0f}, 0.5f, w);
      };
      const std::vector<TestVertex> cover{corner(0, 0), corner(2 * kTargetW, 0), corner(0, 2 * kTargetH)};
      // Runs: quads alone, spans declared up front.
      std::vector<uint8_t> results[2];
      uint64_t samplesPassed[2] = {};
      for (int run = 0; run < 2; ++run) {
        SetPixelProgram(run == 0 ? kWeighQuadOnly : kWeighDeclaring);
        g_spanCalls = 0;
        Com<ID3D11Texture2D> target = MakeTarget(kTargetW, kTargetH, DXGI_FORMAT_R16G16B16A16_FLOAT);
        const D3D11_QUERY_DESC queryDesc{D3D11_QUERY_OCCLUSION, 0};
        Com<ID3D11Query> query;
        ASSERT_EQ(device->CreateQuery(&queryDesc, &query), S_OK);
        context->Begin(query.Get());
        Draw(cover);
        context->End(query.Get());
        while (context->GetData(query.Get(), &samplesPassed[run], sizeof(uint64_t), 0) != S_OK) {
        }
        results[run] = ReadBack(target.Get());
      }
      if (!d3d11sw::HasAvxF16c()) {
        // Below AVX with F16C (RP_SIMD) nothing is written ahead: every span reaches the kernel.
        EXPECT_GT(g_spanCalls.load(), 1u) << c.what;
      } else if (c.allAhead && threads == 1) {
        EXPECT_EQ(g_spanCalls.load(), 1u) << c.what;
      }
      EXPECT_TRUE(SameBytes(results[0], results[1])) << c.what << ", " << threads << " threads";
      EXPECT_EQ(samplesPassed[0], samplesPassed[1]) << c.what;
      EXPECT_EQ(samplesPassed[1], uint64_t{kTargetW} * kTargetH) << c.what;
    }
  }
  aids->SetThreadCount(0);
}

// Declared point spans over every half-float bit pattern (each in every channel), with weights
// of exactly one (which the device need not multiply by), one weight just above one and one of
// minus one, into a target small enough for ordinary stores and one large enough to be written
// past the cache: bit for bit against the quad kernel, zeros of both signs, subnormals, infinities
// and NaNs quiet and signalling included.
TEST_F(SpanKernelTest, DeclaredPointSpansOfEveryHalfAreWhatQuadsDraw) {
  constexpr UINT kSize = 1024;  // a 1024 x 1024 RGBA16F target is 8 MiB, written past the cache
  Com<ID3D11Texture2D> texture =
      MakeTexture2D(kSize, kSize, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_BIND_SHADER_RESOURCE);
  {
    // Every pattern in every 64 rows, moved by one channel from one 16 rows to the next.
    std::vector<uint16_t> texels(size_t{kSize} * kSize * 4);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<uint16_t>(i + (i >> 16));
    context->UpdateSubresource(texture.Get(), 0, nullptr, texels.data(), kSize * 8, 0);
  }
  Com<ID3D11ShaderResourceView> view;
  ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
  ID3D11ShaderResourceView* views[] = {view.Get()};
  context->PSSetShaderResources(0, 1, views);
  const D3D11_SAMPLER_DESC samplerDesc{D3D11_FILTER_MIN_MAG_MIP_POINT,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       0,
                                       1,
                                       D3D11_COMPARISON_NEVER,
                                       {0, 0, 0, 0},
                                       0,
                                       0};
  Com<ID3D11SamplerState> sampler;
  ASSERT_EQ(device->CreateSamplerState(&samplerDesc, &sampler), S_OK);
  ID3D11SamplerState* samplers[] = {sampler.Get()};
  context->PSSetSamplers(0, 1, samplers);
  // 1 + 2^-11 moves every normal half whose last mantissa bit is set (a float ulp above one would
  // move none).
  const struct {
    const char* what;
    float weights[4];
  } kWeights[] = {
      {"ones", {1, 1, 1, 1}}, {"a half step above one", {1, 1, 1.0f + 0x1p-11f, 1}}, {"minus one", {1, -1, 1, 1}}};
  g_weighOffset[0] = g_weighOffset[1] = 0.0f;
  aids->SetThreadCount(1);
  for (const UINT height : {64u, kSize}) {
    for (const auto& weights : kWeights) {
      std::copy(std::begin(weights.weights), std::end(weights.weights), g_weighWeights);
      // Texel centres one to one; one triangle beyond the target covers it.
      auto corner = [&](float px, float py) {
        return At(px, py, kSize, height, {px / kSize, py / kSize, 0.0f, 0.0f});
      };
      const std::vector<TestVertex> cover{corner(0, 0), corner(2 * kSize, 0), corner(0, 2 * height)};
      std::vector<uint8_t> results[2];
      for (int run = 0; run < 2; ++run) {
        SetPixelProgram(run == 0 ? kWeighQuadOnly : kWeighDeclaring);
        g_spanCalls = 0;
        Com<ID3D11Texture2D> target = MakeTarget(kSize, height, DXGI_FORMAT_R16G16B16A16_FLOAT);
        Draw(cover);
        results[run] = ReadBack(target.Get());
      }
      const std::string what = std::to_string(height) + " rows, weights " + weights.what;
      // The device wrote all but the first span; below AVX with F16C (RP_SIMD), none.
      if (d3d11sw::HasAvxF16c()) {
        EXPECT_EQ(g_spanCalls.load(), 1u) << what;
      } else {
        EXPECT_GT(g_spanCalls.load(), 1u) << what;
      }
      EXPECT_TRUE(SameBytes(results[0], results[1])) << what;
    }
  }
  aids->SetThreadCount(0);
}

// Declared tap sums: runs of whole quads the device sums and writes itself, before their
// varyings are interpolated, against the quad kernel and the undeclared span kernel, bit for bit:
// a target covered whole by one triangle and as two triangles (runs of whole tile rows, gathered
// spans, partly covered quads), runs of an odd number of quads, footprints leaving the texture,
// each way of interpolating (w one, the same everywhere, per pixel), mappings the grouped rows
// serve and others, filters the fast sums serve and one they leave to the general path; and
// settings under which the device must leave every span to the kernel. On one thread and four.
TEST_F(SpanKernelTest, DeclaredTapSumsAreWhatQuadsDraw) {
  // Two tiles wide, the second 11 quads: tile rows of an even and an odd number of quads.
  constexpr UINT kTexW = 160, kTexH = 80, kTargetW = 150, kTargetH = 70;
  Com<ID3D11Texture2D> texture =
      MakeTexture2D(kTexW, kTexH, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_BIND_SHADER_RESOURCE);
  {
    std::mt19937 random(41);
    std::uniform_int_distribution<int> half(0, 0x5BFF);
    std::vector<uint16_t> texels(kTexW * kTexH * 4);
    for (size_t i = 0; i < texels.size(); ++i) {
      texels[i] = static_cast<uint16_t>(half(random) | (i % 3 == 1 ? 0x8000 : 0));
    }
    context->UpdateSubresource(texture.Get(), 0, nullptr, texels.data(), kTexW * 8, 0);
  }
  Com<ID3D11ShaderResourceView> view;
  ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
  ID3D11ShaderResourceView* views[] = {view.Get()};
  context->PSSetShaderResources(0, 1, views);
  // The blur's taps: a 3 x 3 grid 1.5 texels apart, weights that round differently in another order.
  g_gridTaps = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      g_gridOffsets[g_gridTaps][0] = 1.5f * static_cast<float>(dx) / kTexW;
      g_gridOffsets[g_gridTaps][1] = 1.5f * static_cast<float>(dy) / kTexH;
      for (int ch = 0; ch < 4; ++ch) {
        g_gridWeights[g_gridTaps][ch] = 0.1f + 0.037f * static_cast<float>(g_gridTaps) - 0.3f * static_cast<float>(ch % 2);
      }
      ++g_gridTaps;
    }
  }
  struct Case {
    const char* what;
    bool twoTriangles;  // the target as two triangles, else as one triangle beyond it
    float scale;        // texels per pixel along each axis
    float shift[2];     // of the mapping, in texels
    float w[2];         // clip w of the first corner and of the others
    D3D11_FILTER filter;
    DXGI_FORMAT target;
    bool blended;
    bool taken;  // the device sums spans itself
  };
  constexpr D3D11_FILTER kLinear = D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT;
  constexpr DXGI_FORMAT kHalf4 = DXGI_FORMAT_R16G16B16A16_FLOAT;
  const Case cases[] = {
      {"one to one, shifted by fractions", false, 1.0f, {3.3f, 4.71f}, {1, 1}, kLinear, kHalf4, false, true},
      {"one to one, past the texture's edges", false, 1.0f, {-2.5f, 14.25f}, {1, 1}, kLinear, kHalf4, false, true},
      {"two triangles", true, 1.0f, {3, 5}, {1, 1}, kLinear, kHalf4, false, true},
      {"w 2 everywhere", false, 1.0f, {3, 5}, {2, 2}, kLinear, kHalf4, false, true},
      {"w per pixel, two triangles", true, 1.0f, {3, 5}, {1, 1.25f}, kLinear, kHalf4, false, true},
      {"magnified", false, 0.5f, {1, 2}, {1, 1}, kLinear, kHalf4, false, true},
      {"point sampled", false, 1.0f, {3.3f, 4.71f}, {1, 1}, D3D11_FILTER_MIN_MAG_MIP_POINT, kHalf4, false, true},
      {"filter chosen by the level of detail", false, 1.0f, {3, 5}, {1, 1},
       D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT, kHalf4, false, true},
      {"blended", false, 1.0f, {3, 5}, {1, 1}, kLinear, kHalf4, true, false},
      {"RGBA32F target", false, 1.0f, {3, 5}, {1, 1}, kLinear, DXGI_FORMAT_R32G32B32A32_FLOAT, false, false},
  };
  Com<ID3D11BlendState> blend = Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA);
  for (const UINT threads : {1u, 4u}) {
    aids->SetThreadCount(threads);
    for (const Case& c : cases) {
      const D3D11_SAMPLER_DESC samplerDesc{c.filter,
                                           D3D11_TEXTURE_ADDRESS_CLAMP,
                                           D3D11_TEXTURE_ADDRESS_CLAMP,
                                           D3D11_TEXTURE_ADDRESS_CLAMP,
                                           0,
                                           1,
                                           D3D11_COMPARISON_NEVER,
                                           {0, 0, 0, 0},
                                           0,
                                           0};
      Com<ID3D11SamplerState> sampler;
      ASSERT_EQ(device->CreateSamplerState(&samplerDesc, &sampler), S_OK);
      ID3D11SamplerState* samplers[] = {sampler.Get()};
      context->PSSetSamplers(0, 1, samplers);
      auto corner = [&](float px, float py) {
        return At(px, py, kTargetW, kTargetH,
                  {(px * c.scale + c.shift[0]) / kTexW, (py * c.scale + c.shift[1]) / kTexH, 0.0f, 0.0f}, 0.5f,
                  px == 0 && py == 0 ? c.w[0] : c.w[1]);
      };
      const std::vector<TestVertex> cover =
          c.twoTriangles
              ? std::vector<TestVertex>{corner(0, 0),        corner(kTargetW, 0), corner(0, kTargetH),
                                        corner(0, kTargetH), corner(kTargetW, 0), corner(kTargetW, kTargetH)}
              : std::vector<TestVertex>{corner(0, 0), corner(2 * kTargetW, 0), corner(0, 2 * kTargetH)};
      // Runs: quads alone, spans, spans declared up front.
      std::vector<uint8_t> results[3];
      uint64_t samplesPassed[3] = {};
      uint32_t calls[3] = {};
      for (int run = 0; run < 3; ++run) {
        SetPixelProgram(run == 0 ? kGridQuadOnly : run == 1 ? kGridWithSpan : kGridDeclaring);
        g_spanCalls = 0;
        Com<ID3D11Texture2D> target = MakeTarget(kTargetW, kTargetH, c.target);
        const float background[4] = {0.25f, 0.5f, 0.75f, 1.0f};
        context->ClearRenderTargetView(targetView.Get(), background);
        context->OMSetBlendState(c.blended ? blend.Get() : nullptr, nullptr, 0xFFFFFFFF);
        const D3D11_QUERY_DESC queryDesc{D3D11_QUERY_OCCLUSION, 0};
        Com<ID3D11Query> query;
        ASSERT_EQ(device->CreateQuery(&queryDesc, &query), S_OK);
        context->Begin(query.Get());
        Draw(cover);
        context->End(query.Get());
        while (context->GetData(query.Get(), &samplesPassed[run], sizeof(uint64_t), 0) != S_OK) {
        }
        results[run] = ReadBack(target.Get());
        calls[run] = g_spanCalls.load();
      }
      EXPECT_GT(calls[1], 0u) << c.what << ", " << threads << " threads";
      // Below AVX with F16C (RP_SIMD) the device takes no span.
      if (c.taken && d3d11sw::HasAvxF16c()) {
        // The kernel sees the first span of each job at most; one job per thread on a covered
        // target, and the quads along the two triangles' shared edge are not whole.
        EXPECT_LE(calls[2], c.twoTriangles ? calls[1] / 2 : threads) << c.what << ", " << threads << " threads";
      } else {
        EXPECT_EQ(calls[2], calls[1]) << c.what << ", " << threads << " threads";
      }
      for (int run = 1; run < 3; ++run) {
        EXPECT_TRUE(SameBytes(results[0], results[run])) << c.what << ", " << threads << " threads, run " << run;
        EXPECT_EQ(samplesPassed[0], samplesPassed[run]) << c.what << ", run " << run;
      }
      EXPECT_EQ(samplesPassed[0], uint64_t{kTargetW} * kTargetH) << c.what;
    }
  }
  context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
  aids->SetThreadCount(0);
}

TEST(SpanKernelRegistryTest, ASpanKernelIsPartOfTheRegistration) {
  constexpr const char* kName = "test.ps.span.registry";
  EXPECT_TRUE(d3d11sw::RegisterPixelKernel(kName, &QuadKernel, &SpanKernel));
  EXPECT_TRUE(d3d11sw::RegisterPixelKernel(kName, &QuadKernel, &SpanKernel));
  EXPECT_FALSE(d3d11sw::RegisterPixelKernel(kName, &QuadKernel));
  EXPECT_FALSE(d3d11sw::RegisterPixelKernel("test.ps.span.without_quad", nullptr, &SpanKernel));
}

}  // namespace
