/*
 * Builds colour matrices, colour-space conversions and spectral colours, and evaluates a
 * polynomial lens ray model, mostly from constant tables. Compact 3x3 constants are widened to the
 * 16-float row-vector layout just before they are handed out, and contrast and tint then put
 * offsets into row 3. A spectral query clamps its wavelength into a 5 nm table, interpolates,
 * takes the XYZ result through kColorSpaces and may scale it by a per-space peak. Those peaks and
 * their pending flag are the only mutable state; the first lookup fills them for every space. A
 * colour space out of range leaves the output as it was.
 */
#include "GPUMathColor.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "GPUMath.h"

namespace PPFX {

namespace {

// 3x3 part of a colour matrix, rows by input channel; row 3 and column 3 are (0, 0, 0, 1).
struct Matrix3 {
  // Element 3r + c is the share of input channel r in output channel c, so a column, not a row,
  // holds the weights of one output.
  float m[9];
};

// Widens to 16 floats with a zero translation row and a w that passes through unchanged. It writes
// without testing pOut, so callers check for null first.
void Expand(float* pOut, const Matrix3& a) {
  const float* m = a.m;
  const float r[16] = {m[0], m[1], m[2], 0, m[3], m[4], m[5], 0, m[6], m[7], m[8], 0, 0, 0, 0, 1};
  std::memcpy(pOut, r, sizeof(r));
}

// Serves both as the two halves of the last table entry and as the exact result of converting a
// space to itself.
constexpr Matrix3 kIdentity3 = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};

// The two halves are rounded inverses of each other, so an edit to one needs the matching edit to
// the other. The rows of toXYZ add up to the XYZ of the input (1, 1, 1); for the first entry that
// is (0.950456, 1.0, 1.088754).
struct ColorSpaceMatrices {
  Matrix3 toXYZ;    // rows R, G, B: the X, Y, Z of a unit amount of each primary
  Matrix3 fromXYZ;  // rows X, Y, Z
};

// Indexed by GPUCOLORSPACE. The Bradford space stores the cone-response matrix as its XYZ-to-RGB
// half; CIE RGB keeps the unnormalised 1931 coefficients.
constexpr ColorSpaceMatrices kColorSpaces[GPUCOLORSPACE_COUNT] = {
    {{{0.412453f, 0.212671f, 0.019334f, 0.35758f, 0.71516f, 0.119193f, 0.180423f, 0.072169f, 0.950227f}},
     {{3.240479f, -0.969256f, 0.055648f, -1.53715f, 1.875991f, -0.204043f, -0.498535f, 0.041556f, 1.057311f}}},
    {{{0.636953f, 0.262698f, 0.0f, 0.144619f, 0.678009f, 0.028073f, 0.168856f, 0.059293f, 1.060827f}},
     {{1.716663f, -0.666674f, 0.017642f, -0.355673f, 1.616456f, -0.042777f, -0.253368f, 0.015768f, 0.942243f}}},
    {{{0.952552f, 0.343966f, 0.0f, 0.0f, 0.728166f, 0.0f, 0.000094f, -0.072133f, 1.008825f}},
     {{1.049811f, -0.495903f, 0.0f, 0.0f, 1.373313f, 0.0f, -0.000097f, 0.09824f, 0.991252f}}},
    {{{0.662454f, 0.272229f, -0.005575f, 0.134004f, 0.674082f, 0.004061f, 0.156188f, 0.05369f, 1.010339f}},
     {{1.641023f, -0.663663f, 0.011722f, -0.324803f, 1.615332f, -0.008284f, -0.236425f, 0.016756f, 0.988395f}}},
    {{{0.576669f, 0.297345f, 0.027031f, 0.185558f, 0.627364f, 0.070689f, 0.188229f, 0.075291f, 0.991338f}},
     {{2.041587f, -0.969243f, 0.013445f, -0.565006f, 1.875966f, -0.118363f, -0.344732f, 0.041556f, 1.015174f}}},
    {{{0.716397f, 0.258691f, 0.0f, 0.101026f, 0.724718f, 0.051214f, 0.14679f, 0.016591f, 0.773974f}},
     {{1.462517f, -0.522842f, 0.034597f, -0.184552f, 1.447917f, -0.09581f, -0.273421f, 0.068123f, 1.287525f}}},
    {{{0.797667f, 0.288037f, 0.0f, 0.135192f, 0.711877f, 0.0f, 0.031353f, 0.000086f, 0.825188f}},
     {{1.345956f, -0.544597f, 0.0f, -0.25561f, 1.508161f, 0.0f, -0.051112f, 0.020535f, 1.211844f}}},
    {{{0.44517f, 0.209492f, 0.0f, 0.277134f, 0.721595f, 0.047061f, 0.172283f, 0.068913f, 0.907355f}},
     {{2.725394f, -0.795168f, 0.041242f, -1.018003f, 1.689732f, -0.087639f, -0.440163f, 0.022647f, 1.100929f}}},
    {{{0.486569f, 0.228973f, 0.0f, 0.265673f, 0.691752f, 0.045114f, 0.198187f, 0.079275f, 1.043786f}},
     {{2.493509f, -0.829473f, 0.035851f, -0.931388f, 1.762631f, -0.076184f, -0.402713f, 0.023624f, 0.957029f}}},
    {{{0.986993f, 0.432305f, -0.008529f, -0.147054f, 0.51836f, 0.040043f, 0.159963f, 0.049291f, 0.968487f}},
     {{0.8951f, -0.7502f, 0.0389f, 0.2664f, 1.7135f, -0.0685f, -0.1614f, 0.0367f, 1.0296f}}},
    {{{2.769f, 1.0f, 0.0f, 1.7517f, 4.5907f, 0.0565f, 1.1301f, 0.0601f, 5.5928f}},
     {{0.418434f, -0.09116f, 0.000921f, -0.158645f, 0.252423f, -0.00255f, -0.082845f, 0.015708f, 0.178643f}}},
    {kIdentity3, kIdentity3},
};

// Luma and chroma transforms, rows by input channel.
constexpr Matrix3 kRGBToYUV = {{0.299f, -0.14713f, 0.615f, 0.587f, -0.28886f, -0.51499f, 0.114f, 0.436f, -0.10001f}};
// Rows are Y, U and V here, since those are the inputs. The small deviations from 1 and 0 offset
// the rounding of kRGBToYUV: white gives Y = 1, U = 0.00001, V = 0, and blue returns as 0.99998 +
// 0.00001 * 2.032112, which is 1 to about six decimals.
constexpr Matrix3 kYUVToRGB = {
    {1.0f, 1.000004f, 0.99998f, -0.000012f, -0.394646f, 2.032112f, 1.139835f, -0.580594f, -0.000015f}};
// The Y column sums to 1 and both chroma columns sum to 0, so any grey has zero chroma. Pure blue
// gives Y = 0.11448, Cb = 0.5, Cr = -0.08131.
constexpr Matrix3 kRGBToYCbCr601 = {
    {0.29891f, -0.16874f, 0.5f, 0.58661f, -0.33126f, -0.41869f, 0.11448f, 0.5f, -0.08131f}};
// Expects chroma centred on 0. The column of 1s adds Y equally to R, G and B, so zero chroma
// returns a grey.
constexpr Matrix3 kYCbCr601ToRGB = {{1.0f, 1.0f, 1.0f, 0.0f, -0.34414f, 1.772f, 1.402f, -0.71414f, 0.0f}};
// Column sums follow the same rule as in the 601 matrix: 1 for Y and 0 for Cb and Cr.
constexpr Matrix3 kRGBToYCbCr709 = {{0.2126f, -0.1146f, 0.5f, 0.7152f, -0.3854f, -0.4542f, 0.0722f, 0.5f, -0.0458f}};
constexpr Matrix3 kYCbCr709ToRGB = {{1.0f, 1.0f, 1.0f, 0.0f, -0.1873f, 1.8556f, 1.5748f, -0.4681f, 0.0f}};

// These weights repeat the Y column of kRGBToYCbCr709, so the two have to change together. They
// must sum to 1, or the luminance and saturation matrices would brighten or darken greys.
constexpr float kLumaRec709[3] = {0.2126f, 0.7152f, 0.0722f};
// Same values as the Y column of kRGBToYCbCr601, again with a sum of 1.
constexpr float kLumaRec601[3] = {0.29891f, 0.58661f, 0.11448f};

// CIE 1931 2-degree colour-matching functions (x-bar, y-bar, z-bar, wavelength in nm), 5 nm steps,
// with a zero entry at each end so that lookups fade out beyond 360 and 830 nm.
constexpr float kColorMatching[97][4] = {
    {0.0f, 0.0f, 0.0f, 355.0f},
    {0.0001299f, 3.917e-6f, 0.0006061f, 360.0f},
    {0.0002321f, 6.965e-6f, 0.001086f, 365.0f},
    {0.0004149f, 1.239e-5f, 0.001946f, 370.0f},
    {0.0007416f, 2.202e-5f, 0.003486f, 375.0f},
    {0.001368f, 3.9e-5f, 0.00645f, 380.0f},
    {0.002236f, 6.4e-5f, 0.01055f, 385.0f},
    {0.004243f, 0.00012f, 0.02005f, 390.0f},
    {0.00765f, 0.000217f, 0.03621f, 395.0f},
    {0.01431f, 0.000396f, 0.06785f, 400.0f},
    {0.02319f, 0.00064f, 0.1102f, 405.0f},
    {0.04351f, 0.00121f, 0.2074f, 410.0f},
    {0.07763f, 0.00218f, 0.3713f, 415.0f},
    {0.13438f, 0.004f, 0.6456f, 420.0f},
    {0.21477f, 0.0073f, 1.03905f, 425.0f},
    {0.2839f, 0.0116f, 1.3856f, 430.0f},
    {0.3285f, 0.01684f, 1.62296f, 435.0f},
    {0.34828f, 0.023f, 1.74706f, 440.0f},
    {0.34806f, 0.0298f, 1.7826f, 445.0f},
    {0.3362f, 0.038f, 1.77211f, 450.0f},
    {0.3187f, 0.048f, 1.7441f, 455.0f},
    {0.2908f, 0.06f, 1.6692f, 460.0f},
    {0.2511f, 0.0739f, 1.5281f, 465.0f},
    {0.19536f, 0.09098f, 1.28764f, 470.0f},
    {0.1421f, 0.1126f, 1.0419f, 475.0f},
    {0.09564f, 0.13902f, 0.81295f, 480.0f},
    {0.05795f, 0.1693f, 0.6162f, 485.0f},
    {0.03201f, 0.20802f, 0.46518f, 490.0f},
    {0.0147f, 0.2586f, 0.3533f, 495.0f},
    {0.0049f, 0.323f, 0.272f, 500.0f},
    {0.0024f, 0.4073f, 0.2123f, 505.0f},
    {0.0093f, 0.503f, 0.1582f, 510.0f},
    {0.0291f, 0.6082f, 0.1117f, 515.0f},
    {0.06327f, 0.71f, 0.07825f, 520.0f},
    {0.1096f, 0.7932f, 0.05725f, 525.0f},
    {0.1655f, 0.862f, 0.04216f, 530.0f},
    {0.22575f, 0.91485f, 0.02984f, 535.0f},
    {0.2904f, 0.954f, 0.0203f, 540.0f},
    {0.3597f, 0.9803f, 0.0134f, 545.0f},
    {0.43345f, 0.99495f, 0.00875f, 550.0f},
    {0.51205f, 1.0f, 0.00575f, 555.0f},
    {0.5945f, 0.995f, 0.0039f, 560.0f},
    {0.6784f, 0.9786f, 0.00275f, 565.0f},
    {0.7621f, 0.952f, 0.0021f, 570.0f},
    {0.8425f, 0.9154f, 0.0018f, 575.0f},
    {0.9163f, 0.87f, 0.00165f, 580.0f},
    {0.9786f, 0.8163f, 0.0014f, 585.0f},
    {1.0263f, 0.757f, 0.0011f, 590.0f},
    {1.0567f, 0.6949f, 0.001f, 595.0f},
    {1.0622f, 0.631f, 0.0008f, 600.0f},
    {1.0456f, 0.5668f, 0.0006f, 605.0f},
    {1.0026f, 0.503f, 0.00034f, 610.0f},
    {0.9384f, 0.4412f, 0.00024f, 615.0f},
    {0.85445f, 0.381f, 0.00019f, 620.0f},
    {0.7514f, 0.321f, 0.0001f, 625.0f},
    {0.6424f, 0.265f, 5e-5f, 630.0f},
    {0.5419f, 0.217f, 3e-5f, 635.0f},
    {0.4479f, 0.175f, 2e-5f, 640.0f},
    {0.3608f, 0.1382f, 1e-5f, 645.0f},
    {0.2835f, 0.107f, 0.0f, 650.0f},
    {0.2187f, 0.0816f, 0.0f, 655.0f},
    {0.1649f, 0.061f, 0.0f, 660.0f},
    {0.1212f, 0.04458f, 0.0f, 665.0f},
    {0.0874f, 0.032f, 0.0f, 670.0f},
    {0.0636f, 0.0232f, 0.0f, 675.0f},
    {0.04677f, 0.017f, 0.0f, 680.0f},
    {0.0329f, 0.01192f, 0.0f, 685.0f},
    {0.0227f, 0.00821f, 0.0f, 690.0f},
    {0.01584f, 0.005723f, 0.0f, 695.0f},
    {0.0113592f, 0.004102f, 0.0f, 700.0f},
    {0.00811092f, 0.002929f, 0.0f, 705.0f},
    {0.00579035f, 0.002091f, 0.0f, 710.0f},
    {0.00410946f, 0.001484f, 0.0f, 715.0f},
    {0.00289933f, 0.001047f, 0.0f, 720.0f},
    {0.00204919f, 0.00074f, 0.0f, 725.0f},
    {0.00143997f, 0.00052f, 0.0f, 730.0f},
    {0.000999949f, 0.0003611f, 0.0f, 735.0f},
    {0.000690079f, 0.0002492f, 0.0f, 740.0f},
    {0.000476021f, 0.0001719f, 0.0f, 745.0f},
    {0.000332301f, 0.00012f, 0.0f, 750.0f},
    {0.000234826f, 8.48e-5f, 0.0f, 755.0f},
    {0.000166151f, 6e-5f, 0.0f, 760.0f},
    {0.000117413f, 4.24e-5f, 0.0f, 765.0f},
    {8.30753e-5f, 3e-5f, 0.0f, 770.0f},
    {5.87065e-5f, 2.12e-5f, 0.0f, 775.0f},
    {4.15099e-5f, 1.499e-5f, 0.0f, 780.0f},
    {2.93533e-5f, 1.06e-5f, 0.0f, 785.0f},
    {2.06738e-5f, 7.4657e-6f, 0.0f, 790.0f},
    {1.45598e-5f, 5.2578e-6f, 0.0f, 795.0f},
    {1.0254e-5f, 3.7029e-6f, 0.0f, 800.0f},
    {7.22146e-6f, 2.6078e-6f, 0.0f, 805.0f},
    {5.08587e-6f, 1.8366e-6f, 0.0f, 810.0f},
    {3.58165e-6f, 1.2934e-6f, 0.0f, 815.0f},
    {2.52253e-6f, 9.1093e-7f, 0.0f, 820.0f},
    {1.77651e-6f, 6.4153e-7f, 0.0f, 825.0f},
    {1.25114e-6f, 4.5181e-7f, 0.0f, 830.0f},
    {0.0f, 0.0f, 0.0f, 835.0f},
};

// Photopic luminous efficiency (value, wavelength in nm), CIE 1988 modified 2-degree: the Judd-Vos
// correction below 460 nm (three significant figures), the 1924 function from there on.
constexpr float kLuminousEfficiency[83][2] = {
    {0.0f, 375.0f},      {0.0002f, 380.0f},   {0.000396f, 385.0f},  {0.0008f, 390.0f},    {0.00155f, 395.0f},
    {0.0028f, 400.0f},   {0.00466f, 405.0f},  {0.0074f, 410.0f},    {0.0118f, 415.0f},    {0.0175f, 420.0f},
    {0.0227f, 425.0f},   {0.0273f, 430.0f},   {0.0326f, 435.0f},    {0.0379f, 440.0f},    {0.0424f, 445.0f},
    {0.0468f, 450.0f},   {0.0521f, 455.0f},   {0.06f, 460.0f},      {0.0739f, 465.0f},    {0.09098f, 470.0f},
    {0.1126f, 475.0f},   {0.13902f, 480.0f},  {0.1693f, 485.0f},    {0.20802f, 490.0f},   {0.2586f, 495.0f},
    {0.323f, 500.0f},    {0.4073f, 505.0f},   {0.503f, 510.0f},     {0.6082f, 515.0f},    {0.71f, 520.0f},
    {0.7932f, 525.0f},   {0.862f, 530.0f},    {0.91485f, 535.0f},   {0.954f, 540.0f},     {0.9803f, 545.0f},
    {0.99495f, 550.0f},  {1.0f, 555.0f},      {0.995f, 560.0f},     {0.9786f, 565.0f},    {0.952f, 570.0f},
    {0.9154f, 575.0f},   {0.87f, 580.0f},     {0.8163f, 585.0f},    {0.757f, 590.0f},     {0.6949f, 595.0f},
    {0.631f, 600.0f},    {0.5668f, 605.0f},   {0.503f, 610.0f},     {0.4412f, 615.0f},    {0.381f, 620.0f},
    {0.321f, 625.0f},    {0.265f, 630.0f},    {0.217f, 635.0f},     {0.175f, 640.0f},     {0.1382f, 645.0f},
    {0.107f, 650.0f},    {0.0816f, 655.0f},   {0.061f, 660.0f},     {0.04458f, 665.0f},   {0.032f, 670.0f},
    {0.0232f, 675.0f},   {0.017f, 680.0f},    {0.01192f, 685.0f},   {0.00821f, 690.0f},   {0.005723f, 695.0f},
    {0.004102f, 700.0f}, {0.002929f, 705.0f}, {0.002091f, 710.0f},  {0.001484f, 715.0f},  {0.001047f, 720.0f},
    {0.00074f, 725.0f},  {0.00052f, 730.0f},  {0.0003611f, 735.0f}, {0.0002492f, 740.0f}, {0.0001719f, 745.0f},
    {0.00012f, 750.0f},  {8.48e-5f, 755.0f},  {6e-5f, 760.0f},      {4.24e-5f, 765.0f},   {3e-5f, 770.0f},
    {2.12e-5f, 775.0f},  {1.5e-5f, 780.0f},   {0.0f, 785.0f},
};

// Shared by both spectral tables. Locate turns a wavelength into an index by dividing by this
// step, so every row of a table must lie exactly this far from the previous one.
constexpr float kTableStep = 5.0f;

// Position of a wavelength in a 5 nm table: entry i and the fraction towards entry j.
struct TablePosition {
  // Both are valid indices; they are equal only at the last entry, where there is no successor.
  int i, j;
  // Lies in [0, 1), with 0 meaning exactly on entry i.
  float fraction;
};

// Both tables hold the wavelength in their last column.
template <size_t N, size_t W>
TablePosition Locate(const float (&table)[N][W], float wavelength) {
  // The table size is deduced from the array type, so a table can grow without a change here as
  // long as its step stays at 5 nm.
  constexpr int lastIndex = static_cast<int>(N) - 1;
  const float first = table[0][W - 1];
  const float last = table[lastIndex][W - 1];
  // Wavelengths outside the table move to its end entries. Both tables hold zeros there, so
  // out-of-range queries, infinities included, yield 0 instead of an index outside the array.
  if (wavelength < first) wavelength = first;
  if (wavelength > last) wavelength = last;
  // For 557 nm in the colour-matching table u = (557 - 355) / 5 = 40.4, which selects entry 40
  // (555 nm) with a fraction of about 0.4. The luminous-efficiency table starts at 375 nm and
  // gives entry 36 for the same wavelength.
  const float u = (wavelength - first) / kTableStep;
  // Converting a NaN to int is undefined, and the clamps above let a NaN through, so callers have
  // to reject it before they get here.
  const int i = static_cast<int>(std::floor(u));
  // At the last entry i is already lastIndex; holding j there keeps the second read inside the
  // table, and the fraction is 0 in that case.
  const int j = i + 1 < lastIndex ? i + 1 : lastIndex;
  return {i, j, u - static_cast<float>(i)};
}

// Per colour space: (max R, max G, max B, largest of the three) over the colour-matching table.
float s_afSpectralLocusMaxima[GPUCOLORSPACE_COUNT][4];
// Cleared by GPUMath_InitSpectralLocusMaxima, which either the first lookup or an explicit call
// may run.
bool s_bSpectralLocusMaximaPending = true;

// Fills the maxima of all spaces on first use, whichever space was asked for. The type indexes the
// array directly, so it must have passed IsColorSpace.
const float* SpectralLocusMaxima(GPUCOLORSPACE type) {
  if (s_bSpectralLocusMaximaPending) GPUMath_InitSpectralLocusMaxima();
  return s_afSpectralLocusMaxima[type];
}

// Upper bound check made before a type is used as an index into kColorSpaces or the maxima.
bool IsColorSpace(GPUCOLORSPACE type) { return type < GPUCOLORSPACE_COUNT; }

// (X, Y, Z, 1) times the 3x3 part of an XYZ-to-RGB matrix.
void XYZToRGB(float rgb[3], const float xyz[3], const Matrix3& m) {
  // Row vector times matrix: the weights of output c are found down column c, at offsets c, 3 + c
  // and 6 + c. The result must not share storage with xyz, because each pass reads all three
  // inputs again.
  for (int c = 0; c < 3; ++c) rgb[c] = xyz[0] * m.m[c] + xyz[1] * m.m[3 + c] + xyz[2] * m.m[6 + c];
}

// Null-tolerant front of Expand; the matrix getters rely on it for their own null handling.
float* SetMatrix(float* pOut, const Matrix3& m) {
  if (pOut != nullptr) Expand(pOut, m);
  return pOut;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Spectra

float* GPUMath_GetCIEColorMatching(float* pOut4, float wavelengthNm) {
  // A NaN wavelength leaves the output unwritten, so a caller that passes an uninitialised buffer
  // must exclude NaN itself.
  if (pOut4 == nullptr || std::isnan(wavelengthNm)) return pOut4;
  const TablePosition p = Locate(kColorMatching, wavelengthNm);
  // Stops at three columns because the fourth holds the wavelength, not a colour value.
  for (int c = 0; c < 3; ++c) {
    const float a = kColorMatching[p.i][c];
    // Linear interpolation between neighbours. At 557 nm y-bar is 1.0 + (0.995 - 1.0) * 0.4 =
    // 0.998.
    pOut4[c] = a + (kColorMatching[p.j][c] - a) * p.fraction;
  }
  pOut4[3] = 0.0f;
  return pOut4;
}

float* GPUMath_GetCIEColorMatchingMetres(float* pOut4, float wavelengthM) {
  // Metres become nanometres, for example 555e-9 to 555; a NaN stays NaN and is rejected by the
  // called function.
  return GPUMath_GetCIEColorMatching(pOut4, wavelengthM * 1e9f);
}

float GPUMath_GetLuminousEfficiency(float wavelengthNm) {
  // There is no output pointer to leave alone here, so a NaN is handed back to the caller.
  if (std::isnan(wavelengthNm)) return wavelengthNm;
  const TablePosition p = Locate(kLuminousEfficiency, wavelengthNm);
  const float a = kLuminousEfficiency[p.i][0];
  return a + (kLuminousEfficiency[p.j][0] - a) * p.fraction;
}

float GPUMath_GetLuminousEfficiencyMetres(float wavelengthM) {
  return GPUMath_GetLuminousEfficiency(wavelengthM * 1e9f);
}

// Scans the colour-matching samples once per colour space and keeps the peak of each channel. It
// can be called again, since every entry is reset before the scan.
void GPUMath_InitSpectralLocusMaxima() {
  s_bSpectralLocusMaximaPending = false;
  for (auto& entry : s_afSpectralLocusMaxima) {
    // The lowest finite float lets the first sample replace it in every channel, even a negative
    // one.
    for (float& v : entry) v = -std::numeric_limits<float>::max();
  }
  for (const auto& sample : kColorMatching) {
    for (uint32_t t = 0; t < GPUCOLORSPACE_COUNT; ++t) {
      float rgb[3];
      // A sample has four floats, but only its leading X, Y and Z are read.
      XYZToRGB(rgb, sample, kColorSpaces[t].fromXYZ);
      for (int c = 0; c < 3; ++c) {
        // Testing the table entries alone is enough: interpolation and the matrix are both linear,
        // so a wavelength between two entries cannot exceed the larger of its neighbours.
        if (rgb[c] > s_afSpectralLocusMaxima[t][c]) s_afSpectralLocusMaxima[t][c] = rgb[c];
      }
    }
  }
  // Must follow the scan, as it combines the finished channel peaks. Dividing all channels by this
  // single number keeps their ratios, and therefore the hue, while the largest peak becomes 1.
  for (auto& entry : s_afSpectralLocusMaxima) entry[3] = std::fmax(std::fmax(entry[0], entry[1]), entry[2]);
}

float* GPUMath_GetSpectralLocusMaxima(float* pOut4, GPUCOLORSPACE type) {
  if (pOut4 == nullptr || !IsColorSpace(type)) return pOut4;
  // The four floats are the peaks of R, G and B followed by the largest of them.
  std::memcpy(pOut4, SpectralLocusMaxima(type), 4 * sizeof(float));
  return pOut4;
}

// Runs in a fixed order: table lookup, conversion to RGB, normalisation, softness from the
// resulting luminance, clamp, alpha, gamma. The softness depends on the normalised values and the
// power needs non-negative ones, so the steps cannot be swapped freely.
float* GPUMath_WavelengthToRGB(float* pOut4, float wavelengthNm, GPUCOLORSPACE type, float gamma, bool bNormalize,
                               bool bSoftClamp, float luminanceFactor) {
  // The NaN test also protects the local xyz, which GPUMath_GetCIEColorMatching would otherwise
  // leave uninitialised.
  if (pOut4 == nullptr || !IsColorSpace(type) || std::isnan(wavelengthNm)) return pOut4;
  const float* maxima = SpectralLocusMaxima(type);

  float xyz[4];
  GPUMath_GetCIEColorMatching(xyz, wavelengthNm);
  // The fourth element stays 0 through the scaling below and receives the alpha value later.
  float c[4] = {0, 0, 0, 0};
  XYZToRGB(c, xyz, kColorSpaces[type].fromXYZ);

  // Only an exact linear gamma lets the caller switch the flags; a display gamma always wants both.
  const bool linear = gamma == 1.0f;
  const bool normalize = linear ? bNormalize : true;
  const bool softClamp = linear ? bSoftClamp : true;
  // Needed as divisor and as the ceiling of the soft clamp; with both flags off it is not read.
  const float k = (normalize || softClamp) ? maxima[3] : 0.0f;

  if (normalize) {
    const float invK = 1.0f / k;
    for (float& v : c) v *= invK;
  }
  // A factor of 0 or less passes straight through and selects the plain clamp below. Otherwise the
  // softness grows with the Rec. 709 luminance of the colour, with negative channels counted as 0,
  // so a black sample gets softness 0 and the plain clamp too.
  const float softness = luminanceFactor <= 0.0f
                             ? luminanceFactor
                             : (kLumaRec709[0] * std::fmax(c[0], 0.0f) + kLumaRec709[1] * std::fmax(c[1], 0.0f) +
                                kLumaRec709[2] * std::fmax(c[2], 0.0f)) *
                                   luminanceFactor;
  if (softClamp) {
    if (softness > 0.0f) {
      // Softplus lifts negative channels smoothly towards 0; where it would pass the locus maximum
      // the plain clamp takes over.
      for (int i = 0; i < 3; ++i) {
        const float x = c[i];
        // Softplus: x = 0 gives about 0.693 * softness, a strongly negative x tends to 0 and a
        // large x approaches x itself.
        const float s = softness * std::log(1.0f + std::exp(x / softness));
        // This also catches overflow: with softness 0.005 and x = 0.5 the exponential of 100 is
        // infinite in single precision, s <= k fails and x is kept as it is.
        c[i] = (x <= s && s <= k) ? s : std::fmax(x, 0.0f);
      }
    } else {
      for (float& v : c) v = std::fmax(v, 0.0f);
    }
  }
  // Alpha carries the luminous efficiency, taken from its own table and untouched by normalisation
  // and clamping. It is 0 outside 375 to 785 nm.
  c[3] = GPUMath_GetLuminousEfficiency(wavelengthNm);
  if (!linear) {
    for (float& v : c) {
      // The exponent is the constant 1 / 2.2 for every gamma other than 1.0, and it is applied to
      // alpha as well. Exact zeros are skipped and stay 0.
      if (v > 0.0f) v = std::pow(v, 0.45454544f);
    }
  }
  std::memcpy(pOut4, c, sizeof(c));
  return pOut4;
}

float* GPUMath_WavelengthToRGBMetres(float* pOut4, float wavelengthM, GPUCOLORSPACE type, float gamma, bool bNormalize,
                                     bool bSoftClamp, float luminanceFactor) {
  return GPUMath_WavelengthToRGB(pOut4, wavelengthM * 1e9f, type, gamma, bNormalize, bSoftClamp, luminanceFactor);
}

// ---------------------------------------------------------------------------------------------------
// Colour spaces

float* GPUMath_GetColorSpaceToXYZMatrix(float* pOut, GPUCOLORSPACE type) {
  if (!IsColorSpace(type)) return pOut;
  return SetMatrix(pOut, kColorSpaces[type].toXYZ);
}

float* GPUMath_GetXYZToColorSpaceMatrix(float* pOut, GPUCOLORSPACE type) {
  if (!IsColorSpace(type)) return pOut;
  return SetMatrix(pOut, kColorSpaces[type].fromXYZ);
}

float* GPUMath_MakeColorSpaceConversionMatrix(float* pOut, GPUCOLORSPACE source, GPUCOLORSPACE destination) {
  if (pOut == nullptr || !IsColorSpace(source) || !IsColorSpace(destination)) return pOut;
  // Multiplying the rounded table halves would only come close to the identity; for sRGB the first
  // element would be about 0.999999. Returning the constant keeps this case exact.
  if (source == destination) return SetMatrix(pOut, kIdentity3);
  float toXYZ[16], fromXYZ[16];
  Expand(toXYZ, kColorSpaces[source].toXYZ);
  Expand(fromXYZ, kColorSpaces[destination].fromXYZ);
  // The left factor is applied first, so a colour goes from the source to XYZ and then to the
  // destination. No chromatic adaptation is added between the two, so spaces with different white
  // points do not map white to white.
  return GPUMath_MatrixMultiply(pOut, toXYZ, fromXYZ);
}

// Derives the matrix from xy chromaticities. Each primary has a known direction in XYZ but an
// unknown strength; the three strengths are solved so that RGB (1, 1, 1) lands exactly on the
// white point with Y = 1.
float* GPUMath_MakeRGBToXYZMatrix(float* pOut, const float* pRed2, const float* pGreen2, const float* pBlue2,
                                  const float* pWhite2) {
  if (pOut == nullptr || pRed2 == nullptr || pGreen2 == nullptr || pBlue2 == nullptr || pWhite2 == nullptr) {
    return pOut;
  }
  const float* primaries[3] = {pRed2, pGreen2, pBlue2};
  float p[16] = {};
  for (int r = 0; r < 3; ++r) {
    p[4 * r] = primaries[r][0];
    p[4 * r + 1] = primaries[r][1];
    // Chromaticities satisfy x + y + z = 1, which supplies the third coordinate. If the three
    // primaries lie on one line the rows are dependent and the inversion has no result.
    p[4 * r + 2] = 1.0f - primaries[r][0] - primaries[r][1];
  }
  p[15] = 1.0f;
  // The inverse of P keeps P's (0, 0, 0, 1) row, so a zero left in element 15 means that the
  // inversion refused a singular P.
  float inverse[16] = {};
  GPUMath_MatrixInverse(inverse, p);
  const float xw = pWhite2[0];
  const float yw = pWhite2[1];
  // Both tests come before the divisions by yw and before the first write to pOut, so a rejected
  // input keeps the caller's matrix.
  if (inverse[15] == 0.0f || yw == 0.0f) return pOut;

  // The white point scaled to Y = 1. For xy = (0.3127, 0.3290) this is about (0.9505, 1, 1.0891).
  const float white[3] = {xw / yw, 1.0f, (1.0f - xw - yw) / yw};
  float s[3];
  // Solves s x P = white as s = white x inverse(P); s[r] is the strength of primary r.
  for (int c = 0; c < 3; ++c) s[c] = white[0] * inverse[c] + white[1] * inverse[4 + c] + white[2] * inverse[8 + c];
  for (int r = 0; r < 3; ++r) {
    // Scaling a whole row changes the strength of that primary but not its chromaticity. Column 3
    // is 0 in these rows and row 3 is not visited, so the matrix stays a pure 3x3 transform.
    for (int c = 0; c < 4; ++c) p[4 * r + c] *= s[r];
  }
  std::memcpy(pOut, p, sizeof(p));
  return pOut;
}

// ---------------------------------------------------------------------------------------------------
// Fixed matrices

float* GPUMath_GetMatrix_SRGBToXYZ(float* pOut) { return GPUMath_GetColorSpaceToXYZMatrix(pOut, GPUCOLORSPACE_SRGB); }
// The named getters here and below only fix the colour space for the table lookup, so they share
// its null handling and follow any edit of kColorSpaces.
float* GPUMath_GetMatrix_XYZToSRGB(float* pOut) { return GPUMath_GetXYZToColorSpaceMatrix(pOut, GPUCOLORSPACE_SRGB); }
float* GPUMath_GetMatrix_Rec2020ToXYZ(float* pOut) {
  return GPUMath_GetColorSpaceToXYZMatrix(pOut, GPUCOLORSPACE_REC2020);
}
float* GPUMath_GetMatrix_XYZToRec2020(float* pOut) {
  return GPUMath_GetXYZToColorSpaceMatrix(pOut, GPUCOLORSPACE_REC2020);
}
float* GPUMath_GetMatrix_ACESAP0ToXYZ(float* pOut) {
  return GPUMath_GetColorSpaceToXYZMatrix(pOut, GPUCOLORSPACE_ACES_AP0);
}
float* GPUMath_GetMatrix_XYZToACESAP0(float* pOut) {
  return GPUMath_GetXYZToColorSpaceMatrix(pOut, GPUCOLORSPACE_ACES_AP0);
}
float* GPUMath_GetMatrix_ACESAP1ToXYZ(float* pOut) {
  return GPUMath_GetColorSpaceToXYZMatrix(pOut, GPUCOLORSPACE_ACES_AP1);
}
float* GPUMath_GetMatrix_XYZToACESAP1(float* pOut) {
  return GPUMath_GetXYZToColorSpaceMatrix(pOut, GPUCOLORSPACE_ACES_AP1);
}
float* GPUMath_GetMatrix_AdobeRGBToXYZ(float* pOut) {
  return GPUMath_GetColorSpaceToXYZMatrix(pOut, GPUCOLORSPACE_ADOBERGB);
}
float* GPUMath_GetMatrix_XYZToAdobeRGB(float* pOut) {
  return GPUMath_GetXYZToColorSpaceMatrix(pOut, GPUCOLORSPACE_ADOBERGB);
}
float* GPUMath_GetMatrix_WideGamutToXYZ(float* pOut) {
  return GPUMath_GetColorSpaceToXYZMatrix(pOut, GPUCOLORSPACE_WIDEGAMUT);
}
float* GPUMath_GetMatrix_XYZToWideGamut(float* pOut) {
  return GPUMath_GetXYZToColorSpaceMatrix(pOut, GPUCOLORSPACE_WIDEGAMUT);
}
float* GPUMath_GetMatrix_ProPhotoToXYZ(float* pOut) {
  return GPUMath_GetColorSpaceToXYZMatrix(pOut, GPUCOLORSPACE_PROPHOTO);
}
float* GPUMath_GetMatrix_XYZToProPhoto(float* pOut) {
  return GPUMath_GetXYZToColorSpaceMatrix(pOut, GPUCOLORSPACE_PROPHOTO);
}
float* GPUMath_GetMatrix_DCIP3ToXYZ(float* pOut) { return GPUMath_GetColorSpaceToXYZMatrix(pOut, GPUCOLORSPACE_DCIP3); }
float* GPUMath_GetMatrix_XYZToDCIP3(float* pOut) { return GPUMath_GetXYZToColorSpaceMatrix(pOut, GPUCOLORSPACE_DCIP3); }
float* GPUMath_GetMatrix_DisplayP3ToXYZ(float* pOut) {
  return GPUMath_GetColorSpaceToXYZMatrix(pOut, GPUCOLORSPACE_DISPLAYP3);
}
float* GPUMath_GetMatrix_XYZToDisplayP3(float* pOut) {
  return GPUMath_GetXYZToColorSpaceMatrix(pOut, GPUCOLORSPACE_DISPLAYP3);
}
float* GPUMath_GetMatrix_BradfordToXYZ(float* pOut) {
  return GPUMath_GetColorSpaceToXYZMatrix(pOut, GPUCOLORSPACE_BRADFORD);
}
float* GPUMath_GetMatrix_XYZToBradford(float* pOut) {
  return GPUMath_GetXYZToColorSpaceMatrix(pOut, GPUCOLORSPACE_BRADFORD);
}
float* GPUMath_GetMatrix_CIERGBToXYZ(float* pOut) {
  return GPUMath_GetColorSpaceToXYZMatrix(pOut, GPUCOLORSPACE_CIERGB);
}
float* GPUMath_GetMatrix_XYZToCIERGB(float* pOut) {
  return GPUMath_GetXYZToColorSpaceMatrix(pOut, GPUCOLORSPACE_CIERGB);
}

float* GPUMath_GetMatrix_SRGBToCIERGB(float* pOut) {
  // Computed on each call through XYZ. The CIE RGB entry is unnormalised, so sRGB white becomes
  // about (0.149, 0.183, 0.193) instead of (1, 1, 1).
  return GPUMath_MakeColorSpaceConversionMatrix(pOut, GPUCOLORSPACE_SRGB, GPUCOLORSPACE_CIERGB);
}

float* GPUMath_GetMatrix_CIERGBToSRGB(float* pOut) {
  return GPUMath_MakeColorSpaceConversionMatrix(pOut, GPUCOLORSPACE_CIERGB, GPUCOLORSPACE_SRGB);
}

// These luma and chroma matrices have no offset in row 3: chroma comes out signed around 0, and
// the inverse matrices expect it that way. Storage in an unsigned format needs a bias added and
// removed by the caller.
float* GPUMath_GetMatrix_RGBToYUV(float* pOut) { return SetMatrix(pOut, kRGBToYUV); }
float* GPUMath_GetMatrix_YUVToRGB(float* pOut) { return SetMatrix(pOut, kYUVToRGB); }
float* GPUMath_GetMatrix_RGBToYCbCr601(float* pOut) { return SetMatrix(pOut, kRGBToYCbCr601); }
float* GPUMath_GetMatrix_YCbCr601ToRGB(float* pOut) { return SetMatrix(pOut, kYCbCr601ToRGB); }
float* GPUMath_GetMatrix_RGBToYCbCr709(float* pOut) { return SetMatrix(pOut, kRGBToYCbCr709); }
float* GPUMath_GetMatrix_YCbCr709ToRGB(float* pOut) { return SetMatrix(pOut, kYCbCr709ToRGB); }

// ---------------------------------------------------------------------------------------------------
// Colour matrices

float* GPUMath_MakeLuminanceMatrix(float* pOut, bool bRec601) {
  const float* w = bRec601 ? kLumaRec601 : kLumaRec709;
  // Each row repeats one weight, so all three outputs receive the same weighted sum and the result
  // is grey.
  return SetMatrix(pOut, {{w[0], w[0], w[0], w[1], w[1], w[1], w[2], w[2], w[2]}});
}

float* GPUMath_ColorMatrixSaturation(float* pOut, float saturationR, float saturationG, float saturationB,
                                     bool bRec601) {
  const float* w = bRec601 ? kLumaRec601 : kLumaRec709;
  const float s[3] = {saturationR, saturationG, saturationB};
  Matrix3 m;
  for (int r = 0; r < 3; ++r) {
    // Output c is s[c] * in[c] plus the sum of w[r] * (1 - s[r]) * in[r]. All ones give the
    // identity and all zeros the luminance matrix, and the weighted luminance is kept for any s.
    // With s = 0.5 and Rec. 709 weights, red becomes (0.6063, 0.1063, 0.1063). Greys stay grey
    // only when the three saturations are equal.
    for (int c = 0; c < 3; ++c) m.m[3 * r + c] = r == c ? (1.0f - w[r]) * s[r] + w[r] : w[r] * (1.0f - s[r]);
  }
  return SetMatrix(pOut, m);
}

float* GPUMath_MakeUniformContrastMatrix(float* pOut, float contrast) {
  return GPUMath_MakeContrastMatrix(pOut, contrast, contrast, contrast);
}

float* GPUMath_MakeContrastMatrix(float* pOut, float contrastR, float contrastG, float contrastB) {
  if (pOut == nullptr) return pOut;
  // Expand also clears row 3, so the offsets have to be written after it.
  Expand(pOut, {{contrastR, 0, 0, 0, contrastG, 0, 0, 0, contrastB}});
  // Makes 0.5 the fixed point: with contrast 2 the offset is -0.5, so 0.75 becomes 1.0 and 0.25
  // becomes 0. The offset only takes effect when the colour is transformed with w = 1.
  pOut[12] = (1.0f - contrastR) / 2.0f;
  pOut[13] = (1.0f - contrastG) / 2.0f;
  pOut[14] = (1.0f - contrastB) / 2.0f;
  return pOut;
}

float* GPUMath_ColorMatrixHueRotation(float* pOut, float angle, bool bPreserveLuminance) {
  if (pOut == nullptr) return pOut;
  if (!bPreserveLuminance) {
    static constexpr float kGreyAxis[3] = {1.0f, 1.0f, 1.0f};
    // Turning about the grey diagonal leaves greys alone and keeps r + g + b, but not the
    // perceived luminance. The axis need not have unit length, as the called function normalises
    // it.
    return GPUMath_MatrixRotationAxis(pOut, kGreyAxis, &angle);
  }
  // In the matrix below the constants of each column sum to 1 and its cosine and sine factors sum
  // to 0, so greys are unchanged at any angle, and angle 0 gives the identity up to rounding.
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  // Rows by input channel; each column weighs the three inputs so that 0.213 r + 0.715 g + 0.072 b stays.
  // clang-format off
  return SetMatrix(pOut, {{
      0.213f + 0.787f * c - 0.213f * s, 0.213f - 0.213f * c + 0.143f * s, 0.213f - 0.213f * c - 0.787f * s,
      0.715f - 0.715f * c - 0.715f * s, 0.715f + 0.285f * c + 0.140f * s, 0.715f - 0.715f * c + 0.715f * s,
      0.072f - 0.072f * c + 0.928f * s, 0.072f - 0.072f * c - 0.283f * s, 0.072f + 0.928f * c + 0.072f * s,
  }});
  // clang-format on
}

float* GPUMath_MakeTintMatrix(float* pOut, float tintR, float tintG, float tintB, float amount) {
  if (pOut == nullptr) return pOut;
  // An amount of exactly 0 keeps the diagonal at an exact 1, so the matrix is a pure offset.
  const auto keep = [amount](float tint) { return amount == 0.0f ? 1.0f : 1.0f - tint * amount; };
  // Each channel becomes in * (1 - tint * amount) + tint. With amount 1 this is a screen blend:
  // tint 0.2 takes 0.5 to 0.4 + 0.2 = 0.6 and leaves 1 at 1.
  Expand(pOut, {{keep(tintR), 0, 0, 0, keep(tintG), 0, 0, 0, keep(tintB)}});
  pOut[12] = tintR;
  pOut[13] = tintG;
  pOut[14] = tintB;
  return pOut;
}

// Finds the tint colour by rotating pure red to the wanted hue, adjusting its saturation and
// scaling it, then passes it to GPUMath_MakeTintMatrix.
float* GPUMath_MakeHueTintMatrix(float* pOut, float angle, float saturation, float scale, float amount) {
  if (pOut == nullptr) return pOut;
  float hue[16], sat[16];
  GPUMath_ColorMatrixHueRotation(hue, angle, true);
  GPUMath_ColorMatrixSaturation(sat, saturation, saturation, saturation, false);
  static constexpr float kRed[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  float tint[4];
  // The rotated colour is not clamped and may be negative: at half a turn red becomes about
  // (-0.574, 0.426, 0.426), so the final offset lowers the red channel.
  GPUMath_Vec4Transform(tint, kRed, hue);
  // Works in place, which GPUMath_Vec4Transform permits. The hue step comes first, so saturation
  // acts on the rotated colour.
  GPUMath_Vec4Transform(tint, tint, sat);
  return GPUMath_MakeTintMatrix(pOut, tint[0] * scale, tint[1] * scale, tint[2] * scale, amount);
}

// ---------------------------------------------------------------------------------------------------
// Lens model

double* GPUMath_DefaultLensRayModel(double* pOut2, float /*lensValue*/, double apertureCoordinate, int32_t channel,
                                    double /*dispersion*/, const void* pLensDescription) {
  // An invalid channel leaves the output untouched, whereas a missing lens description below
  // yields (0, 0).
  if (pOut2 == nullptr || channel < 0 || channel > 3) return pOut2;
  pOut2[0] = 0.0;
  pOut2[1] = 0.0;
  if (pLensDescription == nullptr) return pOut2;

  // Layout: a flag word, then A[4], B[4], C[4], E[11][4] and D[11][4].
  const float* desc = static_cast<const float*>(pLensDescription);
  uint32_t flagBits;
  // Copies the bits of the first word, because reading a float object through an integer pointer
  // would break the aliasing rules.
  std::memcpy(&flagBits, desc, sizeof(flagBits));
  // Only the low byte counts, so a flag word of 0x100 reads as false.
  const bool toAxial = (flagBits & 0xFFu) != 0;
  // Channel 3 shares the coefficients of channel 0, as the tables have no fourth colour of their
  // own in use.
  const int c = channel == 3 ? 0 : channel;
  const double a = desc[1 + c];
  const double b = desc[5 + c];
  const double cc = desc[9 + c];
  const float* e = desc + 13;
  // Offset 57 follows from the layout: 1 + 3 * 4 = 13 floats precede E, and E takes 11 * 4 = 44.
  // The description must therefore hold 101 floats.
  const float* d = desc + 57;

  double sum = 0.0;
  for (int n = 0; n <= 10; ++n) {
    const double dn = d[4 * n + c];
    // Skipping unused orders also keeps their E values out of the sum, whatever they contain.
    if (dn == 0.0) continue;
    const double base = cc * static_cast<double>(e[4 * n + c]) * apertureCoordinate;
    // Order n adds A * B * D[n] * (C * E[n] * aperture)^n, with B left out of the constant term.
    // For A = 2, B = 3, C = 1, E = 1, aperture 0.5, D[0] = 1 and D[2] = 4 the sum is 2 + 0.25 * 2
    // * 3 * 4 = 8.
    sum += std::pow(base, n) * a * (n >= 1 ? b : 1.0) * dn;
  }
  // Just one component receives the sum; the other keeps the 0 written at the start.
  pOut2[toAxial ? 0 : 1] = sum;
  return pOut2;
}

}  // namespace PPFX
