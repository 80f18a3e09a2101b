/*
 * Public and internal counts together decide an object's lifetime, ending in OnUnreferenced once
 * both are zero, while its device tracks it by id until destruction.
 */
#include "Object.h"

#include "Device.h"

namespace d3d11sw {

RefCounted::RefCounted(Device* device, bool holdsDevice)
    : m_device(device), m_id(device ? device->NextObjectId() : 0), m_holdsDevice(device && holdsDevice) {
  if (m_holdsDevice) m_device->AddInternal();
  if (m_device) m_device->TrackObject(m_id, this);
}

RefCounted::~RefCounted() {
  // Untracking comes first because the release below may drop the reference that keeps m_device
  // alive.
  if (m_device) m_device->UntrackObject(m_id);
  if (m_holdsDevice) m_device->ReleaseInternal();
}

ULONG RefCounted::AddPublic() { return ++m_public; }

ULONG RefCounted::ReleasePublic() {
  ULONG current = m_public.load();
  // Decrementing from zero would wrap the unsigned count, so a surplus release just returns 0.
  if (current == 0) return 0;
  const ULONG remaining = --m_public;
  if (remaining == 0) {
    // Whatever the hook releases must not destroy the object under it.
    ++m_internal;
    OnLastPublicRelease();
    ReleaseInternal();
  }
  return remaining;
}

void RefCounted::DestroyIfUnreferenced() {
  if (m_public.load() == 0 && m_internal.load() == 0) OnUnreferenced();
}

void HandOutDevice(Device* device, ID3D11Device** ppDevice) {
  if (ppDevice == nullptr) return;
  // The caller owns this reference and must release it.
  device->AddRef();
  *ppDevice = device;
}

}  // namespace d3d11sw
