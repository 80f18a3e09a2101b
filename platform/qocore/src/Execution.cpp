/*
 * Carries out played clears on the native device, counts the outcomes of clears, draws and
 * computes, and checks played commands for dead objects. ExecuteClear resolves the targets bound
 * in an event's state snapshot to device views, clips the viewport to them and clears what it
 * covers. Clears that cannot be done are counted instead of reported as errors. PlaybackChecks
 * walks the same snapshots and reports canvases, textures, samplers and user commands that ended
 * or changed between recording and playback.
 */
#include "Execution.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "EngineReports.h"
#include "NativeDevice.h"
#include "qocore/Canvas.h"
#include "qocore/Sampler.h"
#include "qocore/Texture.h"

namespace Qo::GE::detail {

namespace {

// `targets` goes up once for each colour or depth target cleared, so one clear command can add
// several. The two arrays are indexed by the outcome's enum value and must be as long as their
// enums.
struct Counts {
  std::atomic<uint64_t> targets{0}, withoutDevice{0}, unknownTargets{0}, partialDepth{0};
  std::atomic<uint64_t> draws[6]{};  // by DrawOutcome
  std::atomic<uint64_t> compute[3]{};  // by ComputeOutcome
};
Counts& Counters() {
  static Counts* counts = new Counts();
  return *counts;
}

// ClearBuffer's mask: bits 0 to 3 the colour targets, 0x10 depth, 0x20 stencil.
constexpr uint32_t kDepthBit = 0x10, kStencilBit = 0x20;

// The part of the target the viewport covers; false when it covers nothing.
bool ClearBox(const Eva::EmViewportRange& viewport, UINT width, UINT height, D3D11_BOX& box) {
  // The sums are made in 64 bits so that position plus size cannot overflow before it is clipped.
  // On a target 64 wide, x 40 and width 50 give 40 to 64, while x 64 gives an empty range and
  // false.
  const int64_t left = std::max<int64_t>(viewport.x, 0), top = std::max<int64_t>(viewport.y, 0);
  const int64_t right = std::min<int64_t>(int64_t{viewport.x} + viewport.width, width);
  const int64_t bottom = std::min<int64_t>(int64_t{viewport.y} + viewport.height, height);
  if (left >= right || top >= bottom) return false;
  // Front 0 and back 1 select the single depth slice of a 2D texture.
  box = {static_cast<UINT>(left), static_cast<UINT>(top), 0, static_cast<UINT>(right), static_cast<UINT>(bottom), 1};
  return true;
}

bool Covers(const D3D11_BOX& box, UINT width, UINT height) {
  return box.left == 0 && box.top == 0 && box.right == width && box.bottom == height;
}

// Clears the viewport's part of a colour target. The device clears whole views only, so a part is
// written as texels of the target's format.
void ClearColour(ID3D11DeviceContext* context, const Target& target, const Eva::EmViewportRange& viewport,
                 const std::array<float, 4>& rgba) {
  D3D11_TEXTURE2D_DESC desc{};
  target.texture->GetDesc(&desc);
  D3D11_BOX box{};
  // A viewport wholly outside the target clears nothing and is not counted.
  if (!ClearBox(viewport, desc.Width, desc.Height, box)) return;
  if (Covers(box, desc.Width, desc.Height)) {
    context->ClearRenderTargetView(target.colour, rgba.data());
    ++Counters().targets;
    return;
  }
  // One texel of four bytes: the red value as a float for R32_FLOAT, otherwise one byte per
  // channel in the order red, green, blue, alpha.
  unsigned char texel[4];
  UINT texelBytes = 4;
  if (desc.Format == DXGI_FORMAT_R32_FLOAT) {
    std::memcpy(texel, &rgba[0], sizeof(float));
  } else {
    // Adding 0.5 rounds to nearest, so a colour byte survives the trip through UnpackColour: 128
    // becomes 128/255, then about 128.5 here, and is cut to 128.
    for (int c = 0; c < 4; ++c) texel[c] = static_cast<unsigned char>(rgba[c] * 255.0f + 0.5f);
  }
  const UINT columns = box.right - box.left, rows = box.bottom - box.top;
  std::vector<unsigned char> texels(static_cast<size_t>(columns) * rows * texelBytes);
  for (size_t i = 0; i < texels.size(); i += texelBytes) std::memcpy(&texels[i], texel, texelBytes);
  // The rows are packed without padding, so the row pitch is just the width of the part: 10
  // columns by 4 rows make 160 bytes with a pitch of 40. Subresource 0 is the first mip level of
  // the first array slice.
  context->UpdateSubresource(target.texture, 0, &box, texels.data(), columns * texelBytes, 0);
  ++Counters().targets;
}

}  // namespace

// Alpha sits in the top byte, then red, green and blue, while the result is ordered red, green,
// blue, alpha: 0x80FF0000 gives 1, 0, 0 and about 0.502.
std::array<float, 4> UnpackColour(uint32_t colour) {
  return {static_cast<float>((colour >> 16) & 0xFF) / 255.0f, static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
          static_cast<float>(colour & 0xFF) / 255.0f, static_cast<float>((colour >> 24) & 0xFF) / 255.0f};
}

// The view must not be null and must belong to a 2D texture, since the cast is not checked. On
// false, width and height are left as they were.
bool ViewSize(ID3D11View* view, UINT& width, UINT& height) {
  ID3D11Resource* resource = nullptr;
  view->GetResource(&resource);
  if (resource == nullptr) return false;
  D3D11_TEXTURE2D_DESC desc{};
  static_cast<ID3D11Texture2D*>(resource)->GetDesc(&desc);
  // GetResource added a reference, which has to be given back here or the texture would never be
  // freed.
  resource->Release();
  width = desc.Width;
  height = desc.Height;
  return true;
}

// An empty Target means there is nothing this code can clear: no canvas is bound at the index, its
// canvas is no longer alive, or the back buffer is bound and the index is not 0. ColourTargetBound
// tells an unbound slot from one that is bound but cannot be resolved. The index must not be
// negative.
Target ColourTarget(const Eva::EmRenderStateShadow& state, int index, const NativeDeviceRecord& record) {
  if (state.backBufferTargets) {
    return index == 0 ? Target{record.backBuffer, nullptr, NativeDevice::Get().BackBufferTexture()} : Target{};
  }
  if (index >= static_cast<int>(state.targetCanvases.size()) || state.targetCanvases[index] == 0) return {};
  const Eva::EmCanvas* canvas = Eva::EmCanvasPortfolio::GetInstance()->GetCanvas(state.targetCanvases[index]);
  return canvas == nullptr ? Target{} : Target{canvas->GetTargetBuffer(), nullptr, canvas->GetTexture()};
}

ID3D11DepthStencilView* DepthTarget(const Eva::EmRenderStateShadow& state, const NativeDeviceRecord& record) {
  if (state.backBufferTargets) return record.backBufferDepth;
  if (state.depthCanvas == 0) return nullptr;
  const Eva::EmCanvas* canvas = Eva::EmCanvasPortfolio::GetInstance()->GetCanvas(state.depthCanvas);
  return canvas == nullptr ? nullptr : canvas->GetDepthStencilBuffer();
}

// Also true for a target bound as a native view without a canvas, which ColourTarget does not
// resolve; ExecuteClear counts such a target as unknown.
bool ColourTargetBound(const Eva::EmRenderStateShadow& state, int index) {
  if (state.backBufferTargets) return index == 0;
  return index >= 0 && index < 3 && (state.targetCanvases[index] != 0 || state.renderTargets[index] != nullptr);
}

bool DepthTargetBound(const Eva::EmRenderStateShadow& state) {
  return state.backBufferTargets || state.depthCanvas != 0 || state.depthStencil != nullptr;
}

void ExecuteClear(const StandIn::SimEvent& event) {
  const NativeDeviceRecord record = NativeDevice::Get().Record();
  if (record.immediateContext == nullptr) {
    ++Counters().withoutDevice;
    return;
  }
  const Eva::EmRenderStateShadow& state = event.state.render;
  // The command holds the mask in i[0], the packed colour in i[1], the stencil value in i[2] and
  // the depth in f[0]. A mask of 0x11 clears colour target 0 and depth.
  const uint32_t mask = static_cast<uint32_t>(event.command.i[0]);
  const std::array<float, 4> rgba = UnpackColour(static_cast<uint32_t>(event.command.i[1]));
  for (int index = 0; index < 4; ++index) {
    if ((mask & (1u << index)) == 0) continue;
    const Target target = ColourTarget(state, index, record);
    if (target.colour == nullptr || target.texture == nullptr) {
      // A mask bit for a slot with nothing bound is passed over silently; only a bound target that
      // cannot be resolved is counted.
      if (ColourTargetBound(state, index)) ++Counters().unknownTargets;
      continue;
    }
    ClearColour(record.immediateContext, target, state.viewport, rgba);
  }
  UINT flags = 0;
  if (mask & kDepthBit) flags |= D3D11_CLEAR_DEPTH;
  if (mask & kStencilBit) flags |= D3D11_CLEAR_STENCIL;
  if (flags == 0) return;
  ID3D11DepthStencilView* depth = DepthTarget(state, record);
  if (depth == nullptr) {
    // A back buffer without a depth view is not counted as unknown, unlike a depth canvas or view
    // that was bound but not found.
    if (!state.backBufferTargets && DepthTargetBound(state)) ++Counters().unknownTargets;
    return;
  }
  UINT width = 0, height = 0;
  D3D11_BOX box{};
  if (!ViewSize(depth, width, height) || !ClearBox(state.viewport, width, height, box)) return;
  if (!Covers(box, width, height)) {
    // The device clears whole depth views only and refuses texel writes into depth buffers.
    ++Counters().partialDepth;
    return;
  }
  record.immediateContext->ClearDepthStencilView(depth, flags, event.command.f[0],
                                                 static_cast<UINT8>(event.command.i[2] & 0xFF));
  ++Counters().targets;
}

// The enum value is the array index, so a new outcome needs a longer array in Counts and a line in
// ReadExecutionCounters.
void CountDraw(DrawOutcome outcome) { ++Counters().draws[static_cast<size_t>(outcome)]; }
void CountCompute(ComputeOutcome outcome) { ++Counters().compute[static_cast<size_t>(outcome)]; }

// The counters are loaded one after another, so totals read during playback need not belong to the
// same moment.
StandIn::ExecutionCounters ReadExecutionCounters() {
  Counts& counts = Counters();
  auto draws = [&](DrawOutcome outcome) { return counts.draws[static_cast<size_t>(outcome)].load(); };
  StandIn::ExecutionCounters result;
  result.clearedTargets = counts.targets.load();
  result.clearsWithoutDevice = counts.withoutDevice.load();
  result.unknownClearTargets = counts.unknownTargets.load();
  result.partialDepthClears = counts.partialDepth.load();
  result.unshadedDraws = draws(DrawOutcome::NoEngineProgram);
  result.shadedDraws = draws(DrawOutcome::Shaded);
  result.drawsWithoutDevice = draws(DrawOutcome::WithoutDevice);
  result.refusedDraws = draws(DrawOutcome::Refused);
  result.drawsWithoutPrograms = draws(DrawOutcome::WithoutPrograms);
  result.drawsWithUnknownResources = draws(DrawOutcome::UnknownResources);
  result.computeRun = counts.compute[static_cast<size_t>(ComputeOutcome::Run)].load();
  result.computeWithoutDevice = counts.compute[static_cast<size_t>(ComputeOutcome::WithoutDevice)].load();
  result.refusedCompute = counts.compute[static_cast<size_t>(ComputeOutcome::Refused)].load();
  return result;
}

namespace {
// The suffix sets reports found at playback apart from those made by the recording calls.
std::string PlayedCall(const Eva::CommandEntry& command) {
  return std::string(Eva::GetOpcodeName(command.opcode)) + " (played)";
}
}  // namespace

// Handle 0 means nothing is bound. FirstTime is asked only once the canvas has proved dead, so
// live handles never reach it.
void PlaybackChecks::CheckCanvas(const Eva::CommandEntry& command, uint32_t handle, const char* where) {
  if (handle == 0 || Eva::EmCanvasPortfolio::GetInstance()->GetCanvas(handle) != nullptr) return;
  if (!FirstTime(kCanvas, handle, 0)) return;
  Eva::detail::ReportDeadCanvas(PlayedCall(command), handle, frame_, std::string("bound as ") + where);
}

// `value` holds a canvas handle or a container depending on `kind`; bindings of other kinds are
// not checked.
void PlaybackChecks::CheckTexture(const Eva::CommandEntry& command, const StandIn::TextureBinding& texture,
                                  const char* where, int slot) {
  if (texture.kind == StandIn::TextureBinding::Canvas) {
    CheckCanvas(command, static_cast<uint32_t>(texture.value), where);
  } else if (texture.kind == StandIn::TextureBinding::Container) {
    if (ContainerHoldsTexture(texture.value, texture.index)) return;
    if (!FirstTime(kContainerTexture, texture.value, texture.index)) return;
    Eva::detail::ReportDeadContainerTexture(PlayedCall(command), texture.value, texture.index, frame_,
                                            std::string("bound to ") + where + " " + std::to_string(slot));
  }
}

// Looks only at what the event uses: a clear is checked for the targets its mask selects, a draw
// for its targets, textures and samplers. Compute events are not checked. While the back buffer is
// bound the canvas handles in the snapshot are ignored, as in ColourTarget and DepthTarget.
void PlaybackChecks::CheckEvent(const StandIn::SimEvent& event) {
  const Eva::EmRenderStateShadow& r = event.state.render;
  const Eva::CommandEntry& command = event.command;
  if (event.kind == StandIn::SimEventKind::Clear) {
    if (r.backBufferTargets) return;
    const uint32_t mask = static_cast<uint32_t>(command.i[0]);
    for (size_t index = 0; index < r.targetCanvases.size(); ++index) {
      if (mask & (1u << index)) CheckCanvas(command, r.targetCanvases[index], "colour target");
    }
    if (mask & (kDepthBit | kStencilBit)) CheckCanvas(command, r.depthCanvas, "depth-stencil target");
    return;
  }
  if (event.kind != StandIn::SimEventKind::Draw) return;
  if (!r.backBufferTargets) {
    for (uint32_t canvas : r.targetCanvases) CheckCanvas(command, canvas, "colour target");
    CheckCanvas(command, r.depthCanvas, "depth-stencil target");
  }
  for (size_t stage = 0; stage < event.state.stages.size(); ++stage) {
    CheckTexture(command, event.state.stages[stage].texture, "texture stage", static_cast<int>(stage));
  }
  for (size_t slot = 0; slot < event.state.vertexTextures.size(); ++slot) {
    CheckTexture(command, event.state.vertexTextures[slot], "vertex texture slot", static_cast<int>(slot));
  }
  Eva::EmSamplerMemoryPool* pool = Eva::EmSamplerMemoryPool::GetInstance();
  if (pool == nullptr) return;
  for (size_t stage = 0; stage < event.state.samplers.size(); ++stage) {
    for (size_t reg = 0; reg < event.state.samplers[stage].size(); ++reg) {
      const uint32_t handle = event.state.samplers[stage][reg];
      if (handle == Eva::EmSamplerMemoryPool::kNone || pool->IsAlive(handle)) continue;
      if (!FirstTime(kSampler, handle, 0)) continue;
      Eva::detail::ReportDeadSampler(
          PlayedCall(command), handle, frame_,
          "bound to register " + std::to_string(reg) + " of shader stage " + std::to_string(stage));
    }
  }
}

// Reports without stopping anything: Playback runs whatever procedure the record's id now finds. A
// null procedure is handled first, since there is then nothing to compare. Next the record's
// header is held against the id and size kept in the entry, and last the procedure against the one
// found at recording.
void PlaybackChecks::CheckUserCommand(const Eva::CommandEntry& entry, const uint64_t* record,
                                      UserCommandProc procedure) {
  const uint64_t id = record[0];
  if (procedure == nullptr) {
    Eva::detail::ReportDeadDeviceCommand(PlayedCall(entry), id, frame_, "removed before its frame played");
    return;
  }
  if (id != static_cast<uint64_t>(entry.i[0]) || record[1] != static_cast<uint64_t>(entry.i[1])) {
    Eva::detail::ReportPayloadMismatch(PlayedCall(entry), id, frame_,
                                       "the record names command " + std::to_string(id) + " of " +
                                           std::to_string(record[1]) + " bytes; it was recorded as command " +
                                           std::to_string(entry.i[0]) + " of " + std::to_string(entry.i[1]));
  } else if (entry.userProcedure != reinterpret_cast<uintptr_t>(procedure)) {
    // Ids are reused: if command 3 is recorded, removed, and 3 is then given to another procedure,
    // id and size still match and only the procedure's address shows the change.
    Eva::detail::ReportPayloadMismatch(PlayedCall(entry), id, frame_,
                                       "the id was given to another procedure after the payload was recorded");
  }
}

}  // namespace Qo::GE::detail
