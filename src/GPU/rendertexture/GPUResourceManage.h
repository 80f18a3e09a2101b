// The base of every kit object that owns GPU resources (render textures and their pool and array,
// the texture utility, glare, depth of field, luminance), with the process-wide registry of the
// managers that hold a device. The owner hands a device over with InitializeDevice, takes it back
// with UninitializeDevice, and frees what initialisation made with ReleaseSystemObjects.
#pragma once

#include <cstdint>
#include <vector>

#include <windows.h>

#include "TinyEffect/TFXString.h"
#include "ppfxMemoryAllocator.h"

namespace PPFX {

class IGPUDevice;

// The manager protocol.
class IGPUBaseResourceManage {
 public:
  virtual HRESULT InitializeDevice(IGPUDevice* device) = 0;
  virtual HRESULT UninitializeDevice() = 0;
  virtual HRESULT Validate() = 0;
  virtual HRESULT ReleaseSystemObjects() = 0;
  virtual ~IGPUBaseResourceManage() = default;
};

// Adds a reference count (1 at construction) to a polymorphic base. Objects counted this way are
// made with PFX_NEW: the last Release destroys the object and gives its block back through the kit
// allocator, so an object that lives elsewhere (a member, the stack) must never be released to 0.
template <class Base>
class CInheritanceTypedReferenceManager : public Base {
 public:
  int32_t AddRef() { return ++m_iRefCount; }
  int32_t Release() {
    const int32_t count = --m_iRefCount;
    if (count == 0) PfxDelete(static_cast<Base*>(this));
    return count;
  }
  int32_t GetRefCount() const { return m_iRefCount; }

 protected:
  CInheritanceTypedReferenceManager() = default;
  CInheritanceTypedReferenceManager(const CInheritanceTypedReferenceManager&) = delete;
  CInheritanceTypedReferenceManager& operator=(const CInheritanceTypedReferenceManager&) = delete;
  ~CInheritanceTypedReferenceManager() override = default;

  int32_t m_iRefCount = 1;
};

// One flag, set at construction. The render-texture pool uses it as the shareable mark.
class CPermission {
 public:
  bool GetPermission() const { return m_bPermission != 0; }
  void SetPermission(bool permission) { m_bPermission = permission ? 1 : 0; }

 protected:
  uint8_t m_bPermission = 1;
};

class CGPUBaseResourceManage {};

class CGPUResourceManage : public CGPUBaseResourceManage,
                           public CInheritanceTypedReferenceManager<IGPUBaseResourceManage>,
                           public CPermission {
 public:
  // Debug name "CGPUResourceManage", with a blank and the suffix when one is given.
  explicit CGPUResourceManage(const char* suffix = nullptr);
  // Gives the device back and frees the objects, both in the base versions: a derived manager's
  // destructor runs Uninitialize itself while its own overrides are still in place.
  ~CGPUResourceManage() override;

  // Stores the device (null: the one held) and registers the manager; a device already held does
  // nothing.
  HRESULT InitializeDevice(IGPUDevice* device) override;
  HRESULT UninitializeDevice() override;
  HRESULT Validate() override { return S_OK; }
  HRESULT ReleaseSystemObjects() override { return S_OK; }

  // UninitializeDevice, then InitializeDevice with the given device or, for null, the one held.
  HRESULT ResetDevice(IGPUDevice* device);
  // UninitializeDevice when a device is held, then ReleaseSystemObjects; the first failure.
  HRESULT Uninitialize();

  IGPUDevice* GetDevice() const { return m_pGPUDevice; }
  const TFXString& GetName() const { return m_strName; }
  bool IsRegistered() const { return m_bRegistered != 0; }

  // The registry only warns: a second device starts it again, a repeated registration is counted
  // and listed twice, and a manager that is not listed is reported but still counted down. A
  // manager of a device the registry no longer holds leaves without counting down. A manager
  // registered with a device other than the one it holds is refused (E_INVALIDARG, nothing
  // counted): nothing would ever take that registration back.
  static HRESULT RegisterStaticGPUDevice(CGPUResourceManage* manager, IGPUDevice* device);
  // The count left, or 0 for a manager without a device.
  static int32_t UnregisterStaticGPUDevice(CGPUResourceManage* manager);
  static int32_t GetRegisteredManagerCount() { return s_iRegisteredManagerCount; }
  static int32_t ReportRegisteredManagers(int32_t level);
  static IGPUDevice* GetStaticGPUDevice() { return s_pStaticGPUDevice; }
  static uint32_t GetRegisteredManagerListSize();

 protected:
  // Replaces the debug name: the base name, with a blank and the suffix when one is given.
  void SetName(const char* baseName, const char* suffix);

  TFXString m_strName;
  IGPUDevice* m_pGPUDevice = nullptr;  // not counted: the device outlives its managers
  uint8_t m_bRegistered = 0;

 private:
  using ManagerList = std::vector<CGPUResourceManage*>;

  // Starts an empty registry on the device, freeing the list of one that was running.
  static void StartRegistry(IGPUDevice* device);
  // Safe to repeat: the list pointer is cleared once the list is freed.
  static void EndRegistry();

  static IGPUDevice* s_pStaticGPUDevice;
  static int32_t s_iRegisteredManagerCount;
  static ManagerList* s_pRegisteredManagerList;
};

}  // namespace PPFX
