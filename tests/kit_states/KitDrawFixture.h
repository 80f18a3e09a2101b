// The kit device drawing on the software device the way the kit's passes do: rectangles from a
// dynamic ring vertex buffer and a strip index buffer, laid out by a kit input attribute, into an
// RGBA32F render target made by the kit.
#pragma once

#include <cstring>

#include "../kit_device/KitDeviceFixture.h"
#include "GPUInterfaceBuffer.h"
#include "GPUInterfaceQuery.h"
#include "KitStatesPrograms.h"

struct KitDrawTest : KitDeviceTest {
  static constexpr uint32_t kTargetSize = 8;

  void SetUp() override {
    KitDeviceTest::SetUp();
    kitstates::RegisterKernels();
    const std::vector<uint8_t> vs = kitstates::MakeVertexProgramBlob(kitstates::kVertexElements);
    ASSERT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, &vertexShader), S_OK);
    ASSERT_EQ(kit->CreateInputAttribute(kitstates::kVertexElements.data(),
                                        static_cast<uint32_t>(kitstates::kVertexElements.size()), vs.data(), vs.size(),
                                        &attribute),
              S_OK);
    ASSERT_EQ(attribute->GetStreamStride(0), sizeof(kitstates::Vertex));
    ASSERT_EQ(
        kit->CreateVertexBuffer(4 * sizeof(kitstates::Vertex), 4, PPFX::GPUUSAGE_DYNAMIC, &vertices, 0x100, nullptr),
        S_OK);
    const uint16_t strip[4] = {0, 1, 2, 3};
    ASSERT_EQ(
        kit->CreateIndexBuffer(sizeof(strip), 1, DXGI_FORMAT_R16_UINT, PPFX::GPUUSAGE_IMMUTABLE, &indices, 0, strip),
        S_OK);
    ASSERT_EQ(kit->CreateRenderTarget(kTargetSize, kTargetSize, DXGI_FORMAT_R32G32B32A32_FLOAT,
                                      PPFX::GPUMULTISAMPLE_NONE, 0, &target, 0),
              S_OK);
    ASSERT_EQ(kit->SetRenderTarget(0, target.Get()), S_OK);
    context->VSSetShader(vertexShader.Get(), nullptr, 0);
    UsePixelProgram(kitstates::kColorPixel);
  }

  void TearDown() override {
    // Neither the context nor the kit's binding table keeps anything of the test's once it is over.
    context->ClearState();
    if (kit != nullptr) {
      kit->SetRenderTarget(0, nullptr);
      kit->SetIndexBuffer(nullptr, 0);
    }
    pixelShader.Reset();
    vertexShader.Reset();
    target.Reset();
    indices.Reset();
    vertices.Reset();
    attribute.Reset();
    KitDeviceTest::TearDown();
  }

  void UsePixelProgram(const swprog::ProgramDecl& decl) {
    const std::vector<uint8_t> ps = kitstates::PixelProgramBlob(decl);
    pixelShader.Reset();
    ASSERT_EQ(device->CreatePixelShader(ps.data(), ps.size(), nullptr, &pixelShader), S_OK);
    context->PSSetShader(pixelShader.Get(), nullptr, 0);
  }

  // Draws the pixel rectangle [x0, x1) x [y0, y1) of the target with varying 0 going from t0 at
  // the top left to t1 at the bottom right.
  void DrawRect(float x0, float y0, float x1, float y1, Color t0, Color t1) {
    const float size = static_cast<float>(kTargetSize);
    auto clipX = [&](float x) { return x / size * 2.0f - 1.0f; };
    auto clipY = [&](float y) { return 1.0f - y / size * 2.0f; };
    const kitstates::Vertex quad[4] = {
        {clipX(x0), clipY(y0), {t0[0], t0[1], t0[2], t0[3]}},
        {clipX(x1), clipY(y0), {t1[0], t0[1], t0[2], t0[3]}},
        {clipX(x0), clipY(y1), {t0[0], t1[1], t1[2], t1[3]}},
        {clipX(x1), clipY(y1), {t1[0], t1[1], t1[2], t1[3]}},
    };
    void* mapped = vertices->Map(PPFX::GPUMAPA_FLAG_WRITE | PPFX::GPUMAPA_FLAG_DISCARD, 0);
    ASSERT_NE(mapped, nullptr);
    std::memcpy(mapped, quad, sizeof(quad));
    ASSERT_EQ(vertices->Unmap(), S_OK);
    ID3D11Buffer* buffers[] = {vertices->GetD3DBuffer()};
    const UINT stride = attribute->GetStreamStride(0);
    const UINT offset = 0;
    context->IASetVertexBuffers(0, 1, buffers, &stride, &offset);
    ASSERT_EQ(kit->SetInputLayout(attribute->GetD3DInputLayout()), S_OK);
    ASSERT_EQ(kit->SetIndexBuffer(indices.Get(), 0), S_OK);
    ASSERT_EQ(kit->DrawIndices(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, 4, 0), S_OK);
  }

  // A full-target rectangle of one colour.
  void Fill(Color color) {
    const float size = static_cast<float>(kTargetSize);
    DrawRect(0, 0, size, size, color, color);
  }

  void ClearTarget(Color color) { ASSERT_EQ(kit->Clear(PPFX::GPUCLEAR_COLOR, color.data(), 1.0f, 0), S_OK); }

  std::vector<Color> TargetPixels() { return ReadFloatPixels(target->GetD3DResource()); }

  Com<ID3D11VertexShader> vertexShader;
  Com<ID3D11PixelShader> pixelShader;
  Kit<PPFX::IGPUInputAttribute> attribute;
  Kit<PPFX::IGPUVertexBuffer> vertices;
  Kit<PPFX::IGPUIndexBuffer> indices;
  Kit<PPFX::IGPUSurface> target;
};
