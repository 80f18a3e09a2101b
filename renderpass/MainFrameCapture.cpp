#include "renderpass/MainFrameCapture.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Heap.h"
#include "qocore/Task.h"
#include "renderpass/framework/DrawRectangle.h"
#include "renderpass/framework/RenderPassFramework.h"
#include "renderpass/framework/RenderPassSampler.h"

namespace Qo::Game::Common {

namespace {

using Qo::RenderPass::NO_CANVAS;

constexpr const char* kCaptureTaskName = "Main Frame Capture";
constexpr uint32_t kCopyMaterial = 22;

// The task finds its capture object in the first 64 bits of its State's post-param words.
constexpr size_t kOwnerOffset = offsetof(Qo::RenderPass::PostParam, screenWidth);
static_assert(sizeof(Qo::RenderPass::PostParam) - kOwnerOffset >= sizeof(void*), "room for the owner");

void StoreOwner(Qo::RenderPass::State& state, const MainFrameCapture* owner) {
  std::memcpy(reinterpret_cast<std::byte*>(&state.PostParam) + kOwnerOffset, &owner, sizeof(owner));
}

MainFrameCapture* LoadOwner(const Qo::RenderPass::State& state) {
  MainFrameCapture* owner = nullptr;
  std::memcpy(&owner, reinterpret_cast<const std::byte*>(&state.PostParam) + kOwnerOffset, sizeof(owner));
  return owner;
}

}  // namespace

MainFrameCapture::MainFrameCapture() : entries(new (nullptr, -1, nullptr) CaptureEntry[1]), capacity(1), count(0) {
  if (entries == nullptr) {
    capacity = 0;
    return;
  }
  entries[0] = {NO_CANVAS, 0, 0};
}

MainFrameCapture::~MainFrameCapture() {
  count = 0;
  Qo::HeapFree(entries);
}

void MainFrameCapture::AddCanvasInfo(unsigned int canvasHandle) {
  if (count == capacity) {
    const uint32_t grown = std::max<uint32_t>(capacity * 2, 1);
    auto* larger = new (nullptr, -1, nullptr) CaptureEntry[grown];
    if (larger == nullptr) return;
    std::fill_n(larger, grown, CaptureEntry{NO_CANVAS, 0, 0});
    if (entries != nullptr) std::copy_n(entries, count, larger);
    Qo::HeapFree(entries);
    entries = larger;
    capacity = grown;
  }
  entries[count++] = {canvasHandle, 0, 0};
}

bool MainFrameCapture::isCountedTag(MainFrameCanvasTag tag) const {
  return tag >= 0 && static_cast<uint32_t>(tag) < count;
}

void MainFrameCapture::OnCapture(MainFrameCanvasTag tag) {
  if (isCountedTag(tag)) entries[tag].requested = 1;
}

unsigned int MainFrameCapture::GetCanvasHandle(MainFrameCanvasTag tag) const {
  const bool known = tag < MAIN_FRAME_CANVAS_TAG_NUM && isCountedTag(tag);
  return known ? entries[tag].canvasHandle : NO_CANVAS;
}

int MainFrameCapture::ExistCapture(MainFrameCanvasTag tag) const {
  const bool known = tag < MAIN_FRAME_CANVAS_TAG_NUM && isCountedTag(tag);
  return known ? static_cast<int>(entries[tag].captured) : 0;
}

void MainFrameCapture::Reset() {
  for (uint32_t i = 0; i < count; ++i) {
    entries[i].requested = 0;
    entries[i].captured = 0;
  }
}

void MainFrameCapture::ForgetCopies() {
  for (uint32_t i = 0; i < count; ++i) entries[i].captured = 0;
}

void MainFrameCapture::Finalize() { count = 0; }

void MainFrameCapture::MakeTask(unsigned int sourceCanvasId) {
  hasRequest = true;
  requestSource = sourceCanvasId;
  if (scheduleTaskSystem == nullptr) return;

  // The schedule runs: renew the capture's State in place, so that its one task reads the new
  // request, or add the State and its task now.
  if (Qo::RenderPass::State* state = scheduledState()) {
    fillTaskState(*state);
    return;
  }
  Qo::RenderPass::State* state = Qo::RenderPass::GetNextTaskState();
  if (state == nullptr || state->index < 0) return;  // the pool is full: no task
  fillTaskState(*state);
  scheduleStateIndex = state->index;
  Qo::RenderPass::CreateTask(scheduleTaskSystem, state->index);
}

void MainFrameCapture::AttachSchedule(Qo::Eva::IEmTaskSystem* taskSystem) {
  scheduleTaskSystem = taskSystem;
  scheduleStateIndex = -1;
  if (!hasRequest) return;
  Qo::RenderPass::State* state = Qo::RenderPass::GetNextTaskState();
  if (state == nullptr || state->index < 0) return;
  fillTaskState(*state);
  scheduleStateIndex = state->index;
}

void MainFrameCapture::DetachSchedule() {
  scheduleTaskSystem = nullptr;
  scheduleStateIndex = -1;
}

// The capture's State of the running schedule; null when it has none (or the pool was emptied
// under it).
Qo::RenderPass::State* MainFrameCapture::scheduledState() const {
  if (scheduleStateIndex < 0 || static_cast<uint32_t>(scheduleStateIndex) >= Qo::RenderPass::GetTaskStateCount()) {
    return nullptr;
  }
  Qo::RenderPass::State* state = Qo::RenderPass::GetTaskState(scheduleStateIndex);
  if (state == nullptr || state->procedure != RenderMainFrameCapture || LoadOwner(*state) != this) return nullptr;
  return state;
}

void MainFrameCapture::fillTaskState(Qo::RenderPass::State& state) const {
  state.procedure = RenderMainFrameCapture;
  state.name = kCaptureTaskName;
  state.key = CAPTURE_TASK_KEY;
  state.subScene = CAPTURE_SUB_SCENE;
  state.pass = CAPTURE_PASS;

  Qo::RenderPass::BindBlock& block = state.beginBlock;
  block.flags |= Qo::RenderPass::BIND_TEXTURES;
  block.textureLod = 0;
  block.textureLodLowRez = 0;
  block.textureCount = 1;
  block.textures[0] = {requestSource, 0, 3, 3, 2, 2, 1};
  for (uint32_t i = 1; i < Qo::RenderPass::BIND_TEXTURE_MAX; ++i) block.textures[i] = {NO_CANVAS, 0, 1, 1, 2, 2, 2};
  Qo::RenderPass::createBindSamplers(block);

  StoreOwner(state, this);
}

void MainFrameCapture::RenderMainFrameCapture(Qo::Eva::EmTask& task) {
  auto* work = static_cast<Qo::RenderPass::RenderTaskWork*>(task.GetWork());
  if (work == nullptr) return;
  const Qo::RenderPass::State* state = Qo::RenderPass::GetTaskState(work->index);
  if (state == nullptr) return;
  MainFrameCapture* capture = LoadOwner(*state);
  if (capture == nullptr || capture->count == 0) return;

  Qo::Eva::EmDrawContext* context = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
  Qo::Eva::EmGeDeviceContext* device = context->GetGDC();
  Qo::Eva::EmCanvasPortfolio* canvases = Qo::Eva::EmCanvasPortfolio::GetInstance();
  // The request outlives its source: a canvas of the frame's dies with the frame's Finalize, one of
  // the host's when the host removes it. Then nothing is bound and nothing copied; the requests
  // wait for a source that lives.
  if (canvases->GetCanvas(capture->requestSource) == nullptr) return;
  Qo::RenderPass::BeginRender(context, work);
  context->SetCommonMaterial(kCopyMaterial);
  context->ApplyCommonMaterial(0);

  Qo::RenderPass::PostParam fullScreen;
  fullScreen.mode = 1;
  float screenWidth = 0.0f, screenHeight = 0.0f, rectWidth = 0.0f, rectHeight = 0.0f;
  Qo::RenderPass::GetScreenSizeByMode(screenWidth, screenHeight, rectWidth, rectHeight, &fullScreen);

  for (uint32_t i = 0; i < capture->count; ++i) {
    CaptureEntry& entry = capture->entries[i];
    if (entry.requested != 1) continue;
    entry.requested = 0;
    // A canvas that is gone, or one the engine does not bind, gets no copy: the copy would land in
    // whatever target is bound.
    if (canvases->GetCanvas(entry.canvasHandle) == nullptr) continue;
    if (canvases->SetRenderTarget(context, 0, entry.canvasHandle) != 0) continue;
    device->ApplyRenderTarget();
    Qo::RenderPass::DrawRectangleBase(context, screenWidth, screenHeight, rectWidth, rectHeight, 0.0f, 0.0f);
    entry.captured = 1;
  }

  device->ResetRenderTarget();
  Qo::RenderPass::EndRender(context, work);
}

}  // namespace Qo::Game::Common
