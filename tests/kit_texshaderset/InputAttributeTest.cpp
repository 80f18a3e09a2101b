// The shader set's vertex layouts against the vertex programs they are drawn with.
#include "EffectPackWriter.h"
#include "ShaderSetFixture.h"

namespace {

using PPFX::TEXSHADERSET;
using texutil::VertexProgram;

// Which vertex program draws with layout i (the creators' order), and a technique of the pack
// whose pass uses it (none for the layouts nobody draws in this module, and for vs_2D).
struct LayoutCase {
  uint32_t index;
  VertexProgram vertex;
  const char* technique;
  HRESULT (TEXSHADERSET::*create)();
};
const LayoutCase kLayouts[] = {
    {0, VertexProgram::k2D, nullptr, &TEXSHADERSET::CreateInputAttribute_2D},
    {1, VertexProgram::k2DTex2D1, "tech_MadT1_S1", &TEXSHADERSET::CreateInputAttribute_2D_Tex2D1},
    {2, VertexProgram::k2DTex2D2, "tech_Corona", &TEXSHADERSET::CreateInputAttribute_2D_Tex2D2},
    {3, VertexProgram::k2DTex2D3, "tech_TemporalAntialias", &TEXSHADERSET::CreateInputAttribute_2D_Tex2D3},
    {4, VertexProgram::k2DTex2D4, "tech_CompositeColorAndAlphaEffectsMask_R", &TEXSHADERSET::CreateInputAttribute_2D_Tex2D4},
    {5, VertexProgram::k2DTex2D5, "tech_TonemapHDR_Exposure_LINEAR", &TEXSHADERSET::CreateInputAttribute_2D_Tex2D5},
    {6, VertexProgram::k2D, nullptr, &TEXSHADERSET::CreateInputAttribute_2D_UByte4},
    {7, VertexProgram::kPointR16G16, "tech_ScatterCoc", &TEXSHADERSET::CreateInputAttribute_PointR16G16},
    {8, VertexProgram::kPointR16G16, nullptr, &TEXSHADERSET::CreateInputAttribute_PointR16G16_TexR16G16},
    {9, VertexProgram::kPointR16G16, nullptr, &TEXSHADERSET::CreateInputAttribute_PointR16G16_UByte4},
    {10, VertexProgram::kHeatShimmerParticle, "tech_HeatShimmerParticle_SM3_S1",
     &TEXSHADERSET::CreateInputAttribute_HeatShimmerParticle},
};

TEST_F(ShaderSetTest, EveryLayoutIsAcceptedByTheVertexProgramItIsDrawnWith) {
  ASSERT_EQ(set.InitializeDevice(kit, false), S_OK);
  const uint32_t strides[] = {8, 16, 24, 32, 40, 48, 12, 4, 8, 8, 44};
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.index);
    uint32_t count = 0;
    const PPFX::GPUINPUTELEMENT* elements = TEXSHADERSET::GetInputAttributeElements(c.index, &count);
    ASSERT_NE(elements, nullptr);
    // Against the program's own blob, through the kit device.
    const std::vector<uint8_t> blob = effectpack::ProgramBlob(texutil::VertexProgramOf(c.vertex).decl);
    Kit<PPFX::IGPUInputAttribute> direct;
    ASSERT_EQ(kit->CreateInputAttribute(elements, count, blob.data(), blob.size(), &direct), S_OK);
    EXPECT_EQ(direct->GetStreamStride(0), strides[c.index]);
    // Through the shader set, with a technique of the program current.
    if (c.technique != nullptr) {
      const uint32_t technique = set.m_pEffect->GetTechniqueByName(c.technique);
      ASSERT_NE(technique, 0u) << c.technique;
      ASSERT_EQ(set.m_pEffect->SetTechnique(technique), S_OK);
      EXPECT_EQ((set.*c.create)(), S_OK) << c.technique;
      ASSERT_NE(set.m_apInputAttribute[c.index], nullptr);
      EXPECT_EQ(set.m_apInputAttribute[c.index]->GetStreamStride(0), strides[c.index]);
    }
  }
  // A layout the program does not cover is refused: the particle layout lacks what vs_2D_Tex2D5 reads.
  uint32_t count = 0;
  const PPFX::GPUINPUTELEMENT* particle = TEXSHADERSET::GetInputAttributeElements(7, &count);
  const std::vector<uint8_t> blob = effectpack::ProgramBlob(texutil::VertexProgramOf(VertexProgram::k2DTex2D5).decl);
  Kit<PPFX::IGPUInputAttribute> refused;
  EXPECT_LT(kit->CreateInputAttribute(particle, count, blob.data(), blob.size(), &refused), 0);
}

TEST_F(ShaderSetTest, AnAttributeIsMadeOnceUntilTheDeviceIsReleased) {
  EXPECT_EQ(set.CreateInputAttribute_2D_Tex2D1(), E_FAIL);  // no effect yet
  ASSERT_EQ(set.InitializeDevice(kit, false), S_OK);
  ASSERT_EQ(set.m_pEffect->SetTechnique(set.tech_MadT1_Sn[0][0]), S_OK);
  EXPECT_EQ(set.CreateInputAttribute_2D_Tex2D1(), S_OK);
  PPFX::IGPUInputAttribute* first = set.m_apInputAttribute[1];
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(set.CreateInputAttribute_2D_Tex2D1(), 1);
  EXPECT_EQ(set.m_apInputAttribute[1], first);
  ASSERT_EQ(set.UninitializeDevice(kit), S_OK);
  EXPECT_EQ(set.m_apInputAttribute[1], nullptr);
  EXPECT_NE(set.m_pEffect, nullptr);
  EXPECT_EQ(set.CreateInputAttribute_2D_Tex2D1(), S_OK);
  EXPECT_NE(set.m_apInputAttribute[1], nullptr);
}

TEST_F(ShaderSetTest, WithoutAVertexProgramBlobNoAttributeIsMade) {
  // An index text without programs: techniques, but no blob behind them.
  const char text[] = "NoPrograms\n1\ntech_A,vs_2D_Tex2D1,0,ps_A,1\n";
  ASSERT_EQ(PPFX::IGPUEffect::CreateEffect(kit, text, sizeof(text), 0, &set.m_pEffect, nullptr, false), S_OK);
  ASSERT_EQ(set.m_pEffect->SetTechnique(1), S_OK);
  EXPECT_EQ(set.CreateInputAttribute_2D_Tex2D1(), E_FAIL);
  EXPECT_EQ(set.m_apInputAttribute[1], nullptr);
}

}  // namespace
