/*
 * Simulates and draws particles that live in GPU buffers, while the CPU supplies constants and
 * small argument blocks. Each run of the update task takes at most one fixed step, swaps the two
 * particle buffers and issues the emit, setup and update dispatches that fill the current one. The
 * render task then draws one quad per particle, with an instance count that was copied on the GPU.
 * Requests to step, reset or skip a draw are flags that the next update or draw consumes. Both
 * tasks do nothing until Initialize has completed, and the client at the end forwards to the
 * single interface instance.
 */
#include "massptcl/MassiveParticlesInterface.h"

#include <cstring>
#include <new>

#include "qocore/Compute.h"
#include "qocore/Draw.h"
#include "qocore/Framework.h"
#include "qocore/GeDevice.h"
#include "qocore/Heap.h"
#include "qocore/ShaderContext.h"
#include "qocore/Technique.h"
#include "qocore/Types.h"
#include "renderpass/framework/CommonRenderSettings.h"

namespace Qo::MassPtcl {

namespace {

using Qo::Eva::EmComputeBatchDispatcher;
using Qo::Eva::EmGenericBufferMemoryPool;

constexpr uint32_t kKeepCounter = EmComputeBatchDispatcher::kKeepCounter;
// Where the particle count stands in the draw arguments (indices per instance, then instances).
constexpr uint32_t kCountOffset = 4;
constexpr uint32_t kParticleStride = 80;
// Emission counts are divided by this and rounded up to whole groups, so it has to agree with the
// group size of the emission shaders.
constexpr uint32_t kThreadsPerGroup = 64;
constexpr Qo::GE::Blend kParticleBlend = 0x06250625u;
constexpr Qo::GE::Blend kRenderTaskBlend = 0x01220122u;
constexpr float kColourScale = 0.003921569f;  // 1 / 255

// The unit quad: position x, y, z and texture u, v, drawn as a four-index strip.
float quadVertices[4][5];
constexpr float kQuadVertices[4][5] = {{-0.5f, 0.5f, 0.0f, 0.0f, 0.0f},
                                       {-0.5f, -0.5f, 0.0f, 0.0f, 1.0f},
                                       {0.5f, 0.5f, 0.0f, 1.0f, 0.0f},
                                       {0.5f, -0.5f, 0.0f, 1.0f, 1.0f}};
// Top left, bottom left, top right, bottom right: the strip's two triangles share the diagonal
// between vertices 1 and 2.
constexpr uint16_t kQuadIndices[4] = {0, 1, 2, 3};

// The position here is the preset index that callers pass. kPresetMakers has to keep the same
// order and length, because Initialize pairs the two tables position by position.
constexpr const char* kPresetNames[] = {"EmberParticles", "Welding",   "Friction",       "Snowfall",
                                        "ConfettiFall",   "Explosion", "EnergyEmission", "Fireball"};
// The position is the emission type index, so 0 is Sphere and 1 is Cylinder. The first name is
// what presets and callers ask for, the second is looked up among the compute shaders.
constexpr std::pair<const char*, const char*> kEmissionTypes[] = {{"Sphere", "GPUParticleEmitSphere_CS"},
                                                                  {"Cylinder", "GPUParticleEmitCylinder_CS"}};
constexpr std::pair<const char*, const char*> kRenderTypes[] = {{"Rect", "GPUParticleRenderRect"},
                                                                {"Round", "GPUParticleRenderRound"},
                                                                {"RoundFade", "GPUParticleRenderRoundFade"},
                                                                {"Line", "GPUParticleRenderLine"},
                                                                {"Confetti", "GPUParticleRenderConfetti"}};

// These two are handed out by reference when there is no preset or no interface to ask, so they
// need static lifetime.
const PresetControlParam kNoControlParam{};
const Qo::Vector4 kNoTranslation{};

// Gives each preset class a plain function of one signature, so that the table below can hold them
// all.
template <typename T>
ParticlePresetBase* makePreset() {
  return new (nullptr, -1, nullptr) T();
}
ParticlePresetBase* (*const kPresetMakers[])() = {makePreset<PresetEmberParticles>, makePreset<PresetWelding>,
                                                  makePreset<PresetFriction>,       makePreset<PresetSnowfall>,
                                                  makePreset<PresetConfettiFall>,   makePreset<PresetExplosion>,
                                                  makePreset<PresetEnergyEmission>, makePreset<PresetFireball>};

// Creates a buffer in the pool and returns its id. The argument buffers pass stride and count 0
// and are bound as words; the particle buffers pass a real stride and count and are bound as
// structures.
uint32_t makeGenericBuffer(uint32_t bytes, uint32_t flags, const void* initial, uint32_t stride, uint32_t count) {
  Qo::GE::GenericBufferCreationDesc desc;
  desc.byteSize = bytes;
  desc.flags = flags;
  desc.format = Qo::GE::ResourceDataFormat{};
  desc.initialData = initial;
  desc.reserved = 0;
  desc.stride = stride;
  desc.count = count;
  return EmGenericBufferMemoryPool::GetInstance()->CreateAddGB(desc);
}

// The position of the first entry named exactly `name`; the list's size when there is none.
template <typename List>
uint32_t findByName(const List& list, const char* name) {
  // Comparing a std::string with a null pointer is undefined, so a null name is answered as not
  // found before the loop.
  if (name == nullptr) return static_cast<uint32_t>(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].second == name) return static_cast<uint32_t>(i);
  }
  return static_cast<uint32_t>(list.size());
}

void copy3(float* to, const Qo::Vector4& v) {
  to[0] = v.x;
  to[1] = v.y;
  to[2] = v.z;
}

// Gathers one emitter's settings into the constant block that its own emit dispatch reads. Fields
// not set here stay zero through the value initialisation.
EmitConstants makeEmitConstants(const ParticleEmitter& e) {
  EmitConstants b{};
  copy3(b.initialVelocity, e.GetInitialVelocity());
  b.emissionNum = e.GetEmissionNum();
  b.lifetime = e.GetLifetimeSec();
  b.emissionRadius = e.GetEmissionRadius();
  b.emissionDirRange = e.GetEmissionDirRange();
  b.emissionRandomSeed = e.GetEmissionRandomSeed();
  const Qo::Vector4& area = e.GetEmissionArea();
  b.emissionArea[0] = area.x, b.emissionArea[1] = area.y, b.emissionArea[2] = area.z, b.emissionArea[3] = area.w;
  const Qo::Eva::EmColor32 c = e.GetColor();
  // The packed colour holds the first channel in bits 16 to 23, the second in 8 to 15 and the
  // third in 0 to 7; the top byte is not used. For example, 0x00FF8000 gives about 1.0, 0.502 and
  // 0.0.
  b.colour[0] = static_cast<float>((c >> 16) & 0xFFu) * kColourScale;
  b.colour[1] = static_cast<float>((c >> 8) & 0xFFu) * kColourScale;
  b.colour[2] = static_cast<float>(c & 0xFFu) * kColourScale;
  b.glareColorCoeff = e.GetGlareColorCoeff();
  copy3(b.emissionPosition, e.GetEmissionPosition());
  b.size = e.GetSize();
  copy3(b.basePosition, e.GetBasePosition());
  b.resistance = e.GetResistance();
  return b;
}

// Gathers the manager's forces for the update dispatch. `emitted` is the number of particles this
// step's emit dispatches were asked for, which have already claimed room in the current buffer.
UpdateConstants makeUpdateConstants(const ParticleManager& m, uint32_t emitted) {
  UpdateConstants b{};
  copy3(b.gravity, m.GetGravity());
  b.elapsedTime = m.GetElapsedTime();
  // The room left for particles carried over from the previous buffer. It cannot wrap below zero,
  // because the emission loop never lets `emitted` pass the maximum.
  b.capacity = MassiveParticlesInterface::c_max_particle_num - emitted;
  b.flowVelocity = m.GetFlowVelocity();
  b.flowAttenuationStart = m.GetFlowAttenuationStart();
  b.flowAttenuationEnd = m.GetFlowAttenuationEnd();
  copy3(b.curlScale, m.GetCurlScale());
  // Two values share one word: octaves in the high half, wavelength in the low half. Octaves 4 and
  // wavelength 128 pack to 0x00040080; a wavelength above 65535 would spill into the octaves.
  b.curlOctavesWavelength = (static_cast<uint32_t>(m.GetCurlOctaves()) << 16) | m.GetCurlWavelength();
  copy3(b.curlOffset, m.GetCurlOffset());
  b.curlPersistence = m.GetCurlPersistence();
  b.countOffset = kCountOffset;
  return b;
}

Qo::Eva::EmDrawContext* drawContext0() { return Qo::Eva::EmDraw::GetInstance()->GetContext(0); }

}  // namespace

// ---- life cycle ----

MassiveParticlesInterface::MassiveParticlesInterface()
    : manager(new ParticleManager()), client(new (nullptr, -1, nullptr) MassiveParticlesClient()) {}

// Finalize comes first because it still needs the manager to release the emitters.
MassiveParticlesInterface::~MassiveParticlesInterface() {
  Finalize();
  if (client != nullptr) {
    // The client is destroyed by an explicit destructor call and its block is then returned to the
    // engine heap, in place of a delete expression.
    client->~MassiveParticlesClient();
    Qo::HeapFree(client);
    client = nullptr;
  }
  delete manager;
  manager = nullptr;
}

// Builds the GPU buffers, looks up shaders and techniques, and fills the preset and type lists. It
// may be called again: it starts by tearing down the previous set, which also invalidates client
// handles given out earlier.
void MassiveParticlesInterface::Initialize() {
  Finalize();
  // Without its manager (the engine heap had no block for it) the system stays uninitialised.
  if (manager == nullptr) return;

  std::memcpy(quadVertices, kQuadVertices, sizeof(quadVertices));
  quadVertexBuffer =
      Qo::Eva::EmVertexBufferMemoryPool::GetInstance()->CreateAddVB(4, sizeof(quadVertices[0]), quadVertices, 0, 0);
  quadIndexBuffer = Qo::Eva::EmIndexBufferMemoryPool::GetInstance()->CreateAddIB(4, kQuadIndices, 0, 0);
  // Zero groups in each direction, so an indirect dispatch from this buffer runs nothing until the
  // setup shader has written it.
  const uint32_t dispatchInitial[3] = {0, 0, 0};
  // Four indices per instance and zero instances: a draw before the first step shows nothing.
  const uint32_t drawInitial[5] = {4, 0, 0, 0, 0};
  dispatchArgumentBuffer = makeGenericBuffer(12, 0x1004200, dispatchInitial, 0, 0);
  drawArgumentBuffer = makeGenericBuffer(20, 0x4200, drawInitial, 0, 0);
  // Holds the same initial arguments but is not written afterwards, so its particle count stays 0.
  // A reset step reads it in place of drawArgumentBuffer.
  resetDrawArgumentBuffer = makeGenericBuffer(20, 0x4200, drawInitial, 0, 0);
  // Two buffers of equal size, one read and one filled in each step. They start without initial
  // data, which is why the first step has to be a reset.
  for (uint32_t& id : particleBuffers) {
    id = makeGenericBuffer(c_max_particle_num * kParticleStride, 0x1001400, nullptr, kParticleStride,
                           c_max_particle_num);
  }
  const Qo::Eva::EmCsContainer* shaders = Qo::Eva::EmCsContainer::GetInstance();
  setupShader = shaders->GetIndex("GPUParticleSetupUpdateArg_CS");
  updateShader = shaders->GetIndex("GPUParticleUpdate_CS");
  beforeRenderHook = nullptr;
  afterRenderHook = nullptr;

  manager->SetFlowVelocity(5.0f);
  manager->SetFlowAttenuation(0.0f, 5.0f);
  manager->SetCurlParameter({1.0f, 1.0f, 1.0f, 0.0f}, {0.0f, -100.0f, 0.0f, 0.0f}, 4, 128, 1.0f);
  manager->SetGravity({0.0f, 0.0f, 0.0f, 0.0f});

  for (size_t i = 0; i < std::size(kPresetNames); ++i) {
    // A preset the engine heap had no block for leaves its slot empty, so that every other preset
    // keeps the index the preset table gives it.
    presets.emplace_back(kPresetMakers[i](), kPresetNames[i]);
  }
  for (auto& entry : presets) {
    if (entry.first != nullptr) entry.first->Setup();
  }
  // The preset and type names have to be listed before a preset is enabled, since SetPreset
  // resolves the preset's type names against these lists.
  for (const auto& [name, shader] : kEmissionTypes) emissionTypes.emplace_back(shaders->GetIndex(shader), name);
  Qo::Eva::EmTechniqueContainer* techniques = Qo::Eva::EmTechniqueContainer::GetInstance();
  for (const auto& [name, technique] : kRenderTypes) renderTypes.emplace_back(techniques->GetIndex(technique), name);

  activity = PARTICLE_ACTIVITY_SIMULATE;
  // Starts with no preset enabled; a caller has to pick one before any preset is updated.
  SetPreset(0, 0);
  // Makes the first update a reset, so that no particle is read from the buffers that have just
  // been created.
  resetRequested = 1;
  // Set last, because both task procedures test this flag before they touch the buffers and lists
  // built above.
  initialized = 1;
}

// Releases what Initialize made and leaves the object ready for another Initialize. The flag is
// cleared first, so that a task procedure that starts afterwards returns at once.
void MassiveParticlesInterface::Finalize() {
  initialized = 0;
  {
    // The monitor guards the handles only, so it is held just for this block. From here GetClient
    // answers null for every handle given out before.
    Qo::MonitorLock lock(monitor);
    clientHandle = kNoClient;
    releasedClientHandle = kNoClient;
  }
  activity = PARTICLE_ACTIVITY_FROZEN;
  if (manager != nullptr) manager->ReleaseAllEmitters();
  emissionTypes.clear();
  emissionTypes.shrink_to_fit();
  renderTypes.clear();
  renderTypes.shrink_to_fit();
  // Empty slots hold null, and deleting null does nothing.
  for (auto& entry : presets) delete entry.first;
  presets.clear();
  presets.shrink_to_fit();
  EmGenericBufferMemoryPool* buffers = EmGenericBufferMemoryPool::GetInstance();
  buffers->SafeRemove(particleBuffers[1]);
  buffers->SafeRemove(particleBuffers[0]);
  buffers->SafeRemove(resetDrawArgumentBuffer);
  buffers->SafeRemove(drawArgumentBuffer);
  buffers->SafeRemove(dispatchArgumentBuffer);
  Qo::Eva::EmIndexBufferMemoryPool::GetInstance()->SafeRemove(quadIndexBuffer);
  Qo::Eva::EmVertexBufferMemoryPool::GetInstance()->SafeRemove(quadVertexBuffer);
}

MassiveParticlesInterface::Resources MassiveParticlesInterface::GetResources() const {
  return {quadVertexBuffer,
          quadIndexBuffer,
          dispatchArgumentBuffer,
          drawArgumentBuffer,
          resetDrawArgumentBuffer,
          {particleBuffers[0], particleBuffers[1]},
          setupShader,
          updateShader};
}

// ---- clients ----

uint64_t MassiveParticlesInterface::allocClientHandle() {
  // There is a single client slot: while it is taken, further requests get kNoClient.
  if (clientHandle != kNoClient) return kNoClient;
  // A released slot comes back under its advanced handle, so the previous owner's handle no longer
  // matches.
  if (releasedClientHandle != kNoClient) {
    clientHandle = releasedClientHandle;
    releasedClientHandle = kNoClient;
  } else {
    clientHandle = kFirstClientHandle;
  }
  return clientHandle;
}

void MassiveParticlesInterface::releaseClientHandle(uint64_t handle) {
  // A stale handle, or one from another owner, leaves the current client in place.
  if (handle != clientHandle) return;
  // The high half of a handle is a generation and the low half stays as it is. Releasing
  // 0x0000000100000005 stores 0x0000000200000005 for the next client.
  releasedClientHandle = (((handle >> 32) + 1) << 32) | (handle & 0xFFFFFFFFu);
  clientHandle = kNoClient;
}

// Also forgets the advanced handle, so the numbering starts again from kFirstClientHandle.
void MassiveParticlesInterface::releaseAllClientHandles() {
  clientHandle = kNoClient;
  releasedClientHandle = kNoClient;
}

uint64_t MassiveParticlesInterface::CreateClient() {
  Qo::MonitorLock lock(monitor);
  const uint64_t handle = allocClientHandle();
  // GetClient takes the monitor again while it is already held here, so the monitor has to be
  // re-entrant. When the slot was taken the handle is kNoClient, GetClient gives null and nothing
  // is initialised.
  if (MassiveParticlesClient* c = GetClient(handle)) c->Initialize();
  return handle;
}

MassiveParticlesClient* MassiveParticlesInterface::GetClient(uint64_t handle) {
  Qo::MonitorLock lock(monitor);
  // The test against kNoClient matters when no client exists: clientHandle is then kNoClient too,
  // and equality alone would hand the client out.
  return handle != kNoClient && handle == clientHandle ? client : nullptr;
}

void MassiveParticlesInterface::ReleaseClient(uint64_t handle) {
  Qo::MonitorLock lock(monitor);
  // Has to come before the handle is released, since GetClient would no longer recognise it
  // afterwards.
  if (MassiveParticlesClient* c = GetClient(handle)) c->Finalize();
  releaseClientHandle(handle);
}

void MassiveParticlesInterface::ReleaseAllClients() {
  Qo::MonitorLock lock(monitor);
  releaseAllClientHandles();
}

// ---- presets and types ----

const char* MassiveParticlesInterface::GetPresetName(unsigned int index) const {
  // The pointer is into the list's own string, so it is good only until Finalize clears the
  // presets.
  return presetAt(index) != nullptr ? presets[index].second.c_str() : nullptr;
}

ParticlePresetBase* MassiveParticlesInterface::GetPreset(unsigned int index) const {
  return presetAt(index);
}

// An index past the list would make the next update run a preset that does not exist: such a
// call is refused whole, before the current preset is ended.
void MassiveParticlesInterface::SetPreset(int enable, unsigned int index) {
  if (enable != 0 && presetAt(index) == nullptr) return;
  // The end callback runs whether the call disables, switches or picks the same preset again. It
  // must run before presetIndex changes, or the wrong preset would be ended.
  if (ParticlePresetBase* current = presetAt(presetIndex)) current->CallEndCallback(manager);
  if (enable == 0) {
    presetEnabled = 0;
    return;
  }
  presetEnabled = 1;
  presetIndex = index;
  ParticlePresetBase* preset = presets[index].first;
  const uint32_t emission = findByName(emissionTypes, preset->GetEmissionTypeName());
  // A type name that is not in the list leaves the previous type selected; the same holds for the
  // render type below.
  if (emission < emissionTypes.size()) emissionTypeIndex = emission;
  const uint32_t render = findByName(renderTypes, preset->GetRenderTypeName());
  if (render < renderTypes.size()) renderTypeIndex = render;
}

void MassiveParticlesInterface::RestartPreset() {
  // Acts on the selected preset even while presets are disabled, since only presetIndex is looked
  // at.
  if (ParticlePresetBase* current = presetAt(presetIndex)) current->Restart(manager);
}

int MassiveParticlesInterface::IsPresetEnd(unsigned int index) const {
  const ParticlePresetBase* preset = presetAt(index);
  // A missing preset counts as ended, and below as not repeating, so a caller waiting for the end
  // is not left waiting.
  return preset != nullptr ? preset->IsEnd() : 1;
}

int MassiveParticlesInterface::IsPresetRepeat(unsigned int index) const {
  const ParticlePresetBase* preset = presetAt(index);
  return preset != nullptr ? preset->IsRepeat() : 0;
}

void MassiveParticlesInterface::SetPresetControlParam(const PresetControlParam& param) {
  if (ParticlePresetBase* current = presetAt(presetIndex)) current->SetControlParam(param);
}

const PresetControlParam& MassiveParticlesInterface::GetPresetControlParam() const {
  ParticlePresetBase* current = presetAt(presetIndex);
  return current != nullptr ? current->GetControlParam() : kNoControlParam;
}

// Indices and names outside the lists are refused and the previous type stays: the next step
// or draw would otherwise read past the list.
void MassiveParticlesInterface::SetEmissionType(unsigned int index) {
  if (index < emissionTypes.size()) emissionTypeIndex = index;
}
// An unknown name becomes the list's size, which the overload by index refuses.
void MassiveParticlesInterface::SetEmissionType(const char* name) { SetEmissionType(findByName(emissionTypes, name)); }
const char* MassiveParticlesInterface::GetEmissionTypeName(unsigned int index) const {
  return index < emissionTypes.size() ? emissionTypes[index].second.c_str() : nullptr;
}
void MassiveParticlesInterface::SetRenderType(unsigned int index) {
  if (index < renderTypes.size()) renderTypeIndex = index;
}
void MassiveParticlesInterface::SetRenderType(const char* name) { SetRenderType(findByName(renderTypes, name)); }
const char* MassiveParticlesInterface::GetRenderTypeName(unsigned int index) const {
  return index < renderTypes.size() ? renderTypes[index].second.c_str() : nullptr;
}

// ---- the step ----

void MassiveParticlesInterface::update() {
  // Returns before any request is consumed, so a pending reset or step is still there when the
  // particles are enabled again.
  if (common_render_settings::GetMassiveParticlesEnabled() == 0) return;
  // Latches the request for this step: dispatchPtclUpdate reads `resetting` later in the same
  // task, while a new request waits for the next update.
  resetting = resetRequested != 0 ? 1 : 0;
  resetRequested = 0;
  if (resetting != 0) manager->ResetState();
  const float frameTime = Qo::Afx::IFramework::GetInstance()->GetFrameTimer()->GetElapsedTime();
  // Taking all requests at once means that three requests since the last update still give one
  // step, not three.
  const int32_t requests = updateRequests.exchange(0);
  // The step has a fixed length whatever the frame time; the frame time only decides whether there
  // is a step, so a stopped timer freezes the particles.
  const float dt = frameTime > 0.0f && requests != 0 ? kStepSeconds : 0.0f;
  // Presets advance only at activity levels above SIMULATE. They run before the manager's update,
  // so what they change on the manager is in place for this step's constants.
  if (presetEnabled != 0 && activity > PARTICLE_ACTIVITY_SIMULATE) {
    if (ParticlePresetBase* current = presetAt(presetIndex)) current->update(manager, dt);
  }
  manager->Update(dt);
  // Decided from the manager's elapsed time after its update, not from dt directly.
  stepTaken = manager->GetElapsedTime() > 0.0f && activity != PARTICLE_ACTIVITY_FROZEN ? 1 : 0;
  // The buffer filled last time becomes the source and the other one the target. Without a step
  // they stay put, so render keeps drawing the same particles.
  if (stepTaken != 0) currentBuffer = 1 - currentBuffer;
}

// Issues one step in a fixed order: emit into the current buffer, work out the indirect arguments,
// carry the previous particles over, then store the new count for the draw and for the next step.
void MassiveParticlesInterface::dispatchPtclUpdate() {
  // With neither a step nor a reset, the buffers and the stored count stay as they are and the
  // last particles are drawn again.
  if (stepTaken == 0 && resetting == 0) return;
  Qo::Eva::EmDrawContext* context = drawContext0();
  EmComputeBatchDispatcher dispatcher;
  const uint32_t cur = particleBuffers[currentBuffer];
  const uint32_t prev = particleBuffers[1 - currentBuffer];
  // Normally the draw arguments still hold the count of the previous buffer, stored at the end of
  // the last step. On a reset, the zero count and the zeroed counter below make the old particles
  // vanish.
  const uint32_t argumentSource = resetting != 0 ? resetDrawArgumentBuffer : drawArgumentBuffer;
  const uint32_t previousCounter = resetting != 0 ? 0 : kKeepCounter;

  uint64_t emitted = 0;
  bool dispatched = false;
  EmitConstants* blocks = nullptr;
  if (activity >= PARTICLE_ACTIVITY_EMIT && emissionTypeIndex < emissionTypes.size()) {
    const auto [first, last] = manager->EnumerateEmitters();
    const size_t entries = static_cast<size_t>(std::distance(first, last));
    // Without room for the blocks (the engine heap is exhausted) the step emits nothing.
    if (entries != 0) blocks = new (Qo::heapArray) EmitConstants[entries];
    const int32_t shader = emissionTypes[emissionTypeIndex].first;
    size_t slot = 0;
    for (auto it = first; blocks != nullptr && it != last; ++it) {
      // An entry without an emitter has nothing to emit.
      const ParticleEmitter* emitter = it->second.get();
      if (emitter == nullptr) continue;
      // Widened to 64 bits so that the sum in the next test cannot wrap.
      const uint64_t n = emitter->GetEmissionNum();
      // An emitter that does not fit is left out whole, but later ones are still tried: with room
      // for 100 left, a request for 150 is passed over and a following one for 80 is taken.
      if (emitted + n > c_max_particle_num) continue;
      emitted += n;
      EmitConstants& block = blocks[slot++];
      block = makeEmitConstants(*emitter);
      // Rounds up, so 64 particles take one group and 65 take two. An emitter asking for 0 gets no
      // groups and no dispatch.
      const uint32_t groups = static_cast<uint32_t>((n + kThreadsPerGroup - 1) / kThreadsPerGroup);
      if (groups == 0) continue;
      // The first dispatch sets the buffer's counter to 0, which discards its old contents; later
      // emitters keep the counter and add behind the earlier ones.
      dispatcher.AddRWGenericBuffer(0, Qo::GE::kGenericBufferStructures, cur, dispatched ? kKeepCounter : 0);
      dispatcher.AddConstantBufferByCopy(0, &block, sizeof(EmitConstants));
      dispatcher.AddDispatch(shader, groups, 1, 1);
      dispatched = true;
    }
  }

  // The setup shader runs as a single group with the particle count's byte offset, and has to come
  // before the indirect dispatch that takes its group counts from dispatchArgumentBuffer.
  const SetupConstants setup{kCountOffset, {0, 0, 0}};
  dispatcher.AddGenericBuffer(0, Qo::GE::kGenericBufferWords, argumentSource);
  dispatcher.AddRWGenericBuffer(0, Qo::GE::kGenericBufferWords, dispatchArgumentBuffer, kKeepCounter);
  dispatcher.AddConstantBufferByCopy(0, &setup, sizeof(setup));
  dispatcher.AddDispatch(setupShader, 1, 1, 1);

  const UpdateConstants updateBlock = makeUpdateConstants(*manager, static_cast<uint32_t>(emitted));
  dispatcher.AddGenericBuffer(0, Qo::GE::kGenericBufferWords, argumentSource);
  dispatcher.AddRWGenericBuffer(0, Qo::GE::kGenericBufferStructures, prev, previousCounter);
  // Keeps the counter if anything was emitted, so that carried-over particles join the new ones.
  // With no emission, this dispatch is the one that has to zero it.
  dispatcher.AddRWGenericBuffer(1, Qo::GE::kGenericBufferStructures, cur, dispatched ? kKeepCounter : 0);
  dispatcher.AddConstantBufferByCopy(0, &updateBlock, sizeof(updateBlock));
  dispatcher.AddDispatchIndirect(updateShader, dispatchArgumentBuffer, 0);
  dispatcher.DispatchAll(context);
  // Freed only after DispatchAll, once the dispatches that were given these blocks have been
  // issued.
  Qo::HeapFree(blocks);
  // Has to come last: the dispatches above still needed the old count. The new one serves the
  // coming draw and the next step's setup.
  EmGenericBufferMemoryPool::GetInstance()->CopyStructureCount(context, drawArgumentBuffer, kCountOffset, cur);
}

// ---- drawing ----

void MassiveParticlesInterface::preRender() {
  // The translation goes in the fourth row, as row-vector matrices have it; the rest stays
  // identity, so particles are moved but not turned or scaled.
  Qo::Eva::EmMatrix world = Qo::Eva::EmMathConst::mIdentity;
  world.m[3][0] = renderTranslation.x;
  world.m[3][1] = renderTranslation.y;
  world.m[3][2] = renderTranslation.z;
  drawContext0()->GetShaderContext()->SetWorldMatrix(world);
}

void MassiveParticlesInterface::render() {
  // However many skips were requested, they are consumed together and cost a single draw.
  if (skipRenderRequests.exchange(0) > 0) return;
  preRender();
  Qo::Eva::EmDrawContext* context = drawContext0();
  Qo::Eva::EmGeDeviceContext* device = context->GetGDC();
  device->SetBlendState(0, kParticleBlend);
  device->ApplyAlphaTestFunc();
  device->SetCullMode(0);
  device->ApplyCullMode();
  // With no valid render type the material index is -1.
  context->SetCommonMaterial(renderTypeIndex < renderTypes.size() ? renderTypes[renderTypeIndex].first : -1);
  // Turned off so that the technique chosen here stays in force for the draw; it is turned on
  // again at the end for whatever draws next on this context.
  context->SetMaterialEnable(0);
  context->ApplyCommonMaterial(3);
  const Qo::Vector4& parameter0 = manager->GetRenderParamVS(0);
  const Qo::Vector4& parameter1 = manager->GetRenderParamVS(1);
  device->SetVertexShaderConstantF(243, &parameter0.x, 1);
  device->SetVertexShaderConstantF(244, &parameter1.x, 1);
  Qo::Eva::EmVertexBufferMemoryPool::GetInstance()->SetVertexBuffer(context, quadVertexBuffer);
  Qo::Eva::EmIndexBufferMemoryPool::GetInstance()->SetIndexBuffer(context, quadIndexBuffer);
  Qo::Eva::EmVsDeclContainer::GetInstance()->ApplyVertexDeclaration(context, 2, -1);
  EmGenericBufferMemoryPool* buffers = EmGenericBufferMemoryPool::GetInstance();
  // The vertices supply only the quad's corners; what belongs to each particle comes from this
  // buffer.
  buffers->SetGenericBuffer(context, 0, 0, Qo::GE::kGenericBufferStructures, particleBuffers[currentBuffer]);
  // The instance count is read from the argument buffer on the GPU, so the CPU never has to learn
  // how many particles are alive.
  device->DrawIndexedInstancedIndirectPrimitive(5, buffers->GetGenericBuffer(drawArgumentBuffer), 0);
  context->SetMaterialEnable(1);
  context->SetTextureEnable(1);
}

// ---- tasks ----

void MassiveParticlesInterface::MakeMassiveParticleRenderPassTaskState(int updateKey, int renderKey,
                                                                       Qo::RenderPass::SubScenePriority updateSubScene,
                                                                       Qo::RenderPass::SubScenePriority renderSubScene,
                                                                       RenderHook beforeRender,
                                                                       RenderHook afterRender) {
  // Each task is filled in only if a state is available, and the two are independent: one can be
  // queued without the other.
  if (Qo::RenderPass::State* state = Qo::RenderPass::GetNextTaskState()) {
    state->procedure = updateMassiveParticles;
    state->name = "Update Massive Particles";
    state->key = static_cast<uint32_t>(updateKey);
    state->subScene = updateSubScene;
    state->pass = 0;
  }
  if (Qo::RenderPass::State* state = Qo::RenderPass::GetNextTaskState()) {
    state->procedure = renderMassiveParticles;
    state->name = "Render Massive Particles";
    state->key = static_cast<uint32_t>(renderKey);
    state->subScene = renderSubScene;
    state->pass = 1;
    state->renderFlags |= Qo::RenderPass::RENDER_STATE_BLEND;
    state->blend = kRenderTaskBlend;
  }
  // The hooks live on the interface and replace the earlier pair, so empty ones switch the calls
  // off.
  beforeRenderHook = std::move(beforeRender);
  afterRenderHook = std::move(afterRender);
}

// A static function, since the task system calls a plain procedure; it finds the object through
// the instance pointer and does nothing if that is missing or not initialised.
void MassiveParticlesInterface::updateMassiveParticles(Qo::Eva::EmTask& task) {
  MassiveParticlesInterface* self = GetInstancePtr();
  if (self == nullptr || self->initialized == 0 || common_render_settings::GetMassiveParticlesEnabled() == 0) return;
  auto* work = static_cast<Qo::RenderPass::RenderTaskWork*>(task.GetWork());
  Qo::Eva::EmDrawContext* context = drawContext0();
  // The CPU side of the step runs before BeginRender; only the dispatches go between Begin and
  // End.
  self->update();
  Qo::RenderPass::BeginRender(context, work);
  self->dispatchPtclUpdate();
  Qo::RenderPass::EndRender(context, work);
}

void MassiveParticlesInterface::renderMassiveParticles(Qo::Eva::EmTask& task) {
  MassiveParticlesInterface* self = GetInstancePtr();
  if (common_render_settings::GetMassiveParticlesEnabled() == 0 || self == nullptr || self->initialized == 0) return;
  auto* work = static_cast<Qo::RenderPass::RenderTaskWork*>(task.GetWork());
  Qo::Eva::EmDrawContext* context = drawContext0();
  Qo::RenderPass::BeginRender(context, work);
  // Both hooks run between BeginRender and EndRender, and they run even when render itself skips
  // the draw.
  if (self->beforeRenderHook) self->beforeRenderHook(context);
  self->render();
  if (self->afterRenderHook) self->afterRenderHook(context);
  Qo::RenderPass::EndRender(context, work);
}

// ---- client ----

namespace {
// Each client method looks the interface up anew and copes with null, so a client call without an
// interface changes nothing and getters return a neutral value.
MassiveParticlesInterface* instance() { return MassiveParticlesInterface::GetInstancePtr(); }
}  // namespace

MassiveParticlesClient::~MassiveParticlesClient() { Finalize(); }

void MassiveParticlesClient::Initialize() {
  if (MassiveParticlesInterface* i = instance()) i->SetActivity(MassiveParticlesInterface::PARTICLE_ACTIVITY_SIMULATE);
}
// Returns the shared activity to SIMULATE, so a level raised by this client does not outlast it.
void MassiveParticlesClient::Finalize() {
  if (MassiveParticlesInterface* i = instance()) i->SetActivity(MassiveParticlesInterface::PARTICLE_ACTIVITY_SIMULATE);
}
void MassiveParticlesClient::SetActivity(ParticleActivityLevel level) {
  if (MassiveParticlesInterface* i = instance()) i->SetActivity(level);
}
// Without an interface the answer is FROZEN, the level at which no step is taken.
MassiveParticlesClient::ParticleActivityLevel MassiveParticlesClient::GetParticleActivity() const {
  const MassiveParticlesInterface* i = instance();
  return i != nullptr ? i->GetParticleActivity() : MassiveParticlesInterface::PARTICLE_ACTIVITY_FROZEN;
}
ParticleManager* MassiveParticlesClient::GetParticleManager() const {
  const MassiveParticlesInterface* i = instance();
  return i != nullptr ? i->GetParticleManager() : nullptr;
}
void MassiveParticlesClient::SetPreset(int enable, unsigned int index) {
  if (MassiveParticlesInterface* i = instance()) i->SetPreset(enable, index);
}
void MassiveParticlesClient::RestartPreset() {
  if (MassiveParticlesInterface* i = instance()) i->RestartPreset();
}
int MassiveParticlesClient::IsPresetEnabled() const {
  const MassiveParticlesInterface* i = instance();
  return i != nullptr ? i->IsPresetEnabled() : 0;
}
int MassiveParticlesClient::IsPresetUpdateActive() const {
  const MassiveParticlesInterface* i = instance();
  return i != nullptr ? i->IsPresetUpdateActive() : 0;
}
int MassiveParticlesClient::IsPresetEnd(unsigned int index) const {
  const MassiveParticlesInterface* i = instance();
  return i != nullptr ? i->IsPresetEnd(index) : 0;
}
int MassiveParticlesClient::IsPresetRepeat(unsigned int index) const {
  const MassiveParticlesInterface* i = instance();
  return i != nullptr ? i->IsPresetRepeat(index) : 0;
}
uint32_t MassiveParticlesClient::GetPresetIndex() const {
  const MassiveParticlesInterface* i = instance();
  return i != nullptr ? i->GetPresetIndex() : 0;
}
void MassiveParticlesClient::SetPresetControlParam(const PresetControlParam& param) {
  if (MassiveParticlesInterface* i = instance()) i->SetPresetControlParam(param);
}
// Falls back to the shared default, so the returned reference is valid even with no interface.
const PresetControlParam& MassiveParticlesClient::GetPresetControlParam() const {
  const MassiveParticlesInterface* i = instance();
  return i != nullptr ? i->GetPresetControlParam() : kNoControlParam;
}
void MassiveParticlesClient::SetEmissionType(unsigned int index) {
  if (MassiveParticlesInterface* i = instance()) i->SetEmissionType(index);
}
void MassiveParticlesClient::SetEmissionType(const char* name) {
  if (MassiveParticlesInterface* i = instance()) i->SetEmissionType(name);
}
uint32_t MassiveParticlesClient::GetEmissionTypeIndex() const {
  const MassiveParticlesInterface* i = instance();
  return i != nullptr ? i->GetEmissionTypeIndex() : 0;
}
uint64_t MassiveParticlesClient::GetEmissionTypeNum() const {
  const MassiveParticlesInterface* i = instance();
  return i != nullptr ? i->GetEmissionTypeNum() : 0;
}
// Null stands both for an index past the list and for a missing interface.
const char* MassiveParticlesClient::GetEmissionTypeName(unsigned int index) const {
  const MassiveParticlesInterface* i = instance();
  return i != nullptr ? i->GetEmissionTypeName(index) : nullptr;
}
void MassiveParticlesClient::SetRenderType(unsigned int index) {
  if (MassiveParticlesInterface* i = instance()) i->SetRenderType(index);
}
void MassiveParticlesClient::SetRenderType(const char* name) {
  if (MassiveParticlesInterface* i = instance()) i->SetRenderType(name);
}
uint32_t MassiveParticlesClient::GetRenderTypeIndex() const {
  const MassiveParticlesInterface* i = instance();
  return i != nullptr ? i->GetRenderTypeIndex() : 0;
}
uint64_t MassiveParticlesClient::GetRenderTypeNum() const {
  const MassiveParticlesInterface* i = instance();
  return i != nullptr ? i->GetRenderTypeNum() : 0;
}
const char* MassiveParticlesClient::GetRenderTypeName(unsigned int index) const {
  const MassiveParticlesInterface* i = instance();
  return i != nullptr ? i->GetRenderTypeName(index) : nullptr;
}
void MassiveParticlesClient::SetRenderTranslation(const Qo::Vector4& translation) {
  if (MassiveParticlesInterface* i = instance()) i->SetRenderTranslation(translation);
}
const Qo::Vector4& MassiveParticlesClient::GetRenderTranslation() const {
  const MassiveParticlesInterface* i = instance();
  return i != nullptr ? i->GetRenderTranslation() : kNoTranslation;
}
void MassiveParticlesClient::ResetParticles() {
  if (MassiveParticlesInterface* i = instance()) i->ResetParticles();
}

}  // namespace Qo::MassPtcl
