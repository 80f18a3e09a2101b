/*
 * Checks a table of sampler slots that sits between callers and the engine's sampler pool.
 * Initialize fixes the number of slots, CreateSampler fills an empty one, SetSampler binds it to a
 * context, and Finalize or the destructor removes the samplers again. The calls that can be
 * refused answer 1 for done and 0 for refused. The slots are not read directly: a test binds one,
 * takes the handle from the command log and asks the pool for its description.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "qocore/Draw.h"
#include "qocore/Sampler.h"
#include "qocore/testing/StandIn.h"
#include "renderpass/framework/SamplerManager.h"

namespace {

using Qo::Eva::EmSamplerMemoryPool;
using Qo::Eva::Opcode;
using Qo::Game::Common::SamplerManager;
using Qo::GE::SamplerCreationDesc;

struct SamplerManagerTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(Qo::StandIn::ResetDrawContexts(3));
    context = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
  }
  // These switches are static and outlive the test. Resetting them here also covers a test that
  // leaves early through a failed ASSERT.
  void TearDown() override {
    EmSamplerMemoryPool::SetAbsent(false);
    EmSamplerMemoryPool::FailAllCreations(false);
  }
  static EmSamplerMemoryPool* Pool() { return EmSamplerMemoryPool::GetInstance(); }
  // The pool is shared, so tests compare with a count taken at their start.
  static size_t Live() { return Pool()->GetLiveSamplers().size(); }

  // The handles that SetSampler calls recorded, in order.
  std::vector<uint32_t> BoundHandles() const {
    std::vector<uint32_t> handles;
    for (const auto& entry : Qo::StandIn::GetCommandLog(0)) {
      // A SetSampler entry holds the stage in i[0], the sampler slot in i[1] and the handle in
      // i[2].
      if (entry.opcode == Opcode::SetSampler) handles.push_back(static_cast<uint32_t>(entry.i[2]));
    }
    return handles;
  }
  // The description of the sampler in a manager slot, read back through a binding.
  SamplerCreationDesc DescOf(const SamplerManager& manager, unsigned int slot) {
    manager.SetSampler(context, 0, slot, Qo::GE::kPixelStage);
    SamplerCreationDesc desc{};
    // The log keeps growing during a test, so the binding made just now is the last handle.
    const auto handles = BoundHandles();
    if (handles.empty()) {
      ADD_FAILURE() << "slot " << slot << " bound nothing";
      return desc;
    }
    EXPECT_TRUE(Pool()->GetDesc(handles.back(), desc));
    return desc;
  }

  Qo::Eva::EmDrawContext* context = nullptr;
};

TEST_F(SamplerManagerTest, EnumeratedFormsMapTheirModesIntoTheEngineDescription) {
  SamplerManager manager;
  ASSERT_EQ(manager.Initialize(2), 1);
  // The modes come in the order address U, address V, min, mag, mip. Address 5 and 0 both fall
  // back to 1, min 3 becomes 1, mag 7 becomes 0 and mip 2 stays.
  ASSERT_EQ(manager.CreateSampler(0, 5, 0, 3, 7, 2), 1);
  const SamplerCreationDesc expected{1,
                                     0,
                                     2,
                                     0,
                                     1,
                                     1,
                                     1,
                                     0.0f,
                                     1,
                                     1,
                                     0xFFFFFFFFu,
                                     std::numeric_limits<float>::lowest(),
                                     std::numeric_limits<float>::max()};
  EXPECT_EQ(DescOf(manager, 0), expected);

  ASSERT_EQ(manager.CreateSampler(1, 4, 2, 1, 0, -1, 6, 0x80402010u), 1);
  // Starts from the first description, so the fields not set below are also checked to be the same
  // in the form with comparison and border colour.
  SamplerCreationDesc withCompare = expected;
  withCompare.minFilter = 1;
  withCompare.magFilter = 0;
  withCompare.mipFilter = 0;
  withCompare.addressU = 4;
  withCompare.addressV = 2;
  withCompare.comparison = 6;
  withCompare.borderColour = 0x80402010u;
  EXPECT_EQ(DescOf(manager, 1), withCompare);
}

TEST_F(SamplerManagerTest, ModeMappingTables) {
  // Addresses 1 to 4 pass through and others become 1. Filters 1 and 2 pass through, 3 becomes 1
  // and others become 0.
  const struct {
    int32_t given, address, filter;
  } modes[] = {{-1, 1, 0}, {0, 1, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 1}, {4, 4, 0}, {5, 1, 0}};
  // Comparisons 1 to 7 pass through; 0, 8 and -3 become 1.
  const struct { int32_t given, comparison; } comparisons[] = {{0, 1}, {1, 1}, {4, 4}, {7, 7}, {8, 1}, {-3, 1}};

  SamplerManager manager;
  // Every case needs a slot of its own, because a taken slot is refused: 7 modes and 6 comparisons
  // use 13 of the 16.
  ASSERT_EQ(manager.Initialize(16), 1);
  unsigned int slot = 0;
  for (const auto& m : modes) {
    ASSERT_EQ(manager.CreateSampler(slot, m.given, m.given, m.given, m.given, m.given), 1);
    const SamplerCreationDesc desc = DescOf(manager, slot++);
    EXPECT_EQ(desc.addressU, m.address) << m.given;
    EXPECT_EQ(desc.addressV, m.address) << m.given;
    EXPECT_EQ(desc.minFilter, m.filter) << m.given;
    EXPECT_EQ(desc.mipFilter, m.filter) << m.given;
  }
  for (const auto& c : comparisons) {
    ASSERT_EQ(manager.CreateSampler(slot, 3, 3, 2, 2, 2, c.given, 0), 1);
    EXPECT_EQ(DescOf(manager, slot++).comparison, c.comparison) << c.given;
  }
}

TEST_F(SamplerManagerTest, CreationIsRefusedWithoutSlotsOutOfRangeOnATakenSlotOrWithoutAPool) {
  SamplerManager manager;
  const SamplerCreationDesc desc{2, 2, 2, 0, 3, 3, 1, 0.0f, 1, 1, 0, 0.0f, 1.0f};
  EXPECT_EQ(manager.CreateSampler(0, desc), 0);
  EXPECT_EQ(manager.Initialize(0), 0);
  ASSERT_EQ(manager.Initialize(2), 1);
  // A second Initialize without Finalize changes nothing, so the manager still has two slots and
  // slot 2 is refused below.
  EXPECT_EQ(manager.Initialize(4), 0);
  const size_t live = Live();

  EXPECT_EQ(manager.CreateSampler(2, desc), 0);
  ASSERT_EQ(manager.CreateSampler(0, desc), 1);
  EXPECT_EQ(manager.CreateSampler(0, 1, 1, 1, 1, 1), 0);  // taken: the first sampler stays
  EXPECT_EQ(DescOf(manager, 0), desc);
  // One more than before, so the refused creation left no stray sampler in the pool.
  EXPECT_EQ(Live(), live + 1);

  EmSamplerMemoryPool::SetAbsent(true);
  EXPECT_EQ(manager.CreateSampler(1, desc), 0);
  EmSamplerMemoryPool::SetAbsent(false);
  EmSamplerMemoryPool::FailAllCreations(true);
  EXPECT_EQ(manager.CreateSampler(1, desc), 0);
  EmSamplerMemoryPool::FailAllCreations(false);
  EXPECT_EQ(manager.CreateSampler(1, desc), 1);  // a failed creation left the slot empty
  EXPECT_EQ(Live(), live + 2);
}

TEST_F(SamplerManagerTest, BindingNeedsAContextAndASamplerInTheSlot) {
  SamplerManager manager;
  ASSERT_EQ(manager.Initialize(3), 1);
  ASSERT_EQ(manager.CreateSampler(1, 3, 3, 2, 2, 2), 1);

  manager.SetSampler(nullptr, 0, 1, Qo::GE::kPixelStage);
  manager.SetSampler(context, 0, 0, Qo::GE::kPixelStage);  // empty slot
  manager.SetSampler(context, 0, 3, Qo::GE::kPixelStage);  // no such slot
  EXPECT_TRUE(BoundHandles().empty());

  // The first number is the sampler slot on the device, the second the slot in the manager; they
  // differ here so that a mix-up shows.
  manager.SetSampler(context, 5, 1, Qo::GE::kVertexStage);
  const auto& log = Qo::StandIn::GetCommandLog(0);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.back().i[0], Qo::GE::kVertexStage);
  EXPECT_EQ(log.back().i[1], 5);
  EXPECT_TRUE(Pool()->IsAlive(static_cast<uint32_t>(log.back().i[2])));
}

TEST_F(SamplerManagerTest, FinalizeRemovesEverySamplerAndInitializeStartsEmptyAgain) {
  const size_t live = Live();
  {
    // The inner scope ends the manager's life before the last count is taken.
    SamplerManager manager;
    ASSERT_EQ(manager.Initialize(3), 1);
    ASSERT_EQ(manager.CreateSampler(0, 3, 3, 2, 2, 2), 1);
    // Slot 1 stays empty, so Finalize has to get past a gap to reach this sampler.
    ASSERT_EQ(manager.CreateSampler(2, 3, 3, 1, 1, 1), 1);
    EXPECT_EQ(Live(), live + 2);

    manager.Finalize();
    EXPECT_EQ(Live(), live);
    EXPECT_EQ(manager.CreateSampler(0, 3, 3, 2, 2, 2), 0);
    manager.SetSampler(context, 0, 0, Qo::GE::kPixelStage);
    EXPECT_TRUE(BoundHandles().empty());

    // Allowed again because Finalize came between; slot 0 must be empty for the creation that
    // follows.
    ASSERT_EQ(manager.Initialize(3), 1);
    EXPECT_EQ(manager.CreateSampler(0, 3, 3, 2, 2, 2), 1);
    EXPECT_EQ(Live(), live + 1);
  }
  EXPECT_EQ(Live(), live);  // the destructor finalises
}

}  // namespace
