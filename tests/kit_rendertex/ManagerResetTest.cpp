#include "RenderTextureFixture.h"

#define PPFX_SOURCE_FILE "ManagerResetTest.cpp"

using namespace PPFX;

namespace {

// Resetting onto another device gives the old one back before taking the new one, so the registry
// ends with the old device and starts cleanly on the new one: no warning about a second device, one
// registration, and the registry empty again once the manager leaves.
TEST_F(RenderTextureTest, ResetDeviceLeavesTheOldDeviceBeforeTakingTheNewOne) {
  IGPUDevice* other = IGPUDevice::CreateDevice(nullptr, context.Get());
  ASSERT_NE(other, nullptr);
  {
    CGPUResourceManage manager("Moving");
    ASSERT_EQ(manager.InitializeDevice(kit), S_OK);
    Win32Testing::ClearDebugOutput();
    EXPECT_EQ(manager.ResetDevice(other), S_OK);
    EXPECT_EQ(CountOutput("Diffurent device"), 0u);
    EXPECT_EQ(CountOutput("is not registered"), 0u);
    EXPECT_EQ(manager.GetDevice(), other);
    EXPECT_TRUE(manager.IsRegistered());
    EXPECT_EQ(CGPUResourceManage::GetStaticGPUDevice(), other);
    EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 1);
    EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerListSize(), 1u);

    // Without a device Uninitialize only frees; with one it also leaves the registry.
    EXPECT_EQ(manager.Uninitialize(), S_OK);
    EXPECT_EQ(manager.GetDevice(), nullptr);
    EXPECT_EQ(CGPUResourceManage::GetStaticGPUDevice(), nullptr);
    EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 0);
    EXPECT_EQ(manager.Uninitialize(), S_OK);
    EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 0);
  }
  other->Release();
  // Creating the second device made it the current one; the fixture's device is used on.
  s_pCurrentGPUDevice = kit;
}

}  // namespace
