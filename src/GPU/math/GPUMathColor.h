// Colour science of the post-effect kit: spectral tables and wavelength colours, the colour spaces
// with their RGB/XYZ matrices, and the 4x4 colour matrices of colour grading.
//
// Matrices follow GPUMath.h: a colour (r, g, b, 1) times a colour matrix is the new colour, and row 3
// holds offsets. A type-indexed function given a type outside the twelve colour spaces leaves its
// output untouched and still returns it.
#pragma once

#include <cstdint>

namespace PPFX {

enum GPUCOLORSPACE : uint32_t {
  GPUCOLORSPACE_SRGB = 0,
  GPUCOLORSPACE_REC2020 = 1,
  GPUCOLORSPACE_ACES_AP0 = 2,
  GPUCOLORSPACE_ACES_AP1 = 3,
  GPUCOLORSPACE_ADOBERGB = 4,
  GPUCOLORSPACE_WIDEGAMUT = 5,
  GPUCOLORSPACE_PROPHOTO = 6,
  GPUCOLORSPACE_DCIP3 = 7,
  GPUCOLORSPACE_DISPLAYP3 = 8,
  GPUCOLORSPACE_BRADFORD = 9,
  GPUCOLORSPACE_CIERGB = 10,
  GPUCOLORSPACE_XYZ = 11,
};
constexpr uint32_t GPUCOLORSPACE_COUNT = 12;

// Spectra. Wavelengths outside the tables clamp to their zero end entries; a NaN wavelength leaves
// the output untouched (the scalar lookups return NaN).
// CIE 1931 2-degree colour matching: (x-bar, y-bar, z-bar, 0).
float* GPUMath_GetCIEColorMatching(float* pOut4, float wavelengthNm);
float* GPUMath_GetCIEColorMatchingMetres(float* pOut4, float wavelengthM);
// Photopic luminous efficiency V(lambda), CIE 1988 modified 2-degree.
float GPUMath_GetLuminousEfficiency(float wavelengthNm);
float GPUMath_GetLuminousEfficiencyMetres(float wavelengthM);
// Builds the per-colour-space maxima of the spectral locus; the getters call it on first use.
void GPUMath_InitSpectralLocusMaxima();
// (max R, max G, max B, largest of the three) over the spectral locus in that colour space.
float* GPUMath_GetSpectralLocusMaxima(float* pOut4, GPUCOLORSPACE type);
// (R, G, B, V(lambda)) of a spectral wavelength. Any gamma other than exactly 1 turns on both
// normalisation and the soft clamp and applies the 1 / 2.2 display gamma.
float* GPUMath_WavelengthToRGB(float* pOut4, float wavelengthNm, GPUCOLORSPACE type, float gamma, bool bNormalize,
                               bool bSoftClamp, float luminanceFactor);
float* GPUMath_WavelengthToRGBMetres(float* pOut4, float wavelengthM, GPUCOLORSPACE type, float gamma, bool bNormalize,
                                     bool bSoftClamp, float luminanceFactor);

// Colour spaces.
float* GPUMath_GetColorSpaceToXYZMatrix(float* pOut, GPUCOLORSPACE type);
float* GPUMath_GetXYZToColorSpaceMatrix(float* pOut, GPUCOLORSPACE type);
// RGB-to-XYZ(source) x XYZ-to-RGB(destination); the identity for equal types.
float* GPUMath_MakeColorSpaceConversionMatrix(float* pOut, GPUCOLORSPACE source, GPUCOLORSPACE destination);
// RGB-to-XYZ matrix of the chromaticities (x, y) of three primaries and a white point. Primaries that
// do not span a space, or a white with y = 0, leave the output untouched.
float* GPUMath_MakeRGBToXYZMatrix(float* pOut, const float* pRed2, const float* pGreen2, const float* pBlue2,
                                  const float* pWhite2);

// Fixed matrices.
float* GPUMath_GetMatrix_SRGBToXYZ(float* pOut);
float* GPUMath_GetMatrix_XYZToSRGB(float* pOut);
float* GPUMath_GetMatrix_Rec2020ToXYZ(float* pOut);
float* GPUMath_GetMatrix_XYZToRec2020(float* pOut);
float* GPUMath_GetMatrix_ACESAP0ToXYZ(float* pOut);
float* GPUMath_GetMatrix_XYZToACESAP0(float* pOut);
float* GPUMath_GetMatrix_ACESAP1ToXYZ(float* pOut);
float* GPUMath_GetMatrix_XYZToACESAP1(float* pOut);
float* GPUMath_GetMatrix_AdobeRGBToXYZ(float* pOut);
float* GPUMath_GetMatrix_XYZToAdobeRGB(float* pOut);
float* GPUMath_GetMatrix_WideGamutToXYZ(float* pOut);
float* GPUMath_GetMatrix_XYZToWideGamut(float* pOut);
float* GPUMath_GetMatrix_ProPhotoToXYZ(float* pOut);
float* GPUMath_GetMatrix_XYZToProPhoto(float* pOut);
float* GPUMath_GetMatrix_DCIP3ToXYZ(float* pOut);
float* GPUMath_GetMatrix_XYZToDCIP3(float* pOut);
float* GPUMath_GetMatrix_DisplayP3ToXYZ(float* pOut);
float* GPUMath_GetMatrix_XYZToDisplayP3(float* pOut);
float* GPUMath_GetMatrix_BradfordToXYZ(float* pOut);
float* GPUMath_GetMatrix_XYZToBradford(float* pOut);
float* GPUMath_GetMatrix_CIERGBToXYZ(float* pOut);
float* GPUMath_GetMatrix_XYZToCIERGB(float* pOut);
float* GPUMath_GetMatrix_SRGBToCIERGB(float* pOut);
float* GPUMath_GetMatrix_CIERGBToSRGB(float* pOut);
// Luma and chroma without the 0.5 chroma offset.
float* GPUMath_GetMatrix_RGBToYUV(float* pOut);
float* GPUMath_GetMatrix_YUVToRGB(float* pOut);
float* GPUMath_GetMatrix_RGBToYCbCr601(float* pOut);
float* GPUMath_GetMatrix_YCbCr601ToRGB(float* pOut);
float* GPUMath_GetMatrix_RGBToYCbCr709(float* pOut);
float* GPUMath_GetMatrix_YCbCr709ToRGB(float* pOut);

// Colour matrices. The flag bRec601 picks the Rec. 601 luma weights over the Rec. 709 ones.
float* GPUMath_MakeLuminanceMatrix(float* pOut, bool bRec601);
// Each saturation scales one input channel's distance from luma.
float* GPUMath_ColorMatrixSaturation(float* pOut, float saturationR, float saturationG, float saturationB,
                                     bool bRec601);
// c x colour + (1 - c) / 2
float* GPUMath_MakeUniformContrastMatrix(float* pOut, float contrast);
float* GPUMath_MakeContrastMatrix(float* pOut, float contrastR, float contrastG, float contrastB);
float* GPUMath_ColorMatrixHueRotation(float* pOut, float angle, bool bPreserveLuminance);
// A channel x becomes x (1 - t amount) + t.
float* GPUMath_MakeTintMatrix(float* pOut, float tintR, float tintG, float tintB, float amount);
// The tint matrix of pure red rotated in hue by the angle, desaturated and scaled.
float* GPUMath_MakeHueTintMatrix(float* pOut, float angle, float saturation, float scale, float amount);

// The kit's default lens ray model: a polynomial in the aperture coordinate whose coefficients come
// from the lens description (an array of 101 floats). Channel 3 means a single-channel run and uses
// channel 0's coefficients; any other channel outside 0..2 leaves the output untouched. The lens and
// dispersion values belong to the model's interface but this model does not use them.
double* GPUMath_DefaultLensRayModel(double* pOut2, float lensValue, double apertureCoordinate, int32_t channel,
                                    double dispersion, const void* pLensDescription);

}  // namespace PPFX
