// The environment-toon and noise texture sets: ids, blobs, bindings and their samplers.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "qocore/Draw.h"
#include "qocore/Heap.h"
#include "qocore/Sampler.h"
#include "qocore/Texture.h"
#include "qocore/testing/Simulator.h"
#include "qocore/testing/StandIn.h"
#include "scene/SceneTextureManagers.h"

namespace {

using Qo::Eva::EmTextureContainer;
using Qo::Game::Common::SceneEnvToonManager;
using Qo::Game::Common::SceneNoiseManager;
using Qo::StandIn::TextureBinding;

// Exercises the two texture managers against a simulated draw context. Blob makes a tiny encoded
// texture whose first byte is a chosen seed; the tests hand such blobs to a manager, bind by id,
// and read the seed back from the simulated pixel stages to see which texture was really bound.
// The fixture records container and sampler counts before a test creates a manager, so leaks and
// refused creations show up as differences from that baseline.
std::vector<uint8_t> Blob(uint8_t seed) {
  // Blob(20) carries the bytes 20, 21, 0, 255. The cast is needed because `seed + 1` is an int,
  // which braces will not narrow.
  return EmTextureContainer::EncodeBlob({{1, 1, {seed, static_cast<uint8_t>(seed + 1), 0, 255}}});
}

struct TextureManagersTest : ::testing::Test {
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no test runs with an unset
    // `draw`.
    ASSERT_TRUE(Qo::StandIn::ResetDrawContexts(3));
    draw = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
    // The baselines are taken after the reset, and the tests compare against them rather than
    // against absolute counts.
    containers = EmTextureContainer::GetLiveCount();
    samplers = Qo::Eva::EmSamplerMemoryPool::GetInstance()->GetLiveSamplers().size();
  }
  // The state in force after `bind`, read at a host-draw marker.
  Qo::StandIn::StateSnapshot StateAfter(const std::function<void()>& bind) {
    // Binding and marker must fall between Begin and End, and the frame is simulated while the
    // command buffer is still open. Each call opens its own buffer.
    draw->GetGDC()->BeginCommandBuffer();
    bind();
    Qo::StandIn::RecordHostDraw(draw, 0);
    const auto events = Qo::StandIn::SimulateFrame(0, Qo::StandIn::GetCurrentFrame(0));
    draw->GetGDC()->EndCommandBuffer();
    // A fatal assertion cannot be used in a function that returns a value, so an empty event list
    // is reported here and the next line avoids calling back() on it.
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? Qo::StandIn::StateSnapshot{} : events.back().state;
  }
  // The first texel's red byte of the container a binding names.
  static int RedOf(const TextureBinding& binding) {
    // No byte can equal -1, so a stage without a container fails any comparison with a seed.
    if (binding.kind != TextureBinding::Container) return -1;
    // The binding holds the container's address as an integer, so the texture must still be alive
    // when this is called.
    const auto* container = reinterpret_cast<const EmTextureContainer*>(static_cast<uintptr_t>(binding.value));
    return (*container->GetTexels(binding.index))[0];
  }

  Qo::Eva::EmDrawContext* draw = nullptr;
  size_t containers = 0, samplers = 0;
};

TEST_F(TextureManagersTest, IdsAreHandedOutLowestFreeFirst) {
  SceneEnvToonManager envToon;
  const std::vector<uint8_t> blob = Blob(10);
  EXPECT_EQ(envToon.CreateEnvToonTexture(blob.data()), -1) << "before Initialize";
  envToon.Initialize();
  EXPECT_EQ(envToon.CreateEnvToonTexture(nullptr), -1);
  // Fills the set with ids 0 to 15, so the next creation has nowhere to go.
  for (int id = 0; id < 16; ++id) EXPECT_EQ(envToon.CreateEnvToonTexture(blob.data()), id);
  EXPECT_EQ(envToon.CreateEnvToonTexture(blob.data()), -1) << "the seventeenth";
  envToon.DeleteEnvToonTexture(3);
  // Deleting a free id, or one just outside either end of the range, must not disturb the other
  // textures.
  envToon.DeleteEnvToonTexture(3);
  envToon.DeleteEnvToonTexture(-1);
  envToon.DeleteEnvToonTexture(16);
  EXPECT_EQ(envToon.IsValidId(3), 0);
  EXPECT_EQ(envToon.CreateEnvToonTexture(blob.data()), 3);
  // Sixteen created, one deleted and one created again gives sixteen; the refused calls add no
  // containers.
  EXPECT_EQ(EmTextureContainer::GetLiveCount(), containers + 16);

  SceneNoiseManager noise;
  noise.Initialize();
  EXPECT_EQ(noise.CreateNoiseTexture(nullptr), -1);
  EXPECT_EQ(noise.CreateNoiseTexture(blob.data()), 0);
  EXPECT_EQ(noise.CreateNoiseTexture(blob.data()), 1);
  // After deleting everything, numbering starts again at 0 without another Initialize.
  noise.DeleteAllNoiseTexture();
  EXPECT_EQ(noise.IsValidId(0), 0);
  EXPECT_EQ(noise.CreateNoiseTexture(blob.data()), 0);
}

TEST_F(TextureManagersTest, AMalformedBlobStillTakesAnIdButIsNotValid) {
  SceneNoiseManager noise;
  noise.Initialize();
  const std::vector<uint8_t> good = Blob(1);
  const std::vector<uint8_t> bad(16, 0xAB);
  EXPECT_EQ(noise.CreateNoiseTexture(good.data()), 0);
  // Creation returns the next id even for undecodable bytes, so a caller has to ask IsValidId to
  // learn whether the texture is usable.
  EXPECT_EQ(noise.CreateNoiseTexture(bad.data()), 1);
  // In order: a good blob, a malformed one, an id never handed out, and two ids beyond the ends.
  const struct {
    int id, valid;
  } cases[] = {{0, 1}, {1, 0}, {2, 0}, {-1, 0}, {16, 0}};
  for (const auto& c : cases) EXPECT_EQ(noise.IsValidId(c.id), c.valid) << c.id;
}

TEST_F(TextureManagersTest, BindingsUseTheSetsSlotAndSampler) {
  SceneEnvToonManager envToon;
  SceneNoiseManager noise;
  envToon.Initialize();
  noise.Initialize();
  // Distinct seeds identify the source: red 30 can only come from `b`, and 40 only from `c`.
  const std::vector<uint8_t> a = Blob(20), b = Blob(30), c = Blob(40), unlit = Blob(50);
  ASSERT_EQ(envToon.CreateEnvToonTexture(a.data()), 0);
  ASSERT_EQ(envToon.CreateEnvToonTexture(b.data()), 1);
  ASSERT_EQ(noise.CreateNoiseTexture(c.data()), 0);
  // The unlit calls return 1 or 0 for success, not an id.
  EXPECT_EQ(envToon.CreateUnlitEnvToonTexture(unlit.data()), 1);
  EXPECT_EQ(envToon.CreateUnlitEnvToonTexture(a.data()), 0) << "the first unlit texture stays";

  int bound = -1, boundNoise = -1;
  Qo::StandIn::StateSnapshot state = StateAfter([&] {
    bound = envToon.SetEnvToonTexture(draw, 1);
    boundNoise = noise.SetNoiseTexture(draw, 0);
  });
  EXPECT_EQ(bound, 1);
  EXPECT_EQ(boundNoise, 1);
  // Env-toon id 1 was made from `b` and lands on stage 15; noise id 0 was made from `c` and lands
  // on stage 13.
  EXPECT_EQ(RedOf(state.stages[15].texture), 30);
  EXPECT_EQ(RedOf(state.stages[13].texture), 40);
  Qo::Eva::EmSamplerMemoryPool* pool = Qo::Eva::EmSamplerMemoryPool::GetInstance();
  // Each register matches its texture's stage. The two sets share the mip filter and addressing
  // but differ in min and mag filters.
  struct Expected {
    int reg;
    int32_t minFilter, magFilter, mipFilter;
  } expected[] = {{15, 1, 1, 2}, {13, 2, 2, 2}};
  for (const Expected& e : expected) {
    Qo::GE::SamplerCreationDesc desc{};
    // Fatal, because the checks below would otherwise compare a zeroed description.
    ASSERT_TRUE(pool->GetDesc(state.samplers[Qo::GE::kPixelStage][e.reg], desc)) << e.reg;
    EXPECT_EQ(desc.addressU, 3) << e.reg;
    EXPECT_EQ(desc.addressV, 3) << e.reg;
    EXPECT_EQ(desc.minFilter, e.minFilter) << e.reg;
    EXPECT_EQ(desc.magFilter, e.magFilter) << e.reg;
    EXPECT_EQ(desc.mipFilter, e.mipFilter) << e.reg;
  }

  // An id without texture binds nothing and leaves the earlier binding; the unlit texture binds at 15.
  state = StateAfter([&] {
    EXPECT_EQ(envToon.SetEnvToonTexture(draw, 0), 1);
    // Ids 7 and 5 were never created. Stage 15 must therefore still show 20, from id 0 bound just
    // before.
    EXPECT_EQ(envToon.SetEnvToonTexture(draw, 7), 0);
    EXPECT_EQ(noise.SetNoiseTexture(draw, 5), 0);
  });
  EXPECT_EQ(RedOf(state.stages[15].texture), 20);
  // Nothing is bound here because the noise texture from the previous StateAfter call does not
  // carry over into the new command buffer.
  EXPECT_EQ(state.stages[13].texture, TextureBinding{});
  state = StateAfter([&] { EXPECT_EQ(envToon.SetUnlitEnvToonTexture(draw), 1); });
  // Red 50 rather than 20 confirms that the refused second unlit creation did not replace the
  // first.
  EXPECT_EQ(RedOf(state.stages[15].texture), 50);
  envToon.DeleteUnlitEnvToonTexture();
  EXPECT_EQ(envToon.SetUnlitEnvToonTexture(draw), 0);
}

TEST_F(TextureManagersTest, InitializeAndFinalizeReleaseEverything) {
  const std::vector<uint8_t> blob = Blob(5);
  {
    // The inner scope ends the manager's life before the last two checks, so they observe its
    // destructor.
    SceneEnvToonManager envToon;
    envToon.Initialize();
    EXPECT_EQ(envToon.IsInitialized(), 1);
    EXPECT_EQ(Qo::Eva::EmSamplerMemoryPool::GetInstance()->GetLiveSamplers().size(), samplers + 1);
    envToon.CreateEnvToonTexture(blob.data());
    envToon.CreateEnvToonTexture(blob.data());
    envToon.CreateUnlitEnvToonTexture(blob.data());
    // Two textures with ids plus the unlit one.
    EXPECT_EQ(EmTextureContainer::GetLiveCount(), containers + 3);
    // A second Initialize starts from an empty set with one sampler.
    envToon.Initialize();
    EXPECT_EQ(EmTextureContainer::GetLiveCount(), containers);
    EXPECT_EQ(Qo::Eva::EmSamplerMemoryPool::GetInstance()->GetLiveSamplers().size(), samplers + 1);
    // Getting id 0 again shows that the second Initialize also cleared the ids.
    EXPECT_EQ(envToon.CreateEnvToonTexture(blob.data()), 0);
    envToon.CreateUnlitEnvToonTexture(blob.data());
    envToon.Finalize();
    EXPECT_EQ(envToon.IsInitialized(), 0);
    EXPECT_EQ(envToon.IsValidId(0), 0);
    EXPECT_EQ(EmTextureContainer::GetLiveCount(), containers);
    EXPECT_EQ(Qo::Eva::EmSamplerMemoryPool::GetInstance()->GetLiveSamplers().size(), samplers);
    // A finalized manager can be initialized again; the textures made now are deliberately left
    // for the destructor.
    envToon.Initialize();
    EXPECT_EQ(envToon.CreateEnvToonTexture(blob.data()), 0);
    envToon.CreateUnlitEnvToonTexture(blob.data());
  }
  // The destructor releases what the last Initialize left.
  EXPECT_EQ(EmTextureContainer::GetLiveCount(), containers);
  EXPECT_EQ(Qo::Eva::EmSamplerMemoryPool::GetInstance()->GetLiveSamplers().size(), samplers);
}

// One creation member of either texture set, by name.
struct SceneTextureSetCase {
  const char* name;
  // The lambdas capture the managers and blobs by reference, so a case must not outlive the test's
  // locals.
  std::function<int()> create;
  int freeId;  // the lowest id still free
};

// Refused creations change nothing: a container the engine heap cannot give leaves the id free
// for the next creation, and the unlit texture is refused before Initialize, for a null blob and
// without a container, each time leaving room for a later one.
TEST_F(TextureManagersTest, RefusedCreationsLeaveTheIdsAndTheUnlitSlotFree) {
  const std::vector<uint8_t> blob = Blob(60), other = Blob(70);
  SceneEnvToonManager envToon;
  EXPECT_EQ(envToon.CreateUnlitEnvToonTexture(blob.data()), 0) << "before Initialize";
  envToon.Initialize();
  EXPECT_EQ(envToon.CreateUnlitEnvToonTexture(nullptr), 0);
  // Passing 1 makes the next engine-heap allocation fail, and passing 0 switches that off again.
  // It has to be off before the creation that is expected to succeed.
  Qo::HeapDebug::FailNthAllocation(1);
  EXPECT_EQ(envToon.CreateUnlitEnvToonTexture(blob.data()), 0) << "no container";
  Qo::HeapDebug::FailNthAllocation(0);
  EXPECT_EQ(EmTextureContainer::GetLiveCount(), containers);
  EXPECT_EQ(envToon.CreateUnlitEnvToonTexture(blob.data()), 1);

  SceneNoiseManager noise;
  noise.Initialize();
  ASSERT_EQ(noise.CreateNoiseTexture(other.data()), 0);
  // The env-toon set expects id 0 because its unlit texture uses up no id, while noise already
  // holds id 0 and expects 1.
  for (SceneTextureSetCase c : {SceneTextureSetCase{"env-toon", [&] { return envToon.CreateEnvToonTexture(blob.data()); }, 0},
                                SceneTextureSetCase{"noise", [&] { return noise.CreateNoiseTexture(blob.data()); }, 1}}) {
    SCOPED_TRACE(c.name);
    // Counted anew for each case, since the previous case leaves its successful texture alive.
    const size_t live = EmTextureContainer::GetLiveCount();
    Qo::HeapDebug::FailNthAllocation(1);
    EXPECT_EQ(c.create(), -1);
    Qo::HeapDebug::FailNthAllocation(0);
    EXPECT_EQ(EmTextureContainer::GetLiveCount(), live);
    EXPECT_EQ(c.create(), c.freeId) << "the refused creation kept no id";
  }
  // One creation per set succeeded in the loop, so noise ends at id 1 and env-toon at id 0; the
  // next id of each must be unused.
  EXPECT_EQ(noise.IsValidId(2), 0);
  EXPECT_EQ(envToon.IsValidId(1), 0);

  // Bound, the unlit texture is the first one made.
  const Qo::StandIn::StateSnapshot state = StateAfter([&] { EXPECT_EQ(envToon.SetUnlitEnvToonTexture(draw), 1); });
  EXPECT_EQ(RedOf(state.stages[15].texture), 60);
}

}  // namespace
