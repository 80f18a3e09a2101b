// A lens-shaped scatter sprite divides by the light of the shape it draws, measured from the
// textures the draw binds. That measurement must come from this draw alone: a draw gives the same
// bytes whatever its thread drew before and at any device thread count.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ProgramFixture.h"
#include "TestImage.h"
#include "texutil/TexUtilPrograms.h"

namespace {

// Varying 0 the sprite's corner (-1 .. 1 over the rectangle), varying 1 its light.
constexpr testprog::InputDecl kInputs[] = {{"POSITION", 0, swprog::ComponentType::kFloat32, 4},
                                           {"TEXCOORD", 0, swprog::ComponentType::kFloat32, 4}};
constexpr swprog::ProgramDecl kVertex{"test.vs.scatter_sprite_measure", swprog::Stage::kVertex, kInputs, {}, {}, 2, 0};
void SpriteVertex(const swprog::Env&, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  for (int c = 0; c < 4; ++c) out.position[c] = in.attributes[0][c];
  out.varyings[0][0] = in.attributes[1][0] * 2.0f - 1.0f;
  out.varyings[0][1] = in.attributes[1][1] * 2.0f - 1.0f;
  out.varyings[1][0] = out.varyings[1][1] = out.varyings[1][2] = out.varyings[1][3] = 1.0f;
}

struct ScatterSpriteMeasureTest : DrawTest {
  static constexpr UINT kW = 48, kH = 48;

  void SetUp() override {
    DrawTest::SetUp();
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    ASSERT_TRUE(d3d11sw::RegisterVertexKernel(kVertex.kernel, &SpriteVertex));
    const std::vector<uint8_t> vs = testprog::Blob(kVertex);
    ASSERT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, &vertex), S_OK);
    context->VSSetShader(vertex.Get(), nullptr, 0);
    const D3D11_BUFFER_DESC desc{swprog::kConstantBufferBytes, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0,
                                 0};
    ASSERT_EQ(device->CreateBuffer(&desc, nullptr, &constants), S_OK);
    ID3D11Buffer* buffers[] = {constants.Get()};
    context->PSSetConstantBuffers(0, 1, buffers);
    // The lens form with no optics: column, normalisation estimate and lookup value fixed.
    std::vector<float> words(swprog::kConstantBufferBytes / 4, 0.0f);
    auto at = [&](swprog::Constant constant, uint32_t element) {
      return &words[(swprog::InfoOf(constant).offset + element * 16) / 4];
    };
    at(swprog::Constant::afUV_TexCoordOffsetV16, 5)[3] = 0.5f;
    at(swprog::Constant::afUV_TexCoordOffsetV16, 7)[0] = 1.0f;
    at(swprog::Constant::afUV_TexCoordOffsetV16, 7)[1] = 0.5f;
    context->UpdateSubresource(constants.Get(), 0, nullptr, words.data(), 0, 0);
    const D3D11_SAMPLER_DESC trilinear{D3D11_FILTER_MIN_MAG_MIP_LINEAR,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       0,
                                       1,
                                       D3D11_COMPARISON_NEVER,
                                       {0, 0, 0, 0},
                                       0,
                                       D3D11_FLOAT32_MAX};
    ASSERT_EQ(device->CreateSamplerState(&trilinear, &sampler), S_OK);
    ID3D11SamplerState* bound[] = {sampler.Get(), sampler.Get()};
    context->PSSetSamplers(0, 2, bound);
    // Two optical images of even intensity, one bright and one dim, and two lookups of random
    // texels that agree on their 4 x 4 level and differ everywhere else.
    bright = Image(255);
    dim = Image(128);
    std::mt19937 random(5);
    std::vector<std::vector<uint8_t>> levels;
    for (UINT side = 128; side > 0; side /= 2) {
      std::vector<uint8_t> texels(static_cast<size_t>(side) * side * 4);
      for (uint8_t& t : texels) t = static_cast<uint8_t>(64 + random() % 192);
      levels.push_back(texels);
    }
    lookups[0] = Lookup(levels);
    for (size_t level = 0; level < levels.size(); ++level) {
      if (level == 5) continue;
      for (uint8_t& t : levels[level]) t = static_cast<uint8_t>(255 - t / 2);
    }
    lookups[1] = Lookup(levels);
    const std::vector<uint8_t> blob = testprog::Blob(*SpriteProgram(), swprog::Variant{0, 0, 4});
    ASSERT_EQ(device->CreatePixelShader(blob.data(), blob.size(), nullptr, &pixel), S_OK);
    context->PSSetShader(pixel.Get(), nullptr, 0);
  }

  Com<ID3D11ShaderResourceView> Image(uint8_t value) {
    std::vector<uint8_t> texels(64 * 64 * 4, value);
    Com<ID3D11Texture2D> texture =
        MakeTexture2D(64, 64, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, 1, 1);
    context->UpdateSubresource(texture.Get(), 0, nullptr, texels.data(), 64 * 4, 0);
    Com<ID3D11ShaderResourceView> view;
    EXPECT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
    return view;
  }

  Com<ID3D11ShaderResourceView> Lookup(const std::vector<std::vector<uint8_t>>& levels) {
    Com<ID3D11Texture2D> texture = MakeTexture2D(128, 128, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE,
                                                 D3D11_USAGE_DEFAULT, 0, 1, static_cast<UINT>(levels.size()));
    for (size_t level = 0; level < levels.size(); ++level) {
      context->UpdateSubresource(texture.Get(), static_cast<UINT>(level), nullptr, levels[level].data(),
                                 (128u >> level) * 4, 0);
    }
    Com<ID3D11ShaderResourceView> view;
    EXPECT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
    return view;
  }

  static const swprog::ProgramDecl* SpriteProgram() {
    for (const texutil::Family& f : texutil::Families()) {
      if (std::string(f.name) == "ScatterCoc") return &f.pixel;
    }
    return nullptr;
  }

  // One sprite over most of an RGBA32F target cleared to 0, blending off.
  std::vector<uint8_t> DrawSprite(ID3D11ShaderResourceView* image, ID3D11ShaderResourceView* lookup) {
    ID3D11ShaderResourceView* views[] = {image, lookup};
    context->PSSetShaderResources(0, 2, views);
    Com<ID3D11Texture2D> target = MakeTarget(kW, kH);
    const float clear[4] = {0, 0, 0, 0};
    context->ClearRenderTargetView(targetView.Get(), clear);
    const TestVertex a = At(2, 2, kW, kH, {0, 0, 0, 0}), b = At(46, 2, kW, kH, {1, 0, 0, 0}),
                     c = At(2, 46, kW, kH, {0, 1, 0, 0}), d = At(46, 46, kW, kH, {1, 1, 0, 0});
    Draw({a, b, c, b, d, c});
    ID3D11ShaderResourceView* none[] = {nullptr, nullptr};
    context->PSSetShaderResources(0, 2, none);
    return ReadBack(target.Get());
  }

  Com<ID3D11VertexShader> vertex;
  Com<ID3D11PixelShader> pixel;
  Com<ID3D11Buffer> constants;
  Com<ID3D11SamplerState> sampler;
  Com<ID3D11ShaderResourceView> bright, dim, lookups[2];
};

TEST_F(ScatterSpriteMeasureTest, DrawGivesItsOwnBytesWhateverItsThreadDrewBefore) {
  ASSERT_NE(SpriteProgram(), nullptr);
  std::vector<uint8_t> first;
  for (const UINT threads : {1u, 4u, 1u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    aids->SetThreadCount(threads);
    // Each pair of draws ends with the same draw; only what came before it differs: another optical
    // image, another lookup that shares the coarse level, or the same draw.
    DrawSprite(dim.Get(), lookups[1].Get());
    const std::vector<uint8_t> afterOtherLookup = DrawSprite(dim.Get(), lookups[0].Get());
    DrawSprite(bright.Get(), lookups[0].Get());
    const std::vector<uint8_t> afterBright = DrawSprite(dim.Get(), lookups[0].Get());
    const std::vector<uint8_t> again = DrawSprite(dim.Get(), lookups[0].Get());
    EXPECT_EQ(afterBright, afterOtherLookup);
    EXPECT_EQ(again, afterOtherLookup);
    if (first.empty()) first = again;
    EXPECT_EQ(again, first);
  }
  // An even optical image scales the shape and its measured light alike: dim and bright images
  // draw the same sprite within rounding, one whose pixels carry the light of one texel (1).
  aids->SetThreadCount(1);
  const std::vector<uint8_t> brightSprite = DrawSprite(bright.Get(), lookups[0].Get());
  double dimSum = 0.0, brightSum = 0.0;
  size_t lit = 0;
  for (UINT y = 0; y < kH; ++y) {
    for (UINT x = 0; x < kW; ++x) {
      const float d = Pixel(first, kW, x, y)[0], b = Pixel(brightSprite, kW, x, y)[0];
      EXPECT_NEAR(d, b, 1e-4f * b + 1e-9f) << x << ", " << y;
      dimSum += d;
      brightSum += b;
      lit += d > 0.0f ? 1 : 0;
    }
  }
  EXPECT_GT(lit, 1000u);
  // The sprite spans 44 x 44 pixels; the kernel spreads a light of 1 per pixel of its square.
  EXPECT_NEAR(dimSum / (44.0 * 44.0), 1.0, 0.03);
  EXPECT_NEAR(brightSum / (44.0 * 44.0), 1.0, 0.03);
  testimage::WriteFloatPng("scatter_sprite_measure", first, kW, kH, 0.5f);
}

}  // namespace
