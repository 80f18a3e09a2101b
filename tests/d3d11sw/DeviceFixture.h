// A fresh software device and its immediate context per test, and small helpers for read-backs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "d3d11.h"
#include "SwProgramContainer.h"
#include "d3d11sw.h"

// Releases a COM object at scope end.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& other) noexcept : m_object(other.Detach()) {}
  Com& operator=(Com&& other) noexcept {
    if (this != std::addressof(other)) {
      Reset();
      m_object = other.Detach();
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
  explicit operator bool() const { return m_object != nullptr; }
  void Reset() {
    if (m_object) m_object->Release();
    m_object = nullptr;
  }
  // Hands the reference to the caller.
  T* Detach() {
    T* object = m_object;
    m_object = nullptr;
    return object;
  }

 private:
  T* m_object = nullptr;
};

// A vertex program blob whose program reads no input, for layouts that only test their elements.
inline std::vector<uint8_t> VertexBlobWithoutInputs() {
  swprog::ProgramInfo info;
  info.kernel = "test.vs.none";
  return swprog::WriteProgram(info);
}

struct DeviceTest : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(D3D11SWCreateDevice(0, &device, nullptr, &context), S_OK);
    aids = d3d11sw::GetTestAids(device.Get());
    ASSERT_NE(aids, nullptr);
  }

  Com<ID3D11Texture2D> MakeTexture2D(UINT width, UINT height, DXGI_FORMAT format, UINT bind,
                                     D3D11_USAGE usage = D3D11_USAGE_DEFAULT, UINT cpu = 0, UINT samples = 1,
                                     UINT mips = 1, UINT arraySize = 1) {
    D3D11_TEXTURE2D_DESC desc{width, height, mips, arraySize, format, {samples, 0}, usage, bind, cpu, 0};
    Com<ID3D11Texture2D> texture;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK) << format;
    return texture;
  }

  Com<ID3D11Texture2D> MakeStagingCopyOf(ID3D11Texture2D* source) {
    D3D11_TEXTURE2D_DESC desc;
    source->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.SampleDesc = {1, 0};
    desc.MiscFlags = 0;
    Com<ID3D11Texture2D> staging;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
    context->CopyResource(staging.Get(), source);
    return staging;
  }

  // The 32-bit words of a buffer, through a staging copy; empty when it cannot be read.
  std::vector<uint32_t> ReadWords(ID3D11Buffer* buffer) {
    D3D11_BUFFER_DESC desc;
    buffer->GetDesc(&desc);
    D3D11_BUFFER_DESC stagingDesc{desc.ByteWidth, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
    Com<ID3D11Buffer> staging;
    EXPECT_EQ(device->CreateBuffer(&stagingDesc, nullptr, &staging), S_OK);
    if (staging.Get() == nullptr) return {};
    context->CopyResource(staging.Get(), buffer);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    if (mapped.pData == nullptr) return {};
    std::vector<uint32_t> words(desc.ByteWidth / 4);
    std::memcpy(words.data(), mapped.pData, words.size() * 4);
    context->Unmap(staging.Get(), 0);
    return words;
  }

  // An unordered-access view of `count` elements of a buffer from element `first`.
  Com<ID3D11UnorderedAccessView> MakeUav(ID3D11Buffer* buffer, UINT first, UINT count, UINT flags,
                                         DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN) {
    D3D11_UNORDERED_ACCESS_VIEW_DESC desc{};
    desc.Format = format;
    desc.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    desc.Buffer = {first, count, flags};
    Com<ID3D11UnorderedAccessView> view;
    EXPECT_EQ(device->CreateUnorderedAccessView(buffer, &desc, &view), S_OK);
    return view;
  }

  // The bytes of subresource 0 of a texture, row by row without padding, through a staging copy.
  std::vector<uint8_t> ReadBack(ID3D11Texture2D* source) {
    Com<ID3D11Texture2D> staging = MakeStagingCopyOf(source);
    D3D11_TEXTURE2D_DESC desc;
    staging->GetDesc(&desc);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    std::vector<uint8_t> bytes;
    if (mapped.pData == nullptr) return bytes;
    const size_t rowBytes = mapped.RowPitch;  // tightly packed rows: the pitch is the row
    for (UINT y = 0; y < desc.Height; ++y) {
      const auto* row = static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch;
      bytes.insert(bytes.end(), row, row + rowBytes);
    }
    context->Unmap(staging.Get(), 0);
    return bytes;
  }

  Com<ID3D11Device> device;
  Com<ID3D11DeviceContext> context;
  d3d11sw::TestAids* aids = nullptr;
};
