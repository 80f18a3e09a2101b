// The scene's accessors: record round trips, lights, cameras, effect edges, sub-buffer records,
// the parameter set's selection and the shadow level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "SceneFixture.h"
#include "qocore/Camera.h"
#include "qocore/Light.h"
#include "scene/LightingInterface.h"

namespace scenetest {
namespace {

using SceneDataTest = SceneFixture;

using Param = C::CharaSubBufferDrawParam;
using C::LightingInterface;

// Absolute allowance for each component. It absorbs the rounding between the scene's float results
// and expectations computed in double, such as a cosine of 90 degrees that comes out near 0 rather
// than exactly 0.
constexpr float kTolerance = 1e-6f;

// Compares all four components, so an expected direction must carry w = 0 as well. The checks are
// non-fatal: a failing row prints its label and the loop in the caller goes on to the next row.
void ExpectNear(const EmVector& actual, const EmVector& expected, const std::string& what) {
  EXPECT_NEAR(actual.x, expected.x, kTolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, kTolerance) << what;
  EXPECT_NEAR(actual.z, expected.z, kTolerance) << what;
  EXPECT_NEAR(actual.w, expected.w, kTolerance) << what;
}

// Wraps one setter and getter pair in a closure that hides the record type, which lets records of
// different types share one table. The member pointers are captured by value, so the closure stays
// usable after this function returns. It reports a bool and leaves the expectation to the caller,
// which knows the record's name.
template <typename Record>
std::function<bool(Scene&)> RoundTrip(void (Scene::*set)(const Record&), void (Scene::*get)(Record&) const) {
  return [set, get](Scene& s) {
    const Record in = Filled<Record>(0x3C);
    (s.*set)(in);
    // The result lands in a separate record, so the comparison depends on what the getter writes
    // and not on the input still being in place.
    Record out;
    (s.*get)(out);
    return F(out) == F(in);
  };
}

// Every record the host copies in comes back whole, each into its own place.
TEST(SceneData, RecordsComeBackAsSet) {
  struct Case {
    const char* name;
    std::function<bool(Scene&)> roundTrip;
  };
  const Case cases[] = {
      {"fog", RoundTrip(&Scene::SetFog, &Scene::GetFog)},
      {"heightFog", RoundTrip(&Scene::SetHeightFog, &Scene::GetHeightFog)},
      {"shadow", RoundTrip(&Scene::SetShadowParam, &Scene::GetShadowParam)},
      {"glare", RoundTrip(&Scene::SetGlare, &Scene::GetGlare)},
      {"glareVfx", RoundTrip(&Scene::SetGlareVFX, &Scene::GetGlareVFX)},
      {"glareChara", RoundTrip(&Scene::SetGlareChara, &Scene::GetGlareChara)},
      {"dfdAutoAdjustment", RoundTrip(&Scene::SetDfdAutoAdjustment, &Scene::GetDfdAutoAdjustment)},
      {"bgFill", RoundTrip(&Scene::SetBgFill, &Scene::GetBgFill)},
      {"hudCharaEdge", RoundTrip(&Scene::SetHUDCharaEdge, &Scene::GetHUDCharaEdge)},
      {"shimmerDof", RoundTrip(&Scene::SetShimmerDof, &Scene::GetShimmerDof)},
      {"filter", RoundTrip(&Scene::SetFilter, &Scene::GetFilter)},
      {"softParticle", RoundTrip(&Scene::SetSoftParticle, &Scene::GetSoftParticle)},
      {"diffuseVfx", RoundTrip(&Scene::SetDiffuseVFX, &Scene::GetDiffuseVFX)},
      {"farBg", RoundTrip(&Scene::SetFarBg, &Scene::GetFarBg)},
      {"screenDivision", RoundTrip(&Scene::SetScreenDivision, &Scene::GetScreenDivision)},
      {"legacy", RoundTrip(&Scene::SetCharaSubBufferDrawLegacy, &Scene::GetCharaSubBufferDrawLegacy)},
      {"effectEdgeCommon", RoundTrip(&Scene::SetEffectEdgeCommonParam, &Scene::GetEffectEdgeCommonParam)},
  };
  // One scene for all: a setter that wrote into another record's place would show in a later
  // round trip or in the final sweep.
  Scene s;
  for (const Case& c : cases) EXPECT_TRUE(c.roundTrip(s)) << c.name;
  for (const Case& c : cases) EXPECT_TRUE(c.roundTrip(s)) << c.name << " (again)";

  const EmVector colour{0.1f, 0.2f, 0.3f, 0.4f};
  // The colours are plain vectors whose getters return by value, so they do not fit RoundTrip's
  // signatures and are checked by hand.
  s.SetAmbOclColor(colour);
  EXPECT_EQ(s.GetAmbOclColor(), colour);
  s.SetClearColor({0.5f, 0.6f, 0.7f, 0.8f});
  EXPECT_EQ(s.GetClearColor(), (EmVector{0.5f, 0.6f, 0.7f, 0.8f}));
  // These three getters hand back the stored int as it is, not reduced to 0 or 1. The round trips
  // above left bytes of 0x3C in the records, and four of them make 0x3C3C3C3C, so these checks
  // must come after the table has run.
  EXPECT_EQ(s.IsFarBgEnabled(), 0x3C3C3C3C);
  EXPECT_EQ(s.IsBgFillEnabled(), 0x3C3C3C3C);
  EXPECT_EQ(s.IsHUDCharaEdge(), 0x3C3C3C3C);
}

// The switches are kept as whole ints: a value such as 105 must come back as 105, not as 1. A
// setter or getter that turned its value into a flag would fail here.
TEST(SceneData, ScalarSettingsComeBackAsSet) {
  struct Case {
    const char* name;
    void (Scene::*set)(int);
    int (Scene::*get)() const;
  };
  const Case cases[] = {
      {"lightIndex", &Scene::SetLightIndex, &Scene::GetLightIndex},
      {"updateLightUI", &Scene::EnableUpdateLightUI, &Scene::IsUpdateLightUI},
      {"prevCamera", &Scene::EnablePrevCamera, &Scene::IsPrevCameraEnabled},
      {"prevCameraManaging", &Scene::EnablePrevCameraManaging, &Scene::IsPrevCameraManaged},
      {"bgTransparent", &Scene::SetBgTransparent, &Scene::IsBgTransparentEnabled},
      {"castShadowMap", &Scene::EnableCastShadowMap, &Scene::IsCastShadowMap},
      {"castReflectMap", &Scene::EnableCastReflectMap, &Scene::IsCastReflectMap},
      {"castRefractMap", &Scene::EnableCastRefractMap, &Scene::IsCastRefractMap},
      {"castVelocityMap", &Scene::EnableCastVelocityMap, &Scene::IsCastVelocityMap},
      {"frustumCulling", &Scene::EnableFrustumCulling, &Scene::IsFrustumCulling},
      {"envToon", &Scene::EnableEnvToon, &Scene::IsEnvToonEnabled},
  };
  Scene s;
  // Distinct values per setting, so that two settings sharing a place would show.
  int value = 100;
  // All settings are written before the first one is read. The eleven rows get 100 to 110 in table
  // order, castShadowMap for instance 105. The second loop restarts at 100 and must walk the table
  // in the same order, since the expected value comes from the position alone.
  for (const Case& c : cases) (s.*c.set)(value++);
  value = 100;
  for (const Case& c : cases) EXPECT_EQ((s.*c.get)(), value++) << c.name;

  s.SetProjectionOffset(640.0f, -36.0f);
  float x = 0, y = 0;
  s.GetProjectionOffset(x, y);
  EXPECT_EQ(x, 640.0f);
  EXPECT_EQ(y, -36.0f);
  // The enabled state has no setter here; it follows from the type, 0 for SMALL_SCENE_NONE and 1
  // for the other two. With NONE in the middle, the state has to fall back to 0 and then rise
  // again.
  for (auto [type, enabled] : {std::pair{Scene::SMALL_SCENE_TYPE_2, 1}, {Scene::SMALL_SCENE_NONE, 0},
                               {Scene::SMALL_SCENE_TYPE_1, 1}}) {
    s.SetSmallSceneType(type);
    EXPECT_EQ(s.GetSmallSceneType(), type);
    EXPECT_EQ(s.IsSmallSceneEnabled(), enabled);
  }
}

// The second background fill is reached by set index; only set 0 exists.
TEST(SceneData, BgFillPeOnlyForSetZero) {
  Scene s;
  C::BgFillParam fill;
  fill.enable = 1;
  fill.blendType = 4;
  s.SetBgFillPe(fill, 0);
  // A write to set 1 must vanish. If it were redirected to set 0, the read of index 0 below would
  // return this pattern instead of fill.
  C::BgFillParam other = Filled<C::BgFillParam>();
  s.SetBgFillPe(other, 1);

  // The 0x22 pattern tells an output that was left alone from one that was cleared or filled with
  // defaults.
  C::BgFillParam out = Filled<C::BgFillParam>(0x22);
  s.GetBgFillPe(out, 1);
  EXPECT_EQ(F(out), F(Filled<C::BgFillParam>(0x22))) << "index 1 leaves the output";
  EXPECT_EQ(s.IsBgFillPeEnabled(1), 0);
  s.GetBgFillPe(out, 0);
  EXPECT_EQ(F(out), F(fill));
  EXPECT_EQ(s.IsBgFillPeEnabled(0), 1);
  C::BgFillParam main;
  s.GetBgFill(main);
  EXPECT_EQ(F(main), F(C::BgFillParam{})) << "the current set's own fill is another record";
}

// Directions from two angles, checked against minus the second row of the rotation matrix of
// (a, b, 0) built here from its three angles.
EmVector FromRotationMatrix(float aDegrees, float bDegrees) {
  // With the third angle at zero the row shrinks to (sin a sin b, cos a, sin a cos b), and the
  // result is its negative. For (45, 30) that is about (-0.354, -0.707, -0.612). The work is done
  // in double and narrowed at the end, so this side adds little to the error that kTolerance has
  // to cover.
  const double s1 = std::sin(aDegrees * M_PI / 180.0), c1 = std::cos(aDegrees * M_PI / 180.0);
  const double s2 = std::sin(bDegrees * M_PI / 180.0), c2 = std::cos(bDegrees * M_PI / 180.0);
  const double s3 = 0.0, c3 = 1.0;
  const double row1[3] = {c3 * s1 * s2 - s3 * c2, c3 * c1, c2 * s1 * c3 + s3 * s2};
  return {static_cast<float>(-row1[0]), static_cast<float>(-row1[1]), static_cast<float>(-row1[2]), 0.0f};
}

// Covers both ways to set a direction: from two angles in degrees, and from a vector that is
// scaled to length 1. The vector form is run on the VFX light and on lights 0 and 1, which must
// all normalise alike.
TEST(SceneData, VfxLightDirectionFromAnglesAndNormalised) {
  struct Case {
    float a, b;
    EmVector expected;
  };
  const Case cases[] = {
      {0, 0, {0, -1, 0, 0}},      // straight down
      {90, 0, {0, 0, -1, 0}},     // horizontal
      {90, 90, {-1, 0, 0, 0}},    // turned a quarter about the vertical
      {45, 30, FromRotationMatrix(45, 30)},
      {-120, 200, FromRotationMatrix(-120, 200)},
  };
  Scene s;
  for (const Case& c : cases) {
    s.SetVFXLightRotDir(c.a, c.b);
    const std::string what = "D(" + std::to_string(c.a) + ", " + std::to_string(c.b) + ")";
    ExpectNear(s.GetVFXLightDir(), c.expected, what);
    // The angles are kept next to the direction derived from them, in degrees and without
    // wrapping: -120 and 200 come back as given, in x and y.
    EXPECT_EQ(s.GetVFXLightRotDir(), (EmVector{c.a, c.b, 0, 0})) << what;
  }

  struct Dir {
    float x, y, z;
    EmVector expected;
  };
  // The first row has length 5, so 3 and 4 become 0.6 and 0.8. The zero row must not be divided by
  // its length, which would give NaN. It comes last on purpose of order: the scene still holds (0,
  // -1, 0) from the row before, so a setter that skipped the zero vector would be noticed.
  const Dir dirs[] = {
      {3, 0, 4, {0.6f, 0, 0.8f, 0}},
      {0, -2, 0, {0, -1, 0, 0}},
      {0, 0, 0, {0, 0, 0, 0}},  // no length: stored as given
  };
  for (const Dir& d : dirs) {
    s.SetVFXLightDir(d.x, d.y, d.z);
    ExpectNear(s.GetVFXLightDir(), d.expected, "vfx");
    s.SetLightDir(0, d.x, d.y, d.z);
    ExpectNear(s.GetLightDirection(0), d.expected, "light 0");
    s.SetLightDir(1, d.x, d.y, d.z);
    ExpectNear(s.GetLightDirection(1), d.expected, "light 1");
  }
}

// Indices the host takes from its own tables: out of range they read zero or null and write
// nothing.
TEST(SceneData, LightIndicesOutOfRange) {
  Scene s;
  // Writing and reading have different ranges. SetLightDir accepts 0 and 1, while
  // GetLightDirection also knows light 2, which still reads its starting value (0, -1, 0, 0) after
  // the refused write.
  s.SetLightDir(0, 1, 0, 0);
  s.SetLightDir(2, 0, 0, 1);
  s.SetLightDir(-1, 0, 0, 1);
  EXPECT_EQ(s.GetLightDirection(0), (EmVector{1, 0, 0, 0}));
  EXPECT_EQ(s.GetLightDirection(2), (EmVector{0, -1, 0, 0})) << "light 2 is not set by SetLightDir";
  // Puts a non-zero value in the VFX light's direction, so an out-of-range light read that ended
  // up there would not pass as zero.
  s.SetVFXLightDir(0, 0, 1);
  for (int i : {-1, 3, 4, 1000}) {
    EXPECT_EQ(s.GetLightDirection(i), (EmVector{0, 0, 0, 0})) << i;
    EXPECT_EQ(s.GetLightRotDir(i), (EmVector{0, 0, 0, 0})) << i;
    EXPECT_EQ(s.GetLight(i), nullptr) << i;
  }
  // The display switches exist for lights 0 and 1, so index 2 is already out of range here
  // although it is a valid light for GetLightDirection. The value 9 must not turn up in either
  // valid slot, and the values 3 and 4 are returned unreduced.
  s.EnableDispLightDir(0, 3);
  s.EnableDispLightDir(1, 4);
  for (int i : {-1, 2, 3}) s.EnableDispLightDir(i, 9);
  EXPECT_EQ(s.IsDispLightDir(0), 3);
  EXPECT_EQ(s.IsDispLightDir(1), 4);
  for (int i : {-1, 2, 3}) EXPECT_EQ(s.IsDispLightDir(i), 0) << i;
}

// The rotation setters turn the scene's lights inside the lighting interface; the stored
// direction of a light is another value.
TEST_F(SceneDataTest, LightRotationSettersTurnTheLightObjects) {
  // Walks through the life of the lights in order: setters before Initialize, then the main light,
  // then the indices without a light object of their own, then the background light. The order
  // matters because the early calls must leave nothing behind that the later reads could pick up.
  Scene& s = MakeScene();
  // Before Initialize there are no light objects: nothing at all happens.
  s.SetLightRotDir(0, 30, 40);
  s.SetBGLightRotDir(30, 40);
  s.SetBGLightDir(1, 0, 0);
  EXPECT_EQ(s.GetLightRotDir(0), (EmVector{0, 0, 0, 0}));
  EXPECT_EQ(s.GetLightRotDir(2), (EmVector{0, 0, 0, 0}));

  s.Initialize();
  // Index 0 leads to a light object, index 1 does not, and the background light has its own
  // getter. The pointers are borrowed from the scene; the test does not release them.
  Qo::Eva::EmLight* main = s.GetLight(0);
  Qo::Eva::EmLight* bg = s.GetBGLight();
  ASSERT_NE(main, nullptr);
  ASSERT_NE(bg, nullptr);
  ASSERT_EQ(s.GetLight(1), nullptr);

  s.SetLightRotDir(0, 90, 0);
  ExpectNear(main->direction, {0, 0, -1, 0}, "main light");
  EXPECT_EQ(s.GetLightRotDir(0), (EmVector{90, 0, 0, 0}));
  // (1, 1, 1, 1) is the value light 0 held before the call, so it also shows that the rotation was
  // not written into the stored direction.
  EXPECT_EQ(s.GetLightDirection(0), (EmVector{1, 1, 1, 1})) << "the stored direction stays";

  s.SetLightRotDir(1, 90, 0);
  EXPECT_EQ(s.GetLightRotDir(1), (EmVector{0, 0, 0, 0})) << "no light object 1: not stored either";
  // Index 2 is refused by this setter even though a background light exists. Its rotation is
  // written through SetBGLightRotDir, and GetLightRotDir(2) then reads that same rotation, as the
  // checks below show.
  s.SetLightRotDir(2, 45, 45);
  EXPECT_EQ(s.GetLightRotDir(2), (EmVector{0, 0, 0, 0}));

  s.SetBGLightRotDir(45, 30);
  ExpectNear(bg->direction, FromRotationMatrix(45, 30), "bg light");
  EmVector rotation{};
  s.GetBGLightRotDir(rotation);
  EXPECT_EQ(rotation, (EmVector{45, 30, 0, 0}));
  EXPECT_EQ(s.GetLightRotDir(2), (EmVector{45, 30, 0, 0}));

  // The vector has length 5 and reaches the light object normalised, as (0, 0.6, 0.8).
  s.SetBGLightDir(0, 3, 4);
  ExpectNear(bg->direction, {0, 0.6f, 0.8f, 0}, "bg light");
  EXPECT_EQ(s.GetLightDirection(2), (EmVector{0, -1, 0, 0})) << "light 2's stored direction is not the BG light's";
}

// A camera the host hands in is copied setting by setting and recalculated.
TEST(SceneData, CamerasAreCopiedAndRecalculated) {
  const Qo::Eva::EmCameraCreateDesc desc{1};
  Qo::Eva::EmCamera* host = Qo::Eva::EmCamera::Instantiate(nullptr, -1, nullptr, &desc);
  ASSERT_NE(host, nullptr);
  // Every setting gets a value of its own, so a setting that the scene failed to copy would most
  // likely differ from the host camera in the comparisons below.
  host->SetPosition({1, 2, -8, 1});
  host->SetInterest({0.5f, 1, 3, 1});
  host->SetUpVector({0.1f, 1, 0, 0});
  host->SetFovY(0.9f);
  host->SetRoll(0.2f);
  host->SetAspect(1.5f);
  host->SetNearClip(0.5f);
  host->SetFarClip(300.0f);
  // The host's matrices must be up to date before the scene's are compared with them; the setters
  // alone are not relied on for that.
  ASSERT_TRUE(host->Calculate());

  struct Case {
    const char* name;
    void (Scene::*set)(const Qo::Eva::EmCamera*);
    const Qo::Eva::EmCamera* (Scene::*get)() const;
    // True for the two Prev cameras: while prev-camera managing is on, their setters ignore the
    // host's camera. The main and dev cameras accept it in both modes.
    bool refusedWhileManaged;
  };
  const Case cases[] = {
      {"main", &Scene::SetMainCamera, &Scene::GetMainCamera, false},
      {"mainPrev", &Scene::SetMainPrevCamera, &Scene::GetMainPrevCamera, true},
      {"dev", &Scene::SetDevCamera, &Scene::GetDevCamera, false},
      {"devPrev", &Scene::SetDevPrevCamera, &Scene::GetDevPrevCamera, true},
  };
  for (int managed : {1, 0}) {
    for (const Case& c : cases) {
      // A fresh scene for each row keeps a camera copied in one case from making a later refusal
      // look like a copy.
      Scene s;
      s.EnablePrevCameraManaging(managed);
      // Remembers the scene's own camera object. After the null call and the real one the getter
      // must still return this pointer: the settings are copied into it, and the host's object is
      // never adopted.
      const Qo::Eva::EmCamera* own = (s.*c.get)();
      ASSERT_NE(own, nullptr);
      ASSERT_NE(own, host);
      (s.*c.set)(nullptr);
      (s.*c.set)(host);
      const std::string what = std::string(c.name) + (managed ? " managed" : "");
      ASSERT_EQ((s.*c.get)(), own) << what << ": the scene keeps its own object";
      if (managed && c.refusedWhileManaged) {
        // A refused call must leave both the settings and the matrices alone, hence one check of
        // each kind before moving on to the next row.
        EXPECT_NE(own->GetPosition(), host->GetPosition()) << what;
        EXPECT_NE(own->GetViewMatrix(), host->GetViewMatrix()) << what;
        continue;
      }
      EXPECT_EQ(own->GetPosition(), host->GetPosition()) << what;
      EXPECT_EQ(own->GetInterest(), host->GetInterest()) << what;
      EXPECT_EQ(own->GetUpVector(), host->GetUpVector()) << what;
      EXPECT_EQ(own->GetFovY(), host->GetFovY()) << what;
      EXPECT_EQ(own->GetRoll(), host->GetRoll()) << what;
      EXPECT_EQ(own->GetAspect(), host->GetAspect()) << what;
      float n = 0, f = 0, hn = 0, hf = 0;
      own->GetClip(n, f);
      host->GetClip(hn, hf);
      EXPECT_EQ(n, hn) << what;
      EXPECT_EQ(f, hf) << what;
      // Exact equality is fair because equal settings go through the same calculation. If only the
      // settings were copied, the matrices would still belong to the camera's earlier state.
      EXPECT_EQ(own->GetViewMatrix(), host->GetViewMatrix()) << what << ": recalculated";
      EXPECT_EQ(own->GetProjectionMatrix(), host->GetProjectionMatrix()) << what << ": recalculated";
    }
  }
  // The test created this camera and gives it up itself. The scenes kept no pointer to it and are
  // already gone, since each lived inside the loop.
  host->Release();
}

// Entries and on/off slots both run from 0 to 31 but are separate state: writing an entry does not
// switch its slot on, and the reset further down clears the entries without switching slots off.
TEST(SceneData, EffectEdges) {
  Scene s;
  C::EffectEdgeParam entry{512, 0, 2.0f, 30.0f, 0.5f, 0.25f};
  s.SetEffectEdgeParam(31, entry);
  s.SetEffectEdgeParam(32, Filled<C::EffectEdgeParam>());
  C::EffectEdgeParam out = Filled<C::EffectEdgeParam>(0x22);
  s.GetEffectEdgeParam(32, out);
  EXPECT_EQ(F(out), F(Filled<C::EffectEdgeParam>(0x22))) << "entry 32 leaves the output";
  s.GetEffectEdgeParam(31, out);
  EXPECT_EQ(F(out), F(entry));
  // The neighbour of the written entry must still hold defaults. Since out contains entry 31 at
  // this point, the getter also has to overwrite it.
  s.GetEffectEdgeParam(30, out);
  EXPECT_EQ(F(out), F(C::EffectEdgeParam{}));

  EXPECT_EQ(s.IsEffectEdgeEnabled(), 0);
  // Without an argument IsEffectEdgeEnabled asks whether some slot is on, so a stray effect of the
  // refused index 32 would show there too.
  s.EnableEffectEdge(32, 1);
  EXPECT_EQ(s.IsEffectEdgeEnabled(), 0);
  EXPECT_EQ(s.IsEffectEdgeEnabled(32u), 0);
  s.EnableEffectEdge(31, 1);
  EXPECT_EQ(s.IsEffectEdgeEnabled(31u), 1);
  EXPECT_EQ(s.IsEffectEdgeEnabled(), 1);
  s.EnableEffectEdge(31, 0);
  EXPECT_EQ(s.IsEffectEdgeEnabled(), 0);

  s.EnableEffectEdge(4, 1);
  s.ResetEffectEdgeParam();
  s.GetEffectEdgeParam(31, out);
  EXPECT_EQ(F(out), F(C::EffectEdgeParam{})) << "entries back to their defaults";
  EXPECT_EQ(s.IsEffectEdgeEnabled(4u), 1) << "slots untouched";
}

// Set and Get of the summary type agree for every type (types 2 and 3 included); the reader also
// takes the drawType values 3 and 7 of records written directly.
TEST(SceneData, SubBufferDrawTypeTables) {
  Scene s;
  struct SetCase {
    int type;
    int drawType, backType;
  };
  // Each summary type stands for a pair of fields. Most types differ in drawType alone; type 4
  // keeps drawType 0 and is told from type 0 by backType 2, and type 1 sets both fields to 1.
  const SetCase sets[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 0}, {3, 6, 0}, {4, 0, 2}, {5, 8, 0}};
  for (const SetCase& c : sets) {
    Param p = Filled<Param>();
    const Param before = p;
    s.SetCharaSubBufferDrawType(p, static_cast<Scene::CharaSubBufferDrawType>(c.type));
    EXPECT_EQ(p.drawType, c.drawType) << "type " << c.type;
    EXPECT_EQ(p.backType, c.backType) << "type " << c.type;
    // Puts the two fields that may change back to their old values, so one comparison of the whole
    // record covers all the others.
    p.drawType = before.drawType;
    p.backType = before.backType;
    EXPECT_EQ(F(p), F(before)) << "type " << c.type << ": other fields unchanged";

    s.SetCharaSubBufferDrawType(0u, static_cast<Scene::CharaSubBufferDrawType>(c.type));
    // 99 is none of the summary types, so an output that the getter left alone cannot pass for a
    // correct answer.
    auto out = static_cast<Scene::CharaSubBufferDrawType>(99);
    s.GetCharaSubBufferDrawType(0u, out);
    EXPECT_EQ(out, c.type) << "type " << c.type << " read back";
  }
  for (int type : {-1, 6, 100}) {
    Param p;
    // The pair (8, 1) is not produced by any row of the table above, so a fallback to some valid
    // type would be visible. An unknown type must leave both fields as they are.
    p.drawType = static_cast<Param::DrawType>(8);
    p.backType = Param::BACK_TYPE_1;
    s.SetCharaSubBufferDrawType(p, static_cast<Scene::CharaSubBufferDrawType>(type));
    EXPECT_EQ(p.drawType, 8) << type;
    EXPECT_EQ(p.backType, 1) << type;
  }

  struct GetCase {
    int drawType, backType;
    int expected;  // -1: the output stays as passed
  };
  // backType counts when drawType is 0: back 0 gives type 0, back 2 gives type 4, and back 1 has
  // no answer. With the other drawTypes it is ignored, so (1, 2) still reads as 1 and (8, 1) as 5.
  // The drawTypes 4, 5 and 9 fall back to type 0.
  const GetCase gets[] = {{0, 0, 0}, {0, 2, 4}, {0, 1, -1}, {1, 2, 1}, {2, 1, 2}, {3, 0, 2},
                          {6, 2, 3}, {7, 0, 3}, {8, 1, 5}, {4, 0, 0}, {5, 0, 0}, {9, 0, 0}};
  for (const GetCase& c : gets) {
    Param p;
    p.drawType = static_cast<Param::DrawType>(c.drawType);
    p.backType = static_cast<Param::BackType>(c.backType);
    auto out = static_cast<Scene::CharaSubBufferDrawType>(42);
    s.GetCharaSubBufferDrawType(p, out);
    EXPECT_EQ(out, c.expected < 0 ? 42 : c.expected) << "(" << c.drawType << ", " << c.backType << ")";
  }
}

TEST_F(SceneDataTest, SubBufferSlotsReachRecordsThroughTheAssignment) {
  Scene& s = MakeScene();
  s.Initialize();
  EXPECT_EQ(s.GetCharaSubBufferDrawAssignment(32), 0xFFFFFFFFu);
  // The first argument is the slot, the second the record, and both must be below 32. Neither call
  // takes effect, so slot 0 keeps the record it had, number 0.
  s.AssignCharaSubBufferDrawParam(0, 32);
  s.AssignCharaSubBufferDrawParam(32, 0);
  EXPECT_EQ(s.GetCharaSubBufferDrawAssignment(0), 0u);
  EXPECT_EQ(s.IsCharaSubBufferDraw(), 0);
  EXPECT_EQ(s.IsCharaSubBufferDrawType(Param::DRAW_TYPE_NONE), 1);

  // Slots 3 and 9 now share record 9, because slot 9 still points to the record of its own number.
  // A write through either slot is seen through both.
  s.AssignCharaSubBufferDrawParam(3, 9);
  Param p;
  p.drawType = static_cast<Param::DrawType>(2);
  p.backType = Param::BACK_TYPE_1;
  p.edgeFactor = 0.125f;
  s.SetCharaSubBufferDraw(3, p);
  Param out;
  s.GetCharaSubBufferDraw(9, out);
  EXPECT_EQ(F(out), F(p)) << "slot 9 reaches record 9, which slot 3 wrote";
  s.GetCharaSubBufferDraw(3, out);
  EXPECT_EQ(F(out), F(p));
  Param untouched = Filled<Param>();
  s.GetCharaSubBufferDraw(32, untouched);
  EXPECT_EQ(F(untouched), F(Filled<Param>())) << "slot 32 leaves the output";

  EXPECT_EQ(s.IsCharaSubBufferDraw(), 1);
  // The query masks the stored drawType: 2 & 6 is 2 and 2 & 8 is 0. DRAW_TYPE_NONE has no bits to
  // mask, so it is answered by comparison instead: 0 for slot 3, which draws, and 1 for slot 4,
  // which does not.
  EXPECT_EQ(s.IsCharaSubBufferDrawType(3u, static_cast<Param::DrawType>(6)), 2) << "AND of the bits, not 1";
  EXPECT_EQ(s.IsCharaSubBufferDrawType(3u, Param::DRAW_TYPE_8), 0);
  EXPECT_EQ(s.IsCharaSubBufferDrawType(3u, Param::DRAW_TYPE_NONE), 0);
  EXPECT_EQ(s.IsCharaSubBufferDrawType(4u, Param::DRAW_TYPE_NONE), 1);
  EXPECT_EQ(s.IsCharaSubBufferDrawType(32u, Param::DRAW_TYPE_NONE), 1) << "unreachable reads as 0";
  EXPECT_EQ(s.IsCharaSubBufferDrawType(Param::DRAW_TYPE_2), 1);
  EXPECT_EQ(s.IsCharaSubBufferDrawType(Param::DRAW_TYPE_8), 0);
  // Back types are compared for equality and not masked, so the answer is 0 or 1. The forms
  // without a slot ask whether some slot matches.
  EXPECT_EQ(s.IsCharaSubBufferDrawBack(3u, Param::BACK_TYPE_1), 1);
  EXPECT_EQ(s.IsCharaSubBufferDrawBack(3u, Param::BACK_TYPE_0), 0);
  EXPECT_EQ(s.IsCharaSubBufferDrawBack(32u, Param::BACK_TYPE_0), 1) << "unreachable counts as back type 0";
  EXPECT_EQ(s.IsCharaSubBufferDrawBack(Param::BACK_TYPE_1), 1);
  EXPECT_EQ(s.IsCharaSubBufferDrawBack(Param::BACK_TYPE_2), 0);

  // Type 4 is the pair (0, 2). Setting it through slot 3 changes those two fields of record 9 and
  // keeps its edgeFactor.
  s.SetCharaSubBufferDrawType(3u, Scene::CHARA_SUB_BUFFER_DRAW_TYPE_4);
  s.GetCharaSubBufferDraw(9, out);
  EXPECT_EQ(out.drawType, 0);
  EXPECT_EQ(out.backType, 2);
  EXPECT_EQ(out.edgeFactor, 0.125f);
  s.SetCharaSubBufferDrawType(32u, Scene::CHARA_SUB_BUFFER_DRAW_TYPE_5);
  // Starts at type 1 so that the change to type 0 is visible. This getter does write its output
  // for slot 32, unlike GetCharaSubBufferDraw, which leaves it alone.
  auto type = Scene::CHARA_SUB_BUFFER_DRAW_TYPE_1;
  s.GetCharaSubBufferDrawType(32u, type);
  EXPECT_EQ(type, Scene::CHARA_SUB_BUFFER_DRAW_TYPE_0) << "unreachable reads as (0, 0)";

  s.ResetCharaSubBufferDraw();
  s.GetCharaSubBufferDraw(3, out);
  EXPECT_EQ(F(out), F(Param{}));
  EXPECT_EQ(s.GetCharaSubBufferDrawAssignment(3), 9u) << "assignments untouched";
  EXPECT_EQ(s.IsCharaSubBufferDraw(), 0);
}

// Levels 0 and 1 replace the two bias values with fixed ones; other levels, here 2 and -1, keep
// what the host set. Each row uses a new scene and starts from 0.5 and 3.0, which neither level
// produces, so a replaced value cannot be confused with a kept one.
TEST(SceneData, ShadowLevels) {
  struct Case {
    int level;
    float depthBias, depthBiasScale;
  };
  const Case cases[] = {{1, 0.00006f, 1.0f}, {0, 0.001f, 1.0f}, {2, 0.5f, 3.0f}, {-1, 0.5f, 3.0f}};
  for (const Case& c : cases) {
    Scene s;
    C::ShadowParam p;
    p.depthBias = 0.5f;
    p.depthBiasScale = 3.0f;
    s.SetShadowParam(p);
    s.SetShadowParameter(c.level);
    C::ShadowParam out;
    s.GetShadowParam(out);
    EXPECT_EQ(out.depthBias, c.depthBias) << c.level;
    EXPECT_EQ(out.depthBiasScale, c.depthBiasScale) << c.level;
    // Restores the two fields a level may change, so the whole-record comparison checks the rest.
    out.depthBias = p.depthBias;
    out.depthBiasScale = p.depthBiasScale;
    EXPECT_EQ(F(out), F(p)) << c.level << ": nothing else changes";
  }
}

// Selecting the set rebinds its lights in the lighting interface; without the interface, or for
// a set that does not exist, nothing changes.
TEST_F(SceneDataTest, ChangeSceneParameterRebindsTheLights) {
  Scene& s = MakeScene();
  // Before Initialize the call must not create the lighting interface as a side effect.
  s.ChangeSceneParameter(0);
  EXPECT_EQ(s.GetSceneParameterId(), 0u);
  EXPECT_EQ(LightingInterface::GetInstancePtr(), nullptr);

  s.Initialize();
  LightingInterface* lighting = LightingInterface::GetInstancePtr();
  ASSERT_NE(lighting, nullptr);
  Qo::Eva::EmLight* main = s.GetLight(0);
  Qo::Eva::EmLight* bg = s.GetBGLight();
  ASSERT_NE(main, nullptr);
  ASSERT_NE(bg, nullptr);
  EXPECT_EQ(lighting->GetMainCharaLight(), main);
  // The mask 6 covers two bits, and both must be set; comparing the result with 6 rejects a light
  // that has just one of them.
  EXPECT_EQ(bg->selectionMask & 6u, 6u);
  EXPECT_EQ(lighting->IsLightEnable(bg, 1), 1);

  // Undoes the binding by hand. Without this, a call that did nothing and a call that bound the
  // lights again would look the same.
  bg->selectionMask = 0;
  lighting->SetMainCharaLight(nullptr);
  s.ChangeSceneParameter(1);
  EXPECT_EQ(s.GetSceneParameterId(), 0u);
  EXPECT_EQ(bg->selectionMask, 0u);
  EXPECT_EQ(lighting->GetMainCharaLight(), nullptr);

  // Set 0 is already the current one, yet selecting it must bind the lights again. A shortcut that
  // returned early for an unchanged id would fail here.
  s.ChangeSceneParameter(0);
  EXPECT_EQ(bg->selectionMask & 6u, 6u);
  EXPECT_EQ(lighting->GetMainCharaLight(), main);
}

}  // namespace
}  // namespace scenetest
