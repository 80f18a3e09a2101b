// The shader set around a device's life: what InitializeDevice and UninitializeDevice leave behind
// when the effect's reset or lost-device call fails, the lines they and CreateEffect log, and the
// vertex layouts as numbers (usage, index, DXGI format) that a stored vertex stream relies on.
#include <string>
#include <vector>

#include "EffectPackWriter.h"
#include "ShaderSetFixture.h"
#include "TinyEffect/TinyEffect.h"
#include "ppfxMemoryAllocator.h"

namespace {

using PPFX::TEXSHADERSET;

// An effect on the built-in pack whose reset and lost-device calls answer what the test asks.
class ScriptedEffect : public PPFX::IGPUEffect {
 public:
  explicit ScriptedEffect(PPFX::IGPUDevice* device) : IGPUEffect(device) {}
  HRESULT OnResetDevice() override {
    ++m_resets;
    return FAILED(m_resetResult) ? m_resetResult : IGPUEffect::OnResetDevice();
  }
  HRESULT OnLostDevice(PPFX::IGPUDevice* device) override {
    ++m_losses;
    return FAILED(m_lostResult) ? m_lostResult : IGPUEffect::OnLostDevice(device);
  }
  HRESULT m_resetResult = S_OK;
  HRESULT m_lostResult = S_OK;
  int m_resets = 0;
  int m_losses = 0;
};

struct ShaderSetLifeTest : ShaderSetTest {
  // The life-cycle lines are information lines; the level is put back afterwards.
  void SetUp() override {
    m_info = PPFX::s_uiMessageInfo;
    PPFX::s_uiMessageInfo = 1;
    ShaderSetTest::SetUp();
  }
  void TearDown() override {
    ShaderSetTest::TearDown();
    PPFX::s_uiMessageInfo = m_info;
  }
  // Puts a scripted effect in the set (the set holds its one reference) and fills the handles.
  ScriptedEffect* InstallScriptedEffect() {
    uint8_t* bytes = PPFX::AllocateBuiltInEffectPack();
    if (bytes == nullptr) return nullptr;
    PPFX::CTinyEffect* tiny = PPFX::CTinyEffect::CreateFromMemoryNew(bytes, kit->GetD3DDeviceContext(), false,
                                                                     PPFX::GetBuiltInEffectPackSize());
    PPFX::FreeBuiltInEffectPack(bytes);
    if (tiny == nullptr) return nullptr;
    auto* effect = new (PPFX::s_pMemoryAllocator, __FILE__, __LINE__, "ScriptedEffect") ScriptedEffect(kit);
    const HRESULT registered = effect->RegisterTinyEffect(tiny);
    tiny->Release();
    if (FAILED(registered)) {
      effect->Release();
      return nullptr;
    }
    set.m_pEffect = effect;
    set.FillHandles();
    return effect;
  }
  // Makes input attribute 1 as a first draw would.
  bool MakeAttribute() {
    return set.m_pEffect->SetTechnique(set.tech_MadT1_Sn[0][0]) == S_OK && set.CreateInputAttribute_2D_Tex2D1() == S_OK;
  }
  std::vector<float> ScreenSpaceScale() {
    std::vector<float> v(4, -7.0f);
    set.m_pEffect->GetVector(set.m_ahParameter[0], v.data());
    return v;
  }
  static bool Logged(const std::string& line) {
    return Win32Testing::GetDebugOutput().find(line) != std::string::npos;
  }
  // The log text less each line's source location ("file(line) : "), which is not ours to pin.
  static std::string Messages() {
    const std::string output = Win32Testing::GetDebugOutput();
    std::string messages;
    for (size_t start = 0; start < output.size();) {
      size_t end = output.find('\n', start);
      end = end == std::string::npos ? output.size() : end + 1;
      std::string line = output.substr(start, end - start);
      const size_t located = line.find(") : ");
      if (located != std::string::npos) line.erase(0, located + 4);
      messages += line;
      start = end;
    }
    return messages;
  }
  uint32_t m_info = 0;
};

TEST_F(ShaderSetLifeTest, AFailedResetIsReturnedAndLeavesTheScreenScaleUnset) {
  ScriptedEffect* effect = InstallScriptedEffect();
  ASSERT_NE(effect, nullptr);
  const float poison[4] = {5.0f, 5.0f, 5.0f, 5.0f};
  ASSERT_EQ(effect->SetVector(set.m_ahParameter[0], poison), S_OK);

  effect->m_resetResult = E_OUTOFMEMORY;
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(set.InitializeDevice(kit, true), E_OUTOFMEMORY);
  EXPECT_EQ(effect->m_resets, 1);
  EXPECT_EQ(set.m_pEffect, effect);  // a lost-device cycle keeps its effect, even when the reset fails
  EXPECT_EQ(ScreenSpaceScale(), (std::vector<float>{5.0f, 5.0f, 5.0f, 5.0f}));
  EXPECT_TRUE(Logged("PPFX: ==== TEXSHADERSET::InitializeDevice() ====\n"));
  EXPECT_TRUE(Logged("TEXSHADERSET::InitializeDevice(): m_pEffect->OnResetDevice() failed (0x8007000e: E_OUTOFMEMORY).\n"));
  EXPECT_FALSE(Logged("succeeded"));

  // The same effect resets on the next try and gets its scale.
  effect->m_resetResult = S_OK;
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(set.InitializeDevice(kit, true), S_OK);
  EXPECT_EQ(set.m_pEffect, effect);
  EXPECT_EQ(ScreenSpaceScale(), (std::vector<float>{1.0f, -1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(Messages(),
            "PPFX: ==== TEXSHADERSET::InitializeDevice() ====\n"
            "PPFX: ==== TEXSHADERSET::InitializeDevice() succeeded. ====\n");
}

// A lost-device call that fails is answered before anything is let go: the effect and the
// attributes stay, with a device and without one; the next release that succeeds lets go of both.
TEST_F(ShaderSetLifeTest, AFailedLostDeviceCallReleasesNothing) {
  ScriptedEffect* effect = InstallScriptedEffect();
  ASSERT_NE(effect, nullptr);
  ASSERT_TRUE(MakeAttribute());
  PPFX::IGPUInputAttribute* attribute = set.m_apInputAttribute[1];
  ASSERT_NE(attribute, nullptr);
  const uint32_t madHandle = set.tech_MadT1_Sn[0][0];

  effect->m_lostResult = E_FAIL;
  for (PPFX::IGPUDevice* releasing : {static_cast<PPFX::IGPUDevice*>(kit), static_cast<PPFX::IGPUDevice*>(nullptr)}) {
    SCOPED_TRACE(releasing != nullptr ? "with the device" : "without a device");
    EXPECT_EQ(set.UninitializeDevice(releasing), E_FAIL);
    EXPECT_EQ(set.m_pEffect, effect);
    EXPECT_EQ(set.m_apInputAttribute[1], attribute);
    EXPECT_EQ(set.CreateInputAttribute_2D_Tex2D1(), 1);  // still made, so not made again
  }
  EXPECT_EQ(effect->m_losses, 2);

  effect->m_lostResult = S_OK;
  EXPECT_EQ(set.UninitializeDevice(nullptr), S_OK);
  EXPECT_EQ(set.m_pEffect, nullptr);
  EXPECT_EQ(set.m_apInputAttribute[1], nullptr);
  EXPECT_EQ(set.tech_MadT1_Sn[0][0], madHandle);  // handles wait for the next creation
}

TEST_F(ShaderSetLifeTest, CreationAndInitialisationLogTheirLines) {
  Win32Testing::ClearDebugOutput();
  ASSERT_EQ(set.InitializeDevice(kit, false), S_OK);
  EXPECT_EQ(Messages(),
            "PPFX: ==== TEXSHADERSET::InitializeDevice() ====\n"
            "PPFX: ==== TEXSHADERSET::CreateEffect() ====\n"
            "PPFX: TEXSHADERSET::CreateEffect(): IGPUEffect::CreateEffectFromFile() succeeded.\n"
            "PPFX: TEXSHADERSET::CreateEffect(): get parameter handles ...\n"
            "PPFX: ==== TEXSHADERSET::InitializeDevice() succeeded. ====\n");
  // With the effect made, creation logs its heading and stops.
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(set.CreateEffect(kit), S_OK);
  EXPECT_EQ(Messages(), "PPFX: ==== TEXSHADERSET::CreateEffect() ====\n");
  ASSERT_EQ(set.UninitializeDevice(nullptr), S_OK);

  // A creation that fails is logged by both and returned; nothing after it runs.
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(set.InitializeDevice(nullptr, false), E_INVALIDARG);
  EXPECT_EQ(set.m_pEffect, nullptr);
  EXPECT_TRUE(Logged("TEXSHADERSET::CreateEffect(): IGPUEffect::CreateEffectFromFile() failed (0x80070057: E_INVALIDARG).\n"));
  EXPECT_TRUE(Logged("TEXSHADERSET::InitializeDevice(): CreateEffect() failed (0x80070057: E_INVALIDARG).\n"));
  EXPECT_FALSE(Logged("succeeded"));
}

// The eleven layouts in the creators' order, as numbers: usage (POSITION 0, TEXCOORD 2), usage
// index and DXGI format (R32G32_FLOAT 16, R8G8B8A8_UINT 30, R16G16_SINT 38, R32G32B32_FLOAT 6,
// R32G32B32A32_FLOAT 2), all packed in element order on stream 0, per vertex.
TEST(ShaderSetLayouts, EveryLayoutHoldsItsElementsInOrder) {
  struct Element {
    uint32_t usage, index, format;
  };
  const std::vector<std::vector<Element>> expected = {
      {{0, 0, 16}},
      {{0, 0, 16}, {2, 0, 16}},
      {{0, 0, 16}, {2, 0, 16}, {2, 1, 16}},
      {{0, 0, 16}, {2, 0, 16}, {2, 1, 16}, {2, 2, 16}},
      {{0, 0, 16}, {2, 0, 16}, {2, 1, 16}, {2, 2, 16}, {2, 3, 16}},
      {{0, 0, 16}, {2, 0, 16}, {2, 1, 16}, {2, 2, 16}, {2, 3, 16}, {2, 4, 16}},
      {{0, 0, 16}, {2, 0, 30}},
      {{0, 0, 38}},
      {{0, 0, 38}, {2, 0, 38}},
      {{0, 0, 38}, {2, 0, 30}},
      {{0, 0, 6}, {2, 0, 2}, {2, 1, 2}},
  };
  ASSERT_EQ(expected.size(), PPFX::TEXSHADERSET_INPUT_ATTRIBUTES);
  for (uint32_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    uint32_t count = 99;
    const PPFX::GPUINPUTELEMENT* elements = TEXSHADERSET::GetInputAttributeElements(i, &count);
    ASSERT_NE(elements, nullptr);
    ASSERT_EQ(count, expected[i].size());
    for (uint32_t e = 0; e < count; ++e) {
      EXPECT_EQ(static_cast<uint32_t>(elements[e].Semantic), expected[i][e].usage) << "element " << e;
      EXPECT_EQ(elements[e].SemanticIndex, expected[i][e].index) << "element " << e;
      EXPECT_EQ(static_cast<uint32_t>(elements[e].Format), expected[i][e].format) << "element " << e;
      EXPECT_EQ(elements[e].Offset, 0u);
      EXPECT_EQ(elements[e].Stream, 0u);
      EXPECT_EQ(elements[e].InstanceStepRate, 0u);
    }
  }
  EXPECT_EQ(TEXSHADERSET::GetInputAttributeElements(PPFX::TEXSHADERSET_INPUT_ATTRIBUTES, nullptr), nullptr);
}

}  // namespace
