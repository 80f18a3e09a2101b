// Test aids of the Windows stand-in: what OutputDebugStringA has received.
#pragma once

#include <cstddef>
#include <string>

namespace Win32Testing {

// Everything written through OutputDebugStringA since the last clear, concatenated.
std::string GetDebugOutput();
// Number of OutputDebugStringA calls since the last clear.
size_t GetDebugOutputCallCount();
void ClearDebugOutput();
// Echo to stderr (on by default); tests that provoke many messages may turn it off.
void SetDebugOutputEcho(bool echo);

}  // namespace Win32Testing
