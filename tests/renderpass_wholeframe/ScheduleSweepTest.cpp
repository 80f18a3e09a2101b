// The whole schedule under each of its switches: every feature switch of the frame state alone,
// every start flag alone, and all of them together, each through a frame that gets the kit ready
// and two flips of divided screens. Whatever the switches, the frame must leave the device without
// a read-write hazard and with finite values in every float texture, and the engine stand-in
// without a refused call, draw, dispatch or clear.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DeviceScan.h"
#include "EngineScreen.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "massptcl/MassiveParticlesInterface.h"
#include "postfx/PostFxInterface.h"
#include "qocore/Camera.h"
#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"
#include "qocore/GeDevice.h"
#include "qocore/Sampler.h"
#include "qocore/Technique.h"
#include "qocore/testing/StandIn.h"
#include "qoprograms/EnginePrograms.h"
#include "qoprograms/ParticlePrograms.h"
#include "renderpass/GameRenderPass.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/framework/DrawRectangle.h"
#include "renderpass/framework/GameRenderPassState.h"
#include "renderpass/framework/GameRenderPassStateMgr.h"
#include "renderpass/framework/RenderPassInterface.h"
#include "scene/Scene.h"
#include "texutil/TexUtilPrograms.h"
#include "win32_testing.h"

namespace schedule_sweep_test {

namespace {

using Qo::Eva::EmDrawContext;
using Qo::Game::Common::GameRenderPass;
using Qo::Game::Common::GameRenderPassState;
using Qo::Game::Common::GameRenderPassStateMgr;
using Qo::Game::Common::Scene;

// Builds a table of frame configurations and runs the same parameterised test over each on a
// software D3D11 device. A row gives the state words to set and the flags for Start; SetUp builds
// the device, engine programs, frame, scene and camera from it. RunFrame then records a frame,
// plays it back and syncs. The test runs one warm-up frame and two flipped ones, then reads the
// hazard count, the texture contents and the refusal counters, which it compares with a snapshot
// taken in SetUp.
constexpr uint32_t kWidth = 34, kHeight = 20;
constexpr int32_t kVertexColourTechnique = 50;
constexpr uint32_t kStartFlags[] = {GameRenderPass::START_FLAG_LOW_REZ, GameRenderPass::START_FLAG_SHADOW,
                                    GameRenderPass::START_FLAG_LOW_REZ_DEPTH};

// The frame state is a row of 32-bit words; its switches are the words before the reserved one.
constexpr size_t kSwitchWords = offsetof(GameRenderPassState, reserved15) / sizeof(int32_t);
// The division above truncates, so a reserved word off a 4-byte boundary would give a wrong count
// without this check.
static_assert(offsetof(GameRenderPassState, reserved15) % sizeof(int32_t) == 0);
// Their names, for the rows; a switch added to the state must be named here.
constexpr const char* kSwitchNames[] = {
    "PostEffect", "DynToon", "Sspl", "SsplExtension", "Decal", "BgEdgeLine", "Water", "ReflectMirrorDisable",
    "ColorFilter", "EdgeLineDisable", "SsReflection", "DrawBackDivided", "MassiveParticles", "VelocityMapDisable",
    "VfxTranslucentDisable",
};
// Rows() indexes kSwitchNames by word number, so a shorter table would be read past its end and a
// longer one would have names for words that are not switches.
static_assert(std::size(kSwitchNames) == kSwitchWords, "every switch of the frame state needs a name");

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct ScheduleRow {
  std::string name;
  std::vector<size_t> switches;  // words of the frame state set to 1
  uint32_t startFlags;
};

// With 15 switches and 3 start flags this gives 19 rows: 15 with one switch and no flag, 3 with
// one flag and no switch, and the combined one.
std::vector<ScheduleRow> Rows() {
  std::vector<ScheduleRow> rows;
  for (size_t word = 0; word < kSwitchWords; ++word) rows.push_back({kSwitchNames[word], {word}, 0});
  uint32_t all = 0;
  for (uint32_t flag : kStartFlags) {
    rows.push_back({"StartFlag" + std::to_string(flag), {}, flag});
    all |= flag;
  }
  // The combined row also sets the words named "Disable", so it does not replace the single rows:
  // a feature those words turn off is exercised only where they are clear.
  std::vector<size_t> words;
  for (size_t word = 0; word < kSwitchWords; ++word) words.push_back(word);
  rows.push_back({"Everything", words, all});
  return rows;
}

// Treats the state as an array of words, so {2} sets the third one, named "Sspl". Words not listed
// keep the value the state's own constructor gives them.
GameRenderPassState StateOf(const ScheduleRow& row) {
  GameRenderPassState state;
  auto* words = reinterpret_cast<int32_t*>(&state);
  for (size_t word : row.switches) words[word] = 1;
  return state;
}

// The frame's own state manager never counts more than one screen; a divided-screen host's does.
class TwoScreenStateMgr : public GameRenderPassStateMgr {
 public:
  // The count is an inherited member, so it survives when the test assigns a temporary of this
  // class over the frame's own manager.
  TwoScreenStateMgr() { screenNum = 2; }
};

// A small vertex-coloured quad in the top-left corner, drawn wherever the frame asks the host.
struct QuadHost : Qo::RenderPass::IRenderingFunctor {
  // The draw index is ignored: whichever draw the frame asks for, the host applies its technique
  // and draws the same 8 by 6 quad.
  void Render(EmDrawContext* context, uint32_t) override {
    Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(context, kVertexColourTechnique);
    Qo::RenderPass::DrawRectangleColor(context, kWidth, kHeight, 8.0f, 6.0f, 0.0f, 0.0f, 0xFF40C0FFu);
  }
};

struct Refusals {
  uint64_t calls = 0, draws = 0, unknownResources = 0, compute = 0, unknownClearTargets = 0;
};
// Refused calls are kept per draw context and have to be summed; the other four counters come from
// a single set of execution counters.
Refusals CountRefusals() {
  Refusals r;
  for (int c = 0; c < Qo::Eva::EmDraw::GetInstance()->GetContextNum(); ++c) {
    r.calls += Qo::StandIn::GetContextCounters(c).refusedCalls;
  }
  const Qo::StandIn::ExecutionCounters e = Qo::StandIn::GetExecutionCounters();
  r.draws = e.refusedDraws;
  r.unknownResources = e.drawsWithUnknownResources;
  r.compute = e.refusedCompute;
  r.unknownClearTargets = e.unknownClearTargets;
  return r;
}

// A failed ASSERT in SetUp skips the test body but not TearDown, so the pointers start as null and
// TearDown checks them before use.
struct ScheduleSweep : ::testing::TestWithParam<ScheduleRow> {
  void SetUp() override {
    Win32Testing::SetDebugOutputEcho(false);
    ASSERT_TRUE(rptest::ResetEngineScreen(3, kWidth, kHeight));
    Qo::Eva::EmSamplerMemoryPool::SetAbsent(false);
    Qo::Afx::IFramework::GetInstance()->GetProfile().SetInt("System/Job/ConcurrencyLevel", 4);
    common_render_settings::SetShadowMapMultiplier(1);
    ASSERT_EQ(D3D11SWCreateDevice(0, &device, nullptr, &deviceContext), S_OK);
    aids = d3d11sw::GetTestAids(device);
    ASSERT_NE(aids, nullptr);
    // Switched on before the engine gets the device, so the journal covers the frame's setup as
    // well as its drawing.
    aids->SetJournalEnabled(true);
    ASSERT_TRUE(qoprograms::RegisterEnginePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    ASSERT_TRUE(qoprograms::RegisterParticlePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel,
                                                     &d3d11sw::RegisterComputeKernel));
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    ASSERT_TRUE(Qo::GE::Engine::GetInstance()->AttachNativeDevice(device, deviceContext));
    // Taken before the frame exists, so refusals during its initialisation, its start and the
    // warm-up frame count against the test too.
    before = CountRefusals();

    frame = new (nullptr, -1, nullptr) GameRenderPass();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->Initialize(), 0);
    frame->InitializeSSPL();
    frame->InitializeDecal();
    frame->InitializePortrait();
    scene = std::make_unique<Scene>();
    scene->Initialize();
    scene->Start();
    scene->EnablePrevCamera(1);
    scene->EnablePrevCameraManaging(1);
    frame->RegistRenderCallback(&host);

    const Qo::Eva::EmCameraCreateDesc cameraDesc{1};
    camera = Qo::Eva::EmCamera::Instantiate(nullptr, -1, nullptr, &cameraDesc);
    ASSERT_NE(camera, nullptr);
    camera->SetPosition({0.0f, 2.0f, -10.0f, 1.0f});
    camera->SetInterest({0.0f, 1.0f, 0.0f, 1.0f});
    camera->SetUpVector({0.0f, 1.0f, 0.0f, 0.0f});
    camera->SetFovY(0.9f);
    camera->SetAspect(static_cast<float>(kWidth) / static_cast<float>(kHeight));
    camera->SetNearClip(0.5f);
    camera->SetFarClip(500.0f);
    ASSERT_TRUE(camera->Calculate());

    // Two divisions, to match the two screens the test later gives the state manager.
    Qo::Game::Common::ScreenDivisionParam division;
    division.division = 2;
    scene->SetScreenDivision(division);
    // The switches go in before Start, so the frame starts with the row's configuration already in
    // place.
    frame->GetGRPStateMgr()->UpdateState(StateOf(GetParam()));
    frame->Start(GetParam().startFlags);
    ASSERT_NE(frame->IsStarted(), 0);
  }

  // Takes things down in order of dependence: the callback goes first because it points at a
  // member of this fixture, a started frame is stopped before it is deleted, and the engine lets
  // go of the device before the last references to it are released.
  void TearDown() override {
    if (frame != nullptr) {
      frame->UnregistRenderCallback();
      if (frame->IsStarted() != 0) frame->Stop();
    }
    if (scene) scene->Finalize();
    scene.reset();
    delete frame;
    frame = nullptr;
    if (camera != nullptr) camera->Release();
    Qo::GE::Engine::GetInstance()->DetachNativeDevice();
    Qo::Eva::EmCanvasPortfolio::GetInstance()->Reset();
    if (deviceContext != nullptr) deviceContext->Release();
    if (device != nullptr) device->Release();
    Win32Testing::ClearDebugOutput();
    Win32Testing::SetDebugOutputEcho(true);
  }

  // One frame in the host's order, played on the device.
  void RunFrame() {
    // Needed in every frame, not just in SetUp: the test replaces the whole state manager after
    // the warm-up frame, and the row's switches would go with the old one.
    frame->GetGRPStateMgr()->UpdateState(StateOf(GetParam()));
    scene->SetMainCamera(camera);
    scene->UpdateSystemTime(1.0f / 60.0f);
    Qo::MassPtcl::MassiveParticlesInterface::GetInstance().RequestUpdate();
    // Pinned to the same 1/60 second the scene gets, so the result does not depend on how fast the
    // test runs.
    Qo::Afx::IFramework::GetInstance()->GetFrameTimer()->PinElapsedTime(1.0f / 60.0f);
    frame->BeginRenderPass();
    frame->BeginRender(1);
    scene->PreRender();
    Qo::Eva::EmMatrix lightView{}, lightProjection{};
    scene->MakeLightMatrix(lightView, lightProjection);
    scene->UpdateLightMatrix(lightView, lightProjection);
    scene->PreRenderMain();
    frame->OnRender();
    scene->PostRenderMain();
    frame->EndRender();
    frame->EndRenderPass();
    // Comes after both End calls, when recording is finished, and before the sync calls that close
    // the frame.
    Qo::GE::Engine::GetInstance()->Playback();
    frame->OnSync();
    frame->OnSyncRender();
  }

  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* deviceContext = nullptr;
  // Obtained from the device and not released here, so it must not be used once the device is
  // gone.
  d3d11sw::TestAids* aids = nullptr;
  GameRenderPass* frame = nullptr;
  std::unique_ptr<Scene> scene;
  // The frame keeps a pointer to this object from RegistRenderCallback until TearDown unregisters
  // it.
  QuadHost host;
  Qo::Eva::EmCamera* camera = nullptr;
  Refusals before;
};

// The checks come after all three frames, so a failure tells which row is at fault but not which
// frame.
TEST_P(ScheduleSweep, TwoFlipsLeaveNoHazardNoRefusalAndFiniteTextures) {
  RunFrame();  // the kit's context becomes ready, so the bridge can take the screens over
  *frame->GetGRPStateMgr() = TwoScreenStateMgr();
  for (int flip = 1; flip <= 2; ++flip) {
    SCOPED_TRACE("flip " + std::to_string(flip));
    // The flip comes before the frame it applies to and is expected to return 1, then 0, so both
    // screens get a frame.
    EXPECT_EQ(frame->FlipDividedScreenFrame(), static_cast<unsigned int>(flip % 2));
    RunFrame();
  }
  EXPECT_EQ(aids->GetHazardCount(), 0u) << devicescan::Hazards(*aids);
  EXPECT_EQ(devicescan::NonFiniteTextures(device, deviceContext), "") << "textures with values that are not finite";
  const Refusals after = CountRefusals();
  // The counters are unsigned, and the difference is zero only if nothing was refused since SetUp.
  EXPECT_EQ(after.calls - before.calls, 0u) << "refused draw-context calls";
  EXPECT_EQ(after.draws - before.draws, 0u) << "refused draws";
  EXPECT_EQ(after.unknownResources - before.unknownResources, 0u) << "draws with unknown resources";
  EXPECT_EQ(after.compute - before.compute, 0u) << "refused compute";
  EXPECT_EQ(after.unknownClearTargets - before.unknownClearTargets, 0u) << "clears of unknown targets";
}

// Uses the row's name in place of the default numeric suffix, so a failing test names its switch
// or flag directly.
INSTANTIATE_TEST_SUITE_P(Rows, ScheduleSweep, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<ScheduleRow>& row) { return row.param.name; });

}  // namespace

}  // namespace schedule_sweep_test
