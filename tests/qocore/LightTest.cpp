/*
 * Checks light objects on the engine heap and the light settings kept by a shader context, from
 * the setter call to the simulated shader registers. The system tests compare live block counts
 * before and after each step, so a leak or a double release shows as a wrong difference. The
 * shader tests follow a value along three stages: the setter records a command and keeps the value
 * in the state shadow, the simulator replays the stream, and an apply call copies the kept lights
 * into the register files. Recording has to end before the frame is simulated.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "EngineFixture.h"
#include "qocore/Heap.h"
#include "qocore/Light.h"
#include "qocore/testing/Simulator.h"

namespace {

using Qo::Eva::CommandSource;
using Qo::Eva::EmLight;
using Qo::Eva::EmLightSystem;
using Qo::Eva::EmShaderContext;
using Qo::Eva::EmVector;
using Qo::Eva::Opcode;
namespace HeapDebug = Qo::HeapDebug;

// The failure switches are static, so they outlast a test that stops at a failed ASSERT. Turning
// them off after every test keeps one failure from making creations fail in the tests that follow.
struct LightSystemTest : qotest::EngineFixture {
  void TearDown() override {
    EmLightSystem::FailNthLightCreation(0);
    EmLightSystem::FailAllLightCreations(false);
    HeapDebug::FailAllAllocations(false);
  }
};

// The system and its lights live on the engine heap; releasing the system takes the lights it
// still holds with it.
TEST_F(LightSystemTest, LightsComeFromTheHeapAndGoWithTheSystem) {
  // Both counts can already be above zero when the test starts, so every later check uses the
  // difference from these values.
  const size_t blocks = HeapDebug::GetLiveBlockCount();
  const size_t systems = EmLightSystem::GetLiveCount();
  EmLightSystem* system = EmLightSystem::Instantiate(nullptr, -1, nullptr, nullptr);
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(EmLightSystem::GetLiveCount(), systems + 1);

  EmLight* a = system->CreateLight();
  EmLight* b = system->CreateLight();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->selectionMask, 0u);
  EXPECT_EQ(a->type, 0u);
  EXPECT_EQ(a->position, (EmVector{0.0f, 0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(a->diffuseColor, (EmVector{1.0f, 1.0f, 1.0f, 1.0f}));
  // Three blocks are one for the system and one for each of the two lights, so the system may not
  // take a separate block for its list of lights.
  EXPECT_EQ(HeapDebug::GetLiveBlockCount(), blocks + 3);
  EXPECT_EQ(system->GetLightCount(), 2u);

  system->ReleaseLight(a);
  // Releasing null is a quiet no-op: the block count falls by one for light a alone, and the
  // refused count below stays 0.
  system->ReleaseLight(nullptr);
  EXPECT_EQ(HeapDebug::GetLiveBlockCount(), blocks + 2);
  // The pointer a is already dangling here, so the answer has to come from comparing addresses,
  // not from reading the light.
  EXPECT_FALSE(system->HoldsLight(a));
  EXPECT_TRUE(system->HoldsLight(b));
  EXPECT_EQ(system->GetRefusedReleaseCount(), 0u);

  system->Release();  // b goes with it
  EXPECT_EQ(HeapDebug::GetLiveBlockCount(), blocks);
  EXPECT_EQ(EmLightSystem::GetLiveCount(), systems);
}

// A light of another system, or one already handed back, is refused and nothing is freed twice.
TEST_F(LightSystemTest, ReleasingALightItDoesNotHoldIsRefused) {
  EmLightSystem* first = EmLightSystem::Instantiate(nullptr, -1, nullptr, nullptr);
  EmLightSystem* second = EmLightSystem::Instantiate(nullptr, -1, nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EmLight* light = first->CreateLight();
  EmLight* gone = first->CreateLight();
  first->ReleaseLight(gone);
  // Taken after gone was released, so the number includes light but not gone. A refused release
  // must leave it exactly as it is.
  const size_t blocks = HeapDebug::GetLiveBlockCount();

  second->ReleaseLight(light);
  // No light is created between the two releases of gone. A new one could be given the same
  // address, and this call would then be a valid release.
  first->ReleaseLight(gone);
  // The refusal is counted on the system that was asked, not on the owner of the light, so each
  // system ends with one.
  EXPECT_EQ(second->GetRefusedReleaseCount(), 1u);
  EXPECT_EQ(first->GetRefusedReleaseCount(), 1u);
  EXPECT_EQ(HeapDebug::GetLiveBlockCount(), blocks);
  EXPECT_TRUE(first->HoldsLight(light));
  light->selectionMask = 7;  // still a live block (the sanitizer build would catch a free)
  first->Release();
  second->Release();
}

TEST_F(LightSystemTest, CreationFailsWhenInjectedOrWithoutHeap) {
  EmLightSystem* system = EmLightSystem::Instantiate(nullptr, -1, nullptr, nullptr);
  ASSERT_NE(system, nullptr);
  const size_t blocks = HeapDebug::GetLiveBlockCount();

  // The count starts at this call: the first creation succeeds, the second returns null and the
  // third succeeds again.
  EmLightSystem::FailNthLightCreation(2);
  EmLight* first = system->CreateLight();
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(system->CreateLight(), nullptr);
  EXPECT_NE(system->CreateLight(), nullptr);  // the injection fails once

  // Unlike the single injection above, this switch stays on until it is turned off.
  EmLightSystem::FailAllLightCreations(true);
  EXPECT_EQ(system->CreateLight(), nullptr);
  EmLightSystem::FailAllLightCreations(false);

  // With the heap refusing every allocation, both a light and a whole system must come back as
  // null.
  HeapDebug::FailAllAllocations(true);
  EXPECT_EQ(system->CreateLight(), nullptr);
  EXPECT_EQ(EmLightSystem::Instantiate(nullptr, -1, nullptr, nullptr), nullptr);
  HeapDebug::FailAllAllocations(false);

  // Of the five CreateLight calls only the first and third succeeded. The block count agrees, so
  // the failed calls left nothing behind.
  EXPECT_EQ(system->GetLightCount(), 2u);
  EXPECT_EQ(HeapDebug::GetLiveBlockCount(), blocks + 2);
  system->Release();
}

// The merge is recorded on the context with its group bits and position; the stand-in merges
// nothing, so the context's lights stay as they were.
TEST_F(LightSystemTest, AssignMergeLightIsRecordedAndChangesNoLight) {
  EmLightSystem* system = EmLightSystem::Instantiate(nullptr, -1, nullptr, nullptr);
  ASSERT_NE(system, nullptr);
  EmLight* light = system->CreateLight();
  light->selectionMask = 6;
  // Plain auto makes a copy, not a reference, so the comparison at the end is against the old
  // lights and not against the shadow itself.
  const auto lightsBefore = shader->GetStateShadow().lights;
  const size_t logged = Log().size();

  // The group bits 1u << 2 are 4, the integer expected in the entry. The light's mask 6 is 4 + 2,
  // so it has that bit set too.
  system->AssignMergeLight(draw, {{1.0f, 2.0f, 3.0f, 1.0f}}, 1u << 2);
  system->AssignMergeLight(nullptr, {}, 1);
  // Exactly one new entry for two calls: the one with a null context records nothing. The ASSERT
  // also guarantees that back() has an entry to return.
  ASSERT_EQ(Log().size(), logged + 1);
  const auto& entry = Log().back();
  EXPECT_EQ(entry.opcode, Opcode::AssignMergeLight);
  EXPECT_EQ(entry.source, CommandSource::Shader);
  ASSERT_EQ(entry.intCount, 1);
  EXPECT_EQ(entry.i[0], 4);
  ASSERT_EQ(entry.floatCount, 4);
  EXPECT_EQ((EmVector{entry.f[0], entry.f[1], entry.f[2], entry.f[3]}), (EmVector{1.0f, 2.0f, 3.0f, 1.0f}));
  EXPECT_EQ(shader->GetStateShadow().lights, lightsBefore);
  system->Release();
}

using LightShaderTest = qotest::EngineFixture;

// Every light setter: its opcode, its arguments and the shadow member it keeps.
TEST_F(LightShaderTest, SettersAreRecordedAndKept) {
  // Four different values make swapped components visible, and each is exact in binary floating
  // point, so comparing with == is sound.
  const EmVector v{0.25f, -0.5f, 0.75f, 2.0f};
  // One row per setter: call runs it, ints and floats are the arguments expected in the log, and
  // kept looks at the shadow afterwards. Setters without a light index leave ints empty.
  struct Case {
    const char* name;
    std::function<void(EmShaderContext&)> call;
    Opcode opcode;
    std::vector<int64_t> ints;
    std::vector<float> floats;
    std::function<bool(const Qo::Eva::EmShaderLightState&)> kept;
  };
  // Most lambdas capture v by reference, so the table must not outlive it. The two apply rows
  // expect the lights to equal a default state, since applying records a command but changes no
  // kept value.
  const std::vector<Case> cases = {
      {"direction", [&](auto& s) { s.SetLightDirection(2, v); }, Opcode::SetLightDirection, {2}, {0.25f, -0.5f, 0.75f, 2.0f},
       [&](const auto& l) { return l.direction[2] == v; }},
      {"diffuse", [&](auto& s) { s.SetLightDiffuseColor(0, v); }, Opcode::SetLightDiffuseColor, {0}, {0.25f, -0.5f, 0.75f, 2.0f},
       [&](const auto& l) { return l.diffuse[0] == v; }},
      {"specular", [&](auto& s) { s.SetLightSpecularColor(3, v); }, Opcode::SetLightSpecularColor, {3},
       {0.25f, -0.5f, 0.75f, 2.0f}, [&](const auto& l) { return l.specular[3] == v; }},
      {"rim", [&](auto& s) { s.SetLightRimColor(v); }, Opcode::SetLightRimColor, {}, {0.25f, -0.5f, 0.75f, 2.0f},
       [&](const auto& l) { return l.rimColor == v; }},
      {"rim parameters", [](auto& s) { s.SetLightRimColorParam(0.5f, 1.5f); }, Opcode::SetLightRimColorParam, {},
       {0.5f, 1.5f}, [](const auto& l) { return l.rimFront == 0.5f && l.rimBack == 1.5f; }},
      {"upper", [&](auto& s) { s.SetHemiSphereUpperColor(v); }, Opcode::SetHemiSphereUpperColor, {},
       {0.25f, -0.5f, 0.75f, 2.0f}, [&](const auto& l) { return l.hemiSphereUpper == v; }},
      {"middle", [&](auto& s) { s.SetHemiSphereMiddleColor(v); }, Opcode::SetHemiSphereMiddleColor, {},
       {0.25f, -0.5f, 0.75f, 2.0f}, [&](const auto& l) { return l.hemiSphereMiddle == v; }},
      {"lower", [&](auto& s) { s.SetHemiSphereLowerColor(v); }, Opcode::SetHemiSphereLowerColor, {},
       {0.25f, -0.5f, 0.75f, 2.0f}, [&](const auto& l) { return l.hemiSphereLower == v; }},
      {"vectors", [](auto& s) { s.ApplyLightVectorParameter(); }, Opcode::ApplyLightVectorParameter, {}, {},
       [](const auto& l) { return l == Qo::Eva::EmShaderLightState{}; }},
      {"colours", [](auto& s) { s.ApplyLightColorParameter(); }, Opcode::ApplyLightColorParameter, {}, {},
       [](const auto& l) { return l == Qo::Eva::EmShaderLightState{}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an empty log and default lights: the checks below expect exactly one entry,
    // and the apply rows compare with the defaults.
    ASSERT_TRUE(Qo::StandIn::ResetDrawContexts(3));
    auto* context = Qo::Eva::EmDraw::GetInstance()->GetContext(0)->GetShaderContext();
    c.call(*context);
    const auto& log = Qo::StandIn::GetCommandLog(0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].opcode, c.opcode);
    EXPECT_EQ(log[0].source, CommandSource::Shader);
    // Only the first intCount elements of the entry are arguments. Comparing vectors checks the
    // number as well as the values.
    EXPECT_EQ(std::vector<int64_t>(log[0].i.begin(), log[0].i.begin() + log[0].intCount), c.ints);
    EXPECT_EQ(std::vector<float>(log[0].f.begin(), log[0].f.begin() + log[0].floatCount), c.floats);
    EXPECT_TRUE(c.kept(context->GetStateShadow().lights));
  }
}

// GetLightDirection answers the direction last set for that light; light indices outside 0 to 3
// are refused and change nothing; a copied context takes the lights along.
TEST_F(LightShaderTest, DirectionsPerLightAndBadIndicesRefused) {
  // The nines differ from the default direction, so the next check proves that the getter really
  // wrote its answer.
  EmVector out{9.0f, 9.0f, 9.0f, 9.0f};
  shader->GetLightDirection(out, 1);
  EXPECT_EQ(out, (EmVector{0.0f, 0.0f, 1.0f, 0.0f}));
  shader->SetLightDirection(1, {1.0f, 0.0f, 0.0f, 0.0f});
  shader->SetLightDirection(1, {0.0f, 1.0f, 0.0f, 0.0f});
  shader->GetLightDirection(out, 1);
  EXPECT_EQ(out, (EmVector{0.0f, 1.0f, 0.0f, 0.0f}));
  // Light 0 still has the default, so setting light 1 did not spill into its neighbour.
  shader->GetLightDirection(out, 0);
  EXPECT_EQ(out, (EmVector{0.0f, 0.0f, 1.0f, 0.0f}));

  const auto before = shader->GetStateShadow();
  const size_t logged = Log().size();
  const uint64_t refused = Refused();
  // -1 and 4 lie directly beside the valid range, where an off-by-one check would fail; 1000 is
  // far outside.
  for (int32_t light : {-1, 4, 1000}) {
    shader->SetLightDirection(light, {1.0f, 1.0f, 1.0f, 1.0f});
    shader->SetLightDiffuseColor(light, {1.0f, 1.0f, 1.0f, 1.0f});
    shader->SetLightSpecularColor(light, {1.0f, 1.0f, 1.0f, 1.0f});
    EmVector untouched{7.0f, 7.0f, 7.0f, 7.0f};
    shader->GetLightDirection(untouched, light);
    EXPECT_EQ(untouched, (EmVector{7.0f, 7.0f, 7.0f, 7.0f}));
  }
  EXPECT_EQ(Log().size(), logged);
  // Three bad indices times four calls, three setters and the getter, make 12 refusals.
  EXPECT_EQ(Refused(), refused + 12);
  EXPECT_EQ(shader->GetStateShadow(), before);

  auto* other = Qo::Eva::EmDraw::GetInstance()->GetContext(1);
  // Light 1 was set to a direction other than the default, so reading it from context 1 shows that
  // the copy carried it over.
  other->CopyContext(draw);
  other->GetShaderContext()->GetLightDirection(out, 1);
  EXPECT_EQ(out, (EmVector{0.0f, 1.0f, 0.0f, 0.0f}));
}

// The simulator follows the setters in stream order and writes both register files only at the
// two apply calls: vectors at c60-c63; diffuse c64-c67, specular c68-c71, rim colour c72, rim
// parameters c73, hemisphere c74-c76.
TEST_F(LightShaderTest, SimulatorUploadsAtTheApplyCalls) {
  device->BeginCommandBuffer();
  // Recorded first but played after the draws: the stream's order, not the record order, counts.
  device->ApplyPrioritySet(0, 20, 0, 0);
  shader->SetLightDirection(2, {5.0f, 5.0f, 5.0f, 5.0f});
  // The sub-scene with priority 10 plays before the one with 20, so all three draws see light 2
  // without the direction set above.
  device->ApplyPrioritySet(0, 10, 0, 0);
  shader->SetLightDirection(0, {0.0f, -1.0f, 0.0f, 0.0f});
  shader->SetLightDirection(3, {1.0f, 0.0f, 0.0f, 0.0f});
  // The register is the block's base plus the light index: diffuse light 1 lands in c65 and
  // specular light 2 in c70.
  shader->SetLightDiffuseColor(1, {0.5f, 0.25f, 0.125f, 2.0f});
  shader->SetLightSpecularColor(2, {0.1f, 0.2f, 0.3f, 0.4f});
  shader->SetLightRimColor({0.9f, 0.8f, 0.7f, 1.0f});
  shader->SetLightRimColorParam(0.25f, 0.75f);
  shader->SetHemiSphereUpperColor({0.8f, 0.8f, 0.8f, 1.0f});
  shader->SetHemiSphereMiddleColor({0.5f, 0.5f, 0.5f, 1.0f});
  shader->SetHemiSphereLowerColor({0.2f, 0.2f, 0.2f, 1.0f});
  const float strip[4 * 3] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  device->DrawPrimitiveDirect(5, 2, strip, 12);  // before any upload
  shader->ApplyLightVectorParameter();
  device->DrawPrimitiveDirect(5, 2, strip, 12);  // directions only
  shader->ApplyLightColorParameter();
  // Comes after the colour apply, so c65 must still hold the earlier 0.5, 0.25, 0.125, 2.0 at the
  // last draw, while the kept lights already show the threes.
  shader->SetLightDiffuseColor(1, {3.0f, 3.0f, 3.0f, 3.0f});  // kept, not uploaded
  device->DrawPrimitiveDirect(5, 2, strip, 12);
  device->EndCommandBuffer();

  const auto events = Qo::StandIn::SimulateFrame(0, Qo::StandIn::GetCurrentFrame(0));
  // One event per draw, in play order; the indices 0 to 2 below rely on it.
  ASSERT_EQ(events.size(), 3u);
  const EmVector zero{};
  const auto& none = events[0].state;
  EXPECT_EQ(none.psConstants[60], zero);
  EXPECT_EQ(none.vsConstants[64], zero);
  // The kept colour is already there at the first draw although its register is not: setting and
  // uploading are separate steps.
  EXPECT_EQ(none.lights.rimColor, (EmVector{0.9f, 0.8f, 0.7f, 1.0f}));

  const auto& vectors = events[1].state;
  for (const auto* file : {&vectors.vsConstants, &vectors.psConstants}) {
    EXPECT_EQ((*file)[60], (EmVector{0.0f, -1.0f, 0.0f, 0.0f}));
    EXPECT_EQ((*file)[61], (EmVector{0.0f, 0.0f, 1.0f, 0.0f}));  // never set: the default
    EXPECT_EQ((*file)[62], (EmVector{0.0f, 0.0f, 1.0f, 0.0f}));  // set in the later sub-scene
    EXPECT_EQ((*file)[63], (EmVector{1.0f, 0.0f, 0.0f, 0.0f}));
    // A colour register stays zero here, so the vector apply uploads directions alone.
    EXPECT_EQ((*file)[65], zero);
  }

  const auto& colours = events[2].state;
  for (const auto* file : {&colours.vsConstants, &colours.psConstants}) {
    // c59 and c77 are the registers just outside the light block and must stay untouched. c73
    // carries the two rim parameters in its first two components and zeros in the rest.
    const std::vector<std::pair<int, EmVector>> expected = {
        {64, zero},
        {65, {0.5f, 0.25f, 0.125f, 2.0f}},
        {70, {0.1f, 0.2f, 0.3f, 0.4f}},
        {72, {0.9f, 0.8f, 0.7f, 1.0f}},
        {73, {0.25f, 0.75f, 0.0f, 0.0f}},
        {74, {0.8f, 0.8f, 0.8f, 1.0f}},
        {75, {0.5f, 0.5f, 0.5f, 1.0f}},
        {76, {0.2f, 0.2f, 0.2f, 1.0f}},
        {77, zero},
        {59, zero},
    };
    for (const auto& [reg, value] : expected) EXPECT_EQ((*file)[reg], value) << "c" << reg;
  }
  EXPECT_EQ(colours.lights.diffuse[1], (EmVector{3.0f, 3.0f, 3.0f, 3.0f}));
  EXPECT_EQ(colours.lights.direction[0], (EmVector{0.0f, -1.0f, 0.0f, 0.0f}));
}

}  // namespace
