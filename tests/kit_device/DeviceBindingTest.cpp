/*
 * Exercises how the device records render targets, depth surfaces and textures, how it turns
 * viewports and scissors into context state, and what its legacy state setters answer. Results are
 * read from three sides: the getters of `kit`, the getters of the Direct3D context, and the
 * journal of context calls that StartJournal begins and Calls filters by name. Reference counts
 * show whether a slot holds or has dropped its object, so the order of set, get and count matters.
 * Several tests change what is bound as they go, and later steps build on that state.
 */
#include "KitDeviceFixture.h"

using namespace PPFX;

namespace {

// Plain pointers without references, good for comparing identities only while the context or
// another owner keeps the views alive.
struct BoundTargets {
  std::vector<ID3D11RenderTargetView*> colors;
  ID3D11DepthStencilView* depth = nullptr;
};

// What the context has bound, without keeping references.
BoundTargets ReadBoundTargets(ID3D11DeviceContext* context) {
  ID3D11RenderTargetView* views[8] = {};
  ID3D11DepthStencilView* depth = nullptr;
  context->OMGetRenderTargets(8, views, &depth);
  BoundTargets bound;
  for (ID3D11RenderTargetView* view : views) {
    // Null slots are pushed too, so `colors` has eight entries and an index equals its slot
    // number. OMGetRenderTargets adds a reference to each view it returns, which has to be given
    // back here or the views would leak.
    bound.colors.push_back(view);
    if (view != nullptr) view->Release();
  }
  bound.depth = depth;
  if (depth != nullptr) depth->Release();
  return bound;
}

}  // namespace

TEST_F(KitDeviceTest, TargetGettersCheckTheirArguments) {
  Kit<IGPUSurface> surface;
  // Colour slots run from 0 to 7, so 8 is the first index out of range.
  EXPECT_EQ(kit->GetRenderTarget(8, &surface), E_INVALIDARG);
  EXPECT_EQ(kit->GetRenderTarget(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(kit->GetDepthStencilSurface(nullptr), E_INVALIDARG);
  // Unlike the two getters above, this one accepts a null out pointer and still succeeds.
  EXPECT_EQ(kit->GetBackBuffer(nullptr), S_OK);
  // An index in range with nothing recorded has its own error code, and the out pointer stays
  // null.
  EXPECT_EQ(kit->GetRenderTarget(3, &surface), PFX_E_EMPTY_SLOT);
  EXPECT_EQ(surface.Get(), nullptr);
  EXPECT_EQ(kit->SetRenderTarget(8, nullptr), E_INVALIDARG);

  Kit<IGPUBaseTexture> texture;
  EXPECT_EQ(kit->GetTexture(16, &texture), E_INVALIDARG);
  EXPECT_EQ(kit->GetTexture(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(kit->GetTexture(15, &texture), PFX_E_EMPTY_SLOT);
  EXPECT_EQ(kit->SetTexture(16, nullptr), E_INVALIDARG);
}

TEST_F(KitDeviceTest, TextureStagesHoldReferencesUntilReplacedOrTheDeviceGoes) {
  IGPUTexture* texture = nullptr;
  ASSERT_EQ(kit->CreateTexture(4, 4, 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, &texture, 0), S_OK);
  ASSERT_EQ(kit->SetTexture(3, texture), S_OK);
  // One reference from creation and one held by stage 3.
  EXPECT_EQ(texture->GetRefCount(), 2);
  {
    Kit<IGPUBaseTexture> got;
    ASSERT_EQ(kit->GetTexture(3, &got), S_OK);
    EXPECT_EQ(got.Get(), texture);
    EXPECT_EQ(texture->GetRefCount(), 3);
  }
  ASSERT_EQ(kit->SetTexture(3, nullptr), S_OK);
  EXPECT_EQ(texture->GetRefCount(), 1);

  // A texture still recorded when the device goes is released with it.
  ASSERT_EQ(kit->SetTexture(5, texture), S_OK);
  // Stage 5 now holds the last reference, so the texture lives until the device's own release lets
  // it go.
  texture->Release();
  EXPECT_EQ(kit->Release(), 0);
  kit = nullptr;
}

TEST_F(KitDeviceTest, SetRenderTargetBindsTheFramebufferAndSetsTheViewport) {
  Kit<IGPUSurface> target;
  ASSERT_EQ(kit->CreateRenderTarget(8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, &target, 0), S_OK);
  StartJournal();
  ASSERT_EQ(kit->SetRenderTarget(0, target.Get()), S_OK);
  EXPECT_EQ(Calls("OMSetRenderTargets"),
            std::vector<std::string>{"1, [" + Id(target->GetD3DRenderTargetView()) + "], null"});
  // The viewport follows the surface size, 8 by 4, with the full depth range from 0 to 1.
  EXPECT_EQ(Calls("RSSetViewports"), std::vector<std::string>{"1, [{0, 0, 8, 4, 0, 1}]"});
  EXPECT_EQ(target->GetRefCount(), 2);

  // Without a surface only index 0 touches the context.
  aids->ClearJournal();
  ASSERT_EQ(kit->SetRenderTarget(2, target.Get()), S_OK);
  ASSERT_EQ(kit->SetRenderTarget(2, nullptr), S_OK);
  EXPECT_EQ(Calls("OMSetRenderTargets").size(), 1u);  // the bind of entry 2 only
  // Slot 2 took a reference and gave it back, so what remains is the test's own and the one of
  // slot 0.
  EXPECT_EQ(target->GetRefCount(), 2);

  // Clearing index 0 empties the whole output stage, the depth view included, as the read-back
  // below checks.
  ASSERT_EQ(kit->SetRenderTarget(0, nullptr), S_OK);
  EXPECT_EQ(target->GetRefCount(), 1);
  const BoundTargets bound = ReadBoundTargets(context.Get());
  for (ID3D11RenderTargetView* view : bound.colors) EXPECT_EQ(view, nullptr);
  EXPECT_EQ(bound.depth, nullptr);
  // Nothing to clear without a colour target.
  EXPECT_EQ(kit->Clear(GPUCLEAR_COLOR, 0xFFFFFFFFu, 1.0f, 0), E_UNEXPECTED);
}

TEST_F(KitDeviceTest, SetDepthStencilSurfaceOfNullUnbindsOnlyTheDepthView) {
  BindContextTargets();
  Kit<IGPUSurface> depth;
  ASSERT_EQ(kit->GetDepthStencilSurface(&depth), S_OK);
  ASSERT_EQ(kit->SetDepthStencilSurface(nullptr), S_OK);
  EXPECT_EQ(depth->GetRefCount(), 2);  // the device's wrapper and this one
  const BoundTargets bound = ReadBoundTargets(context.Get());
  EXPECT_EQ(bound.colors[0], backBufferView.Get());
  EXPECT_EQ(bound.depth, nullptr);

  // Recording a depth surface binds nothing by itself.
  ASSERT_EQ(kit->SetDepthStencilSurface(depth.Get()), S_OK);
  // The third reference belongs to the recorded slot, which had let go of its own when null was
  // set.
  EXPECT_EQ(depth->GetRefCount(), 3);
  EXPECT_EQ(ReadBoundTargets(context.Get()).depth, nullptr);
  Kit<IGPUSurface> got;
  ASSERT_EQ(kit->GetDepthStencilSurface(&got), S_OK);
  EXPECT_EQ(got.Get(), depth.Get());
}

TEST_F(KitDeviceTest, ViewportReadBackRoundsToNearest) {
  struct Case {
    float x, y, width, height;
    uint32_t ex, ey, ewidth, eheight;
  };
  // An exact half goes down: 0.5 reads back as 0 and 1.5 as 1, so neither adding a half and
  // truncating nor rounding halves to even would pass. Just above the half, 10.50001 goes up to
  // 11. A negative origin such as -3 is clamped to 0, since the fields are unsigned.
  const Case cases[] = {
      {0.5f, 0.5f, 99.6f, 99.6f, 0, 0, 100, 100},
      {1.5f, 2.49f, 10.50001f, 7.0f, 1, 2, 11, 7},
      {-3.0f, 0.0f, 0.4f, 0.0f, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const D3D11_VIEWPORT viewport{c.x, c.y, c.width, c.height, 0.25f, 0.75f};
    // The viewport goes to the context directly, so that GetViewport has fractions to convert;
    // SetViewport could only pass on whole numbers.
    context->RSSetViewports(1, &viewport);
    GPUViewport read{};
    ASSERT_EQ(kit->GetViewport(&read), S_OK);
    EXPECT_EQ(read.X, c.ex) << c.x;
    EXPECT_EQ(read.Y, c.ey) << c.y;
    EXPECT_EQ(read.Width, c.ewidth) << c.width;
    EXPECT_EQ(read.Height, c.eheight) << c.height;
    EXPECT_EQ(read.MinZ, 0.25f);
    EXPECT_EQ(read.MaxZ, 0.75f);
  }
  EXPECT_EQ(kit->GetViewport(nullptr), E_INVALIDARG);
  EXPECT_EQ(kit->SetViewport(nullptr), E_INVALIDARG);
}

TEST_F(KitDeviceTest, ScissorTakesTheRectangleOrTheViewport) {
  auto readScissor = [&] {
    UINT count = 1;
    D3D11_RECT rect{};
    context->RSGetScissorRects(&count, &rect);
    return std::vector<LONG>{rect.left, rect.top, rect.right, rect.bottom};
  };
  const GPUViewport area{1, 2, 3, 4, 0.0f, 1.0f};
  ASSERT_EQ(kit->SetScissor(&area), S_OK);
  // The area is an origin with a size, while the scissor is a pair of corners: right is 1 + 3 = 4
  // and bottom is 2 + 4 = 6.
  EXPECT_EQ(readScissor(), (std::vector<LONG>{1, 2, 4, 6}));
  const D3D11_RECT rect{5, 6, 7, 8};
  ASSERT_EQ(kit->SetScissorRect(&rect), S_OK);
  EXPECT_EQ(readScissor(), (std::vector<LONG>{5, 6, 7, 8}));

  const GPUViewport viewport{2, 1, 10, 5, 0.0f, 1.0f};
  ASSERT_EQ(kit->SetViewport(&viewport), S_OK);
  ASSERT_EQ(kit->SetScissorRect(nullptr), S_OK);
  EXPECT_EQ(readScissor(), (std::vector<LONG>{2, 1, 12, 6}));
  // Moves the scissor away from the viewport first, so the null call below has to set it again to
  // pass.
  ASSERT_EQ(kit->SetScissor(&area), S_OK);
  ASSERT_EQ(kit->SetScissor(nullptr), S_OK);
  EXPECT_EQ(readScissor(), (std::vector<LONG>{2, 1, 12, 6}));
}

TEST_F(KitDeviceTest, UnsupportedFixedFunctionStatesWarnThrottled) {
  struct Case {
    const char* message;
    HRESULT (*call)(IGPUDevice*);
  };
  const Case cases[] = {
      {"IGPUDevice::ApplyRenderState_DepthTestEnable() is not supported.\n",
       [](IGPUDevice* d) { return d->ApplyRenderState_DepthTestEnable(1); }},
      {"IGPUDevice::ApplyRenderState_DepthFunc() is not supported.\n",
       [](IGPUDevice* d) { return d->ApplyRenderState_DepthFunc(4); }},
      {"IGPUDevice::ApplyRenderState_AlphaFunc() is not supported.\n",
       [](IGPUDevice* d) { return d->ApplyRenderState_AlphaFunc(5, 0.5f); }},
  };
  for (const Case& c : cases) {
    std::vector<int> warnedCalls;
    // 230 calls are just enough to see the pattern twice: a warning on call 1, on call 26, and
    // then on every hundredth call after that. Each setter keeps its own count, as each case
    // starts again at 1.
    for (int call = 1; call <= 230; ++call) {
      // Cleared before each call, so that a match can only come from this one.
      Win32Testing::ClearDebugOutput();
      EXPECT_EQ(c.call(kit), E_NOTIMPL);
      if (CountOutput(c.message) != 0) warnedCalls.push_back(call);
    }
    EXPECT_EQ(warnedCalls, (std::vector<int>{1, 26, 126, 226})) << c.message;
  }
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(kit->ApplyRenderState_AlphaTestEnable(1), S_FALSE);
  EXPECT_EQ(Win32Testing::GetDebugOutputCallCount(), 0u);

  // Warnings switched off: still counted, never written.
  const uint32_t warnings = s_uiMessageWarning;
  s_uiMessageWarning = 0;
  // A new device is needed because `kit` has already used up 230 DepthFunc calls and would be
  // silent on the next one anyway. Here the first call runs with warnings off and the second with
  // them on. Had the first gone uncounted, the second would count as call 1 and write its message.
  IGPUDevice* fresh = IGPUDevice::CreateDevice(nullptr, context.Get());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->ApplyRenderState_DepthFunc(1), E_NOTIMPL);
  s_uiMessageWarning = warnings;
  EXPECT_EQ(fresh->ApplyRenderState_DepthFunc(1), E_NOTIMPL);
  EXPECT_EQ(CountOutput("ApplyRenderState_DepthFunc"), 0u);
  fresh->Release();
  // CreateDevice had made `fresh` the current device; the test ends with none current.
  s_pCurrentGPUDevice = nullptr;
}

TEST_F(KitDeviceTest, LegacySettersDoNothingAndAnswerOne) {
  StartJournal();
  EXPECT_EQ(kit->ApplyRenderState_ColorWriteEnable(8), S_FALSE);
  EXPECT_EQ(kit->ApplyRenderState_AlphaBlendEnable(1), S_FALSE);
  EXPECT_EQ(kit->ApplyRenderState_DestBlend(5, 6), S_FALSE);
  EXPECT_EQ(kit->ApplyRenderState_BlendFactor(1, 1, 1, 1), S_FALSE);
  EXPECT_EQ(kit->ApplyLegacyRenderStateDefaults(1), S_FALSE);
  EXPECT_EQ(kit->ApplyRenderState_ScissorTestEnable(1), S_FALSE);
  EXPECT_EQ(kit->ApplyRenderState_SRGBWriteEnable(1), S_FALSE);
  // S_FALSE is a success code, so callers testing with FAILED carry on. The empty journal shows
  // that no context call was made.
  EXPECT_TRUE(aids->GetJournal().empty());
}

TEST_F(KitDeviceTest, ResetInputAssemblerEmptiesLayoutAndAll32Streams) {
  StartJournal();
  ASSERT_EQ(kit->ResetInputAssembler(), S_OK);
  EXPECT_EQ(Calls("IASetInputLayout"), std::vector<std::string>{"null"});
  const std::vector<std::string> streams = Calls("IASetVertexBuffers");
  ASSERT_EQ(streams.size(), 1u);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test:
  // first slot 0, 32 buffers, and a list that begins with null.
  EXPECT_EQ(streams[0].rfind("0, 32, [null, ", 0), 0u) << streams[0];
}

TEST_F(KitDeviceTest, DrawPrimitivesSetsItsTopologyBeforeItDraws) {
  StartJournal();
  ASSERT_EQ(kit->DrawPrimitives(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, 4, 2), S_OK);
  ASSERT_EQ(kit->DrawPrimitives(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 3, 0), S_OK);
  std::vector<std::string> sequence;
  // Calls returns one call name at a time and would lose the order between the two, so the journal
  // is walked directly.
  for (const d3d11sw::JournalEntry& entry : aids->GetJournal()) {
    if (entry.call == "IASetPrimitiveTopology" || entry.call == "Draw") sequence.push_back(entry.call + " " + entry.args);
  }
  EXPECT_EQ(sequence, (std::vector<std::string>{
                          "IASetPrimitiveTopology " + std::to_string(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP),
                          "Draw 4, 2",
                          "IASetPrimitiveTopology " + std::to_string(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST),
                          "Draw 3, 0",
                      }));
  // The table passed to unbind every shader resource of a stage in one call holds only nulls.
  ID3D11ShaderResourceView* const* nulls = kit->GetNullShaderResourceViews();
  EXPECT_TRUE(std::all_of(nulls, nulls + GPUDEVICE_NULL_SHADER_RESOURCE_COUNT,
                          [](ID3D11ShaderResourceView* view) { return view == nullptr; }));
  EXPECT_EQ(GPUDEVICE_NULL_SHADER_RESOURCE_COUNT, 128u);
}
