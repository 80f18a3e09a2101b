// A software device of its own for each test, with no canvases; the engine lets go of the device
// when the test ends.
#pragma once

#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "qocore/Canvas.h"
#include "qocore/Engine.h"

namespace qotest {

struct DeviceFixture : EngineFixture {
  void SetUp() override {
    EngineFixture::SetUp();
    Qo::Eva::EmCanvasPortfolio::GetInstance()->Reset();
    ASSERT_EQ(D3D11SWCreateDevice(0, &d3dDevice, nullptr, &d3dContext), S_OK);
  }
  void TearDown() override {
    Qo::GE::Engine::GetInstance()->DetachNativeDevice();
    Qo::Eva::EmCanvasPortfolio::GetInstance()->Reset();
    d3dContext->Release();
    d3dDevice->Release();
  }

  uint32_t Create(const Qo::Eva::EmCanvasDesc& desc) {
    Qo::Eva::EmResult result = 1;
    const uint32_t handle = Qo::Eva::EmCanvasPortfolio::GetInstance()->CreateAddCanvas(desc, result);
    EXPECT_EQ(result, 0);
    return handle;
  }

  ID3D11Device* d3dDevice = nullptr;
  ID3D11DeviceContext* d3dContext = nullptr;
};

}  // namespace qotest
