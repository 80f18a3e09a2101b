// The argument sweep of the texture utility's CPU texel generators (the pictures the kit builds on
// the CPU and uploads: fades, rings, apertures). A generator cannot refuse: for every texel of a
// small image, and for degenerate texel sizes and parameters (0, negative, 1, NaN, the infinities,
// the largest float, a tiny value; blade counts below three and huge), every value it writes must
// be finite. One table of generators, each with its parameter variants, drives the sweep.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GPUTextureUtil.h"

namespace generator_sweep_test {

using namespace PPFX;

namespace {

const std::vector<float>& Degenerate() {
  static const std::vector<float> v = {0.0f, -1.0f, 1.0f, 1e-30f, NAN, INFINITY, -INFINITY, FLT_MAX, -FLT_MAX};
  return v;
}

// A generator's call for one parameter variant: fills out4 at uv for the texel size.
using Call = std::function<void(float* out4, const float* uv2, const float* texel2)>;

struct Generator {
  const char* name;
  // The base call first, then one call per degenerate parameter value.
  std::vector<std::pair<std::string, Call>> variants;
};

std::string Text(float v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

std::vector<Generator> Generators() {
  std::vector<Generator> list;
  const auto scalar = [](const char* name, GPUTexUtilFillFunction fill, float base) {
    Generator g{name, {}};
    std::vector<float> values = {base};
    values.insert(values.end(), Degenerate().begin(), Degenerate().end());
    for (float v : values) {
      g.variants.push_back({"parameter " + Text(v), [fill, v](float* out4, const float* uv2, const float* texel2) {
                              float p = v;
                              fill(out4, uv2, texel2, &p);
                            }});
    }
    return g;
  };
  list.push_back(scalar("RadiusFade", &GPUTexUtil_FillRadiusFade, 0.5f));
  list.push_back(scalar("RadiusGaussianFade", &GPUTexUtil_FillRadiusGaussianFade, 2.0f));
  {
    Generator g{"CosineRing", {}};
    const float base[2] = {3.0f, 0.5f};
    for (int slot = -1; slot < 2; ++slot) {
      for (size_t k = 0; k < (slot < 0 ? 1 : Degenerate().size()); ++k) {
        float p[2] = {base[0], base[1]};
        if (slot >= 0) p[slot] = Degenerate()[k];
        g.variants.push_back({slot < 0 ? "base" : (slot == 0 ? "frequency " : "amplitude ") + Text(p[slot]),
                              [p](float* out4, const float* uv2, const float* texel2) {
                                float q[2] = {p[0], p[1]};
                                GPUTexUtil_FillCosineRing(out4, uv2, texel2, q);
                              }});
      }
    }
    list.push_back(g);
  }
  {
    Generator g{"PolygonAperture", {}};
    const POLYGONAPERTURE_PARAM base{6, 0.3f, 0.5f, 0.5f, 0.5f, 0.0f};
    g.variants.push_back({"base", [base](float* out4, const float* uv2, const float* texel2) {
                            POLYGONAPERTURE_PARAM p = base;
                            GPUTexUtil_FillPolygonAperture(out4, uv2, texel2, &p);
                          }});
    for (int32_t blades : {INT32_MIN, -1, 0, 1, 2, 3, 1000, INT32_MAX}) {
      g.variants.push_back(
          {"blades " + std::to_string(blades), [base, blades](float* out4, const float* uv2, const float* texel2) {
             POLYGONAPERTURE_PARAM p = base;
             p.nBlades = blades;
             GPUTexUtil_FillPolygonAperture(out4, uv2, texel2, &p);
           }});
    }
    static const char* const kFields[4] = {"rotation", "roundness", "curvature", "lobe split"};
    for (int field = 0; field < 4; ++field) {
      for (float v : Degenerate()) {
        g.variants.push_back({std::string(kFields[field]) + " " + Text(v),
                              [base, field, v](float* out4, const float* uv2, const float* texel2) {
                                POLYGONAPERTURE_PARAM p = base;
                                float* fields[4] = {&p.fRotation, &p.fRoundness, &p.fCurvature, &p.fLobeSplit};
                                *fields[field] = v;
                                GPUTexUtil_FillPolygonAperture(out4, uv2, texel2, &p);
                              }});
      }
    }
    list.push_back(g);
  }
  return list;
}

class GeneratorSweep : public testing::TestWithParam<size_t> {};

TEST_P(GeneratorSweep, WritesFiniteValuesFromAnyArguments) {
  const Generator g = Generators()[GetParam()];
  // The texel sizes of a 9 x 9 image, then degenerate ones; the coordinates walk nine texel
  // centres of the normal size whatever the texel size (a degenerate size has no centres of its own).
  std::vector<float> texels = {1.0f / 9.0f};
  texels.insert(texels.end(), Degenerate().begin(), Degenerate().end());
  std::vector<std::string> findings;
  for (const auto& [what, call] : g.variants) {
    for (float texel : texels) {
      bool found = false;
      for (int j = 0; j < 9 && !found; ++j) {
        for (int i = 0; i < 9 && !found; ++i) {
          const float uv[2] = {(static_cast<float>(i) + 0.5f) / 9.0f, (static_cast<float>(j) + 0.5f) / 9.0f};
          const float size[2] = {texel, texel};
          float out[4] = {0.0f, 0.0f, 0.0f, 0.0f};
          call(out, uv, size);
          for (float v : out) found = found || !std::isfinite(v);
          if (found) {
            findings.push_back(what + ", texel " + Text(texel) + ": texel (" + std::to_string(i) + ", " +
                               std::to_string(j) + ") is not finite");
          }
        }
      }
    }
  }
  std::ostringstream list;
  for (const std::string& f : findings) list << "\n  " << g.name << " " << f;
  EXPECT_TRUE(findings.empty()) << findings.size() << " findings:" << list.str();
}

INSTANTIATE_TEST_SUITE_P(Generators, GeneratorSweep, testing::Range<size_t>(0, Generators().size()),
                         [](const testing::TestParamInfo<size_t>& param) {
                           return std::string(Generators()[param.param].name);
                         });

}  // namespace

}  // namespace generator_sweep_test
