/*
 * Delays the release of vertex buffers until the commands drawn with them have played. A buffer is
 * announced through a user command in the draw stream, either singly or gathered in request slots
 * between BeginRegisteringRequest and EndRegisteringRequest. When the command plays, its callback
 * puts the pointer into a ring, and OnSync later tries to release what the ring holds. The ring
 * and its waiting area are static and shared by all managers, while command ids and request slots
 * belong to one manager. Initialize must come first, and Finalize drops everything still held.
 */
#include "renderpass/framework/DisposableBufferManager.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/GeDevice.h"
#include "qocore/Heap.h"

namespace Qo::Game::Common {

namespace {

constexpr uint32_t kNoCommand = 0xFFFFFFFFu;
// Reported alike for a zero slot count, a failed allocation and a missing command id.
constexpr int32_t kNoResource = -6;

// The request command's payload: the announced buffers in slot order, then their number.
struct RequestPayload {
  Qo::GE::VertexBuffer* buffers[DisposableBufferManager::REQUEST_SLOT_CAPACITY];
  uint32_t count;
  uint32_t unused;
};
// With 8-byte pointers this is 256 * 8 = 2048 bytes of buffers plus two 4-byte integers. The
// writer and the callback both read the payload through this layout.
static_assert(sizeof(RequestPayload) == 2056, "the request payload is 2056 bytes");
// Covers everything up to the unused tail, 2052 of the 2056 bytes, which is all that has to be
// zeroed.
constexpr size_t kRequestWrittenBytes = offsetof(RequestPayload, unused);

// The payload starts two 64-bit words, or 16 bytes, after the start of the command.
const std::byte* PayloadOf(const uint64_t* command) { return reinterpret_cast<const std::byte*>(command + 2); }

// An announcement only parks its buffer; the release waits for OnSync, after the whole frame has
// played. So the command can go to the front of its context's stream, whatever priority the
// caller is drawing under, and the caller's priority is given back afterwards.
struct StreamFrontPriority {
  explicit StreamFrontPriority(Qo::Eva::EmGeDeviceContext* device) : device_(device) {
    // The push must precede the three setters, since it saves the values they overwrite.
    device_->PushPriority();
    device_->SetPriorityScene(0);
    device_->SetPrioritySubScene(0);
    device_->SetPriorityPass(0);
    device_->ApplyPriority();
  }
  ~StreamFrontPriority() {
    device_->PopPriority();
    // The restored priority has to be applied as well, just as the changed one was.
    device_->ApplyPriority();
  }
  // A copy would pop the priority a second time in its destructor and unbalance the stack.
  StreamFrontPriority(const StreamFrontPriority&) = delete;
  StreamFrontPriority& operator=(const StreamFrontPriority&) = delete;

 private:
  Qo::Eva::EmGeDeviceContext* device_;
};

}  // namespace

uint32_t DisposableBufferManager::m_max_buffer_num = INITIAL_BUFFER_NUM;
uint32_t DisposableBufferManager::m_disposable_buffer_index = 0;
Qo::GE::VertexBuffer** DisposableBufferManager::m_disposable_buffers = nullptr;
uint32_t DisposableBufferManager::m_waiting_buffer_num = 0;
Qo::GE::VertexBuffer* DisposableBufferManager::m_waiting_buffers[WAITING_BUFFER_NUM] = {};

DisposableBufferManager::DisposableBufferManager()
    : m_disposable_command_id(kNoCommand),
      m_request_slot_num(0),
      m_request_command_id(kNoCommand),
      m_request_slots(nullptr) {}

DisposableBufferManager::~DisposableBufferManager() { Finalize(); }

Qo::ErrorCode DisposableBufferManager::Initialize(const InitializeDesc& desc) {
  if (desc.requestSlotNum == 0) return kNoResource;
  // Each step skips what is already in place, so calling again after a failure acquires just the
  // missing pieces. Whatever was acquired stays until Finalize.
  initializeUserCommand();
  const Qo::ErrorCode result = createBuffers(desc);
  // Without both commands, announced buffers would never reach the ring.
  if (m_disposable_command_id == kNoCommand || m_request_command_id == kNoCommand) return kNoResource;
  return result;
}

void DisposableBufferManager::Finalize() {
  releaseBuffers();
  finalizeUserCommand();
}

void DisposableBufferManager::initializeUserCommand() {
  Qo::GE::Engine* engine = Qo::GE::Engine::GetInstance();
  const auto registerCommand = [engine](uint32_t& id, Qo::GE::UserCommandProc procedure) {
    if (id != kNoCommand) return;
    const uint32_t given = engine->RegisterUserCommand(procedure);
    // An id outside the engine's range counts as a failed registration and is stored as none, so
    // it is neither used nor removed later.
    id = given < Qo::GE::Engine::kMaxUserCommands ? given : kNoCommand;
  };
  registerCommand(m_disposable_command_id, user_RegisterDisposableBuffer);
  registerCommand(m_request_command_id, user_RegisterDisposableRequestBuffer);
}

void DisposableBufferManager::finalizeUserCommand() {
  Qo::GE::Engine* engine = Qo::GE::Engine::GetInstance();
  for (uint32_t* id : {&m_disposable_command_id, &m_request_command_id}) {
    if (*id == kNoCommand) continue;
    // Only ids that were really registered are removed. Resetting them lets the destructor run
    // after an explicit Finalize without removing a command twice.
    engine->RemoveUserCommand(*id);
    *id = kNoCommand;
  }
}

Qo::ErrorCode DisposableBufferManager::createBuffers(const InitializeDesc& desc) {
  // The first manager to get here allocates the shared ring; later ones find it and add only their
  // own request slots.
  if (m_disposable_buffers == nullptr) {
    m_disposable_buffers = new (nullptr, -1, nullptr) Qo::GE::VertexBuffer*[m_max_buffer_num];
    if (m_disposable_buffers == nullptr) return kNoResource;
    // Null means a free entry, so the new array must be cleared before registerBuffer looks at it.
    std::fill_n(m_disposable_buffers, m_max_buffer_num, nullptr);
  }
  if (m_request_slots != nullptr || desc.requestSlotNum == 0) return 0;

  m_request_slots = new (nullptr, -1, nullptr) RequestSlot[desc.requestSlotNum]();
  if (m_request_slots == nullptr) return kNoResource;
  m_request_slot_num = desc.requestSlotNum;
  for (uint32_t i = 0; i < m_request_slot_num; ++i) m_request_slots[i].capacity = REQUEST_SLOT_CAPACITY;
  return 0;
}

void DisposableBufferManager::RegisterAsDisposableBuffer(Qo::Eva::EmDrawContext* context,
                                                         Qo::GE::VertexBuffer* buffer) {
  if (context == nullptr || buffer == nullptr) return;
  Qo::Eva::EmGeDeviceContext* device = context->GetGDC();
  StreamFrontPriority front(device);
  // The payload is the pointer itself, not the buffer's contents, so its size is that of a
  // pointer. The buffer must therefore stay alive until the command has played.
  void* payload = device->GetGeDevice()->SetUserCommand(m_disposable_command_id, sizeof(buffer));
  if (payload != nullptr) std::memcpy(payload, &buffer, sizeof(buffer));
}

void DisposableBufferManager::BeginRegisteringRequest() {
  for (uint32_t i = 0; i < m_request_slot_num; ++i) {
    // Opens the slots and restarts their counts; requests made outside this bracket are ignored.
    m_request_slots[i].open = 1;
    m_request_slots[i].count = 0;
  }
}

void DisposableBufferManager::RegisterAsDisposableBufferRequest(unsigned int slot, Qo::GE::VertexBuffer* buffer) {
  if (buffer == nullptr || slot >= m_request_slot_num) return;
  RequestSlot& target = m_request_slots[slot];
  // A request to a closed or full slot is dropped without notice, and its buffer remains the
  // caller's concern.
  if (target.open == 0 || target.count >= target.capacity) return;
  target.buffers[target.count++] = buffer;
}

void DisposableBufferManager::EndRegisteringRequest(Qo::Eva::EmDrawContext* context) {
  if (m_request_slots == nullptr || context == nullptr) return;
  uint32_t total = 0;
  for (uint32_t i = 0; i < m_request_slot_num; ++i) {
    // Slots are closed before they are read, so no request is accepted while the commands are
    // being written.
    m_request_slots[i].open = 0;
    total += m_request_slots[i].count;
  }
  // With no requests at all, no command is put into the stream.
  if (total != 0) registerRequestedBuffers(context);
  for (uint32_t i = 0; i < m_request_slot_num; ++i) {
    std::fill_n(m_request_slots[i].buffers, REQUEST_SLOT_CAPACITY, nullptr);
    m_request_slots[i].count = 0;
  }
}

void DisposableBufferManager::registerRequestedBuffers(Qo::Eva::EmDrawContext* context) {
  Qo::Eva::EmGeDeviceContext* device = context->GetGDC();
  StreamFrontPriority front(device);
  // One payload holds 256 buffers; the slots together may hold more, which go into further
  // request commands rather than past the payload's end.
  RequestPayload* payload = nullptr;
  for (uint32_t i = 0; i < m_request_slot_num; ++i) {
    const RequestSlot& slot = m_request_slots[i];
    for (uint32_t j = 0; j < slot.count; ++j) {
      // Starts a new command at the first buffer and whenever the current payload is full. Slots
      // holding 200 and 100 buffers give one command with 256 and a second with 44.
      if (payload == nullptr || payload->count == REQUEST_SLOT_CAPACITY) {
        payload = static_cast<RequestPayload*>(
            device->GetGeDevice()->SetUserCommand(m_request_command_id, sizeof(RequestPayload)));
        if (payload == nullptr) return;
        // The count must start at zero because the line below uses it as the write index.
        std::memset(static_cast<void*>(payload), 0, kRequestWrittenBytes);
      }
      payload->buffers[payload->count++] = slot.buffers[j];
    }
  }
}

void DisposableBufferManager::OnSync() { releaseDisposableBuffers(); }

void DisposableBufferManager::releaseDisposableBuffers() {
  if (m_disposable_buffers == nullptr) return;
  for (uint32_t i = 0; i < m_max_buffer_num; ++i) {
    Qo::GE::VertexBuffer*& entry = m_disposable_buffers[i];
    // Only a result of 1 frees the entry. Otherwise the pointer stays in the ring and the next
    // OnSync tries again.
    if (entry != nullptr && Qo::GE::Resource::Release(entry) == 1) entry = nullptr;
  }
  // Buffers that waited beside a ring that could not grow were consumed like the ring's.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_waiting_buffer_num; ++i) {
    Qo::GE::VertexBuffer* buffer = m_waiting_buffers[i];
    m_waiting_buffers[i] = nullptr;
    // Survivors are packed to the front: of A, B and C with only B unreleased, B moves to place 0
    // and kept ends at 1. Since kept never exceeds i, no unread entry is overwritten.
    if (Qo::GE::Resource::Release(buffer) != 1) m_waiting_buffers[kept++] = buffer;
  }
  m_waiting_buffer_num = kept;
}

void DisposableBufferManager::releaseBuffers() {
  const auto drop = [](Qo::GE::VertexBuffer* buffer) {
    // The buffer is destroyed here only if dropping the reference returns non-zero.
    if (buffer != nullptr && buffer->DropReference() != 0) buffer->Destroy();
  };
  if (m_disposable_buffers != nullptr) {
    for (uint32_t i = 0; i < m_max_buffer_num; ++i) drop(m_disposable_buffers[i]);
    Qo::HeapFree(m_disposable_buffers);
    // The write index and the ring size are kept. They still match, because a later createBuffers
    // allocates a ring of that same size.
    m_disposable_buffers = nullptr;
  }
  for (uint32_t i = 0; i < m_waiting_buffer_num; ++i) {
    drop(m_waiting_buffers[i]);
    m_waiting_buffers[i] = nullptr;
  }
  m_waiting_buffer_num = 0;

  if (m_request_slots != nullptr) {
    Qo::HeapFree(m_request_slots);
    m_request_slots = nullptr;
  }
  m_request_slot_num = 0;
}

void DisposableBufferManager::registerBuffer(Qo::GE::VertexBuffer* buffer) {
  // A command played after Finalize finds no ring; the buffers were dropped with it.
  if (buffer == nullptr || m_disposable_buffers == nullptr) return;
  // An occupied write position means the index has come round to a buffer not yet released. The
  // ring then grows, even if entries elsewhere are free.
  if (m_disposable_buffers[m_disposable_buffer_index] != nullptr && !reallocateRegisteredBufferMemory()) {
    parkWithoutGrowing(buffer);
    return;
  }
  m_disposable_buffers[m_disposable_buffer_index] = buffer;
  increamentDisposableBufferIndex();
}

void DisposableBufferManager::increamentDisposableBufferIndex() {
  const uint32_t next = m_disposable_buffer_index + 1;
  // Wraps to 0 after the last entry: in a ring of 8, index 7 is followed by 0. The index therefore
  // stays inside the ring.
  m_disposable_buffer_index = next < m_max_buffer_num ? next : 0;
}

bool DisposableBufferManager::reallocateRegisteredBufferMemory() {
  const uint32_t oldSize = m_max_buffer_num;
  const uint32_t newSize = oldSize + BUFFER_NUM_STEP;
  auto** grown = new (nullptr, -1, nullptr) Qo::GE::VertexBuffer*[newSize];
  // The old ring is untouched at this point, so the caller can still park the buffer in it.
  if (grown == nullptr) return false;
  std::copy_n(m_disposable_buffers, oldSize, grown);
  std::fill_n(grown + oldSize, BUFFER_NUM_STEP, nullptr);
  Qo::HeapFree(m_disposable_buffers);
  m_disposable_buffers = grown;
  // Writing continues at the first new entry, which is known to be free. Growing from 8 by 4, for
  // example, puts the index at 8 with entries 8 to 11 empty.
  m_disposable_buffer_index = oldSize;
  m_max_buffer_num = newSize;
  return true;
}

// The ring is full at the write position and cannot grow: the buffer must neither be released
// before OnSync nor forgotten, so it takes any free entry of the ring, else a place in the
// waiting area. With both full it stays unreleased, which is safe, where an early release is not.
bool DisposableBufferManager::parkWithoutGrowing(Qo::GE::VertexBuffer* buffer) {
  // The write index does not move here; registerBuffer checks its position again on the next call.
  for (uint32_t i = 0; i < m_max_buffer_num; ++i) {
    if (m_disposable_buffers[i] == nullptr) {
      m_disposable_buffers[i] = buffer;
      return true;
    }
  }
  if (m_waiting_buffer_num < WAITING_BUFFER_NUM) {
    m_waiting_buffers[m_waiting_buffer_num++] = buffer;
    return true;
  }
  return false;
}

uint32_t DisposableBufferManager::user_RegisterDisposableBuffer(const uint64_t* command) {
  Qo::GE::VertexBuffer* buffer = nullptr;
  // Copies the pointer out byte by byte, mirroring how RegisterAsDisposableBuffer wrote it.
  std::memcpy(&buffer, PayloadOf(command), sizeof(buffer));
  registerBuffer(buffer);
  return 0;
}

uint32_t DisposableBufferManager::user_RegisterDisposableRequestBuffer(const uint64_t* command) {
  const auto* payload = reinterpret_cast<const RequestPayload*>(PayloadOf(command));
  // Bounds the loop by the payload's array, so a larger count cannot lead to reads past its end.
  const uint32_t count = std::min(payload->count, REQUEST_SLOT_CAPACITY);
  for (uint32_t i = 0; i < count; ++i) registerBuffer(payload->buffers[i]);
  return 0;
}

}  // namespace Qo::Game::Common
