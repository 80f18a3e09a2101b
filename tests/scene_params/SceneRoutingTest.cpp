// The scene's full-screen blur and light-shaft source, which live in the post-effect bridge's
// per-screen states.
#include <gtest/gtest.h>

#include "SceneFixture.h"
#include "postfx/PostFxInterface.h"
#include "postfx/PostFxStateMgr.h"

namespace scenetest {
namespace {

using Qo::PostFx::PostFxInterface;
using Qo::PostFx::PostFxState_Pelta;

struct SceneRoutingTest : SceneFixture {
  // The bridge again, with `screens` screens.
  void UseScreens(unsigned screens) {
    // Released at once: a deferred release would be revived with the old count.
    PostFxInterface::GetInstancePtr()->Finalize(1);
    frame->FinalizePostFx();
    frame->InitializePostFx(60.0f, screens);
    ASSERT_NE(Manager(), nullptr);
    ASSERT_EQ(Manager()->getCount(), screens);
  }
  static Qo::PostFx::PostFxPeltaStateMgr* Manager() {
    PostFxInterface* bridge = PostFxInterface::GetInstancePtr();
    return bridge != nullptr ? bridge->GetPeltaPostFxStateMgr() : nullptr;
  }
  static PostFxState_Pelta State(unsigned screen) {
    PostFxState_Pelta state;
    Manager()->getState(state, screen);
    return state;
  }
};

TEST_F(SceneRoutingTest, FullScreenBlurPerScreen) {
  UseScreens(3);
  Scene& s = MakeScene();
  s.SetFullScreenBlur({5, 2.5f}, 1);
  EXPECT_EQ(State(1).gaussianBlurEnable, 1) << "stored as a switch";
  EXPECT_EQ(State(1).gaussianBlurStrength, 2.5f);
  EXPECT_EQ(State(0).gaussianBlurEnable, 0);
  EXPECT_EQ(State(2).gaussianBlurEnable, 0);

  PostFxState_Pelta other = State(2);
  other.gaussianBlurEnable = 1;
  other.gaussianBlurStrength = 0.75f;
  Manager()->setState(other, 2);
  C::FullScreenBlurParam out{9, 9.0f};
  s.GetFullScreenBlur(out, 2);
  EXPECT_EQ(out.enable, 1);
  EXPECT_EQ(out.amount, 0.75f);
  EXPECT_EQ(s.IsFullScreenBlurEnabled(2), 1);
  EXPECT_EQ(s.IsFullScreenBlurEnabled(0), 0);

  s.SetFullScreenBlur({0, 1.0f}, 1);
  EXPECT_EQ(State(1).gaussianBlurEnable, 0);
  EXPECT_EQ(State(1).gaussianBlurStrength, 1.0f);
  // The rest of the screen's state goes back as it was read.
  EXPECT_EQ(State(1).lightShaftPosition, (EmVector{0, 0, 0, 1}));

  // Beyond the count: default reads, dropped writes.
  s.SetFullScreenBlur({1, 4.0f}, 3);
  s.GetFullScreenBlur(out, 3);
  EXPECT_EQ(out.enable, 0);
  EXPECT_EQ(out.amount, 0.0f);
  EXPECT_EQ(s.IsFullScreenBlurEnabled(3), 0);
  for (unsigned screen = 0; screen < 3; ++screen) EXPECT_NE(State(screen).gaussianBlurStrength, 4.0f) << screen;
}

TEST_F(SceneRoutingTest, LightShaftSourceOnEveryScreen) {
  UseScreens(3);
  Scene& s = MakeScene();
  PostFxState_Pelta first = State(0);
  first.lightShaftIntensity = 0.5f;
  Manager()->setState(first, 0);

  const EmVector source{10, 20, -30, 1};
  s.SetLightShaftSourcePosition(source);
  for (unsigned screen = 0; screen < 3; ++screen) EXPECT_EQ(State(screen).lightShaftPosition, source) << screen;
  EXPECT_EQ(State(0).lightShaftIntensity, 0.5f) << "only the source changes";

  PostFxState_Pelta zero = State(0);
  zero.lightShaftPosition = {1, 2, 3, 1};
  Manager()->setState(zero, 0);
  EmVector out{};
  s.GetLightShaftSourcePosition(out);
  EXPECT_EQ(out, (EmVector{1, 2, 3, 1})) << "screen 0's";
}

// Without the frame or its bridge every routed member does nothing and answers 0.
TEST_F(SceneRoutingTest, NothingWithoutTheBridge) {
  Scene& s = MakeScene();
  frame->FinalizePostFx();
  frame->Finalize();
  ASSERT_EQ(frame->IsInitialized(), 0);
  C::FullScreenBlurParam out{7, 7.0f};
  s.SetFullScreenBlur({1, 1.0f}, 0);
  s.GetFullScreenBlur(out, 0);
  EXPECT_EQ(out.enable, 7);
  EXPECT_EQ(out.amount, 7.0f);
  EXPECT_EQ(s.IsFullScreenBlurEnabled(0), 0);
  s.SetLightShaftSourcePosition({1, 1, 1, 1});
  EmVector source{7, 7, 7, 7};
  s.GetLightShaftSourcePosition(source);
  EXPECT_EQ(source, (EmVector{7, 7, 7, 7}));
}

}  // namespace
}  // namespace scenetest
