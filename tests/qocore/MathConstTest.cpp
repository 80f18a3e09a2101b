// The engine's shared constants: the scene, the lights and the frame start their vectors and
// matrices from them, so a wrong component shows as a light or a shaft in the wrong place.
#include <gtest/gtest.h>

#include "qocore/Types.h"

namespace {

using Qo::Eva::EmMathConst;
using Qo::Eva::EmMatrix;
using Qo::Eva::EmVector;

TEST(MathConstTest, VectorsAndTheIdentityHoldTheirValues) {
  const struct {
    const char* name;
    const EmVector& value;
    EmVector expected;
  } vectors[] = {
      {"vZero", EmMathConst::vZero, {0.0f, 0.0f, 0.0f, 0.0f}}, {"vOne", EmMathConst::vOne, {1.0f, 1.0f, 1.0f, 1.0f}},
      {"vW", EmMathConst::vW, {0.0f, 0.0f, 0.0f, 1.0f}},       {"vX", EmMathConst::vX, {1.0f, 0.0f, 0.0f, 0.0f}},
      {"vY", EmMathConst::vY, {0.0f, 1.0f, 0.0f, 0.0f}},       {"vZ", EmMathConst::vZ, {0.0f, 0.0f, 1.0f, 0.0f}},
  };
  for (const auto& v : vectors) EXPECT_EQ(v.value, v.expected) << v.name;

  EmMatrix identity{};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
  EXPECT_EQ(EmMathConst::mIdentity, identity);
}

}  // namespace
