/*
 * Checks the conversion of input elements to Direct3D 11 descriptors, first one at a time and then
 * as an allocated array. The array tests install a recording allocator through a fixture, so the
 * size, source file and release address of a block can be inspected. Such an array is preceded by
 * its 8-byte element count in the same block, and the caller must step back over that count to
 * free it. The fixture also relies on the global allocation counter, which has to be back at zero
 * when a test ends.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "GPUUtil.h"
#include "ppfxMemoryAllocator.h"

namespace {

using namespace PPFX;

// The last three numbers are byte offset, stream and instance step rate. The final entry uses
// semantic 9 through a cast, and its name is compared only with what GetSemanticName returns for
// the same value.
constexpr GPUINPUTELEMENT kElements[] = {
    {GPUSEMANTIC_POSITION, 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, 0},
    {GPUSEMANTIC_TEXCOORD, 1, DXGI_FORMAT_R16G16_FLOAT, 12, 0, 0},
    {GPUSEMANTIC_COLOR, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 3, 1},
    {GPUSEMANTIC_NORMAL, 2, DXGI_FORMAT_R32G32B32A32_FLOAT, 16, 31, 4},
    {static_cast<GPUSEMANTIC>(9), 0, DXGI_FORMAT_R32_FLOAT, 4, 1, 0},
};

void ExpectConverted(const GPUINPUTELEMENT& element, const D3D11_INPUT_ELEMENT_DESC& desc) {
  EXPECT_STREQ(desc.SemanticName, GetSemanticName(element.Semantic));
  EXPECT_EQ(desc.SemanticIndex, element.SemanticIndex);
  EXPECT_EQ(desc.Format, element.Format);
  EXPECT_EQ(desc.InputSlot, element.Stream);
  EXPECT_EQ(desc.AlignedByteOffset, element.Offset);
  // The slot class has no source field of its own; it follows from the step rate. Rate 0 means per
  // vertex, while rates 1 and 4 in the table mean per instance.
  EXPECT_EQ(desc.InputSlotClass,
            element.InstanceStepRate != 0 ? D3D11_INPUT_PER_INSTANCE_DATA : D3D11_INPUT_PER_VERTEX_DATA);
  EXPECT_EQ(desc.InstanceDataStepRate, element.InstanceStepRate);
}

TEST(InputElement, ConvertsOneElement) {
  D3D11_INPUT_ELEMENT_DESC desc;
  // Spelled out in literals because ExpectConverted takes its expected name from GetSemanticName
  // and could not notice a wrong name there.
  ASSERT_EQ(kElements[2].GetD3D11InputElementDesc(&desc), S_OK);
  EXPECT_STREQ(desc.SemanticName, "COLOR");
  EXPECT_EQ(desc.SemanticIndex, 0u);
  EXPECT_EQ(desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(desc.InputSlot, 3u);
  EXPECT_EQ(desc.AlignedByteOffset, 0u);
  EXPECT_EQ(desc.InputSlotClass, D3D11_INPUT_PER_INSTANCE_DATA);
  EXPECT_EQ(desc.InstanceDataStepRate, 1u);

  for (const GPUINPUTELEMENT& element : kElements) {
    SCOPED_TRACE(GetSemanticName(element.Semantic));
    ASSERT_EQ(element.GetD3D11InputElementDesc(&desc), S_OK);
    ExpectConverted(element, desc);
  }
  EXPECT_EQ(kElements[0].GetD3D11InputElementDesc(nullptr), E_INVALIDARG);
}

// Records every block that passes through the hook; can refuse.
class RecordingAllocator : public CPfxMemoryAllocator {
 public:
  // Records the request before deciding whether to refuse it, so a refused call still raises the
  // allocation count.
  void* AllocateMemory(uint64_t size, const char* file, int line) override {
    lastSize = size;
    lastFile = file != nullptr ? file : "";
    lastLine = line;
    ++allocations;
    return refuse ? nullptr : CPfxMemoryAllocator::AllocateMemory(size, file, line);
  }
  void FreeMemory(void* block) override {
    lastFreed = block;
    CPfxMemoryAllocator::FreeMemory(block);
  }
  virtual ~RecordingAllocator() = default;

  bool refuse = false;
  int allocations = 0;
  uint64_t lastSize = 0;
  std::string lastFile;
  int lastLine = 0;
  void* lastFreed = nullptr;
};

struct InputElementArrayTest : ::testing::Test {
  void SetUp() override { ASSERT_EQ(SetMemoryAllocator(&allocator), S_OK); }
  // The counter is checked first, then the allocator is detached, since it is a member of the
  // fixture and is destroyed with it.
  void TearDown() override {
    EXPECT_EQ(s_iMemoryAllocationCount, 0);
    EXPECT_EQ(SetMemoryAllocator(nullptr), S_OK);
  }
  // The caller's side of the contract: the block starts 8 bytes before the array.
  static void FreeArray(D3D11_INPUT_ELEMENT_DESC* descs) {
    s_pMemoryAllocator->Free(reinterpret_cast<char*>(descs) - sizeof(uint64_t));
  }
  RecordingAllocator allocator;
};

TEST_F(InputElementArrayTest, OneCountedBlockThroughTheHook) {
  for (uint32_t count : {1u, 3u, 5u}) {
    SCOPED_TRACE(count);
    D3D11_INPUT_ELEMENT_DESC* descs = CreateD3D11InputElementDescs(kElements, count);
    ASSERT_NE(descs, nullptr);
    // One descriptor takes 32 bytes with 8-byte pointers, so three elements need 8 + 96 = 104
    // bytes in a single block.
    EXPECT_EQ(allocator.lastSize, 8u + 32u * count);
    EXPECT_EQ(allocator.lastFile, "..\\src\\GPU\\GPUUtil.cpp");
    EXPECT_GT(allocator.lastLine, 0);
    EXPECT_EQ(s_iMemoryAllocationCount, 1);

    uint64_t storedCount = 0;
    std::memcpy(&storedCount, reinterpret_cast<char*>(descs) - sizeof(uint64_t), sizeof(storedCount));
    EXPECT_EQ(storedCount, count);
    for (uint32_t i = 0; i < count; ++i) ExpectConverted(kElements[i], descs[i]);

    FreeArray(descs);
    // Compares addresses only; the block is already released and must not be read.
    EXPECT_EQ(allocator.lastFreed, reinterpret_cast<char*>(descs) - sizeof(uint64_t));
  }
}

TEST_F(InputElementArrayTest, EmptyArrayIsJustTheCount) {
  D3D11_INPUT_ELEMENT_DESC* descs = CreateD3D11InputElementDescs(kElements, 0);
  ASSERT_NE(descs, nullptr);
  EXPECT_EQ(allocator.lastSize, 8u);
  // Starts at 1 so that the expected zero can only come from the block.
  uint64_t storedCount = 1;
  std::memcpy(&storedCount, reinterpret_cast<char*>(descs) - sizeof(uint64_t), sizeof(storedCount));
  EXPECT_EQ(storedCount, 0u);
  FreeArray(descs);
}

TEST_F(InputElementArrayTest, RefusedAllocationOrMissingElementsGiveNull) {
  allocator.refuse = true;
  EXPECT_EQ(CreateD3D11InputElementDescs(kElements, 2), nullptr);
  EXPECT_EQ(allocator.allocations, 1);
  EXPECT_EQ(s_iMemoryAllocationCount, 0);

  allocator.refuse = false;
  EXPECT_EQ(CreateD3D11InputElementDescs(nullptr, 2), nullptr);
  // Still one, from the refused call above: missing elements are rejected before the allocator is
  // asked.
  EXPECT_EQ(allocator.allocations, 1);
  EXPECT_EQ(s_iMemoryAllocationCount, 0);
}

}  // namespace
