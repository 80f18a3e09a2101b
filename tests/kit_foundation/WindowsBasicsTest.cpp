#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include <windows.h>

#include "win32_testing.h"

namespace {

int Format(char* buffer, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = _vsnprintf(buffer, count, format, args);
  va_end(args);
  return result;
}

// MSVC semantics: -1 whenever the text and its terminator do not fit, and a terminated buffer.
TEST(WindowsBasics, BoundedFormattingReportsTruncation) {
  struct Case {
    size_t count;
    int result;
    const char* text;
  };
  const Case cases[] = {
      {16, 6, "abc-42"},  // room to spare
      {7, 6, "abc-42"},   // exactly the text and its terminator
      {6, -1, "abc-4"},   // one byte short: cut, still terminated
      {1, -1, ""},
  };
  for (const Case& c : cases) {
    char buffer[16];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(Format(buffer, c.count, "%s%d", "abc", -42), c.result) << c.count;
    EXPECT_STREQ(buffer, c.text) << c.count;
    // Nothing is written past the bound.
    if (c.count < sizeof(buffer)) {
      EXPECT_EQ(buffer[c.count], 'x') << c.count;
    }
  }

  char untouched[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(Format(untouched, 0, "%s", "abc"), -1);
  EXPECT_EQ(untouched[0], 'x');
  EXPECT_EQ(Format(nullptr, 8, "%s", "abc"), -1);

  char small[4];
  EXPECT_EQ(_snprintf(small, sizeof(small), "%d", 12345), -1);
  EXPECT_STREQ(small, "123");
  EXPECT_EQ(_snprintf(small, sizeof(small), "%d", 123), 3);
  EXPECT_STREQ(small, "123");
}

// The control word is kept and reported: masked bits change, the rest stay, and a zero mask reads.
TEST(WindowsBasics, ControlWordIsStoredAndReturned) {
  const unsigned int initial = _controlfp(0, 0);
  EXPECT_EQ(initial, _CW_DEFAULT);

  const unsigned int single = _controlfp(_PC_24, _MCW_PC);
  EXPECT_EQ(single & _MCW_PC, _PC_24);
  EXPECT_EQ(single & ~_MCW_PC, initial & ~_MCW_PC);
  EXPECT_EQ(_controlfp(0, 0), single);

  const unsigned int chopped = _controlfp(_RC_CHOP | _PC_53, _MCW_RC);  // bits outside the mask are ignored
  EXPECT_EQ(chopped & _MCW_RC, _RC_CHOP);
  EXPECT_EQ(chopped & _MCW_PC, _PC_24);

  EXPECT_EQ(_controlfp(initial, 0xFFFFFFFFu), initial);
  EXPECT_EQ(_controlfp(0, 0), initial);
}

TEST(WindowsBasics, DebugOutputIsCapturedPerCall) {
  Win32Testing::SetDebugOutputEcho(false);
  Win32Testing::ClearDebugOutput();
  OutputDebugStringA("first ");
  OutputDebugStringA(nullptr);
  OutputDebugStringA("second\n");
  EXPECT_EQ(Win32Testing::GetDebugOutput(), "first second\n");
  EXPECT_EQ(Win32Testing::GetDebugOutputCallCount(), 2u);
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(Win32Testing::GetDebugOutput(), "");
  EXPECT_EQ(Win32Testing::GetDebugOutputCallCount(), 0u);
  Win32Testing::SetDebugOutputEcho(true);
}

// Results are signed: success is every value that is not negative, the kit's empty-slot result
// included among the failures.
TEST(WindowsBasics, ResultCodesAreSigned) {
  EXPECT_TRUE(SUCCEEDED(S_OK));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_TRUE(SUCCEEDED(DXGI_STATUS_OCCLUDED));
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_TRUE(FAILED(DXGI_ERROR_DEVICE_REMOVED));
  EXPECT_TRUE(FAILED(static_cast<HRESULT>(0xFFFFFF00u)));
  EXPECT_EQ(sizeof(HRESULT), 4u);
}

}  // namespace
