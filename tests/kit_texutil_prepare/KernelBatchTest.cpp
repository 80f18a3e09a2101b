// The texture-utility kernels that read their taps through the device's batched paths (span
// kernels, per-draw preparation, quad batches, tap sums), each held against the same kernel run
// quad by quad with every one of those paths hidden from it: the draws must give the same bytes.
// Random RGBA8 pictures in every register (two of them bilinear and mirrored, so taps cross the
// edges), random constants with the tap offsets a few texels long, and a vertex program that gives
// each varying its own coordinates, so that kernels reading several coordinate sets read different
// places.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "KernelDrawFixture.h"
#include "ProgramFixture.h"
#include "TestImage.h"
#include "texutil/HdrEncoding.h"
#include "texutil/TexUtilPrograms.h"

namespace {

// The library kernel the hidden draw runs; set before each such draw.
swprog::PixelKernel g_kernel = nullptr;

// The library's quad kernel with nothing batched or prepared: every sample a general call.
void HiddenQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  swprog::Resources resources = env.resources;
  resources.m_quadSamples = nullptr;
  resources.m_quadTapSums = nullptr;
  resources.m_levelQuadSamples = nullptr;
  resources.m_pointSpan = nullptr;
  resources.m_declarePointSpans = nullptr;
  resources.m_declareTapSums = nullptr;
  resources.m_prepared = nullptr;
  const swprog::Env own{env.variant, resources};
  g_kernel(own, in, out);
}
constexpr const char* kHiddenName = "test.ps.kernel_batch_hidden";

// Varying k is the texture coordinate moved a little further for each k, so the five sets differ.
constexpr testprog::InputDecl kInputs[] = {{"POSITION", 0, swprog::ComponentType::kFloat32, 4},
                                           {"TEXCOORD", 0, swprog::ComponentType::kFloat32, 4}};
constexpr swprog::ProgramDecl kSetsVertex{"test.vs.kernel_batch_sets", swprog::Stage::kVertex, kInputs, {}, {}, 5,
                                          0};
void SetsVertex(const swprog::Env&, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  for (int c = 0; c < 4; ++c) out.position[c] = in.attributes[0][c];
  for (int k = 0; k < 5; ++k) {
    out.varyings[k][0] = in.attributes[1][0] + 0.01f * static_cast<float>(k) / 7.0f;
    out.varyings[k][1] = in.attributes[1][1] - 0.02f * static_cast<float>(k) / 7.0f;
    out.varyings[k][2] = 0.0f;
    out.varyings[k][3] = 0.0f;
  }
}

struct KernelBatchTest : kerneldraw::KernelDrawTest<40, 24> {
  static constexpr UINT kTextures = 16;

  void SetUp() override {
    KernelDrawTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kHiddenName, &HiddenQuad));
    ASSERT_TRUE(d3d11sw::RegisterVertexKernel(kSetsVertex.kernel, &SetsVertex));
    const std::vector<uint8_t> vs = testprog::Blob(kSetsVertex);
    ASSERT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, &setsVertex), S_OK);
    context->VSSetShader(setsVertex.Get(), nullptr, 0);
    // Registers 0 and 1 bilinear and mirrored, the others bilinear and clamped, except 2 (point).
    BindSamplers({Sampler(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_MIRROR),
                  Sampler(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP),
                  Sampler(D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP)},
                 {0, 0, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    BindRandomPictures(kTextures, 7);
  }

  // Random words in every register: weights and blend pairs in [-1, 1), the HDR factors in
  // [0.5, 1.5) (their codes divide by some), tap offsets up to three texels.
  void UploadConstants(uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> signed1(-1.0f, 1.0f);
    std::vector<float> words = RandomWords(random, -1.0f, 1.0f);
    auto at = [&](swprog::Constant constant, uint32_t element) { return Word(words, constant, element); };
    RandomHdrFactors(words, random);
    for (uint32_t i = 0; i < 8; ++i) {
      float* v = at(swprog::Constant::afUV_TexCoordOffsetV16, i);
      v[0] = signed1(random) * 3.0f / kW;
      v[1] = signed1(random) * 3.0f / kH;
    }
    // The anti-aliasing's reach along the edge is a limit held between -x and x.
    at(swprog::Constant::afRGBA_Modulate, 0)[2] = 4.0f;
    for (uint32_t i = 0; i < 32; ++i) {
      float* p = at(swprog::Constant::afUV_TexCoordOffsetP32, i);
      p[0] = signed1(random) * 3.0f / kW;
      p[1] = signed1(random) * 3.0f / kH;
    }
    WriteConstants(words);
  }

  Com<ID3D11VertexShader> setsVertex;
};

using kerneldraw::ConvertingPair;

TEST_F(KernelBatchTest, BatchedKernelsGiveTheBytesOfTheirQuadByQuadSelves) {
  const uint32_t decoding = ConvertingPair(true), encoding = ConvertingPair(false);
  ASSERT_NE(decoding, 0u);
  ASSERT_NE(encoding, 0u);
  struct Case {
    const char* family;
    const char* kernel;
    swprog::Variant variant;
  };
  const Case cases[] = {
      // Level-pair composites: taps = s * 8 + t; options bit 1 masked, bit 0 the stored range.
      {"CompositeLevelPairs", "texutil.ps.CompositeLevelPairs", {3 * 8 + 7, 0, 2}},
      {"CompositeLevelPairs", "texutil.ps.CompositeLevelPairs", {3 * 8 + 7, 0, 3}},
      {"CompositeLevelPairs", "texutil.ps.CompositeLevelPairs", {4 * 8 + 2, 0, 0}},
      {"CompositeLevelPairs", "texutil.ps.CompositeLevelPairs", {2 * 8 + 5, 0, 1}},
      {"CompositeLevelPairs", "texutil.ps.CompositeLevelPairs", {7 * 8 + 0, 0, 2}},
      {"CompositeLevelPairs", "texutil.ps.CompositeLevelPairs", {1 * 8 + 1, decoding, 0}},
      // Multiply-add taps: one tap (the device's point rows), sums of a few taps and of many,
      // pairs that decode the source or encode the result.
      {"MadT1_Sn", "texutil.ps.MadT1_Sn", {1, 0, 0}},
      {"MadT1_Sn", "texutil.ps.MadT1_Sn", {4, 0, 0}},
      {"MadT1_Sn", "texutil.ps.MadT1_Sn", {13, 0, 0}},
      {"MadT1_Sn", "texutil.ps.MadT1_Sn", {1, encoding, 0}},
      {"MadT1_Sn", "texutil.ps.MadT1_Sn", {4, decoding, 0}},
      {"MadT1_Sn", "texutil.ps.MadT1_Sn", {9, encoding, 0}},
      {"MadScalarWeightT1_Sn", "texutil.ps.MadScalarWeightT1_Sn", {12, 0, 0}},
      {"MadScalarWeightT1_Sn", "texutil.ps.MadScalarWeightT1_Sn", {8, decoding, 0}},
      {"MadT2_Sn", "texutil.ps.MadT2_Sn", {5, 0, 0}},
      {"MadT2_Sn", "texutil.ps.MadT2_Sn", {3, encoding, 0}},
      // Sums of several textures at one coordinate set.
      {"MadTn", "texutil.ps.MadTn", {3, 0, 0}},
      {"MadTn", "texutil.ps.MadTn", {16, decoding, 0}},
      {"MadTn", "texutil.ps.MadTn", {5, encoding, 0}},
      // A channel of one texture into the alpha of another's colour.
      {"MadAlphaColorT2_Sn", "texutil.ps.MadAlphaColorT2_Sn", {1, 0, 2}},
      {"MadAlphaColorT2_Sn", "texutil.ps.MadAlphaColorT2_Sn", {1, encoding, 3}},
      // Four coordinate sets of one texture.
      {"TexCoordMadT1_Sn", "texutil.ps.TexCoordMadT1_Sn", {4, 0, 0}},
      {"TexCoordMadT1_Sn", "texutil.ps.TexCoordMadT1_Sn", {3, decoding, 0}},
      {"TexCoordMadT1_Sn", "texutil.ps.TexCoordMadT1_Sn", {4, encoding, 0}},
      // Quad kernels whose taps come in one batched call per texture.
      {"MedianFilter", "texutil.ps.MedianFilter", {1, 0, 0}},
      {"LayerMask", "texutil.ps.LayerMask", {13, 0, 0}},
      {"LayerMask", "texutil.ps.LayerMask", {25, encoding, 3}},
      {"LayerMaskMakeColor", "texutil.ps.LayerMaskMakeColor", {13, 0, 8 + 4 + 1}},
      {"LayerMaskMakeColor", "texutil.ps.LayerMaskMakeColor", {33, 0, 8 + 2}},
      {"LayerMaskMakeColor", "texutil.ps.LayerMaskMakeColor", {5, 0, 4}},
      {"DepthOfFieldFactors", "texutil.ps.DepthOfFieldFactors", {1, 0, 3}},
      {"DepthOfFieldFactors", "texutil.ps.DepthOfFieldFactors", {1, 0, 5}},
      {"Fxaa2", "texutil.ps.Fxaa2", {0, 0, 0}},
      {"Fxaa2", "texutil.ps.Fxaa2", {0, 0, 3}},
      // Tone mapping as a span: options dither and exposure; pre-matrix, simulated vignette and
      // gamma (the grain is on in both, its amounts being random).
      {"TonemapHDR", "texutil.ps.TonemapHDR", {0, 0, 2 + 16}},
      {"TonemapHDR", "texutil.ps.TonemapHDR", {0, 1, 1 + 8 + 64}},
  };
  std::vector<std::vector<uint8_t>> results;
  uint32_t seed = 40;
  for (const Case& c : cases) {
    const std::string what = std::string(c.kernel) + " taps " + std::to_string(c.variant.taps) + " pair " +
                             std::to_string(c.variant.hdrPair) + " options " + std::to_string(c.variant.options);
    SCOPED_TRACE(what);
    const swprog::ProgramDecl* family = FamilyNamed(c.family);
    const texutil::Kernel* kernel = KernelNamed(c.kernel);
    ASSERT_NE(family, nullptr);
    ASSERT_NE(kernel, nullptr);
    ASSERT_EQ(std::string(family->kernel), c.kernel);
    UploadConstants(++seed);
    const std::vector<uint8_t> batched = DrawFull(*family, c.variant);
    g_kernel = kernel->pixel;
    swprog::ProgramDecl hidden = *family;
    hidden.kernel = kHiddenName;
    const std::vector<uint8_t> reference = DrawFull(hidden, c.variant);
    ASSERT_EQ(batched.size(), reference.size());
    EXPECT_EQ(batched, reference);
    // A kernel that wrote nothing, or the same whatever its taps, would pass the comparison
    // above vacuously: every case draws a picture of its own, and not a flat one.
    for (const std::vector<uint8_t>& earlier : results) EXPECT_NE(batched, earlier);
    results.push_back(batched);
    EXPECT_NE(Pixel(batched, kW, 3, 5), Pixel(batched, kW, 30, 17));
    testimage::WriteFloatPng("kernel_batch_" + std::to_string(results.size()), batched, kW, kH);
  }
}

}  // namespace
