// Draws of the texture utilities' kernels on the software device: the kit's kernels registered, one
// constant buffer at pixel slot 0 (the test writes its words), sampler states bound by register,
// pictures bound by register, and a program drawn over the whole w x h RGBA32F target or over
// triangles given in pixels, read back as bytes.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "ProgramFixture.h"
#include "texutil/HdrEncoding.h"
#include "texutil/TexUtilPrograms.h"

namespace kerneldraw {

// A pair whose source decodes and whose destination does not encode (or the other way round).
inline uint32_t ConvertingPair(bool source) {
  for (uint32_t pair = 1; pair < texutil::kHdrPairCount; ++pair) {
    const texutil::HdrEncoding s = texutil::PairSource(pair), d = texutil::PairDestination(pair);
    const bool decodes = s != texutil::HdrEncoding::kNone && s != texutil::HdrEncoding::kRGB &&
                         s != texutil::HdrEncoding::kRGBFAST;
    const bool encodes = d != texutil::HdrEncoding::kNone && d != texutil::HdrEncoding::kRGB &&
                         d != texutil::HdrEncoding::kRGBFAST && d != texutil::HdrEncoding::kALPHA;
    if (source ? decodes && !encodes : encodes && !decodes) return pair;
  }
  return 0;
}

template <UINT W, UINT H>
struct KernelDrawTest : DrawTest {
  static constexpr UINT kW = W, kH = H;

  void SetUp() override {
    DrawTest::SetUp();
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    const D3D11_BUFFER_DESC desc{swprog::kConstantBufferBytes, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0,
                                 0};
    ASSERT_EQ(device->CreateBuffer(&desc, nullptr, &constants), S_OK);
    ID3D11Buffer* buffers[] = {constants.Get()};
    context->PSSetConstantBuffers(0, 1, buffers);
  }

  static D3D11_SAMPLER_DESC Sampler(D3D11_FILTER filter, D3D11_TEXTURE_ADDRESS_MODE mode) {
    return {filter, mode, mode, mode, 0, 1, D3D11_COMPARISON_NEVER, {0, 0, 0, 0}, 0, D3D11_FLOAT32_MAX};
  }

  // One state per entry of `states` (samplers[k]); register i bound to the state `registers[i]`.
  void BindSamplers(const std::vector<D3D11_SAMPLER_DESC>& states, const std::vector<UINT>& registers) {
    ASSERT_LE(states.size(), std::size(samplers));
    for (size_t k = 0; k < states.size(); ++k) {
      samplers[k].Reset();
      ASSERT_EQ(device->CreateSamplerState(&states[k], &samplers[k]), S_OK);
    }
    std::vector<ID3D11SamplerState*> bound;
    for (const UINT k : registers) bound.push_back(samplers[k].Get());
    context->PSSetSamplers(0, static_cast<UINT>(bound.size()), bound.data());
  }

  // `texels` (rows `rowBytes` apart) as a new picture bound at shader-resource register `slot`.
  void BindTexels(UINT slot, UINT width, UINT height, DXGI_FORMAT format, const void* texels, UINT rowBytes) {
    ASSERT_LT(slot, std::size(pictures));
    pictures[slot] = MakeTexture2D(width, height, format, D3D11_BIND_SHADER_RESOURCE);
    context->UpdateSubresource(pictures[slot].Get(), 0, nullptr, texels, rowBytes, 0);
    views[slot].Reset();
    ASSERT_EQ(device->CreateShaderResourceView(pictures[slot].Get(), nullptr, &views[slot]), S_OK);
    ID3D11ShaderResourceView* bound[] = {views[slot].Get()};
    context->PSSetShaderResources(slot, 1, bound);
  }

  // Every word of a constant buffer random in [lo, hi).
  static std::vector<float> RandomWords(std::mt19937& random, float lo, float hi) {
    std::uniform_real_distribution<float> value(lo, hi);
    std::vector<float> words(swprog::kConstantBufferBytes / 4);
    for (float& w : words) w = value(random);
    return words;
  }
  // The first word of element `element` of `constant` in a constant buffer's words.
  static float* Word(std::vector<float>& words, swprog::Constant constant, uint32_t element) {
    return &words[(swprog::InfoOf(constant).offset + element * 16) / 4];
  }
  // The HDR factors random in [0.5, 1.5) (their codes divide by some).
  static void RandomHdrFactors(std::vector<float>& words, std::mt19937& random) {
    std::uniform_real_distribution<float> factor(0.5f, 1.5f);
    for (const swprog::Constant k : {swprog::Constant::fParam_HDRFormatFactor_LOGRGB,
                                     swprog::Constant::fParam_HDRFormatFactor_REINHARDRGB,
                                     swprog::Constant::fParam_HDRFormatFactor_RGBALUM}) {
      for (int i = 0; i < 4; ++i) Word(words, k, 0)[i] = factor(random);
    }
  }
  void WriteConstants(const std::vector<float>& words) {
    context->UpdateSubresource(constants.Get(), 0, nullptr, words.data(), 0, 0);
  }

  // Random RGBA8 texels, kW x kH, at registers 0 to count - 1, from one generator in register order.
  void BindRandomPictures(UINT count, uint32_t seed) {
    std::mt19937 random(seed);
    for (UINT slot = 0; slot < count; ++slot) {
      std::vector<uint8_t> texels(static_cast<size_t>(kW) * kH * 4);
      for (uint8_t& t : texels) t = static_cast<uint8_t>(random());
      BindTexels(slot, kW, kH, DXGI_FORMAT_R8G8B8A8_UNORM, texels.data(), kW * 4);
    }
  }

  static const texutil::Kernel* KernelNamed(const std::string& name) {
    for (const texutil::Kernel& k : texutil::Kernels()) {
      if (k.name != nullptr && name == k.name) return &k;
    }
    return nullptr;
  }
  static const swprog::ProgramDecl* FamilyNamed(const std::string& name) {
    for (const texutil::Family& f : texutil::Families()) {
      if (name == f.name) return &f.pixel;
    }
    return nullptr;
  }

  void UseProgram(const swprog::ProgramDecl& program, const swprog::Variant& variant) {
    const std::vector<uint8_t> blob = testprog::Blob(program, variant);
    pixelShader.Reset();
    EXPECT_EQ(device->CreatePixelShader(blob.data(), blob.size(), nullptr, &pixelShader), S_OK);
    context->PSSetShader(pixelShader.Get(), nullptr, 0);
  }

  // Triangles given in pixels on a cleared w x h RGBA32F target, texture coordinates the place
  // (0..1 across the target), drawn with the program in use.
  std::vector<uint8_t> DrawTriangles(UINT w, UINT h, const std::vector<std::array<float, 2>>& corners) {
    Com<ID3D11Texture2D> target = MakeTarget(w, h);
    std::vector<TestVertex> vertices;
    for (const std::array<float, 2>& p : corners) {
      vertices.push_back(At(p[0], p[1], w, h, {p[0] / static_cast<float>(w), p[1] / static_cast<float>(h), 0, 0}));
    }
    Draw(vertices);
    return ReadBack(target.Get());
  }

  // The whole target covered by two triangles, texture coordinates 0..1 across it.
  std::vector<uint8_t> DrawFull(const swprog::ProgramDecl& program, const swprog::Variant& variant, UINT w = kW,
                                UINT h = kH) {
    UseProgram(program, variant);
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    return DrawTriangles(w, h, {{0, 0}, {fw, 0}, {0, fh}, {fw, 0}, {fw, fh}, {0, fh}});
  }

  Com<ID3D11Buffer> constants;
  Com<ID3D11SamplerState> samplers[4];
  Com<ID3D11Texture2D> pictures[16];
  Com<ID3D11ShaderResourceView> views[16];
};

}  // namespace kerneldraw
