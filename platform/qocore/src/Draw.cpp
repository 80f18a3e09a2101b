/*
 * Records draw-side state changes: a setter first updates the context's shadow state, so getters
 * and later code see the new value at once, then appends a command with the same arguments to the
 * context's recorder. A context owns its recorder, an engine device, a device context and a shader
 * context; the device and shader contexts are handed that same recorder. EmDraw holds the contexts
 * by index for the whole process, and DrawAccess lets other engine code reach a recorder or
 * rebuild the set of contexts.
 */
#include "Recorder.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"

namespace Qo::Eva {

EmDrawContext::EmDrawContext(int index)
    : index_(index),
      recorder_(std::make_unique<detail::Recorder>(index)),
      geDevice_(nullptr),
      device_(nullptr),
      shader_(nullptr) {
  // The device context and the device point at each other, so the first is made with a null device
  // and gets its pointer once the second exists.
  device_.reset(new EmGeDeviceContext(this, recorder_.get(), nullptr));
  geDevice_.reset(new GE::DeviceBase(device_.get()));
  device_->device_ = geDevice_.get();
  shader_.reset(new EmShaderContext(this, recorder_.get()));
}

// Defined here, where Recorder is a complete type and can be deleted.
EmDrawContext::~EmDrawContext() = default;

CommandEntry* EmDrawContext::Record(Opcode opcode, std::initializer_list<int64_t> ints) {
  CommandEntry* entry = &recorder_->Append(opcode, CommandSource::Draw);
  entry->SetInts(ints);
  return entry;
}

void EmDrawContext::CopyContext(EmDrawContext* source) {
  // Copying from nothing or from itself is counted as refused, with no command recorded.
  if (source == nullptr || source == this) return recorder_->CountRefusal();
  // Copies shadows only: the source's recorded commands stay where they are, and the command
  // appended here carries just the source's index.
  state_ = source->state_;
  device_->CopyStateFrom(*source->device_);
  shader_->state_ = source->shader_->state_;
  Record(Opcode::CopyContext, {source->index_});
}

void EmDrawContext::SetMaterialEnable(int32_t enable) {
  state_.materialEnable = enable;
  Record(Opcode::SetMaterialEnable, {enable});
}

void EmDrawContext::SetTextureEnable(int32_t enable) {
  state_.textureEnable = enable;
  Record(Opcode::SetTextureEnable, {enable});
}

void EmDrawContext::SetPrevPaletteMatrixEnable(int32_t enable) {
  state_.prevPaletteMatrixEnable = enable;
  Record(Opcode::SetPrevPaletteMatrixEnable, {enable});
}

void EmDrawContext::SetCommonMaterial(int32_t techniqueIndex) {
  state_.commonMaterial = techniqueIndex;
  Record(Opcode::SetCommonMaterial, {techniqueIndex});
}

void EmDrawContext::ApplyCommonMaterial(int32_t mode) { Record(Opcode::ApplyCommonMaterial, {mode}); }

void EmDrawContext::SetStencilObjectModeEnable(int32_t enable) {
  state_.stencilObjectModeEnable = enable;
  // The flag and the mode bit are kept in step here and in SetModeBits; changing one alone would
  // let them disagree.
  state_.modeBits = enable != 0 ? (state_.modeBits | kModeStencilObject) : (state_.modeBits & ~kModeStencilObject);
  Record(Opcode::SetStencilObjectModeEnable, {enable});
}

void EmDrawContext::SetModeBits(uint32_t bits, int32_t enable) {
  state_.modeBits = enable != 0 ? (state_.modeBits | bits) : (state_.modeBits & ~bits);
  // One mode, two ways to switch it: the flag follows the bit.
  state_.stencilObjectModeEnable = (state_.modeBits & kModeStencilObject) != 0 ? 1 : 0;
  Record(Opcode::SetModeBits, {bits, enable});
}

void EmDrawContext::SetStateWord(int32_t index, uint64_t value) {
  // An index out of range, negative included, is counted as refused and not recorded; GetStateWord
  // answers 0 for it.
  if (index < 0 || index >= static_cast<int32_t>(state_.stateWords.size())) return recorder_->CountRefusal();
  state_.stateWords[static_cast<size_t>(index)] = value;
  Record(Opcode::SetStateWord, {index, static_cast<int64_t>(value)});
}

uint64_t EmDrawContext::GetStateWord(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(state_.stateWords.size())) return 0;
  return state_.stateWords[static_cast<size_t>(index)];
}

void EmDrawContext::SetDrawMode(int32_t mode) {
  state_.drawMode = mode;
  Record(Opcode::SetDrawMode, {mode});
}

void EmDrawContext::SetFrustumCullingEnable(int32_t enable, EmFrustum* frustum, const EmMatrix* view) {
  state_.frustumCullingEnable = enable;
  CommandEntry* entry = Record(Opcode::SetFrustumCullingEnable, {enable, detail::Handle(frustum)});
  if (view != nullptr) entry->SetData(view, sizeof(EmMatrix));
}

void EmDrawContext::SetAmbOclEnable(int32_t enable, const void* object, int32_t flag) {
  state_.ambOclEnable = enable;
  Record(Opcode::SetAmbOclEnable, {enable, detail::Handle(object), flag});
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

Recorder* DrawAccess::GetRecorder(int index) {
  EmDrawContext* context = EmDraw::GetInstance()->GetContext(index);
  return context == nullptr ? nullptr : context->recorder_.get();
}

void DrawAccess::ResetContexts(int count) {
  EmDraw* draw = EmDraw::GetInstance();
  // Destroys the contexts with their recorders, so pointers from GetContext or GetRecorder taken
  // earlier are dead after this.
  draw->contexts_.clear();
  for (int i = 0; i < count; ++i) draw->contexts_.emplace_back(new EmDrawContext(i));
}

}  // namespace detail

}  // namespace Qo::Eva
