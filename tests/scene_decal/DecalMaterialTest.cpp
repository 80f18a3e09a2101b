// The decal materials: the callback table registered on and taken off every material of a
// container, the refusals, and what the callbacks do to the draw context (also when the engine
// runs them around an object's draw).
#include <array>
#include <vector>

#include "DecalFixture.h"
#include "qocore/Material.h"
#include "qocore/Object.h"
#include "qocore/testing/Simulator.h"

namespace {

using decaltest::DecalFixture;
using Qo::Eva::EmMaterialContainer;
using Qo::Eva::IEmMaterialCallbackFunctor;
using Qo::Game::Common::DecalManager;
using Qo::Game::Common::DecalZTestFuncSettingMCbFunctor;
using Qo::Game::Common::SceneMaskStencilTestMCbFunctor;

using DecalMaterialTest = DecalFixture;

std::vector<IEmMaterialCallbackFunctor*> Listed(const EmMaterialContainer& materials, int m, uint32_t id) {
  return *materials.GetMaterial(m)->GetCallbacks(id);
}

// Set-up puts callback k of the table on list k of every material, after what the material
// already holds; revert takes exactly those off again.
TEST_F(DecalMaterialTest, SetupAndRevertTheTableOnEveryMaterial) {
  EmMaterialContainer materials({{"a", "", {}}, {"b", "", {}}, {"c", "", {}}});
  SceneMaskStencilTestMCbFunctor own;
  ASSERT_EQ(materials.GetMaterial(1)->RegisterCallback(0, &own), 0);
  DecalManager::DecalMaterialRevertInfo info;
  info.decalType = 5;
  info.lists[2].push_back(nullptr);
  EXPECT_EQ(manager->SetupDecalMaterial(&materials, DecalManager::DECAL_TYPE_DEFAULT, info), 0);  // not initialised
  EXPECT_TRUE(Listed(materials, 0, 0).empty());
  Initialize();
  ASSERT_EQ(manager->SetupDecalMaterial(&materials, DecalManager::DECAL_TYPE_DEFAULT, info), 1);
  EXPECT_EQ(info.decalType, 0);
  for (const auto& list : info.lists) EXPECT_TRUE(list.empty());
  for (int m = 0; m < 3; ++m) {
    for (uint32_t id = 0; id < 4; ++id) {
      std::vector<IEmMaterialCallbackFunctor*> expected = {manager->Functor(static_cast<int>(id))};
      if (m == 1 && id == 0) expected.insert(expected.begin(), &own);
      EXPECT_EQ(Listed(materials, m, id), expected) << m << " " << id;
    }
  }
  ASSERT_EQ(manager->RevertDecalMaterial(&materials, info), 1);
  for (int m = 0; m < 3; ++m) {
    for (uint32_t id = 0; id < 4; ++id) {
      EXPECT_EQ(Listed(materials, m, id), (m == 1 && id == 0 ? std::vector<IEmMaterialCallbackFunctor*>{&own}
                                                               : std::vector<IEmMaterialCallbackFunctor*>{}))
          << m << " " << id;
    }
  }
}

// A type the table has no row for, a null container and a manager that is not initialised are
// refused with 0 and register or unregister nothing.
TEST_F(DecalMaterialTest, RefusesOtherTypesAndMissingContainers) {
  EmMaterialContainer materials(std::vector<Qo::Eva::EmMaterialDesc>{{"a", "", {}}});
  Initialize();
  DecalManager::DecalMaterialRevertInfo info;
  EXPECT_EQ(manager->SetupDecalMaterial(&materials, static_cast<DecalManager::DecalType>(1), info), 0);
  EXPECT_EQ(manager->SetupDecalMaterial(&materials, static_cast<DecalManager::DecalType>(-1), info), 0);
  EXPECT_EQ(manager->SetupDecalMaterial(nullptr, DecalManager::DECAL_TYPE_DEFAULT, info), 0);
  for (uint32_t id = 0; id < 4; ++id) EXPECT_TRUE(Listed(materials, 0, id).empty());

  ASSERT_EQ(manager->SetupDecalMaterial(&materials, DecalManager::DECAL_TYPE_DEFAULT, info), 1);
  DecalManager::DecalMaterialRevertInfo otherType;
  otherType.decalType = 1;
  EXPECT_EQ(manager->RevertDecalMaterial(&materials, otherType), 0);
  EXPECT_EQ(manager->RevertDecalMaterial(nullptr, info), 0);
  manager->Finalize();
  EXPECT_EQ(manager->RevertDecalMaterial(&materials, info), 0);
  for (uint32_t id = 0; id < 4; ++id) EXPECT_EQ(Listed(materials, 0, id).size(), 1u) << id;
}

// The depth-compare callbacks leave the compare alone in the passes whose state byte has bit 0x20
// or 0x40; otherwise the overriding one sets 4 and the other its own compare.
TEST_F(DecalMaterialTest, DepthCompareCallbacksReadTheStateByte) {
  struct Case {
    uint8_t state;
    bool keeps;
  };
  const Case cases[] = {{0x00, false}, {0x20, true}, {0x40, true}, {0x60, true},
                        {0x80, false}, {0x1F, false}, {0x9F, false}, {0xA0, true}};
  const DecalZTestFuncSettingMCbFunctor equal(3, 0), overriding(3, 1), lessEqual(4, 1);
  Qo::Eva::EmGeDeviceContext* device = Context()->GetGDC();
  for (const Case& c : cases) {
    for (const DecalZTestFuncSettingMCbFunctor* functor : {&equal, &overriding, &lessEqual}) {
      SCOPED_TRACE(int(c.state));
      device->SetZTestFunc(8);
      const_cast<DecalZTestFuncSettingMCbFunctor*>(functor)->Callback(Context(), c.state);
      const Qo::Eva::EmCmpType expected = c.keeps ? 8 : (functor->overrideZTest != 0 ? 4 : functor->zTestFunc);
      EXPECT_EQ(device->GetZTestFunc(), expected);
    }
  }
}

// The engine runs the table around a decal material's draw: the draw sees the scene-mask stencil
// test (passing where bit 0x80 is clear, writing nothing) and the compare 3; afterwards the
// compare is 4 and the stencil test and stencil-object mode are off. A pass with state bit 0x40
// keeps its compare.
TEST_F(DecalMaterialTest, TheTableAroundAnObjectsDraw) {
  Initialize();
  EmMaterialContainer materials(std::vector<Qo::Eva::EmMaterialDesc>{{"decal", "", {}}});
  DecalManager::DecalMaterialRevertInfo info;
  ASSERT_EQ(manager->SetupDecalMaterial(&materials, DecalManager::DECAL_TYPE_DEFAULT, info), 1);
  Qo::Eva::EmObject object({{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {0, 1, 2}, &materials, {{0, 3}}});
  ASSERT_TRUE(object.IsValid());
  Qo::Eva::EmGeDeviceContext* device = Context()->GetGDC();
  device->BeginCommandBuffer();
  device->SetZTestFunc(7);
  object.Draw(Context(), 0);
  device->SetZTestFunc(7);
  object.Draw(Context(), 0x40);
  device->EndCommandBuffer();
  EXPECT_EQ(device->GetZTestFunc(), 7);  // the second draw kept the compare throughout
  EXPECT_EQ(device->GetStencilBufferState(), 0);
  EXPECT_EQ(Context()->GetStateShadow().stencilObjectModeEnable, 0);

  std::vector<Qo::StandIn::SimEvent> draws;
  for (const auto& event : Qo::StandIn::SimulateFrame(0, Qo::StandIn::GetCurrentFrame(0))) {
    if (event.kind == Qo::StandIn::SimEventKind::Draw) draws.push_back(event);
  }
  ASSERT_EQ(draws.size(), 2u);
  for (const auto& draw : draws) {
    const Qo::Eva::EmRenderStateShadow& r = draw.state.render;
    EXPECT_EQ(r.stencilEnable, 1);
    EXPECT_EQ(r.stencilRef, 128);
    EXPECT_EQ(r.stencilCmp, 6);
    EXPECT_EQ(r.stencilMaskA, 128u);
    EXPECT_EQ(r.stencilMaskB, 0u);
    EXPECT_EQ(r.stencilOps, (std::array<Qo::Eva::EmStencilOp, 3>{1, 1, 1}));
  }
  EXPECT_EQ(draws[0].state.render.zFunc, 3);
  EXPECT_EQ(draws[1].state.render.zFunc, 7);
  ASSERT_EQ(manager->RevertDecalMaterial(&materials, info), 1);
}

}  // namespace
