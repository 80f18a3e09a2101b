// The frame's life with the engine heap failing at one allocation, for every allocation of it: the
// scenario (probe/OomScenario.cpp) runs inside a library built like the module, so that the
// module's plain news, its engine-heap news and the post-effect kit's allocation hook all draw on
// the one heap that the test arms. For each k the run must let no exception out of the module,
// give back every pool unit it acquired, leave the heap and the canvas portfolio as it found them,
// and a clean run after it must draw the same frames, byte for byte, as a clean run before.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "EngineScreen.h"
#include "TextureReadBack.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "probe/OomScenario.h"
#include "qocore/Canvas.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"
#include "qocore/Heap.h"
#include "qocore/Sampler.h"
#include "qoprograms/EnginePrograms.h"
#include "qoprograms/ParticlePrograms.h"
#include "texutil/TexUtilPrograms.h"
#include "win32_testing.h"
#include "SanitizedBuild.h"

namespace {

constexpr uint32_t kWidth = 64, kHeight = 36;


// FNV-1a over 64-bit words (the tail bytes one by one): the frames read back tens of megabytes
// (two shadow maps of 2048 x 2048 among them), which byte by byte took most of a run under the
// sanitizers.
uint64_t Fnv(const std::vector<uint8_t>& bytes, uint64_t hash) {
  const size_t words = bytes.size() / 8;
  for (size_t i = 0; i < words; ++i) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i * 8, 8);
    hash = (hash ^ word) * 1099511628211ull;
  }
  for (size_t i = words * 8; i < bytes.size(); ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

struct LifeRun {
  std::vector<OomStepAnswer> answers;
  std::vector<uint64_t> stepAllocations;  // successful allocations of each step
  std::vector<uint64_t> frames;  // per frame drawn: a hash of every live canvas and the back buffer
  OomPoolCounts pools{};
  uint64_t allocations = 0;     // successful allocations of the heap over the run
  int64_t heapLeft = 0;         // live blocks after the run, less those before it
  size_t canvasesLeft = 0;
  bool fired = false;
};

bool Answered(const LifeRun& run) {
  for (const OomStepAnswer& a : run.answers) {
    if (a.threw != 0) return false;
  }
  return true;
}

std::string Thrown(const LifeRun& run) {
  std::string text;
  for (size_t i = 0; i < run.answers.size(); ++i) {
    if (run.answers[i].threw != 0)
      text += std::string(OomScenario_StepName(static_cast<int>(i))) + " threw " + run.answers[i].what + "; ";
  }
  return text;
}

bool AllSucceeded(const LifeRun& run) {
  for (const OomStepAnswer& a : run.answers) {
    if (a.threw != 0 || a.answer != 0) return false;
  }
  return true;
}

int StepIndex(const char* name) {
  for (int i = 0; i < OomScenario_StepCount(); ++i) {
    if (std::strcmp(OomScenario_StepName(i), name) == 0) return i;
  }
  return -1;
}

bool SamePools(const OomPoolCounts& a, const OomPoolCounts& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

std::string Describe(const OomPoolCounts& p) {
  return "toon canvases free " + std::to_string(p.toonCanvasesFree) + " held " + std::to_string(p.toonCanvasesHeld) +
         ", toon lights in use " + std::to_string(p.toonLightsInUse) + " free " + std::to_string(p.toonLightsFree) +
         ", portrait " + std::to_string(p.portraitHandle) + ", decal " + std::to_string(p.decalHandle) +
         ", particle client alive " + std::to_string(p.particleClientAlive);
}

struct AllocationFailureTest : ::testing::Test {
  void SetUp() override {
    Win32Testing::SetDebugOutputEcho(false);
    ASSERT_TRUE(rptest::ResetEngineScreen(3, kWidth, kHeight));
    Qo::Eva::EmSamplerMemoryPool::SetAbsent(false);
    Qo::Afx::IFramework::GetInstance()->GetProfile().SetInt("System/Job/ConcurrencyLevel", 4);
    ASSERT_EQ(D3D11SWCreateDevice(0, &device, nullptr, &deviceContext), S_OK);
    d3d11sw::GetTestAids(device)->SetThreadCount(1);
    ASSERT_TRUE(qoprograms::RegisterEnginePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    ASSERT_TRUE(qoprograms::RegisterParticlePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel,
                                                     &d3d11sw::RegisterComputeKernel));
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    ASSERT_TRUE(Qo::GE::Engine::GetInstance()->AttachNativeDevice(device, deviceContext));
  }

  void TearDown() override {
    Qo::HeapDebug::FailNthAllocation(0);
    Qo::GE::Engine::GetInstance()->DetachNativeDevice();
    Qo::Eva::EmCanvasPortfolio::GetInstance()->Reset();
    if (deviceContext != nullptr) deviceContext->Release();
    if (device != nullptr) device->Release();
    Win32Testing::ClearDebugOutput();
    Win32Testing::SetDebugOutputEcho(true);
  }

  // Every live canvas with a texture, in handle order, and the back buffer.
  uint64_t FrameHash() {
    uint64_t hash = 1469598103934665603ull;
    Qo::Eva::EmCanvasPortfolio* portfolio = Qo::Eva::EmCanvasPortfolio::GetInstance();
    for (const auto& record : portfolio->GetRecords()) {
      if (!record.alive) continue;
      Qo::Eva::EmCanvas* canvas = portfolio->GetCanvas(record.handle);
      if (canvas == nullptr || canvas->GetTexture() == nullptr) continue;
      hash = Fnv(readback::Bytes(deviceContext, canvas->GetTexture()), hash);
    }
    if (ID3D11Texture2D* back = Qo::GE::Engine::GetInstance()->GetBackBufferTexture())
      hash = Fnv(readback::Bytes(deviceContext, back), hash);
    return hash;
  }

  // The back buffer outlives the runs, and the first frame leaves a few of its texels as they were:
  // a run whose frames differed (it went on without a part it could not make) would show through
  // in the next run's first frame. Each run starts from the same screen.
  void ClearBackBuffer() {
    ID3D11Texture2D* back = Qo::GE::Engine::GetInstance()->GetBackBufferTexture();
    if (back == nullptr) return;
    D3D11_TEXTURE2D_DESC desc;
    back->GetDesc(&desc);
    const UINT rowBytes = desc.Width * readback::TexelBytes(desc.Format);
    const std::vector<uint8_t> zeros(static_cast<size_t>(rowBytes) * desc.Height, 0);
    deviceContext->UpdateSubresource(back, 0, nullptr, zeros.data(), rowBytes, 0);
  }

  // The whole scenario; the heap fails once, at the failAt-th allocation from the first step
  // (0: never), or, with armStep set, at the failAt-th allocation from that step on.
  LifeRun RunScenario(uint64_t failAt, bool readFrames, int armStep = -1) {
    LifeRun run;
    EXPECT_TRUE(rptest::ResetEngineScreen(3, kWidth, kHeight));
    ClearBackBuffer();
    const size_t blocksBefore = Qo::HeapDebug::GetLiveBlockCount();
    OomScenario_Begin(armStep < 0 ? failAt : 0);
    const uint64_t allocationsBefore = Qo::HeapDebug::GetAllocationCount();
    const int stop = StepIndex("Stop");
    for (int step = 0; step < OomScenario_StepCount(); ++step) {
      if (step == armStep) Qo::HeapDebug::FailNthAllocation(failAt);
      if (step == stop) run.pools = OomScenario_Pools();
      const uint64_t stepStart = Qo::HeapDebug::GetAllocationCount();
      run.answers.push_back(OomScenario_Step(step));
      run.stepAllocations.push_back(Qo::HeapDebug::GetAllocationCount() - stepStart);
      if (readFrames && OomScenario_StepDrawsFrame(step) != 0) run.frames.push_back(FrameHash());
    }
    run.allocations = Qo::HeapDebug::GetAllocationCount() - allocationsBefore;
    run.fired = OomScenario_End() != 0 && failAt != 0;
    run.heapLeft = static_cast<int64_t>(Qo::HeapDebug::GetLiveBlockCount()) - static_cast<int64_t>(blocksBefore);
    run.canvasesLeft = Qo::Eva::EmCanvasPortfolio::GetInstance()->GetLiveCount();
    return run;
  }

  // The oracle of one failing run and of the clean run after it.
  void Check(const LifeRun& run, const LifeRun& clean, const LifeRun& baseline, const std::string& label) {
    SCOPED_TRACE(label);
    EXPECT_TRUE(run.fired) << "the failure never came";
    EXPECT_TRUE(Answered(run)) << Thrown(run);
    EXPECT_EQ(run.heapLeft, 0) << "blocks left on the heap";
    EXPECT_EQ(run.canvasesLeft, 0u) << "canvases left";
    // What was acquired was given back whatever failed; what a step answered success for holds.
    EXPECT_LE(run.pools.toonCanvasesHeld, 0) << Describe(run.pools);
    EXPECT_LE(run.pools.toonLightsInUse, 0) << Describe(run.pools);
    EXPECT_LE(run.pools.particleClientAlive, 0) << Describe(run.pools);
    if (AllSucceeded(run)) {
      EXPECT_TRUE(SamePools(run.pools, baseline.pools)) << Describe(run.pools);
    }
    EXPECT_TRUE(AllSucceeded(clean)) << Thrown(clean);
    EXPECT_TRUE(SamePools(clean.pools, baseline.pools)) << Describe(clean.pools);
    EXPECT_EQ(clean.frames, baseline.frames) << "a clean run after the failure draws other frames";
    EXPECT_EQ(clean.heapLeft, 0);
  }

  // The clean run every other is held to, after a run (without frames) to settle what the first
  // run of a process makes once. Made once a process: a clean run draws the same frames with the
  // same allocations on every device of the process (CleanRunsDrawTheSameFrames), and under the
  // sanitizers a run with frames takes seconds. A later test's clean runs are held to it as well.
  const LifeRun& Baseline() {
    static LifeRun baseline;
    static bool made = false;
    if (!made) {
      made = true;
      RunScenario(0, false);
      baseline = RunScenario(0, true);
    }
    EXPECT_TRUE(AllSucceeded(baseline)) << Thrown(baseline);
    EXPECT_EQ(baseline.heapLeft, 0);
    EXPECT_EQ(baseline.canvasesLeft, 0u);
    EXPECT_EQ(baseline.pools.toonCanvasesHeld, 0);
    EXPECT_EQ(baseline.pools.toonLightsInUse, 0);
    EXPECT_EQ(baseline.pools.particleClientAlive, 0);
    EXPECT_GT(baseline.pools.toonCanvasesFree, 0);
    EXPECT_GE(baseline.pools.portraitHandle, 0);
    EXPECT_GE(baseline.pools.decalHandle, 0);
    EXPECT_EQ(baseline.frames.size(), 4u);
    EXPECT_NE(baseline.frames.front(), baseline.frames.back()) << "the frames drew nothing that changes";
    return baseline;
  }

  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* deviceContext = nullptr;
};

// The whole life has about ninety thousand allocations (most of them the post-effect kit's set-up
// and its per-frame work), at over a tenth of a second a run too many to fail each in a test. Each
// step instead has its first and its last allocation fail (and the middle one in the optimised
// build), the allocations where a half-made state is likeliest left behind, with a clean run after
// every step's failures. Under the sanitizers a run takes about two seconds: there every third
// step has its first allocation fail, with one clean run at the end.
TEST_F(AllocationFailureTest, EachStepSurvivesItsAllocationsFailing) {
  const LifeRun& baseline = Baseline();
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(baseline.stepAllocations.size(), static_cast<size_t>(OomScenario_StepCount()));
  int failing = 0;
  for (int step = 0; step < OomScenario_StepCount() && failing < 6; ++step) {
    const uint64_t n = baseline.stepAllocations[static_cast<size_t>(step)];
    if (n == 0 || (kSanitizedBuild && step % 3 != 0)) continue;
    std::vector<uint64_t> points = {1};
    if (!kSanitizedBuild) {
      if (n > 2) points.push_back((n + 1) / 2);
      if (n > 1) points.push_back(n);
    }
    for (uint64_t k : points) {
      const int parts = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
      const LifeRun run = RunScenario(k, false, step);
      const bool cleanAfter = kSanitizedBuild ? step + 3 >= OomScenario_StepCount() : k == points.back();
      const LifeRun clean = cleanAfter ? RunScenario(0, true) : baseline;
      Check(run, clean, baseline,
            std::string("allocation ") + std::to_string(k) + " of " + std::to_string(n) + " of " + OomScenario_StepName(step));
      // A fault usually repeats over the following steps: a few are enough to show it.
      if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > parts) ++failing;
    }
  }
}

// The host's units across the frames: each of its toon units and toon lights (acquired while
// another is held, given back between frames), its portrait (set up, rendered in a frame, cleared)
// and its decal (drawn as a carving) with every allocation of its step failing in turn in the
// optimised build (a few dozen runs of a quarter second), every fourth under the sanitizers.
TEST_F(AllocationFailureTest, EveryAllocationOfTheHostsUnitsFails) {
  const char* const kUnitSteps[] = {"ToonUnit",       "ToonLight",       "PortraitUnit",     "DecalUnit",
                                    "SecondToonUnit", "SecondToonLight", "PortraitRendered", "ReleaseToonLight",
                                    "ReleaseToonUnit", "ReleaseSecondToonLight", "ReleasePortraitUnit",
                                    "ReleaseDecalUnit", "ReleaseSecondToonUnit"};
  const LifeRun& baseline = Baseline();
  ASSERT_FALSE(HasFailure());
  const uint64_t stride = kSanitizedBuild ? 4 : 1;
  int failing = 0;
  uint64_t runs = 0;
  for (const char* name : kUnitSteps) {
    const int step = StepIndex(name);
    ASSERT_GE(step, 0) << name;
    const uint64_t n = baseline.stepAllocations[static_cast<size_t>(step)];
    for (uint64_t k = 1; k <= n && failing < 6; k += stride) {
      const int parts = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
      const LifeRun run = RunScenario(k, false, step);
      ++runs;
      // A clean run after each step's failures (under the sanitizers after the last only).
      const bool cleanAfter = kSanitizedBuild ? name == kUnitSteps[std::size(kUnitSteps) - 1] : k + stride > n;
      const LifeRun clean = cleanAfter ? RunScenario(0, true) : baseline;
      Check(run, clean, baseline, std::string("allocation ") + std::to_string(k) + " of " + std::to_string(n) + " of " + name);
      if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > parts) ++failing;
    }
  }
  EXPECT_GT(runs, 8u) << "the host's steps no longer allocate: the sweep tests nothing";
}

// The frames' own allocations: the first frame makes the kit's context on the device (some twenty
// thousand allocations: its objects, their attachment, the effects), the second the parameter
// tables and links of the programs its passes use first. In the optimised build every k-th
// allocation of each frame fails (a prime stride, so that over a frame it falls on every kind of
// allocation of a table's growth; a run takes a tenth of a second), with a clean run after each
// frame's; under the sanitizers (two seconds a run) the allocations of the faults found are rows of
// the minimal-call table below.
TEST_F(AllocationFailureTest, EachFrameSurvivesItsAllocationsFailing) {
  if (kSanitizedBuild) GTEST_SKIP() << "the frames' allocations that matter are rows of FailingAllocationOfOneCallIsAnswered";
  struct Sweep {
    const char* step;
    uint64_t stride;
  };
  const Sweep sweeps[] = {{"Frame0", 499}, {"Frame1", 29}};
  const LifeRun& baseline = Baseline();
  ASSERT_FALSE(HasFailure());
  int failing = 0;
  for (const Sweep& sweep : sweeps) {
    const int step = StepIndex(sweep.step);
    ASSERT_GE(step, 0) << sweep.step;
    const uint64_t n = baseline.stepAllocations[static_cast<size_t>(step)];
    ASSERT_GT(n, 20 * sweep.stride) << sweep.step << " allocates less: the stride skips most of it";
    for (uint64_t k = 1; k <= n && failing < 6; k += sweep.stride) {
      const int parts = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
      const LifeRun run = RunScenario(k, false, step);
      const LifeRun clean = k + sweep.stride > n ? RunScenario(0, true) : baseline;
      Check(run, clean, baseline, std::string("allocation ") + std::to_string(k) + " of " + std::to_string(n) + " of " + sweep.step);
      if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > parts) ++failing;
    }
  }
}

// The minimal call sets of what the sweep found: one allocation of one call fails, and the call
// answers (or, for a call without an answer, leaves its part off) with nothing left behind.
TEST_F(AllocationFailureTest, FailingAllocationOfOneCallIsAnswered) {
  enum Where { kFirst, kMiddle, kLast, kAt };
  struct Row {
    const char* step;
    Where where;
    uint64_t at;  // the allocation of the step, for kAt
    int32_t answer;
  };
  const Row rows[] = {
      {"Initialize", kAt, 998, -7},       // the toon renderer's units, made with the frame's singletons:
                                          // the singleton's holder given back
      {"Initialize", kMiddle, 0, -7},     // the toon renderer's custom colours: a default tone left off
      {"Initialize", kLast, 0, -7},       // the last part set up
      {"InitializeDecal", kLast, 0, 0},   // the decal manager's lists
      {"InitializePortrait", kFirst, 0, 0},  // the atlas lists
      {"SceneSettings", kFirst, 0, -1},      // the point light's table entry: no light, no slot held
      {"ToonUnit", kAt, 3, -1},              // the model's cluster list: no cluster, its block and handle back
      {"ToonUnit", kAt, 4, 0},               // a line's tones: the tone left off, the unit still made
      {"ToonUnit", kAt, 5, -1},              // the toon units' index: the unit stays free, none prepared
      {"ToonUnit", kLast, 0, -1},            // a toon unit's canvas records: no unit, no canvas held
      {"ToonLight", kAt, 3, 0},              // the toon units' index: a light without a unit, its source kept once
      {"ToonLight", kLast, 0, -1},           // the light's table entry: no light, its unit given back
      {"SecondToonUnit", kAt, 5, -1},        // the same with another unit held
      {"Frame0", kFirst, 0, 0},              // the point lights' candidates, chosen in a task
      {"Frame0", kMiddle, 0, 0},             // the kit's texture effect, its first message printed
      {"Frame0", kLast, 0, 0},               // the velocity source left off: the next run starts anew
      {"Frame0", kAt, 20759, 0},             // the kit context's objects attached to the device: no
                                             // context made, and the next frame makes it
      {"Frame1", kAt, 7, 0},                 // the glare modulator source's registration
      {"Frame1", kAt, 472, 0},               // a program's parameter table cannot grow: the pass is
                                             // refused, its next use builds the table whole
      {"Frame1", kAt, 474, 0},               // a parameter record's name: the same
  };
  const LifeRun& baseline = Baseline();
  ASSERT_FALSE(HasFailure());
  for (const Row& row : rows) {
    const int step = StepIndex(row.step);
    ASSERT_GE(step, 0) << row.step;
    const uint64_t n = baseline.stepAllocations[static_cast<size_t>(step)];
    ASSERT_GT(n, 0u) << row.step;
    const uint64_t k = row.where == kFirst ? 1 : row.where == kMiddle ? (n + 1) / 2 : row.where == kLast ? n : row.at;
    ASSERT_LE(k, n) << row.step;
    const LifeRun run = RunScenario(k, false, step);
    // Under the sanitizers (two seconds a run) one clean run after the last row.
    const LifeRun clean = !kSanitizedBuild || &row == &rows[std::size(rows) - 1] ? RunScenario(0, true) : baseline;
    Check(run, clean, baseline, std::string(row.step) + " allocation " + std::to_string(k) + " of " + std::to_string(n));
    EXPECT_EQ(run.answers[static_cast<size_t>(step)].answer, row.answer) << row.step << " allocation " << k;
  }
}

// Clean runs draw the same frames with the same allocations, on this test's device as on the one
// the baseline was drawn on when an earlier test of the process made it.
TEST_F(AllocationFailureTest, CleanRunsDrawTheSameFrames) {
  const LifeRun& first = Baseline();
  for (int i = 0; i < (kSanitizedBuild ? 1 : 3); ++i) {
    const LifeRun again = RunScenario(0, true);
    EXPECT_EQ(again.frames, first.frames) << "clean run " << i;
    EXPECT_EQ(again.allocations, first.allocations) << "clean run " << i;
  }
}

}  // namespace

