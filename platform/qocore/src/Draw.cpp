#include <cstring>

#include "Recorder.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"

namespace Qo::Eva {

namespace {
int64_t Handle(const void* pointer) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointer)); }
}  // namespace

EmDrawContext::EmDrawContext(int index)
    : index_(index),
      recorder_(std::make_unique<detail::Recorder>(index)),
      geDevice_(nullptr),
      device_(nullptr),
      shader_(nullptr) {
  device_.reset(new EmGeDeviceContext(this, recorder_.get(), nullptr));
  geDevice_.reset(new GE::DeviceBase(device_.get()));
  device_->device_ = geDevice_.get();
  shader_.reset(new EmShaderContext(this, recorder_.get()));
}

EmDrawContext::~EmDrawContext() = default;

CommandEntry* EmDrawContext::Record(Opcode opcode) { return &recorder_->Append(opcode, CommandSource::Draw); }

void EmDrawContext::CopyContext(EmDrawContext* source) {
  if (source == nullptr || source == this) return recorder_->CountRefusal();
  state_ = source->state_;
  device_->CopyStateFrom(*source->device_);
  shader_->state_ = source->shader_->state_;
  CommandEntry* entry = Record(Opcode::CopyContext);
  entry->SetInts({source->index_});
}

void EmDrawContext::SetMaterialEnable(int32_t enable) {
  state_.materialEnable = enable;
  CommandEntry* entry = Record(Opcode::SetMaterialEnable);
  entry->SetInts({enable});
}

void EmDrawContext::SetTextureEnable(int32_t enable) {
  state_.textureEnable = enable;
  CommandEntry* entry = Record(Opcode::SetTextureEnable);
  entry->SetInts({enable});
}

void EmDrawContext::SetPrevPaletteMatrixEnable(int32_t enable) {
  state_.prevPaletteMatrixEnable = enable;
  CommandEntry* entry = Record(Opcode::SetPrevPaletteMatrixEnable);
  entry->SetInts({enable});
}

void EmDrawContext::SetCommonMaterial(int32_t techniqueIndex) {
  state_.commonMaterial = techniqueIndex;
  CommandEntry* entry = Record(Opcode::SetCommonMaterial);
  entry->SetInts({techniqueIndex});
}

void EmDrawContext::ApplyCommonMaterial(int32_t mode) {
  CommandEntry* entry = Record(Opcode::ApplyCommonMaterial);
  entry->SetInts({mode});
}

void EmDrawContext::SetStencilObjectModeEnable(int32_t enable) {
  state_.stencilObjectModeEnable = enable;
  CommandEntry* entry = Record(Opcode::SetStencilObjectModeEnable);
  entry->SetInts({enable});
}

void EmDrawContext::SetFrustumCullingEnable(int32_t enable, EmFrustum* frustum, const EmMatrix* view) {
  state_.frustumCullingEnable = enable;
  CommandEntry* entry = Record(Opcode::SetFrustumCullingEnable);
  entry->SetInts({enable, Handle(frustum)});
  if (view != nullptr) {
    entry->data.resize(sizeof(EmMatrix));
    std::memcpy(entry->data.data(), view, sizeof(EmMatrix));
  }
}

void EmDrawContext::SetAmbOclEnable(int32_t enable, const void* object, int32_t flag) {
  state_.ambOclEnable = enable;
  CommandEntry* entry = Record(Opcode::SetAmbOclEnable);
  entry->SetInts({enable, Handle(object), flag});
}

// ---- EmDraw ---------------------------------------------------------------------------------

// Created on first use and never destroyed, so that code running during static destruction of
// any module still finds the draw contexts.
EmDraw* EmDraw::GetInstance() {
  static EmDraw* instance = new EmDraw();
  return instance;
}

EmDraw::EmDraw() {
  for (int i = 0; i < kDefaultContextNum; ++i) contexts_.emplace_back(new EmDrawContext(i));
}

EmDrawContext* EmDraw::GetContext(int index) {
  if (index < 0 || index >= GetContextNum()) return nullptr;
  return contexts_[index].get();
}

void EmDraw::SetFullScreenSize(uint32_t width, uint32_t height) {
  fullWidth_ = width;
  fullHeight_ = height;
}

void EmDraw::GetFullScreenSize(uint32_t& width, uint32_t& height) const {
  width = fullWidth_;
  height = fullHeight_;
}

namespace detail {

Recorder* DrawAccess::GetRecorder(EmDrawContext& context) { return context.recorder_.get(); }

void DrawAccess::ResetContexts(int count) {
  EmDraw* draw = EmDraw::GetInstance();
  draw->contexts_.clear();
  for (int i = 0; i < count; ++i) draw->contexts_.emplace_back(new EmDrawContext(i));
}

}  // namespace detail

}  // namespace Qo::Eva
