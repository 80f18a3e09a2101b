// The records a host fills for the edge lines, swept with the values a host could hand over by
// mistake: 0, negative, NaN, infinities, the largest floats and modes past their tables. Each is
// either refused (the record reads back as it was) or drawn with finite constants and vertices:
// a NaN or infinity reaching a shader constant spreads over every pixel the pass writes.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "VfxProcsFixture.h"

namespace scene_doors_sweep_test {

using Qo::Eva::EmVector;
using Qo::Game::Common::CharaSubBufferDrawLegacyParam;
using Qo::Game::Common::CharaSubBufferDrawParam;
using Qo::Game::Common::EffectEdgeCommonParam;
using Qo::Game::Common::HUDCharaEdgeParam;
using rptest::GameRenderPass;
using rptest::GameRenderPassState;
using rptest::GameRenderPassTargetState;
using vfxtest::SimEvent;
using vfxtest::SimEventKind;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kValues[] = {0.0f, -1.0f, kNaN, kInf, -kInf, FLT_MAX, -FLT_MAX};
constexpr int32_t kModes[] = {-1, 2, 6, INT_MAX, INT_MIN};

bool Finite(const EmVector& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// The edge-line bands: "EdgeLine", "CharaSubBuffer EdgeLine", "BgEdgeLine", "renderHUDCharaEdge",
// "Low Rez Vfx Edge".
constexpr vfxtest::Band kEdgeBands[] = {{29, 5}, {14, 11}, {32, 5}, {23, 2}, {53, 0}};

struct SceneDoorsSweep : vfxtest::VfxProcsFixture {
  // Every edge line switched on, both depth ramps with them.
  void SwitchEverythingOn() {
    SetBackType(CharaSubBufferDrawParam::BACK_TYPE_1);
    scene->EnableEffectEdge(0, 1);
    SetHUDEdge(0, true);
    GameRenderPassState state;
    state.bgEdgeLineEnable = 1;
    StartWith(state, GameRenderPass::START_FLAG_LOW_REZ);
  }

  // Each setter: false when the scene refused the record (it reads back as before).
  bool SetHUDFloat(int index, float value) {
    HUDCharaEdgeParam hud;
    scene->GetHUDCharaEdge(hud);
    float* floats[8] = {&hud.edgeParams[0], &hud.edgeParams[1], &hud.edgeParams[2], &hud.edgeParams[3],
                        &hud.color.r,       &hud.color.g,       &hud.color.b,       &hud.color.a};
    *floats[index] = value;
    scene->SetHUDCharaEdge(hud);
    HUDCharaEdgeParam read;
    scene->GetHUDCharaEdge(read);
    return std::memcmp(&read, &hud, sizeof hud) == 0;
  }
  bool SetEffectEdge(float EffectEdgeCommonParam::*field, float value) {
    EffectEdgeCommonParam edge;
    scene->GetEffectEdgeCommonParam(edge);
    edge.*field = value;
    scene->SetEffectEdgeCommonParam(edge);
    EffectEdgeCommonParam read;
    scene->GetEffectEdgeCommonParam(read);
    return std::memcmp(&read, &edge, sizeof edge) == 0;
  }
  bool SetLegacy(int32_t mode, float value) {
    CharaSubBufferDrawLegacyParam legacy;
    legacy.mode = mode;
    legacy.value = value;
    scene->SetCharaSubBufferDrawLegacy(legacy);
    CharaSubBufferDrawLegacyParam read;
    scene->GetCharaSubBufferDrawLegacy(read);
    return std::memcmp(&read, &legacy, sizeof legacy) == 0;
  }
  void ResetSceneRecords() {
    SetHUDEdge(0, true);
    scene->SetEffectEdgeCommonParam({});
    scene->SetCharaSubBufferDrawLegacy({});
  }

  static GameRenderPassTargetState RampsOn() {
    GameRenderPassTargetState t;
    t.bgEdgeRamp1Enable = t.bgEdgeRamp2Enable = 1;
    return t;
  }

  // A failure naming the first draw of an edge band with a constant or vertex that is no number;
  // `drawn` counts the draws looked at.
  ::testing::AssertionResult AllFinite(size_t& drawn) {
    drawn = 0;
    const std::vector<SimEvent> events = SimulatedFrame();
    for (const vfxtest::Band band : kEdgeBands) {
      for (const SimEvent* draw : At(events, band, SimEventKind::Draw)) {
        ++drawn;
        for (size_t r = 0; r < draw->state.psConstants.size(); ++r) {
          if (!Finite(draw->state.psConstants[r]))
            return ::testing::AssertionFailure() << "PS c" << r << " at " << band.subScene << ", " << band.pass;
        }
        for (size_t r = 0; r < draw->state.vsConstants.size(); ++r) {
          if (!Finite(draw->state.vsConstants[r]))
            return ::testing::AssertionFailure() << "VS c" << r << " at " << band.subScene << ", " << band.pass;
        }
        for (const float f : draw->command.DataAsFloats()) {
          if (!std::isfinite(f))
            return ::testing::AssertionFailure() << "a vertex at " << band.subScene << ", " << band.pass;
        }
      }
    }
    return ::testing::AssertionSuccess();
  }
};

// The target state's float words, one at a time: the edge width and parameters, the background
// edge's offset, colour, parameters, scale and both depth ramps; and its mode past the table.
TEST_F(SceneDoorsSweep, TargetStateWords) {
  SwitchEverythingOn();
  constexpr int kFloatWords[] = {0,  1,  2,  3,  5,  6,  7,  8,  10, 11, 12, 13,
                                 14, 15, 17, 18, 19, 20, 21, 23, 24, 26, 27, 28};
  size_t drawn = 0;
  ASSERT_TRUE(AllFinite(drawn));
  ASSERT_EQ(drawn, std::size(kEdgeBands)) << "every edge line draws once with the defaults";
  for (const int word : kFloatWords) {
    for (const float value : kValues) {
      SCOPED_TRACE("word " + std::to_string(word) + " = " + std::to_string(value));
      GameRenderPassTargetState t = RampsOn();
      std::memcpy(reinterpret_cast<char*>(&t) + word * 4, &value, 4);
      SetTargetState(t);
      GameRenderPassTargetState read;
      frame->GetGRPStateMgr()->GetCurrentTargetState(read);
      if (std::memcmp(&read, &t, sizeof t) != 0) continue;  // refused
      EXPECT_TRUE(AllFinite(drawn));
    }
  }
  for (const int32_t mode : kModes) {
    GameRenderPassTargetState t = RampsOn();
    t.bgEdgeMode = mode;
    SetTargetState(t);
    EXPECT_TRUE(AllFinite(drawn)) << "mode " << mode;
  }
  SetTargetState({});
}

// The scene's edge records: the HUD edge's distances and colour and its mode past its two, the
// effect edge's offsets and values, the sub-buffer's legacy weight and mode.
TEST_F(SceneDoorsSweep, SceneEdgeRecords) {
  SwitchEverythingOn();
  SetTargetState(RampsOn());
  struct Door {
    const char* name;
    std::function<bool(SceneDoorsSweep&, float)> set;  // false: refused
  };
  const Door doors[] = {
      {"HUD edge distance a", [](SceneDoorsSweep& t, float v) { return t.SetHUDFloat(0, v); }},
      {"HUD edge distance b", [](SceneDoorsSweep& t, float v) { return t.SetHUDFloat(1, v); }},
      {"HUD edge fade c", [](SceneDoorsSweep& t, float v) { return t.SetHUDFloat(2, v); }},
      {"HUD edge fade d", [](SceneDoorsSweep& t, float v) { return t.SetHUDFloat(3, v); }},
      {"HUD edge red", [](SceneDoorsSweep& t, float v) { return t.SetHUDFloat(4, v); }},
      {"HUD edge alpha", [](SceneDoorsSweep& t, float v) { return t.SetHUDFloat(7, v); }},
      {"effect edge offset 0 x",
       [](SceneDoorsSweep& t, float v) { return t.SetEffectEdge(&EffectEdgeCommonParam::offset0X, v); }},
      {"effect edge offset 1 y",
       [](SceneDoorsSweep& t, float v) { return t.SetEffectEdge(&EffectEdgeCommonParam::offset1Y, v); }},
      {"effect edge value 0",
       [](SceneDoorsSweep& t, float v) { return t.SetEffectEdge(&EffectEdgeCommonParam::value0, v); }},
      {"effect edge value 2",
       [](SceneDoorsSweep& t, float v) { return t.SetEffectEdge(&EffectEdgeCommonParam::value2, v); }},
      {"sub-buffer weight, mode 0", [](SceneDoorsSweep& t, float v) { return t.SetLegacy(0, v); }},
      {"sub-buffer weight, rim mode", [](SceneDoorsSweep& t, float v) { return t.SetLegacy(1, v); }},
  };
  size_t drawn = 0;
  for (const Door& door : doors) {
    for (const float value : kValues) {
      SCOPED_TRACE(std::string(door.name) + " = " + std::to_string(value));
      if (door.set(*this, value)) {
        EXPECT_TRUE(AllFinite(drawn));
      }
      ResetSceneRecords();
    }
  }
  for (const int32_t mode : kModes) {
    HUDCharaEdgeParam hud;
    hud.enable = 1;
    hud.mode = mode;
    hud.charaEnable[0] = 1;
    scene->SetHUDCharaEdge(hud);
    CharaSubBufferDrawLegacyParam legacy;
    legacy.mode = mode;
    scene->SetCharaSubBufferDrawLegacy(legacy);
    EXPECT_TRUE(AllFinite(drawn)) << "mode " << mode;
    ResetSceneRecords();
  }
}

}  // namespace scene_doors_sweep_test
