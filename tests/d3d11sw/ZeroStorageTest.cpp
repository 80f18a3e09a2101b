// A resource made without data holds zeros until something writes it, and the device skips clears
// to zero bytes and copies of zeros into it while that lasts. Whatever wrote a resource since (a
// draw, a data update, a copy, a mapped write), a later clear to zero or copy of a fresh resource
// into it must still leave zeros; a non-zero clear is never skipped; and storage given back
// untouched or written comes back zero to the next resource either way.
#include <algorithm>
#include <functional>
#include <vector>

#include "ProgramFixture.h"

namespace zero_storage_test {
namespace {

constexpr UINT kThreadCounts[] = {1, 8};

// Below and past the size where storage comes from its own mapping (256 KiB), and a full frame.
struct Size {
  UINT width, height;
};
constexpr Size kSizes[] = {{64, 48}, {320, 240}, {1280, 720}};

std::vector<uint8_t> Pattern(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 29 + seed) | 1;  // never zero
  return data;
}

class ZeroStorageTest : public DrawTest {
 protected:
  Com<ID3D11Texture2D> MakeRgba8(const Size& size, UINT bind = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE) {
    return MakeTexture2D(size.width, size.height, DXGI_FORMAT_R8G8B8A8_UNORM, bind);
  }

  Com<ID3D11RenderTargetView> ViewOf(ID3D11Texture2D* texture) {
    Com<ID3D11RenderTargetView> view;
    EXPECT_EQ(device->CreateRenderTargetView(texture, nullptr, &view), S_OK);
    return view;
  }

  // A rectangle of one colour drawn over the middle of the target.
  void DrawRectangle(ID3D11Texture2D* target, const Size& size) {
    Com<ID3D11RenderTargetView> view = ViewOf(target);
    ID3D11RenderTargetView* views[] = {view.Get()};
    context->OMSetRenderTargets(1, views, nullptr);
    SetViewport(size.width, size.height);
    const std::array<float, 4> colour = {0.25f, 0.5f, 0.75f, 1.0f};
    const float x0 = size.width / 4.0f, y0 = size.height / 4.0f, x1 = size.width * 0.75f, y1 = size.height * 0.75f;
    Draw({At(x0, y0, size.width, size.height, colour), At(x1, y0, size.width, size.height, colour),
          At(x0, y1, size.width, size.height, colour), At(x1, y1, size.width, size.height, colour)},
         D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    context->OMSetRenderTargets(0, nullptr, nullptr);
  }

  std::vector<uint8_t> Zeros(const Size& size) { return std::vector<uint8_t>(size_t{size.width} * size.height * 4, 0); }
};

// Every way of writing a target, each followed by every way of putting zeros back, on one and on
// eight threads: the write must show, and so must the zeros after it.
TEST_F(ZeroStorageTest, ZerosClearedOrCopiedOverAnyWriteReadBackZero) {
  const std::vector<std::pair<const char*, std::function<void(ID3D11Texture2D*, const Size&)>>> writes = {
      {"draw", [&](ID3D11Texture2D* t, const Size& s) { DrawRectangle(t, s); }},
      {"update",
       [&](ID3D11Texture2D* t, const Size& s) {
         const D3D11_BOX box{s.width / 3, s.height / 3, 0, s.width / 3 + 5, s.height / 3 + 3, 1};
         const std::vector<uint8_t> data = Pattern(5 * 3 * 4, 9);
         context->UpdateSubresource(t, 0, &box, data.data(), 5 * 4, 0);
       }},
      {"copy region",
       [&](ID3D11Texture2D* t, const Size& s) {
         const std::vector<uint8_t> data = Pattern(size_t{s.width} * s.height * 4, 3);
         const D3D11_SUBRESOURCE_DATA init{data.data(), s.width * 4, 0};
         D3D11_TEXTURE2D_DESC desc{s.width, s.height, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0},
                                   D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
         Com<ID3D11Texture2D> source;
         ASSERT_EQ(device->CreateTexture2D(&desc, &init, &source), S_OK);
         const D3D11_BOX box{0, 0, 0, 2, 2, 1};
         context->CopySubresourceRegion(t, 0, s.width - 2, s.height - 2, 0, source.Get(), 0, &box);
       }},
      {"copy whole",
       [&](ID3D11Texture2D* t, const Size& s) {
         Com<ID3D11Texture2D> source = MakeRgba8(s);
         Com<ID3D11RenderTargetView> view = ViewOf(source.Get());
         const float colour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
         context->ClearRenderTargetView(view.Get(), colour);
         context->CopyResource(t, source.Get());
       }},
  };
  const std::vector<std::pair<const char*, std::function<void(ID3D11Texture2D*, const Size&)>>> erasers = {
      {"zero clear",
       [&](ID3D11Texture2D* t, const Size&) {
         const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
         context->ClearRenderTargetView(ViewOf(t).Get(), zero);
       }},
      {"copy of a new texture",
       [&](ID3D11Texture2D* t, const Size& s) { context->CopyResource(t, MakeRgba8(s).Get()); }},
      {"region copy of a new texture",
       [&](ID3D11Texture2D* t, const Size& s) {
         context->CopySubresourceRegion(t, 0, 0, 0, 0, MakeRgba8(s).Get(), 0, nullptr);
       }},
  };
  for (const UINT threads : kThreadCounts) {
    aids->SetThreadCount(threads);
    for (const Size& size : kSizes) {
      for (const auto& [writeName, write] : writes) {
        for (const auto& [eraseName, erase] : erasers) {
          SCOPED_TRACE(testing::Message() << threads << " threads, " << size.width << "x" << size.height << ", "
                                          << writeName << " then " << eraseName);
          Com<ID3D11Texture2D> target = MakeRgba8(size);
          ASSERT_TRUE(target);
          write(target.Get(), size);
          ASSERT_NE(ReadBack(target.Get()), Zeros(size));
          erase(target.Get(), size);
          EXPECT_EQ(ReadBack(target.Get()), Zeros(size));
        }
      }
    }
  }
}

// A new target's zero clear leaves zeros; a clear to any other bytes writes them; a zero clear of
// depth alone over a written depth-stencil surface clears the depth and keeps the stencil.
TEST_F(ZeroStorageTest, ClearsOfNewSurfacesWriteExactlyTheirBytes) {
  for (const UINT threads : kThreadCounts) {
    aids->SetThreadCount(threads);
    for (const Size& size : kSizes) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << size.width << "x" << size.height);
      Com<ID3D11Texture2D> target = MakeRgba8(size);
      ASSERT_TRUE(target);
      Com<ID3D11RenderTargetView> view = ViewOf(target.Get());
      // 0.001 rounds to the byte 0: still a clear to zero bytes.
      const float nearZero[4] = {0.001f, 0.0f, 0.0f, 0.0f};
      context->ClearRenderTargetView(view.Get(), nearZero);
      EXPECT_EQ(ReadBack(target.Get()), Zeros(size));
      const float alphaOnly[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      context->ClearRenderTargetView(view.Get(), alphaOnly);
      std::vector<uint8_t> expected = Zeros(size);
      for (size_t i = 3; i < expected.size(); i += 4) expected[i] = 0xFF;
      EXPECT_EQ(ReadBack(target.Get()), expected);

      Com<ID3D11Texture2D> depth =
          MakeTexture2D(size.width, size.height, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
      ASSERT_TRUE(depth);
      Com<ID3D11DepthStencilView> depthView;
      ASSERT_EQ(device->CreateDepthStencilView(depth.Get(), nullptr, &depthView), S_OK);
      context->ClearDepthStencilView(depthView.Get(), D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 0.0f, 0);
      EXPECT_EQ(ReadBack(depth.Get()), Zeros(size));
      context->ClearDepthStencilView(depthView.Get(), D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 7);
      context->ClearDepthStencilView(depthView.Get(), D3D11_CLEAR_DEPTH, 0.0f, 0);
      // Depth in the low 24 bits, stencil in the top byte.
      std::vector<uint8_t> stencilOnly = Zeros(size);
      for (size_t i = 3; i < stencilOnly.size(); i += 4) stencilOnly[i] = 7;
      EXPECT_EQ(ReadBack(depth.Get()), stencilOnly);
    }
  }
}

// Storage a released resource gives back, whether nothing or something wrote it, reads zero in
// the next resource of its size; a staging texture written through a mapping included.
TEST_F(ZeroStorageTest, StorageGivenBackWrittenOrNotComesBackZero) {
  const Size size = kSizes[2];
  const std::vector<std::pair<const char*, std::function<void(ID3D11Texture2D*)>>> lives = {
      {"zero clear only",
       [&](ID3D11Texture2D* t) {
         const float zero[4] = {};
         context->ClearRenderTargetView(ViewOf(t).Get(), zero);
       }},
      {"drawn", [&](ID3D11Texture2D* t) { DrawRectangle(t, size); }},
      {"zero clear, then drawn",
       [&](ID3D11Texture2D* t) {
         const float zero[4] = {};
         context->ClearRenderTargetView(ViewOf(t).Get(), zero);
         DrawRectangle(t, size);
       }},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& [name, life] : lives) {
      SCOPED_TRACE(testing::Message() << name << ", round " << round);
      {
        Com<ID3D11Texture2D> old = MakeRgba8(size);
        ASSERT_TRUE(old);
        life(old.Get());
      }
      Com<ID3D11Texture2D> next = MakeRgba8(size);
      ASSERT_TRUE(next);
      EXPECT_EQ(ReadBack(next.Get()), Zeros(size));
      DrawRectangle(next.Get(), size);
      EXPECT_NE(ReadBack(next.Get()), Zeros(size));
    }
    // Written through a mapping, then given back.
    {
      Com<ID3D11Texture2D> staging = MakeTexture2D(size.width, size.height, DXGI_FORMAT_R8G8B8A8_UNORM, 0,
                                                   D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE);
      ASSERT_TRUE(staging);
      D3D11_MAPPED_SUBRESOURCE mapped{};
      ASSERT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_WRITE, 0, &mapped), S_OK);
      std::fill_n(static_cast<uint8_t*>(mapped.pData), size_t{mapped.RowPitch} * size.height, uint8_t{0x5A});
      context->Unmap(staging.Get(), 0);
    }
    Com<ID3D11Texture2D> staging = MakeTexture2D(size.width, size.height, DXGI_FORMAT_R8G8B8A8_UNORM, 0,
                                                 D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE);
    ASSERT_TRUE(staging);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    const auto* bytes = static_cast<const uint8_t*>(mapped.pData);
    EXPECT_TRUE(std::all_of(bytes, bytes + size_t{mapped.RowPitch} * size.height, [](uint8_t b) { return b == 0; }));
    context->Unmap(staging.Get(), 0);
  }
}

}  // namespace
}  // namespace zero_storage_test
