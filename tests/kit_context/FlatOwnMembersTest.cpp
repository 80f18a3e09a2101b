// The flat members with behaviour of their own, called without a context: what they store in the
// engine, what Initialize puts back, the depth-space conversions and the quality-flag queries.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "FlatEngineFixture.h"
#include "GPUDepthOfField.h"
#include "GPUTextureUtil.h"

namespace flat_own_members_test {

namespace {

using PPFX::CPostEffect;
using PPFX::IPfxBaseContext;

// Used for both the first and the repeated initialisation in the settings test, so a difference
// seen afterwards can't come from different flags.
constexpr uint32_t kEffects = 0x40000;

// Adds a second Initialize to the engine fixture. The tests below work on two views of one engine:
// the static members of IPfxBaseContext, which are called without an object, and Engine(), whose
// fields are read or written directly to see what those calls did.
struct FlatOwnMembers : FlatEngineTest {
  // Initialises the engine again in place, as a context does after a lost device.
  void InitializeAgain(uint32_t flags, int32_t dofQuality = 3) {
    const CPostEffect::DeviceParam param = Param();
    // Initialize runs on the engine that already exists, with no ppfxUninitialize before it, so
    // values stored by earlier calls are still in the object and have to be overwritten. A failed
    // ASSERT leaves only this helper; the calling test is marked as failed but continues with its
    // next line.
    ASSERT_EQ(Engine().Initialize(&param, 3, dofQuality, flags, nullptr), S_OK) << Win32Testing::GetDebugOutput();
  }
};

// One stored setting: set through the flat member, seen in the engine, and put back by Initialize.
struct StoredSetting {
  // Points to a string literal and serves only to tell which row failed.
  const char* name;
  // Takes no engine, since finding it is part of what the flat member is tested for.
  std::function<HRESULT()> set;
  // Has to be false for the default state, otherwise a setter that stores nothing would pass.
  std::function<bool(const CPostEffect&)> isSet;
  // Evaluated twice, before the setting is touched and after the second Initialize.
  std::function<bool(const CPostEffect&)> isDefault;
};

// Every row goes from its default to a set value, and all rows stay set until one common second
// Initialize. The first default check alone would also pass if the values came from constructing
// the engine; the second shows that Initialize itself writes them. A new row needs a set value
// that differs from the default in each field it checks.
TEST_F(FlatOwnMembers, StoredSettingsReachTheEngineAndInitializePutsBackTheirDefaults) {
  ASSERT_TRUE(MakeEngine(kEffects));
  // The arrays are static so that the lambdas with an empty capture list can name them; automatic
  // arrays would have to be captured.
  static const float strengths[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  static const float pair[2] = {5.0f, 6.0f};
  static const float triple[3] = {7.0f, 8.0f, 9.0f};
  // The engine keeps this very address, as the row's isSet check shows, so the array must outlive
  // its use by the engine. Its contents play no part here.
  static const PPFX::HeatShimmerParticle particles[2] = {};
  using H = CPostEffect::HeatShimmerParameters;
  // The explicit return type matters: with a deduced one the lambda would return a copy of the
  // whole struct. The rows capture this helper by reference, which holds because the table lives
  // in the same scope.
  const auto shimmer = [](const CPostEffect& e) -> const H& { return e.m_HeatShimmer; };
  // Floats are compared exactly throughout the table. That works because a value is stored and
  // read back with no arithmetic in between, so both sides are the same float, even for 0.1f or
  // 2.35f.
  const std::vector<StoredSetting> settings = {
      {"SetOutputTransferOption", [] { return IPfxBaseContext::SetOutputTransferOption(3); },
       [](const CPostEffect& e) { return e.m_uiOutputTransferOption == 3u; },
       [](const CPostEffect& e) { return e.m_uiOutputTransferOption == 0u; }},
      {"SetOutputTransferColorSpaces", [] { return IPfxBaseContext::SetOutputTransferColorSpaces(2, 0); },
       [](const CPostEffect& e) {
         // The pair 2 and 0 moves both fields, the source space from 0 to 2 and the destination
         // space from 1 to 0. Passing 1 as the destination would leave that half untested.
         return e.m_uiOutputTransferSourceSpace == 2u && e.m_uiOutputTransferDestinationSpace == 0u;
       },
       [](const CPostEffect& e) {
         return e.m_uiOutputTransferSourceSpace == 0u && e.m_uiOutputTransferDestinationSpace == 1u;
       }},
      {"SetOutputTransferType", [] { return IPfxBaseContext::SetOutputTransferType(1); },
       [](const CPostEffect& e) { return e.m_iOutputTransfer == 1; },
       [](const CPostEffect& e) { return e.m_iOutputTransfer == 0; }},
      // Stored unchecked: a negative time is kept.
      {"SetRenderSceneFrameTime", [] { return IPfxBaseContext::SetRenderSceneFrameTime(-0.5f); },
       [](const CPostEffect& e) { return e.m_fFrameTime == -0.5f; },
       [](const CPostEffect& e) { return e.m_fFrameTime == 1.0f / 60.0f; }},
      {"SetFeedbackAspectRatio", [] { return IPfxBaseContext::SetFeedbackAspectRatio(2.35f); },
       [](const CPostEffect& e) { return e.m_fFeedbackAspectRatio == 2.35f; },
       [](const CPostEffect& e) { return e.m_fFeedbackAspectRatio == 0.0f; }},
      {"SetRenderBufferAverageFilterMode", [] { return IPfxBaseContext::SetRenderBufferAverageFilterMode(4); },
       [](const CPostEffect& e) { return e.m_iRenderBufferAverageFilterMode == 4; },
       [](const CPostEffect& e) { return e.m_iRenderBufferAverageFilterMode == -1; }},
      {"SetGlareRemapDivisor", [] { return IPfxBaseContext::SetGlareRemapDivisor(4.0f); },
       [](const CPostEffect& e) { return e.m_fGlareRemapDivisor == 4.0f; },
       [](const CPostEffect& e) { return e.m_fGlareRemapDivisor == 1.0f; }},
      {"SetGlareBloomLuminanceGamma", [] { return IPfxBaseContext::SetGlareBloomLuminanceGamma(2.2f); },
       [](const CPostEffect& e) { return e.m_fGlareBloomLuminanceGamma == 2.2f; },
       [](const CPostEffect& e) { return e.m_fGlareBloomLuminanceGamma == 1.0f; }},
      {"SetMotionBlurFinePrecision", [] { return IPfxBaseContext::SetMotionBlurFinePrecision(0); },
       [](const CPostEffect&) { return !IPfxBaseContext::GetMotionBlurFinePrecision(); },
       [](const CPostEffect&) { return IPfxBaseContext::GetMotionBlurFinePrecision(); }},
      {"SetHeatShimmerParticles", [] { return IPfxBaseContext::SetHeatShimmerParticles(2, particles, false); },
       [&](const CPostEffect& e) {
         const H& h = shimmer(e);
         // The flag is on by default, so the row passes false to see it change.
         return h.ParticleCount == 2 && h.Particles == particles && h.ParticleFlag == 0;
       },
       [&](const CPostEffect& e) {
         const H& h = shimmer(e);
         return h.ParticleCount == 0 && h.Particles == nullptr && h.ParticleFlag == 1;
       }},
      {"SetHeatShimmerParameters",
       [] { return IPfxBaseContext::SetHeatShimmerParameters(2.0f, 3.0f, strengths, pair, triple); },
       [&](const CPostEffect& e) {
         const H& h = shimmer(e);
         // All inputs differ, so swapped arguments would show up. The first and last elements of
         // the longer arrays are checked, which catches a copy that stops short.
         return h.A == 2.0f && h.B == 3.0f && h.Strengths[0] == 0.1f && h.Strengths[3] == 0.4f && h.Pair[0] == 5.0f &&
                h.Pair[1] == 6.0f && h.Triple[0] == 7.0f && h.Triple[2] == 9.0f;
       },
       [&](const CPostEffect& e) {
         const H& h = shimmer(e);
         return h.A == 1.0f && h.B == 1.0f && h.Strengths[0] == 1.0f && h.Strengths[3] == 1.0f && h.Pair[0] == 1.0f &&
                h.Pair[1] == 1.0f && h.Triple[0] == 0.0f && h.Triple[2] == 0.0f;
       }},
      {"SetHeatShimmerNoiseParameters", [] { return IPfxBaseContext::SetHeatShimmerNoiseParameters(5, 1.5f, 0.5f); },
       [&](const CPostEffect& e) {
         const H& h = shimmer(e);
         // The second argument lands in Noise[0] and the third in Noise[1]; the defaults are 2.7
         // and 0.28.
         return h.NoiseSetting == 5 && h.Noise[0] == 1.5f && h.Noise[1] == 0.5f;
       },
       [&](const CPostEffect& e) {
         const H& h = shimmer(e);
         return h.NoiseSetting == 3 && h.Noise[0] == 2.7f && h.Noise[1] == 0.28f;
       }},
      {"SetHeatShimmerColor", [] { return IPfxBaseContext::SetHeatShimmerColor(0.25f, 0.5f, 0.75f); },
       [&](const CPostEffect& e) {
         const H& h = shimmer(e);
         // Three different values reveal channels stored in the wrong order.
         return h.Color[0] == 0.25f && h.Color[1] == 0.5f && h.Color[2] == 0.75f;
       },
       [&](const CPostEffect& e) {
         const H& h = shimmer(e);
         return h.Color[0] == 1.0f && h.Color[1] == 1.0f && h.Color[2] == 1.0f;
       }},
      {"SetHeatShimmerDebug", [] { return IPfxBaseContext::SetHeatShimmerDebug(true, 0.5f); },
       [&](const CPostEffect& e) { return shimmer(e).Debug == 1 && shimmer(e).DebugValue == 0.5f; },
       [&](const CPostEffect& e) { return shimmer(e).Debug == 0 && shimmer(e).DebugValue == 1.0f; }},
      {"SetHeatShimmerFalloffDistance", [] { return IPfxBaseContext::SetHeatShimmerFalloffDistance(10.0f, 20.0f, true); },
       [&](const CPostEffect& e) {
         const H& h = shimmer(e);
         // The boolean is stored as an integer, so true is read back as 1.
         return h.Falloff[0] == 10.0f && h.Falloff[1] == 20.0f && h.FalloffOn == 1;
       },
       [&](const CPostEffect& e) {
         const H& h = shimmer(e);
         return h.Falloff[0] == 0.0f && h.Falloff[1] == 0.0f && h.FalloffOn == 0;
       }},
  };
  // The default has to be checked before the setter runs. EXPECT is used so that one wrong row
  // doesn't keep the others from being tested.
  for (const StoredSetting& s : settings) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(s.isDefault(Engine())) << "after Initialize";
    EXPECT_EQ(s.set(), S_OK);
    EXPECT_TRUE(s.isSet(Engine()));
  }
  // One call for all rows, at a moment when every one of them is away from its default.
  InitializeAgain(kEffects);
  for (const StoredSetting& s : settings) EXPECT_TRUE(s.isDefault(Engine())) << s.name << " after Initialize again";
}

TEST_F(FlatOwnMembers, HeatShimmerRefusesMissingVectorsAndTheFalloffAsksForAnUpdate) {
  ASSERT_TRUE(MakeEngine(kEffects));
  // The value 2 occurs in none of the defaults, so a vector stored by mistake would be noticed.
  const float four[4] = {2, 2, 2, 2}, two[2] = {2, 2}, three[3] = {2, 2, 2};
  struct Case {
    const float* strengths;
    const float* pair;
    const float* triple;
  };
  // One pointer is null per row, so each is shown to be refused on its own. The defaults must
  // survive all three calls, which means the arguments are checked before the first field is
  // written: an early store of the scalars would leave A at 5.
  for (const Case& c : {Case{nullptr, two, three}, Case{four, nullptr, three}, Case{four, two, nullptr}}) {
    EXPECT_EQ(IPfxBaseContext::SetHeatShimmerParameters(5.0f, 5.0f, c.strengths, c.pair, c.triple), E_INVALIDARG);
    const CPostEffect::HeatShimmerParameters& h = Engine().m_HeatShimmer;
    EXPECT_EQ(h.A, 1.0f) << "nothing stored";
    EXPECT_EQ(h.Strengths[0], 1.0f);
    EXPECT_EQ(h.Pair[0], 1.0f);
    EXPECT_EQ(h.Triple[0], 0.0f);
  }

  // The falloff changes the depth window whenever it is on before or after the call.
  struct Falloff {
    // The update expected is simply before or after, so switching the falloff off counts as much
    // as switching it on.
    bool before, after, update;
  };
  for (const Falloff& f : {Falloff{false, false, false}, Falloff{false, true, true}, Falloff{true, false, true},
                           Falloff{true, true, true}}) {
    SCOPED_TRACE(std::to_string(f.before) + " -> " + std::to_string(f.after));
    // Puts the switch into its starting state. This call may itself ask for an update, so its mark
    // has to be cleared before the call under test.
    ASSERT_EQ(IPfxBaseContext::SetHeatShimmerFalloffDistance(1.0f, 2.0f, f.before), S_OK);
    // Without this reset the row true -> false would pass on the mark left by the preceding call.
    Engine().m_bParametersChanged = 0;
    ASSERT_EQ(IPfxBaseContext::SetHeatShimmerFalloffDistance(3.0f, 4.0f, f.after), S_OK);
    EXPECT_EQ(Engine().m_bParametersChanged != 0, f.update);
    EXPECT_EQ(Engine().m_HeatShimmer.Falloff[0], 3.0f) << "stored either way";
  }
}

// Goes the opposite way to the settings test: the engine's own setters write and the flat getters
// read, so a getter bound to the wrong field is found.
TEST_F(FlatOwnMembers, SwitchGettersReadWhatTheEngineSettersStored) {
  constexpr uint32_t kFlags = kEffects | PPFX::PFXINIT_ANTIALIAS | PPFX::PFXINIT_AMBIENTOCCLUSION |
                              PPFX::PFXINIT_ANTIALIAS_TEMPORAL | PPFX::PFXINIT_COLORGRADINGLUT;
  ASSERT_TRUE(MakeEngine(kFlags)) << Win32Testing::GetDebugOutput();
  // The getters are static members, so their addresses are ordinary function pointers. The setters
  // are wrapped because one of them takes a number; the wrapper drops their results, and the
  // getter alone decides.
  struct Switch {
    const char* name;
    std::function<void(bool)> set;
    bool (*get)();
  };
  CPostEffect& e = Engine();
  // The remap option is a number behind a boolean getter: 7 has to read as true and 0 as false.
  const std::vector<Switch> switches = {
      {"ColorGradingLut", [&](bool on) { e.SetColorGradingLutEnable(on); }, &IPfxBaseContext::GetColorGradingLutEnable},
      {"DepthOfFieldDepthRemapLutOption", [&](bool on) { e.SetDepthOfFieldDepthRemapLutOption(on ? 7 : 0); },
       &IPfxBaseContext::GetDepthOfFieldDepthRemapLutOption},
      {"ChromaticAberration", [&](bool on) { e.SetChromaticAberrationEnable(on); },
       &IPfxBaseContext::GetChromaticAberrationEnable},
      {"Antialias", [&](bool on) { e.SetAntialiasEnable(on); }, &IPfxBaseContext::GetAntialiasEnable},
      {"GaussianBlur", [&](bool on) { e.SetGaussianBlurEnable(on); }, &IPfxBaseContext::GetGaussianBlurEnable},
      {"MotionBlur", [&](bool on) { e.SetMotionBlurEnable(on); }, &IPfxBaseContext::GetMotionBlurEnable},
      {"AmbientOcclusion", [&](bool on) { e.SetAmbientOcclusionEnable(on); },
       &IPfxBaseContext::GetAmbientOcclusionEnable},
      {"SourcePixelValidation", [&](bool on) { e.SetSourcePixelValidationEnable(on); },
       &IPfxBaseContext::GetSourcePixelValidationEnable},
      {"TemporalAntialias", [&](bool on) { e.SetTemporalAntialiasEnable(on); },
       &IPfxBaseContext::GetTemporalAntialiasEnable},
      {"HeatShimmerParticle", [&](bool on) { e.SetHeatShimmerParticleEnable(on); },
       &IPfxBaseContext::GetHeatShimmerParticleEnable},
  };
  // Both states are needed, since a getter that always gave one answer would pass half of the
  // check.
  for (const Switch& s : switches) {
    SCOPED_TRACE(s.name);
    s.set(true);
    EXPECT_TRUE(s.get());
    s.set(false);
    EXPECT_FALSE(s.get());
  }
  // The mode is a number and is checked apart from the switches. Motion blur was switched off by
  // the loop, so this also shows that the mode can be set and read in that state.
  ASSERT_EQ(e.SetMotionBlurMode(2), S_OK);
  EXPECT_EQ(IPfxBaseContext::GetMotionBlurMode(), 2);
}

// The outcome depends on the init flags as well as on the mode, so each row builds its own engine
// and removes it again.
TEST_F(FlatOwnMembers, AverageFilterSwitchFollowsTheModeOnlyForAnEncodedScene) {
  struct Case {
    uint32_t flags;
    int32_t mode;
    bool on;
  };
  // With 0x2 or 0x4, mode 0 turns the filter on and mode 3 turns it off. Mode -1 leaves the choice
  // to the flags: off for 0x2, on for 0x4.
  const Case cases[] = {
      {0x1, -1, true}, {0x1, 3, true},  // not encoded: always on
      {0x2, -1, false}, {0x2, 0, true}, {0x2, 3, false},
      {0x4, -1, true},  {0x4, 0, true}, {0x4, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags) + " mode " + std::to_string(c.mode));
    ASSERT_TRUE(MakeEngine(c.flags)) << Win32Testing::GetDebugOutput();
    EXPECT_EQ(IPfxBaseContext::SetRenderBufferAverageFilterMode(c.mode), S_OK);
    EXPECT_EQ(Engine().IsRenderBufferAverageFilterOn(), c.on);
    // Initialize puts back its own choice.
    InitializeAgain(c.flags);
    // The second Initialize sets the mode back to -1, so the expected answers are those of the -1
    // rows whatever mode this row had set.
    EXPECT_EQ(Engine().IsRenderBufferAverageFilterOn(), c.flags != 0x2);
    PPFX::ppfxUninitialize();
  }
}

TEST_F(FlatOwnMembers, DeviceAndInitialisationQueries) {
  PPFX::PFX_INITPARAM param;
  // Three views and a ratio of 2 differ from what the second engine below reports or derives by
  // itself, so the getters are seen to return the parameters passed in.
  param.m_nEffectViews = 3;
  param.m_fAspectRatio = 2.0f;
  ASSERT_TRUE(MakeEngine(PPFX::PFXINIT_DEPTHTEXTURE, 3, 3, &param)) << Win32Testing::GetDebugOutput();
  EXPECT_EQ(IPfxBaseContext::GetViewCount(), 3);
  EXPECT_EQ(IPfxBaseContext::GetAspectRatio(), 2.0f);
  EXPECT_TRUE(IPfxBaseContext::IsDepthTextureEnabled());
  EXPECT_EQ(IPfxBaseContext::GetDeviceContext(), context.Get());

  // A deferred context chosen for the engine is the one it draws through; null goes back to the
  // device's own.
  Com<ID3D11DeviceContext> deferred;
  // The smart pointer holds the deferred context until the end of the test, longer than the engine
  // is told to use the raw pointer.
  ASSERT_EQ(device->CreateDeferredContext(0, &deferred), S_OK);
  Engine().SetDeviceContext(deferred.Get());
  EXPECT_EQ(IPfxBaseContext::GetDeviceContext(), deferred.Get());
  Engine().SetDeviceContext(nullptr);
  EXPECT_EQ(IPfxBaseContext::GetDeviceContext(), context.Get());

  // The aspect ratio 0 means the picture's, which Initialize stores back.
  PPFX::ppfxUninitialize();
  // The picture is 64 x 32, so the ratio becomes 64 / 32 = 2, which a float holds exactly. No
  // parameter struct is passed, hence a single view, and no flags, hence no depth texture.
  ASSERT_TRUE(MakeEngine(0, 3, 3, nullptr, 64, 32));
  EXPECT_EQ(IPfxBaseContext::GetAspectRatio(), 2.0f);
  EXPECT_EQ(IPfxBaseContext::GetViewCount(), 1);
  EXPECT_FALSE(IPfxBaseContext::IsDepthTextureEnabled());
}

TEST_F(FlatOwnMembers, BokehParametersReachBothDepthOfFieldSettings) {
  ASSERT_TRUE(MakeEngine(0, 3, 3));
  // Has to stop the test on failure, because the lines below dereference this pointer.
  ASSERT_NE(Engine().m_pDepthOfField, nullptr);
  EXPECT_EQ(IPfxBaseContext::SetDepthOfFieldBokehParameters(6, 0.25f, 1), S_OK);
  EXPECT_EQ(Engine().m_pDepthOfField->m_iScatterLutShape, 1);
  // The position comes back exactly as the 0.25 passed in.
  EXPECT_EQ(Engine().m_pDepthOfField->m_fScatterLutPosition, 0.25f);
  EXPECT_EQ(Engine().m_pDepthOfField->m_bScatterLutManual, 1);
}

// Initialize reduces the requested bits to one choice per group. Asking for 0x36 keeps 0x2 out of
// 0x6 and 0x20 out of 0x30, while 0x171 keeps 0x1 and 0x10, so the second choice depends on more
// than its own bits. The queries split the result in two: 0x10F covers the primary part and 0xF0
// the secondary part.
TEST_F(FlatOwnMembers, QualityFlagsAreTheReducedInitFlags) {
  struct Case {
    uint32_t requested;
    uint32_t primary, secondary;
    bool bit8;
  };
  // Nothing requested: encoding 0x1 and precision 0x10. Encoding 0x2 with a defaulted precision:
  // 0x40 and 0x80. Bit 8 survives as it was asked.
  const Case cases[] = {
      {0x0, 0x1, 0x10, false},
      {0x2 | 0x100, 0x102, 0xC0, true},
      {0x6 | 0x30, 0x2, 0x20, false},
      {0x1 | 0x100 | 0x70, 0x101, 0x10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("requested " + std::to_string(c.requested));
    ASSERT_TRUE(MakeEngine(c.requested)) << Win32Testing::GetDebugOutput();
    EXPECT_EQ(IPfxBaseContext::GetQualityFlagsPrimary(), c.primary);
    EXPECT_EQ(IPfxBaseContext::GetQualityFlagsSecondary(), c.secondary);
    EXPECT_EQ(IPfxBaseContext::TestQualityFlagsPrimary(0x100), c.bit8);
    // In the row with secondary flags 0xC0 the mask does overlap them, so a query that looked at
    // all the flags together would answer true.
    EXPECT_FALSE(IPfxBaseContext::TestQualityFlagsPrimary(0xF0)) << "the secondary bits are no primary flags";
    // One shared bit is enough: no row has all 32 bits set, yet the answer is true.
    EXPECT_EQ(IPfxBaseContext::TestQualityFlagsPrimary(0xFFFFFFFF), true);
    EXPECT_FALSE(IPfxBaseContext::TestQualityFlagsSecondary(0x10F)) << "nor the primary ones secondary";
    EXPECT_EQ(IPfxBaseContext::TestQualityFlagsSecondary(c.secondary), true);
    // The next row needs an engine initialised with other flags.
    PPFX::ppfxUninitialize();
  }
}

// ---- Depth spaces ----

struct FlatDepthConversion : FlatOwnMembers {
  void SetUp() override {
    // The base fixture has to be ready before an engine is made. If an assertion here fails, the
    // test body is not run.
    FlatOwnMembers::SetUp();
    ASSERT_TRUE(MakeEngine(PPFX::PFXINIT_DEPTHFACTORSOURCETEXTURE, 3, 3)) << Win32Testing::GetDebugOutput();
    // Near 1 and far 1000 are the numbers behind the expected values in the tests below.
    ASSERT_EQ(Engine().SetRenderScenePerspective(1.0f, 1000.0f, 1.0f), S_OK);
  }
  void TearDown() override {
    // Releases the view before the base class tears down; as a plain member it would otherwise
    // live until the fixture's destructor, after that.
    sourceView.Reset();
    FlatOwnMembers::TearDown();
  }

  // A 4 x 4 colour texture bound as the depth-factor source, read as channel kind 2.
  void BindDepthFactorSource(float scale, float offset) {
    // No texel data is supplied, because the tests look at conversion factors and never at the
    // picture. The shader-resource bind flag is required for creating the view.
    D3D11_TEXTURE2D_DESC desc{4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_SHADER_RESOURCE, 0, 0};
    // May go out of scope at the end of the function, since a Direct3D view holds its own
    // reference to its resource.
    Com<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
    ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &sourceView), S_OK);
    // The view travels as an integer, which holds no reference, so the fixture keeps it in
    // sourceView while it is bound.
    ASSERT_EQ(Engine().SetDepthFactorSource(3, reinterpret_cast<uint64_t>(sourceView.Get()), 4, 4,
                                            DXGI_FORMAT_R8G8B8A8_UNORM, 2, scale, offset),
              S_OK);
  }

  // Asks the engine for the plain factors between two spaces, with scale 1 and offset 0, as a
  // baseline for the flat members. The first two values are scale and offset of the way there, the
  // last two those of the way back.
  std::array<float, 4> EngineFactors(int32_t from, int32_t to) {
    std::array<float, 4> out{};
    Engine().GetDepthConvertFactors(out.data(), from, to, 1.0f, 0.0f);
    return out;
  }

  Com<ID3D11ShaderResourceView> sourceView;
};

TEST_F(FlatDepthConversion, EyeDistanceConvertsThroughDeviceDepth) {
  // Space 1 is 1 - k / distance, so the expected value needs the engine's own k.
  const float k = Engine().GetDepthFactorReferenceDistance();
  // The step from device depth to space 2 is linear, so this pair applied to a device depth gives
  // the expected space 2 value.
  const std::array<float, 4> deviceToSpace2 = EngineFactors(0, 2);
  struct Case {
    int32_t from, to;
    float value, expected;
  };
  // Device depth for distance z is (z - 1) x 1000 / 999 / z with these planes: 0 at z = 1, 1 at z
  // = 1000 and about 0.98098 at z = 50. The rows between 7 and 0 test the two ends in both
  // directions.
  const Case cases[] = {
      {7, 7, 1.0f, 1.0f},
      {7, 7, 37.5f, 37.5f},
      {7, 7, 1000.0f, 1000.0f},
      {7, 0, 1.0f, 0.0f},
      {7, 0, 1000.0f, 1.0f},
      {0, 7, 0.0f, 1.0f},
      {0, 7, 1.0f, 1000.0f},
      {7, 1, 50.0f, 1.0f - k / 50.0f},
      {7, 2, 50.0f, deviceToSpace2[0] * (49.0f * 1000.0f / 999.0f / 50.0f) + deviceToSpace2[1]},
      {0, 0, 0.25f, 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + " of " + std::to_string(c.value));
    // The tolerance grows with the expected value, to 0.1 at distance 1000. Device depth is nearly
    // flat there, and one float step just below 1 already moves the distance by about 0.06. Around
    // 0 it stays at 1e-4.
    EXPECT_NEAR(IPfxBaseContext::ConvertDepth(c.from, c.to, c.value), c.expected,
                1e-4f * std::max(1.0f, std::fabs(c.expected)));
  }
  // There and back through every space of the chain.
  for (int32_t space = 0; space <= 3; ++space) {
    // The distance 123 lies between the planes, where device depth can still be turned back with
    // an error well below the 0.05 allowed.
    const float there = IPfxBaseContext::ConvertDepth(7, space, 123.0f);
    EXPECT_NEAR(IPfxBaseContext::ConvertDepth(space, 7, there), 123.0f, 0.05f) << "space " << space;
  }
}

TEST_F(FlatDepthConversion, SpaceSixAppliesTheSourcesScaleAndOffset) {
  // Without a source texture space 6 is the channel kind, with nothing more.
  EXPECT_EQ(IPfxBaseContext::GetDepthSpaceConvertFactorsValue(6, 0), EngineFactors(2, 0));

  BindDepthFactorSource(2.0f, 1.0f);  // source value = 2 x (channel value) + 1
  struct Case {
    int32_t from, to;
    float s, o;
  };
  // The expected pairs are composed by hand from these. With c = (s - 1) / 2, device = a x c + b
  // becomes (a / 2) x s + (b - a / 2). The other way, s = 2 x (a x d + b) + 1 has scale 2a and
  // offset 2b + 1.
  const std::array<float, 4> toDevice = EngineFactors(2, 0);
  const std::array<float, 4> fromDevice = EngineFactors(0, 2);
  const Case cases[] = {
      {6, 2, 0.5f, -0.5f},
      {2, 6, 2.0f, 1.0f},
      {6, 6, 1.0f, 0.0f},
      {6, 0, toDevice[0] * 0.5f, toDevice[1] - 0.5f * toDevice[0]},
      {0, 6, fromDevice[0] * 2.0f, fromDevice[1] * 2.0f + 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    float out[4];
    IPfxBaseContext::GetDepthSpaceConvertFactors(out, c.from, c.to);
    EXPECT_NEAR(out[0], c.s, 1e-5f * std::fabs(c.s));
    // The offset gets an absolute floor of 1e-5, since a purely relative tolerance would be zero
    // for the row 6 -> 6.
    EXPECT_NEAR(out[1], c.o, 1e-5f * std::max(1.0f, std::fabs(c.o)));
    // The inverse pair converts back exactly what the first pair converts.
    const float x = 0.375f;
    // For 6 -> 2 the value 0.375 becomes 0.5 x 0.375 - 0.5 = -0.3125, and the inverse pair 2 and 1
    // gives 2 x -0.3125 + 1 = 0.375 again.
    EXPECT_NEAR(out[2] * (out[0] * x + out[1]) + out[3], x, 1e-4f);
    const std::array<float, 4> value = IPfxBaseContext::GetDepthSpaceConvertFactorsValue(c.from, c.to);
    // The outer parentheses keep the macro from taking the commas inside the braces as argument
    // separators.
    EXPECT_EQ(value, (std::array<float, 4>{out[0], out[1], out[2], out[3]}));
  }
  IPfxBaseContext::GetDepthSpaceConvertFactors(nullptr, 6, 0);  // no out: nothing written, no fault
  // The same pairs apply to single values, and space 7 runs through them.
  const float sourceValue = IPfxBaseContext::ConvertDepth(7, 6, 80.0f);
  // Space 6 must be space 2 with the bound scale and offset on top, also when the conversion
  // starts from an eye distance.
  EXPECT_NEAR(sourceValue, 2.0f * IPfxBaseContext::ConvertDepth(7, 2, 80.0f) + 1.0f, 1e-4f);
  EXPECT_NEAR(IPfxBaseContext::ConvertDepth(6, 7, sourceValue), 80.0f, 0.05f);
}

TEST_F(FlatDepthConversion, ConvertVectorFormsDifferOnlyWithoutALens) {
  // The state is written straight into the fields, so the test controls the lens switch and the
  // vector independently of the setters that normally produce them.
  Engine().m_bDepthOfFieldLens = 0;
  Engine().m_bParametersChanged = 0;
  const float vector[4] = {2.0f, -1.0f, 0.5f, 0.5f};
  std::copy(vector, vector + 4, Engine().m_vDepthFactorConvertVector);
  // Without a lens this form answers with scale 1 and offset 0 in both directions, so values pass
  // unchanged, whereas the Always form below returns the stored vector.
  EXPECT_EQ(IPfxBaseContext::GetDepthFactorConvertVectorValue(), (std::array<float, 4>{1.0f, 0.0f, 1.0f, 0.0f}));
  EXPECT_EQ(IPfxBaseContext::GetDepthFactorConvertVectorAlways(), (std::array<float, 4>{2.0f, -1.0f, 0.5f, 0.5f}));
  Engine().m_bDepthOfFieldLens = 1;
  // With the lens on, the same call returns the stored vector, so the two forms agree.
  EXPECT_EQ(IPfxBaseContext::GetDepthFactorConvertVectorValue(), (std::array<float, 4>{2.0f, -1.0f, 0.5f, 0.5f}));
}

// Before the first Initialize (and after the last Release) there is no engine: every kind of flat
// member answers with a failure or an empty answer and leaves what it was handed alone, where it
// used to dereference a null engine.
TEST(FlatWithoutEngine, EveryKindOfMemberAnswersWithoutAnEngine) {
  // This test has no fixture and relies on earlier tests having removed their engine. With one
  // present, the answers below would mean something else, so it stops here.
  ASSERT_EQ(PPFX::s_pSinglePostEffect, nullptr);
  // Forwarders: checked setters, plain setters, colour-matrix members and queries.
  EXPECT_EQ(IPfxBaseContext::SetGlareParameters(0.2f, 0.2f, 1, 1.0f), E_UNEXPECTED);
  EXPECT_EQ(IPfxBaseContext::SetExposure(2.0f), E_UNEXPECTED);
  EXPECT_EQ(IPfxBaseContext::ResetColorMatrixAt(0), E_UNEXPECTED);
  // A valid matrix, so the refusal can't be blamed on the argument.
  static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(IPfxBaseContext::MultiplyColorMatrixAt(0, identity), E_UNEXPECTED);
  EXPECT_EQ(IPfxBaseContext::GetAutoFocusValue(-1), 0.0f);
  EXPECT_FALSE(IPfxBaseContext::IsRestoreTargetSupported());
  // Members written by hand, with and without an argument check of their own.
  EXPECT_EQ(IPfxBaseContext::SetHeatShimmerColor(1.0f, 0.5f, 0.25f), E_UNEXPECTED);
  EXPECT_EQ(IPfxBaseContext::SetOutputTransferType(2), E_UNEXPECTED);
  EXPECT_EQ(IPfxBaseContext::GetViewCount(), 0);
  EXPECT_EQ(IPfxBaseContext::GetDeviceContext(), nullptr);
  // The answer is 0 and not the distance passed in, so a caller can't take it for an unconverted
  // value.
  EXPECT_EQ(IPfxBaseContext::ConvertDepth(7, 0, 5.0f), 0.0f);
  // The nines mark the buffer: if they are still there after the call, nothing was written.
  float factors[4] = {9.0f, 9.0f, 9.0f, 9.0f};
  IPfxBaseContext::GetDepthSpaceConvertFactors(factors, 0, 2);
  EXPECT_EQ(factors[0], 9.0f);
  EXPECT_EQ(factors[3], 9.0f);
  // All zeros, unlike the 1, 0, 1, 0 that the other form gives for an engine without a lens.
  EXPECT_EQ(IPfxBaseContext::GetDepthFactorConvertVectorAlways(), (std::array<float, 4>{}));
  EXPECT_EQ(IPfxBaseContext::GetQualityFlagsPrimary(), 0u);
  // None of the calls may create an engine on the way.
  EXPECT_EQ(PPFX::s_pSinglePostEffect, nullptr);
}

}  // namespace

}  // namespace flat_own_members_test
