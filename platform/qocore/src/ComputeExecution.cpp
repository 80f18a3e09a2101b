// Compute commands at playback: each dispatch of a recorded batch binds its buffers, views and
// constant blocks on the native immediate context and runs; afterwards the compute stage holds
// nothing, so later draws may read what it wrote.
#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <vector>

#include "DrawExecution.h"
#include "Execution.h"
#include "NativeDevice.h"
#include "SwProgramContainer.h"
#include "qocore/Compute.h"
#include "qoprograms/ParticlePrograms.h"

namespace Qo::Eva::detail {
const qoprograms::ComputeProgramDecl* ComputeProgramAt(int32_t index);
}

namespace Qo::GE::detail {

namespace {

constexpr UINT kReadSlots = 16, kWriteSlots = 8, kConstantSlots = 14;

// Compute shaders by index and constant buffers by slot and size, made on first use.
class ComputeObjects {
 public:
  static ComputeObjects& Get() {
    static ComputeObjects* objects = new ComputeObjects();
    return *objects;
  }
  // Shader, Constants and Release do not lock: the caller holds this mutex, as RunBatch and
  // ReleaseComputeObjects do, and keeps it while it uses the pointers it got.
  std::mutex mutex;

  ID3D11ComputeShader* Shader(ID3D11Device* device, int32_t index) {
    const qoprograms::ComputeProgramDecl* decl = Eva::detail::ComputeProgramAt(index);
    if (decl == nullptr) return nullptr;
    // A reference into the map, so creation fills the entry in place. A failed creation leaves the
    // entry null and the next call tries again.
    ID3D11ComputeShader*& shader = shaders_[index];
    if (shader == nullptr) {
      const std::vector<uint8_t> blob = swprog::WriteProgram(qoprograms::DescribeComputeProgram(*decl));
      if (FAILED(device->CreateComputeShader(blob.data(), blob.size(), nullptr, &shader))) shader = nullptr;
    }
    return shader;
  }
  ID3D11Buffer* Constants(ID3D11Device* device, uint32_t slot, UINT bytes) {
    // The size is part of the key because a buffer cannot grow: slot 0 with 32 bytes and slot 0
    // with 48 bytes get a buffer each, while dispatches with the same pair share one and overwrite
    // its contents.
    ID3D11Buffer*& buffer = constants_[{slot, bytes}];
    if (buffer == nullptr) {
      const D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
      if (FAILED(device->CreateBuffer(&desc, nullptr, &buffer))) buffer = nullptr;
    }
    return buffer;
  }
  void Release() {
    for (auto& [index, shader] : shaders_) SafeRelease(shader);
    for (auto& [key, buffer] : constants_) SafeRelease(buffer);
    shaders_.clear();
    constants_.clear();
  }

 private:
  std::map<int32_t, ID3D11ComputeShader*> shaders_;
  std::map<std::pair<uint32_t, UINT>, ID3D11Buffer*> constants_;
};

// Direct3D does not show a resource to a reader while it is bound for writing and puts null in the
// reader's slot, so buffers written by one dispatch must be unbound before the next reads them.
void Unbind(ID3D11DeviceContext* context) {
  ID3D11ShaderResourceView* noViews[kReadSlots] = {};
  ID3D11UnorderedAccessView* noWriters[kWriteSlots] = {};
  context->CSSetShaderResources(0, kReadSlots, noViews);
  context->CSSetUnorderedAccessViews(0, kWriteSlots, noWriters, nullptr);
}

// Every id and index of the batch must name something with device objects; otherwise nothing of
// the batch runs.
bool Resolve(ID3D11Device* device, ComputeObjects& objects, const Eva::EmComputeBatchDispatcher::Dispatch& d,
             ID3D11ComputeShader*& shader) {
  // RunBatch looks the same buffers and views up again and dereferences them unchecked, so a
  // binding it uses needs its test here.
  Eva::EmGenericBufferMemoryPool* pool = Eva::EmGenericBufferMemoryPool::GetInstance();
  shader = objects.Shader(device, d.shader);
  if (shader == nullptr) return false;
  if (d.indirect) {
    GenericBuffer* arguments = pool->GetGenericBuffer(d.argumentBuffer);
    if (arguments == nullptr || arguments->GetBuffer() == nullptr) return false;
  }
  for (const auto& b : d.reads) {
    GenericBuffer* buffer = pool->GetGenericBuffer(b.id);
    if (buffer == nullptr || buffer->GetShaderView(static_cast<GenericBufferType>(b.type)) == nullptr) return false;
  }
  for (const auto& b : d.writes) {
    GenericBuffer* buffer = pool->GetGenericBuffer(b.id);
    if (buffer == nullptr || buffer->GetUnorderedView(static_cast<GenericBufferType>(b.type)) == nullptr) return false;
  }
  return true;
}

ComputeOutcome RunBatch(const NativeDeviceRecord& record, const Eva::CommandEntry& command) {
  std::vector<Eva::EmComputeBatchDispatcher::Dispatch> batch;
  const auto* bytes = reinterpret_cast<const uint8_t*>(command.data.data());
  if (!Eva::EmComputeBatchDispatcher::Decode(bytes, command.data.size(), batch)) return ComputeOutcome::Refused;
  ComputeObjects& objects = ComputeObjects::Get();
  std::lock_guard<std::mutex> lock(objects.mutex);
  std::vector<ID3D11ComputeShader*> shaders(batch.size());
  for (size_t i = 0; i < batch.size(); ++i) {
    // The whole batch is resolved before the first context call, so a refusal at the last dispatch
    // cannot leave the earlier ones run.
    if (!Resolve(record.device, objects, batch[i], shaders[i])) return ComputeOutcome::Refused;
  }
  Eva::EmGenericBufferMemoryPool* pool = Eva::EmGenericBufferMemoryPool::GetInstance();
  ID3D11DeviceContext* context = record.immediateContext;
  for (size_t i = 0; i < batch.size(); ++i) {
    const auto& d = batch[i];
    // Each dispatch sees only its own bindings.
    Unbind(context);
    context->CSSetShader(shaders[i], nullptr, 0);
    for (const auto& b : d.writes) {
      ID3D11UnorderedAccessView* view =
          pool->GetGenericBuffer(b.id)->GetUnorderedView(static_cast<GenericBufferType>(b.type));
      // The counter is the view's initial count: 0xFFFFFFFF keeps the hidden counter of an append
      // or counter buffer, another value resets it.
      context->CSSetUnorderedAccessViews(b.slot, 1, &view, &b.counter);
    }
    for (const auto& b : d.reads) {
      ID3D11ShaderResourceView* view = pool->GetGenericBuffer(b.id)->GetShaderView(static_cast<GenericBufferType>(b.type));
      context->CSSetShaderResources(b.slot, 1, &view);
    }
    ID3D11Buffer* noConstants[kConstantSlots] = {};
    // Unbind clears views only; without this a constant block of the previous dispatch would stay
    // visible to this one.
    context->CSSetConstantBuffers(0, kConstantSlots, noConstants);
    for (const auto& c : d.constants) {
      // Constant buffers come in whole registers: the block is padded with zeros.
      const UINT size = static_cast<UINT>((c.bytes.size() + 15) / 16 * 16);
      // A block of 20 bytes gives (20 + 15) / 16 * 16 = 32, one of 16 stays 16. UpdateSubresource
      // reads the buffer's full size, so the source must be as long.
      std::vector<uint8_t> padded(size, 0);
      std::copy(c.bytes.begin(), c.bytes.end(), padded.begin());
      ID3D11Buffer* buffer = objects.Constants(record.device, c.slot, size);
      if (buffer == nullptr) continue;
      context->UpdateSubresource(buffer, 0, nullptr, padded.data(), 0, 0);
      context->CSSetConstantBuffers(c.slot, 1, &buffer);
    }
    if (d.indirect) {
      context->DispatchIndirect(pool->GetGenericBuffer(d.argumentBuffer)->GetBuffer(), d.argumentOffset);
    } else {
      context->Dispatch(d.groups[0], d.groups[1], d.groups[2]);
    }
  }
  Unbind(context);
  return ComputeOutcome::Run;
}

// Copies the hidden structure counter of buffer i[2] into buffer i[0] at byte offset i[1]. That is
// how a count kept by the device can become an argument of an indirect call.
ComputeOutcome RunCopy(const NativeDeviceRecord& record, const Eva::CommandEntry& command) {
  Eva::EmGenericBufferMemoryPool* pool = Eva::EmGenericBufferMemoryPool::GetInstance();
  GenericBuffer* to = pool->GetGenericBuffer(static_cast<uint32_t>(command.i[0]));
  GenericBuffer* from = pool->GetGenericBuffer(static_cast<uint32_t>(command.i[2]));
  ID3D11UnorderedAccessView* counter = from == nullptr ? nullptr : from->GetUnorderedView(kGenericBufferStructures);
  if (to == nullptr || to->GetBuffer() == nullptr || counter == nullptr) return ComputeOutcome::Refused;
  record.immediateContext->CopyStructureCount(to->GetBuffer(), static_cast<UINT>(command.i[1]), counter);
  return ComputeOutcome::Run;
}

}  // namespace

void ExecuteCompute(const StandIn::SimEvent& event) {
  const NativeDeviceRecord record = NativeDevice::Get().Record();
  if (record.immediateContext == nullptr) {
    CountCompute(ComputeOutcome::WithoutDevice);
    return;
  }
  // An opcode other than ComputeBatch is run as a counter copy, so the caller must pass compute
  // commands alone.
  CountCompute(event.command.opcode == Eva::Opcode::ComputeBatch ? RunBatch(record, event.command)
                                                                   : RunCopy(record, event.command));
}

void ReleaseComputeObjects() {
  ComputeObjects& objects = ComputeObjects::Get();
  // Waits for a running batch, whose raw shader and buffer pointers would otherwise dangle.
  std::lock_guard<std::mutex> lock(objects.mutex);
  objects.Release();
}

}  // namespace Qo::GE::detail
