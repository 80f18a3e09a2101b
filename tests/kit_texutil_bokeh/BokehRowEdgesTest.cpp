// The bokeh blur's row form for quads whose taps leave the source: the texels past the edges laid
// out in the decoded rows as the samplers read them (the source mirrored, a mask of its size
// clamped, the source as its own mask through a sampler that mirrors alike). Every such draw is
// held byte for byte against the same kernel with the rows hidden from it (each tap through the
// device's level batch and its addressing), with radii that put every quad of small pictures near
// an edge or a corner, taps that reach past a whole picture (the mirror repeating), each tap count
// and several thread counts. Bindings the row form must leave to the quad loops (a mask that
// mirrors, a mask of another size, the source as its mask through a sampler that clamps) are held
// alike, and must not be summed in rows past the edges.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "BokehDrawFixture.h"
#include "SwSimd.h"
#include "texutil/BokehDecodedRows.h"
#include "texutil/TexUtilPrograms.h"

namespace {

constexpr const char* kEdgesSpanName = "test.ps.bokeh_edges_span";
constexpr const char* kEdgesBatchName = "test.ps.bokeh_edges_batch";

swprog::PixelSpanKernel g_edgesSpan = nullptr;
std::atomic<uint64_t> g_edgesQuads{0};

void EdgesSpanCounted(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out,
                      uint32_t quads) {
  g_edgesQuads.fetch_add(quads);
  g_edgesSpan(env, in, out, quads);
}

// The row form past the edges switched on or off for the rest of a scope.
struct RowEdgesSwitch {
  explicit RowEdgesSwitch(bool on) : was(texutil::BokehRowEdges()) { texutil::SetBokehRowEdges(on); }
  ~RowEdgesSwitch() { texutil::SetBokehRowEdges(was); }
  bool was;
};

struct BokehRowEdges : bokehdraw::BokehDrawTest<40, 24> {
  void SetUp() override {
    BokehDrawTest::SetUp();
    g_edgesSpan = kit->span;
    ASSERT_NE(g_edgesSpan, nullptr);
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kEdgesSpanName, &bokehdraw::BokehAsIs, &EdgesSpanCounted));
    ASSERT_TRUE(
        d3d11sw::RegisterPixelKernel(kEdgesBatchName, &bokehdraw::BokehWithout<&swprog::Resources::m_levelRows>));
  }
  void TearDown() override {
    aids->SetThreadCount(0);
    BokehDrawTest::TearDown();
  }

  // The stored factor spread over both signs, so that the radii of neighbouring pixels differ
  // (runs of neighbouring footprints, windows and gathers all occur), up to `radius` of the
  // picture's width.
  void UploadConstants(uint32_t seed, uint32_t taps, float radius) {
    WriteConstants(BokehWords(seed, taps, [&](auto at, std::mt19937&) {
      at(swprog::Constant::afRGBA_Offset, 0)[0] = radius;
      at(swprog::Constant::afRGBA_Offset, 1)[3] = 0.01f;
      at(swprog::Constant::afRGBA_Modulate, 0)[0] = radius;
      at(swprog::Constant::afRGBA_Modulate, 0)[3] = radius * 0.25f;
      at(swprog::Constant::afRGBA_Modulate, 1)[0] = 4.0f;
      at(swprog::Constant::afRGBA_Modulate, 1)[1] = -0.5f;
      at(swprog::Constant::fParam_DepthOfFieldFactorScaleOffset, 0)[2] = 2.0f;
      at(swprog::Constant::fParam_DepthOfFieldFactorScaleOffset, 0)[3] = -1.0f;
    }));
  }
};

TEST_F(BokehRowEdges, QuadsPastTheEdgesGiveTheBatchBytes) {
  enum class Mask { kNone, kSameSize, kSource, kHalfSize };
  struct Case {
    const char* what;
    UINT w, h;
    Mask mask;
    D3D11_TEXTURE_ADDRESS_MODE maskMode;
    uint32_t taps, kind, form;
    float radius;
    UINT threads;
    bool edgesServe;  // every quad is summed in rows, some of them past the edges
  };
  const Case cases[] = {
      {"background, 19 taps", 40, 24, Mask::kNone, D3D11_TEXTURE_ADDRESS_CLAMP, 19, 0, 4, 0.2f, 1, true},
      {"background masked, 37 taps, two threads", 40, 24, Mask::kSameSize, D3D11_TEXTURE_ADDRESS_CLAMP, 37, 1, 4,
       0.3f, 2, true},
      {"foreground masked, 61 taps, eclipse, three threads", 40, 24, Mask::kSameSize, D3D11_TEXTURE_ADDRESS_CLAMP,
       61, 3, 5, 0.25f, 3, true},
      {"composite, the source as its mask, 91 taps, eight threads", 40, 24, Mask::kSource,
       D3D11_TEXTURE_ADDRESS_MIRROR, 91, 4, 4, 0.35f, 8, true},
      {"background masked by the source, 61 taps", 40, 24, Mask::kSource, D3D11_TEXTURE_ADDRESS_MIRROR, 61, 1, 0,
       0.3f, 1, true},
      // Taps past the whole picture: the mirror repeats, on both axes.
      {"foreground, taps past the whole picture", 20, 12, Mask::kNone, D3D11_TEXTURE_ADDRESS_CLAMP, 37, 2, 4, 1.2f,
       1, true},
      {"background masked, taps past the whole picture, eight threads", 20, 12, Mask::kSameSize,
       D3D11_TEXTURE_ADDRESS_CLAMP, 19, 1, 4, 1.2f, 8, true},
      // Taps past the laid-out texels: those quads stay with the quad loops.
      {"background, taps past the laid-out texels", 72, 40, Mask::kNone, D3D11_TEXTURE_ADDRESS_CLAMP, 37, 0, 4, 0.8f,
       3, false},
      // Bindings the row form leaves to the quad loops past the edges.
      {"background masked, a mask that mirrors", 40, 24, Mask::kSameSize, D3D11_TEXTURE_ADDRESS_MIRROR, 37, 1, 4,
       0.3f, 1, false},
      {"foreground masked, a half-size mask", 40, 24, Mask::kHalfSize, D3D11_TEXTURE_ADDRESS_CLAMP, 19, 3, 4, 0.3f, 1,
       false},
      {"composite, the source as its mask through a clamping sampler", 40, 24, Mask::kSource,
       D3D11_TEXTURE_ADDRESS_CLAMP, 37, 4, 4, 0.3f, 2, false},
  };
  const bool avx512 = swsimd::Has(swsimd::Width::kAvx512);
  BindPicture(2, 8, 8, 703);
  BindPicture(3, 8, 8, 704);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    aids->SetThreadCount(c.threads);
    BindPicture(0, c.w, c.h, 701);
    if (c.mask == Mask::kSource) {
      ID3D11ShaderResourceView* bound[] = {views[0].Get()};
      context->PSSetShaderResources(1, 1, bound);
      BindBokehSamplers(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_MIN_MAG_MIP_LINEAR, c.maskMode);
    } else {
      // An unmasked kind reads texture 1 for the stored factor only.
      const UINT divisor = c.mask == Mask::kHalfSize ? 2 : 1;
      BindPicture(1, c.w / divisor, c.h / divisor, 702);
      BindBokehSamplers(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_MIN_MAG_MIP_POINT, c.maskMode);
    }
    UploadConstants(711 + c.taps + c.kind, c.taps, c.radius);
    const swprog::Variant variant{c.taps, 0, c.kind * 8 + c.form};
    const uint64_t rowsBefore = texutil::BokehRowFormQuads(), edgesBefore = texutil::BokehRowEdgeQuads();
    g_edgesQuads = 0;
    std::vector<uint8_t> edges, quads;
    {
      const RowEdgesSwitch on(true);
      edges = DrawFull(kEdgesSpanName, variant, c.w, c.h);
    }
    const uint64_t rows = texutil::BokehRowFormQuads() - rowsBefore;
    const uint64_t pastEdges = texutil::BokehRowEdgeQuads() - edgesBefore;
    const uint64_t drawn = g_edgesQuads.load();
    {
      const RowEdgesSwitch off(false);
      const uint64_t offBefore = texutil::BokehRowEdgeQuads();
      quads = DrawFull(kEdgesSpanName, variant, c.w, c.h);
      EXPECT_EQ(texutil::BokehRowEdgeQuads(), offBefore) << "quads past the edges summed in rows while switched off";
    }
    const std::vector<uint8_t> batch = DrawFull(kEdgesBatchName, variant, c.w, c.h);
    if (avx512 && c.edgesServe) {
      EXPECT_EQ(rows, drawn) << "a quad was left to the quad loops";
      EXPECT_GT(pastEdges * 4, drawn) << "too few quads were summed past the edges";
    } else if (c.edgesServe) {
      EXPECT_EQ(pastEdges, 0u);
    } else if (avx512 && c.mask != Mask::kNone) {
      EXPECT_EQ(pastEdges, 0u) << "the row form read past the edges of a binding it cannot lay out";
    } else if (avx512) {
      EXPECT_GT(pastEdges, 0u) << "the quads within the laid-out texels were not summed in rows";
      EXPECT_LT(rows, drawn) << "quads whose taps leave the laid-out texels were summed in rows";
    }
    ASSERT_EQ(edges.size(), static_cast<size_t>(c.w) * c.h * 16);
    ASSERT_EQ(edges.size(), quads.size());
    ASSERT_EQ(edges.size(), batch.size());
    for (size_t i = 0; i < edges.size(); i += 16) {
      if (std::memcmp(&edges[i], &batch[i], 16) != 0 || std::memcmp(&edges[i], &quads[i], 16) != 0) {
        ADD_FAILURE() << "rows past the edges against "
                      << (std::memcmp(&edges[i], &batch[i], 16) != 0 ? "the batch" : "the quad loops") << ", pixel ("
                      << i / 16 % c.w << ", " << i / 16 / c.w << ")";
        break;
      }
    }
  }
}

}  // namespace
