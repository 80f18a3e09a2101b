// The indexed, instanced draw from pooled vertex and index buffers: what it copies into the log,
// what the simulator reports of it, what it refuses, and the pixels it makes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DeviceFixture.h"
#include "DeviceReadBack.h"
#include "TestImage.h"
#include "d3d11sw.h"
#include "qocore/Canvas.h"
#include "qocore/Compute.h"
#include "qocore/Engine.h"
#include "qocore/Technique.h"
#include "qocore/testing/Simulator.h"
#include "qoprograms/EnginePrograms.h"

namespace indexed_instanced_draw_test {

namespace {

using Qo::Eva::EmIndexBufferMemoryPool;
using Qo::Eva::EmVertexBufferMemoryPool;
using Qo::Eva::Opcode;

constexpr int32_t kVertexColour = 50;  // generic vertex-colour technique
constexpr int32_t kColourDeclaration = 1;
constexpr uint32_t kNone = 0xFFFFFFFFu;

struct ColourVertex {
  float x, y, z;
  uint32_t colour;  // alpha << 24 | red << 16 | green << 8 | blue
};

constexpr uint32_t kQuadColour = 0x40102008u;
// Two vertices the draw must not read, then a quad over pixels x 2..5, y 1..6 of an 8 x 8 target.
const ColourVertex kVertices[6] = {{0, 0, 0, 0xFFFFFFFFu}, {8, 8, 0, 0xFFFFFFFFu}, {2, 1, 0, kQuadColour},
                                   {2, 7, 0, kQuadColour}, {6, 1, 0, kQuadColour}, {6, 7, 0, kQuadColour}};
// Two indices before the quad's six and one after, so that the draw starts at index 2 with base 2.
const uint16_t kIndices[9] = {5, 5, 0, 1, 2, 2, 1, 3, 7};

struct IndexedInstancedDrawTest : qotest::DeviceFixture {
  void SetUp() override {
    qotest::DeviceFixture::SetUp();
    if (HasFatalFailure()) return;
    vb = EmVertexBufferMemoryPool::GetInstance()->CreateAddVB(kVertices, 6, sizeof(ColourVertex), 0);
    ib = EmIndexBufferMemoryPool::GetInstance()->CreateAddIB(kIndices, 9, 0, 0);
    ASSERT_NE(vb, kNone);
    ASSERT_NE(ib, kNone);
    device->BeginCommandBuffer();
  }
  void TearDown() override {
    EmVertexBufferMemoryPool::GetInstance()->SafeRemove(vb);
    EmIndexBufferMemoryPool::GetInstance()->SafeRemove(ib);
    qotest::DeviceFixture::TearDown();
  }
  void Bind() {
    ASSERT_EQ(EmVertexBufferMemoryPool::GetInstance()->SetVertexBuffer(draw, vb), 0);
    ASSERT_EQ(EmIndexBufferMemoryPool::GetInstance()->SetIndexBuffer(draw, ib), 0);
  }
  size_t Draws() const {
    size_t n = 0;
    for (const auto& entry : Log()) n += entry.opcode == Opcode::DrawIndexedInstancedPrimitive;
    return n;
  }

  uint32_t vb = kNone, ib = kNone;
};

TEST_F(IndexedInstancedDrawTest, BothArgumentOrdersOfThePoolsKeepTheSameBytes) {
  std::vector<uint8_t> fromNew, fromOld;
  uint32_t unit = 0;
  ASSERT_TRUE(EmVertexBufferMemoryPool::GetInstance()->GetData(vb, unit, fromNew));
  EXPECT_EQ(unit, sizeof(ColourVertex));
  uint32_t old = EmVertexBufferMemoryPool::GetInstance()->CreateAddVB(6, sizeof(ColourVertex), kVertices, 0, 0);
  ASSERT_TRUE(EmVertexBufferMemoryPool::GetInstance()->GetData(old, unit, fromOld));
  EXPECT_EQ(fromNew, fromOld);
  EXPECT_EQ(0, std::memcmp(fromNew.data(), kVertices, sizeof kVertices));
  EmVertexBufferMemoryPool::GetInstance()->SafeRemove(old);

  const uint32_t wide[3] = {7, 8, 9};
  uint32_t wideIb = EmIndexBufferMemoryPool::GetInstance()->CreateAddIB(wide, 3, 1, 0);
  ASSERT_TRUE(EmIndexBufferMemoryPool::GetInstance()->GetData(wideIb, unit, fromNew));
  EXPECT_EQ(unit, 4u);
  EXPECT_EQ(fromNew.size(), sizeof wide);
  EmIndexBufferMemoryPool::GetInstance()->SafeRemove(wideIb);
  // Bad element types and empty sources make nothing.
  EXPECT_EQ(EmIndexBufferMemoryPool::GetInstance()->CreateAddIB(wide, 3, 2, 0), kNone);
  EXPECT_EQ(EmIndexBufferMemoryPool::GetInstance()->CreateAddIB(nullptr, 3, 0, 0), kNone);
  EXPECT_EQ(EmVertexBufferMemoryPool::GetInstance()->CreateAddVB(kVertices, 0, 16, 0), kNone);
}

// The entry holds the index width and stride, the six indices read from index 2 on, and the four
// vertices they name (2 to 5) and no others; the simulator's event carries the instance count and
// the two buffers.
TEST_F(IndexedInstancedDrawTest, RecordsTheIndicesAndVerticesItReads) {
  Bind();
  device->DrawIndexedInstancedPrimitive(4, 6, 2, 3, 2, 2);
  ASSERT_EQ(Draws(), 1u);
  const Qo::Eva::CommandEntry& entry = Log().back();
  EXPECT_EQ(entry.intCount, 6);
  EXPECT_EQ((std::vector<int64_t>(entry.i.begin(), entry.i.end())), (std::vector<int64_t>{4, 6, 2, 3, 2, 2}));
  std::vector<std::byte> expected(8 + 6 * 2 + 4 * sizeof(ColourVertex));
  const uint32_t header[2] = {2, sizeof(ColourVertex)};
  std::memcpy(expected.data(), header, 8);
  std::memcpy(expected.data() + 8, kIndices + 2, 12);
  std::memcpy(expected.data() + 20, kVertices + 2, 4 * sizeof(ColourVertex));
  EXPECT_EQ(entry.data, expected);

  const auto events = Qo::StandIn::SimulateFrame(0, Qo::StandIn::GetCurrentFrame(0));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Qo::StandIn::SimEventKind::Draw);
  EXPECT_EQ(events[0].instances, 3);
  EXPECT_EQ(events[0].state.render.vertexBuffer, vb);
  EXPECT_EQ(events[0].state.render.indexBuffer, ib);
}

// Each bad call is refused and records nothing.
TEST_F(IndexedInstancedDrawTest, RefusesDrawsItCannotRead) {
  struct Case {
    const char* what;
    bool bindVertices, bindIndices;
    int32_t type, indexCount, primitives, instances, start, base;
  };
  const Case cases[] = {
      {"no vertex buffer", false, true, 4, 6, 2, 1, 2, 2},
      {"no index buffer", true, false, 4, 6, 2, 1, 2, 2},
      {"indices past the buffer", true, true, 4, 9, 3, 1, 2, 2},
      {"negative start", true, true, 4, 6, 2, 1, -1, 2},
      {"vertex past the buffer", true, true, 4, 6, 2, 1, 2, 3},
      {"vertex before the buffer", true, true, 4, 6, 2, 1, 2, -1},
      {"index 7 names no vertex", true, true, 4, 3, 1, 1, 6, 0},
      {"no instances", true, true, 4, 6, 2, 0, 2, 2},
      {"count does not match the primitives", true, true, 4, 6, 3, 1, 2, 2},
      {"type 0", true, true, 0, 6, 2, 1, 2, 2},
      {"type 7", true, true, 7, 6, 2, 1, 2, 2},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Qo::StandIn::ResetDrawContexts(3));
    draw = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
    device = draw->GetGDC();
    device->BeginCommandBuffer();
    if (c.bindVertices) EmVertexBufferMemoryPool::GetInstance()->SetVertexBuffer(draw, vb);
    if (c.bindIndices) EmIndexBufferMemoryPool::GetInstance()->SetIndexBuffer(draw, ib);
    const uint64_t refusedBefore = Refused();
    device->DrawIndexedInstancedPrimitive(c.type, c.indexCount, c.primitives, c.instances, c.start, c.base);
    EXPECT_EQ(Draws(), 0u) << c.what;
    EXPECT_EQ(Refused(), refusedBefore + 1) << c.what;
  }
  // A buffer removed after it was bound is gone for the draw as well.
  uint32_t doomed = EmVertexBufferMemoryPool::GetInstance()->CreateAddVB(kVertices, 6, sizeof(ColourVertex), 0);
  Bind();
  ASSERT_EQ(EmVertexBufferMemoryPool::GetInstance()->SetVertexBuffer(draw, doomed), 0);
  EmVertexBufferMemoryPool::GetInstance()->SafeRemove(doomed);
  const uint64_t refusedBefore = Refused();
  device->DrawIndexedInstancedPrimitive(4, 6, 2, 1, 2, 2);
  EXPECT_EQ(Draws(), 0u);
  EXPECT_EQ(Refused(), refusedBefore + 1);
}

// Three additive instances of the quad with the vertex-colour program: the quad's pixels hold
// three times its colour, the rest the clear colour, as the CPU reckons it.
TEST_F(IndexedInstancedDrawTest, PlaysBackEveryInstanceOnTheDevice) {
  ASSERT_TRUE(qoprograms::RegisterEnginePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
  ASSERT_TRUE(Qo::GE::Engine::GetInstance()->AttachNativeDevice(d3dDevice, d3dContext));
  constexpr int kSize = 8;
  const uint32_t target = Create({0, 0, 0, kSize, kSize, {}});
  Qo::Eva::EmCanvasPortfolio::GetInstance()->SetRenderTarget(draw, 0, target);
  Qo::Eva::EmCanvasPortfolio::GetInstance()->SetDepthStencil(draw, 0);
  device->SetViewport({0, 0, kSize, kSize, 0.0f, 1.0f});
  const float rows[16] = {2.0f / kSize, 0, 0, -1, 0, -2.0f / kSize, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
  device->SetVertexShaderConstantF(0, rows, 4);
  device->ClearBuffer(0x0F, 0x00000000u, 1.0f, 0);
  device->SetZBufferState(0, 0);
  device->SetCullMode(0);
  device->SetBlendState(0, 0x01210121u);  // one + one
  ASSERT_EQ(Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(draw, kVertexColour), 0);
  ASSERT_EQ(Qo::Eva::EmVsDeclContainer::GetInstance()->ApplyVertexDeclaration(draw, kColourDeclaration, -1), 0);
  Bind();
  const auto before = Qo::StandIn::GetExecutionCounters();
  device->DrawIndexedInstancedPrimitive(4, 6, 2, 3, 2, 2);
  device->EndCommandBuffer();
  Qo::GE::Engine::GetInstance()->Playback();
  const auto after = Qo::StandIn::GetExecutionCounters();
  EXPECT_EQ(after.shadedDraws - before.shadedDraws, 1u);

  const std::vector<uint8_t> texels =
      qotest::ReadBack(d3dContext, Qo::Eva::EmCanvasPortfolio::GetInstance()->GetCanvas(target)->GetTexture());
  ASSERT_EQ(texels.size(), size_t{kSize * kSize * 4});
  testimage::WritePng("indexed_instanced_quad", texels.data(), kSize, kSize, 16);
  // Bytes of a texel: red, green, blue, alpha.
  const uint8_t quad[4] = {0x10 * 3, 0x20 * 3, 0x08 * 3, 0x40 * 3};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const bool inside = x >= 2 && x < 6 && y >= 1 && y < 7;
      for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(texels[(y * kSize + x) * 4 + c], inside ? quad[c] : 0) << x << "," << y << " channel " << c;
      }
    }
  }
}

}  // namespace

}  // namespace indexed_instanced_draw_test
