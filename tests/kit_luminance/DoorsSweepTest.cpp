// The measuring object's and the manager's public members with degenerate values, after other
// calls, and through their lives: a refused call changes nothing (the manager's whole history and
// the target's bytes), an accepted one leaves finite results, a call gives the same bytes whatever
// the device had bound before, and after a second Initialize, a failed one or a loss and reset
// the objects answer their queries truthfully.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "LuminanceFixture.h"

using namespace PPFX;
using lum::TextureLuminanceTest;

namespace luminance_doors_sweep {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

uint32_t Flat(uint32_t v) { return Rgba8(v, v, v, 255); }

// Everything the manager's adaptation keeps, as bytes.
std::vector<uint8_t> History(const CTextureLuminanceManage& m) {
  std::vector<uint8_t> bytes;
  const auto add = [&bytes](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  };
  add(&m.m_iRingIndex, sizeof(m.m_iRingIndex));
  add(&m.m_bMeasuring, sizeof(m.m_bMeasuring));
  add(&m.m_nFramesSinceMeasure, sizeof(m.m_nFramesSinceMeasure));
  add(&m.m_fAdaptedValue, sizeof(m.m_fAdaptedValue));
  add(&m.m_fAdaptedLuminance, sizeof(m.m_fAdaptedLuminance));
  add(m.m_vAdaptedColor, sizeof(m.m_vAdaptedColor));
  add(&m.m_eExposureCurveType, sizeof(m.m_eExposureCurveType));
  add(m.m_anFrameInterval, sizeof(m.m_anFrameInterval));
  add(m.m_avMeasuredColor, sizeof(m.m_avMeasuredColor));
  add(m.m_afMeasuredLuminance, sizeof(m.m_afMeasuredLuminance));
  add(m.m_afMeasuredValue, sizeof(m.m_afMeasuredValue));
  add(m.m_avAdaptedColor, sizeof(m.m_avAdaptedColor));
  add(m.m_afAdaptedLuminance, sizeof(m.m_afAdaptedLuminance));
  add(m.m_afAdaptedValue, sizeof(m.m_afAdaptedValue));
  add(m.m_afKey, sizeof(m.m_afKey));
  add(m.m_afCurveParam, sizeof(m.m_afCurveParam));
  add(m.m_afDepthNear, sizeof(m.m_afDepthNear));
  add(m.m_afDepthFar, sizeof(m.m_afDepthFar));
  return bytes;
}

// The luminance of the newest collected measurement (the ring counts down).
float Newest(const CTextureLuminanceManage& m) {
  return m.m_afMeasuredLuminance[(m.m_iRingIndex + 1) % static_cast<int32_t>(TEXTURELUMINANCE_RING_SIZE)];
}

bool AdaptedFinite(const CTextureLuminanceManage& m) {
  bool finite = std::isfinite(m.GetAdaptedValue()) && std::isfinite(m.GetAdaptedLuminance());
  for (int c = 0; c < 4; ++c) finite = finite && std::isfinite(m.GetAdaptedColor()[c]);
  return finite;
}

struct LuminanceDoorsSweep : TextureLuminanceTest {
  CTextureLuminanceManage* Manager(int32_t mode) {
    auto* m = new CTextureLuminanceManage("doors");
    managers.push_back(m);
    EXPECT_EQ(m->Initialize({mode, 16, 16, 2}), S_OK);
    EXPECT_EQ(m->InitializeDevice(kit), S_OK);
    Fill(m->m_pTargetTexture, [](uint32_t x, uint32_t) { return Flat(40 + 10 * x); });
    return m;
  }
  // Measures and collects until the ring has moved `frames` times.
  void Frames(CTextureLuminanceManage* m, int frames) {
    for (int i = 0; i < frames; ++i) {
      ASSERT_EQ(m->MeasureLuminance(0.18f, 1.0f, 0.5f, 50.0f, true), S_OK);
      for (int poll = 0; poll < 64 && m->m_bMeasuring; ++poll) ASSERT_EQ(m->UpdateAdaptation(), S_OK);
      ASSERT_FALSE(m->m_bMeasuring);
    }
  }
};

// The minimal calls with a degenerate value in one argument: each is refused with the history and
// the target untouched, or leaves finite adapted results after the next collections.
TEST_F(LuminanceDoorsSweep, DegenerateValuesAreRefusedOrGiveFiniteResults) {
  const float colour[4] = {0.2f, 0.3f, 0.4f, 1.0f};
  const float nanColour[4] = {0.2f, kNan, 0.4f, 1.0f};
  using Call = std::function<HRESULT(CTextureLuminanceManage&)>;
  const struct {
    const char* name;
    int32_t mode;
    Call call;
  } rows[] = {
      {"MeasureLuminance key 0", 0, [](auto& m) { return m.MeasureLuminance(0.0f, 1.0f, 0.5f, 50.0f, true); }},
      {"MeasureLuminance key -1", 0, [](auto& m) { return m.MeasureLuminance(-1.0f, 1.0f, 0.5f, 50.0f, true); }},
      {"MeasureLuminance key NaN", 0, [](auto& m) { return m.MeasureLuminance(kNan, 1.0f, 0.5f, 50.0f, true); }},
      {"MeasureLuminance key inf", 0, [](auto& m) { return m.MeasureLuminance(kInf, 1.0f, 0.5f, 50.0f, true); }},
      {"MeasureLuminance key largest", 0, [](auto& m) { return m.MeasureLuminance(FLT_MAX, 1.0f, 0.5f, 50.0f, true); }},
      {"MeasureLuminance curve NaN", 0, [](auto& m) { return m.MeasureLuminance(0.18f, kNan, 0.5f, 50.0f, true); }},
      {"MeasureLuminance curve 0", 0, [](auto& m) { return m.MeasureLuminance(0.18f, 0.0f, 0.5f, 50.0f, true); }},
      {"MeasureLuminance curve -inf", 0, [](auto& m) { return m.MeasureLuminance(0.18f, -kInf, 0.5f, 50.0f, true); }},
      {"MeasureLuminance depth near NaN", 1, [](auto& m) { return m.MeasureLuminance(1.0f, 1.0f, kNan, 50.0f, true); }},
      {"MeasureLuminance depth far inf", 1, [](auto& m) { return m.MeasureLuminance(1.0f, 1.0f, 0.5f, kInf, true); }},
      {"ResetAdaptation luminance NaN", 0,
       [&](auto& m) { return m.ResetAdaptation(kNan, colour, 0.18f, 1.0f, 0.5f, 50.0f, true); }},
      {"ResetAdaptation luminance inf", 0,
       [&](auto& m) { return m.ResetAdaptation(kInf, colour, 0.18f, 1.0f, 0.5f, 50.0f, true); }},
      {"ResetAdaptation key 0", 0,
       [&](auto& m) { return m.ResetAdaptation(0.18f, colour, 0.0f, 1.0f, 0.5f, 50.0f, true); }},
      {"ResetAdaptation key -inf", 0,
       [&](auto& m) { return m.ResetAdaptation(0.18f, colour, -kInf, 1.0f, 0.5f, 50.0f, true); }},
      {"ResetAdaptation colour null", 0,
       [&](auto& m) { return m.ResetAdaptation(0.18f, nullptr, 0.18f, 1.0f, 0.5f, 50.0f, true); }},
      {"ResetAdaptation colour NaN", 0,
       [&](auto& m) { return m.ResetAdaptation(0.18f, nanColour, 0.18f, 1.0f, 0.5f, 50.0f, true); }},
      {"ResetAdaptation depth far NaN", 1,
       [&](auto& m) { return m.ResetAdaptation(3.0f, colour, 1.0f, 1.0f, 0.5f, kNan, true); }},
      {"SetExposureCurveType past the curves", 0, [](auto& m) { return m.SetExposureCurveType(INT32_MAX); }},
      {"SetExposureCurveType lowest", 0, [](auto& m) { return m.SetExposureCurveType(INT32_MIN); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CTextureLuminanceManage* m = Manager(row.mode);
    Frames(m, 2);
    ASSERT_TRUE(AdaptedFinite(*m));
    const std::vector<uint8_t> history = History(*m);
    const std::vector<uint32_t> target = Texels(m->m_pTargetTexture);
    const HRESULT hr = row.call(*m);
    if (FAILED(hr)) {
      EXPECT_EQ(History(*m), history) << "refused with the history changed";
      EXPECT_EQ(Texels(m->m_pTargetTexture), target) << "refused with the target changed";
      continue;
    }
    for (int poll = 0; poll < 64 && m->m_bMeasuring; ++poll) ASSERT_GE(m->UpdateAdaptation(), 0);
    // The results run a few collections behind the newest: enough frames for the call's slot to
    // reach them.
    Frames(m, 8);
    EXPECT_TRUE(AdaptedFinite(*m)) << "accepted, and the adaptation went to " << m->GetAdaptedValue();
    EXPECT_TRUE(std::isfinite(m->ComputeExposure(0.5f, 1.0f, 0.18f)));
  }
}

// A measurement gives the same history after a draw that left its target, viewport, texture,
// sampler and blend states on the device as after nothing at all.
TEST_F(LuminanceDoorsSweep, MeasurementIsTheSameAfterAnyPrecedingCall) {
  const auto measured = [&](bool bindFirst) {
    CTextureLuminanceManage* m = Manager(0);
    if (bindFirst) {
      CRenderTexture* other = Target(8, 8, [](uint32_t, uint32_t) { return Flat(250); });
      PPFX::CScopedTextureUtil hold;
      const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
      EXPECT_EQ(hold.Get()->Resample(other, m->m_pTargetTexture, 0, half), S_OK);
      // The drawn picture reaches the texture when the target is resolved; the fill comes after.
      EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
      Fill(m->m_pTargetTexture, [](uint32_t x, uint32_t) { return Flat(40 + 10 * x); });
    }
    Frames(m, 3);
    return History(*m);
  };
  EXPECT_EQ(measured(true), measured(false));
}

// Life pairs: a second Initialize, an Initialize whose target cannot be made after a working one,
// and a loss and reset between measurements. After each the queries tell the truth and the next
// measurement (where there is something to measure) works.
TEST_F(LuminanceDoorsSweep, LifePairsLeaveTruthfulObjects) {
  {
    SCOPED_TRACE("initialised twice");
    CTextureLuminanceManage* m = Manager(0);
    Frames(m, 2);
    ASSERT_EQ(m->Initialize({0, 32, 8, 4}), S_OK);
    EXPECT_EQ(m->Validate(), S_OK);
    EXPECT_EQ(m->m_pTargetTexture->GetDesc().Width, 32u);
    EXPECT_EQ(m->GetDevice(), kit);
    Fill(m->m_pTargetTexture, [](uint32_t, uint32_t) { return Flat(128); });
    Frames(m, 2);
    EXPECT_NEAR(Newest(*m), lum::Rec709(128, 128, 128), lum::kStep);
  }
  {
    SCOPED_TRACE("a target that cannot be made");
    CTextureLuminanceManage* m = Manager(0);
    Frames(m, 1);
    EXPECT_EQ(m->Initialize({0, 20000, 4, 2}), E_INVALIDARG);
    EXPECT_EQ(m->Validate(), E_FAIL) << "nothing half made is kept";
    EXPECT_EQ(m->m_pTargetTexture, nullptr);
    EXPECT_EQ(m->m_pQueryLuminance, nullptr);
    EXPECT_EQ(m->GetDevice(), kit) << "still attached, so that the next Initialize works on it";
    EXPECT_EQ(m->CheckMeasurementReady(), E_UNEXPECTED) << "nothing to measure with";
    EXPECT_EQ(m->MeasureLuminance(0.18f, 1.0f, 0.5f, 50.0f, true), E_UNEXPECTED);
    EXPECT_GE(m->UpdateAdaptation(), 0);
    EXPECT_TRUE(AdaptedFinite(*m));
    ASSERT_EQ(m->Initialize({0, 16, 16, 2}), S_OK) << "a working size afterwards";
    EXPECT_EQ(m->CheckMeasurementReady(), S_OK);
    Fill(m->m_pTargetTexture, [](uint32_t, uint32_t) { return Flat(90); });
    Frames(m, 1);
    EXPECT_NEAR(Newest(*m), lum::Rec709(90, 90, 90), lum::kStep);
  }
  {
    SCOPED_TRACE("lost and reset between measurements");
    CTextureLuminanceManage* m = Manager(0);
    Frames(m, 2);
    ASSERT_EQ(m->UninitializeDevice(), S_OK);
    EXPECT_EQ(m->CheckMeasurementReady(), E_UNEXPECTED);
    EXPECT_EQ(m->MeasureLuminance(0.18f, 1.0f, 0.5f, 50.0f, true), E_UNEXPECTED);
    ASSERT_EQ(m->InitializeDevice(kit), S_OK);
    Fill(m->m_pTargetTexture, [](uint32_t, uint32_t) { return Flat(200); });
    Frames(m, 1);
    EXPECT_NEAR(Newest(*m), lum::Rec709(200, 200, 200), lum::kStep);
  }
  {
    SCOPED_TRACE("measuring object: null, empty and unmakeable targets, a second Initialize");
    CRenderTexture* target = Target(16, 16, [](uint32_t, uint32_t) { return Flat(60); });
    CTextureLuminance* l = Luminance(target, 1, 2, TLANA_CHOOSE);
    EXPECT_EQ(l->AnalyzeLuminance(nullptr, true), E_INVALIDARG) << "no source and none read before";
    ASSERT_EQ(l->AnalyzeLuminance(target, true), S_OK);
    EXPECT_NEAR(Complete(l), lum::Rec709(60, 60, 60), lum::kStep);
    ASSERT_EQ(l->Initialize(target, 1, 2, TLANA_CHOOSE), S_OK);
    EXPECT_EQ(l->GetDevice(), kit);
    ASSERT_EQ(l->AnalyzeLuminance(target, true), S_OK);
    EXPECT_NEAR(Complete(l), lum::Rec709(60, 60, 60), lum::kStep);
    CRenderTexture* empty = new CRenderTexture("empty");
    targets.push_back(empty);
    EXPECT_EQ(l->AnalyzeLuminance(empty, true), E_INVALIDARG) << "a source without a texture";
    for (const int32_t flag : {-1, 2, INT32_MAX}) {
      EXPECT_TRUE(std::isfinite(l->GetLuminance(flag))) << flag;
      for (int c = 0; c < 4; ++c) EXPECT_TRUE(std::isfinite(l->GetColor(flag)[c])) << flag;
    }
  }
}

}  // namespace luminance_doors_sweep
