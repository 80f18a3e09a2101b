// The image-based bokeh blur's taps through the batched sampling at level 0, held against the same
// kernel sampling tap by tap (the device's batch hidden from it): the same bytes for every kind and
// form, with the frame's formats (RGBA8 source and mask, the source mirrored at the edges, the mask
// point-sampled) and tap counts on both sides of the kernel's batch of 32.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BokehDrawFixture.h"
#include "TestImage.h"

namespace {

constexpr const char* kPerTapName = "test.ps.bokeh_per_tap";

struct BokehLevelTaps : bokehdraw::BokehDrawTest<40, 24> {
  void SetUp() override {
    BokehDrawTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(
        kPerTapName, &bokehdraw::BokehWithout<&swprog::Resources::m_levelQuadSamples>));
    BindBokehSamplers();
  }

  void UploadConstants(uint32_t seed) {
    WriteConstants(BokehWords(seed, 91, [](auto at, std::mt19937&) {
      at(swprog::Constant::afRGBA_Offset, 0)[0] = 0.15f;
      at(swprog::Constant::afRGBA_Modulate, 0)[0] = 0.25f;
      at(swprog::Constant::afRGBA_Modulate, 0)[3] = 0.03f;
    }));
  }
};

TEST_F(BokehLevelTaps, BatchedTapsGiveThePerTapBytesForEveryKindAndForm) {
  struct Case {
    const char* what;
    uint32_t taps;
    uint32_t kind, form;
  };
  // Kinds: 0 background, 1 background masked, 2 foreground, 3 foreground masked, 4 composite.
  // Form bits: 1 eclipse, 2 optics, 4 shaped (the optical profile instead of the user picture).
  const Case cases[] = {
      {"background, picture, 19 taps", 19, 0, 0},
      {"background masked, eclipse, 37 taps", 37, 1, 1},
      {"foreground, profile, 61 taps", 61, 2, 4},
      {"foreground masked, optics and profile, 19 taps", 19, 3, 6},
      {"composite, eclipse, 37 taps", 37, 4, 1},
      {"composite, every form bit, 91 taps", 91, 4, 7},
  };
  BindPicture(0, kW, kH, 1);  // colour, alpha the blur factor
  BindPicture(1, kW, kH, 2);  // mask
  BindPicture(2, 8, 8, 3);    // the user's bokeh picture
  BindPicture(3, 8, 8, 4);    // the optical profile
  std::vector<std::vector<uint8_t>> results;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const swprog::Variant variant{c.taps, 0, c.kind * 8 + c.form};
    UploadConstants(31 + c.taps + c.kind);
    const std::vector<uint8_t> batched = DrawFull(*decl, variant);
    const std::vector<uint8_t> reference = DrawFull(kPerTapName, variant);
    ASSERT_EQ(batched.size(), reference.size());
    EXPECT_EQ(batched, reference);
    // Each case blurs differently: a kernel that wrote nothing (or ignored its taps) would pass
    // the comparison above vacuously.
    for (const std::vector<uint8_t>& earlier : results) EXPECT_NE(batched, earlier);
    results.push_back(batched);
    testimage::WriteFloatPng("bokeh_level_taps_kind" + std::to_string(c.kind) + "_form" + std::to_string(c.form),
                             batched, kW, kH);
  }
}

}  // namespace
