// The application's velocity read through its viewport: a pooled velocity texture is often larger
// than the picture drawn into it, and the texels outside its viewport hold stale velocities that
// must never reach the camera-velocity buffer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "TestImage.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceTexture.h"
#include "GPURenderTexture.h"
#include "texutil/TexUtilPrograms.h"
#include "MotionFixture.h"

namespace camera_velocity_viewport_test {

using namespace PPFX;

namespace {

constexpr uint32_t kW = 16, kH = 8;
// The application drew only into the top-left quarter of its texture.
constexpr uint32_t kViewW = 8, kViewH = 4;
// What the rest of the application texture holds: a velocity no pixel of the picture has.
constexpr Color kStale = {-0.2f, 0.15f, 0.0f, 0.0f};

void Identity(float* m) {
  std::memset(m, 0, 16 * sizeof(float));
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void Projection(float* p) {
  constexpr float n = 1.0f, f = 100.0f;
  std::memset(p, 0, 16 * sizeof(float));
  p[0] = 1.5f;
  p[5] = 2.0f;
  p[10] = f / (f - n);
  p[11] = 1.0f;
  p[14] = -n * f / (f - n);
}

// The application's velocity at texel (i, j) of its viewport: distinct for every texel, so that a
// pixel reading the wrong texel of the viewport shows as well as one reading outside it.
Color ViewportVelocity(uint32_t i, uint32_t j) {
  return {0.1f + 0.01f * static_cast<float>(i), -0.05f - 0.01f * static_cast<float>(j), 0.0f, 0.0f};
}

struct CameraVelocityViewportTest : MotionTexturesTest<kW, kH> {
  CameraVelocityViewportTest() : MotionTexturesTest("velocity") {}
  void SetUp() override {
    MotionTexturesTest::SetUp();
    if (HasFatalFailure()) return;
    depth = Make();
    velocity = Make();
    application = Make();
    std::vector<Color> depths(kW * kH, Color{0.95f, 0.0f, 0.0f, 1.0f});
    Upload(depth, depths);
    std::vector<Color> app(kW * kH, kStale);
    for (uint32_t j = 0; j < kViewH; ++j) {
      for (uint32_t i = 0; i < kViewW; ++i) app[j * kW + i] = ViewportVelocity(i, j);
    }
    Upload(application, app);
    ASSERT_EQ(application->SetViewportRect(kViewW, kViewH, 0, 0), S_OK);
    // Nearest texel, so that every pixel gets exactly one texel's velocity.
    ASSERT_EQ(application->GetTexture()->SetSamplerStateMode_Filter(1), S_OK);
    ASSERT_EQ(application->GetTexture()->SetSamplerStateMode_Address(1), S_OK);
    Identity(camera);
    Projection(projection);
  }

  CRenderTexture* depth = nullptr;
  CRenderTexture* velocity = nullptr;
  CRenderTexture* application = nullptr;
  float camera[16];
  float projection[16];
};

TEST_F(CameraVelocityViewportTest, OverwriteReadsTheApplicationVelocityInsideItsViewport) {
  // The cameras do not move, so the camera velocity is 0 and every pixel takes the application's
  // (longer than c.y, with c.x = 0 a hard step). Channel 0 writes x to R and y to G, channel 2 to
  // B and A; encoding 0 with a scale of 1 stores the velocity as it is.
  struct Case {
    int32_t channel;
    const float* falloff;
  };
  const float falloff[2] = {0.5f, 0.5f};
  const Case cases[] = {{0, nullptr}, {2, falloff}};
  const float scale[2] = {1.0f, 1.0f}, ramp[2] = {0.0f, 0.01f};
  for (const Case& k : cases) {
    SCOPED_TRACE("channel " + std::to_string(k.channel) + (k.falloff ? ", falloff" : ""));
    ASSERT_EQ(util->MakeCameraVelocity(depth, velocity, application, camera, camera, projection, projection, k.channel,
                                       ramp, k.falloff, 0, scale, 0.0f, false, nullptr),
              S_OK);
    const std::vector<Color> got = ReadFloatPixels(velocity->GetTexture()->GetD3DResource());
    ASSERT_EQ(got.size(), size_t{kW} * kH);
    std::vector<uint8_t> picture(got.size() * 4, 255);
    int stale = 0, wrong = 0;
    std::string first;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        // Pixel (x, y) of the target lies over texel (x W'/W, y H'/H) of the application's viewport.
        const Color want = ViewportVelocity(x * kViewW / kW, y * kViewH / kH);
        const Color& p = got[y * kW + x];
        const float gx = p[k.channel], gy = p[(k.channel + 1) % 4];
        if (std::fabs(gx - kStale[0]) < 1e-6f && std::fabs(gy - kStale[1]) < 1e-6f) ++stale;
        if (!(std::fabs(gx - want[0]) <= 1e-6f && std::fabs(gy - want[1]) <= 1e-6f) && wrong++ == 0) {
          first = "first at x " + std::to_string(x) + " y " + std::to_string(y) + ": got (" + std::to_string(gx) +
                  ", " + std::to_string(gy) + "), want (" + std::to_string(want[0]) + ", " +
                  std::to_string(want[1]) + ")";
        }
        picture[4 * (y * kW + x)] = static_cast<uint8_t>(std::clamp(gx * 4.0f + 0.5f, 0.0f, 1.0f) * 255.0f);
        picture[4 * (y * kW + x) + 1] = static_cast<uint8_t>(std::clamp(gy * 4.0f + 0.5f, 0.0f, 1.0f) * 255.0f);
      }
    }
    EXPECT_EQ(wrong, 0) << first;
    EXPECT_EQ(stale, 0) << "pixels given the velocity from outside the application's viewport";
    testimage::WritePng("camera_velocity_viewport_" + std::to_string(k.channel), picture, kW, kH, 16);
  }
}

}  // namespace

}  // namespace camera_velocity_viewport_test
