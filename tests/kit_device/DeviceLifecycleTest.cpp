/*
 * Follows a device from creation through reset to release: which views it wraps as its buffers,
 * what it takes from the description, which references it holds and what it logs. Creation reads
 * the back buffer, depth buffer and size from the drawing context unless the description overrides
 * them, so the tests arrange the context's bindings before they call CreateDevice. The current
 * device and the resolved description are globals that each successful creation overwrites. Tests
 * that make a second device or change a message level therefore put those globals back by hand.
 */
#include "KitDeviceFixture.h"

using namespace PPFX;

TEST_F(KitDeviceTest, CreationWrapsTheBoundTargetsAsBackAndDepthBuffer) {
  EXPECT_EQ(kit->GetRefCount(), 1);
  EXPECT_EQ(s_pCurrentGPUDevice, kit);
  EXPECT_EQ(s_GPUDeviceDesc.Width, kWidth);
  EXPECT_EQ(s_GPUDeviceDesc.Height, kHeight);
  EXPECT_EQ(kit->GetD3DDevice(), device.Get());
  EXPECT_EQ(kit->GetD3DDeviceContext(), context.Get());

  Kit<IGPUSurface> backBuffer;
  ASSERT_EQ(kit->GetBackBuffer(&backBuffer), S_OK);
  // The getter's reference goes away with `backBuffer`, and the other two last as long as the
  // device keeps its buffers.
  EXPECT_EQ(backBuffer->GetRefCount(), 3);  // the device's wrapper, colour target 0 and this getter
  EXPECT_EQ(backBuffer->GetD3DRenderTargetView(), backBufferView.Get());
  EXPECT_EQ(backBuffer->GetUsage(), GPUUSAGE_RENDERTARGET);
  GPUPixelDesc pixels{};
  ASSERT_EQ(backBuffer->GetPixelDesc(&pixels), S_OK);
  EXPECT_EQ(pixels.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(pixels.Width, kWidth);
  EXPECT_EQ(pixels.Height, kHeight);
  EXPECT_EQ(pixels.Kind, 6);

  Kit<IGPUSurface> target;
  ASSERT_EQ(kit->GetRenderTarget(0, &target), S_OK);
  EXPECT_EQ(target.Get(), backBuffer.Get());

  Kit<IGPUSurface> depth;
  ASSERT_EQ(kit->GetDepthStencilSurface(&depth), S_OK);
  EXPECT_EQ(depth->GetD3DDepthStencilView(), depthView.Get());
  EXPECT_EQ(depth->GetUsage(), GPUUSAGE_DEPTHSTENCIL);
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), 0u);  // wrapped buffers are not the kit's memory
}

TEST_F(KitDeviceTest, DescriptionSizeAndBackBufferOverrideAreTaken) {
  // The fixture's device is given up first, since `kit` is about to point to a device made from
  // another description.
  kit->Release();
  kit = nullptr;
  auto other = MakeTexture(4, 2, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  Com<ID3D11RenderTargetView> otherView;
  ASSERT_EQ(device->CreateRenderTargetView(other.Get(), nullptr, &otherView), S_OK);
  // Nothing bound: the override alone must do.
  context->OMSetRenderTargets(0, nullptr, nullptr);

  GPUDeviceDesc desc{};
  // Only the width is given. It is taken as it stands, although the overriding view is just 4
  // wide, and the height is left at 0 to be resolved.
  desc.Width = 640;
  desc.AlternateFrameCount = 2;
  desc.pD3DBackBufferView = otherView.Get();
  kit = IGPUDevice::CreateDevice(&desc, context.Get());
  ASSERT_NE(kit, nullptr);
  EXPECT_EQ(s_GPUDeviceDesc.Width, 640u);
  EXPECT_EQ(s_GPUDeviceDesc.Height, kHeight);  // 0 takes the viewport's
  Kit<IGPUSurface> backBuffer;
  ASSERT_EQ(kit->GetBackBuffer(&backBuffer), S_OK);
  EXPECT_EQ(backBuffer->GetD3DRenderTargetView(), otherView.Get());
  Kit<IGPUSurface> depth;
  // Unbinding everything also removed the depth view, and the description names no other, so the
  // slot stays empty.
  EXPECT_EQ(kit->GetDepthStencilSurface(&depth), PFX_E_EMPTY_SLOT);

  // The frame counter starts at the alternate-frame count.
  EXPECT_EQ(kit->GetAlternateFrame(), 2u);
  // The update returns the counter after adding one, starting from 2.
  EXPECT_EQ(kit->UpdateAlternateFrame(), 3u);
  EXPECT_EQ(kit->UpdateAlternateFrame(), 4u);
}

TEST_F(KitDeviceTest, CreationFailsWithoutABackBufferOrContext) {
  kit->Release();
  kit = nullptr;
  EXPECT_EQ(IGPUDevice::CreateDevice(nullptr, nullptr), nullptr);
  // The count can reach zero only because the fixture's device was released above, so a failed
  // creation that left memory behind would show here.
  EXPECT_EQ(PPFX::s_iMemoryAllocationCount, 0);

  // With no bound target and no override in the description, there is nothing to wrap as a back
  // buffer, and creation has to fail.
  context->OMSetRenderTargets(0, nullptr, nullptr);
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(IGPUDevice::CreateDevice(nullptr, context.Get()), nullptr);
  EXPECT_EQ(CountOutput("IGPUDevice::InitializeDeviceBuffers(): GetD3DDeviceBackBuffer() failed (0x80004005: E_FAIL)."
                        "\nEffective backbuffer must be set as the render target.\n"),
            1u);
  EXPECT_EQ(PPFX::s_iMemoryAllocationCount, 0);
  EXPECT_EQ(s_pCurrentGPUDevice, nullptr);
}

TEST_F(KitDeviceTest, CapabilitiesFollowTheAlternateFrameCount) {
  struct Case {
    uint32_t alternateFrames;
    uint8_t flag8, flag9, flag11;
  };
  // The step lies between 1 and 2: counts of 0 and 1 both mean a single frame in flight, while 2
  // and above turn flags 8 and 9 off and flag 11 on.
  const Case cases[] = {{0, 1, 1, 0}, {1, 1, 1, 0}, {2, 0, 0, 1}, {3, 0, 0, 1}};
  for (const Case& c : cases) {
    kit->Release();
    GPUDeviceDesc desc{};
    desc.AlternateFrameCount = c.alternateFrames;
    kit = IGPUDevice::CreateDevice(&desc, context.Get());
    ASSERT_NE(kit, nullptr);
    const GPUDeviceCaps& caps = kit->GetDeviceCaps();
    // The flags are compared by byte offset, so moving or widening a field in GPUDeviceCaps breaks
    // this test even if each name keeps its value.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&caps);
    const uint8_t expected[12] = {0, 0, 0, 1, 1, 0, 1, 0, c.flag8, c.flag9, 0, c.flag11};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(bytes[i], expected[i]) << "frames " << c.alternateFrames << " flag " << i;
    // Passes ask the device wrapper itself whether their full forms may run.
    EXPECT_TRUE(IGPUDevice::IsSupported_ShaderModel3(kit));
    // The next round's CreateDevice takes its back buffer from the context again, so the targets
    // have to be bound before the loop comes round.
    BindContextTargets();
  }
}

TEST_F(KitDeviceTest, ResetWrapsTheBuffersAgainAndKeepsTheFrameCounter) {
  // Moves the counter from 0 to 1, so that a reset that started it again would be noticed.
  kit->UpdateAlternateFrame();
  auto other = MakeTexture(4, 2, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  Com<ID3D11RenderTargetView> otherView;
  ASSERT_EQ(device->CreateRenderTargetView(other.Get(), nullptr, &otherView), S_OK);
  Kit<IGPUSurface> oldBackBuffer;
  ASSERT_EQ(kit->GetBackBuffer(&oldBackBuffer), S_OK);

  GPUDeviceDesc desc{};
  desc.pD3DBackBufferView = otherView.Get();
  ASSERT_EQ(kit->Reset(&desc), S_OK);
  // Both of the device's references are gone, the wrapper and colour target 0, which leaves only
  // the one held here. Code that keeps a back buffer across a reset therefore holds the old one.
  EXPECT_EQ(oldBackBuffer->GetRefCount(), 1);  // the device let go of the old wrapper
  Kit<IGPUSurface> backBuffer;
  ASSERT_EQ(kit->GetBackBuffer(&backBuffer), S_OK);
  EXPECT_EQ(backBuffer->GetD3DRenderTargetView(), otherView.Get());
  // The description given to Reset has a frame count of 0, yet the counter stays at 1.
  EXPECT_EQ(kit->GetAlternateFrame(), 1u);
  // The new back buffer is bound, with its size as viewport.
  GPUViewport viewport{};
  ASSERT_EQ(kit->GetViewport(&viewport), S_OK);
  EXPECT_EQ(viewport.Width, 4u);
  EXPECT_EQ(viewport.Height, 2u);

  // Dropping the buffers empties the back buffer and colour slot 0 together, and the device itself
  // stays usable for queries.
  ASSERT_EQ(kit->ReleaseDeviceBuffers(), S_OK);
  Kit<IGPUSurface> none;
  EXPECT_EQ(kit->GetBackBuffer(&none), PFX_E_EMPTY_SLOT);
  EXPECT_EQ(none.Get(), nullptr);
  EXPECT_EQ(kit->GetRenderTarget(0, &none), PFX_E_EMPTY_SLOT);
}

TEST_F(KitDeviceTest, IsSameDeviceAnswersForThisDeviceAndNull) {
  EXPECT_EQ(kit->IsSameDevice(kit), S_OK);
  // Null counts as the same device, so this check does not replace a null test.
  EXPECT_EQ(kit->IsSameDevice(nullptr), S_OK);
  IGPUDevice* other = IGPUDevice::CreateDevice(nullptr, context.Get());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(kit->IsSameDevice(other), E_FAIL);
  EXPECT_EQ(s_pCurrentGPUDevice, other);
  other->Release();
  // Destroying a device that is not the current one leaves the current one alone.
  s_pCurrentGPUDevice = kit;
  IGPUDevice* third = IGPUDevice::CreateDevice(nullptr, context.Get());
  ASSERT_NE(third, nullptr);
  // Creating `third` made it current. Without this step its release would again be that of the
  // current device, and the case meant here would not be reached.
  s_pCurrentGPUDevice = kit;
  third->Release();
  EXPECT_EQ(s_pCurrentGPUDevice, kit);
}

TEST_F(KitDeviceTest, ReportLevelDescribesWrappedBuffersAndNewSurfaces) {
  kit->Release();
  kit = nullptr;
  BindContextTargets();
  const uint32_t report = s_uiMessageReport;
  // The level has to be raised before creation, because the lines for the two wrapped buffers are
  // written while the device is being made.
  s_uiMessageReport = 1;
  Win32Testing::ClearDebugOutput();
  kit = IGPUDevice::CreateDevice(nullptr, context.Get());
  ASSERT_NE(kit, nullptr);
  IGPUSurface* target = nullptr;
  ASSERT_EQ(kit->CreateRenderTarget(8, 4, DXGI_FORMAT_R16G16B16A16_FLOAT, GPUMULTISAMPLE_NONE, 0, &target, 0x100),
            S_OK);
  target->Release();
  s_uiMessageReport = report;

  const std::string rgba8 = GetFormatName(DXGI_FORMAT_R8G8B8A8_UNORM);
  const std::string d24 = GetFormatName(DXGI_FORMAT_D24_UNORM_S8_UINT);
  const std::string rgba16 = GetFormatName(DXGI_FORMAT_R16G16B16A16_FLOAT);
  // The number in brackets is the DXGI format in hexadecimal: 0x1c is 28 for R8G8B8A8_UNORM. Usage
  // 1 marks a render target and 2 a depth buffer.
  EXPECT_EQ(CountOutput("PPFX: DevBS RT:\t  16 x    8,\t" + rgba8 +
                        " (0x001c),\tMSAA( 0x,  0),\tUsage 0x00000001,\tFlags 0x00000000\n"),
            1u)
      << Win32Testing::GetDebugOutput();
  EXPECT_EQ(CountOutput("PPFX: DevDS DS:\t  16 x    8,\t" + d24 +
                        " (0x002d),\tMSAA( 0x,  0),\tUsage 0x00000002,\tFlags 0x00000000\n"),
            1u);
  // The flags 0x100 are the last argument of CreateRenderTarget above, passed through to the
  // report.
  EXPECT_EQ(CountOutput("PPFX: RT    RT:\t   8 x    4,\t" + rgba16 +
                        " (0x000a),\tMSAA( 0x,  0),\tUsage 0x00000001,\tFlags 0x00000100\n"),
            1u);
}

namespace {

// The reference count of a COM object, without changing it.
ULONG CountOf(IUnknown* object) {
  // Release returns the count that is left, so after a matching AddRef it gives the count from
  // before the call.
  object->AddRef();
  return object->Release();
}

}  // namespace

TEST_F(KitDeviceTest, DrawingContextOverrideTakesTheDrawingAndItsBoundTargets) {
  kit->Release();
  kit = nullptr;
  Com<ID3D11DeviceContext> deferred;
  ASSERT_EQ(device->CreateDeferredContext(0, &deferred), S_OK);
  auto other = MakeTexture(4, 2, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  Com<ID3D11RenderTargetView> otherView;
  ASSERT_EQ(device->CreateRenderTargetView(other.Get(), nullptr, &otherView), S_OK);
  // A new deferred context has no targets and no viewport. Both are set here, with a size unlike
  // the fixture's, so that values taken from the wrong context would stand out.
  ID3D11RenderTargetView* views[] = {otherView.Get()};
  deferred->OMSetRenderTargets(1, views, nullptr);
  const D3D11_VIEWPORT viewport{0.0f, 0.0f, 4.0f, 2.0f, 0.0f, 1.0f};
  deferred->RSSetViewports(1, &viewport);
  // The counts are taken after the setup and before creation, so that a later difference is the
  // device's doing.
  const ULONG immediateCount = CountOf(context.Get());
  const ULONG deferredCount = CountOf(deferred.Get());

  GPUDeviceDesc desc{};
  desc.pD3DDrawingContext = deferred.Get();
  kit = IGPUDevice::CreateDevice(&desc, context.Get());
  ASSERT_NE(kit, nullptr);
  EXPECT_EQ(kit->GetD3DDeviceContext(), deferred.Get());
  EXPECT_EQ(kit->GetD3DMasterDeviceContext(), context.Get());
  // The device holds one reference on each context: on the one it draws with and on the one it was
  // given.
  EXPECT_EQ(CountOf(deferred.Get()), deferredCount + 1);
  EXPECT_EQ(CountOf(context.Get()), immediateCount + 1);
  // The back buffer, the missing depth buffer and the size all come from the drawing context.
  Kit<IGPUSurface> backBuffer;
  ASSERT_EQ(kit->GetBackBuffer(&backBuffer), S_OK);
  EXPECT_EQ(backBuffer->GetD3DRenderTargetView(), otherView.Get());
  // Wrappers are let go before the device is, so that none of them outlives it further down.
  backBuffer.Reset();
  Kit<IGPUSurface> depth;
  EXPECT_EQ(kit->GetDepthStencilSurface(&depth), PFX_E_EMPTY_SLOT);
  EXPECT_EQ(s_GPUDeviceDesc.Width, 4u);
  EXPECT_EQ(s_GPUDeviceDesc.Height, 2u);
  // Binding a target reaches the drawing context, not the given one.
  Kit<IGPUSurface> target;
  ASSERT_EQ(kit->CreateRenderTarget(4, 2, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, &target, 0), S_OK);
  ASSERT_EQ(kit->SetRenderTarget(0, target.Get()), S_OK);
  Com<ID3D11RenderTargetView> onDeferred, onImmediate;
  // These getters add a reference to the view they return, which is why both holders are reset
  // again below.
  deferred->OMGetRenderTargets(1, &onDeferred, nullptr);
  context->OMGetRenderTargets(1, &onImmediate, nullptr);
  EXPECT_EQ(onDeferred.Get(), target->GetD3DRenderTargetView());
  EXPECT_EQ(onImmediate.Get(), backBufferView.Get());
  onDeferred.Reset();
  onImmediate.Reset();
  // Takes the target out of slot 0 before the test drops its own reference, so that the surface is
  // gone by the time the device is released.
  ASSERT_EQ(kit->SetRenderTarget(0, nullptr), S_OK);
  target.Reset();

  EXPECT_EQ(kit->Release(), 0);
  kit = nullptr;
  // Both counts are back where they began, so the device returned what it took.
  EXPECT_EQ(CountOf(deferred.Get()), deferredCount);
  EXPECT_EQ(CountOf(context.Get()), immediateCount);

  // An override that is the given context itself is no override.
  desc.pD3DDrawingContext = context.Get();
  kit = IGPUDevice::CreateDevice(&desc, context.Get());
  ASSERT_NE(kit, nullptr);
  EXPECT_EQ(kit->GetD3DDeviceContext(), context.Get());
  backBuffer.Reset();
  ASSERT_EQ(kit->GetBackBuffer(&backBuffer), S_OK);
  EXPECT_EQ(backBuffer->GetD3DRenderTargetView(), backBufferView.Get());
}

TEST_F(KitDeviceTest, ResetKeepsCapabilitiesAndTheFrameCounterOfTheFirstDescription) {
  // A copy, because GetDeviceCaps hands out a reference and comparing that with itself after the
  // reset would prove nothing.
  const GPUDeviceCaps before = kit->GetDeviceCaps();
  const uint32_t frame = kit->UpdateAlternateFrame();
  GPUDeviceDesc desc{};
  // At creation a count of 2 would clear the single-frame flag and start the counter at 2, so
  // either change would show if Reset applied it.
  desc.AlternateFrameCount = 2;
  ASSERT_EQ(kit->Reset(&desc), S_OK);
  EXPECT_EQ(std::memcmp(&kit->GetDeviceCaps(), &before, sizeof(before)), 0);
  EXPECT_EQ(kit->GetDeviceCaps().m_bSingleFrameInFlight, 1);
  EXPECT_EQ(kit->GetAlternateFrame(), frame);
  // The description itself is taken: later readers see its alternate-frame count and the size
  // resolved from the viewport.
  EXPECT_EQ(s_GPUDeviceDesc.AlternateFrameCount, 2u);
  EXPECT_EQ(s_GPUDeviceDesc.Width, kWidth);
}

TEST_F(KitDeviceTest, LifeCycleIsLoggedAtTheInformationLevel) {
  const uint32_t info = s_uiMessageInfo;
  s_uiMessageInfo = 1;
  Win32Testing::ClearDebugOutput();
  IGPUDevice* other = IGPUDevice::CreateDevice(nullptr, context.Get());
  ASSERT_NE(other, nullptr);
  // These 100 bytes are never taken off again, which is what makes the destructor write its line.
  other->IncreaseGPUAllocatedMemorySizeInBytes(100);
  EXPECT_EQ(other->Release(), 0);
  s_pCurrentGPUDevice = kit;
  s_uiMessageInfo = info;
  const std::string output = Win32Testing::GetDebugOutput();
  const char* const lines[] = {
      "PPFX: ==== IGPUDevice::InitializeDevice() ====\n",
      "PPFX: IGPUDevice::InitializeDevice(): InitializeDeviceBuffers() succeeded.\n",
      "PPFX: ==== IGPUDevice::InitializeDevice() succeeded. ====\n",
      // A device that goes while the kit still counts memory says how much.
      "PPFX: IGPUDevice::~IGPUDevice(): uiGPUAllocatedMemorySizeInBytes: 100\n",
  };
  // Each search starts where the previous line was found, so the lines must appear in this order,
  // though others may stand between them. A missing line leaves `at` unchanged, and the rest are
  // still checked.
  size_t at = 0;
  for (const char* line : lines) {
    const size_t found = output.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "in order in:\n" << output;
    if (found != std::string::npos) at = found;
  }
}

// The state caches describe what is bound on the drawing context. A reset onto another drawing
// context starts them empty, as switching the context does: the first apply of a mode binds it
// there, even when the old context had that mode already.
TEST_F(KitDeviceTest, ResetOntoAnotherDrawingContextBindsTheNextModesThere) {
  constexpr int32_t kRenderMode = 1;  // a blend mode with its own blend and rasterizer states
  constexpr int32_t kSamplerMode = 2;
  ASSERT_EQ(kit->ApplyRenderStateMode(kRenderMode, 1), S_OK);
  ASSERT_EQ(kit->ApplySamplerStateMode(0, kSamplerMode, 1), S_OK);
  // S_OK means the mode was bound, and S_FALSE means the cache already had it and nothing was
  // done. The answers after the reset are read the same way.
  ASSERT_EQ(kit->ApplyRenderStateMode(kRenderMode, 1), S_FALSE);  // cached on this context

  Com<ID3D11DeviceContext> deferred;
  ASSERT_EQ(device->CreateDeferredContext(0, &deferred), S_OK);
  // The reset takes its back buffer and size from the new drawing context, so that context needs a
  // target and a viewport beforehand.
  ID3D11RenderTargetView* views[] = {backBufferView.Get()};
  deferred->OMSetRenderTargets(1, views, nullptr);
  const D3D11_VIEWPORT viewport{0.0f, 0.0f, static_cast<float>(kWidth), static_cast<float>(kHeight), 0.0f, 1.0f};
  deferred->RSSetViewports(1, &viewport);
  GPUDeviceDesc desc{};
  desc.pD3DDrawingContext = deferred.Get();
  ASSERT_EQ(kit->Reset(&desc), S_OK);
  ASSERT_EQ(kit->GetD3DDeviceContext(), deferred.Get());

  // The same mode as before now answers S_OK, which it could not do if the old cache entry had
  // survived.
  EXPECT_EQ(kit->ApplyRenderStateMode(kRenderMode, 1), S_OK);
  EXPECT_EQ(kit->ApplySamplerStateMode(0, kSamplerMode, 1), S_OK);
  Com<ID3D11BlendState> blend;
  Com<ID3D11RasterizerState> rasterizer;
  Com<ID3D11SamplerState> sampler;
  // The return codes alone would not show where the states went, so they are read back from the
  // deferred context. A null here would mean that Direct3D's default state is still in use.
  deferred->OMGetBlendState(&blend, nullptr, nullptr);
  deferred->RSGetState(&rasterizer);
  deferred->PSGetSamplers(0, 1, &sampler);
  EXPECT_NE(blend.Get(), nullptr);
  EXPECT_NE(rasterizer.Get(), nullptr);
  EXPECT_NE(sampler.Get(), nullptr);
  // The modes are bound on the new context alone: the one given at creation is left as it was.
  Com<ID3D11SamplerState> immediateSampler;
  context->PSGetSamplers(0, 1, &immediateSampler);
  ASSERT_NE(immediateSampler.Get(), nullptr);
  // State objects belong to the Direct3D device, so one sampler can serve both contexts; only the
  // binding is kept per context.
  EXPECT_EQ(immediateSampler.Get(), sampler.Get());
}
