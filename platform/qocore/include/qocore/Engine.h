// The graphics engine: user commands, device resources and the device's playback of the
// recorded streams.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "d3d11.h"
#include "qocore/Export.h"

namespace Qo::Eva {
class EmDrawContext;
class EmGeDeviceContext;
}  // namespace Qo::Eva

namespace Qo::GE {

// A device-side procedure run when playback reaches its command. It receives the command record;
// the payload starts 16 bytes into it. The result is the engine's to log.
using UserCommandProc = uint32_t (*)(const uint64_t* command);

// Device settings the game side reads.
struct DeviceSettings {
  uint32_t reserved0[8];
  uint32_t shadowMapMode;  // word 8: 1 = the shadow map is a depth buffer
  uint32_t reserved1[7];
};
static_assert(sizeof(DeviceSettings) == 64, "the settings record is 16 words");

// The native device record: the Direct3D 11 device and its immediate context as the host handed
// them over, and the back buffer of screen 0 that the engine made on that device (a render-target
// view with its depth-stencil view). All null while no device is attached.
struct NativeDeviceRecord {
  ID3D11Device* device;
  ID3D11DeviceContext* immediateContext;
  ID3D11RenderTargetView* backBuffer;
  ID3D11DepthStencilView* backBufferDepth;
};

// The device behind one device context: it records user commands into that context's stream.
class QOCORE_API DeviceBase {
 public:
  DeviceBase(const DeviceBase&) = delete;
  DeviceBase& operator=(const DeviceBase&) = delete;

  // Records user command `id` with a zeroed payload of `size` bytes and returns the payload,
  // which the caller fills until playback; null for an id that is not registered or when the
  // command memory is exhausted.
  void* SetUserCommand(uint32_t id, uint32_t size);

 private:
  friend class Eva::EmDrawContext;
  explicit DeviceBase(Eva::EmGeDeviceContext* context) : context_(context) {}
  Eva::EmGeDeviceContext* context_;
};

// A device object released through the engine once the device no longer uses it.
class QOCORE_API Resource {
 public:
  Resource();
  virtual ~Resource();
  Resource(const Resource&) = delete;
  Resource& operator=(const Resource&) = delete;

  // Drops one reference; returns 1 when it was the last one.
  virtual int DropReference();
  virtual void AddReference();
  virtual uint32_t GetReferenceCount() const;
  // Frees what the resource holds on the device; the object itself stays.
  virtual void Destroy();

  // Gives the resource back to the engine: 1 when it was released (and deleted), 0 when the
  // device still uses it or `resource` is null. A resource must come from new.
  static int Release(Resource* resource);

  // Stand-in control: the next `count` Release calls report the resource as still in use.
  void SetBusyReleases(uint32_t count) { busyReleases_ = count; }
  bool IsDestroyed() const { return destroyed_; }

 private:
  uint32_t references_ = 1;
  uint32_t busyReleases_ = 0;
  bool destroyed_ = false;
};

class QOCORE_API VertexBuffer : public Resource {
 public:
  VertexBuffer() = default;
};

class QOCORE_API Engine {
 public:
  static Engine* GetInstance();
  static constexpr uint32_t kMaxUserCommands = 32;  // ids 0 to 31; 32 means none

  // The lowest free id, or kMaxUserCommands when the procedure is null or every id is taken.
  uint32_t RegisterUserCommand(UserCommandProc procedure);
  // False for an id that is not registered.
  bool RemoveUserCommand(uint32_t id);
  UserCommandProc GetUserCommand(uint32_t id) const;

  // Seconds of the last frame: the elapsed time of the framework's frame timer.
  float GetFrameTime() const;

  const DeviceSettings* GetDeviceSettings() const { return &settings_; }
  void SetDeviceSettings(const DeviceSettings& settings) { settings_ = settings; }

  // The device record (see NativeDeviceRecord); the pointers stay valid while the device is
  // attached.
  NativeDeviceRecord GetNativeDevice() const;
  // The back buffer of a screen: screen 0 only; null without a device.
  ID3D11RenderTargetView* GetBackBuffer(uint32_t screen) const;

  // Stand-in control for the host and tests: hands over the device and its immediate context
  // (references are taken), makes the back buffer at the framework's client size (8-bit RGBA with
  // a 24-bit depth and 8-bit stencil buffer) and gives every live canvas its textures and views.
  // False, and nothing changes, for a null device, a context that is not the device's immediate
  // context or a failure to make the back buffer.
  bool AttachNativeDevice(ID3D11Device* device, ID3D11DeviceContext* immediateContext);
  // Releases the canvases' device objects, the back buffer and the references.
  void DetachNativeDevice();
  // The texture behind the back buffer of screen 0 (for read-backs); null without a device.
  ID3D11Texture2D* GetBackBufferTexture() const;

  // The device side: for every draw context in index order, plays every closed frame that has
  // not been played yet, in frame order. Each frame's commands run in priority order (record
  // order among equal priorities); user commands call their procedures, direct constants are
  // read from their address. A frame's command memory is freed once it has been played.
  void Playback();

 private:
  Engine();
  mutable std::mutex mutex_;
  std::array<UserCommandProc, kMaxUserCommands> procedures_{};
  DeviceSettings settings_{};
};

}  // namespace Qo::GE
