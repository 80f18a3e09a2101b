// Canvases: named render targets and depth buffers of the engine, reached by handle. A handle is
// never 0 or 0xFFFFFFFF (callers use both as "none") and is not reused after a removal.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "d3d11.h"
#include "qocore/Export.h"
#include "qocore/Types.h"

namespace Qo::GE {
class Engine;
}

namespace Qo::Eva {

class EmDrawContext;

// Seven words: kind (0 colour target; 2 and 3 depth-stencil), format (colour 0 RGBA 8-bit,
// 1 one 32-bit float; depth 7 24-bit depth with stencil, 9 32-bit float depth), size class
// (0 width and height as given; 1 the client area; 2 half of it; 3 a quarter), width, height,
// and two words that must be 0.
struct EmCanvasDesc {
  int32_t kind;
  int32_t format;
  int32_t sizeClass;
  uint32_t width;
  uint32_t height;
  uint32_t reserved[2];
};
static_assert(sizeof(EmCanvasDesc) == 28, "the canvas description is 7 words");

// Results of the canvas calls besides 0.
inline constexpr EmResult kCanvasInvalidDesc = -1;
inline constexpr EmResult kCanvasUnknownHandle = -2;
inline constexpr EmResult kCanvasInjectedFailure = -3;
inline constexpr EmResult kCanvasDeviceFailure = -4;  // the device refused the texture or a view

// The device objects of a canvas: a 2D texture with a render-target view (colour) or a
// depth-stencil view (depth) and a shader view (the colour, or the depth of a depth canvas).
struct EmCanvasDeviceObjects {
  ID3D11Texture2D* texture = nullptr;
  ID3D11RenderTargetView* target = nullptr;
  ID3D11DepthStencilView* depthStencil = nullptr;
  ID3D11ShaderResourceView* shaderView = nullptr;
};

class QOCORE_API EmCanvas {
 public:
  EmCanvas(const EmCanvas&) = delete;
  EmCanvas& operator=(const EmCanvas&) = delete;

  // Binding on a draw context, recorded like every device call. Refused (counted, nothing
  // recorded) for a null context, an index or stage out of range, or the wrong kind of canvas.
  void SetRenderTarget(EmDrawContext* context, int32_t index);  // colour canvases, targets 0 to 2
  void SetDepthStencil(EmDrawContext* context);                 // depth canvases
  void SetTexture(EmDrawContext* context, int32_t stage);

  void GetPixelSizeRT(uint32_t& width, uint32_t& height) const;
  void GetPixelSizeTex(uint32_t& width, uint32_t& height) const;
  uint32_t GetHandle() const { return handle_; }
  const EmCanvasDesc& GetDesc() const { return desc_; }
  bool IsDepth() const;

  // Device objects; null while the engine has no device (and the target buffer of a depth canvas,
  // the depth-stencil buffer of a colour canvas).
  ID3D11RenderTargetView* GetTargetBuffer() const { return objects_.target; }
  ID3D11DepthStencilView* GetDepthStencilBuffer() const { return objects_.depthStencil; }
  ID3D11ShaderResourceView* GetTextureBuffer() const { return objects_.shaderView; }
  ID3D11Texture2D* GetTexture() const { return objects_.texture; }

  ~EmCanvas();

 private:
  friend class EmCanvasPortfolio;
  EmCanvas(uint32_t handle, const EmCanvasDesc& desc, uint32_t width, uint32_t height);
  uint32_t handle_;
  EmCanvasDesc desc_;
  uint32_t width_, height_;
  EmCanvasDeviceObjects objects_;
};

class QOCORE_API EmCanvasPortfolio {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static EmCanvasPortfolio* GetInstance();

  // A new canvas's handle with result 0; 0xFFFFFFFF with a negative result when the description
  // is invalid or creation fails.
  uint32_t CreateAddCanvas(const EmCanvasDesc& desc, EmResult& result);
  // Replaces the canvas behind `handle` by one made from `desc`, under the same handle. On a
  // negative result the canvas stays as it was. A canvas whose description and pixel size do not
  // change keeps its device objects and their contents.
  void RecreateCanvas(uint32_t handle, const EmCanvasDesc& desc, EmResult& result);
  // False, and nothing changes, for a handle that is not alive. `flag` is passed through.
  bool Remove(uint32_t handle, bool flag);
  // Null for a handle that is not alive. The pointer stays valid until the canvas is removed; a
  // recreation changes the object in place.
  EmCanvas* GetCanvas(uint32_t handle);

  // Binding by handle; 0 and 0xFFFFFFFF unbind. -1 (counted, nothing recorded) for a null
  // context, a slot out of range, a handle that is not alive or the wrong kind of canvas.
  EmResult SetTexture(EmDrawContext* context, uint32_t slot, uint32_t handle);
  EmResult SetVertexTexture(EmDrawContext* context, uint32_t slot, uint32_t handle);
  EmResult SetRenderTarget(EmDrawContext* context, int32_t target, uint32_t handle);
  EmResult SetDepthStencil(EmDrawContext* context, uint32_t handle);

  // The screen scale in 1/1024 units (1024 = full size).
  void GetScreenScale(uint32_t& sx, uint32_t& sy) const;

  // Stand-in controls and records.
  bool SetScreenScale(uint32_t sx, uint32_t sy);  // refused for 0
  // The n-th create or recreate call from now fails once (0 cancels); or every such call fails.
  void FailNthCall(uint64_t n);
  void FailAllCalls(bool fail);
  struct CanvasRecord {
    uint32_t handle;
    EmCanvasDesc desc;
    uint32_t width, height;
    bool alive;
    uint32_t created, recreated, removed;  // successful calls
  };
  // False for a handle never handed out.
  bool GetRecord(uint32_t handle, CanvasRecord& record) const;
  std::vector<CanvasRecord> GetRecords() const;
  size_t GetLiveCount() const;
  // Removes every canvas and forgets every record (handles are still not reused).
  void Reset();

  // The pixel size a description gives now; false for an invalid description.
  static bool ComputePixelSize(const EmCanvasDesc& desc, uint32_t& width, uint32_t& height);
  // Live canvases whose device objects could not be made when a device was attached.
  size_t GetCanvasesWithoutDeviceObjects() const;

 private:
  friend class GE::Engine;
  // The engine gives every live canvas its device objects when a device is attached (a canvas
  // sized from the screen at the client area of that moment), and takes them back when it is
  // detached.
  void CreateDeviceObjects(ID3D11Device* device);
  void ReleaseDeviceObjects();
  EmCanvasPortfolio() = default;
  struct Entry {
    CanvasRecord record;
    std::unique_ptr<EmCanvas> canvas;
  };
  EmResult Bind(EmDrawContext* context, int kind, int32_t slot, uint32_t handle);

  mutable std::mutex mutex_;
  std::map<uint32_t, Entry> entries_;
  uint32_t nextHandle_ = 1;
  uint32_t scaleX_ = 1024, scaleY_ = 1024;
};

}  // namespace Qo::Eva
