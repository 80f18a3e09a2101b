// The scene's apply members: the shader state of one draw (background fill, character edges and
// sub-buffer draws, environment toon, depth-of-field adjustments) and the shadow fit's settings.
#include "qocore/Draw.h"
#include "qocore/Light.h"
#include "qocore/Technique.h"
#include "renderpass/framework/RenderPassFramework.h"
#include "scene/Scene.h"

namespace Qo::Game::Common {

namespace {

using Eva::EmVector;

constexpr Eva::EmPshConst kPshDfdAutoAdjustment = 117;
constexpr Eva::EmPshConst kPshShimmerDof = 4;
constexpr RenderPass::RenderTechniqueId kBgFillFogTechnique = 197;  // "BG_Fill_Fog"

// Registers of the apply members.
constexpr int32_t kPsBgFillColours = 94;  // 94 to 97
constexpr int32_t kPsSubBufferColourA = 98;
constexpr int32_t kPsBgFillRanges = 110;  // 110 and 111
constexpr int32_t kPsCharaEdge = 112;     // 112 and 113
constexpr int32_t kPsSubBufferParamsA = 118;
constexpr int32_t kPsSubBufferColourB = 119;
constexpr int32_t kPsSubBufferVectorB = 120;
constexpr int32_t kPsSubBufferVectorC = 121;
constexpr int32_t kPsSubBufferLight = 122;
constexpr int32_t kPsSubBufferScalars = 123;

// Writes one register of four floats. Only the address of x is passed, so this relies on the four
// components of EmVector lying next to each other in memory, x first.
void setPs(Eva::EmDrawContext* context, int32_t reg, const EmVector& value) {
  context->GetGDC()->SetPixelShaderConstantF(reg, &value.x, 1);
}

// One row per blend type. The blend word goes to both render targets in either mode, while the
// technique index is used only when the fill's mode is not 1.
struct BgFillBlend {
  uint32_t blend;
  int32_t technique;  // technique-container index of the plain fill
};

// By blend type 0 to 9; any other type blends as type 0.
constexpr BgFillBlend kBgFillBlends[10] = {
    {0x01220122u, 50}, {0x06250625u, 50}, {0x02250225u, 50}, {0x02650265u, 50}, {0x02210129u, 50},
    {0x0221012Au, 13}, {0x0221042Au, 13}, {0x0221022Au, 13}, {0x0221026Au, 13}, {0x02210A21u, 13},
};

// The slope of a fade from `start` to `end`. An empty range has no slope: 0 keeps the
// registers finite where 1 / (end - start) would be infinite.
float rangeSlope(float start, float end) { return end == start ? 0.0f : 1.0f / (end - start); }

// Splits a packed 0xAARRGGBB colour into red, green, blue and alpha from 0 to 1. For example
// 0xFF804000 gives about {0.502, 0.251, 0, 1}: alpha sits in the top byte but ends up last, in w.
EmVector unpackColour(Eva::EmColor32 colour) {
  constexpr float kScale = 1.0f / 255.0f;
  return {static_cast<float>((colour >> 16) & 0xFFu) * kScale, static_cast<float>((colour >> 8) & 0xFFu) * kScale,
          static_cast<float>(colour & 0xFFu) * kScale, static_cast<float>((colour >> 24) & 0xFFu) * kScale};
}

}  // namespace

// ---- background fill ----

void Scene::ApplyBgFillParam(EmDrawContext* context) const {
  const BgFillParam fill = getConstSceneParameter().bgFill;
  applyBgFillParam(context, fill);
}

void Scene::ApplyBgFillPeParam(EmDrawContext* context, uint32_t index) const {
  // An index past the last set falls back to a default record instead of returning, so the draw
  // still gets a blend state and a technique of its own.
  const BgFillParam fill = index < SCENE_PARAMETER_NUM ? sceneParameters[index].bgFillPe : BgFillParam{};
  applyBgFillParam(context, fill);
}

void Scene::applyBgFillParam(EmDrawContext* context, const BgFillParam& param) const {
  if (context == nullptr) return;
  // Both ends are tested because the type indexes the table directly: -1 or 10 would read outside
  // its ten rows.
  const bool known = param.blendType >= 0 && param.blendType < 10;
  const BgFillBlend& entry = kBgFillBlends[known ? param.blendType : 0];
  Eva::EmGeDeviceContext* device = context->GetGDC();
  // Targets 0 and 1 get the same blend. This comes before the mode test because both kinds of fill
  // need it.
  device->SetBlendState(0, entry.blend);
  device->SetBlendState(1, entry.blend);
  Eva::EmTechniqueContainer* techniques = Eva::EmTechniqueContainer::GetInstance();
  // A plain fill needs no more than its technique; the range and colour registers keep whatever
  // they held.
  if (param.mode != 1) {
    techniques->ApplyTechnique(context, entry.technique);
    return;
  }
  // In mode 1 the table's technique is not used, only its blend word.
  techniques->ApplyTechnique(context, RenderPass::GetTechIndex(kBgFillFogTechnique));
  const float k0 = rangeSlope(param.range0Start, param.range0End);
  const float k1 = rangeSlope(param.range1Start, param.range1End);
  const float k2 = rangeSlope(param.range2Start, param.range2End);
  // Each range is sent as the pair (end * k, -k), so a shader gets the fade with one multiply and
  // one add: first + second * d is 1 at the start and 0 at the end. For a range of 10 to 30, k is
  // 0.05 and the pair is (1.5, -0.05): d = 10 gives 1, d = 30 gives 0. An empty range gives zeros.
  // Range 2 shares this register with the two scales; ranges 1 and 0 fill the next one.
  setPs(context, kPsBgFillRanges, {param.scale0, param.scale1, param.range2End * k2, -k2});
  setPs(context, kPsBgFillRanges + 1, {param.range1End * k1, -k1, param.range0End * k0, -k0});
  for (int i = 0; i < 4; ++i) setPs(context, kPsBgFillColours + i, unpackColour(param.colors[i]));
}

// ---- character edges and sub-buffer draws ----

void Scene::ApplyCharaEdgeParam(EmDrawContext* context, uint32_t edgeSlot, uint32_t hudIndex, uint32_t subBufferSlot) {
  // All three indices are checked before anything is read or written, so a bad one leaves the edge
  // registers as they were.
  if (context == nullptr || edgeSlot >= EFFECT_EDGE_NUM || hudIndex >= HUDCharaEdgeParam::CHARA_NUM ||
      subBufferSlot >= CHARA_SUB_BUFFER_NUM) {
    return;
  }
  const EffectEdgeSlot& slot = effectEdgeSlots[edgeSlot];
  // The slot only names an entry, so the entry's index needs a check of its own before it is used.
  if (slot.entry >= EFFECT_EDGE_NUM) return;
  const EffectEdgeParam& entry = effectEdges[slot.entry];
  // A disabled slot still writes the registers, with a zero id and zero values, so an earlier
  // draw's edge does not carry over into this one.
  const float id = slot.enable != 0 ? static_cast<float>(entry.edgeId) : 0.0f;
  const float p0 = slot.enable != 0 ? entry.edgeValue0 : 0.0f;
  const float p1 = slot.enable != 0 ? entry.edgeValue1 : 0.0f;

  const HUDCharaEdgeParam& hud = getConstSceneParameter().hudCharaEdge;
  // HUD ids start at 33, so character 2 gets 35; 0 means no HUD edge. Both the mode and the
  // character's own switch must be on.
  const float h = hud.mode == 1 && hud.charaEnable[hudIndex] != 0 ? static_cast<float>(hudIndex + 33) : 0.0f;

  float factor = 1.0f;
  const uint32_t record = charaSubBufferAssign[subBufferSlot];
  // The factor stays 1 unless the slot reaches a record whose draw type has bit 8 set.
  if (record < CHARA_SUB_BUFFER_NUM && (charaSubBufferDraws[record].drawType & 8) != 0)
    factor = charaSubBufferDraws[record].edgeFactor;

  // The ids are scaled by 1/256, so an id of 64 is sent as 0.25. Whatever reads them back must use
  // the same scale.
  setPs(context, kPsCharaEdge, {id / 256.0f, h / 256.0f, factor, 0.0f});
  // The small addition keeps a range of small values with equal ends, such as 1 to 1, from having
  // zero length. The range is sent even when the slot is disabled.
  setPs(context, kPsCharaEdge + 1, {entry.rangeStart, entry.rangeEnd + 0.00001f, p0, p1});
}

void Scene::ApplyCharaSubBufferDrawParam(uint32_t slot, EmDrawContext* context) {
  // The last test covers the whole scene, not this slot: it returns early only when no slot
  // reaches an active record. An idle slot beside an active one passes it, but matches none of the
  // groups below.
  if (context == nullptr || slot >= CHARA_SUB_BUFFER_NUM || IsCharaSubBufferDraw() == 0) return;
  const uint32_t record = charaSubBufferAssign[slot];
  if (record >= CHARA_SUB_BUFFER_NUM) return;
  const CharaSubBufferDrawParam& r = charaSubBufferDraws[record];
  // The groups follow the draw type's bits and can overlap. Draw type 6 shares bit 2 with the mask
  // 3 and also matches the mask 6, so it writes this group and the next; draw type 8 with back
  // type 0 writes only the last.
  if ((r.drawType & 3) != 0 || r.backType == CharaSubBufferDrawParam::BACK_TYPE_2) {
    setPs(context, kPsSubBufferColourA, r.colorA);
    setPs(context, kPsSubBufferParamsA, {r.paramsA[0], r.paramsA[1], r.paramsA[2], 1.0f});
  }
  if ((r.drawType & 6) != 0) {
    setPs(context, kPsSubBufferColourB, r.colorB);
    setPs(context, kPsSubBufferVectorB, r.vectorB);
  }
  if ((r.drawType & 8) != 0) {
    const EmLight* bgLight = getConstSceneParameter().lightObjects[2];
    // A set without a background light sends a zero direction instead of reading through a null
    // pointer.
    const EmVector light = bgLight != nullptr ? bgLight->direction : EmVector{0.0f, 0.0f, 0.0f, 0.0f};
    setPs(context, kPsSubBufferVectorC, r.vectorC);
    // The direction is negated so that the vector points back towards the light; the free fourth
    // component carries a scalar of the record.
    setPs(context, kPsSubBufferLight, {-light.x, -light.y, -light.z, r.scalarC2});
    setPs(context, kPsSubBufferScalars, {r.scalarC0, r.scalarC1, 0.0f, 0.0f});
  }
}

// ---- textures, shadow fit and depth-of-field constants ----

int Scene::ApplyEnvToonTexture(EmDrawContext* context) {
  // The selected texture is bound only when the feature is on and the id is still valid; in every
  // other case the unlit texture takes its place.
  if (envToonEnabled != 0 && envToonManager.IsValidId(envToonTextureId) != 0)
    return envToonManager.SetEnvToonTexture(context, envToonTextureId);
  return envToonManager.SetUnlitEnvToonTexture(context);
}

// Hands the settings to the shadow object only. The record in the parameter set is written
// separately, by SetShadowParam.
void Scene::ApplyShadowParam(const ShadowParam& param) { shadow.setShadowParameter(param); }

// Sends the caller's values in place of the stored ones; the record of the current set does not
// change.
void Scene::OverrideDfdAutoAdjustment(EmDrawContext* context, const DfdAaParam& param) {
  applyDfdAutoAdjustment(context, param);
}

void Scene::applyDfdAutoAdjustment(EmDrawContext* context, const DfdAaParam& param) {
  if (context == nullptr) return;
  // When disabled, zeros are written instead of skipping the call, because the constant would
  // otherwise keep the values of an earlier draw.
  const EmVector value = param.enable != 0 ? EmVector{param.values[0], param.values[1], param.values[2], param.values[3]}
                                           : EmVector{0.0f, 0.0f, 0.0f, 0.0f};
  context->GetShaderContext()->SetPixelShaderConstant(kPshDfdAutoAdjustment, value);
}

void Scene::applyShimmerDofParameter(EmDrawContext* context, const ShimmerDOFParam& param) {
  if (context == nullptr) return;
  const EmVector value{param.enable != 0 ? param.value : 0.0f, 0.0f, 0.0f, 0.0f};
  context->GetShaderContext()->SetPixelShaderConstant(kPshShimmerDof, value);
}

}  // namespace Qo::Game::Common
