// The lens ray-convergence table: how rays through a lens at different aperture heights and
// wavelengths converge behind it, traced on the CPU in double precision. One column per distance
// along the axis (near to far), one row per radius from the axis (0 to the maximum radius).
#pragma once

#include <cstdint>

namespace PPFX {

// A point (axial, radial) on the ray through an aperture coordinate; see GPUMath_DefaultLensRayModel.
using GPUMathLensRayModel = double* (*)(double* pOut2, float lensValue, double apertureCoordinate, int32_t channel,
                                        double dispersion, const void* pLensDescription);

// Per column: the largest radius reached, the row of the reference ray, and a radius that a second
// pass uses in place of the first when positive.
struct LensRayColumnRecord {
  float fMaxRadius;
  float fReferenceRow;
  float fOverrideRadius;
};
static_assert(sizeof(LensRayColumnRecord) == 12, "three 32-bit fields");

constexpr int32_t LENSRAY_MAX_SAMPLES = 1921;

// The second point of a ray from (a, b) through (c, d): where it meets the axis, or, in the sphere
// form, where it meets the sphere through (c, d) at the height b.
double* GPUMath_LensRayPoint(double* pOut2, double a, double b, double c, double d, bool sphereForm);
// Spectral colour (RGBA, unit length, dimmed towards the ends by q and r) at a normalised position;
// the cyclic form runs its last segment back to the second knot.
double* GPUMath_WavelengthColor(double* pOut4, double position, bool cyclic, double q, double r);
// The five hat-function weights of a normalised position over the colour knots.
double* GPUMath_WavelengthWeights(double* pOut5, double position);
// Grid indices and positions of n spectral samples (1 < n <= LENSRAY_MAX_SAMPLES): the three
// anchors first, then the remaining grid points in order.
void GPUMath_LensRaySampleGrid(int32_t n, int32_t* pGridIndices, double* pPositions);

// Fills `table` (width x height x RGBA doubles, row after row) and returns the distance of best
// focus, or -1 when no column qualifies, the reference step does not run or working memory is
// missing (the table then stays cleared and the caller's records untouched). A sample count above
// LENSRAY_MAX_SAMPLES is clamped. Without a table, lens values, a size, a distance range (far above
// near) or a positive radius it returns -1 and writes nothing.
float GPUMath_ComputeLensRayConvergence(double* table, LensRayColumnRecord* records, float* forward4, float* inverse4,
                                        uint32_t width, uint32_t height, int32_t sampleCount,
                                        const float* lensValues3, float apertureRadius, float nearDistance,
                                        float farDistance, float maxRadius, bool sphereForm, GPUMathLensRayModel model,
                                        const void* lensDescription, int32_t rayCount, float brightness, int32_t mode,
                                        float dispersionBase, bool areaWeighting, bool secondPass, bool falloff,
                                        float hueAngle, const float* extrapolation2);

}  // namespace PPFX
