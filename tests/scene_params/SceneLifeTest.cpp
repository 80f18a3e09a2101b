// The scene's life inside an initialised render pass: what Initialize sets up, what Finalize and
// the destructor give back, the texture resources, the host's drawing callback and the system
// time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "SceneFixture.h"
#include "qocore/Command.h"
#include "qocore/Draw.h"
#include "qocore/Heap.h"
#include "qocore/Light.h"
#include "qocore/Sampler.h"
#include "qocore/ShaderContext.h"
#include "qocore/Texture.h"
#include "qocore/testing/StandIn.h"
#include "scene/LightingInterface.h"

namespace scenetest {
namespace {

using SceneLifeTest = SceneFixture;

using C::LightingInterface;
using Qo::Eva::EmSamplerMemoryPool;
using Qo::Eva::Opcode;
using Qo::GE::SamplerCreationDesc;

// Copies the descriptions out of the pool, so a list taken earlier stays usable for comparison
// after samplers are made or released.
std::vector<SamplerCreationDesc> LiveSamplerDescs() {
  std::vector<SamplerCreationDesc> descs;
  for (const auto& live : EmSamplerMemoryPool::GetInstance()->GetLiveSamplers()) descs.push_back(live.desc);
  return descs;
}

// Counts over the whole of log 0, including what setup recorded, so a test that wants the effect
// of one call subtracts a count taken before it.
size_t CountOpcode(Opcode opcode) {
  const auto& log = Qo::StandIn::GetCommandLog(0);
  return static_cast<size_t>(
      std::count_if(log.begin(), log.end(), [opcode](const Qo::Eva::CommandEntry& e) { return e.opcode == opcode; }));
}

// Encodes one small texture whose bytes depend on the seed: 10 gives 10, 11, 0, 255. The cast is
// needed because seed + 1 is an int, which braces would refuse to narrow.
std::vector<uint8_t> TextureBlob(uint8_t seed) {
  return Qo::Eva::EmTextureContainer::EncodeBlob({{1, 1, {seed, static_cast<uint8_t>(seed + 1), 0, 255}}});
}

const EmVector kOne{1, 1, 1, 1};

TEST_F(SceneLifeTest, InitializeSetsUpLightingManagersAndSamplers) {
  const std::vector<SamplerCreationDesc> samplersBefore = LiveSamplerDescs();
  Qo::Eva::EmShaderContext* shader = Qo::Eva::EmDraw::GetInstance()->GetContext(0)->GetShaderContext();
  // A non-zero time is planted first, so the zeros expected at the end of the test can only come
  // from a write made after this point.
  shader->SetElapsedTime({5, 5, 5, 5});
  Scene& s = MakeScene();
  EXPECT_EQ(LightingInterface::GetInstancePtr(), nullptr) << "the constructor makes no lighting interface";
  EXPECT_EQ(LiveSamplerDescs().size(), samplersBefore.size()) << "nor samplers";
  s.Initialize();

  LightingInterface* lighting = LightingInterface::GetInstancePtr();
  ASSERT_NE(lighting, nullptr);
  const EmVector upper2{0.5f, 0.65f, 0.75f, 0.6f}, middle2{0.826f, 0.697f, 0.573f, 0.6f},
      lower2{1.0f, 0.789f, 0.642f, 1.2f};
  // Group 3 is compared with a default-constructed set of colours, while groups 0 to 2 have
  // explicit expected values.
  const LightingInterface::HemiSphereColors defaults;
  struct Hemi {
    int group;
    EmVector upper, middle, lower;
  };
  for (const Hemi& h : {Hemi{0, kOne, kOne, kOne}, Hemi{1, kOne, kOne, kOne}, Hemi{2, upper2, middle2, lower2},
                        Hemi{3, defaults.upper, defaults.middle, defaults.lower}}) {
    EXPECT_EQ(lighting->GetHemiSphereUpper(h.group), h.upper) << h.group;
    EXPECT_EQ(lighting->GetHemiSphereMiddle(h.group), h.middle) << h.group;
    EXPECT_EQ(lighting->GetHemiSphereLower(h.group), h.lower) << h.group;
  }
  EXPECT_EQ(lighting->GetRimColor(), kOne);
  EXPECT_EQ(lighting->GetRimColorFront(), 0.0f);
  EXPECT_EQ(lighting->GetRimColorBack(), 1.0f);

  EXPECT_EQ(s.GetEnvToonManager().IsInitialized(), 1);
  EXPECT_EQ(s.GetNoiseManager().IsInitialized(), 1);

  // The scene's four samplers, among those its managers made.
  std::vector<SamplerCreationDesc> made = LiveSamplerDescs();
  // Removes one match for each earlier sampler rather than all equal ones. With {A} before and {A,
  // A} now, one A remains and counts as new. The end check covers an earlier sampler that has
  // since gone.
  for (const SamplerCreationDesc& d : samplersBefore) {
    auto it = std::find(made.begin(), made.end(), d);
    if (it != made.end()) made.erase(it);
  }
  struct Expected {
    int address, minFilter, magFilter, mipFilter, comparison;
    uint32_t border;
    bool checkBorder;
  };
  // A comparison of 0 means that field is not checked, and the border is compared only where
  // checkBorder is set, so just the last row tests both. The rows differ in address or filter, so
  // no single sampler can satisfy two of them.
  for (const Expected& e : {Expected{3, 2, 2, 2, 0, 0, false}, Expected{3, 1, 1, 1, 0, 0, false},
                            Expected{1, 2, 2, 2, 0, 0, false}, Expected{4, 2, 2, 2, 4, 0xFFFFFFFFu, true}}) {
    const bool found = std::any_of(made.begin(), made.end(), [&e](const SamplerCreationDesc& d) {
      return d.addressU == e.address && d.addressV == e.address && d.minFilter == e.minFilter &&
             d.magFilter == e.magFilter && d.mipFilter == e.mipFilter && (e.comparison == 0 || d.comparison == e.comparison) &&
             (!e.checkBorder || d.borderColour == e.border);
    });
    EXPECT_TRUE(found) << "sampler with address " << e.address << " and filters " << e.minFilter;
  }

  Qo::Eva::EmLight* main = s.GetLight(0);
  Qo::Eva::EmLight* bg = s.GetBGLight();
  // Both lights are dereferenced in the loop below, so a null one has to end the test here.
  ASSERT_NE(main, nullptr);
  ASSERT_NE(bg, nullptr);
  for (Qo::Eva::EmLight* light : {main, bg}) {
    EXPECT_EQ(light->direction, kOne);
    EXPECT_EQ(light->diffuseColor, kOne);
    EXPECT_EQ(light->specularColor, kOne);
  }
  EXPECT_EQ(lighting->GetMainCharaLight(), main);
  EXPECT_EQ(lighting->IsLightEnable(bg, 1), 1) << "the set was selected last";
  EXPECT_EQ(shader->GetStateShadow().elapsedTime, (EmVector{0, 0, 0, 0}));
}

// The glare output of the scene or of the effects, or off for any other target.
TEST_F(SceneLifeTest, MrtGlareOfEachTarget) {
  // The scene is left uninitialised on purpose of this test's scope: setting the glare records and
  // applying them is expected to work without Initialize.
  Scene& s = MakeScene();
  C::GlareParam sceneGlare{0.5f, {0.1f, 0.2f, 0.3f, 0.4f}, 2.0f};
  C::GlareParam vfx{0.25f, {0.6f, 0.7f, 0.8f, 0.9f}, 3.0f};
  s.SetGlare(sceneGlare);
  s.SetGlareVFX(vfx);
  Qo::Eva::EmDrawContext* context = Qo::Eva::EmDraw::GetInstance()->GetContext(1);
  // A reference, not a copy, so each check below reads what the latest SetMrtGlare call left in
  // the context's shadow state.
  const Qo::Eva::EmShaderStateShadow& state = context->GetShaderContext()->GetStateShadow();
  struct Case {
    int target;
    int32_t enable;
    const C::GlareParam* values;  // null: the values stay as they were
  };
  // The expected flag runs 1, 0, 1, 0, so from the second case on a call that did nothing would
  // leave the wrong value behind.
  for (const Case& c : {Case{0, 1, &sceneGlare}, Case{2, 0, nullptr}, Case{1, 1, &vfx}, Case{-1, 0, nullptr}}) {
    s.SetMrtGlare(context, static_cast<Scene::GlareTarget>(c.target));
    EXPECT_EQ(state.mrtGlareEnable, c.enable) << c.target;
    if (c.values == nullptr) continue;
    EXPECT_EQ(state.mrtGlareScalar0, c.values->scalar0) << c.target;
    EXPECT_EQ(state.mrtGlareColor, c.values->color) << c.target;
    EXPECT_EQ(state.mrtGlareScalar1, c.values->scalar1) << c.target;
  }
  // A null context must simply be tolerated; the check is that the call returns.
  s.SetMrtGlare(nullptr, Scene::GLARE_TARGET_SCENE);
}

// The configuration's flag reaches the lighting interface, which then uploads no lights.
TEST_F(SceneLifeTest, InitConfigReachesTheLightingInterface) {
  struct Case {
    int32_t flag;
    size_t uploads;
  };
  for (const Case& c : {Case{0, 1}, Case{1, 0}}) {
    Scene& s = MakeScene();
    // Flag 0 goes through the overload call without arguments, so this case also pins down that
    // the default configuration still uploads lights.
    if (c.flag == 0) {
      s.Initialize();
    } else {
      s.Initialize(Scene::InitConfig{c.flag});
    }
    // Initialize may already have logged uploads, so only the difference across the single Apply
    // call is compared.
    const size_t before = CountOpcode(Opcode::ApplyLightVectorParameter);
    LightingInterface::GetInstancePtr()->Apply(Qo::Eva::EmDraw::GetInstance()->GetContext(0), 1, {0, 0, 0, 1}, 0);
    EXPECT_EQ(CountOpcode(Opcode::ApplyLightVectorParameter) - before, c.uploads) << "flag " << c.flag;
    scene.reset();
  }
}

// Initialised and finalised inside the render pass's life, the scene leaves the engine heap and
// the sampler pool as it found them, also when initialised again and left to its destructor.
TEST_F(SceneLifeTest, FinalizeAndDestructorGiveEverythingBack) {
  // The baselines are taken after the fixture has set up the render pass, so what the pass itself
  // holds is not charged to the scene.
  const size_t heapBefore = Qo::HeapDebug::GetLiveBlockCount();
  const size_t samplersBefore = LiveSamplerDescs().size();
  const size_t lightSystemsBefore = Qo::Eva::EmLightSystem::GetLiveCount();
  {
    // A local scene rather than the fixture's, so that the end of this block runs the destructor
    // before the final counts are read.
    Scene s;
    s.Initialize();
    // Shows that Initialize really raises the counts; without this, the equal counts after
    // Finalize would prove nothing.
    EXPECT_GT(LiveSamplerDescs().size(), samplersBefore);
    EXPECT_GT(Qo::Eva::EmLightSystem::GetLiveCount(), lightSystemsBefore);
    s.Finalize();
    EXPECT_EQ(LightingInterface::GetInstancePtr(), nullptr);
    EXPECT_EQ(s.GetLight(0), nullptr);
    EXPECT_EQ(s.GetLight(1), nullptr);
    EXPECT_EQ(s.GetBGLight(), nullptr);
    EXPECT_EQ(s.GetEnvToonManager().IsInitialized(), 0);
    EXPECT_EQ(s.GetNoiseManager().IsInitialized(), 0);
    EXPECT_EQ(LiveSamplerDescs().size(), samplersBefore);
    EXPECT_EQ(Qo::Eva::EmLightSystem::GetLiveCount(), lightSystemsBefore);

    // No Finalize follows this second Initialize, which leaves the release to the destructor at
    // the end of the block.
    s.Initialize();
    ASSERT_NE(LightingInterface::GetInstancePtr(), nullptr) << "initialised again after Finalize";
    ASSERT_NE(s.GetLight(0), nullptr);
  }
  EXPECT_EQ(LightingInterface::GetInstancePtr(), nullptr);
  EXPECT_EQ(Scene::GetInstancePtr(), nullptr);
  EXPECT_EQ(LiveSamplerDescs().size(), samplersBefore);
  EXPECT_EQ(Qo::Eva::EmLightSystem::GetLiveCount(), lightSystemsBefore);
  // The heap is compared only once the scene is destroyed, whereas samplers and light systems must
  // already be back to their baselines after Finalize.
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), heapBefore);
}

// Runs the resource setters through three stages: before Initialize all of them answer 0,
// afterwards they succeed one by one until the scene reports completion, and ReleaseResource takes
// that completion away again.
TEST_F(SceneLifeTest, TextureResources) {
  const std::vector<uint8_t> toon0 = TextureBlob(10), toon1 = TextureBlob(20), unlit = TextureBlob(30),
                             noise = TextureBlob(40);
  const std::vector<uint8_t> lightingBlob = TextureBlob(50);
  Scene& s = MakeScene();
  int id = 77;
  EXPECT_EQ(s.SetResourceEnvToon(id, toon0.data(), static_cast<uint32_t>(toon0.size())), 0);
  EXPECT_EQ(id, 77) << "no manager yet: the id is left";
  EXPECT_EQ(s.SetResourceOffEnvToon(unlit.data(), 0), 0);
  EXPECT_EQ(s.SetResrouceNoise(id, noise.data(), 0), 0);
  EXPECT_EQ(id, 77);
  EXPECT_EQ(s.SetResourceLighting(lightingBlob.data(), static_cast<uint32_t>(lightingBlob.size())), 0);

  s.Initialize();
  EXPECT_EQ(s.IsInitCompleted(), 0);
  // Starting at -5 keeps an id that was never written apart from -1, the value a failed call
  // stores.
  int first = -5, second = -5;
  // The size passed is 0 and the call still has to succeed, so success must not hinge on that
  // argument.
  EXPECT_EQ(s.SetResourceEnvToon(first, toon0.data(), 0), 1);
  EXPECT_EQ(s.SetResourceEnvToon(second, toon1.data(), 0), 1);
  EXPECT_NE(first, second);
  int selected = -5;
  s.GetEnvToonTextureId(selected);
  EXPECT_EQ(selected, first) << "the first texture made is the selected one";
  EXPECT_EQ(s.IsValidEnvToonTextureId(second), 1);
  EXPECT_EQ(s.SetEnvToonTextureId(second), 1);
  s.GetEnvToonTextureId(selected);
  EXPECT_EQ(selected, second);
  const int invalid = 15;
  EXPECT_EQ(s.SetEnvToonTextureId(invalid), 0);
  s.GetEnvToonTextureId(selected);
  EXPECT_EQ(selected, second) << "an invalid id is not taken";
  int failed = -5;
  // Once the manager exists, a failed call does write the id, setting it to -1, unlike the call
  // before Initialize that left 77 in place.
  EXPECT_EQ(s.SetResourceEnvToon(failed, nullptr, 0), 0);
  EXPECT_EQ(failed, -1);

  EXPECT_EQ(s.SetResourceOffEnvToon(unlit.data(), 0), 1);
  EXPECT_EQ(s.IsInitCompleted(), 0);
  int noiseId = -5;
  EXPECT_EQ(s.SetResrouceNoise(noiseId, noise.data(), 0), 1);
  EXPECT_NE(noiseId, -1);
  EXPECT_EQ(s.IsValidNoiseTextureId(noiseId), 1);
  // Only one noise texture has been made, so the next id must not count as valid.
  EXPECT_EQ(s.IsValidNoiseTextureId(noiseId + 1), 0);
  EXPECT_EQ(s.IsInitCompleted(), 0) << "the lighting resource is missing";
  // Toon, unlit toon and noise textures are already in place, so this last resource is what turns
  // IsInitCompleted from 0 to 1.
  EXPECT_EQ(s.SetResourceLighting(lightingBlob.data(), static_cast<uint32_t>(lightingBlob.size())), 1);
  EXPECT_EQ(s.IsInitCompleted(), 1);
  s.Start();

  s.ReleaseResource();
  EXPECT_EQ(s.IsInitCompleted(), 0);
  // The lighting interface outlives ReleaseResource, which drops its resource but not the
  // instance, so it can still be asked.
  EXPECT_EQ(LightingInterface::GetInstancePtr()->IsInitCompleted(), 0);
}

// Records its calls and its own destruction. The destruction count lives outside the object,
// because the tests read it after the functor is gone; that counter must therefore outlive the
// functor.
struct CountingFunctor : Qo::RenderPass::IRenderingFunctor {
  explicit CountingFunctor(int* counter) : destroyed(counter) {}
  ~CountingFunctor() override { ++*destroyed; }
  void Render(Qo::Eva::EmDrawContext* context, uint32_t pass) override {
    lastContext = context;
    lastPass = pass;
    ++calls;
  }
  int* destroyed;
  Qo::Eva::EmDrawContext* lastContext = nullptr;
  uint32_t lastPass = 0;
  int calls = 0;
};

// Uses plain TEST, since registering and calling a functor needs no render pass.
TEST(SceneLife, RenderReachesTheHostsFunctor) {
  Scene s;
  // The functor only stores this pointer and never follows it, so any distinct non-null address
  // serves to show that it is passed on unchanged.
  auto* context = reinterpret_cast<Qo::Eva::EmDrawContext*>(&s);
  s.Render(context, 3);  // nothing registered: nothing happens
  int destroyed = 0;
  CountingFunctor functor(&destroyed);
  // The functor is on the stack, so ownership has to be 0; an owning scene would delete it.
  s.SetRenderingFunctor(&functor, 0);
  s.Render(context, 7);
  EXPECT_EQ(functor.calls, 1);
  EXPECT_EQ(functor.lastContext, context);
  EXPECT_EQ(functor.lastPass, 7u);
  s.ResetRenderingFunctor();
  s.Render(context, 8);
  EXPECT_EQ(functor.calls, 1);
  EXPECT_EQ(destroyed, 0);
}

// A functor the scene owns is destroyed when it is let go: by Reset, by the destructor, and when
// another functor takes its place; one it does not own survives all three.
TEST(SceneLife, OwnedFunctorsAreDestroyedWhenLetGo) {
  enum Release { kReset, kDestructor, kReplaced };
  // Each way of letting go is run with and without ownership, six combinations in all, each with a
  // fresh scene and fresh counters.
  for (Release release : {kReset, kDestructor, kReplaced}) {
    for (int own : {0, 1}) {
      int destroyed = 0;
      // Allocated with new because an owning scene deletes it. The replacement below stays on the
      // stack and is registered unowned, and it is declared before the scene so that it outlives
      // it.
      auto* functor = new CountingFunctor(&destroyed);
      int otherDestroyed = 0;
      CountingFunctor other(&otherDestroyed);
      {
        Scene s;
        s.SetRenderingFunctor(functor, own);
        // If registering the same pointer counted as a replacement, an owned functor would be
        // deleted here while the scene went on holding it.
        s.SetRenderingFunctor(functor, own);  // the same again is no replacement
        EXPECT_EQ(destroyed, 0);
        if (release == kReset) s.ResetRenderingFunctor();
        if (release == kReplaced) s.SetRenderingFunctor(&other, 0);
        // In the destructor case nothing has been let go yet, so its check waits until the block
        // has closed. Since own is 0 or 1, it doubles as the expected number of destructions.
        if (release != kDestructor) {
          EXPECT_EQ(destroyed, own) << release;
        }
        if (release == kReplaced) {
          s.Render(nullptr, 1);
          EXPECT_EQ(other.calls, 1);
        }
      }
      // Checked again after the scene is gone: for an owned functor already released by Reset or
      // replacement, a second deletion in the destructor would show up as a count above 1.
      EXPECT_EQ(destroyed, own) << "release " << release;
      EXPECT_EQ(otherDestroyed, 0);
      // An unowned functor is still alive at this point and belongs to the test.
      if (own == 0) delete functor;
    }
  }
}

// The time wraps to 0 above two hours; c52 carries it.
TEST_F(SceneLifeTest, SystemTimeWrapsAndReachesC52) {
  Scene& s = MakeScene();
  Qo::Eva::EmDrawContext* context = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
  struct Step {
    float seconds;
    float expected;
  };
  // The steps add up: 7199, then 7200, which is not above the limit and stays, then 7202, which
  // becomes 0 rather than the remainder 2, and finally 0.5 counted from that 0.
  const Step steps[] = {{7199.0f, 7199.0f}, {1.0f, 7200.0f}, {2.0f, 0.0f}, {0.5f, 0.5f}};
  for (const Step& step : steps) {
    s.UpdateSystemTime(step.seconds);
    s.ApplySystemTimeShaderConstant(context);
    // The constant must be the newest log entry, so nothing may be recorded between the apply call
    // and this read.
    const Qo::Eva::CommandEntry& entry = Qo::StandIn::GetCommandLog(0).back();
    ASSERT_EQ(entry.opcode, Opcode::SetVertexShaderConstantF);
    EXPECT_EQ(entry.i[0], 52);
    float values[4];
    // The size is asserted before the copy, so memcpy reads exactly the four floats that the entry
    // holds.
    ASSERT_EQ(entry.data.size(), sizeof(values));
    std::memcpy(values, entry.data.data(), sizeof(values));
    EXPECT_EQ(values[0], step.expected) << "after +" << step.seconds;
    EXPECT_EQ(values[1], 0.0f);
    EXPECT_EQ(values[2], 0.0f);
    EXPECT_EQ(values[3], 0.0f);
  }
  // With a null context the log must not grow, which the entry count before and after shows.
  const size_t entries = Qo::StandIn::GetCommandLog(0).size();
  s.ApplySystemTimeShaderConstant(nullptr);
  EXPECT_EQ(Qo::StandIn::GetCommandLog(0).size(), entries);
}

}  // namespace
}  // namespace scenetest
