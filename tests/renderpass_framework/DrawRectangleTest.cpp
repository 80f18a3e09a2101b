/*
 * Draws rectangles through the drawing functions and checks the vertices and device state a
 * simulated frame shows for them. Frame records a draw between a known starting state and a
 * marker, Draw picks out the draw's event, and the vertices are read from the data that event
 * carries. State is compared at two points: the draw's own snapshot shows what held during it, the
 * marker's shows what it left behind. The starting depth test, cull mode and comparison differ
 * from the values the variants reset to, so a reset can be told from an untouched switch.
 * References point into the events vector, which must outlive them.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "FrameworkFixture.h"
#include "qocore/Camera.h"
#include "renderpass/framework/DrawRectangle.h"
#include "renderpass/GameRenderPass.h"

namespace {

using namespace Qo::RenderPass;
using Qo::Eva::EmDrawContext;
using rptest::SimEvent;
using rptest::SimEventKind;

using Words = std::vector<uint32_t>;

// Keeps the bit pattern of each float, so vertices compare exactly, without a tolerance, and can
// share a list with packed integer colours. 1.0f becomes 0x3F800000, and -0.0f would not match
// 0.0f.
Words W(std::initializer_list<float> values) {
  Words words;
  for (float value : values) words.push_back(std::bit_cast<uint32_t>(value));
  return words;
}

// Copies the draw's vertex bytes out as 32-bit words. The result owns its data, so it stays valid
// after the event is gone. The division rounds down, so bytes beyond the last whole word would be
// dropped.
Words VertexWords(const SimEvent& draw) {
  Words words(draw.command.data.size() / 4);
  std::memcpy(words.data(), draw.command.data.data(), words.size() * 4);
  return words;
}

struct DrawRectangleTest : rptest::FrameworkFixture {
  // Records `draw` in a frame with depth (0, 1), cull 1, comparison 6 and the projection-x fix in
  // force before it, and a host-draw marker after it.
  std::vector<SimEvent> Frame(const std::function<void(EmDrawContext*)>& draw) {
    device->BeginCommandBuffer();
    device->SetZBufferState(0, 1);
    device->SetCullMode(1);
    device->SetZTestFunc(6);
    // Turned on beforehand so that the tests can tell a rectangle that switches the fix off from
    // one that leaves it alone.
    context->GetShaderContext()->SetFixProjectionXEnable(1, nullptr, 1);
    draw(context);
    Qo::StandIn::RecordHostDraw(context, 1);
    return SimulateFrame();
  }
  // The single draw of a frame.
  const SimEvent& Draw(const std::vector<SimEvent>& events) {
    const auto draws = EventsOf(events, SimEventKind::Draw);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. With no draw the
    // caller gets an empty static event, so its own size check must stop it before it indexes
    // vertices; with several it gets the first.
    EXPECT_EQ(draws.size(), 1u);
    static const SimEvent none{};
    return draws.empty() ? none : *draws[0];
  }
};

// Where the vertex shader puts a pixel: the four dot products with VS c0 to c3.
std::array<float, 2> ToClip(const SimEvent& draw, float x, float y) {
  // Only x and y are computed, and z is left out because the vertices checked with this have z 0.
  // There is no division by w, which holds while c3 is (0, 0, 0, 1), as the test below checks.
  const auto& c = draw.state.vsConstants;
  return {c[0].x * x + c[0].y * y + c[0].w, c[1].x * x + c[1].y * y + c[1].w};
}

// For a 1280 x 720 target, x = 0 must land on -1 and x = 1280 on 1, while y = 0 lands on 1 and y =
// 720 on -1, since pixel rows run down and clip space runs up.
TEST_F(DrawRectangleTest, AFullTargetRectangleCoversClipSpaceExactly) {
  const auto events = Frame([](EmDrawContext* ctx) { DrawRectangleBase(ctx, 1280, 720, 1280, 720, 0, 0); });
  const SimEvent& draw = Draw(events);
  EXPECT_EQ(draw.command.i[0], 5);  // triangle strip
  EXPECT_EQ(draw.command.i[1], 2);  // two triangles
  const std::vector<float> vertices = draw.command.DataAsFloats();
  // Four vertices of five floats: position x, y, z, then one texture coordinate pair. The loop
  // indexes by that stride, so a wrong size has to end the test here.
  ASSERT_EQ(vertices.size(), 20u);
  // Strip order by columns: top left, bottom left, top right, bottom right.
  const std::array<float, 2> expected[4] = {{-1, 1}, {-1, -1}, {1, 1}, {1, -1}};
  for (int v = 0; v < 4; ++v) {
    const auto clip = ToClip(draw, vertices[v * 5], vertices[v * 5 + 1]);
    EXPECT_NEAR(clip[0], expected[v][0], 1e-6f) << v;
    EXPECT_NEAR(clip[1], expected[v][1], 1e-6f) << v;
  }
  EXPECT_EQ(draw.state.vsConstants[2], (Qo::Eva::EmVector{0, 0, 1, -0.0f}));
  EXPECT_EQ(draw.state.vsConstants[3], (Qo::Eva::EmVector{0, 0, 0, 1}));
}

// Every rectangle draws a strip in its vertex format with its depth switches and culling off, and
// leaves depth (1, 1) and cull mode 2 behind; the depth-comparison variants put the comparison back
// to 4.
TEST_F(DrawRectangleTest, EveryRectangleDrawsItsFormatAndLeavesTheDefaultsBehind) {
  // A zFuncDuring of 6 is the comparison Frame set, so that variant does not touch it. ZTest, for
  // instance, draws with its argument 3 and leaves 4, while Base shows 6 at both points.
  struct Case {
    const char* name;
    std::function<void(EmDrawContext*)> draw;
    int32_t declaration, stride, zTest, zWrite, zFuncDuring, zFuncAfter;
  };
  const Case cases[] = {
      {"DepthControl", [](auto* c) { DrawRectangleBaseDepthControl(c, 64, 32, 64, 32, 0, 0, 1, 0); }, 2, 20, 1, 0, 6,
       6},
      {"Base", [](auto* c) { DrawRectangleBase(c, 64, 32, 64, 32, 0, 0); }, 2, 20, 0, 0, 6, 6},
      {"Debug", [](auto* c) { DrawRectangleBaseDebug(c, 64, 32, 64, 32, 0, 0); }, 2, 20, 0, 0, 6, 6},
      {"ZTest", [](auto* c) { DrawRectangleBaseZTest(c, 64, 32, 64, 32, 0, 0, 3); }, 2, 20, 1, 0, 3, 4},
      {"ZTestWrite", [](auto* c) { DrawRectangleBaseZTestWrite(c, 64, 32, 64, 32, 0, 0, 5); }, 2, 20, 1, 1, 5, 4},
      {"ZWrite", [](auto* c) { DrawRectangleBaseZWrite(c, 64, 32, 64, 32, 0, 0); }, 2, 20, 1, 1, 8, 4},
      {"UV2Scale1", [](auto* c) { DrawRectangleBaseUV2Scale1(c, 64, 32, 64, 32, 0, 0); }, 7, 28, 0, 0, 6, 6},
      {"UV2Scale2", [](auto* c) { DrawRectangleBaseUV2Scale2(c, 64, 32, 64, 32, 0, 0); }, 7, 28, 0, 0, 6, 6},
      {"UV2Scale2LowRez", [](auto* c) { DrawRectangleBaseUV2Scale2LowRez(c, 64, 32, 64, 32, 0, 0); }, 7, 28, 0, 0, 6,
       6},
      {"Color", [](auto* c) { DrawRectangleColor(c, 64, 32, 64, 32, 0, 0, 0xFF00FF00u); }, 1, 16, 0, 0, 6, 6},
      {"Fine", [](auto* c) { DrawRectangleFine(c, 64, 32, 0, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1, 0, 0, 1, 1, 1, 0, 0); }, 2,
       20, 0, 0, 6, 6},
      {"OffsetUV", [](auto* c) { DrawRectangleOffsetUV(c, 64, 32, 64, 32, 1, 1, 0, 0); }, 7, 28, 0, 0, 6, 6},
      {"OffsetUVEdge", [](auto* c) { DrawRectangleOffsetUVEdge(c, 64, 32, 64, 32, 1, 1, 0, 0); }, 7, 28, 0, 0, 6, 6},
      {"Position", [](auto* c) { DrawRectanglePosition(c, 64, 32, 64, 32); }, 0, 12, 0, 0, 6, 6},
      {"PositionDepth", [](auto* c) { DrawRectanglePositionDepth(c, 64, 32, 64, 32, 1.0f, 1, 1); }, 0, 12, 1, 1, 6, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto events = Frame(c.draw);
    const SimEvent& draw = Draw(events);
    EXPECT_EQ(draw.state.render.vertexDeclaration, c.declaration);
    EXPECT_EQ(draw.command.i[2], c.stride);
    // The strip holds four vertices, so a stride of 20 gives 80 bytes and one of 28 gives 112.
    EXPECT_EQ(draw.command.data.size(), 4u * static_cast<size_t>(c.stride));
    EXPECT_EQ(draw.state.render.zTest, c.zTest);
    EXPECT_EQ(draw.state.render.zWrite, c.zWrite);
    EXPECT_EQ(draw.state.render.zFunc, c.zFuncDuring);
    EXPECT_EQ(draw.state.render.cull, 0);
    EXPECT_NEAR(draw.state.vsConstants[0].x, 2.0f / 64.0f, 1e-9f);
    EXPECT_NEAR(draw.state.vsConstants[1].y, -2.0f / 32.0f, 1e-9f);
    // The marker is recorded right after the rectangle, so its snapshot is the state the next draw
    // would inherit.
    const auto& after = EventsOf(events, SimEventKind::HostDraw).back()->state.render;
    EXPECT_EQ(after.zTest, 1);
    EXPECT_EQ(after.zWrite, 1);
    EXPECT_EQ(after.cull, 2);
    EXPECT_EQ(after.zFunc, c.zFuncAfter);
    // A rectangle is placed in pixels exactly: the projection-x fix is off for it and stays off.
    EXPECT_EQ(context->GetShaderContext()->GetStateShadow().fixProjectionXEnable, 0);
  }
}

// The vertices each variant writes, for a 16 x 8 rectangle at (4, 2) of a 64 x 32 target.
TEST_F(DrawRectangleTest, VariantsPlaceTheirCornersAndCoordinates) {
  // The edge offset depends on the screen size, so it is fixed before the table's expected values
  // apply.
  ASSERT_TRUE(Qo::Afx::IFramework::GetInstance()->SetScreenSize(1280, 720));
  struct Case {
    const char* name;
    std::function<void(EmDrawContext*)> draw;
    Words vertices;
  };
  // Columns run from 4 to 4 + 16 = 20 and rows from 2 to 2 + 8 = 10, each vertex followed by its
  // texture coordinates.
  const Words base = W({4, 2, 0, 0, 0, 4, 10, 0, 0, 1, 20, 2, 0, 1, 0, 20, 10, 0, 1, 1});
  Words colour = W({0, 0, 0, 0, 0, 8, 0, 0, 16, 0, 0, 0, 16, 8, 0, 0});
  // The fourth word of each vertex is a packed colour, not a float. W can only write a 0 there, so
  // the integer is put in afterwards.
  for (int v = 0; v < 4; ++v) colour[v * 4 + 3] = 0x80402010u;
  // OffsetUV's second pair is the offset divided by the rectangle's size, not the target's: 2 / 16
  // = 0.125 and 4 / 8 = 0.5. Fine adds its last two arguments to each corner, so (8, 4) moved by
  // (3, 5) becomes (11, 9).
  const Case cases[] = {
      {"Base", [](auto* c) { DrawRectangleBase(c, 64, 32, 16, 8, 4, 2); }, base},
      {"Debug", [](auto* c) { DrawRectangleBaseDebug(c, 64, 32, 16, 8, 4, 2); }, base},
      {"Color starts at the origin", [](auto* c) { DrawRectangleColor(c, 64, 32, 16, 8, 100, 50, 0x80402010u); },
       colour},
      {"UV2Scale1", [](auto* c) { DrawRectangleBaseUV2Scale1(c, 64, 32, 16, 8, 4, 2); },
       W({4, 2, 0, 0, 0, 0, 0, 4, 10, 0, 0, 1, 0, 1, 20, 2, 0, 1, 0, 1, 0, 20, 10, 0, 1, 1, 1, 1})},
      {"OffsetUV runs row by row", [](auto* c) { DrawRectangleOffsetUV(c, 64, 32, 16, 8, 2, 4, 4, 2); },
       W({4, 2,  0, 0, 0, 0.125f, 0.5f, 20, 2,  0, 1, 0, 0.125f, 0.5f,
          4, 10, 0, 0, 1, 0.125f, 0.5f, 20, 10, 0, 1, 1, 0.125f, 0.5f})},
      {"OffsetUVEdge on a wide screen", [](auto* c) { DrawRectangleOffsetUVEdge(c, 64, 32, 16, 8, 1, 1, 4, 2); },
       W({4,  2, 0, 0, 0, 1 / 1280.0f, 1 / 720.0f, 4,  10, 0, 0, 1, 1 / 1280.0f, 1 / 720.0f,
          20, 2, 0, 1, 0, 1 / 1280.0f, 1 / 720.0f, 20, 10, 0, 1, 1, 1 / 1280.0f, 1 / 720.0f})},
      {"Fine with an offset",
       [](auto* c) { DrawRectangleFine(c, 64, 32, 0, 0, 8, 0, 0, 4, 8, 4, 0.5f, 0, 1, 0, 0.5f, 1, 1, 1, 3, 5); },
       W({3, 5, 0, 0.5f, 0, 11, 5, 0, 1, 0, 3, 9, 0, 0.5f, 1, 11, 9, 0, 1, 1})},
      {"PositionDepth", [](auto* c) { DrawRectanglePositionDepth(c, 64, 32, 16, 8, 0.25f, 1, 0); },
       W({0, 0, 0.25f, 0, 8, 0.25f, 16, 0, 0.25f, 16, 8, 0.25f})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary events live until the end of this full expression, so the reference Draw
    // returns is still valid while VertexWords copies from it.
    EXPECT_EQ(VertexWords(Draw(Frame(c.draw))), c.vertices);
  }

  // On a 4:3 screen the edge offset's rows are 1/960.
  ASSERT_TRUE(Qo::Afx::IFramework::GetInstance()->SetScreenSize(1024, 768));
  const Words edge = VertexWords(Draw(Frame([](auto* c) { DrawRectangleOffsetUVEdge(c, 64, 32, 16, 8, 1, 1, 4, 2); })));
  ASSERT_EQ(edge.size(), 28u);
  // Words 5 and 6 are the first vertex's second coordinate pair. The column step stays 1/1280
  // although the screen is 1024 wide, and the rows follow the aspect: 1280 * 768 / 1024 = 960.
  EXPECT_EQ(edge[5], std::bit_cast<uint32_t>(1 / 1280.0f));
  EXPECT_EQ(edge[6], std::bit_cast<uint32_t>(1 / 960.0f));
}

// The view-position rectangle is its own target: the pixel-to-clip matrix and VS c43 come from
// the rectangle size. Each corner carries the view-space ray through its clip corner at unit
// depth, and the depth, cull and comparison in force stay as they were.
TEST_F(DrawRectangleTest, ScreenViewPositionsCarryTheRaysOfTheCorners) {
  Qo::Eva::EmMatrix projection{};
  // 90 degrees vertically at aspect 2: at unit depth the view spans x -2..2 and y -1..1.
  ASSERT_TRUE(Qo::Eva::EmCamera::BuildPerspectiveFovLH(1.5707963f, 2.0f, 0.5f, 100.0f, projection));
  Qo::StandIn::SetShaderCamera(*context->GetShaderContext(), projection, 0.5f, 100.0f);

  // The 1920 x 1080 passed first differs from the 640 x 360 rectangle on purpose: a matrix built
  // from the wrong size would give 2 / 1920 instead of 2 / 640 below.
  const auto events = Frame([](EmDrawContext* ctx) {
    Qo::Game::Common::GameRenderPass::DrawRectangleScreenViewPos(ctx, 1920, 1080, 640, 360, 10, 20);
  });
  const SimEvent& draw = Draw(events);
  EXPECT_EQ(draw.state.render.vertexDeclaration, 13);
  EXPECT_EQ(draw.command.i[2], 32);
  EXPECT_EQ(draw.state.vsConstants[43], (Qo::Eva::EmVector{640, 360, 0.5f, 100}));
  EXPECT_NEAR(draw.state.vsConstants[0].x, 2.0f / 640.0f, 1e-9f);
  EXPECT_NEAR(draw.state.vsConstants[1].y, -2.0f / 360.0f, 1e-9f);
  EXPECT_EQ(draw.state.render.zTest, 0);
  EXPECT_EQ(draw.state.render.cull, 1);

  const std::vector<float> vertices = draw.command.DataAsFloats();
  ASSERT_EQ(vertices.size(), 32u);
  // Each row is position, view ray, then texture coordinates, with the corners running row by row.
  // The offset (10, 20) moves only the positions, to 10 + 640 = 650 and 20 + 360 = 380; the rays
  // stay at the full ±2 and ±1.
  const float expected[4][8] = {{10, 20, 0, -2, 1, 1, 0, 0},
                                {650, 20, 0, 2, 1, 1, 1, 0},
                                {10, 380, 0, -2, -1, 1, 0, 1},
                                {650, 380, 0, 2, -1, 1, 1, 1}};
  for (int v = 0; v < 4; ++v) {
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(vertices[v * 8 + k], expected[v][k], 1e-5f) << v << "/" << k;
  }
  const auto& after = EventsOf(events, SimEventKind::HostDraw).back()->state.render;
  // These are the values Frame set, unlike the other rectangles, which leave depth test 1 and cull
  // mode 2. A caller of this one keeps its own state, including the projection-x fix.
  EXPECT_EQ(after.zTest, 0);
  EXPECT_EQ(after.zWrite, 1);
  EXPECT_EQ(after.cull, 1);
  EXPECT_EQ(context->GetShaderContext()->GetStateShadow().fixProjectionXEnable, 1);
}

}  // namespace
