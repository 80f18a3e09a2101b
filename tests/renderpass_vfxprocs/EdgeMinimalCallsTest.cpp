// The smallest records that showed a fault in the edge-line procedures, each a row: a depth ramp
// whose start equals its end and a HUD fade whose two distances are equal divided by zero and
// uploaded infinities or NaN. Their limit is a step at the start: the factor the shader saturates,
// z + w d for a ramp and (x - c) w for the fade, is 1 from the start on and 0 a short way before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "VfxProcsFixture.h"

namespace edge_minimal_calls_test {

using Qo::Eva::EmVector;
using Qo::Game::Common::HUDCharaEdgeParam;
using rptest::GameRenderPassState;
using rptest::GameRenderPassTargetState;
using vfxtest::SimEvent;

using EdgeLineMinimalCalls = vfxtest::VfxProcsFixture;

double Saturate(double x) { return std::clamp(x, 0.0, 1.0); }

// Where the step must have fallen to 0: a thousandth of the start (of 1 near 0) before it.
double Before(double at, double towards) { return at + towards * std::max(std::fabs(at), 1.0) / 1000.0; }

TEST_F(EdgeLineMinimalCalls, DepthRampsWhoseEndsMeetUploadAStep) {
  GameRenderPassState state;
  state.bgEdgeLineEnable = 1;
  StartWith(state, 0);
  for (const float at : {10.0f, 0.0f, -3.0f, 1.0e-30f, FLT_MAX, -FLT_MAX}) {
    SCOPED_TRACE("start = end = " + std::to_string(at));
    GameRenderPassTargetState t;
    t.bgEdgeRamp1Enable = t.bgEdgeRamp2Enable = 1;
    t.bgEdgeRamp1Start = t.bgEdgeRamp1End = at;
    t.bgEdgeRamp2Start = t.bgEdgeRamp2End = at;
    t.bgEdgeRamp1Y = 0.5f;
    SetTargetState(t);
    const std::vector<SimEvent> events = SimulatedFrame();
    const SimEvent* draw = OneDraw(events, {32, 5});
    ASSERT_NE(draw, nullptr);
    for (const int reg : {112, 113}) {
      const EmVector& c = draw->state.psConstants[reg];
      ASSERT_TRUE(std::isfinite(c.z) && std::isfinite(c.w)) << "c" << reg << " " << c.z << " " << c.w;
      // The defaults run from 1 at the start down to 0 towards smaller depths.
      EXPECT_NEAR(Saturate(c.z + double{c.w} * at), 1.0, 1e-3) << "c" << reg << " at the start";
      EXPECT_EQ(Saturate(c.z + double{c.w} * Before(at, -1.0)), 0.0) << "c" << reg << " before it";
      EXPECT_EQ(Saturate(c.z + double{c.w} * Before(at, +1.0)), 1.0) << "c" << reg << " past it";
    }
    EXPECT_EQ(draw->state.psConstants[112].y, 0.5f);
  }
  // A ramp of ordinary length keeps its exact constants: 10 to 30 is (1.5, -0.05).
  GameRenderPassTargetState t;
  t.bgEdgeRamp1Enable = 1;
  t.bgEdgeRamp1Start = 10.0f, t.bgEdgeRamp1End = 30.0f;
  SetTargetState(t);
  const std::vector<SimEvent> events = SimulatedFrame();
  const SimEvent* draw = OneDraw(events, {32, 5});
  ASSERT_NE(draw, nullptr);
  EXPECT_FLOAT_EQ(draw->state.psConstants[112].z, 1.5f);
  EXPECT_FLOAT_EQ(draw->state.psConstants[112].w, -0.05f);
  SetTargetState({});
}

TEST_F(EdgeLineMinimalCalls, HUDFadesWhoseDistancesMeetUploadAStep) {
  StartWith({}, 0);
  for (const float at : {5.0f, 0.0f, -2.0f, FLT_MAX}) {
    SCOPED_TRACE("fade from " + std::to_string(at) + " to itself");
    HUDCharaEdgeParam hud;
    hud.enable = 1;
    hud.edgeParams[2] = hud.edgeParams[3] = at;
    scene->SetHUDCharaEdge(hud);
    const std::vector<SimEvent> events = SimulatedFrame();
    const SimEvent* draw = OneDraw(events, {23, 2});
    ASSERT_NE(draw, nullptr);
    const EmVector& c110 = draw->state.psConstants[110];
    ASSERT_TRUE(std::isfinite(c110.w)) << c110.w;
    EXPECT_EQ(c110.z, at);
    // The defaults fade in from c towards larger distances.
    EXPECT_EQ(Saturate((double{at} - c110.z) * c110.w), 0.0) << "at c";
    EXPECT_EQ(Saturate((Before(at, +1.0) - c110.z) * c110.w), 1.0) << "past c";
  }
  // Distances that are no number are refused whole: the record before stays.
  HUDCharaEdgeParam before;
  scene->GetHUDCharaEdge(before);
  for (const float bad : {std::nanf(""), INFINITY, -INFINITY}) {
    HUDCharaEdgeParam hud = before;
    hud.edgeParams[3] = bad;
    scene->SetHUDCharaEdge(hud);
    HUDCharaEdgeParam read;
    scene->GetHUDCharaEdge(read);
    EXPECT_EQ(read.edgeParams[3], before.edgeParams[3]) << bad;
  }
}

}  // namespace edge_minimal_calls_test
