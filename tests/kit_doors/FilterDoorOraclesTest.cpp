// The door oracles over the texture utility's passes over render textures: the filters, their calls
// taken from the argument sweep's table (FilterCalls.h), and the wrappers of drawing members
// (WrapperCalls.h), on a fresh utility per call that is compared:
// - aliasing: every pair of render-texture arguments made one render texture (a work texture the
//   source or the destination among them). The call refuses with nothing changed, or draws into
//   the destination what it draws with distinct render textures holding the same pictures;
// - degenerate values: every argument at every degenerate value of its kind (render textures also
//   null, one without a texture, the destination and the source). Refused with nothing changed, or
//   a destination of finite texels;
// - history: the call, and the call with each render texture null, after a busy call and after none
//   give the same answer and the same destination.
#include <memory>
#include <string>
#include <vector>

#include "DoorOracles.h"
#include "FilterCalls.h"
#include "SanitizedBuild.h"
#include "WrapperCalls.h"

namespace filter_door_oracles_test {

using doors::Outcome;
using sweep::Args;
using sweep::Kind;
using sweep::filter::Filter;
using sweep::filter::Filters;

namespace {

// The picture every render texture holds before a call but the destination's, which is marked.
std::vector<Color> SourcePicture() {
  std::vector<Color> texels(TexUtilTargetTest::kW * TexUtilTargetTest::kH);
  for (size_t i = 0; i < texels.size(); ++i) {
    const float v = static_cast<float>(i % 5) / 4.0f;
    texels[i] = {v, 1.0f - v, 0.5f, 1.0f};
  }
  return texels;
}

struct FilterDoorOracles : doors::DoorOracleTest, testing::WithParamInterface<const Filter*> {
  FilterDoorOracles() : DoorOracleTest("filter doors") {}

  void SetUp() override {
    DoorOracleTest::SetUp();
    if (HasFatalFailure()) return;
    filter = GetParam();
    if (doors::Skipped(filter->name)) GTEST_SKIP() << filter->name << " is listed as mended elsewhere or reported";
    empty = new PPFX::CRenderTexture("door empty");
    made.push_back(empty);
    ASSERT_EQ(empty->InitializeDevice(kit), S_OK);
    args = std::make_unique<Args>(nullptr, nullptr, nullptr);
    args->SetRenderTextures([this](const std::string& name) { return Make(name); }, empty);
    args->Named("source");
    args->Named("destination");
    ASSERT_NO_FATAL_FAILURE(Refill());
    args->Begin(-1, 0);
    EXPECT_GE(filter->call(util, *args), 0) << filter->name << ": the base call draws";
    for (size_t i = 0; i < args->Slots().size(); ++i) {
      if (args->Slots()[i].kind == Kind::RenderTexture) renderSlots.push_back(i);
    }
  }

  // The blur-factor pass's depth texture gets a depth format: the pass has no program for colour.
  PPFX::CRenderTexture* Make(const std::string& name) {
    PPFX::CRenderTexture* t =
        MakeRenderTexture(kW, kH, name == "depthTexture" ? DXGI_FORMAT_R32_FLOAT : DXGI_FORMAT_R32G32B32A32_FLOAT);
    names[t] = name;
    moreHandedOut.push_back(t->GetTexture());
    return t;
  }

  // A depth texture takes each texel's red channel.
  void Upload(PPFX::CRenderTexture* t, const std::vector<Color>& texels) {
    if (t->GetTexture()->GetPixels().Format == DXGI_FORMAT_R32_FLOAT) {
      std::vector<float> depths(texels.size());
      for (size_t i = 0; i < texels.size(); ++i) depths[i] = texels[i][0];
      context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, depths.data(), kW * sizeof(float), 0);
      return;
    }
    context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, texels.data(), kW * sizeof(Color), 0);
  }

  // Every render texture made so far its picture (`picture` by name, when given), the caller's
  // state as Prepare sets it, and the render textures' sampler modes 3.
  void Refill(const std::map<std::string, std::string>& pictureOf = {}) {
    ASSERT_EQ(PPFX::CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    for (const auto& [t, name] : names) {
      const auto from = pictureOf.find(name);
      const std::string& role = from != pictureOf.end() ? from->second : name;
      Upload(t, role == "destination" ? std::vector<Color>(kW * kH, doors::kMarker) : SourcePicture());
      t->GetTexture()->SetSamplerStateMode(3);
    }
    Prepare();
  }

  std::vector<Color> Destination(PPFX::CRenderTexture* destination) {
    EXPECT_EQ(PPFX::CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    if (destination->GetTexture()->GetPixels().Format == DXGI_FORMAT_R32_FLOAT) {
      std::vector<Color> texels;
      for (const float d : ReadLevel<float>(destination->GetTexture(), 0)) texels.push_back({d, 0.0f, 0.0f, 1.0f});
      return texels;
    }
    return ReadLevel<Color>(destination->GetTexture(), 0);
  }

  // One call with the render textures given, slot `slot` at variant `variant` (-1: none varied).
  Outcome Call(const std::map<std::string, PPFX::CRenderTexture*>& given,
               const std::map<std::string, std::string>& pictureOf = {}, int slot = -1, size_t variant = 0) {
    args->Give({}, {}, given);
    Refill(pictureOf);
    args->Begin(slot, variant);
    Outcome o;
    o.hr = filter->call(util, *args);
    o.pixels = Destination(args->Named("destination"));
    return o;
  }

  // A call that leaves the device and the effect as a busy frame would: other pictures in every
  // render texture, half the viewport, sampler mode 0, additive blending; then another program's
  // two-texture pass.
  void BusyHistory() {
    args->Give({}, {}, {});
    Refill();
    for (const auto& [t, name] : names) {
      std::vector<Color> texels(kW * kH, Color{0.75f, 0.125f, 1.0f, 0.5f});
      Upload(t, texels);
      t->GetTexture()->SetSamplerStateMode(0);
    }
    const PPFX::GPUViewport half{0, 0, kW / 2, kH, 0.0f, 1.0f};
    ASSERT_EQ(kit->SetViewport(&half), S_OK);
    ASSERT_EQ(kit->SetRenderStateMode_Blend(1), S_OK);
    args->Begin(-1, 0);
    filter->call(util, *args);
    ASSERT_EQ(PPFX::CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    Prepare();
    const float offsets[8] = {0.5f / kW, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f / kH, 0.0f, 0.0f};
    const float colours[8] = {0.5f, 0.25f, 1.0f, 0.5f, 0.25f, 0.5f, 0.125f, 1.0f};
    EXPECT_GE(util->DrawRectGPU_MadT2_Sn(0, 0, kW, kH, 0, 0, 1, 1, 2, offsets, colours, other, otherDepth, 0, 0), 0);
  }

  const Filter* filter = nullptr;
  PPFX::CRenderTexture* empty = nullptr;
  std::unique_ptr<Args> args;
  std::map<PPFX::CRenderTexture*, std::string> names;
  std::vector<size_t> renderSlots;
};

TEST_P(FilterDoorOracles, AliasedRenderTexturesRefuseWithNothingChangedOrDrawAsDistinctOnes) {
  if (doors::Skipped(filter->name, "aliasing")) GTEST_SKIP() << "reported, not mended here";
  std::vector<std::string> findings;
  for (size_t i = 0; i < renderSlots.size(); ++i) {
    for (size_t j = i + 1; j < renderSlots.size(); ++j) {
      const std::string a = args->Slots()[renderSlots[i]].name;
      const std::string b = args->Slots()[renderSlots[j]].name;
      if (a == b) continue;
      // Distinct render textures, b's holding a's picture; then b made a's render texture. The
      // result is read from what plays the destination in each.
      FreshUtil();
      const Outcome distinct = Call({}, {{b, a}});
      FreshUtil();
      std::map<std::string, PPFX::CRenderTexture*> one = {{b, args->Named(a)}};
      args->Give({}, {}, one);
      Refill();
      const doorstate::Snapshot before = Snap();
      args->Begin(-1, 0);
      const HRESULT hr = filter->call(util, *args);
      const std::vector<Color> pixels = Destination(args->Named("destination"));
      const std::string what = a + " and " + b + " one render texture";
      if (hr < 0) {
        if (const std::string changed = Snap().Diff(before); !changed.empty()) {
          findings.push_back(what + ": refused (" + doors::Hex(hr) + ") but changed " + changed);
        }
      } else if (distinct.hr < 0) {
        findings.push_back(what + ": drew, where distinct render textures were refused (" + doors::Hex(distinct.hr) +
                           ")");
      } else if (!doors::SameBytes(pixels, distinct.pixels)) {
        findings.push_back(what + ": drew another destination than distinct render textures with the same pictures");
      }
    }
  }
  EXPECT_TRUE(findings.empty()) << filter->name << ": " << findings.size() << " findings:" << doors::Lines(findings);
}

TEST_P(FilterDoorOracles, DegenerateArgumentsRefuseWithNothingChangedOrDrawFiniteValues) {
  if (doors::Skipped(filter->name, "degenerate")) GTEST_SKIP() << "reported, not mended here";
  // The sanitizer build tries the finite values; the optimised build every value (the argument
  // sweep runs every value in both).
  const sweep::Values values = kSanitizedBuild ? sweep::Values::kFinite : sweep::Values::kAll;
  FreshUtil();
  args->Give({}, {}, {});
  std::vector<std::string> findings;
  for (size_t slot = 0; slot < args->Slots().size(); ++slot) {
    const size_t variants = sweep::VariantCount(args->Slots()[slot].kind, values);
    for (size_t variant = 0; variant < variants; ++variant) {
      ASSERT_NO_FATAL_FAILURE(Refill());
      const doorstate::Snapshot before = Snap();
      args->Begin(static_cast<int>(slot), variant);
      const HRESULT hr = filter->call(util, *args);
      const std::string found = RefusedCleanlyOrFinite(hr, before, Destination(args->Named("destination")));
      if (!found.empty()) findings.push_back(args->Describe() + ": " + found);
    }
  }
  EXPECT_TRUE(findings.empty()) << filter->name << ": " << findings.size() << " findings:" << doors::Lines(findings);
}

TEST_P(FilterDoorOracles, SameDestinationAfterABusyCallAndAfterNone) {
  if (doors::Skipped(filter->name, "history")) GTEST_SKIP() << "reported, not mended here";
  std::vector<int> slots = {-1};
  for (size_t slot : renderSlots) slots.push_back(static_cast<int>(slot));
  std::vector<std::string> findings;
  for (int slot : slots) {
    FreshUtil();
    const Outcome fresh = Call({}, {}, slot, 0);
    const std::string what = args->Describe();
    BusyHistory();
    const Outcome afterBusy = Call({}, {}, slot, 0);
    if ((fresh.hr < 0) != (afterBusy.hr < 0)) {
      findings.push_back(what + ": answered " + doors::Hex(fresh.hr) + " first and " + doors::Hex(afterBusy.hr) +
                         " after a busy call");
    } else if (fresh.hr >= 0 && !doors::SameBytes(fresh.pixels, afterBusy.pixels)) {
      findings.push_back(what + ": drew another destination after a busy call than on a fresh utility");
    }
  }
  EXPECT_TRUE(findings.empty()) << filter->name << ": " << findings.size() << " findings:" << doors::Lines(findings);
}

std::vector<const Filter*> Pointers(const std::vector<Filter>& list) {
  std::vector<const Filter*> pointers;
  for (const Filter& f : list) pointers.push_back(&f);
  return pointers;
}
std::string NameOf(const testing::TestParamInfo<const Filter*>& param) { return param.param->name; }

INSTANTIATE_TEST_SUITE_P(Filters, FilterDoorOracles, testing::ValuesIn(Pointers(Filters())), NameOf);
INSTANTIATE_TEST_SUITE_P(Wrappers, FilterDoorOracles, testing::ValuesIn(Pointers(doors::Wrappers())), NameOf);

}  // namespace

}  // namespace filter_door_oracles_test
