// The depth-convert factor reaches the texture utility's effect.
#include <gtest/gtest.h>

#include "../kit_texutil_dof/DofFixture.h"
#include "LensProbe.h"

using namespace PPFX;

// Submits a lens's depth-convert factor and reads the vector back from the utility's effect, with
// the utility's reference count unchanged by the call.
TEST_F(DofTest, DepthConvertFactorReachesTheUtility) {
  LensProbe dof;
  dof.SetDepthPrecisionBits(8);
  ASSERT_EQ(dof.Lens(50, 2.0f, 2000.0f), S_OK);
  const int32_t references = CSingleTextureUtil::GetRefCount();
  ASSERT_EQ(dof.SubmitDepthConvertFactor(), S_OK);
  EXPECT_EQ(CSingleTextureUtil::GetRefCount(), references);
  const float C = dof.GetDepthConvertFactor()[0];
  EXPECT_GT(C, 1e-4f);
  EXPECT_LT(C, 0.5f);
  const std::vector<float> v = Vectors("fParam_DepthOfFieldFactorScaleOffset", 1);
  // The second pair inverts the first: y = C * x + (1 - C) gives x = y / C - (1 - C) / C.
  EXPECT_EQ(v, (std::vector<float>{C, 1.0f - C, 1.0f / C, -(1.0f - C) / C}));
}
