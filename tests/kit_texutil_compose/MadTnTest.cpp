// The texture sum: weighted textures decoded, summed in linear colour and encoded, through both
// overloads; the technique walk with its zero colours and unbound elements; bad arguments.
#include <algorithm>

#include "ComposeFixture.h"

using namespace PPFX;
using compose::ComposeTest;
using compose::Image;
using compose::kH;
using compose::kW;

namespace {

std::vector<float> Colours(uint32_t n) {
  std::vector<float> colors(4 * n);
  for (uint32_t j = 0; j < n; ++j) {
    for (int c = 0; c < 4; ++c) colors[4 * j + c] = 0.25f + 0.125f * static_cast<float>(j) - 0.05f * static_cast<float>(c);
  }
  return colors;
}

// Counts, pairs, formats, colours or none, and either overload; pair 9 (linear to LOGRGB) walks
// from 3 to its own row and decodes back to the linear sum.
TEST_F(ComposeTest, MadTnSumsWeightedTextures) {
  struct Case {
    const char* picture;
    uint32_t n, pair, row;
    DXGI_FORMAT source, target;
    bool colours, renderTextures;
  } cases[] = {
      {"madtn_3", 3, 0, 3, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, true, false},
      {"madtn_3_half", 3, 0, 3, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT, true, true},
      {"madtn_3_logrgb", 3, 9, 3, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, true, true},
      {"madtn_1_white", 1, 0, 1, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    UseTarget(c.target);
    std::vector<Image> images;
    std::vector<CRenderTexture*> sources;
    std::vector<IGPUTexture*> textures;
    for (uint32_t j = 0; j < c.n; ++j) {
      images.push_back(compose::MakeImage(11 + j, 2.0f, c.source));
      sources.push_back(Source(images.back(), c.source));
      textures.push_back(sources.back()->GetTexture());
    }
    const std::vector<float> colors = Colours(c.n);
    const float* given = c.colours ? colors.data() : nullptr;
    const HRESULT result =
        c.renderTextures ? util->DrawRectGPU_MadTn(0, 0, kW, kH, 0, 0, 1, 1, c.n, sources.data(), given, c.pair, 0)
                         : util->DrawRectGPU_MadTn(0, 0, kW, kH, 0, 0, 1, 1, c.n, textures.data(), given, c.pair, 0);
    ASSERT_GE(result, 0);
    EXPECT_EQ(Current(), util->m_shaderSet.GetHandle_tech_MadTn(static_cast<int32_t>(c.row), static_cast<int32_t>(c.pair)));
    auto sum = [&](int x, int y) {
      Color s{};
      for (uint32_t j = 0; j < c.n; ++j) {
        Color t = ComposeTest::At(images[j], x, y);
        texutil::DecodePair(c.pair, factors, t.data());
        for (int ch = 0; ch < 4; ++ch) s[ch] += (c.colours ? colors[4 * j + ch] : 1.0f) * t[ch];
      }
      return s;
    };
    const std::vector<Color> got = Result(c.picture);
    const float relative = c.target == DXGI_FORMAT_R16G16B16A16_FLOAT ? 1e-3f : 1e-6f;
    ExpectPixels(got, [&](int x, int y) {
      Color s = sum(x, y);
      texutil::EncodePair(c.pair, factors, s.data());
      return s;
    }, 1e-6f, 0, relative);
    if (c.pair == 9) {
      std::vector<Color> decoded = got;
      for (Color& p : decoded) texutil::DecodeHdr(texutil::HdrEncoding::kLOGRGB, factors, p.data());
      ExpectPixels(decoded, sum, 1e-5f, 0, 1e-5f);
    }
  }
}

// Pair 6 has no two-texture technique: the three-texture one draws, its third colour zero and
// its third element unbound, though an earlier pass left a texture there. Pair 3 has no technique
// of six or more textures.
TEST_F(ComposeTest, MadTnWalksToALargerTechniqueAndUnbindsItsExtraElements) {
  const Image a = compose::MakeImage(3, 1.0f), b = compose::MakeImage(4, 1.0f), stale = compose::MakeImage(5, 1.0f);
  CRenderTexture* all[] = {Source(a), Source(b), Source(stale)};
  ASSERT_GE(util->DrawRectGPU_MadTn(0, 0, kW, kH, 0, 0, 1, 1, 3, all, nullptr, 0, 0), 0);
  StartJournal();
  const std::vector<float> colors = Colours(2);
  ASSERT_GE(util->DrawRectGPU_MadTn(0, 0, kW, kH, 0, 0, 1, 1, 2, all, colors.data(), 6, 0), 0);
  EXPECT_EQ(Current(), util->m_shaderSet.GetHandle_tech_MadTn(3, 6));
  const std::string staleView = Id(all[2]->GetTexture()->GetD3DShaderResourceView());
  const std::vector<std::string> binds = Calls("PSSetShaderResources");
  ASSERT_FALSE(binds.empty());
  for (const std::string& args : binds) EXPECT_EQ(args.find(staleView), std::string::npos) << args;
  const std::string used = Id(all[1]->GetTexture()->GetD3DShaderResourceView());
  EXPECT_TRUE(std::any_of(binds.begin(), binds.end(),
                          [&](const std::string& args) { return args.find(used) != std::string::npos; }));
  ExpectPixels(Result("madtn_walk_pair6"), [&](int x, int y) {
    Color s{};
    const Image* images[] = {&a, &b};
    for (int j = 0; j < 2; ++j) {
      const Color t = At(*images[j], x, y);
      for (int ch = 0; ch < 4; ++ch) s[ch] += colors[4 * j + ch] * t[ch];
    }
    texutil::EncodePair(6, factors, s.data());
    return s;
  }, 1e-5f);

  CRenderTexture* six[] = {all[0], all[1], all[2], all[0], all[1], all[2]};
  EXPECT_EQ(util->DrawRectGPU_MadTn(0, 0, kW, kH, 0, 0, 1, 1, 6, six, nullptr, 3, 0), E_NOTIMPL);
  EXPECT_EQ(util->DrawRectGPU_MadTn(0, 0, kW, kH, 0, 0, 1, 1, 2, all, nullptr, 22, 0), E_NOTIMPL);
}

// Counts outside 1..16 are not implemented; a missing array or texture is the caller's fault,
// reported before the pass selects, uploads, binds or draws anything.
TEST_F(ComposeTest, MadTnRefusesBadArgumentsWithoutDrawing) {
  const Image a = compose::MakeImage(3, 1.0f);
  CRenderTexture* source = Source(a);
  IGPUTexture* texture = source->GetTexture();
  ASSERT_GE(util->DrawRectGPU_MadTn(0, 0, kW, kH, 0, 0, 1, 1, 1, &texture, nullptr, 0, 0), 0);
  const uint32_t before = Current();
  StartJournal();
  Win32Testing::ClearDebugOutput();
  IGPUTexture* withNull[] = {texture, nullptr};
  CRenderTexture* withNullTarget[] = {source, nullptr};
  IGPUTexture* seventeen[17] = {};
  for (IGPUTexture*& t : seventeen) t = texture;
  EXPECT_EQ(util->DrawRectGPU_MadTn(0, 0, kW, kH, 0, 0, 1, 1, 0, withNull, nullptr, 0, 0), E_NOTIMPL);
  EXPECT_EQ(util->DrawRectGPU_MadTn(0, 0, kW, kH, 0, 0, 1, 1, 17, seventeen, nullptr, 0, 0), E_NOTIMPL);
  EXPECT_EQ(util->DrawRectGPU_MadTn(0, 0, kW, kH, 0, 0, 1, 1, 2, static_cast<IGPUTexture* const*>(nullptr), nullptr,
                                    0, 0),
            E_INVALIDARG);
  EXPECT_EQ(util->DrawRectGPU_MadTn(0, 0, kW, kH, 0, 0, 1, 1, 2, withNull, nullptr, 0, 0), E_INVALIDARG);
  EXPECT_EQ(util->DrawRectGPU_MadTn(0, 0, kW, kH, 0, 0, 1, 1, 2, static_cast<CRenderTexture* const*>(nullptr),
                                    nullptr, 0, 0),
            E_INVALIDARG);
  EXPECT_EQ(util->DrawRectGPU_MadTn(0, 0, kW, kH, 0, 0, 1, 1, 2, withNullTarget, nullptr, 0, 0), E_INVALIDARG);
  EXPECT_EQ(Current(), before);
  EXPECT_TRUE(Calls("Draw").empty());
  EXPECT_TRUE(Calls("PSSetShaderResources").empty());
  EXPECT_EQ(Win32Testing::GetDebugOutput(), "");
}

}  // namespace
