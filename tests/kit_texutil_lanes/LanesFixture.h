// Full-target draws of the texture utilities' pixel families over random RGBA8 pictures and random
// constants, for holding a kernel against a frozen lane-at-a-time reference of itself registered
// under a name of its own: both draws must give the same bytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "KernelDrawFixture.h"
#include "ProgramFixture.h"
#include "TestImage.h"
#include "texutil/HdrEncoding.h"
#include "texutil/TexUtilPrograms.h"

namespace laneskit {

// Varying k is the texture coordinate moved a little further for each k, so the sets differ.
constexpr testprog::InputDecl kInputs[] = {{"POSITION", 0, swprog::ComponentType::kFloat32, 4},
                                           {"TEXCOORD", 0, swprog::ComponentType::kFloat32, 4}};
constexpr swprog::ProgramDecl kSetsVertex{"test.vs.lanes_sets", swprog::Stage::kVertex, kInputs, {}, {}, 5, 0};
inline void SetsVertex(const swprog::Env&, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  for (int c = 0; c < 4; ++c) out.position[c] = in.attributes[0][c];
  for (int k = 0; k < 5; ++k) {
    out.varyings[k][0] = in.attributes[1][0] + 0.013f * static_cast<float>(k);
    out.varyings[k][1] = in.attributes[1][1] - 0.021f * static_cast<float>(k);
    out.varyings[k][2] = 0.0f;
    out.varyings[k][3] = 0.0f;
  }
}

using kerneldraw::ConvertingPair;

struct LanesTest : kerneldraw::KernelDrawTest<48, 32> {
  static constexpr UINT kTextures = 8;

  void SetUp() override {
    KernelDrawTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterVertexKernel(kSetsVertex.kernel, &SetsVertex));
    const std::vector<uint8_t> vs = testprog::Blob(kSetsVertex);
    ASSERT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, &setsVertex), S_OK);
    context->VSSetShader(setsVertex.Get(), nullptr, 0);
    // Register 0 point-sampled and clamped, 1 bilinear and mirrored, the others bilinear and clamped.
    BindSamplers({Sampler(D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP),
                  Sampler(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_MIRROR),
                  Sampler(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP)},
                 {0, 1, 2, 2, 2, 2, 2, 2});
    BindRandomPictures(kTextures, 5);
  }

  // Every word of the constant buffer random in [-1, 1), then the HDR factors in [0.5, 1.5);
  // `shape` then sets what a kernel needs in range.
  template <class Shape>
  void UploadConstants(uint32_t seed, Shape shape) {
    std::mt19937 random(seed);
    std::vector<float> words = RandomWords(random, -1.0f, 1.0f);
    auto at = [&](swprog::Constant constant, uint32_t element) { return Word(words, constant, element); };
    RandomHdrFactors(words, random);
    shape(at, random);
    WriteConstants(words);
  }

  // The family's program with its kernel named `kernel` in use; false (and a failure) if the kit has
  // no such family.
  bool UseFamily(const char* family, const char* kernel, const swprog::Variant& variant) {
    const swprog::ProgramDecl* decl = FamilyNamed(family);
    EXPECT_NE(decl, nullptr) << family;
    if (decl == nullptr) return false;
    swprog::ProgramDecl program = *decl;
    program.kernel = kernel;
    UseProgram(program, variant);
    return true;
  }

  // The whole RGBA32F target covered by two triangles, texture coordinates 0..1 across it; the
  // family's program with its kernel named `kernel`.
  std::vector<uint8_t> DrawFamily(const char* family, const char* kernel, const swprog::Variant& variant) {
    if (!UseFamily(family, kernel, variant)) return {};
    return DrawTriangles(kW, kH, {{0, 0}, {kW, 0}, {0, kH}, {kW, 0}, {kW, kH}, {0, kH}});
  }

  // A picture of an RGBA32F result under the build folder (colour halved into 0..1, alpha opaque).
  static void WriteResult(const std::string& name, const std::vector<uint8_t>& result) {
    testimage::WriteFloatPng(name, result, kW, kH, 0.5f);
  }

  Com<ID3D11VertexShader> setsVertex;
};

}  // namespace laneskit
