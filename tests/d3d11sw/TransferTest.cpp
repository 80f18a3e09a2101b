// Clears, copies, updates, resolves and maps, with the usage rules that guard them.
#include <cmath>

#include "DeviceFixture.h"

namespace {

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

struct TransferTest : DeviceTest {
  Com<ID3D11Texture2D> MakeFilled(UINT width, UINT height, DXGI_FORMAT format, UINT bytesPerTexel, uint8_t seed,
                                  UINT bind = D3D11_BIND_SHADER_RESOURCE) {
    const std::vector<uint8_t> bytes = Pattern(size_t{width} * height * bytesPerTexel, seed);
    const D3D11_SUBRESOURCE_DATA data{bytes.data(), width * bytesPerTexel, 0};
    const D3D11_TEXTURE2D_DESC desc{width, height, 1, 1, format, {1, 0}, D3D11_USAGE_DEFAULT, bind, 0, 0};
    Com<ID3D11Texture2D> texture;
    EXPECT_EQ(device->CreateTexture2D(&desc, &data, &texture), S_OK);
    return texture;
  }
};

// Clears read back byte for byte as the format lays them down.
TEST_F(TransferTest, ClearsReadBackExactly) {
  struct Case {
    DXGI_FORMAT format;
    float color[4];
    std::vector<uint8_t> texel;
  };
  const Case cases[] = {
      {DXGI_FORMAT_R8G8B8A8_UNORM, {1.0f, 0.0f, 0.5f, 1.0f}, {0xFF, 0x00, 0x80, 0xFF}},
      {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, {0.5f, 0.2158605f, 0.0f, 0.5f}, {0xBC, 0x80, 0x00, 0x80}},
      {DXGI_FORMAT_B8G8R8A8_UNORM, {1.0f, 0.0f, 0.5f, 0.0f}, {0x80, 0x00, 0xFF, 0x00}},
      {DXGI_FORMAT_R16G16B16A16_FLOAT, {1.0f, -2.0f, 0.5f, 65504.0f}, {0x00, 0x3C, 0x00, 0xC0, 0x00, 0x38, 0xFF, 0x7B}},
      {DXGI_FORMAT_R32_FLOAT, {0.25f, 9.0f, 9.0f, 9.0f}, {0x00, 0x00, 0x80, 0x3E}},
      {DXGI_FORMAT_R8_UNORM, {0.2f, 1.0f, 1.0f, 1.0f}, {0x33}},
      {DXGI_FORMAT_R11G11B10_FLOAT, {2.0f, 0.0f, 1.0f, 0.0f}, {0x00, 0x04, 0x00, 0x78}},
      {DXGI_FORMAT_R8G8B8A8_UINT, {3.0f, 300.0f, 0.7f, 255.0f}, {3, 255, 0, 255}},
  };
  for (const Case& c : cases) {
    auto target = MakeTexture2D(3, 2, c.format, D3D11_BIND_RENDER_TARGET);
    Com<ID3D11RenderTargetView> view;
    ASSERT_EQ(device->CreateRenderTargetView(target.Get(), nullptr, &view), S_OK) << c.format;
    context->ClearRenderTargetView(view.Get(), c.color);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 6; ++i) expected.insert(expected.end(), c.texel.begin(), c.texel.end());
    EXPECT_EQ(ReadBack(target.Get()), expected) << c.format;
  }
}

TEST_F(TransferTest, DepthClearsWriteOnlyTheChosenPlanes) {
  auto depth = MakeTexture2D(2, 2, DXGI_FORMAT_R24G8_TYPELESS, D3D11_BIND_DEPTH_STENCIL);
  D3D11_DEPTH_STENCIL_VIEW_DESC desc{};
  desc.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
  desc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
  Com<ID3D11DepthStencilView> view;
  ASSERT_EQ(device->CreateDepthStencilView(depth.Get(), &desc, &view), S_OK);
  struct Step {
    UINT flags;
    float depth;
    UINT8 stencil;
    std::vector<uint8_t> texel;
  };
  const Step steps[] = {
      {D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0x12, {0xFF, 0xFF, 0xFF, 0x12}},
      {D3D11_CLEAR_DEPTH, 0.0f, 0x99, {0x00, 0x00, 0x00, 0x12}},
      {D3D11_CLEAR_STENCIL, 0.5f, 0x34, {0x00, 0x00, 0x00, 0x34}},
      {D3D11_CLEAR_DEPTH, 7.0f, 0, {0xFF, 0xFF, 0xFF, 0x34}},  // depth clamps to 1
  };
  for (const Step& step : steps) {
    context->ClearDepthStencilView(view.Get(), step.flags, step.depth, step.stencil);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 4; ++i) expected.insert(expected.end(), step.texel.begin(), step.texel.end());
    EXPECT_EQ(ReadBack(depth.Get()), expected) << step.flags;
  }
  const UINT refusedBefore = aids->GetRefusedCallCount();
  context->ClearDepthStencilView(view.Get(), 4, 0.0f, 0);
  EXPECT_EQ(aids->GetRefusedCallCount(), refusedBefore + 1);
}

TEST_F(TransferTest, ClearOfOneArraySliceAndMip) {
  auto target = MakeTexture2D(4, 4, DXGI_FORMAT_R8_UNORM, D3D11_BIND_RENDER_TARGET, D3D11_USAGE_DEFAULT, 0, 1, 2, 2);
  D3D11_RENDER_TARGET_VIEW_DESC desc{};
  desc.Format = DXGI_FORMAT_R8_UNORM;
  desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
  desc.Texture2DArray = {1, 1, 1};  // mip 1 of slice 1: subresource 3
  Com<ID3D11RenderTargetView> view;
  ASSERT_EQ(device->CreateRenderTargetView(target.Get(), &desc, &view), S_OK);
  const float one[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  context->ClearRenderTargetView(view.Get(), one);
  auto staging = MakeStagingCopyOf(target.Get());
  for (UINT sub = 0; sub < 4; ++sub) {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_EQ(context->Map(staging.Get(), sub, D3D11_MAP_READ, 0, &mapped), S_OK);
    const UINT size = sub % 2 ? 2 : 4;
    EXPECT_EQ(mapped.RowPitch, size);
    const auto* bytes = static_cast<const uint8_t*>(mapped.pData);
    for (UINT i = 0; i < size * size; ++i) ASSERT_EQ(bytes[i], sub == 3 ? 0xFF : 0x00) << "subresource " << sub;
    context->Unmap(staging.Get(), sub);
  }
}

TEST_F(TransferTest, CopyRegionMovesTheBoxOnly) {
  auto source = MakeFilled(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1);
  auto target = MakeFilled(4, 4, DXGI_FORMAT_R8G8B8A8_TYPELESS, 4, 100);
  const std::vector<uint8_t> sourceBytes = ReadBack(source.Get());
  std::vector<uint8_t> expected = ReadBack(target.Get());
  const D3D11_BOX box{1, 2, 0, 3, 4, 1};  // 2 x 2 texels from (1, 2)
  context->CopySubresourceRegion(target.Get(), 0, 2, 0, 0, source.Get(), 0, &box);
  for (UINT y = 0; y < 2; ++y) {
    for (UINT x = 0; x < 2; ++x) {
      std::memcpy(&expected[((0 + y) * 4 + 2 + x) * 4], &sourceBytes[((2 + y) * 4 + 1 + x) * 4], 4);
    }
  }
  EXPECT_EQ(ReadBack(target.Get()), expected);

  // Refused copies change nothing.
  struct Refused {
    const char* what;
    UINT dstX;
    D3D11_BOX box;
  };
  const Refused refused[] = {
      {"box beyond the source", 0, {2, 0, 0, 5, 1, 1}},
      {"destination beyond the target", 3, {0, 0, 0, 2, 1, 1}},
      {"destination whose far edge wraps past zero", 0xFFFFFFFFu, {0, 0, 0, 2, 1, 1}},
  };
  for (const Refused& r : refused) {
    const UINT before = aids->GetRefusedCallCount();
    context->CopySubresourceRegion(target.Get(), 0, r.dstX, 0, 0, source.Get(), 0, &r.box);
    EXPECT_EQ(aids->GetRefusedCallCount(), before + 1) << r.what;
    EXPECT_EQ(ReadBack(target.Get()), expected) << r.what;
  }
  auto otherFamily = MakeFilled(4, 4, DXGI_FORMAT_R32_FLOAT, 4, 50);
  const std::vector<uint8_t> otherBytes = ReadBack(otherFamily.Get());
  context->CopySubresourceRegion(otherFamily.Get(), 0, 0, 0, 0, source.Get(), 0, nullptr);
  EXPECT_EQ(ReadBack(otherFamily.Get()), otherBytes);
}

TEST_F(TransferTest, CopyResourceRules) {
  auto source = MakeFilled(8, 8, DXGI_FORMAT_R16G16_FLOAT, 4, 3);
  auto sameFamily = MakeFilled(8, 8, DXGI_FORMAT_R16G16_UNORM, 4, 9);
  context->CopyResource(sameFamily.Get(), source.Get());
  EXPECT_EQ(ReadBack(sameFamily.Get()), ReadBack(source.Get()));

  auto smaller = MakeFilled(4, 8, DXGI_FORMAT_R16G16_FLOAT, 4, 9);
  const std::vector<uint8_t> before = ReadBack(smaller.Get());
  const UINT refused = aids->GetRefusedCallCount();
  context->CopyResource(smaller.Get(), source.Get());
  context->CopyResource(source.Get(), source.Get());
  EXPECT_EQ(aids->GetRefusedCallCount(), refused + 2);
  EXPECT_EQ(ReadBack(smaller.Get()), before);

  // Buffers copy their bytes; an immutable buffer is never a destination.
  const std::vector<uint8_t> bytes = Pattern(64, 5);
  const D3D11_SUBRESOURCE_DATA data{bytes.data(), 0, 0};
  const D3D11_BUFFER_DESC immutable{64, D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  const D3D11_BUFFER_DESC staging{64, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
  Com<ID3D11Buffer> fixedBuffer, readBuffer;
  ASSERT_EQ(device->CreateBuffer(&immutable, &data, &fixedBuffer), S_OK);
  ASSERT_EQ(device->CreateBuffer(&staging, nullptr, &readBuffer), S_OK);
  context->CopyResource(readBuffer.Get(), fixedBuffer.Get());
  D3D11_MAPPED_SUBRESOURCE mapped{};
  ASSERT_EQ(context->Map(readBuffer.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  EXPECT_EQ(std::memcmp(mapped.pData, bytes.data(), 64), 0);
  EXPECT_EQ(mapped.RowPitch, 64u);
  context->Unmap(readBuffer.Get(), 0);
  const UINT refusedBefore = aids->GetRefusedCallCount();
  context->CopyResource(fixedBuffer.Get(), readBuffer.Get());
  EXPECT_EQ(aids->GetRefusedCallCount(), refusedBefore + 1);
}

TEST_F(TransferTest, UpdateSubresourceOnlyOnDefaultUsage) {
  // The kit's image upload: the whole level with a row pitch of width x bytes per texel.
  auto texture = MakeTexture2D(3, 2, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  const std::vector<uint8_t> image = Pattern(24, 17);
  context->UpdateSubresource(texture.Get(), 0, nullptr, image.data(), 12, 0);
  EXPECT_EQ(ReadBack(texture.Get()), image);

  // A box with a padded source pitch.
  const std::vector<uint8_t> patch = {1, 2, 3, 4, 0xEE, 0xEE, 5, 6, 7, 8, 0xEE, 0xEE};
  const D3D11_BOX box{2, 0, 0, 3, 2, 1};
  context->UpdateSubresource(texture.Get(), 0, &box, patch.data(), 6, 0);
  std::vector<uint8_t> expected = image;
  std::memcpy(&expected[8], &patch[0], 4);
  std::memcpy(&expected[20], &patch[6], 4);
  EXPECT_EQ(ReadBack(texture.Get()), expected);

  struct Refused {
    const char* what;
    D3D11_USAGE usage;
    UINT cpu;
    UINT bind;
  };
  const Refused refused[] = {
      {"dynamic", D3D11_USAGE_DYNAMIC, D3D11_CPU_ACCESS_WRITE, D3D11_BIND_SHADER_RESOURCE},
      {"staging", D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE, 0},
  };
  for (const Refused& r : refused) {
    auto other = MakeTexture2D(3, 2, DXGI_FORMAT_R8G8B8A8_UNORM, r.bind, r.usage, r.cpu);
    const UINT before = aids->GetRefusedCallCount();
    context->UpdateSubresource(other.Get(), 0, nullptr, image.data(), 12, 0);
    EXPECT_EQ(aids->GetRefusedCallCount(), before + 1) << r.what;
  }
  auto depth = MakeTexture2D(2, 2, DXGI_FORMAT_D32_FLOAT, D3D11_BIND_DEPTH_STENCIL);
  const UINT before = aids->GetRefusedCallCount();
  context->UpdateSubresource(depth.Get(), 0, nullptr, image.data(), 8, 0);
  const D3D11_BOX outside{2, 0, 0, 4, 1, 1};
  context->UpdateSubresource(texture.Get(), 0, &outside, patch.data(), 8, 0);
  EXPECT_EQ(aids->GetRefusedCallCount(), before + 2);
  EXPECT_EQ(ReadBack(texture.Get()), expected);
}

TEST_F(TransferTest, ResolveCopiesTheOneValueAndRefusesSingleSample) {
  auto multi = MakeTexture2D(4, 4, DXGI_FORMAT_R8G8B8A8_TYPELESS, D3D11_BIND_RENDER_TARGET, D3D11_USAGE_DEFAULT, 0, 4);
  auto single = MakeTexture2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  D3D11_RENDER_TARGET_VIEW_DESC desc{};
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DMS;
  Com<ID3D11RenderTargetView> view;
  ASSERT_EQ(device->CreateRenderTargetView(multi.Get(), &desc, &view), S_OK);
  const float color[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  context->ClearRenderTargetView(view.Get(), color);
  context->ResolveSubresource(single.Get(), 0, multi.Get(), 0, DXGI_FORMAT_R8G8B8A8_UNORM);
  std::vector<uint8_t> expected;
  for (int i = 0; i < 16; ++i) expected.insert(expected.end(), {0x00, 0xFF, 0x00, 0xFF});
  EXPECT_EQ(ReadBack(single.Get()), expected);

  struct Refused {
    const char* what;
    ID3D11Resource* dst;
    ID3D11Resource* src;
    DXGI_FORMAT format;
  };
  auto other = MakeTexture2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  auto smaller = MakeTexture2D(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  const Refused refused[] = {
      {"single-sample source", other.Get(), single.Get(), DXGI_FORMAT_R8G8B8A8_UNORM},
      {"format of another family", other.Get(), multi.Get(), DXGI_FORMAT_R16G16_FLOAT},
      {"format other than the typed destination's", other.Get(), multi.Get(), DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
      {"sizes differ", smaller.Get(), multi.Get(), DXGI_FORMAT_R8G8B8A8_UNORM},
  };
  const std::vector<uint8_t> untouched = ReadBack(other.Get());
  for (const Refused& r : refused) {
    const UINT before = aids->GetRefusedCallCount();
    context->ResolveSubresource(r.dst, 0, r.src, 0, r.format);
    EXPECT_EQ(aids->GetRefusedCallCount(), before + 1) << r.what;
  }
  EXPECT_EQ(ReadBack(other.Get()), untouched);
}

TEST_F(TransferTest, MapRulesPerUsage) {
  struct Case {
    const char* what;
    D3D11_USAGE usage;
    UINT cpu;
    UINT bind;
    D3D11_MAP type;
    UINT flags;
    HRESULT expected;
  };
  const UINT r = D3D11_CPU_ACCESS_READ, w = D3D11_CPU_ACCESS_WRITE, vb = D3D11_BIND_VERTEX_BUFFER;
  const Case cases[] = {
      {"dynamic discard", D3D11_USAGE_DYNAMIC, w, vb, D3D11_MAP_WRITE_DISCARD, 0, S_OK},
      {"dynamic no-overwrite", D3D11_USAGE_DYNAMIC, w, vb, D3D11_MAP_WRITE_NO_OVERWRITE, 0, S_OK},
      {"dynamic write", D3D11_USAGE_DYNAMIC, w, vb, D3D11_MAP_WRITE, 0, E_INVALIDARG},
      {"dynamic read", D3D11_USAGE_DYNAMIC, w, vb, D3D11_MAP_READ, 0, E_INVALIDARG},
      {"dynamic discard without waiting", D3D11_USAGE_DYNAMIC, w, vb, D3D11_MAP_WRITE_DISCARD,
       D3D11_MAP_FLAG_DO_NOT_WAIT, E_INVALIDARG},
      {"staging read", D3D11_USAGE_STAGING, r, 0, D3D11_MAP_READ, 0, S_OK},
      {"staging read without waiting", D3D11_USAGE_STAGING, r, 0, D3D11_MAP_READ, D3D11_MAP_FLAG_DO_NOT_WAIT, S_OK},
      {"staging write", D3D11_USAGE_STAGING, w, 0, D3D11_MAP_WRITE, 0, S_OK},
      {"staging read-write", D3D11_USAGE_STAGING, r | w, 0, D3D11_MAP_READ_WRITE, 0, S_OK},
      {"staging read-write with read access only", D3D11_USAGE_STAGING, r, 0, D3D11_MAP_READ_WRITE, 0, E_INVALIDARG},
      {"staging write with read access only", D3D11_USAGE_STAGING, r, 0, D3D11_MAP_WRITE, 0, E_INVALIDARG},
      {"staging discard", D3D11_USAGE_STAGING, r | w, 0, D3D11_MAP_WRITE_DISCARD, 0, E_INVALIDARG},
      {"default read", D3D11_USAGE_DEFAULT, 0, vb, D3D11_MAP_READ, 0, E_INVALIDARG},
      {"default discard", D3D11_USAGE_DEFAULT, 0, vb, D3D11_MAP_WRITE_DISCARD, 0, E_INVALIDARG},
      {"unknown map type", D3D11_USAGE_STAGING, r, 0, static_cast<D3D11_MAP>(6), 0, E_INVALIDARG},
      {"unknown flag", D3D11_USAGE_STAGING, r, 0, D3D11_MAP_READ, 0x1, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    const D3D11_BUFFER_DESC desc{64, c.usage, c.bind, c.cpu, 0, 0};
    Com<ID3D11Buffer> buffer;
    ASSERT_EQ(device->CreateBuffer(&desc, nullptr, &buffer), S_OK) << c.what;
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(context->Map(buffer.Get(), 0, c.type, c.flags, &mapped), c.expected) << c.what;
    if (c.expected == S_OK) {
      EXPECT_NE(mapped.pData, nullptr) << c.what;
      // A second map of a mapped subresource is refused.
      D3D11_MAPPED_SUBRESOURCE again{};
      EXPECT_EQ(context->Map(buffer.Get(), 0, c.type, c.flags, &again), E_INVALIDARG) << c.what;
      context->Unmap(buffer.Get(), 0);
    } else {
      EXPECT_EQ(mapped.pData, nullptr) << c.what;
    }
  }
  // No-overwrite maps only buffers.
  auto dynamicTexture =
      MakeTexture2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DYNAMIC, w);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  EXPECT_EQ(context->Map(dynamicTexture.Get(), 0, D3D11_MAP_WRITE_NO_OVERWRITE, 0, &mapped), E_INVALIDARG);
  EXPECT_EQ(context->Map(dynamicTexture.Get(), 1, D3D11_MAP_WRITE_DISCARD, 0, &mapped), E_INVALIDARG);
  const UINT before = aids->GetRefusedCallCount();
  context->Unmap(dynamicTexture.Get(), 0);
  EXPECT_EQ(aids->GetRefusedCallCount(), before + 1);
}

TEST_F(TransferTest, DiscardGivesAFreshBlockAndNoOverwriteKeepsIt) {
  const D3D11_BUFFER_DESC desc{64, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  Com<ID3D11Buffer> buffer;
  ASSERT_EQ(device->CreateBuffer(&desc, nullptr, &buffer), S_OK);
  D3D11_MAPPED_SUBRESOURCE first{};
  ASSERT_EQ(context->Map(buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &first), S_OK);
  std::memset(first.pData, 0x5A, 64);
  context->Unmap(buffer.Get(), 0);

  // A vertex buffer of a ring maps without overwrite: the block and its bytes stay.
  const D3D11_BUFFER_DESC ringDesc{64, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  Com<ID3D11Buffer> ring;
  ASSERT_EQ(device->CreateBuffer(&ringDesc, nullptr, &ring), S_OK);
  D3D11_MAPPED_SUBRESOURCE ringMap{};
  ASSERT_EQ(context->Map(ring.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &ringMap), S_OK);
  std::memset(ringMap.pData, 0x11, 64);
  context->Unmap(ring.Get(), 0);
  D3D11_MAPPED_SUBRESOURCE kept{};
  ASSERT_EQ(context->Map(ring.Get(), 0, D3D11_MAP_WRITE_NO_OVERWRITE, 0, &kept), S_OK);
  EXPECT_EQ(kept.pData, ringMap.pData);
  EXPECT_EQ(static_cast<uint8_t*>(kept.pData)[63], 0x11);
  context->Unmap(ring.Get(), 0);

  D3D11_MAPPED_SUBRESOURCE second{};
  ASSERT_EQ(context->Map(buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &second), S_OK);
  EXPECT_NE(second.pData, first.pData);
  context->Unmap(buffer.Get(), 0);

  // Poisoned discards read as quiet NaN wherever nobody wrote.
  aids->SetPoisonEnabled(true);
  D3D11_MAPPED_SUBRESOURCE poisoned{};
  ASSERT_EQ(context->Map(buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &poisoned), S_OK);
  for (int i = 0; i < 16; ++i) {
    float value;
    std::memcpy(&value, static_cast<uint8_t*>(poisoned.pData) + 4 * i, 4);
    ASSERT_TRUE(std::isnan(value)) << i;
  }
  context->Unmap(buffer.Get(), 0);
}

// Discarded blocks are reused: whatever was written into one must never come back through a later
// discard, with or without poison, and each discard still moves the data.
TEST_F(TransferTest, RepeatedDiscardsHandOutCleanBlocks) {
  const D3D11_BUFFER_DESC desc{4096, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  Com<ID3D11Buffer> buffer;
  ASSERT_EQ(device->CreateBuffer(&desc, nullptr, &buffer), S_OK);
  const bool poisonSteps[] = {false, false, true, false, true, true, false};
  void* previous = nullptr;
  for (size_t step = 0; step < std::size(poisonSteps); ++step) {
    aids->SetPoisonEnabled(poisonSteps[step]);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_EQ(context->Map(buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK) << step;
    EXPECT_NE(mapped.pData, previous) << step;
    const auto* bytes = static_cast<const uint8_t*>(mapped.pData);
    for (size_t word = 0; word < 1024; ++word) {
      uint32_t value;
      std::memcpy(&value, bytes + 4 * word, 4);
      ASSERT_EQ(value, poisonSteps[step] ? 0x7FC00000u : 0u) << "step " << step << " word " << word;
    }
    std::memset(mapped.pData, static_cast<int>(0x30 + step), 4096);
    previous = mapped.pData;
    context->Unmap(buffer.Get(), 0);
  }
}

TEST_F(TransferTest, NonBlockingMapWaitsForTheLatency) {
  auto target = MakeTexture2D(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  Com<ID3D11RenderTargetView> view;
  ASSERT_EQ(device->CreateRenderTargetView(target.Get(), nullptr, &view), S_OK);
  auto readSurface = MakeTexture2D(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, 0, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ);
  const float color[4] = {0.0f, 0.5f, 1.0f, 1.0f};
  context->ClearRenderTargetView(view.Get(), color);

  aids->SetLatency(3);
  context->CopySubresourceRegion(readSurface.Get(), 0, 0, 0, 0, target.Get(), 0, nullptr);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  for (int poll = 0; poll < 3; ++poll) {
    EXPECT_EQ(context->Map(readSurface.Get(), 0, D3D11_MAP_READ, D3D11_MAP_FLAG_DO_NOT_WAIT, &mapped),
              DXGI_ERROR_WAS_STILL_DRAWING)
        << poll;
  }
  ASSERT_EQ(context->Map(readSurface.Get(), 0, D3D11_MAP_READ, D3D11_MAP_FLAG_DO_NOT_WAIT, &mapped), S_OK);
  uint32_t word;
  std::memcpy(&word, mapped.pData, 4);
  EXPECT_EQ(word, 0xFFFF8000u);  // 0xAABBGGRR read as a little-endian word
  context->Unmap(readSurface.Get(), 0);

  // A map that waits is never still drawing.
  context->CopyResource(readSurface.Get(), target.Get());
  EXPECT_EQ(context->Map(readSurface.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  context->Unmap(readSurface.Get(), 0);
  EXPECT_EQ(context->Map(readSurface.Get(), 0, D3D11_MAP_READ, D3D11_MAP_FLAG_DO_NOT_WAIT, &mapped), S_OK);
  context->Unmap(readSurface.Get(), 0);
}

}  // namespace
