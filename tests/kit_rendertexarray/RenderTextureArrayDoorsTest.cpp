// The render-texture array's doors swept as a host may call them: arguments that name nothing or
// hold no finite value are refused with nothing changed (the entries' pixels, viewports and sampler
// modes, the current entry, the bound target); a pass draws the same after a busy frame as on a
// fresh array, and an entry of the array copied into another entry draws as into a render texture
// of its own; and the life members in pairs (twice, a failed allocation between, the device's
// objects made again) leave an array that draws.
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "../kit_doors/DoorState.h"
#include "GPUInterfaceTexture.h"
#include "RenderTextureArrayFixture.h"
#include "TexUtilAcquired.h"

namespace render_texture_array_doors_test {

using namespace PPFX;

namespace {

constexpr uint32_t kW = 16, kH = 8;
constexpr int32_t kEntries = 3;
constexpr DXGI_FORMAT kFloat = DXGI_FORMAT_R32G32B32A32_FLOAT;
constexpr Color kColours[kEntries] = {{0.3f, 0.6f, 0.9f, 1.0f}, {0.6f, 0.3f, 0.0f, 0.5f}, {0.0f, 0.9f, 0.3f, 0.0f}};
constexpr float kWhole[4] = {1.0f, 1.0f, 0.0f, 0.0f};
constexpr int32_t kD24S8 = DXGI_FORMAT_D24_UNORM_S8_UINT;

struct RenderTextureArrayDoorsSweep : TexUtilAcquiredOn<RenderTextureArrayTest> {
  // What a refused call must leave as it found.
  struct State {
    std::vector<std::vector<Color>> pixels;
    std::vector<std::array<int32_t, 2>> viewports;
    std::vector<int32_t> modes;
    int32_t current = 0;
    CRenderTexture* bound = nullptr;
    bool operator==(const State&) const = default;
  };

  void SetUp() override {
    TexUtilAcquiredOn::SetUp();
    if (HasFatalFailure()) return;
    desc = Desc(kW, kH, 0, kFloat);
    made.emplace("doors");
    ASSERT_EQ(Build(array(), kEntries, &desc, 0, true, 0), S_OK);
    other = new (s_pMemoryAllocator, __FILE__, __LINE__, "doors other") CRenderTexture("doors other");
    ASSERT_EQ(other->InitializeDevice(kit), S_OK);
    ASSERT_EQ(other->Initialize(desc), S_OK);
  }
  void TearDown() override {
    if (other != nullptr) other->Release();
    made.reset();
    TexUtilAcquiredOn::TearDown();
  }

  // The entries their colours, sampler mode 3, entry 0 current, nothing bound.
  void Refill() {
    for (int32_t i = 0; i < kEntries; ++i) {
      ASSERT_EQ(array().ClearTexture(kColours[i].data(), i, -1), S_OK);
      array().GetRenderTexture(i)->GetTexture()->SetSamplerStateMode(3);
    }
    const Color black{};
    ASSERT_EQ(other->Clear(black.data(), -1), S_OK);
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0x1F), S_OK);
    array().m_iCurrentIndex = 0;
  }

  State Take() {
    State s;
    for (int32_t i = 0; i < kEntries; ++i) {
      CRenderTexture* entry = array().GetRenderTexture(i);
      s.pixels.push_back(ReadFloatPixels(entry->GetTexture()->GetD3DResource()));
      s.viewports.push_back({entry->GetViewportWidth(), entry->GetViewportHeight()});
      s.modes.push_back(entry->GetTexture()->GetSamplerStateMode());
    }
    s.current = array().m_iCurrentIndex;
    s.bound = CurrentRenderTextureTable.apRenderTexture[0];
    return s;
  }

  std::vector<Color> Drawn(CRenderTexture* t) {
    EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0x1F), S_OK);
    return ReadFloatPixels(t->GetTexture()->GetD3DResource());
  }

  // Made once the fixture's allocator is in place.
  CRenderTextureArray& array() { return *made; }

  // Every texture's bytes and the device's bound state, with the entries' sampler modes.
  doorstate::Snapshot Snap() {
    std::vector<IGPUTexture*> entries;
    for (int32_t i = 0; i < kEntries; ++i) entries.push_back(array().GetEntryTexture(i));
    return doorstate::Take(device.Get(), context.Get(), kit, entries);
  }

  RenderTextureDesc desc{};
  std::optional<CRenderTextureArray> made;
  CRenderTexture* other = nullptr;
};

TEST_F(RenderTextureArrayDoorsSweep, ArgumentsThatNameNothingAreRefusedWithNothingChanged) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float nanRect[4] = {nan, 1.0f, 0.0f, 0.0f};
  struct Row {
    const char* what;
    std::function<HRESULT()> call;
  };
  const std::vector<Row> rows = {
      {"a viewport of a negative width", [&] { return array().SetViewportRect(-1, 4, 0, 0, 0); }},
      {"a viewport for no entry", [&] { return array().SetViewportRect(4, 4, 0, 0, 7); }},
      {"a NaN depth range", [&] { return array().SetViewportDepthRange(nan, 1.0f, 0); }},
      {"an alternate for no entry", [&] { return array().SetAlternateIndex(0, 7); }},
      {"a target with depth for no entry",
       [&] { return array().SetRenderTarget(7, true, 0, nullptr, 1.0f, 0, 0, 0, 0); }},
      {"a clear of no entry", [&] { return array().ClearTexture(kColours[0].data(), 7, -1); }},
      {"a clear of no level", [&] { return array().ClearTexture(kColours[0].data(), 1, 9); }},
      {"a surface call for no entry", [&] { return array().ForwardSurfaceCall(7, 0, 0); }},
      {"a copy of no entry", [&] { return array().CopyEntryToRenderTexture(other, 7, 0, 1.0f, kWhole, false, 0); }},
      {"a copy into nothing", [&] { return array().CopyEntryToRenderTexture(nullptr, 1, 0, 1.0f, kWhole, false, 0); }},
      {"a copy with a NaN scale", [&] { return array().CopyEntryToRenderTexture(other, 1, 0, nan, kWhole, false, 0); }},
      {"a copy with a NaN rectangle",
       [&] { return array().CopyEntryToRenderTexture(other, 1, 0, 1.0f, nanRect, false, 0); }},
      {"a copy of no entry to a surface",
       [&] { return array().CopyEntryToSurface(other->GetSurface(), 7, 0, 1.0f, kWhole, false, 0); }},
      {"an average into no entry", [&] { return array().AverageTextures(7, 0, 2, 0, 1.0f, true); }},
      {"an average of no entries", [&] { return array().AverageTextures(2, 0, 0, 0, 1.0f, true); }},
      {"an array of a negative count", [&] { return array().Initialize(-1, &desc, 0, true, 0); }},
      {"an array without descriptions", [&] { return array().Initialize(2, nullptr, 0, true, 0); }},
      {"an array of entries of no width",
       [&] { return array().InitializeWith(2, 0, 0, kH, kFloat, 1, 0, 0, DXGI_FORMAT_UNKNOWN, 0, 0); }},
      {"an array whose second entry is past the largest texture",
       [&] {
         RenderTextureDesc two[2] = {desc, desc};
         two[1].Width = D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION + 1;
         return array().Initialize(2, two, 0, false, 0);
       }},
      {"an array of a negative count from loose values",
       [&] { return array().InitializeWith(-1, 0, kW, kH, kFloat, 1, 0, 0, DXGI_FORMAT_UNKNOWN, 0, 0); }},
      {"a copy of nothing to a surface",
       [&] {
         return CRenderTextureArray::CopyToSurface(other->GetSurface(), nullptr, 0, 1.0f, kWhole, 1.0f, 1.0f, false, 0);
       }},
      {"a copy to a surface with a NaN scale",
       [&] {
         return CRenderTextureArray::CopyTextureToSurface(other->GetSurface(), array().GetRenderTexture(1), 0, nan,
                                                          kWhole, false, 0);
       }},
      {"a copy to a surface with a NaN rectangle",
       [&] {
         return CRenderTextureArray::CopyTextureToSurface(other->GetSurface(), array().GetRenderTexture(1), 0, 1.0f,
                                                          nanRect, false, 0);
       }},
  };
  for (const Row& row : rows) {
    ASSERT_NO_FATAL_FAILURE(Refill());
    const State before = Take();
    EXPECT_LT(row.call(), 0) << row.what;
    EXPECT_TRUE(Take() == before) << row.what << " changed the array, its entries or the binding";
  }
  EXPECT_EQ(array().GetRenderTexture(7), nullptr);
  EXPECT_EQ(array().GetEntryTexture(7), nullptr);
  EXPECT_EQ(array().GetAlternateSurface(7, 0, 0), nullptr);
  EXPECT_EQ(array().GetAlternateSurface(0, 9, 0), nullptr);
}

// An entry copied into another entry of the array draws what it draws into a render texture of its
// own, and an average or a copy draws the same after a busy frame (half the viewport, additive
// blending, the entries sampled with mode 0, another entry current) as on a fresh array().
TEST_F(RenderTextureArrayDoorsSweep, PassesDrawAlikeIntoAnEntryAndAfterABusyFrame) {
  ASSERT_NO_FATAL_FAILURE(Refill());
  ASSERT_EQ(array().CopyEntryToRenderTexture(other, 1, 0, 0.5f, kWhole, false, 0), S_OK);
  const std::vector<Color> intoOwn = Drawn(other);
  ASSERT_NO_FATAL_FAILURE(Refill());
  ASSERT_EQ(array().CopyEntryToRenderTexture(array().GetRenderTexture(2), 1, 0, 0.5f, kWhole, false, 0), S_OK);
  EXPECT_EQ(Drawn(array().GetRenderTexture(2)), intoOwn) << "an entry into another entry";
  for (const Color& c : intoOwn) ASSERT_EQ(c, (Color{0.3f, 0.15f, 0.0f, 0.25f}));

  struct Pass {
    const char* what;
    CRenderTexture* written;
    std::function<HRESULT()> call;
  };
  const std::vector<Pass> passes = {
      {"the average", array().GetRenderTexture(2), [&] { return array().AverageTextures(2, 0, 2, 0, 1.0f, true); }},
      {"the copy", other, [&] { return array().CopyEntryToRenderTexture(other, 0, 0, 1.0f, kWhole, false, 0); }},
  };
  for (const Pass& pass : passes) {
    ASSERT_NO_FATAL_FAILURE(Refill());
    ASSERT_EQ(pass.call(), S_OK) << pass.what;
    const std::vector<Color> fresh = Drawn(pass.written);
    ASSERT_NO_FATAL_FAILURE(Refill());
    for (int32_t i = 0; i < kEntries; ++i) array().GetRenderTexture(i)->GetTexture()->SetSamplerStateMode(0);
    array().m_iCurrentIndex = 1;
    const GPUViewport half{0, 0, kW / 2, kH, 0.0f, 1.0f};
    ASSERT_EQ(kit->SetViewport(&half), S_OK);
    ASSERT_EQ(kit->SetRenderStateMode_Blend(1), S_OK);
    ASSERT_EQ(pass.call(), S_OK) << pass.what;
    EXPECT_EQ(Drawn(pass.written), fresh) << pass.what << " after a busy frame";
    ASSERT_EQ(kit->SetRenderStateMode_Blend(0), S_OK);
  }
}

// The whole array's clear, on an array with a depth buffer (so that the depth value reaches the
// device): a colour or a depth the entries cannot hold is refused with nothing changed; a clear
// that is taken leaves finite entries and the caller's targets, depth and viewport as they were,
// and draws the same after a busy frame (an entry bound, half the viewport, another entry current)
// as on a fresh array.
TEST_F(RenderTextureArrayDoorsSweep, ClearRefusesWhatNoEntryCanHoldAndPutsBackTheCallersState) {
  ASSERT_EQ(Build(array(), kEntries, &desc, kD24S8, true, 0), S_OK);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Color grey{0.5f, 0.5f, 0.5f, 0.5f};
  struct Row {
    const char* what;
    Color colour;
    float depth;
    uint32_t stencil;
    bool taken;
  };
  const Row rows[] = {
      {"a NaN colour", {0.5f, nan, 0.5f, 1.0f}, 1.0f, 0, false},
      {"an infinite colour", {inf, 0.5f, 0.5f, 1.0f}, 1.0f, 0, false},
      {"a colour of minus infinity", {0.5f, 0.5f, 0.5f, -inf}, 1.0f, 0, false},
      {"a NaN depth", grey, nan, 0, false},
      {"a depth below 0", grey, -0.5f, 0, false},
      {"a depth past 1", grey, 2.0f, 0, false},
      {"an infinite depth", grey, inf, 0, false},
      {"depth 0", grey, 0.0f, 0, true},
      {"a stencil past a byte", grey, 1.0f, 0xFFFFFFFFu, true},
  };
  for (const Row& row : rows) {
    ASSERT_NO_FATAL_FAILURE(Refill());
    const State before = Take();
    const doorstate::Snapshot bound = Snap();
    const HRESULT hr = array().Clear(row.colour.data(), row.depth, row.stencil);
    if (!row.taken) {
      EXPECT_LT(hr, 0) << row.what;
      EXPECT_TRUE(Take() == before) << row.what << " changed the array, its entries or the binding";
      EXPECT_EQ(Snap().Diff(bound), "") << row.what;
      continue;
    }
    EXPECT_EQ(hr, S_OK) << row.what;
    doorstate::Snapshot now = Snap();
    now.textures = bound.textures;
    EXPECT_EQ(now.Diff(bound), "") << row.what << ": the caller's state is put back";
    for (int32_t i = 0; i < kEntries; ++i) {
      for (const Color& c : ReadFloatPixels(array().GetRenderTexture(i)->GetTexture()->GetD3DResource())) {
        ASSERT_EQ(c, grey) << row.what;
      }
    }
  }
  // A null colour clears to black.
  ASSERT_NO_FATAL_FAILURE(Refill());
  ASSERT_EQ(array().Clear(nullptr, 1.0f, 0), S_OK);
  const std::vector<Color> fresh = ReadFloatPixels(array().GetRenderTexture(1)->GetTexture()->GetD3DResource());
  for (const Color& c : fresh) ASSERT_EQ(c, Color{}) << "a null colour";

  ASSERT_NO_FATAL_FAILURE(Refill());
  ASSERT_EQ(array().SetRenderTarget(2, true, 0, nullptr, 1.0f, 0, 0, 0, 0), S_OK);
  const GPUViewport half{0, 0, kW / 2, kH / 2, 0.0f, 1.0f};
  ASSERT_EQ(kit->SetViewport(&half), S_OK);
  array().m_iCurrentIndex = 1;
  const doorstate::Snapshot busy = Snap();
  ASSERT_EQ(array().Clear(nullptr, 1.0f, 0), S_OK);
  doorstate::Snapshot after = Snap();
  after.textures = busy.textures;
  EXPECT_EQ(after.Diff(busy), "") << "after a busy frame: the caller's state is put back";
  EXPECT_EQ(array().m_iCurrentIndex, 1);
  ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0x1F), S_OK);
  EXPECT_EQ(ReadFloatPixels(array().GetRenderTexture(1)->GetTexture()->GetD3DResource()), fresh)
      << "after a busy frame";
}

// Life members in pairs: each leaves an array whose average draws the mean of its entries.
TEST_F(RenderTextureArrayDoorsSweep, LifePairsLeaveAnArrayThatDraws) {
  const auto draws = [&](const char* after) {
    ASSERT_EQ(array().Validate(), S_OK) << after;
    ASSERT_NO_FATAL_FAILURE(Refill());
    ASSERT_EQ(array().AverageTextures(2, 0, 2, 0, 1.0f, true), S_OK) << after;
    const Color mean{0.45f, 0.45f, 0.45f, 0.75f};
    for (const Color& c : Drawn(array().GetRenderTexture(2))) {
      for (int k = 0; k < 4; ++k) ASSERT_NEAR(c[k], mean[k], 1e-5f) << after;
    }
  };
  ASSERT_EQ(array().Initialize(kEntries, &desc, 0, true, 0), S_OK);
  draws("Initialize twice");
  ASSERT_EQ(array().UninitializeDevice(), S_OK);
  ASSERT_EQ(array().InitializeDevice(kit), S_OK);
  draws("the device's objects released and made again");
  ASSERT_EQ(array().ReleaseSystemObjects(), S_OK);
  EXPECT_EQ(array().Validate(), E_FAIL) << "released";
  allocator.budget = 0;
  EXPECT_LT(Build(array(), kEntries, &desc, 0, true, 0), 0) << "no block to allocate";
  EXPECT_EQ(array().Validate(), E_FAIL) << "a failed allocation";
  allocator.budget = -1;
  ASSERT_EQ(Build(array(), kEntries, &desc, 0, true, 0), S_OK);
  draws("released, a failed allocation, then made again");
}

}  // namespace

}  // namespace render_texture_array_doors_test
