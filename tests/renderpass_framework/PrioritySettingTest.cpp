#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "FrameworkFixture.h"
#include "renderpass/framework/RenderPassPriority.h"

namespace {

using namespace Qo::RenderPass;
using rptest::Opcode;
using rptest::P;
using rptest::SimEventKind;

using PrioritySettingTest = rptest::FrameworkFixture;

// The descriptors register their system kinds in number order ("Main" is kind 0, "Final" 14),
// the alpha-blended ones their alpha-blend priority, and the LOD viewport is switched off.
TEST_F(PrioritySettingTest, RegistersTheSubSceneDescriptors) {
  ApplyPrioritySetting(context);

  std::vector<std::pair<int64_t, int64_t>> registered;
  for (const auto* entry : LogEntries(Opcode::SetSystemPrioritySubScene)) {
    registered.emplace_back(entry->i[0], entry->i[1]);
  }
  const std::vector<std::pair<int64_t, int64_t>> expected = {
      {8, 10}, {13, 25}, {0, 29}, {12, 30}, {2, 38}, {11, 45}, {10, 46}, {4, 51}, {5, 52}, {6, 56}, {14, 62},
  };
  EXPECT_EQ(registered, expected);
  EXPECT_EQ(device->GetSystemPrioritySubScene(0), SUB_SCENE_MAIN);
  EXPECT_EQ(device->GetSystemPrioritySubScene(1), -1);

  const std::set<int32_t> alphaBlended = {6,  9,  13, 15, 16, 17, 18, 19, 20, 25, 28, 30,
                                          31, 33, 34, 37, 38, 42, 44, 45, 46, 56, 57, 58};
  for (int32_t number = 0; number < static_cast<int32_t>(SUB_SCENE_NUM); ++number) {
    EXPECT_EQ(device->IsAlphaBlendPriority(0, number), alphaBlended.count(number) == 1) << number;
  }

  const auto lod = LogEntries(Opcode::SetLodViewportEnable);
  ASSERT_EQ(lod.size(), 1u);
  EXPECT_EQ(lod[0]->i[0], 0);
  EXPECT_EQ(lod[0]->f[0], 1.0f);
  EXPECT_EQ(lod[0]->f[3], 1.0f);
  EXPECT_EQ(device->GetPendingPriority(), P(0, SUB_SCENE_MAIN, 0, 0));
}

// "LowRez" and "LowRezSmoke" switch a blend on for the span of passes 7, 8, 6 and 4 (and depth
// writes off for 7 and 8, keeping the depth test in force at set-up); everything the pass records
// after its end user value 0xFFFFF sees the defaults again. Other sub-scenes keep the default.
TEST_F(PrioritySettingTest, LowResolutionSubScenesBlendByPass) {
  device->BeginCommandBuffer();
  device->SetZBufferState(0, 1);
  ApplyPrioritySetting(context);
  struct Case {
    int32_t subScene, pass;
    uint32_t user;
    uint32_t blend;
    int32_t zTest, zWrite;
  };
  const Case cases[] = {
      {51, 7, 3, 0x02210225u, 0, 0},         {51, 8, 0, 0x02650265u, 0, 0},
      {52, 6, 40, 0x06210625u, 0, 1},        {52, 4, 0xFFFFE, 0x01210122u, 0, 1},
      {51, 7, 0xFFFFF, DEFAULT_BLEND, 0, 1}, {52, 8, 0xFFFFFF, DEFAULT_BLEND, 0, 1},
      {50, 7, 3, DEFAULT_BLEND, 0, 1},       {51, 5, 3, DEFAULT_BLEND, 0, 1},
  };
  int64_t marker = 0;
  for (const Case& c : cases) {
    device->ApplyPrioritySet(0, c.subScene, static_cast<uint32_t>(c.pass), c.user);
    Qo::StandIn::RecordHostDraw(context, static_cast<int32_t>(marker++));
  }
  const auto events = SimulateFrame();
  const auto markers = EventsOf(events, SimEventKind::HostDraw);
  ASSERT_EQ(markers.size(), std::size(cases));
  for (const auto* event : markers) {
    const Case& c = cases[event->command.i[0]];
    SCOPED_TRACE(testing::Message() << c.subScene << "/" << c.pass << "/" << c.user);
    EXPECT_EQ(event->state.render.blend[0], c.blend);
    EXPECT_EQ(event->state.render.blend[1], c.blend);
    EXPECT_EQ(event->state.render.zTest, c.zTest);
    EXPECT_EQ(event->state.render.zWrite, c.zWrite);
  }
}

}  // namespace
