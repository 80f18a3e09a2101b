// Toon light sources and their pooled interface: the two kinds' defaults and accessors, the EmLight
// kind with and without a light, first-in first-out hand-out and in-use bookkeeping of the pools,
// and the pixel-shader constants one source uploads, read back from the state simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "../renderpass_framework/FrameworkFixture.h"
#include "dyntoon/DynToonLightInterface.h"
#include "dyntoon/DynToonLightSource.h"
#include "dyntoon/DynToonRendererInterface.h"

namespace {

using namespace Qo::DynToon;
using Qo::Eva::EmColor;
using Qo::Eva::EmLight;
using Qo::Eva::EmVector;

// Opens the pool elements to the tests.
class LightsProbe : public DynToonLightInterface {
 public:
  using DynToonLightInterface::getLightSrcPoolElement;
};

// Everything a source answers through its getters.
struct Reading {
  // Filled through out-parameters of the getters, the fields below through return values;
  // kDefaults and the expected readings are written in this same member order.
  EmVector position;
  EmColor diffuse, rim, specular;
  float baseAlpha, blendAlpha, attenuationStart, attenuationEnd;
  int32_t applicable;
  const DynToonRUController* controller;
  // Compares member by member, floats exactly. That works here because the tests read back the
  // same literals they stored, with no arithmetic in between.
  bool operator==(const Reading&) const = default;
};

// Takes the interface by const reference, so one helper reads both kinds and each answers with its
// own getters.
Reading Read(const IDynToonLightSource& source) {
  // Zeroed first, so a getter that left its out-parameter alone would give zeros and miss the
  // expected w or alpha of 1 instead of comparing random memory.
  Reading r{};
  source.GetPosition(r.position);
  source.GetDiffuseColor(r.diffuse);
  source.GetRimColor(r.rim);
  source.GetSpecularColor(r.specular);
  r.baseAlpha = source.GetBaseAlpha();
  r.blendAlpha = source.GetBlendAlpha();
  r.attenuationStart = source.GetAttenuationStart();
  r.attenuationEnd = source.GetAttenuationEnd();
  r.applicable = source.IsApplicable();
  r.controller = source.GetDynToonRUController();
  return r;
}

// Writes values that differ from kDefaults in every field, and the twelve colour components all
// differ from each other. A setter that did nothing, or that wrote another colour's field,
// therefore shows up in the next Read. Pass null as the controller when it does not matter.
void WriteAll(IDynToonLightSource& source, DynToonRUController* controller) {
  source.SetDynToonRUController(controller);
  source.SetPosition({1.5f, -2.0f, 3.25f, 7.0f});
  source.SetDiffuseColor({0.1f, 0.2f, 0.3f, 0.4f});
  source.SetRimColor({0.5f, 0.6f, 0.7f, 0.8f});
  source.SetSpecularColor({0.9f, 1.1f, 1.2f, 1.3f});
  source.SetBaseAlpha(0.75f);
  source.SetBlendAlpha(0.25f);
  source.SetAttenuationStart(4.0f);
  source.SetAttenuationEnd(12.0f);
}

// The four components of a light's record, whichever four-float type the engine keeps it in.
std::array<float, 4> Four(const auto& record) {
  // The structured binding needs a record with exactly four accessible members or elements; any
  // other shape fails to compile rather than being compared wrongly.
  const auto& [a, b, c, d] = record;
  return {a, b, c, d};
}

// In member order: position at the origin with w = 1, white diffuse, black rim and specular with
// alpha 1, base alpha 1, blend alpha 0, attenuation 0 to 0, applicable, no controller. An EmLight
// source without a light differs from this only in being not applicable.
const Reading kDefaults{{0, 0, 0, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, 1.0f, 0.0f, 0.0f, 0.0f, 1, nullptr};

// Goes from defaults to written values and back, with the copies taken in between, so that
// clearing the original can be checked against them.
TEST(DynToonLightSource, BasicKeepsEveryValueAndClearsToItsDefaults) {
  DynToonLightSourceBasic source;
  EXPECT_EQ(Read(source), kDefaults);
  DynToonRUController controller;
  WriteAll(source, &controller);
  const Reading written{{1.5f, -2.0f, 3.25f, 7.0f}, {0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.6f, 0.7f, 0.8f},
                        {0.9f, 1.1f, 1.2f, 1.3f},  0.75f, 0.25f, 4.0f, 12.0f, 1, &controller};
  EXPECT_EQ(Read(source), written);
  // Read asks through a const reference; this line asks for the controller through a non-const
  // interface reference too.
  EXPECT_EQ(static_cast<IDynToonLightSource&>(source).GetDynToonRUController(), &controller);

  // Both ways of copying must carry all ten values, including the controller pointer, which still
  // names the same controller object.
  DynToonLightSourceBasic copy(source);
  EXPECT_EQ(Read(copy), written);
  DynToonLightSourceBasic assigned;
  assigned = source;
  EXPECT_EQ(Read(assigned), written);

  source.Clear();
  EXPECT_EQ(Read(source), kDefaults);
  EXPECT_EQ(Read(copy), written) << "copies are independent";
}

// Position, diffuse, specular and attenuation live in the bound light. With none bound the getters
// fall back to the defaults and those setters have nowhere to write, so they must do nothing, not
// crash.
TEST(DynToonLightSource, EmLightKindWithoutALightAnswersDefaultsAndIgnoresWrites) {
  DynToonLightSourceEmLight source;
  Reading expected = kDefaults;
  expected.applicable = 0;
  EXPECT_EQ(Read(source), expected);
  EXPECT_EQ(source.GetEmLight(), nullptr);

  DynToonRUController controller;
  WriteAll(source, &controller);
  // Only what the source keeps itself changes: controller, rim colour and the two alphas.
  expected.controller = &controller;
  // These are WriteAll's rim colour and alphas. The position, diffuse, specular and attenuation it
  // wrote as well stay at their defaults in the expected reading.
  expected.rim = {0.5f, 0.6f, 0.7f, 0.8f};
  expected.baseAlpha = 0.75f;
  expected.blendAlpha = 0.25f;
  EXPECT_EQ(Read(source), expected);
}

// The EmLight kind binds through the interface (the binding member is the interface's).
TEST(DynToonLightSource, EmLightKindReadsAndWritesItsLight) {
  // The pools hand out sources only after Initialize, so it has to come before
  // CreateLightSourceEmLight.
  DynToonLightInterface lights;
  lights.Initialize();
  EmLight light;
  // The light's values differ from kDefaults, so a source that answered with its own defaults
  // instead of the light's would fail the first reading.
  light.position = {9, 8, 7, 1};
  light.diffuseColor = {0.2f, 0.4f, 0.6f, 0.8f};
  light.specularColor = {0.3f, 0.3f, 0.3f, 0.5f};
  light.attenuationStart = 2.0f;
  light.attenuationEnd = 5.0f;
  DynToonLightSourceEmLight* source = lights.CreateLightSourceEmLight(&light);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->GetEmLight(), &light);
  // Rim colour, both alphas and the controller do not come from the light, so they still have
  // their defaults. Binding a light has turned the applicable flag from 0 to 1.
  const Reading fromLight{{9, 8, 7, 1}, {0.2f, 0.4f, 0.6f, 0.8f}, {0, 0, 0, 1}, {0.3f, 0.3f, 0.3f, 0.5f},
                          1.0f,         0.0f,                     2.0f,         5.0f,
                          1,            nullptr};
  EXPECT_EQ(Read(*source), fromLight);

  DynToonRUController controller;
  // The setters write through to the light object itself, so the checks below look at the light
  // and not at the source.
  WriteAll(*source, &controller);
  EXPECT_EQ(Four(light.position), (std::array<float, 4>{1.5f, -2.0f, 3.25f, 7.0f}));
  EXPECT_EQ(Four(light.diffuseColor), (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f})) << "all four components";
  EXPECT_EQ(Four(light.specularColor), (std::array<float, 4>{0.9f, 1.1f, 1.2f, 1.3f}));
  EXPECT_EQ(light.attenuationStart, 4.0f);
  EXPECT_EQ(light.attenuationEnd, 12.0f);
  EXPECT_EQ(Four(light.direction), (std::array<float, 4>{0, 0, 1, 0})) << "members the source does not own stay";

  // Copies share the light, they do not duplicate it: both sources now point at the same EmLight,
  // so a write through one is seen through the other.
  DynToonLightSourceEmLight copy(*source);
  EXPECT_EQ(copy.GetEmLight(), &light);
  EXPECT_EQ(Read(copy), Read(*source));
  DynToonLightSourceEmLight assigned;
  assigned = *source;
  EXPECT_EQ(assigned.GetEmLight(), &light);
  EXPECT_EQ(Read(assigned), Read(*source)) << "assignment copies the light, controller, rim colour and alphas";

  source->Clear();
  EXPECT_EQ(source->GetEmLight(), nullptr);
  EXPECT_EQ(source->IsApplicable(), 0);
  EXPECT_EQ(light.attenuationEnd, 12.0f) << "clearing unbinds; the light keeps its values";
}

// ---- pools ----

struct LightPoolTest : ::testing::Test {
  // Each test therefore starts with 32 free sources of either kind and none in use.
  void SetUp() override { lights->Initialize(); }
  // Looks an element up by its place in the pool, whether it is free or in use, so tests can tell
  // which element a hand-out returned.
  IDynToonLightSource* Basic(uint32_t index) {
    return lights->getLightSrcPoolElement(DynToonLightInterface::LIGHT_SRC_IMPL_BASIC, index);
  }
  size_t FreeBasic() const { return lights->GetFreeCount(DynToonLightInterface::LIGHT_SRC_IMPL_BASIC); }
  size_t InUseBasic() const { return lights->GetInUseCount(DynToonLightInterface::LIGHT_SRC_IMPL_BASIC); }
  // Held by pointer so that a test can destroy the interface midway and watch the singleton
  // pointer go back to null.
  std::unique_ptr<LightsProbe> lights = std::make_unique<LightsProbe>();
};

TEST_F(LightPoolTest, PublishesItselfAsTheSingleton) {
  EXPECT_EQ(DynToonLightInterface::GetInstancePtr(), lights.get());
  EXPECT_EQ(lights->IsInitialized(), 1);
  lights.reset();
  EXPECT_EQ(DynToonLightInterface::GetInstancePtr(), nullptr);
}

TEST_F(LightPoolTest, HandsOutInFirstInFirstOutOrder) {
  std::vector<IDynToonLightSource*> out;
  // A fresh queue holds elements 0 to 31 in order, so six hand-outs return 0 to 5 and leave 32 - 6
  // = 26 free.
  for (int i = 0; i < 6; ++i) out.push_back(lights->CreateLightSourceBasic());
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(out[i], Basic(i)) << i;
  EXPECT_EQ(InUseBasic(), 6u);
  EXPECT_EQ(FreeBasic(), 26u);

  // Releasing 5 before 0 separates a queue from other schemes. The queue now reads 6 to 31, then
  // 5, then 0; a stack would return 0 next, and so would a lowest-free search.
  lights->ReleaseLightSource(out[5]);
  lights->ReleaseLightSource(out[0]);
  EXPECT_EQ(InUseBasic(), 4u);
  for (uint32_t i = 6; i < 32; ++i) EXPECT_EQ(lights->CreateLightSourceBasic(), Basic(i)) << i;
  EXPECT_EQ(lights->CreateLightSourceBasic(), Basic(5));
  EXPECT_EQ(lights->CreateLightSourceBasic(), Basic(0));
  // Four sources were still out, 26 came from the untouched part and two were the returned ones: 4
  // + 26 + 2 = 32, so the queue is empty.
  EXPECT_EQ(lights->CreateLightSourceBasic(), nullptr) << "the 33rd";
  EXPECT_EQ(InUseBasic(), 32u);
  EXPECT_EQ(lights->GetFreeCount(DynToonLightInterface::LIGHT_SRC_IMPL_EMLIGHT), 32u) << "kinds are apart";

  // No Finalize comes before this. Sources handed out earlier no longer count as held, and element
  // 0 goes out again although the test still has a pointer to it.
  lights->Initialize();
  EXPECT_EQ(FreeBasic(), 32u) << "initialising again frees both pools";
  EXPECT_EQ(InUseBasic(), 0u);
  EXPECT_EQ(lights->CreateLightSourceBasic(), Basic(0));
}

TEST_F(LightPoolTest, EveryHandOutAndHandBackClearsTheSource) {
  EmLight light;
  DynToonLightSourceEmLight* em = lights->CreateLightSourceEmLight(&light);
  ASSERT_EQ(em, lights->getLightSrcPoolElement(DynToonLightInterface::LIGHT_SRC_IMPL_EMLIGHT, 0));
  // The source keeps the rim colour itself, so checking it after the release proves that its own
  // values are cleared and not only the light binding.
  em->SetRimColor({1, 0, 0, 1});
  lights->ReleaseLightSource(em);
  EXPECT_EQ(em->GetEmLight(), nullptr);
  EXPECT_EQ(Read(*em).rim, (EmColor{0, 0, 0, 1}));

  // A source left dirty in the queue (written after its release) comes out clean.
  DynToonLightSourceBasic* basic = lights->CreateLightSourceBasic();
  // The released element goes to the back of the queue, behind the 31 unused ones. It takes 31
  // hand-outs before the dirty source comes round again.
  lights->ReleaseLightSource(basic);
  basic->SetBaseAlpha(0.5f);
  for (int i = 0; i < 31; ++i) lights->CreateLightSourceBasic();
  ASSERT_EQ(lights->CreateLightSourceBasic(), basic);
  EXPECT_EQ(basic->GetBaseAlpha(), 1.0f);

  EXPECT_EQ(lights->CreateLightSourceEmLight(nullptr)->IsApplicable(), 0) << "a null light is accepted";
}

TEST_F(LightPoolTest, ReleasingTwiceOrAForeignSourceQueuesNothing) {
  IDynToonLightSource* source = lights->CreateLightSourceBasic();
  lights->ReleaseLightSource(source);
  // A second entry for the same element would make 33 free here, and would later give one source
  // to two owners.
  lights->ReleaseLightSource(source);
  EXPECT_EQ(FreeBasic(), 32u);

  // This source lives on the stack and belongs to no pool. Queuing it would let the interface hand
  // out a pointer that dies with this test.
  DynToonLightSourceBasic foreign;
  foreign.SetBlendAlpha(0.5f);
  lights->ReleaseLightSource(&foreign);
  EXPECT_EQ(foreign.GetBlendAlpha(), 0.0f) << "cleared even when no pool held it";
  EXPECT_EQ(FreeBasic(), 32u);
  lights->ReleaseLightSource(nullptr);

  // Neither a foreign source nor a repeated release may ever be handed out.
  std::vector<IDynToonLightSource*> all;
  while (IDynToonLightSource* s = lights->CreateLightSourceBasic()) all.push_back(s);
  // Draining the queue shows its real contents: 32 sources in all, with the twice-released one
  // among them exactly once.
  EXPECT_EQ(all.size(), 32u);
  EXPECT_EQ(std::count(all.begin(), all.end(), source), 1);
}

TEST_F(LightPoolTest, FinalizeEmptiesTheQueuesAndPoolElementsStayInRange) {
  // Index 32 is one past the last element, LIGHT_SRC_IMPL_NUM one past the last kind, and -1 lies
  // before the first kind. Each must give null and not an address outside the pools.
  EXPECT_EQ(lights->getLightSrcPoolElement(DynToonLightInterface::LIGHT_SRC_IMPL_BASIC, 32), nullptr);
  EXPECT_EQ(lights->getLightSrcPoolElement(DynToonLightInterface::LIGHT_SRC_IMPL_NUM, 0), nullptr);
  EXPECT_EQ(lights->getLightSrcPoolElement(static_cast<DynToonLightInterface::LightSourceImplType>(-1), 0), nullptr);
  lights->Finalize();
  EXPECT_EQ(lights->IsInitialized(), 0);
  // After Finalize the queues are empty, so creating returns null just as it does when a pool has
  // run out.
  EXPECT_EQ(lights->CreateLightSourceBasic(), nullptr);
  EXPECT_EQ(lights->CreateLightSourceEmLight(nullptr), nullptr);
}

// ---- shader constants ----

struct ShaderConstantsTest : rptest::FrameworkFixture {
  // The pixel-shader registers in force after `record`, as the device plays them.
  Qo::StandIn::StateSnapshot After(const std::function<void()>& record) {
    // The order matters: the host draw is recorded after `record`, so the state kept with that
    // marker includes everything `record` set. Simulating the frame plays the commands and returns
    // the events, from which the single marker is picked.
    device->BeginCommandBuffer();
    record();
    Qo::StandIn::RecordHostDraw(context, 0);
    const auto events = SimulateFrame();
    const auto markers = EventsOf(events, rptest::SimEventKind::HostDraw);
    EXPECT_EQ(markers.size(), 1u);
    // EXPECT_EQ does not stop the function, so an empty marker list must be handled here before
    // back() is called.
    return markers.empty() ? Qo::StandIn::StateSnapshot{} : markers.back()->state;
  }
  DynToonLightInterface lights;
};

TEST_F(ShaderConstantsTest, WritesAlphasAttenuationPositionAndColours) {
  lights.Initialize();
  EmLight light;
  light.position = {4, 5, 6, 9};
  light.diffuseColor = {0.5f, 0.25f, 0.125f, 2.0f};
  light.specularColor = {0.1f, 0.2f, 0.3f, 0.4f};
  light.attenuationStart = 1.0f;
  light.attenuationEnd = 3.0f;
  DynToonLightSourceEmLight* em = lights.CreateLightSourceEmLight(&light);
  em->SetRimColor({0.7f, 0.6f, 0.5f, 0.9f});
  em->SetBaseAlpha(0.8f);
  em->SetBlendAlpha(0.3f);
  DynToonLightSourceBasic* basic = lights.CreateLightSourceBasic();
  // Sets a position with w = 7, and the light above has w = 9. Neither may reach the shader, where
  // w is expected to be 1.
  WriteAll(*basic, nullptr);
  DynToonLightSourceEmLight* unbound = lights.CreateLightSourceEmLight(nullptr);
  const EmVector given{-1, -2, -3, 5};

  struct Case {
    const char* what;
    const IDynToonLightSource* source;
    const EmVector* position;
    // Expected c113 is base alpha, blend alpha, 0, 0; c114 is attenuation start, end, 0, 0; c115
    // is the position's x, y, z and 1. For the first case that gives {0.8, 0.3, 0, 0}, {1, 3, 0,
    // 0} and {4, 5, 6, 1}.
    std::array<EmVector, 3> c113;  // alphas, attenuation, position
    std::array<EmVector, 3> c94;   // diffuse, rim, specular
  };
  // A position argument wins over the source's own: with `given` the Basic source uploads -1, -2,
  // -3, and with null it uploads 1.5, -2, 3.25. The unbound source still uploads a full set, made
  // of defaults.
  const Case cases[] = {
      {"EmLight kind, its light's position (w replaced)", em, nullptr,
       {{{0.8f, 0.3f, 0, 0}, {1, 3, 0, 0}, {4, 5, 6, 1}}},
       {{{0.5f, 0.25f, 0.125f, 2.0f}, {0.7f, 0.6f, 0.5f, 0.9f}, {0.1f, 0.2f, 0.3f, 0.4f}}}},
      {"Basic kind, a position argument of w = 5", basic, &given,
       {{{0.75f, 0.25f, 0, 0}, {4, 12, 0, 0}, {-1, -2, -3, 1}}},
       {{{0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.6f, 0.7f, 0.8f}, {0.9f, 1.1f, 1.2f, 1.3f}}}},
      {"Basic kind, its own position", basic, nullptr,
       {{{0.75f, 0.25f, 0, 0}, {4, 12, 0, 0}, {1.5f, -2.0f, 3.25f, 1}}},
       {{{0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.6f, 0.7f, 0.8f}, {0.9f, 1.1f, 1.2f, 1.3f}}}},
      {"EmLight kind without a light", unbound, nullptr,
       {{{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}}},
       {{{1, 1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto state = After([&] { lights.ApplyShaderConstants(context, c.source, c.position); });
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(state.psConstants[113 + i], c.c113[i]) << "c" << 113 + i;
      EXPECT_EQ(state.psConstants[94 + i], c.c94[i]) << "c" << 94 + i;
    }
    EXPECT_EQ(state.psConstants[97], (EmVector{})) << "nothing past c96";
    EXPECT_EQ(state.psConstants[116], (EmVector{})) << "nothing past c115";
    EXPECT_EQ(state.vsConstants[113], (EmVector{})) << "pixel stage only";
  }
}

TEST_F(ShaderConstantsTest, WithoutAContextOrASourceNothingIsRecorded) {
  lights.Initialize();
  const size_t before = Qo::StandIn::GetCommandLog(0).size();
  // Each call leaves out one thing only, first the source and then the context, so both refusals
  // are tested separately.
  lights.ApplyShaderConstants(context, nullptr, nullptr);
  lights.ApplyShaderConstants(nullptr, lights.CreateLightSourceBasic(), nullptr);
  EXPECT_EQ(Qo::StandIn::GetCommandLog(0).size(), before);
}

}  // namespace
