/*
 * Keeps the pipeline state of one D3D11 device context and runs its draws and queries in software.
 * A setter journals the call, checks ranges, ownership and bind flags, and only then stores into
 * m_bindings, so a refused setter leaves the state as it was. Getters read the same bindings back
 * and hand out references. The bound outputs are also listed in m_outputs, which must be rebuilt
 * after an output binding changes and before shader views are tested against it; that is how a
 * resource is kept from being read and written at once. Draws turn the bindings into a DrawState,
 * run it on the device's pool and add the passed samples to the active queries. A deferred context
 * stores state in the same way but executes nothing.
 */
#include "Context.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "Device.h"
#include "Draw.h"
#include "Journal.h"
#include "d3d11swdebug.h"

namespace d3d11sw {

using journal::Floats;
using journal::Flt;
using journal::Int;
using journal::Join;
using journal::Num;
using journal::Nums;
using journal::Obj;
using journal::Objs;

namespace {

// The enum has gaps between its groups, so one upper bound would not do: 7 lies between the plain
// and the adjacency topologies and 20 between adjacency and patch lists, and both are rejected.
// UNDEFINED (0) passes.
bool ValidTopology(D3D11_PRIMITIVE_TOPOLOGY t) {
  return (t >= D3D_PRIMITIVE_TOPOLOGY_UNDEFINED && t <= D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP) ||
         (t >= D3D_PRIMITIVE_TOPOLOGY_LINELIST_ADJ && t <= D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP_ADJ) ||
         (t >= D3D_PRIMITIVE_TOPOLOGY_1_CONTROL_POINT_PATCHLIST &&
          t <= D3D_PRIMITIVE_TOPOLOGY_32_CONTROL_POINT_PATCHLIST);
}

// The names are indexed by the value of Stage, so their order must follow that enum. Values
// outside the range give "?" instead of reading past the table.
const char* StageName(Stage stage) {
  static constexpr const char* kNames[kStageCount] = {"VS", "HS", "DS", "GS", "PS", "CS"};
  return stage >= 0 && stage < kStageCount ? kNames[stage] : "?";
}

// Subtracts instead of adding because start + count can wrap in 32 bits: start 4 with count
// 0xFFFFFFFF would sum to 3 and seem to fit. An empty range right at the end (start equal to
// slots, count 0) fits.
bool RangeFits(UINT start, UINT count, size_t slots) { return start <= slots && count <= slots - start; }

// Empty slots are passed in as null and must come back as null; GatherOutputs and UnbindHazards
// skip them by testing the result.
template <class Interface>
ViewCore* AsView(Interface* view) {
  return Cast<ViewCore>(view);
}

// Width, height and sample count of the subresource a target view writes.
struct TargetShape {
  UINT width, height, samples;
  bool operator==(const TargetShape&) const = default;
};
// A mip level halves each side per step but no side drops below 1: a 256x64 texture at mip 2 gives
// 64x16, and at mip 7 gives 2x1, since 64 >> 7 is 0. A buffer counts as one row of its view's
// elements with one sample.
TargetShape ShapeOf(const ViewCore& view) {
  const ResourceCore& r = *view.Resource();
  if (r.IsBuffer()) return {view.elementCount, 1, 1};
  return {std::max(r.width >> view.firstMip, 1u), std::max(r.height >> view.firstMip, 1u), r.sampleCount};
}

// Hands out a reference to each bound object of a slot range; slots past the end read as null.
template <class Interface, size_t N>
void HandOutSlots(const std::array<Slot<Interface>, N>& slots, UINT start, UINT count, Interface** out) {
  // A null output array means the caller does not want these objects, so no reference may be
  // taken.
  if (out == nullptr) return;
  for (UINT i = 0; i < count; ++i) {
    const UINT slot = start + i;
    out[i] = slot < N ? HandOut(slots[slot].object) : nullptr;
  }
}

}  // namespace

// The internal device reference taken for an immediate context is the one OnLastPublicRelease
// gives back. A deferred context takes none here.
Context::Context(Device* device, D3D11_DEVICE_CONTEXT_TYPE type, UINT flags)
    : RefCounted(device, type == D3D11_DEVICE_CONTEXT_DEFERRED), m_type(type), m_flags(flags) {
  // The immediate context starts with the one reference its creator receives.
  if (m_type == D3D11_DEVICE_CONTEXT_IMMEDIATE) m_device->AddInternal();
}

Context::~Context() = default;

// The immediate context belongs to the device and can be handed out again after its public count
// fell to zero. Going from 0 to 1 takes back the internal device reference that
// OnLastPublicRelease dropped, which keeps the two calls paired.
ULONG Context::AddRef() {
  const ULONG count = AddPublic();
  if (count == 1 && m_type == D3D11_DEVICE_CONTEXT_IMMEDIATE) m_device->AddInternal();
  return count;
}

// For the immediate context the device is held across the release, because the last public release
// gives up the context's own hold on it.
ULONG Context::Release() {
  if (m_type != D3D11_DEVICE_CONTEXT_IMMEDIATE) return ReleasePublic();
  // Releasing the immediate context may end the device, which owns this object.
  Device* device = m_device;
  // Without this extra reference the device, and this context with it, could be destroyed while
  // ReleasePublic is still running on the context.
  device->AddInternal();
  const ULONG count = ReleasePublic();
  // This may destroy the device and this object, so from here on only the locals device and count
  // are used, no members.
  device->ReleaseInternal();
  return count;
}

// Decides what outlives the application's last reference. A deferred context drops its bindings at
// once. The immediate context keeps them while the device still has public references, since the
// application can fetch the context again and expects its state.
void Context::OnLastPublicRelease() {
  if (m_type == D3D11_DEVICE_CONTEXT_DEFERRED) {
    ResetBindings();
    return;
  }
  // With no public reference left on the device, the state can no longer be reached, so the bound
  // objects are let go. This has to come before ReleaseInternal, because releasing bindings needs
  // a living device.
  if (m_device->PublicCount() == 0) ResetBindings();
  m_device->ReleaseInternal();
}

// Only a deferred context frees itself; the immediate one is owned by the device, and deleting it
// here would destroy it twice.
void Context::OnUnreferenced() {
  if (m_type == D3D11_DEVICE_CONTEXT_DEFERRED) delete this;
}

// Null counts as owned, so that clearing a slot passes the check. Callers that need a real object,
// such as Begin and End, test for null themselves.
template <class T>
bool Context::Owned(T* object) const {
  if (object == nullptr) return true;
  auto* counted = Cast<RefCounted>(object);
  return counted != nullptr && counted->GetOwner() == m_device;
}

// Reads count entries without looking at the array pointer, so the caller must have ruled out a
// null array first.
template <class T>
bool Context::AllOwned(UINT count, T* const* objects) const {
  for (UINT i = 0; i < count; ++i) {
    if (!Owned(objects[i])) return false;
  }
  return true;
}

// Common entry check of the slot setters. The range and the array pointer are tested before
// ownership because AllOwned reads the entries. On false the refusal has already been reported and
// the caller just returns. A null array is accepted when count is 0.
template <class T>
bool Context::AcceptSlots(const char* call, UINT start, UINT count, T* const* objects, size_t slots) {
  if (!RangeFits(start, count, slots) || (count > 0 && objects == nullptr)) {
    Refuse(call, "slot range", E_INVALIDARG);
    return false;
  }
  if (!AllOwned(count, objects)) {
    Refuse(call, "object of another device", E_INVALIDARG);
    return false;
  }
  return true;
}

// Checks the whole array before the caller stores anything, so one wrong buffer refuses the call
// and no slot changes. Null entries pass, as they clear a slot. It reads the entries unguarded and
// therefore runs after the range, null and ownership checks.
bool Context::AllBoundAs(const char* call, UINT count, ID3D11Buffer* const* buffers, UINT bindFlag,
                         const char* reason) {
  for (UINT i = 0; i < count; ++i) {
    ResourceCore* buffer = ToResource(buffers[i], m_device);
    if (buffer && !(buffer->bindFlags & bindFlag)) {
      Refuse(call, reason, E_INVALIDARG);
      return false;
    }
  }
  return true;
}

// Always returns true, meaning "refused", so that RefuseOnDeferred can return the result directly.
// This is the opposite sense of AcceptSlots, where true means go on.
bool Context::Refuse(const char* call, const char* reason, HRESULT code) {
  m_device->Refuse(call, reason, code);
  return true;
}

// True tells the caller to stop, with the refusal already reported; on an immediate context it has
// no effect.
bool Context::RefuseOnDeferred(const char* call) {
  if (m_type != D3D11_DEVICE_CONTEXT_DEFERRED) return false;
  return Refuse(call, "a deferred context executes nothing", DXGI_ERROR_INVALID_CALL);
}

// Restarts the resource's countdown at the device's full latency, even if an earlier one is still
// running. End gives queries the same starting value.
void Context::MarkWritten(ResourceCore* resource) { resource->pendingPolls = m_device->Latency(); }

// Rebuilds the packed list of output views: render targets, then compute views, then depth. The
// entries are plain pointers that hold no reference and stay valid only while the bindings hold
// the objects, so this must run after each change to those slots. Graphics and compute outputs
// share one list, which makes a hazard count across all stages.
void Context::GatherOutputs() {
  m_outputCount = 0;
  for (const auto& target : m_bindings.renderTargets) {
    if (const ViewCore* bound = AsView(target.object)) m_outputs[m_outputCount++] = bound;
  }
  for (const auto& uav : m_bindings.computeUavs) {
    if (const ViewCore* bound = AsView(uav.object)) m_outputs[m_outputCount++] = bound;
  }
  if (const ViewCore* depth = AsView(m_bindings.depthStencil.object)) m_outputs[m_outputCount++] = depth;
}

// Only the first m_outputCount entries are current; those behind them may be left over from
// earlier bindings. The test is overlap, not identity, so a different view of the same subresource
// is found too.
bool Context::BoundAsOutput(const ViewCore& view) const {
  return std::any_of(m_outputs.begin(), m_outputs.begin() + m_outputCount,
                     [&](const ViewCore* output) { return output->Overlaps(view); });
}

// Expects a non-null view that the caller has already found to overlap an output.
void Context::ReportHazard(const char* call, Stage stage, UINT slot, ID3D11ShaderResourceView* view, const char* what) {
  // The hazard is counted either way, but without debugging the text is not built, which spares
  // string work on a path that can run for many slots.
  if (!debug::IsEnabled()) {
    m_device->CountHazard(call, {}, {});
    return;
  }
  // A finished text reads like "PS slot 3 unbound: its resource is bound as output #12".
  std::string detail = std::string(StageName(stage)) + " slot " + Num(slot) + " " + what + ": its resource is bound as ";
  const ViewCore& core = *AsView(view);
  const auto output = std::find_if(m_outputs.begin(), m_outputs.begin() + m_outputCount,
                                   [&](const ViewCore* bound) { return bound->Overlaps(core); });
  // The output that overlaps it, named as the journal names it (output views are the device's).
  detail += output != m_outputs.begin() + m_outputCount ? "output #" + Num((*output)->GetId()) : "an output";
  m_device->CountHazard(call, m_device->DescribeObject(view), std::move(detail));
}

// A shader view of what is now bound as an output cannot stay bound for reading.
void Context::UnbindHazards(const char* call) {
  // Without outputs nothing can overlap, so the walk over all stages is skipped.
  if (m_outputCount == 0) return;
  for (int stage = 0; stage < kStageCount; ++stage) {
    StageBindings& bindings = m_bindings.stages[stage];
    for (size_t word = 0; word < bindings.viewsHeld.size(); ++word) {
      // Slots in rising order, as the journal lists them.
      for (uint64_t held = bindings.viewsHeld[word]; held != 0; held &= held - 1) {
        // The lowest set bit gives the slot, and held &= held - 1 clears it: bit 3 of word 1 is
        // slot 64 + 3 = 67. held is a copy, so emptying a slot below does not disturb the loop.
        const UINT slot = static_cast<UINT>(word * 64 + std::countr_zero(held));
        ViewCore* view = AsView(bindings.views[slot].object);
        if (view == nullptr || !BoundAsOutput(*view)) continue;
        D3D11SW_JOURNAL("Hazard", "unbound", "stage " + Num(stage), "slot " + Num(slot),
                        Obj(*m_device, bindings.views[slot].object));
        ReportHazard(call, static_cast<Stage>(stage), slot, bindings.views[slot].object, "unbound");
        // The slot is emptied last, because the journal line and the report above still read the
        // view from it, and the binding may be what keeps the view alive.
        bindings.SetView(slot, nullptr);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Shader stages

void Context::SetViews(Stage stage, const char* call, UINT start, UINT count, ID3D11ShaderResourceView* const* views) {
  // The call is journaled before it is checked, so refused calls appear in the journal too. After
  // that come three passes: mark the non-null entries, check their owners, then change slots. No
  // slot changes until the whole call is known to be acceptable.
  D3D11SW_JOURNAL(call, Num(start), Num(count), Objs(*m_device, count, views));
  constexpr UINT kSlots = D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT;
  // These are the range and null checks of AcceptSlots. Ownership is left for later, when the mask
  // tells which entries are worth looking at.
  if (!RangeFits(start, count, kSlots) || (count > 0 && views == nullptr)) {
    Refuse(call, "slot range", E_INVALIDARG);
    return;
  }
  D3D11SW_CHECK_RELEASED(m_device, call, count, views);
  // Callers set whole ranges, mostly of nulls over empty slots: only the slots that receive a
  // view or lose one need a visit, found as bits per slot.
  StageBindings& bindings = m_bindings.stages[stage];
  using Mask = std::array<uint64_t, (kSlots + 63) / 64>;
  // One bit per slot, set where the caller passes a non-null view: slot 70 is bit 6 of word 1.
  Mask given{};
  for (size_t word = 0; word < given.size(); ++word) {
    // Kept in a register: or-ing into the array slot by slot waits on a store every time.
    const UINT first = std::clamp(start, UINT(word * 64), UINT(word * 64 + 64));
    // Cuts the range to this word's 64 slots. With start 60 and count 10, word 0 covers slots 60
    // to 63 and word 1 covers 64 to 69. A word outside the range gets first equal to last, and
    // both loops below do nothing.
    const UINT last = std::clamp(start + count, UINT(word * 64), UINT(word * 64 + 64));
    uint64_t bits = 0;
    UINT slot = first;
    // Groups of eight are tested as one: most are all null, and the or of eight loads vectorizes.
    for (; slot + 8 <= last; slot += 8) {
      // The array starts at the caller's first slot, so views[0] belongs to slot start and not to
      // slot 0.
      ID3D11ShaderResourceView* const* group = views + (slot - start);
      uintptr_t any = 0;
      for (UINT k = 0; k < 8; ++k) any |= reinterpret_cast<uintptr_t>(group[k]);
      if (any == 0) continue;
      // Comparing with null gives 0 or 1, which is shifted to the slot's place within its word.
      for (UINT k = 0; k < 8; ++k) bits |= uint64_t{group[k] != nullptr} << ((slot + k) % 64);
    }
    // Takes the slots left over after the groups of eight, at most seven.
    for (; slot < last; ++slot) bits |= uint64_t{views[slot - start] != nullptr} << (slot % 64);
    given[word] = bits;
  }
  // Ownership is checked for all given views before the first slot is touched; done inside the
  // next loop, a foreign object late in the array would leave the call half applied.
  for (size_t word = 0; word < given.size(); ++word) {
    for (uint64_t bits = given[word]; bits != 0; bits &= bits - 1) {
      const UINT slot = static_cast<UINT>(word * 64 + std::countr_zero(bits));
      if (!Owned(views[slot - start])) {
        Refuse(call, "object of another device", E_INVALIDARG);
        return;
      }
    }
  }
  for (size_t word = 0; word < given.size(); ++word) {
    const UINT first = static_cast<UINT>(word * 64);
    // from and to are the ends of the range within this word, 0 to 64. With start 60 and count 10
    // they are 60 and 64 in word 0, and 0 and 6 in word 1.
    const UINT from = std::clamp(start, first, first + 64) - first;
    const UINT to = std::clamp(start + count, first, first + 64) - first;
    // Sets the n lowest bits. The case n = 64 is handled apart because shifting a 64-bit value by
    // 64 is undefined in C++.
    const auto below = [](UINT n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; };
    // Keeps only this call's slots, so views held outside the range stay bound. For from 0 and to
    // 6 the mask is 0x3F.
    const uint64_t range = below(to) & ~below(from);
    // Slots in rising order, as the journal lists their hazards.
    for (uint64_t bits = given[word] | (bindings.viewsHeld[word] & range); bits != 0; bits &= bits - 1) {
      const UINT slot = first + static_cast<UINT>(std::countr_zero(bits));
      // The slot is always inside the caller's range here, so the index is valid. The view is null
      // for a slot that is visited only because it now holds something to be dropped.
      ID3D11ShaderResourceView* view = views[slot - start];
      // The cast and the overlap test are skipped when no output is bound. A view that overlaps an
      // output does not refuse the call; it is bound as null and the other slots go on as given.
      if (ViewCore* core = m_outputCount != 0 ? AsView(view) : nullptr; core && BoundAsOutput(*core)) {
        D3D11SW_JOURNAL("Hazard", "read as null", "stage " + Num(stage), "slot " + Num(slot), Obj(*m_device, view));
        ReportHazard(call, stage, slot, view, "read as null");
        view = nullptr;
      }
      // Slots are changed through SetView and not directly, since this loop and UnbindHazards find
      // the bound views by the viewsHeld bits, which must agree with the slots. The loop's own
      // bits are a copy and are not affected.
      bindings.SetView(slot, view);
    }
  }
}

// Samplers refer to no resource, so unlike views they need no hazard test. Slots outside the given
// range keep what they hold.
void Context::SetSamplers(Stage stage, const char* call, UINT start, UINT count, ID3D11SamplerState* const* samplers) {
  D3D11SW_JOURNAL(call, Num(start), Num(count), Objs(*m_device, count, samplers));
  if (!AcceptSlots(call, start, count, samplers, D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT)) return;
  D3D11SW_CHECK_RELEASED(m_device, call, count, samplers);
  for (UINT i = 0; i < count; ++i) m_bindings.stages[stage].samplers[start + i].Set(samplers[i]);
}

void Context::SetConstantBuffers(Stage stage, const char* call, UINT start, UINT count, ID3D11Buffer* const* buffers) {
  D3D11SW_JOURNAL(call, Num(start), Num(count), Objs(*m_device, count, buffers));
  // The order of the two checks matters: AllBoundAs reads the entries, so AcceptSlots must first
  // have ruled out a bad range or a null array.
  if (!AcceptSlots(call, start, count, buffers, D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT) ||
      !AllBoundAs(call, count, buffers, D3D11_BIND_CONSTANT_BUFFER, "buffer without the constant-buffer bind flag")) {
    return;
  }
  D3D11SW_CHECK_RELEASED(m_device, call, count, buffers);
  for (UINT i = 0; i < count; ++i) m_bindings.stages[stage].constantBuffers[start + i].Set(buffers[i]);
}

// A null program is accepted and clears the stage. The slot stores the general ID3D11DeviceChild
// type, so the typed SetShader entry points are what keeps a stage's slot to programs of its own
// kind.
void Context::SetProgram(Stage stage, const char* call, ID3D11DeviceChild* program, UINT classInstances) {
  D3D11SW_JOURNAL(call, Obj(*m_device, program), Num(classInstances));
  if (!Owned(program)) {
    Refuse(call, "object of another device", E_INVALIDARG);
    return;
  }
  // Callers pass only the number of class instances, not the array, since any number but 0 is
  // refused.
  if (classInstances != 0) {
    Refuse(call, "class instances are not offered", E_INVALIDARG);
    return;
  }
  D3D11SW_CHECK_RELEASED(m_device, call, program);
  m_bindings.stages[stage].program.Set(program);
}

// Nothing is refused here: slots past the end read as null. A slot can also read as null after the
// application set a view, if that view overlapped an output.
void Context::GetViews(Stage stage, const char* call, UINT start, UINT count, ID3D11ShaderResourceView** views) {
  D3D11SW_JOURNAL(call, Num(start), Num(count));
  HandOutSlots(m_bindings.stages[stage].views, start, count, views);
}

void Context::GetSamplers(Stage stage, const char* call, UINT start, UINT count, ID3D11SamplerState** samplers) {
  D3D11SW_JOURNAL(call, Num(start), Num(count));
  HandOutSlots(m_bindings.stages[stage].samplers, start, count, samplers);
}

void Context::GetConstantBuffers(Stage stage, const char* call, UINT start, UINT count, ID3D11Buffer** buffers) {
  D3D11SW_JOURNAL(call, Num(start), Num(count));
  HandOutSlots(m_bindings.stages[stage].constantBuffers, start, count, buffers);
}

// The per-stage entry points below only add the stage and the API name. That name ends up in the
// journal and in refusals, so it must match the method.
void Context::VSSetConstantBuffers(UINT s, UINT n, ID3D11Buffer* const* b) {
  SetConstantBuffers(kVertexStage, "VSSetConstantBuffers", s, n, b);
}
void Context::PSSetConstantBuffers(UINT s, UINT n, ID3D11Buffer* const* b) {
  SetConstantBuffers(kPixelStage, "PSSetConstantBuffers", s, n, b);
}
void Context::GSSetConstantBuffers(UINT s, UINT n, ID3D11Buffer* const* b) {
  SetConstantBuffers(kGeometryStage, "GSSetConstantBuffers", s, n, b);
}
void Context::VSSetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView* const* v) {
  SetViews(kVertexStage, "VSSetShaderResources", s, n, v);
}
void Context::PSSetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView* const* v) {
  SetViews(kPixelStage, "PSSetShaderResources", s, n, v);
}
void Context::GSSetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView* const* v) {
  SetViews(kGeometryStage, "GSSetShaderResources", s, n, v);
}
void Context::VSSetSamplers(UINT s, UINT n, ID3D11SamplerState* const* v) {
  SetSamplers(kVertexStage, "VSSetSamplers", s, n, v);
}
void Context::PSSetSamplers(UINT s, UINT n, ID3D11SamplerState* const* v) {
  SetSamplers(kPixelStage, "PSSetSamplers", s, n, v);
}
void Context::GSSetSamplers(UINT s, UINT n, ID3D11SamplerState* const* v) {
  SetSamplers(kGeometryStage, "GSSetSamplers", s, n, v);
}
// The class-instance array is left unnamed because only its count reaches SetProgram.
void Context::VSSetShader(ID3D11VertexShader* p, ID3D11ClassInstance* const*, UINT n) {
  SetProgram(kVertexStage, "VSSetShader", p, n);
}
void Context::HSSetShader(ID3D11HullShader* p, ID3D11ClassInstance* const*, UINT n) {
  SetProgram(kHullStage, "HSSetShader", p, n);
}
void Context::DSSetShader(ID3D11DomainShader* p, ID3D11ClassInstance* const*, UINT n) {
  SetProgram(kDomainStage, "DSSetShader", p, n);
}
void Context::GSSetShader(ID3D11GeometryShader* p, ID3D11ClassInstance* const*, UINT n) {
  SetProgram(kGeometryStage, "GSSetShader", p, n);
}
void Context::PSSetShader(ID3D11PixelShader* p, ID3D11ClassInstance* const*, UINT n) {
  SetProgram(kPixelStage, "PSSetShader", p, n);
}

void Context::VSGetConstantBuffers(UINT s, UINT n, ID3D11Buffer** b) {
  GetConstantBuffers(kVertexStage, "VSGetConstantBuffers", s, n, b);
}
void Context::PSGetConstantBuffers(UINT s, UINT n, ID3D11Buffer** b) {
  GetConstantBuffers(kPixelStage, "PSGetConstantBuffers", s, n, b);
}
void Context::VSGetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView** v) {
  GetViews(kVertexStage, "VSGetShaderResources", s, n, v);
}
void Context::PSGetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView** v) {
  GetViews(kPixelStage, "PSGetShaderResources", s, n, v);
}
void Context::GSGetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView** v) {
  GetViews(kGeometryStage, "GSGetShaderResources", s, n, v);
}
void Context::VSGetSamplers(UINT s, UINT n, ID3D11SamplerState** v) {
  GetSamplers(kVertexStage, "VSGetSamplers", s, n, v);
}
void Context::PSGetSamplers(UINT s, UINT n, ID3D11SamplerState** v) {
  GetSamplers(kPixelStage, "PSGetSamplers", s, n, v);
}
void Context::GSGetSamplers(UINT s, UINT n, ID3D11SamplerState** v) {
  GetSamplers(kGeometryStage, "GSGetSamplers", s, n, v);
}

namespace {
// Returns the stage's program with a reference the caller must release, or null for an empty
// stage. The downcast relies on the slot having been filled by the SetShader method of the same
// stage.
template <class Interface>
void GetProgram(const Slot<ID3D11DeviceChild>& slot, Interface** program, UINT* classInstances) {
  // Class instances are not offered: the count is always 0.
  if (program) {
    if (slot.object) slot.object->AddRef();
    *program = static_cast<Interface*>(slot.object);
  }
  if (classInstances) *classInstances = 0;
}
}  // namespace

void Context::VSGetShader(ID3D11VertexShader** p, ID3D11ClassInstance**, UINT* n) {
  D3D11SW_JOURNAL("VSGetShader", "");
  GetProgram(m_bindings.stages[kVertexStage].program, p, n);
}
void Context::PSGetShader(ID3D11PixelShader** p, ID3D11ClassInstance**, UINT* n) {
  D3D11SW_JOURNAL("PSGetShader", "");
  GetProgram(m_bindings.stages[kPixelStage].program, p, n);
}
void Context::GSGetShader(ID3D11GeometryShader** p, ID3D11ClassInstance**, UINT* n) {
  D3D11SW_JOURNAL("GSGetShader", "");
  GetProgram(m_bindings.stages[kGeometryStage].program, p, n);
}

// ---------------------------------------------------------------------------------------------------
// Input assembler

void Context::IASetInputLayout(ID3D11InputLayout* layout) {
  D3D11SW_JOURNAL("IASetInputLayout", Obj(*m_device, layout));
  if (!Owned(layout)) {
    Refuse("IASetInputLayout", "object of another device", E_INVALIDARG);
    return;
  }
  D3D11SW_CHECK_RELEASED(m_device, "IASetInputLayout", layout);
  m_bindings.inputLayout.Set(layout);
}

void Context::IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                 const UINT* offsets) {
  D3D11SW_JOURNAL("IASetVertexBuffers", Num(start), Num(count), Objs(*m_device, count, buffers), Nums(count, strides),
                  Nums(count, offsets));
  const char* call = "IASetVertexBuffers";
  // Does not use AcceptSlots because strides and offsets are needed as well: all three arrays must
  // be present unless count is 0.
  if (!RangeFits(start, count, D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT) ||
      (count > 0 && (buffers == nullptr || strides == nullptr || offsets == nullptr))) {
    Refuse(call, "slot range or missing array", E_INVALIDARG);
    return;
  }
  if (!AllOwned(count, buffers)) {
    Refuse(call, "object of another device", E_INVALIDARG);
    return;
  }
  if (!AllBoundAs(call, count, buffers, D3D11_BIND_VERTEX_BUFFER, "buffer without the vertex-buffer bind flag")) return;
  D3D11SW_CHECK_RELEASED(m_device, call, count, buffers);
  // Stride and offset are stored even beside a null buffer, so IAGetVertexBuffers returns what was
  // last set.
  for (UINT i = 0; i < count; ++i) {
    m_bindings.vertexBuffers[start + i].Set(buffers[i]);
    m_bindings.strides[start + i] = strides[i];
    m_bindings.offsets[start + i] = offsets[i];
  }
}

void Context::IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) {
  D3D11SW_JOURNAL("IASetIndexBuffer", Obj(*m_device, buffer), Num(format), Num(offset));
  if (!Owned(buffer)) {
    Refuse("IASetIndexBuffer", "object of another device", E_INVALIDARG);
    return;
  }
  ResourceCore* core = ToResource(buffer, m_device);
  // Flag and format are checked only when there is a buffer. Unbinding with a null buffer
  // therefore works with any format, DXGI_FORMAT_UNKNOWN included.
  if (core && (!(core->bindFlags & D3D11_BIND_INDEX_BUFFER) ||
               (format != DXGI_FORMAT_R16_UINT && format != DXGI_FORMAT_R32_UINT))) {
    Refuse("IASetIndexBuffer", "not an index buffer of 16- or 32-bit indices", E_INVALIDARG);
    return;
  }
  D3D11SW_CHECK_RELEASED(m_device, "IASetIndexBuffer", buffer);
  m_bindings.indexBuffer.Set(buffer);
  m_bindings.indexFormat = format;
  m_bindings.indexOffset = offset;
}

void Context::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) {
  D3D11SW_JOURNAL("IASetPrimitiveTopology", Num(topology));
  // A refused topology leaves the previous one in force.
  if (!ValidTopology(topology)) {
    Refuse("IASetPrimitiveTopology", "unknown topology", E_INVALIDARG);
    return;
  }
  m_bindings.topology = topology;
}

void Context::IAGetInputLayout(ID3D11InputLayout** layout) {
  D3D11SW_JOURNAL("IAGetInputLayout", "");
  if (layout) *layout = HandOut(m_bindings.inputLayout.object);
}

void Context::IAGetVertexBuffers(UINT start, UINT count, ID3D11Buffer** buffers, UINT* strides, UINT* offsets) {
  D3D11SW_JOURNAL("IAGetVertexBuffers", Num(start), Num(count));
  // Each of the three arrays is optional on its own. Slots past the end read as a null buffer with
  // stride and offset 0.
  for (UINT i = 0; i < count; ++i) {
    const UINT slot = start + i;
    const bool valid = slot < D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT;
    if (buffers) buffers[i] = valid ? HandOut(m_bindings.vertexBuffers[slot].object) : nullptr;
    if (strides) strides[i] = valid ? m_bindings.strides[slot] : 0;
    if (offsets) offsets[i] = valid ? m_bindings.offsets[slot] : 0;
  }
}

void Context::IAGetIndexBuffer(ID3D11Buffer** buffer, DXGI_FORMAT* format, UINT* offset) {
  D3D11SW_JOURNAL("IAGetIndexBuffer", "");
  if (buffer) *buffer = HandOut(m_bindings.indexBuffer.object);
  if (format) *format = m_bindings.indexFormat;
  if (offset) *offset = m_bindings.indexOffset;
}

void Context::IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* topology) {
  D3D11SW_JOURNAL("IAGetPrimitiveTopology", "");
  if (topology) *topology = m_bindings.topology;
}

// ---------------------------------------------------------------------------------------------------
// Rasterizer

void Context::RSSetState(ID3D11RasterizerState* state) {
  D3D11SW_JOURNAL("RSSetState", Obj(*m_device, state));
  if (!Owned(state)) {
    Refuse("RSSetState", "object of another device", E_INVALIDARG);
    return;
  }
  D3D11SW_CHECK_RELEASED(m_device, "RSSetState", state);
  m_bindings.rasterizer.Set(state);
}

void Context::RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) {
  std::string list = "[";
  // The text is built before the arguments are checked, so the loop guards itself against a null
  // array and stops after 16 entries however large count is. With the journal off no text is
  // built.
  for (UINT i = 0; viewports && m_device->JournalEnabled() && i < count && i < 16; ++i) {
    const D3D11_VIEWPORT& v = viewports[i];
    list += (i ? ", {" : "{") +
            Join({Flt(v.TopLeftX), Flt(v.TopLeftY), Flt(v.Width), Flt(v.Height), Flt(v.MinDepth), Flt(v.MaxDepth)}) +
            "}";
  }
  D3D11SW_JOURNAL("RSSetViewports", Num(count), list + "]");
  // The limit must hold before the copy, as count is the only bound on what is written into the
  // fixed array.
  if (count > D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE || (count > 0 && viewports == nullptr)) {
    Refuse("RSSetViewports", "viewport count", E_INVALIDARG);
    return;
  }
  // Entries past count keep their old values; viewportCount is what marks them as unused, and
  // RSGetViewports honours it. With count 0 a null array is fine, as nothing is copied.
  std::copy(viewports, viewports + count, m_bindings.viewports.begin());
  m_bindings.viewportCount = count;
}

void Context::RSSetScissorRects(UINT count, const D3D11_RECT* rects) {
  std::string list = "[";
  // Built before the checks below, so it needs the same guards as the viewport list: null array,
  // journal off, at most 16 entries.
  for (UINT i = 0; rects && m_device->JournalEnabled() && i < count && i < 16; ++i) {
    const D3D11_RECT& r = rects[i];
    list += (i ? ", {" : "{") + Join({Int(r.left), Int(r.top), Int(r.right), Int(r.bottom)}) + "}";
  }
  D3D11SW_JOURNAL("RSSetScissorRects", Num(count), list + "]");
  if (count > D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE || (count > 0 && rects == nullptr)) {
    Refuse("RSSetScissorRects", "rectangle count", E_INVALIDARG);
    return;
  }
  // As with viewports, rectangles past the new count stay in the array and are hidden by
  // scissorCount.
  std::copy(rects, rects + count, m_bindings.scissors.begin());
  m_bindings.scissorCount = count;
}

void Context::RSGetState(ID3D11RasterizerState** state) {
  D3D11SW_JOURNAL("RSGetState", "");
  if (state) *state = HandOut(m_bindings.rasterizer.object);
}

// count works in two ways. Without an array it receives the number of bound viewports; with one it
// is the array's capacity and is left unchanged.
void Context::RSGetViewports(UINT* count, D3D11_VIEWPORT* viewports) {
  D3D11SW_JOURNAL("RSGetViewports", count ? Num(*count) : "null", viewports ? "data" : "null");
  if (count == nullptr) return;
  if (viewports == nullptr) {
    *count = m_bindings.viewportCount;
    return;
  }
  // The whole array is filled: with 2 viewports bound and a capacity of 4, entries 2 and 3 come
  // back zeroed.
  for (UINT i = 0; i < *count; ++i) {
    viewports[i] =
        i < m_bindings.viewportCount && i < m_bindings.viewports.size() ? m_bindings.viewports[i] : D3D11_VIEWPORT{};
  }
}

// Follows the same protocol as RSGetViewports: ask for the count with a null array first, then
// fetch.
void Context::RSGetScissorRects(UINT* count, D3D11_RECT* rects) {
  D3D11SW_JOURNAL("RSGetScissorRects", count ? Num(*count) : "null", rects ? "data" : "null");
  if (count == nullptr) return;
  if (rects == nullptr) {
    *count = m_bindings.scissorCount;
    return;
  }
  for (UINT i = 0; i < *count; ++i) {
    rects[i] = i < m_bindings.scissorCount && i < m_bindings.scissors.size() ? m_bindings.scissors[i] : D3D11_RECT{};
  }
}

// ---------------------------------------------------------------------------------------------------
// Output merger

void Context::OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* targets, ID3D11DepthStencilView* depth) {
  const char* call = "OMSetRenderTargets";
  D3D11SW_JOURNAL(call, Num(count), Objs(*m_device, count, targets), Obj(*m_device, depth));
  // The count bounds the reads from the caller's array and the writes into outputs below, so it is
  // checked before either.
  if (count > D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT) {
    Refuse(call, "more than 8 targets", E_INVALIDARG);
    return;
  }
  D3D11SW_CHECK_RELEASED(m_device, call, count, targets);
  D3D11SW_CHECK_RELEASED(m_device, call, depth);
  // The target array may be null whatever the count, and then all targets are unbound. AllOwned
  // must not run on it in that case.
  if ((targets && !AllOwned(count, targets)) || !Owned(depth)) {
    Refuse(call, "object of another device", E_INVALIDARG);
    return;
  }
  // Every output must have the same size and sample count, and no two may share a subresource.
  std::array<ViewCore*, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT + 1> outputs;
  // Null targets are skipped, so gaps between targets are allowed and do not take part in the
  // comparison. The extra place in the array is for the depth view.
  size_t outputCount = 0;
  for (UINT i = 0; targets && i < count; ++i) {
    if (ViewCore* view = AsView(targets[i])) outputs[outputCount++] = view;
  }
  if (ViewCore* view = AsView(depth)) outputs[outputCount++] = view;
  // Each pair is compared once, at most 36 pairs for 8 targets and a depth view. Nothing has been
  // bound yet, so a mismatch leaves the old outputs in place.
  for (size_t i = 0; i < outputCount; ++i) {
    for (size_t j = i + 1; j < outputCount; ++j) {
      if (!(ShapeOf(*outputs[i]) == ShapeOf(*outputs[j])) || outputs[i]->Overlaps(*outputs[j])) {
        Refuse(call, "outputs differ in size or share a subresource", E_INVALIDARG);
        return;
      }
    }
  }
  // All eight slots are written, not just the given ones: a call with count 2 unbinds targets 2 to
  // 7.
  for (UINT i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
    m_bindings.renderTargets[i].Set(targets && i < count ? targets[i] : nullptr);
  }
  m_bindings.depthStencil.Set(depth);
  // The list must be rebuilt first, since UnbindHazards compares the shader views with it. The new
  // outputs win and the views that overlap them are dropped.
  GatherOutputs();
  UnbindHazards(call);
}

void Context::OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4], UINT mask) {
  D3D11SW_JOURNAL("OMSetBlendState", Obj(*m_device, state), Floats(factor, 4), journal::Hex(mask));
  if (!Owned(state)) {
    Refuse("OMSetBlendState", "object of another device", E_INVALIDARG);
    return;
  }
  D3D11SW_CHECK_RELEASED(m_device, "OMSetBlendState", state);
  m_bindings.blend.Set(state);
  // A null factor means the platform's default of all ones.
  m_bindings.blendFactor = factor ? std::array<FLOAT, 4>{factor[0], factor[1], factor[2], factor[3]}
                                  : std::array<FLOAT, 4>{1.0f, 1.0f, 1.0f, 1.0f};
  m_bindings.sampleMask = mask;
}

void Context::OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) {
  D3D11SW_JOURNAL("OMSetDepthStencilState", Obj(*m_device, state), Num(stencilRef));
  if (!Owned(state)) {
    Refuse("OMSetDepthStencilState", "object of another device", E_INVALIDARG);
    return;
  }
  D3D11SW_CHECK_RELEASED(m_device, "OMSetDepthStencilState", state);
  m_bindings.depthStencilState.Set(state);
  m_bindings.stencilRef = stencilRef;
}

void Context::SOSetTargets(UINT count, ID3D11Buffer* const* buffers, const UINT* offsets) {
  D3D11SW_JOURNAL("SOSetTargets", Num(count), Objs(*m_device, count, buffers), Nums(count, offsets));
  // Starts at slot 0, as stream-output targets are set as a whole. The flag check reads the
  // entries and so comes second.
  if (!AcceptSlots("SOSetTargets", 0, count, buffers, D3D11_SO_BUFFER_SLOT_COUNT) ||
      !AllBoundAs("SOSetTargets", count, buffers, D3D11_BIND_STREAM_OUTPUT,
                  "buffer without the stream-output bind flag")) {
    return;
  }
  D3D11SW_CHECK_RELEASED(m_device, "SOSetTargets", count, buffers);
  // Slots from count on are cleared, unlike in SetConstantBuffers, where slots outside the range
  // are kept.
  for (UINT i = 0; i < D3D11_SO_BUFFER_SLOT_COUNT; ++i)
    m_bindings.streamOutTargets[i].Set(i < count ? buffers[i] : nullptr);
}

void Context::OMGetRenderTargets(UINT count, ID3D11RenderTargetView** targets, ID3D11DepthStencilView** depth) {
  D3D11SW_JOURNAL("OMGetRenderTargets", Num(count), targets ? "data" : "null", depth ? "data" : "null");
  // Counts above the number of target slots are allowed; the surplus entries are set to null.
  HandOutSlots(m_bindings.renderTargets, 0, count, targets);
  if (depth) *depth = HandOut(m_bindings.depthStencil.object);
}

void Context::OMGetBlendState(ID3D11BlendState** state, FLOAT factor[4], UINT* mask) {
  D3D11SW_JOURNAL("OMGetBlendState", "");
  if (state) *state = HandOut(m_bindings.blend.object);
  if (factor) std::copy(m_bindings.blendFactor.begin(), m_bindings.blendFactor.end(), factor);
  if (mask) *mask = m_bindings.sampleMask;
}

void Context::OMGetDepthStencilState(ID3D11DepthStencilState** state, UINT* stencilRef) {
  D3D11SW_JOURNAL("OMGetDepthStencilState", "");
  if (state) *state = HandOut(m_bindings.depthStencilState.object);
  if (stencilRef) *stencilRef = m_bindings.stencilRef;
}

void Context::SOGetTargets(UINT count, ID3D11Buffer** buffers) {
  D3D11SW_JOURNAL("SOGetTargets", Num(count));
  HandOutSlots(m_bindings.streamOutTargets, 0, count, buffers);
}

// ---------------------------------------------------------------------------------------------------
// Draws. A deferred context only journals them. A draw the pipeline cannot run (no vertex
// program, no viewport, no output, an empty render area) draws nothing, as on the platform.

void Context::RunDraw(const char* call, const DrawArgs& draw) {
  // Leaving here keeps a deferred context from touching resources or queries; a draw of zero
  // vertices or instances ends the same way.
  if (m_type != D3D11_DEVICE_CONTEXT_IMMEDIATE || draw.count == 0 || draw.instances == 0) return;
  // Lives until the method returns, so it spans the early returns and the failure path as well.
  const ExecutionTimer timer(*m_device);
  DrawState state;
  const char* reason = nullptr;
  // A pipeline that cannot run is no error: nothing is refused, no target is marked as written and
  // no samples are counted.
  if (!GatherDrawState(m_bindings, &state, &reason)) return;
  uint64_t passed = 0;
  // With drawing turned off the rest still happens: targets are marked as written and queries are
  // fed a count of 0, so the application sees the same course of calls.
  if (m_device->DrawingEnabled()) {
    try {
      // Completes the DrawState that ExecuteDraw reads, so it must come first. m_drawResources is
      // a member and thus carries over from one draw to the next.
      PrepareDrawResources(m_bindings, &m_drawResources, &state);
      passed = ExecuteDraw(state, draw, m_device->Pool());
    } catch (const std::bad_alloc&) {
      // Vertex and primitive lists grow with the draw; a draw too large for memory draws nothing.
      Refuse(call, "out of memory", E_OUTOFMEMORY);
      return;
    }
  }
  // Reached only when the draw was not cut short by lack of memory. All bound outputs are marked,
  // whether or not any sample passed.
  for (auto& slot : m_bindings.renderTargets) {
    if (auto* view = Cast<ViewCore>(slot.object)) MarkWritten(view->Resource());
  }
  if (auto* view = Cast<ViewCore>(m_bindings.depthStencil.object)) MarkWritten(view->Resource());
  CountSamples(passed);
}

void Context::Draw(UINT count, UINT start) {
  D3D11SW_JOURNAL("Draw", Num(count), Num(start));
  // A plain draw is an instanced one with one instance starting at 0. The values are: indexed or
  // not, count, start, base vertex, instances and first instance.
  RunDraw("Draw", DrawArgs{false, count, start, 0, 1, 0});
}

void Context::DrawIndexed(UINT count, UINT start, INT base) {
  D3D11SW_JOURNAL("DrawIndexed", Num(count), Num(start), Int(base));
  RunDraw("DrawIndexed", DrawArgs{true, count, start, base, 1, 0});
}

void Context::DrawIndexedInstanced(UINT perInstance, UINT instances, UINT start, INT base, UINT startInstance) {
  D3D11SW_JOURNAL("DrawIndexedInstanced", Num(perInstance), Num(instances), Num(start), Int(base), Num(startInstance));
  RunDraw("DrawIndexedInstanced", DrawArgs{true, perInstance, start, base, instances, startInstance});
}

void Context::DrawInstanced(UINT perInstance, UINT instances, UINT start, UINT startInstance) {
  D3D11SW_JOURNAL("DrawInstanced", Num(perInstance), Num(instances), Num(start), Num(startInstance));
  RunDraw("DrawInstanced", DrawArgs{false, perInstance, start, 0, instances, startInstance});
}

// ---------------------------------------------------------------------------------------------------
// State as a whole

void Context::ClearState() {
  D3D11SW_JOURNAL("ClearState", "");
  // Begun queries are dropped from the active list along with the bindings.
  ResetBindings();
}

void Context::ResetBindings() {
  // Releasing bindings may end objects; the device outlives this call (see the callers).
  PipelineBindings empty;
  // The old bindings are released when empty goes out of scope at the end, by which time
  // m_bindings already holds the default state. Objects that end then cannot meet half-cleared
  // bindings.
  std::swap(m_bindings, empty);
  // The listed output views are unowned pointers into the old bindings, so the list must be
  // emptied before those are released.
  m_outputCount = 0;
  m_activeQueries.clear();
}

// Draws run within their own call, so there is no queued work to push out.
void Context::Flush() { D3D11SW_JOURNAL("Flush", ""); }

D3D11_DEVICE_CONTEXT_TYPE Context::GetType() {
  D3D11SW_JOURNAL("GetType", "");
  return m_type;
}

UINT Context::GetContextFlags() {
  D3D11SW_JOURNAL("GetContextFlags", "");
  return m_flags;
}

void Context::GetDevice(ID3D11Device** ppDevice) {
  D3D11SW_JOURNAL("GetDevice", "");
  HandOutDevice(m_device, ppDevice);
}

// ---------------------------------------------------------------------------------------------------
// Queries

void Context::CountSamples(UINT64 samples) {
  // Each active query receives the full count, so queries may overlap: with A begun, 100 samples
  // drawn, B begun and 50 more drawn, A holds 150 and B holds 50.
  for (const auto& query : m_activeQueries) query->samples += samples;
}

// Moves a query to kBuilding and lets it collect samples from the draws that follow, until End.
void Context::Begin(ID3D11Asynchronous* async) {
  D3D11SW_JOURNAL("Begin", Obj(*m_device, async));
  D3D11SW_CHECK_RELEASED(m_device, "Begin", async);
  if (RefuseOnDeferred("Begin")) return;
  // Null, foreign objects and objects that are not queries all become null here and are refused
  // together.
  auto* query = async && Owned(async) ? Cast<Query>(async) : nullptr;
  if (query == nullptr) {
    Refuse("Begin", "not a query of this device", E_INVALIDARG);
    return;
  }
  // Refusing a query that is already building also keeps it from entering the active list twice,
  // which would count each draw double.
  if (query->Desc().Query == D3D11_QUERY_EVENT || query->phase == Query::Phase::kBuilding) {
    Refuse("Begin", "an event has no Begin, or the query is already begun", DXGI_ERROR_INVALID_CALL);
    return;
  }
  // Clears the previous result, so an issued query can be begun again without its data having been
  // read.
  query->phase = Query::Phase::kBuilding;
  query->samples = 0;
  query->pendingPolls = 0;
  // The list holds a reference of its own, so the query stays alive for CountSamples even if the
  // application releases it before End.
  m_activeQueries.emplace_back(query);
}

void Context::End(ID3D11Asynchronous* async) {
  D3D11SW_JOURNAL("End", Obj(*m_device, async));
  D3D11SW_CHECK_RELEASED(m_device, "End", async);
  if (RefuseOnDeferred("End")) return;
  auto* query = async && Owned(async) ? Cast<Query>(async) : nullptr;
  if (query == nullptr) {
    Refuse("End", "not a query of this device", E_INVALIDARG);
    return;
  }
  // An occlusion query needs its Begin, while an event goes straight to issued, from any phase.
  if (query->Desc().Query == D3D11_QUERY_OCCLUSION && query->phase != Query::Phase::kBuilding) {
    Refuse("End", "the query was not begun", DXGI_ERROR_INVALID_CALL);
    return;
  }
  // Stops further draws from adding samples. An event was never in the list, so nothing is removed
  // for it.
  std::erase_if(m_activeQueries, [query](const InternalRef<Query>& q) { return q.Get() == query; });
  query->phase = Query::Phase::kIssued;
  // Results are held back for the device's latency, counted in calls to GetData and not in time.
  query->pendingPolls = m_device->Latency();
}

// The checks run from call to query to size to phase, and only a call that passes them all uses up
// a poll.
HRESULT Context::GetData(ID3D11Asynchronous* async, void* data, UINT size, UINT flags) {
  D3D11SW_JOURNAL("GetData", Obj(*m_device, async), data ? "data" : "null", Num(size), Num(flags));
  D3D11SW_CHECK_RELEASED(m_device, "GetData", async);
  if (m_type == D3D11_DEVICE_CONTEXT_DEFERRED) {
    // Calls the device directly because this method must return the error code, which the
    // context's own Refuse does not give back.
    m_device->Refuse("GetData", "a deferred context executes nothing", DXGI_ERROR_INVALID_CALL);
    return DXGI_ERROR_INVALID_CALL;
  }
  auto* query = async && Owned(async) ? Cast<Query>(async) : nullptr;
  // D3D11_ASYNC_GETDATA_DONOTFLUSH is accepted but changes nothing; any other flag bit is refused.
  if (query == nullptr || (flags & ~UINT{D3D11_ASYNC_GETDATA_DONOTFLUSH})) {
    m_device->Refuse("GetData", "not a query of this device, or unknown flags", E_INVALIDARG);
    return E_INVALIDARG;
  }
  // The full result, or for an occlusion count also its low 32 bits, saturated.
  const bool occlusion = query->Desc().Query == D3D11_QUERY_OCCLUSION;
  // With no data pointer the size must be 0, and the call only asks whether the result is ready.
  const bool sizeOk = data == nullptr ? size == 0 : (size == query->GetDataSize() || (occlusion && size == 4));
  if (!sizeOk) {
    m_device->Refuse("GetData", "data size", E_INVALIDARG);
    return E_INVALIDARG;
  }
  if (query->phase != Query::Phase::kIssued) {
    m_device->Refuse("GetData", "the query was not issued", DXGI_ERROR_INVALID_CALL);
    return DXGI_ERROR_INVALID_CALL;
  }
  // Each accepted poll counts one down: with a latency of 2 the first two calls return S_FALSE and
  // the third delivers the result.
  if (query->pendingPolls > 0) {
    --query->pendingPolls;
    return S_FALSE;
  }
  if (data == nullptr) return S_OK;
  if (!occlusion) {
    const BOOL done = TRUE;
    std::memcpy(data, &done, sizeof(done));
  } else if (size == 4) {
    // Capped before the cast because cutting off the high bits would give a wrong small number:
    // 5,000,000,000 samples become 4,294,967,295 and not 705,032,704.
    const auto count = static_cast<uint32_t>(std::min<UINT64>(query->samples, 0xFFFFFFFFu));
    std::memcpy(data, &count, sizeof(count));
  } else {
    // The result stays in the query, so it can be read again until the next Begin. memcpy places
    // no alignment demand on the caller's buffer.
    std::memcpy(data, &query->samples, sizeof(query->samples));
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// Unordered-access views for compute.
void Context::CSSetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView* const* views,
                                        const UINT* initialCounts) {
  const char* call = "CSSetUnorderedAccessViews";
  D3D11SW_JOURNAL(call, Num(start), Num(count), Objs(*m_device, count, views), Nums(count, initialCounts));
  // Must pass first, since the loops below read views without testing the array pointer.
  if (!AcceptSlots(call, start, count, views, m_bindings.computeUavs.size())) return;
  D3D11SW_CHECK_RELEASED(m_device, call, count, views);
  // Compares the entries of this call pair by pair. Null may repeat, as it only clears slots.
  for (UINT i = 0; i < count; ++i) {
    for (UINT j = i + 1; j < count; ++j) {
      if (views[i] != nullptr && views[i] == views[j]) {
        Refuse(call, "one view in two slots", E_INVALIDARG);
        return;
      }
    }
  }
  // A counter is view state that only execution may change.
  bool setsCounter = false;
  // The value 0xFFFFFFFF leaves a counter as it is, so it does not count as setting one.
  for (UINT i = 0; initialCounts != nullptr && i < count; ++i) {
    setsCounter = setsCounter || (views[i] != nullptr && initialCounts[i] != 0xFFFFFFFFu);
  }
  // A deferred context may still bind views if it sets no counter. The refusal comes before the
  // first slot is stored, so a refused call binds none of them.
  if (setsCounter && RefuseOnDeferred(call)) return;
  for (UINT i = 0; i < count; ++i) {
    UnorderedAccessView* view = ToView(views[i], m_device);
    // An initial count for a view without a counter is ignored, not refused.
    if (view != nullptr && view->HasCounter() && initialCounts != nullptr && initialCounts[i] != 0xFFFFFFFFu) {
      view->counter = initialCounts[i];
    }
    m_bindings.computeUavs[start + i].Set(views[i]);
  }
  // As in OMSetRenderTargets, the output list is rebuilt before the shader views are tested
  // against it. This covers the views of all stages, not only those of compute.
  GatherOutputs();
  // What compute may now write cannot stay bound for reading.
  UnbindHazards("CSSetUnorderedAccessViews");
}

void Context::CSSetShader(ID3D11ComputeShader* p, ID3D11ClassInstance* const*, UINT n) {
  SetProgram(kComputeStage, "CSSetShader", p, n);
}
void Context::CSSetConstantBuffers(UINT s, UINT n, ID3D11Buffer* const* b) {
  SetConstantBuffers(kComputeStage, "CSSetConstantBuffers", s, n, b);
}

void Context::CSSetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView* const* v) {
  // Since the output list is shared, a view that overlaps a bound render target is read as null
  // for compute as well.
  SetViews(kComputeStage, "CSSetShaderResources", s, n, v);
}
void Context::CSSetSamplers(UINT s, UINT n, ID3D11SamplerState* const* v) {
  SetSamplers(kComputeStage, "CSSetSamplers", s, n, v);
}
void Context::CSGetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView** v) {
  GetViews(kComputeStage, "CSGetShaderResources", s, n, v);
}
void Context::CSGetSamplers(UINT s, UINT n, ID3D11SamplerState** v) {
  GetSamplers(kComputeStage, "CSGetSamplers", s, n, v);
}

void Context::CSGetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView** views) {
  D3D11SW_JOURNAL("CSGetUnorderedAccessViews", Num(start), Num(count));
  // Reports the bound views only; the counters are not returned, and slots past the end read as
  // null.
  HandOutSlots(m_bindings.computeUavs, start, count, views);
}

}  // namespace d3d11sw
