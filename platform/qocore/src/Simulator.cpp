/*
 * Replays a recorded command stream against a model of the device state and turns it into events,
 * each pairing a draw, clear, compute or user entry with the state in force at that moment.
 * StateSimulator::Apply takes one entry at a time: state entries edit state_, event entries copy
 * it. SimulateFrame feeds it a frame in stream order, which matters because an entry sees just
 * what came before it. GetPlayedEvents instead returns events the engine logs already hold. Slots
 * and registers outside their arrays are ignored, so such an entry leaves the model as it was.
 */
#include "qocore/testing/Simulator.h"

#include <cstring>

#include "EngineLogs.h"
#include "Recorder.h"
#include "qocore/Draw.h"
#include "qocore/DrawUtil.h"
#include "qocore/Technique.h"

namespace Qo::StandIn {

namespace {

using Eva::Opcode;

// Entries carry surface addresses as 64-bit integers. The pointer made here is handed on without
// being read through.
const GE::Surface* AsSurface(int64_t value) {
  return reinterpret_cast<const GE::Surface*>(static_cast<uintptr_t>(value));
}

// Accepts 0 up to size - 1. The sign is tested first because the cast would turn a negative index
// into a huge unsigned one.
bool InRange(int64_t value, size_t size) { return value >= 0 && static_cast<uint64_t>(value) < size; }

// A value of 0 means nothing is bound, so it gives a default binding whatever kind was asked for.
TextureBinding Bound(TextureBinding::Kind kind, int64_t value) {
  return value == 0 ? TextureBinding{} : TextureBinding{kind, static_cast<uint64_t>(value)};
}

// Copies the whole run or nothing: one that does not fit is dropped, not cut short. The end is
// tested as count > size - reg, which cannot overflow the way reg + count could. For a run of 2
// starting at the last register, size - reg is 1, so 2 > 1 holds and the file stays unchanged.
void CopyRegisters(std::array<Eva::EmVector, Eva::EmGeDeviceContext::kConstantRegisters>& file, int64_t reg,
                   int64_t count, const void* source) {
  if (source == nullptr || !InRange(reg, file.size()) || count <= 0 ||
      count > static_cast<int64_t>(file.size()) - reg) {
    return;
  }
  std::memcpy(&file[reg], source, static_cast<size_t>(count) * sizeof(Eva::EmVector));
}

// Lights: the shader context's light setters and the two uploads. True when the entry was one.
bool ApplyLightCommand(const Eva::CommandEntry& e, StateSnapshot& state) {
  using Eva::EmShaderContext;
  Eva::EmShaderLightState& lights = state.lights;
  const Eva::EmVector vector{e.f[0], e.f[1], e.f[2], e.f[3]};
  // Matters just to the three per-light setters. They return true even for a bad index, so the
  // entry counts as handled and Apply does not look at it again.
  const bool lightInRange = InRange(e.i[0], Eva::EmShaderLightState::kLights);
  // Both shader stages get the same values at the same registers.
  auto upload = [&state](int32_t reg, const Eva::EmVector* values, int32_t count) {
    CopyRegisters(state.vsConstants, reg, count, values);
    CopyRegisters(state.psConstants, reg, count, values);
  };
  switch (e.opcode) {
    case Opcode::SetLightDirection:
      if (lightInRange) lights.direction[e.i[0]] = vector;
      return true;
    case Opcode::SetLightDiffuseColor:
      if (lightInRange) lights.diffuse[e.i[0]] = vector;
      return true;
    case Opcode::SetLightSpecularColor:
      if (lightInRange) lights.specular[e.i[0]] = vector;
      return true;
    case Opcode::SetLightRimColor:
      lights.rimColor = vector;
      return true;
    case Opcode::SetLightRimColorParam:
      lights.rimFront = e.f[0];
      lights.rimBack = e.f[1];
      return true;
    case Opcode::SetHemiSphereUpperColor:
      lights.hemiSphereUpper = vector;
      return true;
    case Opcode::SetHemiSphereMiddleColor:
      lights.hemiSphereMiddle = vector;
      return true;
    case Opcode::SetHemiSphereLowerColor:
      lights.hemiSphereLower = vector;
      return true;
    // The setters above change just the light shadow; the shader constants follow when an apply
    // entry arrives. A direction set after this entry therefore stays out of the constants until
    // the next one.
    case Opcode::ApplyLightVectorParameter:
      upload(EmShaderContext::kLightDirectionRegister, lights.direction.data(), Eva::EmShaderLightState::kLights);
      return true;
    case Opcode::ApplyLightColorParameter: {
      upload(EmShaderContext::kLightDiffuseRegister, lights.diffuse.data(), Eva::EmShaderLightState::kLights);
      upload(EmShaderContext::kLightSpecularRegister, lights.specular.data(), Eva::EmShaderLightState::kLights);
      // The two rim factors share one register: with front 0.5 and back 2 the second rim register
      // holds (0.5, 2, 0, 0).
      const Eva::EmVector rim[2] = {lights.rimColor, {lights.rimFront, lights.rimBack, 0.0f, 0.0f}};
      upload(EmShaderContext::kLightRimRegister, rim, 2);
      const Eva::EmVector hemiSphere[3] = {lights.hemiSphereUpper, lights.hemiSphereMiddle, lights.hemiSphereLower};
      upload(EmShaderContext::kHemiSphereRegister, hemiSphere, 3);
      return true;
    }
    // Returning false passes the entry on to the main switch in Apply.
    default:
      return false;
  }
}

}  // namespace

// All bits set marks a sampler register that no entry has written yet, which keeps it apart from
// one that was set to 0.
StateSnapshot::StateSnapshot() {
  for (auto& stage : samplers) stage.fill(0xFFFFFFFFu);
}

// Returns true when the entry became an event, false when it changed state or was passed over.
// Cases that end in break share the push at the bottom; the others return on their own, because
// they add no event or because their event needs something extra.
bool StateSimulator::Apply(const Eva::CommandEntry& e) {
  Eva::EmRenderStateShadow& r = state_.render;
  const auto& i = e.i;
  SimEventKind kind;
  // Light entries are tried first. They change state but never make an event, hence false.
  if (ApplyLightCommand(e, state_)) return false;
  switch (e.opcode) {
    case Opcode::SetZBufferState:
      r.zTest = static_cast<int32_t>(i[0]);
      r.zWrite = static_cast<int32_t>(i[1]);
      return false;
    case Opcode::SetZTestFunc:
      r.zFunc = static_cast<int32_t>(i[0]);
      return false;
    case Opcode::SetStencilBufferState:
      r.stencilEnable = static_cast<int32_t>(i[0]);
      return false;
    case Opcode::SetStencilTestFunc:
      r.stencilRef = static_cast<int32_t>(i[0]);
      r.stencilCmp = static_cast<int32_t>(i[1]);
      r.stencilMaskA = static_cast<uint32_t>(i[2]);
      r.stencilMaskB = static_cast<uint32_t>(i[3]);
      return false;
    case Opcode::SetStencilOperation:
      r.stencilOps = {static_cast<int32_t>(i[0]), static_cast<int32_t>(i[1]), static_cast<int32_t>(i[2])};
      return false;
    case Opcode::SetBlendState:
      if (InRange(i[0], r.blend.size())) r.blend[i[0]] = static_cast<uint32_t>(i[1]);
      return false;
    case Opcode::SetCullMode:
      r.cull = static_cast<int32_t>(i[0]);
      return false;
    case Opcode::SetColorBufferMask:
      r.colorMask = static_cast<uint32_t>(i[0]);
      return false;
    case Opcode::SetColorBufferMaskMrt:
      // The operands are the other way round from SetBlendState: the mask comes first and the
      // target index second. An entry of (15, 1) gives target 1 the mask 15.
      if (InRange(i[1], r.colorMaskMrt.size())) r.colorMaskMrt[i[1]] = static_cast<uint32_t>(i[0]);
      return false;
    case Opcode::SetAlphaTestFunc:
      r.alphaTestCmp = static_cast<int32_t>(i[0]);
      r.alphaTestRef = static_cast<int32_t>(i[1]);
      return false;
    case Opcode::SetAlphaTestState:
      r.alphaTestEnable = static_cast<int32_t>(i[0]);
      return false;
    case Opcode::SetClipPlaneFlag:
      r.clipPlaneFlag = static_cast<uint32_t>(i[0]);
      return false;
    case Opcode::ResetRenderTarget:
      r.ResetTargets();
      return false;
    case Opcode::SetRenderTarget:
      // A target is named either by a surface address or by a canvas number. This call passes 0
      // for the canvas, while SetCanvasRenderTarget passes a null surface; the two depth cases
      // follow the same pattern.
      if (InRange(i[0], r.renderTargets.size())) r.BindTarget(i[0], AsSurface(i[1]), 0);
      return false;
    case Opcode::SetDepthStencil:
      r.BindDepth(AsSurface(i[0]), 0);
      return false;
    case Opcode::SetCanvasRenderTarget:
      if (InRange(i[0], r.targetCanvases.size())) r.BindTarget(i[0], nullptr, static_cast<uint32_t>(i[1]));
      return false;
    case Opcode::SetCanvasDepthStencil:
      r.BindDepth(nullptr, static_cast<uint32_t>(i[0]));
      return false;
    case Opcode::SetViewport:
      r.viewport = {static_cast<int32_t>(i[0]),
                    static_cast<int32_t>(i[1]),
                    static_cast<int32_t>(i[2]),
                    static_cast<int32_t>(i[3]),
                    e.f[0],
                    e.f[1]};
      return false;
    case Opcode::SetTexture:
      if (InRange(i[0], state_.stages.size())) state_.stages[i[0]].texture = Bound(TextureBinding::Address, i[1]);
      return false;
    case Opcode::SetCanvasTexture:
      if (InRange(i[0], state_.stages.size())) state_.stages[i[0]].texture = Bound(TextureBinding::Canvas, i[1]);
      return false;
    case Opcode::SetCanvasVertexTexture:
      if (InRange(i[0], state_.vertexTextures.size()))
        state_.vertexTextures[i[0]] = Bound(TextureBinding::Canvas, i[1]);
      return false;
    case Opcode::SetTextureFilter:
      if (InRange(i[0], state_.stages.size())) {
        TextureStageState& stage = state_.stages[i[0]];
        stage.minFilter = static_cast<int32_t>(i[1]);
        stage.magFilter = static_cast<int32_t>(i[2]);
        stage.mipFilter = static_cast<int32_t>(i[3]);
        stage.anisotropy = static_cast<int32_t>(i[4]);
      }
      return false;
    case Opcode::SetTextureAddressUV:
      if (InRange(i[0], state_.stages.size())) {
        state_.stages[i[0]].addressU = static_cast<int32_t>(i[1]);
        state_.stages[i[0]].addressV = static_cast<int32_t>(i[2]);
      }
      return false;
    case Opcode::SetVertexBuffer:
      r.vertexBuffer = static_cast<uint32_t>(i[0]);
      return false;
    case Opcode::SetIndexBuffer:
      r.indexBuffer = static_cast<uint32_t>(i[0]);
      return false;
    case Opcode::SetGenericBuffer:
      // Only a vertex-stage entry whose second operand is 0 is modelled; other generic buffers
      // leave the state untouched.
      if (i[0] == GE::kVertexStage && i[1] == 0) {
        r.vertexGenericBuffer = static_cast<uint32_t>(i[3]);
        r.vertexGenericBufferType = static_cast<int32_t>(i[2]);
      }
      return false;
    case Opcode::SetSampler:
      if (InRange(i[0], state_.samplers.size()) && InRange(i[1], GE::kSamplerRegisters))
        state_.samplers[i[0]][i[1]] = static_cast<uint32_t>(i[2]);
      return false;
    case Opcode::SetVertexShaderConstantF:
      CopyRegisters(state_.vsConstants, i[0], i[1], e.data.data());
      return false;
    case Opcode::SetPixelShaderConstantF:
      CopyRegisters(state_.psConstants, i[0], i[1], e.data.data());
      return false;
    case Opcode::SetPixelShaderConstantDirectF:
      // Unlike the two cases above, the values are read through the entry's pointer, and at the
      // time of simulation, so the memory must still hold them then. A null pointer leaves the
      // registers alone.
      CopyRegisters(state_.psConstants, i[0], i[1], e.pointer);
      return false;
    case Opcode::ApplyTechnique:
      r.technique = static_cast<int32_t>(i[0]);
      // drawTechnique is what the next draw is reported with, whichever path chose it, while
      // r.technique follows direct applications alone. After technique 22 and then common material
      // 70, r.technique is still 22 and drawTechnique is 70.
      state_.drawTechnique = r.technique;
      return false;
    case Opcode::ApplyVertexDeclaration:
      r.vertexDeclaration = static_cast<int32_t>(i[0]);
      return false;
    case Opcode::SetCommonMaterial:
      // Choosing a material does not affect draws yet; ApplyCommonMaterial makes it the draw
      // technique.
      state_.commonMaterial = static_cast<int32_t>(i[0]);
      return false;
    case Opcode::ApplyCommonMaterial:
      state_.commonMaterialMode = static_cast<int32_t>(i[0]);
      state_.drawTechnique = state_.commonMaterial;
      return false;
    case Opcode::SetDrawUtilScreenSize:
      r.utilScreenWidth = static_cast<uint32_t>(i[0]);
      r.utilScreenHeight = static_cast<uint32_t>(i[1]);
      r.utilScreenSizeSet = true;
      return false;
    case Opcode::SetDrawUtilShader:
      r.utilShader = static_cast<int32_t>(i[0]);
      // Other utility shaders leave drawTechnique alone, so a following draw is still reported
      // with the technique chosen before.
      if (r.utilShader == Eva::EmDrawUtil::kVertexColourShader) state_.drawTechnique = Eva::kGenericVertexColour;
      return false;
    case Opcode::SetContainerTexture:
      // A container binding needs two values, the container's address and the texture's index in
      // it, so it is built here and not through Bound.
      if (InRange(i[0], state_.stages.size()))
        state_.stages[i[0]].texture = {TextureBinding::Container, static_cast<uint64_t>(i[1]), static_cast<uint32_t>(i[2])};
      return false;
    case Opcode::SetContainerVertexTexture:
      if (InRange(i[0], state_.vertexTextures.size()))
        state_.vertexTextures[i[0]] = {TextureBinding::Container, static_cast<uint64_t>(i[1]), static_cast<uint32_t>(i[2])};
      return false;
    case Opcode::DrawFillRect2D:
    case Opcode::DrawFullScreenRect2D: {
      // The draw utility draws its rectangles with its own vertex-colour shader.
      StateSnapshot snapshot = state_;
      // The override goes into the copy alone. state_ keeps its technique, so a later
      // DrawPrimitiveDirect still sees the one applied before the rectangle.
      snapshot.drawTechnique = Eva::kGenericVertexColour;
      events_.push_back({SimEventKind::Draw, e, std::move(snapshot)});
      return true;
    }
    case Opcode::DrawPrimitiveDirect:
      kind = SimEventKind::Draw;
      break;
    case Opcode::ClearBuffer:
      kind = SimEventKind::Clear;
      break;
    case Opcode::UserCommand:
      kind = SimEventKind::UserCommand;
      break;
    case Opcode::HostDraw:
      kind = SimEventKind::HostDraw;
      break;
    case Opcode::DrawIndexedInstancedIndirectPrimitive:
      kind = SimEventKind::Draw;
      break;
    // ---- instanced draws ----
    case Opcode::DrawIndexedInstancedPrimitive:
      // This event also carries the entry's fourth operand, so it cannot use the shared push at
      // the end.
      events_.push_back({SimEventKind::Draw, e, state_, static_cast<int32_t>(i[3])});
      return true;
    case Opcode::ComputeBatch:
    case Opcode::CopyStructureCount:
      kind = SimEventKind::Compute;
      break;
    default:
      // Priority set-up, shader-context and draw-context switches: not device state here.
      return false;
  }
  events_.push_back({kind, e, state_});
  return true;
}

// Simulation starts from a fresh state, so bindings made in an earlier frame do not show. A
// context without a recorder, or a frame the recorder does not hold, gives an empty list, just
// like a frame with no events.
std::vector<SimEvent> SimulateFrame(int context, uint32_t frame) {
  Eva::detail::Recorder* recorder = Eva::detail::DrawAccess::GetRecorder(context);
  if (recorder == nullptr || !recorder->HoldsFrame(frame)) return {};
  StateSimulator simulator;
  for (const Eva::CommandEntry* entry : recorder->Stream(frame)) simulator.Apply(*entry);
  return simulator.TakeEvents();
}

std::vector<SimEvent> GetPlayedEvents(int context, uint32_t* frame) {
  return GE::EngineLogs::Get().PlayedEvents(context, frame);
}

}  // namespace Qo::StandIn
