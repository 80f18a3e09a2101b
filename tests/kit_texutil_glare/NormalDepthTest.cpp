// Normal and linear depth: the linear depth of a known depth image, the generated normal of a
// tilted plane, the normal read from a texture, packed RGBA8 depth, the sampling by size, and
// refused channels and modes.
#include "GlareFixture.h"
#include "texutil/DepthPacking.h"

namespace normal_depth_test {

using namespace PPFX;
using glare::GlareTest;
using glare::Image;

namespace {

constexpr uint32_t kW = 16, kH = 8;
constexpr float kNear = 1.0f, kFar = 100.0f;

// The stored depth of linear depth z, and back (double, the reference).
float StoredDepth(double z) { return static_cast<float>((kFar - kNear * kFar / z) / (kFar - kNear)); }
double Linear(double d) { return kNear * kFar / (kFar - d * (kFar - kNear)); }

struct NormalDepthTest : GlareTest {
  void SetUp() override {
    GlareTest::SetUp();
    target = Make(kW, kH);
    ASSERT_EQ(target->SetRenderTarget(0, 0, true, 0), S_OK);
  }
  HRESULT Draw(int32_t channel, int32_t mode, IGPUTexture* depth, IGPUTexture* normal = nullptr) {
    const float cast[2] = {1.0f, 0.0f};
    const float divisor[2] = {kW / 2.0f, kH / 2.0f};  // two pixels per unit
    static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return util->DrawRectGPU_GenerateNormalAndLinearDepth(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, channel, mode, kNear,
                                                          kFar, cast, divisor, depth, nullptr, normal, identity,
                                                          identity, 0);
  }
  CRenderTexture* target = nullptr;
};

// A plane z = 10 + 0.5 x - 0.25 y (pixels) has the normal (-0.5 F, 0.25 F, 1) with F = 2 pixels per
// unit; alpha holds z. The depth texture is read point-sampled and gets its own mode back.
TEST_F(NormalDepthTest, TiltedPlaneGivesItsPlaneNormalAndLinearDepth) {
  Image depth(kW * kH);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const float d = StoredDepth(10.0 + 0.5 * x - 0.25 * y);
      depth[y * kW + x] = {d, 0.0f, 0.0f, 0.0f};
    }
  }
  IGPUTexture* texture = Source(depth, kW, kH)->GetTexture();
  texture->SetSamplerStateMode(9);
  ASSERT_EQ(target->SetRenderTarget(0, 0, true, 0), S_OK);
  ASSERT_EQ(Draw(0, 0, texture), S_OK);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_GenerateNormalDepth[0][0]);
  EXPECT_EQ(texture->GetSamplerStateMode(), 9);
  const double n[3] = {-0.5 * 2.0, 0.25 * 2.0, 1.0};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  const Image got = Read(target, "normaldepth_plane");
  for (uint32_t y = 1; y + 1 < kH; ++y) {
    for (uint32_t x = 1; x + 1 < kW; ++x) {
      const Color& c = got[y * kW + x];
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(c[k], n[k] / length, 2e-3) << x << ", " << y << " " << k;
      ASSERT_NEAR(c[3], Linear(depth[y * kW + x][0]), 1e-3) << x << ", " << y;
    }
  }
}

// Through the matrices (both identity here) the view positions are (2u - 1, 1 - 2v, d): a depth
// rising by g per pixel to the right and h per pixel downwards has the normal
// cross((4 / W, 0, 2 g), (0, -4 / H, 2 h)).
TEST_F(NormalDepthTest, MatrixFormCrossesTheViewPositionDifferences) {
  const float g = 0.01f, h = 0.02f;
  Image depth(kW * kH);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) depth[y * kW + x] = {0.2f + g * x + h * y, 0, 0, 0};
  }
  IGPUTexture* texture = Source(depth, kW, kH)->GetTexture();
  ASSERT_EQ(target->SetRenderTarget(0, 0, true, 0), S_OK);
  ASSERT_EQ(Draw(0, 2, texture, texture), S_OK);
  EXPECT_EQ(Current(), util->m_shaderSet.tech_GenerateNormalDepth[0][2]);
  const double tx[3] = {4.0 / kW, 0.0, 2.0 * g}, ty[3] = {0.0, -4.0 / kH, 2.0 * h};
  double n[3] = {tx[1] * ty[2] - tx[2] * ty[1], tx[2] * ty[0] - tx[0] * ty[2], tx[0] * ty[1] - tx[1] * ty[0]};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  const Image got = Read(target, "normaldepth_matrices");
  for (uint32_t y = 1; y + 1 < kH; ++y) {
    for (uint32_t x = 1; x + 1 < kW; ++x) {
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(got[y * kW + x][k], n[k] / length, 2e-3) << x << ", " << y << " " << k;
    }
  }
}

// The depth read from each channel and from packed RGBA8 gives the same linear depth; a normal
// texture's rgb x 2 - 1 is the normal.
TEST_F(NormalDepthTest, DepthChannelsAndTheNormalTexture) {
  const float d = StoredDepth(25.0);
  CRenderTexture* packed = Make(kW, kH, DXGI_FORMAT_R8G8B8A8_UNORM);
  float rgba[4];
  texutil::PackDepthRGBA8(d, rgba);
  std::vector<uint32_t> bytes(kW * kH);
  for (uint32_t& b : bytes) {
    b = 0;
    for (int c = 0; c < 4; ++c) b |= static_cast<uint32_t>(std::lround(rgba[c] * 255.0f)) << (8 * c);
  }
  context->UpdateSubresource(packed->GetTexture()->GetD3DResource(), 0, nullptr, bytes.data(), kW * 4, 0);
  const Color normalTexel{0.5f + 0.5f * 0.6f, 0.5f, 0.5f + 0.5f * 0.8f, 1.0f};
  IGPUTexture* normal = Source(Image(kW * kH, normalTexel), kW, kH)->GetTexture();
  for (int32_t channel = 0; channel <= 4; ++channel) {
    SCOPED_TRACE(channel);
    IGPUTexture* depth = packed->GetTexture();
    if (channel < 4) {
      Color texel{0.3f, 0.3f, 0.3f, 0.3f};
      texel[channel] = d;
      depth = Source(Image(kW * kH, texel), kW, kH)->GetTexture();
    }
    ASSERT_EQ(target->SetRenderTarget(0, 0, true, 0), S_OK);
    ASSERT_EQ(Draw(channel, 1, depth, normal), S_OK);
    EXPECT_EQ(Current(), util->m_shaderSet.tech_GenerateNormalDepth[channel][1]);
    const double z = Linear(channel == 4 ? texutil::UnpackDepthRGBA8(rgba) : d);
    ExpectPixels(Read(target, "normaldepth_channel"), kW, kH,
                 [&](int, int) { return Color{0.6f, 0.0f, 0.8f, static_cast<float>(z)}; }, 2e-3f);
  }
}

// A depth texture of half the rectangle's size is read bilinear: pixel 2 of a row lies three
// quarters of the way from texel 0 to texel 1.
TEST_F(NormalDepthTest, SmallerDepthIsReadBilinear) {
  Image depth(kW / 2 * kH / 2);
  for (uint32_t i = 0; i < depth.size(); ++i) depth[i] = {StoredDepth(10.0 + 4.0 * (i % (kW / 2))), 0, 0, 0};
  IGPUTexture* texture = Source(depth, kW / 2, kH / 2)->GetTexture();
  ASSERT_EQ(target->SetRenderTarget(0, 0, true, 0), S_OK);
  ASSERT_EQ(Draw(0, 0, texture), S_OK);
  const Image got = Read(target, "normaldepth_bilinear");
  const double d = depth[0][0] + 0.75 * (depth[1][0] - depth[0][0]);
  EXPECT_NEAR(got[3 * kW + 2][3], Linear(d), 1e-3);
}

TEST_F(NormalDepthTest, RefusedChannelsAndModesDrawNothing) {
  IGPUTexture* texture = Source(Image(kW * kH, Color{0.5f, 0, 0, 0}), kW, kH)->GetTexture();
  SelectSentinel();
  const struct {
    int32_t channel, mode;
  } cases[] = {{5, 0}, {-1, 0}, {0, 3}, {0, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(Draw(c.channel, c.mode, texture), E_INVALIDARG) << c.channel << " " << c.mode;
  }
  EXPECT_EQ(Draw(0, 1, texture, nullptr), E_INVALIDARG);  // the RGB mode reads a normal texture
  // A pack without the pair's technique: refused, not drawn with the technique selected before,
  // and the depth texture keeps its mode.
  texture->SetSamplerStateMode(9);
  const uint32_t saved = util->m_shaderSet.tech_GenerateNormalDepth[2][0];
  util->m_shaderSet.tech_GenerateNormalDepth[2][0] = 0;
  const HRESULT missing = Draw(2, 0, texture);
  util->m_shaderSet.tech_GenerateNormalDepth[2][0] = saved;
  EXPECT_EQ(missing, E_NOTIMPL);
  EXPECT_EQ(texture->GetSamplerStateMode(), 9);
  EXPECT_EQ(Current(), Sentinel());
}

}  // namespace

}  // namespace normal_depth_test
