// The target words of a bind block, one by one: what each handle value binds, keeps or unbinds,
// for the begin block and the end block alike.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "FrameworkFixture.h"

namespace {

using namespace Qo::RenderPass;
using Qo::Eva::EmViewportRange;
using rptest::SimEvent;
using rptest::SimEventKind;

struct BindTargetsTest : rptest::FrameworkFixture {
  void SetUp() override {
    rptest::FrameworkFixture::SetUp();
    a = MakeColourCanvas(64, 32);
    b = MakeColourCanvas(64, 32);
    c = MakeColourCanvas(40, 20);
    e = MakeColourCanvas(40, 20);
    d = MakeDepthCanvas(64, 32);
    f = MakeDepthCanvas(40, 20);
  }
  // The pool keeps what a State was given; leave the two States used here as the pool made them.
  void TearDown() override {
    ClearTaskStates();
    *GetTaskState(0) = State{};
    *GetTaskState(1) = State{};
  }

  // What the host sees at a marker: the two colour targets, the depth buffer and the viewport.
  struct Seen {
    std::array<uint32_t, 2> colour;
    uint32_t depth;
    EmViewportRange viewport;
  };
  static Seen SeenAt(const std::vector<SimEvent>& events, int64_t marker) {
    for (const SimEvent& event : events) {
      if (event.kind == SimEventKind::HostDraw && event.command.i[0] == marker) {
        const auto& render = event.state.render;
        return {{render.targetCanvases[0], render.targetCanvases[1]}, render.depthCanvas, render.viewport};
      }
    }
    ADD_FAILURE() << "no marker " << marker;
    return {};
  }

  static void SetTargets(BindBlock& block, uint32_t colour0, uint32_t colour1, uint32_t depth) {
    block.flags = BIND_TARGETS;
    block.backBuffer = 0;
    block.colorTarget0 = colour0;
    block.colorTarget1 = colour1;
    block.depthTarget = depth;
  }

  uint32_t a = 0, b = 0, c = 0, e = 0, d = 0, f = 0;
};

// A first task binds A and B with depth D; the task under test then applies its words. A canvas
// binds, 0xFFFFFFFF keeps (colour target 0 and depth) or unbinds (colour target 1, when colour
// target 0 binds a canvas), 0 unbinds; colour target 1 follows only a bound colour target 0. The
// viewport follows colour target 0, or the depth buffer when colour target 0 is unbound.
TEST_F(BindTargetsTest, EachHandleValueBindsKeepsOrUnbinds) {
  struct Case {
    const char* name;
    uint32_t colour0, colour1, depth;
    std::array<uint32_t, 2> colour;
    uint32_t expectedDepth;
    EmViewportRange viewport;
  };
  const EmViewportRange first{0, 0, 64, 32, 0.0f, 1.0f};
  const EmViewportRange small{0, 0, 40, 20, 0.0f, 1.0f};
  const Case cases[] = {
      {"two canvases and a new depth", c, e, f, {c, e}, f, small},
      {"one canvas unbinds target 1", c, NO_CANVAS, NO_CANVAS, {c, 0}, d, small},
      {"colour target 0 unbound, depth sizes", 0, e, f, {0, b}, f, small},
      {"colour target 0 unbound, depth kept", 0, e, NO_CANVAS, {0, b}, d, first},
      {"everything kept", NO_CANVAS, e, NO_CANVAS, {a, b}, d, first},
      {"depth unbound", c, e, 0, {c, e}, 0, small},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ClearTaskStates();
    Qo::StandIn::ClearCommandLogs();
    State* setup = GetNextTaskState();
    SetTargets(setup->beginBlock, a, b, d);
    State* state = GetNextTaskState();
    SetTargets(state->beginBlock, k.colour0, k.colour1, k.depth);
    device->BeginCommandBuffer();
    device->ApplyPrioritySet(0, 0, 0, 0);
    device->SetViewport({1, 2, 3, 4, 0.0f, 1.0f});
    Bracket(setup, 1);
    Bracket(state, 2);
    const auto events = SimulateFrame();

    const Seen before = SeenAt(events, 1);
    EXPECT_EQ(before.colour, (std::array<uint32_t, 2>{a, b}));
    EXPECT_EQ(before.depth, d);
    const Seen seen = SeenAt(events, 2);
    EXPECT_EQ(seen.colour, k.colour);
    EXPECT_EQ(seen.depth, k.expectedDepth);
    // The viewport stays the set-up task's when nothing sizes it.
    EXPECT_EQ(seen.viewport, k.viewport);
  }
}

// The end block applies its targets after the task's own drawing, with the same rules: what the
// next commands see is the end block's binding.
TEST_F(BindTargetsTest, TheEndBlockBindsForWhatFollows) {
  State* state = GetNextTaskState();
  SetTargets(state->beginBlock, c, e, f);
  SetTargets(state->endBlock, a, NO_CANVAS, 0);
  device->BeginCommandBuffer();
  device->ApplyPrioritySet(0, 0, 0, 0);
  Bracket(state, 1);
  Qo::StandIn::RecordHostDraw(context, 2);
  const auto events = SimulateFrame();

  const Seen inside = SeenAt(events, 1);
  EXPECT_EQ(inside.colour, (std::array<uint32_t, 2>{c, e}));
  EXPECT_EQ(inside.depth, f);
  const Seen after = SeenAt(events, 2);
  EXPECT_EQ(after.colour, (std::array<uint32_t, 2>{a, 0}));
  EXPECT_EQ(after.depth, 0u);
  EXPECT_EQ(after.viewport, (EmViewportRange{0, 0, 64, 32, 0.0f, 1.0f}));
}

}  // namespace
