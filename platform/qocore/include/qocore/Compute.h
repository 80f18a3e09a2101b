// GPU compute in the engine: generic buffers by id, compute shaders by name, and batches of
// dispatches that a draw context records and the device runs when it plays the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qocore/Export.h"
#include "qocore/Types.h"

struct ID3D11Buffer;
struct ID3D11ShaderResourceView;
struct ID3D11UnorderedAccessView;
struct ID3D11Device;

namespace Qo::Eva {
class EmDrawContext;
class EmGenericBufferMemoryPool;
}  // namespace Qo::Eva

namespace Qo::GE {

// The element format of a buffer's shader view; the default leaves it to the buffer's kind.
struct ResourceDataFormat {
  uint32_t format = 0;
};

// How a generic buffer is made. `flags` says what it is for (docs/qocore.md, "Generic buffers").
struct GenericBufferCreationDesc {
  uint32_t byteSize = 0;
  uint32_t flags = 0;
  ResourceDataFormat format;
  const void* initialData = nullptr;
  uint32_t reserved = 0;
  uint32_t stride = 0;
  uint32_t count = 0;
};

// The flag bits of a generic buffer.
inline constexpr uint32_t kGenericBufferIndirectArgs = 0x200;     // arguments of indirect draws and dispatches
inline constexpr uint32_t kGenericBufferShaderRead = 0x400;       // shaders read its structures
inline constexpr uint32_t kGenericBufferStructured = 0x1000;      // records of `stride` bytes, `count` of them
inline constexpr uint32_t kGenericBufferShaderReadWords = 0x4000;  // shaders read its 32-bit words
inline constexpr uint32_t kGenericBufferComputeWrite = 0x1000000;  // compute writes (appends to structures)

// How a binding sees a generic buffer: 1 its 32-bit words, 2 its structures.
enum GenericBufferType : int32_t { kGenericBufferWords = 1, kGenericBufferStructures = 2 };

// A generic buffer and its device objects (null while no device is attached).
class QOCORE_API GenericBuffer {
 public:
  const GenericBufferCreationDesc& GetDesc() const { return desc_; }
  uint32_t GetId() const { return id_; }
  ID3D11Buffer* GetBuffer() const { return buffer_; }
  // The shader view of its words or of its structures; the unordered view compute binds.
  ID3D11ShaderResourceView* GetShaderView(GenericBufferType type) const;
  ID3D11UnorderedAccessView* GetUnorderedView(GenericBufferType type) const;

 private:
  friend class Eva::EmGenericBufferMemoryPool;
  GenericBufferCreationDesc desc_;
  uint32_t id_ = 0xFFFFFFFFu;
  std::vector<uint8_t> initial_;  // kept so that a device attached later starts from it
  ID3D11Buffer* buffer_ = nullptr;
  ID3D11ShaderResourceView* wordView_ = nullptr;
  ID3D11ShaderResourceView* structureView_ = nullptr;
  ID3D11UnorderedAccessView* wordWriter_ = nullptr;
  ID3D11UnorderedAccessView* structureWriter_ = nullptr;
};

}  // namespace Qo::GE

namespace Qo::Eva {

class QOCORE_API EmGenericBufferMemoryPool {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static EmGenericBufferMemoryPool* GetInstance();

  // The id of a new buffer; kNone for flags outside the table, a size of 0, structures without a
  // stride or count that fill the size, or a device that refuses it.
  uint32_t CreateAddGB(const GE::GenericBufferCreationDesc& desc);
  // Frees the buffer and sets the id to kNone; kNone itself is ignored.
  void SafeRemove(uint32_t& id);
  // Null for an id that holds no buffer.
  GE::GenericBuffer* GetGenericBuffer(uint32_t id);

  // Records the binding of a buffer to a shader stage's register (stages 0 to 5, registers 0 to
  // 15, kNone unbinds); -1 (a refusal counted) otherwise.
  EmResult SetGenericBuffer(EmDrawContext* context, GE::ShaderStage stage, uint32_t slot, GE::GenericBufferType type,
                            uint32_t id);
  // Records a copy of `source`'s append counter into `destination` at `offset` (a multiple of 4).
  EmResult CopyStructureCount(EmDrawContext* context, uint32_t destination, uint32_t offset, uint32_t source);

  size_t GetLiveCount() const;

  // Makes or drops every buffer's device objects (the engine calls these at attach and detach).
  void CreateDeviceObjects(ID3D11Device* device);
  void ReleaseDeviceObjects();

 private:
  EmGenericBufferMemoryPool() = default;
  static bool MakeDeviceObjects(ID3D11Device* device, GE::GenericBuffer& buffer);
  static void DropDeviceObjects(GE::GenericBuffer& buffer);
  mutable std::mutex mutex_;
  uint32_t nextId_ = 1;
  std::map<uint32_t, GE::GenericBuffer*> live_;
};

// Vertex and index buffers by id for the indexed draws. The bytes are copied at creation; the
// device reads them when it plays a draw that binds them. Both pools keep their buffers the same
// way, as bytes with one unit (a vertex stride or an index width) under an id.
class QOCORE_API EmStreamPool {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  void SafeRemove(uint32_t& id);
  // The unit and bytes of a buffer; false for an unknown id.
  bool GetData(uint32_t id, uint32_t& unit, std::vector<uint8_t>& bytes) const;

 protected:
  EmStreamPool() = default;
  // A copy of `bytes` bytes under the next id; kNone for a null source, no bytes or more than 64 MiB.
  uint32_t Add(uint32_t unit, const void* data, uint64_t bytes);
  // Records a binding of `id` (kNone unbinds); -1 and a refusal for a null context or an unknown id.
  EmResult Bind(EmDrawContext* context, uint32_t id, bool vertices);

 private:
  mutable std::mutex mutex_;
  uint32_t nextId_ = 1;
  std::map<uint32_t, std::pair<uint32_t, std::vector<uint8_t>>> live_;
};

class QOCORE_API EmVertexBufferMemoryPool : public EmStreamPool {
 public:
  static EmVertexBufferMemoryPool* GetInstance();
  // `count` vertices of `stride` bytes; `usage` and `flags` are not read. kNone for a null source,
  // a count or stride of 0, or more than 64 MiB.
  uint32_t CreateAddVB(uint32_t count, uint32_t stride, const void* vertices, int32_t usage, int32_t flags);
  // The same in the argument order the scene code uses; `last` is not read.
  uint32_t CreateAddVB(const void* vertices, uint32_t count, uint32_t stride, int32_t usage, int32_t last = 0);
  // Records the binding (kNone unbinds); -1 and a refusal for a null context or an unknown id.
  EmResult SetVertexBuffer(EmDrawContext* context, uint32_t id);

 private:
  EmVertexBufferMemoryPool() = default;
};

class QOCORE_API EmIndexBufferMemoryPool : public EmStreamPool {
 public:
  static EmIndexBufferMemoryPool* GetInstance();
  // `count` indices of element type 0 (16 bits) or 1 (32 bits); `flags` is not read. kNone for
  // a null source, a count of 0, another element type, or more than 64 MiB. GetData's unit is the
  // index width in bytes.
  uint32_t CreateAddIB(uint32_t count, const void* indices, int32_t elementType, int32_t flags);
  // The same in the argument order the scene code uses; `last` is not read.
  uint32_t CreateAddIB(const void* indices, uint32_t count, int32_t elementType, int32_t last = 0);
  EmResult SetIndexBuffer(EmDrawContext* context, uint32_t id);

 private:
  EmIndexBufferMemoryPool() = default;
};

// Compute shaders by name: the engine's particle programs.
class QOCORE_API EmCsContainer {
 public:
  static EmCsContainer* GetInstance();
  // The index of a compute shader; -1 for a name the engine has no program for.
  int32_t GetIndex(const char* name) const;
  // The name at an index; null for an index that holds none.
  const char* GetName(int32_t index) const;
};

// A batch of dispatches. Bindings and constant blocks gather for the next dispatch that is added
// and go with it; DispatchAll records the whole batch on a draw context (bytes copied), and the
// device runs it in order when it plays that command.
class QOCORE_API EmComputeBatchDispatcher {
 public:
  static constexpr uint32_t kKeepCounter = 0xFFFFFFFFu;

  // Made and destroyed in the engine: a module has an allocator of its own, and the containers
  // below must go back to the one that filled them.
  EmComputeBatchDispatcher();
  ~EmComputeBatchDispatcher();
  EmComputeBatchDispatcher(const EmComputeBatchDispatcher&) = delete;
  EmComputeBatchDispatcher& operator=(const EmComputeBatchDispatcher&) = delete;

  // Read-only binding: shader register `slot` of the compute stage.
  void AddGenericBuffer(uint32_t slot, GE::GenericBufferType type, uint32_t id);
  // Read-write binding: unordered slot `slot`; `initialCounter` sets the append counter of a
  // structured buffer, kKeepCounter keeps it.
  void AddRWGenericBuffer(uint32_t slot, GE::GenericBufferType type, uint32_t id, uint32_t initialCounter);
  // Constant buffer `slot` (0 to 13) holds a copy of `bytes` (1 to 4096 bytes).
  void AddConstantBufferByCopy(uint32_t slot, const void* data, uint32_t bytes);
  void AddDispatch(int32_t shader, uint32_t x, uint32_t y, uint32_t z);
  // Group counts read from the buffer's words at `offset` when the device runs it.
  void AddDispatchIndirect(int32_t shader, uint32_t argumentBuffer, uint32_t offset);
  // Records the batch and empties the dispatcher; -1 (a refusal counted, nothing recorded) for a
  // null context, an empty batch or a bad binding added on the way.
  EmResult DispatchAll(EmDrawContext* context);

  struct Binding {
    uint32_t slot, type, id, counter;
  };
  struct Constants {
    uint32_t slot;
    std::vector<uint8_t> bytes;
  };
  struct Dispatch {
    int32_t shader;
    bool indirect;
    uint32_t groups[3];
    uint32_t argumentBuffer, argumentOffset;
    std::vector<Binding> reads, writes;
    std::vector<Constants> constants;
  };
  const std::vector<Dispatch>& GetPending() const { return dispatches_; }

  // The recorded form of a batch, and back; false for bytes that are not a batch.
  static std::vector<uint8_t> Encode(const std::vector<Dispatch>& batch);
  static bool Decode(const uint8_t* bytes, size_t size, std::vector<Dispatch>& batch);

 private:
  Dispatch next_{};
  bool bad_ = false;
  std::vector<Dispatch> dispatches_;
};

}  // namespace Qo::Eva
