// The random stream and the emission-rate rule of a particle emitter.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "massptcl/ParticleEmitter.h"
#include "massptcl/ParticlePreset.h"

namespace {

using Qo::MassPtcl::ParticleEmitter;

// The generator step written out independently: multiply-add, then swap the 16-bit halves.
uint32_t ReferenceStep(uint32_t s) {
  // Unsigned arithmetic wraps modulo 2^32 by definition, so large states need no special care.
  // From state 0 the sum is 1013904223 (0x3C6EF35F), and swapping its halves gives 0xF35F3C6E =
  // 4083104878, the first value in the list below.
  const uint32_t t = s * 1664525u + 1013904223u;
  return (t << 16) | (t >> 16);
}

constexpr float kStep = 1.0f / 60.0f;

TEST(EmRandomTest, SequenceFromZeroAndAnySeed) {
  Qo::Eva::EmRandom r;
  EXPECT_EQ(r.GetSeed(), 0u);
  // Known values of the stream started at 0.
  const uint32_t expected[] = {4083104878u, 3639963926u, 1971132186u, 2075217031u};
  for (uint32_t e : expected) EXPECT_EQ(r.NextUInt(), e);
  // The state is the last output itself, so reading the seed tells where the stream stands without
  // drawing from it.
  EXPECT_EQ(r.GetSeed(), expected[3]);

  // One seed stays small, one makes the multiplication wrap at once, and one has mixed bits; each
  // is followed for 100 draws against the reference.
  for (uint32_t seed : {1u, 0xFFFFFFFFu, 0x12345678u}) {
    r.SetSeed(seed);
    uint32_t s = seed;
    for (int i = 0; i < 100; ++i) {
      s = ReferenceStep(s);
      ASSERT_EQ(r.NextUInt(), s) << "seed " << seed << " draw " << i;
    }
  }
}

TEST(EmRandomTest, NextFloatUsesTopBitsAndStaysBelowOne) {
  Qo::Eva::EmRandom r(0x12345678u);
  uint32_t s = 0x12345678u;
  for (int i = 0; i < 1000; ++i) {
    s = ReferenceStep(s);
    const float f = r.NextFloat();
    // Dropping nine bits leaves 23, which a float holds exactly, and dividing by 2^23 only changes
    // the exponent. The comparison can therefore demand equality instead of a tolerance.
    ASSERT_EQ(f, static_cast<float>(s >> 9) / 8388608.0f);
    ASSERT_GE(f, 0.0f);
    ASSERT_LT(f, 1.0f);
  }
  // This state steps to all ones, the largest value the float can come from.
  r.SetSeed(653637408u);
  const float top = r.NextFloat();
  EXPECT_EQ(r.GetSeed(), 0xFFFFFFFFu);
  // All ones shifted right by nine is 8388607, and 8388607 / 8388608 is 1 - 2^-23. Keeping more
  // bits could round the result up to 1.0 and break the half-open range.
  EXPECT_EQ(top, 1.0f - std::ldexp(1.0f, -23));
}

TEST(EmRandomTest, HeapNewAndDelete) {
  auto* r = new Qo::Eva::EmRandom(7);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetSeed(), 7u);
  delete r;
}

// A new emitter keeps its seed undrawn and has rate 0, so it emits nothing until a rate is set.
// The two positions start with w = 1, while the area and the velocity start with w = 0.
TEST(ParticleEmitterTest, ConstructionValues) {
  ParticleEmitter e(42);
  EXPECT_EQ(e.GetSeed(), 42u);
  EXPECT_EQ(e.GetEmissionNum(), 0u);
  EXPECT_EQ(e.GetEmissionRandomSeed(), 0u);
  EXPECT_EQ(e.GetEmissionNumPerSec(), 0.0f);
  EXPECT_EQ(e.GetBasePosition(), Qo::Vector4(0, 0, 0, 1));
  EXPECT_EQ(e.GetEmissionPosition(), Qo::Vector4(0, 0, 0, 1));
  EXPECT_EQ(e.GetEmissionArea(), Qo::Vector4(0, 0, 0, 0));
  EXPECT_EQ(e.GetInitialVelocity(), Qo::Vector4(0, 0, 0, 0));
  EXPECT_EQ(e.GetColor(), 0xFFFFFFFFu);
  EXPECT_EQ(e.GetSize(), 1.0f);
  EXPECT_EQ(e.GetLifetimeSec(), 0.0f);
  EXPECT_EQ(e.GetResistance(), 0.0f);
  EXPECT_EQ(e.GetGlareColorCoeff(), 0.0f);
}

struct RateCase {
  float rate;
  std::vector<uint32_t> pattern;  // emission counts of the first steps, repeating
};

// From one particle a step upwards, the count is rate times step, rounded: 100 / 60 = 1.67 gives 2
// in each step. Below one, a single particle comes every so many steps, and that interval is
// rounded up: 60 / 45 = 1.33 becomes 2. Rates 45 and 59 thus emit as rarely as 30 does.
TEST(ParticleEmitterTest, RateRuleAtSixtyStepsPerSecond) {
  // Pins the exact float, because rates 60 and 90 land on one and on one and a half particles a
  // step, where the last bit can decide the outcome.
  ASSERT_EQ(kStep, 0.016666668f);
  std::vector<uint32_t> every30(30, 0);
  // Two a second at sixty steps a second is one particle in 30 steps, and it comes in the first of
  // them, not the last.
  every30[0] = 1;
  const RateCase cases[] = {
      {60.0f, {1}},      {100.0f, {2}},       {6000.0f, {100}},   {30.0f, {1, 0}}, {45.0f, {1, 0}},
      {59.0f, {1, 0}},   {20.0f, {1, 0, 0}},  {2.0f, every30},    {0.0f, {0}},     {-3.0f, {0}},
      {120.0f, {2}},     {90.0f, {2}},  // 1.5 per step rounds half up
  };
  for (const RateCase& c : cases) {
    // A fresh emitter for each rate starts without a countdown left over from the case before.
    ParticleEmitter e(1);
    e.SetEmissionNumPerSec(c.rate);
    // Four rounds of the pattern show that the interval repeats; the 30-step pattern runs for 120
    // steps.
    const size_t steps = c.pattern.size() * 4;
    for (size_t i = 0; i < steps; ++i) {
      e.Update(kStep);
      ASSERT_EQ(e.GetEmissionNum(), c.pattern[i % c.pattern.size()]) << "rate " << c.rate << " step " << i;
    }
  }
}

TEST(ParticleEmitterTest, ExtremeRatesAndStepsNeverOverflowTheCount) {
  ParticleEmitter e(1);
  // The rate setter takes infinity and NaN as they are, unlike the setters swept at the end, so
  // the step itself has to cope with them. Converting a float beyond the uint32_t range is
  // undefined in C++, hence the expected clamp to 0xFFFFFFFF.
  e.SetEmissionNumPerSec(std::numeric_limits<float>::infinity());
  e.Update(kStep);
  EXPECT_EQ(e.GetEmissionNum(), 0xFFFFFFFFu);
  e.SetEmissionNumPerSec(1e30f);
  e.Update(kStep);
  EXPECT_EQ(e.GetEmissionNum(), 0xFFFFFFFFu);
  e.SetEmissionNumPerSec(std::numeric_limits<float>::quiet_NaN());
  e.Update(kStep);
  EXPECT_EQ(e.GetEmissionNum(), 0u);
  // 1/dt overflows as well: infinity over infinity.
  e.SetEmissionNumPerSec(std::numeric_limits<float>::infinity());
  // The smallest denormal is still greater than zero, so this counts as a real step and reaches
  // the division. The resulting NaN has to end as a count of 0.
  e.Update(std::numeric_limits<float>::denorm_min());
  EXPECT_EQ(e.GetEmissionNum(), 0u);
}

TEST(ParticleEmitterTest, StepDrawsOneValueAndNonPositiveStepChangesNothing) {
  ParticleEmitter e(99);
  e.SetEmissionNumPerSec(100.0f);
  e.Update(kStep);
  // One draw per step serves as the emission seed, and it equals the generator's new state, so
  // both getters agree after a step.
  EXPECT_EQ(e.GetEmissionRandomSeed(), ReferenceStep(99));
  EXPECT_EQ(e.GetSeed(), ReferenceStep(99));
  EXPECT_EQ(e.GetEmissionNum(), 2u);
  // NaN fails every ordering comparison, so a guard written as dt <= 0 would let it through; the
  // step has to be accepted on dt > 0 instead.
  for (float dt : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    e.Update(dt);
    EXPECT_EQ(e.GetEmissionNum(), 2u);
    EXPECT_EQ(e.GetEmissionRandomSeed(), ReferenceStep(99));
    EXPECT_EQ(e.GetSeed(), ReferenceStep(99));
  }
  e.Update(kStep);
  // The second draw follows directly on the first, which shows that the three refused steps took
  // nothing from the stream.
  EXPECT_EQ(e.GetEmissionRandomSeed(), ReferenceStep(ReferenceStep(99)));
}

TEST(ParticleEmitterTest, NewRateRestartsTheCountdown) {
  ParticleEmitter e(5);
  e.SetEmissionNumPerSec(2.0f);
  e.Update(kStep);
  EXPECT_EQ(e.GetEmissionNum(), 1u);
  e.Update(kStep);
  EXPECT_EQ(e.GetEmissionNum(), 0u);
  // Setting the rate restarts the countdown even when the value is the same. Without that, the
  // next particle would be due only at step 31, and the following step would give 0.
  e.SetEmissionNumPerSec(2.0f);
  e.Update(kStep);
  EXPECT_EQ(e.GetEmissionNum(), 1u);
}

TEST(ParticleEmitterTest, ResetStateReplaysTheSameSteps) {
  ParticleEmitter e(1234);
  e.SetEmissionNumPerSec(25.0f);
  e.SetSize(3.0f);
  // Steps with less than one particle (25 / 60 = 0.42) are mixed with one of several (25 x 0.2 =
  // 5). The zero step changes nothing, so its recorded pair repeats the one before it.
  const float steps[] = {kStep, 0.05f, kStep, 0.0f, kStep, 0.2f, kStep};
  std::vector<std::pair<uint32_t, uint32_t>> first;
  for (float dt : steps) {
    e.Update(dt);
    first.emplace_back(e.GetEmissionNum(), e.GetEmissionRandomSeed());
  }
  // The reset goes back to the seed given at construction and drops the count, the emission seed
  // and the countdown. Settings such as rate and size stay, which is why the same steps can be
  // replayed without setting them again.
  e.ResetState();
  EXPECT_EQ(e.GetSeed(), 1234u);
  EXPECT_EQ(e.GetEmissionNum(), 0u);
  EXPECT_EQ(e.GetEmissionRandomSeed(), 0u);
  EXPECT_EQ(e.GetEmissionNumPerSec(), 25.0f);
  EXPECT_EQ(e.GetSize(), 3.0f);
  for (size_t i = 0; i < std::size(steps); ++i) {
    e.Update(steps[i]);
    EXPECT_EQ(std::make_pair(e.GetEmissionNum(), e.GetEmissionRandomSeed()), first[i]) << i;
  }
}

TEST(ParticleEmitterTest, CopyTakesEveryFieldWithTheStream) {
  ParticleEmitter a(8);
  a.SetEmissionNumPerSec(30.0f);
  a.SetColor(0x11223344u, 0.5f);
  a.SetInitialVelocity({1, 2, 3, 0});
  // This step emits one particle at rate 30 and leaves one empty step to wait; it also moves the
  // stream on from seed 8. A copy that missed either would differ below.
  a.Update(kStep);
  ParticleEmitter b(a);
  ParticleEmitter c(0);
  c = a;
  for (ParticleEmitter* copy : {&b, &c}) {
    EXPECT_EQ(copy->GetColor(), 0x11223344u);
    EXPECT_EQ(copy->GetGlareColorCoeff(), 0.5f);
    EXPECT_EQ(copy->GetInitialVelocity(), Qo::Vector4(1, 2, 3, 0));
    EXPECT_EQ(copy->GetSeed(), a.GetSeed());
    // The countdown came along too: the copy skips the next step as the original does.
    copy->Update(kStep);
    EXPECT_EQ(copy->GetEmissionNum(), 0u);
    copy->ResetState();
    // The construction seed is copied along with the current state: c was built with 0, yet its
    // reset returns to 8.
    EXPECT_EQ(copy->GetSeed(), 8u);
  }
}

}  // namespace

namespace {

// The emitter's and the presets' doors swept with 0, negative, NaN, infinities and the largest
// floats: every value the emission kernels read is refused when it is not a finite number (the
// getter reads back what was there) and taken as it is otherwise.
TEST(SceneDoorsSweep, EmitterAndPresetControlValues) {
  using Qo::MassPtcl::PresetControlParam;
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
  const float values[] = {0.0f, -1.0f, kNaN, kInf, -kInf, FLT_MAX, -FLT_MAX};
  struct Door {
    const char* name;
    std::function<void(ParticleEmitter&, float)> set;
    std::function<float(const ParticleEmitter&)> get;
  };
  // Builds a setter and getter pair for one component, 0 to 3 standing for x to w. The setter
  // reads the current vector, replaces that component and writes the whole back, so the other
  // three keep their values.
  const auto vector = [](void (ParticleEmitter::*set)(const Qo::Vector4&),
                         const Qo::Vector4& (ParticleEmitter::*get)() const, int component) {
    return std::pair{[=](ParticleEmitter& e, float v) {
                       Qo::Vector4 p = (e.*get)();
                       (&p.x)[component] = v;
                       (e.*set)(p);
                     },
                     [=](const ParticleEmitter& e) { return (&(e.*get)().x)[component]; }};
  };
  const auto scalar = [](void (ParticleEmitter::*set)(float), float (ParticleEmitter::*get)() const) {
    return std::pair{[=](ParticleEmitter& e, float v) { (e.*set)(v); },
                     [=](const ParticleEmitter& e) { return (e.*get)(); }};
  };
  // The lambdas each have their own type; converting them to std::function lets vector, scalar and
  // colour entries share one table.
  const std::pair<const char*,
                  std::pair<std::function<void(ParticleEmitter&, float)>, std::function<float(const ParticleEmitter&)>>>
      doors[] = {
          {"base position x", vector(&ParticleEmitter::SetBasePosition, &ParticleEmitter::GetBasePosition, 0)},
          {"emission position w",
           vector(&ParticleEmitter::SetEmissionPosition, &ParticleEmitter::GetEmissionPosition, 3)},
          {"emission area y", vector(&ParticleEmitter::SetEmissionArea, &ParticleEmitter::GetEmissionArea, 1)},
          {"initial velocity z", vector(&ParticleEmitter::SetInitialVelocity, &ParticleEmitter::GetInitialVelocity, 2)},
          {"emission radius", scalar(&ParticleEmitter::SetEmissionRadius, &ParticleEmitter::GetEmissionRadius)},
          {"direction range", scalar(&ParticleEmitter::SetEmissionDirRange, &ParticleEmitter::GetEmissionDirRange)},
          {"lifetime", scalar(&ParticleEmitter::SetLifetimeSec, &ParticleEmitter::GetLifetimeSec)},
          {"size", scalar(&ParticleEmitter::SetSize, &ParticleEmitter::GetSize)},
          {"resistance", scalar(&ParticleEmitter::SetResistance, &ParticleEmitter::GetResistance)},
          {"glare colour coefficient",
           {[](ParticleEmitter& e, float v) { e.SetColor(0x12345678u, v); },
            [](const ParticleEmitter& e) { return e.GetGlareColorCoeff(); }}},
      };
  for (const auto& [name, door] : doors) {
    for (const float value : values) {
      SCOPED_TRACE(std::string(name) + " = " + std::to_string(value));
      ParticleEmitter e(7);
      // A known value goes in first, so that a refusal reads back as 0.5 and cannot be confused
      // with a construction value such as 0.
      door.first(e, 0.5f);
      door.first(e, value);
      const float read = door.second(e);
      // Finite values must come back exactly, so -1 and the largest floats are neither clamped nor
      // refused.
      if (std::isfinite(value)) {
        EXPECT_EQ(read, value);
      } else {
        EXPECT_EQ(read, 0.5f) << "refused";
      }
    }
  }
  // A refused colour keeps the colour too.
  ParticleEmitter e(7);
  e.SetColor(0xFF00FF00u, 1.0f);
  // Colour and coefficient are accepted or refused together: the NaN coefficient also keeps the
  // new colour out.
  e.SetColor(0x00FF00FFu, kNaN);
  EXPECT_EQ(e.GetColor(), 0xFF00FF00u);

  // A preset's control value, which places its emitters.
  Qo::MassPtcl::ParticlePresetBase preset;
  preset.SetControlParam({1.0f, 2.0f, 3.0f, 4.0f});
  for (const float value : values) {
    for (int component = 0; component < 4; ++component) {
      PresetControlParam p{1.0f, 2.0f, 3.0f, 4.0f};
      (&p.x)[component] = value;
      preset.SetControlParam(p);
      const PresetControlParam read = preset.GetControlParam();
      // Component i starts as 1 + i, so a refused NaN in component 2 must read back as 3.
      EXPECT_EQ((&read.x)[component], std::isfinite(value) ? value : 1.0f + component) << value << " " << component;
      // Restores the starting values, since an accepted one such as FLT_MAX would otherwise stay
      // for the next round.
      preset.SetControlParam({1.0f, 2.0f, 3.0f, 4.0f});
    }
  }
}

}  // namespace
