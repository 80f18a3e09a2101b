#include "dyntoon/DynToonLightSource.h"

namespace Qo::DynToon {

namespace {

// The light keeps its colours as four-float records of its own; copying by position keeps the
// source independent of which record type that is.
template <class To, class From>
void copyFour(To& to, const From& from) {
  auto& [t0, t1, t2, t3] = to;
  const auto& [f0, f1, f2, f3] = from;
  t0 = f0;
  t1 = f1;
  t2 = f2;
  t3 = f3;
}

constexpr Qo::Eva::EmVector kDefaultPosition{0.0f, 0.0f, 0.0f, 1.0f};
constexpr Qo::Eva::EmColor kDefaultDiffuse{1.0f, 1.0f, 1.0f, 1.0f};
constexpr Qo::Eva::EmColor kDefaultBlack{0.0f, 0.0f, 0.0f, 1.0f};

}  // namespace

// ---- Basic ----

DynToonLightSourceBasic::DynToonLightSourceBasic(const DynToonLightSourceBasic& other) = default;
DynToonLightSourceBasic& DynToonLightSourceBasic::operator=(const DynToonLightSourceBasic& other) = default;

void DynToonLightSourceBasic::Clear() {
  controller = nullptr;
  position = kDefaultPosition;
  diffuseColor = kDefaultDiffuse;
  rimColor = kDefaultBlack;
  specularColor = kDefaultBlack;
  baseAlpha = 1.0f;
  blendAlpha = 0.0f;
  attenuationStart = 0.0f;
  attenuationEnd = 0.0f;
}

// ---- EmLight ----

DynToonLightSourceEmLight::DynToonLightSourceEmLight(const DynToonLightSourceEmLight& other) = default;
DynToonLightSourceEmLight& DynToonLightSourceEmLight::operator=(const DynToonLightSourceEmLight& other) = default;

void DynToonLightSourceEmLight::GetPosition(Qo::Eva::EmVector& value) const {
  if (light != nullptr) {
    copyFour(value, light->position);
  } else {
    value = kDefaultPosition;
  }
}

void DynToonLightSourceEmLight::SetPosition(const Qo::Eva::EmVector& value) {
  if (light != nullptr) copyFour(light->position, value);
}

void DynToonLightSourceEmLight::GetDiffuseColor(Qo::Eva::EmColor& value) const {
  if (light != nullptr) {
    copyFour(value, light->diffuseColor);
  } else {
    value = kDefaultDiffuse;
  }
}

void DynToonLightSourceEmLight::SetDiffuseColor(const Qo::Eva::EmColor& value) {
  if (light != nullptr) copyFour(light->diffuseColor, value);
}

void DynToonLightSourceEmLight::GetSpecularColor(Qo::Eva::EmColor& value) const {
  if (light != nullptr) {
    copyFour(value, light->specularColor);
  } else {
    value = kDefaultBlack;
  }
}

void DynToonLightSourceEmLight::SetSpecularColor(const Qo::Eva::EmColor& value) {
  if (light != nullptr) copyFour(light->specularColor, value);
}

float DynToonLightSourceEmLight::GetAttenuationStart() const {
  return light != nullptr ? light->attenuationStart : 0.0f;
}

void DynToonLightSourceEmLight::SetAttenuationStart(float value) {
  if (light != nullptr) light->attenuationStart = value;
}

float DynToonLightSourceEmLight::GetAttenuationEnd() const { return light != nullptr ? light->attenuationEnd : 0.0f; }

void DynToonLightSourceEmLight::SetAttenuationEnd(float value) {
  if (light != nullptr) light->attenuationEnd = value;
}

void DynToonLightSourceEmLight::Clear() {
  controller = nullptr;
  light = nullptr;
  rimColor = kDefaultBlack;
  baseAlpha = 1.0f;
  blendAlpha = 0.0f;
}

}  // namespace Qo::DynToon
