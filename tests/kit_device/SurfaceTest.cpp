/*
 * Checks how GPU surfaces are made, joined into framebuffers, cleared, read back and refused. A
 * surface made as a render target carries a table of attachments with itself at index 0, and the
 * tests attach other surfaces to that table and follow what this does to the colour view count,
 * the depth view and the reference counts. The kit's running total of allocated bytes and its
 * debug output are state shared by successive steps, so tests release objects or clear the output
 * before they count again. A target must be set on the kit before it is cleared, and it is taken
 * off again before the surfaces go away.
 */
#include "KitDeviceFixture.h"

#include <functional>

#include "GPUInterfaceResource.h"

using namespace PPFX;

namespace {

// Fixes the format at four bytes per texel, with quality and flags at zero. The byte totals
// expected below rest on that format, so changing it here changes those sums.
HRESULT MakeTarget(IGPUDevice* kit, uint32_t width, uint32_t height, IGPUSurface** out,
                   GPUMULTISAMPLE_TYPE samples = GPUMULTISAMPLE_NONE) {
  return kit->CreateRenderTarget(width, height, DXGI_FORMAT_R8G8B8A8_UNORM, samples, 0, out, 0);
}

}  // namespace

TEST_F(KitDeviceTest, RenderTargetIsColourViewZeroOfItsOwnFramebuffer) {
  Kit<IGPUSurface> target;
  ASSERT_EQ(MakeTarget(kit, 8, 4, &target), S_OK);
  // The count is 1 although the surface also sits in its own slot 0. A counted reference to itself
  // would keep the surface from ever reaching zero.
  EXPECT_EQ(target->GetRefCount(), 1);
  EXPECT_EQ(target->GetOwnAttachmentIndex(), 0);
  EXPECT_EQ(target->GetFramebufferAttachment(0), target.Get());
  EXPECT_EQ(target->GetFramebufferColorViewCount(), 1u);
  EXPECT_EQ(target->GetFramebufferColorViews()[0], target->GetD3DRenderTargetView());
  EXPECT_EQ(target->GetFramebufferDepthView(), nullptr);
  EXPECT_EQ(target->GetResourceType(), GPURESOURCETYPE_SURFACE);
  EXPECT_EQ(target->GetOrigin(), GPURESOURCEORIGIN_SURFACE_FROM_VIEW);
  // Single-sampled targets can be sampled too.
  EXPECT_NE(target->GetDesc().BindFlags & D3D11_BIND_SHADER_RESOURCE, 0u);
  // Width 8 times height 4 times 4 bytes per texel gives 128 bytes, so no mip chain or padding is
  // counted.
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), 8u * 4u * 4u);
  // Objects hold no reference on their device; asking for it gives one.
  EXPECT_EQ(kit->GetRefCount(), 1);
  IGPUDevice* owner = nullptr;
  ASSERT_EQ(target->GetDevice(&owner), S_OK);
  EXPECT_EQ(owner, kit);
  EXPECT_EQ(kit->GetRefCount(), 2);
  // Gives back the reference that GetDevice added, which brings the kit from 2 to 1 again.
  owner->Release();
}

TEST_F(KitDeviceTest, MultipleTargetsAttachAndDetachWithBalancedReferences) {
  Kit<IGPUSurface> first, second, depth;
  ASSERT_EQ(MakeTarget(kit, 8, 4, &first), S_OK);
  ASSERT_EQ(MakeTarget(kit, 8, 4, &second), S_OK);
  ASSERT_EQ(kit->CreateDepthStencilSurface(8, 4, DXGI_FORMAT_D32_FLOAT, GPUMULTISAMPLE_NONE, 0, &depth, 0), S_OK);
  EXPECT_EQ(depth->GetFramebufferAttachment(0), nullptr);  // depth surfaces have no framebuffer

  // The depth slot and colour slot 1 are filled on top of the surface's own slot 0. Each attached
  // surface gains one reference, so its count goes from 1 to 2.
  ASSERT_EQ(first->AttachFramebuffer(GPUFRAMEBUFFER_DEPTH, depth.Get()), S_OK);
  ASSERT_EQ(first->AttachFramebuffer(1, second.Get()), S_OK);
  EXPECT_EQ(first->GetFramebufferColorViewCount(), 2u);
  EXPECT_EQ(first->GetFramebufferColorViews()[1], second->GetD3DRenderTargetView());
  EXPECT_EQ(first->GetFramebufferDepthView(), depth->GetD3DDepthStencilView());
  EXPECT_EQ(second->GetRefCount(), 2);
  EXPECT_EQ(depth->GetRefCount(), 2);
  EXPECT_EQ(first->GetRefCount(), 1);  // its own attachment holds no reference

  // The journal starts after the attachments are in place, because only the bind that follows is
  // compared.
  StartJournal();
  ASSERT_EQ(kit->SetRenderTarget(0, first.Get()), S_OK);
  // Setting one surface as target 0 binds its whole framebuffer. The comparison is with a list of
  // one string, so exactly one call may be made, with the view count, the colour views in slot
  // order and then the depth view.
  EXPECT_EQ(Calls("OMSetRenderTargets"), std::vector<std::string>{"2, [" + Id(first->GetD3DRenderTargetView()) + ", " +
                                                                  Id(second->GetD3DRenderTargetView()) + "], " +
                                                                  Id(depth->GetD3DDepthStencilView())});

  // Attaching the same surface again keeps one reference for the index.
  ASSERT_EQ(first->AttachFramebuffer(1, second.Get()), S_OK);
  EXPECT_EQ(second->GetRefCount(), 2);

  // Slot 1 was the highest occupied colour slot, so emptying it shrinks the colour view count from
  // 2 to 1 as well as dropping the reference.
  ASSERT_EQ(first->DetachFramebuffer(1), S_OK);
  EXPECT_EQ(first->GetFramebufferColorViewCount(), 1u);
  EXPECT_EQ(second->GetRefCount(), 1);
  EXPECT_EQ(first->GetFramebufferAttachment(1), nullptr);
  // Emptying an empty slot succeeds, so callers may detach without looking first. The two calls
  // after it are refused because their indices lie just outside the range 0 to 9.
  EXPECT_EQ(first->DetachFramebuffer(1), S_OK);  // nothing there any more
  EXPECT_EQ(first->DetachFramebuffer(-1), E_INVALIDARG);
  EXPECT_EQ(first->DetachFramebuffer(10), E_INVALIDARG);

  // A surface can be attached to several framebuffers; detaching it from all at once.
  ASSERT_EQ(second->AttachFramebuffer(GPUFRAMEBUFFER_DEPTH, depth.Get()), S_OK);
  // One reference is the test's own handle, and the depth slots of both framebuffers hold one
  // each.
  EXPECT_EQ(depth->GetRefCount(), 3);
  // A null framebuffer with index -1 stands for every framebuffer the surface is attached to. Both
  // slots are emptied in one call, so the count falls from 3 to 1.
  ASSERT_EQ(depth->DetachFromOtherSurfaceFramebuffer(nullptr, -1), S_OK);
  EXPECT_EQ(depth->GetRefCount(), 1);
  EXPECT_EQ(first->GetFramebufferDepthView(), nullptr);
  EXPECT_EQ(second->GetFramebufferDepthView(), nullptr);
  EXPECT_EQ(first->GetFramebufferAttachment(GPUFRAMEBUFFER_DEPTH), nullptr);

  // Releasing a framebuffer lets go of what is attached to it.
  ASSERT_EQ(first->AttachFramebuffer(3, second.Get()), S_OK);
  // The colour view count is the highest occupied slot plus one, not the number of surfaces. Slots
  // 0 and 3 are filled and slots 1 and 2 are empty, which gives 4.
  EXPECT_EQ(first->GetFramebufferColorViewCount(), 4u);
  // The surface is still set as target 0 from the bind above. It is taken off first, because the
  // last check needs the framebuffer to be really gone after its handle is reset.
  ASSERT_EQ(kit->SetRenderTarget(0, nullptr), S_OK);
  first.Reset();
  EXPECT_EQ(second->GetRefCount(), 1);
}

TEST_F(KitDeviceTest, MismatchedAttachmentIsRefusedAndChangesNothing) {
  Kit<IGPUSurface> framebuffer, occupant;
  ASSERT_EQ(MakeTarget(kit, 16, 16, &framebuffer), S_OK);
  ASSERT_EQ(MakeTarget(kit, 16, 16, &occupant), S_OK);
  // Slot 1 is filled in advance so that a refused attachment has something it could wrongly
  // displace.
  ASSERT_EQ(framebuffer->AttachFramebuffer(1, occupant.Get()), S_OK);

  struct Case {
    uint32_t width, height;
    GPUMULTISAMPLE_TYPE samples;
    const char* message;
  };
  // Each case differs from the 16 by 16 single-sampled framebuffer in one property, so only its
  // own message can appear. The sample types are printed as numbers, 0 for none and 4 for four
  // samples.
  const Case cases[] = {
      {16, 8, GPUMULTISAMPLE_NONE, "Surface height is not match. (framebuffer: 16 != surface: 8)"},
      {8, 16, GPUMULTISAMPLE_NONE, "Surface width is not match. (framebuffer: 16 != surface: 8)"},
      {16, 16, GPUMULTISAMPLE_4_SAMPLES, "Surface multisample type is not match. (framebuffer: 0 != surface: 4)"},
  };
  for (const Case& c : cases) {
    Kit<IGPUSurface> other;
    ASSERT_EQ(MakeTarget(kit, c.width, c.height, &other, c.samples), S_OK) << c.message;
    // The debug output gathers across calls, so it is emptied here to make the count below belong
    // to this attempt alone.
    Win32Testing::ClearDebugOutput();
    // The checks have to come before the old occupant is let go. After the refusal the slot, its
    // view and both reference counts are as they were: 1 for the refused surface, 2 for the
    // occupant.
    EXPECT_EQ(framebuffer->AttachFramebuffer(1, other.Get()), E_INVALIDARG);
    EXPECT_EQ(CountOutput(c.message), 1u) << Win32Testing::GetDebugOutput();
    EXPECT_EQ(framebuffer->GetFramebufferAttachment(1), occupant.Get());
    EXPECT_EQ(framebuffer->GetFramebufferColorViews()[1], occupant->GetD3DRenderTargetView());
    EXPECT_EQ(other->GetRefCount(), 1);
    EXPECT_EQ(occupant->GetRefCount(), 2);
  }
  // Several mismatches are all reported before the refusal.
  Kit<IGPUSurface> small;
  ASSERT_EQ(MakeTarget(kit, 4, 2, &small), S_OK);
  Win32Testing::ClearDebugOutput();
  // The same attachment asked for from the other side, with the surface naming its framebuffer.
  // Width 4 and height 2 both differ from 16 while the sample types agree, which makes two error
  // lines.
  EXPECT_EQ(small->AttachToOtherSurfaceFramebuffer(framebuffer.Get(), 2), E_INVALIDARG);
  EXPECT_EQ(CountOutput("PPFX ERROR: "), 2u);

  // Bad indices and framebuffers without a table.
  EXPECT_EQ(framebuffer->AttachFramebuffer(-1, occupant.Get()), E_INVALIDARG);
  EXPECT_EQ(framebuffer->AttachFramebuffer(10, occupant.Get()), E_INVALIDARG);
  EXPECT_EQ(occupant->AttachToOtherSurfaceFramebuffer(nullptr, 1), E_INVALIDARG);
  Kit<IGPUSurface> plain;
  // Size and format match here. The refusal comes from the plain surface having no attachment
  // table to write into.
  ASSERT_EQ(kit->CreateSurface(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, &plain, 0), S_OK);
  EXPECT_EQ(occupant->AttachToOtherSurfaceFramebuffer(plain.Get(), 1), E_INVALIDARG);
  EXPECT_EQ(occupant->GetRefCount(), 2);
}

TEST_F(KitDeviceTest, AttachmentWithoutAMatchingViewIsRecordedButReported) {
  Kit<IGPUSurface> framebuffer, colour, depth;
  ASSERT_EQ(MakeTarget(kit, 8, 8, &framebuffer), S_OK);
  ASSERT_EQ(MakeTarget(kit, 8, 8, &colour), S_OK);
  ASSERT_EQ(kit->CreateDepthStencilSurface(8, 8, DXGI_FORMAT_D24_UNORM_S8_UINT, GPUMULTISAMPLE_NONE, 0, &depth, 0),
            S_OK);
  // A colour surface has no depth view to give.
  EXPECT_EQ(framebuffer->AttachFramebuffer(GPUFRAMEBUFFER_DEPTH, colour.Get()), E_INVALIDARG);
  // Unlike a size mismatch, this error code does not mean that nothing happened. The slot keeps
  // the surface and a reference to it, only the depth view stays null, so a caller that gives up
  // still has to detach or replace it.
  EXPECT_EQ(framebuffer->GetFramebufferAttachment(GPUFRAMEBUFFER_DEPTH), colour.Get());
  EXPECT_EQ(framebuffer->GetFramebufferDepthView(), nullptr);
  EXPECT_EQ(colour->GetRefCount(), 2);

  // Index 9 holds a surface without a view; detaching it leaves the depth view of index 8.
  ASSERT_EQ(framebuffer->AttachFramebuffer(GPUFRAMEBUFFER_DEPTH, depth.Get()), S_OK);
  EXPECT_EQ(colour->GetRefCount(), 1);
  // Index 9 lies beyond the colour slots and the depth slot, so the attachment succeeds but adds
  // nothing to the colour view count.
  ASSERT_EQ(framebuffer->AttachFramebuffer(9, colour.Get()), S_OK);
  EXPECT_EQ(framebuffer->GetFramebufferColorViewCount(), 1u);
  ASSERT_EQ(framebuffer->DetachFramebuffer(9), S_OK);
  EXPECT_EQ(framebuffer->GetFramebufferDepthView(), depth->GetD3DDepthStencilView());
  EXPECT_EQ(colour->GetRefCount(), 1);
}

TEST_F(KitDeviceTest, SurfaceFactoriesMakeWhatTheirUsageAsks) {
  Kit<IGPUSurface> multisampled;
  ASSERT_EQ(MakeTarget(kit, 8, 4, &multisampled, GPUMULTISAMPLE_4_SAMPLES), S_OK);
  // The comparison is for equality, so a multisampled target has no shader binding, while a
  // single-sampled one does.
  EXPECT_EQ(multisampled->GetDesc().BindFlags, static_cast<uint32_t>(D3D11_BIND_RENDER_TARGET));
  EXPECT_EQ(multisampled->GetDesc().SampleCount, 4u);
  EXPECT_EQ(multisampled->GetPixels().MultisampleType, GPUMULTISAMPLE_4_SAMPLES);
  // Every sample is stored: 8 by 4 texels at 4 bytes is 128, times 4 samples is 512 bytes.
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), 8u * 4u * 4u * 4u);
  // Multisampled pixels cannot be locked, whatever else is asked.
  const uint32_t data = 0;
  EXPECT_EQ(multisampled->ValidateLock(&data, 1, 1), E_NOTIMPL);
  // A null pointer with zero values is answered as a bad argument even on a multisampled surface,
  // so that check ranks above the multisample refusal.
  EXPECT_EQ(multisampled->ValidateLock(nullptr, 0, 0), E_INVALIDARG);
  multisampled.Reset();
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), 0u);

  struct Case {
    uint32_t flags;
    D3D11_USAGE usage;
    uint32_t cpuAccess;
  };
  // Flag 0x1 by itself gives a staging surface the processor can read. With 0x2 or 0x4 set beside
  // it, the result is an ordinary default surface without processor access.
  const Case cases[] = {
      {0x1, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ},
      {0x3, D3D11_USAGE_DEFAULT, 0},
      {0x5, D3D11_USAGE_DEFAULT, 0},
      {0x0, D3D11_USAGE_DEFAULT, 0},
  };
  for (const Case& c : cases) {
    Kit<IGPUSurface> plain;
    ASSERT_EQ(kit->CreateSurface(8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, &plain, c.flags), S_OK) << c.flags;
    EXPECT_EQ(plain->GetDesc().Usage, static_cast<uint32_t>(c.usage)) << c.flags;
    EXPECT_EQ(plain->GetDesc().CPUAccessFlags, c.cpuAccess) << c.flags;
    EXPECT_EQ(plain->GetDesc().BindFlags, 0u);
    EXPECT_EQ(plain->GetD3DView(), nullptr);
    EXPECT_EQ(plain->GetFramebufferAttachment(0), nullptr);
    EXPECT_EQ(plain->GetOrigin(), GPURESOURCEORIGIN_SURFACE_FROM_RESOURCE);
    EXPECT_EQ(plain->GetFlags(), c.flags);
    // The surface of the previous round was released when its handle left scope, so the total
    // covers one surface only: 128 bytes.
    EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), 8u * 4u * 4u);
  }

  // A surface around a view the host made is not counted as the kit's memory.
  Kit<IGPUSurface> wrapped;
  ASSERT_EQ(kit->CreateSurface(kWidth, kHeight, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0,
                               backBufferView.Get(), &wrapped),
            S_OK);
  // No usage is passed in, yet the surface reports itself as a render target and gets a
  // framebuffer with itself at index 0, just as one made by the kit does.
  EXPECT_EQ(wrapped->GetUsage(), GPUUSAGE_RENDERTARGET);
  EXPECT_EQ(wrapped->GetFramebufferAttachment(0), wrapped.Get());
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), 0u);
}

TEST_F(KitDeviceTest, StagingSurfaceReadsBackWhatTheKitCleared) {
  Kit<IGPUSurface> target, readBack;
  ASSERT_EQ(MakeTarget(kit, 4, 2, &target), S_OK);
  // Flag 0x1 makes this a staging surface, which can be mapped. Its size and format equal the
  // target's because CopyResource needs matching resources.
  ASSERT_EQ(kit->CreateSurface(4, 2, DXGI_FORMAT_R8G8B8A8_UNORM, &readBack, 0x1), S_OK);
  ASSERT_EQ(kit->SetRenderTarget(0, target.Get()), S_OK);
  // Clear works on whatever is set as the target, so the SetRenderTarget call above has to come
  // first.
  ASSERT_EQ(kit->Clear(GPUCLEAR_COLOR, 0x11223344u, 1.0f, 0), S_OK);
  context->CopyResource(readBack->GetD3DResource(), target->GetD3DResource());
  const std::vector<uint32_t> texels = MapTexels(readBack->GetD3DResource(), 4, 2);
  // The clear colour is read as alpha 11, red 22, green 33, blue 44. The format stores red first,
  // so memory holds 22 33 44 11, and a little-endian read of those bytes gives 0x11443322.
  EXPECT_EQ(texels, std::vector<uint32_t>(8, 0x11443322u));
  // A view-backed surface refuses uploads; the staging one is not default usage.
  EXPECT_EQ(target->SetImage2D(texels.data(), 0, 1, 0), E_INVALIDARG);
  EXPECT_EQ(readBack->SetImage2D(texels.data(), 0, 0, 0), E_INVALIDARG);
  ASSERT_EQ(kit->SetRenderTarget(0, nullptr), S_OK);
}

TEST_F(KitDeviceTest, FactoriesRefuseMissingOutputsAndEmptySizes) {
  using Factory = std::function<HRESULT(uint32_t width, uint32_t height, bool withOut)>;
  const DXGI_FORMAT f = DXGI_FORMAT_R8G8B8A8_UNORM;
  // Every factory is brought to one signature so that the same four calls can test them all. A
  // false last argument passes a null output pointer. Each wrapper releases what it received,
  // which the zero byte total at the end depends on.
  const std::pair<const char*, Factory> factories[] = {
      {"RT",
       [&](uint32_t w, uint32_t h, bool o) {
         IGPUSurface* s = nullptr;
         const HRESULT hr = kit->CreateRenderTarget(w, h, f, GPUMULTISAMPLE_NONE, 0, o ? &s : nullptr, 0);
         if (s) s->Release();
         return hr;
       }},
      {"DS",
       [&](uint32_t w, uint32_t h, bool o) {
         IGPUSurface* s = nullptr;
         const HRESULT hr =
             kit->CreateDepthStencilSurface(w, h, DXGI_FORMAT_D32_FLOAT, GPUMULTISAMPLE_NONE, 0, o ? &s : nullptr, 0);
         if (s) s->Release();
         return hr;
       }},
      {"PSURF",
       [&](uint32_t w, uint32_t h, bool o) {
         IGPUSurface* s = nullptr;
         const HRESULT hr = kit->CreateSurface(w, h, f, o ? &s : nullptr, 0);
         if (s) s->Release();
         return hr;
       }},
      {"RefRT",
       [&](uint32_t w, uint32_t h, bool o) {
         IGPUSurface* s = nullptr;
         const HRESULT hr = kit->CreateSurface(w, h, f, GPUMULTISAMPLE_NONE, 0, backBufferView.Get(), o ? &s : nullptr);
         if (s) s->Release();
         return hr;
       }},
      {"Tex2D",
       [&](uint32_t w, uint32_t h, bool o) {
         IGPUTexture* t = nullptr;
         const HRESULT hr = kit->CreateTexture(w, h, 1, 0, f, GPUMULTISAMPLE_NONE, 0, o ? &t : nullptr, 0);
         if (t) t->Release();
         return hr;
       }},
  };
  for (const auto& [name, factory] : factories) {
    // The first call shows that the arguments are good. Each later call spoils just one of them,
    // so the refusal can be put down to that one.
    EXPECT_EQ(factory(4, 4, true), S_OK) << name;
    EXPECT_EQ(factory(4, 4, false), E_INVALIDARG) << name;
    EXPECT_EQ(factory(0, 4, true), E_INVALIDARG) << name;
    EXPECT_EQ(factory(4, 0, true), E_INVALIDARG) << name;
  }
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), 0u);
}

TEST_F(KitDeviceTest, HintsAndFormatCapabilitiesDescribeEachKindOfObject) {
  // The make function returns an object whose one reference passes to the caller. The resource
  // type is kept beside the hint because the device's answer about a format depends on both type
  // and format.
  struct Case {
    const char* name;
    std::function<IGPUPixelContainer*()> make;
    uint32_t hint;
    int32_t capsType;
    DXGI_FORMAT format;
  };
  const DXGI_FORMAT rgba = DXGI_FORMAT_R8G8B8A8_UNORM;
  // The hint is built from bits: 0x10 for a render target, 0x20 for a depth surface, 0x4 for a
  // texture. Creation flag 0x10000000 adds 0x80, and flag 0x100 adds 0x40.
  const Case cases[] = {
      {"render target with flag 0x10000000",
       [&]() -> IGPUPixelContainer* {
         IGPUSurface* s = nullptr;
         // These checks use EXPECT because ASSERT returns without a value, which does not compile
         // in a function that returns a pointer.
         EXPECT_EQ(kit->CreateRenderTarget(4, 4, rgba, GPUMULTISAMPLE_NONE, 0, &s, 0x10000000), S_OK);
         return s;
       },
       0x10 | 0x80, GPURESOURCETYPE_SURFACE, rgba},
      {"depth surface",
       [&]() -> IGPUPixelContainer* {
         IGPUSurface* s = nullptr;
         EXPECT_EQ(kit->CreateDepthStencilSurface(4, 4, DXGI_FORMAT_D32_FLOAT, GPUMULTISAMPLE_NONE, 0, &s, 0), S_OK);
         return s;
       },
       0x20, GPURESOURCETYPE_SURFACE, DXGI_FORMAT_D32_FLOAT},
      {"plain surface with flag 0x100",
       [&]() -> IGPUPixelContainer* {
         IGPUSurface* s = nullptr;
         EXPECT_EQ(kit->CreateSurface(4, 4, DXGI_FORMAT_R16G16B16A16_FLOAT, &s, 0x100), S_OK);
         return s;
       },
       0x40, GPURESOURCETYPE_SURFACE, DXGI_FORMAT_R16G16B16A16_FLOAT},
      {"sRGB texture",
       [&]() -> IGPUPixelContainer* {
         IGPUTexture* t = nullptr;
         EXPECT_EQ(kit->CreateTexture(4, 4, 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, GPUMULTISAMPLE_NONE, 0, &t, 0), S_OK);
         return t;
       },
       0x4, GPURESOURCETYPE_TEXTURE, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
  };
  for (const Case& c : cases) {
    // Writing through the handle's address stores the raw pointer without adding a reference. The
    // handle thus takes over the one that make returned and gives it up at the end of the round.
    Kit<IGPUPixelContainer> object;
    *&object = c.make();
    ASSERT_NE(object.Get(), nullptr) << c.name;
    EXPECT_EQ(object->GetResourceHint(), c.hint) << c.name;
    EXPECT_EQ(object->GetPixels().Format, c.format) << c.name;
    // The container keeps what the device and the platform answer for its own type and format.
    EXPECT_EQ(object->GetFormatCaps(), kit->CheckDeviceFormat(c.capsType, c.format)) << c.name;
    // Guards the comparison above, which two zeros would also pass.
    EXPECT_NE(object->GetFormatCaps(), 0u) << c.name;
    UINT support = 0;
    ASSERT_EQ(device->CheckFormatSupport(c.format, &support), S_OK) << c.name;
    EXPECT_EQ(object->GetD3DFormatSupport(), support) << c.name;
  }
}

TEST_F(KitDeviceTest, SurfacesAroundViewsTakeOnlyTargetViewsOfTheirResource) {
  auto shaderOnly = MakeTexture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  struct Case {
    const char* name;
    ID3D11Resource* resource;
  };
  // A shader view of a resource that binds as target is not read as a target view; a shader view of a
  // resource that binds as neither gives no surface at all.
  const Case cases[] = {{"shader view of a render target", backBufferTexture.Get()},
                        {"shader view of a shader-only texture", shaderOnly.Get()}};
  for (const Case& c : cases) {
    Com<ID3D11ShaderResourceView> view;
    ASSERT_EQ(device->CreateShaderResourceView(c.resource, nullptr, &view), S_OK) << c.name;
    // The pointer starts at a dummy non-null value that is never followed. Only then does the null
    // check below prove that a failed creation writes its output.
    IGPUSurface* surface = reinterpret_cast<IGPUSurface*>(1);
    EXPECT_EQ(kit->CreateSurface(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, view.Get(), &surface),
              E_FAIL)
        << c.name;
    EXPECT_EQ(surface, nullptr) << c.name;
  }
}
