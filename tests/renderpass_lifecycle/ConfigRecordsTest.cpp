// The records the frame fills for the other subsystems: the post-effect configuration, the
// portrait types, the menu-load view; and the colour palette the frame owns.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "LifecycleFixture.h"
#include "scene/SceneColorPaletteManager.h"

namespace rptest {
namespace {

using Qo::Game::Common::PortraitTypeParams;

// These tests fill configuration records from the frame's canvas table and compare them field by
// field or word by word. Most run in the same sequence: initialise the frame, call the function
// that fills the record, compare canvas words with handles looked up by id, then finalise the part
// and expect the defaults back. The expected handles come from the live table, so the tests do not
// depend on particular handle numbers. The palette test stands apart and drives its manager
// directly, without a frame. The helper here turns a float into its bit pattern so that it can be
// compared as a 32-bit word.
uint32_t F(float value) { return std::bit_cast<uint32_t>(value); }

TEST_F(LifecycleFixture, PostFxConfigWords) {
  ASSERT_EQ(frame->Initialize(), 0);
  frame->makePostFxInitConfig(0.0f, 1);

  uint32_t words[48];
  // 48 words of 4 bytes are 192 bytes. The copy below covers the record exactly, and a field added
  // to it stops the build here until the expected words are brought up to date.
  static_assert(sizeof(words) == sizeof(Qo::PostFx::PostFxInitConfig));
  std::memcpy(words, &frame->postFxConfig, sizeof(words));
  const uint32_t mainDepth = DepthHandle(0);
  const uint32_t edge = ColourHandle(6);
  uint32_t expected[48] = {ColourHandle(0),
                           ColourHandle(5),
                           ColourHandle(4),
                           ColourHandle(1),
                           mainDepth,
                           1,
                           1,
                           ColourHandle(2),
                           ColourHandle(2),
                           1,
                           1};
  // This blanket fill must come before the assignments below, which put canvases back at 11, 19
  // and 27. Words the array's initialiser does not name are zero, so 38 to 41 are expected to be 0
  // at this stage.
  for (int i = 11; i < 35; ++i) expected[i] = kNone;
  expected[11] = ColourHandle(235);
  expected[19] = ColourHandle(235);
  expected[27] = mainDepth;
  expected[35] = 1;
  expected[36] = expected[37] = edge;
  // Words 38 to 41 are the two camera getters: InitializePostFx installs them, not the fill.
  expected[42] = F(60.0f);  // a rate that is not positive means 60
  expected[43] = F(0.5f);
  expected[44] = F(1.0f);
  expected[45] = F(0.5f);
  expected[46] = F(1.0f);
  expected[47] = F(1.0f);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(words[i], expected[i]) << "word " << i;
  // Expected and actual handles come from the same table, so a canvas that was not made would
  // match as no canvas on both sides. This check rules that out.
  for (int i : {0, 1, 2, 3, 4, 7, 11, 27, 36}) EXPECT_NE(words[i], kNone) << "word " << i << " names a canvas";

  // A positive rate is taken as it is, and with two screens the output to the system buffer is
  // off.
  frame->makePostFxInitConfig(30.0f, 2);
  EXPECT_EQ(frame->postFxConfig.screenNum, 2);
  EXPECT_EQ(frame->postFxConfig.outputToSystemBuffer, 0);
  EXPECT_EQ(frame->postFxConfig.frameRate, 30.0f);

  // Finalising the part brings the defaults back.
  frame->FinalizePostFx();
  const Qo::PostFx::PostFxInitConfig defaults;
  // Compares the whole record as bytes, so a field that the finaliser leaves behind shows up even
  // if no line here names it.
  EXPECT_EQ(std::memcmp(&frame->postFxConfig, &defaults, sizeof(defaults)), 0);
  EXPECT_EQ(defaults.frameRate, 60.0f);
  EXPECT_EQ(defaults.textureCanvases[7], -1);
  EXPECT_EQ(defaults.contrastAtWeight1, 1.0f);
}

TEST_F(LifecycleFixture, PortraitConfigTypes) {
  ASSERT_EQ(frame->Initialize(), 0);
  // The caller owns these lists and the config keeps pointers to them, so they have to outlive its
  // use.
  std::vector<uint32_t> atlases[3];
  frame->makePortraitInitConfig(atlases);

  struct Layout {
    uint32_t columns, rows, firstAtlas, atlasCount;
    float unionScale, unionBias;
  };
  // Columns x rows x atlases gives the same 28 units for each type: 1 x 1 x 28, 4 x 1 x 7 and 2 x
  // 2 x 7. A change to one of the three numbers has to keep that product.
  constexpr Layout layouts[3] = {{1, 1, 172, 28, 0.5f, 0.5f}, {4, 1, 200, 7, 0.4f, 0.7f}, {2, 2, 207, 7, 1.5f, 0.6f}};
  for (uint32_t t = 0; t < 3; ++t) {
    SCOPED_TRACE(t);
    const PortraitTypeParams& type = frame->portraitConfig.types[t];
    EXPECT_EQ(type.colorCanvas, ColourHandle(0));
    EXPECT_EQ(type.unionSourceCanvas, ColourHandle(0));
    EXPECT_EQ(type.normalCanvas, ColourHandle(3));
    EXPECT_EQ(type.edgeSourceCanvas, ColourHandle(3));
    EXPECT_EQ(type.depthCanvas, DepthHandle(0));
    EXPECT_EQ(type.columns, layouts[t].columns);
    EXPECT_EQ(type.rows, layouts[t].rows);
    EXPECT_EQ(type.unitCount, 28u);
    EXPECT_EQ(type.ownUnionTechnique, 1);
    EXPECT_EQ(type.unionTechniqueId, 195);
    EXPECT_EQ(type.unionScale, layouts[t].unionScale);
    EXPECT_EQ(type.unionBias, layouts[t].unionBias);
    ASSERT_EQ(type.atlasCanvases, &atlases[t]);
    ASSERT_EQ(atlases[t].size(), layouts[t].atlasCount);
    // Atlases follow consecutive colour ids: for type 1, entry 0 is canvas 200 and entry 6 is
    // canvas 206.
    for (uint32_t i = 0; i < layouts[t].atlasCount; ++i) {
      EXPECT_EQ(atlases[t][i], ColourHandle(layouts[t].firstAtlas + i));
    }
  }
  const PortraitTypeParams& strip = frame->portraitConfig.types[1];
  EXPECT_EQ(strip.transpose, 1);
  EXPECT_EQ(strip.swapFirstComponents, 1);
  EXPECT_EQ(strip.renderScaleEnable, 1);
  EXPECT_EQ(strip.renderScale, 2.0f);
  EXPECT_EQ(strip.canvasSubRectEnable, 0);

  const PortraitTypeParams& hud = frame->portraitConfig.types[2];
  EXPECT_EQ(hud.transpose, 0);
  EXPECT_EQ(hud.canvasSubRectEnable, 1);
  EXPECT_EQ(hud.subRect[0], -0.08f);
  EXPECT_EQ(hud.subRect[3], 1.14f);
  EXPECT_EQ(hud.ownEdgeValues, 1);
  EXPECT_EQ(hud.edgeValues[1], 8.417f);
  EXPECT_EQ(hud.edgeValues[3], 0.172f);
  EXPECT_EQ(hud.ownDofAdjustment, 1);
  EXPECT_EQ(hud.dofAdjustment[1], 0.00001f);
  EXPECT_EQ(hud.dofAdjustment[2], -0.03f);
  EXPECT_EQ(hud.cameraOffset, (Qo::Eva::EmVector{0.0f, 0.023f, 0.106f, 0.0f}));
  EXPECT_EQ(hud.cameraAngles, (Qo::Eva::EmVector{0.08f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(hud.cameraBlendOffset, 0.45f);

  // Types 3 to 15 keep their defaults.
  const PortraitTypeParams& unused = frame->portraitConfig.types[3];
  EXPECT_EQ(unused.colorCanvas, kNone);
  EXPECT_EQ(unused.unitCount, 0u);
  EXPECT_EQ(unused.renderScale, 1.0f);
  EXPECT_EQ(unused.unionTechniqueId, 195);
  EXPECT_EQ(unused.atlasCanvases, nullptr);

  frame->FinalizePortrait();
  EXPECT_EQ(frame->portraitConfig.types[0].unitCount, 0u);
  // The pointer to the caller's list is dropped as well, so the config does not keep an address
  // that is about to become invalid.
  EXPECT_EQ(frame->portraitConfig.types[1].atlasCanvases, nullptr);
}

TEST_F(LifecycleFixture, PortraitAtlasListsLeaveOutMissingCanvases) {
  // Creation 31 is the first portrait canvas (30 canvases come before the portraits).
  Canvases()->FailNthCall(31);
  ASSERT_EQ(frame->Initialize(), 0);
  ASSERT_EQ(ColourHandle(172), kNone);
  std::vector<uint32_t> atlases[3];
  frame->makePortraitInitConfig(atlases);
  // The list closes up instead of holding a gap: 28 - 1 = 27 entries, with canvas 173 at index 0.
  // A position in the list therefore no longer equals id - 172.
  ASSERT_EQ(atlases[0].size(), 27u);
  EXPECT_EQ(atlases[0].front(), ColourHandle(173));
}

// The record is filled by InitializeMenuLoadVS and copied out by the getter, so it has to be
// filled again once the table exists. The first fill, made without a table, is allowed.
TEST_F(LifecycleFixture, MenuLoadConfigWords) {
  GameRenderPass::MenuLoadVSConfig config{};
  frame->InitializeMenuLoadVS();  // no table yet: every word is no canvas
  frame->GetMenuLoadVSConfig(config);
  for (uint32_t word : config.canvases) EXPECT_EQ(word, kNone);

  ASSERT_EQ(frame->Initialize(), 0);
  frame->InitializeMenuLoadVS();
  frame->GetMenuLoadVSConfig(config);
  // Twelve words are split between the two capture canvases, six each; the main depth and then the
  // edge-line canvas twice make up the remaining three.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(config.canvases[i], ColourHandle(236)) << i;
  for (int i = 6; i < 12; ++i) EXPECT_EQ(config.canvases[i], ColourHandle(237)) << i;
  EXPECT_EQ(config.canvases[12], DepthHandle(0));
  EXPECT_EQ(config.canvases[13], ColourHandle(6));
  EXPECT_EQ(config.canvases[14], ColourHandle(6));

  frame->FinalizeMenuLoadVS();
  frame->GetMenuLoadVSConfig(config);
  for (uint32_t word : config.canvases) EXPECT_EQ(word, kNone);
}

// The manager ignores bad calls silently, so each guard is tested by reading the state afterwards.
TEST(SceneColorPaletteManager, DefaultTableAndGuards) {
  using Qo::Game::Common::SceneColorPaletteManager;
  SceneColorPaletteManager palette;
  EXPECT_EQ(palette.IsInitialized(), 0);
  palette.RegisterCanvas(5);
  EXPECT_EQ(palette.GetCanvasHandle(), kNone) << "ignored before Initialize";

  palette.Initialize();
  struct Case {
    int id;
    uint32_t color;
  };
  constexpr Case cases[] = {{0, 0x00000000u},  {1, 0xFFEE1111u},   {7, 0xFFEE9911u},   {15, 0xFF111111u},
                            {16, 0xFF030201u}, {100, 0xFFFFAA55u}, {101, 0x0002AC56u}, {255, 0x01D1E0F0u}};
  for (const Case& c : cases) EXPECT_EQ(palette.GetColorPaletteParam(c.id).color, c.color) << c.id;

  // Entry 0 is fixed at zero, and 256 and -1 lie outside the table, so these three writes are
  // dropped. The write to 255, the last entry, must take effect.
  palette.SetColorPaletteParam(0, {0x12345678u});
  palette.SetColorPaletteParam(256, {0x12345678u});
  palette.SetColorPaletteParam(-1, {0x12345678u});
  palette.SetColorPaletteParam(255, {0x12345678u});
  EXPECT_EQ(palette.GetColorPaletteParam(0).color, 0u);
  EXPECT_EQ(palette.GetColorPaletteParam(255).color, 0x12345678u);

  // Neither 0 nor the no-canvas value counts as a handle, so the palette still has no canvas until
  // 5 is registered.
  palette.RegisterCanvas(0);
  palette.RegisterCanvas(kNone);
  EXPECT_EQ(palette.GetCanvasHandle(), kNone);
  palette.RegisterCanvas(5);
  EXPECT_EQ(palette.GetCanvasHandle(), 5u);

  // The nines mark every word beforehand, so a word the call does not write keeps its 9 and can be
  // told from one set to 0.
  Qo::Eva::EmCanvasDesc desc{9, 9, 9, 9, 9, {9, 9}};
  palette.MakeColorPaletteCanvasDesc(desc);
  EXPECT_EQ(desc.kind, 0);
  EXPECT_EQ(desc.format, 0);
  EXPECT_EQ(desc.sizeClass, 0);
  EXPECT_EQ(desc.width, 16u);
  EXPECT_EQ(desc.height, 16u);
  EXPECT_EQ(desc.reserved[0], 0u);
  EXPECT_EQ(desc.reserved[1], 9u) << "word 6 is the caller's";

  palette.Finalize();
  // Entry 1 held 0xFFEE1111 after Initialize, so reading 0 shows that the table was cleared.
  EXPECT_EQ(palette.GetColorPaletteParam(1).color, 0u);
  EXPECT_EQ(palette.GetCanvasHandle(), kNone) << "the canvas goes with the table";
}

}  // namespace
}  // namespace rptest
