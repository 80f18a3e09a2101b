// What the device does with the simulated events at playback beyond running user commands.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <tuple>

#include "d3d11.h"
#include "qocore/Engine.h"
#include "qocore/testing/Simulator.h"
#include "qocore/testing/StandIn.h"

namespace Qo::GE::detail {

// The device objects of a colour target in force (null members when it has none).
struct Target {
  ID3D11RenderTargetView* colour = nullptr;
  ID3D11DepthStencilView* depth = nullptr;
  ID3D11Texture2D* texture = nullptr;
};
// Colour target `index` and the depth-stencil view of the state: the back buffer's after
// ResetRenderTarget, else the bound canvases'.
Target ColourTarget(const Eva::EmRenderStateShadow& state, int index, const NativeDeviceRecord& record);
ID3D11DepthStencilView* DepthTarget(const Eva::EmRenderStateShadow& state, const NativeDeviceRecord& record);
// Whether the stream bound something (a canvas or an engine surface) as colour target `index`.
bool ColourTargetBound(const Eva::EmRenderStateShadow& state, int index);
bool DepthTargetBound(const Eva::EmRenderStateShadow& state);

// An engine colour (alpha << 24 | red << 16 | green << 8 | blue) as red, green, blue and alpha
// from 0 to 1.
std::array<float, 4> UnpackColour(uint32_t colour);
// Width and height of the texture behind a view; false when the view has no resource.
bool ViewSize(ID3D11View* view, UINT& width, UINT& height);

// Clears the targets in force on the native device. Without a device nothing happens.
void ExecuteClear(const StandIn::SimEvent& event);

enum class DrawOutcome : uint8_t { Shaded, WithoutDevice, NoEngineProgram, Refused, WithoutPrograms, UnknownResources };
void CountDraw(DrawOutcome outcome);

// Compute commands at playback: how each ended.
enum class ComputeOutcome : uint8_t { Run, WithoutDevice, Refused };
void CountCompute(ComputeOutcome outcome);

StandIn::ExecutionCounters ReadExecutionCounters();

// The debug checks of one played frame: a clear or draw that names a canvas, container texture or
// sampler that is no longer alive (removed after the command was recorded), and a user command
// whose id is no longer registered or now names another procedure than the one its payload was
// recorded for. Each dead object is reported once a frame, at the first command that names it;
// playback goes on as it would without the checks.
class PlaybackChecks {
 public:
  explicit PlaybackChecks(uint32_t frame) : frame_(frame) {}
  void CheckEvent(const StandIn::SimEvent& event);
  // `procedure`: what the id names now (null when it names none).
  void CheckUserCommand(const Eva::CommandEntry& entry, const uint64_t* record, UserCommandProc procedure);

 private:
  enum ObjectKind { kCanvas, kContainerTexture, kSampler };
  bool FirstTime(ObjectKind kind, uint64_t value, uint32_t index) {
    return reported_.emplace(kind, value, index).second;
  }
  void CheckCanvas(const Eva::CommandEntry& command, uint32_t handle, const char* where);
  void CheckTexture(const Eva::CommandEntry& command, const StandIn::TextureBinding& texture, const char* where,
                    int slot);

  uint32_t frame_;
  std::set<std::tuple<int, uint64_t, uint32_t>> reported_;
};

}  // namespace Qo::GE::detail
