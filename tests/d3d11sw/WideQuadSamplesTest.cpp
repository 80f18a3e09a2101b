// Batches of whole-quad samples (Resources::SampleQuads) and their one-channel form
// (Resources::SampleQuadsChannel) at every register width the processor has, against the device's
// general paths (lane by lane through the format's decoder) at that width and at the baseline's,
// bit for bit, half-float infinities and NaN payloads included. Bilinear R8G8B8A8 quads go several to a
// register where the width allows; a batch mixes quads wholly inside the level with quads across
// its edges (under each address mode) and quads with a NaN lane, and its length is rarely a whole
// number of register groups, so groups taken wide, groups handed back and tails all show.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ProgramFixture.h"
#include "SwSimd.h"

namespace wide_quad_samples_test {

inline constexpr swprog::ProgramDecl kFull{
    "test.ps.wide_quad_samples.full", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};
inline constexpr swprog::ProgramDecl kOneChannel{
    "test.ps.wide_quad_samples.one", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};

// Taps per quad asked for in one batch; each pixel keeps one of them.
constexpr uint32_t kTaps = 3;

uint32_t Hash(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

float Unit(uint32_t h) { return static_cast<float>(h >> 8) * (1.0f / 16777216.0f); }

// Tap `tap` of a quad (the texture is 29 x 19 texels): most quads lie inside the texture (now and
// then a lane just past its edge), some reach well past its edges, a few fall on its first and
// last texel centres and edges exactly, and a few have a NaN lane.
swprog::QuadCoords TapOf(const swprog::PixelInput& in, uint32_t tap) {
  const auto qx = static_cast<uint32_t>(in.position.x[0]), qy = static_cast<uint32_t>(in.position.y[0]);
  const uint32_t kind = Hash(qx, qy, tap) % 16;
  swprog::QuadCoords c{};
  for (int l = 0; l < swprog::kLanes; ++l) {
    const uint32_t h = Hash(qx * 4 + static_cast<uint32_t>(l), qy, tap + 7);
    float u = Unit(h), v = Unit(Hash(h, qy, tap));
    if (kind < 10) {
      // Now and then one lane's footprint takes in the texel beyond the first or last column or
      // row, the rest of the quad (and often of its register group) inside.
      const uint32_t edge = (h >> 24) % 48;
      const float w = 29.0f, ht = 19.0f, t = Unit(Hash(h, 3, 5));
      if (edge == 0) u = (w - 0.5f + t) / w;
      if (edge == 1) u = (t - 0.5f) / w;
      if (edge == 2) v = (ht - 0.5f + t) / ht;
      if (edge == 3) v = (t - 0.5f) / ht;
    } else if (kind < 13) {
      u = u * 1.6f - 0.3f;
      v = v * 1.6f - 0.3f;
    } else if (kind == 13) {
      const float edgesU[] = {0.0f, 1.0f, 0.5f / 29.0f, 28.5f / 29.0f, 1.0f / 29.0f, 28.0f / 29.0f};
      const float edgesV[] = {0.0f, 1.0f, 0.5f / 19.0f, 18.5f / 19.0f, 1.0f / 19.0f, 18.0f / 19.0f};
      u = edgesU[h % 6];
      v = edgesV[(h >> 4) % 6];
    } else if (kind == 14 && l == 2) {
      u = std::numeric_limits<float>::quiet_NaN();
    }
    c.u[l] = u;
    c.v[l] = v;
  }
  return c;
}

uint32_t KeptTap(const swprog::PixelInput& in) {
  return (static_cast<uint32_t>(in.position.x[0]) / 2 + static_cast<uint32_t>(in.position.y[0]) / 2) % kTaps;
}

void FullSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  swprog::QuadCoords coords[swprog::kMaxSpanQuads * kTaps];
  swprog::QuadFloat4 samples[swprog::kMaxSpanQuads * kTaps];
  for (uint32_t q = 0; q < quads; ++q) {
    for (uint32_t j = 0; j < kTaps; ++j) coords[q * kTaps + j] = TapOf(in[q], j);
  }
  env.resources.SampleQuads(0, 0, coords, quads * kTaps, samples);
  for (uint32_t q = 0; q < quads; ++q) out[q].colors[0] = samples[q * kTaps + KeptTap(in[q])];
}
void FullQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  FullSpan(env, &in, &out, 1);
}

// Channel c of every tap asked for on its own, the kept tap's written into colour channel c.
void OneChannelSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  swprog::QuadCoords coords[swprog::kMaxSpanQuads * kTaps];
  for (uint32_t q = 0; q < quads; ++q) {
    for (uint32_t j = 0; j < kTaps; ++j) coords[q * kTaps + j] = TapOf(in[q], j);
  }
  for (uint32_t channel = 0; channel < 4; ++channel) {
    float values[swprog::kMaxSpanQuads * kTaps][swprog::kLanes];
    env.resources.SampleQuadsChannel(0, 0, coords, quads * kTaps, channel, values);
    for (uint32_t q = 0; q < quads; ++q) {
      swprog::QuadFloat4& o = out[q].colors[0];
      float* to = channel == 0 ? o.x : channel == 1 ? o.y : channel == 2 ? o.z : o.w;
      std::memcpy(to, values[q * kTaps + KeptTap(in[q])], sizeof(values[0]));
    }
  }
}
void OneChannelQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  OneChannelSpan(env, &in, &out, 1);
}

struct WideQuadSamplesTest : DrawTest {
  void SetUp() override {
    DrawTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kFull.kernel, &FullQuad, &FullSpan));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kOneChannel.kernel, &OneChannelQuad, &OneChannelSpan));
  }
  void TearDown() override {
    d3d11sw::SetGeneralPathsOnly(false);
    DrawTest::TearDown();
  }

  // The target read back after a triangle beyond it covered every pixel, the texture's view and
  // the sampler bound just before (the device settles its paths when a draw binds them).
  std::vector<uint8_t> DrawWith(const swprog::ProgramDecl& program, ID3D11Texture2D* texture,
                                ID3D11SamplerState* sampler) {
    Com<ID3D11ShaderResourceView> view;
    EXPECT_EQ(device->CreateShaderResourceView(texture, nullptr, &view), S_OK);
    ID3D11ShaderResourceView* views[] = {view.Get()};
    context->PSSetShaderResources(0, 1, views);
    context->PSSetSamplers(0, 1, &sampler);
    SetPixelProgram(program);
    Com<ID3D11Texture2D> target = MakeTarget(kOutW, kOutH);
    auto corner = [&](float px, float py) { return At(px, py, kOutW, kOutH, {px / kOutW, py / kOutH, 0, 0}); };
    Draw({corner(0, 0), corner(2 * kOutW, 0), corner(0, 2 * kOutH)});
    std::vector<uint8_t> pixels = ReadBack(target.Get());
    ID3D11ShaderResourceView* none[] = {nullptr};
    context->PSSetShaderResources(0, 1, none);
    return pixels;
  }

  static constexpr UINT kTexW = 29, kTexH = 19;
  static constexpr UINT kOutW = 67, kOutH = 45;
};

TEST_F(WideQuadSamplesTest, EveryWidthGivesTheGeneralPathsBits) {
  struct Case {
    const char* what;
    DXGI_FORMAT format;
    UINT bytes;
    UINT mips;
    // Half-float specials planted on every third texel of every third row, so that a bilinear
    // footprint holds at most one (two NaNs meeting in a sum keep the one the compiler's operand
    // order picks, on every path alike).
    bool specials = false;
  };
  const Case cases[] = {
      {"RGBA8", DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1},
      {"RGBA8 with levels", DXGI_FORMAT_R8G8B8A8_UNORM, 4, 3},
      {"BGRA8", DXGI_FORMAT_B8G8R8A8_UNORM, 4, 1},
      {"RGBA16F", DXGI_FORMAT_R16G16B16A16_FLOAT, 8, 1},
      {"RGBA16F with infinities and NaN payloads", DXGI_FORMAT_R16G16B16A16_FLOAT, 8, 1, true},
      {"RGBA32F", DXGI_FORMAT_R32G32B32A32_FLOAT, 16, 1},
  };
  // Infinities of both signs, quiet and signalling NaNs with payloads and either sign, the largest
  // finite half.
  const uint16_t specialHalves[] = {0x7C00, 0xFC00, 0x7E00, 0x7D01, 0xFE55, 0x7FFF, 0xFC01, 0x7BFF};
  const D3D11_FILTER filters[] = {D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_MIN_MAG_MIP_POINT};
  const D3D11_TEXTURE_ADDRESS_MODE addresses[] = {D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_WRAP,
                                                  D3D11_TEXTURE_ADDRESS_MIRROR, D3D11_TEXTURE_ADDRESS_BORDER};
  std::vector<swsimd::Width> widths;
  for (swsimd::Width w : {swsimd::Width::kBaseline, swsimd::Width::kAvx, swsimd::Width::kAvx2, swsimd::Width::kAvx512}) {
    if (w <= swsimd::Detected()) widths.push_back(w);
  }
  std::mt19937 random(11);
  for (const Case& c : cases) {
    Com<ID3D11Texture2D> texture =
        MakeTexture2D(kTexW, kTexH, c.format, D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, 1, c.mips);
    for (UINT mip = 0; mip < c.mips; ++mip) {
      const UINT w = std::max(kTexW >> mip, 1u), h = std::max(kTexH >> mip, 1u);
      std::vector<uint8_t> texels(size_t{w} * h * c.bytes);
      for (uint8_t& b : texels) b = static_cast<uint8_t>(random());
      if (c.format == DXGI_FORMAT_R16G16B16A16_FLOAT) {
        for (size_t i = 1; i < texels.size(); i += 2) texels[i] &= 0x7B;  // finite halves
        for (UINT y = 1; c.specials && y < h; y += 3) {
          for (UINT x = 1; x < w; x += 3) {
            const size_t at = (size_t{y} * w + x) * 8 + 2 * (random() % 4);
            const uint16_t bits = specialHalves[random() % std::size(specialHalves)];
            std::memcpy(&texels[at], &bits, 2);
          }
        }
      } else if (c.format == DXGI_FORMAT_R32G32B32A32_FLOAT) {
        for (size_t i = 3; i < texels.size(); i += 4) texels[i] &= 0x3F;  // finite floats
      }
      context->UpdateSubresource(texture.Get(), mip, nullptr, texels.data(), w * c.bytes, 0);
    }
    for (const D3D11_FILTER filter : filters) {
      for (const D3D11_TEXTURE_ADDRESS_MODE address : addresses) {
        const D3D11_SAMPLER_DESC desc{filter,   address, address, address, 0, 1, D3D11_COMPARISON_NEVER,
                                      {0.25f, 0.5f, 0.75f, 1.0f}, 0, D3D11_FLOAT32_MAX};
        Com<ID3D11SamplerState> sampler;
        ASSERT_EQ(device->CreateSamplerState(&desc, &sampler), S_OK);
        const auto general = [&](swsimd::Width width) {
          const swsimd::ScopedWidthForTests scope(width);
          d3d11sw::SetGeneralPathsOnly(true);
          std::vector<uint8_t> pixels = DrawWith(kFull, texture.Get(), sampler.Get());
          d3d11sw::SetGeneralPathsOnly(false);
          return pixels;
        };
        const std::vector<uint8_t> baseline = general(swsimd::Width::kBaseline);
        ASSERT_EQ(baseline.size(), size_t{kOutW} * kOutH * 16);
        for (const swsimd::Width width : widths) {
          const std::vector<uint8_t> reference = general(width);
          const swsimd::ScopedWidthForTests scope(width);
          const std::vector<uint8_t> full = DrawWith(kFull, texture.Get(), sampler.Get());
          const std::vector<uint8_t> channels = DrawWith(kOneChannel, texture.Get(), sampler.Get());
          const char* name = swsimd::NameOf(width);
          EXPECT_TRUE(full == reference) << c.what << ", " << name << ", filter " << filter << ", address " << address
                                         << ": whole samples";
          EXPECT_TRUE(channels == reference) << c.what << ", " << name << ", filter " << filter << ", address "
                                             << address << ": one channel at a time";
          EXPECT_TRUE(reference == baseline) << c.what << ", " << name << ", filter " << filter << ", address "
                                             << address << ": the general paths differ from the baseline's";
          EXPECT_TRUE(full == baseline) << c.what << ", " << name << ", filter " << filter << ", address " << address
                                        << ": whole samples differ from the baseline's";
        }
      }
    }
  }
}

}  // namespace wide_quad_samples_test
