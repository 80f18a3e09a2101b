// Shared fixture of the kit string tests: every test must give back every block it took, and the
// shared empty buffer must never count as a live allocation.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "GPU/TinyEffect/TFXString.h"
#include "ppfxMemoryAllocator.h"

namespace TFXStringTesting {

// The text with its length, so that embedded zero bytes and missing ones show up.
inline std::string Text(const PPFX::TFXString& s) { return std::string(s.GetBuffer(), s.GetLength()); }

// Layout invariants that every operation must keep.
inline void ExpectSound(const PPFX::TFXString& s) {
  ASSERT_NE(s.GetBuffer(), nullptr);
  if (s.GetCapacity() == 0) {
    EXPECT_EQ(s.GetBuffer(), PPFX::TFXString::s_szEmpty);
    EXPECT_EQ(s.GetLength(), 0);
  } else {
    EXPECT_NE(s.GetBuffer(), PPFX::TFXString::s_szEmpty);
    EXPECT_LT(s.GetLength(), s.GetCapacity());
  }
  EXPECT_EQ(s.GetBuffer()[s.GetLength()], '\0');
  EXPECT_EQ(PPFX::TFXString::s_szEmpty[0], '\0');
}

struct TFXStringTest : ::testing::Test {
  void SetUp() override { ASSERT_EQ(PPFX::s_iMemoryAllocationCount, 0); }
  void TearDown() override { EXPECT_EQ(PPFX::s_iMemoryAllocationCount, 0) << "a kit string block was not freed"; }
};

}  // namespace TFXStringTesting
