/*
 * Keeps the scene's lights and, for each draw, loads the shader context with the lighting of one
 * of four groups. Initialize makes the light system, SetLightingResource stores a copy of a blob,
 * and Start builds from it one toon light source per draw context plus an unlit one, so the three
 * are called in that order. AddLight feeds a list of point lights, which Update copies into the
 * screen-space point lights and which Apply merges, for group 0, into the toon source picked by
 * its index. End undoes Start and empties that list, and Finalize runs End before it releases the
 * light system.
 */
#include "scene/LightingInterface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "dyntoon/DynToonRendererInterface.h"
#include "qocore/Draw.h"
#include "qocore/Heap.h"
#include "qocore/ShaderContext.h"
#include "scene/SceneDynToonLightManager.h"
#include "scene/SceneSSPLManager.h"

namespace Qo::Game::Common {

namespace {

using Qo::DynToon::DynToonUtil;
using Qo::Eva::EmColor;
using Qo::Eva::EmVector;

// Bit 1 of a point light's mask at creation asks for a screen-space point light; bit 0 (group 0)
// selects it for the per-character merge.
constexpr uint32_t kSSPLMaskBit = 0x2;
constexpr uint32_t kCharaMergeBit = 0x1;
// A luminance at or below this reaches no character.
constexpr float kMinLuminance = std::numeric_limits<float>::epsilon();
// Above this largest luminance the point lights bend the character's main light towards them.
constexpr float kBendThreshold = 0.2f;

EmColor AsColor(const EmVector& v) { return {v.x, v.y, v.z, v.w}; }

// Divides all four components by the length over x, y and z, when that is not 0.
EmVector NormalizedOverXyz(const EmVector& v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // A zero vector comes back unchanged, which avoids a division by zero when, for example, a
  // character stands exactly at the merged light position.
  if (length == 0.0f) return v;
  return {v.x / length, v.y / length, v.z / length, v.w / length};
}

// Moves `into` towards `colour` (strength `v`) by v / (into.w + v); negative results become 0.
void BlendColour(EmVector& into, const EmVector& colour, float v) {
  // Also turns away a strength that is not a number. As `into.w` starts at 0 and is clamped at 0
  // below, the divisor is above 0 from here on.
  if (!(v > 0.0f)) return;
  const float f = v / (into.w + v);
  if (f == 0.0f) return;
  const float keep = 1.0f - f;
  into.x = std::max(0.0f, keep * into.x + f * colour.x);
  into.y = std::max(0.0f, keep * into.y + f * colour.y);
  into.z = std::max(0.0f, keep * into.z + f * colour.z);
  // The strength is blended like the colour, not summed. With into.w = 1 and v = 3, f is 0.75 and
  // the new strength is 0.25 * 1 + 0.75 * 3 = 2.5.
  into.w = std::max(0.0f, keep * into.w + f * v);
}

bool ValidGroup(int group) { return group >= 0 && group < LightingInterface::kLightGroupNum; }
bool ValidComponent(int component) { return component >= 0 && component < 4; }

// Any component outside 0 to 2 yields w, so callers check with ValidComponent first.
float& Component(EmVector& v, int component) {
  switch (component) {
    case 0:
      return v.x;
    case 1:
      return v.y;
    case 2:
      return v.z;
    default:
      return v.w;
  }
}

// What the hemisphere getters answer for a group outside 0 to 3.
const EmVector kNoColour{0.0f, 0.0f, 0.0f, 0.0f};

}  // namespace

LightingInterface::LightingInterface() = default;

LightingInterface::~LightingInterface() { Finalize(); }

// The bits are light groups, matched in Apply as 1 << group: 0x6 is groups 1 and 2, 0x7 adds group
// 0, the characters. Kind 0 has no bits, so enabling or disabling it changes nothing.
uint32_t LightingInterface::getLightAttribute(int kind) {
  switch (kind) {
    case 1:
      return 0x6;
    case 2:
      return 0x7;
    default:
      return 0x0;
  }
}

void LightingInterface::Initialize(const InitConfig& config) {
  // Makes a repeated call start from nothing instead of leaking the earlier light system and
  // resource holder.
  Finalize();
  initFlag = config.flag;
  lightSystem = Qo::Eva::EmLightSystem::Instantiate(nullptr, -1, nullptr, nullptr);
  for (HemiSphereColors& group : hemiSpheres) group = HemiSphereColors{};
  rimColor = {1.0f, 1.0f, 1.0f, 1.0f};
  rimColorFront = 0.0f;
  rimColorBack = 1.0f;
  lightingResource = new (nullptr, -1, nullptr) LightingResource();
}

void LightingInterface::Finalize() {
  // Has to come before the light system goes, since the point-light entries hold pointers to its
  // lights.
  End();
  mainCharaLight = nullptr;
  if (lightSystem != nullptr) {
    lightSystem->Release();
    lightSystem = nullptr;
  }
  if (lightingResource != nullptr) {
    ReleaseResource();
    // The holder was made with the placement form of new in Initialize, so it is destroyed by hand
    // and its block returned to the module's heap; a plain delete would not match.
    lightingResource->~LightingResource();
    Qo::HeapFree(lightingResource);
    lightingResource = nullptr;
  }
}

int LightingInterface::IsInitCompleted() const {
  // Initialize alone is not enough for a 1 here: a blob must be held too. Start relies on this
  // before it reads the data.
  return lightingResource != nullptr && lightingResource->data != nullptr && lightingResource->size != 0 ? 1 : 0;
}

// The blob is copied, so the caller may free its own afterwards. Sources that already exist are
// not rebuilt; a new blob is used from the next Start.
int LightingInterface::SetLightingResource(const void* blob, uint32_t size) {
  if (lightingResource == nullptr || blob == nullptr || size == 0) return 0;
  auto* copy = new (Qo::heapArray) uint8_t[size];
  if (copy == nullptr) return 0;
  std::memcpy(copy, blob, size);
  // The earlier copy goes only once the new one exists, so a failure keeps what was held.
  Qo::HeapFree(lightingResource->data);
  lightingResource->data = copy;
  lightingResource->size = size;
  return 1;
}

void LightingInterface::ReleaseResource() {
  if (lightingResource == nullptr) return;
  Qo::HeapFree(lightingResource->data);
  lightingResource->data = nullptr;
  lightingResource->size = 0;
}

void LightingInterface::Start() {
  if (IsInitCompleted() == 0) return;
  // Allows Start to be called again without doubling the sources. End also empties the point-light
  // list, so point lights added before this call are no longer copied by Update or merged for
  // characters; add them after Start.
  End();
  SceneDynToonLightManager* manager = SceneDynToonLightManager::GetInstancePtr();
  if (manager == nullptr) return;
  const int contexts = Qo::Eva::EmDraw::GetInstance()->GetContextNum();

  litBundle = DynToonUtil::CreateDynTRUCFromEmb(lightingResource->data, -1, 1);
  Qo::DynToon::DynToonRUController* litController =
      litBundle != nullptr ? litBundle->GetDynToonRUController() : nullptr;
  for (int context = 0; context < contexts; ++context) {
    const int32_t id = manager->CreateAddLightSourceBasicFromDynTRUC(litController);
    Qo::DynToon::IDynToonLightSource* source = manager->GetLightSource(id);
    if (source == nullptr) continue;
    Qo::DynToon::DynToonRUController* controller = source->GetDynToonRUController();
    if (controller != nullptr && controller->IsTRUAttached() != 0) controller->SetMainCluster(0);
    // Starting values. The first character merge for this source overwrites all of them except the
    // base alpha; until then the blend alpha of 0.5 makes GetCharaLightSourceID report the source.
    source->SetPosition({0.0f, 0.0f, 0.0f, 1.0f});
    source->SetAttenuationStart(10.0f);
    source->SetAttenuationEnd(15.0f);
    source->SetBaseAlpha(1.0f);
    source->SetBlendAlpha(0.5f);
    try {
      charaLightSourceIds.push_back(id);
    } catch (const std::bad_alloc&) {
      // Without a recorded id End could not find this source again, so it is given back at once.
      manager->RemoveLightSource(id);
    }
  }

  unlitBundle = DynToonUtil::CreateDynTRUCFromEmb(lightingResource->data, 0, 1);
  manager->CreateUnlitLightSource(unlitBundle != nullptr ? unlitBundle->GetDynToonRUController() : nullptr);
}

void LightingInterface::End() {
  SceneDynToonLightManager* manager = SceneDynToonLightManager::GetInstancePtr();
  // Each source is released before the property bundle whose controller it was created from; the
  // lit bundle below likewise waits until the character sources are removed.
  if (manager != nullptr) manager->ReleaseUnlitLightSource();
  DynToonUtil::ReleasePropertyBundle(unlitBundle);
  unlitBundle = nullptr;
  if (manager != nullptr) {
    for (int32_t id : charaLightSourceIds) manager->RemoveLightSource(id);
  }
  // Swapping with an empty vector gives the storage back as well, which clear() would not promise.
  std::vector<int32_t>().swap(charaLightSourceIds);
  if (SceneSSPLManager* sspl = SceneSSPLManager::GetInstancePtr(); sspl != nullptr) {
    for (const PointLightEntry& entry : pointLights) {
      if (entry.ssplSourceId >= 0) sspl->RemoveLightSource(entry.ssplSourceId);
    }
  }
  // Only the entries go. The lights themselves stay in the light system until RemoveLight or
  // Finalize.
  pointLights.clear();
  DynToonUtil::ReleasePropertyBundle(litBundle);
  litBundle = nullptr;
}

void LightingInterface::Update() {
  SceneSSPLManager* sspl = SceneSSPLManager::GetInstancePtr();
  if (sspl == nullptr) return;
  for (const PointLightEntry& entry : pointLights) {
    if (entry.ssplSourceId < 0) continue;
    SSPLSource* source = sspl->GetLightSource(entry.ssplSourceId);
    if (source == nullptr || entry.light == nullptr) continue;
    const EmLight& light = *entry.light;
    // EnableSSPL and DisableSSPL only change the entry, so their effect reaches the source here,
    // at the next Update.
    source->enable = entry.ssplEnabled;
    source->position = light.position;
    source->red = light.diffuseColor.x;
    source->green = light.diffuseColor.y;
    source->blue = light.diffuseColor.z;
    // The w component is the light's strength; 2.0 becomes an intensity of 0.8.
    source->intensity = light.diffuseColor.w * 0.4f;
    source->attenuationStart = light.attenuationStart;
    source->attenuationEnd = light.attenuationEnd;
  }
}

LightingInterface::EmLight* LightingInterface::AddLight(int kind, uint32_t mask) {
  if (lightSystem == nullptr) return nullptr;
  // The kind is checked only when it has to supply the mask. With an explicit mask any kind is
  // accepted, but only kind 2 is listed as a point light.
  if (mask == 0 && (kind < 0 || kind >= kLightKindNum)) return nullptr;
  Qo::MonitorLock lock(monitor);
  EmLight* light = lightSystem->CreateLight();
  if (light == nullptr) return nullptr;
  // This runs before the test of the screen-space bit, so a point light with the default mask 0x7
  // gets a screen-space source. A mask of 0x5 keeps groups 0 and 2 without one.
  if (mask == 0) mask = getLightAttribute(kind);
  if (kind == 2) {
    PointLightEntry entry{light, -1, 0};
    if ((mask & kSSPLMaskBit) != 0) {
      if (SceneSSPLManager* sspl = SceneSSPLManager::GetInstancePtr(); sspl != nullptr) {
        entry.ssplSourceId = sspl->CreateAddLightSource();
        entry.ssplEnabled = 1;
      }
    }
    try {
      pointLights.push_back(entry);
    } catch (const std::bad_alloc&) {
      // The module's heap is out of blocks: give back what this call took.
      if (entry.ssplSourceId >= 0) SceneSSPLManager::GetInstance().RemoveLightSource(entry.ssplSourceId);
      lightSystem->ReleaseLight(light);
      return nullptr;
    }
    // The type is also used as a set of bits to leave out: IsLightEnable and the character merge
    // mask with ~type, so for a point light bit 1 does not count as a selection.
    light->type = 2;
  }
  light->selectionMask = mask;
  return light;
}

void LightingInterface::RemoveLight(EmLight* light) {
  if (light == nullptr || lightSystem == nullptr) return;
  Qo::MonitorLock lock(monitor);
  // Apply reads this pointer for groups 0 and 3, so it must not outlive the light.
  if (light == mainCharaLight) mainCharaLight = nullptr;
  // A light that is also listed loses its entry as well, so that Update and the character merge
  // never reach it once released.
  auto entry = std::find_if(pointLights.begin(), pointLights.end(),
                            [light](const PointLightEntry& e) { return e.light == light; });
  if (entry != pointLights.end()) {
    SceneSSPLManager* sspl = SceneSSPLManager::GetInstancePtr();
    if (sspl != nullptr && entry->ssplSourceId >= 0) sspl->RemoveLightSource(entry->ssplSourceId);
    pointLights.erase(entry);
  }
  lightSystem->ReleaseLight(light);
}

void LightingInterface::EnableLight(EmLight* light, int kind) {
  if (light == nullptr || kind < 0 || kind >= kLightKindNum) return;
  light->selectionMask |= getLightAttribute(kind);
}

void LightingInterface::DisableLight(EmLight* light, int kind) {
  if (light == nullptr || kind < 0 || kind >= kLightKindNum) return;
  // Kinds share bits: disabling kind 1 on a light with mask 0x7 leaves 0x1, which still counts as
  // enabled for kind 2.
  light->selectionMask &= ~getLightAttribute(kind);
}

int LightingInterface::IsLightEnable(EmLight* light, int kind) const {
  if (light == nullptr || kind < 0 || kind >= kLightKindNum) return 0;
  // One common bit is enough. For a point light (type 2) and kind 1, mask 0x7 gives 0x6 & ~0x2 &
  // 0x7 = 0x4, so 1, while mask 0x3 gives 0.
  return (getLightAttribute(kind) & ~light->type & light->selectionMask) != 0 ? 1 : 0;
}

// Entries may move when the list changes, so do not keep the result across AddLight or
// RemoveLight.
LightingInterface::PointLightEntry* LightingInterface::findPointLight(const EmLight* light) {
  for (PointLightEntry& entry : pointLights) {
    if (entry.light == light) return &entry;
  }
  return nullptr;
}

const LightingInterface::PointLightEntry* LightingInterface::findPointLight(const EmLight* light) const {
  // The cast only shares the search; nothing is written, and the result is const again.
  return const_cast<LightingInterface*>(this)->findPointLight(light);
}

void LightingInterface::EnableSSPL(EmLight* light) {
  PointLightEntry* entry = findPointLight(light);
  if (entry != nullptr && entry->ssplSourceId >= 0) entry->ssplEnabled = 1;
}

void LightingInterface::DisableSSPL(EmLight* light) {
  PointLightEntry* entry = findPointLight(light);
  if (entry != nullptr && entry->ssplSourceId >= 0) entry->ssplEnabled = 0;
}

int LightingInterface::IsSSPLEnable(EmLight* light) const {
  const PointLightEntry* entry = findPointLight(light);
  // The id is checked too, because AddLight sets the flag even if no source id was obtained.
  return entry != nullptr && entry->ssplSourceId >= 0 ? entry->ssplEnabled : 0;
}

// Groups 1 and 2 leave the merge to the light system, with the group's bit as filter (group 2
// gives 0x4). `index` matters only to group 0. The hemisphere colours are set for every valid
// group.
void LightingInterface::Apply(Qo::Eva::EmDrawContext* context, int group, const EmVector& position, uint32_t index) {
  if (context == nullptr || !ValidGroup(group)) return;
  if (group == 0) {
    assignLightChara(context, position, index);
  } else if (group == 3) {
    assignLightCharaForVFX(context);
  } else if (lightSystem != nullptr) {
    lightSystem->AssignMergeLight(context, Qo::Eva::EmLightTarget{position}, 1u << group);
  }
  Qo::Eva::EmShaderContext* shader = context->GetShaderContext();
  shader->SetHemiSphereUpperColor(hemiSpheres[group].upper);
  shader->SetHemiSphereMiddleColor(hemiSpheres[group].middle);
  shader->SetHemiSphereLowerColor(hemiSpheres[group].lower);
  // With a non-zero flag the values are set on the shader context but not applied here.
  if (initFlag == 0) {
    shader->ApplyLightVectorParameter();
    shader->ApplyLightColorParameter();
  }
}

int LightingInterface::GetCharaLightSourceID(uint32_t index) const {
  if (index >= charaLightSourceIds.size()) return -1;
  SceneDynToonLightManager* manager = SceneDynToonLightManager::GetInstancePtr();
  if (manager == nullptr) return -1;
  const int32_t id = charaLightSourceIds[index];
  // The source is gone once the toon-light manager was finalised after Start.
  const Qo::DynToon::IDynToonLightSource* source = manager->GetLightSource(id);
  // The merge writes a blend alpha of 0 when no point light reached the character, so -1 also
  // means that this source adds nothing to the draw.
  return source != nullptr && source->GetBlendAlpha() > 0.0f ? id : -1;
}

void LightingInterface::assignLightCharaForVFX(Qo::Eva::EmDrawContext* context) {
  if (mainCharaLight == nullptr) return;
  Qo::Eva::EmShaderContext* shader = context->GetShaderContext();
  shader->SetLightDirection(0, mainCharaLight->direction);
  shader->SetLightDiffuseColor(0, mainCharaLight->diffuseColor);
  shader->SetLightSpecularColor(0, mainCharaLight->specularColor);
}

void LightingInterface::assignLightChara(Qo::Eva::EmDrawContext* context, const EmVector& position, uint32_t index) {
  Qo::Eva::EmShaderContext* shader = context->GetShaderContext();
  if (mainCharaLight != nullptr) {
    // Must precede the bend further down, which reads direction 0 back from the context. Without a
    // main light, the bend starts from whatever direction the context already holds.
    shader->SetLightDirection(0, mainCharaLight->direction);
    shader->SetLightDiffuseColor(0, mainCharaLight->diffuseColor);
    shader->SetLightSpecularColor(0, mainCharaLight->specularColor);
  }
  shader->SetLightRimColor(rimColor);
  shader->SetLightRimColorParam(rimColorFront, rimColorBack);
  // An index without a source skips the whole merge, so the main light is not bent either.
  if (index >= charaLightSourceIds.size()) return;
  SceneDynToonLightManager* manager = SceneDynToonLightManager::GetInstancePtr();
  // Null once the toon-light manager was finalised after Start: the merge still sets the
  // context's light, only the source is not written.
  Qo::DynToon::IDynToonLightSource* source =
      manager != nullptr ? manager->GetLightSource(charaLightSourceIds[index]) : nullptr;

  EmVector p{0.0f, 0.0f, 0.0f, 1.0f};
  EmVector diffuse{0.0f, 0.0f, 0.0f, 0.0f};
  EmVector specular{0.0f, 0.0f, 0.0f, 0.0f};
  float start = 0.0f, end = 0.0f, largest = 0.0f;
  for (const PointLightEntry& entry : pointLights) {
    const EmLight* light = entry.light;
    if (light == nullptr || (light->selectionMask & ~light->type & kCharaMergeBit) == 0) continue;
    float lum = 0.0f, att = 0.0f;
    // The return value is tested first because calcLuminance leaves `lum` unset on 0. Requiring a
    // luminance above the minimum also keeps the divisor of t above 0.
    if (calcLuminance(lum, att, light, position) == 0 || !(lum > kMinLuminance)) continue;
    // The first light that passes takes t = 1; later ones pull by their share of the brightest.
    const float t = lum / (lum + largest);
    // With luminances 0.6 and then 0.2, the first light sets the position and the second moves it
    // by 0.2 / 0.8 = 0.25 of the way. As t uses the largest luminance and not the sum, order
    // counts: three equal lights end up with shares of 1/4, 1/4 and 1/2.
    p.x += (light->position.x - p.x) * t;
    p.y += (light->position.y - p.y) * t;
    p.z += (light->position.z - p.z) * t;
    p.w += (light->position.w - p.w) * t;
    start = (1.0f - t) * start + t * light->attenuationStart;
    end = (1.0f - t) * end + t * light->attenuationEnd;
    BlendColour(diffuse, light->diffuseColor, light->diffuseColor.w * att);
    BlendColour(specular, light->specularColor, light->specularColor.w * att);
    largest = std::max(largest, lum);
  }

  if (largest > kBendThreshold) {
    // The bend grows with the excess over the threshold: a largest luminance of 0.7 turns the
    // direction halfway, 1.2 or more replaces it by the direction from the merged position to the
    // character.
    const float k = std::min(largest - kBendThreshold, 1.0f);
    EmVector d0{};
    shader->GetLightDirection(d0, 0);
    const EmVector l = NormalizedOverXyz(
        {position.x - p.x, position.y - p.y, position.z - p.z, position.w - p.w});
    const EmVector dir = NormalizedOverXyz(
        {d0.x + (l.x - d0.x) * k, d0.y + (l.y - d0.y) * k, d0.z + (l.z - d0.z) * k, d0.w + (l.w - d0.w) * k});
    shader->SetLightDirection(0, dir);
  }

  if (source == nullptr) return;
  source->SetPosition(p);
  source->SetDiffuseColor(AsColor(diffuse));
  source->SetSpecularColor(AsColor(specular));
  source->SetAttenuationStart(start);
  source->SetAttenuationEnd(end);
  source->SetRimColor(AsColor(rimColor));
  // A merged strength of 1 gives 0.5, and 2 or more gives 1. With no light in reach the result is
  // 0, which GetCharaLightSourceID answers with -1.
  source->SetBlendAlpha(std::clamp(diffuse.w * 0.5f, 0.0f, 1.0f));
}

int LightingInterface::calcLuminance(float& luminance, float& attenuation, const EmLight* light,
                                     const EmVector& position) const {
  const float dx = position.x - light->position.x;
  const float dy = position.y - light->position.y;
  const float dz = position.z - light->position.z;
  // One unit is taken off the distance, so full strength reaches one unit beyond the attenuation
  // start.
  const float d = std::sqrt(dx * dx + dy * dy + dz * dz) - 1.0f;
  const float start = light->attenuationStart, end = light->attenuationEnd;
  if (d <= start) {
    attenuation = 1.0f;
  } else if (d >= end) {
    attenuation = 0.0f;
    return 0;
  } else {
    // Reached only with start < d < end, so the divisor is positive even for lights whose end is
    // not beyond their start. With start 10 and end 15, a distance of 13.5 gives d = 12.5 and an
    // attenuation of 0.5. The check below also rejects a distance that is not a number.
    attenuation = 1.0f - (d - start) / (end - start);
    if (!(attenuation > 0.0f)) return 0;
  }
  const auto lum = [](const EmVector& c) { return (0.299f * c.x + 0.587f * c.y + 0.114f * c.z) * c.w; };
  // Taking the brighter of the two colours lets a light with black diffuse still count through its
  // specular. The weights add up to 1, so white with w = 2 at attenuation 0.5 yields 1.0, and
  // values above 1 are possible.
  luminance = std::max(lum(light->diffuseColor), lum(light->specularColor)) * attenuation;
  return 1;
}

void LightingInterface::SetHemiSphere(int group, const EmVector& upper, const EmVector& middle,
                                      const EmVector& lower) {
  if (!ValidGroup(group)) return;
  hemiSpheres[group].upper = upper;
  hemiSpheres[group].middle = middle;
  hemiSpheres[group].lower = lower;
}

// The pointer to member chooses which of the three colours is written, so the upper, middle and
// lower setters share one range check. An invalid group or component changes nothing.
void LightingInterface::setHemiSphereComponent(EmVector HemiSphereColors::* colour, int group, float value,
                                               int component) {
  if (!ValidGroup(group) || !ValidComponent(component)) return;
  Component(hemiSpheres[group].*colour, component) = value;
}

void LightingInterface::SetHemiSphereUpper(int group, float value, int component) {
  setHemiSphereComponent(&HemiSphereColors::upper, group, value, component);
}
void LightingInterface::SetHemiSphereMiddle(int group, float value, int component) {
  setHemiSphereComponent(&HemiSphereColors::middle, group, value, component);
}
void LightingInterface::SetHemiSphereLower(int group, float value, int component) {
  setHemiSphereComponent(&HemiSphereColors::lower, group, value, component);
}

const EmVector& LightingInterface::GetHemiSphereUpper(int group) const {
  // The result refers to the stored colour, so it follows later changes by the setters.
  return ValidGroup(group) ? hemiSpheres[group].upper : kNoColour;
}
const EmVector& LightingInterface::GetHemiSphereMiddle(int group) const {
  return ValidGroup(group) ? hemiSpheres[group].middle : kNoColour;
}
const EmVector& LightingInterface::GetHemiSphereLower(int group) const {
  return ValidGroup(group) ? hemiSpheres[group].lower : kNoColour;
}

void LightingInterface::SetRimColor(const EmVector& color, float front, float back) {
  // Stored only; the shader context and the toon source receive the rim values at the next Apply
  // for group 0.
  rimColor = color;
  rimColorFront = front;
  rimColorBack = back;
}

void LightingInterface::SetRimColor(float value, int component) {
  if (!ValidComponent(component)) return;
  Component(rimColor, component) = value;
}

}  // namespace Qo::Game::Common
