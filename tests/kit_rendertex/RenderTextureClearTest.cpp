/*
 * Checks that clearing a render texture reaches its levels and the separate surfaces behind them,
 * both on request and at creation. Clear works by way of the device's targets, so it first ends
 * the binding in slot 0 and afterwards puts the caller's targets and viewport back. Texels are
 * compared for the result, and the call journal for the number and order of clears.
 */
#include "RenderTextureFixture.h"

namespace render_texture_clear_test {

using namespace PPFX;

namespace {

constexpr float kGreen[4] = {0.0f, 1.0f, 0.0f, 1.0f};
constexpr float kBlue[4] = {0.0f, 0.0f, 1.0f, 0.25f};
constexpr uint32_t kGreenTexel = Rgba8(0, 255, 0, 255);
// The alpha of 0.25 gives 0.25 * 255 = 63.75, which is stored as 64.
constexpr uint32_t kBlueTexel = Rgba8(0, 0, 255, 64);

}  // namespace

TEST_F(RenderTextureTest, ClearReachesEveryLevelOfBothAlternates) {
  struct Case {
    const char* what;
    uint32_t samples;
    DXGI_FORMAT viewFormat;
  };
  // The rows vary which surfaces lie behind a level: one for each alternate, one for alternate 0
  // only, one shared by both, or none besides the texture. A clear that misses one of them leaves
  // old texels in at least one row.
  const Case cases[] = {
      {"both alternates separate", 4, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
      {"alternate 0 separate", 4, DXGI_FORMAT_UNKNOWN},
      {"shared separate surface", 0, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
      {"texture only", 0, DXGI_FORMAT_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRenderTexture texture;
    ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
    ASSERT_EQ(texture.Initialize(Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 3, c.samples, c.viewFormat)), S_OK);

    ASSERT_EQ(texture.ClearAllLevels(kGreen), S_OK);
    for (uint32_t level = 0; level < 3; ++level) {
      EXPECT_TRUE(AllTexels(texture.GetLevelSurface(level), kGreenTexel)) << level;
      for (int32_t a = 0; a < 2; ++a) {
        EXPECT_TRUE(AllTexels(texture.GetAlternateSurface(static_cast<int32_t>(level), a), kGreenTexel)) << level;
      }
    }
    // One level alone; the current alternate stays as it was.
    ASSERT_EQ(texture.SetCurrentAlternate(1), S_OK);
    ASSERT_EQ(texture.Clear(kBlue, 1), S_OK);
    EXPECT_EQ(texture.GetCurrentAlternate(), 1);
    EXPECT_TRUE(AllTexels(texture.GetLevelSurface(0), kGreenTexel));
    EXPECT_TRUE(AllTexels(texture.GetLevelSurface(1), kBlueTexel));
    // Alternate 0 is blue too, although 1 is the current one: Clear covers both, whichever is
    // selected.
    EXPECT_TRUE(AllTexels(texture.GetAlternateSurface(1, 0), kBlueTexel));
    EXPECT_TRUE(AllTexels(texture.GetLevelSurface(2), kGreenTexel));
    // A null colour is zero.
    ASSERT_EQ(texture.ClearAllLevels(nullptr), S_OK);
    EXPECT_TRUE(AllTexels(texture.GetLevelSurface(2), 0));
    ASSERT_EQ(texture.UninitializeDevice(), S_OK);
  }
}

TEST_F(RenderTextureTest, CreationClearsEverySurfaceOnce) {
  // The layer's option byte is set at load; levels are cleared at creation whether it is set or not.
  EXPECT_EQ(CRenderTexture::GetLayerOption(), 1);
  // The order matters: the first round needs the option still set, and ClearLayerOption in the
  // second leaves it at 0 for the final check.
  for (const bool clearOption : {false, true}) {
    SCOPED_TRACE(clearOption);
    if (clearOption) CRenderTexture::ClearLayerOption();
    StartJournal();
    CRenderTexture texture;
    ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
    ASSERT_EQ(texture.Initialize(Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 2, 4, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB)),
              S_OK);
    // Two levels with two alternates make four views, listed level by level with alternate 0
    // first. Comparing the whole list catches a missing clear, a repeated one, a wrong order or a
    // colour other than zero.
    std::vector<std::string> expected;
    for (int32_t level = 0; level < 2; ++level) {
      for (int32_t a = 0; a < 2; ++a) {
        expected.push_back(Id(texture.GetAlternateSurface(level, a)->GetD3DRenderTargetView()) + ", [0, 0, 0, 0]");
      }
    }
    EXPECT_EQ(Calls("ClearRenderTargetView"), expected);
    ASSERT_EQ(texture.UninitializeDevice(), S_OK);
  }
  EXPECT_EQ(CRenderTexture::GetLayerOption(), 0);
}

TEST_F(RenderTextureTest, ClearPutsBackTheCallersTargetsAndEndsSlotZero) {
  CRenderTexture bound("Bound"), cleared("Cleared");
  ASSERT_EQ(bound.InitializeDevice(kit), S_OK);
  ASSERT_EQ(cleared.InitializeDevice(kit), S_OK);
  ASSERT_EQ(bound.Initialize(Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 4)), S_OK);
  // Level 2 of this texture is 8 x 4, while bound is 16 wide. A viewport left over from the clear
  // would therefore show in the width checked at the end.
  ASSERT_EQ(cleared.Initialize(Desc(32, 16, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 3)), S_OK);
  Kit<IGPUSurface> depth;
  ASSERT_EQ(kit->CreateDepthStencilSurface(16, 8, DXGI_FORMAT_D32_FLOAT, GPUMULTISAMPLE_NONE, 0, &depth, 0), S_OK);

  ASSERT_EQ(bound.SetRenderTarget(0), S_OK);
  ASSERT_EQ(kit->Clear(GPUCLEAR_COLOR, kGreen, 1.0f, 0), S_OK);
  ASSERT_EQ(kit->SetDepthStencilSurface(depth.Get()), S_OK);

  // Three levels make 0 to 2 valid. A wrong level is refused before anything is touched, so bound
  // is still in slot 0 afterwards.
  EXPECT_EQ(cleared.Clear(kBlue, 3), E_INVALIDARG);
  EXPECT_EQ(cleared.Clear(kBlue, -2), E_INVALIDARG);
  EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], &bound);

  ASSERT_EQ(cleared.Clear(kBlue, 2), S_OK);
  EXPECT_TRUE(AllTexels(cleared.GetLevelSurface(2), kBlueTexel));
  // Slot 0 was ended first (its drawing resolved); the device's targets are the caller's again.
  EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], nullptr);
  EXPECT_TRUE(AllTexels(bound.GetLevelSurface(0), kGreenTexel));
  // Table and device differ from here on: the slot is recorded as empty, yet the device shows
  // bound's surface again.
  EXPECT_EQ(BoundTarget(0), bound.GetAlternateSurface(0));
  Kit<IGPUSurface> restoredDepth;
  ASSERT_EQ(kit->GetDepthStencilSurface(&restoredDepth), S_OK);
  EXPECT_EQ(restoredDepth.Get(), depth.Get());
  restoredDepth.Reset();
  GPUViewport viewport{};
  ASSERT_EQ(kit->GetViewport(&viewport), S_OK);
  EXPECT_EQ(viewport.Width, 16u);
  // Takes the depth surface off the device before the local reference to it ends.
  ASSERT_EQ(kit->SetDepthStencilSurface(nullptr), S_OK);
}

}  // namespace render_texture_clear_test
