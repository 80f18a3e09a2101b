// The samplers a started frame puts into the framework's slot table, which the task procedures
// bind by slot number, read back from the engine's sampler pool.
#include <gtest/gtest.h>

#include <limits>

#include "ProceduresFixture.h"

// Named: the area's files share one unity build, and their unnamed namespaces with it.
namespace frame_samplers {

using Qo::GE::SamplerCreationDesc;

struct FrameSamplersTest : rptest::ProceduresFixture {
  // The description of the sampler a slot binds; fails when the slot binds nothing.
  static SamplerCreationDesc DescOfSlot(uint32_t slot) {
    Qo::StandIn::ClearCommandLogs();
    Qo::RenderPass::SetSamplerSlot(Context(), 0, slot, Qo::GE::kPixelStage);
    SamplerCreationDesc desc{};
    const auto& log = Qo::StandIn::GetCommandLog(0);
    if (log.empty() || log.back().opcode != Qo::Eva::Opcode::SetSampler) {
      ADD_FAILURE() << "slot " << slot << " binds nothing";
      return desc;
    }
    EXPECT_TRUE(Qo::Eva::EmSamplerMemoryPool::GetInstance()->GetDesc(static_cast<uint32_t>(log.back().i[2]), desc))
        << slot;
    return desc;
  }
};

// Start fills the user slots 0 to 3 with the frame's four samplers and the system slots 60 to 62,
// all clamped: 0 linear with mips, 1 linear without, 2 point with linear mips, 3 point without
// mips, 60 linear, 61 point with linear mips, 62 point. The next user slot stays free, and Stop
// empties the table.
TEST_F(FrameSamplersTest, StartFillsTheSlotsTheProceduresBind) {
  constexpr float lowest = std::numeric_limits<float>::lowest();
  constexpr float highest = std::numeric_limits<float>::max();
  const auto clamped = [&](int32_t min, int32_t mag, int32_t mip) {
    return SamplerCreationDesc{min, mag, mip, 0, 3, 3, 1, 0.0f, 1, 1, 0xFFFFFFFFu, lowest, highest};
  };
  struct Case {
    uint32_t slot;
    SamplerCreationDesc desc;
  };
  const Case cases[] = {
      {0, clamped(2, 2, 2)},  {1, clamped(2, 2, 0)},  {2, clamped(1, 1, 2)},  {3, clamped(1, 1, 0)},
      {60, clamped(2, 2, 2)}, {61, clamped(1, 1, 2)}, {62, clamped(1, 1, 1)},
  };
  StartWith({}, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(DescOfSlot(c.slot), c.desc);
  }
  Qo::StandIn::ClearCommandLogs();
  Qo::RenderPass::SetSamplerSlot(Context(), 0, 4, Qo::GE::kPixelStage);
  EXPECT_TRUE(Qo::StandIn::GetCommandLog(0).empty());

  frame->Stop();
  Qo::RenderPass::SetSamplerSlot(Context(), 0, 0, Qo::GE::kPixelStage);
  Qo::RenderPass::SetSamplerSlot(Context(), 0, 60, Qo::GE::kPixelStage);
  EXPECT_TRUE(Qo::StandIn::GetCommandLog(0).empty());
}

}  // namespace frame_samplers
