// Glare definitions: the run-time tables built from the presets, the copy rules of definitions and
// star-line sets, the holder count of the shared tables, and the initialisation record's
// validation and normalisation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "GPUGlareDef.h"
#include "GPURenderGlare.h"
#include "ppfxMemoryAllocator.h"

namespace {

using PPFX::GLAREDEF;
using PPFX::GLARESTARDEF;

// Brackets each test with a live-block count of zero, so a table or per-line array that is not
// freed fails the test that leaked it.
struct GlareDefTest : ::testing::Test {
  void SetUp() override { ASSERT_EQ(PPFX::s_iMemoryAllocationCount, 0); }
  // Tests may leave their holds in place, even when an ASSERT ends them early; the loop drops
  // whatever remains. Definitions local to a test are already destroyed by now, so their arrays
  // must be gone too.
  void TearDown() override {
    while (PPFX::GetGlareDefTableHolderCount() > 0) PPFX::ReleaseGlareDefTableHold();
    EXPECT_EQ(PPFX::g_pGlareDefs, nullptr);
    EXPECT_EQ(PPFX::g_pGlareStarDefs, nullptr);
    EXPECT_EQ(PPFX::s_iMemoryAllocationCount, 0);
  }
};

struct PresetCase {
  const char* name;
  float spread;
  float chromatic;
  bool spectral;
  bool ghostDistanceScale;
  const char* starSet;
  int starLines;
};

TEST_F(GlareDefTest, PresetsDeriveTheirSpreadChromaticSpectralAndStarSet) {
  // The rows follow the order of g_pGlareDefs, because one index reads both; a new preset needs
  // its row at the same position. A preset's name need not match its star set: Horizontal Streak
  // uses the set called Vertical. The spectral rows show values already derived, -0.36 and 0.8,
  // which is what an input of -1 gives.
  const PresetCase cases[] = {
      {"Disable", 0.4f, 0.5f, false, false, "Disable", 0},
      {"Bloom", 0.0f, 0.0f, false, false, "Disable", 0},
      {"Lens Flare", 0.0f, 0.0f, false, false, "Disable", 0},
      {"Standard", 0.4f, 0.5f, false, false, "Cross", 4},
      {"Cheap Lens Camera", 0.792f, 0.99f, false, true, "Cross", 4},
      {"Afterimage", 0.4f, 0.5f, false, false, "Cross", 4},
      {"Cross Screen Filter", 0.4f, -0.99f, false, false, "CrossFilter", 4},
      {"Spectral Cross Filter", 0.8f, -0.36f, true, false, "CrossFilter", 4},
      {"Snow Cross Filter", 0.4f, -0.99f, false, false, "SnowCross", 6},
      {"Spectral Snow Cross", 0.8f, -0.36f, true, false, "SnowCross", 6},
      {"Sunny Cross Filter", 0.4f, -0.99f, false, false, "SunnyCross", 8},
      {"Spectral Sunny Cross", 0.8f, -0.36f, true, false, "SunnyCross", 8},
      {"Horizontal Streak", 0.4f, 0.5f, false, false, "Vertical", 2},
      {"Vertical Streak", 0.4f, 0.5f, false, false, "Vertical", 2},
  };
  // The tables exist only while someone holds them, so this has to come before any read of
  // g_pGlareDefs.
  ASSERT_EQ(PPFX::HoldGlareDefTables(), S_OK);
  ASSERT_NE(PPFX::g_pGlareDefs, nullptr);
  for (int i = 0; i < PPFX::GLARE_TYPE_COUNT; ++i) {
    const GLAREDEF& d = PPFX::g_pGlareDefs[i];
    const PresetCase& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(d.szGlareName, c.name);
    EXPECT_NEAR(d.fBloomChromaticSpread, c.spread, 1e-6f);
    EXPECT_NEAR(d.fStarChromatic, c.chromatic, 1e-6f);
    EXPECT_EQ(d.bStarSpectral != 0, c.spectral);
    EXPECT_EQ(d.bGhostDistanceScale != 0, c.ghostDistanceScale);
    EXPECT_EQ(d.nBloomChromaticLevel, 4);
    EXPECT_EQ(d.fGhostLevelGain, 1.0f);
    EXPECT_STREQ(d.starDef.szStarName, c.starSet);
    EXPECT_EQ(d.starDef.nStarLines, c.starLines);
    // Presets describe their lines by count and common values alone and own no per-line array.
    EXPECT_EQ(d.starDef.pStarLines, nullptr);
  }
  // Values carried unchanged, spot-checked where they differ from their neighbours.
  EXPECT_EQ(PPFX::g_pGlareDefs[4].fGlareLuminance, 1.2f);
  // The indices are row positions in the list above: 6 is Cross Screen Filter, 11 Spectral Sunny
  // Cross and 12 Horizontal Streak.
  EXPECT_EQ(PPFX::g_pGlareDefs[6].fStarInclination, 0.6544985f);
  EXPECT_EQ(PPFX::g_pGlareDefs[11].fStarInclination, 0.7853982f);
  EXPECT_EQ(PPFX::g_pGlareDefs[12].fSpare, 1.5f);
  EXPECT_EQ(PPFX::g_pGlareDefs[0].fGlareLuminance, 0.0f);
  EXPECT_EQ(PPFX::g_pGlareDefs[4].starDef.bRotateWithView, 1);
  EXPECT_EQ(PPFX::g_pGlareDefs[10].starDef.fOddStreakLength, 1.3f);
  // Slot 7 of the star table stays empty; the anamorphic set is slot 6.
  EXPECT_EQ(PPFX::g_pGlareStarDefs[7].szStarName, nullptr);
  // The empty slot has a null name and no lines, so code that walks the star table must not assume
  // a readable name.
  EXPECT_EQ(PPFX::g_pGlareStarDefs[7].nStarLines, 0);
  EXPECT_STREQ(PPFX::g_pGlareStarDefs[6].szStarName, "Anamorphic");
  EXPECT_EQ(PPFX::g_pGlareStarDefs[6].fStreakLength, 3.0f);
}

TEST_F(GlareDefTest, StarColourTablesOrderTheirColoursByTheChromaticSign) {
  ASSERT_EQ(PPFX::HoldGlareDefTables(), S_OK);
  // After white, the positive table runs blue, green, red, and the negative one runs red, green,
  // blue. The values 0 and 1 are exact in floating point, so a bytewise comparison is enough.
  const float positive[4][4] = {{1, 1, 1, 1}, {0, 0, 1, 1}, {0, 1, 0, 1}, {1, 0, 0, 1}};
  const float negative[4][4] = {{1, 1, 1, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  EXPECT_EQ(std::memcmp(PPFX::g_afGlareStarColors, positive, sizeof(positive)), 0);
  EXPECT_EQ(std::memcmp(PPFX::g_afGlareStarColorsNegative, negative, sizeof(negative)), 0);
}

TEST_F(GlareDefTest, SetDerivesFieldsAtTheChromaticEdges) {
  // A magnitude of 1 or more turns spectral on and is stored times 0.36: 1.5 becomes 0.54 and -1
  // becomes -0.36. Smaller values are stored unchanged. The spread is 0.8 times the magnitude, so
  // 1.5 gives 1.2 and 0.99 gives 0.792, except that negative values above -1 get a flat 0.4, as
  // both -0.99 and -0.2 show.
  struct Case {
    float chromatic, spread, stored;
    bool spectral;
  } cases[] = {
      {-1.0f, 0.8f, -0.36f, true}, {-0.99f, 0.4f, -0.99f, false}, {1.5f, 1.2f, 0.54f, true},
      {0.99f, 0.792f, 0.99f, false}, {0.0f, 0.0f, 0.0f, false},   {-0.2f, 0.4f, -0.2f, false},
  };
  for (const Case& c : cases) {
    GLAREDEF d;
    // Star type -1 asks for no set, so this works before the shared tables are built.
    d.Set("x", 1, 1, 1, 0.05f, 1, -1, 0, c.chromatic, 0, 0, 0);
    EXPECT_NEAR(d.fBloomChromaticSpread, c.spread, 1e-6f) << c.chromatic;
    EXPECT_NEAR(d.fStarChromatic, c.stored, 1e-6f) << c.chromatic;
    EXPECT_EQ(d.bStarSpectral != 0, c.spectral) << c.chromatic;
    EXPECT_EQ(d.bGhostDistanceScale, 1);  // 0.05 is the edge
    EXPECT_EQ(d.starDef.szStarName, nullptr);  // type -1 keeps the set empty
  }
  // From here on Set takes a star set by its index in the shared star table, so the tables must be
  // held first.
  ASSERT_EQ(PPFX::HoldGlareDefTables(), S_OK);
  GLAREDEF d;
  d.Set("x", 1, 1, 1, 0, 1, 6, 0, 0, 0, 0, 0);
  EXPECT_STREQ(d.starDef.szStarName, "Anamorphic");
  // The same object still carries the Anamorphic set from the call above; an index out of range
  // has to clear it, not leave it standing.
  d.Set("x", 1, 1, 1, 0, 1, 99, 0, 0, 0, 0, 0);  // outside the table: no set
  EXPECT_EQ(d.starDef.szStarName, nullptr);
  EXPECT_EQ(d.starDef.nStarLines, 0);
}

TEST_F(GlareDefTest, UserDefinitionKeepsTheCallersDerivedValues) {
  ASSERT_EQ(PPFX::HoldGlareDefTables(), S_OK);
  GLAREDEF d;
  d.Clear();
  d.InitializeUserDef(nullptr, 1.0f, 2.0f, 0.3f, 6, 0.5f, 0.7f, 0.01f, 1, 0.25f, 5, 1.5f, 2.5f, 0.5f, 0.1f, 1, 2.0f, 0,
                      3.0f, 0.4f, 9.0f);
  EXPECT_EQ(d.szGlareName, nullptr);
  // Set would turn a chromatic value of 2 into 0.72, with spectral on and a spread of 1.6. The
  // user definition stores all three as given.
  EXPECT_EQ(d.fStarChromatic, 2.0f);
  EXPECT_EQ(d.bStarSpectral, 0);
  EXPECT_EQ(d.fBloomChromaticSpread, 0.3f);
  EXPECT_EQ(d.nBloomChromaticLevel, 6);
  EXPECT_EQ(d.fGhostLevelGain, 0.7f);
  EXPECT_EQ(d.bGhostDistanceScale, 1);  // the caller's, although 0.01 is below the edge
  // The star set gets this fixed name even though the definition itself was given a null one.
  EXPECT_STREQ(d.starDef.szStarName, "UserDef");
  EXPECT_EQ(d.starDef.nStarLines, 5);
  EXPECT_EQ(d.starDef.fSampleSpacing, 1.5f);
  EXPECT_EQ(d.starDef.fStreakLength, 2.5f);
  EXPECT_EQ(d.starDef.fOddStreakLength, 0.5f);
  EXPECT_EQ(d.starDef.bRotateWithView, 1);
  EXPECT_EQ(d.starDef.pStarLines, nullptr);
  EXPECT_EQ(d.fSpare, 9.0f);
}

TEST_F(GlareDefTest, CopiesOwnTheirPerLineArrays) {
  ASSERT_EQ(PPFX::HoldGlareDefTables(), S_OK);
  // A copy of the Standard preset, so the array attached below belongs to this object and the
  // shared table stays as it was. Its four star lines match the array's length.
  GLAREDEF source = PPFX::g_pGlareDefs[3];
  // The definition owns this array and frees it in Uninitialize, so it must come from the
  // library's allocator; the live-block count in TearDown then returns to zero.
  source.starDef.pStarLines =
      PPFX::AllocateKitArray<PPFX::GLARESTARLINE>(4, "test", __LINE__, "GLARESTARDEF::pStarLines");
  ASSERT_NE(source.starDef.pStarLines, nullptr);
  for (int i = 0; i < 4; ++i) source.starDef.pStarLines[i] = {1.0f + i, 2.0f + i, 0.5f * i};
  {
    // The inner scope makes the copies' destructors run before the source is checked again. Had
    // they shared the source's pointer, its array would be freed by then.
    GLAREDEF copy(source);
    ASSERT_NE(copy.starDef.pStarLines, nullptr);
    EXPECT_NE(copy.starDef.pStarLines, source.starDef.pStarLines);
    EXPECT_EQ(copy.starDef.pStarLines[3].fStreakLength, 5.0f);
    EXPECT_STREQ(copy.szGlareName, "Standard");
    GLARESTARDEF set;
    set = copy.starDef;
    const GLARESTARDEF& same = set;
    // Freeing the target's array before copying would destroy the source as well, since both are
    // the same object.
    set = same;  // self-assignment keeps the array
    ASSERT_NE(set.pStarLines, nullptr);
    EXPECT_EQ(set.pStarLines[2].fAngleOffset, 1.0f);
  }
  // The copies are gone; the source's array is intact.
  EXPECT_EQ(source.starDef.pStarLines[3].fSampleSpacing, 4.0f);
  EXPECT_EQ(source.starDef.pStarLines[1].fAngleOffset, 0.5f);
  // The line count is cleared along with the pointer, so no loop over nStarLines can index a null
  // array. The destructor still runs later and finds nothing left to free.
  source.Uninitialize();
  EXPECT_EQ(source.starDef.pStarLines, nullptr);
  EXPECT_EQ(source.starDef.nStarLines, 0);
}

TEST_F(GlareDefTest, SharedTablesLiveUntilTheLastHolderLetsGo) {
  ASSERT_EQ(PPFX::HoldGlareDefTables(), S_OK);
  // Kept to show that the second hold hands out the same table: a rebuild would invalidate
  // pointers the first holder has taken.
  const GLAREDEF* first = PPFX::g_pGlareDefs;
  ASSERT_EQ(PPFX::HoldGlareDefTables(), S_OK);
  EXPECT_EQ(PPFX::g_pGlareDefs, first);  // built once
  PPFX::ReleaseGlareDefTableHold();
  ASSERT_NE(PPFX::g_pGlareDefs, nullptr);
  // Two holds minus one release leaves one, so the contents must still be readable; this is the
  // last preset in the table.
  EXPECT_STREQ(PPFX::g_pGlareDefs[13].szGlareName, "Vertical Streak");
  PPFX::ReleaseGlareDefTableHold();
  EXPECT_EQ(PPFX::g_pGlareDefs, nullptr);
  EXPECT_EQ(PPFX::g_pGlareStarDefs, nullptr);
  PPFX::ReleaseGlareDefTableHold();  // one release too many changes nothing
  // The count stops at 0. If it went to -1, the next hold would bring it only to 0 and the count
  // would no longer match the real holders.
  EXPECT_EQ(PPFX::GetGlareDefTableHolderCount(), 0);
}

// The smallest set-up that passes validation, with the other fields at their defaults. The cases
// below start from a fresh copy and change just what they name, so a wrong result points at that
// change.
PPFX::GLARE_INITPARAM Valid() {
  PPFX::GLARE_INITPARAM p;
  p.uiWidth = 64;
  p.uiHeight = 32;
  return p;
}

// Both sides need at least 16, and levels and star lines may be at most 16. A negative count is
// treated differently by the two: -1 levels is refused, while -1 star lines passes and is later
// normalised to 16.
TEST_F(GlareDefTest, ValidationRefusesSizesCountsAndAChainWithoutASource) {
  struct Case {
    const char* what;
    void (*change)(PPFX::GLARE_INITPARAM&);
    HRESULT expected;
  } cases[] = {
      {"valid", [](PPFX::GLARE_INITPARAM&) {}, S_OK},
      {"width 15", [](PPFX::GLARE_INITPARAM& p) { p.uiWidth = 15; }, E_INVALIDARG},
      {"width 16", [](PPFX::GLARE_INITPARAM& p) { p.uiWidth = 16; }, S_OK},
      {"height 15", [](PPFX::GLARE_INITPARAM& p) { p.uiHeight = 15; }, E_INVALIDARG},
      {"levels -1", [](PPFX::GLARE_INITPARAM& p) { p.nBloomLevels = -1; }, E_INVALIDARG},
      {"levels 16", [](PPFX::GLARE_INITPARAM& p) { p.nBloomLevels = 16; }, S_OK},
      {"levels 17", [](PPFX::GLARE_INITPARAM& p) { p.nBloomLevels = 17; }, E_INVALIDARG},
      {"star lines -1", [](PPFX::GLARE_INITPARAM& p) { p.nMaxStarLines = -1; }, S_OK},
      {"star lines 17", [](PPFX::GLARE_INITPARAM& p) { p.nMaxStarLines = 17; }, E_INVALIDARG},
      {"chain, no source height",
       [](PPFX::GLARE_INITPARAM& p) {
         // Giving only the source width is not enough; the chain needs both source dimensions.
         p.bSourceDownsampleChain = 1;
         p.uiSourceWidth = 256;
       },
       E_INVALIDARG},
      {"chain with source",
       [](PPFX::GLARE_INITPARAM& p) {
         p.bSourceDownsampleChain = 1;
         p.uiSourceWidth = 256;
         p.uiSourceHeight = 128;
       },
       S_OK},
  };
  for (const Case& c : cases) {
    PPFX::GLARE_INITPARAM p = Valid();
    c.change(p);
    EXPECT_EQ(PPFX::ValidateInitParam(p), c.expected) << c.what;
  }
}

// Works on the record in place. Some inputs are raised to a minimum instead of being refused: -3
// views become 1, and light shafts bring the star lines from 0 up to 1.
TEST_F(GlareDefTest, NormalisationFillsDefaultsAndCapsTheLevels) {
  struct Case {
    const char* what;
    void (*change)(PPFX::GLARE_INITPARAM&);
    void (*check)(const PPFX::GLARE_INITPARAM&);
  } cases[] = {
      {"defaults", [](PPFX::GLARE_INITPARAM&) {},
       [](const PPFX::GLARE_INITPARAM& p) {
         EXPECT_EQ(p.nBloomLevels, 6);  // 8, capped at 2 + log2(64) - 2
         EXPECT_EQ(p.nFullSizeLevels, 2);
         EXPECT_EQ(p.nMaxStarLines, 0);
         EXPECT_EQ(p.nAfterimageViews, 1);
         // Width over height, 64 / 32, expressed as 2 over 1.
         EXPECT_EQ(p.fAspectNumerator, 2.0f);
         EXPECT_EQ(p.fAspectDenominator, 1.0f);
       }},
      {"levels 16, width 256",
       [](PPFX::GLARE_INITPARAM& p) {
         // The cap grows with the width: 2 + log2(256) - 2 = 8, so 16 requested levels become 8.
         p.nBloomLevels = 16;
         p.uiWidth = 256;
       },
       [](const PPFX::GLARE_INITPARAM& p) { EXPECT_EQ(p.nBloomLevels, 8); }},
      {"levels 16, width 16",
       [](PPFX::GLARE_INITPARAM& p) {
         // At the smallest permitted width the cap is 2 + log2(16) - 2 = 4.
         p.nBloomLevels = 16;
         p.uiWidth = 16;
       },
       [](const PPFX::GLARE_INITPARAM& p) { EXPECT_EQ(p.nBloomLevels, 4); }},
      {"star lines -1", [](PPFX::GLARE_INITPARAM& p) { p.nMaxStarLines = -1; },
       [](const PPFX::GLARE_INITPARAM& p) { EXPECT_EQ(p.nMaxStarLines, 16); }},
      {"light shafts need a star line", [](PPFX::GLARE_INITPARAM& p) { p.bLightShaft = 1; },
       [](const PPFX::GLARE_INITPARAM& p) { EXPECT_EQ(p.nMaxStarLines, 1); }},
      {"upsample forced off",
       [](PPFX::GLARE_INITPARAM& p) {
         p.fUpsampleScale = 0.5f;
         // The width already equals the upsampling limit, so the requested scale of 0.5 is
         // replaced by 0.
         p.uiWidth = 960;
         p.uiUpsampleMaxWidth = 960;
       },
       [](const PPFX::GLARE_INITPARAM& p) { EXPECT_EQ(p.fUpsampleScale, 0.0f); }},
      {"upsample limit from the source",
       [](PPFX::GLARE_INITPARAM& p) {
         p.fUpsampleScale = 3.0f;
         // With no limit given, it is half the source width in whole texels: 1921 / 2 = 960. The
         // width of 64 is below that, so upsampling stays on and the scale of 3 is cut to 1.
         p.uiSourceWidth = 1921;
       },
       [](const PPFX::GLARE_INITPARAM& p) {
         EXPECT_EQ(p.uiUpsampleMaxWidth, 960u);
         EXPECT_EQ(p.fUpsampleScale, 1.0f);
       }},
      {"formats follow the source",
       [](PPFX::GLARE_INITPARAM& p) {
         p.eSourceFormat = 24;
         // The result format was left unset and takes the source's 24, whereas this one is set
         // explicitly and must survive.
         p.eLightShaftFormat = 10;
       },
       [](const PPFX::GLARE_INITPARAM& p) {
         EXPECT_EQ(p.eResultFormat, 24);
         EXPECT_EQ(p.eLightShaftFormat, 10);
       }},
      {"views at least 1", [](PPFX::GLARE_INITPARAM& p) { p.nAfterimageViews = -3; },
       [](const PPFX::GLARE_INITPARAM& p) { EXPECT_EQ(p.nAfterimageViews, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PPFX::GLARE_INITPARAM p = Valid();
    c.change(p);
    PPFX::NormalizeInitParam(p);
    c.check(p);
  }
}

}  // namespace
