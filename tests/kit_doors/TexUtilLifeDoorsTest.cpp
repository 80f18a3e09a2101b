// The texture utility's life members under the door oracles: each step (made twice, given back and
// made again with a refused allocation between, a lost device, its device objects let go of, the
// pool's and the device's states reset) leaves a utility whose queries tell the truth and which draws
// a known picture, or one without a device that refuses every draw and map; and nothing it let go
// of is still held (the kit's blocks and the device memory come back to what they were).
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "GPUInterfaceBuffer.h"
#include "GPUInterfaceEffect.h"
#include "GPURenderTexturePool.h"
#include "RefusingAllocator.h"
#include "../kit_texutil/TexUtilFixture.h"

namespace texutil_life_doors_test {

using PPFX::CTextureUtil;

namespace {

struct TexUtilLifeDoorOracles : TexUtilTest {
  void TearDown() override {
    if (util != nullptr) {
      kit->SetIndexBuffer(nullptr, 0);
      util->~CTextureUtil();
      PPFX::s_pMemoryAllocator->Free(util);
      util = nullptr;
    }
    TexUtilTest::TearDown();
  }

  // A utility of its own (not the shared one), so that its blocks are all this test's.
  void Make() {
    void* block = PPFX::s_pMemoryAllocator->Allocate(sizeof(CTextureUtil), __FILE__, __LINE__, "life doors");
    ASSERT_NE(block, nullptr);
    util = new (block) CTextureUtil("life doors");
  }

  std::vector<uint32_t> Clear() {
    const float black[4] = {0, 0, 0, 0};
    context->ClearRenderTargetView(backBufferView.Get(), black);
    ID3D11RenderTargetView* views[] = {backBufferView.Get()};
    context->OMSetRenderTargets(1, views, nullptr);
    return ReadTexels(backBufferTexture.Get());
  }

  // The one-tap copy of the utility's grey texture over the whole back buffer: 0x7F in every byte.
  void Serves(const std::string& after) {
    SCOPED_TRACE(after);
    ASSERT_EQ(util->GetDevice(), kit);
    EXPECT_EQ(util->Validate(), S_OK);
    ASSERT_NE(util->m_shaderSet.m_pEffect, nullptr);
    uint32_t techniques = 0;
    for (uint32_t key = 0; key < 256; ++key) techniques += util->GetTechniqueCount(key);
    PPFX::GPUEffectDesc desc{};
    util->m_shaderSet.m_pEffect->GetDesc(&desc);
    EXPECT_EQ(techniques, desc.uiTechniques);
    ASSERT_NE(util->m_pGPUTextureGray, nullptr);
    Clear();
    const PPFX::GPUViewport viewport{0, 0, kWidth, kHeight, 0.0f, 1.0f};
    ASSERT_EQ(kit->SetViewport(&viewport), S_OK);
    PPFX::IGPUEffect* effect = util->m_shaderSet.m_pEffect;
    ASSERT_EQ(effect->SetTechnique(util->m_shaderSet.tech_MadT1_Sn[1][0]), S_OK);
    effect->SetTexture(util->m_shaderSet.m_ahsamp2D_Texture[0], util->m_pGPUTextureGray);
    const float white[4] = {1, 1, 1, 1}, zero[4] = {0, 0, 0, 0};
    effect->SetVectorArray(util->GetParameterHandle("afRGBA_Modulate"), white, 1);
    ASSERT_GE(util->UploadTexCoordOffsets(1, zero, 1, 16), 0);
    ASSERT_GE(util->DrawRect2D_Tex2D1(0, 0, kWidth, kHeight, 0, 0, 1, 1, 0), 0);
    for (uint32_t texel : ReadTexels(backBufferTexture.Get())) ASSERT_EQ(texel, 0x7F7F7F7Fu);
    // The ring hands out a place that fits and gives it back.
    uint32_t offset = 0;
    void* mapped = util->MapRingVertexBuffer(48, &offset, nullptr);
    ASSERT_NE(mapped, nullptr);
    EXPECT_LE(offset + 48, util->m_pRingVertexBuffer->GetBufferSize());
    EXPECT_EQ(util->UnmapRingVertexBuffer(), S_OK);
  }

  // Without a device every draw, map and state call refuses and draws nothing.
  void Refuses(const std::string& after) {
    SCOPED_TRACE(after);
    EXPECT_EQ(util->GetDevice(), nullptr);
    const std::vector<uint32_t> before = Clear();
    EXPECT_LT(util->DrawRect2D_Tex2D1(0, 0, kWidth, kHeight, 0, 0, 1, 1, 0), 0);
    EXPECT_LT(util->DrawRectFrame(0, 0, kWidth, kHeight, 4, 2, 8, 4, 0, 0, 1, 1, 0), 0);
    EXPECT_EQ(ReadTexels(backBufferTexture.Get()), before);
    bool wrapped = false;
    EXPECT_EQ(util->MapRingVertexBuffer(48, nullptr, &wrapped), nullptr);
    EXPECT_EQ(util->MapRingIndexBuffer(8, nullptr, &wrapped), nullptr);
    EXPECT_LT(util->UnmapRingVertexBuffer(), 0);
    EXPECT_LT(util->UnmapRingIndexBuffer(), 0);
    EXPECT_LT(util->ResetDeviceStates(), 0);
    EXPECT_LT(util->SetDefaultStates(1, 0, 3), 0);
    util->ReleasePassTextures(0, 16);  // nothing to let go of, nothing to crash on
  }

  CTextureUtil* util = nullptr;
};

// Each life step, then what the utility must be: serving on the kit device or refusing without one.
TEST_F(TexUtilLifeDoorOracles, EveryLifeStepLeavesAUtilityThatServesOrRefuses) {
  const int32_t blocksBefore = PPFX::s_iMemoryAllocationCount;
  const uint32_t bytesBefore = kit->GetGPUAllocatedMemorySizeInBytes();
  ASSERT_NO_FATAL_FAILURE(Make());
  const int32_t blocksMade = PPFX::s_iMemoryAllocationCount;
  Refuses("made, without a device");
  EXPECT_EQ(util->GetTechniqueNames(0), nullptr) << "no effect, no listing";
  EXPECT_EQ(util->GetTechniqueCount(0), 0u);

  struct Step {
    const char* what;
    std::function<void()> run;
    bool serves;
  };
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  const std::vector<Step> steps = {
      {"initialised", [&] { ASSERT_EQ(util->InitializeDevice(kit), S_OK); }, true},
      {"initialised twice", [&] { ASSERT_EQ(util->InitializeDevice(kit), S_OK); }, true},
      {"the pool initialised again, checked and not",
       [&] {
         ASSERT_EQ(util->InitializeDeviceSharedTexturePoolWithCheck(false), S_OK);
         ASSERT_EQ(util->InitializeDeviceSharedTexturePool(), S_OK);
         EXPECT_EQ(util->GetTexturePool()->GetDevice(), kit);
       },
       true},
      {"the pool cleared, twice",
       [&] {
         EXPECT_EQ(util->ClearSharedTexturePool(grey), S_OK);
         EXPECT_EQ(util->ClearTexturePool(nullptr), S_OK);
       },
       true},
      {"the device's states reset and restored",
       [&] {
         EXPECT_EQ(util->ResetDeviceStates(), S_OK);
         EXPECT_EQ(util->SetDefaultStates(0, 0, 0), S_OK);
         EXPECT_EQ(util->SetDefaultStates(UINT32_MAX, UINT32_MAX, UINT32_MAX), S_OK);
         EXPECT_EQ(util->RestoreStates(), S_OK);
         util->ReleasePassTextures(0, UINT32_MAX);
         util->ReleasePassTextures(UINT32_MAX, UINT32_MAX);
         EXPECT_EQ(util->ResetVignetteByOpticsFlag(), S_OK);
         EXPECT_FALSE(util->m_bVignetteByOptics);
       },
       true},
      {"uninitialised", [&] { ASSERT_EQ(util->UninitializeDevice(), S_OK); }, false},
      {"uninitialised twice", [&] { ASSERT_EQ(util->UninitializeDevice(), S_OK); }, false},
      {"initialised again", [&] { ASSERT_EQ(util->InitializeDevice(kit), S_OK); }, true},
      {"the device lost", [&] { ASSERT_EQ(util->ReleaseDeviceResources(kit), S_OK); }, false},
      {"reset after the loss", [&] { ASSERT_EQ(util->InitializeDevice(kit), S_OK); }, true},
      {"its device objects let go of, then made again",
       [&] {
         ASSERT_EQ(util->ClearDeviceObjectPointers(), S_OK);
         EXPECT_EQ(util->m_pRingVertexBuffer, nullptr);
         EXPECT_EQ(util->MapRingVertexBuffer(48, nullptr, nullptr), nullptr);
         EXPECT_LT(util->DrawRect2D_Tex2D1(0, 0, kWidth, kHeight, 0, 0, 1, 1, 0), 0);
         ASSERT_EQ(util->InitializeDevice(kit), S_OK);
       },
       true},
      {"lost, its device objects let go of, then reset",
       [&] {
         ASSERT_EQ(util->ReleaseDeviceResources(kit), S_OK);
         ASSERT_EQ(util->ClearDeviceObjectPointers(), S_OK);
         EXPECT_EQ(util->m_pReleasedDevice, nullptr);
         EXPECT_EQ(util->m_shaderSet.m_pEffect, nullptr) << "the effect kept for the lost device went with it";
         ASSERT_EQ(util->InitializeDevice(kit), S_OK);
       },
       true},
  };
  for (const Step& step : steps) {
    ASSERT_NO_FATAL_FAILURE(step.run()) << step.what;
    if (step.serves) {
      ASSERT_NO_FATAL_FAILURE(Serves(step.what));
    } else {
      ASSERT_NO_FATAL_FAILURE(Refuses(step.what));
    }
  }
  ASSERT_EQ(util->UninitializeDevice(), S_OK);
  kit->SetIndexBuffer(nullptr, 0);  // the device's own hold on the last index buffer drawn with
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), bytesBefore) << "a device object outlived the utility's device";
  EXPECT_EQ(PPFX::s_iMemoryAllocationCount, blocksMade) << "a block outlived the utility's device";

  // The system objects released while the device is held: the device objects go with them (none
  // is left without owner), draws refuse, and a new device initialisation says what is missing.
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  ASSERT_NO_FATAL_FAILURE(Serves("initialised before the system objects are released"));
  EXPECT_EQ(util->ReleaseSystemObjects(), S_OK);
  EXPECT_EQ(util->m_pTextureMeasurement, nullptr);
  const std::vector<uint32_t> cleared = Clear();
  EXPECT_LT(util->DrawRect2D_Tex2D1(0, 0, kWidth, kHeight, 0, 0, 1, 1, 0), 0);
  EXPECT_EQ(ReadTexels(backBufferTexture.Get()), cleared);
  EXPECT_EQ(util->MapRingVertexBuffer(48, nullptr, nullptr), nullptr);
  EXPECT_EQ(util->InitializeDevice(kit), E_OUTOFMEMORY) << "no measurement target to make";
  ASSERT_EQ(util->UninitializeDevice(), S_OK);
  kit->SetIndexBuffer(nullptr, 0);
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), bytesBefore);
  util->~CTextureUtil();
  PPFX::s_pMemoryAllocator->Free(util);
  util = nullptr;
  EXPECT_EQ(PPFX::s_iMemoryAllocationCount, blocksBefore);
}

// Letting go of the device objects releases them: with the device still held, and after a lost
// device whose kept effect would otherwise be left without owner.
TEST_F(TexUtilLifeDoorOracles, DeviceObjectsLetGoOfAreReleasedNotForgotten) {
  ASSERT_NO_FATAL_FAILURE(Make());
  const int32_t blocksMade = PPFX::s_iMemoryAllocationCount;
  const uint32_t bytesBefore = kit->GetGPUAllocatedMemorySizeInBytes();
  for (const bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "after a lost device" : "with the device held");
    ASSERT_EQ(util->InitializeDevice(kit), S_OK);
    if (lost) {
      ASSERT_EQ(util->ReleaseDeviceResources(kit), S_OK);
    }
    ASSERT_EQ(util->ClearDeviceObjectPointers(), S_OK);
    ASSERT_EQ(util->ClearDeviceObjectPointers(), S_OK);
    ASSERT_EQ(util->UninitializeDevice(), S_OK);
    kit->SetIndexBuffer(nullptr, 0);
    EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), bytesBefore);
    EXPECT_EQ(PPFX::s_iMemoryAllocationCount, blocksMade);
  }
}

// A utility made while the kit has no blocks to give says so when it is given a device, refuses
// what needs its pool, and goes without leaving anything behind; one whose device objects cannot
// all be made says so and is made whole by a later attempt.
TEST_F(TexUtilLifeDoorOracles, RefusedAllocationsAreReportedAndLeaveNothingBehind) {
  testalloc::RefusingAllocator allocator;
  ASSERT_NO_FATAL_FAILURE(ReopenKit(&allocator));
  const int32_t blocksBefore = PPFX::s_iMemoryAllocationCount;
  for (int allowed : {0, 1, 2, 3, 4, 6}) {
    SCOPED_TRACE(allowed);
    void* block = PPFX::s_pMemoryAllocator->Allocate(sizeof(CTextureUtil), __FILE__, __LINE__, "life doors");
    ASSERT_NE(block, nullptr);
    allocator.allowed = allowed;
    util = new (block) CTextureUtil("short of memory");
    allocator.allowed = -1;
    const HRESULT hr = util->InitializeDevice(kit);
    if (util->GetTexturePool() == nullptr) {
      EXPECT_EQ(hr, E_OUTOFMEMORY);
      EXPECT_EQ(util->ClearSharedTexturePool(nullptr), E_OUTOFMEMORY);
      EXPECT_EQ(util->InitializeDeviceSharedTexturePool(), E_OUTOFMEMORY);
    } else if (util->m_pTextureMeasurement == nullptr) {
      EXPECT_EQ(hr, E_OUTOFMEMORY);
    }
    EXPECT_EQ(util->UninitializeDevice(), S_OK);
    util->~CTextureUtil();
    PPFX::s_pMemoryAllocator->Free(util);
    util = nullptr;
    EXPECT_EQ(PPFX::s_iMemoryAllocationCount, blocksBefore);
  }
  // Given back, then refused the blocks of a new initialisation at several points: each attempt
  // says so, and one with memory serves again.
  ASSERT_NO_FATAL_FAILURE(Make());
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  ASSERT_EQ(util->UninitializeDevice(), S_OK);
  for (int allowed : {0, 3, 12}) {
    allocator.allowed = allowed;
    EXPECT_LT(util->InitializeDevice(kit), 0) << allowed << " blocks";
    allocator.allowed = -1;
    ASSERT_EQ(util->UninitializeDevice(), S_OK);
    ASSERT_NO_FATAL_FAILURE(Refuses("uninitialised after a refused allocation"));
  }
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  ASSERT_NO_FATAL_FAILURE(Serves("made again after refused allocations"));
  ASSERT_EQ(util->UninitializeDevice(), S_OK);
  kit->SetIndexBuffer(nullptr, 0);
  util->~CTextureUtil();
  PPFX::s_pMemoryAllocator->Free(util);
  util = nullptr;
  EXPECT_EQ(PPFX::s_iMemoryAllocationCount, blocksBefore);
  kit->Release();
  kit = nullptr;
  ASSERT_EQ(SetMemoryAllocator(nullptr), S_OK);
  kit = PPFX::IGPUDevice::CreateDevice(nullptr, context.Get());
  ASSERT_NE(kit, nullptr);
}

}  // namespace

}  // namespace texutil_life_doors_test
