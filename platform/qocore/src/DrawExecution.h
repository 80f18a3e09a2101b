// Draws with the generic techniques at playback: the recorded render state turned into device
// states, the engine's programs, and one draw on the native immediate context.
#pragma once

#include <cstdint>
#include <optional>

#include "d3d11.h"
#include "qocore/testing/Simulator.h"

namespace Qo::GE::detail {

// Shades a draw event whose technique is a generic one; every other draw is counted and leaves
// the pixels as they are. Runs on the playing thread.
void ExecuteDraw(const StandIn::SimEvent& event);

// Gives back every device object the draws made (programs, layouts, states, buffers); called
// when a device is attached or detached.
void ReleaseDrawObjects();

// Runs a compute command (a batch of dispatches or a structure-count copy) on the native immediate
// context; counted in the execution counters.
void ExecuteCompute(const StandIn::SimEvent& event);
void ReleaseComputeObjects();

// The device states of the engine's state words; empty for a word outside the engine's tables.
std::optional<D3D11_RENDER_TARGET_BLEND_DESC> DecodeBlend(uint32_t word, uint32_t writeMask);
std::optional<D3D11_COMPARISON_FUNC> DecodeComparison(int32_t comparison);
std::optional<D3D11_STENCIL_OP> DecodeStencilOp(int32_t op);
std::optional<D3D11_CULL_MODE> DecodeCull(int32_t mode);

}  // namespace Qo::GE::detail
