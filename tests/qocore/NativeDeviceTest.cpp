#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DeviceReadBack.h"
#include "DeviceFixture.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "qocore/Canvas.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"

namespace {

using Qo::Eva::EmCanvas;
using Qo::Eva::EmCanvasPortfolio;
using Qo::Eva::EmResult;
using Qo::GE::Engine;
using qotest::ReadBack;
using qotest::Texel;

struct NativeDeviceTest : qotest::DeviceFixture {
  // The current reference count of a COM object.
  static ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
  }
};

TEST_F(NativeDeviceTest, TheRecordHoldsTheImmediateContextAndTheBackBuffer) {
  const ULONG deviceReferences = References(d3dDevice), contextReferences = References(d3dContext);
  EXPECT_EQ(Engine::GetInstance()->GetNativeDevice().immediateContext, nullptr);
  EXPECT_EQ(Engine::GetInstance()->GetBackBuffer(0), nullptr);
  ASSERT_TRUE(Engine::GetInstance()->AttachNativeDevice(d3dDevice, d3dContext));
  const Qo::GE::NativeDeviceRecord record = Engine::GetInstance()->GetNativeDevice();
  EXPECT_EQ(record.device, d3dDevice);
  EXPECT_EQ(record.immediateContext, d3dContext);
  ID3D11RenderTargetView* backBuffer = Engine::GetInstance()->GetBackBuffer(0);
  ASSERT_NE(backBuffer, nullptr);
  EXPECT_EQ(Engine::GetInstance()->GetBackBuffer(1), nullptr);
  D3D11_RENDER_TARGET_VIEW_DESC view{};
  backBuffer->GetDesc(&view);
  EXPECT_EQ(view.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  D3D11_TEXTURE2D_DESC texture{};
  Engine::GetInstance()->GetBackBufferTexture()->GetDesc(&texture);
  EXPECT_EQ(texture.Width, Qo::Afx::IFramework::GetInstance()->GetClientWidth());
  EXPECT_EQ(texture.Height, Qo::Afx::IFramework::GetInstance()->GetClientHeight());

  Create({0, 0, 1, 0, 0, {}});
  Engine::GetInstance()->DetachNativeDevice();
  EXPECT_EQ(Engine::GetInstance()->GetNativeDevice().device, nullptr);
  EXPECT_EQ(Engine::GetInstance()->GetBackBuffer(0), nullptr);
  // The references the engine took are given back (leaked device objects show in the leak check).
  EXPECT_EQ(References(d3dDevice), deviceReferences);
  EXPECT_EQ(References(d3dContext), contextReferences);
}

TEST_F(NativeDeviceTest, ForeignOrMissingContextsAreRefused) {
  ID3D11Device* other = nullptr;
  ID3D11DeviceContext* otherContext = nullptr;
  ASSERT_EQ(D3D11SWCreateDevice(0, &other, nullptr, &otherContext), S_OK);
  EXPECT_FALSE(Engine::GetInstance()->AttachNativeDevice(d3dDevice, otherContext));
  EXPECT_FALSE(Engine::GetInstance()->AttachNativeDevice(nullptr, d3dContext));
  EXPECT_FALSE(Engine::GetInstance()->AttachNativeDevice(d3dDevice, nullptr));
  EXPECT_EQ(Engine::GetInstance()->GetNativeDevice().device, nullptr);
  otherContext->Release();
  other->Release();
}

// Canvases made before the device get their objects when it is attached; later ones at once.
TEST_F(NativeDeviceTest, CanvasesAreTexturesWithViewsOfTheirKind) {
  const uint32_t early = Create({0, 1, 0, 16, 8, {}});
  ASSERT_EQ(EmCanvasPortfolio::GetInstance()->GetCanvas(early)->GetTexture(), nullptr);
  ASSERT_TRUE(Engine::GetInstance()->AttachNativeDevice(d3dDevice, d3dContext));
  const uint32_t depth = Create({2, 7, 0, 16, 8, {}});
  const uint32_t depth32 = Create({2, 9, 0, 16, 8, {}});

  const struct {
    uint32_t handle;
    DXGI_FORMAT texture, target, shaderView;
    bool depth;
  } cases[] = {
      {early, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT, false},
      {depth, DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_R24_UNORM_X8_TYPELESS, true},
      {depth32, DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_R32_FLOAT, true},
  };
  for (const auto& c : cases) {
    const EmCanvas* canvas = EmCanvasPortfolio::GetInstance()->GetCanvas(c.handle);
    ASSERT_NE(canvas->GetTexture(), nullptr);
    D3D11_TEXTURE2D_DESC texture{};
    canvas->GetTexture()->GetDesc(&texture);
    EXPECT_EQ(texture.Format, c.texture);
    EXPECT_EQ(texture.Width, 16u);
    EXPECT_EQ(texture.Height, 8u);
    D3D11_SHADER_RESOURCE_VIEW_DESC shaderView{};
    ASSERT_NE(canvas->GetTextureBuffer(), nullptr);
    canvas->GetTextureBuffer()->GetDesc(&shaderView);
    EXPECT_EQ(shaderView.Format, c.shaderView);
    if (c.depth) {
      EXPECT_EQ(canvas->GetTargetBuffer(), nullptr);
      D3D11_DEPTH_STENCIL_VIEW_DESC view{};
      ASSERT_NE(canvas->GetDepthStencilBuffer(), nullptr);
      canvas->GetDepthStencilBuffer()->GetDesc(&view);
      EXPECT_EQ(view.Format, c.target);
    } else {
      EXPECT_EQ(canvas->GetDepthStencilBuffer(), nullptr);
      D3D11_RENDER_TARGET_VIEW_DESC view{};
      ASSERT_NE(canvas->GetTargetBuffer(), nullptr);
      canvas->GetTargetBuffer()->GetDesc(&view);
      EXPECT_EQ(view.Format, c.target);
    }
  }

  // A recreation makes new objects of the new size; a detach takes them back.
  EmResult result = 1;
  EmCanvasPortfolio::GetInstance()->RecreateCanvas(early, {0, 0, 0, 4, 2, {}}, result);
  ASSERT_EQ(result, 0);
  D3D11_TEXTURE2D_DESC texture{};
  EmCanvasPortfolio::GetInstance()->GetCanvas(early)->GetTexture()->GetDesc(&texture);
  EXPECT_EQ(texture.Width, 4u);
  EXPECT_EQ(texture.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  Engine::GetInstance()->DetachNativeDevice();
  EXPECT_EQ(EmCanvasPortfolio::GetInstance()->GetCanvasesWithoutDeviceObjects(), 3u);
}

// A host takes a back buffer of another size while the device is detached. At the attach every
// canvas sized from the screen takes the client area of that moment, as the back buffer does, and
// gets objects of that size; a canvas of its own size keeps it. A new client area while the device
// stays attached moves nothing until the next attach, or the recreation of such a canvas.
TEST_F(NativeDeviceTest, ScreenSizedCanvasesTakeTheClientAreaAtEachAttach) {
  Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
  // The framework outlives the test: its client area goes back as it was, whatever fails.
  struct ClientArea {
    Qo::Afx::IFramework* framework;
    uint32_t width = framework->GetClientWidth(), height = framework->GetClientHeight();
    ~ClientArea() { framework->SetClientSize(width, height); }
  } keep{framework};
  ASSERT_TRUE(framework->SetClientSize(16, 8));
  const Qo::Eva::EmCanvasDesc kDescs[] = {
      {0, 0, 1, 0, 0, {}},  // the client area
      {2, 7, 2, 0, 0, {}},  // half of it, a depth canvas
      {0, 1, 3, 0, 0, {}},  // a quarter
      {3, 9, 0, 5, 3, {}},  // its own size
  };
  uint32_t handles[4];
  for (size_t i = 0; i < 4; ++i) handles[i] = Create(kDescs[i]);

  const struct {
    uint32_t width, height;
    uint32_t sizes[4][2];
  } kAttaches[] = {
      {16, 8, {{16, 8}, {8, 4}, {4, 2}, {5, 3}}},
      {6, 2, {{6, 2}, {3, 1}, {1, 1}, {5, 3}}},  // a part is at least one pixel
      {1, 1, {{1, 1}, {1, 1}, {1, 1}, {5, 3}}},
      {40, 20, {{40, 20}, {20, 10}, {10, 5}, {5, 3}}},
  };
  auto expectSizes = [&](const uint32_t(&sizes)[4][2]) {
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << "canvas " << i);
      const EmCanvas* canvas = EmCanvasPortfolio::GetInstance()->GetCanvas(handles[i]);
      ASSERT_NE(canvas, nullptr);
      uint32_t width = 0, height = 0;
      canvas->GetPixelSizeRT(width, height);
      EXPECT_EQ(width, sizes[i][0]);
      EXPECT_EQ(height, sizes[i][1]);
      EmCanvasPortfolio::CanvasRecord record{};
      ASSERT_TRUE(EmCanvasPortfolio::GetInstance()->GetRecord(handles[i], record));
      EXPECT_EQ(record.width, sizes[i][0]);
      EXPECT_EQ(record.height, sizes[i][1]);
      ASSERT_NE(canvas->GetTexture(), nullptr);
      ASSERT_NE(canvas->GetTextureBuffer(), nullptr);
      D3D11_TEXTURE2D_DESC texture{};
      canvas->GetTexture()->GetDesc(&texture);
      EXPECT_EQ(texture.Width, sizes[i][0]);
      EXPECT_EQ(texture.Height, sizes[i][1]);
    }
  };
  for (const auto& attach : kAttaches) {
    SCOPED_TRACE(testing::Message() << "client " << attach.width << " x " << attach.height);
    Engine::GetInstance()->DetachNativeDevice();
    ASSERT_TRUE(framework->SetClientSize(attach.width, attach.height));
    ASSERT_TRUE(Engine::GetInstance()->AttachNativeDevice(d3dDevice, d3dContext));
    D3D11_TEXTURE2D_DESC back{};
    Engine::GetInstance()->GetBackBufferTexture()->GetDesc(&back);
    EXPECT_EQ(back.Width, attach.width);
    EXPECT_EQ(back.Height, attach.height);
    expectSizes(attach.sizes);
    EXPECT_EQ(EmCanvasPortfolio::GetInstance()->GetCanvasesWithoutDeviceObjects(), 0u);
  }

  ASSERT_TRUE(framework->SetClientSize(12, 12));
  expectSizes(kAttaches[3].sizes);
  EmResult result = 1;
  EmCanvasPortfolio::GetInstance()->RecreateCanvas(handles[0], kDescs[0], result);
  ASSERT_EQ(result, 0);
  D3D11_TEXTURE2D_DESC texture{};
  EmCanvasPortfolio::GetInstance()->GetCanvas(handles[0])->GetTexture()->GetDesc(&texture);
  EXPECT_EQ(texture.Width, 12u);
  EXPECT_EQ(texture.Height, 12u);
}

// Device side of the frame test: filled by the user command from the canvas it reads back.
std::vector<uint8_t> g_seen;
uint32_t ReadCanvasOnDevice(const uint64_t* command) {
  uint32_t handle = 0;
  std::memcpy(&handle, command + 2, sizeof(handle));
  const EmCanvas* canvas = EmCanvasPortfolio::GetInstance()->GetCanvas(handle);
  ID3D11DeviceContext* context = Engine::GetInstance()->GetNativeDevice().immediateContext;
  if (canvas == nullptr || context == nullptr) return 1;
  g_seen = ReadBack(context, canvas->GetTexture());
  return 0;
}

// A frame on draw context 0: the canvas is cleared whole, then a part of it through a smaller
// viewport; a user command recorded first but played last reads it through the native context.
TEST_F(NativeDeviceTest, PlaybackClearsCanvasesBeforeALaterUserCommandReadsThem) {
  ASSERT_TRUE(Engine::GetInstance()->AttachNativeDevice(d3dDevice, d3dContext));
  const uint32_t canvas = Create({0, 0, 0, 16, 8, {}});
  const uint32_t id = Engine::GetInstance()->RegisterUserCommand(ReadCanvasOnDevice);
  ASSERT_LT(id, Engine::kMaxUserCommands);
  const uint64_t clearedBefore = Qo::StandIn::GetExecutionCounters().clearedTargets;

  device->BeginCommandBuffer();
  device->ApplyPrioritySet(0, 55, 0, 0);
  void* payload = device->GetGeDevice()->SetUserCommand(id, 4);
  std::memcpy(payload, &canvas, sizeof(canvas));
  device->ApplyPrioritySet(0, 29, 0, 0);
  EmCanvasPortfolio::GetInstance()->SetRenderTarget(draw, 0, canvas);
  device->SetViewport({0, 0, 16, 8, 0.0f, 1.0f});
  device->ClearBuffer(0x0F, 0xFF336699u, 1.0f, 0);
  device->SetViewport({4, 2, 8, 4, 0.0f, 1.0f});
  device->ClearBuffer(0x0F, 0x80FF0000u, 1.0f, 0);
  device->EndCommandBuffer();
  Engine::GetInstance()->Playback();
  Engine::GetInstance()->RemoveUserCommand(id);

  ASSERT_EQ(g_seen.size(), 16u * 8u * 4u);
  const uint32_t outside = 0xFF996633u;  // R 0x33, G 0x66, B 0x99, A 0xFF in memory order
  const uint32_t inside = 0x800000FFu;   // R 0xFF, A 0x80
  const struct {
    UINT x, y;
    uint32_t texel;
  } probes[] = {{0, 0, outside}, {15, 7, outside}, {3, 2, outside}, {4, 2, inside},
                {11, 5, inside}, {12, 5, outside}, {11, 6, outside}};
  for (const auto& p : probes) EXPECT_EQ(Texel(g_seen, 16, p.x, p.y), p.texel) << p.x << "," << p.y;
  EXPECT_EQ(Qo::StandIn::GetExecutionCounters().clearedTargets - clearedBefore, 2u);
}

TEST_F(NativeDeviceTest, AfterResetRenderTargetClearsReachTheBackBuffer) {
  Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
  ASSERT_TRUE(framework->SetClientSize(16, 8));
  ASSERT_TRUE(Engine::GetInstance()->AttachNativeDevice(d3dDevice, d3dContext));
  const uint32_t canvas = Create({0, 0, 0, 16, 8, {}});
  device->BeginCommandBuffer();
  EmCanvasPortfolio::GetInstance()->SetRenderTarget(draw, 0, canvas);
  device->SetViewport({0, 0, 16, 8, 0.0f, 1.0f});
  device->ClearBuffer(0x3F, 0xFF0000FFu, 1.0f, 0);
  device->ResetRenderTarget();
  device->ClearBuffer(0x3F, 0xFF00FF00u, 1.0f, 0);
  device->EndCommandBuffer();
  Engine::GetInstance()->Playback();
  framework->SetClientSize(1280, 720);

  const std::vector<uint8_t> back = ReadBack(d3dContext, Engine::GetInstance()->GetBackBufferTexture());
  const std::vector<uint8_t> target =
      ReadBack(d3dContext, EmCanvasPortfolio::GetInstance()->GetCanvas(canvas)->GetTexture());
  ASSERT_EQ(back.size(), 16u * 8u * 4u);
  ASSERT_EQ(target.size(), 16u * 8u * 4u);
  EXPECT_EQ(Texel(back, 16, 15, 7), 0xFF00FF00u);    // green
  EXPECT_EQ(Texel(target, 16, 15, 7), 0xFFFF0000u);  // blue, in memory order R, G, B, A
}

TEST_F(NativeDeviceTest, DepthClearsOfTheWholeViewAndPartsThatCannotBeDone) {
  ASSERT_TRUE(Engine::GetInstance()->AttachNativeDevice(d3dDevice, d3dContext));
  const uint32_t depth = Create({2, 9, 0, 8, 8, {}});
  const auto before = Qo::StandIn::GetExecutionCounters();
  device->BeginCommandBuffer();
  EmCanvasPortfolio::GetInstance()->SetDepthStencil(draw, depth);
  device->SetViewport({0, 0, 8, 8, 0.0f, 1.0f});
  device->ClearBuffer(0x30, 0, 0.25f, 0);
  device->SetViewport({0, 0, 4, 4, 0.0f, 1.0f});
  device->ClearBuffer(0x10, 0, 1.0f, 0);
  device->EndCommandBuffer();
  Engine::GetInstance()->Playback();

  const std::vector<uint8_t> bytes =
      ReadBack(d3dContext, EmCanvasPortfolio::GetInstance()->GetCanvas(depth)->GetTexture());
  ASSERT_EQ(bytes.size(), 8u * 8u * 4u);
  float value = 0.0f;
  std::memcpy(&value, bytes.data(), sizeof(value));
  EXPECT_EQ(value, 0.25f);  // the partial clear to 1.0 was not done
  const auto counters = Qo::StandIn::GetExecutionCounters();
  EXPECT_EQ(counters.clearedTargets - before.clearedTargets, 1u);
  EXPECT_EQ(counters.partialDepthClears - before.partialDepthClears, 1u);
}

}  // namespace
