// The particle interface through its two task procedures, as recorded on draw context 0: the
// step's batch byte for byte, the ping-pong of the particle buffers, requests, resets, the draw,
// and the client facade with its handles, presets and type tables.
#include <cstring>
#include <string>

#include "InterfaceFixture.h"
#include "qocore/Heap.h"
#include "qocore/Technique.h"

namespace mptest {
namespace {

// A constant block written out field by field at the documented offsets.
struct Block {
  explicit Block(size_t size) : bytes(size, 0) {}
  Block& F(size_t offset, float v) {
    std::memcpy(bytes.data() + offset, &v, 4);
    return *this;
  }
  Block& U(size_t offset, uint32_t v) {
    std::memcpy(bytes.data() + offset, &v, 4);
    return *this;
  }
  std::vector<uint8_t> bytes;
};

// The emit block of an emitter made by AddEmitter with `salt`, emitting `count` with `seed`.
std::vector<uint8_t> EmitBlock(float salt, uint32_t count, uint32_t seed) {
  Block b(96);
  b.F(0, 1.5f + salt).F(4, -2.0f).F(8, 0.25f).U(12, count);
  b.F(16, 3.5f + salt).F(20, 0.75f).F(24, 1.25f + salt).U(28, seed);
  b.F(32, 0.5f).F(36, 2.0f).F(40, -1.0f).F(44, 6.0f + salt);
  b.F(48, 255 * 0.003921569f).F(52, 64 * 0.003921569f).F(56, 32 * 0.003921569f).F(60, 1.75f);
  b.F(64, 4.0f).F(68, 5.0f + salt).F(72, 6.0f).F(76, 0.0625f);
  b.F(80, -1.0f).F(84, -2.0f).F(88, -3.0f - salt).F(92, 0.5f + salt);
  return b.bytes;
}

std::vector<uint8_t> Bytes(const EmComputeBatchDispatcher::Constants& c) { return c.bytes; }

void ExpectBinding(const EmComputeBatchDispatcher::Binding& b, uint32_t slot, uint32_t type, uint32_t id,
                   uint32_t counter, const char* what) {
  EXPECT_EQ(b.slot, slot) << what;
  EXPECT_EQ(b.type, type) << what;
  EXPECT_EQ(b.id, id) << what;
  EXPECT_EQ(b.counter, counter) << what;
}

struct InterfaceTest : InterfaceFixture {};

// One recorded step with four emitters: the emit blocks in map order (the one past the budget
// left out, the one with nothing to emit without a dispatch), the setup and update blocks, the
// bindings and initial counters, and the count copied into the draw arguments. The first step
// after Initialize carries the pending reset; the second reads the live arguments.
TEST_F(InterfaceTest, AStepRecordsItsBlocksBindingsAndCountCopy) {
  client->SetActivity(MassiveParticlesInterface::PARTICLE_ACTIVITY_EMIT);
  ParticleManager* m = Manager();
  m->SetGravity({0.5f, -9.5f, 0.25f, 7.0f});
  m->SetFlowVelocity(2.5f);
  m->SetFlowAttenuation(1.5f, 3.0f);
  m->SetCurlParameter({0.5f, 0.75f, 1.25f, 0.0f}, {1.0f, -50.0f, 2.0f, 0.0f}, 3, 64, 0.625f);
  ParticleEmitter* emitters[] = {AddEmitter(40000 * 60.0f, 0.0f), AddEmitter(30000 * 60.0f, 1.0f),
                                 AddEmitter(20000 * 60.0f, 2.0f), AddEmitter(0.0f, 3.0f), AddEmitter(65 * 60.0f, 4.0f)};
  for (ParticleEmitter* e : emitters) ASSERT_NE(e, nullptr);
  const MassiveParticlesInterface::Resources ids = Ids();
  const float salts[] = {0.0f, 2.0f, 4.0f};
  const int emitting[] = {0, 2, 4};
  const uint32_t counts[] = {40000, 20000, 65};
  const uint32_t groups[] = {625, 313, 2};

  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const bool resetting = frame == 0;
    mp->RequestUpdate();
    const std::vector<CommandEntry> recorded = RunUpdate();
    EXPECT_EQ(mp->IsResetting(), resetting ? 1 : 0);
    EXPECT_EQ(mp->GetCurrentBufferIndex(), frame == 0 ? 1 : 0);
    const uint32_t cur = ids.particleBuffers[mp->GetCurrentBufferIndex()];
    const uint32_t prev = ids.particleBuffers[1 - mp->GetCurrentBufferIndex()];
    const uint32_t source = resetting ? ids.resetDrawArguments : ids.drawArguments;
    EXPECT_EQ(emitters[3]->GetEmissionNum(), 0u);
    EXPECT_EQ(emitters[1]->GetEmissionNum(), 30000u);

    const Batch batch = BatchOf(recorded);
    ASSERT_EQ(batch.size(), 5u);
    for (int k = 0; k < 3; ++k) {
      const EmComputeBatchDispatcher::Dispatch& d = batch[k];
      SCOPED_TRACE("emission " + std::to_string(k));
      EXPECT_EQ(d.shader, Qo::Eva::EmCsContainer::GetInstance()->GetIndex("GPUParticleEmitSphere_CS"));
      EXPECT_FALSE(d.indirect);
      EXPECT_EQ(d.groups[0], groups[k]);
      EXPECT_EQ(d.groups[1], 1u);
      EXPECT_EQ(d.groups[2], 1u);
      EXPECT_TRUE(d.reads.empty());
      ASSERT_EQ(d.writes.size(), 1u);
      ExpectBinding(d.writes[0], 0, 2, cur, k == 0 ? 0 : kKeep, "particles");
      ASSERT_EQ(d.constants.size(), 1u);
      EXPECT_EQ(d.constants[0].slot, 0u);
      ParticleEmitter* e = emitters[emitting[k]];
      EXPECT_EQ(e->GetEmissionNum(), counts[k]);
      EXPECT_EQ(Bytes(d.constants[0]), EmitBlock(salts[k], counts[k], e->GetEmissionRandomSeed()));
    }

    const EmComputeBatchDispatcher::Dispatch& setup = batch[3];
    EXPECT_EQ(setup.shader, ids.setupShader);
    EXPECT_EQ(setup.shader, Qo::Eva::EmCsContainer::GetInstance()->GetIndex("GPUParticleSetupUpdateArg_CS"));
    EXPECT_FALSE(setup.indirect);
    EXPECT_EQ(setup.groups[0] * setup.groups[1] * setup.groups[2], 1u);
    ASSERT_EQ(setup.reads.size(), 1u);
    EXPECT_EQ(setup.reads[0].slot, 0u);
    EXPECT_EQ(setup.reads[0].type, 1u);
    EXPECT_EQ(setup.reads[0].id, source);
    ASSERT_EQ(setup.writes.size(), 1u);
    ExpectBinding(setup.writes[0], 0, 1, ids.dispatchArguments, kKeep, "dispatch arguments");
    ASSERT_EQ(setup.constants.size(), 1u);
    EXPECT_EQ(Bytes(setup.constants[0]), Block(16).U(0, 4).bytes);

    const EmComputeBatchDispatcher::Dispatch& update = batch[4];
    EXPECT_EQ(update.shader, Qo::Eva::EmCsContainer::GetInstance()->GetIndex("GPUParticleUpdate_CS"));
    EXPECT_TRUE(update.indirect);
    EXPECT_EQ(update.argumentBuffer, ids.dispatchArguments);
    EXPECT_EQ(update.argumentOffset, 0u);
    ASSERT_EQ(update.reads.size(), 1u);
    EXPECT_EQ(update.reads[0].type, 1u);
    EXPECT_EQ(update.reads[0].id, source);
    ASSERT_EQ(update.writes.size(), 2u);
    ExpectBinding(update.writes[0], 0, 2, prev, resetting ? 0 : kKeep, "previous buffer");
    ExpectBinding(update.writes[1], 1, 2, cur, kKeep, "current buffer");
    ASSERT_EQ(update.constants.size(), 1u);
    Block u(80);
    u.F(0, 0.5f).F(4, -9.5f).F(8, 0.25f).F(12, kStep).U(16, 65536 - 60065).F(20, 2.5f).F(24, 1.5f).F(28, 3.0f);
    u.F(32, 0.5f).F(36, 0.75f).F(40, 1.25f).U(44, (3u << 16) | 64u).F(48, 1.0f).F(52, -50.0f).F(56, 2.0f);
    u.F(60, 0.625f).U(64, 4);
    EXPECT_EQ(Bytes(update.constants[0]), u.bytes);

    const auto copies = Of(recorded, Opcode::CopyStructureCount);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0]->i[0], ids.drawArguments);
    EXPECT_EQ(copies[0]->i[1], 4);
    EXPECT_EQ(copies[0]->i[2], cur);
    EXPECT_GT(copies[0]->sequence, Of(recorded, Opcode::ComputeBatch)[0]->sequence);
  }
}

// Group counts and initial counters: 64 particles a group, none for nothing to emit; the first
// emission dispatch of the step starts the current buffer's counter at 0, and without one the
// update does.
TEST_F(InterfaceTest, GroupCountsAndCounters) {
  struct Case {
    const char* what;
    int activity;
    std::vector<float> rates;
    std::vector<uint32_t> groups;
  };
  const Case cases[] = {
      {"one particle", 2, {60.0f}, {1}},
      {"a full group", 2, {64 * 60.0f}, {1}},
      {"one over a group", 2, {65 * 60.0f}, {2}},
      {"nothing to emit", 2, {0.0f}, {}},
      {"nothing, then one", 2, {0.0f, 60.0f}, {1}},
      {"one, then one", 2, {60.0f, 60.0f}, {1, 1}},
      {"no emission while simulating only", 1, {64 * 60.0f}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Manager()->ReleaseAllEmitters();
    for (float rate : c.rates) ASSERT_NE(AddEmitter(rate, 0.0f), nullptr);
    client->SetActivity(static_cast<MassiveParticlesInterface::ParticleActivityLevel>(c.activity));
    mp->RequestUpdate();
    const Batch batch = BatchOf(RunUpdate());
    ASSERT_EQ(batch.size(), c.groups.size() + 2);
    for (size_t k = 0; k < c.groups.size(); ++k) {
      EXPECT_EQ(batch[k].groups[0], c.groups[k]);
      EXPECT_EQ(batch[k].writes[0].counter, k == 0 ? 0u : kKeep);
    }
    EXPECT_EQ(batch.back().writes[1].counter, c.groups.empty() ? 0u : kKeep);
  }
}

// Requests: three in a frame give one step of 1/60 s and one flip; none gives no work and the
// same buffer drawn again; a request in a frame of time 0 is used up without a step.
TEST_F(InterfaceTest, StepsOnlyOnARequestInATimedFrame) {
  client->SetActivity(MassiveParticlesInterface::PARTICLE_ACTIVITY_EMIT);
  ASSERT_NE(AddEmitter(600.0f, 0.0f), nullptr);
  const MassiveParticlesInterface::Resources ids = Ids();
  Qo::Timer* timer = Qo::Afx::IFramework::GetInstance()->GetFrameTimer();
  struct Frame {
    const char* what;
    int requests;
    float frameTime;
    bool step, batch;
  };
  const Frame frames[] = {
      {"the pending reset without a request", 0, kStep, false, true},
      {"no request", 0, kStep, false, false},
      {"three requests", 3, kStep, true, true},
      {"no request again", 0, kStep, false, false},
      {"a request in a frame of time 0", 1, 0.0f, false, false},
      {"no request after it", 0, kStep, false, false},
      {"one request", 1, kStep, true, true},
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.what);
    ASSERT_TRUE(timer->PinElapsedTime(f.frameTime));
    for (int i = 0; i < f.requests; ++i) mp->RequestUpdate();
    const int index = mp->GetCurrentBufferIndex();
    const std::vector<CommandEntry> recorded = RunUpdate();
    EXPECT_EQ(mp->IsStepTaken(), f.step ? 1 : 0);
    EXPECT_EQ(mp->GetCurrentBufferIndex(), f.step ? 1 - index : index);
    EXPECT_EQ(Of(recorded, Opcode::ComputeBatch).size(), f.batch ? 1u : 0u);
    EXPECT_EQ(Of(recorded, Opcode::CopyStructureCount).size(), f.batch ? 1u : 0u);
    if (f.batch) {
      const Batch batch = BatchOf(recorded);
      ASSERT_FALSE(batch.empty());
      float elapsed = -1.0f;
      std::memcpy(&elapsed, batch.back().constants[0].bytes.data() + 12, 4);
      EXPECT_EQ(elapsed, f.step ? kStep : 0.0f);
      // A step emits (the rate of 600 gives 10); the reset alone does not.
      EXPECT_EQ(batch.size(), f.step ? 3u : 2u);
    }
    const std::vector<CommandEntry> drawn = RunRender();
    const auto buffers = Of(drawn, Opcode::SetGenericBuffer);
    ASSERT_EQ(buffers.size(), 1u);
    EXPECT_EQ(buffers[0]->i[3], ids.particleBuffers[mp->GetCurrentBufferIndex()]);
  }
}

// A reset restarts every emitter and starts the step from an empty previous buffer with the reset
// arguments, also in a frame without a step.
TEST_F(InterfaceTest, AResetEmptiesTheBuffersEvenWithoutAStep) {
  client->SetActivity(MassiveParticlesInterface::PARTICLE_ACTIVITY_EMIT);
  ParticleEmitter* e = AddEmitter(600.0f, 0.0f);
  ASSERT_NE(e, nullptr);
  const uint32_t seed = e->GetSeed();
  const MassiveParticlesInterface::Resources ids = Ids();
  for (int i = 0; i < 3; ++i) {
    mp->RequestUpdate();
    RunUpdate();
  }
  EXPECT_EQ(e->GetEmissionNum(), 10u);
  client->ResetParticles();
  const int index = mp->GetCurrentBufferIndex();
  const std::vector<CommandEntry> recorded = RunUpdate();
  EXPECT_EQ(mp->IsResetting(), 1);
  EXPECT_EQ(mp->GetCurrentBufferIndex(), index);
  EXPECT_EQ(e->GetSeed(), seed);
  EXPECT_EQ(e->GetEmissionNum(), 0u);
  const Batch batch = BatchOf(recorded);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].reads[0].id, ids.resetDrawArguments);
  EXPECT_EQ(batch[1].reads[0].id, ids.resetDrawArguments);
  ExpectBinding(batch[1].writes[0], 0, 2, ids.particleBuffers[1 - index], 0, "previous buffer");
  ExpectBinding(batch[1].writes[1], 1, 2, ids.particleBuffers[index], 0, "current buffer");
  // The reset is taken once.
  EXPECT_TRUE(Of(RunUpdate(), Opcode::ComputeBatch).empty());
  EXPECT_EQ(mp->IsResetting(), 0);
}

// The draw: the world translation, blend, alpha test and cull, the render type's technique as
// the common material, the render parameters in c243 and c244, the quad, the current particle
// buffer and the indirect draw from the draw arguments; the hooks around it.
TEST_F(InterfaceTest, RenderDrawsTheCurrentBufferIndirectly) {
  const MassiveParticlesInterface::Resources ids = Ids();
  client->SetRenderTranslation({1.0f, 2.0f, 3.0f, 9.0f});
  client->SetRenderType("Line");
  Manager()->SetRenderParamVS(0, {0.5f, 0.25f, 0.125f, 1.0f});
  Manager()->SetRenderParamVS(1, {4.95f, 4.8f, 0.0f, 2.0f});
  const int32_t technique = Qo::Eva::EmTechniqueContainer::GetInstance()->GetIndex("GPUParticleRenderLine");
  ASSERT_GE(technique, 0);
  device->BeginCommandBuffer();
  const std::vector<CommandEntry> recorded = RunRender();
  EXPECT_EQ(beforeCalls, std::vector<Qo::Eva::EmDrawContext*>{context});
  EXPECT_EQ(afterCalls, std::vector<Qo::Eva::EmDrawContext*>{context});

  const Opcode order[] = {Opcode::SetWorldMatrix,
                          Opcode::SetBlendState,
                          Opcode::ApplyAlphaTestFunc,
                          Opcode::SetCullMode,
                          Opcode::ApplyCullMode,
                          Opcode::SetCommonMaterial,
                          Opcode::SetMaterialEnable,
                          Opcode::ApplyCommonMaterial,
                          Opcode::SetVertexShaderConstantF,
                          Opcode::SetVertexShaderConstantF,
                          Opcode::SetVertexBuffer,
                          Opcode::SetIndexBuffer,
                          Opcode::ApplyVertexDeclaration,
                          Opcode::SetGenericBuffer,
                          Opcode::DrawIndexedInstancedIndirectPrimitive,
                          Opcode::SetMaterialEnable,
                          Opcode::SetTextureEnable};
  size_t next = 0;
  for (const CommandEntry& e : recorded) {
    if (next < std::size(order) && e.opcode == order[next]) ++next;
  }
  EXPECT_EQ(next, std::size(order)) << "the draw's calls out of order from call " << next;
  const auto world = Of(recorded, Opcode::SetWorldMatrix);
  ASSERT_EQ(world.size(), 1u);
  Qo::Eva::EmMatrix m{};
  ASSERT_EQ(world[0]->data.size(), sizeof(m));
  std::memcpy(&m, world[0]->data.data(), sizeof(m));
  Qo::Eva::EmMatrix want = Qo::Eva::EmMathConst::mIdentity;
  want.m[3][0] = 1.0f, want.m[3][1] = 2.0f, want.m[3][2] = 3.0f;
  EXPECT_EQ(m, want);

  const std::vector<SimEvent> events = SimulateFrame();
  const auto draws = EventsOf(events, SimEventKind::Draw);
  ASSERT_EQ(draws.size(), 1u);
  const SimEvent& draw = *draws[0];
  EXPECT_EQ(draw.command.opcode, Opcode::DrawIndexedInstancedIndirectPrimitive);
  EXPECT_EQ(draw.command.i[0], 5);
  EXPECT_EQ(draw.command.i[1], ids.drawArguments);
  EXPECT_EQ(draw.command.i[2], 0);
  EXPECT_EQ(draw.state.render.blend[0], 0x06250625u);
  EXPECT_EQ(draw.state.render.cull, 0);
  EXPECT_EQ(draw.state.commonMaterial, technique);
  EXPECT_EQ(draw.state.commonMaterialMode, 3);
  EXPECT_EQ(draw.state.vsConstants[243], (Qo::Eva::EmVector{0.5f, 0.25f, 0.125f, 1.0f}));
  EXPECT_EQ(draw.state.vsConstants[244], (Qo::Eva::EmVector{4.95f, 4.8f, 0.0f, 2.0f}));
  EXPECT_EQ(draw.state.render.vertexBuffer, ids.quadVertexBuffer);
  EXPECT_EQ(draw.state.render.indexBuffer, ids.quadIndexBuffer);
  EXPECT_EQ(draw.state.render.vertexDeclaration, 2);
  EXPECT_EQ(draw.state.render.vertexGenericBuffer, ids.particleBuffers[mp->GetCurrentBufferIndex()]);
  EXPECT_EQ(draw.state.render.vertexGenericBufferType, 2);

  // The quad: four corners of position and texture coordinate, a four-index strip.
  uint32_t stride = 0;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(Qo::Eva::EmVertexBufferMemoryPool::GetInstance()->GetData(ids.quadVertexBuffer, stride, bytes));
  const float quad[20] = {-0.5f, 0.5f, 0, 0, 0, -0.5f, -0.5f, 0, 0, 1, 0.5f, 0.5f, 0, 1, 0, 0.5f, -0.5f, 0, 1, 1};
  EXPECT_EQ(stride, 20u);
  ASSERT_EQ(bytes.size(), sizeof(quad));
  EXPECT_EQ(std::memcmp(bytes.data(), quad, sizeof(quad)), 0);
  ASSERT_TRUE(Qo::Eva::EmIndexBufferMemoryPool::GetInstance()->GetData(ids.quadIndexBuffer, stride, bytes));
  const uint16_t strip[4] = {0, 1, 2, 3};
  EXPECT_EQ(stride, 2u);
  ASSERT_EQ(bytes.size(), sizeof(strip));
  EXPECT_EQ(std::memcmp(bytes.data(), strip, sizeof(strip)), 0);
}

// Two skip requests skip one frame's draw; the hooks run all the same.
TEST_F(InterfaceTest, SkipRequestsSkipOneFrame) {
  mp->RequestSkipRender();
  mp->RequestSkipRender();
  const size_t frames[] = {0, 1, 1};
  for (size_t frame = 0; frame < std::size(frames); ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const std::vector<CommandEntry> recorded = RunRender();
    EXPECT_EQ(Of(recorded, Opcode::DrawIndexedInstancedIndirectPrimitive).size(), frames[frame]);
    EXPECT_EQ(beforeCalls.size(), frame + 1);
    EXPECT_EQ(afterCalls.size(), frame + 1);
  }
  mp->RequestSkipRender();
  mp->ClearSkipRenderRequest();
  EXPECT_EQ(Of(RunRender(), Opcode::DrawIndexedInstancedIndirectPrimitive).size(), 1u);
  mp->RequestUpdate();
  mp->ClearUpdateRequest();
  RunUpdate();  // the pending reset
  EXPECT_EQ(mp->IsStepTaken(), 0);
}

// The task states the interface adds, and the tasks doing nothing with the switch off, without an
// initialised instance, or without one at all.
TEST_F(InterfaceTest, TaskStatesAndWhenTheTasksDoNothing) {
  EXPECT_STREQ(updateState->name, "Update Massive Particles");
  EXPECT_EQ(updateState->key, 0xFFFFFFu);
  EXPECT_EQ(updateState->subScene, 1);
  EXPECT_EQ(updateState->pass, 0u);
  EXPECT_EQ(updateState->renderFlags, 0u);
  EXPECT_STREQ(renderState->name, "Render Massive Particles");
  EXPECT_EQ(renderState->key, 0x4390000u);
  EXPECT_EQ(renderState->subScene, 44);
  EXPECT_EQ(renderState->pass, 1u);
  EXPECT_EQ(renderState->renderFlags, Qo::RenderPass::RENDER_STATE_BLEND);
  EXPECT_EQ(renderState->blend, 0x01220122u);
  EXPECT_EQ(Qo::RenderPass::GetTaskStateCount(), 2u);

  common_render_settings::SetMassiveParticlesEnabled(0);
  mp->RequestUpdate();
  EXPECT_TRUE(RunUpdate().empty());
  EXPECT_TRUE(RunRender().empty());
  EXPECT_TRUE(beforeCalls.empty());
  common_render_settings::SetMassiveParticlesEnabled(1);

  mp->Finalize();
  EXPECT_TRUE(RunUpdate().empty());
  EXPECT_TRUE(RunRender().empty());
  EXPECT_TRUE(beforeCalls.empty());
  holder_.reset();
  EXPECT_EQ(MassiveParticlesInterface::GetInstancePtr(), nullptr);
  EXPECT_TRUE(RunUpdate().empty());
  EXPECT_TRUE(RunRender().empty());
}

// Finalize forgets the client and the emitters and frees the buffers; a second Initialize starts
// over with new buffers, no emitters and no hooks.
TEST_F(InterfaceTest, FinalizeAndASecondInitialize) {
  Qo::Eva::EmGenericBufferMemoryPool* pool = Qo::Eva::EmGenericBufferMemoryPool::GetInstance();
  const MassiveParticlesInterface::Resources first = Ids();
  ASSERT_NE(pool->GetGenericBuffer(first.particleBuffers[1]), nullptr);
  const size_t live = pool->GetLiveCount();
  ASSERT_NE(AddEmitter(60.0f, 0.0f), nullptr);
  mp->Initialize();
  EXPECT_EQ(Manager()->GetEmitterNum(), 0u);
  EXPECT_EQ(mp->GetClient(handle), nullptr);
  EXPECT_FALSE(mp->GetBeforeRenderHook());
  EXPECT_FALSE(mp->GetAfterRenderHook());
  const MassiveParticlesInterface::Resources second = Ids();
  for (uint32_t id : {first.dispatchArguments, first.drawArguments, first.resetDrawArguments, first.particleBuffers[0],
                      first.particleBuffers[1]}) {
    EXPECT_EQ(pool->GetGenericBuffer(id), nullptr);
  }
  EXPECT_NE(second.particleBuffers[0], first.particleBuffers[0]);
  EXPECT_EQ(pool->GetLiveCount(), live);
  EXPECT_EQ(mp->GetPresetNum(), 8u);
  EXPECT_EQ(client->GetParticleActivity(), MassiveParticlesInterface::PARTICLE_ACTIVITY_SIMULATE);

  mp->Finalize();
  EXPECT_EQ(mp->IsInitialized(), 0);
  EXPECT_EQ(pool->GetLiveCount(), live - 5);
  EXPECT_EQ(client->GetParticleActivity(), MassiveParticlesInterface::PARTICLE_ACTIVITY_FROZEN);
  EXPECT_EQ(mp->GetPresetNum(), 0u);
  const MassiveParticlesInterface::Resources none = Ids();
  EXPECT_EQ(none.quadVertexBuffer, MassiveParticlesInterface::kNoResource);
  EXPECT_EQ(none.particleBuffers[0], MassiveParticlesInterface::kNoResource);
}

// A preset the engine heap has no block for leaves its slot empty: the other presets keep the
// indices of the preset table, and the empty slot is refused like an index past the list.
TEST_F(InterfaceTest, APresetThatCouldNotBeAllocatedKeepsTheOthersIndices) {
  const char* const names[] = {"EmberParticles", "Welding",   "Friction",       "Snowfall",
                               "ConfettiFall",   "Explosion", "EnergyEmission", "Fireball"};
  bool missingSeen[8] = {};
  mp->Finalize();
  for (uint64_t n = 1; n <= 200; ++n) {
    Qo::HeapDebug::FailNthAllocation(n);
    mp->Initialize();
    Qo::HeapDebug::FailNthAllocation(0);
    if (mp->IsInitialized() == 0) continue;
    int missing = -1;
    for (unsigned i = 0; i < 8; ++i) {
      if (mp->GetPreset(i) == nullptr) missing = static_cast<int>(i);
    }
    if (missing >= 0) {
      SCOPED_TRACE("preset " + std::to_string(missing) + " missing");
      missingSeen[missing] = true;
      EXPECT_EQ(mp->GetPresetNum(), 8u);
      for (unsigned i = 0; i < 8; ++i) {
        if (static_cast<int>(i) == missing) continue;
        ASSERT_NE(mp->GetPreset(i), nullptr);
        EXPECT_STREQ(mp->GetPresetName(i), names[i]);
      }
      EXPECT_EQ(mp->GetPresetName(static_cast<unsigned>(missing)), nullptr);
      EXPECT_EQ(client->IsPresetEnd(static_cast<unsigned>(missing)), 1);
      EXPECT_EQ(client->IsPresetRepeat(static_cast<unsigned>(missing)), 0);
      const unsigned other = missing == 5 ? 6u : 5u;
      client->SetActivity(MassiveParticlesInterface::PARTICLE_ACTIVITY_EMIT);
      client->SetPreset(1, other);
      client->SetPreset(1, static_cast<unsigned>(missing));
      EXPECT_EQ(client->GetPresetIndex(), other) << "the empty slot is refused";
      EXPECT_EQ(client->IsPresetEnabled(), 1);
      mp->RequestUpdate();
      RunUpdate();
      EXPECT_EQ(Manager()->GetEmitterNum(), 1u) << "the chosen preset runs";
    }
    mp->Finalize();
  }
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(missingSeen[i]) << "no run lost preset " << i;
  mp->Initialize();
}

// Client handles: one at a time, the generation raised on release, a stale handle gets nothing.
TEST_F(InterfaceTest, ClientHandles) {
  constexpr uint64_t kFirst = 0x12345678u, kNone = ~uint64_t{0};
  EXPECT_EQ(handle, kFirst);
  EXPECT_EQ(mp->CreateClient(), kNone);
  EXPECT_EQ(mp->GetClient(kNone), nullptr);
  client->SetActivity(MassiveParticlesInterface::PARTICLE_ACTIVITY_EMIT);
  mp->ReleaseClient(kFirst + 1);  // not the current one
  EXPECT_EQ(mp->GetClient(kFirst), client);
  EXPECT_EQ(client->GetParticleActivity(), MassiveParticlesInterface::PARTICLE_ACTIVITY_EMIT);
  mp->ReleaseClient(kFirst);
  EXPECT_EQ(mp->GetClient(kFirst), nullptr);
  EXPECT_EQ(client->GetParticleActivity(), MassiveParticlesInterface::PARTICLE_ACTIVITY_SIMULATE);
  const uint64_t second = mp->CreateClient();
  EXPECT_EQ(second, (uint64_t{1} << 32) + kFirst);
  EXPECT_EQ(mp->GetClient(kFirst), nullptr);
  EXPECT_EQ(mp->GetClient(second), client);
  mp->ReleaseClient(second);
  EXPECT_EQ(mp->CreateClient(), (uint64_t{2} << 32) + kFirst);
  mp->ReleaseAllClients();
  EXPECT_EQ(mp->CreateClient(), kFirst);
}

// The facade forwards to the interface; without an instance it answers zeros and nulls.
TEST_F(InterfaceTest, TheFacadeForwards) {
  client->SetRenderTranslation({1, 2, 3, 4});
  EXPECT_EQ(client->GetRenderTranslation(), (Qo::Vector4{1, 2, 3, 4}));
  client->SetPresetControlParam({5, 6, 7, 8});
  EXPECT_EQ(client->GetPresetControlParam().y, 6.0f);
  EXPECT_EQ(mp->GetPreset(0)->GetControlParam().y, 6.0f);
  EXPECT_EQ(client->GetParticleManager(), Manager());
  EXPECT_NE(Manager(), nullptr);
  EXPECT_EQ(client->GetEmissionTypeNum(), 2u);
  EXPECT_EQ(client->GetRenderTypeNum(), 5u);
  const char* renderNames[] = {"Rect", "Round", "RoundFade", "Line", "Confetti"};
  for (unsigned i = 0; i < 5; ++i) EXPECT_STREQ(client->GetRenderTypeName(i), renderNames[i]);
  EXPECT_STREQ(client->GetEmissionTypeName(0), "Sphere");
  EXPECT_STREQ(client->GetEmissionTypeName(1), "Cylinder");
  EXPECT_EQ(client->GetEmissionTypeName(2), nullptr);
  EXPECT_EQ(client->GetRenderTypeName(5), nullptr);
  const char* presetNames[] = {"EmberParticles", "Welding",   "Friction",       "Snowfall",
                               "ConfettiFall",   "Explosion", "EnergyEmission", "Fireball"};
  ASSERT_EQ(mp->GetPresetNum(), 8u);
  for (unsigned i = 0; i < 8; ++i) EXPECT_STREQ(mp->GetPresetName(i), presetNames[i]);
  EXPECT_EQ(mp->GetPresetName(8), nullptr);
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_EQ(client->IsPresetEnd(i), 0) << i;
    EXPECT_EQ(client->IsPresetRepeat(i), i == 1 || i == 5 ? 1 : 0) << i;
  }
  EXPECT_EQ(client->IsPresetEnd(8), 1);
  EXPECT_EQ(client->IsPresetRepeat(8), 0);

  holder_.reset();
  MassiveParticlesClient orphan;
  orphan.SetActivity(MassiveParticlesInterface::PARTICLE_ACTIVITY_EMIT);
  orphan.SetPreset(1, 1);
  EXPECT_EQ(orphan.GetParticleManager(), nullptr);
  EXPECT_EQ(orphan.GetParticleActivity(), 0);
  EXPECT_EQ(orphan.GetPresetIndex(), 0u);
  EXPECT_EQ(orphan.GetEmissionTypeNum(), 0u);
  EXPECT_EQ(orphan.GetRenderTypeName(0), nullptr);
  EXPECT_EQ(orphan.GetRenderTranslation(), Qo::Vector4{});
  EXPECT_EQ(orphan.GetPresetControlParam().x, 0.0f);
}

// Presets and types: SetPreset takes the preset's types and ends the current preset; indices and
// names outside the lists are refused and keep what was set.
TEST_F(InterfaceTest, PresetsAndTypes) {
  EXPECT_EQ(client->IsPresetEnabled(), 0);
  client->SetActivity(MassiveParticlesInterface::PARTICLE_ACTIVITY_EMIT);
  client->SetPreset(1, 5);  // Explosion
  EXPECT_EQ(client->IsPresetEnabled(), 1);
  EXPECT_EQ(client->IsPresetUpdateActive(), 1);
  EXPECT_EQ(client->GetPresetIndex(), 5u);
  EXPECT_EQ(client->GetEmissionTypeIndex(), 0u);
  EXPECT_EQ(client->GetRenderTypeIndex(), 3u);
  mp->RequestUpdate();
  RunUpdate();
  EXPECT_EQ(Manager()->GetEmitterNum(), 1u);

  // Refused whole: the preset, its emitter and the types stay.
  client->SetPreset(1, 8);
  client->SetPreset(1, 0xFFFFFFFFu);
  EXPECT_EQ(client->GetPresetIndex(), 5u);
  EXPECT_EQ(client->IsPresetEnabled(), 1);
  EXPECT_EQ(Manager()->GetEmitterNum(), 1u);
  client->SetEmissionType(1u);
  client->SetRenderType(4u);
  for (unsigned bad : {2u, 100u}) client->SetEmissionType(bad);
  for (const char* bad : {"Cube", "sphere", "", static_cast<const char*>(nullptr)}) client->SetEmissionType(bad);
  for (unsigned bad : {5u, 0xFFFFFFFFu}) client->SetRenderType(bad);
  for (const char* bad : {"rect", "Lines", static_cast<const char*>(nullptr)}) client->SetRenderType(bad);
  EXPECT_EQ(client->GetEmissionTypeIndex(), 1u);
  EXPECT_EQ(client->GetRenderTypeIndex(), 4u);
  client->SetEmissionType("Sphere");
  client->SetRenderType("RoundFade");
  EXPECT_EQ(client->GetEmissionTypeIndex(), 0u);
  EXPECT_EQ(client->GetRenderTypeIndex(), 2u);

  // Disabling ends the current preset (its emitter goes) and keeps the index.
  client->SetPreset(0, 3);
  EXPECT_EQ(client->IsPresetEnabled(), 0);
  EXPECT_EQ(client->IsPresetUpdateActive(), 0);
  EXPECT_EQ(client->GetPresetIndex(), 5u);
  EXPECT_EQ(Manager()->GetEmitterNum(), 0u);

  // Enabling the current preset again ends it first; it continues where it stood, without its
  // emitter, until a restart.
  client->SetPreset(1, 0);  // EmberParticles
  mp->RequestUpdate();
  RunUpdate();
  EXPECT_EQ(Manager()->GetEmitterNum(), 1u);
  client->SetPreset(1, 0);
  EXPECT_EQ(Manager()->GetEmitterNum(), 0u);
  for (int i = 0; i < 3; ++i) {
    mp->RequestUpdate();
    RunUpdate();
  }
  EXPECT_EQ(Manager()->GetEmitterNum(), 0u);
  client->RestartPreset();
  mp->RequestUpdate();
  RunUpdate();
  EXPECT_EQ(Manager()->GetEmitterNum(), 1u);
  // Simulating only, the preset does not run.
  client->SetActivity(MassiveParticlesInterface::PARTICLE_ACTIVITY_SIMULATE);
  EXPECT_EQ(client->IsPresetUpdateActive(), 0);
  client->RestartPreset();
  mp->RequestUpdate();
  RunUpdate();
  EXPECT_EQ(Manager()->GetEmitterNum(), 0u);
}

}  // namespace
}  // namespace mptest
