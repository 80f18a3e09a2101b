// The render-texture wrapper of the occlusion filter (its axis, its two kinds of destination) and
// the wrappers that need a device and refuse to run without one.
#include <cmath>

#include "ScreenFixture.h"

namespace ssao_wrapper_test {

using namespace PPFX;

namespace {

constexpr float kZero3[3] = {0.0f, 0.0f, 0.0f}, kOne3[3] = {1.0f, 1.0f, 1.0f};
constexpr float kNear = 1.0f, kFar = 101.0f;
constexpr int32_t kTaps = 4;
constexpr float kSigma = 2.0f;

// Occlusion as a sum of a column term and a row term: a filter along one axis changes only its
// own term, so one image shows which axis a pass ran along.
float Column(uint32_t x) { return static_cast<float>((x * 7) % 5) / 8.0f; }
float Row(uint32_t y) { return static_cast<float>((y * 3) % 4) / 8.0f; }

// Point reads at whole-texel steps with mirror addressing: texel -1 is texel 0, texel n is n - 1.
uint32_t Mirror(int32_t i, uint32_t size) {
  const int32_t n = static_cast<int32_t>(size);
  if (i < 0) i = -i - 1;
  if (i >= n) i = 2 * n - i - 1;
  return static_cast<uint32_t>(i);
}

// A flat guide: every tap has the pixel's depth and normal, so only the distance weight is left,
// exp(-i^2 / (2 sigma^2)) for taps i = -n..n.
std::vector<float> Blurred(float (*term)(uint32_t), uint32_t size) {
  std::vector<float> out(size);
  for (uint32_t p = 0; p < size; ++p) {
    double sum = 0.0, weights = 0.0;
    for (int32_t i = -kTaps; i <= kTaps; ++i) {
      const double w = std::exp(-static_cast<double>(i * i) / (2.0 * kSigma * kSigma));
      sum += w * term(Mirror(static_cast<int32_t>(p) + i, size));
      weights += w;
    }
    out[p] = static_cast<float>(sum / weights);
  }
  return out;
}

struct SsaoWrapperTest : ScreenTest {
  void SetUp() override {
    ScreenTest::SetUp();
    image = MakeRenderTexture(kW, kH);
    guide = MakeRenderTexture(kW, kH);
    std::vector<Color> texels(kW * kH);
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) texels[y * kW + x] = {Column(x) + Row(y), 0.0f, 0.0f, 0.0f};
    }
    Fill(image, texels, kW);
    Fill(guide, std::vector<Color>(kW * kH, Color{0.0f, 0.0f, -1.0f, 0.09f}), kW);
  }
  HRESULT Filter(CRenderTexture* destination, IGPUSurface* surface, uint8_t horizontal) {
    return util->CrossBilateralForSsao(image, guide, destination, surface, kNear, kFar, horizontal, kTaps, 0, nullptr,
                                       kSigma, 1.0f, 0.5f, kZero3, 0, nullptr, kOne3, kZero3, 0);
  }
  CRenderTexture* image = nullptr;
  CRenderTexture* guide = nullptr;
};

TEST_F(SsaoWrapperTest, TheHorizontalFlagChoosesTheAxisIntoATextureOrASurface) {
  const std::vector<float> columns = Blurred(&Column, kW), rows = Blurred(&Row, kH);
  CRenderTexture* destination = MakeRenderTexture(kW, kH);
  CRenderTexture* surfaceOwner = MakeRenderTexture(kW, kH);
  for (uint8_t horizontal : {uint8_t{1}, uint8_t{0}}) {
    ASSERT_EQ(Filter(destination, nullptr, horizontal), S_OK);
    const std::vector<Color> intoTexture = Read(destination, horizontal ? "ssao_wrap_h" : "ssao_wrap_v", kW, kH);
    Fill(surfaceOwner, std::vector<Color>(kW * kH, Color{-1.0f, -1.0f, -1.0f, -1.0f}), kW);
    // A surface is bound on the device directly: the render texture bound before is ended first,
    // as the chain does before its last pass.
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(1), S_OK);
    ASSERT_EQ(Filter(nullptr, surfaceOwner->GetLevelSurface(0), horizontal), S_OK);
    const std::vector<Color> intoSurface = Read(surfaceOwner, "ssao_wrap_surface", kW, kH);
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const float expected = horizontal ? columns[x] + Row(y) : Column(x) + rows[y];
        const size_t i = y * kW + x;
        ASSERT_NEAR(intoTexture[i][3], expected, 1e-5f) << int{horizontal} << " at " << x << "," << y;
        ASSERT_NEAR(intoTexture[i][0], expected, 1e-5f) << "rgb is A + B o";
        ASSERT_NEAR(intoSurface[i][3], expected, 1e-5f) << int{horizontal} << " surface at " << x << "," << y;
      }
    }
  }
  // One destination, never both or neither; nothing is drawn then.
  const std::vector<Color> before = Read(destination, "ssao_wrap_before", kW, kH);
  EXPECT_EQ(Filter(destination, surfaceOwner->GetLevelSurface(0), 1), E_INVALIDARG);
  EXPECT_EQ(Filter(nullptr, nullptr, 1), E_INVALIDARG);
  const std::vector<Color> after = Read(destination, "ssao_wrap_after", kW, kH);
  for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], before[i]) << "texel " << i;
}

// A per-channel form without its fourth input, or a colour image that holds no texture, is refused
// before the destination is bound: the viewport stays, the destination keeps its texels.
TEST_F(SsaoWrapperTest, AMissingColourOrFourthInputIsRefusedBeforeTheDestinationIsBound) {
  constexpr uint32_t kSmall = 4;
  CRenderTexture* destination = MakeRenderTexture(kSmall, kSmall);
  const std::vector<Color> marked(kSmall * kSmall, Color{-2.0f, -2.0f, -2.0f, -2.0f});
  Fill(destination, marked, kSmall);
  CRenderTexture* colour = MakeRenderTexture(kW, kH);
  CRenderTexture empty("empty");
  ASSERT_EQ(empty.InitializeDevice(kit), S_OK);
  struct Case {
    CRenderTexture* colour;
    int32_t channel;
    CRenderTexture* fourth;
  } cases[] = {{colour, 1, nullptr}, {colour, 4, nullptr}, {colour, 5, &empty},
               {&empty, 0, nullptr}, {&empty, 2, colour},  {nullptr, 3, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "channel " << c.channel);
    EXPECT_EQ(util->CrossBilateralForSsao(image, guide, destination, nullptr, kNear, kFar, 1, kTaps, 0, c.colour,
                                          kSigma, 1.0f, 0.5f, kZero3, c.channel, c.fourth, kOne3, kZero3, 0),
              E_INVALIDARG);
    GPUViewport viewport{};
    ASSERT_EQ(kit->GetViewport(&viewport), S_OK);
    EXPECT_EQ(viewport.Width, kW);
    EXPECT_EQ(viewport.Height, kH);
    EXPECT_EQ(Read(destination, "ssao_wrap_refused", kSmall, kSmall), marked);
  }
}

// Without a device the wrappers that test for one answer E_FAIL, however sound their arguments.
TEST_F(SsaoWrapperTest, WrappersThatNeedTheDeviceRefuseWithoutOne) {
  CTextureUtil bare("bare");
  CRenderTexture* a = MakeRenderTexture(kW, kH);
  CRenderTexture* b = MakeRenderTexture(kW, kH);
  CRenderTexture* c = MakeRenderTexture(kW, kH);
  const float zero2[2] = {0.0f, 0.0f}, cast[2] = {1.0f, 0.0f}, range[2] = {0.01f, 0.0f};
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0};
  struct Case {
    const char* name;
    HRESULT result;
  } cases[] = {
      {"TemporalAntialias", bare.TemporalAntialias(a, b, c, b, nullptr, 1.0f, 0.0f, 0, 1.0f, 100.0f, 0, zero2, -1,
                                                   cast, range, 0.0f, 0.5f, 0.5f, 1, 1, 0, 0, 1.0f, white, white, 0)},
      {"Fxaa2", bare.Fxaa2(a, b, 1.0f, nullptr, 0.0f, false)},
      {"AlchemySsaoLevel", bare.AlchemySsaoLevel(a, b, projection, 1.0f, 100.0f, 9, 1, 1, 0, 1, 1e-4f, 0, 0)},
      {"AlchemySsao", bare.AlchemySsao(a, b, c, a, b, nullptr, c, a, nullptr, projection, 1.0f, 100.0f, 9, 1, 1, 0, 1,
                                       1e-4f, 0, 0, nullptr, 4, 2.0f, 1.0f, 0.5f, kZero3, 0, nullptr, kOne3, kZero3,
                                       0)},
      {"CrossBilateralForSsao", bare.CrossBilateralForSsao(a, b, c, nullptr, 1.0f, 100.0f, 1, 4, 0, nullptr, 2.0f,
                                                           1.0f, 0.5f, kZero3, 0, nullptr, kOne3, kZero3, 0)},
  };
  for (const Case& k : cases) EXPECT_EQ(k.result, E_FAIL) << k.name;
}

}  // namespace

}  // namespace ssao_wrapper_test
