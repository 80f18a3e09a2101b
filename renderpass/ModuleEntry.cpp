// The module's entry points. The host holds one render pass at a time; the pointer here is the
// one CreateInstance handed out, kept apart from the singleton pointer that the object itself
// publishes while it lives.
#include "renderpass/GameRenderPass.h"

namespace {

Qo::Game::Common::GameRenderPass* createdInstance = nullptr;

}  // namespace

extern "C" {

Qo::RenderPass::IRenderPass* CreateInstance() {
  if (createdInstance != nullptr) return createdInstance;
  createdInstance = new (nullptr, -1, nullptr) Qo::Game::Common::GameRenderPass();
  return createdInstance;
}

// Older hosts look the entry up under this name; it is the same function, not a copy.
Qo::RenderPass::IRenderPass* CreateInstanceKOLM() __attribute__((alias("CreateInstance")));

void ReleaseInstance() {
  if (createdInstance == nullptr) return;
  delete createdInstance;
  createdInstance = nullptr;
}

}  // extern "C"
