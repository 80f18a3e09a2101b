// What every filter shares besides its taps: size overrides that shrink the drawn rectangle and the
// read extent together, the reset flag that clears blending left on the device, and the depth target.
#include <functional>
#include <string>

#include "FilterFixture.h"

namespace filter {
namespace {

using PPFX::CRenderTexture;

constexpr float kOverrideBox[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr float kOverrideDisc3[9] = {0.4f, 1, 0.4f, 1, 1, 1, 0.4f, 1, 0.4f};

// Overrides of 12 x 10 on 16 x 14 textures: the filter draws the top-left 12 x 10 texels one to
// one from the same texels of the source, and nothing below them.
TEST_F(FilterTest, SizeOverridesDrawOnlyTheirRectangleAtTheSourcesScale) {
  constexpr uint32_t kOw = 12, kOh = 10;
  const Image image = glare::Noise(17, 1.0f, kW * kH);
  const float colour[4] = {1.0f, 0.5f, 2.0f, 1.0f};
  struct Case {
    const char* name;
    int kind;  // 0 DiscFilter3 (one pass), 1 SeparableFilter (through the temporary)
    std::vector<Tap> taps;
  } cases[] = {
      {"disc3", 0, Kernel3x3(kOverrideDisc3, 1.0f / 6.6f, colour)},
      {"separable3", 1, Kernel3x3(kOverrideBox, 1.0f / 9.0f, colour)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRenderTexture* source = Half16(image);
    CRenderTexture* temporary = Target();
    CRenderTexture* destination = Target();
    const HRESULT hr =
        c.kind == 0
            ? util->DiscFilter3(source, destination, 1.0f, 0, colour, false, false, kOw, kOh)
            : util->SeparableFilter(source, temporary, destination, 3, nullptr, true, 1.0f, 0, colour, false, kOw, kOh);
    ASSERT_EQ(hr, S_OK);
    const Image want = Convolve(image, kW, kH, c.taps);
    const Image got = Read(destination, std::string("override_") + c.name);
    ASSERT_EQ(got.size(), want.size());
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        for (int ch = 0; ch < 4; ++ch) {
          const float g = got[y * kW + x][ch];
          if (y >= kOh) {
            // The pass's one triangle reaches right and upward of the rectangle, never below it.
            ASSERT_EQ(g, 0.0f) << "below the rectangle at " << x << ", " << y;
          } else if (x < kOw && x >= 1 && y >= 1 && x + 2 <= kOw && y + 2 <= kOh) {
            // Inside, away from the border and from the temporary's undrawn part.
            const float e = want[y * kW + x][ch];
            ASSERT_NEAR(g, e, 3e-3f + 2e-3f * e) << x << ", " << y << " channel " << ch;
          }
        }
      }
    }
  }
}

// A blend mode left on the device adds the filter's result onto the destination; reset first puts
// the device back to plain writes. The point-taps flag means nothing to the fixed disc table.
TEST_F(FilterTest, ResetFlagClearsBlendingLeftOnTheDevice) {
  const Image image = glare::Noise(23, 1.0f, kW * kH);
  const Image old(size_t{kW} * kH, Color{0.25f, 0.25f, 0.25f, 0.25f});
  const int32_t saved = kit->GetRenderStateMode();
  CRenderTexture* source = Half16(image);
  CRenderTexture* plain = Target();
  ASSERT_EQ(util->DiscFilter5(source, plain, 2.0f, 0, nullptr, true, false, 0, 0), S_OK);
  const Image filtered = Read(plain, "reset_plain");
  struct Case {
    const char* name;
    bool reset;
    bool pointTaps;
    float added;  // the old destination's share in the result
  } cases[] = {
      {"reset", true, false, 0.0f},
      {"reset_point", true, true, 0.0f},
      {"blended", false, false, 1.0f},
      {"blended_point", false, true, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRenderTexture* destination = Half16(old);
    ASSERT_EQ(kit->SetRenderStateMode_Blend(PPFX::GPURENDERSTATEMODE_BLEND_ADD), S_OK);
    ASSERT_EQ(kit->SetRenderStateMode_WriteMask(PPFX::GPURENDERSTATEMODE_WRITEMASK_RGBA), S_OK);
    ASSERT_EQ(util->DiscFilter5(source, destination, 2.0f, 0, nullptr, c.reset, c.pointTaps, 0, 0), S_OK);
    const Image got = Read(destination, std::string("reset_") + c.name);
    Image want(filtered.size());
    for (size_t i = 0; i < want.size(); ++i) {
      for (int ch = 0; ch < 4; ++ch) want[i][ch] = filtered[i][ch] + c.added * old[i][ch];
    }
    ExpectInterior(got, want, kW, kH, 0, 2e-3f, c.name);
  }
  kit->SetRenderStateMode(saved);
}

}  // namespace
}  // namespace filter

namespace filter {
namespace {

using PPFX::CRenderTexture;

// The iterated filters with no iteration draw nothing, but a reset asked for still leaves the device
// clean: plain writes and no texture left bound for the next pass to read by accident.
TEST_F(FilterTest, ResetHoldsForIteratedFiltersWithNoIteration) {
  CRenderTexture* source = Half16(Delta());
  CRenderTexture* temporary = Target();
  CRenderTexture* destination = Target();
  const int32_t saved = kit->GetRenderStateMode();
  const float* hexagon = PPFX::GetHexagonTapTable();
  struct Case {
    const char* name;
    int32_t count;
  } cases[] = {{"coc_0", 0}, {"coc_-2", -2}, {"pattern_0", 0}, {"hexagon_-1", -1}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    for (const bool reset : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reset ? " reset" : " kept"));
      ASSERT_EQ(kit->SetRenderStateMode(0), S_OK);
      ASSERT_EQ(kit->SetRenderStateMode_Blend(PPFX::GPURENDERSTATEMODE_BLEND_ADD), S_OK);
      const int32_t blended = kit->GetRenderStateMode();
      ASSERT_NE(blended, 0);
      ID3D11ShaderResourceView* view = source->GetTexture()->GetD3DShaderResourceView();
      context->PSSetShaderResources(0, 1, &view);
      SelectSentinel();
      HRESULT hr = E_FAIL;
      if (i < 2) {
        hr = util->DirectionalFilterCoc(source, temporary, destination, c.count, 0.0f, 1.0f, 0, nullptr, nullptr,
                                        nullptr, reset, 0, 0);
      } else if (i == 2) {
        hr = util->IteratedPatternFilter(source, destination, nullptr, nullptr, 7, hexagon, c.count, 0.0f, 1.0f, 1.0f,
                                         2.0f, 1.0f, 1.0f, 0, nullptr, nullptr, nullptr, reset, 0, 0);
      } else {
        hr = util->HexagonalFilter(source, destination, nullptr, nullptr, c.count, 0.0f, 1.0f, 1.0f, 1.0f, 0, nullptr,
                                   nullptr, nullptr, reset, 0, 0);
      }
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(Current(), Sentinel());
      EXPECT_EQ(kit->GetRenderStateMode(), reset ? 0 : blended);
      ID3D11ShaderResourceView* bound = nullptr;
      context->PSGetShaderResources(0, 1, &bound);
      EXPECT_EQ(bound == nullptr, reset);
      if (bound != nullptr) bound->Release();
    }
  }
  ID3D11ShaderResourceView* none = nullptr;
  context->PSSetShaderResources(0, 1, &none);
  kit->SetRenderStateMode(saved);
  for (const Color& c : Read(destination, "reset_no_iteration")) EXPECT_EQ(c, (Color{0, 0, 0, 0}));
}

}  // namespace
}  // namespace filter

namespace filter {
namespace {

using PPFX::CRenderTexture;

// The filters that draw into targets of their own size drop the depth target, which might not
// match them; the iterated and bokeh filters draw under whatever depth the caller bound.
TEST_F(FilterTest, DepthTargetIsDroppedOnlyByTheFiltersThatDropIt) {
  CRenderTexture* source = Half16(glare::Noise(5, 1.0f, kW * kH));
  CRenderTexture* temporary = Target();
  CRenderTexture* destination = Target();
  PPFX::IGPUSurface* depth = nullptr;
  ASSERT_EQ(kit->CreateDepthStencilSurface(kW, kH, DXGI_FORMAT_D24_UNORM_S8_UINT, PPFX::GPUMULTISAMPLE_NONE, 0,
                                           &depth, 0),
            S_OK);
  const float kernel[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  const float sigma[4] = {2.0f, 2.0f, 2.0f, 2.0f};
  struct Case {
    const char* name;
    bool kept;
    std::function<HRESULT()> run;
  } cases[] = {
      {"separable", false,
       [&] { return util->SeparableFilter(source, temporary, destination, 5, nullptr, true, 1.0f, 0, nullptr, false, 0, 0); }},
      {"directional", false,
       [&] {
         return util->DirectionalFilter(source, temporary, destination, 5, 0.3f, nullptr, true, 0.0f, 1.0f, 0, nullptr,
                                        nullptr, nullptr, false, 0, 0);
       }},
      {"directional_coc", false,
       [&] {
         return util->DirectionalFilterCoc(source, temporary, destination, 2, 0.3f, 1.0f, 0, nullptr, nullptr, nullptr,
                                           false, 0, 0);
       }},
      {"hexagonal", true,
       [&] {
         return util->HexagonalFilter(source, destination, temporary, nullptr, 2, 0.3f, 1.0f, 1.0f, 1.0f, 0, nullptr,
                                      nullptr, nullptr, false, 0, 0);
       }},
      {"bokeh", true,
       [&] {
         return util->HexagonalBokehFilter(source, destination, nullptr, 5, 0.3f, 1.0f, 1.0f, 0, nullptr, nullptr,
                                           nullptr, false, 0, 0);
       }},
      {"disc5", false, [&] { return util->DiscFilter5(source, destination, 1.0f, 0, nullptr, false, false, 0, 0); }},
      {"kernel3x3", false,
       [&] { return util->KernelFilter3x3(source, destination, kernel, true, 0, nullptr, false, false, 0, 0); }},
      {"gaussian", false,
       [&] {
         return util->GaussianFilterMax29x29_2Pass(source, temporary, destination, sigma, 1.0f, 0.005f, 0, nullptr,
                                                   false, false, false, 0, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CRenderTexture::SetDepthStencilSurface(depth, nullptr), S_OK);
    EXPECT_EQ(c.run(), S_OK);
    // Without a depth target the device answers a failure and no surface.
    PPFX::IGPUSurface* bound = nullptr;
    const HRESULT asked = kit->GetDepthStencilSurface(&bound);
    EXPECT_EQ(asked >= 0 && bound == depth, c.kept);
    if (bound != nullptr) bound->Release();
  }
  ASSERT_EQ(CRenderTexture::SetDepthStencilSurface(nullptr, nullptr), S_OK);
  depth->Release();
}

}  // namespace
}  // namespace filter
