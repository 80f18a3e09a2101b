// The device reads the processor's feature bits itself; the compiler's run-time library reads the
// same bits independently, so the two must agree wherever it can name the features.
#include <gtest/gtest.h>

#include "CpuFeatures.h"

namespace {

TEST(CpuFeatures, AvxF16cAgreesWithTheCompilerRuntime) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  const bool avx = __builtin_cpu_supports("avx") != 0;
#if defined(__clang__)
  // clang 14 does not know the name "f16c"; AVX is still required.
  if (!avx) EXPECT_FALSE(d3d11sw::HasAvxF16c());
#else
  EXPECT_EQ(d3d11sw::HasAvxF16c(), avx && __builtin_cpu_supports("f16c") != 0);
#endif
#else
  EXPECT_FALSE(d3d11sw::HasAvxF16c());
#endif
}

}  // namespace
