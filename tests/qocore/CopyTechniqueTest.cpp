// The frame's named copy techniques at playback: stage 0 sampled over the drawn rectangle into the
// bound target, compared with a CPU reference of the same sampling, and (for the colour-and-depth
// copy) the depth buffer left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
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

namespace copy_technique_test {

namespace {

using Qo::Eva::EmCanvasPortfolio;
using Qo::Eva::EmSamplerMemoryPool;
using Qo::GE::Engine;
using qotest::ReadBack;
using qotest::Texel;

struct TexVertex {
  float x, y, z, u, v;
};

constexpr uint32_t kClearArgb = 0xFF102030u;  // the target's colour outside the rectangle
constexpr uint32_t kClearTexel = 0xFF302010u;  // the same as an RGBA8 texel reads back

// A source whose every texel differs in all four channels, alpha included.
std::vector<uint8_t> SourceImage(int w, int h) {
  std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* t = &bytes[(static_cast<size_t>(y) * w + x) * 4];
      t[0] = static_cast<uint8_t>(20 + 37 * x);
      t[1] = static_cast<uint8_t>(15 + 41 * y);
      t[2] = static_cast<uint8_t>((x * 53 + y * 29) % 256);
      t[3] = static_cast<uint8_t>(250 - 13 * (x + y));
    }
  }
  return bytes;
}

// Channel c of the source at (u, v): the nearest texel, or bilinear between texel centres, with
// clamped addressing.
float SampleReference(const std::vector<uint8_t>& src, int w, int h, float u, float v, int c, bool linear) {
  auto at = [&](int x, int y) {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return src[(static_cast<size_t>(y) * w + x) * 4 + c] / 255.0f;
  };
  if (!linear) return at(static_cast<int>(std::floor(u * w)), static_cast<int>(std::floor(v * h)));
  const float fx = u * w - 0.5f, fy = v * h - 0.5f;
  const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
  const float ax = fx - x0, ay = fy - y0;
  return (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x0 + 1, y0)) + ay * ((1 - ax) * at(x0, y0 + 1) + ax * at(x0 + 1, y0 + 1));
}

struct CopyTechniqueTest : qotest::DeviceFixture {
  void SetUp() override {
    qotest::DeviceFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(qoprograms::RegisterEnginePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    ASSERT_TRUE(Engine::GetInstance()->AttachNativeDevice(d3dDevice, d3dContext));
  }

  std::vector<uint8_t> Pixels(uint32_t canvas) {
    return ReadBack(d3dContext, EmCanvasPortfolio::GetInstance()->GetCanvas(canvas)->GetTexture());
  }
  void Fill(uint32_t canvas, const std::vector<uint8_t>& bytes, int w) {
    d3dContext->UpdateSubresource(EmCanvasPortfolio::GetInstance()->GetCanvas(canvas)->GetTexture(), 0, nullptr,
                                  bytes.data(), static_cast<UINT>(w) * 4, 0);
  }
  // Targets, viewport and the pixel-to-clip rows in VS c0 to c3, as the frame's rectangles set them.
  void Target(uint32_t colour, uint32_t depthCanvas, int w, int h) {
    EmCanvasPortfolio::GetInstance()->SetRenderTarget(draw, 0, colour);
    EmCanvasPortfolio::GetInstance()->SetDepthStencil(draw, depthCanvas);
    device->SetViewport({0, 0, w, h, 0.0f, 1.0f});
    const float rows[16] = {2.0f / w, 0, 0, -1, 0, -2.0f / h, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
    device->SetVertexShaderConstantF(0, rows, 4);
  }
  // The frame's rectangle: texture coordinates 0 to 1 over (x, y, w, h), as a strip.
  void Rectangle(const char* technique, float x, float y, float w, float h) {
    const int32_t index = Qo::Eva::EmTechniqueContainer::GetInstance()->GetIndex(technique);
    ASSERT_EQ(Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(draw, index), 0);
    ASSERT_EQ(Qo::Eva::EmVsDeclContainer::GetInstance()->ApplyVertexDeclaration(draw, 2, -1), 0);
    const std::array<TexVertex, 4> strip = {
        {{x, y, 0, 0, 0}, {x, y + h, 0, 0, 1}, {x + w, y, 0, 1, 0}, {x + w, y + h, 0, 1, 1}}};
    device->DrawPrimitiveDirect(5, 2, strip.data(), sizeof(TexVertex));
  }
  void Play() {
    device->EndCommandBuffer();
    Engine::GetInstance()->Playback();
  }
};

// Each copy technique over a table of sources, targets, rectangles and samplers; the pixels inside
// the rectangle are the CPU's sampling of the source at the pixel centre, those outside keep the
// clear colour. The colour-and-depth copy is drawn with depth test and write on, as the frame
// draws it, over a depth buffer cleared to 0.5, which must stay 0.5.
TEST_F(CopyTechniqueTest, CopiesMatchACpuSamplingOfStageZero) {
  struct Case {
    const char* name;
    const char* technique;
    int sourceW, sourceH, targetW, targetH;
    float x, y, w, h;
    bool linear;
  };
  const Case cases[] = {
      {"same_size", "COPY_COLOR_SRT", 6, 5, 6, 5, 0, 0, 6, 5, false},
      {"sub_rectangle", "COPY_COLOR_SRT", 4, 4, 9, 7, 3, 2, 4, 4, false},
      {"upscaled_linear", "COPY_COLOR_SRT", 4, 3, 12, 9, 0, 0, 12, 9, true},
      {"downscaled_point", "COPY_COLOR_SRT", 8, 8, 4, 4, 0, 0, 4, 4, false},
      {"with_depth_same_size", "COPY_COLOR_DEPTH_SRT", 6, 5, 6, 5, 0, 0, 6, 5, false},
      {"with_depth_sub_linear", "COPY_COLOR_DEPTH_SRT", 3, 3, 10, 8, 1, 2, 6, 5, true},
  };
  EmSamplerMemoryPool* pool = EmSamplerMemoryPool::GetInstance();
  const uint32_t linear = pool->CreateAddSampler({2, 2, 0, 0, 3, 3, 1, 0.0f, 1, 1, 0xFFFFFFFFu, -3.4e38f, 3.4e38f});
  const uint32_t point = pool->CreateAddSampler({1, 1, 0, 0, 3, 3, 1, 0.0f, 1, 1, 0xFFFFFFFFu, -3.4e38f, 3.4e38f});
  ASSERT_NE(linear, EmSamplerMemoryPool::kNone);
  ASSERT_NE(point, EmSamplerMemoryPool::kNone);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool withDepth = std::string(c.technique) == "COPY_COLOR_DEPTH_SRT";
    const uint32_t source = Create({0, 0, 0, static_cast<uint32_t>(c.sourceW), static_cast<uint32_t>(c.sourceH), {}});
    const uint32_t target = Create({0, 0, 0, static_cast<uint32_t>(c.targetW), static_cast<uint32_t>(c.targetH), {}});
    const uint32_t depth =
        withDepth ? Create({2, 7, 0, static_cast<uint32_t>(c.targetW), static_cast<uint32_t>(c.targetH), {}}) : 0;
    const std::vector<uint8_t> image = SourceImage(c.sourceW, c.sourceH);
    Fill(source, image, c.sourceW);
    const Qo::StandIn::ExecutionCounters before = Qo::StandIn::GetExecutionCounters();

    device->BeginCommandBuffer();
    Target(target, depth, c.targetW, c.targetH);
    device->ClearBuffer(withDepth ? 0x1F : 0x0F, kClearArgb, 0.5f, 0);
    device->SetCullMode(0);
    device->SetZBufferState(withDepth ? 1 : 0, withDepth ? 1 : 0);
    device->SetZTestFunc(8);
    EmCanvasPortfolio::GetInstance()->SetTexture(draw, 0, source);
    pool->SetSampler(draw, Qo::GE::kPixelStage, 0, c.linear ? linear : point);
    Rectangle(c.technique, c.x, c.y, c.w, c.h);
    Play();

    const Qo::StandIn::ExecutionCounters after = Qo::StandIn::GetExecutionCounters();
    EXPECT_EQ(after.shadedDraws, before.shadedDraws + 1);
    EXPECT_EQ(after.unshadedDraws, before.unshadedDraws);
    const std::vector<uint8_t> pixels = Pixels(target);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(c.targetW) * c.targetH * 4);
    std::vector<uint8_t> reference(pixels.size());
    int wrong = 0;
    for (int y = 0; y < c.targetH; ++y) {
      for (int x = 0; x < c.targetW; ++x) {
        const float px = x + 0.5f, py = y + 0.5f;
        const bool inside = px > c.x && px < c.x + c.w && py > c.y && py < c.y + c.h;
        for (int ch = 0; ch < 4; ++ch) {
          const size_t at = (static_cast<size_t>(y) * c.targetW + x) * 4 + ch;
          const float expected = inside ? SampleReference(image, c.sourceW, c.sourceH, (px - c.x) / c.w,
                                                          (py - c.y) / c.h, ch, c.linear)
                                        : ((kClearTexel >> (8 * ch)) & 0xFF) / 255.0f;
          reference[at] = static_cast<uint8_t>(std::lround(expected * 255.0f));
          if (std::fabs(pixels[at] / 255.0f - expected) > 1.01f / 255.0f && wrong++ < 8) {
            ADD_FAILURE() << "pixel " << x << "," << y << " channel " << ch << ": " << int{pixels[at]}
                          << " expected " << expected * 255.0f;
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    testimage::WritePng(std::string("copy_") + c.name, pixels, static_cast<uint32_t>(c.targetW),
                        static_cast<uint32_t>(c.targetH), 16);
    testimage::WritePng(std::string("copy_") + c.name + "_reference", reference, static_cast<uint32_t>(c.targetW),
                        static_cast<uint32_t>(c.targetH), 16);
    if (withDepth) {
      const std::vector<uint8_t> depthTexels = Pixels(depth);
      for (int y = 0; y < c.targetH; ++y) {
        for (int x = 0; x < c.targetW; ++x) {
          EXPECT_NEAR((Texel(depthTexels, c.targetW, x, y) & 0xFFFFFF) / 16777215.0, 0.5, 1e-6) << x << "," << y;
        }
      }
    }
  }
}

// The copies keep the draw's colour mask (bit 0 red ... bit 3 alpha), and only the two copies the
// frame draws are shaded: another copy name (one the frame does not draw yet) stays unshaded and
// leaves the pixels as they were.
TEST_F(CopyTechniqueTest, CopiesHonourMasksAndNeedTheirName) {
  const uint32_t source = Create({0, 0, 0, 4, 4, {}});
  const std::vector<uint8_t> image = SourceImage(4, 4);
  Fill(source, image, 4);
  struct Case {
    const char* name;
    const char* technique;
    uint32_t colourMask;
    bool shaded;
  };
  const Case cases[] = {
      {"red_and_alpha_only", "COPY_COLOR_SRT", 0x9, true},
      {"nothing_written", "COPY_COLOR_DEPTH_SRT", 0x0, true},
      {"other_copy_name", "COPY_COLOR_SRT_PT", 0xF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t target = Create({0, 0, 0, 4, 4, {}});
    const Qo::StandIn::ExecutionCounters before = Qo::StandIn::GetExecutionCounters();
    device->BeginCommandBuffer();
    Target(target, 0, 4, 4);
    device->ClearBuffer(0x0F, kClearArgb, 1.0f, 0);
    device->SetCullMode(0);
    device->SetZBufferState(0, 0);
    device->SetColorBufferMask(c.colourMask);
    EmCanvasPortfolio::GetInstance()->SetTexture(draw, 0, source);
    Rectangle(c.technique, 0, 0, 4, 4);
    device->SetColorBufferMask(0xF);
    Play();
    const Qo::StandIn::ExecutionCounters after = Qo::StandIn::GetExecutionCounters();
    EXPECT_EQ(after.shadedDraws - before.shadedDraws, c.shaded ? 1u : 0u);
    const std::vector<uint8_t> pixels = Pixels(target);
    for (size_t i = 0; i < pixels.size(); ++i) {
      const int ch = static_cast<int>(i % 4);
      const bool written = c.shaded && ((c.colourMask >> ch) & 1) != 0;
      const uint8_t expected = written ? image[i] : static_cast<uint8_t>((kClearTexel >> (8 * ch)) & 0xFF);
      ASSERT_EQ(int{pixels[i]}, int{expected}) << "byte " << i;
    }
  }
}

}  // namespace

}  // namespace copy_technique_test
