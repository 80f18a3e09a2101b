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

#include "FilterCalls.h"
#include "SweepArgs.h"
#include "TexUtilTargetFixture.h"

namespace filter_sweep_test {

using namespace PPFX;
using sweep::Args;
using sweep::filter::Filter;
using sweep::filter::Filters;

namespace {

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
