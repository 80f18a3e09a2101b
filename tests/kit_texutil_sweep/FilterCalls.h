// The texture utility's filters over render textures, one call each (a second for the filters that
// take a circle-of-confusion image), for the argument sweep and for the door oracles of
// tests/kit_doors.
#pragma once

#include <functional>
#include <vector>

#include "SweepArgs.h"
#include "TexUtilTargetFixture.h"

namespace sweep::filter {

// Holds a table pairing a label with a lambda that makes one complete, ordinary call to a texture
// utility filter. Each lambda draws its textures, numbers and arrays from the shared Args object
// by name, with a base value for the numbers and arrays, so a caller can run the same row again
// with one argument replaced. The lambda hands the filter's HRESULT back unchanged and judges
// nothing itself; deciding whether a refusal or a success was proper is left to the caller.
// Arguments written as plain literals bypass Args and stay the same in every run.
struct Filter {
  // Points at a string literal, so it outlives any copy of the row. Labels keep to letters, digits
  // and underscores, which GoogleTest requires of a parameterised test name, and must stay unique
  // if used as one.
  const char* name;
  // Args comes by reference because its state has to carry over between calls: a caller selects a
  // variant on it, then invokes the row. C++ leaves the evaluation order of function arguments
  // unspecified, so the a.X(...) calls inside a row may not run in written order; tell arguments
  // apart by their name strings, not by position.
  std::function<HRESULT(PPFX::CTextureUtil*, Args&)> call;
};

// These are macros because a bare braced list has no type of its own and must be written in place
// as the argument. They are undefined again at the end of the header so that such short names do
// not reach the files that include it.
#define WHITE4 {1.0f, 1.0f, 1.0f, 1.0f}
// One sigma per component, all equal, shared by the Gaussian rows except GaussianBlurFilter, which
// writes out its own.
#define SIGMA4 {1.5f, 1.5f, 1.5f, 1.5f}
// The hexagon's seven taps (the centre, then every 60 degrees), repeated through the builder's
// array, so that any tap count the filter takes reads the caller's memory.
#define HEXAGON7                                                                                            \
  {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, -0.866f, 0.5f, 0.0f, 0.0f, -0.866f, -0.5f, 0.0f, 0.0f, \
   0.0f, -1.0f, 0.0f, 0.0f, 0.866f, -0.5f, 0.0f, 0.0f, 0.866f, 0.5f, 0.0f, 0.0f}
// Expands to two arguments, width then height, and works only where the Args parameter is called
// a. SIZE is also a Windows struct name, so keep the includes above this definition and the #undef
// below the last row.
#define SIZE a.U("width", 0), a.U("height", 0)
// A CoC vector that takes the CoC image as it is, held between 0 and 1.
#define COC4 {1.0f, 0.0f, 0.0f, 1.0f}

// Being inline, the function has one static table for the whole program, however many source files
// include the header. Callers get a reference to it, so an index or a row reference stays valid
// until static destruction.
inline const std::vector<Filter>& Filters() {
  using namespace PPFX;
  // Built on the first call, and later calls reuse it. Rows refer to the utility and Args only
  // through their parameters and capture nothing, so the table can be built before any device or
  // texture exists.
  static const std::vector<Filter> filters = {
      {"SeparableFilter",
       [](CTextureUtil* u, Args& a) {
         // The weight list names one value while n asks for 5, so the row relies on P to supply
         // the remaining entries. The two bools are literals: to have the other setting tried as
         // well, add a row with a label of its own.
         return u->SeparableFilter(a.R("source"), a.R("temporary"), a.R("destination"), a.I("n", 5),
                                   a.P("weights", {1.0f}), true, a.F("scale", 1.0f), a.U("pair", 0),
                                   a.P("colour4", WHITE4), false, SIZE);
       }},
      {"DirectionalFilter",
       [](CTextureUtil* u, Args& a) {
         // The two nullptrs fill the places of the CoC texture and its vector, so this row runs
         // the filter without them; the row labelled with the _Coc suffix fills both.
         return u->DirectionalFilter(a.R("source"), a.R("temporary"), a.R("destination"), a.I("n", 5),
                                     a.F("angle", 0.5f), a.P("weights", {1.0f}), true, a.F("length", 4.0f),
                                     a.F("scale", 1.0f), a.U("pair", 0), a.P("colour4", WHITE4), nullptr, nullptr,
                                     false, SIZE);
       }},
      {"DirectionalFilterUniform",
       [](CTextureUtil* u, Args& a) {
         // Takes the same arguments as DirectionalFilter, less the weight array and the bool that
         // follows it.
         return u->DirectionalFilterUniform(a.R("source"), a.R("temporary"), a.R("destination"), a.I("n", 5),
                                            a.F("angle", 0.5f), a.F("length", 4.0f), a.F("scale", 1.0f),
                                            a.U("pair", 0), a.P("colour4", WHITE4), nullptr, nullptr, false, SIZE);
       }},
      {"DirectionalFilterCoc",
       [](CTextureUtil* u, Args& a) {
         // Here Coc is part of the member's own name, not the suffix that marks a second row. The
         // CoC texture is still null in this row, and a count and a gain replace the tap number,
         // length and scale.
         return u->DirectionalFilterCoc(a.R("source"), a.R("temporary"), a.R("destination"), a.I("count", 2),
                                        a.F("angle", 0.5f), a.F("gain", 1.0f), a.U("pair", 0),
                                        a.P("colour4", WHITE4), nullptr, nullptr, false, SIZE);
       }},
      // The same filters with a circle-of-confusion texture and its vector (scale, offset, and the
      // bounds the factor is held between), which turn their passes into CoC-weighted taps.
      {"DirectionalFilter_Coc",
       [](CTextureUtil* u, Args& a) {
         // Differs from the plain DirectionalFilter row only in the last two pointers, now coc and
         // coc4. With COC4 a CoC value of 0.3 becomes 0.3 * 1 + 0 = 0.3, already within 0 to 1.
         // Keep the other base values equal in both rows, so that a difference between them comes
         // from the CoC input.
         return u->DirectionalFilter(a.R("source"), a.R("temporary"), a.R("destination"), a.I("n", 5),
                                     a.F("angle", 0.5f), a.P("weights", {1.0f}), true, a.F("length", 4.0f),
                                     a.F("scale", 1.0f), a.U("pair", 0), a.P("colour4", WHITE4), a.R("coc"),
                                     a.P("coc4", COC4), false, SIZE);
       }},
      {"DirectionalFilterUniform_Coc",
       [](CTextureUtil* u, Args& a) {
         // Mirrors the plain DirectionalFilterUniform row, with coc and coc4 in place of the
         // nulls.
         return u->DirectionalFilterUniform(a.R("source"), a.R("temporary"), a.R("destination"), a.I("n", 5),
                                            a.F("angle", 0.5f), a.F("length", 4.0f), a.F("scale", 1.0f), a.U("pair", 0),
                                            a.P("colour4", WHITE4), a.R("coc"), a.P("coc4", COC4), false, SIZE);
       }},
      {"DirectionalFilterCoc_Coc",
       [](CTextureUtil* u, Args& a) {
         // The label joins the member name DirectionalFilterCoc to the _Coc suffix, so code that
         // maps labels back to members must strip only the last part.
         return u->DirectionalFilterCoc(a.R("source"), a.R("temporary"), a.R("destination"), a.I("count", 2),
                                        a.F("angle", 0.5f), a.F("gain", 1.0f), a.U("pair", 0), a.P("colour4", WHITE4),
                                        a.R("coc"), a.P("coc4", COC4), false, SIZE);
       }},
      {"KernelFilter3x3",
       [](CTextureUtil* u, Args& a) {
         // Takes no temporary texture, only a source and a destination. As with the weights above,
         // the kernel list gives a single value and P has to supply all nine.
         return u->KernelFilter3x3(a.R("source"), a.R("destination"), a.P("kernel9", {1.0f}), true, a.U("pair", 0),
                                   a.P("colour4", WHITE4), false, false, SIZE);
       }},
      {"BilinearBoxFilter",
       [](CTextureUtil* u, Args& a) {
         // The radius comes after colour4 here, not beside the scale. Both are floats, so swapping
         // them would still compile and would attach the wrong name to a finding.
         return u->BilinearBoxFilter(a.R("source"), a.R("destination"), a.F("scale", 1.0f), a.U("pair", 0),
                                     a.P("colour4", WHITE4), a.F("radius", 1.0f), false, false, SIZE);
       }},
      {"DiscFilter",
       [](CTextureUtil* u, Args& a) {
         // The diameter is an argument here and can be varied; the numbered disc filters below
         // have no such parameter.
         return u->DiscFilter(a.R("source"), a.R("destination"), a.I("diameter", 5), a.F("scale", 1.0f),
                              a.U("pair", 0), a.P("colour4", WHITE4), false, false, SIZE);
       }},
      {"DiscFilter3",
       [](CTextureUtil* u, Args& a) {
         return u->DiscFilter3(a.R("source"), a.R("destination"), a.F("scale", 1.0f), a.U("pair", 0),
                               a.P("colour4", WHITE4), false, false, SIZE);
       }},
      {"DiscFilter5",
       [](CTextureUtil* u, Args& a) {
         return u->DiscFilter5(a.R("source"), a.R("destination"), a.F("scale", 1.0f), a.U("pair", 0),
                               a.P("colour4", WHITE4), false, false, SIZE);
       }},
      {"DiscFilter9",
       [](CTextureUtil* u, Args& a) {
         return u->DiscFilter9(a.R("source"), a.R("destination"), a.F("scale", 1.0f), a.U("pair", 0),
                               a.P("colour4", WHITE4), false, false, SIZE);
       }},
      {"DiscFilter15",
       [](CTextureUtil* u, Args& a) {
         // Has one more bool, between scale and pair, than the smaller numbered disc filters. A
         // bool converts silently to an integer, so check the argument positions when copying a
         // row.
         return u->DiscFilter15(a.R("source"), a.R("destination"), a.F("scale", 1.0f), true, a.U("pair", 0),
                                a.P("colour4", WHITE4), false, false, SIZE);
       }},
      {"DiscFilterLarge",
       [](CTextureUtil* u, Args& a) {
         // Both work textures stand between source and destination, and they have separate names
         // so that either can be replaced on its own.
         return u->DiscFilterLarge(a.R("source"), a.R("workA"), a.R("workB"), a.R("destination"), a.F("scale", 1.0f),
                                   true, a.U("pair", 0), a.P("colour4", WHITE4), false, false, SIZE);
       }},
      {"GaussianFilterMax29x29_2Pass",
       [](CTextureUtil* u, Args& a) {
         // The cutoff goes through Args here and in GaussianFilter, so these two rows can try
         // degenerate cutoffs.
         return u->GaussianFilterMax29x29_2Pass(a.R("source"), a.R("temporary"), a.R("destination"),
                                                a.P("sigma4", SIGMA4), a.F("scale", 1.0f), a.F("cutoff", 0.01f),
                                                a.U("pair", 0), a.P("colour4", WHITE4), false, false, false, SIZE);
       }},
      {"GaussianFilter",
       [](CTextureUtil* u, Args& a) {
         return u->GaussianFilter(a.R("source"), a.R("temporary"), a.R("destination"), a.P("sigma4", SIGMA4),
                                  a.F("scale", 1.0f), a.F("cutoff", 0.01f), a.U("pair", 0), a.P("colour4", WHITE4),
                                  false, false, false, SIZE);
       }},
      {"GaussianFilter3x3",
       [](CTextureUtil* u, Args& a) {
         return u->GaussianFilter3x3(a.R("source"), a.R("destination"), a.P("sigma4", SIGMA4), a.F("scale", 1.0f),
                                     a.U("pair", 0), a.P("colour4", WHITE4), false, false, false, SIZE);
       }},
      {"GaussianFilter5x5",
       [](CTextureUtil* u, Args& a) {
         return u->GaussianFilter5x5(a.R("source"), a.R("destination"), a.P("sigma4", SIGMA4), a.F("scale", 1.0f),
                                     a.U("pair", 0), a.P("colour4", WHITE4), false, false, false, SIZE);
       }},
      {"GaussianFilterRadius1_2Pass",
       [](CTextureUtil* u, Args& a) {
         // The literal 0.0f stands where GaussianFilter passes its cutoff. Since it does not come
         // from Args, no variant replaces it, here or in the radius 3 and radius 5 rows.
         return u->GaussianFilterRadius1_2Pass(a.R("source"), a.R("temporary"), a.R("destination"),
                                               a.P("sigma4", SIGMA4), a.F("scale", 1.0f), 0.0f, a.U("pair", 0),
                                               a.P("colour4", WHITE4), false, false, false, SIZE);
       }},
      {"GaussianFilterRadius3_2Pass",
       [](CTextureUtil* u, Args& a) {
         return u->GaussianFilterRadius3_2Pass(a.R("source"), a.R("temporary"), a.R("destination"),
                                               a.P("sigma4", SIGMA4), a.F("scale", 1.0f), 0.0f, a.U("pair", 0),
                                               a.P("colour4", WHITE4), false, false, false, SIZE);
       }},
      {"GaussianFilterRadius5_2Pass",
       [](CTextureUtil* u, Args& a) {
         return u->GaussianFilterRadius5_2Pass(a.R("source"), a.R("temporary"), a.R("destination"),
                                               a.P("sigma4", SIGMA4), a.F("scale", 1.0f), 0.0f, a.U("pair", 0),
                                               a.P("colour4", WHITE4), false, false, false, SIZE);
       }},
      {"IteratedPatternFilter",
       [](CTextureUtil* u, Args& a) {
         // The destination comes second, before the temporaries, whereas the directional filters
         // put it after them. All are CRenderTexture pointers, so the compiler would not catch a
         // swap. The tap count of 7 matches HEXAGON7: 7 taps of four floats make its 28 values.
         return u->IteratedPatternFilter(a.R("source"), a.R("destination"), a.R("temporaryA"), a.R("temporaryB"),
                                         a.I("tapCount", 7), a.P("taps4", HEXAGON7), a.I("iterations", 3),
                                         a.F("angle", 0.5f), a.F("gain", 1.0f), a.F("radius", 1.0f),
                                         a.F("growth", 2.0f), a.F("centreLast", 1.0f), a.F("centreOther", 2.0f),
                                         a.U("pair", 0), a.P("colour4", WHITE4), nullptr, nullptr, false, SIZE);
       }},
      {"HexagonalFilter",
       [](CTextureUtil* u, Args& a) {
         // Takes no tap count, tap array, growth or centreOther, unlike IteratedPatternFilter; the
         // base values they share are equal.
         return u->HexagonalFilter(a.R("source"), a.R("destination"), a.R("temporaryA"), a.R("temporaryB"),
                                   a.I("iterations", 3), a.F("angle", 0.5f), a.F("gain", 1.0f), a.F("radius", 1.0f),
                                   a.F("centreLast", 1.0f), a.U("pair", 0), a.P("colour4", WHITE4), nullptr, nullptr,
                                   false, SIZE);
       }},
      {"IteratedPatternFilter_Coc",
       [](CTextureUtil* u, Args& a) {
         return u->IteratedPatternFilter(
             a.R("source"), a.R("destination"), a.R("temporaryA"), a.R("temporaryB"), a.I("tapCount", 7),
             a.P("taps4", HEXAGON7), a.I("iterations", 3), a.F("angle", 0.5f), a.F("gain", 1.0f), a.F("radius", 1.0f),
             a.F("growth", 2.0f), a.F("centreLast", 1.0f), a.F("centreOther", 2.0f), a.U("pair", 0),
             a.P("colour4", WHITE4), a.R("coc"), a.P("coc4", COC4), false, SIZE);
       }},
      {"HexagonalFilter_Coc",
       [](CTextureUtil* u, Args& a) {
         return u->HexagonalFilter(a.R("source"), a.R("destination"), a.R("temporaryA"), a.R("temporaryB"),
                                   a.I("iterations", 3), a.F("angle", 0.5f), a.F("gain", 1.0f), a.F("radius", 1.0f),
                                   a.F("centreLast", 1.0f), a.U("pair", 0), a.P("colour4", WHITE4), a.R("coc"),
                                   a.P("coc4", COC4), false, SIZE);
       }},
      {"GaussianBlurFilter",
       [](CTextureUtil* u, Args& a) {
         // Room for the most levels the filter takes (16), so that a count past them is the
         // filter's to refuse.
         CRenderTexture* pyramid[32];
         // All 32 entries are filled although the base call asks for 2 levels, because the count
         // can be varied separately from the array. An entry left unset would be an indeterminate
         // pointer, and a call with a larger count could read it.
         for (int i = 0; i < 32; ++i) pyramid[i] = a.Named("pyramid" + std::to_string(i));
         // Sigma is 6 here, above the threshold of 2, while the 1.5 of SIGMA4 would fall below it.
         // The pyramid array lives on this lambda's stack, so its address is good only until the
         // call returns. It is passed directly, so a null array is not among the variants.
         return u->GaussianBlurFilter(a.R("source"), a.R("temporary"), a.R("levelZero"), a.R("destination"),
                                      a.P("sigma4", {6.0f, 6.0f, 6.0f, 6.0f}), a.F("scale", 1.0f), a.F("cutoff", 0.01f),
                                      a.U("pair", 0), a.P("colour4", WHITE4), a.I("levels", 2), pyramid,
                                      a.F("threshold", 2.0f), a.I("levelStep", 2), false, false, false, SIZE);
       }},
      {"HexagonalBokehFilter",
       [](CTextureUtil* u, Args& a) {
         // Exactly four work textures, each with its own name. The array is passed as it stands,
         // so the entries come from Args but the array pointer itself is never null.
         CRenderTexture* const work[4] = {a.Named("work0"), a.Named("work1"), a.Named("work2"), a.Named("work3")};
         return u->HexagonalBokehFilter(a.R("source"), a.R("destination"), work, a.I("count", 9), a.F("angle", 0.5f),
                                        a.F("gain", 1.0f), a.F("radius", 2.0f), a.U("pair", 0),
                                        a.P("colour4", WHITE4), nullptr, nullptr, false, SIZE);
       }},
      {"HexagonalBokehFilter_Coc",
       [](CTextureUtil* u, Args& a) {
         // The array is built again because each lambda needs its own local; keep it and the base
         // values in step with the plain row above.
         CRenderTexture* const work[4] = {a.Named("work0"), a.Named("work1"), a.Named("work2"), a.Named("work3")};
         return u->HexagonalBokehFilter(a.R("source"), a.R("destination"), work, a.I("count", 9), a.F("angle", 0.5f),
                                        a.F("gain", 1.0f), a.F("radius", 2.0f), a.U("pair", 0), a.P("colour4", WHITE4),
                                        a.R("coc"), a.P("coc4", COC4), false, SIZE);
       }},
  };
  // Rows keep their written order, so an index taken from one call names the same filter in the
  // next.
  return filters;
}

#undef SIZE
#undef COC4
#undef WHITE4
#undef SIGMA4
#undef HEXAGON7

}  // namespace sweep::filter
