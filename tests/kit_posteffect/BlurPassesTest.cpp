// The frame's blur, motion-blur, depth-of-field and feedback passes on the software device. The
// blurs run on a post-effect object with a hand-made RGBA16F render buffer (scene, work and two
// ping-pong entries); depth of field and feedback on an object initialised on an RGBA16F back
// buffer. The buffer plan's slots are set by each test; pictures are read back and compared with
// CPU references. Tolerances count half-float steps (one step is 2^-11 of a value's magnitude).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../kit_texutil_filter/FilterFixture.h"
#include "GPUDepthOfField.h"
#include "GPUPostEffectObject.h"
#include "GPURenderGlare.h"
#include "GPURenderTextureArray.h"
#include "HalfBackBufferFixture.h"
#include "PostEffectFixture.h"
#include "ppfxMemoryAllocator.h"

#define PPFX_SOURCE_FILE "BlurPassesTest.cpp"

namespace {

using filter::Image;
using PPFX::CPostEffect;
using PPFX::CRenderTexture;

constexpr float kHalfStep = 1.0f / 2048.0f;  // one half-float step at values in [0.5, 1)

struct BlurPassTest : filter::FilterTest {
  static constexpr uint32_t kSize = 32;
  static constexpr int32_t kScene = 0, kWork = 1, kPing = 2, kPong = 3;

  void SetUp() override {
    FilterTest::SetUp();
    effect = std::make_unique<CPostEffect>();
    effect->SetGPUDevice(kit);
    effect->m_pRenderBuffer = PFX_NEW("test render buffer") PPFX::CRenderTextureArray("RenderBuffer");
    ASSERT_NE(effect->m_pRenderBuffer, nullptr);
    ASSERT_EQ(effect->m_pRenderBuffer->InitializeWith(4, 0, width, height, DXGI_FORMAT_R16G16B16A16_FLOAT, 1, 0, 0,
                                                      DXGI_FORMAT_UNKNOWN, 0, 0),
              S_OK);
    ASSERT_EQ(effect->m_pRenderBuffer->InitializeDevice(kit), S_OK);
    effect->m_iSceneEntryIndex = kScene;
    effect->m_iWorkEntryIndex = kWork;
    effect->m_iFirstPingPongIndex = kPing;
    effect->m_BufferPlan.WorkBuffers = 2;
  }
  void TearDown() override {
    // The chain textures a test attaches are its own, not the pool's.
    for (auto& pair : effect->m_apDownsamplePairChain) pair[0] = pair[1] = nullptr;
    effect->m_nDownsamplePairLevels = 0;
    effect.reset();
    FilterTest::TearDown();
  }

  CRenderTexture* Entry(int32_t index) const { return effect->m_pRenderBuffer->GetRenderTexture(index); }
  void Fill(int32_t index, const Image& image) { FillTexture(Entry(index), image); }
  void FillTexture(CRenderTexture* t, const Image& image) {
    std::vector<uint16_t> halves(4 * image.size());
    for (size_t i = 0; i < image.size(); ++i) {
      for (int c = 0; c < 4; ++c) halves[4 * i + c] = PPFX::FloatToHalf(image[i][c]);
    }
    context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, halves.data(), width * 8, 0);
  }
  Image ReadEntry(int32_t index, const std::string& picture) { return Read(Entry(index), picture); }
  // Attaches `levels` pairs of RGBA16F textures halving from the work size, as Initialize's chain.
  void AttachPairChain(int32_t levels) {
    for (int32_t k = 0; k < levels; ++k) {
      for (int i = 0; i < 2; ++i) effect->m_apDownsamplePairChain[k][i] = Target(width >> (k + 1), height >> (k + 1));
    }
    effect->m_nDownsamplePairLevels = levels;
  }

  uint32_t width = kSize;
  uint32_t height = kSize;
  std::unique_ptr<CPostEffect> effect;
};

// The one-dimensional weights the Gaussian filter keeps for sigma s and cut-off a: the kernel ends
// at the first tap i >= 2 that weighs less than a (of the analytic density) once the taps kept
// hold more than 1 - 2a. The weights are those of the whole radius-30 kernel normalised to sum 1,
// so that a cut kernel darkens by what it leaves out.
std::vector<float> GaussianKernel(float s, float a) {
  auto density = [s](int i) {
    return std::exp(-static_cast<float>(i * i) / (2.0f * s * s)) / (std::sqrt(2.0f * 3.14159265f) * s);
  };
  float kept = density(0) + 2.0f * density(1);
  int end = 2;
  while (!(density(end) < a && kept > 1.0f - 2.0f * a)) kept += 2.0f * density(end++);
  std::vector<float> w(2 * end - 1);
  float sum = 0.0f;
  for (int i = -30; i <= 30; ++i) sum += density(i);
  for (int i = -(end - 1); i <= end - 1; ++i) w[i + end - 1] = density(i);
  for (float& v : w) v /= sum;
  return w;
}

// ---- Gaussian blur ----

TEST_F(BlurPassTest, SamplerModeFollowsTheGaussianBlurMode) {
  const int32_t table[][2] = {{0, 1}, {1, 3}, {2, 2}, {3, 0}, {4, INT_MAX}, {-1, INT_MAX}};
  for (const auto& [mode, sampler] : table) EXPECT_EQ(CPostEffect::GetBlurSamplerMode(mode), sampler) << mode;
}

TEST_F(BlurPassTest, GaussianBlurOfAnImpulseIsTheSeparableGaussian) {
  struct Case {
    const char* name;
    float sigma;
    float cutoff;  // the stored blur scale
  };
  const Case cases[] = {{"sigma 1.5", 1.5f, 0.005f}, {"sigma 2.5 wider cut", 2.5f, 0.01f}, {"sigma 0.8", 0.8f, 0.005f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image impulse = filter::Delta(width, height, 1.0f);
    Fill(kWork, impulse);
    Fill(kPong, Image(impulse.size(), Color{0.5f, 0.5f, 0.5f, 0.5f}));
    effect->m_bApplyGaussianBlur = 1;
    for (float& s : effect->m_afGaussianBlurSigma) s = c.sigma;
    effect->m_fGaussianBlurScale = c.cutoff;
    effect->m_PassPlan.GaussianSource = kWork;
    effect->m_PassPlan.GaussianIntermediate = kPing;
    effect->m_PassPlan.GaussianDestination = kPong;
    const int32_t before = Entry(kWork)->GetTexture()->GetSamplerStateMode();
    ASSERT_EQ(effect->ApplyEffects_GaussianBlur(), S_OK);
    EXPECT_EQ(Entry(kWork)->GetTexture()->GetSamplerStateMode(), before) << "the source's mode comes back";

    const std::vector<float> w = GaussianKernel(c.sigma, c.cutoff);
    const int r = static_cast<int>(w.size() / 2);
    const int cx = static_cast<int>(width / 2), cy = static_cast<int>(height / 2);
    Image want(impulse.size(), Color{0, 0, 0, 0});
    for (int y = 0; y < static_cast<int>(height); ++y) {
      for (int x = 0; x < static_cast<int>(width); ++x) {
        const int dx = x - cx, dy = y - cy;
        const float v = std::abs(dx) <= r && std::abs(dy) <= r ? w[dx + r] * w[dy + r] : 0.0f;
        want[y * width + x] = Color{v, v, v, v};
      }
    }
    // Two passes through a half-float intermediate: within 2 half steps of the peak value.
    const float peak = w[r] * w[r];
    ExpectInterior(ReadEntry(kPong, std::string("gaussian_impulse_") + std::to_string(static_cast<int>(c.sigma * 10))),
                   want, width, height, 0, 4.0f * kHalfStep * peak, c.name);
  }
}

TEST_F(BlurPassTest, ZeroSigmaCopiesAndTheSwitchOffDrawsNothing) {
  const Image noise = glare::Noise(7, 1.0f, width * height);
  Fill(kWork, noise);
  Fill(kPong, Image(noise.size(), Color{0.25f, 0.25f, 0.25f, 0.25f}));
  effect->m_PassPlan.GaussianSource = kWork;
  effect->m_PassPlan.GaussianIntermediate = kPing;
  effect->m_PassPlan.GaussianDestination = kPong;
  for (float& s : effect->m_afGaussianBlurSigma) s = 0.0f;

  effect->m_bApplyGaussianBlur = 0;
  ASSERT_EQ(effect->ApplyEffects_GaussianBlur(), S_OK);
  const Image untouched = ReadEntry(kPong, "gaussian_switch_off");
  EXPECT_EQ(untouched[5][0], 0.25f);

  // A zero sigma is taken as 1e-5, a kernel whose side taps weigh nothing: the source itself.
  effect->m_bApplyGaussianBlur = 1;
  ASSERT_EQ(effect->ApplyEffects_GaussianBlur(), S_OK);
  Image want(noise.size());
  for (size_t i = 0; i < noise.size(); ++i) {
    for (int c = 0; c < 4; ++c) want[i][c] = filter::Half(noise[i][c]);
  }
  ExpectInterior(ReadEntry(kPong, "gaussian_zero_sigma"), want, width, height, 0, 2.0f * kHalfStep, "zero sigma");

  // Missing entries are refused before anything is bound.
  const float sigma[4] = {1, 1, 1, 1};
  EXPECT_EQ(effect->ApplyEffects_BlurFilter(Entry(kWork), nullptr, nullptr, Entry(kPong), sigma, -1, -1, false, false),
            E_INVALIDARG);
  EXPECT_EQ(
      effect->ApplyEffects_BlurFilter(Entry(kWork), Entry(kPing), nullptr, Entry(kPong), nullptr, -1, -1, false, false),
      E_INVALIDARG);
}

// ---- Aperture diffraction disc ----

TEST_F(BlurPassTest, AiryDiscSigmaIsCappedWithoutThePairChain) {
  const Image impulse = filter::Delta(width, height, 1.0f);
  effect->m_PassPlan.AirySource = kWork;
  effect->m_PassPlan.AiryIntermediate = kPing;
  effect->m_PassPlan.AiryDestination = kPong;
  effect->m_bApplyApertureAiryDisc = 1;
  const float perPixel = static_cast<float>(height) * 0.3443752f;  // sigma per unit of the radius factor
  // The Airy blur of the impulse, and the blur filter run by hand with the sigma vector the disc
  // must reach (scale 0.005, sampler mode 2, large blur and flip on).
  auto airy = [&](float sigma, bool chromatic, const std::string& picture) {
    effect->m_fAiryRadiusFactor = sigma / perPixel;
    effect->m_AiryDisc.Chromatic = chromatic ? 1 : 0;
    Fill(kWork, impulse);
    EXPECT_EQ(effect->ApplyEffects_ApertureAiryDisc(), S_OK);
    return ReadEntry(kPong, picture);
  };
  auto byHand = [&](const float* sigma4, const std::string& picture) {
    Fill(kWork, impulse);
    EXPECT_EQ(effect->ApplyEffects_BlurFilter(Entry(kWork), Entry(kPing), nullptr, Entry(kPong), sigma4, 0.005f, 2,
                                              true, true),
              S_OK);
    return ReadEntry(kPong, picture);
  };

  // A small disc is not capped: the CPU Gaussian of its sigma.
  {
    const Image got = airy(1.5f, false, "airy_small");
    const std::vector<float> w = GaussianKernel(1.5f, 0.005f);
    const int r = static_cast<int>(w.size() / 2);
    const int c = static_cast<int>(width / 2);
    EXPECT_NEAR(got[c * width + c][1], w[r] * w[r], 4.0f * kHalfStep * w[r] * w[r]);
    EXPECT_NEAR(got[c * width + c + 2][1], w[r] * w[r + 2], 4.0f * kHalfStep * w[r] * w[r]);
  }
  struct Case {
    const char* name;
    bool chromatic;
    float cappedSigma[4];
  };
  const Case cases[] = {
      {"plain disc capped at 5", false, {5.0f, 5.0f, 5.0f, 5.0f}},
      {"chromatic disc capped at 4.776911",
       true,
       {4.776911f * 1.0467017f, 4.776911f * 0.9190551f, 4.776911f * 0.79140854f, 4.776911f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = c.chromatic ? "chromatic" : "plain";
    const Image capped = airy(40.0f, c.chromatic, "airy_capped_" + tag);
    const Image want = byHand(c.cappedSigma, "airy_capped_by_hand_" + tag);
    ExpectInterior(capped, want, width, height, 0, 0.0f, c.name);
    // The channels follow their own sigmas: a wider red than blue at the impulse's neighbour.
    if (c.chromatic) {
      const size_t at = (height / 2) * width + width / 2;
      EXPECT_LT(capped[at][0], capped[at][2]);
    }
    // With the pair chain the sigma of 40 goes down the chain uncapped: a far flatter peak.
    AttachPairChain(2);
    const Image wide = airy(40.0f, c.chromatic, "airy_chain_" + tag);
    effect->m_nDownsamplePairLevels = 0;
    const size_t centre = (height / 2) * width + width / 2;
    EXPECT_LT(wide[centre][3], 0.25f * capped[centre][3]);
  }

  // The switch off leaves the destination alone.
  Fill(kPong, Image(impulse.size(), Color{0.5f, 0.5f, 0.5f, 0.5f}));
  effect->m_bApplyApertureAiryDisc = 0;
  ASSERT_EQ(effect->ApplyEffects_ApertureAiryDisc(), S_OK);
  EXPECT_EQ(ReadEntry(kPong, "airy_switch_off")[0][0], 0.5f);
}

// ---- Camera motion blur ----

struct MotionBlurPassTest : BlurPassTest {
  static constexpr int kBar = 34;
  MotionBlurPassTest() {
    width = 64;
    height = 8;
  }
  // A bright vertical bar on a dim background.
  Image Bar() const {
    Image image(size_t{width} * height, Color{0.1f, 0.1f, 0.1f, 0.1f});
    for (uint32_t y = 0; y < height; ++y) image[y * width + kBar] = Color{1.0f, 0.75f, 0.5f, 1.0f};
    return image;
  }
  // This frame's camera looks straight ahead; the previous one was turned by `yaw` about y. The
  // blur runs in `mode`, stored as the parameter update would find it.
  void Cameras(float yaw, int32_t mode) {
    effect->m_MotionBlur.Enable = 1;
    effect->m_MotionBlur.Mode = mode;
    effect->m_CameraMotionBlur.Mode = mode;
    float view[16], previous[16];
    for (int i = 0; i < 16; ++i) view[i] = previous[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    previous[0] = previous[10] = std::cos(yaw);
    previous[2] = -std::sin(yaw);
    previous[8] = std::sin(yaw);
    ASSERT_EQ(effect->SetRenderSceneViewMatrix(view, true), S_OK);
    ASSERT_EQ(effect->SetRenderScenePrevViewMatrix(previous, true), S_OK);
  }
  // The planned passes on the CPU: each the average of its taps k x step (k = 0 .. n - 1) read
  // bilinearly with clamping, stored as half floats; the step grows by the tap count per pass.
  Image Chain(Image image, int32_t taps, int32_t passes, int32_t lastTaps, const float* step2) const {
    float sx = step2[0], sy = step2[1];
    for (int32_t p = 0; p < passes; ++p) {
      const int32_t n = p == passes - 1 ? lastTaps : taps;
      Image out(image.size());
      for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
          for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int32_t k = 0; k < n; ++k) {
              sum += Sample(image, width, height, static_cast<float>(x) + static_cast<float>(k) * sx,
                            static_cast<float>(y) + static_cast<float>(k) * sy, c);
            }
            out[y * width + x][c] = filter::Half(sum / static_cast<float>(n));
          }
        }
      }
      image = out;
      sx *= static_cast<float>(taps);
      sy *= static_cast<float>(taps);
    }
    return image;
  }
};

TEST_F(MotionBlurPassTest, DirectionalBlurAveragesThePlannedTaps) {
  effect->m_bApplyCameraMotionBlur = 1;
  effect->m_MotionBlur.Amount1 = 1.0f;
  effect->m_MotionBlur.Amount2 = 1.0f;
  effect->m_PassPlan.MotionBlurSource = kWork;
  effect->m_PassPlan.MotionBlurIntermediate = kPing;
  effect->m_PassPlan.MotionBlurDestination = kPong;
  Cameras(0.3f, 0);
  float projection[16];
  effect->GetCameraProjectionMatrices(projection, nullptr);

  struct Case {
    const char* name;
    int32_t workBuffers;
    int32_t expectedPasses;
  };
  // The yaw needs three passes of the taps; one work buffer holds the blur to two.
  const Case cases[] = {{"two work buffers", 2, 3}, {"one work buffer", 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    effect->m_BufferPlan.WorkBuffers = c.workBuffers;
    const int32_t limit = effect->GetMaxMotionBlurCameraRecurrences();
    int32_t taps = 0, passes = 0, lastTaps = 0;
    float vector[2], step[2];
    util->CalcMotionBlurDirectional(Entry(kWork), effect->m_mtxInverseView, effect->m_mtxPrevInverseView, projection,
                                    1.0f, 1.0f, limit, effect->m_MotionBlur.TapThreshold, 0, &taps, &passes, &lastTaps,
                                    vector, step);
    ASSERT_EQ(passes, c.expectedPasses);
    ASSERT_GT(std::fabs(step[0]), 0.5f);
    const Image bar = Bar();
    Fill(kWork, bar);
    ASSERT_EQ(effect->ApplyEffects_MotionBlur(), S_OK);
    const Image want = Chain(bar, taps, passes, lastTaps, step);
    // Every pass stores half floats: 4 steps of the brightest value.
    ExpectInterior(ReadEntry(kPong, std::string("motion_directional_") + std::to_string(c.workBuffers)), want, width,
                   height, 0, 4.0f * kHalfStep, c.name);
  }
}

TEST_F(MotionBlurPassTest, RotatePerspectiveBlurSpreadsTheBarAndTheSwitchGatesIt) {
  effect->m_PassPlan.MotionBlurSource = kWork;
  effect->m_PassPlan.MotionBlurIntermediate = kPing;
  effect->m_PassPlan.MotionBlurDestination = kPong;
  Cameras(0.3f, 1);
  const Image bar = Bar();
  Fill(kWork, bar);
  Fill(kPong, Image(bar.size(), Color{0.5f, 0.5f, 0.5f, 0.5f}));
  effect->m_bApplyCameraMotionBlur = 0;
  ASSERT_EQ(effect->ApplyEffects_MotionBlur(), S_OK);
  EXPECT_EQ(ReadEntry(kPong, "motion_switch_off")[0][0], 0.5f);

  effect->m_bApplyCameraMotionBlur = 1;
  ASSERT_EQ(effect->ApplyEffects_MotionBlur(), S_OK);
  const Image got = ReadEntry(kPong, "motion_rotate_perspective");
  const size_t row = (height / 2) * width;
  // The bar loses light to the pixels along the motion, and the picture keeps its total.
  EXPECT_LT(got[row + kBar][0], 0.9f);
  float spread = 0.0f, total = 0.0f, before = 0.0f;
  for (uint32_t x = 0; x < width; ++x) {
    if (x != kBar) spread += got[row + x][0] - 0.1f;
    total += got[row + x][0];
    before += bar[row + x][0];
  }
  EXPECT_GT(spread, 0.1f);
  EXPECT_NEAR(total, before, 0.05f * before);
}

TEST_F(MotionBlurPassTest, VelocityBlurMakesTheVelocityOncePerFrame) {
  CRenderTexture* velocity = Target(width, height);
  effect->m_Velocity.Target = velocity;
  effect->m_bCameraVelocityNeeded = 1;
  effect->m_MotionBlur.VelocitySource = 0;
  effect->m_CameraMotionBlur.VelocityBlurLength = 0.25f;
  effect->m_bApplyCameraMotionBlur = 1;
  effect->m_PassPlan.MotionBlurSource = kWork;
  effect->m_PassPlan.MotionBlurIntermediate = kPing;
  effect->m_PassPlan.MotionBlurDestination = kPong;
  Cameras(0.3f, 2);
  // The work entry's alpha holds the depth factor the velocity reads: one depth for the picture.
  Image bar = Bar();
  for (Color& c : bar) c[3] = 0.5f;
  const Color sentinel{7, 7, 7, 7};

  // First in the frame: the pass makes the velocity, then blurs along it.
  Fill(kWork, bar);
  Fill(kPong, Image(bar.size(), sentinel));
  const Image untouchedVelocity(bar.size(), sentinel);
  FillTexture(velocity, untouchedVelocity);
  ASSERT_EQ(effect->ApplyEffects_MotionBlur(), S_OK);
  EXPECT_EQ(effect->m_bCameraVelocityMade, 1);
  const Image written = Read(velocity, "motion_velocity_made");
  EXPECT_NE(written[(height / 2) * width + 5][0], 7.0f) << "the velocity is written";
  const Image blurred = ReadEntry(kPong, "motion_velocity_blur");
  const size_t bar0 = (height / 2) * width + kBar;
  EXPECT_LT(blurred[bar0][0], 0.9f) << "the bar loses light along the motion";

  // Made already this frame (as temporal anti-aliasing would have): a still velocity buffer is
  // read as it is, so the picture comes through unblurred and the buffer stays.
  FillTexture(velocity, Image(bar.size(), Color{0, 0, 0, 0}));
  Fill(kWork, bar);
  Fill(kPong, Image(bar.size(), sentinel));
  ASSERT_EQ(effect->ApplyEffects_MotionBlur(), S_OK);
  const Image kept = Read(velocity, "motion_velocity_kept");
  EXPECT_EQ(kept[bar0][0], 0.0f);
  EXPECT_EQ(kept[5][1], 0.0f);
  Image want(bar.size());
  for (size_t i = 0; i < bar.size(); ++i) {
    for (int c = 0; c < 4; ++c) want[i][c] = filter::Half(bar[i][c]);
  }
  ExpectInterior(ReadEntry(kPong, "motion_velocity_still"), want, width, height, 0, 2.0f * kHalfStep, "still velocity");
}

// ---- Feedback ----

// A post-effect object initialised on a 32 x 32 RGBA16F back buffer with the effects and the
// feedback feature: render buffer, feedback buffers and tone-map copy all half floats.
struct InitializedPassTest : HalfBackBufferTest {};

TEST_F(InitializedPassTest, FeedbackBlendsTheToneMappedFrameIntoTheHistory) {
  Start(0x40000 | PPFX::PFXINIT_FEEDBACK);
  ASSERT_NE(effect->m_pFeedbackTonemapTexture, nullptr);
  ASSERT_EQ(effect->SetFeedbackEnable(true), S_OK);
  struct Case {
    const char* name;
    float base, weight, timeConstant, frameTime;
    float wantBase, wantWeight;
  };
  const float k30 = (1.0f / 30.0f) / 0.1f, k60 = (1.0f / 60.0f) / 0.1f;
  const Case cases[] = {
      {"no time constant at 1/60", 0.75f, 0.5f, 0.0f, 1.0f / 60.0f, 0.75f, 0.5f},
      {"no time constant at 1/30", 0.75f, 0.5f, 0.0f, 1.0f / 30.0f, 0.75f, 0.5f},
      {"negative weight is 1 - base", 0.75f, -1.0f, 0.0f, 1.0f / 60.0f, 0.75f, 0.25f},
      {"time constant 0.1 at 1/30", 0.75f, 0.5f, 0.1f, 1.0f / 30.0f, std::pow(0.75f, k30), 1.0f - std::pow(0.5f, k30)},
      {"time constant 0.1 at 1/60", 0.75f, 0.5f, 0.1f, 1.0f / 60.0f, std::pow(0.75f, k60), 1.0f - std::pow(0.5f, k60)},
      {"negative base with a time constant", -0.5f, 0.5f, 0.1f, 1.0f / 60.0f, 0.0f, 1.0f - std::pow(0.5f, k60)},
  };
  const Image scene = Gradient(0.05f, 0.75f);
  const Image history = Gradient(0.6f, -0.5f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    effect->m_piFeedbackParity[0] = 1;  // entry 1 is written, entry 0 is the previous frame
    Fill(effect->m_pRenderBuffer->GetRenderTexture(effect->m_iSceneEntryIndex), scene);
    Fill(FeedbackEntry(0), history);
    Fill(FeedbackEntry(1), Image(scene.size(), Color{9, 9, 9, 9}));
    ASSERT_EQ(effect->SetFeedbackParameters(c.base, c.weight, c.timeConstant), S_OK);
    effect->m_fFrameTime = c.frameTime;
    effect->m_bTonemappedFeedbackWritten = 0;
    ASSERT_EQ(effect->ApplyEffects_Feedback(effect->m_iSceneEntryIndex), S_OK);
    EXPECT_EQ(effect->m_bTonemappedFeedbackWritten, 1) << Win32Testing::GetDebugOutput();

    const Image tonemapped = Read(effect->m_pFeedbackTonemapTexture, "feedback_tonemapped");
    const Image got = Read(FeedbackEntry(1), std::string("feedback_blend_") + std::to_string(&c - cases));
    // The tone mapping brightens monotonically: the darker history corner stays darker.
    EXPECT_LT(tonemapped[0][0], tonemapped[kSide - 1][0]);
    Image want(got.size());
    for (size_t i = 0; i < want.size(); ++i) {
      for (int ch = 0; ch < 4; ++ch) {
        want[i][ch] = c.wantBase * filter::Half(history[i][ch]) + c.wantWeight * tonemapped[i][ch];
      }
    }
    for (size_t i = 0; i < want.size(); ++i) {
      for (int ch = 0; ch < 3; ++ch) {
        // Values up to 1.5: 4 half steps there.
        ASSERT_NEAR(got[i][ch], want[i][ch], 8.0f * kHalfStep) << "texel " << i << " channel " << ch;
      }
    }
  }
}

TEST_F(InitializedPassTest, FeedbackTonemapChoosesItsTarget) {
  Start(0x40000 | PPFX::PFXINIT_FEEDBACK);
  const Image scene = Gradient(0.05f, 0.75f);
  const Color sentinel{9, 9, 9, 9};
  CRenderTexture* current = FeedbackEntry(1);
  struct Case {
    const char* name;
    bool feedback;
    uint8_t colorGrading;
    int32_t resampleFilter;
    bool written;  // the current feedback entry receives the tone-mapped frame
  };
  const Case cases[] = {
      {"feedback on", true, 0, 0, true},
      {"nothing asks for the copy", false, 0, 0, false},
      {"resample filter 1", false, 0, 1, true},
      {"colour grading", false, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    effect->m_piFeedbackParity[0] = 1;
    Fill(effect->m_pRenderBuffer->GetRenderTexture(effect->m_iSceneEntryIndex), scene);
    Fill(current, Image(scene.size(), sentinel));
    effect->m_bFeedbackEnable = c.feedback ? 1 : 0;
    effect->m_bApplyColorGradingLut = c.colorGrading;
    effect->m_iTonemapResampleFilter = c.resampleFilter;
    effect->m_bTonemappedFeedbackWritten = 1;  // left over: the pass clears it first
    ASSERT_EQ(effect->ApplyEffects_FeedbackTonemap(effect->m_iSceneEntryIndex), S_OK);
    EXPECT_EQ(effect->m_bTonemappedFeedbackWritten, c.written ? 1 : 0);
    const Image got = Read(current, "feedback_tonemap_target");
    EXPECT_EQ(got[3][0] != 9.0f, c.written);
    if (c.written) {
      EXPECT_LT(got[0][0], got[kSide - 1][0]) << "the scene gradient, tone mapped";
    }
  }

  // A tone mapping that cannot run writes nothing, and the frame must not read the copy.
  PPFX::CRenderGlare* glare = effect->m_pRenderGlare;
  effect->m_pRenderGlare = nullptr;
  effect->m_bFeedbackEnable = 1;
  ASSERT_EQ(effect->ApplyEffects_FeedbackTonemap(effect->m_iSceneEntryIndex), S_OK);
  EXPECT_EQ(effect->m_bTonemappedFeedbackWritten, 0);
  ASSERT_EQ(effect->ApplyEffects_Feedback(effect->m_iSceneEntryIndex), S_OK);
  EXPECT_EQ(effect->m_bTonemappedFeedbackWritten, 0);
  effect->m_pRenderGlare = glare;
}

TEST_F(InitializedPassTest, WithoutTheFeedbackFeatureTheConvolutionTextureTakesTheCopy) {
  PPFX::PFX_INITPARAM param;
  param.m_eTonemapResampleFilter = 1;
  Start(0x40000, &param);
  ASSERT_NE(effect->m_pTonemapConvolutionTexture, nullptr);
  ASSERT_EQ(effect->m_ppFeedbackBuffer, nullptr);
  Fill(effect->m_pRenderBuffer->GetRenderTexture(effect->m_iSceneEntryIndex), Gradient(0.05f, 0.75f));
  Fill(effect->m_pTonemapConvolutionTexture, Image(kSide * kSide, Color{9, 9, 9, 9}));
  effect->m_iTonemapResampleFilter = -1;  // the initialisation's filter
  ASSERT_EQ(effect->ApplyEffects_FeedbackTonemap(effect->m_iSceneEntryIndex), S_OK);
  EXPECT_EQ(effect->m_bTonemappedFeedbackWritten, 1);
  const Image got = Read(effect->m_pTonemapConvolutionTexture, "feedback_tonemap_convolution");
  EXPECT_LT(got[0][0], got[kSide - 1][0]);
  EXPECT_NE(got[3][0], 9.0f);
  // Feedback asked for on a kit without it changes nothing.
  EXPECT_EQ(effect->SetFeedbackEnable(true), 1);
  effect->m_bTonemappedFeedbackWritten = 0;
  EXPECT_EQ(effect->ApplyEffects_Feedback(effect->m_iSceneEntryIndex), S_OK);
  EXPECT_EQ(effect->m_bTonemappedFeedbackWritten, 0);
}

// ---- Depth of field ----

struct DepthOfFieldPassTest : InitializedPassTest {
  // A fast lens focused at 0.3 on a camera from 0.1 to 100: the picture's right half, at 50, lies
  // well out of focus. Returns the depth factor of that distance (the focus has factor 0).
  float StartDepthOfField() {
    Start(0x40000 | PPFX::PFXINIT_FEEDBACK);
    EXPECT_EQ(effect->SetDepthOfFieldEnable(true), S_OK);
    EXPECT_EQ(effect->SetRenderScenePerspective(0.1f, 100.0f, 0.7853982f), S_OK);
    EXPECT_EQ(effect->SetDepthOfFieldLensParameters(0.3f, 1.0f, 0.0f, 0.024f), S_OK);
    EXPECT_EQ(effect->UpdateParameters_DepthOfField(), S_OK);
    EXPECT_EQ(effect->m_bApplyDepthOfField, 1);
    float toFactor[4];
    EXPECT_EQ(effect->GetDepthConvertFactors(toFactor, 0, 2, 1.0f, 0.0f), S_OK);
    const float deviceDepth = (50.0f - 0.1f) * 100.0f / (99.9f * 50.0f);
    effect->m_PassPlan.DepthOfFieldSource = 0;
    effect->m_PassPlan.DepthOfFieldWork = 1;
    effect->m_PassPlan.DepthOfFieldResult = 1;
    return deviceDepth * toFactor[0] + toFactor[1];
  }
  // A fine checker whose alpha holds the depth factor: 0 (in focus) on the left half, `far` on
  // the right.
  static Image SplitChecker(float far) {
    Image image(kSide * kSide);
    for (UINT y = 0; y < kSide; ++y) {
      for (UINT x = 0; x < kSide; ++x) {
        const float v = ((x + y) & 1) != 0 ? 0.8f : 0.2f;
        image[y * kSide + x] = Color{v, v, 1.0f - v, x < kSide / 2 ? 0.0f : far};
      }
    }
    return image;
  }
  std::vector<float> HdrFactors() {
    PPFX::CScopedTextureUtil hold;
    std::vector<float> v(4);
    PPFX::IGPUEffect* shaderEffect = hold.Get()->m_shaderSet.m_pEffect;
    EXPECT_GE(shaderEffect->GetVector(hold.Get()->GetParameterHandle("fParam_HDRFormatFactor_LOGRGB"), v.data()), 0);
    return v;
  }
};

TEST_F(DepthOfFieldPassTest, BlursOnlyWhereTheCircleOfConfusionIsNotZero) {
  const float far = StartDepthOfField();
  ASSERT_GT(far, 0.5f);
  const Image picture = SplitChecker(far);
  Fill(effect->m_pRenderBuffer->GetRenderTexture(0), picture);
  effect->m_bDepthOfFieldDone = 0;
  ASSERT_EQ(effect->ApplyEffects_DepthOfField(), S_OK) << Win32Testing::GetDebugOutput();
  EXPECT_EQ(effect->m_bDepthOfFieldDone, 1);
  EXPECT_EQ(effect->m_pRenderBuffer->m_iCurrentIndex, 1) << "the result entry becomes current";
  const Image got = Read(effect->m_pRenderBuffer->GetRenderTexture(1), "depth_of_field_split");
  float largest = 0.0f;
  for (UINT y = 0; y < kSide; ++y) {
    for (UINT x = 0; x < kSide; ++x) {
      const size_t i = size_t{y} * kSide + x;
      for (int c = 0; c < 3; ++c) {
        const float d = std::fabs(got[i][c] - filter::Half(picture[i][c]));
        if (x < kSide / 2) {
          ASSERT_LE(d, 2.0f * kHalfStep) << "in focus: x " << x << " y " << y << " channel " << c;
        } else {
          largest = std::max(largest, d);
        }
      }
    }
  }
  EXPECT_GT(largest, 0.03f) << "the far half is blurred";

  // Depth of field off this frame: nothing is handed over or drawn.
  effect->m_bApplyDepthOfField = 0;
  effect->m_bDepthOfFieldDone = 0;
  Fill(effect->m_pRenderBuffer->GetRenderTexture(1), Image(picture.size(), Color{9, 9, 9, 9}));
  ASSERT_EQ(effect->ApplyEffects_DepthOfField(), S_OK);
  EXPECT_EQ(effect->m_bDepthOfFieldDone, 0);
  EXPECT_EQ(Read(effect->m_pRenderBuffer->GetRenderTexture(1), "depth_of_field_off")[0][0], 9.0f);
}

TEST_F(DepthOfFieldPassTest, HandsTheLevelFilterHdrFactorAndLuminanceRatioOver) {
  const float far = StartDepthOfField();
  Fill(effect->m_pRenderBuffer->GetRenderTexture(0), SplitChecker(far));
  effect->m_fHDREncodingRange = 8.0f;
  effect->m_fHDREncodingScale = 2.0f;
  struct Case {
    const char* name;
    int32_t levelFilter;
    float intensity;
    int32_t wantFilter;
    float wantRange, wantScale;
  };
  const Case cases[] = {
      {"plain levels, intensity 1", 0, 1.0f, 0, 8.0f, 2.0f},
      {"encoded levels, intensity 1", 5, 1.0f, 5, 8.0f, 2.0f},
      {"encoded levels, intensity 4", 5, 4.0f, 5, 8.0f, 0.5f},
      {"plain levels, intensity 4", 0, 4.0f, 11, 1.0f, 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    effect->m_iDepthOfFieldLevelFilter = c.levelFilter;
    effect->m_fDepthOfFieldIntensityScale = c.intensity;
    effect->m_bAutoFocusDone = 0;
    ASSERT_EQ(effect->ApplyEffects_DepthOfField(), S_OK) << Win32Testing::GetDebugOutput();
    EXPECT_EQ(effect->m_bAutoFocusDone, 1) << "the focus pass runs first";
    EXPECT_EQ(static_cast<int32_t>(effect->m_pDepthOfField->GetApertureFilterDownFilter()), c.wantFilter);
    const std::vector<float> handed = HdrFactors();
    {
      PPFX::CScopedTextureUtil hold;
      ASSERT_EQ(hold.Get()->SetHDRFormatFactor(c.wantRange, c.wantScale), S_OK);
    }
    EXPECT_EQ(HdrFactors(), handed) << "the pass set the factor of range " << c.wantRange << ", scale " << c.wantScale;
  }
  // The factor comparison tells ranges and scales apart.
  {
    PPFX::CScopedTextureUtil hold;
    ASSERT_EQ(hold.Get()->SetHDRFormatFactor(8.0f, 2.0f), S_OK);
  }
  const std::vector<float> other = HdrFactors();
  {
    PPFX::CScopedTextureUtil hold;
    ASSERT_EQ(hold.Get()->SetHDRFormatFactor(1.0f, 0.25f), S_OK);
  }
  EXPECT_NE(HdrFactors(), other);

  // Luminance ratio: exposure over the scene's luminance scale (the scaled encoding is off).
  effect->m_fExposure = 2.0f;
  effect->m_fRenderSceneLuminanceScale = 8.0f;
  ASSERT_EQ(effect->ApplyEffects_DepthOfField(), S_OK);
  EXPECT_FLOAT_EQ(effect->m_pDepthOfField->m_fSourceScale, 0.25f);
}

TEST_F(DepthOfFieldPassTest, AFailingDepthOfFieldIsLoggedAndStillMarksThePass) {
  StartDepthOfField();
  ASSERT_EQ(effect->m_pDepthOfField->UninitializeDevice(), S_OK);
  Win32Testing::ClearDebugOutput();
  effect->m_bDepthOfFieldDone = 0;
  const HRESULT hr = effect->ApplyEffects_DepthOfField();
  EXPECT_LT(hr, 0);
  EXPECT_EQ(effect->m_bDepthOfFieldDone, 1);
  char text[160];
  std::snprintf(text, sizeof(text),
                "CPostEffect::ApplyEffects_DepthOfField(): m_pDepthOfField->ApplyDepthOfField() failed (0x%x: %s).\n",
                static_cast<unsigned>(hr), PPFX::GetErrorCodeName(hr));
  EXPECT_TRUE(Logged(text)) << Win32Testing::GetDebugOutput();
}

}  // namespace
