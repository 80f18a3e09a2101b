// The feedback pass's two transforms: matrix 2 recolours the previous frame before it is blended
// with the new one, matrix 3 moves where it is read; each is handed over only while its flag is set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../kit_texutil_filter/FilterFixture.h"
#include "GPUPostEffectObject.h"
#include "GPURenderGlare.h"
#include "GPURenderTextureArray.h"
#include "PostEffectFixture.h"
#include "d3d11sw.h"
#include "texutil/TexUtilPrograms.h"

#define PPFX_SOURCE_FILE "FeedbackMatricesTest.cpp"

namespace feedback_matrices_test {

namespace {

using filter::Image;
using PPFX::CPostEffect;
using PPFX::CRenderTexture;

constexpr float kHalfStep = 1.0f / 2048.0f;  // one half-float step at values in [0.5, 1)

struct FeedbackMatrixTest : PostEffectInitTest {
  static constexpr UINT kSide = 32;
  void SetUp() override {
    PostEffectInitTest::SetUp();
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    D3D11_TEXTURE2D_DESC desc{kSide,
                              kSide,
                              1,
                              1,
                              DXGI_FORMAT_R16G16B16A16_FLOAT,
                              {1, 0},
                              D3D11_USAGE_DEFAULT,
                              D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE,
                              0,
                              0};
    Com<ID3D11Texture2D> color;
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &color), S_OK);
    ASSERT_EQ(device->CreateRenderTargetView(color.Get(), nullptr, &backBufferView), S_OK);
    ID3D11RenderTargetView* views[] = {backBufferView.Get()};
    context->OMSetRenderTargets(1, views, nullptr);
    const D3D11_VIEWPORT viewport{0.0f, 0.0f, static_cast<float>(kSide), static_cast<float>(kSide), 0.0f, 1.0f};
    context->RSSetViewports(1, &viewport);
  }
  void Start(uint32_t flags, const PPFX::PFX_INITPARAM* param = nullptr) {
    ASSERT_EQ(Initialize(flags, 3, 3, param), S_OK) << Win32Testing::GetDebugOutput();
    ASSERT_EQ(effect->UpdateParameters_HDRFormat(), S_OK);
    effect->m_fGlareStrength = 0.0f;  // no glare in the tone mapping
  }

  void Fill(CRenderTexture* t, const Image& image) {
    std::vector<uint16_t> halves(4 * image.size());
    for (size_t i = 0; i < image.size(); ++i) {
      for (int c = 0; c < 4; ++c) halves[4 * i + c] = PPFX::FloatToHalf(image[i][c]);
    }
    context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, halves.data(), kSide * 8, 0);
  }
  Image Read(CRenderTexture* t, const std::string& picture) {
    EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    auto* resource = static_cast<ID3D11Texture2D*>(t->GetTexture()->GetD3DResource());
    D3D11_TEXTURE2D_DESC desc;
    resource->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    Com<ID3D11Texture2D> staging;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
    if (staging.Get() == nullptr) return {};
    context->CopyResource(staging.Get(), resource);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    Image pixels(size_t{desc.Width} * desc.Height);
    std::vector<uint8_t> bytes(pixels.size() * 4);
    for (UINT y = 0; y < desc.Height; ++y) {
      const auto* row =
          reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch);
      for (UINT x = 0; x < desc.Width; ++x) {
        const size_t i = size_t{y} * desc.Width + x;
        for (int c = 0; c < 4; ++c) pixels[i][c] = filter::HalfBits(row[4 * x + c]);
        for (int c = 0; c < 3; ++c)
          bytes[4 * i + c] = static_cast<uint8_t>(std::clamp(pixels[i][c], 0.0f, 1.0f) * 255.0f);
        bytes[4 * i + 3] = 255;
      }
    }
    context->Unmap(staging.Get(), 0);
    testimage::WritePng(picture, bytes, desc.Width, desc.Height, 8);
    return pixels;
  }
  CRenderTexture* FeedbackEntry(int32_t index) const { return effect->m_ppFeedbackBuffer[0]->GetRenderTexture(index); }
  // A smooth scene in [0.05, 0.8] and a different previous feedback frame.
  static Image Gradient(float a, float b) {
    Image image(kSide * kSide);
    for (UINT y = 0; y < kSide; ++y) {
      for (UINT x = 0; x < kSide; ++x) {
        const float u = static_cast<float>(x) / kSide, v = static_cast<float>(y) / kSide;
        image[y * kSide + x] = Color{a + b * u, a + b * v, a + b * (1 - u), 1.0f};
      }
    }
    return image;
  }
};

// Base 0.75 of the previous frame plus 0.5 of the tone-mapped new one, the previous frame seen
// through matrix 2 while its flag is set; matrix 3 moves the previous frame only while its flag is set.
TEST_F(FeedbackMatrixTest, ColourAndPositionTransformsApplyOnlyWhileTheirFlagsAreSet) {
  Start(0x40000 | PPFX::PFXINIT_FEEDBACK);
  ASSERT_NE(effect->m_pFeedbackTonemapTexture, nullptr);
  ASSERT_EQ(effect->SetFeedbackEnable(true), S_OK);
  ASSERT_EQ(effect->SetFeedbackParameters(0.75f, 0.5f, 0.0f), S_OK);
  const Image scene = Gradient(0.05f, 0.75f);
  const Image history = Gradient(0.6f, -0.5f);
  // Swaps red and blue and halves green: a recolouring no uniform scale can imitate.
  const float recolour[16] = {0, 0, 1, 0, 0, 0.5f, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  float shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  shift[12] = 0.5f;  // well across the picture, whatever unit the frame uses
  struct Case {
    const char* name;
    bool colour, colourValid, position, positionValid;
  };
  const Case cases[] = {
      {"no transforms", false, false, false, false},
      {"colour transform", true, true, false, false},
      {"colour transform held but not flagged", true, false, false, false},
      {"position transform held but not flagged", false, false, true, false},
      {"position transform", false, false, true, true},
  };
  Image plain;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(effect->ResetColorMatrixAt(PPFX::PFXMTX_ALL), S_OK);
    if (c.colour) {
      ASSERT_EQ(effect->SetColorMatrixAt(PPFX::PFXMTX_FEEDBACK_COLOR, recolour), S_OK);
    }
    if (c.position) {
      ASSERT_EQ(effect->SetColorMatrixAt(PPFX::PFXMTX_FEEDBACK_POSITION, shift), S_OK);
    }
    effect->m_abTransformMatrixValid[PPFX::PFXMTX_FEEDBACK_COLOR] = c.colourValid ? 1 : 0;
    effect->m_abTransformMatrixValid[PPFX::PFXMTX_FEEDBACK_POSITION] = c.positionValid ? 1 : 0;
    effect->m_piFeedbackParity[0] = 1;  // entry 1 is written, entry 0 is the previous frame
    Fill(effect->m_pRenderBuffer->GetRenderTexture(effect->m_iSceneEntryIndex), scene);
    Fill(FeedbackEntry(0), history);
    Fill(FeedbackEntry(1), Image(scene.size(), Color{9, 9, 9, 9}));
    effect->m_bTonemappedFeedbackWritten = 0;
    ASSERT_EQ(effect->ApplyEffects_Feedback(effect->m_iSceneEntryIndex), S_OK);
    ASSERT_EQ(effect->m_bTonemappedFeedbackWritten, 1) << Win32Testing::GetDebugOutput();
    const Image tonemapped = Read(effect->m_pFeedbackTonemapTexture, "feedback_matrices_tonemapped");
    const Image got = Read(FeedbackEntry(1), std::string("feedback_matrices_") + std::to_string(&c - cases));
    if (c.positionValid) {
      // Moved: somewhere the previous frame is read from elsewhere.
      float largest = 0.0f;
      for (size_t i = 0; i < got.size(); ++i) largest = std::max(largest, std::fabs(got[i][0] - plain[i][0]));
      EXPECT_GT(largest, 0.02f);
      continue;
    }
    Image want(got.size());
    for (size_t i = 0; i < want.size(); ++i) {
      float previous[3] = {filter::Half(history[i][0]), filter::Half(history[i][1]), filter::Half(history[i][2])};
      if (c.colourValid) {
        const float r = previous[0], g = previous[1], b = previous[2];
        previous[0] = b;
        previous[1] = 0.5f * g;
        previous[2] = r;
      }
      for (int ch = 0; ch < 3; ++ch) want[i][ch] = 0.75f * previous[ch] + 0.5f * tonemapped[i][ch];
    }
    int wrong = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      for (int ch = 0; ch < 3; ++ch) {
        if (std::fabs(got[i][ch] - want[i][ch]) > 8.0f * kHalfStep) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
    if (!c.colour) plain = got;
  }
}

}  // namespace

}  // namespace feedback_matrices_test
