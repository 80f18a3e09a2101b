// The read-back methods: what the polls answer while the device holds the result back, blocking
// reads, a map that fails for good, the pixel-count mode's query count, the mode chosen from the
// device's frames in flight, and the objects' life cycle.
#include "LuminanceFixture.h"

using namespace PPFX;
using lum::TextureLuminanceTest;

namespace {

constexpr uint32_t kColour = Rgba8(60, 120, 180, 255);
const float kColourLuminance = lum::Rec709(60, 120, 180);
constexpr char kBlocked[] = "CPU may be blocked.";

// While the device's latency knob (or the object's own latency in frames) holds the read-back,
// the polls answer "pending" in the mode's own way, and a second measurement is refused; then the
// result arrives intact.
TEST_F(TextureLuminanceTest, LatencyHoldsTheResultPending) {
  struct Case {
    int32_t mode, queries;
    uint32_t framesInFlight, deviceLatency;
    std::vector<HRESULT> answers;  // the polls' answers before the frame-slot test
  } cases[] = {
      {TLANA_POLLEDREAD, 0, 1, 3, {DXGI_ERROR_WAS_STILL_DRAWING, DXGI_ERROR_WAS_STILL_DRAWING, DXGI_ERROR_WAS_STILL_DRAWING}},
      {TLANA_QUERYREAD, 0, 1, 2, {S_FALSE, S_FALSE}},
      {TLANA_ASYNCPIXELCOUNT, 2, 1, 2, {S_FALSE, S_FALSE}},
      // Latency 2 with two frames in flight: four polls, whatever the device.
      {TLANA_DELAYEDREAD, 0, 2, 0, {1, 1, 1, 1}},
  };
  CRenderTexture* target = Target(64, 32, [](uint32_t, uint32_t) { return kColour; });
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    s_GPUDeviceDesc.AlternateFrameCount = c.framesInFlight;
    CTextureLuminance* l = Luminance(target, c.queries, 4, c.mode);
    aids->SetLatency(c.deviceLatency);
    ASSERT_EQ(l->AnalyzeLuminance(target, true), S_OK);
    for (HRESULT answer : c.answers) {
      EXPECT_EQ(l->IsResultPending(1), answer);
      EXPECT_EQ(l->AnalyzeLuminance(target, true), E_UNEXPECTED);
      EXPECT_EQ(l->CheckMeasurementReady(), E_UNEXPECTED);
      EXPECT_TRUE(l->IsPending());
    }
    if (c.framesInFlight > 1) {
      // The frame-slot test: pending until the issuing frame's slot comes round again.
      kit->UpdateAlternateFrame();
      EXPECT_EQ(l->IsResultPending(1), 1);
      kit->UpdateAlternateFrame();
    }
    EXPECT_EQ(l->IsResultPending(1), 0);
    EXPECT_NEAR(l->GetLuminance(1), kColourLuminance, lum::kStep);
    EXPECT_EQ(l->CheckMeasurementReady(), S_OK);
    aids->SetLatency(0);
  }
}

// Asking for the result at once waits through the latency; only the polled mode has to say that
// it may block the CPU, and it says it once.
TEST_F(TextureLuminanceTest, AskingAtOnceWaitsForTheResult) {
  CRenderTexture* target = Target(64, 32, [](uint32_t, uint32_t) { return kColour; });
  struct Case {
    int32_t mode;
    size_t warnings;
  } cases[] = {{TLANA_POLLEDREAD, 1}, {TLANA_DELAYEDREAD, 0}, {TLANA_QUERYREAD, 0}, {TLANA_SYNCREAD, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    CTextureLuminance* l = Luminance(target, 0, 4, c.mode);
    aids->SetLatency(3);
    Win32Testing::ClearDebugOutput();
    ASSERT_EQ(l->AnalyzeLuminance(target, false), S_OK);
    // The query mode has not been polled: the texel still has to come from the read surface.
    EXPECT_NEAR(l->GetLuminance(0), kColourLuminance, lum::kStep);
    EXPECT_NEAR(l->GetColor(0)[2], 180.0f / 255.0f, lum::kStep);
    EXPECT_EQ(CountOutput(kBlocked), c.warnings);
    aids->SetLatency(0);
  }
}

// A map that fails for another reason than "still drawing" (a removed device) ends the read with
// that code: nothing spins, the measurement stays pending and no stale texel becomes a result.
// Once maps work again the same measurement completes.
TEST_F(TextureLuminanceTest, RemovedDeviceEndsTheReadAndKeepsItPending) {
  CRenderTexture* target = Target(64, 32, [](uint32_t, uint32_t) { return kColour; });
  for (int32_t mode : {TLANA_POLLEDREAD, TLANA_DELAYEDREAD, TLANA_QUERYREAD}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    CTextureLuminance* l = Luminance(target, 0, 4, mode);
    ASSERT_EQ(l->AnalyzeLuminance(target, false), S_OK);
    aids->SetMapFailure(DXGI_ERROR_DEVICE_REMOVED);
    if (mode != TLANA_DELAYEDREAD) {
      EXPECT_EQ(l->IsResultPending(0), DXGI_ERROR_DEVICE_REMOVED);
    }
    EXPECT_EQ(l->GetResult_UpdateInternalLuminance(0), DXGI_ERROR_DEVICE_REMOVED);
    EXPECT_TRUE(l->IsPending());
    EXPECT_EQ(l->GetLuminance(0), -1.0f);
    EXPECT_EQ(l->AnalyzeLuminance(target, false), E_UNEXPECTED);
    aids->SetMapFailure(S_OK);
    EXPECT_EQ(l->GetResult_UpdateInternalLuminance(0), S_OK);
    EXPECT_NEAR(l->GetLuminance(0), kColourLuminance, lum::kStep);
  }
  // The synchronous mode reads while issuing: the failure comes back from there and the object
  // is idle again rather than pending for good.
  CTextureLuminance* l = Luminance(target, 0, 4, TLANA_SYNCREAD);
  aids->SetMapFailure(DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_EQ(l->AnalyzeLuminance(target, false), DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_FALSE(l->IsPending());
  aids->SetMapFailure(S_OK);
  ASSERT_EQ(l->AnalyzeLuminance(target, false), S_OK);
  EXPECT_NEAR(l->GetLuminance(0), kColourLuminance, lum::kStep);
}

// The pixel-count mode keeps its queries in an array of four and polls the last one: a count
// outside 1..4 is held to it, with a warning, and the measurement still works.
TEST_F(TextureLuminanceTest, PixelCountModeHoldsItsQueryCount) {
  CRenderTexture* target = Target(16, 16, [](uint32_t, uint32_t) { return kColour; });
  struct Case {
    int32_t asked;
    uint32_t used;
    bool warned;
  } cases[] = {{0, 1, true}, {5, 4, true}, {-3, 1, true}, {2, 2, false}, {4, 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "asked " << c.asked);
    Win32Testing::ClearDebugOutput();
    CTextureLuminance* l = Luminance(target, c.asked, 2, TLANA_ASYNCPIXELCOUNT);
    EXPECT_EQ(CountOutput("occlusion queries asked for"), c.warned ? 1u : 0u);
    EXPECT_EQ(l->m_nQueries, c.used);
    for (uint32_t i = 0; i < TEXTURELUMINANCE_QUERY_CAPACITY; ++i) EXPECT_EQ(l->m_apQuery[i] != nullptr, i < c.used);
    EXPECT_EQ(l->m_pReadSurface, nullptr);
    ASSERT_EQ(l->AnalyzeLuminance(target, false), S_OK);
    EXPECT_NEAR(Complete(l), kColourLuminance, lum::kStep);
  }
}

// The life cycle of the measuring object: names, validation, the chain going back to the pool,
// the latency back to its default, and what needs a device.
TEST_F(TextureLuminanceTest, MeasuringObjectLifeCycle) {
  auto* l = new CTextureLuminance("probe");
  managers.push_back(l);
  EXPECT_STREQ(l->GetName().GetBuffer(), "CTextureLuminance probe");
  EXPECT_EQ(l->Validate(), E_FAIL);
  EXPECT_EQ(l->CreateDeviceResources(), E_FAIL);
  EXPECT_EQ(l->CheckMeasurementReady(), E_UNEXPECTED);
  const uint32_t pooled = util->GetTexturePool()->GetTextureCount();
  CRenderTexture* target = Target(256, 128, [](uint32_t, uint32_t) { return kColour; });
  ASSERT_EQ(l->Initialize(target, 0, 4, TLANA_SYNCREAD), S_OK);
  EXPECT_EQ(util->GetTexturePool()->GetTextureCount(), pooled + 3);
  EXPECT_STREQ(l->m_pLuminanceTexture->GetName().GetBuffer(), "CRenderTexture CTextureLuminance probe::m_pLuminanceTexture");
  EXPECT_EQ(l->m_pLuminanceTexture->GetDesc().Flags, 0x4400u);
  EXPECT_EQ(l->Validate(), S_OK);
  // Without a device nothing can be measured.
  EXPECT_EQ(l->AnalyzeLuminance(target, false), E_UNEXPECTED);
  ASSERT_EQ(l->InitializeDevice(kit), S_OK);
  EXPECT_EQ(l->m_pLuminanceTexture->GetTexture()->GetSamplerStateMode(), 5);
  ASSERT_NE(l->m_pReadSurface, nullptr);
  EXPECT_EQ(l->m_pReadSurface->GetDesc().Usage, static_cast<uint32_t>(D3D11_USAGE_STAGING));
  ASSERT_EQ(l->SetReadbackLatency(7), S_OK);
  ASSERT_EQ(l->AnalyzeLuminance(target, false), S_OK);
  EXPECT_NEAR(Complete(l), kColourLuminance, lum::kStep);
  // Detached: the queries and the surface go, the texture and chain stay.
  ASSERT_EQ(l->UninitializeDevice(), S_OK);
  EXPECT_EQ(l->m_pReadSurface, nullptr);
  EXPECT_NE(l->m_pLuminanceTexture, nullptr);
  EXPECT_EQ(l->CheckMeasurementReady(), E_UNEXPECTED);
  ASSERT_EQ(l->ReleaseSystemObjects(), S_OK);
  EXPECT_EQ(util->GetTexturePool()->GetTextureCount(), pooled);
  EXPECT_EQ(l->m_pLuminanceTexture, nullptr);
  EXPECT_EQ(l->m_nReduceTextures, 0u);
  EXPECT_EQ(l->m_uiReadbackLatency, 2u);
  EXPECT_EQ(l->Validate(), E_FAIL);
}

// Mode 0 settles at device creation from the device's read-back capabilities: a map may be tried
// without waiting while one frame is in flight; with several the read waits for the latency.
struct LuminanceModeTest : RenderTextureTest {};

TEST_F(LuminanceModeTest, FollowsTheFramesInFlight) {
  struct Case {
    uint32_t frames;
    int32_t chosen;
  } cases[] = {{0, TLANA_POLLEDREAD}, {1, TLANA_POLLEDREAD}, {2, TLANA_DELAYEDREAD}, {3, TLANA_DELAYEDREAD}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    ASSERT_EQ(kit->Release(), 0);
    PPFX::GPUDeviceDesc desc{};
    desc.AlternateFrameCount = c.frames;
    kit = PPFX::IGPUDevice::CreateDevice(&desc, context.Get());
    ASSERT_NE(kit, nullptr);
    auto* l = new CTextureLuminance();
    ASSERT_EQ(l->Initialize(nullptr, 3, 0, TLANA_CHOOSE), S_OK);
    ASSERT_EQ(l->InitializeDevice(kit), S_OK);
    EXPECT_EQ(l->m_eAnalyzeMode, c.chosen);
    EXPECT_EQ(l->m_nQueries, 0u);
    EXPECT_NE(l->m_pReadSurface, nullptr);
    EXPECT_EQ(l->m_nReduceTextures, 0u);
    delete l;
  }
}

}  // namespace
