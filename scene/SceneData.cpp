// The scene's data: the records of the current parameter set, its lights and cameras, the effect
// edges, the character sub-buffer records and the texture resources.
#include <cmath>
#include <initializer_list>

#include "qocore/Camera.h"
#include "qocore/Light.h"
#include "scene/LightingInterface.h"
#include "scene/Scene.h"

namespace Qo::Game::Common {

namespace {

// Refuses infinities as well as NaN, and stops at the first bad value. An empty list counts as
// finite.
bool allFinite(std::initializer_list<float> values) {
  for (const float value : values) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

}  // namespace

namespace {

using Eva::EmVector;

// Index of the background light in both lights and lightObjects; 0 and 1 are the lights reached by
// the indexed setters.
constexpr int kBGLight = 2;
constexpr float kRadiansPerDegree = 0.017453292f;

// A zero-length vector is kept as given: there is no direction to scale it to.
EmVector normalised(float x, float y, float z) {
  // For example (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). The fourth component is 0 in
  // either case, as this is a direction and not a point.
  const float length = std::sqrt(x * x + y * y + z * z);
  if (length == 0.0f) return {x, y, z, 0.0f};
  return {x / length, y / length, z / length, 0.0f};
}

// The light's direction from its tilt away from straight down (a) and its turn about the vertical
// axis (b): minus the second row of the scene's rotation of (a, b, 0).
EmVector directionFromAngles(float a, float b) {
  // Angles come in degrees. With a = 0 the light points straight down, (0, -1, 0), whatever b is;
  // a = 90 with b = 0 gives (0, 0, -1), and a = 90 with b = 90 gives (-1, 0, 0), within rounding.
  // The result has unit length by construction, so it needs no normalising.
  const float alpha = a * kRadiansPerDegree;
  const float beta = b * kRadiansPerDegree;
  return {-std::sin(alpha) * std::sin(beta), -std::cos(alpha), -std::sin(alpha) * std::cos(beta), 0.0f};
}

}  // namespace

// ---- parameter-set selection ----

void Scene::ChangeSceneParameter(const uint32_t& id) {
  if (id >= SCENE_PARAMETER_NUM) return;
  // Checked before the id is stored: without a lighting instance the old set stays selected, so
  // the selection never moves on without the lights being switched.
  LightingInterface* lighting = LightingInterface::GetInstancePtr();
  if (lighting == nullptr) return;
  sceneParameterId = id;
  SceneParameters& first = sceneParameters[0];
  lighting->DisableLight(first.lightObjects[0], 0);
  lighting->DisableLight(first.lightObjects[1], 0);
  lighting->DisableLight(first.lightObjects[kBGLight], 1);
  // Fetched only after the new id is stored, since the current set follows from it.
  SceneParameters& current = getSceneParameter();
  // Enabling has to come after disabling. When id is 0 both halves act on the same three lights,
  // and the reverse order would end by switching them off. The last argument is 0 for lights 0 and
  // 1 and 1 for the background light, and must match between the two calls.
  lighting->EnableLight(current.lightObjects[0], 0);
  lighting->EnableLight(current.lightObjects[1], 0);
  lighting->EnableLight(current.lightObjects[kBGLight], 1);
  lighting->SetMainCharaLight(current.lightObjects[0]);
}

// ---- records of the current set ----

const Scene::EmVector& Scene::GetAmbOclColor() const { return getConstSceneParameter().ambOclColor; }
// The setters in this group copy a whole record into the set that is current at the time of the
// call. Other sets keep their values, so what was written here is no longer what the getters
// answer once another set is selected.
void Scene::SetAmbOclColor(const EmVector& color) { getSceneParameter().ambOclColor = color; }
void Scene::GetFog(FogParam& out) const { out = getConstSceneParameter().fog; }
void Scene::SetFog(const FogParam& param) { getSceneParameter().fog = param; }
void Scene::GetHeightFog(HeightFogParam& out) const { out = getConstSceneParameter().heightFog; }
void Scene::SetHeightFog(const HeightFogParam& param) { getSceneParameter().heightFog = param; }
void Scene::GetShadowParam(ShadowParam& out) const { out = getConstSceneParameter().shadow; }
// Only stores the record; ApplyShadowParam is what passes settings on to the shadow object.
void Scene::SetShadowParam(const ShadowParam& param) { getSceneParameter().shadow = param; }
void Scene::GetGlare(GlareParam& out) const { out = getConstSceneParameter().glare; }
void Scene::SetGlare(const GlareParam& param) { getSceneParameter().glare = param; }
void Scene::GetGlareVFX(GlareParam& out) const { out = getConstSceneParameter().glareVfx; }
void Scene::SetGlareVFX(const GlareParam& param) { getSceneParameter().glareVfx = param; }
void Scene::GetGlareChara(EmColor& out) const { out = getConstSceneParameter().glareChara; }
void Scene::SetGlareChara(const EmColor& color) { getSceneParameter().glareChara = color; }
void Scene::GetDfdAutoAdjustment(DfdAaParam& out) const { out = getConstSceneParameter().dfdAutoAdjustment; }
void Scene::SetDfdAutoAdjustment(const DfdAaParam& param) { getSceneParameter().dfdAutoAdjustment = param; }
void Scene::GetBgFill(BgFillParam& out) const { out = getConstSceneParameter().bgFill; }
void Scene::SetBgFill(const BgFillParam& param) { getSceneParameter().bgFill = param; }
// Answers the stored switch as it is, so compare it with 0 and not with 1.
int Scene::IsBgFillEnabled() const { return getConstSceneParameter().bgFill.enable; }
void Scene::GetHUDCharaEdge(HUDCharaEdgeParam& out) const { out = getConstSceneParameter().hudCharaEdge; }
// The edge passes divide by the HUD fade's length, subtract its distances and scale the offsets:
// a record with a value that is not a number would reach the shaders as NaN, so it is refused
// whole.
void Scene::SetHUDCharaEdge(const HUDCharaEdgeParam& param) {
  // The binding names every element of edgeParams, so changing the number of elements stops the
  // build here until the check below covers them too.
  const auto& [a, b, c, d] = param.edgeParams;
  // One bad value drops the whole record and the previous one stays in force; the caller is not
  // told.
  if (!allFinite({a, b, c, d, param.color.r, param.color.g, param.color.b, param.color.a})) return;
  getSceneParameter().hudCharaEdge = param;
}

void Scene::SetCharaSubBufferDrawLegacy(const CharaSubBufferDrawLegacyParam& param) {
  if (allFinite({param.value})) charaSubBufferDrawLegacy = param;
}

void Scene::SetEffectEdgeCommonParam(const EffectEdgeCommonParam& param) {
  // All seven floats must be finite, or the old parameters stay. A float added to the record has
  // to be added to this list as well.
  if (allFinite(
          {param.offset0X, param.offset0Y, param.offset1X, param.offset1Y, param.value0, param.value1, param.value2})) {
    effectEdgeCommon = param;
  }
}
int Scene::IsHUDCharaEdge() const { return getConstSceneParameter().hudCharaEdge.enable; }
void Scene::GetShimmerDof(ShimmerDOFParam& out) const { out = getConstSceneParameter().shimmerDof; }
void Scene::SetShimmerDof(const ShimmerDOFParam& param) { getSceneParameter().shimmerDof = param; }
void Scene::GetFilter(FilterParam& out) const { out = getConstSceneParameter().filter; }
void Scene::SetFilter(const FilterParam& param) { getSceneParameter().filter = param; }
void Scene::GetSoftParticle(SoftParticleParam& out) const { out = getConstSceneParameter().softParticle; }
void Scene::SetSoftParticle(const SoftParticleParam& param) { getSceneParameter().softParticle = param; }
void Scene::GetDiffuseVFX(EmVector& out) const { out = getConstSceneParameter().vfxLight.diffuse; }
// Replaces the colour alone; the direction and angles of the VFX light are kept.
void Scene::SetDiffuseVFX(const EmVector& diffuse) { getSceneParameter().vfxLight.diffuse = diffuse; }

// These three take the set's index from the caller and do not look at the current set. An index
// out of range leaves out untouched, so callers should fill it beforehand.
void Scene::GetBgFillPe(BgFillParam& out, uint32_t index) const {
  if (index < SCENE_PARAMETER_NUM) out = sceneParameters[index].bgFillPe;
}
void Scene::SetBgFillPe(const BgFillParam& param, uint32_t index) {
  if (index < SCENE_PARAMETER_NUM) sceneParameters[index].bgFillPe = param;
}
int Scene::IsBgFillPeEnabled(uint32_t index) const {
  return index < SCENE_PARAMETER_NUM ? sceneParameters[index].bgFillPe.enable : 0;
}

// Edits two fields of the current set's record in place and leaves its others alone. Level 1 uses
// a bias of 0.00006, about a seventeenth of level 0's 0.001; any other level changes nothing.
void Scene::SetShadowParameter(int level) {
  ShadowParam& shadowParam = getSceneParameter().shadow;
  if (level == 1) {
    shadowParam.depthBias = 0.00006f;
    shadowParam.depthBiasScale = 1.0f;
  } else if (level == 0) {
    shadowParam.depthBias = 0.001f;
    shadowParam.depthBiasScale = 1.0f;
  }
}

// ---- lights ----
// The indexed getters answer zero (or null) outside 0 to 2 and the display switches ignore
// indices outside 0 and 1: hosts pass these indices straight from their own tables.

void Scene::SetLightDir(int i, float x, float y, float z) {
  // Narrower than the getter below, which also answers for index 2: the background light has
  // setters of its own.
  if (i < 0 || i > 1) return;
  getSceneParameter().lights[i].direction = normalised(x, y, z);
}

Scene::EmVector Scene::GetLightDirection(int i) {
  if (i < 0 || i >= SceneParameters::LIGHT_NUM) return {0.0f, 0.0f, 0.0f, 0.0f};
  return getConstSceneParameter().lights[i].direction;
}

void Scene::SetLightRotDir(int i, float a, float b) {
  if (i < 0 || i > 1) return;
  SceneParameters& set = getSceneParameter();
  // Returns before either write, so the stored angles do not change when there is no light object
  // to turn.
  if (set.lightObjects[i] == nullptr) return;
  // The direction goes to the light object and the angles to the set's record. Keeping the angles
  // as given lets GetLightRotDir answer them exactly; they could not be recovered from the vector
  // when a is 0, where every b gives the same direction.
  set.lightObjects[i]->direction = directionFromAngles(a, b);
  set.lights[i].rotation = {a, b, 0.0f, 0.0f};
}

Scene::EmVector Scene::GetLightRotDir(int i) {
  if (i < 0 || i >= SceneParameters::LIGHT_NUM) return {0.0f, 0.0f, 0.0f, 0.0f};
  return getConstSceneParameter().lights[i].rotation;
}

void Scene::SetBGLightDir(float x, float y, float z) {
  EmLight* light = getSceneParameter().lightObjects[kBGLight];
  // A set without a background light object ignores the call.
  if (light != nullptr) light->direction = normalised(x, y, z);
}

void Scene::SetBGLightRotDir(float a, float b) {
  SceneParameters& set = getSceneParameter();
  // Same rule as SetLightRotDir: without an object neither the direction nor the angles are
  // written.
  if (set.lightObjects[kBGLight] == nullptr) return;
  set.lightObjects[kBGLight]->direction = directionFromAngles(a, b);
  set.lights[kBGLight].rotation = {a, b, 0.0f, 0.0f};
}

void Scene::GetBGLightRotDir(EmVector& out) const { out = getConstSceneParameter().lights[kBGLight].rotation; }

void Scene::SetVFXLightDir(float x, float y, float z) { getSceneParameter().vfxLight.direction = normalised(x, y, z); }

void Scene::SetVFXLightRotDir(float a, float b) {
  // The VFX light is held as a plain record in the set, with no separate light object, so there is
  // no pointer to check and both values are stored side by side.
  SceneLight& light = getSceneParameter().vfxLight;
  light.direction = directionFromAngles(a, b);
  light.rotation = {a, b, 0.0f, 0.0f};
}

Scene::EmVector Scene::GetVFXLightDir() const { return getConstSceneParameter().vfxLight.direction; }
Scene::EmVector Scene::GetVFXLightRotDir() const { return getConstSceneParameter().vfxLight.rotation; }

// The answer can be null for a valid index too, when the current set has no object there. The
// pointer gives direct access to the set's light, so changes made through it are seen by everyone
// who uses that light.
Scene::EmLight* Scene::GetLight(int i) {
  if (i < 0 || i >= SceneParameters::LIGHT_NUM) return nullptr;
  return getSceneParameter().lightObjects[i];
}

Scene::EmLight* Scene::GetBGLight() { return getSceneParameter().lightObjects[kBGLight]; }

void Scene::EnableDispLightDir(int i, int on) {
  // The value is stored as given and handed back unchanged by IsDispLightDir.
  if (i >= 0 && i <= 1) dispLightDir[i] = on;
}

int Scene::IsDispLightDir(int i) const { return i >= 0 && i <= 1 ? dispLightDir[i] : 0; }

// ---- cameras ----

void Scene::copyCamera(EmCamera* destination, const EmCamera* source) {
  // A missing camera on either side makes the copy a no-op, so the setters below need no checks of
  // their own.
  if (destination == nullptr || source == nullptr) return;
  destination->SetPosition(source->GetPosition());
  destination->SetInterest(source->GetInterest());
  destination->SetUpVector(source->GetUpVector());
  destination->SetFovY(source->GetFovY());
  destination->SetRoll(source->GetRoll());
  destination->SetAspect(source->GetAspect());
  // The source hands out both clip distances in one call, while the destination takes them one at
  // a time.
  float nearClip = 0.0f;
  float farClip = 0.0f;
  source->GetClip(nearClip, farClip);
  destination->SetNearClip(nearClip);
  destination->SetFarClip(farClip);
  // Must stay last: it works from the values set above, and any setter moved below it would not be
  // reflected in the calculated state.
  destination->Calculate();
}

// Copies the values into the camera the set already points to. The caller's pointer is not kept,
// so its camera may go away after the call.
void Scene::SetMainCamera(const EmCamera* camera) { copyCamera(getSceneParameter().mainCamera, camera); }

// While the scene manages the previous cameras it fills them itself each frame.
void Scene::SetMainPrevCamera(const EmCamera* camera) {
  if (prevCameraManaged == 0) copyCamera(getSceneParameter().mainPrevCamera, camera);
}

void Scene::SetDevCamera(const EmCamera* camera) { copyCamera(getSceneParameter().devCamera, camera); }

void Scene::SetDevPrevCamera(const EmCamera* camera) {
  if (prevCameraManaged == 0) copyCamera(getSceneParameter().devPrevCamera, camera);
}

// These answer the set's own camera, not a copy, and the pointer may be null. After a change of
// set, a pointer fetched earlier still refers to the old set's camera.
const Scene::EmCamera* Scene::GetMainCamera() const { return getConstSceneParameter().mainCamera; }
const Scene::EmCamera* Scene::GetMainPrevCamera() const { return getConstSceneParameter().mainPrevCamera; }
const Scene::EmCamera* Scene::GetDevCamera() const { return getConstSceneParameter().devCamera; }
const Scene::EmCamera* Scene::GetDevPrevCamera() const { return getConstSceneParameter().devPrevCamera; }

// ---- effect edges ----

void Scene::SetEffectEdgeParam(uint32_t entry, const EffectEdgeParam& param) {
  // Writes the entry and not a slot: every slot assigned to this entry shows the new values at
  // once.
  if (entry < EFFECT_EDGE_NUM) effectEdges[entry] = param;
}

void Scene::GetEffectEdgeParam(uint32_t entry, EffectEdgeParam& out) const {
  if (entry < EFFECT_EDGE_NUM) out = effectEdges[entry];
}

void Scene::EnableEffectEdge(uint32_t slot, int on) {
  // Switches the slot only. Its assignment and the entry's values stay, so enabling it again
  // brings back the same edge.
  if (slot < EFFECT_EDGE_NUM) effectEdgeSlots[slot].enable = on;
}

void Scene::AssignEffectEdge(uint32_t slot, uint32_t entry) {
  // Both indices must be valid, or the old assignment stays. Several slots may share one entry.
  if (slot < EFFECT_EDGE_NUM && entry < EFFECT_EDGE_NUM) effectEdgeSlots[slot].entry = entry;
}

int Scene::IsEffectEdgeEnabled(uint32_t slot) const {
  return slot < EFFECT_EDGE_NUM ? effectEdgeSlots[slot].enable : 0;
}

// Unlike the overload for one slot, which answers the stored switch, this one answers exactly 1 or
// 0.
int Scene::IsEffectEdgeEnabled() const {
  for (const EffectEdgeSlot& slot : effectEdgeSlots) {
    if (slot.enable != 0) return 1;
  }
  return 0;
}

// Only the entries return to their defaults; the slots keep their switches and assignments.
void Scene::ResetEffectEdgeParam() {
  for (EffectEdgeParam& entry : effectEdges) entry = EffectEdgeParam{};
}

// ---- character sub-buffer draws ----

namespace {

using DrawType = CharaSubBufferDrawParam::DrawType;
using BackType = CharaSubBufferDrawParam::BackType;

// The record a slot reaches, or null when the slot or its assigned record is out of range.
template <typename Record, size_t N>
Record* recordOf(Record (&records)[N], const uint32_t (&assign)[N], uint32_t slot) {
  // The slot is tested first because the second test already reads assign[slot]. N is deduced from
  // both arrays, so tables of different lengths do not compile. As the values are unsigned,
  // 0xFFFFFFFF also counts as out of range.
  if (slot >= N || assign[slot] >= N) return nullptr;
  return &records[assign[slot]];
}

}  // namespace

void Scene::AssignCharaSubBufferDrawParam(uint32_t slot, uint32_t record) {
  // Slots may share a record. With slots 0 and 3 both assigned to record 2, a change made through
  // slot 0 is also what slot 3 reads.
  if (slot < CHARA_SUB_BUFFER_NUM && record < CHARA_SUB_BUFFER_NUM) charaSubBufferAssign[slot] = record;
}

uint32_t Scene::GetCharaSubBufferDrawAssignment(uint32_t slot) const {
  // 0xFFFFFFFF lies outside the table, so an answer for a bad slot cannot be mistaken for a
  // record.
  return slot < CHARA_SUB_BUFFER_NUM ? charaSubBufferAssign[slot] : 0xFFFFFFFFu;
}

void Scene::SetCharaSubBufferDraw(uint32_t slot, const CharaSubBufferDrawParam& param) {
  // The slot is resolved through its assignment, so the record written is not necessarily the one
  // with the slot's number. An unreachable record drops the write.
  if (CharaSubBufferDrawParam* record = recordOf(charaSubBufferDraws, charaSubBufferAssign, slot)) *record = param;
}

void Scene::GetCharaSubBufferDraw(uint32_t slot, CharaSubBufferDrawParam& out) const {
  if (const CharaSubBufferDrawParam* record = recordOf(charaSubBufferDraws, charaSubBufferAssign, slot)) {
    out = *record;
  }
}

void Scene::SetCharaSubBufferDrawType(uint32_t slot, CharaSubBufferDrawType type) {
  if (CharaSubBufferDrawParam* record = recordOf(charaSubBufferDraws, charaSubBufferAssign, slot)) {
    SetCharaSubBufferDrawType(*record, type);
  }
}

// Can be const because it changes only the caller's record and nothing in the scene. Only the two
// type fields are written; colours, vectors and scalars stay.
void Scene::SetCharaSubBufferDrawType(CharaSubBufferDrawParam& param, CharaSubBufferDrawType type) const {
  struct Pair {
    int32_t drawType, backType;
  };
  // Indexed by the public type: type 3 becomes draw type 6 with back type 0, and type 4 becomes
  // draw type 0 with back type 2. GetCharaSubBufferDrawType undoes this table, so the two must
  // change together.
  static constexpr Pair kPairs[] = {{0, 0}, {1, 1}, {2, 0}, {6, 0}, {0, 2}, {8, 0}};
  if (type < 0 || type >= static_cast<int32_t>(std::size(kPairs))) return;
  param.drawType = static_cast<DrawType>(kPairs[type].drawType);
  param.backType = static_cast<BackType>(kPairs[type].backType);
}

void Scene::GetCharaSubBufferDrawType(uint32_t slot, CharaSubBufferDrawType& out) const {
  const CharaSubBufferDrawParam* record = recordOf(charaSubBufferDraws, charaSubBufferAssign, slot);
  // A slot that reaches no record is read as one that draws nothing, so out is still written, with
  // type 0.
  CharaSubBufferDrawParam unreachable;
  unreachable.drawType = CharaSubBufferDrawParam::DRAW_TYPE_NONE;
  unreachable.backType = CharaSubBufferDrawParam::BACK_TYPE_0;
  GetCharaSubBufferDrawType(record != nullptr ? *record : unreachable, out);
}

// The writer stores types 2 and 3 as drawType 2 and 6; records written with 3 and 7 read as
// those types too.
void Scene::GetCharaSubBufferDrawType(const CharaSubBufferDrawParam& param, CharaSubBufferDrawType& out) const {
  // The back type matters only when the draw type is 0; otherwise the draw type alone decides.
  switch (static_cast<int32_t>(param.drawType)) {
    case 0:
      if (param.backType == 0) {
        out = CHARA_SUB_BUFFER_DRAW_TYPE_0;
      } else if (param.backType == 2) {
        // Draw type 0 with a back type other than 0 or 2 has no matching public type and leaves
        // out as the caller had it.
        out = CHARA_SUB_BUFFER_DRAW_TYPE_4;
      }
      return;
    case 1:
      out = CHARA_SUB_BUFFER_DRAW_TYPE_1;
      return;
    case 2:
    case 3:
      out = CHARA_SUB_BUFFER_DRAW_TYPE_2;
      return;
    case 6:
    case 7:
      out = CHARA_SUB_BUFFER_DRAW_TYPE_3;
      return;
    case 8:
      out = CHARA_SUB_BUFFER_DRAW_TYPE_5;
      return;
    default:
      // Draw types outside the table, such as 4 or 9, read as type 0.
      out = CHARA_SUB_BUFFER_DRAW_TYPE_0;
      return;
  }
}

int Scene::IsCharaSubBufferDraw() const {
  for (uint32_t slot = 0; slot < CHARA_SUB_BUFFER_NUM; ++slot) {
    const CharaSubBufferDrawParam* record = recordOf(charaSubBufferDraws, charaSubBufferAssign, slot);
    // Looks only at records that some slot reaches. A record filled in but assigned to no slot
    // does not count, and a back type alone is enough to make a slot active.
    if (record != nullptr && (record->drawType != 0 || record->backType != 0)) return 1;
  }
  return 0;
}

int Scene::IsCharaSubBufferDrawBack(uint32_t slot, CharaSubBufferDrawParam::BackType back) const {
  const CharaSubBufferDrawParam* record = recordOf(charaSubBufferDraws, charaSubBufferAssign, slot);
  // An unreachable slot counts as back type 0, so asking about back type 0 answers 1 even for a
  // slot out of range.
  const int32_t backType = record != nullptr ? record->backType : 0;
  return backType == back ? 1 : 0;
}

int Scene::IsCharaSubBufferDrawBack(CharaSubBufferDrawParam::BackType back) const {
  for (uint32_t slot = 0; slot < CHARA_SUB_BUFFER_NUM; ++slot) {
    if (IsCharaSubBufferDrawBack(slot, back) != 0) return 1;
  }
  return 0;
}

int Scene::IsCharaSubBufferDrawType(uint32_t slot, CharaSubBufferDrawParam::DrawType type) const {
  const CharaSubBufferDrawParam* record = recordOf(charaSubBufferDraws, charaSubBufferAssign, slot);
  const int32_t drawType = record != nullptr ? record->drawType : 0;
  // Type 0 needs a comparison of its own, since masking with 0 would give 0 for every draw type.
  if (type == 0) return drawType == 0 ? 1 : 0;
  // Answers the shared bits, not 1: draw type 6 asked about 2 gives 2. A type of several bits
  // matches when any one of them is set, so test the result against 0.
  return drawType & type;
}

int Scene::IsCharaSubBufferDrawType(CharaSubBufferDrawParam::DrawType type) const {
  for (uint32_t slot = 0; slot < CHARA_SUB_BUFFER_NUM; ++slot) {
    // Turns the bits from the overload above into a plain 1 or 0 for the whole scene.
    if (IsCharaSubBufferDrawType(slot, type) != 0) return 1;
  }
  return 0;
}

void Scene::ResetCharaSubBufferDraw() {
  // The assignments are kept, so each slot still reaches the same record, now with default
  // contents.
  for (CharaSubBufferDrawParam& record : charaSubBufferDraws) record = CharaSubBufferDrawParam{};
}

// ---- texture resources ----

int Scene::SetResourceEnvToon(int& id, const void* blob, uint32_t /*size*/) {
  // Returns before id is written; once past this check, id is overwritten even when creation fails
  // and gives the none id.
  if (envToonManager.IsInitialized() == 0) return 0;
  const int created = envToonManager.CreateEnvToonTexture(blob);
  id = created;
  // The first texture made becomes the selected one; the host picks among later ones by id.
  if (envToonTextureId == SceneEnvToonManager::ENV_TOON_ID_NONE) envToonTextureId = created;
  // Reports whether this texture was made, not whether it was selected. After a failed first
  // attempt the selection is still none, so the next texture that succeeds is the one selected.
  return created != SceneEnvToonManager::ENV_TOON_ID_NONE ? 1 : 0;
}

int Scene::SetResourceOffEnvToon(const void* blob, uint32_t /*size*/) {
  if (envToonManager.IsInitialized() == 0) return 0;
  // The result is kept because IsInitCompleted waits for it; a later call replaces it.
  unlitEnvToonReady = envToonManager.CreateUnlitEnvToonTexture(blob);
  return unlitEnvToonReady;
}

int Scene::SetResrouceNoise(int& id, const void* blob, uint32_t /*size*/) {
  if (noiseManager.IsInitialized() == 0) return 0;
  // Each call selects the newest result, where the environment toon keeps its first texture. A
  // failed call therefore stores the none id, and IsInitCompleted answers 0 until a later call
  // succeeds.
  noiseTextureId = noiseManager.CreateNoiseTexture(blob);
  id = noiseTextureId;
  return noiseTextureId != SceneNoiseManager::NOISE_ID_NONE ? 1 : 0;
}

int Scene::SetResourceGrassAction(const void** blobs, uint32_t count) {
  return grassActionManager.SetResource(blobs, count);
}

int Scene::SetResourceLighting(const void* blob, uint32_t size) {
  LightingInterface* lighting = LightingInterface::GetInstancePtr();
  // Answers 0, as for a failure, when no lighting instance exists yet, so the call has to come
  // after the lighting is set up.
  return lighting != nullptr ? lighting->SetLightingResource(blob, size) : 0;
}

int Scene::SetEnvToonTextureId(const int& id) {
  const int valid = envToonManager.IsValidId(id);
  // An invalid id leaves the present selection alone, and the returned 0 tells the caller so.
  if (valid != 0) envToonTextureId = id;
  return valid;
}

int Scene::IsValidEnvToonTextureId(const int& id) const { return envToonManager.IsValidId(id); }
int Scene::IsValidNoiseTextureId(const int& id) const { return noiseManager.IsValidId(id); }

int Scene::IsInitCompleted() const {
  const LightingInterface* lighting = LightingInterface::GetInstancePtr();
  // Complete means that the lighting exists and has finished, an environment toon texture is
  // selected, the unlit one was made and a noise texture exists. The null test must come first.
  // The grass action resource is not part of the condition, so its result has to be taken from
  // SetResourceGrassAction.
  return lighting != nullptr && lighting->IsInitCompleted() != 0 &&
                 envToonTextureId != SceneEnvToonManager::ENV_TOON_ID_NONE && unlitEnvToonReady != 0 &&
                 noiseTextureId != SceneNoiseManager::NOISE_ID_NONE
             ? 1
             : 0;
}

void Scene::ReleaseResource() {
  // Passes the release to the lighting alone; the texture ids and the unlit flag keep their
  // values. Without a lighting instance it does nothing.
  if (LightingInterface* lighting = LightingInterface::GetInstancePtr()) lighting->ReleaseResource();
}

}  // namespace Qo::Game::Common
