// The background procedures' pixels on the software device, against references computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "BgProcsFixture.h"
#include "qocore/Technique.h"
#include "renderpass/framework/DrawRectangle.h"

namespace {

using bgtest::BgFillParam;
using rptest::GameRenderPassTargetState;
using rptest::SimEvent;
using rptest::SimEventKind;

constexpr int32_t kVertexColourTechnique = 50;

struct PixelTest : bgtest::BgProcsFixture {
  // The pictures of these procedures go to test-images/sceneprocs/.
  static void Save(const Image& image, const std::string& name) {
    std::error_code error;
    std::filesystem::create_directories(testimage::Folder().parent_path() / "sceneprocs", error);
    SavePicture(image, "../sceneprocs/" + name);
  }
  static uint32_t TargetOfDrawAt(const std::vector<SimEvent>& events, int32_t subScene, int32_t pass) {
    for (const SimEvent& e : events) {
      if (e.kind == SimEventKind::Draw && e.command.priority.subScene == subScene && e.command.priority.pass == pass)
        return e.state.render.targetCanvases[0];
    }
    ADD_FAILURE() << "no draw at " << subScene << ", " << pass;
    return rptest::kNone;
  }
  // The host's character quad: the left `width` columns in `argb`, drawn under "Chara Begin".
  static void DrawCharacter(Qo::Eva::EmDrawContext* context, float width, uint32_t argb) {
    context->GetGDC()->ApplyPrioritySet(0, 28, 5, 1);
    Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(context, kVertexColourTechnique);
    Qo::RenderPass::DrawRectangleColor(context, kWidth, kHeight, width, kHeight, 0.0f, 0.0f, argb);
  }
};

// "BGTransparent" clears its low-resolution targets to the target state's colour, each channel
// clamped to 0..255 and NaN taken as 0.
TEST_F(PixelTest, BgTransparentClearColourPacking) {
  GameRenderPassTargetState target;
  target.bgColor[0] = 1.5f;
  target.bgColor[1] = -0.2f;
  target.bgColor[2] = std::numeric_limits<float>::quiet_NaN();
  target.bgColor[3] = 0.5f;
  SetTargetState(target);
  scene->SetBgTransparent(1);
  StartWith({}, 0);
  const auto events = PlayFrame();
  uint32_t lowRez = rptest::kNone;
  for (const SimEvent& e : events) {
    if (e.kind == SimEventKind::Clear && e.command.priority.subScene == 25) lowRez = e.state.render.targetCanvases[0];
  }
  ASSERT_EQ(lowRez, ColourHandle(215)) << "\"LowRez\" is the cleared target";
  const Image image = ReadCanvas(lowRez);
  Save(image, "bg_transparent_clear");
  // alpha trunc(0.5 x 255) = 127, red 255, green 0, blue 0.
  const uint32_t want = rptest::TexelOf(0x7FFF0000u);
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) ASSERT_EQ(image.At(x, y), want) << x << ", " << y;
}

// "BG Fill" in a plain mode fills its target with each enabled record's colour outside the
// characters, the per-screen record after the global one, and leaves the frame's default blend.
TEST_F(PixelTest, BgFillPlainModeOutsideTheCharacters) {
  BgFillParam global;
  global.enable = 1;
  global.mode = 0;
  global.blendType = 0;
  global.reserved = static_cast<int32_t>(0xFF2040C0u);
  scene->SetBgFill(global);
  BgFillParam perScreen = global;
  perScreen.reserved = static_cast<int32_t>(0xFFC08020u);
  perScreen.blendType = 1;  // a blend other than the frame's default, opaque at alpha 255
  scene->SetBgFillPe(perScreen, 0);
  StartWith({}, 0);
  constexpr float kCharaWidth = 20.0f;
  const uint32_t chara = 0xFF00FF00u;
  const auto events = PlayFrame([&](Qo::Eva::EmDrawContext* context) {
    DrawCharacter(context, kCharaWidth, chara);
    context->GetGDC()->ApplyPrioritySet(0, 41, 1, 1);
    Qo::StandIn::RecordHostDraw(context, 4101);
  });
  const uint32_t target = TargetOfDrawAt(events, 41, 0);
  ASSERT_NE(target, rptest::kNone);
  const Image image = ReadCanvas(target);
  Save(image, "bg_fill_plain");
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint32_t want = x < kCharaWidth ? chara : 0xFFC08020u;
      ASSERT_EQ(image.At(x, y), rptest::TexelOf(want)) << x << ", " << y;
    }
  }
  int fills = 0;
  for (const SimEvent& e : events) {
    if (e.kind == SimEventKind::Draw && e.command.priority.subScene == 41) ++fills;
  }
  EXPECT_EQ(fills, 2);
  bool marked = false;
  for (const SimEvent& e : events) {
    if (e.kind != SimEventKind::HostDraw || e.command.i[0] != 4101) continue;
    marked = true;
    EXPECT_EQ(e.state.render.blend[0], 0x1220122u);
    EXPECT_EQ(e.state.render.blend[1], 0x1220122u);
  }
  EXPECT_TRUE(marked);
}

// "Far BG Reset" puts the depth back to exactly 1.0 wherever neither the characters (bit 0x80) nor
// the opaque stage (bit 0x40, with the far background on) stand, and nowhere else.
TEST_F(PixelTest, FarBgResetWritesFarDepthOutsideCharactersAndStage) {
  bgtest::FarBgParam param;
  param.enable = 1;
  scene->SetFarBg(param);
  StartWith({}, 0);
  constexpr float kCharaRight = 16.0f, kStageLeft = 40.0f;
  constexpr int32_t kPositionDepthTechnique = 5;
  const auto events = PlayFrame([&](Qo::Eva::EmDrawContext* context) {
    Qo::Eva::EmGeDeviceContext* device = context->GetGDC();
    Qo::Eva::EmTechniqueContainer* techniques = Qo::Eva::EmTechniqueContainer::GetInstance();
    // Before the characters: depth 0.5 everywhere, so that a far depth can only come from the reset.
    device->ApplyPrioritySet(0, 27, 5, 1);
    techniques->ApplyTechnique(context, kPositionDepthTechnique);
    device->SetZTestFunc(8);
    Qo::RenderPass::DrawRectanglePositionDepth(context, kWidth, kHeight, kWidth, kHeight, 0.5f, 1, 1);
    device->SetZTestFunc(4);
    DrawCharacter(context, kCharaRight, 0xFF00FF00u);
    // The opaque stage on the right, under "StageMainOpaqueBegin".
    device->ApplyPrioritySet(0, 28, 12, 1);
    techniques->ApplyTechnique(context, kPositionDepthTechnique);
    Qo::RenderPass::DrawRectangleBase(context, kWidth, kHeight, kWidth - kStageLeft, kHeight, kStageLeft, 0.0f);
  });
  uint32_t depth = 0;
  for (const SimEvent& e : events) {
    if (e.kind == SimEventKind::Draw && e.command.priority.subScene == 30 && e.command.priority.pass == 15)
      depth = e.state.render.depthCanvas;
  }
  ASSERT_NE(depth, 0u) << "\"Far BG Reset\" drew nothing";
  const Image image = ReadCanvas(depth);
  ASSERT_EQ(image.width, kWidth);
  Image picture = image;
  for (uint32_t& t : picture.texels) {
    const uint32_t grey = (t & 0xFFFFFFu) >> 16;
    t = 0xFF000000u | grey << 16 | grey << 8 | grey;
  }
  Save(picture, "far_bg_reset_depth");
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const bool masked = x < kCharaRight || x >= kStageLeft;
      const uint32_t d = image.At(x, y) & 0xFFFFFFu;
      if (masked) {
        ASSERT_NE(d, 0xFFFFFFu) << "far depth under the mask at " << x << ", " << y;
      } else {
        ASSERT_EQ(d, 0xFFFFFFu) << "no far depth at " << x << ", " << y;
      }
    }
  }
}

}  // namespace
