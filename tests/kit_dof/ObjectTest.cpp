// The object's levels and textures as created on the software device: sizes, high-resolution
// steps and sources, presets, the reduced frame-buffer chain, the masked sources, refusals, the
// look-ups, and the per-frame level choice.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "DofObjectFixture.h"

namespace object_test {

using namespace PPFX;

namespace {

// Creates depth-of-field objects through the fixture and compares the textures they own with the
// sizes, sharing and reference counts that the initialisation record calls for. Later tests feed
// the same objects new records, lenses and flags, then check which state changed and which stayed.
// The per-frame test sets a lens, updates the level parameters and then applies a source, since
// the level choice depends on the earlier two. The two size readers return 0 for a null texture,
// so a missing texture shows up as a failed size comparison instead of a crash.
uint32_t W(const CRenderTexture* t) { return t != nullptr ? t->GetDesc().Width : 0; }
uint32_t H(const CRenderTexture* t) { return t != nullptr ? t->GetDesc().Height : 0; }

}  // namespace

TEST_F(DofObjectTest, LevelSizesStepsAndSources) {
  struct Level {
    uint32_t w, h;
    float weight;
    uint32_t sw, sh;
    int32_t apertureLevel;
  };
  // Each expected row is level size, high-resolution weight, source size and aperture level. In
  // the second case level 1 is 160x90 but gathers from 320x180, and levels 2 and 3 share one size
  // and differ only in aperture level.
  const struct {
    uint32_t bw, bh, fw, fh;
    int32_t levels;
    std::vector<Level> expected;
  } cases[] = {
      {1280, 720, 1280, 720, 3, {{1280, 720, 0, 1280, 720, 0}, {640, 360, 0, 640, 360, 1}, {320, 180, 0, 320, 180, 1}}},
      {320, 180, 1920, 1080, 4,
       {{320, 180, 0, 320, 180, 0},
        {160, 90, 0.5f, 320, 180, 1},
        {80, 45, 0.75f, 160, 90, 1},
        {80, 45, 0.75f, 160, 90, 2}}},
  };
  for (const auto& c : cases) {
    CRenderTexture* frame = nullptr;
    auto dof = Dof(Param(c.bw, c.bh, c.levels), c.fw, c.fh, &frame);
    ASSERT_EQ(dof->m_nDOFLevelParams, c.levels);
    for (int32_t i = 0; i < c.levels; ++i) {
      const DOF_LEVELPARAM& L = dof->Level(i);
      const Level& e = c.expected[i];
      SCOPED_TRACE(testing::Message() << c.bw << " base, level " << i);
      EXPECT_EQ(L.m_uiWidth, e.w);
      EXPECT_EQ(L.m_uiHeight, e.h);
      EXPECT_EQ(L.m_fHighResolutionWeight, e.weight);
      EXPECT_EQ(L.m_bHighResolution, e.weight > 0 ? 1 : 0);
      EXPECT_EQ(L.m_uiSourceWidth, e.sw);
      EXPECT_EQ(L.m_uiSourceHeight, e.sh);
      EXPECT_EQ(L.m_iApertureLevel, e.apertureLevel);
      // The source is of level size; the result of source size, both at the level format.
      EXPECT_EQ(W(L.m_pSource), e.w);
      EXPECT_EQ(H(L.m_pSource), e.h);
      EXPECT_EQ(W(L.m_pResult), e.sw);
      EXPECT_EQ(H(L.m_pResult), e.sh);
      ASSERT_NE(L.m_pResult, nullptr);
      EXPECT_EQ(L.m_pResult->GetDesc().Format, DXGI_FORMAT_R16G16B16A16_FLOAT);
      ASSERT_NE(L.m_pResult->GetTexture(), nullptr) << "the result is attached to the device";
      // Pass textures keep the level's own width even when the result is larger: level 1 of the
      // second case works at 160 and ends in a 320-wide result.
      for (int32_t j = 0; j < L.m_nPasses; ++j) EXPECT_EQ(W(L.m_apPassTexture[j]), e.w);
    }
    EXPECT_EQ(dof->Validate(), S_OK);
    EXPECT_TRUE(dof->IsLevelResultReady());
    // Level 0 of the first case matches the frame buffer, which becomes its source.
    EXPECT_EQ(dof->m_bFrameBufferPooled, c.fw == c.bw ? 1 : 0);
    EXPECT_EQ(dof->Level(0).m_pSource == frame, c.fw == c.bw);
    EXPECT_EQ(dof->m_pApertureFrameBuffer, frame);
  }
}

TEST_F(DofObjectTest, HalvingStopsAtThree) {
  // Halving rounds up and is then held at 3. From 28 the widths are 14, 7, 4 (3.5 rounded up) and
  // 3 (1.75 rounds to 2, then raised); from 16 the fourth level would be 2 and is raised to 3.
  const struct {
    uint32_t base;
    std::vector<uint32_t> widths;
  } cases[] = {
      {16, {16, 8, 4, 3, 3}},
      {24, {24, 12, 6, 3, 3}},
      {28, {28, 14, 7, 4, 3}},
  };
  for (const auto& c : cases) {
    DOF_INITPARAM p = Param(c.base, 16, 5, -1);
    // Preset -1 makes the object take its levels from this table. The first number of a pair is
    // the count of halvings and the second the aperture level, so these five levels differ in size
    // alone.
    for (int32_t i = 0; i < 5; ++i) p.m_aApertureLevelCombination[i] = {i, 0};
    auto dof = Dof(p, c.base, 16);
    ASSERT_EQ(dof->m_nDOFLevelParams, 5);
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(dof->Level(i).m_uiWidth, c.widths[i]) << c.base << " level " << i;
  }
}

TEST_F(DofObjectTest, PresetsByIndexAndFrameToBaseRatio) {
  // The first two rows use the same preset and base, and only the frame differs: at 352 / 320 =
  // 1.1 the first level has aperture level 1, at 640 / 320 = 2 it has 0. The ratio therefore
  // changes the aperture level and leaves the widths alone.
  const struct {
    int32_t preset;
    uint32_t fw, fh;
    std::vector<int32_t> apertureLevels;
    std::vector<uint32_t> widths;
  } cases[] = {
      {3, 352, 198, {1, 2, 2, 2}, {320, 320, 160, 80}},
      {3, 640, 360, {0, 2, 2, 2}, {320, 320, 160, 80}},
      {9, 320, 180, {0, 1, 2, 3}, {320, 320, 320, 320}},
      {1, 320, 180, {0, 1, 2, 2}, {320, 160, 160, 80}},
  };
  for (const auto& c : cases) {
    auto dof = Dof(Param(320, 180, 4, c.preset), c.fw, c.fh);
    ASSERT_EQ(dof->m_nDOFLevelParams, 4);
    EXPECT_FLOAT_EQ(dof->m_fFrameToBaseRatio, c.fw / 320.0f);
    for (int32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(dof->Level(i).m_iApertureLevel, c.apertureLevels[i]) << "preset " << c.preset << " level " << i;
      EXPECT_EQ(dof->Level(i).m_uiWidth, c.widths[i]) << "preset " << c.preset << " level " << i;
    }
  }
}

TEST_F(DofObjectTest, FrameBufferChainAndItsReduction) {
  // A reduction below 2 would make the chain's count infinite or undefined; it counts as 2.
  for (uint32_t reduction : {2u, 1u, 0u}) {
    DOF_INITPARAM p = Param(640, 360, 2);
    p.m_bFrameBufferLevels = 1;
    p.m_uiFrameBufferLevelReduction = reduction;
    auto dof = Dof(p, 1920, 1080);
    // One copy is expected: halving 1920 gives 960, still wider than the 640 base, and a second
    // halving would give 480, which is below it.
    ASSERT_EQ(dof->m_nFrameBufferLevels, 1) << "reduction " << reduction;
    EXPECT_EQ(W(dof->m_apFrameBufferLevel[0]), 960u);
    EXPECT_EQ(H(dof->m_apFrameBufferLevel[0]), 540u);
    // The copy is the smallest texture at least 900 wide; the front levels' sources follow.
    dof->m_nFrontLevels = 2;
    // The look-up returns the narrowest texture that is wide enough. For 900 the 640-wide level
    // source is too small, so the 960 copy wins over the 1920 frame; for 300 the 320-wide source
    // of level 1 wins; for 2000 nothing is wide enough and the result is null, which callers must
    // handle.
    EXPECT_EQ(dof->FindLevelTextureForSize(900), dof->m_apFrameBufferLevel[0]);
    EXPECT_EQ(dof->FindLevelTextureForSize(300), dof->Level(1).m_pSource);
    EXPECT_EQ(dof->FindLevelTextureForSize(2000), nullptr);
  }
  {
    // Edge value 8: no pooled frame buffer, and the look-up walks only the chain.
    DOF_INITPARAM p = Param(640, 360, 2);
    p.m_bFrameBufferLevels = 1;
    p.m_uiEdgeQualityFlags = 8;
    CRenderTexture* frame = nullptr;
    auto dof = Dof(p, 1920, 1080, &frame);
    dof->m_nFrontLevels = 2;
    EXPECT_EQ(dof->m_bFrameBufferPooled, 0);
    // The level 1 source is 320 wide and would satisfy 300, but with edge value 8 the level
    // sources are passed over and the 960-wide copy is returned.
    EXPECT_EQ(dof->FindLevelTextureForSize(300), dof->m_apFrameBufferLevel[0]);
  }
  {
    // The same with base = frame: without edge value 8 the frame buffer is the level-0 source.
    DOF_INITPARAM p = Param(320, 180, 2);
    p.m_uiEdgeQualityFlags = 8;
    CRenderTexture* frame = nullptr;
    auto dof = Dof(p, 320, 180, &frame);
    EXPECT_EQ(dof->m_bFrameBufferPooled, 0);
    EXPECT_NE(dof->Level(0).m_pSource, frame);
  }
}

TEST_F(DofObjectTest, MaskedSourcesHoldOneReferencePerSlot) {
  DOF_INITPARAM p = Param(320, 180, 3);
  p.m_uiEdgeQualityFlags = 4;
  CRenderTexture* frame = nullptr;
  auto dof = Dof(p, 320, 180, &frame);
  ASSERT_EQ(dof->m_nMaskedSources, 2);
  // This guards the test itself: without a level whose source is larger than the level, the loop
  // below would never reach the case where the masked result is a texture of its own.
  ASSERT_EQ(dof->Level(1).m_fHighResolutionWeight, 0.5f) << "level 1 is a high-resolution level";
  for (int32_t i = 0; i < 3; ++i) {
    const DOF_LEVELPARAM& L = dof->Level(i);
    ASSERT_NE(L.m_apSourceMaskedBackground[1], nullptr);
    EXPECT_EQ(L.m_apSourceMaskedBackground[2], L.m_apSourceMaskedBackground[1]);
    // Slots 1 and 2 point at one texture, and each slot owns a reference. Release code can
    // therefore walk the slots without checking for duplicates, but any code that fills or
    // replaces a slot must keep the counts in step.
    EXPECT_EQ(L.m_apSourceMaskedBackground[1]->GetRefCount(), 2);
    // Where the level gathers from its own size the masked result is masked source 0 with one more
    // reference; a high-resolution level has its own masked result of source size.
    const bool shared = L.m_uiWidth == L.m_uiSourceWidth;
    EXPECT_EQ(L.m_pResultMaskedBackground == L.m_apSourceMaskedBackground[0], shared) << "level " << i;
    EXPECT_EQ(L.m_apSourceMaskedBackground[0]->GetRefCount(), shared ? 2 : 1);
    EXPECT_EQ(W(L.m_pResultMaskedBackground), L.m_uiSourceWidth);
    EXPECT_EQ(W(L.m_apSourceMaskedBackground[0]), L.m_uiWidth);
  }
  const float red[4] = {1, 0, 0, 1};
  EXPECT_EQ(dof->ClearTextures(red), S_OK);
  // Reads through the last slot of the last level, so a clear that stopped at an earlier level or
  // skipped the masked textures would be noticed.
  const filter::Image masked = Read(dof->Level(2).m_apSourceMaskedBackground[2], "dof_masked_clear");
  ASSERT_FALSE(masked.empty());
  EXPECT_EQ(masked[0][0], 1.0f);
  // A second initialisation releases every slot once; the sanitizer sees any double release.
  EXPECT_EQ(dof->Initialize(frame, &p), S_OK);
  // The object has to go before the count is read, because it can hold the frame buffer while
  // alive. A count above 1 afterwards would mean that one of the two initialisations left a
  // reference behind.
  dof.reset();
  EXPECT_EQ(frame->GetRefCount(), 1);
}

TEST_F(DofObjectTest, RefusedRecordsChangeNothing) {
  CRenderTexture* frame = nullptr;
  auto dof = Dof(Param(320, 180, 2), 320, 180, &frame);
  CRenderTexture* source = dof->Level(0).m_pSource;
  DOF_INITPARAM shape6 = Param(320, 180, 4, 6, EAPERTUREFM_SHAPE6);  // no taps at aperture level 3
  DOF_INITPARAM level4 = Param(320, 180, 2, -1, EAPERTUREFM_DISC);  // the disc has no column 4
  // The first pair is legal and the second is not, so the whole record has to be checked before
  // any level is replaced; checking level by level would leave the object half rebuilt.
  level4.m_aApertureLevelCombination[0] = {0, 0};
  level4.m_aApertureLevelCombination[1] = {1, 4};
  // A base width of 8 is refused, while the halving test shows that 16 is accepted.
  DOF_INITPARAM small = Param(8, 180, 2);
  for (const DOF_INITPARAM* p : {&shape6, &level4, &small}) {
    EXPECT_EQ(dof->Initialize(frame, p), E_INVALIDARG);
    EXPECT_EQ(dof->m_nDOFLevelParams, 2);
    // Comparing the pointer, and not just the size, shows that the old texture was kept and not
    // released and created again.
    EXPECT_EQ(dof->Level(0).m_pSource, source);
  }
  // Shape 6 with fewer levels has its taps and is accepted.
  EXPECT_EQ(dof->Initialize(frame, &(shape6 = Param(320, 180, 3, 6, EAPERTUREFM_SHAPE6))), S_OK);
}

TEST_F(DofObjectTest, InitializationDefaultsAndHelpers) {
  DOF_INITPARAM p = Param(320, 180, 3);
  p.m_eLevelTextureFormat = DXGI_FORMAT_UNKNOWN;  // picked from the device
  auto dof = Dof(p, 320, 180);
  EXPECT_EQ(dof->m_dofParam.m_eLevelTextureFormat, DXGI_FORMAT_R16G16B16A16_FLOAT);
  EXPECT_EQ(dof->m_fApertureRotation, -FLT_MAX);
  EXPECT_EQ(dof->m_iMaxFrontLevels, -1);
  EXPECT_EQ(dof->m_iMaxBackLevels, -1);
  EXPECT_FLOAT_EQ(dof->m_fLevelBlurScale, 0.1f);
  EXPECT_EQ(dof->m_vBokehAperture[1], 16.0f);
  EXPECT_EQ(dof->m_iBokehShapeMode, 4);
  EXPECT_EQ(dof->m_vBokehShapeSettings[0], 0.5f);
  EXPECT_EQ(dof->GetScatterSourceSelect(), 1.0f);
  // The value returned is the level's integer radius. An index past the last level gives 0 instead
  // of reading beyond the array.
  EXPECT_EQ(dof->GetLevelApertureDiameter(2, false), dof->Level(2).m_iRadius);
  EXPECT_EQ(dof->GetLevelApertureDiameter(7, false), 0);

  // The stored scale is kept finite and away from zero. Magnitudes below 1.1920929e-7 are raised
  // to it with their sign kept, so -1e-9 stays negative, but negative zero becomes positive.
  // Infinity is cut to FLT_MAX.
  const struct {
    float scale, stored;
  } scales[] = {{2.0f, 2.0f}, {0.0f, 1.1920929e-7f}, {-0.0f, 1.1920929e-7f}, {-1e-9f, -1.1920929e-7f},
                {-3.0f, -3.0f}, {INFINITY, FLT_MAX}};
  for (const auto& s : scales) {
    EXPECT_EQ(dof->SetBokehShape(1, s.scale, 1, 2, 3), S_OK);
    EXPECT_EQ(dof->m_fBokehShapeScale, s.stored) << s.scale;
  }

  // NaN is refused before anything is stored: the mode stays 1 from the loop and not the 2 passed
  // here, and the scale is still the FLT_MAX left by the last row.
  EXPECT_EQ(dof->SetBokehShape(2, NAN, 0, 0, 0), E_INVALIDARG);
  EXPECT_EQ(dof->m_iBokehShapeMode, 1);
  EXPECT_EQ(dof->m_fBokehShapeScale, FLT_MAX);

  EXPECT_EQ(CeilPowerOfTwo(91.0), 128.0);
  EXPECT_EQ(CeilPowerOfTwo(16.0), 16.0);
  EXPECT_EQ(CeilPowerOfTwo(10.76), 16.0);
  // Channels are clamped to 0..1, multiplied by 255 and truncated, with alpha in the top byte.
  // Here alpha 2.0 becomes FF and green 0.5 gives 127.5, stored as 7F; rounding would give 80 and
  // fail.
  EXPECT_EQ(PackColorArgb8(1.0, 0.5, 0.0, 2.0), 0xFFFF7F00u);
  EXPECT_EQ(PackColorArgb8(-1.0, 0.25, 1.0, 0.0), 0x00003FFFu);

  // The column is the ring count minus one, and each family owns two blocks of eight rows, the
  // plain one first. Family 2 therefore starts at row 32, and its option 2 is row 34. Six rings or
  // family 3 give 0, meaning no technique.
  TEXSHADERSET set{};
  set.tech_BokehBlur[0][0] = 1;
  set.tech_BokehBlur[1 * 8 + 7][4] = 2;  // family 0 alternate, every option, five rings
  set.tech_BokehBlur[4 * 8 + 2][2] = 3;  // family 2, option 2
  EXPECT_EQ(SelectLevelTechnique(&set, 1, false, false, false, false, 0), 1u);
  EXPECT_EQ(SelectLevelTechnique(&set, 5, true, true, true, true, 0), 2u);
  EXPECT_EQ(SelectLevelTechnique(&set, 3, false, true, true, false, 2), 3u);
  EXPECT_EQ(SelectLevelTechnique(&set, 6, false, false, false, false, 0), 0u);
  EXPECT_EQ(SelectLevelTechnique(&set, 1, false, false, false, false, 3), 0u);
  // Each value names its table and index, so 15 is entry 5 of the first table. In the eight-entry
  // tables the first three flags count 1, 2 and 4: true, false, true gives 5. With all flags set
  // the four-entry alternate is used, where the first two flags give index 3.
  const uint32_t set8[8] = {10, 11, 12, 13, 14, 15, 16, 17}, alt8[8] = {20, 21, 22, 23, 24, 25, 26, 27};
  const uint32_t set4[4] = {30, 31, 32, 33}, alt4[4] = {40, 41, 42, 43};
  EXPECT_EQ(SelectScatterTechnique(set8, alt8, set4, alt4, true, false, true, false, false), 15u);
  EXPECT_EQ(SelectScatterTechnique(set8, alt8, set4, alt4, false, true, false, true, true), 22u);
  EXPECT_EQ(SelectScatterTechnique(set8, alt8, set4, alt4, true, true, true, true, true), 43u);
}

TEST_F(DofObjectTest, LevelChoiceCountsAndCaps) {
  auto dof = Dof(Param(320, 180, 3), 320, 180);
  PPFX::CRenderTexture* source = Target(320, 180);
  // A lens focused at 2000 over a depth range 100..100000.
  ASSERT_EQ(dof->SetLensParameters(100.0f, 100000.0f, 0.2f, 0, 0, 2000.0f, 24.0f, 2.0f, 0, 0, 0, 0, 0, 0, 0, 0), S_OK);
  ASSERT_EQ(dof->UpdateApertureFilterLevelParams(), S_OK);
  // A cap of -1 means no limit and 0 removes the side entirely. The mask counts follow the capped
  // level counts unless a flag overrides them: 0x10 limits them to 1, 0x20 to 0, and with both set
  // 0x10 wins.
  const struct {
    float focus;
    int32_t maxFront, maxBack;
    uint32_t flags;
    int32_t front, back, frontMask, backMask;
  } cases[] = {
      // Focus 0: every level counts on both sides, before the caps.
      {0.0f, -1, -1, 0, 3, 3, 3, 3},
      {0.0f, 0, 0, 0, 0, 0, 0, 0},
      {0.0f, 2, 1, 0, 2, 1, 2, 1},
      {0.0f, -1, -1, 0x10, 3, 3, 1, 1},
      {0.0f, -1, -1, 0x20, 3, 3, 0, 0},
      {0.0f, -1, -1, 0x30, 3, 3, 1, 1},
  };
  for (const auto& c : cases) {
    dof->m_iMaxFrontLevels = c.maxFront;
    dof->m_iMaxBackLevels = c.maxBack;
    dof->m_uiEdgeQualityFlags = c.flags;
    if (c.focus == 0.0f) {
      // Focus 0 is reported as S_FALSE, which the SUCCEEDED macro still treats as success, so a
      // caller who needs a usable lens has to compare with S_OK.
      ASSERT_EQ(dof->SetLensParameters(100.0f, 100000.0f, 0.2f, 0, 0, 0.0f, 24.0f, 2.0f, 0, 0, 0, 0, 0, 0, 0, 0),
                S_FALSE);
    }
    EXPECT_EQ(dof->ApplyDepthOfField_Source(source), S_OK);
    EXPECT_EQ(dof->m_nFrontLevels, c.front);
    EXPECT_EQ(dof->m_nBackLevels, c.back);
    EXPECT_EQ(dof->m_nFrontMaskLevels, c.frontMask);
    EXPECT_EQ(dof->m_nBackMaskLevels, c.backMask);
    EXPECT_EQ(dof->m_nLevels, std::max(c.front, c.back));
  }
  // With a valid lens each count is one past the last level whose weight at the extreme depth is
  // not negative.
  dof->m_iMaxFrontLevels = dof->m_iMaxBackLevels = -1;
  dof->m_uiEdgeQualityFlags = 0;
  // The loop left the lens at focus 0, so a valid one is set again first. The narrow range is
  // written after this call, which brings its own range of 100 to 100000, and before the update
  // that follows.
  ASSERT_EQ(dof->SetLensParameters(100.0f, 100000.0f, 0.2f, 0, 0, 2000.0f, 24.0f, 2.0f, 0, 0, 0, 0, 0, 0, 0, 0), S_OK);
  dof->m_fDepthNear = 1500.0f;
  dof->m_fDepthFar = 2500.0f;
  ASSERT_EQ(dof->UpdateApertureFilterLevelParams(), S_OK);
  EXPECT_EQ(dof->ApplyDepthOfField_Source(source), S_OK);
  int32_t back = 0, front = 0;
  for (int32_t i = 0; i < 3; ++i) {
    const float* f = dof->Level(i).m_vLevelBlendFactorCoc;
    // At depth 2500 the blur term is 500 / 2500 = 0.2, and at 1500 it is -500 / 1500, about -0.33,
    // which the front formula subtracts. Each passing level overwrites the count, so a negative
    // weight at a lower level does not end the search.
    if (!(f[0] * (2500.0f - 2000.0f) / 2500.0f + f[1] < 0)) back = i + 1;
    if (!(f[3] - f[2] * (1500.0f - 2000.0f) / 1500.0f < 0)) front = i + 1;
  }
  EXPECT_EQ(dof->m_nBackLevels, back);
  EXPECT_EQ(dof->m_nFrontLevels, front);
  EXPECT_LT(back, 3) << "a shallow range needs fewer levels than the object has";
}

TEST_F(DofObjectTest, AlternateResultsFollowTheScatterSourceSelect) {
  DOF_INITPARAM p = Param(320, 180, 3);
  p.m_bAlternateLevelTextures = 1;
  p.m_uiEdgeQualityFlags = 4;
  auto dof = Dof(p, 1920, 1080);
  // These are references into the object's level array, so the checks after the select call see
  // the switched pointers without fetching the levels again.
  const DOF_LEVELPARAM& L0 = dof->Level(0);
  const DOF_LEVELPARAM& L1 = dof->Level(1);
  // Level 0 gathers from its own size: one alternative, and the masked result shares masked source 0.
  EXPECT_EQ(L0.m_pResultLarge, nullptr);
  EXPECT_EQ(L0.m_pResult, L0.m_pResultSmall);
  EXPECT_EQ(L0.m_pResultMaskedBackground, L0.m_apSourceMaskedBackground[0]);
  // Level 1 is a high-resolution level: both alternatives, the large one current after initialisation.
  ASSERT_NE(L1.m_pResultLarge, nullptr);
  EXPECT_EQ(W(L1.m_pResultSmall), 160u);
  EXPECT_EQ(W(L1.m_pResultLarge), 320u);
  EXPECT_EQ(W(L1.m_pResultMaskedBackgroundLarge), 320u);
  EXPECT_EQ(L1.m_pResult, L1.m_pResultLarge);
  EXPECT_EQ(L1.m_pResultMaskedBackground, L1.m_pResultMaskedBackgroundLarge);
  // Initialisation leaves the select at 1, which matches the large textures being current. Setting
  // 0 repoints the result and the masked result together; if only one moved, a 160-wide texture
  // would be paired with a 320-wide one.
  ASSERT_EQ(dof->SetScatterSourceSelect(0.0f), S_OK);
  EXPECT_EQ(L1.m_pResult, L1.m_pResultSmall);
  EXPECT_EQ(L1.m_pResultMaskedBackground, L1.m_pResultMaskedBackgroundSmall);
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  EXPECT_EQ(dof->ClearTextures(grey), S_OK);
  const filter::Image large = Read(L1.m_pResultMaskedBackgroundLarge, "dof_alternate_clear");
  ASSERT_FALSE(large.empty());
  EXPECT_EQ(large[0][0], 0.5f) << "both alternatives are cleared";
  EXPECT_TRUE(dof->IsLevelResultReady());
}

}  // namespace object_test
