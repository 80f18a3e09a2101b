// A bound level laid out for a kernel's own reader (Resources::LevelRowsOf): where the device lays a
// level out, reading it as the program interface describes gives, for every quad inside it, the
// bits of the general sampling call at that level; where the level is not read that way (other
// formats, two levels blended, a device kept to its general paths, an empty or missing register)
// the device says no and leaves nothing behind.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "Cast.h"
#include "CpuFeatures.h"
#include "DeviceFixture.h"
#include "Format.h"
#include "LevelRows.h"
#include "Sampler.h"
#include "View.h"

namespace {

struct LevelRowsTest : DeviceTest {
  void TearDown() override { d3d11sw::SetGeneralPathsOnly(false); }

  // A texture of three levels (odd sizes, random bytes) bound at register 0 of `stage`.
  bool BindRandom(DXGI_FORMAT format, std::mt19937& rng, d3d11sw::StageResources& stage) {
    const d3d11sw::FormatInfo& info = d3d11sw::GetFormatInfo(format);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = 13;
    desc.Height = 9;
    desc.MipLevels = 3;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    std::vector<uint8_t> bytes[3];
    D3D11_SUBRESOURCE_DATA init[3]{};
    for (UINT m = 0; m < 3; ++m) {
      const UINT w = std::max(1u, desc.Width >> m), h = std::max(1u, desc.Height >> m);
      bytes[m].resize(size_t{w} * h * info.bytes);
      for (uint8_t& b : bytes[m]) b = static_cast<uint8_t>(rng());
      if (info.components[0].kind == d3d11sw::NumberKind::kFloat) {
        for (size_t i = 0; i + 1 < bytes[m].size(); i += 2) bytes[m][i + 1] &= 0x3F;
      }
      init[m] = {bytes[m].data(), w * info.bytes, 0};
    }
    texture.Reset();
    view.Reset();
    if (device->CreateTexture2D(&desc, init, &texture) != S_OK) return false;
    if (device->CreateShaderResourceView(texture.Get(), nullptr, &view) != S_OK) return false;
    const auto* core = d3d11sw::Cast<d3d11sw::ShaderResourceView>(view.Get());
    return core != nullptr && stage.textures[0].Bind(core);
  }

  Com<ID3D11Texture2D> texture;
  Com<ID3D11ShaderResourceView> view;
};

// What a caller's block holds before the call: nothing of it may be left when the device says no.
swprog::LevelRows Stale() {
  static const uint8_t junk[16] = {};
  return {junk, 99, 7, 5, swprog::TexelRows::kUnorm8x4, true, swprog::TexelEdges::kMirror};
}

// The reading the program interface describes, a lane at a time; false when a lane's footprint
// leaves the level.
bool ReadRows(const swprog::LevelRows& rows, const swprog::QuadCoords& c, swprog::QuadFloat4& out) {
  const float width = static_cast<float>(rows.width), height = static_cast<float>(rows.height);
  const float reach = rows.linear ? 1.0f : 0.0f;
  float lanes[4][4];
  for (int l = 0; l < swprog::kLanes; ++l) {
    float x = c.u[l] * width, y = c.v[l] * height;
    if (rows.linear) {
      x = x - 0.5f;
      y = y - 0.5f;
    }
    const float bx = std::floor(x), by = std::floor(y);
    if (!(bx >= 0.0f && bx < width - reach && by >= 0.0f && by < height - reach)) return false;
    const uint8_t* t00 = rows.data + static_cast<size_t>(by) * rows.rowPitch + static_cast<size_t>(bx) * 4;
    const auto texel = [](const uint8_t* at, int ch) { return static_cast<float>(at[ch]) * (1.0f / 255.0f); };
    for (int ch = 0; ch < 4; ++ch) {
      if (!rows.linear) {
        lanes[l][ch] = texel(t00, ch);
        continue;
      }
      const float fx = x - bx, fy = y - by, gx = 1.0f - fx, gy = 1.0f - fy;
      const uint8_t* t10 = t00 + 4;
      const uint8_t* t01 = t00 + rows.rowPitch;
      const uint8_t* t11 = t01 + 4;
      float sum = gx * gy * texel(t00, ch) + fx * gy * texel(t10, ch);
      sum = sum + gx * fy * texel(t01, ch);
      lanes[l][ch] = sum + fx * fy * texel(t11, ch);
    }
  }
  for (int l = 0; l < swprog::kLanes; ++l) {
    out.x[l] = lanes[l][0];
    out.y[l] = lanes[l][1];
    out.z[l] = lanes[l][2];
    out.w[l] = lanes[l][3];
  }
  return true;
}

TEST_F(LevelRowsTest, LaidOutLevelsReadAsTheSamplingCallAndTheRestAreRefused) {
  if (!d3d11sw::HasAvxF16c()) GTEST_SKIP() << "the device's quad fetches need AVX and F16C";
  struct Case {
    const char* what;
    DXGI_FORMAT format;
    D3D11_FILTER filter;
    float level;
    bool laidOut;
    int levelIndex;  // the level the rows must be (when laid out)
    bool linear;
  };
  const Case cases[] = {
      {"RGBA8 bilinear at level 0", DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, 0.0f, true, 0,
       true},
      {"RGBA8 point at level 0", DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_FILTER_MIN_MAG_MIP_POINT, 0.0f, true, 0, false},
      {"RGBA8 trilinear at whole level 1", DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_FILTER_MIN_MAG_MIP_LINEAR, 1.0f, true, 1,
       true},
      {"RGBA8 nearest level for 1.4", DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, 1.4f, true, 1,
       true},
      {"RGBA8 minified linear, magnified point (magnified)", DXGI_FORMAT_R8G8B8A8_UNORM,
       D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT, -1.0f, true, 0, false},
      {"RGBA8 minified linear, magnified point (minified)", DXGI_FORMAT_R8G8B8A8_UNORM,
       D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT, 2.0f, true, 2, true},
      {"RGBA8 past the last level", DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, 9.0f, true, 2,
       true},
      {"RGBA8 two levels blended", DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_FILTER_MIN_MAG_MIP_LINEAR, 0.5f, false, 0, false},
      {"RGBA8 sRGB", DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, 0.0f, false, 0, false},
      {"BGRA8", DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, 0.0f, false, 0, false},
      {"RGBA8 signed", DXGI_FORMAT_R8G8B8A8_SNORM, D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, 0.0f, false, 0, false},
      {"RGBA16F", DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, 0.0f, false, 0, false},
  };
  std::mt19937 rng(77);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto stage = std::make_unique<d3d11sw::StageResources>();
    ASSERT_TRUE(BindRandom(c.format, rng, *stage));
    D3D11_SAMPLER_DESC desc = d3d11sw::DefaultSamplerDesc();
    desc.Filter = c.filter;
    desc.AddressU = desc.AddressV = D3D11_TEXTURE_ADDRESS_MIRROR;
    stage->samplers[0] = desc;
    stage->Prepare();
    swprog::LevelRows rows = Stale();
    const bool laidOut = d3d11sw::LevelRowsService()(stage.get(), 0, 0, c.level, &rows);
    ASSERT_EQ(laidOut, c.laidOut);
    if (!laidOut) {
      EXPECT_EQ(rows.data, nullptr);
      EXPECT_EQ(rows.rows, swprog::TexelRows::kNone);
      EXPECT_EQ(rows.edges, swprog::TexelEdges::kOther);
      continue;
    }
    EXPECT_EQ(rows.rows, swprog::TexelRows::kUnorm8x4);
    EXPECT_EQ(rows.linear, c.linear);
    EXPECT_EQ(rows.width, std::max(1u, 13u >> c.levelIndex));
    EXPECT_EQ(rows.height, std::max(1u, 9u >> c.levelIndex));
    EXPECT_GE(rows.rowPitch, size_t{rows.width} * 4);
    // Quads around random places, some inside, some across the mirrored edges: every quad the
    // reading serves is the general call's bits.
    const float levels[swprog::kLanes] = {c.level, c.level, c.level, c.level};
    int inside = 0, outside = 0;
    std::uniform_real_distribution<float> place(-0.3f, 1.3f), spread(0.0f, 0.05f);
    for (int q = 0; q < 400; ++q) {
      swprog::QuadCoords coords{};
      const float u0 = place(rng), v0 = place(rng);
      for (int l = 0; l < swprog::kLanes; ++l) {
        coords.u[l] = u0 + spread(rng);
        coords.v[l] = v0 + spread(rng);
      }
      if (q % 50 == 49) coords.u[q % 4] = std::numeric_limits<float>::quiet_NaN();
      swprog::QuadFloat4 read, sampled;
      d3d11sw::SamplingServices().sample(
          stage.get(), swprog::SampleRequest{0, 0, swprog::LevelMode::kExplicit, &coords, levels, swprog::kLanes},
          sampled);
      if (!ReadRows(rows, coords, read)) {
        ++outside;
        continue;
      }
      ++inside;
      ASSERT_EQ(std::memcmp(&read, &sampled, sizeof(read)), 0) << "quad " << q;
    }
    EXPECT_GT(inside, 20);
    EXPECT_GT(outside, 20);
  }
}

// The edges a laid-out level reports say what the sampler reads past it: where they say clamp or
// mirror, the texel they name for an index past the level (worked out here from the rule) is the
// one the general sampling call reads there, point-sampled, on both axes and past a whole level;
// any other addressing, or axes addressed apart, reports none.
TEST_F(LevelRowsTest, EdgesSayWhatTheSamplerReadsPastTheLevel) {
  if (!d3d11sw::HasAvxF16c()) GTEST_SKIP() << "the device's quad fetches need AVX and F16C";
  using Edges = swprog::TexelEdges;
  struct Case {
    const char* what;
    D3D11_TEXTURE_ADDRESS_MODE u, v;
    Edges edges;
  };
  const Case cases[] = {
      {"mirror", D3D11_TEXTURE_ADDRESS_MIRROR, D3D11_TEXTURE_ADDRESS_MIRROR, Edges::kMirror},
      {"clamp", D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_CLAMP, Edges::kClamp},
      {"wrap", D3D11_TEXTURE_ADDRESS_WRAP, D3D11_TEXTURE_ADDRESS_WRAP, Edges::kOther},
      {"mirror once", D3D11_TEXTURE_ADDRESS_MIRROR_ONCE, D3D11_TEXTURE_ADDRESS_MIRROR_ONCE, Edges::kOther},
      {"border", D3D11_TEXTURE_ADDRESS_BORDER, D3D11_TEXTURE_ADDRESS_BORDER, Edges::kOther},
      {"mirror across, clamp down", D3D11_TEXTURE_ADDRESS_MIRROR, D3D11_TEXTURE_ADDRESS_CLAMP, Edges::kOther},
  };
  // Index i of n as the rule reads it.
  const auto ruled = [](Edges edges, int i, int n) {
    if (edges == Edges::kClamp) return std::clamp(i, 0, n - 1);
    const int m = ((i % (2 * n)) + 2 * n) % (2 * n);
    return m < n ? m : 2 * n - 1 - m;
  };
  std::mt19937 rng(31);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto stage = std::make_unique<d3d11sw::StageResources>();
    ASSERT_TRUE(BindRandom(DXGI_FORMAT_R8G8B8A8_UNORM, rng, *stage));
    D3D11_SAMPLER_DESC desc = d3d11sw::DefaultSamplerDesc();
    desc.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    desc.AddressU = c.u;
    desc.AddressV = c.v;
    stage->samplers[0] = desc;
    stage->Prepare();
    swprog::LevelRows rows = Stale();
    ASSERT_TRUE(d3d11sw::LevelRowsService()(stage.get(), 0, 0, 0.0f, &rows));
    EXPECT_EQ(rows.edges, c.edges);
    if (c.edges == Edges::kOther) continue;
    const int w = static_cast<int>(rows.width), h = static_cast<int>(rows.height);
    const float levels[swprog::kLanes] = {};
    int past = 0;
    for (int y = -2 * h - 1; y < 3 * h + 1; y += 3) {
      for (int x = -2 * w - 1; x < 3 * w + 1; x += 2) {
        swprog::QuadCoords coords{};
        for (int l = 0; l < swprog::kLanes; ++l) {
          coords.u[l] = (static_cast<float>(x + l % 2) + 0.5f) / static_cast<float>(w);
          coords.v[l] = (static_cast<float>(y + l / 2) + 0.5f) / static_cast<float>(h);
        }
        swprog::QuadFloat4 sampled;
        d3d11sw::SamplingServices().sample(
            stage.get(), swprog::SampleRequest{0, 0, swprog::LevelMode::kExplicit, &coords, levels, swprog::kLanes},
            sampled);
        for (int l = 0; l < swprog::kLanes; ++l) {
          const int tx = x + l % 2, ty = y + l / 2;
          past += tx < 0 || tx >= w || ty < 0 || ty >= h;
          const uint8_t* texel = rows.data + static_cast<size_t>(ruled(c.edges, ty, h)) * rows.rowPitch +
                                 static_cast<size_t>(ruled(c.edges, tx, w)) * 4;
          const float expected[4] = {texel[0] / 255.0f, texel[1] / 255.0f, texel[2] / 255.0f, texel[3] / 255.0f};
          const float got[4] = {sampled.x[l], sampled.y[l], sampled.z[l], sampled.w[l]};
          for (int ch = 0; ch < 4; ++ch) {
            ASSERT_FLOAT_EQ(got[ch], expected[ch]) << "texel (" << tx << ", " << ty << ") channel " << ch;
          }
        }
      }
    }
    EXPECT_GT(past, 100);
  }
}

TEST_F(LevelRowsTest, EmptyRegistersAndGeneralPathsLayNothingOut) {
  std::mt19937 rng(5);
  const auto stage = std::make_unique<d3d11sw::StageResources>();
  stage->Prepare();
  swprog::LevelRows rows = Stale();
  // Nothing bound at register 1, and a register past the stage's.
  EXPECT_FALSE(d3d11sw::LevelRowsService()(stage.get(), 1, 0, 0.0f, &rows));
  EXPECT_EQ(rows.data, nullptr);
  rows = Stale();
  EXPECT_FALSE(d3d11sw::LevelRowsService()(stage.get(), 4096, 0, 0.0f, &rows));
  EXPECT_EQ(rows.rows, swprog::TexelRows::kNone);
  // The same RGBA8 texture bound while the device keeps to its general paths.
  d3d11sw::SetGeneralPathsOnly(true);
  ASSERT_TRUE(BindRandom(DXGI_FORMAT_R8G8B8A8_UNORM, rng, *stage));
  stage->Prepare();
  EXPECT_FALSE(d3d11sw::LevelRowsService()(stage.get(), 0, 0, 0.0f, &rows));
  d3d11sw::SetGeneralPathsOnly(false);
  ASSERT_TRUE(BindRandom(DXGI_FORMAT_R8G8B8A8_UNORM, rng, *stage));
  stage->Prepare();
  EXPECT_EQ(d3d11sw::LevelRowsService()(stage.get(), 0, 0, 0.0f, &rows), d3d11sw::HasAvxF16c());
}

}  // namespace
