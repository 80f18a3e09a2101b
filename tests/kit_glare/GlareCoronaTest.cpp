// The light shaft's corona in a glare frame: the ring is the light's own, so it scales with the
// shaft's colour and the glare strength and vanishes with a masked light; and a shaft whose corona
// cannot run is drawn anew without it (or left black), so that the composite never adds the
// shaft of an earlier frame where the light was.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "GlareShaftFixture.h"

#define PPFX_SOURCE_FILE "GlareCoronaTest.cpp"

namespace glare_corona_test {

namespace {

using namespace PPFX;
using glare::Image;

constexpr float kPi = 3.1415927f;
constexpr float kWhite[4] = {1, 1, 1, 1};

struct GlareCoronaTest : glare::GlareShaftPixelTest {
  static constexpr uint32_t N = GlareShaftPixelTest::N;
  // One shaft with a corona: strength 0.5, half-width 0.5, exponent 1, K pi/12 (at the glare's
  // field of view pi/4 a ring of 128 / (24 tan(pi/8)) = 12.9 texels).
  void CreateWithCorona() {
    Create();
    ASSERT_EQ(glare->SetLightShaftShape(0, 0.5f, kPi / 12.0f, 0.5f, 1.0f, kWhite), S_OK);
    glare->m_nActiveLightShafts = 1;
  }
  void MoveLight(float x, float y) {
    const float at[2] = {x, y};
    ASSERT_EQ(glare->SetLightShaftScreenPosition(0, at), S_OK);
  }
  // A black scene with a bright disc (radius 3 texels) at the light's screen position.
  CRenderTexture* SceneWithLightAt(float x, float y) {
    Image scene(size_t{N} * N, Color{0, 0, 0, 0});
    const float cx = x * N, cy = y * N;
    for (uint32_t j = 0; j < N; ++j) {
      for (uint32_t i = 0; i < N; ++i) {
        if (std::hypot(i + 0.5f - cx, j + 0.5f - cy) <= 3.0f) scene[j * N + i] = Color{50, 50, 50, 0};
      }
    }
    return Half16(scene, N, N);
  }
  // The shaft's distance from the light in ring radii.
  static float Radius(int x, int y) {
    const float ring = N / (24.0f * std::tan(kPi / 8.0f));
    return std::hypot(x + 0.5f - 0.25f * N, y + 0.5f - 0.5f * N) / ring;
  }
};

// The whole shaft, ring included, follows the shaft's colour and the glare strength.
TEST_F(GlareCoronaTest, RingScalesWithTheLightAndTheGlareStrength) {
  CreateWithCorona();
  MoveLight(0.25f, 0.5f);
  CRenderTexture* scene = SceneWithLightAt(0.25f, 0.5f);
  ASSERT_EQ(Generate(scene), S_OK);
  const Image base = Read(glare->m_pLightShaftResult, "glare_corona_base");
  // Without the corona, to find the ring: what the corona adds at its radius.
  ASSERT_EQ(glare->SetLightShaftShape(0, 0.0f, kPi / 12.0f, 0.5f, 1.0f, kWhite), S_OK);
  ASSERT_EQ(Generate(scene), S_OK);
  const Image plain = Read(glare->m_pLightShaftResult, "glare_corona_none");
  float ring = 0.0f, shaftAtRing = 0.0f;
  for (uint32_t i = 0; i < base.size(); ++i) {
    if (std::fabs(Radius(i % N, i / N) - 1.0f) > 0.1f) continue;
    ring = std::max(ring, base[i][1] - plain[i][1]);
    shaftAtRing = std::max(shaftAtRing, plain[i][1]);
  }
  // The ring stands out of the shaft at its radius, so a ring that kept its strength would show.
  ASSERT_GT(ring, 0.1f);
  ASSERT_GT(ring, 10.0f * shaftAtRing);
  ASSERT_EQ(glare->SetLightShaftShape(0, 0.5f, kPi / 12.0f, 0.5f, 1.0f, kWhite), S_OK);

  struct Case {
    const char* what;
    float strength, colour, factor;
  } cases[] = {
      {"glare strength 0.2", 0.2f, 1.0f, 0.2f},
      {"the light twice as bright", 1.0f, 2.0f, 2.0f},
      {"both", 0.2f, 2.0f, 0.4f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const float colour[4] = {c.colour, c.colour, c.colour, c.colour};
    ASSERT_EQ(glare->SetLightShaftSource(0, colour, 1.0f, 0.0f, 1.0f, 10.0f, 0.0f, 0.0f), S_OK);
    ASSERT_EQ(Generate(scene, c.strength), S_OK);
    const Image got = Read(glare->m_pLightShaftResult, "glare_corona_scaled");
    for (uint32_t i = 0; i < got.size(); ++i) {
      for (int ch = 0; ch < 4; ++ch) {
        const float want = c.factor * base[i][ch];
        ASSERT_NEAR(got[i][ch], want, 1e-4f + 3e-3f * want) << i % N << ", " << i / N << " channel " << ch;
      }
    }
  }
}

// A light the mask takes nothing of (a mask vector of 0, or a mask threshold above the light) gives
// no shaft and no ring; the same light unmasked gives both.
TEST_F(GlareCoronaTest, MaskedOffLightGivesNoShaftAndNoRing) {
  struct Case {
    const char* what;
    float vector, threshold;
    bool lit;
  } cases[] = {
      {"unmasked", 1.0f, 0.0f, true},
      {"mask vector 0", 0.0f, 0.0f, false},
      {"mask threshold above the light", 1.0f, 1000.0f, false},
  };
  CreateWithCorona();
  MoveLight(0.25f, 0.5f);
  CRenderTexture* scene = SceneWithLightAt(0.25f, 0.5f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const float vector[4] = {c.vector, c.vector, c.vector, 0.0f};
    ASSERT_EQ(glare->SetLightShaftMaskVector(0, vector), S_OK);
    ASSERT_EQ(glare->SetLightShaftSource(0, kWhite, 1.0f, c.threshold, 1.0f, 10.0f, 0.0f, 0.0f), S_OK);
    ASSERT_EQ(Generate(scene), S_OK);
    const Image got = Read(glare->m_pLightShaftResult, "glare_corona_masked");
    float ring = 0.0f, most = 0.0f;
    for (uint32_t i = 0; i < got.size(); ++i) {
      for (int ch = 0; ch < 3; ++ch) {
        most = std::max(most, got[i][ch]);
        if (std::fabs(Radius(i % N, i / N) - 1.0f) < 0.1f) ring = std::max(ring, got[i][ch]);
      }
    }
    if (c.lit) {
      EXPECT_GT(ring, 0.01f);
    } else {
      EXPECT_EQ(most, 0.0f);
    }
  }
}

// Frame 1 draws the shaft and its ring at (0.25, 0.5); in frame 2 the light has moved to
// (0.75, 0.5) and the corona cannot run. The shaft is drawn there without its ring, or left black
// when its passes have nowhere to go: never frame 1's shaft.
TEST_F(GlareCoronaTest, ShaftWhoseCoronaCannotRunIsNotKeptFromTheLastFrame) {
  enum class Fault { kRingScaleZero, kNoCoronaTechnique, kNoPingPong };
  struct Case {
    const char* what;
    Fault fault;
    float streakLength;
    bool drawn;  // the shaft without its ring; else black
  } cases[] = {
      {"K 0", Fault::kRingScaleZero, 1.0f, true},
      {"no corona technique", Fault::kNoCoronaTechnique, 1.0f, true},
      {"no ping-pong textures, several passes", Fault::kNoPingPong, 1.0f, false},
      {"no ping-pong textures, one pass", Fault::kNoPingPong, 0.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CreateWithCorona();
    ASSERT_EQ(glare->SetLightShaftSource(0, kWhite, c.streakLength, 0.0f, 1.0f, 10.0f, 0.0f, 0.0f), S_OK);
    MoveLight(0.25f, 0.5f);
    ASSERT_EQ(Generate(SceneWithLightAt(0.25f, 0.5f)), S_OK);
    const Image first = Read(glare->m_pLightShaftResult, "glare_corona_frame1");
    float lit = 0.0f;
    for (const Color& t : first) lit = std::max(lit, t[0]);
    ASSERT_GT(lit, 0.0f);

    MoveLight(0.75f, 0.5f);
    CRenderTextureArray* pingPong = glare->m_pStarGeneration;
    const uint32_t corona = util->m_shaderSet.tech_Corona;
    switch (c.fault) {
      case Fault::kRingScaleZero:
        ASSERT_EQ(glare->SetLightShaftShape(0, 0.5f, 0.0f, 0.5f, 1.0f, kWhite), S_OK);
        break;
      case Fault::kNoCoronaTechnique:
        util->m_shaderSet.tech_Corona = 0;
        break;
      case Fault::kNoPingPong:
        glare->m_pStarGeneration = nullptr;
        break;
    }
    const HRESULT hr = Generate(SceneWithLightAt(0.75f, 0.5f));
    const Image mask = Read(glare->m_pLightShaftBlurSource, "glare_corona_mask2");
    const Image second = Read(glare->m_pLightShaftResult, "glare_corona_frame2");
    GlareShaftPlan plan;
    glare->PlanShaft(0, &plan);
    glare->m_pStarGeneration = pingPong;
    util->m_shaderSet.tech_Corona = corona;
    ASSERT_EQ(hr, S_OK);
    if (c.drawn) {
      ExpectInterior(second, Apply(mask, plan), N, N, 0, 2e-4f, c.what);
    } else {
      for (const Color& t : second) ASSERT_EQ(t, (Color{0, 0, 0, 0}));
    }
    EXPECT_EQ(glare->Release(), 0);
    glare = nullptr;
  }
}

}  // namespace

}  // namespace glare_corona_test
