// The engine stand-in's debug checks: a call or a played command that names a canvas, container
// texture, sampler or device command that is not alive reports it, with the call, the object and
// the frame, and still refuses or plays as it would without the checks; a device command played
// with a payload recorded for another command reports that.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DebugReports.h"
#include "EngineFixture.h"
#include "qocore/Canvas.h"
#include "qocore/Engine.h"
#include "qocore/Sampler.h"
#include "qocore/Texture.h"
#include "qocore/testing/DebugChecks.h"

namespace {

using Qo::Eva::EmCanvasPortfolio;
using Qo::Eva::EmSamplerMemoryPool;
using Qo::Eva::EmTextureContainer;
using Qo::GE::Engine;
using Qo::StandIn::Debug::Kind;
using Qo::StandIn::Debug::Report;

// The engine's reports made while `action` runs, taken here, so that they are this test's to
// check. Reports made before stay for the listener.
std::vector<Report> EngineReportsOf(const std::function<void()>& action) {
  debugchecks::Collect();
  action();
  return Qo::StandIn::Debug::TakeReports();
}

std::string Hex(uint64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*" PRIx64, digits, value);
  return text;
}

struct ContainerDeleter {
  void operator()(EmTextureContainer* container) const {
    if (container != nullptr) container->Release();
  }
};
using ContainerPtr = std::unique_ptr<EmTextureContainer, ContainerDeleter>;

ContainerPtr ContainerOf(uint32_t images) {
  ContainerPtr container(EmTextureContainer::Instantiate(nullptr, -1, nullptr, nullptr));
  std::vector<EmTextureContainer::BlobImage> blob(images, {1, 1, {1, 2, 3, 4}});
  const std::vector<uint8_t> bytes = EmTextureContainer::EncodeBlob(blob);
  if (container != nullptr) {
    EXPECT_EQ(container->Create(bytes.data(), 0, 0, 0), 0);
  }
  return container;
}

uint32_t Procedure(const uint64_t*) { return 1; }
uint32_t OtherProcedure(const uint64_t*) { return 2; }

struct DebugCheckTest : qotest::EngineFixture {
  void SetUp() override {
    qotest::EngineFixture::SetUp();
    portfolio = EmCanvasPortfolio::GetInstance();
    portfolio->Reset();
    samplers = EmSamplerMemoryPool::GetInstance();
    ASSERT_NE(samplers, nullptr);
    // Frame 1 is played and gone; the checks below run in frame 2.
    device->BeginCommandBuffer();
    device->EndCommandBuffer();
    Engine::GetInstance()->Playback();
    device->BeginCommandBuffer();
    ASSERT_EQ(Qo::StandIn::GetCurrentFrame(0), 2u);
  }
  void TearDown() override {
    for (uint32_t id : commands) Engine::GetInstance()->RemoveUserCommand(id);
    for (uint32_t sampler : liveSamplers) samplers->SafeRemove(sampler);
    portfolio->Reset();
  }

  uint32_t Canvas(bool depth = false) {
    Qo::Eva::EmResult result = 1;
    const uint32_t handle = portfolio->CreateAddCanvas(
        depth ? Qo::Eva::EmCanvasDesc{2, 7, 0, 4, 4, {}} : Qo::Eva::EmCanvasDesc{0, 0, 0, 4, 4, {}}, result);
    EXPECT_EQ(result, 0);
    return handle;
  }
  uint32_t RemovedCanvas() {
    const uint32_t handle = Canvas();
    EXPECT_TRUE(portfolio->Remove(handle, false));
    return handle;
  }
  uint32_t Sampler() {
    const uint32_t handle = samplers->CreateAddSampler({1, 1, 0, 0, 3, 3, 1, 0.0f, 1, 1, 0, 0.0f, 1.0f});
    EXPECT_NE(handle, EmSamplerMemoryPool::kNone);
    liveSamplers.push_back(handle);
    return handle;
  }
  uint32_t Register(Qo::GE::UserCommandProc procedure) {
    const uint32_t id = Engine::GetInstance()->RegisterUserCommand(procedure);
    EXPECT_LT(id, Engine::kMaxUserCommands);
    commands.push_back(id);
    return id;
  }
  void Unregister(uint32_t id) {
    std::erase(commands, id);
    EXPECT_TRUE(Engine::GetInstance()->RemoveUserCommand(id));
  }
  // A triangle, so that the state bound before it is read at playback.
  void Draw() {
    const float vertices[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    device->DrawPrimitiveDirect(4, 1, vertices, 12);
  }
  // Ends the open frame and opens the next, then plays: the frame played is not the current one.
  void PlayOpenFrame(const std::function<void()>& beforePlayback = [] {}) {
    device->EndCommandBuffer();
    device->BeginCommandBuffer();
    beforePlayback();
    Engine::GetInstance()->Playback();
  }

  EmCanvasPortfolio* portfolio = nullptr;
  EmSamplerMemoryPool* samplers = nullptr;
  std::vector<uint32_t> commands;
  std::vector<uint32_t> liveSamplers;
};

// A call that names a dead object reports it once, with the call, the object and the frame its
// commands belong to, and is refused as without the checks: counted, nothing recorded.
TEST_F(DebugCheckTest, ACallNamingADeadObjectReportsCallObjectAndFrame) {
  const uint32_t canvas = RemovedCanvas();
  uint32_t sampler = Sampler();
  const uint32_t staleSampler = sampler;
  std::erase(liveSamplers, sampler);
  samplers->SafeRemove(sampler);
  ContainerPtr container = ContainerOf(2);
  ASSERT_NE(container, nullptr);
  const uint32_t command = Register(Procedure);
  Unregister(command);
  const uint64_t address = reinterpret_cast<uintptr_t>(container.get());

  const struct {
    const char* call;
    std::string object;
    std::function<bool()> refused;
  } cases[] = {
      {"EmCanvasPortfolio::SetRenderTarget", "canvas " + Hex(canvas, 8),
       [&] { return portfolio->SetRenderTarget(draw, 0, canvas) == -1; }},
      {"EmCanvasPortfolio::SetDepthStencil", "canvas " + Hex(canvas, 8),
       [&] { return portfolio->SetDepthStencil(draw, canvas) == -1; }},
      {"EmCanvasPortfolio::SetTexture", "canvas " + Hex(canvas, 8),
       [&] { return portfolio->SetTexture(draw, 2, canvas) == -1; }},
      {"EmCanvasPortfolio::SetVertexTexture", "canvas " + Hex(canvas, 8),
       [&] { return portfolio->SetVertexTexture(draw, 2, canvas) == -1; }},
      {"EmSamplerMemoryPool::SetSampler", "sampler " + Hex(staleSampler, 8),
       [&] { return samplers->SetSampler(draw, Qo::GE::kPixelStage, 0, staleSampler) == -1; }},
      {"EmTextureContainer::SetTexture", "texture 2 of container " + Hex(address, 0),
       [&] { return container->SetTexture(draw, 0, 2) == -1; }},
      {"EmTextureContainer::SetVertexTexture", "texture 7 of container " + Hex(address, 0),
       [&] { return container->SetVertexTexture(draw, 0, 7) == -1; }},
      {"DeviceBase::SetUserCommand", "device command " + std::to_string(command),
       [&] { return device->GetGeDevice()->SetUserCommand(command, 8) == nullptr; }},
  };
  for (const auto& c : cases) {
    const size_t logged = Log().size();
    const uint64_t refused = Refused();
    bool wasRefused = false;
    const std::vector<Report> reports = EngineReportsOf([&] { wasRefused = c.refused(); });
    EXPECT_TRUE(wasRefused) << c.call;
    EXPECT_EQ(Refused(), refused + 1) << c.call;
    EXPECT_EQ(Log().size(), logged) << c.call;
    ASSERT_EQ(reports.size(), 1u) << c.call;
    EXPECT_EQ(reports[0].kind, Kind::DeadHandle) << c.call;
    EXPECT_EQ(reports[0].call, c.call);
    EXPECT_EQ(reports[0].object, c.object) << c.call;
    EXPECT_EQ(reports[0].frame, 2u) << c.call;
  }

  // While the buffer is closed a call's commands belong to the next frame; a call without a
  // context reports the frame draw context 0 last opened.
  device->EndCommandBuffer();
  std::vector<Report> reports = EngineReportsOf([&] { EXPECT_EQ(portfolio->SetTexture(draw, 0, canvas), -1); });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].frame, 3u);
  reports = EngineReportsOf([&] { EXPECT_FALSE(portfolio->Remove(canvas, false)); });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].call, "EmCanvasPortfolio::Remove");
  EXPECT_EQ(reports[0].frame, 2u);
  device->BeginCommandBuffer();
}

// Asking about a dead object, binding "none" and a refusal for another reason report nothing.
TEST_F(DebugCheckTest, QueriesNoneAndOtherRefusalsReportNothing) {
  const uint32_t canvas = RemovedCanvas();
  const uint32_t depth = Canvas(true);
  const uint32_t live = Sampler();
  ContainerPtr container = ContainerOf(1);
  ASSERT_NE(container, nullptr);
  EmCanvasPortfolio::CanvasRecord record{};
  const std::vector<Report> reports = EngineReportsOf([&] {
    EXPECT_EQ(portfolio->GetCanvas(canvas), nullptr);
    EXPECT_TRUE(portfolio->GetRecord(canvas, record));
    EXPECT_FALSE(samplers->IsAlive(12345));
    Qo::GE::SamplerCreationDesc desc{};
    EXPECT_FALSE(samplers->GetDesc(12345, desc));
    EXPECT_EQ(Engine::GetInstance()->GetUserCommand(31), nullptr);
    EXPECT_EQ(portfolio->SetTexture(draw, 0, 0), 0);
    EXPECT_EQ(portfolio->SetRenderTarget(draw, 0, EmCanvasPortfolio::kNone), 0);
    EXPECT_EQ(samplers->SetSampler(draw, 0, 0, EmSamplerMemoryPool::kNone), 0);
    EXPECT_EQ(portfolio->SetRenderTarget(draw, 0, depth), -1);  // a live canvas of the wrong kind
    EXPECT_EQ(samplers->SetSampler(draw, 0, 16, live), -1);     // a register out of range
    EXPECT_EQ(container->SetTexture(draw, 16, 0), -1);          // a stage out of range
    uint32_t none = EmSamplerMemoryPool::kNone;
    samplers->SafeRemove(none);
  });
  for (const Report& report : reports) ADD_FAILURE() << Qo::StandIn::Debug::Describe(report);
}

// A frame that names an object removed after its commands were recorded reports it at playback,
// once a frame whatever the number of commands that name it, with the frame played; the draws
// and clears play as without the checks.
TEST_F(DebugCheckTest, PlaybackReportsObjectsRemovedBeforeTheirFramePlayed) {
  struct Case {
    const char* name;
    const char* call;
    std::string object;
    const char* detail;
  };
  std::vector<Case> cases;
  std::vector<std::function<void()>> removals;

  const uint32_t target = Canvas();
  ASSERT_EQ(portfolio->SetRenderTarget(draw, 1, target), 0);
  cases.push_back(
      {"colour target", "DrawPrimitiveDirect (played)", "canvas " + Hex(target, 8), "bound as colour target"});
  const uint32_t depth = Canvas(true);
  ASSERT_EQ(portfolio->SetDepthStencil(draw, depth), 0);
  // The clear names the depth target first, and only it: its mask has no colour bit.
  device->ClearBuffer(0x10, 0, 1.0f, 0);
  cases.push_back({"depth target", "ClearBuffer (played)", "canvas " + Hex(depth, 8), "bound as depth-stencil target"});
  const uint32_t texture = Canvas();
  ASSERT_EQ(portfolio->SetTexture(draw, 3, texture), 0);
  cases.push_back({"texture", "DrawPrimitiveDirect (played)", "canvas " + Hex(texture, 8), "bound as texture stage"});
  const uint32_t vertexTexture = Canvas();
  ASSERT_EQ(portfolio->SetVertexTexture(draw, 2, vertexTexture), 0);
  cases.push_back({"vertex texture", "DrawPrimitiveDirect (played)", "canvas " + Hex(vertexTexture, 8),
                   "bound as vertex texture slot"});
  for (uint32_t canvas : {target, depth, texture, vertexTexture}) {
    removals.push_back([this, canvas] { EXPECT_TRUE(portfolio->Remove(canvas, false)); });
  }

  uint32_t sampler = Sampler();
  ASSERT_EQ(samplers->SetSampler(draw, Qo::GE::kPixelStage, 1, sampler), 0);
  cases.push_back({"sampler", "DrawPrimitiveDirect (played)", "sampler " + Hex(sampler, 8),
                   "bound to register 1 of shader stage 4"});
  removals.push_back([this, sampler]() mutable {
    std::erase(liveSamplers, sampler);
    samplers->SafeRemove(sampler);
  });

  // A container released, and one whose textures were replaced by fewer.
  ContainerPtr released = ContainerOf(1);
  ContainerPtr shrunk = ContainerOf(2);
  ASSERT_TRUE(released != nullptr && shrunk != nullptr);
  ASSERT_EQ(released->SetTexture(draw, 5, 0), 0);
  ASSERT_EQ(shrunk->SetVertexTexture(draw, 6, 1), 0);
  cases.push_back({"released container", "DrawPrimitiveDirect (played)",
                   "texture 0 of container " + Hex(reinterpret_cast<uintptr_t>(released.get()), 0),
                   "bound to texture stage 5"});
  cases.push_back({"shrunk container", "DrawPrimitiveDirect (played)",
                   "texture 1 of container " + Hex(reinterpret_cast<uintptr_t>(shrunk.get()), 0),
                   "bound to vertex texture slot 6"});
  removals.push_back([&] { released.reset(); });
  removals.push_back([&] {
    const std::vector<uint8_t> one = EmTextureContainer::EncodeBlob({{1, 1, {9, 9, 9, 9}}});
    EXPECT_EQ(shrunk->Create(one.data(), 0, 0, 0), 0);
  });

  Draw();
  Draw();
  const auto before = Qo::StandIn::GetExecutionCounters();
  const std::vector<Report> reports = EngineReportsOf([&] {
    PlayOpenFrame([&] {
      for (const auto& remove : removals) remove();
    });
  });
  const auto after = Qo::StandIn::GetExecutionCounters();
  EXPECT_EQ(after.drawsWithoutDevice - before.drawsWithoutDevice, 2u);
  EXPECT_EQ(after.clearsWithoutDevice - before.clearsWithoutDevice, 1u);

  ASSERT_EQ(reports.size(), cases.size());
  for (const Case& c : cases) {
    const Report* found = nullptr;
    for (const Report& report : reports) {
      if (report.object == c.object) found = &report;
    }
    ASSERT_NE(found, nullptr) << c.name;
    EXPECT_EQ(found->kind, Kind::DeadHandle) << c.name;
    EXPECT_EQ(found->call, c.call) << c.name;
    EXPECT_EQ(found->frame, 2u) << c.name;
    EXPECT_NE(found->detail.find(c.detail), std::string::npos) << c.name << ": " << found->detail;
  }
}

// A user command whose id was removed before its frame played does not run and reports the dead
// command; one whose id was given to another procedure meanwhile runs that procedure, as the
// engine would, and reports the payload as recorded for another command. The same procedure
// registered again under the same id is the same command.
TEST_F(DebugCheckTest, PlayedUserCommandsWhoseIdChangedSinceTheirRecord) {
  const struct {
    const char* name;
    Qo::GE::UserCommandProc replacement;  // registered again after the removal; null for none
    bool ran;
    size_t reports;
    Kind kind;
    const char* detail;
  } cases[] = {
      {"removed", nullptr, false, 1, Kind::DeadHandle, "removed before its frame played"},
      {"another procedure", OtherProcedure, true, 1, Kind::PayloadMismatch, "another procedure"},
      {"the same procedure again", Procedure, true, 0, Kind::DeadHandle, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t id = Register(Procedure);
    ASSERT_NE(device->GetGeDevice()->SetUserCommand(id, 8), nullptr);
    const size_t played = Qo::StandIn::GetPlaybackLog().size();
    const std::vector<Report> reports = EngineReportsOf([&] {
      PlayOpenFrame([&] {
        Unregister(id);
        if (c.replacement != nullptr) {
          EXPECT_EQ(Register(c.replacement), id);
        }
      });
    });
    const auto log = Qo::StandIn::GetPlaybackLog();
    ASSERT_EQ(log.size(), played + 1);
    EXPECT_EQ(log.back().ran, c.ran);
    ASSERT_EQ(reports.size(), c.reports);
    if (c.reports == 1) {
      EXPECT_EQ(reports[0].kind, c.kind);
      EXPECT_EQ(reports[0].call, "UserCommand (played)");
      EXPECT_EQ(reports[0].object, "device command " + std::to_string(id));
      EXPECT_EQ(reports[0].frame, Qo::StandIn::GetCurrentFrame(0) - 1);
      EXPECT_NE(reports[0].detail.find(c.detail), std::string::npos) << reports[0].detail;
    }
    for (uint32_t left : std::vector<uint32_t>(commands)) Unregister(left);
  }
}

}  // namespace
