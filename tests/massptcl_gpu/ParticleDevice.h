// The particle system's device side, as the particle system drives it: two particle buffers used in
// turn, the draw, reset-draw and dispatch arguments, and one step of emission, setup and indirect
// update followed by the structure count into the draw arguments.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "DeviceFixture.h"
#include "qoprograms/ParticlePrograms.h"

namespace particles {

using qoprograms::EmitBlock;
using qoprograms::ParticleRecord;
using qoprograms::UpdateBlock;

inline constexpr uint32_t kCapacity = 65536;

enum class Shape { kSphere, kCylinder };

struct Emission {
  Shape shape;
  EmitBlock block;
};

// The first `count` records of `source`. The whole buffer is copied to `staging`, a staging buffer
// the test keeps (made on first use), and only the records asked for are copied out of it: a
// simulation reads its buffer every step, and a fresh 5 MB staging buffer and vector each time cost
// most of a test's time under the sanitizers.
inline std::vector<ParticleRecord> ReadRecords(ID3D11Device* device, ID3D11DeviceContext* context,
                                               Com<ID3D11Buffer>& staging, ID3D11Buffer* source, uint32_t count) {
  std::vector<ParticleRecord> records(count);
  if (count == 0) return records;
  EXPECT_LE(count, kCapacity);
  if (count > kCapacity) return records;
  if (staging.Get() == nullptr) {
    const D3D11_BUFFER_DESC desc{kCapacity * 80, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
    EXPECT_EQ(device->CreateBuffer(&desc, nullptr, &staging), S_OK);
    if (staging.Get() == nullptr) return records;
  }
  context->CopyResource(staging.Get(), source);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  if (mapped.pData == nullptr) return records;
  std::memcpy(records.data(), mapped.pData, size_t{count} * 80);
  context->Unmap(staging.Get(), 0);
  return records;
}

struct ParticleDevice : DeviceTest {
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_TRUE(qoprograms::RegisterParticlePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel,
                                                     &d3d11sw::RegisterComputeKernel));
    emitSphere = MakeCompute(qoprograms::EmitSphereProgram());
    emitCylinder = MakeCompute(qoprograms::EmitCylinderProgram());
    setupProgram = MakeCompute(qoprograms::SetupUpdateArgProgram());
    updateProgram = MakeCompute(qoprograms::UpdateProgram());
    for (int i = 0; i < 2; ++i) {
      const D3D11_BUFFER_DESC desc{kCapacity * 80,
                                   D3D11_USAGE_DEFAULT,
                                   D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_SHADER_RESOURCE,
                                   0,
                                   D3D11_RESOURCE_MISC_BUFFER_STRUCTURED,
                                   80};
      ASSERT_EQ(device->CreateBuffer(&desc, nullptr, &particles[i]), S_OK);
      appendViews[i] = MakeUav(particles[i].Get(), 0, kCapacity, D3D11_BUFFER_UAV_FLAG_APPEND);
      ASSERT_EQ(device->CreateShaderResourceView(particles[i].Get(), nullptr, &particleViews[i]), S_OK);
    }
    const uint32_t drawInitial[5] = {4, 0, 0, 0, 0};
    drawArgs = MakeArguments(20, drawInitial, D3D11_BIND_SHADER_RESOURCE);
    resetDrawArgs = MakeArguments(20, drawInitial, D3D11_BIND_SHADER_RESOURCE);
    const uint32_t dispatchInitial[3] = {0, 0, 0};
    dispatchArgs = MakeArguments(12, dispatchInitial, D3D11_BIND_UNORDERED_ACCESS);
    drawArgsView = MakeWordView(drawArgs.Get(), 5);
    resetDrawArgsView = MakeWordView(resetDrawArgs.Get(), 5);
    dispatchArgsView = MakeUav(dispatchArgs.Get(), 0, 3, 0, DXGI_FORMAT_R32_UINT);
    emitConstants = MakeConstants(96);
    setupConstants = MakeConstants(16);
    updateConstants = MakeConstants(80);
  }

  Com<ID3D11ComputeShader> MakeCompute(const swprog::ProgramInfo& info) {
    const std::vector<uint8_t> blob = swprog::WriteProgram(info);
    Com<ID3D11ComputeShader> program;
    EXPECT_EQ(device->CreateComputeShader(blob.data(), blob.size(), nullptr, &program), S_OK);
    return program;
  }
  Com<ID3D11Buffer> MakeArguments(UINT bytes, const uint32_t* initial, UINT bind) {
    const D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_DEFAULT, bind, 0, D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS, 0};
    const D3D11_SUBRESOURCE_DATA data{initial, 0, 0};
    Com<ID3D11Buffer> buffer;
    EXPECT_EQ(device->CreateBuffer(&desc, &data, &buffer), S_OK);
    return buffer;
  }
  Com<ID3D11ShaderResourceView> MakeWordView(ID3D11Buffer* buffer, UINT words) {
    D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
    desc.Format = DXGI_FORMAT_R32_UINT;
    desc.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
    desc.Buffer.FirstElement = 0;
    desc.Buffer.NumElements = words;
    Com<ID3D11ShaderResourceView> view;
    EXPECT_EQ(device->CreateShaderResourceView(buffer, &desc, &view), S_OK);
    return view;
  }
  Com<ID3D11Buffer> MakeConstants(UINT bytes) {
    const D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    Com<ID3D11Buffer> buffer;
    EXPECT_EQ(device->CreateBuffer(&desc, nullptr, &buffer), S_OK);
    return buffer;
  }

  // One step as the particle system records it: the current buffer flips, every emission that
  // still fits under the capacity appends to it (the first from counter 0), the setup turns the
  // previous count into groups, the update moves survivors from the previous buffer, and the
  // current buffer's count goes to the draw arguments. Returns the number emitted.
  uint32_t Step(const std::vector<Emission>& emissions, UpdateBlock block, bool resetting = false) {
    current = 1 - current;
    const int previous = 1 - current;
    ID3D11ShaderResourceView* source = resetting ? resetDrawArgsView.Get() : drawArgsView.Get();
    const UINT previousCounter = resetting ? 0 : 0xFFFFFFFFu;
    uint32_t sum = 0;
    bool emitted = false;
    for (const Emission& emission : emissions) {
      const uint32_t n = emission.block.count;
      if (sum + n > kCapacity) continue;
      sum += n;
      const UINT groups = (n + 63) >> 6;
      if (groups == 0) continue;
      context->CSSetShader(emission.shape == Shape::kSphere ? emitSphere.Get() : emitCylinder.Get(), nullptr, 0);
      ID3D11UnorderedAccessView* view = appendViews[current].Get();
      const UINT counter = emitted ? 0xFFFFFFFFu : 0;
      context->CSSetUnorderedAccessViews(0, 1, &view, &counter);
      context->UpdateSubresource(emitConstants.Get(), 0, nullptr, &emission.block, 0, 0);
      ID3D11Buffer* constants = emitConstants.Get();
      context->CSSetConstantBuffers(0, 1, &constants);
      context->Dispatch(groups, 1, 1);
      emitted = true;
    }

    const qoprograms::SetupBlock setupBlock{4, {0, 0, 0}};
    context->CSSetShader(setupProgram.Get(), nullptr, 0);
    context->CSSetShaderResources(0, 1, &source);
    ID3D11UnorderedAccessView* setupViews[2] = {dispatchArgsView.Get(), nullptr};
    const UINT keep[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    context->CSSetUnorderedAccessViews(0, 2, setupViews, keep);
    context->UpdateSubresource(setupConstants.Get(), 0, nullptr, &setupBlock, 0, 0);
    ID3D11Buffer* constants = setupConstants.Get();
    context->CSSetConstantBuffers(0, 1, &constants);
    context->Dispatch(1, 1, 1);

    block.capacity = kCapacity - sum;
    block.countOffset = 4;
    context->CSSetShader(updateProgram.Get(), nullptr, 0);
    context->CSSetShaderResources(0, 1, &source);
    ID3D11UnorderedAccessView* updateViews[2] = {appendViews[previous].Get(), appendViews[current].Get()};
    const UINT counters[2] = {previousCounter, emitted ? 0xFFFFFFFFu : 0};
    context->CSSetUnorderedAccessViews(0, 2, updateViews, counters);
    context->UpdateSubresource(updateConstants.Get(), 0, nullptr, &block, 0, 0);
    constants = updateConstants.Get();
    context->CSSetConstantBuffers(0, 1, &constants);
    context->DispatchIndirect(dispatchArgs.Get(), 0);

    context->CopyStructureCount(drawArgs.Get(), 4, appendViews[current].Get());
    return sum;
  }

  // The live count the draw would use, and the current buffer's first `count` records.
  uint32_t LiveCount() {
    const std::vector<uint32_t> words = ReadWords(drawArgs.Get());
    return words.size() == 5 ? words[1] : 0xFFFFFFFFu;
  }
  // The first `count` records of the current buffer.
  std::vector<ParticleRecord> Records(uint32_t count) {
    return ReadRecords(device.Get(), context.Get(), recordStaging, particles[current].Get(), count);
  }

  Com<ID3D11ComputeShader> emitSphere, emitCylinder, setupProgram, updateProgram;
  Com<ID3D11Buffer> particles[2];
  Com<ID3D11Buffer> recordStaging;
  Com<ID3D11UnorderedAccessView> appendViews[2];
  Com<ID3D11ShaderResourceView> particleViews[2];
  Com<ID3D11Buffer> drawArgs, resetDrawArgs, dispatchArgs;
  Com<ID3D11ShaderResourceView> drawArgsView, resetDrawArgsView;
  Com<ID3D11UnorderedAccessView> dispatchArgsView;
  Com<ID3D11Buffer> emitConstants, setupConstants, updateConstants;
  int current = 0;
};

// An emit block with every field set (colour and the rest), for the given shape's numbers.
inline EmitBlock MakeEmitBlock(uint32_t count, uint32_t seed, float radius, float lifetime) {
  EmitBlock b{};
  b.velocity[0] = 1.5f, b.velocity[1] = 4.0f, b.velocity[2] = -0.5f;
  b.count = count;
  b.lifetime = lifetime;
  b.radius = radius;
  b.directionRange = 2.0f;
  b.seed = seed;
  b.area[0] = 0.0f, b.area[1] = 3.0f, b.area[2] = 0.0f, b.area[3] = 0.0f;
  b.colour[0] = 1.0f, b.colour[1] = 0.5f, b.colour[2] = 0.25f;
  b.glare = 0.75f;
  b.position[0] = 2.0f, b.position[1] = 1.0f, b.position[2] = -3.0f;
  b.size = 0.125f;
  b.basePosition[0] = -10.0f, b.basePosition[1] = 0.5f, b.basePosition[2] = 4.0f;
  b.resistance = 0.8f;
  return b;
}

// The manager's defaults of the particle system with some gravity.
inline UpdateBlock MakeUpdateBlock(float dt) {
  UpdateBlock b{};
  b.gravity[0] = 0.0f, b.gravity[1] = -9.8f, b.gravity[2] = 0.5f;
  b.elapsed = dt;
  b.flowVelocity = 5.0f;
  b.flowAttenuationStart = 0.0f;
  b.flowAttenuationEnd = 5.0f;
  b.curlScale[0] = b.curlScale[1] = b.curlScale[2] = 1.0f;
  b.curlOctavesWavelength = (4u << 16) | 128u;
  b.curlOffset[0] = 0.0f, b.curlOffset[1] = -100.0f, b.curlOffset[2] = 0.0f;
  b.curlPersistence = 1.0f;
  return b;
}

}  // namespace particles
