// The particle presets against the manager alone: what their first update sets, their step lists,
// the emission counts they give update after update, the orbit and colour steps, and presets whose
// emitter was given back under them.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "massptcl/ParticleManager.h"
#include "massptcl/ParticlePreset.h"

namespace {

using namespace Qo::MassPtcl;

constexpr float kStep = 1.0f / 60.0f;
constexpr uint64_t kNoEmitter = ~uint64_t{0};

template <typename T>
uint64_t HandleOf(const ParticlePresetBase& p) {
  return static_cast<const T&>(p).GetEmitterHandle();
}

struct Made {
  std::unique_ptr<ParticlePresetBase> preset;
  std::function<uint64_t(const ParticlePresetBase&)> handle;
  std::function<float(const ParticlePresetBase&)> value;  // null for presets without a float
};

template <typename T>
Made Make() {
  Made m{std::unique_ptr<ParticlePresetBase>(new (nullptr, -1, nullptr) T()), HandleOf<T>, nullptr};
  if constexpr (requires(const T& t) { t.GetValue(); }) {
    m.value = [](const ParticlePresetBase& p) { return static_cast<const T&>(p).GetValue(); };
  }
  m.preset->Setup();
  return m;
}

Made MakeByName(const std::string& name) {
  if (name == "ConfettiFall") return Make<PresetConfettiFall>();
  if (name == "EmberParticles") return Make<PresetEmberParticles>();
  if (name == "EnergyEmission") return Make<PresetEnergyEmission>();
  if (name == "Explosion") return Make<PresetExplosion>();
  if (name == "Fireball") return Make<PresetFireball>();
  if (name == "Friction") return Make<PresetFriction>();
  if (name == "Snowfall") return Make<PresetSnowfall>();
  return Make<PresetWelding>();
}

void ExpectVector(const Qo::Vector4& got, const Qo::Vector4& want, const char* what) {
  EXPECT_FLOAT_EQ(got.x, want.x) << what;
  EXPECT_FLOAT_EQ(got.y, want.y) << what;
  EXPECT_FLOAT_EQ(got.z, want.z) << what;
  EXPECT_FLOAT_EQ(got.w, want.w) << what;
}

// What the first update (step length 0, so the orbit and colour steps stand at phase 0) leaves on
// the new emitter and the manager, with the control position (2, 3, 4). The steps that the setup
// continues into (flag 0x1) have run too: EmberParticles' and Snowfall's first rate (Snowfall's
// also its radius, area and position), Explosion's and Welding's burst rate, the orbit's place.
TEST(PresetTest, TheFirstUpdateSetsTheTablesValues) {
  struct Row {
    const char* name;
    const char* emission;
    const char* render;
    int repeat;
    float rate, radius;
    Qo::Vector4 area;
    float dirRange;
    Qo::Vector4 velocity;
    float lifetime;
    uint32_t colour;
    float glare, size;
    Qo::Vector4 position;
    float resistance, flow, flowStart, flowEnd;
    Qo::Vector4 curlScale, curlOffset;
    unsigned short octaves, wavelength;
    Qo::Vector4 gravity, render0, render1;
  };
  const Qo::Vector4 z{0, 0, 0, 0}, one{1, 1, 1, 0}, low{0, -100, 0, 0}, kept{7, 7, 7, 7}, rp{9, 9, 9, 9};
  // clang-format off
  const Row rows[] = {
      {"ConfettiFall", "Cylinder", "Confetti", 0, 0, 20, {0, 1, 0, 6}, 1.570795f, {0, -1, 0, 0}, 40, 0xFFFFFFFFu, 1,
       0.1f, {2, 3, 4, 1}, 0, 0.4f, 64, 64, {0.1f, 0.1f, 0.1f, 0}, low, 4, 16, z, z, z},
      {"EmberParticles", "Cylinder", "Round", 0, 900000, 90, {0, 1, 0, 6}, 3.14159f, {0, 5, 0, 0}, 20, 0xFFFF7F00u,
       2, 0.03f, {2, 3, 4, 1}, 1.5f, 1, 0, 1, one, low, 4, 128, z, z, z},
      {"EnergyEmission", "Sphere", "Line", 0, 6000, 0.5f, kept, 3.14159f, {0, 3.5f, 0, 0}, 3, 0xFFFF00FFu, 1, 0.01f,
       {2, 3, 4, 1}, 1.5f, 1.5f, 1.5f, 2, {0.5f, 0.5f, 0.5f, 0}, z, 4, 16, z, z, z},
      {"Explosion", "Sphere", "Line", 1, 10000, 0.3f, kept, 3.14159f, {0, 30, 0, 0}, 2, 0xFFFFA27Cu, 1, 0.01f,
       {2, 3, 4, 1}, 2, 0, 0, 0, one, z, 4, 128, z, z, z},
      {"Fireball", "Sphere", "RoundFade", 0, 10000, 0.1f, kept, 0.785f, {0, 0, -0.5f, 0}, 5, 0xFFFF6400u, 1, 0.015f,
       {7, 3, 4, 1}, 0.5f, 0.1f, 64, 64, {0.3f, 0.3f, 0.3f, 0}, z, 4, 8, z, {0.5f, 0.5f, 0.5f, 1}, {4.95f, 4.8f, 0, 0}},
      {"Friction", "Sphere", "Line", 0, 1000, 0.2f, kept, 0.523333f, {0, 14, -20, 0}, 0.5f, 0xFFFF7F00u, 1, 0.025f,
       {7, 3, 4, 1}, 5, 0, 0, 0, one, low, 4, 128, {0, -15, 0, 0}, z, z},
      {"Snowfall", "Cylinder", "Round", 0, 900000, 150, {0, 1, 0, 3}, 1.570795f, {0, -4, 0, 0}, 25, 0xFFFFFFFFu, 1,
       0.05f, {2, 1.5f, 4, 1}, 0, 1, 64, 64, one, low, 4, 128, z, z, z},
      {"Welding", "Sphere", "Line", 1, 1000, 0.1f, kept, 1.57f, {0, 15, 0, 0}, 0.7f, 0xFFFF7F00u, 1, 0.025f,
       {2, 3, 4, 1}, 5, 0, 0, 0, one, low, 4, 128, {0, -15, 0, 0}, z, z},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Made made = MakeByName(r.name);
    ParticlePresetBase& p = *made.preset;
    EXPECT_STREQ(p.GetEmissionTypeName(), r.emission);
    EXPECT_STREQ(p.GetRenderTypeName(), r.render);
    EXPECT_EQ(p.IsRepeat(), r.repeat);
    ParticleManager m;
    // Render parameters of an earlier preset go with the setup's clear.
    m.SetRenderParamVS(0, rp);
    m.SetRenderParamVS(1, rp);
    p.SetControlParam({2, 3, 4, 5});
    p.update(&m, 0.0f);
    const uint64_t h = made.handle(p);
    ASSERT_NE(h, kNoEmitter);
    const ParticleEmitter* e = m.GetEmitter(h);
    ASSERT_NE(e, nullptr);
    EXPECT_FLOAT_EQ(e->GetEmissionNumPerSec(), r.rate);
    EXPECT_FLOAT_EQ(e->GetEmissionRadius(), r.radius);
    // A kept area is the new emitter's own.
    ExpectVector(e->GetEmissionArea(), r.area == kept ? Qo::Vector4{} : r.area, "area");
    EXPECT_FLOAT_EQ(e->GetEmissionDirRange(), r.dirRange);
    ExpectVector(e->GetInitialVelocity(), r.velocity, "velocity");
    EXPECT_FLOAT_EQ(e->GetLifetimeSec(), r.lifetime);
    EXPECT_EQ(e->GetColor(), r.colour);
    EXPECT_FLOAT_EQ(e->GetGlareColorCoeff(), r.glare);
    EXPECT_FLOAT_EQ(e->GetSize(), r.size);
    ExpectVector(e->GetEmissionPosition(), r.position, "emission position");
    ExpectVector(e->GetBasePosition(), {0, 0, 0, 1}, "base position");
    EXPECT_FLOAT_EQ(e->GetResistance(), r.resistance);
    EXPECT_FLOAT_EQ(m.GetFlowVelocity(), r.flow);
    EXPECT_FLOAT_EQ(m.GetFlowAttenuationStart(), r.flowStart);
    EXPECT_FLOAT_EQ(m.GetFlowAttenuationEnd(), r.flowEnd);
    ExpectVector(m.GetCurlScale(), r.curlScale, "curl scale");
    ExpectVector(m.GetCurlOffset(), r.curlOffset, "curl offset");
    EXPECT_EQ(m.GetCurlOctaves(), r.octaves);
    EXPECT_EQ(m.GetCurlWavelength(), r.wavelength);
    EXPECT_FLOAT_EQ(m.GetCurlPersistence(), 1.0f);
    ExpectVector(m.GetGravity(), r.gravity, "gravity");
    ExpectVector(m.GetRenderParamVS(0), r.render0, "render parameter 0");
    ExpectVector(m.GetRenderParamVS(1), r.render1, "render parameter 1");
  }
}

TEST(PresetTest, StepListsAndFlags) {
  struct Row {
    const char* name;
    std::vector<uint32_t> flags;
    uint32_t afterFirstUpdate;  // the step index after one update at 1/60 s
  };
  const Row rows[] = {
      {"ConfettiFall", {0, 0, 0, 0}, 1}, {"EmberParticles", {1, 0, 0, 0}, 2},
      {"EnergyEmission", {1, 0}, 1},     {"Explosion", {1, 1, 0, 1, 2}, 2},
      {"Fireball", {1, 0}, 1},           {"Friction", {1, 0}, 1},
      {"Snowfall", {1, 0, 0, 0}, 2},     {"Welding", {1, 1, 0, 1, 2}, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Made made = MakeByName(r.name);
    ParticlePresetBase& p = *made.preset;
    ASSERT_EQ(p.GetStepNum(), r.flags.size());
    for (uint32_t i = 0; i < r.flags.size(); ++i) EXPECT_EQ(p.GetStepFlags(i), r.flags[i]) << "step " << i;
    ParticleManager m;
    EXPECT_EQ(p.GetStepIndex(), 0u);
    p.update(&m, kStep);
    EXPECT_EQ(p.GetStepIndex(), r.afterFirstUpdate);
    EXPECT_EQ(m.GetEmitterNum(), 1u);
    // No preset ends: the non-repeating ones stop in a step that never finishes.
    for (int i = 0; i < 400; ++i) p.update(&m, kStep);
    EXPECT_EQ(p.IsEnd(), 0);
    // Restart gives the emitter back and starts from the setup.
    p.Restart(&m);
    EXPECT_EQ(p.GetStepIndex(), 0u);
    EXPECT_EQ(made.handle(p), kNoEmitter);
    EXPECT_EQ(m.GetEmitterNum(), 0u);
  }
}

// The counts of 300 updates at 1/60 s, each preset update followed by the manager's.
std::vector<uint32_t> Counts(Made& made, int updates, float dt = kStep) {
  ParticleManager m;
  made.preset->SetControlParam({1, 2, 3, 0});
  std::vector<uint32_t> counts;
  for (int i = 0; i < updates; ++i) {
    made.preset->update(&m, dt);
    m.Update(dt);
    const ParticleEmitter* e = m.GetEmitter(made.handle(*made.preset));
    counts.push_back(e != nullptr ? e->GetEmissionNum() : 0);
  }
  return counts;
}

TEST(PresetTest, EmissionCountsOverThreeHundredUpdates) {
  struct Row {
    const char* name;
    std::function<uint32_t(int)> expected;  // update number from 1
  };
  const Row rows[] = {
      {"ConfettiFall", [](int n) { return n == 2 ? 4096u : 0u; }},
      {"EmberParticles", [](int n) { return n == 1 ? 15000u : 25u; }},
      {"Snowfall", [](int n) { return n == 1 ? 15000u : 17u; }},
      {"EnergyEmission", [](int) { return 100u; }},
      {"Fireball", [](int) { return 167u; }},
      {"Friction", [](int) { return 17u; }},
      // Bursts of 6 steps (a 0.1 s wait) in a cycle of 246 (then a 4 s wait).
      {"Explosion", [](int n) { return (n - 1) % 246 < 6 ? 167u : 0u; }},
      // 60 steps on (1 s), 60 off, again.
      {"Welding", [](int n) { return (n - 1) % 120 < 60 ? 17u : 0u; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Made made = MakeByName(r.name);
    const std::vector<uint32_t> counts = Counts(made, 300);
    for (int n = 1; n <= 300; ++n) ASSERT_EQ(counts[n - 1], r.expected(n)) << "update " << n;
  }
}

// A repeating preset gives its emitter back at the end of a cycle and starts the next one with a
// new emitter; the waits of 0.1 s and 4 s end on their 6th and 240th calls.
TEST(PresetTest, RepeatingPresetsCycleWithNewEmitters) {
  Made made = Make<PresetExplosion>();
  ParticlePresetBase& p = *made.preset;
  ParticleManager m;
  p.update(&m, kStep);
  const uint64_t first = made.handle(p);
  EXPECT_EQ(first, 0u);
  for (int n = 2; n <= 6; ++n) p.update(&m, kStep);
  EXPECT_EQ(p.GetStepIndex(), 3u);  // the 0.1 s wait ended on its 6th call
  for (int n = 7; n <= 245; ++n) p.update(&m, kStep);
  EXPECT_EQ(p.GetStepIndex(), 4u);
  EXPECT_EQ(made.handle(p), first);
  p.update(&m, kStep);  // the 240th call of the 4 s wait
  EXPECT_EQ(p.GetStepIndex(), 5u);
  EXPECT_EQ(made.handle(p), kNoEmitter);
  EXPECT_EQ(m.GetEmitterNum(), 0u);
  EXPECT_EQ(p.IsEnd(), 0);
  p.update(&m, kStep);
  EXPECT_EQ(made.handle(p), uint64_t{1} << 32);  // index 0, generation 1
  EXPECT_EQ(p.GetStepIndex(), 2u);
}

// With a step length of 0 a wait never ends, while rate steps still run.
TEST(PresetTest, WaitsNeverEndAtAStepOfZero) {
  Made made = Make<PresetWelding>();
  ParticleManager m;
  for (int i = 0; i < 500; ++i) made.preset->update(&m, 0.0f);
  EXPECT_EQ(made.preset->GetStepIndex(), 2u);
  EXPECT_FLOAT_EQ(made.value(*made.preset), 0.0f);
  EXPECT_FLOAT_EQ(m.GetEmitter(made.handle(*made.preset))->GetEmissionNumPerSec(), 1000.0f);
}

TEST(PresetTest, OrbitAndColourSteps) {
  const PresetControlParam control{2, 3, 4, 0};
  struct Row {
    const char* name;
    float dt;
    float phase;
    Qo::Vector4 position, velocity;
  };
  const float half = std::numbers::pi_v<float> / 2.0f / 0.785f;  // the step that turns a quarter
  const float quarter = half * 0.785f;
  const Row rows[] = {
      {"Fireball", 0.0f, 0.0f, {7, 3, 4, 1}, {0, 0, -0.5f, 0}},
      {"Friction", 0.0f, 0.0f, {7, 3, 4, 1}, {0, 14, -20, 0}},
      {"Fireball",
       half,
       quarter,
       {2 + 5 * std::cos(quarter), 3, 4 + 5 * std::sin(quarter), 1},
       {0.5f * std::sin(quarter), 0, -0.5f * std::cos(quarter), 0}},
      {"Friction",
       half,
       quarter,
       {2 + 5 * std::cos(quarter), 3, 4 + 5 * std::sin(quarter), 1},
       {20 * std::sin(quarter), 14, -20 * std::cos(quarter), 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " at " + std::to_string(r.phase));
    Made made = MakeByName(r.name);
    ParticleManager m;
    made.preset->SetControlParam(control);
    made.preset->update(&m, r.dt);
    EXPECT_FLOAT_EQ(made.value(*made.preset), r.phase);
    const ParticleEmitter* e = m.GetEmitter(made.handle(*made.preset));
    ASSERT_NE(e, nullptr);
    const Qo::Vector4& p = e->GetEmissionPosition();
    const Qo::Vector4& v = e->GetInitialVelocity();
    EXPECT_NEAR(p.x, r.position.x, 1e-5f);
    EXPECT_NEAR(p.y, r.position.y, 1e-5f);
    EXPECT_NEAR(p.z, r.position.z, 1e-5f);
    EXPECT_FLOAT_EQ(p.w, 1.0f);
    EXPECT_NEAR(v.x, r.velocity.x, 1e-5f);
    EXPECT_NEAR(v.y, r.velocity.y, 1e-5f);
    EXPECT_NEAR(v.z, r.velocity.z, 1e-5f);
    EXPECT_FLOAT_EQ(v.w, 0.0f);
  }

  // The colour: red 255 at phase 0, 127 at phase pi, at the control position.
  const float toPi = std::numbers::pi_v<float> / 3.14f;
  const struct {
    float dt;
    uint32_t colour;
  } colours[] = {{0.0f, 0xFFFF00FFu}, {toPi, 0xFF7F00FFu}};
  for (const auto& c : colours) {
    Made made = Make<PresetEnergyEmission>();
    ParticleManager m;
    made.preset->SetControlParam(control);
    made.preset->update(&m, c.dt);
    const ParticleEmitter* e = m.GetEmitter(made.handle(*made.preset));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetColor(), c.colour) << std::hex << e->GetColor();
    EXPECT_FLOAT_EQ(e->GetGlareColorCoeff(), 1.0f);
    ExpectVector(e->GetEmissionPosition(), {2, 3, 4, 1}, "colour step position");
  }

  // The phase wraps by 6.28 once it passes it: a full turn of the orbit takes 8 s.
  Made made = Make<PresetFireball>();
  ParticleManager m;
  for (int i = 0; i < 481; ++i) made.preset->update(&m, kStep);
  const float phase = made.value(*made.preset);
  EXPECT_GE(phase, 0.0f);
  EXPECT_LT(phase, 0.1f);
}

// A preset switched away from and back without a restart stands past its setup with no emitter:
// its rate, orbit and colour steps find none, leave the manager alone and finish as before.
TEST(PresetTest, StepsWithoutTheirEmitterDoNothing) {
  for (const char* name : {"EmberParticles", "Snowfall", "ConfettiFall", "Explosion", "Welding", "Fireball", "Friction",
                           "EnergyEmission"}) {
    SCOPED_TRACE(name);
    Made made = MakeByName(name);
    ParticlePresetBase& p = *made.preset;
    ParticleManager m;
    p.update(&m, kStep);
    const uint32_t index = p.GetStepIndex();
    p.CallEndCallback(&m);
    EXPECT_EQ(made.handle(p), kNoEmitter);
    EXPECT_EQ(m.GetEmitterNum(), 0u);
    // A host emitter in the slot the preset's had: the steps must not reach it.
    const uint64_t host = m.DeployEmitter();
    ParticleEmitter* other = m.GetEmitter(host);
    ASSERT_NE(other, nullptr);
    other->SetEmissionNumPerSec(5.0f);
    for (int i = 0; i < 300; ++i) {
      p.update(&m, kStep);
      m.Update(kStep);
    }
    EXPECT_GE(p.GetStepIndex(), index);
    EXPECT_FLOAT_EQ(other->GetEmissionNumPerSec(), 5.0f);
    ExpectVector(other->GetEmissionPosition(), {0, 0, 0, 1}, "host emitter");
    EXPECT_EQ(other->GetColor(), 0xFFFFFFFFu);
    // The repeating presets start a new cycle with a new emitter of their own.
    EXPECT_EQ(m.GetEmitterNum(), p.IsRepeat() != 0 ? 2u : 1u);
  }
}

}  // namespace

namespace {

// Step lengths that are no number of seconds or run backwards, and finite ones so long that the
// phase's product overflows a float. The first kinds run nothing; the last wraps the phase as often
// as it needs.
TEST(PresetTest, UnusableStepLengthsLeaveEveryPhaseAFiniteAngle) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float dt;
    bool runs;
  } steps[] = {{nan, false},    {inf, false}, {-inf, false},   {FLT_MAX, true},
                 {-FLT_MAX, false}, {-1.0f, false}, {1.0e30f, true}, {0.0f, true}};
  for (const char* name : {"Fireball", "Friction", "EnergyEmission"}) {
    for (const auto& s : steps) {
      SCOPED_TRACE(std::string(name) + " at dt " + std::to_string(s.dt));
      Made made = MakeByName(name);
      ParticleManager m;
      made.preset->update(&m, 0.0f);  // the setup: an emitter and phase 0
      made.preset->update(&m, 0.25f);
      const float before = made.value(*made.preset);
      made.preset->update(&m, s.dt);
      const float after = made.value(*made.preset);
      ASSERT_TRUE(std::isfinite(after));
      EXPECT_LE(std::fabs(after), 6.28f);
      if (!s.runs || s.dt == 0.0f) {
        EXPECT_EQ(after, before) << "an unusable or empty step changes nothing";
      }
      // Later ordinary steps still turn the phase and, for the colour step, give a valid red.
      made.preset->update(&m, kStep);
      EXPECT_NE(made.value(*made.preset), after);
      if (std::string(name) == "EnergyEmission") {
        const ParticleEmitter* e = m.GetEmitter(made.handle(*made.preset));
        ASSERT_NE(e, nullptr);
        const uint32_t red = (e->GetColor() >> 16) & 0xFFu;
        EXPECT_GE(red, 127u);
        EXPECT_LE(red, 255u);
      }
    }
  }
  // Waits neither finish on nor count a step that is no number or runs backwards: a preset with
  // refused steps among its updates moves through its steps on the same updates as one without.
  for (const char* name : {"Welding", "Explosion"}) {
    SCOPED_TRACE(name);
    Made plain = MakeByName(name);
    Made mixed = MakeByName(name);
    ParticleManager m1, m2;
    for (int i = 0; i < 300; ++i) {
      plain.preset->update(&m1, kStep);
      for (float dt : {nan, inf, -inf, -1.0f, -FLT_MAX}) mixed.preset->update(&m2, dt);
      mixed.preset->update(&m2, kStep);
      ASSERT_EQ(mixed.preset->GetStepIndex(), plain.preset->GetStepIndex()) << "update " << i;
    }
  }
}

}  // namespace
