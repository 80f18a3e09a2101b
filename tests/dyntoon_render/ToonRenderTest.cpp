// Toon rendering units and the renderer on the software device: ramps drawn into toon canvases
// and compared with a CPU rasterisation, the recorded calls of the blend passes, dirty tracking,
// the pools, the canvas queue, custom colours and the controllers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <type_traits>

#include "../qocore/DeviceReadBack.h"
#include "../renderpass_framework/FrameworkFixture.h"
#include "TestImage.h"
#include "d3d11sw.h"
#include "dyntoon/DynToonRendererInterface.h"
#include "qocore/Engine.h"
#include "qocore/Technique.h"
#include "qocore/Texture.h"
#include "qoprograms/EnginePrograms.h"

namespace {

using namespace Qo::DynToon;
using Qo::GE::Engine;
using Qo::Eva::Opcode;
using rptest::SimEventKind;

// One pixel row for each of the 32 lines of a cluster (8 blocks of 4), so row y belongs to block y
// / 4 and line y % 4.
constexpr uint32_t W = 128, H = 32;

// Tones hold 0xAARRGGBB, while the bytes read back lie as R, G, B, A in memory. Green and alpha
// stay, red and blue change places: 0xFF102030 becomes 0xFF302010.
uint32_t AsTexel(uint32_t argb) { return (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) | (argb & 0xFFu) << 16; }

struct ToonRenderTest : rptest::FrameworkFixture {
  void SetUp() override {
    rptest::FrameworkFixture::SetUp();
    // A fatal failure in the base SetUp only ends that function and control comes back here, so it
    // has to be asked for; otherwise the steps below would run on a half-made fixture.
    if (HasFatalFailure()) return;
    ASSERT_EQ(D3D11SWCreateDevice(0, &d3dDevice, nullptr, &d3dContext), S_OK);
    ASSERT_TRUE(qoprograms::RegisterEnginePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    ASSERT_TRUE(Engine::GetInstance()->AttachNativeDevice(d3dDevice, d3dContext));
    renderer = std::make_unique<DynToonRendererInterface>();
  }
  // Takes things down in reverse: the renderer goes first, while the engine still has its native
  // device, and the device itself goes last. The null checks cover a SetUp that stopped before the
  // device was made.
  void TearDown() override {
    renderer.reset();
    Engine::GetInstance()->DetachNativeDevice();
    Qo::Eva::EmCanvasPortfolio::GetInstance()->Reset();
    if (d3dContext != nullptr) d3dContext->Release();
    if (d3dDevice != nullptr) d3dDevice->Release();
  }
  // A cluster-drawing unit takes three canvases and the blending texture-container kind one, so
  // the count a test passes decides how many units can be served.
  void InitializeWithCanvases(int count) {
    renderer->Initialize({16, 1});
    for (int i = 0; i < count; ++i) renderer->RegisterCanvas(MakeColourCanvas(W, H));
  }
  // One frame of the renderer's drawing; the number of strip draws, rectangle draws and clears.
  struct Counts {
    // strips counts log entries of direct draws, so the rectangle of a blend pass is included as
    // well as the cluster strips.
    size_t strips = 0, clears = 0;
    bool operator==(const Counts&) const = default;
  };
  Counts RenderFrame() {
    // The log keeps growing over the frames of a test, hence the difference of two sizes.
    const size_t stripsBefore = LogEntries(Opcode::DrawPrimitiveDirect).size();
    const size_t clearsBefore = LogEntries(Opcode::ClearBuffer).size();
    device->BeginCommandBuffer();
    renderer->ExecuteDirectDynToonRenderPassRender();
    device->EndCommandBuffer();
    // Runs the recorded commands on the software device; without it the canvases read by Texels
    // would still hold their earlier content.
    Engine::GetInstance()->Playback();
    return {LogEntries(Opcode::DrawPrimitiveDirect).size() - stripsBefore,
            LogEntries(Opcode::ClearBuffer).size() - clearsBefore};
  }
  std::vector<uint8_t> Texels(uint32_t canvas) {
    return qotest::ReadBack(d3dContext, Qo::Eva::EmCanvasPortfolio::GetInstance()->GetCanvas(canvas)->GetTexture());
  }

  ID3D11Device* d3dDevice = nullptr;
  ID3D11DeviceContext* d3dContext = nullptr;
  std::unique_ptr<DynToonRendererInterface> renderer;
};

// A cluster whose 32 lines hold bands with gaps (gradients) that differ row by row.
void FillKnownCluster(DynToonCluster& cluster) {
  for (uint32_t b = 0; b < 8; ++b) {
    for (uint32_t l = 0; l < 4; ++l) {
      DynToonLine& line = cluster.GetBlock(b).GetLine(l);
      const uint32_t row = b * 4 + l;
      // The first band grows by 0.015625 * 128 = 2 pixels a row. Row 0 has the bands 0..0.25,
      // 0.375..0.875 and 0.875..1; in row 31 the cut is 0.734375 and the second band starts at
      // 0.859375, still below 0.875, so the bands do not overlap in any row.
      const float cut = 0.25f + 0.015625f * static_cast<float>(row);
      // row * 8 is at most 248 and 255 - row * 8 at least 7, so neither leaves its colour byte.
      line.CreateAddTone({0.0f, cut, 0xFF000000u | (row * 8) << 16 | 0x40u});
      line.CreateAddTone({cut + 0.125f, 0.875f, 0xFF00C000u | (255 - row * 8)});
      line.CreateAddTone({0.875f, 1.0f, 0x80FFFFFFu});
    }
  }
}

// What the strip gives at the pixel centre x + 0.5 of a line: the band's colour inside a band,
// the linear mix of the neighbours' colours in a gap. `edge` reports a centre within a pixel of a
// band end, where rasterisation rules may pick either side.
uint32_t ReferencePixel(const DynToonLine& line, uint32_t x, bool& edge) {
  const float xc = static_cast<float>(x) + 0.5f;
  std::vector<DynToonTone> tones(line.ToneListBegin(), line.ToneListEnd());
  edge = false;
  for (const DynToonTone& t : tones) {
    if (std::fabs(xc - t.start * W) < 1.0f || std::fabs(xc - t.end * W) < 1.0f) edge = true;
  }
  for (size_t k = 0; k < tones.size(); ++k) {
    if (xc >= tones[k].start * W && xc <= tones[k].end * W) return tones[k].color;
    if (k + 1 < tones.size() && xc > tones[k].end * W && xc < tones[k + 1].start * W) {
      // For row 0 of the known cluster and x = 40 the centre is 40.5 and the gap runs from 32 to
      // 48, so f = 8.5 / 16 = 0.53125.
      const float f = (xc - tones[k].end * W) / ((tones[k + 1].start - tones[k].end) * W);
      uint32_t out = 0;
      // Mixes each byte on its own; interpolating the whole word would carry from one channel into
      // the next.
      for (int shift = 0; shift < 32; shift += 8) {
        const float a = static_cast<float>((tones[k].color >> shift) & 0xFF);
        const float b = static_cast<float>((tones[k + 1].color >> shift) & 0xFF);
        out |= static_cast<uint32_t>(std::lround(a + (b - a) * f)) << shift;
      }
      return out;
    }
  }
  // Reached for a centre outside the tones; the known clusters cover 0..1 with bands and gaps.
  return 0;
}

// The tolerance applies to each byte on its own, since a difference of 1 in bits 16 to 23 is 65536
// in the packed word.
bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  }
  return true;
}

TEST_F(ToonRenderTest, DytcUnitDrawsItsClusterAsTheCpuRasterisation) {
  InitializeWithCanvases(3);
  DynToonContainer container;
  const uint32_t handle = container.CreateAddDynToonCluster();
  FillKnownCluster(*container.GetToonCluster(handle));
  DynToonRUController controller;
  ASSERT_EQ(renderer->PrepareToonRenderingUnit(&controller, &container), 1);
  controller.SetMainCluster(static_cast<int32_t>(handle));
  const Counts first = RenderFrame();
  EXPECT_EQ(first.strips, 2u);  // both cluster slots start with handle 0
  const uint32_t canvas = controller.GetTexture();
  ASSERT_NE(canvas, 0xFFFFFFFFu);
  const std::vector<uint8_t> texels = Texels(canvas);
  ASSERT_EQ(texels.size(), W * H * 4);
  testimage::WritePng("ramp_known_tones", texels, W, H, 4);
  const DynToonCluster& cluster = *container.GetToonCluster(handle);
  int compared = 0;
  for (uint32_t y = 0; y < H; ++y) {
    const DynToonLine& line = cluster.GetBlock(y / 4).GetLine(y % 4);
    for (uint32_t x = 0; x < W; ++x) {
      bool edge = false;
      const uint32_t expected = ReferencePixel(line, x, edge);
      // Eight centres of a row lie within a pixel of a band end: two at each of the three inner
      // ends and one at each side. That leaves 120 * 32 = 3840 compared texels, above the 3072
      // demanded below, so the skip cannot hollow out the test.
      if (edge) continue;
      ++compared;
      // One step of tolerance per channel leaves room for rounding in the interpolation.
      ASSERT_TRUE(Near(qotest::Texel(texels, W, x, y), AsTexel(expected), 1))
          << "row " << y << " x " << x << std::hex << " got " << qotest::Texel(texels, W, x, y) << " want "
          << AsTexel(expected);
    }
  }
  EXPECT_GT(compared, static_cast<int>(W * H * 3 / 4));
}

TEST_F(ToonRenderTest, MissingClusterIsOpaqueGreenAndEmptyIsBlack) {
  InitializeWithCanvases(6);
  DynToonContainer container;
  container.CreateAddDynToonCluster(0);  // empty cluster
  DynToonRUController missing, empty;
  ASSERT_EQ(renderer->PrepareToonRenderingUnit(&missing, &container), 1);
  ASSERT_EQ(renderer->PrepareToonRenderingUnit(&empty, &container), 1);
  // Handle 7 was not issued, unlike handle 0, which exists without tones. Both units still get a
  // canvas, so the difference shows in the colour that the frame leaves on it.
  missing.SetMainCluster(7);
  empty.SetMainCluster(0);
  RenderFrame();
  ASSERT_NE(missing.GetTexture(), 0xFFFFFFFFu);
  ASSERT_NE(empty.GetTexture(), 0xFFFFFFFFu);
  const std::vector<uint8_t> green = Texels(missing.GetTexture());
  const std::vector<uint8_t> black = Texels(empty.GetTexture());
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      ASSERT_EQ(qotest::Texel(green, W, x, y), AsTexel(0xFF00FF00u)) << x << "," << y;
      ASSERT_EQ(qotest::Texel(black, W, x, y), AsTexel(0xFF000000u)) << x << "," << y;
    }
  }
}

TEST_F(ToonRenderTest, UnitsDrawOnlyWhatChanged) {
  InitializeWithCanvases(3);
  DynToonContainer container;
  for (int i = 0; i < 3; ++i) FillKnownCluster(*container.GetToonCluster(container.CreateAddDynToonCluster()));
  DynToonRUController c;
  ASSERT_EQ(renderer->PrepareToonRenderingUnit(&c, &container), 1);
  c.SetMainCluster(0);
  c.SetBlendCluster(1);  // slot 1 takes handle 1
  EXPECT_EQ(RenderFrame().strips, 2u);
  // A second frame without a change must record neither a draw nor a clear.
  EXPECT_EQ(RenderFrame(), (Counts{0, 0}));

  c.SetBlendRatio(0.3f);  // blends into slot 2: one rectangle, no strip
  const size_t rectsBefore = LogEntries(Opcode::DrawPrimitiveDirect).size();
  RenderFrame();
  EXPECT_EQ(LogEntries(Opcode::DrawPrimitiveDirect).size() - rectsBefore, 1u);
  EXPECT_EQ(RenderFrame(), (Counts{0, 0}));
  // A new ratio alone repeats the blend rectangle; the two cluster canvases are used as they are,
  // so one draw is expected instead of three.
  c.SetBlendRatio(0.4f);
  EXPECT_EQ(RenderFrame().strips, 1u);
  EXPECT_EQ(c.GetTexture(), static_cast<DynToonRenderingUnitDytc*>(c.GetTRU())->GetTexSlotState(2).canvas);

  // Swapping main and blend between the two rendered slots draws no cluster; ratio 0 and 1 use
  // the slots directly.
  c.SetMainCluster(1);
  c.SetBlendCluster(0);
  EXPECT_EQ(RenderFrame(), (Counts{0, 0}));
  auto* unit = static_cast<DynToonRenderingUnitDytc*>(c.GetTRU());
  // Setting the main cluster put the ratio back to 0, so the main slot's own canvas is shown; main
  // is cluster 1, which was drawn into slot 1.
  EXPECT_EQ(c.GetTexture(), unit->GetTexSlotState(1).canvas);
  c.SetBlendRatio(1.0f);
  // Ratio 1 shows the blend cluster's canvas directly, here slot 0, so still nothing is drawn.
  EXPECT_EQ(RenderFrame(), (Counts{0, 0}));
  EXPECT_EQ(c.GetTexture(), unit->GetTexSlotState(0).canvas);

  // A tone edit shows after a re-render request: one frame later.
  c.SetBlendRatio(0.0f);
  renderer->RequestRerenderDynToon();
  EXPECT_EQ(RenderFrame(), (Counts{0, 0}));
  // Both cluster slots are drawn again; ratio 0 needs no blend rectangle on top.
  EXPECT_EQ(RenderFrame().strips, 2u);
  renderer->OnResetDevice();
  EXPECT_EQ(RenderFrame(), (Counts{0, 0}));
  EXPECT_EQ(RenderFrame().strips, 2u);

  // A new cluster goes into the slot that is not the blend slot.
  c.SetMainCluster(2);
  // Blend uses slot 0 for cluster 0, so cluster 2 goes into slot 1 and replaces cluster 1 there;
  // one strip draws it.
  EXPECT_EQ(unit->GetMainSlot(), 1);
  EXPECT_EQ(RenderFrame().strips, 1u);
}

TEST_F(ToonRenderTest, BlendPassesRecordTheirTechniquesAndRegisters) {
  InitializeWithCanvases(3);
  DynToonContainer container;
  for (int i = 0; i < 2; ++i) FillKnownCluster(*container.GetToonCluster(container.CreateAddDynToonCluster()));
  DynToonRUController c;
  ASSERT_EQ(renderer->PrepareToonRenderingUnit(&c, &container), 1);
  c.SetMainCluster(0);
  c.SetBlendCluster(1);
  c.SetBlendRatio(0.25f);
  device->BeginCommandBuffer();
  renderer->ExecuteDirectDynToonRenderPassRender();
  auto events = SimulateFrame();
  auto draws = EventsOf(events, SimEventKind::Draw);
  // Two strips come first, one for each cluster slot, then the rectangle that mixes their
  // canvases; the checks below rely on that order.
  ASSERT_EQ(draws.size(), 3u);
  auto* unit = static_cast<DynToonRenderingUnitDytc*>(c.GetTRU());
  for (int i = 0; i < 2; ++i) {
    const auto& strip = *draws[i];
    EXPECT_EQ(strip.command.i[0], 5);
    // Three tones give 12 vertices and 10 triangles a line, so the sum is 320 + 124 = 444. That
    // equals the vertex count less two: 32 * 12 + 31 * 2 - 2 = 444.
    EXPECT_EQ(strip.command.i[1], 32 * 10 + 31 * 4);  // 3 tones a line, 31 joins
    EXPECT_EQ(strip.command.i[2], 24);
    EXPECT_EQ(strip.state.render.vertexDeclaration, 4);
    EXPECT_EQ(strip.state.drawTechnique, Qo::Eva::kGenericVertexColour);
    EXPECT_EQ(strip.state.render.targetCanvases[0], unit->GetTexSlotState(i).canvas);
    // Maps pixels to clip space: x 0..128 becomes -1..1, and y 0..32 becomes 1..-1, because rows
    // count downwards while clip space goes up.
    const Qo::Eva::EmVector rows[4] = {{2.0f / W, 0, 0, -1}, {0, -2.0f / H, 0, 1}, {0, 0, 1, -0.0f}, {0, 0, 0, 1}};
    for (int r = 0; r < 4; ++r) EXPECT_EQ(strip.state.vsConstants[r], rows[r]) << r;
  }
  const auto& rect = *draws[2];
  EXPECT_EQ(rect.state.drawTechnique, Qo::RenderPass::GetTechIndex(91));
  EXPECT_STREQ(Qo::Eva::EmTechniqueContainer::GetInstance()->GetName(rect.state.drawTechnique), "DTMAP_BLEND");
  // The blend ratio travels in x of pixel-shader register 110.
  EXPECT_EQ(rect.state.psConstants[110], (Qo::Eva::EmVector{0.25f, 0, 0, 0}));
  EXPECT_EQ(rect.state.render.vertexDeclaration, 2);
  EXPECT_EQ(rect.state.render.targetCanvases[0], unit->GetTexSlotState(2).canvas);
  // Main canvas on stage 0, blend canvas on stage 1; exchanged, the ratio would weigh the wrong
  // one.
  EXPECT_EQ(rect.state.stages[0].texture.value, unit->GetTexSlotState(0).canvas);
  EXPECT_EQ(rect.state.stages[1].texture.value, unit->GetTexSlotState(1).canvas);
  const Qo::Eva::EmVector rows2D[2] = {{2.0f / W, 0, 0, -1}, {0, -2.0f / H, 0, 1}};
  for (int r = 0; r < 2; ++r) EXPECT_EQ(rect.state.vsConstants[r], rows2D[r]) << r;
  EXPECT_EQ(rect.state.render.utilScreenWidth, W);
  EXPECT_EQ(device->GetStateShadow().utilScreenWidth, 1280u) << "the 2D screen is given back";

  // Custom colours: method 5 (MUL) on blocks 1 and 6.
  TRUColorCustomizer* custom = c.GetColorCustomizer();
  custom->ChangeColorCustomizeMethod(5);
  custom->SetColorCustomizeEnable(1);
  custom->SetColorCustomizeColors(1, {1, {0xFF102030u, 0xFF405060u, 0xFF708090u, 0xFFA0B0C0u}});
  custom->SetColorCustomizeColors(6, {1, {1, 2, 3, 4}});
  device->BeginCommandBuffer();
  renderer->ExecuteDirectDynToonRenderPassRender();
  events = SimulateFrame();
  draws = EventsOf(events, SimEventKind::Draw);
  // This one draw takes the place of the blend rectangle. The cluster canvases are not drawn
  // again, since custom colours and method do not change them.
  ASSERT_EQ(draws.size(), 1u);
  const auto& customDraw = *draws[0];
  // The custom passes lie at 92 plus the method number, so method 5 gives 97.
  EXPECT_EQ(customDraw.state.drawTechnique, Qo::RenderPass::GetTechIndex(97));
  EXPECT_EQ(customDraw.command.i[0], 5);
  EXPECT_EQ(customDraw.command.i[2], 24);
  // Here each line is a single tone of 4 vertices and 2 triangles: 64 + 124 = 188, for 190
  // vertices.
  EXPECT_EQ(customDraw.command.i[1], 32 * 2 + 31 * 4);
  // Register 243 holds the enable flags of blocks 0 to 3 and 244 those of blocks 4 to 7, so block
  // 1 is y of the first and block 6 is z of the second.
  EXPECT_EQ(customDraw.state.vsConstants[243], (Qo::Eva::EmVector{0, 1, 0, 0}));
  EXPECT_EQ(customDraw.state.vsConstants[244], (Qo::Eva::EmVector{0, 0, 1, 0}));
  EXPECT_EQ(customDraw.state.psConstants[110], (Qo::Eva::EmVector{0.25f, 0, 0, 0}));
  // Line 1 of every block carries colour 0; the others their custom colour.
  const auto* v = reinterpret_cast<const Qo::Eva::EmDUtilVertexPCU0*>(customDraw.command.data.data());
  const size_t count = customDraw.command.data.size() / 24;
  size_t zeroLine1 = 0, block1Line0 = 0;
  for (size_t i = 0; i < count; ++i) {
    const int row = static_cast<int>(v[i].y);
    if (v[i].color == 0 && (row % 4 == 1 || row % 4 == 2)) ++zeroLine1;
    if (v[i].color == 0xFF102030u) ++block1Line0;
  }
  // These are lower bounds, since the joins repeat vertices and so a line's own four can be
  // counted more than once.
  EXPECT_GE(zeroLine1, 8u * 4u);
  EXPECT_GE(block1Line0, 4u);
  EXPECT_EQ(LogEntries(Opcode::ApplyFixProjXEnable).size(), 1u);
}

TEST_F(ToonRenderTest, CanvasQueueIsFirstInFirstOut) {
  EXPECT_EQ(renderer->AllocToonCanvas(), 0xFFFFFFFFu) << "not initialised";
  renderer->RegisterCanvas(101);  // also before Initialize
  renderer->Initialize({16, 1});
  EXPECT_EQ(renderer->AllocToonCanvas(), 101u);
  EXPECT_EQ(renderer->AllocToonCanvas(), 0xFFFFFFFFu) << "empty queue";
  renderer->RegisterCanvas(102);
  renderer->RegisterCanvas(103);
  EXPECT_EQ(renderer->AllocToonCanvas(), 102u);
  // Goes to the tail behind 103, so the next two allocations give 103 and then 101. The two calls
  // after it name canvases that are not handed out and add nothing to the queue.
  renderer->FreeToonCanvas(101);
  renderer->FreeToonCanvas(555);  // never handed out
  renderer->FreeToonCanvas(101);  // no longer held
  EXPECT_EQ(renderer->GetFreeCanvasCount(), 2u);
  EXPECT_EQ(renderer->AllocToonCanvas(), 103u);
  EXPECT_EQ(renderer->AllocToonCanvas(), 101u);
  // Empties the queue of free canvases but leaves those handed out: 101, 102 and 103 still count
  // as held.
  renderer->UnregisterAllCanvas();
  EXPECT_EQ(renderer->GetHeldCanvasCount(), 3u);
  EXPECT_EQ(renderer->GetFreeCanvasCount(), 0u);
}

TEST_F(ToonRenderTest, PoolsHandOutTheLowestFreeAndRefuseWhenFull) {
  EXPECT_EQ(renderer->AllocTRU(TRU_TYPE_DYTC), nullptr) << "not initialised";
  EXPECT_EQ(renderer->AllocCustomColor(), nullptr);
  renderer->Initialize({16, 1});
  std::vector<IDynToonRenderingUnit*> units;
  for (int i = 0; i < TRU_POOL_SIZE; ++i) units.push_back(renderer->AllocTRU(TRU_TYPE_DYTC));
  EXPECT_EQ(std::count(units.begin(), units.end(), nullptr), 0);
  EXPECT_EQ(renderer->AllocTRU(TRU_TYPE_DYTC), nullptr);
  // The kinds have pools of their own: a full one for cluster-drawing units does not block this
  // one. A number that names no kind gets null.
  EXPECT_NE(renderer->AllocTRU(TRU_TYPE_EMTC), nullptr);
  EXPECT_EQ(renderer->AllocTRU(static_cast<TRUType>(3)), nullptr);
  // Frees one in the middle, so the next allocation must find index 5 again instead of reporting a
  // full pool.
  renderer->FreeTRU(units[5]);
  EXPECT_EQ(renderer->AllocTRU(TRU_TYPE_DYTC), units[5]);

  DynToonCustomColor* a = renderer->AllocCustomColor();
  DynToonCustomColor* b = renderer->AllocCustomColor();
  ASSERT_NE(a, nullptr);
  // The pool is one array handed out from the front, so the second object directly follows the
  // first.
  EXPECT_EQ(b, a + 1);
  renderer->FreeCustomColor(a);
  EXPECT_EQ(renderer->AllocCustomColor(), a);
  DynToonCustomColor outside;
  renderer->FreeCustomColor(&outside);  // not of the pool: ignored
  EXPECT_EQ(renderer->AllocCustomColor(), b + 1);

  // Samplers 0 and 1 exist while initialised; Finalize releases them and stops every allocator.
  EXPECT_NE(renderer->GetSamplerHandle(0), 0xFFFFFFFFu);
  EXPECT_NE(renderer->GetSamplerHandle(1), 0xFFFFFFFFu);
  EXPECT_EQ(renderer->GetSamplerHandle(2), 0xFFFFFFFFu);
  renderer->Finalize();
  EXPECT_EQ(renderer->GetSamplerHandle(0), 0xFFFFFFFFu);
  EXPECT_EQ(renderer->AllocTRU(TRU_TYPE_EMTC), nullptr);
  // Finalize makes the pool's custom colours invalid, even this one, which is still handed out.
  EXPECT_EQ(a->IsValid(), 0);
  // After Finalize a re-render request is dropped, while a device reset is remembered until the
  // next Initialize clears it.
  renderer->RequestRerenderDynToon();
  EXPECT_EQ(renderer->IsRerenderRequested(), 0);
  renderer->OnResetDevice();
  EXPECT_EQ(renderer->IsDeviceResetPending(), 1);
  renderer->Initialize({16, 1});
  EXPECT_EQ(renderer->IsDeviceResetPending(), 0);
  EXPECT_EQ(renderer->AllocTRU(TRU_TYPE_DYTC), nullptr) << "units in use before Finalize stay in use";
}

TEST_F(ToonRenderTest, ControllersWithoutUnitAnswerTheirDefaults) {
  DynToonRUController c;
  EXPECT_EQ(c.GetTRUType(), static_cast<TRUType>(4));
  EXPECT_EQ(c.GetMainCluster(), -1);
  EXPECT_EQ(c.GetBlendCluster(), -1);
  EXPECT_EQ(c.GetTexture(), 0xFFFFFFFFu);
  EXPECT_EQ(c.GetClusterNum(), 0);
  EXPECT_EQ(c.IsPrepared(), 0);
  EXPECT_EQ(c.GetBlendRatio(), 0.0f);
  c.setUnchangeSamplerStateOption(1);  // no unit: nothing happens
  c.SetTexture(context);
  c.DetachTRU();

  EXPECT_EQ(renderer->PrepareToonRenderingUnit(&c, static_cast<DynToonContainer*>(nullptr)), 0) << "not initialised";
  InitializeWithCanvases(3);
  Qo::Eva::EmTextureContainer* textures = Qo::Eva::EmTextureContainer::Instantiate(nullptr, -1, nullptr, nullptr);
  ASSERT_EQ(renderer->PrepareToonRenderingUnit(&c, textures, 1), 1);
  EXPECT_EQ(c.GetTRUType(), TRU_TYPE_EMTC_SIMPLIFIED);
  c.setUnchangeSamplerStateOption(5);
  EXPECT_EQ(c.GetTRU()->GetUnchangeSamplerStateOption(), 5);
  ASSERT_EQ(renderer->PrepareToonRenderingUnit(&c, textures, 0), 1);  // detaches the first
  EXPECT_EQ(c.GetTRUType(), TRU_TYPE_EMTC);
  EXPECT_EQ(c.GetTexture(), 0xFFFFFFFFu);
  // The blending kind holds one canvas for its result, though GetTexture does not report it at
  // this point; detaching the unit gives the canvas back.
  EXPECT_EQ(renderer->GetHeldCanvasCount(), 1u);
  c.DetachTRU();
  EXPECT_EQ(renderer->GetHeldCanvasCount(), 0u);
  textures->Release();
}

TEST_F(ToonRenderTest, ColourCustomisationRecordsAndMethods) {
  InitializeWithCanvases(3);
  DynToonContainer container;
  DynToonRUController c;
  ASSERT_EQ(renderer->PrepareToonRenderingUnit(&c, &container), 1);
  TRUColorCustomizer* custom = c.GetColorCustomizer();
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->GetCustomizeBlockNum(), 8u);

  // Methods outside -1 … 7 are refused.
  for (int32_t bad : {8, 100, -2}) {
    // Sets a known valid method before each bad one, so that the 5 read back shows a refusal and
    // not the state left by the turn before.
    custom->ChangeColorCustomizeMethod(5);
    custom->ChangeColorCustomizeMethod(bad);
    EXPECT_EQ(custom->GetColorCustomizeMethod(), 5) << bad;
  }
  TRUColorCustomizer::BlockCustomColors rec{1, {1, 2, 3, 4}};
  EXPECT_EQ(custom->SetColorCustomizeColors(3, rec), 1);
  EXPECT_EQ(custom->SetColorCustomizeColors(8, rec), 0);
  // Puts the method's default colour into the block's four lines but leaves the enable flag:
  // method 5 gives white, and the flag set by the record above stays 1.
  EXPECT_EQ(custom->ResetColorCustomizeColorsToMethodDefault(3), 1);
  TRUColorCustomizer::BlockCustomColors out{};
  EXPECT_EQ(custom->GetColorCustomizeColors(out, 3), 1);
  EXPECT_EQ(out.enable, 1);
  for (uint32_t colour : out.colors) EXPECT_EQ(colour, 0xFFFFFFFFu);
  // Method -1 is accepted but has no default colour, so the reset answers 0.
  custom->ChangeColorCustomizeMethod(-1);
  EXPECT_EQ(custom->ResetColorCustomizeColorsToMethodDefault(3), 0);
  custom->ChangeColorCustomizeMethod(2);
  EXPECT_EQ(custom->ResetAllColorCustomizeColorsToMethodDefault(), 8);
  custom->GetColorCustomizeColors(out, 0);
  EXPECT_EQ(out.colors[2], 0x7F000000u);

  // Ten records for eight blocks: the surplus is dropped and the answer counts the blocks written.
  // The keyed form works alike: key 9 names no block, so only block 2 counts.
  std::vector<TRUColorCustomizer::BlockCustomColors> ten(10, {0, {9, 9, 9, 9}});
  EXPECT_EQ(custom->SetColorCustomizeBatchColors(ten), 8);
  std::map<uint32_t, TRUColorCustomizer::BlockCustomColors> keyed{{2, {1, {7, 7, 7, 7}}}, {9, {1, {8, 8, 8, 8}}}};
  EXPECT_EQ(custom->SetColorCustomizeBatchColors(keyed), 1);
  // The list starts with one element, yet eight come back, one per block, so here the old content
  // is not kept in front. Block 2 shows the keyed record, block 3 still the 9s of the batch.
  std::vector<TRUColorCustomizer::BlockCustomColors> all{{}};
  EXPECT_EQ(custom->GetColorCustomizeBatchColors(all), 1);
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[2].colors[0], 7u);
  EXPECT_EQ(all[3].colors[0], 9u);
  EXPECT_EQ(all[2].enable, 1);
  EXPECT_EQ(all[3].enable, 0);

  // A custom colour whose line is empty stays empty, but the object counts as changed.
  DynToonCustomColor* color = renderer->AllocCustomColor();
  // Starts from the up-to-date state, so that the change noted by SetColor can be told from one
  // that was there before.
  color->MarkUpToDate();
  EXPECT_EQ(color->IsUpToDate(), 1);
  // The accessor returns a const cluster; the cast is what lets the test empty a line from
  // outside.
  const_cast<DynToonCluster&>(color->GetDynToonCluster()).GetBlock(4).GetLine(2).DeleteAllTones(0);
  EXPECT_EQ(color->SetColor(4, DynToonBlock::TOON_LINE_2, 0x12345678u), 1);
  EXPECT_EQ(color->GetDynToonCluster().GetBlock(4).GetLine(2).GetNumberOfTones(), 0);
  EXPECT_EQ(color->IsUpToDate(), 0);
  EXPECT_EQ(color->SetEnable(8, 1), 0);
}

TEST_F(ToonRenderTest, BundlesWithAndWithoutRenderer) {
  // Without a renderer there is no pool to take a unit from, yet the bundle must still come with
  // its container and controller, and releasing it must work.
  renderer.reset();
  DynToonPropertyBundle* lonely = DynToonUtil::CreateDynTRUCFromDyt(nullptr, 0, 3);
  ASSERT_NE(lonely, nullptr);
  ASSERT_NE(lonely->GetDynToonContainer(), nullptr);
  EXPECT_EQ(lonely->GetDynToonContainer()->GetDynToonClusterNum(), 0);
  EXPECT_EQ(lonely->GetDynToonRUController()->IsTRUAttached(), 0);
  DynToonUtil::ReleasePropertyBundle(lonely);
  DynToonUtil::ReleasePropertyBundle(nullptr);

  renderer = std::make_unique<DynToonRendererInterface>();
  InitializeWithCanvases(3);
  DynToonPropertyBundle* bundle = DynToonUtil::CreateDynTRUCFromDyt(nullptr, 0, 3);
  ASSERT_EQ(bundle->GetDynToonRUController()->IsTRUAttached(), 1);
  EXPECT_EQ(bundle->GetDynToonRUController()->GetMainCluster(), 3);
  // The cluster-drawing unit holds three canvases while attached; releasing the bundle detaches
  // the unit and puts all three back into the queue.
  EXPECT_EQ(renderer->GetHeldCanvasCount(), 3u);
  DynToonUtil::ReleasePropertyBundle(bundle);
  EXPECT_EQ(renderer->GetHeldCanvasCount(), 0u);
  EXPECT_EQ(renderer->GetFreeCanvasCount(), 3u);
}

TEST_F(ToonRenderTest, TaskStatesAndRenderOrder) {
  Qo::RenderPass::ClearTaskStates();
  // Registers two tasks, update first, each with its own key and procedure; the index used below
  // is the order of registration.
  renderer->MakeDynToonRenderPassTaskState(0xFFFFFF, 0x1000050, 0x1000060, 2, -1);
  ASSERT_EQ(Qo::RenderPass::GetTaskStateCount(), 2u);
  const Qo::RenderPass::State* update = Qo::RenderPass::GetTaskState(0);
  const Qo::RenderPass::State* render = Qo::RenderPass::GetTaskState(1);
  EXPECT_STREQ(update->name, "DynToon Update");
  EXPECT_EQ(update->key, 0xFFFFFFu);
  EXPECT_EQ(update->procedure, &DynToonRendererInterface::taskProcUpdate);
  EXPECT_STREQ(render->name, "DynToon Render");
  EXPECT_EQ(render->key, 0x1000050u);
  EXPECT_EQ(render->subScene, 2);
  EXPECT_EQ(render->pass, 0);
  EXPECT_EQ(render->procedure, &DynToonRendererInterface::taskProcRender);

  // Kinds in order, then pool index: an Emtc unit prepared first still draws after the Dytc ones.
  InitializeWithCanvases(7);
  Qo::Eva::EmTextureContainer* textures = Qo::Eva::EmTextureContainer::Instantiate(nullptr, -1, nullptr, nullptr);
  // Two by two texels of four bytes; their colour does not matter, since the test looks at the
  // order of the targets.
  std::vector<uint8_t> texel(4 * 4, 0xFF);
  const std::vector<uint8_t> blob = Qo::Eva::EmTextureContainer::EncodeBlob({{2, 2, texel}, {2, 2, texel}});
  ASSERT_EQ(textures->Create(blob.data(), 0, 0, 0), 0);
  DynToonRUController emtc, dytc1, dytc2;
  ASSERT_EQ(renderer->PrepareToonRenderingUnit(&emtc, textures, 0), 1);
  emtc.SetMainCluster(0);
  emtc.SetBlendCluster(1);
  // At 0.5 the unit has a blend to draw; at 0 it would use its texture directly and record no
  // draw.
  emtc.SetBlendRatio(0.5f);
  DynToonContainer container;
  container.CreateAddDynToonCluster();
  ASSERT_EQ(renderer->PrepareToonRenderingUnit(&dytc1, &container), 1);
  ASSERT_EQ(renderer->PrepareToonRenderingUnit(&dytc2, &container), 1);
  dytc1.SetMainCluster(0);
  dytc2.SetMainCluster(0);
  device->BeginCommandBuffer();
  renderer->ExecuteDirectDynToonRenderPassRender();
  const auto events = SimulateFrame();
  std::vector<uint32_t> targets;
  for (const auto* e : EventsOf(events, SimEventKind::Clear)) targets.push_back(e->state.render.targetCanvases[0]);
  const auto* u1 = static_cast<DynToonRenderingUnitDytc*>(dytc1.GetTRU());
  const auto* u2 = static_cast<DynToonRenderingUnitDytc*>(dytc2.GetTRU());
  // Each cluster-drawing unit clears its two cluster slots, so entries 0 and 2 are the slot 0
  // canvases of the first and second unit. The texture-container unit adds no clear, which is why
  // the last draw is used to find it.
  ASSERT_EQ(targets.size(), 4u);
  EXPECT_EQ(targets[0], u1->GetTexSlotState(0).canvas);
  EXPECT_EQ(targets[2], u2->GetTexSlotState(0).canvas);
  const auto draws = EventsOf(events, SimEventKind::Draw);
  ASSERT_FALSE(draws.empty());
  EXPECT_EQ(draws.back()->state.render.targetCanvases[0],
            static_cast<DynToonRenderingUnitEmtc*>(emtc.GetTRU())->GetBlendedCanvas());
  emtc.DetachTRU();
  textures->Release();
}

}  // namespace

namespace {

// RGBA bytes of a texel of a read-back canvas.
std::array<int, 4> Rgba(const std::vector<uint8_t>& texels, uint32_t x, uint32_t y) {
  // Four bytes a texel, with rows of W texels packed one after the other.
  const uint8_t* t = &texels[(y * W + x) * 4];
  return {t[0], t[1], t[2], t[3]};
}

// Brings a 0xAARRGGBB colour into the channel order of Rgba, so that the two arrays can be
// compared index by index.
std::array<int, 4> RgbaOf(uint32_t argb) {
  return {static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF), static_cast<int>(argb & 0xFF),
          static_cast<int>(argb >> 24)};
}

struct BlendPixelTest : ToonRenderTest {
  // The unit lives in the renderer's pool: the controller lets go of it before the renderer goes.
  void TearDown() override {
    controller.DetachTRU();
    ToonRenderTest::TearDown();
  }
  // A unit blending two different known clusters at ratio 0.25, drawn for one frame.
  void SetUpUnit() {
    InitializeWithCanvases(3);
    FillKnownCluster(*container.GetToonCluster(container.CreateAddDynToonCluster()));
    DynToonCluster& other = *container.GetToonCluster(container.CreateAddDynToonCluster());
    for (uint32_t b = 0; b < 8; ++b) {
      for (uint32_t l = 0; l < 4; ++l) {
        // Adds to the blue byte; in blocks 6 and 7 the sum passes 0xFF and carries into green
        // (0xA0 + 0x60 = 0x100). That does not disturb the comparison, as the expected picture
        // comes from the canvas read back and not from these numbers.
        other.GetBlock(b).GetLine(l).CreateAddTone({0.0f, 0.5f, 0xFF2060A0u + b * 0x10});
        other.GetBlock(b).GetLine(l).CreateAddTone({0.5f, 1.0f, 0xC0E0A060u - l * 0x10});
      }
    }
    ASSERT_EQ(renderer->PrepareToonRenderingUnit(&controller, &container), 1);
    controller.SetMainCluster(0);
    controller.SetBlendCluster(1);
    controller.SetBlendRatio(0.25f);
    unit = static_cast<DynToonRenderingUnitDytc*>(controller.GetTRU());
  }
  // The blended canvas compared with `expected` (x, y, the plain mix) on every texel.
  template <class Expected>
  void Compare(const char* picture, Expected expected) {
    RenderFrame();
    // Takes the two input canvases as they were drawn, so rounding in the ramps does not enter;
    // what is tested is the blend pass alone.
    const std::vector<uint8_t> main = Texels(unit->GetTexSlotState(0).canvas);
    const std::vector<uint8_t> blend = Texels(unit->GetTexSlotState(1).canvas);
    const std::vector<uint8_t> result = Texels(unit->GetTexSlotState(2).canvas);
    ASSERT_EQ(controller.GetTexture(), unit->GetTexSlotState(2).canvas);
    testimage::WritePng(picture, result, W, H, 4);
    for (uint32_t y = 0; y < H; ++y) {
      for (uint32_t x = 0; x < W; ++x) {
        std::array<int, 4> mix{};
        const auto a = Rgba(main, x, y), b = Rgba(blend, x, y);
        // Mixes at the ratio set in SetUpUnit: main 200 and blend 100 give 200 - 25 = 175. Another
        // ratio there needs the same number here.
        for (int c = 0; c < 4; ++c) mix[c] = static_cast<int>(std::lround(a[c] + (b[c] - a[c]) * 0.25f));
        const std::array<int, 4> want = expected(x, y, mix);
        const auto got = Rgba(result, x, y);
        for (int c = 0; c < 4; ++c) {
          ASSERT_LE(std::abs(got[c] - want[c]), 1) << picture << " x " << x << " y " << y << " channel " << c;
        }
      }
    }
  }

  DynToonContainer container;
  DynToonRUController controller;
  // Borrowed from the renderer's pool; to be used only while the controller is attached.
  DynToonRenderingUnitDytc* unit = nullptr;
};

TEST_F(BlendPixelTest, BlendOfTwoCanvasesIsTheCpuMix) {
  SetUpUnit();
  Compare("blend_ratio_025", [](uint32_t, uint32_t, std::array<int, 4> mix) { return mix; });
}

// Custom colours on blocks 1 and 6: line 1 of every block carries colour 0.
struct CustomCase {
  const char* picture;
  TRUColorCustomizeMethod method;
  // Selects the formula of the expected picture: a sum cut at 255 when true, otherwise a product
  // scaled by 255.
  bool add;
};

TEST_F(BlendPixelTest, AddAndMulCustomPassesOnEnabledBlocksOnly) {
  SetUpUnit();
  const uint32_t colours[8][4] = {{}, {0xFF102030u, 0xFF405060u, 0x80708090u, 0x40A0B0C0u}, {}, {}, {}, {},
                                  {0x20FF0000u, 0xFFFFFFFFu, 0x00000000u, 0xFF00FF00u}};
  // Both methods run on the same unit, so the second turn also needs the change of method to cause
  // a new draw.
  for (const CustomCase c : {CustomCase{"custom_add", 1, true}, CustomCase{"custom_mul", 5, false}}) {
    TRUColorCustomizer* custom = controller.GetColorCustomizer();
    custom->ChangeColorCustomizeMethod(c.method);
    custom->SetColorCustomizeEnable(1);
    for (uint32_t b = 0; b < 8; ++b) {
      custom->SetColorCustomizeColors(b, {b == 1 || b == 6 ? 1 : 0, {colours[b][0], colours[b][1], colours[b][2],
                                                                     colours[b][3]}});
    }
    Compare(c.picture, [&](uint32_t, uint32_t y, std::array<int, 4> mix) {
      const uint32_t block = y / 4, line = y % 4;
      // Blocks that are not enabled must show the plain mix, although the pass draws their lines
      // too.
      if (block != 1 && block != 6) return mix;
      const std::array<int, 4> v = RgbaOf(line == 1 ? 0u : colours[block][line]);
      std::array<int, 4> out{};
      for (int ch = 0; ch < 4; ++ch) {
        // For example 200 + 100 is cut to 255, and 200 * 128 / 255 = 100.39 rounds to 100.
        out[ch] = c.add ? std::min(mix[ch] + v[ch], 255)
                        : static_cast<int>(std::lround(mix[ch] * v[ch] / 255.0));
      }
      return out;
    });
  }
}

}  // namespace

namespace {

// Owners of clusters, units and containers cannot be copied: a copy would free them twice.
static_assert(!std::is_copy_constructible_v<DynToonContainer> && !std::is_copy_assignable_v<DynToonContainer>);
static_assert(!std::is_copy_constructible_v<DynToonRUController> && !std::is_copy_assignable_v<DynToonRUController>);
static_assert(!std::is_copy_constructible_v<DynToonPropertyBundle> &&
              !std::is_copy_assignable_v<DynToonPropertyBundle>);

// Empty leading lines and blocks make the estimate count joins that form no triangles: the draw
// asks for no more primitives than its vertices hold.
TEST_F(ToonRenderTest, StripDrawNeverCountsPastItsVertices) {
  InitializeWithCanvases(3);
  DynToonContainer container;
  DynToonCluster& cluster = *container.GetToonCluster(container.CreateAddDynToonCluster());
  cluster.GetBlock(7).GetLine(3).CreateAddTone({0.0f, 0.5f, 0xFF0000FFu});
  cluster.GetBlock(7).GetLine(3).CreateAddTone({0.5f, 1.0f, 0xFFFF0000u});
  uint32_t bytes = 0, primitives = 0;
  cluster.EstimateVertexDataSize(&bytes, &primitives, nullptr);
  // The two tones are 8 vertices, and the line gets two joins, one as the first filled line of a
  // block after block 0 and one as a line other than 0: 8 + 4 = 12.
  ASSERT_EQ(bytes / 24, 12u);
  ASSERT_EQ(primitives, 14u);  // two joins in front of the only line
  DynToonRUController c;
  ASSERT_EQ(renderer->PrepareToonRenderingUnit(&c, &container), 1);
  c.SetMainCluster(0);
  device->BeginCommandBuffer();
  renderer->ExecuteDirectDynToonRenderPassRender();
  const auto events = SimulateFrame();
  const auto draws = EventsOf(events, SimEventKind::Draw);
  // Both cluster slots hold handle 0, so the same strip is drawn twice.
  ASSERT_EQ(draws.size(), 2u);
  // Twelve vertices form 10 triangles; the estimate's 14 would make the draw read past them.
  EXPECT_EQ(draws[0]->command.i[1], 10);
  EXPECT_EQ(draws[0]->command.data.size(), 12u * 24u);
}

}  // namespace

namespace {

// The texture-container kinds: which texture they bind, and the simplified kind's custom colours
// as pixel-shader registers.
TEST_F(ToonRenderTest, TextureContainerUnitsBindTheirSourcesAndUploadCustomColours) {
  InitializeWithCanvases(3);
  std::vector<uint8_t> texel(4 * 4, 0x7F);
  const std::vector<uint8_t> blob = Qo::Eva::EmTextureContainer::EncodeBlob({{2, 2, texel}, {2, 2, texel}});
  DynToonPropertyBundle* bundle = DynToonUtil::CreateDynTRUCFromEmb(blob.data(), 1, 1);
  ASSERT_NE(bundle, nullptr);
  ASSERT_NE(bundle->GetEmTextureContainer(), nullptr);
  EXPECT_EQ(bundle->GetEmTextureContainer()->GetTextureNum(), 2u);
  DynToonRUController& c = *bundle->GetDynToonRUController();
  ASSERT_EQ(c.GetTRUType(), TRU_TYPE_EMTC_SIMPLIFIED);
  EXPECT_EQ(c.GetMainCluster(), 1);
  // For a texture container the number of clusters is the number of its textures.
  EXPECT_EQ(c.GetClusterNum(), 2);
  c.SetBlendCluster(0);

  // The simplified kind does not mix: it binds the main texture at 0.49 and the blend texture from
  // 0.5 on.
  const struct {
    float ratio;
    uint32_t index;
  } picks[] = {{0.49f, 1}, {0.5f, 0}};
  for (const auto& pick : picks) {
    c.SetBlendRatio(pick.ratio);
    device->BeginCommandBuffer();
    c.SetTexture(context);
    device->EndCommandBuffer();
    const auto entries = LogEntries(Opcode::SetContainerTexture);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back()->i[0], 4) << pick.ratio;
    EXPECT_EQ(entries.back()->i[2], pick.index) << pick.ratio;
  }

  TRUColorCustomizer* custom = c.GetColorCustomizer();
  custom->SetColorCustomizeColors(2, {1, {0xFF0080FFu, 0x00000000u, 0x80FFFFFFu, 0x01020304u}});
  const size_t before = LogEntries(Opcode::SetPixelShaderConstantF).size();
  device->BeginCommandBuffer();
  // Block 2 causes exactly one upload; block 8 is past the last one and adds none.
  c.SetShaderParameter(context, 2);
  c.SetShaderParameter(context, 8);  // no such block: nothing
  const auto entries = LogEntries(Opcode::SetPixelShaderConstantF);
  ASSERT_EQ(entries.size(), before + 1);
  const auto* upload = entries.back();
  EXPECT_EQ(upload->i[0], 101);
  EXPECT_EQ(upload->i[1], 5);
  const float* f = reinterpret_cast<const float*>(upload->data.data());
  const float k = 0.003921569f;
  const float expected[20] = {1, 0, 0, 0, 0.0f, 128 * k, 255 * k, 255 * k, 0, 0, 0, 0,
                              255 * k, 255 * k, 255 * k, 128 * k, 2 * k, 3 * k, 4 * k, 1 * k};
  for (int i = 0; i < 20; ++i) EXPECT_FLOAT_EQ(f[i], expected[i]) << i;
  device->EndCommandBuffer();
  DynToonUtil::ReleasePropertyBundle(bundle);
  // The bundle owns the texture container made from the blob, so its release must leave none
  // alive.
  EXPECT_EQ(Qo::Eva::EmTextureContainer::GetLiveCount(), 0u);

  // The blending kind: GetTexture is never a canvas of its own, but its blend goes to one.
  DynToonPropertyBundle* blending = DynToonUtil::CreateDynTRUCFromEmb(blob.data(), 0, 0);
  DynToonRUController& e = *blending->GetDynToonRUController();
  ASSERT_EQ(e.GetTRUType(), TRU_TYPE_EMTC);
  EXPECT_EQ(e.GetTexture(), 0xFFFFFFFFu);
  e.SetBlendCluster(1);
  e.SetBlendRatio(0.5f);
  // The single draw is the blend into the unit's canvas; with the same blend a second frame draws
  // nothing.
  EXPECT_EQ(RenderFrame().strips, 1u);
  EXPECT_EQ(RenderFrame().strips, 0u);
  e.SetBlendCluster(5);  // out of range: nothing to blend
  EXPECT_EQ(RenderFrame().strips, 0u);
  EXPECT_EQ(e.GetTexture(), 0xFFFFFFFFu);
  DynToonUtil::ReleasePropertyBundle(blending);
}

}  // namespace

// A renderer initialised again, with or without its finaliser in between, while a unit stays
// attached: the unit keeps working samplers and its own custom colours and canvases, and a unit
// prepared afterwards shares none of them.
TEST_F(ToonRenderTest, InitialisingAgainKeepsWhatLiveUnitsHold) {
  Qo::Eva::EmSamplerMemoryPool* samplers = Qo::Eva::EmSamplerMemoryPool::GetInstance();
  ASSERT_NE(samplers, nullptr);
  // Both ways of starting again run with a new set of canvases and a new renderer, which is made
  // at the end of each round.
  for (const bool finalised : {false, true}) {
    SCOPED_TRACE(finalised ? "finalised in between" : "initialised twice");
    std::vector<uint32_t> canvases;
    for (int i = 0; i < 6; ++i) canvases.push_back(MakeColourCanvas(W, H));
    renderer->Initialize({16, 1});
    for (uint32_t canvas : canvases) renderer->RegisterCanvas(canvas);
    DynToonContainer container;
    FillKnownCluster(*container.GetToonCluster(container.CreateAddDynToonCluster()));
    DynToonRUController first;
    ASSERT_EQ(renderer->PrepareToonRenderingUnit(&first, &container), 1);
    first.SetMainCluster(0);
    TRUColorCustomizer::BlockCustomColors mine{1, {0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF00u}};
    ASSERT_EQ(first.GetColorCustomizer()->SetColorCustomizeColors(2, mine), 1);
    auto* unit = static_cast<DynToonRenderingUnitDytc*>(first.GetTRU());
    std::set<uint32_t> firstCanvases;
    for (int s = 0; s < 3; ++s) firstCanvases.insert(unit->GetTexSlotState(s).canvas);
    ASSERT_EQ(firstCanvases.size(), 3u);

    if (finalised) {
      // The frame's shutdown and start-up: the queue dropped, then every canvas registered again.
      renderer->UnregisterAllCanvas();
      renderer->Finalize();
      renderer->Initialize({16, 1});
      // Three of these six are still held by the first unit. The loop hands them in again all the
      // same, and the checks on the second unit show that they were not queued.
      for (uint32_t canvas : canvases) renderer->RegisterCanvas(canvas);
    } else {
      renderer->Initialize({16, 1});
    }

    EXPECT_TRUE(samplers->IsAlive(unit->GetOutputSamplerHandle()));
    EXPECT_TRUE(samplers->IsAlive(unit->GetSourceSamplerHandle()));
    // The unit must follow to the renderer's current samplers; a handle kept from the first start
    // could name a released one.
    EXPECT_EQ(unit->GetOutputSamplerHandle(), renderer->GetSamplerHandle(0));
    EXPECT_EQ(unit->GetSourceSamplerHandle(), renderer->GetSamplerHandle(1));
    if (!finalised) {
      TRUColorCustomizer::BlockCustomColors kept{};
      ASSERT_EQ(first.GetColorCustomizer()->GetColorCustomizeColors(kept, 2), 1);
      EXPECT_EQ(kept.enable, 1);
      EXPECT_EQ(kept.colors[0], mine.colors[0]);
      EXPECT_EQ(kept.colors[3], mine.colors[3]);
    }

    DynToonRUController second;
    ASSERT_EQ(renderer->PrepareToonRenderingUnit(&second, &container), 1);
    auto* other = static_cast<DynToonRenderingUnitDytc*>(second.GetTRU());
    for (int s = 0; s < 3; ++s) {
      EXPECT_EQ(firstCanvases.count(other->GetTexSlotState(s).canvas), 0u) << "slot " << s << " shares a canvas";
    }
    // Colours set on the new unit never show on the old one.
    TRUColorCustomizer::BlockCustomColors theirs{0, {0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu}};
    // Writes all eight blocks, so that a custom colour object shared by both units would show the
    // foreign colour in block 2.
    for (uint32_t b = 0; b < 8; ++b) ASSERT_EQ(second.GetColorCustomizer()->SetColorCustomizeColors(b, theirs), 1);
    TRUColorCustomizer::BlockCustomColors after{};
    ASSERT_EQ(first.GetColorCustomizer()->GetColorCustomizeColors(after, 2), 1);
    EXPECT_NE(after.colors[0], 0xFF0000FFu) << "the two units share one custom colour";

    // Both are detached before the finaliser and while the controllers are still in scope, because
    // the units live in the renderer's pool and the renderer is replaced below.
    second.DetachTRU();
    first.DetachTRU();
    renderer->UnregisterAllCanvas();
    renderer->Finalize();
    renderer.reset();  // one renderer at a time: the new one registers itself as the singleton
    renderer = std::make_unique<DynToonRendererInterface>();
  }
}

// A canvas is queued at most once; one given back by a unit detached after the finaliser comes
// back to the queue when the frame registers its canvases again.
TEST_F(ToonRenderTest, CanvasesRegisteredAgainAreQueuedOnce) {
  renderer->Initialize({16, 1});
  renderer->RegisterCanvas(201);
  renderer->RegisterCanvas(201);
  EXPECT_EQ(renderer->GetFreeCanvasCount(), 1u);
  EXPECT_EQ(renderer->AllocToonCanvas(), 201u);
  renderer->RegisterCanvas(201);  // held: not queued again
  EXPECT_EQ(renderer->AllocToonCanvas(), 0xFFFFFFFFu);
  renderer->FreeToonCanvas(201);

  std::vector<uint32_t> canvases;
  for (int i = 0; i < 3; ++i) canvases.push_back(MakeColourCanvas(W, H));
  // Removes 201, which is just a number and not a canvas made by the test, so that the unit below
  // gets the three made here.
  renderer->UnregisterAllCanvas();
  for (uint32_t canvas : canvases) renderer->RegisterCanvas(canvas);
  DynToonContainer container;
  DynToonRUController late;
  ASSERT_EQ(renderer->PrepareToonRenderingUnit(&late, &container), 1);
  EXPECT_EQ(renderer->GetHeldCanvasCount(), 3u);
  renderer->UnregisterAllCanvas();
  renderer->Finalize();
  late.DetachTRU();  // after the finaliser
  renderer->Initialize({16, 1});
  for (uint32_t canvas : canvases) renderer->RegisterCanvas(canvas);
  // Three, not six or zero: each canvas is queued once although it was held across the finaliser,
  // given back late and registered again.
  EXPECT_EQ(renderer->GetFreeCanvasCount(), 3u);
  DynToonRUController next;
  ASSERT_EQ(renderer->PrepareToonRenderingUnit(&next, &container), 1);
  auto* unit = static_cast<DynToonRenderingUnitDytc*>(next.GetTRU());
  // The queue holds exactly three, so a canvas lost on the way would leave a slot without one.
  for (int s = 0; s < 3; ++s) EXPECT_NE(unit->GetTexSlotState(s).canvas, 0xFFFFFFFFu) << "slot " << s;
}

// The values the renderer fixes: its two samplers, the toon canvas descriptions and, per
// customise method, the technique of the custom-colour pass and the default colour.
TEST_F(ToonRenderTest, SamplersCanvasDescriptionsAndMethodsAsTabled) {
  renderer->Initialize({16, 1});
  Qo::Eva::EmSamplerMemoryPool* pool = Qo::Eva::EmSamplerMemoryPool::GetInstance();
  // The largest finite float; with it the last two fields of both samplers span the whole range.
  const float big = 3.4028235e38f;
  // The two descriptions differ just in their first three fields.
  const Qo::GE::SamplerCreationDesc want[2] = {{2, 2, 0, 0, 3, 3, 1, 0.0f, 1, 1, 0xFFFFFFFFu, -big, big},
                                                {1, 1, 2, 0, 3, 3, 1, 0.0f, 1, 1, 0xFFFFFFFFu, -big, big}};
  for (int i = 0; i < 2; ++i) {
    Qo::GE::SamplerCreationDesc got{};
    ASSERT_TRUE(pool->GetDesc(renderer->GetSamplerHandle(i), got)) << i;
    EXPECT_TRUE(got == want[i]) << "sampler " << i;
  }
  DynToonRUController c;
  DynToonContainer container;
  ASSERT_EQ(renderer->PrepareToonRenderingUnit(&c, &container), 1);
  EXPECT_EQ(c.GetTRU()->GetOutputSamplerHandle(), renderer->GetSamplerHandle(0));
  EXPECT_EQ(c.GetTRU()->GetSourceSamplerHandle(), renderer->GetSamplerHandle(1));

  DynToonRendererInterface::CanvasDescList descs;
  // The last id is inclusive: 11 to 12 gives two descriptions, and 11 to 10 is an empty range that
  // adds nothing.
  DynToonRendererInterface::MakeDynToonCanvasDesc(11, 10, descs);
  EXPECT_TRUE(descs.empty());
  DynToonRendererInterface::MakeDynToonCanvasDesc(11, 12, descs);
  ASSERT_EQ(descs.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(descs[i].first, 11 + i);
    // Reads the description as 32-bit words, so that the fields are compared by position; words 3
    // and 4 are the canvas size 128 x 32.
    const uint32_t* words = reinterpret_cast<const uint32_t*>(&descs[i].second);
    const uint32_t wantWords[7] = {0, 0, 0, 128, 32, 0, 0};
    for (int w = 0; w < 7; ++w) EXPECT_EQ(words[w], wantWords[w]) << "canvas " << i << " word " << w;
  }

  const struct {
    const char* technique;
    uint32_t defaultColour;
  } methods[8] = {
      {"DTMAP_BLEND_CST_YUV_MODIFIED", 0x00000000u}, {"DTMAP_BLEND_CST_ADD", 0x00000000u},
      {"DTMAP_BLEND_CST_LU_BIAS_A2BR", 0x7F000000u}, {"DTMAP_BLEND_CST_LU_MOD", 0xFF000000u},
      {"DTMAP_BLEND_CST_LU_MOD_A2BR", 0x7F000000u},  {"DTMAP_BLEND_CST_MUL", 0xFFFFFFFFu},
      {"DTMAP_BLEND_CST_HSV", 0xFFFF7F7Fu},          {"DTMAP_BLEND_CST_HSV_ABSHUE", 0xFF007F7Fu},
  };
  TRUColorCustomizer* custom = c.GetColorCustomizer();
  for (int32_t m = 0; m < 8; ++m) {
    EXPECT_STREQ(TRUColorCustomizer::GetMethodTechniqueName(m), methods[m].technique) << m;
    EXPECT_STREQ(Qo::Eva::EmTechniqueContainer::GetInstance()->GetName(Qo::RenderPass::GetTechIndex(92 + m)),
                 methods[m].technique)
        << m;
    // Fills the block with another colour first, otherwise a reset that did nothing could go
    // unnoticed. Each method uses the block of its own number, 0 to 7, so no turn sees the result
    // of an earlier one.
    custom->SetColorCustomizeColors(m, {1, {0x12345678u, 0x12345678u, 0x12345678u, 0x12345678u}});
    custom->ChangeColorCustomizeMethod(m);
    ASSERT_EQ(custom->ResetColorCustomizeColorsToMethodDefault(static_cast<uint32_t>(m)), 1) << m;
    TRUColorCustomizer::BlockCustomColors got{};
    ASSERT_EQ(custom->GetColorCustomizeColors(got, static_cast<uint32_t>(m)), 1);
    EXPECT_EQ(got.enable, 1) << m;
    for (uint32_t colour : got.colors) EXPECT_EQ(colour, methods[m].defaultColour) << "method " << m;
  }
}

// The blending texture-container kind with custom colours: drawn into its blended canvas (also at
// ratio 0), bound from there, and drawn again only when the colours or the method change.
TEST_F(ToonRenderTest, TextureContainerUnitDrawsItsCustomColoursOnlyWhenTheyChange) {
  InitializeWithCanvases(3);
  std::vector<uint8_t> texel(4 * 4, 0x7F);
  const std::vector<uint8_t> blob = Qo::Eva::EmTextureContainer::EncodeBlob({{2, 2, texel}, {2, 2, texel}});
  DynToonPropertyBundle* bundle = DynToonUtil::CreateDynTRUCFromEmb(blob.data(), 0, 0);
  ASSERT_NE(bundle, nullptr);
  DynToonRUController& c = *bundle->GetDynToonRUController();
  ASSERT_EQ(c.GetTRUType(), TRU_TYPE_EMTC);
  auto* unit = static_cast<DynToonRenderingUnitEmtc*>(c.GetTRU());
  EXPECT_EQ(RenderFrame().strips, 0u) << "ratio 0 without customisation uses the texture itself";

  TRUColorCustomizer* custom = c.GetColorCustomizer();
  custom->ChangeColorCustomizeMethod(1);
  custom->SetColorCustomizeEnable(1);
  custom->SetColorCustomizeColors(3, {1, {0xFF101010u, 0xFF202020u, 0xFF303030u, 0xFF404040u}});
  EXPECT_EQ(RenderFrame().strips, 1u);
  EXPECT_EQ(RenderFrame().strips, 0u) << "nothing changed";
  const auto draws = LogEntries(Opcode::DrawPrimitiveDirect);
  ASSERT_FALSE(draws.empty());

  device->BeginCommandBuffer();
  c.SetTexture(context, 6);
  device->EndCommandBuffer();
  const auto bound = LogEntries(Opcode::SetCanvasTexture);
  ASSERT_FALSE(bound.empty());
  EXPECT_EQ(bound.back()->i[1], unit->GetBlendedCanvas()) << "customised: the blended canvas is bound";

  // Changes the colour of a single line in block 3; that is enough for a new draw.
  custom->SetColorCustomizeColors(3, {1, {0xFF505050u, 0xFF202020u, 0xFF303030u, 0xFF404040u}});
  EXPECT_EQ(RenderFrame().strips, 1u) << "a colour changed";
  custom->ChangeColorCustomizeMethod(5);
  EXPECT_EQ(RenderFrame().strips, 1u) << "the method changed";
  custom->SetColorCustomizeEnable(0);
  EXPECT_EQ(RenderFrame().strips, 0u) << "customisation off at ratio 0: the texture itself again";
  DynToonUtil::ReleasePropertyBundle(bundle);
}

// A texture-container unit taken again from the pool starts with nothing drawn: its first blend
// is drawn into its new canvas even when it asks for the blend its earlier life drew last.
TEST_F(ToonRenderTest, PooledTextureContainerUnitDrawsItsFirstBlendAgain) {
  InitializeWithCanvases(3);
  std::vector<uint8_t> texel(4 * 4, 0x7F);
  const std::vector<uint8_t> blob = Qo::Eva::EmTextureContainer::EncodeBlob({{2, 2, texel}, {2, 2, texel}});
  IDynToonRenderingUnit* firstUnit = nullptr;
  uint32_t firstCanvas = 0xFFFFFFFFu;
  for (int life = 0; life < 2; ++life) {
    SCOPED_TRACE(life);
    DynToonPropertyBundle* bundle = DynToonUtil::CreateDynTRUCFromEmb(blob.data(), 0, 0);
    ASSERT_NE(bundle, nullptr);
    DynToonRUController& c = *bundle->GetDynToonRUController();
    auto* unit = static_cast<DynToonRenderingUnitEmtc*>(c.GetTRU());
    ASSERT_NE(unit, nullptr);
    if (life == 0) {
      firstUnit = unit;
      firstCanvas = unit->GetBlendedCanvas();
    } else {
      ASSERT_EQ(unit, firstUnit) << "the pool hands out the lowest free unit";
      // Three canvases are queued; the first life took the one at the front and gave it back to
      // the tail, so the second life gets the next one. A remembered "already drawn" state would
      // leave that canvas without the blend.
      ASSERT_NE(unit->GetBlendedCanvas(), firstCanvas) << "the canvas queue hands out another canvas";
    }
    c.SetBlendCluster(1);
    c.SetBlendRatio(0.5f);
    EXPECT_EQ(RenderFrame().strips, 1u) << "the blend is drawn into the unit's canvas";
    DynToonUtil::ReleasePropertyBundle(bundle);
  }
}

// Slot choice of the cluster-drawing unit: a cluster already in a slot is used where it is (slot
// 0 first); a new one goes into the slot that the other role does not use, which must be drawn
// again; the main choice puts the ratio back to 0.
TEST_F(ToonRenderTest, SlotChoiceKeepsRenderedClustersAndReplacesTheOtherSlot) {
  InitializeWithCanvases(3);
  DynToonContainer container;
  for (int i = 0; i < 4; ++i) FillKnownCluster(*container.GetToonCluster(container.CreateAddDynToonCluster()));
  DynToonRUController c;
  ASSERT_EQ(renderer->PrepareToonRenderingUnit(&c, &container), 1);
  auto* unit = static_cast<DynToonRenderingUnitDytc*>(c.GetTRU());
  EXPECT_EQ(unit->GetMainSlot(), 4) << "unset until the first main choice";
  EXPECT_EQ(c.GetMainCluster(), -1);
  // After "blend 2" main uses slot 0 and blend slot 1. "main 2" finds its cluster in slot 1, so
  // both roles share that slot and nothing is drawn. "blend 3" then replaces slot 0, the one main
  // does not use, at the cost of one strip.
  const struct {
    const char* step;
    bool main;  // SetMainCluster, else SetBlendCluster
    int32_t handle;
    int32_t mainSlot, blendSlot;
    int32_t slot0, slot1;  // cluster handles after the step
    size_t strips;         // clusters drawn by the next frame
  } steps[] = {
      {"main 0: both slots hold 0, slot 0 wins", true, 0, 0, 4, 0, 0, 2},
      {"blend 2: the slot main does not use", false, 2, 0, 1, 0, 2, 1},
      {"main 2: already in slot 1", true, 2, 1, 1, 0, 2, 0},
      {"blend 3: replaces slot 0", false, 3, 1, 0, 3, 2, 1},
      {"main 3: already in slot 0, the blend slot too", true, 3, 0, 0, 3, 2, 0},
      {"blend 1: not main's slot", false, 1, 0, 1, 3, 1, 1},
      {"main 2: not blend's slot", true, 2, 0, 1, 2, 1, 1},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    // A ratio other than 0 beforehand makes visible that the main choice resets it and the blend
    // choice does not.
    c.SetBlendRatio(0.7f);
    if (s.main) {
      c.SetMainCluster(s.handle);
      EXPECT_EQ(c.GetBlendRatio(), 0.0f);
    } else {
      c.SetBlendCluster(s.handle);
      EXPECT_EQ(c.GetBlendRatio(), 0.7f);
      // Back to 0, so that the next frame adds no blend rectangle to the strips counted.
      c.SetBlendRatio(0.0f);
    }
    EXPECT_EQ(unit->GetMainSlot(), s.mainSlot);
    EXPECT_EQ(unit->GetBlendSlot(), s.blendSlot);
    EXPECT_EQ(unit->GetTexSlotState(0).cluster, s.slot0);
    EXPECT_EQ(unit->GetTexSlotState(1).cluster, s.slot1);
    EXPECT_EQ(RenderFrame().strips, s.strips);
    EXPECT_EQ(c.GetMainCluster(), s.mainSlot == 0 ? s.slot0 : s.slot1);
    EXPECT_EQ(c.GetTexture(), unit->GetTexSlotState(s.mainSlot).canvas) << "ratio 0 shows the main slot";
  }
}

namespace {

using SceneDoorsSweep = ToonRenderTest;

// The toon renderer's doors with numbers a host could hand over by mistake: unit types, sampler
// indices and canvas handles before and past their tables, and the handles that name no canvas.
// Each is refused and changes nothing: the queue, the held canvases and the live unit stay.
TEST_F(SceneDoorsSweep, ToonRendererTypesIndicesAndHandles) {
  InitializeWithCanvases(2);
  // Taken straight from the pool, without a controller; this alone uses up none of the two
  // canvases.
  IDynToonRenderingUnit* const live = renderer->AllocTRU(TRU_TYPE_DYTC);
  ASSERT_NE(live, nullptr);
  const uint32_t held = renderer->AllocToonCanvas();
  ASSERT_NE(held, 0xFFFFFFFFu);
  const size_t freeBefore = renderer->GetFreeCanvasCount(), heldBefore = renderer->GetHeldCanvasCount();
  // One before the first kind, one past the last, and the two ends of the 32-bit range, so that a
  // check of just one side would be caught.
  for (const int32_t past : {-1, static_cast<int32_t>(TRU_TYPE_NUM), 0x7FFFFFFF, static_cast<int32_t>(0x80000000u)}) {
    SCOPED_TRACE(past);
    EXPECT_EQ(renderer->AllocTRU(static_cast<TRUType>(past)), nullptr) << "type";
  }
  for (const int32_t index : {-1, 8, 0x7FFFFFFF, static_cast<int32_t>(0x80000000u)}) {
    EXPECT_EQ(renderer->GetSamplerHandle(index), 0xFFFFFFFFu) << "sampler index " << index;
  }
  // Queued by mistake, these two would be handed out later as if they named a canvas; the
  // allocation at the end looks for that.
  for (const uint32_t none : {0u, 0xFFFFFFFFu}) {
    renderer->RegisterCanvas(none);
    renderer->FreeToonCanvas(none);
  }
  renderer->FreeToonCanvas(held + 1000);
  renderer->FreeTRU(nullptr);
  EXPECT_EQ(renderer->GetFreeCanvasCount(), freeBefore);
  EXPECT_EQ(renderer->GetHeldCanvasCount(), heldBefore);
  EXPECT_EQ(renderer->PrepareToonRenderingUnit(nullptr, static_cast<Qo::DynToon::DynToonContainer*>(nullptr)), 0);
  // What the queue hands out is still a canvas, never a handle that names none.
  const uint32_t next = renderer->AllocToonCanvas();
  EXPECT_NE(next, 0u);
  EXPECT_NE(next, 0xFFFFFFFFu);
  EXPECT_EQ(renderer->AllocToonCanvas(), 0xFFFFFFFFu) << "the queue held one canvas";
  renderer->FreeTRU(live);
}

}  // namespace
