// The door oracles over the ambient-occlusion passes, the luminance analysis, the effect-mask
// composite and the output transfer (each a pass over render textures, or over a render texture's
// texture and surface), and over the lens ray-convergence texture, on a fresh utility per call:
// - aliasing: every pair of render-texture arguments made one render texture, and the analysis's
//   source made its own measurement target (the lens texture's outputs made one object). The call
//   refuses with nothing changed, or draws what it draws with distinct render textures holding the
//   same pictures;
// - degenerate values: every argument at every degenerate value of its kind. Refused with nothing
//   changed, or a destination of finite texels;
// - history: the call, and the call with each render texture null, after a busy call and after none
//   give the same answer and the same destination.
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../gpumath_lens/FocusModel.h"
#include "DoorOracles.h"
#include "FilterCalls.h"
#include "GPUInterfaceQuery.h"
#include "GPUInterfaceSurface.h"
#include "SanitizedBuild.h"

namespace ssao_lens_door_oracles_test {

using doors::Outcome;
using sweep::Args;
using sweep::Kind;
using sweep::filter::Filter;

namespace {

constexpr float kIdentity16[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

PPFX::IGPUTexture* TextureOf(PPFX::CRenderTexture* t) { return t != nullptr ? t->GetTexture() : nullptr; }
PPFX::IGPUSurface* SurfaceOf(PPFX::CRenderTexture* t) { return t != nullptr ? t->GetSurface() : nullptr; }

// The analysis passes draw into the utility's own measurement target: its pixels are the result.
bool Measures(const std::string& name) { return name.rfind("AnalyzeIntensity", 0) == 0; }

PPFX::IGPUQueryOcclusion* g_queries[4] = {};

const std::vector<Filter>& Passes() {
  using namespace PPFX;
  static const std::vector<Filter> passes = {
      {"AlchemySsaoLevel",
       [](CTextureUtil* u, Args& a) {
         return u->AlchemySsaoLevel(a.R("source"), a.R("destination"),
                                    a.P("projection16", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0}),
                                    a.F("nearZ", 1.0f), a.F("farZ", 100.0f), a.U("n", 16), a.F("p1", 0.5f),
                                    a.F("p2", 1.0f), a.F("p3", 0.01f), a.F("p4", 1.0f), a.F("p5", 0.1f), 0, 0);
       }},
      {"CrossBilateralForSsao",
       [](CTextureUtil* u, Args& a) {
         return u->CrossBilateralForSsao(a.R("source"), a.R("guide"), a.R("destination"), nullptr, a.F("nearZ", 1.0f),
                                         a.F("farZ", 100.0f), 1, a.I("n", 5), a.I("blendMode", 0), a.R("colour"),
                                         a.F("sigma1", 2.0f), a.F("sigma2", 0.5f), a.F("sigma3", 0.5f),
                                         a.P("a3", {0.0f}), a.I("channel", 1), a.R("fourth"), a.P("b3", {1.0f}),
                                         a.P("c3", {0.0f}), 0);
       }},
      {"AlchemySsao",
       [](CTextureUtil* u, Args& a) {
         return u->AlchemySsao(a.R("source"), a.R("n1"), a.R("n2"), a.R("occlusion"), a.R("horizontal"),
                               a.R("vertical"), a.R("upsampled"), a.R("destination"), nullptr,
                               a.P("projection16", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0}),
                               a.F("nearZ", 1.0f), a.F("farZ", 100.0f), a.U("taps", 16), a.F("p1", 0.5f),
                               a.F("p2", 1.0f), a.F("p3", 0.01f), a.F("p4", 1.0f), a.F("p5", 0.1f), 0,
                               a.I("blendMode", 0), a.R("colour"), a.I("bilateralTaps", 5), a.F("sigma1", 2.0f),
                               a.F("sigma2", 0.5f), a.F("sigma3", 0.5f), a.P("a3", {0.0f}), a.I("channel", 1),
                               a.R("fourth"), a.P("b3", {1.0f}), a.P("c3", {0.0f}), 0);
       }},
      {"CompositeColorAndAlphaEffectsMask",
       [](CTextureUtil* u, Args& a) {
         return u->CompositeColorAndAlphaEffectsMask(
             SurfaceOf(a.R("destination")), true, a.F("width", 0.0f), a.F("height", 0.0f), a.F("x", 0.0f),
             a.F("y", 0.0f), a.R("source"), a.R("alpha"), a.R("third"), a.I("colourChannel", 1), a.I("alphaChannel", 2),
             a.R("mask1"), a.R("mask2"), a.R("mask3"), a.F("factor", 0.5f), a.F("alphaScale", 1.0f),
             a.I("blendMode", 0), false, 0);
       }},
      {"OptoElectronicTransfer",
       [](CTextureUtil* u, Args& a) {
         return u->OptoElectronicTransfer(
             a.F("x", 0.0f), a.F("y", 0.0f), a.F("width", static_cast<float>(TexUtilTargetTest::kW)),
             a.F("height", static_cast<float>(TexUtilTargetTest::kH)), a.F("left", 0.0f), a.F("top", 0.0f),
             a.F("right", 1.0f), a.F("bottom", 1.0f), TextureOf(a.R("source")), SurfaceOf(a.R("destination")),
             a.I("kind", 0), a.P("colorMatrix16", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), a.F("white", 1.0f),
             a.F("peak", 10.0f), a.F("gamma", 1.0f), a.F("dither", 0.0f), a.P("curveData", {0.5f}),
             a.I("displayMode", 0), 0);
       }},
      {"AnalyzeIntensityPass",
       [](CTextureUtil* u, Args& a) {
         return u->AnalyzeIntensityPass(TextureOf(a.R("source")), a.P("modulate4", {0.25f, 0.5f, 0.125f, 0.0f}), 0);
       }},
      {"AnalyzeIntensity",
       [](CTextureUtil* u, Args& a) {
         return u->AnalyzeIntensity(TextureOf(a.R("source")), g_queries, a.U("count", 4),
                                    a.P("weights4", {0.25f, 0.5f, 0.125f, 0.0f}));
       }},
  };
  return passes;
}

// The picture every render texture holds before a call but the destination's, which is marked:
// a normal-depth-like image whose alpha (the depth) varies.
std::vector<Color> SourcePicture() {
  std::vector<Color> texels(TexUtilTargetTest::kW * TexUtilTargetTest::kH);
  for (size_t i = 0; i < texels.size(); ++i) {
    const float v = static_cast<float>(i % 5) / 4.0f;
    texels[i] = {v, 1.0f - v, 0.5f, 0.25f + 0.5f * v};
  }
  return texels;
}

struct SsaoLensDoorOracles : doors::DoorOracleTest, testing::WithParamInterface<const Filter*> {
  SsaoLensDoorOracles() : DoorOracleTest("ssao lens doors") {}

  void SetUp() override {
    DoorOracleTest::SetUp();
    if (HasFatalFailure()) return;
    pass = GetParam();
    if (doors::Skipped(pass->name)) GTEST_SKIP() << pass->name << " is listed as mended elsewhere or reported";
    for (auto*& q : g_queries) ASSERT_EQ(kit->CreateQueryOcclusion(&q), S_OK);
    empty = new PPFX::CRenderTexture("door empty");
    made.push_back(empty);
    ASSERT_EQ(empty->InitializeDevice(kit), S_OK);
    args = std::make_unique<Args>(nullptr, nullptr, nullptr);
    args->SetRenderTextures([this](const std::string& name) { return Make(name); }, empty);
    args->Named("source");
    args->Named("destination");
    ASSERT_NO_FATAL_FAILURE(Refill());
    args->Begin(-1, 0);
    EXPECT_GE(pass->call(util, *args), 0) << pass->name << ": the base call draws";
    for (size_t i = 0; i < args->Slots().size(); ++i) {
      if (args->Slots()[i].kind == Kind::RenderTexture) renderSlots.push_back(i);
    }
  }

  void TearDown() override {
    for (auto*& q : g_queries) {
      if (q != nullptr) q->Release();
      q = nullptr;
    }
    DoorOracleTest::TearDown();
  }

  PPFX::CRenderTexture* Make(const std::string& name) {
    PPFX::CRenderTexture* t = MakeRenderTexture(kW, kH, DXGI_FORMAT_R32G32B32A32_FLOAT);
    names[t] = name;
    moreHandedOut.push_back(t->GetTexture());
    return t;
  }

  // Every render texture its picture (`pictureOf` gives one the picture of another's role), the
  // measurement target a mark, the caller's state as Prepare sets it.
  void Refill(const std::map<std::string, std::string>& pictureOf = {}) {
    ASSERT_EQ(PPFX::CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    for (const auto& [t, name] : names) {
      const auto from = pictureOf.find(name);
      const std::string& role = from != pictureOf.end() ? from->second : name;
      const std::vector<Color> texels =
          role == "destination" ? std::vector<Color>(kW * kH, doors::kMarker) : SourcePicture();
      context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, texels.data(), kW * sizeof(Color), 0);
      t->GetTexture()->SetSamplerStateMode(3);
    }
    if (Measures(pass->name)) {
      const std::vector<uint32_t> cleared(16 * 16, 0x80402010u);
      context->UpdateSubresource(util->m_pTextureMeasurement->GetTexture()->GetD3DResource(), 0, nullptr,
                                 cleared.data(), 16 * 4, 0);
    }
    Prepare();
  }

  // The destination's texels, or the measurement target's as colours.
  std::vector<Color> Result() {
    EXPECT_EQ(PPFX::CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    if (!Measures(pass->name)) return ReadLevel<Color>(args->Named("destination")->GetTexture(), 0);
    std::vector<Color> texels;
    for (const uint32_t p : ReadLevel<uint32_t>(util->m_pTextureMeasurement->GetTexture(), 0)) {
      texels.push_back({static_cast<float>(p & 0xFF), static_cast<float>((p >> 8) & 0xFF),
                        static_cast<float>((p >> 16) & 0xFF), static_cast<float>(p >> 24)});
    }
    return texels;
  }

  Outcome Call(const std::map<std::string, std::string>& pictureOf = {}, int slot = -1, size_t variant = 0) {
    args->Give({}, {}, {});
    Refill(pictureOf);
    args->Begin(slot, variant);
    Outcome o;
    o.hr = pass->call(util, *args);
    o.pixels = Result();
    return o;
  }

  // Other pictures in every render texture, half the viewport, sampler mode 0, additive blending,
  // the call; then another program's two-texture pass.
  void BusyHistory() {
    args->Give({}, {}, {});
    Refill();
    for (const auto& [t, name] : names) {
      const std::vector<Color> texels(kW * kH, Color{0.75f, 0.125f, 1.0f, 0.5f});
      context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, texels.data(), kW * sizeof(Color), 0);
      t->GetTexture()->SetSamplerStateMode(0);
    }
    const PPFX::GPUViewport half{0, 0, kW / 2, kH, 0.0f, 1.0f};
    ASSERT_EQ(kit->SetViewport(&half), S_OK);
    ASSERT_EQ(kit->SetRenderStateMode_Blend(1), S_OK);
    args->Begin(-1, 0);
    pass->call(util, *args);
    ASSERT_EQ(PPFX::CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    Prepare();
    const float offsets[8] = {0.5f / kW, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f / kH, 0.0f, 0.0f};
    const float colours[8] = {0.5f, 0.25f, 1.0f, 0.5f, 0.25f, 0.5f, 0.125f, 1.0f};
    EXPECT_GE(util->DrawRectGPU_MadT2_Sn(0, 0, kW, kH, 0, 0, 1, 1, 2, offsets, colours, other, otherDepth, 0, 0), 0);
  }

  // A call with `given` in place of the named render textures on a fresh utility: what it changed
  // when it refused, or whether it drew what `distinct` drew.
  void Aliased(const std::string& what, const std::function<std::map<std::string, PPFX::CRenderTexture*>()>& given,
               const Outcome& distinct, std::vector<std::string>* findings) {
    FreshUtil();
    args->Give({}, {}, given());
    Refill();
    moreHandedOut.push_back(util->m_pTextureMeasurement->GetTexture());
    const doorstate::Snapshot before = Snap();
    args->Begin(-1, 0);
    const HRESULT hr = pass->call(util, *args);
    const std::vector<Color> pixels = Result();
    if (hr < 0) {
      if (const std::string changed = Snap().Diff(before); !changed.empty()) {
        findings->push_back(what + ": refused (" + doors::Hex(hr) + ") but changed " + changed);
      }
    } else if (distinct.hr < 0) {
      findings->push_back(what + ": drew, where distinct render textures were refused (" + doors::Hex(distinct.hr) +
                          ")");
    } else if (!doors::SameBytes(pixels, distinct.pixels)) {
      findings->push_back(what + ": drew another result than distinct render textures with the same pictures");
    }
    moreHandedOut.pop_back();
  }

  const Filter* pass = nullptr;
  PPFX::CRenderTexture* empty = nullptr;
  std::unique_ptr<Args> args;
  std::map<PPFX::CRenderTexture*, std::string> names;
  std::vector<size_t> renderSlots;
};

TEST_P(SsaoLensDoorOracles, AliasedRenderTexturesRefuseWithNothingChangedOrDrawAsDistinctOnes) {
  if (doors::Skipped(pass->name, "aliasing")) GTEST_SKIP() << "reported, not mended here";
  std::vector<std::string> findings;
  for (size_t i = 0; i < renderSlots.size(); ++i) {
    for (size_t j = i + 1; j < renderSlots.size(); ++j) {
      const std::string a = args->Slots()[renderSlots[i]].name;
      const std::string b = args->Slots()[renderSlots[j]].name;
      if (a == b) continue;
      // Distinct render textures, b's holding a's picture; then b made a's render texture.
      FreshUtil();
      const Outcome distinct = Call({{b, a}});
      Aliased(
          a + " and " + b + " one render texture",
          [&] {
            return std::map<std::string, PPFX::CRenderTexture*>{{b, args->Named(a)}};
          },
          distinct, &findings);
    }
  }
  // The analysis made to read what it draws into.
  if (Measures(pass->name)) {
    Aliased(
        "the source its own measurement target",
        [&] {
          return std::map<std::string, PPFX::CRenderTexture*>{{"source", util->m_pTextureMeasurement}};
        },
        Outcome{}, &findings);
  }
  EXPECT_TRUE(findings.empty()) << pass->name << ": " << findings.size() << " findings:" << doors::Lines(findings);
}

TEST_P(SsaoLensDoorOracles, DegenerateArgumentsRefuseWithNothingChangedOrDrawFiniteValues) {
  if (doors::Skipped(pass->name, "degenerate")) GTEST_SKIP() << "reported, not mended here";
  const sweep::Values values = kSanitizedBuild ? sweep::Values::kFinite : sweep::Values::kAll;
  FreshUtil();
  moreHandedOut.push_back(util->m_pTextureMeasurement->GetTexture());
  args->Give({}, {}, {});
  std::vector<std::string> findings;
  for (size_t slot = 0; slot < args->Slots().size(); ++slot) {
    const size_t variants = sweep::VariantCount(args->Slots()[slot].kind, values);
    for (size_t variant = 0; variant < variants; ++variant) {
      ASSERT_NO_FATAL_FAILURE(Refill());
      const doorstate::Snapshot before = Snap();
      args->Begin(static_cast<int>(slot), variant);
      const HRESULT hr = pass->call(util, *args);
      const std::string found = RefusedCleanlyOrFinite(hr, before, Result());
      if (!found.empty()) findings.push_back(args->Describe() + ": " + found);
    }
  }
  EXPECT_TRUE(findings.empty()) << pass->name << ": " << findings.size() << " findings:" << doors::Lines(findings);
}

TEST_P(SsaoLensDoorOracles, SameResultAfterABusyCallAndAfterNone) {
  if (doors::Skipped(pass->name, "history")) GTEST_SKIP() << "reported, not mended here";
  std::vector<int> slots = {-1};
  for (size_t slot : renderSlots) slots.push_back(static_cast<int>(slot));
  std::vector<std::string> findings;
  for (int slot : slots) {
    FreshUtil();
    const Outcome fresh = Call({}, slot, 0);
    const std::string what = args->Describe();
    BusyHistory();
    const Outcome afterBusy = Call({}, slot, 0);
    if ((fresh.hr < 0) != (afterBusy.hr < 0)) {
      findings.push_back(what + ": answered " + doors::Hex(fresh.hr) + " first and " + doors::Hex(afterBusy.hr) +
                         " after a busy call");
    } else if (fresh.hr >= 0 && !doors::SameBytes(fresh.pixels, afterBusy.pixels)) {
      findings.push_back(what + ": drew another result after a busy call than on a fresh utility");
    }
  }
  EXPECT_TRUE(findings.empty()) << pass->name << ": " << findings.size() << " findings:" << doors::Lines(findings);
}

std::vector<const Filter*> Pointers() {
  std::vector<const Filter*> pointers;
  for (const Filter& f : Passes()) pointers.push_back(&f);
  return pointers;
}
std::string NameOf(const testing::TestParamInfo<const Filter*>& param) { return param.param->name; }

INSTANTIATE_TEST_SUITE_P(Passes, SsaoLensDoorOracles, testing::ValuesIn(Pointers()), NameOf);

// ---- The lens ray-convergence texture ----

// What one creation gave: its answer, the two textures' bytes and the numbers written.
struct LensOutcome {
  HRESULT hr = E_FAIL;
  std::vector<uint64_t> halves;
  std::vector<uint32_t> bytes;
  float numbers[9] = {};  // the focus, the forward and the inverse mappings
};

constexpr float kUnwritten = -1234.5f;

struct LensDoorOracles : doors::DoorOracleTest, testing::WithParamInterface<bool> {
  LensDoorOracles() : DoorOracleTest("lens doors") {}

  // One creation in the argument sweep's form, the single-pass table or the second pass's.
  HRESULT Create(Args& a, PPFX::IGPUTexture** t16, PPFX::IGPUTexture** t8, float* focus, float* forward,
                 float* inverse) {
    return util->CreateLensRayConvergenceTexture(
        t16, t8, focus, forward, inverse, a.U("width", 12), a.U("height", 6), a.I("sampleCount", 0),
        a.P("lensValues3", {0.5f}), a.F("apertureRadius", 0.5f), a.F("nearDistance", 0.0f), a.F("farDistance", 2.0f),
        a.F("maxRadius", 0.5f), false, &FocusLensModel, nullptr, a.F("exponent", 1.0f), a.F("brightness", 1.0f),
        a.I("rayCount", 8), a.I("mode", GetParam() ? 2 : 0), a.F("dispersionBase", 1.0f), GetParam(), false,
        a.F("hueAngle", 0.0f), a.P("extrapolation2", {0.5f}));
  }

  // A creation into fresh outputs, read back and let go.
  LensOutcome Run(Args& a, int slot = -1, size_t variant = 0) {
    LensOutcome o;
    PPFX::IGPUTexture* t16 = nullptr;
    PPFX::IGPUTexture* t8 = nullptr;
    std::fill(std::begin(o.numbers), std::end(o.numbers), kUnwritten);
    a.Begin(slot, variant);
    o.hr = Create(a, &t16, &t8, &o.numbers[0], &o.numbers[1], &o.numbers[5]);
    if (t16 != nullptr) o.halves = ReadLevel<uint64_t>(t16, 0);
    if (t8 != nullptr) o.bytes = ReadLevel<uint32_t>(t8, 0);
    if (o.hr < 0 && (t16 != nullptr || t8 != nullptr)) o.hr = E_UNEXPECTED;  // a refusal that made textures
    if (t16 != nullptr) t16->Release();
    if (t8 != nullptr) t8->Release();
    return o;
  }

  // What a refusal wrote, or what a creation wrote that is not finite: empty when sound.
  static std::string Unsound(const LensOutcome& o) {
    if (o.hr == E_UNEXPECTED) return "refused but made textures";
    for (const float n : o.numbers) {
      if (o.hr < 0 && n != kUnwritten) return "refused (" + doors::Hex(o.hr) + ") but wrote its numbers";
      if (o.hr >= 0 && !std::isfinite(n)) return "wrote " + std::to_string(n) + " among its numbers";
    }
    if (o.hr >= 0 && (o.halves.empty() || o.bytes.empty())) return "answered success without its textures";
    for (const uint64_t texel : o.halves) {
      for (int c = 0; c < 4; ++c) {
        if (((texel >> (16 * c)) & 0x7C00u) == 0x7C00u) return "stored a half that is not finite";
      }
    }
    return {};
  }
};

TEST_P(LensDoorOracles, DegenerateArgumentsRefuseWithNothingWrittenOrMakeFiniteTextures) {
  Args a(nullptr, nullptr, nullptr);
  const LensOutcome base = Run(a);
  ASSERT_GE(base.hr, 0);
  ASSERT_EQ(Unsound(base), "");
  // The sanitizer build leaves out the largest floats (each takes the table's whole computation).
  const sweep::Values values = kSanitizedBuild ? sweep::Values::kNotLargest : sweep::Values::kAll;
  std::vector<std::string> findings;
  for (size_t slot = 0; slot < a.Slots().size(); ++slot) {
    const size_t variants = sweep::VariantCount(a.Slots()[slot].kind, values);
    for (size_t variant = 0; variant < variants; ++variant) {
      const LensOutcome o = Run(a, static_cast<int>(slot), variant);
      if (const std::string found = Unsound(o); !found.empty()) findings.push_back(a.Describe() + ": " + found);
    }
  }
  EXPECT_TRUE(findings.empty()) << findings.size() << " findings:" << doors::Lines(findings);
}

// The outputs made one object: the two textures one pointer (the first made would be lost), the
// focus or a mapping written over another. Refused with nothing made or written.
TEST_P(LensDoorOracles, AliasedOutputsAreRefusedWithNothingMadeOrWritten) {
  Args a(nullptr, nullptr, nullptr);
  PPFX::IGPUTexture* one = nullptr;
  float numbers[8];
  struct Case {
    const char* what;
    PPFX::IGPUTexture** t16;
    PPFX::IGPUTexture** t8;
    float* focus;
    float* forward;
    float* inverse;
  } cases[] = {
      {"the two textures one pointer", &one, &one, nullptr, nullptr, nullptr},
      {"the mappings one array", nullptr, nullptr, nullptr, numbers, numbers},
      {"the mappings overlapping", nullptr, nullptr, nullptr, numbers, numbers + 2},
      {"the focus in the forward mapping", nullptr, nullptr, numbers + 3, numbers, numbers + 4},
      {"the focus in the inverse mapping", nullptr, nullptr, numbers, numbers + 4, numbers + 1},
  };
  for (const Case& c : cases) {
    std::fill(std::begin(numbers), std::end(numbers), kUnwritten);
    const doorstate::Snapshot before = Snap();
    a.Begin(-1, 0);
    const HRESULT hr = Create(a, c.t16, c.t8, c.focus, c.forward, c.inverse);
    EXPECT_EQ(hr, E_INVALIDARG) << c.what;
    EXPECT_EQ(one, nullptr) << c.what;
    EXPECT_EQ(Snap().Diff(before), "") << c.what;
    for (const float n : numbers) EXPECT_EQ(n, kUnwritten) << c.what;
    if (one != nullptr) one->Release();
    one = nullptr;
  }
}

TEST_P(LensDoorOracles, SameTexturesAfterABusyCreationAndAfterNone) {
  Args a(nullptr, nullptr, nullptr);
  FreshUtil();
  const LensOutcome fresh = Run(a);
  ASSERT_GE(fresh.hr, 0);
  // Other creations on the same utility: another width (9 texels), another ray count (5).
  const auto slot = [&](const char* name) {
    for (size_t i = 0; i < a.Slots().size(); ++i) {
      if (a.Slots()[i].name == name) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no argument " << name;
    return -1;
  };
  EXPECT_GE(Run(a, slot("width"), 1).hr, 0);
  EXPECT_GE(Run(a, slot("rayCount"), 4).hr, 0);
  const LensOutcome after = Run(a);
  EXPECT_EQ(after.hr, fresh.hr);
  EXPECT_EQ(after.halves, fresh.halves);
  EXPECT_EQ(after.bytes, fresh.bytes);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(after.numbers[i], fresh.numbers[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Passes, LensDoorOracles, testing::Bool(), [](const testing::TestParamInfo<bool>& param) {
  return std::string(param.param ? "SecondPass" : "SinglePass");
});

// ---- The smallest calls that showed each fault mended here ----

// Each used to bind its destination (or draw earlier passes of its chain, or write its outputs)
// before the refusal; now it refuses with every texture's bytes and the bound state as they were.
struct SsaoLensMinimalCalls : doors::DoorOracleTest {
  SsaoLensMinimalCalls() : DoorOracleTest("ssao lens minimal calls") {}
};

TEST_F(SsaoLensMinimalCalls, RefusedWithNothingChanged) {
  PPFX::CRenderTexture* rt[8] = {};
  for (PPFX::CRenderTexture*& t : rt) {
    t = MakeRenderTexture(kW, kH);
    moreHandedOut.push_back(t->GetTexture());
  }
  const float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0};
  const float zero[3] = {0.0f, 0.0f, 0.0f}, one[3] = {1.0f, 1.0f, 1.0f};
  const float weights[4] = {0.25f, 0.5f, 0.125f, 0.0f};
  Com<PPFX::IGPUQueryOcclusion> query;
  ASSERT_EQ(kit->CreateQueryOcclusion(&query), S_OK);
  PPFX::IGPUQueryOcclusion* const queries[1] = {query.Get()};
  float nanMatrix[16];
  std::fill(std::begin(nanMatrix), std::end(nanMatrix), std::numeric_limits<float>::quiet_NaN());
  // The occlusion chain over rt[0..7] (rt[7] the final image), with the images and values given.
  const auto chain = [&](PPFX::CRenderTexture* occlusion, PPFX::CRenderTexture* horizontal,
                         PPFX::CRenderTexture* colour, float contrast) {
    return util->AlchemySsao(rt[0], rt[1], rt[2], occlusion, horizontal, nullptr, rt[5], rt[7], nullptr, projection,
                             1.0f, 100.0f, 16, 0.5f, 1.0f, 0.01f, contrast, 0.1f, 0, 0, colour, 5, 2.0f, 0.5f, 0.5f,
                             zero, 0, nullptr, one, zero, 0);
  };
  struct Row {
    const char* what;
    std::function<HRESULT()> call;
  };
  const std::vector<Row> rows = {
      {"an occlusion level into its own source",
       [&] {
         return util->AlchemySsaoLevel(rt[0], rt[0], projection, 1.0f, 100.0f, 16, 0.5f, 1.0f, 0.01f, 1.0f, 0.1f, 0, 0);
       }},
      {"an occlusion level of 65 taps",
       [&] {
         return util->AlchemySsaoLevel(rt[0], rt[1], projection, 1.0f, 100.0f, 65, 0.5f, 1.0f, 0.01f, 1.0f, 0.1f, 0, 0);
       }},
      {"a bilateral filter of channel 6",
       [&] {
         return util->CrossBilateralForSsao(rt[0], rt[1], rt[2], nullptr, 1.0f, 100.0f, 1, 5, 0, rt[3], 2.0f, 0.5f,
                                            0.5f, zero, 6, rt[4], one, zero, 0);
       }},
      {"a bilateral filter guided by its destination",
       [&] {
         return util->CrossBilateralForSsao(rt[0], rt[2], rt[2], nullptr, 1.0f, 100.0f, 1, 5, 0, nullptr, 2.0f, 0.5f,
                                            0.5f, zero, 0, nullptr, one, zero, 0);
       }},
      {"the chain's occlusion its horizontal pass", [&] { return chain(rt[3], rt[3], nullptr, 1.0f); }},
      {"the chain's colour its second level", [&] { return chain(rt[3], rt[4], rt[1], 1.0f); }},
      {"the chain's contrast below zero", [&] { return chain(rt[3], rt[4], nullptr, -1.0f); }},
      {"an effect-mask composite into its colour",
       [&] {
         return util->CompositeColorAndAlphaEffectsMask(rt[0]->GetSurface(), true, 0.0f, 0.0f, 0.0f, 0.0f, rt[0],
                                                        nullptr, nullptr, 1, 0, nullptr, nullptr, nullptr, 0.0f, 1.0f,
                                                        1, false, 0);
       }},
      {"an output transfer into its source",
       [&] {
         return util->OptoElectronicTransfer(0.0f, 0.0f, kW, kH, 0.0f, 0.0f, 1.0f, 1.0f, rt[0]->GetTexture(),
                                             rt[0]->GetSurface(), 0, nullptr, 1.0f, 10.0f, 1.0f, 0.0f, nullptr, 0, 0);
       }},
      {"an output transfer through a NaN colour matrix",
       [&] {
         return util->OptoElectronicTransfer(0.0f, 0.0f, kW, kH, 0.0f, 0.0f, 1.0f, 1.0f, rt[0]->GetTexture(),
                                             rt[1]->GetSurface(), 0, nanMatrix, 1.0f, 10.0f, 1.0f, 0.0f, nullptr, 0, 0);
       }},
      {"an analysis pass of NaN weights",
       [&] { return util->AnalyzeIntensityPass(rt[0]->GetTexture(), nanMatrix, 0); }},
      {"an analysis of its own target",
       [&] { return util->AnalyzeIntensity(util->m_pTextureMeasurement->GetTexture(), queries, 1, nullptr); }},
      {"an analysis of NaN weights",
       [&] { return util->AnalyzeIntensity(rt[0]->GetTexture(), queries, 1, nanMatrix); }},
      {"an analysis pass of its own target",
       [&] { return util->AnalyzeIntensityPass(util->m_pTextureMeasurement->GetTexture(), weights, 0); }},
  };
  for (const Row& row : rows) {
    FreshUtil();
    Prepare();
    const doorstate::Snapshot before = Snap();
    EXPECT_LT(row.call(), 0) << row.what;
    EXPECT_EQ(Snap().Diff(before), "") << row.what;
  }
  // The chain with distinct images still draws.
  FreshUtil();
  Prepare();
  EXPECT_EQ(chain(rt[3], rt[4], nullptr, 1.0f), S_OK);
}

// A lens table of NaN used to reach the byte texture as NaN (a conversion without a value); a ray
// count of the largest int used to overflow the ray arithmetic and trace for ever.
TEST_F(SsaoLensMinimalCalls, LensTexturesOfNoFiniteTableOrCountAreRefusedWithNothingWritten) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    const char* what;
    float lens, hue;
    int32_t rays;
  } rows[] = {
      {"a NaN lens value", nan, 0.0f, 8},
      {"a NaN hue", 0.5f, nan, 8},
      {"the largest ray count", 0.5f, 0.0f, std::numeric_limits<int32_t>::max()},
  };
  for (const Row& row : rows) {
    const float lens[3] = {row.lens, 0.5f, 0.5f}, extrapolation[2] = {0.5f, 0.5f};
    PPFX::IGPUTexture* t16 = nullptr;
    PPFX::IGPUTexture* t8 = nullptr;
    float numbers[9];
    std::fill(std::begin(numbers), std::end(numbers), kUnwritten);
    EXPECT_EQ(util->CreateLensRayConvergenceTexture(&t16, &t8, numbers, numbers + 1, numbers + 5, 12, 6, 0, lens, 0.5f,
                                                    0.0f, 2.0f, 0.5f, false, &FocusLensModel, nullptr, 1.0f, 1.0f,
                                                    row.rays, 0, 1.0f, false, false, row.hue, extrapolation),
              E_INVALIDARG)
        << row.what;
    EXPECT_EQ(t16, nullptr) << row.what;
    EXPECT_EQ(t8, nullptr) << row.what;
    for (const float n : numbers) EXPECT_EQ(n, kUnwritten) << row.what;
  }
}

}  // namespace

}  // namespace ssao_lens_door_oracles_test
