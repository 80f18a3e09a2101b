// Filters drawn in their circle-of-confusion form land where their plain form lands: with a CoC
// texture that weighs every tap by 1, the picture equals the plain filter's, read back in pixels
// and compared with a CPU reference built from the filter's own tap geometry.
#include <cmath>
#include <string>
#include <vector>

#include "FilterFixture.h"

namespace filter {
namespace {

using PPFX::CRenderTexture;

constexpr uint32_t kSide = 48;
// clamp(alpha x 1 + 0, 0, 1) = 1 for a CoC texture of alpha 1: every tap keeps its own weight.
constexpr float kUnitCoc[4] = {1.0f, 0.0f, 0.0f, 1.0f};

// A 1-D line of taps at texel positions along (dx, dy), each of the given weight.
std::vector<Tap> Line(const std::vector<float>& at, float dx, float dy, float weight) {
  std::vector<Tap> taps;
  for (float t : at) taps.push_back({t * dx, t * dy, {weight, weight, weight, weight}});
  return taps;
}

std::vector<Tap> Tinted(std::vector<Tap> taps, const float* colour4) {
  for (Tap& t : taps) {
    for (int c = 0; c < 4; ++c) t.w[c] *= colour4[c];
  }
  return taps;
}

struct CocFormTest : FilterTest {
  CRenderTexture* UnitCoc() { return Half16(Image(size_t{kSide} * kSide, Color{1, 1, 1, 1}), kSide, kSide); }
};

// The rotated box and the iterated three-tap box: their first tap sits off the pixel, which the
// CoC form must still honour.
TEST_F(CocFormTest, DirectionalBoxesInCocFormMatchTheCpuBox) {
  const Image image = glare::Noise(7, 1.0f, kSide * kSide);
  const float tint[4] = {1.0f, 0.5f, 2.0f, 1.0f};
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  struct Case {
    const char* name;
    int kind;  // 0 DirectionalFilter, 1 DirectionalFilterCoc
    int32_t n;
    float length;
    bool coc;
    std::vector<float> at;  // texel positions of the taps along the axis (both passes)
    const float* colour;
  } cases[] = {
      {"directional3_plain", 0, 3, 0.0f, false, {-1, 0, 1}, tint},
      {"directional3_coc", 0, 3, 0.0f, true, {-1, 0, 1}, tint},
      // White still weighs the CoC pass's taps by colours, not by packed scalars.
      {"directional3_coc_white", 0, 3, 0.0f, true, {-1, 0, 1}, white},
      {"directional5_coc", 0, 5, 10.0f, true, {-4, -2, 0, 2, 4}, tint},
      {"directional4_coc", 0, 4, 0.0f, true, {-1, 0, 1, 2}, tint},
      {"coc1_plain", 1, 1, 0.0f, false, {-1, 0, 1}, tint},
      {"coc1_coc", 1, 1, 0.0f, true, {-1, 0, 1}, tint},
      {"coc2_coc", 1, 2, 0.0f, true, {}, tint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float* colour = c.colour;
    CRenderTexture* source = Half16(image, kSide, kSide);
    CRenderTexture* temporary = Target(kSide, kSide);
    CRenderTexture* destination = Target(kSide, kSide);
    CRenderTexture* coc = c.coc ? UnitCoc() : nullptr;
    const float* vector = c.coc ? kUnitCoc : nullptr;
    const HRESULT hr = c.kind == 0 ? util->DirectionalFilter(source, temporary, destination, c.n, 0.0f, nullptr, true,
                                                             c.length, 1.0f, 0, colour, coc, vector, false, 0, 0)
                                   : util->DirectionalFilterCoc(source, temporary, destination, c.n, 0.0f, 1.0f, 0,
                                                                colour, coc, vector, false, 0, 0);
    ASSERT_EQ(hr, S_OK);
    Image want;
    if (c.kind == 1 && c.n == 2) {
      // Two iterations: the 3-tap box spaced 1, then spaced 3, a 9 x 9 box in all.
      std::vector<float> nine;
      for (int t = -4; t <= 4; ++t) nine.push_back(static_cast<float>(t));
      const Image across = Convolve(image, kSide, kSide, Line(nine, 1.0f, 0.0f, 1.0f / 9.0f));
      want = Convolve(across, kSide, kSide, Tinted(Line(nine, 0.0f, 1.0f, 1.0f / 9.0f), colour));
    } else {
      const float w = 1.0f / static_cast<float>(c.at.size());
      const Image across = Convolve(image, kSide, kSide, Line(c.at, 1.0f, 0.0f, w));
      want = Convolve(across, kSide, kSide, Tinted(Line(c.at, 0.0f, 1.0f, w), colour));
    }
    ExpectInterior(Read(destination, std::string("cocform_") + c.name), want, kSide, kSide, 6, 4e-3f, c.name);
  }
}

// The hexagonal bokeh's three rhombi: each a line of m taps starting one step out, then a line of
// m + 1 taps 120 degrees back, composited with the source; in both forms.
TEST_F(CocFormTest, BokehRhombiMatchTheCpuRhombi) {
  const Image image = glare::Noise(11, 1.0f, kSide * kSide);
  const float colour[4] = {2.0f, 1.0f, 0.5f, 1.0f};
  const float radius = 1.0f, angle = 0.25f;
  constexpr float kPiF = 3.14159265f;
  for (int32_t count : {9, 17}) {
    for (bool withCoc : {false, true}) {
      SCOPED_TRACE(std::to_string(count) + (withCoc ? " coc" : " plain"));
      CRenderTexture* source = Half16(image, kSide, kSide);
      CRenderTexture* destination = Target(kSide, kSide);
      CRenderTexture* work[4] = {Target(kSide, kSide), Target(kSide, kSide), Target(kSide, kSide),
                                 Target(kSide, kSide)};
      CRenderTexture* coc = withCoc ? UnitCoc() : nullptr;
      ASSERT_EQ(util->HexagonalBokehFilter(source, destination, work, count, angle, 1.0f, radius, 0, colour, coc,
                                           withCoc ? kUnitCoc : nullptr, false, 0, 0),
                S_OK);
      const int m = count / 2;
      Image rhombi(image.size(), Color{0, 0, 0, 0});
      for (int g = 0; g < 3; ++g) {
        const double a = g * 2.0 * kPiF / 3.0 + angle, b = a - 2.0 * kPiF / 3.0;
        std::vector<Tap> first, second;
        for (int i = 0; i < m; ++i) {
          const float w = 1.0f / static_cast<float>(m);
          first.push_back({static_cast<float>(-(i + 1) * std::sin(a) * radius),
                           static_cast<float>((i + 1) * std::cos(a) * radius),
                           {w, w, w, w}});
        }
        for (int i = 0; i <= m; ++i) {
          const float w = 1.0f / static_cast<float>(m + 1);
          second.push_back({static_cast<float>(-i * std::sin(b) * radius),
                            static_cast<float>(i * std::cos(b) * radius),
                            {w, w, w, w}});
        }
        const Image line = Convolve(image, kSide, kSide, first);
        const Image rhombus = Convolve(line, kSide, kSide, second);
        for (size_t p = 0; p < image.size(); ++p) {
          for (int c = 0; c < 4; ++c) rhombi[p][c] += Half(rhombus[p][c]);
        }
      }
      const float N = 1.0f / static_cast<float>(m * (m + 1)), O = 1.0f / (N + 3.0f);
      Image want(image.size());
      for (size_t p = 0; p < image.size(); ++p) {
        for (int c = 0; c < 4; ++c) want[p][c] = (N * O * Half(image[p][c]) + O * rhombi[p][c]) * colour[c];
      }
      ExpectInterior(Read(destination, "cocform_bokeh" + std::to_string(count) + (withCoc ? "_coc" : "_plain")), want,
                     kSide, kSide, 17, 6e-3f, "bokeh");
    }
  }
}

}  // namespace
}  // namespace filter
