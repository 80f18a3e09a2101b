// Reference counting of every object kind: Release returns the new count, getters add a
// reference, bindings keep released objects alive, and everything reaches zero.
#include "DeviceFixture.h"

namespace {

// The count an object has now, read without changing it.
ULONG CountOf(IUnknown* object) {
  // The answer is what Release returns, not what AddRef returns: an object at 1 goes to 2 and back
  // to 1, and 1 is reported.
  object->AddRef();
  return object->Release();
}

// The objects are held in raw pointers rather than Com, so that the test makes each Release itself
// and can check the count it returns.
TEST(RefCountTest, EveryObjectKindReleasesToZero) {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  ASSERT_EQ(D3D11SWCreateDevice(0, &device, nullptr, &context), S_OK);

  // Holds borrowed pointers: storing an object here adds no reference, so the counts checked below
  // are those the create calls handed out.
  std::vector<IUnknown*> objects;
  const D3D11_BUFFER_DESC bufferDesc{64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  ID3D11Buffer* buffer = nullptr;
  ASSERT_EQ(device->CreateBuffer(&bufferDesc, nullptr, &buffer), S_OK);
  const D3D11_TEXTURE1D_DESC desc1{8, 1, 1, DXGI_FORMAT_R8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE,
                                   0, 0};
  ID3D11Texture1D* texture1 = nullptr;
  ASSERT_EQ(device->CreateTexture1D(&desc1, nullptr, &texture1), S_OK);
  // Both bind flags are needed because the shader resource view and the render target view below
  // are made from this one texture; the depth view gets a texture of its own.
  const D3D11_TEXTURE2D_DESC desc2{8,
                                   8,
                                   1,
                                   1,
                                   DXGI_FORMAT_R8G8B8A8_UNORM,
                                   {1, 0},
                                   D3D11_USAGE_DEFAULT,
                                   D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET,
                                   0,
                                   0};
  ID3D11Texture2D* texture2 = nullptr;
  ASSERT_EQ(device->CreateTexture2D(&desc2, nullptr, &texture2), S_OK);
  const D3D11_TEXTURE2D_DESC depthDesc{
      8, 8, 1, 1, DXGI_FORMAT_D32_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_DEPTH_STENCIL, 0, 0};
  ID3D11Texture2D* depth = nullptr;
  ASSERT_EQ(device->CreateTexture2D(&depthDesc, nullptr, &depth), S_OK);
  const D3D11_TEXTURE3D_DESC desc3{4, 4, 4, 1, DXGI_FORMAT_R8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE,
                                   0, 0};
  ID3D11Texture3D* texture3 = nullptr;
  ASSERT_EQ(device->CreateTexture3D(&desc3, nullptr, &texture3), S_OK);
  ID3D11ShaderResourceView* srv = nullptr;
  ID3D11RenderTargetView* rtv = nullptr;
  ID3D11DepthStencilView* dsv = nullptr;
  ASSERT_EQ(device->CreateShaderResourceView(texture2, nullptr, &srv), S_OK);
  ASSERT_EQ(device->CreateRenderTargetView(texture2, nullptr, &rtv), S_OK);
  ASSERT_EQ(device->CreateDepthStencilView(depth, nullptr, &dsv), S_OK);
  // Blending stays disabled in the zeroed description, so only the write mask needs a value.
  D3D11_BLEND_DESC blendDesc{};
  blendDesc.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  ID3D11BlendState* blend = nullptr;
  ASSERT_EQ(device->CreateBlendState(&blendDesc, &blend), S_OK);
  const D3D11_DEPTH_STENCILOP_DESC keep{D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                        D3D11_COMPARISON_ALWAYS};
  const D3D11_DEPTH_STENCIL_DESC dsDesc{
      FALSE, D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_COMPARISON_ALWAYS, FALSE, 0xff, 0xff, keep, keep};
  ID3D11DepthStencilState* depthState = nullptr;
  ASSERT_EQ(device->CreateDepthStencilState(&dsDesc, &depthState), S_OK);
  const D3D11_RASTERIZER_DESC rsDesc{D3D11_FILL_SOLID, D3D11_CULL_NONE, TRUE, 0, 0.0f, 0.0f, FALSE, TRUE, TRUE, FALSE};
  ID3D11RasterizerState* rasterizer = nullptr;
  ASSERT_EQ(device->CreateRasterizerState(&rsDesc, &rasterizer), S_OK);
  // The filter does no comparison, so the comparison function is left at 0, which needs a cast
  // because the enumeration has no such value.
  const D3D11_SAMPLER_DESC samplerDesc{D3D11_FILTER_MIN_MAG_MIP_LINEAR,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       0.0f,
                                       1,
                                       static_cast<D3D11_COMPARISON_FUNC>(0),
                                       {0, 0, 0, 0},
                                       0.0f,
                                       D3D11_FLOAT32_MAX};
  ID3D11SamplerState* sampler = nullptr;
  ASSERT_EQ(device->CreateSamplerState(&samplerDesc, &sampler), S_OK);
  // Both elements read from slot 0; the colour starts at byte 12, right after the three 4-byte
  // floats of the position.
  const D3D11_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UINT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  ID3D11InputLayout* layout = nullptr;
  const std::vector<uint8_t> program = VertexBlobWithoutInputs();
  ASSERT_EQ(device->CreateInputLayout(elements, 2, program.data(), program.size(), &layout), S_OK);
  const D3D11_QUERY_DESC queryDesc{D3D11_QUERY_OCCLUSION, 0};
  ID3D11Query* query = nullptr;
  ASSERT_EQ(device->CreateQuery(&queryDesc, &query), S_OK);
  ID3D11DeviceContext* deferred = nullptr;
  ASSERT_EQ(device->CreateDeferredContext(0, &deferred), S_OK);
  EXPECT_EQ(deferred->GetType(), D3D11_DEVICE_CONTEXT_DEFERRED);
  EXPECT_EQ(context->GetType(), D3D11_DEVICE_CONTEXT_IMMEDIATE);
  // The device and the immediate context are left out because they are released last, after
  // everything made from them.
  objects = {buffer, texture1,   texture2,   depth,   texture3, srv,   rtv,     dsv,
             blend,  depthState, rasterizer, sampler, layout,   query, deferred};

  // A count of 1 is expected even for the two textures that views were made from: a view keeps its
  // resource alive without showing up in the count that Release reports.
  for (IUnknown* object : objects) {
    EXPECT_EQ(CountOf(object), 1u);
    // GetDevice adds a reference to the device.
    ID3D11Device* owner = nullptr;
    // QueryInterface adds a reference, so the object goes from 1 to 2 and this Release must report
    // 1 again.
    IUnknown* asUnknown = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&asUnknown)), S_OK);
    EXPECT_EQ(asUnknown->Release(), 1u);
    ID3D11DeviceChild* child = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_ID3D11DeviceChild, reinterpret_cast<void**>(&child)), S_OK);
    // The device goes from 1 to 2 here and back to 1 on the release below. It would be higher if
    // the live objects, which also keep the device alive, were counted publicly.
    child->GetDevice(&owner);
    EXPECT_EQ(owner, device);
    EXPECT_EQ(owner->Release(), 1u);
    EXPECT_EQ(child->Release(), 1u);
    // Starts as a non-null dummy, so that the null check afterwards proves the failed query
    // cleared the pointer.
    void* wrong = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(object->QueryInterface(IID_ID3D11Device, &wrong), E_NOINTERFACE);
    EXPECT_EQ(wrong, nullptr);
  }

  // A view's resource comes with a reference.
  ID3D11Resource* viewed = nullptr;
  srv->GetResource(&viewed);
  EXPECT_EQ(viewed, static_cast<ID3D11Resource*>(texture2));
  EXPECT_EQ(viewed->Release(), 1u);

  // Release returns the new count and ends every object; views keep their resource alive.
  EXPECT_EQ(texture2->AddRef(), 2u);
  EXPECT_EQ(texture2->Release(), 1u);
  // The textures come before their views in the list, so each reaches 0 while a view still uses
  // it. The pointers in the list must not be used after this loop.
  for (IUnknown* object : objects) EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(context->Release(), 0u);
  EXPECT_EQ(device->Release(), 0u);
}

TEST_F(DeviceTest, GettersAddReferencesAndBindingsKeepObjectsAlive) {
  auto texture = MakeTexture2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ID3D11RenderTargetView* rtv = nullptr;
  ASSERT_EQ(device->CreateRenderTargetView(texture.Get(), nullptr, &rtv), S_OK);
  context->OMSetRenderTargets(1, &rtv, nullptr);
  EXPECT_EQ(CountOf(rtv), 1u);  // bindings hold no public reference

  ID3D11RenderTargetView* bound[2] = {};
  // Starts non-null so that the null expected below must have been written by the getter. Two
  // targets are asked for with only one bound, so the second slot has to come back null as well.
  ID3D11DepthStencilView* depth = reinterpret_cast<ID3D11DepthStencilView*>(0x1);
  context->OMGetRenderTargets(2, bound, &depth);
  EXPECT_EQ(bound[0], rtv);
  EXPECT_EQ(bound[1], nullptr);
  EXPECT_EQ(depth, nullptr);
  // One reference is the test's own and one came from the getter; bound[0] and rtv are the same
  // object, so releasing either lowers the same count.
  EXPECT_EQ(CountOf(rtv), 2u);
  EXPECT_EQ(bound[0]->Release(), 1u);

  // Released by its owner, the bound view lives on until it is unbound.
  EXPECT_EQ(rtv->Release(), 0u);
  ID3D11RenderTargetView* still = nullptr;
  // The getter takes the public count from 0 back to 1, which is why the next Release reports 0
  // again.
  context->OMGetRenderTargets(1, &still, nullptr);
  ASSERT_EQ(still, rtv);
  D3D11_RENDER_TARGET_VIEW_DESC desc;
  // Reading the description shows that the object itself still exists, not just that the pointer
  // compares equal.
  still->GetDesc(&desc);
  EXPECT_EQ(desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(still->Release(), 0u);
  // One release too many of a view that only its binding keeps is ignored, not fatal.
  EXPECT_EQ(still->Release(), 0u);
  still->GetDesc(&desc);
  EXPECT_EQ(desc.ViewDimension, D3D11_RTV_DIMENSION_TEXTURE2D);
  // Drops the binding, the last thing keeping the view alive; rtv, bound[0] and still all point to
  // it and must not be used from here on.
  context->OMSetRenderTargets(0, nullptr, nullptr);

  ID3D11DeviceContext* immediate = nullptr;
  device->GetImmediateContext(&immediate);
  EXPECT_EQ(immediate, context.Get());
  EXPECT_EQ(immediate->Release(), 1u);
  ID3D11Device* owner = nullptr;
  context->GetDevice(&owner);
  EXPECT_EQ(owner, device.Get());
  EXPECT_EQ(owner->Release(), 1u);
}

TEST(RefCountTest, DeviceOutlivesItsPublicReferenceWhileObjectsLive) {
  ID3D11Device* device = nullptr;
  ASSERT_EQ(D3D11SWCreateDevice(0, &device, nullptr, nullptr), S_OK);
  const D3D11_BUFFER_DESC desc{16, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  ID3D11Buffer* buffer = nullptr;
  ASSERT_EQ(device->CreateBuffer(&desc, nullptr, &buffer), S_OK);
  // The count reaches 0, but the device pointer stays valid because the buffer still needs it; the
  // comparison with again below relies on that.
  EXPECT_EQ(device->Release(), 0u);
  // The buffer still reaches its device, which comes back with a reference.
  ID3D11Device* again = nullptr;
  buffer->GetDevice(&again);
  ASSERT_EQ(again, device);
  ID3D11DeviceContext* context = nullptr;
  again->GetImmediateContext(&context);
  UINT offset = 0, stride = 16;
  // The buffer is now bound in a context of the very device it keeps alive. That must not become a
  // cycle that outlives the final Release, so the buffer is deliberately left bound.
  context->IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
  EXPECT_EQ(context->Release(), 0u);
  EXPECT_EQ(again->Release(), 0u);
  EXPECT_EQ(buffer->Release(), 0u);  // the last object ends the device (the leak checker sees it)
}

}  // namespace

namespace {

TEST(CreationTest, EntryChecksItsArguments) {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  D3D_FEATURE_LEVEL level{};
  // Fails because neither a device nor a context is asked for; a null device pointer alone is
  // accepted, as the successful call below shows.
  EXPECT_EQ(D3D11SWCreateDevice(0, nullptr, &level, nullptr), E_INVALIDARG);
  EXPECT_EQ(D3D11SWCreateDevice(0x8000, &device, nullptr, &context), E_INVALIDARG);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(context, nullptr);
  // The context alone keeps the device alive; the immediate context is object #1.
  ASSERT_EQ(D3D11SWCreateDevice(D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, &level, &context), S_OK);
  EXPECT_EQ(level, D3D_FEATURE_LEVEL_11_0);
  // The caller never took a device reference, so this one moves the count from 0 to 1 and its
  // Release below returns 0, with the context still holding the device.
  context->GetDevice(&device);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetCreationFlags(), static_cast<UINT>(D3D11_CREATE_DEVICE_BGRA_SUPPORT));
  EXPECT_EQ(d3d11sw::GetTestAids(device)->GetObjectId(context), 1u);
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(context->Release(), 0u);
}

}  // namespace
