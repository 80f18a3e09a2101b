// New resources read zero whatever memory they were given: small blocks come from the allocator
// (which hands back freed blocks with their old bytes), large ones from fresh mappings. Each size
// is made, filled to its last byte, read back, released, and made again several times, so that a
// block reused without clearing, or a fill that does not reach the end, shows.
#include <algorithm>
#include <vector>

#include "DeviceFixture.h"

namespace {

struct StorageSize {
  const char* name;
  UINT width;
  UINT height;
  DXGI_FORMAT format;
};

// Around the size where blocks stop coming from the allocator (256 KiB) and around and past a
// huge page (2 MiB, where blocks are aligned to it), plus sizes that end mid-page.
constexpr StorageSize kSizes[] = {
    {"tiny", 4, 4, DXGI_FORMAT_R8G8B8A8_UNORM},
    {"just under 256 KiB", 255, 256, DXGI_FORMAT_R8G8B8A8_UNORM},
    {"256 KiB", 256, 256, DXGI_FORMAT_R8G8B8A8_UNORM},
    {"mid-page end", 333, 257, DXGI_FORMAT_R8G8B8A8_UNORM},
    {"just under 2 MiB", 1023, 512, DXGI_FORMAT_R8G8B8A8_UNORM},
    {"1280x720 RGBA16F", 1280, 720, DXGI_FORMAT_R16G16B16A16_FLOAT},
    {"odd R8", 2049, 1025, DXGI_FORMAT_R8_UNORM},
};

using StorageTest = DeviceTest;

TEST_F(StorageTest, NewTexturesReadZeroAndKeepEveryByteWritten) {
  for (const StorageSize& size : kSizes) {
    SCOPED_TRACE(size.name);
    for (int round = 0; round < 3; ++round) {
      Com<ID3D11Texture2D> texture = MakeTexture2D(size.width, size.height, size.format, D3D11_BIND_SHADER_RESOURCE);
      ASSERT_TRUE(texture);
      const std::vector<uint8_t> fresh = ReadBack(texture.Get());
      ASSERT_FALSE(fresh.empty());
      EXPECT_TRUE(std::all_of(fresh.begin(), fresh.end(), [](uint8_t b) { return b == 0; })) << "round " << round;
      // Every byte written, with a value that depends on its place, then read back whole.
      std::vector<uint8_t> bytes(fresh.size());
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1 + round);
      const UINT pitch = static_cast<UINT>(bytes.size() / size.height);
      context->UpdateSubresource(texture.Get(), 0, nullptr, bytes.data(), pitch, 0);
      EXPECT_EQ(ReadBack(texture.Get()), bytes) << "round " << round;
    }
  }
}

// Discarded dynamic buffers: each map hands out another block, zeroed (when the device does not
// poison them), also when it takes back the block an earlier discard gave up.
TEST_F(StorageTest, DiscardedBuffersOfEverySizeStartFromZero) {
  for (const UINT bytes : {256u, 256u << 10, 3u << 20}) {
    SCOPED_TRACE(bytes);
    D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
    Com<ID3D11Buffer> buffer;
    ASSERT_EQ(device->CreateBuffer(&desc, nullptr, &buffer), S_OK);
    for (int round = 0; round < 3; ++round) {
      D3D11_MAPPED_SUBRESOURCE mapped{};
      ASSERT_EQ(context->Map(buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
      auto* data = static_cast<uint8_t*>(mapped.pData);
      EXPECT_TRUE(std::all_of(data, data + bytes, [](uint8_t b) { return b == 0; })) << "round " << round;
      std::fill(data, data + bytes, static_cast<uint8_t>(0x5A + round));
      context->Unmap(buffer.Get(), 0);
    }
  }
}

// Clears of every texel size, on surfaces from one texel to more than the pieces the fill copies
// at a time, and of the depth planes alone: every texel holds the expected bytes and no byte past
// the surface's rows changes.
TEST_F(StorageTest, ClearsFillEveryTexelOfLargeSurfaces) {
  struct ColourCase {
    DXGI_FORMAT format;
    float color[4];
    std::vector<uint8_t> texel;
  };
  const ColourCase colours[] = {
      {DXGI_FORMAT_R8_UNORM, {1.0f, 0, 0, 0}, {0xFF}},
      {DXGI_FORMAT_R8G8_UNORM, {0.0f, 1.0f, 0, 0}, {0x00, 0xFF}},
      {DXGI_FORMAT_R8G8B8A8_UNORM, {1.0f, 0.0f, 0.0f, 1.0f}, {0xFF, 0x00, 0x00, 0xFF}},
      {DXGI_FORMAT_R16G16B16A16_FLOAT, {1.0f, 2.0f, -2.0f, 0.5f}, {0x00, 0x3C, 0x00, 0x40, 0x00, 0xC0, 0x00, 0x38}},
      {DXGI_FORMAT_R32G32B32A32_FLOAT, {1.0f, 0.0f, 2.0f, -1.0f},
       {0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0x80, 0xBF}},
  };
  const UINT sizes[][2] = {{1, 1}, {333, 7}, {1281, 721}};
  for (const ColourCase& c : colours) {
    for (const auto& size : sizes) {
      SCOPED_TRACE(testing::Message() << c.format << " " << size[0] << "x" << size[1]);
      auto target = MakeTexture2D(size[0], size[1], c.format, D3D11_BIND_RENDER_TARGET);
      Com<ID3D11RenderTargetView> view;
      ASSERT_EQ(device->CreateRenderTargetView(target.Get(), nullptr, &view), S_OK);
      context->ClearRenderTargetView(view.Get(), c.color);
      const std::vector<uint8_t> bytes = ReadBack(target.Get());
      ASSERT_EQ(bytes.size(), size_t{size[0]} * size[1] * c.texel.size());
      for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], c.texel[i % c.texel.size()]) << "byte " << i;
    }
  }
  // Depth planes alone (the stencil keeps its bytes), for 4- and 8-byte depth-stencil texels and
  // the 2-byte depth of D16.
  struct DepthCase {
    DXGI_FORMAT resource, view;
    std::vector<uint8_t> afterStencil, afterDepth;  // stencil 0x5A, then depth 1.0
  };
  const DepthCase depths[] = {
      {DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_D24_UNORM_S8_UINT, {0, 0, 0, 0x5A}, {0xFF, 0xFF, 0xFF, 0x5A}},
      {DXGI_FORMAT_R32G8X24_TYPELESS, DXGI_FORMAT_D32_FLOAT_S8X24_UINT, {0, 0, 0, 0, 0x5A, 0, 0, 0},
       {0, 0, 0x80, 0x3F, 0x5A, 0, 0, 0}},
      {DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_D16_UNORM, {0, 0}, {0xFF, 0xFF}},
  };
  for (const DepthCase& c : depths) {
    SCOPED_TRACE(c.view);
    auto depth = MakeTexture2D(1281, 721, c.resource, D3D11_BIND_DEPTH_STENCIL);
    D3D11_DEPTH_STENCIL_VIEW_DESC desc{};
    desc.Format = c.view;
    desc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    Com<ID3D11DepthStencilView> view;
    ASSERT_EQ(device->CreateDepthStencilView(depth.Get(), &desc, &view), S_OK);
    context->ClearDepthStencilView(view.Get(), D3D11_CLEAR_STENCIL, 0.5f, 0x5A);
    std::vector<uint8_t> bytes = ReadBack(depth.Get());
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], c.afterStencil[i % c.afterStencil.size()]) << i;
    context->ClearDepthStencilView(view.Get(), D3D11_CLEAR_DEPTH, 1.0f, 0x11);
    bytes = ReadBack(depth.Get());
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], c.afterDepth[i % c.afterDepth.size()]) << i;
  }
}

}  // namespace
