// The lens ray-convergence table, traced in double precision with the FPU precision field at 53 bits.
#include "GPUMathLens.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <windows.h>

#include "GPUMath.h"
#include "GPUMathColor.h"
#include "ppfxMemoryAllocator.h"
#include "ppfxCheckedConversion.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUMath.cpp"

namespace PPFX {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The knots' small channel value, as the single-precision 0.025.
constexpr double kKnotM = static_cast<double>(0.025f);

// x is a distance along the lens axis, in the units of nearDistance, and y is the height above
// that axis.
struct Point {
  double x, y;
};

// What one ray needs per sample: the two points and the line A x + B y + C = 0 through them.
struct RaySample {
  // e is the point the ray model returns and f the one GPUMath_LensRayPoint derives from it. f.x
  // also marks where the ray starts: the column loop gives no light to distances below it.
  Point e, f;
  double a, b, c;
};
static_assert(sizeof(RaySample) == 56, "four point coordinates and three line coefficients");

// The spectral working arrays of one call.
struct Spectrum {
  int32_t* order = nullptr;
  double* position = nullptr;
  double* color = nullptr;   // 4 per sample
  double* color2 = nullptr;  // 4 per sample
  double* weight = nullptr;  // 5 per sample

  // After a partial failure the arrays that did succeed stay set for the destructor to release, so
  // the caller only has to return.
  bool Allocate() {
    order = AllocateKitArray<int32_t>(LENSRAY_MAX_SAMPLES, PPFX_SOURCE_FILE, __LINE__, "LensRay::order");
    position = AllocateKitArray<double>(LENSRAY_MAX_SAMPLES, PPFX_SOURCE_FILE, __LINE__, "LensRay::position");
    color = AllocateKitArray<double>(LENSRAY_MAX_SAMPLES * 4, PPFX_SOURCE_FILE, __LINE__, "LensRay::color");
    color2 = AllocateKitArray<double>(LENSRAY_MAX_SAMPLES * 4, PPFX_SOURCE_FILE, __LINE__, "LensRay::color2");
    weight = AllocateKitArray<double>(LENSRAY_MAX_SAMPLES * 5, PPFX_SOURCE_FILE, __LINE__, "LensRay::weight");
    return order != nullptr && position != nullptr && color != nullptr && color2 != nullptr && weight != nullptr;
  }
  ~Spectrum() {
    FreeKitArray(order);
    FreeKitArray(position);
    FreeKitArray(color);
    FreeKitArray(color2);
    FreeKitArray(weight);
  }
};

// Restores the precision field however the computation ends.
class PrecisionBracket {
 public:
  PrecisionBracket() : m_saved(_controlfp(0, 0)) { _controlfp(0x10000, 0x30000); }
  // Writes back the precision bits alone, so other control-word bits changed in the meantime are
  // left as they are.
  ~PrecisionBracket() { _controlfp(m_saved & 0x30000, 0x30000); }
  PrecisionBracket(const PrecisionBracket&) = delete;
  PrecisionBracket& operator=(const PrecisionBracket&) = delete;

 private:
  unsigned int m_saved;
};

// The argument order matters for NaN: the comparison inside max fails, 0.0 is kept, and the result
// is 0.
double Clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

// Computes 1 - (1 - value)(1 - d), so light piles up without passing 1 as long as value starts
// within 0..1: 0.5 onto 0.5 gives 0.75.
void Screen(double& value, double d) {
  d = Clamp01(d);
  value = value + d - value * d;
}

// t = p - 0.2 within -0.2..1, s = 2.5 t split into its floor e and fraction f.
void Segment(double position, int* e, double* f) {
  // The clamp holds e to -1..2, which keeps e + 1 and e + 2 inside the five-entry tables. Position
  // 0 gives s = -0.5, so e = -1 and f = 0.5; position 1.2 and above give s = 2.5, so e = 2 and f =
  // 0.5.
  const double t = std::min(1.0, std::max(-0.2, position - 0.2));
  const double s = 2.5 * t;
  const double fl = std::floor(s);
  *e = static_cast<int>(fl);
  *f = s - fl;
}

}  // namespace

// Finds the point where the ray seems to bend. Both forms place it on the circle that is centred
// where the ray crosses the axis and passes through (a, 0). The plain form keeps the line through
// (a, b) and (c, d) and slides along it; the sphere form keeps the height b and solves for x.
double* GPUMath_LensRayPoint(double* pOut2, double a, double b, double c, double d, bool sphereForm) {
  // Equal heights would make d - b zero and opposite heights would make q zero, so both cases
  // leave before either form divides.
  if (std::fabs(b) == std::fabs(d)) {
    pOut2[0] = a;
    pOut2[1] = b;
    return pOut2;
  }
  if (!sphereForm) {
    // Axis crossing of the line through (a, b) and (c, d). For (0, 3) and (4, 0) it is (0 - 12) /
    // (0 - 3) = 4.
    const double x = d == b ? DBL_MAX : (a * d - b * c) / (d - b);
    double u = a - c, v = b - d;
    // The direction has to point towards smaller x so that a step of x - a leads back from the
    // crossing. With the points above it becomes (-0.8, 0.6), and the result is (4 - 3.2, 2.4) =
    // (0.8, 2.4), at distance 4 from the crossing.
    if (u > 0.0) {
      u = -u;
      v = -v;
    }
    const double square = u * u + v * v;
    if (square != 0.0 && square != 1.0) {
      const double length = std::sqrt(square);
      u /= length;
      v /= length;
    }
    pOut2[0] = x + u * (x - a);
    pOut2[1] = v * (x - a);
    return pOut2;
  }
  // Squaring the circle condition for an unknown point (x, b) gives q x^2 + m x + k = 0, where k
  // is the bracketed part of disc: ((c^2 + (b - d)^2) b^2 - h^2).
  const double h = a * d - a * b + b * c;
  const double m = 2.0 * h * d - 2.0 * c * b * b;
  const double q = b * b - d * d;
  const double disc = m * m - 4.0 * q * ((c * c + d * d - 2.0 * b * d + b * b) * b * b - h * h);
  const double root = std::sqrt(disc);
  double x = (root - m) / (2.0 * q);
  // Squaring adds a second root. The first is kept only if x is not beyond c while the ray
  // descends from b to d, or not before c while it climbs.
  if ((c - x) * (b - d) < 0.0) x = (-m - root) / (2.0 * q);
  pOut2[0] = x;
  pOut2[1] = b;
  return pOut2;
}

// Blends two neighbouring rows of the knot table by the fraction from Segment, normalises the
// blend, then dims it towards the ends of the range. Dimming must come after the normalisation,
// which would otherwise work on the dimmed values.
double* GPUMath_WavelengthColor(double* pOut4, double position, bool cyclic, double q, double r) {
  const double m = kKnotM;
  const double knots[5][4] = {
      {1, 0, 0, 0}, {1, m, m * m, m * m}, {m, 1, m, m * m}, {m * m, m, 1, m}, {m * m, m * m, m, 1}};
  int e;
  double f;
  Segment(position, &e, &f);
  const int from = e + 1;
  // In cyclic form e = 2 wraps back to row 1, so row 4 is reached only in the non-cyclic form.
  const int to = cyclic ? ((e + 1) % 3) + 1 : std::min(e + 2, 4);
  double color[4];
  for (int i = 0; i < 4; ++i) color[i] = knots[from][i] + (knots[to][i] - knots[from][i]) * f;
  GPUMath_Vec4dNormalize(pOut4, color);
  double dim = 1.0;
  // The end segments are only half as long (f stays within 0..0.5 here and 0.5..1 below), hence
  // the doubled f. The factor falls from 1 to q at position 1.2, and below rises from r at
  // position 0 to 1 at 0.2; with r = 0.25, f = 0.75 gives 0.625.
  if (e == 2) dim = 1.0 + 2.0 * f * (q - 1.0);
  if (e == -1) dim = (2.0 * f - 1.0) * (1.0 - r) + r;
  for (int i = 0; i < 4; ++i) pOut4[i] *= dim;
  return pOut4;
}

// Linear weights over the same five knots, at most two of them non-zero and summing to 1. Slots 1
// to 3 belong to the three traced channels, slots 0 and 4 to the stretches outside them. Halfway
// through segment 0 the result is {0, 0.5, 0.5, 0, 0}.
double* GPUMath_WavelengthWeights(double* pOut5, double position) {
  int e;
  double f;
  Segment(position, &e, &f);
  for (int i = 0; i < 5; ++i) pOut5[i] = 0.0;
  pOut5[e + 1] = 1.0 - f;
  if (e + 2 <= 4) pOut5[e + 2] = f;
  return pOut5;
}

// Puts the three anchor positions 0.2, 0.6 and 1.0 first, because samples 0 to 2 are traced
// directly and the later ones are mixed from them. Three entries are written even for n below 3,
// so both arrays need room for them.
void GPUMath_LensRaySampleGrid(int32_t n, int32_t* pGridIndices, double* pPositions) {
  // For n = 43 this is 35, so the anchors fall on grid indices 7, 21 and 35, and the last index,
  // 42, lies at 42 / 35 = 1.2. For n = 3 the integer formula would give 1 and collapse the
  // anchors, hence the fixed 2.5.
  const double a = n == 3 ? 2.5 : static_cast<double>((5 * n - 5) / 6);
  int32_t anchors[3];
  for (int i = 0; i < 3; ++i) {
    anchors[i] = (n - 1) / 6 + static_cast<int32_t>(0.4 * a * i);
    pGridIndices[i] = anchors[i];
    pPositions[i] = 0.2 + 0.4 * i;
  }
  int32_t k = 0;
  // The remaining samples take the free grid indices in ascending order; with n = 7 the anchors
  // hold 1, 3 and 5, leaving 0, 2, 4 and 6.
  for (int32_t s = 3; s < n; ++s, ++k) {
    while (k == anchors[0] || k == anchors[1] || k == anchors[2]) ++k;
    pGridIndices[s] = k;
    pPositions[s] = k / a;
  }
}

// Fills the table with columns as distance from near to far and rows as height from the axis up to
// maxRadius, four doubles per entry. Spectral samples are prepared first, then each ray is traced
// per channel, spread over the samples and deposited, and finally the table is normalised. Mode 0
// adds light, mode 2 screens it, mode 3 charts axis crossings over a ruler, and mode 1 leaves the
// table at zero and computes only reference rows and mappings. The return value is the distance of
// the narrowest column in mode 0, otherwise -1.
float GPUMath_ComputeLensRayConvergence(double* table, LensRayColumnRecord* records, float* forward4, float* inverse4,
                                        uint32_t width, uint32_t height, int32_t sampleCount,
                                        const float* lensValues3, float apertureRadius, float nearDistance,
                                        float farDistance, float maxRadius, bool sphereForm, GPUMathLensRayModel model,
                                        const void* lensDescription, int32_t rayCount, float brightness, int32_t mode,
                                        float dispersionBase, bool areaWeighting, bool secondPass, bool falloff,
                                        float hueAngle, const float* extrapolation2) {
  // An empty distance range or radius would divide by zero in every mapping.
  if (table == nullptr || width == 0 || height == 0 || lensValues3 == nullptr || !(farDistance > nearDistance) ||
      !(maxRadius > 0.0f)) {
    // The negated comparisons also reject NaN. Nothing has been written at this point; note that a
    // completed call without a best focus returns -1 too.
    return -1.0f;
  }
  PrecisionBracket precision;
  const size_t entries = size_t{width} * height;
  std::memset(table, 0, entries * 4 * sizeof(double));
  auto at = [&](uint32_t column, uint32_t row) { return &table[(size_t{row} * width + column) * 4]; };
  if (model == nullptr) model = &GPUMath_DefaultLensRayModel;
  // Scales for weight slots 0 and 4 in the blend below: 0 stays at the middle channel's ray, 1
  // reaches the outer channel's ray, and larger values extrapolate past it.
  const double x0 = extrapolation2 != nullptr ? extrapolation2[0] : 0.0;
  const double x1 = extrapolation2 != nullptr ? extrapolation2[1] : 0.0;

  Spectrum spectrum;
  // Kept apart from the caller's records because a second pass reads those as input while new
  // extents are being gathered; they are copied out only at the end.
  LensRayColumnRecord* own =
      AllocateKitArray<LensRayColumnRecord>(width, PPFX_SOURCE_FILE, __LINE__, "LensRay::records");
  if (!spectrum.Allocate() || own == nullptr) {
    FreeKitArray(own);
    return -1.0f;
  }

  // Samples.
  int32_t n;
  if (sampleCount >= 2) {
    n = std::min(sampleCount, LENSRAY_MAX_SAMPLES);  // the working arrays hold no more
  } else if (mode == 2) {
    n = 3;
  } else if (mode == 3) {
    n = 7;
  } else {
    n = secondPass ? 121 : 43;
  }
  GPUMath_LensRaySampleGrid(n, spectrum.order, spectrum.position);
  // A count of exactly 0 selects one uncoloured sample, although n is still chosen by mode for the
  // grid. A count of 1 or a negative one gets the mode's default with full colour.
  const bool singleChannel = sampleCount == 0;
  const int32_t used = singleChannel ? 1 : n;
  const double q = (mode == 2 || mode == 3) ? 0.4 : 0.0;
  const double r = (mode == 2 || mode == 3) ? 0.25 : 0.0;
  for (int32_t s = 0; s < used; ++s) {
    GPUMath_WavelengthColor(&spectrum.color[4 * s], spectrum.position[s], true, q, r);
    GPUMath_WavelengthWeights(&spectrum.weight[5 * s], spectrum.position[s]);
  }
  // Evens out the channels: each is scaled until its total over all samples equals the largest
  // total, so that a full set of samples adds up to neutral light.
  double sums[3] = {};
  for (int32_t s = 0; s < used; ++s) {
    for (int c = 0; c < 3; ++c) sums[c] += spectrum.color[4 * s + c];
  }
  const double largest = std::max({sums[0], sums[1], sums[2]});
  for (int32_t s = 0; s < used; ++s) {
    for (int c = 0; c < 3; ++c) spectrum.color[4 * s + c] *= largest / sums[c];
  }
  // The totals are now equal, so channel 0 stands for all three, and w scales a full set of
  // samples to 1 per channel.
  double sumR = 0.0;
  for (int32_t s = 0; s < used; ++s) sumR += spectrum.color[4 * s];
  const double w = 1.0 / sumR;

  const double dispersion[4] = {
      singleChannel ? dispersionBase : dispersionBase * 1.0467016134522433,
      singleChannel ? dispersionBase : dispersionBase * 0.91905507522636,
      singleChannel ? dispersionBase : dispersionBase * 0.7914085370004768, static_cast<double>(dispersionBase)};
  for (uint32_t j = 0; j < width; ++j) own[j] = LensRayColumnRecord{0.0f, 0.0f, 0.0f};

  const double span = static_cast<double>(farDistance) - nearDistance;
  // Column coordinate = distance x columnsPerUnit + columnOffset, with column centres at j + 0.5.
  // For near 1, far 3 and width 100 the terms are 50 and -50; distance 2 gives 50, and after
  // subtracting 0.5 it is shared equally by columns 49 and 50.
  const double columnsPerUnit = width / span;
  const double columnOffset = -static_cast<double>(nearDistance) * width / span;

  // Ruler of the longitudinal chart: a tick every ten-thousandth of a distance unit, written, not
  // added, over every row of the two columns it straddles, in ascending order. A column therefore
  // keeps the last tick that lands on it or on the column before it, so where ticks are denser than
  // columns only the last tick of each column can show: those alone are drawn, which gives the same
  // table and keeps a wide distance range (up to the float range) from running for ever or from
  // converting a tick number beyond the integers.
  if (mode == 3) {
    // Must remain the same expression as cc in drawTick, or rounding could assign a tick to
    // another column than the one it is drawn in.
    auto lowerColumn = [&](double j) { return std::floor((j / 10000.0) * columnsPerUnit + columnOffset - 0.5); };
    auto drawTick = [&](double j) {
      // Strength halves per class: 0.8 for tick 0, 0.4 for multiples of 10, 0.2 for other
      // multiples of 5 and 0.1 for the rest.
      const int e = j == 0.0 ? 0 : std::fmod(j, 10.0) == 0.0 ? 1 : std::fmod(j, 5.0) == 0.0 ? 2 : 3;
      const double strength = 0.8 * std::ldexp(1.0, -e);
      const double cc = (j / 10000.0) * columnsPerUnit + columnOffset - 0.5;
      const double lower = std::floor(cc);
      const double frac = cc - lower;
      const double parts[2] = {strength * (1.0 - frac), strength * frac};
      for (int side = 0; side < 2; ++side) {
        const double column = lower + side;
        // The range test is made on the double, since converting a negative or too large value to
        // an unsigned integer is undefined.
        if (column < 0.0 || column >= width) continue;
        for (uint32_t k = 0; k < height; ++k) {
          double* entry = at(static_cast<uint32_t>(column), k);
          for (int i = 0; i < 4; ++i) entry[i] = parts[side];
        }
      }
    };
    const double first = std::ceil(static_cast<double>(nearDistance) * 10000.0);
    const double last = std::floor(static_cast<double>(farDistance) * 10000.0);
    // Tick numbers step by one exactly below 2^53; beyond, a double cannot count them one by one.
    const bool countable = std::max(std::fabs(first), std::fabs(last)) < 9.0e15;
    if (countable && last - first <= 4.0 * width + 16.0) {
      for (double j = first; j <= last; j += 1.0) drawTick(j);
    } else {
      // Last tick of each column from the one left of the table on: estimated from the inverse
      // mapping, then stepped to the exact edge with the mapping the ticks are drawn with.
      double previous = first - 1.0;
      // Starts at -1 because a tick whose lower column is -1 still paints column 0 with its other
      // half.
      for (double column = -1.0; column < width; column += 1.0) {
        // Inverts the mapping at the column's right edge. For near 0, far 1 and width 100, column
        // 4 ends at 5.5 / 100 x 10000 = 550, so its last tick is 549; the loops below correct an
        // estimate that rounding has shifted by a tick.
        double j = std::ceil((column + 1.5 - columnOffset) / columnsPerUnit * 10000.0) - 1.0;
        // first - 1 stands for "no tick". It cannot exceed last because far is greater than near,
        // which std::clamp relies on.
        j = std::clamp(j, first - 1.0, last);
        while (j + 1.0 <= last && j + 1.0 != j && lowerColumn(j + 1.0) <= column) j += 1.0;
        while (j >= first && j - 1.0 != j && lowerColumn(j) > column) j -= 1.0;
        // Draws only a tick that really belongs to this column and has not been drawn yet; columns
        // without a tick of their own are passed over.
        if (j >= first && j > previous && lowerColumn(j) == column) {
          drawTick(j);
          previous = j;
        }
      }
    }
  }

  // Rays. The chart's default count is taken in double precision, as all of the table's arithmetic:
  // a float product can round up across an integer and add a ray.
  int32_t rays = rayCount;
  // The loop below runs from 0 to rays inclusive, so rays + 1 are traced. In mode 3 the default is
  // one per row inside the aperture: height 256 with the aperture at half of maxRadius gives 128.
  if (rays == 0) {
    rays = mode == 2 ? 3
         : mode == 3 ? SaturatingCast<int32_t>(static_cast<double>(height) * apertureRadius / maxRadius)
                     : static_cast<int32_t>(16 * height);
  }
  double power = brightness;
  // Shares the brightness among all rays and samples, so that a column receiving all of them sums
  // to about brightness per channel before fading and area weighting.
  if (mode == 0) power = brightness * w / (rays + 1);
  if (mode == 2) power = brightness / 2.0;
  // In mode 3 the step is one row high, so ray number and row number coincide; elsewhere the
  // aperture is divided among the rays.
  const double step = mode == 3 ? static_cast<double>(maxRadius) / height : static_cast<double>(apertureRadius) / rays;
  const int channels = singleChannel ? 1 : 3;
  bool outOfMemory = false;
  if (mode != 1 && rays >= 0) {
    for (int32_t ray = 0; ray <= rays && !outOfMemory; ++ray) {
      RaySample* samples = AllocateKitArray<RaySample>(LENSRAY_MAX_SAMPLES, PPFX_SOURCE_FILE, __LINE__, "LensRay::ray");
      if (samples == nullptr) {
        outOfMemory = true;
        break;
      }
      const double y = step * (ray + 0.5);
      for (int c = 0; c < channels; ++c) {
        // The sign of the lens value is dropped: the starting point always lies at or before 0 on
        // the axis.
        const double v = -std::fabs(static_cast<double>(lensValues3[c]));
        double e[2] = {0.0, 0.0};
        // A single-channel run identifies itself to the model as channel 3 and passes the unscaled
        // dispersion base.
        model(e, static_cast<float>(v), y, singleChannel ? 3 : c, dispersion[c], lensDescription);
        double f[2];
        GPUMath_LensRayPoint(f, v, y, e[0], e[1], sphereForm);
        samples[c].e = {e[0], e[1]};
        samples[c].f = {f[0], f[1]};
      }
      // Samples from 3 on are not traced; their two points are mixed from the three channel rays.
      // Weights {0, 0.5, 0.5, 0, 0} give the mean of rays 0 and 1.
      for (int32_t s = 3; s < used; ++s) {
        const double* h = &spectrum.weight[5 * s];
        auto blend = [&](double Point::*coordinate, bool second) {
          const Point& p0 = second ? samples[0].f : samples[0].e;
          const Point& p1 = second ? samples[1].f : samples[1].e;
          const Point& p2 = second ? samples[2].f : samples[2].e;
          const double e0 = p0.*coordinate, e1 = p1.*coordinate, e2 = p2.*coordinate;
          return h[0] * (e1 + (e0 - e1) * x0) + h[1] * e0 + h[2] * e1 + h[3] * e2 + h[4] * (e1 + (e2 - e1) * x1);
        };
        samples[s].e = {blend(&Point::x, false), blend(&Point::y, false)};
        samples[s].f = {blend(&Point::x, true), blend(&Point::y, true)};
      }
      for (int32_t s = 0; s < used; ++s) {
        RaySample& sample = samples[s];
        // With these coefficients the height at distance z is -(a z + c) / b, and the axis
        // crossing lies at -c / a.
        sample.a = sample.e.y - sample.f.y;
        sample.b = sample.f.x - sample.e.x;
        sample.c = sample.f.y * sample.e.x - sample.f.x * sample.e.y;
      }

      if (mode != 3) {
        for (uint32_t j = 0; j < width; ++j) {
          const double z = nearDistance + (j + 0.5) * span / width;
          double k = 1.0;
          // The second pass stretches each column so that its recorded radius lands at 15/16 of
          // the height, with an override radius taking precedence. With maxRadius 1 and a recorded
          // 0.25, k is 3.75. Columns without a radius keep k = 1.
          if (secondPass && records != nullptr) {
            const double radius = records[j].fOverrideRadius > 0.0f ? records[j].fOverrideRadius : records[j].fMaxRadius;
            if (radius > 0.0) k = (static_cast<double>(maxRadius) * 15.0 / 16.0) / radius;
          }
          for (int32_t s = 0; s < used; ++s) {
            const RaySample& sample = samples[s];
            // Distances before the ray's starting point get no light, and a line perpendicular to
            // the axis has no single height at z.
            if (z < sample.f.x || sample.b == 0.0) continue;
            // The absolute value folds rays that have crossed the axis back onto the same rows.
            const double radius = std::fabs(-(sample.a * z + sample.c) / sample.b);
            const double rowCoordinate = radius * k * height / maxRadius - 0.5;
            const double lowerCoordinate = std::floor(rowCoordinate);
            const double frac = rowCoordinate - lowerCoordinate;
            // Near the axis the lower row can be -1. Clamping both rows sends both shares to row
            // 0, so no light is lost there.
            const double lower = std::max(0.0, lowerCoordinate);
            const double upper = std::max(0.0, lowerCoordinate + 1.0);
            // Fades the ray in over its first column: a centre half a column past the start gets
            // half the power.
            double deposit = power * Clamp01((z - sample.f.x) * width / span);
            if (areaWeighting) {
              // rho is the radius that the clamped rows stand for, so the ratio is 1 except where
              // clamping took effect. A ray 0.2 rows from the axis lands in row 0, whose centre is
              // at 0.5, and is weighted by 0.4 times 2 pi.
              const double rho = ((1.0 - frac) * lower + frac * upper + 0.5) * maxRadius / height;
              deposit *= 2.0 * kPi * radius / (rho / k);
            }
            const double rows[2] = {lower, upper};
            const double parts[2] = {1.0 - frac, frac};
            for (int side = 0; side < 2; ++side) {
              if (rows[side] >= height) continue;
              double* entry = at(j, static_cast<uint32_t>(rows[side]));
              const double d = deposit * parts[side];
              for (int i = 0; i < 4; ++i) {
                if (singleChannel && i == 3) continue;
                const double value = singleChannel ? d : d * spectrum.color[4 * s + i];
                if (mode == 2) {
                  Screen(entry[i], singleChannel || i < 3 ? value : d);
                } else {
                  entry[i] += value;
                }
              }
            }
            // Only rays still inside the table count towards the column's extent, and the radius
            // is stored without the stretch k.
            if (upper < height) own[j].fMaxRadius = static_cast<float>(std::max<double>(own[j].fMaxRadius, radius));
          }
          if (secondPass) {
            // Stores the inverse stretch in the fourth value so that a reader can recover true
            // radii; the divisions by column sums further down therefore skip this value in a
            // second pass.
            for (uint32_t row = 0; row < height; ++row) at(j, row)[3] = 1.0 / k;
          }
        }
      } else {
        const double rowCoordinate = y / step;
        const auto row = static_cast<int64_t>(std::floor(rowCoordinate));
        for (int32_t s = 0; s < used && row >= 0 && row < static_cast<int64_t>(height); ++s) {
          const RaySample& sample = samples[s];
          // A line parallel to the axis never crosses it.
          if (sample.a == 0.0) continue;
          const double crossing = -sample.c / sample.a;
          const double cc = crossing * columnsPerUnit + columnOffset - 0.5;
          const double lower = std::floor(cc);
          const double frac = cc - lower;
          const double parts[2] = {1.0 - frac, frac};
          for (int side = 0; side < 2; ++side) {
            const double column = lower + side;
            if (column < 0.0 || column >= width) continue;
            double* entry = at(static_cast<uint32_t>(column), static_cast<uint32_t>(row));
            const double d = power * parts[side];
            // Screened onto the ruler, which has to be drawn before the rays because its ticks
            // overwrite what they hit.
            for (int i = 0; i < 3; ++i) Screen(entry[i], singleChannel ? d : d * spectrum.color[4 * s + i]);
          }
        }
      }
      FreeKitArray(samples);
    }
  }
  if (outOfMemory) {
    // Clears the light of the rays already traced, so a failed call leaves an all-zero table;
    // records and mappings are not written.
    std::memset(table, 0, entries * 4 * sizeof(double));
    FreeKitArray(own);
    return -1.0f;
  }

  if (mode != 1) {
    if (hueAngle != 0.0f) {
      float matrix[16];
      GPUMath_ColorMatrixHueRotation(matrix, hueAngle, true);
      for (size_t i = 0; i < entries; ++i) {
        double* entry = &table[i * 4];
        const float rgb[3] = {static_cast<float>(entry[0]), static_cast<float>(entry[1]),
                              static_cast<float>(entry[2])};
        for (int c = 0; c < 3; ++c) {
          // The colour is multiplied as a row vector, with the matrix's fourth row as an added
          // offset; the fourth table value is not rotated.
          entry[c] = rgb[0] * matrix[c] + rgb[1] * matrix[4 + c] + rgb[2] * matrix[8 + c] + matrix[12 + c];
        }
      }
    }
    const double rowScale = height > 1 ? 1.0 / (height - 1) : 0.0;
    if (mode == 0 && falloff) {
      for (uint32_t k = 0; k < height; ++k) {
        const double kk = k * rowScale;
        // Stays at 1 up to 0.9 of the height, then falls linearly to 0 at 0.95.
        const double radial = Clamp01(1.0 - 20.00000000000003 * (kk - 0.9));
        for (uint32_t c = 0; c < width; ++c) {
          const double t = 1.4 * ((c + 1.0) / width) * kk;
          // Darkens with distance and height together: about 1 near the axis, and about 0.118 in
          // the last column at kk = 0.9, where t = 1.26.
          const double factor = radial * Clamp01(1.02 * std::exp(-(t * t * t)) - 0.02);
          for (int i = 0; i < 3; ++i) at(c, k)[i] *= factor;
        }
      }
    }
    bool finish = true;
    if (areaWeighting) {
      for (uint32_t c = 0; c < width; ++c) {
        for (int i = 0; i < 3; ++i) at(c, 0)[i] *= 1.3320000171661377;
      }
    } else if (!secondPass) {
      // A first pass without area weighting is not normalised: its values are capped at 1 unless
      // brightness exceeds 1, then halved.
      for (size_t i = 0; i < entries * 4; ++i) {
        if (brightness <= 1.0f) table[i] = std::min(table[i], 1.0);
        table[i] *= 0.5;
      }
      finish = false;
    }
    if (finish) {
      // Each pass looks for the last column in which any of the first three channels matches or
      // raises its running maximum, and averages it with its two neighbours, so repeated passes
      // flatten a narrow spike. A peak in the first or last column is left alone because it lacks
      // a neighbour.
      for (int pass = 0; pass < 5; ++pass) {
        double running[4] = {};
        int64_t remembered = -1;
        for (uint32_t c = 0; c < width; ++c) {
          for (uint32_t k = 0; k < height; ++k) {
            const double* entry = at(c, k);
            if (entry[0] >= running[0] || entry[1] >= running[1] || entry[2] >= running[2]) {
              for (int i = 0; i < 4; ++i) running[i] = std::max(running[i], entry[i]);
              remembered = c;
            }
          }
        }
        if (remembered > 0 && remembered < static_cast<int64_t>(width) - 1) {
          const auto s = static_cast<uint32_t>(remembered);
          for (uint32_t k = 0; k < height; ++k) {
            for (int i = 0; i < 4; ++i) {
              at(s, k)[i] = (at(s - 1, k)[i] + at(s, k)[i] + at(s + 1, k)[i]) / 3.0;
            }
          }
        }
      }
      // Weights each row by its centre's distance from the axis, as the area of a ring grows with
      // its radius; the sum thus follows the light of the whole disc.
      auto weightedSums = [&](uint32_t c, double* sum4, double* max3) {
        for (int i = 0; i < 4; ++i) sum4[i] = 0.0;
        if (max3 != nullptr) max3[0] = max3[1] = max3[2] = 0.0;
        for (uint32_t k = 0; k < height; ++k) {
          const double* entry = at(c, k);
          for (int i = 0; i < 4; ++i) sum4[i] += entry[i] * (k + 0.5) / height;
          if (max3 != nullptr) {
            for (int i = 0; i < 3; ++i) max3[i] = std::max(max3[i], entry[i]);
          }
        }
      };
      // A column without light keeps its zeros rather than becoming NaN.
      for (uint32_t c = 0; c < width; ++c) {
        double sum[4];
        weightedSums(c, sum, nullptr);
        for (uint32_t k = 0; k < height; ++k) {
          for (int i = 0; i < (secondPass ? 3 : 4); ++i) {
            if (sum[i] != 0.0) at(c, k)[i] /= sum[i];
          }
        }
      }
      // For each channel, takes the column with the highest peak and the factor that would bring
      // that peak to 1. The sums are 1 by now, so peaks of 4, 5 and 8 give 0.25, 0.2 and 0.125.
      double ratio[3] = {};
      double best[3] = {-1.0, -1.0, -1.0};
      for (uint32_t c = 0; c < width; ++c) {
        double sum[4], peak[3];
        weightedSums(c, sum, peak);
        for (int i = 0; i < 3; ++i) {
          if (peak[i] > best[i]) {
            best[i] = peak[i];
            ratio[i] = peak[i] != 0.0 ? sum[i] / peak[i] : 0.0;
          }
        }
      }
      // The smallest factor serves all channels, so the brightest one peaks at 1 (8 x 0.125) and
      // the others stay below it.
      const double m = std::min({ratio[0], ratio[1], ratio[2]});
      for (uint32_t c = 0; c < width; ++c) {
        double sum[4];
        weightedSums(c, sum, nullptr);
        if (sum[0] == 0.0) continue;
        // One factor, taken from channel 0, scales the whole column, which keeps the proportions
        // between channels.
        const double factor = m / sum[0];
        for (uint32_t k = 0; k < height; ++k) {
          for (int i = 0; i < (secondPass ? 3 : 4); ++i) at(c, k)[i] *= factor;
        }
      }
    }
  }

  // Reference ray and best focus.
  float result = -1.0f;
  if (mode == 0 || mode == 1) {
    // Summed in double like the rest of the table: a float sum can lose a channel's value entirely.
    const double v = singleChannel ? lensValues3[0]
                                   : (static_cast<double>(lensValues3[0]) + lensValues3[1] + lensValues3[2]) / 3.0;
    double p0[2];
    // The reference ray enters at the aperture's edge and aims at the origin, so beyond its
    // bending point its height is z times p0[1] / p0[0].
    GPUMath_LensRayPoint(p0, -std::fabs(v), apertureRadius, 0.0, 0.0, sphereForm);
    float smallest = 0.0f;
    for (uint32_t j = 0; j < width; ++j) {
      const double z = nearDistance + (j + 0.5) * span / width;
      if (z >= p0[0] && p0[0] != 0.0) {
        const double y = z * p0[1] / p0[0];
        own[j].fReferenceRow = static_cast<float>(std::fabs(y) * height / maxRadius);
      }
      // Zero means an unlit column in fMaxRadius and "none found yet" in smallest. The strict
      // comparison keeps the nearest column on a tie.
      if (own[j].fMaxRadius > 0.0f && (smallest == 0.0f || own[j].fMaxRadius < smallest)) {
        smallest = own[j].fMaxRadius;
        result = static_cast<float>(z);
      }
    }
  }

  // Laid out as scale x, scale y, offset x, offset y: column = distance x forward4[0] +
  // forward4[2]. The inverse uses the same layout, so near 1, far 3 and width 100 give 50 and -50
  // forward, 0.02 and 1 back.
  if (forward4 != nullptr) {
    forward4[0] = static_cast<float>(columnsPerUnit);
    forward4[1] = static_cast<float>(height / static_cast<double>(maxRadius));
    forward4[2] = static_cast<float>(columnOffset);
    forward4[3] = 0.0f;
  }
  if (inverse4 != nullptr) {
    inverse4[0] = static_cast<float>(span / width);
    inverse4[1] = static_cast<float>(static_cast<double>(maxRadius) / height);
    inverse4[2] = nearDistance;
    inverse4[3] = 0.0f;
  }
  if (records != nullptr) std::memcpy(records, own, sizeof(LensRayColumnRecord) * width);
  FreeKitArray(own);
  return result;
}

}  // namespace PPFX
