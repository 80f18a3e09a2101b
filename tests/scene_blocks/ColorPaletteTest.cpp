// The colour palette's task and its draw, down to the texels of the palette canvas.
#include <gtest/gtest.h>

#include <cstring>

#include "../qocore/DeviceReadBack.h"
#include "../renderpass_framework/FrameworkFixture.h"
#include "TestImage.h"
#include "d3d11sw.h"
#include "qocore/Engine.h"
#include "qocore/Task.h"
#include "qocore/Technique.h"
#include "qoprograms/EnginePrograms.h"
#include "scene/SceneColorPaletteManager.h"

namespace {

using Qo::Game::Common::SceneColorPaletteManager;
using Qo::GE::Engine;
using rptest::SimEventKind;

// The palette's texels as the RGBA8 canvas reads back (a little-endian word: A, B, G, R from the
// top) from the engine's packed colour (A, R, G, B from the top).
uint32_t AsTexel(uint32_t argb) { return (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) | (argb & 0xFFu) << 16; }

struct ColorPaletteTest : rptest::FrameworkFixture {
  void SetUp() override {
    rptest::FrameworkFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(D3D11SWCreateDevice(0, &d3dDevice, nullptr, &d3dContext), S_OK);
    ASSERT_TRUE(qoprograms::RegisterEnginePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    ASSERT_TRUE(Engine::GetInstance()->AttachNativeDevice(d3dDevice, d3dContext));
    const Qo::Eva::EmTaskSystemDesc desc{16, 1, 32, 16, 0};
    system = Qo::Eva::IEmTaskSystem::Instantiate(nullptr, -1, nullptr, &desc);
    ASSERT_NE(system, nullptr);
  }
  void TearDown() override {
    if (system != nullptr) system->Release();
    Engine::GetInstance()->DetachNativeDevice();
    Qo::Eva::EmCanvasPortfolio::GetInstance()->Reset();
    if (d3dContext != nullptr) d3dContext->Release();
    if (d3dDevice != nullptr) d3dDevice->Release();
  }
  // One frame of the schedule's palette row; the events it played.
  std::vector<Qo::StandIn::SimEvent> RunFrame(SceneColorPaletteManager& palette) {
    Qo::RenderPass::ClearTaskStates();
    palette.MakeColorPaletteRenderPassTaskState(0x1000061, 3);
    Qo::RenderPass::CreateTasks(system, 0x4000, 512);
    device->BeginCommandBuffer();
    system->Run();
    device->EndCommandBuffer();
    Engine::GetInstance()->Playback();
    system->RemoveTasks(0x4000, 512, 0);
    return Qo::StandIn::GetPlayedEvents(0);
  }
  std::vector<uint8_t> Texels(uint32_t canvas) {
    return qotest::ReadBack(d3dContext, Qo::Eva::EmCanvasPortfolio::GetInstance()->GetCanvas(canvas)->GetTexture());
  }

  ID3D11Device* d3dDevice = nullptr;
  ID3D11DeviceContext* d3dContext = nullptr;
  Qo::Eva::IEmTaskSystem* system = nullptr;
};

TEST_F(ColorPaletteTest, EveryIdLandsInItsTexel) {
  const uint32_t canvas = MakeColourCanvas(16, 16);
  SceneColorPaletteManager palette;
  palette.Initialize();
  palette.RegisterCanvas(canvas);
  for (const bool edited : {false, true}) {
    if (edited) {
      palette.SetColorPaletteParam(1, {0x11223344u});
      palette.SetColorPaletteParam(100, {0x80FF0000u});
      palette.SetColorPaletteParam(255, {0x00000000u});
    }
    const auto events = RunFrame(palette);
    ASSERT_EQ(EventsOf(events, SimEventKind::Draw).size(), 1u);
    const std::vector<uint8_t> texels = Texels(canvas);
    ASSERT_EQ(texels.size(), 16u * 16u * 4u);
    testimage::WritePng(edited ? "palette_edited" : "palette_default", texels, 16, 16, 8);
    for (int r = 0; r < 16; ++r) {
      for (int c = 0; c < 16; ++c) {
        const int id = 16 * r + c;
        EXPECT_EQ(qotest::Texel(texels, 16, c, r), AsTexel(palette.GetColorPaletteParam(id).color))
            << (edited ? "edited " : "default ") << "id " << id;
      }
    }
  }
  // The edits reached the canvas (not only the table the test compares with).
  EXPECT_EQ(qotest::Texel(Texels(canvas), 16, 1, 0), AsTexel(0x11223344u));
  EXPECT_EQ(qotest::Texel(Texels(canvas), 16, 4, 6), AsTexel(0x80FF0000u));
}

TEST_F(ColorPaletteTest, TheDrawRestoresBlendDepthAndCull) {
  SceneColorPaletteManager palette;
  palette.Initialize();
  device->BeginCommandBuffer();
  device->SetBlendState(0, 0x06250625u);
  device->SetZBufferState(1, 0);
  device->SetCullMode(1);
  palette.DrawColorPalette(context);
  EXPECT_EQ(device->GetBlendState(0), 0x06250625u);
  int32_t test = 0, write = 1;
  device->GetZBufferState(test, write);
  EXPECT_EQ(test, 1);
  EXPECT_EQ(write, 0);
  EXPECT_EQ(device->GetCullMode(), 1);
  const auto events = SimulateFrame();
  const auto draws = EventsOf(events, SimEventKind::Draw);
  ASSERT_EQ(draws.size(), 1u);
  const auto& state = draws[0]->state;
  EXPECT_EQ(state.render.blend[0], 0x01220122u);
  EXPECT_EQ(state.render.zTest, 0);
  EXPECT_EQ(state.render.zWrite, 0);
  EXPECT_EQ(state.render.cull, 0);
  EXPECT_EQ(state.render.vertexDeclaration, 1);
  EXPECT_EQ(state.drawTechnique, Qo::Eva::kGenericVertexColour);
  const Qo::Eva::EmVector rows[4] = {{0.125f, 0, 0, -1}, {0, -0.125f, 0, 1}, {0, 0, 1, -0.0f}, {0, 0, 0, 1}};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(state.vsConstants[i], rows[i]) << i;
  const auto& draw = draws[0]->command;
  EXPECT_EQ(draw.i[0], 4);
  EXPECT_EQ(draw.i[1], 512);
  EXPECT_EQ(draw.i[2], 16);
  EXPECT_EQ(draw.data.size(), 0x6000u);

  // Not initialised: nothing is recorded.
  SceneColorPaletteManager idle;
  const size_t logged = Qo::StandIn::GetCommandLog(0).size();
  idle.DrawColorPalette(context);
  EXPECT_EQ(Qo::StandIn::GetCommandLog(0).size(), logged);
}

TEST_F(ColorPaletteTest, TheTaskStateBindsThePaletteCanvasAlone) {
  SceneColorPaletteManager palette;
  palette.MakeColorPaletteRenderPassTaskState(0x1000061, 3);
  EXPECT_EQ(Qo::RenderPass::GetTaskStateCount(), 0u) << "not initialised";
  palette.Initialize();
  palette.RegisterCanvas(42);
  palette.MakeColorPaletteRenderPassTaskState(0x1000061, 3);
  ASSERT_EQ(Qo::RenderPass::GetTaskStateCount(), 1u);
  const Qo::RenderPass::State& state = *Qo::RenderPass::GetTaskState(0);
  EXPECT_STREQ(state.name, "Common Color Palette Render");
  EXPECT_EQ(state.key, 0x1000061u);
  EXPECT_EQ(state.subScene, 3);
  EXPECT_EQ(state.pass, 0u);
  EXPECT_NE(state.renderFlags & Qo::RenderPass::RENDER_STATE_DEPTH, 0u);
  EXPECT_EQ(state.depthTest, 0);
  EXPECT_EQ(state.depthWrite, 0);
  EXPECT_NE(state.beginBlock.flags & Qo::RenderPass::BIND_TARGETS, 0u);
  EXPECT_EQ(state.beginBlock.colorTarget0, 42u);
  EXPECT_EQ(state.beginBlock.colorTarget1, Qo::RenderPass::NO_CANVAS);
  EXPECT_EQ(state.beginBlock.depthTarget, 0u);
  const SceneColorPaletteManager* owner = nullptr;
  std::memcpy(&owner, &state.PostParam.screenWidth, sizeof(owner));
  EXPECT_EQ(owner, &palette);

  palette.Finalize();
  palette.MakeColorPaletteRenderPassTaskState(0x1000061, 3);
  EXPECT_EQ(Qo::RenderPass::GetTaskStateCount(), 1u) << "finalised";
  palette.Initialize();
  EXPECT_EQ(palette.GetCanvasHandle(), 0xFFFFFFFFu) << "the canvas went with Finalize";
  EXPECT_EQ(palette.GetColorPaletteParam(1).color, 0xFFEE1111u);
  palette.MakeColorPaletteRenderPassTaskState(0x1000061, 3);
  ASSERT_EQ(Qo::RenderPass::GetTaskStateCount(), 2u);
  EXPECT_EQ(Qo::RenderPass::GetTaskState(1)->beginBlock.colorTarget0, Qo::RenderPass::NO_CANVAS);
}

TEST_F(ColorPaletteTest, WithoutARegisteredCanvasTheTaskDrawsNothing) {
  SceneColorPaletteManager palette;
  palette.Initialize();
  const auto events = RunFrame(palette);
  EXPECT_TRUE(EventsOf(events, SimEventKind::Draw).empty());
}

TEST(ColorPaletteParamTest, IdsOutsideTheTableAnswerIdZeroAndCopiesCarryEverything) {
  SceneColorPaletteManager palette;
  palette.Initialize();
  palette.RegisterCanvas(7);
  palette.SetColorPaletteParam(5, {0xABCDEF01u});
  for (const int id : {-1, 256, 100000, -100000}) EXPECT_EQ(palette.GetColorPaletteParam(id).color, 0u) << id;
  const SceneColorPaletteManager copy(palette);
  EXPECT_EQ(copy.IsInitialized(), 1);
  EXPECT_EQ(copy.GetCanvasHandle(), 7u);
  for (int id = 0; id < 256; ++id) EXPECT_EQ(copy.GetColorPaletteParam(id).color, palette.GetColorPaletteParam(id).color);
}

// The default table, every id: the sixteen named colours, then the ramp 0xFF000000 + (n - 15) x
// 0x030201 taken modulo 2^32, built here channel by channel with the carries written out.
// Before Initialize and after Finalize every id reads 0 and no edit takes, and after Finalize no
// canvas is registered; a copy by assignment carries the table, the flag and the canvas.
TEST(ColorPaletteParamTest, DefaultTableEveryIdAndEditsOnlyWhileInitialised) {
  constexpr uint32_t kNamed[16] = {0x00000000u, 0xFFEE1111u, 0xFF11EE11u, 0xFF1111EEu, 0xFFEEEE11u, 0xFF11EEEEu,
                                   0xFFEE11EEu, 0xFFEE9911u, 0xFF11EE99u, 0xFF9911EEu, 0xFFEEAAAAu, 0xFFAAEEAAu,
                                   0xFFAAAAEEu, 0xFFFFFFFFu, 0xFF999999u, 0xFF111111u};
  const auto ramp = [](int id) {
    const uint64_t k = static_cast<uint64_t>(id - 15);
    uint64_t b = k, g = 2 * k, r = 3 * k, a = 0xFF;
    g += b >> 8;
    b &= 0xFF;
    r += g >> 8;
    g &= 0xFF;
    a += r >> 8;
    r &= 0xFF;
    a &= 0xFF;  // the carry out of the top byte is lost
    return static_cast<uint32_t>(a << 24 | r << 16 | g << 8 | b);
  };
  ASSERT_EQ(ramp(16), 0xFF030201u);
  ASSERT_EQ(ramp(101), 0x0002AC56u);

  SceneColorPaletteManager palette;
  for (int id = 1; id < 256; id += 37) palette.SetColorPaletteParam(id, {0x12345678u});
  for (int id = 0; id < 256; ++id) ASSERT_EQ(palette.GetColorPaletteParam(id).color, 0u) << "before Initialize, id " << id;

  palette.Initialize();
  int wrapped = 0;
  for (int id = 0; id < 256; ++id) {
    const uint32_t expected = id < 16 ? kNamed[id] : ramp(id);
    EXPECT_EQ(palette.GetColorPaletteParam(id).color, expected) << "id " << id;
    if (id >= 16 && (expected >> 24) != 0xFFu) ++wrapped;
  }
  EXPECT_EQ(wrapped, 155) << "ids 101 to 255 have wrapped";

  palette.RegisterCanvas(9);
  palette.SetColorPaletteParam(200, {0xCAFEF00Du});
  SceneColorPaletteManager assigned;
  assigned = palette;
  EXPECT_EQ(assigned.IsInitialized(), 1);
  EXPECT_EQ(assigned.GetCanvasHandle(), 9u);
  EXPECT_EQ(assigned.GetColorPaletteParam(200).color, 0xCAFEF00Du);
  EXPECT_EQ(assigned.GetColorPaletteParam(15).color, 0xFF111111u);

  palette.Finalize();
  palette.SetColorPaletteParam(3, {0x12345678u});
  palette.RegisterCanvas(11);
  EXPECT_EQ(palette.GetCanvasHandle(), 0xFFFFFFFFu);
  for (int id = 0; id < 256; ++id) ASSERT_EQ(palette.GetColorPaletteParam(id).color, 0u) << "after Finalize, id " << id;
}

}  // namespace

namespace {

// The smallest call sequences that showed a fault in the palette's life, each a row: after
// Finalize the canvas table that held the palette's canvas goes, and the next Initialize may find
// no canvas made for it; the task then draws nothing (it used to keep the old handle and bind a
// canvas that was gone, or draw its grid into whatever target was bound).
TEST_F(ColorPaletteTest, MinimalCallsAcrossFinalize) {
  const struct {
    const char* name;
    bool registerAgain;
  } rows[] = {{"no canvas made for the next Initialize", false}, {"a new canvas registered", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const uint32_t first = MakeColourCanvas(16, 16);
    SceneColorPaletteManager palette;
    palette.Initialize();
    palette.RegisterCanvas(first);
    EXPECT_EQ(EventsOf(RunFrame(palette), SimEventKind::Draw).size(), 1u);
    palette.Finalize();
    ASSERT_TRUE(Qo::Eva::EmCanvasPortfolio::GetInstance()->Remove(first, false));
    palette.Initialize();
    EXPECT_EQ(palette.GetCanvasHandle(), 0xFFFFFFFFu);
    uint32_t next = 0xFFFFFFFFu;
    if (row.registerAgain) {
      next = MakeColourCanvas(16, 16);
      palette.RegisterCanvas(next);
    }
    const auto events = RunFrame(palette);
    const auto draws = EventsOf(events, SimEventKind::Draw);
    ASSERT_EQ(draws.size(), row.registerAgain ? 1u : 0u);
    if (row.registerAgain) {
      EXPECT_EQ(draws[0]->state.render.targetCanvases[0], next);
      ASSERT_TRUE(Qo::Eva::EmCanvasPortfolio::GetInstance()->Remove(next, false));
    }
  }
}

}  // namespace
