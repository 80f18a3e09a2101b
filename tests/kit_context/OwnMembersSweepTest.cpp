// The argument sweep of the context's flat members that have no door of their own: every argument of
// every member in the list below takes each degenerate value of its kind, under a few engine states
// (a plain camera, near and far planes that meet, depth-factor sources whose scales reach the ends
// of the float range). Oracle: the call refuses with nothing stored, or answers with every value it
// writes finite, and what it stores is a value the frame can draw with.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../kit_texutil_sweep/SweepArgs.h"
#include "FlatEngineFixture.h"
#include "GPUMathColor.h"
#include "GPUPostEffect.h"

namespace own_members_sweep_test {

namespace {

using PPFX::CPostEffect;
using PPFX::IPfxBaseContext;

// What a member answered: its result (S_OK for a query) and the floats it wrote or returned.
struct Answer {
  HRESULT result = S_OK;
  std::vector<float> written;
};

struct Member {
  const char* name;
  std::function<Answer(sweep::Args&)> call;
};

Answer Result(HRESULT hr) { return Answer{hr, {}}; }
Answer Floats(std::vector<float> values) { return Answer{S_OK, std::move(values)}; }

// The one list: a member added to the context's own members gets a line here, and every argument
// of the line is swept.
const std::vector<Member>& Members() {
  static const std::vector<Member> members = {
      {"SetRenderBufferAverageFilterMode",
       [](sweep::Args& a) { return Result(IPfxBaseContext::SetRenderBufferAverageFilterMode(a.I("mode", -1))); }},
      {"SetOutputTransferOption",
       [](sweep::Args& a) { return Result(IPfxBaseContext::SetOutputTransferOption(a.I("option", 1))); }},
      {"SetOutputTransferColorSpaces",
       [](sweep::Args& a) {
         const int32_t source = a.I("source", 2);
         return Result(IPfxBaseContext::SetOutputTransferColorSpaces(source, a.I("destination", 0)));
       }},
      {"SetOutputTransferType",
       [](sweep::Args& a) { return Result(IPfxBaseContext::SetOutputTransferType(a.I("type", 0x301))); }},
      {"SetMotionBlurFinePrecision",
       [](sweep::Args& a) {
         return Result(IPfxBaseContext::SetMotionBlurFinePrecision(static_cast<uint8_t>(a.I("fine", 0))));
       }},
      {"GetDepthSpaceConvertFactors",
       [](sweep::Args& a) {
         std::vector<float> out(4, NAN);
         const int32_t from = a.I("from", 6);
         IPfxBaseContext::GetDepthSpaceConvertFactors(out.data(), from, a.I("to", 0));
         return Floats(out);
       }},
      {"GetDepthSpaceConvertFactors into space 6",
       [](sweep::Args& a) {
         std::vector<float> out(4, NAN);
         const int32_t from = a.I("from", 0);
         IPfxBaseContext::GetDepthSpaceConvertFactors(out.data(), from, a.I("to", 6));
         return Floats(out);
       }},
      {"GetDepthSpaceConvertFactorsValue",
       [](sweep::Args& a) {
         const int32_t from = a.I("from", 2);
         const std::array<float, 4> v = IPfxBaseContext::GetDepthSpaceConvertFactorsValue(from, a.I("to", 6));
         return Floats({v.begin(), v.end()});
       }},
      {"ConvertDepth from the eye distance",
       [](sweep::Args& a) {
         const int32_t from = a.I("from", 7);
         const int32_t to = a.I("to", 0);
         return Floats({IPfxBaseContext::ConvertDepth(from, to, a.F("value", 50.0f))});
       }},
      {"ConvertDepth to the eye distance",
       [](sweep::Args& a) {
         const int32_t from = a.I("from", 6);
         const int32_t to = a.I("to", 7);
         return Floats({IPfxBaseContext::ConvertDepth(from, to, a.F("value", 0.5f))});
       }},
      {"GetDepthFactorConvertVectorValue",
       [](sweep::Args&) {
         const std::array<float, 4> v = IPfxBaseContext::GetDepthFactorConvertVectorValue();
         return Floats({v.begin(), v.end()});
       }},
      {"GetDepthFactorConvertVectorAlways",
       [](sweep::Args&) {
         const std::array<float, 4> v = IPfxBaseContext::GetDepthFactorConvertVectorAlways();
         return Floats({v.begin(), v.end()});
       }},
      {"TestQualityFlagsPrimary",
       [](sweep::Args& a) {
         return Floats({IPfxBaseContext::TestQualityFlagsPrimary(a.U("mask", 0x100)) ? 1.0f : 0.0f});
       }},
      {"TestQualityFlagsSecondary",
       [](sweep::Args& a) {
         return Floats({IPfxBaseContext::TestQualityFlagsSecondary(a.U("mask", 0x10)) ? 1.0f : 0.0f});
       }},
  };
  return members;
}

// What the setters of the list store, to hold a refusal to nothing changed.
struct Stored {
  int32_t averageMode, transferType;
  uint32_t option, source, destination;
  uint8_t fine;
  bool operator==(const Stored&) const = default;
};

Stored StoredOf(const CPostEffect& e) {
  return {e.m_iRenderBufferAverageFilterMode, e.m_iOutputTransfer,   e.m_uiOutputTransferOption,
          e.m_uiOutputTransferSourceSpace,    e.m_uiOutputTransferDestinationSpace, e.m_MotionBlur.FinePrecision};
}

// Whether what the setters stored is something the frame can draw with: the output transfer's code
// has a transfer, and the colour spaces give a conversion matrix (every element written, finite).
std::string DrawableFaults(const CPostEffect& e) {
  std::string faults;
  if (PPFX::GetEffectOutputTransferType(e.m_iOutputTransfer) < 0) faults += " transfer type without a transfer;";
  float matrix[16];
  for (float& m : matrix) m = NAN;
  PPFX::GPUMath_MakeColorSpaceConversionMatrix(matrix, static_cast<PPFX::GPUCOLORSPACE>(e.m_uiOutputTransferSourceSpace),
                                               static_cast<PPFX::GPUCOLORSPACE>(e.m_uiOutputTransferDestinationSpace));
  for (float m : matrix) {
    if (!std::isfinite(m)) {
      faults += " colour spaces without a finite conversion matrix;";
      break;
    }
  }
  return faults;
}

struct OwnMembersSweep : FlatEngineTest {
  void TearDown() override {
    sourceView.Reset();
    FlatEngineTest::TearDown();
  }

  // A 4 x 4 colour texture bound as the depth-factor source with this scale and offset.
  void BindDepthFactorSource(float scale, float offset) {
    if (sourceView.Get() == nullptr) {
      D3D11_TEXTURE2D_DESC desc{4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                D3D11_BIND_SHADER_RESOURCE, 0, 0};
      Com<ID3D11Texture2D> texture;
      ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
      ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &sourceView), S_OK);
    }
    ASSERT_EQ(Engine().SetDepthFactorSource(3, reinterpret_cast<uint64_t>(sourceView.Get()), 4, 4,
                                            DXGI_FORMAT_R8G8B8A8_UNORM, 2, scale, offset),
              S_OK);
  }

  Com<ID3D11ShaderResourceView> sourceView;
};

struct EngineState {
  const char* name;
  float nearZ, farZ;
  float sourceScale;  // 0: no depth-factor source
};

TEST_F(OwnMembersSweep, EveryArgumentRefusesOrAnswersFiniteValues) {
  ASSERT_TRUE(MakeEngine(PPFX::PFXINIT_DEPTHFACTORSOURCETEXTURE)) << Win32Testing::GetDebugOutput();
  const EngineState states[] = {
      {"a plain camera", 1.0f, 1000.0f, 0.0f},
      {"near and far planes that meet", 10.0f, 10.0f, 0.0f},
      {"far nearer than near", 100.0f, 1.0f, 0.0f},
      {"a source scale of 1e-30", 1.0f, 1000.0f, 1e-30f},
      {"the largest source scale", 1.0f, 1000.0f, FLT_MAX},
  };
  size_t calls = 0;
  for (const EngineState& state : states) {
    ASSERT_EQ(Engine().SetRenderScenePerspective(state.nearZ, state.farZ, 1.0f), S_OK);
    if (state.sourceScale != 0.0f) BindDepthFactorSource(state.sourceScale, 0.5f);
    for (const Member& member : Members()) {
      sweep::Args args(nullptr, nullptr, nullptr);
      args.Begin(-1, 0);
      const Stored before = StoredOf(Engine());
      const Answer base = member.call(args);
      EXPECT_GE(base.result, 0) << member.name << ", base call, " << state.name;
      for (size_t slot = 0; slot <= args.Slots().size(); ++slot) {
        const size_t variants = slot < args.Slots().size() ? sweep::VariantCount(args.Slots()[slot].kind) : 1;
        for (size_t v = 0; v < variants; ++v) {
          if (slot < args.Slots().size()) {
            args.Begin(static_cast<int>(slot), v);
          } else {
            args.Begin(-1, 0);
          }
          const Stored earlier = StoredOf(Engine());
          const Answer answer = member.call(args);
          ++calls;
          const std::string where = std::string(member.name) + ", " + args.Describe() + ", " + state.name;
          if (answer.result < 0) {
            EXPECT_TRUE(StoredOf(Engine()) == earlier) << where << ": refused, yet something was stored";
            continue;
          }
          for (float value : answer.written) EXPECT_TRUE(std::isfinite(value)) << where << ": wrote " << value;
          const std::string faults = DrawableFaults(Engine());
          EXPECT_TRUE(faults.empty()) << where << ":" << faults;
        }
      }
      // Each member's sweep starts from the same stored settings.
      Engine().m_iRenderBufferAverageFilterMode = before.averageMode;
      Engine().m_iOutputTransfer = before.transferType;
      Engine().m_uiOutputTransferOption = before.option;
      Engine().m_uiOutputTransferSourceSpace = before.source;
      Engine().m_uiOutputTransferDestinationSpace = before.destination;
      Engine().m_MotionBlur.FinePrecision = before.fine;
    }
  }
  EXPECT_GT(calls, 500u) << "the list reached every member";
}

// The smallest calls that showed a fault in the sweep above, one row each: the call and its
// expected answer.
TEST_F(OwnMembersSweep, MinimalCalls) {
  ASSERT_TRUE(MakeEngine(PPFX::PFXINIT_DEPTHFACTORSOURCETEXTURE)) << Win32Testing::GetDebugOutput();
  const Stored defaults = StoredOf(Engine());

  // Setters: refused, nothing stored.
  struct Refusal {
    const char* name;
    std::function<HRESULT()> call;
  } refusals[] = {
      {"colour space past the table", [] { return IPfxBaseContext::SetOutputTransferColorSpaces(12, 1); }},
      {"negative destination space", [] { return IPfxBaseContext::SetOutputTransferColorSpaces(0, -1); }},
      {"transfer type without a transfer", [] { return IPfxBaseContext::SetOutputTransferType(2); }},
  };
  for (const Refusal& row : refusals) {
    EXPECT_EQ(row.call(), E_INVALIDARG) << row.name;
    EXPECT_TRUE(StoredOf(Engine()) == defaults) << row.name;
  }
  // The codes that have a transfer, and every space the colour maths knows, are still stored.
  for (int32_t type : {0, 1, 0x301, 0x501, 0x801, 0x60101}) EXPECT_EQ(IPfxBaseContext::SetOutputTransferType(type), S_OK);
  EXPECT_EQ(IPfxBaseContext::SetOutputTransferColorSpaces(11, 0), S_OK);
  EXPECT_EQ(Engine().m_uiOutputTransferSourceSpace, 11u);

  // Queries: the answer each gives now.
  ASSERT_EQ(Engine().SetRenderScenePerspective(1.0f, 1000.0f, 1.0f), S_OK);
  EXPECT_EQ(IPfxBaseContext::ConvertDepth(7, 0, 0.0f), -FLT_MAX) << "the eye: an infinite depth, its sign kept";
  EXPECT_EQ(IPfxBaseContext::ConvertDepth(7, 0, NAN), 0.0f) << "no number: the empty answer";
  EXPECT_NEAR(IPfxBaseContext::ConvertDepth(7, 0, FLT_MAX), 1000.0f / 999.0f, 1e-6f) << "a product past the floats";
  const float farAway = IPfxBaseContext::ConvertDepth(0, 7, 1000.0f / 999.0f);
  EXPECT_TRUE(std::isfinite(farAway) && farAway > 1e6f) << "the eye's plane back to a distance: " << farAway;
  ASSERT_EQ(Engine().SetRenderScenePerspective(10.0f, 10.0f, 1.0f), S_OK);
  EXPECT_EQ(IPfxBaseContext::ConvertDepth(7, 0, 25.0f), 25.0f) << "planes that meet: the eye step is the identity";
  EXPECT_EQ(IPfxBaseContext::ConvertDepth(7, 7, 10.0f), 10.0f);

  ASSERT_EQ(Engine().SetRenderScenePerspective(1.0f, 1000.0f, 1.0f), S_OK);
  BindDepthFactorSource(FLT_MAX, 0.5f);
  const std::array<float, 4> identity{1.0f, 0.0f, 1.0f, 0.0f};
  EXPECT_EQ(IPfxBaseContext::GetDepthSpaceConvertFactorsValue(6, 5), identity) << "an inverse past the floats";
  float out[4] = {NAN, NAN, NAN, NAN};
  IPfxBaseContext::GetDepthSpaceConvertFactors(out, 6, 5);
  EXPECT_EQ((std::array<float, 4>{out[0], out[1], out[2], out[3]}), identity);
}

}  // namespace

}  // namespace own_members_sweep_test
