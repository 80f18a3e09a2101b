// The particle programs on the software device, driven step by step as the particle system drives
// them, against a CPU integration of the model in docs/qocore.md written apart from the kernels.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "ParticleDevice.h"
#include "ParticleModel.h"
#include "TestImage.h"

namespace particles {
namespace {


// ---- emission ----

struct EmitCase {
  const char* name;
  Shape shape;
  uint32_t count;
};

class Emit : public ParticleDevice, public ::testing::WithParamInterface<EmitCase> {};

TEST_P(Emit, ExactlyTheCountInsideTheShape) {
  const EmitCase c = GetParam();
  const EmitBlock block = MakeEmitBlock(c.count, 77, 2.5f, 1.0f);
  EXPECT_EQ(Step({{c.shape, block}}, MakeUpdateBlock(kStep), true), c.count);
  ASSERT_EQ(LiveCount(), c.count);
  std::set<uint32_t> threads;
  const float origin[3] = {block.basePosition[0] + block.position[0], block.basePosition[1] + block.position[1],
                           block.basePosition[2] + block.position[2]};
  for (const ParticleRecord& r : Records(c.count)) {
    threads.insert(r.thread);
    EXPECT_EQ(r.seed, 77u);
    const float dx = r.position[0] - origin[0], dy = r.position[1] - origin[1], dz = r.position[2] - origin[2];
    if (c.shape == Shape::kSphere) {
      EXPECT_LE(Length(dx, dy, dz), block.radius * (1.0f + 1e-6f));
    } else {
      EXPECT_LE(Length(dx, 0.0f, dz), block.radius * (1.0f + 1e-6f));
      EXPECT_LE(std::fabs(dy), block.area[1] * 0.5f);
    }
    // The velocity lies on the sphere of the direction range around the initial velocity.
    EXPECT_NEAR(Length(r.velocity[0] - block.velocity[0], r.velocity[1] - block.velocity[1],
                       r.velocity[2] - block.velocity[2]),
                block.directionRange, 1e-5f);
    EXPECT_EQ(r.age, 0.0f);
    EXPECT_EQ(r.lifetime, block.lifetime);
    EXPECT_EQ(r.size, block.size);
    EXPECT_EQ(r.resistance, block.resistance);
    EXPECT_EQ(r.glare, block.glare);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.colour[i], block.colour[i]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.origin[i], origin[i]);
  }
  // Every thread below the count emitted once, none at or past it.
  EXPECT_EQ(threads.size(), c.count);
  if (!threads.empty()) {
    EXPECT_EQ(*threads.rbegin(), c.count - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, Emit,
                         ::testing::Values(EmitCase{"None", Shape::kSphere, 0}, EmitCase{"One", Shape::kSphere, 1},
                                           EmitCase{"OneGroup", Shape::kSphere, 64},
                                           EmitCase{"OnePastAGroup", Shape::kSphere, 65},
                                           EmitCase{"Cylinder", Shape::kCylinder, 1000}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(ParticleDevice, EmissionSpreadsOverTheWholeSphere) {
  // A hash that repeated or clustered would leave octants empty or lopsided.
  const uint32_t n = 4096;
  const EmitBlock block = MakeEmitBlock(n, 5, 1.0f, 1.0f);
  Step({{Shape::kSphere, block}}, MakeUpdateBlock(kStep), true);
  int octants[8] = {};
  float outer = 0;
  for (const ParticleRecord& r : Records(n)) {
    const float d[3] = {r.position[0] - (block.basePosition[0] + block.position[0]),
                        r.position[1] - (block.basePosition[1] + block.position[1]),
                        r.position[2] - (block.basePosition[2] + block.position[2])};
    ++octants[(d[0] > 0) | (d[1] > 0) << 1 | (d[2] > 0) << 2];
    if (Length(d[0], d[1], d[2]) > 0.5f) outer += 1;
  }
  for (int count : octants) EXPECT_NEAR(count, n / 8, n / 8 / 5);
  // Uniform in the ball: 7/8 of the volume lies beyond half the radius.
  EXPECT_NEAR(outer / n, 0.875f, 0.03f);
}

// ---- simulation ----

TEST_F(ParticleDevice, OneHundredTwentyStepsFollowTheCpuModel) {
  // Two emitters at the start with different lifetimes, a third one later, so that particles die
  // at different steps while others are born.
  const EmitBlock shortLived = MakeEmitBlock(300, 11, 1.5f, 0.5f);
  EmitBlock longLived = MakeEmitBlock(200, 12, 0.75f, 1.5f);
  longLived.resistance = 2.0f;
  const EmitBlock late = MakeEmitBlock(150, 13, 3.0f, 3.0f);
  const UpdateBlock update = MakeUpdateBlock(kStep);

  std::map<Id, CpuParticle> cpu;
  for (int step = 0; step < 120; ++step) {
    std::vector<Emission> emissions;
    if (step == 0) emissions = {{Shape::kSphere, shortLived}, {Shape::kCylinder, longLived}};
    if (step == 40) emissions = {{Shape::kSphere, late}};
    const uint32_t emitted = Step(emissions, update, step == 0);

    // The CPU side moves last step's particles; this step's emission comes on top.
    for (auto it = cpu.begin(); it != cpu.end();) it = Advance(update, it->second) ? std::next(it) : cpu.erase(it);
    const uint32_t live = LiveCount();
    ASSERT_EQ(live, cpu.size() + emitted) << "step " << step;
    const std::vector<ParticleRecord> records = Records(live);
    for (uint32_t i = 0; i < emitted; ++i) {
      EXPECT_EQ(records[i].age, 0.0f);
      EXPECT_TRUE(cpu.emplace(Id{records[i].seed, records[i].thread}, FromRecord(records[i])).second);
    }
    int mismatches = 0;
    for (uint32_t i = emitted; i < live; ++i) {
      const ParticleRecord& r = records[i];
      const auto found = cpu.find(Id{r.seed, r.thread});
      ASSERT_NE(found, cpu.end()) << "step " << step << ": a particle the model lost";
      const CpuParticle& p = found->second;
      bool same = Near(r.age, p.age);
      for (int k = 0; k < 3; ++k) same = same && Near(r.position[k], p.position[k]) && Near(r.velocity[k], p.velocity[k]);
      if (!same && mismatches++ < 3) {
        ADD_FAILURE() << "step " << step << " particle (" << r.seed << ", " << r.thread << "): position "
                      << r.position[0] << ", " << r.position[1] << ", " << r.position[2] << " against "
                      << p.position[0] << ", " << p.position[1] << ", " << p.position[2] << "; age " << r.age
                      << " against " << p.age;
      }
    }
    ASSERT_EQ(mismatches, 0) << "step " << step;
    // Nothing outlives its lifetime.
    for (const ParticleRecord& r : records) EXPECT_LT(r.age, r.lifetime);
  }
  // At 2 s the first two emissions are gone; the late one (3 s from step 40) lives on.
  EXPECT_EQ(LiveCount(), 150u);
}

TEST_F(ParticleDevice, SurvivorsStopAtTheCapacityLeftByTheEmission) {
  const UpdateBlock update = MakeUpdateBlock(kStep);
  Step({{Shape::kSphere, MakeEmitBlock(100, 1, 1.0f, 5.0f)}}, update, true);
  ASSERT_EQ(LiveCount(), 100u);
  // 65,500 new particles leave room for 36 of the 100.
  EXPECT_EQ(Step({{Shape::kSphere, MakeEmitBlock(kCapacity - 36, 2, 1.0f, 5.0f)}}, update), kCapacity - 36);
  EXPECT_EQ(LiveCount(), kCapacity);
  // An emission that would take the step past the capacity is left out; the one before it fits,
  // and as many of the oldest survivors as it takes room from are dropped.
  EXPECT_EQ(Step({{Shape::kSphere, MakeEmitBlock(37, 3, 1.0f, 5.0f)}, {Shape::kCylinder, MakeEmitBlock(kCapacity, 4, 1.0f, 5.0f)}},
                 update),
            37u);
  EXPECT_EQ(LiveCount(), kCapacity);
  const std::vector<ParticleRecord> records = Records(kCapacity);
  EXPECT_TRUE(std::none_of(records.begin(), records.end(), [](const ParticleRecord& r) { return r.seed == 4; }));
  EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const ParticleRecord& r) { return r.seed == 3; }), 37);
}

TEST_F(ParticleDevice, AResetStepDropsEveryEarlierParticle) {
  const UpdateBlock update = MakeUpdateBlock(kStep);
  Step({{Shape::kSphere, MakeEmitBlock(500, 1, 1.0f, 5.0f)}}, update, true);
  Step({}, update);
  ASSERT_EQ(LiveCount(), 500u);
  Step({}, update, true);
  EXPECT_EQ(LiveCount(), 0u);
  Step({{Shape::kCylinder, MakeEmitBlock(10, 2, 1.0f, 5.0f)}}, update, true);
  EXPECT_EQ(LiveCount(), 10u);
}

TEST_F(ParticleDevice, OctavesPastSixteenAddNothing) {
  // At 2^128 times the base frequency the cosine's argument is infinite: without a bound, 200
  // octaves would turn every particle into NaN.
  UpdateBlock many = MakeUpdateBlock(kStep);
  many.curlOctavesWavelength = (200u << 16) | 128u;
  UpdateBlock sixteen = many;
  sixteen.curlOctavesWavelength = (16u << 16) | 128u;
  Step({{Shape::kSphere, MakeEmitBlock(64, 4, 2.0f, 5.0f)}}, many, true);
  std::map<Id, CpuParticle> cpu;
  for (const ParticleRecord& r : Records(64)) cpu.emplace(Id{r.seed, r.thread}, FromRecord(r));
  Step({}, many);
  ASSERT_EQ(LiveCount(), 64u);
  for (const ParticleRecord& r : Records(64)) {
    CpuParticle p = cpu.at(Id{r.seed, r.thread});
    ASSERT_TRUE(Advance(sixteen, p));
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(std::isfinite(r.position[k]) && std::isfinite(r.velocity[k]));
      EXPECT_TRUE(Near(r.velocity[k], p.velocity[k])) << r.velocity[k] << " against " << p.velocity[k];
    }
  }
}

// A whole run's bytes, for one pool size.
std::vector<uint32_t> RunBytes(ParticleDevice& fixture, UINT threads) {
  fixture.aids->SetThreadCount(threads);
  const UpdateBlock update = MakeUpdateBlock(kStep);
  fixture.Step({{Shape::kSphere, MakeEmitBlock(3000, 1, 1.0f, 0.2f)}, {Shape::kCylinder, MakeEmitBlock(700, 2, 1.0f, 1.0f)}},
               update, true);
  for (int step = 0; step < 20; ++step) fixture.Step({{Shape::kSphere, MakeEmitBlock(64, 10 + step, 1.0f, 0.3f)}}, update);
  std::vector<uint32_t> bytes = fixture.ReadWords(fixture.particles[fixture.current].Get());
  bytes.resize(std::min<size_t>(bytes.size(), size_t{fixture.LiveCount()} * 20));
  bytes.push_back(fixture.LiveCount());
  return bytes;
}

TEST_F(ParticleDevice, TheSameBytesForOneAndEightThreads) {
  // Each run starts with a reset step, so the second starts from nothing as the first did.
  const std::vector<uint32_t> one = RunBytes(*this, 1);
  const std::vector<uint32_t> eight = RunBytes(*this, 8);
  ASSERT_GT(one.size(), 1u);
  EXPECT_EQ(one, eight);
}

// ---- drawing ----

TEST_F(ParticleDevice, RectDrawsOneParticleAsItsSquareInItsColour) {
  // One particle, placed exactly: no radius, no direction range.
  EmitBlock block = MakeEmitBlock(1, 9, 0.0f, 2.0f);
  block.directionRange = 0.0f;
  block.basePosition[0] = 3.0f, block.basePosition[1] = -2.0f, block.basePosition[2] = 0.25f;
  block.position[0] = 0.3f, block.position[1] = -0.2f, block.position[2] = 0.25f;
  block.size = 6.5f;
  block.colour[0] = 0.2f, block.colour[1] = 0.6f, block.colour[2] = 1.0f;
  Step({{Shape::kSphere, block}}, MakeUpdateBlock(kStep), true);
  ASSERT_EQ(LiveCount(), 1u);

  constexpr UINT kSize = 32;
  Com<ID3D11Texture2D> target = MakeTexture2D(kSize, kSize, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  Com<ID3D11RenderTargetView> rtv;
  ASSERT_EQ(device->CreateRenderTargetView(target.Get(), nullptr, &rtv), S_OK);
  const float clear[4] = {0, 0, 0, 0};
  context->ClearRenderTargetView(rtv.Get(), clear);

  const std::vector<uint8_t> vsBlob = swprog::WriteProgram(swprog::DescribeProgram(qoprograms::kRectVertex, {}));
  const std::vector<uint8_t> psBlob = swprog::WriteProgram(swprog::DescribeProgram(qoprograms::kRectPixel, {}));
  Com<ID3D11VertexShader> vs;
  Com<ID3D11PixelShader> ps;
  ASSERT_EQ(device->CreateVertexShader(vsBlob.data(), vsBlob.size(), nullptr, &vs), S_OK);
  ASSERT_EQ(device->CreatePixelShader(psBlob.data(), psBlob.size(), nullptr, &ps), S_OK);
  const D3D11_INPUT_ELEMENT_DESC elements[2] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  Com<ID3D11InputLayout> layout;
  ASSERT_EQ(device->CreateInputLayout(elements, 2, vsBlob.data(), vsBlob.size(), &layout), S_OK);
  // The particle system's quad and strip indices.
  const float quad[20] = {-0.5f, 0.5f, 0, 0, 0, -0.5f, -0.5f, 0, 0, 1, 0.5f, 0.5f, 0, 1, 0, 0.5f, -0.5f, 0, 1, 1};
  const uint16_t indices[4] = {0, 1, 2, 3};
  const D3D11_BUFFER_DESC vbDesc{sizeof quad, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  const D3D11_BUFFER_DESC ibDesc{sizeof indices, D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA vbData{quad, 0, 0}, ibData{indices, 0, 0};
  Com<ID3D11Buffer> vb, ib;
  ASSERT_EQ(device->CreateBuffer(&vbDesc, &vbData, &vb), S_OK);
  ASSERT_EQ(device->CreateBuffer(&ibDesc, &ibData, &ib), S_OK);
  // View: identity. Projection: 1/16 in x and y, so one unit is one pixel of the 32 x 32 target.
  // World translation (0.5, 1, 0).
  float registers[9][4] = {};
  for (int i = 0; i < 4; ++i) registers[i][i] = 1.0f;
  registers[4][0] = 1.0f / 16.0f, registers[5][1] = 1.0f / 16.0f, registers[6][2] = 0.5f, registers[7][3] = 1.0f;
  registers[8][0] = 0.5f, registers[8][1] = 1.0f;
  const D3D11_BUFFER_DESC cbDesc{sizeof registers, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA cbData{registers, 0, 0};
  Com<ID3D11Buffer> cb;
  ASSERT_EQ(device->CreateBuffer(&cbDesc, &cbData, &cb), S_OK);

  // The buffer leaves compute before the vertex stage reads it.
  ID3D11UnorderedAccessView* none[2] = {};
  context->CSSetUnorderedAccessViews(0, 2, none, nullptr);
  const UINT stride = 20, offset = 0;
  ID3D11Buffer* vbs[1] = {vb.Get()};
  context->IASetVertexBuffers(0, 1, vbs, &stride, &offset);
  context->IASetIndexBuffer(ib.Get(), DXGI_FORMAT_R16_UINT, 0);
  context->IASetInputLayout(layout.Get());
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  context->VSSetShader(vs.Get(), nullptr, 0);
  ID3D11Buffer* cbs[1] = {cb.Get()};
  context->VSSetConstantBuffers(0, 1, cbs);
  ID3D11ShaderResourceView* particleView = particleViews[current].Get();
  context->VSSetShaderResources(0, 1, &particleView);
  context->PSSetShader(ps.Get(), nullptr, 0);
  // The quad's strip winds counter-clockwise on screen; the particle system draws without culling.
  D3D11_RASTERIZER_DESC rasterizerDesc{};
  rasterizerDesc.FillMode = D3D11_FILL_SOLID;
  rasterizerDesc.CullMode = D3D11_CULL_NONE;
  rasterizerDesc.DepthClipEnable = TRUE;
  Com<ID3D11RasterizerState> rasterizer;
  ASSERT_EQ(device->CreateRasterizerState(&rasterizerDesc, &rasterizer), S_OK);
  context->RSSetState(rasterizer.Get());
  const D3D11_VIEWPORT viewport{0, 0, kSize, kSize, 0, 1};
  context->RSSetViewports(1, &viewport);
  ID3D11RenderTargetView* rtvs[1] = {rtv.Get()};
  context->OMSetRenderTargets(1, rtvs, nullptr);
  context->DrawIndexedInstancedIndirect(drawArgs.Get(), 0);
  EXPECT_EQ(aids->GetRefusedCallCount(), 0u);

  const std::vector<uint8_t> pixels = ReadBack(target.Get());
  ASSERT_EQ(pixels.size(), size_t{kSize} * kSize * 4);
  testimage::WritePng("rect_one_particle", pixels, kSize, kSize, 8);
  // Centre (3.3 + 0.5, -2.2 + 1) = (3.8, -1.2), half size 3.25: x in (0.55, 7.05), y in
  // (-4.45, 2.05), which is pixels x 16.55..23.05 and rows 16 - 2.05..16 + 4.45.
  const float x0 = 16.0f + 0.55f, x1 = 16.0f + 7.05f, y0 = 16.0f - 2.05f, y1 = 16.0f + 4.45f;
  const uint8_t expected[4] = {51, 153, 255, 255};
  int covered = 0;
  for (UINT y = 0; y < kSize; ++y) {
    for (UINT x = 0; x < kSize; ++x) {
      const float cx = x + 0.5f, cy = y + 0.5f;
      const bool inside = cx > x0 && cx < x1 && cy > y0 && cy < y1;
      covered += inside;
      for (int c = 0; c < 4; ++c) {
        const int got = pixels[(y * kSize + x) * 4 + c];
        const int want = inside ? expected[c] : 0;
        EXPECT_LE(std::abs(got - want), 1) << "pixel " << x << ", " << y << " channel " << c;
      }
    }
  }
  EXPECT_EQ(covered, 6 * 6);
}

}  // namespace
}  // namespace particles
