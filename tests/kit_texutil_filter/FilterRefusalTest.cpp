// Every filter refuses to run without a device and refuses missing render textures, drawing
// nothing either way.
#include "FilterFixture.h"

namespace filter {
namespace {

using PPFX::CRenderTexture;
using PPFX::CTextureUtil;

// Runs each filter with the given render textures (s source, t temporary/work, d destination);
// without a temporary only the filters that take one.
std::vector<HRESULT> RunAll(CTextureUtil& u, CRenderTexture* s, CRenderTexture* t, CRenderTexture* d) {
  // A usable kernel, so KernelFilter3x3 has only the device or the textures left to refuse.
  const float k[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  // A filter that takes no temporary would get a valid source and destination here and could
  // succeed, failing the caller's E_INVALIDARG check.
  if (t == nullptr) {
    // DiscFilterLarge takes two work textures; the source stands in for the second, so just the
    // first is missing.
    return {
        u.SeparableFilter(s, t, d, 5, nullptr, true, 1.0f, 0, nullptr, false, 0, 0),
        u.DirectionalFilter(s, t, d, 5, 0.5f, nullptr, true, 0.0f, 1.0f, 0, nullptr, nullptr, nullptr, false, 0, 0),
        u.DirectionalFilterCoc(s, t, d, 2, 0.5f, 1.0f, 0, nullptr, nullptr, nullptr, false, 0, 0),
        u.DiscFilterLarge(s, t, s, d, 1.0f, true, 0, nullptr, false, false, 0, 0),
    };
  }
  // Braced initialisers run left to right, so a result's index is its filter's place in this list.
  return {
      u.SeparableFilter(s, t, d, 5, nullptr, true, 1.0f, 0, nullptr, false, 0, 0),
      u.DirectionalFilter(s, t, d, 5, 0.5f, nullptr, true, 0.0f, 1.0f, 0, nullptr, nullptr, nullptr, false, 0, 0),
      u.DirectionalFilterUniform(s, t, d, 5, 0.5f, 0.0f, 1.0f, 0, nullptr, nullptr, nullptr, false, 0, 0),
      u.DirectionalFilterCoc(s, t, d, 2, 0.5f, 1.0f, 0, nullptr, nullptr, nullptr, false, 0, 0),
      u.KernelFilter3x3(s, d, k, true, 0, nullptr, false, false, 0, 0),
      u.BilinearBoxFilter(s, d, 1.0f, 0, nullptr, 1.0f, false, false, 0, 0),
      u.BilinearBoxFilter(s, d, 1.0f, 0, nullptr, 1.0f, false, true, 0, 0),
      u.DiscFilter(s, d, 3, 1.0f, 0, nullptr, false, false, 0, 0),
      u.DiscFilter(s, d, 5, 1.0f, 0, nullptr, false, false, 0, 0),
      u.DiscFilter(s, d, 9, 1.0f, 0, nullptr, false, false, 0, 0),
      u.DiscFilter15(s, d, 1.0f, true, 0, nullptr, false, false, 0, 0),
      u.DiscFilterLarge(s, t, t, d, 1.0f, true, 0, nullptr, false, false, 0, 0),
  };
}

TEST_F(FilterTest, FiltersRefuseWithoutDeviceOrTextures) {
  CRenderTexture* source = Half16(Delta());
  CRenderTexture* temporary = Target();
  CRenderTexture* destination = Target();
  CRenderTexture* empty = Make(kW, kH, DXGI_FORMAT_R16G16B16A16_FLOAT, false);

  // All three textures are usable here, so E_FAIL can only come from the missing device.
  CTextureUtil bare("bare");
  for (HRESULT hr : RunAll(bare, source, temporary, destination)) EXPECT_EQ(hr, E_FAIL);

  // Selected before the refused calls, so a filter that switches the render target and then
  // returns an error still fails the check below.
  SelectSentinel();
  // Each case spoils exactly one argument, by a null pointer or by the unmade texture.
  struct Case {
    CRenderTexture* s;
    CRenderTexture* t;
    CRenderTexture* d;
  } cases[] = {{nullptr, temporary, destination},
               {source, nullptr, destination},
               {source, temporary, nullptr},
               {empty, temporary, destination},
               {source, temporary, empty}};
  for (const Case& c : cases) {
    const std::vector<HRESULT> results = RunAll(*util, c.s, c.t, c.d);
    // The index depends on the list used: 3 is DirectionalFilterCoc in the full one,
    // DiscFilterLarge in the one without a temporary.
    for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], E_INVALIDARG) << "filter " << i;
  }
  EXPECT_EQ(Current(), Sentinel());
  // One read covers the run without a device and the three cases that pass this destination.
  for (const Color& c : Read(destination, "refused"))
    EXPECT_EQ(c, (Color{0, 0, 0, 0}));
}

}  // namespace
}  // namespace filter
