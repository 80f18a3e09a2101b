/*
 * Clears a tiny render target to one colour and checks every texel of its read-back.
 */
#include "DeviceFixture.h"

TEST_F(DeviceTest, ClearsAndReadsBackThroughStaging) {
  auto target = MakeTexture2D(4, 2, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  Com<ID3D11RenderTargetView> view;
  ASSERT_EQ(device->CreateRenderTargetView(target.Get(), nullptr, &view), S_OK);
  const float color[4] = {1.0f, 0.0f, 0.5f, 1.0f};
  context->ClearRenderTargetView(view.Get(), color);
  const std::vector<uint8_t> bytes = ReadBack(target.Get());
  // 4 x 2 texels of 4 bytes each, so rows must come back without padding.
  ASSERT_EQ(bytes.size(), 32u);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    EXPECT_EQ(bytes[i], 255);
    EXPECT_EQ(bytes[i + 1], 0);
    // 0.5 x 255 is 127.5, which must round up, not truncate to 127.
    EXPECT_EQ(bytes[i + 2], 128);
    EXPECT_EQ(bytes[i + 3], 255);
  }
}
