// The manager: its objects and record, collection into the ring, adaptation in the logarithm
// (luminance) and in reciprocals (depth), the interpolation that runs behind the newest
// measurement, the history reset, and a read-back that fails for good. The luminance adaptation
// is also drawn as a plot of value per frame.
#include <algorithm>
#include <cmath>

#include "LuminanceFixture.h"

using namespace PPFX;
using lum::TextureLuminanceTest;

namespace {

uint32_t Grey(uint32_t v) { return Rgba8(v, v, v, 255); }

struct LuminanceAdaptationTest : TextureLuminanceTest {
  CTextureLuminanceManage* Manager(int32_t mode, uint32_t w, uint32_t h, uint32_t factor) {
    auto* m = new CTextureLuminanceManage("view");
    managers.push_back(m);
    EXPECT_EQ(m->Initialize({mode, w, h, factor}), S_OK);
    EXPECT_EQ(m->InitializeDevice(kit), S_OK);
    return m;
  }
  // One frame that measures and collects at once (one frame in flight, no latency): the slot
  // it wrote.
  int32_t MeasureFrame(CTextureLuminanceManage* m, float key, float curve, float n, float f) {
    const int32_t slot = m->m_iRingIndex;
    EXPECT_EQ(m->CheckMeasurementReady(), S_OK);
    EXPECT_EQ(m->MeasureLuminance(key, curve, n, f, true), S_OK);
    EXPECT_TRUE(m->m_bMeasuring);
    EXPECT_EQ(m->UpdateAdaptation(), S_OK);
    EXPECT_FALSE(m->m_bMeasuring);
    EXPECT_EQ(m->m_nFramesSinceMeasure, 0);
    // The ring counts down: 0, 16, 15, ...
    EXPECT_EQ(m->m_iRingIndex, slot == 0 ? 16 : slot - 1);
    return slot;
  }
};

TEST_F(LuminanceAdaptationTest, ManagerLifeCycle) {
  auto* m = new CTextureLuminanceManage("view");
  managers.push_back(m);
  EXPECT_STREQ(m->GetName().GetBuffer(), "CTextureLuminanceManage view");
  EXPECT_EQ(m->Validate(), E_FAIL);
  EXPECT_EQ(m->CheckMeasurementReady(), E_UNEXPECTED);
  EXPECT_EQ(m->MeasureLuminance(1, 1, 0, 0, false), E_UNEXPECTED);
  ASSERT_EQ(m->InitializeDevice(kit), S_OK);
  // Depth measures green and blue apart; luminance modes above 1 ask for one query fewer.
  struct Case {
    int32_t mode, queries;
  } cases[] = {{0, 0}, {1, 3}, {5, 4}, {7, 6}, {-2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    m->m_fAdaptationRate = 0.5f;
    m->m_iInterpolationDelay = 2;
    m->m_afKey[3] = 9.0f;
    ASSERT_EQ(m->Initialize({c.mode, 32, 16, 2}), S_OK);
    EXPECT_EQ(m->m_eMode, c.mode);
    EXPECT_EQ(m->Validate(), S_OK);
    ASSERT_NE(m->m_pQueryLuminance, nullptr);
    EXPECT_EQ(m->m_pQueryLuminance->m_nQueryCount, c.queries);
    EXPECT_STREQ(m->m_pQueryLuminance->GetName().GetBuffer(), "CTextureLuminance CTextureLuminanceManage view::m_pQueryLuminance");
    EXPECT_STREQ(m->m_pTargetTexture->GetName().GetBuffer(), "CRenderTexture CTextureLuminanceManage view::m_pTargetTexture");
    EXPECT_EQ(m->m_pTargetTexture->GetDesc().Flags, 0x400u);
    EXPECT_EQ(m->m_pTargetTexture->GetDesc().Width, 32u);
    // Attached again to the device it held, which also resets the adaptation state.
    EXPECT_EQ(m->GetDevice(), kit);
    EXPECT_EQ(m->m_pQueryLuminance->GetDevice(), kit);
    EXPECT_EQ(m->m_pTargetTexture->GetDevice(), kit);
    EXPECT_EQ(m->m_fAdaptationRate, 0.25f);
    EXPECT_EQ(m->m_iInterpolationDelay, 4);
    EXPECT_EQ(m->m_afKey[3], 1.0f);
    EXPECT_EQ(m->CheckMeasurementReady(), S_OK);
  }
  ASSERT_EQ(m->UninitializeDevice(), S_OK);
  EXPECT_EQ(m->m_pQueryLuminance->GetDevice(), nullptr);
  ASSERT_EQ(m->ReleaseSystemObjects(), S_OK);
  EXPECT_EQ(m->m_pQueryLuminance, nullptr);
  EXPECT_EQ(m->m_pTargetTexture, nullptr);
  EXPECT_EQ(m->m_uiTargetWidth, 0u);
  EXPECT_EQ(m->Validate(), E_FAIL);
}

// A constant luminance L2 measured after a reset to L1: each collection moves the slot's adapted
// value a quarter of the way in the logarithm, so ln v_k = ln v2 + (ln v1 - ln v2) 0.75^k, and the
// adapted luminance a quarter of the way linearly; the results read five slots behind.
TEST_F(LuminanceAdaptationTest, LuminanceAdaptsGeometricallyInTheLogarithm) {
  CTextureLuminanceManage* m = Manager(0, 64, 32, 4);
  Fill(m->m_pTargetTexture, [](uint32_t, uint32_t) { return Grey(200); });
  const float L1 = 0.18f, key = 0.5f;
  const float grey[4] = {L1, L1, L1, 1.0f};
  // With curve 2 and curve parameter 1 the exposure curve is the identity: v = L / key.
  EXPECT_FLOAT_EQ(m->ComputeExposure(0.3f, 1.0f, key), 0.6f);
  ASSERT_EQ(m->ResetAdaptation(L1, grey, key, 1.0f, 0.0f, 0.0f, false), S_OK);
  const double v1 = L1 / key;
  std::vector<double> slotValues, reported;
  double L2 = 0.0;
  const auto adaptedLuminance = [&](int k) { return k <= 0 ? L1 : L2 + (L1 - L2) * std::pow(0.75, k); };
  for (int k = 1; k <= 40; ++k) {
    SCOPED_TRACE(k);
    const int32_t b = MeasureFrame(m, key, 1.0f, 0.0f, 0.0f);
    if (k == 1) {
      EXPECT_EQ(b, 0);
      L2 = m->m_afMeasuredLuminance[b];
      EXPECT_NEAR(L2, lum::Rec709(200, 200, 200), lum::kStep);
    }
    EXPECT_FLOAT_EQ(m->m_afMeasuredLuminance[b], static_cast<float>(L2));
    EXPECT_EQ(m->m_anFrameInterval[b], 1);
    const double v2 = L2 / key;
    EXPECT_NEAR(m->m_afMeasuredValue[b], v2, 1e-6);
    EXPECT_NEAR(std::log(m->m_afAdaptedValue[b]), std::log(v2) + (std::log(v1) - std::log(v2)) * std::pow(0.75, k), 2e-5);
    EXPECT_NEAR(m->m_afAdaptedLuminance[b], adaptedLuminance(k), 2e-6);
    EXPECT_NEAR(m->m_avAdaptedColor[b][1], adaptedLuminance(k), 2e-6);
    EXPECT_NEAR(m->GetAdaptedLuminance(), adaptedLuminance(k - 5), 2e-6);
    EXPECT_NEAR(m->GetAdaptedValue(), adaptedLuminance(k - 5) / key, 4e-6);
    EXPECT_NEAR(m->GetAdaptedColor()[0], adaptedLuminance(k - 5), 2e-6);
    slotValues.push_back(m->m_afAdaptedValue[b]);
    reported.push_back(m->GetAdaptedValue());
  }

  // The plot: a frame every 4 pixels; grey the measured value, green the slot's adapted value,
  // orange the value the manager reports.
  const uint32_t w = 4 * 41, h = 120;
  std::vector<uint8_t> plot(size_t{w} * h * 4, 255);
  const double lo = std::min(v1, L2 / key), hi = std::max(v1, L2 / key);
  const auto dot = [&](int frame, double value, uint8_t r, uint8_t g, uint8_t b) {
    const int y = static_cast<int>(std::lround((hi - value) / (hi - lo) * (h - 11))) + 5;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = 0; dx < 3; ++dx) {
        uint8_t* p = &plot[(static_cast<size_t>(y + dy) * w + 4 * frame + dx) * 4];
        p[0] = r, p[1] = g, p[2] = b;
      }
    }
  };
  for (int k = 0; k <= 40; ++k) {
    dot(k, k == 0 ? v1 : L2 / key, 160, 160, 160);
    dot(k, k == 0 ? v1 : slotValues[k - 1], 40, 160, 40);
    dot(k, k == 0 ? v1 : reported[k - 1], 230, 120, 20);
  }
  EXPECT_TRUE(testimage::WritePng("luminance_adaptation", plot, w, h, 2));
}

// Depth mode: green is the high byte and blue the low byte of a 16-bit depth, decoded with the
// slot's near and far into a distance (G = 128, B = 0, near 0.1, far 100 gives 0.1998); the
// distance adapts in reciprocals and is reported five slots behind.
TEST_F(LuminanceAdaptationTest, DepthModeDecodesTheDepthAndAdaptsInReciprocals) {
  CTextureLuminanceManage* m = Manager(1, 1, 1, 0);
  Fill(m->m_pTargetTexture, [](uint32_t, uint32_t) { return Rgba8(0, 128, 0, 255); });
  const float n = 0.1f, f = 100.0f, d1 = 2.0f;
  const float colour[4] = {0, 0, 0, 0};
  ASSERT_EQ(m->ResetAdaptation(d1, colour, 1.0f, 1.0f, n, f, false), S_OK);
  EXPECT_EQ(m->GetAdaptedValue(), d1);
  const double d2 = 0.1 * 100.0 / (100.0 - 0.5 * 99.9);
  const auto adapted = [&](int k) { return k <= 0 ? d1 : 1.0 / (1.0 / d2 + (1.0 / d1 - 1.0 / d2) * std::pow(0.75, k)); };
  for (int k = 1; k <= 12; ++k) {
    SCOPED_TRACE(k);
    const int32_t b = MeasureFrame(m, 1.0f, 1.0f, n, f);
    EXPECT_EQ(m->m_afDepthNear[b], n);
    EXPECT_EQ(m->m_afDepthFar[b], f);
    EXPECT_NEAR(m->m_afMeasuredValue[b], 0.1998, 1e-4);
    EXPECT_NEAR(m->m_afAdaptedValue[b], adapted(k), 1e-5 * adapted(k));
    EXPECT_NEAR(m->GetAdaptedValue(), adapted(k - 5), 1e-5 * adapted(k - 5));
  }
}

// Between collections the results move from the older toward the newer slot at the pace of the
// frames the newer measurement took: linearly in luminance mode, in the logarithm in depth mode.
TEST_F(LuminanceAdaptationTest, InterpolationFollowsTheFramePace) {
  struct Case {
    int32_t framesBefore;
    float f;
  } cases[] = {{0, 0.25f}, {1, 0.5f}, {2, 0.75f}, {9, 1.0f}};
  for (int32_t mode : {0, 1}) {
    CTextureLuminanceManage* m = Manager(mode, 4, 4, 2);
    const int32_t newer = 5, older = 6;  // ring index 0, delay 4
    m->m_anFrameInterval[newer] = 4;
    m->m_afAdaptedLuminance[older] = m->m_afAdaptedValue[older] = 0.2f;
    m->m_afAdaptedLuminance[newer] = m->m_afAdaptedValue[newer] = 0.8f;
    for (int c = 0; c < 4; ++c) m->m_avAdaptedColor[older][c] = 0.1f, m->m_avAdaptedColor[newer][c] = 0.5f;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " frames " << c.framesBefore);
      m->m_nFramesSinceMeasure = c.framesBefore;
      ASSERT_EQ(m->UpdateAdaptation(), S_OK);
      const float expected = mode == 0 ? 0.2f + 0.6f * c.f : 0.2f * std::pow(4.0f, c.f);
      EXPECT_NEAR(m->GetAdaptedLuminance(), expected, 1e-6);
      // Luminance mode reports the exposure of the interpolated luminance (the identity here).
      EXPECT_NEAR(m->GetAdaptedValue(), expected, 1e-6);
      EXPECT_NEAR(m->GetAdaptedColor()[3], 0.1f + 0.4f * c.f, 1e-6);
      EXPECT_EQ(m->m_iRingIndex, 0);
    }
  }
}

// The reset fills every slot and the current results with one state (luminance 0.18 with key 0.18
// is the value 1.0 everywhere; depth mode keeps the distance itself), clears the target when asked
// and leaves the ring index, the measuring flag and the frame count alone.
TEST_F(LuminanceAdaptationTest, ResetFillsTheHistory) {
  CTextureLuminanceManage* m = Manager(0, 16, 16, 2);
  Fill(m->m_pTargetTexture, [](uint32_t, uint32_t) { return Grey(90); });
  MeasureFrame(m, 1.0f, 1.0f, 0.0f, 0.0f);
  ASSERT_EQ(m->MeasureLuminance(1.0f, 1.0f, 0.0f, 0.0f, false), S_OK);
  m->m_nFramesSinceMeasure = 3;
  const float colour[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  ASSERT_EQ(m->ResetAdaptation(0.18f, colour, 0.18f, 2.0f, 0.5f, 50.0f, true), S_OK);
  EXPECT_FLOAT_EQ(m->GetAdaptedValue(), 1.0f);
  EXPECT_FLOAT_EQ(m->GetAdaptedLuminance(), 0.18f);
  EXPECT_EQ(m->GetAdaptedColor()[2], 0.3f);
  for (uint32_t k = 0; k < TEXTURELUMINANCE_RING_SIZE; ++k) {
    SCOPED_TRACE(k);
    EXPECT_FLOAT_EQ(m->m_afAdaptedValue[k], 1.0f);
    EXPECT_FLOAT_EQ(m->m_afMeasuredValue[k], 1.0f);
    EXPECT_EQ(m->m_afAdaptedLuminance[k], 0.18f);
    EXPECT_EQ(m->m_afMeasuredLuminance[k], 0.18f);
    EXPECT_EQ(m->m_avAdaptedColor[k][3], 0.4f);
    EXPECT_EQ(m->m_avMeasuredColor[k][0], 0.1f);
    EXPECT_EQ(m->m_anFrameInterval[k], 1);
    EXPECT_EQ(m->m_afKey[k], 0.18f);
    EXPECT_EQ(m->m_afCurveParam[k], 2.0f);
    EXPECT_EQ(m->m_afDepthNear[k], 0.5f);
    EXPECT_EQ(m->m_afDepthFar[k], 50.0f);
  }
  EXPECT_EQ(m->m_iRingIndex, 16);
  EXPECT_TRUE(m->m_bMeasuring);
  EXPECT_EQ(m->m_nFramesSinceMeasure, 3);
  // Without a colour: refused, nothing changed.
  EXPECT_EQ(m->ResetAdaptation(0.5f, nullptr, 1.0f, 1.0f, 0.0f, 0.0f, false), E_INVALIDARG);
  EXPECT_FLOAT_EQ(m->GetAdaptedValue(), 1.0f);
  // The cleared target measures black.
  ASSERT_EQ(m->UpdateAdaptation(), S_OK);
  ASSERT_EQ(m->MeasureLuminance(1.0f, 1.0f, 0.0f, 0.0f, false), S_OK);
  ASSERT_EQ(m->UpdateAdaptation(), S_OK);
  EXPECT_EQ(m->m_afMeasuredLuminance[15], 0.0f);

  CTextureLuminanceManage* depth = Manager(1, 1, 1, 0);
  ASSERT_EQ(depth->ResetAdaptation(3.5f, colour, 0.18f, 1.0f, 0.1f, 10.0f, false), S_OK);
  EXPECT_EQ(depth->GetAdaptedValue(), 3.5f);
  EXPECT_EQ(depth->m_afAdaptedValue[9], 3.5f);

  EXPECT_EQ(m->SetExposureCurveType(-1), S_OK);
  EXPECT_EQ(m->m_eExposureCurveType, 2);
  EXPECT_EQ(m->SetExposureCurveType(10), S_OK);
  EXPECT_EQ(m->m_eExposureCurveType, 10);
}

// A read-back that fails for good (a removed device) is not collected: the failure is returned,
// the slot, the ring index and the measuring flag stay, and a new measurement is refused with
// nothing recorded. Once reads work again the measurement is collected with the frames it took.
TEST_F(LuminanceAdaptationTest, RemovedDeviceLeavesTheMeasurementUncollected) {
  CTextureLuminanceManage* m = Manager(0, 16, 16, 2);
  Fill(m->m_pTargetTexture, [](uint32_t, uint32_t) { return Grey(128); });
  ASSERT_EQ(m->MeasureLuminance(1.0f, 1.0f, 0.0f, 0.0f, false), S_OK);
  aids->SetMapFailure(DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_EQ(m->UpdateAdaptation(), DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_EQ(m->m_iRingIndex, 0);
  EXPECT_TRUE(m->m_bMeasuring);
  EXPECT_EQ(m->m_afMeasuredLuminance[0], 0.0f);
  EXPECT_EQ(m->MeasureLuminance(3.0f, 1.0f, 0.0f, 0.0f, false), E_UNEXPECTED);
  EXPECT_EQ(m->m_afKey[0], 1.0f);
  aids->SetMapFailure(S_OK);
  EXPECT_EQ(m->UpdateAdaptation(), S_OK);
  EXPECT_EQ(m->m_iRingIndex, 16);
  EXPECT_FALSE(m->m_bMeasuring);
  EXPECT_EQ(m->m_anFrameInterval[0], 2);
  EXPECT_NEAR(m->m_afMeasuredLuminance[0], 128.0f / 255.0f, lum::kStep);
}

}  // namespace
