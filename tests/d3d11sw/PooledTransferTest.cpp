// Clears, copies and updates of megabytes, which the device splits over its threads: every byte
// they write must be what a plain loop over the rows writes, on any thread count, including regions
// of odd sizes that start and end inside rows and subresources past the first.
#include <algorithm>

#include "DeviceFixture.h"

namespace pooled_transfer {

// Odd sizes: rows and the split into jobs never line up with a power of two. RGBA16F at this size
// is over 4 MiB, R8G8B8A8 and D24S8 over 2 MiB.
constexpr UINT kWidth = 1031, kHeight = 517;
constexpr UINT kThreadCounts[] = {1, 2, 3, 8};

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  // Through a pointer: the vector's iterators are not inlined in the sanitized build, and the
  // copy cases fill tens of megabytes.
  uint8_t* out = bytes.data();
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<uint8_t>(x >> 11);
  }
  return bytes;
}

struct PooledTransferTest : DeviceTest {
  void TearDown() override {
    if (aids != nullptr) aids->SetThreadCount(0);
  }

  Com<ID3D11Texture2D> MakeFilled(DXGI_FORMAT format, UINT texelBytes, UINT bind, UINT arraySize,
                                  const std::vector<uint8_t>& bytes) {
    const D3D11_TEXTURE2D_DESC desc{kWidth, kHeight, 1, arraySize, format, {1, 0}, D3D11_USAGE_DEFAULT, bind, 0, 0};
    std::vector<D3D11_SUBRESOURCE_DATA> data(arraySize);
    const size_t slice = size_t{kWidth} * kHeight * texelBytes;
    for (UINT i = 0; i < arraySize; ++i) data[i] = {bytes.data() + i * slice, kWidth * texelBytes, 0};
    Com<ID3D11Texture2D> texture;
    EXPECT_EQ(device->CreateTexture2D(&desc, data.data(), &texture), S_OK) << format;
    return texture;
  }

  // The bytes of array slice `slice` (tightly packed rows), through a staging copy of the whole
  // texture.
  std::vector<uint8_t> ReadSlice(ID3D11Texture2D* source, UINT slice, UINT texelBytes) {
    Com<ID3D11Texture2D> staging = MakeStagingCopyOf(source);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(context->Map(staging.Get(), slice, D3D11_MAP_READ, 0, &mapped), S_OK);
    std::vector<uint8_t> bytes;
    if (mapped.pData == nullptr) return bytes;
    for (UINT y = 0; y < kHeight; ++y) {
      const auto* row = static_cast<const uint8_t*>(mapped.pData) + size_t{y} * mapped.RowPitch;
      bytes.insert(bytes.end(), row, row + size_t{kWidth} * texelBytes);
    }
    context->Unmap(staging.Get(), slice);
    return bytes;
  }
};

// A colour clear of one array slice and a stencil-only clear, each against the texels worked out
// here: the other slice and the depth bits keep their bytes.
TEST_F(PooledTransferTest, ClearsFillTheViewAndKeepTheRest) {
  const size_t texels = size_t{kWidth} * kHeight;
  for (UINT threads : kThreadCounts) {
    aids->SetThreadCount(threads);
    SCOPED_TRACE(threads);

    const std::vector<uint8_t> colourBytes = Pattern(2 * texels * 4, threads);
    auto colour = MakeFilled(DXGI_FORMAT_R8G8B8A8_UNORM, 4, D3D11_BIND_RENDER_TARGET, 2, colourBytes);
    D3D11_RENDER_TARGET_VIEW_DESC rtv{};
    rtv.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    rtv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
    rtv.Texture2DArray = {0, 1, 1};
    Com<ID3D11RenderTargetView> sliceView;
    ASSERT_EQ(device->CreateRenderTargetView(colour.Get(), &rtv, &sliceView), S_OK);
    const float rgba[4] = {1.0f, 0.0f, 0.2f, 0.6f};  // 0xFF 0x00 0x33 0x99
    context->ClearRenderTargetView(sliceView.Get(), rgba);
    const std::vector<uint8_t> first(colourBytes.begin(), colourBytes.begin() + texels * 4);
    EXPECT_EQ(ReadSlice(colour.Get(), 0, 4), first);
    std::vector<uint8_t> cleared(texels * 4);
    for (size_t i = 0; i < texels; ++i) {
      cleared[4 * i] = 0xFF, cleared[4 * i + 1] = 0x00, cleared[4 * i + 2] = 0x33, cleared[4 * i + 3] = 0x99;
    }
    EXPECT_EQ(ReadSlice(colour.Get(), 1, 4), cleared);

    const std::vector<uint8_t> depthBytes = Pattern(texels * 4, 100 + threads);
    auto depth = MakeFilled(DXGI_FORMAT_R24G8_TYPELESS, 4, D3D11_BIND_DEPTH_STENCIL, 1, depthBytes);
    D3D11_DEPTH_STENCIL_VIEW_DESC dsv{};
    dsv.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
    dsv.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    Com<ID3D11DepthStencilView> depthView;
    ASSERT_EQ(device->CreateDepthStencilView(depth.Get(), &dsv, &depthView), S_OK);
    context->ClearDepthStencilView(depthView.Get(), D3D11_CLEAR_STENCIL, 0.0f, 0xA5);
    std::vector<uint8_t> stencilled = depthBytes;
    for (size_t i = 0; i < texels; ++i) stencilled[4 * i + 3] = 0xA5;  // the stencil is the top byte
    EXPECT_EQ(ReadSlice(depth.Get(), 0, 4), stencilled);
  }
}

// A boxed copy and a boxed update whose rows start and end inside the destination's rows (the
// update's source rows further apart than the box is wide), and a whole-resource copy.
TEST_F(PooledTransferTest, CopiesAndUpdatesMoveExactlyTheirRegion) {
  constexpr UINT kTexel = 8;  // RGBA16F
  const size_t rowBytes = size_t{kWidth} * kTexel;
  for (UINT threads : kThreadCounts) {
    aids->SetThreadCount(threads);
    SCOPED_TRACE(threads);
    const std::vector<uint8_t> sourceBytes = Pattern(rowBytes * kHeight, 7 * threads);
    const std::vector<uint8_t> targetBytes = Pattern(rowBytes * kHeight, 9 * threads);
    auto source = MakeFilled(DXGI_FORMAT_R16G16B16A16_FLOAT, kTexel, D3D11_BIND_SHADER_RESOURCE, 1, sourceBytes);
    auto target = MakeFilled(DXGI_FORMAT_R16G16B16A16_TYPELESS, kTexel, D3D11_BIND_SHADER_RESOURCE, 1, targetBytes);
    auto whole = MakeFilled(DXGI_FORMAT_R16G16B16A16_UINT, kTexel, D3D11_BIND_SHADER_RESOURCE, 1, targetBytes);

    // (3, 5) to (1030, 516) of the source into the target at (1, 2).
    const D3D11_BOX box{3, 5, 0, 1030, 516, 1};
    context->CopySubresourceRegion(target.Get(), 0, 1, 2, 0, source.Get(), 0, &box);
    std::vector<uint8_t> expected = targetBytes;
    for (UINT y = 0; y < box.bottom - box.top; ++y) {
      for (UINT x = 0; x < box.right - box.left; ++x) {
        for (UINT b = 0; b < kTexel; ++b) {
          expected[(2 + y) * rowBytes + (1 + x) * kTexel + b] =
              sourceBytes[(box.top + y) * rowBytes + (box.left + x) * kTexel + b];
        }
      }
    }
    EXPECT_EQ(ReadSlice(target.Get(), 0, kTexel), expected);

    // Rows of 1021 texels from a block with rows of 1100 texels, into (10, 4) to (1031, 513).
    const D3D11_BOX updateBox{10, 4, 0, 1031, 513, 1};
    const UINT pitch = 1100 * kTexel;
    const std::vector<uint8_t> update = Pattern(size_t{pitch} * (updateBox.bottom - updateBox.top), 11 * threads);
    context->UpdateSubresource(target.Get(), 0, &updateBox, update.data(), pitch, 0);
    for (UINT y = 0; y < updateBox.bottom - updateBox.top; ++y) {
      for (UINT x = 0; x < updateBox.right - updateBox.left; ++x) {
        for (UINT b = 0; b < kTexel; ++b) {
          expected[(updateBox.top + y) * rowBytes + (updateBox.left + x) * kTexel + b] =
              update[size_t{y} * pitch + x * kTexel + b];
        }
      }
    }
    EXPECT_EQ(ReadSlice(target.Get(), 0, kTexel), expected);

    context->CopyResource(whole.Get(), target.Get());
    EXPECT_EQ(ReadSlice(whole.Get(), 0, kTexel), expected);
  }
}

// Copies and updates whose rows follow one another without a gap on both sides (whole rows of
// tightly packed subresources, whole slices of volumes) move as runs of bytes; the rest row by
// row. Each case against a copy worked out here, block by block, over every subresource of both
// textures: what lies outside the region keeps its bytes, in the copied subresource and in all the
// others.
struct RunCase {
  const char* name;
  bool volume;  // a 3D texture (depth `layers`), else a 2D array of `layers` slices
  DXGI_FORMAT format;
  UINT blockBytes, block;  // bytes per texel (or per 4 x 4 block) and the block's side
  UINT width, height, layers, mips;
  bool sameResource;  // from one subresource of the target into another
  UINT srcSub, dstSub;
  bool boxed;
  D3D11_BOX box;
  UINT dx, dy, dz;
  // UpdateSubresource instead of a copy: the source's row and depth pitch are its rows and slices
  // tightly packed, plus these bytes.
  bool update;
  UINT rowPad, slicePad;
};

// The region's size in texels, as the copy sees it.
struct Extent {
  UINT x0, y0, z0, x1, y1, z1;
};

constexpr RunCase kRunCases[] = {
    // Whole 2D textures: one run, over the pool (2.1 MB) and on the calling thread (240 KB).
    {"whole 2D, pooled", false, DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1, kWidth, kHeight, 1, 1, false, 0, 0, false, {}, 0, 0, 0,
     false, 0, 0},
    {"whole 2D, small", false, DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1, 300, 200, 1, 1, false, 0, 0, false, {}, 0, 0, 0, false,
     0, 0},
    // 900 KiB in one run: on eight threads eight jobs of uneven numbers of pieces.
    {"whole 640 x 360", false, DXGI_FORMAT_R8G8B8A8_TYPELESS, 4, 1, 640, 360, 1, 1, false, 0, 0, false, {}, 0, 0, 0,
     false, 0, 0},
    // 10-bit texels, rows of 1277 of 1283 texels (3.6 MB) moved two texels right: row by row, over
    // twice or more as many jobs as threads.
    {"10-bit rows inside rows", false, DXGI_FORMAT_R10G10B10A2_UNORM, 4, 1, 1283, 722, 1, 1, false, 0, 0, true,
     {3, 1, 0, 1280, 721, 1}, 5, 0, 0, false, 0, 0},
    // A band of whole rows into a band further down.
    {"full-width band", false, DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1, kWidth, kHeight, 1, 1, false, 0, 0, true,
     {0, 3, 0, kWidth, 500, 1}, 0, 10, 0, false, 0, 0},
    // Rows one texel short of the width: row by row.
    {"rows short of the width", false, DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1, kWidth, kHeight, 1, 1, false, 0, 0, true,
     {1, 0, 0, kWidth, kHeight, 1}, 0, 0, 0, false, 0, 0},
    // Level 1 (515 x 258 RGBA16F, 1.06 MB) of array slice 1 into level 1 of slice 0 of the same
    // texture, whose other subresources lie before, between and after the two.
    {"level 1, slice to slice", false, DXGI_FORMAT_R16G16B16A16_FLOAT, 8, 1, kWidth, kHeight, 2, 3, true, 4, 1, false,
     {}, 0, 0, 0, false, 0, 0},
    // Volumes (130 x 70 x 40 RGBA8, 1.46 MB): whole, a slab of whole slices moved two slices in,
    // and rows that stop short of each slice's end (a run per slice).
    {"whole volume", true, DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1, 130, 70, 40, 1, false, 0, 0, false, {}, 0, 0, 0, false, 0,
     0},
    {"slab of whole slices", true, DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1, 130, 70, 40, 1, false, 0, 0, true,
     {0, 0, 5, 130, 70, 33}, 0, 0, 2, false, 0, 0},
    {"part of each slice", true, DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1, 130, 70, 40, 1, false, 0, 0, true,
     {0, 10, 0, 130, 60, 40}, 0, 0, 0, false, 0, 0},
    // Rows of 4 x 4 blocks: the whole of level 1 (1018 x 516 BC3, 514 KB), whose right edge falls
    // inside its last block column.
    {"block rows of level 1", false, DXGI_FORMAT_BC3_UNORM, 16, 4, 2036, 1032, 1, 2, false, 1, 1, false, {}, 0, 0, 0,
     false, 0, 0},
    // Updates: tightly packed rows into whole rows (one run), the same with padded source rows
    // (row by row), and a volume update whose slices are tightly packed or padded.
    {"update, packed rows", false, DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1, kWidth, kHeight, 1, 1, false, 0, 0, true,
     {0, 2, 0, kWidth, 515, 1}, 0, 0, 0, true, 0, 0},
    {"update, padded rows", false, DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1, kWidth, kHeight, 1, 1, false, 0, 0, true,
     {0, 2, 0, kWidth, 515, 1}, 0, 0, 0, true, 12, 0},
    {"update, packed slices", true, DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1, 130, 70, 40, 1, false, 0, 0, true,
     {0, 0, 3, 130, 70, 39}, 0, 0, 0, true, 0, 0},
    {"update, padded slices", true, DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1, 130, 70, 40, 1, false, 0, 0, true,
     {0, 0, 3, 130, 70, 39}, 0, 0, 0, true, 0, 64},
};

// A subresource's size in blocks.
struct Blocks {
  UINT columns, rows, slices;
};

Blocks BlocksOf(const RunCase& c, UINT sub) {
  const UINT mip = sub % c.mips;
  const UINT w = std::max(c.width >> mip, 1u), h = std::max(c.height >> mip, 1u);
  const UINT d = c.volume ? std::max(c.layers >> mip, 1u) : 1u;
  return {(w + c.block - 1) / c.block, (h + c.block - 1) / c.block, d};
}

UINT SubresourceCount(const RunCase& c) { return c.volume ? c.mips : c.mips * c.layers; }

struct CopyRunTest : PooledTransferTest {
  // Every subresource's bytes, tightly packed, one vector each.
  using Bytes = std::vector<std::vector<uint8_t>>;

  Bytes Fill(const RunCase& c, uint32_t seed) {
    Bytes bytes;
    for (UINT sub = 0; sub < SubresourceCount(c); ++sub) {
      const Blocks b = BlocksOf(c, sub);
      bytes.push_back(Pattern(size_t{b.columns} * b.rows * b.slices * c.blockBytes, seed * 31 + sub));
    }
    return bytes;
  }

  Com<ID3D11Resource> Make(const RunCase& c, const Bytes& bytes) {
    std::vector<D3D11_SUBRESOURCE_DATA> data;
    for (UINT sub = 0; sub < SubresourceCount(c); ++sub) {
      const Blocks b = BlocksOf(c, sub);
      data.push_back({bytes[sub].data(), b.columns * c.blockBytes, b.columns * c.blockBytes * b.rows});
    }
    Com<ID3D11Resource> resource;
    const UINT bind = c.block > 1 ? 0u : UINT{D3D11_BIND_SHADER_RESOURCE};  // block formats are not read by programs
    if (c.volume) {
      const D3D11_TEXTURE3D_DESC desc{c.width, c.height, c.layers, c.mips, c.format, D3D11_USAGE_DEFAULT,
                                      bind, 0, 0};
      ID3D11Texture3D* texture = nullptr;
      EXPECT_EQ(device->CreateTexture3D(&desc, data.data(), &texture), S_OK);
      *&resource = texture;
    } else {
      const D3D11_TEXTURE2D_DESC desc{c.width, c.height, c.mips, c.layers, c.format, {1, 0}, D3D11_USAGE_DEFAULT,
                                      bind, 0, 0};
      ID3D11Texture2D* texture = nullptr;
      EXPECT_EQ(device->CreateTexture2D(&desc, data.data(), &texture), S_OK);
      *&resource = texture;
    }
    return resource;
  }

  Bytes Read(const RunCase& c, ID3D11Resource* resource) {
    Com<ID3D11Resource> staging;
    if (c.volume) {
      const D3D11_TEXTURE3D_DESC desc{c.width, c.height, c.layers, c.mips, c.format, D3D11_USAGE_STAGING, 0,
                                      D3D11_CPU_ACCESS_READ, 0};
      ID3D11Texture3D* texture = nullptr;
      EXPECT_EQ(device->CreateTexture3D(&desc, nullptr, &texture), S_OK);
      *&staging = texture;
    } else {
      const D3D11_TEXTURE2D_DESC desc{c.width, c.height, c.mips, c.layers, c.format, {1, 0}, D3D11_USAGE_STAGING, 0,
                                      D3D11_CPU_ACCESS_READ, 0};
      ID3D11Texture2D* texture = nullptr;
      EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
      *&staging = texture;
    }
    Bytes bytes(SubresourceCount(c));
    if (!staging) return bytes;
    context->CopyResource(staging.Get(), resource);
    for (UINT sub = 0; sub < SubresourceCount(c); ++sub) {
      D3D11_MAPPED_SUBRESOURCE mapped{};
      EXPECT_EQ(context->Map(staging.Get(), sub, D3D11_MAP_READ, 0, &mapped), S_OK);
      if (mapped.pData == nullptr) continue;
      const Blocks b = BlocksOf(c, sub);
      bytes[sub].reserve(size_t{b.columns} * b.rows * b.slices * c.blockBytes);
      for (UINT z = 0; z < b.slices; ++z) {
        for (UINT y = 0; y < b.rows; ++y) {
          const auto* row = static_cast<const uint8_t*>(mapped.pData) + size_t{z} * mapped.DepthPitch +
                            size_t{y} * mapped.RowPitch;
          bytes[sub].insert(bytes[sub].end(), row, row + size_t{b.columns} * c.blockBytes);
        }
      }
      context->Unmap(staging.Get(), sub);
    }
    return bytes;
  }
};

TEST_F(CopyRunTest, RunsOfRowsMoveExactlyTheirRegion) {
  for (const RunCase& c : kRunCases) {
    const Bytes targetBytes = Fill(c, 2), sourceBytes = c.sameResource ? Bytes() : Fill(c, 1);
    for (UINT threads : kThreadCounts) {
      aids->SetThreadCount(threads);
      SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
      Com<ID3D11Resource> target = Make(c, targetBytes);
      Com<ID3D11Resource> source = c.sameResource ? Com<ID3D11Resource>() : Make(c, sourceBytes);
      ASSERT_TRUE(target);
      const Bytes& from = c.sameResource ? targetBytes : sourceBytes;
      const Blocks s = BlocksOf(c, c.srcSub), d = BlocksOf(c, c.dstSub);
      // The region in blocks, and where it lands.
      const UINT k = c.block;
      const Extent r = c.boxed ? Extent{c.box.left / k, c.box.top / k, c.box.front, (c.box.right + k - 1) / k,
                                        (c.box.bottom + k - 1) / k, c.box.back}
                               : Extent{0, 0, 0, s.columns, s.rows, s.slices};
      // An update writes the box itself.
      const UINT ox = c.update ? r.x0 : c.dx / k, oy = c.update ? r.y0 : c.dy / k, oz = c.update ? r.z0 : c.dz;
      const size_t rowBytes = size_t{r.x1 - r.x0} * c.blockBytes;

      std::vector<uint8_t> update;
      size_t pitch = 0, slicePitch = 0;
      if (c.update) {
        pitch = rowBytes + c.rowPad;
        slicePitch = pitch * (r.y1 - r.y0) + c.slicePad;
        update = Pattern(slicePitch * (r.z1 - r.z0), 77);
        context->UpdateSubresource(target.Get(), c.dstSub, c.boxed ? &c.box : nullptr, update.data(),
                                   static_cast<UINT>(pitch), static_cast<UINT>(slicePitch));
      } else {
        context->CopySubresourceRegion(target.Get(), c.dstSub, c.dx, c.dy, c.dz,
                                       c.sameResource ? target.Get() : source.Get(), c.srcSub,
                                       c.boxed ? &c.box : nullptr);
      }
      EXPECT_EQ(aids->GetRefusedCallCount(), 0u);

      Bytes expected = targetBytes;
      for (UINT z = 0; z < r.z1 - r.z0; ++z) {
        for (UINT y = 0; y < r.y1 - r.y0; ++y) {
          const size_t at = ((size_t{oz} + z) * d.rows + oy + y) * d.columns * c.blockBytes + size_t{ox} * c.blockBytes;
          const uint8_t* bytes =
              c.update ? update.data() + z * slicePitch + y * pitch
                       : from[c.srcSub].data() +
                             ((size_t{r.z0} + z) * s.rows + r.y0 + y) * s.columns * c.blockBytes + size_t{r.x0} * c.blockBytes;
          std::memcpy(expected[c.dstSub].data() + at, bytes, rowBytes);
        }
      }
      const Bytes got = Read(c, target.Get());
      for (UINT sub = 0; sub < SubresourceCount(c); ++sub) {
        // memcmp: the element-wise comparison of megabytes is slow in the sanitized build.
        EXPECT_TRUE(got[sub].size() == expected[sub].size() &&
                    std::memcmp(got[sub].data(), expected[sub].data(), got[sub].size()) == 0)
            << "subresource " << sub;
      }
    }
  }
}

}  // namespace pooled_transfer
