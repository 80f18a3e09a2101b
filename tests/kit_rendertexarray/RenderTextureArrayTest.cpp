// The render-texture array's life cycle, entries, mip generators and depth objects, its binding
// and clearing, on the recording device.
#include <cmath>
#include <limits>
#include <string>

#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "RenderTextureArrayFixture.h"

namespace render_texture_array_test {

using namespace PPFX;

namespace {

// The array's own description flags, such as kNoDepth, share the Flags word with the render
// texture's, so the tests can combine both in one Desc call.
constexpr uint32_t kSeparate = RENDERTEXTURE_FLAG_SEPARATE_SURFACE;
constexpr uint32_t kNoDepth = RENDERTEXTUREARRAY_DESC_NO_DEPTH;
constexpr int32_t kD24S8 = DXGI_FORMAT_D24_UNORM_S8_UINT;
constexpr int32_t kD32 = DXGI_FORMAT_D32_FLOAT;

// Takes the common base, so it serves the array and its render textures alike. Returning a
// std::string copies the characters, so EXPECT_EQ compares text and not addresses.
std::string Name(const CGPUResourceManage* manager) { return manager->GetName().GetBuffer(); }

}  // namespace

// Separates two kinds of failure: an argument out of range is refused before the array is touched,
// while a count of 0 returns an error after the previous entries have been released.
TEST_F(RenderTextureArrayTest, EmptyArraysFailAndBadArgumentsChangeNothing) {
  CRenderTextureArray unnamed;
  EXPECT_EQ(Name(&unnamed), "CRenderTextureArray");
  EXPECT_EQ(unnamed.Validate(), E_FAIL);

  CRenderTextureArray array("Scene");
  EXPECT_EQ(Name(&array), "CRenderTextureArray Scene");
  const RenderTextureDesc desc = Desc(8, 4);
  // No device is given here, so Initialize sets up the table and the descriptions alone; that is
  // enough for Validate to succeed.
  ASSERT_EQ(array.Initialize(2, &desc, 0, true, 0), S_OK);
  EXPECT_EQ(array.Validate(), S_OK);
  EXPECT_EQ(array.Initialize(-1, &desc, 0, true, 0), E_INVALIDARG);
  EXPECT_EQ(array.Initialize(2, nullptr, 0, true, 0), E_INVALIDARG);
  // A count past any table the kit has used to clear and walk a table of that many entries (16 GB
  // for the largest int).
  for (int32_t count : {RENDERTEXTUREARRAY_MAX_COUNT + 1, std::numeric_limits<int32_t>::max()}) {
    EXPECT_EQ(array.Initialize(count, &desc, 0, true, 0), E_INVALIDARG) << count;
  }
  // The refused calls above left the two entries in place. Reading entry 1's description shows the
  // table still points at live objects.
  EXPECT_EQ(array.m_iCount, 2);
  ASSERT_NE(array.m_ppTexture, nullptr);
  EXPECT_NE(array.m_ppTexture[1]->GetDesc().Width, 0u);
  // Zero is not treated like -1: it answers E_FAIL where -1 answers E_INVALIDARG, and the old
  // table is gone afterwards. A caller can't count on the former contents after this error.
  EXPECT_EQ(array.Initialize(0, &desc, 0, true, 0), E_FAIL);
  EXPECT_EQ(array.m_iCount, 0);
  EXPECT_EQ(array.m_ppTexture, nullptr);
  EXPECT_EQ(array.Validate(), E_FAIL);
}

TEST_F(RenderTextureArrayTest, EntriesTakeTheirDescriptionsAndTheMultisampleMark) {
  // Flag 0x200 joins a description with flag 0x100 that is multisampled (count or quality), unless
  // the array flags carry 0x10000.
  struct Case {
    // Either number is enough to count as multisampled, so {0, 1} is marked as {4, 0} is. The last
    // two rows each lack one condition, the multisampling or flag 0x100, and stay unmarked.
    uint32_t samples, quality, flags;
    int32_t arrayFlags;
    bool marked;
  } cases[] = {
      {4, 0, 0x100, 0, true},  {0, 1, 0x100, 0, true},  {4, 0, 0x100, RENDERTEXTUREARRAY_FLAG_DEPTH_ALTERNATE1, false},
      {0, 0, 0x100, 0, false}, {4, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    RenderTextureDesc desc = Desc(8, 4, c.flags, DXGI_FORMAT_R8G8B8A8_UNORM, 1, c.samples);
    // Desc is given no quality, so it is set on the finished description.
    desc.MultisampleQuality = c.quality;
    CRenderTextureArray array("A");
    ASSERT_EQ(array.Initialize(1, &desc, 0, false, c.arrayFlags), S_OK);
    EXPECT_EQ((array.m_ppTexture[0]->GetDesc().Flags & 0x200) != 0, c.marked) << c.samples << " " << c.quality;
    EXPECT_EQ(array.m_iFlags, c.arrayFlags);
  }

  // Three descriptions that differ in size, and in format for the middle one, so that it shows
  // which of them an entry was made from.
  const RenderTextureDesc descs[3] = {Desc(8, 4), Desc(16, 8, 0, DXGI_FORMAT_R16G16B16A16_FLOAT), Desc(4, 2)};
  CRenderTextureArray own("Own");
  ASSERT_EQ(own.Initialize(3, descs, 0, false, 0), S_OK);
  CRenderTextureArray shared("Shared");
  // The fourth argument makes all entries use the first description: the widths come out as 8, 8,
  // 8 where the array above has 8, 16, 4. With it set, a caller may pass a single description for
  // any count, as other tests here do.
  ASSERT_EQ(shared.Initialize(3, descs, 0, true, 0), S_OK);
  for (int32_t i = 0; i < 3; ++i) {
    // An entry's name holds the full name of its array, class included, followed by its index.
    EXPECT_EQ(Name(own.m_ppTexture[i]), "CRenderTexture CRenderTextureArray Own::m_ppTexture[" + std::to_string(i) + "]");
    EXPECT_EQ(own.m_ppTexture[i]->GetDesc().Width, descs[i].Width);
    EXPECT_EQ(own.m_ppTexture[i]->GetDesc().Format, descs[i].Format);
    EXPECT_EQ(shared.m_ppTexture[i]->GetDesc().Width, 8u);
    EXPECT_EQ(shared.m_ppTexture[i]->GetDesc().Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    // The array holds the one reference to each entry it makes.
    EXPECT_EQ(own.m_ppTexture[i]->GetRefCount(), 1);
  }
}

// The generators take the largest power of two strictly below the template's width and height, and
// there are as many as a full mip chain from that width has levels. For 1280 x 720 that is 1024 x
// 512 and 11; for 1024 x 1024 it is 512 x 512 and 10, as an exact power of two is halved too.
TEST_F(RenderTextureArrayTest, MipGeneratorsFollowTheFirstEntryThatAsksForLevels) {
  struct Case {
    std::vector<RenderTextureDesc> descs;
    // The count follows the template's width and not its level count: 1024 with 2 levels gives 10
    // just as a full chain would. For 48 x 20 the width gives 32 and so 6 generators, from 32 down
    // to 1.
    int32_t count;
    uint32_t width, height;
  } cases[] = {
      {{Desc(1280, 720), Desc(1280, 720), Desc(1280, 720)}, 0, 0, 0},
      {{Desc(1280, 720, 0, DXGI_FORMAT_R16G16B16A16_FLOAT, 0)}, 11, 1024, 512},
      {{Desc(1024, 1024, 0, DXGI_FORMAT_R16G16B16A16_FLOAT, 2)}, 10, 512, 512},
      // A disabled entry is never the template; a one-texel-high template makes none.
      {{Desc(64, 64, RENDERTEXTURE_FLAG_DISABLED, DXGI_FORMAT_R16G16B16A16_FLOAT, 0),
        Desc(48, 20, 0, DXGI_FORMAT_R16G16B16A16_FLOAT, 3)},
       6, 32, 16},
      {{Desc(64, 1, 0, DXGI_FORMAT_R16G16B16A16_FLOAT, 0)}, 0, 0, 0},
      {{Desc(8192, 2, 0, DXGI_FORMAT_R16G16B16A16_FLOAT, 0)}, 13, 4096, 1},
  };
  for (const Case& c : cases) {
    // Without a device: only the descriptions are made.
    CRenderTextureArray array("M");
    ASSERT_EQ(array.Initialize(static_cast<int32_t>(c.descs.size()), c.descs.data(), 0, false, 0), S_OK);
    ASSERT_EQ(array.m_iMipMapCount, c.count) << c.descs[0].Width;
    // The table exists exactly when there is something in it, so a null pointer and a count of 0
    // go together.
    EXPECT_EQ(array.m_ppTexGenMipMap == nullptr, c.count == 0);
    for (int32_t j = 0; j < c.count; ++j) {
      const RenderTextureDesc& desc = array.m_ppTexGenMipMap[j]->GetDesc();
      // All generators carry the same base size in their descriptions; the index does not shrink
      // it.
      EXPECT_EQ(desc.Width, c.width);
      EXPECT_EQ(desc.Height, c.height);
      // Format comes from the template, but levels and multisampling do not: each generator has a
      // single level and no samples, even below a template with a full chain.
      EXPECT_EQ(desc.MipLevels, 1u);
      EXPECT_EQ(desc.Format, DXGI_FORMAT_R16G16B16A16_FLOAT);
      EXPECT_EQ(desc.Flags, RENDERTEXTURE_FLAG_POWER_OF_TWO);
      EXPECT_EQ(desc.MultisampleCount, 0u);
    }
    if (c.count > 0) {
      // The last one is checked, which covers the index in the name as well as the end of the
      // table.
      EXPECT_EQ(Name(array.m_ppTexGenMipMap[c.count - 1]),
                "CRenderTexture CRenderTextureArray M::m_ppTexGenMipMap[" + std::to_string(c.count - 1) + "]");
    }
  }
}

TEST_F(RenderTextureArrayTest, EntriesAreMadeUnderTheDepthFormatHint) {
  // Separate surfaces show the hints: a surface of alternate k keeps creation flag 0x10000000
  // (description flag 0x100) only while hint k is set.
  const RenderTextureDesc descs[2] = {Desc(16, 8, kSeparate | 0x100), Desc(16, 8, kSeparate | 0x100 | kNoDepth)};
  IGPUSurface* d32 = nullptr;
  // Smaller than the entries and in another format than the device's own depth buffer. A hint
  // needs the bound buffer's format, not a buffer that fits.
  ASSERT_EQ(kit->CreateDepthStencilSurface(8, 4, DXGI_FORMAT_D32_FLOAT, GPUMULTISAMPLE_NONE, 0, &d32, 0), S_OK);
  struct Case {
    int32_t depthFormat, flags;
    IGPUSurface* bound;
    // The expected hints for entry 0. Format 0 still hints D24S8 although no depth surface
    // follows, a bound-buffer request takes the format of what is bound, and with nothing bound it
    // falls back to D24S8. The second hint is set under the alternate 1 flag.
    int32_t hint0, hint1;
  } cases[] = {
      {0, 0, BoundDepth(), kD24S8, 0},
      {0, RENDERTEXTUREARRAY_FLAG_DEPTH_ALTERNATE1, BoundDepth(), kD24S8, kD24S8},
      {kD32, 0, BoundDepth(), kD32, 0},
      {RENDERTEXTUREARRAY_DEPTH_BOUND, 0, BoundDepth(), kD24S8, 0},
      {RENDERTEXTUREARRAY_DEPTH_BOUND, 0, d32, kD32, 0},
      {RENDERTEXTUREARRAY_DEPTH_BOUND, 0, nullptr, kD24S8, 0},
  };
  // The table above has already called BoundDepth, so its rows hold the device's own buffer even
  // after the loop binds others. The extra reference keeps that buffer alive while it is unbound.
  IGPUSurface* deviceDepth = BoundDepth();
  deviceDepth->AddRef();
  for (const Case& c : cases) {
    kit->SetDepthStencilSurface(c.bound);
    spy->hints.clear();
    CRenderTextureArray array("H");
    ASSERT_EQ(Build(array, 2, descs, c.depthFormat, false, c.flags), S_OK);
    // The spy notes one pair per entry made, so two entries give two pairs.
    ASSERT_EQ(spy->hints.size(), 2u);
    EXPECT_EQ(spy->hints[0], std::make_pair(c.hint0, c.hint1)) << c.depthFormat;
    EXPECT_EQ(spy->hints[1], std::make_pair(0, 0));
    // The hints are static, shared by all render textures. If they were left set, the next texture
    // made outside an array would be created under them.
    EXPECT_EQ(s_aiDepthFormatHint[0], 0);
    EXPECT_EQ(s_aiDepthFormatHint[1], 0);
    // Entry 0 was made while hint 0 was set and keeps the flag; entry 1 has the same description
    // flag but saw hints of 0 and loses it.
    EXPECT_EQ(array.GetAlternateSurface(0, 0, 0)->GetFlags() & 0x10000000, 0x10000000u);
    EXPECT_EQ(array.GetAlternateSurface(1, 0, 0)->GetFlags() & 0x10000000, 0u);
    if (c.depthFormat == 0) {
      for (IGPUSurface* depth : array.m_apDepthStencilSurface) EXPECT_EQ(depth, nullptr);
    }
  }
  // The buffer is bound again before the test's own reference is dropped, so it is held
  // throughout.
  kit->SetDepthStencilSurface(deviceDepth);
  deviceDepth->Release();
  d32->Release();
}

TEST_F(RenderTextureArrayTest, TheBoundDepthBufferIsSharedOnlyWhenItFits) {
  IGPUSurface* deviceDepth = BoundDepth();  // 16 x 8, D24S8, one sample
  // Taken before any array exists, as the figure the count must return to once the array is gone.
  const int32_t references = deviceDepth->GetRefCount();
  {
    // The same size, format and sampling as the bound buffer. The inner scope destroys the array
    // before the reference count is compared again.
    const RenderTextureDesc desc = Desc(16, 8);
    CRenderTextureArray array("Fits");
    ASSERT_EQ(Build(array, 2, &desc, RENDERTEXTUREARRAY_DEPTH_BOUND, true, 0), S_OK);
    EXPECT_EQ(array.m_apDepthStencilSurface[0], deviceDepth);
    EXPECT_EQ(array.m_apDepthStencilSurface[1], deviceDepth);
    // Sharing goes as far as the entries' surfaces: the bound buffer becomes their depth
    // attachment too.
    for (int32_t i = 0; i < 2; ++i) {
      EXPECT_EQ(array.GetAlternateSurface(i, 0, 0)->GetFramebufferAttachment(GPUFRAMEBUFFER_DEPTH), deviceDepth);
    }
    // The array keeps references of its own, so the buffer outlives a change of binding while the
    // array uses it. How many it takes is left open.
    EXPECT_GT(deviceDepth->GetRefCount(), references);
    EXPECT_EQ(array.m_apDepthTexture[0], nullptr);
  }
  // Giving the device back unbinds its depth buffer; bound again, nothing else holds it.
  kit->SetDepthStencilSurface(deviceDepth);
  EXPECT_EQ(deviceDepth->GetRefCount(), references);

  // Larger entries, or a smaller bound buffer of another format: a new surface in its format.
  IGPUSurface* d32 = nullptr;
  ASSERT_EQ(kit->CreateDepthStencilSurface(8, 4, DXGI_FORMAT_D32_FLOAT, GPUMULTISAMPLE_NONE, 0, &d32, 0), S_OK);
  struct Case {
    IGPUSurface* bound;
    uint32_t width, height;
    // The first row fails on size alone, 16 x 8 against 32 x 16. The second asks for 16 x 8 while
    // 8 x 4 is bound, and its D32 shows that the new surface copies the bound format and does not
    // fall back to D24S8.
    int32_t format;
  } cases[] = {{deviceDepth, 32, 16, kD24S8}, {d32, 16, 8, kD32}};
  for (const Case& c : cases) {
    kit->SetDepthStencilSurface(c.bound);
    const RenderTextureDesc desc = Desc(c.width, c.height);
    CRenderTextureArray array("Grows");
    ASSERT_EQ(Build(array, 1, &desc, RENDERTEXTUREARRAY_DEPTH_BOUND, true, 0), S_OK);
    IGPUSurface* depth = array.m_apDepthStencilSurface[0];
    ASSERT_NE(depth, nullptr);
    // The array has made a surface of its own, sized to the entry and attached to it.
    EXPECT_NE(depth, c.bound);
    EXPECT_EQ(depth->GetPixels().Width, c.width);
    EXPECT_EQ(depth->GetPixels().Height, c.height);
    EXPECT_EQ(depth->GetPixels().Format, c.format);
    EXPECT_EQ(depth->GetFlags() & 0x100, 0x100u);
    EXPECT_EQ(array.GetAlternateSurface(0, 0, 0)->GetFramebufferAttachment(GPUFRAMEBUFFER_DEPTH), depth);
  }
  kit->SetDepthStencilSurface(deviceDepth);
  d32->Release();

  // A readable depth texture is never the bound buffer, even one that fits: it is made in D24S8.
  IGPUSurface* fitting = nullptr;
  // The size matches the entry, so without the readable flag this buffer would have been shared.
  // D32 is chosen so that the format tells the two outcomes apart.
  ASSERT_EQ(kit->CreateDepthStencilSurface(16, 8, DXGI_FORMAT_D32_FLOAT, GPUMULTISAMPLE_NONE, 0, &fitting, 0), S_OK);
  kit->SetDepthStencilSurface(fitting);
  {
    const RenderTextureDesc desc = Desc(16, 8);
    CRenderTextureArray array("Readable");
    ASSERT_EQ(Build(array, 1, &desc, RENDERTEXTUREARRAY_DEPTH_BOUND, true, RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH),
              S_OK);
    ASSERT_NE(array.m_apDepthTexture[0], nullptr);
    EXPECT_NE(array.m_apDepthStencilSurface[0], fitting);
    // The depth surface belongs to the readable texture, which is what lets depth written through
    // the surface be read from the texture.
    EXPECT_EQ(array.m_apDepthStencilSurface[0]->GetOwnerTexture(), array.m_apDepthTexture[0]);
    EXPECT_EQ(array.m_apDepthStencilSurface[0]->GetPixels().Format, kD24S8);
    EXPECT_EQ(array.m_iDepthTextureFormat, kD24S8);
  }
  kit->SetDepthStencilSurface(deviceDepth);
  fitting->Release();
}

TEST_F(RenderTextureArrayTest, DepthIsSizedByTheEntriesThatTakePart) {
  // The 0x40000 entry is larger but takes no part; the disabled one neither. An entry with
  // description flag 0x800 keeps creation flag 0x100 off.
  const RenderTextureDesc descs[4] = {Desc(16, 8), Desc(8, 16, 0x800), Desc(64, 64, kNoDepth),
                                      Desc(128, 128, RENDERTEXTURE_FLAG_DISABLED)};
  CRenderTextureArray array("Sized");
  ASSERT_EQ(Build(array, 4, descs, kD24S8, false, 0), S_OK);
  IGPUSurface* depth = array.m_apDepthStencilSurface[0];
  ASSERT_NE(depth, nullptr);
  // Width and height are taken separately: the widest entry gives 16, the tallest gives 16, and
  // the result is a size that no entry has. The 64 and 128 of the other two entries do not count.
  EXPECT_EQ(depth->GetPixels().Width, 16u);
  EXPECT_EQ(depth->GetPixels().Height, 16u);
  // One entry with 0x800 is enough to clear the flag for the buffer that all of them would use.
  EXPECT_EQ(depth->GetFlags() & 0x100, 0u);
  // It fits neither the 16 x 8 nor the 8 x 16 entry exactly, so it is attached to none.
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(array.GetAlternateSurface(i, 0, 0)->GetFramebufferAttachment(GPUFRAMEBUFFER_DEPTH), nullptr) << i;
  }
  // With no samples in alternate 0's depth, alternate 1 uses the same surface and makes none.
  EXPECT_EQ(array.m_apDepthStencilSurface[1], depth);
  EXPECT_EQ(array.GetRenderTexture(3)->GetTexture(), nullptr);
}

TEST_F(RenderTextureArrayTest, DepthTakesTheMultisamplingOfTheLastEntryThatTakesPart) {
  // Alternate 0's depth takes the multisampling of the last entry that takes part in depth, and
  // alternate 1 shares it only when that is none.
  const RenderTextureDesc msaa = Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 4);
  struct Case {
    // In the first row the plain entry comes last and wins over the multisampled one before it;
    // swapping them gives 4 samples. In the last two rows the final entry is marked as taking no
    // part, so the entry before it decides.
    std::vector<RenderTextureDesc> descs;
    GPUMULTISAMPLE_TYPE type;
    bool shared;
  } cases[] = {
      {{msaa, Desc(16, 8)}, GPUMULTISAMPLE_NONE, true},
      {{Desc(16, 8), msaa}, GPUMULTISAMPLE_4_SAMPLES, false},
      {{msaa, Desc(16, 8, kNoDepth)}, GPUMULTISAMPLE_4_SAMPLES, false},
      {{Desc(16, 8), Desc(16, 8, kNoDepth, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 4)}, GPUMULTISAMPLE_NONE, true},
  };
  for (const Case& c : cases) {
    CRenderTextureArray array("Samples");
    ASSERT_EQ(Build(array, 2, c.descs.data(), kD24S8, false, 0), S_OK);
    IGPUSurface* depth = array.m_apDepthStencilSurface[0];
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->GetPixels().MultisampleType, c.type) << c.descs[0].MultisampleCount;
    // The comparison also holds when alternate 1 has no surface at all, since null differs from
    // the depth just asserted; this test does not tell that from a surface of its own.
    EXPECT_EQ(array.m_apDepthStencilSurface[1] == depth, c.shared) << c.descs[0].MultisampleCount;
  }
}

TEST_F(RenderTextureArrayTest, DepthCreationFlagsFollowTheEntries) {
  // Creation flag 0x100 unless any entry (taking part in depth or not) has description flag 0x800
  // or 0x2000; 0x10000000 when an entry surface of exactly the depth size carries it, which a
  // separate surface of a 0x100 description does while the depth hint is set.
  constexpr uint32_t kCreation = 0x100, kDiscardable = 0x10000000;
  // In the fourth row even a disabled entry with 0x2000 clears the first bit. In the sixth the 16
  // x 8 surface carries the second bit, but the 32 x 16 entry sets the depth size, so it no longer
  // matches. The last row loses the first bit and still gains the second.
  struct Case {
    std::vector<RenderTextureDesc> descs;
    uint32_t width, height, flags;
  } cases[] = {
      {{Desc(16, 8)}, 16, 8, kCreation},
      {{Desc(16, 8, 0x2000)}, 16, 8, 0},
      {{Desc(16, 8), Desc(8, 4, kNoDepth | 0x800)}, 16, 8, 0},
      {{Desc(16, 8), Desc(8, 4, RENDERTEXTURE_FLAG_DISABLED | 0x2000)}, 16, 8, 0},
      {{Desc(16, 8, kSeparate | 0x100)}, 16, 8, kCreation | kDiscardable},
      {{Desc(16, 8, kSeparate | 0x100), Desc(32, 16)}, 32, 16, kCreation},
      {{Desc(16, 8, kSeparate | 0x100 | 0x800), Desc(16, 8)}, 16, 8, kDiscardable},
  };
  for (const Case& c : cases) {
    CRenderTextureArray array("Flags");
    ASSERT_EQ(Build(array, static_cast<int32_t>(c.descs.size()), c.descs.data(), kD24S8, false, 0), S_OK);
    IGPUSurface* depth = array.m_apDepthStencilSurface[0];
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->GetPixels().Width, c.width);
    EXPECT_EQ(depth->GetPixels().Height, c.height);
    EXPECT_EQ(depth->GetFlags() & (kCreation | kDiscardable), c.flags)
        << c.descs.size() << " " << std::hex << c.descs[0].Flags;
  }
}

TEST_F(RenderTextureArrayTest, ReadableDepthIsADepthTextureWhereTheDeviceAllows) {
  const RenderTextureDesc desc = Desc(16, 8);
  CRenderTextureArray array("Readable");
  // Single-sampled entries, so a depth texture can be rendered to directly and no colour
  // substitute comes in.
  ASSERT_EQ(Build(array, 2, &desc, kD24S8, true, RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH), S_OK);
  IGPUTexture* texture = array.m_apDepthTexture[0];
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->GetUsage() & GPUUSAGE_DEPTHSTENCIL, static_cast<uint32_t>(GPUUSAGE_DEPTHSTENCIL));
  EXPECT_EQ(array.m_apDepthStencilSurface[0]->GetOwnerTexture(), texture);
  // Here the texture's surface and the depth surface are one object. The multisampled case in the
  // next test keeps them apart.
  EXPECT_EQ(array.m_apDepthTextureSurface[0], array.m_apDepthStencilSurface[0]);
  EXPECT_EQ(array.m_iDepthTextureFormat, kD24S8);
  EXPECT_TRUE(array.IsStencilDepthFormat());
  EXPECT_EQ(texture->GetSamplerStateMode(), 5);
  // Alternate 1 shares every depth object, the wrapper with a second reference.
  EXPECT_EQ(array.m_apDepthTexture[1], texture);
  EXPECT_EQ(array.m_apDepthStencilSurface[1], array.m_apDepthStencilSurface[0]);
  ASSERT_NE(array.m_apTextureDepthTexture[0], nullptr);
  EXPECT_EQ(array.m_apTextureDepthTexture[1], array.m_apTextureDepthTexture[0]);
  // One reference for each alternate's slot, so releasing both slots frees the wrapper once.
  EXPECT_EQ(array.m_apTextureDepthTexture[0]->GetRefCount(), 2);
  EXPECT_EQ(array.m_apTextureDepthTexture[0]->GetTexture(), texture);
  // Unlike the names of the entries and generators, this one is fixed text that does not hold the
  // array's name, so the wrappers of two arrays look the same in a log.
  EXPECT_EQ(Name(array.m_apTextureDepthTexture[0]), "CRenderTexture CRenderTexture::m_apTextureDepthTexture[0]");
  EXPECT_EQ(array.GetAlternateSurface(1, 0, 0)->GetFramebufferAttachment(GPUFRAMEBUFFER_DEPTH),
            array.m_apDepthStencilSurface[0]);
}

TEST_F(RenderTextureArrayTest, AMultisampledArrayReadsDepthThroughAColourSubstitute) {
  // Both entries count for the size, giving 24 x 12. Only entry 1 has exactly that size, so it
  // gets the depth attached and entry 0 does not.
  const RenderTextureDesc descs[2] = {Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 4),
                                      Desc(24, 12, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 4)};
  for (const int32_t flags : {RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH,
                              RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH | RENDERTEXTUREARRAY_FLAG_DEPTH_ALTERNATE1}) {
    CRenderTextureArray array("Multisampled");
    ASSERT_EQ(Build(array, 2, descs, kD24S8, false, flags), S_OK);
    IGPUSurface* depth = array.m_apDepthStencilSurface[0];
    ASSERT_NE(depth, nullptr);
    // The multisampled depth surface belongs to no texture, so something else must be readable: a
    // single-level colour texture of the same size.
    EXPECT_EQ(depth->GetOwnerTexture(), nullptr);
    EXPECT_EQ(depth->GetPixels().MultisampleType, GPUMULTISAMPLE_4_SAMPLES);
    EXPECT_EQ(depth->GetPixels().Width, 24u);
    EXPECT_EQ(array.GetAlternateSurface(1, 0, 0)->GetFramebufferAttachment(GPUFRAMEBUFFER_DEPTH), depth);
    EXPECT_EQ(array.GetAlternateSurface(0, 0, 0)->GetFramebufferAttachment(GPUFRAMEBUFFER_DEPTH), nullptr);
    IGPUTexture* substitute = array.m_apDepthTexture[0];
    ASSERT_NE(substitute, nullptr);
    EXPECT_EQ(substitute->GetPixels().Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(substitute->GetPixels().Width, 24u);
    EXPECT_EQ(substitute->GetPixels().Height, 12u);
    EXPECT_EQ(substitute->GetLevelCount(), 1u);
    EXPECT_EQ(substitute->GetSamplerStateMode(), 5);
    // Still the depth format that was asked for, not the substitute's R8G8B8A8. Code that tests
    // for stencil depends on this field describing the depth surface.
    EXPECT_EQ(array.m_iDepthTextureFormat, kD24S8);
    ASSERT_NE(array.m_apDepthTextureSurface[0], nullptr);
    EXPECT_EQ(array.m_apDepthTextureSurface[0]->GetOwnerTexture(), substitute);
    if ((flags & RENDERTEXTUREARRAY_FLAG_DEPTH_ALTERNATE1) == 0) {
      // Alternate 1 neither shares nor counts any entry.
      EXPECT_EQ(array.m_apDepthStencilSurface[1], nullptr);
      EXPECT_EQ(array.m_apDepthTexture[1], nullptr);
      EXPECT_EQ(array.m_apTextureDepthTexture[1], nullptr);
    } else {
      ASSERT_NE(array.m_apDepthStencilSurface[1], nullptr);
      // Under the flag alternate 1 gets a depth surface without samples, to go with the resolved
      // side of the entries, yet it shares the substitute and the wrapper with alternate 0.
      EXPECT_EQ(array.m_apDepthStencilSurface[1]->GetPixels().MultisampleType, GPUMULTISAMPLE_NONE);
      EXPECT_EQ(array.m_apDepthTexture[1], substitute);
      EXPECT_EQ(array.m_apTextureDepthTexture[1], array.m_apTextureDepthTexture[0]);
    }
  }
}

TEST_F(RenderTextureArrayTest, AFailedColourSubstituteIsReturnedNotDereferenced) {
  // Four samples, so that readable depth has to go through the colour substitute whose creation is
  // refused here.
  const RenderTextureDesc desc = Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 4);
  CRenderTextureArray array("Refused");
  spy->refuseColourTextures = true;
  EXPECT_EQ(Build(array, 1, &desc, kD24S8, true, RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH), E_FAIL);
  // The failure is logged once, and the three pointers that depend on the substitute stay null.
  EXPECT_EQ(CountOutput("CRenderTextureArray::InitializeDevice(): m_pGPUDevice->CreateTexture() failed"), 1u);
  EXPECT_EQ(array.m_apDepthTexture[0], nullptr);
  EXPECT_EQ(array.m_apDepthTextureSurface[0], nullptr);
  EXPECT_EQ(array.m_apTextureDepthTexture[0], nullptr);
  // What was made stays until the device is given back.
  EXPECT_NE(array.m_apDepthStencilSurface[0], nullptr);
  // A failed build still needs this call: the depth surface was made before the refusal, and
  // giving the device back is what releases it.
  EXPECT_EQ(array.UninitializeDevice(), S_OK);
  EXPECT_EQ(array.m_apDepthStencilSurface[0], nullptr);
}

TEST_F(RenderTextureArrayTest, InitializeLogsItsStepsAndEachDepthCreationFailure) {
  // The message level is static, so it is saved here and put back right after Initialize. That
  // happens before the assertion, which would leave the test early and keep logging on for the
  // tests that follow.
  const uint32_t savedInfo = s_uiMessageInfo;
  s_uiMessageInfo = 1;
  const RenderTextureDesc desc = Desc(16, 8);
  {
    CRenderTextureArray array("Log");
    const HRESULT hr = array.Initialize(2, &desc, 0, true, 0);
    s_uiMessageInfo = savedInfo;
    ASSERT_EQ(hr, S_OK);
  }
  for (const char* line : {"..\\src\\GPU\\GPURenderTextureArray.cpp(",
                           "PPFX: ==== CRenderTextureArray::Initialize() ====\n",
                           "PPFX: Instance name: CRenderTextureArray Log\n",
                           "PPFX: CRenderTextureArray::Initialize(): CRenderTexture CRenderTextureArray "
                           "Log::m_ppTexture[0]->Initialize() succeeded.\n",
                           "PPFX: CRenderTextureArray::Initialize(): CRenderTexture CRenderTextureArray "
                           "Log::m_ppTexture[1]->Initialize() succeeded.\n"}) {
    // At least once, not exactly once: a fragment such as the source path can stand in front of
    // many messages.
    EXPECT_GE(CountOutput(line), 1u) << line;
  }

  // A refused depth surface or depth texture is logged and returned; the wrappers are not made and
  // giving the device back releases what was.
  struct Case {
    bool refuseSurfaces, refuseTextures;
    int32_t flags;
    // The full text, with the error code and its name, since that is what a reader of the log has
    // to go by. The flags choose the path: without readable depth a surface is made, with it a
    // texture.
    const char* message;
  } cases[] = {
      {true, false, 0,
       "Jun 15 2016 PPFX ERROR: CRenderTextureArray::InitializeDevice(): "
       "m_pGPUDevice->CreateDepthStencilSurface() failed (0x8007000e: E_OUTOFMEMORY).\n"},
      {false, true, RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH,
       "Jun 15 2016 PPFX ERROR: CRenderTextureArray::InitializeDevice(): m_pGPUDevice->CreateTexture() failed "
       "(0x8007000e: E_OUTOFMEMORY).\n"},
  };
  for (const Case& c : cases) {
    // The output gathers over the whole test, so the message is counted before and after, and the
    // difference must be exactly one.
    const size_t before = CountOutput(c.message);
    spy->refuseDepthSurfaces = c.refuseSurfaces;
    spy->refuseDepthTextures = c.refuseTextures;
    CRenderTextureArray array("Refused");
    EXPECT_EQ(Build(array, 2, &desc, kD24S8, true, c.flags), E_OUTOFMEMORY);
    // The spy is put back before the checks, so the next row starts with no refusal but its own.
    spy->refuseDepthSurfaces = spy->refuseDepthTextures = false;
    EXPECT_EQ(CountOutput(c.message), before + 1) << c.message;
    EXPECT_EQ(array.m_apDepthStencilSurface[0], nullptr);
    EXPECT_EQ(array.m_apTextureDepthTexture[0], nullptr);
    EXPECT_EQ(array.UninitializeDevice(), S_OK);
    // The entries had been made before depth was refused. Giving the device back must free their
    // memory too, down to the last byte.
    EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), 0u);
  }
}

TEST_F(RenderTextureArrayTest, RunningOutOfKitMemoryLeavesAnArrayThatReleasesCleanly) {
  // Every allocation of Initialize (with the device) is refused in turn: the failure is returned
  // and releasing gives back every block and every byte of GPU memory.
  const RenderTextureDesc descs[2] = {Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 2, 4),
                                      Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 2, 4)};
  const int32_t blocks = s_iMemoryAllocationCount;
  const int32_t flags = RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH | RENDERTEXTUREARRAY_FLAG_DEPTH_ALTERNATE1;
  bool succeeded = false;
  int failures = 0;
  // The budget grows by one each round, so the refusal moves one allocation further until nothing
  // is refused. The cap of 400 ends the loop if success never comes, and the check after it then
  // fails.
  for (int budget = 0; !succeeded && budget < 400; ++budget) {
    {
      CRenderTextureArray array("Budget");
      // The device is handed over before the budget is set, so the refusals fall within Build.
      array.InitializeDevice(kit);
      allocator.budget = budget;
      const HRESULT hr = Build(array, 2, descs, kD24S8, false, flags);
      // Lifted at once, so that the release below is not itself short of memory.
      allocator.budget = -1;
      if (SUCCEEDED(hr)) {
        succeeded = true;
        EXPECT_NE(array.m_apTextureDepthTexture[0], nullptr);
      } else {
        ++failures;
      }
      // Both calls must succeed on a half-built array as well as on a complete one. The scope then
      // runs the destructor before the blocks are counted.
      EXPECT_EQ(array.ReleaseSystemObjects(), S_OK);
      EXPECT_EQ(array.UninitializeDevice(), S_OK);
    }
    EXPECT_EQ(s_iMemoryAllocationCount, blocks) << budget;
    EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), 0u) << budget;
  }
  EXPECT_TRUE(succeeded);
  // Guards the test itself: if the budget had no effect, the first round would succeed and the
  // loop would prove nothing.
  EXPECT_GT(failures, 20);
}

TEST_F(RenderTextureArrayTest, ReleasingGivesBackReferencesAndGpuMemory) {
  // A level count of 0 asks for the full chain, so mip generators are part of what is made and
  // given back.
  const RenderTextureDesc desc = Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0);
  CRenderTextureArray array("Cycle");
  ASSERT_EQ(Build(array, 3, &desc, kD24S8, true, RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH), S_OK);
  // Moved off 0 so that the reset further down can be seen.
  array.m_iDepthTextureAlternate = 1;
  const uint32_t bytes = kit->GetGPUAllocatedMemorySizeInBytes();
  EXPECT_GT(bytes, 0u);
  // The array, its three entries, the generators and one wrapper for the depth texture. Both
  // alternates share that wrapper, so it counts once; with four generators for 16 x 8 the sum is
  // 9.
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 1 + 3 + array.m_iMipMapCount + 1);
  // A second InitializeDevice on the same device makes nothing.
  EXPECT_EQ(array.InitializeDevice(kit), S_OK);
  // Had the second call made anything again, the total would have grown.
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), bytes);

  EXPECT_EQ(array.UninitializeDevice(), S_OK);
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), 0u);
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 0);
  // The depth state belongs to the device side and is reset with it, while the entries and their
  // descriptions remain.
  EXPECT_EQ(array.m_iDepthTextureAlternate, 0);
  EXPECT_EQ(array.m_iDepthTextureFormat, 0);
  EXPECT_EQ(array.m_iCount, 3);  // the entries stay
  // The kept descriptions are enough to make everything again, to the same number of bytes.
  EXPECT_EQ(array.InitializeDevice(kit), S_OK);
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), bytes);
  EXPECT_NE(array.m_apTextureDepthTexture[0], nullptr);

  // Releasing everything puts every index and format back, also without giving the device back.
  array.m_iCurrentIndex = 2;
  array.m_iDepthTextureAlternate = 1;
  EXPECT_EQ(array.m_iDepthTextureFormat, kD24S8);
  // Called with the device still attached, which the test above never does in this order with
  // values it can follow: the GPU memory must reach 0 from this call alone.
  EXPECT_EQ(array.ReleaseSystemObjects(), S_OK);
  EXPECT_EQ(array.m_iCurrentIndex, 0);
  EXPECT_EQ(array.m_iDepthTextureAlternate, 0);
  EXPECT_EQ(array.m_iDepthTextureFormat, 0);
  for (int32_t k = 0; k < 2; ++k) {
    EXPECT_EQ(array.m_apDepthStencilSurface[k], nullptr);
    EXPECT_EQ(array.m_apDepthTexture[k], nullptr);
    EXPECT_EQ(array.m_apTextureDepthTexture[k], nullptr);
  }
  EXPECT_EQ(array.m_iCount, 0);
  EXPECT_EQ(array.m_iMipMapCount, 0);
  EXPECT_EQ(array.m_ppTexture, nullptr);
  EXPECT_EQ(array.m_ppTexGenMipMap, nullptr);
  EXPECT_EQ(array.m_iDepthFormat, 0);
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), 0u);
}

TEST_F(RenderTextureArrayTest, PerEntrySettingsSelectByIndex) {
  const RenderTextureDesc desc = Desc(1280, 720);
  CRenderTextureArray array("Settings");
  ASSERT_EQ(array.Initialize(2, &desc, 0, true, 0), S_OK);  // no device: descriptions only
  // The arguments are width, height, x and y as fractions of the entry: half of 1280 x 720 is 640
  // x 360, and a quarter is the offset 320, 180.
  EXPECT_EQ(array.SetViewportScale(0.5f, 0.5f, 0.25f, 0.25f, RENDERTEXTUREARRAY_INDEX_ALL), S_OK);
  for (int32_t i = 0; i < 2; ++i) {
    const CRenderTexture* entry = array.GetRenderTexture(i);
    EXPECT_EQ(entry->GetViewportWidth(), 640);
    EXPECT_EQ(entry->GetViewportHeight(), 360);
    EXPECT_EQ(entry->GetViewportX(), 320);
    EXPECT_EQ(entry->GetViewportY(), 180);
  }
  // Fractions far outside the entry are refused by the render texture, whatever their size.
  for (const float wild : {1e20f, -1e20f}) {
    // The array answers S_OK although the entry keeps its old viewport, so the return value does
    // not tell a caller whether the fractions were taken.
    EXPECT_EQ(array.SetViewportScale(wild, 0.5f, wild, 0.25f, 0), S_OK);
    EXPECT_EQ(array.GetRenderTexture(0)->GetViewportWidth(), 640);
    EXPECT_EQ(array.GetRenderTexture(0)->GetViewportX(), 320);
  }
  // NaN reads as 0, which the render texture takes as its full width from 0.
  EXPECT_EQ(array.SetViewportScale(std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.0f, 0.25f, 0), S_OK);
  EXPECT_EQ(array.GetRenderTexture(0)->GetViewportWidth(), 1280);
  // Brings entry 0 back to 640, which the index checks below compare against.
  EXPECT_EQ(array.SetViewportScale(0.5f, 0.5f, 0.25f, 0.25f, 0), S_OK);
  // -1 is the current entry; indexes that name no entry change nothing.
  array.m_iCurrentIndex = 1;
  // Rectangles are in pixels, unlike the fractions above. Entry 0 keeping its 640 shows that -1
  // reached entry 1 alone.
  EXPECT_EQ(array.SetViewportRect(100, 50, 3, 4, -1), S_OK);
  EXPECT_EQ(array.GetRenderTexture(1)->GetViewportWidth(), 100);
  EXPECT_EQ(array.GetRenderTexture(0)->GetViewportWidth(), 640);
  // One past the last entry, one below the -1 that means the current entry, and a very large
  // value. The setters answer with an error and the getters with null.
  for (const int32_t bad : {2, -2, 0x7FFFFFFE}) {
    EXPECT_EQ(array.SetViewportRect(10, 10, 0, 0, bad), E_INVALIDARG);
    EXPECT_EQ(array.SetViewportDepthRange(1.0f, 0.0f, bad), E_INVALIDARG);
    EXPECT_EQ(array.SetAlternateIndex(1, bad), E_INVALIDARG);
    EXPECT_EQ(array.ClearTexture(nullptr, bad, 0), E_INVALIDARG);
    EXPECT_EQ(array.ForwardSurfaceCall(bad, 0, 0), E_INVALIDARG);
    EXPECT_EQ(array.GetRenderTexture(bad), nullptr);
    EXPECT_EQ(array.GetAlternateSurface(bad, 0, 0), nullptr);
  }
  // A reversed range, with the near value above the far one, is accepted; the limit is that both
  // lie between 0 and 1.
  EXPECT_EQ(array.SetViewportDepthRange(1.0f, 0.0f, 0), S_OK);
  EXPECT_EQ(array.GetRenderTexture(0)->GetViewportMinZ(), 1.0f);
  EXPECT_EQ(array.GetRenderTexture(1)->GetViewportMinZ(), 0.0f);
  // A range the entries refuse is refused by the array, and no entry changes.
  for (const int32_t index : {0, RENDERTEXTUREARRAY_INDEX_ALL}) {
    EXPECT_EQ(array.SetViewportDepthRange(std::nanf(""), 0.5f, index), E_INVALIDARG);
    EXPECT_EQ(array.SetViewportDepthRange(0.0f, 2.0f, index), E_INVALIDARG);
  }
  // Neither the single call nor the one for all entries has altered anything: entry 0 keeps its
  // reversed range and entry 1 its default.
  EXPECT_EQ(array.GetRenderTexture(0)->GetViewportMinZ(), 1.0f);
  EXPECT_EQ(array.GetRenderTexture(1)->GetViewportMinZ(), 0.0f);
  EXPECT_EQ(array.SetAlternateIndex(1, RENDERTEXTUREARRAY_INDEX_ALL), S_OK);
  EXPECT_EQ(array.GetRenderTexture(0)->GetCurrentAlternate(), 1);
  // Alternates are 0 and 1. The refused 2 leaves the entry on the alternate it had.
  EXPECT_EQ(array.SetAlternateIndex(2, 0), E_INVALIDARG);
  EXPECT_EQ(array.GetRenderTexture(0)->GetCurrentAlternate(), 1);
  EXPECT_EQ(array.ForwardSurfaceCall(-1, 1, 2), S_OK);
}

TEST_F(RenderTextureArrayTest, SetRenderTargetBindsTheEntryInItsSlotWithTheArraysDepth) {
  const RenderTextureDesc desc = Desc(16, 8);
  {
    CRenderTextureArray offline("Offline");
    ASSERT_EQ(offline.Initialize(3, &desc, 0, true, 0), S_OK);
    // The index is stored before the missing device ends the call, so the entry becomes current in
    // spite of the error.
    EXPECT_EQ(offline.SetRenderTarget(2, false, 0, nullptr, 1.0f, 0, 0, 0, 0), E_ABORT);
    EXPECT_EQ(offline.m_iCurrentIndex, 2);
  }
  CRenderTextureArray array("Bound");
  ASSERT_EQ(Build(array, 3, &desc, kD24S8, true, RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH), S_OK);
  // The seventh argument is the slot. Entry and slot are both 2 here but independent: later calls
  // bind entry 2 in slot 0.
  ASSERT_EQ(array.SetRenderTarget(2, false, 0, nullptr, 1.0f, 0, 2, 0, 0), S_OK);
  EXPECT_EQ(array.m_iCurrentIndex, 2);
  for (uint32_t slot = 0; slot < RENDERTEXTURE_SLOT_COUNT; ++slot) {
    EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[slot], slot == 2 ? array.GetRenderTexture(2) : nullptr);
    EXPECT_EQ(BoundTarget(slot), slot == 2 ? array.GetAlternateSurface(2, 0, -1) : nullptr) << slot;
  }
  // Asked for no depth, the call also removes the depth buffer that was bound before.
  EXPECT_EQ(BoundDepth(), nullptr);

  // With depth: the depth surface of the entry's alternate and the depth texture of the array's.
  ASSERT_EQ(array.SetRenderTarget(-1, true, 0, nullptr, 1.0f, 0, 0, 0, 0), S_OK);
  EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], array.GetRenderTexture(2));
  EXPECT_EQ(BoundDepth(), array.m_apDepthStencilSurface[0]);
  EXPECT_EQ(CurrentRenderTextureTable.pDepthTexture, array.m_apDepthTexture[0]);

  // An index that names no entry never becomes current: with depth it is refused, without it
  // binds the empty table.
  EXPECT_EQ(array.SetRenderTarget(3, true, 0, nullptr, 1.0f, 0, 0, 0, 0), E_INVALIDARG);
  EXPECT_EQ(array.m_iCurrentIndex, 2);
  EXPECT_EQ(array.SetRenderTarget(7, false, 0, nullptr, 1.0f, 0, 0, 0, 0), S_OK);
  EXPECT_EQ(array.m_iCurrentIndex, 2);
  for (CRenderTexture* bound : CurrentRenderTextureTable.apRenderTexture) EXPECT_EQ(bound, nullptr);
  // A slot past 7 is refused; the index, naming an entry, is current all the same.
  EXPECT_EQ(array.SetRenderTarget(1, false, 0, nullptr, 1.0f, 0, 8, 0, 0), E_INVALIDARG);
  EXPECT_EQ(array.m_iCurrentIndex, 1);
  EXPECT_EQ(array.SetRenderTarget(-1, false, 0, nullptr, 1.0f, 0, 0, 0, 0), S_OK);
  EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], array.GetRenderTexture(1));
  EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0x1F), S_OK);

  // A multisampled array whose entries were switched to alternate 1: the depth surface follows the
  // entry's alternate, the depth texture the array's depth-texture alternate.
  const RenderTextureDesc multisampled = Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 4);
  CRenderTextureArray msaa("Alternate");
  ASSERT_EQ(Build(msaa, 2, &multisampled, kD24S8, true,
                  RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH | RENDERTEXTUREARRAY_FLAG_DEPTH_ALTERNATE1),
            S_OK);
  // The alternates must differ here, or the check of the bound depth below could not tell which of
  // them was used.
  ASSERT_NE(msaa.m_apDepthStencilSurface[1], msaa.m_apDepthStencilSurface[0]);
  ASSERT_EQ(msaa.SetAlternateIndex(1, RENDERTEXTUREARRAY_INDEX_ALL), S_OK);
  // A field of the array, separate from the entries' alternate, so SetAlternateIndex does not
  // stand in for setting it.
  msaa.m_iDepthTextureAlternate = 1;
  ASSERT_EQ(msaa.SetRenderTarget(1, true, 0, nullptr, 1.0f, 0, 0, 0, 0), S_OK);
  EXPECT_EQ(BoundTarget(0), msaa.GetAlternateSurface(1, 0, 1));
  EXPECT_EQ(BoundDepth(), msaa.m_apDepthStencilSurface[1]);
  EXPECT_EQ(CurrentRenderTextureTable.pDepthTexture, msaa.m_apDepthTexture[1]);
  EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0x1F), S_OK);
}

TEST_F(RenderTextureArrayTest, ClearFlagsFollowTheDepthThatFits) {
  // Each constant adds one bit to the one before: colour, then depth, then stencil.
  const uint32_t kColour = GPUCLEAR_COLOR, kDepth = GPUCLEAR_COLOR | GPUCLEAR_DEPTH,
                 kStencil = GPUCLEAR_COLOR | GPUCLEAR_DEPTH | GPUCLEAR_STENCIL;
  struct Case {
    int32_t depthFormat, flags;
    // One value for each clear the spy sees, in the order the array makes them, so the vector
    // checks the number of clears and their sequence as well as the flags.
    std::vector<uint32_t> expected;
  } cases[] = {
      // Entry 1 (32 x 16, no part in depth) is larger than the depth surface.
      {kD24S8, RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH, {kStencil, kColour}},
      {kD32, RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH, {kDepth, kColour}},
      {DXGI_FORMAT_D32_FLOAT_S8X24_UINT, RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH, {kStencil, kColour}},
      {kD24S8, 0, {kDepth, kColour}},  // no readable depth: the depth-texture format is 0
      {0, 0, {kColour, kColour}},
  };
  const RenderTextureDesc descs[2] = {Desc(16, 8), Desc(32, 16, kNoDepth)};
  for (const Case& c : cases) {
    CRenderTextureArray array("Clear");
    ASSERT_EQ(Build(array, 2, descs, c.depthFormat, false, c.flags), S_OK);
    // Emptied after Build, so that what remains comes from Clear.
    spy->clearFlags.clear();
    EXPECT_EQ(array.Clear(nullptr, 1.0f, 0), S_OK);
    EXPECT_EQ(spy->clearFlags, c.expected) << c.depthFormat << " " << c.flags;
  }

  // Levels below a depth surface of their multisampling get it too; mip generators get colour.
  const RenderTextureDesc chain = Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 2);
  CRenderTextureArray array("Chain");
  ASSERT_EQ(Build(array, 1, &chain, kD24S8, true, RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH), S_OK);
  // Below 16 the next power of two is 8, and a chain from 8 has the levels 8, 4, 2 and 1.
  ASSERT_EQ(array.m_iMipMapCount, 4);
  spy->clearFlags.clear();
  EXPECT_EQ(array.Clear(nullptr, 1.0f, 0), S_OK);
  // Six clears: the entry's two levels with depth and stencil, then the four generators. The 8 x 4
  // level is smaller than the 16 x 8 depth surface and still uses it.
  EXPECT_EQ(spy->clearFlags, (std::vector<uint32_t>{kStencil, kStencil, kColour, kColour, kColour, kColour}));

  // A multisampled entry is cleared on both alternates (the multisampled surface, then the
  // texture's own level), each with its own alternate's depth: alternate 1 has one only with flag
  // 0x10000, and alternate 0's multisampled depth never fits it.
  const RenderTextureDesc multisampled = Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 4);
  for (const int32_t flags : {0, RENDERTEXTUREARRAY_FLAG_DEPTH_ALTERNATE1}) {
    CRenderTextureArray msaa("Alternates");
    ASSERT_EQ(Build(msaa, 1, &multisampled, kD24S8, true, flags), S_OK);
    // Two separate surfaces, so the entry needs two clears and the vector below has two values.
    ASSERT_NE(msaa.GetAlternateSurface(0, 0, 1), msaa.GetAlternateSurface(0, 0, 0));
    spy->clearFlags.clear();
    EXPECT_EQ(msaa.Clear(nullptr, 1.0f, 0), S_OK);
    EXPECT_EQ(spy->clearFlags, (std::vector<uint32_t>{kDepth, flags != 0 ? kDepth : kColour})) << flags;
  }
}

TEST_F(RenderTextureArrayTest, ClearPutsBackTheCallersTargetsOnEveryExit) {
  const RenderTextureDesc desc = Desc(16, 8);
  CRenderTextureArray array("Restore");
  ASSERT_EQ(Build(array, 2, &desc, kD24S8, true, 0), S_OK);
  IGPUSurface* target = BoundTarget(0);
  IGPUSurface* depth = BoundDepth();
  ASSERT_NE(target, nullptr);
  ASSERT_NE(depth, nullptr);
  // Counted before the first clear, so that a reference taken while saving the targets and not
  // given back would show at the end.
  const int32_t targetReferences = target->GetRefCount();
  const int32_t depthReferences = depth->GetRefCount();

  EXPECT_EQ(array.Clear(nullptr, 1.0f, 0), S_OK);
  EXPECT_EQ(BoundTarget(0), target);
  EXPECT_EQ(BoundDepth(), depth);

  // A refused binding ends the clear with its error, and still puts everything back.
  spy->refusedTarget = array.GetAlternateSurface(1, 0, 0);
  EXPECT_EQ(array.Clear(nullptr, 1.0f, 0), E_FAIL);
  spy->refusedTarget = nullptr;
  EXPECT_EQ(BoundTarget(0), target);
  EXPECT_EQ(BoundDepth(), depth);
  EXPECT_EQ(target->GetRefCount(), targetReferences);
  EXPECT_EQ(depth->GetRefCount(), depthReferences);

  // Without a depth-stencil surface bound before, it answers 0 and leaves none bound.
  depth->AddRef();
  kit->SetDepthStencilSurface(nullptr);
  EXPECT_EQ(array.Clear(nullptr, 1.0f, 0), S_OK);
  EXPECT_EQ(BoundDepth(), nullptr);
  EXPECT_EQ(BoundTarget(0), target);
  kit->SetDepthStencilSurface(depth);
  depth->Release();

  CRenderTextureArray offline("Offline");
  EXPECT_EQ(offline.Clear(nullptr, 1.0f, 0), E_ABORT);
}

}  // namespace render_texture_array_test
