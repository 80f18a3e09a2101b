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

}  // namespace
