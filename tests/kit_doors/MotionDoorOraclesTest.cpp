// The door oracles over the camera motion blurs, the camera velocity and the heat shimmer: their
// planners (pure CPU), their drawing members (into the bound target) and their passes over render
// textures, each call in the argument sweep's form, on a fresh utility per call that is compared:
// - aliasing: two texture or render-texture arguments made one (a texture argument also the bound
//   target, or one of the pass's render textures). Refused with nothing changed, or the picture
//   distinct arguments holding the same pictures draw;
// - degenerate values: every argument at every degenerate value of its kind. Refused with nothing
//   changed, or finite texels; a planner changes nothing on the device and plans finite counts,
//   steps and poses within the tables, or no pass at all;
// - history: the call, and the call with each texture argument null, after a busy call and after
//   none: the same answer and the same bytes.
// The smaller tables below hold the planners' outputs written over their inputs, the technique
// queries and the sample limit, and the smallest calls of the faults mended here.
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DoorOracles.h"
#include "GPUMath.h"
#include "GPURenderTexture.h"
#include "SanitizedBuild.h"

namespace motion_door_oracles_test {

using PPFX::CRenderTexture;
using PPFX::CTextureUtil;
using PPFX::HeatShimmerParticle;
using PPFX::IGPUTexture;
using PPFX::MBCAMERAPOSE;
using sweep::Args;
using sweep::Kind;

namespace {

constexpr float kW = TexUtilTargetTest::kW, kH = TexUtilTargetTest::kH;
// An output no member writes: what a refused planner leaves (finite, so that it is told apart).
constexpr float kUnset = -7.0f;

// Row-vector perspective (P00 1, P11 2: the target's aspect), near 0.5, far 50, depth 0..1.
#define PROJECTION {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 50.0f / 49.5f, 1, 0, 0, -25.0f / 49.5f, 0}
#define STILL {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}
// Turned a little about y and moved a little to the right.
#define MOVED {0.995f, 0, -0.0998f, 0, 0, 1, 0, 0, 0.0998f, 0, 0.995f, 0, 0.05f, 0, 0, 1}
// One particle record: at view depth 5, radius 1, full corner weights, no depth fade.
#define PARTICLE {0, 0, 5, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}

// A sweep array read as particle records (null stays null).
const HeatShimmerParticle* Particles(const float* floats) {
  static std::vector<HeatShimmerParticle> records;
  if (floats == nullptr) return nullptr;
  records.resize(sweep::kArrayFloats / 14);
  std::memcpy(static_cast<void*>(records.data()), floats, records.size() * sizeof(HeatShimmerParticle));
  return records.data();
}
const MBCAMERAPOSE* Pose(const float* floats) {
  static MBCAMERAPOSE pose;
  if (floats == nullptr) return nullptr;
  std::memcpy(static_cast<void*>(&pose), floats, sizeof(pose));
  return &pose;
}
void Push(std::vector<float>& out, const MBCAMERAPOSE& pose) {
  const auto* f = reinterpret_cast<const float*>(&pose);
  out.insert(out.end(), f, f + 13);
}
MBCAMERAPOSE UnsetPose() {
  MBCAMERAPOSE p;
  float* f = reinterpret_cast<float*>(&p);
  for (int i = 0; i < 13; ++i) f[i] = kUnset;
  return p;
}

enum class Form { Plan, Draw, Pass };

// One member's call. A planner puts its outputs in `out` (counts first: taps, passes, last taps).
struct Door {
  const char* name;
  Form form;
  std::function<HRESULT(CTextureUtil*, Args&, std::vector<float>& out)> call;
  // A member without an answer refuses by drawing nothing: a call that changed nothing refused.
  bool answers = true;
};

const std::vector<Door>& Plans() {
  static const std::vector<Door> doors = {
      {"CalcCameraMotionBlurVector", Form::Plan,
       [](CTextureUtil*, Args& a, std::vector<float>& out) {
         float v[2] = {kUnset, kUnset};
         const float* r = CTextureUtil::CalcCameraMotionBlurVector(v, a.P("cameraA16", STILL), a.P("cameraB16", MOVED),
                                                                   a.P("projection16", PROJECTION),
                                                                   a.F("amount", 1.0f), a.F("maxLength", 0.0f));
         out = {v[0], v[1]};
         return r == v ? S_OK : E_INVALIDARG;
       }},
      {"PlanMotionBlurDirectional", Form::Plan,
       [](CTextureUtil* u, Args& a, std::vector<float>& out) {
         int32_t taps = -7, passes = -7, last = -7;
         float step[2] = {kUnset, kUnset};
         u->PlanMotionBlurDirectional(a.R("target"), a.P("vector2", {0.1f, 0.05f}), a.I("maxPasses", -1),
                                      a.F("minStep", 1.0f), a.U("m", 0), &taps, &passes, &last, step);
         out = {float(taps), float(passes), float(last), step[0], step[1]};
         return S_OK;
       }},
      {"CalcMotionBlurDirectional", Form::Plan,
       [](CTextureUtil* u, Args& a, std::vector<float>& out) {
         int32_t taps = -7, passes = -7, last = -7;
         float vector[2] = {kUnset, kUnset}, step[2] = {kUnset, kUnset};
         u->CalcMotionBlurDirectional(a.R("target"), a.P("cameraA16", STILL), a.P("cameraB16", MOVED),
                                      a.P("projection16", PROJECTION), a.F("amount", 1.0f), a.F("maxLength", 0.0f),
                                      a.I("maxPasses", -1), a.F("minStep", 1.0f), a.U("m", 0), &taps, &passes, &last,
                                      vector, step);
         out = {float(taps), float(passes), float(last), vector[0], vector[1], step[0], step[1]};
         return S_OK;
       }},
      {"CalcMotionBlurCameraRotatePerspective", Form::Plan,
       [](CTextureUtil* u, Args& a, std::vector<float>& out) {
         int32_t taps = -7, passes = -7, last = -7;
         float length = kUnset, stepScale = kUnset;
         MBCAMERAPOSE start = UnsetPose(), end = UnsetPose();
         u->CalcMotionBlurCameraRotatePerspective(
             a.R("target"), a.P("cameraA16", STILL), a.P("cameraB16", MOVED), a.P("projectionA16", PROJECTION),
             a.P("projectionB16", PROJECTION), a.P("falloff2", {0.0f}), a.F("amount", 1.0f), a.F("maxLength", 0.0f),
             a.I("maxPasses", -1), a.F("minStep", 1.0f), a.U("m", 0), &taps, &passes, &last, &length, &stepScale,
             &start, &end);
         out = {float(taps), float(passes), float(last), length, stepScale};
         Push(out, start);
         Push(out, end);
         return S_OK;
       }},
      {"CalcMotionBlurVelocity", Form::Plan,
       [](CTextureUtil* u, Args& a, std::vector<float>& out) {
         int32_t taps = -7, passes = -7, last = -7;
         float length = kUnset, rotateLength = kUnset, stepScale = kUnset;
         MBCAMERAPOSE start = UnsetPose(), end = UnsetPose();
         u->CalcMotionBlurVelocity(a.R("target"), a.P("cameraA16", STILL), a.P("cameraB16", MOVED),
                                   a.P("projectionA16", PROJECTION), a.P("projectionB16", PROJECTION),
                                   a.F("fraction", 1.0f), a.F("lengthFactor", 0.5f), false, a.I("maxPasses", -1),
                                   a.F("minStep", 1.0f), a.U("m", 0), &taps, &passes, &last, &length, &rotateLength,
                                   &stepScale, &start, &end);
         out = {float(taps), float(passes), float(last), length, rotateLength, stepScale};
         Push(out, start);
         Push(out, end);
         return S_OK;
       }},
      {"PrepareHeatShimmerParticles", Form::Plan,
       [](CTextureUtil* u, Args& a, std::vector<float>& out) {
         const int32_t visible = u->PrepareHeatShimmerParticles(
             a.U("count", 2), Particles(a.P("particles14", PARTICLE)), a.P("camera16", STILL),
             a.P("projection16", PROJECTION), a.F("nearCull", 0.0f), 0.0f, true, a.F("sizeFactor", 1.0f),
             a.P("cornerWeights4", {1.0f}));
         // The counts in the planners' places: one "tap", the visible count as passes.
         out = {1.0f, float(visible), 1.0f, float(u->m_nHeatShimmerVisibleCount)};
         for (int32_t i = 0; i < visible && i <= static_cast<int32_t>(u->m_nHeatShimmerParticleRecords); ++i) {
           const auto* f = reinterpret_cast<const float*>(&u->m_pHeatShimmerParticles[i]);
           out.insert(out.end(), f, f + 14);
         }
         return S_OK;
       }},
  };
  return doors;
}

const std::vector<Door>& Passes() {
  static const std::vector<Door> doors = {
      {"DrawRectGPU_MakeCameraVelocity", Form::Draw,
       [](CTextureUtil* u, Args& a, std::vector<float>&) {
         u->DrawRectGPU_MakeCameraVelocity(
             a.F("x", 0.0f), a.F("y", 0.0f), a.F("width", kW), a.F("height", kH), a.F("left", 0.0f), a.F("top", 0.0f),
             a.F("right", 1.0f), a.F("bottom", 1.0f), a.P("rect4", {0.0f, 0.0f, 1.0f, 1.0f}),
             Pose(a.P("pose13", {0, 0, 0, 1, 0, 0, 0, -0.25f, 0.25f, -0.125f, 0.125f, 0.5f, 50.0f})),
             a.P("matrix16", MOVED), a.P("a2", {0.5f, -0.5f}), a.P("b2", {1.0f, 0.0f}), a.I("channel", 0),
             a.P("c2", {0.5f, 0.5f}), a.P("falloff2", {0.0f}), a.T("depth"), a.T("previous"), 0);
         return S_OK;
       },
       false},
      {"DrawHeatShimmerParticleQuads", Form::Draw,
       [](CTextureUtil* u, Args& a, std::vector<float>&) {
         return u->DrawHeatShimmerParticleQuads(
             a.U("count", 1), Particles(a.P("prepared14", PARTICLE)), a.F("width", kW), a.F("height", kH),
             a.F("left", 0.0f), a.F("top", 0.0f), a.F("right", 1.0f), a.F("bottom", 1.0f), a.T("source"), a.T("noise"),
             a.T("fade"), a.P("camera16", STILL), a.P("projection16", PROJECTION), a.P("noiseOffset2", {0.0f}),
             a.F("fadeStart", 0.0f), a.F("fadeEnd", 0.0f), true, a.P("color4", {1.0f}), a.F("sizeFactor", 1.0f),
             a.F("frontDepth", 0.5f), a.P("cornerWeights4", {1.0f}), a.P("texCoordScale2", {1.0f}),
             a.P("texCoordOffset3", {0.0f}), a.F("e1", 0.5f), a.F("e2", 0.0f), a.I("taps", 2), false, 0);
       }},
      {"MakeCameraVelocity", Form::Pass,
       [](CTextureUtil* u, Args& a, std::vector<float>&) {
         int32_t used = -7;
         return u->MakeCameraVelocity(a.R("source"), a.R("destination"), a.R("application"), a.P("cameraA16", STILL),
                                      a.P("cameraB16", MOVED), a.P("projectionA16", PROJECTION),
                                      a.P("previousProjection16", PROJECTION), a.I("channel", 0),
                                      a.P("falloffC2", {0.5f}), a.P("falloff2", {0.0f}), a.I("encoding", 0),
                                      a.P("scale2", {1.0f}), a.F("scale", 1.0f), false, &used);
       }},
      {"MotionBlurVelocity", Form::Pass,
       [](CTextureUtil* u, Args& a, std::vector<float>&) {
         return u->MotionBlurVelocity(
             a.R("source"), a.R("destination"), a.R("temporary"), a.R("velocity"), a.R("application"), true,
             a.P("cameraA16", STILL), a.P("cameraB16", MOVED), a.P("projectionA16", PROJECTION),
             a.P("projectionB16", PROJECTION), a.R("depthSource"), a.I("channel", 0), a.P("falloffC2", {0.5f}),
             a.P("falloff2", {0.0f}), a.P("depthEncoding2", {1.0f, 0.0f}), a.I("encoding", 0), a.P("scale2", {1.0f}),
             a.F("fraction", 1.0f), a.F("lengthFactor", 1.0f), a.F("further", 0.0f), false, false,
             a.P("depthProbe2", {0.1f, 5.0f}), a.I("maxPasses", -1), a.F("minStep", 1.0f), a.U("m", 0),
             a.P("color4", {1.0f}), false);
       }},
      {"HeatShimmerParticles", Form::Pass,
       [](CTextureUtil* u, Args& a, std::vector<float>&) {
         return u->HeatShimmerParticles(
             true, a.U("count", 1), Particles(a.P("particles14", PARTICLE)), a.R("source"), a.R("destination"),
             a.T("noise"), a.T("fade"), a.P("camera16", STILL), a.P("projection16", PROJECTION),
             a.P("noiseOffset2", {0.0f}), a.F("fadeStart", 0.0f), a.F("fadeEnd", 0.0f), true, a.P("color4", {1.0f}),
             a.F("sizeFactor", 1.0f), a.F("frontDepth", 0.5f), a.P("cornerWeights4", {1.0f}),
             a.P("texCoordScale2", {1.0f}), a.P("texCoordOffset3", {0.0f}), a.F("e1", 0.5f), a.F("e2", 0.0f),
             a.I("taps", 2), false);
       }},
  };
  return doors;
}

// The picture every render texture holds before a call but the destination's, which is marked.
std::vector<Color> SourcePicture() {
  std::vector<Color> texels(TexUtilTargetTest::kW * TexUtilTargetTest::kH);
  for (size_t i = 0; i < texels.size(); ++i) {
    const float v = static_cast<float>(i % 5) / 4.0f;
    texels[i] = {v, 1.0f - v, 0.5f, 1.0f};
  }
  return texels;
}

struct Answer {
  HRESULT hr = E_FAIL;
  std::vector<Color> pixels;
  std::vector<float> values;
};

std::string NonFinite(const std::vector<float>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) return "output " + std::to_string(i) + " is " + std::to_string(values[i]);
  }
  return {};
}

struct MotionDoorOracles : doors::DoorOracleTest, testing::WithParamInterface<const Door*> {
  MotionDoorOracles() : DoorOracleTest("motion doors") {}

  void SetUp() override {
    DoorOracleTest::SetUp();
    if (HasFatalFailure()) return;
    door = GetParam();
    if (doors::Skipped(door->name)) GTEST_SKIP() << door->name << " is listed as mended elsewhere or reported";
    sourceCopy = UploadColour(SourcePicture());
    moreHandedOut.push_back(sourceCopy);
    empty = new CRenderTexture("motion door empty");
    made.push_back(empty);
    ASSERT_EQ(empty->InitializeDevice(kit), S_OK);
    args = std::make_unique<Args>(input, depth, targetTexture);
    args->SetRenderTextures([this](const std::string& name) { return Make(name); }, empty);
    // Made before any call, so that a variant handing them out makes nothing during the call.
    args->Named("source");
    args->Named("destination");
    ASSERT_NO_FATAL_FAILURE(Refill());
    // The recording call names the arguments; it draws on the utility that the first oracle call
    // replaces.
    args->Begin(-1, 0);
    std::vector<float> values;
    door->call(util, *args, values);
    for (size_t i = 0; i < args->Slots().size(); ++i) {
      if (args->Slots()[i].kind == Kind::Texture) textureSlots.push_back(i);
      if (args->Slots()[i].kind == Kind::RenderTexture) renderSlots.push_back(i);
    }
    EXPECT_GE(Call(Distinct(), {}).hr, 0) << door->name << ": the base call answers";
  }

  CRenderTexture* Make(const std::string& name) {
    CRenderTexture* t = MakeRenderTexture(TexUtilTargetTest::kW, TexUtilTargetTest::kH);
    names[t] = name;
    moreHandedOut.push_back(t->GetTexture());
    return t;
  }

  // Every render texture its picture (`pictureOf` maps a name to the role whose picture it gets),
  // sampler modes 3, and the caller's state as Prepare sets it.
  void Refill(const std::map<std::string, std::string>& pictureOf = {}) {
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    for (const auto& [t, name] : names) {
      const auto from = pictureOf.find(name);
      const std::string& role = from != pictureOf.end() ? from->second : name;
      const std::vector<Color> texels =
          role == "destination" ? std::vector<Color>(kW * kH, doors::kMarker) : SourcePicture();
      context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, texels.data(), kW * sizeof(Color), 0);
      t->GetTexture()->SetSamplerStateMode(3);
    }
    Prepare();
  }

  // What the call drew: the bound target, or what plays the destination of a pass.
  std::vector<Color> Drawn() {
    if (door->form == Form::Draw) return ReadFloatPixels(target.Get());
    if (door->form == Form::Plan) return {};
    EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    return ReadLevel<Color>(args->Named("destination")->GetTexture(), 0);
  }

  Answer Call(const std::map<std::string, IGPUTexture*>& given, const std::map<std::string, CRenderTexture*>& rts,
              const std::map<std::string, std::string>& pictureOf = {}, int slot = -1, size_t variant = 0) {
    args->Give(given, {}, rts);
    Refill(pictureOf);
    args->Begin(slot, variant);
    Answer r;
    r.hr = door->call(util, *args, r.values);
    r.pixels = Drawn();
    return r;
  }

  // Every texture argument its own texture.
  std::map<std::string, IGPUTexture*> Distinct() const {
    std::map<std::string, IGPUTexture*> given;
    for (size_t k = 0; k < textureSlots.size(); ++k) {
      const std::string& name = args->Slots()[textureSlots[k]].name;
      given[name] = OwnTexture(name, k);
    }
    return given;
  }

  // A busy frame: other pictures in every texture and render texture, half the viewport, sampler
  // mode 0, additive blending, the call itself; then another program's two-texture pass.
  void BusyHistory() {
    std::map<std::string, IGPUTexture*> others;
    for (size_t slot : textureSlots) {
      const std::string& name = args->Slots()[slot].name;
      others[name] = name == "depth" ? otherDepth : other;
    }
    args->Give(others, {}, {});
    Refill();
    const std::vector<Color> texels(kW * kH, Color{0.75f, 0.125f, 1.0f, 0.5f});
    for (const auto& [t, name] : names) {
      context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, texels.data(), kW * sizeof(Color), 0);
    }
    for (IGPUTexture* t : HandedOut()) t->SetSamplerStateMode(0);
    const PPFX::GPUViewport half{0, 0, kW / 2, kH, 0.0f, 1.0f};
    ASSERT_EQ(kit->SetViewport(&half), S_OK);
    ASSERT_EQ(kit->SetRenderStateMode_Blend(1), S_OK);
    args->Begin(-1, 0);
    std::vector<float> values;
    door->call(util, *args, values);
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    Prepare();
    const float offsets[8] = {0.5f / kW, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f / kH, 0.0f, 0.0f};
    const float colours[8] = {0.5f, 0.25f, 1.0f, 0.5f, 0.25f, 0.5f, 0.125f, 1.0f};
    EXPECT_GE(util->DrawRectGPU_MadT2_Sn(0, 0, kW, kH, 0, 0, 1, 1, 2, offsets, colours, other, otherDepth, 0, 0), 0);
  }

  // A plan's counts and outputs: finite, taps and last taps within the largest table (32 rows),
  // passes that a blur can draw; or no pass at all.
  static std::string UnsoundPlan(const std::vector<float>& v) {
    if (std::string found = NonFinite(v); !found.empty()) return found;
    if (v.size() < 3) return {};
    if (v[0] < 0.0f || v[0] > 32.0f) return "planned " + std::to_string(v[0]) + " taps";
    if (v[1] < 0.0f || v[1] > 256.0f) return "planned " + std::to_string(v[1]) + " passes";
    if (v[1] > 0.0f && (v[2] < 1.0f || v[2] > v[0])) {
      return "planned " + std::to_string(v[2]) + " taps in the last pass of " + std::to_string(v[0]);
    }
    return {};
  }

  const Door* door = nullptr;
  CRenderTexture* empty = nullptr;
  IGPUTexture* sourceCopy = nullptr;
  std::unique_ptr<Args> args;
  std::map<CRenderTexture*, std::string> names;
  std::vector<size_t> textureSlots;
  std::vector<size_t> renderSlots;
};

// The planners run the degenerate-values and history oracles: they take one render texture, read
// only, so the aliasing that matters to them is an output over an input (MotionDoorCalls).
struct MotionPlanOracles : MotionDoorOracles {};

TEST_P(MotionDoorOracles, AliasedArgumentsRefuseWithNothingChangedOrDrawAsDistinctOnes) {
  if (doors::Skipped(door->name, "aliasing")) GTEST_SKIP() << "reported, not mended here";
  std::vector<std::string> findings;
  // The aliased call on a fresh utility, held against `distinct`.
  const auto check = [&](const std::string& what, const std::map<std::string, IGPUTexture*>& given,
                         const std::map<std::string, CRenderTexture*>& rts, const Answer& distinct) {
    FreshUtil();
    args->Give(given, {}, rts);
    Refill();
    const doorstate::Snapshot before = Snap();
    args->Begin(-1, 0);
    std::vector<float> values;
    const HRESULT hr = door->call(util, *args, values);
    const std::vector<Color> pixels = Drawn();
    if (!door->answers && Snap().Diff(before).empty()) return;
    if (hr < 0) {
      if (const std::string changed = Snap().Diff(before); !changed.empty()) {
        findings.push_back(what + ": refused (" + doors::Hex(hr) + ") but changed " + changed);
      }
    } else if (distinct.hr < 0) {
      findings.push_back(what + ": drew, where distinct arguments were refused (" + doors::Hex(distinct.hr) + ")");
    } else if (!doors::SameBytes(pixels, distinct.pixels)) {
      findings.push_back(what + ": drew another picture than distinct arguments holding the same pictures");
    }
  };
  const auto baseline = [&](const std::map<std::string, IGPUTexture*>& given,
                            const std::map<std::string, std::string>& pictureOf = {}) {
    FreshUtil();
    return Call(given, {}, pictureOf);
  };

  const Answer distinct = baseline(Distinct());
  EXPECT_GE(distinct.hr, 0) << door->name << ": the call with distinct arguments draws";
  // Two render textures one: b's own holding a's picture, then b made a's.
  for (size_t i = 0; i < renderSlots.size(); ++i) {
    for (size_t j = i + 1; j < renderSlots.size(); ++j) {
      const std::string a = args->Slots()[renderSlots[i]].name, b = args->Slots()[renderSlots[j]].name;
      if (a == b) continue;
      const Answer own = baseline(Distinct(), {{b, a}});
      check(a + " and " + b + " one render texture", Distinct(), {{b, args->Named(a)}}, own);
    }
  }
  for (size_t i = 0; i < textureSlots.size(); ++i) {
    const std::string& a = args->Slots()[textureSlots[i]].name;
    // Two texture arguments one texture (one kind: a depth and a colour image differ).
    for (size_t j = i + 1; j < textureSlots.size(); ++j) {
      const std::string& b = args->Slots()[textureSlots[j]].name;
      if (!SameKind(a, b)) continue;
      auto given = Distinct();
      given[b] = given[a];
      check(a + " and " + b + " one texture", given, {}, distinct);
    }
    // A texture argument a render texture's texture, against a copy of that render texture's picture.
    for (size_t r : renderSlots) {
      const std::string& rt = args->Slots()[r].name;
      auto copy = Distinct();
      copy[a] = rt == "destination" ? markerCopy : sourceCopy;
      const Answer fromCopy = baseline(copy);
      auto same = Distinct();
      same[a] = args->Named(rt)->GetTexture();
      check(a + " " + rt + "'s texture", same, {}, fromCopy);
    }
    // A drawing member's texture argument the bound target, against a copy of what it holds.
    if (door->form != Form::Draw || doors::Skipped(doors::kFirstUseOwnTarget)) continue;
    auto copy = Distinct();
    copy[a] = markerCopy;
    const Answer fromCopy = baseline(copy);
    auto bound = Distinct();
    bound[a] = targetTexture;
    check(a + " the bound target", bound, {}, fromCopy);
  }
  EXPECT_TRUE(findings.empty()) << door->name << ": " << findings.size() << " findings:" << doors::Lines(findings);
}

// The degenerate values of every argument: refused with nothing changed or finite texels; for a
// planner, nothing changed on the device and a sound plan.
void SweepDegenerate(MotionDoorOracles& t, sweep::Values values) {
  t.FreshUtil();
  std::vector<std::string> findings;
  t.args->Give(t.Distinct(), {}, {});
  for (size_t slot = 0; slot < t.args->Slots().size(); ++slot) {
    const Kind kind = t.args->Slots()[slot].kind;
    for (size_t variant = 0; variant < sweep::VariantCount(kind, values); ++variant) {
      if (kind == Kind::Texture && variant == 1 && doors::Skipped(doors::kFirstUseOwnTarget)) continue;
      ASSERT_NO_FATAL_FAILURE(t.Refill());
      const doorstate::Snapshot before = t.Snap();
      t.args->Begin(static_cast<int>(slot), variant);
      std::vector<float> out;
      const HRESULT hr = t.door->call(t.util, *t.args, out);
      std::string found;
      if (t.door->form == Form::Plan) {
        found = t.Snap().Diff(before);
        if (!found.empty()) found = "changed " + found;
        if (found.empty()) found = MotionDoorOracles::UnsoundPlan(out);
      } else {
        found = t.RefusedCleanlyOrFinite(hr, before, t.Drawn());
      }
      if (!found.empty()) findings.push_back(t.args->Describe() + ": " + found);
    }
  }
  EXPECT_TRUE(findings.empty()) << t.door->name << ": " << findings.size() << " findings:" << doors::Lines(findings);
}

// The call, and with each texture and render texture null, fresh and after a busy call.
void SweepHistory(MotionDoorOracles& t) {
  std::vector<int> slots = {-1};
  for (size_t slot : t.textureSlots) slots.push_back(static_cast<int>(slot));
  for (size_t slot : t.renderSlots) slots.push_back(static_cast<int>(slot));
  std::vector<std::string> findings;
  for (int slot : slots) {
    t.FreshUtil();
    const Answer fresh = t.Call(t.Distinct(), {}, {}, slot, 0);
    const std::string what = t.args->Describe();
    t.BusyHistory();
    const Answer afterBusy = t.Call(t.Distinct(), {}, {}, slot, 0);
    if ((fresh.hr < 0) != (afterBusy.hr < 0)) {
      findings.push_back(what + ": answered " + doors::Hex(fresh.hr) + " first and " + doors::Hex(afterBusy.hr) +
                         " after a busy call");
    } else if (fresh.hr >= 0 && !doors::SameBytes(fresh.pixels, afterBusy.pixels)) {
      findings.push_back(what + ": drew other bytes after a busy call than on a fresh utility");
    } else if (fresh.values != afterBusy.values) {
      findings.push_back(what + ": planned otherwise after a busy call than on a fresh utility");
    }
  }
  EXPECT_TRUE(findings.empty()) << t.door->name << ": " << findings.size() << " findings:" << doors::Lines(findings);
}

TEST_P(MotionDoorOracles, DegenerateArgumentsRefuseWithNothingChangedOrDrawFiniteValues) {
  if (doors::Skipped(door->name, "degenerate")) GTEST_SKIP() << "reported, not mended here";
  // The sanitizer build leaves out the largest floats; the optimised build tries them too.
  SweepDegenerate(*this, kSanitizedBuild ? sweep::Values::kNotLargest : sweep::Values::kAll);
}

TEST_P(MotionDoorOracles, SameBytesAfterABusyCallAndAfterNone) {
  if (doors::Skipped(door->name, "history")) GTEST_SKIP() << "reported, not mended here";
  SweepHistory(*this);
}

TEST_P(MotionPlanOracles, DegenerateArgumentsChangeNothingAndPlanSoundlyOrNothing) {
  if (doors::Skipped(door->name, "degenerate")) GTEST_SKIP() << "reported, not mended here";
  SweepDegenerate(*this, sweep::Values::kAll);
}

TEST_P(MotionPlanOracles, SamePlanAfterABusyCallAndAfterNone) {
  if (doors::Skipped(door->name, "history")) GTEST_SKIP() << "reported, not mended here";
  SweepHistory(*this);
}

std::vector<const Door*> Pointers(const std::vector<Door>& list) {
  std::vector<const Door*> pointers;
  for (const Door& d : list) pointers.push_back(&d);
  return pointers;
}
std::string NameOf(const testing::TestParamInfo<const Door*>& param) { return param.param->name; }

INSTANTIATE_TEST_SUITE_P(Members, MotionDoorOracles, testing::ValuesIn(Pointers(Passes())), NameOf);
INSTANTIATE_TEST_SUITE_P(Members, MotionPlanOracles, testing::ValuesIn(Pointers(Plans())), NameOf);

// ---- The smaller tables ----

const float kStill[16] = STILL;
const float kMoved[16] = MOVED;
const float kProjection[16] = PROJECTION;
const float kNaN2[2] = {NAN, NAN};
const float kNaN4[4] = {NAN, NAN, NAN, NAN};
const float kOne4[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const float kZero4[4] = {0.0f, 0.0f, 0.0f, 0.0f};
const float kScale2[2] = {1.0f, 1.0f};
const float kFalloffC2[2] = {0.5f, 0.5f};
const float kTwoColours[8] = {0.5f, 0.25f, 1.0f, 0.5f, 0.25f, 0.5f, 0.125f, 1.0f};

HeatShimmerParticle Particle() {
  HeatShimmerParticle p;
  p.afPosition[2] = 5.0f;
  return p;
}

// The ground of the tables: render textures for the passes' roles, each its picture, and the
// utility's state snapshot around a call.
struct MotionDoorCalls : doors::DoorOracleTest {
  MotionDoorCalls() : DoorOracleTest("motion door calls") {}

  void SetUp() override {
    DoorOracleTest::SetUp();
    if (HasFatalFailure()) return;
    for (CRenderTexture** t : {&source, &destination, &temporary, &velocity, &application}) {
      *t = MakeRenderTexture(TexUtilTargetTest::kW, TexUtilTargetTest::kH);
      moreHandedOut.push_back((*t)->GetTexture());
    }
    noise = colourCopies[0];
    fade = colourCopies[1];
    Refill();
  }
  void Refill() {
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    for (CRenderTexture* t : {source, destination, temporary, velocity, application}) {
      const std::vector<Color> texels =
          t == destination ? std::vector<Color>(kW * kH, doors::kMarker) : SourcePicture();
      context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, texels.data(), kW * sizeof(Color), 0);
    }
    Prepare();
  }

  HRESULT Velocity(CRenderTexture* velocityBuffer, CRenderTexture* temp, const float* color4, uint32_t m = 0,
                   const float* falloff2 = nullptr) {
    return util->MotionBlurVelocity(source, destination, temp, velocityBuffer, nullptr, true, kStill, kMoved,
                                    kProjection, kProjection, nullptr, 0, nullptr, falloff2, nullptr, 0, nullptr, 1.0f,
                                    1.0f, 0.0f, false, false, nullptr, -1, 1.0f, m, color4, false);
  }
  HRESULT Heat(IGPUTexture* noiseTexture, IGPUTexture* fadeTexture, const float* cornerWeights4, const float* color4) {
    const HeatShimmerParticle list[1] = {Particle()};
    return util->HeatShimmerParticles(true, 1, list, source, destination, noiseTexture, fadeTexture, kStill,
                                      kProjection, kZero4, 0.0f, 0.0f, true, color4, 1.0f, 0.5f, cornerWeights4,
                                      kScale2, kZero4, 0.5f, 0.0f, 2, false);
  }

  CRenderTexture* source = nullptr;
  CRenderTexture* destination = nullptr;
  CRenderTexture* temporary = nullptr;
  CRenderTexture* velocity = nullptr;
  CRenderTexture* application = nullptr;
  IGPUTexture* noise = nullptr;
  IGPUTexture* fade = nullptr;
};

// The smallest calls that showed a fault of the passes: each refuses before it makes, binds or
// draws anything (the velocity buffer, the work textures, the binding and the sampler modes as
// they were).
TEST_F(MotionDoorCalls, PassesRefuseBeforeTheyMakeBindOrDraw) {
  struct Row {
    const char* what;
    HRESULT expected;
    std::function<HRESULT(MotionDoorCalls&)> call;
  };
  const std::vector<Row> rows = {
      // Each was answered after the velocity buffer was made and a target bound.
      {"velocity blur, a pair past the tables", E_NOTIMPL,
       [](MotionDoorCalls& f) { return f.Velocity(f.velocity, f.temporary, nullptr, 1000); }},
      {"velocity blur, a NaN colour", E_INVALIDARG,
       [](MotionDoorCalls& f) { return f.Velocity(f.velocity, f.temporary, kNaN4); }},
      {"velocity blur, the velocity buffer its temporary", E_INVALIDARG,
       [](MotionDoorCalls& f) { return f.Velocity(f.velocity, f.velocity, nullptr); }},
      {"velocity blur, the velocity buffer its destination", E_INVALIDARG,
       [](MotionDoorCalls& f) { return f.Velocity(f.destination, f.temporary, nullptr); }},
      {"velocity blur, a NaN falloff (drawn as NaN velocities)", E_INVALIDARG,
       [](MotionDoorCalls& f) { return f.Velocity(f.velocity, f.temporary, nullptr, 0, kNaN2); }},
      // The velocity pass drew NaN, or read the buffer it wrote.
      {"camera velocity, a NaN falloff", E_INVALIDARG,
       [](MotionDoorCalls& f) {
         return f.util->MakeCameraVelocity(f.source, f.velocity, nullptr, kStill, kMoved, kProjection, kProjection, 0,
                                           kFalloffC2, kNaN2, 0, nullptr, 1.0f, false, nullptr);
       }},
      {"camera velocity, the previous velocity its destination", E_INVALIDARG,
       [](MotionDoorCalls& f) {
         return f.util->MakeCameraVelocity(f.source, f.velocity, f.velocity, kStill, kMoved, kProjection, kProjection,
                                           0, nullptr, nullptr, 0, kScale2, 1.0f, false, nullptr);
       }},
      {"camera velocity, the depth its destination", E_INVALIDARG,
       [](MotionDoorCalls& f) {
         return f.util->MakeCameraVelocity(f.velocity, f.velocity, nullptr, kStill, kMoved, kProjection, kProjection, 0,
                                           nullptr, nullptr, 0, nullptr, 1.0f, false, nullptr);
       }},
      // The shimmer copied the source into the destination before these were refused, or drew
      // the noise in the fade's sampler mode.
      {"heat shimmer, no corner weights", E_INVALIDARG,
       [](MotionDoorCalls& f) { return f.Heat(f.noise, f.fade, nullptr, kOne4); }},
      {"heat shimmer, a NaN colour", E_INVALIDARG,
       [](MotionDoorCalls& f) { return f.Heat(f.noise, f.fade, kOne4, kNaN4); }},
      {"heat shimmer, the noise the destination's texture", E_INVALIDARG,
       [](MotionDoorCalls& f) { return f.Heat(f.destination->GetTexture(), f.fade, kOne4, kOne4); }},
      {"heat shimmer, the noise and the fade one texture", E_INVALIDARG,
       [](MotionDoorCalls& f) { return f.Heat(f.noise, f.noise, kOne4, kOne4); }},
  };
  for (const Row& row : rows) {
    FreshUtil();
    Refill();
    const doorstate::Snapshot before = Snap();
    EXPECT_EQ(row.call(*this), row.expected) << row.what;
    EXPECT_EQ(Snap().Diff(before), "") << row.what;
  }
}

// The planners dereferenced a missing render texture or camera, and planned a NaN as no motion:
// the passes then copied their source as if the camera had not moved. A refused plan has no taps
// (no motion keeps them) and the passes refuse it with nothing changed.
TEST_F(MotionDoorCalls, PlannersPlanNothingForWhatTheyCannotPlanAndThePassesRefuse) {
  struct Row {
    const char* what;
    std::function<std::array<int32_t, 3>(MotionDoorCalls&)> plan;
    std::function<HRESULT(MotionDoorCalls&)> pass;  // null: the planner has no pass of its own
  };
  const float vector[2] = {0.1f, 0.05f};
  const auto plan = [](auto call) { return [call](MotionDoorCalls& f) { return call(f); }; };
  const std::vector<Row> rows = {
      {"directional plan without a render texture", plan([&](MotionDoorCalls& f) {
         std::array<int32_t, 3> c{-7, -7, -7};
         f.util->PlanMotionBlurDirectional(nullptr, vector, -1, 1.0f, 0, &c[0], &c[1], &c[2], nullptr);
         return c;
       }),
       nullptr},
      {"directional plan of a NaN vector", plan([](MotionDoorCalls& f) {
         std::array<int32_t, 3> c{-7, -7, -7};
         f.util->PlanMotionBlurDirectional(f.source, kNaN2, -1, 1.0f, 0, &c[0], &c[1], &c[2], nullptr);
         return c;
       }),
       [](MotionDoorCalls& f) {
         return f.util->MotionBlurDirectionalPasses(f.source, f.destination, f.temporary, kNaN2, -1, 1.0f, 0, nullptr,
                                                    false);
       }},
      {"directional blur of a NaN amount", plan([](MotionDoorCalls& f) {
         std::array<int32_t, 3> c{-7, -7, -7};
         f.util->CalcMotionBlurDirectional(f.source, kStill, kMoved, kProjection, NAN, 0.0f, -1, 1.0f, 0, &c[0], &c[1],
                                           &c[2], nullptr, nullptr);
         return c;
       }),
       [](MotionDoorCalls& f) {
         return f.util->MotionBlurDirectional(f.source, f.destination, f.temporary, kStill, kMoved, kProjection, NAN,
                                              0.0f, -1, 1.0f, 0, nullptr, false);
       }},
      {"turning-camera blur without a second camera", plan([](MotionDoorCalls& f) {
         std::array<int32_t, 3> c{-7, -7, -7};
         f.util->CalcMotionBlurCameraRotatePerspective(f.source, kStill, nullptr, kProjection, kProjection, nullptr,
                                                       1.0f, 0.0f, -1, 1.0f, 0, &c[0], &c[1], &c[2], nullptr, nullptr,
                                                       nullptr, nullptr);
         return c;
       }),
       nullptr},
      {"turning-camera blur of a NaN amount", plan([](MotionDoorCalls& f) {
         std::array<int32_t, 3> c{-7, -7, -7};
         f.util->CalcMotionBlurCameraRotatePerspective(f.source, kStill, kMoved, kProjection, kProjection, nullptr, NAN,
                                                       0.0f, -1, 1.0f, 0, &c[0], &c[1], &c[2], nullptr, nullptr,
                                                       nullptr, nullptr);
         return c;
       }),
       [](MotionDoorCalls& f) {
         return f.util->MotionBlurCameraRotatePerspective(f.source, f.destination, f.temporary, kStill, kMoved,
                                                          kProjection, kProjection, nullptr, NAN, 0.0f, -1, 1.0f, 0,
                                                          nullptr, false);
       }},
      {"velocity blur without a render texture", plan([](MotionDoorCalls& f) {
         std::array<int32_t, 3> c{-7, -7, -7};
         f.util->CalcMotionBlurVelocity(nullptr, kStill, kMoved, kProjection, kProjection, 1.0f, 1.0f, false, -1, 1.0f,
                                        0, &c[0], &c[1], &c[2], nullptr, nullptr, nullptr, nullptr, nullptr);
         return c;
       }),
       nullptr},
      {"velocity blur of a NaN fraction", plan([](MotionDoorCalls& f) {
         std::array<int32_t, 3> c{-7, -7, -7};
         f.util->CalcMotionBlurVelocity(f.source, kStill, kMoved, kProjection, kProjection, NAN, 1.0f, false, -1, 1.0f,
                                        0, &c[0], &c[1], &c[2], nullptr, nullptr, nullptr, nullptr, nullptr);
         return c;
       }),
       [](MotionDoorCalls& f) {
         return f.util->MotionBlurVelocity(f.source, f.destination, f.temporary, f.velocity, nullptr, true, kStill,
                                           kMoved, kProjection, kProjection, nullptr, 0, nullptr, nullptr, nullptr, 0,
                                           nullptr, NAN, 1.0f, 0.0f, false, false, nullptr, -1, 1.0f, 0, nullptr,
                                           false);
       }},
  };
  for (const Row& row : rows) {
    FreshUtil();
    Refill();
    EXPECT_EQ(row.plan(*this), (std::array<int32_t, 3>{0, 0, 0})) << row.what;
    if (!row.pass) continue;
    Refill();
    const doorstate::Snapshot before = Snap();
    EXPECT_EQ(row.pass(*this), E_INVALIDARG) << row.what;
    EXPECT_EQ(Snap().Diff(before), "") << row.what;
  }
  // The vector's own member answers null and leaves its output as it was.
  float out[2] = {kUnset, kUnset};
  EXPECT_EQ(CTextureUtil::CalcCameraMotionBlurVector(out, nullptr, kMoved, kProjection, 1.0f, 0.0f), nullptr);
  EXPECT_EQ(CTextureUtil::CalcCameraMotionBlurVector(out, kStill, kMoved, kProjection, NAN, 0.0f), nullptr);
  EXPECT_EQ(CTextureUtil::CalcCameraMotionBlurVector(nullptr, kStill, kMoved, kProjection, 1.0f, 0.0f), nullptr);
  EXPECT_EQ(out[0], kUnset);
  EXPECT_EQ(out[1], kUnset);
}

// The drawing members wrote NaN for values without a picture, and a record that is not finite was
// kept in the shimmer's list.
TEST_F(MotionDoorCalls, DrawingMembersRefuseValuesWithoutAPicture) {
  const MBCAMERAPOSE pose{{0, 0, 0, 1}, {0, 0, 0}, -0.25f, 0.25f, -0.125f, 0.125f, 0.5f, 50.0f};
  const float b2[2] = {1.0f, 0.0f};
  struct Row {
    const char* what;
    std::function<HRESULT(MotionDoorCalls&)> call;
  };
  const std::vector<Row> rows = {
      {"camera velocity draw, a NaN scale",
       [&](MotionDoorCalls& f) {
         f.util->DrawRectGPU_MakeCameraVelocity(0, 0, kW, kH, 0, 0, 1, 1, nullptr, &pose, kMoved, kNaN2, b2, 0,
                                                nullptr, nullptr, f.depth, nullptr, 0);
         return S_OK;
       }},
      {"shimmer quads, a NaN colour",
       [](MotionDoorCalls& f) {
         const HeatShimmerParticle list[1] = {Particle()};
         return f.util->DrawHeatShimmerParticleQuads(1, list, kW, kH, 0, 0, 1, 1, f.input, f.noise, f.fade, kStill,
                                                     kProjection, kZero4, 0, 0, true, kNaN4, 1, 0.5f, kOne4, kScale2,
                                                     kZero4, 0.5f, 0, 2, false, 0);
       }},
  };
  for (const Row& row : rows) {
    FreshUtil();
    Prepare();
    const doorstate::Snapshot before = Snap();
    EXPECT_LE(row.call(*this), S_OK) << row.what;
    EXPECT_EQ(Snap().Diff(before), "") << row.what;
  }
  HeatShimmerParticle list[2] = {Particle(), Particle()};
  list[0].afPosition[0] = NAN;
  EXPECT_EQ(util->PrepareHeatShimmerParticles(2, list, kStill, kProjection, 0, 0, true, 1, kOne4), 1);
  EXPECT_EQ(util->m_pHeatShimmerParticles[0].afPosition[0], 0.0f);
}

// The velocity draw bound its depth only when given one: without one it read what an earlier pass
// left bound.
TEST_F(MotionDoorCalls, CameraVelocityWithoutDepthDrawsFromNothingAfterABusyPass) {
  const MBCAMERAPOSE pose{{0, 0, 0, 1}, {0, 0, 0}, -0.25f, 0.25f, -0.125f, 0.125f, 0.5f, 50.0f};
  const float a2[2] = {0.5f, -0.5f}, b2[2] = {1.0f, 0.0f};
  const auto draw = [&] {
    Prepare();
    util->DrawRectGPU_MakeCameraVelocity(0, 0, kW, kH, 0, 0, 1, 1, nullptr, &pose, kMoved, a2, b2, 0, nullptr, nullptr,
                                         nullptr, nullptr, 0);
    return ReadFloatPixels(target.Get());
  };
  FreshUtil();
  const std::vector<Color> fresh = draw();
  util->DrawRectGPU_MakeCameraVelocity(0, 0, kW, kH, 0, 0, 1, 1, nullptr, &pose, kMoved, a2, b2, 0, nullptr, nullptr,
                                       otherDepth, nullptr, 0);
  EXPECT_TRUE(doors::SameBytes(draw(), fresh));
}

// An output array written over an input array of the same call: the planners read every input
// before they write, so the outputs are those of separate arrays.
TEST_F(MotionDoorCalls, PlannerOutputsOverTheirInputsAreThoseOfSeparateArrays) {
  struct Row {
    const char* what;
    // Outputs into `out`; with `over` the inputs' copies that the outputs are written over.
    std::function<void(MotionDoorCalls&, float* over, float* out)> call;
  };
  const std::vector<Row> rows = {
      {"vector over camera A",
       [](MotionDoorCalls&, float* over, float* out) {
         std::memcpy(over, kStill, sizeof(kStill));
         CTextureUtil::CalcCameraMotionBlurVector(out, over, kMoved, kProjection, 1.0f, 0.0f);
       }},
      {"vector over camera B",
       [](MotionDoorCalls&, float* over, float* out) {
         std::memcpy(over, kMoved, sizeof(kMoved));
         CTextureUtil::CalcCameraMotionBlurVector(out, kStill, over, kProjection, 1.0f, 0.0f);
       }},
      {"vector over the projection",
       [](MotionDoorCalls&, float* over, float* out) {
         std::memcpy(over, kProjection, sizeof(kProjection));
         CTextureUtil::CalcCameraMotionBlurVector(out, kStill, kMoved, over, 1.0f, 0.0f);
       }},
      {"directional step over its vector",
       [](MotionDoorCalls& f, float* over, float* out) {
         over[0] = 0.1f;
         over[1] = 0.05f;
         int32_t taps = 0, passes = 0, last = 0;
         f.util->PlanMotionBlurDirectional(f.source, over, -1, 1.0f, 0, &taps, &passes, &last, out);
       }},
      {"directional vector and step over the cameras",
       [](MotionDoorCalls& f, float* over, float* out) {
         std::memcpy(over, kStill, sizeof(kStill));
         std::memcpy(over + 16, kMoved, sizeof(kMoved));
         int32_t taps = 0, passes = 0, last = 0;
         f.util->CalcMotionBlurDirectional(f.source, over, over + 16, kProjection, 1.0f, 0.0f, -1, 1.0f, 0, &taps,
                                           &passes, &last, out, out + 16);
       }},
  };
  for (const Row& row : rows) {
    float inputs[32], separate[32], over[32];
    std::fill(std::begin(separate), std::end(separate), kUnset);
    row.call(*this, inputs, separate);
    row.call(*this, over, over);
    for (int i : {0, 1, 16, 17}) {
      if (separate[i] != kUnset) {
        EXPECT_EQ(over[i], separate[i]) << row.what << ", output " << i;
      }
    }
  }
}

// The technique queries answer a technique of their range or none for any count, channel or pair;
// the sample limit takes any count, and the planners' taps stay within their tables after it.
TEST_F(MotionDoorCalls, TechniqueQueriesAndTheSampleLimitHoldToTheirTables) {
  const auto query = [this](int32_t k, uint32_t m) {
    return std::vector<uint32_t>{util->GetMakeCameraVelocityTechnique(k, k % 2 != 0, m % 2 != 0),
                                 util->GetHandle_tech_HeatShimmerParticle_Sn(k, m % 2 != 0),
                                 util->GetMotionBlurVelocityTechnique(static_cast<uint32_t>(k), m % 2 != 0, k % 3 == 0,
                                                                      true, true, m)};
  };
  std::vector<std::set<uint32_t>> inRange(3);
  for (int32_t k = 0; k <= 8; ++k) {
    for (uint32_t m = 0; m < PPFX::TEXSHADERSET_PAIRS; ++m) {
      const std::vector<uint32_t> answers = query(k, m);
      for (size_t q = 0; q < answers.size(); ++q) inRange[q].insert(answers[q]);
    }
  }
  for (const std::set<uint32_t>& answers : inRange) EXPECT_GT(answers.size(), 1u) << "some technique in range";
  std::vector<uint32_t> first;
  for (const int32_t k : sweep::IntValues()) {
    for (const uint32_t m : sweep::CountValues()) {
      const std::vector<uint32_t> answers = query(k, m);
      for (size_t q = 0; q < answers.size(); ++q) {
        EXPECT_TRUE(answers[q] == 0 || inRange[q].count(answers[q]) != 0) << "query " << q << " of " << k << ", " << m;
      }
      first.insert(first.end(), answers.begin(), answers.end());
    }
  }
  // The same answers after a pass of another program.
  const float offsets[8] = {0.5f / kW, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f / kH, 0.0f, 0.0f};
  EXPECT_GE(util->DrawRectGPU_MadT2_Sn(0, 0, kW, kH, 0, 0, 1, 1, 2, offsets, kTwoColours, other, otherDepth, 0, 0), 0);
  std::vector<uint32_t> again;
  for (const int32_t k : sweep::IntValues()) {
    for (const uint32_t m : sweep::CountValues()) {
      const std::vector<uint32_t> answers = query(k, m);
      again.insert(again.end(), answers.begin(), answers.end());
    }
  }
  EXPECT_EQ(again, first);
  for (const int32_t limit : sweep::IntValues()) {
    EXPECT_EQ(util->SetMotionBlurSampleLimit(limit), S_OK);
    for (const int32_t parity : {0, 1, 2}) {
      util->m_nMotionBlurSampleParity = parity;
      const int32_t count = util->GetMotionBlurSampleCount(true);
      EXPECT_GE(count, 1) << limit;
      if (parity != 0) {
        EXPECT_EQ(count % 2, parity % 2) << limit;
      }
      int32_t taps[3] = {-1, -1, -1}, passes = 0, last = 0;
      const float vector[2] = {0.1f, 0.05f};
      util->PlanMotionBlurDirectional(source, vector, -1, 1.0f, 0, &taps[0], &passes, &last, nullptr);
      util->CalcMotionBlurCameraRotatePerspective(source, kStill, kMoved, kProjection, kProjection, nullptr, 1.0f, 0.0f,
                                                  -1, 1.0f, 0, &taps[1], &passes, &last, nullptr, nullptr, nullptr,
                                                  nullptr);
      util->CalcMotionBlurVelocity(source, kStill, kMoved, kProjection, kProjection, 1.0f, 1.0f, false, -1, 1.0f, 0,
                                   &taps[2], &passes, &last, nullptr, nullptr, nullptr, nullptr, nullptr);
      EXPECT_TRUE(taps[0] >= 1 && taps[0] <= 32) << limit << ": " << taps[0];
      EXPECT_TRUE(taps[1] >= 1 && taps[1] <= 8) << limit << ": " << taps[1];
      EXPECT_TRUE(taps[2] >= 1 && taps[2] <= 8) << limit << ": " << taps[2];
    }
  }
  util->m_nMotionBlurSampleParity = 0;
}

}  // namespace

}  // namespace motion_door_oracles_test
