// The device-state simulator: walks a frame's priority-sorted stream and gives, for every draw,
// clear, user command and host-draw marker, the complete render state in force at that point.
// Each frame starts from the engine's default state; commands recorded while the command buffer
// was closed are not part of the stream and so change nothing here.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "qocore/Command.h"
#include "qocore/Export.h"
#include "qocore/GeDevice.h"
#include "qocore/Sampler.h"
#include "qocore/ShaderContext.h"
#include "qocore/Types.h"

namespace Qo::StandIn {

// A texture bound to a stage: by canvas handle, by the address of an engine texture, or as texture
// `index` of the texture container at address `value`.
struct TextureBinding {
  enum Kind : uint8_t { None, Canvas, Address, Container } kind = None;
  uint64_t value = 0;
  uint32_t index = 0;
  bool operator==(const TextureBinding&) const = default;
};

struct TextureStageState {
  TextureBinding texture;
  int32_t minFilter = 0, magFilter = 0, mipFilter = 0, anisotropy = 0;
  int32_t addressU = 1, addressV = 1;
  bool operator==(const TextureStageState&) const = default;
};

struct StateSnapshot {
  Eva::EmRenderStateShadow render;  // targets, viewport, depth, stencil, blend, cull, masks, ...
  std::array<TextureStageState, Eva::EmGeDeviceContext::kTextureStages> stages{};
  std::array<TextureBinding, Eva::EmGeDeviceContext::kTextureStages> vertexTextures{};
  // Sampler handle per shader stage and register; 0xFFFFFFFF for none.
  std::array<std::array<uint32_t, GE::kSamplerRegisters>, GE::kShaderStageCount> samplers;
  int32_t commonMaterial = -1;
  int32_t commonMaterialMode = -1;  // mode of the last ApplyCommonMaterial, -1 before one
  // The technique the next draw is made with: whichever came last of an ApplyTechnique (its index),
  // an ApplyCommonMaterial (the common material set then) and the draw utility's vertex-colour
  // shader (EmDrawUtil::SetShader type 1: the generic vertex-colour technique 50); -1 before any.
  // A DrawFillRect2D draws with that shader whatever this holds.
  int32_t drawTechnique = -1;
  std::array<Eva::EmVector, Eva::EmGeDeviceContext::kConstantRegisters> vsConstants{};
  std::array<Eva::EmVector, Eva::EmGeDeviceContext::kConstantRegisters> psConstants{};

  // Lights: what the shader context's light setters set in this stream (AssignMergeLight merges
  // nothing in the stand-in, so it changes nothing here); the two light apply calls copy them into
  // both register files at the registers EmShaderContext names.
  Eva::EmShaderLightState lights;

  StateSnapshot();
};

// Compute: a batch of dispatches or a structure-count copy (ComputeBatch, CopyStructureCount).
enum class SimEventKind : uint8_t { Draw, Clear, UserCommand, HostDraw, Compute };

struct SimEvent {
  SimEventKind kind;
  Eva::CommandEntry command;  // the command that raised the event (a copy)
  StateSnapshot state;        // the state in force when it played
  // ---- instanced draws ----
  // Copies of the geometry the draw drew: 1 but for DrawIndexedInstancedPrimitive. The buffers it
  // read are the state's render.vertexBuffer and render.indexBuffer.
  int32_t instances = 1;
};

class QOCORE_API StateSimulator {
 public:
  // Applies one command of the sorted stream; returns true when it raised an event (then
  // available as Events().back()). Direct constants are read from their address now.
  bool Apply(const Eva::CommandEntry& entry);
  const StateSnapshot& State() const { return state_; }
  const std::vector<SimEvent>& Events() const { return events_; }
  std::vector<SimEvent> TakeEvents() { return std::move(events_); }

 private:
  StateSnapshot state_;
  std::vector<SimEvent> events_;
};

// Simulates a frame of a context that the device has not played yet (its command memory is still
// held, so direct constants can be read); empty for a frame that was played or never existed.
QOCORE_API std::vector<SimEvent> SimulateFrame(int context, uint32_t frame);

// The events of the last frame the device played on a context (simulated during playback, so
// direct constants hold what earlier user commands wrote), with that frame's number. The frame's
// memory is gone by then, so the commands' read-at-playback addresses are null.
QOCORE_API std::vector<SimEvent> GetPlayedEvents(int context, uint32_t* frame = nullptr);

}  // namespace Qo::StandIn
