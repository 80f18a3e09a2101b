// The scene's apply members and the clear of the main scene: the registers and blend states they
// leave for the following draw and, for the fills the generic vertex-colour program draws, the
// pixels against a CPU blend. Pictures go to test-images/scene_frame/.
#include <algorithm>
#include <cmath>
#include <string>

#include "../qocore/DeviceReadBack.h"
#include "SceneFrameFixture.h"
#include "TestImage.h"
#include "qocore/DrawUtil.h"
#include "qocore/Light.h"
#include "qocore/Texture.h"
#include "renderpass/framework/RenderPassFramework.h"

namespace sceneframe {
namespace {

namespace C = Qo::Game::Common;

using SceneApplyTest = SceneFrameFixture;

// Background fills by blend type: both targets' blend word and the technique of the plain fill;
// a type outside 0 to 9 blends as type 0.
TEST_F(SceneApplyTest, BgFillBlendTypesSetBlendAndTechnique) {
  const struct {
    int32_t blendType;
    uint32_t blend;
    int32_t technique;
  } cases[] = {
      {0, 0x01220122u, 50}, {1, 0x06250625u, 50}, {2, 0x02250225u, 50}, {3, 0x02650265u, 50},
      {4, 0x02210129u, 50}, {5, 0x0221012Au, 13}, {6, 0x0221042Au, 13}, {7, 0x0221022Au, 13},
      {8, 0x0221026Au, 13}, {9, 0x02210A21u, 13}, {10, 0x01220122u, 50}, {-1, 0x01220122u, 50},
  };
  BeginFrame();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blendType);
    C::BgFillParam fill;
    fill.blendType = c.blendType;
    scene->SetBgFill(fill);
    scene->ApplyBgFillParam(Context());
    const Qo::StandIn::StateSnapshot s = StateNow();
    EXPECT_EQ(s.render.blend[0], c.blend);
    EXPECT_EQ(s.render.blend[1], c.blend);
    EXPECT_EQ(s.drawTechnique, c.technique);
  }
  // Set 1 does not exist: the defaults (type 1).
  scene->ApplyBgFillPeParam(Context(), 1);
  Qo::StandIn::StateSnapshot s = StateNow();
  EXPECT_EQ(s.render.blend[0], 0x06250625u);
  EXPECT_EQ(s.drawTechnique, 50);
  C::BgFillParam pe;
  pe.blendType = 3;
  scene->SetBgFillPe(pe, 0);
  scene->ApplyBgFillPeParam(Context(), 0);
  s = StateNow();
  EXPECT_EQ(s.render.blend[1], 0x02650265u);
  const size_t before = Log().size();
  scene->ApplyBgFillParam(nullptr);
  EXPECT_EQ(Log().size(), before);
}

// The depth-range fill: "BG_Fill_Fog" with its ranges as slopes and its colours unpacked. An
// empty range (as every default range is) gives a slope of 0, never an infinity.
TEST_F(SceneApplyTest, DepthRangeFillWritesRangesAndColours) {
  const struct {
    const char* name;
    float r0s, r0e, r1s, r1e, r2s, r2e;
  } cases[] = {
      {"defaults (empty ranges)", -1.0f, -1.0f, -9999.0f, -9999.0f, -1.0f, -1.0f},
      {"ranges", 10.0f, 30.0f, 0.0f, 4.0f, 100.0f, 50.0f},
      {"one empty", 5.0f, 5.0f, 1.0f, 3.0f, 2.0f, 2.0f},
  };
  const auto slope = [](float s, float e) { return e == s ? 0.0f : 1.0f / (e - s); };
  BeginFrame();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    C::BgFillParam fill;
    fill.mode = 1;
    fill.blendType = 6;
    fill.range0Start = c.r0s;
    fill.range0End = c.r0e;
    fill.range1Start = c.r1s;
    fill.range1End = c.r1e;
    fill.range2Start = c.r2s;
    fill.range2End = c.r2e;
    fill.scale0 = 0.5f;
    fill.scale1 = 2.0f;
    fill.colors[0] = 0xFF804020u;
    fill.colors[1] = 0x00000000u;
    fill.colors[2] = 0x80FFFFFFu;
    fill.colors[3] = 0x01020304u;
    scene->SetBgFill(fill);
    scene->ApplyBgFillParam(Context());
    const Qo::StandIn::StateSnapshot s = StateNow();
    EXPECT_EQ(s.drawTechnique, Qo::RenderPass::GetTechIndex(197));
    EXPECT_EQ(s.render.blend[0], 0x0221042Au);
    const float k0 = slope(c.r0s, c.r0e), k1 = slope(c.r1s, c.r1e), k2 = slope(c.r2s, c.r2e);
    ExpectNear(s.psConstants[110], {0.5f, 2.0f, c.r2e * k2, -k2});
    ExpectNear(s.psConstants[111], {c.r1e * k1, -k1, c.r0e * k0, -k0});
    for (int reg = 110; reg <= 111; ++reg) {
      const EmVector& v = s.psConstants[reg];
      EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w)) << reg;
    }
    ExpectNear(s.psConstants[94], {128 / 255.0f, 64 / 255.0f, 32 / 255.0f, 1.0f});
    ExpectNear(s.psConstants[95], {0.0f, 0.0f, 0.0f, 0.0f});
    ExpectNear(s.psConstants[96], {1.0f, 1.0f, 1.0f, 128 / 255.0f});
    ExpectNear(s.psConstants[97], {2 / 255.0f, 3 / 255.0f, 4 / 255.0f, 1 / 255.0f});
  }
}

// Character edges: the assigned entry's id and values only while the slot is enabled (its range
// always), the HUD index while the HUD edge is on for that character, and the sub-buffer record's
// edge factor when it draws type 8.
TEST_F(SceneApplyTest, CharaEdgeRegistersComeFromSlotHudAndSubBuffer) {
  C::EffectEdgeParam entry;
  entry.edgeId = 64;
  entry.rangeStart = 2.0f;
  entry.rangeEnd = 40.0f;
  entry.edgeValue0 = 0.25f;
  entry.edgeValue1 = 0.75f;
  scene->SetEffectEdgeParam(9, entry);
  scene->AssignEffectEdge(3, 9);
  C::HUDCharaEdgeParam hud;
  hud.mode = 1;
  hud.charaEnable[5] = 1;
  scene->SetHUDCharaEdge(hud);
  C::CharaSubBufferDrawParam record;
  record.drawType = C::CharaSubBufferDrawParam::DRAW_TYPE_8;
  record.edgeFactor = 0.3f;
  scene->SetCharaSubBufferDraw(7, record);

  const struct {
    const char* name;
    int enabled;
    uint32_t hudIndex, subBufferSlot;
    EmVector c112, c113;
  } cases[] = {
      {"enabled, HUD on, type 8", 1, 5, 7, {0.25f, 38 / 256.0f, 0.3f, 0.0f}, {2.0f, 40.00001f, 0.25f, 0.75f}},
      {"disabled, HUD off", 0, 4, 0, {0.0f, 0.0f, 1.0f, 0.0f}, {2.0f, 40.00001f, 0.0f, 0.0f}},
  };
  BeginFrame();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scene->EnableEffectEdge(3, c.enabled);
    scene->ApplyCharaEdgeParam(Context(), 3, c.hudIndex, c.subBufferSlot);
    const Qo::StandIn::StateSnapshot s = StateNow();
    ExpectNear(s.psConstants[112], c.c112);
    ExpectNear(s.psConstants[113], c.c113);
  }
  const size_t before = Log().size();
  scene->ApplyCharaEdgeParam(Context(), 32, 0, 0);
  scene->ApplyCharaEdgeParam(Context(), 0, 32, 0);
  scene->ApplyCharaEdgeParam(Context(), 0, 0, 32);
  scene->ApplyCharaEdgeParam(nullptr, 0, 0, 0);
  EXPECT_EQ(Log().size(), before);
}

// Sub-buffer draws write the registers of the bits their record's type selects.
TEST_F(SceneApplyTest, CharaSubBufferRegistersFollowTheDrawTypeBits) {
  using P = C::CharaSubBufferDrawParam;
  BeginFrame();
  const size_t idle = Log().size();
  scene->ApplyCharaSubBufferDrawParam(0, Context());
  EXPECT_EQ(Log().size(), idle) << "no record draws";

  scene->SetBGLightDir(0.0f, -1.0f, 0.0f);
  const EmVector light = scene->GetBGLight()->direction;
  const struct {
    const char* name;
    P::DrawType drawType;
    P::BackType backType;
    std::vector<int> registers;
  } cases[] = {
      {"type 1", P::DRAW_TYPE_1, P::BACK_TYPE_0, {98, 118}},
      {"type 2", P::DRAW_TYPE_2, P::BACK_TYPE_0, {98, 118, 119, 120}},
      {"type 4", P::DRAW_TYPE_4, P::BACK_TYPE_0, {119, 120}},
      {"type 8", P::DRAW_TYPE_8, P::BACK_TYPE_0, {121, 122, 123}},
      {"back type 2", P::DRAW_TYPE_NONE, P::BACK_TYPE_2, {98, 118}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    P record;
    record.drawType = c.drawType;
    record.backType = c.backType;
    record.colorA = {0.1f, 0.2f, 0.3f, 0.4f};
    record.paramsA[0] = 5.0f;
    record.colorB = {0.5f, 0.6f, 0.7f, 0.8f};
    record.scalarC2 = 3.0f;
    scene->SetCharaSubBufferDraw(4, record);
    const std::vector<CommandEntry> written =
        Only(Recorded([&] { scene->ApplyCharaSubBufferDrawParam(4, Context()); }), Opcode::SetPixelShaderConstantF);
    std::vector<int> registers;
    for (const CommandEntry& e : written) registers.push_back(static_cast<int>(e.i[0]));
    EXPECT_EQ(registers, c.registers);
    const Qo::StandIn::StateSnapshot s = StateNow();
    if (std::count(c.registers.begin(), c.registers.end(), 98) != 0) {
      ExpectNear(s.psConstants[98], record.colorA);
      ExpectNear(s.psConstants[118], {5.0f, 0.0f, 1.0f, 1.0f});
    }
    if (std::count(c.registers.begin(), c.registers.end(), 119) != 0) {
      ExpectNear(s.psConstants[119], record.colorB);
      ExpectNear(s.psConstants[120], record.vectorB);
    }
    if (std::count(c.registers.begin(), c.registers.end(), 122) != 0) {
      ExpectNear(s.psConstants[121], record.vectorC);
      ExpectNear(s.psConstants[122], {-light.x, -light.y, -light.z, 3.0f});
      ExpectNear(s.psConstants[123], {record.scalarC0, record.scalarC1, 0.0f, 0.0f});
    }
  }
  const size_t before = Log().size();
  scene->ApplyCharaSubBufferDrawParam(32, Context());
  scene->ApplyCharaSubBufferDrawParam(4, nullptr);
  EXPECT_EQ(Log().size(), before);
}

// The depth-of-field constants by their engine ids: the values while enabled, else zeros.
TEST_F(SceneApplyTest, DepthOfFieldConstantsAreZeroWhileDisabled) {
  C::DfdAaParam dfd;
  dfd.values[0] = 1.0f;
  dfd.values[1] = 2.0f;
  dfd.values[2] = 3.0f;
  dfd.values[3] = 4.0f;
  BeginFrame();
  for (int enable : {1, 0}) {
    SCOPED_TRACE(enable);
    dfd.enable = enable;
    scene->OverrideDfdAutoAdjustment(Context(), dfd);
    ExpectNear(Shader()->GetPixelShaderConstant(117), enable != 0 ? EmVector{1, 2, 3, 4} : EmVector{0, 0, 0, 0});
    ExpectNear(StateNow().psConstants[117], enable != 0 ? EmVector{1, 2, 3, 4} : EmVector{0, 0, 0, 0});
  }
}

// The environment toon texture while enabled and its id is held, else the unlit one; the
// result is that of the member called.
TEST_F(SceneApplyTest, EnvToonTextureFallsBackToTheUnlitOne) {
  const std::vector<uint8_t> blob = Qo::Eva::EmTextureContainer::EncodeBlob({{1, 1, {10, 20, 30, 255}}});
  BeginFrame();
  const auto bound = [&](int& result) {
    const std::vector<CommandEntry> binds =
        Only(Recorded([&] { result = scene->ApplyEnvToonTexture(Context()); }), Opcode::SetContainerTexture);
    return binds.empty() ? int64_t{0} : binds.back().i[1];
  };
  int result = -1;
  EXPECT_EQ(bound(result), 0);
  EXPECT_EQ(result, 0) << "no id and no unlit texture";
  ASSERT_EQ(scene->SetResourceOffEnvToon(blob.data(), uint32_t(blob.size())), 1);
  const int64_t unlit = bound(result);
  EXPECT_NE(unlit, 0);
  EXPECT_EQ(result, 1);
  int id = -1;
  ASSERT_EQ(scene->SetResourceEnvToon(id, blob.data(), uint32_t(blob.size())), 1);
  const int64_t toon = bound(result);
  EXPECT_NE(toon, 0);
  EXPECT_NE(toon, unlit);
  EXPECT_EQ(result, 1);
  scene->EnableEnvToon(0);
  EXPECT_EQ(bound(result), unlit);
  EXPECT_EQ(result, 1);
}

// ---- pixels ----

struct ScenePixelTest : SceneFrameFixture {
  static constexpr uint32_t kSize = 8;

  // A colour canvas as the only target of draw context 0, filled with `colour`.
  uint32_t Target(uint32_t colour) {
    Qo::Eva::EmResult result = 1;
    const uint32_t canvas =
        Qo::Eva::EmCanvasPortfolio::GetInstance()->CreateAddCanvas({0, 0, 0, kSize, kSize, {}}, result);
    EXPECT_EQ(result, 0);
    Qo::Eva::EmGeDeviceContext* device = Context()->GetGDC();
    Qo::Eva::EmCanvasPortfolio::GetInstance()->SetRenderTarget(Context(), 0, canvas);
    Qo::Eva::EmCanvasPortfolio::GetInstance()->SetDepthStencil(Context(), 0);
    device->SetViewport({0, 0, int32_t(kSize), int32_t(kSize), 0.0f, 1.0f});
    device->SetColorBufferMask(15);
    device->ClearBuffer(0x0F, colour, 1.0f, 0);
    device->SetZBufferState(0, 0);
    device->SetCullMode(0);
    return canvas;
  }

  std::vector<uint8_t> Play(uint32_t canvas, const std::string& picture) {
    frame->EndRender();
    Qo::GE::Engine::GetInstance()->Playback();
    std::vector<uint8_t> texels =
        qotest::ReadBack(d3dContext, Qo::Eva::EmCanvasPortfolio::GetInstance()->GetCanvas(canvas)->GetTexture());
    EXPECT_TRUE(testimage::WritePng(picture, texels, kSize, kSize, 16));
    return texels;
  }
};

void ExpectTexels(const std::vector<uint8_t>& texels, const uint8_t (&rgba)[4]) {
  ASSERT_EQ(texels.size(), size_t{ScenePixelTest::kSize} * ScenePixelTest::kSize * 4);
  for (size_t i = 0; i < texels.size(); i += 4) {
    for (int c = 0; c < 4; ++c) {
      ASSERT_NEAR(texels[i + c], rgba[c], 1) << "texel " << i / 4 << " channel " << c;
    }
  }
}

// The clear of the main scene: every target and depth cleared to zero, then the clear colour
// packed to bytes (truncated) over the colour channels only; black only clears.
TEST_F(ScenePixelTest, ClearMainSceneFillsWithThePackedClearColour) {
  const struct {
    const char* name;
    EmVector colour;
    uint8_t rgba[4];
    bool draws;
  } cases[] = {
      {"clear_orange", {0.5f, 0.25f, 0.0f, 1.0f}, {127, 63, 0, 0}, true},
      {"clear_black", {0.0f, 0.0f, 0.0f, 1.0f}, {0, 0, 0, 0}, false},
      {"clear_clamped", {2.0f, -1.0f, 0.999f, 0.5f}, {255, 0, 254, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scene->SetClearColor(c.colour);
    BeginFrame();
    scene->PreRender();  // leaves the opaque blend in force, as in a frame
    const uint32_t canvas = Target(0xFF3060A0u);
    const std::vector<CommandEntry> recorded = Recorded([&] { scene->ClearMainScene(); });
    const std::vector<CommandEntry> fills = Only(recorded, Opcode::DrawFullScreenRect2D);
    ASSERT_EQ(fills.size(), c.draws ? 1u : 0u);
    if (c.draws) {
      const uint32_t packed = uint32_t(c.rgba[0]) << 16 | uint32_t(c.rgba[1]) << 8 | c.rgba[2] |
                              uint32_t(std::min(255.0f, c.colour.w * 255.0f)) << 24;
      EXPECT_EQ(static_cast<uint32_t>(fills[0].i[4]), packed);
    }
    const std::vector<CommandEntry> clears = Only(recorded, Opcode::ClearBuffer);
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].i[0], 63);
    EXPECT_EQ(Context()->GetGDC()->GetColorBufferMask(), 15u);
    ExpectTexels(Play(canvas, c.name), c.rgba);
  }
}

// The CPU blend of one packed blend word: colour half in the high 16 bits, alpha half in the low;
// a half is source factor, operation and destination factor, one nibble each.
double BlendChannel(uint32_t half, const double (&src)[4], const double (&dst)[4], int c) {
  const auto factor = [&](uint32_t nibble) -> double {
    switch (nibble) {
      case 1: return 1.0;
      case 2: return 0.0;
      case 3: return src[c];
      case 4: return 1.0 - src[c];
      case 5: return 1.0 - src[3];
      case 6: return src[3];
      case 7: return dst[c];
      case 8: return 1.0 - dst[c];
      case 9: return dst[3];
      case 10: return 1.0 - dst[3];
      default: ADD_FAILURE() << "factor " << nibble; return 0.0;
    }
  };
  const double s = src[c] * factor((half >> 8) & 0xF), d = dst[c] * factor(half & 0xF);
  double out = 0.0;
  switch ((half >> 4) & 0xF) {
    case 2: out = s + d; break;
    case 3: out = s - d; break;
    case 4: out = d - s; break;
    case 5: out = std::min(src[c], dst[c]); break;
    case 6: out = std::max(src[c], dst[c]); break;
    default: ADD_FAILURE() << "operation " << ((half >> 4) & 0xF);
  }
  return std::clamp(out, 0.0, 1.0);
}

// A plain background fill followed by a vertex-colour rectangle over a known target blends as
// the CPU blend of the fill's word.
TEST_F(ScenePixelTest, BgFillBlendTypesBlendAsTheirWord) {
  const struct {
    int32_t blendType;
    uint32_t word;
  } cases[] = {{0, 0x01220122u}, {1, 0x06250625u}, {2, 0x02250225u}, {3, 0x02650265u}, {4, 0x02210129u}};
  constexpr uint32_t kTarget = 0x6030A0F0u;  // A 96, R 48, G 160, B 240
  constexpr uint32_t kFill = 0x80C04020u;    // A 128, R 192, G 64, B 32
  const double dst[4] = {48 / 255.0, 160 / 255.0, 240 / 255.0, 96 / 255.0};
  const double src[4] = {192 / 255.0, 64 / 255.0, 32 / 255.0, 128 / 255.0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blendType);
    BeginFrame();
    const uint32_t canvas = Target(kTarget);
    C::BgFillParam fill;
    fill.enable = 1;
    fill.blendType = c.blendType;
    scene->SetBgFill(fill);
    scene->ApplyBgFillParam(Context());
    Qo::Eva::EmDrawUtil::DrawFillRect2D(Context(), 0.0f, 0.0f, float(kWidth), float(kHeight), kFill, kFill, kFill,
                                        kFill, 0.0f);
    uint8_t expected[4];
    for (int ch = 0; ch < 4; ++ch) {
      const uint32_t half = ch < 3 ? c.word >> 16 : c.word & 0xFFFFu;
      expected[ch] = static_cast<uint8_t>(std::lround(BlendChannel(half, src, dst, ch) * 255.0));
    }
    ExpectTexels(Play(canvas, "bg_fill_blend_" + std::to_string(c.blendType)), expected);
  }
}

}  // namespace
}  // namespace sceneframe
