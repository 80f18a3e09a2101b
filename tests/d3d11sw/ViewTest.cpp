// Views of every dimension: creation, resolved descriptions and refusals.
#include "DeviceFixture.h"

namespace {

// Passed as a mip or W-slice count, the all-ones value asks for everything from the start position
// to the end. The device stores the real count, so GetDesc never gives this value back in these
// tests.
constexpr UINT kAll = static_cast<UINT>(-1);

// Googletest builds a fresh fixture for each test, so every test gets its own resources. Most have
// typeless formats, which makes the view description decide how the bits are read. The expected
// numbers in the tests depend on the sizes chosen in SetUp, so the two must change together.
struct ViewTest : DeviceTest {
  void SetUp() override {
    DeviceTest::SetUp();
    const UINT colour = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    // Zero mip levels ask for the full chain: a width of 64 gives 7 levels (64 down to 1), here
    // with 4 slices. A view from mip 2 to the end therefore has 5.
    const D3D11_TEXTURE1D_DESC d1{64, 0, 4, DXGI_FORMAT_R8G8B8A8_TYPELESS, D3D11_USAGE_DEFAULT, colour, 0, 0};
    ASSERT_EQ(device->CreateTexture1D(&d1, nullptr, &tex1d), S_OK);
    const D3D11_TEXTURE1D_DESC d1depth{64, 1, 2, DXGI_FORMAT_R32_TYPELESS, D3D11_USAGE_DEFAULT,
                                       D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE, 0, 0};
    ASSERT_EQ(device->CreateTexture1D(&d1depth, nullptr, &tex1dDepth), S_OK);
    // The last three arguments are samples, mip levels and slices. The full chain of 256x128 has 9
    // levels, counted from the larger side, and there are 6 slices.
    tex2d = MakeTexture2D(256, 128, DXGI_FORMAT_R8G8B8A8_TYPELESS, colour, D3D11_USAGE_DEFAULT, 0, 1, 0, 6);
    // Four samples, a single level and two slices. Multisample views have no mip fields, so only
    // the slice range varies in the cases.
    tex2dMs = MakeTexture2D(64, 64, DXGI_FORMAT_R16G16B16A16_FLOAT, colour, D3D11_USAGE_DEFAULT, 0, 4, 1, 2);
    depth2d = MakeTexture2D(64, 64, DXGI_FORMAT_R24G8_TYPELESS, D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE,
                            D3D11_USAGE_DEFAULT, 0, 1, 1, 3);
    depthMs = MakeTexture2D(64, 64, DXGI_FORMAT_R32G8X24_TYPELESS, D3D11_BIND_DEPTH_STENCIL, D3D11_USAGE_DEFAULT, 0,
                            4, 1, 2);
    // Six faces of 32x32 with a full chain of 6 levels. The format is fully typed, so a view may
    // leave its own format unknown and take this one.
    const D3D11_TEXTURE2D_DESC cubeDesc{32, 32, 0, 6, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, colour,
                                        0, D3D11_RESOURCE_MISC_TEXTURECUBE};
    ASSERT_EQ(device->CreateTexture2D(&cubeDesc, nullptr, &cube), S_OK);
    // The full chain of 32x16x8 has 6 levels. Depth halves along with the other sides, so mip 1
    // has 4 W slices.
    const D3D11_TEXTURE3D_DESC d3{32, 16, 8, 0, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_USAGE_DEFAULT, colour, 0, 0};
    ASSERT_EQ(device->CreateTexture3D(&d3, nullptr, &tex3d), S_OK);
    // 256 bytes hold 64 elements of R32_FLOAT, the limit that the buffer cases reach or pass.
    const D3D11_BUFFER_DESC db{256, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, 0, 0,
                               0};
    ASSERT_EQ(device->CreateBuffer(&db, nullptr, &buffer), S_OK);
  }

  // Fills the description through its Texture2DArray union member, whatever the dimension. The
  // words a to d then mean first mip, mip count, first slice and slice count for arrays, but first
  // element and element count for buffers, and first slice and slice count for multisample arrays.
  // Writing all four words also leaves unused ones at zero, which the bytewise comparison relies
  // on.
  D3D11_SHADER_RESOURCE_VIEW_DESC Srv(DXGI_FORMAT format, D3D11_SRV_DIMENSION dimension, UINT a = 0, UINT b = 0,
                                      UINT c = 0, UINT d = 0) {
    D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
    desc.Format = format;
    desc.ViewDimension = dimension;
    desc.Texture2DArray = {a, b, c, d};
    return desc;
  }

  // Members of the derived fixture are destroyed before those of its base, so these references go
  // before anything DeviceTest holds.
  Com<ID3D11Texture1D> tex1d, tex1dDepth;
  Com<ID3D11Texture2D> tex2d, tex2dMs, depth2d, depthMs, cube;
  Com<ID3D11Texture3D> tex3d;
  Com<ID3D11Buffer> buffer;
};

TEST_F(ViewTest, ShaderResourceViewsResolveAndRoundTrip) {
  struct Case {
    const char* what;
    ID3D11Resource* resource;
    D3D11_SHADER_RESOURCE_VIEW_DESC desc;
    D3D11_SHADER_RESOURCE_VIEW_DESC expected;  // what GetDesc gives back
  };
  const DXGI_FORMAT rgba = DXGI_FORMAT_R8G8B8A8_UNORM;
  // Where a case asks for all levels, the expected count is the chain length less the first mip: 7
  // - 2 = 5 for the 1D array, 9 - 0 = 9 for the 2D array, 6 - 1 = 5 for the cube and the 3D
  // texture. The cube case also expects the unknown format to be replaced by the resource's.
  const Case cases[] = {
      {"buffer", buffer.Get(), Srv(DXGI_FORMAT_R32_FLOAT, D3D11_SRV_DIMENSION_BUFFER, 4, 60),
       Srv(DXGI_FORMAT_R32_FLOAT, D3D11_SRV_DIMENSION_BUFFER, 4, 60)},
      {"1D", tex1dDepth.Get(), Srv(DXGI_FORMAT_R32_FLOAT, D3D11_SRV_DIMENSION_TEXTURE1DARRAY, 0, kAll, 1, 1),
       Srv(DXGI_FORMAT_R32_FLOAT, D3D11_SRV_DIMENSION_TEXTURE1DARRAY, 0, 1, 1, 1)},
      {"1D array", tex1d.Get(), Srv(rgba, D3D11_SRV_DIMENSION_TEXTURE1DARRAY, 2, kAll, 1, 3),
       Srv(rgba, D3D11_SRV_DIMENSION_TEXTURE1DARRAY, 2, 5, 1, 3)},
      {"2D array, all levels", tex2d.Get(), Srv(rgba, D3D11_SRV_DIMENSION_TEXTURE2DARRAY, 0, kAll, 0, 6),
       Srv(rgba, D3D11_SRV_DIMENSION_TEXTURE2DARRAY, 0, 9, 0, 6)},
      {"2D multisample array", tex2dMs.Get(),
       Srv(DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY, 1, 1),
       Srv(DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY, 1, 1)},
      {"depth read through its view format", depth2d.Get(),
       Srv(DXGI_FORMAT_R24_UNORM_X8_TYPELESS, D3D11_SRV_DIMENSION_TEXTURE2DARRAY, 0, kAll, 2, 1),
       Srv(DXGI_FORMAT_R24_UNORM_X8_TYPELESS, D3D11_SRV_DIMENSION_TEXTURE2DARRAY, 0, 1, 2, 1)},
      {"cube, format from the resource", cube.Get(), Srv(DXGI_FORMAT_UNKNOWN, D3D11_SRV_DIMENSION_TEXTURECUBE, 1, kAll),
       Srv(rgba, D3D11_SRV_DIMENSION_TEXTURECUBE, 1, 5)},
      {"3D", tex3d.Get(), Srv(DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_SRV_DIMENSION_TEXTURE3D, 1, kAll),
       Srv(DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_SRV_DIMENSION_TEXTURE3D, 1, 5)},
  };
  for (const Case& c : cases) {
    Com<ID3D11ShaderResourceView> view;
    // A failure ends the test here, because the next steps call through the view.
    ASSERT_EQ(device->CreateShaderResourceView(c.resource, &c.desc, &view), S_OK) << c.what;
    D3D11_SHADER_RESOURCE_VIEW_DESC back;
    view->GetDesc(&back);
    // The comparison covers the whole structure, so union words that the dimension does not use
    // must come back as zero too.
    EXPECT_EQ(std::memcmp(&back, &c.expected, sizeof(back)), 0) << c.what;
    Com<ID3D11Resource> resource;
    // GetResource hands out a new reference, which the smart pointer releases at the end of the
    // pass. The view must return the very object it was created from.
    view->GetResource(&resource);
    EXPECT_EQ(resource.Get(), c.resource) << c.what;
  }
}

TEST_F(ViewTest, TwoDimensionalTextureViewAtEveryMip) {
  // A single 2D texture: mip levels -1 from mip 2 leave 7 of its 9 levels.
  auto single = MakeTexture2D(256, 128, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT,
                              0, 1, 0);
  D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  desc.Texture2D = {2, kAll};
  Com<ID3D11ShaderResourceView> view;
  ASSERT_EQ(device->CreateShaderResourceView(single.Get(), &desc, &view), S_OK);
  view->GetDesc(&desc);
  EXPECT_EQ(desc.Texture2D.MipLevels, 7u);
  // Without a description the view covers the whole resource.
  Com<ID3D11ShaderResourceView> whole;
  // This works because the texture has a typed format. The same call on the typeless tex2d is
  // refused in RefusedViews.
  ASSERT_EQ(device->CreateShaderResourceView(single.Get(), nullptr, &whole), S_OK);
  whole->GetDesc(&desc);
  EXPECT_EQ(desc.ViewDimension, D3D11_SRV_DIMENSION_TEXTURE2D);
  EXPECT_EQ(desc.Texture2D.MostDetailedMip, 0u);
  EXPECT_EQ(desc.Texture2D.MipLevels, 9u);
}

TEST_F(ViewTest, TargetViewsRoundTrip) {
  struct RtvCase {
    const char* what;
    ID3D11Resource* resource;
    D3D11_RENDER_TARGET_VIEW_DESC desc;
    // Zero means that the description must come back unchanged. Any other value is the W-slice
    // count that replaces kAll.
    UINT expectedWSize;
  };
  // The three words are mip, first slice and slice count for arrays, first element and count for
  // buffers, first slice and count for multisample arrays, and mip, first W slice and W count for
  // 3D.
  const auto rtv = [](DXGI_FORMAT format, D3D11_RTV_DIMENSION dimension, UINT a = 0, UINT b = 0, UINT c = 0) {
    D3D11_RENDER_TARGET_VIEW_DESC desc{};
    desc.Format = format;
    desc.ViewDimension = dimension;
    desc.Texture2DArray = {a, b, c};
    return desc;
  };
  const DXGI_FORMAT rgba = DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, half = DXGI_FORMAT_R16G16B16A16_FLOAT;
  // Mip 1 of the 3D texture has 8 / 2 = 4 W slices, so starting at slice 1 leaves 3. The 2D array
  // case takes the last of six slices, and the buffer case spans all 64 elements.
  const RtvCase cases[] = {
      {"buffer", buffer.Get(), rtv(DXGI_FORMAT_R32_FLOAT, D3D11_RTV_DIMENSION_BUFFER, 0, 64), 0},
      {"1D array", tex1d.Get(), rtv(rgba, D3D11_RTV_DIMENSION_TEXTURE1DARRAY, 3, 1, 2), 0},
      {"2D array at mip 4", tex2d.Get(), rtv(rgba, D3D11_RTV_DIMENSION_TEXTURE2DARRAY, 4, 5, 1), 0},
      {"2D multisample", tex2dMs.Get(), rtv(half, D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY, 0, 2), 0},
      {"3D, all W slices of mip 1", tex3d.Get(), rtv(half, D3D11_RTV_DIMENSION_TEXTURE3D, 1, 1, kAll), 3},
  };
  for (const RtvCase& c : cases) {
    Com<ID3D11RenderTargetView> view;
    ASSERT_EQ(device->CreateRenderTargetView(c.resource, &c.desc, &view), S_OK) << c.what;
    D3D11_RENDER_TARGET_VIEW_DESC back;
    view->GetDesc(&back);
    D3D11_RENDER_TARGET_VIEW_DESC expected = c.desc;
    if (c.expectedWSize) expected.Texture3D.WSize = c.expectedWSize;
    EXPECT_EQ(std::memcmp(&back, &expected, sizeof(back)), 0) << c.what;
  }

  // No expected value is needed: these cases give explicit counts, so each description must come
  // back as it went in.
  struct DsvCase {
    const char* what;
    ID3D11Resource* resource;
    D3D11_DEPTH_STENCIL_VIEW_DESC desc;
  };
  const auto dsv = [](DXGI_FORMAT format, D3D11_DSV_DIMENSION dimension, UINT flags, UINT a = 0, UINT b = 0,
                      UINT c = 0) {
    D3D11_DEPTH_STENCIL_VIEW_DESC desc{};
    desc.Format = format;
    desc.ViewDimension = dimension;
    desc.Flags = flags;
    desc.Texture2DArray = {a, b, c};
    return desc;
  };
  // Each typeless resource is viewed through the depth format of its own family. The multisample
  // case has no mip word, so its 0 and 2 are first slice and slice count.
  const DsvCase dsvCases[] = {
      {"1D array", tex1dDepth.Get(), dsv(DXGI_FORMAT_D32_FLOAT, D3D11_DSV_DIMENSION_TEXTURE1DARRAY, 0, 0, 0, 2)},
      {"2D array slice 2", depth2d.Get(), dsv(DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_DSV_DIMENSION_TEXTURE2DARRAY, 0, 0, 2, 1)},
      {"read-only 2D", depth2d.Get(),
       dsv(DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_DSV_DIMENSION_TEXTURE2DARRAY, D3D11_DSV_READ_ONLY_DEPTH, 0, 0, 3)},
      {"multisample array", depthMs.Get(),
       dsv(DXGI_FORMAT_D32_FLOAT_S8X24_UINT, D3D11_DSV_DIMENSION_TEXTURE2DMSARRAY, 0, 0, 2)},
  };
  for (const DsvCase& c : dsvCases) {
    Com<ID3D11DepthStencilView> view;
    ASSERT_EQ(device->CreateDepthStencilView(c.resource, &c.desc, &view), S_OK) << c.what;
    D3D11_DEPTH_STENCIL_VIEW_DESC back;
    view->GetDesc(&back);
    EXPECT_EQ(std::memcmp(&back, &c.desc, sizeof(back)), 0) << c.what;
  }
}

TEST_F(ViewTest, RefusedViews) {
  const DXGI_FORMAT rgba = DXGI_FORMAT_R8G8B8A8_UNORM;
  auto noShaderBind = MakeTexture2D(8, 8, rgba, D3D11_BIND_RENDER_TARGET);
  // A staging texture can have no bind flags, so it cannot be viewed by the pipeline at all.
  auto staging = MakeTexture2D(8, 8, rgba, 0, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ);
  struct Case {
    const char* what;
    ID3D11Resource* resource;
    D3D11_SHADER_RESOURCE_VIEW_DESC desc;
  };
  // Each case should break one rule. Mips 8 and 9 pass a chain that ends at 8, slices 5 and 6 pass
  // an array that ends at 5, and elements 60 to 67 pass a buffer of 64. The cube array and
  // extended buffer cases stay within range, so it is the dimension itself that is refused.
  const Case cases[] = {
      {"no shader-resource bind flag", noShaderBind.Get(), Srv(rgba, D3D11_SRV_DIMENSION_TEXTURE2D, 0, 1)},
      {"staging texture", staging.Get(), Srv(rgba, D3D11_SRV_DIMENSION_TEXTURE2D, 0, 1)},
      {"typeless view format", tex2d.Get(), Srv(DXGI_FORMAT_R8G8B8A8_TYPELESS, D3D11_SRV_DIMENSION_TEXTURE2DARRAY, 0, 1, 0, 1)},
      {"format of another family", tex2d.Get(), Srv(DXGI_FORMAT_R32_FLOAT, D3D11_SRV_DIMENSION_TEXTURE2DARRAY, 0, 1, 0, 1)},
      {"depth plane read as depth format", depth2d.Get(),
       Srv(DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_SRV_DIMENSION_TEXTURE2DARRAY, 0, 1, 0, 1)},
      {"mips beyond the chain", tex2d.Get(), Srv(rgba, D3D11_SRV_DIMENSION_TEXTURE2DARRAY, 8, 2, 0, 1)},
      {"slices beyond the array", tex2d.Get(), Srv(rgba, D3D11_SRV_DIMENSION_TEXTURE2DARRAY, 0, 1, 5, 2)},
      {"zero mip levels", tex2d.Get(), Srv(rgba, D3D11_SRV_DIMENSION_TEXTURE2DARRAY, 0, 0, 0, 1)},
      {"2D view of a multisample texture", tex2dMs.Get(),
       Srv(DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_SRV_DIMENSION_TEXTURE2D, 0, 1)},
      {"cube view of a non-cube", tex2d.Get(), Srv(rgba, D3D11_SRV_DIMENSION_TEXTURECUBE, 0, 1)},
      {"cube array", cube.Get(), Srv(rgba, D3D11_SRV_DIMENSION_TEXTURECUBEARRAY, 0, 1, 0, 1)},
      {"extended buffer", buffer.Get(), Srv(DXGI_FORMAT_R32_FLOAT, D3D11_SRV_DIMENSION_BUFFEREX, 0, 4)},
      {"buffer elements beyond the end", buffer.Get(), Srv(DXGI_FORMAT_R32_FLOAT, D3D11_SRV_DIMENSION_BUFFER, 60, 8)},
      {"unknown dimension", tex2d.Get(), Srv(rgba, D3D11_SRV_DIMENSION_UNKNOWN)},
  };
  for (const Case& c : cases) {
    // Starting from null and checking afterwards shows that a refused call hands out no view.
    ID3D11ShaderResourceView* view = nullptr;
    EXPECT_EQ(device->CreateShaderResourceView(c.resource, &c.desc, &view), E_INVALIDARG) << c.what;
    EXPECT_EQ(view, nullptr) << c.what;
  }
  // A typeless resource needs a description that names a format.
  Com<ID3D11ShaderResourceView> view;
  EXPECT_EQ(device->CreateShaderResourceView(tex2d.Get(), nullptr, &view), E_INVALIDARG);

  D3D11_RENDER_TARGET_VIEW_DESC rtv{};
  rtv.Format = DXGI_FORMAT_R24_UNORM_X8_TYPELESS;
  rtv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
  Com<ID3D11RenderTargetView> target;
  // depth2d was created without the render-target bind flag.
  EXPECT_EQ(device->CreateRenderTargetView(depth2d.Get(), &rtv, &target), E_INVALIDARG);
  // Format and dimension now suit tex3d, which leaves the W range as the only reason to refuse.
  rtv.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
  rtv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE3D;
  rtv.Texture3D = {0, 6, 4};  // W slices 6..9 of a depth of 8
  EXPECT_EQ(device->CreateRenderTargetView(tex3d.Get(), &rtv, &target), E_INVALIDARG);

  D3D11_DEPTH_STENCIL_VIEW_DESC dsv{};
  dsv.Format = DXGI_FORMAT_D32_FLOAT;
  dsv.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE1D;
  dsv.Flags = D3D11_DSV_READ_ONLY_STENCIL;  // no stencil plane to be read-only
  Com<ID3D11DepthStencilView> depthView;
  EXPECT_EQ(device->CreateDepthStencilView(tex1dDepth.Get(), &dsv, &depthView), E_INVALIDARG);
  // tex2d lacks the depth-stencil bind flag, and its typeless format gives a null description
  // nothing to resolve to.
  EXPECT_EQ(device->CreateDepthStencilView(tex2d.Get(), nullptr, &depthView), E_INVALIDARG);
}

}  // namespace
