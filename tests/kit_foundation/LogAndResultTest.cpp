#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ppfx.h"
#include "GPUPostEffectObject.h"
#include "ppfxLog.h"
#include "win32_testing.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffect.cpp"

namespace {

std::vector<std::string> g_delivered;
void Collect(const char* text) { g_delivered.emplace_back(text); }

struct LogTest : ::testing::Test {
  void SetUp() override {
    Win32Testing::SetDebugOutputEcho(false);
    Win32Testing::ClearDebugOutput();
    g_delivered.clear();
  }
  void TearDown() override {
    // Put the switches back even when an assertion left a test half way.
    PPFX::s_uiMessageEnable = 2;
    PPFX::s_uiMessageError = PPFX::s_uiMessageWarning = 1;
    PPFX::s_uiMessageInfo = PPFX::s_uiMessageReport = PPFX::s_uiMessageEffect = 0;
    PPFX::s_pfnMessageCallback = nullptr;
    Win32Testing::SetDebugOutputEcho(true);
  }
};

TEST_F(LogTest, SwitchesStartAtTheirDefaults) {
  // Errors and warnings print, the rest does not, unless someone turns them on.
  EXPECT_EQ(PPFX::s_uiMessageEnable, 2u);
  EXPECT_EQ(PPFX::s_uiMessageError, 1u);
  EXPECT_EQ(PPFX::s_uiMessageWarning, 1u);
  EXPECT_EQ(PPFX::s_uiMessageInfo, 0u);
  EXPECT_EQ(PPFX::s_uiMessageReport, 0u);
  EXPECT_EQ(PPFX::s_uiMessageEffect, 0u);
  EXPECT_EQ(PPFX::s_pfnMessageCallback, nullptr);
}

// Without a callback the debugger output receives the prefix and the text as two deliveries.
TEST_F(LogTest, WithoutCallbackTheDebuggerOutputGetsBothDeliveries) {
  PPFX_WARNING("CThing::Do(): %d left.\n", 3);
  const int line = __LINE__ - 1;
  EXPECT_EQ(Win32Testing::GetDebugOutputCallCount(), 2u);
  EXPECT_EQ(Win32Testing::GetDebugOutput(), "..\\src\\GPU\\GPUPostEffect.cpp(" + std::to_string(line) +
                                                ") : Jun 15 2016 PPFX WARNING: CThing::Do(): 3 left.\n");
  EXPECT_TRUE(g_delivered.empty());
}

// A file split for size logs under the name of the file it was split from; every other file
// names itself. One real message of a split file shows it end to end.
TEST_F(LogTest, SplitFilesLogUnderTheFileTheyWereSplitFrom) {
  const struct {
    const char* source;
    const char* logged;
  } rows[] = {
      {"..\\src\\GPU\\GPUPostEffectGlareSettings.cpp", "..\\src\\GPU\\GPUPostEffect.cpp"},
      {"..\\src\\GPU\\GPUPostEffectInit.cpp", "..\\src\\GPU\\GPUPostEffect.cpp"},
      {"..\\src\\GPU\\GPUPostEffect.cpp", "..\\src\\GPU\\GPUPostEffect.cpp"},
      {"..\\src\\GPU\\GPURenderGlareGenerate.cpp", "..\\src\\GPU\\GPURenderGlare.cpp"},
      {"..\\src\\GPU\\GPURenderTextureArrayPasses.cpp", "..\\src\\GPU\\GPURenderTextureArray.cpp"},
      {"..\\src\\GPU\\GPUTextureUtilMad.cpp", "..\\src\\GPU\\GPUTextureUtil.cpp"},
      {"..\\src\\ppfxContext.cpp", "..\\src\\ppfx.cpp"},
      {"..\\src\\GPU\\GPURenderTexture.cpp", "..\\src\\GPU\\GPURenderTexture.cpp"},
      {"..\\src\\GPU\\GPURenderTexturePool.cpp", "..\\src\\GPU\\GPURenderTexturePool.cpp"},
      {"..\\src\\GPU\\GPUTextureLuminance.cpp", "..\\src\\GPU\\GPUTextureLuminance.cpp"},
      {"..\\src\\GPU\\TinyEffect\\TinyEffect.cpp", "..\\src\\GPU\\TinyEffect\\TinyEffect.cpp"},
      {"..\\src\\ppfxRenderToTexture.cpp", "..\\src\\ppfxRenderToTexture.cpp"},
  };
  for (const auto& row : rows) EXPECT_STREQ(PPFX::LogFileName(row.source), row.logged) << row.source;

  PPFX::CPostEffect effect;  // without its resample switch: the filter is refused with an error
  EXPECT_EQ(effect.SetTonemapResampleFilter(1, 1.0f), E_INVALIDARG);
  EXPECT_EQ(Win32Testing::GetDebugOutput().rfind("..\\src\\GPU\\GPUPostEffect.cpp(", 0), 0u)
      << Win32Testing::GetDebugOutput();
}

TEST_F(LogTest, BufferBoundary) {
  const std::string fits(2047, 'a');
  EXPECT_EQ(PPFX::PrintMessage("%s", fits.c_str()), 2047);
  EXPECT_EQ(Win32Testing::GetDebugOutput(), fits);

  for (size_t length : {2048u, 5000u}) {
    const std::string tooLong(length, 'b');
    EXPECT_EQ(PPFX::PrintMessage("%s", tooLong.c_str()), -1) << length;
    // Whatever is delivered stays inside the buffer and is terminated.
    EXPECT_EQ(PPFX::s_szMessageBuffer[sizeof(PPFX::s_szMessageBuffer) - 1], '\0');
  }
}

TEST_F(LogTest, CallbackReplacesTheDebuggerOutput) {
  PPFX::s_pfnMessageCallback = &Collect;
  static constexpr char kFormat[] =
      "CPostEffect::ApplyEffects_DepthOfField(): m_pDepthOfField->ApplyDepthOfField() failed (0x%x: %s).\n";
  // On one line: for a call spread over several lines g++ reports its first line and clang its last.
  PPFX_ERROR(kFormat, static_cast<unsigned>(E_FAIL), PPFX::GetErrorCodeName(E_FAIL));
  const int line = __LINE__ - 1;
  EXPECT_EQ(Win32Testing::GetDebugOutputCallCount(), 0u);
  ASSERT_EQ(g_delivered.size(), 2u);
  EXPECT_EQ(g_delivered[0],
            "..\\src\\GPU\\GPUPostEffect.cpp(" + std::to_string(line) + ") : Jun 15 2016 PPFX ERROR: ");
  EXPECT_EQ(g_delivered[1],
            "CPostEffect::ApplyEffects_DepthOfField(): m_pDepthOfField->ApplyDepthOfField() failed (0x80004005: "
            "E_FAIL).\n");
}

TEST_F(LogTest, LevelsAndSwitches) {
  PPFX::s_pfnMessageCallback = &Collect;
  struct Case {
    void (*emit)();
    const char* expectedPrefixTail;  // null: nothing delivered by default
  };
  const Case cases[] = {
      {[] { PPFX_ERROR("e\n"); }, ") : Jun 15 2016 PPFX ERROR: "},
      {[] { PPFX_WARNING("w\n"); }, ") : Jun 15 2016 PPFX WARNING: "},
      {[] { PPFX_INFO("i\n"); }, nullptr},
      {[] { PPFX_EFFECT("fx\n"); }, nullptr},
      {[] { PPFX_REPORT("r\n"); }, nullptr},
  };
  for (const Case& c : cases) {
    g_delivered.clear();
    c.emit();
    if (c.expectedPrefixTail == nullptr) {
      EXPECT_TRUE(g_delivered.empty());
      continue;
    }
    ASSERT_EQ(g_delivered.size(), 2u);
    EXPECT_NE(g_delivered[0].find(c.expectedPrefixTail), std::string::npos) << g_delivered[0];
  }

  // With the switches on, information, effect and report lines use their own prefixes.
  PPFX::s_uiMessageInfo = PPFX::s_uiMessageEffect = PPFX::s_uiMessageReport = 1;
  g_delivered.clear();
  PPFX_INFO("i\n");
  PPFX_EFFECT("fx\n");
  PPFX_REPORT("r\n");
  ASSERT_EQ(g_delivered.size(), 6u);
  EXPECT_NE(g_delivered[0].find(") : PPFX: "), std::string::npos);
  EXPECT_NE(g_delivered[2].find(") : PPFX FX: "), std::string::npos);
  EXPECT_EQ(g_delivered[4], "PPFX: ");
  PPFX::s_uiMessageInfo = PPFX::s_uiMessageEffect = PPFX::s_uiMessageReport = 0;

  // The master switch silences everything.
  PPFX::s_uiMessageEnable = 0;
  g_delivered.clear();
  PPFX_ERROR("e\n");
  EXPECT_TRUE(g_delivered.empty());
  PPFX::s_uiMessageEnable = 2;
}

TEST(ResultNames, Table) {
  struct Case {
    uint32_t code;
    const char* name;
  };
  const Case cases[] = {
      {0x00000000, "S_OK"},
      {0x00000001, "S_FALSE"},
      {0x80004001, "E_NOTIMPL"},
      {0x80004004, "E_ABORT"},
      {0x80004005, "E_FAIL"},
      {0x8000FFFF, "E_UNEXPECTED"},
      {0x8007000E, "E_OUTOFMEMORY"},
      {0x80070057, "E_INVALIDARG"},
      {0x087A0001, "DXGI_STATUS_OCCLUDED"},
      {0x887A0005, "DXGI_ERROR_DEVICE_REMOVED"},
      {0x887A000A, "DXGI_ERROR_WAS_STILL_DRAWING"},
      {0x887C0002, "D3D11_ERROR_FILE_NOT_FOUND"},
      // A negated DXGI code is named through its negation.
      {0u - 0x887A0001u, "DXGI_ERROR_INVALID_CALL"},
      {0xFFFFFF00, "Unknown Error Code"},
      {0x80000000, "Unknown Error Code"},
      {0x12345678, "Unknown Error Code"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(PPFX::GetErrorCodeName(static_cast<HRESULT>(c.code)), c.name) << std::hex << c.code;
  }
  EXPECT_EQ(PPFX::GetDXGIErrorCodeName(E_FAIL), nullptr);
  EXPECT_STREQ(PPFX::GetDXGIErrorCodeName(D3D11_ERROR_TOO_MANY_UNIQUE_STATE_OBJECTS),
               "D3D11_ERROR_TOO_MANY_UNIQUE_STATE_OBJECTS");
}

// The DXGI and Direct3D 11 names by their published values (not through the header's macros, so a
// wrong value there shows too), and the numbers between them that have no name.
TEST(ResultNames, EveryDeviceCodeByValue) {
  struct Case {
    uint32_t code;
    const char* name;
  };
  const Case cases[] = {
      {0x087A0001, "DXGI_STATUS_OCCLUDED"},
      {0x087A0002, "DXGI_STATUS_CLIPPED"},
      {0x087A0004, "DXGI_STATUS_NO_REDIRECTION"},
      {0x087A0005, "DXGI_STATUS_NO_DESKTOP_ACCESS"},
      {0x087A0006, "DXGI_STATUS_GRAPHICS_VIDPN_SOURCE_IN_USE"},
      {0x087A0007, "DXGI_STATUS_MODE_CHANGED"},
      {0x087A0008, "DXGI_STATUS_MODE_CHANGE_IN_PROGRESS"},
      {0x887A0001, "DXGI_ERROR_INVALID_CALL"},
      {0x887A0002, "DXGI_ERROR_NOT_FOUND"},
      {0x887A0003, "DXGI_ERROR_MORE_DATA"},
      {0x887A0004, "DXGI_ERROR_UNSUPPORTED"},
      {0x887A0005, "DXGI_ERROR_DEVICE_REMOVED"},
      {0x887A0006, "DXGI_ERROR_DEVICE_HUNG"},
      {0x887A0007, "DXGI_ERROR_DEVICE_RESET"},
      {0x887A000A, "DXGI_ERROR_WAS_STILL_DRAWING"},
      {0x887A000B, "DXGI_ERROR_FRAME_STATISTICS_DISJOINT"},
      {0x887A000C, "DXGI_ERROR_GRAPHICS_VIDPN_SOURCE_IN_USE"},
      {0x887A0020, "DXGI_ERROR_DRIVER_INTERNAL_ERROR"},
      {0x887A0021, "DXGI_ERROR_NONEXCLUSIVE"},
      {0x887A0022, "DXGI_ERROR_NOT_CURRENTLY_AVAILABLE"},
      {0x887A0023, "DXGI_ERROR_REMOTE_CLIENT_DISCONNECTED"},
      {0x887A0024, "DXGI_ERROR_REMOTE_OUTOFMEMORY"},
      {0x887C0001, "D3D11_ERROR_TOO_MANY_UNIQUE_STATE_OBJECTS"},
      {0x887C0002, "D3D11_ERROR_FILE_NOT_FOUND"},
  };
  for (const Case& c : cases) {
    const HRESULT code = static_cast<HRESULT>(c.code);
    EXPECT_STREQ(PPFX::GetDXGIErrorCodeName(code), c.name) << std::hex << c.code;
    EXPECT_STREQ(PPFX::GetErrorCodeName(code), c.name) << std::hex << c.code;
  }
  for (uint32_t code : {0x087A0000u, 0x087A0003u, 0x087A0009u, 0x887A0000u, 0x887A0008u, 0x887A0009u, 0x887A000Du,
                        0x887A001Fu, 0x887A0025u, 0x887C0000u, 0x887C0003u}) {
    EXPECT_EQ(PPFX::GetDXGIErrorCodeName(static_cast<HRESULT>(code)), nullptr) << std::hex << code;
    EXPECT_STREQ(PPFX::GetErrorCodeName(static_cast<HRESULT>(code)), "Unknown Error Code") << std::hex << code;
  }
}

}  // namespace
