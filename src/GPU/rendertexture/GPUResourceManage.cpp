#include "GPUResourceManage.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUResourceManage.cpp"

namespace PPFX {

IGPUDevice* CGPUResourceManage::s_pStaticGPUDevice = nullptr;
int32_t CGPUResourceManage::s_iRegisteredManagerCount = 0;
CGPUResourceManage::ManagerList* CGPUResourceManage::s_pRegisteredManagerList = nullptr;

CGPUResourceManage::CGPUResourceManage(const char* suffix) { SetName("CGPUResourceManage", suffix); }

CGPUResourceManage::~CGPUResourceManage() {
  if (m_pGPUDevice != nullptr) CGPUResourceManage::UninitializeDevice();
  CGPUResourceManage::ReleaseSystemObjects();
}

void CGPUResourceManage::SetName(const char* baseName, const char* suffix) {
  m_strName = baseName;
  if (suffix != nullptr && suffix[0] != '\0') {
    m_strName += ' ';
    m_strName += suffix;
  }
}

HRESULT CGPUResourceManage::InitializeDevice(IGPUDevice* device) {
  // Null means the device held, which is already registered: registering it again would count
  // this manager twice and keep the registry from ever ending.
  if (device == nullptr) device = m_pGPUDevice;
  if (device == m_pGPUDevice) return S_OK;
  m_pGPUDevice = device;
  return RegisterStaticGPUDevice(this, device);
}

HRESULT CGPUResourceManage::UninitializeDevice() {
  if (m_pGPUDevice != nullptr) {
    UnregisterStaticGPUDevice(this);
    m_pGPUDevice = nullptr;
  }
  return S_OK;
}

HRESULT CGPUResourceManage::ResetDevice(IGPUDevice* device) {
  if (device == nullptr) device = m_pGPUDevice;
  UninitializeDevice();
  const HRESULT hr = InitializeDevice(device);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CGPUResourceManage::Uninitialize() {
  if (m_pGPUDevice != nullptr) {
    const HRESULT hr = UninitializeDevice();
    if (FAILED(hr)) return hr;
  }
  const HRESULT hr = ReleaseSystemObjects();
  return FAILED(hr) ? hr : S_OK;
}

void CGPUResourceManage::StartRegistry(IGPUDevice* device) {
  EndRegistry();
  s_pStaticGPUDevice = device;
  void* block = s_pMemoryAllocator->Allocate(sizeof(ManagerList), PPFX_SOURCE_FILE, __LINE__,
                                             "CGPUResourceManage::s_pRegisteredManagerList");
  // Without a list the registry still counts; only the listing and its warnings are lost.
  if (block != nullptr) s_pRegisteredManagerList = new (block) ManagerList();
}

void CGPUResourceManage::EndRegistry() {
  s_pStaticGPUDevice = nullptr;
  s_iRegisteredManagerCount = 0;
  if (s_pRegisteredManagerList != nullptr) {
    s_pRegisteredManagerList->~ManagerList();
    s_pMemoryAllocator->Free(s_pRegisteredManagerList);
    s_pRegisteredManagerList = nullptr;
  }
}

HRESULT CGPUResourceManage::RegisterStaticGPUDevice(CGPUResourceManage* manager, IGPUDevice* device) {
  if (device == nullptr || manager == nullptr) return S_OK;
  // Only the device the manager holds is ever taken back (UninitializeDevice unregisters what the
  // manager holds): a registration for any other would be counted for good, and the registry
  // would keep the device after it is gone.
  if (manager->m_pGPUDevice != device) {
    PPFX_WARNING("\"%s\" does not hold the device it is registered with.\n", manager->m_strName.GetBuffer());
    return E_INVALIDARG;
  }
  if (s_pStaticGPUDevice == nullptr) {
    StartRegistry(device);
  } else if (s_pStaticGPUDevice != device) {
    char message[1024];
    std::snprintf(message, sizeof(message), "%s%s\t%s%s", "CGPUResourceManage::RegisterStaticGPUDevice():\n",
                  "\tDiffurent device is already registered.\n", manager->m_strName.GetBuffer(),
                  " might not call UninitializeDevice().\n");
    PPFX_WARNING("%s", message);
    StartRegistry(device);
  }
  ++s_iRegisteredManagerCount;
  if (s_pRegisteredManagerList != nullptr) {
    ManagerList& list = *s_pRegisteredManagerList;
    if (std::find(list.begin(), list.end(), manager) != list.end()) {
      PPFX_WARNING("\"%s\" is already registered.\n", manager->m_strName.GetBuffer());
    }
    try {
      list.push_back(manager);
    } catch (const std::bad_alloc&) {
      // The count stands; the manager is simply not listed.
    }
  }
  manager->m_bRegistered = 1;
  return S_OK;
}

int32_t CGPUResourceManage::UnregisterStaticGPUDevice(CGPUResourceManage* manager) {
  if (manager == nullptr || manager->m_pGPUDevice == nullptr) return 0;
  // A manager of a device the registry no longer holds lost its registration when another device
  // restarted the registry: counting it down would take the count of the managers that hold the
  // current device, and end the registry while they still use it.
  if (manager->m_pGPUDevice != s_pStaticGPUDevice) {
    manager->m_bRegistered = 0;
    return s_iRegisteredManagerCount;
  }
  --s_iRegisteredManagerCount;
  bool listed = false;
  if (s_pRegisteredManagerList != nullptr) {
    ManagerList& list = *s_pRegisteredManagerList;
    const auto found = std::find(list.begin(), list.end(), manager);
    if (found != list.end()) {
      list.erase(found);
      listed = true;
    }
  }
  if (!listed) PPFX_WARNING("WORN: \"%s\" is not registered.\n", manager->m_strName.GetBuffer());
  manager->m_bRegistered = 0;
  if (s_iRegisteredManagerCount <= 0) EndRegistry();
  return s_iRegisteredManagerCount;
}

int32_t CGPUResourceManage::ReportRegisteredManagers(int32_t /*level*/) { return s_iRegisteredManagerCount; }

uint32_t CGPUResourceManage::GetRegisteredManagerListSize() {
  return s_pRegisteredManagerList != nullptr ? static_cast<uint32_t>(s_pRegisteredManagerList->size()) : 0;
}

}  // namespace PPFX
