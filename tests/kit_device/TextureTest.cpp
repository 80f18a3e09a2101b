/*
 * Checks textures and the surfaces that stand for their mip levels: creation, upload, drawing into
 * a level, wrapping of existing views, sampler state and release. A texture owns one surface per
 * level and counts the bytes of the whole chain, so most tests compare level sizes, reference
 * counts and the kit's byte total. Two tests replace the kit's memory allocator to make chosen
 * allocations fail. They follow a fixed order: reopen the kit, limit the allocator, release
 * everything, restore the default allocator, then make a new kit.
 */
#include "KitDeviceFixture.h"
#include "RefusingAllocator.h"

using namespace PPFX;

namespace {

// An allocator that refuses from a chosen allocation on.
using testalloc::RefusingAllocator;

}  // namespace

TEST_F(KitDeviceTest, TextureHasOneSurfacePerLevel) {
  Kit<IGPUTexture> texture;
  ASSERT_EQ(kit->CreateTexture(256, 256, 9, 0, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, &texture, 0), S_OK);
  // A side of 256 halves eight times before it reaches 1, so nine levels are the full chain.
  ASSERT_EQ(texture->GetLevelCount(), 9u);
  EXPECT_EQ(texture->GetSamplerStateMode(), 0);
  EXPECT_EQ(texture->GetResourceType(), GPURESOURCETYPE_TEXTURE);
  EXPECT_EQ(texture->GetResourceHint(), 0x4u);
  uint32_t expectedBytes = 0;
  for (uint32_t level = 0; level < 9; ++level) {
    Kit<IGPUSurface> surface;
    ASSERT_EQ(texture->GetSurfaceLevel(level, &surface), S_OK) << level;
    // One reference belongs to the texture and one to the handle. The handle is declared inside
    // the loop, so its reference is gone before the next level is asked for.
    EXPECT_EQ(surface->GetRefCount(), 2);
    EXPECT_EQ(surface->GetOwnerTexture(), texture.Get());
    EXPECT_EQ(surface->GetMipLevel(), static_cast<int32_t>(level));
    EXPECT_EQ(surface->GetOrigin(), GPURESOURCEORIGIN_TEXTURE_LEVEL);
    EXPECT_EQ(surface->GetD3DView(), nullptr);  // not a target: described without views
    GPUPixelDesc desc{};
    ASSERT_EQ(texture->GetLevelDesc(level, &desc), S_OK);
    EXPECT_EQ(desc.Width, 256u >> level);
    EXPECT_EQ(desc.Height, 256u >> level);
    // The sizes run from 256 by 256 down to 1 by 1. That is 87381 texels in all, or 349524 bytes
    // at 4 bytes each.
    expectedBytes += (256u >> level) * (256u >> level) * 4u;
  }
  Kit<IGPUSurface> none;
  // Levels count from 0, so with nine of them index 8 is the last and 9 is the first one refused.
  EXPECT_EQ(texture->GetSurfaceLevel(9, &none), E_INVALIDARG);
  GPUPixelDesc desc{};
  EXPECT_EQ(texture->GetLevelDesc(9, &desc), E_INVALIDARG);
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), expectedBytes);
}

TEST_F(KitDeviceTest, SetImage2DUploadsOneLevelAndChecksIt) {
  Kit<IGPUTexture> texture;
  ASSERT_EQ(kit->CreateTexture(8, 8, 2, 0, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, &texture, 0), S_OK);
  std::vector<uint32_t> image(16);
  // Every texel gets a different value, so a swapped row or column would show. The largest is 16
  // times 0x01020304, or 0x10203040, which fits without overflow.
  for (uint32_t i = 0; i < image.size(); ++i) image[i] = 0x01020304u * (i + 1);
  ASSERT_EQ(texture->SetImage2D(image.data(), 1, 0, 1), S_OK);
  // Level 1 of an 8 by 8 texture is 4 by 4, which matches the 16 texels given. Level 0 must keep
  // its 64 zeros, which shows that the upload reached the right level.
  EXPECT_EQ(ReadTexels(texture->GetD3DResource(), 1), image);
  EXPECT_EQ(ReadTexels(texture->GetD3DResource(), 0), std::vector<uint32_t>(64, 0u));

  // Levels outside the chain and missing pixels are refused before anything is written.
  for (int32_t level : {-1, 2, 9}) EXPECT_EQ(texture->SetImage2D(image.data(), level, 0, 1), E_INVALIDARG) << level;
  EXPECT_EQ(texture->SetImage2D(nullptr, 0, 0, 1), E_INVALIDARG);
}

TEST_F(KitDeviceTest, RenderTargetTextureLevelsAreDrawableTargets) {
  Kit<IGPUTexture> texture;
  ASSERT_EQ(kit->CreateTexture(8, 4, 2, GPUUSAGE_RENDERTARGET, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0,
                               &texture, 0x100),
            S_OK);
  // The bits are 0x4 for a texture, 0x10 for the render target usage and 0x40 for creation flag
  // 0x100.
  EXPECT_EQ(texture->GetResourceHint(), 0x4u | 0x10u | 0x40u);
  Kit<IGPUSurface> level1;
  ASSERT_EQ(texture->GetSurfaceLevel(1, &level1), S_OK);
  ASSERT_NE(level1->GetD3DRenderTargetView(), nullptr);
  EXPECT_EQ(level1->GetFramebufferAttachment(0), level1.Get());
  EXPECT_EQ(level1->GetPixels().Width, 4u);
  // With a single array slice the subresource index equals the level number.
  EXPECT_EQ(level1->GetSubresourceIndex(), 1u);
  EXPECT_EQ(level1->GetFlags(), 0x100u);

  ASSERT_EQ(kit->SetRenderTarget(0, level1.Get()), S_OK);
  ASSERT_EQ(kit->Clear(GPUCLEAR_COLOR, 0xFFFF0000u, 1.0f, 0), S_OK);
  // The clear colour is opaque red with alpha in the top byte. Stored red first, the bytes are FF
  // 00 00 FF, which read back as 0xFF0000FF. Level 1 is 4 by 2, so 8 texels change, and the 32 of
  // level 0 stay zero.
  EXPECT_EQ(ReadTexels(texture->GetD3DResource(), 1), std::vector<uint32_t>(8, 0xFF0000FFu));
  EXPECT_EQ(ReadTexels(texture->GetD3DResource(), 0), std::vector<uint32_t>(32, 0u));
  ASSERT_EQ(kit->SetRenderTarget(0, nullptr), S_OK);
}

TEST_F(KitDeviceTest, DepthTextureLevelIsADepthSurface) {
  Kit<IGPUTexture> texture;
  ASSERT_EQ(kit->CreateTexture(8, 4, 1, GPUUSAGE_DEPTHSTENCIL, DXGI_FORMAT_D24_UNORM_S8_UINT, GPUMULTISAMPLE_NONE, 0,
                               &texture, 0),
            S_OK);
  // The texture was asked for in a depth format, which a shader view cannot use. It reports the
  // format that reads the same 24 depth bits from a shader instead.
  EXPECT_EQ(texture->GetPixels().Format, DXGI_FORMAT_R24_UNORM_X8_TYPELESS);
  Kit<IGPUSurface> level0, target;
  ASSERT_EQ(texture->GetSurfaceLevel(0, &level0), S_OK);
  ASSERT_NE(level0->GetD3DDepthStencilView(), nullptr);
  // The target has the size of level 0, since an attachment of another width or height is refused.
  ASSERT_EQ(kit->CreateRenderTarget(8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, &target, 0), S_OK);
  ASSERT_EQ(target->AttachFramebuffer(GPUFRAMEBUFFER_DEPTH, level0.Get()), S_OK);
  EXPECT_EQ(target->GetFramebufferDepthView(), level0->GetD3DDepthStencilView());
}

TEST_F(KitDeviceTest, TextureCreationFailures) {
  struct Case {
    const char* name;
    GPUMULTISAMPLE_TYPE samples;
    int32_t quality;
    uint32_t flags;
    const char* message;
  };
  const Case cases[] = {
      {"multisampled", GPUMULTISAMPLE_4_SAMPLES, 0, 0,
       "IGPUTexture::CreateTexture(): Multisample-texture is not supported.\n"},
      // A quality without samples is refused by the platform; it never makes a multisampled texture.
      {"quality without samples", GPUMULTISAMPLE_NONE, 1, 0,
       "IGPUTexture::CreateTexture(): pD3DDevice->CreateTexture2D() failed.\n"},
      // A staging texture cannot have the shader view that every texture gets.
      {"staging", GPUMULTISAMPLE_NONE, 0, 0x1,
       "IGPUTexture::CreateTexture(): pD3DDevice->CreateShaderResourceView() failed.\n"},
  };
  for (const Case& c : cases) {
    Win32Testing::ClearDebugOutput();
    // A dummy non-null start value shows that the failing call itself sets the output to null.
    IGPUTexture* texture = reinterpret_cast<IGPUTexture*>(1);
    EXPECT_EQ(kit->CreateTexture(8, 8, 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM, c.samples, c.quality, &texture, c.flags),
              E_FAIL)
        << c.name;
    EXPECT_EQ(texture, nullptr) << c.name;
    EXPECT_EQ(CountOutput(c.message), 1u) << c.name << Win32Testing::GetDebugOutput();
    // A failure is reported twice, once by the texture with its cause and once by the device. Each
    // line must appear exactly once.
    EXPECT_EQ(CountOutput("IGPUDevice::CreateTexture(): IGPUTexture::CreateTexture() failed.\n"), 1u) << c.name;
  }
  // In the staging case the platform texture already exists when its shader view fails, so a zero
  // total also shows that a half-made texture leaves no bytes counted.
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), 0u);
}

TEST_F(KitDeviceTest, LevelSurfaceHeldElsewhereOutlivesItsTexture) {
  // Raw pointers are used here because the test checks what each Release returns and has to choose
  // the order itself.
  IGPUTexture* texture = nullptr;
  ASSERT_EQ(kit->CreateTexture(4, 4, 3, GPUUSAGE_RENDERTARGET, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0,
                               &texture, 0),
            S_OK);
  IGPUSurface* level0 = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(0, &level0), S_OK);
  Win32Testing::ClearDebugOutput();
  // The texture goes to zero although one of its levels is still held, so a level surface does not
  // keep its texture alive.
  EXPECT_EQ(texture->Release(), 0);
  EXPECT_EQ(CountOutput("IGPUTexture::ReleaseLevelSurfacesAttachToTexture(): m_apGPUSurfaceMipmap[0]->GetRefCount() "
                        "reference counter is non-zero: 2.\n"),
            1u);
  // Level 0 had two references, the texture's and the test's. Levels 1 and 2 had only the
  // texture's, so they cause no warning.
  EXPECT_EQ(CountOutput("PPFX WARNING"), 1u);
  EXPECT_EQ(level0->GetRefCount(), 1);
  // The surviving surface is marked invalid and its owner pointer is cleared, because the texture
  // it pointed to no longer exists.
  EXPECT_FALSE(level0->IsValid());
  EXPECT_EQ(level0->GetOwnerTexture(), nullptr);
  // Still a usable target: the view keeps its resource.
  ASSERT_EQ(kit->SetRenderTarget(0, level0), S_OK);
  ASSERT_EQ(kit->Clear(GPUCLEAR_COLOR, 0xFFFFFFFFu, 1.0f, 0), S_OK);
  ASSERT_EQ(kit->SetRenderTarget(0, nullptr), S_OK);
  EXPECT_EQ(level0->Release(), 0);
}

TEST_F(KitDeviceTest, TexturesAroundExistingViews) {
  auto plain = MakeTexture(8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, 2);
  Com<ID3D11ShaderResourceView> view;
  ASSERT_EQ(device->CreateShaderResourceView(plain.Get(), nullptr, &view), S_OK);
  Kit<IGPUTexture> wrapped;
  ASSERT_EQ(kit->CreateTexture(8, 4, 2, 0, DXGI_FORMAT_R8G8B8A8_UNORM, view.Get(), &wrapped), S_OK);
  EXPECT_EQ(wrapped->GetLevelCount(), 2u);
  // The texture keeps the very view it was given instead of making a second one for the same
  // resource.
  EXPECT_EQ(wrapped->GetD3DShaderResourceView(), view.Get());
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), 0u);  // the host's memory, not the kit's
  // Without a device the current one is taken.
  IGPUTexture* orphan = IGPUTexture::CreateTexture_GPUDEVICETEXTURE(nullptr, view.Get(), DXGI_FORMAT_UNKNOWN, "Ref2D");
  ASSERT_NE(orphan, nullptr);
  EXPECT_EQ(orphan->GetDevicePointer(), kit);
  orphan->Release();

  // The volume is 4 by 4 by 2 with one mip level, and the depth of 2 is what the wrapper has to
  // report below.
  D3D11_TEXTURE3D_DESC volumeDesc{
      4, 4, 2, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  Com<ID3D11Texture3D> volume;
  ASSERT_EQ(device->CreateTexture3D(&volumeDesc, nullptr, &volume), S_OK);
  Com<ID3D11ShaderResourceView> volumeView;
  ASSERT_EQ(device->CreateShaderResourceView(volume.Get(), nullptr, &volumeView), S_OK);

  // Each wrapper takes only its own dimension.
  Kit<IGPUTexture> wrong;
  EXPECT_EQ(kit->CreateTexture(4, 4, 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM, volumeView.Get(), &wrong), E_FAIL);
  Kit<IGPUVolumeTexture> volumeTexture;
  EXPECT_EQ(kit->CreateVolumeTexture(8, 4, 1, 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM, view.Get(), &volumeTexture), E_FAIL);
  ASSERT_EQ(kit->CreateVolumeTexture(4, 4, 2, 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM, volumeView.Get(), &volumeTexture),
            S_OK);
  EXPECT_EQ(volumeTexture->GetDepth(), 2u);
  EXPECT_EQ(volumeTexture->GetResourceType(), GPURESOURCETYPE_VOLUMETEXTURE);
  // The address of the description only serves as a non-null pointer, so the failure cannot come
  // from missing pixels.
  EXPECT_EQ(volumeTexture->SetImage2D(&volumeDesc, 0, 0, 0), E_FAIL);
  // New volume textures are never made.
  Kit<IGPUVolumeTexture> made;
  EXPECT_EQ(kit->CreateVolumeTexture(4, 4, 2, 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM, &made, 0), E_FAIL);
  // A depth of zero is answered as a bad argument, while good arguments give a plain failure. The
  // sizes are thus checked before the creation is turned down.
  EXPECT_EQ(kit->CreateVolumeTexture(4, 4, 0, 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM, &made, 0), E_INVALIDARG);
}

TEST_F(KitDeviceTest, SamplerStateModeFields) {
  Kit<IGPUTexture> texture;
  ASSERT_EQ(kit->CreateTexture(4, 4, 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, &texture, 0), S_OK);
  ASSERT_EQ(texture->SetSamplerStateMode_Filter(3), S_OK);
  ASSERT_EQ(texture->SetSamplerStateMode_Address(2), S_OK);
  // The filter takes the low two bits and the address mode the two above them: 3 plus 2 times 4 is
  // 11. Setting the address leaves the filter alone.
  EXPECT_EQ(texture->GetSamplerStateMode(), 11);
  EXPECT_EQ(texture->GetSamplerStateMode_Filter(), 3);
  EXPECT_EQ(texture->GetSamplerStateMode_Address(), 2);
  // Four bits hold 0 to 15, so 16 is refused. The filter value 4 does not fit its two bits, and a
  // negative address is refused too. None of these calls changes the stored 11.
  EXPECT_EQ(texture->SetSamplerStateMode(16), E_INVALIDARG);
  EXPECT_EQ(texture->SetSamplerStateMode_Filter(4), E_INVALIDARG);
  EXPECT_EQ(texture->SetSamplerStateMode_Address(-1), E_INVALIDARG);
  EXPECT_EQ(texture->GetSamplerStateMode(), 11);
}

TEST_F(KitDeviceTest, RefusedAllocationsLeaveNothingBehind) {
  // Each refusal point of surface and texture creation in turn: the allocation of the object, of
  // its framebuffer table and of its attachment record, of the level table and level surfaces.
  for (int allowed = 0; allowed < 6; ++allowed) {
    RefusingAllocator allocator;
    ASSERT_NO_FATAL_FAILURE(ReopenKit(&allocator));
    // The limit is set after the kit has been reopened, so the kit's own allocations are not the
    // ones refused.
    allocator.allowed = allowed;
    IGPUSurface* surface = nullptr;
    const HRESULT surfaceResult =
        kit->CreateRenderTarget(8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, &surface, 0);
    if (surface != nullptr) surface->Release();
    IGPUTexture* texture = nullptr;
    // The surface has already used up allocations, so the allowance is set again to give the
    // texture the same starting point.
    allocator.allowed = allowed;
    const HRESULT textureResult = kit->CreateTexture(8, 4, 2, GPUUSAGE_RENDERTARGET, DXGI_FORMAT_R8G8B8A8_UNORM,
                                                     GPUMULTISAMPLE_NONE, 0, &texture, 0);
    if (texture != nullptr) texture->Release();
    // Either result is accepted, since some rounds allow enough allocations and a texture can
    // succeed without all its level surfaces. What matters is that the totals checked below return
    // to zero in both cases.
    EXPECT_TRUE(surfaceResult == S_OK || surfaceResult == E_FAIL) << allowed;
    EXPECT_TRUE(textureResult == S_OK || textureResult == E_FAIL) << allowed;
    EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), 0u) << allowed;
    // A value of -1 lifts the limit before the kit is shut down.
    allocator.allowed = -1;
    EXPECT_EQ(kit->Release(), 0);
    kit = nullptr;
    // The count is read after the kit's last release, so it also covers the kit's own blocks.
    EXPECT_EQ(s_iMemoryAllocationCount, 0) << allowed;
    // The allocator is a local of this round, so the default has to be back in place before it
    // goes out of scope. This comes after everything made with it has been freed.
    ASSERT_EQ(SetMemoryAllocator(nullptr), S_OK);
    // The kit pointer belongs to the fixture, and a fresh device has to stand there for the next
    // round or for the end of the test.
    kit = IGPUDevice::CreateDevice(nullptr, context.Get());
    ASSERT_NE(kit, nullptr);
  }
}

TEST_F(KitDeviceTest, SetImage2DRefusesALevelThatHasNoSurface) {
  // A level whose surface could not be made stays empty; an upload to it is refused, not followed.
  RefusingAllocator allocator;
  ASSERT_NO_FATAL_FAILURE(ReopenKit(&allocator));
  // The texture object, its level table and the surface of level 0; level 1's surface is refused.
  allocator.allowed = 3;
  IGPUTexture* texture = nullptr;
  // Creation still succeeds when only a level surface is missing, so a caller cannot take success
  // to mean that every level has one.
  ASSERT_EQ(kit->CreateTexture(8, 8, 2, 0, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, &texture, 0), S_OK);
  allocator.allowed = -1;
  IGPUSurface* level = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(0, &level), S_OK);
  level->Release();
  // A level inside the chain but without a surface has its own error code, distinct from the one
  // for a level outside the chain.
  EXPECT_EQ(texture->GetSurfaceLevel(1, &level), PFX_E_EMPTY_SLOT);
  // The pointer still held the released surface of level 0, so null here shows that the failed
  // call overwrote it.
  EXPECT_EQ(level, nullptr);

  // The 64 texels fill the 8 by 8 of level 0, which is more than the 16 of level 1. The refusals
  // for level 1 are therefore not caused by too little data.
  std::vector<uint32_t> image(64, 0x11223344u);
  EXPECT_EQ(texture->SetImage2D(image.data(), 1, 0, 1), E_INVALIDARG);
  GPUPixelDesc desc{};
  EXPECT_EQ(texture->GetLevelDesc(1, &desc), E_INVALIDARG);
  // The gap at level 1 does not harm its neighbour, and level 0 can still be filled.
  ASSERT_EQ(texture->SetImage2D(image.data(), 0, 0, 1), S_OK);
  EXPECT_EQ(ReadTexels(texture->GetD3DResource(), 0), image);

  EXPECT_EQ(texture->Release(), 0);
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), 0u);
  EXPECT_EQ(kit->Release(), 0);
  kit = nullptr;
  EXPECT_EQ(s_iMemoryAllocationCount, 0);
  ASSERT_EQ(SetMemoryAllocator(nullptr), S_OK);
  kit = IGPUDevice::CreateDevice(nullptr, context.Get());
  ASSERT_NE(kit, nullptr);
}

TEST_F(KitDeviceTest, FullChainOfAnOddSizeHasASurfaceAndCountedBytesPerLevel) {
  struct Case {
    uint32_t width, height, levelsAsked, usage;
    DXGI_FORMAT format;
    uint32_t bytesPerPixel;
  };
  // Zero levels asked for means the full chain. 12 by 5 gives 12x5, 6x2, 3x1 and 1x1, which is 76
  // texels: 304 bytes at 4 bytes each, 608 at 8. The last case stops after 7x16, 3x8 and 1x4,
  // which is 140 texels or 560 bytes.
  const Case cases[] = {
      {12, 5, 0, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 4},
      {12, 5, 0, GPUUSAGE_RENDERTARGET, DXGI_FORMAT_R16G16B16A16_FLOAT, 8},
      {7, 16, 3, GPUUSAGE_RENDERTARGET, DXGI_FORMAT_R8G8B8A8_UNORM, 4},
  };
  for (const Case& c : cases) {
    // The chain halves each side, rounding down, until both are 1.
    std::vector<std::pair<uint32_t, uint32_t>> levels;
    // The lower bound of 1 keeps the shorter side from becoming zero, as when 3x1 turns into 1x1.
    // The loop has no condition of its own and ends only through the break.
    for (uint32_t w = c.width, h = c.height;; w = std::max(w / 2, 1u), h = std::max(h / 2, 1u)) {
      levels.emplace_back(w, h);
      // The list holds at least one entry here, so a request for 0 levels never matches and the
      // chain runs down to 1 by 1.
      if ((w == 1 && h == 1) || levels.size() == c.levelsAsked) break;
    }
    uint32_t bytes = 0;
    for (const auto& [w, h] : levels) bytes += w * h * c.bytesPerPixel;

    Kit<IGPUTexture> texture;
    ASSERT_EQ(kit->CreateTexture(c.width, c.height, c.levelsAsked, c.usage, c.format, GPUMULTISAMPLE_NONE, 0, &texture,
                                 0),
              S_OK)
        << c.width << "x" << c.height;
    ASSERT_EQ(texture->GetLevelCount(), levels.size()) << c.width << "x" << c.height;
    for (uint32_t level = 0; level < levels.size(); ++level) {
      GPUPixelDesc desc{};
      ASSERT_EQ(texture->GetLevelDesc(level, &desc), S_OK) << level;
      EXPECT_EQ(desc.Width, levels[level].first) << c.width << "x" << c.height << " level " << level;
      EXPECT_EQ(desc.Height, levels[level].second) << c.width << "x" << c.height << " level " << level;
    }
    EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), bytes) << c.width << "x" << c.height;
    // The texture is released by hand so that the byte total can be checked within the same round.
    texture.Reset();
    EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), 0u) << c.width << "x" << c.height;
  }
}

namespace {

// The kit makes no cube textures; a class derived here stands for one made elsewhere.
class FixtureCube : public IGPUCubeTexture {
 public:
  explicit FixtureCube(IGPUDevice* device) : IGPUCubeTexture(device) {}
  HRESULT CreateLevelSurfacesAttachToTexture() override { return E_NOTIMPL; }
  HRESULT ReleaseLevelSurfacesAttachToTexture() override {
    // Counting the calls lets the test see whether a release has already touched the levels.
    ++levelReleases;
    return S_OK;
  }
  HRESULT RegisterD3DTexture(ID3D11ShaderResourceView*, int32_t, uint32_t) override { return E_NOTIMPL; }
  int levelReleases = 0;
};

}  // namespace

TEST_F(KitDeviceTest, CubeTexturesAreTexturesOfTheirOwnTypeWithTheBaseOperations) {
  // The object is built with the kit's allocator, passed in this special form of new, and its life
  // is ended by Release rather than by delete.
  auto* cube = new (s_pMemoryAllocator, "TextureTest.cpp", __LINE__, "FixtureCube") FixtureCube(kit);
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->GetResourceType(), GPURESOURCETYPE_CUBETEXTURE);
  // Cube textures are marked as textures in the hint, as 2D textures are and volumes are not.
  EXPECT_EQ(cube->GetResourceHint(), 0x4u);
  EXPECT_EQ(cube->SetImage2D(&cube, 0, 0, 0), E_FAIL);
  EXPECT_EQ(cube->SetSamplerStateMode(13), S_OK);
  // 13 is 1 plus 3 times 4, so the filter is 1 and the address mode is 3.
  EXPECT_EQ(cube->GetSamplerStateMode_Address(), 3);
  // The last release lets go of the level surfaces first, once.
  cube->AddRef();
  // One reference remains, so the level surfaces must not have been let go yet.
  EXPECT_EQ(cube->Release(), 1);
  EXPECT_EQ(cube->levelReleases, 0);
  IGPUBaseTexture* base = cube;
  // The last reference is dropped through the base class pointer, so the release has to reach the
  // derived class from there. The cube must not be used after this.
  EXPECT_EQ(base->Release(), 0);
}
