// Every manager of the game side across the pairs of life calls a host makes: initialised twice;
// finalised, then initialised again while no canvas can be made; a device loss and reset between
// two uses. After each the frame runs and the manager's own truth is checked: no handle names a
// canvas that is gone, no callback a block that is freed (the sanitizers and the stand-ins' debug
// checks watch every frame), and the queries answer for what is there after a loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LifecycleFixture.h"
#include "dyntoon/DynToonLightInterface.h"
#include "dyntoon/DynToonRendererInterface.h"
#include "massptcl/MassiveParticlesInterface.h"
#include "postfx/PostFxInterface.h"
#include "qocore/Material.h"
#include "qocore/Object.h"
#include "scene/DecalManager.h"
#include "scene/PortraitManager.h"
#include "scene/LightingInterface.h"
#include "scene/Scene.h"
#include "scene/SceneDynToonLightManager.h"
#include "scene/SceneSSPLManager.h"

namespace rptest {
namespace manager_life_pairs_test {

using Qo::DynToon::DynToonRendererInterface;
using Qo::Game::Common::DecalManager;
using Qo::Game::Common::PortraitManager;
using Qo::Game::Common::PortraitRenderingSetupParam;

bool Alive(uint32_t handle) {
  Qo::Eva::EmCanvasPortfolio::CanvasRecord record{};
  return Qo::Eva::EmCanvasPortfolio::GetInstance()->GetRecord(handle, record) && record.alive;
}

// What a row keeps between the calls of a sequence: the host's decal materials, set up while the
// manager was first initialised, and the portrait unit it rendered.
struct HostSide {
  Qo::Eva::EmMaterialContainer decalMaterials{std::vector<Qo::Eva::EmMaterialDesc>{{"decal", "", {}}}};
  DecalManager::DecalMaterialRevertInfo decalInfo;
  bool decalSetUp = false;
  uint32_t portraitUnit = Qo::Game::Common::PORTRAIT_UNIT_HANDLE_INVALID;
  uint64_t particleClient = Qo::MassPtcl::MassiveParticlesInterface::kNoClient;
  // Portraits render only for a scene.
  std::unique_ptr<Qo::Game::Common::Scene> scene;
};

struct ManagerLifePairs : LifecycleFixture {
  void TearDown() override {
    Canvases()->FailAllCalls(false);
    LifecycleFixture::TearDown();
  }

  // One frame of the started schedule.
  void RunFrame() {
    frame->Start(GameRenderPass::START_FLAG_SHADOW);
    RenderFrame();
    frame->Stop();
  }
};

struct Row {
  const char* name;
  std::function<void(FrameProbe&, HostSide&)> initialize;
  std::function<void(FrameProbe&, HostSide&)> finalize;
  // Checked after each sequence, the frame initialised; `lost` after a loss before any new render.
  std::function<void(FrameProbe&, HostSide&, bool lost)> truth;
};

void NoTruth(FrameProbe&, HostSide&, bool) {}

std::vector<Row> Rows() {
  return {
      {"decals",
       [](FrameProbe& f, HostSide& host) {
         f.InitializeDecal();
         DecalManager* decals = DecalManager::GetInstancePtr();
         if (!host.decalSetUp && decals != nullptr && decals->IsInitialized() != 0) {
           host.decalSetUp =
               decals->SetupDecalMaterial(&host.decalMaterials, DecalManager::DECAL_TYPE_DEFAULT, host.decalInfo) == 1;
         }
       },
       [](FrameProbe& f, HostSide& host) {
         // The host takes its materials back before the decals go, as the manager asks.
         if (host.decalSetUp) DecalManager::GetInstance().RevertDecalMaterial(&host.decalMaterials, host.decalInfo);
         host.decalSetUp = false;
         f.FinalizeDecal();
       },
       [](FrameProbe&, HostSide& host, bool) {
         if (!host.decalSetUp) return;
         // The material's callbacks are the manager's live ones: its draw runs them, and the revert
         // takes every one off.
         Qo::Eva::EmObject object({{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {0, 1, 2}, &host.decalMaterials, {{0, 3}}});
         ASSERT_TRUE(object.IsValid());
         Qo::Eva::EmDrawContext* context = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
         context->GetGDC()->BeginCommandBuffer();
         object.Draw(context, 0);
         context->GetGDC()->EndCommandBuffer();
         EXPECT_EQ(DecalManager::GetInstance().RevertDecalMaterial(&host.decalMaterials, host.decalInfo), 1);
         for (uint32_t id = 0; id < 4; ++id) {
           EXPECT_TRUE(host.decalMaterials.GetMaterial(0)->GetCallbacks(id)->empty()) << "callback " << id;
         }
         host.decalSetUp = false;
       }},
      {"portraits",
       [](FrameProbe& f, HostSide& host) {
         f.InitializePortrait();
         if (host.scene == nullptr) host.scene = std::make_unique<Qo::Game::Common::Scene>();
         PortraitManager* portraits = PortraitManager::GetInstancePtr();
         if (portraits == nullptr || portraits->IsInitialized() == 0) return;
         host.portraitUnit = portraits->CreatePortraitUnit(0);
         if (portraits->SetupPortraitRendering(host.portraitUnit, PortraitRenderingSetupParam()) == 1) {
           Qo::Eva::EmDrawContext* context = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
           context->GetGDC()->BeginCommandBuffer();
           portraits->RenderPortrait(context, host.portraitUnit);
           context->GetGDC()->EndCommandBuffer();
           portraits->ClearPortraitRendering(host.portraitUnit);
           EXPECT_EQ(portraits->IsPortraitRendered(host.portraitUnit), 1);
         }
       },
       [](FrameProbe& f, HostSide&) { f.FinalizePortrait(); },
       [](FrameProbe&, HostSide& host, bool lost) {
         PortraitManager* portraits = PortraitManager::GetInstancePtr();
         if (portraits == nullptr || portraits->IsInitialized() == 0) return;
         for (uint32_t unit = 0; unit < Qo::Game::Common::PORTRAIT_UNIT_NUM; ++unit) {
           const uint32_t canvas = portraits->GetPortraitCanvas(unit);
           if (canvas != Qo::Game::Common::PORTRAIT_UNIT_HANDLE_INVALID) {
             EXPECT_TRUE(Alive(canvas)) << unit;
           }
         }
         // Its picture went with the device.
         if (lost) {
           EXPECT_EQ(portraits->IsPortraitRendered(host.portraitUnit), 0);
         }
       }},
      {"colour palette",
       // Initialised and finalised with the frame itself.
       [](FrameProbe&, HostSide&) {}, [](FrameProbe&, HostSide&) {},
       [](FrameProbe& f, HostSide&, bool) {
         const uint32_t canvas = f.GetColorPaletteManager().GetCanvasHandle();
         if (canvas != kNone) {
           EXPECT_TRUE(Alive(canvas));
         }
         EXPECT_EQ(canvas, LifecycleFixture::ColourHandle(171));
       }},
      {"main frame capture", [](FrameProbe&, HostSide&) {},
       [](FrameProbe& f, HostSide&) { f.GetMainFrameCapture().Finalize(); },
       [](FrameProbe& f, HostSide&, bool) {
         for (const auto tag : {Qo::Game::Common::MAIN_FRAME_CANVAS_TAG_0, Qo::Game::Common::MAIN_FRAME_CANVAS_TAG_1}) {
           const uint32_t canvas = f.GetMainFrameCapture().GetCanvasHandle(tag);
           if (canvas != kNone) {
             EXPECT_TRUE(Alive(canvas)) << tag;
           }
         }
       }},
      {"toon renderer", [](FrameProbe& f, HostSide&) { f.InitializeDynToonRenderer(); },
       [](FrameProbe& f, HostSide&) { f.FinalizeDynToonRenderer(); },
       [](FrameProbe&, HostSide&, bool) {
         DynToonRendererInterface* renderer = DynToonRendererInterface::GetInstancePtr();
         if (renderer == nullptr || renderer->IsInitialized() == 0) return;
         // Every canvas it may hand out is alive, each once.
         std::vector<uint32_t> handed;
         for (uint32_t canvas = renderer->AllocToonCanvas(); canvas != kNone; canvas = renderer->AllocToonCanvas()) {
           EXPECT_TRUE(Alive(canvas)) << canvas;
           EXPECT_EQ(std::count(handed.begin(), handed.end(), canvas), 0) << canvas;
           handed.push_back(canvas);
           if (handed.size() > 400) break;
         }
         for (uint32_t canvas : handed) renderer->FreeToonCanvas(canvas);
       }},
      {"scene (lighting, grass, toon and noise textures, samplers)",
       [](FrameProbe&, HostSide& host) {
         if (host.scene == nullptr) host.scene = std::make_unique<Qo::Game::Common::Scene>();
         host.scene->Initialize();
       },
       [](FrameProbe&, HostSide& host) {
         if (host.scene != nullptr) host.scene->Finalize();
       },
       [](FrameProbe&, HostSide&, bool) {
         // One lighting interface, whatever the count of Initialize calls.
         EXPECT_NE(Qo::Game::Common::LightingInterface::GetInstancePtr(), nullptr);
       }},
      {"post-effect bridge", [](FrameProbe& f, HostSide&) { f.InitializePostFx(60.0f, 1); },
       [](FrameProbe& f, HostSide&) { f.FinalizePostFx(); },
       [](FrameProbe& f, HostSide&, bool) {
         // Its states are those of the bridge that runs, or none.
         Qo::PostFx::PostFxInterface* bridge = Qo::PostFx::PostFxInterface::GetInstancePtr();
         const bool running = bridge != nullptr && bridge->IsInitialized() != 0;
         EXPECT_EQ(f.GetPostFxStateMgr() != nullptr, running);
       }},
      {"toon lights", [](FrameProbe& f, HostSide&) { f.InitializeDynToonLight(); },
       [](FrameProbe& f, HostSide&) { f.FinalizeDynToonLight(); }, NoTruth},
      {"point lights", [](FrameProbe& f, HostSide&) { f.InitializeSSPL(); },
       [](FrameProbe& f, HostSide&) { f.FinalizeSSPL(); }, NoTruth},
      {"massive particles",
       [](FrameProbe& f, HostSide& host) {
         f.InitializeMassiveParticles();
         auto* particles = Qo::MassPtcl::MassiveParticlesInterface::GetInstancePtr();
         if (particles != nullptr && host.particleClient == Qo::MassPtcl::MassiveParticlesInterface::kNoClient) {
           host.particleClient = particles->CreateClient();
         }
       },
       [](FrameProbe& f, HostSide&) { f.FinalizeMassiveParticles(); },
       [](FrameProbe&, HostSide& host, bool) {
         // The host's client handle answers for the interface that is there, or not at all.
         auto* particles = Qo::MassPtcl::MassiveParticlesInterface::GetInstancePtr();
         if (particles == nullptr) return;
         if (Qo::MassPtcl::MassiveParticlesClient* client = particles->GetClient(host.particleClient)) {
           EXPECT_NE(client->GetParticleManager(), nullptr);
           EXPECT_EQ(client->GetParticleActivity(),
                     Qo::MassPtcl::MassiveParticlesInterface::PARTICLE_ACTIVITY_SIMULATE);
         }
       }},
      {"menu load", [](FrameProbe& f, HostSide&) { f.InitializeMenuLoadVS(); },
       [](FrameProbe& f, HostSide&) { f.FinalizeMenuLoadVS(); }, NoTruth},
  };
}

TEST_F(ManagerLifePairs, EveryManagerAcrossTheHostsPairsOfCalls) {
  const struct {
    const char* name;
    std::function<void(ManagerLifePairs&, const Row&, HostSide&)> run;
  } sequences[] = {
      {"initialised twice",
       [](ManagerLifePairs& t, const Row& row, HostSide& host) {
         row.initialize(*t.frame, host);
         t.RunFrame();
         row.initialize(*t.frame, host);
         t.RunFrame();
         row.truth(*t.frame, host, false);
       }},
      {"finalised, then initialised while no canvas can be made",
       [](ManagerLifePairs& t, const Row& row, HostSide& host) {
         row.initialize(*t.frame, host);
         t.RunFrame();
         row.finalize(*t.frame, host);
         t.frame->Finalize();
         t.Canvases()->FailAllCalls(true);
         ASSERT_EQ(t.frame->Initialize(), 0);
         t.Canvases()->FailAllCalls(false);
         row.initialize(*t.frame, host);
         t.RunFrame();
         row.truth(*t.frame, host, false);
       }},
      {"a loss and reset between two uses",
       [](ManagerLifePairs& t, const Row& row, HostSide& host) {
         row.initialize(*t.frame, host);
         t.RunFrame();
         t.frame->OnLostDevice();
         t.frame->OnResetDevice();
         row.truth(*t.frame, host, true);
         t.RunFrame();
         row.truth(*t.frame, host, false);
       }},
  };
  for (const Row& row : Rows()) {
    for (const auto& sequence : sequences) {
      SCOPED_TRACE(std::string(row.name) + ", " + sequence.name);
      HostSide host;
      ASSERT_EQ(frame->Initialize(), 0);
      sequence.run(*this, row, host);
      row.finalize(*frame, host);
      frame->Finalize();
      EXPECT_EQ(Canvases()->GetLiveCount(), 0u);
    }
  }
}

}  // namespace manager_life_pairs_test
}  // namespace rptest
