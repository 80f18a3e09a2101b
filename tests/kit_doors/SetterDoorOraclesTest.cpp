// The degenerate-values oracle over the texture utility's members that upload constants for later
// passes rather than drawing: every argument at every degenerate value of its kind. The member
// refuses and leaves the constants it writes as they were, or uploads only finite values.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DoorOracles.h"
#include "HeaderDoors.h"

namespace setter_door_oracles_test {

using sweep::Args;

namespace {

// Sweeps degenerate arguments through setters that upload shader constants and checks the
// constants afterwards. A table pairs each setter with a callable and the names of the constants
// to watch, and the parameterized test takes one table row at a time. The callable fetches its
// arguments through Args, so the test can swap one argument for a degenerate value while the
// others keep their defaults. A first call with defaults must come before the sweep, because the
// argument slots are read after it.
struct Setter {
  const char* name;
  std::function<HRESULT(PPFX::CTextureUtil*, Args&)> call;
  // Order matters: the finding text maps a flat float index back to a name in this list. A
  // constant left out is not checked for this row.
  std::vector<const char*> constants;  // the vector constants the member writes
};

const std::vector<Setter>& Setters() {
  static const std::vector<Setter> setters = {
      {"SetHDRFormatFactor",
       [](PPFX::CTextureUtil* u, Args& a) { return u->SetHDRFormatFactor(a.F("range", 64.0f), a.F("scale", 1.0f)); },
       {"fParam_HDRFormatFactor_LOGRGB", "fParam_HDRFormatFactor_RGBALUM", "fParam_HDRFormatFactor_REINHARDRGB"}},
      {"SetVignetteSimulateParameters",
       [](PPFX::CTextureUtil* u, Args& a) {
         return u->SetVignetteSimulateParameters(a.F("power", 4.0f), a.F("centre", 0.5f), a.F("halfWidth", 0.25f),
                                                 a.F("value", 0.5f));
       },
       {"fParam_VignetteSimulate"}},
      {"SetDepthOfFieldFactorScaleOffset",
       [](PPFX::CTextureUtil* u, Args& a) { return u->SetDepthOfFieldFactorScaleOffset(a.F("x", 0.5f)); },
       {"fParam_DepthOfFieldFactorScaleOffset"}},
      // Each family of curves the member folds the type into: the Reinhard-like (2), the
      // logarithmic (6), the sensitometric (10) and the rational (14).
      {"SetTonemapCurveParameters (2)",
       [](PPFX::CTextureUtil* u, Args& a) {
         // The type is a literal, not fetched through Args, so the sweep never varies it and every
         // variant stays on this curve.
         return u->SetTonemapCurveParameters(2, a.F("white", 4.0f), a.F("scale", 1.0f), a.P("curveData", {0.5f}));
       },
       {"fParam_TonemapMaxMappingLuminance", "fParam_HDRFormatFactor_LOGRGB"}},
      {"SetTonemapCurveParameters (6)",
       [](PPFX::CTextureUtil* u, Args& a) {
         return u->SetTonemapCurveParameters(6, a.F("white", 4.0f), a.F("scale", 1.0f), a.P("curveData", {0.5f}));
       },
       {"fParam_TonemapMaxMappingLuminance", "fParam_HDRFormatFactor_LOGRGB"}},
      {"SetTonemapCurveParameters (10)",
       [](PPFX::CTextureUtil* u, Args& a) {
         return u->SetTonemapCurveParameters(10, a.F("white", 4.0f), a.F("scale", 1.0f), a.P("curveData", {0.5f}));
       },
       {"fParam_TonemapMaxMappingLuminance"}},
      {"SetTonemapCurveParameters (14)",
       [](PPFX::CTextureUtil* u, Args& a) {
         return u->SetTonemapCurveParameters(14, a.F("white", 4.0f), a.F("scale", 1.0f), a.P("curveData", {0.5f}));
       },
       {"fParam_TonemapMaxMappingLuminance", "fParam_HDRFormatFactor_LOGRGB"}},
      {"SetTonemapCurveParameters (any type)",
       [](PPFX::CTextureUtil* u, Args& a) {
         // Only the type goes through Args here, so it is the sole slot of this row; the white,
         // scale and null curve data stay fixed.
         return u->SetTonemapCurveParameters(a.I("curve", 2), 4.0f, 1.0f, nullptr);
       },
       {"fParam_TonemapMaxMappingLuminance", "fParam_HDRFormatFactor_LOGRGB"}},
  };
  // The function-local static is built on first use, so the table is ready when the suite is
  // instantiated during static initialization.
  return setters;
}

struct SetterDoorOracles : doors::DoorOracleTest, testing::WithParamInterface<size_t> {
  SetterDoorOracles() : DoorOracleTest("setter doors") {}

  // Joins the values of the row's constants in table order, so that one comparison covers them
  // all.
  std::vector<float> Constants(const Setter& setter) {
    std::vector<float> all;
    for (const char* name : setter.constants) {
      const std::vector<float> v = Vectors(name, 1);
      all.insert(all.end(), v.begin(), v.end());
    }
    return all;
  }
};

TEST_P(SetterDoorOracles, DegenerateArgumentsRefuseWithTheConstantsKeptOrUploadFiniteOnes) {
  const Setter& setter = Setters()[GetParam()];
  Args args(nullptr, nullptr, nullptr);
  // Slot -1 selects no argument, so every one takes its default.
  args.Begin(-1, 0);
  ASSERT_GE(setter.call(util, args), 0) << setter.name << ": the base call uploads";
  std::vector<std::string> findings;
  for (size_t slot = 0; slot < args.Slots().size(); ++slot) {
    const size_t variants = sweep::VariantCount(args.Slots()[slot].kind);
    for (size_t variant = 0; variant < variants; ++variant) {
      // Known finite constants first, so that a refusal that writes shows.
      args.Begin(-1, 0);
      // Repeated for each variant, since the previous one may have uploaded other values.
      ASSERT_GE(setter.call(util, args), 0);
      const std::vector<float> before = Constants(setter);
      args.Begin(static_cast<int>(slot), variant);
      const HRESULT hr = setter.call(util, args);
      const std::vector<float> after = Constants(setter);
      // Compares bytes rather than floats, so a NaN equals itself and a changed sign of zero still
      // counts as a write.
      if (hr < 0 && std::memcmp(before.data(), after.data(), before.size() * sizeof(float)) != 0) {
        findings.push_back(args.Describe() + ": refused (" + doors::Hex(hr) + ") but wrote its constants");
      }
      for (size_t i = 0; hr >= 0 && i < after.size(); ++i) {
        if (!std::isfinite(after[i])) {
          // Four floats per constant: index 6 is reported as constants[1][2]. The break below
          // keeps it to one finding per variant.
          findings.push_back(args.Describe() + ": answered " + doors::Hex(hr) + " and uploaded " +
                             std::to_string(after[i]) + " (" + setter.constants[i / 4] + "[" + std::to_string(i % 4) +
                             "])");
          break;
        }
      }
    }
  }
  EXPECT_TRUE(findings.empty()) << setter.name << ": " << findings.size() << " findings:" << doors::Lines(findings);
}

INSTANTIATE_TEST_SUITE_P(Setters, SetterDoorOracles, testing::Range<size_t>(0, Setters().size()),
                         [](const testing::TestParamInfo<size_t>& param) {
                           std::string name;
                           // Test names allow only letters, digits and underscores, so each run of
                           // other characters becomes one underscore and trailing ones are
                           // dropped: "SetTonemapCurveParameters (2)" gives
                           // "SetTonemapCurveParameters_2". A table name must start with a word
                           // character, because back() needs a non-empty string, and the results
                           // must stay distinct.
                           for (const char* c = Setters()[param.param].name; *c != 0; ++c) {
                             if (doors::IsWordChar(*c)) name += *c;
                             else if (name.back() != '_') name += '_';
                           }
                           while (name.back() == '_') name.pop_back();
                           return name;
                         });

}  // namespace

}  // namespace setter_door_oracles_test
