// Every technique of the glare-support, luminance, normal-depth and effect-mask families in the
// built-in pack has a pixel program that the software device creates, so no lookup of these passes
// lands on a program without a kernel.
#include <set>
#include <string>

#include "GlareFixture.h"

using namespace PPFX;
using glare::GlareTest;

namespace {

TEST_F(GlareTest, EveryGlareSupportTechniqueCreatesItsPixelProgram) {
  const std::set<std::string> families = {"GlareGhost", "LightShaftMask", "Corona", "ColorModulateByChannel", "AnalyzeIntensity", "GenerateNormalDepth",
                                          "UpdateWaterHeight", "GenerateNormalMap",
                                          "CompositeColorAndAlphaEffectsMask"};
  IGPUEffect* effect = util->m_shaderSet.m_pEffect;
  ASSERT_NE(effect, nullptr);
  uint32_t created = 0;
  std::set<std::string> seen;
  for (const texutil::Family& family : texutil::Families()) {
    if (families.count(family.name) == 0) continue;
    seen.insert(family.name);
    for (const texutil::Technique& t : texutil::TechniquesOf(family)) {
      const uint32_t handle = effect->GetTechniqueByName(t.name.c_str());
      ASSERT_NE(handle, 0u) << t.name;
      const void* blob = effect->GetPixelProgramBlob(handle);
      ASSERT_NE(blob, nullptr) << t.name;
      Com<ID3D11PixelShader> shader;
      EXPECT_EQ(device->CreatePixelShader(blob, effect->GetPixelProgramBlobSize(handle), nullptr, &shader), S_OK)
          << t.name;
      ++created;
    }
  }
  EXPECT_EQ(seen, families);
  EXPECT_GE(created, 112u);
}

}  // namespace
