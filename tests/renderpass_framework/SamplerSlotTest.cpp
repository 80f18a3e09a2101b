#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "FrameworkFixture.h"
#include "renderpass/framework/RenderPassSampler.h"

namespace {

using namespace Qo::RenderPass;
using Qo::Eva::EmSamplerMemoryPool;
using Qo::GE::SamplerCreationDesc;
using rptest::Opcode;

struct SamplerSlotTest : rptest::FrameworkFixture {
  void SetUp() override {
    rptest::FrameworkFixture::SetUp();
    baseline = Pool()->GetLiveSamplers().size();
  }
  void TearDown() override {
    EmSamplerMemoryPool::SetAbsent(false);
    EmSamplerMemoryPool::FailNthCreation(0);
  }
  static EmSamplerMemoryPool* Pool() { return EmSamplerMemoryPool::GetInstance(); }
  // Samplers made since the test began.
  size_t Live() const { return Pool()->GetLiveSamplers().size() - baseline; }

  // The sampler SetSamplerSlot binds for a slot, or none when it binds nothing.
  uint32_t BoundSampler(uint32_t slot) {
    Qo::StandIn::ClearCommandLogs();
    SetSamplerSlot(context, 2, slot, Qo::GE::kPixelStage);
    const auto bound = LogEntries(Opcode::SetSampler);
    if (bound.empty()) return NO_SAMPLER;
    EXPECT_EQ(bound[0]->i[0], Qo::GE::kPixelStage);
    EXPECT_EQ(bound[0]->i[1], 2);
    return static_cast<uint32_t>(bound[0]->i[2]);
  }
  SamplerCreationDesc DescOfSlot(uint32_t slot) {
    SamplerCreationDesc desc{};
    EXPECT_TRUE(Pool()->GetDesc(BoundSampler(slot), desc)) << slot;
    return desc;
  }
  size_t baseline = 0;
};

constexpr float LOWEST = std::numeric_limits<float>::lowest();
constexpr float HIGHEST = std::numeric_limits<float>::max();

// The table is closed until the system samplers exist: a user sampler then has no slot. Opening it
// fills slots 60 to 62, and the frame's four samplers take slots 0 to 3.
TEST_F(SamplerSlotTest, UserSlotsOpenWithTheSystemSamplers) {
  EXPECT_EQ(CreateSampler(makeSamplerDesc(frameSamplerEntries[0])), INVALID_SAMPLER_SLOT);
  EXPECT_EQ(Live(), 0u);

  CreateSystemSamplers();
  EXPECT_EQ(Live(), 3u);
  EXPECT_EQ(DescOfSlot(60), (SamplerCreationDesc{2, 2, 2, 0, 3, 3, 1, 0.0f, 1, 1, 0xFFFFFFFFu, LOWEST, HIGHEST}));
  EXPECT_EQ(DescOfSlot(61), (SamplerCreationDesc{1, 1, 2, 0, 3, 3, 1, 0.0f, 1, 1, 0xFFFFFFFFu, LOWEST, HIGHEST}));
  EXPECT_EQ(DescOfSlot(62), (SamplerCreationDesc{1, 1, 1, 0, 3, 3, 1, 0.0f, 1, 1, 0xFFFFFFFFu, LOWEST, HIGHEST}));

  for (uint32_t i = 0; i < frameSamplerEntries.size(); ++i) {
    EXPECT_EQ(CreateSampler(makeSamplerDesc(frameSamplerEntries[i])), i);
  }
  EXPECT_EQ(DescOfSlot(1), (SamplerCreationDesc{2, 2, 0, 0, 3, 3, 1, 0.0f, 1, 1, 0xFFFFFFFFu, LOWEST, HIGHEST}));
  EXPECT_EQ(DescOfSlot(3), (SamplerCreationDesc{1, 1, 0, 0, 3, 3, 1, 0.0f, 1, 1, 0xFFFFFFFFu, LOWEST, HIGHEST}));
  EXPECT_EQ(BoundSampler(4), NO_SAMPLER);   // empty
  EXPECT_EQ(BoundSampler(63), NO_SAMPLER);  // never filled
  EXPECT_EQ(BoundSampler(64), NO_SAMPLER);  // outside the table

  // Opening again empties the user slots and starts over at 0.
  CreateSystemSamplers();
  EXPECT_EQ(Live(), 3u);
  EXPECT_EQ(CreateSampler(makeSamplerDesc(frameSamplerEntries[0])), 0u);

  FinalizeSamplers();
  EXPECT_EQ(Live(), 0u);
  EXPECT_EQ(BoundSampler(60), NO_SAMPLER);
  EXPECT_EQ(CreateSampler(makeSamplerDesc(frameSamplerEntries[0])), INVALID_SAMPLER_SLOT);
}

// Sixty user slots, then no more. A sampler the engine fails to make uses up its slot, so the
// samplers after it keep their numbers; its slot stays empty.
TEST_F(SamplerSlotTest, SlotsRunOutAfterSixtyAndFailuresKeepTheNumbering) {
  CreateSystemSamplers();
  const SamplerCreationDesc desc = makeSamplerDesc(frameSamplerEntries[0]);
  EXPECT_EQ(CreateSampler(desc), 0u);
  EmSamplerMemoryPool::FailNthCreation(1);
  EXPECT_EQ(CreateSampler(desc), INVALID_SAMPLER_SLOT);
  EXPECT_EQ(CreateSampler(desc), 2u);
  EXPECT_EQ(BoundSampler(1), NO_SAMPLER);
  for (uint32_t slot = 3; slot < USER_SAMPLER_SLOT_NUM; ++slot) EXPECT_EQ(CreateSampler(desc), slot);
  const size_t live = Live();
  EXPECT_EQ(CreateSampler(desc), INVALID_SAMPLER_SLOT);
  EXPECT_EQ(Live(), live);
}

// Without a sampler pool the table still hands out its slot numbers, but binds nothing.
TEST_F(SamplerSlotTest, WithoutAPoolSlotsAreNumberedButEmpty) {
  EmSamplerMemoryPool::SetAbsent(true);
  CreateSystemSamplers();
  EXPECT_EQ(CreateSampler(makeSamplerDesc(frameSamplerEntries[0])), 0u);
  EXPECT_EQ(CreateSampler(makeSamplerDesc(frameSamplerEntries[1])), 1u);
  EXPECT_EQ(BoundSampler(60), NO_SAMPLER);
  EmSamplerMemoryPool::SetAbsent(false);
  EXPECT_EQ(Live(), 0u);
}

// The table's sampler words map onto the engine's: addresses 1 to 4 stay, others become 1;
// filters 1 and 3 become 1, 2 stays, others become 0.
TEST_F(SamplerSlotTest, TableWordsMapToEngineValues) {
  struct Case {
    int32_t word, address, filter;
  };
  const Case cases[] = {{-1, 1, 0}, {0, 1, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 1}, {4, 4, 0}, {5, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const SamplerCreationDesc desc = makeSamplerDesc({0, c.word, c.word, c.word, c.word, c.word});
    EXPECT_EQ(desc.addressU, c.address);
    EXPECT_EQ(desc.addressV, c.address);
    EXPECT_EQ(desc.minFilter, c.filter);
    EXPECT_EQ(desc.magFilter, c.filter);
    EXPECT_EQ(desc.mipFilter, c.filter);
  }
}

// A bind block's eight samplers take the entries' words unchanged; making them again replaces
// the earlier eight, and releasing them gives them back.
TEST_F(SamplerSlotTest, BindBlockSamplersTakeTheEntryWordsUnchanged) {
  BindBlock block;
  block.textures[6] = {NO_CANVAS, 0, 7, 4, 3, 0, 9};
  createBindSamplers(block);
  EXPECT_EQ(Live(), 8u);
  SamplerCreationDesc desc{};
  ASSERT_TRUE(Pool()->GetDesc(block.samplers[6], desc));
  EXPECT_EQ(desc, (SamplerCreationDesc{3, 0, 9, 0, 7, 4, 1, 0.0f, 1, 1, 0xFFFFFFFFu, LOWEST, HIGHEST}));
  ASSERT_TRUE(Pool()->GetDesc(block.samplers[0], desc));
  EXPECT_EQ(desc, (SamplerCreationDesc{2, 2, 2, 0, 1, 1, 1, 0.0f, 1, 1, 0xFFFFFFFFu, LOWEST, HIGHEST}));

  const uint32_t first = block.samplers[0];
  createBindSamplers(block);
  EXPECT_EQ(Live(), 8u);
  EXPECT_FALSE(Pool()->IsAlive(first));

  releaseBindSamplers(block);
  EXPECT_EQ(Live(), 0u);
  for (uint32_t sampler : block.samplers) EXPECT_EQ(sampler, NO_SAMPLER);
  EXPECT_EQ(Pool()->GetCounters().unknownRemovals, 0u);
}

}  // namespace
