// The device's debug checks: what a hazard and a use of a released object report (the call, the
// object with what it is, and the frame), and that the reports follow the switch.
#include <functional>
#include <string>
#include <vector>

#include "DebugReports.h"
#include "DeviceFixture.h"
#include "d3d11swdebug.h"

namespace {

namespace debug = d3d11sw::debug;

constexpr uint64_t kFrame = 41;

struct DebugChecksTest : DeviceTest {
  void SetUp() override {
    DeviceTest::SetUp();
    // What is still pending belongs to the listener, not to this test's reads below.
    debugchecks::Collect();
    previous = debug::SetFrameSource([] { return kFrame; });
  }
  void TearDown() override {
    debug::SetFrameSource(previous);
    debug::SetEnabled(true);
    DeviceTest::TearDown();
  }

  Com<ID3D11Buffer> MakeStructuredBuffer(UINT bytes, UINT stride) {
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = bytes;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
    desc.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
    desc.StructureByteStride = stride;
    Com<ID3D11Buffer> buffer;
    EXPECT_EQ(device->CreateBuffer(&desc, nullptr, &buffer), S_OK);
    return buffer;
  }

  // The reports made since the last call, taken from the device so that their fields can be read.
  static std::vector<debug::Report> Take() { return debug::TakeReports(); }

  std::string Id(IUnknown* object) const { return "#" + std::to_string(aids->GetObjectId(object)); }

  debug::FrameSource previous = nullptr;
};

// Each way a hazard arises reports once, with the binding call, the view in the journal's form
// with its format and its resource, the frame, and the stage and slot by name with the output.
TEST_F(DebugChecksTest, HazardsReportTheCallTheViewAndTheFrame) {
  auto texture = MakeTexture2D(8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
  Com<ID3D11ShaderResourceView> srv;
  Com<ID3D11RenderTargetView> rtv;
  ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &srv), S_OK);
  ASSERT_EQ(device->CreateRenderTargetView(texture.Get(), nullptr, &rtv), S_OK);
  auto buffer = MakeStructuredBuffer(64, 4);
  Com<ID3D11ShaderResourceView> bufferView;
  ASSERT_EQ(device->CreateShaderResourceView(buffer.Get(), nullptr, &bufferView), S_OK);
  auto uav = MakeUav(buffer.Get(), 0, 16, 0);
  ID3D11ShaderResourceView* view = srv.Get();
  ID3D11ShaderResourceView* structured = bufferView.Get();
  ID3D11RenderTargetView* target = rtv.Get();
  ID3D11UnorderedAccessView* output = uav.Get();

  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* call;
    IUnknown* view;
    const char* where;   // stage and slot, and what became of the view
    IUnknown* overlaps;  // the output it meets
    const char* resource;
  };
  const Case cases[] = {
      {"a view bound under a target",
       [&] {
         context->OMSetRenderTargets(1, &target, nullptr);
         context->PSSetShaderResources(2, 1, &view);
       },
       "PSSetShaderResources", view, "PS slot 2 read as null", target, "2D texture 8x4"},
      {"a target bound over a view",
       [&] {
         context->VSSetShaderResources(127, 1, &view);
         context->OMSetRenderTargets(1, &target, nullptr);
       },
       "OMSetRenderTargets", view, "VS slot 127 unbound", target, "2D texture 8x4"},
      {"a compute view bound over a view",
       [&] {
         context->PSSetShaderResources(0, 1, &structured);
         context->CSSetUnorderedAccessViews(0, 1, &output, nullptr);
       },
       "CSSetUnorderedAccessViews", structured, "PS slot 0 unbound", output, "buffer of 64 bytes"},
      {"a view bound under a compute view",
       [&] {
         context->CSSetUnorderedAccessViews(0, 1, &output, nullptr);
         context->CSSetShaderResources(3, 1, &structured);
       },
       "CSSetShaderResources", structured, "CS slot 3 read as null", output, "buffer of 64 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    context->ClearState();
    const UINT hazards = aids->GetHazardCount();
    c.plant();
    const auto reports = Take();
    // A report for each hazard the device counts.
    EXPECT_EQ(aids->GetHazardCount(), hazards + 1);
    ASSERT_EQ(reports.size(), 1u);
    const debug::Report& r = reports[0];
    EXPECT_EQ(r.kind, debug::Kind::Hazard);
    EXPECT_EQ(r.call, c.call);
    EXPECT_EQ(r.frame, kFrame);
    EXPECT_EQ(r.object.rfind(Id(c.view) + " shader-resource view", 0), 0u) << r.object;
    EXPECT_NE(r.object.find(c.resource), std::string::npos) << r.object;
    EXPECT_NE(r.detail.find(c.where), std::string::npos) << r.detail;
    EXPECT_NE(r.detail.find("output " + Id(c.overlaps)), std::string::npos) << r.detail;
    const std::string line = debug::Describe(r);
    for (const std::string& part : {std::string("hazard"), std::string(c.call), Id(c.view), std::string("frame 41")}) {
      EXPECT_NE(line.find(part), std::string::npos) << line;
    }
  }
  context->ClearState();
}

// A call naming an object the caller has released, alive only through a binding or a view of it,
// reports the call and the object; while the caller still holds it the same call reports nothing.
// The call itself does what it did before: the checks only watch.
TEST_F(DebugChecksTest, AUseOfAReleasedObjectReportsTheCallAndTheObject) {
  struct Case {
    const char* what;
    const char* call;
    const char* kind;
    // Makes the object and binds it (or a view of it) so that the device keeps it; answers it.
    std::function<IUnknown*()> make;
    std::function<void(IUnknown*)> use;
  };
  Com<ID3D11Texture2D> keptTexture;
  Com<ID3D11ShaderResourceView> keptView;
  const Case cases[] = {
      {"a bound view", "PSSetShaderResources", "shader-resource view",
       [&]() -> IUnknown* {
         keptTexture = MakeTexture2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
         ID3D11ShaderResourceView* view = nullptr;
         EXPECT_EQ(device->CreateShaderResourceView(keptTexture.Get(), nullptr, &view), S_OK);
         context->PSSetShaderResources(0, 1, &view);
         return view;
       },
       [&](IUnknown* object) {
         auto* view = static_cast<ID3D11ShaderResourceView*>(object);
         context->PSSetShaderResources(1, 1, &view);
       }},
      {"a texture with a view of it", "CopyResource", "2D texture 4x4",
       [&]() -> IUnknown* {
         ID3D11Texture2D* texture = MakeTexture2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE).Detach();
         EXPECT_EQ(device->CreateShaderResourceView(texture, nullptr, &keptView), S_OK);
         keptTexture = MakeTexture2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
         return texture;
       },
       [&](IUnknown* object) { context->CopyResource(keptTexture.Get(), static_cast<ID3D11Texture2D*>(object)); }},
      {"a texture made a view of", "CreateShaderResourceView", "2D texture 4x4",
       [&]() -> IUnknown* {
         ID3D11Texture2D* texture = MakeTexture2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE).Detach();
         EXPECT_EQ(device->CreateShaderResourceView(texture, nullptr, &keptView), S_OK);
         return texture;
       },
       [&](IUnknown* object) {
         Com<ID3D11ShaderResourceView> another;
         EXPECT_EQ(device->CreateShaderResourceView(static_cast<ID3D11Texture2D*>(object), nullptr, &another), S_OK);
       }},
      {"a bound sampler", "PSSetSamplers", "sampler",
       [&]() -> IUnknown* {
         D3D11_SAMPLER_DESC desc{};
         desc.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
         desc.AddressU = desc.AddressV = desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
         desc.MaxLOD = 1000.0f;
         ID3D11SamplerState* sampler = nullptr;
         EXPECT_EQ(device->CreateSamplerState(&desc, &sampler), S_OK);
         context->PSSetSamplers(0, 1, &sampler);
         return sampler;
       },
       [&](IUnknown* object) {
         auto* sampler = static_cast<ID3D11SamplerState*>(object);
         context->PSSetSamplers(2, 1, &sampler);
       }},
      {"a bound state", "RSSetState", "rasterizer state",
       [&]() -> IUnknown* {
         D3D11_RASTERIZER_DESC desc{};
         desc.FillMode = D3D11_FILL_SOLID;
         desc.CullMode = D3D11_CULL_NONE;
         desc.DepthClipEnable = TRUE;
         ID3D11RasterizerState* state = nullptr;
         EXPECT_EQ(device->CreateRasterizerState(&desc, &state), S_OK);
         context->RSSetState(state);
         return state;
       },
       [&](IUnknown* object) { context->RSSetState(static_cast<ID3D11RasterizerState*>(object)); }},
      {"a bound target", "ClearRenderTargetView", "render-target view",
       [&]() -> IUnknown* {
         keptTexture = MakeTexture2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
         ID3D11RenderTargetView* target = nullptr;
         EXPECT_EQ(device->CreateRenderTargetView(keptTexture.Get(), nullptr, &target), S_OK);
         context->OMSetRenderTargets(1, &target, nullptr);
         return target;
       },
       [&](IUnknown* object) {
         const float colour[4] = {0.5f, 0.25f, 0.0f, 1.0f};
         context->ClearRenderTargetView(static_cast<ID3D11RenderTargetView*>(object), colour);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    context->ClearState();
    IUnknown* object = c.make();
    ASSERT_NE(object, nullptr);
    const std::string id = Id(object);
    c.use(object);
    EXPECT_TRUE(Take().empty()) << "held by the caller";
    const UINT refused = aids->GetRefusedCallCount();
    EXPECT_EQ(object->Release(), 0u);
    c.use(object);
    const auto reports = Take();
    ASSERT_EQ(reports.size(), 1u);
    const debug::Report& r = reports[0];
    EXPECT_EQ(r.kind, debug::Kind::ReleasedObject);
    EXPECT_EQ(r.call, c.call);
    EXPECT_EQ(r.frame, kFrame);
    EXPECT_EQ(r.object.rfind(id + " " + c.kind, 0), 0u) << r.object;
    EXPECT_NE(debug::Describe(r).find("released object"), std::string::npos);
    EXPECT_EQ(aids->GetRefusedCallCount(), refused);
    // Only the device's references are left; they go with the bindings.
    context->ClearState();
    keptView.Reset();
    keptTexture.Reset();
  }
}

TEST_F(DebugChecksTest, NothingIsReportedWhileTheChecksAreOff) {
  auto texture = MakeTexture2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
  Com<ID3D11ShaderResourceView> srv;
  Com<ID3D11RenderTargetView> rtv;
  ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &srv), S_OK);
  ASSERT_EQ(device->CreateRenderTargetView(texture.Get(), nullptr, &rtv), S_OK);
  ID3D11ShaderResourceView* view = srv.Get();
  ID3D11RenderTargetView* target = rtv.Get();
  debug::SetEnabled(false);
  context->PSSetShaderResources(0, 1, &view);
  context->OMSetRenderTargets(1, &target, nullptr);
  debug::SetEnabled(true);
  EXPECT_EQ(aids->GetHazardCount(), 1u);
  EXPECT_TRUE(Take().empty());
  // On again, the same hazard reports.
  {
    debugchecks::ExpectDebugReports hazards(debugchecks::kHazard, 1);
    context->PSSetShaderResources(0, 1, &view);
  }
  EXPECT_EQ(aids->GetHazardCount(), 2u);
}

}  // namespace
