// The image-based bokeh blur's taps through the batched sampling at level 0, held against the same
// kernel sampling tap by tap (the device's batch hidden from it): the same bytes for every kind and
// form, with the frame's formats (RGBA8 source and mask, the source mirrored at the edges, the mask
// point-sampled) and tap counts on both sides of the kernel's batch of 32.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "KernelDrawFixture.h"
#include "ProgramFixture.h"
#include "TestImage.h"
#include "texutil/TexUtilPrograms.h"

namespace {

swprog::PixelKernel g_bokeh = nullptr;

void BokehPerTap(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  swprog::Resources resources = env.resources;
  resources.m_levelQuadSamples = nullptr;
  const swprog::Env own{env.variant, resources};
  g_bokeh(own, in, out);
}

constexpr const char* kPerTapName = "test.ps.bokeh_per_tap";

struct BokehLevelTaps : kerneldraw::KernelDrawTest<40, 24> {
  void SetUp() override {
    KernelDrawTest::SetUp();
    const texutil::Kernel* bokeh = KernelNamed("texutil.ps.BokehBlur");
    ASSERT_NE(bokeh, nullptr);
    g_bokeh = bokeh->pixel;
    ASSERT_NE(g_bokeh, nullptr);
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kPerTapName, &BokehPerTap));
    decl = FamilyNamed("BokehBlur");
    ASSERT_NE(decl, nullptr);
    // As the kit binds them: the source bilinear and mirrored, the mask point-sampled, the bokeh
    // pictures bilinear and clamped.
    BindSamplers({Sampler(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_MIRROR),
                  Sampler(D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP),
                  Sampler(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP)},
                 {0, 1, 2, 2});
  }

  // Random RGBA8 texels at shader-resource register `slot`.
  void BindPicture(UINT slot, UINT width, UINT height, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> texels(static_cast<size_t>(width) * height * 4);
    for (uint8_t& t : texels) t = static_cast<uint8_t>(random());
    BindTexels(slot, width, height, DXGI_FORMAT_R8G8B8A8_UNORM, texels.data(), width * 4);
  }

  // Random words in every register, the radius scale, its limits and the tap vectors set so that
  // the taps reach a few texels, past the edges from the pixels near them.
  void UploadConstants(uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> signed1(-1.0f, 1.0f);
    std::vector<float> words = RandomWords(random, 0.0f, 1.0f);
    auto at = [&](swprog::Constant constant, uint32_t element) { return Word(words, constant, element); };
    at(swprog::Constant::afRGBA_Offset, 0)[0] = 0.15f;
    at(swprog::Constant::afRGBA_Modulate, 0)[0] = 0.25f;
    at(swprog::Constant::afRGBA_Modulate, 0)[3] = 0.03f;
    for (uint32_t i = 0; i < 91; ++i) {
      float* tap = at(swprog::Constant::afUV_TexCoordOffsetP32, i);
      tap[0] = signed1(random);
      tap[1] = signed1(random);
    }
    WriteConstants(words);
  }

  const swprog::ProgramDecl* decl = nullptr;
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
  swprog::ProgramDecl perTap = *decl;
  perTap.kernel = kPerTapName;
  std::vector<std::vector<uint8_t>> results;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const swprog::Variant variant{c.taps, 0, c.kind * 8 + c.form};
    UploadConstants(31 + c.taps + c.kind);
    const std::vector<uint8_t> batched = DrawFull(*decl, variant);
    const std::vector<uint8_t> reference = DrawFull(perTap, variant);
    ASSERT_EQ(batched.size(), reference.size());
    EXPECT_EQ(batched, reference);
    // Each case blurs differently: a kernel that wrote nothing (or ignored its taps) would pass
    // the comparison above vacuously.
    for (const std::vector<uint8_t>& earlier : results) EXPECT_NE(batched, earlier);
    results.push_back(batched);
    std::vector<uint8_t> rgba8(static_cast<size_t>(kW) * kH * 4);
    for (UINT y = 0; y < kH; ++y) {
      for (UINT x = 0; x < kW; ++x) {
        const std::array<float, 4> p = Pixel(batched, kW, x, y);
        for (int ch = 0; ch < 4; ++ch) {
          rgba8[(static_cast<size_t>(y) * kW + x) * 4 + ch] =
              static_cast<uint8_t>(std::clamp(ch == 3 ? 1.0f : p[ch], 0.0f, 1.0f) * 255.0f + 0.5f);
        }
      }
    }
    testimage::WritePng("bokeh_level_taps_kind" + std::to_string(c.kind) + "_form" + std::to_string(c.form),
                        rgba8, kW, kH, 4);
  }
}

}  // namespace
