/*
 * Checks what the two forms of Clear, packed and float colour, write to the bound targets. Pixel
 * results come from ReadTexels, while the journal shows which views were cleared, in what order
 * and with which flags. The set of views follows the framebuffer of the surface in colour slot 0,
 * so surfaces are attached before that slot is set.
 */
#include "KitDeviceFixture.h"

using namespace PPFX;

namespace {

// R8G8B8A8 texel as read back: red in the lowest byte.
constexpr uint32_t Rgba8(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

}  // namespace

TEST_F(KitDeviceTest, PackedClearColourIsArgb) {
  struct Case {
    uint32_t argb;
    uint32_t texel;
  };
  // The packed value has alpha in its top byte and blue in its lowest, while the texel has red
  // lowest. So 0x80FF4001 is alpha 128, red 255, green 64 and blue 1, and reads back as
  // 0x800140FF.
  const Case cases[] = {
      {0x000000FFu, Rgba8(0, 0, 255, 0)},
      {0xFF000000u, Rgba8(0, 0, 0, 255)},
      {0x80FF4001u, Rgba8(255, 64, 1, 128)},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(kit->Clear(GPUCLEAR_COLOR, c.argb, 1.0f, 0), S_OK);
    const std::vector<uint32_t> texels = ReadTexels(backBufferTexture.Get());
    ASSERT_EQ(texels.size(), kWidth * kHeight);
    for (uint32_t texel : texels) ASSERT_EQ(texel, c.texel) << std::hex << c.argb;
  }
}

TEST_F(KitDeviceTest, FloatClearWithoutColourClearsToTransparentBlack) {
  const float color[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  ASSERT_EQ(kit->Clear(GPUCLEAR_COLOR, color, 1.0f, 0), S_OK);
  // 0.5 of 255 is 127.5, which is stored as 128.
  EXPECT_EQ(ReadTexels(backBufferTexture.Get())[0], Rgba8(255, 128, 0, 255));
  ASSERT_EQ(kit->Clear(GPUCLEAR_COLOR, static_cast<const float*>(nullptr), 1.0f, 0), S_OK);
  EXPECT_EQ(ReadTexels(backBufferTexture.Get())[0], Rgba8(0, 0, 0, 0));
  // Without the colour flag the colour stays.
  ASSERT_EQ(kit->Clear(GPUCLEAR_COLOR, color, 1.0f, 0), S_OK);
  ASSERT_EQ(kit->Clear(GPUCLEAR_DEPTH, static_cast<const float*>(nullptr), 1.0f, 0), S_OK);
  EXPECT_EQ(ReadTexels(backBufferTexture.Get())[0], Rgba8(255, 128, 0, 255));
}

TEST_F(KitDeviceTest, ClearReachesEveryColourViewAndTheDepthViewOfTheFramebuffer) {
  Kit<IGPUSurface> first, second, depth;
  ASSERT_EQ(kit->CreateRenderTarget(8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, &first, 0), S_OK);
  ASSERT_EQ(kit->CreateRenderTarget(8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, &second, 0), S_OK);
  ASSERT_EQ(kit->CreateDepthStencilSurface(8, 4, DXGI_FORMAT_D24_UNORM_S8_UINT, GPUMULTISAMPLE_NONE, 0, &depth, 0),
            S_OK);
  // Index 1 is left empty on purpose, to show that a gap does not end the walk over the colour
  // views.
  ASSERT_EQ(first->AttachFramebuffer(2, second.Get()), S_OK);
  ASSERT_EQ(first->AttachFramebuffer(GPUFRAMEBUFFER_DEPTH, depth.Get()), S_OK);
  ASSERT_EQ(kit->SetRenderTarget(0, first.Get()), S_OK);

  StartJournal();
  ASSERT_EQ(kit->Clear(GPUCLEAR_COLOR | GPUCLEAR_DEPTH | GPUCLEAR_STENCIL, 0xFF00FF00u, 0.25f, 7), S_OK);
  // Colour views in order, the empty index 1 skipped, then the depth view with the Direct3D flags.
  const std::vector<std::string> colorClears = Calls("ClearRenderTargetView");
  EXPECT_EQ(colorClears, (std::vector<std::string>{Id(first->GetD3DRenderTargetView()) + ", [0, 1, 0, 1]",
                                                   Id(second->GetD3DRenderTargetView()) + ", [0, 1, 0, 1]"}));
  // The 3 is the Direct3D depth flag 1 combined with the stencil flag 2. The stencil-only clear
  // further down passes 2 alone.
  EXPECT_EQ(Calls("ClearDepthStencilView"),
            std::vector<std::string>{Id(depth->GetD3DDepthStencilView()) + ", 3, 0.25, 7"});
  EXPECT_EQ(ReadTexels(first->GetD3DResource())[0], Rgba8(0, 255, 0, 255));
  // Index 31 is the last texel of the 8 by 4 surface.
  EXPECT_EQ(ReadTexels(second->GetD3DResource())[31], Rgba8(0, 255, 0, 255));

  aids->ClearJournal();
  ASSERT_EQ(kit->Clear(GPUCLEAR_STENCIL, 0u, 0.5f, 1), S_OK);
  EXPECT_TRUE(Calls("ClearRenderTargetView").empty());
  EXPECT_EQ(Calls("ClearDepthStencilView"),
            std::vector<std::string>{Id(depth->GetD3DDepthStencilView()) + ", 2, 0.5, 1"});

  // A framebuffer without a depth view ignores the depth flags.
  ASSERT_EQ(kit->SetRenderTarget(0, second.Get()), S_OK);
  aids->ClearJournal();
  ASSERT_EQ(kit->Clear(GPUCLEAR_DEPTH, 0u, 0.5f, 0), S_OK);
  EXPECT_TRUE(Calls("ClearDepthStencilView").empty());
  ASSERT_EQ(kit->SetRenderTarget(0, nullptr), S_OK);
}
