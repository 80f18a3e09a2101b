// The frame's canvas table: every canvas under its id with its name and description, the sizes
// that follow the settings, the host's lookups and the release.
#include <gtest/gtest.h>

#include <string>

#include "LifecycleFixture.h"

namespace rptest {
namespace {

using Qo::Game::Common::CanvasId;

// These tests hold the canvas table made by the frame's Initialize against records kept by the
// engine's canvas portfolio. An id leads through the table to an entry, the entry's handle leads
// to the engine record, and the tests compare name, description and pixel size along that path.
// One list of rows samples the descriptions, and a second covers the whole table in creation
// order. Other tests change the shadow multiplier, the toon count or the current table and look at
// the live canvas count. The last ones use the list and helper classes without a frame. The
// portfolio, the current helper and the render settings are shared state, so the order of set-up
// calls matters.
struct ExpectedCanvas {
  bool depth;
  uint32_t id;
  const char* name;
  // In these rows class 1 goes with the full 1280 x 720, class 2 with half of each side (640 x
  // 360) and class 3 with a quarter (320 x 180). Rows of class 0 have sizes of their own, such as
  // 2048 x 2048.
  int32_t kind, format, sizeClass;
  uint32_t width, height;  // pixels the engine made
};

// One row per kind of description; the sizes are those of a 1280 x 720 client area.
constexpr ExpectedCanvas kExpected[] = {
    {false, 0, "Main Scene", 0, 0, 1, 1280, 720},
    {false, 5, "Depth Map PostFx", 0, 1, 1, 1280, 720},
    {false, 10, "Far Bg Map", 0, 0, 1, 1280, 720},
    {true, 0, "Main Depth", 2, 7, 1, 1280, 720},
    {true, 5, "VFX Oblect", 2, 7, 1, 1280, 720},
    {true, 1, "Velocity Depth", 2, 7, 1, 1280, 720},
    {false, 233, "Chara Shadow", 0, 1, 0, 2048, 2048},
    {false, 234, "Grass Action Map", 0, 0, 0, 256, 256},
    {true, 4, "Chara Shadow Depth", 2, 9, 0, 2048, 2048},
    {false, 225, "Dynamic Text Buffer", 0, 0, 1, 1280, 720},
    {false, 230, "Dynamic Text Buffer", 0, 0, 1, 1280, 720},
    {false, 232, "Common 2D Buffer", 0, 0, 1, 1280, 720},
    {false, 217, "LowRez Depth Pfx", 0, 1, 2, 640, 360},
    {false, 218, "LowRez SSR Src Image", 0, 0, 0, 640, 45},
    {false, 219, "LowRez SSR Result", 0, 0, 0, 640, 45},
    {false, 172, "PortraitAT1", 0, 0, 2, 640, 360},
    {false, 175, "PortraitAT1", 0, 0, 2, 640, 360},
    {false, 176, "PortraitAT2", 0, 0, 2, 640, 360},
    {false, 199, "PortraitAT7", 0, 0, 2, 640, 360},
    {false, 200, "PortraitKO1", 0, 0, 2, 640, 360},
    {false, 206, "PortraitKO7", 0, 0, 2, 640, 360},
    {false, 207, "PortraitHUD1", 0, 0, 0, 1536, 768},
    {false, 213, "PortraitHUD7", 0, 0, 0, 1536, 768},
    {true, 3, "LowRez Depth", 2, 7, 2, 640, 360},
    {false, 214, "Reflect", 0, 0, 3, 320, 180},
    {false, 223, "LowRezSmoke Depth Pfx", 0, 1, 3, 320, 180},
    {false, 224, "LowRez Aux Div4", 0, 0, 3, 320, 180},
    {true, 2, "Small Depth", 3, 7, 3, 320, 180},
    {false, 11, "", 0, 0, 0, 128, 32},
    {false, 170, "", 0, 0, 0, 128, 32},
    {false, 171, "Common Color Palette", 0, 0, 0, 16, 16},
    {false, 235, "Main Frame", 0, 0, 1, 1280, 720},
    {false, 236, "Main Frame Capture", 0, 0, 1, 1280, 720},
    {false, 237, "Main Frame Capture", 0, 0, 1, 1280, 720},
};

// The length is bounded by NAME_LENGTH because a name may fill the whole field, so a terminator
// inside it cannot be relied on.
std::string NameOf(const Qo::RenderPass::CanvasInfo& info) {
  return std::string(info.GetName(), strnlen(info.GetName(), Qo::RenderPass::CanvasInfo::NAME_LENGTH));
}

// The table has 240 colour and 6 depth entries, 246 in all. Colour entries 238 and 239 stay empty,
// which leaves the 244 live canvases counted at the end.
TEST_F(LifecycleFixture, MakesEveryCanvasWithItsDescription) {
  ASSERT_EQ(frame->Initialize(), 0);
  ASSERT_EQ(Table().GetColorBufferInfoNum(), 240u);
  ASSERT_EQ(Table().GetDepthBufferInfoNum(), 6u);
  for (const ExpectedCanvas& e : kExpected) {
    SCOPED_TRACE(::testing::Message() << (e.depth ? "depth " : "colour ") << e.id);
    const Qo::RenderPass::CanvasInfo* info =
        e.depth ? Table().GetDepthBufferInfo(e.id) : Table().GetColorBufferInfo(e.id);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(NameOf(*info), e.name);
    // This is an assertion, not an expectation, because the record lookup below needs a handle
    // that names a canvas.
    ASSERT_NE(info->GetHandle(), kNone);
    const auto record = Record(info->GetHandle());
    EXPECT_EQ(record.desc.kind, e.kind);
    EXPECT_EQ(record.desc.format, e.format);
    EXPECT_EQ(record.desc.sizeClass, e.sizeClass);
    EXPECT_EQ(record.width, e.width);
    EXPECT_EQ(record.height, e.height);
  }
  // 84 frame canvases and 160 toon canvases; 238 and 239 are never made.
  EXPECT_EQ(Canvases()->GetLiveCount(), 244u);
  EXPECT_EQ(ColourHandle(238), kNone);
  EXPECT_EQ(ColourHandle(239), kNone);
  // The palette and the capture take their canvases.
  EXPECT_EQ(frame->GetColorPaletteManager().GetCanvasHandle(), ColourHandle(171));
  // The capture owns two canvases, 236 and 237, which share one name in the table. Tag 1 stands
  // for the second, so only the handle tells them apart here.
  EXPECT_EQ(frame->GetMainFrameCapture().GetCanvasHandle(Qo::Game::Common::MAIN_FRAME_CANVAS_TAG_1), ColourHandle(237));
}

// Every canvas of the table in the order the frame makes them: a run of `count` ids from `id`,
// each with its name, description and size at a 1280 x 720 client area and multiplier 1. The
// engine hands out rising handles, so the handles show the creation order.
struct CanvasRun {
  bool depth;
  // A run covers the ids from id to id + count - 1: {172, 35} is 172 to 206, which takes in both
  // the PortraitAT and the PortraitKO names.
  uint32_t id, count;
  const char* name;  // null: the portrait names by position
  int32_t kind, format, sizeClass;
  uint32_t width, height;
};

// The order of the rows is itself under test and does not follow the ids: depth canvases come
// between colour ones, and 233 is made before 215. The counts add up to 244. A canvas added to the
// frame needs its row at the matching place, or the handle comparison fails.
constexpr CanvasRun kCreationOrder[] = {
    {false, 0, 1, "Main Scene", 0, 0, 1, 1280, 720},
    {false, 1, 1, "Mrt Scene", 0, 0, 1, 1280, 720},
    {false, 2, 1, "Tmp Scene", 0, 0, 1, 1280, 720},
    {false, 3, 1, "Normal Map", 0, 0, 1, 1280, 720},
    {false, 4, 1, "Velocity Map", 0, 0, 1, 1280, 720},
    {false, 5, 1, "Depth Map PostFx", 0, 1, 1, 1280, 720},
    {false, 6, 1, "HUD Chara Edgeline Map", 0, 0, 1, 1280, 720},
    {false, 7, 1, "VFX Chara Edgeline Map", 0, 0, 1, 1280, 720},
    {false, 8, 1, "Chara Sub Color", 0, 0, 1, 1280, 720},
    {false, 9, 1, "Chara Sub MRT Color", 0, 0, 1, 1280, 720},
    {false, 10, 1, "Far Bg Map", 0, 0, 1, 1280, 720},
    {true, 0, 1, "Main Depth", 2, 7, 1, 1280, 720},
    {true, 5, 1, "VFX Oblect", 2, 7, 1, 1280, 720},
    {true, 1, 1, "Velocity Depth", 2, 7, 1, 1280, 720},
    {false, 233, 1, "Chara Shadow", 0, 1, 0, 2048, 2048},
    {false, 234, 1, "Grass Action Map", 0, 0, 0, 256, 256},
    {true, 4, 1, "Chara Shadow Depth", 2, 9, 0, 2048, 2048},
    {false, 225, 6, "Dynamic Text Buffer", 0, 0, 1, 1280, 720},
    {false, 231, 1, "Static Text Buffer", 0, 0, 1, 1280, 720},
    {false, 232, 1, "Common 2D Buffer", 0, 0, 1, 1280, 720},
    {false, 215, 1, "LowRez", 0, 0, 2, 640, 360},
    {false, 216, 1, "LowRez Mrt", 0, 0, 2, 640, 360},
    {false, 217, 1, "LowRez Depth Pfx", 0, 1, 2, 640, 360},
    {false, 218, 1, "LowRez SSR Src Image", 0, 0, 0, 640, 45},
    {false, 219, 1, "LowRez SSR Result", 0, 0, 0, 640, 45},
    {false, 172, 35, nullptr, 0, 0, 2, 640, 360},
    {false, 207, 7, nullptr, 0, 0, 0, 1536, 768},
    {true, 3, 1, "LowRez Depth", 2, 7, 2, 640, 360},
    {false, 214, 1, "Reflect", 0, 0, 3, 320, 180},
    {false, 220, 1, "LowRezSmoke", 0, 0, 3, 320, 180},
    {false, 221, 1, "LowRezSmoke Mrt", 0, 0, 3, 320, 180},
    {false, 222, 1, "LowRezSmoke Temp", 0, 0, 3, 320, 180},
    {false, 223, 1, "LowRezSmoke Depth Pfx", 0, 1, 3, 320, 180},
    {false, 224, 1, "LowRez Aux Div4", 0, 0, 3, 320, 180},
    {true, 2, 1, "Small Depth", 3, 7, 3, 320, 180},
    {false, 11, 160, "", 0, 0, 0, 128, 32},
    {false, 171, 1, "Common Color Palette", 0, 0, 0, 16, 16},
    {false, 235, 1, "Main Frame", 0, 0, 1, 1280, 720},
    {false, 236, 2, "Main Frame Capture", 0, 0, 1, 1280, 720},
};

// "PortraitAT1" to "PortraitAT7" four ids each from 172, then one "PortraitKO" and one
// "PortraitHUD" name per id.
std::string PortraitName(uint32_t id) {
  // Integer division groups four ids under one name: 172 to 175 give 0 + 1 = 1, 176 gives 4 / 4 +
  // 1 = 2, and 199 gives 27 / 4 + 1 = 7. The id must be at least 172, since the unsigned
  // subtraction would wrap below that.
  if (id < 200) return "PortraitAT" + std::to_string((id - 172) / 4 + 1);
  // One name per id: 200 gives 1 and 206 gives 7.
  if (id < 207) return "PortraitKO" + std::to_string(id - 199);
  // 207 gives 1 and 213 gives 7, the last id of the runs without a name.
  return "PortraitHUD" + std::to_string(id - 206);
}

// Walks the rows and asks that each handle be greater than the one before it, across colour and
// depth alike. Starting from 0 also demands that the first handle be nonzero.
TEST_F(LifecycleFixture, MakesTheCanvasesInTheirOrder) {
  ASSERT_EQ(frame->Initialize(), 0);
  uint32_t previous = 0;
  size_t made = 0;
  for (const CanvasRun& run : kCreationOrder) {
    for (uint32_t id = run.id; id < run.id + run.count; ++id) {
      SCOPED_TRACE(::testing::Message() << (run.depth ? "depth " : "colour ") << id);
      const Qo::RenderPass::CanvasInfo* info =
          run.depth ? Table().GetDepthBufferInfo(id) : Table().GetColorBufferInfo(id);
      ASSERT_NE(info, nullptr);
      // A null name in the row means the name is worked out from the id; the two portrait runs,
      // 172 to 206 and 207 to 213, use this.
      EXPECT_EQ(NameOf(*info), run.name != nullptr ? std::string(run.name) : PortraitName(id));
      ASSERT_NE(info->GetHandle(), kNone);
      EXPECT_GT(info->GetHandle(), previous) << "made out of order";
      previous = info->GetHandle();
      const auto record = Record(info->GetHandle());
      EXPECT_EQ(record.desc.kind, run.kind);
      EXPECT_EQ(record.desc.format, run.format);
      EXPECT_EQ(record.desc.sizeClass, run.sizeClass);
      EXPECT_EQ(record.width, run.width);
      EXPECT_EQ(record.height, run.height);
      ++made;
    }
  }
  EXPECT_EQ(made, 244u);
  // The rows account for 244 canvases, so an equal live count shows that the frame made none that
  // the rows leave out.
  EXPECT_EQ(Canvases()->GetLiveCount(), made) << "no canvas beyond the table";
}

// Creation and recreation differ in one visible way: the depth canvas starts in format 9 and comes
// back in format 7. The first case keeps multiplier 0, so there the format is what reveals the
// recreation, as the size stays 1.
TEST_F(LifecycleFixture, ShadowCanvasesFollowTheMultiplier) {
  struct Case {
    unsigned int multiplier;
    uint32_t size;
  };
  constexpr Case cases[] = {{0, 1}, {1, 2048}, {2, 4096}};
  // Set before Initialize because the multiplier is read when the canvases are made; 0 gives a 1 x
  // 1 canvas, not an empty one.
  common_render_settings::SetShadowMapMultiplier(0);
  ASSERT_EQ(frame->Initialize(), 0);
  ASSERT_EQ(Record(ColourHandle(233)).width, 1u);
  ASSERT_EQ(Record(DepthHandle(4)).desc.format, 9);
  frame->Start(0);
  for (const Case& c : cases) {
    common_render_settings::SetShadowMapMultiplier(c.multiplier);
    RenderFrame();  // EndRender recreates them at the size of the moment
    const auto colour = Record(ColourHandle(233));
    const auto depth = Record(DepthHandle(4));
    EXPECT_EQ(colour.width, c.size) << c.multiplier;
    EXPECT_EQ(colour.height, c.size) << c.multiplier;
    EXPECT_EQ(depth.width, c.size) << c.multiplier;
    EXPECT_EQ(depth.desc.format, 7) << "recreated in format 7";
  }
  // A multiplier far past the engine's sizes is refused by the engine; the canvases stay.
  common_render_settings::SetShadowMapMultiplier(40);
  // Called directly, without rendering a frame. The last accepted multiplier was 2, so a refused
  // recreation must leave the width at 2 x 2048 = 4096.
  frame->SwapShadowMaps();
  EXPECT_EQ(Record(ColourHandle(233)).width, 4096u);
}

// Covers the first creation alone, with no frame rendered, so the sizes cannot come from the
// recreation at the end of a frame. It makes and releases its own pass in each round because the
// multiplier has to be in place before Initialize.
TEST(CanvasTable, ShadowSizeAtCreation) {
  struct Case {
    unsigned int multiplier;
    uint32_t size;
  };
  for (const Case& c : {Case{0, 1}, Case{1, 2048}, Case{2, 4096}}) {
    Qo::Eva::EmCanvasPortfolio::GetInstance()->Reset();
    common_render_settings::SetShadowMapMultiplier(c.multiplier);
    Qo::RenderPass::IRenderPass* pass = CreateInstance();
    ASSERT_EQ(pass->Initialize(), 0);
    // The reference points into the current helper's table, so it is used before ReleaseInstance
    // ends the round.
    const auto& table = Qo::RenderPass::GetCanvasHelper()->GetCanvasInfoList();
    Qo::Eva::EmCanvasPortfolio::CanvasRecord colour{}, depth{};
    ASSERT_TRUE(
        Qo::Eva::EmCanvasPortfolio::GetInstance()->GetRecord(table.GetColorBufferInfo(233)->GetHandle(), colour));
    ASSERT_TRUE(Qo::Eva::EmCanvasPortfolio::GetInstance()->GetRecord(table.GetDepthBufferInfo(4)->GetHandle(), depth));
    EXPECT_EQ(colour.width, c.size);
    EXPECT_EQ(depth.height, c.size);
    ReleaseInstance();
  }
}

// The config's second word limits the toon canvases: 5 makes five, 0 makes none, and both -1 and
// 500 end at the full 160.
TEST_F(LifecycleFixture, ToonCanvasCountFollowsTheInitConfig) {
  struct Case {
    int32_t word;
    uint32_t made;
  };
  constexpr Case cases[] = {{-1, 160}, {0, 0}, {5, 5}, {500, 160}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    ASSERT_EQ(frame->Initialize(GameRenderPass::InitConfig{0, c.word, 1, 1}), 0);
    uint32_t made = 0;
    for (uint32_t id = 11; id <= 170; ++id) {
      const bool exists = ColourHandle(id) != kNone;
      // The canvases fill the range from its low end without gaps. With 5 made, ids 11 to 15 have
      // a handle and 16 to 170 have none.
      EXPECT_EQ(exists, id < 11 + c.made) << "id " << id;
      made += exists ? 1 : 0;
    }
    EXPECT_EQ(made, c.made);
    // The table has to go before the next round, since a table that already exists is kept and the
    // new count would have no effect.
    frame->Finalize();
  }
}

// The host's ids are numbered apart from the table's colour ids, so each pair is spelled out. The
// lookup must also answer with no canvas before the table exists, after it is released, and for
// ids it does not map.
TEST_F(LifecycleFixture, TextureHandlesForTheHost) {
  EXPECT_EQ(frame->GetTextureHandle(Qo::Game::Common::CANVAS_ID_NORMAL_MAP), kNone) << "no table yet";
  ASSERT_EQ(frame->Initialize(), 0);
  struct Case {
    uint32_t canvasId;
    uint32_t colourId;
  };
  // Host id on the left, colour id on the right. Ids 6 to 13 run in step with 225 to 232, while 0
  // is the character shadow, 233.
  constexpr Case cases[] = {{1, 3},   {2, 5},   {3, 234},  {4, 214},  {5, 224},  {6, 225},  {7, 226},
                            {8, 227}, {9, 228}, {10, 229}, {11, 230}, {12, 231}, {13, 232}, {0, 233}};
  for (const Case& c : cases) {
    EXPECT_EQ(frame->GetTextureHandle(static_cast<CanvasId>(c.canvasId)), ColourHandle(c.colourId)) << c.canvasId;
  }
  EXPECT_EQ(frame->GetTextureHandle(Qo::Game::Common::CANVAS_ID_RESERVED_14), kNone);
  EXPECT_EQ(frame->GetTextureHandle(static_cast<CanvasId>(15)), kNone);
  // The largest 32-bit value checks that an id far out of range is refused and not used as an
  // index.
  EXPECT_EQ(frame->GetTextureHandle(static_cast<CanvasId>(0xFFFFFFFFu)), kNone);

  // The engine's shadow-map mode makes the depth canvas the character shadow.
  Qo::GE::DeviceSettings settings{};
  settings.shadowMapMode = 1;
  Qo::GE::Engine::GetInstance()->SetDeviceSettings(settings);
  EXPECT_EQ(frame->GetTextureHandle(Qo::Game::Common::CANVAS_ID_CHARA_SHADOW), DepthHandle(4));

  frame->Finalize();
  EXPECT_EQ(frame->GetTextureHandle(Qo::Game::Common::CANVAS_ID_NORMAL_MAP), kNone);
  EXPECT_EQ(Qo::RenderPass::GetCanvasHelper(), nullptr);
}

// A second createCanvas must leave the existing table alone. The handle is compared as well as the
// count, because releasing and remaking the table would give the same count but new, higher
// handles.
TEST_F(LifecycleFixture, TheTableIsMadeOnce) {
  ASSERT_EQ(frame->Initialize(), 0);
  const size_t live = Canvases()->GetLiveCount();
  const uint32_t mainScene = ColourHandle(0);
  frame->createCanvas(0, 0);
  EXPECT_EQ(Canvases()->GetLiveCount(), live);
  EXPECT_EQ(ColourHandle(0), mainScene);

  // Released, it can be made anew.
  frame->releaseCanvas();
  EXPECT_EQ(Canvases()->GetLiveCount(), 0u);
  frame->createCanvas(0, 0);
  EXPECT_EQ(Canvases()->GetLiveCount(), live);
}

// A table left current by someone else gives its canvases up when the frame makes its own.
TEST_F(LifecycleFixture, AnotherCurrentTableIsReleasedFirst) {
  Qo::Game::Common::FrameCanvasHelper other;
  // One colour entry and no depth entries, so colour id 0 is the one id this helper can take.
  other.Create(Qo::Game::Common::RenderColorBufferId{1}, Qo::Game::Common::RenderDepthBufferId{0});
  ASSERT_EQ(other.Add(Qo::Game::Common::RenderColorBufferId{0}, "Other", {0, 0, 1, 0, 0, {0, 0}}), 0);
  // The handle is kept aside now because the entry that holds it is gone once the frame has
  // released this table.
  const uint32_t otherCanvas = other.GetHandleCB(Qo::Game::Common::RenderColorBufferId{0});
  Qo::RenderPass::SetCanvasHelper(&other);

  ASSERT_EQ(frame->Initialize(), 0);
  EXPECT_NE(Qo::RenderPass::GetCanvasHelper(), &other);
  EXPECT_FALSE(Record(otherCanvas).alive);
  // Both the engine canvas and the entries are given up, yet the helper object itself belongs to
  // this test and can still be asked.
  EXPECT_EQ(other.GetCanvasInfoList().GetColorBufferInfoNum(), 0u);
  EXPECT_EQ(Canvases()->GetLiveCount(), 244u);
}

TEST_F(LifecycleFixture, AFailedCanvasLeavesItsEntryEmpty) {
  // The third creation is "Tmp Scene".
  Canvases()->FailNthCall(3);
  // One refused canvas does not fail Initialize. Code that reads a handle from the table therefore
  // has to cope with an entry that has none.
  ASSERT_EQ(frame->Initialize(), 0);
  EXPECT_EQ(ColourHandle(2), kNone);
  // The name stays empty too: an entry is filled when its canvas was made, so no name appears
  // without a handle. The neighbours are unaffected, and 244 - 1 = 243 canvases live.
  EXPECT_EQ(NameOf(*Table().GetColorBufferInfo(2)), "");
  EXPECT_NE(ColourHandle(1), kNone);
  EXPECT_NE(ColourHandle(3), kNone);
  EXPECT_EQ(Canvases()->GetLiveCount(), 243u);
}

TEST(CanvasInfoList, LookupsStayInsideTheirArrays) {
  Qo::RenderPass::CanvasInfoList list;
  EXPECT_EQ(list.GetColorBufferInfo(0), nullptr);
  EXPECT_EQ(list.GetDepthBufferInfoNum(), 0u);
  // Four colour entries give the valid ids 0 to 3; with zero depth entries even depth id 0 is out
  // of range.
  list.Create(4, 0);
  ASSERT_NE(list.GetColorBufferInfo(3), nullptr);
  EXPECT_EQ(list.GetColorBufferInfo(4), nullptr);
  EXPECT_EQ(list.GetTextureInfo(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(list.GetDepthBufferInfo(0), nullptr);

  Qo::RenderPass::CanvasInfo info;
  info.SetHandle(9);
  list.SetColorBufferInfo(4, info);  // past the end: ignored
  list.SetDepthBufferInfo(0, info);  // no array: ignored
  // The texture calls work on the colour array, which is why the colour lookup below finds handle
  // 9 at id 3.
  list.SetTextureInfo(3, info);
  EXPECT_EQ(list.GetColorBufferInfo(3)->GetHandle(), 9u);
  EXPECT_EQ(list.GetColorBufferInfo(2)->GetHandle(), kNone);

  Qo::Game::Common::FrameCanvasHelper helper;
  // A helper without a table answers with no canvas, so a lookup before Create is allowed.
  EXPECT_EQ(helper.GetHandleCB(Qo::Game::Common::RENDER_COLOR_BUFFER_MAIN_SCENE), kNone);
  helper.Create(Qo::Game::Common::RenderColorBufferId{2}, Qo::Game::Common::RenderDepthBufferId{1});
  EXPECT_EQ(helper.GetHandleDB(Qo::Game::Common::RENDER_DEPTH_BUFFER_VFX_OBJECT), kNone);
  // An id without an entry makes no canvas.
  const size_t live = Qo::Eva::EmCanvasPortfolio::GetInstance()->GetLiveCount();
  // Add reports the failure with a nonzero result. The unchanged live count shows that no engine
  // canvas is left behind without an entry to release it through.
  EXPECT_NE(helper.Add(Qo::Game::Common::RENDER_COLOR_BUFFER_MAIN_FRAME, "Main Frame", {0, 0, 1, 0, 0, {0, 0}}), 0);
  EXPECT_EQ(Qo::Eva::EmCanvasPortfolio::GetInstance()->GetLiveCount(), live);
  helper.Release(false);
}

TEST(CanvasInfo, NamesKeepAtMost32Chars) {
  Qo::RenderPass::CanvasInfo info;
  EXPECT_EQ(info.GetHandle(), kNone);
  // 37 characters go in; the first 32 fill the field and "-tail" is cut off.
  info.SetName("0123456789abcdef0123456789ABCDEF-tail");
  EXPECT_EQ(std::string(info.GetName(), 32), "0123456789abcdef0123456789ABCDEF");
  // A shorter name over a longer one: the 7 letters must be followed by 25 zeros, with nothing
  // left of the earlier name.
  info.SetName("Reflect");
  // The explicit length is needed, as a string built from the literal alone would end at its first
  // zero.
  const std::string expected("Reflect\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 32);
  EXPECT_EQ(std::string(info.GetName(), 32), expected) << "the rest is zero-filled";
}

}  // namespace
}  // namespace rptest

namespace rptest {
namespace {

// The block count is taken before the inner scope and compared after it, when all three helpers
// have been destroyed. An array that was leaked would leave the count higher.
TEST(CanvasInfoList, CopiesOwnTheirArrays) {
  const size_t blocks = Qo::HeapDebug::GetLiveBlockCount();
  {
    Qo::Game::Common::FrameCanvasHelper helper;
    helper.Create(Qo::Game::Common::RenderColorBufferId{3}, Qo::Game::Common::RenderDepthBufferId{1});
    Qo::RenderPass::CanvasInfo info;
    info.SetName("Main Scene");
    info.SetHandle(42);
    helper.GetCanvasInfoList().SetColorBufferInfo(2, info);

    Qo::Game::Common::FrameCanvasHelper copy(helper);
    Qo::Game::Common::FrameCanvasHelper assigned;
    // Assigns to a helper that has no arrays yet, a separate path from the copy constructor above.
    assigned = helper;
    for (const auto* table : {&copy, &assigned}) {
      EXPECT_EQ(table->GetHandleCB(Qo::Game::Common::RenderColorBufferId{2}), 42u);
      // Equal handles at different addresses prove a deep copy. With a shared array, two helpers
      // would free the same block.
      EXPECT_NE(table->GetCanvasInfoList().GetColorBufferInfo(2), helper.GetCanvasInfoList().GetColorBufferInfo(2));
    }
    // Each frees its own arrays when it goes.
  }
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), blocks);
}

}  // namespace
}  // namespace rptest
