/*
 * Turns device calls into command entries in a recorder, while keeping a shadow copy of the state
 * that getters and later draws read. A typical setter checks its arguments, updates the shadow and
 * appends one entry through Record; a bad argument goes to Refuse, which only counts it.
 * Priorities are set in a pending copy and reach the recorder when applied. Draws pack the
 * vertices, indices or matrices they depend on into their entry.
 */
#include <algorithm>
#include <climits>
#include <cstring>

#include "Recorder.h"
#include "qocore/Compute.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/GeDevice.h"
#include "qocore/ShaderContext.h"

namespace Qo::Eva {

namespace {

// Vertices a draw of `count` primitives reads, by primitive type; 0 marks a type the device
// does not draw.
struct PrimitiveShape {
  // The vertex total is count * perPrimitive + extra, where extra covers the vertices that open a
  // strip or fan.
  int32_t perPrimitive;
  int32_t extra;
};
constexpr PrimitiveShape kPrimitiveShapes[] = {
    {0, 0},  // 0: none
    {1, 0},  // 1: point list
    {2, 0},  // 2: line list
    {1, 1},  // 3: line strip
    {3, 0},  // 4: triangle list
    {1, 2},  // 5: triangle strip
    {1, 2},  // 6: triangle fan
};

// Four triangles need 4 * 3 + 0 = 12 vertices as a list but 4 * 1 + 2 = 6 as a strip. The product
// is taken in 64 bits because a large count times 3 would overflow 32. An unknown type or a count
// below 1 gives 0, which callers treat as a refusal.
int64_t VertexCount(int32_t type, int32_t count) {
  if (type <= 0 || type >= static_cast<int32_t>(std::size(kPrimitiveShapes)) || count <= 0) return 0;
  const PrimitiveShape& shape = kPrimitiveShapes[type];
  return static_cast<int64_t>(count) * shape.perPrimitive + shape.extra;
}

}  // namespace

namespace detail {
Recorder* DeviceAccess::GetRecorder(EmGeDeviceContext& device) { return device.recorder_; }
}  // namespace detail

EmGeDeviceContext::EmGeDeviceContext(EmDrawContext* owner, detail::Recorder* recorder, GE::DeviceBase* device)
    : owner_(owner), recorder_(recorder), device_(device) {
  // -1 marks a kind that has no number yet; GetSystemPrioritySubScene also returns it for an
  // invalid kind.
  systemSubScenes_.fill(-1);
}

// Appends an entry marked as coming from the device and stores the integer arguments in the order
// given. Callers use the returned entry to attach floats, a pointer or data belonging to the same
// command.
CommandEntry* EmGeDeviceContext::Record(Opcode opcode, std::initializer_list<int64_t> ints) {
  CommandEntry* entry = &recorder_->Append(opcode, CommandSource::Device);
  entry->SetInts(ints);
  return entry;
}

void EmGeDeviceContext::Refuse() { recorder_->CountRefusal(); }

Priority EmGeDeviceContext::GetAppliedPriority() const { return recorder_->applied; }

// ---- priority -------------------------------------------------------------------------------

void EmGeDeviceContext::SetPriorityScene(int32_t scene) { pending_.scene = scene; }
// Like the other single-field setters, this touches pending_ alone; the recorder keeps its applied
// priority until ApplyPriority.
void EmGeDeviceContext::SetPrioritySubScene(int32_t subScene) { pending_.subScene = subScene; }
void EmGeDeviceContext::SetPriorityPass(EmPriorityPass pass) { pending_.pass = static_cast<int32_t>(pass); }
void EmGeDeviceContext::SetPriorityUser(uint32_t user) { pending_.user = user; }
void EmGeDeviceContext::ApplyPriority() { recorder_->applied = pending_; }

// Replaces all four pending fields, so nothing set earlier but not yet applied survives.
void EmGeDeviceContext::ApplyPrioritySet(int32_t scene, int32_t subScene, EmPriorityPass pass, uint32_t user) {
  pending_ = {scene, subScene, static_cast<int32_t>(pass), user};
  ApplyPriority();
}

// Saves the pending and the applied priority together, because they differ when a setter has run
// without ApplyPriority. PopPriority brings back both, including such an unapplied change.
void EmGeDeviceContext::PushPriority() { stack_.push_back({pending_, recorder_->applied}); }

void EmGeDeviceContext::PopPriority() {
  // A pop without a matching push is counted and leaves both priorities as they are.
  if (stack_.empty()) return Refuse();
  pending_ = stack_.back().pending;
  recorder_->applied = stack_.back().applied;
  stack_.pop_back();
}

void EmGeDeviceContext::SetSystemPrioritySubScene(EmSystemPrioritySubSceneId kind, int32_t number) {
  // The kind indexes systemSubScenes_, so it is checked before the array is written.
  if (kind < 0 || kind >= kSystemSubSceneKinds) return Refuse();
  systemSubScenes_[kind] = number;
  Record(Opcode::SetSystemPrioritySubScene, {kind, number});
}

int32_t EmGeDeviceContext::GetSystemPrioritySubScene(EmSystemPrioritySubSceneId kind) const {
  if (kind < 0 || kind >= kSystemSubSceneKinds) return -1;
  return systemSubScenes_[kind];
}

void EmGeDeviceContext::SetAlphaBlendPriority(int32_t scene, int32_t number) {
  // The pair is stored once however often it is set, but a command is recorded on each call.
  if (!IsAlphaBlendPriority(scene, number)) alphaBlendSubScenes_.emplace_back(scene, number);
  Record(Opcode::SetAlphaBlendPriority, {scene, number});
}

bool EmGeDeviceContext::IsAlphaBlendPriority(int32_t scene, int32_t number) const {
  return std::find(alphaBlendSubScenes_.begin(), alphaBlendSubScenes_.end(), std::make_pair(scene, number)) !=
         alphaBlendSubScenes_.end();
}

// ---- command buffer -------------------------------------------------------------------------

void EmGeDeviceContext::BeginCommandBuffer() {
  if (!recorder_->Begin()) Refuse();
}

void EmGeDeviceContext::EndCommandBuffer() {
  // A refused end returns here, so viewAtLastFrameEnd keeps its value from the last successful
  // one.
  if (!recorder_->End()) return Refuse();
  // The previous-frame view matrix of the next frame is the view this frame ended with.
  EmShaderStateShadow& shader = detail::ShaderAccess::State(*owner_->GetShaderContext());
  shader.viewAtLastFrameEnd = shader.view;
}

bool EmGeDeviceContext::IsCommandBufferOpen() const { return recorder_->IsOpen(); }

// Returns null when the recorder cannot supply the memory, and counts that as a refusal; callers
// must check the result.
void* EmGeDeviceContext::AllocCommandBuffer(size_t size, size_t alignment) {
  void* memory = recorder_->Allocate(size, alignment);
  if (memory == nullptr) Refuse();
  return memory;
}

// ---- depth and stencil ----------------------------------------------------------------------

void EmGeDeviceContext::SetZBufferState(int32_t test, int32_t write) {
  state_.zTest = test;
  state_.zWrite = write;
  Record(Opcode::SetZBufferState, {test, write});
}

void EmGeDeviceContext::GetZBufferState(int32_t& test, int32_t& write) const {
  test = state_.zTest;
  write = state_.zWrite;
}

// Records the command only. The shadow already took the values in SetZBufferState.
void EmGeDeviceContext::ApplyZBufferState() { Record(Opcode::ApplyZBufferState); }

void EmGeDeviceContext::SetZTestFunc(EmCmpType comparison) {
  state_.zFunc = comparison;
  Record(Opcode::SetZTestFunc, {comparison});
}

void EmGeDeviceContext::SetStencilBufferState(int32_t enable) {
  state_.stencilEnable = enable;
  Record(Opcode::SetStencilBufferState, {enable});
}

void EmGeDeviceContext::SetStencilTestFunc(int32_t reference, EmCmpType comparison, uint32_t maskA, uint32_t maskB) {
  state_.stencilRef = reference;
  state_.stencilCmp = comparison;
  state_.stencilMaskA = maskA;
  state_.stencilMaskB = maskB;
  Record(Opcode::SetStencilTestFunc, {reference, comparison, maskA, maskB});
}

void EmGeDeviceContext::SetStencilOperation(EmStencilOp fail, EmStencilOp depthFail, EmStencilOp pass) {
  // The order fail, depth fail, pass is the one GetStencilOperation reads back by index.
  state_.stencilOps = {fail, depthFail, pass};
  Record(Opcode::SetStencilOperation, {fail, depthFail, pass});
}

void EmGeDeviceContext::GetStencilTestFunc(int32_t& reference, EmCmpType& comparison, uint32_t& maskA,
                                           uint32_t& maskB) const {
  reference = state_.stencilRef;
  comparison = state_.stencilCmp;
  maskA = state_.stencilMaskA;
  maskB = state_.stencilMaskB;
}

void EmGeDeviceContext::GetStencilOperation(EmStencilOp& fail, EmStencilOp& depthFail, EmStencilOp& pass) const {
  fail = state_.stencilOps[0];
  depthFail = state_.stencilOps[1];
  pass = state_.stencilOps[2];
}

// ---- blend, cull, masks, alpha test ---------------------------------------------------------

void EmGeDeviceContext::SetBlendState(int32_t target, GE::Blend blend) {
  // Bounded by the size of the blend array, whereas the per-target colour masks are bounded by
  // kColorTargets.
  if (target < 0 || target >= static_cast<int32_t>(state_.blend.size())) return Refuse();
  state_.blend[target] = blend;
  Record(Opcode::SetBlendState, {target, blend});
}

// An invalid target reads as 0 and is not counted, so 0 alone does not prove that the target
// exists.
GE::Blend EmGeDeviceContext::GetBlendState(int32_t target) const {
  if (target < 0 || target >= static_cast<int32_t>(state_.blend.size())) return 0;
  return state_.blend[target];
}

void EmGeDeviceContext::SetCullMode(EmCullMode mode) {
  state_.cull = mode;
  Record(Opcode::SetCullMode, {mode});
}

void EmGeDeviceContext::ApplyCullMode() { Record(Opcode::ApplyCullMode); }
void EmGeDeviceContext::ApplyAlphaTestFunc() { Record(Opcode::ApplyAlphaTestFunc); }

// This mask and the per-target masks are separate fields; setting one leaves the other unchanged
// in the shadow.
void EmGeDeviceContext::SetColorBufferMask(uint32_t mask) {
  state_.colorMask = mask;
  Record(Opcode::SetColorBufferMask, {mask});
}

void EmGeDeviceContext::SetColorBufferMaskMrt(uint32_t mask, int32_t target) {
  if (target < 0 || target >= kColorTargets) return Refuse();
  state_.colorMaskMrt[target] = mask;
  Record(Opcode::SetColorBufferMaskMrt, {mask, target});
}

uint32_t EmGeDeviceContext::GetColorBufferMaskMrt(int32_t target) const {
  if (target < 0 || target >= kColorTargets) return 0;
  return state_.colorMaskMrt[target];
}

void EmGeDeviceContext::SetAlphaTestFunc(EmCmpType comparison, int32_t reference) {
  state_.alphaTestCmp = comparison;
  state_.alphaTestRef = reference;
  Record(Opcode::SetAlphaTestFunc, {comparison, reference});
}

void EmGeDeviceContext::GetAlphaTestFunc(EmCmpType& comparison, int32_t& reference) const {
  comparison = state_.alphaTestCmp;
  reference = state_.alphaTestRef;
}

void EmGeDeviceContext::SetAlphaTestState(int32_t enable) {
  state_.alphaTestEnable = enable;
  Record(Opcode::SetAlphaTestState, {enable});
}

void EmGeDeviceContext::SetClipPlaneFlag(uint32_t flags) {
  state_.clipPlaneFlag = flags;
  Record(Opcode::SetClipPlaneFlag, {flags});
}

// ---- targets and viewport -------------------------------------------------------------------

void EmGeDeviceContext::ResetRenderTarget() {
  state_.ResetTargets();
  Record(Opcode::ResetRenderTarget);
}

void EmGeDeviceContext::SetRenderTarget(int32_t index, GE::Surface* surface) {
  // The index is checked before BindTarget, so a refused call leaves the earlier binding in place
  // and records nothing.
  if (index < 0 || index >= static_cast<int32_t>(state_.renderTargets.size())) return Refuse();
  state_.BindTarget(index, surface, 0);
  Record(Opcode::SetRenderTarget, {index, detail::Handle(surface)});
}

void EmGeDeviceContext::SetDepthStencil(GE::Surface* surface) {
  state_.BindDepth(surface, 0);
  Record(Opcode::SetDepthStencil, {detail::Handle(surface)});
}

void EmGeDeviceContext::ApplyRenderTarget() { Record(Opcode::ApplyRenderTarget); }

void EmGeDeviceContext::SetViewport(const EmViewportRange& range) {
  // Negative sizes are refused, but a zero size and a negative origin are accepted.
  if (range.width < 0 || range.height < 0) return Refuse();
  state_.viewport = range;
  CommandEntry* entry = Record(Opcode::SetViewport, {range.x, range.y, range.width, range.height});
  // The depth range travels in the entry's floats, apart from the integer rectangle.
  entry->SetFloats({range.minZ, range.maxZ});
}

// A clear is an action and not state, so the shadow is not touched. The mask, colour and stencil
// value go in as integers, the depth as a float.
void EmGeDeviceContext::ClearBuffer(uint32_t mask, EmColor32 colour, float depth, int32_t stencil) {
  CommandEntry* entry = Record(Opcode::ClearBuffer, {mask, colour, stencil});
  entry->SetFloats({depth});
}

// ---- textures -------------------------------------------------------------------------------

void EmGeDeviceContext::SetTexture(int32_t stage, GE::Texture* texture) {
  // Texture calls check the stage and record; they write nothing to state_, so the binding can be
  // found only in the recorded commands.
  if (stage < 0 || stage >= kTextureStages) return Refuse();
  Record(Opcode::SetTexture, {stage, detail::Handle(texture)});
}

void EmGeDeviceContext::SetTextureFilter(int32_t stage, EmTextureFilter min, EmTextureFilter mag, EmTextureFilter mip,
                                         int32_t anisotropy) {
  if (stage < 0 || stage >= kTextureStages) return Refuse();
  Record(Opcode::SetTextureFilter, {stage, min, mag, mip, anisotropy});
}

void EmGeDeviceContext::SetTextureAddressUV(int32_t stage, EmTextureAddress u, EmTextureAddress v) {
  if (stage < 0 || stage >= kTextureStages) return Refuse();
  Record(Opcode::SetTextureAddressUV, {stage, u, v});
}

// ---- constants and draws --------------------------------------------------------------------

void EmGeDeviceContext::SetVertexShaderConstantF(int32_t reg, const float* values, int32_t count) {
  // Range checks and copying are left to the recorder, which receives kConstantRegisters as the
  // limit.
  recorder_->AppendConstants(Opcode::SetVertexShaderConstantF, CommandSource::Device, reg, values, count,
                             kConstantRegisters);
}

void EmGeDeviceContext::SetPixelShaderConstantF(int32_t reg, const float* values, int32_t count) {
  recorder_->AppendConstants(Opcode::SetPixelShaderConstantF, CommandSource::Device, reg, values, count,
                             kConstantRegisters);
}

void EmGeDeviceContext::SetPixelShaderConstantDirectF(int32_t reg, const void* values, int32_t count) {
  // Written as a subtraction so that reg + count cannot overflow. A reg beyond the limit makes the
  // right side negative, and any positive count is then refused.
  if (values == nullptr || reg < 0 || count <= 0 || count > kConstantRegisters - reg) return Refuse();
  CommandEntry* entry = Record(Opcode::SetPixelShaderConstantDirectF, {reg, count});
  // The entry holds the caller's address and not a copy, so the floats must stay alive and
  // unchanged for as long as the entry may be read. One register is four floats: 3 registers make
  // 48 bytes.
  entry->pointer = values;
  entry->pointerBytes = static_cast<size_t>(count) * 4 * sizeof(float);
}

void EmGeDeviceContext::DrawPrimitiveDirect(int32_t type, int32_t count, const void* vertices, uint32_t stride) {
  const int64_t vertexCount = VertexCount(type, count);
  // A zero vertexCount covers both an undrawable type and a count below 1.
  if (vertices == nullptr || stride == 0 || vertexCount == 0) return Refuse();
  CommandEntry* entry = Record(Opcode::DrawPrimitiveDirect, {type, count, stride, state_.vertexDeclaration});
  // The size follows from the primitive type: two listed triangles at stride 16 attach 6 * 16 = 96
  // bytes. The caller's array must hold at least that much.
  entry->SetData(vertices, static_cast<size_t>(vertexCount) * stride);
}

void EmGeDeviceContext::DrawIndexedInstancedIndirectPrimitive(int32_t type, const GE::GenericBuffer* arguments,
                                                               uint32_t offset) {
  // The offset must be a multiple of 4, and types 1 to 6 are the drawable rows of
  // kPrimitiveShapes.
  if (arguments == nullptr || offset % 4 != 0 || type < 1 || type > 6) return Refuse();
  // The camera and world matrix in force now go with the draw, as a direct draw's vertices do.
  const EmShaderStateShadow& shader = owner_->GetShaderContext()->GetStateShadow();
  // Whoever reads the data must use this order: view, projection, world.
  const EmMatrix matrices[3] = {shader.view, shader.projection, shader.world};
  CommandEntry* entry = Record(Opcode::DrawIndexedInstancedIndirectPrimitive, {type, arguments->GetId(), offset});
  entry->SetData(matrices, sizeof matrices);
}

// Resolves the bound vertex and index buffers while recording and packs just the part this draw
// needs, so the entry does not depend on later buffer contents. Each check comes before Record, so
// a refused draw leaves no entry behind.
void EmGeDeviceContext::DrawIndexedInstancedPrimitive(int32_t type, int32_t indexCount, int32_t primitiveCount,
                                                       int32_t instances, int32_t start, int32_t base) {
  // The index count must match the primitives exactly: 12 listed triangles require 36. An
  // undrawable type yields 0 and fails here too, as indexCount is positive.
  if (instances <= 0 || start < 0 || indexCount <= 0 || VertexCount(type, primitiveCount) != indexCount) {
    return Refuse();
  }
  uint32_t stride = 0, indexWidth = 0;
  std::vector<uint8_t> vertexBytes, indexBytes;
  // Both lookups copy bytes and element size into the locals. Ruling out a zero stride and odd
  // index widths here keeps the divisions below valid.
  if (!EmVertexBufferMemoryPool::GetInstance()->GetData(state_.vertexBuffer, stride, vertexBytes) ||
      !EmIndexBufferMemoryPool::GetInstance()->GetData(state_.indexBuffer, indexWidth, indexBytes) || stride == 0 ||
      (indexWidth != 2 && indexWidth != 4)) {
    return Refuse();
  }
  // Integer division drops a partial element at the end, so only whole indices and vertices count
  // as available.
  const uint64_t indexTotal = indexBytes.size() / indexWidth, vertexTotal = vertexBytes.size() / stride;
  // Added in 64 bits, since the sum of two large 32-bit values could wrap and pass the test.
  if (static_cast<uint64_t>(start) + static_cast<uint64_t>(indexCount) > indexTotal) return Refuse();
  // The vertices the indices name, from the lowest to the highest, all inside the buffer.
  int64_t lowest = INT64_MAX, highest = INT64_MIN;
  for (int32_t k = 0; k < indexCount; ++k) {
    const size_t at = (static_cast<size_t>(start) + static_cast<size_t>(k)) * indexWidth;
    uint32_t index = 0;
    if (indexWidth == 2) {
      uint16_t narrow = 0;
      // The bytes sit in a uint8_t vector; memcpy reads them without assuming alignment or
      // breaking aliasing rules.
      std::memcpy(&narrow, indexBytes.data() + at, 2);
      index = narrow;
    } else {
      std::memcpy(&index, indexBytes.data() + at, 4);
    }
    // The base may be negative and a 32-bit index may exceed INT32_MAX, so the sum is formed in 64
    // bits.
    const int64_t vertex = int64_t{base} + index;
    lowest = std::min(lowest, vertex);
    highest = std::max(highest, vertex);
  }
  // The loop ran at least once because indexCount is positive, so both bounds hold real vertices.
  // Checking these two covers every index between them.
  if (lowest < 0 || static_cast<uint64_t>(highest) >= vertexTotal) return Refuse();

  const uint32_t header[2] = {indexWidth, stride};
  const size_t indexSpan = static_cast<size_t>(indexCount) * indexWidth;
  // Takes the whole range, including vertices no index names. Base 100 with indices 0 to 3 gives
  // vertices 100 to 103, which at stride 20 is 4 * 20 = 80 bytes.
  const size_t vertexSpan = static_cast<size_t>(highest - lowest + 1) * stride;
  // Layout: the 8-byte header, the indices, then the vertices. With 36 two-byte indices and 80
  // vertex bytes that is 8 + 72 + 80 = 160.
  std::vector<std::byte> data(sizeof header + indexSpan + vertexSpan);
  std::memcpy(data.data(), header, sizeof header);
  // The indices keep their original values. The first packed vertex is the lowest one named, so a
  // reader has to work out that minimum again from the indices and base to locate a vertex.
  std::memcpy(data.data() + sizeof header, indexBytes.data() + static_cast<size_t>(start) * indexWidth, indexSpan);
  std::memcpy(data.data() + sizeof header + indexSpan, vertexBytes.data() + static_cast<size_t>(lowest) * stride,
              vertexSpan);
  CommandEntry* entry =
      Record(Opcode::DrawIndexedInstancedPrimitive, {type, indexCount, primitiveCount, instances, start, base});
  entry->data = std::move(data);
}

// Copies the priorities and the shadow without recording a command. The push stack, the owner and
// the recorder itself stay this context's own.
void EmGeDeviceContext::CopyStateFrom(const EmGeDeviceContext& source) {
  pending_ = source.pending_;
  // The applied priority lives in the recorder, so it is copied from one recorder to the other.
  recorder_->applied = source.recorder_->applied;
  systemSubScenes_ = source.systemSubScenes_;
  alphaBlendSubScenes_ = source.alphaBlendSubScenes_;
  state_ = source.state_;
}

}  // namespace Qo::Eva
