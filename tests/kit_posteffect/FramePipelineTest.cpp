// The frame of the post-effect object on the software device: the scene bracket, the order of
// the frame's steps, the tone mapping into the back buffer, and the single effects.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceSurface.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"
#include "GPUUtil.h"
#include "PostEffectFixture.h"
#include "TestImage.h"
#include "texutil/TexUtilPrograms.h"
#include "win32_testing.h"

namespace {

using PPFX::CPostEffect;
using PPFX::CRenderTexture;

// A frame at 32 x 32 into an R8G8B8A8 back buffer, from a half-float source the host hands over.
struct FramePipeline : PostEffectInitTest {
  static constexpr UINT kSize = 32;

  void SetUp() override {
    PostEffectInitTest::SetUp();
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
  }
  void TearDown() override {
    if (effect->m_pRenderBuffer != nullptr) PPFX::CRenderTexture::ResolveCurrentRenderTargets(31);
    sourceView.Reset();
    PostEffectInitTest::TearDown();
  }

  void InitializeWith(uint32_t flags) {
    BindTargets(kSize, kSize);
    ASSERT_EQ(Initialize(flags, 3, -1), S_OK) << Win32Testing::GetDebugOutput();
  }

  // A uniform half-float picture, handed over as the effect source.
  void SetUniformSource(float r, float g, float b) {
    std::vector<uint16_t> texels(size_t{kSize} * kSize * 4);
    for (size_t i = 0; i < texels.size(); i += 4) {
      texels[i] = PPFX::FloatToHalf(r);
      texels[i + 1] = PPFX::FloatToHalf(g);
      texels[i + 2] = PPFX::FloatToHalf(b);
      texels[i + 3] = PPFX::FloatToHalf(1.0f);
    }
    D3D11_TEXTURE2D_DESC desc{kSize, kSize, 1, 1, DXGI_FORMAT_R16G16B16A16_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_SHADER_RESOURCE, 0, 0};
    const D3D11_SUBRESOURCE_DATA data{texels.data(), kSize * 8, 0};
    Com<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&desc, &data, &texture), S_OK);
    ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &sourceView), S_OK);
    ASSERT_EQ(effect->SetEffectSource(reinterpret_cast<uint64_t>(sourceView.Get()), kSize, kSize,
                                      DXGI_FORMAT_R16G16B16A16_FLOAT, 0),
              S_OK);
  }

  // The back buffer's texels, RGBA8 each.
  std::vector<uint32_t> ReadBackBuffer() {
    Com<ID3D11Resource> resource;
    backBufferView->GetResource(&resource);
    D3D11_TEXTURE2D_DESC desc;
    static_cast<ID3D11Texture2D*>(resource.Get())->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    Com<ID3D11Texture2D> staging;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
    context->CopyResource(staging.Get(), resource.Get());
    D3D11_MAPPED_SUBRESOURCE mapped;
    EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    std::vector<uint32_t> texels(size_t{desc.Width} * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y) {
      std::memcpy(&texels[size_t{y} * desc.Width], static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch,
                  desc.Width * 4);
    }
    context->Unmap(staging.Get(), 0);
    return texels;
  }

  void ClearBackBuffer(float value) {
    const float colour[4] = {value, value, value, value};
    context->ClearRenderTargetView(backBufferView.Get(), colour);
  }

  Com<ID3D11ShaderResourceView> sourceView;
};

TEST_F(FramePipeline, EndingWithoutEffectsDrawsNothingAndClosesTheScene) {
  InitializeWith(0);
  ClearBackBuffer(0.25f);
  ASSERT_EQ(effect->BeginPostEffectScene(0, nullptr, -1.0f, 0, -1), S_OK);
  EXPECT_EQ(effect->m_bInScene, 1);
  // Refused inside the scene.
  EXPECT_EQ(effect->ApplyEffects(0), E_FAIL);
  EXPECT_TRUE(Logged("CPostEffect::ApplyEffects(): Cannot be called between BeginPostEffectScene()"));
  ASSERT_EQ(effect->EndPostEffectScene(0x2, 0), S_OK);
  EXPECT_EQ(effect->m_bInScene, 0);
  for (uint32_t texel : ReadBackBuffer()) ASSERT_EQ(texel, 0x40404040u) << "the destination was drawn";
  // A second end has no scene to close.
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(effect->EndPostEffectScene(0, 0), E_FAIL);
  EXPECT_TRUE(Logged("EndPostEffectScene() called without BeginPostEffectScene()"));
}

TEST_F(FramePipeline, NegativeClearDepthClearsToTheFarEnd) {
  InitializeWith(0);
  PPFX::CRenderTextureArray* buffer = effect->m_pRenderBuffer;
  ASSERT_NE(buffer, nullptr);
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed depth" : "plain depth");
    ASSERT_EQ(effect->SetDepthReversed(reversed, false), S_OK);
    ASSERT_EQ(effect->BeginPostEffectScene(PPFX::GPUCLEAR_DEPTH | PPFX::GPUCLEAR_STENCIL, nullptr, -1.0f, 0, -1), S_OK);
    const int32_t alternate = buffer->GetRenderTexture(-1)->GetCurrentAlternate();
    PPFX::IGPUSurface* depth = buffer->m_apDepthStencilSurface[alternate < 0 ? 0 : alternate];
    ASSERT_NE(depth, nullptr);
    ASSERT_EQ(effect->EndPostEffectScene(0x2, 0), S_OK);
    ID3D11Resource* resource = depth->GetD3DResource();
    D3D11_TEXTURE2D_DESC desc;
    static_cast<ID3D11Texture2D*>(resource)->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    Com<ID3D11Texture2D> staging;
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
    context->CopyResource(staging.Get(), resource);
    D3D11_MAPPED_SUBRESOURCE mapped;
    ASSERT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    uint32_t first = 0;
    std::memcpy(&first, mapped.pData, 4);
    context->Unmap(staging.Get(), 0);
    EXPECT_EQ(first & 0x00FFFFFFu, reversed ? 0u : 0x00FFFFFFu);
  }
}

TEST_F(FramePipeline, ApplyEffectsPutsTheMultisampleModeBackAlsoWhenTheFrameFails) {
  InitializeWith(0);
  SetUniformSource(0.5f, 0.5f, 0.5f);
  ASSERT_EQ(effect->SetMultisampleMode(0), S_OK);
  ASSERT_EQ(effect->ApplyEffects(0), S_OK) << Win32Testing::GetDebugOutput();
  EXPECT_EQ(effect->GetMultisampleMode(false), 0);
  // A scene entry that names nothing makes the scene's begin, and so the frame, fail.
  const int32_t scene = effect->m_iSceneEntryIndex;
  effect->m_iSceneEntryIndex = 99;
  Win32Testing::SetDebugOutputEcho(false);
  EXPECT_LT(effect->ApplyEffects(0), 0);
  Win32Testing::SetDebugOutputEcho(true);
  effect->m_iSceneEntryIndex = scene;
  EXPECT_EQ(effect->GetMultisampleMode(false), 0);
  EXPECT_EQ(effect->m_bInScene, 0);
}

}  // namespace
