/*
 * Holds pools of generic, vertex and index buffers, the name table of the compute programs, and a
 * builder for batches of compute dispatches. Creation checks and copies the caller's data and
 * returns an id; binding records that id in the draw context instead of a pointer. Generic buffers
 * also own device objects, which can be dropped and rebuilt from the kept initial bytes, while
 * vertex and index data stay in memory here. A batch collects bindings, closes them with a
 * dispatch, and is written by DispatchAll as one block of bytes that Decode reads back. Each pool
 * guards its table of live buffers with its own mutex.
 */
#include "qocore/Compute.h"

#include <cstring>
#include <new>

#include "ContextRecording.h"
#include "NativeDevice.h"
#include "d3d11.h"
#include "qocore/Sampler.h"
#include "qoprograms/ParticlePrograms.h"

namespace Qo::GE {

// The result can be null for a valid buffer too, since only the view that fits its creation flags
// is made: structures for particle buffers, words for argument buffers.
ID3D11ShaderResourceView* GenericBuffer::GetShaderView(GenericBufferType type) const {
  return type == kGenericBufferWords ? wordView_ : type == kGenericBufferStructures ? structureView_ : nullptr;
}

// An argument buffer created without the compute write flag has no writer, so null comes back for
// it as well.
ID3D11UnorderedAccessView* GenericBuffer::GetUnorderedView(GenericBufferType type) const {
  return type == kGenericBufferWords ? wordWriter_ : type == kGenericBufferStructures ? structureWriter_ : nullptr;
}

}  // namespace Qo::GE

namespace Qo::Eva {

namespace {

using GE::GenericBufferCreationDesc;

// The flag words the engine offers, each one kind of buffer.
constexpr uint32_t kArgumentsRead = GE::kGenericBufferIndirectArgs | GE::kGenericBufferShaderReadWords;
constexpr uint32_t kArgumentsWrite = kArgumentsRead | GE::kGenericBufferComputeWrite;
constexpr uint32_t kParticles =
    GE::kGenericBufferStructured | GE::kGenericBufferShaderRead | GE::kGenericBufferComputeWrite;

// The flag word must equal one of the three combinations exactly; an extra or missing flag is
// refused.
bool Valid(const GenericBufferCreationDesc& d) {
  if (d.byteSize == 0) return false;
  switch (d.flags) {
    case kArgumentsRead:
    case kArgumentsWrite:
      // These buffers are viewed as 32-bit words, so a size with a partial last word would not be
      // fully covered.
      return d.byteSize % 4 == 0;
    case kParticles:
      // The product is taken in 64 bits because it could wrap in 32: a stride of 65536 with a
      // count of 65537 would come out as 65536 and match a far too small byteSize.
      return d.stride != 0 && d.count != 0 && uint64_t{d.stride} * d.count == d.byteSize;
    default:
      return false;
  }
}

// Used both when constants are added and when they are decoded, so a block that was accepted can
// also be read back.
constexpr uint32_t kMaxConstantBytes = 4096;

}  // namespace

EmGenericBufferMemoryPool* EmGenericBufferMemoryPool::GetInstance() {
  // Never destroyed: the module may release its buffers during static destruction.
  static EmGenericBufferMemoryPool* pool = new EmGenericBufferMemoryPool();
  return pool;
}

// Creates the buffer and the views its flags call for. The buffer must hold no device objects on
// entry, since the new pointers overwrite the old ones. On failure everything made so far is
// dropped.
bool EmGenericBufferMemoryPool::MakeDeviceObjects(ID3D11Device* device, GE::GenericBuffer& b) {
  const GenericBufferCreationDesc& d = b.desc_;
  const bool structured = d.flags == kParticles;
  const bool writable = (d.flags & GE::kGenericBufferComputeWrite) != 0;
  D3D11_BUFFER_DESC desc{d.byteSize, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0, 0};
  if (writable) desc.BindFlags |= D3D11_BIND_UNORDERED_ACCESS;
  // Direct3D 11 does not allow a buffer to be both structured and a source of indirect arguments,
  // so each kind gets one of the two flags.
  if (structured) {
    desc.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
    desc.StructureByteStride = d.stride;
  } else {
    desc.MiscFlags = D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS;
  }
  const D3D11_SUBRESOURCE_DATA data{b.initial_.data(), 0, 0};
  // Without initial bytes the device gets no data pointer, and the contents start out undefined.
  if (FAILED(device->CreateBuffer(&desc, b.initial_.empty() ? nullptr : &data, &b.buffer_))) {
    b.buffer_ = nullptr;
    return false;
  }
  bool made = true;
  if (structured) {
    // With no view description, the view covers the whole structured buffer.
    made = SUCCEEDED(device->CreateShaderResourceView(b.buffer_, nullptr, &b.structureView_));
    D3D11_UNORDERED_ACCESS_VIEW_DESC uav{};
    // A view on a structured buffer must have an unknown format; the stride comes from the buffer
    // itself.
    uav.Format = DXGI_FORMAT_UNKNOWN;
    uav.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    // The append flag gives the view its hidden structure counter, which is the number
    // CopyStructureCount is about.
    uav.Buffer = {0, d.count, D3D11_BUFFER_UAV_FLAG_APPEND};
    made = made && SUCCEEDED(device->CreateUnorderedAccessView(b.buffer_, &uav, &b.structureWriter_));
  } else {
    D3D11_SHADER_RESOURCE_VIEW_DESC srv{};
    srv.Format = DXGI_FORMAT_R32_UINT;
    srv.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
    srv.Buffer.FirstElement = 0;
    // The view counts elements, not bytes: a buffer of 20 bytes has 5 words.
    srv.Buffer.NumElements = d.byteSize / 4;
    made = SUCCEEDED(device->CreateShaderResourceView(b.buffer_, &srv, &b.wordView_));
    if (writable) {
      D3D11_UNORDERED_ACCESS_VIEW_DESC uav{};
      uav.Format = DXGI_FORMAT_R32_UINT;
      uav.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
      uav.Buffer = {0, d.byteSize / 4, 0};
      made = made && SUCCEEDED(device->CreateUnorderedAccessView(b.buffer_, &uav, &b.wordWriter_));
    }
  }
  if (!made) DropDeviceObjects(b);
  return made;
}

void EmGenericBufferMemoryPool::DropDeviceObjects(GE::GenericBuffer& b) {
  GE::detail::SafeRelease(b.wordView_);
  GE::detail::SafeRelease(b.structureView_);
  GE::detail::SafeRelease(b.wordWriter_);
  GE::detail::SafeRelease(b.structureWriter_);
  GE::detail::SafeRelease(b.buffer_);
}

// Returns the id of a new buffer, or kNone for a bad description, a failed allocation or a refusal
// by the device. When initialData is given, it must point to at least byteSize readable bytes.
uint32_t EmGenericBufferMemoryPool::CreateAddGB(const GenericBufferCreationDesc& desc) {
  if (!Valid(desc)) return kNone;
  auto* buffer = new (std::nothrow) GE::GenericBuffer();
  if (buffer == nullptr) return kNone;
  buffer->desc_ = desc;
  // The copy outlives the first upload because CreateDeviceObjects fills the rebuilt buffer from
  // it.
  if (desc.initialData != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(desc.initialData);
    buffer->initial_.assign(bytes, bytes + desc.byteSize);
  }
  // The engine does not keep the caller's pointer: the bytes were copied above.
  buffer->desc_.initialData = nullptr;
  const GE::NativeDeviceRecord record = GE::detail::NativeDevice::Get().Record();
  // Without a device the buffer is still accepted and waits for CreateDeviceObjects. If the device
  // refuses, MakeDeviceObjects has already dropped its partial work, so only the object itself is
  // left to delete.
  if (record.device != nullptr && !MakeDeviceObjects(record.device, *buffer)) {
    delete buffer;
    return kNone;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t id = nextId_++;
  // The counter steps over kNone, which callers read as "no buffer", and restarts at 1.
  if (nextId_ == kNone) nextId_ = 1;
  buffer->id_ = id;
  live_[id] = buffer;
  return id;
}

// Takes the buffer out of the table under the lock and destroys it after the lock is released. The
// caller's id becomes kNone in any case, so a second call with the same variable finds nothing to
// remove.
void EmGenericBufferMemoryPool::SafeRemove(uint32_t& id) {
  GE::GenericBuffer* buffer = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = live_.find(id);
    if (found != live_.end()) {
      buffer = found->second;
      live_.erase(found);
    }
  }
  id = kNone;
  if (buffer == nullptr) return;
  DropDeviceObjects(*buffer);
  delete buffer;
}

// The pool keeps ownership, and the pointer is dead once SafeRemove has run for this id.
GE::GenericBuffer* EmGenericBufferMemoryPool::GetGenericBuffer(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = live_.find(id);
  return found == live_.end() ? nullptr : found->second;
}

size_t EmGenericBufferMemoryPool::GetLiveCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_.size();
}

EmResult EmGenericBufferMemoryPool::SetGenericBuffer(EmDrawContext* context, GE::ShaderStage stage, uint32_t slot,
                                                     GE::GenericBufferType type, uint32_t id) {
  // kNone is a valid argument and unbinds the slot. The lookup locks the mutex itself, so this
  // method must not hold it.
  const bool known = id == kNone || GetGenericBuffer(id) != nullptr;
  if (context == nullptr || stage < 0 || stage > 5 || slot >= 16 ||
      (type != GE::kGenericBufferWords && type != GE::kGenericBufferStructures) || !known) {
    detail::RefuseOn(context);
    return -1;
  }
  detail::RecordOn(*context, Opcode::SetGenericBuffer, {stage, slot, type, id});
  // The shadow state keeps only slot 0 of the vertex stage; other bindings exist just as recorded
  // commands.
  if (stage == GE::kVertexStage && slot == 0) {
    detail::DeviceState(*context).vertexGenericBuffer = id;
    detail::DeviceState(*context).vertexGenericBufferType = type;
  }
  return 0;
}

// Records a copy of the source's structure counter into one word of the destination. Only a
// particle buffer qualifies as the source, because only its writer view has such a counter.
EmResult EmGenericBufferMemoryPool::CopyStructureCount(EmDrawContext* context, uint32_t destination, uint32_t offset,
                                                       uint32_t source) {
  GE::GenericBuffer* to = GetGenericBuffer(destination);
  GE::GenericBuffer* from = GetGenericBuffer(source);
  // The four bytes written must be aligned and lie inside the destination: with 20 bytes, offset
  // 16 passes and offset 20 does not. The 64-bit sum keeps an offset of 0xFFFFFFFC from wrapping
  // round to 0.
  if (context == nullptr || to == nullptr || from == nullptr || from->GetDesc().flags != kParticles ||
      offset % 4 != 0 || uint64_t{offset} + 4 > to->GetDesc().byteSize) {
    detail::RefuseOn(context);
    return -1;
  }
  detail::RecordOn(*context, Opcode::CopyStructureCount, {destination, offset, source});
  return 0;
}

// Rebuilt buffers start again from their initial bytes, so whatever shaders wrote before is gone.
// A buffer the device refuses stays in the table under its id, without device objects.
void EmGenericBufferMemoryPool::CreateDeviceObjects(ID3D11Device* device) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [id, buffer] : live_) {
    DropDeviceObjects(*buffer);
    MakeDeviceObjects(device, *buffer);
  }
}

void EmGenericBufferMemoryPool::ReleaseDeviceObjects() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [id, buffer] : live_) DropDeviceObjects(*buffer);
}

// ---- vertex and index buffers ----

namespace {

// 64 MiB, or 67108864 bytes, for one vertex or index buffer.
constexpr uint64_t kMaxStreamBytes = uint64_t{64} << 20;

}  // namespace

// The common path of both stream pools; unit is the vertex stride or the index width in bytes.
// Data is copied before the lock is taken, so the caller may free its own memory on return and a
// long copy does not hold up other threads.
uint32_t EmStreamPool::Add(uint32_t unit, const void* data, uint64_t bytes) {
  if (data == nullptr || bytes == 0 || bytes > kMaxStreamBytes) return kNone;
  const auto* first = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> copy(first, first + bytes);
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t id = nextId_++;
  if (nextId_ == kNone) nextId_ = 1;
  live_[id] = {unit, std::move(copy)};
  return id;
}

// An unknown id erases nothing, and the caller's id becomes kNone either way.
void EmStreamPool::SafeRemove(uint32_t& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  live_.erase(id);
  id = kNone;
}

// The flag picks both the opcode and the shadow field, so vertex and index binding cannot get
// mixed up halfway. kNone passes the check and unbinds.
EmResult EmStreamPool::Bind(EmDrawContext* context, uint32_t id, bool vertices) {
  bool known = id == kNone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    known = known || live_.count(id) != 0;
  }
  if (context == nullptr || !known) {
    detail::RefuseOn(context);
    return -1;
  }
  detail::RecordOn(*context, vertices ? Opcode::SetVertexBuffer : Opcode::SetIndexBuffer, {id});
  (vertices ? detail::DeviceState(*context).vertexBuffer : detail::DeviceState(*context).indexBuffer) = id;
  return 0;
}

// Copies the bytes out under the lock, so the result stays valid if the buffer is removed
// afterwards. On false, neither output is changed.
bool EmStreamPool::GetData(uint32_t id, uint32_t& unit, std::vector<uint8_t>& bytes) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = live_.find(id);
  if (found == live_.end()) return false;
  unit = found->second.first;
  bytes = found->second.second;
  return true;
}

EmVertexBufferMemoryPool* EmVertexBufferMemoryPool::GetInstance() {
  static EmVertexBufferMemoryPool* pool = new EmVertexBufferMemoryPool();
  return pool;
}

uint32_t EmVertexBufferMemoryPool::CreateAddVB(uint32_t count, uint32_t stride, const void* vertices, int32_t,
                                               int32_t) {
  // The size is computed in 64 bits so that the limit in Add sees the true value: 0x10000000
  // vertices of 32 bytes would wrap to 0 in 32 bits. The last two parameters are not used.
  return Add(stride, vertices, uint64_t{count} * stride);
}

uint32_t EmVertexBufferMemoryPool::CreateAddVB(const void* vertices, uint32_t count, uint32_t stride, int32_t usage,
                                               int32_t last) {
  return CreateAddVB(count, stride, vertices, usage, last);
}

EmResult EmVertexBufferMemoryPool::SetVertexBuffer(EmDrawContext* context, uint32_t id) {
  return Bind(context, id, true);
}

EmIndexBufferMemoryPool* EmIndexBufferMemoryPool::GetInstance() {
  static EmIndexBufferMemoryPool* pool = new EmIndexBufferMemoryPool();
  return pool;
}

uint32_t EmIndexBufferMemoryPool::CreateAddIB(uint32_t count, const void* indices, int32_t elementType, int32_t) {
  // An element type other than 0 or 1 gives width 0, hence a size of 0 bytes, which Add refuses
  // with kNone. Six indices of type 0 take 12 bytes.
  const uint32_t width = elementType == 0 ? 2 : elementType == 1 ? 4 : 0;
  return Add(width, indices, uint64_t{count} * width);
}

uint32_t EmIndexBufferMemoryPool::CreateAddIB(const void* indices, uint32_t count, int32_t elementType, int32_t last) {
  return CreateAddIB(count, indices, elementType, last);
}

EmResult EmIndexBufferMemoryPool::SetIndexBuffer(EmDrawContext* context, uint32_t id) {
  return Bind(context, id, false);
}

// ---- compute shaders ----

namespace {
// The position in this list is the shader index that GetIndex returns and dispatches carry, so it
// must stay in step with kComputeNames and kComputeCount.
const qoprograms::ComputeProgramDecl* const kComputePrograms[] = {
    &qoprograms::kEmitSphere, &qoprograms::kEmitCylinder, &qoprograms::kSetupUpdateArg, &qoprograms::kUpdate};
const char* const kComputeNames[] = {"GPUParticleEmitSphere_CS", "GPUParticleEmitCylinder_CS",
                                     "GPUParticleSetupUpdateArg_CS", "GPUParticleUpdate_CS"};
constexpr int32_t kComputeCount = 4;
}  // namespace

EmCsContainer* EmCsContainer::GetInstance() {
  static EmCsContainer* container = new EmCsContainer();
  return container;
}

// Compares the whole name with case, and returns -1 for null or an unknown name.
int32_t EmCsContainer::GetIndex(const char* name) const {
  if (name == nullptr) return -1;
  for (int32_t i = 0; i < kComputeCount; ++i) {
    if (std::strcmp(name, kComputeNames[i]) == 0) return i;
  }
  return -1;
}

const char* EmCsContainer::GetName(int32_t index) const {
  return index >= 0 && index < kComputeCount ? kComputeNames[index] : nullptr;
}

namespace detail {
// The program container of a compute shader index; null for an index that holds none.
const qoprograms::ComputeProgramDecl* ComputeProgramAt(int32_t index) {
  return index >= 0 && index < kComputeCount ? kComputePrograms[index] : nullptr;
}
}  // namespace detail

// ---- the batch ----

EmComputeBatchDispatcher::EmComputeBatchDispatcher() = default;
EmComputeBatchDispatcher::~EmComputeBatchDispatcher() = default;

// Adds a read binding to the dispatch being built. A bad slot or type marks the batch as bad,
// which only shows when DispatchAll refuses all of it. The id is not checked against the pool
// here.
void EmComputeBatchDispatcher::AddGenericBuffer(uint32_t slot, GE::GenericBufferType type, uint32_t id) {
  if (slot >= 16 || (type != GE::kGenericBufferWords && type != GE::kGenericBufferStructures)) bad_ = true;
  // Reads share the Binding layout with writes, so the counter field is filled with the value for
  // leaving it alone.
  next_.reads.push_back({slot, static_cast<uint32_t>(type), id, kKeepCounter});
}

void EmComputeBatchDispatcher::AddRWGenericBuffer(uint32_t slot, GE::GenericBufferType type, uint32_t id,
                                                  uint32_t initialCounter) {
  if (slot >= 8 || (type != GE::kGenericBufferWords && type != GE::kGenericBufferStructures)) bad_ = true;
  next_.writes.push_back({slot, static_cast<uint32_t>(type), id, initialCounter});
}

void EmComputeBatchDispatcher::AddConstantBufferByCopy(uint32_t slot, const void* data, uint32_t bytes) {
  // Unlike a bad buffer binding, a bad constant block is not queued, as there may be no bytes to
  // copy.
  if (slot >= 14 || data == nullptr || bytes == 0 || bytes > kMaxConstantBytes) {
    bad_ = true;
    return;
  }
  const auto* first = static_cast<const uint8_t*>(data);
  next_.constants.push_back({slot, std::vector<uint8_t>(first, first + bytes)});
}

// Closes the dispatch being built: the bindings and constants added since the previous dispatch
// belong to this one. Nothing carries over, so each dispatch needs its own bindings added before
// this call.
void EmComputeBatchDispatcher::AddDispatch(int32_t shader, uint32_t x, uint32_t y, uint32_t z) {
  next_.shader = shader;
  next_.indirect = false;
  next_.groups[0] = x, next_.groups[1] = y, next_.groups[2] = z;
  next_.argumentBuffer = EmGenericBufferMemoryPool::kNone;
  next_.argumentOffset = 0;
  dispatches_.push_back(std::move(next_));
  // A moved-from object has no defined contents, so the next dispatch starts from a fresh one.
  next_ = Dispatch{};
}

void EmComputeBatchDispatcher::AddDispatchIndirect(int32_t shader, uint32_t argumentBuffer, uint32_t offset) {
  next_.shader = shader;
  next_.indirect = true;
  // The group counts come from the argument buffer, so the direct ones are set to zero.
  next_.groups[0] = next_.groups[1] = next_.groups[2] = 0;
  next_.argumentBuffer = argumentBuffer;
  next_.argumentOffset = offset;
  dispatches_.push_back(std::move(next_));
  next_ = Dispatch{};
}

// Records the whole batch as one command. The builder is emptied whether or not the batch was
// refused, so a bad entry cannot spoil the next batch, and bindings added after the last dispatch
// are dropped.
EmResult EmComputeBatchDispatcher::DispatchAll(EmDrawContext* context) {
  const bool refused = context == nullptr || dispatches_.empty() || bad_;
  if (refused) {
    detail::RefuseOn(context);
  } else {
    CommandEntry& entry =
        detail::RecordOn(*context, Opcode::ComputeBatch, {static_cast<int64_t>(dispatches_.size())});
    const std::vector<uint8_t> bytes = Encode(dispatches_);
    entry.SetData(bytes.data(), bytes.size());
  }
  dispatches_.clear();
  next_ = Dispatch{};
  bad_ = false;
  return refused ? -1 : 0;
}

namespace {

// Appends a word in the machine's own byte order, which Reader::Word undoes in the same way.
void Put(std::vector<uint8_t>& out, uint32_t word) {
  const size_t at = out.size();
  out.resize(at + 4);
  std::memcpy(out.data() + at, &word, 4);
}

// A cursor over encoded bytes whose failure sticks: a short read clears ok, returns 0 and does not
// advance, so later reads fail too. Callers can read several fields and test ok once.
struct Reader {
  const uint8_t* at;
  const uint8_t* end;
  bool ok = true;
  uint32_t Word() {
    if (end - at < 4) return ok = false, 0;
    uint32_t word;
    std::memcpy(&word, at, 4);
    at += 4;
    return word;
  }
};

}  // namespace

// Per dispatch: shader, indirect, three group counts, argument buffer and offset, then the read,
// write and constant lists, each a count followed by its entries (constants: slot, size, bytes).
std::vector<uint8_t> EmComputeBatchDispatcher::Encode(const std::vector<Dispatch>& batch) {
  // A batch of one dispatch without bindings takes 11 words, or 44 bytes: the batch count, seven
  // fixed fields and three empty list counts. Each read or write binding adds 16 bytes.
  std::vector<uint8_t> out;
  Put(out, static_cast<uint32_t>(batch.size()));
  for (const Dispatch& d : batch) {
    Put(out, static_cast<uint32_t>(d.shader));
    Put(out, d.indirect ? 1 : 0);
    for (uint32_t g : d.groups) Put(out, g);
    Put(out, d.argumentBuffer);
    Put(out, d.argumentOffset);
    for (const auto* list : {&d.reads, &d.writes}) {
      Put(out, static_cast<uint32_t>(list->size()));
      for (const Binding& b : *list) {
        Put(out, b.slot);
        Put(out, b.type);
        Put(out, b.id);
        Put(out, b.counter);
      }
    }
    Put(out, static_cast<uint32_t>(d.constants.size()));
    for (const Constants& c : d.constants) {
      Put(out, c.slot);
      Put(out, static_cast<uint32_t>(c.bytes.size()));
      // The bytes are not padded, so a word after a block of 5 bytes is unaligned. This is why
      // words are written and read with memcpy.
      out.insert(out.end(), c.bytes.begin(), c.bytes.end());
    }
  }
  return out;
}

// Rebuilds the dispatches from the bytes of Encode and must read the fields in the same order. On
// false the batch may hold the dispatches decoded so far, so it is usable only after true.
bool EmComputeBatchDispatcher::Decode(const uint8_t* bytes, size_t size, std::vector<Dispatch>& batch) {
  Reader in{bytes, bytes + size};
  batch.clear();
  const uint32_t count = in.Word();
  // Testing ok in each loop stops a large count in truncated data from running on after the bytes
  // have ended.
  for (uint32_t n = 0; in.ok && n < count; ++n) {
    Dispatch d{};
    d.shader = static_cast<int32_t>(in.Word());
    d.indirect = in.Word() != 0;
    for (uint32_t& g : d.groups) g = in.Word();
    d.argumentBuffer = in.Word();
    d.argumentOffset = in.Word();
    for (auto* list : {&d.reads, &d.writes}) {
      const uint32_t entries = in.Word();
      for (uint32_t i = 0; in.ok && i < entries; ++i) {
        Binding b{};
        b.slot = in.Word();
        b.type = in.Word();
        b.id = in.Word();
        b.counter = in.Word();
        list->push_back(b);
      }
    }
    const uint32_t blocks = in.Word();
    for (uint32_t i = 0; in.ok && i < blocks; ++i) {
      Constants c{};
      c.slot = in.Word();
      const uint32_t length = in.Word();
      // The length must be checked against the remaining bytes before the copy, or assign would
      // read past the end.
      if (!in.ok || length > kMaxConstantBytes || static_cast<size_t>(in.end - in.at) < length) return false;
      c.bytes.assign(in.at, in.at + length);
      in.at += length;
      d.constants.push_back(std::move(c));
    }
    if (in.ok) batch.push_back(std::move(d));
  }
  // Bytes left over after the last dispatch also make the decoding fail.
  return in.ok && in.at == in.end;
}

}  // namespace Qo::Eva
