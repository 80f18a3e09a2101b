// The kit device on the software device with the texture-utility kernels registered, a shader set
// created on it, and the built-in pack's technique names with their handles.
#pragma once

#include <map>
#include <string>

#include "../kit_device/KitDeviceFixture.h"
#include "GPUBuiltInEffectPack.h"
#include "GPUInterfaceBuffer.h"
#include "GPUInterfaceEffect.h"
#include "GPUTextureUtilShaderSet.h"
#include "texutil/TexUtilPrograms.h"

struct ShaderSetTest : KitDeviceTest {
  void SetUp() override {
    KitDeviceTest::SetUp();
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    set.Clear();
  }
  void TearDown() override {
    set.UninitializeDevice(nullptr);
    KitDeviceTest::TearDown();
  }

  // Every technique of the effect by name.
  static std::map<std::string, uint32_t> TechniqueHandles(PPFX::IGPUEffect* effect) {
    std::map<std::string, uint32_t> handles;
    PPFX::GPUEffectDesc desc = {};
    effect->GetDesc(&desc);
    for (uint32_t h = 1; h <= desc.uiTechniques; ++h) handles[effect->GetTechniqueName(h)] = h;
    return handles;
  }

  PPFX::TEXSHADERSET set;
};
