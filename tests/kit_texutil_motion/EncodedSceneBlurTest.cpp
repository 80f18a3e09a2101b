// The frame's camera motion blur over a scene held in an HDR encoding, in pixels: a post-effect
// object with a hand-made float render buffer (scene, work and two ping-pong entries) blurs a
// single bright texel under a camera turn. Whatever the encoding, the blur spreads the texel's
// light and keeps it: the decoded light summed over the picture is the texel's. The encodings'
// curves are written out here from their definitions, apart from the kernels' header.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "EncodedLight.h"
#include "GPUPostEffectObject.h"
#include "GPURenderTextureArray.h"
#include "MotionFixture.h"
#include "ppfxMemoryAllocator.h"

#define PPFX_SOURCE_FILE "EncodedSceneBlurTest.cpp"

namespace encoded_scene_blur_test {

using PPFX::CPostEffect;
using PPFX::CRenderTexture;

namespace {

constexpr uint32_t kW = 48, kH = 8;
constexpr int32_t kScene = 0, kWork = 1, kPing = 2, kPong = 3;
// The scene's range: the top of the encoding is 512 times the knee, about a thousand times the
// mid-grey of a scene exposed for it.
constexpr float kScale = 1.0f / 512.0f;
constexpr float kRatio = 512.0f;
constexpr float kBackground = 0.001f;  // mid-grey
constexpr float kLamp = 1.0f;          // the top of the range

// One colour channel's curves, light in [0, 1] to the stored value and back.
using encoded_light::Curve;
using encoded_light::Linear;
using encoded_light::Logarithm;
using encoded_light::Reinhard;

struct EncodedSceneBlurTest : MotionTexturesTest<kW, kH> {
  EncodedSceneBlurTest() : MotionTexturesTest("encoded scene blur") {}
  void SetUp() override {
    MotionTexturesTest::SetUp();
    if (HasFatalFailure()) return;
    effect = std::make_unique<CPostEffect>();
    effect->SetGPUDevice(kit);
    effect->m_pRenderBuffer = PFX_NEW("test render buffer") PPFX::CRenderTextureArray("RenderBuffer");
    ASSERT_NE(effect->m_pRenderBuffer, nullptr);
    ASSERT_EQ(effect->m_pRenderBuffer->InitializeWith(4, 0, kW, kH, DXGI_FORMAT_R32G32B32A32_FLOAT, 1, 0, 0,
                                                      DXGI_FORMAT_UNKNOWN, 0, 0),
              S_OK);
    ASSERT_EQ(effect->m_pRenderBuffer->InitializeDevice(kit), S_OK);
    effect->m_iSceneEntryIndex = kScene;
    effect->m_iWorkEntryIndex = kWork;
    effect->m_iFirstPingPongIndex = kPing;
    effect->m_BufferPlan.WorkBuffers = 2;
    effect->m_PassPlan.MotionBlurSource = kWork;
    effect->m_PassPlan.MotionBlurIntermediate = kPing;
    effect->m_PassPlan.MotionBlurDestination = kPong;
  }
  void TearDown() override {
    effect.reset();
    MotionTexturesTest::TearDown();
  }
  CRenderTexture* Entry(int32_t index) const { return effect->m_pRenderBuffer->GetRenderTexture(index); }

  // This frame's camera looks straight ahead, the previous one was turned by `yaw` about y; the
  // blur runs in `mode`: 1 rotate-perspective, 2 velocity, here from a velocity buffer the
  // application hands over with one motion `texels` along x for the whole picture, which moves
  // every pixel alike (a gather blur keeps a picture's light where its motion is even).
  void TurnCamera(float yaw, int32_t mode, float texels) {
    effect->m_MotionBlur.Enable = 1;
    effect->m_MotionBlur.Mode = mode;
    effect->m_CameraMotionBlur.Mode = mode;
    effect->m_bApplyCameraMotionBlur = 1;
    effect->m_MotionBlur.Amount1 = 1.0f;
    effect->m_MotionBlur.Amount2 = 0.1f;
    float view[16], previous[16];
    for (int i = 0; i < 16; ++i) view[i] = previous[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    previous[0] = previous[10] = std::cos(yaw);
    previous[2] = -std::sin(yaw);
    previous[8] = std::sin(yaw);
    ASSERT_EQ(effect->SetRenderSceneViewMatrix(view, true), S_OK);
    ASSERT_EQ(effect->SetRenderScenePrevViewMatrix(previous, true), S_OK);
    if (mode == 2) {
      CRenderTexture* velocity = Make();
      Upload(velocity, std::vector<Color>(size_t{kW} * kH, Color{texels, 0.0f, 0.0f, 0.0f}));
      effect->m_MotionBlur.VelocitySource = 2;
      effect->m_Velocity.Target = velocity;
      effect->m_bCameraVelocityMade = 1;
      // Read as it is stored (scale 1): `texels` times the planned step is the taps' spacing.
      effect->m_Velocity.Scale[0] = effect->m_Velocity.Scale[1] = 1.0f;
    }
  }

  std::unique_ptr<CPostEffect> effect;
};

// A lamp at the top of the range on mid-grey, blurred by a camera turn: it is smeared over several
// pixels and the picture keeps its light. Averaged as stored, the encoded lamp would keep well under
// a tenth of it (its neighbours pull the compressed value down, which decodes to far less light).
TEST_F(EncodedSceneBlurTest, BlurSpreadsABrightTexelAndKeepsItsLight) {
  const Linear linear;
  const Reinhard reinhard{kScale, kRatio};
  const Logarithm logarithm{1.0f, kRatio};
  struct Case {
    const char* name;
    int32_t mode;
    bool encoded;
    int32_t filterPair;  // the family in the high half
    const Curve* curve;
  };
  const Case cases[] = {
      {"velocity_reinhard", 2, true, 0x30003, &reinhard},
      {"velocity_logarithm", 2, true, 0x50005, &logarithm},
      {"velocity_linear", 2, false, 2, &linear},
      {"rotate_perspective_reinhard", 1, true, 0x30003, &reinhard},
      {"rotate_perspective_logarithm", 1, true, 0x50005, &logarithm},
  };
  constexpr uint32_t kLampX = kW / 2, kLampY = kH / 2;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    effect->m_Derived.Encoded = k.encoded ? 1 : 0;
    effect->m_iFilterPair = k.filterPair;
    effect->m_iSourceCopyFilter = 0;
    effect->m_fHDREncodingRange = k.encoded ? 1.0f : 32.0f;
    effect->m_fHDREncodingScale = k.encoded ? kScale : 1.0f;
    TurnCamera(0.3f, k.mode, 0.05f);
    if (HasFatalFailure()) return;

    const float dim = k.curve->Encode(kBackground), bright = k.curve->Encode(kLamp);
    // Alpha holds the depth factor the velocity is made from: one depth for the whole picture.
    std::vector<Color> picture(size_t{kW} * kH, Color{dim, dim, dim, 0.5f});
    picture[kLampY * kW + kLampX] = Color{bright, bright, bright, 0.5f};
    Upload(Entry(kWork), picture);
    ASSERT_EQ(effect->ApplyEffects_MotionBlur(), S_OK);
    const std::vector<Color> got = Read(Entry(kPong), std::string("encoded_scene_blur_") + k.name);

    // The light the lamp adds over the background, pixel by pixel; the turn is about y, so the
    // lamp's row holds it all.
    double kept = 0.0;
    int lit = 0;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const float excess = k.curve->Decode(got[y * kW + x][0]) - kBackground;
        kept += excess;
        if (excess > 0.01f * (kLamp - kBackground)) ++lit;
      }
    }
    const float own = k.curve->Decode(got[kLampY * kW + kLampX][0]) - kBackground;
    EXPECT_GE(lit, 3) << "the lamp is not smeared";
    EXPECT_LT(own, 0.6f * (kLamp - kBackground)) << "the lamp's own pixel keeps most of its light";
    EXPECT_NEAR(kept, kLamp - kBackground, 0.05 * (kLamp - kBackground)) << "light kept over the picture";
    // The background, away from the lamp's smear, is the background.
    EXPECT_NEAR(k.curve->Decode(got[1][0]), kBackground, 0.01f * kBackground);
  }
}

}  // namespace

}  // namespace encoded_scene_blur_test
