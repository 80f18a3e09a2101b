// The image-based bokeh blur's taps through the batched sampling at level 0, held against the same
// kernel sampling tap by tap (the device's batch hidden from it): the same bytes for every kind and
// form, with the frame's formats (RGBA8 source and mask, the source mirrored at the edges, the mask
// point-sampled) and tap counts on both sides of the kernel's batch of 32.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

struct BokehLevelTaps : DrawTest {
  static constexpr UINT kW = 40, kH = 24;

  void SetUp() override {
    DrawTest::SetUp();
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    for (const texutil::Kernel& k : texutil::Kernels()) {
      if (k.name != nullptr && std::string(k.name) == "texutil.ps.BokehBlur") g_bokeh = k.pixel;
    }
    ASSERT_NE(g_bokeh, nullptr);
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kPerTapName, &BokehPerTap));
    for (const texutil::Family& f : texutil::Families()) {
      if (std::string(f.name) == "BokehBlur") decl = &f.pixel;
    }
    ASSERT_NE(decl, nullptr);
    const D3D11_BUFFER_DESC desc{swprog::kConstantBufferBytes, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0,
                                 0};
    ASSERT_EQ(device->CreateBuffer(&desc, nullptr, &constants), S_OK);
    ID3D11Buffer* buffers[] = {constants.Get()};
    context->PSSetConstantBuffers(0, 1, buffers);
    // As the kit binds them: the source bilinear and mirrored, the mask point-sampled, the bokeh
    // pictures bilinear and clamped.
    const D3D11_SAMPLER_DESC mirror = Sampler(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_MIRROR);
    const D3D11_SAMPLER_DESC point = Sampler(D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP);
    const D3D11_SAMPLER_DESC clamp = Sampler(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP);
    ASSERT_EQ(device->CreateSamplerState(&mirror, &samplers[0]), S_OK);
    ASSERT_EQ(device->CreateSamplerState(&point, &samplers[1]), S_OK);
    ASSERT_EQ(device->CreateSamplerState(&clamp, &samplers[2]), S_OK);
    ID3D11SamplerState* bound[] = {samplers[0].Get(), samplers[1].Get(), samplers[2].Get(), samplers[2].Get()};
    context->PSSetSamplers(0, 4, bound);
  }

  static D3D11_SAMPLER_DESC Sampler(D3D11_FILTER filter, D3D11_TEXTURE_ADDRESS_MODE mode) {
    return {filter, mode, mode, mode, 0, 1, D3D11_COMPARISON_NEVER, {0, 0, 0, 0}, 0, D3D11_FLOAT32_MAX};
  }

  // Random RGBA8 texels at shader-resource register `slot`.
  void BindPicture(UINT slot, UINT width, UINT height, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> texels(static_cast<size_t>(width) * height * 4);
    for (uint8_t& t : texels) t = static_cast<uint8_t>(random());
    pictures[slot] = MakeTexture2D(width, height, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
    context->UpdateSubresource(pictures[slot].Get(), 0, nullptr, texels.data(), width * 4, 0);
    views[slot].Reset();
    ASSERT_EQ(device->CreateShaderResourceView(pictures[slot].Get(), nullptr, &views[slot]), S_OK);
    ID3D11ShaderResourceView* bound[] = {views[slot].Get()};
    context->PSSetShaderResources(slot, 1, bound);
  }

  // The whole RGBA32F target covered by two triangles, texture coordinates 0..1 across it and the
  // screen place (-1..1) in varying 2 for the optical forms.
  std::vector<uint8_t> DrawFull(const swprog::ProgramDecl& program, const swprog::Variant& variant) {
    const std::vector<uint8_t> blob = testprog::Blob(program, variant);
    Com<ID3D11PixelShader> shader;
    EXPECT_EQ(device->CreatePixelShader(blob.data(), blob.size(), nullptr, &shader), S_OK);
    context->PSSetShader(shader.Get(), nullptr, 0);
    Com<ID3D11Texture2D> target = MakeTarget(kW, kH);
    const TestVertex a = At(0, 0, kW, kH, {0, 0, 0, 0}), b = At(kW, 0, kW, kH, {1, 0, 0, 0}),
                     c = At(0, kH, kW, kH, {0, 1, 0, 0}), d = At(kW, kH, kW, kH, {1, 1, 0, 0});
    Draw({a, b, c, b, d, c});
    return ReadBack(target.Get());
  }

  // Random words in every register, the radius scale, its limits and the tap vectors set so that
  // the taps reach a few texels, past the edges from the pixels near them.
  void UploadConstants(uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), signed1(-1.0f, 1.0f);
    std::vector<float> words(swprog::kConstantBufferBytes / 4);
    for (float& w : words) w = unit(random);
    auto at = [&](swprog::Constant constant, uint32_t element) {
      return &words[(swprog::InfoOf(constant).offset + element * 16) / 4];
    };
    at(swprog::Constant::afRGBA_Offset, 0)[0] = 0.15f;
    at(swprog::Constant::afRGBA_Modulate, 0)[0] = 0.25f;
    at(swprog::Constant::afRGBA_Modulate, 0)[3] = 0.03f;
    for (uint32_t i = 0; i < 91; ++i) {
      float* tap = at(swprog::Constant::afUV_TexCoordOffsetP32, i);
      tap[0] = signed1(random);
      tap[1] = signed1(random);
    }
    context->UpdateSubresource(constants.Get(), 0, nullptr, words.data(), 0, 0);
  }

  const swprog::ProgramDecl* decl = nullptr;
  Com<ID3D11Buffer> constants;
  Com<ID3D11SamplerState> samplers[3];
  Com<ID3D11Texture2D> pictures[4];
  Com<ID3D11ShaderResourceView> views[4];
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
