// Every technique of the compositing families in the built-in pack gets its programs on the
// software device: the pack names them, and the registered kernels stand behind them.
#include <set>

#include "ComposeFixture.h"

using namespace PPFX;
using compose::ComposeTest;

namespace {

TEST_F(ComposeTest, EveryCompositingTechniqueHasItsPrograms) {
  const std::set<std::string> families = {"TexCoordOffsetMadTn", "TexCoordMadT1_Sn",    "MadTn",
                                          "MadLumGammaTn",       "MadOffsetTn",         "MadOffsetVignetteTn",
                                          "MaxColorTn",          "MaxColorLumGammaTn", "MadColorGradingLutT1_Sn",
                                          "MadCocT2_Sn"};
  IGPUEffect* effect = util->m_shaderSet.m_pEffect;
  ASSERT_NE(effect, nullptr);
  size_t checked = 0;
  std::set<std::string> seen;
  for (const texutil::Family& family : texutil::Families()) {
    if (families.count(family.name) == 0) continue;
    seen.insert(family.name);
    for (const texutil::Technique& technique : texutil::TechniquesOf(family)) {
      SCOPED_TRACE(technique.name);
      const uint32_t handle = effect->GetTechniqueByName(technique.name.c_str());
      ASSERT_NE(handle, 0u);
      Com<ID3D11PixelShader> pixel;
      EXPECT_EQ(device->CreatePixelShader(effect->GetPixelProgramBlob(handle), effect->GetPixelProgramBlobSize(handle),
                                          nullptr, &pixel),
                S_OK);
      Com<ID3D11VertexShader> vertex;
      EXPECT_EQ(device->CreateVertexShader(effect->GetVertexProgramBlob(handle),
                                           effect->GetVertexProgramBlobSize(handle), nullptr, &vertex),
                S_OK);
      ++checked;
    }
  }
  EXPECT_EQ(seen, families);
  EXPECT_GT(checked, 100u);
}

}  // namespace
