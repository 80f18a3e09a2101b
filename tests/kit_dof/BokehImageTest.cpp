// The bokeh images on the software device: the built-in optical profiles against their given
// values, the optical and user builders read back level by level (level counts and flags, the
// minimum-size images, the column energies, the peak position, coverage and means), the user
// picture's replacement rules, and texture-creation failures.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "DofObjectFixture.h"
#include "GPUDepthOfFieldBokeh.h"
#include "GPUInterfaceTexture.h"
#include "TestImage.h"

namespace bokeh_image_test {

namespace {

using PPFX::IGPUTexture;

constexpr uint32_t kPW = PPFX::kBokehOpticsProfileWidth;
constexpr uint32_t kPH = PPFX::kBokehOpticsProfileHeight;

struct BokehProbe : PPFX::CDepthOfField {
  using CDepthOfField::CDepthOfField;
  using CDepthOfField::CreateScatterBokehOpticsImages;
  using CDepthOfField::m_afScatterBokehOpticsEnergy;
  using CDepthOfField::m_afScatterBokehOpticsPeakPosition;
  using CDepthOfField::m_apGPUScatterBokehOpticsMinTexture;
  using CDepthOfField::m_apGPUScatterBokehOpticsTexture;
  using CDepthOfField::m_avScatterBokehOpticsEnergy;
  using CDepthOfField::m_dofParam;
  using CDepthOfField::m_fApertureFalloffScale;
  using CDepthOfField::m_fFNumber;
  using CDepthOfField::m_fFocalLength;
  using CDepthOfField::m_fFocusDistance;
  using CDepthOfField::m_fMinimumFNumber;
  using CDepthOfField::m_fRequestedFNumber;
  using CDepthOfField::m_fScatterBokehLutValueDefault;
  using CDepthOfField::m_fScatterBokehRadiusScaleDefault;
  using CDepthOfField::m_fTanHalfFieldOfView;
  using CDepthOfField::m_pGPUScatterBokehMinTexture;
  using CDepthOfField::m_pGPUScatterBokehTexture;
  using CDepthOfField::m_vScatterBokehMean;
  using CDepthOfField::ReleaseScatterBokehImages;
  // The object's release path lets go of the images in the full object; the probe never reaches it.
  ~BokehProbe() override { ReleaseScatterBokehImages(); }
};

// Channels of a profile word (0xAARRGGBB) and of a texel read back from an R8G8B8A8 texture.
int Argb(uint32_t w, int c) { return static_cast<int>(c == 3 ? w >> 24 : (w >> (16 - 8 * c)) & 0xFFu); }
int Rgba(uint32_t w, int c) { return static_cast<int>((w >> (8 * c)) & 0xFFu); }
uint32_t MakeArgb(int r, int g, int b, int a) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
         static_cast<uint32_t>(b);
}

// Disc energy of a column of read-back texels, per channel: the weighted mean square over the
// radius, scaled so that a column of constant intensity v has energy v.
std::array<double, 3> ColumnEnergy(const std::vector<uint32_t>& texels, uint32_t w, uint32_t h, uint32_t x) {
  std::array<double, 3> e{};
  for (uint32_t i = 0; i < h; ++i) {
    const double r = (h - i - 0.5) / h;
    for (int c = 0; c < 3; ++c) {
      const double v = Rgba(texels[size_t{i} * w + x], c) / 255.0;
      e[c] += 2.0 * r * v * v / h;
    }
  }
  return e;
}

struct BokehImageTest : DofObjectTest {
  BokehProbe* dof = nullptr;
  // Device memory the fixture itself holds.
  uint32_t baseline = 0;
  std::unique_ptr<BokehProbe> owned;

  void SetUp() override {
    DofObjectTest::SetUp();
    owned = std::make_unique<BokehProbe>("bokeh");
    dof = owned.get();
    ASSERT_EQ(dof->InitializeDevice(kit), S_OK);
    baseline = kit->GetGPUAllocatedMemorySizeInBytes();
  }
  void TearDown() override {
    owned.reset();
    DofObjectTest::TearDown();
  }

  std::vector<uint32_t> Level(IGPUTexture* t, uint32_t level) { return ReadLevel<uint32_t>(t, level); }
  static uint32_t LevelWidth(IGPUTexture* t, uint32_t level) { return std::max(t->GetDesc().Width >> level, 1u); }
  static uint32_t LevelHeight(IGPUTexture* t, uint32_t level) { return std::max(t->GetDesc().Height >> level, 1u); }

  struct Optics {
    Kit<IGPUTexture> texture, minTexture;
    float energy4[4] = {-1, -1, -1, -1};
    float energy = -1.0f, peak = -1.0f;
    HRESULT hr = E_FAIL;
  };
  Optics BuildOptics(const uint32_t* pixels, uint32_t w = kPW, uint32_t h = kPH, float hue = 0.0f, float sat = 1.0f,
                     float e = 1.0f) {
    Optics o;
    o.hr = dof->CreateScatterBokehOpticsTexture(w, h, pixels, 2.0f, hue, sat, e, &o.texture, &o.minTexture, o.energy4,
                                                &o.energy, &o.peak);
    return o;
  }
};

// ---- The built-in profiles ----

struct ProfileFacts {
  int profile;
  std::vector<std::pair<uint32_t, int>> alphas;  // column, alpha
  uint32_t lowestColumn;
  int lowestAlpha;
  std::vector<std::pair<uint32_t, std::array<int, 3>>> middle;  // row of column 64, (R, G, B)
  uint32_t brightestX, brightestY;
};

TEST(BokehProfileTest, TablesMeetEveryGivenValueAndTheirLayout) {
  const ProfileFacts facts[] = {
      {0,
       {{0, 139}, {32, 87}, {64, 99}, {96, 148}, {127, 182}},
       47,
       57,
       {{8, {5, 1, 5}}, {32, {18, 32, 30}}, {56, {65, 60, 52}}},
       62,
       63},
      {1, {}, 62, 43, {}, 60, 63},
      {2, {}, 63, 39, {}, 61, 63},
      {3, {}, 62, 42, {}, 63, 63},
      {4, {}, 63, 29, {}, 64, 63},
      {5,
       {{0, 148}, {32, 104}, {64, 14}, {96, 106}, {127, 147}},
       63,
       13,
       {{8, {169, 169, 169}}, {32, {187, 187, 187}}, {56, {191, 191, 191}}},
       127,
       58},
  };
  for (const ProfileFacts& f : facts) {
    SCOPED_TRACE("profile " + std::to_string(f.profile));
    const uint32_t* t = PPFX::g_aauiBokehOpticsProfile[f.profile];
    auto at = [&](uint32_t x, uint32_t y) { return t[size_t{y} * kPW + x]; };
    std::vector<int> alpha(kPW);
    for (uint32_t x = 0; x < kPW; ++x) {
      alpha[x] = Argb(at(x, 0), 3);
      EXPECT_EQ(at(x, 0) & 0x00FFFFFFu, 0u) << "row 0 is black, column " << x;
      for (uint32_t y = 1; y < kPH; ++y) ASSERT_NEAR(Argb(at(x, y), 3), alpha[x], 1) << "column " << x << " row " << y;
    }
    for (auto [x, a] : f.alphas) EXPECT_EQ(alpha[x], a) << "column " << x;
    EXPECT_EQ(alpha[f.lowestColumn], f.lowestAlpha);
    for (uint32_t x = 0; x < kPW; ++x) {
      if (x != f.lowestColumn) {
        EXPECT_GT(alpha[x], f.lowestAlpha) << "column " << x;
      }
      if (x < f.lowestColumn) {
        EXPECT_GE(alpha[x], alpha[x + 1]) << "falls towards the lowest, column " << x;
      }
      if (x > f.lowestColumn) {
        EXPECT_GE(alpha[x], alpha[x - 1]) << "rises after the lowest, column " << x;
      }
    }
    for (const auto& [row, rgb] : f.middle) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(Argb(at(64, row), c), rgb[c]) << "row " << row << " channel " << c;
    }
    auto luma = [&](uint32_t w) { return 0.2126 * Argb(w, 0) + 0.7152 * Argb(w, 1) + 0.0722 * Argb(w, 2); };
    uint32_t bx = 0, by = 0;
    for (uint32_t y = 0; y < kPH; ++y) {
      for (uint32_t x = 0; x < kPW; ++x) {
        if (luma(at(x, y)) > luma(at(bx, by))) bx = x, by = y;
      }
    }
    EXPECT_EQ(bx, f.brightestX);
    EXPECT_EQ(by, f.brightestY);
  }
  EXPECT_EQ(PPFX::g_aauiBokehOpticsProfile[5][58 * kPW + 127], 0x93FFFFFFu) << "white, alpha 147";
}

// ---- The optical builder ----

TEST_F(BokehImageTest, AProfileMakesFiveLevelsAndASixteenRowMinimumImageOfRootMeanSquares) {
  // Profile 0, and groups of four rows that alternate between all lit and one lit in four, where
  // the root mean square (1 : 1/2) and the mean (1 : 1/4) part clearly. Row 0 stays black, so
  // level 0 is not folded.
  std::vector<uint32_t> groups(size_t{kPW} * kPH, 0xFF000000u);
  for (uint32_t y = 4; y < kPH; ++y) {
    const bool lit = (y / 4) % 2 == 0 || y % 4 == 0;
    for (uint32_t x = 0; x < kPW; ++x) groups[size_t{y} * kPW + x] = lit ? MakeArgb(200, 180, 160, 255) : 0xFF000000u;
  }
  for (const uint32_t* pixels : {PPFX::g_aauiBokehOpticsProfile[0], static_cast<const uint32_t*>(groups.data())}) {
    SCOPED_TRACE(pixels == groups.data() ? "groups" : "profile 0");
    const Optics o = BuildOptics(pixels);
    ASSERT_EQ(o.hr, S_OK);
    ASSERT_NE(o.texture.Get(), nullptr);
    ASSERT_NE(o.minTexture.Get(), nullptr);
    EXPECT_EQ(o.texture->GetLevelCount(), 5u);
    EXPECT_EQ(o.texture->GetFlags(), 4u);
    EXPECT_EQ(LevelWidth(o.texture.Get(), 4), 8u);
    EXPECT_EQ(LevelHeight(o.texture.Get(), 4), 4u);
    EXPECT_EQ(o.minTexture->GetDesc().Width, 128u);
    EXPECT_EQ(o.minTexture->GetDesc().Height, 16u);
    EXPECT_EQ(o.minTexture->GetLevelCount(), 1u);
    EXPECT_EQ(o.texture->GetSamplerStateMode(), 7);
    EXPECT_EQ(o.minTexture->GetSamplerStateMode(), 7);
    EXPECT_EQ(o.energy, o.energy4[0]);
    EXPECT_GT(o.energy, 0.0f);

    // Each minimum-size row is the root mean square of four rows of level 0, up to the one factor
    // per column that normalises both to the same energy.
    const std::vector<uint32_t> level0 = Level(o.texture.Get(), 0), min = Level(o.minTexture.Get(), 0);
    ASSERT_EQ(min.size(), 128u * 16u);
    for (uint32_t x = 0; x < kPW; x += 3) {
      for (int c = 0; c < 3; ++c) {
        std::vector<double> rms(16), got(16);
        double num = 0.0, den = 0.0;
        for (uint32_t j = 0; j < 16; ++j) {
          double sq = 0.0;
          for (uint32_t y = 4 * j; y < 4 * j + 4; ++y) sq += std::pow(Rgba(level0[y * kPW + x], c), 2.0);
          rms[j] = std::sqrt(sq / 4.0);
          got[j] = Rgba(min[j * kPW + x], c);
          num += rms[j] * got[j];
          den += rms[j] * rms[j];
        }
        const double s = den > 0.0 ? num / den : 0.0;
        for (uint32_t j = 0; j < 16; ++j) {
          EXPECT_NEAR(got[j], s * rms[j], 4.0 + 0.03 * got[j]) << "column " << x << " row " << j << " channel " << c;
        }
      }
    }
  }
}

TEST_F(BokehImageTest, EveryColumnOfEveryLevelCarriesTheMiddleColumnsEnergy) {
  // Columns of very different spread: a flat disc, a bright centre, a bright rim (lit in row 0,
  // which the fold moves inwards), one black column and the built-in profile 3.
  std::vector<uint32_t> synthetic(size_t{kPW} * kPH);
  for (uint32_t y = 0; y < kPH; ++y) {
    for (uint32_t x = 0; x < kPW; ++x) {
      const double r = (kPH - y - 0.5) / kPH;
      double v = 0.6;
      if (x % 3 == 1) v = 0.9 * std::exp(-8.0 * r * r);
      if (x % 3 == 2) v = 0.1 + 0.35 * r * r;
      if (x == 90) v = 0.0;
      const int b = static_cast<int>(std::lround(255.0 * v));
      synthetic[size_t{y} * kPW + x] = MakeArgb(b, b * 3 / 4, b / 2, 200);
    }
  }
  for (const uint32_t* pixels : {static_cast<const uint32_t*>(synthetic.data()), PPFX::g_aauiBokehOpticsProfile[3]}) {
    SCOPED_TRACE(pixels == synthetic.data() ? "synthetic" : "profile 3");
    const Optics o = BuildOptics(pixels);
    ASSERT_EQ(o.hr, S_OK);
    for (int c = 0; c < 3; ++c) ASSERT_GT(o.energy4[c], 0.0f);
    auto check = [&](IGPUTexture* t, uint32_t level, bool foldedRim) {
      const uint32_t w = LevelWidth(t, level), h = LevelHeight(t, level);
      const std::vector<uint32_t> texels = Level(t, level);
      ASSERT_EQ(texels.size(), size_t{w} * h);
      for (uint32_t x = 0; x < w; ++x) {
        const std::array<double, 3> e = ColumnEnergy(texels, w, h, x);
        if (foldedRim) {
          EXPECT_EQ(texels[x] & 0x00FFFFFFu, 0u) << "rim folded, level " << level << " column " << x;
        }
        const bool black = pixels == synthetic.data() && x * (kPW / w) == 90 && w == kPW;
        for (int c = 0; c < 3; ++c) {
          if (black) {
            EXPECT_EQ(e[c], 0.0) << "a black column stays black";
            continue;
          }
          // A column whose centre would need more than full scale is clipped and cannot carry it.
          bool clipped = false;
          for (uint32_t y = 0; y < h; ++y) clipped = clipped || Rgba(texels[size_t{y} * w + x], c) == 255;
          if (clipped) continue;
          // Bytes quantise the amplitude: a few per cent on the smallest levels.
          EXPECT_NEAR(e[c], o.energy4[c], o.energy4[c] * (h >= 16 ? 0.03 : 0.08) + 2e-3)
              << "level " << level << " column " << x << " channel " << c;
        }
      }
    };
    for (uint32_t l = 0; l < o.texture->GetLevelCount(); ++l) check(o.texture.Get(), l, true);
    check(o.minTexture.Get(), 0, false);
  }
}

TEST_F(BokehImageTest, EnergyRecordsOfConstantTintedAndReshapedProfiles) {
  // A disc of constant intensity in balanced channels is scaled to peak at 1, so its energy is 1.
  const std::vector<uint32_t> flat(size_t{kPW} * kPH, MakeArgb(180, 180, 180, 128));
  const Optics o = BuildOptics(flat.data());
  ASSERT_EQ(o.hr, S_OK);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(o.energy4[c], 1.0f, 1e-5f);
  EXPECT_NEAR(o.energy4[3], 128.0f / 255.0f, 1e-5f);
  const std::vector<uint32_t> level0 = Level(o.texture.Get(), 0);
  EXPECT_EQ(Rgba(level0[40 * kPW + 7], 0), 255);
  EXPECT_EQ(Rgba(level0[40 * kPW + 7], 3), 128);

  // The channel with the least energy keeps its scale: halving green's amplitude leaves green at
  // its own level and scales red and blue down to it.
  const std::vector<uint32_t> tinted(size_t{kPW} * kPH, MakeArgb(200, 100, 200, 255));
  const Optics t = BuildOptics(tinted.data());
  ASSERT_EQ(t.hr, S_OK);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(t.energy4[c], 1.0f, 1e-5f) << c;

  // A luminance exponent reshapes the intensities before the balance: a dim rim half and a bright
  // centre half of grey, with e = 2, against the energy computed here from the decoded values.
  std::vector<uint32_t> halves(size_t{kPW} * kPH);
  for (uint32_t y = 0; y < kPH; ++y) {
    for (uint32_t x = 0; x < kPW; ++x)
      halves[y * kPW + x] = y < 32 ? MakeArgb(100, 100, 100, 255) : MakeArgb(200, 200, 200, 255);
  }
  for (float e : {1.0f, 2.0f}) {
    const Optics h = BuildOptics(halves.data(), kPW, kPH, 0.0f, 1.0f, e);
    ASSERT_EQ(h.hr, S_OK);
    const double dim = std::pow(std::pow(100 / 255.0, 2.0), e), bright = std::pow(std::pow(200 / 255.0, 2.0), e);
    double want = 0.0;
    for (uint32_t y = 0; y < kPH; ++y) want += 2.0 * ((kPH - y - 0.5) / kPH) / kPH * (y < 32 ? dim : bright) / bright;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(h.energy4[c], want, 0.01 * want) << "exponent " << e;
  }
}

TEST_F(BokehImageTest, ColoursReachTheTextureInItsOwnChannelOrder) {
  // The builders balance the channels (and the optical one every column), so colour lives in
  // where it is: a red centre and a blue rim, a red left half and a blue right half.
  std::vector<uint32_t> disc(size_t{kPW} * kPH);
  for (uint32_t y = 0; y < kPH; ++y) {
    for (uint32_t x = 0; x < kPW; ++x)
      disc[y * kPW + x] = y >= 32 ? MakeArgb(250, 60, 30, 255) : MakeArgb(30, 60, 250, 255);
  }
  const Optics o = BuildOptics(disc.data());
  ASSERT_EQ(o.hr, S_OK);
  const std::vector<uint32_t> level0 = Level(o.texture.Get(), 0);
  EXPECT_GT(Rgba(level0[50 * kPW + 64], 0), Rgba(level0[50 * kPW + 64], 2)) << "red centre";
  EXPECT_GT(Rgba(level0[10 * kPW + 64], 2), Rgba(level0[10 * kPW + 64], 0)) << "blue rim";

  std::vector<uint32_t> halves(16 * 16);
  for (uint32_t i = 0; i < halves.size(); ++i)
    halves[i] = i % 16 < 8 ? MakeArgb(250, 30, 30, 255) : MakeArgb(30, 30, 250, 255);
  ASSERT_EQ(dof->SetScatterBokehTexture(16, 16, halves.data(), 1.0f), S_OK);
  const std::vector<uint32_t> user = Level(dof->m_pGPUScatterBokehTexture, 0);
  EXPECT_GT(Rgba(user[5 * 16 + 2], 0), Rgba(user[5 * 16 + 2], 2)) << "red left";
  EXPECT_GT(Rgba(user[5 * 16 + 13], 2), Rgba(user[5 * 16 + 13], 0)) << "blue right";
}

TEST_F(BokehImageTest, SaturationZeroMakesGreyLevelsAndTheInputStaysUntouched) {
  std::vector<uint32_t> pixels(PPFX::g_aauiBokehOpticsProfile[0], PPFX::g_aauiBokehOpticsProfile[0] + kPW * kPH);
  const std::vector<uint32_t> before = pixels;
  const Optics o = BuildOptics(pixels.data(), kPW, kPH, 0.7f, 0.0f, 1.3f);
  ASSERT_EQ(o.hr, S_OK);
  EXPECT_EQ(pixels, before);
  EXPECT_NEAR(o.energy4[0], o.energy4[1], 1e-4f);
  EXPECT_NEAR(o.energy4[1], o.energy4[2], 1e-4f);
  const std::vector<uint32_t> level0 = Level(o.texture.Get(), 0);
  for (size_t i = 0; i < level0.size(); i += 7) {
    EXPECT_NEAR(Rgba(level0[i], 0), Rgba(level0[i], 1), 1) << i;
    EXPECT_NEAR(Rgba(level0[i], 1), Rgba(level0[i], 2), 1) << i;
  }
}

TEST_F(BokehImageTest, ThePeakPositionIsTheMostCentreHeavyColumnInsideTheMiddleBand) {
  // A flat disc everywhere but one column whose light sits near the centre.
  struct Case {
    uint32_t column;
    float peak;
  };
  const Case cases[] = {{11, 0.5f}, {12, 0.1015625f}, {64, 65.0f / 128.0f}, {114, 0.8984375f}, {115, 0.5f}};
  for (const Case& k : cases) {
    std::vector<uint32_t> pixels(size_t{kPW} * kPH, MakeArgb(60, 60, 60, 255));
    for (uint32_t y = 0; y < kPH; ++y) {
      const int b = y >= 32 ? 200 : 0;
      pixels[size_t{y} * kPW + k.column] = MakeArgb(b, b, b, 255);
    }
    const Optics o = BuildOptics(pixels.data());
    ASSERT_EQ(o.hr, S_OK);
    EXPECT_EQ(o.peak, k.peak) << "column " << k.column;
  }
}

TEST(BokehColumnTest, FindBrightestTakesTheFirstLargestLumaAndZeroForBlack) {
  const std::vector<uint32_t> black(4 * 3, 0xFF000000u);
  EXPECT_EQ(PPFX::CDepthOfField::FindBrightestBokehOpticsColumn(black.data(), 4, 3), 0u);
  // Green weighs most: a green column beats a brighter-looking red one; ties keep the first.
  std::vector<uint32_t> image(4 * 3, 0);
  for (uint32_t y = 0; y < 3; ++y) {
    image[y * 4 + 1] = MakeArgb(255, 0, 0, 0);
    image[y * 4 + 2] = MakeArgb(0, 200, 0, 0);
    image[y * 4 + 3] = MakeArgb(0, 200, 0, 0);
  }
  EXPECT_EQ(PPFX::CDepthOfField::FindBrightestBokehOpticsColumn(image.data(), 4, 3), 2u);
}

TEST(BokehColumnTest, TheFoldMovesALitRimInwardsOnlyAndBlackStaysBlack) {
  // Column 0: black rim (the fold leaves it alone); column 1: lit rim; column 2: black throughout.
  const uint32_t w = 3, h = 4;
  std::vector<uint32_t> image = {
      MakeArgb(0, 0, 0, 10),     MakeArgb(120, 60, 30, 11), MakeArgb(0, 0, 0, 12),     MakeArgb(90, 90, 90, 20),
      MakeArgb(160, 80, 40, 21), MakeArgb(0, 0, 0, 22),     MakeArgb(90, 90, 90, 30),  MakeArgb(100, 50, 25, 31),
      MakeArgb(0, 0, 0, 32),     MakeArgb(90, 90, 90, 40),  MakeArgb(100, 50, 25, 41), MakeArgb(0, 0, 0, 42),
  };
  std::vector<uint32_t> unfolded = image;
  const float T = 0.25f;
  PPFX::CDepthOfField::NormalizeBokehOpticsColumns(image.data(), w, h, T, T, T, true);
  PPFX::CDepthOfField::NormalizeBokehOpticsColumns(unfolded.data(), w, h, T, T, T, false);
  for (uint32_t y = 0; y < h; ++y) {
    EXPECT_EQ(image[y * w], unfolded[y * w]) << "black rim: no fold, row " << y;
    EXPECT_EQ(image[y * w + 2] & 0x00FFFFFFu, 0u) << "black column, row " << y;
    for (uint32_t x = 0; x < w; ++x) EXPECT_EQ(Argb(image[y * w + x], 3), static_cast<int>(10 * (y + 1) + x));
  }
  EXPECT_EQ(image[1] & 0x00FFFFFFu, 0u) << "the lit rim is emptied";
  EXPECT_NE(unfolded[1] & 0x00FFFFFFu, 0u);
  // Every lit column ends with the target energy (the fold changes where, not how much).
  auto energy = [&](const std::vector<uint32_t>& img, uint32_t x, int c) {
    double e = 0.0;
    for (uint32_t i = 0; i < h; ++i) e += 2.0 * ((h - i - 0.5) / h) * std::pow(Argb(img[i * w + x], c) / 255.0, 2) / h;
    return e;
  };
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(energy(image, 0, c), T, 0.01) << c;
    EXPECT_NEAR(energy(image, 1, c), T, 0.01) << c;
    EXPECT_NEAR(energy(unfolded, 1, c), T, 0.01) << c;
  }
  // The inner row of the folded column holds the root of both rows' squares before scaling: it is
  // brighter relative to row 2 than without the fold.
  EXPECT_GT(static_cast<double>(Argb(image[4], 0)) / Argb(image[7], 0),
            static_cast<double>(Argb(unfolded[4], 0)) / Argb(unfolded[7], 0));
  // A single row is never folded.
  std::vector<uint32_t> row = {MakeArgb(100, 100, 100, 255)};
  PPFX::CDepthOfField::NormalizeBokehOpticsColumns(row.data(), 1, 1, T, T, T, true);
  EXPECT_NE(row[0] & 0x00FFFFFFu, 0u);
}

TEST_F(BokehImageTest, TheSixOpticalImagesAreBuiltFromTheProfilesAndReleased) {
  dof->m_dofParam.m_fBokehOpticsParam0 = 0.0f;
  dof->m_dofParam.m_fBokehOpticsParam1 = 1.0f;
  dof->m_dofParam.m_fBokehOpticsParam2 = 1.0f;
  ASSERT_EQ(dof->CreateScatterBokehOpticsImages(), S_OK);
  std::vector<uint8_t> picture(size_t{kPW} * 6 * kPH * 4);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    IGPUTexture* t = dof->m_apGPUScatterBokehOpticsTexture[i];
    ASSERT_NE(t, nullptr);
    ASSERT_NE(dof->m_apGPUScatterBokehOpticsMinTexture[i], nullptr);
    EXPECT_EQ(t->GetLevelCount(), 5u);
    EXPECT_GT(dof->m_afScatterBokehOpticsEnergy[i], 0.0f);
    EXPECT_EQ(dof->m_afScatterBokehOpticsEnergy[i], dof->m_avScatterBokehOpticsEnergy[i][0]);
    const float P = dof->m_afScatterBokehOpticsPeakPosition[i];
    EXPECT_TRUE(P == 0.5f || (P >= 0.1f && P <= 0.9f)) << P;
    const std::vector<uint32_t> level0 = Level(t, 0);
    for (uint32_t y = 0; y < kPH; ++y) {
      for (uint32_t x = 0; x < kPW; ++x) {
        uint8_t* out = &picture[(size_t{y} * kPW * 6 + i * kPW + x) * 4];
        for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(Rgba(level0[y * kPW + x], c));
        out[3] = 255;
      }
    }
  }
  EXPECT_EQ(dof->m_afScatterBokehOpticsPeakPosition[5], 0.5f) << "profile 5 is brightest in its last columns";
  // The profile generator follows the builder's steps on its own to check profile 5; these are the
  // positions it found for all six.
  const float expected[6] = {0.5f, 0.140625f, 0.5f, 0.203125f, 0.5f, 0.5f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dof->m_afScatterBokehOpticsPeakPosition[i], expected[i]) << i;
  EXPECT_TRUE(testimage::WritePng("dof_bokeh_optics", picture.data(), kPW * 6, kPH, 2));

  // A rebuild replaces the textures without leaking the old ones; the release lets go of all.
  const uint32_t memory = kit->GetGPUAllocatedMemorySizeInBytes();
  ASSERT_EQ(dof->CreateScatterBokehOpticsImages(), S_OK);
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), memory);
  dof->ReleaseScatterBokehImages();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(dof->m_apGPUScatterBokehOpticsTexture[i], nullptr);
    EXPECT_EQ(dof->m_apGPUScatterBokehOpticsMinTexture[i], nullptr);
  }
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), baseline);
}

// ---- The user picture ----

TEST_F(BokehImageTest, UserPicturesGetTheirLevelsFlagsAndMinimumLevel) {
  struct Case {
    uint32_t w, h;
    uint32_t levels, flags, minW, minH;
  };
  const Case cases[] = {
      {128, 128, 6, 4, 16, 16},                         // level 3
      {6, 5, 1, 0, 6, 5},                               // sides 4 to 7: one level, and the minimum image is that level
      {4, 7, 1, 0, 4, 7},       {64, 16, 3, 4, 16, 4},  // level 2: the last one, not square
      {8, 32, 2, 4, 8, 32},                             // narrower than 16: level 0
      {512, 16, 3, 4, 128, 4},                          // level trunc(log2(512 / 16)) = 5, held to the last (2)
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.w) + " x " + std::to_string(k.h));
    std::vector<uint32_t> pixels(size_t{k.w} * k.h);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = MakeArgb(int(i * 37 % 256), int(i * 11 % 200), 90, 255);
    Kit<IGPUTexture> t, m;
    ASSERT_EQ(dof->CreateScatterBokehTexture(k.w, k.h, pixels.data(), 2.2f, &t, &m, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(t->GetLevelCount(), k.levels);
    EXPECT_EQ(t->GetFlags(), k.flags);
    EXPECT_EQ(m->GetFlags(), k.flags);
    EXPECT_EQ(t->GetSamplerStateMode(), 3);
    EXPECT_EQ(m->GetSamplerStateMode(), 3);
    EXPECT_EQ(m->GetDesc().Width, k.minW);
    EXPECT_EQ(m->GetDesc().Height, k.minH);
    uint32_t level = 0;
    while (level + 1 < t->GetLevelCount() && LevelWidth(t.Get(), level) != k.minW) ++level;
    EXPECT_EQ(Level(m.Get(), 0), Level(t.Get(), level)) << "the minimum image is level " << level;
  }
}

TEST_F(BokehImageTest, CoverageMeansAndEveryLevelsMeanSquare) {
  // Left half coloured (some channels zero), right half (0, 0, 0, A): coverage one half.
  const uint32_t w = 32, h = 16;
  std::vector<uint32_t> pixels(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      pixels[y * w + x] = x < w / 2 ? MakeArgb(x % 2 ? 255 : 0, 128 + x, y * 9, 77) : MakeArgb(0, 0, 0, 200);
    }
  }
  Kit<IGPUTexture> t, m;
  float mean4[4], meanValue = -1.0f, coverage = -1.0f;
  ASSERT_EQ(dof->CreateScatterBokehTexture(w, h, pixels.data(), 2.0f, &t, &m, mean4, &meanValue, &coverage), S_OK);
  EXPECT_FLOAT_EQ(coverage, 0.5f);
  EXPECT_NEAR(mean4[3], (0.5 * 77 + 0.5 * 200) / 255.0, 1e-6);
  EXPECT_NEAR(meanValue, (mean4[0] + mean4[1] + mean4[2]) / 3.0f, 1e-6f);
  // Independent balance: the channel means of the decoded picture scaled to the least one, then to
  // peak 1.
  double mu[3] = {}, mx[3] = {};
  for (uint32_t v : pixels) {
    for (int c = 0; c < 3; ++c) {
      const double d = std::pow(Argb(v, c) / 255.0, 2.0);
      mu[c] += d / (w * h);
      mx[c] = std::max(mx[c], d);
    }
  }
  const double least = std::min({mu[0], mu[1], mu[2]});
  double top = 0.0;
  for (int c = 0; c < 3; ++c) top = std::max(top, mx[c] * least / mu[c]);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(mean4[c], least / top, 1e-5) << c;

  for (uint32_t l = 0; l < t->GetLevelCount(); ++l) {
    const std::vector<uint32_t> texels = Level(t.Get(), l);
    double sq[3] = {};
    for (uint32_t v : texels) {
      EXPECT_EQ(Rgba(v, 3), 0) << "alpha is 0";
      for (int c = 0; c < 3; ++c) sq[c] += std::pow(Rgba(v, c) / 255.0, 2.0) / texels.size();
    }
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(sq[c], mean4[c], 0.02 * mean4[c] + 2e-3) << "level " << l << " " << c;
  }

  // Every texel lit: coverage 1; textures without a destination are released.
  const uint32_t memory = kit->GetGPUAllocatedMemorySizeInBytes();
  const std::vector<uint32_t> lit(size_t{w} * h, MakeArgb(0, 0, 1, 0));
  ASSERT_EQ(dof->CreateScatterBokehTexture(w, h, lit.data(), 2.0f, nullptr, nullptr, nullptr, nullptr, &coverage),
            S_OK);
  EXPECT_EQ(coverage, 1.0f);
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), memory);
}

TEST_F(BokehImageTest, SetScatterBokehTextureReplacesReleasesAndRefuses) {
  std::vector<uint32_t> pixels(16 * 16, MakeArgb(200, 150, 100, 255));
  for (size_t i = 0; i < pixels.size(); i += 3) pixels[i] = 0xFF000000u;
  ASSERT_EQ(dof->SetScatterBokehTexture(16, 16, pixels.data(), 2.0f), S_OK);
  IGPUTexture* texture = dof->m_pGPUScatterBokehTexture;
  IGPUTexture* minTexture = dof->m_pGPUScatterBokehMinTexture;
  ASSERT_NE(texture, nullptr);
  ASSERT_NE(minTexture, nullptr);
  const float coverage = dof->m_fScatterBokehLutValueDefault;
  const float mean = dof->m_fScatterBokehRadiusScaleDefault;
  EXPECT_NEAR(coverage, 170.0f / 256.0f, 1e-6f);
  EXPECT_GT(mean, 0.0f);

  // A side below 4 is refused and changes nothing.
  EXPECT_EQ(dof->SetScatterBokehTexture(3, 16, pixels.data(), 2.0f), E_INVALIDARG);
  EXPECT_EQ(dof->SetScatterBokehTexture(16, 2, pixels.data(), 2.0f), E_INVALIDARG);
  EXPECT_EQ(dof->SetScatterBokehTexture(16, 16, pixels.data(), 0.0f), E_INVALIDARG);
  EXPECT_EQ(dof->m_pGPUScatterBokehTexture, texture);
  EXPECT_EQ(dof->m_pGPUScatterBokehMinTexture, minTexture);
  EXPECT_EQ(dof->m_fScatterBokehLutValueDefault, coverage);

  // Zero size or null pixels: released, values kept.
  struct Empty {
    uint32_t w, h;
    bool pixels;
  };
  for (const Empty& e : {Empty{0, 16, true}, Empty{16, 0, true}, Empty{16, 16, false}}) {
    ASSERT_EQ(dof->SetScatterBokehTexture(16, 16, pixels.data(), 2.0f), S_OK);
    EXPECT_EQ(dof->SetScatterBokehTexture(e.w, e.h, e.pixels ? pixels.data() : nullptr, 2.0f), S_OK);
    EXPECT_EQ(dof->m_pGPUScatterBokehTexture, nullptr);
    EXPECT_EQ(dof->m_pGPUScatterBokehMinTexture, nullptr);
    EXPECT_EQ(dof->m_fScatterBokehLutValueDefault, coverage);
    EXPECT_EQ(dof->m_fScatterBokehRadiusScaleDefault, mean);
  }
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), baseline);
}

// ---- Failures ----

// A kit device whose n-th creation of a new 2D texture fails.
struct FailingDevice : PPFX::IGPUDevice {
  int failAt = 0;
  int calls = 0;
  HRESULT CreateTexture(uint32_t width, uint32_t height, uint32_t mipLevels, uint32_t usage, DXGI_FORMAT format,
                        PPFX::GPUMULTISAMPLE_TYPE type, int32_t quality, IGPUTexture** texture,
                        uint32_t flags) override {
    if (++calls == failAt) {
      if (texture != nullptr) *texture = nullptr;
      return E_OUTOFMEMORY;
    }
    return IGPUDevice::CreateTexture(width, height, mipLevels, usage, format, type, quality, texture, flags);
  }
  using IGPUDevice::CreateTexture;
};

TEST_F(BokehImageTest, ACreationFailureIsLoggedAndHandsNothingOut) {
  auto* failing = new (PPFX::s_pMemoryAllocator, __FILE__, __LINE__, "FailingDevice") FailingDevice();
  ASSERT_EQ(failing->InitializeDevice(nullptr, context.Get()), S_OK);
  BokehProbe probe("failing");
  ASSERT_EQ(probe.InitializeDevice(failing), S_OK);
  const std::vector<uint32_t> pixels(32 * 32, MakeArgb(100, 100, 100, 255));
  struct Case {
    bool optics;
    int failAt;
    const char* text;
  };
  const Case cases[] = {
      {true, 1,
       "CDepthOfField::CreateScatterBokehOpticsTexture(): m_pGPUDevice->CreateTexture(&pGPUScatterBokehOpticsTexture) "
       "failed (0x8007000e: E_OUTOFMEMORY).\n"},
      {true, 2,
       "CDepthOfField::CreateScatterBokehOpticsTexture(): "
       "m_pGPUDevice->CreateTexture(&pGPUScatterBokehOpticsMinTexture) failed (0x8007000e: E_OUTOFMEMORY).\n"},
      {false, 1,
       "CDepthOfField::CreateScatterBokehTexture(): m_pGPUDevice->CreateTexture(&pGPUScatterBokehTexture) failed "
       "(0x8007000e: E_OUTOFMEMORY).\n"},
      {false, 2,
       "CDepthOfField::CreateScatterBokehTexture(): m_pGPUDevice->CreateTexture(&pGPUScatterBokehMinTexture) failed "
       "(0x8007000e: E_OUTOFMEMORY).\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    failing->calls = 0;
    failing->failAt = k.failAt;
    Win32Testing::ClearDebugOutput();
    IGPUTexture* t = reinterpret_cast<IGPUTexture*>(0x1);
    IGPUTexture* m = reinterpret_cast<IGPUTexture*>(0x1);
    float values[4] = {7, 7, 7, 7}, a = 7.0f, b = 7.0f;
    const HRESULT hr = k.optics ? probe.CreateScatterBokehOpticsTexture(32, 32, pixels.data(), 2.0f, 0.0f, 1.0f, 1.0f,
                                                                        &t, &m, values, &a, &b)
                                : probe.CreateScatterBokehTexture(32, 32, pixels.data(), 2.0f, &t, &m, values, &a, &b);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_NE(Win32Testing::GetDebugOutput().find(k.text), std::string::npos) << Win32Testing::GetDebugOutput();
    EXPECT_EQ(t, reinterpret_cast<IGPUTexture*>(0x1));
    EXPECT_EQ(m, reinterpret_cast<IGPUTexture*>(0x1));
    EXPECT_EQ(values[0], 7.0f);
    EXPECT_EQ(a, 7.0f);
    EXPECT_EQ(b, 7.0f);
    EXPECT_EQ(failing->GetGPUAllocatedMemorySizeInBytes(), 0u) << "the main texture is released";
  }

  // Through the object: the user textures are gone and the values stay; an optical image that
  // fails holds nothing while the others are built.
  failing->failAt = 0;
  ASSERT_EQ(probe.SetScatterBokehTexture(32, 32, pixels.data(), 2.0f), S_OK);
  const float coverage = probe.m_fScatterBokehLutValueDefault;
  failing->calls = 0;
  failing->failAt = 2;
  EXPECT_EQ(probe.SetScatterBokehTexture(32, 32, pixels.data(), 2.0f), E_OUTOFMEMORY);
  EXPECT_EQ(probe.m_pGPUScatterBokehTexture, nullptr);
  EXPECT_EQ(probe.m_pGPUScatterBokehMinTexture, nullptr);
  EXPECT_EQ(probe.m_fScatterBokehLutValueDefault, coverage);
  failing->calls = 0;
  failing->failAt = 5;  // image 2's main texture
  EXPECT_EQ(probe.CreateScatterBokehOpticsImages(), E_OUTOFMEMORY);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(probe.m_apGPUScatterBokehOpticsTexture[i] == nullptr, i == 2) << i;
    EXPECT_EQ(probe.m_apGPUScatterBokehOpticsMinTexture[i] == nullptr, i == 2) << i;
  }
  EXPECT_EQ(probe.m_afScatterBokehOpticsEnergy[2], 0.0f);
  probe.ReleaseScatterBokehImages();
  EXPECT_EQ(probe.UninitializeDevice(), S_OK);
  EXPECT_EQ(failing->Release(), 0);
}

TEST_F(BokehImageTest, BadInputIsRefusedBeforeAnythingIsMade) {
  const std::vector<uint32_t> pixels(16 * 16, MakeArgb(100, 100, 100, 255));
  IGPUTexture* t = nullptr;
  EXPECT_EQ(dof->CreateScatterBokehTexture(16, 16, nullptr, 2.0f, &t, nullptr, nullptr, nullptr, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(dof->CreateScatterBokehTexture(3, 16, pixels.data(), 2.0f, &t, nullptr, nullptr, nullptr, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(dof->CreateScatterBokehTexture(16, 16, pixels.data(), NAN, &t, nullptr, nullptr, nullptr, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(
      dof->CreateScatterBokehOpticsTexture(16, 3, pixels.data(), 2.0f, 0, 1, 1, &t, nullptr, nullptr, nullptr, nullptr),
      E_INVALIDARG);
  EXPECT_EQ(dof->CreateScatterBokehOpticsTexture(16, 16, pixels.data(), 2.0f, NAN, 1, 1, &t, nullptr, nullptr, nullptr,
                                                 nullptr),
            E_INVALIDARG);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), baseline);
  BokehProbe unattached("unattached");
  EXPECT_EQ(unattached.SetScatterBokehTexture(16, 16, pixels.data(), 2.0f), E_FAIL);
}

// ---- Brightness pair ----

TEST_F(BokehImageTest, BokehBrightnessFollowsTheLensAndThePeakPosition) {
  float bright = -1.0f, second = -1.0f;
  dof->GetBokehBrightness(false, &bright, &second);
  EXPECT_EQ(bright, 0.0f);
  EXPECT_EQ(second, 0.5f);

  dof->m_fFNumber = 4.0f;
  dof->m_fFocalLength = 0.05f;
  dof->m_fFocusDistance = 2.05f;
  dof->m_fTanHalfFieldOfView = 0.5f;
  dof->m_fApertureFalloffScale = 2.0f;
  dof->SetBokehShape(4, 1.0f, 1.0f, 2.0f, 3.0f);
  dof->m_iScatterOpticsShape = 1;
  dof->m_afScatterBokehOpticsPeakPosition[1] = 0.375f;
  dof->GetBokehBrightness(true, &bright, &second);
  // (N / 2)^2 * (8 / 2) * (4 * 0.5)^1 / (0.05 / 2 + 1)^3
  EXPECT_NEAR(bright, 4.0 * 4.0 * 2.0 / std::pow(1.025, 3.0), 1e-4);
  EXPECT_EQ(second, 0.375f);

  dof->m_iScatterOpticsShape = 5;
  dof->m_fMinimumFNumber = 2.0f;
  dof->m_fRequestedFNumber = 8.0f;
  dof->m_fApertureFalloffScale = 1.5f;
  dof->GetBokehBrightness(true, &bright, &second);
  EXPECT_EQ(bright, 0.0f);
  EXPECT_FLOAT_EQ(second, dof->GetScaledApertureRatio());
  EXPECT_FLOAT_EQ(second, 0.375f);
}

}  // namespace

}  // namespace bokeh_image_test
