// The image-based bokeh blur: its process-wide jitter, the tap vectors and constants it uploads,
// the technique fallback to fewer rings, and in pixels on the software device a gather that a CPU
// sum of the same taps over the source reproduces, masked and unmasked, with and without the
// lens-driven bokeh parameters. Also the gather method's scatter shape, whose high-quality levels
// now draw through it.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "DofObjectFixture.h"

namespace bokeh_blur_test {

using namespace PPFX;
using filter::Image;

namespace {

struct BokehProbe : DofProbe {
  using DofProbe::DofProbe;
  using CDepthOfField::BuildBokehBlurTaps;
  using CDepthOfField::ImageBasedBokehBlur;
  using CDepthOfField::m_aafScatterBokehLutInradius;
  using CDepthOfField::CreateScatterBokehOpticsImages;
  using CDepthOfField::ReleaseScatterBokehImages;
  using CDepthOfField::m_apGPUScatterBokehOpticsMinTexture;
  using CDepthOfField::m_afScatterBokehOpticsPeakPosition;
  using CDepthOfField::m_aScatterBokehPolygon;
  using CDepthOfField::m_vDepthConvertFactor;
};

constexpr uint32_t kW = 32, kH = 24;

// Mirror addressing as the device applies it to a texel index.
int MirrorIndex(int i, int n) {
  const int period = 2 * n;
  i %= period;
  if (i < 0) i += period;
  return i < n ? i : period - 1 - i;
}

float Bilinear(const Image& image, uint32_t w, uint32_t h, float u, float v, int c) {
  const float x = u * static_cast<float>(w) - 0.5f, y = v * static_cast<float>(h) - 0.5f;
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const float ax = x - static_cast<float>(x0), ay = y - static_cast<float>(y0);
  auto at = [&](int xx, int yy) {
    return image[static_cast<size_t>(MirrorIndex(yy, static_cast<int>(h))) * w +
                 static_cast<size_t>(MirrorIndex(xx, static_cast<int>(w)))][c];
  };
  return (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x0 + 1, y0)) + ay * ((1 - ax) * at(x0, y0 + 1) + ax * at(x0 + 1, y0 + 1));
}

// The blur as the kernels define it, with every tap of the same weight (no bokeh image bound): the
// pixel's radius from its blur factor in texture 1, then the mean of the taps the mask keeps.
struct Reference {
  std::vector<float> taps;  // four floats a tap, as uploaded
  float scale, smallest, limit;
  bool masked;
  bool pointMask;           // a mask of its own is read with point filtering, the source bilinear
  int sign;                 // +1 background, -1 foreground, 0 both
  float ramp0, ramp1;       // the uploaded ramp (G, 1 - G g0)
  Color colour;
  // RGB weight of every tap from the bokeh image; empty: every tap weighs the same.
  std::vector<std::array<float, 3>> shape = {};
  // The optical forms: the uploaded scalers C0, C3 and C4 (five vectors), and a' of the screen place.
  std::vector<float> scalers = {};
  float aspectPrime = 1.0f;
  // The object's map from a stored factor back to the factor (its third and fourth values).
  float unstoreScale = 1.0f, unstoreOffset = 0.0f;

  static float Point(const Image& image, float u, float v) {
    const int x = MirrorIndex(static_cast<int>(std::floor(u * kW)), kW);
    const int y = MirrorIndex(static_cast<int>(std::floor(v * kH)), kH);
    return image[static_cast<size_t>(y) * kW + static_cast<size_t>(x)][3];
  }
  float Amount(float f) const { return sign > 0 ? std::max(f, 0.0f) : sign < 0 ? std::max(-f, 0.0f) : std::fabs(f); }
  Image Run(const Image& source, const Image& mask) const {
    Image out(source.size());
    const size_t n = taps.size() / 4;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const float u = (x + 0.5f) / kW, v = (y + 0.5f) / kH;
        const Color& centre = source[size_t{y} * kW + x];
        // The radius comes from the factor of texture 1 (the mask, or the source itself) at the
        // pixel, through the object's storage map (here the plain one).
        const float factor = mask[size_t{y} * kW + x][3] * unstoreScale + unstoreOffset;
        const float r = std::min(std::max(Amount(factor) * scale, smallest), limit);
        double sum[4] = {}, weight[4] = {};
        float shiftX = 0.0f, shiftY = 0.0f;
        if (!scalers.empty()) {
          const float k = 0.5f * scalers[16] * scalers[2];
          const float qx = -aspectPrime + 2.0f * aspectPrime * u, qy = -1.0f + 2.0f * v;
          shiftX = k * qx * 2.0f * scalers[12];
          shiftY = k * qy;
        }
        for (size_t i = 0; i < n; ++i) {
          const float tu = u + taps[4 * i] * r, tv = v + taps[4 * i + 1] * r;
          float w = 1.0f;
          if (!scalers.empty()) {
            const float dx = taps[4 * i] * r + shiftX, dy = taps[4 * i + 1] * r + shiftY;
            if (dx * dx + dy * dy > r * r * 1.0001f) w = 0.0f;
          }
          if (masked) {
            const float m = pointMask ? Point(mask, tu, tv) : Bilinear(mask, kW, kH, tu, tv, 3);
            w *= 1.0f - std::clamp(ramp0 * Amount(m) + ramp1, 0.0f, 1.0f);
          }
          std::array<float, 4> ws = {w, w, w, w};
          if (!shape.empty()) {
            for (int c = 0; c < 3; ++c) ws[c] = shape[i][c] * w;
            ws[3] = (shape[i][0] + shape[i][1] + shape[i][2]) * w / 3.0f;
          }
          for (int c = 0; c < 4; ++c) {
            sum[c] += ws[c] * Bilinear(source, kW, kH, tu, tv, c);
            weight[c] += ws[c];
          }
        }
        Color& o = out[size_t{y} * kW + x];
        for (int c = 0; c < 4; ++c) o[c] = weight[c] > 1e-8 ? static_cast<float>(sum[c] / weight[c]) : centre[c];
        for (int c = 0; c < 3; ++c) o[c] *= colour[c];
        if (sign == 0) o[3] = centre[3];
      }
    }
    return out;
  }
};

// A bright texel on a dim picture whose blur factor grows from left to right (negative on the left
// so that the foreground kinds blur there).
Image FactorPicture() {
  Image image(size_t{kW} * kH);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const float f = (static_cast<float>(x) - 8.0f) / 12.0f;
      image[size_t{y} * kW + x] = Color{0.05f, 0.1f, 0.02f, f};
    }
  }
  image[size_t{kH / 2} * kW + kW / 2] = Color{40.0f, 20.0f, 10.0f, 1.0f};
  image[size_t{kH / 2 + 3} * kW + 6] = Color{30.0f, 30.0f, 30.0f, -1.0f};
  return image;
}

uint32_t SarBy8(uint32_t t) { return (t >> 8) | ((t & 0x80000000u) != 0 ? 0xFF000000u : 0u); }

uint32_t Width(const CRenderTexture* t) { return t->GetDesc().Width; }

// Every texel against the reference, within a few float steps of the sums.
::testing::AssertionResult Matches(const Image& got, const Image& want, float tolerance) {
  return ImagesNear(got, want, tolerance, kW);
}

struct BokehBlurTest : DofObjectTest {
  // Kept until tear-down, like every object that drew.
  BokehProbe* Probe() {
    auto dof = std::make_unique<BokehProbe>("bokeh");
    const DOF_INITPARAM p = Param(kW, kH, 2, 0, EAPERTUREFM_SCATTER);
    EXPECT_EQ(dof->Initialize(Target(kW, kH), &p), S_OK);
    // The plain forms unless a test turns the bokeh parameters or the eclipse on.
    dof->m_bBokehParametersEnabled = 0;
    dof->m_bBokehMode = 0;
    BokehProbe* raw = dof.get();
    Keep(std::move(dof));
    return raw;
  }
  // Sets a parameter array to a marker so that a shorter upload shows where it ended.
  void Mark(const char* parameter, uint32_t count) {
    std::vector<float> marker(4 * count, -77.0f);
    util->m_shaderSet.m_pEffect->SetVectorArray(util->GetParameterHandle(parameter), marker.data(), count);
  }
};

}  // namespace

TEST(BokehJitter, FirstStepFromTheSeedAndOneStepPerDraw) {
  // The first step worked by hand from the seed words.
  const uint32_t s0 = 0x6C078966u, s1 = 0xDD5254A5u, s3 = 0x03DF95B3u;
  const uint32_t t1 = s0 ^ (s0 << 11), t2 = s1 ^ (s1 << 11);
  const uint32_t y1 = s3 ^ (s3 >> 19) ^ t1 ^ SarBy8(t1);
  const uint32_t y2 = y1 ^ (y1 >> 19) ^ t2 ^ SarBy8(t2);
  ASSERT_EQ(y1, 0x53C36017u);
  ASSERT_EQ(y2, 0x1C7BE1B6u);

  uint32_t state[4] = {0x6C078966u, 0xDD5254A5u, 0xB9523B81u, 0x03DF95B3u};
  float u = -1.0f, v = -1.0f;
  CDepthOfField::AdvanceBokehJitter(state, &u, &v);
  EXPECT_EQ(state[0], 0xB9523B81u);
  EXPECT_EQ(state[1], 0x03DF95B3u);
  EXPECT_EQ(state[2], 0x53C36017u);
  EXPECT_EQ(state[3], 0x1C7BE1B6u);
  EXPECT_FLOAT_EQ(u, static_cast<float>(0x53C36017u) / 2147483648.0f);
  EXPECT_FLOAT_EQ(v, static_cast<float>(0x1C7BE1B6u) / 2147483648.0f);
  // A word with the top bit set: only the low 31 bits count.
  uint32_t high[4] = {0, 0, 0, 0x80000000u};
  CDepthOfField::AdvanceBokehJitter(high, &u, nullptr);
  EXPECT_EQ(high[2], 0x80000000u ^ (0x80000000u >> 19));
  EXPECT_FLOAT_EQ(u, static_cast<float>(0x1000u) / 2147483648.0f);
}

TEST_F(BokehBlurTest, TapVectorsFollowTheRingsAspectRotationAndInradius) {
  auto dof = Probe();
  const float a = static_cast<float>(kW) / kH;
  struct Case {
    int32_t rings;
    uint32_t taps;
  } cases[] = {{0, 0}, {1, 7}, {2, 19}, {3, 37}, {4, 61}, {5, 91}, {6, 0}};
  for (const Case& c : cases) EXPECT_EQ(dof->BuildBokehBlurTaps(c.rings, nullptr), c.taps) << c.rings;

  std::vector<float> taps(4 * 91);
  ASSERT_EQ(dof->BuildBokehBlurTaps(1, taps.data()), 7u);
  // Plain: the pattern at radius 1/2 with the aspect, and image coordinates mirrored about the centre.
  for (uint32_t i = 0; i < 7; ++i) {
    const float angle = (i - 0.5f) * 6.2831853f / 6.0f;
    const float x = i == 0 ? 0.0f : 0.5f * std::cos(angle), y = i == 0 ? 0.0f : 0.5f * std::sin(angle);
    EXPECT_NEAR(taps[4 * i], x / a, 1e-6f) << i;
    EXPECT_NEAR(taps[4 * i + 1], y, 1e-6f) << i;
    EXPECT_NEAR(taps[4 * i + 2], 0.5f - 0.5f * x, 1e-6f) << i;
    EXPECT_NEAR(taps[4 * i + 3], 0.5f - 0.5f * y, 1e-6f) << i;
  }
  ASSERT_EQ(dof->BuildBokehBlurTaps(5, taps.data()), 91u);
  EXPECT_NEAR(std::hypot(taps[4 * 90] * a, taps[4 * 90 + 1]), 5.0f / 6.0f, 1e-6f);

  // A quarter turn takes (x, y) to (-y, x) before the aspect; the unset rotation turns nothing.
  std::vector<float> plain(taps);
  dof->m_fApertureRotation = 1.5707964f;
  dof->BuildBokehBlurTaps(5, taps.data());
  for (uint32_t i = 0; i < 91; ++i) {
    EXPECT_NEAR(taps[4 * i] * a, -plain[4 * i + 1], 1e-5f) << i;
    EXPECT_NEAR(taps[4 * i + 1], plain[4 * i] * a, 1e-5f) << i;
  }
  dof->m_fApertureRotation = -FLT_MAX;
  dof->BuildBokehBlurTaps(5, taps.data());
  EXPECT_EQ(taps, plain);

  // Bokeh parameters: the lookup's inradius scales the offsets and the images read radii. Without
  // a lookup chain (inradius 0) the offsets keep their length.
  dof->m_bBokehParametersEnabled = 1;
  dof->BuildBokehBlurTaps(5, taps.data());
  for (uint32_t i = 0; i < 91; ++i) {
    const float r = std::hypot(plain[4 * i] * a, plain[4 * i + 1]);
    EXPECT_NEAR(taps[4 * i], plain[4 * i], 1e-6f);
    EXPECT_NEAR(taps[4 * i + 2], r, 1e-6f);
    EXPECT_NEAR(taps[4 * i + 3], 1.0f - r, 1e-6f);
  }
  // Outside scatter mode the lookup position is 0: the last level of the current shape.
  dof->m_aafScatterBokehLutInradius[dof->m_iScatterLutShape][3] = 0.75f;
  dof->BuildBokehBlurTaps(5, taps.data());
  for (uint32_t i = 0; i < 91; ++i) {
    EXPECT_NEAR(taps[4 * i], 0.75f * plain[4 * i], 1e-6f);
    EXPECT_NEAR(taps[4 * i + 1], 0.75f * plain[4 * i + 1], 1e-6f);
  }
}

// What a draw uploads, by kind: the mask ramp, the radius limits, the technique and its taps.
TEST_F(BokehBlurTest, ConstantsTechniqueAndRampByKind) {
  auto dof = Probe();
  dof->m_fLevelBlurScale = 0.1f;
  CRenderTexture* source = Source(FactorPicture(), kW, kH);
  CRenderTexture* destination = Make(kW, kH);
  const float colour[4] = {1.0f, 0.5f, 0.25f, 1.0f};
  struct Case {
    int32_t kind, rings;
    bool background;
    float g0, g1;
    int32_t table;
  } cases[] = {
      {2, 3, true, 0.1f, 0.2f, 4},   // composite pre-pass: (-10, 2); its table ends at 37 taps
      {0, 5, true, 0.35f, 0.7f, 1},  // background level: B + 0.25 .. 2 B + 0.5
      {0, 5, false, 0.7f, 1.4f, 0},  // the plain background table ramps as a foreground pass
      {1, 5, false, 0.7f, 1.4f, 2},  // foreground level: 2 B + 0.5 .. 4 B + 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " background " << c.background);
    ASSERT_EQ(dof->ImageBasedBokehBlur(c.rings, c.kind, source, destination, nullptr, colour, 0.02f, 0.3f,
                                       c.background, false, 0),
              S_OK);
    EXPECT_EQ(Current(), util->m_shaderSet.tech_BokehBlur[c.table * 8][c.rings - 1]);
    const std::vector<float> m = Vectors("afRGBA_Modulate", 3);
    const float G = -1.0f / (c.g1 - c.g0);
    EXPECT_NEAR(m[4], G, 1e-4f);
    EXPECT_NEAR(m[5], 1.0f - G * c.g0, 1e-4f);
    EXPECT_EQ(m[6], 0.0f);
    EXPECT_EQ(m[7], 0.0f);
    EXPECT_EQ((std::vector<float>{m[0], m[3], m[8], m[9], m[10], m[11]}),
              (std::vector<float>{0.3f, 0.02f, 1.0f, 0.5f, 0.25f, 1.0f}));
    if (c.kind == 2) {
      EXPECT_EQ((std::vector<float>{m[4], m[5]}), (std::vector<float>{-10.0f, 2.0f}));
    }
  }
  // Vector 0 of the offsets: without lens, bokeh parameters or a user picture the radius scale
  // counts as 1 and k is pi/2; the brightness pair is (0, 0.5).
  const std::vector<float> o = Vectors("afRGBA_Offset", 4);
  EXPECT_NEAR(o[1], 1.0f / 1.5707964f, 1e-6f);
  EXPECT_EQ((std::vector<float>{o[2], o[3], o[6], o[7]}), (std::vector<float>{0.0f, 0.5f, 0.0f, 0.0f}));
  std::vector<float> taps(4 * 91);
  dof->BuildBokehBlurTaps(5, taps.data());
  EXPECT_EQ(Vectors("afUV_TexCoordOffsetP32", 91), taps);

  // The eclipse widens the radius range by 0.002 E on both sides; the smallest radius stays >= 0.
  dof->m_bBokehMode = 1;
  dof->m_fBokehIntensity = 2.5f;  // E = 5
  ASSERT_EQ(dof->ImageBasedBokehBlur(2, 2, source, destination, nullptr, colour, 0.005f, 0.3f, true, false, 0), S_OK);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_BokehBlur[4 * 8 + 1][1]);
  const std::vector<float> e = Vectors("afRGBA_Modulate", 1);
  EXPECT_NEAR(e[0], 0.31f, 1e-6f);
  EXPECT_EQ(e[3], 0.0f);
  EXPECT_NEAR(Vectors("afRGBA_Offset", 2)[7], 0.01f, 1e-7f);
}

TEST_F(BokehBlurTest, FallsBackToFewerRingsOnceAndRefusesWithoutATechnique) {
  auto dof = Probe();
  CRenderTexture* source = Source(FactorPicture(), kW, kH);
  CRenderTexture* destination = Make(kW, kH);
  uint32_t* row = util->m_shaderSet.tech_BokehBlur[2 * 8];  // foreground, plain form
  const uint32_t saved[5] = {row[0], row[1], row[2], row[3], row[4]};

  row[4] = 0;
  Mark("afUV_TexCoordOffsetP32", 91);
  ASSERT_EQ(dof->ImageBasedBokehBlur(5, 1, source, destination, nullptr, nullptr, 0.02f, 0.3f, false, false, 0), S_OK);
  EXPECT_EQ(Current(), saved[3]);
  const std::vector<float> p = Vectors("afUV_TexCoordOffsetP32", 91);
  EXPECT_NE(p[4 * 60], -77.0f);  // 61 taps written
  EXPECT_EQ(p[4 * 61], -77.0f);

  // No technique at 5 nor at 4 rings: nothing drawn, nothing advanced, no stale technique used.
  row[3] = 0;
  ASSERT_EQ(destination->ClearAllLevels(Color{0.5f, 0.5f, 0.5f, 0.5f}.data()), S_OK);
  SelectSentinel();
  uint32_t before[4], after[4];
  CDepthOfField::GetBokehJitterState(before);
  EXPECT_EQ(dof->ImageBasedBokehBlur(5, 1, source, destination, nullptr, nullptr, 0.02f, 0.3f, false, false, 0),
            E_NOTIMPL);
  CDepthOfField::GetBokehJitterState(after);
  EXPECT_EQ(std::memcmp(before, after, sizeof(before)), 0);
  EXPECT_EQ(Current(), Sentinel());
  ExpectPixels(glare::GlareTest::Read(destination, "dof_bokeh_refused"), kW, kH,
               [](int, int) { return Color{0.5f, 0.5f, 0.5f, 0.5f}; }, 0.0f);
  for (int i = 0; i < 5; ++i) row[i] = saved[i];
  // The composite's table has no 91- or 61-tap forms: five rings fall back once and find none.
  EXPECT_EQ(dof->ImageBasedBokehBlur(5, 2, source, destination, nullptr, nullptr, 0, 0.3f, true, false, 0), E_NOTIMPL);

  // Bad input is refused before anything changes.
  EXPECT_EQ(dof->ImageBasedBokehBlur(2, 1, nullptr, destination, nullptr, nullptr, 0, 0.3f, false, false, 0),
            E_INVALIDARG);
  EXPECT_EQ(dof->ImageBasedBokehBlur(2, 1, source, nullptr, nullptr, nullptr, 0, 0.3f, false, false, 0), E_INVALIDARG);
  EXPECT_EQ(dof->ImageBasedBokehBlur(2, 3, source, destination, nullptr, nullptr, 0, 0.3f, false, false, 0),
            E_INVALIDARG);
  EXPECT_EQ(dof->ImageBasedBokehBlur(0, 1, source, destination, nullptr, nullptr, 0, 0.3f, false, false, 0), E_NOTIMPL);
  CDepthOfField::GetBokehJitterState(after);
  EXPECT_EQ(std::memcmp(before, after, sizeof(before)), 0);
}

// A bright texel spreads over the planned taps: the result equals the CPU mean of the uploaded
// taps over the source at every pixel's own radius, for each kind, masked and not, and with the
// bokeh parameters shaping the taps. Each draw advances the jitter by one step.
TEST_F(BokehBlurTest, SpreadsABrightTexelOverThePlannedTaps) {
  auto dof = Probe();
  dof->m_fCocScaleRelative = 0.4f;  // c = 0.2: a blur factor of 1 reaches 0.2 of the height
  dof->m_fLevelBlurScale = 0.1f;
  const Image picture = FactorPicture();
  // The mask keeps the right part of the picture (large factors), drops the left.
  Image maskImage(size_t{kW} * kH);
  for (uint32_t i = 0; i < maskImage.size(); ++i) {
    const float x = static_cast<float>(i % kW);
    maskImage[i] = Color{0, 0, 0, x < 14.0f ? 0.0f : (x < 20.0f ? (x - 14.0f) / 6.0f : 1.0f)};
  }
  CRenderTexture* source = Source(picture, kW, kH);
  CRenderTexture* mask = Source(maskImage, kW, kH);
  mask->GetTexture()->SetSamplerStateMode(8);  // mirror addressing like the source; the pass picks the filter
  CRenderTexture* destination = Make(kW, kH);
  const Color colour = {1.0f, 0.5f, 2.0f, 1.0f};
  struct Case {
    const char* name;
    int32_t rings, kind;
    bool background, withMask, bokehParameters;
    int sign;
    bool masked;
  } cases[] = {
      {"background", 3, 0, false, false, false, 1, false},
      {"background_masked", 3, 0, true, true, false, 1, true},
      {"foreground", 2, 1, false, false, false, -1, false},
      {"composite", 2, 2, true, false, false, 0, true},
      {"background_bokeh_parameters", 4, 0, false, false, true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dof->m_bBokehParametersEnabled = c.bokehParameters ? 1 : 0;
    dof->m_aafScatterBokehLutInradius[dof->m_iScatterLutShape][3] = 0.8f;
    uint32_t before[4], after[4];
    CDepthOfField::GetBokehJitterState(before);
    ASSERT_EQ(dof->ImageBasedBokehBlur(c.rings, c.kind, source, destination, c.withMask ? mask : nullptr,
                                       colour.data(), 0.04f, 0.2f, c.background, false, 0),
              S_OK);
    CDepthOfField::AdvanceBokehJitter(before, nullptr, nullptr);
    CDepthOfField::GetBokehJitterState(after);
    EXPECT_EQ(std::memcmp(before, after, sizeof(before)), 0);

    const uint32_t n = dof->BuildBokehBlurTaps(c.rings, nullptr);
    const std::vector<float> ramp = Vectors("afRGBA_Modulate", 2);
    Reference ref{Vectors("afUV_TexCoordOffsetP32", n), 0.2f, 0.04f, 0.2f, c.masked, c.withMask, c.sign, ramp[4],
                  ramp[5], colour};
    const Image want = ref.Run(picture, c.withMask ? maskImage : picture);
    const Image got = glare::GlareTest::Read(destination, std::string("dof_bokeh_blur_") + c.name);
    EXPECT_TRUE(Matches(got, want, 1e-4f));
    // The two bright texels lit more pixels than their own.
    int lit = 0;
    for (const Color& p : got) lit += p[0] > 0.2f;
    EXPECT_GT(lit, 4);
  }
}

// The radius is the pixel's own blur factor, as the scene stored it, read back through the object's
// storage map: the level sources the filters blur hold a layer weight in alpha (here 0 everywhere),
// and their mask source keeps the stored factor; the composite pre-pass reads it from its source.
// An in-focus pixel, whose stored factor is far from 0, keeps its texel; a far one spreads over the
// radius its factor gives, not the pass's smallest.
TEST_F(BokehBlurTest, RadiusFollowsTheStoredFactorOfTheTexture1) {
  BokehProbe* dof = Probe();
  dof->m_fCocScaleRelative = 0.4f;  // c = 0.2
  dof->m_fLevelBlurScale = 0.1f;
  constexpr float kC = 0.25f;       // stored = f C + (1 - C)
  const float map[4] = {kC, 1.0f - kC, 1.0f / kC, -(1.0f - kC) / kC};
  std::copy(map, map + 4, dof->m_vDepthConvertFactor);
  Image factors = FactorPicture();
  constexpr uint32_t kSharpX = 8, kSharpY = 5;  // the factor ramp is 0 in column 8
  factors[size_t{kSharpY} * kW + kSharpX] = Color{40.0f, 40.0f, 40.0f, 0.0f};
  Image stored = factors, weights = factors;
  for (size_t i = 0; i < factors.size(); ++i) {
    stored[i][3] = factors[i][3] * kC + 1.0f - kC;
    weights[i][3] = 0.0f;
  }
  CRenderTexture* storedSource = Source(stored, kW, kH);
  CRenderTexture* weightSource = Source(weights, kW, kH);
  CRenderTexture* destination = Make(kW, kH);
  const Color colour = {1.0f, 1.0f, 1.0f, 1.0f};
  struct Case {
    const char* name;
    int32_t kind;
    bool levelSource;  // a level's source (weights in alpha) with the stored factors as its mask
    int sign;
  } cases[] = {
      {"background_level", 0, true, 1},
      {"foreground_level", 1, true, -1},
      {"composite", 2, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRenderTexture* source = c.levelSource ? weightSource : storedSource;
    // The levels' smallest radius (half a texel); the pre-pass has none.
    const float smallest = c.kind == 2 ? 0.0f : 0.02f;
    ASSERT_EQ(dof->ImageBasedBokehBlur(2, c.kind, source, destination, c.levelSource ? storedSource : nullptr,
                                       colour.data(), smallest, 0.2f, false, false, 0),
              S_OK);
    const uint32_t n = dof->BuildBokehBlurTaps(2, nullptr);
    const std::vector<float> ramp = Vectors("afRGBA_Modulate", 2);
    Reference ref{Vectors("afUV_TexCoordOffsetP32", n), 0.2f, smallest, 0.2f, c.kind == 2, false, c.sign, ramp[4],
                  ramp[5], colour};
    ref.unstoreScale = map[2];
    ref.unstoreOffset = map[3];
    const Image& blurred = c.levelSource ? weights : stored;
    const Image got = glare::GlareTest::Read(destination, std::string("dof_bokeh_radius_") + c.name);
    EXPECT_TRUE(Matches(got, ref.Run(blurred, stored), 1e-4f));
    // Read as it lies in the source's alpha, the factor gives another picture.
    Reference raw = ref;
    raw.unstoreScale = 1.0f;
    raw.unstoreOffset = 0.0f;
    EXPECT_FALSE(Matches(got, raw.Run(blurred, blurred), 1e-2f));
    if (c.kind == 2) {
      // The in-focus texel stays whole, and two columns on (factor 1/6) the ground is untouched.
      EXPECT_NEAR(got[size_t{kSharpY} * kW + kSharpX][0], 40.0f, 1e-3f);
      EXPECT_LT(got[size_t{kSharpY} * kW + kSharpX + 2][0], 0.2f);
    }
  }
}

// The gather method's scatter shape with a scatter quality of 2 takes the image-based path: a dot
// blurs in every level and through the whole frame.
TEST_F(BokehBlurTest, ScatterShapeImageBasedPathDraws) {
  constexpr uint32_t kBW = 96, kBH = 54;
  auto owned = std::make_unique<BokehProbe>("gather");
  BokehProbe* dof = owned.get();
  Keep(std::move(owned));
  const DOF_INITPARAM p = Param(kBW, kBH, 3, 0, EAPERTUREFM_SCATTER);
  ASSERT_EQ(dof->Initialize(Target(kBW, kBH), &p), S_OK);
  dof->m_dofParam.m_iScatterQuality = 2;
  dof->m_fCocScaleRelative = 0.4f;
  Image dot(size_t{kBW} * kBH, Color{0, 0, 0, -1.0f});
  for (uint32_t y = kBH / 2 - 2; y < kBH / 2 + 2; ++y) {
    for (uint32_t x = kBW / 2 - 2; x < kBW / 2 + 2; ++x) dot[size_t{y} * kBW + x] = Color{4.0f, 4.0f, 4.0f, -1.0f};
  }
  CRenderTexture* source = Half16(dot, kBW, kBH);
  ASSERT_EQ(dof->ApplyDepthOfField_Source(source), S_OK);
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(testing::Message() << "level " << i);
    const DOF_LEVELPARAM& L = dof->Level(i);
    ASSERT_EQ(dof->ApplyDepthOfField_ApertureFilterLevel(i), S_OK);
    const Image result = Read(L.m_pResult, "dof_bokeh_gather_level");
    const Image input = Read(L.m_pSource, "dof_bokeh_gather_source");
    uint32_t litIn = 0, litOut = 0;
    double sumIn = 0, sumOut = 0;
    for (const Color& texel : input) {
      litIn += texel[0] > 0.01f;
      sumIn += texel[0];
    }
    for (const Color& texel : result) {
      litOut += texel[0] > 0.01f;
      sumOut += texel[0];
    }
    const double scale = double(Width(L.m_pResult)) * L.m_pResult->GetDesc().Height /
                         (double(Width(L.m_pSource)) * L.m_pSource->GetDesc().Height);
    EXPECT_GT(litOut, litIn * scale * 1.5);
    // Level 1's median trims the rim of the spread dot and so takes a little of its light.
    EXPECT_NEAR(sumOut, sumIn * scale, (i == 1 ? 0.1 : 0.05) * sumIn * scale);
  }
}

// A user bokeh picture weights every tap by its colour at the tap's place in the picture: a
// triangle keeps the taps inside it, each channel by its own weight.
TEST_F(BokehBlurTest, UserPictureWeightsTheTapsByChannel) {
  BokehProbe* dof = Probe();
  dof->m_fCocScaleRelative = 0.4f;
  std::vector<uint32_t> triangle(16 * 16, 0xFF000000u);
  for (uint32_t y = 2; y < 15; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      if (std::fabs(static_cast<float>(x) - 7.5f) < 0.6f * static_cast<float>(y - 2)) {
        triangle[y * 16 + x] = 0xFFFF8040u;
      }
    }
  }
  ASSERT_EQ(dof->SetScatterBokehTexture(16, 16, triangle.data(), 1.0f), S_OK);
  ASSERT_NE(dof->GetScatterBokehMinTexture(), nullptr);
  const std::vector<std::array<uint8_t, 4>> texels = ReadLevel<std::array<uint8_t, 4>>(dof->GetScatterBokehMinTexture(), 0);
  D3D11_TEXTURE2D_DESC desc;
  static_cast<ID3D11Texture2D*>(dof->GetScatterBokehMinTexture()->GetD3DResource())->GetDesc(&desc);
  ASSERT_EQ(texels.size(), size_t{desc.Width} * desc.Height);

  const Image picture = FactorPicture();
  CRenderTexture* source = Source(picture, kW, kH);
  CRenderTexture* destination = Make(kW, kH);
  ASSERT_EQ(dof->ImageBasedBokehBlur(3, 0, source, destination, nullptr, nullptr, 0.04f, 0.2f, false, false, 0), S_OK);
  const std::vector<float> taps = Vectors("afUV_TexCoordOffsetP32", 37);
  // The picture is read between texel centres only (the taps stay inside its outer half texel).
  auto at = [&](float u, float v, int c) {
    const float x = u * desc.Width - 0.5f, y = v * desc.Height - 0.5f;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float ax = x - x0, ay = y - y0;
    auto t = [&](int xx, int yy) { return texels[size_t(yy) * desc.Width + xx][c] / 255.0f; };
    return (1 - ay) * ((1 - ax) * t(x0, y0) + ax * t(x0 + 1, y0)) + ay * ((1 - ax) * t(x0, y0 + 1) + ax * t(x0 + 1, y0 + 1));
  };
  std::vector<std::array<float, 3>> shape(37);
  int dark = 0;
  for (size_t i = 0; i < 37; ++i) {
    for (int c = 0; c < 3; ++c) shape[i][c] = at(taps[4 * i + 2], taps[4 * i + 3], c);
    dark += shape[i][0] < 0.05f;
  }
  EXPECT_GT(dark, 5);  // the picture really drops taps
  Reference ref{taps, 0.2f, 0.04f, 0.2f, false, false, 1, 0.0f, 0.0f, Color{1, 1, 1, 1}, shape};
  const Image got = glare::GlareTest::Read(destination, "dof_bokeh_blur_user_picture");
  EXPECT_TRUE(Matches(got, ref.Run(picture, picture), 1e-4f));
  Reference disc = ref;
  disc.shape.clear();
  EXPECT_FALSE(Matches(got, disc.Run(picture, picture), 1e-2f));
  ASSERT_EQ(dof->SetScatterBokehTexture(0, 0, nullptr, 1.0f), S_OK);  // releases the picture
}

// In scatter mode the lens-driven bokeh parameters shape the tap pattern with the lookup chain's
// polygon and weight every tap by the current optical image at its radius.
TEST_F(BokehBlurTest, ScatterModeBokehParametersShapeAndWeightTheTaps) {
  auto owned = std::make_unique<BokehProbe>("scatter");
  BokehProbe* dof = owned.get();
  Keep(std::move(owned));
  DOF_INITPARAM p = Param(96, 54, 3);
  p.m_bScatterMethodMode = 1;
  ASSERT_EQ(dof->Initialize(Target(96, 54), &p), S_OK);
  dof->m_bBokehParametersEnabled = 1;
  dof->m_bBokehMode = 0;
  dof->m_bOpticsEnabled = 0;
  dof->m_fCocScaleRelative = 0.4f;
  const int32_t shape = dof->m_iScatterOpticsShape;
  if (dof->m_apGPUScatterBokehOpticsMinTexture[shape] == nullptr) {
    ASSERT_EQ(dof->CreateScatterBokehOpticsImages(), S_OK);
  }
  IGPUTexture* optics = dof->m_apGPUScatterBokehOpticsMinTexture[shape];
  ASSERT_NE(optics, nullptr);

  // The polygon pushes the outer ring out towards its corners: its radii differ, unlike a disc.
  const int32_t level = dof->GetScatterLutIndex();
  ASSERT_GE(dof->m_aScatterBokehPolygon[dof->m_iScatterLutShape][level].nBlades, 3);
  std::vector<float> taps(4 * 37);
  ASSERT_EQ(dof->BuildBokehBlurTaps(3, taps.data()), 37u);
  const float a = 96.0f / 54.0f;
  float lo = 1e9f, hi = 0.0f;
  for (uint32_t i = 19; i < 37; ++i) {
    const float r = std::hypot(taps[4 * i] * a, taps[4 * i + 1]);
    lo = std::min(lo, r);
    hi = std::max(hi, r);
    EXPECT_NEAR(taps[4 * i + 2], 0.75f, 1e-5f);  // the outer ring's pattern radius 3/4
  }
  EXPECT_GT(hi / lo, 1.01f);

  const std::vector<std::array<uint8_t, 4>> texels = ReadLevel<std::array<uint8_t, 4>>(optics, 0);
  D3D11_TEXTURE2D_DESC desc;
  static_cast<ID3D11Texture2D*>(optics->GetD3DResource())->GetDesc(&desc);
  ASSERT_EQ(texels.size(), size_t{desc.Width} * desc.Height);
  const Image picture = FactorPicture();
  CRenderTexture* source = Source(picture, kW, kH);
  CRenderTexture* destination = Make(kW, kH);
  ASSERT_EQ(dof->ImageBasedBokehBlur(3, 0, source, destination, nullptr, nullptr, 0.04f, 0.2f, false, false, 0), S_OK);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_BokehBlur[4][2]);
  const std::vector<float> uploaded = Vectors("afUV_TexCoordOffsetP32", 37);
  EXPECT_EQ(uploaded, taps);
  // The optical image at (peak column, 1 - r), bilinear with clamped addressing.
  const float u = dof->m_afScatterBokehOpticsPeakPosition[shape];
  EXPECT_EQ(Vectors("afRGBA_Offset", 1)[3], u);
  auto at = [&](float v, int c) {
    const float x = u * desc.Width - 0.5f, y = v * desc.Height - 0.5f;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float ax = x - x0, ay = y - y0;
    auto t = [&](int xx, int yy) {
      xx = std::clamp(xx, 0, static_cast<int>(desc.Width) - 1);
      yy = std::clamp(yy, 0, static_cast<int>(desc.Height) - 1);
      return texels[size_t(yy) * desc.Width + xx][c] / 255.0f;
    };
    return (1 - ay) * ((1 - ax) * t(x0, y0) + ax * t(x0 + 1, y0)) + ay * ((1 - ax) * t(x0, y0 + 1) + ax * t(x0 + 1, y0 + 1));
  };
  std::vector<std::array<float, 3>> weights(37);
  for (size_t i = 0; i < 37; ++i) {
    for (int c = 0; c < 3; ++c) weights[i][c] = at(taps[4 * i + 3], c);
  }
  Reference ref{taps, 0.2f, 0.04f, 0.2f, false, false, 1, 0.0f, 0.0f, Color{1, 1, 1, 1}, weights};
  const Image got = glare::GlareTest::Read(destination, "dof_bokeh_blur_optics");
  EXPECT_TRUE(Matches(got, ref.Run(picture, picture), 1e-4f));
  Reference disc = ref;
  disc.shape.clear();
  EXPECT_FALSE(Matches(got, disc.Run(picture, picture), 1e-2f));  // the optical image mattered
  dof->ReleaseScatterBokehImages();
}

// The object's default optical image spreads a point as the thin lens does, over the whole blur
// circle: a lone bright texel blurred with a fixed radius R lights the pixels between R/2 and R
// with most of its light, not mostly the pixels inside R/2. With equal tap weights 72 of the 91
// taps (the rings at 3/6, 4/6 and 5/6 of R) lie there, 0.79 of the light; the default image, a
// little darker towards the rim, gives 0.59 (measured, each channel); an image with a tenth of the
// centre's intensity at R/2, as the default once was, leaves about a quarter there.
TEST_F(BokehBlurTest, DefaultOpticalImageSpreadsAPointOverTheWholeCircle) {
  auto owned = std::make_unique<BokehProbe>("scatter_even");
  BokehProbe* dof = owned.get();
  Keep(std::move(owned));
  DOF_INITPARAM p = Param(96, 54, 3);
  p.m_bScatterMethodMode = 1;
  ASSERT_EQ(dof->Initialize(Target(96, 54), &p), S_OK);
  dof->m_bBokehParametersEnabled = 1;
  dof->m_bBokehMode = 0;
  dof->m_bOpticsEnabled = 0;
  dof->m_fCocScaleRelative = 0.4f;
  if (dof->m_apGPUScatterBokehOpticsMinTexture[dof->m_iScatterOpticsShape] == nullptr) {
    ASSERT_EQ(dof->CreateScatterBokehOpticsImages(), S_OK);
  }
  Image picture(size_t{kW} * kH, Color{0.0f, 0.0f, 0.0f, 1.0f});
  const uint32_t cx = kW / 2, cy = kH / 2;
  picture[size_t{cy} * kW + cx] = Color{1.0f, 1.0f, 1.0f, 1.0f};
  CRenderTexture* source = Source(picture, kW, kH);
  CRenderTexture* destination = Make(kW, kH);
  // Smallest radius and limit alike: every pixel gathers over R = 0.3 of the height.
  constexpr float kRadius = 0.3f;
  ASSERT_EQ(dof->ImageBasedBokehBlur(5, 0, source, destination, nullptr, nullptr, kRadius, kRadius, false, false, 0),
            S_OK);
  const Image got = glare::GlareTest::Read(destination, "dof_bokeh_blur_even_disc");
  const double R = kRadius * kH;
  for (int c = 0; c < 3; ++c) {
    double inner = 0, outer = 0;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const double d = std::hypot(double(x) - cx, double(y) - cy);
        (d < R / 2 ? inner : outer) += got[size_t{y} * kW + x][c];
      }
    }
    SCOPED_TRACE("channel " + std::to_string(c));
    ASSERT_GT(inner + outer, 0.0);
    const double share = outer / (inner + outer);
    std::printf("channel %d: %.3f of the light between R/2 and R\n", c, share);
    EXPECT_GT(share, 0.5);
  }
  dof->ReleaseScatterBokehImages();
}

// With optics the pass uploads the five scalers of the optical blur and the taps outside the
// second pupil, shifted by the pixel's place on the screen, drop out: a cat's-eye bokeh towards the
// corners.
TEST_F(BokehBlurTest, OpticsCutsThePupilTowardsTheCorners) {
  auto owned = std::make_unique<BokehProbe>("optics");
  BokehProbe* dof = owned.get();
  Keep(std::move(owned));
  DOF_INITPARAM p = Param(96, 54, 3);
  p.m_bScatterMethodMode = 1;
  ASSERT_EQ(dof->Initialize(Target(96, 54), &p), S_OK);
  dof->m_bBokehParametersEnabled = 0;
  dof->m_bBokehMode = 0;
  dof->m_bOpticsEnabled = 1;
  dof->m_fCocScaleRelative = 0.4f;
  ASSERT_EQ(dof->SetManualBlurRadii(0.3f, 0.1f), S_OK);
  ASSERT_TRUE(dof->TestOpticsFeatureEnabled());

  const Image picture = FactorPicture();
  CRenderTexture* source = Source(picture, kW, kH);
  CRenderTexture* destination = Make(kW, kH);
  ASSERT_EQ(dof->ImageBasedBokehBlur(2, 0, source, destination, nullptr, nullptr, 0.04f, 0.2f, false, false, 0), S_OK);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_BokehBlur[2][1]);
  const float ap = dof->m_dofParam.m_fAspectRatio / dof->m_dofParam.m_fAspectScale;
  const float s = dof->m_dofParam.m_bScatterOption != 0 ? dof->m_dofParam.m_fAspectScale : 1.0f;
  const std::vector<float> c = Vectors("afParam_TexCoordScaler8", 5);
  const std::vector<float> want = {s * 0.3f, 0.3f, 0.1f * 1.15f, -1.0f, 1, 1, ap, 1, 2 * ap, 2, -ap, -1,
                                   0.5f / ap, 0.5f, 0.5f, 0.5f, -2.0f, 0, 0, 0};
  ASSERT_EQ(c.size(), want.size());
  for (size_t i = 0; i < c.size(); ++i) EXPECT_NEAR(c[i], want[i], 1e-6f) << i;

  Reference ref{Vectors("afUV_TexCoordOffsetP32", 19), 0.2f, 0.04f, 0.2f, false, false, 1, 0.0f, 0.0f,
                Color{1, 1, 1, 1}};
  ref.scalers = c;
  ref.aspectPrime = ap;
  const Image got = glare::GlareTest::Read(destination, "dof_bokeh_blur_optics_cut");
  EXPECT_TRUE(Matches(got, ref.Run(picture, picture), 1e-4f));
  Reference round = ref;
  round.scalers.clear();
  EXPECT_FALSE(Matches(got, round.Run(picture, picture), 1e-2f));  // the cut mattered
}

// The object keeps each ring count's last tap table for the next draw. Whatever input changes
// between builds, one object that has built before must give, bit for bit, the table an object
// that never built gives. Each step changes one input of the one before, every step's table must
// differ from the last one (so a stale table would show), and a step back to earlier inputs must
// bring the earlier table back.
TEST_F(BokehBlurTest, TapTablesFollowEveryInputAcrossBuilds) {
  struct Inputs {
    bool shaped = true;
    float rotation = -FLT_MAX;
    float aspect = 96.0f / 54.0f;
    float lutPosition = 0.9f;  // manual: the lookup level it picks
    float roundness = -1.0f;   // negative: the lookup chain's own records
    float inradius = -1.0f;    // negative: the chain's own inradius
  };
  DOF_INITPARAM p = Param(96, 54, 3);
  p.m_bScatterMethodMode = 1;
  auto make = [&]() {
    auto owned = std::make_unique<BokehProbe>("taps");
    BokehProbe* dof = owned.get();
    Keep(std::move(owned));
    EXPECT_EQ(dof->Initialize(Target(96, 54), &p), S_OK);
    return dof;
  };
  auto apply = [](BokehProbe* dof, const Inputs& in) {
    dof->m_bBokehParametersEnabled = in.shaped ? 1 : 0;
    dof->m_fApertureRotation = in.rotation;
    dof->m_dofParam.m_fAspectRatio = in.aspect;
    dof->m_bScatterLutManual = 1;
    dof->m_fScatterLutPosition = in.lutPosition;
    const int32_t level = dof->GetScatterLutIndex();
    if (in.roundness >= 0.0f) dof->m_aScatterBokehPolygon[dof->m_iScatterLutShape][level].fRoundness = in.roundness;
    if (in.inradius >= 0.0f) dof->m_aafScatterBokehLutInradius[dof->m_iScatterLutShape][level] = in.inradius;
  };
  auto build = [](BokehProbe* dof, int32_t rings) {
    std::vector<float> taps(4 * 91, -77.0f);
    EXPECT_GT(dof->BuildBokehBlurTaps(rings, taps.data()), 0u);
    return taps;
  };
  auto same = [](const std::vector<float>& x, const std::vector<float>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
  };

  Inputs base;
  BokehProbe* kept = make();
  apply(kept, base);
  ASSERT_GE(kept->m_aScatterBokehPolygon[kept->m_iScatterLutShape][kept->GetScatterLutIndex()].nBlades, 3);
  struct Step {
    const char* what;
    void (*change)(Inputs&);
  } steps[] = {
      {"rotation set", [](Inputs& in) { in.rotation = 0.3f; }},
      {"rotation not a number", [](Inputs& in) { in.rotation = std::nanf(""); }},
      {"rotation back", [](Inputs& in) { in.rotation = 0.3f; }},
      {"polygon roundness", [](Inputs& in) { in.roundness = 0.2f; }},
      {"lookup inradius", [](Inputs& in) { in.inradius = 0.6f; }},
      {"lookup level, with the chain's own record",
       [](Inputs& in) {
         in.lutPosition = 0.1f;
         in.roundness = in.inradius = -1.0f;
       }},
      {"aspect", [](Inputs& in) { in.aspect = 2.0f; }},
      {"plain form", [](Inputs& in) { in.shaped = false; }},
      {"shaped again", [](Inputs& in) { in.shaped = true; }},
  };
  std::vector<float> last2 = build(kept, 2), last5 = build(kept, 5);
  Inputs in = base;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(in);
    apply(kept, in);
    BokehProbe* fresh = make();
    apply(fresh, in);
    // Both ring counts, alternating as the levels of a frame do.
    const std::vector<float> got2 = build(kept, 2), got5 = build(kept, 5);
    const std::vector<float> want2 = build(fresh, 2), want5 = build(fresh, 5);
    EXPECT_TRUE(same(got2, want2));
    EXPECT_TRUE(same(got5, want5));
    EXPECT_TRUE(same(build(kept, 5), want5));  // and again from the kept table
    EXPECT_FALSE(same(want5, last5)) << "the step changes nothing, so it shows no stale table";
    last2 = got2;
    last5 = got5;
  }
}

}  // namespace bokeh_blur_test
