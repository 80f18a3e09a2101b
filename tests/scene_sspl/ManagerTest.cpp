// The point-light manager's slots, resources, candidates, falloff constants and registers.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SSPLFixture.h"

namespace {

using Qo::Game::Common::SSPLS_ID_NONE;
using Qo::Game::Common::SSPLS_ID_NUM;
using sspltest::Probe;
using sspltest::SSPLFixture;
using sspltest::SSPLSource;
using sspltest::SSPLSourceAttenuationMode;

void ExpectDefault(const SSPLSource& s) {
  EXPECT_EQ(s.enable, 0);
  EXPECT_EQ(s.k0, 1.0f);
  EXPECT_EQ(s.k2, 1.0f);
  EXPECT_EQ(s.attenuationStart, 0.0f);
  EXPECT_EQ(s.attenuationEnd, 0.0f);
  EXPECT_EQ(s.position, (Qo::Eva::EmVector{0.0f, 0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(s.red, 0.0f);
  EXPECT_EQ(s.green, 0.0f);
  EXPECT_EQ(s.blue, 0.0f);
  EXPECT_EQ(s.intensity, 1.0f);
}

TEST_F(SSPLFixture, SlotsAreHandedOutLowestFirstAndComeBackAsDefaults) {
  EXPECT_EQ(manager->CreateAddLightSource(), SSPLS_ID_NONE);  // not initialised
  EXPECT_EQ(manager->GetAttenuationMode(), Qo::Game::Common::SSPLS_ATTENUATION_RANGE_SQUARE);
  manager->Initialize();
  EXPECT_EQ(manager->IsInitialized(), 1);
  for (int id = 0; id < SSPLS_ID_NUM; ++id) ASSERT_EQ(manager->CreateAddLightSource(), id);
  EXPECT_EQ(manager->CreateAddLightSource(), SSPLS_ID_NONE);  // all 128 used

  SSPLSource* three = manager->GetLightSource(3);
  ASSERT_NE(three, nullptr);
  three->k0 = 7.0f;
  three->k2 = 0.5f;
  three->intensity = 9.0f;
  three->position = {1.0f, 2.0f, 3.0f, 0.0f};
  three->enable = 1;
  manager->RemoveLightSource(3);
  EXPECT_EQ(manager->GetLightSource(3), nullptr);
  ExpectDefault(*three);  // the slot itself is reset on removal
  manager->RemoveLightSource(3);  // gone already: nothing happens
  manager->RemoveLightSource(-1);
  manager->RemoveLightSource(SSPLS_ID_NUM);
  EXPECT_EQ(manager->GetLightSource(SSPLS_ID_NUM), nullptr);

  three->intensity = 5.0f;  // a stale writer through the old pointer
  ASSERT_EQ(manager->CreateAddLightSource(), 3);
  ExpectDefault(*manager->GetLightSource(3));
  EXPECT_EQ(manager->CreateAddLightSource(), SSPLS_ID_NONE);

  manager->Finalize();
  EXPECT_EQ(manager->IsInitialized(), 0);
  for (int id : {0, 3, 127}) EXPECT_EQ(manager->GetLightSource(id), nullptr) << id;
  EXPECT_EQ(manager->CreateAddLightSource(), SSPLS_ID_NONE);
  manager->Initialize();
  EXPECT_EQ(manager->CreateAddLightSource(), 0);  // every slot free again
}

// The cube is on the device as the drawing reads it, and the sampler as described; Finalize and a
// second Initialize give back what the first made.
TEST_F(SSPLFixture, CubeBuffersAndSamplerLiveFromInitializeToFinalize) {
  manager->Initialize();
  std::vector<uint8_t> bytes;
  uint32_t unit = 0;
  ASSERT_TRUE(Qo::Eva::EmVertexBufferMemoryPool::GetInstance()->GetData(manager->VertexBuffer(), unit, bytes));
  EXPECT_EQ(unit, 12u);
  const float corners[8][3] = {{-1, -1, -1}, {-1, 1, -1}, {1, -1, -1}, {1, 1, -1},
                               {1, -1, 1},   {1, 1, 1},   {-1, -1, 1}, {-1, 1, 1}};
  ASSERT_EQ(bytes.size(), sizeof corners);
  EXPECT_EQ(0, std::memcmp(bytes.data(), corners, sizeof corners));
  ASSERT_TRUE(Qo::Eva::EmIndexBufferMemoryPool::GetInstance()->GetData(manager->IndexBuffer(), unit, bytes));
  EXPECT_EQ(unit, 2u);
  const uint16_t triangles[36] = {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5, 4, 5, 6, 6, 5, 7,
                                  5, 3, 7, 7, 3, 1, 6, 7, 0, 0, 7, 1, 0, 2, 6, 6, 2, 4};
  ASSERT_EQ(bytes.size(), sizeof triangles);
  EXPECT_EQ(0, std::memcmp(bytes.data(), triangles, sizeof triangles));

  Qo::Eva::EmSamplerMemoryPool* samplers = Qo::Eva::EmSamplerMemoryPool::GetInstance();
  Qo::GE::SamplerCreationDesc desc{};
  ASSERT_TRUE(samplers->GetDesc(manager->Sampler(), desc));
  const Qo::GE::SamplerCreationDesc expected{1, 1, 0, 0, 3, 3, 1, 0.0f, 1, 1, 0xFFFFFFFFu,
                                             std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max()};
  EXPECT_EQ(desc, expected);

  const uint32_t firstVb = manager->VertexBuffer(), firstIb = manager->IndexBuffer();
  const uint32_t firstSampler = manager->Sampler();
  manager->Initialize();  // starts over: the first set is given back
  EXPECT_FALSE(Qo::Eva::EmVertexBufferMemoryPool::GetInstance()->GetData(firstVb, unit, bytes));
  EXPECT_FALSE(Qo::Eva::EmIndexBufferMemoryPool::GetInstance()->GetData(firstIb, unit, bytes));
  EXPECT_FALSE(samplers->IsAlive(firstSampler));
  const uint32_t vb = manager->VertexBuffer(), ib = manager->IndexBuffer(), sampler = manager->Sampler();
  EXPECT_TRUE(samplers->IsAlive(sampler));
  manager->Finalize();
  EXPECT_FALSE(Qo::Eva::EmVertexBufferMemoryPool::GetInstance()->GetData(vb, unit, bytes));
  EXPECT_FALSE(Qo::Eva::EmIndexBufferMemoryPool::GetInstance()->GetData(ib, unit, bytes));
  EXPECT_FALSE(samplers->IsAlive(sampler));
  EXPECT_EQ(manager->VertexBuffer(), 0xFFFFFFFFu);
  EXPECT_EQ(manager->IndexBuffer(), 0xFFFFFFFFu);
  EXPECT_EQ(manager->Sampler(), 0xFFFFFFFFu);
}

// Two threads taking all 128 slots at once get each slot exactly once; removing them at once leaves
// every slot free again.
TEST_F(SSPLFixture, ConcurrentCreationAndRemovalKeepTheSlotsConsistent) {
  manager->Initialize();
  std::vector<int> taken[2];
  auto create = [&](int t) {
    for (int n = 0; n < 64; ++n) taken[t].push_back(manager->CreateAddLightSource());
  };
  std::thread a(create, 0), b(create, 1);
  a.join();
  b.join();
  std::set<int> all(taken[0].begin(), taken[0].end());
  all.insert(taken[1].begin(), taken[1].end());
  ASSERT_EQ(all.size(), 128u);
  EXPECT_EQ(*all.begin(), 0);
  EXPECT_EQ(*all.rbegin(), 127);
  EXPECT_EQ(manager->CreateAddLightSource(), SSPLS_ID_NONE);

  auto remove = [&](int t) {
    for (int id : taken[t]) manager->RemoveLightSource(id);
  };
  std::thread c(remove, 0), d(remove, 1);
  c.join();
  d.join();
  for (int id = 0; id < SSPLS_ID_NUM; ++id) EXPECT_EQ(manager->GetLightSource(id), nullptr) << id;
  EXPECT_EQ(manager->CreateAddLightSource(), 0);
}

// Every live slot, disabled ones included, in id order with its squared radius; the draw count
// stops at 15.
TEST_F(SSPLFixture, CandidatesAreEveryLiveSlotInIdOrder) {
  manager->Initialize();
  AddLights(20);
  manager->GetLightSource(4)->enable = 0;
  manager->RemoveLightSource(2);
  manager->RemoveLightSource(17);
  EXPECT_EQ(manager->needsRendering(), 0);  // nothing chosen yet
  manager->update(Context());
  std::vector<int> ids;
  for (const auto& [id, radius] : manager->Candidates()) {
    ids.push_back(id);
    const float end = 3.0f + static_cast<float>(id);
    EXPECT_EQ(radius, end * end) << id;  // mode 2: end squared
  }
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19}));
  EXPECT_EQ(manager->getRenderingLightSourceNum(), 15u);
  EXPECT_EQ(manager->needsRendering(), 1);

  for (int id = 5; id < 20; ++id) manager->RemoveLightSource(id);
  manager->update(Context());
  EXPECT_EQ(manager->getRenderingLightSourceNum(), 4u);
  manager->RemoveAllLightSource();
  manager->update(Context());
  EXPECT_EQ(manager->getRenderingLightSourceNum(), 0u);
  EXPECT_EQ(manager->needsRendering(), 0);

  AddLights(2);
  manager->update(Context());
  manager->Finalize();  // not initialised: nothing to draw whatever was chosen
  EXPECT_EQ(manager->getRenderingLightSourceNum(), 0u);
  EXPECT_EQ(manager->needsRendering(), 0);
}

// Radius and the two constants per mode. Empty ranges (modes 1 and 2) and a zero quadratic term
// (mode 3) give finite values: 0 in place of the division.
TEST_F(SSPLFixture, FalloffConstantsAndRadiusPerMode) {
  struct Case {
    const char* what;
    int mode;
    float start, end, k0, k2;
    float radius, first, second;
  };
  const Case cases[] = {
      {"hermite", 0, 2.0f, 6.0f, 1.0f, 1.0f, 36.0f, 2.0f, 6.0f},
      {"linear", 1, 2.0f, 6.0f, 1.0f, 1.0f, 36.0f, 0.25f, 6.0f},
      {"square", 2, 1.0f, 5.0f, 1.0f, 1.0f, 25.0f, 0.25f, 5.0f},
      {"linear, default range", 1, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f},
      {"square, empty range", 2, 3.0f, 3.0f, 1.0f, 1.0f, 9.0f, 0.0f, 3.0f},
      {"inverse quadratic", 3, 0.0f, 0.0f, 1.0f, 4.0f, 255.75f, 1.0f, 4.0f},
      {"inverse quadratic, no quadratic term", 3, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f},
      {"unknown mode", 7, 2.0f, 6.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f},
      {"negative mode", -1, 2.0f, 6.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SSPLSource s;
    s.red = 0.5f;
    s.green = 1.0f;
    s.blue = 0.25f;
    s.intensity = 2.0f;
    s.attenuationStart = c.start;
    s.attenuationEnd = c.end;
    s.k0 = c.k0;
    s.k2 = c.k2;
    const auto mode = static_cast<SSPLSourceAttenuationMode>(c.mode);
    float first = -99.0f, second = -99.0f;
    Probe::getShaderConstantsAttn(first, second, s, mode);
    const float radius = Probe::getLightSourceSquareRadius(s, mode);
    EXPECT_TRUE(std::isfinite(radius) && std::isfinite(first) && std::isfinite(second)) << c.what;
    EXPECT_FLOAT_EQ(radius, c.radius) << c.what;
    EXPECT_FLOAT_EQ(first, c.first) << c.what;
    EXPECT_FLOAT_EQ(second, c.second) << c.what;
  }
}

// With a rotated and moved camera, 20 live lights of which id 1 is disabled: offsets 0 to 14 take
// ids 0 to 14 in order, offset 1 blank, and nothing of ids 15 to 19 is uploaded. View positions
// are the lights' positions as row vectors times the view matrix.
TEST_F(SSPLFixture, RegistersHoldTheFirstFifteenCandidatesInViewSpace) {
  manager->Initialize();
  manager->ChangeAttenuationMode(Qo::Game::Common::SSPLS_ATTENUATION_RANGE_LINEAR);
  AddLights(20);
  manager->GetLightSource(1)->enable = 0;
  // A quarter turn about y and a move.
  const Qo::Eva::EmMatrix view{{{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {5, -2, 3, 1}}};
  Context()->GetShaderContext()->SetViewMatrix(view);
  manager->update(Context());

  for (int withVertex : {1, 0}) {
    const size_t before = Log().size();
    manager->setSSPLShaderConstants(Context(), withVertex);
    const sspltest::Registers regs =
        ReadRegisters(std::vector<Qo::Eva::CommandEntry>(Log().begin() + static_cast<std::ptrdiff_t>(before), Log().end()));
    EXPECT_EQ(regs.psWrites, 30) << withVertex;
    EXPECT_EQ(regs.vsWrites, withVertex != 0 ? 15 : 0);
    for (int i = 0; i < 15; ++i) {
      const std::array<float, 4> blank{0, 0, 0, 1};
      if (i == 1) {
        EXPECT_EQ(regs.ps.at(94 + i), blank);
        EXPECT_EQ(regs.ps.at(110 + i), blank);
        if (withVertex != 0) {
          EXPECT_EQ(regs.vs.at(99 + i), blank);
        }
        continue;
      }
      const SSPLSource& s = *manager->GetLightSource(i);
      const float end = s.attenuationEnd, first = 1.0f / (end - s.attenuationStart);
      const float p[4] = {s.position.x, s.position.y, s.position.z, 1.0f};
      float v[3] = {};
      for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 4; ++row) v[col] += p[row] * view.m[row][col];
      const std::array<float, 4> colour = regs.ps.at(94 + i), place = regs.ps.at(110 + i);
      EXPECT_FLOAT_EQ(colour[0], s.red * 2.0f) << i;
      EXPECT_FLOAT_EQ(colour[1], 1.0f) << i;
      EXPECT_FLOAT_EQ(colour[2], 0.5f) << i;
      EXPECT_FLOAT_EQ(colour[3], end) << i;
      for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(place[c], v[c]) << i << " " << c;
      EXPECT_FLOAT_EQ(place[3], first) << i;
      if (withVertex != 0) {
        EXPECT_EQ(regs.vs.at(99 + i), (std::array<float, 4>{p[0], p[1], p[2], end})) << i;
      }
    }
  }
}

// Fewer candidates than offsets: the rest of the registers are blank.
TEST_F(SSPLFixture, OffsetsWithoutACandidateAreBlank) {
  manager->Initialize();
  AddLights(2);
  manager->update(Context());
  const size_t before = Log().size();
  manager->setSSPLShaderConstants(Context(), 1);
  const sspltest::Registers regs =
      ReadRegisters(std::vector<Qo::Eva::CommandEntry>(Log().begin() + static_cast<std::ptrdiff_t>(before), Log().end()));
  const std::array<float, 4> blank{0, 0, 0, 1};
  for (int i = 2; i < 15; ++i) {
    EXPECT_EQ(regs.ps.at(94 + i), blank) << i;
    EXPECT_EQ(regs.ps.at(110 + i), blank) << i;
    EXPECT_EQ(regs.vs.at(99 + i), blank) << i;
  }
  EXPECT_NE(regs.ps.at(94), blank);
  EXPECT_EQ(regs.ps.count(93) + regs.ps.count(109) + regs.ps.count(125), 0u);
}

}  // namespace

namespace {

using SceneDoorsSweep = SSPLFixture;

// A light record the host fills through its pointer, swept field by field in every attenuation
// mode with 0, negative, NaN, infinities and the largest floats: the registers stay finite, a
// light whose constants would not be is left blank, and the lights beside it keep theirs. Ids
// past the table are refused.
TEST_F(SceneDoorsSweep, PointLightRecords) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
  const float values[] = {0.0f, -1.0f, kNaN, kInf, -kInf, FLT_MAX, -FLT_MAX};
  const struct {
    const char* name;
    float* (*field)(SSPLSource&);
  } fields[] = {
      {"k0", [](SSPLSource& s) { return &s.k0; }},
      {"k2", [](SSPLSource& s) { return &s.k2; }},
      {"range start", [](SSPLSource& s) { return &s.attenuationStart; }},
      {"range end", [](SSPLSource& s) { return &s.attenuationEnd; }},
      {"position x", [](SSPLSource& s) { return &s.position.x; }},
      {"position z", [](SSPLSource& s) { return &s.position.z; }},
      {"red", [](SSPLSource& s) { return &s.red; }},
      {"intensity", [](SSPLSource& s) { return &s.intensity; }},
  };
  manager->Initialize();
  AddLights(2);
  const Qo::Eva::EmMatrix view{{{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {5, -2, 3, 1}}};
  Context()->GetShaderContext()->SetViewMatrix(view);
  const SSPLSource kept = *manager->GetLightSource(1);
  // The registers one upload writes.
  const auto upload = [this] {
    const auto before = static_cast<std::ptrdiff_t>(Log().size());
    manager->setSSPLShaderConstants(Context(), 1);
    return ReadRegisters(std::vector<Qo::Eva::CommandEntry>(Log().begin() + before, Log().end()));
  };
  for (const int mode : {0, 1, 2, 3, 7}) {
    manager->ChangeAttenuationMode(static_cast<SSPLSourceAttenuationMode>(mode));
    manager->update(Context());
    const sspltest::Registers clean = upload();
    for (const auto& field : fields) {
      for (const float value : values) {
        SCOPED_TRACE(std::string(field.name) + " = " + std::to_string(value) + ", mode " + std::to_string(mode));
        *manager->GetLightSource(1) = kept;
        *field.field(*manager->GetLightSource(1)) = value;
        manager->update(Context());
        const sspltest::Registers regs = upload();
        for (const auto* bank : {&regs.ps, &regs.vs}) {
          for (const auto& [reg, value4] : *bank) {
            for (const float f : value4) ASSERT_TRUE(std::isfinite(f)) << "register " << reg;
          }
        }
        EXPECT_EQ(regs.ps.at(94), clean.ps.at(94)) << "the light beside it";
        EXPECT_EQ(regs.ps.at(110), clean.ps.at(110));
      }
    }
    *manager->GetLightSource(1) = kept;
  }
  for (const int past : {-1, Qo::Game::Common::SSPLS_ID_NUM, 0x7FFFFFFF}) {
    EXPECT_EQ(manager->GetLightSource(past), nullptr) << past;
    manager->RemoveLightSource(past);
  }
  EXPECT_NE(manager->GetLightSource(1), nullptr);
}

}  // namespace
