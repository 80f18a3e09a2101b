// The frame's colour-and-depth copy at playback: stage 0 copied into the target and, per pixel, the
// depth sampled from stage 10 put through the draw's depth test and write, checked against CPU
// references of both.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../common/TestImage.h"
#include "DeviceFixture.h"
#include "DeviceReadBack.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "qocore/Canvas.h"
#include "qocore/Engine.h"
#include "qocore/Sampler.h"
#include "qocore/Technique.h"
#include "qoprograms/EnginePrograms.h"

namespace {

using Qo::Eva::EmCanvasPortfolio;
using Qo::Eva::EmSamplerMemoryPool;
using Qo::GE::Engine;
using qotest::ReadBack;
using qotest::Texel;

constexpr int kW = 8, kH = 6;
constexpr uint32_t kClearArgb = 0xFF102030u;
constexpr uint32_t kClearTexel = 0xFF302010u;  // the same as an RGBA8 texel reads back
constexpr float kClearDepth = 0.5f;

struct TexVertex {
  float x, y, z, u, v;
};

// Colour texel (x, y) of the source, RGBA8.
std::array<uint8_t, 4> SourceTexel(int x, int y) {
  return {static_cast<uint8_t>(20 + 29 * x), static_cast<uint8_t>(40 + 31 * y), static_cast<uint8_t>(7 * (x + y)),
          static_cast<uint8_t>(200 + x)};
}
// The depth that stage 10 holds at (x, y): a ramp from 0.2 to 0.8 across both halves of 0.5, so a
// comparison against the cleared buffer passes for some pixels and fails for others.
float SourceDepth(int x, int y) { return 0.2f + 0.6f * static_cast<float>(x * kH + y) / (kW * kH - 1); }

struct ColourDepthCopyTest : qotest::DeviceFixture {
  void SetUp() override {
    qotest::DeviceFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(qoprograms::RegisterEnginePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    ASSERT_TRUE(Engine::GetInstance()->AttachNativeDevice(d3dDevice, d3dContext));
  }

  ID3D11Texture2D* TextureOf(uint32_t canvas) { return EmCanvasPortfolio::GetInstance()->GetCanvas(canvas)->GetTexture(); }

  // The frame's rectangle over the whole target at depth 0 (the near plane), as a strip.
  void Rectangle(const char* technique) {
    const int32_t index = Qo::Eva::EmTechniqueContainer::GetInstance()->GetIndex(technique);
    ASSERT_EQ(Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(draw, index), 0);
    ASSERT_EQ(Qo::Eva::EmVsDeclContainer::GetInstance()->ApplyVertexDeclaration(draw, 2, -1), 0);
    const float w = kW, h = kH;
    const std::array<TexVertex, 4> strip = {{{0, 0, 0, 0, 0}, {0, h, 0, 0, 1}, {w, 0, 0, 1, 0}, {w, h, 0, 1, 1}}};
    device->DrawPrimitiveDirect(5, 2, strip.data(), sizeof(TexVertex));
  }
};

bool Passes(int func, float incoming, float stored) {
  switch (func) {
    case 2:
      return incoming < stored;
    case 5:
      return incoming > stored;
    case 8:
      return true;
    default:
      ADD_FAILURE() << "comparison " << func << " has no reference";
      return false;
  }
}

// Per pixel: the stage-10 depth against the buffer's 0.5 under the draw's comparison; where it
// passes, the colour is stage 0's and (with writes on) the depth is stage 10's, at the buffer's
// 24-bit precision; elsewhere both stay as cleared. The rectangle's own depth (0) would pass every
// pixel under LESS and none under GREATER, so those cases tell the two depths apart.
TEST_F(ColourDepthCopyTest, DepthComesFromStageTenThroughTheTestAndTheWriteMask) {
  struct Case {
    const char* name;
    int func;
    int write;
  };
  const Case cases[] = {
      {"always_written", 8, 1},
      {"less_written", 2, 1},
      {"greater_written", 5, 1},
      {"less_without_write", 2, 0},
  };
  EmSamplerMemoryPool* pool = EmSamplerMemoryPool::GetInstance();
  const uint32_t point = pool->CreateAddSampler({1, 1, 0, 0, 3, 3, 1, 0.0f, 1, 1, 0xFFFFFFFFu, -3.4e38f, 3.4e38f});
  ASSERT_NE(point, EmSamplerMemoryPool::kNone);
  std::vector<uint8_t> colour(size_t{kW} * kH * 4);
  std::vector<float> depthImage(size_t{kW} * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const std::array<uint8_t, 4> t = SourceTexel(x, y);
      std::memcpy(&colour[(static_cast<size_t>(y) * kW + x) * 4], t.data(), 4);
      depthImage[static_cast<size_t>(y) * kW + x] = SourceDepth(x, y);
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t source = Create({0, 0, 0, kW, kH, {}});
    const uint32_t sceneDepth = Create({0, 1, 0, kW, kH, {}});  // R32F: the depth to copy
    const uint32_t target = Create({0, 0, 0, kW, kH, {}});
    const uint32_t depth = Create({2, 7, 0, kW, kH, {}});
    d3dContext->UpdateSubresource(TextureOf(source), 0, nullptr, colour.data(), kW * 4, 0);
    d3dContext->UpdateSubresource(TextureOf(sceneDepth), 0, nullptr, depthImage.data(), kW * 4, 0);

    device->BeginCommandBuffer();
    EmCanvasPortfolio::GetInstance()->SetRenderTarget(draw, 0, target);
    EmCanvasPortfolio::GetInstance()->SetDepthStencil(draw, depth);
    device->SetViewport({0, 0, kW, kH, 0.0f, 1.0f});
    const float rows[16] = {2.0f / kW, 0, 0, -1, 0, -2.0f / kH, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
    device->SetVertexShaderConstantF(0, rows, 4);
    device->ClearBuffer(0x1F, kClearArgb, kClearDepth, 0);
    device->SetCullMode(0);
    device->SetZBufferState(1, c.write);
    device->SetZTestFunc(c.func);
    EmCanvasPortfolio::GetInstance()->SetTexture(draw, 0, source);
    EmCanvasPortfolio::GetInstance()->SetTexture(draw, 10, sceneDepth);
    pool->SetSampler(draw, Qo::GE::kPixelStage, 0, point);
    pool->SetSampler(draw, Qo::GE::kPixelStage, 10, point);
    Rectangle("COPY_COLOR_DEPTH_SRT");
    device->EndCommandBuffer();
    Engine::GetInstance()->Playback();

    const std::vector<uint8_t> pixels = ReadBack(d3dContext, TextureOf(target));
    const std::vector<uint8_t> stored = ReadBack(d3dContext, TextureOf(depth));
    ASSERT_EQ(pixels.size(), size_t{kW} * kH * 4);
    std::vector<uint8_t> reference(pixels.size()), depthPicture(pixels.size()), depthReference(pixels.size());
    int passed = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const bool pass = Passes(c.func, SourceDepth(x, y), kClearDepth);
        passed += pass;
        const std::array<uint8_t, 4> t = SourceTexel(x, y);
        const size_t at = (static_cast<size_t>(y) * kW + x) * 4;
        for (int ch = 0; ch < 4; ++ch) {
          reference[at + ch] = pass ? t[ch] : static_cast<uint8_t>((kClearTexel >> (8 * ch)) & 0xFF);
          ASSERT_EQ(int{pixels[at + ch]}, int{reference[at + ch]}) << x << "," << y << " channel " << ch;
        }
        const float expectedDepth = pass && c.write != 0 ? SourceDepth(x, y) : kClearDepth;
        const double got = (Texel(stored, kW, x, y) & 0xFFFFFF) / 16777215.0;
        EXPECT_NEAR(got, expectedDepth, 0.6 / 16777215.0) << x << "," << y;
        const auto grey = [](double d) { return static_cast<uint8_t>(std::lround(d * 255.0)); };
        for (int ch = 0; ch < 3; ++ch) depthPicture[at + ch] = grey(got), depthReference[at + ch] = grey(expectedDepth);
        depthPicture[at + 3] = depthReference[at + 3] = 255;
      }
    }
    if (c.func != 8) {
      EXPECT_GT(passed, 0);
      EXPECT_LT(passed, kW * kH);
    }
    testimage::WritePng(std::string("colour_depth_copy_") + c.name, pixels, kW, kH, 16);
    testimage::WritePng(std::string("colour_depth_copy_") + c.name + "_reference", reference, kW, kH, 16);
    testimage::WritePng(std::string("colour_depth_copy_") + c.name + "_depth", depthPicture, kW, kH, 16);
    testimage::WritePng(std::string("colour_depth_copy_") + c.name + "_depth_reference", depthReference, kW, kH, 16);
  }
}

// With no texture at stage 10, or with the depth buffer itself bound there (which the device
// cannot read while it is the target), there is no depth to copy: the colour is copied and the
// depth buffer stays as it was, rather than every pixel taking depth 0.
TEST_F(ColourDepthCopyTest, WithoutAReadableDepthTextureOnlyTheColourIsCopied) {
  EmSamplerMemoryPool* pool = EmSamplerMemoryPool::GetInstance();
  const uint32_t point = pool->CreateAddSampler({1, 1, 0, 0, 3, 3, 1, 0.0f, 1, 1, 0xFFFFFFFFu, -3.4e38f, 3.4e38f});
  std::vector<uint8_t> colour(size_t{kW} * kH * 4);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const std::array<uint8_t, 4> t = SourceTexel(x, y);
      std::memcpy(&colour[(static_cast<size_t>(y) * kW + x) * 4], t.data(), 4);
    }
  }
  for (bool selfBound : {false, true}) {
    SCOPED_TRACE(selfBound ? "depth buffer at stage 10" : "nothing at stage 10");
    const uint32_t source = Create({0, 0, 0, kW, kH, {}});
    const uint32_t target = Create({0, 0, 0, kW, kH, {}});
    const uint32_t depth = Create({2, 7, 0, kW, kH, {}});
    d3dContext->UpdateSubresource(TextureOf(source), 0, nullptr, colour.data(), kW * 4, 0);
    device->BeginCommandBuffer();
    EmCanvasPortfolio::GetInstance()->SetRenderTarget(draw, 0, target);
    EmCanvasPortfolio::GetInstance()->SetDepthStencil(draw, depth);
    device->SetViewport({0, 0, kW, kH, 0.0f, 1.0f});
    const float rows[16] = {2.0f / kW, 0, 0, -1, 0, -2.0f / kH, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
    device->SetVertexShaderConstantF(0, rows, 4);
    device->ClearBuffer(0x1F, kClearArgb, kClearDepth, 0);
    device->SetCullMode(0);
    device->SetZBufferState(1, 1);
    device->SetZTestFunc(8);
    EmCanvasPortfolio::GetInstance()->SetTexture(draw, 0, source);
    if (selfBound) EmCanvasPortfolio::GetInstance()->SetTexture(draw, 10, depth);
    pool->SetSampler(draw, Qo::GE::kPixelStage, 0, point);
    pool->SetSampler(draw, Qo::GE::kPixelStage, 10, point);
    Rectangle("COPY_COLOR_DEPTH_SRT");
    device->EndCommandBuffer();
    Engine::GetInstance()->Playback();

    EXPECT_EQ(ReadBack(d3dContext, TextureOf(target)), colour);
    const std::vector<uint8_t> stored = ReadBack(d3dContext, TextureOf(depth));
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        EXPECT_NEAR((Texel(stored, kW, x, y) & 0xFFFFFF) / 16777215.0, kClearDepth, 1e-6) << x << "," << y;
      }
    }
  }
}

}  // namespace
