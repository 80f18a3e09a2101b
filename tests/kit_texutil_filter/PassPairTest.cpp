// Which passes of a multi-pass filter encode with the caller's HDR format pair, and which target
// each pass writes: the separable box in both passes, the rotated boxes only in their last.
#include <string>
#include <vector>

#include "PassRecorder.h"

namespace filter {
namespace {

using PPFX::CRenderTexture;

TEST_F(RecordingTest, FormatPairGoesToThePassesThatOwnIt) {
  CRenderTexture* source = Half16(glare::Noise(31, 1.0f, kW * kH));
  CRenderTexture* temporary = Target();
  CRenderTexture* destination = Target();
  const float tint[4] = {1.0f, 0.5f, 2.0f, 1.0f};
  constexpr uint32_t kPair = 3;
  struct Case {
    const char* name;
    int kind;  // 0 SeparableFilter, 1 DirectionalFilter, 2 DirectionalFilterCoc (count 2)
    std::vector<uint32_t> pairs;  // per pass
    std::vector<CRenderTexture*> targets;
  } cases[] = {
      {"separable", 0, {kPair, kPair}, {temporary, destination}},
      {"directional", 1, {0, kPair}, {temporary, destination}},
      {"directional_coc2", 2, {0, 0, 0, kPair}, {temporary, destination, temporary, destination}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Passes().clear();
    HRESULT hr = E_FAIL;
    switch (c.kind) {
      case 0:
        hr = util->SeparableFilter(source, temporary, destination, 5, nullptr, true, 1.0f, kPair, tint, false, 0, 0);
        break;
      case 1:
        hr = util->DirectionalFilter(source, temporary, destination, 5, 0.4f, nullptr, true, 0.0f, 1.0f, kPair, tint,
                                     nullptr, nullptr, false, 0, 0);
        break;
      default:
        hr = util->DirectionalFilterCoc(source, temporary, destination, 2, 0.4f, 1.0f, kPair, tint, nullptr, nullptr,
                                        false, 0, 0);
        break;
    }
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(Passes().size(), c.pairs.size());
    for (size_t p = 0; p < c.pairs.size(); ++p) {
      EXPECT_EQ(Passes()[p].Pair(), c.pairs[p]) << "pass " << p;
      EXPECT_EQ(Passes()[p].target, View(c.targets[p])) << "pass " << p;
    }
  }
}

}  // namespace
}  // namespace filter
