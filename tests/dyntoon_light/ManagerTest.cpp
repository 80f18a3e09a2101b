// The scene toon-light manager: ids (lowest free first), the six creating members with their
// acquirer and releaser strategies, everything a strategy made given back on removal, the unlit
// source, finalisation and the refusals that must leave nothing behind.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "dyntoon/DynToonLightInterface.h"
#include "dyntoon/DynToonModel.h"
#include "dyntoon/DynToonRendererInterface.h"
#include "qocore/Draw.h"
#include "qocore/Heap.h"
#include "qocore/Sampler.h"
#include "qocore/testing/StandIn.h"
#include "scene/SceneDynToonLightManager.h"

namespace {

using Qo::DynToon::DynToonContainer;
using Qo::DynToon::DynToonLightInterface;
using Qo::DynToon::DynToonRendererInterface;
using Qo::DynToon::DynToonRUController;
using Qo::DynToon::IDynToonLightSource;
using Qo::Eva::EmLight;
using Qo::Game::Common::SceneDynToonLightManager;
using Qo::HeapDebug::GetLiveBlockCount;

constexpr auto kBasic = DynToonLightInterface::LIGHT_SRC_IMPL_BASIC;
constexpr auto kEmLight = DynToonLightInterface::LIGHT_SRC_IMPL_EMLIGHT;

// The using declarations only make the inherited id functions public; what runs is still the
// manager's own code.
class ManagerProbe : public SceneDynToonLightManager {
 public:
  using SceneDynToonLightManager::allocLightSrcId;
  using SceneDynToonLightManager::freeAllLightSrcId;
  using SceneDynToonLightManager::freeLightSrcId;
  using SceneDynToonLightManager::isLightSrcIdUsed;
};

// Usable only while an interface exists, which for these tests means between the manager's
// Initialize and Finalize. Do not keep the reference across either call, since the interface is
// deleted and made again.
DynToonLightInterface& Lights() { return DynToonLightInterface::GetInstance(); }

// Every test runs between two counts of live engine blocks. Whatever the manager allocated, on
// successful or refused calls, must be gone once the manager is destroyed.
struct ManagerTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(Qo::StandIn::ResetDrawContexts(1));
    // Sets the sampler pool to present explicitly, so the test does not depend on what an earlier
    // one left behind.
    Qo::Eva::EmSamplerMemoryPool::SetAbsent(false);
    // The manager already exists at this point, because members are built before SetUp runs. The
    // count is therefore taken with a constructed but uninitialised manager.
    blocksAtStart = GetLiveBlockCount();
  }
  void TearDown() override {
    // Destroys the manager without calling Finalize, so tests that leave entries behind also check
    // that destruction gives everything back. The two checks must come after it.
    manager.reset();
    EXPECT_EQ(DynToonLightInterface::GetInstancePtr(), nullptr) << "the manager deletes the interface";
    EXPECT_EQ(GetLiveBlockCount(), blocksAtStart);
  }
  // For cases where initialising must produce an interface. A test that expects none, such as one
  // with a failing heap, has to call Initialize directly.
  void Init(int32_t idNum) {
    manager->Initialize({idNum});
    ASSERT_NE(DynToonLightInterface::GetInstancePtr(), nullptr);
  }
  size_t blocksAtStart = 0;
  std::unique_ptr<ManagerProbe> manager = std::make_unique<ManagerProbe>();
};

TEST_F(ManagerTest, InitializeCreatesAndInitialisesTheInterfaceFinalizeDeletesIt) {
  EXPECT_EQ(SceneDynToonLightManager::GetInstancePtr(), manager.get());
  // Before Initialize the id count is the default; the number passed in replaces it afterwards.
  EXPECT_EQ(manager->GetIdNum(), SceneDynToonLightManager::LS_ID_NUM_DEFAULT);
  EXPECT_EQ(DynToonLightInterface::GetInstancePtr(), nullptr);
  Init(10);
  EXPECT_EQ(manager->IsInitialized(), 1);
  EXPECT_EQ(manager->GetIdNum(), 10);
  EXPECT_EQ(Lights().IsInitialized(), 1);
  // The pool size does not follow the id count: 10 ids still come with 32 Basic sources.
  EXPECT_EQ(Lights().GetFreeCount(kBasic), 32u);
  manager->Finalize();
  EXPECT_EQ(manager->IsInitialized(), 0);
  EXPECT_EQ(DynToonLightInterface::GetInstancePtr(), nullptr);
  EXPECT_EQ(GetLiveBlockCount(), blocksAtStart);
  manager->Finalize();  // again: nothing left to do
}

TEST_F(ManagerTest, IdsAreTheLowestFreeFirst) {
  Init(10);
  DynToonRUController controller;
  for (int32_t expected : {0, 1, 2}) EXPECT_EQ(manager->CreateAddLightSourceBasicFromDynTRUC(&controller), expected);
  // Freeing 1 while 0 and 2 stay in use makes a gap. The next id must fill it, and only the one
  // after that goes on to 3.
  manager->RemoveLightSource(1);
  EXPECT_EQ(manager->GetLightSource(1), nullptr);
  EXPECT_EQ(manager->isLightSrcIdUsed(1), 0);
  EXPECT_EQ(manager->CreateAddLightSourceBasicFromDynTRUC(&controller), 1);
  EXPECT_EQ(manager->CreateAddLightSourceBasicFromDynTRUC(&controller), 3);

  // Ids outside the range or without an entry: nothing, and nothing changes.
  for (int32_t id : {-1, 4, 9, 10, 1000}) {
    EXPECT_EQ(manager->GetLightSource(id), nullptr) << id;
    EXPECT_EQ(manager->GetDynToonRUController(id), nullptr) << id;
    EXPECT_EQ(manager->isLightSrcIdUsed(id), 0) << id;
    manager->RemoveLightSource(id);
    manager->freeLightSrcId(id);
  }
  EXPECT_EQ(Lights().GetInUseCount(kBasic), 4u);
  // All four entries share the caller's controller, and none of them was disturbed by the refused
  // ids above.
  for (int32_t id = 0; id < 4; ++id) EXPECT_EQ(manager->GetDynToonRUController(id), &controller) << id;
}

TEST_F(ManagerTest, WhenEveryIdIsUsedCreatingIsRefusedAndTheSourceGoesBack) {
  // Three ids against 32 sources per kind, so the ids run out first: 29 Basic and all 32 EmLight
  // sources are still free when the calls below are refused.
  Init(3);
  DynToonRUController controller;
  DynToonContainer container;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(manager->CreateAddLightSourceBasicFromDynTRUC(&controller), i);
  // Counted after the table is full, so any difference later comes from the refused calls alone.
  const size_t freeBasic = Lights().GetFreeCount(kBasic);
  const size_t freeEm = Lights().GetFreeCount(kEmLight);
  const size_t blocks = GetLiveBlockCount();
  const char dyt[4] = {};
  EmLight light;
  EXPECT_EQ(manager->CreateAddLightSourceBasicFromDynTC(&container), -1);
  EXPECT_EQ(manager->CreateAddLightSourceBasicFromDyt(dyt, 4), -1);
  EXPECT_EQ(manager->CreateAddLightSourceEmLightFromDynTRUC(&controller, &light), -1);
  EXPECT_EQ(manager->CreateAddLightSourceEmLightFromDyt(dyt, 4, &light), -1);
  EXPECT_EQ(Lights().GetFreeCount(kBasic), freeBasic);
  EXPECT_EQ(Lights().GetFreeCount(kEmLight), freeEm);
  EXPECT_EQ(GetLiveBlockCount(), blocks) << "no releaser or container left behind";
}

TEST_F(ManagerTest, NullArgumentsAreRefused) {
  Init(4);
  // The light is valid, so the missing container, controller or ramp data is the only reason for
  // the EmLight members to refuse.
  EmLight light;
  EXPECT_EQ(manager->CreateAddLightSourceBasicFromDynTC(nullptr), -1);
  EXPECT_EQ(manager->CreateAddLightSourceBasicFromDynTRUC(nullptr), -1);
  // A size of 16 does not make up for a null pointer; the data pointer decides on its own.
  EXPECT_EQ(manager->CreateAddLightSourceBasicFromDyt(nullptr, 16), -1);
  EXPECT_EQ(manager->CreateAddLightSourceEmLightFromDynTC(nullptr, &light), -1);
  EXPECT_EQ(manager->CreateAddLightSourceEmLightFromDynTRUC(nullptr, &light), -1);
  EXPECT_EQ(manager->CreateAddLightSourceEmLightFromDyt(nullptr, 16, &light), -1);
  // Id 0 would be the first one taken, so finding it unused shows that no refused call kept an id.
  EXPECT_EQ(manager->isLightSrcIdUsed(0), 0);
  EXPECT_EQ(Lights().GetInUseCount(kBasic) + Lights().GetInUseCount(kEmLight), 0u);
}

TEST_F(ManagerTest, TheUnlitSourceAndTheIdSourcesShareOnePool) {
  // More ids than the 32 Basic sources, so this time the pool runs out before the id table does.
  Init(40);
  DynToonRUController unlitController, controller;
  // The unlit members answer 1 or 0 for success or refusal, unlike the id members, which answer an
  // id or -1. A controller is required.
  EXPECT_EQ(manager->CreateUnlitLightSource(nullptr), 0);
  EXPECT_EQ(manager->GetUnlitLightSource(), nullptr);
  ASSERT_EQ(manager->CreateUnlitLightSource(&unlitController), 1);
  const IDynToonLightSource* unlit = manager->GetUnlitLightSource();
  ASSERT_NE(unlit, nullptr);
  EXPECT_EQ(unlit->GetDynToonRUController(), &unlitController);
  EXPECT_EQ(unlit->GetBaseAlpha(), 1.0f);
  EXPECT_EQ(unlit->GetBlendAlpha(), 0.0f);
  DynToonRUController other;
  EXPECT_EQ(manager->CreateUnlitLightSource(&other), 0) << "one unlit source at a time";
  // The refused second call must leave the first unlit source in place and not replace it.
  EXPECT_EQ(manager->GetUnlitLightSource(), unlit);

  // The unlit source already holds one of the 32 Basic sources, so 31 more fit and take ids 0 to
  // 30.
  for (int i = 0; i < 31; ++i) ASSERT_EQ(manager->CreateAddLightSourceBasicFromDynTRUC(&controller), i);
  EXPECT_EQ(manager->CreateAddLightSourceBasicFromDynTRUC(&controller), -1) << "the 33rd Basic source";
  EXPECT_EQ(manager->isLightSrcIdUsed(31), 0) << "the refused call gave its id back";
  // Takes id 31, the one the refused call returned, and shows that a null light is accepted by
  // this member.
  EXPECT_EQ(manager->CreateAddLightSourceEmLightFromDynTRUC(&controller, nullptr), 31) << "the other pool has room";

  manager->ReleaseUnlitLightSource();
  EXPECT_EQ(manager->GetUnlitLightSource(), nullptr);
  EXPECT_EQ(unlit->GetDynToonRUController(), nullptr) << "handed back and cleared";
  // Releasing the unlit source freed one Basic source. Id 31 now belongs to the EmLight entry, so
  // the lowest free id is 32. The pool is full again after this, which is why the unlit source is
  // refused next.
  EXPECT_EQ(manager->CreateAddLightSourceBasicFromDynTRUC(&controller), 32);
  EXPECT_EQ(manager->CreateUnlitLightSource(&other), 0) << "no Basic source free";
}

TEST_F(ManagerTest, RemoveAllGivesEverySourceBack) {
  Init(12);
  DynToonRUController controller;
  DynToonContainer container;
  EmLight light;
  // The second round repeats the same ids from 0, which works only if the first
  // RemoveAllLightSource freed every id and source.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 6; ++i) {
      // Basic and EmLight sources alternate: round i takes ids 2i and 2i + 1, so six rounds fill
      // the twelve ids from both pools.
      ASSERT_EQ(manager->CreateAddLightSourceBasicFromDynTC(&container), 2 * i);
      ASSERT_EQ(manager->CreateAddLightSourceEmLightFromDynTRUC(&controller, &light), 2 * i + 1);
    }
    // Refused for want of an id, since only 6 of the 32 Basic sources are in use.
    EXPECT_EQ(manager->CreateAddLightSourceBasicFromDynTC(&container), -1);
    manager->RemoveAllLightSource();
    EXPECT_EQ(Lights().GetFreeCount(kBasic), 32u);
    EXPECT_EQ(Lights().GetFreeCount(kEmLight), 32u);
    for (int32_t id = 0; id < 12; ++id) EXPECT_EQ(manager->isLightSrcIdUsed(id), 0) << id;
  }
}

// ---- strategies ----

// The toon renderer that PrepareDefaultDynTRUC prepares units with.
struct StrategyTest : ManagerTest {
  // The base SetUp comes first. The block count is then taken again, so that blocks held by the
  // renderer and the container's clusters are not charged to the manager in TearDown.
  void SetUp() override {
    ManagerTest::SetUp();
    renderer = std::make_unique<DynToonRendererInterface>();
    renderer->Initialize({16, 1});
    // Two clusters make this container easy to tell from one the manager makes out of `dyt`, which
    // reports none.
    container.CreateAddDynToonCluster();
    container.CreateAddDynToonCluster();
    blocksAtStart = GetLiveBlockCount();
  }
  void TearDown() override {
    // The manager has to go while the renderer still exists, because controllers belonging to its
    // ids may hold units from that renderer. The base TearDown also does the block check, before
    // the renderer's own blocks are released.
    ManagerTest::TearDown();
    // A controller hands its unit back to the renderer that made it, so it goes first.
    callerController.DetachTRU();
    renderer.reset();
  }
  std::unique_ptr<DynToonRendererInterface> renderer;
  DynToonContainer container;
  DynToonRUController callerController;
  EmLight light;
  const char dyt[8] = {};
};

TEST_F(StrategyTest, EveryCreatingMemberGivesBackWhatItMade) {
  Init(4);
  // Gives the caller's controller a unit drawn from the caller's container. The two DynTRUC cases
  // therefore report an attached unit and two clusters, although the manager prepares nothing for
  // them.
  ASSERT_EQ(renderer->PrepareToonRenderingUnit(&callerController, &container), 1);
  struct Case {
    const char* member;
    std::function<int32_t()> create;
    bool emLight;
    size_t blocksHeld;        // releasers, plus the container a Dyt member makes
    bool managerController;   // the id's own controller, with a prepared unit
    bool containerFromCaller;  // the unit draws from the caller's container
  };
  // Covers each source kind with each way to obtain a controller: a unit prepared from the
  // caller's container, the caller's own controller, or a unit prepared from a container made out
  // of ramp data. Only the last holds a third block, for that container.
  const Case cases[] = {
      {"BasicFromDynTC", [&] { return manager->CreateAddLightSourceBasicFromDynTC(&container); }, false, 2, true, true},
      {"BasicFromDynTRUC", [&] { return manager->CreateAddLightSourceBasicFromDynTRUC(&callerController); }, false, 2,
       false, true},
      {"BasicFromDyt", [&] { return manager->CreateAddLightSourceBasicFromDyt(dyt, 8); }, false, 3, true, false},
      {"EmLightFromDynTC", [&] { return manager->CreateAddLightSourceEmLightFromDynTC(&container, &light); }, true, 2,
       true, true},
      {"EmLightFromDynTRUC",
       [&] { return manager->CreateAddLightSourceEmLightFromDynTRUC(&callerController, &light); }, true, 2, false,
       true},
      {"EmLightFromDyt", [&] { return manager->CreateAddLightSourceEmLightFromDyt(dyt, 8, &light); }, true, 3, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const size_t before = GetLiveBlockCount();
    const int32_t id = c.create();
    // The id is 0 in every case, because the previous case removed its entry before this one
    // began.
    ASSERT_EQ(id, 0);
    EXPECT_EQ(GetLiveBlockCount(), before + c.blocksHeld);
    IDynToonLightSource* source = manager->GetLightSource(id);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(Lights().GetInUseCount(c.emLight ? kEmLight : kBasic), 1u);
    if (c.emLight) {
      // The cast is valid because the case says this entry came from the EmLight pool.
      EXPECT_EQ(static_cast<Qo::DynToon::DynToonLightSourceEmLight*>(source)->GetEmLight(), &light);
    }
    DynToonRUController* controller = manager->GetDynToonRUController(id);
    ASSERT_NE(controller, nullptr);
    // Compares identity: for DynTRUC members the id must refer to the caller's controller itself,
    // for the others it must refer to a different one.
    EXPECT_EQ(controller == &callerController, !c.managerController);
    EXPECT_EQ(controller->IsTRUAttached(), 1);
    const int32_t clusters = controller->GetClusterNum();
    EXPECT_EQ(clusters, c.containerFromCaller ? 2 : 0);
    if (c.managerController) {
      // A fresh unit has no main cluster; the manager sets main and blend to cluster 0.
      EXPECT_EQ(controller->GetMainCluster(), 0);
      EXPECT_EQ(controller->GetBlendCluster(), 0);
    }

    manager->RemoveLightSource(id);
    EXPECT_EQ(GetLiveBlockCount(), before) << "releasers and a made container are freed";
    // The source and controller pointers are read after the removal on purpose. Both objects
    // outlive the entry, so they show whether the source was cleared and the unit detached.
    EXPECT_EQ(source->GetDynToonRUController(), nullptr);
    EXPECT_EQ(Lights().GetInUseCount(kBasic) + Lights().GetInUseCount(kEmLight), 0u);
    EXPECT_EQ(manager->GetLightSource(id), nullptr);
    if (c.managerController) {
      EXPECT_EQ(controller->IsTRUAttached(), 0) << "the id's unit goes back to the renderer";
    } else {
      EXPECT_EQ(controller->IsTRUAttached(), 1) << "the caller's controller stays the caller's";
    }
  }
  EXPECT_EQ(container.GetDynToonClusterNum(), 2) << "the caller's container stays the caller's";
}

TEST_F(StrategyTest, RepeatedCreatingAndRemovingDoesNotExhaustTheRenderer) {
  // More rounds than the renderer has units: a unit not given back would run the pool dry.
  Init(2);
  const size_t before = GetLiveBlockCount();
  // If each round lost its unit, rounds 0 to TRU_POOL_SIZE - 1 would use up the pool and round
  // TRU_POOL_SIZE would find its controller unattached. The block count alone need not reveal
  // that.
  for (int round = 0; round < Qo::DynToon::TRU_POOL_SIZE + 8; ++round) {
    const int32_t id = manager->CreateAddLightSourceBasicFromDyt(dyt, 8);
    ASSERT_EQ(id, 0);
    ASSERT_EQ(manager->GetDynToonRUController(id)->IsTRUAttached(), 1) << "round " << round;
    manager->RemoveLightSource(id);
  }
  EXPECT_EQ(GetLiveBlockCount(), before);
}

TEST_F(StrategyTest, WithoutARendererTheEntryHasNoControllerAndRemovesCleanly) {
  // Dropped before the manager starts, so no unit can be prepared. Creating still succeeds with id
  // 0 and a source, but the controller query answers null, which callers must be ready for.
  renderer.reset();
  Init(2);
  const size_t before = GetLiveBlockCount();
  const int32_t id = manager->CreateAddLightSourceBasicFromDyt(dyt, 8);
  ASSERT_EQ(id, 0);
  EXPECT_EQ(manager->GetDynToonRUController(id), nullptr);
  manager->RemoveLightSource(id);
  EXPECT_EQ(GetLiveBlockCount(), before);
}

TEST_F(StrategyTest, FinalizeGivesBackEveryEntryAndTheUnlitSource) {
  Init(6);
  // One entry from each way of obtaining a controller, plus the unlit source. The caller's
  // controller serves id 2 and the unlit source at once, and finalising must cope with that
  // sharing.
  ASSERT_EQ(manager->CreateAddLightSourceBasicFromDyt(dyt, 8), 0);
  ASSERT_EQ(manager->CreateAddLightSourceEmLightFromDynTC(&container, &light), 1);
  ASSERT_EQ(manager->CreateAddLightSourceBasicFromDynTRUC(&callerController), 2);
  ASSERT_EQ(manager->CreateUnlitLightSource(&callerController), 1);
  DynToonRUController* own = manager->GetDynToonRUController(1);
  ASSERT_EQ(own->IsTRUAttached(), 1);
  // Nothing is removed beforehand, so Finalize itself has to run the releasers, free the made
  // container and return the unlit source before the interface goes.
  manager->Finalize();
  EXPECT_EQ(GetLiveBlockCount(), blocksAtStart);
  EXPECT_EQ(manager->GetLightSource(0), nullptr);
  EXPECT_EQ(manager->GetUnlitLightSource(), nullptr);
  // After finalising nothing can be created, and asking does not touch freed pools.
  EXPECT_EQ(manager->CreateAddLightSourceBasicFromDynTC(&container), -1);
  EXPECT_EQ(manager->CreateUnlitLightSource(&callerController), 0);
  EXPECT_EQ(manager->allocLightSrcId(), -1);
  // With the interface deleted there is nothing to hand a source back to, so both calls must
  // return without doing anything.
  manager->RemoveAllLightSource();
  manager->ReleaseUnlitLightSource();
}

// ---- initialisation edge cases ----

TEST_F(ManagerTest, InitialisingAgainFinalisesFirst) {
  Init(4);
  DynToonRUController controller;
  ASSERT_EQ(manager->CreateAddLightSourceBasicFromDynTRUC(&controller), 0);
  // Together with the entry before it, this leaves releasers and a made container alive when the
  // manager is initialised again.
  ASSERT_EQ(manager->CreateAddLightSourceBasicFromDyt("dyt", 3), 1);
  // Starts a second time with no Finalize in between. The old entries must be released while their
  // interface still exists, then a new table of six ids is made.
  Init(6);
  EXPECT_EQ(manager->GetIdNum(), 6);
  EXPECT_EQ(manager->GetLightSource(0), nullptr) << "the earlier ids went";
  EXPECT_EQ(Lights().GetInUseCount(kBasic), 0u);
  EXPECT_EQ(manager->CreateAddLightSourceBasicFromDynTRUC(&controller), 0);
  // TearDown checks that finalising once gives back the blocks of both initialisations.
}

// Three ways to end up with no ids: a count of zero, a negative count and a usable count whose
// allocations fail. Each must leave a manager that refuses cleanly and can be finalised.
TEST_F(ManagerTest, IdCountsWithoutIds) {
  struct Case {
    int32_t idNum;
    bool failHeap;
  };
  for (const Case c : {Case{0, false}, Case{-3, false}, Case{5, true}}) {
    SCOPED_TRACE(testing::Message() << c.idNum << (c.failHeap ? " heap failing" : ""));
    // The heap fails only during Initialize. It works again for the calls below, so their refusals
    // come from the missing ids and not from a lack of memory.
    Qo::HeapDebug::FailAllAllocations(c.failHeap);
    // Called directly because Init asserts that an interface exists, which does not hold in the
    // failing case.
    manager->Initialize({c.idNum});
    Qo::HeapDebug::FailAllAllocations(false);
    // The manager counts as initialised even when its allocations failed, so this flag does not
    // tell whether ids or the interface are available.
    EXPECT_EQ(manager->IsInitialized(), 1);
    DynToonRUController controller;
    EXPECT_EQ(manager->allocLightSrcId(), -1);
    EXPECT_EQ(manager->CreateAddLightSourceBasicFromDynTRUC(&controller), -1);
    EXPECT_EQ(manager->isLightSrcIdUsed(0), 0);
    manager->freeAllLightSrcId();
    manager->RemoveAllLightSource();
    if (c.failHeap) {
      EXPECT_EQ(DynToonLightInterface::GetInstancePtr(), nullptr);
      EXPECT_EQ(manager->CreateUnlitLightSource(&controller), 0) << "no interface, no source";
    } else {
      // The unlit source needs no id, only a Basic source, so it can still be made with a count of
      // 0 or -3.
      EXPECT_EQ(manager->CreateUnlitLightSource(&controller), 1);
    }
    // Finalising inside the loop releases this case's interface and unlit source, so that the next
    // case starts from the same block count.
    manager->Finalize();
    EXPECT_EQ(GetLiveBlockCount(), blocksAtStart);
  }
}

TEST_F(ManagerTest, AFailedReleaserAllocationLeavesNothingBehind) {
  Init(4);
  DynToonRUController controller;
  // The member allocates two releasers. With n = 1 the first fails; with n = 2 the first already
  // exists when the second fails and has to be freed again. Both times the source and the id must
  // go back.
  for (uint64_t n : {1u, 2u}) {
    SCOPED_TRACE(n);
    const size_t blocks = GetLiveBlockCount();
    Qo::HeapDebug::FailNthAllocation(n);
    EXPECT_EQ(manager->CreateAddLightSourceBasicFromDynTRUC(&controller), -1);
    // Zero switches the failure off, so the checks and the final successful call run with a
    // working heap.
    Qo::HeapDebug::FailNthAllocation(0);
    EXPECT_EQ(GetLiveBlockCount(), blocks);
    EXPECT_EQ(Lights().GetFreeCount(kBasic), 32u);
    EXPECT_EQ(manager->isLightSrcIdUsed(0), 0);
  }
  EXPECT_EQ(manager->CreateAddLightSourceBasicFromDynTRUC(&controller), 0);
}

TEST_F(ManagerTest, ALightFromRampDataWhoseContainerCannotBeMadeIsRefused) {
  Init(4);
  EmLight light;
  // One member per source kind, since each takes its source from a different pool and has to
  // return it there.
  const std::function<int32_t()> members[] = {
      [&] { return manager->CreateAddLightSourceBasicFromDyt("ramp", 4); },
      [&] { return manager->CreateAddLightSourceEmLightFromDyt("ramp", 4, &light); },
  };
  for (const auto& create : members) {
    const size_t blocks = GetLiveBlockCount();
    // The two releasers come first, the container third.
    Qo::HeapDebug::FailNthAllocation(3);
    // By now the two releasers exist, so the refusal has to undo them together with the id and the
    // source.
    EXPECT_EQ(create(), -1);
    Qo::HeapDebug::FailNthAllocation(0);
    EXPECT_EQ(GetLiveBlockCount(), blocks);
    EXPECT_EQ(manager->isLightSrcIdUsed(0), 0);
    EXPECT_EQ(manager->GetLightSource(0), nullptr);
    EXPECT_EQ(Lights().GetInUseCount(kBasic) + Lights().GetInUseCount(kEmLight), 0u);
    // Getting id 0 again confirms that the refused attempt did not use it up.
    EXPECT_EQ(create(), 0) << "with memory the same call succeeds";
    manager->RemoveLightSource(0);
  }
}

TEST_F(ManagerTest, AllocatedIdsAreMarkedAndFreedOnlyWhileInitialised) {
  Init(3);
  // Calling the allocator directly marks ids without attaching a source, which tests the table
  // apart from the creating members.
  EXPECT_EQ(manager->allocLightSrcId(), 0);
  EXPECT_EQ(manager->allocLightSrcId(), 1);
  EXPECT_EQ(manager->allocLightSrcId(), 2);
  EXPECT_EQ(manager->allocLightSrcId(), -1);
  // Frees the middle id of a full table: it is the only one available, so the next allocation must
  // return it.
  manager->freeLightSrcId(1);
  EXPECT_EQ(manager->isLightSrcIdUsed(1), 0);
  EXPECT_EQ(manager->allocLightSrcId(), 1);
  manager->freeAllLightSrcId();
  for (int32_t id = 0; id < 3; ++id) EXPECT_EQ(manager->isLightSrcIdUsed(id), 0);
}

}  // namespace

namespace {

using SceneDoorsSweep = ManagerTest;

// The toon-light manager's doors with numbers a host could hand over by mistake: ids before, at
// and past the table's end on every member that takes one, and ramp data of no or negative size.
// Each is refused and changes nothing: the live light keeps its id, source and controller.
TEST_F(SceneDoorsSweep, ToonLightIdsAndRampSizes) {
  Init(4);
  // One live entry at id 0 acts as the witness: after each bad argument it must still be the same
  // source.
  DynToonRUController controller;
  ASSERT_EQ(manager->CreateAddLightSourceBasicFromDynTRUC(&controller), 0);
  IDynToonLightSource* const live = manager->GetLightSource(0);
  ASSERT_NE(live, nullptr);
  // In a table of four, 4 is the first id past the end. The last two values are the largest and
  // smallest 32-bit integers, where a bounds check that did arithmetic on the id could wrap
  // around.
  for (const int32_t id : {-1, 4, 5, 0x7FFFFFFF, static_cast<int32_t>(0x80000000u)}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(manager->GetLightSource(id), nullptr);
    EXPECT_EQ(manager->GetDynToonRUController(id), nullptr);
    manager->RemoveLightSource(id);
    EXPECT_EQ(manager->isLightSrcIdUsed(id), 0);
    EXPECT_EQ(manager->GetLightSource(0), live);
  }
  EmLight light;
  const size_t blocks = GetLiveBlockCount();
  for (const int size : {0, -1, static_cast<int>(0x80000000u)}) {
    SCOPED_TRACE(size);
    // Both calls run, left to right, before the loop body starts, so two entries may be alive at
    // once. The loop accepts either outcome for such sizes: an id, which it removes, or -1. What
    // it insists on is that no block stays behind.
    for (const int32_t id : {manager->CreateAddLightSourceBasicFromDyt("ramp", size),
                             manager->CreateAddLightSourceEmLightFromDyt("ramp", size, &light)}) {
      if (id >= 0) manager->RemoveLightSource(id);
    }
    EXPECT_EQ(GetLiveBlockCount(), blocks) << "whatever was made went with its removal";
    EXPECT_EQ(manager->GetLightSource(0), live);
  }
  manager->RemoveLightSource(0);
}

}  // namespace
