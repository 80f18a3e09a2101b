// Handles, pools, the emitter map and the scene parameters of the particle manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "massptcl/ParticleManager.h"
#include "qocore/Heap.h"

namespace {

using Qo::MassPtcl::ParticleEmitter;
using Qo::MassPtcl::ParticleManager;

constexpr uint64_t Handle(uint32_t index, uint32_t generation) {
  // The generation fills the high 32 bits and the index the low ones, so Handle(3, 1) is
  // 0x100000003. Widening comes before the shift, because shifting a 32-bit value by 32 is
  // undefined.
  return (uint64_t{generation} << 32) | index;
}

// The manager's stream: the n-th output (1-based) of a generator started at 0.
uint32_t ManagerSeed(int n) {
  // Replays the stream from its start on each call, so the answer depends on n alone. The first
  // output is 4083104878; n = 0 would return 0 without drawing.
  Qo::Eva::EmRandom r(0);
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = r.NextUInt();
  return v;
}

TEST(ParticleManagerTest, FirstHandlesAndSeedsFollowTheManagersStream) {
  ParticleManager m;
  for (uint32_t i = 0; i < 3; ++i) {
    const uint64_t h = m.DeployEmitter();
    EXPECT_EQ(h, Handle(i, 0));
    ParticleEmitter* e = m.GetEmitter(h);
    ASSERT_NE(e, nullptr);
    // Each deploy takes one output of the manager's stream as the emitter's seed, in deploy order:
    // index 0 gets the first, index 1 the second.
    EXPECT_EQ(e->GetSeed(), ManagerSeed(static_cast<int>(i) + 1));
  }
  EXPECT_EQ(m.GetEmitterNum(), 3u);
  EXPECT_EQ(m.GetEmitter(Handle(3, 0)), nullptr);
  // Index 0 is live here, but under generation 0; a look-up has to match the whole handle, not
  // just the index.
  EXPECT_EQ(m.GetEmitter(Handle(0, 1)), nullptr);
  EXPECT_EQ(m.GetEmitter(ParticleManager::kInvalidHandle), nullptr);
}

TEST(ParticleManagerTest, ReleasedHandlesComeBackLastFirstWithTheNextGeneration) {
  ParticleManager m;
  EXPECT_EQ(m.DeployEmitter(), Handle(0, 0));
  m.ReleaseEmitter(Handle(0, 0));
  EXPECT_EQ(m.DeployEmitter(), Handle(0, 1));
  // The index is in use again, yet the old handle finds nothing, since the generation went from 0
  // to 1. This keeps a holder of a released handle from reaching the new emitter.
  EXPECT_EQ(m.GetEmitter(Handle(0, 0)), nullptr);
  m.ReleaseEmitter(Handle(0, 1));
  EXPECT_EQ(m.DeployEmitter(), Handle(0, 2));

  const uint64_t a = m.DeployEmitter(), b = m.DeployEmitter(), c = m.DeployEmitter();
  EXPECT_EQ(a, Handle(1, 0));
  m.ReleaseEmitter(a);
  m.ReleaseEmitter(b);
  m.ReleaseEmitter(c);
  // Released indices are reused like a stack: 1, 2 and 3 went in, so 3, 2 and 1 come out, each
  // with generation 1. Once the stack is empty, the next deploy takes the fresh index 4.
  EXPECT_EQ(m.DeployEmitter(), Handle(3, 1));
  EXPECT_EQ(m.DeployEmitter(), Handle(2, 1));
  EXPECT_EQ(m.DeployEmitter(), Handle(1, 1));
  EXPECT_EQ(m.DeployEmitter(), Handle(4, 0));
}

TEST(ParticleManagerTest, ReleasingAnUnknownHandleChangesNothing) {
  ParticleManager m;
  const uint64_t h = m.DeployEmitter();
  // Three kinds of unknown handle are tried: a live index with the wrong generation, an index not
  // yet deployed, and the invalid value.
  m.ReleaseEmitter(Handle(0, 1));
  m.ReleaseEmitter(Handle(7, 0));
  m.ReleaseEmitter(ParticleManager::kInvalidHandle);
  EXPECT_EQ(m.GetEmitterNum(), 1u);
  EXPECT_NE(m.GetEmitter(h), nullptr);
  // Nothing was pushed for reuse: the next handle is a fresh index.
  EXPECT_EQ(m.DeployEmitter(), Handle(1, 0));
  m.ReleaseEmitter(h);
  m.ReleaseEmitter(h);  // the second release names no entry
  EXPECT_EQ(m.DeployEmitter(), Handle(0, 1));
  // Had the second release pushed index 0 again, this deploy would have reused it; a fresh index 2
  // shows it was pushed once.
  EXPECT_EQ(m.DeployEmitter(), Handle(2, 0));
}

TEST(ParticleManagerTest, ReleaseAllRestartsHandlesButNotTheStream) {
  ParticleManager m;
  m.DeployEmitter();
  m.DeployEmitter();
  // Puts index 1 on the reuse stack before everything is released, so that the test can see
  // whether the stack is emptied as well.
  m.ReleaseEmitter(Handle(1, 0));
  m.ReleaseAllEmitters();
  EXPECT_EQ(m.GetEmitterNum(), 0u);
  EXPECT_EQ(m.GetFreeEmitterBlocks(), ParticleManager::kMaxEmitters);
  const uint64_t h = m.DeployEmitter();
  EXPECT_EQ(h, Handle(0, 0));  // the stale handle 0 now names this emitter (left as designed)
  ASSERT_NE(m.GetEmitter(h), nullptr);
  // Two outputs were spent before the release, so this emitter gets the third. Handles start over,
  // but seeds do not repeat.
  EXPECT_EQ(m.GetEmitter(h)->GetSeed(), ManagerSeed(3));
  // A surviving reuse stack would have given Handle(1, 1) here; generation 0 shows that stack and
  // generations were both dropped.
  EXPECT_EQ(m.DeployEmitter(), Handle(1, 0));
}

// An exhausted emitter pool used to leave an entry with no emitter behind a valid-looking handle,
// which the GPU pass would dereference; the deploy is now refused whole.
TEST(ParticleManagerTest, DeployBeyondThePoolReturnsAllOnesAndInsertsNothing) {
  ParticleManager m;
  for (uint32_t i = 0; i < ParticleManager::kMaxEmitters; ++i) ASSERT_EQ(m.DeployEmitter(), Handle(i, 0));
  EXPECT_EQ(m.GetFreeEmitterBlocks(), 0u);
  // A full pool answers with the invalid handle, and repeating the call must not change any state
  // either.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.DeployEmitter(), ParticleManager::kInvalidHandle);
  EXPECT_EQ(m.GetEmitterNum(), ParticleManager::kMaxEmitters);
  auto [it, end] = m.EnumerateEmitters();
  for (; it != end; ++it) ASSERT_NE(it->second, nullptr);

  // No handle and no seed were spent on the refusals.
  m.ReleaseEmitter(Handle(5, 0));
  const uint64_t h = m.DeployEmitter();
  EXPECT_EQ(h, Handle(5, 1));
  ASSERT_NE(m.GetEmitter(h), nullptr);
  // The pool's 128 emitters took the first 128 outputs, so this is the 129th. If the three
  // refusals had drawn as well, it would be the 132nd.
  EXPECT_EQ(m.GetEmitter(h)->GetSeed(), ManagerSeed(129));
  m.ReleaseEmitter(h);
  EXPECT_EQ(m.DeployEmitter(), Handle(5, 2));
}

TEST(ParticleManagerTest, EmittersAndNodesLiveInThePoolsNotOnTheHeap) {
  // Held by pointer so that the manager can be destroyed inside the test, while half of its
  // emitters are still deployed.
  auto m = std::make_unique<ParticleManager>();
  const uint32_t nodes = m->GetFreeNodeBlocks();
  EXPECT_EQ(nodes, ParticleManager::kNodePoolElements);
  // Taken after construction, so whatever the manager allocated to set itself up is already
  // counted, and any later rise would come from deploying.
  const size_t heapBlocks = Qo::HeapDebug::GetLiveBlockCount();
  std::vector<uint64_t> handles;
  for (int i = 0; i < 100; ++i) handles.push_back(m->DeployEmitter());
  // Each deployed emitter uses one block of each pool: 100 deploys take 100 map nodes and 100
  // emitter blocks.
  EXPECT_EQ(m->GetFreeNodeBlocks(), nodes - 100);
  EXPECT_EQ(m->GetFreeEmitterBlocks(), ParticleManager::kMaxEmitters - 100);
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), heapBlocks);
  // Releasing every second handle returns 50 of the 100 and leaves gaps, so blocks have to come
  // back from the middle of the map too.
  for (size_t i = 0; i < handles.size(); i += 2) m->ReleaseEmitter(handles[i]);
  EXPECT_EQ(m->GetFreeNodeBlocks(), nodes - 50);
  EXPECT_EQ(m->GetFreeEmitterBlocks(), ParticleManager::kMaxEmitters - 50);
  m.reset();  // the destructor gives the rest back before the pools go (ASan would see a leak)
}

TEST(ParticleManagerTest, MapIsOrderedByTheWholeHandle) {
  ParticleManager m;
  for (int i = 0; i < 4; ++i) m.DeployEmitter();
  m.ReleaseEmitter(Handle(1, 0));
  m.DeployEmitter();  // Handle(1, 1) sorts after every generation-0 handle
  std::vector<uint64_t> walked;
  auto [it, end] = m.EnumerateEmitters();
  for (; it != end; ++it) walked.push_back(it->first);
  // The high half decides first: Handle(1, 1) is 4294967297 and sorts after Handle(3, 0), which is
  // 3. Walk order is therefore neither index order nor deploy order in general.
  EXPECT_EQ(walked, (std::vector<uint64_t>{Handle(0, 0), Handle(2, 0), Handle(3, 0), Handle(1, 1)}));
}

TEST(ParticleManagerTest, UpdateAndResetReachEveryEmitter) {
  ParticleManager m;
  std::vector<uint64_t> handles;
  for (int i = 0; i < 3; ++i) {
    handles.push_back(m.DeployEmitter());
    m.GetEmitter(handles.back())->SetEmissionNumPerSec(100.0f * static_cast<float>(i + 1));
  }
  m.Update(1.0f / 60.0f);
  EXPECT_EQ(m.GetElapsedTime(), 1.0f / 60.0f);
  // Rates 100, 200 and 300 at a sixtieth of a second give 1.67, 3.33 and 5 particles, rounded to
  // 2, 3 and 5.
  const uint32_t counts[] = {2, 3, 5};
  for (int i = 0; i < 3; ++i) {
    ParticleEmitter* e = m.GetEmitter(handles[static_cast<size_t>(i)]);
    EXPECT_EQ(e->GetEmissionNum(), counts[i]);
    EXPECT_EQ(e->GetEmissionRandomSeed(), e->GetSeed());
  }
  m.ResetState();
  EXPECT_EQ(m.GetElapsedTime(), 0.0f);
  for (int i = 0; i < 3; ++i) {
    ParticleEmitter* e = m.GetEmitter(handles[static_cast<size_t>(i)]);
    EXPECT_EQ(e->GetEmissionNum(), 0u);
    // Each emitter returns to the seed it was deployed with, not to a new output of the manager's
    // stream, and keeps its rate.
    EXPECT_EQ(e->GetSeed(), ManagerSeed(i + 1));
    EXPECT_EQ(e->GetEmissionNumPerSec(), 100.0f * static_cast<float>(i + 1));
  }
}

TEST(ParticleManagerTest, SceneParametersAndClear) {
  ParticleManager m;
  // The curl scale starts at (1, 1, 1, 0) instead of zero, and ClearParam has to bring back
  // exactly that.
  EXPECT_EQ(m.GetCurlScale(), Qo::Vector4(1, 1, 1, 0));
  m.SetFlowVelocity(2.0f);
  m.SetFlowAttenuation(3.0f, 4.0f);
  m.SetGravity({0, -9.8f, 0, 0});
  m.SetCurlParameter({2, 2, 2, 2}, {1, 1, 1, 1}, 3, 16, 0.5f);
  m.SetRenderParamVS(0, {1, 2, 3, 4});
  m.SetRenderParamVS(1, {5, 6, 7, 8});
  // Gives the elapsed time a value other than zero, so the last check can tell that clearing
  // leaves it alone.
  m.Update(0.5f);
  EXPECT_EQ(m.GetFlowAttenuationStart(), 3.0f);
  EXPECT_EQ(m.GetFlowAttenuationEnd(), 4.0f);
  EXPECT_EQ(m.GetCurlOctaves(), 3);
  EXPECT_EQ(m.GetCurlWavelength(), 16);
  EXPECT_EQ(m.GetCurlPersistence(), 0.5f);
  EXPECT_EQ(m.GetRenderParamVS(1), Qo::Vector4(5, 6, 7, 8));
  m.ClearParam();
  EXPECT_EQ(m.GetFlowVelocity(), 0.0f);
  EXPECT_EQ(m.GetFlowAttenuationStart(), 0.0f);
  EXPECT_EQ(m.GetFlowAttenuationEnd(), 0.0f);
  EXPECT_EQ(m.GetGravity(), Qo::Vector4());
  EXPECT_EQ(m.GetCurlScale(), Qo::Vector4(1, 1, 1, 0));
  EXPECT_EQ(m.GetCurlOffset(), Qo::Vector4());
  EXPECT_EQ(m.GetCurlOctaves(), 0);
  EXPECT_EQ(m.GetCurlWavelength(), 0);
  EXPECT_EQ(m.GetCurlPersistence(), 0.0f);
  EXPECT_EQ(m.GetRenderParamVS(0), Qo::Vector4());
  EXPECT_EQ(m.GetRenderParamVS(1), Qo::Vector4());
  EXPECT_EQ(m.GetElapsedTime(), 0.5f);  // the step length is no scene parameter
}

// Only two render parameters exist: a larger index used to write past them.
TEST(ParticleManagerTest, RenderParamIndexAboveOneIsIgnoredAndReadsZero) {
  ParticleManager m;
  m.SetRenderParamVS(0, {1, 1, 1, 1});
  m.SetRenderParamVS(1, {2, 2, 2, 2});
  for (uint32_t index : {2u, 3u, 1000u, 0xFFFFFFFFu}) {
    m.SetRenderParamVS(index, {9, 9, 9, 9});
    // Reading past the end answers a zero vector, so the nines written just before must not show
    // up.
    EXPECT_EQ(m.GetRenderParamVS(index), Qo::Vector4());
  }
  EXPECT_EQ(m.GetRenderParamVS(0), Qo::Vector4(1, 1, 1, 1));
  EXPECT_EQ(m.GetRenderParamVS(1), Qo::Vector4(2, 2, 2, 2));
  // The curl scale still holds its starting value, so the ignored writes did not land in that
  // field.
  EXPECT_EQ(m.GetCurlScale(), Qo::Vector4(1, 1, 1, 0));
}

// Deploys, releases and look-ups from two threads at once keep the map whole; the walk runs after.
TEST(ParticleManagerTest, TwoThreadsDeployAndReleaseUnderTheMonitor) {
  ParticleManager m;
  std::vector<uint64_t> got[2];
  auto deployer = [&m](std::vector<uint64_t>* out) {
    // Two threads with 64 deploys each come to 128, exactly the pool's size, so no deploy should
    // be refused however they interleave.
    for (int i = 0; i < 64; ++i) {
      const uint64_t h = m.DeployEmitter();
      out->push_back(h);
      // The look-up runs while the other thread may be inserting; a thread's own handle has to be
      // found all the same.
      EXPECT_NE(m.GetEmitter(h), nullptr);
      EXPECT_LE(m.GetEmitterNum(), 128u);
    }
  };
  std::thread t0(deployer, &got[0]), t1(deployer, &got[1]);
  t0.join();
  t1.join();
  EXPECT_EQ(m.GetEmitterNum(), 128u);
  std::set<uint64_t> handles(got[0].begin(), got[0].end());
  handles.insert(got[1].begin(), got[1].end());
  ASSERT_EQ(handles.size(), 128u);
  // With 128 distinct handles and none greater than 127, the set must be exactly indices 0 to 127
  // of generation 0: no index was skipped or given out twice.
  EXPECT_EQ(*handles.rbegin(), Handle(127, 0));

  // Every seed is one of the manager's first 128 outputs, each used once.
  std::set<uint32_t> expectedSeeds, seeds;
  Qo::Eva::EmRandom r(0);
  for (int i = 0; i < 128; ++i) expectedSeeds.insert(r.NextUInt());
  auto [it, end] = m.EnumerateEmitters();
  uint64_t previous = 0;
  // The first entry is handle 0, which is not greater than the initial previous value of 0, so the
  // order check starts with the second.
  for (bool first = true; it != end; ++it, first = false) {
    if (!first) {
      EXPECT_GT(it->first, previous);
    }
    previous = it->first;
    seeds.insert(it->second->GetSeed());
  }
  // Which thread got which seed depends on timing, so sets are compared instead of sequences.
  EXPECT_EQ(seeds, expectedSeeds);

  auto releaser = [&m](const std::vector<uint64_t>* mine) {
    for (uint64_t h : *mine) {
      m.ReleaseEmitter(h);
      // No thread deploys during this phase, so a released handle stays unknown whatever the other
      // thread is doing.
      EXPECT_EQ(m.GetEmitter(h), nullptr);
    }
  };
  std::thread r0(releaser, &got[0]), r1(releaser, &got[1]);
  r0.join();
  r1.join();
  EXPECT_EQ(m.GetEmitterNum(), 0u);
  // Both pools must be back at full size, which shows that concurrent releases lost neither an
  // emitter block nor a map node.
  EXPECT_EQ(m.GetFreeEmitterBlocks(), ParticleManager::kMaxEmitters);
  EXPECT_EQ(m.GetFreeNodeBlocks(), ParticleManager::kNodePoolElements);
}

}  // namespace
