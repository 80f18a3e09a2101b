// The scene object's life: construction, Initialize (the lighting interface, the managers, the
// samplers and the initial values), Start, Finalize, destruction, and the host's drawing callback.
#include <new>

#include "qocore/Draw.h"
#include "qocore/GeDevice.h"
#include "qocore/Heap.h"
#include "qocore/Light.h"
#include "qocore/ShaderContext.h"
#include "scene/LightingInterface.h"
#include "scene/Scene.h"

namespace Qo::Game::Common {

namespace {

// Initialize appends a single holder, so this room is not used up there.
constexpr uint32_t kLightingHolderRoom = 8;

// What the samplers are for: 0 the reflection and the environment map, 1 the refraction, the
// distortion canvas and slot 5 otherwise, 2 the canvas of slot 12, 3 the shadow map (compared,
// white border).
struct SamplerWords {
  Eva::EmTextureAddress addressU, addressV;
  Eva::EmTextureFilter minFilter, magFilter, mipFilter;
};
// The row number is the sampler slot, since Initialize passes row i to CreateSampler for slot i.
// Reordering rows changes what each slot samples with.
constexpr SamplerWords kSamplers[Scene::SAMPLER_NUM] = {
    {3, 3, 2, 2, 2},
    {3, 3, 1, 1, 1},
    {1, 1, 2, 2, 2},
    {4, 4, 2, 2, 2},
};
constexpr Eva::EmTexCmpType kShadowSamplerComparison = 4;
constexpr Eva::EmColor32 kShadowSamplerBorder = 0xFFFFFFFFu;

}  // namespace

Scene::Scene() = default;

// Finalize leaves the rendering functor alone, so the destructor has to drop it separately. A
// second Finalize after an explicit one finds the light slots and the holder list already null.
Scene::~Scene() {
  Finalize();
  ResetRenderingFunctor();
}

void Scene::Initialize() { Initialize(InitConfig{0}); }

void Scene::Initialize(const InitConfig& config) {
  // Again on an initialised scene: what the first call made (the lighting holders, its lights, the
  // managers' textures and samplers) goes first, rather than being lost behind the new ones.
  if (lightingHolders != nullptr || envToonManager.IsInitialized() != 0) Finalize();
  // Either pointer may be null. Only the elapsed-time reset further down needs them, so the rest
  // of the set-up runs without a draw context.
  Qo::Eva::EmDrawContext* context = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
  Qo::Eva::EmShaderContext* shader = context != nullptr ? context->GetShaderContext() : nullptr;
  initFlag = config.initFlag;

  // The list is built by placement new in a block from the Qo heap. Finalize must therefore call
  // its destructor and HeapFree rather than delete it.
  void* block = Qo::HeapAlloc(nullptr, -1, nullptr, sizeof(Qo::SingletonObjList), alignof(Qo::SingletonObjList));
  if (block != nullptr) {
    lightingHolders = ::new (block) Qo::SingletonObjList();
    lightingHolders->Reserve(kLightingHolderRoom);
    if (auto* holder = Qo::SingletonObj<LightingInterface>::Create()) {
      // Append returns 0 when the list did not take the holder. Nothing would release it later, so
      // it is deleted here.
      if (lightingHolders->Append(holder) == 0) delete holder;
    }
  }
  // Null when the block or the holder could not be made, which is why each later use of the
  // interface is guarded.
  LightingInterface* lighting = LightingInterface::GetInstancePtr();
  const EmVector one{1.0f, 1.0f, 1.0f, 1.0f};
  if (lighting != nullptr) {
    lighting->Initialize(LightingInterface::InitConfig{initFlag});
    lighting->SetHemiSphere(0, one, one, one);
    lighting->SetRimColor(one, 0.0f, 1.0f);
    lighting->SetHemiSphere(1, one, one, one);
    lighting->SetHemiSphere(2, {0.5f, 0.65f, 0.75f, 0.6f}, {0.826f, 0.697f, 0.573f, 0.6f},
                            {1.0f, 0.789f, 0.642f, 1.2f});
  }

  grassActionManager.Initialize();
  envToonManager.Initialize();
  envToonEnabled = 1;
  noiseManager.Initialize();

  samplers.Initialize(SAMPLER_NUM);
  for (uint32_t i = 0; i < SAMPLER_NUM; ++i) {
    const SamplerWords& w = kSamplers[i];
    // Slot 3 alone uses the longer overload, with a comparison and a border colour.
    if (i == 3) {
      samplers.CreateSampler(i, w.addressU, w.addressV, w.minFilter, w.magFilter, w.mipFilter,
                             kShadowSamplerComparison, kShadowSamplerBorder);
    } else {
      samplers.CreateSampler(i, w.addressU, w.addressV, w.minFilter, w.magFilter, w.mipFilter);
    }
  }

  clearColor = one;
  prevCameraEnabled = 0;
  prevCameraManaged = 0;
  castShadowMap = 1;
  castReflectMap = 1;
  castRefractMap = 1;
  castVelocityMap = 0;
  frustumCulling = 1;
  envToonTextureId = SceneEnvToonManager::ENV_TOON_ID_NONE;
  noiseTextureId = SceneNoiseManager::NOISE_ID_NONE;
  bgTransparent = 1;
  lightIndex = 0;
  envMap = nullptr;
  effectEdgeCommon.enable = 1;
  // Every slot starts disabled and points at the entry of its own index, so slot 2 becomes {0, 2}.
  for (uint32_t slot = 0; slot < EFFECT_EDGE_NUM; ++slot) effectEdgeSlots[slot] = {0, slot};
  for (uint32_t slot = 0; slot < CHARA_SUB_BUFFER_NUM; ++slot) charaSubBufferAssign[slot] = slot;

  if (shader != nullptr) shader->SetElapsedTime({0.0f, 0.0f, 0.0f, 0.0f});

  // Only set 0 receives the values below.
  SceneParameters& set = sceneParameters[0];
  set.ambOclColor = one;
  if (lighting != nullptr) {
    set.lightObjects[0] = lighting->AddLight(0, 0);
    set.lightObjects[1] = nullptr;
    lighting->SetMainCharaLight(set.lightObjects[0]);
    set.lightObjects[2] = lighting->AddLight(1, 0);
  }
  // Slot 1 was just set to null, so in practice only light 0 passes the check, and lights[1] keeps
  // its stored direction. Without the lighting interface neither slot was filled and the loop
  // changes nothing.
  for (int i = 0; i < 2; ++i) {
    if (set.lightObjects[i] == nullptr) continue;
    set.lightObjects[i]->direction = one;
    set.lightObjects[i]->diffuseColor = one;
    set.lightObjects[i]->specularColor = one;
    set.lights[i].direction = one;
  }
  // Only the light object is written for the background. The stored record lights[2] keeps its
  // values.
  if (EmLight* bg = set.lightObjects[2]) {
    bg->direction = one;
    bg->diffuseColor = one;
    bg->specularColor = one;
  }

  set.fog.enable = 1;
  set.fog.color = one;
  set.fog.color2 = one;
  set.fog.start = 10.0f;
  set.fog.end = 20.0f;
  set.heightFog.enable = 1;
  set.heightFog.followCamera = 1;
  set.heightFog.startHeight = 10.0f;
  set.heightFog.endHeight = 0.0f;
  set.heightFog.start = 10.0f;
  set.heightFog.end = 20.0f;
  ShadowParam& shadowParam = set.shadow;
  shadowParam.perspective = 1;
  shadowParam.lispsmEnable = 0;
  shadowParam.shadowFar = 60.0f;
  shadowParam.shadowFarScale = 0.9f;
  shadowParam.depthBias = 0.00006f;
  shadowParam.depthBiasScale = 1.0f;
  shadowParam.orthoProjScale = 20.0f;
  shadowParam.adjustNearClipCoeff = 0.0f;
  shadowParam.adjustNearClipThreshold = 0.85f;
  shadowParam.sceneAABBEnable = 0;
  // Minimum above maximum describes an empty box. Growing it by min and max with a point at x = 3
  // would give 3 for both ends.
  shadowParam.sceneAABBMin = {10000.0f, 10000.0f, 10000.0f, 1.0f};
  shadowParam.sceneAABBMax = {-10000.0f, -10000.0f, -10000.0f, 1.0f};
  shadowParam.forceSceneMinY = 0;
  shadowParam.forcedSceneMinY = -10000.0f;
  set.glareChara = {0.0f, 0.0f, 0.0f, 0.0f};
  // Assigning whole default records also drops what the host had set before a repeated Initialize.
  set.dfdAutoAdjustment = DfdAaParam{};
  set.bgFill = BgFillParam{};
  set.bgFillPe = BgFillParam{};
  set.hudCharaEdge = HUDCharaEdgeParam{};
  set.shimmerDof = ShimmerDOFParam{};
  set.filter.enable = 0;
  set.filter.values[0] = 0.99945f;
  set.filter.values[1] = 1.0f;
  set.filter.values[2] = 1.0f;

  // Comes last, once set 0 is filled. The id is the one the scene already holds, as Initialize
  // does not reset it.
  ChangeSceneParameter(sceneParameterId);
}

void Scene::Start() {
  if (LightingInterface* lighting = LightingInterface::GetInstancePtr()) lighting->Start();
}

// Must work on a scene that was never initialised, because the destructor always calls it, and
// Initialize calls it before building again. The rendering functor survives, so the host need not
// set it again after a repeated Initialize.
void Scene::Finalize() {
  ResetCharaSubBufferDraw();
  ResetEffectEdgeParam();

  smallSceneType = SMALL_SCENE_NONE;
  bgTransparent = 0;
  castReflectMap = 1;
  castShadowMap = 1;
  sceneParameters[0].bgFill = BgFillParam{};
  sceneParameters[0].bgFillPe = BgFillParam{};

  // The slots are cleared in any case: the lights belong to the lighting interface's light
  // system and go with it.
  EmLight** lights = sceneParameters[0].lightObjects;
  LightingInterface* lighting = LightingInterface::GetInstancePtr();
  // The background light goes first. A slot may be empty, as slot 1 is after Initialize, so
  // RemoveLight is also handed null.
  for (int i : {2, 0, 1}) {
    if (lighting != nullptr) lighting->RemoveLight(lights[i]);
    lights[i] = nullptr;
  }
  // Has to precede the release of the holders below, after which this pointer must not be used.
  if (lighting != nullptr) lighting->Finalize();

  grassActionManager.Finalize();
  envToonManager.Finalize();
  noiseManager.Finalize();
  samplers.Finalize();

  if (lightingHolders != nullptr) {
    Qo::releaseSingletonObjects(*lightingHolders);
    lightingHolders->~SingletonObjList();
    Qo::HeapFree(lightingHolders);
    // Null tells the next Initialize that no holders are left to clear.
    lightingHolders = nullptr;
  }
}

// A nonzero own hands the functor to the scene, which later deletes it, so it must come from new.
// Passing the current functor again keeps it and changes only the ownership flag; passing null
// drops the old one.
void Scene::SetRenderingFunctor(Qo::RenderPass::IRenderingFunctor* functor, int own) {
  // A functor the scene owns would be lost when another takes its place.
  if (renderingFunctor != functor) ResetRenderingFunctor();
  renderingFunctor = functor;
  ownsRenderingFunctor = own;
}

void Scene::ResetRenderingFunctor() {
  if (renderingFunctor == nullptr) return;
  if (ownsRenderingFunctor != 0) delete renderingFunctor;
  renderingFunctor = nullptr;
  ownsRenderingFunctor = 0;
}

// Without a functor the pass draws nothing.
void Scene::Render(EmDrawContext* context, uint32_t pass) {
  if (renderingFunctor != nullptr) renderingFunctor->Render(context, pass);
}

// The scene and VFX targets take their glare values from the current parameter set. Any other
// target switches the glare output off.
void Scene::SetMrtGlare(EmDrawContext* context, GlareTarget target) {
  if (context == nullptr) return;
  Qo::Eva::EmShaderContext* shader = context->GetShaderContext();
  const SceneParameters& set = getConstSceneParameter();
  const GlareParam* glare = target == GLARE_TARGET_SCENE ? &set.glare
                            : target == GLARE_TARGET_VFX ? &set.glareVfx
                                                         : nullptr;
  if (glare == nullptr) {
    shader->SetMrtGlareEnable(0, nullptr, nullptr, nullptr, 0);
    return;
  }
  shader->SetMrtGlareEnable(1, &glare->scalar0, &glare->color, &glare->scalar1, 0);
}

void Scene::UpdateSystemTime(float seconds) {
  systemTime += seconds;
  // Wrapped so that the shaders' time keeps its float precision over long sessions.
  if (systemTime > 7200.0f) systemTime = 0.0f;
}

void Scene::ApplySystemTimeShaderConstant(EmDrawContext* context) {
  if (context == nullptr) return;
  const float time[4] = {systemTime, 0.0f, 0.0f, 0.0f};
  // One four-float constant is written at register 52, with the time in x.
  context->GetGDC()->SetVertexShaderConstantF(52, time, 1);
}

}  // namespace Qo::Game::Common
