// The argument sweep of the texture utility's filters over render textures (the drawing members'
// sweep in DrawMembersSweepTest.cpp has the machinery's story). Render-texture arguments also take
// null, one without a texture, the destination and the source (a filter reading what it writes, or
// two work textures that are one). Oracle: a refusal leaves the destination, the viewport, the blend
// mode, the source's sampler mode and the bound target as they were; a success writes only finite
// texels into the destination.
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "SweepArgs.h"
#include "TexUtilTargetFixture.h"

namespace filter_sweep_test {

using namespace PPFX;
using sweep::Args;

namespace {

struct Filter {
  const char* name;
  std::function<HRESULT(CTextureUtil*, Args&)> call;
};

#define WHITE4 {1.0f, 1.0f, 1.0f, 1.0f}
#define SIGMA4 {1.5f, 1.5f, 1.5f, 1.5f}
// The hexagon's seven taps (the centre, then every 60 degrees), repeated through the builder's
// array, so that any tap count the filter takes reads the caller's memory.
#define HEXAGON7                                                                                            \
  {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, -0.866f, 0.5f, 0.0f, 0.0f, -0.866f, -0.5f, 0.0f, 0.0f, \
   0.0f, -1.0f, 0.0f, 0.0f, 0.866f, -0.5f, 0.0f, 0.0f, 0.866f, 0.5f, 0.0f, 0.0f}
#define SIZE a.U("width", 0), a.U("height", 0)
// A CoC vector that takes the CoC image as it is, held between 0 and 1.
#define COC4 {1.0f, 0.0f, 0.0f, 1.0f}

const std::vector<Filter>& Filters() {
  static const std::vector<Filter> filters = {
      {"SeparableFilter",
       [](CTextureUtil* u, Args& a) {
         return u->SeparableFilter(a.R("source"), a.R("temporary"), a.R("destination"), a.I("n", 5),
                                   a.P("weights", {1.0f}), true, a.F("scale", 1.0f), a.U("pair", 0),
                                   a.P("colour4", WHITE4), false, SIZE);
       }},
      {"DirectionalFilter",
       [](CTextureUtil* u, Args& a) {
         return u->DirectionalFilter(a.R("source"), a.R("temporary"), a.R("destination"), a.I("n", 5),
                                     a.F("angle", 0.5f), a.P("weights", {1.0f}), true, a.F("length", 4.0f),
                                     a.F("scale", 1.0f), a.U("pair", 0), a.P("colour4", WHITE4), nullptr, nullptr,
                                     false, SIZE);
       }},
      {"DirectionalFilterUniform",
       [](CTextureUtil* u, Args& a) {
         return u->DirectionalFilterUniform(a.R("source"), a.R("temporary"), a.R("destination"), a.I("n", 5),
                                            a.F("angle", 0.5f), a.F("length", 4.0f), a.F("scale", 1.0f),
                                            a.U("pair", 0), a.P("colour4", WHITE4), nullptr, nullptr, false, SIZE);
       }},
      {"DirectionalFilterCoc",
       [](CTextureUtil* u, Args& a) {
         return u->DirectionalFilterCoc(a.R("source"), a.R("temporary"), a.R("destination"), a.I("count", 2),
                                        a.F("angle", 0.5f), a.F("gain", 1.0f), a.U("pair", 0),
                                        a.P("colour4", WHITE4), nullptr, nullptr, false, SIZE);
       }},
      // The same filters with a circle-of-confusion texture and its vector (scale, offset, and the
      // bounds the factor is held between), which turn their passes into CoC-weighted taps.
      {"DirectionalFilter_Coc",
       [](CTextureUtil* u, Args& a) {
         return u->DirectionalFilter(a.R("source"), a.R("temporary"), a.R("destination"), a.I("n", 5),
                                     a.F("angle", 0.5f), a.P("weights", {1.0f}), true, a.F("length", 4.0f),
                                     a.F("scale", 1.0f), a.U("pair", 0), a.P("colour4", WHITE4), a.R("coc"),
                                     a.P("coc4", COC4), false, SIZE);
       }},
      {"DirectionalFilterUniform_Coc",
       [](CTextureUtil* u, Args& a) {
         return u->DirectionalFilterUniform(a.R("source"), a.R("temporary"), a.R("destination"), a.I("n", 5),
                                            a.F("angle", 0.5f), a.F("length", 4.0f), a.F("scale", 1.0f), a.U("pair", 0),
                                            a.P("colour4", WHITE4), a.R("coc"), a.P("coc4", COC4), false, SIZE);
       }},
      {"DirectionalFilterCoc_Coc",
       [](CTextureUtil* u, Args& a) {
         return u->DirectionalFilterCoc(a.R("source"), a.R("temporary"), a.R("destination"), a.I("count", 2),
                                        a.F("angle", 0.5f), a.F("gain", 1.0f), a.U("pair", 0), a.P("colour4", WHITE4),
                                        a.R("coc"), a.P("coc4", COC4), false, SIZE);
       }},
      {"KernelFilter3x3",
       [](CTextureUtil* u, Args& a) {
         return u->KernelFilter3x3(a.R("source"), a.R("destination"), a.P("kernel9", {1.0f}), true, a.U("pair", 0),
                                   a.P("colour4", WHITE4), false, false, SIZE);
       }},
      {"BilinearBoxFilter",
       [](CTextureUtil* u, Args& a) {
         return u->BilinearBoxFilter(a.R("source"), a.R("destination"), a.F("scale", 1.0f), a.U("pair", 0),
                                     a.P("colour4", WHITE4), a.F("radius", 1.0f), false, false, SIZE);
       }},
      {"DiscFilter",
       [](CTextureUtil* u, Args& a) {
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
         return u->DiscFilter15(a.R("source"), a.R("destination"), a.F("scale", 1.0f), true, a.U("pair", 0),
                                a.P("colour4", WHITE4), false, false, SIZE);
       }},
      {"DiscFilterLarge",
       [](CTextureUtil* u, Args& a) {
         return u->DiscFilterLarge(a.R("source"), a.R("workA"), a.R("workB"), a.R("destination"), a.F("scale", 1.0f),
                                   true, a.U("pair", 0), a.P("colour4", WHITE4), false, false, SIZE);
       }},
      {"GaussianFilterMax29x29_2Pass",
       [](CTextureUtil* u, Args& a) {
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
         return u->IteratedPatternFilter(a.R("source"), a.R("destination"), a.R("temporaryA"), a.R("temporaryB"),
                                         a.I("tapCount", 7), a.P("taps4", HEXAGON7), a.I("iterations", 3),
                                         a.F("angle", 0.5f), a.F("gain", 1.0f), a.F("radius", 1.0f),
                                         a.F("growth", 2.0f), a.F("centreLast", 1.0f), a.F("centreOther", 2.0f),
                                         a.U("pair", 0), a.P("colour4", WHITE4), nullptr, nullptr, false, SIZE);
       }},
      {"HexagonalFilter",
       [](CTextureUtil* u, Args& a) {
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
         for (int i = 0; i < 32; ++i) pyramid[i] = a.Named("pyramid" + std::to_string(i));
         return u->GaussianBlurFilter(a.R("source"), a.R("temporary"), a.R("levelZero"), a.R("destination"),
                                      a.P("sigma4", {6.0f, 6.0f, 6.0f, 6.0f}), a.F("scale", 1.0f), a.F("cutoff", 0.01f),
                                      a.U("pair", 0), a.P("colour4", WHITE4), a.I("levels", 2), pyramid,
                                      a.F("threshold", 2.0f), a.I("levelStep", 2), false, false, false, SIZE);
       }},
      {"HexagonalBokehFilter",
       [](CTextureUtil* u, Args& a) {
         CRenderTexture* const work[4] = {a.Named("work0"), a.Named("work1"), a.Named("work2"), a.Named("work3")};
         return u->HexagonalBokehFilter(a.R("source"), a.R("destination"), work, a.I("count", 9), a.F("angle", 0.5f),
                                        a.F("gain", 1.0f), a.F("radius", 2.0f), a.U("pair", 0),
                                        a.P("colour4", WHITE4), nullptr, nullptr, false, SIZE);
       }},
      {"HexagonalBokehFilter_Coc",
       [](CTextureUtil* u, Args& a) {
         CRenderTexture* const work[4] = {a.Named("work0"), a.Named("work1"), a.Named("work2"), a.Named("work3")};
         return u->HexagonalBokehFilter(a.R("source"), a.R("destination"), work, a.I("count", 9), a.F("angle", 0.5f),
                                        a.F("gain", 1.0f), a.F("radius", 2.0f), a.U("pair", 0), a.P("colour4", WHITE4),
                                        a.R("coc"), a.P("coc4", COC4), false, SIZE);
       }},
  };
  return filters;
}

#undef SIZE
#undef COC4

const Color kMarker{0.125f, 0.25f, 0.375f, 0.5f};

struct FilterSweepTest : TexUtilTargetTest {
  FilterSweepTest() : TexUtilTargetTest("filter sweep") {}

  void SetUp() override {
    TexUtilTargetTest::SetUp();
    if (HasFatalFailure()) return;
    empty = new CRenderTexture("sweep empty");
    made.push_back(empty);
    ASSERT_EQ(empty->InitializeDevice(kit), S_OK);
  }

  CRenderTexture* Make(const std::string& name) {
    CRenderTexture* t = MakeRenderTexture(kW, kH);
    std::vector<Color> texels(kW * kH);
    for (uint32_t i = 0; i < kW * kH; ++i) {
      const float v = name == "destination" ? 0.0f : static_cast<float>(i % 5) / 4.0f;
      texels[i] = {v, 1.0f - v, 0.5f, 1.0f};
    }
    context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, texels.data(), kW * sizeof(Color), 0);
    return t;
  }

  void Prepare(Args& args) {
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    const std::vector<Color> marked(kW * kH, kMarker);
    context->UpdateSubresource(args.Named("destination")->GetTexture()->GetD3DResource(), 0, nullptr, marked.data(),
                               kW * sizeof(Color), 0);
    ID3D11RenderTargetView* views[] = {targetView.Get()};
    context->OMSetRenderTargets(1, views, nullptr);
    const GPUViewport viewport{0, 0, kW, kH, 0.0f, 1.0f};
    ASSERT_EQ(kit->SetViewport(&viewport), S_OK);
    ASSERT_EQ(kit->SetRenderStateMode_Blend(0), S_OK);
    args.Named("source")->GetTexture()->SetSamplerStateMode(3);
  }

  std::string Check(Args& args, HRESULT hr) {
    std::ostringstream found;
    if (hr < 0) {
      GPUViewport viewport{};
      kit->GetViewport(&viewport);
      if (viewport.X != 0 || viewport.Y != 0 || viewport.Width != kW || viewport.Height != kH) {
        found << "refused but left the viewport " << viewport.Width << "x" << viewport.Height << "; ";
      }
      if (kit->GetRenderStateMode_Blend() != 0) found << "refused but left the blend mode; ";
      if (args.Named("source")->GetTexture()->GetSamplerStateMode() != 3) found << "refused but left the source's sampler mode; ";
      Com<ID3D11RenderTargetView> bound;
      context->OMGetRenderTargets(1, &bound, nullptr);
      if (bound.Get() != targetView.Get()) found << "refused but changed the bound target; ";
    }
    EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    const std::vector<Color> pixels = ReadLevel<Color>(args.Named("destination")->GetTexture(), 0);
    for (size_t i = 0; i < pixels.size(); ++i) {
      if (hr < 0 && pixels[i] != kMarker) {
        found << "refused (0x" << std::hex << static_cast<uint32_t>(hr) << std::dec << ") but drew texel " << i;
        break;
      }
      if (hr >= 0 && !(std::isfinite(pixels[i][0]) && std::isfinite(pixels[i][1]) && std::isfinite(pixels[i][2]) &&
                       std::isfinite(pixels[i][3]))) {
        found << "answered 0x" << std::hex << static_cast<uint32_t>(hr) << std::dec << " and wrote a non-finite texel "
              << i;
        break;
      }
    }
    return found.str();
  }

  void Sweep(const Filter& filter, sweep::Values values) {
    Args args(nullptr, nullptr, nullptr);
    args.SetRenderTextures([this](const std::string& name) { return Make(name); }, empty);
    args.Named("source");
    args.Named("destination");
    ASSERT_NO_FATAL_FAILURE(Prepare(args));
    args.Begin(-1, 0);
    const HRESULT base = filter.call(util, args);
    EXPECT_GE(base, 0) << filter.name << ": the base call draws";
    std::vector<std::string> findings;
    if (std::string f = Check(args, base); !f.empty()) findings.push_back("base call: " + f);
    for (size_t slot = 0; slot < args.Slots().size(); ++slot) {
      const size_t variants = sweep::VariantCount(args.Slots()[slot].kind, values);
      for (size_t variant = 0; variant < variants; ++variant) {
        ASSERT_NO_FATAL_FAILURE(Prepare(args));
        args.Begin(static_cast<int>(slot), variant);
        const HRESULT hr = filter.call(util, args);
        if (std::string f = Check(args, hr); !f.empty()) findings.push_back(args.Describe() + ": " + f);
      }
    }
    std::ostringstream list;
    for (const std::string& f : findings) list << "\n  " << filter.name << " " << f;
    EXPECT_TRUE(findings.empty()) << findings.size() << " findings:" << list.str();
  }

  CRenderTexture* empty = nullptr;
};

class FilterSweep : public FilterSweepTest, public testing::WithParamInterface<size_t> {};

// Finite values: zeros, negatives, a tiny value, counts and pairs past the tables, null pointers,
// a render texture without a texture, and the destination or the source in every place.
TEST_P(FilterSweep, RefusesOrDrawsFiniteValuesFromFiniteArguments) {
  Sweep(Filters()[GetParam()], sweep::Values::kFinite);
}
// Every value, NaN, the infinities and the largest floats included.
TEST_P(FilterSweep, RefusesOrDrawsFiniteValuesFromAnyArguments) { Sweep(Filters()[GetParam()], sweep::Values::kAll); }

INSTANTIATE_TEST_SUITE_P(Filters, FilterSweep, testing::Range<size_t>(0, Filters().size()),
                         [](const testing::TestParamInfo<size_t>& param) {
                           return std::string(Filters()[param.param].name);
                         });

}  // namespace

}  // namespace filter_sweep_test
