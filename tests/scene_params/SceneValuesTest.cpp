// The scene's values after construction, Initialize and Finalize, and the round trips of its
// accessors.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "SceneFixture.h"
#include "qocore/Camera.h"
#include "qocore/Light.h"

namespace scenetest {
namespace scene_values_test {
namespace {

using SceneDataTest = SceneFixture;

using Param = C::CharaSubBufferDrawParam;

// One value of the scene: how to read it, how to write a value that no column holds (null: the
// host cannot write it, or it needs no such write), and what the three columns expect (empty:
// that step leaves the value as it was).
struct Row {
  // Only labels the failure messages, so it also tells which indices a row covers.
  std::string name;
  // Must be set in every row, since the test calls it without a null check. It runs once on the
  // new scene, once after Initialize if that column is filled, and on both sides of Finalize.
  std::function<Flat(Scene&)> read;
  // Runs before Initialize only when afterInitialize is filled, and before Finalize whenever it is
  // set.
  std::function<void(Scene&)> scramble;
  // Compared in every row, so an empty value here means a value to match, not a step to skip.
  Flat byDefault;
  // When empty, the value is neither scrambled before Initialize nor compared after it.
  Flat afterInitialize;
  // When empty, the value read just before Finalize becomes the expected one, so the row still
  // checks that Finalize leaves it alone.
  Flat afterFinalize;
};

// Record is deduced from the accessor's out-parameter, so a row passes just the member pointer.
// The lambda copies that pointer and can outlive this call.
template <typename Record>
std::function<Flat(Scene&)> Reader(void (Scene::*get)(Record&) const) {
  return [get](Scene& s) {
    Record r;
    (s.*get)(r);
    return F(r);
  };
}
// Replaces the whole record, so it suits rows where Initialize either writes every field or has no
// column. Where Initialize leaves some fields alone, as in heightFog and shadow, the row builds
// its record by hand.
template <typename Record>
std::function<void(Scene&)> Scrambler(void (Scene::*set)(const Record&)) {
  return [set](Scene& s) { (s.*set)(Filled<Record>()); };
}
std::function<Flat(Scene&)> FlagReader(int (Scene::*get)() const) {
  return [get](Scene& s) { return F((s.*get)()); };
}
// 7 is neither 0 nor 1, the values that the columns of these rows hold. A 7 left in place
// therefore shows even where the default and the later columns agree, as in castShadowMap with 1,
// 1, 1.
std::function<void(Scene&)> FlagScrambler(void (Scene::*set)(int)) {
  return [set](Scene& s) { (s.*set)(7); };
}

const Flat kOne = F(EmVector{1, 1, 1, 1});
const Flat kDown = F(EmVector{0, -1, 0, 0});
// Serves both as a whole column (clearColor) and as an argument of F, which joins flattened
// values: four of these give the sixteen zeros of the rotation row.
const Flat kZero4 = F(EmVector{0, 0, 0, 0});

// Six numbers for one edge entry, in the order in which F flattens the record. The comparison goes
// by position, so a field added to the record needs its number here.
Flat EdgeEntryDefaults() { return F(0, 0, 10.0f, 1000.0f, 1.0f, 0.0f); }
// 25 numbers for one record: two leading zeros, then three vectors of four values each after the
// first group, with single values between and after them.
Flat SubBufferDefaults() {
  return F(0, 0, EmVector{1, 1, 1, 1}, 0.0f, 0.0f, 1.0f, EmVector{1, 1, 1, 1}, EmVector{1, 0, 0, 1},
           EmVector{1.1f, 0.2f, 0.8f, 0.1f}, 8.0f, 0.4f, 1.0f, 0.6f);
}
// Shared by bgFill and bgFillPe in all three columns: Initialize and Finalize both have to bring
// these values back over a scrambled record.
Flat BgFillDefaults() {
  return F(0, 0, 1, 0, -1.0f, -1.0f, -9999.0f, -9999.0f, -1.0f, -1.0f, 1.0f, 1.0f, 0xFFFFFFFFu, 0u, 0xFFFFFFFFu,
           0u);
}
// The shadow row patches this list by index, so the order matters. The two colours take places 0
// to 7 and three switches 8 to 10, which puts 35.0 at index 11 and 0.01 at index 17.
Flat ShadowDefaults() {
  return F(EmColor{0.25f, 0.25f, 0.25f, 0}, EmColor{0.5f, 0.5f, 0.5f, 0}, 1, 0, 0, 35.0f, 2.0f, 1.0f, 0.0f, 1.0f,
           0.9f, 0.01f, 1.0f, 20.0f, 0.0f, 0.85f, 0, EmVector{10000, 10000, 10000, 1},
           EmVector{-10000, -10000, -10000, 1}, 0, -10000.0f, -10000.0f, 10000.0f);
}

std::vector<Row> Rows() {
  std::vector<Row> rows = {
      // Scene-wide settings.
      {"clearColor", [](Scene& s) { return F(s.GetClearColor()); },
       [](Scene& s) { s.SetClearColor({9, 9, 9, 9}); }, kZero4, kOne, {}},
      {"lightIndex", FlagReader(&Scene::GetLightIndex), FlagScrambler(&Scene::SetLightIndex), F(0), F(0), {}},
      {"updateLightUI", FlagReader(&Scene::IsUpdateLightUI), nullptr, F(0), {}, {}},
      {"dispLightDir", [](Scene& s) { return F(s.IsDispLightDir(0), s.IsDispLightDir(1)); }, nullptr, F(0, 0), {},
       {}},
      {"envMap", [](Scene& s) { return F(s.GetEnvMap() == nullptr ? 0 : 1); },
       [](Scene& s) { s.SetEnvMap(reinterpret_cast<Qo::Eva::EmTextureContainer*>(&s)); }, F(0), F(0), {}},
      {"prevCameraEnabled", FlagReader(&Scene::IsPrevCameraEnabled), FlagScrambler(&Scene::EnablePrevCamera), F(0),
       F(0), {}},
      {"prevCameraManaged", FlagReader(&Scene::IsPrevCameraManaged),
       FlagScrambler(&Scene::EnablePrevCameraManaging), F(0), F(0), {}},
      {"effectEdgeCommon",
       [](Scene& s) {
         // The scramble writes 0 and then seven 9s, and the Initialize column expects 1 and the
         // same seven 9s: Initialize sets the first field and must keep the other seven.
         C::EffectEdgeCommonParam p;
         s.GetEffectEdgeCommonParam(p);
         return F(p);
       },
       [](Scene& s) { s.SetEffectEdgeCommonParam({0, 9, 9, 9, 9, 9, 9, 9}); },
       F(0, 4.0f, 4.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f), F(1, 9, 9, 9, 9, 9, 9, 9), {}},
      {"effectEdges 0 and 31",
       [](Scene& s) {
         // Two entries are joined into one Flat of twelve numbers, so the first six belong to
         // entry 0 and the last six to entry 31.
         C::EffectEdgeParam a, b;
         s.GetEffectEdgeParam(0, a);
         s.GetEffectEdgeParam(31, b);
         Flat out = F(a), more = F(b);
         out.insert(out.end(), more.begin(), more.end());
         return out;
       },
       [](Scene& s) {
         // With no Initialize column, these writes happen only before Finalize, which has to
         // return both entries to their defaults.
         s.SetEffectEdgeParam(0, Filled<C::EffectEdgeParam>());
         s.SetEffectEdgeParam(31, Filled<C::EffectEdgeParam>());
       },
       [] {
         Flat f = EdgeEntryDefaults(), g = EdgeEntryDefaults();
         f.insert(f.end(), g.begin(), g.end());
         return f;
       }(),
       {},
       [] {
         Flat f = EdgeEntryDefaults(), g = EdgeEntryDefaults();
         f.insert(f.end(), g.begin(), g.end());
         return f;
       }()},
      {"effectEdgeSlots 0 and 5",
       [](Scene& s) { return F(s.IsEffectEdgeEnabled(0u), s.IsEffectEdgeEnabled(5u)); },
       [](Scene& s) {
         // Both switches are on when Initialize runs, and it has to turn them off. Finalize has no
         // column here, so it must leave them as set although it resets the edge entries of the
         // row above.
         s.EnableEffectEdge(0, 1);
         s.EnableEffectEdge(5, 1);
       },
       F(0, 0), F(0, 0), {}},
      {"charaSubBufferAssign", [](Scene& s) {
         // Construction assigns 0 to all three slots, while Initialize gives each slot its own
         // number: 0, 7 and 31.
         return F(s.GetCharaSubBufferDrawAssignment(0), s.GetCharaSubBufferDrawAssignment(7),
                  s.GetCharaSubBufferDrawAssignment(31));
       },
       [](Scene& s) {
         // 3 is none of the expected 0, 7 and 31, so each slot shows whether Initialize rewrote
         // it.
         s.AssignCharaSubBufferDrawParam(0, 3);
         s.AssignCharaSubBufferDrawParam(7, 3);
         s.AssignCharaSubBufferDrawParam(31, 3);
       },
       F(0, 0, 0), F(0, 7, 31), {}},
      {"charaSubBufferDraws (records 0 and 31)",
       [](Scene& s) {
         // Before Initialize every slot reaches record 0.
         Param a, b;
         s.GetCharaSubBufferDraw(0, a);
         s.GetCharaSubBufferDraw(31, b);
         Flat out = F(a), more = F(b);
         out.insert(out.end(), more.begin(), more.end());
         return out;
       },
       [](Scene& s) {
         Param p = Filled<Param>();
         s.SetCharaSubBufferDraw(0, p);
         s.SetCharaSubBufferDraw(31, p);
       },
       [] {
         // Two copies of the 25 defaults, 50 numbers in all, matching the two records that the
         // reader joins.
         Flat f = SubBufferDefaults(), g = SubBufferDefaults();
         f.insert(f.end(), g.begin(), g.end());
         return f;
       }(),
       {},
       [] {
         Flat f = SubBufferDefaults(), g = SubBufferDefaults();
         f.insert(f.end(), g.begin(), g.end());
         return f;
       }()},
      {"charaSubBufferDrawLegacy",
       [](Scene& s) {
         C::CharaSubBufferDrawLegacyParam p;
         s.GetCharaSubBufferDrawLegacy(p);
         return F(p);
       },
       nullptr, F(0, 1.0f, 0), {}, {}},
      {"bgTransparent", FlagReader(&Scene::IsBgTransparentEnabled), FlagScrambler(&Scene::SetBgTransparent), F(0),
       F(1), F(0)},
      {"farBg", Reader(&Scene::GetFarBg), nullptr,
       F(0, 0, 45.0f, 1.7778f, 1000.0f, 40000.0f, 0, 0.999996f, 1.0f, 0.95833f), {}, {}},
      {"smallSceneType", [](Scene& s) { return F(static_cast<int>(s.GetSmallSceneType()), s.IsSmallSceneEnabled()); },
       [](Scene& s) { s.SetSmallSceneType(Scene::SMALL_SCENE_TYPE_2); }, F(0, 0), {}, F(0, 0)},
      {"castShadowMap", FlagReader(&Scene::IsCastShadowMap), FlagScrambler(&Scene::EnableCastShadowMap), F(1), F(1),
       F(1)},
      {"castReflectMap", FlagReader(&Scene::IsCastReflectMap), FlagScrambler(&Scene::EnableCastReflectMap), F(1),
       F(1), F(1)},
      {"castRefractMap", FlagReader(&Scene::IsCastRefractMap), FlagScrambler(&Scene::EnableCastRefractMap), F(0),
       F(1), {}},
      {"castVelocityMap", FlagReader(&Scene::IsCastVelocityMap), FlagScrambler(&Scene::EnableCastVelocityMap), F(0),
       F(0), {}},
      {"frustumCulling", FlagReader(&Scene::IsFrustumCulling), FlagScrambler(&Scene::EnableFrustumCulling), F(1),
       F(1), {}},
      {"projectionOffset",
       [](Scene& s) {
         // Starts away from the expected 0, so an accessor that writes nothing fails the row. The
         // 99 and the 9s in other readers do the same.
         float x = -1, y = -1;
         s.GetProjectionOffset(x, y);
         return F(x, y);
       },
       nullptr, F(0.0f, 0.0f), {}, {}},
      {"envToonEnabled", FlagReader(&Scene::IsEnvToonEnabled), FlagScrambler(&Scene::EnableEnvToon), F(0), F(1), {}},
      {"envToonTextureId",
       [](Scene& s) {
         int id = 99;
         s.GetEnvToonTextureId(id);
         return F(id);
       },
       nullptr, F(-1), F(-1), {}},
      {"screenDivision", Reader(&Scene::GetScreenDivision), nullptr, F(1u), {}, {}},
      {"sceneParameterId", [](Scene& s) { return F(s.GetSceneParameterId()); }, nullptr, F(0u), F(0u), {}},

      // The parameter set.
      {"ambOclColor", [](Scene& s) { return F(s.GetAmbOclColor()); },
       [](Scene& s) { s.SetAmbOclColor({9, 9, 9, 9}); }, kOne, kOne, {}},
      {"lights 0 to 2 direction",
       [](Scene& s) {
         // Initialize changes light 0 alone, to (1, 1, 1, 1). Lights 1 and 2 keep pointing down,
         // so the column also catches a write that reaches too far.
         return F(s.GetLightDirection(0), s.GetLightDirection(1), s.GetLightDirection(2));
       },
       nullptr, F(EmVector{0, -1, 0, 0}, EmVector{0, -1, 0, 0}, EmVector{0, -1, 0, 0}),
       F(EmVector{1, 1, 1, 1}, EmVector{0, -1, 0, 0}, EmVector{0, -1, 0, 0}), {}},
      {"lights 0 to 2 rotation",
       [](Scene& s) {
         EmVector bg{9, 9, 9, 9};
         s.GetBGLightRotDir(bg);
         return F(s.GetLightRotDir(0), s.GetLightRotDir(1), s.GetLightRotDir(2), bg);
       },
       nullptr, F(kZero4, kZero4, kZero4, kZero4), {}, {}},
      {"vfxLight", [](Scene& s) {
         EmVector diffuse{9, 9, 9, 9};
         s.GetDiffuseVFX(diffuse);
         return F(s.GetVFXLightDir(), s.GetVFXLightRotDir(), diffuse);
       },
       nullptr, F(EmVector{0, -1, 0, 0}, kZero4, EmVector{1, 1, 1, 1}), {}, {}},
      {"lightObjects",
       [](Scene& s) {
         // The last number is 1 in every column: with no lights, both sides of the comparison are
         // null and equal, and after Initialize both give the same light. Light 1 stays null
         // throughout.
         return F(s.GetLight(0) != nullptr, s.GetLight(1) != nullptr, s.GetLight(2) != nullptr,
                  s.GetBGLight() == s.GetLight(2));
       },
       nullptr, F(0, 0, 0, 1), F(1, 0, 1, 1), F(0, 0, 0, 1)},
      {"fog", Reader(&Scene::GetFog), Scrambler(&Scene::SetFog),
       F(0, EmVector{1, 1, 1, 1}, EmVector{0, 0, 0, 0}, 10.0f, 1000.0f),
       F(1, EmVector{1, 1, 1, 1}, EmVector{1, 1, 1, 1}, 10.0f, 20.0f), {}},
      {"heightFog", Reader(&Scene::GetHeightFog),
       [](Scene& s) {
         // The Initialize column compares the whole record, so the two colours are set to the
         // values it expects; filled ones would survive Initialize and fail the row.
         C::HeightFogParam p = Filled<C::HeightFogParam>();
         p.color = {1, 1, 1, 1};  // not written by Initialize
         p.color2 = {0, 0, 0, 0};
         s.SetHeightFog(p);
       },
       F(0, 0, -999.0f, -1000.0f, 10.0f, 1000.0f, EmVector{1, 1, 1, 1}, EmVector{0, 0, 0, 0}),
       F(1, 1, 10.0f, 0.0f, 10.0f, 20.0f, EmVector{1, 1, 1, 1}, EmVector{0, 0, 0, 0}), {}},
      {"shadow", Reader(&Scene::GetShadowParam),
       [](Scene& s) {
         // The fields without an Initialize value keep theirs; the others are scrambled.
         C::ShadowParam p;
         // 7 occurs nowhere in the expected shadow values, so any of these fields that Initialize
         // skips shows up.
         p.perspective = 7;
         p.lispsmEnable = 7;
         p.shadowFar = 7;
         p.shadowFarScale = 7;
         p.depthBias = 7;
         p.depthBiasScale = 7;
         p.orthoProjScale = 7;
         p.adjustNearClipCoeff = 7;
         p.adjustNearClipThreshold = 7;
         p.sceneAABBEnable = 7;
         p.sceneAABBMin = {7, 7, 7, 7};
         p.sceneAABBMax = {7, 7, 7, 7};
         p.forceSceneMinY = 7;
         p.forcedSceneMinY = 7;
         s.SetShadowParam(p);
       },
       ShadowDefaults(),
       [] {
         Flat f = ShadowDefaults();
         // Replaces the default of 35. Apart from this and the next index, Initialize brings back
         // the construction values.
         f[11] = 60.0f;     // shadowFar
         f[17] = 0.00006f;  // depthBias
         return f;
       }(),
       {}},
      {"glare", Reader(&Scene::GetGlare), nullptr, F(1.0f, EmColor{1, 1, 1, 1}, 1.0f), {}, {}},
      {"glareVfx", Reader(&Scene::GetGlareVFX), nullptr, F(1.0f, EmColor{1, 1, 1, 1}, 1.0f), {}, {}},
      {"glareChara", Reader(&Scene::GetGlareChara), Scrambler(&Scene::SetGlareChara), kZero4, kZero4, {}},
      {"dfdAutoAdjustment", Reader(&Scene::GetDfdAutoAdjustment), Scrambler(&Scene::SetDfdAutoAdjustment),
       F(0, 0.0f, 0.0f, 0.0f, 0.0f), F(0, 0.0f, 0.0f, 0.0f, 0.0f), {}},
      {"bgFill", Reader(&Scene::GetBgFill), Scrambler(&Scene::SetBgFill), BgFillDefaults(), BgFillDefaults(),
       BgFillDefaults()},
      {"bgFillPe",
       [](Scene& s) {
         C::BgFillParam p;
         s.GetBgFillPe(p, 0);
         return F(p);
       },
       [](Scene& s) { s.SetBgFillPe(Filled<C::BgFillParam>(), 0); }, BgFillDefaults(), BgFillDefaults(),
       BgFillDefaults()},
      {"hudCharaEdge", Reader(&Scene::GetHUDCharaEdge), Scrambler(&Scene::SetHUDCharaEdge),
       [] {
         Flat f = F(0, 0, 3.0f, 6.0f, 5.0f, 50.0f, EmColor{0.698f, 1.0f, 0.292f, 1.0f});
         // 32 zeros follow the ten leading numbers, six single values and one colour, for 42 in
         // all.
         f.insert(f.end(), 32, 0.0);
         return f;
       }(),
       [] {
         Flat f = F(0, 0, 3.0f, 6.0f, 5.0f, 50.0f, EmColor{0.698f, 1.0f, 0.292f, 1.0f});
         f.insert(f.end(), 32, 0.0);
         return f;
       }(),
       {}},
      {"shimmerDof", Reader(&Scene::GetShimmerDof), Scrambler(&Scene::SetShimmerDof), F(0, 0.0f), F(0, 0.0f), {}},
      {"filter", Reader(&Scene::GetFilter), Scrambler(&Scene::SetFilter), F(0, 0.0f, 0.0f, 1.0f),
       F(0, 0.99945f, 1.0f, 1.0f), {}},
      {"softParticle", Reader(&Scene::GetSoftParticle), nullptr, F(0, 1.0f, 0.0f), {}, {}},
      {"cameras", [](Scene& s) {
         // Checks just that the pointers are set: all four cameras exist from construction on, and
         // Finalize must not change which of them are null.
         return F(s.GetMainCamera() != nullptr, s.GetMainPrevCamera() != nullptr, s.GetDevCamera() != nullptr,
                  s.GetDevPrevCamera() != nullptr);
       },
       nullptr, F(1, 1, 1, 1), {}, {}},
  };
  return rows;
}

// Construction gives every Default; Initialize writes its column over values the host had set;
// Finalize writes its own and leaves every other value as it found it.
TEST_F(SceneDataTest, ValuesAfterConstructionInitializeAndFinalize) {
  Scene& s = MakeScene();
  const std::vector<Row> rows = Rows();
  // Has to come before any write to the scene. EXPECT rather than ASSERT lets the remaining rows
  // report after one fails.
  for (const Row& row : rows) EXPECT_EQ(row.read(s), row.byDefault) << "default of " << row.name;

  for (const Row& row : rows) {
    // A row such as smallSceneType, which has a scramble but no Initialize column, still holds its
    // construction value when Initialize runs.
    if (row.scramble && !row.afterInitialize.empty()) row.scramble(s);
  }
  s.Initialize();
  for (const Row& row : rows) {
    if (!row.afterInitialize.empty()) {
      EXPECT_EQ(row.read(s), row.afterInitialize) << "Initialize of " << row.name;
    }
  }

  for (const Row& row : rows) {
    // Scrambling again separates the two steps: castShadowMap is 1 after Initialize and 1 after
    // Finalize, so without a 7 in between a Finalize that did nothing would pass.
    if (row.scramble) row.scramble(s);
  }
  std::vector<Flat> before;
  // Read only after every scramble has run, so a scramble that also moves another row's value is
  // already part of the snapshot.
  for (const Row& row : rows) before.push_back(row.read(s));
  s.Finalize();
  for (size_t i = 0; i < rows.size(); ++i) {
    // For bgTransparent this picks the column's 0, which must replace the scrambled value; for fog
    // it picks the snapshot, so the scrambled record has to survive Finalize.
    const Flat& expected = rows[i].afterFinalize.empty() ? before[i] : rows[i].afterFinalize;
    EXPECT_EQ(rows[i].read(s), expected) << "Finalize of " << rows[i].name;
  }
}

}  // namespace
}  // namespace scene_values_test
}  // namespace scenetest
