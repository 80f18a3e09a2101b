// Reference counting of the device's objects. Each object has two counts: the public one that
// AddRef and Release report (what the application holds) and an internal one (bindings on a
// context, views on their resource, children on their device). The object lives while either is
// above zero, so a bound object the application released stays usable until it is unbound, and
// Release still returns what the application holds.
#pragma once

#include <atomic>
#include <cstdint>

#include "d3d11.h"

namespace d3d11sw {

class Device;

class RefCounted {
 public:
  RefCounted(Device* device, bool holdsDevice);
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;
  virtual ~RefCounted();

  ULONG AddPublic();
  // Over-releasing an object whose count is already zero is ignored rather than corrupting it.
  ULONG ReleasePublic();
  void AddInternal() { ++m_internal; }
  // Inline: every binding change releases what its slot held.
  void ReleaseInternal() {
    if (--m_internal == 0) DestroyIfUnreferenced();
  }
  ULONG PublicCount() const { return m_public.load(); }

  Device* GetOwner() const { return m_device; }
  UINT64 GetId() const { return m_id; }

 protected:
  // Runs when the public count drops to zero, while an internal reference keeps the object alive.
  virtual void OnLastPublicRelease() {}
  // Runs when both counts are zero; objects owned by something else (the immediate context is
  // owned by its device) override it to stay.
  virtual void OnUnreferenced() { delete this; }

  Device* m_device;

 private:
  void DestroyIfUnreferenced();

  std::atomic<ULONG> m_public{1};
  std::atomic<ULONG> m_internal{0};
  UINT64 m_id;
  bool m_holdsDevice;
};

// The IUnknown and ID3D11DeviceChild part of every child object. QueryInterface answers the
// interfaces of InterfaceChain<Interface>, all on the object's single-inheritance chain.
template <class Interface>
class DeviceChild : public Interface, public virtual RefCounted {
 public:
  DeviceChild() : RefCounted(nullptr, false) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return AddPublic(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleasePublic(); }
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;
};

// The interfaces an object of each kind answers to in QueryInterface, root first.
template <class Interface>
struct InterfaceChain;
#define D3D11SW_CHAIN(Interface, ...)                                  \
  template <>                                                          \
  struct InterfaceChain<Interface> {                                   \
    static constexpr const IID* kIds[] = {&IID_IUnknown, __VA_ARGS__}; \
  };
D3D11SW_CHAIN(ID3D11Buffer, &IID_ID3D11DeviceChild, &IID_ID3D11Resource, &IID_ID3D11Buffer)
D3D11SW_CHAIN(ID3D11Texture1D, &IID_ID3D11DeviceChild, &IID_ID3D11Resource, &IID_ID3D11Texture1D)
D3D11SW_CHAIN(ID3D11Texture2D, &IID_ID3D11DeviceChild, &IID_ID3D11Resource, &IID_ID3D11Texture2D)
D3D11SW_CHAIN(ID3D11Texture3D, &IID_ID3D11DeviceChild, &IID_ID3D11Resource, &IID_ID3D11Texture3D)
D3D11SW_CHAIN(ID3D11ShaderResourceView, &IID_ID3D11DeviceChild, &IID_ID3D11View, &IID_ID3D11ShaderResourceView)
D3D11SW_CHAIN(ID3D11UnorderedAccessView, &IID_ID3D11DeviceChild, &IID_ID3D11View, &IID_ID3D11UnorderedAccessView)
D3D11SW_CHAIN(ID3D11RenderTargetView, &IID_ID3D11DeviceChild, &IID_ID3D11View, &IID_ID3D11RenderTargetView)
D3D11SW_CHAIN(ID3D11DepthStencilView, &IID_ID3D11DeviceChild, &IID_ID3D11View, &IID_ID3D11DepthStencilView)
D3D11SW_CHAIN(ID3D11BlendState, &IID_ID3D11DeviceChild, &IID_ID3D11BlendState)
D3D11SW_CHAIN(ID3D11DepthStencilState, &IID_ID3D11DeviceChild, &IID_ID3D11DepthStencilState)
D3D11SW_CHAIN(ID3D11RasterizerState, &IID_ID3D11DeviceChild, &IID_ID3D11RasterizerState)
D3D11SW_CHAIN(ID3D11SamplerState, &IID_ID3D11DeviceChild, &IID_ID3D11SamplerState)
D3D11SW_CHAIN(ID3D11InputLayout, &IID_ID3D11DeviceChild, &IID_ID3D11InputLayout)
D3D11SW_CHAIN(ID3D11VertexShader, &IID_ID3D11DeviceChild, &IID_ID3D11VertexShader)
D3D11SW_CHAIN(ID3D11ComputeShader, &IID_ID3D11DeviceChild, &IID_ID3D11ComputeShader)
D3D11SW_CHAIN(ID3D11PixelShader, &IID_ID3D11DeviceChild, &IID_ID3D11PixelShader)
D3D11SW_CHAIN(ID3D11Query, &IID_ID3D11DeviceChild, &IID_ID3D11Asynchronous, &IID_ID3D11Query)
D3D11SW_CHAIN(ID3D11DeviceContext, &IID_ID3D11DeviceChild, &IID_ID3D11DeviceContext)
#undef D3D11SW_CHAIN

// The device with a public reference added, for ID3D11DeviceChild::GetDevice.
void HandOutDevice(Device* device, ID3D11Device** ppDevice);

template <class Interface>
HRESULT DeviceChild<Interface>::QueryInterface(REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  for (const IID* id : InterfaceChain<Interface>::kIds) {
    if (IsEqualGUID(*id, riid)) {
      AddPublic();
      *ppvObject = static_cast<Interface*>(this);
      return S_OK;
    }
  }
  return E_NOINTERFACE;
}

template <class Interface>
void DeviceChild<Interface>::GetDevice(ID3D11Device** ppDevice) {
  HandOutDevice(m_device, ppDevice);
}

// An internal reference held by a binding or a view.
template <class T>
class InternalRef {
 public:
  InternalRef() = default;
  explicit InternalRef(T* object) : m_object(object) {
    if (m_object) m_object->AddInternal();
  }
  InternalRef(const InternalRef& other) : InternalRef(other.m_object) {}
  InternalRef& operator=(const InternalRef& other) {
    Reset(other.m_object);
    return *this;
  }
  ~InternalRef() { Reset(nullptr); }

  void Reset(T* object) {
    if (object == m_object) return;
    if (object) object->AddInternal();
    T* old = m_object;
    m_object = object;
    if (old) old->ReleaseInternal();
  }
  T* Get() const { return m_object; }
  T* operator->() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }

 private:
  T* m_object = nullptr;
};

// The interface pointer handed to a getter, with a public reference added (null stays null).
template <class Interface>
Interface* HandOut(Interface* object) {
  if (object) object->AddRef();
  return object;
}

}  // namespace d3d11sw
