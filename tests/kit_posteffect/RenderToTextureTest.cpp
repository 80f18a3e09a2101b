// The public render-to-texture object: what it wraps after each form of Initialize, what a refused
// call leaves behind, the multisampling and coordinate readers, and the clear of a new texture,
// all on the software device with an engine that the test owns in place of the kit context.
#include <cstring>
#include <memory>
#include <string>

#include "../kit_rendertex/RenderTextureFixture.h"
#include "GPUPostEffectObject.h"
#include "ppfxRenderToTexture.h"
#include "RenderTextureTestAccess.h"

#define PPFX_SOURCE_FILE "RenderToTextureTest.cpp"

namespace render_to_texture_test {

using namespace PPFX;

namespace {

// Stands for the owner context: the wrapper only hands it to the accessor, which answers the
// engine of the running test.
alignas(8) char g_ownerToken[8];
IPfxContext_Dx11* const kOwner = reinterpret_cast<IPfxContext_Dx11*>(g_ownerToken);
CPostEffect* g_ownerEngine = nullptr;

CPostEffect* OwnerEngine(IPfxContext_Dx11* owner) { return owner == kOwner ? g_ownerEngine : nullptr; }

constexpr char kImplicitInitialize[] =
    "IPfxBaseRenderToTexture::Initialize(): IPfxBaseRenderToTexture::Uninitialize() implicitly called while "
    "BeginPostEffectScene() and EndPostEffectScene().\n";
constexpr char kUninitializeInScene[] =
    "IPfxBaseRenderToTexture::Uninitialize(): Called while BeginPostEffectScene() and EndPostEffectScene().\n";
constexpr char kDestroyInScene[] =
    "IPfxBaseRenderToTexture::~IPfxBaseRenderToTexture(): IPfxBaseRenderToTexture::Uninitialize() implicitly called "
    "while BeginPostEffectScene() and EndPostEffectScene().\n";

size_t CountLogged(const std::string& text) {
  const std::string output = Win32Testing::GetDebugOutput();
  size_t count = 0;
  for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) ++count;
  return count;
}

struct RenderToTextureTest : RenderTextureTest {
  void SetUp() override {
    RenderTextureTest::SetUp();
    engine = std::make_unique<CPostEffect>();
    engine->SetGPUDevice(kit);
    g_ownerEngine = engine.get();
    IPfxBaseRenderToTexture::SetOwnerPostEffectAccessor(&OwnerEngine);
    wrapper = IPfxRenderToTexture::Instantiate();
    ASSERT_NE(wrapper, nullptr);
  }

  void TearDown() override {
    if (wrapper != nullptr) {
      EXPECT_EQ(wrapper->Release(), 0);
    }
    engine.reset();
    g_ownerEngine = nullptr;
    IPfxBaseRenderToTexture::SetOwnerPostEffectAccessor(nullptr);
    RenderTextureTest::TearDown();
  }

  HRESULT Create(uint32_t width, uint32_t height, uint32_t levels = 1, int32_t samples = 0,
                 IPfxContext_Dx11* owner = kOwner) {
    return wrapper->Initialize(owner, width, height, levels, DXGI_FORMAT_R8G8B8A8_UNORM, samples, 0, 0);
  }

  std::unique_ptr<CPostEffect> engine;
  IPfxRenderToTexture_Dx11* wrapper = nullptr;
};

TEST_F(RenderToTextureTest, CreateFormMakesAClearedTextureOnTheOwnersDevice) {
  PPFX::RenderTextureTestAccess::RestoreLayerOptionAtLoad();
  aids->SetJournalEnabled(true);
  const auto countClears = [&] {
    size_t clears = 0;
    for (const auto& entry : aids->GetJournal()) clears += entry.call == "ClearRenderTargetView" ? 1 : 0;
    aids->ClearJournal();
    return clears;
  };
  // What building the same render texture clears by itself, to tell the wrapper's own clear
  // apart (a new texture would read zero anyway).
  {
    CRenderTexture* plain = PFX_NEW("test render texture") CRenderTexture("Plain");
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(plain->Initialize(Desc(64, 64, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 7)), S_OK);
    ASSERT_EQ(plain->InitializeDevice(kit), S_OK);
    plain->Release();
  }
  const size_t buildClears = countClears();
  ASSERT_GE(buildClears, 7u);
  ASSERT_EQ(Create(64, 64, 7), S_OK);
  EXPECT_EQ(countClears(), 2 * buildClears);
  EXPECT_EQ(CRenderTexture::GetLayerOption(), 0);
  EXPECT_EQ(wrapper->GetOwnerContext(), kOwner);
  EXPECT_EQ(wrapper->GetStatus(), 1);

  CRenderTexture* rt = wrapper->GetRenderTexture();
  ASSERT_NE(rt, nullptr);
  EXPECT_EQ(rt->GetDevice(), kit);
  EXPECT_STREQ(rt->GetName().GetBuffer(), "CRenderTexture IPfxBaseRenderToTexture");
  ASSERT_EQ(rt->GetLevelCount(), 7u);
  EXPECT_EQ(wrapper->GetWidth(), 64u);
  EXPECT_EQ(wrapper->GetHeight(), 64u);
  EXPECT_EQ(wrapper->GetFormat(), DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(wrapper->GetViewFormat(), DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(wrapper->GetD3DTexture(), rt->GetTexture());

  for (uint32_t level = 0; level < 7; ++level) EXPECT_TRUE(AllTexels(rt->GetLevelSurface(level), 0)) << level;

  // A clear through the wrapped render texture reaches the whole chain.
  const Color red{1.0f, 0.0f, 0.0f, 1.0f};
  ASSERT_EQ(rt->ClearAllLevels(red.data()), S_OK);
  for (uint32_t level = 0; level < 7; ++level) {
    EXPECT_TRUE(AllTexels(rt->GetLevelSurface(level), Rgba8(255, 0, 0, 255))) << level;
  }
}

TEST_F(RenderToTextureTest, RefusedCreateCallsLeaveWhatTheyMust) {
  ASSERT_EQ(Create(16, 8), S_OK);
  CRenderTexture* earlier = wrapper->GetRenderTexture();
  ASSERT_NE(earlier, nullptr);

  // No owner: nothing changes.
  EXPECT_EQ(Create(32, 32, 1, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(wrapper->GetRenderTexture(), earlier);
  EXPECT_EQ(wrapper->GetOwnerContext(), kOwner);
  EXPECT_EQ(wrapper->GetWidth(), 16u);
  EXPECT_NE(wrapper->GetTexture(), nullptr);

  // An owner whose engine has no device: the new render texture is made and wrapped, but empty.
  engine.reset();
  g_ownerEngine = nullptr;
  EXPECT_EQ(Create(32, 32), E_INVALIDARG);
  ASSERT_NE(wrapper->GetRenderTexture(), nullptr);
  EXPECT_NE(wrapper->GetRenderTexture(), earlier);
  EXPECT_EQ(wrapper->GetTexture(), nullptr);
  EXPECT_EQ(wrapper->GetRenderTexture()->GetDevice(), nullptr);

  // A format the device refuses fails the device initialisation: returned, logged, and the
  // wrapper is left empty again, still owned.
  engine = std::make_unique<CPostEffect>();
  engine->SetGPUDevice(kit);
  g_ownerEngine = engine.get();
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(wrapper->Initialize(kOwner, 16, 16, 1, 0x7fffffff, 0, 0, 0), E_FAIL);
  EXPECT_EQ(CountLogged("IPfxBaseRenderToTexture::Initialize(): pRenderTexture->InitializeDevice() failed (0x80004005: "
                        "E_FAIL).\n"),
            1u);
  EXPECT_EQ(wrapper->GetRenderTexture(), nullptr);
  EXPECT_EQ(wrapper->GetOwnerContext(), kOwner);
}

TEST_F(RenderToTextureTest, SecondInitializeReplacesTheTextureAndWarnsInsideAScene) {
  struct Case {
    bool inScene;
    size_t messages;
  };
  for (const Case c : {Case{false, 0}, Case{true, 1}}) {
    SCOPED_TRACE(c.inScene);
    Win32Testing::ClearDebugOutput();
    engine->m_bInScene = 0;
    ASSERT_EQ(Create(16, 8), S_OK);
    CRenderTexture* first = wrapper->GetRenderTexture();
    first->AddRef();  // kept, to see the wrapper let go of its own reference
    ASSERT_EQ(first->GetRefCount(), 2);

    engine->m_bInScene = c.inScene ? 1 : 0;
    ASSERT_EQ(Create(32, 16), S_OK);
    EXPECT_NE(wrapper->GetRenderTexture(), first);
    EXPECT_EQ(wrapper->GetWidth(), 32u);
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(CountLogged(kImplicitInitialize), c.messages);
    first->Release();

    EXPECT_EQ(wrapper->Uninitialize(), S_OK);
    EXPECT_EQ(wrapper->GetRenderTexture(), nullptr);
    EXPECT_EQ(wrapper->GetOwnerContext(), kOwner);
    EXPECT_EQ(CountLogged(kUninitializeInScene), c.messages);
  }

  // On an empty wrapper Uninitialize does nothing and warns of nothing, even inside a scene.
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(wrapper->Uninitialize(), S_OK);
  EXPECT_EQ(CountLogged(kUninitializeInScene), 0u);

  // The last release lets go of a wrapped render texture, and says so inside a scene.
  ASSERT_EQ(Create(16, 8), S_OK);
  EXPECT_EQ(wrapper->Release(), 0);
  wrapper = nullptr;
  EXPECT_EQ(CountLogged(kDestroyInScene), 1u);
  engine->m_bInScene = 0;
}

TEST_F(RenderToTextureTest, SampleCountsBecomeTheSurfacesMultisampling) {
  struct Case {
    int32_t samples;
    int32_t count;
  };
  for (const Case c : {Case{4, 4}, Case{0, 1}, Case{1, 1}, Case{2, 2}}) {
    SCOPED_TRACE(c.samples);
    ASSERT_EQ(Create(16, 8, 1, c.samples), S_OK);
    EXPECT_EQ(wrapper->GetSampleCount(), c.count);
    EXPECT_EQ(wrapper->GetCurrentSampleCount(), c.count);
    EXPECT_EQ(wrapper->GetSampleQuality(), 0);
    EXPECT_EQ(wrapper->GetCurrentSampleQuality(), 0);
    IGPUSurface* current = wrapper->GetRenderTexture()->GetAlternateSurface(0);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->GetDesc().SampleCount, static_cast<uint32_t>(c.count));
    // One sample renders straight into the texture; more render into a surface of their own.
    EXPECT_EQ(current == wrapper->GetRenderTexture()->GetLevelSurface(0), c.count == 1);
    EXPECT_EQ(wrapper->GetCurrentD3DSurfaceResource(), current->GetD3DResource());
    // The shader-readable texture itself is always single-sampled.
    ASSERT_NE(wrapper->GetTexture(), nullptr);
    EXPECT_EQ(wrapper->GetTexture()->GetDesc().SampleCount, 1u);
    EXPECT_TRUE(AllTexels(current, 0));
  }
}

TEST_F(RenderToTextureTest, CoordinatesFollowTheViewport) {
  ASSERT_EQ(Create(1280, 720), S_OK);
  CRenderTexture* rt = wrapper->GetRenderTexture();
  struct Case {
    int32_t width, height, x, y;
    float in;
    float viewportU, viewportV, pixelU, pixelV;
  };
  const Case cases[] = {
      {640, 720, 0, 0, 1.0f, 0.5f, 1.0f, 1.0f / 1280.0f, 1.0f / 720.0f},
      {640, 360, 320, 180, 0.0f, 0.25f, 0.25f, 0.25f, 0.25f},
      {640, 360, 320, 180, 1.0f, 0.75f, 0.75f, 0.25f + 1.0f / 1280.0f, 0.25f + 1.0f / 720.0f},
      {1280, 720, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f / 1280.0f, 0.5f / 720.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.x << "," << c.y << " in " << c.in);
    ASSERT_EQ(rt->SetViewportRect(c.width, c.height, c.x, c.y), S_OK);
    EXPECT_EQ(wrapper->GetViewportWidth(), c.width);
    EXPECT_EQ(wrapper->GetViewportHeight(), c.height);
    EXPECT_FLOAT_EQ(wrapper->ViewportToTexCoordX(c.in), c.viewportU);
    EXPECT_FLOAT_EQ(wrapper->ViewportToTexCoordY(c.in), c.viewportV);
    EXPECT_FLOAT_EQ(wrapper->PixelToTexCoordX(c.in), c.pixelU);
    EXPECT_FLOAT_EQ(wrapper->PixelToTexCoordY(c.in), c.pixelV);
  }
  EXPECT_FALSE(wrapper->HasTilingInformation());
  EXPECT_EQ(wrapper->GetTilingCount(), 0u);
  EXPECT_EQ(wrapper->GetTilingRects(), nullptr);
}

TEST_F(RenderToTextureTest, WrapFormSharesTheRenderTexture) {
  CRenderTexture* shared = PFX_NEW("test render texture") CRenderTexture("Shared");
  ASSERT_NE(shared, nullptr);
  ASSERT_EQ(shared->Initialize(Desc(16, 8)), S_OK);
  ASSERT_EQ(shared->InitializeDevice(kit), S_OK);

  EXPECT_EQ(wrapper->Initialize(nullptr, shared), E_INVALIDARG);
  EXPECT_EQ(wrapper->Initialize(kOwner, nullptr), E_INVALIDARG);
  EXPECT_EQ(wrapper->GetRenderTexture(), nullptr);
  EXPECT_EQ(shared->GetRefCount(), 1);

  ASSERT_EQ(wrapper->Initialize(kOwner, shared), S_OK);
  EXPECT_EQ(wrapper->GetRenderTexture(), shared);
  EXPECT_EQ(shared->GetRefCount(), 2);
  // Wrapping it again keeps exactly one reference for the wrapper.
  ASSERT_EQ(wrapper->Initialize(kOwner, shared), S_OK);
  EXPECT_EQ(shared->GetRefCount(), 2);
  EXPECT_EQ(wrapper->GetD3DSurfaceResource(), shared->GetSurface()->GetD3DResource());

  // The wrapper goes first; the render texture lives on with the reference of its other holder.
  EXPECT_EQ(wrapper->Release(), 0);
  wrapper = nullptr;
  EXPECT_EQ(shared->GetRefCount(), 1);
  EXPECT_NE(shared->GetTexture(), nullptr);
  shared->Release();
}

TEST_F(RenderToTextureTest, EmptyWrapperReadsAsNothing) {
  EXPECT_EQ(wrapper->GetStatus(), 0);
  EXPECT_EQ(wrapper->GetRefCount(), 1);
  EXPECT_EQ(wrapper->GetWidth(), 0u);
  EXPECT_EQ(wrapper->GetSampleCount(), 0);
  EXPECT_EQ(wrapper->GetSurface(), nullptr);
  EXPECT_EQ(wrapper->GetCurrentD3DTexture(), nullptr);
  EXPECT_EQ(wrapper->GetD3DSurfaceResource(), nullptr);
  EXPECT_FLOAT_EQ(wrapper->ViewportToTexCoordX(1.0f), 0.0f);
  EXPECT_FALSE(wrapper->IsContentPersistent());
}

// Refuses the allocations made by the render-to-texture source once armed.
class RefusingAllocator : public CPfxMemoryAllocator {
 public:
  void* AllocateMemory(uint64_t size, const char* file, int line) override {
    if (armed && file != nullptr && std::strstr(file, "ppfxRenderToTexture") != nullptr) return nullptr;
    return CPfxMemoryAllocator::AllocateMemory(size, file, line);
  }
  bool armed = false;
};

TEST(RenderToTextureAllocationTest, RefusedRenderTextureLeavesTheWrapperAsItWas) {
  Win32Testing::SetDebugOutputEcho(false);
  Win32Testing::ClearDebugOutput();
  ASSERT_EQ(s_iMemoryAllocationCount, 0);
  RefusingAllocator allocator;
  ASSERT_EQ(SetMemoryAllocator(&allocator), S_OK);
  {
    IPfxRenderToTexture_Dx11* wrapper = IPfxRenderToTexture_Dx11::Instantiate();
    ASSERT_NE(wrapper, nullptr);
    CRenderTexture* earlier = PFX_NEW("test render texture") CRenderTexture("Earlier");
    ASSERT_NE(earlier, nullptr);
    ASSERT_EQ(wrapper->Initialize(kOwner, earlier), S_OK);
    earlier->Release();
    alignas(8) char otherToken[8];
    auto* otherOwner = reinterpret_cast<IPfxContext_Dx11*>(otherToken);

    allocator.armed = true;
    EXPECT_EQ(IPfxRenderToTexture::Instantiate(), nullptr);
    EXPECT_EQ(wrapper->Initialize(otherOwner, 16, 8, 1, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 0, 0), E_OUTOFMEMORY);
    EXPECT_EQ(wrapper->GetRenderTexture(), earlier);
    EXPECT_EQ(earlier->GetRefCount(), 1);
    EXPECT_EQ(wrapper->GetOwnerContext(), kOwner);
    EXPECT_EQ(CountLogged("IPfxBaseRenderToTexture::Initialize(): Failed to allocate CRenderTexture.\n"), 1u);
    allocator.armed = false;

    EXPECT_EQ(wrapper->Release(), 0);
  }
  EXPECT_EQ(s_iMemoryAllocationCount, 0);
  EXPECT_EQ(SetMemoryAllocator(nullptr), S_OK);
  Win32Testing::SetDebugOutputEcho(true);
}

}  // namespace

}  // namespace render_to_texture_test
