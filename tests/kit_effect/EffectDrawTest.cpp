// Passes drawn through an effect on the software device: what reaches the shared constant buffer
// and the texture registers, read back through the pixels of the test kernels.
#include <cmath>

#include "EffectFixture.h"

using namespace PPFX;
using swprog::Constant;
using swprog::InfoOf;

namespace {

const std::vector<const char*> kAllWindows = {"tech_Dump_R0", "tech_Dump_R64", "tech_Dump_R128", "tech_Dump_R192",
                                              "tech_Dump_R256"};

float Word(const std::vector<Color>& registers, uint32_t byteOffset) {
  return registers[byteOffset / 16][(byteOffset % 16) / 4];
}

}  // namespace

// Every value the dump program uses is written at its layout offset: matrices transposed, array
// elements 16 or 64 bytes apart, scalars in their own words. With poison on, every word that no
// link wrote reads NaN, so the test also shows that no used variable is left unwritten and that
// nothing else is written.
TEST_F(EffectTest, PassUploadsEveryUsedValueAtItsOffsetAndNothingElse) {
  ASSERT_EQ(Load(TestPackBytes()), S_OK);
  aids->SetPoisonEnabled(true);

  float matrix[16];
  for (int i = 0; i < 16; ++i) matrix[i] = static_cast<float>(i + 1);
  float modulate[32 * 4];
  for (int i = 0; i < 32 * 4; ++i) modulate[i] = 100.0f + static_cast<float>(i);
  float transforms[8 * 16];
  for (int i = 0; i < 8 * 16; ++i) transforms[i] = 1000.0f + static_cast<float>(i);
  const float constant[4] = {0.5f, 0.25f, 0.125f, 2.0f};
  ASSERT_EQ(effect->SetMatrix(Parameter("m44_ColorTransformMatrix"), matrix), S_OK);
  ASSERT_EQ(effect->SetVectorArray(Parameter("afRGBA_Modulate"), modulate, 32), S_OK);
  ASSERT_EQ(effect->SetMatrixArray(Parameter("am44_TransformMatrix"), transforms, 8), S_OK);
  ASSERT_EQ(effect->SetFloat(Parameter("fParam_FocusDistance"), 3.5f), S_OK);
  ASSERT_EQ(effect->SetFloat(Parameter("fParam_VignettePowerOfCosine"), 4.5f), S_OK);
  ASSERT_EQ(effect->SetVector(Parameter("fRGBA_Constant"), constant), S_OK);

  const std::vector<Color> registers = DumpRegisters(kAllWindows);
  ASSERT_EQ(registers.size(), 5u * effecttest::kRegistersPerDraw);

  // The expected word of every byte offset that a used variable covers.
  std::vector<float> expected(swprog::kConstantBufferBytes / 4, std::nanf(""));
  auto put = [&](Constant c, uint32_t at, float value) { expected[(InfoOf(c).offset + at) / 4] = value; };
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) put(Constant::m44_ColorTransformMatrix, 4 * (c * 4 + r), matrix[r * 4 + c]);
  }
  for (int i = 0; i < 32 * 4; ++i) put(Constant::afRGBA_Modulate, 4 * i, modulate[i]);
  for (int k = 0; k < 8; ++k) {
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        put(Constant::am44_TransformMatrix, 64 * k + 4 * (c * 4 + r), transforms[16 * k + r * 4 + c]);
      }
    }
  }
  put(Constant::fParam_FocusDistance, 0, 3.5f);
  put(Constant::fParam_VignettePowerOfCosine, 0, 4.5f);
  for (int i = 0; i < 4; ++i) put(Constant::fRGBA_Constant, 4 * i, constant[i]);
  // Used (by the pixel and the vertex program), never set: zeros.
  for (int i = 0; i < 16; ++i) put(Constant::afRGBA_Constant, 4 * i, 0.0f);
  for (int i = 0; i < 32; ++i) put(Constant::afParam_TexCoordScaler8, 4 * i, 0.0f);

  for (uint32_t word = 0; word < expected.size(); ++word) {
    const float seen = Word(registers, 4 * word);
    if (std::isnan(expected[word])) {
      EXPECT_TRUE(std::isnan(seen)) << "word " << word << " was written: " << seen;
    } else {
      EXPECT_EQ(seen, expected[word]) << "word " << word;
    }
  }
  // The buffer ends where the shared layout ends.
  for (uint32_t reg = swprog::kConstantBufferBytes / 16; reg < registers.size(); ++reg) {
    EXPECT_EQ(registers[reg][0], effecttest::kOutsideBuffer) << "register " << reg;
  }
}
