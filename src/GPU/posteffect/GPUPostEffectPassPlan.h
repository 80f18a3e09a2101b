// The frame's buffer plan: which render-buffer entry each pass reads and writes. A pure function
// of the frame's pass switches and the render buffer's layout, so that every rule is checked as a
// table and the frame pipeline only reads the result.
#pragma once

#include <cstdint>

namespace PPFX {

// An entry index of the render buffer; -1 is the buffer's current index (also what a slot holds
// when no step of the plan names it).
struct PostEffectPassPlan {
  int32_t ValidationSource = -1;
  int32_t ValidationDestination = -1;
  int32_t AmbientOcclusionSource = -1;
  int32_t AmbientOcclusionDestination = -1;
  int32_t TemporalSource = -1;
  int32_t TemporalDestination = -1;
  int32_t HeatShimmerSource = -1;
  int32_t HeatShimmerDestination = -1;
  int32_t DepthOfFieldSource = -1;
  int32_t DepthOfFieldWork = -1;
  int32_t DepthOfFieldResult = -1;
  int32_t PostDepthOfField = -1;
  int32_t VignettingDestination = -1;
  int32_t MotionBlurSource = -1;
  int32_t MotionBlurIntermediate = -1;
  int32_t MotionBlurVelocity = -1;
  int32_t MotionBlurDestination = -1;
  int32_t AirySource = -1;
  int32_t AiryIntermediate = -1;
  int32_t AiryDestination = -1;
  int32_t GaussianSource = -1;
  int32_t GaussianIntermediate = -1;
  int32_t GaussianDestination = -1;
  int32_t AntialiasSource = -1;
  int32_t AntialiasDestination = -1;
  int32_t ChromaticAberrationSource = -1;
  int32_t ChromaticAberrationDestination = -1;
  int32_t CopySource = -1;
  int32_t CopyDestination = -1;
  int32_t LensDistortionSource = -1;
  int32_t LensDistortionDestination = -1;
  int32_t GlareSource = -1;
  int32_t TonemapSource = -1;
};

// What the plan is computed from: the render buffer's layout and the frame's switches.
struct PostEffectPassPlanInput {
  int32_t SceneEntry = 0;
  int32_t WorkEntry = 0;
  int32_t FirstPingPong = 0;
  int32_t WorkBuffers = 1;  // ping-pong entries in use, at least 1
  bool UseSceneInPlace = false;
  bool SourcePixelValidation = false;
  bool AmbientOcclusion = false;
  bool TemporalAntialias = false;
  bool DepthOfFieldFirst = false;
  bool MotionBlurEarly = false;
  bool HeatShimmer = false;
  bool DepthOfField = false;         // active this frame
  bool DepthOfFieldInPlace = false;  // the initialisation's in-place switch
  bool ScatterMethod = false;        // the depth-of-field object scatters
  bool OpticalVignetting = false;
  bool CameraMotionBlur = false;
  int32_t MotionBlurMode = -1;
  int32_t MotionBlurPasses = 0;
  bool VelocityTextureExists = false;  // an application or the internal velocity texture
  bool ApertureAiryDisc = false;
  bool GaussianBlur = false;
  bool Antialias = false;
  bool ChromaticAberration = false;
  bool ChromaticAberrationCopy = false;
  bool LensDistortion = false;
};

// The entry after d: the first ping-pong entry after the work entry, the work entry again after
// the last ping-pong entry in use, and the work entry after any entry outside that cycle (the
// scene entry used in place).
int32_t NextPassEntry(int32_t d, int32_t workEntry, int32_t firstPingPong, int32_t workBuffers);

PostEffectPassPlan PlanPostEffectPasses(const PostEffectPassPlanInput& input);

}  // namespace PPFX
