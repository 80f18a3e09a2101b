#include "scene/SceneColorPaletteManager.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "qocore/Draw.h"
#include "qocore/DrawUtil.h"
#include "qocore/Task.h"
#include "qocore/Technique.h"
#include "renderpass/framework/RenderPassFramework.h"

namespace Qo::Game::Common {

namespace {

constexpr std::array<uint32_t, 16> kNamedColors = {
    0x00000000u, 0xFFEE1111u, 0xFF11EE11u, 0xFF1111EEu, 0xFFEEEE11u, 0xFF11EEEEu, 0xFFEE11EEu, 0xFFEE9911u,
    0xFF11EE99u, 0xFF9911EEu, 0xFFEEAAAAu, 0xFFAAEEAAu, 0xFFAAAAEEu, 0xFFFFFFFFu, 0xFF999999u, 0xFF111111u,
};

// Past the named colours the table is a ramp that wraps around in 32 bits; from id 101 on the
// alpha byte is no longer 0xFF, and that is the table the shaders were made for.
constexpr uint32_t rampColor(uint32_t id) { return 0xFF000000u + (id - 15u) * 0x00030201u; }

constexpr const char* kTaskName = "Common Color Palette Render";

// The task finds its manager in user words u1 and u2, the 64 bits after the post param's mode.
constexpr size_t kOwnerOffset = offsetof(Qo::RenderPass::PostParam, screenWidth);
static_assert(sizeof(Qo::RenderPass::PostParam) - kOwnerOffset >= sizeof(void*), "room for the manager");

void storeOwner(Qo::RenderPass::State& state, const SceneColorPaletteManager* owner) {
  std::memcpy(reinterpret_cast<std::byte*>(&state.PostParam) + kOwnerOffset, &owner, sizeof(owner));
}

const SceneColorPaletteManager* loadOwner(const Qo::RenderPass::State& state) {
  const SceneColorPaletteManager* owner = nullptr;
  std::memcpy(&owner, reinterpret_cast<const std::byte*>(&state.PostParam) + kOwnerOffset, sizeof(owner));
  return owner;
}

struct PaletteVertex {
  float x, y, z;
  uint32_t color;
};
static_assert(sizeof(PaletteVertex) == 16, "declaration 1: three floats and a packed colour");

constexpr int kCells = 16;
constexpr int kVerticesPerCell = 6;
constexpr size_t kVertexBytes = sizeof(PaletteVertex) * kCells * kCells * kVerticesPerCell;  // 0x6000

// Cell (c, r) spans x c .. c + 1 and y r .. r + 1; these rows map that grid onto the 16 x 16
// target, row 0 at the top: clip (x / 8 - 1, 1 - y / 8).
constexpr float kGridToClip[16] = {0.125f, 0.0f, 0.0f, -1.0f, 0.0f, -0.125f, 0.0f, 1.0f,
                                   0.0f,   0.0f, 1.0f, -0.0f, 0.0f, 0.0f,    0.0f, 1.0f};

}  // namespace

SceneColorPaletteManager::SceneColorPaletteManager()
    : initialized(0), paletteParams(), paletteCanvasHandle(0xFFFFFFFFu) {}

SceneColorPaletteManager::~SceneColorPaletteManager() {
  initialized = 0;
  clearColors();
}

void SceneColorPaletteManager::clearColors() {
  for (PaletteParam& param : paletteParams) param.color = 0;
}

void SceneColorPaletteManager::Initialize() {
  initialized = 0;
  clearColors();
  for (uint32_t id = 0; id < static_cast<uint32_t>(CP_ID_NUM); ++id) {
    paletteParams[id].color = id < kNamedColors.size() ? kNamedColors[id] : rampColor(id);
  }
  initialized = 1;
}

// The canvas goes with the canvas table the frame releases after this: a handle kept would bind a
// canvas that is gone, or, when the next canvas table fails to make the palette canvas, leave the
// task drawing its grid into whatever target an earlier task left bound.
void SceneColorPaletteManager::Finalize() {
  initialized = 0;
  clearColors();
  paletteCanvasHandle = 0xFFFFFFFFu;
}

void SceneColorPaletteManager::SetColorPaletteParam(int id, const PaletteParam& param) {
  if (initialized == 0 || id <= CP_ID_ZERO || id >= CP_ID_NUM) return;
  paletteParams[id] = param;
}

void SceneColorPaletteManager::MakeColorPaletteCanvasDesc(Qo::Eva::EmCanvasDesc& desc) const {
  desc.kind = 0;
  desc.format = 0;
  desc.sizeClass = 0;
  desc.width = PALETTE_CANVAS_SIZE;
  desc.height = PALETTE_CANVAS_SIZE;
  desc.reserved[0] = 0;
}

void SceneColorPaletteManager::RegisterCanvas(unsigned int handle) {
  if (initialized == 0 || handle == 0 || handle == 0xFFFFFFFFu) return;
  paletteCanvasHandle = handle;
}

void SceneColorPaletteManager::MakeColorPaletteRenderPassTaskState(int key, Qo::RenderPass::SubScenePriority subScene) {
  if (initialized == 0) return;
  Qo::RenderPass::State* state = Qo::RenderPass::GetNextTaskState();
  if (state == nullptr) return;
  state->renderFlags |= Qo::RenderPass::RENDER_STATE_DEPTH;
  state->depthTest = 0;
  state->depthWrite = 0;
  state->procedure = taskProcRender;
  state->name = kTaskName;
  state->key = static_cast<uint32_t>(key);
  state->subScene = subScene;
  state->pass = 0;
  Qo::RenderPass::BindBlock& begin = state->beginBlock;
  begin.flags |= Qo::RenderPass::BIND_TARGETS;
  begin.backBuffer = 0;
  begin.targetLod = 0;
  begin.targetLodLowRez = 0;
  begin.colorTarget0 = paletteCanvasHandle;
  begin.colorTarget1 = Qo::RenderPass::NO_CANVAS;
  begin.depthTarget = 0;
  storeOwner(*state, this);
}

void SceneColorPaletteManager::taskProcRender(Qo::Eva::EmTask& task) {
  auto* work = static_cast<Qo::RenderPass::RenderTaskWork*>(task.GetWork());
  if (work == nullptr) return;
  const Qo::RenderPass::State* state = Qo::RenderPass::GetTaskState(work->index);
  if (state == nullptr) return;
  Qo::Eva::EmDrawContext* context = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
  Qo::RenderPass::BeginRender(context, work);
  const SceneColorPaletteManager* manager = loadOwner(*state);
  // Without a registered canvas the State binds no target of its own, and the palette would land
  // in whatever target an earlier task left bound.
  if (manager != nullptr && manager->initialized != 0 && manager->paletteCanvasHandle != 0xFFFFFFFFu) {
    manager->DrawColorPalette(context);
  }
  Qo::RenderPass::EndRender(context, work);
}

void SceneColorPaletteManager::DrawColorPalette(Qo::Eva::EmDrawContext* context) const {
  if (initialized == 0 || context == nullptr) return;
  Qo::Eva::EmGeDeviceContext* device = context->GetGeDeviceContext();
  const Qo::GE::Blend savedBlend = device->GetBlendState(0);
  int32_t savedTest = 1, savedWrite = 1;
  device->GetZBufferState(savedTest, savedWrite);
  const Qo::Eva::EmCullMode savedCull = device->GetCullMode();

  device->SetBlendState(0, 0x01220122u);
  device->SetZBufferState(0, 0);
  device->SetCullMode(0);
  auto* vertices = static_cast<PaletteVertex*>(device->AllocCommandBuffer(kVertexBytes, 8));
  if (vertices != nullptr) {
    for (int r = 0; r < kCells; ++r) {
      for (int c = 0; c < kCells; ++c) {
        const uint32_t color = paletteParams[r * kCells + c].color;
        const float x0 = static_cast<float>(c), x1 = x0 + 1.0f;
        const float y0 = static_cast<float>(r), y1 = y0 + 1.0f;
        PaletteVertex* cell = vertices + (r * kCells + c) * kVerticesPerCell;
        cell[0] = {x0, y0, 1.0f, color};
        cell[1] = {x0, y1, 1.0f, color};
        cell[2] = {x1, y0, 1.0f, color};
        cell[3] = {x1, y0, 1.0f, color};
        cell[4] = {x0, y1, 1.0f, color};
        cell[5] = {x1, y1, 1.0f, color};
      }
    }
    device->SetVertexShaderConstantF(0, kGridToClip, 4);
    Qo::Eva::EmVsDeclContainer::GetInstance()->ApplyVertexDeclaration(context, 1, -1);
    Qo::Eva::EmDrawUtil::SetShader(context, Qo::Eva::EmDrawUtil::kVertexColourShader);
    device->DrawPrimitiveDirect(4, kCells * kCells * 2, vertices, sizeof(PaletteVertex));
  }
  device->SetBlendState(0, savedBlend);
  device->SetZBufferState(savedTest, savedWrite);
  device->SetCullMode(savedCull);
}

}  // namespace Qo::Game::Common
