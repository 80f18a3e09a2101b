/*
 * Emulates a few Windows runtime calls in portable C++. Debugger text goes to a capture buffer and
 * a call counter, which the Win32Testing functions read and reset under the same mutex, so text
 * and count stay in step. The control word is a lone atomic value, and the formatting calls keep
 * no state.
 */
#include <windows.h>
#include <win32_testing.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// Constant-initialised so that debugger output works during static initialisation of any caller.
std::mutex g_debugMutex;
std::atomic<bool> g_echo{true};
std::atomic<unsigned int> g_controlWord{_CW_DEFAULT};

std::string& CaptureBuffer() {
  static std::string* buffer = new std::string();  // never destroyed: usable during static teardown
  return *buffer;
}

size_t g_debugCalls = 0;

}  // namespace

void OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  std::lock_guard<std::mutex> lock(g_debugMutex);
  // Echoing under the lock keeps stderr in the same order as the capture buffer.
  if (g_echo.load(std::memory_order_relaxed)) std::fputs(text, stderr);
  CaptureBuffer().append(text);
  ++g_debugCalls;
}

unsigned int _controlfp(unsigned int newValue, unsigned int mask) {
  unsigned int current = g_controlWord.load();
  unsigned int next;
  do {
    // Only the masked bits change: from 0x0009001F, value and mask 0x300 give 0x0009031F. A failed
    // exchange reloads current, so next is rebuilt from the newer word.
    next = (current & ~mask) | (newValue & mask);
  } while (!g_controlWord.compare_exchange_weak(current, next));
  return next;
}

int _vsnprintf(char* buffer, size_t count, const char* format, va_list args) {
  if (buffer == nullptr || count == 0 || format == nullptr) return -1;
  const int written = std::vsnprintf(buffer, count, format, args);
  // A written length equal to count already lacks room for the terminator: "abcd" with count 4
  // leaves "abc" and returns -1.
  if (written < 0 || static_cast<size_t>(written) >= count) {
    buffer[count - 1] = '\0';
    return -1;
  }
  return written;
}

int _snprintf(char* buffer, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = _vsnprintf(buffer, count, format, args);
  va_end(args);
  return result;
}

namespace Win32Testing {

std::string GetDebugOutput() {
  std::lock_guard<std::mutex> lock(g_debugMutex);
  return CaptureBuffer();
}

size_t GetDebugOutputCallCount() {
  std::lock_guard<std::mutex> lock(g_debugMutex);
  return g_debugCalls;
}

void ClearDebugOutput() {
  std::lock_guard<std::mutex> lock(g_debugMutex);
  CaptureBuffer().clear();
  g_debugCalls = 0;
}

void SetDebugOutputEcho(bool echo) { g_echo.store(echo); }

}  // namespace Win32Testing
