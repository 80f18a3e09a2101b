// The scatter sprite's pixel kernel (texutil.ps.ScatterCoc) works its four lanes at once. Held here
// against a lane-at-a-time reference of the same shading, kept frozen in this file: both run on the
// device over the same sprites (sizes from a few pixels to a few dozen, so the implicit levels of
// the mipped shape images differ, corners reaching past the disc), every form (picture, lens, lens
// with the lookup's blend; with and without the eclipse), and must give the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ProgramFixture.h"
#include "TestImage.h"
#include "texutil/TexUtilPrograms.h"

namespace {

using swprog::QuadCoords;
using swprog::QuadFloat4;

// The constants the sprite reads, by their places in the constant buffer.
const float* SpriteV(const swprog::Resources& r, uint32_t element) {
  const uint32_t offset = swprog::InfoOf(swprog::Constant::afUV_TexCoordOffsetV16).offset + element * 16;
  return reinterpret_cast<const float*>(r.Constants(0) + offset);
}
float SpriteBlend(const swprog::Resources& r) {
  return reinterpret_cast<const float*>(r.Constants(0) + swprog::InfoOf(swprog::Constant::afRGBA_Modulate).offset)[0];
}

// The lens shape's light, as the sprite measures it: the lookup at its 64 x 64 level times the
// optical intensity along the column, averaged over the square (0 outside the disc).
float ReferenceLensLight(const swprog::Resources& resources, float column, float blend, bool lerp) {
  constexpr int kSide = 64;
  constexpr float kStep = 2.0f / kSide;
  const float level[swprog::kLanes] = {1.0f, 1.0f, 1.0f, 1.0f};
  const float top[swprog::kLanes] = {};
  double sum = 0.0;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; x += swprog::kLanes) {
      QuadCoords square{}, radial{};
      float r[swprog::kLanes];
      for (int l = 0; l < swprog::kLanes; ++l) {
        const float cx = -1.0f + (static_cast<float>(x + l) + 0.5f) * kStep;
        const float cy = -1.0f + (static_cast<float>(y) + 0.5f) * kStep;
        square.u[l] = 0.5f + 0.5f * cx;
        square.v[l] = 0.5f + 0.5f * cy;
        r[l] = std::sqrt(cx * cx + cy * cy);
        radial.u[l] = column;
        radial.v[l] = 1.0f - std::min(r[l], 1.0f);
      }
      QuadFloat4 lookup{}, image{};
      resources.SampleLevel(1, 1, square, level, lookup);
      resources.SampleLevel(0, 0, radial, top, image);
      for (int l = 0; l < swprog::kLanes; ++l) {
        if (r[l] > 1.0f) continue;
        const float a = lookup.x[l];
        const float b = lerp ? lookup.y[l] : a;
        sum += static_cast<double>((a + (b - a) * blend) * image.x[l] * image.x[l]);
      }
    }
  }
  return static_cast<float>(sum / (kSide * kSide));
}

// The sprite's shading a lane at a time.
void ReferenceSpriteQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const swprog::Resources& res = env.resources;
  const float* V5 = SpriteV(res, 5);
  const float* V6 = SpriteV(res, 6);
  const float* V7 = SpriteV(res, 7);
  const float blend = SpriteBlend(res);
  const uint32_t options = env.variant.options;
  const uint32_t bits = options >= 32 ? (options - 32) % 4 : options % 8;
  const bool lerp = options >= 32;
  const bool lens = lerp || (bits & 4) != 0;
  const bool optics = (bits & 2) != 0, eclipse = (bits & 1) != 0;
  const QuadFloat4& corner = in.varyings[0];
  const QuadFloat4& light = in.varyings[1];
  QuadCoords square{}, radial{};
  float r[swprog::kLanes];
  uint32_t outside = 0;
  for (int l = 0; l < swprog::kLanes; ++l) {
    square.u[l] = 0.5f + 0.5f * corner.x[l];
    square.v[l] = 0.5f + 0.5f * corner.y[l];
    r[l] = std::sqrt(corner.x[l] * corner.x[l] + corner.y[l] * corner.y[l]);
    radial.u[l] = V5[3];
    radial.v[l] = 1.0f - std::min(r[l], 1.0f);
    outside |= r[l] > 1.0f ? 1u << l : 0u;
  }
  if (lens && outside == 15u) {
    out.discard = outside;
    return;
  }
  float shape[3][swprog::kLanes];
  float norm;
  if (lens) {
    QuadFloat4 image{}, lookup{};
    res.Sample(0, 0, radial, image);
    res.Sample(1, 1, square, lookup);
    for (int l = 0; l < swprog::kLanes; ++l) {
      const float a = lookup.x[l];
      const float b = lerp ? lookup.y[l] : a;
      const float outline = r[l] <= 1.0f ? a + (b - a) * blend : 0.0f;
      shape[0][l] = outline * image.x[l] * image.x[l];
      shape[1][l] = outline * image.y[l] * image.y[l];
      shape[2][l] = outline * image.z[l] * image.z[l];
    }
    const float measured = ReferenceLensLight(res, V5[3], blend, lerp);
    norm = measured > 0.0f && std::isfinite(measured) ? 1.0f / measured
                                                       : V7[0] * (0.87890625f * 0.87890625f / 0.7853982f);
  } else {
    QuadFloat4 picture{};
    // The picture at its full level: a coarser level's blurred outline, squared, loses light.
    const float top[swprog::kLanes] = {};
    res.SampleLevel(0, 0, square, top, picture);
    for (int l = 0; l < swprog::kLanes; ++l) {
      shape[0][l] = picture.x[l] * picture.x[l];
      shape[1][l] = picture.y[l] * picture.y[l];
      shape[2][l] = picture.z[l] * picture.z[l];
    }
    norm = V7[0];
  }
  if (optics && eclipse) {
    const float e = 0.5f * std::clamp(V6[3] * 500.0f, 0.0f, 1.0f);
    for (int l = 0; l < swprog::kLanes; ++l) {
      const float k = std::clamp((r[l] - e) * 10.0f + 0.5f, 0.0f, 1.0f);
      for (auto& channel : shape) channel[l] *= k;
    }
  }
  for (int l = 0; l < swprog::kLanes; ++l) {
    const float w = light.w[l] * norm;
    const float rgba[4] = {light.x[l] * norm * shape[0][l], light.y[l] * norm * shape[1][l],
                           light.z[l] * norm * shape[2][l],
                           w * (shape[0][l] + shape[1][l] + shape[2][l]) * (1.0f / 3.0f)};
    out.colors[0].x[l] = rgba[0];
    out.colors[0].y[l] = rgba[1];
    out.colors[0].z[l] = rgba[2];
    out.colors[0].w[l] = rgba[3];
    if (rgba[0] == 0.0f && rgba[1] == 0.0f && rgba[2] == 0.0f && rgba[3] == 0.0f) out.discard |= 1u << l;
  }
}
constexpr const char* kSpriteReferenceName = "test.ps.scatter_sprite_lanes_reference";

// Varying 0 the sprite's corner, running a little past the square (-1.3 .. 1.3) so that lanes fall
// outside the disc; varying 1 the sprite's light, changing across it.
constexpr testprog::InputDecl kSpriteInputs[] = {{"POSITION", 0, swprog::ComponentType::kFloat32, 4},
                                                 {"TEXCOORD", 0, swprog::ComponentType::kFloat32, 4}};
constexpr swprog::ProgramDecl kSpriteVertex{"test.vs.scatter_sprite_lanes", swprog::Stage::kVertex, kSpriteInputs,
                                            {}, {}, 2, 0};
void SpriteLanesVertex(const swprog::Env&, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  for (int c = 0; c < 4; ++c) out.position[c] = in.attributes[0][c];
  const float s = in.attributes[1][0], t = in.attributes[1][1];
  out.varyings[0][0] = s * 2.6f - 1.3f;
  out.varyings[0][1] = t * 2.6f - 1.3f;
  out.varyings[1][0] = 0.2f + 0.7f * s;
  out.varyings[1][1] = 0.9f - 0.5f * t;
  out.varyings[1][2] = 0.4f + 0.1f * s * t;
  out.varyings[1][3] = in.attributes[1][2];
}

struct ScatterSpriteLanesTest : DrawTest {
  static constexpr UINT kW = 96, kH = 64;

  void SetUp() override {
    DrawTest::SetUp();
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kSpriteReferenceName, &ReferenceSpriteQuad));
    ASSERT_TRUE(d3d11sw::RegisterVertexKernel(kSpriteVertex.kernel, &SpriteLanesVertex));
    const std::vector<uint8_t> vs = testprog::Blob(kSpriteVertex);
    ASSERT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, &spriteVertex), S_OK);
    context->VSSetShader(spriteVertex.Get(), nullptr, 0);
    const D3D11_BUFFER_DESC desc{swprog::kConstantBufferBytes, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0,
                                 0};
    ASSERT_EQ(device->CreateBuffer(&desc, nullptr, &constants), S_OK);
    ID3D11Buffer* buffers[] = {constants.Get()};
    context->PSSetConstantBuffers(0, 1, buffers);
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
    ID3D11SamplerState* bound[] = {sampler.Get(), sampler.Get(), sampler.Get()};
    context->PSSetSamplers(0, 3, bound);
    // The optical image (or picture), the lookup with the 4 x 4 level the lens key reads, and the
    // eclipse texture: random texels on every level.
    std::mt19937 random(11);
    const UINT sides[3] = {64, 128, 16};
    for (UINT slot = 0; slot < 3; ++slot) {
      UINT levels = 0;
      for (UINT s = sides[slot]; s > 0; s /= 2) ++levels;
      shapes[slot] = MakeTexture2D(sides[slot], sides[slot], DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE,
                                   D3D11_USAGE_DEFAULT, 0, 1, levels);
      for (UINT level = 0; level < levels; ++level) {
        const UINT side = sides[slot] >> level;
        std::vector<uint8_t> texels(static_cast<size_t>(side) * side * 4);
        for (uint8_t& t : texels) t = static_cast<uint8_t>(random());
        context->UpdateSubresource(shapes[slot].Get(), level, nullptr, texels.data(), side * 4, 0);
      }
      ASSERT_EQ(device->CreateShaderResourceView(shapes[slot].Get(), nullptr, &views[slot]), S_OK);
    }
    ID3D11ShaderResourceView* viewList[] = {views[0].Get(), views[1].Get(), views[2].Get()};
    context->PSSetShaderResources(0, 3, viewList);
  }

  // The column of the optical image, the eclipse's size, the picture's normalisation and the
  // lookup's blend.
  void UploadSpriteConstants(float column, float eclipse, float pictureNorm, float blend) {
    std::vector<float> words(swprog::kConstantBufferBytes / 4, 0.0f);
    auto at = [&](swprog::Constant constant, uint32_t element) {
      return &words[(swprog::InfoOf(constant).offset + element * 16) / 4];
    };
    at(swprog::Constant::afUV_TexCoordOffsetV16, 5)[3] = column;
    at(swprog::Constant::afUV_TexCoordOffsetV16, 6)[3] = eclipse;
    at(swprog::Constant::afUV_TexCoordOffsetV16, 7)[0] = pictureNorm;
    at(swprog::Constant::afUV_TexCoordOffsetV16, 7)[1] = 0.5f;
    at(swprog::Constant::afRGBA_Modulate, 0)[0] = blend;
    context->UpdateSubresource(constants.Get(), 0, nullptr, words.data(), 0, 0);
  }

  // Sprites of several sizes (square and stretched) over an RGBA32F target cleared to 0, with
  // blending off: what each lane writes or discards shows as it is.
  std::vector<uint8_t> DrawSprites(const char* kernel, const swprog::Variant& variant) {
    swprog::ProgramDecl program = *SpriteProgram();
    program.kernel = kernel;
    const std::vector<uint8_t> blob = testprog::Blob(program, variant);
    Com<ID3D11PixelShader> shader;
    EXPECT_EQ(device->CreatePixelShader(blob.data(), blob.size(), nullptr, &shader), S_OK);
    context->PSSetShader(shader.Get(), nullptr, 0);
    Com<ID3D11Texture2D> target = MakeTarget(kW, kH);
    const float clear[4] = {0, 0, 0, 0};
    context->ClearRenderTargetView(targetView.Get(), clear);
    struct Rect {
      float x0, y0, x1, y1, alpha;
    };
    const Rect rects[] = {{1, 1, 5, 5, 1.0f},       {7, 1.5f, 16, 10.5f, 0.5f}, {18, 0, 48, 30, 2.0f},
                          {50, 3, 95, 20, 0.75f},  {0, 32, 64, 63, 1.5f},      {66, 24, 79, 63, 0.25f},
                          {81, 40, 94.5f, 46, 3.0f}};
    std::vector<TestVertex> vertices;
    for (const Rect& r : rects) {
      const TestVertex a = At(r.x0, r.y0, kW, kH, {0, 0, r.alpha, 0}), b = At(r.x1, r.y0, kW, kH, {1, 0, r.alpha, 0}),
                       c = At(r.x0, r.y1, kW, kH, {0, 1, r.alpha, 0}), d = At(r.x1, r.y1, kW, kH, {1, 1, r.alpha, 0});
      vertices.insert(vertices.end(), {a, b, c, b, d, c});
    }
    Draw(vertices);
    return ReadBack(target.Get());
  }

  static const swprog::ProgramDecl* SpriteProgram() {
    for (const texutil::Family& f : texutil::Families()) {
      if (std::string(f.name) == "ScatterCoc") return &f.pixel;
    }
    return nullptr;
  }

  Com<ID3D11VertexShader> spriteVertex;
  Com<ID3D11Buffer> constants;
  Com<ID3D11SamplerState> sampler;
  Com<ID3D11Texture2D> shapes[3];
  Com<ID3D11ShaderResourceView> views[3];
};

TEST_F(ScatterSpriteLanesTest, EveryFormGivesTheBytesOfTheLaneAtATimeShading) {
  ASSERT_NE(SpriteProgram(), nullptr);
  struct Case {
    uint32_t options;
    float column, eclipse, pictureNorm, blend;
  };
  // Options: picture forms 0 .. 3 (bit 1 the eclipse texture bound, bit 0 the eclipse on), lens
  // forms 4 .. 7, lens forms with the lookup's blend 32 .. 35.
  const Case cases[] = {
      {0, 0.3f, 0.0f, 1.7f, 0.0f},      {3, 0.3f, 0.0006f, 0.9f, 0.0f}, {4, 0.25f, 0.0f, 1.0f, 0.4f},
      {6, 0.6f, 0.0008f, 1.0f, 0.0f},   {7, 0.6f, 0.0008f, 1.0f, 0.7f}, {32, 0.1f, 0.0f, 1.0f, 0.35f},
      {35, 0.9f, 0.0012f, 1.0f, -0.5f}, {33, 0.5f, 0.0004f, 1.0f, 1.0f},
  };
  std::vector<std::vector<uint8_t>> results;
  for (const Case& c : cases) {
    SCOPED_TRACE("options " + std::to_string(c.options) + " blend " + std::to_string(c.blend));
    UploadSpriteConstants(c.column, c.eclipse, c.pictureNorm, c.blend);
    const swprog::Variant variant{0, 0, c.options};
    const std::vector<uint8_t> lanes = DrawSprites("texutil.ps.ScatterCoc", variant);
    const std::vector<uint8_t> reference = DrawSprites(kSpriteReferenceName, variant);
    ASSERT_EQ(lanes.size(), reference.size());
    EXPECT_EQ(lanes, reference);
    // Each case must shade its own picture (a kernel that wrote nothing would pass vacuously), with
    // lit pixels and, in the lens forms, discarded corners.
    for (const std::vector<uint8_t>& earlier : results) EXPECT_NE(lanes, earlier);
    results.push_back(lanes);
    size_t lit = 0, dark = 0;
    for (UINT y = 0; y < kH; ++y) {
      for (UINT x = 0; x < kW; ++x) (Pixel(lanes, kW, x, y)[0] > 0.0f ? lit : dark) += 1;
    }
    EXPECT_GT(lit, 1000u);
    EXPECT_GT(dark, 500u);
    testimage::WriteFloatPng("scatter_sprite_lanes_" + std::to_string(c.options), lanes, kW, kH, 0.5f);
  }
}

}  // namespace
