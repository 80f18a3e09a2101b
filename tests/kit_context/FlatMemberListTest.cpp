// The flat members' name list checked at compile time: every same-name forward has exactly the
// parameters, result and constness of its engine member, so no argument is converted on the way;
// every hand-written member the list names exists; and every public member name is in the list.
#include <gtest/gtest.h>

#include <string_view>

#include "ppfxContext.h"

namespace {

using PPFX::CPostEffect;
using PPFX::IPfxBaseContext;

// The cast compiles only when the engine has a member of exactly that type; it stays unevaluated,
// since comparing a member-function pointer with null is no constant expression for every compiler.
#define PFX_FORWARD(result, name, params, args, qualifier)                                     \
  static_assert(sizeof(static_cast<result(CPostEffect::*) params qualifier>(&CPostEffect::name)) != 0, \
                #name);
// Rows of this form expand to nothing in the first pass. Their last argument is a call and not a
// qualifier, so there is no constness to build the cast from and no type comparison with an engine
// member here. The macro must be defined all the same: the .def file is included as a whole, and a
// row whose macro is undefined would stay in the text and break the build. The names of these rows
// are still checked, because the second pass below turns them into strings in kListed. Someone who
// changes the parameters of such a row therefore gets no message from the casts above.
#define PFX_FORWARD_AS(result, name, params, args, call)
// A hand-written member is a single static member, so its address names it alone.
#define PFX_OWN(name) static_assert(sizeof(&IPfxBaseContext::name) != 0, #name);
#include "ppfxFlatMembers.def"
#undef PFX_FORWARD
#undef PFX_FORWARD_AS
#undef PFX_OWN

// Every name the list holds, overloads once per form.
constexpr std::string_view kListed[] = {
#define PFX_FORWARD(result, name, params, args, qualifier) #name,
#define PFX_FORWARD_AS(result, name, params, args, call) #name,
#define PFX_OWN(name) #name,
#include "ppfxFlatMembers.def"
#undef PFX_FORWARD
#undef PFX_FORWARD_AS
#undef PFX_OWN
};

// Searches the table from the front and stops at the first match, so a name listed once per
// overload does no harm and needs just one expectation below. It must stay constexpr, as must
// kListed: the callers are static_assert conditions, and a run-time lookup there would not
// compile. The order of the rows in the .def file has no influence on the answer.
constexpr bool Listed(std::string_view name) {
  // The table is unsorted, so a missing name costs one full pass. Compilers limit the number of
  // steps in a single constant evaluation, and each expectation is an evaluation of its own, so
  // the limit applies to one pass over the table and not to the passes of all expectations added
  // together. Copying the element is cheap, as a string_view is a pointer and a length.
  for (std::string_view listed : kListed) {
    // The comparison takes the whole name, length included, and respects case.
    // GetAutoFocusDistance has 20 characters and GetAutoFocusDistance2 has 21, so the presence of
    // one never hides the absence of the other. A prefix or substring search here would let such
    // numbered variants, and pairs like SetExposure and SetExposureMode, stand in for one another.
    if (listed == name) return true;
  }
  // Reaching the end is what stops the build: the false becomes the condition of the static_assert
  // in PFX_EXPECT. The message names the culprit because the stringised name and the literal after
  // it join into one string, for example "SetExposure is missing from the flat-member list".
  return false;
}

// The public interface's member names, as applications know them.
#define PFX_EXPECT(name) static_assert(Listed(#name), #name " is missing from the flat-member list");
  // This list is kept by hand, separately from the .def file, so that a row lost there is noticed
  // here; generating it from the same file would make the check compare the list with itself. The
  // check runs one way: a name present in the .def file but absent here passes silently, so a new
  // public member needs an entry in both. The macro brings its own semicolon, which is why entries
  // follow each other without separators. Both sides use the name only with the # operator, so it
  // is compared as spelled, even if a header defines a macro of that name.
  PFX_EXPECT(GetDeviceContext) PFX_EXPECT(GetAspectRatio) PFX_EXPECT(SetRenderBufferAverageFilterMode)
  PFX_EXPECT(SetHeatShimmerFalloffDistance) PFX_EXPECT(IsDepthTextureEnabled)
  PFX_EXPECT(IsDeviceCapabilityMissing) PFX_EXPECT(IsDeviceCapabilityMissing2)
  PFX_EXPECT(IsDeviceCapabilityMissing3) PFX_EXPECT(IsRestoreTargetSupported) PFX_EXPECT(GetRenderBuffer)
  PFX_EXPECT(GetRenderBufferDepthStencilResource) PFX_EXPECT(GetRenderBufferDepthTexture)
  PFX_EXPECT(GetMotionBlurInternalVelocityTexture) PFX_EXPECT(SetActiveView) PFX_EXPECT(GetActiveView)
  PFX_EXPECT(GetViewCount) PFX_EXPECT(UpdateAlternateFrame) PFX_EXPECT(GetAlternateFrameIndex)
  PFX_EXPECT(GetAlternateFrameCount) PFX_EXPECT(SetMultisampleMode) PFX_EXPECT(GetMultisampleMode)
  PFX_EXPECT(SetMultisampleResolveMode) PFX_EXPECT(GetMultisampleResolveMode) PFX_EXPECT(GetMultisampleCount)
  PFX_EXPECT(GetMultisampleQuality) PFX_EXPECT(InitializeContinuousEffects)
  PFX_EXPECT(InitializeContinuousEffects2) PFX_EXPECT(InitializeAfterimage) PFX_EXPECT(InitializeFeedback)
  PFX_EXPECT(InitializeTemporalAntialias) PFX_EXPECT(GetBackBufferWidth) PFX_EXPECT(GetBackBufferHeight)
  PFX_EXPECT(GetRenderBufferViewportWidth) PFX_EXPECT(GetRenderBufferViewportHeight)
  PFX_EXPECT(GetSecondaryRenderBufferFormat) PFX_EXPECT(GetRenderBufferFormat)
  PFX_EXPECT(GetRenderBufferDepthFormat) PFX_EXPECT(HasRenderBufferTiling)
  PFX_EXPECT(GetRenderBufferTilingCount) PFX_EXPECT(GetRenderBufferTilingRects)
  PFX_EXPECT(GetRenderBufferTilingMaxWidth) PFX_EXPECT(GetRenderBufferTilingMaxHeight)
  PFX_EXPECT(GetQualityFlagsPrimary) PFX_EXPECT(TestQualityFlagsPrimary) PFX_EXPECT(GetQualityFlagsSecondary)
  PFX_EXPECT(TestQualityFlagsSecondary) PFX_EXPECT(BeginPostEffectScene) PFX_EXPECT(EndPostEffectScene)
  PFX_EXPECT(ApplyEffects) PFX_EXPECT(ApplyAmbientOcclusion) PFX_EXPECT(ApplyGaussianBlur)
  PFX_EXPECT(ApplyOptoElectronicTransfer) PFX_EXPECT(SetOutputTransferOption)
  PFX_EXPECT(SetOutputTransferColorSpaces) PFX_EXPECT(SetOutputTransferType)
  PFX_EXPECT(ApplyGaussianBlurFilter) PFX_EXPECT(ApplyApertureFilter) PFX_EXPECT(ApplyDepthOfFieldFilter)
  PFX_EXPECT(SetFramebuffer) PFX_EXPECT(ResolveRenderTargets) PFX_EXPECT(ApplyStaticSceneEffects)
  PFX_EXPECT(SetRenderSceneParameters) PFX_EXPECT(SetRenderScenePerspective)
  PFX_EXPECT(SetRenderScenePerspectiveOffCenter) PFX_EXPECT(SetRenderScenePrevPerspective)
  PFX_EXPECT(SetRenderScenePrevPerspectiveOffCenter) PFX_EXPECT(GetRenderSceneNear)
  PFX_EXPECT(GetRenderSceneFar) PFX_EXPECT(GetRenderSceneFieldOfView) PFX_EXPECT(GetRenderScenePrevNear)
  PFX_EXPECT(GetRenderScenePrevFar) PFX_EXPECT(GetRenderScenePrevFieldOfView)
  PFX_EXPECT(SetRenderSceneViewMatrix) PFX_EXPECT(SetRenderSceneInverseViewMatrix)
  PFX_EXPECT(SetRenderScenePrevViewMatrix) PFX_EXPECT(SetRenderScenePrevInverseViewMatrix)
  PFX_EXPECT(SetRenderSceneFrameTime) PFX_EXPECT(SetRenderSceneLuminanceScale)
  PFX_EXPECT(SetRenderSceneLuminanceScaleFactor) PFX_EXPECT(SetRenderSceneViewportScale)
  PFX_EXPECT(SetTonemapViewportScale) PFX_EXPECT(SetDepthReversed) PFX_EXPECT(GetDepthFactorConvertVector)
  PFX_EXPECT(GetDepthFactorConvertVectorValue) PFX_EXPECT(GetDepthFactorConvertVectorAlways)
  PFX_EXPECT(CopyDepthFactorConvertVector) PFX_EXPECT(GetDepthFactorReferenceDistance)
  PFX_EXPECT(GetDepthSpaceConvertFactors) PFX_EXPECT(GetDepthSpaceConvertFactorsValue)
  PFX_EXPECT(ConvertDepth) PFX_EXPECT(SetTonemapDestination) PFX_EXPECT(SetEffectSource)
  PFX_EXPECT(SetDepthFactorSource) PFX_EXPECT(SetGlareModulatorSource) PFX_EXPECT(SetEffectMaskColorSource)
  PFX_EXPECT(SetEffectMaskAlphaSource) PFX_EXPECT(SetAmbientOcclusionMaskSource)
  PFX_EXPECT(SetAlphaOutputParameters) PFX_EXPECT(SetStaticSceneSource) PFX_EXPECT(UnregisterDeviceSurface)
  PFX_EXPECT(UnregisterDeviceTexture) PFX_EXPECT(SetColorGradingLutEnable)
  PFX_EXPECT(GetColorGradingLutEnable) PFX_EXPECT(SetColorGradingLutSource)
  PFX_EXPECT(SetDepthOfFieldDepthRemapLutOption) PFX_EXPECT(GetDepthOfFieldDepthRemapLutOption)
  PFX_EXPECT(SetDepthOfFieldDepthRemapLutSource) PFX_EXPECT(SetDepthOfFieldDepthRemapLutParameters)
  PFX_EXPECT(IsAutoExposureReadbackAsync) PFX_EXPECT(ResetAutoExposure) PFX_EXPECT(InitializeAutoExposure)
  PFX_EXPECT(SetAutoExposureEnable) PFX_EXPECT(GetAutoExposureEnable) PFX_EXPECT(GetAutoExposureValue)
  PFX_EXPECT(GetAutoExposureLuminance) PFX_EXPECT(SetAutoExposureLuminance) PFX_EXPECT(SetAutoExposureRange)
  PFX_EXPECT(SetAutoExposureKey) PFX_EXPECT(SetAutoExposureInterval) PFX_EXPECT(SetAutoExposureParameters)
  PFX_EXPECT(SetAutoExposureArea) PFX_EXPECT(ResetAutoFocus) PFX_EXPECT(InitializeAutoFocus)
  PFX_EXPECT(SetAutoFocusEnable) PFX_EXPECT(GetAutoFocusEnable) PFX_EXPECT(GetAutoFocusValue)
  PFX_EXPECT(GetAutoFocusDistance) PFX_EXPECT(GetAutoFocusDistance2) PFX_EXPECT(SetAutoFocusDistance)
  PFX_EXPECT(SetAutoFocusDistance2) PFX_EXPECT(SetAutoFocusRange) PFX_EXPECT(SetAutoFocusInterval)
  PFX_EXPECT(SetAutoFocusParameters) PFX_EXPECT(SetAutoFocusPoint) PFX_EXPECT(SetInputColorMatrix)
  PFX_EXPECT(SetInputColorSpace) PFX_EXPECT(SetOutputColorSpace) PFX_EXPECT(ResetColorMatrix)
  PFX_EXPECT(SetColorMatrix) PFX_EXPECT(GetColorMatrix) PFX_EXPECT(MultiplyColorMatrix)
  PFX_EXPECT(MultiplyColorMatrixHueRotation) PFX_EXPECT(MultiplyColorMatrixMonochrome)
  PFX_EXPECT(MultiplyColorMatrixNegative) PFX_EXPECT(MultiplyColorMatrixSaturation)
  PFX_EXPECT(MultiplyColorMatrixSaturationRGB) PFX_EXPECT(MultiplyColorMatrixBrightness)
  PFX_EXPECT(MultiplyColorMatrixBrightnessRGB) PFX_EXPECT(MultiplyColorMatrixContrast)
  PFX_EXPECT(MultiplyColorMatrixContrastRGB) PFX_EXPECT(MultiplyColorMatrixTint)
  PFX_EXPECT(MultiplyColorMatrixTintRGB) PFX_EXPECT(MultiplyColorMatrixHueSaturation)
  PFX_EXPECT(MultiplyColorMatrixToning) PFX_EXPECT(MultiplyColorMatrixToningEx)
  PFX_EXPECT(MultiplyColorMatrixSepia) PFX_EXPECT(MultiplyColorMatrixColorFilter)
  PFX_EXPECT(ResetColorMatrixAt) PFX_EXPECT(SetColorMatrixAt) PFX_EXPECT(GetColorMatrixAt)
  PFX_EXPECT(GetColorMatrixValueAt) PFX_EXPECT(MultiplyColorMatrixAt)
  PFX_EXPECT(MultiplyColorMatrixHueRotationAt) PFX_EXPECT(MultiplyColorMatrixMonochromeAt)
  PFX_EXPECT(MultiplyColorMatrixNegativeAt) PFX_EXPECT(MultiplyColorMatrixSaturationAt)
  PFX_EXPECT(MultiplyColorMatrixSaturationRGBAt) PFX_EXPECT(MultiplyColorMatrixBrightnessAt)
  PFX_EXPECT(MultiplyColorMatrixBrightnessRGBAt) PFX_EXPECT(MultiplyColorMatrixWhiteBalanceAt)
  PFX_EXPECT(MultiplyColorMatrixContrastAt) PFX_EXPECT(MultiplyColorMatrixContrastRGBAt)
  PFX_EXPECT(MultiplyColorMatrixTintAt) PFX_EXPECT(MultiplyColorMatrixTintRGBAt)
  PFX_EXPECT(MultiplyColorMatrixHueTintAt) PFX_EXPECT(MultiplyColorMatrixHueSaturationAt)
  PFX_EXPECT(MultiplyColorMatrixToningAt) PFX_EXPECT(MultiplyColorMatrixToningExAt)
  PFX_EXPECT(MultiplyColorMatrixWhiteBalanceExAt) PFX_EXPECT(MultiplyColorMatrixWhiteBalanceEx2At)
  PFX_EXPECT(MultiplyColorMatrixSepiaAt) PFX_EXPECT(MultiplyColorMatrixColorFilterAt)
  PFX_EXPECT(MultiplyColorMatrixColorTemperatureAt) PFX_EXPECT(MultiplyColorMatrixColorTemperatureExAt)
  PFX_EXPECT(MultiplyColorMatrixRotationRedAt) PFX_EXPECT(MultiplyColorMatrixRotationGreenAt)
  PFX_EXPECT(MultiplyColorMatrixRotationBlueAt) PFX_EXPECT(MultiplyColorMatrixRotationAxisAt)
  PFX_EXPECT(MultiplyColorMatrixRotationAxisRGBAt) PFX_EXPECT(MultiplyColorMatrixScaleAt)
  PFX_EXPECT(MultiplyColorMatrixScaleRGBAt) PFX_EXPECT(MultiplyColorMatrixOffsetAt)
  PFX_EXPECT(SetDepthOfFieldEnable) PFX_EXPECT(SetDepthOfFieldParameters)
  PFX_EXPECT(SetDepthOfFieldParametersEx) PFX_EXPECT(SetDepthOfFieldLensParameters)
  PFX_EXPECT(SetDepthOfFieldFocus) PFX_EXPECT(SetDepthOfFieldFocusRange)
  PFX_EXPECT(SetDepthOfFieldFocusRange2) PFX_EXPECT(SetDepthOfFieldFocusDistance)
  PFX_EXPECT(SetDepthOfFieldFocusLimits) PFX_EXPECT(SetDepthOfFieldInvertedDepthFactor)
  PFX_EXPECT(SetDepthOfFieldLayerMaskParameters) PFX_EXPECT(SetDepthOfFieldBlurScale)
  PFX_EXPECT(SetDepthOfFieldIntensityScale) PFX_EXPECT(GetDepthOfFieldIntensityScale)
  PFX_EXPECT(SetApertureFilterLevelVisualize) PFX_EXPECT(SetDepthOfFieldScatterSourceSelect)
  PFX_EXPECT(SetDepthOfFieldMaxLevels) PFX_EXPECT(SetDepthOfFieldDepthRange)
  PFX_EXPECT(SetDepthOfFieldFNumberStopStep) PFX_EXPECT(SetDepthOfFieldLensLimit)
  PFX_EXPECT(SetDepthOfFieldLensLimitEx) PFX_EXPECT(SetDepthOfFieldLensLimitsByFocalLength)
  PFX_EXPECT(SetDepthOfFieldLensLimitsByFieldOfView) PFX_EXPECT(SetDepthOfFieldClampToLensLimit)
  PFX_EXPECT(SetDepthOfFieldBokehParameters) PFX_EXPECT(SetDepthOfFieldBokehShape)
  PFX_EXPECT(SetDepthOfFieldBokehAperture) PFX_EXPECT(SetDepthOfFieldBokehMode)
  PFX_EXPECT(SetDepthOfFieldBokehIntensity) PFX_EXPECT(IsDepthOfFieldScatterEnabled)
  PFX_EXPECT(SetDepthOfFieldEdgeQuality) PFX_EXPECT(IsDepthOfFieldEdgeQualitySupported)
  PFX_EXPECT(GetDepthOfFieldEdgeQuality) PFX_EXPECT(GetDepthOfFieldQualityValue)
  PFX_EXPECT(GetDepthOfFieldQualityValue2) PFX_EXPECT(GetDepthOfFieldParameters)
  PFX_EXPECT(GetDepthOfFieldFocusDistance) PFX_EXPECT(GetDepthOfFieldFocalLength)
  PFX_EXPECT(GetDepthOfFieldSensorSize) PFX_EXPECT(GetDepthOfFieldFNumber)
  PFX_EXPECT(GetDepthOfFieldEffectiveFNumber) PFX_EXPECT(GetDepthOfFieldApertureDiameter)
  PFX_EXPECT(GetDepthOfFieldCocScale) PFX_EXPECT(GetDepthOfFieldCocScaleRelative)
  PFX_EXPECT(GetDepthOfFieldCircleOfConfusion) PFX_EXPECT(GetDepthOfFieldCircleOfConfusionRelative)
  PFX_EXPECT(GetDepthOfFieldPermissibleCircleOfConfusion) PFX_EXPECT(GetDepthOfFieldInverseCocDivisor)
  PFX_EXPECT(GetDepthOfFieldHyperfocalDistance) PFX_EXPECT(GetDepthOfFieldNearFocusLimit)
  PFX_EXPECT(GetDepthOfFieldFarFocusLimit) PFX_EXPECT(GetDepthOfFieldFrontDepth)
  PFX_EXPECT(GetDepthOfFieldRearDepth) PFX_EXPECT(GetDepthOfFieldScaledWorkingFNumber)
  PFX_EXPECT(GetDepthOfFieldImageDistance) PFX_EXPECT(GetDepthOfFieldMagnification)
  PFX_EXPECT(GetDepthOfFieldWorkingFNumber) PFX_EXPECT(GetDepthOfFieldEffectiveWorkingFNumber)
  PFX_EXPECT(GetDepthOfFieldApertureRadius) PFX_EXPECT(GetDepthOfFieldMinimumFNumber)
  PFX_EXPECT(GetDepthOfFieldApertureOpeningRatio) PFX_EXPECT(GetDepthOfFieldScatterLutPosition)
  PFX_EXPECT(GetDepthOfFieldAiryDiscDiameter) PFX_EXPECT(GetDepthOfFieldAiryDiscDiameterRelative)
  PFX_EXPECT(GetDepthOfFieldOpticalBlurScale) PFX_EXPECT(GetDepthOfFieldOpticalBlurDistance)
  PFX_EXPECT(SetVignetteByLens) PFX_EXPECT(SetVignetteByOptics) PFX_EXPECT(SetVignetteByOpticsImageCircle)
  PFX_EXPECT(SetVignetteByOpticsSimple) PFX_EXPECT(SetLensDistortionEnable)
  PFX_EXPECT(GetLensDistortionEnable) PFX_EXPECT(SetLensDistortionScale)
  PFX_EXPECT(SetLensDistortionCoefficient) PFX_EXPECT(SetLensDistortionParameters)
  PFX_EXPECT(SetLensDistortionFitting) PFX_EXPECT(SetLensDistortionFieldOfView)
  PFX_EXPECT(SetImageSensorNoiseEnable) PFX_EXPECT(GetImageSensorNoiseEnable)
  PFX_EXPECT(SetImageSensorNoiseParameters) PFX_EXPECT(SetApertureAiryDiscEnable)
  PFX_EXPECT(GetApertureAiryDiscEnable) PFX_EXPECT(SetApertureAiryDiscParameters)
  PFX_EXPECT(SetGlareParameters) PFX_EXPECT(SetGlareType) PFX_EXPECT(SetGlareUserDefinition)
  PFX_EXPECT(GetGlareDefinition) PFX_EXPECT(SetGlareThresholdMode) PFX_EXPECT(SetGlareFieldOfViewParameters)
  PFX_EXPECT(IsGlareResultUpsampleAvailable) PFX_EXPECT(SetGlareUpsampleWeight)
  PFX_EXPECT(SetGlareBloomLevelCount) PFX_EXPECT(SetGlareRemapDivisor)
  PFX_EXPECT(SetGlareBloomLuminanceGamma) PFX_EXPECT(SetGlareStarSourceBlend)
  PFX_EXPECT(SetGlareStarSizeExponent) PFX_EXPECT(SetGlareBloomSizeScale)
  PFX_EXPECT(SetGlareBloomGaussianCutoff) PFX_EXPECT(SetGlareStarAttenuationThreshold)
  PFX_EXPECT(SetGlareAnamorphicFlareEnable) PFX_EXPECT(GetGlareAnamorphicFlareEnable)
  PFX_EXPECT(SetAnamorphicFlareParameters) PFX_EXPECT(SetAnamorphicFlareColors)
  PFX_EXPECT(SetGlareGhostSizeVariation) PFX_EXPECT(GetGlareGhostSizeVariation)
  PFX_EXPECT(GetLightShaftCount) PFX_EXPECT(SetLightShaftIndex) PFX_EXPECT(GetLightShaftIndex)
  PFX_EXPECT(SetLightShaftEnable) PFX_EXPECT(SetLightShaftEnableAt) PFX_EXPECT(GetLightShaftEnable)
  PFX_EXPECT(SetLightShaftSource) PFX_EXPECT(SetLightShaftSourceAt) PFX_EXPECT(SetLightShaftShape)
  PFX_EXPECT(SetLightShaftShapeAt) PFX_EXPECT(SetLightShaftMaskVector) PFX_EXPECT(SetLightShaftMaskVectorAt)
  PFX_EXPECT(SetLightShaftScreenPosition) PFX_EXPECT(SetLightShaftScreenPositionAt)
  PFX_EXPECT(SetTonemapResampleFilter) PFX_EXPECT(SetOutputLevel) PFX_EXPECT(SetExposureParameters)
  PFX_EXPECT(SetExposure) PFX_EXPECT(SetExposureMode) PFX_EXPECT(SetExposureBias) PFX_EXPECT(SetTonemapTint)
  PFX_EXPECT(SetTonemapTintParameters) PFX_EXPECT(SetFeedbackEnable) PFX_EXPECT(SetFeedbackParameters)
  PFX_EXPECT(SetFeedbackAspectRatio) PFX_EXPECT(SetAntialiasEnable) PFX_EXPECT(GetAntialiasEnable)
  PFX_EXPECT(SetAntialiasFalloffDistance) PFX_EXPECT(SetChromaticAberrationEnable)
  PFX_EXPECT(GetChromaticAberrationEnable) PFX_EXPECT(SetChromaticAberrationParameters)
  PFX_EXPECT(SetChromaticAberrationParameters2) PFX_EXPECT(SetGaussianBlurEnable)
  PFX_EXPECT(GetGaussianBlurEnable) PFX_EXPECT(SetGaussianBlurParameters) PFX_EXPECT(SetGaussianBlurMode)
  PFX_EXPECT(SetMotionBlurEnable) PFX_EXPECT(GetMotionBlurEnable) PFX_EXPECT(SetMotionBlurMode)
  PFX_EXPECT(GetMotionBlurMode) PFX_EXPECT(SetMotionBlurFinePrecision) PFX_EXPECT(GetMotionBlurFinePrecision)
  PFX_EXPECT(SetMotionBlurParameters) PFX_EXPECT(SetMotionBlurFalloffDistance)
  PFX_EXPECT(SetMotionBlurThresholds) PFX_EXPECT(SetMotionBlurVelocitySource)
  PFX_EXPECT(SetMotionBlurDepthParameters) PFX_EXPECT(SetAmbientOcclusionEnable)
  PFX_EXPECT(GetAmbientOcclusionEnable) PFX_EXPECT(SetAmbientOcclusionParameters)
  PFX_EXPECT(SetAmbientOcclusionBlurParameters) PFX_EXPECT(SetAmbientOcclusionNormalSource)
  PFX_EXPECT(SetSourcePixelValidationEnable) PFX_EXPECT(GetSourcePixelValidationEnable)
  PFX_EXPECT(SetSourcePixelValidationParameters) PFX_EXPECT(SetTemporalAntialiasEnable)
  PFX_EXPECT(GetTemporalAntialiasEnable) PFX_EXPECT(SetTemporalAntialiasParameters)
  PFX_EXPECT(SetTemporalAntialiasSharpness) PFX_EXPECT(SetTemporalAntialiasJitterMode)
  PFX_EXPECT(SetTemporalAntialiasHistoryMode) PFX_EXPECT(SetHeatShimmerParticleEnable)
  PFX_EXPECT(GetHeatShimmerParticleEnable) PFX_EXPECT(SetHeatShimmerParticles)
  PFX_EXPECT(SetHeatShimmerParameters) PFX_EXPECT(SetHeatShimmerNoiseParameters)
  PFX_EXPECT(SetHeatShimmerColor) PFX_EXPECT(SetHeatShimmerDebug)
#undef PFX_EXPECT

}  // namespace
