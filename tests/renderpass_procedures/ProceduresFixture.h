// A render pass on the engine stand-in with a software device attached (client area 64 x 36),
// started with given switches, and helpers to play a frame, fill and read canvases, and find a
// task's State. Pictures of pixel tests go to test-images/renderpass_procedures/.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "EngineScreen.h"
#include "TestImage.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"
#include "qocore/Sampler.h"
#include "qocore/Task.h"
#include "qocore/Technique.h"
#include "qocore/testing/Simulator.h"
#include "qocore/testing/StandIn.h"
#include "qoprograms/EnginePrograms.h"
#include "renderpass/framework/CanvasHelper.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/GameRenderPass.h"
#include "renderpass/framework/GameRenderPassStateMgr.h"
#include "renderpass/framework/RenderPassFramework.h"
#include "renderpass/framework/RenderPassSampler.h"
#include "renderpass/RenderTaskProcedures.h"
#include "TaskStates.h"

namespace rptest {

using Qo::Game::Common::GameRenderPass;
using Qo::Game::Common::GameRenderPassState;
using Qo::Game::Common::GameRenderPassStateMgr;
using Qo::Game::Common::GameRenderPassTargetState;
using Qo::StandIn::SimEvent;
using Qo::StandIn::SimEventKind;

// A state manager with the screen count set, as a divided-screen host would have it.
class ScreenCountStateMgr : public GameRenderPassStateMgr {
 public:
  // Sets the inherited count directly. The divided-screen test then assigns this object over the
  // frame's own manager, which carries over just the base part, screenNum included.
  void SetScreenNum(uint32_t count) { screenNum = count; }
};

// What ColourHandle and DepthHandle return for an id the canvas list does not know.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Each test gets its own device and render pass from SetUp, but the pass is not started: a test
// calls StartWith first, then PlayFrame when it needs pixels or SimulatedFrame when recorded state
// is enough.
struct ProceduresFixture : ::testing::Test {
  // Both halve evenly, to 32 x 18, so quadrant patterns and divided tiles meet on whole pixels.
  static constexpr uint32_t kWidth = 64, kHeight = 36;

  // The device and its shader programs are in place before the render pass is created and
  // initialized. A failed ASSERT here ends SetUp and GoogleTest skips the test body, but still
  // runs TearDown.
  void SetUp() override {
    ASSERT_TRUE(rptest::ResetEngineScreen(3, kWidth, kHeight));
    Qo::Eva::EmSamplerMemoryPool::SetAbsent(false);
    common_render_settings::SetShadowMapMultiplier(0);
    ASSERT_EQ(D3D11SWCreateDevice(0, &d3dDevice, nullptr, &d3dContext), S_OK);
    ASSERT_TRUE(qoprograms::RegisterEnginePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    ASSERT_TRUE(Qo::GE::Engine::GetInstance()->AttachNativeDevice(d3dDevice, d3dContext));
    // The three arguments go to an overloaded operator new, not to the constructor.
    frame = new (nullptr, -1, nullptr) GameRenderPass();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->Initialize(), 0);
    // The record outlives the test and tests write to it (one sets enable to 1), so it is kept
    // here for TearDown to put back.
    savedColorFilter = Qo::Game::Common::GetColorFilterParam();
  }

  // Undoes SetUp in reverse: the render pass goes while the engine still has its device, then the
  // device is detached, and the fixture's own references are dropped last. The pointers may still
  // be null if SetUp stopped early.
  void TearDown() override {
    Qo::Game::Common::GetColorFilterParam() = savedColorFilter;
    delete frame;
    frame = nullptr;
    Qo::GE::Engine::GetInstance()->DetachNativeDevice();
    Qo::Eva::EmCanvasPortfolio::GetInstance()->Reset();
    if (d3dContext != nullptr) d3dContext->Release();
    if (d3dDevice != nullptr) d3dDevice->Release();
  }

  // Usable between frames without a restart. Tests rely on this to give a switch one value at
  // Start and another per frame, such as colorFilterEnable 1 and then 0.
  void SetState(const GameRenderPassState& state) { frame->GetGRPStateMgr()->UpdateState(state); }
  void SetTargetState(const GameRenderPassTargetState& state) { frame->GetGRPStateMgr()->UpdateTargetState(state); }

  void StartWith(const GameRenderPassState& state, uint32_t flags) {
    // Stopping first lets a test call this repeatedly, as the loops over cases do. The state is
    // set before Start because the switches in force at that moment help decide which tasks are
    // added.
    if (frame->IsStarted() != 0) frame->Stop();
    SetState(state);
    frame->Start(flags);
  }

  // One frame in the host's order; `host` records the host's own drawing on draw context 0 while
  // the command buffer is open. Returns the events the device played.
  std::vector<SimEvent> PlayFrame(const std::function<void(Qo::Eva::EmDrawContext*)>& host = {}) {
    frame->BeginRenderPass();
    frame->BeginRender(1);
    frame->OnRender();
    // Recorded after the tasks, yet it can take effect before them, since priorities order the
    // playback: a quad placed under sub-scene 28 marks the stencil that the mask pass in sub-scene
    // 32 reads.
    if (host) host(Context());
    frame->EndRender();
    // Canvases change only here; until now the frame is just recorded commands.
    Qo::GE::Engine::GetInstance()->Playback();
    return Qo::StandIn::GetPlayedEvents(0);
  }

  // One frame recorded but not played, simulated: the snapshots of every command.
  std::vector<SimEvent> SimulatedFrame(const std::function<void(Qo::Eva::EmDrawContext*)>& beforeTasks = {}) {
    frame->BeginRenderPass();
    frame->BeginRender(1);
    // Runs ahead of OnRender so that a camera set here is already in the shader context when the
    // tasks compute their constants from it.
    if (beforeTasks) beforeTasks(Context());
    frame->OnRender();
    frame->EndRender();
    // Without Playback the canvases keep their pixels. The frame stays the current one, so tests
    // can go on to inspect its device stream.
    return Qo::StandIn::SimulateFrame(0, Qo::StandIn::GetCurrentFrame(0));
  }

  static Qo::Eva::EmDrawContext* Context() { return Qo::Eva::EmDraw::GetInstance()->GetContext(0); }

  // Runs one task's procedure by its State's name (the first such State) and returns the commands
  // it recorded.
  std::vector<Qo::Eva::CommandEntry> RunTask(const char* name) {
    Qo::RenderPass::State* state = FindState(name);
    std::vector<Qo::Eva::CommandEntry> recorded;
    if (state == nullptr) {
      ADD_FAILURE() << "no task " << name;
      return recorded;
    }
    const Qo::Eva::EmTaskSystemDesc desc{4, 1, 4, 16, 0};
    Qo::Eva::IEmTaskSystem* system = Qo::Eva::IEmTaskSystem::Instantiate(nullptr, -1, nullptr, &desc);
    Qo::Eva::EmTask task = rptest::MakeStateTask(system, *state);
    // The log may already hold commands, so its size marks where this task's entries begin; those
    // are copied out, and the result does not depend on the log afterwards.
    const size_t before = Qo::StandIn::GetCommandLog(0).size();
    state->procedure(task);
    const auto& log = Qo::StandIn::GetCommandLog(0);
    for (size_t i = before; i < log.size(); ++i) recorded.push_back(log[i]);
    system->Release();
    return recorded;
  }

  // Returns the registered State itself, not a copy, or null when no name matches. States without
  // a name are passed over.
  static Qo::RenderPass::State* FindState(const char* name) {
    for (uint32_t i = 0; i < Qo::RenderPass::GetTaskStateCount(); ++i) {
      Qo::RenderPass::State* state = Qo::RenderPass::GetTaskState(static_cast<int>(i));
      if (state->name != nullptr && std::strcmp(state->name, name) == 0) return state;
    }
    return nullptr;
  }

  // Turns a canvas list id into the handle that recorded draws carry, so it can be compared
  // directly with targetCanvases or a stage's texture value.
  static uint32_t ColourHandle(uint32_t id) {
    const Qo::RenderPass::CanvasInfo* info =
        Qo::RenderPass::GetCanvasHelper()->GetCanvasInfoList().GetColorBufferInfo(id);
    return info != nullptr ? info->GetHandle() : kNone;
  }
  static uint32_t DepthHandle(uint32_t id) {
    const Qo::RenderPass::CanvasInfo* info =
        Qo::RenderPass::GetCanvasHelper()->GetCanvasInfoList().GetDepthBufferInfo(id);
    return info != nullptr ? info->GetHandle() : kNone;
  }
  // ReadCanvas and FillCanvas dereference the result at once, so their handle must belong to an
  // existing canvas.
  static Qo::Eva::EmCanvas* Canvas(uint32_t handle) {
    return Qo::Eva::EmCanvasPortfolio::GetInstance()->GetCanvas(handle);
  }

  // The sampler a framework slot holds, as SetSamplerSlot binds it (recorded outside any frame).
  static uint32_t SlotSampler(uint32_t slot) {
    // Binds the slot for real and reads the sampler back from the command this has just appended,
    // which must therefore be the last in the log. Tests call it after StartWith and before
    // recording their frame.
    Qo::RenderPass::SetSamplerSlot(Context(), 0, slot, Qo::GE::kPixelStage);
    return static_cast<uint32_t>(Qo::StandIn::GetCommandLog(0).back().i[2]);
  }

  static std::string TechniqueName(int32_t index) {
    const char* name = Qo::Eva::EmTechniqueContainer::GetInstance()->GetName(index);
    // An index without a name comes back as its number, so a failed comparison still shows which
    // technique was drawn.
    return name != nullptr ? name : std::to_string(index);
  }

  // ---- pixels ----
  struct Image {
    // An image that could not be read stays 0 x 0 with no texels; tests that loop over texels
    // check for that first.
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> texels;  // RGBA8 as little-endian words: A << 24 | B << 16 | G << 8 | R
    // Row by row without a bounds check: in a 64-wide image, At(3, 2) is texel 131.
    uint32_t At(uint32_t x, uint32_t y) const { return texels[static_cast<size_t>(y) * width + x]; }
  };

  Image Read(ID3D11Texture2D* source) {
    Image image;
    D3D11_TEXTURE2D_DESC desc{};
    source->GetDesc(&desc);
    // The copy takes the source's size and format, as CopyResource requires, but a staging texture
    // may have no bind flags and needs CPU read access to be mapped.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ID3D11Texture2D* staging = nullptr;
    if (FAILED(d3dDevice->CreateTexture2D(&desc, nullptr, &staging))) {
      ADD_FAILURE() << "no staging copy";
      return image;
    }
    d3dContext->CopyResource(staging, source);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (SUCCEEDED(d3dContext->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
      image.width = desc.Width;
      image.height = desc.Height;
      image.texels.resize(static_cast<size_t>(desc.Width) * desc.Height);
      for (UINT y = 0; y < desc.Height; ++y) {
        // Copied row by row because RowPitch may be larger than the 4 * width bytes of texels.
        std::memcpy(&image.texels[static_cast<size_t>(y) * desc.Width],
                    static_cast<const uint8_t*>(mapped.pData) + static_cast<size_t>(y) * mapped.RowPitch,
                    static_cast<size_t>(desc.Width) * 4);
      }
      d3dContext->Unmap(staging, 0);
    }
    staging->Release();
    return image;
  }
  // Depth canvases work too: the words then hold depth in the low 24 bits and stencil in the top
  // 8.
  Image ReadCanvas(uint32_t handle) { return Read(Canvas(handle)->GetTexture()); }
  Image ReadBackBuffer() { return Read(Qo::GE::Engine::GetInstance()->GetBackBufferTexture()); }

  // Asks `texel` for every pixel and uploads the words unchanged, so engine colours must go
  // through TexelOf first. For colour textures only: Direct3D 11 does not allow UpdateSubresource
  // on depth-stencil resources, which tests clear instead.
  void Fill(ID3D11Texture2D* target, const std::function<uint32_t(uint32_t, uint32_t)>& texel) {
    D3D11_TEXTURE2D_DESC desc{};
    target->GetDesc(&desc);
    std::vector<uint32_t> texels(static_cast<size_t>(desc.Width) * desc.Height);
    for (uint32_t y = 0; y < desc.Height; ++y)
      for (uint32_t x = 0; x < desc.Width; ++x) texels[static_cast<size_t>(y) * desc.Width + x] = texel(x, y);
    d3dContext->UpdateSubresource(target, 0, nullptr, texels.data(), desc.Width * 4, 0);
  }
  void FillCanvas(uint32_t handle, const std::function<uint32_t(uint32_t, uint32_t)>& texel) {
    Fill(Canvas(handle)->GetTexture(), texel);
  }
  void FillBackBuffer(const std::function<uint32_t(uint32_t, uint32_t)>& texel) {
    Fill(Qo::GE::Engine::GetInstance()->GetBackBufferTexture(), texel);
  }

  // Writes the image as a PNG under the build folder's test-images/renderpass_procedures/.
  static void SavePicture(const Image& image, const std::string& name) {
    std::vector<uint8_t> rgba;
    rgba.reserve(image.texels.size() * 4);
    for (uint32_t t : image.texels) {
      // Lowest byte first, which gives the order R, G, B, A.
      for (int c = 0; c < 4; ++c) rgba.push_back(static_cast<uint8_t>(t >> (8 * c)));
    }
    EXPECT_TRUE(testimage::WritePng(name, rgba, image.width, image.height)) << name;
  }

  // The fixture owns one reference to the device and one to its context, released in TearDown.
  ID3D11Device* d3dDevice = nullptr;
  ID3D11DeviceContext* d3dContext = nullptr;
  GameRenderPass* frame = nullptr;
  Qo::Game::Common::ColorFilterParam savedColorFilter{};
};

// An engine colour (A << 24 | R << 16 | G << 8 | B) as an RGBA8 texel reads back.
inline uint32_t TexelOf(uint32_t argb) {
  // Alpha and green stay while red and blue trade places: 0xFFC03020 becomes 0xFF2030C0. Applying
  // it twice gives the original colour back.
  return (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) | ((argb & 0xFFu) << 16);
}

}  // namespace rptest
