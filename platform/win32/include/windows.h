// Windows basics for the module and the stand-ins: scalar types with their Windows widths, the
// debugger output, the floating-point control word and MSVC-style bounded formatting.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "guiddef.h"
#include "winerror.h"

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;  // 32-bit as on Windows, never the LP64 'long'
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int32_t INT;
typedef int32_t BOOL;
typedef float FLOAT;
typedef char CHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int8_t INT8;
typedef uint8_t UINT8;
typedef int16_t INT16;
typedef uint16_t UINT16;
typedef int32_t INT32;
typedef uint32_t UINT32;
typedef int64_t INT64;
typedef uint64_t UINT64;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef size_t SIZE_T;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef void* HANDLE;
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HMODULE;

typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

static_assert(sizeof(LONG) == 4 && sizeof(DWORD) == 4 && sizeof(UINT) == 4 && sizeof(BOOL) == 4,
              "Windows scalar widths");

// Debugger output: writes to stderr and appends to a capture buffer (see win32_testing.h).
void OutputDebugStringA(LPCSTR text);

// Floating-point control word. x86-64 has no x87 precision control, so the word is kept and
// reported but the FPU is left alone.
#define _MCW_EM 0x0008001Fu
#define _MCW_IC 0x00040000u
#define _MCW_RC 0x00000300u
#define _MCW_PC 0x00030000u
#define _MCW_DN 0x03000000u
#define _RC_NEAR 0x00000000u
#define _RC_DOWN 0x00000100u
#define _RC_UP 0x00000200u
#define _RC_CHOP 0x00000300u
#define _PC_24 0x00020000u
#define _PC_53 0x00010000u
#define _PC_64 0x00000000u
#define _CW_DEFAULT 0x0009001Fu
unsigned int _controlfp(unsigned int newValue, unsigned int mask);

// MSVC bounded formatting: the result is -1 when the text does not fit into count bytes with its
// terminator; the output is terminated whenever count is not 0.
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);
int _snprintf(char* buffer, size_t count, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
