// The corona in pixels: a ring about the light made of the light itself (the source at the light's
// position), so that it follows the light's brightness and vanishes with it; its band about radius
// 1, whose half-width is corona parameter 1 as a fraction of the radius and whose sharpness is
// parameter 2.
#include "GlareFixture.h"

namespace corona_test {

using namespace PPFX;
using glare::GlareTest;
using glare::Image;

namespace {

constexpr uint32_t kW = 32, kH = 16;
constexpr float kFov = 1.0f;
// C = pi / K tan(fov / 2) = 1.6: ring radius 1 is H / (2 C) = 5 texels.
const float kRingK = 3.1415927f * std::tan(0.5f * kFov) / 1.6f;
constexpr float kC = 1.6f;
// The light sits on the centre of texel (12, 7).
constexpr int kLightX = 12, kLightY = 7;
constexpr float kLight[2] = {(kLightX + 0.5f) / kW, (kLightY + 0.5f) / kH};

struct CoronaTest : GlareTest {
  // Every level of a system texture set to white, so that the ring's spectrum and grain factors
  // are 1 and the ring can be computed exactly. The utility is destroyed when the test ends.
  void Whiten(IGPUTexture* texture) {
    auto* resource = static_cast<ID3D11Texture2D*>(texture->GetD3DResource());
    D3D11_TEXTURE2D_DESC desc;
    resource->GetDesc(&desc);
    for (UINT level = 0; level < desc.MipLevels; ++level) {
      const UINT w = std::max(desc.Width >> level, 1u), h = std::max(desc.Height >> level, 1u);
      const std::vector<uint32_t> white(size_t{w} * h, 0xFFFFFFFFu);
      context->UpdateSubresource(resource, level, nullptr, white.data(), w * 4, 0);
    }
  }

  // A dim seeded background with the light's texel.
  static Image Scene(const Color& light, float background) {
    Image image = glare::Noise(7, background, kW * kH);
    image[kLightY * kW + kLightX] = light;
    return image;
  }
};

// Bilinear read of the image at texture coordinate (u, v) (clamped addressing); 0 outside the
// texture, where the light has no texel.
Color AtLight(const Image& image, float u, float v) {
  if (u < 0.0f || u > 1.0f || v < 0.0f || v > 1.0f) return Color{};
  const float fx = u * kW - 0.5f, fy = v * kH - 0.5f;
  const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
  const float ax = fx - x0, ay = fy - y0;
  auto at = [&](int x, int y, int c) {
    return image[std::clamp(y, 0, static_cast<int>(kH) - 1) * kW + std::clamp(x, 0, static_cast<int>(kW) - 1)][c];
  };
  Color out{};
  for (int c = 0; c < 4; ++c) {
    out[c] = (1 - ay) * ((1 - ax) * at(x0, y0, c) + ax * at(x0 + 1, y0, c)) +
             ay * ((1 - ax) * at(x0, y0 + 1, c) + ax * at(x0 + 1, y0 + 1, c));
  }
  return out;
}

// The ring's profile: 1 at radius 1, falling to 0 at radius 1 +- w; sharpened by the exponent e.
float Ring(float r, float w, float e) {
  if (!(w > 0.0f)) return 0.0f;
  const float t = 1.0f - std::fabs(r - 1.0f) / w;
  return t > 0.0f ? std::pow(std::min(t, 1.0f), std::max(e, 0.0f)) : 0.0f;
}

// Pixel (x, y)'s distance from the light in ring radii.
float Radius(int x, int y, const float* position) {
  const float A = static_cast<float>(kW) / kH;
  const float dx = 2.0f * kC * A * ((x + 0.5f) / kW - position[0]);
  const float dy = 2.0f * kC * ((y + 0.5f) / kH - position[1]);
  return std::sqrt(dx * dx + dy * dy);
}

// With white spectrum and grain: out = source + c0 ring light colour (1.5 on rgb), alpha only the
// ring's (the source's alpha has gain 0).
TEST_F(CoronaTest, RingIsTheLightsOwnInAnExactBand) {
  Whiten(util->m_pGPUTextureSpectrum);
  Whiten(util->m_pGPUTextureFilmGrain);
  const float colour[4] = {1.0f, 0.8f, 0.6f, 0.5f};
  const Color bright{3.0f, 2.0f, 1.0f, 0.75f};
  struct Case {
    const char* what;
    Color light;
    float c0, width, exponent;
    float position[2];
  } cases[] = {
      {"a ring of the light's colour", bright, 0.5f, 0.5f, 1.0f, {kLight[0], kLight[1]}},
      {"a sharper ring", bright, 0.5f, 0.5f, 3.0f, {kLight[0], kLight[1]}},
      {"a band that reaches the light", bright, 1.0f, 1.5f, 1.0f, {kLight[0], kLight[1]}},
      {"a flat band and nothing beside it", bright, 0.5f, 0.3f, 0.0f, {kLight[0], kLight[1]}},
      {"no width: no ring", bright, 0.5f, 0.0f, 1.0f, {kLight[0], kLight[1]}},
      {"negative width: no ring", bright, 0.5f, -1.0f, 1.0f, {kLight[0], kLight[1]}},
      {"a dark light over a lit background: no ring", Color{0, 0, 0, 0}, 0.5f, 0.5f, 1.0f, {kLight[0], kLight[1]}},
      {"a light off the picture: no ring", bright, 0.5f, 0.5f, 1.0f, {1.25f, kLight[1]}},
  };
  CRenderTexture* destination = Make(kW, kH);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Image scene = Scene(c.light, 0.25f);
    CRenderTexture* source = Source(scene, kW, kH);
    ASSERT_EQ(util->Corona(destination, source, c.c0, c.width, c.exponent, kRingK, colour, c.position, kFov, false),
              S_OK);
    const Color light = AtLight(scene, c.position[0], c.position[1]);
    ExpectPixels(Read(destination, "corona_exact"), kW, kH, [&](int x, int y) {
      const float ring = c.c0 * Ring(Radius(x, y, c.position), c.width, c.exponent);
      Color want{};
      for (int ch = 0; ch < 3; ++ch) want[ch] = scene[y * kW + x][ch] + ring * light[ch] * colour[ch] * 1.5f;
      want[3] = ring * light[3] * colour[3];
      return want;
    }, 2e-4f);
  }
}

// With the pack's own spectrum and grain: a black source gives a black picture, and doubling the
// light doubles the ring (what the corona adds to the source), whatever the background.
TEST_F(CoronaTest, RingFollowsTheLight) {
  const float colour[4] = {1, 1, 1, 1};
  CRenderTexture* destination = Make(kW, kH);
  CRenderTexture* black = Source(Image(kW * kH, Color{}), kW, kH);
  ASSERT_EQ(util->Corona(destination, black, 0.5f, 0.5f, 1.0f, kRingK, colour, kLight, kFov, false), S_OK);
  ExpectPixels(Read(destination, "corona_black"), kW, kH, [](int, int) { return Color{}; }, 0.0f);

  Image added[2];
  for (int k = 0; k < 2; ++k) {
    const float v = 2.0f * static_cast<float>(k + 1);
    const Image scene = Scene(Color{v, v, v, v}, 0.25f);
    ASSERT_EQ(util->Corona(destination, Source(scene, kW, kH), 0.5f, 0.5f, 1.0f, kRingK, colour, kLight, kFov, false),
              S_OK);
    const Image got = Read(destination, k == 0 ? "corona_light" : "corona_light_doubled");
    added[k] = got;
    for (size_t i = 0; i < got.size(); ++i) {
      for (int c = 0; c < 3; ++c) added[k][i][c] -= scene[i][c];
    }
  }
  float most = 0.0f;
  for (size_t i = 0; i < added[0].size(); ++i) {
    const int x = static_cast<int>(i % kW), y = static_cast<int>(i / kW);
    const bool inBand = std::fabs(Radius(x, y, kLight) - 1.0f) < 0.5f;
    for (int c = 0; c < 4; ++c) {
      most = std::max(most, added[0][i][c]);
      ASSERT_NEAR(added[1][i][c], 2.0f * added[0][i][c], 1e-4f + 1e-4f * added[0][i][c]) << x << ", " << y;
      // Nothing outside the band.
      if (!inBand) {
        ASSERT_NEAR(added[0][i][c], 0.0f, 1e-5f) << x << ", " << y;
      }
    }
  }
  EXPECT_GT(most, 0.5f) << "the ring is there";
}

}  // namespace

}  // namespace corona_test
