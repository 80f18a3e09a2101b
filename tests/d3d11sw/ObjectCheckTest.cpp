// Objects the device did not make, or made for another device, are told apart from its own on
// every binding and transfer call: refused, journaled as "foreign", and nothing changes.
#include <functional>
#include <string>

#include "Cast.h"
#include "ProgramFixture.h"

namespace {

// An application's own implementation of a view: never one of the device's objects.
struct ForeignView final : ID3D11ShaderResourceView {
  // Answers every interface query with failure and clears the out pointer, so a caller that probes
  // by interface learns nothing about the object and is not left with a stale pointer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  // The reference count is a constant and nothing deletes the object: the tests create it as a
  // local variable, so its scope alone ends its life. The same holds for the texture below.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // Reports no device at all, so the object cannot be matched to an owner by asking it.
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** out) override { *out = nullptr; }
  void STDMETHODCALLTYPE GetResource(ID3D11Resource** out) override { *out = nullptr; }
  void STDMETHODCALLTYPE GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC*) override {}
};

// The resource counterpart of the view above, needed because the copy calls take resources, not
// views. It answers GetType as a real 2D texture would and leaves the caller's description
// untouched in GetDesc, so its claimed dimension alone does not make it one of the device's
// textures.
struct ForeignTexture final : ID3D11Texture2D {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** out) override { *out = nullptr; }
  void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* out) override { *out = D3D11_RESOURCE_DIMENSION_TEXTURE2D; }
  void STDMETHODCALLTYPE SetEvictionPriority(UINT) override {}
  UINT STDMETHODCALLTYPE GetEvictionPriority() override { return 0; }
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC*) override {}
};

// Objects of every kind the binding calls take, made on one device.
struct ObjectSet {
  // Creation is checked with EXPECT because the fatal ASSERT macros return from the function and
  // cannot be used in a constructor. A failed call therefore leaves its member null and the test
  // goes on with the failure recorded.
  explicit ObjectSet(ID3D11Device* device) {
    // Both bind flags are set because this one texture backs the shader resource view and the
    // render target view made below.
    D3D11_TEXTURE2D_DESC desc{4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, 0};
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
    EXPECT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
    EXPECT_EQ(device->CreateRenderTargetView(texture.Get(), nullptr, &target), S_OK);
    // Constant buffer sizes must be a multiple of 16 bytes, so this is the smallest one that can
    // be made.
    D3D11_BUFFER_DESC bufferDesc{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    EXPECT_EQ(device->CreateBuffer(&bufferDesc, nullptr, &buffer), S_OK);
    D3D11_SAMPLER_DESC samplerDesc{};
    samplerDesc.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    samplerDesc.AddressU = samplerDesc.AddressV = samplerDesc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    samplerDesc.ComparisonFunc = D3D11_COMPARISON_NEVER;
    samplerDesc.MaxLOD = D3D11_FLOAT32_MAX;
    EXPECT_EQ(device->CreateSamplerState(&samplerDesc, &sampler), S_OK);
    D3D11_BLEND_DESC blendDesc{};
    blendDesc.RenderTarget[0] = {FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE,
                                 D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL};
    EXPECT_EQ(device->CreateBlendState(&blendDesc, &blend), S_OK);
    const std::vector<uint8_t> blob = testprog::Blob(testprog::kPassVertex);
    EXPECT_EQ(device->CreateVertexShader(blob.data(), blob.size(), nullptr, &vertexProgram), S_OK);
  }

  Com<ID3D11Texture2D> texture;
  Com<ID3D11ShaderResourceView> view;
  Com<ID3D11RenderTargetView> target;
  Com<ID3D11Buffer> buffer;
  Com<ID3D11SamplerState> sampler;
  Com<ID3D11BlendState> blend;
  Com<ID3D11VertexShader> vertexProgram;
};

// Holds two devices of the same implementation with an equal set of objects on each. An object in
// `theirs` has the same classes as its twin in `mine`, so only its owner can be the ground for
// refusing it.
struct ObjectCheckTest : DeviceTest {
  void SetUp() override {
    DeviceTest::SetUp();
    testprog::RegisterAll();
    ASSERT_EQ(D3D11SWCreateDevice(0, &otherDevice, nullptr, nullptr), S_OK);
    mine = std::make_unique<ObjectSet>(device.Get());
    theirs = std::make_unique<ObjectSet>(otherDevice.Get());
  }

  // Runs a call with a stranger's object: it must be refused as another device's, journaled with
  // the object as "foreign", and leave the binding read back by `bound` empty.
  void ExpectRefused(const char* call, const std::function<void()>& run, const std::function<IUnknown*()>& bound) {
    SCOPED_TRACE(call);
    // The journal is emptied first and switched off again before `bound` runs, so it holds the
    // entries of `run` alone and the read-back call does not add one.
    aids->ClearJournal();
    aids->SetJournalEnabled(true);
    // The counter keeps running across calls, so the check is on its growth by exactly one. A call
    // that refused the same object twice would fail here.
    const UINT refused = aids->GetRefusedCallCount();
    run();
    aids->SetJournalEnabled(false);
    EXPECT_EQ(aids->GetRefusedCallCount(), refused + 1);
    const auto& journal = aids->GetJournal();
    // This one is fatal because the lines below index both entries: the call as it was made, then
    // the refusal it led to.
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].call, call);
    EXPECT_NE(journal[0].args.find("foreign"), std::string::npos) << journal[0].args;
    EXPECT_EQ(journal[1].call, "Refused");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // for PSSetShaderResources the text must begin "PSSetShaderResources, object of another
    // device, ". What follows the prefix is left open.
    EXPECT_EQ(journal[1].args.rfind(std::string(call) + ", object of another device, ", 0), 0u) << journal[1].args;
    // The slot must be empty before `run`, since a binding left there earlier would also show up
    // here. Direct3D getters add a reference to what they return, so an unexpected object is
    // released to keep the failure from leaking it too.
    IUnknown* object = bound();
    EXPECT_EQ(object, nullptr);
    if (object) object->Release();
  }

  Com<ID3D11Device> otherDevice;
  std::unique_ptr<ObjectSet> mine, theirs;
};

TEST_F(ObjectCheckTest, AnotherDevicesObjectsAreRefusedOnEveryBindingCall) {
  ObjectSet& o = *theirs;
  ID3D11ShaderResourceView* views[] = {o.view.Get()};
  // Slot 127 is the last of the 128 shader resource slots of a stage, so the check is shown to
  // cover the end of the range too.
  ExpectRefused("PSSetShaderResources", [&] { context->PSSetShaderResources(127, 1, views); }, [&] {
    ID3D11ShaderResourceView* out = nullptr;
    context->PSGetShaderResources(127, 1, &out);
    return out;
  });
  ID3D11SamplerState* samplers[] = {o.sampler.Get()};
  ExpectRefused("CSSetSamplers", [&] { context->CSSetSamplers(0, 1, samplers); }, [&] {
    ID3D11SamplerState* out = nullptr;
    context->CSGetSamplers(0, 1, &out);
    return out;
  });
  ID3D11Buffer* buffers[] = {o.buffer.Get()};
  ExpectRefused("VSSetConstantBuffers", [&] { context->VSSetConstantBuffers(2, 1, buffers); }, [&] {
    ID3D11Buffer* out = nullptr;
    context->VSGetConstantBuffers(2, 1, &out);
    return out;
  });
  ExpectRefused("VSSetShader", [&] { context->VSSetShader(o.vertexProgram.Get(), nullptr, 0); }, [&] {
    ID3D11VertexShader* out = nullptr;
    context->VSGetShader(&out, nullptr, nullptr);
    return out;
  });
  ID3D11RenderTargetView* targets[] = {o.target.Get()};
  ExpectRefused("OMSetRenderTargets", [&] { context->OMSetRenderTargets(1, targets, nullptr); }, [&] {
    ID3D11RenderTargetView* out = nullptr;
    context->OMGetRenderTargets(1, &out, nullptr);
    return out;
  });
  // A null blend state stands for the default one, so null read back means that the stranger's
  // state did not take effect.
  ExpectRefused("OMSetBlendState", [&] { context->OMSetBlendState(o.blend.Get(), nullptr, ~0u); }, [&] {
    ID3D11BlendState* out = nullptr;
    context->OMGetBlendState(&out, nullptr, nullptr);
    return out;
  });
  // The same objects of this device bind.
  ID3D11ShaderResourceView* own[] = {mine->view.Get()};
  // Uses the very slot that refused the other device's view, which shows that the refusal came
  // from the object and not from the slot number.
  context->PSSetShaderResources(127, 1, own);
  ID3D11ShaderResourceView* out = nullptr;
  context->PSGetShaderResources(127, 1, &out);
  EXPECT_EQ(out, mine->view.Get());
  if (out) out->Release();
}

TEST_F(ObjectCheckTest, ObjectsTheDeviceDidNotMakeAreRefused) {
  ForeignView view;
  ID3D11ShaderResourceView* views[] = {&view};
  ExpectRefused("GSSetShaderResources", [&] { context->GSSetShaderResources(0, 1, views); }, [&] {
    ID3D11ShaderResourceView* out = nullptr;
    context->GSGetShaderResources(0, 1, &out);
    return out;
  });
  // An id of 0 marks an object that this device does not own. It is the answer both for the
  // application's own view and for a real view of the other device.
  EXPECT_EQ(aids->GetObjectId(&view), 0u);
  EXPECT_NE(aids->GetObjectId(mine->view.Get()), 0u);
  EXPECT_EQ(aids->GetObjectId(theirs->view.Get()), 0u);

  // A transfer names no binding; it is refused and the destination keeps its contents.
  ForeignTexture texture;
  // The destination is the first argument of CopyResource, so the three calls cover an unknown
  // source, an unknown destination and a source from the other device. Each must add one refusal.
  const UINT refused = aids->GetRefusedCallCount();
  context->CopyResource(mine->texture.Get(), &texture);
  context->CopyResource(&texture, mine->texture.Get());
  context->CopyResource(mine->texture.Get(), theirs->texture.Get());
  EXPECT_EQ(aids->GetRefusedCallCount(), refused + 3);
}

// The quick type test must answer as the checked cast does, for each kind of object, for another
// device's and for one the device did not make.
TEST_F(ObjectCheckTest, TypeTestsAgreeWithTheCheckedCast) {
  using namespace d3d11sw;
  ForeignView foreignView;
  ForeignTexture foreignTexture;
  // The list mixes this device's objects, one of another device, the two made by the application
  // and the context, so each cast below is tried on objects of unrelated classes as well.
  std::vector<IUnknown*> objects = {mine->texture.Get(), mine->view.Get(),   mine->target.Get(),
                                    mine->buffer.Get(),  mine->sampler.Get(), mine->blend.Get(),
                                    mine->vertexProgram.Get(), theirs->view.Get(), &foreignView, &foreignTexture,
                                    context.Get()};
  // The expected answer comes from dynamic_cast, so no table of classes has to be kept in step.
  // Comparing pointers and not just success also catches a cast that finds the right type but
  // returns the address of another base.
  for (IUnknown* object : objects) {
    EXPECT_EQ(Cast<RefCounted>(object), dynamic_cast<RefCounted*>(object));
    EXPECT_EQ(Cast<ViewCore>(object), dynamic_cast<ViewCore*>(object));
    EXPECT_EQ(Cast<ResourceCore>(object), dynamic_cast<ResourceCore*>(object));
    EXPECT_EQ(Cast<ShaderResourceView>(object), dynamic_cast<ShaderResourceView*>(object));
  }
  // The same comparison from a different static type: the starting pointer is now an
  // ID3D11Resource, and the last cast asks for a const type.
  ID3D11Resource* resources[] = {mine->texture.Get(), mine->buffer.Get(), &foreignTexture};
  for (ID3D11Resource* resource : resources) {
    EXPECT_EQ(Cast<ResourceCore>(resource), dynamic_cast<ResourceCore*>(resource));
    EXPECT_EQ(Cast<Buffer>(resource), dynamic_cast<Buffer*>(resource));
    EXPECT_EQ(Cast<const Texture2D>(resource), dynamic_cast<const Texture2D*>(resource));
  }
  ID3D11ShaderResourceView* views[] = {mine->view.Get(), &foreignView};
  for (ID3D11ShaderResourceView* view : views) {
    EXPECT_EQ(Cast<ViewCore>(view), dynamic_cast<ViewCore*>(view));
    EXPECT_EQ(Cast<RefCounted>(view), dynamic_cast<RefCounted*>(view));
  }
  EXPECT_EQ(Cast<RefCounted>(static_cast<IUnknown*>(nullptr)), nullptr);
  // A known match must give a pointer, so agreement cannot come from both casts returning null
  // throughout.
  EXPECT_NE(Cast<RefCounted>(mine->view.Get()), nullptr);
}

}  // namespace
