/*
 * Exercises how a CRenderTexture gets its resources and what its getters then report. A texture
 * needs both a device, from InitializeDevice, and a description, from Initialize; they may come in
 * either order, and the resources appear once both are there. AttachTexture is the other way in:
 * it wraps a ready-made texture and fills the description from it. The tests read back sizes,
 * surfaces, flags and reference counts, and also look at state that textures share: the
 * bound-target table, the count of registered managers and the depth format hints.
 */
#include "RenderTextureFixture.h"

using namespace PPFX;

// The state flag describes the size that was made, not the request: 64 x 32 without the rounding
// flag still reports 0. With the flag each side goes up to the next power of two by itself, so
// 1280 x 720 becomes 2048 x 1024, while 512 x 100 keeps its width and becomes 512 x 128.
TEST_F(RenderTextureTest, SizeIsRoundedToPowersOfTwoOnlyWhenAsked) {
  struct Case {
    uint32_t flags;
    uint32_t width, height;
    uint32_t textureWidth, textureHeight;
    uint32_t stateFlags;
  };
  const Case cases[] = {
      {0, 1280, 720, 1280, 720, RENDERTEXTURE_STATE_NOT_POWER_OF_TWO},
      {RENDERTEXTURE_FLAG_POWER_OF_TWO, 1280, 720, 2048, 1024, 0},
      {RENDERTEXTURE_FLAG_POWER_OF_TWO, 512, 100, 512, 128, 0},
      {0, 64, 32, 64, 32, 0},
  };
  for (const Case& c : cases) {
    CRenderTexture texture("Sized");
    ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
    ASSERT_EQ(texture.Initialize(Desc(c.width, c.height, c.flags)), S_OK) << c.width;
    ASSERT_NE(texture.GetTexture(), nullptr);
    EXPECT_EQ(texture.GetTexture()->GetPixels().Width, c.textureWidth);
    EXPECT_EQ(texture.GetTexture()->GetPixels().Height, c.textureHeight);
    EXPECT_EQ(texture.GetStateFlags(), c.stateFlags);
    // The viewport covers the texture that was made, and the texel size follows level 0.
    EXPECT_EQ(texture.GetViewportWidth(), static_cast<int32_t>(c.textureWidth));
    EXPECT_EQ(texture.GetViewportHeight(), static_cast<int32_t>(c.textureHeight));
    EXPECT_FLOAT_EQ(texture.GetTexelWidth(), 1.0f / static_cast<float>(c.textureWidth));
    EXPECT_FLOAT_EQ(texture.GetTexelHeight(), 1.0f / static_cast<float>(c.textureHeight));
    EXPECT_STREQ(texture.GetName().GetBuffer(), "CRenderTexture Sized");
    // The texture lives for one pass of the loop, so a count of 1 in later passes also shows that
    // the earlier ones unregistered on destruction.
    EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 1);
  }
}

// Alternate 0 leaves the texture's own surface when a sample count is given, the separate flag is
// set or the view format differs. Alternate 1 leaves it only for a different view format; it then
// shares alternate 0's surface if that has one sample, and otherwise gets a single-sampled one of
// its own.
TEST_F(RenderTextureTest, AlternatesRenderThroughSeparateSurfacesByTheirRules) {
  enum Source { kTexture, kSeparate, kAlternate0 };
  struct Case {
    const char* what;
    uint32_t flags;
    // Zero and one are different requests: both give one sample, but a count of one already forces
    // a separate surface for alternate 0.
    uint32_t samples;
    DXGI_FORMAT viewFormat;
    Source alternate0, alternate1;
    uint32_t samples0, samples1;
  };
  const Case cases[] = {
      {"plain", 0, 0, DXGI_FORMAT_UNKNOWN, kTexture, kTexture, 1, 1},
      {"multisampled", 0, 4, DXGI_FORMAT_UNKNOWN, kSeparate, kTexture, 4, 1},
      {"separate asked", RENDERTEXTURE_FLAG_SEPARATE_SURFACE, 0, DXGI_FORMAT_UNKNOWN, kSeparate, kTexture, 1, 1},
      {"count of one", 0, 1, DXGI_FORMAT_UNKNOWN, kSeparate, kTexture, 1, 1},
      {"other view format", 0, 0, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, kSeparate, kAlternate0, 1, 1},
      {"other view format, multisampled", 0, 4, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, kSeparate, kSeparate, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRenderTexture texture;
    ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
    ASSERT_EQ(texture.Initialize(Desc(16, 8, c.flags, DXGI_FORMAT_R8G8B8A8_UNORM, 3, c.samples, c.viewFormat)), S_OK);
    ASSERT_EQ(texture.GetLevelCount(), 3u);
    for (uint32_t level = 0; level < 3; ++level) {
      IGPUSurface* own = texture.GetLevelSurface(level);
      IGPUSurface* first = texture.GetAlternateSurface(static_cast<int32_t>(level), 0);
      IGPUSurface* second = texture.GetAlternateSurface(static_cast<int32_t>(level), 1);
      ASSERT_NE(own, nullptr);
      ASSERT_NE(first, nullptr);
      ASSERT_NE(second, nullptr);
      EXPECT_EQ(first == own, c.alternate0 == kTexture);
      EXPECT_EQ(second == own, c.alternate1 == kTexture);
      // The alternates can be the same surface in two ways: alternate 1 borrows alternate 0's, or
      // both are the texture's own level.
      EXPECT_EQ(second == first, c.alternate1 == kAlternate0 || (c.alternate0 == kTexture && c.alternate1 == kTexture));
      EXPECT_EQ(first->GetDesc().SampleCount, c.samples0);
      EXPECT_EQ(second->GetDesc().SampleCount, c.samples1);
      // Separate surfaces follow the level's size and render in the view format.
      EXPECT_EQ(first->GetPixels().Width, 16u >> level);
      EXPECT_EQ(first->GetPixels().Height, 8u >> level);
      // With an unknown view format in the description, GetViewFormat must answer the texture's
      // format: in the plain case this surface is the texture's own level.
      EXPECT_EQ(first->GetPixels().Format, texture.GetViewFormat());
      EXPECT_EQ(own->GetPixels().Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    }
    EXPECT_EQ(texture.GetAlternateSurface(0, 0), texture.GetAlternateSurface(0));
    EXPECT_EQ(texture.GetAlternateSurface(3, 0), nullptr);
  }
}

TEST_F(RenderTextureTest, LevelViewportsFollowTheMipChain) {
  CRenderTexture texture;
  ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
  ASSERT_EQ(texture.Initialize(Desc(64, 32, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0)), S_OK);  // 0: the whole chain
  // The longer side sets the chain's length: 64, 32, 16, 8, 4, 2, 1 makes seven levels.
  ASSERT_EQ(texture.GetLevelCount(), 7u);
  for (uint32_t level = 0; level < 7; ++level) {
    const RenderTextureLevelViewport* viewport = texture.GetLevelViewport(level);
    ASSERT_NE(viewport, nullptr);
    EXPECT_EQ(viewport->Width, std::max(64u >> level, 1u));
    // The shorter side runs out first: 32 >> 6 is 0, so level 6 is held at 1 x 1.
    EXPECT_EQ(viewport->Height, std::max(32u >> level, 1u));
    EXPECT_EQ(viewport->MinZ, 0.0f);
    EXPECT_EQ(viewport->MaxZ, 1.0f);
  }
  EXPECT_EQ(texture.GetLevelViewport(7), nullptr);
}

TEST_F(RenderTextureTest, TextureCreationRetriesWithOneLevelAndReportsFailures) {
  CRenderTexture texture;
  ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
  // More levels than the chain has: refused, then made with one.
  ASSERT_EQ(texture.Initialize(Desc(16, 16, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 9)), S_OK);
  // A full chain for 16 x 16 has five levels; the fallback goes straight to one and does not trim
  // nine down to five.
  EXPECT_EQ(texture.GetLevelCount(), 1u);

  // A format that cannot be rendered, an empty size or a sample count the device does not offer is
  // refused before anything is let go: the texture made before stays, and still draws.
  IGPUTexture* const made = texture.GetTexture();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(texture.Initialize(Desc(16, 16, 0, DXGI_FORMAT_BC1_UNORM)), E_INVALIDARG);
  EXPECT_EQ(texture.Initialize(Desc(0, 16)), E_INVALIDARG);
  EXPECT_EQ(texture.Initialize(Desc(16, 16, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 3)), E_INVALIDARG);
  // Format 28 is DXGI_FORMAT_R8G8B8A8_UNORM and view 0 is DXGI_FORMAT_UNKNOWN. The message must
  // appear exactly once, for the refused sample count.
  EXPECT_EQ(CountOutput("CRenderTexture::Initialize(): CRenderTexture: 16 x 16, format 28 (view 0), 3 samples of "
                        "quality 0 cannot be made (0x80070057: E_INVALIDARG).\n"),
            1u);
  EXPECT_EQ(texture.GetTexture(), made);
  // The description has to survive along with the texture; had the empty request been stored, the
  // width would be 0.
  EXPECT_EQ(texture.GetDesc().Width, 16u);
  EXPECT_EQ(texture.SetRenderTarget(0), S_OK);
  EXPECT_EQ(texture.Clear(nullptr, 0), S_OK);
  // The texture was made target 0 just above, so releasing the device objects must work for a
  // texture in use and still bring the kit's memory count to zero.
  ASSERT_EQ(texture.UninitializeDevice(), S_OK);
  EXPECT_EQ(texture.GetTexture(), nullptr);
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), 0u);
}

TEST_F(RenderTextureTest, DescriptionWithoutDeviceOrFormatMakesNothing) {
  CRenderTexture texture;
  EXPECT_EQ(texture.Validate(), E_FAIL);
  // Without a device only the description is kept; the device makes the resources later.
  ASSERT_EQ(texture.Initialize(Desc(32, 16)), S_OK);
  // Validate passes on the description alone, so success here does not mean that a texture exists.
  EXPECT_EQ(texture.Validate(), S_OK);
  EXPECT_EQ(texture.GetTexture(), nullptr);
  // The texel size stays 0 until there is a texture to derive it from.
  EXPECT_EQ(texture.GetTexelWidth(), 0.0f);
  EXPECT_EQ(texture.Clear(nullptr, -1), E_ABORT);
  ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
  ASSERT_NE(texture.GetTexture(), nullptr);
  EXPECT_FLOAT_EQ(texture.GetTexelWidth(), 1.0f / 32.0f);

  // Disabled: no device, no registration, no resources.
  CRenderTexture disabled;
  ASSERT_EQ(disabled.Initialize(Desc(32, 16, RENDERTEXTURE_FLAG_DISABLED)), S_OK);
  // S_FALSE counts as success for SUCCEEDED, so a caller that needs the device must check for it
  // separately.
  EXPECT_EQ(disabled.InitializeDevice(kit), S_FALSE);
  EXPECT_EQ(disabled.GetDevice(), nullptr);
  EXPECT_EQ(disabled.GetTexture(), nullptr);
  // The one registration belongs to the first texture, which is still alive.
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 1);
  EXPECT_FALSE(disabled.HasTilingInformation());
}

// For the sampler mode, 0x10 wins over 0x8, which wins over 0x4: 0x1C gives 8 and 0xC gives 0. The
// texture's flags are the creation flags plus 0x300, except that 0x400 removes both of those bits
// and 0x1000 leaves only 0x200.
TEST_F(RenderTextureTest, DescriptionFlagsMapToSamplerModeAndCreationFlags) {
  struct Case {
    uint32_t flags;
    int32_t samplerMode;
    uint32_t creationFlags;
    uint32_t textureFlags;
  };
  const Case cases[] = {
      {0, 0, 0, 0x300},
      {0x10, 8, 0, 0x300},
      {0x8, 0, 0, 0x300},
      {0x4, 4, 0, 0x300},
      {0x1C, 8, 0, 0x300},
      {0xC, 0, 0, 0x300},
      {0x100, 0, 0x10000000, 0x10000300},
      {0x400, 0, 0, 0},
      {0x1000, 0, 0, 0x200},
      {0x4000, 0, 0x1200000, 0x1200300},
      {0x300000, 0, 0x3000, 0x3300},
      {0x100000, 0, 0x1000, 0x1300},
      {0x1000000, 0, 0x10000, 0x10300},
      {0x2000000, 0, 0x240000, 0x240300},
      {0x10000000, 0, 0x1000000, 0x1000300},
  };
  for (const Case& c : cases) {
    CRenderTexture texture;
    ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
    ASSERT_EQ(texture.Initialize(Desc(16, 8, c.flags)), S_OK) << std::hex << c.flags;
    EXPECT_EQ(texture.GetTexture()->GetSamplerStateMode(), c.samplerMode) << std::hex << c.flags;
    EXPECT_EQ(texture.GetCreationFlags(), c.creationFlags) << std::hex << c.flags;
    EXPECT_EQ(texture.GetTexture()->GetFlags(), c.textureFlags) << std::hex << c.flags;
  }
}

TEST_F(RenderTextureTest, SeparateSurfacesKeepTheHintedCreationFlagOnlyWithTheirHint) {
  for (int32_t hint = 0; hint < 2; ++hint) {
    // The hints are set before Initialize because the separate surfaces are made there. Exactly
    // one alternate has its hint on in each pass.
    s_aiDepthFormatHint[0] = hint;
    s_aiDepthFormatHint[1] = 1 - hint;
    CRenderTexture texture;
    ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
    // Four samples together with another view format give both alternates a surface of their own,
    // so their flags can differ.
    ASSERT_EQ(texture.Initialize(
                  Desc(16, 8, 0x100 | 0x4000, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 4, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB)),
              S_OK);
    // 0x100 contributes 0x10000000 and 0x4000 contributes 0x1200000, together 0x11200000. Without
    // its hint an alternate loses only the 0x10000000 part.
    EXPECT_EQ(texture.GetAlternateSurface(0, 0)->GetFlags(), hint != 0 ? 0x11200000u : 0x1200000u);
    EXPECT_EQ(texture.GetAlternateSurface(0, 1)->GetFlags(), hint == 0 ? 0x11200000u : 0x1200000u);
  }
  // The hints are global, so they go back to zero for whatever runs next.
  s_aiDepthFormatHint[0] = s_aiDepthFormatHint[1] = 0;
}

TEST_F(RenderTextureTest, AttachedTextureIsRenderedIntoDirectlyWhenItIsATarget) {
  Kit<IGPUTexture> target, plain;
  ASSERT_EQ(kit->CreateTexture(48, 32, 2, GPUUSAGE_RENDERTARGET, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0,
                               &target, 0),
            S_OK);
  ASSERT_EQ(kit->CreateTexture(16, 16, 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, &plain, 0), S_OK);

  CRenderTexture texture;
  EXPECT_EQ(texture.AttachTexture(kit, nullptr), E_INVALIDARG);
  EXPECT_EQ(texture.AttachTexture(nullptr, target.Get()), E_INVALIDARG);
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 0);

  ASSERT_EQ(texture.AttachTexture(kit, target.Get()), S_OK);
  // One reference is the local handle's and the other is the render texture's.
  EXPECT_EQ(target->GetRefCount(), 2);
  EXPECT_EQ(texture.GetTexture(), target.Get());
  EXPECT_EQ(texture.GetLevelCount(), 2u);
  const RenderTextureDesc& desc = texture.GetDesc();
  EXPECT_EQ(desc.Width, 48u);
  EXPECT_EQ(desc.Height, 32u);
  EXPECT_EQ(desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(desc.MipLevels, 2u);
  EXPECT_EQ(texture.GetStateFlags(), RENDERTEXTURE_STATE_NOT_POWER_OF_TWO);
  EXPECT_EQ(texture.GetViewportWidth(), 48);
  for (int32_t level = 0; level < 2; ++level) {
    EXPECT_EQ(texture.GetAlternateSurface(level, 0), texture.GetLevelSurface(static_cast<uint32_t>(level)));
    EXPECT_EQ(texture.GetAlternateSurface(level, 1), texture.GetLevelSurface(static_cast<uint32_t>(level)));
  }
  // The last argument is the level, as the bound surface checked next shows.
  ASSERT_EQ(texture.SetRenderTarget(0, 0, true, 1), S_OK);
  EXPECT_EQ(BoundTarget(0), texture.GetLevelSurface(1));

  // Holding a device does not stand in for a missing one, and a refused attach keeps everything.
  EXPECT_EQ(texture.AttachTexture(nullptr, plain.Get()), E_INVALIDARG);
  EXPECT_EQ(texture.GetTexture(), target.Get());
  EXPECT_EQ(texture.GetDevice(), kit);
  EXPECT_EQ(target->GetRefCount(), 2);
  EXPECT_EQ(plain->GetRefCount(), 1);
  EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], &texture);

  // A texture that is no target can be wrapped but not bound.
  ASSERT_EQ(texture.AttachTexture(kit, plain.Get()), S_OK);
  // Attaching another texture drops the reference to the earlier one, leaving the local handle's.
  EXPECT_EQ(target->GetRefCount(), 1);
  EXPECT_EQ(texture.GetAlternateSurface(0), nullptr);
  EXPECT_EQ(texture.SetRenderTarget(0), E_INVALIDARG);
  // The earlier texture was bound at slot 0, and the table must not keep naming this object once
  // that texture is gone.
  EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], nullptr);
  ASSERT_EQ(texture.Uninitialize(), S_OK);
  EXPECT_EQ(plain->GetRefCount(), 1);
}

TEST_F(RenderTextureTest, TilingTemplatesShapeTheSurfacesMadeAfterThem) {
  CRenderTexture texture;
  ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
  ASSERT_EQ(texture.Initialize(Desc(64, 32, RENDERTEXTURE_FLAG_SEPARATE_SURFACE)), S_OK);
  // The tile split of this device draws every target whole.
  EXPECT_FALSE(texture.HasTilingInformation());
  EXPECT_EQ(texture.GetTilingCount(), 0u);
  EXPECT_EQ(texture.GetTilingRects(), nullptr);

  // The maxima are taken per axis over all the rectangles: widths 64 and 48 give 64, heights 12
  // and 32 - 12 = 20 give 20.
  const RenderTextureTilingRect rects[] = {{0, 0, 64, 12}, {0, 12, 48, 32}};
  RenderTextureTilingList* list = RenderTextureTilingList::Create(rects, 2);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->MaxWidth, 64);
  EXPECT_EQ(list->MaxHeight, 20);
  ASSERT_EQ(texture.SetTilingTemplates(list, nullptr), S_OK);
  // The rectangles are still read from the texture after this, so it must hold its own copy; the
  // caller frees the list it created, and Free also nulls the pointer.
  RenderTextureTilingList::Free(list);
  EXPECT_EQ(list, nullptr);

  // The surface made by Initialize predates the templates, so the resources are made again to pick
  // them up.
  ASSERT_EQ(texture.ResetDevice(nullptr), S_OK);
  ASSERT_TRUE(texture.HasTilingInformation());
  EXPECT_EQ(texture.GetTilingCount(), 2u);
  EXPECT_EQ(texture.GetTilingRects()[1].Y0, 12);
  EXPECT_EQ(texture.GetTilingMaxWidth(), 64);
  EXPECT_EQ(texture.GetTilingMaxHeight(), 20);
  // The separate surface is made at the largest tile.
  EXPECT_EQ(texture.GetAlternateSurface(0, 0)->GetPixels().Height, 20u);
  // Alternate 1 renders into the texture and has no list.
  ASSERT_EQ(texture.SetCurrentAlternate(1), S_OK);
  // Tiling queries answer for the current alternate, so the switch hides alternate 0's list
  // without removing it.
  EXPECT_FALSE(texture.HasTilingInformation());
  EXPECT_EQ(texture.SetCurrentAlternate(2), E_INVALIDARG);
}
