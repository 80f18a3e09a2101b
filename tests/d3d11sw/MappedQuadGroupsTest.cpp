// Whole-quad batches of one R8G8B8A8 or R10G10B10A2 level read the way frames read them: each pixel's taps a
// fixed mapping of its position (magnified, one to one, minified), so that long runs of quads fall
// wholly inside the level and go several to a register, while the level's edges, the address
// modes beyond them and a NaN lane now and then hand their groups back. Point and bilinear, whole
// samples and one channel at a time, at every register width the processor has, against the
// device's general paths at the same width, bit for bit.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ProgramFixture.h"
#include "SwSimd.h"

namespace mapped_quad_groups_test {

// Two pixel kernels compute the same picture, one through whole samples and one through four
// single-channel passes over the same coordinates. The fixture registers them, and DrawWith runs
// either over a small target and returns its bytes. For each texture, sampler and register width
// the test draws a reference with the general paths forced, then both kernels without that switch.
// The kernels read their mapping from the global g_mapping, so it must be set before a draw and
// left alone until the picture has been read back.
inline constexpr swprog::ProgramDecl kFull{
    "test.ps.mapped_quad_groups.full", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};
inline constexpr swprog::ProgramDecl kOneChannel{
    "test.ps.mapped_quad_groups.one", swprog::Stage::kPixel, {}, {}, testprog::kTextureResources, 1, 1};

// The mapping of the draw under test: texel = origin + scale x pixel centre, then each tap's offset
// in texels; u and v are texels over the level's size.
struct Mapping {
  // The sizes are divisors in TapOf, so the default of 1 keeps an unset mapping from dividing by
  // zero.
  float width = 1, height = 1;
  float scaleX = 1, scaleY = 1;
  float originX = 0, originY = 0;
  bool nanLanes = false;
};
Mapping g_mapping;

constexpr uint32_t kTaps = 3;
// In texels: the mapped point itself, one texel to the right, and half a texel left with one and a
// half down. The fractions give bilinear filtering other weights than the first tap has.
constexpr float kTapOffsets[kTaps][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {-0.5f, 1.5f}};

// Works lane by lane from the pixel centres. With scale 0.5, origin 1.3 and width 40, the pixel
// centre 0.5 gives u = (1.3 + 0.25) / 40 = 0.03875 for tap 0.
swprog::QuadCoords TapOf(const swprog::PixelInput& in, uint32_t tap) {
  const Mapping& m = g_mapping;
  swprog::QuadCoords c{};
  for (int l = 0; l < swprog::kLanes; ++l) {
    c.u[l] = (m.originX + m.scaleX * in.position.x[l] + kTapOffsets[tap][0]) / m.width;
    c.v[l] = (m.originY + m.scaleY * in.position.y[l] + kTapOffsets[tap][1]) / m.height;
  }
  // One quad in 29 (by its position) has a NaN lane.
  const auto qx = static_cast<uint32_t>(in.position.x[0]), qy = static_cast<uint32_t>(in.position.y[0]);
  // The lane changes with the quad and the tap, so NaN does not stay in one place of a register.
  // The quad at (4, 0) with tap 1 gives 28 + 0 + 1 = 29, a hit, and lane (2 + 1) % 4 = 3. Only v
  // is replaced; u stays a number.
  if (m.nanLanes && (qx * 7 + qy * 3 + tap) % 29 == 0) c.v[(qx / 2 + tap) % swprog::kLanes] = std::nanf("");
  return c;
}

// Each pixel keeps one tap, the taps taking turns along a row.
uint32_t KeptTap(const swprog::PixelInput& in) { return static_cast<uint32_t>(in.position.x[0]) / 2 % kTaps; }

// Coordinates are stored tap by tap, all quads of tap 0 first, so quads that are neighbours on
// screen stay neighbours in the batch. In a span of 8, quad 3 of tap 2 is at 2 * 8 + 3 = 19. The
// arrays are on the stack, so quads must not exceed kMaxSpanQuads.
void FullSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  swprog::QuadCoords coords[swprog::kMaxSpanQuads * kTaps];
  swprog::QuadFloat4 samples[swprog::kMaxSpanQuads * kTaps];
  for (uint32_t q = 0; q < quads; ++q) {
    for (uint32_t j = 0; j < kTaps; ++j) coords[j * quads + q] = TapOf(in[q], j);
  }
  env.resources.SampleQuads(0, 0, coords, quads * kTaps, samples);
  // Every tap is sampled but one is kept per quad, chosen by its first pixel: a quad starting at x
  // = 8 keeps tap 8 / 2 % 3 = 1.
  for (uint32_t q = 0; q < quads; ++q) out[q].colors[0] = samples[KeptTap(in[q]) * quads + q];
}
// A single quad is a span of one, so both entry points share the same arithmetic.
void FullQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  FullSpan(env, &in, &out, 1);
}

void OneChannelSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  swprog::QuadCoords coords[swprog::kMaxSpanQuads * kTaps];
  for (uint32_t q = 0; q < quads; ++q) {
    for (uint32_t j = 0; j < kTaps; ++j) coords[j * quads + q] = TapOf(in[q], j);
  }
  // The layout matches FullSpan's, and each pass fills one component of the output; after four
  // passes the colour is complete.
  for (uint32_t channel = 0; channel < 4; ++channel) {
    float values[swprog::kMaxSpanQuads * kTaps][swprog::kLanes];
    env.resources.SampleQuadsChannel(0, 0, coords, quads * kTaps, channel, values);
    for (uint32_t q = 0; q < quads; ++q) {
      swprog::QuadFloat4& o = out[q].colors[0];
      float* to = channel == 0 ? o.x : channel == 1 ? o.y : channel == 2 ? o.z : o.w;
      // Copies one quad's row of values, one float per lane.
      std::memcpy(to, values[KeptTap(in[q]) * quads + q], sizeof(values[0]));
    }
  }
}
void OneChannelQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  OneChannelSpan(env, &in, &out, 1);
}

struct MappedQuadGroupsTest : DrawTest {
  void SetUp() override {
    DrawTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kFull.kernel, &FullQuad, &FullSpan));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kOneChannel.kernel, &OneChannelQuad, &OneChannelSpan));
  }
  // The switch and the mapping outlive the fixture object, so they are put back here even if an
  // ASSERT ends the test early.
  void TearDown() override {
    d3d11sw::SetGeneralPathsOnly(false);
    g_mapping = Mapping{};
    DrawTest::TearDown();
  }

  std::vector<uint8_t> DrawWith(const swprog::ProgramDecl& program, ID3D11Texture2D* texture,
                                ID3D11SamplerState* sampler) {
    Com<ID3D11ShaderResourceView> view;
    EXPECT_EQ(device->CreateShaderResourceView(texture, nullptr, &view), S_OK);
    ID3D11ShaderResourceView* views[] = {view.Get()};
    context->PSSetShaderResources(0, 1, views);
    context->PSSetSamplers(0, 1, &sampler);
    SetPixelProgram(program);
    Com<ID3D11Texture2D> target = MakeTarget(kOutW, kOutH);
    auto corner = [&](float px, float py) { return At(px, py, kOutW, kOutH); };
    // One triangle with legs twice the target's sides: its long edge passes through the far corner
    // (72, 38), so every pixel centre is covered and no inner edge splits a quad.
    Draw({corner(0, 0), corner(2 * kOutW, 0), corner(0, 2 * kOutH)});
    std::vector<uint8_t> pixels = ReadBack(target.Get());
    ID3D11ShaderResourceView* none[] = {nullptr};
    context->PSSetShaderResources(0, 1, none);
    return pixels;
  }

  // Both even, so the target divides into 36 by 19 whole quads.
  static constexpr UINT kOutW = 72, kOutH = 38;
};

TEST_F(MappedQuadGroupsTest, EveryWidthGivesTheGeneralPathsBits) {
  // Origins and scales decide which edges are crossed. The last case runs across from -9 + 1.25 *
  // 0.5 = -8.375 to -9 + 1.25 * 71.5 = 80.375, past both sides of a level 61 wide, before the tap
  // offsets are added.
  struct Case {
    const char* what;
    UINT width, height;
    float scaleX, scaleY, originX, originY;
    bool nanLanes = false;
  };
  // Pixel centres run from 0.5 to 71.5 across and 0.5 to 37.5 down.
  const Case cases[] = {
      {"magnified twice, wholly inside", 40, 24, 0.5f, 0.5f, 1.3f, 1.1f},
      {"magnified, leaving at the left and top", 40, 24, 0.5f, 0.5f, -1.7f, -0.9f},
      {"magnified, leaving at the right and bottom", 37, 21, 0.5f, 0.5f, 2.6f, 2.4f},
      {"magnified by an odd step", 33, 19, 0.37f, 0.41f, 0.2f, 0.6f, true},
      {"one to one on texel centres", 75, 41, 1.0f, 1.0f, 0.0f, 0.0f},
      {"one to one on texel edges, at the last column and row", 72, 38, 1.0f, 1.0f, -0.5f, -0.5f},
      {"minified twice", 150, 80, 2.0f, 2.0f, 1.0f, 0.25f, true},
      {"minified, past every edge", 61, 29, 1.25f, 1.25f, -9.0f, -6.0f},
  };
  const D3D11_FILTER filters[] = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_LINEAR};
  const D3D11_TEXTURE_ADDRESS_MODE addresses[] = {D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_MIRROR,
                                                  D3D11_TEXTURE_ADDRESS_WRAP, D3D11_TEXTURE_ADDRESS_BORDER};
  std::vector<swsimd::Width> widths;
  for (swsimd::Width w :
       {swsimd::Width::kBaseline, swsimd::Width::kAvx, swsimd::Width::kAvx2, swsimd::Width::kAvx512}) {
    if (w <= swsimd::Detected()) widths.push_back(w);
  }
  std::mt19937 random(23);
  for (const Case& c : cases) {
    for (const DXGI_FORMAT format : {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R10G10B10A2_UNORM}) {
      Com<ID3D11Texture2D> texture = MakeTexture2D(c.width, c.height, format, D3D11_BIND_SHADER_RESOURCE);
      // Both formats take 4 bytes a texel, so one random fill and one row pitch serve either.
      std::vector<uint8_t> texels(size_t{c.width} * c.height * 4);
      for (uint8_t& b : texels) b = static_cast<uint8_t>(random());
      context->UpdateSubresource(texture.Get(), 0, nullptr, texels.data(), c.width * 4, 0);
      g_mapping = Mapping{static_cast<float>(c.width),
                          static_cast<float>(c.height),
                          c.scaleX,
                          c.scaleY,
                          c.originX,
                          c.originY,
                          c.nanLanes};
      for (const D3D11_FILTER filter : filters) {
        for (const D3D11_TEXTURE_ADDRESS_MODE address : addresses) {
          // The border colour differs in each channel, so channels exchanged beyond the edge would
          // show.
          const D3D11_SAMPLER_DESC desc{
              filter, address,          address, address, 0, 1, D3D11_COMPARISON_NEVER, {0.25f, 0.5f, 0.75f, 1.0f},
              0,      D3D11_FLOAT32_MAX};
          Com<ID3D11SamplerState> sampler;
          ASSERT_EQ(device->CreateSamplerState(&desc, &sampler), S_OK);
          for (const swsimd::Width width : widths) {
            // Stays in force for the reference and for both draws compared with it.
            const swsimd::ScopedWidthForTests scope(width);
            d3d11sw::SetGeneralPathsOnly(true);
            const std::vector<uint8_t> reference = DrawWith(kFull, texture.Get(), sampler.Get());
            d3d11sw::SetGeneralPathsOnly(false);
            // Four floats a pixel, 72 * 38 * 16 = 43776 bytes; this also rules out a match between
            // empty pictures.
            ASSERT_EQ(reference.size(), size_t{kOutW} * kOutH * 16);
            const std::vector<uint8_t> full = DrawWith(kFull, texture.Get(), sampler.Get());
            const std::vector<uint8_t> channels = DrawWith(kOneChannel, texture.Get(), sampler.Get());
            const char* name = swsimd::NameOf(width);
            // Comparing bytes lets equal NaN bits match, and a plain true or false keeps the
            // failure message to the case's name and settings.
            EXPECT_TRUE(full == reference) << c.what << ", format " << format << ", " << name << ", filter " << filter
                                           << ", address " << address << ": whole samples";
            EXPECT_TRUE(channels == reference) << c.what << ", format " << format << ", " << name << ", filter "
                                               << filter << ", address " << address << ": one channel at a time";
          }
        }
      }
    }
  }
}

}  // namespace mapped_quad_groups_test
