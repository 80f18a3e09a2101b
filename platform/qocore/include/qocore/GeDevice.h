// The device context of a draw context: render state, priorities and the command buffer. Every
// state call is recorded into the context's command log under the applied priority; the getters
// answer from the CPU-side copy of the state, which follows record order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qocore/Command.h"
#include "qocore/Export.h"
#include "qocore/Types.h"

namespace Qo::GE {
class DeviceBase;
class GenericBuffer;
class Surface;
class Texture;
}  // namespace Qo::GE

namespace Qo::Eva {

class EmDrawContext;
namespace detail {
class Recorder;
struct DeviceAccess;
}  // namespace detail

// Render state as the getters see it. Surfaces and textures are kept as the addresses bound.
struct EmRenderStateShadow {
  int32_t zTest = 1, zWrite = 1;
  EmCmpType zFunc = 4;
  int32_t stencilEnable = 0;
  int32_t stencilRef = 0;
  EmCmpType stencilCmp = 8;
  uint32_t stencilMaskA = 0xFFFFFFFFu, stencilMaskB = 0xFFFFFFFFu;
  std::array<EmStencilOp, 3> stencilOps{1, 1, 1};
  std::array<GE::Blend, 2> blend{0x01220122u, 0x01220122u};
  EmCullMode cull = 2;
  uint32_t colorMask = 15;
  std::array<uint32_t, 4> colorMaskMrt{15, 15, 15, 15};
  EmCmpType alphaTestCmp = 8;
  int32_t alphaTestRef = 0;
  int32_t alphaTestEnable = 0;
  uint32_t clipPlaneFlag = 0;
  bool backBufferTargets = true;  // ResetRenderTarget: the device's own targets
  std::array<const GE::Surface*, 3> renderTargets{};
  const GE::Surface* depthStencil = nullptr;
  // Canvases bound through the canvas portfolio (0: none; canvas handles are never 0).
  std::array<uint32_t, 3> targetCanvases{};
  uint32_t depthCanvas = 0;
  EmViewportRange viewport{0, 0, 1280, 720, 0.0f, 1.0f};
  int32_t vertexDeclaration = -1;                           // set by the vertex-declaration container
  int32_t technique = -1;                                   // set by the technique container
  uint32_t utilScreenWidth = 1280, utilScreenHeight = 720;  // EmDrawUtil's 2D screen
  bool utilScreenSizeSet = false;                           // else its rectangles use the client size
  int32_t utilShader = -1;
  // Streams of the indexed draws: ids of the vertex and index buffer pools (all ones: none), and
  // the generic buffer bound to register 0 of the vertex stage with its type.
  uint32_t vertexBuffer = 0xFFFFFFFFu, indexBuffer = 0xFFFFFFFFu;
  uint32_t vertexGenericBuffer = 0xFFFFFFFFu;
  int32_t vertexGenericBufferType = 0;

  // A target slot holds a surface or a canvas, never both; binding either leaves the device's own
  // targets. The recording side and the state simulator both follow these.
  void ResetTargets() {
    backBufferTargets = true;
    renderTargets = {};
    depthStencil = nullptr;
    targetCanvases = {};
    depthCanvas = 0;
  }
  void BindTarget(size_t index, const GE::Surface* surface, uint32_t canvas) {
    backBufferTargets = false;
    renderTargets[index] = surface;
    targetCanvases[index] = canvas;
  }
  void BindDepth(const GE::Surface* surface, uint32_t canvas) {
    backBufferTargets = false;
    depthStencil = surface;
    depthCanvas = canvas;
  }

  bool operator==(const EmRenderStateShadow&) const = default;
};

class QOCORE_API EmGeDeviceContext {
 public:
  static constexpr int kSystemSubSceneKinds = 16;
  static constexpr int kColorTargets = 4;
  static constexpr int kTextureStages = 16;
  static constexpr int kConstantRegisters = 256;
  // Command memory one frame of a context may hold (AllocCommandBuffer and user-command records
  // together), so that a wild size gives null instead of exhausting the process.
  static constexpr size_t kFrameCommandMemory = size_t{64} << 20;

  EmGeDeviceContext(const EmGeDeviceContext&) = delete;
  EmGeDeviceContext& operator=(const EmGeDeviceContext&) = delete;

  // Priority. The Set calls change the pending priority; ApplyPriority makes it the one new
  // commands are recorded under. Push saves pending and applied together, Pop restores both.
  void SetPriorityScene(int32_t scene);
  void SetPrioritySubScene(int32_t subScene);
  void SetPriorityPass(EmPriorityPass pass);
  void SetPriorityUser(uint32_t user);
  void ApplyPriority();
  void ApplyPrioritySet(int32_t scene, int32_t subScene, EmPriorityPass pass, uint32_t user);
  void PushPriority();
  void PopPriority();  // an unmatched pop is refused
  Priority GetPendingPriority() const { return pending_; }
  Priority GetAppliedPriority() const;
  size_t GetPriorityStackDepth() const { return stack_.size(); }

  // The sub-scene number registered for a system kind; -1 for none or a kind out of range.
  void SetSystemPrioritySubScene(EmSystemPrioritySubSceneId kind, int32_t number);
  int32_t GetSystemPrioritySubScene(EmSystemPrioritySubSceneId kind) const;
  // Marks a sub-scene whose draws the engine sorts as alpha-blended.
  void SetAlphaBlendPriority(int32_t scene, int32_t number);
  bool IsAlphaBlendPriority(int32_t scene, int32_t number) const;

  // Command buffer. Commands recorded while it is closed are kept in the log but never played.
  void BeginCommandBuffer();
  void EndCommandBuffer();
  bool IsCommandBufferOpen() const;
  // Memory that stays valid until the device has played the frame it was taken for; null for a
  // size of 0, an alignment that is not a power of two, or when the frame's command memory
  // (kFrameCommandMemory) or the process's memory is used up.
  void* AllocCommandBuffer(size_t size, size_t alignment);
  GE::DeviceBase* GetGeDevice() { return device_; }

  // Depth and stencil.
  void SetZBufferState(int32_t test, int32_t write);
  void GetZBufferState(int32_t& test, int32_t& write) const;
  void ApplyZBufferState();
  void SetZTestFunc(EmCmpType comparison);
  EmCmpType GetZTestFunc() const { return state_.zFunc; }
  void SetStencilBufferState(int32_t enable);
  int32_t GetStencilBufferState() const { return state_.stencilEnable; }
  void SetStencilTestFunc(int32_t reference, EmCmpType comparison, uint32_t maskA, uint32_t maskB);
  void SetStencilOperation(EmStencilOp fail, EmStencilOp depthFail, EmStencilOp pass);
  void GetStencilTestFunc(int32_t& reference, EmCmpType& comparison, uint32_t& maskA, uint32_t& maskB) const;
  void GetStencilOperation(EmStencilOp& fail, EmStencilOp& depthFail, EmStencilOp& pass) const;

  // Blend, cull, masks, alpha test.
  void SetBlendState(int32_t target, GE::Blend blend);  // targets 0 and 1
  GE::Blend GetBlendState(int32_t target) const;        // 0 for a target out of range
  void SetCullMode(EmCullMode mode);
  EmCullMode GetCullMode() const { return state_.cull; }
  void ApplyCullMode();
  void SetColorBufferMask(uint32_t mask);
  uint32_t GetColorBufferMask() const { return state_.colorMask; }
  void SetColorBufferMaskMrt(uint32_t mask, int32_t target);
  uint32_t GetColorBufferMaskMrt(int32_t target) const;  // 0 for a target out of range
  void SetAlphaTestFunc(EmCmpType comparison, int32_t reference);
  void GetAlphaTestFunc(EmCmpType& comparison, int32_t& reference) const;
  void SetAlphaTestState(int32_t enable);
  // Puts the alpha-test function set last into force.
  void ApplyAlphaTestFunc();
  int32_t GetAlphaTestState() const { return state_.alphaTestEnable; }
  void SetClipPlaneFlag(uint32_t flags);

  // Targets and viewport.
  void ResetRenderTarget();
  void SetRenderTarget(int32_t index, GE::Surface* surface);  // indices 0 to 2
  void SetDepthStencil(GE::Surface* surface);
  void ApplyRenderTarget();
  void SetViewport(const EmViewportRange& range);
  void GetViewport(EmViewportRange& range) const { range = state_.viewport; }

  void ClearBuffer(uint32_t mask, EmColor32 colour, float depth, int32_t stencil);

  // Textures.
  void SetTexture(int32_t stage, GE::Texture* texture);
  void SetTextureFilter(int32_t stage, EmTextureFilter min, EmTextureFilter mag, EmTextureFilter mip,
                        int32_t anisotropy);
  void SetTextureAddressUV(int32_t stage, EmTextureAddress u, EmTextureAddress v);

  // Constants: four floats a register. The F forms copy the values now; the direct form keeps
  // the address and the device reads it when it plays the command.
  void SetVertexShaderConstantF(int32_t reg, const float* values, int32_t count);
  void SetPixelShaderConstantF(int32_t reg, const float* values, int32_t count);
  void SetPixelShaderConstantDirectF(int32_t reg, const void* values, int32_t count);

  // Draws `count` primitives of `type` (1 points, 2 lines, 3 line strip, 4 triangles,
  // 5 triangle strip, 6 triangle fan) from vertices that are copied now.
  void DrawPrimitiveDirect(int32_t type, int32_t count, const void* vertices, uint32_t stride);
  // Draws the bound vertex and index buffers with the five arguments of an indexed, instanced,
  // indirect draw read from the generic buffer at `offset` when the device plays it. A null buffer
  // or an offset that is not a multiple of 4 is refused.
  void DrawIndexedInstancedIndirectPrimitive(int32_t type, const GE::GenericBuffer* arguments, uint32_t offset);
  // Draws `instances` copies of `primitiveCount` primitives of `type` from the bound vertex and
  // index buffers: `indexCount` indices from index `start`, each added to `base` to name a vertex.
  // The indices and the vertices they name are copied now. Refused (nothing recorded) for a type
  // outside 1 to 6, an index count that is not the primitives' count, no instances, a buffer not
  // bound or gone, or an index range or vertex outside its buffer.
  void DrawIndexedInstancedPrimitive(int32_t type, int32_t indexCount, int32_t primitiveCount, int32_t instances,
                                     int32_t start, int32_t base);

  const EmRenderStateShadow& GetStateShadow() const { return state_; }
  EmDrawContext* GetDrawContext() const { return owner_; }

 private:
  friend class EmDrawContext;
  friend struct detail::DeviceAccess;
  EmGeDeviceContext(EmDrawContext* owner, detail::Recorder* recorder, GE::DeviceBase* device);
  // Appends an entry with its integer arguments.
  CommandEntry* Record(Opcode opcode, std::initializer_list<int64_t> ints = {});
  void Refuse();
  void CopyStateFrom(const EmGeDeviceContext& source);

  struct SavedPriority {
    Priority pending, applied;
  };

  EmDrawContext* owner_;
  detail::Recorder* recorder_;
  GE::DeviceBase* device_;
  Priority pending_;
  std::vector<SavedPriority> stack_;
  std::array<int32_t, kSystemSubSceneKinds> systemSubScenes_;
  std::vector<std::pair<int32_t, int32_t>> alphaBlendSubScenes_;
  EmRenderStateShadow state_;
};

}  // namespace Qo::Eva
