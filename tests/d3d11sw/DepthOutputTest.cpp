// Depth written by pixel programs: the flag in the program container and its reflection, and the
// depth test and write taking the program's depth in place of the interpolated one.
#include <cmath>
#include <cstring>
#include <limits>

#include "ProgramFixture.h"
#include "d3d11shader.h"
#include "d3dcompiler.h"

namespace {

// Pixel: varying 0 as colour; depth = the interpolated depth, written back unchanged.
constexpr swprog::ProgramDecl kInterpolatedDepthPixel{
    "test.ps.depth_interpolated", swprog::Stage::kPixel, {}, {}, {}, 1, 1, true};
void InterpolatedDepthPixel(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  testprog::ColorPixel(env, in, out);
  for (int l = 0; l < swprog::kLanes; ++l) out.depth[l] = in.position.z[l];
}

// Pixel: varying 0 as colour; depth = varying 0 .x.
constexpr swprog::ProgramDecl kVaryingDepthPixel{
    "test.ps.depth_varying", swprog::Stage::kPixel, {}, {}, {}, 1, 1, true};
void VaryingDepthPixel(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  testprog::ColorPixel(env, in, out);
  for (int l = 0; l < swprog::kLanes; ++l) out.depth[l] = in.varyings[0].x[l];
}

struct DepthOutputTest : DrawTest {
  void SetUp() override {
    DrawTest::SetUp();
    d3d11sw::RegisterPixelKernel(kInterpolatedDepthPixel.kernel, &InterpolatedDepthPixel);
    d3d11sw::RegisterPixelKernel(kVaryingDepthPixel.kernel, &VaryingDepthPixel);
  }

  // A depth buffer of the format bound with the (already made) colour target, cleared to `clear`.
  Com<ID3D11Texture2D> BindDepth(UINT size, DXGI_FORMAT format, float clear) {
    Com<ID3D11Texture2D> depth = MakeTexture2D(size, size, format, D3D11_BIND_DEPTH_STENCIL);
    depthView.Reset();
    EXPECT_EQ(device->CreateDepthStencilView(depth.Get(), nullptr, &depthView), S_OK);
    context->ClearDepthStencilView(depthView.Get(), D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, clear, 0);
    ID3D11RenderTargetView* views[] = {targetView.Get()};
    context->OMSetRenderTargets(1, views, depthView.Get());
    return depth;
  }

  void SetDepthState(D3D11_COMPARISON_FUNC func, D3D11_DEPTH_WRITE_MASK write) {
    const D3D11_DEPTH_STENCILOP_DESC face{D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                          D3D11_COMPARISON_ALWAYS};
    const D3D11_DEPTH_STENCIL_DESC desc{TRUE, write, func, FALSE, 0xFF, 0xFF, face, face};
    depthState.Reset();
    ASSERT_EQ(device->CreateDepthStencilState(&desc, &depthState), S_OK);
    context->OMSetDepthStencilState(depthState.Get(), 0);
  }

  // Depth at texel i of read-back bytes, decoded independently of the device's codecs.
  static float StoredDepth(const std::vector<uint8_t>& bytes, DXGI_FORMAT format, size_t i) {
    switch (format) {
      case DXGI_FORMAT_D32_FLOAT: {
        float v;
        std::memcpy(&v, bytes.data() + i * 4, 4);
        return v;
      }
      case DXGI_FORMAT_D32_FLOAT_S8X24_UINT: {
        float v;
        std::memcpy(&v, bytes.data() + i * 8, 4);
        return v;
      }
      case DXGI_FORMAT_D24_UNORM_S8_UINT: {
        uint32_t word;
        std::memcpy(&word, bytes.data() + i * 4, 4);
        return static_cast<float>(word & 0xFFFFFFu) / 16777215.0f;
      }
      case DXGI_FORMAT_D16_UNORM: {
        uint16_t half;
        std::memcpy(&half, bytes.data() + i * 2, 2);
        return static_cast<float>(half) / 65535.0f;
      }
      default:
        return std::numeric_limits<float>::quiet_NaN();
    }
  }
  // Half a step of the format: a value stored from v decodes within this of v.
  static float Step(DXGI_FORMAT format) {
    switch (format) {
      case DXGI_FORMAT_D24_UNORM_S8_UINT:
        return 0.5f / 16777215.0f + 1e-7f;
      case DXGI_FORMAT_D16_UNORM:
        return 0.5f / 65535.0f + 1e-7f;
      default:
        return 0.0f;
    }
  }

  Com<ID3D11DepthStencilView> depthView;
  Com<ID3D11DepthStencilState> depthState;
};

constexpr DXGI_FORMAT kDepthFormats[] = {DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_D16_UNORM,
                                         DXGI_FORMAT_D32_FLOAT_S8X24_UINT};

TEST_F(DepthOutputTest, ContainerAndReflectionCarryTheDepthOutput) {
  const std::vector<uint8_t> plain = testprog::Blob(testprog::kColorPixel);
  const std::vector<uint8_t> depth = testprog::Blob(kVaryingDepthPixel);
  swprog::ProgramInfo info;
  ASSERT_TRUE(swprog::ReadProgram(depth.data(), depth.size(), &info));
  EXPECT_TRUE(info.writesDepth);
  ASSERT_TRUE(swprog::ReadProgram(plain.data(), plain.size(), &info));
  EXPECT_FALSE(info.writesDepth);
  // Programs without a depth output keep the bytes they always had: the container version says so.
  uint32_t version = 0;
  std::memcpy(&version, plain.data() + 4, 4);
  EXPECT_EQ(version, 2u);

  for (const auto* blob : {&plain, &depth}) {
    Com<ID3D11ShaderReflection> reflection;
    ASSERT_EQ(D3DReflect(blob->data(), blob->size(), IID_ID3D11ShaderReflection,
                         reinterpret_cast<void**>(&reflection)),
              S_OK);
    D3D11_SHADER_DESC desc{};
    ASSERT_EQ(reflection->GetDesc(&desc), S_OK);
    // The depth output is one parameter more than the colour targets.
    EXPECT_EQ(desc.OutputParameters,
              blob == &depth ? kVaryingDepthPixel.targets + 1 : testprog::kColorPixel.targets);
  }

  // The output-flags word: an unknown flag, or a version 3 vertex program, make the blob malformed.
  swprog::ProgramInfo vertexInfo = swprog::DescribeProgram(testprog::kPassVertex, {});
  vertexInfo.writesDepth = true;  // the writer carries it for pixel programs only
  const std::vector<uint8_t> vertex = swprog::WriteProgram(vertexInfo);
  ASSERT_TRUE(swprog::ReadProgram(vertex.data(), vertex.size(), &info));
  EXPECT_FALSE(info.writesDepth);
  std::vector<uint8_t> forged = vertex;
  const uint32_t three = 3;
  std::memcpy(forged.data() + 4, &three, 4);
  EXPECT_FALSE(swprog::ReadProgram(forged.data(), forged.size(), &info)) << "version 3 vertex program";

  // Header (magic, version, size), stage, kernel name, variant, varyings, targets: then the flags.
  const size_t flagsAt = 12 + 4 + 4 + std::strlen(kVaryingDepthPixel.kernel) + 12 + 4 + 4;
  uint32_t flags = 0;
  std::memcpy(&flags, depth.data() + flagsAt, 4);
  ASSERT_EQ(flags, 1u);
  std::vector<uint8_t> unknownBit = depth;
  const uint32_t bad = 0x3;
  std::memcpy(unknownBit.data() + flagsAt, &bad, 4);
  EXPECT_FALSE(swprog::ReadProgram(unknownBit.data(), unknownBit.size(), &info)) << "unknown output flag";
}

// A program that writes back the interpolated depth gives the very bytes of the plain draw, under
// every depth format and a perspective triangle whose depth varies over the target.
TEST_F(DepthOutputTest, InterpolatedDepthWrittenBackGivesTheSameBytes) {
  constexpr UINT kSize = 16;
  const std::vector<TestVertex> triangle = {At(0.5f, 0.5f, kSize, kSize, {1, 0, 0, 1}, 0.1f, 1.0f),
                                            At(15.5f, 2.0f, kSize, kSize, {0, 1, 0, 1}, 0.9f, 3.0f),
                                            At(3.0f, 15.5f, kSize, kSize, {0, 0, 1, 1}, 0.6f, 2.0f)};
  for (DXGI_FORMAT format : kDepthFormats) {
    std::vector<uint8_t> bytes[2], colours[2];
    for (int withOutput = 0; withOutput < 2; ++withOutput) {
      SetPixelProgram(withOutput ? kInterpolatedDepthPixel : testprog::kColorPixel);
      Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
      Com<ID3D11Texture2D> depth = BindDepth(kSize, format, 0.7f);
      SetDepthState(D3D11_COMPARISON_LESS, D3D11_DEPTH_WRITE_MASK_ALL);
      Draw(triangle);
      bytes[withOutput] = ReadBack(depth.Get());
      colours[withOutput] = ReadBack(target.Get());
    }
    EXPECT_EQ(bytes[0], bytes[1]) << format;
    EXPECT_EQ(colours[0], colours[1]) << format;
    // Some pixels passed and some failed, so the comparison above saw both outcomes.
    int written = 0;
    for (size_t i = 0; i < kSize * kSize; ++i) written += StoredDepth(bytes[0], format, i) < 0.69f;
    EXPECT_GT(written, 0) << format;
    EXPECT_LT(written, static_cast<int>(kSize * kSize)) << format;
  }
}

// The program's depth, not the interpolated one, is tested and written: per pixel, clamped to the
// viewport's depth range, under the comparison and the write mask.
TEST_F(DepthOutputTest, ProgramDepthDecidesTheTestAndTheStoredValue) {
  constexpr UINT kSize = 8;
  struct Case {
    const char* name;
    D3D11_COMPARISON_FUNC func;
    D3D11_DEPTH_WRITE_MASK write;
    float programDepth;  // constant over the draw (varying 0 .x); NaN for NaN
    float geometryDepth;
    float minDepth, maxDepth;
    bool passes;
    float stored;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"nearer program depth passes where geometry fails", D3D11_COMPARISON_LESS, D3D11_DEPTH_WRITE_MASK_ALL, 0.25f,
       0.75f, 0, 1, true, 0.25f},
      {"farther program depth fails where geometry passes", D3D11_COMPARISON_LESS, D3D11_DEPTH_WRITE_MASK_ALL, 0.75f,
       0.25f, 0, 1, false, 0.5f},
      {"write mask zero keeps the buffer", D3D11_COMPARISON_ALWAYS, D3D11_DEPTH_WRITE_MASK_ZERO, 0.25f, 0.5f, 0, 1,
       true, 0.5f},
      {"equal compares the program depth", D3D11_COMPARISON_EQUAL, D3D11_DEPTH_WRITE_MASK_ALL, 0.5f, 0.3f, 0, 1, true,
       0.5f},
      {"clamped to the viewport's maximum", D3D11_COMPARISON_ALWAYS, D3D11_DEPTH_WRITE_MASK_ALL, 0.9f, 0.4f, 0.2f,
       0.6f, true, 0.6f},
      {"below zero clamped to the viewport's minimum", D3D11_COMPARISON_ALWAYS, D3D11_DEPTH_WRITE_MASK_ALL, -1.0f,
       0.4f, 0, 1, true, 0.0f},
      {"NaN stored as zero", D3D11_COMPARISON_ALWAYS, D3D11_DEPTH_WRITE_MASK_ALL, nan, 0.4f, 0, 1, true, 0.0f},
  };
  for (DXGI_FORMAT format : kDepthFormats) {
    for (const Case& c : cases) {
      SetPixelProgram(kVaryingDepthPixel);
      Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
      const D3D11_VIEWPORT viewport{0, 0, kSize, kSize, c.minDepth, c.maxDepth};
      context->RSSetViewports(1, &viewport);
      Com<ID3D11Texture2D> depth = BindDepth(kSize, format, 0.5f);
      SetDepthState(c.func, c.write);
      // The geometry's z is in clip space, mapped to the viewport's range: set it so that its
      // device depth is `geometryDepth`.
      const float z = (c.geometryDepth - c.minDepth) / (c.maxDepth - c.minDepth);
      const float d = c.programDepth;
      Draw({{{-1, 1, z, 1}, {d, 1, 1, 1}}, {{3, 1, z, 1}, {d, 1, 1, 1}}, {{-1, -3, z, 1}, {d, 1, 1, 1}}});
      const std::vector<uint8_t> colour = ReadBack(target.Get());
      const std::vector<uint8_t> stored = ReadBack(depth.Get());
      for (UINT i = 0; i < kSize * kSize; i += 9) {
        EXPECT_EQ(Pixel(colour, kSize, i % kSize, i / kSize)[1], c.passes ? 1.0f : 0.0f) << c.name << " " << format;
        EXPECT_NEAR(StoredDepth(stored, format, i), c.stored, Step(format)) << c.name << " " << format;
      }
    }
  }
}

// Each lane takes its own depth: a depth ramp across the target lands texel by texel.
TEST_F(DepthOutputTest, EveryPixelStoresItsOwnProgramDepth) {
  constexpr UINT kSize = 16;
  for (DXGI_FORMAT format : kDepthFormats) {
    SetPixelProgram(kVaryingDepthPixel);
    Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
    Com<ID3D11Texture2D> depth = BindDepth(kSize, format, 1.0f);
    SetDepthState(D3D11_COMPARISON_LESS, D3D11_DEPTH_WRITE_MASK_ALL);
    // Varying 0 .x runs 0 to 1 over the target's width (0 at the left edge, 1 at the right).
    Draw({At(0, 0, kSize, kSize, {0, 0, 0, 0}, 0.99f), At(2 * kSize, 0, kSize, kSize, {2, 0, 0, 0}, 0.99f),
          At(0, 2 * kSize, kSize, kSize, {0, 0, 0, 0}, 0.99f)});
    const std::vector<uint8_t> stored = ReadBack(depth.Get());
    for (UINT y = 0; y < kSize; ++y) {
      for (UINT x = 0; x < kSize; ++x) {
        const float expected = (static_cast<float>(x) + 0.5f) / kSize;
        EXPECT_NEAR(StoredDepth(stored, format, y * kSize + x), expected, Step(format) + 2e-6f)
            << format << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace
