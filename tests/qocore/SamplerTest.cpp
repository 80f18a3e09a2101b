/*
 * Checks a shared sampler pool: creating, describing, binding and removing samplers by handle, and
 * how it answers failure. Each test creates samplers from short descriptions and follows the
 * handles through SafeRemove, which overwrites the caller's variable with kNone, so a copy taken
 * beforehand serves as the stale handle. The pool is a singleton, so live samplers and counters
 * are compared with values taken at the start of a test. Binding is judged by its return code, by
 * the command log and by the number of refusals.
 */
#include <gtest/gtest.h>

#include <cfloat>

#include "DebugReports.h"
#include "EngineFixture.h"
#include "qocore/Sampler.h"

namespace {

using Qo::Eva::EmSamplerMemoryPool;
using Qo::Eva::Opcode;
using Qo::GE::SamplerCreationDesc;

constexpr uint32_t kNone = EmSamplerMemoryPool::kNone;

// Only the first three fields (filter) and the fifth and sixth (address) vary, so two results
// differ exactly when an argument does.
SamplerCreationDesc Desc(int32_t filter, int32_t address) {
  return {filter, filter, filter, 0, address, address, 1, 0.0f, 1, 1, 0xFFFFFFFFu, -FLT_MAX, FLT_MAX};
}

struct SamplerTest : qotest::EngineFixture {
  void SetUp() override {
    qotest::EngineFixture::SetUp();
    pool = EmSamplerMemoryPool::GetInstance();
    ASSERT_NE(pool, nullptr);
  }
  // The switches are static and outlive a test, and an ASSERT can leave a test before it resets
  // them.
  void TearDown() override {
    EmSamplerMemoryPool::SetAbsent(false);
    EmSamplerMemoryPool::FailNthCreation(0);
    EmSamplerMemoryPool::FailAllCreations(false);
  }
  EmSamplerMemoryPool* pool = nullptr;
};

TEST_F(SamplerTest, SamplersKeepTheirDescriptionsUntilRemoved) {
  const size_t liveBefore = pool->GetLiveSamplers().size();
  uint32_t a = pool->CreateAddSampler(Desc(2, 3));
  uint32_t b = pool->CreateAddSampler(Desc(1, 1));
  for (uint32_t handle : {a, b}) {
    EXPECT_NE(handle, 0u);
    EXPECT_NE(handle, kNone);
  }
  EXPECT_NE(a, b);
  SamplerCreationDesc desc{};
  ASSERT_TRUE(pool->GetDesc(a, desc));
  EXPECT_EQ(desc, Desc(2, 3));
  EXPECT_EQ(pool->GetLiveSamplers().size(), liveBefore + 2);

  // SafeRemove sets a to kNone, so the old value must be saved first to ask about it afterwards.
  const uint32_t removedA = a;
  pool->SafeRemove(a);
  EXPECT_EQ(a, kNone);
  EXPECT_FALSE(pool->IsAlive(removedA));
  pool->SafeRemove(b);
  EXPECT_EQ(pool->GetLiveSamplers().size(), liveBefore);
  // A later sampler does not take a removed handle, so stale handles stay detectable.
  const uint32_t c = pool->CreateAddSampler(Desc(1, 1));
  EXPECT_NE(c, removedA);
  uint32_t cleanup = c;
  pool->SafeRemove(cleanup);
}

TEST_F(SamplerTest, RemovingNoneOrAStaleHandleFreesNothing) {
  const auto before = pool->GetCounters();
  uint32_t none = kNone;
  pool->SafeRemove(none);
  EXPECT_EQ(none, kNone);
  uint32_t handle = pool->CreateAddSampler(Desc(1, 1));
  uint32_t stale = handle;
  pool->SafeRemove(handle);
  {
    // The second removal names a sampler that is gone; kNone above named none.
    debugchecks::ExpectDebugReports dead(debugchecks::kDeadHandle, 1);
    pool->SafeRemove(stale);
  }
  EXPECT_EQ(stale, kNone);
  const auto after = pool->GetCounters();
  // Of the three calls, the one with kNone moves neither counter, the first real removal counts as
  // removed and the repeated one as unknown.
  EXPECT_EQ(after.removed - before.removed, 1u);
  EXPECT_EQ(after.unknownRemovals - before.unknownRemovals, 1u);
}

TEST_F(SamplerTest, AbsentPoolAndInjectedFailures) {
  EmSamplerMemoryPool::SetAbsent(true);
  EXPECT_EQ(EmSamplerMemoryPool::GetInstance(), nullptr);
  EmSamplerMemoryPool::SetAbsent(false);
  EXPECT_EQ(EmSamplerMemoryPool::GetInstance(), pool);

  const size_t live = pool->GetLiveSamplers().size();
  // The count starts here: the first creation succeeds, the second returns kNone, and the third
  // succeeds again because the failure strikes once.
  EmSamplerMemoryPool::FailNthCreation(2);
  uint32_t first = pool->CreateAddSampler(Desc(1, 1));
  uint32_t second = pool->CreateAddSampler(Desc(1, 1));
  uint32_t third = pool->CreateAddSampler(Desc(1, 1));
  EXPECT_NE(first, kNone);
  EXPECT_EQ(second, kNone);
  EXPECT_NE(third, kNone);
  EmSamplerMemoryPool::FailAllCreations(true);
  EXPECT_EQ(pool->CreateAddSampler(Desc(1, 1)), kNone);
  // Just first and third were added; a failed creation leaves no live sampler behind.
  EXPECT_EQ(pool->GetLiveSamplers().size(), live + 2);
  pool->SafeRemove(first);
  pool->SafeRemove(third);
}

TEST_F(SamplerTest, BindingRecordsStageRegisterAndHandle) {
  uint32_t handle = pool->CreateAddSampler(Desc(2, 3));
  EXPECT_EQ(pool->SetSampler(draw, Qo::GE::kPixelStage, 10, handle), 0);
  EXPECT_EQ(pool->SetSampler(draw, Qo::GE::kPixelStage, 11, kNone), 0);  // unbinds
  ASSERT_EQ(Log().size(), 2u);
  EXPECT_EQ(Log()[0].opcode, Opcode::SetSampler);
  EXPECT_EQ(Log()[0].i[0], Qo::GE::kPixelStage);
  EXPECT_EQ(Log()[0].i[1], 10);
  EXPECT_EQ(Log()[0].i[2], handle);

  const uint32_t stale = handle;
  pool->SafeRemove(handle);
  // The first three rows pass kNone, which is valid for unbinding, so the stage or register alone
  // must cause the refusal.
  const struct {
    Qo::GE::ShaderStage stage;
    uint32_t reg, handle;
  } refused[] = {{-1, 0, kNone}, {Qo::GE::kShaderStageCount, 0, kNone}, {4, 16, kNone}, {4, 0, stale}, {4, 0, 0}};
  {
    // The removed handle and 0, which was never one, are reported; bad stages and registers are not.
    debugchecks::ExpectDebugReports dead(debugchecks::kDeadHandle, 2);
    for (const auto& r : refused) EXPECT_EQ(pool->SetSampler(draw, r.stage, r.reg, r.handle), -1);
  }
  // A null context also gives -1, yet it is not counted: Refused() below equals the five table
  // rows.
  EXPECT_EQ(pool->SetSampler(nullptr, 4, 0, kNone), -1);
  EXPECT_EQ(Log().size(), 2u);
  EXPECT_EQ(Refused(), std::size(refused));
}

}  // namespace
