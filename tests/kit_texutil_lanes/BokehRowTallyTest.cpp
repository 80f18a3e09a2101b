// The bokeh blur's row form counts the quads it sums on whichever device thread sums them: each
// thread keeps a tally of its own, and the count is their sum. A draw adds as many quads on eight
// threads as on one, and what the pool's threads counted stays counted once they have ended.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>

#include "BokehDrawFixture.h"
#include "SwSimd.h"
#include "texutil/BokehDecodedRows.h"

namespace {

// The kit's span form, with the quads the device hands it counted: the quads along the two
// triangles' shared edge are handed over once for each, so a draw's quads are more than the
// picture's.
swprog::PixelSpanKernel g_tallySpan = nullptr;
std::atomic<uint64_t> g_tallyQuads{0};
void TallySpanCounted(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out,
                      uint32_t quads) {
  g_tallyQuads.fetch_add(quads);
  g_tallySpan(env, in, out, quads);
}

// Several tiles wide and tall, so that eight threads share the draw.
struct BokehRowTally : bokehdraw::BokehDrawTest<300, 40> {
  void SetUp() override {
    BokehDrawTest::SetUp();
    g_tallySpan = kit->span;
    ASSERT_NE(g_tallySpan, nullptr);
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kBokehKernelName, &bokehdraw::BokehAsIs, &TallySpanCounted));
  }
  static constexpr const char* kBokehKernelName = "test.ps.bokeh_tally_span";
};

TEST_F(BokehRowTally, CountsEveryThreadsQuadsAndKeepsThemAfterTheThreadsEnd) {
  if (!swsimd::Has(swsimd::Width::kAvx512) || !texutil::BokehRowForm() || !texutil::BokehAvx512()) {
    GTEST_SKIP() << "the row form runs only in the AVX-512 form";
  }
  BindBokehSamplers();
  BindPicture(0, kW, kH, 901);
  BindPicture(1, kW, kH, 902);
  BindPicture(2, 8, 8, 903);
  BindPicture(3, 8, 8, 904);
  WriteConstants(BokehWords(905, 91, [](auto at, std::mt19937&) {
    at(swprog::Constant::afRGBA_Offset, 0)[0] = 0.15f;
    at(swprog::Constant::afRGBA_Modulate, 0)[0] = 0.2f;
    at(swprog::Constant::afRGBA_Modulate, 0)[3] = 0.02f;
    at(swprog::Constant::fParam_DepthOfFieldFactorScaleOffset, 0)[2] = 2.0f;
    at(swprog::Constant::fParam_DepthOfFieldFactorScaleOffset, 0)[3] = -1.0f;
  }));
  // Background kind with a mask of its own, and the plain background kind.
  for (const uint32_t options : {1u * 8 + 4, 0u}) {
    SCOPED_TRACE(testing::Message() << "options " << options);
    const swprog::Variant variant{19, 0, options};
    const auto added = [&](unsigned threads) {
      aids->SetThreadCount(threads);
      const uint64_t before = texutil::BokehRowFormQuads();
      g_tallyQuads = 0;
      DrawFull(kBokehKernelName, variant);
      return texutil::BokehRowFormQuads() - before;
    };
    const uint64_t one = added(1);
    EXPECT_GT(one, 0u) << "the row form summed no quad";
    EXPECT_GE(g_tallyQuads.load(), uint64_t{kW / 2} * (kH / 2));
    EXPECT_LE(one, g_tallyQuads.load()) << "a quad was counted more than once";
    EXPECT_EQ(added(8), one);
    EXPECT_EQ(added(3), one);
    // The three pool threads end here; their quads stay in the count.
    const uint64_t counted = texutil::BokehRowFormQuads();
    aids->SetThreadCount(1);
    EXPECT_EQ(texutil::BokehRowFormQuads(), counted);
  }
}

}  // namespace
