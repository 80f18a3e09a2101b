/*
 * Checks how techniques and vertex declarations are found by index or name and how applying them
 * reaches a draw context. An accepted call returns 0, updates the context's state shadow and adds
 * one command to the log; a refused one returns -1 and leaves both alone. The exact log sizes and
 * refusal counts rely on the fixture handing each test a context with an empty log and a counter
 * at zero.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineFixture.h"
#include "qocore/DrawUtil.h"
#include "qocore/Technique.h"

namespace {

using Qo::Eva::EmGenericProgram;
using Qo::Eva::EmTechniqueContainer;
using Qo::Eva::EmVsDeclContainer;
using Qo::Eva::Opcode;

using TechniqueTest = qotest::EngineFixture;

// The frame applies 5, 13, 22, 50 and 52 without looking them up; they must be the generic
// programs (13 the engine's fill without one) and never be handed out for a name.
TEST_F(TechniqueTest, FixedIndicesHoldTheGenericTechniques) {
  EmTechniqueContainer* container = EmTechniqueContainer::GetInstance();
  const struct {
    int32_t index;
    EmGenericProgram program;
  } cases[] = {{1, EmGenericProgram::ConstantColour},
               {5, EmGenericProgram::DepthOnly},
               {13, EmGenericProgram::None},
               {22, EmGenericProgram::CopyStage0},
               {50, EmGenericProgram::VertexColour},
               {52, EmGenericProgram::CopyStage0}};
  for (const auto& c : cases) {
    EXPECT_EQ(container->GetProgram(c.index), c.program) << c.index;
    ASSERT_NE(container->GetName(c.index), nullptr);
    // The round trip also proves that 22 and 52 have different names although both stand for the
    // same generic program.
    EXPECT_EQ(container->GetIndex(container->GetName(c.index)), c.index);
  }
  // 6 lies between the fixed indices 5 and 13, so a range check alone would wrongly accept it.
  EXPECT_FALSE(container->IsValidIndex(6));
  EXPECT_EQ(container->GetName(6), nullptr);
}

TEST_F(TechniqueTest, NamesResolveOnceToTheirOwnIndices) {
  EmTechniqueContainer* container = EmTechniqueContainer::GetInstance();
  const std::vector<std::string> names = {"EdgeDetectLap", "DepthToDepth", "COPY_COLOR_SRT", "GI_Blue"};
  std::vector<int32_t> indices;
  for (const std::string& name : names) {
    // The first lookup of an unknown name gives it an index of its own; the loop after this one
    // repeats the lookups and must get the same indices back.
    const int32_t index = container->GetIndex(name.c_str());
    EXPECT_GE(index, EmTechniqueContainer::kFirstNamedIndex) << name;
    EXPECT_STREQ(container->GetName(index), name.c_str());
    // Having an index does not mean having a generic program.
    EXPECT_EQ(container->GetProgram(index), EmGenericProgram::None);
    for (int32_t earlier : indices) EXPECT_NE(index, earlier) << name;
    indices.push_back(index);
  }
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(container->GetIndex(names[i].c_str()), indices[i]);
  // Null and empty names get -1 and are not registered.
  EXPECT_EQ(container->GetIndex(nullptr), -1);
  EXPECT_EQ(container->GetIndex(""), -1);
}

TEST_F(TechniqueTest, ApplyingSetsTheContextsTechniqueAndDeclaration) {
  EmTechniqueContainer* techniques = EmTechniqueContainer::GetInstance();
  EmVsDeclContainer* declarations = EmVsDeclContainer::GetInstance();
  EXPECT_EQ(techniques->ApplyTechnique(draw, 52), 0);
  EXPECT_EQ(declarations->ApplyVertexDeclaration(draw, 2, -1), 0);
  EXPECT_EQ(device->GetStateShadow().technique, 52);
  EXPECT_EQ(device->GetStateShadow().vertexDeclaration, 2);
  // Exactly one command per call, in call order.
  ASSERT_EQ(Log().size(), 2u);
  EXPECT_EQ(Log()[0].opcode, Opcode::ApplyTechnique);
  EXPECT_EQ(Log()[0].i[0], 52);
  EXPECT_EQ(Log()[1].opcode, Opcode::ApplyVertexDeclaration);
  EXPECT_EQ(Log()[1].i[0], 2);
  EXPECT_EQ(Log()[1].i[1], -1);

  // A draw takes the declaration in force into its record.
  const float vertices[4 * 5] = {};
  // Four vertices of five floats, 20 bytes each, which is the stride of declaration 2.
  device->DrawPrimitiveDirect(5, 2, vertices, 20);
  EXPECT_EQ(Log().back().i[3], 2);
}

TEST_F(TechniqueTest, UnknownIndicesAndNullContextsAreRefused) {
  EmTechniqueContainer* techniques = EmTechniqueContainer::GetInstance();
  EmVsDeclContainer* declarations = EmVsDeclContainer::GetInstance();
  EXPECT_EQ(techniques->ApplyTechnique(draw, -1), -1);
  EXPECT_EQ(techniques->ApplyTechnique(draw, 6), -1);
  // The first index past the end, next to a negative one and a gap inside the range.
  EXPECT_EQ(techniques->ApplyTechnique(draw, EmTechniqueContainer::kMaxTechniques), -1);
  EXPECT_EQ(techniques->ApplyTechnique(nullptr, 5), -1);
  EXPECT_EQ(declarations->ApplyVertexDeclaration(draw, 3, -1), -1);
  EXPECT_EQ(declarations->ApplyVertexDeclaration(nullptr, 2, -1), -1);
  EXPECT_TRUE(Log().empty());
  // The counted calls are techniques -1, 6 and kMaxTechniques and declaration 3.
  EXPECT_EQ(Refused(), 4u);  // a null context has no counter to count on
  // -1 stands for nothing applied yet, so none of the refused calls left a trace.
  EXPECT_EQ(device->GetStateShadow().technique, -1);
  EXPECT_EQ(device->GetStateShadow().vertexDeclaration, -1);
}

TEST_F(TechniqueTest, LayoutsOfTheRectangleDeclarations) {
  const struct {
    int32_t declaration;
    uint32_t stride;
    int32_t colour, texCoord;
  } cases[] = {{0, 12, -1, -1}, {1, 16, 12, -1}, {2, 20, -1, 12}, {4, 24, 12, 16}, {7, 28, -1, 12}, {13, 32, -1, 24}};
  for (const auto& c : cases) {
    const Qo::Eva::EmVertexLayout* layout = EmVsDeclContainer::GetLayout(c.declaration);
    ASSERT_NE(layout, nullptr) << c.declaration;
    EXPECT_EQ(layout->stride, c.stride);
    EXPECT_EQ(layout->colourOffset, c.colour);
    EXPECT_EQ(layout->texCoordOffset, c.texCoord);
  }
}

TEST_F(TechniqueTest, InstancedDeclarationsAreBuiltFromKnownDeclarationsOnly) {
  EmVsDeclContainer* declarations = EmVsDeclContainer::GetInstance();
  std::vector<Qo::Eva::EmInstancedVertexDeclDesign> designs(1);
  // The first number names a vertex declaration; 13 is one of those with a known layout.
  designs[0].elements.push_back({13, 0, 1});
  designs[0].flags = 0;
  EXPECT_EQ(declarations->BuildInstancedVertexDeclarations(designs), 0);
  EXPECT_EQ(declarations->GetInstancedDeclarationCount(), 1u);

  std::vector<Qo::Eva::EmInstancedVertexDeclDesign> bad(2);
  bad[0].elements.push_back({2, 0, 0});
  // 99 is unknown. The design before it is good, yet the whole batch must fail without adding to
  // the count.
  bad[1].elements.push_back({99, 1, 1});
  EXPECT_LT(declarations->BuildInstancedVertexDeclarations(bad), 0);
  // A design without elements is refused too.
  std::vector<Qo::Eva::EmInstancedVertexDeclDesign> empty(1);
  EXPECT_LT(declarations->BuildInstancedVertexDeclarations(empty), 0);
  EXPECT_EQ(declarations->GetInstancedDeclarationCount(), 1u);
}

TEST_F(TechniqueTest, DrawUtilitiesRecordTheirScreenAndShader) {
  Qo::Eva::EmDrawUtil::SetScreenSize(draw, 1920, 1080);
  Qo::Eva::EmDrawUtil::SetShader(draw, 2);
  // Neither the zero width nor the negative shader may disturb the values set above; both add to
  // the refusal count, while the null context has nowhere to count.
  Qo::Eva::EmDrawUtil::SetScreenSize(draw, 0, 1080);
  Qo::Eva::EmDrawUtil::SetShader(draw, -1);
  Qo::Eva::EmDrawUtil::SetShader(nullptr, 1);
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(Qo::Eva::EmDrawUtil::GetScreenSize(draw, width, height));
  EXPECT_EQ(width, 1920u);
  EXPECT_EQ(height, 1080u);
  // Two commands for five calls: the refused ones are not recorded.
  ASSERT_EQ(Log().size(), 2u);
  EXPECT_EQ(Log()[0].opcode, Opcode::SetDrawUtilScreenSize);
  EXPECT_EQ(Log()[1].opcode, Opcode::SetDrawUtilShader);
  EXPECT_EQ(Log()[1].i[0], 2);
  EXPECT_EQ(Refused(), 2u);
}

// The frame's stencil functors derive from the interface and are called directly.
struct CountingFunctor : Qo::Eva::IEmMaterialCallbackFunctor {
  // Remembers the context it was called with; null means the callback has not run.
  void Callback(Qo::Eva::EmDrawContext* context, uint8_t) override { seen = context; }
  Qo::Eva::EmDrawContext* seen = nullptr;
};

TEST_F(TechniqueTest, MaterialCallbackBaseAnswersZero) {
  CountingFunctor functor;
  // Calls go through the base, so Query gives the interface's own answer while Callback reaches
  // the override.
  Qo::Eva::IEmMaterialCallbackFunctor& base = functor;
  EXPECT_EQ(base.Query(), 0);
  base.Callback(draw, 0);
  EXPECT_EQ(functor.seen, draw);
}

}  // namespace
