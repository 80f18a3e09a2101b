// Two different NaNs in one RGBA16F bilinear footprint give one NaN, the same bits on every path:
// the general paths and the shortcuts, at every register width the processor has. The texture
// holds blocks of 2 x 2 texels whose channel holds four NaNs of different signs and payloads, and
// rows where a NaN meets an infinity pair (whose difference is itself a NaN).
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ProgramFixture.h"
#include "SwSimd.h"

namespace nan_footprint_test {

constexpr UINT kTexW = 19, kTexH = 15;
constexpr UINT kOutW = 37, kOutH = 27;

enum class Read { kImplicit, kExplicit, kTapSums, kDeclaredTapSums };
Read g_read = Read::kImplicit;

inline constexpr swprog::ProgramDecl kReads{
    "test.ps.nan_footprint.reads", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};

// Where a lane reads, from its interpolated coordinates (u = (x 0.53 - 0.8) / width at pixel x,
// v likewise): fractions rarely 0 or 1/2, the quads inside the texture and across its edges.
swprog::QuadCoords CoordsOf(const swprog::PixelInput& in) {
  swprog::QuadCoords c{};
  std::memcpy(c.u, in.varyings[0].x, sizeof(c.u));
  std::memcpy(c.v, in.varyings[0].y, sizeof(c.v));
  return c;
}
std::array<float, 4> CoordsAt(float px, float py) {
  return {(px * 0.53f - 0.8f) / kTexW, (py * 0.57f - 0.6f) / kTexH, 0.0f, 0.0f};
}

// Two taps five texels apart (see NanTexture).
constexpr float kOffsets[2][2] = {{0, 0}, {5.0f / kTexW, 0.0f}};
constexpr float kWeights[2][4] = {{0.3f, 0.2f, 0.25f, 0.1f}, {0.7f, 0.8f, 0.75f, 0.9f}};

void ReadSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  if (g_read == Read::kDeclaredTapSums) env.resources.DeclareTapSums(0, 0, 0, kOffsets, kWeights, 2);
  swprog::QuadCoords coords[swprog::kMaxSpanQuads];
  swprog::QuadFloat4 result[swprog::kMaxSpanQuads];
  for (uint32_t q = 0; q < quads; ++q) coords[q] = CoordsOf(in[q]);
  switch (g_read) {
    case Read::kImplicit:
      env.resources.SampleQuads(0, 0, coords, quads, result);
      break;
    case Read::kExplicit:
      env.resources.SampleLevelQuads(0, 0, coords, quads, 0.0f, result);
      break;
    case Read::kDeclaredTapSums:
    case Read::kTapSums:
      env.resources.SampleTapSums(0, 0, coords, quads, kOffsets, kWeights, 2, result);
      break;
  }
  for (uint32_t q = 0; q < quads; ++q) out[q].colors[0] = result[q];
}
void ReadQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  ReadSpan(env, &in, &out, 1);
}

struct NanFootprintTest : DrawTest {
  void SetUp() override {
    DrawTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kReads.kernel, &ReadQuad, &ReadSpan));
  }
  void TearDown() override {
    d3d11sw::SetGeneralPathsOnly(false);
    g_read = Read::kImplicit;
    DrawTest::TearDown();
  }

  std::vector<uint8_t> DrawWith(ID3D11ShaderResourceView* view, ID3D11SamplerState* sampler, DXGI_FORMAT format) {
    context->PSSetShaderResources(0, 1, &view);
    context->PSSetSamplers(0, 1, &sampler);
    SetPixelProgram(kReads);
    Com<ID3D11Texture2D> target = MakeTarget(kOutW, kOutH, format);
    auto corner = [&](float px, float py) { return At(px, py, kOutW, kOutH, CoordsAt(px, py)); };
    Draw({corner(0, 0), corner(2 * kOutW, 0), corner(0, 2 * kOutH)});
    std::vector<uint8_t> pixels = ReadBack(target.Get());
    ID3D11ShaderResourceView* none[] = {nullptr};
    context->PSSetShaderResources(0, 1, none);
    return pixels;
  }

  // Random finite halves; blocks of 2 x 2 texels, ten columns apart in every other row pair, hold
  // four different NaNs in one channel (and now and then an infinity pair beside a NaN in another).
  // A lane's two taps, five texels apart, never both reach a block: the NaNs that meet are those of
  // one footprint (a sum's NaNs across taps follow the compiler's operand order, as documented).
  Com<ID3D11ShaderResourceView> NanTexture(uint32_t seed) {
    std::mt19937 random(seed);
    Com<ID3D11Texture2D> texture = MakeTexture2D(kTexW, kTexH, DXGI_FORMAT_R16G16B16A16_FLOAT,
                                                 D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, 1, 1);
    std::vector<uint16_t> halves(size_t{kTexW} * kTexH * 4);
    for (uint16_t& h : halves) h = static_cast<uint16_t>(random() & 0xBBFF);
    const uint16_t nans[] = {0x7E00, 0xFE00, 0x7C01, 0xFD55, 0x7FFF, 0xFE37, 0x7D01, 0xFC01};
    const auto at = [&](UINT x, UINT y, UINT c) -> uint16_t& { return halves[(size_t{y} * kTexW + x) * 4 + c]; };
    for (UINT y = 0; y + 1 < kTexH; y += 2) {
      // None in the last columns, where both taps of a lane past the edge read the last column.
      for (UINT x = 0; x + 8 < kTexW; x += 10) {
        const UINT c = random() % 4;
        for (UINT k = 0; k < 4; ++k) at(x + k % 2, y + k / 2, c) = nans[(random() + k) % std::size(nans)];
        if (random() % 3 == 0) {
          const UINT other = (c + 1) % 4;
          at(x, y, other) = 0x7C00;
          at(x + 1, y, other) = 0x7C00;
          at(x, y + 1, other) = nans[random() % std::size(nans)];
        }
      }
    }
    context->UpdateSubresource(texture.Get(), 0, nullptr, halves.data(), kTexW * 8, 0);
    Com<ID3D11ShaderResourceView> view;
    EXPECT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
    return view;
  }

  Com<ID3D11SamplerState> Sampler(D3D11_TEXTURE_ADDRESS_MODE address) {
    const D3D11_SAMPLER_DESC desc{D3D11_FILTER_MIN_MAG_MIP_LINEAR, address, address, address, 0, 1,
                                  D3D11_COMPARISON_NEVER, {0.25f, -0.5f, 0.75f, 1.0f}, 0, D3D11_FLOAT32_MAX};
    Com<ID3D11SamplerState> sampler;
    EXPECT_EQ(device->CreateSamplerState(&desc, &sampler), S_OK);
    return sampler;
  }
};

TEST_F(NanFootprintTest, MeetingNansGiveTheBaselinesBitsOnEveryPath) {
  // The declared tap sums are written by the device itself into a half-float target (the NaN's
  // top payload bits, which the target keeps, tell the NaNs apart there).
  const struct {
    const char* what;
    Read read;
    DXGI_FORMAT target;
    UINT bytes;
  } cases[] = {{"implicit-level quads", Read::kImplicit, DXGI_FORMAT_R32G32B32A32_FLOAT, 4},
               {"explicit-level quads", Read::kExplicit, DXGI_FORMAT_R32G32B32A32_FLOAT, 4},
               {"tap sums", Read::kTapSums, DXGI_FORMAT_R32G32B32A32_FLOAT, 4},
               {"declared tap sums", Read::kDeclaredTapSums, DXGI_FORMAT_R16G16B16A16_FLOAT, 2}};
  std::vector<swsimd::Width> widths;
  for (swsimd::Width w :
       {swsimd::Width::kBaseline, swsimd::Width::kAvx, swsimd::Width::kAvx2, swsimd::Width::kAvx512}) {
    if (w <= swsimd::Detected()) widths.push_back(w);
  }
  Com<ID3D11ShaderResourceView> view = NanTexture(41);
  for (const auto& c : cases) {
    g_read = c.read;
    for (const D3D11_TEXTURE_ADDRESS_MODE address : {D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_WRAP}) {
      Com<ID3D11SamplerState> sampler = Sampler(address);
      std::vector<uint8_t> baseline;
      {
        const swsimd::ScopedWidthForTests scope(swsimd::Width::kBaseline);
        d3d11sw::SetGeneralPathsOnly(true);
        baseline = DrawWith(view.Get(), sampler.Get(), c.target);
        d3d11sw::SetGeneralPathsOnly(false);
      }
      size_t nanChannels = 0;
      for (size_t i = 0; i < baseline.size(); i += c.bytes) {
        uint32_t bits = 0;
        std::memcpy(&bits, &baseline[i], c.bytes);
        nanChannels += c.bytes == 4 ? (bits & 0x7FFFFFFFu) > 0x7F800000u : (bits & 0x7FFFu) > 0x7C00u;
      }
      ASSERT_GT(nanChannels, 50u) << c.what << ": the NaN blocks are read";
      for (const swsimd::Width width : widths) {
        for (const bool general : {true, false}) {
          const swsimd::ScopedWidthForTests scope(width);
          d3d11sw::SetGeneralPathsOnly(general);
          const std::vector<uint8_t> got = DrawWith(view.Get(), sampler.Get(), c.target);
          d3d11sw::SetGeneralPathsOnly(false);
          size_t differ = 0;
          for (size_t i = 0; i < got.size(); i += c.bytes) differ += std::memcmp(&got[i], &baseline[i], c.bytes) != 0;
          EXPECT_EQ(differ, 0u) << c.what << " at " << swsimd::NameOf(width) << (general ? ", general" : ", shortcuts")
                                << ", address " << address << ": channels that differ from the baseline's";
        }
      }
    }
  }
}

}  // namespace nan_footprint_test
