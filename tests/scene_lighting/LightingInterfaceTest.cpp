// The lighting interface with the real toon light sources, toon-light manager, toon renderer and
// screen-space point-light manager, each created through a holder as the frame and the scene do.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "../renderpass_framework/FrameworkFixture.h"
#include "dyntoon/DynToonLightInterface.h"
#include "dyntoon/DynToonRendererInterface.h"
#include "qocore/Heap.h"
#include "qocore/Light.h"
#include "qocore/Texture.h"
#include "renderpass/framework/Singleton.h"
#include "scene/LightingInterface.h"
#include "scene/SceneDynToonLightManager.h"
#include "scene/SceneSSPLManager.h"

namespace Qo::Game::Common {
struct LightingInterfaceTestAccess {
  static const std::list<LightingInterface::PointLightEntry>& PointLights(const LightingInterface& l) {
    return l.pointLights;
  }
  static const std::vector<int32_t>& CharaIds(const LightingInterface& l) { return l.charaLightSourceIds; }
  static Qo::Eva::EmLightSystem* LightSystem(const LightingInterface& l) { return l.lightSystem; }
};
}  // namespace Qo::Game::Common

namespace {

using Qo::DynToon::DynToonLightInterface;
using Qo::DynToon::DynToonRendererInterface;
using Qo::Eva::EmColor;
using Qo::Eva::EmLight;
using Qo::Eva::EmVector;
using Qo::Eva::Opcode;
using Qo::Game::Common::LightingInterface;
using Qo::Game::Common::LightingInterfaceTestAccess;
using Qo::Game::Common::SceneDynToonLightManager;
using Qo::Game::Common::SceneSSPLManager;
namespace HeapDebug = Qo::HeapDebug;
using Access = LightingInterfaceTestAccess;

constexpr float kTolerance = 1e-5f;

void ExpectNear(const EmVector& actual, const EmVector& expected, const std::string& what) {
  EXPECT_NEAR(actual.x, expected.x, kTolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, kTolerance) << what;
  EXPECT_NEAR(actual.z, expected.z, kTolerance) << what;
  EXPECT_NEAR(actual.w, expected.w, kTolerance) << what;
}
EmVector AsVector(const EmColor& c) { return {c.r, c.g, c.b, c.a}; }

std::vector<uint8_t> ResourceBlob() {
  const std::vector<uint8_t> texels(2 * 2 * 4, 0x80);
  return Qo::Eva::EmTextureContainer::EncodeBlob({{2, 2, texels}, {2, 2, texels}});
}

struct LightingTest : rptest::FrameworkFixture {
  void SetUp() override {
    rptest::FrameworkFixture::SetUp();
    if (HasFatalFailure()) return;
    contexts = Qo::Eva::EmDraw::GetInstance()->GetContextNum();
    auto* renderer = Make<DynToonRendererInterface>();
    renderer->Initialize({16, 1});
    Make<SceneDynToonLightManager>()->Initialize({contexts + 8});
    Make<SceneSSPLManager>()->Initialize();
    lighting = Make<LightingInterface>();
    lighting->Initialize({0});
    blob = ResourceBlob();
  }
  void TearDown() override { Qo::releaseSingletonObjects(holders); }

  template <typename T>
  T* Make() {
    auto* holder = Qo::SingletonObj<T>::Create();
    EXPECT_NE(holder, nullptr);
    EXPECT_EQ(holders.Append(holder), 1);
    return holder->Get();
  }

  static SceneDynToonLightManager& Toon() { return SceneDynToonLightManager::GetInstance(); }
  static SceneSSPLManager& Sspl() { return SceneSSPLManager::GetInstance(); }
  static size_t BasicInUse() {
    return DynToonLightInterface::GetInstance().GetInUseCount(DynToonLightInterface::LIGHT_SRC_IMPL_BASIC);
  }
  const std::list<LightingInterface::PointLightEntry>& PointLights() const { return Access::PointLights(*lighting); }
  const LightingInterface::PointLightEntry* EntryOf(const EmLight* light) const {
    for (const auto& entry : PointLights()) {
      if (entry.light == light) return &entry;
    }
    return nullptr;
  }
  size_t LiveLights() const { return Access::LightSystem(*lighting)->GetLightCount(); }
  void StartWithResource() {
    ASSERT_EQ(lighting->SetLightingResource(blob.data(), static_cast<uint32_t>(blob.size())), 1);
    lighting->Start();
  }

  Qo::SingletonObjList holders;
  LightingInterface* lighting = nullptr;
  int contexts = 0;
  std::vector<uint8_t> blob;
};

// AddLight by kind and mask: the mask the light gets, its type word, whether it is listed and
// whether it gets a screen-space point light (the merge test shows which listed lights join the
// character merge).
TEST_F(LightingTest, AddLightGivesKindMasksAndScreenSpaceLights) {
  struct Case {
    int kind;
    uint32_t mask;
    uint32_t expectedMask, expectedType;
    bool listed, sspl;
  };
  const Case cases[] = {
      {2, 0, 7, 2, true, true},   {2, 1, 1, 2, true, false},  {2, 6, 6, 2, true, true},  {0, 0, 0, 0, false, false},
      {1, 0, 6, 0, false, false}, {1, 3, 3, 0, false, false}, {5, 4, 4, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " mask " << c.mask);
    EmLight* light = lighting->AddLight(c.kind, c.mask);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->selectionMask, c.expectedMask);
    EXPECT_EQ(light->type, c.expectedType);
    const auto* entry = EntryOf(light);
    EXPECT_EQ(entry != nullptr, c.listed);
    EXPECT_EQ(lighting->IsSSPLEnable(light), c.sspl ? 1 : 0);
    if (entry != nullptr) {
      EXPECT_EQ(entry->ssplSourceId >= 0, c.sspl);
      if (c.sspl) {
        EXPECT_NE(Sspl().GetLightSource(entry->ssplSourceId), nullptr);
      }
    }
    EXPECT_EQ(lighting->IsLightEnable(light, 0), 0);  // kind 0 has no bits
  }
  EXPECT_EQ(PointLights().size(), 3u);
  EXPECT_EQ(LiveLights(), std::size(cases));
}

// Kind 3 and beyond has no mask to take: mask 0 is refused; without a light system or when the
// engine gives no light nothing is made or listed; without free screen-space slots the entry
// keeps id -1.
TEST_F(LightingTest, AddLightRefusalsLeaveNothingBehind) {
  EXPECT_EQ(lighting->AddLight(3, 0), nullptr);
  EXPECT_EQ(lighting->AddLight(-1, 0), nullptr);
  Qo::Eva::EmLightSystem::FailNthLightCreation(1);
  EXPECT_EQ(lighting->AddLight(2, 0), nullptr);
  EXPECT_TRUE(PointLights().empty());
  EXPECT_EQ(LiveLights(), 0u);

  Sspl().Finalize();  // no free slot
  EmLight* light = lighting->AddLight(2, 0);
  ASSERT_NE(light, nullptr);
  ASSERT_NE(EntryOf(light), nullptr);
  EXPECT_EQ(EntryOf(light)->ssplSourceId, -1);
  EXPECT_EQ(lighting->IsSSPLEnable(light), 0);
  lighting->EnableSSPL(light);
  EXPECT_EQ(lighting->IsSSPLEnable(light), 0);

  LightingInterface& fresh = *lighting;
  fresh.Finalize();  // no light system
  EXPECT_EQ(fresh.AddLight(2, 0), nullptr);
  fresh.RemoveLight(light);  // the light went with the system; nothing happens
}

TEST_F(LightingTest, EnableDisableAndTheTypeWordMask) {
  EmLight* light = lighting->AddLight(2, 0);  // mask 7, type 2
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(lighting->IsLightEnable(light, 1), 1);  // 6 & ~2 & 7 = 4
  EXPECT_EQ(lighting->IsLightEnable(light, 2), 1);
  lighting->DisableLight(light, 1);
  EXPECT_EQ(light->selectionMask, 1u);
  EXPECT_EQ(lighting->IsLightEnable(light, 1), 0);
  light->type = 3;  // masks bit 0 too
  EXPECT_EQ(lighting->IsLightEnable(light, 2), 0);
  lighting->EnableLight(light, 1);
  EXPECT_EQ(light->selectionMask, 7u);
  for (int kind : {0, 3, -1}) {
    lighting->EnableLight(light, kind);
    lighting->DisableLight(light, kind);
    EXPECT_EQ(light->selectionMask, 7u) << kind;
  }
  EXPECT_EQ(lighting->IsLightEnable(light, 3), 0);
  EXPECT_EQ(lighting->IsLightEnable(nullptr, 1), 0);
  lighting->EnableLight(nullptr, 1);

  lighting->DisableSSPL(light);
  EXPECT_EQ(lighting->IsSSPLEnable(light), 0);
  lighting->EnableSSPL(light);
  EXPECT_EQ(lighting->IsSSPLEnable(light), 1);
  EXPECT_EQ(lighting->IsSSPLEnable(nullptr), 0);
}

// RemoveLight releases the light and its screen-space point light; a light that is both the main
// character light and listed loses its entry too, so nothing later reaches the released light.
TEST_F(LightingTest, RemoveLightUnlinksEveryUse) {
  EmLight* main = lighting->AddLight(0, 0);
  lighting->SetMainCharaLight(main);
  lighting->RemoveLight(main);
  EXPECT_EQ(lighting->GetMainCharaLight(), nullptr);
  EXPECT_EQ(LiveLights(), 0u);

  EmLight* keep = lighting->AddLight(2, 0);
  EmLight* both = lighting->AddLight(2, 0);
  const int bothSlot = EntryOf(both)->ssplSourceId;
  ASSERT_GE(bothSlot, 0);
  lighting->SetMainCharaLight(both);
  lighting->RemoveLight(both);
  EXPECT_EQ(lighting->GetMainCharaLight(), nullptr);
  EXPECT_EQ(EntryOf(both), nullptr);
  EXPECT_EQ(Sspl().GetLightSource(bothSlot), nullptr);
  ASSERT_EQ(PointLights().size(), 1u);
  EXPECT_EQ(PointLights().front().light, keep);
  EXPECT_EQ(LiveLights(), 1u);
  lighting->Update();  // walks only the light that is left (the sanitizer build sees any stale use)
  lighting->RemoveLight(nullptr);
  lighting->RemoveLight(keep);
  EXPECT_TRUE(PointLights().empty());
  EXPECT_EQ(LiveLights(), 0u);
}

// Update copies each listed light into its slot: colour, intensity = diffuse w x 0.4, position,
// attenuation and the enable switch; k0 and k2 keep their values.
TEST_F(LightingTest, UpdateMirrorsPointLightsIntoTheirSlots) {
  EmLight* light = lighting->AddLight(2, 0);
  EmLight* plain = lighting->AddLight(2, 1);  // no slot
  ASSERT_NE(light, nullptr);
  light->diffuseColor = {1.0f, 0.5f, 0.25f, 2.0f};
  light->position = {3.0f, -2.0f, 7.0f, 1.0f};
  light->attenuationStart = 1.5f;
  light->attenuationEnd = 4.5f;
  plain->diffuseColor = {9.0f, 9.0f, 9.0f, 9.0f};
  Qo::Game::Common::SSPLSource* slot = Sspl().GetLightSource(EntryOf(light)->ssplSourceId);
  ASSERT_NE(slot, nullptr);
  slot->k0 = 0.75f;
  slot->k2 = 3.0f;

  lighting->Update();
  EXPECT_EQ(slot->enable, 1);
  EXPECT_EQ(slot->red, 1.0f);
  EXPECT_EQ(slot->green, 0.5f);
  EXPECT_EQ(slot->blue, 0.25f);
  EXPECT_NEAR(slot->intensity, 0.8f, kTolerance);
  EXPECT_EQ(slot->position, (EmVector{3.0f, -2.0f, 7.0f, 1.0f}));
  EXPECT_EQ(slot->attenuationStart, 1.5f);
  EXPECT_EQ(slot->attenuationEnd, 4.5f);
  EXPECT_EQ(slot->k0, 0.75f);
  EXPECT_EQ(slot->k2, 3.0f);

  lighting->DisableSSPL(light);
  lighting->Update();
  EXPECT_EQ(slot->enable, 0);
  // Only one slot is live: the light without one took none.
  EXPECT_EQ(Sspl().CreateAddLightSource(), EntryOf(light)->ssplSourceId + 1);
}

// Start builds one Basic toon light source per draw context and the unlit source from the
// resource; End gives every one of them, the two bundles and the point lights back.
TEST_F(LightingTest, StartAndEndBuildAndReleaseTheToonLightSources) {
  const size_t blocks = HeapDebug::GetLiveBlockCount();
  lighting->Start();  // no resource: nothing at all
  EXPECT_TRUE(Access::CharaIds(*lighting).empty());
  EXPECT_EQ(BasicInUse(), 0u);
  EXPECT_EQ(lighting->SetLightingResource(blob.data(), 0), 0);
  EXPECT_EQ(lighting->SetLightingResource(nullptr, 16), 0);
  EXPECT_EQ(lighting->IsInitCompleted(), 0);
  lighting->Start();
  EXPECT_EQ(BasicInUse(), 0u);
  EXPECT_EQ(HeapDebug::GetLiveBlockCount(), blocks);

  EmLight* early = lighting->AddLight(2, 0);  // loses its entry to the End that Start begins with
  StartWithResource();
  EXPECT_EQ(lighting->IsInitCompleted(), 1);
  EXPECT_TRUE(PointLights().empty());
  EXPECT_EQ(LiveLights(), 1u);
  EXPECT_EQ(Sspl().CreateAddLightSource(), 0);  // its slot was given back
  Sspl().RemoveLightSource(0);

  const auto& ids = Access::CharaIds(*lighting);
  ASSERT_EQ(ids.size(), static_cast<size_t>(contexts));
  for (int i = 0; i < contexts; ++i) {
    EXPECT_EQ(ids[i], i);
    const auto* source = Toon().GetLightSource(ids[i]);
    ASSERT_NE(source, nullptr);
    EmVector position{};
    source->GetPosition(position);
    EXPECT_EQ(position, (EmVector{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(source->GetAttenuationStart(), 10.0f);
    EXPECT_EQ(source->GetAttenuationEnd(), 15.0f);
    EXPECT_EQ(source->GetBaseAlpha(), 1.0f);
    EXPECT_EQ(source->GetBlendAlpha(), 0.5f);
    ASSERT_NE(source->GetDynToonRUController(), nullptr);
    EXPECT_EQ(source->GetDynToonRUController()->IsTRUAttached(), 1);
    EXPECT_EQ(lighting->GetCharaLightSourceID(i), i);
  }
  EXPECT_EQ(lighting->GetCharaLightSourceID(contexts), -1);
  ASSERT_NE(Toon().GetUnlitLightSource(), nullptr);
  EXPECT_EQ(Toon().GetUnlitLightSource()->GetBlendAlpha(), 0.0f);
  EXPECT_EQ(BasicInUse(), static_cast<size_t>(contexts) + 1);
  EXPECT_EQ(Qo::Eva::EmTextureContainer::GetLiveCount(), 2u);

  StartWithResource();  // rebuilds the same set
  EXPECT_EQ(ids.size(), static_cast<size_t>(contexts));
  EXPECT_EQ(BasicInUse(), static_cast<size_t>(contexts) + 1);

  lighting->End();
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(Toon().GetUnlitLightSource(), nullptr);
  EXPECT_EQ(BasicInUse(), 0u);
  EXPECT_EQ(Toon().GetLightSource(0), nullptr);
  EXPECT_EQ(Qo::Eva::EmTextureContainer::GetLiveCount(), 0u);
  EXPECT_EQ(lighting->IsInitCompleted(), 1);  // the resource stays
  lighting->RemoveLight(early);
  lighting->ReleaseResource();
  EXPECT_EQ(HeapDebug::GetLiveBlockCount(), blocks);
}

// A toon light source that cannot be made leaves its context without an id; later ids move down.
TEST_F(LightingTest, StartWithTooFewToonSourcesKeepsOnlyTheMadeIds) {
  auto& pool = DynToonLightInterface::GetInstance();
  std::vector<Qo::DynToon::IDynToonLightSource*> taken;
  while (pool.GetFreeCount(DynToonLightInterface::LIGHT_SRC_IMPL_BASIC) > 2) taken.push_back(pool.CreateLightSourceBasic());
  StartWithResource();
  EXPECT_EQ(Access::CharaIds(*lighting), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(Toon().GetUnlitLightSource(), nullptr);
  lighting->End();
  for (auto* source : taken) pool.ReleaseLightSource(source);
}

// The per-character merge against a reference computed independently: the first light sets
// P, a, e, D and Sp outright, each later one enters with lum / (lum + m); light 0 bends towards
// the lights once the largest luminance passes 0.2; blend alpha D.w x 0.5, clamped.
TEST_F(LightingTest, CharacterMergeMatchesTheReference) {
  struct PointLight {
    EmVector position, diffuse, specular;
    float start, end;
  };
  const PointLight A{{3, 0, 0, 1}, {1, 0.5f, 0.25f, 1.0f}, {0.2f, 0.2f, 0.2f, 0.5f}, 1, 5};
  const PointLight B{{0, 4, 0, 1}, {0.2f, 0.4f, 1.0f, 2.0f}, {0, 0, 0, 0}, 0, 6};
  const PointLight C{{0, 0, 2, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, 2, 4};
  const PointLight Far{{10, 0, 0, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, 1, 5};
  const PointLight Bright{{0, -2, 0, 1}, {1, 1, 1, 3.0f}, {1, 1, 1, 0.5f}, 1, 3};
  const PointLight Spec{{-2, 0, 0, 1}, {0.1f, 0.1f, 0.1f, 0.2f}, {0.5f, 1, 0.5f, 2.0f}, 0, 4};
  const PointLight Dim{{1, 1, 0, 1}, {1, 1, 1, 0.1f}, {0, 0, 0, 0}, 1, 3};
  struct Expected {
    EmVector p, d, sp;
    float a, e, blend;
    EmVector direction;
  };
  struct Case {
    const char* name;
    std::vector<PointLight> lights;
    Expected out;
  };
  const EmVector d0{0, -1, 0, 0};
  const Case cases[] = {
      {"none reaches", {Far}, {{0, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, 0, d0}},
      {"one at full strength", {C}, {{0, 0, 2, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, 2, 4, 0.5f, {0, -0.2425356f, -0.9701425f, 0}}},
      {"dim: no bend", {Dim}, {{1, 1, 0, 1}, {1, 1, 1, 0.1f}, {0, 0, 0, 0}, 1, 3, 0.05f, d0}},
      {"two attenuated",
       {A, B},
       {{1.598044f, 1.869274f, 0, 1},
        {0.5428571f, 0.4428571f, 0.6785714f, 0.8928571f},
        {0.2f, 0.2f, 0.2f, 0.375f},
        0.5326814f,
        5.467319f,
        0.4464286f,
        {-0.1813861f, -0.983412f, 0, 0}}},
      {"bright: full bend, alpha clamped", {Bright}, {{0, -2, 0, 1}, {1, 1, 1, 3}, {1, 1, 1, 0.5f}, 1, 3, 1.0f, {0, 1, 0, 0}}},
      {"specular",
       {A, Spec},
       {{-0.59375f, 0, 0, 1},
        {0.85f, 0.4333333f, 0.225f, 0.65f},
        {0.44f, 0.84f, 0.44f, 1.275f},
        0.28125f,
        4.28125f,
        0.325f,
        {0.9999515f, -0.009845521f, 0, 0}}},
      {"three, weaker first",
       {B, A, Spec},
       {{-0.9880501f, 0.5257334f, 0, 1},
        {0.4791585f, 0.3935421f, 0.5953523f, 0.7860078f},
        {0.44f, 0.84f, 0.44f, 1.275f},
        0.1498166f,
        4.412683f,
        0.3930039f,
        {0.8787105f, -0.477355f, 0, 0}}},
  };
  StartWithResource();
  EmLight* main = lighting->AddLight(0, 0);
  main->direction = d0;
  main->diffuseColor = {0.9f, 0.8f, 0.7f, 1.0f};
  lighting->SetMainCharaLight(main);
  const uint32_t index = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<EmLight*> made;
    for (const PointLight& p : c.lights) {
      EmLight* light = lighting->AddLight(2, 0);
      light->position = p.position;
      light->diffuseColor = p.diffuse;
      light->specularColor = p.specular;
      light->attenuationStart = p.start;
      light->attenuationEnd = p.end;
      made.push_back(light);
    }
    // Bright lights that the merge must not see: one without group 0, one whose type word masks it.
    for (uint32_t type : {0u, 1u}) {
      EmLight* masked = lighting->AddLight(2, type == 0 ? 6u : 7u);
      masked->type |= type;
      masked->position = {0, 0, 0, 1};
      masked->diffuseColor = {1, 0, 0, 5};
      made.push_back(masked);
    }
    lighting->Apply(context, 0, {0, 0, 0, 1}, index);
    const auto* src = Toon().GetLightSource(Access::CharaIds(*lighting)[index]);
    ASSERT_NE(src, nullptr);
    EmVector p{};
    EmColor d{}, sp{}, rim{};
    src->GetPosition(p);
    src->GetDiffuseColor(d);
    src->GetSpecularColor(sp);
    src->GetRimColor(rim);
    ExpectNear(p, c.out.p, "position");
    ExpectNear(AsVector(d), c.out.d, "diffuse");
    ExpectNear(AsVector(sp), c.out.sp, "specular");
    EXPECT_NEAR(src->GetAttenuationStart(), c.out.a, kTolerance);
    EXPECT_NEAR(src->GetAttenuationEnd(), c.out.e, kTolerance);
    EXPECT_NEAR(src->GetBlendAlpha(), c.out.blend, kTolerance);
    EXPECT_EQ(AsVector(rim), lighting->GetRimColor());
    EXPECT_EQ(lighting->GetCharaLightSourceID(index), c.out.blend > 0.0f ? static_cast<int>(index) : -1);
    EmVector direction{};
    context->GetShaderContext()->GetLightDirection(direction, 0);
    ExpectNear(direction, c.out.direction, "direction of light 0");
    EXPECT_EQ(context->GetShaderContext()->GetStateShadow().lights.diffuse[0], main->diffuseColor);
    for (EmLight* light : made) lighting->RemoveLight(light);
  }
}

// Apply by group: 0 the character (main light, rim, merge), 3 the effects (main light only), 1
// and 2 the engine's merge with bit 1 << group; then the group's hemisphere colours and, with
// initFlag 0, the two uploads. A group outside 0 to 3 or a null context does nothing.
TEST_F(LightingTest, ApplyRoutesByGroup) {
  EmLight* main = lighting->AddLight(0, 0);
  main->direction = {1, 0, 0, 0};
  lighting->SetMainCharaLight(main);
  for (int g = 0; g < 4; ++g) lighting->SetHemiSphere(g, {0.1f * g, 0, 0, 1}, {0, 0.1f * g, 0, 1}, {0, 0, 0.1f * g, 1});
  const std::vector<Opcode> hemisphereAndUpload = {Opcode::SetHemiSphereUpperColor, Opcode::SetHemiSphereMiddleColor,
                                                   Opcode::SetHemiSphereLowerColor, Opcode::ApplyLightVectorParameter,
                                                   Opcode::ApplyLightColorParameter};
  const std::vector<Opcode> mainLight = {Opcode::SetLightDirection, Opcode::SetLightDiffuseColor,
                                         Opcode::SetLightSpecularColor};
  auto join = [](std::vector<Opcode> a, const std::vector<Opcode>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    int group;
    std::vector<Opcode> expected;
  };
  const Case cases[] = {
      {0, join(join(mainLight, {Opcode::SetLightRimColor, Opcode::SetLightRimColorParam}), hemisphereAndUpload)},
      {1, join({Opcode::AssignMergeLight}, hemisphereAndUpload)},
      {2, join({Opcode::AssignMergeLight}, hemisphereAndUpload)},
      {3, join(mainLight, hemisphereAndUpload)},
      {4, {}},
      {-1, {}},
      {32, {}},
  };
  const EmVector position{5, 6, 7, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    Qo::StandIn::ClearCommandLogs();
    lighting->Apply(context, c.group, position, 0);
    EXPECT_EQ(LogOpcodes(), c.expected);
    const auto merges = LogEntries(Opcode::AssignMergeLight);
    if (!merges.empty()) {
      EXPECT_EQ(merges[0]->i[0], 1 << c.group);
      EXPECT_EQ((EmVector{merges[0]->f[0], merges[0]->f[1], merges[0]->f[2], merges[0]->f[3]}), position);
    }
    const auto uppers = LogEntries(Opcode::SetHemiSphereUpperColor);
    if (!uppers.empty()) {
      EXPECT_FLOAT_EQ(uppers[0]->f[0], 0.1f * c.group);
    }
  }
  lighting->Apply(nullptr, 1, position, 0);

  // initFlag non-zero: no uploads; without a light system groups 1 and 2 skip the merge. The
  // hemisphere colours are the defaults again after Initialize.
  lighting->Initialize({1});
  Qo::StandIn::ClearCommandLogs();
  lighting->Apply(context, 1, position, 0);
  EXPECT_EQ(LogOpcodes(), (std::vector<Opcode>{Opcode::AssignMergeLight, Opcode::SetHemiSphereUpperColor,
                                               Opcode::SetHemiSphereMiddleColor, Opcode::SetHemiSphereLowerColor}));
  lighting->Finalize();  // initFlag stays 1
  Qo::StandIn::ClearCommandLogs();
  lighting->Apply(context, 2, position, 0);
  EXPECT_EQ(LogOpcodes(), (std::vector<Opcode>{Opcode::SetHemiSphereUpperColor, Opcode::SetHemiSphereMiddleColor,
                                               Opcode::SetHemiSphereLowerColor}));
}

// Group 0 with an index beyond the character sources: main light and rim reach the context, no
// toon source changes.
TEST_F(LightingTest, ApplyForAContextWithoutSourceSetsOnlyTheContext) {
  StartWithResource();
  EmLight* light = lighting->AddLight(2, 0);
  light->position = {0, 0, 1, 1};
  lighting->SetRimColor({0.3f, 0.4f, 0.5f, 1.0f}, 0.25f, 0.75f);
  lighting->Apply(context, 0, {0, 0, 0, 1}, static_cast<uint32_t>(contexts));
  for (int i = 0; i < contexts; ++i) EXPECT_EQ(Toon().GetLightSource(i)->GetBlendAlpha(), 0.5f);
  const auto& lights = context->GetShaderContext()->GetStateShadow().lights;
  EXPECT_EQ(lights.rimColor, (EmVector{0.3f, 0.4f, 0.5f, 1.0f}));
  EXPECT_EQ(lights.rimFront, 0.25f);
  EXPECT_EQ(lights.rimBack, 0.75f);
  EXPECT_EQ(lights.direction[0], (EmVector{0, 0, 1, 0}));  // no bend without a source's merge
}

// Once the toon-light manager was finalised after Start the kept ids name no source: the merge
// skips the source and the id query answers -1 (before, both used a null source).
TEST_F(LightingTest, VanishedToonSourcesAreSkipped) {
  StartWithResource();
  EmLight* light = lighting->AddLight(2, 0);
  light->position = {0, 0, 2, 1};
  light->attenuationStart = 2;
  light->attenuationEnd = 4;
  Toon().Finalize();
  EXPECT_EQ(lighting->GetCharaLightSourceID(0), -1);
  lighting->Apply(context, 0, {0, 0, 0, 1}, 0);
  EmVector direction{};
  context->GetShaderContext()->GetLightDirection(direction, 0);
  ExpectNear(direction, {0, 0, -1, 0}, "the context's light still bends");
  lighting->End();
}

// Hemisphere and rim members ignore groups and components outside 0 to 3.
TEST_F(LightingTest, HemisphereAndRimIndicesOutsideTheTablesAreIgnored) {
  const EmVector upper = lighting->GetHemiSphereUpper(3);
  EXPECT_EQ(upper, (EmVector{0.8f, 0.8f, 0.8f, 1.0f}));
  EXPECT_EQ(lighting->GetHemiSphereMiddle(0), (EmVector{0.5f, 0.5f, 0.5f, 1.0f}));
  EXPECT_EQ(lighting->GetHemiSphereLower(1), (EmVector{0.2f, 0.2f, 0.2f, 1.0f}));
  lighting->SetHemiSphereUpper(3, 0.25f, 2);
  lighting->SetHemiSphereMiddle(0, 0.5f, 3);
  lighting->SetHemiSphereLower(2, 0.75f, 0);
  EXPECT_EQ(lighting->GetHemiSphereUpper(3), (EmVector{0.8f, 0.8f, 0.25f, 1.0f}));
  EXPECT_EQ(lighting->GetHemiSphereMiddle(0), (EmVector{0.5f, 0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(lighting->GetHemiSphereLower(2), (EmVector{0.75f, 0.2f, 0.2f, 1.0f}));
  lighting->SetRimColor(0.5f, 1);
  EXPECT_EQ(lighting->GetRimColor(), (EmVector{1.0f, 0.5f, 1.0f, 1.0f}));

  std::vector<EmVector> before;
  for (int g = 0; g < 4; ++g) {
    before.push_back(lighting->GetHemiSphereUpper(g));
    before.push_back(lighting->GetHemiSphereMiddle(g));
    before.push_back(lighting->GetHemiSphereLower(g));
  }
  for (int bad : {-1, 4, 1 << 20}) {
    lighting->SetHemiSphere(bad, {9, 9, 9, 9}, {9, 9, 9, 9}, {9, 9, 9, 9});
    lighting->SetHemiSphereUpper(bad, 9.0f, 0);
    lighting->SetHemiSphereMiddle(0, 9.0f, bad);
    lighting->SetHemiSphereLower(bad, 9.0f, bad);
    lighting->SetRimColor(9.0f, bad);
    EXPECT_EQ(lighting->GetHemiSphereUpper(bad), (EmVector{0, 0, 0, 0}));
    EXPECT_EQ(lighting->GetHemiSphereMiddle(bad), (EmVector{0, 0, 0, 0}));
    EXPECT_EQ(lighting->GetHemiSphereLower(bad), (EmVector{0, 0, 0, 0}));
  }
  std::vector<EmVector> after;
  for (int g = 0; g < 4; ++g) {
    after.push_back(lighting->GetHemiSphereUpper(g));
    after.push_back(lighting->GetHemiSphereMiddle(g));
    after.push_back(lighting->GetHemiSphereLower(g));
  }
  EXPECT_EQ(after, before);
  EXPECT_EQ(lighting->GetRimColor(), (EmVector{1.0f, 0.5f, 1.0f, 1.0f}));
}

// A second resource replaces the first without leaking it; a failed copy keeps what was held.
TEST_F(LightingTest, ResourceReplacementFreesTheEarlierCopy) {
  const size_t blocks = HeapDebug::GetLiveBlockCount();
  const uint8_t first[4] = {1, 2, 3, 4};
  const uint8_t second[8] = {5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_EQ(lighting->SetLightingResource(first, 4), 1);
  EXPECT_EQ(HeapDebug::GetLiveBlockCount(), blocks + 1);
  ASSERT_EQ(lighting->SetLightingResource(second, 8), 1);
  EXPECT_EQ(HeapDebug::GetLiveBlockCount(), blocks + 1);
  HeapDebug::FailNthAllocation(1);
  EXPECT_EQ(lighting->SetLightingResource(first, 4), 0);
  EXPECT_EQ(lighting->IsInitCompleted(), 1);
  EXPECT_EQ(HeapDebug::GetLiveBlockCount(), blocks + 1);
  lighting->ReleaseResource();
  EXPECT_EQ(lighting->IsInitCompleted(), 0);
  EXPECT_EQ(HeapDebug::GetLiveBlockCount(), blocks);
  ASSERT_EQ(lighting->SetLightingResource(first, 4), 1);
  lighting->Finalize();  // frees the copy and the holder
  EXPECT_EQ(lighting->SetLightingResource(first, 4), 0);
  EXPECT_LT(HeapDebug::GetLiveBlockCount(), blocks);
}

// Two threads adding and removing point lights at once: the list, the light system and the
// screen-space slots stay consistent and nothing leaks.
TEST_F(LightingTest, ConcurrentAddAndRemoveKeepTheListsConsistent) {
  const size_t blocks = HeapDebug::GetLiveBlockCount();
  constexpr int kRounds = 4000;
  std::atomic<int> missing{0};
  std::atomic<int> ready{0};
  auto work = [&](uint32_t mask) {
    // Both threads start together so that their calls overlap.
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    std::vector<EmLight*> held;
    for (int round = 0; round < kRounds; ++round) {
      EmLight* light = lighting->AddLight(2, mask);
      if (light == nullptr) {
        ++missing;
        continue;
      }
      held.push_back(light);
      if (held.size() == 8 || round % 3 == 0) {
        lighting->RemoveLight(held.front());
        held.erase(held.begin());
      }
    }
    for (EmLight* light : held) lighting->RemoveLight(light);
  };
  std::thread a(work, 0u);
  std::thread b(work, 1u);
  a.join();
  b.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_TRUE(PointLights().empty());
  EXPECT_EQ(LiveLights(), 0u);
  EXPECT_EQ(Sspl().CreateAddLightSource(), 0);  // every slot was given back
  Sspl().RemoveLightSource(0);
  EXPECT_EQ(HeapDebug::GetLiveBlockCount(), blocks);
}

}  // namespace
