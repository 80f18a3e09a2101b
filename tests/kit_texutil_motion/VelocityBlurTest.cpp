// The velocity blur in pixels. Velocities of whole texels keep every tap on a texel centre, so the
// CPU reference is a weighted mean of the texels along the pixel's motion.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "TestImage.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceTexture.h"
#include "GPURenderTexture.h"
#include "MotionFixture.h"
#include "TextureReadBack.h"

namespace velocity_blur_test {

using namespace PPFX;

namespace {

constexpr uint32_t kW = 16, kH = 8;

struct VelocityBlurTest : MotionBlurTest<kW, kH> {
  VelocityBlurTest() : MotionBlurTest("velocity blur") {}
  void SetUp() override {
    MotionBlurTest::SetUp();
    if (HasFatalFailure()) return;
    velocity = Make();
    UploadRamp(0.06f);
  }
  // A camera at the origin and its projection (near 1, far 100), for the calls that make the
  // velocity themselves from two such cameras.
  static void StillCamera(float* camera, float* projection) {
    std::fill_n(camera, 16, 0.0f);
    std::fill_n(projection, 16, 0.0f);
    camera[0] = camera[5] = camera[10] = camera[15] = 1.0f;
    projection[0] = 1.5f;
    projection[5] = 2.0f;
    projection[10] = 100.0f / 99.0f;
    projection[11] = 1.0f;
    projection[14] = -100.0f / 99.0f;
  }

  CRenderTexture* velocity = nullptr;
};

// Every pixel moves `texels` to the right; pixels from column `edge` on lie `behind` further back.
TEST_F(VelocityBlurTest, TapsFollowTheVelocityWithClampDepthAndScreenTests) {
  struct Case {
    const char* name;
    float texels;      // stored velocity, in texels
    float clamp;       // e1, in texels (0: none)
    float depthRange;  // e2
    float behind;      // depth step at the edge column
    bool inner;
    int32_t step;      // the texel step the taps should take
  };
  const Case cases[] = {
      {"still", 0.0f, 0.0f, 0.0f, 0.0f, false, 0},
      {"one_texel", 1.0f, 0.0f, 0.0f, 0.0f, false, 1},
      {"clamped", 2.0f, 1.0f, 0.0f, 0.0f, false, 1},
      {"unclamped", 2.0f, 3.0f, 0.0f, 0.0f, false, 2},
      {"depth_cut", 1.0f, 0.0f, 0.5f, 1.0f, false, 1},
      {"depth_half", 1.0f, 0.0f, 2.0f, 1.0f, false, 1},
      {"depth_in_front", 1.0f, 0.0f, 0.5f, -1.0f, false, 1},
      {"inner_screen", 1.0f, 0.0f, 0.0f, 0.0f, true, 1},
  };
  constexpr uint32_t n = 4;
  constexpr uint32_t edge = 8;
  for (const Case& k : cases) {
    std::vector<Color> field(kW * kH);
    for (uint32_t i = 0; i < kW * kH; ++i) field[i] = {k.texels / kW, 0.0f, (i % kW) >= edge ? k.behind : 0.0f, 0.0f};
    Upload(velocity, field);
    ASSERT_EQ(destination->SetRenderTarget(0, 0, true, 0), S_OK);
    const float v[4] = {1, 1, 0, 0}, s[2] = {1, 1};
    ASSERT_EQ(util->DrawRectGPU_MotionBlurVelocity(0, 0, kW, kH, 0, 0, 1, 1, n, v, s, 2.0f / kH, k.clamp / kW,
                                                   k.depthRange, 0.0f, k.inner, nullptr, velocity->GetTexture(),
                                                   source->GetTexture(), 0, 0),
              S_OK)
        << k.name;
    const std::vector<Color> got = Read(destination, std::string("velocity_blur_") + k.name);
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        float weights = 0.0f;
        Color expected{0, 0, 0, 0};
        bool inside = true;
        for (uint32_t j = 0; j < n; ++j) {
          const uint32_t tx = x + j * static_cast<uint32_t>(k.step);
          if (tx >= kW) {
            inside = false;
            continue;
          }
          float w = 1.0f;
          if (k.depthRange > 0.0f) {
            const float behind = (tx >= edge ? k.behind : 0.0f) - (x >= edge ? k.behind : 0.0f);
            w = 1.0f - std::clamp(behind / k.depthRange, 0.0f, 1.0f);
          }
          weights += w;
          for (int c = 0; c < 4; ++c) expected[c] += w * image[y * kW + tx][c];
        }
        // Off-screen taps read the edge unless the inner-screen test drops them.
        if (!inside && !k.inner) continue;
        for (int c = 0; c < 4; ++c) {
          ASSERT_NEAR(got[y * kW + x][c], expected[c] / weights, 2e-5f)
              << k.name << " x " << x << " y " << y << " channel " << c;
        }
      }
    }
  }
}

// The colour the blur reads through the second element is not left there: a later one-texture pass
// drawing into that texture would bind it again as an input (the listener fails the test on the
// hazard), and the copy back must bring the blurred picture, which is the still source here.
TEST_F(VelocityBlurTest, ColourIsLetGoAfterTheDraw) {
  Upload(velocity, std::vector<Color>(kW * kH, Color{0, 0, 0, 0}));
  ASSERT_EQ(destination->SetRenderTarget(0, 0, true, 0), S_OK);
  const float v[4] = {1, 1, 0, 0}, s[2] = {1, 1};
  ASSERT_EQ(util->DrawRectGPU_MotionBlurVelocity(0, 0, kW, kH, 0, 0, 1, 1, 4, v, s, 2.0f / kH, 0.0f, 0.0f, 0.0f, false,
                                                 nullptr, velocity->GetTexture(), source->GetTexture(), 0, 0),
            S_OK);
  const float white[4] = {1, 1, 1, 1};
  ASSERT_EQ(util->Resample(destination, source, 0, white, 0, false, true), S_OK);
  const std::vector<Color> got = Read(source, "velocity_blur_colour_let_go");
  for (uint32_t i = 0; i < kW * kH; ++i) {
    for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[i][c], image[i][c], 2e-5f) << "texel " << i << " channel " << c;
  }
}

// A stored velocity reaches the taps through the decode (vector 0) and the decode times the step
// (vector 1): the offset half of the decode moves the taps as much as the scale half, and the step
// scales each axis on its own.
TEST_F(VelocityBlurTest, StoredVelocityIsDecodedAndScaledPerAxis) {
  struct Case {
    const char* name;
    float stored[2];   // red and green of every velocity texel
    float decode[4];   // v: velocity = stored * (v.x, v.y) + (v.z, v.w)
    float step[2];     // s
    int32_t texels;    // the texel step the taps should take along u
  };
  // In texture units one texel is 1/16 along u.
  const Case cases[] = {
      {"plain", {1.0f / kW, 0.0f}, {1, 1, 0, 0}, {1, 1}, 1},
      {"step_doubles_u", {1.0f / kW, 0.0f}, {1, 1, 0, 0}, {2, 1}, 2},
      // Stored as 0.5 + velocity / 2 and decoded by 2x - 1: the offset carries half the motion.
      {"offset_encoding", {0.5f + 0.5f / kW, 0.5f}, {2, 2, -1, -1}, {1, 1}, 1},
      {"offset_encoding_still", {0.5f, 0.5f}, {2, 2, -1, -1}, {1, 1}, 0},
      {"offset_only", {0.0f, 0.0f}, {1, 1, 2.0f / kW, 0}, {1, 1}, 2},
      // The step scales the offset half as well.
      {"offset_times_step", {0.0f, 0.0f}, {1, 1, 1.0f / kW, 0}, {2, 1}, 2},
  };
  constexpr uint32_t n = 3;
  for (const Case& k : cases) {
    Upload(velocity, std::vector<Color>(kW * kH, Color{k.stored[0], k.stored[1], 0.0f, 0.0f}));
    ASSERT_EQ(destination->SetRenderTarget(0, 0, true, 0), S_OK);
    velocity->GetTexture()->SetSamplerStateMode(9);
    ASSERT_EQ(util->DrawRectGPU_MotionBlurVelocity(0, 0, kW, kH, 0, 0, 1, 1, n, k.decode, k.step, 2.0f / kH, 0.0f, 0.0f,
                                                   0.0f, true, nullptr, velocity->GetTexture(), source->GetTexture(),
                                                   0, 0),
              S_OK)
        << k.name;
    const std::vector<Color> got = Read(destination, std::string("velocity_blur_decode_") + k.name);
    // The pass reads the velocity with its own mode and hands the caller's back.
    EXPECT_EQ(velocity->GetTexture()->GetSamplerStateMode(), 9) << k.name;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x + (n - 1) * static_cast<uint32_t>(k.texels) < kW; ++x) {
        for (int c = 0; c < 4; ++c) {
          float expected = 0.0f;
          for (uint32_t j = 0; j < n; ++j) expected += image[y * kW + x + j * static_cast<uint32_t>(k.texels)][c];
          ASSERT_NEAR(got[y * kW + x][c], expected / n, 2e-5f) << k.name << " x " << x << " y " << y << " channel " << c;
        }
      }
    }
  }
}

// What the executing member hands the velocity pass, against the member's own rules worked out here:
// the decode of the scale pair times the fraction, the step across the source in each axis, 2 /
// height, the clamp length, the depth range W from the probe and the depth encoding, and the
// further value.
TEST_F(VelocityBlurTest, ExecutingMemberHandsThePassItsDecodeStepClampAndDepthRange) {
  float camera[16] = {}, projection[16] = {};
  camera[0] = camera[5] = camera[10] = camera[15] = 1.0f;
  projection[0] = 1.5f;  // tx = 1 / 1.5, ty = 1 / 2: tx / ty = 4 / 3
  projection[5] = 2.0f;
  projection[10] = 100.0f / 99.0f;  // near 1, far 100
  projection[11] = 1.0f;
  projection[14] = -100.0f / 99.0f;
  const float n = 1.0f, f = 100.0f, aspect = 4.0f / 3.0f;
  CRenderTexture* temporary = Make();
  IGPUEffect* effect = util->m_shaderSet.m_pEffect;
  const uint32_t offsetParameter = util->GetParameterHandle("afRGBA_Offset");
  ASSERT_NE(offsetParameter, 0u);
  // e(x) of the depth encoding (c0, c1) for view distance x.
  auto encode = [&](float x, float c0, float c1) { return (x - n) * f / ((f - n) * x) * c0 + c1; };
  struct Case {
    const char* name;
    int32_t encoding;
    bool clamp;
    bool make;
    float probe[2];     // offset o, reference depth z
    float depthCode[2]; // c0, c1
    float expectedW;
  };
  const Case cases[] = {
      {"plain", 0, false, false, {1.0f, 10.0f}, {1.0f, 0.0f}, encode(11.0f, 1.0f, 0.0f) - encode(10.0f, 1.0f, 0.0f)},
      {"encoded_clamped", 1, true, false, {2.0f, 50.0f}, {0.5f, 0.25f},
       encode(52.0f, 0.5f, 0.25f) - encode(50.0f, 0.5f, 0.25f)},
      // The reference depth is held to the far plane before the offset is added.
      {"reference_past_far", 0, false, false, {1.0f, 400.0f}, {1.0f, 0.0f},
       encode(101.0f, 1.0f, 0.0f) - encode(100.0f, 1.0f, 0.0f)},
      {"reference_before_near", 0, false, false, {0.5f, 0.25f}, {1.0f, 0.0f},
       encode(1.5f, 1.0f, 0.0f) - encode(1.0f, 1.0f, 0.0f)},
      {"no_reference", 0, false, false, {0.75f, 0.0f}, {2.0f, 0.5f}, 0.75f * 2.0f},
      {"no_offset", 0, false, false, {0.0f, 10.0f}, {1.0f, 0.0f}, 0.0f},
      // Velocity made in the call: the blur length for both axes and no clamp length.
      {"made_here", 0, true, true, {1.0f, 10.0f}, {1.0f, 0.0f}, encode(11.0f, 1.0f, 0.0f) - encode(10.0f, 1.0f, 0.0f)},
  };
  const float scalePair[2] = {0.3f, 0.2f}, fraction = 0.5f, lengthFactor = 0.75f, further = 0.625f;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    int32_t taps = 0, passes = 0, lastTaps = 0;
    float length = 0.0f, stepScale = 0.0f;
    util->CalcMotionBlurVelocity(source, camera, camera, projection, projection, fraction, lengthFactor, k.clamp, 4,
                                 1.0f, 0, &taps, &passes, &lastTaps, &length, nullptr, &stepScale, nullptr, nullptr);
    ASSERT_GE(passes, 1);
    // The length is the viewport height times the length factor.
    ASSERT_FLOAT_EQ(length, kH * lengthFactor);
    const float blur = length / kH;
    const float d = (k.make ? blur : scalePair[0]) * fraction, e = (k.make ? blur : scalePair[1]) * fraction;
    const float ex = k.encoding == 0 ? 1.0f : 2.0f, ey = k.encoding == 0 ? 0.0f : -1.0f;
    // The step of the last pass: the planned scale grown by the tap count at every earlier pass.
    const float step = stepScale * std::pow(static_cast<float>(taps), static_cast<float>(passes - 1));
    const float sx = step * 1.0f / aspect, sy = step * 1.0f;
    const float expected[20] = {ex * d, ex * e, ey * d, ey * e, sx * ex * d, sy * ex * e, sx * ey * d, sy * ey * e,
                                sx, sy, 2.0f / kH, k.clamp && !k.make ? blur : 0.0f, k.expectedW, further, 0.0f, 0.0f,
                                2.0f, 2.0f, -1.0f, -1.0f};
    ASSERT_EQ(util->MotionBlurVelocity(source, destination, temporary, velocity, nullptr, k.make, camera, camera,
                                       projection, projection, source, 0, nullptr, nullptr, k.depthCode, k.encoding,
                                       k.make ? nullptr : scalePair, fraction, lengthFactor, further, false, k.clamp,
                                       k.probe, 4, 1.0f, 0, nullptr, false),
              S_OK);
    float got[20];
    ASSERT_EQ(effect->GetVectorArray(offsetParameter, got, 5), S_OK);
    for (int i = 0; i < 20; ++i) EXPECT_NEAR(got[i], expected[i], 1e-5f * std::max(1.0f, std::fabs(expected[i]))) << i;
  }
}

// Identical cameras with the velocity made in the call: no motion, the picture comes through, and
// the textures are left at sampler mode 0 with the velocity buffer's alternate restored.
TEST_F(VelocityBlurTest, IdenticalCamerasMakeNoMotion) {
  float camera[16], projection[16];
  StillCamera(camera, projection);
  CRenderTexture* temporary = Make();
  std::vector<Color> depths(kW * kH, Color{0.95f, 0, 0, 1});
  CRenderTexture* depth = Make();
  Upload(depth, depths);
  const float probe[2] = {1.0f, 10.0f}, encoding[2] = {1.0f, 0.0f};
  source->GetTexture()->SetSamplerStateMode(3);
  ASSERT_EQ(util->MotionBlurVelocity(source, destination, temporary, velocity, nullptr, true, camera, camera, projection,
                                     projection, depth, 0, nullptr, nullptr, encoding, -2, nullptr, 1.0f, 0.25f, 0.0f,
                                     false, false, probe, 4, 1.0f, 0, nullptr, true),
            S_OK);
  const std::vector<Color> got = Read(destination, "velocity_blur_still_cameras");
  for (size_t i = 0; i < got.size(); ++i) {
    for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[i][c], image[i][c], 2e-5f) << i << " channel " << c;
  }
  for (CRenderTexture* t : {source, destination, temporary, velocity}) {
    EXPECT_EQ(t->GetTexture()->GetSamplerStateMode(), 0);
  }
  EXPECT_EQ(velocity->GetCurrentAlternate(), 0);
  // Bad inputs draw nothing.
  EXPECT_EQ(util->MotionBlurVelocity(source, destination, temporary, nullptr, nullptr, true, camera, camera,
                                     projection, projection, depth, 0, nullptr, nullptr, encoding, -2, nullptr, 1.0f,
                                     0.25f, 0.0f, false, false, probe, 4, 1.0f, 0, nullptr, false),
            E_INVALIDARG);
  EXPECT_EQ(util->MotionBlurVelocity(source, destination, temporary, velocity, nullptr, true, camera, camera,
                                     projection, projection, depth, 7, nullptr, nullptr, encoding, -2, nullptr, 1.0f,
                                     0.25f, 0.0f, false, false, probe, 4, 1.0f, 0, nullptr, false),
            E_INVALIDARG)
      << "a bad channel fails the velocity it would make";
}

// Identical cameras make a still velocity whatever the buffer holds it in: byte and 16-bit
// channels store the middle of the range a little above it (code 128 reads 128/255), which must
// read as no motion, or every pixel of a still picture is resampled. A lamp beside a dark texel
// shows the slightest shift.
TEST_F(VelocityBlurTest, IdenticalCamerasMoveNothingInAnyVelocityFormat) {
  float camera[16], projection[16];
  StillCamera(camera, projection);
  CRenderTexture* temporary = Make();
  CRenderTexture* depth = Make();
  Upload(depth, std::vector<Color>(kW * kH, Color{0.95f, 0, 0, 1}));
  std::vector<Color> lamp(kW * kH, Color{0.001f, 0.001f, 0.001f, 1.0f});
  lamp[(kH / 2) * kW + kW / 2] = Color{1000.0f, 1000.0f, 1000.0f, 1.0f};
  Upload(source, lamp);
  const float probe[2] = {1.0f, 10.0f}, encoding[2] = {1.0f, 0.0f};
  const DXGI_FORMAT formats[] = {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R8G8B8A8_UNORM,
                                 DXGI_FORMAT_R16G16B16A16_UNORM};
  for (const DXGI_FORMAT format : formats) {
    SCOPED_TRACE(static_cast<int>(format));
    CRenderTexture* still = Make(kW, kH, format);
    // The whole picture's height as the reach: a velocity read as 1/255 of it moves the taps by
    // a sixteenth of a texel.
    ASSERT_EQ(util->MotionBlurVelocity(source, destination, temporary, still, nullptr, true, camera, camera, projection,
                                       projection, depth, 0, nullptr, nullptr, encoding, -2, nullptr, 1.0f, 1.0f, 0.0f,
                                       false, false, probe, 1, 1.0f, 0, nullptr, true),
              S_OK);
    const std::vector<Color> got = Read(destination, "velocity_blur_still_" + std::to_string(static_cast<int>(format)),
                                        0.001f);
    for (size_t i = 0; i < got.size(); ++i) {
      for (int c = 0; c < 4; ++c) ASSERT_EQ(got[i][c], lamp[i][c]) << "texel " << i << " channel " << c;
    }
  }
}

// A still application velocity (the middle code of every byte) overwriting a still camera's stays
// still up to the buffer's edges, wherever the velocity buffer's texels fall on the application's:
// read with the texture's default border, the edge texels would blend in zeros, the largest motion.
TEST_F(VelocityBlurTest, StillApplicationVelocityStaysStillAtTheEdges) {
  float camera[16], projection[16];
  StillCamera(camera, projection);
  CRenderTexture* depth = Make();
  Upload(depth, std::vector<Color>(kW * kH, Color{0.95f, 0, 0, 1}));
  CRenderTexture* application = Make(kW, kH, DXGI_FORMAT_R8G8B8A8_UNORM);
  const std::vector<uint8_t> middle(size_t{kW} * kH * 4, 128);
  context->UpdateSubresource(application->GetTexture()->GetD3DResource(), 0, nullptr, middle.data(), kW * 4, 0);
  const float scale[2] = {1.0f, 1.0f}, ramp[2] = {1.0f, 0.0f};
  // Wider and narrower than the application's texture, so that texel centres fall between its texels.
  for (const uint32_t width : {kW * 3 / 2, kW / 2 + 1}) {
    SCOPED_TRACE(width);
    CRenderTexture* still = Make(width, kH, DXGI_FORMAT_R8G8B8A8_UNORM);
    ASSERT_EQ(util->MakeCameraVelocity(depth, still, application, camera, camera, projection, projection, 0, ramp,
                                       nullptr, 1, scale, 0.0f, false, nullptr),
              S_OK);
    EXPECT_EQ(application->GetTexture()->GetSamplerStateMode(), 0) << "the application's mode is handed back";
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    const std::vector<uint8_t> bytes = readback::Bytes(context.Get(), still->GetTexture()->GetD3DResource());
    ASSERT_EQ(bytes.size(), size_t{width} * kH * 4);
    for (size_t i = 0; i < bytes.size(); i += 4) {
      for (int c = 0; c < 2; ++c) {
        ASSERT_GE(bytes[i + c], 127) << "texel " << i / 4 << " channel " << c;
        ASSERT_LE(bytes[i + c], 128) << "texel " << i / 4 << " channel " << c;
      }
    }
  }
}

// A plan without passes (here no pass allowed) blurs nothing: the picture is copied with the
// caller's colour, or left alone when it is already where it should go.
TEST_F(VelocityBlurTest, WithoutAPassTheSourceIsCopiedWithTheColour) {
  float camera[16], projection[16];
  StillCamera(camera, projection);
  CRenderTexture* temporary = Make();
  const float scalePair[2] = {0.3f, 0.2f}, probe[2] = {1.0f, 10.0f}, encoding[2] = {1.0f, 0.0f};
  const float color[4] = {0.5f, 0.25f, 2.0f, 1.0f};
  auto blur = [&](CRenderTexture* to) {
    return util->MotionBlurVelocity(source, to, temporary, velocity, nullptr, false, camera, camera, projection,
                                    projection, nullptr, 0, nullptr, nullptr, encoding, 0, scalePair, 1.0f, 0.5f, 0.0f,
                                    false, false, probe, 0, 1.0f, 0, color, true);
  };
  int32_t passes = -1;
  util->CalcMotionBlurVelocity(source, camera, camera, projection, projection, 1.0f, 0.5f, false, 0, 1.0f, 0, nullptr,
                               &passes, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(passes, 0);
  const float marker[4] = {9, 9, 9, 9};
  ASSERT_EQ(destination->SetRenderTarget(0, 0, true, 0), S_OK);
  ASSERT_EQ(kit->Clear(GPUCLEAR_COLOR, marker, 1.0f, 0), S_OK);
  ASSERT_EQ(blur(source), S_OK);
  const std::vector<Color> same = Read(source, "velocity_blur_no_pass_in_place");
  for (size_t i = 0; i < same.size(); ++i) ASSERT_EQ(same[i], image[i]) << i;
  ASSERT_EQ(blur(destination), S_OK);
  const std::vector<Color> got = Read(destination, "velocity_blur_no_pass_copy");
  for (size_t i = 0; i < got.size(); ++i) {
    for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[i][c], image[i][c] * color[c], 2e-6f) << i << " channel " << c;
  }
}

}  // namespace

}  // namespace velocity_blur_test
