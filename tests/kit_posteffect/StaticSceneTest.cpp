// The static scene source: an application image uploaded into a texture of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "GPUTextureUtil.h"
#include "PostEffectFixture.h"

namespace {

using PPFX::CPostEffect;

TEST_F(PostEffectHandleTest, StaticSceneSourceUploadsItsMipChain) {
  std::vector<uint32_t> image(64);
  for (uint32_t i = 0; i < 64; ++i) image[i] = Rgba8(i * 4, 255 - i * 3, (i * 37) & 0xFF, 128 + i);

  // What the mip builder makes of the same image on the CPU.
  Kit<PPFX::IGPUTexture> reference;
  ASSERT_EQ(kit->CreateTexture(8, 8, 0, 0, DXGI_FORMAT_R8G8B8A8_UNORM, PPFX::GPUMULTISAMPLE_NONE, 0, &reference, 0),
            S_OK);
  uint8_t** levels = nullptr;
  ASSERT_EQ(PPFX::GPUTexUtil_Build2DMipmaps(reference.Get(), image.data(), 2.2f, 1, 1, &levels), S_OK);

  CPostEffect effect;
  effect.SetGPUDevice(kit);
  ASSERT_EQ(effect.SetStaticSceneSource(8, 8, 0, image.data()), S_OK);
  PPFX::IGPUTexture* texture = effect.GetStaticSceneSource();
  ASSERT_NE(texture, nullptr);
  ASSERT_EQ(texture->GetLevelCount(), 4u);  // 8, 4, 2, 1
  for (uint32_t level = 0; level < 4; ++level) {
    const uint32_t size = 8u >> level;
    std::vector<uint32_t> expected(size * size);
    std::memcpy(expected.data(), levels[level], expected.size() * 4);
    EXPECT_EQ(ReadTexels(texture->GetD3DResource(), level), expected) << "level " << level;
  }
  PPFX::GPUTexUtil_FreeMipmapLevels(levels);
  // The lower levels are averages, not copies of the top: the chain was really built.
  EXPECT_NE(ReadTexels(texture->GetD3DResource(), 1)[0], image[0]);

  // An empty size releases the texture and leaves none.
  EXPECT_EQ(effect.SetStaticSceneSource(0, 600, 0, image.data()), 1);
  EXPECT_EQ(effect.GetStaticSceneSource(), nullptr);

  // No pixels: the texture exists; another format: one level set as it is.
  EXPECT_EQ(effect.SetStaticSceneSource(4, 4, 0, nullptr), S_OK);
  EXPECT_NE(effect.GetStaticSceneSource(), nullptr);
  const std::vector<uint16_t> half(4 * 4 * 4, 0x3C00);  // 1.0 in half precision
  EXPECT_EQ(effect.SetStaticSceneSource(4, 4, DXGI_FORMAT_R16G16B16A16_FLOAT, half.data()), S_OK);
  ASSERT_NE(effect.GetStaticSceneSource(), nullptr);
  EXPECT_EQ(effect.GetStaticSceneSource()->GetLevelCount(), 1u);
  ID3D11Texture2D* uploaded = static_cast<ID3D11Texture2D*>(effect.GetStaticSceneSource()->GetD3DResource());
  D3D11_TEXTURE2D_DESC desc;
  uploaded->GetDesc(&desc);
  desc = StagingDesc(desc);
  Com<ID3D11Texture2D> staging;
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
  context->CopyResource(staging.Get(), uploaded);
  const std::vector<uint64_t> texels = MapRows<uint64_t>(staging.Get(), 4, 4);
  ASSERT_EQ(texels.size(), 16u);
  for (uint64_t texel : texels) EXPECT_EQ(texel, 0x3C003C003C003C00ull);

  // A 4-byte format other than four unsigned bytes (one float channel) is also set as one level:
  // the mip builder cannot average its bytes.
  const std::vector<float> floats(16, 3.0f);
  EXPECT_EQ(effect.SetStaticSceneSource(4, 4, DXGI_FORMAT_R32_FLOAT, floats.data()), S_OK);
  ASSERT_NE(effect.GetStaticSceneSource(), nullptr);
  EXPECT_EQ(effect.GetStaticSceneSource()->GetLevelCount(), 1u);

  CPostEffect noDevice;
  EXPECT_EQ(noDevice.SetStaticSceneSource(8, 8, 0, image.data()), E_FAIL);
  EXPECT_EQ(noDevice.GetStaticSceneSource(), nullptr);
}

}  // namespace
