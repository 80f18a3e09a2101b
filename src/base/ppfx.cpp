/*
 * Implements the reference counting, log sink and result-code names that the rest of the kit
 * builds on. An object starts with one reference and destroys itself when the last is released.
 * Log text is formatted into one shared buffer and handed to the callback, or to the debugger when
 * none is set. Name lookups scan constant tables and return string literals, so callers never free
 * them.
 */
#include "ppfx.h"

#include <cstdarg>
#include <iterator>

#define PPFX_SOURCE_FILE "..\\src\\ppfx.cpp"

namespace PPFX {

PFNMESSAGECALLBACK s_pfnMessageCallback = nullptr;
char s_szMessageBuffer[2048] = {};
// The message macros test for 1 or more, so 2 passes the master switch; by default only errors and
// warnings get through.
uint32_t s_uiMessageEnable = 2;
uint32_t s_uiMessageError = 1;
uint32_t s_uiMessageWarning = 1;
uint32_t s_uiMessageInfo = 0;
uint32_t s_uiMessageReport = 0;
uint32_t s_uiMessageEffect = 0;

int32_t IPfxInterface::AddRef() { return ++m_iRefCount; }

int32_t IPfxInterface::Release() {
  const int32_t count = --m_iRefCount;
  if (count != 0) return count;
  // The object is gone after this call, so the result below is a literal and not a read of the
  // member.
  PfxDelete(this);
  return 0;
}

int32_t IPfxInterface::GetRefCount() { return m_iRefCount; }

int32_t IPfxInterface::GetStatus() { return m_pImplementation != nullptr ? 1 : 0; }

int PrintMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = _vsnprintf(s_szMessageBuffer, sizeof(s_szMessageBuffer), format, args);
  va_end(args);
  if (s_pfnMessageCallback != nullptr) {
    // The callback gets the shared buffer itself, and the next message overwrites it, so text to
    // be kept must be copied.
    s_pfnMessageCallback(s_szMessageBuffer);
  } else {
    OutputDebugStringA(s_szMessageBuffer);
  }
  return written < 0 ? -1 : written;
}

namespace {

struct CodeName {
  HRESULT code;
  const char* name;
};

// The # operator takes the argument unexpanded, so the text is the identifier, such as "E_FAIL",
// and not its value.
#define PPFX_CODE_NAME(code) {code, #code}

constexpr CodeName kStandardCodes[] = {
    PPFX_CODE_NAME(S_OK),         PPFX_CODE_NAME(S_FALSE),       PPFX_CODE_NAME(E_NOTIMPL),
    PPFX_CODE_NAME(E_ABORT),      PPFX_CODE_NAME(E_FAIL),        PPFX_CODE_NAME(E_UNEXPECTED),
    PPFX_CODE_NAME(E_OUTOFMEMORY), PPFX_CODE_NAME(E_INVALIDARG),
};

constexpr CodeName kDxgiCodes[] = {
    PPFX_CODE_NAME(DXGI_STATUS_OCCLUDED),
    PPFX_CODE_NAME(DXGI_STATUS_CLIPPED),
    PPFX_CODE_NAME(DXGI_STATUS_NO_REDIRECTION),
    PPFX_CODE_NAME(DXGI_STATUS_NO_DESKTOP_ACCESS),
    PPFX_CODE_NAME(DXGI_STATUS_GRAPHICS_VIDPN_SOURCE_IN_USE),
    PPFX_CODE_NAME(DXGI_STATUS_MODE_CHANGED),
    PPFX_CODE_NAME(DXGI_STATUS_MODE_CHANGE_IN_PROGRESS),
    PPFX_CODE_NAME(DXGI_ERROR_INVALID_CALL),
    PPFX_CODE_NAME(DXGI_ERROR_NOT_FOUND),
    PPFX_CODE_NAME(DXGI_ERROR_MORE_DATA),
    PPFX_CODE_NAME(DXGI_ERROR_UNSUPPORTED),
    PPFX_CODE_NAME(DXGI_ERROR_DEVICE_REMOVED),
    PPFX_CODE_NAME(DXGI_ERROR_DEVICE_HUNG),
    PPFX_CODE_NAME(DXGI_ERROR_DEVICE_RESET),
    PPFX_CODE_NAME(DXGI_ERROR_WAS_STILL_DRAWING),
    PPFX_CODE_NAME(DXGI_ERROR_FRAME_STATISTICS_DISJOINT),
    PPFX_CODE_NAME(DXGI_ERROR_GRAPHICS_VIDPN_SOURCE_IN_USE),
    PPFX_CODE_NAME(DXGI_ERROR_DRIVER_INTERNAL_ERROR),
    PPFX_CODE_NAME(DXGI_ERROR_NONEXCLUSIVE),
    PPFX_CODE_NAME(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE),
    PPFX_CODE_NAME(DXGI_ERROR_REMOTE_CLIENT_DISCONNECTED),
    PPFX_CODE_NAME(DXGI_ERROR_REMOTE_OUTOFMEMORY),
    PPFX_CODE_NAME(D3D11_ERROR_TOO_MANY_UNIQUE_STATE_OBJECTS),
    PPFX_CODE_NAME(D3D11_ERROR_FILE_NOT_FOUND),
};

#undef PPFX_CODE_NAME

template <size_t N>
const char* FindName(const CodeName (&table)[N], HRESULT code) {
  for (const CodeName& entry : table) {
    if (entry.code == code) return entry.name;
  }
  return nullptr;
}

}  // namespace

const char* GetDXGIErrorCodeName(HRESULT code) { return FindName(kDxgiCodes, code); }

const char* GetErrorCodeName(HRESULT code) {
  if (const char* name = FindName(kStandardCodes, code)) return name;
  if (const char* name = GetDXGIErrorCodeName(code)) return name;
  // Some call sites report a negated code; negate in unsigned arithmetic so INT_MIN stays defined.
  const HRESULT negated = static_cast<HRESULT>(0u - static_cast<uint32_t>(code));
  // DXGI_ERROR_INVALID_CALL (0x887A0001) reported as 0x7785FFFF negates back and is found. Only
  // the DXGI table is retried, so a negated E_FAIL ends as unknown.
  if (const char* name = GetDXGIErrorCodeName(negated)) return name;
  return "Unknown Error Code";
}

}  // namespace PPFX
