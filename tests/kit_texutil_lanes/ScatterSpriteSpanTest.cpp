// The scatter sprite's pixel kernel (texutil.ps.ScatterCoc) shades spans of up to eight quads: the
// quads wholly beyond the disc's rim are set aside before any sampling, and the others' samples
// are asked for in one call per texture. Held here against the library's quad kernel registered
// alone (the device then shades and writes one quad at a time): many small sprites, turned so that
// their quads straddle the rim at every angle, with light that is sometimes infinite, NaN or
// negative, drawn into a float target (every lane's value and discard shows) and additively
// blended into an RGBA8 target (as the scatter draws), at every register width the processor has
// and on one and three device threads. Both must give the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ProgramFixture.h"
#include "SwSimd.h"
#include "texutil/TexUtilPrograms.h"

namespace scatter_sprite_span_test {

constexpr const char* kQuadOnly = "test.ps.scatter_sprite_quads_only";

// Attribute 1: (corner x, corner y, light scale, light kind). The corner runs past the square so
// that lanes fall beyond the disc; the kinds give infinite, NaN and negative light.
constexpr testprog::InputDecl kInputs[] = {{"POSITION", 0, swprog::ComponentType::kFloat32, 4},
                                           {"TEXCOORD", 0, swprog::ComponentType::kFloat32, 4}};
constexpr swprog::ProgramDecl kVertexDecl{"test.vs.scatter_sprite_span", swprog::Stage::kVertex, kInputs, {}, {}, 2,
                                          0};
void SpriteVertex(const swprog::Env&, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  for (int c = 0; c < 4; ++c) out.position[c] = in.attributes[0][c];
  const float cx = in.attributes[1][0], cy = in.attributes[1][1], scale = in.attributes[1][2];
  const int kind = static_cast<int>(in.attributes[1][3]);
  out.varyings[0][0] = cx;
  out.varyings[0][1] = cy;
  out.varyings[0][2] = 0.0f;
  out.varyings[0][3] = 0.0f;
  float light[4] = {scale * (0.6f + 0.3f * cx), scale * (0.5f - 0.2f * cy), scale * 0.7f, scale};
  if (kind == 1) light[0] = std::numeric_limits<float>::infinity();
  if (kind == 2) light[1] = std::numeric_limits<float>::quiet_NaN();
  if (kind == 3) light[2] = -light[2];
  for (int c = 0; c < 4; ++c) out.varyings[1][c] = light[c];
}

struct ScatterSpriteSpanTest : DrawTest {
  static constexpr UINT kW = 80, kH = 56;

  void SetUp() override {
    DrawTest::SetUp();
    threadsBefore = aids->GetThreadCount();
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    const texutil::Kernel* library = nullptr;
    for (const texutil::Kernel& k : texutil::Kernels()) {
      if (std::string(k.name) == "texutil.ps.ScatterCoc") library = &k;
    }
    ASSERT_NE(library, nullptr);
    ASSERT_NE(library->span, nullptr);
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kQuadOnly, library->pixel));
    ASSERT_TRUE(d3d11sw::RegisterVertexKernel(kVertexDecl.kernel, &SpriteVertex));
    const std::vector<uint8_t> vs = testprog::Blob(kVertexDecl);
    ASSERT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, &vertexShader), S_OK);
    context->VSSetShader(vertexShader.Get(), nullptr, 0);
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
    // The optical image (or picture) taller than wide, the lookup with the 4 x 4 level its key
    // reads, and the eclipse texture: random texels on every level.
    std::mt19937 random(23);
    const UINT widths[3] = {32, 128, 16}, heights[3] = {64, 128, 16};
    for (UINT slot = 0; slot < 3; ++slot) {
      UINT levels = 0;
      for (UINT s = std::max(widths[slot], heights[slot]); s > 0; s /= 2) ++levels;
      shapes[slot] = MakeTexture2D(widths[slot], heights[slot], DXGI_FORMAT_R8G8B8A8_UNORM,
                                   D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, 1, levels);
      for (UINT level = 0; level < levels; ++level) {
        const UINT w = std::max(widths[slot] >> level, 1u), h = std::max(heights[slot] >> level, 1u);
        std::vector<uint8_t> texels(size_t{w} * h * 4);
        for (uint8_t& t : texels) t = static_cast<uint8_t>(random());
        context->UpdateSubresource(shapes[slot].Get(), level, nullptr, texels.data(), w * 4, 0);
      }
      ASSERT_EQ(device->CreateShaderResourceView(shapes[slot].Get(), nullptr, &views[slot]), S_OK);
    }
    ID3D11ShaderResourceView* viewList[] = {views[0].Get(), views[1].Get(), views[2].Get()};
    context->PSSetShaderResources(0, 3, viewList);
    MakeSprites();
  }

  void TearDown() override {
    if (aids != nullptr) aids->SetThreadCount(threadsBefore);
    DrawTest::TearDown();
  }

  // Sprites of 1.5 to 30 pixels at fractional places, each turned by its own angle (its corner
  // values stay the square's, as the scatter's vertices carry them), overlapping one another.
  void MakeSprites() {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 60; ++i) {
      const float half = i < 40 ? 0.75f + 4.0f * unit(random) : 4.0f + 11.0f * unit(random);
      const float x = unit(random) * kW, y = unit(random) * kH;
      const float angle = unit(random) * 6.2831853f;
      const float scale = 0.05f + 0.5f * unit(random);
      // One sprite in twelve carries infinite, NaN or negative light.
      const float kind = i % 12 == 5 ? static_cast<float>(1 + (i / 12) % 3) : 0.0f;
      const float c = std::cos(angle), s = std::sin(angle);
      auto corner = [&](float cx, float cy) {
        const float px = x + half * (cx * c - cy * s), py = y + half * (cx * s + cy * c);
        return At(px, py, kW, kH, {cx * 1.2f, cy * 1.2f, scale, kind});
      };
      const TestVertex a = corner(-1, -1), b = corner(1, -1), d = corner(-1, 1), e = corner(1, 1);
      sprites.insert(sprites.end(), {a, b, d, b, e, d});
    }
  }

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

  // The sprites drawn with `kernel` into a target of `format` that starts as `start`: RGBA32F
  // unblended, RGBA8 with colour and alpha added (ONE, ONE).
  std::vector<uint8_t> Draw(const char* kernel, const swprog::Variant& variant, DXGI_FORMAT format,
                            const std::vector<uint8_t>& start) {
    swprog::ProgramDecl program = *SpriteProgram();
    program.kernel = kernel;
    const std::vector<uint8_t> blob = testprog::Blob(program, variant);
    Com<ID3D11PixelShader> shader;
    EXPECT_EQ(device->CreatePixelShader(blob.data(), blob.size(), nullptr, &shader), S_OK);
    context->PSSetShader(shader.Get(), nullptr, 0);
    Com<ID3D11Texture2D> target = MakeTarget(kW, kH, format);
    const UINT pitch = format == DXGI_FORMAT_R8G8B8A8_UNORM ? kW * 4 : kW * 16;
    context->UpdateSubresource(target.Get(), 0, nullptr, start.data(), pitch, 0);
    const bool blended = format == DXGI_FORMAT_R8G8B8A8_UNORM;
    const Com<ID3D11BlendState> add = Blend(D3D11_BLEND_ONE, D3D11_BLEND_ONE);
    context->OMSetBlendState(blended ? add.Get() : nullptr, nullptr, 0xFFFFFFFF);
    DrawTest::Draw(sprites);
    context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
    return ReadBack(target.Get());
  }

  static const swprog::ProgramDecl* SpriteProgram() {
    for (const texutil::Family& f : texutil::Families()) {
      if (std::string(f.name) == "ScatterCoc") return &f.pixel;
    }
    return nullptr;
  }

  UINT threadsBefore = 1;
  Com<ID3D11VertexShader> vertexShader;
  Com<ID3D11Buffer> constants;
  Com<ID3D11SamplerState> sampler;
  Com<ID3D11Texture2D> shapes[3];
  Com<ID3D11ShaderResourceView> views[3];
  std::vector<TestVertex> sprites;
};

TEST_F(ScatterSpriteSpanTest, SpansGiveTheQuadKernelsBytesAtEveryWidthAndThreadCount) {
  ASSERT_NE(SpriteProgram(), nullptr);
  struct Case {
    uint32_t options;
    float column, eclipse, pictureNorm, blend;
  };
  // Options: picture forms 0 .. 3 (bit 1 the eclipse texture bound, bit 0 the eclipse on), lens
  // forms 4 .. 7, lens forms with the lookup's blend 32 .. 35.
  const Case cases[] = {
      {0, 0.3f, 0.0f, 1.3f, 0.0f},   {3, 0.7f, 0.0007f, 0.8f, 0.0f},  {4, 0.25f, 0.0f, 1.0f, 0.0f},
      {7, 0.6f, 0.0009f, 1.0f, 0.0f}, {32, 0.1f, 0.0f, 1.0f, 0.35f}, {35, 0.9f, 0.0012f, 1.0f, -0.5f},
  };
  std::mt19937 random(17);
  std::vector<uint8_t> startBytes(size_t{kW} * kH * 4);
  for (uint8_t& b : startBytes) b = static_cast<uint8_t>(random() % 160);
  // The float target starts at a value no lane writes, so that a discarded lane shows.
  std::vector<uint8_t> startFloats(size_t{kW} * kH * 16);
  for (size_t at = 0; at < startFloats.size(); at += 4) {
    const float sentinel = -7.25f;
    std::memcpy(&startFloats[at], &sentinel, 4);
  }
  for (const Case& c : cases) {
    UploadSpriteConstants(c.column, c.eclipse, c.pictureNorm, c.blend);
    const swprog::Variant variant{0, 0, c.options};
    for (const DXGI_FORMAT format : {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R8G8B8A8_UNORM}) {
      const std::vector<uint8_t>& start = format == DXGI_FORMAT_R8G8B8A8_UNORM ? startBytes : startFloats;
      for (const swsimd::Width width :
           {swsimd::Width::kAvx512, swsimd::Width::kAvx2, swsimd::Width::kAvx, swsimd::Width::kBaseline}) {
        if (width > swsimd::Detected()) continue;
        const swsimd::ScopedWidthForTests scope(width);
        aids->SetThreadCount(1);
        const std::vector<uint8_t> quads = Draw(kQuadOnly, variant, format, start);
        // Not vacuous: the sprites change a good part of the target.
        size_t changed = 0;
        const size_t texel = format == DXGI_FORMAT_R8G8B8A8_UNORM ? 4 : 16;
        for (size_t at = 0; at < quads.size(); at += texel) {
          changed += std::memcmp(&quads[at], &start[at], texel) != 0;
        }
        EXPECT_GT(changed, size_t{kW} * kH / 4);
        for (const unsigned threads : {1u, 3u}) {
          aids->SetThreadCount(threads);
          const std::vector<uint8_t> spans = Draw("texutil.ps.ScatterCoc", variant, format, start);
          ASSERT_EQ(spans.size(), quads.size());
          size_t first = 0;
          while (first < spans.size() && spans[first] == quads[first]) ++first;
          EXPECT_EQ(first, spans.size()) << "options " << c.options << ", format " << format << ", "
                                         << swsimd::NameOf(width) << ", " << threads << " threads: pixel "
                                         << first / texel % kW << ", " << first / texel / kW << " differs";
        }
      }
    }
  }
}

}  // namespace scatter_sprite_span_test
