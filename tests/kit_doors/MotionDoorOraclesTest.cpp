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
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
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

}  // namespace

}  // namespace motion_door_oracles_test
