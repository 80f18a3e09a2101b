// The particles' rows of the schedule: the frame creates and initialises the particle singleton,
// asks it for its two tasks under the switch, and hands it the glare hooks that switch the
// particles' glare set on before their draw and back after it.
#include <cstring>
#include <string>

#include "ScheduleFixture.h"
#include "massptcl/MassiveParticlesInterface.h"

namespace {

using Qo::Game::Common::GameRenderPassState;
using Qo::MassPtcl::MassiveParticlesInterface;
using Qo::RenderPass::State;

struct ParticleRowsTest : rptest::ScheduleFixture {
  static std::vector<State*> Named(const char* name) {
    std::vector<State*> found;
    for (State* s : States()) {
      if (s->name != nullptr && std::strcmp(s->name, name) == 0) found.push_back(s);
    }
    return found;
  }
  // The MRT-glare sets the hook applied, in order.
  static std::vector<int64_t> GlareSets(const MassiveParticlesInterface::RenderHook& hook) {
    Qo::Eva::EmDrawContext* context = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
    const size_t first = Qo::StandIn::GetCommandLog(0).size();
    hook(context);
    std::vector<int64_t> sets;
    const auto& log = Qo::StandIn::GetCommandLog(0);
    for (size_t i = first; i < log.size(); ++i) {
      if (log[i].opcode == Qo::Eva::Opcode::ApplyMrtGlare) sets.push_back(log[i].i[0]);
    }
    return sets;
  }
};

TEST_F(ParticleRowsTest, TheFrameAddsTheParticleTasksWithTheGlareHooks) {
  MassiveParticlesInterface* particles = MassiveParticlesInterface::GetInstancePtr();
  ASSERT_NE(particles, nullptr);
  EXPECT_EQ(particles->IsInitialized(), 1);

  GameRenderPassState s;
  s.massiveParticlesEnable = 1;
  StartWith(s, 0);
  const std::vector<State*> update = Named("Update Massive Particles");
  const std::vector<State*> render = Named("Render Massive Particles");
  ASSERT_EQ(update.size(), 1u);
  ASSERT_EQ(render.size(), 1u);
  EXPECT_EQ(render[0]->index, update[0]->index + 1);
  EXPECT_EQ(render[0]->renderFlags, Qo::RenderPass::RENDER_STATE_BLEND);
  EXPECT_EQ(render[0]->blend, 0x01220122u);
  ASSERT_TRUE(particles->GetBeforeRenderHook());
  ASSERT_TRUE(particles->GetAfterRenderHook());
  EXPECT_EQ(GlareSets(particles->GetBeforeRenderHook()), std::vector<int64_t>{1});
  EXPECT_EQ(GlareSets(particles->GetAfterRenderHook()), std::vector<int64_t>{0});

  // The procedures are the interface's own: the States it makes itself carry the same ones.
  particles->MakeMassiveParticleRenderPassTaskState(0, 0, 0, 0, nullptr, nullptr);
  const std::vector<State*> states = States();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(update[0]->procedure, states[states.size() - 2]->procedure);
  EXPECT_EQ(render[0]->procedure, states.back()->procedure);
  EXPECT_NE(update[0]->procedure, nullptr);
  EXPECT_NE(render[0]->procedure, update[0]->procedure);

  // Without the switch the frame asks for nothing.
  StartWith({}, 0);
  EXPECT_TRUE(Named("Update Massive Particles").empty());
  EXPECT_TRUE(Named("Render Massive Particles").empty());
  frame->Stop();

  // The frame finalises the particles with itself and gives the singleton up.
  frame->FinalizeMassiveParticles();
  EXPECT_EQ(particles->IsInitialized(), 0);
  frame->InitializeMassiveParticles();
  EXPECT_EQ(particles->IsInitialized(), 1);
  delete frame;
  frame = nullptr;
  EXPECT_EQ(MassiveParticlesInterface::GetInstancePtr(), nullptr);
}

}  // namespace
