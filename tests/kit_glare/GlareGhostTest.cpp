// Lens ghosts: the generators against an independent computation, the two layouts by tables, and
// on the software device the ghost entries against the ghost passes run with the planned layout.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../kit_texutil_filter/FilterFixture.h"
#include "GPUGlareDef.h"
#include "GPURenderGlare.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"

#define PPFX_SOURCE_FILE "GlareGhostTest.cpp"

namespace {

using namespace PPFX;
using filter::FilterTest;
using glare::Image;

// The generator written the long way: 64-bit arithmetic, the sign copied by hand.
struct Reference {
  uint64_t x, y, z, w;
  uint32_t Next() {
    const uint64_t t = (x ^ (x << 11)) & 0xffffffffull;
    const uint64_t tArith = (t >> 8) | ((t & 0x80000000ull) != 0 ? 0xff000000ull : 0ull);
    x = y;
    y = z;
    z = w;
    w = (w ^ (w >> 19) ^ t ^ tArith) & 0xffffffffull;
    return static_cast<uint32_t>(w);
  }
};

GlareGhostInput Input() {
  GlareGhostInput in{};
  in.fSizeVariation = 1.0f;
  in.nLevels = 8;
  in.fFalloffBase = 1.0f;
  in.fSecondFalloffBase = 1.0f;
  in.fGhostLuminance = 2.0f;
  in.fGhostLevelGain = 1.0f;
  in.fDistanceScale = 0.02f;
  in.fBloomLuminance = 1.0f;
  const float flare[4] = {0.2f, 0.2f, 1.0f, 0.0f}, ghost[4] = {0.2f, 0.5f, 1.0f, 0.0f};
  std::memcpy(in.afFlareColor, flare, sizeof(flare));
  std::memcpy(in.afFlareGhostColor, ghost, sizeof(ghost));
  in.fFlareIntensity = 1.0f;
  in.fFlareGhostIntensity = 1.0f;
  return in;
}

TEST(GlareGhostPlanTest, GeneratorsAndSizesFollowTheSeeds) {
  Reference r1{0x47db4eb0u, 0x8979c4d7u, 0xa533a50cu, 0x3c169c8au};
  Reference r2{0xe5bcaa48u, 0xe69e5299u, 0xf0e100c5u, 0xff994422u};
  uint32_t s1[4] = {0x47db4eb0u, 0x8979c4d7u, 0xa533a50cu, 0x3c169c8au};
  for (int i = 0; i < 64; ++i) ASSERT_EQ(GlareXorshift128(s1), r1.Next()) << i;
  // A state whose t has the sign bit set, so the two shifts differ.
  uint32_t s3[4] = {0x90000000u, 1u, 2u, 0x80000000u};
  Reference r3{0x90000000u, 1u, 2u, 0x80000000u};
  for (int i = 0; i < 8; ++i) ASSERT_EQ(GlareXorshift128(s3), r3.Next()) << i;

  r1 = {0x47db4eb0u, 0x8979c4d7u, 0xa533a50cu, 0x3c169c8au};
  GlareGhostStagePlan one, two;
  GlarePlanGhost(Input(), &one, &two);
  for (int i = 0; i < 8; ++i) {
    const double u = static_cast<double>(r1.Next() & 0x7fffffffu) / 2147483648.0 * 2.0 - 1.0;
    const double r = u < 0 ? -0.5 * std::sqrt(-u) : std::sqrt(u);
    EXPECT_NEAR(one.afGhost[i][1], std::pow(2.5, r), 1e-5) << i;
    const double u2 = static_cast<double>(r2.Next() & 0x7fffffffu) / 2147483648.0 * 3.14159265358979 / 2;
    EXPECT_NEAR(two.afGhost[i][1], std::pow(2.0, std::sin(u2) * std::sin(u2)), 1e-5) << i;
  }
  // The same layout on every call.
  GlareGhostStagePlan again1, again2;
  GlarePlanGhost(Input(), &again1, &again2);
  EXPECT_EQ(std::memcmp(&one, &again1, sizeof(one)), 0);
  EXPECT_EQ(std::memcmp(&two, &again2, sizeof(two)), 0);

  // Size variation 0: every size 1 and the distance scale not doubled.
  GlareGhostInput in = Input();
  in.fSizeVariation = 0.0f;
  GlarePlanGhost(in, &one, &two);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(one.afGhost[i][1], 1.0f);
    EXPECT_EQ(two.afGhost[i][1], 1.0f);
  }
  EXPECT_FLOAT_EQ(one.fDistanceScale, 0.02f);
  GlarePlanGhost(Input(), &one, &two);
  EXPECT_FLOAT_EQ(one.fDistanceScale, 0.04f);
}

TEST(GlareGhostPlanTest, StageOneScalesTurnWithTheViewAndLevelsDimBeyondTheLast) {
  GlareGhostStagePlan one, two;
  GlarePlanGhost(Input(), &one, &two);
  const float still[8] = {-0.33f, -0.56f, -0.75f, -0.8f, -0.80326f, -0.25f, -0.48816f, -1.0f};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(one.afGhost[i][0], still[i], 1e-5f) << i;
  GlareGhostInput in = Input();
  in.fViewRotation = 0.5f;
  GlareGhostStagePlan turned, unused;
  GlarePlanGhost(in, &turned, &unused);
  for (int i = 0; i < 8; ++i) {
    const bool moves = i == 1 || i == 3 || i == 4 || i == 6;
    EXPECT_EQ(turned.afGhost[i][0] != one.afGhost[i][0], moves) << i;
    EXPECT_GE(turned.afGhost[i][0], -1.0f) << i;
  }
  EXPECT_NEAR(turned.afGhost[3][0], std::max(-0.4f * (std::cos(0.35f) * 0.5f + 1.5f), -1.0f), 1e-6f);

  // Level offsets and their weights: B = 2, B2 = 1.5; level l weighs 1 / 3^l, and each level
  // asked for beyond the last dims by 4.
  struct Case {
    int offset;
    bool distance;
    int levels[4];
    float weights[4];  // colours 1, 4, 6, 8 (the last with its 0.3333)
  } cases[] = {
      {0, false, {0, 1, 2, 2}, {1.0f, 1 / 3.0f, 1 / 9.0f, 0.3333f / 9}},
      {6, false, {6, 7, 7, 7}, {1 / 729.0f, 1 / 2187.0f, 0.25f / 2187, 0.25f * 0.3333f / 2187}},
      {7, false, {7, 7, 7, 7}, {1 / 2187.0f, 0.25f / 2187, 0.0625f / 2187, 0.0625f * 0.3333f / 2187}},
      // With the distance scale: the source, the level at offset 1 twice without the 4^ term.
      {7, true, {-1, 7, 7, 7}, {1.0f, 1 / 2187.0f, 1 / 2187.0f, 0.0625f * 0.3333f / 2187}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << (c.distance ? " distance" : ""));
    in = Input();
    in.nLevelOffset = c.offset;
    in.bDistanceScale = c.distance;
    in.fFalloffBase = 2.0f;
    in.fSecondFalloffBase = 1.5f;
    GlarePlanGhost(in, &one, &two);
    for (int k = 0; k < 4; ++k) {
      if (c.levels[k] < 0) {
        EXPECT_EQ(one.aInput[k].kind, GlareGhostSourceKind::kSourceEntry2);
      } else {
        EXPECT_EQ(one.aInput[k].level, c.levels[k]) << k;
      }
    }
    const float base[4] = {1.0f * 0.05f, 1.0f * 0.05f, 0.45f * 0.05f, 3.5f * 0.05f};  // red of colours 1, 4, 6, 8
    const int colour[4] = {0, 3, 5, 7};
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(one.afColor[colour[k]][0], base[k] * c.weights[k], 1e-6f * base[k] + 1e-9f) << k;
    }
  }
}

TEST(GlareGhostPlanTest, StageTwoColumnsAndTheFlareGhost) {
  // Level offset 1 of 8 levels, B = B2 = 1, gain 2: g = 2.828^(3 - 1) = 8 at offset 2.
  GlareGhostInput in = Input();
  in.nLevelOffset = 1;
  in.fGhostLevelGain = 2.0f;
  GlareGhostStagePlan one, two;
  GlarePlanGhost(in, &one, &two);
  const float G = 2.0f, g = 2.828f * 2.828f;
  EXPECT_EQ(two.aInput[0].kind, GlareGhostSourceKind::kGhostEntry1);
  EXPECT_EQ(two.aInput[1].level, 3);
  EXPECT_EQ(two.aInput[2].level, 1);
  const float scalesWithout[8] = {1.0f, 0.2f, -0.3f, -1.0f, -7.0f, 4.0f, 2.0f, -1.6f};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(two.afGhost[i][0], scalesWithout[i]) << i;
  EXPECT_NEAR(two.afColor[0][2], 1.5f * G, 1e-5f);
  EXPECT_NEAR(two.afColor[4][2], 0.16f * G * g, 1e-4f);
  EXPECT_NEAR(two.afColor[5][0], 0.014f * G * g, 1e-5f);
  EXPECT_NEAR(two.afColor[7][0], 0.01f * G, 1e-7f);

  in.bDistanceScale = true;
  GlarePlanGhost(in, &one, &two);
  EXPECT_EQ(two.afGhost[4][0], -1.0f);
  EXPECT_EQ(two.afGhost[5][0], -3.0f);
  EXPECT_EQ(two.aInput[1].level, 1);
  EXPECT_NEAR(two.afColor[4][2], 0.16f * G * 8, 1e-4f);
  EXPECT_NEAR(two.afColor[5][0], 0.014f * G * 2, 1e-6f);

  // The flare ghost: the bloom result and the flare result replace inputs 2 and 3.
  in.bFlareGhost = true;
  in.fBloomLuminance = 2.0f;
  GlarePlanGhost(in, &one, &two);
  EXPECT_EQ(two.aInput[1].kind, GlareGhostSourceKind::kBloomResult);
  EXPECT_EQ(two.aInput[2].kind, GlareGhostSourceKind::kFlareResult);
  const float ghosts[4][2] = {{-1.0f, 0.0f}, {-1.8f, 0.98f}, {-1.8f, 0.98f}, {-1.0f, 0.0f}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(two.afGhost[4 + k][0], ghosts[k][0]) << k;
    EXPECT_EQ(two.afGhost[4 + k][3], ghosts[k][1]) << k;
  }
  // D = 1 (flare blue), F = 1 (ghost blue): A = (0.1299, 0.09806, 0.6682) x 0.25, Bv = (...) x 0.03125.
  EXPECT_NEAR(two.afColor[4][0], 2.0f * 0.267f * 0.03125f, 1e-6f);
  EXPECT_NEAR(two.afColor[5][2], 1.6f * 0.6682f * 0.25f * 1.5f, 1e-6f);
  EXPECT_NEAR(two.afColor[6][1], 2.0f * 0.09806f * 0.25f, 1e-6f);
  EXPECT_NEAR(two.afColor[7][1], 0.5f * 0.5f, 1e-6f);
  // Without the distance scale: quarter and half weights, colour 6 also times k2 x g.
  in.bDistanceScale = false;
  GlarePlanGhost(in, &one, &two);
  EXPECT_NEAR(two.afColor[4][0], 0.5f * 0.267f * 0.03125f, 1e-6f);
  EXPECT_NEAR(two.afColor[5][2], 0.4f * 0.6682f * 0.25f * 1.5f * g, 1e-5f);
  EXPECT_NEAR(two.afColor[7][1], 0.25f * 0.5f, 1e-6f);
  // No bloom luminance: only the flare result and ghost 8 change.
  in.fBloomLuminance = 0.0f;
  GlarePlanGhost(in, &one, &two);
  EXPECT_EQ(two.aInput[1].level, 3);
  EXPECT_EQ(two.afGhost[4][0], -7.0f);
  EXPECT_EQ(two.aInput[2].kind, GlareGhostSourceKind::kFlareResult);
}

struct GlareGhostPixelTest : FilterTest {
  void TearDown() override {
    if (glare != nullptr) {
      EXPECT_EQ(glare->Release(), 0);
    }
    FilterTest::TearDown();
  }
  CRenderGlare* glare = nullptr;
};

// The ghost entries are what the ghost passes draw for the planned layouts, for the view turned
// and not, with and without the flare ghost.
TEST_F(GlareGhostPixelTest, EntriesAreThePassesOfThePlannedLayouts) {
  constexpr uint32_t N = 128;
  Image scene(size_t{N} * N, Color{0, 0, 0, 0});
  scene[40 * N + 44] = Color{1000, 1000, 1000, 0};
  CRenderTexture* sceneTexture = Half16(scene, N, N);
  GLARE_INITPARAM p;
  p.uiWidth = N;
  p.uiHeight = N;
  p.uiSourceWidth = 4 * N;
  p.uiSourceHeight = 4 * N;
  p.eSourceFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
  p.nMaxStarLines = 4;
  p.bAfterimage = 0;
  glare = PFX_NEW("test") CRenderGlare("test");
  ASSERT_EQ(glare->Initialize(p), S_OK);
  ASSERT_EQ(glare->InitializeDevice(kit), S_OK);
  glare->m_bVignette = 0;
  struct Case {
    int32_t type;
    float rotation;
    bool flare;
  } cases[] = {{3, 0.0f, false}, {3, 0.5f, true}, {4, 0.5f, false}};  // "Standard"; "Cheap Lens Camera" scales distance
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.rotation << (c.flare ? " flare" : ""));
    glare->m_bAnamorphicFlare = c.flare ? 1 : 0;
    ASSERT_EQ(glare->GenerateGlare(sceneTexture, 2.0f, 1.0f, 1.0f, 1.0f, 1, 1.0f, c.type, nullptr, 0.0f, c.rotation,
                                   1, 0, nullptr),
              S_OK);
    ASSERT_TRUE(glare->IsGhostActive());
    GlareGhostStagePlan one, two;
    glare->PlanGhost(&one, &two);
    EXPECT_EQ(one.aInput[0].kind, c.type == 4 ? GlareGhostSourceKind::kSourceEntry2 : GlareGhostSourceKind::kLevel);
    EXPECT_EQ(two.aInput[2].kind, c.flare ? GlareGhostSourceKind::kFlareResult : GlareGhostSourceKind::kLevel);
    CRenderTexture* want1 = Target(N, N);
    CRenderTexture* want2 = Target(N, N);
    const uint32_t m = static_cast<uint32_t>(glare->m_aiDownsampleFilter[1]);
    ASSERT_EQ(util->GlareGhost_PointSymmetryDistScale(
                  glare->GetGhostSource(one.aInput[0]), glare->GetGhostSource(one.aInput[1]),
                  glare->GetGhostSource(one.aInput[2]), glare->GetGhostSource(one.aInput[3]),
                  glare->m_pGPUTextureTrimCircle, want1, &one.afGhost[0][0], one.fDistanceScale, &one.afColor[0][0], m,
                  0),
              S_OK);
    ASSERT_EQ(util->GlareGhost_PointSymmetry(glare->GetGhostSource(two.aInput[0]), glare->GetGhostSource(two.aInput[1]),
                                             glare->GetGhostSource(two.aInput[2]), want2, &two.afGhost[0][0], 0.0f,
                                             &two.afColor[0][0], m, 0),
              S_OK);
    const Image got1 = Read(glare->m_pGhostGeneration->GetRenderTexture(1), "glare_ghost_stage1");
    const Image got2 = Read(glare->m_pGhostGeneration->GetRenderTexture(0), "glare_ghost_stage2");
    ExpectInterior(got1, Read(want1, "glare_ghost_stage1_want"), N, N, 0, 1e-4f, "stage 1");
    ExpectInterior(got2, Read(want2, "glare_ghost_stage2_want"), N, N, 0, 1e-4f, "stage 2");
    // Something was drawn away from the light.
    float away = 0.0f;
    for (uint32_t y = 0; y < N; ++y) {
      for (uint32_t x = 0; x < N; ++x) {
        if (std::abs(static_cast<int>(x) - 44) + std::abs(static_cast<int>(y) - 40) > 20) away += got2[y * N + x][1];
      }
    }
    EXPECT_GT(away, 0.0f);
  }
}

}  // namespace
