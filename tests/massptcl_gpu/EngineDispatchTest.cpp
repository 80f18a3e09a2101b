// The particle programs driven through the engine: generic buffers from the pool, compute shaders
// by name, one batch per step recorded on draw context 0 and run when the device plays the frame.
#include <map>

#include "ParticleDevice.h"
#include "ParticleModel.h"
#include "TestImage.h"
#include "qocore/Compute.h"
#include "qocore/Draw.h"
#include "qocore/Canvas.h"
#include "qocore/Engine.h"
#include "qocore/ShaderContext.h"
#include "qocore/Technique.h"
#include "qocore/testing/StandIn.h"

namespace particles {
namespace {

using Qo::Eva::EmComputeBatchDispatcher;
using Qo::Eva::EmCsContainer;
using Qo::Eva::EmGenericBufferMemoryPool;
using Qo::GE::GenericBufferCreationDesc;

// The pools hand out ids, and this value stands for no buffer: a refused creation returns it and
// SafeRemove writes it back. The tests compare vertex and index buffer ids with it as well.
constexpr uint32_t kNone = EmGenericBufferMemoryPool::kNone;

// SetUp makes the device but does not attach it to the engine, since some tests need buffers or
// recorded commands from before the attach. A test calls AttachNativeDevice itself, before or
// after MakeBuffers, and has to do so before a Step whose results it reads.
struct EngineFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(Qo::StandIn::ResetDrawContexts(3));
    draw = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
    gdc = draw->GetGDC();
    ASSERT_EQ(D3D11SWCreateDevice(0, &device, nullptr, &context), S_OK);
    ASSERT_TRUE(qoprograms::RegisterParticlePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel,
                                                     &d3d11sw::RegisterComputeKernel));
  }
  // SafeRemove takes the id by reference and sets it to kNone, so the loop goes over pointers to
  // reach the members themselves. Ids that are already kNone are ignored, which lets a test skip
  // MakeBuffers or remove a buffer on its own. The buffers go before the device is detached.
  void TearDown() override {
    for (uint32_t* id : {&dispatchArgs, &drawArgs, &resetDrawArgs, &particles[0], &particles[1]}) pool->SafeRemove(*id);
    Qo::Eva::EmCanvasPortfolio::GetInstance()->Reset();
    Qo::GE::Engine::GetInstance()->DetachNativeDevice();
  }

  // The particle system's buffers, in its order and with its flag words.
  void MakeBuffers() {
    // The group counts start at zero because the setup dispatch in Step writes them on the device
    // before the indirect dispatch reads them.
    const uint32_t dispatchInitial[3] = {0, 0, 0};
    // These are the five words of an indexed, instanced indirect draw: 4 indices per instance,
    // then an instance count of 0 at byte 4. Step copies the live particle count over that second
    // word, so one instance is drawn per particle.
    const uint32_t drawInitial[5] = {4, 0, 0, 0, 0};
    // The flag words differ because the uses do: a shader writes the dispatch arguments, so they
    // need an unordered view, while shaders only read the draw arguments and the count arrives in
    // them by a copy.
    dispatchArgs = pool->CreateAddGB({12, 0x1004200, {}, dispatchInitial, 0, 0, 0});
    drawArgs = pool->CreateAddGB({20, 0x4200, {}, drawInitial, 0, 0, 0});
    // No step writes this buffer, so its instance count stays 0. A resetting step reads it in
    // place of drawArgs and so finds no earlier particles.
    resetDrawArgs = pool->CreateAddGB({20, 0x4200, {}, drawInitial, 0, 0, 0});
    // The size has to equal stride times count (80 bytes by kCapacity), or the pool refuses the
    // buffer.
    for (uint32_t& id : particles) id = pool->CreateAddGB({kCapacity * 80, 0x1001400, {}, nullptr, 0, 80, kCapacity});
    for (uint32_t id : {dispatchArgs, drawArgs, resetDrawArgs, particles[0], particles[1]}) ASSERT_NE(id, kNone);
  }

  // One update task's dispatches as the particle system records them, played by the device.
  uint32_t Step(const std::vector<Emission>& emissions, UpdateBlock block, bool resetting = false) {
    // The work goes in a fixed order: emissions are appended to the new buffer, the setup dispatch
    // turns the previous live count into group counts, the update moves the survivors over behind
    // the emissions, and the resulting count is copied to drawArgs for the next step. Returns how
    // many particles were emitted.
    const EmCsContainer* shaders = EmCsContainer::GetInstance();
    // The two particle buffers swap roles in each step. After this line `current` is the one being
    // filled and `1 - current` holds the previous step's particles.
    current = 1 - current;
    const uint32_t source = resetting ? resetDrawArgs : drawArgs;
    // The previous buffer's structure counter still holds last step's live count, so it is
    // normally kept. A reset sets it to 0, in agreement with the zero count in resetDrawArgs.
    const uint32_t previousCounter = resetting ? 0 : EmComputeBatchDispatcher::kKeepCounter;
    gdc->BeginCommandBuffer();
    EmComputeBatchDispatcher dispatcher;
    uint32_t sum = 0;
    bool emitted = false;
    for (const Emission& e : emissions) {
      // An emission that would overflow the buffer is dropped whole and not counted, but a smaller
      // one after it can still fit. This keeps sum at or below kCapacity, which the subtraction
      // for block.capacity relies on.
      if (sum + e.block.count > kCapacity) continue;
      sum += e.block.count;
      // One group serves 64 particles, rounded up: 200 particles give 263 >> 6 = 4 groups, 90 give
      // 2, and 0 gives 0, which is skipped.
      const uint32_t groups = (e.block.count + 63) >> 6;
      if (groups == 0) continue;
      // The first emission sets the counter to 0 and so empties the buffer, which still holds
      // records from an earlier step. Later emissions keep the counter and append behind it.
      dispatcher.AddRWGenericBuffer(0, Qo::GE::kGenericBufferStructures, particles[current],
                                    emitted ? EmComputeBatchDispatcher::kKeepCounter : 0);
      dispatcher.AddConstantBufferByCopy(0, &e.block, 96);
      dispatcher.AddDispatch(
          shaders->GetIndex(e.shape == Shape::kSphere ? "GPUParticleEmitSphere_CS" : "GPUParticleEmitCylinder_CS"),
          groups, 1, 1);
      emitted = true;
    }
    const qoprograms::SetupBlock setup{4, {0, 0, 0}};
    dispatcher.AddGenericBuffer(0, Qo::GE::kGenericBufferWords, source);
    dispatcher.AddRWGenericBuffer(0, Qo::GE::kGenericBufferWords, dispatchArgs, EmComputeBatchDispatcher::kKeepCounter);
    dispatcher.AddConstantBufferByCopy(0, &setup, 16);
    dispatcher.AddDispatch(shaders->GetIndex("GPUParticleSetupUpdateArg_CS"), 1, 1, 1);
    // The survivors may use what the emissions left free. The block is passed by value, so the
    // caller's copy keeps its own capacity and can be used again for the next step.
    block.capacity = kCapacity - sum;
    // Byte 4 of the argument buffer is the instance count, the word that CopyStructureCount fills
    // at the end of a step.
    block.countOffset = 4;
    // Bindings belong to one dispatch and do not carry over to the next, so the source is bound
    // again here although the setup dispatch has just used it.
    dispatcher.AddGenericBuffer(0, Qo::GE::kGenericBufferWords, source);
    dispatcher.AddRWGenericBuffer(0, Qo::GE::kGenericBufferStructures, particles[1 - current], previousCounter);
    // With no emission in this step nothing has reset the counter yet, so it is done here.
    // Otherwise it is kept, and the survivors land behind the new particles; the model test counts
    // on that order.
    dispatcher.AddRWGenericBuffer(1, Qo::GE::kGenericBufferStructures, particles[current],
                                  emitted ? EmComputeBatchDispatcher::kKeepCounter : 0);
    dispatcher.AddConstantBufferByCopy(0, &block, 80);
    // The group counts come from dispatchArgs, which the setup dispatch fills, so that dispatch
    // has to come earlier in the batch.
    dispatcher.AddDispatchIndirect(shaders->GetIndex("GPUParticleUpdate_CS"), dispatchArgs, 0);
    // This records the batch into the open command buffer. The shaders run in Playback below, so
    // nothing can be read back before then.
    EXPECT_EQ(dispatcher.DispatchAll(draw), 0);
    // Recorded after the batch so that it copies the final count, emissions plus survivors. It
    // goes to drawArgs in a resetting step too, which is how the step after a reset finds its
    // particles.
    EXPECT_EQ(pool->CopyStructureCount(draw, drawArgs, 4, particles[current]), 0);
    gdc->EndCommandBuffer();
    Qo::GE::Engine::GetInstance()->Playback();
    return sum;
  }

  // The buffer is copied to a staging buffer of the same size, because the CPU cannot map the
  // original for reading. The id must name a buffer that already has its device object, as
  // GetBuffer gives null before the attach.
  std::vector<uint8_t> Read(uint32_t id) {
    ID3D11Buffer* buffer = pool->GetGenericBuffer(id)->GetBuffer();
    D3D11_BUFFER_DESC desc;
    buffer->GetDesc(&desc);
    const D3D11_BUFFER_DESC stagingDesc{desc.ByteWidth, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
    Com<ID3D11Buffer> staging;
    EXPECT_EQ(device->CreateBuffer(&stagingDesc, nullptr, &staging), S_OK);
    context->CopyResource(staging.Get(), buffer);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    std::vector<uint8_t> bytes(desc.ByteWidth);
    // The EXPECT above does not stop the function, so a failed Map reaches this line with a null
    // pointer. The caller then gets zero bytes.
    if (mapped.pData != nullptr) std::memcpy(bytes.data(), mapped.pData, bytes.size());
    context->Unmap(staging.Get(), 0);
    return bytes;
  }
  // Takes the instance count from the second word of drawArgs, so it reflects the last step that
  // was played.
  uint32_t LiveCount() {
    const std::vector<uint8_t> words = Read(drawArgs);
    uint32_t count;
    std::memcpy(&count, words.data() + 4, 4);
    return count;
  }
  // The first `count` records of the current buffer.
  std::vector<ParticleRecord> Records(uint32_t count) {
    // Step swaps the buffers before it records, so `current` names the buffer that the last step
    // filled.
    ID3D11Buffer* source = pool->GetGenericBuffer(particles[current])->GetBuffer();
    return ReadRecords(device.Get(), context.Get(), recordStaging, source, count);
  }

  Qo::Eva::EmDrawContext* draw = nullptr;
  Qo::Eva::EmGeDeviceContext* gdc = nullptr;
  Com<ID3D11Device> device;
  Com<ID3D11DeviceContext> context;
  Com<ID3D11Buffer> recordStaging;
  EmGenericBufferMemoryPool* pool = EmGenericBufferMemoryPool::GetInstance();
  // Starting at kNone keeps TearDown valid for tests that make no buffers.
  uint32_t dispatchArgs = kNone, drawArgs = kNone, resetDrawArgs = kNone, particles[2] = {kNone, kNone};
  int current = 0;
};

// A CPU model runs beside the device. It takes each new particle's state from the record the
// device emitted, advances it by itself from then on, and compares age, position and velocity in
// every step. Particles are matched by seed and thread, so the order of the survivors in the
// buffer does not matter.
TEST_F(EngineFixture, StepsPlayedByTheDeviceFollowTheModel) {
  ASSERT_TRUE(Qo::GE::Engine::GetInstance()->AttachNativeDevice(device.Get(), context.Get()));
  MakeBuffers();
  const Qo::StandIn::ExecutionCounters before = Qo::StandIn::GetExecutionCounters();
  // The last argument is the lifetime in seconds. With 120 steps in 2 s, the 200 particles with
  // 0.75 s last about 45 steps and so overlap the 90 emitted at step 30. Those have been advanced
  // 89 times by the last step, about 1.48 s of their 1.5 s, and are still alive.
  const EmitBlock first = MakeEmitBlock(200, 21, 1.0f, 0.75f);
  const EmitBlock second = MakeEmitBlock(90, 22, 2.0f, 1.5f);
  const UpdateBlock update = MakeUpdateBlock(kStep);
  std::map<Id, CpuParticle> cpu;
  constexpr int kSteps = 120;
  for (int step = 0; step < kSteps; ++step) {
    std::vector<Emission> emissions;
    if (step == 0) emissions = {{Shape::kSphere, first}};
    if (step == 30) emissions = {{Shape::kCylinder, second}};
    const uint32_t emitted = Step(emissions, update, step == 0);
    // Advance returns false for a particle whose life has ended, and erase then gives the next
    // iterator. The loop runs before the new particles are added because the device does not age a
    // particle in the step that emits it.
    for (auto it = cpu.begin(); it != cpu.end();) it = Advance(update, it->second) ? std::next(it) : cpu.erase(it);
    const uint32_t live = LiveCount();
    // An ASSERT, since the loops below index the records by these counts.
    ASSERT_EQ(live, cpu.size() + emitted) << "step " << step;
    const std::vector<ParticleRecord> records = Records(live);
    // The emissions were appended before the update ran, so the first `emitted` records are the
    // new particles and the rest are survivors.
    for (uint32_t i = 0; i < emitted; ++i) {
      const ParticleRecord& r = records[i];
      if (step == 0) {
        // The first emission lies in its sphere around the emitter.
        const float centre[3] = {first.basePosition[0] + first.position[0], first.basePosition[1] + first.position[1],
                                 first.basePosition[2] + first.position[2]};
        EXPECT_LE(Length(r.position[0] - centre[0], r.position[1] - centre[1], r.position[2] - centre[2]),
                  first.radius * (1.0f + 1e-6f));
      }
      // emplace keeps an existing entry, so two particles with the same seed and thread would
      // leave the model one short, and the count check of the next step would fail.
      cpu.emplace(Id{r.seed, r.thread}, FromRecord(r));
    }
    for (uint32_t i = emitted; i < live; ++i) {
      // A survivor is looked up by its id. One that the model has already dropped, or never had,
      // fails here.
      const auto found = cpu.find(Id{records[i].seed, records[i].thread});
      ASSERT_NE(found, cpu.end());
      bool same = Near(records[i].age, found->second.age);
      for (int k = 0; k < 3; ++k) {
        same = same && Near(records[i].position[k], found->second.position[k]) &&
               Near(records[i].velocity[k], found->second.velocity[k]);
      }
      ASSERT_TRUE(same) << "step " << step << " particle " << records[i].thread;
    }
  }
  // At 2 s only the second emission (1.5 s from step 30) is left.
  EXPECT_EQ(LiveCount(), 90u);
  const Qo::StandIn::ExecutionCounters after = Qo::StandIn::GetExecutionCounters();
  EXPECT_EQ(after.computeRun - before.computeRun, 2u * kSteps);  // a batch and a count copy per step
  EXPECT_EQ(after.refusedCompute, before.refusedCompute);
}

// Each row pairs a buffer description with the views the pool should make for it, then checks the
// contents and the removal. Refused descriptions have to return kNone and leave nothing in the
// pool.
TEST_F(EngineFixture, FlagWordsGiveTheirBufferKinds) {
  ASSERT_TRUE(Qo::GE::Engine::GetInstance()->AttachNativeDevice(device.Get(), context.Get()));
  const uint32_t words[3] = {7, 8, 9};
  struct Case {
    const char* what;
    GenericBufferCreationDesc desc;
    // Rows for refused buffers stop after `made`; the members they leave out are initialized to
    // false and are not looked at.
    bool made, wordView, wordWriter, structureView, structureWriter, indirect;
  };
  // Structures have to fill the size exactly: 2 of 80 bytes make 160 and are accepted, while 3
  // would need 240 and are refused.
  const Case cases[] = {
      {"dispatch arguments", {12, 0x1004200, {}, words, 0, 0, 0}, true, true, true, false, false, true},
      {"draw arguments", {12, 0x4200, {}, words, 0, 0, 0}, true, true, false, false, false, true},
      {"particles", {160, 0x1001400, {}, nullptr, 0, 80, 2}, true, false, false, true, true, false},
      {"an unknown flag word", {12, 0x4201, {}, words, 0, 0, 0}, false},
      {"no size", {0, 0x4200, {}, nullptr, 0, 0, 0}, false},
      {"words of a size not a multiple of 4", {10, 0x4200, {}, nullptr, 0, 0, 0}, false},
      {"structures that do not fill the size", {160, 0x1001400, {}, nullptr, 0, 80, 3}, false},
      {"structures without a stride", {160, 0x1001400, {}, nullptr, 0, 0, 2}, false},
  };
  for (const Case& c : cases) {
    uint32_t id = pool->CreateAddGB(c.desc);
    ASSERT_EQ(id != kNone, c.made) << c.what;
    if (!c.made) continue;
    const Qo::GE::GenericBuffer* buffer = pool->GetGenericBuffer(id);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetId(), id);
    EXPECT_EQ(buffer->GetShaderView(Qo::GE::kGenericBufferWords) != nullptr, c.wordView) << c.what;
    EXPECT_EQ(buffer->GetUnorderedView(Qo::GE::kGenericBufferWords) != nullptr, c.wordWriter) << c.what;
    EXPECT_EQ(buffer->GetShaderView(Qo::GE::kGenericBufferStructures) != nullptr, c.structureView) << c.what;
    EXPECT_EQ(buffer->GetUnorderedView(Qo::GE::kGenericBufferStructures) != nullptr, c.structureWriter) << c.what;
    D3D11_BUFFER_DESC desc;
    buffer->GetBuffer()->GetDesc(&desc);
    EXPECT_EQ((desc.MiscFlags & D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS) != 0, c.indirect) << c.what;
    if (c.desc.initialData != nullptr) {
      const std::vector<uint8_t> bytes = Read(id);
      EXPECT_EQ(std::memcmp(bytes.data(), words, 12), 0) << c.what;
    }
    // SafeRemove overwrites id with kNone, so the old value is kept to show that it no longer
    // finds a buffer.
    const uint32_t removed = id;
    pool->SafeRemove(id);
    EXPECT_EQ(id, kNone);
    EXPECT_EQ(pool->GetGenericBuffer(removed), nullptr);
  }
  // This test does not call MakeBuffers, so a count of zero also shows that the refused creations
  // left no entry behind.
  EXPECT_EQ(pool->GetLiveCount(), 0u);
  uint32_t none = kNone;
  pool->SafeRemove(none);  // ignored
  EXPECT_EQ(none, kNone);
}

TEST_F(EngineFixture, BuffersMadeBeforeTheDeviceGetTheirObjectsAtTheAttach) {
  // The initial words are local arrays of MakeBuffers and are gone by the time of the attach. The
  // pool therefore has to keep its own copy, and the check of the first word, 4, depends on it.
  MakeBuffers();
  EXPECT_EQ(pool->GetGenericBuffer(drawArgs)->GetBuffer(), nullptr);
  ASSERT_TRUE(Qo::GE::Engine::GetInstance()->AttachNativeDevice(device.Get(), context.Get()));
  ASSERT_NE(pool->GetGenericBuffer(drawArgs)->GetBuffer(), nullptr);
  // Made from the initial words they were created with.
  const std::vector<uint8_t> bytes = Read(drawArgs);
  uint32_t first;
  std::memcpy(&first, bytes.data(), 4);
  EXPECT_EQ(first, 4u);
  // A whole step has to work on buffers that got their device objects late. 70 particles take 2
  // groups, and the reset means that no others are counted.
  Step({{Shape::kSphere, MakeEmitBlock(70, 1, 1.0f, 1.0f)}}, MakeUpdateBlock(kStep), true);
  EXPECT_EQ(LiveCount(), 70u);
}

TEST_F(EngineFixture, TheBatchIsRecordedWholeAndBadBatchesAreRefused) {
  MakeBuffers();
  const EmCsContainer* shaders = EmCsContainer::GetInstance();
  const char* names[] = {"GPUParticleEmitSphere_CS", "GPUParticleEmitCylinder_CS", "GPUParticleSetupUpdateArg_CS",
                         "GPUParticleUpdate_CS"};
  // The indices follow this order, and the dispatches below use them as plain numbers: 0 is the
  // sphere emission and 3 the update.
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(shaders->GetIndex(names[i]), i);
    EXPECT_STREQ(shaders->GetName(i), names[i]);
  }
  // Names are matched with their case, and an unknown or null name gives -1.
  EXPECT_EQ(shaders->GetIndex("GPUParticleUpdate_cs"), -1);
  EXPECT_EQ(shaders->GetIndex(nullptr), -1);
  EXPECT_EQ(shaders->GetName(4), nullptr);

  gdc->BeginCommandBuffer();
  // Entries are counted from here, so whatever the log holds once the command buffer is begun does
  // not matter.
  const size_t logged = Qo::StandIn::GetCommandLog(0).size();
  const EmitBlock block = MakeEmitBlock(5, 3, 1.0f, 1.0f);
  EmComputeBatchDispatcher dispatcher;
  dispatcher.AddRWGenericBuffer(0, Qo::GE::kGenericBufferStructures, particles[0], 0);
  dispatcher.AddConstantBufferByCopy(0, &block, 96);
  dispatcher.AddDispatch(0, 1, 1, 1);
  dispatcher.AddGenericBuffer(0, Qo::GE::kGenericBufferWords, drawArgs);
  // Offset 8 only has to come back unchanged from the decoding. This test does not play the
  // command buffer.
  dispatcher.AddDispatchIndirect(3, dispatchArgs, 8);
  const std::vector<EmComputeBatchDispatcher::Dispatch> pending = dispatcher.GetPending();
  ASSERT_EQ(dispatcher.DispatchAll(draw), 0);
  EXPECT_TRUE(dispatcher.GetPending().empty());
  // A reference to the live log, not a copy: the size check at the end of the test sees the
  // commands recorded after this point.
  const auto& log = Qo::StandIn::GetCommandLog(0);
  ASSERT_EQ(log.size(), logged + 1);
  const Qo::Eva::CommandEntry& entry = log.back();
  EXPECT_EQ(entry.opcode, Qo::Eva::Opcode::ComputeBatch);
  // The entry carries the number of dispatches, two, although the batch is a single command.
  EXPECT_EQ(entry.i[0], 2);
  std::vector<EmComputeBatchDispatcher::Dispatch> decoded;
  ASSERT_TRUE(EmComputeBatchDispatcher::Decode(reinterpret_cast<const uint8_t*>(entry.data.data()), entry.data.size(),
                                               decoded));
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0].writes[0].id, particles[0]);
  EXPECT_EQ(decoded[0].writes[0].counter, 0u);
  ASSERT_EQ(decoded[0].constants.size(), 1u);
  EXPECT_EQ(std::memcmp(decoded[0].constants[0].bytes.data(), &block, 96), 0);
  EXPECT_TRUE(decoded[1].indirect);
  EXPECT_EQ(decoded[1].argumentBuffer, dispatchArgs);
  EXPECT_EQ(decoded[1].argumentOffset, 8u);
  EXPECT_EQ(decoded[1].reads[0].id, drawArgs);
  // The constants were bound for the first dispatch and are not inherited by the second.
  EXPECT_TRUE(decoded[1].constants.empty());
  // A truncated batch is not a batch.
  EXPECT_FALSE(EmComputeBatchDispatcher::Decode(reinterpret_cast<const uint8_t*>(entry.data.data()),
                                                entry.data.size() - 1, decoded));

  // Refused, nothing recorded, one refusal each: no context, nothing to dispatch, a register or
  // block out of range.
  const uint64_t refused = Qo::StandIn::GetContextCounters(0).refusedCalls;
  EmComputeBatchDispatcher empty;
  EXPECT_EQ(empty.DispatchAll(draw), -1);
  EmComputeBatchDispatcher badSlot;
  badSlot.AddRWGenericBuffer(8, Qo::GE::kGenericBufferStructures, particles[0], 0);
  badSlot.AddDispatch(0, 1, 1, 1);
  EXPECT_EQ(badSlot.DispatchAll(draw), -1);
  EmComputeBatchDispatcher bigBlock;
  std::vector<uint8_t> tooMany(4097);
  bigBlock.AddConstantBufferByCopy(0, tooMany.data(), 4097);
  bigBlock.AddDispatch(0, 1, 1, 1);
  EXPECT_EQ(bigBlock.DispatchAll(draw), -1);
  EmComputeBatchDispatcher noContext;
  noContext.AddDispatch(0, 1, 1, 1);
  EXPECT_EQ(noContext.DispatchAll(nullptr), -1);
  // Four calls returned -1 but three are counted: the one with a null context has no context whose
  // counter could go up.
  EXPECT_EQ(Qo::StandIn::GetContextCounters(0).refusedCalls, refused + 3);
  // A refused batch starts the dispatcher afresh.
  badSlot.AddDispatch(0, 1, 1, 1);
  EXPECT_EQ(badSlot.DispatchAll(draw), 0);

  // Structure counts copy only from structures, to a word inside the buffer.
  EXPECT_EQ(pool->CopyStructureCount(draw, drawArgs, 16, particles[0]), 0);
  // drawArgs has 20 bytes, so 16 is the offset of its last whole word. 20 lies past the end, 2 is
  // not on a word boundary, dispatchArgs holds no structures to count, and kNone names no
  // destination.
  EXPECT_EQ(pool->CopyStructureCount(draw, drawArgs, 20, particles[0]), -1);
  EXPECT_EQ(pool->CopyStructureCount(draw, drawArgs, 2, particles[0]), -1);
  EXPECT_EQ(pool->CopyStructureCount(draw, drawArgs, 4, dispatchArgs), -1);
  EXPECT_EQ(pool->CopyStructureCount(draw, kNone, 4, particles[0]), -1);
  // The three entries are the first batch, the batch from badSlot after its refusal, and the one
  // accepted count copy. The refused calls added none.
  EXPECT_EQ(log.size(), logged + 3);
  gdc->EndCommandBuffer();
}

TEST_F(EngineFixture, CommandsThatCannotRunAreCounted) {
  MakeBuffers();
  const Qo::StandIn::ExecutionCounters before = Qo::StandIn::GetExecutionCounters();
  // Without a device, then with one but an unknown compute shader, then a removed buffer.
  auto record = [&](int32_t shader) {
    // Recording succeeds whatever the shader index is, since DispatchAll does not look the program
    // up. The failure shows in the counters once the commands are played.
    gdc->BeginCommandBuffer();
    EmComputeBatchDispatcher dispatcher;
    dispatcher.AddRWGenericBuffer(0, Qo::GE::kGenericBufferStructures, particles[0], 0);
    dispatcher.AddDispatch(shader, 1, 1, 1);
    EXPECT_EQ(dispatcher.DispatchAll(draw), 0);
    gdc->EndCommandBuffer();
    Qo::GE::Engine::GetInstance()->Playback();
  };
  record(0);
  ASSERT_TRUE(Qo::GE::Engine::GetInstance()->AttachNativeDevice(device.Get(), context.Get()));
  // -1 is what GetIndex gives for an unknown name, and 9 is past the four registered programs.
  record(-1);
  record(9);
  // This also sets particles[0] to kNone, so the dispatch below names its buffer by a number that
  // is not in the pool.
  pool->SafeRemove(particles[0]);
  gdc->BeginCommandBuffer();
  EmComputeBatchDispatcher dispatcher;
  dispatcher.AddRWGenericBuffer(0, Qo::GE::kGenericBufferStructures, 12345, 0);
  dispatcher.AddDispatch(0, 1, 1, 1);
  EXPECT_EQ(dispatcher.DispatchAll(draw), 0);
  gdc->EndCommandBuffer();
  Qo::GE::Engine::GetInstance()->Playback();
  const Qo::StandIn::ExecutionCounters after = Qo::StandIn::GetExecutionCounters();
  EXPECT_EQ(after.computeWithoutDevice - before.computeWithoutDevice, 1u);
  // The three are shader -1, shader 9 and the buffer id that finds nothing. The batch played
  // without a device has its own counter.
  EXPECT_EQ(after.refusedCompute - before.refusedCompute, 3u);
  EXPECT_EQ(after.computeRun, before.computeRun);
}

TEST_F(EngineFixture, RectDrawsAParticleThroughTheEngine) {
  ASSERT_TRUE(Qo::GE::Engine::GetInstance()->AttachNativeDevice(device.Get(), context.Get()));
  MakeBuffers();
  // One particle placed exactly, as in the device's own draw test.
  EmitBlock block = MakeEmitBlock(1, 9, 0.0f, 2.0f);
  block.directionRange = 0.0f;
  // The two positions add up to (3.3, -2.2, 0.5). The world translation set below moves that to
  // (3.8, -1.2, 0.5), the centre used for the expected square.
  block.basePosition[0] = 3.0f, block.basePosition[1] = -2.0f, block.basePosition[2] = 0.25f;
  block.position[0] = 0.3f, block.position[1] = -0.2f, block.position[2] = 0.25f;
  block.size = 6.5f;
  block.colour[0] = 0.2f, block.colour[1] = 0.6f, block.colour[2] = 1.0f;
  // A particle is not aged in the step that emits it, so it is drawn at age 0. The step also
  // leaves an instance count of 1 in drawArgs for the draw below.
  Step({{Shape::kSphere, block}}, MakeUpdateBlock(kStep), true);
  ASSERT_EQ(LiveCount(), 1u);

  constexpr int kSize = 32;
  // Starts at a value other than success, so the check passes only if CreateAddCanvas writes 0.
  Qo::Eva::EmResult result = 1;
  Qo::Eva::EmCanvasPortfolio* canvases = Qo::Eva::EmCanvasPortfolio::GetInstance();
  const uint32_t canvas = canvases->CreateAddCanvas({0, 0, 0, kSize, kSize, {}}, result);
  ASSERT_EQ(result, 0);
  // The particle system's quad and strip.
  const float quad[20] = {-0.5f, 0.5f, 0, 0, 0, -0.5f, -0.5f, 0, 0, 1, 0.5f, 0.5f, 0, 1, 0, 0.5f, -0.5f, 0, 1, 1};
  // The vertices run upper left, lower left, upper right, lower right, so these four indices form
  // the two triangles of a strip. Their number matches the index count of 4 in the draw arguments.
  const uint16_t indices[4] = {0, 1, 2, 3};
  uint32_t vb = Qo::Eva::EmVertexBufferMemoryPool::GetInstance()->CreateAddVB(4, 20, quad, 0, 0);
  uint32_t ib = Qo::Eva::EmIndexBufferMemoryPool::GetInstance()->CreateAddIB(4, indices, 0, 0);
  ASSERT_NE(vb, kNone);
  ASSERT_NE(ib, kNone);

  // Camera: view identity, projection 1/16 in x and y (a unit is a pixel); world translation
  // (0.5, 1, 0) in the world matrix's fourth row.
  Qo::Eva::EmMatrix projection = Qo::Eva::EmMathConst::mIdentity, world = Qo::Eva::EmMathConst::mIdentity;
  projection.m[0][0] = projection.m[1][1] = 1.0f / 16.0f;
  // Depth 0.5 becomes 0.25, which lies inside the viewport's range of 0 to 1.
  projection.m[2][2] = 0.5f;
  world.m[3][0] = 0.5f, world.m[3][1] = 1.0f;
  Qo::Eva::EmShaderContext* shader = draw->GetShaderContext();
  shader->SetViewMatrix(Qo::Eva::EmMathConst::mIdentity);
  Qo::StandIn::SetShaderCamera(*shader, projection, 0.1f, 1000.0f);
  shader->SetWorldMatrix(world);

  gdc->BeginCommandBuffer();
  canvases->SetRenderTarget(draw, 0, canvas);
  canvases->SetDepthStencil(draw, 0);
  gdc->SetViewport({0, 0, kSize, kSize, 0.0f, 1.0f});
  gdc->ClearBuffer(0x0F, 0x00000000u, 1.0f, 0);
  gdc->SetBlendState(0, 0x06250625);
  gdc->SetCullMode(0);
  const int32_t technique = Qo::Eva::EmTechniqueContainer::GetInstance()->GetIndex("GPUParticleRenderRect");
  ASSERT_EQ(Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(draw, technique), 0);
  ASSERT_EQ(Qo::Eva::EmVsDeclContainer::GetInstance()->ApplyVertexDeclaration(draw, 2, -1), 0);
  ASSERT_EQ(Qo::Eva::EmVertexBufferMemoryPool::GetInstance()->SetVertexBuffer(draw, vb), 0);
  ASSERT_EQ(Qo::Eva::EmIndexBufferMemoryPool::GetInstance()->SetIndexBuffer(draw, ib), 0);
  // Binds the buffer that Step has just filled; the indirect draw takes its number of instances
  // from drawArgs.
  ASSERT_EQ(pool->SetGenericBuffer(draw, 0, 0, Qo::GE::kGenericBufferStructures, particles[current]), 0);
  gdc->DrawIndexedInstancedIndirectPrimitive(5, pool->GetGenericBuffer(drawArgs), 0);
  // Read before Playback, because the draw runs there and not where it is recorded.
  const Qo::StandIn::ExecutionCounters before = Qo::StandIn::GetExecutionCounters();
  gdc->EndCommandBuffer();
  Qo::GE::Engine::GetInstance()->Playback();
  EXPECT_EQ(Qo::StandIn::GetExecutionCounters().shadedDraws - before.shadedDraws, 1u);

  // Read the canvas back through a staging copy.
  ID3D11Texture2D* texture = canvases->GetCanvas(canvas)->GetTexture();
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  // The description is taken from the canvas so that size and format match for CopyResource. A
  // staging texture allows no bind flags, so those are cleared.
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  Com<ID3D11Texture2D> staging;
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
  context->CopyResource(staging.Get(), texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  ASSERT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  std::vector<uint8_t> pixels(kSize * kSize * 4);
  // Copied row by row, since the mapped row pitch may be larger than the 128 bytes of a row.
  for (int y = 0; y < kSize; ++y) {
    std::memcpy(&pixels[y * kSize * 4], static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch, kSize * 4);
  }
  context->Unmap(staging.Get(), 0);
  testimage::WritePng("engine_rect_one_particle", pixels, kSize, kSize, 8);
  // The square of side 6.5 around (3.8, -1.2) in pixel units from the centre; opaque (age 0).
  const float x0 = 16.55f, x1 = 23.05f, y0 = 13.95f, y1 = 20.45f;
  // The colour times 255: 0.2 gives 51, 0.6 gives 153 and 1.0 gives 255. The edges above are the
  // centre plus and minus 3.25 from the middle at 16, with y turned downwards: 16 + 3.8 - 3.25 =
  // 16.55 and 16 + 1.2 - 3.25 = 13.95.
  const int expected[4] = {51, 153, 255, 255};
  int covered = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // A pixel is covered when its centre lies in the square. In x the centres 17.5 to 22.5 do,
      // while 16.5 falls just outside the edge at 16.55.
      const float cx = x + 0.5f, cy = y + 0.5f;
      const bool inside = cx > x0 && cx < x1 && cy > y0 && cy < y1;
      covered += inside;
      for (int c = 0; c < 4; ++c) {
        EXPECT_LE(std::abs(pixels[(y * kSize + x) * 4 + c] - (inside ? expected[c] : 0)), 1)
            << "pixel " << x << ", " << y << " channel " << c;
      }
    }
  }
  // Six columns (17 to 22) by six rows (14 to 19). This counts the predicted pixels and so guards
  // the edges used above; the image itself is checked in the loop.
  EXPECT_EQ(covered, 36);
  Qo::Eva::EmVertexBufferMemoryPool::GetInstance()->SafeRemove(vb);
  Qo::Eva::EmIndexBufferMemoryPool::GetInstance()->SafeRemove(ib);
}

TEST_F(EngineFixture, StreamPoolsRefuseWhatTheyCannotHold) {
  Qo::Eva::EmVertexBufferMemoryPool* vertices = Qo::Eva::EmVertexBufferMemoryPool::GetInstance();
  Qo::Eva::EmIndexBufferMemoryPool* indices = Qo::Eva::EmIndexBufferMemoryPool::GetInstance();
  const uint32_t words[4] = {1, 2, 3, 4};
  EXPECT_EQ(vertices->CreateAddVB(4, 20, nullptr, 0, 0), kNone);
  EXPECT_EQ(vertices->CreateAddVB(0, 20, words, 0, 0), kNone);
  EXPECT_EQ(vertices->CreateAddVB(4, 0, words, 0, 0), kNone);
  // The product is 2^32, which would wrap to 0 in 32 bits. The refusal has to come before any
  // copy, because `words` holds just 16 bytes.
  EXPECT_EQ(vertices->CreateAddVB(0x10000, 0x10000, words, 0, 0), kNone);  // 4 GiB, never read
  EXPECT_EQ(indices->CreateAddIB(4, nullptr, 0, 0), kNone);
  // The third argument picks the index width: 0 is used for 16-bit indices and 1 gives 4 bytes,
  // while 2 is refused.
  EXPECT_EQ(indices->CreateAddIB(4, words, 2, 0), kNone);
  uint32_t vb = vertices->CreateAddVB(2, 8, words, 0, 0);
  uint32_t ib = indices->CreateAddIB(2, words, 1, 0);
  uint32_t stride = 0, width = 0;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(vertices->GetData(vb, stride, bytes));
  EXPECT_EQ(stride, 8u);
  EXPECT_EQ(std::memcmp(bytes.data(), words, 16), 0);
  ASSERT_TRUE(indices->GetData(ib, width, bytes));
  EXPECT_EQ(width, 4u);
  // Two indices of 4 bytes. The vector still held the 16 vertex bytes, so this also shows that
  // GetData replaces the contents and does not append.
  EXPECT_EQ(bytes.size(), 8u);

  gdc->BeginCommandBuffer();
  const uint64_t refused = Qo::StandIn::GetContextCounters(0).refusedCalls;
  EXPECT_EQ(vertices->SetVertexBuffer(draw, vb + 1000), -1);
  EXPECT_EQ(indices->SetIndexBuffer(nullptr, ib), -1);
  EXPECT_EQ(vertices->SetVertexBuffer(draw, vb), 0);
  EXPECT_EQ(gdc->GetStateShadow().vertexBuffer, vb);
  // Just the unknown vertex buffer id is counted here; the null context of the index call has no
  // counter to raise.
  EXPECT_EQ(Qo::StandIn::GetContextCounters(0).refusedCalls, refused + 1);
  gdc->EndCommandBuffer();
  vertices->SafeRemove(vb);
  indices->SafeRemove(ib);
  EXPECT_EQ(vb, kNone);
  EXPECT_FALSE(indices->GetData(ib, width, bytes));
}

// The draw is recorded with the id of its argument buffer. A null buffer and an offset that is not
// a multiple of 4 add nothing to the log.
TEST_F(EngineFixture, IndirectPrimitivesAreRecordedWithTheirArgumentBuffer) {
  MakeBuffers();
  gdc->BeginCommandBuffer();
  const size_t logged = Qo::StandIn::GetCommandLog(0).size();
  const Qo::GE::GenericBuffer* arguments = pool->GetGenericBuffer(drawArgs);
  gdc->DrawIndexedInstancedIndirectPrimitive(5, arguments, 0);
  gdc->DrawIndexedInstancedIndirectPrimitive(5, nullptr, 0);
  gdc->DrawIndexedInstancedIndirectPrimitive(5, arguments, 2);
  const auto& log = Qo::StandIn::GetCommandLog(0);
  ASSERT_EQ(log.size(), logged + 1);
  EXPECT_EQ(log.back().opcode, Qo::Eva::Opcode::DrawIndexedInstancedIndirectPrimitive);
  EXPECT_EQ(log.back().i[0], 5);
  EXPECT_EQ(log.back().i[1], drawArgs);
  EXPECT_EQ(log.back().i[2], 0);
  // The simulator reports it as a draw; with no technique applied there is no program to draw
  // it with.
  ASSERT_TRUE(Qo::GE::Engine::GetInstance()->AttachNativeDevice(device.Get(), context.Get()));
  // The device is attached after the recording and before the playback, which is enough: the
  // buffer is found by its id when the command runs.
  const Qo::StandIn::ExecutionCounters before = Qo::StandIn::GetExecutionCounters();
  gdc->EndCommandBuffer();
  Qo::GE::Engine::GetInstance()->Playback();
  EXPECT_EQ(Qo::StandIn::GetExecutionCounters().unshadedDraws - before.unshadedDraws, 1u);
}

}  // namespace
}  // namespace particles
