// Toon light sources: the record through which one light reaches toon shading (position, diffuse,
// rim and specular colours, base and blend alpha, attenuation range) and the controller whose toon
// ramp is drawn for that light. The Basic kind keeps every value itself; the EmLight kind keeps its
// rim colour and alphas and reads and writes the rest through an engine light it does not own.
#pragma once

#include <cstdint>

#include "qocore/Light.h"
#include "qocore/Types.h"
#include "renderpass/framework/Export.h"

namespace Qo::DynToon {

class DynToonRUController;
class DynToonLightInterface;

// The operations are virtual in this order because hosts call them through the table.
class QO_RENDERPASS_API IDynToonLightSource {
 public:
  virtual ~IDynToonLightSource() = default;
  virtual const DynToonRUController* GetDynToonRUController() const = 0;
  virtual DynToonRUController* GetDynToonRUController() = 0;
  virtual void SetDynToonRUController(DynToonRUController* controller) = 0;
  virtual void GetPosition(Qo::Eva::EmVector& position) const = 0;
  virtual void SetPosition(const Qo::Eva::EmVector& position) = 0;
  virtual void GetDiffuseColor(Qo::Eva::EmColor& color) const = 0;
  virtual void SetDiffuseColor(const Qo::Eva::EmColor& color) = 0;
  virtual void GetRimColor(Qo::Eva::EmColor& color) const = 0;
  virtual void SetRimColor(const Qo::Eva::EmColor& color) = 0;
  virtual void GetSpecularColor(Qo::Eva::EmColor& color) const = 0;
  virtual void SetSpecularColor(const Qo::Eva::EmColor& color) = 0;
  virtual float GetBaseAlpha() const = 0;
  virtual void SetBaseAlpha(float alpha) = 0;
  virtual float GetBlendAlpha() const = 0;
  virtual void SetBlendAlpha(float alpha) = 0;
  virtual float GetAttenuationStart() const = 0;
  virtual void SetAttenuationStart(float start) = 0;
  virtual float GetAttenuationEnd() const = 0;
  virtual void SetAttenuationEnd(float end) = 0;
  virtual int32_t IsApplicable() const = 0;
  // Back to the kind's defaults.
  virtual void Clear() = 0;

 protected:
  IDynToonLightSource() = default;
  IDynToonLightSource(const IDynToonLightSource&) = default;
  IDynToonLightSource& operator=(const IDynToonLightSource&) = default;
};

class QO_RENDERPASS_API DynToonLightSourceBasic : public IDynToonLightSource {
 public:
  DynToonLightSourceBasic() = default;
  DynToonLightSourceBasic(const DynToonLightSourceBasic& other);
  DynToonLightSourceBasic& operator=(const DynToonLightSourceBasic& other);
  ~DynToonLightSourceBasic() override = default;

  const DynToonRUController* GetDynToonRUController() const override { return controller; }
  DynToonRUController* GetDynToonRUController() override { return controller; }
  void SetDynToonRUController(DynToonRUController* value) override { controller = value; }
  void GetPosition(Qo::Eva::EmVector& value) const override { value = position; }
  void SetPosition(const Qo::Eva::EmVector& value) override { position = value; }
  void GetDiffuseColor(Qo::Eva::EmColor& value) const override { value = diffuseColor; }
  void SetDiffuseColor(const Qo::Eva::EmColor& value) override { diffuseColor = value; }
  void GetRimColor(Qo::Eva::EmColor& value) const override { value = rimColor; }
  void SetRimColor(const Qo::Eva::EmColor& value) override { rimColor = value; }
  void GetSpecularColor(Qo::Eva::EmColor& value) const override { value = specularColor; }
  void SetSpecularColor(const Qo::Eva::EmColor& value) override { specularColor = value; }
  float GetBaseAlpha() const override { return baseAlpha; }
  void SetBaseAlpha(float value) override { baseAlpha = value; }
  float GetBlendAlpha() const override { return blendAlpha; }
  void SetBlendAlpha(float value) override { blendAlpha = value; }
  float GetAttenuationStart() const override { return attenuationStart; }
  void SetAttenuationStart(float value) override { attenuationStart = value; }
  float GetAttenuationEnd() const override { return attenuationEnd; }
  void SetAttenuationEnd(float value) override { attenuationEnd = value; }
  int32_t IsApplicable() const override { return 1; }
  void Clear() override;

 private:
  DynToonRUController* controller = nullptr;  // not owned
  Qo::Eva::EmVector position{0.0f, 0.0f, 0.0f, 1.0f};
  Qo::Eva::EmColor diffuseColor{1.0f, 1.0f, 1.0f, 1.0f};
  Qo::Eva::EmColor rimColor{0.0f, 0.0f, 0.0f, 1.0f};
  Qo::Eva::EmColor specularColor{0.0f, 0.0f, 0.0f, 1.0f};
  float baseAlpha = 1.0f;
  float blendAlpha = 0.0f;
  float attenuationStart = 0.0f;
  float attenuationEnd = 0.0f;
};

class QO_RENDERPASS_API DynToonLightSourceEmLight : public IDynToonLightSource {
 public:
  DynToonLightSourceEmLight() = default;
  DynToonLightSourceEmLight(const DynToonLightSourceEmLight& other);
  DynToonLightSourceEmLight& operator=(const DynToonLightSourceEmLight& other);
  ~DynToonLightSourceEmLight() override = default;

  const DynToonRUController* GetDynToonRUController() const override { return controller; }
  DynToonRUController* GetDynToonRUController() override { return controller; }
  void SetDynToonRUController(DynToonRUController* value) override { controller = value; }
  // Without a light the getters answer the Basic kind's defaults and the setters do nothing.
  void GetPosition(Qo::Eva::EmVector& value) const override;
  void SetPosition(const Qo::Eva::EmVector& value) override;
  void GetDiffuseColor(Qo::Eva::EmColor& value) const override;
  void SetDiffuseColor(const Qo::Eva::EmColor& value) override;
  void GetRimColor(Qo::Eva::EmColor& value) const override { value = rimColor; }
  void SetRimColor(const Qo::Eva::EmColor& value) override { rimColor = value; }
  void GetSpecularColor(Qo::Eva::EmColor& value) const override;
  void SetSpecularColor(const Qo::Eva::EmColor& value) override;
  float GetBaseAlpha() const override { return baseAlpha; }
  void SetBaseAlpha(float value) override { baseAlpha = value; }
  float GetBlendAlpha() const override { return blendAlpha; }
  void SetBlendAlpha(float value) override { blendAlpha = value; }
  float GetAttenuationStart() const override;
  void SetAttenuationStart(float value) override;
  float GetAttenuationEnd() const override;
  void SetAttenuationEnd(float value) override;
  int32_t IsApplicable() const override { return light != nullptr ? 1 : 0; }
  // Also unbinds the light.
  void Clear() override;

  Qo::Eva::EmLight* GetEmLight() const { return light; }

 protected:
  friend class DynToonLightInterface;
  // Null unbinds.
  void setEmLight(Qo::Eva::EmLight* value) { light = value; }

 private:
  DynToonRUController* controller = nullptr;  // not owned
  Qo::Eva::EmLight* light = nullptr;          // not owned
  Qo::Eva::EmColor rimColor{0.0f, 0.0f, 0.0f, 1.0f};
  float baseAlpha = 1.0f;
  float blendAlpha = 0.0f;
};

}  // namespace Qo::DynToon
