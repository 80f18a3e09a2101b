// The tap forms among the compositing passes: one offset per texture, one source rectangle per
// read, taps weighted by a circle-of-confusion texture, and the colour lookup through a volume
// texture. Offsets are whole texels, so every read lands on a texel centre.
#include <algorithm>

#include "ComposeFixture.h"

namespace tap_forms_test {

using namespace PPFX;
using compose::ComposeTest;
using compose::Image;
using compose::kH;
using compose::kW;

namespace {

constexpr int kReach = 2;

std::vector<float> Colours(uint32_t n) {
  std::vector<float> colors(4 * n);
  for (uint32_t k = 0; k < n; ++k) {
    for (int c = 0; c < 4; ++c) colors[4 * k + c] = 0.3f + 0.1f * static_cast<float>(k) + 0.05f * static_cast<float>(c);
  }
  return colors;
}

// Texel steps as texture-coordinate offsets (float4 each).
std::vector<float> Offsets(const std::vector<std::pair<int, int>>& steps) {
  std::vector<float> offsets;
  for (const auto& [dx, dy] : steps) {
    offsets.insert(offsets.end(), {static_cast<float>(dx) / kW, static_cast<float>(dy) / kH, 0.0f, 0.0f});
  }
  return offsets;
}

// Texture j read one whole texel step away each; one texture walks nowhere (row 1 exists).
TEST_F(ComposeTest, TexCoordOffsetMadReadsEachTextureAtItsOffset) {
  const Image a = compose::MakeImage(21, 1.5f, DXGI_FORMAT_R16G16B16A16_FLOAT);
  const Image b = compose::MakeImage(22, 1.5f, DXGI_FORMAT_R16G16B16A16_FLOAT);
  IGPUTexture* textures[] = {Source(a, DXGI_FORMAT_R16G16B16A16_FLOAT)->GetTexture(),
                             Source(b, DXGI_FORMAT_R16G16B16A16_FLOAT)->GetTexture()};
  const std::vector<std::pair<int, int>> steps = {{1, -2}, {-2, 1}};
  const std::vector<float> offsets = Offsets(steps);
  const std::vector<float> colors = Colours(2);
  for (uint32_t n : {1u, 2u}) {
    SCOPED_TRACE(n);
    ASSERT_GE(util->DrawRectGPU_TexCoordOffsetMadTn(0, 0, kW, kH, 0, 0, 1, 1, n, offsets.data(), colors.data(),
                                                    textures, 0, 0),
              0);
    EXPECT_EQ(Current(), util->m_shaderSet.GetHandle_tech_TexCoordOffsetMadTn(static_cast<int32_t>(n), 0));
    const Image* images[] = {&a, &b};
    ExpectPixels(Result("texcoordoffsetmad_" + std::to_string(n)), [&](int x, int y) {
      Color s{};
      for (uint32_t j = 0; j < n; ++j) {
        const Color t = At(*images[j], x + steps[j].first, y + steps[j].second);
        for (int c = 0; c < 4; ++c) s[c] += colors[4 * j + c] * t[c];
      }
      return s;
    }, 1e-5f, kReach, 1e-6f);
  }
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(util->DrawRectGPU_TexCoordOffsetMadTn(0, 0, kW, kH, 0, 0, 1, 1, 3, offsets.data(), nullptr, textures, 0, 0),
            E_NOTIMPL);
  EXPECT_EQ(Win32Testing::GetDebugOutput(), "");
  EXPECT_EQ(util->DrawRectGPU_TexCoordOffsetMadTn(0, 0, kW, kH, 0, 0, 1, 1, 2, offsets.data(), nullptr, textures, 5, 0),
            E_NOTIMPL);
  EXPECT_NE(Win32Testing::GetDebugOutput().find(
                "CTextureUtil::DrawRectGPU_TexCoordOffsetMadTn(): GetHandle_tech_TexCoordOffsetMadTn(2, 5) failed.\n"),
            std::string::npos);
}

// Read k spans its own source rectangle: shifting the rectangle by whole texels shifts the read.
TEST_F(ComposeTest, TexCoordMadReadsOneTextureOverEachRectangle) {
  const Image image = compose::MakeImage(31, 2.0f);
  IGPUTexture* texture = Source(image)->GetTexture();
  const std::pair<int, int> steps[] = {{0, 0}, {1, 2}, {-2, 1}, {2, -1}};
  float lefts[4], tops[4], rights[4], bottoms[4];
  for (int k = 0; k < 4; ++k) {
    lefts[k] = static_cast<float>(steps[k].first) / kW;
    tops[k] = static_cast<float>(steps[k].second) / kH;
    rights[k] = lefts[k] + 1.0f;
    bottoms[k] = tops[k] + 1.0f;
  }
  const std::vector<float> colors = Colours(4);
  for (uint32_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    // The caller's arrays hold n values only.
    const std::vector<float> l(lefts, lefts + n), t(tops, tops + n), r(rights, rights + n), b(bottoms, bottoms + n);
    ASSERT_GE(util->DrawRectGPU_TexCoordMadT1_Sn(0, 0, kW, kH, 0, 0, 1, 1, l.data(), t.data(), r.data(), b.data(), n,
                                                 colors.data(), texture, 0, 0),
              0);
    EXPECT_EQ(Current(), util->m_shaderSet.GetHandle_tech_TexCoordMadT1_Sn(static_cast<int32_t>(n)));
    ExpectPixels(Result("texcoordmad_" + std::to_string(n)), [&](int x, int y) {
      Color s{};
      for (uint32_t k = 0; k < n; ++k) {
        const Color texel = At(image, x + steps[k].first, y + steps[k].second);
        for (int c = 0; c < 4; ++c) s[c] += colors[4 * k + c] * texel[c];
      }
      return s;
    }, 1e-5f, kReach, 1e-6f);
  }
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(util->DrawRectGPU_TexCoordMadT1_Sn(0, 0, kW, kH, 0, 0, 1, 1, lefts, tops, rights, bottoms, 5, nullptr,
                                               texture, 0, 0),
            E_NOTIMPL);
  EXPECT_EQ(util->DrawRectGPU_TexCoordMadT1_Sn(0, 0, kW, kH, 0, 0, 1, 1, lefts, tops, rights, bottoms, 2, nullptr,
                                               texture, 1, 0),
            E_NOTIMPL);
  EXPECT_EQ(util->DrawRectGPU_TexCoordMadT1_Sn(0, 0, kW, kH, 0, 0, 1, 1, lefts, nullptr, rights, bottoms, 2, nullptr,
                                               texture, 0, 0),
            E_INVALIDARG);
  EXPECT_EQ(Win32Testing::GetDebugOutput(), "");
  // A pack without the two-rectangle technique.
  util->m_shaderSet.tech_TexCoordMadT1_Sn[1] = 0;
  EXPECT_EQ(util->DrawRectGPU_TexCoordMadT1_Sn(0, 0, kW, kH, 0, 0, 1, 1, lefts, tops, rights, bottoms, 2, nullptr,
                                               texture, 0, 0),
            E_NOTIMPL);
  EXPECT_NE(Win32Testing::GetDebugOutput().find(
                "CTextureUtil::DrawRectGPU_TexCoordMadT1_Sn(): GetHandle_tech_TexCoordMadT1_Sn(2) failed.\n"),
            std::string::npos);
}

// Taps relative to tap 0, which sits on the pixel; each weighted by the clamped, scaled alpha of
// the circle-of-confusion texture at the tap. V = (1, 0, 0, 1) over an alpha of 1 is the plain sum,
// V = 0 writes zero, and a vector whose limits come in the wrong order is uploaded sorted.
TEST_F(ComposeTest, MadCocWeighsEachTapByItsCircleOfConfusion) {
  const Image colour = compose::MakeImage(41, 2.0f);
  Image opaque(kW * kH, Color{0.0f, 0.0f, 0.0f, 1.0f});
  const Image varying = compose::MakeImage(42, 1.0f);
  IGPUTexture* colourTexture = Source(colour)->GetTexture();
  IGPUTexture* opaqueTexture = Source(opaque)->GetTexture();
  IGPUTexture* varyingTexture = Source(varying)->GetTexture();
  const std::vector<std::pair<int, int>> given = {{1, 1}, {0, 1}, {2, 1}, {1, 0}, {1, 2}};
  const std::vector<float> offsets = Offsets(given);
  const std::vector<float> colors = Colours(5);
  struct Case {
    const char* picture;
    float v[4];
    IGPUTexture* circle;
    const Image* alphas;
  } cases[] = {{"madcoc_plain", {1, 0, 0, 1}, opaqueTexture, &opaque},
               {"madcoc_zero", {0, 0, 0, 0}, opaqueTexture, &opaque},
               {"madcoc_sorted", {2.0f, -0.5f, 0.8f, 0.2f}, varyingTexture, &varying}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    ASSERT_GE(util->DrawRectGPU_MadCocT2_Sn(0, 0, kW, kH, 0, 0, 1, 1, 5, offsets.data(), colors.data(), c.v,
                                            colourTexture, c.circle, 0, 0),
              0);
    EXPECT_EQ(Current(), util->m_shaderSet.GetHandle_tech_MadCocT2_Sn(5, 0));
    float uploaded[4] = {};
    util->m_shaderSet.m_pEffect->GetVectorArray(util->GetParameterHandle("afRGBA_Offset"), uploaded, 1);
    const float lower = std::min(c.v[2], c.v[3]), upper = std::max(c.v[2], c.v[3]);
    EXPECT_EQ(std::vector<float>(uploaded, uploaded + 4), (std::vector<float>{c.v[0], c.v[1], lower, upper}));
    ExpectPixels(Result(c.picture), [&](int x, int y) {
      Color s{};
      for (uint32_t k = 0; k < 5; ++k) {
        const int tx = x + given[k].first - given[0].first, ty = y + given[k].second - given[0].second;
        const Color t = At(colour, tx, ty);
        const float factor = std::clamp(At(*c.alphas, tx, ty)[3] * c.v[0] + c.v[1], lower, upper);
        for (int ch = 0; ch < 4; ++ch) s[ch] += colors[4 * k + ch] * factor * t[ch];
      }
      return s;
    }, 1e-5f, kReach, 1e-6f);
  }
  Win32Testing::ClearDebugOutput();
  const float v[4] = {1, 0, 0, 1};
  EXPECT_EQ(util->DrawRectGPU_MadCocT2_Sn(0, 0, kW, kH, 0, 0, 1, 1, 6, nullptr, nullptr, v, colourTexture,
                                          opaqueTexture, 0, 0),
            E_NOTIMPL);
  EXPECT_EQ(util->DrawRectGPU_MadCocT2_Sn(0, 0, kW, kH, 0, 0, 1, 1, 5, nullptr, nullptr, v, colourTexture,
                                          opaqueTexture, 1, 0),
            E_NOTIMPL);
  EXPECT_EQ(util->DrawRectGPU_MadCocT2_Sn(0, 0, kW, kH, 0, 0, 1, 1, 5, nullptr, nullptr, nullptr, colourTexture,
                                          opaqueTexture, 0, 0),
            E_INVALIDARG);
  EXPECT_EQ(Win32Testing::GetDebugOutput(), "");
  util->m_shaderSet.tech_MadCocT2_Sn[2][0] = 0;  // a pack without the three-tap technique
  EXPECT_EQ(util->DrawRectGPU_MadCocT2_Sn(0, 0, kW, kH, 0, 0, 1, 1, 3, nullptr, nullptr, v, colourTexture,
                                          opaqueTexture, 0, 0),
            E_NOTIMPL);
  EXPECT_NE(Win32Testing::GetDebugOutput().find(
                "CTextureUtil::DrawRectGPU_MadCocT2_Sn(): GetHandle_tech_MadCocT2_Sn(3, 0) failed.\n"),
            std::string::npos);
}

struct LutTest : ComposeTest {
  void TearDown() override {
    if (lookup != nullptr) lookup->Release();
    ComposeTest::TearDown();
  }
  // A 16^3 RGBA8 lookup whose texel (i, j, k) holds map(i, j, k) / 15.
  IGPUVolumeTexture* MakeLookup(std::array<int, 3> (*map)(int, int, int)) {
    constexpr int kSize = 16;
    std::vector<uint32_t> texels(kSize * kSize * kSize);
    for (int k = 0; k < kSize; ++k) {
      for (int j = 0; j < kSize; ++j) {
        for (int i = 0; i < kSize; ++i) {
          const std::array<int, 3> v = map(i, j, k);
          auto byte = [](int c) { return static_cast<uint32_t>(std::lround(c * 255.0 / 15.0)); };
          texels[(k * kSize + j) * kSize + i] = Rgba8(byte(v[0]), byte(v[1]), byte(v[2]), 255);
        }
      }
    }
    const D3D11_TEXTURE3D_DESC desc{kSize, kSize, kSize, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT,
                                    D3D11_BIND_SHADER_RESOURCE, 0, 0};
    const D3D11_SUBRESOURCE_DATA data{texels.data(), kSize * 4, kSize * kSize * 4};
    Com<ID3D11Texture3D> volume;
    EXPECT_EQ(device->CreateTexture3D(&desc, &data, &volume), S_OK);
    Com<ID3D11ShaderResourceView> view;
    EXPECT_EQ(device->CreateShaderResourceView(volume.Get(), nullptr, &view), S_OK);
    if (lookup != nullptr) lookup->Release();
    lookup = IGPUVolumeTexture::CreateVolumeTexture_GPUDEVICETEXTURE(kit, view.Get(), desc.Format, "lookup");
    EXPECT_NE(lookup, nullptr);
    return lookup;
  }
  IGPUVolumeTexture* lookup = nullptr;
};

// The identity lookup gives the summed colour back within one step of its 8-bit texels; one that
// swaps red and blue swaps them. Alpha is the sum's. Without a lookup the pass is the tap pass.
TEST_F(LutTest, ColourLookupMapsTheSumThroughTheVolume) {
  const Image image = compose::MakeImage(51, 0.5f);
  IGPUTexture* texture = Source(image)->GetTexture();
  const std::vector<std::pair<int, int>> steps = {{0, 0}, {1, 0}};
  const std::vector<float> offsets = Offsets(steps);
  const std::vector<float> colors = Colours(2);
  auto sum = [&](int x, int y) {
    Color s{};
    for (uint32_t k = 0; k < 2; ++k) {
      const Color t = At(image, x + steps[k].first, y + steps[k].second);
      for (int c = 0; c < 4; ++c) s[c] += colors[4 * k + c] * t[c];
    }
    return s;
  };
  struct Case {
    const char* picture;
    std::array<int, 3> (*map)(int, int, int);
    bool swap;
  } cases[] = {{"lut_identity", [](int i, int j, int k) { return std::array<int, 3>{i, j, k}; }, false},
               {"lut_swap_red_blue", [](int i, int j, int k) { return std::array<int, 3>{k, j, i}; }, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    IGPUVolumeTexture* volume = MakeLookup(c.map);
    ASSERT_NE(volume, nullptr);
    ASSERT_GE(util->DrawRectGPU_MadColorGradingLutT1_Sn(0, 0, kW, kH, 0, 0, 1, 1, 2, offsets.data(), colors.data(),
                                                        texture, volume, 0, 0),
              0);
    EXPECT_EQ(Current(), util->m_shaderSet.GetHandle_tech_MadColorGradingLutT1_Sn(4, 0));
    EXPECT_EQ(volume->GetSamplerStateMode(), 4);
    ExpectPixels(Result(c.picture), [&](int x, int y) {
      Color s = sum(x, y);
      for (int ch = 0; ch < 3; ++ch) s[ch] = std::clamp(s[ch], 0.0f, 1.0f);
      if (c.swap) std::swap(s[0], s[2]);
      return s;
    }, 1.0f / 255.0f, kReach);
  }
  ASSERT_GE(util->DrawRectGPU_MadColorGradingLutT1_Sn(0, 0, kW, kH, 0, 0, 1, 1, 2, offsets.data(), colors.data(),
                                                      texture, nullptr, 0, 0),
            0);
  EXPECT_EQ(Current(), util->m_shaderSet.GetHandle_tech_MadT1_Sn(2, 0));
  ExpectPixels(Result("lut_none"), sum, 1e-5f, kReach, 1e-6f);
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(util->DrawRectGPU_MadColorGradingLutT1_Sn(0, 0, kW, kH, 0, 0, 1, 1, 5, offsets.data(), colors.data(),
                                                      texture, lookup, 0, 0),
            E_NOTIMPL);
  EXPECT_EQ(Win32Testing::GetDebugOutput(), "");
  // The lookup table has column 0 only; its failure reads as the tap pass's.
  EXPECT_EQ(util->DrawRectGPU_MadColorGradingLutT1_Sn(0, 0, kW, kH, 0, 0, 1, 1, 2, offsets.data(), colors.data(),
                                                      texture, lookup, 1, 0),
            E_NOTIMPL);
  EXPECT_NE(Win32Testing::GetDebugOutput().find(
                "CTextureUtil::DrawRectGPU_MadT1_Sn(): GetHandle_tech_MadT1_Sn(2, 1) failed.\n"),
            std::string::npos);
}

}  // namespace

}  // namespace tap_forms_test
