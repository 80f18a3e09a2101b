// Channel modulation: the first image times one channel (or the rgb) of the second, drawn through
// the wrapper; channels outside 1..5 and a missing technique are refused without drawing.
#include "GlareFixture.h"

using namespace PPFX;
using glare::GlareTest;
using glare::Image;

namespace {

constexpr uint32_t kW = 8, kH = 8;

TEST_F(GlareTest, ColorModulateByChannelMultipliesByTheChosenChannel) {
  const Image a = glare::Noise(51, 2.0f, kW * kH), b = glare::Noise(52, 1.0f, kW * kH);
  CRenderTexture* first = Source(a, kW, kH);
  CRenderTexture* second = Source(b, kW, kH);
  CRenderTexture* destination = Make(kW, kH);
  // Indexed by the channel number itself. Entry 0 is never read, because channels start at 1.
  const char* pictures[] = {"", "modulate_r", "modulate_g", "modulate_b", "modulate_a", "modulate_rgb"};
  for (int32_t channel = 1; channel <= 5; ++channel) {
    SCOPED_TRACE(channel);
    ASSERT_EQ(util->ColorModulateByChannel(destination, first, second, channel, false), S_OK);
    // Channels count from 1 and the technique table from 0, so channel 5 must select entry 4.
    EXPECT_EQ(Current(), util->m_shaderSet.tech_ColorModulateByChannel[channel - 1]);
    ExpectPixels(Read(destination, pictures[channel]), kW, kH, [&](int x, int y) {
      const Color& s = a[y * kW + x];
      const Color& t = b[y * kW + x];
      Color r{};
      // Channels 1 to 4 scale all four components, alpha included, by one value. Channel 5
      // multiplies r, g and b each by its own counterpart and keeps the first image's alpha: alpha
      // 0.5 against 0.25 gives 0.125 for channel 4 but 0.5 for channel 5.
      for (int c = 0; c < 4; ++c) r[c] = s[c] * (channel < 5 ? t[channel - 1] : (c < 3 ? t[c] : 1.0f));
      return r;
    }, 1e-6f);
  }
}

TEST_F(GlareTest, ColorModulateByChannelRefusesUnknownChannelsAndMissingTechniques) {
  const Image zero(kW * kH, Color{0, 0, 0, 0});
  CRenderTexture* first = Source(glare::Noise(53, 1.0f, kW * kH), kW, kH);
  // Starts out black, so that a draw from the noise image would leave a trace.
  CRenderTexture* destination = Source(zero, kW, kH);
  SelectSentinel();
  // Used as channel - 1, the values 0 and 6 would index just outside entries 0 to 4.
  for (int32_t channel : {0, 6, -1}) {
    SCOPED_TRACE(channel);
    EXPECT_EQ(util->ColorModulateByChannel(destination, first, first, channel, false), E_INVALIDARG);
    // The rectangle call underneath must refuse the channel too when it is called directly.
    EXPECT_EQ(util->DrawRectGPU_ColorModulateByChannel(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, first->GetTexture(),
                                                       first->GetTexture(), channel, 0),
              E_INVALIDARG);
  }
  // A pack without the technique: the pass must not draw with the one selected before.
  const uint32_t saved = util->m_shaderSet.tech_ColorModulateByChannel[1];
  // A handle of 0 marks the technique as missing. Entry 1 belongs to channel 2, used in the next
  // call.
  util->m_shaderSet.tech_ColorModulateByChannel[1] = 0;
  EXPECT_EQ(util->ColorModulateByChannel(destination, first, first, 2, false), E_NOTIMPL);
  // Restored before the remaining checks. EXPECT_EQ does not leave the test on failure, so this
  // line is still reached.
  util->m_shaderSet.tech_ColorModulateByChannel[1] = saved;
  EXPECT_EQ(Current(), Sentinel());
  ExpectPixels(Read(destination, "modulate_refused"), kW, kH, [](int, int) { return Color{0, 0, 0, 0}; }, 0.0f);
}

}  // namespace
