/*
 * Holds one Direct3D 11 device with its immediate context, plus a colour and a depth texture with
 * their views. Attach builds the new objects in local variables without the lock, then swaps them
 * in under it, so a reader sees either the old set or the new one. Detach gives everything back
 * through the same release routine.
 */
#include "NativeDevice.h"

namespace Qo::GE::detail {

NativeDevice& NativeDevice::Get() {
  // Allocated on first use and never deleted, so no destructor runs at process exit.
  static NativeDevice* link = new NativeDevice();
  return *link;
}

bool NativeDevice::Attach(ID3D11Device* device, ID3D11DeviceContext* context, UINT width, UINT height) {
  if (device == nullptr || context == nullptr || context->GetType() != D3D11_DEVICE_CONTEXT_IMMEDIATE) return false;
  ID3D11Device* owner = nullptr;
  context->GetDevice(&owner);
  // GetDevice adds a reference. It is dropped at once because the pointer is needed just for the
  // comparison below.
  if (owner != nullptr) owner->Release();
  if (owner != device) return false;

  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  ID3D11Texture2D* colour = nullptr;
  ID3D11Texture2D* depth = nullptr;
  ID3D11RenderTargetView* rtv = nullptr;
  ID3D11DepthStencilView* dsv = nullptr;
  // The && chain stops at the first failure, so a view is never requested for a texture that was
  // not made. The same description then serves the depth texture with another format and bind
  // flag.
  bool made = SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &colour)) &&
              SUCCEEDED(device->CreateRenderTargetView(colour, nullptr, &rtv));
  desc.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
  desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
  made = made && SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &depth)) &&
         SUCCEEDED(device->CreateDepthStencilView(depth, nullptr, &dsv));
  if (!made) {
    // Whichever objects were not reached are still null, which SafeRelease accepts.
    SafeRelease(colour);
    SafeRelease(depth);
    SafeRelease(rtv);
    SafeRelease(dsv);
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ReleaseAll();
  device->AddRef();
  context->AddRef();
  record_ = {device, context, rtv, dsv};
  // The textures arrive with the reference from their creation, so unlike the device and context
  // they need no AddRef.
  backBuffer_ = colour;
  backDepth_ = depth;
  return true;
}

void NativeDevice::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  ReleaseAll();
}

// The caller must hold mutex_. Each pointer becomes null after its release, so a repeated call
// does nothing.
void NativeDevice::ReleaseAll() {
  SafeRelease(record_.backBuffer);
  SafeRelease(record_.backBufferDepth);
  SafeRelease(backBuffer_);
  SafeRelease(backDepth_);
  SafeRelease(record_.immediateContext);
  SafeRelease(record_.device);
}

}  // namespace Qo::GE::detail
