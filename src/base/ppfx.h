// The kit's foundation: the reference-counted interface base, the log sink and result names.
#pragma once

#include <cstdint>

#include <windows.h>

#include "ppfxMemoryAllocator.h"

namespace PPFX {

// The kit's own result for an empty slot, beside S_OK, S_FALSE and the negative codes.
constexpr HRESULT PFX_E_EMPTY_SLOT = static_cast<HRESULT>(0xFFFFFF00u);

// Abstract root of the public interfaces.
class IPfxAbstractInterface {
 public:
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;
  virtual int32_t GetRefCount() = 0;
  virtual ~IPfxAbstractInterface() = default;
};

// Reference-counted base of the kit's public objects. The implementation pointer is not owned:
// derived classes create and release what it points to.
class IPfxInterface : public IPfxAbstractInterface {
 public:
  IPfxInterface() = default;

  int32_t AddRef() override;
  // At zero the object is destroyed and its block goes back through the kit allocator.
  int32_t Release() override;
  int32_t GetRefCount() override;
  ~IPfxInterface() override = default;
  virtual int32_t GetStatus();

  bool IsReady() { return GetStatus() > 0; }
  void** GetImplementation() { return &m_pImplementation; }
  void* const* GetImplementation() const { return &m_pImplementation; }

 protected:
  int32_t m_iRefCount = 1;
  void* m_pImplementation = nullptr;
};

// Log state. A switch is on at 1 or more; message sites test the master switch, then their level's.
typedef void (*PFNMESSAGECALLBACK)(const char* text);
extern PFNMESSAGECALLBACK s_pfnMessageCallback;
extern char s_szMessageBuffer[2048];
extern uint32_t s_uiMessageEnable;
extern uint32_t s_uiMessageError;
extern uint32_t s_uiMessageWarning;
extern uint32_t s_uiMessageInfo;
extern uint32_t s_uiMessageReport;
extern uint32_t s_uiMessageEffect;

// Formats into the 2048-byte message buffer and delivers it to the callback, or else to the
// debugger output. Returns the length, or -1 when formatting failed or the text did not fit.
int PrintMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Printable name of a result code; never null.
const char* GetErrorCodeName(HRESULT code);
// Name of a DXGI or Direct3D 11 code, or null.
const char* GetDXGIErrorCodeName(HRESULT code);

}  // namespace PPFX
