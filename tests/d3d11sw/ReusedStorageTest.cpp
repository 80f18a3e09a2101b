// Storage given back by a released resource may be handed to the next resource of the same size
// with its old bytes still in it. Each case below first leaves a recognisable pattern in a block
// of that size and releases it, then checks what the new resource must read: zero without initial
// data, exactly the initial data with it, and exactly what clears and partial writes put there.
#include <algorithm>
#include <vector>

#include "DeviceFixture.h"

namespace reused_storage_test {
namespace {

using ReusedStorageTest = DeviceTest;

// Below, at and past the size where storage comes from its own mapping (256 KiB), and past a
// huge page with an end in mid-page.
constexpr UINT kBufferSizes[] = {4096, 256u << 10, (256u << 10) + 48, (3u << 20) + 4100};

std::vector<uint8_t> Pattern(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 13 + seed) | 1;  // never zero
  return data;
}

class ReusedBuffers : public ReusedStorageTest {
 protected:
  Com<ID3D11Buffer> Make(UINT bytes, const std::vector<uint8_t>* initial) {
    D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA data{initial != nullptr ? initial->data() : nullptr, 0, 0};
    Com<ID3D11Buffer> buffer;
    EXPECT_EQ(device->CreateBuffer(&desc, initial != nullptr ? &data : nullptr, &buffer), S_OK);
    return buffer;
  }

  std::vector<uint8_t> Read(ID3D11Buffer* buffer) {
    D3D11_BUFFER_DESC desc{};
    buffer->GetDesc(&desc);
    D3D11_BUFFER_DESC stagingDesc{desc.ByteWidth, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
    Com<ID3D11Buffer> staging;
    if (device->CreateBuffer(&stagingDesc, nullptr, &staging) != S_OK) return {};
    context->CopyResource(staging.Get(), buffer);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped) != S_OK) return {};
    const auto* bytes = static_cast<const uint8_t*>(mapped.pData);
    std::vector<uint8_t> out(bytes, bytes + desc.ByteWidth);
    context->Unmap(staging.Get(), 0);
    return out;
  }
};

TEST_F(ReusedBuffers, ANewBufferReadsItsInitialDataOrZeroWhateverWasReleasedBefore) {
  for (const UINT bytes : kBufferSizes) {
    SCOPED_TRACE(testing::Message() << bytes << " bytes");
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(testing::Message() << "round " << round);
      const std::vector<uint8_t> first = Pattern(bytes, static_cast<uint8_t>(round));
      {
        Com<ID3D11Buffer> old = Make(bytes, &first);
        ASSERT_TRUE(old);
        ASSERT_EQ(Read(old.Get()), first);
      }
      // With initial data: exactly those bytes, to the last.
      const std::vector<uint8_t> second = Pattern(bytes, static_cast<uint8_t>(round + 101));
      {
        Com<ID3D11Buffer> made = Make(bytes, &second);
        ASSERT_TRUE(made);
        EXPECT_EQ(Read(made.Get()), second);
      }
      // Without: zero everywhere, then a write in the middle changes only its own range.
      Com<ID3D11Buffer> blank = Make(bytes, nullptr);
      ASSERT_TRUE(blank);
      std::vector<uint8_t> expected(bytes, 0);
      EXPECT_EQ(Read(blank.Get()), expected);
      const UINT from = bytes / 3, to = bytes / 3 + bytes / 4;
      const std::vector<uint8_t> part = Pattern(to - from, 77);
      const D3D11_BOX box{from, 0, 0, to, 1, 1};
      context->UpdateSubresource(blank.Get(), 0, &box, part.data(), 0, 0);
      std::copy(part.begin(), part.end(), expected.begin() + from);
      EXPECT_EQ(Read(blank.Get()), expected);
    }
  }
}

// A target made where a released one's bytes may still lie: cleared, partly written, cleared again,
// it reads back exactly at every step.
TEST_F(ReusedStorageTest, TargetsClearedWrittenAndClearedAgainReadBackExactly) {
  const struct {
    UINT width, height;
  } sizes[] = {{257, 255}, {1280, 720}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    const size_t bytes = size_t{size.width} * size.height * 4;
    for (int round = 0; round < 2; ++round) {
      {
        Com<ID3D11Texture2D> old = MakeTexture2D(size.width, size.height, DXGI_FORMAT_R8G8B8A8_UNORM,
                                                 D3D11_BIND_RENDER_TARGET);
        ASSERT_TRUE(old);
        const std::vector<uint8_t> junk = Pattern(bytes, static_cast<uint8_t>(round + 5));
        context->UpdateSubresource(old.Get(), 0, nullptr, junk.data(), size.width * 4, 0);
        ASSERT_EQ(ReadBack(old.Get()), junk);
      }
      Com<ID3D11Texture2D> target =
          MakeTexture2D(size.width, size.height, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
      ASSERT_TRUE(target);
      EXPECT_EQ(ReadBack(target.Get()), std::vector<uint8_t>(bytes, 0));
      Com<ID3D11RenderTargetView> view;
      ASSERT_EQ(device->CreateRenderTargetView(target.Get(), nullptr, &view), S_OK);
      const float colour[4] = {1.0f, 0.0f, 1.0f, 0.0f};
      const uint8_t texel[4] = {0xFF, 0x00, 0xFF, 0x00};
      std::vector<uint8_t> cleared(bytes);
      for (size_t i = 0; i < bytes; ++i) cleared[i] = texel[i % 4];
      context->ClearRenderTargetView(view.Get(), colour);
      ASSERT_EQ(ReadBack(target.Get()), cleared);
      // A box away from the edges: the rows around it keep the clear colour.
      const UINT x0 = size.width / 4, y0 = size.height / 3, x1 = x0 + size.width / 2, y1 = y0 + size.height / 4;
      const std::vector<uint8_t> part = Pattern(size_t{x1 - x0} * (y1 - y0) * 4, 33);
      const D3D11_BOX box{x0, y0, 0, x1, y1, 1};
      context->UpdateSubresource(target.Get(), 0, &box, part.data(), (x1 - x0) * 4, 0);
      std::vector<uint8_t> written = cleared;
      for (UINT y = y0; y < y1; ++y) {
        std::copy_n(part.begin() + size_t{y - y0} * (x1 - x0) * 4, size_t{x1 - x0} * 4,
                    written.begin() + (size_t{y} * size.width + x0) * 4);
      }
      EXPECT_EQ(ReadBack(target.Get()), written);
      context->ClearRenderTargetView(view.Get(), colour);
      EXPECT_EQ(ReadBack(target.Get()), cleared);
    }
  }
}

}  // namespace
}  // namespace reused_storage_test
