// The motion passes' tests share their ground: a texture utility initialised on the test device,
// float render textures of one size made on demand and freed at tear-down, uploads, and read-backs
// that also write a picture for a person to look at.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "../kit_texutil/TexUtilFixture.h"
#include "GPURenderTexture.h"
#include "TestImage.h"

template <uint32_t W, uint32_t H>
struct MotionTexturesTest : TexUtilTest {
  // name: what the made render textures are called (their log lines say it).
  explicit MotionTexturesTest(const char* name) : textureName(name) {}

  void SetUp() override {
    TexUtilTest::SetUp();
    util = PPFX::CSingleTextureUtil::Acquire();
    ASSERT_NE(util, nullptr);
    ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  }
  void TearDown() override {
    EXPECT_EQ(PPFX::CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    kit->SetIndexBuffer(nullptr, 0);
    for (PPFX::CRenderTexture* t : made) delete t;
    if (util != nullptr) {
      EXPECT_EQ(PPFX::CSingleTextureUtil::Release(), 0);
    }
    TexUtilTest::TearDown();
  }
  PPFX::CRenderTexture* Make() {
    auto* t = new PPFX::CRenderTexture(textureName);
    made.push_back(t);
    EXPECT_EQ(t->InitializeDevice(kit), S_OK);
    EXPECT_EQ(t->Initialize(Desc(W, H, 0, DXGI_FORMAT_R32G32B32A32_FLOAT)), S_OK);
    return t;
  }
  void Upload(PPFX::CRenderTexture* t, const std::vector<Color>& texels) {
    context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, texels.data(), W * sizeof(Color), 0);
  }
  // The texture's pixels; the picture shows them times `gain`, `zoom` screen pixels a texel.
  std::vector<Color> Read(PPFX::CRenderTexture* t, const std::string& picture, float gain = 1.0f, uint32_t zoom = 16) {
    EXPECT_EQ(PPFX::CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    std::vector<Color> pixels = ReadFloatPixels(t->GetTexture()->GetD3DResource());
    std::vector<uint8_t> bytes(pixels.size() * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
      for (int c = 0; c < 4; ++c) {
        bytes[4 * i + c] = static_cast<uint8_t>(std::clamp(pixels[i][c] * gain, 0.0f, 1.0f) * 255.0f);
      }
    }
    testimage::WritePng(picture, bytes, W, H, zoom);
    return pixels;
  }

  PPFX::CTextureUtil* util = nullptr;
  std::vector<PPFX::CRenderTexture*> made;
  const char* textureName;
};
