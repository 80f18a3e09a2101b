/*
 * Checks how a TFXString changes when it is joined, repeated, formatted, cut, replaced and
 * trimmed. Tables pair inputs with the expected text and a loop runs the rows. In the repetition,
 * selection and quote tests one row drives both the copying and the in-place form, and the source
 * must come out unchanged. Capacities are checked beside the texts, because keeping, shrinking or
 * freeing the buffer is part of the tested behaviour.
 */
#include <string>
#include <vector>

#include "TFXStringTestSupport.h"

namespace {

using PPFX::TFXString;
using TFXStringTesting::ExpectSound;
using TFXStringTesting::Text;
using TFXStringTesting::TFXStringTest;

TEST_F(TFXStringTest, ConcatenationOfEveryOperandKind) {
  const struct {
    const char* left;
    const char* right;
    const char* both;
  } cases[] = {{"ab", "cd", "abcd"}, {"", "cd", "cd"}, {"ab", "", "ab"}, {"", "", ""}};
  for (const auto& c : cases) {
    const TFXString left(c.left);
    const TFXString right(c.right);
    // The three sums cover string with string, string with C string and C string with string. The
    // braced list keeps the temporaries alive for the whole loop.
    for (const TFXString& sum : {left + right, left + c.right, c.left + right}) {
      EXPECT_EQ(Text(sum), c.both) << c.left << "+" << c.right;
      ExpectSound(sum);
    }
  }
  const TFXString ab("ab");
  // A null C string counts as empty text on either side.
  EXPECT_EQ(Text(ab + static_cast<const char*>(nullptr)), "ab");
  EXPECT_EQ(Text(static_cast<const char*>(nullptr) + ab), "ab");

  // The result is sized for its own length; an empty side gives a copy of the other one.
  EXPECT_EQ((ab + std::string(62, 'x').c_str()).GetCapacity(), 144);
  // roomy holds two characters in a buffer reserved for 100. Both sums report 208, so the copy
  // takes over the operand's capacity instead of being sized for its two characters.
  TFXString roomy;
  roomy.Reserve(100, false);
  roomy += "ab";
  EXPECT_EQ((roomy + "").GetCapacity(), 208);
  EXPECT_EQ((TFXString() + roomy).GetCapacity(), 208);
}

TEST_F(TFXStringTest, ConcatenationWithCharacters) {
  const TFXString ab("ab");
  // The expected texts are std::string with an explicit length where needed, since a plain C
  // string would end at the zero byte.
  const struct {
    TFXString sum;
    std::string text;
  } cases[] = {
      {ab + 'c', "abc"},        {ab + '\0', std::string("ab\0", 3)},  // the zero byte counts as a character
      {TFXString() + 'c', "c"}, {'x' + ab, "xab"},
      {'\0' + ab, " ab"},  // a zero character in front becomes a blank
      {'x' + TFXString(), "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.sum), c.text);
    ExpectSound(c.sum);
  }
}

TEST_F(TFXStringTest, Appending) {
  TFXString s;
  s += "ab";
  s += TFXString("cd");
  s += 'e';
  // Null, "" and an empty string add nothing, so the text is still the five characters abcde.
  s += static_cast<const char*>(nullptr);
  s += "";
  s += TFXString();
  EXPECT_EQ(Text(s), "abcde");
  s += '\0';
  EXPECT_EQ(Text(s), std::string("abcde\0", 6));
  ExpectSound(s);

  TFXString grown;
  grown += std::string(100, 'x').c_str();
  EXPECT_EQ(grown.GetCapacity(), 208);
}

TEST_F(TFXStringTest, Repetition) {
  // A count of zero or below gives empty text, and an empty source stays empty however often it is
  // repeated.
  const struct {
    const char* text;
    int count;
    const char* repeated;
  } cases[] = {{"ab", 3, "ababab"}, {"ab", 1, "ab"}, {"ab", 0, ""}, {"ab", -1, ""}, {"", 5, ""}};
  for (const auto& c : cases) {
    const TFXString source(c.text);
    EXPECT_EQ(Text(source * c.count), c.repeated) << c.text << " * " << c.count;
    EXPECT_EQ(Text(source), c.text);
    TFXString inPlace(c.text);
    inPlace *= c.count;
    EXPECT_EQ(Text(inPlace), c.repeated) << c.text << " *= " << c.count;
    ExpectSound(inPlace);
  }
  // Multiplying by zero gives the buffer back, so the capacity drops to 0. KeepLeft(0) differs: it
  // empties the text but keeps a buffer.
  TFXString freed("ab");
  freed *= 0;
  EXPECT_EQ(freed.GetCapacity(), 0);
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "abc";
  const TFXString repeated = TFXString("abc") * 50;
  EXPECT_EQ(Text(repeated), fifty);
  EXPECT_EQ(repeated.GetCapacity(), 304);
}

TEST_F(TFXStringTest, FormattingIsBoundedByTheWorkBuffer) {
  TFXString s("old");
  // The return value counts what this call produced, not the new length: AppendFormat returns 3
  // for [3] although the string is then 7 characters long.
  EXPECT_EQ(s.Format("%d-%s", 7, "ab"), 4);
  EXPECT_EQ(Text(s), "7-ab");
  EXPECT_EQ(s.AppendFormat("[%d]", 3), 3);
  EXPECT_EQ(Text(s), "7-ab[3]");
  EXPECT_EQ(s.AppendFormat("%s", s.GetBuffer()), 7);  // formatted before the buffer changes
  EXPECT_EQ(Text(s), "7-ab[3]7-ab[3]");

  // 8191 characters are the longest result. One more returns -1 and leaves the old text alone, for
  // Format and AppendFormat alike, and a null format fails the same way.
  const std::string fits(8191, 'f');
  const std::string tooLong(8192, 'g');
  EXPECT_EQ(s.Format("%s", fits.c_str()), 8191);
  EXPECT_EQ(Text(s), fits);
  EXPECT_EQ(s.Format("%s", tooLong.c_str()), -1);
  EXPECT_EQ(Text(s), fits);
  EXPECT_EQ(s.AppendFormat("%s", tooLong.c_str()), -1);
  EXPECT_EQ(Text(s), fits);
  EXPECT_EQ(s.Format(nullptr), -1);
  EXPECT_EQ(Text(s), fits);

  EXPECT_EQ(s.Format("%s", ""), 0);  // an empty result frees the buffer
  EXPECT_EQ(s.GetCapacity(), 0);
  // Appending an empty result to a string without a buffer must not allocate one.
  EXPECT_EQ(s.AppendFormat("%s", ""), 0);
  EXPECT_EQ(s.GetCapacity(), 0);
}

// Each selection, as a new string and in place.
TEST_F(TFXStringTest, OneBasedSelectionsAtTheirEnds) {
  // Positions count from 1. kMid takes a start and a count, kRange a first and a last position,
  // kLeft and kRight a count in a, with b unused.
  enum Kind { kMid, kRange, kLeft, kRight };
  // A start below 1 acts as 1 without shortening the count: Mid from -5 with count 2 gives ab.
  // Counts and ends beyond the text are cut to it, and a negative count selects nothing. In a
  // range an end of 0 means the end of the text, so (2, 0) gives bc, while (3, 2) ends before it
  // starts and is empty.
  const struct {
    Kind kind;
    int a;
    int b;
    const char* selected;
  } cases[] = {
      {kMid, 0, 3, "abc"},  {kMid, 1, 3, "abc"}, {kMid, -5, 2, "ab"},    {kMid, 4, 1, ""},     {kMid, 2, 10, "bc"},
      {kMid, 2, -1, ""},    {kMid, 3, 1, "c"},   {kMid, 2, 0, ""},       {kRange, 2, 3, "bc"}, {kRange, 2, 0, "bc"},
      {kRange, 3, 3, "c"},  {kRange, 3, 2, ""},  {kRange, 0, 99, "abc"}, {kRange, 4, 9, ""},   {kLeft, 2, 0, "ab"},
      {kLeft, 5, 0, "abc"}, {kLeft, 0, 0, ""},   {kLeft, -1, 0, ""},     {kRight, 2, 0, "bc"}, {kRight, 5, 0, "abc"},
      {kRight, 0, 0, ""},   {kRight, -1, 0, ""},
  };
  const TFXString source("abc");
  for (const auto& c : cases) {
    // The in-place form edits a copy, so source serves all rows and can be checked after the loop.
    TFXString inPlace(source);
    TFXString selected;
    switch (c.kind) {
      case kMid:
        selected = TFXString::Mid(source, c.a, c.b);
        inPlace.KeepMid(c.a, c.b);
        break;
      case kRange:
        selected = TFXString::Range(source, c.a, c.b);
        inPlace.KeepRange(c.a, c.b);
        break;
      case kLeft:
        selected = TFXString::Left(source, c.a);
        inPlace.KeepLeft(c.a);
        break;
      case kRight:
        selected = TFXString::Right(source, c.a);
        inPlace.KeepRight(c.a);
        break;
    }
    EXPECT_EQ(Text(selected), c.selected) << c.kind << " " << c.a << " " << c.b;
    EXPECT_EQ(Text(inPlace), c.selected) << "Keep " << c.kind << " " << c.a << " " << c.b;
    ExpectSound(inPlace);
  }
  EXPECT_EQ(Text(source), "abc");
}

TEST_F(TFXStringTest, KeepingNothing) {
  TFXString right("abc");
  right.KeepRight(0);
  EXPECT_EQ(right.GetCapacity(), 0);  // freed

  TFXString left("abc");
  const char* const buffer = left.GetBuffer();
  left.KeepLeft(0);
  EXPECT_EQ(left.GetLength(), 0);
  EXPECT_EQ(left.GetBuffer(), buffer);  // the old buffer stays
  ExpectSound(left);

  // A large buffer is not kept: 1024 shrinks to 64 once the text is empty. The ASSERT guards the
  // premise, since without a large buffer at the start the final 64 would show nothing.
  TFXString large = TFXString::MakeBlanks(504);
  ASSERT_EQ(large.GetCapacity(), 1024);
  large.KeepLeft(0);
  EXPECT_EQ(large.GetLength(), 0);
  EXPECT_EQ(large.GetCapacity(), 64);
  ExpectSound(large);

  // Shrinking is not limited to empty results: 1003 characters cut to the last three also end up
  // with a capacity of 64.
  TFXString tail = TFXString::MakeBlanks(1000) + "end";
  tail.KeepRight(3);
  EXPECT_EQ(Text(tail), "end");
  EXPECT_EQ(tail.GetCapacity(), 64);
}

TEST_F(TFXStringTest, CaseChangesTouchLettersOnly) {
  // The byte \xe9 lies outside ASCII and must survive both calls, like the digit and the
  // underscore.
  TFXString s("aB1_z\xe9Q");
  s.MakeUpper();
  EXPECT_EQ(Text(s), "AB1_Z\xe9Q");
  s.MakeLower();
  EXPECT_EQ(Text(s), "ab1_z\xe9q");
}

TEST_F(TFXStringTest, ReplacingBytesAndPatterns) {
  TFXString path("a.b.c");
  path.Replace('.', '/');
  EXPECT_EQ(Text(path), "a/b/c");

  // Matches do not overlap: aaaa with aa replaced by b gives bb. An empty pattern matches nothing
  // and leaves the text alone.
  const struct {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* replaced;
  } cases[] = {
      {"aaa", "a", "aa", "aaaaaa"},  // inserted text is never searched again
      {"abcabc", "bc", "", "aa"},   {"abab", "ab", "xyz", "xyzxyz"}, {"aaaa", "aa", "b", "bb"},
      {"xyz", "", "q", "xyz"},      {"xyz", "w", "q", "xyz"},        {"", "a", "b", ""},
  };
  for (const auto& c : cases) {
    TFXString s(c.text);
    s.Replace(TFXString(c.pattern), TFXString(c.replacement));
    EXPECT_EQ(Text(s), c.replaced) << c.text << ": " << c.pattern << " -> " << c.replacement;
    ExpectSound(s);
  }

  TFXString longText = TFXString("x") * 1000;
  longText.Replace(TFXString("x"), TFXString());
  EXPECT_EQ(longText.GetLength(), 0);
  EXPECT_EQ(longText.GetCapacity(), 64);

  // A string passed as its own pattern or its own replacement is left unchanged. Carried out
  // literally, the first call would give x, and the second would turn abc into abcbc.
  TFXString self("abc");
  self.Replace(self, TFXString("x"));
  self.Replace(TFXString("a"), self);
  EXPECT_EQ(Text(self), "abc");
}

TEST_F(TFXStringTest, Trimming) {
  TFXString right("ab \t\n\r\v\f");
  right.TrimRight();
  EXPECT_EQ(Text(right), "ab");
  TFXString blank(" \t ");
  blank.TrimRight();
  EXPECT_EQ(blank.GetLength(), 0);
  ExpectSound(blank);
  EXPECT_EQ(Text(TFXString::TrimRightCopy(" a b  ")), " a b");
  const TFXString source("xy \n");
  EXPECT_EQ(Text(TFXString::TrimRightCopy(source)), "xy");
  EXPECT_EQ(Text(source), "xy \n");
  EXPECT_EQ(Text(TFXString::TrimRightCopy(static_cast<const char*>(nullptr))), "");

  // The set is a collection of single bytes, not a sequence: ",;" strips both marks in any order
  // and stops at the first other byte, so the semicolon between b and c stays. An empty set strips
  // nothing.
  const struct {
    const char* text;
    const char* set;
    const char* left;
    const char* right;
  } cases[] = {
      {";,ab;c,;", ",;", "ab;c,;", ";,ab;c"},
      {"ab", "", "ab", "ab"},
      {";;;", ";", "", ""},
      {"", ";", "", ""},
  };
  for (const auto& c : cases) {
    TFXString left(c.text);
    left.TrimLeftChars(TFXString(c.set));
    EXPECT_EQ(Text(left), c.left) << c.text;
    TFXString leftC(c.text);
    leftC.TrimLeftChars(c.set);
    EXPECT_EQ(Text(leftC), c.left) << c.text;
    TFXString right2(c.text);
    right2.TrimRightChars(TFXString(c.set));
    EXPECT_EQ(Text(right2), c.right) << c.text;
    ExpectSound(right2);
  }
  TFXString counted("xyzab");
  counted.TrimLeftChars("xyz", 2);  // only the first two bytes of the set
  EXPECT_EQ(Text(counted), "zab");
  counted.TrimLeftChars(static_cast<const char*>(nullptr));
  EXPECT_EQ(Text(counted), "zab");
}

TEST_F(TFXStringTest, TrimQuotesRemovesOnePair) {
  // White space around the text goes first, then one pair of marks if both ends carry the same
  // mark from the set. A lone quote is no pair, and 'ab" stays because its ends differ. The last
  // row shows that blanks go even when no quotes are found.
  const struct {
    const char* text;
    const char* quotes;
    const char* trimmed;
  } cases[] = {
      {" \t\n'ab' \r", "\"'", "ab"},
      {"\r'ab'", "\"'", "\r'ab'"},  // a leading carriage return is not white space here
      {"\"\"ab\"\"", "\"'", "\"ab\""},
      {"''", "'", ""},
      {"'", "'", "'"},
      {"'ab\"", "\"'", "'ab\""},
      {"'ab'", "\"", "'ab'"},
      {"'ab'", nullptr, "'ab'"},
      {"  ", "'", ""},
  };
  for (const auto& c : cases) {
    TFXString s(c.text);
    s.TrimQuotes(c.quotes);
    EXPECT_EQ(Text(s), c.trimmed) << c.text;
    ExpectSound(s);
    const TFXString source(c.text);
    EXPECT_EQ(Text(TFXString::TrimQuotesCopy(source, c.quotes)), c.trimmed) << c.text;
    EXPECT_EQ(Text(source), c.text);
  }
}

}  // namespace
