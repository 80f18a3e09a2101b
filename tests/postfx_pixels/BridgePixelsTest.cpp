// The bridge's frames shown in pixels on the software device: a picture written into the effect
// source canvas goes through the engine's task system, the recorded commands and the kit, and is
// read back from the result canvas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../kit_posteffect/PostEffectFixture.h"
#include "TestImage.h"
#include "d3d11sw.h"
#include "postfx/PostFxInterface.h"
#include "qocore/Camera.h"
#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Framework.h"
#include "qocore/GeDevice.h"
#include "qocore/Heap.h"
#include "qocore/Task.h"
#include "qocore/testing/StandIn.h"
#include "TaskStates.h"
#include "qoprograms/EnginePrograms.h"
#include "texutil/TexUtilPrograms.h"
#include "win32_testing.h"

namespace {

using Qo::PostFx::PostFxInitConfig;
using Qo::PostFx::PostFxInterface;
using Qo::PostFx::PostFxState_Pelta;
using Qo::RenderPass::State;

constexpr uint32_t kWidth = 128;
constexpr uint32_t kHeight = 96;

struct TestBridge : PostFxInterface {
  using PostFxInterface::testContextInitPhase;
};

// RGBA bytes of one texel.
struct Texel {
  uint8_t c[4];
};

Qo::Eva::EmCamera* camera = nullptr;
const Qo::Eva::EmCamera* HostCamera() { return camera; }

struct BridgePixels : PostEffectInitTest {
  void SetUp() override {
    PostEffectInitTest::SetUp();
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    ASSERT_TRUE(Qo::StandIn::ResetDrawContexts(1));
    Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
    ASSERT_TRUE(framework->SetClientSize(kWidth, kHeight));
    ASSERT_TRUE(framework->SetScreenSize(kWidth, kHeight));
    ASSERT_TRUE(framework->SetViewport(0, 0, kWidth, kHeight));
    ASSERT_TRUE(Qo::GE::Engine::GetInstance()->AttachNativeDevice(device.Get(), context.Get()));
    Qo::RenderPass::ClearTaskStates();

    const Qo::Eva::EmCameraCreateDesc cameraDesc{1};
    camera = Qo::Eva::EmCamera::Instantiate(nullptr, -1, nullptr, &cameraDesc);
    ASSERT_NE(camera, nullptr);
    camera->SetPosition({0.0f, 0.0f, -5.0f, 1.0f});
    camera->SetInterest({0.0f, 0.0f, 0.0f, 1.0f});
    camera->SetUpVector({0.0f, 1.0f, 0.0f, 0.0f});
    camera->SetFovY(1.0f);
    camera->SetAspect(static_cast<float>(kWidth) / static_cast<float>(kHeight));
    camera->SetNearClip(0.1f);
    camera->SetFarClip(100.0f);

    // The frame's canvases the bridge reads and writes: the scene it takes its effects from, the
    // depth the kit derives its depth factor from, and the result the kit draws into.
    mainScene = MakeCanvas(0);
    depthMap = MakeCanvas(1);
    tmpScene = MakeCanvas(0);
    bridge = new (nullptr, -1, nullptr) TestBridge();
    ASSERT_NE(bridge, nullptr);
  }

  void TearDown() override {
    // The frame finalises the bridge after its last playback.
    delete bridge;
    if (tasks != nullptr) tasks->Release();
    Qo::RenderPass::ClearTaskStates();
    if (camera != nullptr) camera->Release();
    camera = nullptr;
    Qo::Eva::EmCanvasPortfolio::GetInstance()->Reset();
    Qo::GE::Engine::GetInstance()->DetachNativeDevice();
    PostEffectInitTest::TearDown();
  }

  // A canvas of the client size: format 0 RGBA 8-bit, 1 one 32-bit float.
  static uint32_t MakeCanvas(int32_t format) {
    Qo::Eva::EmResult result = 0;
    const uint32_t handle = Qo::Eva::EmCanvasPortfolio::GetInstance()->CreateAddCanvas({0, format, 1, 0, 0, {}}, result);
    EXPECT_EQ(result, 0);
    return handle;
  }
  static ID3D11Texture2D* TextureOf(uint32_t handle) {
    Qo::Eva::EmCanvas* canvas = Qo::Eva::EmCanvasPortfolio::GetInstance()->GetCanvas(handle);
    return canvas != nullptr ? canvas->GetTexture() : nullptr;
  }

  // The configuration the frame gives the bridge, on this test's canvases.
  PostFxInitConfig FrameConfig() const {
    PostFxInitConfig config;
    config.effectSourceCanvas = static_cast<int32_t>(mainScene);
    config.depthFactorSourceCanvas = static_cast<int32_t>(depthMap);
    config.screenNum = 1;
    config.resultToTempBuffer = 1;
    config.resultBufferCanvas = static_cast<int32_t>(tmpScene);
    config.resultTextureCanvas = static_cast<int32_t>(tmpScene);
    config.cameraGetter = HostCamera;
    return config;
  }

  void Start(const PostFxInitConfig& config) {
    bridge->Initialize(config);
    bridge->MakePostFxRenderPassTaskState(0xffffff, 0x5500000, 1, 55, 56, nullptr);
    const Qo::Eva::EmTaskSystemDesc desc{4, 1, 4, 16, 0};
    tasks = Qo::Eva::IEmTaskSystem::Instantiate(nullptr, -1, nullptr, &desc);
    ASSERT_NE(tasks, nullptr);
    scheduled = rptest::ScheduleTaskStates(tasks);
    ASSERT_EQ(scheduled.size(), Qo::RenderPass::GetTaskStateCount());
  }

  // One frame as the render pass drives it, then the device plays it back. `first` records what
  // the frame's earlier tasks would have set, before the bridge's.
  void Frame(const std::function<void(Qo::Eva::EmGeDeviceContext*)>& first = {}) {
    Qo::Eva::EmDrawContext* drawContext = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
    ASSERT_TRUE(camera->Calculate());
    Qo::Eva::EmGeDeviceContext* gdc = drawContext->GetGDC();
    gdc->BeginCommandBuffer();
    if (first) first(gdc);
    bridge->UpdateCurFramePostFxState();
    bridge->OnRenderFirst(drawContext);
    for (rptest::ScheduledState& s : scheduled) s.state->procedure(s.task);
    gdc->EndCommandBuffer();
    bridge->FeedbackCurFramePostFxState();
    Qo::GE::Engine::GetInstance()->Playback();
  }

  void Fill(uint32_t handle, Texel texel) {
    std::vector<Texel> texels(size_t{kWidth} * kHeight, texel);
    context->UpdateSubresource(TextureOf(handle), 0, nullptr, texels.data(), kWidth * 4, 0);
  }

  std::vector<Texel> Read(uint32_t handle) { return ReadTexture(TextureOf(handle)); }
  std::vector<Texel> ReadTexture(ID3D11Texture2D* texture) {
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    Com<ID3D11Texture2D> staging;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
    context->CopyResource(staging.Get(), texture);
    D3D11_MAPPED_SUBRESOURCE mapped;
    EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    std::vector<Texel> texels(size_t{desc.Width} * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y)
      std::memcpy(&texels[size_t{y} * desc.Width], static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch,
                  desc.Width * 4);
    context->Unmap(staging.Get(), 0);
    return texels;
  }

  static void WritePicture(const std::string& name, const std::vector<Texel>& texels) {
    EXPECT_TRUE(testimage::WritePng(name, reinterpret_cast<const uint8_t*>(texels.data()), kWidth, kHeight, 2));
  }

  void SetState(const PostFxState_Pelta& state) { bridge->GetPeltaPostFxStateMgr()->setState(state, 0); }
  bool Running() const { return bridge->IsContextInitialized() != 0; }

  std::vector<rptest::ScheduledState> scheduled;
  Qo::Eva::IEmTaskSystem* tasks = nullptr;
  TestBridge* bridge = nullptr;
  uint32_t mainScene = 0, depthMap = 0, tmpScene = 0;
};

// The bridge's frames with glare, anti-aliasing and the glare modulator off and the exposure kept:
// the scene reaches the result through the kit's tone curve alone. The state command sets the
// exposure mode 0x30003 with the state's exposure-mode value r. Its resample filter 3 selects the
// extended Reinhard curve, and with the bridge's encoded scene the encoding stores range 1 and
// scale 1 / r, so the curve's white is r in scene units:
//   y = s (1 + s / r^2) / (1 + s), s = exposure x scene value, clamped to [0, 1].
// The state's colour steps must not show: with its colour-matrix switch off matrix 0 is reset.
// The kit dithers by 1/255 into an 8-bit target, so a byte may differ from the rounded curve by 1.
TEST_F(BridgePixels, UniformColourComesOutThroughTheToneCurveOfTheStatesExposure) {
  Start(FrameConfig());
  Frame();
  ASSERT_TRUE(Running()) << Win32Testing::GetDebugOutput();

  struct Row {
    const char* name;
    float exposure, white;
    Texel colour;
  };
  const Row rows[] = {
      {"white_1", 1.0f, 32.0f, {{255, 255, 255, 255}}},
      {"mixed_1", 1.0f, 32.0f, {{64, 128, 192, 255}}},
      {"red_8", 8.0f, 32.0f, {{255, 0, 0, 255}}},  // far up the curve
      {"dim_half", 0.5f, 32.0f, {{20, 90, 160, 255}}},
      {"orange_2_white_4", 2.0f, 4.0f, {{255, 128, 0, 255}}},  // a low white lifts the curve
      {"blue_quarter_white_4", 0.25f, 4.0f, {{30, 60, 250, 255}}},
      {"white_at_1", 2.0f, 1.0f, {{255, 128, 20, 255}}},  // white 1: linear up to saturation
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PostFxState_Pelta state;
    state.glareEnable = 0;
    state.antiAliasingEnable = 0;
    state.glareModulatorEnable = 0;
    // Otherwise the default exposure parameters replace the state's exposure every frame.
    state.keepExposureParameters = 1;
    state.exposure = row.exposure;
    state.exposureModeValue = row.white;
    state.saturation = 0.0f;
    state.hue = 90.0f;
    state.brightness[0] = 3.0f;
    SetState(state);
    Fill(mainScene, row.colour);
    Fill(tmpScene, {{1, 2, 3, 4}});
    Frame();

    const std::vector<Texel> result = Read(tmpScene);
    WritePicture(std::string("tone_curve_") + row.name, result);
    Texel expected{{0, 0, 0, 255}};
    for (int c = 0; c < 3; ++c) {
      const double s = row.exposure * (row.colour.c[c] / 255.0);
      const double y = std::clamp(s * (1.0 + s / (double{row.white} * row.white)) / (1.0 + s), 0.0, 1.0);
      expected.c[c] = static_cast<uint8_t>(std::lround(255.0 * y));
    }
    int worst = 0;
    for (size_t i = 0; i < result.size(); ++i) {
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(result[i].c[c] - expected.c[c]));
      ASSERT_EQ(result[i].c[3], 255) << "texel " << i;
    }
    EXPECT_LE(worst, 1) << "expected " << int{expected.c[0]} << ", " << int{expected.c[1]} << ", "
                        << int{expected.c[2]} << "; centre " << int{result[result.size() / 2 + kWidth / 2].c[0]}
                        << ", " << int{result[result.size() / 2 + kWidth / 2].c[1]} << ", "
                        << int{result[result.size() / 2 + kWidth / 2].c[2]};
  }
}

// With the default record (glare, anti-aliasing and glare modulator on) a flat field stays flat away
// from the borders, where the glare's blur loses what lies outside the picture; the glare shows as
// light added to what the same frame gives with the glare off.
TEST_F(BridgePixels, DefaultRecordKeepsAFlatFieldFlatAwayFromTheBorders) {
  Start(FrameConfig());
  Frame();
  ASSERT_TRUE(Running()) << Win32Testing::GetDebugOutput();
  Fill(mainScene, {{60, 30, 15, 255}});
  auto frameWith = [&](const PostFxState_Pelta& state) {
    SetState(state);
    Fill(tmpScene, {{1, 2, 3, 4}});
    Frame();
    return Read(tmpScene);
  };
  const std::vector<Texel> glare = frameWith(PostFxState_Pelta{});
  PostFxState_Pelta withoutGlare;
  withoutGlare.glareEnable = 0;
  const std::vector<Texel> plain = frameWith(withoutGlare);
  WritePicture("default_record", glare);
  WritePicture("default_record_without_glare", plain);

  constexpr uint32_t kBorder = 24;
  const Texel centre = glare[size_t{kHeight / 2} * kWidth + kWidth / 2];
  const Texel plainCentre = plain[size_t{kHeight / 2} * kWidth + kWidth / 2];
  int spread = 0;
  for (uint32_t y = kBorder; y < kHeight - kBorder; ++y) {
    for (uint32_t x = kBorder; x < kWidth - kBorder; ++x) {
      const Texel& t = glare[size_t{y} * kWidth + x];
      for (int c = 0; c < 3; ++c) spread = std::max(spread, std::abs(t.c[c] - centre.c[c]));
      ASSERT_EQ(t.c[3], 255);
    }
  }
  EXPECT_LE(spread, 2);
  for (int c = 0; c < 3; ++c) EXPECT_GT(centre.c[c], plainCentre.c[c] + 8) << "channel " << c;
}

// A kit that fails to initialise leaves the bridge waiting for the device: nothing is drawn into the
// result. Once the heap gives blocks again the next frame initialises the kit and the one after
// draws the tone-mapped colour.
TEST_F(BridgePixels, FailedKitInitialisationDrawsNothingAndRecovers) {
  PostFxState_Pelta state;
  state.glareEnable = 0;
  state.antiAliasingEnable = 0;
  state.glareModulatorEnable = 0;
  state.keepExposureParameters = 1;
  state.exposure = 1.0f;
  state.exposureModeValue = 32.0f;
  Start(FrameConfig());
  SetState(state);
  Fill(mainScene, {{255, 128, 0, 255}});
  const Texel marker{{1, 2, 3, 4}};
  Fill(tmpScene, marker);
  const std::vector<Texel> before = Read(tmpScene);

  Qo::HeapDebug::FailAllAllocations(true);
  Frame();
  Qo::HeapDebug::FailAllAllocations(false);
  EXPECT_FALSE(Running());
  EXPECT_TRUE(bridge->testContextInitPhase(PostFxInterface::PFX_CONTEXT_INIT_PHASE_REQUESTED));
  EXPECT_TRUE(Logged("the kit context failed to initialise"));
  const std::vector<Texel> failed = Read(tmpScene);
  WritePicture("failed_initialisation", failed);
  EXPECT_TRUE(std::memcmp(failed.data(), before.data(), failed.size() * sizeof(Texel)) == 0) << "result untouched";

  Frame();
  EXPECT_TRUE(Running()) << Win32Testing::GetDebugOutput();
  const std::vector<Texel> initialised = Read(tmpScene);
  EXPECT_TRUE(std::memcmp(initialised.data(), before.data(), initialised.size() * sizeof(Texel)) == 0)
      << "the frame that initialised recorded no effects";

  Frame();
  const std::vector<Texel> recovered = Read(tmpScene);
  WritePicture("recovered", recovered);
  // 255 and 128 through the curve of white 32 at exposure 1: 0.5005 and 0.3349.
  for (size_t i = 0; i < recovered.size(); ++i) {
    ASSERT_NEAR(recovered[i].c[0], 128, 1) << "texel " << i;
    ASSERT_NEAR(recovered[i].c[1], 85, 1) << "texel " << i;
    ASSERT_EQ(recovered[i].c[2], 0) << "texel " << i;
  }
}

// ---- the result brought into the frame by "Render Distortion Ground" ----

// With the result in the temporary buffer, "Render Distortion Ground" copies it to where the frame
// shows it: with output to the system buffer (the game's single screen) the back buffer, with
// "COPY_COLOR_DEPTH_SRT" and the depth canvas as a texture; otherwise the active screen's output
// colour canvas (the game's "Main Frame") over its depth canvas, with "COPY_COLOR_SRT". Either way
// the target then holds the kit's result texel for texel, whatever it held before, and the depth
// buffer keeps what it held.
TEST_F(BridgePixels, DistortionGroundBringsTheResultIntoTheFrame) {
  Qo::RenderPass::Initialize();  // resolves the copies' technique indices, as the frame's start-up does
  ASSERT_TRUE(qoprograms::RegisterEnginePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
  const uint32_t mainFrame = MakeCanvas(0);
  Qo::Eva::EmResult made = 1;
  const uint32_t mainDepth = Qo::Eva::EmCanvasPortfolio::GetInstance()->CreateAddCanvas({2, 7, 1, 0, 0, {}}, made);
  ASSERT_EQ(made, 0);
  std::vector<Texel> scene(size_t{kWidth} * kHeight);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      scene[size_t{y} * kWidth + x] = {{static_cast<uint8_t>(2 * x), static_cast<uint8_t>(255 - 2 * y),
                                        static_cast<uint8_t>((x * 7 + y * 3) % 256), 255}};
    }
  }
  struct Case {
    const char* name;
    int32_t toSystemBuffer;
  };
  for (const Case& c : {Case{"back_buffer", 1}, Case{"main_frame", 0}}) {
    SCOPED_TRACE(c.name);
    delete bridge;
    if (tasks != nullptr) tasks->Release();
    tasks = nullptr;
    scheduled.clear();
    Qo::RenderPass::ClearTaskStates();
    bridge = new (nullptr, -1, nullptr) TestBridge();
    ASSERT_NE(bridge, nullptr);
    PostFxInitConfig config = FrameConfig();
    config.outputToSystemBuffer = c.toSystemBuffer;
    config.outputToSystemBufferSingleScreen = c.toSystemBuffer;
    config.preDistortionDepthCanvas = static_cast<int32_t>(mainDepth);
    config.colorBufferCanvases[0] = static_cast<int32_t>(mainFrame);
    config.depthBufferCanvases[0] = static_cast<int32_t>(mainDepth);
    Start(config);
    Frame();
    ASSERT_TRUE(Running()) << Win32Testing::GetDebugOutput();

    PostFxState_Pelta state;
    state.glareEnable = 0;
    state.antiAliasingEnable = 0;
    state.glareModulatorEnable = 0;
    state.keepExposureParameters = 1;
    state.exposure = 1.0f;
    state.exposureModeValue = 32.0f;
    SetState(state);
    context->UpdateSubresource(TextureOf(mainScene), 0, nullptr, scene.data(), kWidth * 4, 0);
    ID3D11Texture2D* target = c.toSystemBuffer != 0 ? Qo::GE::Engine::GetInstance()->GetBackBufferTexture()
                                                    : TextureOf(mainFrame);
    ASSERT_NE(target, nullptr);
    const Texel marker{{1, 2, 3, 4}};
    const std::vector<Texel> markers(size_t{kWidth} * kHeight, marker);
    context->UpdateSubresource(target, 0, nullptr, markers.data(), kWidth * 4, 0);
    const std::vector<Texel> depthBefore = Read(mainDepth);
    const uint64_t shadedBefore = Qo::StandIn::GetExecutionCounters().shadedDraws;
    // The system-buffer path sets the framework's viewport itself; the screen's canvas is drawn
    // with the viewport the frame's earlier passes left, the screen's.
    Frame([](Qo::Eva::EmGeDeviceContext* gdc) { gdc->SetViewport({0, 0, kWidth, kHeight, 0.0f, 1.0f}); });
    EXPECT_EQ(Qo::StandIn::GetExecutionCounters().shadedDraws, shadedBefore + 1) << "the ground's copy";

    const std::vector<Texel> result = Read(tmpScene), frame = ReadTexture(target);
    WritePicture(std::string("distortion_ground_result_") + c.name, result);
    WritePicture(std::string("distortion_ground_") + c.name, frame);
    ASSERT_EQ(frame.size(), result.size());
    int differing = 0;
    for (size_t i = 0; i < frame.size(); ++i) {
      for (int ch = 0; ch < 4; ++ch) differing += frame[i].c[ch] != result[i].c[ch] ? 1 : 0;
    }
    EXPECT_EQ(differing, 0);
    // The result is the kit's work on the scene, not a flat colour nor the marker.
    EXPECT_NE(std::memcmp(&result.front(), &result.back(), sizeof(Texel)), 0);
    EXPECT_NE(std::memcmp(&result.front(), &marker, sizeof(Texel)), 0);
    const std::vector<Texel> depthAfter = Read(mainDepth);
    EXPECT_EQ(std::memcmp(depthAfter.data(), depthBefore.data(), depthAfter.size() * sizeof(Texel)), 0);
  }
}

// The settings of a record that the seeded test varies, by name.
std::vector<std::pair<const char*, float*>> Fields(PostFxState_Pelta& s) {
  return {{"glareStrength", &s.glareStrength},
          {"glareThreshold", &s.glareThreshold},
          {"glareRemapFactor", &s.glareRemapFactor},
          {"focusDistance", &s.focusDistance},
          {"apertureFNumber", &s.apertureFNumber},
          {"velocityScale", &s.velocityScale},
          {"motionBlurStrength60", &s.motionBlurStrength60},
          {"motionBlurDepthParameter", &s.motionBlurDepthParameter},
          {"radialBlurAngle", &s.radialBlurAngle},
          {"exposure", &s.exposure},
          {"exposureModeValue", &s.exposureModeValue},
          {"autoExposureKey", &s.autoExposureKey},
          {"hue", &s.hue},
          {"saturation", &s.saturation},
          {"brightness[0]", &s.brightness[0]},
          {"brightness[2]", &s.brightness[2]},
          {"contrast[1]", &s.contrast[1]},
          {"tint[0]", &s.tint[0]},
          {"colorTemperature", &s.colorTemperature},
          {"colorTemperatureWeight", &s.colorTemperatureWeight},
          {"fadeColor[1]", &s.fadeColor[1]},
          {"fadeAmount", &s.fadeAmount},
          {"exposureLimit", &s.exposureLimit},
          {"lensDistortionScale", &s.lensDistortionScale},
          {"feedbackParameters[0]", &s.feedbackParameters[0]},
          {"feedbackParameters[2]", &s.feedbackParameters[2]},
          {"lightShaftColor[0]", &s.lightShaftColor[0]},
          {"lightShaftIntensity", &s.lightShaftIntensity},
          {"lightShaftParameters[1]", &s.lightShaftParameters[1]},
          {"heatShimmerColor[0]", &s.heatShimmerColor[0]},
          {"imageSensorNoiseParameters[0]", &s.imageSensorNoiseParameters[0]},
          {"imageSensorNoiseParameters[3]", &s.imageSensorNoiseParameters[3]},
          {"lensVignetteStrength", &s.lensVignetteStrength},
          {"gaussianBlurStrength", &s.gaussianBlurStrength},
          {"screenWeight", &s.screenWeight},
          {"radialBlurCenter.x", &s.radialBlurCenter.x},
          {"lightShaftPosition.y", &s.lightShaftPosition.y}};
}

// What a record holds apart from the default: its switch bytes and the varied settings.
std::string Describe(PostFxState_Pelta record) {
  std::string text = "switches";
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
  for (int i = 0; i < 20; ++i) text += " " + std::to_string(bytes[i]);
  PostFxState_Pelta plain;
  const auto plainFields = Fields(plain);
  const auto fields = Fields(record);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (std::memcmp(fields[i].second, plainFields[i].second, sizeof(float)) != 0) {
      text += std::string("; ") + fields[i].first + " " + std::to_string(*fields[i].second);
    }
  }
  return text;
}

// Records with ordinary, boundary and non-finite values in their settings, carried through the save
// area as a device reset carries them (SaveStates, a scribbled record, RestoreStates) and drawn into
// a 32-bit float result: every frame stays finite, and the record comes back from the save area
// exactly as it went in.
TEST_F(BridgePixels, SeededRecordsThroughTheSaveAreaDrawFiniteFrames) {
  PostFxInitConfig config = FrameConfig();
  const uint32_t floatResult = MakeCanvas(1);
  config.resultBufferCanvas = static_cast<int32_t>(floatResult);
  config.resultTextureCanvas = static_cast<int32_t>(floatResult);
  Start(config);
  Frame();
  ASSERT_TRUE(Running()) << Win32Testing::GetDebugOutput();
  Fill(mainScene, {{60, 30, 15, 255}});

  std::mt19937 rng(20261213u);
  const auto value = [&]() {
    static constexpr float ordinary[] = {0.0f, 0.25f, 0.5f, 1.0f, 2.0f, 3.0f, -1.0f, 0.1f, 6500.0f};
    static constexpr float edges[] = {FLT_MAX, -FLT_MAX, 1.0e8f, -1.0e8f, FLT_MIN, 1.0e-30f};
    static constexpr float nonFinite[] = {std::numeric_limits<float>::quiet_NaN(),
                                          std::numeric_limits<float>::infinity(),
                                          -std::numeric_limits<float>::infinity()};
    const uint32_t k = rng() % 10;
    if (k < 6) return ordinary[rng() % std::size(ordinary)];
    if (k < 8) return edges[rng() % std::size(edges)];
    return nonFinite[rng() % std::size(nonFinite)];
  };
  const auto randomRecord = [&]() {
    PostFxState_Pelta state;
    // The switch bytes at the front of the record.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&state);
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<uint8_t>(rng() % 2);
    for (const auto& [name, field] : Fields(state)) {
      if (rng() % 3 == 0) *field = value();
    }
    return state;
  };

  std::vector<float> result;
  for (int n = 0; n < 16; ++n) {
    SCOPED_TRACE("record " + std::to_string(n));
    const PostFxState_Pelta record = randomRecord();
    SetState(record);
    bridge->UpdateCurFramePostFxState();  // the frame's first step: the record becomes the current state
    ASSERT_EQ(bridge->SaveStates(), 1);
    PostFxState_Pelta scribbled;
    scribbled.exposure = 0.5f;
    SetState(scribbled);
    ASSERT_EQ(bridge->RestoreStates(), 1);
    PostFxState_Pelta restored;
    bridge->GetPeltaPostFxStateMgr()->getState(restored, 0);
    ASSERT_EQ(std::memcmp(&restored, &record, sizeof(record)), 0) << "the save area keeps the record's bytes";
    Frame();
    const std::vector<Texel> texels = Read(floatResult);
    result.assign(texels.size(), 0.0f);
    std::memcpy(result.data(), texels.data(), texels.size() * sizeof(float));
    size_t bad = 0;
    for (float v : result) bad += std::isfinite(v) ? 0 : 1;
    ASSERT_EQ(bad, 0u) << Describe(record);
  }
  std::vector<Texel> picture(result.size());
  for (size_t i = 0; i < result.size(); ++i) {
    const uint8_t v = static_cast<uint8_t>(std::clamp(result[i], 0.0f, 1.0f) * 255.0f + 0.5f);
    picture[i] = {{v, v, v, 255}};
  }
  WritePicture("seeded_records_last", picture);
}

}  // namespace
