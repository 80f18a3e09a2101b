// The render-texture fixture plus a software-device texture handed over by handle, as the host
// hands its textures to the post-effect object.
#pragma once

#include <cstdint>
#include <string>

#include "../kit_rendertex/RenderTextureFixture.h"
#include "GPUPostEffectObject.h"
#include "win32_testing.h"

struct PostEffectHandleTest : RenderTextureTest {
  // A shader-readable software-device texture and the handle the host would pass for it.
  uint64_t MakeTextureHandle(UINT width, UINT height) {
    source = MakeTexture(width, height, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
    EXPECT_EQ(device->CreateShaderResourceView(source.Get(), nullptr, &sourceView), S_OK);
    return reinterpret_cast<uint64_t>(sourceView.Get());
  }

  bool Logged(const std::string& text) { return Win32Testing::GetDebugOutput().find(text) != std::string::npos; }

  Com<ID3D11Texture2D> source;
  Com<ID3D11ShaderResourceView> sourceView;
};


// A software device whose context has a back buffer and a depth view bound, and a post-effect
// object that makes its own kit device on it through Initialize. Every test must leave the kit
// allocator, the device registry and the device's current kit device where they started.
struct PostEffectInitTest : ::testing::Test {
  void SetUp() override {
    Win32Testing::SetDebugOutputEcho(false);
    Win32Testing::ClearDebugOutput();
    ASSERT_EQ(PPFX::s_iMemoryAllocationCount, 0);
    ASSERT_EQ(D3D11SWCreateDevice(0, &device, nullptr, &context), S_OK);
  }

  void TearDown() override {
    effect.reset();
    backBufferView.Reset();
    depthView.Reset();
    EXPECT_EQ(PPFX::CGPUResourceManage::GetRegisteredManagerCount(), 0);
    EXPECT_EQ(PPFX::s_pCurrentGPUDevice, nullptr);
    EXPECT_EQ(PPFX::s_iMemoryAllocationCount, 0);
    PPFX::s_GPUDeviceDesc = PPFX::GPUDeviceDesc{};
    PPFX::CPostEffect::SetInitializeStageCallback(nullptr, 0, nullptr);
    Win32Testing::SetDebugOutputEcho(true);
  }

  // Binds a width x height R8G8B8A8 back buffer and a D24S8 depth view on the context.
  void BindTargets(UINT width, UINT height) {
    D3D11_TEXTURE2D_DESC desc{width, height, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, 0};
    Com<ID3D11Texture2D> color;
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &color), S_OK);
    ASSERT_EQ(device->CreateRenderTargetView(color.Get(), nullptr, &backBufferView), S_OK);
    desc.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
    desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    Com<ID3D11Texture2D> depth;
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &depth), S_OK);
    ASSERT_EQ(device->CreateDepthStencilView(depth.Get(), nullptr, &depthView), S_OK);
    ID3D11RenderTargetView* views[] = {backBufferView.Get()};
    context->OMSetRenderTargets(1, views, depthView.Get());
    const D3D11_VIEWPORT viewport{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
    context->RSSetViewports(1, &viewport);
  }

  PPFX::CPostEffect::DeviceParam Param() { return {context.Get(), 1, nullptr}; }

  HRESULT Initialize(uint32_t flags, int32_t glareQuality = 3, int32_t dofQuality = 3,
                     const PPFX::PFX_INITPARAM* initParam = nullptr) {
    const PPFX::CPostEffect::DeviceParam param = Param();
    return effect->Initialize(&param, glareQuality, dofQuality, flags, initParam);
  }

  bool Logged(const std::string& text) { return Win32Testing::GetDebugOutput().find(text) != std::string::npos; }
  size_t CountLogged(const std::string& text) {
    const std::string output = Win32Testing::GetDebugOutput();
    size_t count = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) ++count;
    return count;
  }

  Com<ID3D11Device> device;
  Com<ID3D11DeviceContext> context;
  Com<ID3D11RenderTargetView> backBufferView;
  Com<ID3D11DepthStencilView> depthView;
  std::unique_ptr<PPFX::CPostEffect> effect = std::make_unique<PPFX::CPostEffect>();
};
