// The device's per-format shortcuts (inline texel reads for sampling and loads, inline reads and
// writes of colour targets) held bit for bit against its general paths, which stay reachable
// through SetGeneralPathsOnly and are the reference: random texels and random values, every
// format the shortcuts serve, every filter, address mode and level mode.
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "Cast.h"
#include "ChannelQuads.h"
#include "Codec.h"
#include "CpuFeatures.h"
#include "DeviceFixture.h"
#include "ProgramFixture.h"
#include "Format.h"
#include "LevelSampling.h"
#include "QuadTexels.h"
#include "Sampler.h"
#include "SharedTexelTapSums.h"

namespace {

using d3d11sw::FormatInfo;
using d3d11sw::GetFormatInfo;
using d3d11sw::PackedCodec;

// The colour formats frames read and write, and a few neighbours of theirs.
constexpr DXGI_FORMAT kFormats[] = {
    DXGI_FORMAT_R8G8B8A8_UNORM,   DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_UNORM,
    DXGI_FORMAT_B8G8R8X8_UNORM,   DXGI_FORMAT_R8G8B8A8_SNORM,      DXGI_FORMAT_R10G10B10A2_UNORM,
    DXGI_FORMAT_R11G11B10_FLOAT,  DXGI_FORMAT_R16G16B16A16_UNORM,  DXGI_FORMAT_R16G16B16A16_FLOAT,
    DXGI_FORMAT_R16G16_FLOAT,     DXGI_FORMAT_R16_FLOAT,           DXGI_FORMAT_R16_UNORM,
    DXGI_FORMAT_R16G16_UNORM,     DXGI_FORMAT_R32_FLOAT,           DXGI_FORMAT_R32G32_FLOAT,
    DXGI_FORMAT_R8_UNORM,         DXGI_FORMAT_R8G8_UNORM,          DXGI_FORMAT_B5G6R5_UNORM,
};

// What sampling reads besides them: depth through its read-only view (24 bits of unorm beside
// 8 bits the view leaves out), which has whole-quad reads of its own and no codec.
constexpr DXGI_FORMAT kDepthViewFormats[] = {DXGI_FORMAT_R24_UNORM_X8_TYPELESS};

// Float bits, so that NaNs compare by payload and zeros by sign.
// Bit for bit. Built with clang, a NaN matches any NaN: clang may swap the operands of an addition
// (IEEE leaves open which NaN an addition of two NaNs returns), in the device and in this file's own
// reference sums alike, which changes only the sign and payload of a NaN that comes out.
bool SameBits(const float* a, const float* b, size_t n) {
#if defined(__clang__)
  for (size_t i = 0; i < n; ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i])) return false;
  }
  return true;
#else
  return std::memcmp(a, b, n * sizeof(float)) == 0;
#endif
}

std::string Floats(const float* v, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    char buf[48];
    std::snprintf(buf, sizeof(buf), "%s%g(0x%08x)", i ? " " : "", v[i], std::bit_cast<uint32_t>(v[i]));
    s += buf;
  }
  return s;
}

// Values a pixel program may hand the output merger: ordinary ones, the edges of the unit range,
// the points where rounding ties, and the specials.
float RandomValue(std::mt19937& rng) {
  static const float kSpecial[] = {0.0f,
                                   -0.0f,
                                   1.0f,
                                   0.5f / 255.0f,
                                   1.5f / 255.0f,
                                   127.5f / 255.0f,
                                   0.5f / 1023.0f,
                                   -1.0f,
                                   65504.0f,
                                   70000.0f,
                                   1.0e-8f,
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::denorm_min()};
  std::uniform_int_distribution<int> pick(0, 9);
  const int kind = pick(rng);
  if (kind == 0) return kSpecial[std::uniform_int_distribution<size_t>(0, std::size(kSpecial) - 1)(rng)];
  if (kind == 1) return std::bit_cast<float>(static_cast<uint32_t>(rng()));
  return std::uniform_real_distribution<float>(-0.25f, 1.25f)(rng);
}

// Reads: every texel value a shortcut reads gives the floats of the reference decoder.
// Writes: every value and channel mask gives the bytes EncodeTexel gives, over a texel that
// already holds random bytes (the channels the mask leaves out keep theirs).
TEST(FastPathCodec, PackedCodecMatchesGenericCodecs) {
  std::mt19937 rng(1234);
  int served = 0;
  for (const DXGI_FORMAT f : kFormats) {
    const FormatInfo& info = GetFormatInfo(f);
    PackedCodec codec;
    if (!codec.Build(info, &d3d11sw::DecodeTexel)) continue;
    ++served;
    for (int i = 0; i < 4000; ++i) {
      uint8_t texel[16] = {};
      for (int b = 0; b < info.bytes; ++b) texel[b] = static_cast<uint8_t>(rng());
      float fast[4], general[4];
      codec.Decode(texel, fast);
      d3d11sw::DecodeTexel(info, texel, general);
      ASSERT_TRUE(SameBits(fast, general, 4))
          << info.name << " read: " << Floats(fast, 4) << " vs " << Floats(general, 4);

      const float value[4] = {RandomValue(rng), RandomValue(rng), RandomValue(rng), RandomValue(rng)};
      const uint32_t mask = static_cast<uint32_t>(rng()) & 0xF;
      uint8_t a[16], b[16];
      std::memcpy(a, texel, sizeof(a));
      std::memcpy(b, texel, sizeof(b));
      codec.Encode(value, a, mask);
      d3d11sw::EncodeTexel(info, value, b, mask);
      ASSERT_EQ(std::memcmp(a, b, info.bytes), 0) << info.name << " write of " << Floats(value, 4) << " mask " << mask;
    }
  }
  // Every format of the list but none is served; a codec that served nothing would pass vacuously.
  EXPECT_EQ(served, static_cast<int>(std::size(kFormats)));

  // Formats the shortcut must leave to the generic codecs: shared exponents, integers, depth,
  // texels wider than eight bytes, compressed blocks.
  for (const DXGI_FORMAT f : {DXGI_FORMAT_R9G9B9E5_SHAREDEXP, DXGI_FORMAT_R32_UINT, DXGI_FORMAT_R8G8B8A8_UINT,
                              DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_BC1_UNORM,
                              DXGI_FORMAT_R8G8B8A8_TYPELESS}) {
    PackedCodec codec;
    EXPECT_FALSE(codec.Build(GetFormatInfo(f), &d3d11sw::DecodeTexel)) << GetFormatInfo(f).name;
    EXPECT_FALSE(codec.Usable());
  }
}

// One texture of three levels (odd sizes, so that levels do not halve evenly) filled with random
// bytes, bound once through the general paths and once through the shortcuts.
// The widths the tap sums have forms for, the widest this processor has first, down to AVX2 (below
// it the sums are the general loop's): each test of the sums runs at every one, so the narrow
// forms stay tested on a processor that would never choose them.
std::vector<swsimd::Width> TapSumWidths() {
  std::vector<swsimd::Width> widths;
  for (swsimd::Width w : {swsimd::Width::kAvx512, swsimd::Width::kAvx2}) {
    if (w <= swsimd::Detected()) widths.push_back(w);
  }
  return widths;
}

struct Bound {
  Com<ID3D11Texture2D> texture;
  Com<ID3D11ShaderResourceView> view;
  d3d11sw::StageResources general, fast;
};

// Bit patterns of the float kinds that filtering must carry through exactly as the general path
// does: infinities, quiet and signalling NaNs with payloads and signs, subnormals, negative zero.
std::vector<uint32_t> SpecialBits(const d3d11sw::Component& c) {
  using d3d11sw::NumberKind;
  if (c.kind == NumberKind::kFloat && c.bits == 16) {
    return {0x7C00, 0xFC00, 0x7E00, 0x7D01, 0xFE55, 0x0001, 0x83FF, 0x8000, 0x7BFF};
  }
  if (c.kind == NumberKind::kFloat && c.bits == 32) {
    return {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x7FA00001u, 0xFFC12345u, 0x00000001u, 0x807FFFFFu, 0x80000000u};
  }
  if (c.kind == NumberKind::kUFloat) {
    const uint32_t m = c.bits - 5u;  // mantissa bits
    return {31u << m, (31u << m) | 1u, (32u << m) - 1u, 1u, (1u << m) - 1u, (30u << m) | ((1u << m) - 1u)};
  }
  return {};
}

void PlantSpecials(const FormatInfo& info, std::vector<uint8_t>& bytes, std::mt19937& rng) {
  if (info.bytes > 8) return;
  for (size_t at = 0; at + info.bytes <= bytes.size(); at += info.bytes) {
    uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, info.bytes);
    for (int i = 0; i < info.componentCount; ++i) {
      const d3d11sw::Component& c = info.components[i];
      const std::vector<uint32_t> special = SpecialBits(c);
      if (special.empty() || rng() % 4 != 0) continue;
      const uint64_t mask = (c.bits >= 32 ? 0xFFFFFFFFull : (1ull << c.bits) - 1) << c.bitOffset;
      word = (word & ~mask) | ((uint64_t{special[rng() % special.size()]} << c.bitOffset) & mask);
    }
    std::memcpy(bytes.data() + at, &word, info.bytes);
  }
}

struct FastPathSampling : DeviceTest {
  void TearDown() override { d3d11sw::SetGeneralPathsOnly(false); }

  // A view of `format`; depth views look at typeless depth-stencil storage. With `specials`, a
  // quarter of the float components hold infinities, NaNs of several payloads and signs,
  // subnormals and negative zeros.
  bool Make(DXGI_FORMAT format, std::mt19937& rng, Bound& out, UINT mips = 3, UINT width = 13, UINT height = 9,
            bool specials = false) {
    const FormatInfo& info = GetFormatInfo(format);
    const bool depth = format == DXGI_FORMAT_R24_UNORM_X8_TYPELESS;
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = mips;
    desc.ArraySize = 1;
    desc.Format = depth ? DXGI_FORMAT_R24G8_TYPELESS : format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    std::vector<std::vector<uint8_t>> bytes(mips);
    D3D11_SUBRESOURCE_DATA init[3]{};
    for (UINT m = 0; m < mips; ++m) {
      const UINT w = std::max(1u, desc.Width >> m), h = std::max(1u, desc.Height >> m);
      bytes[m].resize(size_t{w} * h * info.bytes);
      for (uint8_t& b : bytes[m]) b = static_cast<uint8_t>(rng());
      if (info.components[0].kind == d3d11sw::NumberKind::kFloat) {
        // Mostly ordinary floats: random bits would make almost every filtered value NaN or
        // infinite and hide differences in the arithmetic.
        for (size_t i = 0; i + 1 < bytes[m].size(); i += 2) {
          if (rng() % 8 != 0) bytes[m][i + 1] &= 0x3F;
        }
      }
      if (specials) PlantSpecials(info, bytes[m], rng);
      init[m] = {bytes[m].data(), w * info.bytes, 0};
    }
    if (device->CreateTexture2D(&desc, init, &out.texture) != S_OK) return false;
    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc{};
    viewDesc.Format = format;
    viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    viewDesc.Texture2D.MipLevels = mips;
    if (device->CreateShaderResourceView(out.texture.Get(), &viewDesc, &out.view) != S_OK) return false;
    const auto* view = d3d11sw::Cast<d3d11sw::ShaderResourceView>(out.view.Get());
    if (view == nullptr) return false;
    d3d11sw::SetGeneralPathsOnly(true);
    const bool general = out.general.textures[0].Bind(view);
    d3d11sw::SetGeneralPathsOnly(false);
    const bool fast = out.fast.textures[0].Bind(view);
    return general && fast && !out.general.textures[0].QuadFetchable();
  }
};

TEST_F(FastPathSampling, EveryFormatFilterAddressAndLevelModeMatchesTheGeneralPath) {
  struct FilterCase {
    D3D11_FILTER filter;
    const char* name;
  };
  const FilterCase filters[] = {{D3D11_FILTER_MIN_MAG_MIP_POINT, "point"},
                                {D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, "bilinear"},
                                {D3D11_FILTER_MIN_MAG_MIP_LINEAR, "trilinear"},
                                {D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT, "mag linear"},
                                {D3D11_FILTER_ANISOTROPIC, "anisotropic"}};
  const D3D11_TEXTURE_ADDRESS_MODE modes[] = {D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_WRAP,
                                              D3D11_TEXTURE_ADDRESS_MIRROR, D3D11_TEXTURE_ADDRESS_MIRROR_ONCE,
                                              D3D11_TEXTURE_ADDRESS_BORDER};
  const swprog::LevelMode levelModes[] = {swprog::LevelMode::kImplicit, swprog::LevelMode::kBias,
                                          swprog::LevelMode::kExplicit};
  std::mt19937 rng(99);
  int fastUnits = 0;
  std::vector<DXGI_FORMAT> formats(std::begin(kFormats), std::end(kFormats));
  formats.insert(formats.end(), std::begin(kDepthViewFormats), std::end(kDepthViewFormats));
  for (const DXGI_FORMAT format : formats) {
    // Two stages' worth of bindings are too large for the stack.
    const auto owned = std::make_unique<Bound>();
    Bound& bound = *owned;
    ASSERT_TRUE(Make(format, rng, bound)) << GetFormatInfo(format).name;
    fastUnits += bound.fast.textures[0].QuadFetchable() ? 1 : 0;
    for (const FilterCase& filter : filters) {
      for (const D3D11_TEXTURE_ADDRESS_MODE mode : modes) {
        D3D11_SAMPLER_DESC desc = d3d11sw::DefaultSamplerDesc();
        desc.Filter = filter.filter;
        desc.AddressU = mode;
        desc.AddressV = modes[(static_cast<int>(mode)) % std::size(modes)];  // a different mode on v
        desc.MaxAnisotropy = 4;
        desc.MipLODBias = 0.25f;
        const float border[4] = {0.25f, -1.0f, 2.0f, 0.5f};
        std::memcpy(desc.BorderColor, border, sizeof(border));
        for (d3d11sw::StageResources* stage : {&bound.general, &bound.fast}) {
          stage->samplers[0] = desc;
          stage->Prepare();
        }
        for (const swprog::LevelMode levelMode : levelModes) {
          for (int q = 0; q < 60; ++q) {
            // Quads around the texture and past its edges, magnified and minified; a few lanes
            // with non-finite coordinates.
            swprog::QuadCoords c{};
            const float scale = std::uniform_real_distribution<float>(0.002f, 0.6f)(rng);
            const float u0 = std::uniform_real_distribution<float>(-1.5f, 2.5f)(rng);
            const float v0 = std::uniform_real_distribution<float>(-1.5f, 2.5f)(rng);
            for (int l = 0; l < swprog::kLanes; ++l) {
              c.u[l] = u0 + scale * static_cast<float>(l & 1);
              c.v[l] = v0 + scale * static_cast<float>(l >> 1);
              c.w[l] = 0.5f;
            }
            if (q % 17 == 16) c.u[q % 4] = std::numeric_limits<float>::quiet_NaN();
            float level[swprog::kLanes];
            for (float& l : level) l = std::uniform_real_distribution<float>(-1.0f, 3.5f)(rng);
            const uint32_t lanes = q % 13 == 12 ? 1 : swprog::kLanes;
            const swprog::SampleRequest request{0, 0, levelMode, &c, level, lanes};
            swprog::QuadFloat4 general, fast;
            d3d11sw::SamplingServices().sample(&bound.general, request, general);
            d3d11sw::SamplingServices().sample(&bound.fast, request, fast);
            ASSERT_TRUE(SameBits(&general.x[0], &fast.x[0], 16))
                << GetFormatInfo(format).name << ", " << filter.name << ", address " << mode << ", level mode "
                << static_cast<int>(levelMode) << ", quad " << q << ": " << Floats(&fast.x[0], 16) << " vs "
                << Floats(&general.x[0], 16);
          }
        }
      }
    }
    // Loads, in range and out of it, at every level and one past the last.
    for (int q = 0; q < 200; ++q) {
      int32_t x[swprog::kLanes], y[swprog::kLanes];
      for (int l = 0; l < swprog::kLanes; ++l) {
        x[l] = std::uniform_int_distribution<int32_t>(-2, 14)(rng);
        y[l] = std::uniform_int_distribution<int32_t>(-2, 10)(rng);
      }
      const swprog::LoadRequest request{0, x, y, nullptr, q % 4, swprog::kLanes};
      swprog::QuadFloat4 general, fast;
      d3d11sw::SamplingServices().load(&bound.general, request, general);
      d3d11sw::SamplingServices().load(&bound.fast, request, fast);
      ASSERT_TRUE(SameBits(&general.x[0], &fast.x[0], 16)) << GetFormatInfo(format).name << " load " << q;
    }
  }
  // RGBA16F keeps its own fetches where the processor converts halves; every other format of the
  // list takes the shortcut (depth where the processor has AVX2).
  EXPECT_EQ(fastUnits, static_cast<int>(formats.size()) - (d3d11sw::HasAvxF16c() ? 1 : 0) -
                           (d3d11sw::HasAvx2() ? 0 : static_cast<int>(std::size(kDepthViewFormats))));
}

// Samples and tap sums compared bit for bit, but for a NaN: where one NaN meets another of another
// sign or payload in an addition (two NaN texels of a footprint; 0 times an infinite texel, or an
// infinite sum meeting the opposite infinity, which make the processor's negative NaN), the one
// kept is the order the compiler gave that addition's operands, in the reference as in any other
// code, so a NaN there only has to be a NaN (an optimising build orders them otherwise than a
// debug one). Single samples make no such sum and are held to their bits, NaNs included.
bool SameSums(const float* a, const float* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i])) return false;
  }
  return true;
}

// The calls kernels make for whole quads (the one-quad shortcut, batches at the implicit level,
// batches at an explicit level, tap sums) against the general path's answer for each quad. Quads
// near one texel per pixel, so that most footprints lie inside the level and take the whole-quad
// reads; others cross an edge (addressed on the quad path) or carry a NaN (the general call).
TEST_F(FastPathSampling, WholeQuadCallsMatchTheGeneralPath) {
  const DXGI_FORMAT formats[] = {DXGI_FORMAT_R8G8B8A8_UNORM,    DXGI_FORMAT_R24_UNORM_X8_TYPELESS,
                                 DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM,
                                 DXGI_FORMAT_R8_UNORM,          DXGI_FORMAT_R11G11B10_FLOAT,
                                 DXGI_FORMAT_R16G16_FLOAT,      DXGI_FORMAT_R32_FLOAT,
                                 DXGI_FORMAT_R8G8_UNORM,        DXGI_FORMAT_R16G16B16A16_FLOAT};
  const D3D11_FILTER filters[] = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT,
                                  D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT};
  const D3D11_TEXTURE_ADDRESS_MODE modes[] = {D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_WRAP,
                                              D3D11_TEXTURE_ADDRESS_MIRROR, D3D11_TEXTURE_ADDRESS_MIRROR_ONCE,
                                              D3D11_TEXTURE_ADDRESS_BORDER};
  const auto quadSamples = d3d11sw::QuadBatchSampling();
  const auto levelSamples = d3d11sw::QuadLevelBatchSampling();
  const auto tapSums = d3d11sw::QuadTapSumSampling();
  constexpr uint32_t kQuads = 48, kTaps = 5;
  const float offsets[kTaps][2] = {{0.0f, 0.0f}, {0.03f, 0.0f}, {-0.05f, 0.02f}, {0.0f, -0.11f}, {0.2f, 0.09f}};
  const float weights[kTaps][4] = {
      {0.25f, 0.5f, 1.0f, 0.1f}, {0.3f, 0.2f, 0.0f, 0.7f}, {0.1f, 0.1f, 0.5f, 0.1f}, {0.2f, 0.1f, -0.5f, 0.05f},
      {0.15f, 0.1f, 0.0f, 0.05f}};
  std::mt19937 rng(31);
  int compared = 0;
  for (const DXGI_FORMAT format : formats) {
    for (const UINT mips : {1u, 3u}) {
      const auto owned = std::make_unique<Bound>();
      Bound& bound = *owned;
      ASSERT_TRUE(Make(format, rng, bound, mips)) << GetFormatInfo(format).name;
      const d3d11sw::QuadSampleFn shortcut = d3d11sw::QuadSamplingShortcut(bound.fast);
      for (const D3D11_FILTER filter : filters) {
        for (const D3D11_TEXTURE_ADDRESS_MODE mode : modes) {
          D3D11_SAMPLER_DESC desc = d3d11sw::DefaultSamplerDesc();
          desc.Filter = filter;
          desc.AddressU = mode;
          desc.AddressV = modes[(static_cast<int>(mode)) % std::size(modes)];
          const float border[4] = {0.25f, -1.0f, 2.0f, 0.5f};
          std::memcpy(desc.BorderColor, border, sizeof(border));
          for (d3d11sw::StageResources* stage : {&bound.general, &bound.fast}) {
            stage->samplers[0] = desc;
            stage->Prepare();
          }
          swprog::QuadCoords coords[kQuads]{};
          for (uint32_t q = 0; q < kQuads; ++q) {
            // A pixel's step at one of the levels, from anywhere on the texture or a little past it.
            const float level = static_cast<float>(1u << (q % mips));
            const float du = level / 13.0f, dv = level / 9.0f;
            const float u0 = std::uniform_real_distribution<float>(-0.2f, 1.1f)(rng);
            const float v0 = std::uniform_real_distribution<float>(-0.2f, 1.1f)(rng);
            for (int l = 0; l < swprog::kLanes; ++l) {
              coords[q].u[l] = u0 + du * static_cast<float>(l & 1);
              coords[q].v[l] = v0 + dv * static_cast<float>(l >> 1);
              coords[q].w[l] = 0.0f;
            }
            if (q % 23 == 22) coords[q].v[q % 4] = std::numeric_limits<float>::quiet_NaN();
          }
          const std::string where = std::string(GetFormatInfo(format).name) + ", " + std::to_string(mips) +
                                    " levels, filter " + std::to_string(filter) + ", address " + std::to_string(mode);
          const auto expectSame = [&](const swprog::QuadFloat4& general, const swprog::QuadFloat4& fast,
                                      const std::string& call) {
            ++compared;
            ASSERT_TRUE(SameBits(&general.x[0], &fast.x[0], 16))
                << where << ", " << call << ": " << Floats(&fast.x[0], 16) << " vs " << Floats(&general.x[0], 16);
          };
          const auto general = [&](const swprog::QuadCoords& c, swprog::LevelMode levelMode, float lod) {
            const float lods[swprog::kLanes] = {lod, lod, lod, lod};
            swprog::QuadFloat4 out;
            d3d11sw::SamplingServices().sample(&bound.general,
                                               swprog::SampleRequest{0, 0, levelMode, &c, lods, swprog::kLanes}, out);
            return out;
          };
          swprog::QuadFloat4 batch[kQuads];
          quadSamples(&bound.fast, 0, 0, coords, kQuads, batch);
          for (uint32_t q = 0; q < kQuads; ++q) {
            const swprog::QuadFloat4 reference = general(coords[q], swprog::LevelMode::kImplicit, 0.0f);
            ASSERT_NO_FATAL_FAILURE(expectSame(reference, batch[q], "batch quad " + std::to_string(q)));
            swprog::QuadFloat4 one;
            if (shortcut == nullptr || !shortcut(&bound.fast, 0, 0, coords[q], one)) {
              d3d11sw::SamplingServices().sample(
                  &bound.fast, swprog::SampleRequest{0, 0, swprog::LevelMode::kImplicit, &coords[q], nullptr, 4}, one);
            }
            ASSERT_NO_FATAL_FAILURE(expectSame(reference, one, "one quad " + std::to_string(q)));
          }
          for (const float lod : {0.0f, 1.0f, 1.4f, 2.0f, -0.5f}) {
            levelSamples(&bound.fast, 0, 0, coords, kQuads, lod, batch);
            for (uint32_t q = 0; q < kQuads; ++q) {
              ASSERT_NO_FATAL_FAILURE(expectSame(general(coords[q], swprog::LevelMode::kExplicit, lod), batch[q],
                                                 "level " + std::to_string(lod) + " quad " + std::to_string(q)));
            }
          }
          if (tapSums == nullptr) continue;
          tapSums(&bound.fast, 0, 0, coords, kQuads, offsets, weights, kTaps, batch);
          for (uint32_t q = 0; q < kQuads; ++q) {
            // The program ABI's own loop: each tap's sample, then weighted and added from zero.
            float sums[4][swprog::kLanes] = {};
            for (uint32_t k = 0; k < kTaps; ++k) {
              swprog::QuadCoords at = coords[q];
              for (int l = 0; l < swprog::kLanes; ++l) {
                at.u[l] = coords[q].u[l] + offsets[k][0];
                at.v[l] = coords[q].v[l] + offsets[k][1];
              }
              const swprog::QuadFloat4 texel = general(at, swprog::LevelMode::kImplicit, 0.0f);
              const float* channels[4] = {texel.x, texel.y, texel.z, texel.w};
              for (int ch = 0; ch < 4; ++ch) {
                for (int l = 0; l < swprog::kLanes; ++l) sums[ch][l] = sums[ch][l] + channels[ch][l] * weights[k][ch];
              }
            }
            swprog::QuadFloat4 reference;
            std::memcpy(reference.x, sums[0], sizeof(reference.x));
            std::memcpy(reference.y, sums[1], sizeof(reference.y));
            std::memcpy(reference.z, sums[2], sizeof(reference.z));
            std::memcpy(reference.w, sums[3], sizeof(reference.w));
            ++compared;
            ASSERT_TRUE(SameSums(&reference.x[0], &batch[q].x[0], 16))
                << where << ", tap sums quad " << q << ": " << Floats(&batch[q].x[0], 16) << " vs "
                << Floats(&reference.x[0], 16);
          }
        }
      }
    }
  }
  EXPECT_GT(compared, 0);
}

// The program ABI's own tap-sum loop over the general path: each tap sampled at the implicit
// level, weighted and added from zero per lane and channel.
swprog::QuadFloat4 GeneralTapSums(d3d11sw::StageResources& general, const swprog::QuadCoords& origin,
                                  const float (*offsets)[2], const float (*weights)[4], uint32_t taps) {
  float sums[4][swprog::kLanes] = {};
  for (uint32_t k = 0; k < taps; ++k) {
    swprog::QuadCoords at = origin;
    for (int l = 0; l < swprog::kLanes; ++l) {
      at.u[l] = origin.u[l] + offsets[k][0];
      at.v[l] = origin.v[l] + offsets[k][1];
    }
    swprog::QuadFloat4 texel;
    d3d11sw::SamplingServices().sample(
        &general, swprog::SampleRequest{0, 0, swprog::LevelMode::kImplicit, &at, nullptr, swprog::kLanes}, texel);
    const float* channels[4] = {texel.x, texel.y, texel.z, texel.w};
    for (int ch = 0; ch < 4; ++ch) {
      for (int l = 0; l < swprog::kLanes; ++l) sums[ch][l] = sums[ch][l] + channels[ch][l] * weights[k][ch];
    }
  }
  swprog::QuadFloat4 out;
  std::memcpy(out.x, sums[0], sizeof(out.x));
  std::memcpy(out.y, sums[1], sizeof(out.y));
  std::memcpy(out.z, sums[2], sizeof(out.z));
  std::memcpy(out.w, sums[3], sizeof(out.w));
  return out;
}

// The blurs frames run: 3 x 3 taps 1.5 texels apart over every pixel of a texture one texel per
// pixel (so that most quads of a one-level texture take the sums from texels shared by neighbouring
// quads, of two levels the whole-quad reads, and the edge quads their addressing), tap sums at the
// implicit level (all quads in one call, and a span at a time) and batches at an explicit level, for
// every format of the frame, with infinities, NaNs, subnormals and negative zeros among the float
// texels. Odd sizes and pixel-centre coordinates off by a fraction of a texel put taps on both
// sides of texel boundaries.
TEST_F(FastPathSampling, BlurTapsOfTheFramesFormatsMatchTheGeneralPath) {
  const DXGI_FORMAT formats[] = {DXGI_FORMAT_R8G8B8A8_UNORM,     DXGI_FORMAT_R10G10B10A2_UNORM,
                                 DXGI_FORMAT_R11G11B10_FLOAT,    DXGI_FORMAT_R16G16B16A16_FLOAT,
                                 DXGI_FORMAT_R16G16_FLOAT,       DXGI_FORMAT_R32_FLOAT,
                                 DXGI_FORMAT_R8_UNORM,           DXGI_FORMAT_R8G8_UNORM};
  struct FilterCase {
    D3D11_FILTER filter;
    const char* name;
  };
  const FilterCase filters[] = {{D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, "bilinear"},
                                {D3D11_FILTER_MIN_MAG_MIP_POINT, "point"}};
  const D3D11_TEXTURE_ADDRESS_MODE modes[] = {D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_MIRROR,
                                              D3D11_TEXTURE_ADDRESS_WRAP, D3D11_TEXTURE_ADDRESS_BORDER};
  constexpr UINT kWidth = 37, kHeight = 23;
  constexpr uint32_t kTaps = 9;
  const auto tapSums = d3d11sw::QuadTapSumSampling();
  const auto levelSamples = d3d11sw::QuadLevelBatchSampling();
  std::mt19937 rng(57);
  for (const DXGI_FORMAT format : formats) {
    for (const UINT mips : {1u, 2u}) {
      const auto owned = std::make_unique<Bound>();
      Bound& bound = *owned;
      ASSERT_TRUE(Make(format, rng, bound, mips, kWidth, kHeight, true)) << GetFormatInfo(format).name;
      // The paths under test are taken (a test of the general path against itself passes vacuously).
      if (d3d11sw::HasAvx2()) {
        if (format == DXGI_FORMAT_R16G16B16A16_FLOAT) {
          EXPECT_TRUE(bound.fast.textures[0].half4Levels);
        } else {
          EXPECT_NE(bound.fast.textures[0].channels, d3d11sw::ChannelFormat::kNone) << GetFormatInfo(format).name;
        }
      }
      float offsets[kTaps][2], weights[kTaps][4];
      for (uint32_t k = 0; k < kTaps; ++k) {
        offsets[k][0] = 1.5f * (static_cast<float>(k % 3) - 1.0f) / kWidth;
        offsets[k][1] = 1.5f * (static_cast<float>(k / 3) - 1.0f) / kHeight;
        for (float& w : weights[k]) w = std::uniform_real_distribution<float>(-0.25f, 0.5f)(rng);
      }
      for (const FilterCase& filter : filters) {
        for (const D3D11_TEXTURE_ADDRESS_MODE mode : modes) {
          D3D11_SAMPLER_DESC desc = d3d11sw::DefaultSamplerDesc();
          desc.Filter = filter.filter;
          desc.AddressU = desc.AddressV = mode;
          const float border[4] = {0.25f, -1.0f, 2.0f, 0.5f};
          std::memcpy(desc.BorderColor, border, sizeof(border));
          for (d3d11sw::StageResources* stage : {&bound.general, &bound.fast}) {
            stage->samplers[0] = desc;
            stage->Prepare();
          }
          // Rows of quads over the whole texture, shifted by a fraction of a texel.
          const float shiftU = std::uniform_real_distribution<float>(-0.5f, 0.5f)(rng) / kWidth;
          const float shiftV = std::uniform_real_distribution<float>(-0.5f, 0.5f)(rng) / kHeight;
          std::vector<swprog::QuadCoords> coords;
          for (UINT qy = 0; qy < kHeight; qy += 2) {
            for (UINT qx = 0; qx < kWidth; qx += 2) {
              swprog::QuadCoords c{};
              for (int l = 0; l < swprog::kLanes; ++l) {
                c.u[l] = (static_cast<float>(qx + (l & 1)) + 0.5f) / kWidth + shiftU;
                c.v[l] = (static_cast<float>(qy + (l >> 1)) + 0.5f) / kHeight + shiftV;
              }
              coords.push_back(c);
            }
          }
          const auto count = static_cast<uint32_t>(coords.size());
          constexpr uint32_t kQuadsPerRow = (kWidth + 1) / 2;
          std::vector<swprog::QuadFloat4> fast(count);
          const std::string where = std::string(GetFormatInfo(format).name) + ", " + std::to_string(mips) +
                                    " levels, " + filter.name + ", address " + std::to_string(mode);
          if (tapSums != nullptr) {
            std::vector<swprog::QuadFloat4> reference(count);
            for (uint32_t q = 0; q < count; ++q) {
              reference[q] = GeneralTapSums(bound.general, coords[q], offsets, weights, kTaps);
            }
            const uint64_t sharedBefore = d3d11sw::SharedTexelQuadsOnThisThread();
            // All quads in one call (blocks of neighbouring quads then run across rows of quads),
            // then as a kernel asks, a span of up to kMaxSpanQuads quads of one row at a time (the
            // last block of a span is short, and near the right edge it reaches past the level).
            tapSums(&bound.fast, 0, 0, coords.data(), count, offsets, weights, kTaps, fast.data());
            std::vector<swprog::QuadFloat4> spans(count);
            for (uint32_t row = 0; row < count; row += kQuadsPerRow) {
              for (uint32_t q = row; q < row + kQuadsPerRow; q += swprog::kMaxSpanQuads) {
                const uint32_t n = std::min<uint32_t>(swprog::kMaxSpanQuads, row + kQuadsPerRow - q);
                tapSums(&bound.fast, 0, 0, &coords[q], n, offsets, weights, kTaps, &spans[q]);
              }
            }
            for (uint32_t q = 0; q < count; ++q) {
              ASSERT_TRUE(SameSums(&reference[q].x[0], &fast[q].x[0], 16))
                  << where << ", tap sums quad " << q << ": " << Floats(&fast[q].x[0], 16) << " vs "
                  << Floats(&reference[q].x[0], 16);
              ASSERT_TRUE(SameSums(&reference[q].x[0], &spans[q].x[0], 16))
                  << where << ", tap sums by span, quad " << q << ": " << Floats(&spans[q].x[0], 16) << " vs "
                  << Floats(&reference[q].x[0], 16);
            }
            // The formats read by channel sum the quads whose taps stay inside one level from
            // texels decoded once per block (well over a third of these quads, in both calls).
            if (d3d11sw::HasAvx2() && mips == 1 && format != DXGI_FORMAT_R16G16B16A16_FLOAT) {
              EXPECT_GE(d3d11sw::SharedTexelQuadsOnThisThread() - sharedBefore, 2 * count / 3) << where;
            }
          }
          for (const float lod : {0.0f, 1.0f}) {
            const float lods[swprog::kLanes] = {lod, lod, lod, lod};
            for (uint32_t k = 0; k < kTaps; ++k) {
              std::vector<swprog::QuadCoords> at = coords;
              for (swprog::QuadCoords& c : at) {
                for (int l = 0; l < swprog::kLanes; ++l) {
                  c.u[l] += offsets[k][0];
                  c.v[l] += offsets[k][1];
                }
              }
              levelSamples(&bound.fast, 0, 0, at.data(), count, lod, fast.data());
              for (uint32_t q = 0; q < count; ++q) {
                swprog::QuadFloat4 general;
                d3d11sw::SamplingServices().sample(
                    &bound.general, swprog::SampleRequest{0, 0, swprog::LevelMode::kExplicit, &at[q], lods, 4},
                    general);
                // A footprint with two NaNs of other signs or payloads (NaN texels, or 0 times an
                // infinite texel) keeps the one the compiler's operand order of an addition picks
                // (see SameSums); everything else bit for bit.
                ASSERT_TRUE(SameSums(&general.x[0], &fast[q].x[0], 16))
                    << where << ", level " << lod << " tap " << k << " quad " << q << ": "
                    << Floats(&fast[q].x[0], 16) << " vs " << Floats(&general.x[0], 16);
              }
            }
          }
        }
      }
    }
  }
}

// Tap sums from shared texels take a block of neighbouring quads only where each row of its pixels
// steps one texel per pixel on one texel row; every other mapping must still give the general
// path's sums, whether the path declines the block, serves the first quads of it or all of it.
// Each case sets pixel (x, y)'s texel-space centre to (x0 + sx x + tx y, y0 + sy y + ty x); spans
// of eight quads a row, 3 x 3 taps a texel apart, on a one-level texture of each format read by
// channel, bilinear and point.
TEST_F(FastPathSampling, SharedTexelTapSumsHoldOnEveryMapping) {
  if (d3d11sw::QuadTapSumSampling() == nullptr || !d3d11sw::HasAvx2()) GTEST_SKIP() << "no whole-quad tap sums";
  for (const swsimd::Width width : TapSumWidths()) {
    const swsimd::ScopedWidthForTests scope(width);
    SCOPED_TRACE(swsimd::NameOf(width));
    const DXGI_FORMAT formats[] = {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R11G11B10_FLOAT,
                                   DXGI_FORMAT_R16G16_FLOAT,   DXGI_FORMAT_R32_FLOAT,         DXGI_FORMAT_R8_UNORM,
                                   DXGI_FORMAT_R8G8_UNORM};
    struct Mapping {
      const char* name;
      float sx, sy, tx, ty;
      bool served;  // whether some quads must take the shared texels
      float x0 = 3.3f, y0 = 2.6f;  // the first pixel's texel coordinates
      bool everyQuad = false;      // whether every quad must take them (all taps inside)
    };
    const Mapping mappings[] = {
        {"one texel per pixel", 1.0f, 1.0f, 0.0f, 0.0f, true},
        // The texel row changes inside some blocks: their first quads only, or none.
        {"rows slanting", 1.0f, 1.0f, 0.0f, 0.09f, true},
        {"columns slanting", 1.0f, 1.0f, 0.2f, 0.0f, true},
        {"two texels per pixel", 2.0f, 2.0f, 0.0f, 0.0f, false},
        {"half a texel per pixel", 0.5f, 0.5f, 0.0f, 0.0f, false},
        {"mirrored", -1.0f, 1.0f, 0.0f, 0.0f, false},
        // Pixels at texel centres read one texel along lie on texel edges, where the products
        // round to either side: some pixels of a row take the texel to the left.
        {"texel centres", 1.0f, 1.0f, 0.0f, 0.0f, true, 3.5f, 2.5f, true},
    };
    // 46 texels: a width at which some texel centres read one texel along round to the left.
    constexpr UINT kWidth = 46, kHeight = 21;
    constexpr uint32_t kTaps = 9, kQuadsX = 14, kQuadsY = 6;
    const auto tapSums = d3d11sw::QuadTapSumSampling();
    std::mt19937 rng(83);
    for (const DXGI_FORMAT format : formats) {
      const auto owned = std::make_unique<Bound>();
      Bound& bound = *owned;
      ASSERT_TRUE(Make(format, rng, bound, 1, kWidth, kHeight, true)) << GetFormatInfo(format).name;
      ASSERT_NE(bound.fast.textures[0].channels, d3d11sw::ChannelFormat::kNone) << GetFormatInfo(format).name;
      float offsets[kTaps][2], weights[kTaps][4];
      for (uint32_t k = 0; k < kTaps; ++k) {
        offsets[k][0] = (static_cast<float>(k % 3) - 1.0f) / kWidth;
        offsets[k][1] = (static_cast<float>(k / 3) - 1.0f) / kHeight;
        for (float& w : weights[k]) w = std::uniform_real_distribution<float>(-0.25f, 0.5f)(rng);
      }
      for (const D3D11_FILTER filter : {D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_POINT}) {
        for (d3d11sw::StageResources* stage : {&bound.general, &bound.fast}) {
          stage->samplers[0] = d3d11sw::DefaultSamplerDesc();
          stage->samplers[0].Filter = filter;
          stage->Prepare();
        }
        for (const Mapping& m : mappings) {
          const float x0 = m.sx < 0.0f ? kWidth - m.x0 : m.x0, y0 = m.y0;
          std::vector<swprog::QuadCoords> coords(size_t{kQuadsX} * kQuadsY);
          for (uint32_t q = 0; q < coords.size(); ++q) {
            for (int l = 0; l < swprog::kLanes; ++l) {
              const float x = static_cast<float>(2 * (q % kQuadsX) + (l & 1)), y = static_cast<float>(2 * (q / kQuadsX) + (l >> 1));
              coords[q].u[l] = (x0 + m.sx * x + m.tx * y) / kWidth;
              coords[q].v[l] = (y0 + m.sy * y + m.ty * x) / kHeight;
              coords[q].w[l] = 0.0f;
            }
          }
          std::vector<swprog::QuadFloat4> sums(coords.size());
          const uint64_t sharedBefore = d3d11sw::SharedTexelQuadsOnThisThread();
          for (uint32_t q = 0; q < coords.size();) {
            const uint32_t n = std::min<uint32_t>(swprog::kMaxSpanQuads, kQuadsX - q % kQuadsX);
            tapSums(&bound.fast, 0, 0, &coords[q], n, offsets, weights, kTaps, &sums[q]);
            q += n;
          }
          const uint64_t shared = d3d11sw::SharedTexelQuadsOnThisThread() - sharedBefore;
          const std::string where = std::string(GetFormatInfo(format).name) + ", filter " + std::to_string(filter) +
                                    ", " + m.name;
          if (m.served) {
            EXPECT_GT(shared, 0u) << where;
          }
          if (m.everyQuad) {
            EXPECT_EQ(shared, coords.size()) << where;
          }
          for (uint32_t q = 0; q < coords.size(); ++q) {
            const swprog::QuadFloat4 reference = GeneralTapSums(bound.general, coords[q], offsets, weights, kTaps);
            ASSERT_TRUE(SameSums(&reference.x[0], &sums[q].x[0], 16))
                << where << ", quad " << q << ": " << Floats(&sums[q].x[0], 16) << " vs " << Floats(&reference.x[0], 16);
          }
        }
      }
    }
  }
}

// Tap sums of a level drawn into a target of another size (upsampled, reduced), as a frame's
// resamples and their blurs ask for them: at the widest width rows of pixels that do not step one
// texel per pixel share texels too, each pixel's footprint found on its own. Every case must give
// the general path's sums bit for bit at every width; at the widest, the cases whose rows of
// sixteen pixels reach at most 32 texel columns must take the shared texels, mirrored rows must
// decline them, and blocks that reach further must decline them (their later quads, a shorter
// block, may still take them) and still be right. The spans run once well inside
// the level and once past its right and lower edges (there, blocks that leave it are summed tap
// by tap).
TEST_F(FastPathSampling, SharedTexelTapSumsHoldOnOtherSteps) {
  if (d3d11sw::QuadTapSumSampling() == nullptr || !d3d11sw::HasAvx2()) GTEST_SKIP() << "no whole-quad tap sums";
  struct StepCase {
    const char* name;
    float sx, sy;        // texels per pixel along each axis
    float spread;        // the taps' distance from the pixel, in texels
    int side;            // taps: side x side around the pixel (1: a single tap at `spread` 0)
    enum { kEvery, kSome, kNone } shared;  // the quads inside the level that take them at the widest width
    bool line = false;   // `side` taps along a row, `spread` texels apart, in place of the square
  };
  const StepCase cases[] = {
      {"upsampled twice, 2 x 2 taps", 0.5f, 0.5f, 0.375f, 2, StepCase::kEvery},
      {"three texels for four pixels, 2 x 2 taps", 0.75f, 0.75f, 0.5f, 2, StepCase::kEvery},
      {"halved, one tap", 2.0f, 2.0f, 0.0f, 1, StepCase::kEvery},
      {"a texel and a half per pixel, 3 x 3 taps", 1.5f, 1.5f, 1.0f, 3, StepCase::kEvery},
      {"halved, 3 x 3 taps (past 32 columns)", 2.0f, 2.0f, 1.0f, 3, StepCase::kSome},
      {"upsampled, mirrored", -0.5f, 0.5f, 0.375f, 2, StepCase::kNone},
      // Sixteen distinct offsets along one axis (a blur along a row), one texel per pixel and halved.
      {"16 taps along a row", 1.0f, 1.0f, 0.25f, 16, StepCase::kEvery, true},
      {"halved, 9 taps along a row", 2.0f, 2.0f, 0.04f, 9, StepCase::kEvery, true},
  };
  const DXGI_FORMAT formats[] = {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R11G11B10_FLOAT,
                                 DXGI_FORMAT_R16G16_FLOAT,   DXGI_FORMAT_R32_FLOAT,         DXGI_FORMAT_R8_UNORM,
                                 DXGI_FORMAT_R8G8_UNORM};
  constexpr UINT kWidth = 70, kHeight = 40;
  constexpr uint32_t kQuadsX = 16, kQuadsY = 8;
  const auto tapSums = d3d11sw::QuadTapSumSampling();
  std::mt19937 rng(61);
  for (const DXGI_FORMAT format : formats) {
    const auto owned = std::make_unique<Bound>();
    Bound& bound = *owned;
    ASSERT_TRUE(Make(format, rng, bound, 1, kWidth, kHeight, true)) << GetFormatInfo(format).name;
    for (const D3D11_FILTER filter : {D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_POINT}) {
      for (d3d11sw::StageResources* stage : {&bound.general, &bound.fast}) {
        stage->samplers[0] = d3d11sw::DefaultSamplerDesc();
        stage->samplers[0].Filter = filter;
        stage->Prepare();
      }
      for (const StepCase& s : cases) {
        const uint32_t taps = static_cast<uint32_t>(s.line ? s.side : s.side * s.side);
        float offsets[16][2], weights[16][4];
        for (uint32_t k = 0; k < taps; ++k) {
          const float half = 0.5f * static_cast<float>(s.side - 1);
          offsets[k][0] = s.spread * (static_cast<float>(s.line ? k : k % s.side) - half) / kWidth;
          offsets[k][1] = s.line ? 0.0f : s.spread * (static_cast<float>(k / s.side) - half) / kHeight;
          if (s.side == 2) {
            offsets[k][0] *= 2.0f;
            offsets[k][1] *= 2.0f;
          }
          for (float& w : weights[k]) w = std::uniform_real_distribution<float>(-0.25f, 0.5f)(rng);
        }
        for (const bool pastEdges : {false, true}) {
          // The first pixel's texel coordinates: near the upper left, or such that the rows end
          // three texels past the right edge and the columns two past the lower one.
          const float spanX = std::abs(s.sx) * 2 * kQuadsX, spanY = s.sy * 2 * kQuadsY;
          float x0 = pastEdges ? kWidth + 3.0f - spanX : 3.3f, y0 = pastEdges ? kHeight + 2.0f - spanY : 2.6f;
          if (s.sx < 0.0f) x0 = pastEdges ? spanX - 3.0f : kWidth - 3.3f;
          std::vector<swprog::QuadCoords> coords(size_t{kQuadsX} * kQuadsY);
          for (uint32_t q = 0; q < coords.size(); ++q) {
            for (int l = 0; l < swprog::kLanes; ++l) {
              const float x = static_cast<float>(2 * (q % kQuadsX) + (l & 1)) + 0.5f;
              const float y = static_cast<float>(2 * (q / kQuadsX) + (l >> 1)) + 0.5f;
              coords[q].u[l] = (x0 + s.sx * x) / kWidth;
              coords[q].v[l] = (y0 + s.sy * y) / kHeight;
              coords[q].w[l] = 0.0f;
            }
          }
          for (const swsimd::Width width : TapSumWidths()) {
            const swsimd::ScopedWidthForTests scope(width);
            const std::string where = std::string(GetFormatInfo(format).name) + ", filter " + std::to_string(filter) +
                                      ", " + s.name + (pastEdges ? ", past the edges, " : ", inside, ") +
                                      swsimd::NameOf(width);
            std::vector<swprog::QuadFloat4> sums(coords.size());
            const uint64_t sharedBefore = d3d11sw::SharedTexelQuadsOnThisThread();
            for (uint32_t q = 0; q < coords.size(); q += swprog::kMaxSpanQuads) {
              tapSums(&bound.fast, 0, 0, &coords[q], swprog::kMaxSpanQuads, offsets, weights, taps, &sums[q]);
            }
            const uint64_t shared = d3d11sw::SharedTexelQuadsOnThisThread() - sharedBefore;
            if (width == swsimd::Width::kAvx512 && !pastEdges) {
              if (s.shared == StepCase::kEvery) {
                EXPECT_EQ(shared, coords.size()) << where;
              } else if (s.shared == StepCase::kNone) {
                EXPECT_EQ(shared, 0u) << where;
              }
            }
            for (uint32_t q = 0; q < coords.size(); ++q) {
              const swprog::QuadFloat4 reference = GeneralTapSums(bound.general, coords[q], offsets, weights, taps);
              ASSERT_TRUE(SameSums(&reference.x[0], &sums[q].x[0], 16))
                  << where << ", quad " << q << ": " << Floats(&sums[q].x[0], 16) << " vs "
                  << Floats(&reference.x[0], 16);
            }
          }
        }
      }
    }
  }
}

// Taps read at an explicit level summed by LevelTapSums from texels shared by neighbouring quads,
// against each tap sampled through the general path at that level, weighted and added from zero
// in tap order: RGBA16F (whose level reads add a footprint's rows in an order of their own) and
// every format read by channel. Levels 0, 1 and 2 of a three-level texture read one texel per
// pixel; a level of detail that blends two levels, and pixels two texels or mirrored apart, are
// refused. Spans of eight quads a row, 3 x 3 taps 1.5 texels apart; the first pixels sit near the
// level's left and upper edges and the rows run past its right edge, so that edge quads go a tap
// at a time through every address mode.
TEST_F(FastPathSampling, LevelTapSumsMatchTheGeneralPath) {
  if (!d3d11sw::HasAvx2()) GTEST_SKIP() << "no whole-quad level reads";
  for (const swsimd::Width width : TapSumWidths()) {
    const swsimd::ScopedWidthForTests scope(width);
    SCOPED_TRACE(swsimd::NameOf(width));
    const DXGI_FORMAT formats[] = {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R8G8B8A8_UNORM,
                                   DXGI_FORMAT_R10G10B10A2_UNORM,  DXGI_FORMAT_R11G11B10_FLOAT,
                                   DXGI_FORMAT_R16G16_FLOAT,       DXGI_FORMAT_R32_FLOAT,
                                   DXGI_FORMAT_R8_UNORM,           DXGI_FORMAT_R8G8_UNORM};
    struct LevelCase {
      D3D11_FILTER filter;
      float lod;
      UINT level;  // the level the pixels step one texel apart on
      bool summed;
    };
    const LevelCase levels[] = {
        {D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, 0.0f, 0, true},
        {D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, 1.0f, 1, true},
        {D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, 1.6f, 2, true},
        {D3D11_FILTER_MIN_MAG_MIP_POINT, 1.0f, 1, true},
        {D3D11_FILTER_MIN_MAG_MIP_LINEAR, 2.0f, 2, true},
        // Two levels blended; level 0 read two texels per pixel of level 1.
        {D3D11_FILTER_MIN_MAG_MIP_LINEAR, 0.5f, 0, false},
        {D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, 0.0f, 1, false},
    };
    struct Mapping {
      const char* name;
      float sx, sy, tx, ty;
      bool summed, served;  // whether the call sums, and whether some quads must take shared texels
    };
    const Mapping mappings[] = {
        {"one texel per pixel", 1.0f, 1.0f, 0.0f, 0.0f, true, true},
        {"rows slanting", 1.0f, 1.0f, 0.0f, 0.09f, true, true},
        {"columns slanting", 1.0f, 1.0f, 0.2f, 0.0f, true, true},
        {"two texels per pixel", 2.0f, 2.0f, 0.0f, 0.0f, false, false},
        {"mirrored", -1.0f, 1.0f, 0.0f, 0.0f, false, false},
    };
    const D3D11_TEXTURE_ADDRESS_MODE modes[] = {D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_MIRROR,
                                                D3D11_TEXTURE_ADDRESS_WRAP, D3D11_TEXTURE_ADDRESS_BORDER};
    constexpr UINT kWidth = 90, kHeight = 46;
    constexpr uint32_t kTaps = 9, kQuadsX = 14, kQuadsY = 6;
    std::mt19937 rng(91);
    for (const DXGI_FORMAT format : formats) {
      const auto owned = std::make_unique<Bound>();
      Bound& bound = *owned;
      ASSERT_TRUE(Make(format, rng, bound, 3, kWidth, kHeight, true)) << GetFormatInfo(format).name;
      if (format == DXGI_FORMAT_R16G16B16A16_FLOAT) {
        ASSERT_TRUE(bound.fast.textures[0].half4Levels);
      } else {
        ASSERT_NE(bound.fast.textures[0].channels, d3d11sw::ChannelFormat::kNone) << GetFormatInfo(format).name;
      }
      for (const LevelCase& lc : levels) {
        const float w = static_cast<float>(kWidth >> lc.level), h = static_cast<float>(kHeight >> lc.level);
        float offsets[kTaps][2], weights[kTaps][4];
        for (uint32_t k = 0; k < kTaps; ++k) {
          offsets[k][0] = 1.5f * (static_cast<float>(k % 3) - 1.0f) / w;
          offsets[k][1] = 1.5f * (static_cast<float>(k / 3) - 1.0f) / h;
          for (float& weight : weights[k]) weight = std::uniform_real_distribution<float>(-0.25f, 0.5f)(rng);
        }
        const float lods[swprog::kLanes] = {lc.lod, lc.lod, lc.lod, lc.lod};
        for (const D3D11_TEXTURE_ADDRESS_MODE mode : modes) {
          D3D11_SAMPLER_DESC desc = d3d11sw::DefaultSamplerDesc();
          desc.Filter = lc.filter;
          desc.AddressU = desc.AddressV = mode;
          const float border[4] = {0.25f, -1.0f, 2.0f, 0.5f};
          std::memcpy(desc.BorderColor, border, sizeof(border));
          for (d3d11sw::StageResources* stage : {&bound.general, &bound.fast}) {
            stage->samplers[0] = desc;
            stage->Prepare();
          }
          for (const Mapping& m : mappings) {
            const float x0 = m.sx < 0.0f ? w - 0.8f : 0.8f, y0 = 1.3f;
            std::vector<swprog::QuadCoords> coords(size_t{kQuadsX} * kQuadsY);
            for (uint32_t q = 0; q < coords.size(); ++q) {
              for (int l = 0; l < swprog::kLanes; ++l) {
                const float x = static_cast<float>(2 * (q % kQuadsX) + (l & 1)) + 0.25f;
                const float y = static_cast<float>(2 * (q / kQuadsX) + (l >> 1)) + 0.5f;
                coords[q].u[l] = (x0 + m.sx * x + m.tx * y) / w;
                coords[q].v[l] = (y0 + m.sy * y + m.ty * x) / h;
                coords[q].w[l] = 0.0f;
              }
            }
            const std::string where = std::string(GetFormatInfo(format).name) + ", level " + std::to_string(lc.lod) +
                                      ", filter " + std::to_string(lc.filter) + ", address " + std::to_string(mode) +
                                      ", " + m.name;
            std::vector<swprog::QuadFloat4> sums(coords.size());
            const uint64_t sharedBefore = d3d11sw::SharedTexelQuadsOnThisThread();
            bool summed = true;
            for (uint32_t q = 0; q < coords.size();) {
              const uint32_t n = std::min<uint32_t>(swprog::kMaxSpanQuads, kQuadsX - q % kQuadsX);
              summed =
                  d3d11sw::LevelTapSums(bound.fast, 0, 0, &coords[q], n, offsets, weights, kTaps, lc.lod, &sums[q]) &&
                  summed;
              q += n;
            }
            ASSERT_EQ(summed, lc.summed && m.summed) << where;
            if (!summed) continue;
            // Level 2 (22 x 11 texels) leaves few quads whose taps stay inside it.
            if (m.served) {
              EXPECT_GT(d3d11sw::SharedTexelQuadsOnThisThread() - sharedBefore, lc.level < 2 ? coords.size() / 3 : 0)
                  << where;
            }
            for (uint32_t q = 0; q < coords.size(); ++q) {
              float reference[4][swprog::kLanes] = {};
              for (uint32_t k = 0; k < kTaps; ++k) {
                swprog::QuadCoords at = coords[q];
                for (int l = 0; l < swprog::kLanes; ++l) {
                  at.u[l] = coords[q].u[l] + offsets[k][0];
                  at.v[l] = coords[q].v[l] + offsets[k][1];
                }
                swprog::QuadFloat4 texel;
                d3d11sw::SamplingServices().sample(
                    &bound.general, swprog::SampleRequest{0, 0, swprog::LevelMode::kExplicit, &at, lods, swprog::kLanes},
                    texel);
                const float* channels[4] = {texel.x, texel.y, texel.z, texel.w};
                for (int c = 0; c < 4; ++c) {
                  for (int l = 0; l < swprog::kLanes; ++l)
                    reference[c][l] = reference[c][l] + channels[c][l] * weights[k][c];
                }
              }
              ASSERT_TRUE(SameSums(&reference[0][0], &sums[q].x[0], 16))
                  << where << ", quad " << q << ": " << Floats(&sums[q].x[0], 16) << " vs "
                  << Floats(&reference[0][0], 16);
            }
          }
        }
      }
    }
  }
}

// Whole draws: many small overlapping primitives (enough for the vertex stage to shade them on
// the pool), blended "over" so that any change of order or of a single rounding shows, into the
// targets frames write. The general paths on one thread are the reference; the shortcuts on one
// thread and on eight must give the same bytes.
struct FastPathDraw : DrawTest {
  void TearDown() override {
    d3d11sw::SetGeneralPathsOnly(false);
    DrawTest::TearDown();
  }

  std::vector<uint8_t> Render(DXGI_FORMAT format, D3D11_PRIMITIVE_TOPOLOGY topology, bool blend, bool general,
                              UINT threads, const std::vector<TestVertex>& vertices) {
    d3d11sw::SetGeneralPathsOnly(general);
    aids->SetThreadCount(threads);
    const Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize, format);
    const float clear[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    context->ClearRenderTargetView(targetView.Get(), clear);
    const Com<ID3D11BlendState> over = Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA);
    context->OMSetBlendState(blend ? over.Get() : nullptr, nullptr, 0xFFFFFFFF);
    Draw(vertices, topology);
    d3d11sw::SetGeneralPathsOnly(false);
    return ReadBack(target.Get());
  }

  static constexpr UINT kSize = 48;
};

TEST_F(FastPathDraw, TargetsAndVertexStageGiveTheGeneralPathsBytesOnAnyThreadCount) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> where(-2.0f, 50.0f), unit(-0.1f, 1.1f);
  // 20,000 primitives of each kind: past the size from which the vertex stage uses the pool.
  std::vector<TestVertex> triangles, points;
  for (int i = 0; i < 20000; ++i) {
    const float x = where(rng), y = where(rng);
    const std::array<float, 4> color{unit(rng), unit(rng), unit(rng), unit(rng)};
    triangles.push_back(At(x, y, kSize, kSize, color));
    triangles.push_back(At(x + 3.0f, y + 0.5f, kSize, kSize, color));
    triangles.push_back(At(x + 1.0f, y + 2.5f, kSize, kSize, color));
    points.push_back(At(x, y, kSize, kSize, color));
  }
  struct Case {
    DXGI_FORMAT format;
    D3D11_PRIMITIVE_TOPOLOGY topology;
    bool blend;
  };
  const Case cases[] = {
      {DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, true},
      {DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_PRIMITIVE_TOPOLOGY_POINTLIST, false},
      {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, true},
      {DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_PRIMITIVE_TOPOLOGY_POINTLIST, true},
      {DXGI_FORMAT_R10G10B10A2_UNORM, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, true},
      {DXGI_FORMAT_R10G10B10A2_UNORM, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, false},
      {DXGI_FORMAT_R11G11B10_FLOAT, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, true},
      {DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_PRIMITIVE_TOPOLOGY_POINTLIST, true},
      {DXGI_FORMAT_R16G16_FLOAT, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, false},
      {DXGI_FORMAT_R8_UNORM, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, true},
      {DXGI_FORMAT_R32_FLOAT, D3D11_PRIMITIVE_TOPOLOGY_POINTLIST, true},
  };
  for (const Case& c : cases) {
    const std::vector<TestVertex>& vertices = c.topology == D3D11_PRIMITIVE_TOPOLOGY_POINTLIST ? points : triangles;
    const std::vector<uint8_t> reference = Render(c.format, c.topology, c.blend, true, 1, vertices);
    const std::vector<uint8_t> clearOnly = [&] {
      d3d11sw::SetGeneralPathsOnly(true);
      const Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize, c.format);
      const float clear[4] = {0.2f, 0.4f, 0.6f, 0.8f};
      context->ClearRenderTargetView(targetView.Get(), clear);
      d3d11sw::SetGeneralPathsOnly(false);
      return ReadBack(target.Get());
    }();
    ASSERT_NE(reference, clearOnly) << GetFormatInfo(c.format).name << ": the draw wrote nothing";
    for (const UINT threads : {1u, 8u}) {
      EXPECT_EQ(Render(c.format, c.topology, c.blend, false, threads, vertices), reference)
          << GetFormatInfo(c.format).name << ", topology " << c.topology << ", blend " << c.blend << ", " << threads
          << " threads";
    }
  }
}

}  // namespace
