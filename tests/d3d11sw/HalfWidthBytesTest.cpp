// Half-float pictures give the same bytes at every register width the processor has: bilinear
// samples at an explicit level and weighted tap sums read from an RGBA16F texture with
// non-trivial fractions, infinities and NaN payloads among its texels (float bytes of an RGBA32F
// target), and floats written into an RGBA16F target (its half bytes), each against the baseline
// kept to its general paths.
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "ProgramFixture.h"
#include "SwSimd.h"

namespace half_width_bytes_test {

inline constexpr swprog::ProgramDecl kLevelQuads{
    "test.ps.half_width.level", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};
inline constexpr swprog::ProgramDecl kTapSums{
    "test.ps.half_width.taps", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};
inline constexpr swprog::ProgramDecl kSpecialWrites{"test.ps.half_width.writes", swprog::Stage::kPixel, {}, {}, {},
                                                    0, 1};

constexpr UINT kTexW = 23, kTexH = 17;
constexpr UINT kOutW = 41, kOutH = 29;

// Where a lane reads: the picture a little larger than the texture (quads inside it, across its
// edges and beyond), at steps of a little under one texel, so fractions are rarely 0 or 1/2.
swprog::QuadCoords CoordsOf(const swprog::PixelInput& in) {
  swprog::QuadCoords c{};
  for (int l = 0; l < swprog::kLanes; ++l) {
    c.u[l] = (in.position.x[l] * 0.61f - 0.9f) / kTexW;
    c.v[l] = (in.position.y[l] * 0.63f - 0.7f) / kTexH;
  }
  return c;
}

void LevelSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  swprog::QuadCoords coords[swprog::kMaxSpanQuads];
  swprog::QuadFloat4 samples[swprog::kMaxSpanQuads];
  for (uint32_t q = 0; q < quads; ++q) coords[q] = CoordsOf(in[q]);
  env.resources.SampleLevelQuads(0, 0, coords, quads, 0.0f, samples);
  for (uint32_t q = 0; q < quads; ++q) out[q].colors[0] = samples[q];
}
void LevelQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  LevelSpan(env, &in, &out, 1);
}

// A 3 x 3 neighbourhood a texel apart, weights unequal per tap and channel.
constexpr float kOffsets[9][2] = {{-1.0f / kTexW, -1.0f / kTexH}, {0, -1.0f / kTexH}, {1.0f / kTexW, -1.0f / kTexH},
                                  {-1.0f / kTexW, 0},             {0, 0},             {1.0f / kTexW, 0},
                                  {-1.0f / kTexW, 1.0f / kTexH},  {0, 1.0f / kTexH},  {1.0f / kTexW, 1.0f / kTexH}};
constexpr float kWeights[9][4] = {{0.07f, 0.11f, 0.13f, 0.05f}, {0.12f, 0.09f, 0.1f, 0.15f},
                                  {0.06f, 0.13f, 0.08f, 0.1f},  {0.11f, 0.1f, 0.12f, 0.09f},
                                  {0.23f, 0.17f, 0.19f, 0.21f}, {0.1f, 0.12f, 0.09f, 0.11f},
                                  {0.08f, 0.07f, 0.11f, 0.1f},  {0.13f, 0.1f, 0.07f, 0.12f},
                                  {0.1f, 0.11f, 0.11f, 0.07f}};

void TapSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  swprog::QuadCoords origins[swprog::kMaxSpanQuads];
  swprog::QuadFloat4 sums[swprog::kMaxSpanQuads];
  for (uint32_t q = 0; q < quads; ++q) origins[q] = CoordsOf(in[q]);
  env.resources.SampleTapSums(0, 0, origins, quads, kOffsets, kWeights, 9, sums);
  for (uint32_t q = 0; q < quads; ++q) out[q].colors[0] = sums[q];
}
void TapQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  TapSpan(env, &in, &out, 1);
}

// Floats a half cannot hold as they are: NaNs with payloads and either sign, infinities, values
// past the largest half, ties and subnormals; each pixel a different choice per channel.
constexpr uint32_t kSpecialFloats[] = {0x7FA00001u, 0xFFC12345u, 0x7F802000u, 0x7FFFFFFFu, 0x7F800000u,
                                       0xFF800000u, 0x477FF000u, 0x47800000u, 0xC7FFE000u, 0x33800000u,
                                       0x337FFFFFu, 0x3F801000u, 0x3F803000u, 0x80000001u, 0x387FC000u};

void WriteQuad(const swprog::Env&, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  float* channels[4] = {out.colors[0].x, out.colors[0].y, out.colors[0].z, out.colors[0].w};
  for (int l = 0; l < swprog::kLanes; ++l) {
    const auto pixel = static_cast<uint32_t>(in.position.x[l]) + 7u * static_cast<uint32_t>(in.position.y[l]);
    for (uint32_t c = 0; c < 4; ++c) {
      std::memcpy(&channels[c][l], &kSpecialFloats[(pixel + 4 * c) % std::size(kSpecialFloats)], 4);
    }
  }
}
void WriteSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  for (uint32_t q = 0; q < quads; ++q) WriteQuad(env, in[q], out[q]);
}

struct HalfWidthBytesTest : DrawTest {
  void SetUp() override {
    DrawTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kLevelQuads.kernel, &LevelQuad, &LevelSpan));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kTapSums.kernel, &TapQuad, &TapSpan));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kSpecialWrites.kernel, &WriteQuad, &WriteSpan));
  }
  void TearDown() override {
    d3d11sw::SetGeneralPathsOnly(false);
    DrawTest::TearDown();
  }

  static std::vector<swsimd::Width> Widths() {
    std::vector<swsimd::Width> widths;
    for (swsimd::Width w : {swsimd::Width::kAvx, swsimd::Width::kAvx2, swsimd::Width::kAvx512}) {
      if (w <= swsimd::Detected()) widths.push_back(w);
    }
    return widths;
  }

  // The target (of `format`) read back after a triangle beyond it covered every pixel.
  std::vector<uint8_t> DrawWith(const swprog::ProgramDecl& program, DXGI_FORMAT format,
                                ID3D11ShaderResourceView* view, ID3D11SamplerState* sampler) {
    context->PSSetShaderResources(0, 1, &view);
    context->PSSetSamplers(0, 1, &sampler);
    SetPixelProgram(program);
    Com<ID3D11Texture2D> target = MakeTarget(kOutW, kOutH, format);
    auto corner = [&](float px, float py) { return At(px, py, kOutW, kOutH); };
    Draw({corner(0, 0), corner(2 * kOutW, 0), corner(0, 2 * kOutH)});
    std::vector<uint8_t> pixels = ReadBack(target.Get());
    ID3D11ShaderResourceView* none[] = {nullptr};
    context->PSSetShaderResources(0, 1, none);
    return pixels;
  }

  // An RGBA16F texture of random finite halves of both signs, with a special half in one channel
  // of every texel whose column and row are both `spacing` apart (from 1), so that no bilinear
  // footprint (or, at a spacing of 5, no lane's 3 x 3 taps) reads two: a sum of two different NaNs
  // keeps the one the compiler's operand order picks, on every path alike.
  Com<ID3D11ShaderResourceView> HalfTexture(std::mt19937& random, UINT spacing) {
    Com<ID3D11Texture2D> texture = MakeTexture2D(kTexW, kTexH, DXGI_FORMAT_R16G16B16A16_FLOAT,
                                                 D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, 1, 1);
    std::vector<uint16_t> halves(size_t{kTexW} * kTexH * 4);
    for (uint16_t& h : halves) h = static_cast<uint16_t>(random() & 0xBBFF);  // finite, |h| < 2^15
    const uint16_t specials[] = {0x7C00, 0xFC00, 0x7E00, 0x7D01, 0xFE55, 0x7FFF, 0xFC01};
    for (UINT y = 1; y < kTexH; y += spacing) {
      for (UINT x = 1; x < kTexW; x += spacing) {
        halves[(size_t{y} * kTexW + x) * 4 + random() % 4] = specials[random() % std::size(specials)];
      }
    }
    context->UpdateSubresource(texture.Get(), 0, nullptr, halves.data(), kTexW * 8, 0);
    Com<ID3D11ShaderResourceView> view;
    EXPECT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
    return view;
  }

  Com<ID3D11SamplerState> Sampler(D3D11_FILTER filter, D3D11_TEXTURE_ADDRESS_MODE address) {
    const D3D11_SAMPLER_DESC desc{filter,   address, address, address, 0, 1, D3D11_COMPARISON_NEVER,
                                  {0.25f, -0.5f, 0.75f, 1.0f}, 0, D3D11_FLOAT32_MAX};
    Com<ID3D11SamplerState> sampler;
    EXPECT_EQ(device->CreateSamplerState(&desc, &sampler), S_OK);
    return sampler;
  }
};

TEST_F(HalfWidthBytesTest, HalfTexturesSampleTheBaselinesFloatBytesAtEveryWidth) {
  struct Case {
    const char* what;
    const swprog::ProgramDecl* program;
    UINT spacing;
  };
  const Case cases[] = {
      {"explicit-level quads", &kLevelQuads, 3},
      {"tap sums", &kTapSums, 5},
  };
  std::mt19937 random(23);
  for (const Case& c : cases) {
    Com<ID3D11ShaderResourceView> view = HalfTexture(random, c.spacing);
    for (const D3D11_FILTER filter : {D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_MIN_MAG_MIP_POINT}) {
      for (const D3D11_TEXTURE_ADDRESS_MODE address : {D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_BORDER}) {
        Com<ID3D11SamplerState> sampler = Sampler(filter, address);
        std::vector<uint8_t> baseline;
        {
          const swsimd::ScopedWidthForTests scope(swsimd::Width::kBaseline);
          d3d11sw::SetGeneralPathsOnly(true);
          baseline = DrawWith(*c.program, DXGI_FORMAT_R32G32B32A32_FLOAT, view.Get(), sampler.Get());
          d3d11sw::SetGeneralPathsOnly(false);
        }
        ASSERT_EQ(baseline.size(), size_t{kOutW} * kOutH * 16);
        for (const swsimd::Width width : Widths()) {
          const swsimd::ScopedWidthForTests scope(width);
          const std::vector<uint8_t> got = DrawWith(*c.program, DXGI_FORMAT_R32G32B32A32_FLOAT, view.Get(),
                                                    sampler.Get());
          size_t differ = 0;
          for (size_t i = 0; i < got.size(); i += 4) differ += std::memcmp(&got[i], &baseline[i], 4) != 0;
          EXPECT_EQ(differ, 0u) << c.what << " at " << swsimd::NameOf(width) << ", filter " << filter
                                << ", address " << address << ": channels that differ from the baseline's";
        }
      }
    }
  }
}

TEST_F(HalfWidthBytesTest, HalfTargetsTakeTheBaselinesHalvesAtEveryWidth) {
  Com<ID3D11SamplerState> sampler = Sampler(D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP);
  std::vector<uint8_t> baseline;
  {
    const swsimd::ScopedWidthForTests scope(swsimd::Width::kBaseline);
    d3d11sw::SetGeneralPathsOnly(true);
    baseline = DrawWith(kSpecialWrites, DXGI_FORMAT_R16G16B16A16_FLOAT, nullptr, sampler.Get());
    d3d11sw::SetGeneralPathsOnly(false);
  }
  ASSERT_EQ(baseline.size(), size_t{kOutW} * kOutH * 8);
  // A NaN keeps its sign and the top of its payload, quiet; a finite value past the largest half
  // is the largest half.
  const struct {
    uint32_t from;
    uint16_t to;
  } expected[] = {{0x7FA00001u, 0x7F00}, {0xFFC12345u, 0xFE09}, {0x7F802000u, 0x7E01},
                  {0x7FFFFFFFu, 0x7FFF}, {0x477FF000u, 0x7BFF}, {0xC7FFE000u, 0xFBFF}};
  for (const auto& e : expected) {
    size_t at = 0;
    while (at < std::size(kSpecialFloats) && kSpecialFloats[at] != e.from) ++at;
    // Pixel (x, 0), red: kSpecialFloats[x % n].
    uint16_t got = 0;
    std::memcpy(&got, &baseline[at * 8], 2);
    EXPECT_EQ(got, e.to) << std::hex << e.from;
  }
  for (const swsimd::Width width : Widths()) {
    const swsimd::ScopedWidthForTests scope(width);
    const std::vector<uint8_t> got = DrawWith(kSpecialWrites, DXGI_FORMAT_R16G16B16A16_FLOAT, nullptr, sampler.Get());
    size_t differ = 0;
    for (size_t i = 0; i < got.size(); i += 2) differ += std::memcmp(&got[i], &baseline[i], 2) != 0;
    EXPECT_EQ(differ, 0u) << swsimd::NameOf(width) << ": halves that differ from the baseline's";
  }
}

}  // namespace half_width_bytes_test
