// The frame's buffer plan: which render-buffer entry each pass reads and writes, as a table of
// switches against the layout scene 0, extra entries 1 and 2, work entry 3, ping-pong 4 and 5.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "GPUPostEffectPassPlan.h"

namespace {

using PPFX::NextPassEntry;
using PPFX::PlanPostEffectPasses;
using PPFX::PostEffectPassPlan;
using PPFX::PostEffectPassPlanInput;

constexpr int32_t S = 0;  // scene
constexpr int32_t W = 3;  // work
constexpr int32_t P = 4;  // first ping-pong
constexpr int32_t Q = 5;  // second ping-pong

PostEffectPassPlanInput Layout(int32_t workBuffers, bool inPlace) {
  PostEffectPassPlanInput in;
  in.SceneEntry = S;
  in.WorkEntry = W;
  in.FirstPingPong = P;
  in.WorkBuffers = workBuffers;
  in.UseSceneInPlace = inPlace;
  return in;
}

// Every slot with its name, so that a failing slot is named.
std::vector<std::pair<const char*, int32_t>> Slots(const PostEffectPassPlan& p) {
  return {{"ValidationSource", p.ValidationSource},
          {"ValidationDestination", p.ValidationDestination},
          {"AmbientOcclusionSource", p.AmbientOcclusionSource},
          {"AmbientOcclusionDestination", p.AmbientOcclusionDestination},
          {"TemporalSource", p.TemporalSource},
          {"TemporalDestination", p.TemporalDestination},
          {"HeatShimmerSource", p.HeatShimmerSource},
          {"HeatShimmerDestination", p.HeatShimmerDestination},
          {"DepthOfFieldSource", p.DepthOfFieldSource},
          {"DepthOfFieldWork", p.DepthOfFieldWork},
          {"DepthOfFieldResult", p.DepthOfFieldResult},
          {"PostDepthOfField", p.PostDepthOfField},
          {"VignettingDestination", p.VignettingDestination},
          {"MotionBlurSource", p.MotionBlurSource},
          {"MotionBlurDestination", p.MotionBlurDestination},
          {"AirySource", p.AirySource},
          {"AiryDestination", p.AiryDestination},
          {"GaussianSource", p.GaussianSource},
          {"GaussianDestination", p.GaussianDestination},
          {"AntialiasSource", p.AntialiasSource},
          {"AntialiasDestination", p.AntialiasDestination},
          {"ChromaticAberrationSource", p.ChromaticAberrationSource},
          {"ChromaticAberrationDestination", p.ChromaticAberrationDestination},
          {"CopySource", p.CopySource},
          {"CopyDestination", p.CopyDestination},
          {"LensDistortionSource", p.LensDistortionSource},
          {"LensDistortionDestination", p.LensDistortionDestination},
          {"GlareSource", p.GlareSource},
          {"TonemapSource", p.TonemapSource}};
}

TEST(PostEffectPassPlan, NextCyclesTheWorkEntryThroughThePingPongEntriesInUse) {
  struct Case {
    int32_t workBuffers;
    int32_t from;
    int32_t expected;
  };
  const Case cases[] = {
      {1, W, P}, {1, P, W},                         // one work buffer: work and first ping-pong alternate
      {2, W, P}, {2, P, Q}, {2, Q, W},              // two: three entries cycle
      {0, W, P}, {0, P, W},                         // no buffers asked: still one to alternate with
      {1, S, W}, {1, 1, W}, {2, 2, W}, {2, 9, W},  // entries outside the cycle go to the work entry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("buffers " + std::to_string(c.workBuffers) + " from " + std::to_string(c.from));
    EXPECT_EQ(NextPassEntry(c.from, W, P, c.workBuffers), c.expected);
  }
  // Without extra entries the scene entry sits just below the work entry.
  EXPECT_EQ(NextPassEntry(0, 1, 2, 1), 1);
}

TEST(PostEffectPassPlan, WithEveryPassOffEverySlotIsTheStartingEntry) {
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "scene in place" : "work entry");
    // Switches that only matter together with a pass that runs change nothing.
    PostEffectPassPlanInput in = Layout(2, inPlace);
    in.DepthOfFieldFirst = true;
    in.MotionBlurEarly = true;
    in.MotionBlurMode = 2;
    in.MotionBlurPasses = 3;
    in.ScatterMethod = true;
    const PostEffectPassPlan plan = PlanPostEffectPasses(in);
    for (const auto& [name, entry] : Slots(plan)) EXPECT_EQ(entry, inPlace ? S : W) << name;
    // The intermediates and the velocity slot stay unnamed.
    EXPECT_EQ(plan.MotionBlurIntermediate, -1);
    EXPECT_EQ(plan.MotionBlurVelocity, -1);
    EXPECT_EQ(plan.AiryIntermediate, -1);
    EXPECT_EQ(plan.GaussianIntermediate, -1);
  }
}

TEST(PostEffectPassPlan, EachPassWritesTheNextEntryAndTheNextPassReadsIt) {
  // A one-step pass each: validation, ambient occlusion, temporal, heat shimmer, vignetting,
  // anti-aliasing, chromatic aberration, its copy, lens distortion.
  PostEffectPassPlanInput in = Layout(1, false);
  in.SourcePixelValidation = in.AmbientOcclusion = in.TemporalAntialias = in.HeatShimmer = in.OpticalVignetting =
      in.Antialias = in.ChromaticAberration = in.ChromaticAberrationCopy = in.LensDistortion = true;
  PostEffectPassPlan p = PlanPostEffectPasses(in);
  const std::vector<std::pair<int32_t, int32_t>> oneWorkBuffer = {
      {p.ValidationSource, p.ValidationDestination},
      {p.AmbientOcclusionSource, p.AmbientOcclusionDestination},
      {p.TemporalSource, p.TemporalDestination},
      {p.HeatShimmerSource, p.HeatShimmerDestination},
      {p.PostDepthOfField, p.VignettingDestination},
      {p.AntialiasSource, p.AntialiasDestination},
      {p.ChromaticAberrationSource, p.ChromaticAberrationDestination},
      {p.CopySource, p.CopyDestination},
      {p.LensDistortionSource, p.LensDistortionDestination}};
  int32_t expected = W;
  for (size_t i = 0; i < oneWorkBuffer.size(); ++i) {
    SCOPED_TRACE("pass " + std::to_string(i));
    EXPECT_EQ(oneWorkBuffer[i].first, expected);
    expected = expected == W ? P : W;
    EXPECT_EQ(oneWorkBuffer[i].second, expected);
  }
  EXPECT_EQ(p.GlareSource, expected);
  EXPECT_EQ(p.TonemapSource, expected);

  // Two buffers: W, P, Q, W, ... ; nine passes end on the work entry.
  in.WorkBuffers = 2;
  p = PlanPostEffectPasses(in);
  const int32_t cycle[3] = {W, P, Q};
  EXPECT_EQ(p.ValidationDestination, P);
  EXPECT_EQ(p.AmbientOcclusionDestination, Q);
  EXPECT_EQ(p.TemporalDestination, W);
  EXPECT_EQ(p.LensDistortionDestination, cycle[9 % 3]);
  EXPECT_EQ(p.TonemapSource, W);

  // The scene used in place: the first pass leaves the scene entry for the work entry, never for
  // the extra entry that follows the scene entry.
  in = Layout(1, true);
  in.SourcePixelValidation = true;
  in.OpticalVignetting = true;
  p = PlanPostEffectPasses(in);
  EXPECT_EQ(p.ValidationSource, S);
  EXPECT_EQ(p.ValidationDestination, W);
  EXPECT_EQ(p.PostDepthOfField, W);
  EXPECT_EQ(p.VignettingDestination, P);
  EXPECT_EQ(p.TonemapSource, P);
}

TEST(PostEffectPassPlan, DepthOfFieldBlockTakesOneEntryOrTwoWithScatter) {
  struct Case {
    const char* name;
    bool active, inPlace, scatter, first;
    int32_t source, work, result, heatSource;
  };
  // Ambient occlusion runs first, so the block starts on P; heat shimmer is off.
  const Case cases[] = {
      {"gather", true, false, false, false, P, Q, Q, P},
      {"scatter", true, false, true, false, P, Q, W, P},
      {"in place", true, true, true, false, P, P, P, P},
      {"inactive", false, false, true, false, P, P, P, P},
      {"first, gather", true, false, false, true, P, Q, Q, Q},
      {"first, scatter", true, false, true, true, P, Q, W, W},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PostEffectPassPlanInput in = Layout(2, false);
    in.AmbientOcclusion = true;
    in.DepthOfField = c.active;
    in.DepthOfFieldInPlace = c.inPlace;
    in.ScatterMethod = c.scatter;
    in.DepthOfFieldFirst = c.first;
    const PostEffectPassPlan p = PlanPostEffectPasses(in);
    EXPECT_EQ(p.DepthOfFieldSource, c.source);
    EXPECT_EQ(p.DepthOfFieldWork, c.work);
    EXPECT_EQ(p.DepthOfFieldResult, c.result);
    EXPECT_EQ(p.HeatShimmerSource, c.heatSource);
    EXPECT_EQ(p.PostDepthOfField, c.result);
    EXPECT_EQ(p.TonemapSource, c.result);
  }
}

TEST(PostEffectPassPlan, MotionBlurBlockKeepsAnIntermediateAndAVelocityEntry) {
  struct Case {
    const char* name;
    int32_t mode, passes;
    bool velocityTexture, early;
    int32_t intermediate, velocity, destination;
  };
  // Three ping-pong entries so that every step is visible: W, P, Q, R.
  constexpr int32_t R = 6;
  const Case cases[] = {
      {"one pass", 0, 1, false, false, W, W, P},
      {"two passes", 1, 2, false, false, P, W, Q},
      {"velocity, own texture", 2, 1, true, false, W, W, P},
      {"velocity without a texture", 2, 1, false, false, W, P, Q},
      {"velocity, two passes, no texture", 2, 2, false, false, P, Q, R},
      {"early", 2, 2, true, true, P, W, Q},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PostEffectPassPlanInput in = Layout(3, false);
    in.CameraMotionBlur = true;
    in.MotionBlurMode = c.mode;
    in.MotionBlurPasses = c.passes;
    in.VelocityTextureExists = c.velocityTexture;
    in.MotionBlurEarly = c.early;
    in.DepthOfField = true;  // one entry, before the late blur or after the early one
    const PostEffectPassPlan p = PlanPostEffectPasses(in);
    const int32_t dofShift = c.early ? 0 : 1;
    const auto shifted = [&](int32_t entry) {
      for (int32_t i = 0; i < dofShift; ++i) entry = NextPassEntry(entry, W, P, 3);
      return entry;
    };
    EXPECT_EQ(p.MotionBlurSource, shifted(W));
    EXPECT_EQ(p.MotionBlurIntermediate, shifted(c.intermediate));
    EXPECT_EQ(p.MotionBlurVelocity, shifted(c.velocity));
    EXPECT_EQ(p.MotionBlurDestination, shifted(c.destination));
    if (c.early) {
      EXPECT_EQ(p.HeatShimmerSource, p.MotionBlurDestination);
      EXPECT_EQ(p.DepthOfFieldSource, p.MotionBlurDestination);
    } else {
      EXPECT_EQ(p.MotionBlurSource, p.DepthOfFieldResult);
      EXPECT_EQ(p.AirySource, p.MotionBlurDestination);
    }
  }
}

TEST(PostEffectPassPlan, AiryAndGaussianBlursWriteAnIntermediateThenTheirDestination) {
  struct Case {
    const char* name;
    int32_t workBuffers;
    bool airy, gaussian;
    int32_t airyIntermediate, airyDestination, gaussianIntermediate, gaussianDestination;
  };
  const Case cases[] = {
      {"Airy, one buffer", 1, true, false, P, W, -1, W},
      {"Airy, two buffers", 2, true, false, P, Q, -1, Q},
      {"Gaussian, two buffers", 2, false, true, -1, W, P, Q},
      {"both, two buffers", 2, true, true, P, Q, W, P},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PostEffectPassPlanInput in = Layout(c.workBuffers, false);
    in.ApertureAiryDisc = c.airy;
    in.GaussianBlur = c.gaussian;
    const PostEffectPassPlan p = PlanPostEffectPasses(in);
    EXPECT_EQ(p.AirySource, W);
    EXPECT_EQ(p.AiryIntermediate, c.airyIntermediate);
    EXPECT_EQ(p.AiryDestination, c.airyDestination);
    EXPECT_EQ(p.GaussianSource, c.airyDestination);
    EXPECT_EQ(p.GaussianIntermediate, c.gaussianIntermediate);
    EXPECT_EQ(p.GaussianDestination, c.gaussianDestination);
    EXPECT_EQ(p.AntialiasSource, c.gaussianDestination);
  }
}

}  // namespace
