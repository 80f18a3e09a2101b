/*
 * Checks how the canvas portfolio creates, resizes, removes and binds canvases, by looking at its
 * records and at recorded commands instead of pixels. Creation returns a handle, and the later
 * calls name the canvas by it until it is removed. Bindings are followed through to the command
 * log and the device's state shadow, while refused ones must leave the log unchanged. The
 * portfolio and the client size are shared between tests, so the fixture resets the portfolio
 * before and after each one and sets a known client area.
 */
#include <gtest/gtest.h>

#include "DebugReports.h"
#include "EngineFixture.h"
#include "qocore/Canvas.h"
#include "qocore/Framework.h"

namespace {

using Qo::Eva::EmCanvas;
using Qo::Eva::EmCanvasDesc;
using Qo::Eva::EmCanvasPortfolio;
using Qo::Eva::EmResult;
using Qo::Eva::Opcode;

// Plays two parts: creation returns it on failure, and the binding calls accept it, like 0, as a
// request to unbind.
constexpr uint32_t kNone = EmCanvasPortfolio::kNone;

// The portfolio is a singleton, so live canvases, injected failures or a changed screen scale
// could otherwise leak from one test into the next. The tests' expected sizes rest on the 1920 by
// 1080 client area set here.
struct CanvasTest : qotest::EngineFixture {
  void SetUp() override {
    qotest::EngineFixture::SetUp();
    portfolio = EmCanvasPortfolio::GetInstance();
    portfolio->Reset();
    ASSERT_TRUE(Qo::Afx::IFramework::GetInstance()->SetClientSize(1920, 1080));
  }
  void TearDown() override {
    portfolio->Reset();
    Qo::Afx::IFramework::GetInstance()->SetClientSize(1280, 720);
  }
  // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. A
  // failed creation is therefore reported, but the caller still carries on with the returned
  // handle.
  uint32_t Create(const EmCanvasDesc& desc) {
    EmResult result = 1;
    const uint32_t handle = portfolio->CreateAddCanvas(desc, result);
    EXPECT_EQ(result, 0);
    return handle;
  }
  EmCanvasPortfolio* portfolio = nullptr;
};

TEST_F(CanvasTest, SizeClassesGiveTheirPixelSizes) {
  // Classes 1, 2 and 3 divide the client area by 1, 2 and 4, so 1920x1080 becomes 960x540 and
  // 480x270. Class 0 takes the width and height from the description.
  const struct {
    EmCanvasDesc desc;
    uint32_t width, height;
  } cases[] = {
      {{0, 0, 1, 0, 0, {}}, 1920, 1080},  // full client area
      {{0, 1, 2, 0, 0, {}}, 960, 540},    // half
      {{0, 0, 3, 0, 0, {}}, 480, 270},    // quarter
      {{2, 7, 1, 0, 0, {}}, 1920, 1080},  // depth canvases alike
      {{3, 7, 3, 0, 0, {}}, 480, 270},
      {{0, 0, 0, 640, 45, {}}, 640, 45},  // explicit sizes ignore the client area
      {{2, 9, 0, 2048, 2048, {}}, 2048, 2048},
  };
  for (const auto& c : cases) {
    const uint32_t handle = Create(c.desc);
    EXPECT_NE(handle, 0u);
    EXPECT_NE(handle, kNone);
    EmCanvas* canvas = portfolio->GetCanvas(handle);
    ASSERT_NE(canvas, nullptr);
    uint32_t w = 0, h = 0, tw = 0, th = 0;
    canvas->GetPixelSizeRT(w, h);
    canvas->GetPixelSizeTex(tw, th);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(tw, c.width);
    EXPECT_EQ(th, c.height);
    // Kinds 2 and 3 both count as depth; kind 0 is colour.
    EXPECT_EQ(canvas->IsDepth(), c.desc.kind != 0);
  }
}

TEST_F(CanvasTest, InvalidDescriptionsAreRefused) {
  // Each row breaks one rule and is otherwise acceptable, so a refusal can be traced to that rule.
  const EmCanvasDesc cases[] = {
      {1, 0, 1, 0, 0, {}},        // unknown kind
      {0, 7, 1, 0, 0, {}},        // depth format on a colour canvas
      {2, 0, 1, 0, 0, {}},        // colour format on a depth canvas
      {0, 5, 1, 0, 0, {}},        // unknown format
      {0, 0, 4, 0, 0, {}},        // unknown size class
      {0, 0, 0, 0, 16, {}},       // explicit size without width
      {0, 0, 0, 16, 0, {}},       // ... without height
      {0, 0, 0, 100000, 16, {}},  // beyond any texture
      {0, 0, 1, 0, 0, {1, 0}},    // reserved words must be 0
  };
  for (const EmCanvasDesc& desc : cases) {
    EmResult result = 0;
    EXPECT_EQ(portfolio->CreateAddCanvas(desc, result), kNone);
    EXPECT_EQ(result, Qo::Eva::kCanvasInvalidDesc);
  }
  // Zero is exact because SetUp emptied the portfolio; a refused description must not leave a
  // canvas behind.
  EXPECT_EQ(portfolio->GetLiveCount(), 0u);
}

TEST_F(CanvasTest, RecreateKeepsTheHandleAndRemoveEndsIt) {
  const uint32_t shadow = Create({0, 1, 0, 2048, 2048, {}});
  EmCanvas* canvas = portfolio->GetCanvas(shadow);
  EmResult result = 1;
  portfolio->RecreateCanvas(shadow, {0, 1, 0, 1, 1, {}}, result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(portfolio->GetCanvas(shadow), canvas);  // the same object, resized
  uint32_t w = 0, h = 0;
  canvas->GetPixelSizeRT(w, h);
  EXPECT_EQ(w, 1u);
  EXPECT_EQ(h, 1u);

  // A failed recreation leaves the canvas as it was.
  portfolio->RecreateCanvas(shadow, {0, 7, 0, 4, 4, {}}, result);
  // Format 7 does not fit a colour canvas. The refusal must come before the new size is applied,
  // so the width below stays 1 and does not become 4.
  EXPECT_EQ(result, Qo::Eva::kCanvasInvalidDesc);
  canvas->GetPixelSizeRT(w, h);
  EXPECT_EQ(w, 1u);

  EXPECT_TRUE(portfolio->Remove(shadow, false));
  EXPECT_EQ(portfolio->GetCanvas(shadow), nullptr);  // asking names nothing dead
  {
    // A second removal and a recreation name a canvas that is gone; 0 and kNone name none.
    debugchecks::ExpectDebugReports dead(debugchecks::kDeadHandle, 2);
    EXPECT_FALSE(portfolio->Remove(shadow, false));
    portfolio->RecreateCanvas(shadow, {0, 1, 0, 8, 8, {}}, result);
    EXPECT_FALSE(portfolio->Remove(0, false));
    EXPECT_FALSE(portfolio->Remove(kNone, false));
  }
  // Written by the re-creation inside the block, since the removals take no result argument.
  EXPECT_EQ(result, Qo::Eva::kCanvasUnknownHandle);
  // Handles are not reused.
  EXPECT_NE(Create({0, 1, 0, 8, 8, {}}), shadow);

  EmCanvasPortfolio::CanvasRecord record{};
  // The record outlives its canvas. Its re-creation count is 1 because only the resize to 1x1
  // succeeded; the bad format and the dead handle did not count.
  ASSERT_TRUE(portfolio->GetRecord(shadow, record));
  EXPECT_FALSE(record.alive);
  EXPECT_EQ(record.created, 1u);
  EXPECT_EQ(record.recreated, 1u);
  EXPECT_EQ(record.removed, 1u);
  EXPECT_EQ(record.width, 1u);
  EXPECT_FALSE(portfolio->GetRecord(0, record));
}

TEST_F(CanvasTest, InjectedFailuresHitTheChosenCall) {
  // Creations and re-creations share one count: the first creation is call 1, the re-creation is
  // call 2 and fails, and the second creation is call 3 and succeeds again.
  portfolio->FailNthCall(2);
  EmResult first = 1, second = 0, third = 1;
  const uint32_t a = portfolio->CreateAddCanvas({0, 0, 1, 0, 0, {}}, first);
  portfolio->RecreateCanvas(a, {0, 0, 2, 0, 0, {}}, second);
  const uint32_t c = portfolio->CreateAddCanvas({0, 0, 1, 0, 0, {}}, third);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, Qo::Eva::kCanvasInjectedFailure);
  EXPECT_EQ(third, 0);
  EmCanvasPortfolio::CanvasRecord record{};
  ASSERT_TRUE(portfolio->GetRecord(a, record));
  EXPECT_EQ(record.recreated, 0u);
  // Still the full client width; size class 2 would have made it 960.
  EXPECT_EQ(record.width, 1920u);

  // Unlike the single failure above, this stays in force until it is switched off.
  portfolio->FailAllCalls(true);
  EmResult result = 0;
  EXPECT_EQ(portfolio->CreateAddCanvas({0, 0, 1, 0, 0, {}}, result), kNone);
  EXPECT_LT(result, 0);
  portfolio->FailAllCalls(false);
  EXPECT_NE(c, kNone);
  // The canvases behind a and c; the refused creation added none.
  EXPECT_EQ(portfolio->GetLiveCount(), 2u);
}

TEST_F(CanvasTest, BindingRecordsCanvasHandles) {
  const uint32_t colour = Create({0, 0, 1, 0, 0, {}});
  const uint32_t depth = Create({2, 7, 1, 0, 0, {}});
  EXPECT_EQ(portfolio->SetRenderTarget(draw, 0, colour), 0);
  portfolio->GetCanvas(depth)->SetDepthStencil(draw);
  EXPECT_EQ(portfolio->SetTexture(draw, 3, depth), 0);  // a depth canvas is read as a texture
  EXPECT_EQ(portfolio->SetTexture(draw, 4, 0), 0);      // 0 and 0xFFFFFFFF unbind
  EXPECT_EQ(portfolio->SetVertexTexture(draw, 1, kNone), 0);
  EXPECT_EQ(portfolio->SetRenderTarget(draw, 1, kNone), 0);

  const auto& state = device->GetStateShadow();
  EXPECT_FALSE(state.backBufferTargets);
  EXPECT_EQ(state.targetCanvases[0], colour);
  EXPECT_EQ(state.targetCanvases[1], 0u);
  EXPECT_EQ(state.depthCanvas, depth);
  // The operands are slot then handle, except for the depth stencil, which has no slot and carries
  // its handle first. Unbinding is logged as handle 0 even when kNone was passed, as slot 1 shows.
  const struct {
    Opcode opcode;
    int64_t a, b;
  } expected[] = {{Opcode::SetCanvasRenderTarget, 0, colour}, {Opcode::SetCanvasDepthStencil, depth, 0},
                  {Opcode::SetCanvasTexture, 3, depth},       {Opcode::SetCanvasTexture, 4, 0},
                  {Opcode::SetCanvasVertexTexture, 1, 0},     {Opcode::SetCanvasRenderTarget, 1, 0}};
  ASSERT_EQ(Log().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(Log()[i].opcode, expected[i].opcode) << i;
    EXPECT_EQ(Log()[i].i[0], expected[i].a) << i;
    EXPECT_EQ(Log()[i].i[1], expected[i].b) << i;
  }

  // A plain surface bound afterwards replaces the canvas.
  device->ResetRenderTarget();
  // Resetting the render target clears the depth canvas too, not just target 0.
  EXPECT_EQ(device->GetStateShadow().targetCanvases[0], 0u);
  EXPECT_EQ(device->GetStateShadow().depthCanvas, 0u);
}

TEST_F(CanvasTest, BadBindingsAreRefused) {
  const uint32_t colour = Create({0, 0, 1, 0, 0, {}});
  const uint32_t depth = Create({2, 7, 1, 0, 0, {}});
  const uint32_t removed = Create({0, 0, 1, 0, 0, {}});
  portfolio->Remove(removed, false);
  // Taken after the setup, so any command logged by a refused binding would show as a difference.
  const size_t logged = Log().size();
  EXPECT_EQ(portfolio->SetRenderTarget(draw, 0, depth), -1);
  EXPECT_EQ(portfolio->SetDepthStencil(draw, colour), -1);
  // Slots are checked at both ends: 3 and -1 are outside the render targets, and 16 is outside the
  // textures.
  EXPECT_EQ(portfolio->SetRenderTarget(draw, 3, colour), -1);
  EXPECT_EQ(portfolio->SetRenderTarget(draw, -1, colour), -1);
  EXPECT_EQ(portfolio->SetTexture(draw, 16, colour), -1);
  {
    // A removed handle and one never handed out; the refusals above and below name live canvases.
    debugchecks::ExpectDebugReports dead(debugchecks::kDeadHandle, 2);
    EXPECT_EQ(portfolio->SetTexture(draw, 0, removed), -1);
    EXPECT_EQ(portfolio->SetTexture(draw, 0, 12345), -1);
  }
  EXPECT_EQ(portfolio->SetTexture(nullptr, 0, colour), -1);
  portfolio->GetCanvas(colour)->SetTexture(draw, -1);
  EXPECT_EQ(Log().size(), logged);
  // Nine bindings are refused above but eight are counted, which fits the one with a null draw
  // context going uncounted.
  EXPECT_EQ(Refused(), 8u);
}

// 1024 stands for a scale of 1, so 512 is a half and 768 three quarters. A zero is refused and the
// earlier pair stays in force.
TEST_F(CanvasTest, ScreenScaleInUnitsOf1024) {
  uint32_t sx = 0, sy = 0;
  portfolio->GetScreenScale(sx, sy);
  EXPECT_EQ(sx, 1024u);
  EXPECT_EQ(sy, 1024u);
  EXPECT_TRUE(portfolio->SetScreenScale(512, 768));
  EXPECT_FALSE(portfolio->SetScreenScale(0, 768));
  portfolio->GetScreenScale(sx, sy);
  EXPECT_EQ(sx, 512u);
  EXPECT_EQ(sy, 768u);
}

}  // namespace
