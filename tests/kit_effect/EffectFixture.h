// The kit device on the software device with the effect tests' kernels registered, the test pack
// that the effect-pack tool wrote at build time, and what a pass needs to draw through an effect:
// an RGBA32F target of kTargetSize squared, a ring vertex buffer, a strip index buffer and an input
// attribute made against the effect's vertex program.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "../kit_device/KitDeviceFixture.h"
#include "EffectPackWriter.h"
#include "EffectTestKernels.h"
#include "GPUInterfaceBuffer.h"
#include "GPUInterfaceEffect.h"
#include "TinyEffect/TinyEffect.h"

namespace effecttest {
extern const unsigned char kEffectTestPack[];
extern const unsigned long long kEffectTestPackSize;
}  // namespace effecttest

inline std::vector<uint8_t> TestPackBytes() {
  return std::vector<uint8_t>(effecttest::kEffectTestPack,
                              effecttest::kEffectTestPack + effecttest::kEffectTestPackSize);
}

// A program of a kernel family whose constant buffer and bindings are given by the test.
inline std::vector<uint8_t> CustomBlob(const swprog::ProgramDecl& decl, std::vector<swprog::ConstantBufferInfo> buffers,
                                       std::vector<swprog::BindingInfo> bindings) {
  swprog::ProgramInfo info = swprog::DescribeProgram(decl, {});
  info.buffers = std::move(buffers);
  info.bindings = std::move(bindings);
  return swprog::WriteProgram(info);
}

inline swprog::VariableInfo Variable(const char* name, uint32_t offset, uint32_t cls, uint32_t elements,
                                     bool used = true) {
  swprog::VariableInfo v;
  v.name = name;
  v.offset = offset;
  v.size = 16 * (elements == 0 ? 1 : elements);
  v.flags = used ? D3D_SVF_USED : 0;
  v.cls = cls;
  v.type = D3D_SVT_FLOAT;
  v.rows = 1;
  v.columns = cls == D3D_SVC_SCALAR ? 1 : 4;
  v.elements = elements;
  return v;
}

struct EffectTest : KitDeviceTest {
  struct Vertex {
    float x, y, u, v;
  };

  void SetUp() override {
    KitDeviceTest::SetUp();
    d3d11sw::RegisterVertexKernel(effecttest::kRectVertex.kernel, &effecttest::RectVertex);
    d3d11sw::RegisterPixelKernel(effecttest::kDumpPixel.kernel, &effecttest::DumpPixel);
    d3d11sw::RegisterPixelKernel(effecttest::kSamplePixel.kernel, &effecttest::SamplePixel);
    ASSERT_EQ(kit->CreateRenderTarget(effecttest::kTargetSize, effecttest::kTargetSize, DXGI_FORMAT_R32G32B32A32_FLOAT,
                                      PPFX::GPUMULTISAMPLE_NONE, 0, &target, 0),
              S_OK);
    ASSERT_EQ(kit->SetRenderTarget(0, target.Get()), S_OK);
    ASSERT_EQ(kit->CreateVertexBuffer(4 * sizeof(Vertex), 4, PPFX::GPUUSAGE_DYNAMIC, &vertices, 0x100, nullptr), S_OK);
    const uint16_t strip[4] = {0, 1, 2, 3};
    ASSERT_EQ(
        kit->CreateIndexBuffer(sizeof(strip), 1, DXGI_FORMAT_R16_UINT, PPFX::GPUUSAGE_IMMUTABLE, &indices, 0, strip),
        S_OK);
  }

  void TearDown() override {
    context->ClearState();
    if (kit != nullptr) {
      kit->SetRenderTarget(0, nullptr);
      kit->SetIndexBuffer(nullptr, 0);
    }
    attribute.Reset();
    effect.Reset();
    indices.Reset();
    vertices.Reset();
    target.Reset();
    KitDeviceTest::TearDown();
  }

  // Loads a pack into `effect` through the factory.
  HRESULT Load(const std::vector<uint8_t>& pack, bool useInPlace = false) {
    attribute.Reset();
    return PPFX::IGPUEffect::CreateEffect(kit, pack.data(), pack.size(), 0, &effect, nullptr, useInPlace);
  }

  PPFX::CTinyEffect* Tiny() const { return effect->GetTinyEffect(); }

  uint32_t Technique(const char* name) {
    const uint32_t handle = effect->GetTechniqueByName(name);
    EXPECT_NE(handle, 0u) << name;
    return handle;
  }

  uint32_t Parameter(const char* name) {
    const uint32_t handle = effect->GetParameterByName(0, name);
    EXPECT_NE(handle, 0u) << name;
    return handle;
  }

  // One full-target rectangle drawn the way the kit's passes draw: technique, pass bracket, the
  // vertex inputs through the effect, an indexed strip.
  void DrawPass(uint32_t technique) {
    ASSERT_EQ(effect->SetTechnique(technique), S_OK);
    uint32_t passes = 0;
    ASSERT_EQ(effect->Begin(&passes, 0), S_OK);
    ASSERT_EQ(passes, 1u);
    ASSERT_EQ(effect->BeginPass(0), S_OK);
    if (attribute.Get() == nullptr) {
      const PPFX::GPUINPUTELEMENT elements[] = {
          {PPFX::GPUSEMANTIC_POSITION, 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, 0},
          {PPFX::GPUSEMANTIC_TEXCOORD, 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, 0},
      };
      ASSERT_EQ(kit->CreateInputAttribute(elements, 2, effect->GetVertexProgramBlob(0),
                                          effect->GetVertexProgramBlobSize(0), &attribute),
                S_OK);
    }
    const Vertex quad[4] = {{-1, 1, 0, 0}, {1, 1, 1, 0}, {-1, -1, 0, 1}, {1, -1, 1, 1}};
    void* mapped = vertices->Map(PPFX::GPUMAPA_FLAG_WRITE | PPFX::GPUMAPA_FLAG_DISCARD, 0);
    ASSERT_NE(mapped, nullptr);
    std::memcpy(mapped, quad, sizeof(quad));
    ASSERT_EQ(vertices->Unmap(), S_OK);
    ASSERT_EQ(effect->ApplyVertexInput(attribute.Get(), vertices.Get(), 0, 0, 0, 0), S_OK);
    ASSERT_EQ(kit->SetIndexBuffer(indices.Get(), 0), S_OK);
    ASSERT_EQ(kit->DrawIndices(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, 4, 0), S_OK);
    ASSERT_EQ(effect->EndPass(), S_OK);
    ASSERT_EQ(effect->End(), S_OK);
  }

  std::vector<Color> TargetPixels() { return ReadFloatPixels(target->GetD3DResource()); }

  // The constant-buffer words the dump techniques see, register by register.
  std::vector<Color> DumpRegisters(const std::vector<const char*>& techniques) {
    std::vector<Color> registers;
    for (const char* name : techniques) {
      DrawPass(Technique(name));
      const std::vector<Color> pixels = TargetPixels();
      registers.insert(registers.end(), pixels.begin(), pixels.end());
    }
    return registers;
  }

  Kit<PPFX::IGPUSurface> target;
  Kit<PPFX::IGPUVertexBuffer> vertices;
  Kit<PPFX::IGPUIndexBuffer> indices;
  Kit<PPFX::IGPUInputAttribute> attribute;
  Kit<PPFX::IGPUEffect> effect;
};
