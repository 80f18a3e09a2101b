// Compute dispatch: the bound compute program runs over its thread groups on the calling thread,
// groups and their threads in order, so the bytes it writes and the counters it moves never
// depend on the device's thread count.
#include <algorithm>
#include <cstring>
#include <memory>

#include "Context.h"
#include "Device.h"
#include "Draw.h"
#include "Journal.h"
#include "Program.h"
#include "Sampler.h"
#include "View.h"

namespace d3d11sw {

using journal::Num;

namespace {

// The largest group count per dimension the platform allows.
constexpr UINT kMaxGroupCount = 65535;
constexpr const char* kBadArgs = "argument buffer, offset or map state";

// Size in bytes of one view element, which RunDispatch uses both to find the view's first byte and
// as the stride handed to the kernel. The raw flag is tested first, so a raw view counts in 4-byte
// words even over a structured buffer; a typed view takes its format's texel size.
UINT RecordBytes(const UnorderedAccessView& view, const ResourceCore& buffer) {
  D3D11_UNORDERED_ACCESS_VIEW_DESC desc;
  const_cast<UnorderedAccessView&>(view).GetDesc(&desc);
  if (desc.Buffer.Flags & D3D11_BUFFER_UAV_FLAG_RAW) return 4;
  if (buffer.miscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) return buffer.structureByteStride;
  return GetFormatInfo(desc.Format).bytes;
}

}  // namespace

// Copies the arguments out before any work runs, so a dispatch that writes to its own argument
// buffer cannot change its group counts. On false, out is left unwritten.
bool Context::ReadIndirectArgs(ID3D11Buffer* bufferInterface, UINT offset, UINT words, uint32_t* out) {
  ResourceCore* buffer = ToResource(bufferInterface, m_device);
  const UINT bytes = words * 4;
  // The null test must come first, and offset is compared with the width before the subtraction,
  // because the unsigned difference would otherwise wrap. With a width of 20 and 12 bytes wanted,
  // offset 8 passes (12 left) and offset 12 fails (8 left).
  if (buffer == nullptr || !buffer->IsBuffer() || !(buffer->miscFlags & D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS) ||
      offset % 4 != 0 || offset > buffer->width || buffer->width - offset < bytes ||
      std::any_of(buffer->mapped.begin(), buffer->mapped.end(), [](uint8_t m) { return m != 0; })) {
    return false;
  }
  std::memcpy(out, buffer->Data(0) + offset, bytes);
  return true;
}

void Context::Dispatch(UINT x, UINT y, UINT z) {
  D3D11SW_JOURNAL("Dispatch", Num(x), Num(y), Num(z));
  RunDispatch("Dispatch", x, y, z);
}

void Context::DispatchIndirect(ID3D11Buffer* args, UINT offset) {
  const char* call = "DispatchIndirect";
  D3D11SW_JOURNAL(call, journal::Obj(*m_device, args), Num(offset));
  D3D11SW_CHECK_RELEASED(m_device, call, args);
  // Tested here as well as in RunDispatch, so that a deferred context is refused before the
  // argument buffer is read.
  if (RefuseOnDeferred(call)) return;
  uint32_t groups[3];
  if (!ReadIndirectArgs(args, offset, 3, groups)) {
    Refuse(call, kBadArgs, E_INVALIDARG);
    return;
  }
  RunDispatch(call, groups[0], groups[1], groups[2]);
}

void Context::DrawIndexedInstancedIndirect(ID3D11Buffer* args, UINT offset) {
  const char* call = "DrawIndexedInstancedIndirect";
  D3D11SW_CHECK_RELEASED(m_device, call, args);
  if (m_type != D3D11_DEVICE_CONTEXT_IMMEDIATE) {
    // Deferred contexts only journal draws; the arguments are read when a draw runs.
    D3D11SW_JOURNAL(call, journal::Obj(*m_device, args), Num(offset));
    return;
  }
  uint32_t words[5];
  if (!ReadIndirectArgs(args, offset, 5, words)) {
    D3D11SW_JOURNAL(call, journal::Obj(*m_device, args), Num(offset));
    Refuse(call, kBadArgs, E_INVALIDARG);
    return;
  }
  // The base vertex is the one signed argument: copying its bits turns 0xFFFFFFFF into -1.
  int32_t base;
  std::memcpy(&base, &words[3], 4);
  D3D11SW_JOURNAL(call, journal::Obj(*m_device, args), Num(offset));
  // DrawArgs takes the start index and base vertex ahead of the instance count, so the words are
  // not passed in buffer order.
  RunDraw(call, DrawArgs{true, words[0], words[2], base, words[1], words[4]});
}

void Context::RunDispatch(const char* call, UINT x, UINT y, UINT z) {
  if (RefuseOnDeferred(call)) return;
  const ExecutionTimer timer(*m_device);
  const StageBindings& stage = m_bindings.stages[kComputeStage];
  const auto* program = Cast<const ComputeProgram>(stage.program.object);
  if (program == nullptr) {
    Refuse(call, "no compute program", E_INVALIDARG);
    return;
  }
  // Indirect counts come straight from buffer contents, so the limit is enforced here, where both
  // kinds of dispatch pass.
  if (x > kMaxGroupCount || y > kMaxGroupCount || z > kMaxGroupCount) {
    Refuse(call, "group count", E_INVALIDARG);
    return;
  }
  // This runs before the test for zero groups, so an empty dispatch with a mapped buffer bound is
  // still refused.
  for (const auto& slot : m_bindings.computeUavs) {
    auto* view = Cast<UnorderedAccessView>(slot.object);
    if (view != nullptr && std::any_of(view->Resource()->mapped.begin(), view->Resource()->mapped.end(),
                                       [](uint8_t m) { return m != 0; })) {
      Refuse(call, "a bound buffer is mapped", E_INVALIDARG);
      return;
    }
  }
  // An empty dispatch is valid: it returns without marking any resource written.
  if (x == 0 || y == 0 || z == 0) return;
  // With drawing off no kernel runs, yet the bound resources are marked just as after a real
  // dispatch.
  if (!m_device->DrawingEnabled()) {
    for (const auto& slot : m_bindings.computeUavs) {
      if (auto* view = Cast<UnorderedAccessView>(slot.object)) MarkWritten(view->Resource());
    }
    return;
  }

  swprog::ComputeViews views;
  for (size_t i = 0; i < m_bindings.computeUavs.size(); ++i) {
    auto* view = Cast<UnorderedAccessView>(m_bindings.computeUavs[i].object);
    if (view == nullptr) continue;
    ResourceCore* buffer = view->Resource();
    const UINT stride = RecordBytes(*view, *buffer);
    // With firstElement 3 and a stride of 16 the view starts at byte 48. The counter is passed by
    // address, so the kernel's changes to it stay in the view for later dispatches.
    views.m_uavs[i] = {buffer->Data(0) + static_cast<size_t>(view->firstElement) * stride, view->elementCount, stride,
                       view->HasCounter() ? &view->counter : nullptr};
  }
  auto samplingState = std::make_unique<StageResources>();
  for (size_t i = 0; i < stage.samplers.size(); ++i) {
    // An unbound slot keeps this default description; a bound sampler overwrites it.
    samplingState->samplers[i] = DefaultSamplerDesc();
    if (stage.samplers[i].object != nullptr) stage.samplers[i].object->GetDesc(&samplingState->samplers[i]);
  }
  for (size_t i = 0; i < stage.views.size(); ++i) {
    samplingState->textures[i].Bind(Cast<const ShaderResourceView>(stage.views[i].object));
  }
  // Prepare comes after every sampler and texture is set. The resources object then holds a bare
  // pointer to this state, which must outlive the kernel calls.
  samplingState->Prepare();
  swprog::Resources resources(&SamplingServices(), samplingState.get());
  resources.m_lanes = 1;
  BindBufferViews(stage, resources);
  for (int slot = 0; slot < swprog::kMaxConstantBuffers; ++slot) {
    auto* constants = Cast<ResourceCore>(stage.constantBuffers[slot].object);
    if (constants == nullptr) continue;
    resources.m_constants[slot] = constants->Data(0);
    // The size is clamped because the field has 32 bits: a plain cast would turn exactly 4 GiB
    // into 0.
    resources.m_constantBytes[slot] = constants->Layout(0).size > UINT32_MAX
                                          ? UINT32_MAX
                                          : static_cast<uint32_t>(constants->Layout(0).size);
  }

  const swprog::ProgramInfo& info = program->Info();
  const swprog::ComputeEnv env{info.variant, resources, views};
  const swprog::ComputeKernel kernel = program->Kernel();
  const uint32_t* size = info.groupSize;
  swprog::ComputeThread thread{};
  for (uint32_t gz = 0; gz < z; ++gz) {
    for (uint32_t gy = 0; gy < y; ++gy) {
      for (uint32_t gx = 0; gx < x; ++gx) {
        thread.groupId[0] = gx;
        thread.groupId[1] = gy;
        thread.groupId[2] = gz;
        // The flattened index restarts in each group and follows the loop order, x fastest: in an
        // 8x8x1 group, thread (3, 2, 0) gets 2 * 8 + 3 = 19.
        uint32_t index = 0;
        for (uint32_t tz = 0; tz < size[2]; ++tz) {
          for (uint32_t ty = 0; ty < size[1]; ++ty) {
            for (uint32_t tx = 0; tx < size[0]; ++tx) {
              thread.groupThreadId[0] = tx;
              thread.groupThreadId[1] = ty;
              thread.groupThreadId[2] = tz;
              // Position across the whole dispatch: with 8 threads per group in x, thread 3 of
              // group 2 is 19.
              thread.dispatchThreadId[0] = gx * size[0] + tx;
              thread.dispatchThreadId[1] = gy * size[1] + ty;
              thread.dispatchThreadId[2] = gz * size[2] + tz;
              thread.groupIndex = index++;
              kernel(env, thread);
            }
          }
        }
      }
    }
  }
  // Every bound view's resource is marked, whether or not the kernel wrote to it.
  for (const auto& slot : m_bindings.computeUavs) {
    if (auto* view = Cast<UnorderedAccessView>(slot.object)) MarkWritten(view->Resource());
  }
}

}  // namespace d3d11sw
