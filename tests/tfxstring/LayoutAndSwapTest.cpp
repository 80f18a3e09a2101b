#include <cstdint>
#include <cstring>
#include <vector>

#include "TFXStringTestSupport.h"

namespace layout_and_swap_test {

namespace {

using PPFX::TFXString;
using namespace TFXStringTesting;

// Records every block it hands out and takes back.
class RecordingAllocator : public PPFX::CPfxMemoryAllocator {
 public:
  void* AllocateMemory(uint64_t size, const char* file, int line) override {
    void* block = CPfxMemoryAllocator::AllocateMemory(size, file, line);
    allocated.push_back({block, size});
    return block;
  }
  void FreeMemory(void* block) override {
    freed.push_back(block);
    CPfxMemoryAllocator::FreeMemory(block);
  }
  virtual ~RecordingAllocator() = default;

  struct Block {
    void* address;
    uint64_t size;
  };
  std::vector<Block> allocated;
  std::vector<void*> freed;
};

struct TFXStringLayoutTest : TFXStringTest {
  void SetUp() override {
    TFXStringTest::SetUp();
    ASSERT_EQ(SetMemoryAllocator(&allocator), S_OK);
  }
  void TearDown() override {
    TFXStringTest::TearDown();
    EXPECT_EQ(SetMemoryAllocator(nullptr), S_OK);
  }
  RecordingAllocator allocator;
};

// A buffer is one block of capacity + 8 bytes whose first 8 bytes hold the capacity; the text
// starts right behind them, and the same block goes back when the buffer is freed.
TEST_F(TFXStringLayoutTest, HeapBlockCarriesItsCapacityInFront) {
  const struct {
    int length;
    int capacity;
  } cases[] = {{1, 64}, {40, 128}, {100, 208}};
  for (const auto& c : cases) {
    allocator.allocated.clear();
    allocator.freed.clear();
    {
      const TFXString s = TFXString::MakeBlanks(c.length);
      ASSERT_EQ(allocator.allocated.size(), 1u) << c.length;
      const auto& block = allocator.allocated[0];
      EXPECT_EQ(block.size, static_cast<uint64_t>(c.capacity) + 8) << c.length;
      EXPECT_EQ(s.GetCapacity(), c.capacity);
      const auto* bytes = static_cast<const unsigned char*>(block.address);
      EXPECT_EQ(s.GetBuffer(), reinterpret_cast<const char*>(bytes + 8));
      uint64_t header = 0;
      std::memcpy(&header, bytes, sizeof(header));
      EXPECT_EQ(header, static_cast<uint64_t>(c.capacity)) << c.length;
    }
    ASSERT_EQ(allocator.freed.size(), 1u) << c.length;
    EXPECT_EQ(allocator.freed[0], allocator.allocated[0].address);
  }
}

// Swapping exchanges the texts with their buffers and capacities and takes no block.
TEST_F(TFXStringLayoutTest, SwapExchangesBuffersWithoutAllocating) {
  TFXString a("abc");
  TFXString b = TFXString::MakeBlanks(100);
  TFXString empty;
  const char* aBuffer = a.GetBuffer();
  const char* bBuffer = b.GetBuffer();
  const size_t blocks = allocator.allocated.size();

  a.Swap(b);
  EXPECT_EQ(a.GetBuffer(), bBuffer);
  EXPECT_EQ(b.GetBuffer(), aBuffer);
  EXPECT_EQ(Text(a), std::string(100, ' '));
  EXPECT_EQ(a.GetCapacity(), 208);
  EXPECT_EQ(Text(b), "abc");
  EXPECT_EQ(b.GetCapacity(), 64);

  // With the empty string the shared buffer changes hands, and stays unwritten.
  empty.Swap(b);
  EXPECT_EQ(Text(empty), "abc");
  EXPECT_EQ(b.GetBuffer(), TFXString::s_szEmpty);
  EXPECT_EQ(b.GetCapacity(), 0);
  b += "x";
  EXPECT_EQ(Text(b), "x");
  EXPECT_EQ(allocator.allocated.size(), blocks + 1);
  for (const TFXString* s : {&a, &b, &empty}) ExpectSound(*s);
}

}  // namespace

}  // namespace layout_and_swap_test
