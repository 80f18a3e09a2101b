// The table builders on a small effect whose technique list the test writes: which cells they
// fill and what they answer when a name is missing or a technique fails validation.
#include <algorithm>
#include <string>
#include <vector>

#include "ShaderSetFixture.h"
#include "TinyEffect/TinyEffect.h"
#include "ppfxMemoryAllocator.h"

namespace {

using PPFX::TEXSHADERSET;

// The position in this list is the column in a table row, so the order matters. The tests below
// rely on column 7 being _LOGRGB_RGB and column 15 being _RGB_RGBALUM.
const char* const kBuilderPairs[22] = {"",
                                "_REINHARDRGB_RGB",
                                "_REINHARDRGB_RGBFAST",
                                "_RGB_REINHARDRGB",
                                "_REINHARDRGBLUM_RGB",
                                "_REINHARDRGBLUM_RGBFAST",
                                "_RGB_REINHARDRGBLUM",
                                "_LOGRGB_RGB",
                                "_LOGRGB_RGBFAST",
                                "_RGB_LOGRGB",
                                "_LOGRGBLUM_RGB",
                                "_LOGRGBLUM_RGBFAST",
                                "_RGB_LOGRGBLUM",
                                "_RGBALUM_RGB",
                                "_RGBALUM_RGBFAST",
                                "_RGB_RGBALUM",
                                "_REINHARDRGB_REINHARDRGB",
                                "_REINHARDRGBLUM_REINHARDRGBLUM",
                                "_LOGRGB_LOGRGB",
                                "_LOGRGBLUM_LOGRGBLUM",
                                "_RGBALUM_RGBALUM",
                                "_ALPHA_RGB"};

class ScriptedRefusal : public PPFX::IGPUEffect {
 public:
  explicit ScriptedRefusal(PPFX::IGPUDevice* device) : IGPUEffect(device) {}
  // Handles listed in m_refused fail validation and the others get the base class's answer. Lookup
  // by name is untouched, so a refused technique is still found.
  HRESULT IsValidTechnique(uint32_t technique) override {
    for (uint32_t refused : m_refused) {
      if (refused == technique) return E_FAIL;
    }
    return IGPUEffect::IsValidTechnique(technique);
  }
  std::vector<uint32_t> m_refused;
};

struct ShaderSetBuilderTest : ShaderSetTest {
  // An effect holding exactly `names`, in the set.
  ScriptedRefusal* Install(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    // The text form is a title line, the number of techniques and one line for each. The lines
    // share the same programs, since only the names matter to the builders. The size passed below
    // counts the terminating zero, hence the + 1.
    std::string text = "Builders\n" + std::to_string(names.size()) + "\n";
    for (const std::string& name : names) text += name + ",vs_2D_Tex2D1,0,ps_A,1\n";
    PPFX::CTinyEffect* tiny =
        PPFX::CTinyEffect::CreateFromMemoryNew(text.c_str(), kit->GetD3DDeviceContext(), false, text.size() + 1);
    if (tiny == nullptr) return nullptr;
    auto* effect = new (PPFX::s_pMemoryAllocator, __FILE__, __LINE__, "ScriptedRefusal") ScriptedRefusal(kit);
    const HRESULT registered = effect->RegisterTinyEffect(tiny);
    // The local reference is dropped whether or not the registration worked.
    tiny->Release();
    if (FAILED(registered)) {
      effect->Release();
      return nullptr;
    }
    // The set takes over the effect's one reference, which the fixture's TearDown gives up through
    // UninitializeDevice(nullptr).
    set.m_pEffect = effect;
    return effect;
  }
};

TEST_F(ShaderSetBuilderTest, PairRowsAnswerForMissingNamesButNotForRefusedOnes) {
  std::vector<std::string> names;
  for (const char* pair : kBuilderPairs) names.push_back(std::string("tech_X_S1") + pair);
  for (const char* pair : kBuilderPairs) {
    // Row S2 gets 21 of the 22 names, so it has a single gap at column 7.
    if (std::string(pair) != "_LOGRGB_RGB") names.push_back(std::string("tech_X_S2") + pair);
  }
  ScriptedRefusal* effect = Install(names);
  ASSERT_NE(effect, nullptr);
  const uint32_t refused = effect->GetTechniqueByName("tech_X_S1_RGB_RGBALUM");
  ASSERT_NE(refused, 0u);
  effect->m_refused = {refused};

  PPFX::TechRow row;
  // The filler 77 shows that the builder writes each cell, the refused one included.
  std::fill(std::begin(row), std::end(row), 77u);
  EXPECT_EQ(set.BuildTechniqueRow_HDRFormatPairs(row, "tech_X_S1"), S_OK);  // found, though refused
  for (int p = 0; p < 22; ++p) {
    const uint32_t handle = effect->GetTechniqueByName((std::string("tech_X_S1") + kBuilderPairs[p]).c_str());
    EXPECT_EQ(row[p], p == 15 ? 0u : handle) << p;
  }
  PPFX::TechRow table[3];
  // The missing name fails the whole call, yet the cells around it are filled: column 6 of the
  // second row holds a handle and column 7 holds 0.
  EXPECT_EQ(set.BuildTechniqueTable_HDRFormatPairs(table, "tech_X_Sn", 2), E_FAIL);  // row 2 lacks column 7
  EXPECT_NE(table[1][6], 0u);
  EXPECT_EQ(table[1][7], 0u);
  EXPECT_EQ(set.BuildTechniqueTable_HDRFormatPairs(table, "tech_X_Sn", 1), S_OK);
  // With no name found at all, the handles left from the earlier call must be overwritten with 0.
  EXPECT_EQ(set.BuildTechniqueRow_HDRFormatPairs(row, "tech_Y_S1"), E_FAIL);
  for (uint32_t cell : row) EXPECT_EQ(cell, 0u);
}

// Unlike the pair rows, lists and level-pair tables answer S_OK even with gaps, so a caller has to
// look at the cell and not at the result.
TEST_F(ShaderSetBuilderTest, ListsAndLevelPairsAlwaysSucceed) {
  ScriptedRefusal* effect = Install({"tech_L_S2", "tech_L_S3", "tech_P_TS0_1", "tech_P_TS7_0_LOGRGB_RGB"});
  ASSERT_NE(effect, nullptr);
  uint32_t list[4] = {9, 9, 9, 9};
  EXPECT_EQ(set.BuildTechniqueList(list, "tech_L_Sn", 4), S_OK);
  EXPECT_EQ(list[0], 0u);
  EXPECT_EQ(list[1], effect->GetTechniqueByName("tech_L_S2"));
  EXPECT_EQ(list[2], effect->GetTechniqueByName("tech_L_S3"));
  EXPECT_EQ(list[3], 0u);
  static PPFX::TechRow pairs[8][8];
  EXPECT_EQ(set.BuildTechniqueTable_LevelPairs(pairs, "tech_P_TSn_n"), S_OK);
  // Level pairs count from 0, so TS0_1 is cell [0][1], whereas in a list S2 is cell 1.
  EXPECT_EQ(pairs[0][1][0], effect->GetTechniqueByName("tech_P_TS0_1"));
  EXPECT_EQ(pairs[7][0][7], effect->GetTechniqueByName("tech_P_TS7_0_LOGRGB_RGB"));
  EXPECT_EQ(pairs[1][0][0], 0u);
}

}  // namespace
