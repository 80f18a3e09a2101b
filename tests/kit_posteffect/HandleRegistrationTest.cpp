// Device resources handed over by handle, and the loose-argument initialisers the object uses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "PostEffectFixture.h"
#include "GPURenderTextureArray.h"

namespace {

using PPFX::CPostEffect;

// Registers textures and surfaces with the post-effect object by integer handle and checks that
// each handle yields one wrapper, that failed calls leave no trace, and that texture arrays
// resolve their entries. The handle is the address of a device view, so a repeated registration
// can be recognised and answered with the wrapper already made. Registering needs SetGPUDevice
// first. The registered counts and the library's allocation counter show what the object holds and
// whether it gives it back.
TEST_F(PostEffectHandleTest, TextureRegistersOnceWithANamedWrapper) {
  const uint64_t handle = MakeTextureHandle(8, 4);
  // Taken before the inner block, so that the object's whole life, including its destructor, lies
  // between the two readings.
  const int32_t allocationsBefore = PPFX::s_iMemoryAllocationCount;
  {
    CPostEffect effect;
    effect.SetGPUDevice(kit);
    PPFX::IGPUTexture* texture = nullptr;
    PPFX::CRenderTexture* renderTexture = nullptr;
    ASSERT_EQ(effect.RegisterDeviceTexture(handle, 8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, &texture, &renderTexture), S_OK);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(renderTexture, nullptr);
    EXPECT_EQ(texture->GetD3DShaderResourceView(), sourceView.Get());  // the same device object
    EXPECT_EQ(renderTexture->GetTexture(), texture);
    // The wrapper's name carries the handle in decimal and the format name, so the expected text
    // has to be built from this run's handle.
    EXPECT_EQ(std::string(renderTexture->GetName().GetBuffer()),
              "CRenderTexture CRenderTexture::m_mapDeviceTextureRenderTexture[" + std::to_string(handle) + ":" +
                  PPFX::GetFormatName(DXGI_FORMAT_R8G8B8A8_UNORM) + "]");

    PPFX::IGPUTexture* again = nullptr;
    PPFX::CRenderTexture* againWrapper = nullptr;
    ASSERT_EQ(effect.RegisterDeviceTexture(handle, 8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, &again, &againWrapper), S_OK);
    EXPECT_EQ(again, texture);
    EXPECT_EQ(againWrapper, renderTexture);
    // The counts stay at 1 because the second call found the first entry and added none.
    EXPECT_EQ(effect.GetRegisteredTextureCount(), 1u);
    EXPECT_EQ(effect.GetRegisteredRenderTextureCount(), 1u);

    // The same handle asked for as a volume texture is refused, not reinterpreted.
    PPFX::IGPUVolumeTexture* volume = nullptr;
    EXPECT_EQ(effect.RegisterDeviceVolumeTexture(handle, 8, 4, 1, DXGI_FORMAT_R8G8B8A8_UNORM, &volume), E_INVALIDARG);
    EXPECT_EQ(volume, nullptr);
  }
  // Destroying the object gives back the maps' nodes, the wrappers and the wrapped textures.
  EXPECT_EQ(PPFX::s_iMemoryAllocationCount, allocationsBefore);
}

TEST_F(PostEffectHandleTest, SurfaceRegistersOnce) {
  Com<ID3D11Texture2D> target = MakeTexture(8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  Com<ID3D11RenderTargetView> view;
  ASSERT_EQ(device->CreateRenderTargetView(target.Get(), nullptr, &view), S_OK);
  // The view is declared before the object and therefore destroyed after it, which keeps the
  // handle valid for as long as the object holds its registration.
  const uint64_t handle = reinterpret_cast<uint64_t>(view.Get());
  CPostEffect effect;
  effect.SetGPUDevice(kit);
  PPFX::IGPUSurface* surface = nullptr;
  ASSERT_EQ(effect.RegisterDeviceSurface(handle, 8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0, &surface), S_OK);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->GetPixels().Width, 8u);
  PPFX::IGPUSurface* again = nullptr;
  ASSERT_EQ(effect.RegisterDeviceSurface(handle, 8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0, &again), S_OK);
  EXPECT_EQ(again, surface);
  EXPECT_EQ(effect.GetRegisteredSurfaceCount(), 1u);
}

TEST_F(PostEffectHandleTest, FailuresInsertNothing) {
  const uint64_t handle = MakeTextureHandle(8, 4);
  CPostEffect effect;
  PPFX::IGPUTexture* texture = nullptr;
  PPFX::CRenderTexture* renderTexture = nullptr;
  PPFX::IGPUSurface* surface = nullptr;
  PPFX::IGPUVolumeTexture* volume = nullptr;
  // No device.
  EXPECT_EQ(effect.RegisterDeviceTexture(handle, 8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, &texture, &renderTexture), E_FAIL);
  // Without a device, E_FAIL is expected from all three kinds of registration, although the handle
  // itself is good.
  EXPECT_EQ(effect.RegisterDeviceSurface(handle, 8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 0, &surface), E_FAIL);
  EXPECT_EQ(effect.RegisterDeviceVolumeTexture(handle, 8, 4, 1, DXGI_FORMAT_R8G8B8A8_UNORM, &volume), E_FAIL);

  // The device's own refusal (an empty size) comes back unchanged.
  effect.SetGPUDevice(kit);
  EXPECT_EQ(effect.RegisterDeviceTexture(handle, 0, 4, DXGI_FORMAT_R8G8B8A8_UNORM, &texture, &renderTexture),
            E_INVALIDARG);
  // This device never makes volume textures of its own from a 2D view.
  EXPECT_TRUE(FAILED(effect.RegisterDeviceVolumeTexture(handle, 8, 4, 0, DXGI_FORMAT_R8G8B8A8_UNORM, &volume)));
  // The output pointers were null at the start and must still be null after the failures, so a
  // caller never receives a half-made wrapper.
  EXPECT_EQ(texture, nullptr);
  EXPECT_EQ(renderTexture, nullptr);
  EXPECT_EQ(volume, nullptr);
  // An entry left behind by a failed call would be found by a later registration of the same
  // handle, hence the check that the maps are still empty.
  EXPECT_EQ(effect.GetRegisteredTextureCount(), 0u);
  EXPECT_EQ(effect.GetRegisteredRenderTextureCount(), 0u);
  EXPECT_EQ(effect.GetRegisteredSurfaceCount(), 0u);
}

TEST_F(PostEffectHandleTest, LooseArgumentInitialisersAndEntryTextures) {
  PPFX::CRenderTexture texture;
  ASSERT_EQ(texture.InitializeWith(0, 8, 4, DXGI_FORMAT_R16G16B16A16_FLOAT, 2), S_OK);
  EXPECT_EQ(texture.GetDesc().Width, 8u);
  EXPECT_EQ(texture.GetDesc().Height, 4u);
  EXPECT_EQ(texture.GetDesc().Format, DXGI_FORMAT_R16G16B16A16_FLOAT);
  EXPECT_EQ(texture.GetDesc().MipLevels, 2u);

  PPFX::CRenderTextureArray array("Work");
  ASSERT_EQ(array.InitializeWith(2, 0, 8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0, 0, DXGI_FORMAT_UNKNOWN, 0, 0), S_OK);
  ASSERT_EQ(array.InitializeDevice(kit), S_OK);
  ASSERT_EQ(array.m_iCount, 2);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(array.GetRenderTexture(i)->GetDesc().Width, 8u);
    ASSERT_NE(array.GetEntryTexture(i), nullptr);
    // The entry accessor is a shortcut to the texture inside the entry's render texture, not a
    // second object.
    EXPECT_EQ(array.GetEntryTexture(i), array.GetRenderTexture(i)->GetTexture());
  }
  EXPECT_NE(array.GetEntryTexture(0), array.GetEntryTexture(1));
  // Index -1 stands for the current entry. Making 1 current sets that apart from simply returning
  // entry 0.
  array.m_iCurrentIndex = 1;
  EXPECT_EQ(array.GetEntryTexture(-1), array.GetEntryTexture(1));
  // With two entries, 2 is the first index past the end; -2 shows that only -1 among the negatives
  // tried has a meaning.
  EXPECT_EQ(array.GetEntryTexture(2), nullptr);
  EXPECT_EQ(array.GetEntryTexture(-2), nullptr);
  array.Uninitialize();
}

}  // namespace
