/*
 * Checks how Direct3D 11 views and resources are turned into the kit's own descriptions, and how
 * target views are made from resources. The first three tests need no device: they fill platform
 * view descriptions from tables of raw words, convert them and compare a flat set of fields. The
 * others run on the fixture's software device, where they make real textures and views and read
 * back what the kit reports or creates. Format and multisample queries on the kit device are
 * covered as well.
 */
#include "KitDeviceFixture.h"
#include <cstring>
#include <ostream>

#include "GPUInterfaceResource.h"

using namespace PPFX;

namespace {

// The layout fields of a converted view, gathered so that one comparison covers them and a failure
// prints them together. The tables below fill them by position: {1, 5, 7, 0, 1, 0, 0} is dimension
// 1, seven elements from element 5, one slice from slice 0, mip 0 and a level count of 0.
struct ViewFields {
  uint32_t dimension, firstElement, elementCount, firstSlice, arraySize, mipSlice, mipLevels;
  bool operator==(const ViewFields&) const = default;
};

ViewFields FieldsOf(const GPUViewDesc& d) {
  // The order must follow the declaration of ViewFields. Its members share one type, so two
  // swapped entries would still compile and compare the wrong fields.
  return {d.Dimension, d.FirstElement, d.ElementCount, d.FirstArraySlice, d.ArraySize, d.MipSlice, d.MipLevels};
}

// GoogleTest finds this operator through the argument's namespace and uses it in failure messages;
// without it a mismatch would be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const ViewFields& f) {
  return os << "{dim " << f.dimension << ", elements " << f.firstElement << "+" << f.elementCount << ", slices "
            << f.firstSlice << "+" << f.arraySize << ", mip " << f.mipSlice << " x" << f.mipLevels << "}";
}

}  // namespace

// The words mean different things per dimension. For a 1D array {1, 3, 4} is mip 1 and four slices
// from slice 3, while a multisampled array has no mip, so {2, 3, 0} is three slices from slice 2.
// A 3D view reports its depth range in the slice fields. Views without slices report one slice,
// and the level count stays 0 for targets.
TEST(ViewDescConversion, RenderTargetViews) {
  struct Case {
    D3D11_RTV_DIMENSION dimension;
    // The view's union as raw words, in the order of the members for that dimension. The nines in
    // the multisampled 2D row belong to no used member and must not reach the result.
    UINT words[3];
    HRESULT result;
    ViewFields expected;
  };
  const Case cases[] = {
      {D3D11_RTV_DIMENSION_BUFFER, {5, 7, 0}, S_OK, {1, 5, 7, 0, 1, 0, 0}},
      {D3D11_RTV_DIMENSION_TEXTURE1D, {2, 0, 0}, S_OK, {2, 0, 0, 0, 1, 2, 0}},
      {D3D11_RTV_DIMENSION_TEXTURE1DARRAY, {1, 3, 4}, S_OK, {3, 0, 0, 3, 4, 1, 0}},
      {D3D11_RTV_DIMENSION_TEXTURE2D, {3, 0, 0}, S_OK, {4, 0, 0, 0, 1, 3, 0}},
      {D3D11_RTV_DIMENSION_TEXTURE2DARRAY, {1, 2, 5}, S_OK, {5, 0, 0, 2, 5, 1, 0}},
      {D3D11_RTV_DIMENSION_TEXTURE2DMS, {9, 9, 9}, S_OK, {6, 0, 0, 0, 1, 0, 0}},
      {D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY, {2, 3, 0}, S_OK, {7, 0, 0, 2, 3, 0, 0}},
      {D3D11_RTV_DIMENSION_TEXTURE3D, {1, 4, 8}, S_OK, {8, 0, 0, 4, 8, 1, 0}},
      {D3D11_RTV_DIMENSION_UNKNOWN, {}, E_INVALIDARG, {0, 0, 0, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    D3D11_RENDER_TARGET_VIEW_DESC desc{};
    desc.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
    desc.ViewDimension = c.dimension;
    // The members of the union share one start address and consist of consecutive 32-bit words, so
    // writing through the three-word Texture1DArray fills whichever member the dimension selects.
    std::memcpy(&desc.Texture1DArray, c.words, sizeof(c.words));
    GPUViewDesc out{};
    EXPECT_EQ(ConvertViewDesc(&out, desc), c.result) << c.dimension;
    // Compared for refused dimensions too: they leave dimension 0 and an array size of 1 behind.
    EXPECT_EQ(FieldsOf(out), c.expected) << c.dimension;
    EXPECT_EQ(out.ViewKind, GPUVIEWKIND_RENDERTARGET);
    EXPECT_EQ(out.RTVDimension, static_cast<uint32_t>(c.dimension));
    EXPECT_EQ(out.Format, static_cast<uint32_t>(DXGI_FORMAT_R16G16B16A16_FLOAT));
  }
}

// The platform numbers depth dimensions without a buffer entry, so they lie one below the kit's:
// 1D is 1 there and 2 in the expected fields. The value 7 is one past the last depth dimension;
// simply adding one would turn it into 8, the 3D dimension, but it has to be refused.
TEST(ViewDescConversion, DepthStencilViews) {
  struct Case {
    D3D11_DSV_DIMENSION dimension;
    UINT words[3];
    HRESULT result;
    ViewFields expected;
  };
  const Case cases[] = {
      {D3D11_DSV_DIMENSION_TEXTURE1D, {2, 0, 0}, S_OK, {2, 0, 0, 0, 1, 2, 0}},
      {D3D11_DSV_DIMENSION_TEXTURE1DARRAY, {1, 3, 4}, S_OK, {3, 0, 0, 3, 4, 1, 0}},
      {D3D11_DSV_DIMENSION_TEXTURE2D, {3, 0, 0}, S_OK, {4, 0, 0, 0, 1, 3, 0}},
      {D3D11_DSV_DIMENSION_TEXTURE2DARRAY, {1, 2, 5}, S_OK, {5, 0, 0, 2, 5, 1, 0}},
      {D3D11_DSV_DIMENSION_TEXTURE2DMS, {9, 9, 9}, S_OK, {6, 0, 0, 0, 1, 0, 0}},
      {D3D11_DSV_DIMENSION_TEXTURE2DMSARRAY, {2, 3, 0}, S_OK, {7, 0, 0, 2, 3, 0, 0}},
      {D3D11_DSV_DIMENSION_UNKNOWN, {}, E_INVALIDARG, {0, 0, 0, 0, 1, 0, 0}},
      {static_cast<D3D11_DSV_DIMENSION>(7), {}, E_INVALIDARG, {0, 0, 0, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    D3D11_DEPTH_STENCIL_VIEW_DESC desc{};
    desc.Format = DXGI_FORMAT_D32_FLOAT;
    desc.ViewDimension = c.dimension;
    // The flags stand ahead of the union in this description. A non-zero value here would show up
    // in the compared fields if the conversion read the words from the wrong place.
    desc.Flags = D3D11_DSV_READ_ONLY_DEPTH;
    std::memcpy(&desc.Texture1DArray, c.words, sizeof(c.words));
    GPUViewDesc out{};
    EXPECT_EQ(ConvertViewDesc(&out, desc), c.result) << c.dimension;
    EXPECT_EQ(FieldsOf(out), c.expected) << c.dimension;
    EXPECT_EQ(out.ViewKind, GPUVIEWKIND_DEPTHSTENCIL);
    // The platform's own number is kept even when the conversion fails: the row with dimension 7
    // expects E_INVALIDARG and still finds 7 here.
    EXPECT_EQ(out.DSVDimension, static_cast<uint32_t>(c.dimension));
  }
}

// Shader views also carry a level count, placed right after the mip: for a 2D array {1, 2, 3, 4}
// is mip 1, two levels and four slices from slice 3. Buffers and multisampled textures have no
// such word and report one level. A cube reports one slice, not six. Cube arrays and BUFFEREX
// views are valid on the platform, yet the conversion refuses them.
TEST(ViewDescConversion, ShaderResourceViews) {
  struct Case {
    D3D11_SRV_DIMENSION dimension;
    UINT words[4];
    HRESULT result;
    ViewFields expected;
  };
  const Case cases[] = {
      {D3D11_SRV_DIMENSION_BUFFER, {5, 7}, S_OK, {1, 5, 7, 0, 1, 0, 1}},
      {D3D11_SRV_DIMENSION_TEXTURE1D, {2, 3}, S_OK, {2, 0, 0, 0, 1, 2, 3}},
      {D3D11_SRV_DIMENSION_TEXTURE1DARRAY, {1, 2, 3, 4}, S_OK, {3, 0, 0, 3, 4, 1, 2}},
      {D3D11_SRV_DIMENSION_TEXTURE2D, {2, 5}, S_OK, {4, 0, 0, 0, 1, 2, 5}},
      {D3D11_SRV_DIMENSION_TEXTURE2DARRAY, {1, 2, 3, 4}, S_OK, {5, 0, 0, 3, 4, 1, 2}},
      {D3D11_SRV_DIMENSION_TEXTURE2DMS, {9, 9, 9, 9}, S_OK, {6, 0, 0, 0, 1, 0, 1}},
      {D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY, {2, 3}, S_OK, {7, 0, 0, 2, 3, 0, 1}},
      {D3D11_SRV_DIMENSION_TEXTURE3D, {1, 4}, S_OK, {8, 0, 0, 0, 1, 1, 4}},
      {D3D11_SRV_DIMENSION_TEXTURECUBE, {0, 6}, S_OK, {9, 0, 0, 0, 1, 0, 6}},
      {D3D11_SRV_DIMENSION_TEXTURECUBEARRAY, {0, 1, 0, 2}, E_INVALIDARG, {0, 0, 0, 0, 1, 0, 1}},
      {D3D11_SRV_DIMENSION_BUFFEREX, {0, 4, 0}, E_INVALIDARG, {0, 0, 0, 0, 1, 0, 1}},
      {D3D11_SRV_DIMENSION_UNKNOWN, {}, E_INVALIDARG, {0, 0, 0, 0, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.ViewDimension = c.dimension;
    // Four words are needed here, and TextureCubeArray is a union member that long; a three-word
    // member would be overrun by the copy.
    std::memcpy(&desc.TextureCubeArray, c.words, sizeof(c.words));
    GPUViewDesc out{};
    EXPECT_EQ(ConvertViewDesc(&out, desc), c.result) << c.dimension;
    EXPECT_EQ(FieldsOf(out), c.expected) << c.dimension;
    EXPECT_EQ(out.SRVDimension, static_cast<uint32_t>(c.dimension));
  }
}

TEST_F(KitDeviceTest, ShaderResourceDescriptionTakesTheLevelSizesAtItsMip) {
  auto texture = MakeTexture(256, 128, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, 9);
  D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc{};
  viewDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  // Starts at mip 2 and spans three levels, so the view's numbers differ from those of the
  // nine-level texture.
  viewDesc.Texture2D = {2, 3};
  Com<ID3D11ShaderResourceView> view;
  ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), &viewDesc, &view), S_OK);

  GPUResourceDesc desc;
  ASSERT_EQ(DescribeShaderResourceView(&desc, view.Get(), 0, 0), S_OK);
  EXPECT_EQ(desc.Dimension, static_cast<uint32_t>(D3D11_RESOURCE_DIMENSION_TEXTURE2D));
  // The level count of the whole texture, not the three levels of the view.
  EXPECT_EQ(desc.MipLevels, 9u);
  EXPECT_EQ(desc.View.MipSlice, 2u);
  // The size at the view's first mip: 256 >> 2 is 64 and 128 >> 2 is 32.
  EXPECT_EQ(desc.LevelWidth, 64u);
  EXPECT_EQ(desc.LevelHeight, 32u);
  // The mip argument counts from the view's own first mip: 2 + 7 gives 9. That is past the
  // texture's last level, 8, and is not clamped, but the sizes are: 256 >> 9 is 0 and is reported
  // as 1.
  ASSERT_EQ(DescribeShaderResourceView(&desc, view.Get(), 7, 0), S_OK);
  EXPECT_EQ(desc.View.MipSlice, 9u);
  EXPECT_EQ(desc.LevelWidth, 1u);
  EXPECT_EQ(desc.LevelHeight, 1u);

  // A resource that binds only as shader resource gets no target view.
  ID3D11View* target = reinterpret_cast<ID3D11View*>(1);
  EXPECT_EQ(CreateRenderTargetOrDepthStencilView(&target, device.Get(), texture.Get(), DXGI_FORMAT_UNKNOWN, 0, 0, 1),
            GPUTARGETVIEWKIND_NONE);
  // The pointer was set to 1 beforehand, so null shows that the call itself cleared it.
  EXPECT_EQ(target, nullptr);
  EXPECT_EQ(DescribeResource(&desc, nullptr), E_INVALIDARG);
}

// Render target views have no cube dimension, so a single face has to be addressed as one slice of
// a 2D array. The same resource is therefore described as a cube through its shader view and as an
// array through its target view.
TEST_F(KitDeviceTest, CubeFaceBecomesATwoDimensionalArrayTarget) {
  auto cube = MakeTexture(4, 4, DXGI_FORMAT_R8G8B8A8_TYPELESS, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, 1,
                          6, D3D11_RESOURCE_MISC_TEXTURECUBE);
  D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc{};
  viewDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
  viewDesc.TextureCube = {0, 1};
  Com<ID3D11ShaderResourceView> view;
  ASSERT_EQ(device->CreateShaderResourceView(cube.Get(), &viewDesc, &view), S_OK);
  GPUResourceDesc desc;
  ASSERT_EQ(DescribeShaderResourceView(&desc, view.Get(), 0, 0), S_OK);
  EXPECT_EQ(desc.View.Dimension, static_cast<uint32_t>(GPUVIEWDIMENSION_TEXTURECUBE));

  Com<ID3D11View> face;
  // Asks for mip 0 and one slice from slice 3, with no format given. The resource is typeless and
  // cannot supply one itself.
  ASSERT_EQ(CreateRenderTargetOrDepthStencilViewFromShaderResource(&face, device.Get(), view.Get(), DXGI_FORMAT_UNKNOWN,
                                                                   0, 3, 1),
            GPUTARGETVIEWKIND_RENDERTARGET);
  ASSERT_NE(face.Get(), nullptr);
  ASSERT_EQ(DescribeTargetView(&desc, face.Get()), S_OK);
  EXPECT_EQ(desc.View.RTVDimension, static_cast<uint32_t>(D3D11_RTV_DIMENSION_TEXTURE2DARRAY));
  EXPECT_EQ(desc.View.FirstArraySlice, 3u);
  EXPECT_EQ(desc.View.ArraySize, 1u);
  // The typeless resource took the shader view's format.
  EXPECT_EQ(desc.View.Format, static_cast<uint32_t>(DXGI_FORMAT_R8G8B8A8_UNORM));
}

TEST_F(KitDeviceTest, SubresourceIndexCountsSlicesInWholeMipChains) {
  auto array = MakeTexture(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET, 5, 4);
  D3D11_RENDER_TARGET_VIEW_DESC viewDesc{};
  viewDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  viewDesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
  // Mip 1 and one slice from slice 2, in an array of four slices with five mips each.
  viewDesc.Texture2DArray = {1, 2, 1};
  Com<ID3D11RenderTargetView> view;
  ASSERT_EQ(device->CreateRenderTargetView(array.Get(), &viewDesc, &view), S_OK);
  // Released at the end of the test body, before the fixture's teardown checks that no kit memory
  // is left.
  Kit<IGPUSurface> surface;
  ASSERT_EQ(kit->CreateSurface(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, view.Get(), &surface), S_OK);
  // Each slice before the viewed one counts with its full chain of five mips: 1 + 2 * 5 = 11.
  EXPECT_EQ(surface->GetSubresourceIndex(), 11u);
  EXPECT_EQ(surface->GetPixels().Width, 8u);
  EXPECT_EQ(surface->GetResourceHint(), 0x10u);
}

// Two kinds of refusal are kept apart: E_FAIL when the format lacks a required bit, and E_NOTIMPL
// when the resource type has no format query at all. The latter comes back even when no bits are
// required.
TEST_F(KitDeviceTest, FormatQueries) {
  struct Case {
    int32_t resourceType;
    DXGI_FORMAT format;
    uint32_t required;
    HRESULT capsResult;
  };
  const Case cases[] = {
      {GPURESOURCETYPE_TEXTURE, DXGI_FORMAT_R8G8B8A8_UNORM, GPUFORMATCAPS_RENDERTARGET | GPUFORMATCAPS_TEXTURE2D, S_OK},
      {GPURESOURCETYPE_SURFACE, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, GPUFORMATCAPS_SRGB, S_OK},
      {GPURESOURCETYPE_SURFACE, DXGI_FORMAT_R8G8B8A8_UNORM, GPUFORMATCAPS_SRGB, E_FAIL},
      {GPURESOURCETYPE_SURFACE, DXGI_FORMAT_D24_UNORM_S8_UINT, GPUFORMATCAPS_DEPTHSTENCIL, S_OK},
      {GPURESOURCETYPE_TEXTURE, DXGI_FORMAT_R8G8B8A8_UNORM, GPUFORMATCAPS_DEPTHSTENCIL, E_FAIL},
      {GPURESOURCETYPE_TEXTUREBASE, DXGI_FORMAT_R8G8B8A8_UNORM, 0, E_NOTIMPL},
      {GPURESOURCETYPE_BUFFER, DXGI_FORMAT_R8G8B8A8_UNORM, 0, E_NOTIMPL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kit->CheckDeviceFormatCaps(c.required, c.resourceType, c.format), c.capsResult)
        << c.resourceType << " " << c.format;
  }
  // This query returns only the bits and has no result code, so an unsupported resource type shows
  // as 0.
  EXPECT_EQ(kit->CheckDeviceFormat(GPURESOURCETYPE_TEXTUREBASE, DXGI_FORMAT_R8G8B8A8_UNORM), 0u);
  EXPECT_EQ(kit->CheckDeviceFormat(GPURESOURCETYPE_BUFFER, DXGI_FORMAT_R8G8B8A8_UNORM), 0u);

  const DXGI_FORMAT candidates[] = {DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_R11G11B10_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT};
  // The list order decides. The depth format in front cannot be rendered to and is skipped, and
  // the next entry wins although the third would do as well.
  EXPECT_EQ(kit->GetFirstSupportedFormat(GPUFORMATCAPS_RENDERTARGET, GPURESOURCETYPE_TEXTURE, candidates, 3,
                                         DXGI_FORMAT_R8G8B8A8_UNORM),
            DXGI_FORMAT_R11G11B10_FLOAT);
  // None of the candidates is an sRGB format, so the default is returned. It is not held to the
  // required bits itself: R8G8B8A8_UNORM lacks the sRGB bits, as the table above shows.
  EXPECT_EQ(kit->GetFirstSupportedFormat(GPUFORMATCAPS_SRGB, GPURESOURCETYPE_TEXTURE, candidates, 3,
                                         DXGI_FORMAT_R8G8B8A8_UNORM),
            DXGI_FORMAT_R8G8B8A8_UNORM);

  UINT levels = 0;
  ASSERT_EQ(kit->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, 4, &levels), S_OK);
  // Quality 0 is only valid if there is at least one level, so the checks below rest on this.
  ASSERT_GT(levels, 0u);
  EXPECT_EQ(kit->CheckMultisampleType(DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_4_SAMPLES, 0), S_OK);
  // Valid qualities run from 0 to levels - 1, which makes the level count the first one refused:
  // with one level, 0 passes and 1 does not.
  EXPECT_EQ(kit->CheckDeviceMultisampleType(DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_4_SAMPLES,
                                            static_cast<int32_t>(levels)),
            E_INVALIDARG);
}

// The caller names no dimension, so it has to follow from the resource: its type, whether it has
// several slices and whether it is multisampled. The bind flag decides between a render target and
// a depth view. When no format is requested, a depth format is used as it is, and a typeless one
// gives its depth member, such as R24G8_TYPELESS to D24_UNORM_S8_UINT.
TEST_F(KitDeviceTest, TargetViewsOfWholeResourcesTakeTheLayoutOfTheResource) {
  enum Kind { k1D, k2D, k3D };
  struct Case {
    const char* name;
    Kind kind;
    UINT arrayOrDepth, samples, bind;
    DXGI_FORMAT resourceFormat, requested;
    // 1 stands for a render target view and 2 for a depth stencil view; the loop picks the
    // interface to query by it.
    int32_t expectedKind;
    UINT expectedDimension;  // the Direct3D view dimension of the expected kind
    DXGI_FORMAT expectedFormat;
    UINT wordCount;         // how many words of the view's union its layout has
    UINT expectedWords[3];  // those words: mip or first slice, then first slice and count
  };
  constexpr UINT rt = D3D11_BIND_RENDER_TARGET;
  constexpr UINT ds = D3D11_BIND_DEPTH_STENCIL;
  const DXGI_FORMAT rgba = DXGI_FORMAT_R8G8B8A8_UNORM;
  // Each view is asked for at mip 1 (mip 0 for multisampled ones), first slice 1, one slice.
  const Case cases[] = {
      {"1D", k1D, 1, 1, rt, rgba, rgba, 1, D3D11_RTV_DIMENSION_TEXTURE1D, rgba, 1, {1}},
      {"1D array", k1D, 3, 1, rt, rgba, rgba, 1, D3D11_RTV_DIMENSION_TEXTURE1DARRAY, rgba, 3, {1, 1, 1}},
      {"2D", k2D, 1, 1, rt, rgba, rgba, 1, D3D11_RTV_DIMENSION_TEXTURE2D, rgba, 1, {1}},
      {"2D array", k2D, 4, 1, rt, rgba, rgba, 1, D3D11_RTV_DIMENSION_TEXTURE2DARRAY, rgba, 3, {1, 1, 1}},
      {"multisampled 2D", k2D, 1, 4, rt, rgba, rgba, 1, D3D11_RTV_DIMENSION_TEXTURE2DMS, rgba, 0, {}},
      {"multisampled 2D array", k2D, 2, 4, rt, rgba, rgba, 1, D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY, rgba, 2, {1, 1}},
      {"3D", k3D, 4, 1, rt, rgba, rgba, 1, D3D11_RTV_DIMENSION_TEXTURE3D, rgba, 3, {1, 1, 1}},
      {"depth 1D", k1D, 1, 1, ds, DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_UNKNOWN, 2, D3D11_DSV_DIMENSION_TEXTURE1D,
       DXGI_FORMAT_D32_FLOAT, 1, {1}},
      {"depth 2D of a typeless family", k2D, 1, 1, ds, DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_UNKNOWN, 2,
       D3D11_DSV_DIMENSION_TEXTURE2D, DXGI_FORMAT_D24_UNORM_S8_UINT, 1, {1}},
      {"depth 2D of a depth format", k2D, 1, 1, ds, DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_UNKNOWN, 2,
       D3D11_DSV_DIMENSION_TEXTURE2D, DXGI_FORMAT_D32_FLOAT, 1, {1}},
      {"depth 2D array, format given", k2D, 3, 1, ds, DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_D32_FLOAT, 2,
       D3D11_DSV_DIMENSION_TEXTURE2DARRAY, DXGI_FORMAT_D32_FLOAT, 3, {1, 1, 1}},
      {"depth multisampled array", k2D, 2, 4, ds, DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_UNKNOWN, 2,
       D3D11_DSV_DIMENSION_TEXTURE2DMSARRAY, DXGI_FORMAT_D32_FLOAT, 2, {1, 1}},
  };
  for (const Case& c : cases) {
    Com<ID3D11Resource> resource;
    // Direct3D allows a multisampled texture only one mip. The others get two, so that a non-zero
    // mip can be requested and a dropped argument would be noticed.
    const UINT mips = c.samples > 1 ? 1 : 2;
    if (c.kind == k1D) {
      const D3D11_TEXTURE1D_DESC desc{8, mips, c.arrayOrDepth, c.resourceFormat, D3D11_USAGE_DEFAULT, c.bind, 0, 0};
      ASSERT_EQ(device->CreateTexture1D(&desc, nullptr, reinterpret_cast<ID3D11Texture1D**>(&resource)), S_OK)
          << c.name;
    } else if (c.kind == k2D) {
      const D3D11_TEXTURE2D_DESC desc{
          8, 8, mips, c.arrayOrDepth, c.resourceFormat, {c.samples, 0}, D3D11_USAGE_DEFAULT, c.bind, 0, 0};
      ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, reinterpret_cast<ID3D11Texture2D**>(&resource)), S_OK)
          << c.name;
    } else {
      // Depth comes before the mip count here, whereas the array descriptions put the mip count
      // first. At mip 1 the depth of 4 shrinks to 2, so slice 1 still exists.
      const D3D11_TEXTURE3D_DESC desc{
          8, 8, c.arrayOrDepth, mips, c.resourceFormat, D3D11_USAGE_DEFAULT, c.bind, 0, 0};
      ASSERT_EQ(device->CreateTexture3D(&desc, nullptr, reinterpret_cast<ID3D11Texture3D**>(&resource)), S_OK)
          << c.name;
    }
    const UINT mip = c.samples > 1 ? 0 : 1;
    Com<ID3D11View> view;
    EXPECT_EQ(CreateRenderTargetOrDepthStencilView(&view, device.Get(), resource.Get(), c.requested, mip, 1, 1),
              c.expectedKind)
        << c.name;
    ASSERT_NE(view.Get(), nullptr) << c.name;
    UINT dimension = 0;
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    UINT words[3] = {};
    if (c.expectedKind == 1) {
      Com<ID3D11RenderTargetView> typed;
      // The query confirms that the object really is of the reported kind. It also adds a
      // reference, which `typed` drops at the end of the block.
      ASSERT_EQ(view->QueryInterface(IID_ID3D11RenderTargetView, reinterpret_cast<void**>(&typed)), S_OK) << c.name;
      D3D11_RENDER_TARGET_VIEW_DESC d{};
      typed->GetDesc(&d);
      dimension = d.ViewDimension;
      format = d.Format;
      std::memcpy(words, &d.Texture1DArray, sizeof(words));
    } else {
      Com<ID3D11DepthStencilView> typed;
      ASSERT_EQ(view->QueryInterface(IID_ID3D11DepthStencilView, reinterpret_cast<void**>(&typed)), S_OK) << c.name;
      D3D11_DEPTH_STENCIL_VIEW_DESC d{};
      typed->GetDesc(&d);
      dimension = d.ViewDimension;
      format = d.Format;
      // The kit must not make the depth view read-only on its own.
      EXPECT_EQ(d.Flags, 0u) << c.name;
      std::memcpy(words, &d.Texture1DArray, sizeof(words));
    }
    EXPECT_EQ(dimension, c.expectedDimension) << c.name;
    EXPECT_EQ(format, c.expectedFormat) << c.name;
    // Only the words that the layout defines are compared. A multisampled 2D view has none, and a
    // multisampled array has two, the first slice and the count.
    for (UINT i = 0; i < c.wordCount; ++i) EXPECT_EQ(words[i], c.expectedWords[i]) << c.name << " word " << i;
  }
}
