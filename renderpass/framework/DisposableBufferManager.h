// Deferred release of vertex buffers that live for one frame. A buffer may be given back to the
// engine only once the device has played the commands that draw with it, so it is announced
// with a user command recorded into the stream; when the device plays that command the buffer is
// parked in a module-wide ring, and the host's synchronisation point (OnSync) releases what the
// ring holds. Buffers can be announced one at a time on any draw context, or collected per
// worker slot during the frame and announced together at the end of the main scene.
//
// Threads: each request slot has one writer; the slots are opened and closed outside the
// workers' writes. The ring is touched by the device's playback and by OnSync, which the host
// keeps apart.
#pragma once

#include <cstdint>

#include "qocore/Types.h"
#include "renderpass/framework/Export.h"

namespace Qo::Eva {
class EmDrawContext;
}
namespace Qo::GE {
class VertexBuffer;
}

namespace Qo::Game::Common {

class QO_RENDERPASS_API DisposableBufferManager {
 public:
  struct InitializeDesc {
    uint32_t requestSlotNum;  // one per worker of the engine's task system
  };

  static constexpr uint32_t REQUEST_SLOT_CAPACITY = 256;
  static constexpr uint32_t INITIAL_BUFFER_NUM = 256;
  static constexpr uint32_t BUFFER_NUM_STEP = 64;
  // Buffers parked beside the ring while it cannot grow.
  static constexpr uint32_t WAITING_BUFFER_NUM = 256;

  DisposableBufferManager();
  ~DisposableBufferManager();
  DisposableBufferManager(const DisposableBufferManager&) = delete;
  DisposableBufferManager& operator=(const DisposableBufferManager&) = delete;

  // -6 for no slots, when the ring or the slots cannot be allocated or the engine refuses a
  // command; may be called again, keeping what exists.
  Qo::ErrorCode Initialize(const InitializeDesc& desc);
  // Drops every parked buffer at once and removes the commands; the host keeps this apart from
  // the device's playback.
  void Finalize();

  void RegisterAsDisposableBuffer(Qo::Eva::EmDrawContext* context, Qo::GE::VertexBuffer* buffer);
  void BeginRegisteringRequest();
  void RegisterAsDisposableBufferRequest(unsigned int slot, Qo::GE::VertexBuffer* buffer);
  void EndRegisteringRequest(Qo::Eva::EmDrawContext* context);
  void OnSync();

 private:
  // The ring's size and write position are the module's and outlive Finalize; tests put them back
  // between cases through this.
  friend struct DisposableBufferTestAccess;

  struct RequestSlot {
    Qo::GE::VertexBuffer* buffers[REQUEST_SLOT_CAPACITY];
    uint32_t count;
    uint32_t capacity;
    uint32_t open;
  };

  Qo::ErrorCode createBuffers(const InitializeDesc& desc);
  void initializeUserCommand();
  void finalizeUserCommand();
  void registerRequestedBuffers(Qo::Eva::EmDrawContext* context);
  void releaseBuffers();
  void releaseDisposableBuffers();

  static void registerBuffer(Qo::GE::VertexBuffer* buffer);
  static void increamentDisposableBufferIndex();
  static bool reallocateRegisteredBufferMemory();
  static bool parkWithoutGrowing(Qo::GE::VertexBuffer* buffer);
  static uint32_t user_RegisterDisposableBuffer(const uint64_t* command);
  static uint32_t user_RegisterDisposableRequestBuffer(const uint64_t* command);

  uint32_t m_disposable_command_id;
  uint32_t m_request_slot_num;
  uint32_t m_request_command_id;
  RequestSlot* m_request_slots;

  static uint32_t m_max_buffer_num;
  static uint32_t m_disposable_buffer_index;
  static Qo::GE::VertexBuffer** m_disposable_buffers;
  static uint32_t m_waiting_buffer_num;
  static Qo::GE::VertexBuffer* m_waiting_buffers[WAITING_BUFFER_NUM];
};

}  // namespace Qo::Game::Common
