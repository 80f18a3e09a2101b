/*
 * Feeds the resolution manager pinned frame times and checks the level it settles on and the size
 * that level gives. A frame pins the framework's shared timer and then calls Update, which raises
 * a fractional level after slow frames and lowers it after fast ones; the getters report whole
 * levels. GetCurrentResolution answers with what an earlier Update stored, while
 * GetLeveledResolution works a size out from the parameters and the level it is given.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "qocore/Framework.h"
#include "renderpass/DynamicResolutionMgr.h"

namespace {

using Qo::Game::Common::DynamicResolutionMgr;
using Parameters = DynamicResolutionMgr::Parameters;

struct Resolution {
  unsigned int width = 0, height = 0;
  bool operator==(const Resolution&) const = default;
};

// gtest finds this through argument-dependent lookup, so it must stay in the namespace of
// Resolution; a failed check then prints 1840 x 1036.
void PrintTo(const Resolution& r, std::ostream* os) { *os << r.width << " x " << r.height; }

struct DynamicResolutionTest : ::testing::Test {
  // The pinned time lives in the framework's timer and not in the fixture, so without this it
  // would carry over into the next test.
  void TearDown() override { Qo::Afx::IFramework::GetInstance()->GetFrameTimer()->Unpin(); }

  // One frame of `seconds` as the engine measures it.
  void Frame(float seconds, unsigned int screen = 0) {
    // Pinned before Update, which works from the timer's value. A failed ASSERT leaves only this
    // helper, not the calling test.
    ASSERT_TRUE(Qo::Afx::IFramework::GetInstance()->GetFrameTimer()->PinElapsedTime(seconds));
    manager.Update(screen);
  }
  Resolution Current(unsigned int screen = 0) const {
    Resolution r;
    manager.GetCurrentResolution(r.width, r.height, screen);
    return r;
  }

  DynamicResolutionMgr manager;
};

TEST_F(DynamicResolutionTest, LevelsShrinkByStepsDownToTheMinimumAndRoundUpToEvenSizes) {
  Parameters small;
  small.baseWidth = 64;
  small.baseHeight = 36;
  Parameters huge;  // level x step wraps 32 bits
  // So many levels keep level 16 from being clamped. 16 x 0x10000000 is 2^32, which in 32 bits
  // would wrap to 0 and leave the width at 1920 instead of the minimum of 16.
  huge.levelNum = 0xFFFFFFFFu;
  huge.widthStep = 0x10000000u;

  // A level takes 16 off the default width and 9 off the height before rounding: level 5 gives
  // 1920 - 80 = 1840 and 1080 - 45 = 1035, raised to 1036. Level 500 is held at level 39, where
  // 729 becomes 730.
  const struct {
    const char* name;
    Parameters params;
    unsigned int level, divisor;
    Resolution expected;
  } cases[] = {
      {"level 0", {}, 0, 1, {1920, 1080}},
      {"level 1", {}, 1, 1, {1904, 1072}},
      {"level 5, odd height raised", {}, 5, 1, {1840, 1036}},
      {"level 20", {}, 20, 1, {1600, 900}},
      {"last level", {}, 39, 1, {1296, 730}},
      {"beyond the last level", {}, 500, 1, {1296, 730}},
      {"divisor 2", {}, 1, 2, {952, 536}},
      {"minimum reached", small, 10, 1, {16, 10}},
      {"no wrap of level x step", huge, 16, 1, {16, 1080 - 16 * 9}},
  };
  for (const auto& c : cases) {
    DynamicResolutionMgr mgr;
    mgr.SetParameters(c.params);
    Resolution r;
    mgr.GetLeveledResolution(r.width, r.height, c.level, c.divisor);
    EXPECT_EQ(r, c.expected) << c.name;
  }

  // A divisor of 0 must leave both outputs as they were.
  Resolution untouched{7, 7};
  manager.GetLeveledResolution(untouched.width, untouched.height, 1, 0);
  EXPECT_EQ(untouched, (Resolution{7, 7}));
}

TEST_F(DynamicResolutionTest, ASlowFrameRaisesTheLevelByAtMostFiveAndFastFramesLowerItSlowly) {
  EXPECT_EQ(Current(), (Resolution{0, 0}));

  // 0.020 s asks for ln(0.75) / ln(0.98432) = 18.2 levels, limited to 5.
  Frame(0.020f);
  EXPECT_EQ(manager.GetCurrentLevel(0), 5u);
  EXPECT_EQ(manager.GetPreviousLevel(0), 0u);
  EXPECT_EQ(Current(), (Resolution{1840, 1036}));

  Frame(0.010f);  // 5 - 0.33
  EXPECT_EQ(manager.GetCurrentLevel(0), 4u);
  EXPECT_EQ(manager.GetPreviousLevel(0), 5u);
  Frame(0.013f);  // between the budgets: unchanged
  EXPECT_EQ(manager.GetCurrentLevel(0), 4u);
  for (int i = 0; i < 3; ++i) Frame(0.010f);  // 4.67 - 0.99
  EXPECT_EQ(manager.GetCurrentLevel(0), 3u);
}

TEST_F(DynamicResolutionTest, AFrameSlightlyOverBudgetRisesByTheLevelsItNeeds) {
  // 0.0153 s against 0.015: ln(0.015 / 0.0153) / ln(0.98432) = 1.27 levels.
  Frame(0.0153f);
  EXPECT_EQ(manager.GetCurrentLevel(0), 1u);
}

TEST_F(DynamicResolutionTest, TheLevelStopsAtZeroAndAtTheLastLevel) {
  // From level 0 fast frames must not push the value below 0: the next slow frame gives 5, not 4.
  for (int i = 0; i < 3; ++i) Frame(0.005f);
  EXPECT_EQ(manager.GetCurrentLevel(0), 0u);
  // Without the floor the three fast frames would leave -0.99, and 5 levels more would make 4.01,
  // read as 4.
  Frame(0.020f);
  EXPECT_EQ(manager.GetCurrentLevel(0), 5u);

  Parameters three;
  three.levelNum = 3;
  manager.SetParameters(three);
  Frame(0.050f);
  EXPECT_EQ(manager.GetCurrentLevel(0), 2u);
  Frame(0.050f);  // at the last level a slow frame asks for nothing
  EXPECT_EQ(manager.GetCurrentLevel(0), 2u);
  EXPECT_EQ(manager.GetPreviousLevel(0), 2u);
  EXPECT_EQ(Current(), (Resolution{1888, 1062}));
}

TEST_F(DynamicResolutionTest, AnnouncedLoadCountsOnceInTheNextUpdate) {
  // 0.012 s is within budget; 48 units of 1/6000 s make it 0.020 s.
  manager.AppendNextLoad(40, 0);
  manager.AppendNextLoad(8, 0);
  Frame(0.012f);
  EXPECT_EQ(manager.GetCurrentLevel(0), 5u);
  // The load is used up by now. Counted again it would make another 0.020 s frame and push the
  // level past 5.
  Frame(0.012f);
  EXPECT_EQ(manager.GetCurrentLevel(0), 5u);
}

TEST_F(DynamicResolutionTest, DisabledUpdatesAndOtherScreensChangeNothing) {
  manager.SetUpdateEnable(0, 0);
  Frame(0.050f);
  EXPECT_EQ(manager.GetCurrentLevel(0), 0u);
  EXPECT_EQ(Current(), (Resolution{0, 0}));
  manager.SetUpdateEnable(1, 0);

  // Screen 1 does not exist: its load, switch and updates go nowhere and it reads as 0.
  manager.AppendNextLoad(6000, 1);
  manager.SetUpdateEnable(0, 1);
  Frame(0.050f, 1);
  EXPECT_EQ(manager.GetCurrentLevel(0), 0u);
  // Had the 6000 units, a whole second, reached screen 0, this frame would raise its level; had
  // the switch reached it, the size below would still be 0 x 0.
  Frame(0.012f);
  EXPECT_EQ(manager.GetCurrentLevel(0), 0u);
  EXPECT_EQ(Current(), (Resolution{1920, 1080}));

  Frame(0.020f);
  EXPECT_EQ(manager.GetCurrentLevel(1), 0u);
  EXPECT_EQ(manager.GetPreviousLevel(1), 0u);
  Resolution other{7, 7};
  manager.GetCurrentResolution(other.width, other.height, 1);
  EXPECT_EQ(other, (Resolution{0, 0}));
}

TEST_F(DynamicResolutionTest, SetParametersSanitisesAndRestartsAtLevelZero) {
  const auto sanitised = [](auto change) {
    Parameters p;
    change(p);
    DynamicResolutionMgr mgr;
    mgr.SetParameters(p);
    Parameters out;
    mgr.GetParameters(out);
    return out;
  };
  EXPECT_EQ(sanitised([](Parameters& p) { p.levelNum = 0; }).levelNum, 1u);
  EXPECT_EQ(sanitised([](Parameters& p) { p.levelStepDown = -1.0f; }).levelStepDown, 0.0f);
  EXPECT_EQ(sanitised([](Parameters& p) { p.maxLevelStep = -2.0f; }).maxLevelStep, 0.0f);
  // Limits given in the wrong order are not exchanged: the upper one is raised to the lower one.
  const Parameters swapped = sanitised([](Parameters& p) {
    p.upperLoadRatio = 0.005f;
    p.lowerLoadRatio = 0.02f;
  });
  EXPECT_EQ(swapped.upperLoadRatio, 0.02f);
  EXPECT_EQ(swapped.lowerLoadRatio, 0.02f);

  Frame(0.020f);
  ASSERT_EQ(manager.GetCurrentLevel(0), 5u);
  Parameters same;
  manager.GetParameters(same);
  // Setting parameters equal to the current ones must not restart the level; one changed field, as
  // below, does.
  manager.SetParameters(same);
  EXPECT_EQ(manager.GetCurrentLevel(0), 5u);

  Parameters changed = same;
  changed.levelStepDown = 0.5f;
  manager.SetParameters(changed);
  EXPECT_EQ(manager.GetCurrentLevel(0), 0u);
  EXPECT_EQ(manager.GetPreviousLevel(0), 0u);
  EXPECT_EQ(Current(), (Resolution{1840, 1036}));  // until the next Update
  Frame(0.013f);
  EXPECT_EQ(manager.GetPreviousLevel(0), 0u);
  EXPECT_EQ(Current(), (Resolution{1920, 1080}));
}

}  // namespace
