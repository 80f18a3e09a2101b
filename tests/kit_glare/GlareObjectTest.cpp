// The glare renderer's life cycle on the software device: the texture set of the 480 x 270
// example as created, the trim circle, setters and refusals.
#include <climits>
#include <cmath>
#include <string>

#include "../kit_texutil_filter/FilterFixture.h"
#include "GPUGlareDef.h"
#include "GPURenderGlare.h"
#include "GPURenderTextureArray.h"
#include "GPURenderTexturePool.h"

// Checks a glare renderer through its public fields and texture descriptions instead of through
// drawn pixels. The tests share one pattern: fill a parameter block, make the object through the
// fixture, call Initialize and, where textures are examined, InitializeDevice with the fixture's
// kit. The fixture holds one object at a time and releases it in teardown, where a reference count
// other than zero fails the test. Expected sizes, flags and defaults are written out as numbers,
// so a change in how the renderer plans its textures shows up here first.
#define PPFX_SOURCE_FILE "GlareObjectTest.cpp"

namespace {

using PPFX::CRenderGlare;
using PPFX::CRenderTexture;
using PPFX::CRenderTextureArray;
using PPFX::GLARE_INITPARAM;

// Both sizes are 16:9, and the base is a quarter of the source in each direction. The level sizes
// and the single chain step expected below follow from that ratio, so changing a number here means
// reworking those tables.
GLARE_INITPARAM Example(uint32_t flags = 1) {
  GLARE_INITPARAM p;
  p.uiFlags = flags;
  p.uiWidth = 480;
  p.uiHeight = 270;
  p.uiSourceWidth = 1920;
  p.uiSourceHeight = 1080;
  p.nBloomLevels = 8;
  p.nFullSizeLevels = 2;
  p.bSourceDownsampleChain = 1;
  p.eSourceFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
  return p;
}

struct GlareObjectTest : filter::FilterTest {
  void TearDown() override {
    // A test may release the object itself, but it must then set the pointer to null or it would
    // be released twice. The release comes before the base teardown, while the fixture is still
    // whole.
    if (glare != nullptr) {
      EXPECT_EQ(glare->Release(), 0);
    }
    glare = nullptr;
    filter::FilterTest::TearDown();
  }
  // Overwrites the pointer without releasing what it held, so a second call in one test needs a
  // Release first.
  CRenderGlare* New(const char* name = "CPostEffect::m_pRenderGlare") {
    glare = PFX_NEW("test") CRenderGlare(name);
    return glare;
  }
  static void ExpectDesc(const CRenderTexture* t, uint32_t w, uint32_t h, uint32_t flags, DXGI_FORMAT format,
                         uint32_t samples = 1) {
    // A fatal assertion leaves only this helper. It prevents the null dereference below, but the
    // calling test carries on.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetDesc().Width, w);
    EXPECT_EQ(t->GetDesc().Height, h);
    EXPECT_EQ(t->GetDesc().Flags, flags);
    EXPECT_EQ(t->GetDesc().Format, format);
    EXPECT_EQ(t->GetDesc().MultisampleCount, samples);
    EXPECT_NE(t->GetTexture(), nullptr);
  }
  CRenderGlare* glare = nullptr;
};

TEST_F(GlareObjectTest, ExampleCreatesLevelsChainAndFlagsOnTheDevice) {
  for (uint32_t flags : {1u, 1u | PPFX::GLARE_INITFLAG_ALTERNATE_ENTRIES}) {
    SCOPED_TRACE(flags);
    const bool alternate = (flags & PPFX::GLARE_INITFLAG_ALTERNATE_ENTRIES) != 0;
    // With alternate entries on, even indices carry 0x2000000 and odd ones 0x1000000, so
    // neighbouring entries of an array always differ in this mark.
    auto alt = [&](int index) { return alternate ? (index % 2 == 0 ? 0x2000000u : 0x1000000u) : 0u; };
    New();
    ASSERT_EQ(glare->Initialize(Example(flags)), S_OK);
    ASSERT_EQ(glare->InitializeDevice(kit), S_OK);
    EXPECT_STREQ(glare->GetName().GetBuffer(), "CRenderGlare CPostEffect::m_pRenderGlare");
    ASSERT_EQ(glare->m_nBloomLevels, 8);
    const DXGI_FORMAT f = DXGI_FORMAT_R16G16B16A16_FLOAT;
    // Width, height and entry count per level. After the two full-size levels each halves the base
    // again, rounding up: 270 / 4 = 67.5 gives 68, and 270 / 64 = 4.2 gives 5.
    const uint32_t sizes[8][3] = {{480, 270, 2}, {480, 270, 2}, {240, 135, 3}, {120, 68, 4},
                                  {60, 34, 4},   {30, 17, 4},   {15, 9, 4},    {8, 5, 4}};
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      CRenderTextureArray* level = glare->m_ppBloomGeneration[i];
      ASSERT_EQ(level->m_iCount, static_cast<int32_t>(sizes[i][2]));
      for (int e = 0; e < level->m_iCount; ++e) {
        // Entry 3, where a level has one, is twice the level's size in both directions: level 3 is
        // 120 x 68, so its entry 3 is 240 x 136.
        const uint32_t k = e == 3 ? 2 : 1;
        ExpectDesc(level->GetRenderTexture(e), sizes[i][0] * k, sizes[i][1] * k, 0x9u | alt(e), f);
      }
      EXPECT_EQ(glare->m_pLevels[i].pDoubleSize, sizes[i][2] == 4 ? level->GetRenderTexture(3) : nullptr);
      // The full-size levels have no entry 2 of their own and read the glare source's entry 2
      // directly. The smaller levels read their own entry 2.
      EXPECT_EQ(glare->m_pLevels[i].pInput,
                i >= 2 ? level->GetRenderTexture(2) : glare->m_pGlareSource->GetRenderTexture(2));
    }
    // Halving 1920 gives 960, and the next halving would already be the base's 480, so one chain
    // texture is enough.
    ASSERT_EQ(glare->m_nChain, 1);
    ExpectDesc(glare->m_ppChain[0], 960, 540, alternate ? 0x1000000u : 0u, f, 0);  // the pool's own
    ASSERT_EQ(glare->m_pGlareSource->m_iCount, 3);
    ExpectDesc(glare->m_pGlareSource->GetRenderTexture(0), 480, 270, 0x1u | alt(0), f);
    EXPECT_TRUE(glare->m_pGlareSource->GetRenderTexture(1)->IsDisabled());  // no modulator
    ExpectDesc(glare->m_pGlareSource->GetRenderTexture(2), 480, 270, 0x9u | alt(2), f);
    ExpectDesc(glare->m_pGlareResult, 480, 270, 0x1u, f);
    ExpectDesc(glare->m_pBloomResult, 480, 270, alternate ? 0x1000001u : 0x1u, f);
    // The example sets neither ghost nor afterimage, so these textures come from the parameter
    // block's defaults.
    ASSERT_NE(glare->m_pGhostGeneration, nullptr);
    ExpectDesc(glare->m_pGhostGeneration->GetRenderTexture(1), 480, 270, 0x9u, f);
    ASSERT_EQ(glare->m_nAfterimageArrays, 1);
    ExpectDesc(glare->m_ppAfterimageGeneration[0]->GetRenderTexture(0), 480, 270, 0x409u, f);
    EXPECT_EQ(glare->m_pStarGeneration, nullptr);  // no star lines asked for
    EXPECT_EQ(glare->m_pGlareResultUpsample, nullptr);
    EXPECT_EQ(glare->m_pLightShaftResult, nullptr);
    EXPECT_NE(glare->m_pGPUTextureTrimCircle, nullptr);
    EXPECT_EQ(glare->Validate(), S_OK);
    EXPECT_EQ(glare->Release(), 0);
    // Keeps the teardown from releasing the object again, and leaves the pointer free for the next
    // flag set.
    glare = nullptr;
  }
}

TEST_F(GlareObjectTest, OptionalTexturesAndTheForcedUpsampleWeight) {
  GLARE_INITPARAM p = Example();
  p.nMaxStarLines = 3;
  p.bLightShaft = 1;
  p.nLightShafts = 2;
  p.fStarSourceBlend = 0.5f;
  p.bModulator = 1;
  p.bAntialiasResult = 1;
  p.nAfterimageViews = 2;
  p.fUpsampleScale = 0.5f;
  // The scale asks for 1920 * 0.5 = 960, but the limit holds it to 480, which gains nothing over
  // the base. The weight is then forced to 0 along with the missing texture.
  p.uiUpsampleMaxWidth = 480;  // the base is as wide: no upsample
  p.eResultFormat = DXGI_FORMAT_R11G11B10_FLOAT;
  New();
  ASSERT_EQ(glare->Initialize(p), S_OK);
  ASSERT_EQ(glare->InitializeDevice(kit), S_OK);
  EXPECT_EQ(glare->m_pGlareResultUpsample, nullptr);
  EXPECT_EQ(glare->m_fUpsampleWeight, 0.0f);
  ASSERT_NE(glare->m_pStarGeneration, nullptr);
  // Three star lines give five entries: the first three use filter mode 1, the last two mode 0.
  EXPECT_EQ(glare->m_pStarGeneration->m_iCount, 5);
  for (int j = 0; j < 5; ++j) {
    EXPECT_EQ(glare->m_pStarGeneration->GetEntryTexture(j)->GetSamplerStateMode_Filter(), j < 3 ? 1 : 0) << j;
  }
  EXPECT_EQ(glare->m_pGhostGeneration->GetEntryTexture(0)->GetSamplerStateMode_Address(), 1);
  EXPECT_EQ(glare->m_pGhostGeneration->GetEntryTexture(1)->GetSamplerStateMode_Address(), 0);
  ExpectDesc(glare->m_pStarResult, 480, 270, 0x1u, DXGI_FORMAT_R11G11B10_FLOAT);
  ExpectDesc(glare->m_pGlareResultAntialias, 480, 270, 0x1u, DXGI_FORMAT_R11G11B10_FLOAT);
  ASSERT_EQ(glare->m_pGlareSource->m_iCount, 4);
  EXPECT_FALSE(glare->m_pGlareSource->GetRenderTexture(1)->IsDisabled());
  // The source entries keep the source's float format, while the result textures take the result
  // format set above.
  ExpectDesc(glare->m_pGlareSource->GetRenderTexture(3), 480, 270, 0x9u, DXGI_FORMAT_R16G16B16A16_FLOAT);
  ExpectDesc(glare->m_pLightShaftBlurSource, 480, 270, 0x9u, DXGI_FORMAT_R11G11B10_FLOAT);
  ASSERT_NE(glare->m_pLightShaftGeneration, nullptr);
  EXPECT_EQ(glare->m_pLightShaftGeneration->m_iCount, 2);
  EXPECT_EQ(glare->m_nLightShafts, 2);
  EXPECT_EQ(glare->m_pLightShafts[1].fDepthParameter, 0.999f);
  EXPECT_EQ(glare->m_pLightShafts[1].fCoronaParameter3, 0.2617994f);
  // Two records are allocated and filled with defaults, but none counts as active yet.
  EXPECT_EQ(glare->m_nActiveLightShafts, 0);
  EXPECT_EQ(glare->m_nAfterimageArrays, 2);
  EXPECT_EQ(glare->Validate(), S_OK);

  // An upsample texture when the limit allows it, sized by the aspect.
  p.uiUpsampleMaxWidth = 0;  // 1920 / 2
  // A second Initialize on an object that already has its device rebuilds the textures at once,
  // with no further InitializeDevice. The height follows the base's aspect: 960 * 270 / 480 = 540.
  ASSERT_EQ(glare->Initialize(p), S_OK);
  ExpectDesc(glare->m_pGlareResultUpsample, 960, 540, 0x1u, DXGI_FORMAT_R11G11B10_FLOAT);
  EXPECT_EQ(glare->m_fUpsampleWeight, 0.5f);
}

TEST_F(GlareObjectTest, TrimCircleIsOpaqueInTheMiddleAndClearAtTheCorners) {
  uint8_t bytes[4096];
  PPFX::GlareBuildTrimCircle(bytes);
  // With 64 texels a side the centre lies between texels 31 and 32, so both sides of it are
  // checked.
  EXPECT_EQ(bytes[32 * 64 + 32], 255);
  EXPECT_EQ(bytes[31 * 64 + 31], 255);
  for (int corner : {0, 63, 63 * 64, 63 * 64 + 63}) EXPECT_EQ(bytes[corner], 0) << corner;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Mirroring left to right, top to bottom and across the diagonal together covers all eight
      // octants. A fatal assertion stops at the first bad texel instead of reporting thousands.
      ASSERT_EQ(bytes[y * 64 + x], bytes[y * 64 + 63 - x]) << x << ", " << y;
      ASSERT_EQ(bytes[y * 64 + x], bytes[(63 - y) * 64 + x]) << x << ", " << y;
      ASSERT_EQ(bytes[y * 64 + x], bytes[x * 64 + y]) << x << ", " << y;
    }
  }
  // Between the inner radius and the edge it falls off.
  EXPECT_GT(bytes[32 * 64 + 56], 0);
  EXPECT_LT(bytes[32 * 64 + 56], 255);
  // The device texture holds the same bytes.
  New();
  ASSERT_EQ(glare->Initialize(Example()), S_OK);
  ASSERT_EQ(glare->InitializeDevice(kit), S_OK);
  ASSERT_NE(glare->m_pGPUTextureTrimCircle, nullptr);
  EXPECT_EQ(glare->m_pGPUTextureTrimCircle->GetPixels().Format, DXGI_FORMAT_R8_UNORM);
  const std::vector<uint8_t> read = ReadLevel<uint8_t>(glare->m_pGPUTextureTrimCircle, 0);
  // Must hold before the memcmp, which would otherwise read past a short buffer.
  ASSERT_EQ(read.size(), 4096u);
  EXPECT_EQ(std::memcmp(read.data(), bytes, 4096), 0);
}

TEST_F(GlareObjectTest, InvalidParametersLeaveTheObjectAsItWas) {
  New();
  EXPECT_EQ(glare->Validate(), E_FAIL);  // nothing made yet
  ASSERT_EQ(glare->Initialize(Example()), S_OK);
  ASSERT_EQ(glare->InitializeDevice(kit), S_OK);
  // Kept to compare by address: the same pointer afterwards shows that the refused call did not
  // rebuild the textures.
  CRenderTexture* result = glare->m_pGlareResult;
  GLARE_INITPARAM bad = Example();
  bad.uiWidth = 15;
  // Both switches must be on before the refused call, since the test counts the error text it
  // writes.
  PPFX::s_uiMessageEnable = 1;
  PPFX::s_uiMessageError = 1;
  EXPECT_EQ(glare->Initialize(bad), E_INVALIDARG);
  EXPECT_EQ(CountOutput("CRenderGlare::Initialize(): ValidateInitParam() failed (0x80070057: E_INVALIDARG)."), 1u);
  EXPECT_EQ(glare->m_pGlareResult, result);
  EXPECT_EQ(glare->m_Param.uiWidth, 480u);
  EXPECT_EQ(glare->GetDevice(), kit);
}

TEST_F(GlareObjectTest, SettersRestoreTheirDefaults) {
  GLARE_INITPARAM p = Example();
  p.eDownsampleFilter[0] = 1;
  p.eDownsampleFilter[1] = 2;
  p.eDownsampleFilter[2] = 3;
  New();
  ASSERT_EQ(glare->Initialize(p), S_OK);
  glare->SetRemapRange16Bit(100.0f);
  EXPECT_EQ(glare->m_afRemapRange[1], 100.0f);
  // Zero or a negative value brings back the default for that format class: 2048 for 16 bits, 128
  // for 10 bits, and 1 for a factor.
  glare->SetRemapRange16Bit(0.0f);
  EXPECT_EQ(glare->m_afRemapRange[1], 2048.0f);
  glare->SetRemapRange10Bit(-1.0f);
  EXPECT_EQ(glare->m_afRemapRange[2], 128.0f);
  glare->SetRemapFactor8Bit(0.0f);
  EXPECT_EQ(glare->m_afRemapFactor[3], 1.0f);
  glare->SetDownsampleFilters(7, 8, 9);
  // A filter of -1 returns to the value given to Initialize, not to the one set last: slots 0 and
  // 2 go back to 1 and 3 instead of staying at 7 and 9.
  glare->SetDownsampleFilters(-1, 5, -1);
  EXPECT_EQ(glare->m_aiDownsampleFilter[0], 1);
  EXPECT_EQ(glare->m_aiDownsampleFilter[1], 5);
  EXPECT_EQ(glare->m_aiDownsampleFilter[2], 3);
  // A field of view of 0 selects the default of a quarter of pi; the stored tangent is that of
  // half the angle.
  glare->SetVignettePerspective(0.0f, 0.1f, 0.2f);
  EXPECT_FLOAT_EQ(glare->m_fTanHalfFov, std::tan(3.14159265f / 8));
  EXPECT_FLOAT_EQ(glare->m_fFieldOfView, 3.14159265f / 4);
  glare->SetFieldOfView(1.0f);
  EXPECT_FLOAT_EQ(glare->m_fTanHalfFov, std::tan(0.5f));
  // SetFieldOfView leaves this offset at 0, although SetVignettePerspective was given 0.1 and 0.2
  // before it.
  EXPECT_EQ(glare->m_afViewOffset[1], 0.0f);
  // The remap range by class, times the factor.
  EXPECT_EQ(glare->GetRemapRange(), 64.0f);  // a float source
  // Writing the format straight into the parameters keeps the ranges and factors set above. The
  // range becomes 2048 * 0.5 = 1024, while the default range ignores the factor.
  glare->m_Param.eSourceFormat = DXGI_FORMAT_R16G16B16A16_UNORM;
  glare->SetRemapFactor16Bit(0.5f);
  EXPECT_EQ(glare->GetRemapRange(), 1024.0f);
  EXPECT_EQ(glare->GetDefaultRemapRange(), 2048.0f);
  EXPECT_TRUE(glare->IsSourceFormatHighPrecision());
  glare->m_Param.eSourceFormat = DXGI_FORMAT_R10G10B10A2_UNORM;
  // Each class has its own factor, so the 0.5 set for 16 bits does not touch the 10-bit range.
  EXPECT_EQ(glare->GetRemapRange(), 128.0f);
  EXPECT_FALSE(glare->IsSourceFormatHighPrecision());
  glare->m_Param.bLowDynamicRangeSource = 1;
  EXPECT_EQ(glare->GetDefaultRemapRange(), 64.0f);
  // Light-shaft records: only indices that exist.
  const float colour[4] = {1, 2, 3, 4};
  EXPECT_EQ(glare->SetLightShaftSource(0, colour, 1, 1, 1, 1, 1, 1), E_INVALIDARG);  // no light shafts
}

TEST_F(GlareObjectTest, AfterimageClearsTheActiveViewOnlyOrEveryView) {
  GLARE_INITPARAM p = Example();
  p.uiWidth = 32;
  p.uiHeight = 16;
  p.bSourceDownsampleChain = 0;
  p.nAfterimageViews = 2;
  New();
  ASSERT_EQ(glare->Initialize(p), S_OK);
  ASSERT_EQ(glare->InitializeDevice(kit), S_OK);
  const float grey[4] = {0.5f, 0.5f, 0.5f, 0.5f}, black[4] = {0, 0, 0, 0};
  // INT_MAX addresses every view and -1 the active one; other values are view indices, so 5 is
  // refused with two views.
  ASSERT_EQ(glare->InitializeAfterimage(INT_MAX, black), S_OK);
  glare->m_iActiveView = 1;
  ASSERT_EQ(glare->InitializeAfterimage(-1, grey), S_OK);
  auto first = [&](int view, int entry) {
    // A clear is uniform, so the first texel's red channel speaks for the whole texture. The value
    // 0.5 is exact in half floats, which allows the exact comparisons below.
    return Read(glare->m_ppAfterimageGeneration[view]->GetRenderTexture(entry), "afterimage")[0][0];
  };
  EXPECT_EQ(first(0, 0), 0.0f);
  EXPECT_EQ(first(1, 0), 0.5f);
  EXPECT_EQ(first(1, 1), 0.5f);
  // Also reaches the afterimages: view 0, black until now, turns grey.
  ASSERT_EQ(glare->InitializeContinuousEffects(INT_MAX, grey), S_OK);
  EXPECT_EQ(first(0, 1), 0.5f);
  EXPECT_EQ(glare->InitializeAfterimage(5, grey), E_INVALIDARG);
}

}  // namespace
