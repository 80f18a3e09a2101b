// The hexagon tap table, the iterated pattern and hexagonal filters, and the hexagonal bokeh in its
// one-pass and rhombus forms: taps, weights, targets, sampler modes and a delta spread in pixels.
#include <cmath>
#include <map>
#include <string>

#include "PassRecorder.h"

namespace filter {
namespace {

using PPFX::CRenderTexture;

// The table holds four floats per tap: x, y and two zeros. Tap 0 is the centre and taps 1 to 6 are
// unit vectors that start at (0, 1) and turn by 60 degrees each, so 0.8660254 is sin 60. Later
// tests index taps by this order, so reordering the table breaks them too.
TEST(HexagonTapTable, CentreAndSixUnitDirections) {
  const float* table = PPFX::GetHexagonTapTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table, PPFX::GetHexagonTapTable());  // built once, kept
  const float want[7][2] = {{0, 0}, {0, 1}, {-0.8660254f, 0.5f}, {-0.8660254f, -0.5f}, {0, -1}, {0.8660254f, -0.5f},
                            {0.8660254f, 0.5f}};
  for (int i = 0; i < 7; ++i) {
    EXPECT_NEAR(table[4 * i], want[i][0], 1e-6f) << i;
    EXPECT_NEAR(table[4 * i + 1], want[i][1], 1e-6f) << i;
    EXPECT_EQ(table[4 * i + 2], 0.0f) << i;
    EXPECT_EQ(table[4 * i + 3], 0.0f) << i;
  }
}

struct HexagonTest : RecordingTest {
  // Joins the names of the recorded passes' targets in draw order, separated by spaces. A target
  // that is not in the map makes at() throw, so a draw into an unexpected texture fails the test
  // instead of going unnoticed.
  std::string Targets(const std::map<ID3D11RenderTargetView*, std::string>& names) {
    std::string out;
    for (const RecordedPass& p : Passes()) out += (out.empty() ? "" : " ") + names.at(p.target);
    return out;
  }
  // Offsets are recorded in texture coordinates. Dividing each axis by its own texel size gives a
  // length in texels, which stays right when width and height differ.
  static float Length(const std::array<float, 2>& o, float tw, float th) { return std::hypot(o[0] / tw, o[1] / th); }
};

// Three iterations are traced through two temporaries: each pass reads what the previous one
// wrote, and only the last reaches the destination. Tint and blend pair therefore belong to the
// last pass alone; applied earlier, they would compound with every iteration.
TEST_F(HexagonTest, HexagonalFilterDoublesTheRadiusAndWeighsTheCentreTwice) {
  CRenderTexture* source = Half16(glare::Noise(4, 1.0f, kW * kH));
  CRenderTexture* destination = Target();
  CRenderTexture* a = Target();
  CRenderTexture* b = Target();
  const float colour[4] = {1.0f, 0.5f, 2.0f, 1.0f};
  ASSERT_EQ(util->HexagonalFilter(source, destination, a, b, 3, 0.3f, 5.0f, 1.0f, 1.0f, 3, colour, nullptr, nullptr,
                                  false, 0, 0),
            S_OK);
  const std::map<ID3D11RenderTargetView*, std::string> names{{View(a), "A"}, {View(b), "B"}, {View(destination), "D"}};
  EXPECT_EQ(Targets(names), "A B D");
  const float tw = source->GetTexelWidth(), th = source->GetTexelHeight();
  // The distance in texels doubles with each pass, 1 * 2^p for pass p.
  const float radius[3] = {1.0f, 2.0f, 4.0f};
  for (size_t p = 0; p < 3; ++p) {
    const RecordedPass& r = Passes()[p];
    const bool last = p == 2;
    EXPECT_EQ(r.Pair(), last ? 3u : 0u) << p;
    EXPECT_EQ(r.texture0, (p == 0 ? source : p == 1 ? a : b)->GetTexture()) << p;
    // Centre 2/8 and directions 1/8 before the last iteration; there all seven weigh 1/7.
    for (int c = 0; c < 4; ++c) {
      const float tint = last ? colour[c] : 1.0f;
      // The centre counts 2 and the six directions 1 each, so 2 / 8 + 6 / 8 = 1 before the last
      // pass. The last pass sums to 7 / 7 = 1 before the tint.
      EXPECT_NEAR(r.Weight(0)[c], (last ? 1.0f / 7.0f : 0.25f) * tint, 1e-6f) << p;
      for (uint32_t i = 1; i < 7; ++i) EXPECT_NEAR(r.Weight(i)[c], (last ? 1.0f / 7.0f : 0.125f) * tint, 1e-6f) << p;
    }
    // Exact comparison is fine here, since rotating and scaling a zero offset leaves it zero.
    EXPECT_EQ(Length(r.Offset(0), tw, th), 0.0f);
    for (uint32_t i = 1; i < 7; ++i) EXPECT_NEAR(Length(r.Offset(i), tw, th), radius[p], 1e-5f) << p << " " << i;
  }
  // Turned by the angle: the first direction (0, 1) lands at (-sin 0.3, cos 0.3).
  EXPECT_NEAR(Passes()[0].Offset(1)[0] / tw, -std::sin(0.3f), 1e-5f);
  EXPECT_NEAR(Passes()[0].Offset(1)[1] / th, std::cos(0.3f), 1e-5f);
  // With a CoC texture every pass weighs by it too.
  CRenderTexture* coc = Half16(Image(kW * kH, Color{1, 1, 1, 1}));
  const float cocVector[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  // Recorded passes accumulate over calls; without this the count below would be 5, not 2.
  Passes().clear();
  ASSERT_EQ(util->HexagonalFilter(source, destination, a, b, 2, 0.0f, 1.0f, 1.0f, 1.0f, 0, nullptr, coc, cocVector,
                                  false, 0, 0),
            S_OK);
  // Fatal on purpose: with an empty list the loop below would pass without checking anything.
  ASSERT_EQ(Passes().size(), 2u);
  for (const RecordedPass& r : Passes()) {
    EXPECT_NE(r.technique.find("MadCocT2"), std::string::npos) << r.technique;
    EXPECT_EQ(r.texture1, coc->GetTexture());
  }
}

TEST_F(HexagonTest, IteratedPatternFilterCountsAndTemporaries) {
  CRenderTexture* source = Half16(glare::Noise(4, 1.0f, kW * kH));
  CRenderTexture* destination = Target();
  CRenderTexture* a = Target();
  // There are 26 full entries, so the refused count of 26 is turned down for its number and not
  // for a table that is too short.
  std::vector<float> taps(4 * 26, 0.0f);
  // Tap j lies at x = j, y = 0, which makes an offset easy to trace back to its tap.
  for (int j = 0; j < 26; ++j) taps[4 * j] = static_cast<float>(j);
  // Marks the current target, so the check after the loop can tell that calls which draw nothing
  // also leave the bound target alone.
  SelectSentinel();
  // Counts beyond the pass's 25 taps or below 1, a missing table, and a missing temporary the
  // iterations need are refused; no iterations draw nothing.
  struct Case {
    int32_t taps;
    const float* table;
    int32_t iterations;
    CRenderTexture* a;
    HRESULT want;
  } cases[] = {{26, taps.data(), 1, a, E_INVALIDARG},  {0, taps.data(), 1, a, E_INVALIDARG},
               {5, nullptr, 1, a, E_INVALIDARG},       {5, taps.data(), 2, nullptr, E_INVALIDARG},
               {5, taps.data(), 0, a, S_OK},           {5, taps.data(), -2, a, S_OK}};
  for (const Case& c : cases) {
    EXPECT_EQ(util->IteratedPatternFilter(source, destination, c.a, nullptr, c.taps, c.table, c.iterations, 0.0f, 1.0f,
                                          1.0f, 3.0f, 1.0f, 1.0f, 0, nullptr, nullptr, nullptr, false, 0, 0),
              c.want)
        << c.taps << " " << c.iterations;
  }
  EXPECT_TRUE(Passes().empty());
  EXPECT_EQ(Current(), Sentinel());
  // 25 taps fit; one iteration needs no temporary. Growth 3 does not matter with one iteration.
  ASSERT_EQ(util->IteratedPatternFilter(source, destination, nullptr, nullptr, 25, taps.data(), 1, 0.0f, 1.0f, 2.0f,
                                        3.0f, 5.0f, 1.0f, 0, nullptr, nullptr, nullptr, false, 0, 0),
            S_OK);
  ASSERT_EQ(Passes().size(), 1u);
  // Tap 24 at x = 24 times the radius of 2 gives 48 texels.
  EXPECT_NEAR(Passes()[0].Offset(24)[0], 48.0f * source->GetTexelWidth(), 1e-5f);
  // The centre weighs 5 and the other 24 taps 1 each, so the total is 29.
  EXPECT_NEAR(Passes()[0].Weight(0)[0], 5.0f / 29.0f, 1e-6f);
  EXPECT_NEAR(Passes()[0].Weight(24)[0], 1.0f / 29.0f, 1e-6f);
}

// Adds a delta image as source, a destination and four work textures to the hexagon helpers, each
// with a sampler mode of its own.
struct BokehTest : HexagonTest {
  void SetUp() override {
    HexagonTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it has to be asked
    // for here before the textures are created.
    if (HasFatalFailure()) return;
    source = Half16(Delta());
    destination = Target();
    for (auto& w : work) w = Target();
    names = {{View(destination), "D"}, {View(work[0]), "W0"}, {View(work[1]), "W1"}, {View(work[2]), "W2"},
             {View(work[3]), "W3"}};
    // Sampler modes of their own, to see them come back.
    source->GetTexture()->SetSamplerStateMode(1);
    destination->GetTexture()->SetSamplerStateMode(2);
    // Work textures get 4 to 7, distinct from each other and from 1 and 2, so a mode restored to
    // the wrong texture shows up.
    for (int i = 0; i < 4; ++i) work[i]->GetTexture()->SetSamplerStateMode(4 + i);
  }
  // Snapshot in a fixed order: source, destination, then the work textures. Two snapshots can be
  // compared directly.
  std::vector<int32_t> Modes() {
    std::vector<int32_t> m{source->GetTexture()->GetSamplerStateMode(), destination->GetTexture()->GetSamplerStateMode()};
    for (auto* w : work) m.push_back(w->GetTexture()->GetSamplerStateMode());
    return m;
  }
  CRenderTexture* source = nullptr;
  CRenderTexture* destination = nullptr;
  CRenderTexture* work[4] = {};
  std::map<ID3D11RenderTargetView*, std::string> names;
};

// Counts 3 and 5 draw once, with 1 + 6 = 7 and 1 + 6 + 12 = 19 taps. Counts 9 and 17 draw three
// rhombi of two passes each and then a composite. W3 takes the first pass of every rhombus and is
// overwritten by the next, while W0 to W2 keep the results.
TEST_F(BokehTest, CountsPickOnePassOrThreeRhombi) {
  const std::vector<int32_t> before = Modes();
  const float colour[4] = {2.0f, 1.0f, 0.5f, 1.0f};
  struct Case {
    int32_t count;
    std::string targets;
    // For the rhombus counts this lists six passes, while the targets name seven; the composite is
    // checked separately below. With m = count / 2 the pairs are m and m + 1, so 9 gives 4 and 5.
    std::vector<uint32_t> taps;  // per pass
  } cases[] = {
      {3, "D", {7}},
      {5, "D", {19}},
      {9, "W3 W0 W3 W1 W3 W2 D", {4, 5, 4, 5, 4, 5}},
      {17, "W3 W0 W3 W1 W3 W2 D", {8, 9, 8, 9, 8, 9}},
  };
  const float tw = source->GetTexelWidth(), th = source->GetTexelHeight();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    Passes().clear();
    ASSERT_EQ(util->HexagonalBokehFilter(source, destination, work, c.count, 0.0f, 3.0f, 2.0f, 0, colour, nullptr,
                                         nullptr, false, 0, 0),
              S_OK);
    EXPECT_EQ(Targets(names), c.targets);
    for (size_t p = 0; p < c.taps.size(); ++p) {
      const RecordedPass& r = Passes()[p];
      // The technique may offer more taps than the filter uses, so only a lower bound holds, and
      // weights are read just for the used ones.
      EXPECT_GE(r.TechniqueTaps(), c.taps[p]);
      EXPECT_EQ(r.filter0, 0) << p;  // bilinear while drawing
      // One pass carries scale and colour in its taps: for count 3, red is 3 / 7 * 2 = 0.857.
      // Rhombus passes are plain averages, because the colour enters only in the composite.
      const float each = c.count <= 5 ? 3.0f / static_cast<float>(c.taps[p]) * colour[0] : 1.0f / c.taps[p];
      for (uint32_t i = 0; i < c.taps[p]; ++i) EXPECT_NEAR(r.Weight(i)[0], each, 1e-6f) << p << " " << i;
      if (c.count > 5) {
        // Taps along one direction, radius 2 texels apart; the first pass starts one step out.
        const uint32_t last = c.taps[p] - 1;
        const float reach = Length(r.Offset(last), tw, th);
        // Both passes reach equally far. For count 9 the first has 4 taps at steps 1 to 4 and the
        // second 5 taps at steps 0 to 4, so each ends at 4 * 2 = 8 texels.
        EXPECT_NEAR(reach, 2.0f * static_cast<float>(p % 2 == 0 ? c.taps[p] : last), 1e-4f) << p;
      }
    }
    if (c.count == 5) {
      // Outer ring: the doubled directions and the neighbours' sums.
      const RecordedPass& r = Passes()[0];
      EXPECT_NEAR(Length(r.Offset(7), tw, th), 4.0f, 1e-4f);
      // Two unit vectors 60 degrees apart add up to length sqrt(3), here scaled by the radius of
      // 2.
      EXPECT_NEAR(Length(r.Offset(13), tw, th), 2.0f * std::sqrt(3.0f), 1e-4f);
    }
    if (c.count > 5) {
      // Composite of source and the three rhombi: N O and O, N = 1 / (m (m + 1)).
      const float m = static_cast<float>(c.count / 2);
      // For count 9, m = 4 gives N = 1 / 20 and O = 1 / 3.05. O makes the source's share N and the
      // three rhombi's shares of 1 sum to one before the colour.
      const float N = 1.0f / (m * (m + 1.0f)), O = 1.0f / (N + 3.0f);
      const RecordedPass& composite = Passes().back();
      EXPECT_NEAR(composite.modulate.at(0), N * O * colour[0], 1e-6f);
      EXPECT_NEAR(composite.modulate.at(4), O * colour[0], 1e-6f);
      // Four floats per input, so index 14 is the blue channel of the fourth input, the last
      // rhombus.
      EXPECT_NEAR(composite.modulate.at(14), O * colour[2], 1e-6f);
    }
    EXPECT_EQ(Modes(), before);
  }
}

// Every refusal has to happen before any state changes: no pass recorded, the bound target kept
// and all sampler modes as they were.
TEST_F(BokehTest, OtherCountsAreRefusedWithModesUntouched) {
  const std::vector<int32_t> before = Modes();
  SelectSentinel();
  for (int32_t count : {12, 1, 2, 4, 0, -3, 7, 33}) {
    EXPECT_EQ(util->HexagonalBokehFilter(source, destination, work, count, 0.0f, 1.0f, 1.0f, 0, nullptr, nullptr,
                                         nullptr, false, 0, 0),
              E_UNEXPECTED)
        << count;
  }
  // The rhombi need all four work textures.
  CRenderTexture* partial[4] = {work[0], work[1], nullptr, work[3]};
  EXPECT_EQ(util->HexagonalBokehFilter(source, destination, partial, 9, 0.0f, 1.0f, 1.0f, 0, nullptr, nullptr, nullptr,
                                       false, 0, 0),
            E_INVALIDARG);
  EXPECT_EQ(util->HexagonalBokehFilter(source, destination, nullptr, 17, 0.0f, 1.0f, 1.0f, 0, nullptr, nullptr,
                                       nullptr, false, 0, 0),
            E_INVALIDARG);
  // Constructed but not set up any further. The arguments match calls that succeed on the
  // fixture's object, so E_FAIL comes from the object's state.
  PPFX::CTextureUtil bare("bare");
  EXPECT_EQ(bare.HexagonalBokehFilter(source, destination, work, 3, 0.0f, 1.0f, 1.0f, 0, nullptr, nullptr, nullptr,
                                      false, 0, 0),
            E_FAIL);
  EXPECT_EQ(bare.HexagonalFilter(source, destination, work[0], work[1], 2, 0.0f, 1.0f, 1.0f, 1.0f, 0, nullptr, nullptr,
                                 nullptr, false, 0, 0),
            E_FAIL);
  // Must stay ahead of the final call, which succeeds and records a pass.
  EXPECT_TRUE(Passes().empty());
  EXPECT_EQ(Current(), Sentinel());
  EXPECT_EQ(Modes(), before);
  // The one-pass form needs no work textures.
  EXPECT_EQ(util->HexagonalBokehFilter(source, destination, nullptr, 3, 0.0f, 1.0f, 1.0f, 0, nullptr, nullptr, nullptr,
                                       false, 0, 0),
            S_OK);
}

// Checks pixels instead of recorded constants. The scale of 7 spread over seven taps leaves each
// with weight 1, so a tap's expected weight is simply the colour.
TEST_F(FilterTest, HexagonalBokehSpreadsADeltaOntoTheSevenTaps) {
  // Radius 3 at angle 0.2: seven taps between texels, read bilinear; against the CPU sampling of
  // the same offsets.
  const float radius = 3.0f, angle = 0.2f;
  const float colour[4] = {1.0f, 2.0f, 0.5f, 1.0f};
  CRenderTexture* source = Half16(Delta());
  CRenderTexture* destination = Target();
  ASSERT_EQ(util->HexagonalBokehFilter(source, destination, nullptr, 3, angle, 7.0f, radius, 0, colour, nullptr,
                                       nullptr, false, 0, 0),
            S_OK);
  const float* hexagon = PPFX::GetHexagonTapTable();
  std::vector<Tap> taps;
  for (int i = 0; i < 7; ++i) {
    const float x = hexagon[4 * i], y = hexagon[4 * i + 1];
    // Same rotation as the filter's: x cos - y sin and x sin + y cos, then scaled to texels.
    taps.push_back({(x * std::cos(angle) - y * std::sin(angle)) * radius,
                    (x * std::sin(angle) + y * std::cos(angle)) * radius,
                    {colour[0], colour[1], colour[2], colour[3]}});
  }
  const Image got = Read(destination, "bokeh3_delta");
  ExpectInterior(got, Convolve(Delta(), kW, kH, taps), kW, kH, 0, 2e-3f, "bokeh 3");
  float sum = 0.0f;
  for (const Color& c : got) sum += c[1];
  // Bilinear reads split a tap between neighbouring pixels without changing its total, so green
  // sums to 7 * 2 = 14 even though the taps fall between texels.
  EXPECT_NEAR(sum, 7.0f * colour[1], 2e-2f);
}

}  // namespace
}  // namespace filter
