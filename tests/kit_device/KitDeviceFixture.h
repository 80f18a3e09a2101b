// A software device and its immediate context with a 16 x 8 back buffer and a depth view bound,
// and the kit device created on them. Every test must give back every kit object it made: the
// teardown checks that the GPU memory counter and the kit allocator are back where they started.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "ppfxMemoryAllocator.h"
#include "ppfx.h"
#include "win32_testing.h"

// Drops a counted reference at scope end: a COM object's or a kit object's.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
  Com& operator=(Com&& other) noexcept {
    if (this != std::addressof(other)) {
      Reset();
      m_object = other.m_object;
      other.m_object = nullptr;
    }
    return *this;
  }
  ~Com() { Reset(); }
  T** operator&() {
    Reset();
    return &m_object;
  }
  T* operator->() const { return m_object; }
  T* Get() const { return m_object; }
  void Reset() {
    if (m_object) m_object->Release();
    m_object = nullptr;
  }

 private:
  T* m_object = nullptr;
};

template <class T>
using Kit = Com<T>;

using Color = std::array<float, 4>;

struct KitDeviceTest : ::testing::Test {
  static constexpr UINT kWidth = 16;
  static constexpr UINT kHeight = 8;

  void SetUp() override {
    Win32Testing::SetDebugOutputEcho(false);
    Win32Testing::ClearDebugOutput();
    ASSERT_EQ(PPFX::s_iMemoryAllocationCount, 0);
    ASSERT_EQ(D3D11SWCreateDevice(0, &device, nullptr, &context), S_OK);
    aids = d3d11sw::GetTestAids(device.Get());
    ASSERT_NE(aids, nullptr);
    backBufferTexture =
        MakeTexture(kWidth, kHeight, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    ASSERT_EQ(device->CreateRenderTargetView(backBufferTexture.Get(), nullptr, &backBufferView), S_OK);
    depthTexture = MakeTexture(kWidth, kHeight, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
    ASSERT_EQ(device->CreateDepthStencilView(depthTexture.Get(), nullptr, &depthView), S_OK);
    BindContextTargets();
    kit = PPFX::IGPUDevice::CreateDevice(nullptr, context.Get());
    ASSERT_NE(kit, nullptr);
  }

  void TearDown() override {
    if (kit != nullptr) {
      EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), 0u);
      EXPECT_EQ(kit->Release(), 0);
    }
    EXPECT_EQ(PPFX::s_pCurrentGPUDevice, nullptr);
    EXPECT_EQ(PPFX::s_iMemoryAllocationCount, 0);
    PPFX::s_GPUDeviceDesc = PPFX::GPUDeviceDesc{};
    Win32Testing::SetDebugOutputEcho(true);
  }

  // The kit device made again on the context's targets, the module's memory served by `allocator`
  // (null: the module's own) from then on.
  void ReopenKit(PPFX::CPfxMemoryAllocator* allocator) {
    if (kit != nullptr) kit->Release();
    kit = nullptr;
    ASSERT_EQ(SetMemoryAllocator(allocator), S_OK);
    kit = PPFX::IGPUDevice::CreateDevice(nullptr, context.Get());
    ASSERT_NE(kit, nullptr);
    BindContextTargets();
  }

  void BindContextTargets() {
    ID3D11RenderTargetView* views[] = {backBufferView.Get()};
    context->OMSetRenderTargets(1, views, depthView.Get());
    const D3D11_VIEWPORT viewport{0.0f, 0.0f, static_cast<float>(kWidth), static_cast<float>(kHeight), 0.0f, 1.0f};
    context->RSSetViewports(1, &viewport);
  }

  Com<ID3D11Texture2D> MakeTexture(UINT width, UINT height, DXGI_FORMAT format, UINT bind, UINT mips = 1,
                                   UINT arraySize = 1, UINT misc = 0) {
    D3D11_TEXTURE2D_DESC desc{width, height, mips, arraySize, format, {1, 0}, D3D11_USAGE_DEFAULT, bind, 0, misc};
    Com<ID3D11Texture2D> texture;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
    return texture;
  }

  // A CPU-readable twin of a texture description.
  static D3D11_TEXTURE2D_DESC StagingDesc(D3D11_TEXTURE2D_DESC desc) {
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    return desc;
  }

  // The texels of one subresource of a 4-byte format, through a staging copy.
  std::vector<uint32_t> ReadTexels(ID3D11Resource* resource, UINT subresource = 0) {
    ID3D11Texture2D* source = static_cast<ID3D11Texture2D*>(resource);
    D3D11_TEXTURE2D_DESC desc;
    source->GetDesc(&desc);
    const UINT mip = subresource % desc.MipLevels;
    desc.Width = std::max(desc.Width >> mip, 1u);
    desc.Height = std::max(desc.Height >> mip, 1u);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc = StagingDesc(desc);
    Com<ID3D11Texture2D> staging;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
    context->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, resource, subresource, nullptr);
    return MapTexels(staging.Get(), desc.Width, desc.Height);
  }

  // The RGBA32F pixels of a whole texture, row by row.
  std::vector<Color> ReadFloatPixels(ID3D11Resource* resource) {
    D3D11_TEXTURE2D_DESC desc;
    static_cast<ID3D11Texture2D*>(resource)->GetDesc(&desc);
    desc.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
    desc = StagingDesc(desc);
    Com<ID3D11Texture2D> staging;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
    context->CopyResource(staging.Get(), resource);
    return MapRows<Color>(staging.Get(), desc.Width, desc.Height);
  }

  std::vector<uint32_t> MapTexels(ID3D11Resource* staging, UINT width, UINT height) {
    return MapRows<uint32_t>(staging, width, height);
  }

  // The first width x height texels of subresource 0 of a mapped staging resource, row by row;
  // none when the map fails, so that no comparison can pass on it.
  template <class Texel>
  std::vector<Texel> MapRows(ID3D11Resource* staging, UINT width, UINT height) {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    if (mapped.pData == nullptr) return {};
    std::vector<Texel> texels(size_t{width} * height);
    for (UINT y = 0; y < height; ++y) {
      std::memcpy(&texels[size_t{y} * width], static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch,
                  width * sizeof(Texel));
    }
    context->Unmap(staging, 0);
    return texels;
  }

  std::string Id(IUnknown* object) { return "#" + std::to_string(aids->GetObjectId(object)); }

  // The arguments of every journal entry of a call, in order.
  std::vector<std::string> Calls(const std::string& call) {
    std::vector<std::string> found;
    for (const d3d11sw::JournalEntry& entry : aids->GetJournal()) {
      if (entry.call == call) found.push_back(entry.args);
    }
    return found;
  }

  void StartJournal() {
    aids->SetJournalEnabled(true);
    aids->ClearJournal();
  }

  size_t CountOutput(const std::string& text) {
    const std::string output = Win32Testing::GetDebugOutput();
    size_t count = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++count;
    return count;
  }

  Com<ID3D11Device> device;
  Com<ID3D11DeviceContext> context;
  d3d11sw::TestAids* aids = nullptr;
  Com<ID3D11Texture2D> backBufferTexture;
  Com<ID3D11RenderTargetView> backBufferView;
  Com<ID3D11Texture2D> depthTexture;
  Com<ID3D11DepthStencilView> depthView;
  PPFX::IGPUDevice* kit = nullptr;
};
