// The translucent effects' pixels on the software device: the host draws a half-transparent quad
// into "HUD Chara Edgeline Map" under "renderVfxTranslucentDraw", "renderVfxTranslucentApply"
// blends it into "Main Scene" only where the quad marked the stencil, and "renderVfxClear" leaves
// the map empty. The reference is computed here from the colours the host drew.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "VfxProcsFixture.h"
#include "qocore/DrawUtil.h"

namespace {

constexpr uint32_t kMainScene = 0, kEdgeLineMap = 6;

struct PixelTest : vfxtest::VfxProcsFixture {
  // The pictures of these procedures go to test-images/vfxprocs/.
  static void Save(const Image& image, const std::string& name) {
    std::error_code error;
    std::filesystem::create_directories(testimage::Folder().parent_path() / "vfxprocs", error);
    SavePicture(image, "../vfxprocs/" + name);
  }
  // A pixel rectangle of one colour at depth 0.
  static void DrawColour(Qo::Eva::EmDrawContext* context, float x, float y, float w, float h, uint32_t argb) {
    Qo::Eva::EmDrawUtil::DrawFillRect2D(context, x, y, w, h, argb, argb, argb, argb, 0.0f);
  }
};

// One channel (shift 0, 8, 16 or 24 of an engine colour) of src over dst with src's alpha, the
// blend the composite's State sets for colour and alpha alike.
double Over(uint32_t src, uint32_t dst, int shift) {
  const double a = ((src >> 24) & 0xFFu) / 255.0;
  return ((src >> shift) & 0xFFu) * a + ((dst >> shift) & 0xFFu) * (1.0 - a);
}

TEST_F(PixelTest, TranslucentEffectsBlendOnlyWhereTheyDrew) {
  StartWith({}, 0);
  // Left and right halves of the scene, and the effect's quad over both.
  constexpr uint32_t kLeft = 0xFF2080C0u, kRight = 0xFFC04010u, kQuad = 0x80F0F030u;
  constexpr float kQuadX = 16.0f, kQuadY = 8.0f, kQuadW = 32.0f, kQuadH = 20.0f;
  auto inQuad = [&](uint32_t x, uint32_t y) {
    return x >= kQuadX && x < kQuadX + kQuadW && y >= kQuadY && y < kQuadY + kQuadH;
  };
  // What the map held before: it must reach neither the scene nor survive the frame.
  FillCanvas(ColourHandle(kEdgeLineMap), [](uint32_t x, uint32_t y) { return 0x60000000u | (x * 4) << 8 | y * 7; });

  PlayFrame([&](Qo::Eva::EmDrawContext* context) {
    Qo::Eva::EmGeDeviceContext* device = context->GetGDC();
    // The effect, under "renderVfxTranslucentDraw".
    device->ApplyPrioritySet(0, 45, 1, 1);
    DrawColour(context, kQuadX, kQuadY, kQuadW, kQuadH, kQuad);
    // The scene behind it, drawn straight into "Main Scene" after the effects' passes and before
    // their composite, so that nothing else of the frame touches it in between.
    device->ApplyPrioritySet(0, 46, 15, 1);
    Canvas(ColourHandle(kMainScene))->SetRenderTarget(context, 0);
    device->ApplyRenderTarget();
    device->SetStencilBufferState(0);
    device->SetZBufferState(0, 0);
    DrawColour(context, 0.0f, 0.0f, kWidth / 2.0f, kHeight, kLeft);
    DrawColour(context, kWidth / 2.0f, 0.0f, kWidth / 2.0f, kHeight, kRight);
    device->ApplyPrioritySet(0, 0, 0, 0);
  });

  const Image mainScene = ReadCanvas(ColourHandle(kMainScene));
  ASSERT_EQ(mainScene.width, kWidth);
  ASSERT_EQ(mainScene.height, kHeight);
  Image reference = mainScene;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint32_t behind = x < kWidth / 2 ? kLeft : kRight;
      uint32_t want = 0;
      for (const int shift : {0, 8, 16, 24}) {
        const double channel = inQuad(x, y) ? Over(kQuad, behind, shift) : ((behind >> shift) & 0xFFu);
        want |= static_cast<uint32_t>(std::lround(channel)) << shift;
      }
      reference.texels[static_cast<size_t>(y) * kWidth + x] = rptest::TexelOf(want);
    }
  }
  Save(mainScene, "translucent_apply_main_scene");
  Save(reference, "translucent_apply_reference");
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint32_t got = mainScene.At(x, y), want = reference.At(x, y);
      for (const int shift : {0, 8, 16, 24}) {
        const int diff = std::abs(static_cast<int>((got >> shift) & 0xFFu) - static_cast<int>((want >> shift) & 0xFFu));
        ASSERT_LE(diff, 1) << "at " << x << ", " << y << " channel " << shift / 8
                           << (inQuad(x, y) ? " inside" : " outside") << " the quad";
      }
    }
  }

  const Image map = ReadCanvas(ColourHandle(kEdgeLineMap));
  Save(map, "translucent_edge_line_map_after_clear");
  for (uint32_t y = 0; y < map.height; ++y)
    for (uint32_t x = 0; x < map.width; ++x) ASSERT_EQ(map.At(x, y), 0u) << "map at " << x << ", " << y;
}

}  // namespace
