// The kit's small effect system: an effect pack (".tfxo") holds a text index of techniques and
// global parameters, a directory of program blobs and the blobs. An effect is built from it once;
// device programs, their reflection tables and their links to the global parameters are made on
// the first pass of a technique, and every pass uploads the linked values into one constant buffer
// that all programs of the effect share.
//
// Handles are 1-based: a technique handle is its index + 1, a parameter handle the index of a
// global parameter entry + 1 (every array element has an entry of its own). 0 means none, or the
// current technique where a technique handle is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include <d3d11.h>
#include <d3d11shader.h>

#include "TFXString.h"
#include "ppfxMemoryAllocator.h"

namespace PPFX {

class IGPUBaseTexture;
class IGPUTexture;
class IGPUVolumeTexture;
class IGPUBuffer;
class IGPUInputAttribute;
class CTinyEffect;

enum ETFXPARAMETERTYPE : int32_t {
  ETFXPT_NONE = 0,
  ETFXPT_FLOAT = 1,
  ETFXPT_FLOAT4 = 2,
  ETFXPT_FLOAT4x4 = 3,
  ETFXPT_SAMPLER = 4,
  ETFXPT_TEXTURE = 10,  // parameter tables only; never linked to a global
};

// Byte sizes of a value of each type; zeros for any type without a value.
struct TFXParameterTypeInfo {
  int32_t sizeOfElement;
  int32_t constantStride;
  int32_t registers;
};
TFXParameterTypeInfo GetParameterTypeInfo(int32_t type);

// Pack layout.
constexpr uint32_t TFXPACK_HEADER_SIZE = 64;
constexpr uint32_t TFXPACK_RECORD_SIZE = 256;
constexpr uint32_t TFXPACK_RECORD_NAME_SIZE = 224;
constexpr char TFXPACK_MAGIC[] = ".tfxo file";

// Bounds on what a pack may declare: an array larger than a constant buffer can hold (4,096
// registers) cannot be bound by any program, and the whole global table stays far below what a
// caller could ever look up.
constexpr int32_t TFXPACK_MAX_ELEMENTS = 4096;
constexpr int32_t TFXPACK_MAX_GLOBAL_ENTRIES = 65536;

// Kit-allocated storage for the effect's lists.
template <class T>
struct TFXAllocator {
  using value_type = T;
  TFXAllocator() = default;
  template <class U>
  TFXAllocator(const TFXAllocator<U>&) {}
  T* allocate(size_t count) {
    void* block = s_pMemoryAllocator->Allocate(count * sizeof(T), "..\\src\\GPU\\TinyEffect\\TinyEffect.h", __LINE__,
                                               "CTinyEffect::list");
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t) { s_pMemoryAllocator->Free(block); }
  template <class U>
  bool operator==(const TFXAllocator<U>&) const {
    return true;
  }
};
template <class T>
using TFXList = std::vector<T*, TFXAllocator<T*>>;
// Storage for the records of one kind, taken from the kit allocator many records at a time: a pack
// makes thousands of techniques and programs at once, and a block per record would cost an
// allocation each. The owner destroys the records it made; Clear then gives all storage back.
template <class T>
class TFXRecordPool {
 public:
  TFXRecordPool() = default;
  TFXRecordPool(const TFXRecordPool&) = delete;
  TFXRecordPool& operator=(const TFXRecordPool&) = delete;
  ~TFXRecordPool() { Clear(); }

  // Room for `count` more records in one block. Throws std::bad_alloc.
  void Reserve(size_t count) {
    if (m_uFree < count) AddBlock(count);
  }
  // A value-initialised record. Throws std::bad_alloc.
  T* New() {
    if (m_uFree == 0) AddBlock(m_uNextBlock);
    T* record = ::new (static_cast<void*>(m_pNext)) T();
    ++m_pNext;
    --m_uFree;
    return record;
  }
  // Ends a record's life; its storage comes back with Clear.
  static void Destroy(T* record) {
    if (record != nullptr) record->~T();
  }
  void Clear() {
    while (m_pBlocks != nullptr) {
      Block* next = m_pBlocks->next;
      s_pMemoryAllocator->Free(m_pBlocks);
      m_pBlocks = next;
    }
    m_pNext = nullptr;
    m_uFree = 0;
    m_uNextBlock = kFirstBlock;
  }

 private:
  struct Block {
    Block* next;
  };
  static constexpr size_t kFirstBlock = 64;
  static constexpr size_t kLargestBlock = 4096;
  static constexpr size_t kHeaderBytes = (sizeof(Block) + alignof(T) - 1) / alignof(T) * alignof(T);
  static_assert(alignof(T) <= alignof(std::max_align_t), "kit blocks are aligned for any plain type");

  // The rest of the current block, if any, stays unused.
  void AddBlock(size_t count) {
    if (count > (SIZE_MAX - kHeaderBytes) / sizeof(T)) throw std::bad_alloc();
    void* memory = s_pMemoryAllocator->Allocate(kHeaderBytes + count * sizeof(T), "..\\src\\GPU\\TinyEffect\\TinyEffect.h",
                                                __LINE__, "CTinyEffect::records");
    if (memory == nullptr) throw std::bad_alloc();
    Block* block = static_cast<Block*>(memory);
    block->next = m_pBlocks;
    m_pBlocks = block;
    m_pNext = reinterpret_cast<T*>(static_cast<uint8_t*>(memory) + kHeaderBytes);
    m_uFree = count;
    if (m_uNextBlock < kLargestBlock) m_uNextBlock *= 2;
  }

  Block* m_pBlocks = nullptr;
  T* m_pNext = nullptr;
  size_t m_uFree = 0;
  size_t m_uNextBlock = kFirstBlock;
};

// Record index by text, in kit memory. The keys view texts that the indexed records own. One flat
// table probed linearly: a pack makes thousands of entries at once, and a node per entry would cost
// an allocation each. The first entry of a text stays; adding it again changes nothing.
//
// Each slot keeps the low half of its key's hash: probes compare texts only where those agree,
// so the many names looked up and not held seldom reach a text comparison, and growing never
// hashes a text again.
class TFXTextIndex {
 public:
  // The record number of `key`, or null.
  const int32_t* Find(std::string_view key) const {
    if (m_uCount == 0) return nullptr;
    const uint32_t hash = Hash(key);
    const size_t mask = m_aSlot.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = m_aSlot[i];
      if (slot.index < 0) return nullptr;
      if (slot.hash == hash && slot.key == key) return &slot.index;
    }
  }
  // Throws std::bad_alloc, leaving the index as it was, when the table cannot grow.
  void Add(std::string_view key, int32_t index) {
    Reserve(m_uCount + 1);
    const uint32_t hash = Hash(key);
    const size_t mask = m_aSlot.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = m_aSlot[i];
      if (slot.index < 0) {
        slot = Slot{key, index, hash};
        ++m_uCount;
        return;
      }
      if (slot.hash == hash && slot.key == key) return;
    }
  }
  void Reserve(size_t count) {
    // At most half full, so that probes stay short.
    if (2 * count <= m_aSlot.size()) return;
    size_t size = 16;
    while (size < 2 * count) size *= 2;
    TFXTextIndex grown;
    grown.m_aSlot.assign(size, Slot{});
    const size_t mask = size - 1;
    for (const Slot& slot : m_aSlot) {
      if (slot.index < 0) continue;
      size_t i = slot.hash & mask;
      while (grown.m_aSlot[i].index >= 0) i = (i + 1) & mask;
      grown.m_aSlot[i] = slot;
    }
    grown.m_uCount = m_uCount;
    Swap(grown);
  }
  void Clear() { TFXTextIndex().Swap(*this); }
  bool IsEmpty() const { return m_uCount == 0; }
  void Swap(TFXTextIndex& other) {
    m_aSlot.swap(other.m_aSlot);
    std::swap(m_uCount, other.m_uCount);
  }

 private:
  struct Slot {
    std::string_view key;
    int32_t index = -1;
    uint32_t hash = 0;
  };
  // Tables never approach 2^32 slots, so the low half of the hash places a key as well as the
  // whole would.
  static uint32_t Hash(std::string_view key) {
    return static_cast<uint32_t>(std::hash<std::string_view>()(key));
  }
  std::vector<Slot, TFXAllocator<Slot>> m_aSlot;
  size_t m_uCount = 0;
};

class CManualProgramParameterTable;

class CTinyEffectTechnique {
 public:
  CTinyEffect* m_pEffect = nullptr;
  TFXString m_strName;
  uint8_t m_bUsed = 0;
  int32_t m_iVertexProgram = -1;
  int32_t m_iPixelProgram = -1;
};

// One variable of a program's constant buffer or one bound resource, as reflection gave it.
class CManualProgramParameter {
 public:
  CManualProgramParameterTable* m_pOwner = nullptr;  // the table that holds it
  TFXString m_strName;
  uint8_t m_bReferenced = 0;
  int32_t m_iIndex = -1;
  int32_t m_eType = ETFXPT_NONE;
  int32_t m_nElements = 0;       // array elements (0: a single value) or bind count
  int32_t m_iResourceIndex = 0;  // constant buffer of a variable, bind point of a resource
  int32_t m_iOffset = 0;         // byte offset of a variable, texture register of a sampler
  int32_t m_iKind = 0;           // 1 constant-buffer variable, 2 bound resource
  ID3D11ShaderReflectionConstantBuffer* m_pConstantBuffer = nullptr;  // owned by the reflection

  bool IsValid(int32_t index) const;
};

class CManualProgramParameterTable {
 public:
  CManualProgramParameterTable() = default;
  CManualProgramParameterTable(const CManualProgramParameterTable&) = delete;
  CManualProgramParameterTable& operator=(const CManualProgramParameterTable&) = delete;
  ~CManualProgramParameterTable();

  int32_t AddRef() { return ++m_iRefCount; }
  int32_t Release();

  HRESULT CreateTable(const void* blob, uint32_t size);
  int32_t FindEntry(const char* name) const;
  int32_t GetEntryCount() const { return static_cast<int32_t>(m_apEntry.size()); }
  const CManualProgramParameter* GetEntry(int32_t index) const;
  // Element i of the entry at `index`: the entry itself while i is below its element count and the
  // entry is valid, else null. A single value (element count 0) has no elements.
  const CManualProgramParameter* GetElement(int32_t index, int32_t i) const;
  bool IsReferenced(int32_t index) const;
  uint32_t GetConstantBufferCount() const { return m_ShaderDesc.ConstantBuffers; }

 private:
  int32_t m_iRefCount = 1;
  TFXList<CManualProgramParameter> m_apEntry;
  ID3D11ShaderReflection* m_pReflection = nullptr;
  D3D11_SHADER_DESC m_ShaderDesc = {};
};

// The link of one program to one global parameter.
class CTinyEffectProgramParameter {
 public:
  CTinyEffect* m_pEffect = nullptr;
  TFXString m_strName;
  class CTinyEffectGlobalParameter* m_pGlobal = nullptr;
  int32_t m_nElementsUsed = 0;
  int32_t m_iResourceIndex = 0;
  int32_t m_iOffset = 0;
};

class CTinyEffectProgram {
 public:
  ~CTinyEffectProgram();

  CTinyEffect* m_pEffect = nullptr;
  TFXString m_strName;
  uint8_t m_bUsed = 0;
  TFXString m_strReference;
  ID3D11DeviceChild* m_pDeviceProgram = nullptr;
  int32_t m_iKind = 0;  // 1 vertex, 2 pixel
  uint32_t m_uiBlobSize = 0;
  const uint8_t* m_pBlob = nullptr;
  bool m_bParametersBuilt = false;
  TFXList<CTinyEffectProgramParameter> m_apLink;
  // What every pass reads of each link, one entry per link in the same order: a pass walks this
  // flat list instead of following each link to its global and on to the value. Nothing in an
  // entry changes while the link lives (a global keeps its type and value block for its life).
  struct UploadStep {
    const uint8_t* value = nullptr;  // the global's value block
    const CTinyEffectProgramParameter* link = nullptr;
    int32_t type = ETFXPT_NONE;
    int32_t used = 0;
    int32_t offset = 0;
    int32_t resourceIndex = 0;
  };
  std::vector<UploadStep, TFXAllocator<UploadStep>> m_aUploadStep;
  // The texture links alone, in the same order: ending a pass unbinds only these, and most links
  // of a program are values.
  struct SamplerRange {
    int32_t offset = 0;
    int32_t used = 0;
  };
  std::vector<SamplerRange, TFXAllocator<SamplerRange>> m_aSamplerRange;
  CManualProgramParameterTable* m_pTable = nullptr;

  bool IsCreated() const;
  // Made on the device, but its table or links were refused for want of memory: its next use
  // builds them again, and no pass draws with it until then.
  bool AwaitsParameters() const;
  HRESULT CreateD3DParameterTable();
  // The parameter table's entries, passed on; none before the table is built.
  int32_t GetParameterCount() const { return m_pTable != nullptr ? m_pTable->GetEntryCount() : 0; }
  const CManualProgramParameter* GetParameter(int32_t index) const;
  const CManualProgramParameter* GetParameterByName(const char* name) const;
};

// The device-program value of a record whose program was not tried yet.
ID3D11DeviceChild* TFXProgramNotCreated();

class CTinyEffectGlobalParameter {
 public:
  ~CTinyEffectGlobalParameter();

  CTinyEffect* m_pEffect = nullptr;
  TFXString m_strName;
  int32_t m_eType = ETFXPT_NONE;
  int32_t m_sizeOfElement = 0;
  int32_t m_iConstantStride = 0;
  int32_t m_iRegisters = 0;
  int32_t m_nElements = 1;  // elements from this entry to the end of its array
  TFXString m_strElementName;
  uint8_t m_bOwnsValue = 0;
  uint8_t m_bArrayElement = 0;
  uint8_t* m_pData = nullptr;
};

class CTinyEffect {
 public:
  CTinyEffect();
  CTinyEffect(const CTinyEffect&) = delete;
  CTinyEffect& operator=(const CTinyEffect&) = delete;
  virtual ~CTinyEffect();

  // Sampler parameters hold plain texture pointers (a texture set for one pass is not owned), and
  // a pass binds every sampler its programs use. A texture that is destroyed is therefore dropped
  // from every live effect, so that no later pass binds the freed object.
  static void ForgetTexture(const IGPUBaseTexture* texture);

  int32_t AddRef() { return ++m_iRefCount; }
  int32_t Release();

  // Loaders. A refused pack (E_INVALIDARG), a null context or a failed copy (E_OUTOFMEMORY)
  // leave the effect as it was. `size`, when not 0, is the number of bytes the caller has.
  static CTinyEffect* CreateFromMemoryNew(const void* pack, ID3D11DeviceContext* context, bool useInPlace,
                                          uint64_t size = 0);
  static CTinyEffect* CreateFromFileNew(const char* path, ID3D11DeviceContext* context);
  HRESULT CreateFromMemory(const void* pack, ID3D11DeviceContext* context, bool useInPlace, uint64_t size = 0);
  HRESULT CreateFromFile(const char* path, ID3D11DeviceContext* context);
  HRESULT BuildEffect();

  // Checks a pack's header, directory and index counts against the bytes available (size 0:
  // the payload size the header gives). S_OK or E_INVALIDARG; a buffer without the magic is a
  // plain index text and always passes.
  static HRESULT ValidatePack(const void* pack, uint64_t size);

  HRESULT AttachDeviceContext(ID3D11DeviceContext* context);
  // Draws through another context of the same device from the next call on, keeping everything
  // built. Returns the previous context.
  ID3D11DeviceContext* SetDeviceContext(ID3D11DeviceContext* context);
  void ReleaseAll();

  int32_t CreateGlobalParameter(const TFXString& name, int32_t type, int32_t elements, bool lookupFirst);
  int32_t FindOrAddProgram(std::string_view name, std::string_view reference, int32_t kind, bool createNow);
  HRESULT CreateProgram(CTinyEffectProgram* program);
  HRESULT CreateDeviceProgram(CTinyEffectProgram* program);
  HRESULT CreateTechniquePrograms(uint32_t technique);
  HRESULT CreateParameter(CTinyEffectProgram* program, int32_t programIndex);
  HRESULT SetPassState();

  const TFXString& GetTechniqueListing(uint8_t key);
  const TFXString& GetVertexProgramListing(uint8_t key);
  const TFXString& GetPixelProgramListing(uint8_t key);
  static const char* GetParameterTypeName(int32_t type);

  virtual HRESULT OnResetDevice();
  virtual HRESULT OnLostDevice();
  virtual uint32_t GetParameterByName(const char* name);
  virtual uint32_t GetTechniqueByName(const char* name);
  // False only when no technique name begins with `prefix`, so that a caller forming many names
  // from one stem can skip stems the effect does not hold. Names are compared as C strings, as
  // GetTechniqueByName compares them; where the names do not stand in ascending order nothing is
  // ruled out and the answer is true.
  bool MayHaveTechniquePrefix(std::string_view prefix) const;
  virtual uint32_t GetTechnique(uint32_t index);
  virtual const char* GetTechniqueName(uint32_t technique);
  virtual HRESULT SetFloat(uint32_t parameter, float value);
  virtual HRESULT SetFloatArray(uint32_t parameter, const float* values, uint32_t count);
  virtual HRESULT SetVector(uint32_t parameter, const float* vector);
  virtual HRESULT GetVector(uint32_t parameter, float* vector);
  virtual HRESULT SetVectorArray(uint32_t parameter, const float* vectors, uint32_t count);
  virtual HRESULT GetVectorArray(uint32_t parameter, float* vectors, uint32_t count);
  virtual HRESULT SetMatrix(uint32_t parameter, const float* matrix);
  virtual HRESULT SetMatrixArray(uint32_t parameter, const float* matrices, uint32_t count);
  virtual HRESULT SetTexture(uint32_t parameter, IGPUTexture* texture);
  virtual HRESULT SetVolumeTexture(uint32_t parameter, IGPUVolumeTexture* texture);
  virtual HRESULT ValidateTechnique(uint32_t technique);
  virtual HRESULT SetTechnique(uint32_t technique);
  virtual uint32_t GetCurrentTechnique();
  virtual ID3D11DeviceChild* GetVertexProgram(uint32_t technique);
  virtual ID3D11DeviceChild* GetPixelProgram(uint32_t technique);
  virtual HRESULT Begin(uint32_t* passes, uint32_t flags);
  virtual HRESULT End();
  virtual HRESULT BeginPass(uint32_t pass);
  virtual HRESULT EndPass();
  virtual HRESULT ApplyVertexInputs(IGPUInputAttribute* inputAttribute, IGPUBuffer* const* vertexBuffers,
                                    const uint32_t* offsets, const uint32_t* strides, uint32_t startSlot,
                                    uint32_t count, uint32_t flag);

  // Blob of a technique's program (0: the current technique), looked up in the directory once.
  const void* GetVertexProgramBlob(uint32_t technique);
  const void* GetPixelProgramBlob(uint32_t technique);
  uint32_t GetProgramBlobSize(uint32_t technique, int32_t kind);

  const TFXString& GetEffectName() const { return m_strEffectName; }
  const TFXString& GetIndexText() const { return m_strIndexText; }
  uint32_t GetTechniqueCount() const { return static_cast<uint32_t>(m_apTechnique.size()); }
  uint32_t GetProgramRecordCount() const { return static_cast<uint32_t>(m_apProgram.size()); }
  uint32_t GetGlobalParameterCount() const { return static_cast<uint32_t>(m_apGlobalParameter.size()); }
  const CTinyEffectTechnique* GetTechniqueRecord(uint32_t technique) const;
  const CTinyEffectProgram* GetProgramRecord(uint32_t index) const;
  const CTinyEffectGlobalParameter* GetGlobalParameter(uint32_t parameter) const;
  ID3D11Buffer* GetConstantBuffer() const { return m_pD3DConstantBuffer; }
  ID3D11DeviceContext* GetDeviceContext() const { return m_pD3DDeviceContext; }
  // The texture registers each pass unbinds first. They only grow, and survive ReleaseAll: after a
  // device reset or a reload they still tell the first pass how many registers the effect's
  // earlier programs may have left bound.
  int32_t GetPixelTextureSlots() const { return m_iPixelTextureSlots; }
  int32_t GetVertexTextureSlots() const { return m_iVertexTextureSlots; }
  uint32_t GetCurrentPass() const { return m_uiCurrentPass; }
  int32_t GetProgramKind() const { return m_iProgramKind; }
  const uint8_t* GetPack() const { return m_pPack; }
  const uint8_t* GetBlobArea() const { return m_pBlobArea; }

 private:
  // Every live effect, for ForgetTexture.
  CTinyEffect* m_pPrevLive = nullptr;
  CTinyEffect* m_pNextLive = nullptr;
  CTinyEffectTechnique* TechniqueAt(uint32_t technique) const;
  CTinyEffectGlobalParameter* ParameterAt(uint32_t parameter) const;
  CTinyEffectProgram* ProgramOf(uint32_t technique, int32_t kind) const;
  // Finds the blob of a program in the directory once and caches it in the record.
  void LookUpBlob(CTinyEffectProgram* program) const;
  const CTinyEffectProgram* ProgramWithBlob(uint32_t technique, int32_t kind) const;
  // Makes a program not tried yet, or one awaiting its links, and links it to the globals; failures
  // are logged for `caller`.
  void CreateProgramAndLinks(CTinyEffectProgram* program, int32_t programIndex, const char* caller);
  // Links the program to every global its table names. A refused allocation throws with the links
  // made so far still in the program's lists: CreateParameter gives them back.
  void LinkGlobals(CTinyEffectProgram* program, const CManualProgramParameterTable* table);
  HRESULT CopyValues(uint32_t parameter, int32_t type, int32_t elementBytes, const void* source, void* target,
                     uint32_t count);
  void BuildGlobalParameters(std::string_view section);
  void BuildTechniques(const TFXString& text);
  void IndexTechniques();
  HRESULT UploadProgram(CTinyEffectProgram* program, uint8_t* constants, uint32_t constantBytes);
  // Whether a texture the program would read is also a bound colour target's subresource.
  bool ReadsABoundTarget(const CTinyEffectProgram* program, ID3D11RenderTargetView* const* targets,
                         uint32_t targetCount) const;
  // Binds views from slot `first` on of the vertex (1) or pixel (2) stage, clipped to the stage's slots.
  void SetViews(int32_t kind, int32_t first, int32_t count, ID3D11ShaderResourceView* const* views);
  const TFXString& Listing(TFXString* listing, uint8_t key, int32_t kind);
  // The directory record a program name refers to (the first of equal names), or -1. The name
  // index is made on the first lookup by name: packs whose references are directory indexes
  // never need it.
  int32_t FindDirectoryRecord(std::string_view name) const;
  // Indexes the directory's record names, first record first among equal names.
  void IndexDirectory() const;
  void Install(uint8_t* pack, bool ownsPack);
  void ReleaseConstantBuffer();

  int32_t m_iRefCount = 1;
  TFXString m_strIndexText;
  TFXString m_strEffectName;
  bool m_bHasGlobalSection = false;
  ID3D11DeviceContext* m_pD3DDeviceContext = nullptr;
  ID3D11Device* m_pD3DDevice = nullptr;
  ID3D11Buffer* m_pD3DConstantBuffer = nullptr;
  uint32_t m_uiConstantBufferSize = 0;
  int32_t m_iPixelTextureSlots = 0;
  int32_t m_iVertexTextureSlots = 0;
  TFXList<CTinyEffectTechnique> m_apTechnique;
  TFXList<CTinyEffectProgram> m_apProgram;
  // Where the technique and program records live; emptied with the lists.
  TFXRecordPool<CTinyEffectTechnique> m_TechniquePool;
  TFXRecordPool<CTinyEffectProgram> m_ProgramPool;
  TFXList<CTinyEffectGlobalParameter> m_apGlobalParameter;
  bool m_bOwnsPack = false;
  uint8_t* m_pPack = nullptr;
  int32_t m_nPrograms = 0;
  int32_t m_iProgramKind = 0;
  const uint8_t* m_pDirectory = nullptr;
  const uint8_t* m_pBlobArea = nullptr;
  uint64_t m_uiBlobAreaSize = 0;
  uint32_t m_uiCurrentTechnique = 0;
  uint32_t m_uiPassCount = 0;
  uint32_t m_uiCurrentPass = 0;
  // Program records by reference text (references are unique, every record is added through
  // FindOrAddProgram), and directory records by name: lookups while building a pack of thousands
  // of programs stay constant-time.
  TFXTextIndex m_ProgramIndex;
  mutable TFXTextIndex m_DirectoryIndex;
  mutable bool m_bDirectoryIndexed = false;
  // Techniques by name, made only when the names stand in strictly ascending order, where it
  // answers exactly what the binary search answers; empty otherwise, and the search is used.
  TFXTextIndex m_TechniqueIndex;
  TFXString m_strTechniqueListing;
  TFXString m_strVertexListing;
  TFXString m_strPixelListing;
};

}  // namespace PPFX
