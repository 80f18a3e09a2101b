// Draw contexts. Each draw context owns a device context, a shader context and the command log
// they record into; context 0 carries all of the frame's drawing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "qocore/Export.h"
#include "qocore/GeDevice.h"
#include "qocore/ShaderContext.h"
#include "qocore/Types.h"

namespace Qo::Eva {

class EmFrustum;
namespace detail {
struct DrawAccess;
}

struct EmDrawStateShadow {
  int32_t materialEnable = 1;
  int32_t textureEnable = 1;
  int32_t prevPaletteMatrixEnable = 0;
  int32_t commonMaterial = -1;
  int32_t stencilObjectModeEnable = 0;
  int32_t frustumCullingEnable = 0;
  int32_t ambOclEnable = 0;
  // The engine's mode bits (bit 0x40 is the stencil-object mode above), its two 64-bit state
  // words and its draw-mode word; the stand-in keeps and records them, they change no drawing.
  uint32_t modeBits = 0;
  std::array<uint64_t, 2> stateWords{};
  int32_t drawMode = 0;
  bool operator==(const EmDrawStateShadow&) const = default;
};

class QOCORE_API EmDrawContext {
 public:
  ~EmDrawContext();
  EmDrawContext(const EmDrawContext&) = delete;
  EmDrawContext& operator=(const EmDrawContext&) = delete;

  EmGeDeviceContext* GetGDC() { return device_.get(); }
  EmGeDeviceContext* GetGeDeviceContext() { return device_.get(); }
  EmShaderContext* GetShaderContext() { return shader_.get(); }
  int GetIndex() const { return index_; }

  // Takes over the state of `source` (render state, shader state, switches and the priority
  // scheme); the command log and the command buffer stay this context's own.
  void CopyContext(EmDrawContext* source);

  void SetMaterialEnable(int32_t enable);
  int32_t GetMaterialEnable() const { return state_.materialEnable; }
  void SetTextureEnable(int32_t enable);
  int32_t GetTextureEnable() const { return state_.textureEnable; }
  void SetPrevPaletteMatrixEnable(int32_t enable);
  int32_t GetPrevPaletteMatrixEnable() const { return state_.prevPaletteMatrixEnable; }

  void SetCommonMaterial(int32_t techniqueIndex);
  int32_t GetCommonMaterial() const { return state_.commonMaterial; }
  void ApplyCommonMaterial(int32_t mode);
  // Sets or clears mode bit 0x40 as well.
  void SetStencilObjectModeEnable(int32_t enable);
  static constexpr uint32_t kModeStencilObject = 0x40;
  // Sets (enable non-zero) or clears `bits` of the mode word; bit 0x40 also switches the
  // stencil-object mode.
  void SetModeBits(uint32_t bits, int32_t enable);
  uint32_t GetModeBits() const { return state_.modeBits; }
  // State words 0 and 1; another index is refused (counted, nothing recorded), and reads 0.
  void SetStateWord(int32_t index, uint64_t value);
  uint64_t GetStateWord(int32_t index) const;
  void SetDrawMode(int32_t mode);
  int32_t GetDrawMode() const { return state_.drawMode; }
  // The view matrix is copied when given; the frustum is kept by address.
  void SetFrustumCullingEnable(int32_t enable, EmFrustum* frustum, const EmMatrix* view);
  void SetAmbOclEnable(int32_t enable, const void* object, int32_t flag);

  const EmDrawStateShadow& GetStateShadow() const { return state_; }

 private:
  friend class EmDraw;
  friend struct detail::DrawAccess;
  explicit EmDrawContext(int index);
  // Appends an entry with its integer arguments.
  CommandEntry* Record(Opcode opcode, std::initializer_list<int64_t> ints = {});

  int index_;
  std::unique_ptr<detail::Recorder> recorder_;
  std::unique_ptr<GE::DeviceBase> geDevice_;
  std::unique_ptr<EmGeDeviceContext> device_;
  std::unique_ptr<EmShaderContext> shader_;
  EmDrawStateShadow state_;
};

class QOCORE_API EmDraw {
 public:
  static EmDraw* GetInstance();
  static constexpr int kDefaultContextNum = 3;

  // Null for an index outside 0 to GetContextNum() - 1.
  EmDrawContext* GetContext(int index);
  int GetContextNum() const { return static_cast<int>(contexts_.size()); }

  void SetFullScreenSize(uint32_t width, uint32_t height);
  void GetFullScreenSize(uint32_t& width, uint32_t& height) const;

 private:
  friend struct detail::DrawAccess;
  EmDraw();
  std::vector<std::unique_ptr<EmDrawContext>> contexts_;
  uint32_t fullWidth_ = 1280, fullHeight_ = 720;
};

}  // namespace Qo::Eva
