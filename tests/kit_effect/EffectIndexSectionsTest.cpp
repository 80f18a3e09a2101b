// The sections of an index text: only a pack's index is split into techniques, global parameters
// and the ignored tail, and whether a global section exists decides which programs the build makes
// at once. A plain index is all techniques, whatever words it contains.
#include <memory>
#include <string>

#include "EffectFixture.h"

using namespace PPFX;

namespace {

struct SectionsTinyRelease {
  void operator()(CTinyEffect* effect) const {
    if (effect != nullptr) effect->Release();
  }
};
using SectionsTinyPtr = std::unique_ptr<CTinyEffect, SectionsTinyRelease>;

// Turns the effect-builder channel on for one scope and puts the switch back after it.
class BuildChannelOn {
 public:
  BuildChannelOn() : saved_(s_uiMessageEffect), savedEnable_(s_uiMessageEnable) {
    s_uiMessageEffect = 1;
    if (s_uiMessageEnable == 0) s_uiMessageEnable = 1;
  }
  ~BuildChannelOn() {
    s_uiMessageEffect = saved_;
    s_uiMessageEnable = savedEnable_;
  }
  BuildChannelOn(const BuildChannelOn&) = delete;
  BuildChannelOn& operator=(const BuildChannelOn&) = delete;

 private:
  uint32_t saved_;
  uint32_t savedEnable_;
};

std::vector<uint8_t> TerminatedIndex(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

}  // namespace

struct EffectIndexSectionsTest : EffectTest {
  SectionsTinyPtr LoadTiny(const std::vector<uint8_t>& bytes) {
    return SectionsTinyPtr(CTinyEffect::CreateFromMemoryNew(bytes.data(), context.Get(), false, bytes.size()));
  }
  std::vector<uint8_t> Pack(const std::string& index) {
    return effectpack::AssemblePack(index, {{"Sections\\vs_rect.vso", effectpack::ProgramBlob(effecttest::kRectVertex)},
                                            {"Sections\\ps_dump.pso", effectpack::ProgramBlob(effecttest::kDumpPixel)}});
  }
};

TEST_F(EffectIndexSectionsTest, OnlyAPacksIndexIsSplitAndItsGlobalSectionDefersEveryProgram) {
  // Three techniques on one program pair: the programs made at once are those of the first,
  // middle and last technique, so the shared pair is made when there is no global section.
  const std::string techniques =
      "Sections 3\n"
      "tech_a,vs_rect,0,ps_dump,1\n"
      "tech_b,vs_rect,0,ps_dump,1\n"
      "tech_c,vs_rect,0,ps_dump,1\n";
  const std::string globals = "GlobalParameter:\n2\nfValue,1,0\nafList,2,3\n";
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t globalEntries;
    bool madeWhileBuilding;  // the programs exist after the build
    bool hasPrograms;        // what making them gives: a device program, or null without a pack
  };
  const Case cases[] = {
      {"pack with a global section", Pack(techniques + globals), 4, false, true},
      {"pack with a global section and a tail", Pack(techniques + globals + "Effect:\nfNotAParameter,1,0\n"), 4,
       false, true},
      // Without "GlobalParameter:" the tail after "Effect:" is not read as parameters.
      {"pack with only a tail", Pack(techniques + "Effect:\n1\nfValue,1,0\n"), 0, true, true},
      {"pack without sections", Pack(techniques), 0, true, true},
      // A plain index is all technique part: its keywords are not looked for.
      {"plain index with a global section", TerminatedIndex(techniques + globals), 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SectionsTinyPtr tiny = LoadTiny(c.bytes);
    ASSERT_NE(tiny, nullptr);
    EXPECT_STREQ(tiny->GetEffectName().GetBuffer(), "Sections");
    ASSERT_EQ(tiny->GetTechniqueCount(), 3u);
    EXPECT_STREQ(tiny->GetTechniqueName(3), "tech_c");
    EXPECT_EQ(tiny->GetGlobalParameterCount(), c.globalEntries);
    ASSERT_EQ(tiny->GetProgramRecordCount(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
      ID3D11DeviceChild* program = tiny->GetProgramRecord(i)->m_pDeviceProgram;
      if (!c.madeWhileBuilding) {
        EXPECT_EQ(program, TFXProgramNotCreated()) << "program " << i;
      } else {
        EXPECT_NE(program, TFXProgramNotCreated()) << "program " << i;
        EXPECT_EQ(program != nullptr, c.hasPrograms) << "program " << i;
      }
    }
  }
}

TEST_F(EffectIndexSectionsTest, TheBuildLogsTheIndexTextAsItStandsBeforeBuilding) {
  const std::string index = "Logged 1\ntech_a,vs_rect,0,ps_dump,1\n";
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string logged;  // a pack's text is read by the build, so none stands before it
  };
  const Case cases[] = {
      {"plain index", TerminatedIndex(index), "CTinyEffect::BuildEffect(): \n\n" + index + "\n\n"},
      {"pack", Pack(index), "CTinyEffect::BuildEffect(): \n\n\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Win32Testing::ClearDebugOutput();
    {
      BuildChannelOn channel;
      ASSERT_NE(LoadTiny(c.bytes), nullptr);
    }
    const std::string output = Win32Testing::GetDebugOutput();
    EXPECT_NE(output.find(") : PPFX FX: " + c.logged), std::string::npos) << output;
    EXPECT_EQ(CountOutput("CTinyEffect::BuildEffect(): "), 1u);
  }
  // With the channel off, nothing is printed.
  Win32Testing::ClearDebugOutput();
  ASSERT_NE(LoadTiny(TerminatedIndex(index)), nullptr);
  EXPECT_EQ(CountOutput("CTinyEffect::BuildEffect(): "), 0u);
}
