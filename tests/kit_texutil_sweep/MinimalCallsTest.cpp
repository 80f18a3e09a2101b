// The smallest calls that showed a fault in the drawing members' argument sweep, one row each: the
// call, its expected answer, and that a refusal leaves the input's sampler mode as it was.
#include <functional>
#include <string>
#include <vector>

#include "TexUtilTargetFixture.h"

namespace minimal_calls_test {

using namespace PPFX;

namespace {

struct MinimalCallsTest : TexUtilTargetTest {
  MinimalCallsTest() : TexUtilTargetTest("minimal") {}
};

// A blur-factor pass that finds no technique (a cast type or pair past the tables, or a colour
// input that is no depth) used to set its depth input to point filtering before it refused.
TEST_F(MinimalCallsTest, RefusedBlurFactorPassesLeaveTheSamplerModeAlone) {
  IGPUTexture* input = UploadColour(std::vector<Color>(kW * kH, Color{0.5f, 0.5f, 0.5f, 1.0f}));
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const float scaleOffset4[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  const float pair2[2] = {1.0f, 0.0f};
  struct Row {
    const char* name;
    std::function<HRESULT()> call;
  } rows[] = {
      {"type cast, cast type past the table",
       [&] {
         return util->DrawRectGPU_BlurFactorAlphaFromDepthTextureTypeCast(
             0, 0, kW, kH, 0, 0, 1, 1, 1.0f, 100.0f, 10.0f, false, input, 0, input, 0, 5, scaleOffset4, pair2, nullptr,
             pair2, pair2, 0.0f, white, 0);
       }},
      {"type cast, pair past the table",
       [&] {
         return util->DrawRectGPU_BlurFactorAlphaFromDepthTextureTypeCast(
             0, 0, kW, kH, 0, 0, 1, 1, 1.0f, 100.0f, 10.0f, false, input, 0, input, 1000, 0, scaleOffset4, pair2,
             nullptr, pair2, pair2, 0.0f, white, 0);
       }},
      {"from depth, a colour format",
       [&] {
         return util->DrawRectGPU_BlurFactorAlphaFromDepthTexture(0, 0, kW, kH, 0, 0, 1, 1, 1.0f, 100.0f, 10.0f, input,
                                                                  0, input, 0, false, pair2, nullptr, pair2, pair2, 0,
                                                                  0.0f, white, 0);
       }},
  };
  for (const Row& row : rows) {
    input->SetSamplerStateMode(3);
    EXPECT_LT(row.call(), 0) << row.name;
    EXPECT_EQ(input->GetSamplerStateMode(), 3) << row.name;
  }
}

}  // namespace

}  // namespace minimal_calls_test
