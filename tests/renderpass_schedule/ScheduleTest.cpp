#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ScheduleFixture.h"
#include "ScheduleNotation.h"
#include "ScheduleTablesExpected.h"
#include "postfx/PostFxInterface.h"
#include "qocore/Sampler.h"
#include "renderpass/framework/RenderPassSampler.h"

namespace {

using Qo::Game::Common::GameRenderPassState;
using Qo::RenderPass::State;
using rptest::CanvasRef;
using rptest::kExpectedBindings;
using rptest::kExpectedTasks;

constexpr uint32_t kLowRez = 0x1, kShadow = 0x20, kLowRezDepth = 0x100;

bool Applies(const std::string& when, uint32_t flags, const GameRenderPassState& s) {
  if (when == "always" || when == "palette") return true;
  if (when == "decal") return s.decalEnable != 0;
  if (when == "dyntoon") return s.dynToonEnable != 0;
  if (when == "water") return s.waterEnable != 0;
  if (when == "massive") return s.massiveParticlesEnable != 0;
  // Point lights: the frame always holds their manager.
  if (when == "sspl") return s.ssplEnable != 0;
  if (when == "sspl extension") return s.ssplEnable != 0 && s.ssplExtensionEnable != 0;
  if (when == "sspl plain") return s.ssplEnable != 0 && s.ssplExtensionEnable == 0;
  if (when == "0x20") return (flags & kShadow) != 0;
  if (when == "0x100") return (flags & kLowRezDepth) != 0;
  if (when == "0x1") return (flags & kLowRez) != 0;
  if (when == "velocity on") return s.velocityMapDisable == 0;
  if (when == "bg edge") return s.bgEdgeLineEnable != 0;
  if (when == "ssr") return s.ssReflectionEnable != 0;
  if (when == "vfx on") return s.vfxTranslucentDisable == 0;
  if (when == "divided") return s.drawBackDivided != 0;
  if (when == "fxaa") return s.postEffectEnable == 0 && s.colorFilterEnable == 0;
  if (when == "color filter") return s.postEffectEnable == 0 && (flags & kLowRez) != 0 && s.colorFilterEnable != 0;
  if (when == "postfx") return s.postEffectEnable != 0;
  if (when == "postfx temp") {
    const Qo::PostFx::PostFxInterface* bridge = Qo::PostFx::PostFxInterface::GetInstancePtr();
    return s.postEffectEnable != 0 && bridge != nullptr && bridge->isOutputResultToTempBuffer() != 0;
  }
  ADD_FAILURE() << "condition " << when;
  return false;
}

std::vector<const rptest::ExpectedTask*> ExpectedList(uint32_t flags, const GameRenderPassState& s) {
  std::vector<const rptest::ExpectedTask*> list;
  for (const rptest::ExpectedTask& task : kExpectedTasks) {
    if (Applies(task.when, flags, s)) list.push_back(&task);
  }
  return list;
}

const rptest::ExpectedBinding* BindingOf(int number, const GameRenderPassState& s) {
  // "ChangeMainRT" ends on "Tmp Scene" when background edge lines are on.
  static const rptest::ExpectedBinding changeMainRTForEdges{25, "", "", "", "", "C2+C1; depth D0", ""};
  if (number == 25 && s.bgEdgeLineEnable != 0) return &changeMainRTForEdges;
  for (const rptest::ExpectedBinding& b : kExpectedBindings) {
    if (b.number == number) return &b;
  }
  return nullptr;
}

struct ScheduleTest : rptest::ScheduleFixture {
  // The colour filter's record is module state that outlives a test run in the same process.
  void SetUp() override {
    rptest::ScheduleFixture::SetUp();
    savedColorFilter = Qo::Game::Common::GetColorFilterParam();
  }
  void TearDown() override {
    Qo::Game::Common::GetColorFilterParam() = savedColorFilter;
    rptest::ScheduleFixture::TearDown();
  }
  Qo::Game::Common::ColorFilterParam savedColorFilter{};

  uint32_t Resolve(const CanvasRef& ref) const {
    switch (ref.kind) {
      case CanvasRef::Keep:
        return rptest::kNone;
      case CanvasRef::None:
        return 0;
      case CanvasRef::Colour:
        return ColourHandle(ref.id);
      case CanvasRef::Depth:
        return DepthHandle(ref.id);
    }
    return rptest::kNone;
  }

  void CheckTargets(const Qo::RenderPass::BindBlock& block, const rptest::ParsedTargets& t) {
    EXPECT_EQ(block.backBuffer, t.backBuffer ? 1 : 0);
    EXPECT_EQ(block.targetLod, 0);
    EXPECT_EQ(block.targetLodLowRez, 0);
    if (t.backBuffer) return;
    EXPECT_EQ(block.colorTarget0, Resolve(t.colour0));
    EXPECT_EQ(block.colorTarget1, Resolve(t.colour1));
    EXPECT_EQ(block.depthTarget, Resolve(t.depth));
  }

  // Every field of the State that the documented rows fix.
  void CheckState(const State& state, int index, const rptest::ExpectedTask& task,
                  const rptest::ExpectedBinding* binding) {
    SCOPED_TRACE("task " + std::to_string(task.number) + " \"" + task.name + "\" at " + std::to_string(index));
    EXPECT_EQ(state.index, index);
    ASSERT_NE(state.name, nullptr);
    EXPECT_STREQ(state.name, task.name);
    EXPECT_EQ(state.key, task.key);
    EXPECT_EQ(state.subScene, task.subScene);
    EXPECT_EQ(static_cast<int32_t>(state.pass), task.pass);
    if (task.procedure == nullptr) return;
    EXPECT_EQ(state.procedure, task.procedure);

    const rptest::ExpectedBinding none{task.number, "", "", "", "", "", ""};
    const rptest::ExpectedBinding& b = binding != nullptr ? *binding : none;
    const rptest::ParsedTargets targets = rptest::ParseTargets(b.targets);
    const rptest::ParsedClear clear = rptest::ParseClear(b.clear);
    const std::vector<rptest::ParsedTexture> textures = rptest::ParseTextures(b.textures);
    const rptest::ParsedRenderState rs = rptest::ParseRenderState(b.renderState);
    const rptest::ParsedTargets end = rptest::ParseTargets(b.end);
    const rptest::ParsedPostParam post = rptest::ParsePostParam(b.postParam);

    EXPECT_EQ(state.beginBlock.flags,
              (targets.set ? 0x1u : 0u) | (clear.set ? 0x2u : 0u) | (textures.empty() ? 0u : 0x4u));
    EXPECT_EQ(state.endBlock.flags, end.set ? 0x1u : 0u);
    if (targets.set) CheckTargets(state.beginBlock, targets);
    if (end.set) CheckTargets(state.endBlock, end);
    if (clear.set) {
      EXPECT_EQ(state.beginBlock.clearMask, clear.mask);
      EXPECT_EQ(state.beginBlock.clearColor, clear.colour);
      EXPECT_EQ(state.beginBlock.clearDepth, clear.depth);
      EXPECT_EQ(state.beginBlock.frameClearColor, 0);
    }
    if (!textures.empty()) {
      EXPECT_EQ(state.beginBlock.textureCount, textures.size());
      EXPECT_EQ(state.beginBlock.textureLod, 0);
      EXPECT_EQ(state.beginBlock.textureLodLowRez, 0);
      for (size_t i = 0; i < textures.size() && i < 8; ++i) {
        const Qo::RenderPass::TextureBinding& entry = state.beginBlock.textures[i];
        const rptest::ParsedTexture& want = textures[i];
        SCOPED_TRACE("texture " + std::to_string(i));
        EXPECT_EQ(entry.handle, Resolve(want.canvas));
        EXPECT_EQ(entry.slot, want.slot);
        EXPECT_EQ(entry.addressU, want.words[0]);
        EXPECT_EQ(entry.addressV, want.words[1]);
        EXPECT_EQ(entry.filterMin, want.words[2]);
        EXPECT_EQ(entry.filterMag, want.words[3]);
        EXPECT_EQ(entry.filterMip, want.words[4]);
        // The sampler made for the entry carries its words unchanged.
        Qo::GE::SamplerCreationDesc desc{};
        ASSERT_TRUE(Qo::Eva::EmSamplerMemoryPool::GetInstance()->GetDesc(state.beginBlock.samplers[i], desc));
        EXPECT_EQ(desc.minFilter, want.words[2]);
        EXPECT_EQ(desc.magFilter, want.words[3]);
        EXPECT_EQ(desc.mipFilter, want.words[4]);
        EXPECT_EQ(desc.addressU, want.words[0]);
        EXPECT_EQ(desc.addressV, want.words[1]);
        EXPECT_EQ(desc.addressW, 1);
        EXPECT_EQ(desc.maxLod, std::numeric_limits<float>::max());
      }
    }
    EXPECT_EQ(state.renderFlags, rs.flags);
    if ((rs.flags & 0x1) != 0) {
      EXPECT_EQ(state.depthTest, rs.zTest);
      EXPECT_EQ(state.depthWrite, rs.zWrite);
    }
    if ((rs.flags & 0x2) != 0) {
      EXPECT_EQ(state.stencilEnable, 1);
      EXPECT_EQ(state.stencilRef, rs.stencilRef);
      EXPECT_EQ(state.stencilCmp, rs.stencilCmp);
      EXPECT_EQ(state.stencilMaskA, rs.maskA);
      EXPECT_EQ(state.stencilMaskB, rs.maskB);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(state.stencilOps[k], rs.ops[k]) << "op " << k;
    }
    if ((rs.flags & 0x4) != 0) {
      EXPECT_EQ(state.blend, rs.blend);
    }
    if ((rs.flags & 0x8) != 0) {
      EXPECT_EQ(state.cullMode, rs.cull);
    }
    if ((rs.flags & 0x10) != 0) {
      EXPECT_EQ(state.colorMask, rs.colorMask);
      EXPECT_EQ(state.mrtColorMask, rs.mrtMask);
    }
    if (post.set) {
      EXPECT_EQ(state.PostParam.mode, post.mode);
      for (int u = 1; u <= 6; ++u) {
        if (post.hasFloat[u]) {
          EXPECT_EQ(state.GetUserFloat(u), post.floats[u]) << "u" << u;
        }
      }
    }
  }

  // The States and the engine tasks made from them against the documented rows.
  void CheckSchedule(uint32_t flags, const GameRenderPassState& s) {
    const auto expected = ExpectedList(flags, s);
    const auto states = States();
    ASSERT_EQ(states.size(), expected.size());
    for (size_t i = 0; i < states.size(); ++i) {
      CheckState(*states[i], static_cast<int>(i), *expected[i], BindingOf(expected[i]->number, s));
    }
    // One engine task per State, in pool order, with its name and key.
    Qo::Eva::IEmTaskSystem* system = frame->TaskSystem();
    ASSERT_EQ(system->GetTaskCount(), states.size());
    system->Run();
    const auto& run = system->GetRunLog().back();
    ASSERT_EQ(run.size(), states.size());
    uint32_t firstCreation = std::numeric_limits<uint32_t>::max();
    for (const auto& entry : run) firstCreation = std::min(firstCreation, entry.creation);
    for (const auto& entry : run) {
      const size_t i = entry.creation - firstCreation;
      ASSERT_LT(i, states.size());
      EXPECT_STREQ(entry.name, states[i]->name);
      EXPECT_EQ(entry.key, states[i]->key);
    }
  }
};

GameRenderPassState AllOn() {
  GameRenderPassState s;
  s.postEffectEnable = s.dynToonEnable = s.ssplEnable = s.ssplExtensionEnable = s.decalEnable = 1;
  s.bgEdgeLineEnable = s.waterEnable = s.reflectMirrorDisable = s.colorFilterEnable = s.edgeLineDisable = 1;
  s.ssReflectionEnable = s.drawBackDivided = s.massiveParticlesEnable = 1;
  return s;
}

// For a set of start flags and switches every State, and the engine task made from it, is as the
// documented tables give it.
TEST_F(ScheduleTest, StatesFollowTheTablesForEachConfiguration) {
  struct Case {
    const char* name;
    uint32_t flags;
    GameRenderPassState state;
  };
  auto with = [](auto change) {
    GameRenderPassState s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"all zero", 0, {}},
      {"everything on", kLowRez | kShadow | kLowRezDepth, AllOn()},
      {"post effects with colour filter and 0x1", kLowRez,
       with([](auto& s) { s.postEffectEnable = s.colorFilterEnable = 1; })},
      {"colour filter with 0x1", kLowRez, with([](auto& s) { s.colorFilterEnable = 1; })},
      {"colour filter without 0x1", 0, with([](auto& s) { s.colorFilterEnable = 1; })},
      {"0x100 without 0x1", kLowRezDepth, {}},
      {"0x1 without 0x100", kLowRez, {}},
      {"inverted switches set", 0, with([](auto& s) { s.velocityMapDisable = s.vfxTranslucentDisable = 1; })},
      {"water", 0, with([](auto& s) { s.waterEnable = 1; })},
      {"divided screens and background edges", 0, with([](auto& s) { s.drawBackDivided = s.bgEdgeLineEnable = 1; })},
      {"unknown start flags", 0xFFFFFEDEu, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Qo::Game::Common::GetColorFilterParam() = savedColorFilter;
    StartWith(c.state, c.flags);
    CheckSchedule(c.flags, c.state);
  }
}

// With every flag and switch at zero the schedule holds the documented fifty tasks (the palette,
// which adds its own row while initialised, finalised here).
TEST_F(ScheduleTest, AllZeroGivesTheDocumentedFifty) {
  frame->GetColorPaletteManager().Finalize();
  StartWith({}, 0);
  std::vector<int> numbers;
  for (int n = 4; n <= 93; ++n) {
    const bool inRange = n == 4 || (n >= 13 && n <= 30) || (n >= 32 && n <= 39) || (n >= 41 && n <= 43) || n == 52 ||
                         (n >= 54 && n <= 58) || (n >= 61 && n <= 65) || (n >= 67 && n <= 69) || (n >= 83 && n <= 85) ||
                         n == 90 || n == 91 || n == 93;
    if (inRange) numbers.push_back(n);
  }
  ASSERT_EQ(numbers.size(), 50u);
  const auto states = States();
  ASSERT_EQ(states.size(), 50u);
  for (size_t i = 0; i < states.size(); ++i) {
    const rptest::ExpectedTask* task = nullptr;
    for (const auto& t : kExpectedTasks) {
      if (t.number == numbers[i]) task = &t;
    }
    ASSERT_NE(task, nullptr);
    EXPECT_STREQ(states[i]->name, task->name) << "position " << i;
  }
}

// The frame asks its palette at every build; the palette adds its row first, and nothing once it
// has been finalised.
TEST_F(ScheduleTest, ThePaletteRowComesFirstWhileThePaletteIsInitialised) {
  StartWith({}, 0);
  auto states = States();
  ASSERT_EQ(states.size(), 51u);
  EXPECT_STREQ(states[0]->name, "Common Color Palette Render");
  EXPECT_EQ(states[0]->key, 0x1000061u);
  EXPECT_EQ(states[0]->subScene, 3);

  frame->GetColorPaletteManager().Finalize();
  StartWith({}, 0);
  states = States();
  ASSERT_EQ(states.size(), 50u);
  for (const State* state : states) EXPECT_STRNE(state->name, "Common Color Palette Render");
}

// "ChangeMainRT" ends on "Tmp Scene" when background edge lines are on, on "Main Scene" otherwise.
TEST_F(ScheduleTest, ChangeMainRTEndsOnTheSceneTheEdgeLinesNeed) {
  for (int32_t edges : {0, 1}) {
    GameRenderPassState s;
    s.bgEdgeLineEnable = edges;
    StartWith(s, 0);
    const State* change = nullptr;
    for (const State* state : States()) {
      if (std::strcmp(state->name, "ChangeMainRT") == 0) change = state;
    }
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->endBlock.colorTarget0, ColourHandle(edges != 0 ? 2 : 0)) << "bgEdgeLineEnable " << edges;
    EXPECT_EQ(change->endBlock.colorTarget1, ColourHandle(1));
    EXPECT_EQ(change->endBlock.depthTarget, DepthHandle(0));
  }
}

// The user priority of a pass-1 task follows its pool index: "CharaSubBuffer Normal" stands three
// places later with water, so its commands are recorded 12 user values higher.
TEST_F(ScheduleTest, WaterMovesTheUserPriorityOfCharaSubBufferNormal) {
  auto userOf = [this](int32_t water) {
    GameRenderPassState s;
    s.waterEnable = water;
    StartWith(s, 0);
    for (State* state : States()) {
      if (std::strcmp(state->name, "CharaSubBuffer Normal") != 0) continue;
      Qo::Eva::EmDrawContext* context = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
      Qo::RenderPass::RenderTaskWork work{state->index};
      Qo::RenderPass::BeginRender(context, &work);
      const uint32_t user = context->GetGDC()->GetAppliedPriority().user;
      Qo::RenderPass::EndRender(context, &work);
      return user;
    }
    ADD_FAILURE() << "no CharaSubBuffer Normal";
    return 0u;
  };
  const uint32_t without = userOf(0), with = userOf(1);
  EXPECT_EQ(without, 4u * 3u + 4u);  // pool index 3, after the palette, "Small Scene" and "renderGrassActionMap"
  EXPECT_EQ(with, without + 12u);
}

// The four copies' PostParam floats: 640 wide, 360 times their two height scales.
TEST_F(ScheduleTest, ScreenSpaceReflexImageCopiesScaleTheirHeights) {
  GameRenderPassState s;
  s.ssReflectionEnable = 1;
  StartWith(s, 0);
  std::vector<const State*> copies;
  for (const State* state : States()) {
    if (std::strcmp(state->name, "SS Reflex Image") == 0) copies.push_back(state);
  }
  ASSERT_EQ(copies.size(), 4u);
  const float want[4][4] = {{640, 360, 640, 360}, {640, 360, 640, 180}, {640, 360, 640, 180}, {640, 45, 640, 180}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(copies[i]->PostParam.mode, 0);
    for (int u = 1; u <= 4; ++u) EXPECT_EQ(copies[i]->GetUserFloat(u), want[i][u - 1]) << "copy " << i << " u" << u;
  }
}

// Adding "ColorFilter" zeroes the colour filter's enable word and keeps its other words; a schedule
// without it leaves the word alone.
TEST_F(ScheduleTest, ColorFilterTaskZeroesTheFilterEnableWordOnly) {
  Qo::Game::Common::ColorFilterParam& param = Qo::Game::Common::GetColorFilterParam();
  const Qo::Game::Common::ColorFilterParam initial = param;
  EXPECT_EQ(initial.enable, 1);
  GameRenderPassState s;
  s.colorFilterEnable = 1;
  StartWith(s, 0);  // no 0x1: no "ColorFilter"
  EXPECT_EQ(param.enable, 1);
  StartWith(s, kLowRez);
  EXPECT_EQ(param.enable, 0);
  const float words[10] = {2.0f, 0.0f, -1.0f, 2.0f, 2.0f, 2.0f, -0.2f, -0.2f, -0.2f, 0.5f};
  const float got[10] = {param.c126[0], param.c126[1], param.c126[2], param.c127[0], param.c127[1],
                         param.c127[2], param.c128[0], param.c128[1], param.c128[2], param.w};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], words[i]) << "word " << i + 1;
  param = initial;
}

// Without a canvas table every looked-up handle is "no canvas"; unbinding stays 0.
TEST_F(ScheduleTest, WithoutACanvasTableEveryHandleIsNone) {
  frame->releaseCanvas();
  GameRenderPassState s = AllOn();
  s.postEffectEnable = 0;
  StartWith(s, kLowRez | kShadow | kLowRezDepth);
  const auto states = States();
  ASSERT_GT(states.size(), 60u);
  for (const State* state : states) {
    SCOPED_TRACE(state->name);
    // The palette binds the canvas registered with it, not one looked up in the table.
    if (std::strcmp(state->name, "Common Color Palette Render") == 0) continue;
    for (const Qo::RenderPass::BindBlock* block : {&state->beginBlock, &state->endBlock}) {
      if ((block->flags & 0x1) != 0 && block->backBuffer == 0) {
        for (uint32_t handle : {block->colorTarget0, block->colorTarget1, block->depthTarget})
          EXPECT_TRUE(handle == rptest::kNone || handle == 0) << handle;
        EXPECT_NE(block->colorTarget0, 0u);  // no row unbinds colour target 0
      }
      if ((block->flags & 0x4) != 0) {
        for (uint32_t i = 0; i < block->textureCount; ++i) EXPECT_EQ(block->textures[i].handle, rptest::kNone);
      }
    }
  }
}

// A State handed out again keeps the words of its earlier use: after a schedule with divided
// screens, the restart without them must not leave "Change RT", now at the old position of
// "renderDrawBackDivided", binding the back buffer.
TEST_F(ScheduleTest, RestartDoesNotInheritTheBackBufferOfAnEarlierTask) {
  GameRenderPassState s;
  s.drawBackDivided = 1;
  s.velocityMapDisable = 1;
  StartWith(s, 0);
  int dividedIndex = -1;
  for (const State* state : States()) {
    if (std::strcmp(state->name, "renderDrawBackDivided") == 0) dividedIndex = state->index;
  }
  ASSERT_GE(dividedIndex, 0);
  frame->Stop();
  s.drawBackDivided = 0;
  SetState(s);
  frame->Start(0);
  State* change = Qo::RenderPass::GetTaskState(dividedIndex);
  ASSERT_STREQ(change->name, "Change RT");
  EXPECT_EQ(change->beginBlock.backBuffer, 0);

  // Its commands bind the canvases, never the device's own targets.
  Qo::Eva::EmDrawContext* context = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
  const size_t before = Qo::StandIn::GetCommandLog(0).size();
  Qo::RenderPass::RenderTaskWork work{dividedIndex};
  Qo::RenderPass::BeginRender(context, &work);
  Qo::RenderPass::EndRender(context, &work);
  const auto& log = Qo::StandIn::GetCommandLog(0);
  std::vector<Qo::Eva::Opcode> opcodes;
  for (size_t i = before; i < log.size(); ++i) opcodes.push_back(log[i].opcode);
  EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), Qo::Eva::Opcode::ResetRenderTarget), 0);
  const auto& shadow = context->GetGDC()->GetStateShadow();
  EXPECT_FALSE(shadow.backBufferTargets);
  EXPECT_EQ(shadow.targetCanvases[0], ColourHandle(0));
  EXPECT_EQ(shadow.targetCanvases[1], ColourHandle(1));
  EXPECT_EQ(shadow.depthCanvas, DepthHandle(0));
}

// Every command a task records carries its State's priority: (0, sub-scene, pass, user) with the
// user band 4i+4 to 4i+7 for passes 1 and 3 and 0 otherwise, or pass 15, user 0 at the end of a
// task that asks for it. Only the documented tasks share a priority; their order comes from the
// task system's key-then-creation order.
TEST_F(ScheduleTest, EveryTaskRecordsUnderItsOwnPriority) {
  GameRenderPassState s = AllOn();
  s.postEffectEnable = 0;
  s.colorFilterEnable = 0;
  s.edgeLineDisable = 0;
  StartWith(s, kLowRez | kShadow | kLowRezDepth);
  frame->BeginRender(0);
  frame->Execute();

  const Qo::Eva::EmTaskSystemDesc desc{128, 1, 4, 16, 0};
  Qo::Eva::IEmTaskSystem* system = Qo::Eva::IEmTaskSystem::Instantiate(nullptr, -1, nullptr, &desc);
  ASSERT_NE(system, nullptr);
  size_t recordingTasks = 0;
  std::map<std::tuple<int32_t, int32_t, uint32_t>, std::vector<std::string>> byPriority;
  for (State* state : States()) {
    SCOPED_TRACE(state->name);
    const bool band = state->pass == 1 || state->pass == 3;
    const uint32_t user = band ? 4u * static_cast<uint32_t>(state->index) + 4u : 0u;
    byPriority[{state->subScene, static_cast<int32_t>(state->pass), user}].push_back(state->name);

    Qo::Eva::EmTask task = system->CreateTask(state->key, 1, 1);
    const Qo::RenderPass::RenderTaskWork work{state->index};
    std::memcpy(task.GetWork(), &work, sizeof(work));
    const size_t before = Qo::StandIn::GetCommandLog(0).size();
    ASSERT_NE(state->procedure, nullptr);
    state->procedure(task);
    const auto& log = Qo::StandIn::GetCommandLog(0);
    if (log.size() > before) ++recordingTasks;
    for (size_t i = before; i < log.size(); ++i) {
      const Qo::Eva::Priority& p = log[i].priority;
      const bool atEnd = (state->renderFlags & 0x40) != 0 && p.pass == 15 && p.user == 0;
      const bool inBand = band ? p.user >= user && p.user <= user + 3 : p.user == 0;
      EXPECT_TRUE(p.scene == 0 && p.subScene == state->subScene &&
                  ((p.pass == static_cast<int32_t>(state->pass) && inBand) || atEnd))
          << "command " << i - before << " at (" << p.scene << ", " << p.subScene << ", " << p.pass << ", " << p.user
          << ")";
    }
  }
  system->Release();
  frame->EndRender();
  EXPECT_GT(recordingTasks, 20u);

  std::vector<std::vector<std::string>> shared;
  for (const auto& [priority, names] : byPriority) {
    if (names.size() > 1) shared.push_back(names);
  }
  const std::vector<std::vector<std::string>> expected = {
      {"DynToon Update", "Update Decal Management", "Update SSPL"},  // the updates have no sub-scene
      {"Chara End", "StageMainOpaqueBegin"},
      {"StageMainOpaqueEnd", "EdgeLine"},
      {"SS Reflex Image", "SS Reflex Image", "SS Reflex Image", "SS Reflex Image"},
      {"SSPL Extension", "SSPL", "SSPL"},  // point lights: the three drawing tasks share their priority
      {"Copy Pfx Depth LowRez", "Depth To Depth", "Low Rez"},
      {"Copy Pfx Depth Smoke", "Detph To Depth", "Low Rez Smoke"},
  };
  EXPECT_EQ(shared, expected);

  // Tasks that share a priority share a key too, so the task system runs them in creation order,
  // which is the order their commands keep in the stream.
  const auto& run = frame->TaskSystem()->GetRunLog().back();
  std::map<std::string, std::vector<uint32_t>> creations;
  for (const auto& entry : run) creations[entry.name].push_back(entry.creation);
  const auto& reflex = creations["SS Reflex Image"];
  ASSERT_EQ(reflex.size(), 4u);
  EXPECT_TRUE(std::is_sorted(reflex.begin(), reflex.end()));
}

// ---- the post-effect bridge's rows ----

// The frame's bridge sends its result to the temporary buffer, so the switch brings all four of the
// bridge's tasks, between the sub-buffer merge and the HUD edges, with the frame's pre-distortion
// hook and the bridge's own context in their words; without the switch it brings none.
TEST_F(ScheduleTest, ThePostEffectSwitchBringsTheBridgesFourTasks) {
  const Qo::PostFx::PostFxInterface* bridge = Qo::PostFx::PostFxInterface::GetInstancePtr();
  ASSERT_NE(bridge, nullptr);
  ASSERT_EQ(bridge->isOutputResultToTempBuffer(), 1);
  const char* const bridgeTasks[] = {"Update PostEffect", "Render PostEffect", "Pre Distortion",
                                     "Render Distortion Ground"};
  for (int32_t on : {1, 0}) {
    SCOPED_TRACE(on);
    GameRenderPassState s;
    s.postEffectEnable = on;
    StartWith(s, 0);
    std::vector<std::string> names;
    for (const State* state : States()) names.push_back(state->name);
    const auto merge = std::find(names.begin(), names.end(), "MergeCharaSubBuffer Final");
    ASSERT_NE(merge, names.end());
    if (on == 0) {
      for (const char* name : bridgeTasks) EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
      continue;
    }
    ASSERT_GE(names.end() - merge, 6);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(merge[1 + i], bridgeTasks[i]);
    EXPECT_EQ(merge[5], "Apply HUDCharaEdge");

    const int first = static_cast<int>(merge - names.begin()) + 1;
    const State& render = *Qo::RenderPass::GetTaskState(first + 1);
    EXPECT_EQ(Qo::PostFx::PostFxInterface::GetTaskPointer<PPFX::IPfxContext_Dx11*>(
                  render, Qo::PostFx::PostFxInterface::TASK_WORD_CONTEXT),
              bridge->GetPltPFXContext());
    EXPECT_NE(bridge->GetPltPFXContext(), nullptr);
    EXPECT_EQ(render.userWords[Qo::PostFx::PostFxInterface::TASK_WORD_NO_DESTINATION], 0u);
    const State& pre = *Qo::RenderPass::GetTaskState(first + 2);
    EXPECT_EQ(Qo::PostFx::PostFxInterface::GetTaskPointer<Qo::PostFx::PostFxInterface::PreDistortionFunc>(
                  pre, Qo::PostFx::PostFxInterface::TASK_WORD_PRE_DISTORTION),
              &Qo::Game::Common::GameRenderPass::OnPreDistortionUserFunc);
  }
}

}  // namespace
