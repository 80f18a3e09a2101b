// The stock low-resolution blend in pixels: a half-size layer drawn over part of a full-size target
// through the State's bindings and blend, played on the software device, read back and compared
// with a CPU reference of bilinear, clamped sampling and an alpha blend.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "ProceduresFixture.h"
#include "renderpass/framework/RenderPassProcedures.h"

// Named: the area's files share one unity build, and their unnamed namespaces with it.
namespace blend_low_rez_pixels {

using rptest::ProceduresFixture;
using Image = ProceduresFixture::Image;

constexpr uint32_t kTargetW = 32, kTargetH = 16;
constexpr uint32_t kLayerW = 16, kLayerH = 8;
constexpr uint32_t kRectW = 24, kRectH = 12;  // the drawing rectangle, from the target's corner
constexpr uint32_t kBackground = 0xFF785028u;  // RGBA8 texel: R 0x28, G 0x50, B 0x78, A 0xFF
constexpr uint32_t kAlphaBlend = 0x06250625u;  // source alpha, add, inverse source alpha

uint32_t Texel(int r, int g, int b, int a) {
  return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16 |
         static_cast<uint32_t>(a) << 24;
}

// A layer whose colour and coverage both change across it, so that a wrong filter, addressing or
// blend shows.
uint32_t LayerTexel(uint32_t x, uint32_t y) {
  const int alpha[4] = {0, 96, 192, 255};
  return Texel(static_cast<int>(x * 16), static_cast<int>(y * 32), 255 - static_cast<int>(x * 12),
               alpha[(x / 2 + y) % 4]);
}

float Channel(uint32_t texel, int c) { return static_cast<float>((texel >> (8 * c)) & 0xFF) / 255.0f; }

// Bilinear sample of the layer with clamped addressing, channels in 0..1.
std::array<float, 4> SampleLayer(float u, float v) {
  const float tx = u * kLayerW - 0.5f, ty = v * kLayerH - 0.5f;
  const int x0 = static_cast<int>(std::floor(tx)), y0 = static_cast<int>(std::floor(ty));
  const float fx = tx - static_cast<float>(x0), fy = ty - static_cast<float>(y0);
  const auto at = [](int x, int y, int c) {
    return Channel(LayerTexel(static_cast<uint32_t>(std::clamp(x, 0, static_cast<int>(kLayerW) - 1)),
                              static_cast<uint32_t>(std::clamp(y, 0, static_cast<int>(kLayerH) - 1))),
                   c);
  };
  std::array<float, 4> out{};
  for (int c = 0; c < 4; ++c) {
    const float top = at(x0, y0, c) * (1 - fx) + at(x0 + 1, y0, c) * fx;
    const float bottom = at(x0, y0 + 1, c) * (1 - fx) + at(x0 + 1, y0 + 1, c) * fx;
    out[c] = top * (1 - fy) + bottom * fy;
  }
  return out;
}

// The target after the blend: inside the rectangle source x alpha + destination x (1 - alpha) on
// every channel, outside it the background.
uint32_t Reference(uint32_t x, uint32_t y) {
  if (x >= kRectW || y >= kRectH) return kBackground;
  const std::array<float, 4> s = SampleLayer((static_cast<float>(x) + 0.5f) / kRectW,
                                             (static_cast<float>(y) + 0.5f) / kRectH);
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    const float value = s[c] * s[3] + Channel(kBackground, c) * (1.0f - s[3]);
    out |= static_cast<uint32_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f)) << (8 * c);
  }
  return out;
}

struct BlendLowRezPixelTest : ProceduresFixture {
  // The State used here goes back to the pool as the pool made it, and the slot table closes.
  void TearDown() override {
    Qo::RenderPass::ClearTaskStates();
    if (usedIndex >= 0) *Qo::RenderPass::GetTaskState(usedIndex) = Qo::RenderPass::State{};
    Qo::RenderPass::FinalizeSamplers();
    ProceduresFixture::TearDown();
  }

  uint32_t MakeCanvas(uint32_t width, uint32_t height) {
    Qo::Eva::EmResult result = 0;
    const uint32_t handle =
        Qo::Eva::EmCanvasPortfolio::GetInstance()->CreateAddCanvas({0, 0, 0, width, height, {}}, result);
    EXPECT_EQ(result, 0);
    return handle;
  }

  int usedIndex = -1;
};

// "renderBlendLowRez" binds the layer through its State, samples it with system sampler 60
// (bilinear, clamped) over the drawing rectangle and blends it with the State's blend; the target
// outside the rectangle keeps what it held.
TEST_F(BlendLowRezPixelTest, TheLayerIsBlendedOverTheRectangleOnly) {
  Qo::RenderPass::CreateSystemSamplers();
  const uint32_t target = MakeCanvas(kTargetW, kTargetH);
  const uint32_t layer = MakeCanvas(kLayerW, kLayerH);
  ASSERT_NE(Canvas(target), nullptr);
  ASSERT_NE(Canvas(layer), nullptr);
  FillCanvas(target, [](uint32_t, uint32_t) { return kBackground; });
  FillCanvas(layer, LayerTexel);

  Qo::RenderPass::State* state = Qo::RenderPass::GetNextTaskState();
  ASSERT_GE(state->index, 0);
  usedIndex = state->index;
  state->name = "Blend Low Rez";
  state->key = 0x1000000;
  state->procedure = Qo::RenderPass::renderBlendLowRez;
  state->subScene = 40;
  state->pass = 2;
  state->PostParam = {0, static_cast<float>(kTargetW), static_cast<float>(kTargetH), static_cast<float>(kRectW),
                      static_cast<float>(kRectH)};
  Qo::RenderPass::BindBlock& begin = state->beginBlock;
  begin.flags = Qo::RenderPass::BIND_TARGETS | Qo::RenderPass::BIND_TEXTURES;
  begin.backBuffer = 0;
  begin.colorTarget0 = target;
  begin.colorTarget1 = Qo::RenderPass::NO_CANVAS;
  begin.depthTarget = 0;
  begin.textureCount = 1;
  // The texture entry's own sampler is point-sampled and wraps: the procedure's system sampler
  // must be the one in force when it draws.
  begin.textures[0] = {layer, 0, 1, 1, 1, 1, 1};
  Qo::RenderPass::createBindSamplers(begin);
  state->renderFlags = Qo::RenderPass::RENDER_STATE_BLEND;
  state->blend = kAlphaBlend;

  const Qo::Eva::EmTaskSystemDesc desc{4, 1, 4, 16, 0};
  Qo::Eva::IEmTaskSystem* system = Qo::Eva::IEmTaskSystem::Instantiate(nullptr, -1, nullptr, &desc);
  ASSERT_NE(system, nullptr);
  Qo::Eva::EmTask task = rptest::MakeStateTask(system, *state);
  ASSERT_TRUE(task.IsValid());
  PlayFrame([&](Qo::Eva::EmDrawContext*) { state->procedure(task); });
  system->Release();
  EXPECT_EQ(Qo::StandIn::GetContextCounters(0).refusedCalls, 0u);

  const Image got = ReadCanvas(target);
  ASSERT_EQ(got.width, kTargetW);
  ASSERT_EQ(got.height, kTargetH);
  SavePicture(got, "blend_low_rez");
  int bad = 0;
  for (uint32_t y = 0; y < kTargetH; ++y) {
    for (uint32_t x = 0; x < kTargetW; ++x) {
      const uint32_t want = Reference(x, y);
      for (int c = 0; c < 4; ++c) {
        const int delta = std::abs(static_cast<int>((got.At(x, y) >> (8 * c)) & 0xFF) -
                                   static_cast<int>((want >> (8 * c)) & 0xFF));
        if (delta > 1 && bad++ < 5) {
          ADD_FAILURE() << "(" << x << ", " << y << ") channel " << c << ": got " << std::hex << got.At(x, y)
                        << " want " << want;
        }
      }
    }
  }
  EXPECT_EQ(bad, 0);
}

}  // namespace blend_low_rez_pixels
