// The render pass of the procedure tests with a scene whose host functor leaves a marker for every
// draw it is asked for, plus what the edge-line and effect procedures need: the post-effect
// bridge's motion blur (which makes it upload its depth factor), the HUD chara edge switches and
// a way to find what a task recorded in its band.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "../renderpass_bgprocs/BgProcsFixture.h"
#include "postfx/PostFxInterface.h"

namespace vfxtest {

using Qo::Game::Common::HUDCharaEdgeParam;
using Qo::Game::Common::Scene;
using Qo::PostFx::PostFxInterface;
using rptest::SimEvent;
using rptest::SimEventKind;

struct Band {
  int32_t subScene, pass;
};

struct VfxProcsFixture : bgtest::BgProcsFixture {
  // A fresh scene in place of the fixture's (or the first one after a reset).
  void NewScene() {
    scene.reset();
    scene = std::make_unique<Scene>();
    functor = new bgtest::MarkingFunctor();
    scene->SetRenderingFunctor(functor, 1);
  }

  // Mode 0 with the enable word, or mode 1 with character id 3 set (enable word set as well).
  void SetHUDEdge(int32_t mode, bool on) {
    HUDCharaEdgeParam param;
    param.mode = mode;
    param.enable = on ? 1 : 0;
    if (mode != 0 && on) param.charaEnable[3] = 1;
    scene->SetHUDCharaEdge(param);
  }

  static PostFxInterface& Bridge() { return PostFxInterface::GetInstance(); }
  // Motion blur on the bridge's screen 0, which the frame takes over at its next start.
  static void SetMotionBlur(bool on) {
    Qo::PostFx::PostFxState_Pelta state;
    Bridge().GetPeltaPostFxStateMgr()->getState(state, 0);
    state.motionBlurEnable = on ? 1 : 0;
    Bridge().GetPeltaPostFxStateMgr()->setState(state, 0);
  }

  static std::vector<const SimEvent*> At(const std::vector<SimEvent>& events, Band band, SimEventKind kind) {
    std::vector<const SimEvent*> found;
    for (const SimEvent& e : events) {
      if (e.kind == kind && e.command.priority.subScene == band.subScene && e.command.priority.pass == band.pass)
        found.push_back(&e);
    }
    return found;
  }
  // The one draw of a band; a failure when there is not exactly one.
  static const SimEvent* OneDraw(const std::vector<SimEvent>& events, Band band) {
    const auto draws = At(events, band, SimEventKind::Draw);
    EXPECT_EQ(draws.size(), 1u) << "draws at " << band.subScene << ", " << band.pass;
    return draws.size() == 1 ? draws[0] : nullptr;
  }
  // A frame in which the host leaves marker 1000 + 100 x sub-scene + pass at each band of `at`.
  std::vector<SimEvent> FrameWithMarkers(const std::vector<Band>& at) {
    return SimulatedFrame([&](Qo::Eva::EmDrawContext* context) {
      for (const Band& b : at) {
        context->GetGDC()->ApplyPrioritySet(0, b.subScene, b.pass, 1);
        Qo::StandIn::RecordHostDraw(context, 1000 + b.subScene * 100 + b.pass);
      }
      context->GetGDC()->ApplyPrioritySet(0, 0, 0, 0);
    });
  }
  static const SimEvent* Marker(const std::vector<SimEvent>& events, Band band) {
    for (const SimEvent& e : events) {
      if (e.kind == SimEventKind::HostDraw && e.command.i[0] == 1000 + band.subScene * 100 + band.pass) return &e;
    }
    ADD_FAILURE() << "no marker at " << band.subScene << ", " << band.pass;
    return nullptr;
  }

  static std::vector<float> Floats(const Qo::Eva::CommandEntry& e) {
    std::vector<float> values(e.data.size() / sizeof(float));
    std::memcpy(values.data(), e.data.data(), values.size() * sizeof(float));
    return values;
  }
  // The drawing rectangle of a task's State.
  static void Rectangle(const char* task, float& rw, float& rh) {
    float sw = 0.0f, sh = 0.0f;
    rw = rh = 0.0f;
    if (Qo::RenderPass::State* state = FindState(task))
      Qo::RenderPass::GetScreenSizeByMode(sw, sh, rw, rh, &state->PostParam);
  }
};

inline void ExpectVector(const Qo::Eva::EmVector& got, const Qo::Eva::EmVector& want, const char* what) {
  EXPECT_FLOAT_EQ(got.x, want.x) << what << ".x";
  EXPECT_FLOAT_EQ(got.y, want.y) << what << ".y";
  EXPECT_FLOAT_EQ(got.z, want.z) << what << ".z";
  EXPECT_FLOAT_EQ(got.w, want.w) << what << ".w";
}

}  // namespace vfxtest
