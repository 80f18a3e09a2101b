// The point lights' rows of the schedule: the frame holds the manager, leaves its initialisation
// to the host, and under the switch asks it for its four tasks with the frame's canvases.
#include <cstring>
#include <string>
#include <vector>

#include "ScheduleFixture.h"
#include "qocore/Compute.h"
#include "renderpass/framework/CanvasIds.h"
#include "scene/SceneSSPLManager.h"

namespace {

using Qo::Game::Common::GameRenderPassState;
using Qo::Game::Common::SceneSSPLManager;
using Qo::RenderPass::State;

using PointLightRowsTest = rptest::ScheduleFixture;

TEST_F(PointLightRowsTest, TheSwitchBringsTheFourTasksWithTheFramesCanvases) {
  ASSERT_NE(SceneSSPLManager::GetInstancePtr(), nullptr);
  for (int32_t extension : {0, 1}) {
    SCOPED_TRACE(extension);
    GameRenderPassState s;
    s.ssplEnable = 1;
    s.ssplExtensionEnable = extension;
    StartWith(s, 0);
    const std::vector<State*> states = States();
    size_t first = states.size();
    for (size_t i = 0; i < states.size(); ++i) {
      if (std::strcmp(states[i]->name, "Update SSPL") == 0) first = i;
    }
    ASSERT_LE(first + 4, states.size());
    // Right after "Change RT", in the documented order.
    ASSERT_GT(first, 0u);
    EXPECT_STREQ(states[first - 1]->name, "Change RT");
    const State& update = *states[first];
    const State& lowRez = *states[first + 1];
    const State& full = *states[first + 2];
    const State& blend = *states[first + 3];
    EXPECT_EQ(update.key, 0x4480000u);
    EXPECT_EQ(update.procedure, &SceneSSPLManager::updateScreenSpacePointLighting);
    EXPECT_STREQ(lowRez.name, extension != 0 ? "SSPL Extension" : "SSPL");
    EXPECT_EQ(lowRez.procedure, &SceneSSPLManager::renderScreenSpacePointLightingLowRez);
    EXPECT_EQ(full.procedure, &SceneSSPLManager::renderScreenSpacePointLightingFull);
    EXPECT_EQ(blend.procedure, &SceneSSPLManager::renderBlendLowRezSSPL);
    for (const State* st : {&lowRez, &full, &blend}) {
      EXPECT_EQ(st->key, 0x4480001u);
      EXPECT_EQ(st->subScene, 50);
    }
    using namespace Qo::Game::Common;
    EXPECT_EQ(lowRez.beginBlock.colorTarget0, ColourHandle(RENDER_COLOR_BUFFER_LOWREZ));
    EXPECT_EQ(lowRez.beginBlock.depthTarget, DepthHandle(RENDER_DEPTH_BUFFER_LOWREZ_DEPTH));
    EXPECT_EQ(lowRez.beginBlock.textures[0].handle, ColourHandle(RENDER_COLOR_BUFFER_DEPTH_MAP_POSTFX));
    EXPECT_EQ(full.beginBlock.textures[0].handle, ColourHandle(RENDER_COLOR_BUFFER_DEPTH_MAP_POSTFX));
    EXPECT_EQ(blend.beginBlock.colorTarget0, ColourHandle(RENDER_COLOR_BUFFER_MAIN_SCENE));
    EXPECT_EQ(blend.beginBlock.depthTarget, DepthHandle(RENDER_DEPTH_BUFFER_MAIN_DEPTH));
    EXPECT_EQ(blend.beginBlock.textures[0].handle, ColourHandle(RENDER_COLOR_BUFFER_LOWREZ));
    for (uint32_t handle : {lowRez.beginBlock.colorTarget0, lowRez.beginBlock.depthTarget,
                            full.beginBlock.textures[0].handle, blend.beginBlock.colorTarget0}) {
      EXPECT_NE(handle, rptest::kNone);  // the frame's canvases exist
    }
    EXPECT_EQ(lowRez.userWords[0], static_cast<uint32_t>(extension));
    EXPECT_EQ(full.userWords[0], static_cast<uint32_t>(extension));
  }

  StartWith({}, 0);
  for (const State* st : States()) EXPECT_EQ(std::string(st->name).find("SSPL"), std::string::npos) << st->name;
}

// The frame's Initialize makes the manager but leaves it to the host's InitializeSSPL; the
// finaliser and the frame's end give back what it made.
TEST_F(PointLightRowsTest, TheHostInitialisesThePointLightsAndTheFrameFinalisesThem) {
  SceneSSPLManager* manager = SceneSSPLManager::GetInstancePtr();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->IsInitialized(), 0);
  EXPECT_EQ(manager->CreateAddLightSource(), Qo::Game::Common::SSPLS_ID_NONE);
  frame->InitializeSSPL();
  EXPECT_EQ(manager->IsInitialized(), 1);
  EXPECT_EQ(manager->CreateAddLightSource(), 0);
  frame->FinalizeSSPL();
  EXPECT_EQ(manager->IsInitialized(), 0);
  EXPECT_EQ(manager->GetLightSource(0), nullptr);
  frame->FinalizeSSPL();  // again: nothing to do
  frame->InitializeSSPL();
  EXPECT_EQ(manager->CreateAddLightSource(), 0);
  delete frame;  // finalises and destroys the manager with the other singletons
  frame = nullptr;
  EXPECT_EQ(SceneSSPLManager::GetInstancePtr(), nullptr);
}

}  // namespace
