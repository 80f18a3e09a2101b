/*
 * Exercises the registry that device resource managers share: a list of managers, a count of them
 * and one device, all held statically. Managers join it through InitializeDevice and leave through
 * UninitializeDevice, Uninitialize or destruction, and the static getters are read after each
 * step. As that state outlives a single manager, a test has to empty the registry before it ends,
 * or the counts expected by a later test in the same process would be off.
 */
#include "RenderTextureFixture.h"

#define PPFX_SOURCE_FILE "ResourceManageTest.cpp"

using namespace PPFX;

namespace {

// A manager that counts the calls of its own ReleaseSystemObjects.
class CountingManager : public CGPUResourceManage {
 public:
  explicit CountingManager(const char* suffix = nullptr) : CGPUResourceManage(suffix) {}
  // The base version is still called, so counting does not stop the real release.
  HRESULT ReleaseSystemObjects() override {
    ++releases;
    return CGPUResourceManage::ReleaseSystemObjects();
  }
  int releases = 0;
};

}  // namespace

TEST_F(RenderTextureTest, DebugNameTakesTheSuffixWhenOneIsGiven) {
  struct Case {
    const char* suffix;
    const char* name;
  };
  // A suffix is joined to the class name by one space. Empty and null both leave the bare class
  // name, with no trailing space.
  const Case cases[] = {
      {"CPostEffect::m_pRenderGlare", "CGPUResourceManage CPostEffect::m_pRenderGlare"},
      {"", "CGPUResourceManage"},
      {nullptr, "CGPUResourceManage"},
  };
  for (const Case& c : cases) {
    CGPUResourceManage manager(c.suffix);
    EXPECT_STREQ(manager.GetName().GetBuffer(), c.name);
    EXPECT_EQ(manager.GetRefCount(), 1);
    EXPECT_TRUE(manager.GetPermission());
    // Construction alone neither takes a device nor registers; both wait for InitializeDevice.
    EXPECT_FALSE(manager.IsRegistered());
    EXPECT_EQ(manager.GetDevice(), nullptr);
  }
}

TEST_F(RenderTextureTest, RegistryCountsManagersOfOneDeviceAndEndsWithTheLast) {
  CGPUResourceManage first("first"), second("second");
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerListSize(), 0u);
  ASSERT_EQ(first.InitializeDevice(kit), S_OK);
  ASSERT_EQ(second.InitializeDevice(kit), S_OK);
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 2);
  // The report returns the number of managers as well, so it must agree with the count above.
  EXPECT_EQ(CGPUResourceManage::ReportRegisteredManagers(0), 2);
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerListSize(), 2u);
  EXPECT_EQ(CGPUResourceManage::GetStaticGPUDevice(), kit);
  EXPECT_TRUE(first.IsRegistered());

  // The same device again, or none (the one held), registers nothing more.
  EXPECT_EQ(first.InitializeDevice(kit), S_OK);
  EXPECT_EQ(first.InitializeDevice(nullptr), S_OK);
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 2);
  // ResetDevice without a device takes the held one back and hands it over again.
  EXPECT_EQ(first.ResetDevice(nullptr), S_OK);
  EXPECT_EQ(first.GetDevice(), kit);
  // Giving the device back and taking it again cancel out: the count is still 2, not 1 or 3.
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 2);
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerListSize(), 2u);

  ASSERT_EQ(first.UninitializeDevice(), S_OK);
  EXPECT_FALSE(first.IsRegistered());
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 1);
  // The shared device stays set while one manager remains, and is cleared only when the second
  // leaves.
  EXPECT_EQ(CGPUResourceManage::GetStaticGPUDevice(), kit);
  ASSERT_EQ(second.UninitializeDevice(), S_OK);
  EXPECT_EQ(CGPUResourceManage::GetStaticGPUDevice(), nullptr);
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 0);
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerListSize(), 0u);
  EXPECT_EQ(second.GetDevice(), nullptr);
  // Nothing held: nothing to unregister.
  EXPECT_EQ(CGPUResourceManage::UnregisterStaticGPUDevice(&second), 0);
}

TEST_F(RenderTextureTest, SecondDeviceRestartsTheRegistryAndLaterUnregisteringIsSafe) {
  IGPUDevice* other = IGPUDevice::CreateDevice(nullptr, context.Get());
  ASSERT_NE(other, nullptr);
  {
    CGPUResourceManage onFirst("OnFirst"), onSecond("OnSecond"), alsoSecond("AlsoSecond");
    ASSERT_EQ(onFirst.InitializeDevice(kit), S_OK);
    Win32Testing::ClearDebugOutput();
    ASSERT_EQ(onSecond.InitializeDevice(other), S_OK);
    // The warning names the manager that arrives with the new device, not the one still holding
    // the old device.
    EXPECT_EQ(CountOutput("CGPUResourceManage::RegisterStaticGPUDevice():\n\tDiffurent device is already registered.\n"
                          "\tCGPUResourceManage OnSecond might not call UninitializeDevice().\n"),
              1u);
    // The count starts again at 1 for the newcomer instead of rising to 2, so onFirst is no longer
    // listed.
    EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 1);
    EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerListSize(), 1u);
    EXPECT_EQ(CGPUResourceManage::GetStaticGPUDevice(), other);
    ASSERT_EQ(alsoSecond.InitializeDevice(other), S_OK);

    // The first-device manager lost its registration with the restart: leaving takes nothing from
    // the managers of the second device, which keep the registry until the last of them leaves.
    Win32Testing::ClearDebugOutput();
    // The return value is the number still registered: onSecond and alsoSecond make 2, and onFirst
    // takes nothing off.
    EXPECT_EQ(CGPUResourceManage::UnregisterStaticGPUDevice(&onFirst), 2);
    onFirst.UninitializeDevice();
    EXPECT_FALSE(onFirst.IsRegistered());
    EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 2);
    EXPECT_EQ(CGPUResourceManage::GetStaticGPUDevice(), other);
    EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerListSize(), 2u);

    EXPECT_EQ(onSecond.UninitializeDevice(), S_OK);
    EXPECT_EQ(CGPUResourceManage::GetStaticGPUDevice(), other);
    EXPECT_EQ(alsoSecond.UninitializeDevice(), S_OK);
    // The output was last cleared before onFirst left, so this covers the direct unregister call
    // and all three UninitializeDevice calls.
    EXPECT_EQ(CountOutput("is not registered.\n"), 0u);
    EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 0);
    EXPECT_EQ(CGPUResourceManage::GetStaticGPUDevice(), nullptr);
    EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerListSize(), 0u);
  }
  // The block above has ended, so the managers are destroyed before the device they used is
  // released.
  other->Release();
  // The second device was the current one; the first is used on.
  EXPECT_EQ(s_pCurrentGPUDevice, nullptr);
  s_pCurrentGPUDevice = kit;
}

TEST_F(RenderTextureTest, RepeatedRegistrationIsWarnedAndListedTwice) {
  CGPUResourceManage manager("Twice");
  ASSERT_EQ(manager.InitializeDevice(kit), S_OK);
  Win32Testing::ClearDebugOutput();
  // Called directly because InitializeDevice with the device already held would register nothing.
  // The repeat is warned about but still succeeds, taking the count from 1 to 2.
  EXPECT_EQ(CGPUResourceManage::RegisterStaticGPUDevice(&manager, kit), S_OK);
  EXPECT_EQ(CountOutput("\"CGPUResourceManage Twice\" is already registered.\n"), 1u);
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 2);
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerListSize(), 2u);
  // One call removes one of the two entries and returns the 1 left, which UninitializeDevice then
  // takes.
  EXPECT_EQ(CGPUResourceManage::UnregisterStaticGPUDevice(&manager), 1);
  ASSERT_EQ(manager.UninitializeDevice(), S_OK);
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 0);
}

TEST_F(RenderTextureTest, UninitializeAndDestructionGiveTheDeviceBackAndFreeTheObjects) {
  {
    CountingManager manager;
    ASSERT_EQ(manager.InitializeDevice(kit), S_OK);
    ASSERT_EQ(manager.Uninitialize(), S_OK);
    // Uninitialize reaches the override exactly once.
    EXPECT_EQ(manager.releases, 1);
    EXPECT_EQ(manager.GetDevice(), nullptr);
    EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 0);
    // A manager can take a device again after Uninitialize. It is left registered here so that the
    // destructor has something to undo.
    ASSERT_EQ(manager.InitializeDevice(kit), S_OK);
  }
  // The destructor took the registration back.
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 0);

  // Counted managers made through the kit allocator free themselves at the last release.
  const int32_t allocations = s_iMemoryAllocationCount;
  auto* counted = PFX_NEW("test") CGPUResourceManage("Counted");
  ASSERT_NE(counted, nullptr);
  ASSERT_EQ(counted->InitializeDevice(kit), S_OK);
  EXPECT_EQ(counted->AddRef(), 2);
  EXPECT_EQ(counted->Release(), 1);
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 1);
  // The count goes 1, 2, 1, 0. The manager stays registered at 1, and the pointer must not be used
  // once 0 is returned.
  EXPECT_EQ(counted->Release(), 0);
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 0);
  // Matching the figure taken before the allocation shows that the last release gave the memory
  // back.
  EXPECT_EQ(s_iMemoryAllocationCount, allocations);
}
