#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "GPUMath.h"
#include "MathTestUtil.h"

using namespace MathTest;

namespace {

using PPFX::GPUCOLORSPACE;

std::array<float, 4> Cmf(float nm) {
  std::array<float, 4> out;
  PPFX::GPUMath_GetCIEColorMatching(out.data(), nm);
  return out;
}

TEST(GPUMathSpectrum, ColorMatchingQuotedValues) {
  struct Case {
    float nm;
    float x, y, z;
  };
  const Case cases[] = {
      {360, 0.0001299f, 0.000003917f, 0.0006061f},
      {555, 0.51205f, 1.0f, 0.00575f},
      {700, 0.0113592f, 0.004102f, 0.0f},
      {300, 0, 0, 0},
      {355, 0, 0, 0},
      {835, 0, 0, 0},
      {900, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const auto v = Cmf(c.nm);
    EXPECT_FLOAT_EQ(v[0], c.x) << c.nm;
    EXPECT_FLOAT_EQ(v[1], c.y) << c.nm;
    EXPECT_FLOAT_EQ(v[2], c.z) << c.nm;
    EXPECT_EQ(v[3], 0.0f) << c.nm;
  }
  // Between entries the lookup is linear.
  const auto a = Cmf(555), b = Cmf(560), mid = Cmf(557.5f), quarter = Cmf(556.25f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(mid[i], (a[i] + b[i]) / 2, 1e-6) << i;
    EXPECT_NEAR(quarter[i], a[i] + (b[i] - a[i]) / 4, 1e-6) << i;
  }
  // Halfway to the zero end entries.
  EXPECT_NEAR(Cmf(357.5f)[0], 0.0001299f / 2, 1e-9);
  const auto metres = [] {
    std::array<float, 4> out;
    PPFX::GPUMath_GetCIEColorMatchingMetres(out.data(), 557.5e-9f);
    return out;
  }();
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(metres[i], mid[i], 1e-5) << i;
}

TEST(GPUMathSpectrum, ColorMatchingTableSums) {
  // Column sums of the public 5 nm table (360 to 830 nm): a mistyped entry above 1e-4 shows here.
  // Equal-energy white is nearly x = y = 1/3, and the y-bar sum times the step is the familiar 106.86.
  const double expected[3] = {21.373140, 21.371408, 21.378664};
  double sum[3] = {0, 0, 0};
  for (int nm = 360; nm <= 830; nm += 5) {
    const auto v = Cmf(static_cast<float>(nm));
    for (int i = 0; i < 3; ++i) sum[i] += v[i];
  }
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(sum[i], expected[i], 1e-4) << i;
  EXPECT_NEAR(sum[1] * 5, 106.857, 0.001);
  EXPECT_NEAR(sum[0] / sum[1], 1.0, 5e-4);
  EXPECT_NEAR(sum[2] / sum[1], 1.0, 5e-4);
}

TEST(GPUMathSpectrum, LuminousEfficiency) {
  struct Case {
    float nm, value;
  };
  const Case cases[] = {
      {380, 0.0002f},   {385, 0.000396f}, {395, 0.00155f}, {400, 0.0028f}, {450, 0.0468f}, {555, 1.0f},
      {780, 0.000015f}, {375, 0},         {370, 0},        {785, 0},       {1000, 0},      {-5, 0},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(PPFX::GPUMath_GetLuminousEfficiency(c.nm), c.value) << c.nm;
  EXPECT_NEAR(PPFX::GPUMath_GetLuminousEfficiency(377.5f), 0.0001f, 1e-9);
  EXPECT_NEAR(PPFX::GPUMath_GetLuminousEfficiencyMetres(555e-9f), 1.0f, 1e-5);

  // From 460 nm on the function is the 1931 y-bar; below it the 1988 correction lifts it.
  for (int nm = 460; nm <= 780; nm += 5) {
    EXPECT_NEAR(PPFX::GPUMath_GetLuminousEfficiency(static_cast<float>(nm)), Cmf(static_cast<float>(nm))[1], 2e-8)
        << nm;
  }
  for (int nm = 380; nm < 460; nm += 5) {
    EXPECT_GT(PPFX::GPUMath_GetLuminousEfficiency(static_cast<float>(nm)), Cmf(static_cast<float>(nm))[1]) << nm;
  }
}

TEST(GPUMathSpectrum, NaNWavelengthLeavesTheOutputUntouched) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::array<float, 4> out = {1, 2, 3, 4};
  PPFX::GPUMath_GetCIEColorMatching(out.data(), nan);
  PPFX::GPUMath_WavelengthToRGB(out.data(), nan, PPFX::GPUCOLORSPACE_SRGB, 2.2f, true, true, 0.2f);
  EXPECT_EQ(out, (std::array<float, 4>{1, 2, 3, 4}));
  EXPECT_TRUE(std::isnan(PPFX::GPUMath_GetLuminousEfficiency(nan)));
}

TEST(GPUMathSpectrum, SpectralLocusMaxima) {
  for (uint32_t t = 0; t < PPFX::GPUCOLORSPACE_COUNT; ++t) {
    const auto type = static_cast<GPUCOLORSPACE>(t);
    std::array<float, 4> maxima;
    PPFX::GPUMath_GetSpectralLocusMaxima(maxima.data(), type);
    Mat fromXYZ;
    PPFX::GPUMath_GetXYZToColorSpaceMatrix(fromXYZ.data(), type);
    // Each maximum bounds every table colour in that space and is reached by one of them.
    std::array<double, 3> reached = {-1e30, -1e30, -1e30};
    for (int nm = 355; nm <= 835; nm += 5) {
      const auto xyz = Cmf(static_cast<float>(nm));
      const auto rgb = RowTimesD({xyz[0], xyz[1], xyz[2], 1}, fromXYZ.data());
      for (int i = 0; i < 3; ++i) reached[i] = std::fmax(reached[i], rgb[i]);
    }
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(maxima[i], reached[i], 1e-5 * (1 + reached[i])) << t << " " << i;
    EXPECT_EQ(maxima[3], std::fmax(std::fmax(maxima[0], maxima[1]), maxima[2])) << t;
  }
  // In XYZ the maxima are the peaks of the three functions.
  std::array<float, 4> xyz;
  PPFX::GPUMath_GetSpectralLocusMaxima(xyz.data(), PPFX::GPUCOLORSPACE_XYZ);
  EXPECT_EQ(xyz, (std::array<float, 4>{1.0622f, 1.0f, 1.7826f, 1.7826f}));

  std::array<float, 4> out = {9, 9, 9, 9};
  PPFX::GPUMath_GetSpectralLocusMaxima(out.data(), static_cast<GPUCOLORSPACE>(12));
  EXPECT_EQ(out, (std::array<float, 4>{9, 9, 9, 9}));
}

std::array<float, 4> WavelengthRGB(float nm, GPUCOLORSPACE type, float gamma, bool normalize, bool softClamp,
                                   float luminanceFactor) {
  std::array<float, 4> out;
  PPFX::GPUMath_WavelengthToRGB(out.data(), nm, type, gamma, normalize, softClamp, luminanceFactor);
  return out;
}

// Linear colour of a wavelength, in double precision from the public tables.
std::array<double, 3> LinearRGB(float nm, GPUCOLORSPACE type) {
  Mat fromXYZ;
  PPFX::GPUMath_GetXYZToColorSpaceMatrix(fromXYZ.data(), type);
  const auto xyz = Cmf(nm);
  const auto rgb = RowTimesD({xyz[0], xyz[1], xyz[2], 1}, fromXYZ.data());
  return {rgb[0], rgb[1], rgb[2]};
}

TEST(GPUMathSpectrum, WavelengthToRGBLinear) {
  for (float nm : {450.0f, 500.0f, 555.0f, 610.0f}) {
    for (auto type : {PPFX::GPUCOLORSPACE_SRGB, PPFX::GPUCOLORSPACE_REC2020, PPFX::GPUCOLORSPACE_XYZ}) {
      const auto out = WavelengthRGB(nm, type, 1.0f, false, false, 0.2f);
      const auto ref = LinearRGB(nm, type);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], ref[i], 1e-6) << nm << " type " << type;
      EXPECT_EQ(out[3], PPFX::GPUMath_GetLuminousEfficiency(nm));
    }
  }
  // Spectral cyan lies outside sRGB: the unclamped red is negative.
  EXPECT_LT(WavelengthRGB(500, PPFX::GPUCOLORSPACE_SRGB, 1.0f, false, false, 0)[0], -0.1f);

  // Normalising divides by the locus maximum of the space.
  std::array<float, 4> maxima;
  PPFX::GPUMath_GetSpectralLocusMaxima(maxima.data(), PPFX::GPUCOLORSPACE_SRGB);
  const auto normalized = WavelengthRGB(530, PPFX::GPUCOLORSPACE_SRGB, 1.0f, true, false, 0);
  const auto ref = LinearRGB(530, PPFX::GPUCOLORSPACE_SRGB);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(normalized[i], ref[i] / maxima[3], 1e-6) << i;

  // A soft clamp with no softness is a hard clamp at 0.
  const auto clamped = WavelengthRGB(500, PPFX::GPUCOLORSPACE_SRGB, 1.0f, false, true, 0.0f);
  const auto raw = LinearRGB(500, PPFX::GPUCOLORSPACE_SRGB);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(clamped[i], std::fmax(raw[i], 0.0), 1e-6) << i;
}

// The display form in double precision: normalise by the locus maximum K, soften with softplus of
// width L (kept only while it stays at or below K), then the 1 / 2.2 power.
std::array<double, 4> DisplayReference(float nm, GPUCOLORSPACE type, double luminanceFactor) {
  std::array<float, 4> maxima;
  PPFX::GPUMath_GetSpectralLocusMaxima(maxima.data(), type);
  const double k = maxima[3];
  auto rgb = LinearRGB(nm, type);
  for (double& v : rgb) v /= k;
  const double l =
      (0.2126 * std::fmax(rgb[0], 0) + 0.7152 * std::fmax(rgb[1], 0) + 0.0722 * std::fmax(rgb[2], 0)) * luminanceFactor;
  std::array<double, 4> out;
  for (int i = 0; i < 3; ++i) {
    const double x = rgb[i];
    double v = std::fmax(x, 0);
    if (l > 0) {
      const double s = l * std::log1p(std::exp(x / l));
      if (s <= k) v = s;
    }
    out[i] = v;
  }
  out[3] = PPFX::GPUMath_GetLuminousEfficiency(nm);
  for (double& v : out) {
    if (v > 0) v = std::pow(v, 1 / 2.2);
  }
  return out;
}

TEST(GPUMathSpectrum, WavelengthToRGBDisplayForm) {
  // The spectrum texture's settings: sRGB, gamma 2.2, both flags, softness factor 0.2.
  for (float nm : {400.0f, 470.0f, 500.0f, 555.0f, 600.0f, 680.0f}) {
    const auto out = WavelengthRGB(nm, PPFX::GPUCOLORSPACE_SRGB, 2.2f, true, true, 0.2f);
    const auto ref = DisplayReference(nm, PPFX::GPUCOLORSPACE_SRGB, 0.2);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], ref[i], 2e-5) << nm << " component " << i;
    for (float v : out) EXPECT_GE(v, 0.0f) << nm;
  }
  EXPECT_FLOAT_EQ(WavelengthRGB(555, PPFX::GPUCOLORSPACE_SRGB, 2.2f, true, true, 0.2f)[3], 1.0f);

  // Any gamma but exactly 1 means the display form, whatever its value and whatever the flags.
  const auto display = WavelengthRGB(520, PPFX::GPUCOLORSPACE_SRGB, 2.2f, true, true, 0.2f);
  EXPECT_EQ(WavelengthRGB(520, PPFX::GPUCOLORSPACE_SRGB, 3.0f, false, false, 0.2f), display);
  EXPECT_EQ(WavelengthRGB(520, PPFX::GPUCOLORSPACE_SRGB, std::numeric_limits<float>::quiet_NaN(), false, true, 0.2f),
            display);
}

TEST(GPUMathSpectrum, WavelengthToRGBWithUnknownTypeLeavesTheOutputUntouched) {
  for (uint32_t type : {12u, 0xFFFFFFFFu}) {
    std::array<float, 4> out = {5, 6, 7, 8};
    EXPECT_EQ(PPFX::GPUMath_WavelengthToRGB(out.data(), 555, static_cast<GPUCOLORSPACE>(type), 2.2f, true, true, 0.2f),
              out.data());
    EXPECT_EQ(out, (std::array<float, 4>{5, 6, 7, 8})) << type;
  }
  std::array<float, 4> metres, nm;
  PPFX::GPUMath_WavelengthToRGBMetres(metres.data(), 610e-9f, PPFX::GPUCOLORSPACE_SRGB, 2.2f, true, true, 0.2f);
  PPFX::GPUMath_WavelengthToRGB(nm.data(), 610, PPFX::GPUCOLORSPACE_SRGB, 2.2f, true, true, 0.2f);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(metres[i], nm[i], 1e-5) << i;
}

}  // namespace
