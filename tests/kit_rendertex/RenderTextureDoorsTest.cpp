// The render texture's and the pool's doors swept as a host may call them: arguments that name
// nothing, one texture named in two roles and values that hold nothing finite are refused with
// nothing changed (every texture's bytes and the device's bound state, the bound-target table, the
// texture's viewport, alternate and tiling templates, the pool's entries); a clear draws the same
// after a busy frame as on a fresh texture; and the life members in pairs (twice, a failed
// allocation between, the device's objects made again) leave textures that clear to what was asked.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "../kit_doors/DoorState.h"
#include "GPUInterfaceTexture.h"
#include "RefusingAllocator.h"
#include "RenderTextureFixture.h"

namespace render_texture_doors_test {

using namespace PPFX;

namespace {

constexpr DXGI_FORMAT kFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
constexpr float kBlue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
constexpr float kGrey[4] = {0.6f, 0.6f, 0.6f, 1.0f};
// The clears above as UNORM bytes: 0.6 * 255 = 153.
constexpr uint32_t kBlueTexel = Rgba8(0, 0, 255, 255);
constexpr uint32_t kGreyTexel = Rgba8(153, 153, 153, 255);

struct RenderTextureDoorsSweep : RenderTextureTest {
  void SetUp() override {
    RenderTextureTest::SetUp();
    if (HasFatalFailure()) return;
    // The module's blocks come from an allocator that can refuse them; the textures are made once
    // the fixture has checked that no block is held.
    ASSERT_NO_FATAL_FAILURE(ReopenKit(&allocator));
    made.emplace();
    for (CRenderTexture* t : {&A(), &B()}) {
      ASSERT_EQ(t->InitializeDevice(kit), S_OK);
      ASSERT_EQ(t->Initialize(Desc(16, 8, 0, kFormat, 2)), S_OK);
    }
    ASSERT_EQ(Pool().InitializeDevice(kit), S_OK);
    ASSERT_EQ(Pool().AllocateTexture(&pooled, 8, 8, kFormat, true, 0, 0), 1);
  }
  void TearDown() override {
    if (made.has_value()) {
      CRenderTexture::ResolveCurrentRenderTargets(0xFF | 0x10);
      if (pooled != nullptr) Pool().ReleaseTexture(pooled);
      Pool().UninitializeDevice();
      A().UninitializeDevice();
      B().UninitializeDevice();
      made.reset();
    }
    allocator.allowed = -1;
    RenderTextureTest::TearDown();
    EXPECT_EQ(SetMemoryAllocator(nullptr), S_OK);
  }

  // What a refused call leaves: the device's textures and bound state, and what the module keeps.
  struct State {
    doorstate::Snapshot device;
    std::vector<int32_t> kept;
    std::vector<const void*> held;
  };
  State Take() {
    State s;
    s.device = doorstate::Take(device.Get(), context.Get(), kit, {A().GetTexture(), B().GetTexture()});
    for (const CRenderTexture* t : {&A(), &B()}) {
      for (int32_t v : {t->GetViewportWidth(), t->GetViewportHeight(), t->GetViewportX(), t->GetViewportY(),
                        t->GetCurrentAlternate(), static_cast<int32_t>(t->GetTilingCount()), t->GetTilingMaxWidth(),
                        t->GetTilingMaxHeight(), static_cast<int32_t>(t->GetLevelCount()), t->GetRefCount()}) {
        s.kept.push_back(v);
      }
      s.held.push_back(t->GetTexture());
    }
    s.kept.push_back(static_cast<int32_t>(Pool().GetTextureCount()));
    s.kept.push_back(pooled->GetRefCount());
    s.kept.push_back(CurrentRenderTextureTable.bTilingActive);
    for (const CRenderTexture* bound : CurrentRenderTextureTable.apRenderTexture) s.held.push_back(bound);
    s.held.push_back(CurrentRenderTextureTable.pDepthTexture);
    return s;
  }
  static std::string Diff(const State& now, const State& before) {
    std::string changed = now.device.Diff(before.device);
    if (now.kept != before.kept) changed += "the textures' viewports, alternates, tiling or the pool; ";
    if (now.held != before.held) changed += "the textures' resources or the bound-target table; ";
    return changed;
  }

  struct Made {
    CRenderTexture a{"doors a"};
    CRenderTexture b{"doors b"};
    CRenderTexturePool pool{"doors pool"};
  };
  testalloc::RefusingAllocator allocator;
  std::optional<Made> made;
  CRenderTexture& A() { return made->a; }
  CRenderTexture& B() { return made->b; }
  CRenderTexturePool& Pool() { return made->pool; }
  CRenderTexture* pooled = nullptr;
};

TEST_F(RenderTextureDoorsSweep, ArgumentsThatNameNothingOrOneTextureTwiceAreRefusedWithNothingChanged) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  CRenderTexture unmade("doors unmade");
  CRenderTexture* const twice[2] = {&A(), &A()};
  CRenderTexture* const withUnmade[2] = {&B(), &unmade};
  CRenderTexture* const one[1] = {&B()};
  const RenderTextureTilingRect inverted[1] = {{8, 0, 0, 8}};
  const RenderTextureTilingList noRects{4, nullptr, 0, 0};
  const RenderTextureTilingList emptyList{0, nullptr, 0, 0};
  const RenderTextureTilingList invertedList{1, const_cast<RenderTextureTilingRect*>(inverted), -8, 8};
  const RenderTextureTilingRect tile[1] = {{0, 0, 16, 8}};
  RenderTextureTilingList* kept = RenderTextureTilingList::Create(tile, 1);
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(B().SetTilingTemplates(kept, nullptr), S_OK);
  CRenderTexture* outOf[2] = {};
  struct Row {
    const char* what;
    std::function<HRESULT()> call;
  };
  const std::vector<Row> rows = {
      {"a target slot past the table", [&] { return A().SetRenderTarget(RENDERTEXTURE_SLOT_COUNT); }},
      {"a target level past the chain", [&] { return A().SetRenderTarget(1, 0, true, 2); }},
      {"a target of an unmade texture", [&] { return unmade.SetRenderTarget(1); }},
      {"one texture in two target slots",
       [&] { return CRenderTexture::SetRenderTargets(2, twice, nullptr, nullptr, 0, nullptr, 1.0f, 0, 0, 0); }},
      {"targets with an unmade texture",
       [&] { return CRenderTexture::SetRenderTargets(2, withUnmade, nullptr, nullptr, 0, nullptr, 1.0f, 0, 0, 0); }},
      {"targets cleared to a NaN depth",
       [&] {
         return CRenderTexture::SetRenderTargets(1, one, nullptr, nullptr, GPUCLEAR_COLOR | GPUCLEAR_DEPTH, kBlue, nan,
                                                 0, 0, 0);
       }},
      {"targets cleared to an infinite depth",
       [&] { return CRenderTexture::SetRenderTargets(1, one, nullptr, nullptr, GPUCLEAR_DEPTH, kBlue, inf, 0, 0, 0); }},
      {"a clear of a level past the chain", [&] { return A().Clear(kBlue, 2); }},
      {"a clear of a level below every level", [&] { return A().Clear(kBlue, -2); }},
      {"a clear of an unmade texture", [&] { return unmade.ClearAllLevels(kBlue); }},
      {"an alternate past the pair", [&] { return A().SetCurrentAlternate(2); }},
      {"a tiling list without rectangles", [&] { return B().SetTilingTemplates(&noRects, nullptr); }},
      {"an empty tiling list", [&] { return B().SetTilingTemplates(nullptr, &emptyList); }},
      {"an inverted tiling rectangle", [&] { return B().SetTilingTemplates(&invertedList, nullptr); }},
      {"tiling with nothing bound", [&] { return CRenderTexture::BeginTiling(0, kBlue, 1.0f, 0); }},
      {"tiling ended before it began", [] { return CRenderTexture::EndTiling(); }},
      {"an attached texture of no device", [&] { return A().AttachTexture(nullptr, B().GetTexture()); }},
      {"an attachment of nothing", [&] { return A().AttachTexture(kit, nullptr); }},
      {"a texture of no width", [&] { return A().InitializeWith(0, 0, 8, kFormat); }},
      {"a pool request with nowhere to put them",
       [&] { return HRESULT{Pool().AllocateTextures(2, nullptr, 8, 8, kFormat, true, 0, 0)}; }},
      {"a pool entry for nothing", [&] { return Pool().AddTexture(nullptr, true); }},
      {"a second pool entry for one texture", [&] { return Pool().AddTexture(pooled, false); }},
  };
  for (const Row& row : rows) {
    // Before each call: b bound at slot 0 and as the depth slot's owner, as a pass leaves them.
    ASSERT_EQ(B().SetRenderTarget(0), S_OK) << row.what;
    ASSERT_EQ(CRenderTexture::SetDepthStencilSurface(nullptr, B().GetTexture()), S_OK);
    const State before = Take();
    EXPECT_LT(row.call(), 0) << row.what;
    EXPECT_EQ(Diff(Take(), before), "") << row.what;
    EXPECT_EQ(outOf[0], nullptr) << row.what;
  }
  // Calls that name nothing and answer without touching anything.
  const State before = Take();
  EXPECT_EQ(Pool().AllocateTextures(0, outOf, 8, 8, kFormat, true, 0, 0), 0);
  EXPECT_EQ(outOf[0], nullptr);
  EXPECT_EQ(Pool().ReleaseTextures(2, nullptr), 0);
  EXPECT_EQ(Pool().ReleaseTexture(nullptr), 0);
  EXPECT_EQ(Pool().ReleaseTexture(&A()), 0) << "a texture the pool never held";
  EXPECT_FALSE(Pool().Contains(nullptr));
  EXPECT_EQ(A().ForwardSurfaceCall(-1, std::numeric_limits<int32_t>::max(), 0), S_OK);
  EXPECT_EQ(A().GetAlternateSurface(2), nullptr);
  EXPECT_EQ(A().GetLevelSurface(2), nullptr);
  EXPECT_EQ(A().GetLevelViewport(2), nullptr);
  EXPECT_EQ(unmade.GetTilingRects(), nullptr);
  EXPECT_FALSE(unmade.HasTilingInformation());
  EXPECT_FALSE(unmade.IsBoundAsColorTarget());
  EXPECT_FALSE(A().MatchesTextureDesc(16, 8, DXGI_FORMAT_UNKNOWN, 0, 0));
  EXPECT_EQ(Diff(Take(), before), "");
  RenderTextureTilingList::Free(kept);
  ASSERT_EQ(B().SetTilingTemplates(nullptr, nullptr), S_OK);
}

// The smallest calls that showed a fault in the sweep above. The targets' calls used to end the
// bindings held (or bind one surface twice, or clear to a depth the device cannot hold) and the
// inverted template used to be kept; each is now refused before anything is touched.
TEST_F(RenderTextureDoorsSweep, MinimalCalls) {
  CRenderTexture unmade("minimal unmade");
  CRenderTexture* const twice[2] = {&A(), &A()};
  CRenderTexture* const withUnmade[2] = {&A(), &unmade};
  const RenderTextureTilingRect inverted[1] = {{0, 8, 16, 0}};
  const RenderTextureTilingList invertedList{1, const_cast<RenderTextureTilingRect*>(inverted), 16, -8};
  struct Row {
    const char* what;
    std::function<HRESULT()> call;
  };
  const Row rows[] = {
      {"one texture twice",
       [&] { return CRenderTexture::SetRenderTargets(2, twice, nullptr, nullptr, 0, nullptr, 1.0f, 0, 0, 0); }},
      {"an unmade texture second",
       [&] { return CRenderTexture::SetRenderTargets(2, withUnmade, nullptr, nullptr, 0, nullptr, 1.0f, 0, 0, 0); }},
      {"a depth of 2",
       [&] {
         return CRenderTexture::SetRenderTargets(1, twice, nullptr, nullptr, GPUCLEAR_DEPTH, nullptr, 2.0f, 0, 0, 0);
       }},
      {"an inverted template", [&] { return A().SetTilingTemplates(nullptr, &invertedList); }},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(B().SetRenderTarget(0), S_OK);
    EXPECT_EQ(row.call(), E_INVALIDARG) << row.what;
    EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], &B()) << row.what << ": the binding held stays";
    EXPECT_EQ(BoundTarget(0), B().GetLevelSurface(0)) << row.what;
    EXPECT_EQ(BoundTarget(1), nullptr) << row.what;
  }
  // A depth clear inside the range is still taken.
  CRenderTexture* const one[1] = {&A()};
  EXPECT_EQ(CRenderTexture::SetRenderTargets(1, one, nullptr, nullptr, GPUCLEAR_DEPTH, nullptr, 1.0f, 0, 0, 0), S_OK);
}

// The depth surface named for the next targets: one that holds no depth (a texture's colour
// surface, the bound target's own) is refused with nothing changed, also through SetRenderTargets;
// a depth surface (or none) is recorded with its texture whatever was bound before, leaving the
// colour binding, its viewport and every texture as they were.
TEST_F(RenderTextureDoorsSweep, DepthSurfacesHoldDepthAndAreTakenAlikeAfterABusyFrame) {
  Kit<IGPUSurface> depthSurfaces[2];
  for (Kit<IGPUSurface>& s : depthSurfaces) {
    ASSERT_EQ(
        kit->CreateDepthStencilSurface(16, 8, DXGI_FORMAT_D24_UNORM_S8_UINT, GPUMULTISAMPLE_NONE, 0, &s, 0, 0, 0),
        S_OK);
  }
  IGPUSurface* const depth = depthSurfaces[0].Get();
  IGPUSurface* const otherDepth = depthSurfaces[1].Get();
  // The device's recorded depth surface, without a reference (null when none is recorded).
  const auto recorded = [&] {
    IGPUSurface* surface = nullptr;
    if (FAILED(kit->GetDepthStencilSurface(&surface))) return static_cast<IGPUSurface*>(nullptr);
    if (surface != nullptr) surface->Release();
    return surface;
  };
  CRenderTexture* const one[1] = {&A()};
  struct Row {
    const char* what;
    std::function<HRESULT()> call;
  };
  const std::vector<Row> refused = {
      {"a colour surface as the depth",
       [&] { return CRenderTexture::SetDepthStencilSurface(A().GetSurface(), nullptr); }},
      {"the bound target's surface as the depth",
       [&] { return CRenderTexture::SetDepthStencilSurface(B().GetLevelSurface(0), B().GetTexture()); }},
      {"targets with a colour surface as their depth",
       [&] { return CRenderTexture::SetRenderTargets(1, one, B().GetSurface(), nullptr, 0, nullptr, 1.0f, 0, 0, 0); }},
  };
  for (const Row& row : refused) {
    ASSERT_EQ(B().SetRenderTarget(0), S_OK) << row.what;
    ASSERT_EQ(CRenderTexture::SetDepthStencilSurface(depth, B().GetTexture()), S_OK);
    const State before = Take();
    EXPECT_EQ(row.call(), E_INVALIDARG) << row.what;
    EXPECT_EQ(Diff(Take(), before), "") << row.what;
    EXPECT_EQ(recorded(), depth) << row.what;
  }

  struct Taken {
    const char* what;
    IGPUSurface* surface;
    IGPUTexture* texture;
  };
  const Taken taken[] = {
      {"a depth surface", depth, nullptr},
      {"a depth surface with its readable texture", depth, pooled->GetTexture()},
      {"no depth", nullptr, nullptr},
  };
  for (const Taken& t : taken) {
    for (const bool busy : {false, true}) {
      const std::string what = std::string(t.what) + (busy ? " after a busy frame" : "");
      ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF | 0x10), S_OK);
      ASSERT_EQ(kit->SetDepthStencilSurface(nullptr), S_OK);
      if (busy) {
        ASSERT_EQ(B().SetRenderTarget(0), S_OK);
        const GPUViewport half{0, 0, 8, 4, 0.0f, 1.0f};
        ASSERT_EQ(kit->SetViewport(&half), S_OK);
        ASSERT_EQ(CRenderTexture::SetDepthStencilSurface(otherDepth, A().GetTexture()), S_OK);
      }
      State before = Take();
      ASSERT_EQ(CRenderTexture::SetDepthStencilSurface(t.surface, t.texture), S_OK) << what;
      EXPECT_EQ(recorded(), t.surface) << what;
      EXPECT_EQ(CurrentRenderTextureTable.pDepthTexture, t.texture) << what;
      // Only the depth's record moves: the held list ends with it.
      before.held.back() = t.texture;
      EXPECT_EQ(Diff(Take(), before), "") << what;
    }
  }
  ASSERT_EQ(CRenderTexture::SetDepthStencilSurface(nullptr, nullptr), S_OK);
}

// Two distinct textures bound together each take their own clear and keep it when the binding ends.
TEST_F(RenderTextureDoorsSweep, DistinctTargetsTakeTheirClearAndKeepIt) {
  ASSERT_EQ(A().ClearAllLevels(kGrey), S_OK);
  ASSERT_EQ(B().ClearAllLevels(kGrey), S_OK);
  CRenderTexture* const both[2] = {&A(), &B()};
  ASSERT_EQ(CRenderTexture::SetRenderTargets(2, both, nullptr, nullptr, GPUCLEAR_COLOR, kBlue, 1.0f, 0, 0, 0), S_OK);
  EXPECT_TRUE(A().IsBoundAsColorTarget());
  EXPECT_TRUE(B().IsBoundAsColorTarget());
  ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF | 0x10), S_OK);
  // Only the first target takes the device's clear; the second keeps its grey.
  EXPECT_TRUE(AllTexels(A().GetLevelSurface(0), kBlueTexel));
  EXPECT_TRUE(AllTexels(B().GetLevelSurface(0), kGreyTexel));
}

// A clear draws the same bytes after a busy frame (another texture bound at slot 0, a half
// viewport, a partial viewport rectangle on the texture, its other alternate current, tiling
// templates set) as on a fresh texture, and puts the caller's target and viewport back.
TEST_F(RenderTextureDoorsSweep, ClearDrawsAlikeAfterABusyFrame) {
  struct Clear {
    const char* what;
    std::function<HRESULT()> call;
    std::vector<uint32_t> level0, level1;
  };
  const std::vector<Clear> clears = {
      {"every level", [&] { return A().ClearAllLevels(kBlue); }, {}, {}},
      {"level 1 only", [&] { return A().Clear(kBlue, 1); }, {}, {}},
      {"the pool", [&] { return Pool().ClearTextures(kBlue); }, {}, {}},
  };
  const auto fresh = [&] {
    ASSERT_EQ(A().ClearAllLevels(kGrey), S_OK);
    ASSERT_EQ(pooled->ClearAllLevels(kGrey), S_OK);
  };
  const RenderTextureTilingRect tile[1] = {{0, 0, 16, 8}};
  RenderTextureTilingList* list = RenderTextureTilingList::Create(tile, 1);
  ASSERT_NE(list, nullptr);
  for (const Clear& clear : clears) {
    ASSERT_NO_FATAL_FAILURE(fresh());
    ASSERT_EQ(clear.call(), S_OK) << clear.what;
    const std::vector<uint32_t> level0 = ReadTexels(A().GetTexture()->GetD3DResource(), 0);
    const std::vector<uint32_t> level1 = ReadTexels(A().GetTexture()->GetD3DResource(), 1);
    const std::vector<uint32_t> pooledTexels = ReadTexels(pooled->GetTexture()->GetD3DResource(), 0);

    ASSERT_NO_FATAL_FAILURE(fresh());
    ASSERT_EQ(B().SetRenderTarget(0), S_OK);
    const GPUViewport half{0, 0, 8, 4, 0.0f, 1.0f};
    ASSERT_EQ(kit->SetViewport(&half), S_OK);
    ASSERT_EQ(A().SetViewportRect(8, 4, 4, 2), S_OK);
    ASSERT_EQ(A().SetCurrentAlternate(1), S_OK);
    ASSERT_EQ(A().SetTilingTemplates(list, list), S_OK);
    ASSERT_EQ(clear.call(), S_OK) << clear.what;
    EXPECT_EQ(ReadTexels(A().GetTexture()->GetD3DResource(), 0), level0) << clear.what << " after a busy frame";
    EXPECT_EQ(ReadTexels(A().GetTexture()->GetD3DResource(), 1), level1) << clear.what << " after a busy frame";
    EXPECT_EQ(ReadTexels(pooled->GetTexture()->GetD3DResource(), 0), pooledTexels) << clear.what;
    EXPECT_EQ(A().GetCurrentAlternate(), 1) << clear.what << ": the caller's alternate stays current";
    GPUViewport now{};
    ASSERT_EQ(kit->GetViewport(&now), S_OK);
    EXPECT_EQ(now.Width, 8u) << clear.what << ": the caller's viewport is put back";
    ASSERT_EQ(A().SetTilingTemplates(nullptr, nullptr), S_OK);
    ASSERT_EQ(A().SetCurrentAlternate(0), S_OK);
    ASSERT_EQ(A().SetViewportRect(16, 8, 0, 0), S_OK);
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF | 0x10), S_OK);
  }
  RenderTextureTilingList::Free(list);
}

// Life members in pairs: each leaves a texture, and a pool, whose clear draws what was asked.
TEST_F(RenderTextureDoorsSweep, LifePairsLeaveTexturesThatClear) {
  const auto clears = [&](const char* after) {
    ASSERT_NE(A().GetTexture(), nullptr) << after;
    ASSERT_EQ(A().ClearAllLevels(kBlue), S_OK) << after;
    EXPECT_TRUE(AllTexels(A().GetLevelSurface(0), kBlueTexel)) << after;
    EXPECT_TRUE(AllTexels(A().GetLevelSurface(1), kBlueTexel)) << after;
    ASSERT_EQ(Pool().ClearTextures(kGrey), S_OK) << after;
    EXPECT_TRUE(AllTexels(pooled->GetLevelSurface(0), kGreyTexel)) << after;
  };
  ASSERT_EQ(A().Initialize(Desc(16, 8, 0, kFormat, 2)), S_OK);
  ASSERT_EQ(A().InitializeDevice(kit), S_OK);
  ASSERT_EQ(Pool().InitializeDevice(kit), S_OK);
  clears("Initialize and InitializeDevice twice");
  ASSERT_EQ(A().UninitializeDevice(), S_OK);
  ASSERT_EQ(Pool().UninitializeDevice(), S_OK);
  EXPECT_LT(A().ClearAllLevels(kBlue), 0) << "no device";
  ASSERT_EQ(A().InitializeDevice(kit), S_OK);
  ASSERT_EQ(Pool().InitializeDevice(kit), S_OK);
  ASSERT_EQ(A().Validate(), S_OK);
  ASSERT_EQ(Pool().Validate(), S_OK);
  clears("the device's objects released and made again");

  // Released, then made again while the allocator refuses every block, then made with blocks to
  // spare.
  ASSERT_EQ(A().ReleaseSystemObjects(), S_OK);
  allocator.allowed = 0;
  allocator.asked = 0;
  const HRESULT described = A().Initialize(Desc(16, 8, 0, kFormat, 2));
  const HRESULT given = A().InitializeDevice(kit);
  allocator.allowed = -1;
  EXPECT_GT(allocator.asked, 0);
  EXPECT_TRUE(FAILED(described) || FAILED(given)) << "no block to allocate";
  EXPECT_EQ(A().GetTexture(), nullptr) << "no block to allocate";
  ASSERT_EQ(A().Initialize(Desc(16, 8, 0, kFormat, 2)), S_OK);
  ASSERT_EQ(A().InitializeDevice(kit), S_OK);
  clears("released, a failed allocation, then made again");
}

}  // namespace

}  // namespace render_texture_doors_test
