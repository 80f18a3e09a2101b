// Objects over a mesh: one indexed draw per material with the material's callbacks around it,
// the depth-only technique when a material names none, compiled (placed) objects, refusals; and
// the draw context's engine words and the device context's stencil getters the drawing code reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "DeviceReadBack.h"
#include "d3d11sw.h"
#include "qocore/Canvas.h"
#include "qocore/DrawUtil.h"
#include "qocore/Engine.h"
#include "qocore/Material.h"
#include "qocore/Object.h"
#include "qocore/Technique.h"
#include "qocore/testing/Simulator.h"
#include "qoprograms/EnginePrograms.h"

namespace object_draw_test {

namespace {

using namespace Qo::Eva;

// Writes "<name>:<state>@<log size>" into a shared journal when called back.
struct JournalFunctor : IEmMaterialCallbackFunctor {
  JournalFunctor(std::string n, std::vector<std::string>& j) : name(std::move(n)), journal(j) {}
  void Callback(EmDrawContext* context, uint8_t state) override {
    journal.push_back(name + ":" + std::to_string(state) + "@" +
                      std::to_string(Qo::StandIn::GetCommandLog(context->GetIndex()).size()));
  }
  std::string name;
  std::vector<std::string>& journal;
};

// A square of two triangles (indices 0..5) and one more triangle (indices 6..8).
const std::vector<std::array<float, 3>> kPositions = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {2, 2, 0}};
const std::vector<uint16_t> kIndices = {0, 1, 2, 2, 1, 3, 1, 4, 3};

std::vector<const CommandEntry*> Entries(Opcode opcode) {
  std::vector<const CommandEntry*> found;
  for (const CommandEntry& entry : Qo::StandIn::GetCommandLog(0)) {
    if (entry.opcode == opcode) found.push_back(&entry);
  }
  return found;
}

using ObjectDrawTest = qotest::EngineFixture;

// Two materials, each drawn once over its own range: callbacks 0 and 1 (in registration order)
// before the material's draw, 2 and 3 after, all given the mode's low byte; a named technique
// for the first material, the depth-only technique for the second, which names none.
TEST_F(ObjectDrawTest, DrawsEachMaterialWithItsCallbacksAround) {
  EmMaterialContainer materials({{"decal", "SOME_NAMED_TECH", {}}, {"plain", "", {}}});
  std::vector<std::string> journal;
  JournalFunctor a0("a0", journal), b0("b0", journal), a1("a1", journal), a2("a2", journal), a3("a3", journal);
  EmMaterial* first = materials.GetMaterial(0);
  ASSERT_EQ(first->RegisterCallback(3, &a3), 0);
  ASSERT_EQ(first->RegisterCallback(2, &a2), 0);
  ASSERT_EQ(first->RegisterCallback(1, &a1), 0);
  ASSERT_EQ(first->RegisterCallback(0, &a0), 0);
  ASSERT_EQ(first->RegisterCallback(0, &b0), 0);
  JournalFunctor c0("c0", journal), c3("c3", journal);
  ASSERT_EQ(materials.GetMaterial(1)->RegisterCallback(0, &c0), 0);
  ASSERT_EQ(materials.GetMaterial(1)->RegisterCallback(3, &c3), 0);
  EmObject object({kPositions, kIndices, &materials, {{0, 6}, {6, 3}}});
  ASSERT_TRUE(object.IsValid());

  object.Draw(draw, 0x1A7);  // state byte 0xA7
  const auto draws = Entries(Opcode::DrawIndexedInstancedPrimitive);
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ((std::vector<int64_t>(draws[0]->i.begin(), draws[0]->i.end())), (std::vector<int64_t>{4, 6, 2, 1, 0, 0}));
  EXPECT_EQ((std::vector<int64_t>(draws[1]->i.begin(), draws[1]->i.end())), (std::vector<int64_t>{4, 3, 1, 1, 6, 0}));
  const auto techniques = Entries(Opcode::ApplyTechnique);
  ASSERT_EQ(techniques.size(), 2u);
  EXPECT_EQ(techniques[0]->i[0], EmTechniqueContainer::GetInstance()->GetIndex("SOME_NAMED_TECH"));
  EXPECT_EQ(techniques[1]->i[0], EmObject::kDefaultTechnique);
  for (const CommandEntry* declaration : Entries(Opcode::ApplyVertexDeclaration)) {
    EXPECT_EQ(declaration->i[0], EmObject::kPositionDeclaration);
  }

  // Where in the log each callback ran: before or after its material's draw.
  auto at = [&](const CommandEntry* entry) {
    const auto& log = Qo::StandIn::GetCommandLog(0);
    for (size_t k = 0; k < log.size(); ++k) {
      if (&log[k] == entry) return k;
    }
    return log.size();
  };
  const size_t firstDraw = at(draws[0]), secondDraw = at(draws[1]);
  const std::vector<std::string> expected = {
      "a0:167@0",
      "b0:167@0",
      "a1:167@0",
      "a2:167@" + std::to_string(firstDraw + 1),
      "a3:167@" + std::to_string(firstDraw + 1),
      "c0:167@" + std::to_string(firstDraw + 1),
      "c3:167@" + std::to_string(secondDraw + 1),
  };
  EXPECT_EQ(journal, expected);
}

// A description the object cannot draw makes an object that refuses every draw; so does a
// compiled object of another object.
TEST_F(ObjectDrawTest, RefusesWhatItCannotDraw) {
  EmMaterialContainer two({{"a", "", {}}, {"b", "", {}}});
  struct Case {
    const char* what;
    EmObjectDesc desc;
  };
  const Case cases[] = {
      {"no positions", {{}, kIndices, nullptr, {}}},
      {"no indices", {kPositions, {}, nullptr, {}}},
      {"not whole triangles", {kPositions, {0, 1, 2, 3}, nullptr, {}}},
      {"index past the positions", {kPositions, {0, 1, 5}, nullptr, {}}},
      {"one range for two materials", {kPositions, kIndices, &two, {{0, 9}}}},
      {"range past the indices", {kPositions, kIndices, &two, {{0, 6}, {6, 6}}}},
      {"empty range", {kPositions, kIndices, &two, {{0, 6}, {6, 0}}}},
      {"range not whole triangles", {kPositions, kIndices, &two, {{0, 4}, {4, 5}}}},
  };
  for (const Case& c : cases) {
    EmObject object(c.desc);
    EXPECT_FALSE(object.IsValid()) << c.what;
    const uint64_t refused = Refused();
    const size_t logged = Log().size();
    object.Draw(draw, 0);
    EXPECT_EQ(Refused(), refused + 1) << c.what;
    EXPECT_EQ(Log().size(), logged) << c.what;
  }

  EmObject mine({kPositions, kIndices, nullptr, {}}), other({kPositions, kIndices, nullptr, {}});
  EmObjectCompiled otherPlaced(other, EmMatrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}});
  const uint64_t refused = Refused();
  mine.DrawCompiled(draw, &otherPlaced, 0);
  mine.DrawCompiled(draw, nullptr, 0);
  EXPECT_EQ(Refused(), refused + 2);
  EXPECT_TRUE(Entries(Opcode::DrawIndexedInstancedPrimitive).empty());
  mine.Draw(nullptr, 0);  // no context: nothing happens
}

// The engine words of a draw context: mode bits set and cleared (0x40 is the stencil-object mode
// either way it is switched), the two state words (another index refused) and the draw mode,
// each recorded; the device context answers the stencil test and operations last set.
TEST_F(ObjectDrawTest, EngineWordsAndStencilGettersFollowTheSetters) {
  draw->SetModeBits(0x1 | 0x400, 1);
  draw->SetModeBits(0x40, 1);
  EXPECT_EQ(draw->GetModeBits(), 0x441u);
  EXPECT_EQ(draw->GetStateShadow().stencilObjectModeEnable, 1);
  draw->SetStencilObjectModeEnable(0);
  EXPECT_EQ(draw->GetModeBits(), 0x401u);
  draw->SetStencilObjectModeEnable(1);
  draw->SetModeBits(0x401, 0);
  EXPECT_EQ(draw->GetModeBits(), 0x40u);
  draw->SetModeBits(0x40, 0);
  EXPECT_EQ(draw->GetStateShadow().stencilObjectModeEnable, 0);

  draw->SetStateWord(0, 0x123456789ABCDEF0ull);
  draw->SetStateWord(1, 7);
  const uint64_t refused = Refused();
  draw->SetStateWord(2, 9);
  draw->SetStateWord(-1, 9);
  EXPECT_EQ(Refused(), refused + 2);
  EXPECT_EQ(draw->GetStateWord(0), 0x123456789ABCDEF0ull);
  EXPECT_EQ(draw->GetStateWord(1), 7u);
  EXPECT_EQ(draw->GetStateWord(2), 0u);
  draw->SetDrawMode(5);
  EXPECT_EQ(draw->GetDrawMode(), 5);
  ASSERT_EQ(Entries(Opcode::SetModeBits).size(), 4u);
  ASSERT_EQ(Entries(Opcode::SetStateWord).size(), 2u);
  EXPECT_EQ(static_cast<uint64_t>(Entries(Opcode::SetStateWord)[0]->i[1]), 0x123456789ABCDEF0ull);
  ASSERT_EQ(Entries(Opcode::SetDrawMode).size(), 1u);

  device->SetStencilTestFunc(128, 6, 128, 127);
  device->SetStencilOperation(1, 2, 7);
  int32_t reference = 0;
  EmCmpType comparison = 0;
  uint32_t maskA = 0, maskB = 0;
  device->GetStencilTestFunc(reference, comparison, maskA, maskB);
  EXPECT_EQ(reference, 128);
  EXPECT_EQ(comparison, 6);
  EXPECT_EQ(maskA, 128u);
  EXPECT_EQ(maskB, 127u);
  EmStencilOp fail = 0, depthFail = 0, pass = 0;
  device->GetStencilOperation(fail, depthFail, pass);
  EXPECT_EQ(fail, 1);
  EXPECT_EQ(depthFail, 2);
  EXPECT_EQ(pass, 7);
}

// Without a material the object draws with the depth-only program: its triangles' depth lands in
// the depth buffer, the colour target stays as cleared. The compiled object draws its placed
// positions (moved 4 pixels right, 2 down and 0.25 deeper).
using ObjectDeviceTest = qotest::DeviceFixture;

TEST_F(ObjectDeviceTest, DrawsDepthOnTheDeviceAndCompiledObjectsArePlaced) {
  ASSERT_TRUE(qoprograms::RegisterEnginePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
  ASSERT_TRUE(Qo::GE::Engine::GetInstance()->AttachNativeDevice(d3dDevice, d3dContext));
  constexpr int kSize = 8;
  const uint32_t colour = Create({0, 0, 0, kSize, kSize, {}});
  const uint32_t depth = Create({2, 7, 0, kSize, kSize, {}});
  EmCanvasPortfolio* canvases = EmCanvasPortfolio::GetInstance();
  device->BeginCommandBuffer();
  canvases->SetRenderTarget(draw, 0, colour);
  canvases->SetDepthStencil(draw, depth);
  device->SetViewport({0, 0, kSize, kSize, 0.0f, 1.0f});
  const float rows[16] = {2.0f / kSize, 0, 0, -1, 0, -2.0f / kSize, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
  device->SetVertexShaderConstantF(0, rows, 4);
  device->ClearBuffer(0x31, 0x11223344u, 1.0f, 0);
  device->SetCullMode(0);
  // Pixels x 1..2, y 1..4 at depth 0.25.
  EmObject object({{{1, 1, 0.25f}, {1, 5, 0.25f}, {3, 1, 0.25f}, {3, 5, 0.25f}}, {0, 1, 2, 2, 1, 3}, nullptr, {}});
  EmObjectCompiled placed(object, EmMatrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {4, 2, 0.25f, 1}}});
  object.Draw(draw, 0);
  object.DrawCompiled(draw, &placed, 0);
  device->EndCommandBuffer();
  const auto before = Qo::StandIn::GetExecutionCounters();
  Qo::GE::Engine::GetInstance()->Playback();
  EXPECT_EQ(Qo::StandIn::GetExecutionCounters().shadedDraws - before.shadedDraws, 2u);

  const std::vector<uint8_t> depthTexels = qotest::ReadBack(d3dContext, canvases->GetCanvas(depth)->GetTexture());
  const std::vector<uint8_t> colourTexels = qotest::ReadBack(d3dContext, canvases->GetCanvas(colour)->GetTexture());
  ASSERT_EQ(depthTexels.size(), size_t{kSize * kSize * 4});
  ASSERT_EQ(colourTexels.size(), size_t{kSize * kSize * 4});
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      float expected = 1.0f;
      if (x >= 1 && x < 3 && y >= 1 && y < 5) expected = 0.25f;
      if (x >= 5 && x < 7 && y >= 3 && y < 7) expected = 0.5f;
      const uint32_t texel = qotest::Texel(depthTexels, kSize, x, y);
      EXPECT_NEAR(static_cast<float>(texel & 0xFFFFFFu) / 16777215.0f, expected, 1e-6f) << x << "," << y;
      EXPECT_EQ(texel >> 24, 0u) << x << "," << y;
      // Bytes red, green, blue, alpha of the packed 0x11223344 (alpha 0x11).
      EXPECT_EQ(qotest::Texel(colourTexels, kSize, x, y), 0x11443322u) << x << "," << y;
    }
  }
}

}  // namespace

}  // namespace object_draw_test
