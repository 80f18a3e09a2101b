// Filter kernels, sample patterns, Gaussian kernels and blur-pass planning of the kit's GPU maths.
//
// The full-screen filters take their sample positions as effect parameters, so these builders lay
// out tap lists on the CPU. Conventions shared by every builder:
// - Distances are given in texels and written in texture-coordinate units: d / width horizontally,
//   d / height vertically, after multiplying by the radius argument where a builder takes one.
// - A two-dimensional tap is four floats {x, y, 0, 0}, so a tap array uploads as a float4 array; the
//   hexagonal rings are the exception with two floats {x, y} per tap. One-dimensional builders
//   write one float offset per tap.
// - Weights are one float per tap, except the twelve- and four-tap box sets, which write one float4
//   per tap with the same value in every lane.
// - The caller owns the output arrays and sizes them for the tap counts given with each builder.
//   A zero-sized texture or a missing required output array writes nothing (a count of 0).
// All functions are pure: no state, no allocation.
#pragma once

#include <windows.h>

namespace PPFX {

// The largest tap count per axis of the resampling grid; larger limits are held to it.
constexpr int kResampleMaxTapsPerAxis = 6;
// The largest ring count whose tap count 3n(n+1)+1 still fits the 32-bit result.
constexpr UINT kHexRingMaxRings = 37836;
// The largest order of the binomial weights (the table of n + 1 entries then holds 32 floats).
constexpr int kBinomialMaxOrder = 31;

// ---------------------------------------------------------------------------------------------
// Resampling between two sizes

// Writes `count` offsets along one axis of a texture `size` texels long, centred on 0: one texel
// apart with point sampling, two apart with bilinear sampling so that each fetch averages a pair.
void GPUMath_BuildResampleAxisOffsets(UINT size, int count, float* offsets, bool pointSampling);

// Writes the tap grid that resamples a source rectangle to a destination size (rows by increasing
// y, columns by increasing x, every `step`-th index of each axis) and returns the number of taps.
// A positive scale replaces the destination size by source size x scale on its axis. A positive
// widening spreads a single bilinear tap into a 2 x 2 square of +-widening texels.
int GPUMath_BuildResampleTapOffsets(UINT textureWidth, UINT textureHeight, float sourceWidth, float sourceHeight,
                                    float destinationWidth, float destinationHeight, float* taps, int maxTapsPerAxis,
                                    bool pointSampling, float scaleX, float scaleY, int step, float widening);

// ---------------------------------------------------------------------------------------------
// Small fixed tap sets

// 12 bilinear taps of a 4 x 4 downsample (weights float4 [12], optional).
void GPUMath_BuildTwelveTapDownsampleOffsets(UINT width, UINT height, float* taps, float* weights);
// 4 diagonal taps at +-(radius - 0.5) texels (weights float4 [4] of 0.25, optional).
void GPUMath_BuildFourTapDiagonalOffsets(UINT width, UINT height, float* taps, float* weights, float radius);

// Merges two point taps into one bilinear tap: the position lies between b and a in proportion to
// the weights, and the weight is their mean because a bilinear fetch returns an average.
void GPUMath_BlendByWeights(float positionA, float positionB, float weightA, float weightB, float* outPosition,
                            float* outWeight);

// Reduces a 3 x 3 kernel (rows from the top) to 5 bilinear taps with unnormalised weights.
// Returns the last weight.
float GPUMath_Build3x3KernelBilinearTaps(UINT width, UINT height, const float* kernel, float* taps, float* weights,
                                         float radius);

// The fixed disc kernels, normalised: 9 taps; 25 taps; 24 taps, or 28 with `wide`.
void GPUMath_BuildFixedNineTapKernel(UINT width, UINT height, float* taps, float* weights, float radius);
void GPUMath_BuildDiscKernelTapsRadius3(UINT width, UINT height, float* taps, float* weights, float radius);
void GPUMath_BuildDiscKernelTapsRadius7(UINT width, UINT height, float* taps, float* weights, bool wide, float radius);

// ---------------------------------------------------------------------------------------------
// Sparse and dilated sample patterns

void GPUMath_BuildFiveTapDiagonalOffsets(UINT width, UINT height, float* taps, float radius);
void GPUMath_BuildNineTapStarOffsets(UINT width, UINT height, float* taps, float radius);
void GPUMath_BuildNineTapKnightOffsets(UINT width, UINT height, float* taps, float radius);
void GPUMath_BuildThirteenTapKnightOffsets(UINT width, UINT height, float* taps, float radius);
void GPUMath_BuildThirteenTapPinwheelOffsets(UINT width, UINT height, float* taps, float radius);
void GPUMath_BuildSeventeenTapPinwheelOffsets(UINT width, UINT height, float* taps, float radius);

// Picks one of the sparse patterns by kernel size and mode (above 0 denser, below 0 sparser) and
// returns its tap count (at most 17).
int GPUMath_BuildSparseSampleOffsets(UINT width, UINT height, int kernelSize, float* taps, float radius, int mode);

// Dilated patterns of the layer mask: rings are written until the kernel size is covered. Returns
// the tap count, or -1 when the size is beyond the pattern (the whole pattern is still written).
// The cross form writes at most 17 taps, the box form at most 33.
int GPUMath_BuildDilatedSampleOffsets(UINT width, UINT height, int kernelSize, float* taps, float radius,
                                      int patternExtent, bool boxForm);
int GPUMath_BuildDilatedCrossOffsets(UINT width, UINT height, int kernelSize, float* taps, float radius,
                                     int patternExtent);
int GPUMath_BuildDilatedBoxOffsets(UINT width, UINT height, int kernelSize, float* taps, float radius,
                                   int patternExtent);

// Concentric hexagonal rings around a centre tap, float2 per tap (taps may be null). Returns the
// tap count 3n(n+1)+1, so callers size their tables with it; 0 when it would not fit 32 bits.
UINT GPUMath_BuildHexRingSamplePattern(UINT rings, float* taps, float radius);

// a + a x c / b.
float GPUMath_ExtendByRatio(float a, float b, float c);

// ---------------------------------------------------------------------------------------------
// Gaussian and binomial kernels. w(t) = exp(-t^2 / (2 sigma^2)) in single precision. The builders
// below (except ComputeGaussianWeights) raise sigma to at least 1e-08, and honour the analytic
// flag (a closed-form scale in place of dividing by the sum) only when sqrt(2 pi) x sigma >= 1.

// One-sided half of the binomial kernel of order 2n: entry k = C(2n, n + k) / 4^n, k = 0..n.
// n outside 1..31 writes nothing.
void GPUMath_BuildBinomialWeights(int n, float* weights);

// w(0..count-1), times 1 / (sqrt(2 pi) sigma) when analytic; neither clamped nor normalised.
void GPUMath_ComputeGaussianWeights(float sigma, int count, float* weights, bool analytic);

// Plans a blur of `length` pixels as repeated passes of `tapsPerPass` taps, each pass spreading the
// previous one further. Parity rule 1 makes the last pass's tap count odd, 2 even. A non-negative
// maximum caps the pass count. Outputs (each optional): pass count, taps of the last pass, and
// the per-tap distance of the first pass in pixels.
void GPUMath_SplitBlurIntoPasses(float length, int tapsPerPass, int parityRule, int maxPasses, float minStep,
                                 int* passCount, int* lastPassTaps, float* tapDistance);

// 3 x 3 Gaussian table, rows from the top.
void GPUMath_BuildGaussian3x3Weights(float* weights, float sigma, bool analytic);
void GPUMath_BuildGaussian3x3FiveBilinearTaps(UINT width, UINT height, float* taps, float* weights, float sigma,
                                              bool analytic, float radius);
void GPUMath_BuildGaussian3x3NineTaps(UINT width, UINT height, float* taps, float* weights, float sigma, bool analytic,
                                      float radius);
void GPUMath_BuildGaussian5x5NineBilinearTaps(UINT width, UINT height, float* taps, float* weights, float sigma,
                                              bool analytic, float radius);
void GPUMath_BuildGaussian5x5TwentyFiveTaps(UINT width, UINT height, float* taps, float* weights, float sigma,
                                            bool analytic, float radius);

// One-dimensional point taps, 2R + 1 of them: offsets 0, +1, -1, +2, -2 ... texels over `size`;
// the step scales the Gaussian's argument only.
void GPUMath_BuildGaussian1DRadius1Taps(UINT size, float* offsets, float* weights, float sigma, bool analytic,
                                        float step);
void GPUMath_BuildGaussian1DRadius3Taps(UINT size, float* offsets, float* weights, float sigma, bool analytic,
                                        float step);
void GPUMath_BuildGaussian1DRadius5Taps(UINT size, float* offsets, float* weights, float sigma, bool analytic,
                                        float step);
void GPUMath_BuildGaussian1DRadius7Taps(UINT size, float* offsets, float* weights, float sigma, bool analytic,
                                        float step);

// One-dimensional bilinear taps, R + 1 of them: the centre merged with +1, then alternating pairs
// on the negative and positive sides, and -R alone. The step scales the offsets only.
void GPUMath_BuildGaussian1DRadius1BilinearTaps(UINT size, float* offsets, float* weights, float sigma, bool analytic,
                                                float step);
void GPUMath_BuildGaussian1DRadius3BilinearTaps(UINT size, float* offsets, float* weights, float sigma, bool analytic,
                                                float step);
void GPUMath_BuildGaussian1DRadius5BilinearTaps(UINT size, float* offsets, float* weights, float sigma, bool analytic,
                                                float step);

// One-dimensional bilinear taps, R + 1 of them: the centre alone and symmetric pairs on both
// sides. The step scales distances, and so both the offsets and the Gaussian's argument.
void GPUMath_BuildGaussian1DRadius8BilinearTaps(UINT size, float* offsets, float* weights, float sigma, bool analytic,
                                                float step);
void GPUMath_BuildGaussian1DRadius14BilinearTaps(UINT size, float* offsets, float* weights, float sigma, bool analytic,
                                                 float step);
void GPUMath_BuildGaussian1DRadius30BilinearTaps(UINT size, float* offsets, float* weights, float sigma, bool analytic,
                                                 float step);

}  // namespace PPFX
