// The depth test of a D24_UNORM_S8_UINT surface at neighbouring depths: the stored depths lie two
// steps either side of the incoming one, low, in the middle and at the top of the range (where the
// steps are closest to a float's), and every comparison must decide as the depths read back as
// floats decide. Checked on the shortcuts and on the general paths, against a CPU reference.
#include <cmath>
#include <random>
#include <string>

#include "ProgramFixture.h"

namespace {

constexpr double kDepthWordMax = 16777215.0;

uint32_t DepthWordQuantize(float z) {
  const float s = std::min(std::max(z, 0.0f), 1.0f);
  return static_cast<uint32_t>(std::floor(static_cast<double>(s) * kDepthWordMax + 0.5));
}
float DepthWordRead(uint32_t q) { return static_cast<float>(static_cast<double>(q) / kDepthWordMax); }

bool DepthWordPasses(D3D11_COMPARISON_FUNC func, float a, float b) {
  switch (func) {
    case D3D11_COMPARISON_LESS:
      return a < b;
    case D3D11_COMPARISON_EQUAL:
      return a == b;
    case D3D11_COMPARISON_LESS_EQUAL:
      return a <= b;
    case D3D11_COMPARISON_GREATER:
      return a > b;
    case D3D11_COMPARISON_NOT_EQUAL:
      return a != b;
    case D3D11_COMPARISON_GREATER_EQUAL:
      return a >= b;
    default:
      return false;
  }
}

struct DepthWord : DrawTest {
  void TearDown() override {
    d3d11sw::SetGeneralPathsOnly(false);
    DrawTest::TearDown();
  }
  static constexpr UINT kWidth = 10;
  static constexpr UINT kHeight = 6;
};

TEST_F(DepthWord, NeighbouringDepthsCompareAsTheirFloatsDo) {
  const D3D11_COMPARISON_FUNC funcs[] = {D3D11_COMPARISON_LESS,       D3D11_COMPARISON_EQUAL,
                                         D3D11_COMPARISON_LESS_EQUAL, D3D11_COMPARISON_GREATER,
                                         D3D11_COMPARISON_NOT_EQUAL,  D3D11_COMPARISON_GREATER_EQUAL};
  // Incoming depths: near 0, in the middle, one and a few steps below 1, and 1 itself.
  const float depths[] = {DepthWordRead(3), 0.5f, DepthWordRead(0xFFFFFEu), DepthWordRead(0xFFFFFAu), 1.0f};
  uint32_t seed = 5;
  for (const bool general : {false, true}) {
    for (const float z : depths) {
      const uint32_t incoming = DepthWordQuantize(z);
      for (const D3D11_COMPARISON_FUNC func : funcs) {
        std::mt19937 rng(++seed);
        // Stored depths incoming - 2 .. incoming + 2 (held to the range) under random stencil bytes.
        std::vector<uint32_t> start(size_t{kWidth} * kHeight);
        for (size_t i = 0; i < start.size(); ++i) {
          const int64_t q = std::clamp<int64_t>(int64_t{incoming} + static_cast<int64_t>(i % 5) - 2, 0, 0xFFFFFF);
          start[i] = (static_cast<uint32_t>(rng()) & 0xFF000000u) | static_cast<uint32_t>(q);
        }
        const D3D11_TEXTURE2D_DESC desc{
            kWidth, kHeight, 1, 1, DXGI_FORMAT_D24_UNORM_S8_UINT, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_DEPTH_STENCIL,
            0,      0};
        const D3D11_SUBRESOURCE_DATA data{start.data(), kWidth * 4, 0};
        Com<ID3D11Texture2D> depth;
        ASSERT_EQ(device->CreateTexture2D(&desc, &data, &depth), S_OK);
        Com<ID3D11DepthStencilView> depthView;
        ASSERT_EQ(device->CreateDepthStencilView(depth.Get(), nullptr, &depthView), S_OK);
        const D3D11_DEPTH_STENCILOP_DESC keep{D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                              D3D11_COMPARISON_ALWAYS};
        const D3D11_DEPTH_STENCIL_DESC ds{TRUE, D3D11_DEPTH_WRITE_MASK_ALL, func, FALSE, 0xFF, 0xFF, keep, keep};
        Com<ID3D11DepthStencilState> state;
        ASSERT_EQ(device->CreateDepthStencilState(&ds, &state), S_OK);
        Com<ID3D11Texture2D> target = MakeTarget(kWidth, kHeight, DXGI_FORMAT_R8G8B8A8_UNORM);
        ID3D11RenderTargetView* views[] = {targetView.Get()};
        context->OMSetRenderTargets(1, views, depthView.Get());
        context->OMSetDepthStencilState(state.Get(), 0);
        d3d11sw::SetGeneralPathsOnly(general);
        Draw({At(-1, -1, kWidth, kHeight, {1, 1, 1, 1}, z), At(3 * kWidth, -1, kWidth, kHeight, {1, 1, 1, 1}, z),
              At(-1, 3 * kHeight, kWidth, kHeight, {1, 1, 1, 1}, z)});
        d3d11sw::SetGeneralPathsOnly(false);
        context->OMSetRenderTargets(0, nullptr, nullptr);
        const std::vector<uint8_t> bytes = ReadBack(depth.Get());
        ASSERT_EQ(bytes.size(), start.size() * 4);
        size_t wrong = 0, passed = 0;
        std::string first;
        for (size_t i = 0; i < start.size(); ++i) {
          uint32_t got;
          std::memcpy(&got, &bytes[i * 4], 4);
          const bool pass = DepthWordPasses(func, DepthWordRead(incoming), DepthWordRead(start[i] & 0xFFFFFFu));
          passed += pass ? 1 : 0;
          const uint32_t expected = pass ? (start[i] & 0xFF000000u) | incoming : start[i];
          if (got != expected && wrong++ == 0) {
            first =
                "texel " + std::to_string(i) + ": " + std::to_string(got) + ", expected " + std::to_string(expected);
          }
        }
        EXPECT_EQ(wrong, 0u) << (general ? "general" : "shortcuts") << ", depth " << z << ", func " << func << ": "
                             << first;
        // Every comparison both passes and fails somewhere here, except at the range's ends.
        if (incoming > 2 && incoming < 0xFFFFFD) {
          EXPECT_GT(passed, 0u) << "func " << func << ", depth " << z;
          EXPECT_LT(passed, start.size()) << "func " << func << ", depth " << z;
        }
      }
    }
  }
}

}  // namespace
