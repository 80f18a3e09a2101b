// The Direct3D 11 device the host hands to the engine, with the back buffer of screen 0 that the
// engine makes on it. Guarded by its own lock, which is never held while calling other parts of
// the engine.
#pragma once

#include <mutex>

#include "d3d11.h"
#include "qocore/Engine.h"

namespace Qo::GE::detail {

// Releases a device object if there is one and forgets it.
template <class T>
void SafeRelease(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

class NativeDevice {
 public:
  static NativeDevice& Get();

  // Takes a reference on both objects and makes the back buffer; false (and nothing held) when
  // the context is not the device's immediate context or the back buffer cannot be made.
  bool Attach(ID3D11Device* device, ID3D11DeviceContext* context, UINT width, UINT height);
  void Detach();

  NativeDeviceRecord Record() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
  }
  ID3D11Texture2D* BackBufferTexture() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return backBuffer_;
  }

 private:
  void ReleaseAll();
  mutable std::mutex mutex_;
  NativeDeviceRecord record_{};
  ID3D11Texture2D* backBuffer_ = nullptr;
  ID3D11Texture2D* backDepth_ = nullptr;
};

}  // namespace Qo::GE::detail
