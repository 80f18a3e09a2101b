// The particle interface on the software device, driven through the frame's two task procedures
// and played by the engine: the live count and every particle against the CPU model, resets, and
// the activity levels.
#include <map>
#include <set>

#include "../massptcl_interface/InterfaceFixture.h"
#include "ParticleModel.h"
#include "TestImage.h"
#include "d3d11sw.h"
#include "qocore/Canvas.h"
#include "qocore/Engine.h"
#include "qocore/ShaderContext.h"
#include "qocore/Technique.h"

namespace {

using mptest::MassiveParticlesInterface;
using particles::CpuParticle;
using particles::Id;
using particles::ParticleRecord;

struct InterfaceDeviceTest : mptest::InterfaceFixture {
  void SetUp() override {
    mptest::InterfaceFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(D3D11SWCreateDevice(0, &d3dDevice, nullptr, &d3dContext), S_OK);
    ASSERT_TRUE(qoprograms::RegisterParticlePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel,
                                                     &d3d11sw::RegisterComputeKernel));
    ASSERT_TRUE(Qo::GE::Engine::GetInstance()->AttachNativeDevice(d3dDevice, d3dContext));
  }
  void TearDown() override {
    mptest::InterfaceFixture::TearDown();
    Qo::GE::Engine::GetInstance()->DetachNativeDevice();
    if (d3dContext != nullptr) d3dContext->Release();
    if (d3dDevice != nullptr) d3dDevice->Release();
  }

  // One frame: the update task (with a step requested or not) and the render task, played.
  void Frame(bool request) {
    if (request) mp->RequestUpdate();
    device->BeginCommandBuffer();
    RunUpdate();
    RunRender();
    device->EndCommandBuffer();
    Qo::GE::Engine::GetInstance()->Playback();
  }

  std::vector<uint8_t> Read(uint32_t id) {
    ID3D11Buffer* buffer = Qo::Eva::EmGenericBufferMemoryPool::GetInstance()->GetGenericBuffer(id)->GetBuffer();
    D3D11_BUFFER_DESC desc;
    buffer->GetDesc(&desc);
    const D3D11_BUFFER_DESC stagingDesc{desc.ByteWidth, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
    ID3D11Buffer* staging = nullptr;
    EXPECT_EQ(d3dDevice->CreateBuffer(&stagingDesc, nullptr, &staging), S_OK);
    std::vector<uint8_t> bytes(desc.ByteWidth);
    if (staging == nullptr) return bytes;
    d3dContext->CopyResource(staging, buffer);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(d3dContext->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    if (mapped.pData != nullptr) std::memcpy(bytes.data(), mapped.pData, bytes.size());
    d3dContext->Unmap(staging, 0);
    staging->Release();
    return bytes;
  }
  uint32_t LiveCount() {
    const std::vector<uint8_t> words = Read(Ids().drawArguments);
    uint32_t count = 0;
    std::memcpy(&count, words.data() + 4, 4);
    return count;
  }
  std::vector<ParticleRecord> Records(uint32_t count) {
    const std::vector<uint8_t> bytes = Read(Ids().particleBuffers[mp->GetCurrentBufferIndex()]);
    std::vector<ParticleRecord> records(count);
    if (count > 0) std::memcpy(records.data(), bytes.data(), size_t{count} * sizeof(ParticleRecord));
    return records;
  }
  // What the manager's step holds now, as the update kernel reads it.
  qoprograms::UpdateBlock ModelBlock() {
    const mptest::ParticleManager& m = *Manager();
    qoprograms::UpdateBlock b{};
    b.gravity[0] = m.GetGravity().x, b.gravity[1] = m.GetGravity().y, b.gravity[2] = m.GetGravity().z;
    b.elapsed = m.GetElapsedTime();
    b.flowVelocity = m.GetFlowVelocity();
    b.flowAttenuationStart = m.GetFlowAttenuationStart();
    b.flowAttenuationEnd = m.GetFlowAttenuationEnd();
    b.curlScale[0] = m.GetCurlScale().x, b.curlScale[1] = m.GetCurlScale().y, b.curlScale[2] = m.GetCurlScale().z;
    b.curlOctavesWavelength = (uint32_t{m.GetCurlOctaves()} << 16) | m.GetCurlWavelength();
    b.curlOffset[0] = m.GetCurlOffset().x, b.curlOffset[1] = m.GetCurlOffset().y, b.curlOffset[2] = m.GetCurlOffset().z;
    b.curlPersistence = m.GetCurlPersistence();
    return b;
  }
  uint32_t EmittedThisStep() {
    uint32_t sum = 0;
    const auto [first, last] = Manager()->EnumerateEmitters();
    for (auto it = first; it != last; ++it) {
      if (it->second) sum += it->second->GetEmissionNum();
    }
    return sum;
  }

  ID3D11Device* d3dDevice = nullptr;
  ID3D11DeviceContext* d3dContext = nullptr;
};

// Welding at 17 particles a step for 1 s, then none for 1 s; each lives 0.7 s under gravity and
// resistance. Step after step the live count is the model's and every particle stands where the
// CPU integration puts it.
TEST_F(InterfaceDeviceTest, StepsFollowTheCpuModel) {
  client->SetActivity(MassiveParticlesInterface::PARTICLE_ACTIVITY_EMIT);
  client->SetPreset(1, 1);
  client->SetPresetControlParam({1.0f, 2.0f, -3.0f, 0.0f});
  std::map<Id, CpuParticle> cpu;
  size_t most = 0;
  for (int step = 0; step < 100; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    Frame(true);
    const uint32_t emitted = EmittedThisStep();
    const qoprograms::UpdateBlock block = ModelBlock();
    for (auto it = cpu.begin(); it != cpu.end();)
      it = particles::Advance(block, it->second) ? std::next(it) : cpu.erase(it);
    const uint32_t live = LiveCount();
    ASSERT_EQ(live, cpu.size() + emitted);
    const std::vector<ParticleRecord> records = Records(live);
    for (uint32_t i = emitted; i < live; ++i) {
      const auto found = cpu.find(Id{records[i].seed, records[i].thread});
      ASSERT_NE(found, cpu.end());
      for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(particles::Near(records[i].position[k], found->second.position[k])) << "particle " << i;
        ASSERT_TRUE(particles::Near(records[i].velocity[k], found->second.velocity[k])) << "particle " << i;
      }
    }
    for (uint32_t i = 0; i < emitted; ++i)
      cpu.emplace(Id{records[i].seed, records[i].thread}, particles::FromRecord(records[i]));
    most = std::max(most, cpu.size());
  }
  // 0.7 s of 17 a step at the most; everything born in the first second died in the second.
  EXPECT_GE(most, 41u * 17u);
  EXPECT_LE(most, 42u * 17u);
  EXPECT_LT(cpu.size(), most);
}

// After a reset and one step nothing of before survives: with emission only the step's own
// particles, simulating only none at all.
TEST_F(InterfaceDeviceTest, NothingSurvivesAReset) {
  client->SetActivity(MassiveParticlesInterface::PARTICLE_ACTIVITY_EMIT);
  client->SetPreset(1, 6);  // EnergyEmission, 100 a step
  for (int i = 0; i < 10; ++i) Frame(true);
  ASSERT_EQ(LiveCount(), 1000u);
  client->ResetParticles();
  Frame(true);
  ASSERT_EQ(LiveCount(), 100u);
  for (const ParticleRecord& r : Records(100)) EXPECT_EQ(r.age, 0.0f);
  Frame(true);
  ASSERT_EQ(LiveCount(), 200u);
  client->ResetParticles();
  client->SetActivity(MassiveParticlesInterface::PARTICLE_ACTIVITY_SIMULATE);
  Frame(false);  // no step, the reset all the same
  EXPECT_EQ(LiveCount(), 0u);
}

// Activity 0 freezes the buffer (drawn, not moved); 1 moves and ages without emitting.
TEST_F(InterfaceDeviceTest, ActivityLevels) {
  client->SetActivity(MassiveParticlesInterface::PARTICLE_ACTIVITY_EMIT);
  client->SetPreset(1, 6);
  for (int i = 0; i < 5; ++i) Frame(true);
  const uint32_t live = LiveCount();
  ASSERT_EQ(live, 500u);
  const std::vector<ParticleRecord> still = Records(live);

  client->SetActivity(MassiveParticlesInterface::PARTICLE_ACTIVITY_FROZEN);
  for (int i = 0; i < 3; ++i) {
    const uint64_t draws =
        Qo::StandIn::GetExecutionCounters().drawsWithoutPrograms + Qo::StandIn::GetExecutionCounters().unshadedDraws;
    Frame(true);
    EXPECT_EQ(
        Qo::StandIn::GetExecutionCounters().drawsWithoutPrograms + Qo::StandIn::GetExecutionCounters().unshadedDraws,
        draws + 1);
    ASSERT_EQ(LiveCount(), live);
    const std::vector<ParticleRecord> now = Records(live);
    EXPECT_EQ(std::memcmp(now.data(), still.data(), live * sizeof(ParticleRecord)), 0);
  }

  client->SetActivity(MassiveParticlesInterface::PARTICLE_ACTIVITY_SIMULATE);
  std::set<Id> known;
  for (const ParticleRecord& r : still) known.insert({r.seed, r.thread});
  Frame(true);
  ASSERT_EQ(LiveCount(), live);  // none old enough to die, none emitted
  int moved = 0;
  for (const ParticleRecord& r : Records(live)) {
    EXPECT_TRUE(known.count({r.seed, r.thread}) == 1);
    EXPECT_GT(r.age, 0.0f);
    for (const ParticleRecord& b : still) {
      if (b.seed == r.seed && b.thread == r.thread) moved += b.position[1] != r.position[1];
    }
  }
  EXPECT_EQ(moved, static_cast<int>(live));
}

// The "Rect" render type drawn by the render task: one particle placed exactly, a unit a pixel,
// the render translation in the world matrix; the picture against the square it must cover.
TEST_F(InterfaceDeviceTest, RectDrawsTheParticleAtTheRenderTranslation) {
  client->SetActivity(MassiveParticlesInterface::PARTICLE_ACTIVITY_EMIT);
  client->SetRenderType("Rect");
  client->SetRenderTranslation({0.5f, 1.0f, 0.0f, 0.0f});
  mptest::ParticleEmitter* e = AddEmitter(60.0f, 0.0f);
  ASSERT_NE(e, nullptr);
  e->SetEmissionRadius(0.0f);
  e->SetEmissionDirRange(0.0f);
  e->SetInitialVelocity({0, 0, 0, 0});
  e->SetBasePosition({3.0f, -2.0f, 0.25f, 1.0f});
  e->SetEmissionPosition({0.3f, -0.2f, 0.25f, 1.0f});
  e->SetSize(6.5f);
  e->SetColor(0xFF3399FFu, 1.0f);

  constexpr int kSize = 32;
  const uint32_t canvas = MakeColourCanvas(kSize, kSize);
  Qo::Eva::EmMatrix projection = Qo::Eva::EmMathConst::mIdentity;
  projection.m[0][0] = projection.m[1][1] = 1.0f / 16.0f;
  projection.m[2][2] = 0.5f;
  Qo::Eva::EmShaderContext* shader = context->GetShaderContext();
  shader->SetViewMatrix(Qo::Eva::EmMathConst::mIdentity);
  Qo::StandIn::SetShaderCamera(*shader, projection, 0.1f, 1000.0f);

  mp->RequestUpdate();
  const Qo::StandIn::ExecutionCounters before = Qo::StandIn::GetExecutionCounters();
  device->BeginCommandBuffer();
  Qo::Eva::EmCanvasPortfolio::GetInstance()->SetRenderTarget(context, 0, canvas);
  Qo::Eva::EmCanvasPortfolio::GetInstance()->SetDepthStencil(context, 0);
  device->SetViewport({0, 0, kSize, kSize, 0.0f, 1.0f});
  device->ClearBuffer(0x0F, 0x00000000u, 1.0f, 0);
  RunUpdate();
  RunRender();
  device->EndCommandBuffer();
  Qo::GE::Engine::GetInstance()->Playback();
  ASSERT_EQ(LiveCount(), 1u);
  EXPECT_EQ(Qo::StandIn::GetExecutionCounters().shadedDraws - before.shadedDraws, 1u);

  ID3D11Texture2D* texture = Qo::Eva::EmCanvasPortfolio::GetInstance()->GetCanvas(canvas)->GetTexture();
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ID3D11Texture2D* staging = nullptr;
  ASSERT_EQ(d3dDevice->CreateTexture2D(&desc, nullptr, &staging), S_OK);
  d3dContext->CopyResource(staging, texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  ASSERT_EQ(d3dContext->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  std::vector<uint8_t> pixels(kSize * kSize * 4);
  for (int y = 0; y < kSize; ++y) {
    std::memcpy(&pixels[y * kSize * 4], static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch, kSize * 4);
  }
  d3dContext->Unmap(staging, 0);
  staging->Release();
  testimage::WritePng("interface_rect_one_particle", pixels, kSize, kSize, 8);
  // The square of side 6.5 around (3.3 + 0.5, -2.2 + 1) pixels from the centre, opaque (age 0).
  const float x0 = 16.55f, x1 = 23.05f, y0 = 13.95f, y1 = 20.45f;
  const int expected[4] = {51, 153, 255, 255};
  int covered = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float cx = x + 0.5f, cy = y + 0.5f;
      const bool inside = cx > x0 && cx < x1 && cy > y0 && cy < y1;
      covered += inside;
      for (int c = 0; c < 4; ++c) {
        ASSERT_LE(std::abs(pixels[(y * kSize + x) * 4 + c] - (inside ? expected[c] : 0)), 1)
            << "pixel " << x << ", " << y << " channel " << c;
      }
    }
  }
  EXPECT_EQ(covered, 36);
}

}  // namespace
