// The scene's light system: it owns the engine's light system, creates and releases the scene's
// lights with a selection mask per light kind, mirrors point lights as screen-space point lights,
// keeps the hemisphere and rim colours per light group, and for each character drawn merges the
// point lights around it into that draw context's toon light source while setting the
// character's directional light. It also holds the lighting resource, the texture blob its toon
// light sources take their ramps from.
//
// Light kinds: 0 the main character light (no group), 1 the background light (groups 1 and 2),
// 2 point lights (groups 0, 1 and 2; listed, and mirrored when mask bit 1 is set at creation).
// Light groups 0 to 3: 0 the characters, 1 and 2 the engine's merge, 3 the effects.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "qocore/Light.h"
#include "qocore/Sync.h"
#include "qocore/Types.h"
#include "renderpass/framework/Export.h"
#include "renderpass/framework/Singleton.h"

namespace Qo::Eva {
class EmDrawContext;
}
namespace Qo::DynToon {
class DynToonPropertyBundle;
}

namespace Qo::Game::Common {

struct LightingInterfaceTestAccess;

class QO_RENDERPASS_API LightingInterface : public Qo::Singleton<LightingInterface> {
 public:
  using EmLight = Qo::Eva::EmLight;
  using EmVector = Qo::Eva::EmVector;

  struct InitConfig {
    int32_t flag;  // non-zero: Apply uploads no light vectors and colours
  };

  struct PointLightEntry {
    EmLight* light;
    int32_t ssplSourceId;  // -1: no screen-space point light
    int32_t ssplEnabled;
  };

  struct HemiSphereColors {
    EmVector upper{0.8f, 0.8f, 0.8f, 1.0f};
    EmVector middle{0.5f, 0.5f, 0.5f, 1.0f};
    EmVector lower{0.2f, 0.2f, 0.2f, 1.0f};
  };

  // Room for one blob; both members 0 when empty.
  struct LightingResource {
    uint8_t* data = nullptr;  // owned copy, engine heap
    uint32_t size = 0;
  };

  static constexpr int32_t kLightKindNum = 3;
  static constexpr int32_t kLightGroupNum = 4;

  LightingInterface();
  ~LightingInterface();
  LightingInterface(const LightingInterface&) = delete;
  LightingInterface& operator=(const LightingInterface&) = delete;

  void Initialize(const InitConfig& config);
  void Finalize();
  int IsInitCompleted() const;
  // Keeps a copy of the blob (an earlier copy is freed once the new one is made). 0, and what was
  // held stays, without a resource holder, for a null blob, a size of 0 or when the heap has no
  // block.
  int SetLightingResource(const void* blob, uint32_t size);
  void ReleaseResource();

  // Builds one toon light source per draw context and the unlit source from the resource (after
  // End); nothing while the resource is missing.
  void Start();
  // Gives back the toon light sources, the two bundles, the screen-space point lights and the
  // point-light list; the lights themselves stay.
  void End();
  // Copies each listed point light into its screen-space point light.
  void Update();

  // A new light of kind 0 to 2; mask 0 takes the kind's mask. Null without a light system, when
  // the engine gives no light, or for mask 0 with another kind (it has no mask to take).
  EmLight* AddLight(int kind, uint32_t mask);
  // Releases the light; the main character light is forgotten and a list entry (with its
  // screen-space point light) goes too.
  void RemoveLight(EmLight* light);
  void EnableLight(EmLight* light, int kind);
  void DisableLight(EmLight* light, int kind);
  int IsLightEnable(EmLight* light, int kind) const;
  void EnableSSPL(EmLight* light);
  void DisableSSPL(EmLight* light);
  int IsSSPLEnable(EmLight* light) const;

  // Sets the context's lights for light group 0 to 3 (0: the character at `position` drawn with
  // context number `index`; 3: the effects; 1, 2: the engine's merge) and hands over the group's
  // hemisphere colours. Nothing for a null context or another group.
  void Apply(Qo::Eva::EmDrawContext* context, int group, const EmVector& position, uint32_t index);
  // The toon light source id of draw context `index` when a point light reaches it; else -1.
  int GetCharaLightSourceID(uint32_t index) const;

  // Groups and components outside 0 to 3 are ignored; the getters answer (0, 0, 0, 0) for them.
  void SetHemiSphere(int group, const EmVector& upper, const EmVector& middle, const EmVector& lower);
  void SetHemiSphereUpper(int group, float value, int component);
  void SetHemiSphereMiddle(int group, float value, int component);
  void SetHemiSphereLower(int group, float value, int component);
  const EmVector& GetHemiSphereUpper(int group) const;
  const EmVector& GetHemiSphereMiddle(int group) const;
  const EmVector& GetHemiSphereLower(int group) const;

  void SetRimColor(const EmVector& color, float front, float back);
  void SetRimColor(float value, int component);
  void SetRimColorFront(float value) { rimColorFront = value; }
  void SetRimColorBack(float value) { rimColorBack = value; }
  const EmVector& GetRimColor() const { return rimColor; }
  float GetRimColorFront() const { return rimColorFront; }
  float GetRimColorBack() const { return rimColorBack; }

  void SetMainCharaLight(EmLight* light) { mainCharaLight = light; }
  EmLight* GetMainCharaLight() const { return mainCharaLight; }

 private:
  friend struct LightingInterfaceTestAccess;

  static uint32_t getLightAttribute(int kind);
  void assignLightChara(Qo::Eva::EmDrawContext* context, const EmVector& position, uint32_t index);
  void assignLightCharaForVFX(Qo::Eva::EmDrawContext* context);
  int calcLuminance(float& luminance, float& attenuation, const EmLight* light, const EmVector& position) const;
  PointLightEntry* findPointLight(const EmLight* light);
  const PointLightEntry* findPointLight(const EmLight* light) const;
  void setHemiSphereComponent(EmVector HemiSphereColors::* colour, int group, float value, int component);

  int32_t initFlag = 0;
  Qo::Eva::EmLightSystem* lightSystem = nullptr;  // owned
  EmLight* mainCharaLight = nullptr;
  std::list<PointLightEntry> pointLights;
  HemiSphereColors hemiSpheres[kLightGroupNum];
  EmVector rimColor{1.0f, 1.0f, 1.0f, 1.0f};
  float rimColorFront = 0.0f;
  float rimColorBack = 1.0f;
  LightingResource* lightingResource = nullptr;         // owned, engine heap
  Qo::DynToon::DynToonPropertyBundle* litBundle = nullptr;    // owned
  std::vector<int32_t> charaLightSourceIds;
  Qo::DynToon::DynToonPropertyBundle* unlitBundle = nullptr;  // owned
  Qo::Monitor monitor{0};
};

}  // namespace Qo::Game::Common
