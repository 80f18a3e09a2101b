// The frame's buffer plan: each pass that runs moves the picture on to the next entry of the
// work/ping-pong cycle, so that no pass reads the entry it writes.
#include "GPUPostEffectPassPlan.h"

#include <algorithm>

namespace PPFX {

int32_t NextPassEntry(int32_t d, int32_t workEntry, int32_t firstPingPong, int32_t workBuffers) {
  if (d == workEntry) return firstPingPong;
  const int32_t last = firstPingPong + std::max(workBuffers, 1) - 1;
  if (d >= firstPingPong && d < last) return d + 1;
  // The scene entry drawn on in place is followed by the work entry, never by the extra entries
  // between them: those hold the host's other pictures.
  return workEntry;
}

PostEffectPassPlan PlanPostEffectPasses(const PostEffectPassPlanInput& in) {
  PostEffectPassPlan plan;
  int32_t d = in.UseSceneInPlace ? in.SceneEntry : in.WorkEntry;
  const auto next = [&in](int32_t entry) { return NextPassEntry(entry, in.WorkEntry, in.FirstPingPong, in.WorkBuffers); };
  // A pass that runs writes a fresh entry; one that does not leaves its destination where its
  // source is, so that the next pass reads what the last pass that ran wrote.
  const auto use = [&d, &next](bool on, int32_t* slot) {
    if (on) d = next(d);
    *slot = d;
  };
  // A two-step blur writes its first direction into an intermediate entry of its own.
  const auto useTwoStep = [&d, &next](bool on, int32_t* intermediate, int32_t* destination) {
    if (on) {
      *intermediate = next(d);
      d = next(*intermediate);
    }
    *destination = d;
  };
  const auto depthOfFieldBlock = [&]() {
    plan.DepthOfFieldSource = d;
    plan.DepthOfFieldWork = d;
    if (in.DepthOfField && !in.DepthOfFieldInPlace) {
      d = next(d);
      plan.DepthOfFieldWork = d;
      if (in.ScatterMethod) d = next(d);
    }
    plan.DepthOfFieldResult = d;
  };
  const auto motionBlurBlock = [&]() {
    plan.MotionBlurSource = d;
    if (in.CameraMotionBlur) {
      plan.MotionBlurIntermediate = d;
      plan.MotionBlurVelocity = d;
      d = next(d);
      if (in.MotionBlurPasses > 1) {
        plan.MotionBlurIntermediate = d;
        d = next(d);
      }
      if (in.MotionBlurMode == 2 && !in.VelocityTextureExists) {
        plan.MotionBlurVelocity = d;
        d = next(d);
      }
    }
    plan.MotionBlurDestination = d;
  };

  plan.ValidationSource = d;
  use(in.SourcePixelValidation, &plan.ValidationDestination);
  plan.AmbientOcclusionSource = d;
  use(in.AmbientOcclusion, &plan.AmbientOcclusionDestination);
  plan.TemporalSource = d;
  use(in.TemporalAntialias, &plan.TemporalDestination);
  if (in.DepthOfFieldFirst) depthOfFieldBlock();
  if (in.MotionBlurEarly) motionBlurBlock();
  plan.HeatShimmerSource = d;
  use(in.HeatShimmer, &plan.HeatShimmerDestination);
  if (!in.DepthOfFieldFirst) depthOfFieldBlock();
  plan.PostDepthOfField = d;
  use(in.OpticalVignetting, &plan.VignettingDestination);
  if (!in.MotionBlurEarly) motionBlurBlock();
  plan.AirySource = d;
  useTwoStep(in.ApertureAiryDisc, &plan.AiryIntermediate, &plan.AiryDestination);
  plan.GaussianSource = d;
  useTwoStep(in.GaussianBlur, &plan.GaussianIntermediate, &plan.GaussianDestination);
  plan.AntialiasSource = d;
  use(in.Antialias, &plan.AntialiasDestination);
  plan.ChromaticAberrationSource = d;
  use(in.ChromaticAberration, &plan.ChromaticAberrationDestination);
  plan.CopySource = d;
  use(in.ChromaticAberrationCopy, &plan.CopyDestination);
  plan.LensDistortionSource = d;
  use(in.LensDistortion, &plan.LensDistortionDestination);
  plan.GlareSource = d;
  plan.TonemapSource = d;
  return plan;
}

}  // namespace PPFX
