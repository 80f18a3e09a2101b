/*
 * Checks how the render-texture pool shares, counts and gives back textures, with and without a
 * device. An allocation answers how many textures it had to make, and a release how many left the
 * pool, so an answer of 0 to either can still have moved a reference. A texture the pool made
 * counts only its holders, while one added from outside carries a reference of the pool's own. The
 * fixture expects an empty manager registry at the end of a test, so pools and textures must be
 * gone or off the device by then.
 */
#include "RenderTextureFixture.h"

#define PPFX_SOURCE_FILE "RenderTexturePoolTest.cpp"

using namespace PPFX;

namespace {

// Takes eight bytes a texel, while AllTexels compares 4-byte texels, so the test that reads
// colours back asks for R8G8B8A8 instead.
constexpr DXGI_FORMAT kFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;

}  // namespace

TEST_F(RenderTextureTest, ShareableRequestsShareOneTexture) {
  CRenderTexturePool pool("Pool");
  ASSERT_EQ(pool.InitializeDevice(kit), S_OK);
  CRenderTexture* first = nullptr;
  CRenderTexture* second = nullptr;
  EXPECT_EQ(pool.AllocateTexture(&first, 512, 512, kFormat, true, 0x10, 0xFF), 1);
  // Flags are compared under the mask only: 0x110 & 0xFF is 0x10, the same as the first request,
  // so nothing is made and the answer is 0.
  EXPECT_EQ(pool.AllocateTexture(&second, 512, 512, kFormat, true, 0x110, 0xFF), 0);  // 0x100 is outside the mask
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(second, first);
  EXPECT_EQ(first->GetRefCount(), 2);
  EXPECT_STREQ(first->GetName().GetBuffer(), "CRenderTexture 0");
  EXPECT_NE(first->GetTexture(), nullptr);  // made on the pool's device
  EXPECT_EQ(first->GetTexture()->GetSamplerStateMode(), 8);

  // Differences inside the mask, in size or in format make new textures.
  CRenderTexture* other[3] = {};
  // Here 0x14 & 0xFF stays 0x14, which differs from 0x10 inside the mask.
  EXPECT_EQ(pool.AllocateTexture(&other[0], 512, 512, kFormat, true, 0x14, 0xFF), 1);
  EXPECT_EQ(pool.AllocateTexture(&other[1], 256, 512, kFormat, true, 0x10, 0xFF), 1);
  EXPECT_EQ(pool.AllocateTexture(&other[2], 512, 512, DXGI_FORMAT_R8G8B8A8_UNORM, true, 0x10, 0xFF), 1);
  for (CRenderTexture* texture : other) EXPECT_NE(texture, first);
  EXPECT_EQ(pool.GetTextureCount(), 4u);

  // One release takes one reference; the texture stays until its last holder lets go.
  EXPECT_EQ(pool.ReleaseTexture(first), 0);
  EXPECT_EQ(first->GetRefCount(), 1);
  EXPECT_TRUE(pool.Contains(first));
  EXPECT_EQ(pool.ReleaseTextures(3, other), 3);
  EXPECT_EQ(pool.ReleaseTexture(second), 1);
  EXPECT_EQ(pool.GetTextureCount(), 0u);
  // The registration left is the pool's own; the textures took theirs back when they were
  // destroyed.
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 1);
}

TEST_F(RenderTextureTest, PrivateTexturesAreNeverShared) {
  CRenderTexturePool pool;
  CRenderTexture* owned = nullptr;
  CRenderTexture* next = nullptr;
  EXPECT_EQ(pool.AllocateTexture(&owned, 64, 64, kFormat, false, 0, 0), 1);
  EXPECT_FALSE(owned->GetPermission());
  // Same size, format and flags as the private texture, yet a shareable request must pass it over.
  // The private request below must likewise not take the shareable one.
  EXPECT_EQ(pool.AllocateTexture(&next, 64, 64, kFormat, true, 0, 0), 1);
  EXPECT_NE(next, owned);
  CRenderTexture* again = nullptr;
  EXPECT_EQ(pool.AllocateTexture(&again, 64, 64, kFormat, false, 0, 0), 1);
  EXPECT_NE(again, owned);
  EXPECT_NE(again, next);
  CRenderTexture* all[] = {owned, next, again};
  EXPECT_EQ(pool.ReleaseTextures(3, all), 3);
}

TEST_F(RenderTextureTest, SeveralAtOnceShareWhatMatchesAndNameTheNewByIndex) {
  CRenderTexturePool pool;
  ASSERT_EQ(pool.InitializeDevice(kit), S_OK);
  CRenderTexture* existing = nullptr;
  ASSERT_EQ(pool.AllocateTexture(&existing, 32, 32, kFormat, true, 0, 0), 1);
  Win32Testing::ClearDebugOutput();
  // Messages are switched on for this one call, after the output was cleared, so the summary line
  // can be counted exactly once.
  s_uiMessageInfo = 1;
  CRenderTexture* out[3] = {};
  // One request hands out a matching texture only once: the existing one fills the first entry,
  // and the other two are made although they match it as well.
  EXPECT_EQ(pool.AllocateTextures(3, out, 32, 32, kFormat, true, 0, 0), 2);
  s_uiMessageInfo = 0;
  EXPECT_EQ(CountOutput("CRenderTexturePool::AllocateTextures(): Shared: 1, Generated: 2 CRenderTexturePool\n"), 1u);
  EXPECT_EQ(out[0], existing);
  EXPECT_STREQ(out[1]->GetName().GetBuffer(), "CRenderTexture 1");
  EXPECT_STREQ(out[2]->GetName().GetBuffer(), "CRenderTexture 2");
  EXPECT_EQ(existing->GetRefCount(), 2);

  // A request for no texture, or into nowhere, takes nothing.
  EXPECT_EQ(pool.AllocateTextures(0, out, 32, 32, kFormat, true, 0, 0), 0);
  EXPECT_EQ(pool.AllocateTextures(2, nullptr, 32, 32, kFormat, true, 0, 0), E_INVALIDARG);
  EXPECT_EQ(pool.ReleaseTextures(0, out), 0);
  EXPECT_EQ(pool.ReleaseTextures(3, nullptr), 0);
  EXPECT_EQ(existing->GetRefCount(), 2);
  // The same texture twice in one release takes two references.
  CRenderTexture* twice[] = {existing, nullptr, existing};
  // The count goes from 2 to 1 to 0 and the null between is skipped; the answer is 1 because a
  // single texture left the pool.
  EXPECT_EQ(pool.ReleaseTextures(3, twice), 1);
  // Starts at the second entry, since the first was the existing texture and is already gone.
  EXPECT_EQ(pool.ReleaseTextures(2, out + 1), 2);
  EXPECT_EQ(pool.GetTextureCount(), 0u);
}

TEST_F(RenderTextureTest, PoolPassesItsDeviceToTheTexturesItMade) {
  // Declared before the pool so that it is destroyed after it: the pool holds a reference to this
  // stack object and must never outlive it.
  CRenderTexture outside("Outside");
  CRenderTexturePool pool;
  CRenderTexture* owned = nullptr;
  ASSERT_EQ(pool.AllocateTexture(&owned, 16, 8, DXGI_FORMAT_R8G8B8A8_UNORM, true, 0, 0), 1);
  EXPECT_EQ(owned->GetTexture(), nullptr);
  ASSERT_EQ(outside.Initialize(Desc(16, 8)), S_OK);
  EXPECT_EQ(pool.AddTexture(nullptr, true), E_INVALIDARG);
  ASSERT_EQ(pool.AddTexture(&outside, true), S_OK);
  EXPECT_EQ(outside.GetRefCount(), 2);
  // A texture the pool already holds is refused, whether it was added or made there, so the count
  // stays at 2.
  EXPECT_EQ(pool.AddTexture(&outside, false), E_INVALIDARG);
  EXPECT_EQ(pool.AddTexture(owned, false), E_INVALIDARG);
  EXPECT_EQ(pool.GetTextureCount(), 2u);

  ASSERT_EQ(pool.InitializeDevice(kit), S_OK);
  EXPECT_NE(owned->GetTexture(), nullptr);
  EXPECT_EQ(outside.GetDevice(), nullptr);
  // The pool and the texture it made; the outside one was not given the device.
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 2);

  // The outside texture came in at the front: a shareable match finds it first.
  CRenderTexture* shared = nullptr;
  EXPECT_EQ(pool.AllocateTexture(&shared, 16, 8, DXGI_FORMAT_R8G8B8A8_UNORM, true, 0, 0), 0);
  EXPECT_EQ(shared, &outside);
  EXPECT_EQ(pool.ReleaseTexture(shared), 0);

  const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  // The outside texture stands at the front and fails first, yet the owned one behind it is still
  // cleared, as the red texels below show.
  EXPECT_EQ(pool.ClearTextures(red), E_ABORT);  // the outside texture has no device
  EXPECT_TRUE(AllTexels(owned->GetLevelSurface(0), Rgba8(255, 0, 0, 255)));
  ASSERT_EQ(outside.InitializeDevice(kit), S_OK);
  EXPECT_EQ(pool.ClearTextures(nullptr), S_OK);
  EXPECT_TRUE(AllTexels(outside.GetLevelSurface(0), 0));
  EXPECT_TRUE(AllTexels(owned->GetLevelSurface(0), 0));

  // Leaving the device takes the owned texture's resources only.
  ASSERT_EQ(pool.UninitializeDevice(), S_OK);
  EXPECT_EQ(owned->GetTexture(), nullptr);
  EXPECT_NE(outside.GetTexture(), nullptr);
  // Gives up the pool's reference to the outside texture, from 2 to 1, but destroys the owned one,
  // so that pointer is not used again.
  ASSERT_EQ(pool.ReleaseSystemObjects(), S_OK);
  EXPECT_EQ(outside.GetRefCount(), 1);
  EXPECT_EQ(pool.GetTextureCount(), 0u);
}

TEST_F(RenderTextureTest, ReleasingThePoolDestroysOwnedTexturesWhateverTheirHolders) {
  const int32_t allocations = s_iMemoryAllocationCount;
  auto* pool = PFX_NEW("test") CRenderTexturePool("Owner");
  ASSERT_NE(pool, nullptr);
  ASSERT_EQ(pool->InitializeDevice(kit), S_OK);
  CRenderTexture* held[3] = {};
  // The first round makes the texture and answers 1, the next two share it and answer 0, which
  // leaves one texture with three references.
  for (CRenderTexture*& texture : held) ASSERT_GE(pool->AllocateTexture(&texture, 16, 8, kFormat, true, 0, 0), 0);
  EXPECT_EQ(held[0]->GetRefCount(), 3);
  // Destroys the texture in spite of those three references; the held pointers must not be
  // followed after this.
  EXPECT_EQ(pool->ReleaseSystemObjects(), S_OK);
  EXPECT_EQ(pool->GetTextureCount(), 0u);
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 1);  // the pool itself
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), 0u);
  EXPECT_EQ(pool->Release(), 0);
  EXPECT_EQ(s_iMemoryAllocationCount, allocations);
}

namespace {

// Gives out a fixed number of blocks, then none.
class BudgetAllocator : public CPfxMemoryAllocator {
 public:
  // A positive budget counts down with each block, 0 refuses, and a negative one never runs out.
  void* AllocateMemory(uint64_t size, const char* file, int line) override {
    if (budget == 0) return nullptr;
    if (budget > 0) --budget;
    return CPfxMemoryAllocator::AllocateMemory(size, file, line);
  }
  int budget = -1;
};

}  // namespace

TEST(RenderTexturePool, RunningOutOfMemoryUndoesTheWholeRequest) {
  BudgetAllocator allocator;
  ASSERT_EQ(SetMemoryAllocator(&allocator), S_OK);
  bool succeeded = false;
  // Each round allows one more block than the last, so the request fails at each of its
  // allocations in turn until it succeeds. The bound of 64 ends the loop if it never does.
  for (int budget = 0; !succeeded && budget < 64; ++budget) {
    CRenderTexturePool pool;
    CRenderTexture* existing = nullptr;
    ASSERT_EQ(pool.AllocateTexture(&existing, 16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, true, 0, 0), 1);
    allocator.budget = budget;
    CRenderTexture* out[3] = {};
    const int32_t created = pool.AllocateTextures(3, out, 16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, true, 0, 0);
    // Lifted before the checks, so that neither they nor the next round's setup run out of memory.
    allocator.budget = -1;
    if (created == E_OUTOFMEMORY) {
      for (CRenderTexture* texture : out) EXPECT_EQ(texture, nullptr) << budget;
      // The request may already have shared this texture; undoing it must return that reference
      // too.
      EXPECT_EQ(existing->GetRefCount(), 1) << budget;
      EXPECT_EQ(pool.GetTextureCount(), 1u) << budget;
    } else {
      ASSERT_EQ(created, 2) << budget;
      EXPECT_EQ(out[0], existing);
      EXPECT_EQ(pool.GetTextureCount(), 3u);
      succeeded = true;
    }
  }
  EXPECT_TRUE(succeeded);
  EXPECT_EQ(s_iMemoryAllocationCount, 0);
  // Takes the allocator out of use before this local object goes out of scope.
  ASSERT_EQ(SetMemoryAllocator(nullptr), S_OK);
}

TEST_F(RenderTextureTest, TexturesWhoseResourcesCannotBeMadeStayAndTheirFailureIsReported) {
  // A block-compressed format cannot be drawn into: such a render texture gets no resources.
  constexpr DXGI_FORMAT kUndrawable = DXGI_FORMAT_BC1_UNORM;
  CRenderTexturePool pool;
  CRenderTexture* early = nullptr;
  CRenderTexture* good = nullptr;
  // Without a device no resources are tried yet, so even this format counts as made.
  ASSERT_EQ(pool.AllocateTexture(&early, 16, 16, kUndrawable, false, 0x40, 0), 1);
  ASSERT_EQ(pool.AllocateTexture(&good, 16, 8, kFormat, false, 0, 0), 1);
  // Every texture the pool makes is described the same way: one level, no multisampling, the
  // format itself for its views.
  const RenderTextureDesc& desc = early->GetDesc();
  EXPECT_EQ(desc.Flags, 0x40u);
  EXPECT_EQ(desc.Width, 16u);
  EXPECT_EQ(desc.Height, 16u);
  EXPECT_EQ(desc.Format, kUndrawable);
  EXPECT_EQ(desc.MipLevels, 1u);
  EXPECT_EQ(desc.MultisampleCount, 0u);
  EXPECT_EQ(desc.MultisampleQuality, 0u);
  EXPECT_EQ(desc.ViewFormat, DXGI_FORMAT_UNKNOWN);

  // The device reaches both; the failure of one is the pool's answer, the other still gets its
  // resources.
  EXPECT_LT(pool.InitializeDevice(kit), 0);
  EXPECT_EQ(early->GetTexture(), nullptr);
  EXPECT_NE(good->GetTexture(), nullptr);
  EXPECT_EQ(pool.GetTextureCount(), 2u);

  // Made on a pool that has a device already: still counted as made, and kept.
  CRenderTexture* late = nullptr;
  EXPECT_EQ(pool.AllocateTexture(&late, 16, 16, kUndrawable, true, 0, 0), 1);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->GetTexture(), nullptr);
  EXPECT_TRUE(pool.Contains(late));

  CRenderTexture* all[] = {early, good, late};
  EXPECT_EQ(pool.ReleaseTextures(3, all), 3);
  EXPECT_EQ(pool.UninitializeDevice(), S_OK);
}
