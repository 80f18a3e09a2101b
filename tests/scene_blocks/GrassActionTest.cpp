// The grass action map: its pixels on the software device, its recorded disc draws, the pass
// set-up, the wind and the map matrices.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "../qocore/DeviceReadBack.h"
#include "../renderpass_framework/FrameworkFixture.h"
#include "TestImage.h"
#include "d3d11sw.h"
#include "qocore/Camera.h"
#include "qocore/Engine.h"
#include "qocore/Technique.h"
#include "qocore/Texture.h"
#include "qoprograms/EnginePrograms.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/framework/FrameServices.h"
#include "scene/GrassActionManager.h"

namespace {

using Qo::Eva::EmMatrix;
using Qo::Eva::EmTextureContainer;
using Qo::Eva::EmVector;
using Qo::Game::Common::GrassActionManager;
using Qo::GE::Engine;
using Qo::StandIn::SimEvent;
using Qo::StandIn::TextureBinding;
using rptest::SimEventKind;

// Side of the square map canvas in texels. The viewport, the read-back indexing and the sampling
// loops below use the same figure, so they stay in step when it changes.
constexpr uint32_t kMapSize = 256;

// Tests work in two ways. Those that look at texels or played draws open a command buffer, call
// MapCanvas, run the pass and call Play, which needs the native device. Those that only look at
// bound state hand a lambda to StateAfter, which opens its own buffer.
struct GrassActionTest : rptest::FrameworkFixture {
  void SetUp() override {
    rptest::FrameworkFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so the failure has to
    // be tested here before anything is built on the fixture.
    if (HasFatalFailure()) return;
    ASSERT_EQ(D3D11SWCreateDevice(0, &d3dDevice, nullptr, &d3dContext), S_OK);
    ASSERT_TRUE(qoprograms::RegisterEnginePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    ASSERT_TRUE(Engine::GetInstance()->AttachNativeDevice(d3dDevice, d3dContext));
    Qo::Afx::IFramework::GetInstance()->SetClientSize(1280, 720);
  }
  void TearDown() override {
    // The frame timer is reached through a singleton, so a time pinned by one test would carry
    // into the next. Each test leaves it at a sixtieth of a second.
    Qo::Afx::IFramework::GetInstance()->GetFrameTimer()->PinElapsedTime(1.0f / 60.0f);
    // The engine lets go of the device and the canvases go before the device itself is released.
    // The null checks below matter because gtest runs TearDown even when SetUp stopped before the
    // device was made.
    Engine::GetInstance()->DetachNativeDevice();
    Qo::Eva::EmCanvasPortfolio::GetInstance()->Reset();
    if (d3dContext != nullptr) d3dContext->Release();
    if (d3dDevice != nullptr) d3dDevice->Release();
  }
  // The map canvas bound as the task binds it, cleared to `fill` under an earlier pass.
  uint32_t MapCanvas(uint32_t fill) {
    // The bind, the viewport and the clear are recorded, so the caller must already have begun a
    // command buffer. The handle returned is what Texels takes once Play has run.
    const uint32_t canvas = MakeColourCanvas(kMapSize, kMapSize);
    Qo::Eva::EmCanvasPortfolio::GetInstance()->SetRenderTarget(context, 0, canvas);
    device->SetViewport({0, 0, static_cast<int32_t>(kMapSize), static_cast<int32_t>(kMapSize), 0.0f, 1.0f});
    device->ClearBuffer(0x0F, fill, 1.0f, 0);
    return canvas;
  }
  // Closes the buffer the caller opened and plays it on the native device. Only after this do the
  // canvas texels hold the result of the pass.
  std::vector<SimEvent> Play() {
    device->EndCommandBuffer();
    Engine::GetInstance()->Playback();
    return Qo::StandIn::GetPlayedEvents(0);
  }
  std::vector<uint8_t> Texels(uint32_t canvas) {
    return qotest::ReadBack(d3dContext, Qo::Eva::EmCanvasPortfolio::GetInstance()->GetCanvas(canvas)->GetTexture());
  }
  // The state in force after `record`, read at a host-draw marker.
  Qo::StandIn::StateSnapshot StateAfter(const std::function<void()>& record) {
    // The buffer is begun here, so `record` must not begin one. The marker is recorded last, which
    // makes its snapshot include everything `record` left bound.
    device->BeginCommandBuffer();
    record();
    Qo::StandIn::RecordHostDraw(context, 0);
    const auto events = SimulateFrame();
    const auto markers = EventsOf(events, SimEventKind::HostDraw);
    EXPECT_EQ(markers.size(), 1u);
    // With no marker the result is a default snapshot, so the test goes on to report failures
    // instead of calling back() on an empty vector.
    return markers.empty() ? Qo::StandIn::StateSnapshot{} : markers.back()->state;
  }

  ID3D11Device* d3dDevice = nullptr;
  ID3D11DeviceContext* d3dContext = nullptr;
};

// The map is first filled with a colour that is not neutral, so a pass that did nothing would
// leave 0xFF123456 behind and fail on the first texel.
TEST_F(GrassActionTest, WithGrassActionOffTheMapIsClearedToNeutral) {
  GrassActionManager grass;
  grass.Initialize();
  grass.SetGrassActionEnable(0);
  GrassActionManager::GrassActionCharaParam chara;
  // A weight of 1 would give a disc if grass action were on, so the absence of draws is owed to
  // the switch and not to an empty character table.
  chara.weight = 1.0f;
  grass.SetGrassActionCharaParam(chara, 0);
  device->BeginCommandBuffer();
  const uint32_t canvas = MapCanvas(0xFF123456u);
  grass.RenderGrassActionMap(context);
  const auto events = Play();
  EXPECT_TRUE(EventsOf(events, SimEventKind::Draw).empty()) << "no disc, no fade";
  const std::vector<uint8_t> texels = Texels(canvas);
  testimage::WritePng("grass_action_off", texels, kMapSize, kMapSize);
  for (uint32_t y = 0; y < kMapSize; ++y) {
    for (uint32_t x = 0; x < kMapSize; ++x) {
      // 0xFF808000 as the engine packs it: R 0x80, G 0x80, B 0x00, A 0xFF in the texel.
      ASSERT_EQ(qotest::Texel(texels, kMapSize, x, y), 0xFF008080u) << x << "," << y;
    }
  }
}

// The expected texel is worked out as source x a + previous x (1 - a). For alpha 48 over
// 0xFF20E0C0, red is 128 x 48/255 + 32 x 207/255, about 50, and green is 24.1 + 181.8, about 206.
TEST_F(GrassActionTest, TheFadeBlendsNeutralOverThePreviousMap) {
  // The last two rows are the ends of the range: alpha 0 must leave the previous map as it was,
  // and alpha 255 must replace it with neutral whatever it held.
  const struct {
    uint8_t fadeAlpha;
    uint32_t previous;  // engine packed, A R G B
  } cases[] = {{48, 0xFF20E0C0u}, {200, 0x40FF0010u}, {0, 0xC0808080u}, {255, 0x00000000u}};
  for (const auto& c : cases) {
    GrassActionManager grass;
    grass.Initialize();
    grass.SetGrassParam({c.fadeAlpha});
    device->BeginCommandBuffer();
    const uint32_t canvas = MapCanvas(c.previous);
    grass.RenderGrassActionMap(context);
    Play();
    const std::vector<uint8_t> texels = Texels(canvas);
    if (c.fadeAlpha == 48) testimage::WritePng("grass_fade_48", texels, kMapSize, kMapSize);
    const double a = c.fadeAlpha / 255.0;
    // Reordered to R, G, B, A so that the index matches the byte position in the texel read back,
    // where red is the lowest byte.
    const double dst[4] = {((c.previous >> 16) & 0xFF) / 255.0, ((c.previous >> 8) & 0xFF) / 255.0,
                           (c.previous & 0xFF) / 255.0, (c.previous >> 24) / 255.0};
    // The alpha channel is blended by the same rule as the colours, so the source alpha is
    // multiplied by itself. With 48 over an opaque map the result is 48 x 48/255 + 207, about 216,
    // not 255.
    const double src[4] = {128 / 255.0, 128 / 255.0, 0.0, a};
    // A grid of 16 rows by 20 columns stands for the whole map. The fade is uniform, and the steps
    // 17 and 13 avoid testing the same column or row pattern as a power of two would.
    for (uint32_t y = 0; y < kMapSize; y += 17) {
      for (uint32_t x = 0; x < kMapSize; x += 13) {
        const uint32_t texel = qotest::Texel(texels, kMapSize, x, y);
        for (int channel = 0; channel < 4; ++channel) {
          const double expected = src[channel] * a + dst[channel] * (1.0 - a);
          // One step of 255 is allowed for the rounding to eight bits.
          EXPECT_NEAR((texel >> (8 * channel)) & 0xFF, expected * 255.0, 1.0)
              << "alpha " << int{c.fadeAlpha} << " channel " << channel << " at " << x << "," << y;
        }
      }
    }
  }
}

// The disc of one slot, computed here from the angles.
std::vector<float> ExpectedDisc(float x, float y, float z, float radius, float strength) {
  // Twelve triangles of 30 degrees each, written as a plain list: 12 x 3 vertices x 5 floats gives
  // 180 floats. A vertex is a position followed by the two values that are drawn into the map.
  std::vector<float> out;
  const double pi = std::acos(-1.0);
  for (int k = 0; k < 12; ++k) {
    const double a0 = pi * k / 6.0, a1 = pi * (k + 1) / 6.0;
    // The centre carries the mean direction of its two rim points, scaled by half the strength and
    // shifted so that 0.5 means no push. For k = 0 and strength 0.6, the first value is (1 +
    // 0.866) x 0.25 x 0.6 + 0.5, about 0.78, and the second is 0.5 x 0.25 x 0.6 + 0.5 = 0.575.
    const float centre[5] = {x, y, z, static_cast<float>((std::cos(a0) + std::cos(a1)) * 0.25 * strength + 0.5),
                             static_cast<float>((std::sin(a0) + std::sin(a1)) * 0.25 * strength + 0.5)};
    // Rim points hold 0.5, 0.5, so the push fades to nothing at the edge of the disc. The rim lies
    // at the height of the centre; only x and z move with the angle.
    const float rim1[5] = {static_cast<float>(radius * std::cos(a1) + x), y,
                           static_cast<float>(radius * std::sin(a1) + z), 0.5f, 0.5f};
    const float rim0[5] = {static_cast<float>(radius * std::cos(a0) + x), y,
                           static_cast<float>(radius * std::sin(a0) + z), 0.5f, 0.5f};
    // The order is centre, later angle, earlier angle. The comparison is float by float, so
    // swapping the rim points would fail even though the shape is the same.
    out.insert(out.end(), centre, centre + 5);
    out.insert(out.end(), rim1, rim1 + 5);
    out.insert(out.end(), rim0, rim0 + 5);
  }
  return out;
}

// Covers the whole recorded sequence: the fade first, then one disc for each slot of positive
// weight in slot order, with the state each disc is drawn under and its vertices.
TEST_F(GrassActionTest, DiscsAreRecordedWithTheirTechniqueMaskAndMatrix) {
  GrassActionManager grass;
  grass.Initialize();
  grass.SetActionMapAreaCenter({3.0f, 1.0f, -2.0f, 0.0f});
  grass.SetActionRadialParam({2.5f, 0.6f});
  // Zero and negative weights must both be skipped, which leaves slots 0 and 3.
  const float weights[GrassActionManager::CHARA_NUM] = {1.0f, 0.0f, -1.0f, 0.5f, 0, 0, 0, 0, 0, 0};
  for (unsigned int i = 0; i < GrassActionManager::CHARA_NUM; ++i) {
    GrassActionManager::GrassActionCharaParam chara;
    // Each slot gets its own position, so a disc built from the wrong slot cannot match. Slot 3,
    // for instance, stands at (4, 0.75, 0).
    chara.x = 1.0f + i;
    chara.y = 0.25f * i;
    chara.z = -3.0f + i;
    chara.weight = weights[i];
    grass.SetGrassActionCharaParam(chara, i);
  }
  // Index 10 is outside the table. Had it been stored or wrapped to another slot, the draw count
  // or a disc's position below would change.
  GrassActionManager::GrassActionCharaParam ignored;
  ignored.weight = 1.0f;
  grass.SetGrassActionCharaParam(ignored, 10u);

  device->BeginCommandBuffer();
  MapCanvas(0xFF000000u);
  // The pass may push priorities while it records but has to pop them all; the depth is compared
  // around the call.
  const size_t depth = device->GetPriorityStackDepth();
  grass.RenderGrassActionMap(context);
  EXPECT_EQ(device->GetPriorityStackDepth(), depth);
  const auto events = Play();
  const auto draws = EventsOf(events, SimEventKind::Draw);
  ASSERT_EQ(draws.size(), 3u) << "the fade and the two discs of positive weight";
  EXPECT_EQ(draws[0]->command.opcode, rptest::Opcode::DrawFillRect2D);
  EXPECT_EQ(draws[0]->state.drawTechnique, Qo::Eva::kGenericVertexColour);
  EmMatrix map;
  grass.GetActionMapMatrix(map);
  const unsigned int slots[2] = {0, 3};
  for (int d = 0; d < 2; ++d) {
    // Index 0 is the fade, so disc d is draw 1 + d.
    const SimEvent& draw = *draws[1 + d];
    const unsigned int slot = slots[d];
    SCOPED_TRACE("slot " + std::to_string(slot));
    EXPECT_EQ(draw.state.drawTechnique, Qo::RenderPass::GetTechIndex(191));
    EXPECT_STREQ(Qo::Eva::EmTechniqueContainer::GetInstance()->GetName(draw.state.drawTechnique),
                 "GrassActionMapChara");
    // The discs write with mask 7 while the mask after the pass is 15, so the top bit is switched
    // off for the discs alone and must be put back.
    EXPECT_EQ(draw.state.render.colorMaskMrt[0], 7u);
    EXPECT_EQ(draw.state.render.vertexDeclaration, 2);
    for (int r = 0; r < 4; ++r) {
      // Register r holds column r of the matrix, so the matrix is transposed on its way into the
      // constants. Transform below uses the same convention: result component r is the dot product
      // of the point with column r.
      EXPECT_EQ(draw.state.vsConstants[r], (EmVector{map.m[0][r], map.m[1][r], map.m[2][r], map.m[3][r]})) << r;
    }
    // This register has two uses. During the disc draws it is 30 in all four components; after the
    // grass passes' set-up its last two components are the wind offsets.
    EXPECT_EQ(draw.state.vsConstants[243], (EmVector{30.0f, 30.0f, 30.0f, 30.0f}));
    EXPECT_EQ(draw.command.i[0], 4);
    // Twelve triangles, and below it a stride of 20 bytes, which is five floats. Both must agree
    // with the 36 x 5 floats checked next.
    EXPECT_EQ(draw.command.i[1], 12);
    EXPECT_EQ(draw.command.i[2], 20);
    const std::vector<float> vertices = draw.command.DataAsFloats();
    const std::vector<float> expected = ExpectedDisc(1.0f + slot, 0.25f * slot, -3.0f + slot, 2.5f, 0.6f);
    ASSERT_EQ(vertices.size(), 36u * 5u);
    // The expected disc is computed in double and narrowed to float at the end, so the last bits
    // may differ from the recorded ones.
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(vertices[i], expected[i], 2e-6f) << "float " << i;
  }
  // After the pass the depth state is back on, the map's mask restored.
  int32_t test = 0, write = 0;
  device->GetZBufferState(test, write);
  EXPECT_EQ(test, 1);
  EXPECT_EQ(write, 1);
  EXPECT_EQ(device->GetColorBufferMaskMrt(0), 15u);
}

// Each block uses its own manager, so a mode switched on in one does not reach the next.
TEST_F(GrassActionTest, SimplifiedAndCombinedModes) {
  const std::vector<uint8_t> blob = EmTextureContainer::EncodeBlob(
      {{1, 1, {10, 20, 30, 40}}, {1, 1, {50, 60, 70, 80}}});
  const void* blobs[2] = {blob.data(), blob.data()};
  {
    // Simplified: the pass records nothing, the set-up binds nothing but writes its constants.
    GrassActionManager grass;
    grass.Initialize();
    ASSERT_EQ(grass.SetResource(blobs, 1), 1);
    grass.SetGrassSimplifiedEnable(1);
    // The pass is called outside a command buffer here; comparing the length of the log shows that
    // it returned before recording anything.
    const size_t logged = Qo::StandIn::GetCommandLog(0).size();
    grass.RenderGrassActionMap(context);
    EXPECT_EQ(Qo::StandIn::GetCommandLog(0).size(), logged);
    const auto state = StateAfter([&] { grass.PreRenderShadowGrass(context); });
    EXPECT_EQ(state.vertexTextures[0], TextureBinding{});
    // The first component is the combined flag and the second the simplified flag; the combined
    // block below expects them the other way round. The pixel stage gets the same vector in
    // register 111.
    EXPECT_EQ(state.vsConstants[246], (EmVector{0, 1, 0, 0}));
    EXPECT_EQ(state.psConstants[111], (EmVector{0, 1, 0, 0}));
    // The low corner of the area and the reciprocal of its width. With centre 0 and width 40 the
    // corner is 0 - 40/2 = -20, so (x + 20) / 40 runs from 0 to 1 across the area.
    EXPECT_EQ(state.vsConstants[244], (EmVector{-20, -20, 1.0f / 40, 1.0f / 40}));
  }
  {
    // Combined without textures: nothing is drawn and the priority stack stays balanced.
    GrassActionManager grass;
    grass.Initialize();
    grass.SetCombinedGrassMapEnable(1);
    device->BeginCommandBuffer();
    MapCanvas(0xFF000000u);
    // Giving up for lack of textures must still undo whatever was pushed, hence the depth check on
    // a path that draws nothing.
    const size_t depth = device->GetPriorityStackDepth();
    grass.RenderGrassActionMap(context);
    EXPECT_EQ(device->GetPriorityStackDepth(), depth);
    EXPECT_TRUE(EventsOf(Play(), SimEventKind::Draw).empty());
  }
  {
    // Combined: one rectangle from the wind map (texture 1), no fade and no discs.
    GrassActionManager grass;
    grass.Initialize();
    ASSERT_EQ(grass.SetResource(blobs, 2), 1);
    grass.SetCombinedGrassMapEnable(1);
    GrassActionManager::GrassActionCharaParam chara;
    // The character would draw a disc in the normal mode, so a single draw below shows that the
    // combined mode leaves characters out.
    chara.weight = 1.0f;
    grass.SetGrassActionCharaParam(chara, 0);
    device->BeginCommandBuffer();
    MapCanvas(0xFF000000u);
    grass.RenderGrassActionMap(context);
    const auto events = Play();
    const auto draws = EventsOf(events, SimEventKind::Draw);
    ASSERT_EQ(draws.size(), 1u);
    const auto& state = draws[0]->state;
    EXPECT_STREQ(Qo::Eva::EmTechniqueContainer::GetInstance()->GetName(state.drawTechnique), "GrassWindMap");
    EXPECT_EQ(state.stages[0].texture.kind, TextureBinding::Container);
    EXPECT_EQ(state.stages[0].texture.index, 1u);
    EXPECT_NE(state.samplers[Qo::GE::kPixelStage][0], 0xFFFFFFFFu);
    EXPECT_EQ(state.render.blend[0], 0x01220122u);
    // The set-up does not bind the wind noise in the combined mode.
    const auto setup = StateAfter([&] { grass.PreRenderShadowGrass(context); });
    EXPECT_EQ(setup.vertexTextures[0], TextureBinding{});
    EXPECT_EQ(setup.vsConstants[246], (EmVector{1, 0, 0, 0}));
  }
}

// Follows the manager through its life: no holder, holder without textures, textures set,
// released, set again, finalised. The return values of SetResource and IsInitCompleted mark each
// stage.
TEST_F(GrassActionTest, ResourcesSamplersAndTheWindNoiseBinding) {
  const std::vector<uint8_t> blob = EmTextureContainer::EncodeBlob({{1, 1, {1, 2, 3, 4}}});
  const void* blobs[2] = {blob.data(), blob.data()};
  Qo::Eva::EmSamplerMemoryPool* pool = Qo::Eva::EmSamplerMemoryPool::GetInstance();
  // The pool and the container count are shared by the whole process, so the checks compare
  // against these starting values and not against zero.
  const size_t samplers = pool->GetLiveSamplers().size();
  const size_t containers = EmTextureContainer::GetLiveCount();
  GrassActionManager grass;
  EXPECT_EQ(grass.SetResource(blobs, 2), 0) << "no holder before Initialize";
  grass.Initialize();
  EXPECT_EQ(pool->GetLiveSamplers().size(), samplers + 2);
  grass.Initialize();
  EXPECT_EQ(pool->GetLiveSamplers().size(), samplers + 2) << "a second Initialize replaces the samplers";
  EXPECT_EQ(grass.IsInitCompleted(), 0);
  EXPECT_EQ(grass.SetResource(nullptr, 2), 0);
  EXPECT_EQ(grass.SetResource(blobs, 2), 1);
  EXPECT_EQ(grass.SetResource(blobs, 2), 0) << "the first set stays";
  EXPECT_EQ(grass.IsInitCompleted(), 1);
  // One container serves both blobs, and the refused second call has not left another one alive.
  EXPECT_EQ(EmTextureContainer::GetLiveCount(), containers + 1);

  for (const int action : {0, 1}) {
    grass.SetGrassActionEnable(action);
    const auto state = StateAfter([&] { grass.SetStageWindNoiseTexture(context, 0); });
    EXPECT_EQ(state.vertexTextures[0].kind, TextureBinding::Container);
    EXPECT_EQ(state.vertexTextures[0].index, static_cast<uint32_t>(action)) << "texture 1 while grass action is on";
    Qo::GE::SamplerCreationDesc desc{};
    ASSERT_TRUE(pool->GetDesc(state.samplers[Qo::GE::kVertexStage][0], desc));
    EXPECT_EQ(desc.minFilter, 2);
    EXPECT_EQ(desc.mipFilter, 0);
    EXPECT_EQ(desc.addressU, 1);
    EXPECT_EQ(desc.addressV, 1);
  }

  // Releasing drops the textures but keeps the holder, which is why SetResource succeeds again
  // below without another Initialize. Finalize takes the holder as well, and after it SetResource
  // answers 0.
  grass.ReleaseResource();
  EXPECT_EQ(grass.IsInitCompleted(), 0);
  EXPECT_EQ(EmTextureContainer::GetLiveCount(), containers);
  const auto unbound = StateAfter([&] { grass.SetStageWindNoiseTexture(context, 0); });
  EXPECT_EQ(unbound.vertexTextures[0], TextureBinding{});
  EXPECT_EQ(grass.SetResource(blobs, 1), 1);
  // Called with textures still set, so Finalize has to free the container itself along with both
  // samplers.
  grass.Finalize();
  EXPECT_EQ(EmTextureContainer::GetLiveCount(), containers);
  EXPECT_EQ(pool->GetLiveSamplers().size(), samplers);
  EXPECT_EQ(grass.SetResource(blobs, 1), 0) << "the holder is gone";

  // Without the sampler pool no sampler is made.
  Qo::Eva::EmSamplerMemoryPool::SetAbsent(true);
  GrassActionManager poolless;
  poolless.Initialize();
  // The switch is global and is put back at once, so the check below and later tests see the pool
  // again.
  Qo::Eva::EmSamplerMemoryPool::SetAbsent(false);
  EXPECT_EQ(pool->GetLiveSamplers().size(), samplers);
}

// An update adds speed x direction x e to each offset and brings the sum back into the period of
// 10. The scale plays no part in the offset; it appears only as its reciprocal in the y component.
TEST_F(GrassActionTest, WindOffsetsWrapWithinZeroToTen) {
  GrassActionManager grass;
  Qo::Afx::IFramework::GetInstance()->GetFrameTimer()->PinElapsedTime(1.0f / 60.0f);  // one frame: e = 1
  // The rows build on one another because one manager runs through them, so they cannot be
  // reordered. The last row takes z from 0.125 to 0.125 - 2 = -1.875, which wraps to 8.125, while
  // x stays at 10.
  const struct {
    GrassActionManager::WindParam wind;
    float x, z;  // offsets after the update
  } steps[] = {
      {{0.5f, 2.0f, -1.0f, 0.25f}, 9.5f, 0.125f},   // -0.5 wraps to 9.5
      {{1.0f, 2.0f, 1.0f, 0.0f}, 0.5f, 0.125f},     // 10.5 wraps to 0.5
      {{9.5f, 2.0f, 1.0f, 0.0f}, 10.0f, 0.125f},    // exactly 10 stays
      {{2.0f, 4.0f, 0.0f, -1.0f}, 10.0f, 8.125f},
  };
  for (const auto& step : steps) {
    grass.SetWindParam(step.wind);
    grass.Update();
    const auto state = StateAfter([&] { grass.PreRenderShadowGrass(context); });
    EXPECT_NEAR(state.vsConstants[243].z, step.x, 1e-5f);
    EXPECT_NEAR(state.vsConstants[243].w, step.z, 1e-5f);
    EXPECT_EQ(state.vsConstants[243].x, 30.0f);
    EXPECT_EQ(state.vsConstants[243].y, 1.0f / step.wind.scale);
  }
  // The main pass's set-up follows the render settings' grass switch.
  common_render_settings::SetGrassEnabled(false);
  // With the switch off the set-up must leave the register untouched, so it still reads zero. The
  // switch is global and is turned on again before the assertion.
  const auto off = StateAfter([&] { grass.PreRenderMain(context); });
  common_render_settings::SetGrassEnabled(true);
  EXPECT_EQ(off.vsConstants[243], EmVector{});
  // No Update has run since the last row, so the offset is still the one reached there.
  const auto on = StateAfter([&] { grass.PreRenderMain(context); });
  EXPECT_NEAR(on.vsConstants[243].w, 8.125f, 1e-5f);
}

// Row vector times matrix, with no division by w. The map projection keeps w at 1, which the
// expectations below include.
EmVector Transform(const EmVector& p, const EmMatrix& m) {
  EmVector r;
  r.x = p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + p.w * m.m[3][0];
  r.y = p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + p.w * m.m[3][1];
  r.z = p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + p.w * m.m[3][2];
  r.w = p.x * m.m[0][3] + p.y * m.m[1][3] + p.z * m.m[2][3] + p.w * m.m[3][3];
  return r;
}

// The default area is centred on the origin and 40 wide. Checking both ends of the depth range and
// two opposite corners fixes scale, direction and offset together.
TEST_F(GrassActionTest, TheMapCameraLooksDownOverTheArea) {
  GrassActionManager grass;
  // A null camera is accepted, and the matrices are built from the default area without Initialize
  // having been called.
  grass.UpdateMapProjectionMatrix(nullptr);
  EmMatrix view, projection, map;
  grass.GetViewMatrix(view);
  grass.GetProjectionMatrix(projection);
  grass.GetActionMapMatrix(map);
  const auto near = [](const EmVector& a, const EmVector& b) {
    return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f && std::fabs(a.z - b.z) < 1e-5f &&
           std::fabs(a.w - b.w) < 1e-5f;
  };
  // The camera at y = 30 above the centre; depth 1 below it maps to 0, the ground (30 below) to 1.
  EXPECT_TRUE(near(Transform({0, 30, 0, 1}, view), {0, 0, 0, 1}));
  // Depth is linear in height: it is (29 - y) / 29 here, so a point at y = 14.5 would land at 0.5.
  EXPECT_TRUE(near(Transform({0, 29, 0, 1}, map), {0, 0, 0, 1}));
  EXPECT_TRUE(near(Transform({0, 0, 0, 1}, map), {0, 0, 1, 1}));
  // The 40 x 40 area fills the map, +z up.
  EXPECT_TRUE(near(Transform({20, 0, 20, 1}, map), {1, 1, 1, 1}));
  EXPECT_TRUE(near(Transform({-20, 0, -20, 1}, map), {-1, -1, 1, 1}));

  // The setters rebuild at once; the camera handed in never moves the area.
  grass.SetActionMapAreaCenter({10, 0, 5, 0});
  // Centre (10, 5) with widths 20 and 10 gives x from 0 to 20 and z from 0 to 10, so the two
  // corners tested below are (20, 10) and the origin. Unequal widths would expose x and z being
  // swapped.
  grass.SetActionMapAreaWidth({20, 0, 10, 0});
  grass.GetActionMapMatrix(map);
  EXPECT_TRUE(near(Transform({20, 0, 10, 1}, map), {1, 1, 1, 1}));
  EXPECT_TRUE(near(Transform({0, 0, 0, 1}, map), {-1, -1, 1, 1}));
  const Qo::Eva::EmCameraCreateDesc desc{1};
  Qo::Eva::EmCamera* camera = Qo::Eva::EmCamera::Instantiate(nullptr, -1, nullptr, &desc);
  // Placed far from the area, so a map that followed the camera could not come out the same.
  camera->SetPosition({100, 50, 100, 1});
  camera->Calculate();
  grass.UpdateMapProjectionMatrix(camera);
  camera->Release();
  EmMatrix again;
  grass.GetActionMapMatrix(again);
  // Compared byte by byte, not within a tolerance: the camera must have no influence at all.
  EXPECT_EQ(std::memcmp(&again, &map, sizeof map), 0);
  const auto state = StateAfter([&] { grass.PreRenderShadowGrass(context); });
  // The corner is 10 - 20/2 = 0 in x and 5 - 10/2 = 0 in z, followed by the reciprocals of the two
  // widths.
  EXPECT_EQ(state.vsConstants[244], (EmVector{0, 0, 1.0f / 20, 1.0f / 10}));
}

// A frame that knows one canvas: the map's, under its canvas id, or none at all.
class MapOnlyFrame final : public Qo::Game::Common::IFrameServices {
 public:
  explicit MapOnlyFrame(unsigned int mapHandle) : map(mapHandle) {}
  unsigned int GetTextureHandle(Qo::Game::Common::CanvasId id) override {
    return id == Qo::Game::Common::CANVAS_ID_GRASS_ACTION_MAP ? map : 0xFFFFFFFFu;
  }
  int IsInitialized() const override { return 1; }
  // A reference has to be returned and there is no manager to return, so a grass pass that asked
  // for one would end the test run here.
  Qo::Game::Common::DisposableBufferManager& GetDisposableBufferManager() override { std::abort(); }
  void MirrorDrawContext() override {}
  Qo::Game::Common::GameRenderPassStateMgr* GetGRPStateMgr() override { return nullptr; }
  void GetCurFrameGameRenderPassState(Qo::Game::Common::GameRenderPassState&) const override {}
  void GetCurFrameGameRenderPassTargetState(Qo::Game::Common::GameRenderPassTargetState&) const override {}

 private:
  unsigned int map;
};

// The grass passes read the map canvas as vertex texture 1 through the clamping map sampler; a frame
// without the canvas binds nothing there, and a simplified grass binds nothing either.
TEST_F(GrassActionTest, ThePassesBindTheMapCanvasWhenTheFrameHasIt) {
  const uint32_t canvas = MakeColourCanvas(kMapSize, kMapSize);
  Qo::Eva::EmSamplerMemoryPool* pool = Qo::Eva::EmSamplerMemoryPool::GetInstance();
  struct Case {
    const char* name;
    unsigned int handle;
    int simplified;
    bool bound;
  } cases[] = {
      {"the frame's map canvas", canvas, 0, true},
      {"no map canvas in the frame", 0xFFFFFFFFu, 0, false},
      {"simplified grass", canvas, 1, false},
  };
  // Kept so the services can be put back after each recording. The frame is local to the loop
  // body, and leaving it installed would leave a dangling pointer.
  Qo::Game::Common::IFrameServices* const previous = Qo::Game::Common::FrameServices();
  for (const Case& c : cases) {
    for (const bool shadowPass : {false, true}) {
      MapOnlyFrame frame(c.handle);
      Qo::Game::Common::InstallFrameServices(&frame);
      GrassActionManager grass;
      grass.Initialize();
      grass.SetGrassSimplifiedEnable(c.simplified);
      const auto state = StateAfter([&] {
        if (shadowPass) {
          grass.PreRenderShadowGrass(context);
        } else {
          grass.PreRenderMain(context);
        }
      });
      // Put back before any check, because a fatal assertion below returns from the test at once.
      Qo::Game::Common::InstallFrameServices(previous);
      const std::string label = std::string(c.name) + (shadowPass ? " (grass shadow)" : " (main)");
      if (!c.bound) {
        EXPECT_EQ(state.vertexTextures[1], TextureBinding{}) << label;
        EXPECT_EQ(state.samplers[Qo::GE::kVertexStage][1], 0xFFFFFFFFu) << label << ": no map sampler either";
        continue;
      }
      EXPECT_EQ(state.vertexTextures[1].kind, TextureBinding::Canvas) << label;
      EXPECT_EQ(state.vertexTextures[1].value, canvas) << label;
      Qo::GE::SamplerCreationDesc desc{};
      ASSERT_TRUE(pool->GetDesc(state.samplers[Qo::GE::kVertexStage][1], desc)) << label;
      // The wind noise sampler has 1 here, so binding it to the map's slot by mistake would be
      // caught.
      EXPECT_EQ(desc.addressU, 3) << label;
      EXPECT_EQ(desc.addressV, 3) << label;
      EXPECT_EQ(desc.minFilter, 2) << label;
    }
  }
}

}  // namespace

namespace {

// FLT_MAX counts as finite, so a large input fails only once some product or sum has overflowed or
// turned into NaN.
bool Finite(const EmVector& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

using SceneDoorsSweep = GrassActionTest;

// The grass's doors swept with 0, negative, NaN, infinities and the largest floats, and a slot
// past the table: each is refused (the manager reads back as before) or the action map and the
// grass passes get finite constants and vertices, and the wind offsets stay inside the noise's
// period.
TEST_F(SceneDoorsSweep, GrassActionDoors) {
  using Grass = GrassActionManager;
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
  const float values[] = {0.0f, -1.0f, kNaN, kInf, -kInf, FLT_MAX, -FLT_MAX};
  // One setter reduced to a single field: `set` writes the given value there and leaves the others
  // at usable values, so a failure points to that field.
  struct Door {
    const char* name;
    std::function<void(Grass&, float)> set;
  };
  // Builds a setter for the member it is given. The field is captured by value because the
  // returned function outlives this call.
  const auto wind = [](float Grass::WindParam::*field) {
    return [field](Grass& g, float v) {
      Grass::WindParam p = g.GetWindParam();
      p.*field = v;
      g.SetWindParam(p);
    };
  };
  const auto radial = [](float Grass::GrassActionRadialParam::*field) {
    return [field](Grass& g, float v) {
      Grass::GrassActionRadialParam p = g.GetActionRadialParam();
      p.*field = v;
      g.SetActionRadialParam(p);
    };
  };
  const auto chara = [](float Grass::GrassActionCharaParam::*field) {
    return [field](Grass& g, float v) {
      Grass::GrassActionCharaParam p;
      // The weight is set before the swept field, so a disc is drawn for the position fields,
      // while the weight's own row overwrites it.
      p.weight = 1.0f;
      p.*field = v;
      g.SetGrassActionCharaParam(p, 0u);
    };
  };
  const auto area = [](bool width, float EmVector::*field) {
    return [width, field](Grass& g, float v) {
      EmVector p = width ? EmVector{40.0f, 0.0f, 40.0f, 0.0f} : EmVector{};
      p.*field = v;
      width ? g.SetActionMapAreaWidth(p) : g.SetActionMapAreaCenter(p);
    };
  };
  const Door doors[] = {
      {"wind speed", wind(&Grass::WindParam::speed)},
      {"wind scale", wind(&Grass::WindParam::scale)},
      {"wind direction x", wind(&Grass::WindParam::directionX)},
      {"wind direction z", wind(&Grass::WindParam::directionZ)},
      {"disc radius", radial(&Grass::GrassActionRadialParam::radius)},
      {"disc strength", radial(&Grass::GrassActionRadialParam::strength)},
      {"character x", chara(&Grass::GrassActionCharaParam::x)},
      {"character y", chara(&Grass::GrassActionCharaParam::y)},
      {"character weight", chara(&Grass::GrassActionCharaParam::weight)},
      {"area centre x", area(false, &EmVector::x)},
      {"area centre y", area(false, &EmVector::y)},
      {"area width x", area(true, &EmVector::x)},
      {"area width z", area(true, &EmVector::z)},
  };
  Qo::Afx::IFramework::GetInstance()->GetFrameTimer()->PinElapsedTime(1.0f / 60.0f);
  for (const Door& door : doors) {
    for (const float value : values) {
      SCOPED_TRACE(std::string(door.name) + " = " + std::to_string(value));
      // A new manager for each value keeps a stored parameter or an accumulated offset from
      // reaching the next of the 91 combinations.
      Grass grass;
      grass.Initialize();
      Grass::GrassActionCharaParam slot0;
      // Slot 0 holds a valid character before the door is tried, so there is a disc whose vertices
      // can be checked even when the value itself is refused.
      slot0.weight = 1.0f;
      grass.SetGrassActionCharaParam(slot0, 0u);
      door.set(grass, value);
      // Runs after the door so that a wind value has gone through the offset arithmetic before the
      // constants are recorded.
      grass.Update();
      device->BeginCommandBuffer();
      MapCanvas(0xFF000000u);
      grass.RenderGrassActionMap(context);
      grass.PreRenderShadowGrass(context);
      // The marker adds a snapshot taken after the grass set-up; without it, only the state at the
      // map's own draws would be examined.
      Qo::StandIn::RecordHostDraw(context, 0);
      for (const SimEvent& e : SimulateFrame()) {
        for (size_t r = 0; r < e.state.vsConstants.size(); ++r) {
          ASSERT_TRUE(Finite(e.state.vsConstants[r])) << "VS c" << r;
          ASSERT_TRUE(Finite(e.state.psConstants[r])) << "PS c" << r;
        }
        if (e.kind != SimEventKind::Draw) continue;
        for (const float f : e.command.DataAsFloats()) ASSERT_TRUE(std::isfinite(f)) << "a vertex";
      }
      const auto state = StateAfter([&] { grass.PreRenderShadowGrass(context); });
      // A NaN offset fails these bounds too, since every comparison with NaN is false.
      EXPECT_GE(state.vsConstants[243].z, 0.0f);
      EXPECT_LE(state.vsConstants[243].z, 10.0f);
      EXPECT_GE(state.vsConstants[243].w, 0.0f);
      EXPECT_LE(state.vsConstants[243].w, 10.0f);
      grass.Finalize();
    }
  }
  // A slot past the table is ignored.
  Grass grass;
  Grass::GrassActionCharaParam past;
  past.weight = 1.0f;
  // The largest unsigned value is what a slot of -1 becomes, so this also covers a negative index
  // handed in by a caller.
  for (const unsigned int slot : {10u, 11u, 0xFFFFFFFFu}) grass.SetGrassActionCharaParam(past, slot);
  device->BeginCommandBuffer();
  MapCanvas(0xFF000000u);
  // This manager was never initialised and still draws the fade, which accounts for the single
  // draw expected.
  grass.RenderGrassActionMap(context);
  const auto draws = EventsOf(Play(), SimEventKind::Draw);
  EXPECT_EQ(draws.size(), 1u) << "the fade alone";
}

}  // namespace
