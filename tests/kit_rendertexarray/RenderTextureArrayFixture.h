// The texture-utility fixture on a recording kit device: every test of the render-texture array
// runs on a device that notes the clear flags, the depth-format hints seen while render surfaces are
// made, and that can refuse chosen calls. The kit allocator is a budget allocator for the whole
// test, so that a test can run out of blocks on purpose.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "../kit_texutil/TexUtilFixture.h"
#include "GPURenderTextureArray.h"

class BudgetAllocator : public PPFX::CPfxMemoryAllocator {
 public:
  void* AllocateMemory(uint64_t size, const char* file, int line) override {
    if (budget == 0) return nullptr;
    if (budget > 0) --budget;
    return CPfxMemoryAllocator::AllocateMemory(size, file, line);
  }
  int budget = -1;  // -1: no limit
};

class SpyDevice : public PPFX::IGPUDevice {
 public:
  using IGPUDevice::Clear;
  using IGPUDevice::CreateTexture;
  using IGPUDevice::CreateDepthStencilSurface;

  HRESULT Clear(uint32_t flags, const float* color, float depth, uint32_t stencil) override {
    clearFlags.push_back(flags);
    return IGPUDevice::Clear(flags, color, depth, stencil);
  }
  HRESULT CreateRenderTarget(uint32_t width, uint32_t height, DXGI_FORMAT format, PPFX::GPUMULTISAMPLE_TYPE type,
                             int32_t quality, PPFX::IGPUSurface** surface, uint32_t flags, int32_t unused1 = 0,
                             int32_t unused2 = 0) override {
    hints.emplace_back(PPFX::s_aiDepthFormatHint[0], PPFX::s_aiDepthFormatHint[1]);
    return IGPUDevice::CreateRenderTarget(width, height, format, type, quality, surface, flags, unused1, unused2);
  }
  HRESULT CreateTexture(uint32_t width, uint32_t height, uint32_t mipLevels, uint32_t usage, DXGI_FORMAT format,
                        PPFX::GPUMULTISAMPLE_TYPE type, int32_t quality, PPFX::IGPUTexture** texture,
                        uint32_t flags) override {
    if (refuseColourTextures && usage == 0 && format == DXGI_FORMAT_R8G8B8A8_UNORM) {
      *texture = nullptr;
      return E_FAIL;
    }
    if (refuseDepthTextures && (usage & PPFX::GPUUSAGE_DEPTHSTENCIL) != 0) {
      *texture = nullptr;
      return E_OUTOFMEMORY;
    }
    return IGPUDevice::CreateTexture(width, height, mipLevels, usage, format, type, quality, texture, flags);
  }
  HRESULT CreateDepthStencilSurface(uint32_t width, uint32_t height, DXGI_FORMAT format, PPFX::GPUMULTISAMPLE_TYPE type,
                                    int32_t quality, PPFX::IGPUSurface** surface, uint32_t flags, int32_t unused1 = 0,
                                    int32_t unused2 = 0) override {
    if (refuseDepthSurfaces) {
      *surface = nullptr;
      return E_OUTOFMEMORY;
    }
    return IGPUDevice::CreateDepthStencilSurface(width, height, format, type, quality, surface, flags, unused1,
                                                 unused2);
  }
  HRESULT ApplySamplerStateMode(int32_t slot, int32_t mode, int32_t useCache) override {
    samplerModes.emplace_back(slot, mode);
    return IGPUDevice::ApplySamplerStateMode(slot, mode, useCache);
  }
  HRESULT SetRenderTarget(uint32_t index, PPFX::IGPUSurface* surface) override {
    if (surface != nullptr && surface == refusedTarget) return E_FAIL;
    return IGPUDevice::SetRenderTarget(index, surface);
  }

  std::vector<uint32_t> clearFlags;
  std::vector<std::pair<int32_t, int32_t>> hints;
  std::vector<std::pair<int32_t, int32_t>> samplerModes;  // slot, mode
  bool refuseColourTextures = false;
  bool refuseDepthTextures = false;  // depth-stencil textures
  bool refuseDepthSurfaces = false;  // plain depth-stencil surfaces
  PPFX::IGPUSurface* refusedTarget = nullptr;
};

struct RenderTextureArrayTest : TexUtilTest {
  void SetUp() override {
    TexUtilTest::SetUp();
    // The device is made again under the test's allocator, which may only change while no kit
    // block is alive.
    kit->Release();
    kit = nullptr;
    ASSERT_EQ(SetMemoryAllocator(&allocator), S_OK);
    BindContextTargets();
    spy = new (PPFX::s_pMemoryAllocator, __FILE__, __LINE__, "SpyDevice") SpyDevice();
    ASSERT_NE(spy, nullptr);
    ASSERT_EQ(spy->InitializeDevice(nullptr, context.Get()), S_OK);
    kit = spy;
  }
  void TearDown() override {
    allocator.budget = -1;
    TexUtilTest::TearDown();
    EXPECT_EQ(SetMemoryAllocator(nullptr), S_OK);
  }

  // Initialize on the kit device, which the array must hold first to make its device objects.
  HRESULT Build(PPFX::CRenderTextureArray& array, int32_t count, const PPFX::RenderTextureDesc* descriptions,
                int32_t depthFormat, bool oneDescription, int32_t flags) {
    array.InitializeDevice(kit);
    return array.Initialize(count, descriptions, depthFormat, oneDescription, flags);
  }

  // The bound depth-stencil surface of the kit device, without a reference.
  PPFX::IGPUSurface* BoundDepth() {
    PPFX::IGPUSurface* surface = nullptr;
    kit->GetDepthStencilSurface(&surface);
    if (surface != nullptr) surface->Release();
    return surface;
  }

  BudgetAllocator allocator;
  SpyDevice* spy = nullptr;
};
