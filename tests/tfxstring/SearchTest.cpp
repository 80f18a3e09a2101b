/*
 * Checks searching, counting, bracket and comment matching, ordering and abbreviations on
 * TFXString. Positions are 1-based throughout, so 0 is free to mean "not found" and is also what
 * unusable patterns such as null or "" return. The tables hold one text per row with the expected
 * position, count, flag or order. Several overloads run against the same row, which ties the
 * string, C string and operator forms to one result.
 */
#include <compare>
#include <string>

#include "TFXStringTestSupport.h"

namespace {

using PPFX::TFXString;
using TFXStringTesting::Text;
using TFXStringTesting::TFXStringTest;

TEST_F(TFXStringTest, ForwardSearch) {
  // A start below 1 searches from the first character, and one behind the end finds nothing. A
  // pattern length of -1 uses the whole pattern, while 2 cuts cbx to cb, found at 3 in abcb. A
  // length of 0 leaves no pattern and finds nothing.
  const struct {
    const char* text;
    const char* pattern;
    int start;
    int patternLength;
    int found;
  } cases[] = {
      {"abcb", "b", 3, -1, 4},  {"abcb", "b", 0, -1, 2},    {"abcb", "b", -7, -1, 2},  {"abcb", "b", 5, -1, 0},
      {"abcb", "cb", 3, -1, 3}, {"abcb", "cbx", 1, 2, 3},   {"abcb", "cbx", 1, -1, 0}, {"abcb", "b", 1, 0, 0},
      {"abc", "", 1, -1, 0},    {"abc", nullptr, 1, -1, 0}, {"abc", "abcd", 1, -1, 0}, {"abc", "c", 4, -1, 0},
      {"", "a", 1, -1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TFXString(c.text).Find(c.pattern, c.start, c.patternLength), c.found)
        << c.text << " / " << (c.pattern ? c.pattern : "null") << " from " << c.start;
  }
  const TFXString abcb("abcb");
  EXPECT_EQ(abcb.Find('b', 3), 4);
  EXPECT_EQ(abcb.Find('b', -3), 2);
  EXPECT_EQ(abcb.Find('z', 1), 0);
  EXPECT_EQ(abcb.Find('a', 5), 0);
}

TEST_F(TFXStringTest, BackwardSearch) {
  // The result is where the last match starts, and the whole match must lie at or before end. In
  // abcab the second ab covers 4 to 5, so an end of 4 rules it out and gives 1, while 5 gives 4.
  // An end of 0, below 0 or past the text searches all of it.
  const struct {
    const char* text;
    const char* pattern;
    int end;
    int found;
  } cases[] = {
      {"abcb", "b", 0, 4},   {"xab", "ab", 0, 2},                            // a span shorter than twice the pattern
      {"ab", "ab", 0, 1},    {"xxab", "ab", 0, 3},   {"abcab", "ab", 4, 1},  // the later match ends behind the end
      {"abcab", "ab", 5, 4}, {"abcab", "ab", 99, 4}, {"abcab", "ab", -1, 4},
      {"abc", "abcd", 0, 0}, {"abc", "", 0, 0},      {"abc", nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TFXString(c.text).ReverseFind(c.pattern, c.end), c.found)
        << c.text << " / " << (c.pattern ? c.pattern : "null") << " to " << c.end;
  }
  // The third argument cuts the pattern to ab, as in Find.
  EXPECT_EQ(TFXString("abxab").ReverseFind("abz", 0, 2), 4);

  const TFXString abcb("abcb");
  // For a single character the number is the lowest position searched, not the end as for
  // patterns: from 1 upwards the last b is at 4, but with 2 the a at position 1 is out of reach.
  EXPECT_EQ(abcb.ReverseFind('b', 1), 4);
  EXPECT_EQ(abcb.ReverseFind('b', -5), 4);
  EXPECT_EQ(abcb.ReverseFind('a', 2), 0);
  EXPECT_EQ(abcb.ReverseFind('a', 1), 1);
}

TEST_F(TFXStringTest, CountingIncludesOverlaps) {
  // The search moves on by one character after a match, so aaaa holds aa at 1, 2 and 3. Replace
  // works without overlap and would find two.
  const struct {
    const char* text;
    const char* pattern;
    int count;
  } cases[] = {{"aaaa", "aa", 3}, {"aaa", "aa", 2}, {"abab", "ab", 2}, {"abc", "", 0}, {"ab", "abc", 0}, {"", "a", 0}};
  for (const auto& c : cases) {
    const TFXString text(c.text);
    EXPECT_EQ(text.Count(c.pattern), c.count) << c.text << " / " << c.pattern;
    EXPECT_EQ(text.Count(TFXString(c.pattern)), c.count) << c.text << " / " << c.pattern;
  }
  const TFXString banana("banana");
  EXPECT_EQ(banana.Count('a'), 3);
  // The terminator is not part of the text and is not counted.
  EXPECT_EQ(banana.Count('\0'), 0);
  EXPECT_EQ(banana.Count(static_cast<const char*>(nullptr)), 0);
}

TEST_F(TFXStringTest, MatchingCloseWithAndWithoutComments) {
  const struct {
    const char* text;
    int start;
    bool skipComments;
    int close;
  } cases[] = {
      {"f(a(b)c)", 1, false, 8},  {"f(a(b)c)", 4, false, 6},  // the first opener from the start
      {"(a(b)", 1, false, 0},                                 // unbalanced
      {"x(y)", 3, false, 0},                                  // no opener from the start on
      {"{ // }\n}", 1, false, 6}, {"{ // }\n}", 1, true, 8}, {"{/*{*/}", 1, false, 0},
      {"{/*{*/}", 1, true, 7},    {"//{\n{}", 1, true, 6},  // the comment at the very start of the text
      {"{//c\n}", 1, true, 6},                              // an opener right before a comment is not in it
      {"x/*{*/{}", 1, true, 8},
  };
  for (const auto& c : cases) {
    // Each text uses either braces or parentheses, so the call for the other kind returns 0 and
    // the sum is the one real result.
    EXPECT_EQ(TFXString(c.text).FindMatchingClose(c.start, "{", "}", c.skipComments) +
                  TFXString(c.text).FindMatchingClose(c.start, "(", ")", c.skipComments),
              c.close)
        << c.text << " from " << c.start << (c.skipComments ? " skipping comments" : "");
  }
  // Markers may be longer than one character: the inner end at 17 closes the second begin, and the
  // outer one starts at 21.
  EXPECT_EQ(TFXString("begin a begin b end end").FindMatchingClose(1, "begin", "end", false), 21);
  EXPECT_EQ(TFXString("(a)").FindMatchingClose(1, "", ")", false), 0);
  EXPECT_EQ(TFXString("(a)").FindMatchingClose(1, "(", nullptr, false), 0);
}

TEST_F(TFXStringTest, BlocksAndComments) {
  const struct {
    const char* text;
    int position;
    bool inBlock;        // "/*" ... "*/"
    bool inLineComment;  // "//"
  } cases[] = {
      {"a/*b*/c", 1, false, false}, {"a/*b*/c", 2, true, false},  // the opener itself
      {"a/*b*/c", 4, true, false},  {"a/*b*/c", 6, true, false},  // the closer's last byte
      {"a/*b*/c", 7, false, false}, {"/*a", 3, false, false},     // never closed
      {"/*a*/", 3, true, false},                                  // a block right at the start of the text
      {"a//b", 1, false, false},                                  // right before the marker
      {"a//b", 2, false, true},     {"a//b", 4, false, true},
      {"//x", 3, false, true},      // a marker right at the start of the text
      {"//x\ny", 5, false, false},  // the next line
      {"//x\ny", 0, false, false},  {"//x\ny", 9, false, false},
  };
  for (const auto& c : cases) {
    const TFXString text(c.text);
    EXPECT_EQ(text.IsInBlock(c.position, "/*", "*/"), c.inBlock) << c.text << " at " << c.position;
    EXPECT_EQ(text.IsInLineComment(c.position, "//"), c.inLineComment) << c.text << " at " << c.position;
    EXPECT_EQ(text.IsInComment(c.position, "//", "/*", "*/"), c.inBlock || c.inLineComment)
        << c.text << " at " << c.position;
  }
  EXPECT_FALSE(TFXString("a//b").IsInLineComment(3, ""));
  EXPECT_FALSE(TFXString("a{b}").IsInBlock(3, nullptr, "}"));
}

TEST_F(TFXStringTest, OrderIsByUnsignedBytes) {
  // Bytes compare as unsigned values, so \xe9 (233) sorts behind z (122); as signed char it would
  // come first. A text that is a prefix of another sorts before it.
  const struct {
    std::string left;
    std::string right;
    std::strong_ordering order;
  } cases[] = {
      {"abc", "abd", std::strong_ordering::less},  {"ab", "abc", std::strong_ordering::less},
      {"", "a", std::strong_ordering::less},       {"\xe9", "z", std::strong_ordering::greater},
      {"abc", "abc", std::strong_ordering::equal}, {"b", "abc", std::strong_ordering::greater},
  };
  for (const auto& c : cases) {
    const TFXString left(c.left.c_str());
    const TFXString right(c.right.c_str());
    const char* rightText = c.right.c_str();
    const char* leftText = c.left.c_str();
    const std::string label = c.left + " ? " + c.right;
    EXPECT_TRUE((left <=> right) == c.order) << label;
    EXPECT_TRUE((left <=> rightText) == c.order) << label;
    EXPECT_TRUE((leftText <=> right) == c.order) << label;
    // The expected result of each operator is derived from the row's order, so a new row needs no
    // further columns.
    const bool less = c.order == std::strong_ordering::less;
    const bool equal = c.order == std::strong_ordering::equal;
    EXPECT_EQ(left < right, less) << label;
    EXPECT_EQ(leftText < right, less) << label;
    EXPECT_EQ(left <= rightText, less || equal) << label;
    EXPECT_EQ(left > right, !less && !equal) << label;
    EXPECT_EQ(left >= rightText, !less) << label;
    EXPECT_EQ(left == right, equal) << label;
    EXPECT_EQ(left == rightText, equal) << label;
    EXPECT_EQ(leftText != right, !equal) << label;
    const int sign = less ? -1 : equal ? 0 : 1;
    EXPECT_EQ(left.Compare(rightText), sign) << label;
  }
  // Texts with zero bytes compare by their whole length.
  EXPECT_TRUE(TFXString("a\0b", 3, 3) > TFXString("a\0a", 3, 3));
  // A comparison that stopped at the zero byte would call these two equal.
  EXPECT_TRUE(TFXString("a\0b", 3, 3) != TFXString("a"));
  // Null compares like empty text, so it equals an empty string and differs from abc.
  EXPECT_FALSE(TFXString("abc") == static_cast<const char*>(nullptr));
  EXPECT_TRUE(TFXString() == static_cast<const char*>(nullptr));
}

TEST_F(TFXStringTest, CharacterComparison) {
  const TFXString a("a");
  EXPECT_TRUE(a == 'a');
  EXPECT_TRUE('a' == a);
  EXPECT_TRUE(TFXString("ab") != 'a');
  EXPECT_TRUE(TFXString() != '\0');                   // equality needs one byte...
  EXPECT_TRUE(TFXString(nullptr, 0) + '\0' == '\0');  // ...even a zero byte
  EXPECT_TRUE((TFXString() <=> '\0') == 0);           // ordering takes zero as the empty string
  EXPECT_TRUE('b' > a);
  EXPECT_TRUE(TFXString("ab") > 'a');
  EXPECT_TRUE(a < 'b');
  EXPECT_TRUE(a > '\0');
}

TEST_F(TFXStringTest, CompareAndCompareNoCase) {
  // A count of -1 compares whole texts, 2 only the first two characters, and 0 makes even abc and
  // xyz equal. Null sorts below abc.
  const struct {
    const char* text;
    const char* other;
    int count;
    int sign;
    int signNoCase;
  } cases[] = {
      {"abc", "abd", -1, -1, -1}, {"abc", "abd", 2, 0, 0},  {"abc", "abd", 3, -1, -1},
      {"ABC", "abc", -1, -1, 0},  {"Abc", "aBd", 2, -1, 0}, {"_", "a", -1, -1, 1},  // upper-cased, 'a' sorts before '_'
      {"ab", "abc", -1, -1, -1},  {"\xe9", "a", -1, 1, 1},  {"abc", nullptr, -1, 1, 1},
      {"", "", -1, 0, 0},         {"abc", "xyz", 0, 0, 0},
  };
  // Compare with a count is checked by sign only, while CompareNoCase must return exactly -1, 0 or
  // 1.
  auto sign = [](int value) { return (value > 0) - (value < 0); };
  for (const auto& c : cases) {
    const TFXString text(c.text);
    EXPECT_EQ(sign(text.Compare(c.other, c.count)), c.sign) << c.text << " / " << (c.other ? c.other : "null");
    EXPECT_EQ(text.CompareNoCase(c.other, c.count), c.signNoCase) << c.text << " / " << (c.other ? c.other : "null");
  }
}

TEST_F(TFXStringTest, Abbreviations) {
  const TFXString technique("technique");
  // The text must be a prefix of technique with at least minimum characters, so tech passes for 4
  // and fails for 5. A minimum of 0 or below accepts the full word only. The empty text and one
  // longer than the word are no abbreviations.
  const struct {
    const char* text;
    int minimum;
    bool abbreviates;
  } cases[] = {
      {"tech", 2, true},       {"tech", 4, true}, {"tech", 5, false},       {"tech", 0, false}, {"technique", 0, true},
      {"technique", -3, true}, {"tex", 1, false}, {"techniques", 1, false}, {"", 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TFXString(c.text).IsAbbreviationOf(technique, c.minimum), c.abbreviates) << c.text << " " << c.minimum;
  }
}

}  // namespace
