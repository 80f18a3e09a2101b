/*
 * Fills caller-owned arrays with sample positions and, where the kernel needs them, weights for
 * resampling, fixed and disc kernels, sparse, dilated and hexagonal patterns, and Gaussian blurs.
 * The public functions mostly pick a table or a radius and hand it to shared writers in the
 * unnamed namespace, which scale texel offsets by radius over texture size. Taps in the plane take
 * four floats each, apart from the hexagonal rings with two, while the one-dimensional blurs write
 * scalar offsets. Gaussian builders finish their weights either with a closed-form scale or by
 * dividing by the sum. Nothing is kept between calls, and the caller must size the arrays for the
 * tap count.
 */
#include "GPUMathKernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>

namespace PPFX {

namespace {

// The kit's single-precision 2 pi; the analytic-normalisation threshold depends on its rounding.
constexpr float kTwoPi = 6.2831855f;
// Keeps 2 sigma^2 above zero. With a sigma of 0 the centre tap would compute 0 / 0 and spread NaN
// through the normalisation.
constexpr float kMinSigma = 1e-08f;

// Measured in texels; the writers turn it into texture coordinates with the factors from
// TexelScale.
struct TexelOffset {
  float x;
  float y;
};

// Texel-to-texture-coordinate factors; false for a zero-sized texture, which has no texels to
// address and would turn every offset into an infinity.
bool TexelScale(UINT width, UINT height, float radius, float* dx, float* dy) {
  // On failure dx and dy stay unset, so a caller must test the result before it reads them.
  if (width == 0 || height == 0) return false;
  *dx = radius / static_cast<float>(width);
  *dy = radius / static_cast<float>(height);
  return true;
}

// Each tap fills a whole float4 with z and w cleared, so tap 3 starts at float 12 and a table of n
// taps needs 4n floats.
void WriteTap(float* taps, int index, float x, float y) {
  float* tap = taps + static_cast<ptrdiff_t>(index) * 4;
  tap[0] = x;
  tap[1] = y;
  tap[2] = 0.0f;
  tap[3] = 0.0f;
}

// The argument first is a tap index, not a float index; the dilated patterns use it to append one
// ring after another.
void WriteScaledTaps(const TexelOffset* offsets, int count, float dx, float dy, float* taps, int first = 0) {
  for (int i = 0; i < count; ++i) WriteTap(taps, first + i, offsets[i].x * dx, offsets[i].y * dy);
}

// Repeats the value over all four components, so count is in taps and 4 x count floats are
// written.
void WriteFloat4Weights(float* weights, int count, float value) {
  for (int i = 0; i < count * 4; ++i) weights[i] = value;
}

// The sum must be nonzero. Gaussian callers ensure this through their centre weight, which is
// positive before normalising. Summing finishes before the first division so that every weight
// gets the same divisor.
void DivideBySum(float* weights, int count) {
  float sum = 0.0f;
  for (int i = 0; i < count; ++i) sum += weights[i];
  for (int i = 0; i < count; ++i) weights[i] /= sum;
}

void Scale(float* weights, int count, float factor) {
  for (int i = 0; i < count; ++i) weights[i] *= factor;
}

// ---------------------------------------------------------------------------------------------
// Resampling

// Taps along one axis for a source of `source` texels shrunk to `destination`. One tap is dropped
// when the remaining taps already cover the source up to less than a tap's worth of texels, which
// keeps near-integer ratios (1000 to 333) from taking an extra, nearly empty row.
bool ResampleTapCount(float source, float destination, bool pointSampling, int limit, int* count) {
  // The negated comparison also turns away a NaN destination, which a plain test for <= 0 would
  // let through.
  if (!(destination > 0.0f)) return false;
  // A linear fetch placed between two texels reads both, so it covers two source texels where a
  // point fetch covers one.
  const float perTap = pointSampling ? 1.0f : 2.0f;
  float n = std::ceil(source / (perTap * destination));
  // Point sampling 1000 down to 333 first gives ceil(3.003) = 4. Three taps cover 999 texels,
  // which is within 3 of 1000, so the count drops to 3. Destinations below 8 keep the full count.
  if (n >= 2.0f && destination >= 8.0f) {
    const float covered = perTap * (n - 1.0f) * destination;
    if (covered < source && covered >= source - perTap * (n - 1.0f)) n -= 1.0f;
  }
  // Compared as floats so that a huge or non-numeric ratio never reaches an integer conversion.
  *count = n >= 1.0f ? static_cast<int>(std::min(n, static_cast<float>(limit))) : 0;
  // An empty or NaN source still succeeds, with a count of 0, and the caller's grid loops then
  // write nothing.
  return true;
}

// ---------------------------------------------------------------------------------------------
// Fixed kernels

struct WeightedTexelOffset {
  float x;
  float y;
  // For kernels that end in DivideBySum only the ratios between weights matter, so a table need
  // not sum to 1.
  float weight;
};

// Weights are copied raw, one float per tap against four for the offset; the caller has to
// normalise them afterwards.
void WriteWeightedTaps(const WeightedTexelOffset* kernel, int count, float dx, float dy, float* taps, float* weights) {
  for (int i = 0; i < count; ++i) {
    WriteTap(taps, i, kernel[i].x * dx, kernel[i].y * dy);
    weights[i] = kernel[i].weight;
  }
}

// Both arrays are checked before the first write, so either both are filled or neither is touched.
void WriteNormalisedKernel(const WeightedTexelOffset* kernel, int count, UINT width, UINT height, float* taps,
                           float* weights, float radius) {
  float dx, dy;
  if (!taps || !weights || !TexelScale(width, height, radius, &dx, &dy)) return;
  WriteWeightedTaps(kernel, count, dx, dy, taps, weights);
  DivideBySum(weights, count);
}

// The fraction encodes a split between two texels. At radius 1 a linear fetch at 1.4444 reads
// texels 1 and 2 with shares 0.5556 and 0.4444; times the weight 1.8 that is 1 and 0.8. Changing
// the position without the weight alters both.
constexpr float kNineTapAxis = 1.4444444f;
constexpr float kNineTapDiagonal = 1.2982457f;
constexpr float kNineTapAxisWeight = 1.8f;
constexpr float kNineTapDiagonalWeight = 2.0306249f;
// The raw weights add up to about 16.32, so the centre ends near 0.061 after normalisation and an
// axis tap near 0.110.
constexpr WeightedTexelOffset kFixedNineTapKernel[] = {
    {0.0f, 0.0f, 1.0f},
    {-kNineTapAxis, 0.0f, kNineTapAxisWeight},
    {kNineTapAxis, 0.0f, kNineTapAxisWeight},
    {0.0f, -kNineTapAxis, kNineTapAxisWeight},
    {0.0f, kNineTapAxis, kNineTapAxisWeight},
    {-kNineTapDiagonal, -kNineTapDiagonal, kNineTapDiagonalWeight},
    {kNineTapDiagonal, -kNineTapDiagonal, kNineTapDiagonalWeight},
    {-kNineTapDiagonal, kNineTapDiagonal, kNineTapDiagonalWeight},
    {kNineTapDiagonal, kNineTapDiagonal, kNineTapDiagonalWeight},
};

namespace disc3 {
constexpr float a = 1.5f, b = 3.4285715f, c = 3.1666667f, p = 1.4011977f, q = 3.3788047f;
// At a = 1.5 a fetch averages two texels equally, so wa = 2 gives each of them 1, and wd = 4 does
// the same for a 2 x 2 block.
constexpr float wa = 2.0f, wd = 4.0f, wb = 1.75f, wc = 0.92160004f, wpq = 2.6883662f;
// clang-format off
constexpr WeightedTexelOffset kKernel[] = {
    {0.0f, 0.0f, 1.0f},
    {-a, 0.0f, wa}, {a, 0.0f, wa}, {0.0f, -a, wa}, {0.0f, a, wa},
    {-a, -a, wd},   {a, -a, wd},   {-a, a, wd},    {a, a, wd},
    {-b, 0.0f, wb}, {b, 0.0f, wb}, {0.0f, -b, wb}, {0.0f, b, wb},
    {-c, -c, wc},   {c, -c, wc},   {-c, c, wc},    {c, c, wc},
    {-p, -q, wpq},  {p, -q, wpq},  {q, -p, wpq},   {q, p, wpq},  {p, q, wpq}, {-p, q, wpq}, {-q, p, wpq}, {-q, -p, wpq},
};
// clang-format on
}  // namespace disc3

// The radius-7 disc is shaped by four parameters; the wide form trades a little of the ring
// weights for four negative far corners.
struct Disc7Shape {
  // Each value v is the relative weight of the outer texel of a merged pair whose inner texel
  // counts 1. The pair's weight is then v + 1, and Disc7Inset gives its position. The first two
  // shape the inner group of taps, the last two the outer group.
  float a, d, w, z;
};
constexpr Disc7Shape kDisc7Narrow = {0.8f, 0.9f, 0.1f, 0.8f};
constexpr Disc7Shape kDisc7Wide = {0.7f, 0.85f, 0.05f, 0.7f};
constexpr float kDisc7Reach = 7.4736843f;
constexpr int kDisc7NarrowTaps = 24;
// The four extra taps are the negative corners. They sit at the end of the table, so the narrow
// form leaves them out simply by stopping at 24.
constexpr int kDisc7WideTaps = 28;

// Gives the inner texel's share of a pair weighted 1 and v, which is how far the fetch sits short
// of the outer texel. For v = 0.8 it is 0.5556. A v of -1 or less yields 0 instead of a division
// by zero.
float Disc7Inset(float v) { return v + 1.0f > 0.0f ? 1.0f / (v + 1.0f) : 0.0f; }

// ---------------------------------------------------------------------------------------------
// Sparse patterns

constexpr TexelOffset kFiveTapDiagonal[] = {{0, 0}, {-1, -1}, {1, 1}, {-1, 1}, {1, -1}};
// As in the other sparse tables, every tap off the centre has its mirror image through the origin,
// so an even average of the taps does not shift the picture.
constexpr TexelOffset kNineTapStar[] = {{0, 0}, {-2, 0}, {2, 0}, {0, -2}, {0, 2}, {-2, -2}, {2, 2}, {-2, 2}, {2, -2}};
// Order matters: the four short knight moves and the four (3, 3) corners must stay directly behind
// the centre, because kNineKnight uses only that front part.
constexpr TexelOffset kThirteenTapKnight[] = {{0, 0},  {-2, -1}, {1, -2}, {2, 1}, {-1, 2}, {-3, -3}, {3, 3},
                                              {-3, 3}, {3, -3},  {-1, 3}, {3, 1}, {1, -3}, {-3, -1}};
constexpr TexelOffset kThirteenTapPinwheel[] = {{0, 0},  {-1, -2}, {1, 2},   {-2, 1}, {2, -1}, {-3, -4}, {3, 4},
                                                {-4, 3}, {4, -3},  {-4, -1}, {4, 1},  {1, -4}, {-1, 4}};
constexpr TexelOffset kSeventeenTapPinwheel[] = {{0, 0}, {-1, -2}, {1, 2},  {-2, 1}, {2, -1}, {-3, -4},
                                                 {3, 4}, {-4, 3},  {4, -3}, {-4, 0}, {4, 0},  {0, -4},
                                                 {0, 4}, {-3, -2}, {3, 2},  {2, -3}, {-2, 3}};

// Points into a static table without owning it; count may be smaller than the table, which lets
// two patterns share one.
struct SamplePattern {
  const TexelOffset* offsets;
  int count;
};
constexpr SamplePattern kFiveDiagonal = {kFiveTapDiagonal, std::size(kFiveTapDiagonal)};
constexpr SamplePattern kNineStar = {kNineTapStar, std::size(kNineTapStar)};
// The nine-tap knight set is the first nine taps of the thirteen-tap one.
constexpr SamplePattern kNineKnight = {kThirteenTapKnight, 9};
constexpr SamplePattern kThirteenKnight = {kThirteenTapKnight, std::size(kThirteenTapKnight)};
constexpr SamplePattern kThirteenPinwheel = {kThirteenTapPinwheel, std::size(kThirteenTapPinwheel)};
constexpr SamplePattern kSeventeenPinwheel = {kSeventeenTapPinwheel, std::size(kSeventeenTapPinwheel)};

// The taps array must hold 4 x pattern.count floats, since the pattern's size is not checked
// against it.
void WritePattern(const SamplePattern& pattern, UINT width, UINT height, float* taps, float radius) {
  float dx, dy;
  if (!taps || !TexelScale(width, height, radius, &dx, &dy)) return;
  WriteScaledTaps(pattern.offsets, pattern.count, dx, dy, taps);
}

// Denser patterns for larger kernels; the columns are modes above 0, 0 and below 0. From size 10
// on the pattern no longer grows and its radius follows the kernel size instead, in units of
// q = (size + 2) / 4.
struct SparseChoice {
  // Inclusive limit. The rows are searched from the top and the first one that is large enough
  // wins.
  int maxKernelSize;
  SamplePattern pattern[3];
  // Multiplies the caller's radius. At sizes 8 and 9 the star pattern gets 2, so its reach of 2
  // texels grows to the 4 of the pinwheels in the other columns.
  float radiusFactor[3];
  bool radiusByQuarter;
};
// Rows must stay in ascending order of size and end with the largest int, otherwise a size could
// meet the wrong row or none.
constexpr SparseChoice kSparseChoices[] = {
    {3, {kFiveDiagonal, kFiveDiagonal, kFiveDiagonal}, {1.0f, 1.0f, 1.0f}, false},
    {5, {kNineStar, kNineStar, kNineStar}, {1.0f, 1.0f, 1.0f}, false},
    {7, {kThirteenKnight, kNineKnight, kNineKnight}, {1.0f, 1.0f, 1.0f}, false},
    {9, {kSeventeenPinwheel, kThirteenPinwheel, kNineStar}, {1.0f, 1.0f, 2.0f}, false},
    {std::numeric_limits<int>::max(), {kSeventeenPinwheel, kThirteenPinwheel, kNineStar}, {0.5f, 0.5f, 1.0f}, true},
};

// ---------------------------------------------------------------------------------------------
// Dilated patterns: rings written while the kernel size exceeds the previous ring's limit.

struct DilatedRing {
  const TexelOffset* offsets;
  int count;
  float coversUpTo;  // the pattern may stop after this ring for kernel sizes up to this
};

constexpr TexelOffset kCrossRing0[] = {{0, 0}, {0, -1}, {-1, 0}, {0, 1}, {1, 0}};
constexpr TexelOffset kCrossRing1[] = {{2, 1}, {1, -2}, {-2, -1}, {-1, 2}};
constexpr TexelOffset kCrossRing2[] = {{-4, 1}, {1, 4}, {4, -1}, {-1, -4}};
constexpr TexelOffset kCrossRing3[] = {{7, -8}, {-8, -7}, {-7, 8}, {8, 7}};
// The running totals are 5, 9, 13 and 17 taps. The 0 of the last ring is a filler, as the loop
// does not test that ring's limit.
constexpr DilatedRing kCrossRings[] = {{kCrossRing0, std::size(kCrossRing0), 3.0f},
                                       {kCrossRing1, std::size(kCrossRing1), 5.0f},
                                       {kCrossRing2, std::size(kCrossRing2), 9.0f},
                                       {kCrossRing3, std::size(kCrossRing3), 0.0f}};

constexpr TexelOffset kBoxRing0[] = {{0, 0}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}};
constexpr TexelOffset kBoxRing1[] = {{2, -1}, {1, -2}, {2, 1}, {1, 2}, {-1, 2}, {-2, 1}, {-2, -1}, {-1, -2}};
constexpr TexelOffset kBoxRing2[] = {{-3, -2}, {-1, -4}, {-4, 1}, {-2, 3}, {1, 4}, {3, 2}, {4, -1}, {2, -3}};
constexpr TexelOffset kBoxRing3[] = {{8, 0}, {7, -8}, {0, -8}, {8, 7}, {0, 8}, {-7, 8}, {-8, 0}, {-8, -7}};
// Running totals here are 9, 17, 25 and 33 taps, which sets the space a caller needs for large
// kernels.
constexpr DilatedRing kBoxRings[] = {{kBoxRing0, std::size(kBoxRing0), 3.0f},
                                     {kBoxRing1, std::size(kBoxRing1), 5.0f},
                                     {kBoxRing2, std::size(kBoxRing2), 9.0f},
                                     {kBoxRing3, std::size(kBoxRing3), 0.0f}};

// Kernel sizes from this on are beyond what the full pattern reaches.
constexpr double kDilatedBeyondSize = 18.0;

// Writes rings from the centre outwards until one covers the size, and returns the number of taps
// written, or 0 for unusable input. Kernel sizes beyond the reach allowed by patternExtent are met
// by stretching the radius instead of adding rings.
int WriteDilatedPattern(const DilatedRing (&rings)[4], int extentDivisor, UINT width, UINT height, int kernelSize,
                        float* taps, float radius, int patternExtent) {
  float dx, dy;
  if (!taps || !TexelScale(width, height, 1.0f, &dx, &dy)) return 0;
  // ldexp keeps negative and large extents free of shifts out of range.
  const double reach = std::ldexp(1.0, patternExtent / extentDivisor) + 1.0;
  double size = kernelSize;
  // For the cross form an extent of 8 gives a reach of 2^2 + 1 = 5. A kernel size of 9 then
  // multiplies the radius by 9 / 5 and continues as size 5, which stops after two rings with 9
  // taps.
  if (reach < size) {
    radius = static_cast<float>(radius * (size / reach));
    size = reach;
  }
  // The radius goes in only now because the block above may have enlarged it.
  dx *= radius;
  dy *= radius;
  int count = 0;
  for (const DilatedRing& ring : rings) {
    WriteScaledTaps(ring.offsets, ring.count, dx, dy, taps, count);
    count += ring.count;
    if (&ring != &rings[3] && size <= ring.coversUpTo) return count;
  }
  // Reached only with all four rings written. Sizes above 9 and below 18 return the full count;
  // from 18 on the result is -1 although the table has been filled, so callers must not use the
  // result as a count unchecked.
  return size < kDilatedBeyondSize ? count : -1;
}

// ---------------------------------------------------------------------------------------------
// Gaussians

float Gauss(float t, float sigma) { return std::exp(-(t * t) / (2.0f * sigma * sigma)); }

// Zero, negative and NaN sigmas all fail the comparison and become the minimum.
float ClampSigma(float sigma) { return sigma >= kMinSigma ? sigma : kMinSigma; }

// 1 / (sqrt(2 pi) sigma), the one-dimensional normal density's scale.
float AnalyticScale(float sigma) { return 1.0f / (std::sqrt(kTwoPi) * sigma); }

// Below one texel of spread the closed-form scale no longer describes the sampled kernel, which
// then needs dividing by its own sum.
bool HonourAnalytic(float sigma, bool analytic) { return analytic && std::sqrt(kTwoPi) * sigma >= 1.0f; }

// The numerator makes up for how a family forms its raw weights: the symmetric bilinear taps halve
// theirs and pass 2. It has no effect when the weights are divided by their sum.
void FinishWeights(float* weights, int count, float sigma, bool analytic, float analyticNumerator) {
  // The switch lies at a sigma of about 0.399, where the closed-form scale equals 1. For a smaller
  // sigma the scaled centre weight of a point kernel would exceed 1.
  if (HonourAnalytic(sigma, analytic)) {
    Scale(weights, count, analyticNumerator * AnalyticScale(sigma));
  } else {
    DivideBySum(weights, count);
  }
}

// Square Gaussian table of side 2h + 1, rows from the top, with its analytic scale applied or
// divided by its sum.
void WriteGaussianSquare(int halfSide, float* weights, float sigma, bool analytic) {
  sigma = ClampSigma(sigma);
  const int side = 2 * halfSide + 1;
  for (int j = 0; j < side; ++j) {
    for (int i = 0; i < side; ++i) {
      const float squared = static_cast<float>((i - halfSide) * (i - halfSide) + (j - halfSide) * (j - halfSide));
      // With halfSide 1 and sigma 1 the centre is 1, the edges 0.6065 and the corners 0.3679.
      // Their sum is 4.898, so a normalised centre comes to 0.204.
      weights[j * side + i] = std::exp(-squared / (2.0f * sigma * sigma));
    }
  }
  FinishWeights(weights, side * side, sigma, analytic, 1.0f);
}

// Taps and weights share the index j * side + i, which keeps each weight with its tap. The radius
// spreads only the taps; the weights still follow whole-cell distances.
void WriteGaussianSquareTaps(int halfSide, UINT width, UINT height, float* taps, float* weights, float sigma,
                             bool analytic, float radius) {
  float dx, dy;
  if (!taps || !weights || !TexelScale(width, height, radius, &dx, &dy)) return;
  const int side = 2 * halfSide + 1;
  for (int j = 0; j < side; ++j) {
    for (int i = 0; i < side; ++i) {
      WriteTap(taps, j * side + i, static_cast<float>(i - halfSide) * dx, static_cast<float>(j - halfSide) * dy);
    }
  }
  WriteGaussianSquare(halfSide, weights, sigma, analytic);
}

// Here step stretches the distance fed to the Gaussian, while the offsets stay at whole texels.
void WriteGaussian1DPointTaps(int radius, UINT size, float* offsets, float* weights, float sigma, bool analytic,
                              float step) {
  if (!offsets || !weights || size == 0) return;
  sigma = ClampSigma(sigma);
  const float length = static_cast<float>(size);
  offsets[0] = 0.0f;
  weights[0] = Gauss(0.0f, sigma);
  // The order is centre, +1, -1, +2, -2 and so on, filling 2 x radius + 1 entries in each array.
  for (int k = 1; k <= radius; ++k) {
    const float weight = Gauss(static_cast<float>(k) * step, sigma);
    offsets[2 * k - 1] = static_cast<float>(k) / length;
    offsets[2 * k] = -static_cast<float>(k) / length;
    weights[2 * k - 1] = weight;
    weights[2 * k] = weight;
  }
  FinishWeights(weights, 2 * radius + 1, sigma, analytic, 1.0f);
}

// Radius 1, 3 or 5: the centre goes with +1 and then the pairs alternate sides outwards, leaving
// -R alone, so that R + 1 fetches cover the 2R + 1 texels.
constexpr int kMaxPairedRadius = 5;

void WriteGaussian1DPairedBilinearTaps(int radius, UINT size, float* offsets, float* weights, float sigma,
                                       bool analytic, float step) {
  if (!offsets || !weights || size == 0) return;
  sigma = ClampSigma(sigma);
  // Every texel belongs to exactly one tap, so a cell carries the same closed-form weight as the
  // point taps give that texel; the symmetric family's doubling makes up for halved pair sums
  // that this family does not take.
  const float cellScale = HonourAnalytic(sigma, analytic) ? AnalyticScale(sigma) : 1.0f;
  // Holds cells 0 to radius for one side, so a radius above kMaxPairedRadius would write past it.
  float cell[kMaxPairedRadius + 1];
  for (int k = 0; k <= radius; ++k) cell[k] = cellScale * Gauss(static_cast<float>(k), sigma);
  const float h = step / static_cast<float>(size);

  // Pair k covers cells k and k + 1; tap 0 is pair 0 on the positive side. A pair without weight
  // sits on a cell of its own so that its offset stays finite.
  for (int k = 0; k < radius; ++k) {
    // For radius 3 the taps cover (0, +1), (-1, -2), (+2, +3) and finally -3 alone, so each of the
    // seven texels is read once.
    const bool negative = (k % 2) == 1;
    const float sum = cell[k] + cell[k + 1];
    const float outerShare = sum > 0.0f ? cell[k + 1] / sum : (negative ? 0.0f : 1.0f);
    // With sigma 1, pair 0 has weights 1 and 0.6065, which puts its fetch 0.6065 / 1.6065 = 0.378
    // of the way from cell 0 to cell 1.
    const float distance = static_cast<float>(k) + outerShare;
    offsets[k] = negative ? -h * distance : h * distance;
    weights[k] = sum;
  }
  // This relies on an odd radius: the last pair then falls on the positive side and leaves -radius
  // over. An even radius would read -radius twice and +radius not at all.
  offsets[radius] = -static_cast<float>(radius) * h;
  weights[radius] = cell[radius];
  // In the analytic case the scale already went into the cells, so only the other case still needs
  // normalising.
  if (!HonourAnalytic(sigma, analytic)) DivideBySum(weights, radius + 1);
}

// Radius 8, 14 or 30: the centre alone and pairs (2i + 1, 2i + 2) on both sides.
void WriteGaussian1DSymmetricBilinearTaps(int radius, bool groupBySide, UINT size, float* offsets, float* weights,
                                          float sigma, bool analytic, float step) {
  if (!offsets || !weights || size == 0) return;
  sigma = ClampSigma(sigma);
  const float length = static_cast<float>(size);
  // Radii 8, 14 and 30 give 4, 7 and 15 pairs per side, and so 9, 15 and 31 taps.
  const int pairs = radius / 2;
  offsets[0] = 0.0f;
  // The centre is halved to match GPUMath_BlendByWeights, which returns half the sum of each pair.
  // Without this the centre would count double against the pairs.
  weights[0] = Gauss(0.0f, sigma) * 0.5f;
  for (int i = 0; i < pairs; ++i) {
    float position, weight;
    const float a = static_cast<float>(2 * i + 1) * step;
    const float b = static_cast<float>(2 * i + 2) * step;
    const float weightA = Gauss(a, sigma);
    const float weightB = Gauss(b, sigma);
    GPUMath_BlendByWeights(a, b, weightA, weightB, &position, &weight);
    // Grouped, the layout is the centre, all positive taps, then all negative ones; for radius 8
    // these are entries 1 to 4 and 5 to 8. Otherwise each positive tap is followed by its mirror
    // image.
    const int positive = groupBySide ? 1 + i : 1 + 2 * i;
    const int negative = groupBySide ? 1 + pairs + i : 2 + 2 * i;
    offsets[positive] = position / length;
    offsets[negative] = -position / length;
    weights[positive] = weight;
    weights[negative] = weight;
  }
  // The numerator 2 undoes the halving in the analytic case; in the other case the factor cancels
  // in the division.
  FinishWeights(weights, 2 * pairs + 1, sigma, analytic, 2.0f);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void GPUMath_BuildResampleAxisOffsets(UINT size, int count, float* offsets, bool pointSampling) {
  if (!offsets || size == 0) return;
  const float half = pointSampling ? 0.5f : 1.0f;
  for (int i = 0; i < count; ++i) {
    // Centres the taps around zero. Three linear taps land at -2, 0 and 2 texels, four point taps
    // at -1.5, -0.5, 0.5 and 1.5. Working in half steps with integers keeps the two sides exactly
    // symmetric.
    offsets[i] = static_cast<float>(2 * i - (count - 1)) * half / static_cast<float>(size);
  }
}

int GPUMath_BuildResampleTapOffsets(UINT textureWidth, UINT textureHeight, float sourceWidth, float sourceHeight,
                                    float destinationWidth, float destinationHeight, float* taps, int maxTapsPerAxis,
                                    bool pointSampling, float scaleX, float scaleY, int step, float widening) {
  if (!taps || textureWidth == 0 || textureHeight == 0) return 0;
  // A positive scale overrides the destination size given by the caller; zero or less leaves that
  // size in force.
  if (scaleX > 0.0f) destinationWidth = sourceWidth * scaleX;
  if (scaleY > 0.0f) destinationHeight = sourceHeight * scaleY;

  // The axis scratch holds kResampleMaxTapsPerAxis entries; a larger limit is held to it.
  const int limit = std::clamp(maxTapsPerAxis, 0, kResampleMaxTapsPerAxis);
  int columns, rows;
  // Fails when a destination is not positive, after any scale has been applied, and nothing is
  // written then.
  if (!ResampleTapCount(sourceWidth, destinationWidth, pointSampling, limit, &columns) ||
      !ResampleTapCount(sourceHeight, destinationHeight, pointSampling, limit, &rows)) {
    return 0;
  }
  float x[kResampleMaxTapsPerAxis];
  float y[kResampleMaxTapsPerAxis];
  GPUMath_BuildResampleAxisOffsets(textureWidth, columns, x, pointSampling);
  GPUMath_BuildResampleAxisOffsets(textureHeight, rows, y, pointSampling);

  // A plan of one centred tap is replaced by a 2 x 2 grid at plus and minus widening texels, so a
  // copy at nearly the same size can still be softened. Larger grids ignore widening.
  if (!pointSampling && widening > 0.0f && columns == 1 && rows == 1) {
    columns = rows = 2;
    x[1] = widening / static_cast<float>(textureWidth);
    y[1] = widening / static_cast<float>(textureHeight);
    x[0] = -x[1];
    y[0] = -y[1];
  }

  // A step below 1 counts as 1, since a stride of 0 would never leave the loops.
  const int stride = std::max(step, 1);
  int count = 0;
  for (int row = 0; row < rows; row += stride) {
    // Taps that are kept are packed without gaps, row by row. Five columns with a stride of 2
    // leave columns 0, 2 and 4.
    for (int column = 0; column < columns; column += stride) WriteTap(taps, count++, x[column], y[row]);
  }
  return count;
}

void GPUMath_BuildTwelveTapDownsampleOffsets(UINT width, UINT height, float* taps, float* weights) {
  // The four inner taps come first because the weights below are assigned by position in this
  // table.
  static constexpr TexelOffset kOffsets[] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f},
                                             {-0.5f, -1.5f}, {0.5f, -1.5f}, {-0.5f, 1.5f}, {0.5f, 1.5f},
                                             {-1.5f, -0.5f}, {-1.5f, 0.5f}, {1.5f, -0.5f}, {1.5f, 0.5f}};
  float dx, dy;
  if (!taps || !TexelScale(width, height, 1.0f, &dx, &dy)) return;
  WriteScaledTaps(kOffsets, std::size(kOffsets), dx, dy, taps);
  if (weights) {
    // Four taps at 0.125 and eight at 0.0625 add up to 1. The second call starts at float 16,
    // right behind four float4 weights, so the array needs 48 floats.
    WriteFloat4Weights(weights, 4, 0.125f);
    WriteFloat4Weights(weights + 16, 8, 0.0625f);
  }
}

void GPUMath_BuildFourTapDiagonalOffsets(UINT width, UINT height, float* taps, float* weights, float radius) {
  float dx, dy;
  if (!taps || !TexelScale(width, height, 1.0f, &dx, &dy)) return;
  // Radius 1 puts the taps at half a texel and radius 2 at one and a half, so for whole radii each
  // lands midway between texels.
  const float t = radius - 0.5f;
  const TexelOffset offsets[] = {{-t, -t}, {t, -t}, {-t, t}, {t, t}};
  WriteScaledTaps(offsets, std::size(offsets), dx, dy, taps);
  if (weights) WriteFloat4Weights(weights, 4, 0.25f);
}

// Merges two neighbouring samples into one fetch. For positions one texel apart, a linear filter
// at the result returns them in the ratio of their weights. Either output may be null.
void GPUMath_BlendByWeights(float positionA, float positionB, float weightA, float weightB, float* outPosition,
                            float* outWeight) {
  const float sum = weightA + weightB;
  // Positions 1 and 2 with weights 3 and 1 give 2 - 3 / 4 = 1.25. Without any weight the position
  // falls back to B and stays finite.
  if (outPosition) *outPosition = sum > 0.0f ? positionB + (positionA - positionB) * weightA / sum : positionB;
  // Half the sum, so callers either normalise afterwards or put the factor of 2 back.
  if (outWeight) *outWeight = sum * 0.5f;
}

float GPUMath_Build3x3KernelBilinearTaps(UINT width, UINT height, const float* kernel, float* taps, float* weights,
                                         float radius) {
  float dx, dy;
  if (!kernel || !taps || !weights || !TexelScale(width, height, radius, &dx, &dy)) return 0.0f;
  // Share of the first cell of a merged pair, or none when the pair carries no weight.
  auto share = [](float p, float q) { return p + q > 0.0f ? p / (p + q) : 0.0f; };
  const float* k = kernel;
  WriteTap(taps, 0, 0.0f, 0.0f);
  // Cells are stored row by row from the top. The four pairs run around the centre like a
  // pinwheel, each taking a corner and the edge cell next to it, so five fetches read all nine
  // cells once. Equal weights put this tap at half a texel.
  WriteTap(taps, 1, -dx * share(k[0], k[1]), -dy);
  WriteTap(taps, 2, dx, -dy * share(k[2], k[5]));
  // The edge cell comes first in this pair, so the shift towards the corner is one minus its
  // share; the same holds for the last pair.
  WriteTap(taps, 3, -dx, dy * (1.0f - share(k[3], k[6])));
  WriteTap(taps, 4, dx * (1.0f - share(k[7], k[8])), dy);
  // Weights are passed on without normalising, so their total is that of the kernel handed in.
  weights[0] = k[4];
  weights[1] = k[0] + k[1];
  weights[2] = k[2] + k[5];
  weights[3] = k[3] + k[6];
  weights[4] = k[7] + k[8];
  // The result is the weight of the bottom pair. Rejected arguments also return 0, so a 0 by
  // itself does not prove a failure.
  return weights[4];
}

void GPUMath_BuildFixedNineTapKernel(UINT width, UINT height, float* taps, float* weights, float radius) {
  WriteNormalisedKernel(kFixedNineTapKernel, std::size(kFixedNineTapKernel), width, height, taps, weights, radius);
}

// Writes 25 taps, which needs 100 floats of offsets and 25 weights.
void GPUMath_BuildDiscKernelTapsRadius3(UINT width, UINT height, float* taps, float* weights, float radius) {
  WriteNormalisedKernel(disc3::kKernel, std::size(disc3::kKernel), width, height, taps, weights, radius);
}

// Writes 28 taps when wide and 24 otherwise. The table is rebuilt on each call because the tap
// positions follow from the chosen shape.
void GPUMath_BuildDiscKernelTapsRadius7(UINT width, UINT height, float* taps, float* weights, bool wide, float radius) {
  const Disc7Shape& s = wide ? kDisc7Wide : kDisc7Narrow;
  const float r = kDisc7Reach;
  // For the narrow shape the inset of 0.8 is 0.5556, so e is 7.4444, between texels 7 and 8. With
  // h = 3 - 1 / 1.9 = 2.4737 and the weight 1.8 x 1.9 = 3.42, the tap stands for a 2 x 2 block.
  const float e = 8.0f - Disc7Inset(s.a);
  const float h = 3.0f - Disc7Inset(s.d);
  const float e2 = 8.0f - Disc7Inset(s.w);
  const float h2 = 5.0f - Disc7Inset(s.z);
  const float inner = (s.a + 1.0f) * (s.d + 1.0f);
  const float outer = 0.9f * (s.z + 1.0f) * (s.w + 1.0f);
  // clang-format off
  const WeightedTexelOffset kernel[kDisc7WideTaps] = {
      {-r, 1.0f, 1.9f},  {1.0f, -r, 1.9f},  {r, 1.0f, 1.9f},   {1.0f, r, 1.9f},
      {-r, -0.5f, 3.8f}, {-0.5f, -r, 3.8f}, {r, -0.5f, 3.8f},  {-0.5f, r, 3.8f},
      {-e, h, inner},    {-e, -h, inner},   {-h, -e, inner},   {h, -e, inner},
      {e, -h, inner},    {e, h, inner},     {h, e, inner},     {-h, e, inner},
      {-e2, h2, outer},  {-e2, -h2, outer}, {-h2, -e2, outer}, {h2, -e2, outer},
      {e2, -h2, outer},  {e2, h2, outer},   {h2, e2, outer},   {-h2, e2, outer},
      {-6.0f, -6.0f, -0.5f}, {6.0f, -6.0f, -0.5f}, {6.0f, 6.0f, -0.5f}, {-6.0f, 6.0f, -0.5f},
  };
  // clang-format on
  WriteNormalisedKernel(kernel, wide ? kDisc7WideTaps : kDisc7NarrowTaps, width, height, taps, weights, radius);
}

// This and the five builders after it write positions only, centre first, and need four floats of
// space per tap.
void GPUMath_BuildFiveTapDiagonalOffsets(UINT width, UINT height, float* taps, float radius) {
  WritePattern(kFiveDiagonal, width, height, taps, radius);
}

void GPUMath_BuildNineTapStarOffsets(UINT width, UINT height, float* taps, float radius) {
  WritePattern(kNineStar, width, height, taps, radius);
}

void GPUMath_BuildNineTapKnightOffsets(UINT width, UINT height, float* taps, float radius) {
  WritePattern(kNineKnight, width, height, taps, radius);
}

void GPUMath_BuildThirteenTapKnightOffsets(UINT width, UINT height, float* taps, float radius) {
  WritePattern(kThirteenKnight, width, height, taps, radius);
}

void GPUMath_BuildThirteenTapPinwheelOffsets(UINT width, UINT height, float* taps, float radius) {
  WritePattern(kThirteenPinwheel, width, height, taps, radius);
}

void GPUMath_BuildSeventeenTapPinwheelOffsets(UINT width, UINT height, float* taps, float radius) {
  WritePattern(kSeventeenPinwheel, width, height, taps, radius);
}

int GPUMath_BuildSparseSampleOffsets(UINT width, UINT height, int kernelSize, float* taps, float radius, int mode) {
  if (!taps || width == 0 || height == 0) return 0;
  // Positive modes select the densest patterns, zero the middle column and negative modes the
  // sparsest.
  const int column = mode > 0 ? 0 : (mode == 0 ? 1 : 2);
  for (const SparseChoice& choice : kSparseChoices) {
    if (kernelSize > choice.maxKernelSize) continue;
    float factor = choice.radiusFactor[column];
    // Integer division makes the growth stepwise: sizes 14 to 17 all give 4, so a factor of 0.5
    // becomes 2 and the pinwheel reaches 8 texels. The 64-bit sum keeps the largest int from
    // overflowing.
    if (choice.radiusByQuarter) factor *= static_cast<float>((static_cast<int64_t>(kernelSize) + 2) / 4);
    WritePattern(choice.pattern[column], width, height, taps, factor * radius);
    return choice.pattern[column].count;
  }
  return 0;  // not reached: the last choice takes every size
}

int GPUMath_BuildDilatedSampleOffsets(UINT width, UINT height, int kernelSize, float* taps, float radius,
                                      int patternExtent, bool boxForm) {
  return boxForm ? GPUMath_BuildDilatedBoxOffsets(width, height, kernelSize, taps, radius, patternExtent)
                 : GPUMath_BuildDilatedCrossOffsets(width, height, kernelSize, taps, radius, patternExtent);
}

int GPUMath_BuildDilatedCrossOffsets(UINT width, UINT height, int kernelSize, float* taps, float radius,
                                     int patternExtent) {
  // With a divisor of 4, extents 0 to 3 give a reach of 2, 4 to 7 give 3, 8 to 11 give 5 and 12 to
  // 15 give 9.
  return WriteDilatedPattern(kCrossRings, 4, width, height, kernelSize, taps, radius, patternExtent);
}

int GPUMath_BuildDilatedBoxOffsets(UINT width, UINT height, int kernelSize, float* taps, float radius,
                                   int patternExtent) {
  // The box form needs twice the extent for the same reach: 8 to 15 give 3 and 16 to 23 give 5.
  return WriteDilatedPattern(kBoxRings, 8, width, height, kernelSize, taps, radius, patternExtent);
}

UINT GPUMath_BuildHexRingSamplePattern(UINT rings, float* taps, float radius) {
  // Callers size their tables with the count; a wrapped count would have them write past them.
  if (rings > kHexRingMaxRings) return 0;
  // Ring k holds 6k taps, so two rings make 6 + 12 + 1 = 19.
  const UINT count = 3 * rings * (rings + 1) + 1;
  // A null array turns the call into a size query, to be followed by a second call with enough
  // space.
  if (!taps) return count;
  // Taps take two floats here, not four, and stay in the units of radius because no texture size
  // is involved.
  taps[0] = 0.0f;
  taps[1] = 0.0f;
  size_t index = 1;
  // Starting at 1 means that zero rings write the centre alone and never reach the division by
  // rings.
  for (UINT ring = 1; ring <= rings; ++ring) {
    // Rings are evenly spaced and the outermost lies exactly at radius; with 2 rings the inner one
    // sits at half of it.
    const float distance = static_cast<float>(ring) * radius / static_cast<float>(rings);
    const UINT perRing = 6 * ring;
    for (UINT j = 0; j < perRing; ++j, ++index) {
      // Half a step of rotation keeps taps of neighbouring rings from lining up along the axes.
      const float angle = (static_cast<float>(j) + 0.5f) * kTwoPi / static_cast<float>(perRing);
      taps[2 * index] = distance * std::cos(angle);
      taps[2 * index + 1] = distance * std::sin(angle);
    }
  }
  return count;
}

// Grows a by the fraction c / b of itself: 4, 2 and 1 give 6. b must not be zero.
float GPUMath_ExtendByRatio(float a, float b, float c) { return a + a * c / b; }

// ---------------------------------------------------------------------------------------------

void GPUMath_BuildBinomialWeights(int n, float* weights) {
  // The scratch below holds n + 1 entries for n up to 31; larger orders are refused rather than
  // clamped, since clamping would leave the caller's entries past 32 unwritten.
  if (!weights || n < 1 || n > kBinomialMaxOrder) return;
  float buffers[2][kBinomialMaxOrder + 1] = {};
  float* current = buffers[0];
  float* next = buffers[1];
  // Only half of the symmetric kernel is stored, with the centre at entry 0. These two values are
  // [1 2 1] / 4, the finished result for n = 1.
  current[0] = 0.5f;
  current[1] = 0.25f;
  for (int iteration = 1; iteration < n; ++iteration) {
    // One more convolution with [1 2 1] / 4; the kernel is symmetric, so the left neighbour of
    // entry 0 is entry 1.
    const int last = iteration;  // current holds entries 0..last
    // For n = 2 this gives (1 + 0.5) / 4 = 0.375, followed by 0.25 and 0.0625, which is 6, 4 and 1
    // over 16.
    next[0] = (2.0f * current[0] + 2.0f * current[1]) / 4.0f;
    for (int k = 1; k <= last; ++k) {
      const float right = k < last ? current[k + 1] : 0.0f;
      next[k] = (2.0f * current[k] + current[k - 1] + right) / 4.0f;
    }
    // The outermost entry is a quarter of the previous outermost one, so it is written directly as
    // a power of two.
    next[last + 1] = std::ldexp(1.0f, -2 * (iteration + 1));
    std::swap(current, next);
  }
  // After the last swap the result is in current, whichever buffer that is. It has n + 1 entries,
  // and the centre plus twice the others makes 1.
  std::copy(current, current + n + 1, weights);
}

// Fills one side of the kernel, for distances 0 to count - 1. Unlike the tap builders it neither
// clamps sigma nor divides by the sum, so sigma must not be zero and normalising is left to the
// caller.
void GPUMath_ComputeGaussianWeights(float sigma, int count, float* weights, bool analytic) {
  if (!weights) return;
  const float scale = analytic ? AnalyticScale(sigma) : 1.0f;
  for (int i = 0; i < count; ++i) {
    const float weight = Gauss(static_cast<float>(i), sigma);
    weights[i] = analytic ? weight * scale : weight;
  }
}

void GPUMath_SplitBlurIntoPasses(float length, int tapsPerPass, int parityRule, int maxPasses, float minStep,
                                 int* passCount, int* lastPassTaps, float* tapDistance) {
  int passes = 0;
  int taps = 0;
  float distance = 0.0f;
  const float b = static_cast<float>(tapsPerPass);
  float s = minStep;
  // When a single pass at this spacing already covers the length, the step shrinks to what is
  // needed but not below 1: length 20, 8 taps and a minimum step of 4 give 2.5.
  if (s > 1.0f && b * s >= length) s = std::max(length / b, 1.0f);
  // Spanning a number of gaps takes one tap more than there are gaps, hence the added 1.
  const float c = length / s + 1.0f;
  // A pass needs at least one tap; a non-finite span cannot be planned. Both get the empty plan.
  if (tapsPerPass >= 1 && c > 1.1f && std::isfinite(c)) {
    // One tap per pass never spreads the blur, so one such pass is the whole plan.
    const float passesNeeded = tapsPerPass > 1 ? std::ceil(std::max(std::log(c) / std::log(b), 1.0f)) : 1.0f;
    passes = static_cast<int>(passesNeeded);
    // Anything above b ends at b below; comparing as floats keeps a huge span out of the int.
    const float lastTaps = std::ceil(c * b / std::pow(b, passesNeeded));
    taps = lastTaps <= b ? static_cast<int>(lastTaps) : tapsPerPass;
    if (taps == 0) taps = tapsPerPass;
    // Rule 1 asks for an odd number of taps and rule 2 for an even one; either is reached by
    // adding a tap.
    if ((parityRule == 1 && taps % 2 == 0) || (parityRule == 2 && taps % 2 == 1)) ++taps;
    // The limit has the last word over parity: 8 taps under rule 1 go to 9 and come back to 8 when
    // a pass holds 8.
    taps = std::min(taps, tapsPerPass);
    // A negative maxPasses means no limit. A shortened plan uses a full last pass, and the wider
    // spacing below makes up for the passes it lost.
    if (maxPasses >= 0 && maxPasses < passes) {
      passes = maxPasses;
      taps = tapsPerPass;
    }
    // The taps of all passes together span the length; a plan without passes or with a single tap
    // has no spacing.
    if (passes > 0) {
      // Length 30 with 8 taps per pass and a step of 1 needs 2 passes, the last with 4 taps.
      // Together they place 8 x 4 = 32 taps, which leaves 31 gaps and a spacing of 30 / 31 =
      // 0.968.
      const float span = std::pow(b, static_cast<float>(passes - 1)) * static_cast<float>(taps) - 1.0f;
      distance = span > 0.0f ? length / span : 0.0f;
    }
  }
  // Each output is optional, and an input that cannot be planned reports zero for all three.
  if (passCount) *passCount = passes;
  if (lastPassTaps) *lastPassTaps = taps;
  if (tapDistance) *tapDistance = distance;
}

void GPUMath_BuildGaussian3x3Weights(float* weights, float sigma, bool analytic) {
  if (!weights) return;
  WriteGaussianSquare(1, weights, sigma, analytic);
}

void GPUMath_BuildGaussian3x3FiveBilinearTaps(UINT width, UINT height, float* taps, float* weights, float sigma,
                                              bool analytic, float radius) {
  if (!taps || !weights || width == 0 || height == 0) return;
  float kernel[9];
  // The table is laid out row by row, as the merging step expects, and is already scaled, so the
  // five merged weights need no further normalising.
  GPUMath_BuildGaussian3x3Weights(kernel, sigma, analytic);
  GPUMath_Build3x3KernelBilinearTaps(width, height, kernel, taps, weights, radius);
}

void GPUMath_BuildGaussian3x3NineTaps(UINT width, UINT height, float* taps, float* weights, float sigma, bool analytic,
                                      float radius) {
  WriteGaussianSquareTaps(1, width, height, taps, weights, sigma, analytic, radius);
}

void GPUMath_BuildGaussian5x5NineBilinearTaps(UINT width, UINT height, float* taps, float* weights, float sigma,
                                              bool analytic, float radius) {
  float dx, dy;
  if (!taps || !weights || !TexelScale(width, height, radius, &dx, &dy)) return;
  sigma = ClampSigma(sigma);
  // Each side tap merges texels 1 and 2 of the separable kernel; the corners merge 2 x 2 blocks.
  const float w1 = Gauss(1.0f, sigma);
  const float w2 = Gauss(2.0f, sigma);
  const float side = w1 + w2;
  // With sigma 1 the weights 0.6065 and 0.1353 put the fetch at 2 - 0.8176 = 1.182 texels. When
  // both vanish it rests on texel 2 and stays finite.
  const float o = side > 0.0f ? 2.0f - w1 / side : 2.0f;
  const WeightedTexelOffset kernel[] = {
      {0.0f, 0.0f, 1.0f},    {-o, 0.0f, side},     {o, 0.0f, side},      {0.0f, -o, side},    {0.0f, o, side},
      {-o, -o, side * side}, {o, -o, side * side}, {-o, o, side * side}, {o, o, side * side},
  };
  WriteWeightedTaps(kernel, std::size(kernel), dx, dy, taps, weights);
  // Must follow the copy, since the raw weights are still relative to a centre of 1.
  FinishWeights(weights, std::size(kernel), sigma, analytic, 0.36f);
}

void GPUMath_BuildGaussian5x5TwentyFiveTaps(UINT width, UINT height, float* taps, float* weights, float sigma,
                                            bool analytic, float radius) {
  WriteGaussianSquareTaps(2, width, height, taps, weights, sigma, analytic, radius);
}

// The point forms fill 2R + 1 entries per array: 3 here, then 7, 11 and 15 for the larger radii.
void GPUMath_BuildGaussian1DRadius1Taps(UINT size, float* offsets, float* weights, float sigma, bool analytic,
                                        float step) {
  WriteGaussian1DPointTaps(1, size, offsets, weights, sigma, analytic, step);
}

void GPUMath_BuildGaussian1DRadius3Taps(UINT size, float* offsets, float* weights, float sigma, bool analytic,
                                        float step) {
  WriteGaussian1DPointTaps(3, size, offsets, weights, sigma, analytic, step);
}

void GPUMath_BuildGaussian1DRadius5Taps(UINT size, float* offsets, float* weights, float sigma, bool analytic,
                                        float step) {
  WriteGaussian1DPointTaps(5, size, offsets, weights, sigma, analytic, step);
}

void GPUMath_BuildGaussian1DRadius7Taps(UINT size, float* offsets, float* weights, float sigma, bool analytic,
                                        float step) {
  WriteGaussian1DPointTaps(7, size, offsets, weights, sigma, analytic, step);
}

// The paired forms need only R + 1 entries: 2 here, then 4 and 6.
void GPUMath_BuildGaussian1DRadius1BilinearTaps(UINT size, float* offsets, float* weights, float sigma, bool analytic,
                                                float step) {
  WriteGaussian1DPairedBilinearTaps(1, size, offsets, weights, sigma, analytic, step);
}

void GPUMath_BuildGaussian1DRadius3BilinearTaps(UINT size, float* offsets, float* weights, float sigma, bool analytic,
                                                float step) {
  WriteGaussian1DPairedBilinearTaps(3, size, offsets, weights, sigma, analytic, step);
}

void GPUMath_BuildGaussian1DRadius5BilinearTaps(UINT size, float* offsets, float* weights, float sigma, bool analytic,
                                                float step) {
  WriteGaussian1DPairedBilinearTaps(5, size, offsets, weights, sigma, analytic, step);
}

// Fills 9 entries with each side kept together, unlike radius 14 and 30, which alternate the
// sides.
void GPUMath_BuildGaussian1DRadius8BilinearTaps(UINT size, float* offsets, float* weights, float sigma, bool analytic,
                                                float step) {
  WriteGaussian1DSymmetricBilinearTaps(8, true, size, offsets, weights, sigma, analytic, step);
}

void GPUMath_BuildGaussian1DRadius14BilinearTaps(UINT size, float* offsets, float* weights, float sigma, bool analytic,
                                                 float step) {
  WriteGaussian1DSymmetricBilinearTaps(14, false, size, offsets, weights, sigma, analytic, step);
}

void GPUMath_BuildGaussian1DRadius30BilinearTaps(UINT size, float* offsets, float* weights, float sigma, bool analytic,
                                                 float step) {
  WriteGaussian1DSymmetricBilinearTaps(30, false, size, offsets, weights, sigma, analytic, step);
}

}  // namespace PPFX
