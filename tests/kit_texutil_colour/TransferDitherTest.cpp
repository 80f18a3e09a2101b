// Where each display mode of the output transfer reads the 4 x 4 dither matrix. A flat source
// makes the dither the only thing that varies, so each pixel of a two-halved display equals the
// pixel of the plain (or reference) display that read the same dither texel.
#include "ColourFixture.h"
#include "GPUInterfaceSurface.h"
#include "GPUTextureUtil.h"

using namespace PPFX;

namespace {

struct TransferDitherTest : ColourTest {
  void SetUp() override {
    ColourTest::SetUp();
    surface = IGPUSurface::CreateSurface_D3DSurface(kit, targetView.Get(), GPUUSAGE_RENDERTARGET, 0, nullptr, false,
                                                    "target");
    ASSERT_NE(surface, nullptr);
    source = Upload(std::vector<Color>(kW * kH, Color{0.25f, 0.25f, 0.25f, 1.0f}));
    ASSERT_NE(source, nullptr);
  }
  void TearDown() override {
    kit->SetRenderTarget(0, nullptr);
    if (surface != nullptr) surface->Release();
    ColourTest::TearDown();
  }
  // The clamped transfer of the flat source with a dither amount large enough to see every step.
  std::vector<Color> Draw(int32_t displayMode) {
    EXPECT_GE(util->OptoElectronicTransfer(0, 0, kW, kH, 0, 0, 1, 1, source, surface, 2, nullptr, 1.0f, 1.0f, 1.0f,
                                           0.5f, nullptr, displayMode, 0),
              0);
    return Result(("transfer_dither_mode" + std::to_string(displayMode)).c_str());
  }
  IGPUSurface* surface = nullptr;
  IGPUTexture* source = nullptr;
};

// Plain (0) and reference (1) displays read dither texel x mod 4 at pixel x. The split display (2)
// keeps the whole width's dither range over each half, reading texel 2x + 1 at half-pixel x; the
// side-by-side display (3) halves it and reads texel x.
TEST_F(TransferDitherTest, EachHalfReadsTheDitherOfItsDisplayMode) {
  const std::vector<Color> plain = Draw(0);
  const std::vector<Color> reference = Draw(1);
  bool varies = false;
  for (uint32_t x = 1; x < 4; ++x) varies = varies || plain[x][0] != plain[0][0];
  ASSERT_TRUE(varies) << "the dither does not show";
  struct Case {
    int32_t mode;
    uint32_t (*column)(uint32_t halfX);  // the column of the full-width display with the same texel
  } cases[] = {{2, [](uint32_t h) { return 2 * h + 1; }}, {3, [](uint32_t h) { return h; }}};
  for (const Case& c : cases) {
    SCOPED_TRACE("display mode " + std::to_string(c.mode));
    const std::vector<Color> split = Draw(c.mode);
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t h = 0; h < kW / 2; ++h) {
        for (int ch = 0; ch < 3; ++ch) {
          ASSERT_FLOAT_EQ(split[y * kW + h][ch], plain[y * kW + c.column(h)][ch]) << "left half, " << h << ", " << y;
          ASSERT_FLOAT_EQ(split[y * kW + kW / 2 + h][ch], reference[y * kW + c.column(h)][ch])
              << "right half, " << h << ", " << y;
        }
      }
    }
  }
}

}  // namespace
