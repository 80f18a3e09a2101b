/*
 * Registers the sub-scene descriptors with the device, records the blend changes of the pass
 * priorities and sets the LOD viewport. ApplyPrioritySetting walks the tables and calls
 * SetupPassPriorityBlend for sub-scenes whose kind asks for it; both leave the device at a known
 * priority.
 */
#include "renderpass/framework/RenderPassPriority.h"

#include "qocore/Draw.h"
#include "renderpass/framework/RenderPassFramework.h"

namespace Qo::RenderPass {

namespace {
// User value of a pass's last commands: the default blend comes back after everything the pass
// recorded under its own user values.
constexpr uint32_t PASS_END_USER = 0xFFFFF;
}  // namespace

void ApplyPrioritySetting(Eva::EmDrawContext* context) {
  if (context == nullptr) return;
  Eva::EmGeDeviceContext* device = context->GetGDC();
  device->ApplyPrioritySet(0, 0, 0, 0);

  // A descriptor's position in the table is its sub-scene number.
  for (size_t number = 0; number < subSceneDescriptors.size(); ++number) {
    const uint32_t flags = subSceneDescriptors[number].flags;
    const auto subScene = static_cast<SubScenePriority>(number);
    for (const SubSceneKindRule& rule : subSceneKindRules) {
      if ((flags & rule.flag) == 0) continue;
      device->SetSystemPrioritySubScene(rule.kind, subScene);
      if (rule.passPriorityBlend) SetupPassPriorityBlend(context, 0, subScene);
      // The first matching rule wins, so the order of the rules decides for a descriptor with
      // several kind flags.
      break;
    }
    if ((flags & SUB_SCENE_FLAG_ALPHA_BLEND) != 0) device->SetAlphaBlendPriority(0, subScene);
  }

  // GetLodViewportEnable already answers 0 below a full screen 720 high.
  if (GetLodViewportEnable() != 0 && GetRenderLodLevel() > 0) {
    float x = 1.0f, y = 1.0f;
    GetLodViewportScale(x, y);
    // Passes the scale and its reciprocal: 0.5 goes with 2.0.
    context->GetShaderContext()->SetLodViewportEnable(1, {x, y, 1.0f / x, 1.0f / y}, 1);
  } else {
    context->GetShaderContext()->SetLodViewportEnable(0, {1.0f, 1.0f, 1.0f, 1.0f}, 1);
  }
}

void SetupPassPriorityBlend(Eva::EmDrawContext* context, int32_t scene, SubScenePriority number) {
  if (context == nullptr) return;
  Eva::EmGeDeviceContext* device = context->GetGDC();
  device->SetPriorityScene(scene);
  device->SetPrioritySubScene(number);
  int32_t depthTest = 1, depthWrite = 1;
  // Read once before the loop, so each pass that turns depth writing off can put this value back.
  device->GetZBufferState(depthTest, depthWrite);

  for (const PassPriorityBlend& pass : passPriorityBlends) {
    device->SetPriorityPass(pass.pass);
    device->SetPriorityUser(0);
    device->ApplyPriority();
    device->SetBlendState(0, pass.blend);
    device->SetBlendState(1, pass.blend);
    if (pass.depthWriteOff) device->SetZBufferState(depthTest, 0);

    // Task bands end at 127 * 4 + 7 = 515, well below this value.
    device->SetPriorityUser(PASS_END_USER);
    device->ApplyPriority();
    device->SetBlendState(0, DEFAULT_BLEND);
    device->SetBlendState(1, DEFAULT_BLEND);
    if (pass.depthWriteOff) device->SetZBufferState(depthTest, depthWrite);
  }

  device->SetPriorityScene(0);
  device->SetPrioritySubScene(device->GetSystemPrioritySubScene(0));
  device->SetPriorityPass(0);
  device->SetPriorityUser(0);
  device->ApplyPriority();
}

}  // namespace Qo::RenderPass
