// The passes that open a frame, in pixels on the software device against CPU references: the
// depth a pass reads, the camera velocity, the reduction chain, the depth factor in alpha, normals
// and linear depth, ambient occlusion and temporal anti-aliasing.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "EncodedLight.h"
#include "ScenePassesFixture.h"

// Drives the frame-opening passes of one post-effect object on the software device and compares
// what they write, texel by texel, with values worked out on the CPU. A test sets the object's
// members by hand, fills input textures with known pictures and outputs with a marker, calls one
// pass and reads the result back. The passes keep once-per-frame flags and per-view weights in the
// object, so loops over cases put that state back before the next call. Textures lent to the
// object belong to the fixture, which is why the derived fixtures drop those pointers before the
// shared TearDown destroys the object and counts references.
#define PPFX_SOURCE_FILE "ScenePassesTest.cpp"

namespace scenepasses {
namespace {

// ---- Depth source ----

TEST_F(ScenePassesTest, DepthSourceFollowsTheSourceTypeAndConvertsToDeviceDepth) {
  // The depth format and the readable flag together give the entries a depth texture that can be
  // sampled. A later test makes the buffer without them and gets a failure for source type 8.
  MakeRenderBuffer(kW, kH, DXGI_FORMAT_D32_FLOAT, PPFX::RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH);
  CRenderTexture* bufferDepth = effect->m_pRenderBuffer->m_apTextureDepthTexture[0];
  ASSERT_NE(bufferDepth, nullptr);
  CRenderTexture* factorSource = Make(kW, kH, DXGI_FORMAT_R32_FLOAT);
  effect->SetRenderScenePerspective(0.5f, 200.0f, 1.0f);

  float fromSpace2[4];
  // The expected factors for the work entry's alpha come from the object itself, after the
  // perspective is set. That row therefore checks that the alpha is treated as space 2 with scale
  // 1 and offset 0, not the numbers of the conversion.
  ASSERT_EQ(effect->GetDepthConvertFactors(fromSpace2, 2, 0, 1.0f, 0.0f), S_OK);
  struct Case {
    const char* name;
    int32_t type;
    CRenderTexture* source;
    bool reversed;
    CRenderTexture* expected;
    bool depthTexture;
    bool alphaCase;
    int32_t castType;
    float scale;  // of the conversion to device depth
    float offset;
  };
  // Expected factors map a stored x to device depth d as d = scale x + offset. A green value of
  // 1.0 was stored for d = 0.25, and 0.5 * 1.0 - 0.25 gives 0.25 back. A reversed depth buffer
  // holding 0.9 gives -0.9 + 1 = 0.1. Reversal applies to the depth buffer rows and leaves the
  // source texture rows as they are.
  const Case cases[] = {
      {"depth buffer", 8, nullptr, false, bufferDepth, true, false, 0, 1.0f, 0.0f},
      {"depth buffer, reversed", 8, nullptr, true, bufferDepth, true, false, 0, -1.0f, 1.0f},
      // The source texture's scale and offset belong to its channel, never to the depth buffer.
      {"depth buffer before a source texture", 8, factorSource, false, bufferDepth, true, false, 0, 1.0f, 0.0f},
      // Channel kind 0 (device depth) stored as 2 d + 0.5: read back as (x - 0.5) / 2.
      {"source texture, green", 1, factorSource, false, factorSource, false, false, 1, 0.5f, -0.25f},
      {"source texture, reversed has no say", 1, factorSource, true, factorSource, false, false, 1, 0.5f, -0.25f},
      {"work entry alpha", 1, nullptr, false, Entry(1), false, true, 3, fromSpace2[0], fromSpace2[1]},
  };
  // One object serves all the cases, so every input of the choice is written again in each turn.
  // The conversion 2 and 0.5 is set even for the depth buffer rows, where a result of 1 and 0
  // shows it was left out.
  for (const Case& k : cases) {
    effect->m_eDepthFactorSourceType = k.type;
    effect->m_pDepthFactorSource = k.source;
    effect->m_eDepthFactorChannel = 0;
    effect->m_vDepthFactorConversion[0] = 2.0f;
    effect->m_vDepthFactorConversion[1] = 0.5f;
    effect->m_bDepthReversed = k.reversed ? 1 : 0;
    CPostEffect::PassDepthSource got;
    EXPECT_EQ(effect->GetPassDepthSource(&got), S_OK) << k.name;
    EXPECT_EQ(got.Texture, k.expected) << k.name;
    EXPECT_EQ(got.DepthTexture, k.depthTexture) << k.name;
    EXPECT_EQ(got.AlphaCase, k.alphaCase) << k.name;
    EXPECT_EQ(got.CastType, k.castType) << k.name;
    EXPECT_NEAR(got.Conversion[0], k.scale, 1e-6f) << k.name;
    EXPECT_NEAR(got.Conversion[1], k.offset, 1e-6f) << k.name;
    // The third element must be the reciprocal of the first, for passes that go from device depth
    // back to the stored form: 2 for the scale 0.5, and -1 for the reversed scale -1.
    EXPECT_NEAR(got.Conversion[2] * got.Conversion[0], 1.0f, 1e-6f) << k.name;
  }
  // The texture is the fixture's, with a single reference, and the shared TearDown does not clear
  // this pointer before it destroys the object. Clearing it here holds whichever case comes last
  // in the table.
  effect->m_pDepthFactorSource = nullptr;
}

// Runs without MakeRenderBuffer, so neither a depth texture nor a work entry exists. The kind
// flags are still filled in on failure: a caller can tell which source was asked for although the
// texture is null.
TEST_F(ScenePassesTest, DepthSourceThatDoesNotExistIsAFailure) {
  CPostEffect::PassDepthSource got;
  effect->m_eDepthFactorSourceType = 8;  // no render buffer, so no depth texture
  EXPECT_EQ(effect->GetPassDepthSource(&got), E_FAIL);
  EXPECT_EQ(got.Texture, nullptr);
  EXPECT_TRUE(got.DepthTexture);
  effect->m_eDepthFactorSourceType = 3;  // no work entry either
  EXPECT_EQ(effect->GetPassDepthSource(&got), E_FAIL);
  EXPECT_TRUE(got.AlphaCase);
  // The source type is still 3, which has just given E_FAIL. E_INVALIDARG here shows that the null
  // output is refused ahead of the missing source.
  EXPECT_EQ(effect->GetPassDepthSource(nullptr), E_INVALIDARG);
}

// ---- Camera velocity ----

struct VelocityTest : ScenePassesTest {
  // Both the object and the CPU reference use these numbers, so they may change together but not
  // apart. kTan is half the view height at distance 1, which makes the projection scales 1 / 0.5 =
  // 2 for y and 1 / (0.5 * 1.25) = 1.6 for x.
  static constexpr float kNear = 1.0f, kFar = 100.0f, kTan = 0.5f, kAspect = 1.25f;

  void SetUp() override {
    ScenePassesTest::SetUp();
    MakeRenderBuffer();
    depth = Make(kW, kH, DXGI_FORMAT_R32_FLOAT);
    for (uint32_t y = 0; y < kH; ++y) {
      // Every pixel gets its own depth, from 0.90 to 0.90 + 0.0003 * 255 = 0.9765, which is a view
      // distance from about 9.2 to about 30. A pass that read a neighbouring texel or used one
      // depth for the whole target would not match the reference.
      for (uint32_t x = 0; x < kW; ++x) depths.push_back({0.90f + 0.0003f * static_cast<float>(y * kW + x), 0, 0, 1});
    }
    Fill(depth, depths);
    target = Make(kW, kH);
    effect->m_initParam.m_fAspectRatio = kAspect;
    effect->SetRenderScenePerspectiveOffCenter(kNear, kFar, kTan, 0.0f, 0.0f);
    // The previous projection equals the current one, so the whole velocity comes from the two
    // view matrices. Expected relies on this and uses one pair of projection scales for both
    // cameras.
    effect->SetRenderScenePrevPerspectiveOffCenter(kNear, kFar, kTan, 0.0f, 0.0f);
    effect->m_eDepthFactorSourceType = 0;  // device depth in red
    effect->m_pDepthFactorSource = depth;
    effect->m_Velocity.Target = target;
    effect->m_CameraMotionBlur.VelocityBlurLength = 0.5f;
    // These two flags gate the pass: it draws when velocity is needed and not yet made. A test
    // that wants a second draw has to clear the made flag itself.
    effect->m_bCameraVelocityNeeded = 1;
    effect->m_bCameraVelocityMade = 0;
  }
  // The object may be missing when SetUp stopped early. The depth texture is taken away from it
  // before the shared TearDown destroys the object and then expects the fixture's release to be
  // the last one.
  void TearDown() override {
    if (effect != nullptr) {
      effect->m_pDepthFactorSource = nullptr;
    }
    ScenePassesTest::TearDown();
  }
  // Both cameras are moved without being turned. That lets the reference add and subtract
  // positions instead of multiplying matrices, so a rotated case would need a different Expected.
  void Cameras(const std::array<float, 3>& current, const std::array<float, 3>& previous) {
    const auto view = TranslationView(current[0], current[1], current[2]);
    const auto prev = TranslationView(previous[0], previous[1], previous[2]);
    effect->SetRenderSceneViewMatrix(view.data(), true);
    effect->SetRenderScenePrevViewMatrix(prev.data(), true);
  }
  // The stored velocity of pixel (x, y): its point placed by the previous camera at its depth,
  // seen by the current camera, the clip-space difference in texture units (y down) per unit of
  // the blur length, x also by the aspect ratio.
  std::array<float, 2> Expected(uint32_t x, uint32_t y, const std::array<float, 3>& current,
                                const std::array<float, 3>& previous, float length) const {
    const double p00 = 1.0 / (kTan * kAspect), p11 = 1.0 / kTan;
    // Pixel centres in clip space, with y pointing up while rows count down. Column 0 gives 0.5 /
    // 16 * 2 - 1 = -0.9375 and row 0 gives +0.9375.
    const double px = (x + 0.5) / kW * 2.0 - 1.0, py = 1.0 - (y + 0.5) / kH * 2.0;
    const double z = ViewDistance(depths[y * kW + x][0], kNear, kFar);
    // The point is placed with the previous camera, not the current one: the view-space position
    // at distance z plus that camera's position. Swapping the two cameras would turn the sign of
    // the velocity and, with forward motion, also change its size.
    const double wx = px * z / p00 + previous[0], wy = py * z / p11 + previous[1], wz = z + previous[2];
    const double cx = wx - current[0], cy = wy - current[1], cz = wz - current[2];
    const double vx = cx * p00 / cz - px, vy = cy * p11 / cz - py;
    // The factor 0.5 turns the clip width of 2 into the texture width of 1, and p11 / p00 is the
    // aspect ratio 1.25. For a point at distance 10 in the sideways case, vx is -0.3 * 1.6 / 10 =
    // -0.048 and the stored x is -0.048 * 0.5 / 0.5 * 1.25 = -0.06. There vy is 0.2 * 2 / 10 =
    // 0.04, stored as -0.04.
    return {static_cast<float>(vx * 0.5 / length * (p11 / p00)), static_cast<float>(-vy * 0.5 / length)};
  }

  CRenderTexture* depth = nullptr;
  CRenderTexture* target = nullptr;
  std::vector<Color> depths;
};

TEST_F(VelocityTest, StaticCameraGivesZeroAndATranslationTheProjectionDifference) {
  struct Case {
    const char* name;
    std::array<float, 3> current;
    std::array<float, 3> previous;
    float length;
  };
  // The third case halves the blur length, which doubles the stored velocity for the same motion,
  // so a pass that ignored the length would fail there.
  const Case cases[] = {
      {"static", {1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, 3.0f}, 0.5f},
      {"sideways", {0.3f, -0.2f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0.5f},
      {"forward and up", {0.0f, 0.4f, 0.8f}, {0.1f, 0.0f, 0.0f}, 0.25f},
  };
  for (const Case& k : cases) {
    // The value 9 lies far outside the expected velocities, so a texel the pass does not write
    // fails the comparison, in the static case too, where the right answer is zero.
    Fill(target, {9, 9, 9, 9});
    Cameras(k.current, k.previous);
    effect->m_CameraMotionBlur.VelocityBlurLength = k.length;
    // Without this reset the second and third cases would return S_OK without drawing, because the
    // first one has marked the velocity as made. The index starts at -1 so that the 0 checked
    // below has to come from the pass.
    effect->m_bCameraVelocityMade = 0;
    effect->m_Velocity.TextureIndex = -1;
    ASSERT_EQ(effect->ApplyEffects_MakeCameraVelocity(), S_OK) << k.name;
    EXPECT_EQ(effect->m_bCameraVelocityMade, 1) << k.name;
    EXPECT_EQ(effect->m_Velocity.TextureIndex, 0) << "a signed float target stores signed values";
    const std::vector<Color> got = Read(target);
    ASSERT_EQ(got.size(), size_t{kW} * kH);
    // Remembers the longest expected vector. If the cameras moved too little, the reference itself
    // would sink towards the absolute tolerance of 1e-5 and even an empty target would match; the
    // check after the loops demands more than 1e-2.
    float largest = 0.0f;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const auto want = Expected(x, y, k.current, k.previous, k.length);
        largest = std::max(largest, std::hypot(want[0], want[1]));
        const Color& g = got[y * kW + x];
        // One step of half-float rounding and one of float work on the way; 1e-5 near zero.
        ASSERT_TRUE(WithinHalfSteps(g[0], want[0], 2.0f, 1e-5f))
            << k.name << " x " << x << " y " << y << ": " << g[0] << " vs " << want[0];
        ASSERT_TRUE(WithinHalfSteps(g[1], want[1], 2.0f, 1e-5f))
            << k.name << " x " << x << " y " << y << ": " << g[1] << " vs " << want[1];
      }
    }
    if (std::string(k.name) != "static") {
      EXPECT_GT(largest, 1e-2f) << k.name << " moves the picture";
    }
    Picture(std::string("velocity_") + k.name, got, kW, kH, -0.1f, 0.1f);
  }
}

TEST_F(VelocityTest, RunsOncePerFrameAndOnlyWhenNeeded) {
  Cameras({0.3f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
  const Color marker{7, 7, 7, 7};
  // Exact comparison is right here because 7 has an exact half-float form, so the marker survives
  // the trip through the texture unchanged. One differing texel is enough to call the target
  // touched.
  auto untouched = [&] {
    for (const Color& c : Read(target)) {
      if (c != marker) return false;
    }
    return true;
  };

  // The unneeded call must succeed, draw nothing and leave the made flag at 0. If it set the flag,
  // the later call that does need the velocity would be skipped.
  effect->m_bCameraVelocityNeeded = 0;
  Fill(target, marker);
  EXPECT_EQ(effect->ApplyEffects_MakeCameraVelocity(), S_OK);
  EXPECT_TRUE(untouched()) << "not needed this frame";
  EXPECT_EQ(effect->m_bCameraVelocityMade, 0);

  // Temporal anti-aliasing makes it first; the velocity blur asks again in the same frame.
  effect->m_bCameraVelocityNeeded = 1;
  EXPECT_EQ(effect->ApplyEffects_MakeCameraVelocity(), S_OK);
  EXPECT_FALSE(untouched());
  // The marker goes back in while the made flag is still 1. The next call then reports success and
  // keeps the marker, which shows it relied on the flag and not on the content of the target.
  Fill(target, marker);
  EXPECT_EQ(effect->ApplyEffects_MakeCameraVelocity(), S_OK);
  EXPECT_TRUE(untouched()) << "made once per frame";
}

// Each step brings in one fault and repairs the one before, so a returned code belongs to a single
// cause. The made flag stays 0 after a failure, so a later request in the same frame tries again
// and does not take an unwritten target for a finished one.
TEST_F(VelocityTest, FailuresAreReturnedAndLeaveTheVelocityUnmade) {
  Cameras({0.3f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
  // A zero blur length has no stored form: the utility refuses it.
  effect->m_CameraMotionBlur.VelocityBlurLength = 0.0f;
  EXPECT_EQ(effect->ApplyEffects_MakeCameraVelocity(), E_INVALIDARG);
  EXPECT_EQ(effect->m_bCameraVelocityMade, 0);
  // No target.
  effect->m_CameraMotionBlur.VelocityBlurLength = 0.5f;
  effect->m_Velocity.Target = nullptr;
  EXPECT_EQ(effect->ApplyEffects_MakeCameraVelocity(), E_INVALIDARG);
  EXPECT_EQ(effect->m_bCameraVelocityMade, 0);
  // No depth: the depth buffer is asked for but the render buffer has no depth texture.
  effect->m_Velocity.Target = target;
  // SetUp made the render buffer without a depth format, so type 8 finds nothing. The E_FAIL is
  // the code GetPassDepthSource gives for a missing source, passed on by the velocity pass.
  effect->m_eDepthFactorSourceType = 8;
  EXPECT_EQ(effect->ApplyEffects_MakeCameraVelocity(), E_FAIL);
  EXPECT_EQ(effect->m_bCameraVelocityMade, 0);
}

// ---- Reduction chain ----

// A picture with something different in every texel and channel.
std::vector<Color> Pattern(uint32_t width, uint32_t height) {
  std::vector<Color> pixels;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Red and green grow with the column and row, blue follows a pattern that repeats after 11,
      // and alpha is a checkerboard of 0 and 1. Texel (3, 2) has blue (21 + 6) % 11 / 10 = 0.5 and
      // alpha 1. Averaging any 2 x 2 block turns the checkerboard into 0.5, which a reduction by
      // point sampling would not give.
      pixels.push_back({static_cast<float>(x) / width, static_cast<float>(y) / height,
                        static_cast<float>((x * 7 + y * 3) % 11) / 10.0f, static_cast<float>((x + y) % 2)});
    }
  }
  return pixels;
}

// The 2 x 2 box average of each pair of rows and columns.
std::vector<Color> Halve(const std::vector<Color>& pixels, uint32_t width, uint32_t height) {
  std::vector<Color> out;
  for (uint32_t y = 0; y < height / 2; ++y) {
    for (uint32_t x = 0; x < width / 2; ++x) {
      Color sum{0, 0, 0, 0};
      for (uint32_t k = 0; k < 4; ++k) {
        // k counts through the block by rows: k / 2 picks the row and k % 2 the column. Output
        // texel (1, 0) averages the inputs (2, 0), (3, 0), (2, 1) and (3, 1). With an odd size the
        // last row or column would be dropped; the sizes used here are even.
        const Color& p = pixels[(2 * y + k / 2) * width + 2 * x + k % 2];
        for (int c = 0; c < 4; ++c) sum[c] += p[c] / 4.0f;
      }
      out.push_back(sum);
    }
  }
  return out;
}

TEST_F(ScenePassesTest, ReductionChainCopiesIntoEachNarrowerLevel) {
  MakeRenderBuffer(32, 32);
  const std::vector<Color> picture = Pattern(32, 32);
  CRenderTexture* source = Make(32, 32);
  Fill(source, picture);
  // The scene entry holds the same picture as the separate source, so one reference serves the
  // cases with a source and the one where the scene entry stands in for it.
  Fill(Entry(0), picture);
  const Color marker{0.25f, 0.5f, 0.75f, 1.0f};
  CRenderTexture* same = Make(32, 32);
  CRenderTexture* half = Make(16, 16);
  CRenderTexture* quarter = Make(8, 8);

  struct Case {
    const char* name;
    std::vector<CRenderTexture*> chain;
    bool noSource;  // the scene entry stands in
    CRenderTexture* expected;
    int halvings;
  };
  // The function returns the last level it drew, or the source itself when nothing was drawn. A
  // level counts when it is narrower than what it would be copied from: 32 into 32 is skipped,
  // while 32 into 16 into 8 gives two halvings.
  const Case cases[] = {
      {"empty chain", {}, false, source, 0},
      {"first level not narrower", {same}, false, source, 0},
      {"two levels", {half, quarter}, false, quarter, 2},
      {"a level as wide is passed over", {same, half}, false, half, 1},
      {"the scene entry without a source", {half}, true, half, 1},
  };
  for (const Case& k : cases) {
    for (CRenderTexture* t : {same, half, quarter}) Fill(t, marker);
    // Slots beyond the new count keep pointers from earlier cases. The count alone says how long
    // the chain is, so the two have to be set together.
    effect->m_nReductionChainLevels = static_cast<int32_t>(k.chain.size());
    for (size_t i = 0; i < k.chain.size(); ++i) effect->m_apReductionChain[i] = k.chain[i];
    CRenderTexture* got = effect->ReduceSourceTexture(k.noSource ? nullptr : source);
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(31), S_OK);
    // With nothing to reduce, the caller gets its own texture back by pointer, not a copy. The
    // level that was too wide must still hold the marker, since a needless draw into it would
    // leave the returned pointer unchanged.
    if (k.halvings == 0) {
      EXPECT_EQ(got, source) << k.name;
      for (const Color& c : Read(same)) ASSERT_EQ(c, marker) << k.name << ": nothing is drawn";
      continue;
    }
    ASSERT_EQ(got, k.expected) << k.name;
    std::vector<Color> want = picture;
    uint32_t size = 32;
    // The reference is halved from the full picture as often as the chain should have drawn. After
    // the loop, size is the width of the returned level, 8 after two halvings, and the picture
    // below is written with it.
    for (int h = 0; h < k.halvings; ++h, size /= 2) want = Halve(want, size, size);
    const std::vector<Color> pixels = Read(got);
    ASSERT_EQ(pixels.size(), want.size()) << k.name;
    for (size_t i = 0; i < want.size(); ++i) {
      for (int c = 0; c < 4; ++c) {
        // Each level rounds to half floats once.
        ASSERT_TRUE(WithinHalfSteps(pixels[i][c], want[i][c], static_cast<float>(k.halvings), 1e-4f))
            << k.name << " texel " << i << " channel " << c << ": " << pixels[i][c] << " vs " << want[i][c];
      }
    }
    Picture(std::string("reduction_") + k.name, pixels, size, size);
  }
}

// A lamp at the top of an encoded scene's range, on mid-grey, through two halvings: each level
// holds the scene's light in the form the source copy reads, so the decoded light summed over the
// last level (each texel standing for 16) is the scene's. Averaged as stored, the lamp's compressed
// value pulled down by its neighbours would decode to a small part of its light. A copy of the alpha
// reads no colour form: its source is reduced as stored.
TEST_F(ScenePassesTest, ReductionOfAnEncodedSceneKeepsItsLight) {
  using namespace encoded_light;
  // The curves used as the reference and the members set on the object are built from the same
  // range and scale. Their quotient is 512 here. Changing the constants in one place alone would
  // make the decoded values disagree.
  constexpr float kRange = 1.0f, kScale = 1.0f / 512.0f;
  constexpr float kGrey = 0.001f, kLamp = 1.0f;
  const Linear linear;
  const Reinhard reinhard(kScale, kRange / kScale);
  const Logarithm logarithm(kRange, kRange / kScale);
  struct Case {
    const char* name;
    bool encoded;
    int32_t filterPair;  // the family in the high half
    int32_t copyFilter;
    int32_t sourceMode;
    const Curve* stored;  // how the source holds light
    bool asStored;        // the levels average the stored values rather than light
  };
  // The picture is grey, so a luminance form can share the reference curve of its plain form. In
  // the fifth case the scene is not marked as encoded, and the copy filter alone says how the
  // source is stored. The last case keeps the Reinhard settings but copies alpha, so its levels
  // average the stored numbers.
  const Case cases[] = {
      {"reinhard", true, 0x30003, 0, 0, &reinhard, false},
      {"reinhard_luminance", true, 0x40004, 0, 0, &reinhard, false},
      {"logarithm", true, 0x50005, 0, 0, &logarithm, false},
      {"logarithm_luminance", true, 0x60006, 0, 0, &logarithm, false},
      {"copy_decodes_reinhard", false, 0, 2, 0, &reinhard, false},
      {"linear", false, 0, 0, 0, &linear, false},
      {"alpha_copy_as_stored", true, 0x30003, 0, 1, &reinhard, true},
  };
  constexpr uint32_t kSize = 16, kLast = 4;
  // 32-bit floats keep rounding of the stored values from hiding a wrong average. The levels are 8
  // and 4 wide, so one texel of the last level stands for a 4 x 4 block of the source.
  CRenderTexture* source = Make(kSize, kSize, DXGI_FORMAT_R32G32B32A32_FLOAT);
  CRenderTexture* half = Make(kSize / 2, kSize / 2, DXGI_FORMAT_R32G32B32A32_FLOAT);
  CRenderTexture* quarter = Make(kLast, kLast, DXGI_FORMAT_R32G32B32A32_FLOAT);
  effect->m_nReductionChainLevels = 2;
  effect->m_apReductionChain[0] = half;
  effect->m_apReductionChain[1] = quarter;
  effect->m_fHDREncodingRange = kRange;
  effect->m_fHDREncodingScale = kScale;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // These four members together decide whether the reduction decodes its source and by which
    // form. All are written for every case, so nothing of the previous form carries over.
    effect->m_Derived.Encoded = k.encoded ? 1 : 0;
    effect->m_iFilterPair = k.filterPair;
    effect->m_iSourceCopyFilter = k.copyFilter;
    effect->m_iEffectSourceMode = k.sourceMode;
    const float dim = k.stored->Encode(kGrey), bright = k.stored->Encode(kLamp);
    std::vector<Color> picture(size_t{kSize} * kSize, Color{dim, dim, dim, 1.0f});
    // The lamp sits at column 6, row 5, which falls into texel (1, 1) of the last level. Averaged
    // as light, that texel holds (15 * 0.001 + 1) / 16, about 0.0634, while the other fifteen stay
    // at 0.001.
    picture[5 * kSize + 6] = Color{bright, bright, bright, 1.0f};
    Fill(source, picture);
    ASSERT_EQ(effect->ReduceSourceTexture(source), quarter);
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(31), S_OK);
    const std::vector<Color> got = Read(quarter);
    ASSERT_EQ(got.size(), size_t{kLast} * kLast);
    Picture(std::string("reduction_light_") + k.name, got, kLast, kLast);
    // The box average over each 4 x 4 block, of light or of the stored values.
    for (uint32_t y = 0; y < kLast; ++y) {
      for (uint32_t x = 0; x < kLast; ++x) {
        double sum = 0.0;
        for (uint32_t i = 0; i < 16; ++i) {
          // i / 4 picks the row and i % 4 the column inside the block. Reading red is enough
          // because the three colour channels are equal.
          const float v = picture[(4 * y + i / 4) * kSize + 4 * x + i % 4][0];
          sum += k.asStored ? v : k.stored->Decode(v);
        }
        const float mean = static_cast<float>(sum / 16.0);
        const float want = k.asStored ? mean : k.stored->Encode(mean);
        // Both sides are compared as light, where a small slip in a compressed value near the top
        // of the range becomes a large one. The tolerance is 5 percent of the expected light:
        // about 0.003 for the lamp's texel and 0.00005 for a grey one.
        const float light = k.stored->Decode(got[y * kLast + x][0]), wantLight = k.stored->Decode(want);
        EXPECT_NEAR(light, wantLight, 0.05f * wantLight + 1e-6f) << "texel " << x << ", " << y;
      }
    }
  }
}

// ---- Depth factor in alpha ----

struct DepthFactorTest : ScenePassesTest {
  // Factor = 2 x - 0.5 for a space-1 depth x, and the source texture stores 0.5 x + 0.25. A stored
  // 0.5 decodes to 0.5 and gives the factor 0.5. Over the ramp the factor runs from -0.5 to 1.45,
  // so clamping it to the range 0 to 1 would show.
  static constexpr float kA = 2.0f, kB = -0.5f;           // the depth-factor conversion from space 1
  static constexpr float kScale = 0.5f, kOffset = 0.25f;  // stored = scale x + offset

  void SetUp() override {
    ScenePassesTest::SetUp();
    MakeRenderBuffer();
    colour = Pattern(kW, kH);
    Fill(Entry(0), colour);
    // A flat 0.125 marks the work entry as unwritten. It has an exact half-float form, so the
    // tests that expect no drawing can compare for equality.
    Fill(Entry(1), Color{0.125f, 0.125f, 0.125f, 0.125f});
    factorSource = Make(kW, kH, DXGI_FORMAT_R32_FLOAT);
    std::vector<Color> stored;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) stored.push_back({kScale * Decoded(x, y) + kOffset, 0.0f, 0.0f, 1.0f});
    }
    Fill(factorSource, stored);
    effect->m_pDepthFactorSource = factorSource;
    effect->m_eDepthFactorSourceType = 0;  // red
    effect->m_eDepthFactorChannel = 1;     // the stored value is a space-1 depth
    // Four numbers hold a linear map and its inverse: scale, offset, 1 / scale and -offset /
    // scale. Here they are 0.5, 0.25, 2 and -0.5, so a stored x decodes as 2 x - 0.5. The vector
    // below has the same layout, and both halves must be kept in step.
    const float conversion[4] = {kScale, kOffset, 1.0f / kScale, -kOffset / kScale};
    std::copy(conversion, conversion + 4, effect->m_vDepthFactorConversion);
    const float vector[4] = {kA, kB, 1.0f / kA, -kB / kA};
    std::copy(vector, vector + 4, effect->m_vDepthFactorConvertVector);
    effect->m_bParametersChanged = 0;  // keep the conversion set here
  }
  void TearDown() override {
    if (effect != nullptr) {
      effect->m_pDepthFactorSource = nullptr;
      effect->m_pDepthRemapLutSource = nullptr;
    }
    ScenePassesTest::TearDown();
  }
  // The space-1 depth of texel (x, y): a ramp along x from 0 to 1, a little of y on top.
  static float Decoded(uint32_t x, uint32_t y) { return static_cast<float>(x) / (kW - 1) * 0.9f + 0.005f * y; }

  std::vector<Color> colour;
  CRenderTexture* factorSource = nullptr;
};

TEST_F(DepthFactorTest, WritesTheFactorIntoAlphaAndLeavesTheColour) {
  CRenderTexture* other = Make(kW, kH);
  // The source has a colour of its own that differs from the destination's. In the in-place case
  // the destination's colour must survive, so copying anything from this texture beside the factor
  // would be seen.
  Fill(other, Color{0.9f, 0.8f, 0.7f, 0.6f});
  struct Case {
    const char* name;
    int32_t filter;
    CRenderTexture* source;
    float exposure;   // with the scaled encoding the colour is scaled by exposure / luminance scale
    bool colourKept;  // alpha only: the destination's own colour stays
  };
  const Case cases[] = {
      {"copy from the scene", 0, nullptr, 1.0f, false},
      {"copy scaled by the exposure", 0, nullptr, 2.0f, false},
      {"in place from another source", -1, other, 1.0f, true},
  };
  // Each case starts with the picture in the work entry, which is what the in-place case must
  // preserve. The written flag goes back to 0 so that the later check sees this call set it.
  for (const Case& k : cases) {
    Fill(Entry(1), colour);
    // The colour scale takes effect with the scaled encoding switched on, so the switch follows
    // the exposure. With an exposure of 2 the colours are expected to double while the alpha
    // factor stays the same.
    effect->m_Derived.ScaledEncoding = k.exposure != 1.0f ? 1 : 0;
    effect->m_fExposure = k.exposure;
    effect->m_bDepthFactorWritten = 0;
    ASSERT_EQ(effect->ApplyEffects_DepthFactorAlpha(k.filter, true, k.source, nullptr, false, nullptr, 0, 2, 0, 0),
              S_OK)
        << k.name;
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(31), S_OK);
    EXPECT_EQ(effect->m_bDepthFactorWritten, 1) << k.name;
    const std::vector<Color> got = Read(Entry(1));
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const Color& g = got[y * kW + x];
        const Color& c = colour[y * kW + x];
        for (int ch = 0; ch < 3; ++ch) {
          const float want = k.colourKept ? c[ch] : c[ch] * k.exposure;
          ASSERT_TRUE(WithinHalfSteps(g[ch], want, 1.0f)) << k.name << " x " << x << " y " << y << " ch " << ch;
        }
        const float factor = kA * Decoded(x, y) + kB;
        ASSERT_TRUE(WithinHalfSteps(g[3], factor, 2.0f, 1e-4f))
            << k.name << " x " << x << " y " << y << ": " << g[3] << " vs " << factor;
      }
    }
    Picture(std::string("depth_factor_") + k.name, got, kW, kH, 0.0f, 1.0f, false);
  }
  effect->m_Derived.ScaledEncoding = 0;
  effect->m_fExposure = 1.0f;
}

TEST_F(DepthFactorTest, RemapTableIsReadAtItsTexelCentres) {
  // Eight entries; the input's ends land on the centres of the first and last.
  constexpr uint32_t kN = 8;
  // The entries rise and fall, so picking a neighbour gives a clearly different factor, and a
  // blend of two entries would not match either.
  const float entries[kN] = {0.1f, 0.3f, 0.2f, 0.6f, 0.4f, 0.9f, 0.7f, 0.5f};
  CRenderTexture* table = Make(kN, 1, DXGI_FORMAT_R32_FLOAT);
  std::vector<Color> texels;
  for (float e : entries) texels.push_back({e, 0.0f, 0.0f, 1.0f});
  Fill(table, texels);
  effect->m_pDepthRemapLutSource = table;
  effect->m_aiDepthRemapLutParameters[0] = 1;  // indexed by the space-1 depth
  effect->m_aiDepthRemapLutParameters[1] = 1;  // giving a space-1 depth
  effect->m_aiDepthRemapLutParameters[3] = 0;

  // The frame's own entry: the scene copied into the work entry with the factor, once a frame.
  ASSERT_EQ(effect->ApplyEffects_DepthFactor(true), S_OK);
  ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(31), S_OK);
  EXPECT_EQ(effect->m_bDepthFactorWritten, 1);
  const std::vector<Color> got = Read(Entry(1));
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const Color& g = got[y * kW + x];
      // The input is scaled by kN - 1 = 7 and rounded to the nearest entry. At x = 5, y = 0 the
      // depth is 0.3, so floor(2.1 + 0.5) = 2 picks the entry 0.2 and the factor is 2 * 0.2 - 0.5
      // = -0.1. The largest depth, 0.975, gives floor(7.325) = 7, the last entry.
      const uint32_t index = static_cast<uint32_t>(std::floor(Decoded(x, y) * (kN - 1) + 0.5f));
      const float want = kA * entries[index] + kB;
      ASSERT_TRUE(WithinHalfSteps(g[3], want, 2.0f, 1e-4f))
          << "x " << x << " y " << y << ": " << g[3] << " vs " << want << " (entry " << index << ")";
      for (int ch = 0; ch < 3; ++ch) ASSERT_TRUE(WithinHalfSteps(g[ch], colour[y * kW + x][ch], 1.0f));
    }
  }
  Picture("depth_factor_remap_table", got, kW, kH, 0.0f, 1.0f, false);

  // Written once a frame.
  Fill(Entry(1), Color{0.125f, 0.125f, 0.125f, 0.125f});
  // The written flag is still 1 from the first call, so this one succeeds without drawing and the
  // new marker stays in place.
  EXPECT_EQ(effect->ApplyEffects_DepthFactor(true), S_OK);
  for (const Color& c : Read(Entry(1))) ASSERT_EQ(c, (Color{0.125f, 0.125f, 0.125f, 0.125f}));
}

TEST_F(DepthFactorTest, FromTheDepthBufferWithAndWithoutReversedDepth) {
  // A render buffer with a readable depth buffer; depth can only be cleared into it here.
  effect->m_pRenderBuffer->Release();
  MakeRenderBuffer(kW, kH, DXGI_FORMAT_D32_FLOAT, PPFX::RENDERTEXTUREARRAY_FLAG_READABLE_DEPTH);
  Fill(Entry(0), colour);
  CRenderTexture* buffer = effect->m_pRenderBuffer->m_apTextureDepthTexture[0];
  PPFX::IGPUSurface* surface = effect->m_pRenderBuffer->m_apDepthStencilSurface[0];
  ASSERT_NE(buffer, nullptr);
  ASSERT_NE(surface, nullptr);
  ASSERT_NE(surface->GetD3DDepthStencilView(), nullptr);
  effect->m_pDepthFactorSource = nullptr;
  effect->m_bDepthFactorFromDepthTexture = 1;
  effect->SetRenderScenePerspectiveOffCenter(1.0f, 50.0f, 0.5f, 0.0f, 0.0f);
  effect->m_fDepthFactorReferenceDistance = 4.0f;
  // Cleared again after the new perspective and reference distance, so that the pass still uses
  // the factor conversion 2 and -0.5 placed by SetUp.
  effect->m_bParametersChanged = 0;
  const double n = 1.0, f = 50.0, k = 4.0;
  // Space 1 is 1 - k / z, and since 1 / z is linear in device depth this is linear too. With n =
  // 1, f = 50 and k = 4 the scale is 49 * 4 / 50 = 3.92 and the offset is -3. A stored 0.95 gives
  // 0.724 and the factor 0.948; read as reversed depth it becomes 0.05, which gives -2.804 and the
  // factor -6.108.
  const double scale = (f - n) * k / (n * f), offset = 1.0 - k / n;  // device depth to space 1
  for (const float stored : {0.6f, 0.95f}) {
    context->ClearDepthStencilView(surface->GetD3DDepthStencilView(), D3D11_CLEAR_DEPTH, stored, 0);
    // Confirms the input before the pass is judged: if the clear had not reached the texture that
    // is sampled, every factor below would be wrong for a reason outside the pass. The clear value
    // is a 32-bit float, so equality holds exactly.
    ASSERT_EQ(Read(buffer)[0][0], stored) << "the depth buffer holds the cleared depth";
    for (const bool reversed : {false, true}) {
      effect->m_bDepthReversed = reversed ? 1 : 0;
      effect->m_bDepthFactorWritten = 0;
      ASSERT_EQ(effect->ApplyEffects_DepthFactorAlpha(0, true, nullptr, nullptr, false, nullptr, 0, 2, 0, 0), S_OK);
      ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(31), S_OK);
      const double d = reversed ? 1.0 - stored : stored;
      const auto want = static_cast<float>(kA * (scale * d + offset) + kB);
      const std::vector<Color> got = Read(Entry(1));
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_TRUE(WithinHalfSteps(got[i][3], want, 2.0f, 1e-4f))
            << stored << (reversed ? " reversed" : "") << " texel " << i << ": " << got[i][3] << " vs " << want;
        for (int c = 0; c < 3; ++c) ASSERT_TRUE(WithinHalfSteps(got[i][c], colour[i][c], 1.0f));
      }
    }
  }
  effect->m_bDepthFactorFromDepthTexture = 0;
}

// A missing depth source is an ordinary state for this pass: it succeeds, draws nothing and leaves
// the written flag at 0. The velocity pass differs, as it returns E_FAIL when its depth is
// missing.
TEST_F(DepthFactorTest, NothingHappensWithoutADepthSource) {
  effect->m_pDepthFactorSource = nullptr;
  effect->m_bDepthFactorFromDepthTexture = 0;
  EXPECT_EQ(effect->ApplyEffects_DepthFactor(false), S_OK);
  EXPECT_EQ(effect->ApplyEffects_DepthFactorAlpha(0, true, nullptr, nullptr, false, nullptr, 0, 2, 0, 0), S_OK);
  EXPECT_EQ(effect->m_bDepthFactorWritten, 0);
  for (const Color& c : Read(Entry(1))) ASSERT_EQ(c, (Color{0.125f, 0.125f, 0.125f, 0.125f}));
}

// ---- Normals and linear depth ----

struct NormalDepthTest : ScenePassesTest {
  static constexpr float kNear = 1.0f, kFar = 100.0f, kTan = 0.5f, kAspect = 1.25f;
  static constexpr float kZ0 = 5.0f, kGx = 0.3f, kGy = -0.2f;  // the plane z = z0 + gx X + gy Y

  void SetUp() override {
    ScenePassesTest::SetUp();
    depth = Make(kW, kH, DXGI_FORMAT_R32_FLOAT);
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const double px = (x + 0.5) / kW * 2.0 - 1.0, py = 1.0 - (y + 0.5) / kH * 2.0;
        // The plane equation solved for z along the ray of a pixel, using X = px * tan * aspect *
        // z and Y = py * tan * z. The distance is 5 in the middle of the view and runs from about
        // 3.9 to about 6.8 at the corners, so the denominator stays well above zero.
        const double z = kZ0 / (1.0 - kGx * px * kTan * kAspect - kGy * py * kTan);
        depths.push_back({static_cast<float>(DeviceDepth(z, kNear, kFar)), 0.0f, 0.0f, 1.0f});
      }
    }
    Fill(depth, depths);
    effect->m_pDepthFactorSource = depth;
    effect->m_eDepthFactorSourceType = 0;
    effect->m_eDepthFactorChannel = 0;  // device depth as it is
    effect->m_initParam.m_fAspectRatio = kAspect;
    effect->SetRenderScenePerspectiveOffCenter(kNear, kFar, kTan, 0.0f, 0.0f);
    // The object releases this texture itself, so it is made with a second reference. Without it,
    // the object's release would destroy the texture before the fixture releases its own.
    target = Make(kW, kH, DXGI_FORMAT_R16G16B16A16_FLOAT, true);
    effect->m_pAmbientOcclusion_NormalDepthTexture = target;
  }
  void TearDown() override {
    if (effect != nullptr) {
      effect->m_pDepthFactorSource = nullptr;
      effect->m_AmbientOcclusion.NormalTexture = nullptr;
    }
    ScenePassesTest::TearDown();
  }
  // The linear depth the pass reads back from the stored device depth.
  double Linear(int32_t x, int32_t y) const {
    // Clamping repeats the edge texel, as the pass does when it samples past the border. At x = 0
    // the left neighbour is the pixel itself, so the difference spans one pixel but is still
    // halved, and the edge normals tilt less than the plane does.
    x = std::clamp<int32_t>(x, 0, kW - 1);
    y = std::clamp<int32_t>(y, 0, kH - 1);
    return ViewDistance(depths[y * kW + x][0], kNear, kFar);
  }

  CRenderTexture* depth = nullptr;
  CRenderTexture* target = nullptr;
  std::vector<Color> depths;
};

TEST_F(NormalDepthTest, TiltedPlaneGivesItsNormalsAndLinearDepth) {
  // Application normals for the second case: a fixed tilt, stored as n / 2 + 1/2.
  const std::array<double, 3> given = {0.36, -0.48, 0.8};
  CRenderTexture* normals = Make(kW, kH);
  Fill(normals, Color{static_cast<float>(given[0] * 0.5 + 0.5), static_cast<float>(given[1] * 0.5 + 0.5),
                      static_cast<float>(given[2] * 0.5 + 0.5), 1.0f});
  for (const bool application : {false, true}) {
    const std::string name = application ? "application normals" : "generated normals";
    // The two sources must give their own normals, while linear depth in alpha comes from the
    // depth texture in both cases. The made flag is cleared so that the second case draws.
    effect->m_AmbientOcclusion.NormalSource = application ? 1 : 0;
    effect->m_AmbientOcclusion.NormalTexture = application ? normals : nullptr;
    effect->m_AmbientOcclusion.NormalEncoding = 1;
    effect->m_bNormalAndLinearDepthMade = 0;
    ASSERT_EQ(effect->ApplyEffects_GenerateNormalAndLinearDepth(), S_OK) << name;
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(31), S_OK);
    EXPECT_EQ(effect->m_bNormalAndLinearDepthMade, 1) << name;
    const std::vector<Color> got = Read(target);
    // Pixels per view unit at the near plane: the target size over the near plane's size.
    const double fx = kW / (2.0 * kTan * kAspect * kNear), fy = kH / (2.0 * kTan * kNear);
    for (int32_t y = 0; y < static_cast<int32_t>(kH); ++y) {
      for (int32_t x = 0; x < static_cast<int32_t>(kW); ++x) {
        std::array<double, 3> n = given;
        if (!application) {
          // Central differences over one pixel, the edges repeating their last texel.
          const double dzdx = (Linear(x + 1, y) - Linear(x - 1, y)) * 0.5;
          const double dzdy = (Linear(x, y + 1) - Linear(x, y - 1)) * 0.5;
          // The slopes per pixel are scaled by 16 / 1.25 = 12.8 pixels per unit in x and 16 / 1 =
          // 16 in y, sizes taken at the near plane and not at the pixel's own depth. A slope of
          // 0.05 per pixel in x gives -0.64 before normalising. The y slope is taken down the
          // picture, so its sign follows the rows.
          n = {-dzdx * fx, -dzdy * fy, 1.0};
        }
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const Color& g = got[y * kW + x];
        for (int c = 0; c < 3; ++c) {
          const auto want = static_cast<float>(n[c] / length);
          // Half-float rounding of the result and of the stored application normal.
          ASSERT_TRUE(WithinHalfSteps(g[c], want, 3.0f, 2e-4f))
              << name << " x " << x << " y " << y << " c " << c << ": " << g[c] << " vs " << want;
        }
        const auto z = static_cast<float>(Linear(x, y));
        ASSERT_TRUE(WithinHalfSteps(g[3], z, 1.0f, 1e-4f))
            << name << " x " << x << " y " << y << ": " << g[3] << " vs " << z;
      }
    }
    std::vector<Color> shown = got;
    for (Color& c : shown) c[3] = (c[3] - 4.0f) / 3.0f;
    Picture("normal_depth_" + name, shown, kW, kH, -1.0f, 1.0f);
  }
}

TEST_F(NormalDepthTest, UnknownNormalEncodingIsRefusedAndLogged) {
  CRenderTexture* normals = Make(kW, kH);
  effect->m_AmbientOcclusion.NormalSource = 1;
  effect->m_AmbientOcclusion.NormalTexture = normals;
  effect->m_AmbientOcclusion.NormalEncoding = 2;  // neither 0 nor 1: utility mode 255
  Fill(target, Color{0.5f, 0.5f, 0.5f, 0.5f});
  // Emptied first, so that the message found below must come from this call and not from an
  // earlier failure.
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(effect->ApplyEffects_GenerateNormalAndLinearDepth(), E_INVALIDARG);
  EXPECT_NE(Win32Testing::GetDebugOutput().find(
                "CPostEffect::ApplyEffects_GenerateNormalAndLinearDepth(): "
                "pTexUtil->DrawRectGPU_GenerateNormalAndLinearDepth() failed (0x80070057: E_INVALIDARG).\n"),
            std::string::npos)
      << Win32Testing::GetDebugOutput();
  EXPECT_EQ(effect->m_bNormalAndLinearDepthMade, 0);
  ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(31), S_OK);
  // The refusal has to come before any drawing, so the target keeps its 0.5 throughout.
  for (const Color& c : Read(target)) ASSERT_EQ(c, (Color{0.5f, 0.5f, 0.5f, 0.5f}));
  // No destination.
  effect->m_AmbientOcclusion.NormalSource = 0;
  effect->m_pAmbientOcclusion_NormalDepthTexture = nullptr;
  EXPECT_LT(effect->ApplyEffects_GenerateNormalAndLinearDepth(), 0);
  // The object's pointer to the target was just cleared, so the object will no longer release the
  // second reference. The test does it here; otherwise the fixture's last release would not reach
  // zero.
  target->Release();
}

// ---- Ambient occlusion ----

struct OcclusionTest : ScenePassesTest {
  void SetUp() override {
    ScenePassesTest::SetUp();
    MakeRenderBuffer();
    effect->SetRenderScenePerspectiveOffCenter(1.0f, 100.0f, 0.5f, 0.0f, 0.0f);
    // A plane facing the camera at distance 10: normal (0, 0, 1), depth (z - near) / (far - near).
    normalDepth = Make(kW, kH, DXGI_FORMAT_R16G16B16A16_FLOAT, true);
    Fill(normalDepth, Color{0.0f, 0.0f, 1.0f, 9.0f / 99.0f});
    effect->m_pAmbientOcclusion_NormalDepthTexture = normalDepth;
    // The reduction goes down in two steps, first the height to 16 x 8 and then the width to 8 x
    // 8. These members are made with a second reference because the object releases them itself.
    effect->m_pAmbientOcclusion_NormalDepthTexture_ReducedVertical =
        Make(kW, kH / 2, DXGI_FORMAT_R16G16B16A16_FLOAT, true);
    effect->m_pAmbientOcclusion_NormalDepthTexture_Reduced = Make(kW / 2, kH / 2, DXGI_FORMAT_R16G16B16A16_FLOAT, true);
    effect->m_pAmbientOcclusion_Result_Reduced = Make(kW / 2, kH / 2, DXGI_FORMAT_R32_FLOAT, true);
    effect->m_pAmbientOcclusion_Result_Reduced2 = Make(kW / 2, kH / 2, DXGI_FORMAT_R32_FLOAT, true);
    effect->m_pAmbientOcclusion_Result_ReducedVertical = Make(kW / 2, kH / 2, DXGI_FORMAT_R32_FLOAT, true);
    effect->m_AmbientOcclusion.P[3] = 1.0f;  // contrast exponent 1, so that occlusion would show
    // Output = colour x occlusion: no constant term, the mask vectors neutral.
    std::fill(std::begin(effect->m_AmbientOcclusion.Vector), std::end(effect->m_AmbientOcclusion.Vector), 0.0f);
    // The plan names render buffer entries by index: colour is read from entry 1 and, when no
    // surface is given, the result goes to entry 2.
    effect->m_PassPlan.AmbientOcclusionSource = 1;
    effect->m_PassPlan.AmbientOcclusionDestination = 2;
    colour = Pattern(kW, kH);
    Fill(Entry(1), colour);
  }
  // Gathers the three intermediate results so that they can be marked before a case and checked
  // after it in one loop.
  std::vector<CRenderTexture*> Results() const {
    return {effect->m_pAmbientOcclusion_Result_Reduced, effect->m_pAmbientOcclusion_Result_Reduced2,
            effect->m_pAmbientOcclusion_Result_ReducedVertical};
  }
  CRenderTexture* normalDepth = nullptr;
  std::vector<Color> colour;
};

TEST_F(OcclusionTest, ReachesTheUtilityWithItsTexturesAndAppliesToTheColour) {
  const Color marker{0.25f, 0.25f, 0.25f, 0.25f};
  struct Case {
    const char* name;
    bool switchOn;
    bool force;
    bool toSurface;
    bool drawn;
  };
  // Either the frame's switch or the force argument is enough to run the pass. With neither, it
  // still returns S_OK and leaves the results and both possible destinations alone.
  const Case cases[] = {
      {"switch off", false, false, false, false},
      {"frame pass", true, false, false, true},
      {"forced stand-alone", false, true, false, true},
      {"into a surface", true, false, true, true},
  };
  for (const Case& k : cases) {
    for (CRenderTexture* t : Results()) Fill(t, marker);
    Fill(Entry(2), marker);
    Fill(Entry(3), marker);
    effect->m_bApplyAmbientOcclusion = k.switchOn ? 1 : 0;
    // A null surface sends the result to the entry named by the plan. A given surface takes its
    // place, and then entry 2 must keep its marker.
    PPFX::IGPUSurface* surface = k.toSurface ? Entry(3)->GetAlternateSurface(0) : nullptr;
    EXPECT_EQ(effect->ApplyEffects_AmbientOcclusion(Entry(1), surface, 0, k.force), S_OK) << k.name;
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(31), S_OK);
    // The occlusion chain: the first result holds the level's occlusion and, in the third
    // reduced place, the vertical blur; the second the horizontal blur; the reduced-vertical
    // result the upsampling. A facing plane is unoccluded: 1 throughout.
    for (CRenderTexture* t : Results()) {
      for (const Color& c : Read(t)) {
        ASSERT_EQ(c[0], k.drawn ? 1.0f : marker[0]) << k.name;
      }
    }
    CRenderTexture* written = k.toSurface ? Entry(3) : Entry(2);
    CRenderTexture* untouched = k.toSurface ? Entry(2) : Entry(3);
    const std::vector<Color> got = Read(written);
    for (size_t i = 0; i < got.size(); ++i) {
      for (int c = 0; c < 4; ++c) {
        // The occlusion is 1 everywhere, so colour times occlusion is the colour itself, alpha
        // included. A darker result would mean the facing plane was taken for occluded.
        const float want = k.drawn ? colour[i][c] : marker[c];
        ASSERT_TRUE(WithinHalfSteps(got[i][c], want, 1.0f))
            << k.name << " texel " << i << " channel " << c << ": " << got[i][c] << " vs " << want;
      }
    }
    for (const Color& c : Read(untouched)) ASSERT_EQ(c, marker) << k.name;
    if (k.drawn) Picture(std::string("occlusion_") + k.name, got, kW, kH);
  }
}

// ---- Temporal anti-aliasing ----

struct TemporalTest : ScenePassesTest {
  void SetUp() override {
    ScenePassesTest::SetUp();
    MakeRenderBuffer();
    effect->SetRenderScenePerspectiveOffCenter(1.0f, 100.0f, 0.5f, 0.0f, 0.0f);
    histories[0] = Make(kW, kH);
    effect->m_nEffectViews = 1;
    effect->m_iActiveView = 0;
    // The per-view arrays are members of the fixture, with room for one view, which is why the
    // view count is 1 and the active view 0. The shared TearDown sets these pointers to null
    // before the object goes, so it does not act on memory it does not own.
    effect->m_ppTemporalAntialias_History = histories;
    effect->m_pfTemporalAntialiasWeight0 = weight0;
    effect->m_pfTemporalAntialiasWeight1 = weight1;
    effect->m_pfTemporalAntialiasLuminanceScale = luminance;
    effect->m_pTemporalAntialiasRecord = records;
    effect->m_PassPlan.TemporalSource = 1;
    effect->m_PassPlan.TemporalDestination = 2;
    effect->m_bApplyTemporalAntialias = 1;
    velocity = Make(kW, kH);
    // Zero velocity makes each pixel look up the history at its own place, so the expected blend
    // needs no resampling.
    Fill(velocity, Color{0.0f, 0.0f, 0.0f, 0.0f});
    effect->m_Velocity.Target = velocity;
    frame = Pattern(kW, kH);
  }
  void TearDown() override {
    if (effect != nullptr) {
      effect->m_pDepthFactorSource = nullptr;
    }
    ScenePassesTest::TearDown();
  }

  CRenderTexture* histories[1] = {};
  float weight0[1] = {1.0f};
  float weight1[1] = {1.0f};
  float luminance[1] = {1.0f};
  CPostEffect::TemporalAntialiasRecord records[1] = {};
  CRenderTexture* velocity = nullptr;
  std::vector<Color> frame;
};

TEST_F(TemporalTest, EqualFrameAndHistoryGiveTheFrame) {
  CRenderTexture* depth = Make(kW, kH, DXGI_FORMAT_R32_FLOAT);
  Fill(depth, Color{0.95f, 0.0f, 0.0f, 1.0f});
  for (const int32_t mode : {0, 1, 2}) {
    effect->m_iTemporalAntialiasMode = mode;
    // Depth is lent to the object for mode 2 alone; the other two modes have to work without it.
    effect->m_pDepthFactorSource = mode == 2 ? depth : nullptr;
    effect->m_eDepthFactorSourceType = 0;
    Fill(Entry(1), frame);
    Fill(histories[0], frame);
    Fill(Entry(2), Color{0.0f, 0.0f, 0.0f, 0.0f});
    weight0[0] = weight1[0] = 0.5f;  // below 1: the history takes part
    EXPECT_EQ(effect->ApplyEffects_TemporalAntialias(), S_OK) << mode;
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(31), S_OK);
    const std::vector<Color> got = Read(Entry(2));
    const std::vector<Color> history = Read(histories[0]);
    // The depth-aware form carries the pixel's linear depth in alpha for the next frame.
    const int channels = mode == 2 ? 3 : 4;
    for (size_t i = 0; i < got.size(); ++i) {
      for (int c = 0; c < channels; ++c) {
        ASSERT_TRUE(WithinHalfSteps(got[i][c], frame[i][c], 1.0f, 1e-4f))
            << "mode " << mode << " texel " << i << " channel " << c << ": " << got[i][c] << " vs " << frame[i][c];
        // The history must equal the output bit for bit, not just within the tolerance, because
        // the next frame continues from exactly what was shown. The blend of equal inputs is w a +
        // (1 - w) a = a for any weight, so the result is the frame in every mode.
        ASSERT_EQ(history[i][c], got[i][c]) << "the result becomes the history";
      }
    }
    Picture("temporal_equal_mode" + std::to_string(mode), got, kW, kH);
  }
}

TEST_F(TemporalTest, HistoryFollowsTheChangeOfLuminanceScale) {
  // Without velocity the pass blends w x frame + (1 - w) x ratio x history.
  effect->m_iTemporalAntialiasMode = 0;
  struct Case {
    const char* name;
    float scene;
    float snapshot;
    float ratio;
  };
  // The ratio is the scene's scale over the snapshot taken when the history was written. A
  // snapshot of 0 means there is nothing to compare with, so the ratio falls back to 1 and the
  // division by zero is avoided.
  const Case cases[] = {
      {"unchanged", 1.0f, 1.0f, 1.0f},
      {"doubled", 2.0f, 1.0f, 2.0f},
      {"history never stamped", 2.0f, 0.0f, 1.0f},
  };
  for (const Case& k : cases) {
    effect->m_fRenderSceneLuminanceScale = k.scene;
    luminance[0] = k.snapshot;
    // The pass lowers the weights as it runs, so they are set again for each case. The blend uses
    // the weight as it was before that step: the expected values are built with 0.5, not with the
    // 1/3 that follows it.
    weight0[0] = weight1[0] = 0.5f;
    Fill(Entry(1), Color{0.2f, 0.4f, 0.1f, 1.0f});
    Fill(histories[0], Color{0.3f, 0.1f, 0.2f, 1.0f});
    EXPECT_EQ(effect->ApplyEffects_TemporalAntialias(), S_OK);
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(31), S_OK);
    // With the doubled scale, red becomes 0.5 * 0.2 + 0.5 * 2 * 0.3 = 0.4, against 0.25 when the
    // scale is unchanged. Alpha stays at 1 in both cases, so the ratio is applied to the colour
    // and not to the alpha.
    const Color want{0.5f * 0.2f + 0.5f * k.ratio * 0.3f, 0.5f * 0.4f + 0.5f * k.ratio * 0.1f,
                     0.5f * 0.1f + 0.5f * k.ratio * 0.2f, 1.0f};
    for (const Color& g : Read(Entry(2))) {
      for (int c = 0; c < 4; ++c) {
        ASSERT_TRUE(WithinHalfSteps(g[c], want[c], 2.0f))
            << k.name << " channel " << c << ": " << g[c] << " vs " << want[c];
      }
    }
    EXPECT_EQ(luminance[0], k.scene) << k.name << ": the snapshot follows the scene";
  }
}

TEST_F(TemporalTest, WeightsShrinkTowardsTheirFloorsOverFiveFrames) {
  effect->m_iTemporalAntialiasMode = 0;
  struct Case {
    float t1;
    float t2;
    float floor;  // of the second weight
  };
  // The second weight stops at t2 when t2 lies in (0, 1], and otherwise at t1 to the power 0.7,
  // which is about 0.123 for 0.05 and about 0.527 for 0.4. The value 1.0 is the inclusive end of
  // the range and keeps the second weight at 1.
  const Case cases[] = {
      {0.05f, 0.5f, 0.5f},
      {0.05f, 1.0f, 1.0f},
      {0.05f, 0.0f, std::pow(0.05f, 0.7f)},  // t2 outside (0, 1]
      {0.05f, 1.5f, std::pow(0.05f, 0.7f)},
      {0.4f, -0.2f, std::pow(0.4f, 0.7f)},
  };
  for (const Case& k : cases) {
    effect->m_afTemporalAntialias[0] = k.t1;
    effect->m_afTemporalAntialias[1] = k.t2;
    weight0[0] = weight1[0] = 1.0f;
    // Cleared so that the comparison at the end of the case proves that the pass stored the
    // conversion during these five frames.
    records[0] = {};
    float w = 1.0f, s = 1.0f;
    for (int frameIndex = 1; frameIndex <= 5; ++frameIndex) {
      EXPECT_EQ(effect->ApplyEffects_TemporalAntialias(), S_OK);
      // The step 1 / (1 / w + 1) gives 1/2, 1/3, 1/4, 1/5 and 1/6 from a start of 1, an even
      // average over the frames seen so far. With t1 = 0.4 the second frame's 1/3 is lifted to
      // 0.4, and the weight stays there because 1 / (2.5 + 1) is again below it.
      w = std::max(k.t1, 1.0f / (1.0f / w + 1.0f));
      s = std::max(1.0f / (1.0f / s + 1.0f), k.floor);
      EXPECT_FLOAT_EQ(weight0[0], w) << "t1 " << k.t1 << " t2 " << k.t2 << " frame " << frameIndex;
      EXPECT_FLOAT_EQ(weight1[0], s) << "t1 " << k.t1 << " t2 " << k.t2 << " frame " << frameIndex;
    }
    // After five frames: 1/6 or t1; the second weight at its floor unless 1/6 is above it.
    EXPECT_FLOAT_EQ(weight0[0], std::max(k.t1, 1.0f / 6.0f));
    EXPECT_FLOAT_EQ(weight1[0], std::max(1.0f / 6.0f, k.floor));
    float conversion[4];
    // The snapshot is compared with the conversion from space 2 to device depth, the same factors
    // that serve the work entry's alpha as a depth source. Equality is exact because both come
    // from one calculation with unchanged inputs.
    ASSERT_EQ(effect->GetDepthConvertFactors(conversion, 2, 0, 1.0f, 0.0f), S_OK);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(records[0].Values[i], conversion[i]) << "the depth-conversion snapshot";
  }
  // Off: nothing changes.
  effect->m_bApplyTemporalAntialias = 0;
  // Starting from 1, a pass that ran would leave 1/2 in the first weight, so an unchanged 1 shows
  // that the disabled pass returns success without touching the weights.
  weight0[0] = weight1[0] = 1.0f;
  EXPECT_EQ(effect->ApplyEffects_TemporalAntialias(), S_OK);
  EXPECT_EQ(weight0[0], 1.0f);
  EXPECT_EQ(weight1[0], 1.0f);
}

}  // namespace
}  // namespace scenepasses
