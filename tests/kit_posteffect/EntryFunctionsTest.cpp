// The kit's free functions: the optics helpers against CPU references, the log callback, and the
// context-free engine route on the software device.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "GPUMath.h"
#include "PostEffectFixture.h"
#include "ppfxEntry.h"

namespace {

using namespace PPFX;

// ---- jitter ----

// Grid point of a sample, derived from the sequence's description rather than from the kit.
std::array<double, 2> ReferenceJitter(int index) {
  // Each sample has an x and a y column on a 16 by 16 grid, and both tables hold every value from
  // 0 to 15 once, so a group of 16 samples visits each column and each row once.
  static const int xs[16] = {3, 13, 10, 4, 2, 11, 12, 5, 15, 6, 1, 8, 7, 14, 0, 9};
  static const int ys[16] = {0, 7, 9, 14, 8, 1, 15, 6, 3, 10, 4, 13, 2, 11, 12, 5};
  static const double shift[4][2] = {{0, 0}, {-0.5, 2.5}, {-2.5, -0.5}, {-2.0, 1.5}};
  // Callers must pass a non-negative index, because a negative remainder would read before the
  // tables. The negative indices of the kit are therefore tested by comparison with their positive
  // counterparts.
  const int g = index / 16;
  double x = xs[index % 16], y = ys[index % 16];
  if (g >= 1 && g <= 3) {
    // Adding 16 before fmod keeps the operand positive, since the lowest shift is -2.5 and fmod
    // would otherwise return a negative remainder. For index 32, x is 3 - 2.5 = 0.5 and y is 0 -
    // 0.5 + 16 = 15.5.
    x = std::fmod(x + shift[g][0] + 16.0, 16.0);
    y = std::fmod(y + shift[g][1] + 16.0, 16.0);
  }
  // Subtracting 7.5 centres the grid on the pixel, so table value 0 gives -0.46875 and 15 gives
  // 0.46875. The wrapped 15.5 gives exactly 0.5.
  return {(x - 7.5) / 16.0, (y - 7.5) / 16.0};
}

// Fixed values come first, for the group boundaries and the negative wrap, then a sweep against
// ReferenceJitter. A negative index wraps modulo 64, so -65 and -1 both give sample 63.
TEST(EntryJitterTest, SamplesFollowTheShiftedTable) {
  struct Case {
    int index;
    float x, y;
  };
  const Case cases[] = {
      {0, -0.28125f, -0.46875f},   // first point, no shift
      {16, -0.3125f, -0.3125f},    // group 1
      {32, -0.4375f, 0.5f},        // group 2: y wraps from -0.5 to 15.5
      {63, -0.03125f, -0.0625f},   // last point of group 3
      {64, -0.28125f, -0.46875f},  // past the shifted groups: the table as it is
      {-1, -0.03125f, -0.0625f},   // counts back from 64
      {-64, -0.28125f, -0.46875f},
      {-65, -0.03125f, -0.0625f},
  };
  for (const Case& c : cases) {
    // 9 lies outside the range of an offset, so an output that is not written fails the
    // comparison.
    float x = 9.0f, y = 9.0f;
    ppfxGetJitterOffset(c.index, &x, &y);
    EXPECT_FLOAT_EQ(x, c.x) << c.index;
    EXPECT_FLOAT_EQ(y, c.y) << c.index;
  }
  // Every sample of the four groups, against the reference, and inside the pixel.
  for (int i = 0; i < 64; ++i) {
    float x = 0.0f, y = 0.0f;
    ppfxGetJitterOffset(i, &x, &y);
    const auto ref = ReferenceJitter(i);
    EXPECT_NEAR(x, ref[0], 1e-6) << i;
    EXPECT_NEAR(y, ref[1], 1e-6) << i;
    // The upper bound has to be inclusive, because a grid value wrapped to 15.5 lands exactly on
    // 0.5.
    EXPECT_TRUE(x >= -0.5f && x <= 0.5f && y >= -0.5f && y <= 0.5f) << i;
    float nx = 0.0f, ny = 0.0f;
    ppfxGetJitterOffset(i - 64, &nx, &ny);
    // Exact equality is right here: both indices must reach the same table entry and shift, so
    // there is no rounding to allow for.
    EXPECT_EQ(nx, x) << i;
    EXPECT_EQ(ny, y) << i;
  }
  // The first call stores x, -0.28125, and the second must overwrite it with y, -0.46875. The
  // final check thus also shows that the y pointer does not receive x.
  float only = 0.0f;
  ppfxGetJitterOffset(0, &only, nullptr);  // either output may be missing
  ppfxGetJitterOffset(0, nullptr, &only);
  EXPECT_FLOAT_EQ(only, -0.46875f);
}

TEST(EntryJitterTest, ProjectionMovesBySampleOffsetWithHandednessInTheYSign) {
  std::array<float, 16> projection{};
  GPUMath_MatrixPerspectiveFov(projection.data(), false, true, 1.0f, 16.0f / 9.0f, 0.1f, 100.0f);
  const float width = 1280.0f, height = 720.0f;
  float jx = 0.0f, jy = 0.0f;
  // Sample 21 is entry 5 of group 1: x is 11 - 0.5 = 10.5 and y is 1 + 2.5 = 3.5, which gives
  // offsets of 0.1875 and -0.25. Both are nonzero, so a lost axis or a wrong sign shows up.
  ppfxGetJitterOffset(21, &jx, &jy);
  for (int handedness : {0, 1}) {
    std::array<float, 16> jittered{}, offset{};
    // Both functions return the output pointer. The jittered form takes a sample index and the
    // offset form takes the offsets themselves, so feeding the latter with jx and jy must give the
    // same matrix.
    EXPECT_EQ(ppfxMakeJitteredProjectionMatrix(projection.data(), handedness, width, height, 21, jittered.data()),
              jittered.data());
    EXPECT_EQ(ppfxMakeOffsetProjectionMatrix(projection.data(), handedness, width, height, jx, jy, offset.data()),
              offset.data());
    // A left-handed projection has +1 in its w row: the offset lands on the third row as 2 o / size,
    // with y's sign kept only when the handedness argument is set.
    const float ySign = handedness != 0 ? 1.0f : -1.0f;
    // With jy at -0.25 and a height of 720, element 9 moves by +0.000694 for handedness 0 and by
    // -0.000694 for handedness 1. The other fourteen elements must stay as they were.
    for (int k = 0; k < 16; ++k) {
      float expected = projection[k];
      if (k == 8) expected += 2.0f * jx / width;
      if (k == 9) expected += ySign * 2.0f * jy / height;
      EXPECT_FLOAT_EQ(jittered[k], expected) << handedness << " " << k;
      EXPECT_FLOAT_EQ(offset[k], expected) << handedness << " " << k;
    }
  }
}

// The matrix is built from known values and then taken apart again. The field of view is vertical:
// the y tangent is tan(0.4), about 0.423, and the x tangent is that times the aspect of 1.5, about
// 0.634.
TEST(EntryProjectionTest, QueriesAnswerAsTheMathLayer) {
  std::array<float, 16> projection{};
  GPUMath_MatrixPerspectiveFov(projection.data(), true, false, 0.8f, 1.5f, 0.5f, 200.0f);
  float n = 0, f = 0, fov = 0;
  const float result = ppfxGetPerspectiveNearFarFov(projection.data(), true, &n, &f, &fov);
  EXPECT_NEAR(n, 0.5f, 1e-4f);
  EXPECT_NEAR(f, 200.0f, 0.5f);
  EXPECT_NEAR(fov, 0.8f, 1e-5f);
  EXPECT_NEAR(result, 0.8f, 1e-5f);
  // The centre offsets start at 9 so that the zeros expected of a symmetric projection have to be
  // written by the call.
  float tx = 0, ty = 0, cx = 9, cy = 9;
  ppfxGetProjectionParameters(projection.data(), true, &n, &f, &tx, &ty, &cx, &cy);
  EXPECT_NEAR(ty, std::tan(0.4f), 1e-5f);
  EXPECT_NEAR(tx, std::tan(0.4f) * 1.5f, 1e-5f);
  EXPECT_NEAR(cx, 0.0f, 1e-6f);
  EXPECT_NEAR(cy, 0.0f, 1e-6f);
}

// ---- focus breathing ----

// Thin-lens image size at focus, in double.
double ReferenceFieldOfView(double fov, double s, double power, double sensor) {
  // The focal length follows from the sensor size and the angle at infinity focus, and is in the
  // same unit as the sensor and the distance, metres in these tests.
  const double f = sensor / (2.0 * std::tan(fov / 2.0));
  // At or inside the focal length the thin-lens formula divides by zero or turns negative, so the
  // distance is held just outside it. There v / f is 1.01 / 0.01 = 101.
  if (s <= f) s = 1.01 * f;
  const double v = f * s / (s - f);
  // The power scales the breathing: 0 leaves the image distance at f and returns the input angle,
  // 1 uses the full thin-lens distance v. With an angle of 0.9, a 0.036 sensor and focus at 0.5, v
  // / f is about 1.081 and the angle narrows to about 0.84.
  return 2.0 * std::atan((sensor / 2.0) / (f * std::pow(v / f, power)));
}

TEST(EntryOpticsTest, FieldOfViewAtFocus) {
  const float fov = 0.9f, sensor = 0.036f;  // f is about 37.6 mm
  struct Case {
    float distance, power;
    double expected;
  };
  const double f = sensor / (2.0 * std::tan(fov / 2.0));
  // A distance of zero or less means the original angle, so those rows expect fov and not the
  // reference. ReferenceFieldOfView would hold such a distance at 1.01 f and return an angle of
  // only about 0.01.
  const Case cases[] = {
      {0.5f, 0.0f, fov},          // no breathing
      {0.0f, 1.0f, fov},          // focus unset
      {-2.0f, 1.0f, fov},
      {0.5f, 1.0f, ReferenceFieldOfView(fov, 0.5, 1.0, sensor)},
      {3.0f, 0.5f, ReferenceFieldOfView(fov, 3.0, 0.5, sensor)},
      {0.01f, 1.0f, ReferenceFieldOfView(fov, 1.01 * f, 1.0, sensor)},  // inside the focal length
      {static_cast<float>(f), 1.0f, ReferenceFieldOfView(fov, 1.01 * f, 1.0, sensor)},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ppfxGetFieldOfViewAtFocus(fov, c.distance, c.power, sensor), c.expected, 1e-4)
        << c.distance << " " << c.power;
  }
  // Closer focus narrows the view.
  EXPECT_LT(ppfxGetFieldOfViewAtFocus(fov, 0.3f, 1.0f, sensor), ppfxGetFieldOfViewAtFocus(fov, 3.0f, 1.0f, sensor));
}

TEST(EntryOpticsTest, BreathingScaleMatchesTheFieldOfViewAndStaysFiniteInsideTheFocalLength) {
  const float fov = 0.7f, sensor = 0.024f;
  const float tanHalf = std::tan(fov / 2.0f);
  // The focal length here is about 0.033, so 0.001 exercises the hold at 1.01 f, while 0 takes the
  // unset path with a scale of 1.
  for (float distance : {0.0f, 0.2f, 1.0f, 10.0f, 0.001f}) {
    for (float power : {0.0f, 1.0f, 0.7f}) {
      const float scale = ppfxGetFocusBreathingScale(tanHalf, distance, power, sensor);
      ASSERT_TRUE(std::isfinite(scale)) << distance;
      const float atFocus = ppfxGetFieldOfViewAtFocus(fov, distance, power, sensor);
      // The scale applies to the tangent of the half angle, not to the angle, so the two functions
      // are compared as tangents.
      EXPECT_NEAR(tanHalf * scale, std::tan(atFocus / 2.0f), 1e-5f) << distance << " " << power;
    }
  }
  // Exactly at the focal length there is no image; the lens is held at 1.01 f.
  const float f = sensor / (2.0f * tanHalf);
  // At 1.01 f the image distance is 101 f, so the scale is 1 / 101, about 0.0099.
  EXPECT_NEAR(ppfxGetFocusBreathingScale(tanHalf, f, 1.0f, sensor), 0.01 / 1.01 * 1.0, 1e-4);
}

// ---- exposure program ----

double L2(double x) { return std::log(x) / std::log(2.0); }
double Clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

TEST(EntryOpticsTest, CameraExposureProgram) {
  // Limits: F1.4 .. F16, 1 s .. 1/4000 s.
  const float nMin = 1.4f, nMax = 16.0f, tLong = 1.0f, tShort = 1.0f / 4000.0f;
  // APEX values turn products into sums: Av is 2 log2 of the F-number, Tv is -log2 of the seconds,
  // and an unclamped split adds up to -log2 of the exposure. The limits become Av 0.97 to 8 and Tv
  // 0 to 11.97, with the longest time giving the smallest Tv.
  const double avMin = 2 * L2(nMin), avMax = 2 * L2(nMax), tvMin = -L2(tLong), tvMax = -L2(tShort);
  struct Case {
    const char* name;
    float exposure;
    int program;
    // The meaning of given depends on the program: an F-number for 1, seconds for 2, unused for 0.
    // The ratio is the aperture's share of the total, and a positive shift moves stops from the
    // aperture to the time.
    float given, shift, ratio;
    double av, tv;  // expected APEX result
  };
  const double ev10 = 10.0;  // exposure 2^-10
  // For exposure 2^-14 and ratio 0.9 the aperture would get 12.6, is held at 8 and leaves 6 to the
  // time. For F22 the time is 12 - 8.92 = 3.08, although F16 alone would ask for 4, so that split
  // does not add up to 12.
  const Case cases[] = {
      {"program, even split", std::ldexp(1.0f, -10), 0, 0.0f, 0.0f, 0.5f, ev10 / 2, ev10 / 2},
      {"program, shifted", std::ldexp(1.0f, -10), 0, 0.0f, 1.0f, 0.5f, ev10 / 2 - 1, ev10 / 2 + 1},
      // Aperture share past F16: the aperture stops at its limit and the time takes the rest.
      {"program, aperture limit", std::ldexp(1.0f, -14), 0, 0.0f, 0.0f, 0.9f, avMax, 14 - avMax},
      // Time share past 1/4000 s: the time stops and the aperture takes the rest.
      {"program, time limit", std::ldexp(1.0f, -16), 0, 0.0f, 0.0f, 0.1f, 16 - tvMax, tvMax},
      {"aperture priority", std::ldexp(1.0f, -10), 1, 4.0f, 0.0f, 0.0f, 4.0, ev10 - 4.0},
      // F22 above the maximum: F16, and the time of the remainder for F22 (not re-solved).
      {"aperture priority past F16", std::ldexp(1.0f, -12), 1, 22.0f, 0.0f, 0.0f, avMax,
       Clamp(12 - 2 * L2(22.0), tvMin, tvMax)},
      {"aperture priority, time clamped", std::ldexp(1.0f, -20), 1, 2.0f, 0.0f, 0.0f, 2.0, tvMax},
      {"shutter priority", std::ldexp(1.0f, -10), 2, 1.0f / 64.0f, 0.0f, 0.0f, 4.0, 6.0},
      {"shutter priority, shifted", std::ldexp(1.0f, -10), 2, 1.0f / 64.0f, -1.0f, 0.0f, 5.0, 5.0},
      {"unknown program", std::ldexp(1.0f, -10), 7, 0.0f, 0.0f, 0.5f, avMin, tvMin},
  };
  for (const Case& c : cases) {
    float n = -1.0f, t = -1.0f;
    ppfxCalcCameraExposure(&n, &t, c.exposure, c.program, c.given, c.shift, c.ratio, nMin, nMax, tLong, tShort);
    // The tolerance is relative, 0.1 percent, because the expected times run from 1 s down to
    // 1/4000 s and one absolute bound could not suit both.
    EXPECT_NEAR(n, std::pow(2.0, c.av / 2), 1e-3 * std::pow(2.0, c.av / 2)) << c.name;
    EXPECT_NEAR(t, std::pow(2.0, -c.tv), 1e-3 * std::pow(2.0, -c.tv)) << c.name;
    // The APEX form gives the same split on the converted values.
    float av = 0.0f, tv = 0.0f;
    // Only the two priority programs convert the given value. The others hold 0 there, whose
    // logarithm is infinite.
    const float given = c.program == 1 ? 2 * L2(c.given) : (c.program == 2 ? -L2(c.given) : 0.0f);
    ppfxCalcExposureDistribution(&av, &tv, -L2(c.exposure), c.program, given, c.shift, c.ratio, avMin, avMax, tvMin,
                                 tvMax);
    EXPECT_NEAR(av, c.av, 1e-4) << c.name;
    EXPECT_NEAR(tv, c.tv, 1e-4) << c.name;
  }
  // Either output may be missing; unusable input leaves the outputs alone.
  float t = 0.0f;
  ppfxCalcCameraExposure(nullptr, &t, std::ldexp(1.0f, -10), 0, 0.0f, 0.0f, 0.5f, nMin, nMax, tLong, tShort);
  EXPECT_NEAR(t, 1.0 / 32.0, 1e-6);
  float n = 5.0f;
  t = 5.0f;
  // A zero exposure has no logarithm, and neither has the negative F-number in the next call. Both
  // calls must leave the 5.0 in place.
  ppfxCalcCameraExposure(&n, &t, 0.0f, 0, 0.0f, 0.0f, 0.5f, nMin, nMax, tLong, tShort);
  ppfxCalcCameraExposure(&n, &t, 0.01f, 1, -2.0f, 0.0f, 0.5f, nMin, nMax, tLong, tShort);
  EXPECT_EQ(n, 5.0f);
  EXPECT_EQ(t, 5.0f);
}

// ---- log callback and the engine route ----

std::vector<std::string>* g_received = nullptr;
// The callback carries no user pointer, so the destination is a global. It must be set before
// Receive is installed and cleared after Receive is removed, because it is dereferenced unchecked.
void Receive(const char* text) { g_received->push_back(text); }

// Joining without separators lets a search match a message even if it arrives in several callback
// calls.
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line;
  return all;
}

TEST(EntryLogTest, CallbackReceivesTheKitsLinesAndNullRestoresTheDebugger) {
  std::vector<std::string> received;
  g_received = &received;
  Win32Testing::SetDebugOutputEcho(false);
  Win32Testing::ClearDebugOutput();
  // The warning path needs an empty global engine; an engine left by another test would be
  // released here instead.
  ASSERT_EQ(s_pSinglePostEffect, nullptr);
  ppfxSetLogCallback(&Receive);
  EXPECT_TRUE(ppfxUninitialize());  // nothing to release: a warning, and success
  EXPECT_NE(Joined(received).find("PPFX WARNING: "), std::string::npos);
  EXPECT_NE(Joined(received).find("ppfxUninitialize(): PPFX is not initialized.\n"), std::string::npos);
  // While a callback is installed it replaces the debugger output rather than adding to it.
  EXPECT_EQ(Win32Testing::GetDebugOutput(), "");
  ppfxSetLogCallback(nullptr);
  const size_t count = received.size();
  EXPECT_TRUE(ppfxUninitialize());
  EXPECT_EQ(received.size(), count);
  EXPECT_NE(Win32Testing::GetDebugOutput().find("ppfxUninitialize(): PPFX is not initialized."), std::string::npos);
  Win32Testing::SetDebugOutputEcho(true);
  g_received = nullptr;
}

// Refuses every kit allocation.
class RefuseAllAllocator : public CPfxMemoryAllocator {
 public:
  void* AllocateMemory(uint64_t, const char*, int) override { return nullptr; }
};

struct EntryEngineTest : PostEffectInitTest {
  void TearDown() override {
    // A test that stops at an ASSERT can leave its engine in the global. Releasing it here, ahead
    // of the base class, keeps it from reaching the next test.
    if (s_pSinglePostEffect != nullptr) ppfxUninitialize();
    PostEffectInitTest::TearDown();
  }
  bool Init(uint32_t flags = 0) {
    const CPostEffect::DeviceParam param = Param();
    return ppfxInitialize(&param, 3, 3, flags, nullptr);
  }
};

// Each getter has its own empty answer: null for pointers, 0 for counts, but -1 for the
// multisample quality.
TEST_F(EntryEngineTest, WithoutAnEngineEverythingRefusesQuietly) {
  EXPECT_FALSE(ppfxBindFramebuffer(0, nullptr, -1.0f, 0));
  EXPECT_FALSE(ppfxApplyEffects());
  EXPECT_FALSE(ppfxSetRenderSceneParameters(0.1f, 100.0f, 1.0f));
  EXPECT_FALSE(ppfxSetDepthOfFieldParameters(2.0f, 2.8f, 0.036f));
  EXPECT_FALSE(ppfxSetTonemapParameters(1.0f, true, 1.0f, 0, 1.0f, 1.0f, 0.0f, 0.0f, false));
  EXPECT_FALSE(ppfxSetGlareParameters(1.0f, 0.5f));
  EXPECT_EQ(ppfxGetMultisampleCount(), 0);
  EXPECT_EQ(ppfxGetMultisampleQuality(), -1);
  EXPECT_EQ(ppfxGetDevice(), nullptr);
  EXPECT_EQ(ppfxGetBackBufferSurface(), nullptr);
  EXPECT_EQ(ppfxGetPostEffect(), nullptr);
  EXPECT_EQ(ppfxGetRenderBufferArray(), nullptr);
  EXPECT_EQ(ppfxGetRenderGlare(), nullptr);
  EXPECT_EQ(ppfxGetDepthOfField(), nullptr);
  EXPECT_STREQ(ppfxGetTechniqueNames(), "");
  EXPECT_STREQ(ppfxGetVertexProgramNames(), "");
  EXPECT_STREQ(ppfxGetFragmentProgramNames(), "");
  EXPECT_EQ(ppfxGetTechniqueCount(), 0u);
  EXPECT_EQ(ppfxGetVertexProgramCount(), 0u);
  EXPECT_EQ(ppfxGetFragmentProgramCount(), 0u);
  EXPECT_TRUE(Logged("ppfxBindFramebuffer(): PPFX is not initialized."));
}

TEST_F(EntryEngineTest, LifeAndFrameThroughTheEntryFunctions) {
  BindTargets(32, 32);
  ASSERT_TRUE(Init()) << Win32Testing::GetDebugOutput();
  // This pointer is good only until the second Init below, which releases the object it points to.
  CPostEffect* first = s_pSinglePostEffect;
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsInitialized());
  EXPECT_EQ(ppfxGetPostEffect(), first);
  EXPECT_EQ(ppfxGetPostEffectObject(), first);
  EXPECT_EQ(ppfxGetDevice(), first->GetGPUDevice());
  EXPECT_EQ(ppfxGetRenderBufferArray(), first->m_pRenderBuffer);
  EXPECT_EQ(ppfxGetRenderGlare(), first->m_pRenderGlare);
  EXPECT_EQ(ppfxGetDepthOfField(), first->m_pDepthOfField);
  EXPECT_NE(ppfxGetBackBufferSurface(), nullptr);
  EXPECT_EQ(ppfxGetMultisampleCount(), first->GetMultisampleCount());
  EXPECT_EQ(ppfxGetTechniqueCount(), first->GetTechniqueCount(1));
  const int32_t liveAfterFirst = s_iMemoryAllocationCount;

  // A second Initialize releases the first engine before it makes the next.
  ASSERT_TRUE(Init());
  EXPECT_EQ(CountLogged("ppfxUninitialize(): s_pSinglePostEffect->Uninitialize() succeeded."), 0u);  // info is off
  // An equal count of live allocations shows that the first engine was fully given back, since the
  // info line that would report it is switched off.
  EXPECT_EQ(s_iMemoryAllocationCount, liveAfterFirst);

  // A frame: the scene opens on the render buffer and the effects close it.
  ASSERT_TRUE(ppfxBindFramebuffer(GPUCLEAR_DEPTH | GPUCLEAR_STENCIL, nullptr, -1.0f, 0))
      << Win32Testing::GetDebugOutput();
  EXPECT_TRUE(ppfxApplyEffects()) << Win32Testing::GetDebugOutput();
  // The call before this one closed the scene, so a frame needs a new ppfxBindFramebuffer before
  // effects can be applied again.
  EXPECT_FALSE(ppfxApplyEffects());  // no scene open
  EXPECT_TRUE(Logged("ppfxApplyEffects(): s_pSinglePostEffect->EndPostEffectScene() failed"));

  EXPECT_TRUE(ppfxUninitialize());
  EXPECT_EQ(s_pSinglePostEffect, nullptr);
  EXPECT_EQ(s_iMemoryAllocationCount, 0);
}

TEST_F(EntryEngineTest, InfoLinesFrameTheLifeCycle) {
  std::vector<std::string> received;
  g_received = &received;
  ppfxSetLogCallback(&Receive);
  const uint32_t savedInfo = s_uiMessageInfo;
  s_uiMessageInfo = 1;
  BindTargets(16, 16);
  // The results are kept and checked only after the message level, the callback and the global are
  // restored, so a failure cannot leave them changed for later tests.
  const bool made = Init();
  const bool remade = Init();
  const bool released = ppfxUninitialize();
  s_uiMessageInfo = savedInfo;
  ppfxSetLogCallback(nullptr);
  g_received = nullptr;
  EXPECT_TRUE(made && remade && released);
  const std::string all = Joined(received);
  // The second ppfxInitialize encloses a whole ppfxUninitialize: its opening line comes before the
  // release and its success line after it.
  const char* const order[] = {
      "==== ppfxInitialize() ====\n", "GPU Memory allocated: ", "==== ppfxInitialize() succeeded. ====\n",
      "==== ppfxInitialize() ====\n", "==== ppfxUninitialize() ====\n",
      "ppfxUninitialize(): s_pSinglePostEffect->Uninitialize() succeeded.\n",
      "==== ppfxUninitialize() succeeded. ====\n", "==== ppfxInitialize() succeeded. ====\n",
      "==== ppfxUninitialize() ====\n", "==== ppfxUninitialize() succeeded. ====\n"};
  size_t at = 0;
  for (const char* line : order) {
    at = all.find(line, at);
    ASSERT_NE(at, std::string::npos) << line;
    // Stepping past the start of the match stops one log line from serving two entries. Other
    // lines may stand between the expected ones.
    ++at;
  }
}

// A null device parameter makes the engine's own Initialize fail after the object was allocated.
// The later bind therefore gets as far as SetRenderTarget, and the message differs from the one
// for a missing engine.
TEST_F(EntryEngineTest, FailedEngineInitializeKeepsTheObjectForUninitialize) {
  EXPECT_FALSE(ppfxInitialize(nullptr, 3, 3, 0, nullptr));
  EXPECT_TRUE(Logged("ppfxInitialize(): s_pSinglePostEffect->Initialize() failed (0x80070057: E_INVALIDARG)."));
  ASSERT_NE(s_pSinglePostEffect, nullptr);
  EXPECT_FALSE(s_pSinglePostEffect->IsInitialized());
  EXPECT_FALSE(ppfxBindFramebuffer(0, nullptr, -1.0f, 0));
  EXPECT_TRUE(Logged("ppfxBindFramebuffer(): s_pSinglePostEffect->SetRenderTarget() failed (0x"));
  EXPECT_TRUE(ppfxUninitialize());
  EXPECT_EQ(s_pSinglePostEffect, nullptr);
}

TEST_F(EntryEngineTest, RefusedEngineAllocationChangesNothing) {
  BindTargets(16, 16);
  // An engine in place that was not made through the allocator, so that the allocator may change.
  CPostEffect standing;
  ASSERT_EQ(s_iMemoryAllocationCount, 0);
  RefuseAllAllocator refusing;
  ASSERT_EQ(SetMemoryAllocator(&refusing), S_OK);
  s_pSinglePostEffect = &standing;
  const bool made = Init();
  CPostEffect* const after = s_pSinglePostEffect;
  // The standing engine lives on the stack, so it must leave the global before TearDown, which
  // would otherwise pass it to ppfxUninitialize. The allocator is reset as well, because it is a
  // local too.
  s_pSinglePostEffect = nullptr;
  SetMemoryAllocator(nullptr);
  EXPECT_FALSE(made);
  EXPECT_EQ(after, &standing);
  EXPECT_TRUE(Logged("ppfxInitialize(): s_pSinglePostEffect could not be allocated."));
  // No release is logged: the new engine is allocated before the old one is given up, so a refusal
  // leaves the old one in place.
  EXPECT_FALSE(Logged("ppfxUninitialize"));
}

// A second engine that is never initialized takes the long setters, and the fields of both are
// compared. This pins the values that the shortcuts fill in themselves, such as remap mode 0 and
// factor 1 for the glare.
TEST_F(EntryEngineTest, ShortcutsSetTheEngineAsTheLongFormsDo) {
  BindTargets(16, 16);
  ASSERT_TRUE(Init());
  CPostEffect& engine = *s_pSinglePostEffect;
  CPostEffect reference;

  EXPECT_TRUE(ppfxSetGlareParameters(2.5f, 0.75f));
  reference.SetGlareParameters(2.5f, 0.75f, 0, 1.0f);
  EXPECT_EQ(engine.m_fGlareStrength, reference.m_fGlareStrength);
  EXPECT_EQ(engine.m_fGlareThreshold, reference.m_fGlareThreshold);
  EXPECT_EQ(engine.m_iGlareRemapMode, reference.m_iGlareRemapMode);
  EXPECT_EQ(engine.m_fGlareRemapFactor, reference.m_fGlareRemapFactor);

  struct Tonemap {
    bool useBias, dither;
  };
  // The second pass runs on the state left by the first, so it also shows that switched-off
  // options are reset: the bias goes back to 1 and the dither step to 0.
  for (const Tonemap t : {Tonemap{true, true}, Tonemap{false, false}}) {
    EXPECT_TRUE(ppfxSetTonemapParameters(2.0f, t.useBias, 1.5f, 1, 3.0f, 2.0f, 0.4f, 0.6f, t.dither));
    // The shortcut takes two range values and stores their ratio, here 3 / 2 = 1.5.
    reference.SetExposureParameters(2.0f, t.useBias ? 1.5f : 1.0f, 1, 1.5f, t.dither ? 1.0f / 255.0f : 0.0f);
    reference.SetVignetteByLens(0.4f, 0.6f);
    EXPECT_EQ(engine.m_fExposure, reference.m_fExposure);
    EXPECT_EQ(engine.m_fExposureBias, reference.m_fExposureBias) << t.useBias;
    EXPECT_EQ(engine.m_iExposureFilterPair, 1);
    EXPECT_EQ(engine.m_fHDRRangeRatio, reference.m_fHDRRangeRatio);
    EXPECT_EQ(engine.m_fDitherStep, reference.m_fDitherStep) << t.dither;
    EXPECT_EQ(engine.m_Vignetting.Value, 0.4f);
    EXPECT_EQ(engine.m_Vignetting.ShapeOrLensMix, 0.6f);
    EXPECT_EQ(engine.m_Vignetting.Mode, 1);
  }

  EXPECT_TRUE(ppfxSetRenderSceneParameters(0.25f, 500.0f, 0.9f));
  reference.SetRenderSceneParameters(0.25f, 500.0f, 0.9f, 1.0f / 60.0f, 1.0f);
  engine.m_fFrameTime = 0.5f;  // the shortcut puts a 60 Hz frame back
  EXPECT_TRUE(ppfxSetRenderSceneParameters(0.25f, 500.0f, 0.9f));
  EXPECT_EQ(engine.m_fFrameTime, 1.0f / 60.0f);
  EXPECT_EQ(engine.GetRenderSceneNear(), reference.GetRenderSceneNear());
  EXPECT_EQ(engine.GetRenderSceneFar(), reference.GetRenderSceneFar());
  EXPECT_EQ(engine.GetRenderSceneFieldOfView(), reference.GetRenderSceneFieldOfView());
  EXPECT_EQ(engine.m_Camera.TanHalfFovY, reference.m_Camera.TanHalfFovY);

  EXPECT_TRUE(ppfxSetDepthOfFieldParameters(3.0f, 2.8f, 0.036f));
  EXPECT_EQ(engine.m_Lens.FocusDistance, 3.0f);
  EXPECT_EQ(engine.m_Lens.ApertureValue, 2.8f);
  // The input type, the scale power and the reference field of view are not arguments of the
  // shortcut; it sets them to these fixed values.
  EXPECT_EQ(engine.m_Lens.ApertureInputType, 0);
  EXPECT_EQ(engine.m_Lens.ApertureScalePower, 0.7853982f);
  EXPECT_EQ(engine.m_Lens.ReferenceFieldOfView, 1.0f);
  EXPECT_EQ(engine.m_Lens.SensorSize, 0.036f);
}

}  // namespace
