// Vector, matrix and camera arithmetic of the post-effect kit.
//
// Vectors are 2, 3 or 4 consecutive floats; a matrix is 16 floats in row order, element m[r][c] at
// index 4r + c. Row vectors multiply from the left (v' = v x M), translations and colour offsets live
// in row 3, and A x B applies A first. Unless said otherwise a function writes its result through its
// first argument and returns that pointer; a required pointer that is null leaves everything as it
// was. Optional outputs may be null and are then skipped. All arithmetic is single precision except
// where a function says double.
#pragma once

#include <cstdint>

namespace PPFX {

// Vectors and points (M is a 4x4 matrix). Every output may alias an input.
float* GPUMath_Vec4Transform(float* pOut4, const float* pV4, const float* pM);
// (v x M).xyz / (v x M).w
float* GPUMath_Vec4TransformCoord(float* pOut3, const float* pV4, const float* pM);
float* GPUMath_TransformCoord3(float* pOut3, const float* pP3, const float* pM);
// ((p, 1) x M).xyz without the divide.
float* GPUMath_TransformPoint3(float* pOut3, const float* pP3, const float* pM);
float* GPUMath_TransformPoint3ToVec4(float* pOut4, const float* pP3, const float* pM);
// ((p, 0, 1) x M).xy
float* GPUMath_TransformPoint2(float* pOut2, const float* pP2, const float* pM);
float* GPUMath_TransformPoint2ToVec4(float* pOut4, const float* pP2, const float* pM);
// v times the upper-left 3x3 part.
float* GPUMath_TransformNormal3(float* pOut3, const float* pV3, const float* pM);
// Dot products of v with the first three elements of rows 0, 1 and 2.
float* GPUMath_TransformNormal3Transposed(float* pOut3, const float* pV3, const float* pM);
// A vector of squared length exactly 0 or 1 is copied unchanged.
float* GPUMath_Vec3Normalize(float* pOut3, const float* pV3);
double* GPUMath_Vec4dNormalize(double* pOut4, const double* pV4);

// Matrices.
// A x B; the output may be A or B.
float* GPUMath_MatrixMultiply(float* pOut, const float* pA, const float* pB);
// Gauss-Jordan inverse; a singular A leaves the output exactly as it was.
float* GPUMath_MatrixInverse(float* pOut, const float* pA);
// Exact comparison with the identity (-0.0 counts as 0, a NaN fails).
bool GPUMath_MatrixIsIdentity(const float* pM);
// Scale on the diagonal (default 1) and translation in row 3 (default 0); either may be null.
float* GPUMath_MatrixScaleTranslation(float* pOut, const float* pScale3, const float* pTranslation3);
// Rotation about the normalised axis by *pAngle radians.
float* GPUMath_MatrixRotationAxis(float* pOut, const float* pAxis3, const float* pAngle);
// Roll about z, then pitch about x, then yaw about y.
float* GPUMath_MatrixRotationEuler(float* pOut, float yaw, float pitch, float roll);
// The angles of a matrix built by GPUMath_MatrixRotationEuler; each output may be null.
void GPUMath_MatrixToEulerAngles(const float* pM, float* pYaw, float* pPitch, float* pRoll);
// A mirrored in z on both sides (S x A x S with S = diag(1, 1, -1, 1)).
float* GPUMath_MatrixFlipZ(float* pOut, const float* pA);
float* GPUMath_MatrixLookAt(float* pOut, bool bLeftHanded, const float* pEye3, const float* pTarget3,
                            const float* pUp3);
float* GPUMath_MatrixCameraWorld(float* pOut, bool bLeftHanded, const float* pEye3, const float* pTarget3,
                                 const float* pUp3);

// Perspective projections. m[2][3] carries the handedness sign (+1 left-handed, -1 right-handed);
// the depth range is either zero-to-one or minus-one-to-one.
float* GPUMath_MatrixPerspectiveOffCenter(float* pOut, bool bMinusOneToOne, bool bLeftHanded, float left, float right,
                                          float bottom, float top, float zNear, float zFar);
float* GPUMath_MatrixPerspectiveFov(float* pOut, bool bMinusOneToOne, bool bLeftHanded, float fovY, float aspect,
                                    float zNear, float zFar);
// The same frustum shifted by a pixel offset of a width x height viewport.
float* GPUMath_MatrixPerspectiveFovOffset(float* pOut, bool bMinusOneToOne, bool bLeftHanded, float fovY, float aspect,
                                          float zNear, float zFar, float width, float height, float offsetX,
                                          float offsetY);
// An existing projection shifted by a pixel offset (sub-pixel jitter); the output may be the source.
float* GPUMath_OffsetProjectionMatrix(float* pOut, const float* pSource, bool bKeepYSign, float width, float height,
                                      float offsetX, float offsetY);
// Conversions between handedness and depth range; the output may be the source.
float* GPUMath_ProjectionFlipHandedness(float* pOut, const float* pSourceZeroToOne);
float* GPUMath_ProjectionToMinusOneToOne(float* pOut, const float* pSourceZeroToOne, bool bForceRightHanded);
float* GPUMath_ProjectionToZeroToOne(float* pOut, const float* pSourceMinusOneToOne, bool bForceLeftHanded);

// Reads a perspective projection back into its frustum; every output is optional. Left, right,
// bottom and top are at the near plane; the tangents are those of the half fields of view; width
// and height are the near-plane extents.
void GPUMath_DecomposePerspectiveMatrix(const float* pM, bool bMinusOneToOne, bool* pbLeftHanded, float* pLeft,
                                        float* pRight, float* pBottom, float* pTop, float* pNear, float* pFar,
                                        float* pTanHalfFovX, float* pTanHalfFovY, float* pFovX, float* pFovY,
                                        float* pAspect, float* pWidth, float* pHeight);
// Near, far, the half-field tangents and the frustum centre ((left + right) / width, likewise for y).
void GPUMath_GetProjectionParameters(const float* pM, bool bMinusOneToOne, float* pNear, float* pFar,
                                     float* pTanHalfFovX, float* pTanHalfFovY, float* pCentreX, float* pCentreY);
// Returns the vertical field of view (0 for a null matrix).
float GPUMath_GetPerspectiveNearFarFov(const float* pM, bool bMinusOneToOne, float* pNear, float* pFar, float* pFovY);
float GPUMath_GetPerspectiveNearFarFovZeroToOne(const float* pM, float* pNear, float* pFar, float* pFovY);
float GPUMath_GetPerspectiveNearFarFovMinusOneToOne(const float* pM, float* pNear, float* pFar, float* pFovY);
// Returns 1 / m[0][0] when the first output is given, else 1.
float GPUMath_GetProjectionTanHalfFov(const float* pM, float* pTanHalfFovX, float* pTanHalfFovY);

// Scalars.
// The power of two at or above (upward) or at or below the value among 2^0 .. 2^(count - 1); 0 when
// the value lies above that range or the power does not fit the result.
int32_t GPUMath_RoundToPowerOfTwo(int32_t value, bool bUpward, int32_t bitCount);
// Unpolarised reflectance for the cosine of the incidence angle and the relative refractive index.
float GPUMath_FresnelReflectance(float cosine, float index);
// Focal length for a field of view (radians) over a sensor size; a focus distance above 0 gives the
// thin-lens form in which an object at that distance fills the sensor. 0 when a pointer is null.
float GetFocalLengthFromFieldOfView(const float* pFov, const float* pSize, const float* pDistance);

}  // namespace PPFX

#include "GPUMathColor.h"
