// The host's window takes a back buffer of another size while the device is gone (loss, detach, new
// client size, attach, reset): every screen-sized canvas of the frame, the post-effect bridge and
// the kit it drives come back at the new size. Smaller, one pixel, back to the first and larger than
// the first: no hazard, no refused call or draw, every float texture of the device finite, and the
// frame equals, byte for byte, the frame of a fresh module made at that size.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../kit_posteffect/PostEffectFixture.h"
#include "DeviceScan.h"
#include "FrameWorld.h"
#include "EngineScreen.h"
#include "TextureReadBack.h"
#include "d3d11sw.h"
#include "postfx/PostFxInterface.h"
#include "ppfxEntry.h"
#include "qocore/Camera.h"
#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"
#include "qocore/GeDevice.h"
#include "qocore/Heap.h"
#include "qocore/Technique.h"
#include "qocore/testing/StandIn.h"
#include "qoprograms/EnginePrograms.h"
#include "renderpass/GameRenderPass.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/framework/DrawRectangle.h"
#include "renderpass/framework/GameRenderPassStateMgr.h"
#include "renderpass/framework/RenderPassInterface.h"
#include "scene/Scene.h"
#include "texutil/TexUtilPrograms.h"

namespace frame_resize_test {

using Qo::Game::Common::GameRenderPass;
using Qo::Game::Common::GameRenderPassState;
using Qo::Game::Common::Scene;
using Qo::PostFx::PostFxInterface;
using Qo::PostFx::PostFxState_Pelta;

constexpr uint32_t kWidth = 64, kHeight = 36;
constexpr int32_t kVertexColourTechnique = 50;
// The frame opens the stage's opaque pass on the main scene before this sub-scene.
constexpr int32_t kHostOpaqueSubScene = 29;
// Frames after a set-up or a reset: the first sets the kit up, the others draw.
constexpr int kFrames = 4;

// A host that draws two quads from the corner of its client area: an orange one of a fixed size and
// a white one of a share of the client's size over it, whose edges the effects spread.
struct QuadHost : Qo::RenderPass::IRenderingFunctor {
  void Render(Qo::Eva::EmDrawContext* context, uint32_t /*index*/) override {
    Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(context, kVertexColourTechnique);
    const Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
    const float w = static_cast<float>(framework->GetClientWidth());
    const float h = static_cast<float>(framework->GetClientHeight());
    Qo::RenderPass::DrawRectangleColor(context, w, h, 20.0f, 12.0f, 0.0f, 0.0f, 0xFFFF8040u);
    Qo::RenderPass::DrawRectangleColor(context, w, h, w * 0.25f, h * 0.5f, 0.0f, 0.0f, 0xFFFFFFFFu);
  }
};

using frameworld::Faults;

struct FrameResizeTest : PostEffectInitTest {
  void SetUp() override {
    PostEffectInitTest::SetUp();
    frameworld::BringUpEngine(device.Get(), context.Get(), kWidth, kHeight);
    ASSERT_FALSE(HasFatalFailure());
    aids = d3d11sw::GetTestAids(device.Get());
    ASSERT_NE(aids, nullptr);
    heapBlocksBefore = Qo::HeapDebug::GetLiveBlockCount();
    camera = frameworld::MakeCamera();
    ASSERT_NE(camera, nullptr);
    FollowClientAspect();
  }

  void TearDown() override {
    TearDownWorld();
    if (camera != nullptr) camera->Release();
    camera = nullptr;
    EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), heapBlocksBefore);
    EXPECT_EQ(Qo::Eva::EmCanvasPortfolio::GetInstance()->GetLiveCount(), 0u);
    Qo::GE::Engine::GetInstance()->DetachNativeDevice();
    // The next fixture of this program starts from its own screen; the framework keeps the last.
    rptest::ResetEngineScreen(1, kWidth, kHeight);
    PostEffectInitTest::TearDown();
  }

  // The camera's aspect follows the client area, as the host's does.
  void FollowClientAspect() {
    const Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
    camera->SetAspect(static_cast<float>(framework->GetClientWidth()) /
                      static_cast<float>(framework->GetClientHeight()));
    ASSERT_TRUE(camera->Calculate());
  }

  // The frame and the scene as a host sets them up.
  void BringUp() {
    frame = new (nullptr, -1, nullptr) GameRenderPass();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->Initialize(), 0);
    scene = new Scene();
    scene->Initialize();
    // As the host does: the frame's InitializePostFx, which switches these on, ran before the scene
    // existed.
    scene->EnablePrevCamera(1);
    scene->EnablePrevCameraManaging(1);
    scene->Start();
    frame->RegistRenderCallback(&host);
    frame->SetFrameRate(60.0f);
    ApplyPostFxState();
    GameRenderPassState state;
    frame->GetGRPStateMgr()->GetCurrentState(state);
    state.postEffectEnable = 1;
    frame->GetGRPStateMgr()->UpdateState(state);
    frame->Start(0);
    ASSERT_NE(frame->IsStarted(), 0);
  }

  // The host's post-effect state: the effects that keep textures sized from the screen on (depth of
  // field, glare, motion blur, anti-aliasing, the exposure and focus measurements with their
  // reduction chains).
  void ApplyPostFxState() {
    PostFxState_Pelta postFx;
    postFx.focusDistance = 3.0f;
    postFx.depthOfFieldEnable = 1;
    postFx.motionBlurEnable = 1;
    postFx.glareEnable = 1;
    postFx.antiAliasingEnable = 1;
    postFx.autoExposureEnable = 1;
    postFx.autoFocusEnable = 1;
    ASSERT_NE(frame->GetPostFxStateMgr(), nullptr);
    frame->GetPostFxStateMgr()->setState(postFx, 0);
  }

  void TearDownWorld() {
    if (frame == nullptr) return;
    frame->UnregistRenderCallback();
    if (frame->IsStarted() != 0) frame->Stop();
    if (scene != nullptr) {
      scene->Finalize();
      delete scene;
      scene = nullptr;
    }
    frame->Finalize();
    delete frame;
    frame = nullptr;
  }

  // The host's way to a back buffer of another size: the frame's loss, the device detached, the
  // window's new size, the device attached again and the frame's reset.
  void Resize(uint32_t width, uint32_t height) {
    frame->OnLostDevice();
    Qo::GE::Engine* engine = Qo::GE::Engine::GetInstance();
    engine->DetachNativeDevice();
    Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
    ASSERT_TRUE(framework->SetClientSize(width, height) && framework->SetScreenSize(width, height) &&
                framework->SetViewport(0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)));
    ASSERT_TRUE(engine->AttachNativeDevice(device.Get(), context.Get()));
    frame->OnResetDevice();
    FollowClientAspect();
  }

  void RenderFrame() {
    frameworld::DriveFrame(frame, scene, camera, [&](Qo::Eva::EmDrawContext* draw, Qo::Eva::EmGeDeviceContext* gdc) {
      gdc->PushPriority();
      gdc->ApplyPrioritySet(0, kHostOpaqueSubScene, 1, 0);
      host.Render(draw, 0);
      gdc->PopPriority();
    });
  }

  // kFrames frames, then the back buffer.
  std::vector<uint8_t> Frames() {
    for (int i = 0; i < kFrames; ++i) RenderFrame();
    ID3D11Texture2D* texture = Qo::GE::Engine::GetInstance()->GetBackBufferTexture();
    EXPECT_NE(texture, nullptr);
    return texture != nullptr ? readback::Bytes(context.Get(), texture) : std::vector<uint8_t>{};
  }

  Faults CountFaults() const { return frameworld::CountFaults(aids); }

  // Every live canvas sized from the screen has the pixel size its class gives at this client
  // size, and a texture of that size.
  static void ExpectScreenSizedCanvasesAt(uint32_t width, uint32_t height) {
    Qo::Eva::EmCanvasPortfolio* portfolio = Qo::Eva::EmCanvasPortfolio::GetInstance();
    size_t checked = 0;
    for (const Qo::Eva::EmCanvasPortfolio::CanvasRecord& record : portfolio->GetRecords()) {
      if (!record.alive || record.desc.sizeClass == 0) continue;
      const uint32_t divisor = record.desc.sizeClass == 1 ? 1 : record.desc.sizeClass == 2 ? 2 : 4;
      const uint32_t w = std::max(1u, width / divisor), h = std::max(1u, height / divisor);
      const Qo::Eva::EmCanvas* canvas = portfolio->GetCanvas(record.handle);
      ASSERT_NE(canvas, nullptr);
      uint32_t rw = 0, rh = 0;
      canvas->GetPixelSizeRT(rw, rh);
      EXPECT_EQ(rw, w) << "canvas " << record.handle << ", class " << record.desc.sizeClass;
      EXPECT_EQ(rh, h) << "canvas " << record.handle << ", class " << record.desc.sizeClass;
      ASSERT_NE(canvas->GetTexture(), nullptr) << "canvas " << record.handle;
      D3D11_TEXTURE2D_DESC desc{};
      canvas->GetTexture()->GetDesc(&desc);
      EXPECT_EQ(desc.Width, w) << "canvas " << record.handle;
      EXPECT_EQ(desc.Height, h) << "canvas " << record.handle;
      ++checked;
    }
    EXPECT_GT(checked, 20u) << "the frame's table has screen-sized canvases of every class";
  }

  // The last frame equals, byte for byte, that of a fresh module set up at the client size now; the
  // world is the fresh one afterwards.
  void ExpectAFreshModulesFrame(const std::vector<uint8_t>& last) {
    TearDownWorld();
    BringUp();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint8_t> fresh = Frames();
    ASSERT_EQ(fresh.size(), last.size());
    size_t differing = 0;
    for (size_t i = 0; i < fresh.size(); ++i) differing += fresh[i] != last[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u) << "bytes of the last frame unlike a fresh module's";
  }

  // The kit's render buffer, made from the frame's scene canvas, is of this size.
  static void ExpectKitSceneOfSize(uint32_t width, uint32_t height) {
    ASSERT_NE(PPFX::s_pSinglePostEffect, nullptr);
    const PPFX::CRenderTexture* kitScene = PPFX::s_pSinglePostEffect->GetSceneRenderTexture();
    ASSERT_NE(kitScene, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(kitScene->GetViewportWidth()), width);
    EXPECT_EQ(static_cast<uint32_t>(kitScene->GetViewportHeight()), height);
  }

  size_t heapBlocksBefore = 0;
  d3d11sw::TestAids* aids = nullptr;
  Qo::Eva::EmCamera* camera = nullptr;
  GameRenderPass* frame = nullptr;
  Scene* scene = nullptr;
  QuadHost host;
};

TEST_F(FrameResizeTest, EverySizeGivesAFreshModulesFrameWithFiniteEffects) {
  const struct {
    const char* what;
    uint32_t width, height;
  } kSizes[] = {
      {"smaller", 48, 28},
      {"one pixel", 1, 1},
      {"back to the first", kWidth, kHeight},
      {"larger than the first", 96, 54},
  };
  // The one pixel lies in the orange quad only: a flat picture, which the effects give back as it
  // is while the exposure has not moved from 1 (bytes R, G, B, A).
  const std::vector<uint8_t> kOrangePixel = {0xFF, 0x80, 0x40, 0xFF};
  BringUp();
  ASSERT_FALSE(HasFatalFailure());
  Frames();
  for (const auto& size : kSizes) {
    SCOPED_TRACE(size.what);
    const Faults before = CountFaults();
    Resize(size.width, size.height);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint8_t> resized = Frames();
    EXPECT_EQ(CountFaults(), before);
    ASSERT_EQ(PostFxInterface::GetInstance().IsContextInitialized(), 1);
    ASSERT_EQ(resized.size(), size_t{size.width} * size.height * 4);
    if (size.width == 1 && size.height == 1) {
      EXPECT_EQ(resized, kOrangePixel);
    }
    ExpectScreenSizedCanvasesAt(size.width, size.height);
    ExpectKitSceneOfSize(size.width, size.height);
    EXPECT_EQ(devicescan::NonFiniteTextures(device.Get(), context.Get()), "");
    ExpectAFreshModulesFrame(resized);
  }
}

// The host gives the bridge up (FinalizePostFx) and, before the release it asked for completes at
// the second render synchronisation, the window takes a new back buffer of another size and the host
// initialises the bridge again. The release completes at the loss: the bridge is built afresh at
// the new size rather than reviving a kit context that holds the lost device's objects, made at the
// old size.
TEST_F(FrameResizeTest, ABridgeReleaseAskedForBeforeTheLossIsNotRevivedAfterIt) {
  BringUp();
  ASSERT_FALSE(HasFatalFailure());
  Frames();
  const Faults before = CountFaults();
  frame->FinalizePostFx();
  Resize(48, 28);
  ASSERT_FALSE(HasFatalFailure());
  frame->InitializePostFx(60.0f, 1);
  ApplyPostFxState();
  const std::vector<uint8_t> last = Frames();
  EXPECT_EQ(CountFaults(), before);
  ASSERT_EQ(PostFxInterface::GetInstance().IsContextInitialized(), 1);
  ExpectKitSceneOfSize(48, 28);
  ExpectAFreshModulesFrame(last);
}

}  // namespace frame_resize_test
