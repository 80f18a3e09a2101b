/*
 * Checks how PPFX::TFXString holds its text: the capacity chosen for a length, when a buffer is
 * kept, replaced or freed, and what an edit leaves behind when no block can be had. Tables pair an
 * input with the expected text and capacity, and ExpectSound then checks the layout. Capacity 0
 * stands for the shared empty buffer, other values for a heap block. The global allocation count
 * must be zero before and after a test, so strings have to be gone when the test body ends.
 * RefusingAllocator is swapped in to make allocations fail on demand.
 */
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "TFXStringTestSupport.h"

namespace {

using PPFX::TFXString;
using TFXStringTesting::ExpectSound;
using TFXStringTesting::Text;
using TFXStringTesting::TFXStringTest;

// The capacity has to cover the text and its closing zero byte. For length 100 that is 101 bytes,
// doubled to 202 and rounded up to a multiple of 16, which gives 208. The smallest block is 64
// bytes. The last two rows sit on either side of the switch: 2097152 bytes still double to
// 4194304, while one more character gives the length plus 4194304.
TEST_F(TFXStringTest, CapacityRuleDoublesThenGrowsInFourMebibyteSteps) {
  const struct {
    int length;
    int capacity;
  } cases[] = {{1, 64}, {31, 64}, {32, 128}, {63, 128}, {64, 144}, {100, 208}, {2097151, 4194304}, {2097152, 6291456}};
  for (const auto& c : cases) {
    TFXString reserved;
    EXPECT_TRUE(reserved.Reserve(c.length, false));
    EXPECT_EQ(reserved.GetCapacity(), c.capacity) << c.length;
    ExpectSound(reserved);
    const TFXString blanks = TFXString::MakeBlanks(c.length);
    EXPECT_EQ(blanks.GetCapacity(), c.capacity) << c.length;
    EXPECT_EQ(blanks.GetLength(), c.length);
  }
}

TEST_F(TFXStringTest, ReserveGrowsAndShrinksByTheRule) {
  const struct {
    int length;  // of the starting text, made of blanks
    int reserve;
    bool keep;
    int capacity;
    // A shrinking Reserve cuts the text to the requested length and not to what the new buffer
    // could hold: 1000 blanks reserved down to 10 keep 10, although the capacity is 64.
    int lengthAfter;
  } cases[] = {
      {3, 100, true, 208, 3},                             // grows, keeping the text
      {3, 100, false, 208, 0},                            // grows; the old text is not carried over
      {3, 3, false, 64, 3},                               // the current length: nothing
      {100, 10, true, 208, 100},                          // 208 is not more than 4 x 64: buffer kept, text untouched
      {1000, 500, true, 2016, 1000},                      // 2016 <= 4 x 1008
      {1000, 10, true, 64, 10},                           // 2016 > 4 x 64: a smaller buffer, the text cut to fit it
      {1000, 10, false, 64, 0},      {0, 0, true, 0, 0},  // the shared empty buffer stays shared
  };
  for (const auto& c : cases) {
    TFXString s = TFXString::MakeBlanks(c.length);
    EXPECT_TRUE(s.Reserve(c.reserve, c.keep));
    EXPECT_EQ(s.GetCapacity(), c.capacity) << c.length << " -> " << c.reserve;
    EXPECT_EQ(s.GetLength(), c.lengthAfter) << c.length << " -> " << c.reserve;
    EXPECT_EQ(Text(s), std::string(c.lengthAfter, ' '));
    ExpectSound(s);
  }
  // A negative length is refused before anything changes, so the caller still has its text.
  TFXString s("abc");
  EXPECT_FALSE(s.Reserve(-1, true));
  EXPECT_EQ(Text(s), "abc");
}

TEST_F(TFXStringTest, ResizePadsWithBlanksAndShrinksOnlyPastAQuarter) {
  TFXString s("ab");
  s.Resize(4);
  EXPECT_EQ(Text(s), "ab  ");
  ExpectSound(s);

  TFXString grown;
  grown += std::string(100, 'x').c_str();
  EXPECT_EQ(grown.GetCapacity(), 208);
  // Ten characters would need 64 bytes, and 208 is not more than 4 x 64, so the block stays and
  // only the length changes. Code that resizes down and up again therefore does not reallocate at
  // these sizes.
  grown.Resize(10);
  EXPECT_EQ(Text(grown), std::string(10, 'x'));
  EXPECT_EQ(grown.GetCapacity(), 208);
  // Length zero keeps the heap block too, so an empty string can have a capacity other than 0.
  // Clear is the call that gives the block back.
  grown.Resize(0);
  EXPECT_EQ(grown.GetLength(), 0);
  EXPECT_EQ(grown.GetCapacity(), 208);
  ExpectSound(grown);
  grown.Resize(-3);
  EXPECT_EQ(grown.GetLength(), 0);
}

// With two arguments the number is the length of the result, which cuts or pads the source. A
// third argument gives the length of the source itself: "abcdef", 4, 2 takes "ab" and pads it to
// four characters. A null source stays empty even when a length is asked for.
TEST_F(TFXStringTest, Constructors) {
  const std::string digits = "1234567890";
  const TFXString threeLetters("abc");
  const struct {
    const char* name;
    // The strings are built inside the loop and not in the table, so that each is checked and
    // released before the next is made.
    std::function<TFXString()> make;
    // Held as std::string because one expected text contains a zero byte, where a plain C string
    // would end.
    std::string text;
    int capacity;
  } cases[] = {
      {"default", [] { return TFXString(); }, "", 0},
      {"C string", [] { return TFXString("abc"); }, "abc", 64},
      {"null C string", [] { return TFXString(static_cast<const char*>(nullptr)); }, "", 0},
      {"empty C string", [] { return TFXString(""); }, "", 0},
      {"cut", [] { return TFXString("abcdef", 3); }, "abc", 64},
      {"padded", [] { return TFXString("ab", 4); }, "ab  ", 64},
      {"source length", [] { return TFXString("abcdef", 4, 2); }, "ab  ", 64},
      {"source length with zero bytes", [] { return TFXString("a\0b", 3, 3); }, std::string("a\0b", 3), 64},
      {"null padded", [] { return TFXString(nullptr, 3); }, "", 0},
      {"zero length", [] { return TFXString("abc", 0); }, "", 0},
      {"negative length", [] { return TFXString("abc", -2); }, "", 0},
      {"kit string padded", [&] { return TFXString(threeLetters, 5); }, "abc  ", 64},
      {"kit string cut", [&] { return TFXString(threeLetters, 2); }, "ab", 64},
      {"long padded", [] { return TFXString("x", 100); }, "x" + std::string(99, ' '), 208},
      {"character", [] { return TFXString('x'); }, "x", 64},
      {"zero character", [] { return TFXString('\0'); }, "", 0},
      {"blanks", [] { return TFXString::MakeBlanks(3); }, "   ", 64},
      {"no blanks", [] { return TFXString::MakeBlanks(0); }, "", 0},
      {"negative blanks", [] { return TFXString::MakeBlanks(-2); }, "", 0},
  };
  for (const auto& c : cases) {
    const TFXString s = c.make();
    EXPECT_EQ(Text(s), c.text) << c.name;
    EXPECT_EQ(s.GetCapacity(), c.capacity) << c.name;
    ExpectSound(s);
  }
}

// INT_MIN is the delicate value: its magnitude 2147483648 does not fit an int, so the digits
// cannot come from negating the value as an int.
TEST_F(TFXStringTest, DecimalText) {
  const struct {
    int value;
    const char* text;
  } cases[] = {{0, "0"},
               {7, "7"},
               {-7, "-7"},
               {10, "10"},
               {1000000000, "1000000000"},
               {INT_MAX, "2147483647"},
               {INT_MIN, "-2147483648"}};
  for (const auto& c : cases) EXPECT_EQ(Text(TFXString(c.value)), c.text) << c.value;
}

TEST_F(TFXStringTest, CopyKeepsTheSourceCapacity) {
  TFXString source;
  // Three characters alone would get 64 bytes. Reserving first makes the two sizes differ, so the
  // 208 below can only come from the source's capacity.
  source.Reserve(100, false);
  source += "abc";
  ASSERT_EQ(source.GetCapacity(), 208);
  const TFXString copy(source);
  EXPECT_EQ(Text(copy), "abc");
  EXPECT_EQ(copy.GetCapacity(), 208);
  // Copies do not share a block, so changing one string cannot alter another.
  EXPECT_NE(copy.GetBuffer(), source.GetBuffer());

  // An empty source with a heap buffer still gives the shared empty string.
  TFXString emptied("abc");
  emptied.Resize(0);
  ASSERT_EQ(emptied.GetCapacity(), 64);
  EXPECT_EQ(TFXString(emptied).GetCapacity(), 0);
}

TEST_F(TFXStringTest, AssignmentReservesForTheSource) {
  TFXString big = TFXString::MakeBlanks(1000);
  big = TFXString("ab");
  EXPECT_EQ(Text(big), "ab");
  EXPECT_EQ(big.GetCapacity(), 64);  // 2016 is more than four times 64

  TFXString medium = TFXString::MakeBlanks(100);
  const char* const buffer = medium.GetBuffer();
  // The unchanged pointer shows that the characters are copied into the existing block and the
  // temporary's block is not taken over. 208 is within four times 64, so there is no reason to
  // shrink.
  medium = TFXString("ab");
  EXPECT_EQ(medium.GetBuffer(), buffer);
  EXPECT_EQ(medium.GetCapacity(), 208);

  medium = TFXString();  // an empty kit string keeps the buffer...
  EXPECT_EQ(medium.GetLength(), 0);
  EXPECT_EQ(medium.GetCapacity(), 208);
  medium = "";  // ...an empty C string frees it
  EXPECT_EQ(medium.GetCapacity(), 0);
  // Gives the string a block again, so that the null assignment has something to free.
  medium.Set("xy");
  medium.Set(static_cast<const char*>(nullptr));
  EXPECT_EQ(medium.GetCapacity(), 0);

  TFXString self("abc");
  const TFXString& alias = self;  // self-assignment, reached the way real code reaches it
  self = alias;
  self.Copy(self);
  EXPECT_EQ(Text(self), "abc");
  ExpectSound(self);
}

// Unlike the constructors, this path looks at the block already held: 128 and 208 bytes are
// reused, while 1024 bytes are exchanged for 64. The shared empty buffer has to be replaced,
// because writing into it would change the text of all other empty strings.
TEST_F(TFXStringTest, CharacterAssignmentReusesModerateBuffers) {
  const struct {
    int length;  // of the starting text
    int capacityBefore;
    bool sameBuffer;
    int capacityAfter;
  } cases[] = {
      {0, 0, false, 64},                          // the shared buffer is never written
      {504, 1024, false, 64},                     // too large to keep for one character
      {60, 128, true, 128},                       // reused
      {100, 208, true, 208},  {1, 64, true, 64},  // overwritten in place
  };
  for (const auto& c : cases) {
    TFXString s = TFXString::MakeBlanks(c.length);
    ASSERT_EQ(s.GetCapacity(), c.capacityBefore);
    const char* const before = s.GetBuffer();
    s = 'q';
    EXPECT_EQ(Text(s), "q") << c.length;
    EXPECT_EQ(s.GetCapacity(), c.capacityAfter) << c.length;
    EXPECT_EQ(s.GetBuffer() == before, c.sameBuffer) << c.length;
    ExpectSound(s);
  }
  TFXString one("a");
  // Assigning a zero character stores it as a text of length 1, whereas constructing from one
  // gives an empty string.
  one = '\0';
  EXPECT_EQ(Text(one), std::string(1, '\0'));
}

TEST_F(TFXStringTest, AssignmentAndAppendingFromTheOwnText) {
  // 995 blanks and five letters make 1000 characters in 2016 bytes. The five left after the
  // assignment need 64, so the old block is given up although the source pointer points into it.
  // It must not be freed before the text has been copied out.
  TFXString s = TFXString::MakeBlanks(995) + "tail!";
  s = s.GetBuffer() + 995;  // the buffer shrinks while the text is taken from it
  EXPECT_EQ(Text(s), "tail!");
  ExpectSound(s);

  TFXString grow(std::string(40, 'a').append("b").c_str());
  grow += grow.GetBuffer() + 1;  // the buffer grows while the text is read from it
  EXPECT_EQ(Text(grow), std::string(40, 'a') + "b" + std::string(39, 'a') + "b");
  ExpectSound(grow);

  TFXString twice("abc");
  // Source and destination are one object, so the length to append has to be taken before the
  // string's own length changes: 3 becomes 6, then 12.
  twice += twice;
  twice += twice;
  EXPECT_EQ(Text(twice), "abcabcabcabc");
}

// Positions count from 1, so 0 is already outside the text and 'c' is at 3.
TEST_F(TFXStringTest, GetAtOutsideTheTextIsZero) {
  const TFXString s("abc");
  const struct {
    int position;
    char byte;
  } cases[] = {{-1, 0}, {0, 0}, {1, 'a'}, {3, 'c'}, {4, 0}};
  for (const auto& c : cases) EXPECT_EQ(s.GetAt(c.position), c.byte) << c.position;
}

TEST_F(TFXStringTest, ClearFreesAndEmptyStringsNeverAllocate) {
  TFXString s("abc");
  EXPECT_EQ(PPFX::s_iMemoryAllocationCount, 1);
  s.Clear();
  EXPECT_EQ(PPFX::s_iMemoryAllocationCount, 0);
  ExpectSound(s);
  // All of these stay alive while the count is read, so a zero means that none of them holds a
  // block. Repeating an empty string and taking a part beyond the end are included because they
  // compute a length first.
  const TFXString empties[] = {TFXString(),      TFXString(""),   TFXString('\0'),
                               TFXString() + "", TFXString() * 3, TFXString::Mid(TFXString("abc"), 9, 1)};
  EXPECT_EQ(PPFX::s_iMemoryAllocationCount, 0);
  for (const auto& e : empties) ExpectSound(e);
  // With no string holding a block, the allocator may still be replaced.
  EXPECT_EQ(SetMemoryAllocator(nullptr), S_OK);
}

// An allocator that can be told to refuse.
class RefusingAllocator : public PPFX::CPfxMemoryAllocator {
 public:
  void* AllocateMemory(uint64_t size, const char* file, int line) override {
    return refuse ? nullptr : CPfxMemoryAllocator::AllocateMemory(size, file, line);
  }
  virtual ~RefusingAllocator() = default;
  bool refuse = false;
};

// The allocator is exchanged only while no block is live. The base SetUp therefore confirms a zero
// count before the exchange, and the base TearDown confirms it again before the default returns.
// The allocator is a member, so it outlives the strings of the test body.
struct TFXStringRefusedTest : TFXStringTest {
  void SetUp() override {
    TFXStringTest::SetUp();
    ASSERT_EQ(SetMemoryAllocator(&allocator), S_OK);
  }
  void TearDown() override {
    TFXStringTest::TearDown();
    EXPECT_EQ(SetMemoryAllocator(nullptr), S_OK);
  }
  RefusingAllocator allocator;
};

TEST_F(TFXStringRefusedTest, NoBlockLeavesTheStringAsItWas) {
  TFXString small("abc");
  TFXString large = TFXString::MakeBlanks(1000);
  const std::string longText(200, 'x');
  const TFXString pattern("b");
  const TFXString replacement(longText.c_str());
  TFXString text("  one two");
  // The strings above need blocks of their own, so refusal starts only once they exist.
  allocator.refuse = true;

  const struct {
    const char* name;
    std::function<void(TFXString&)> edit;
  } edits[] = {
      {"append", [&](TFXString& s) { s += longText.c_str(); }},
      {"assign", [&](TFXString& s) { s = longText.c_str(); }},
      {"resize", [](TFXString& s) { s.Resize(500); }},
      {"repeat", [](TFXString& s) { s *= 100; }},
      {"reserve", [](TFXString& s) { s.Reserve(300, true); }},
      {"format", [&](TFXString& s) { EXPECT_EQ(s.Format("%s", longText.c_str()), -1); }},
      {"replace", [&](TFXString& s) { s.Replace(pattern, replacement); }},
  };
  for (const auto& e : edits) {
    // The copy needs a block, so refusal is lifted for that one line. The edits then ask for more
    // than the 64 bytes that s holds; repeating "abc" 100 times, for example, needs room for 300
    // characters.
    allocator.refuse = false;
    TFXString s = small;
    allocator.refuse = true;
    e.edit(s);
    EXPECT_EQ(Text(s), "abc") << e.name;
    ExpectSound(s);
  }
  EXPECT_FALSE(small.Reserve(300, false));

  // New strings come out empty.
  EXPECT_EQ(Text(TFXString(small)), "");
  EXPECT_EQ(Text(TFXString("abc")), "");
  EXPECT_EQ(Text(small + "def"), "");
  EXPECT_EQ(Text(small * 2), "");
  EXPECT_EQ(Text(TFXString::Mid(small, 2, 1)), "");

  // Shrinking is an optimisation: refused, the larger buffer is kept.
  large.KeepLeft(2);
  EXPECT_EQ(Text(large), "  ");
  EXPECT_EQ(large.GetCapacity(), 2016);
  // One character would normally move to a 64-byte block. When that is refused the assignment is
  // dropped as a whole and the two blanks remain, although the old buffer had room for the 'c'.
  large = 'c';
  EXPECT_EQ(Text(large), "  ");

  // Taking a token or a line that cannot be stored leaves the text for the next try.
  EXPECT_EQ(Text(text.GetToken(" ", nullptr, nullptr)), "");
  EXPECT_EQ(Text(text), "  one two");
  allocator.refuse = false;
  EXPECT_EQ(Text(text.GetToken(" ", nullptr, nullptr)), "one");
}

TEST_F(TFXStringTest, LengthsBeyondThirtyTwoBitsAreRefused) {
  TFXString s = TFXString::MakeBlanks(1000);
  // The true length is 1000 x 1073741823, far beyond an int. Cut to 32 bits it would come out as
  // -1000, so the check has to be made before the product is narrowed.
  EXPECT_EQ(Text(s * (INT_MAX / 2)), "");
  s *= INT_MAX / 2;
  EXPECT_EQ(s.GetLength(), 1000);
}

}  // namespace
