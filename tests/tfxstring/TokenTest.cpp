/*
 * Takes tokens and lines off the front of a TFXString and compares both the piece returned and the
 * text left behind. GetToken and GetLine shorten the string they are called on, so repeated calls
 * walk through it and their order matters. Tables fix exact results for chosen texts, and an
 * effect index is read through to its end. A random test checks general properties, chiefly that a
 * reading loop finishes.
 */
#include <chrono>
#include <random>
#include <string>

#include "TFXStringTestSupport.h"

namespace {

using PPFX::TFXString;
using TFXStringTesting::ExpectSound;
using TFXStringTesting::Text;
using TFXStringTesting::TFXStringTest;

// The separators of the effect reader.
constexpr const char* kBlanks = " \t\n\r";
// With the comma counted among the blanks, a read that starts at ", vs_2D" skips both and returns
// the field.
constexpr const char* kCommaBlanks = ", \t\n\r";
// Each byte is a quote character of its own, and a quoted part is closed by the same one that
// opened it.
constexpr const char* kQuotes = "\"'";

// Leading delimiters and comments are skipped, but the delimiter that ends a token stays in the
// rest. Runs of delimiters give no empty fields: ",,b" yields "b". Quotes are dropped only when
// they enclose the whole token, so "a,b"x keeps them, and so does an unterminated text. An empty
// token does not prove that the text was empty, as the row with two bare quotes shows.
TEST_F(TFXStringTest, TokensWithCommentsAndQuotes) {
  const struct {
    const char* text;
    const char* delimiters;
    const char* marker;
    const char* quotes;
    const char* token;
    const char* rest;
  } cases[] = {
      {"  'a b',c", kCommaBlanks, "//", kQuotes, "a b", ",c"},
      {",c", kCommaBlanks, "//", kQuotes, "c", ""},
      {"// comment\nabc def", kBlanks, "//", kQuotes, "abc", " def"},
      {"abc// x\ndef", kBlanks, "//", kQuotes, "abc", "// x\ndef"},  // a comment ends a token and stays
      {"// a\n// b\n  x", kBlanks, "//", kQuotes, "x", ""},
      {"  \t\n", kBlanks, "//", kQuotes, "", ""},
      {"// only a comment", kBlanks, "//", kQuotes, "", ""},
      {"", kBlanks, "//", kQuotes, "", ""},
      {"\"a // b\" c", kBlanks, "//", kQuotes, "a // b", " c"},  // no comment inside quotes
      {"\"a,b\"x,y", ",", nullptr, kQuotes, "\"a,b\"x", ",y"},   // the quote closes, the token goes on
      {"'unterminated text", " ", nullptr, "'", "'unterminated text", ""},
      {"''", " ", nullptr, "'", "", ""},
      {"'a\"", " ", nullptr, kQuotes, "'a\"", ""},  // only the opening quote closes
      {"a,,b", ",", nullptr, nullptr, "a", ",,b"},
      {",,b", ",", nullptr, nullptr, "b", ""},
      {"a b", "", nullptr, nullptr, "a b", ""},
  };
  for (const auto& c : cases) {
    TFXString text(c.text);
    const TFXString token = text.GetToken(c.delimiters, c.marker, c.quotes);
    EXPECT_EQ(Text(token), c.token) << c.text;
    EXPECT_EQ(Text(text), c.rest) << c.text;
    ExpectSound(token);
    ExpectSound(text);
  }
}

// The optional numbers are the byte lengths of the delimiters, the marker and the quotes, in that
// order; -1 takes the whole C string.
TEST_F(TFXStringTest, TokenLengthsLimitTheSets) {
  TFXString text("a;bxc");
  EXPECT_EQ(Text(text.GetToken("x;", nullptr, nullptr, 1)), "a;b");  // only 'x' delimits
  EXPECT_EQ(Text(text.GetToken("x;", "#!", nullptr, -1, 1)), "c");
  // Taken whole, the marker "#!" does not occur in this text, so the token would have run on to
  // the end.
  TFXString marked("a#b!c");
  EXPECT_EQ(Text(marked.GetToken(" ", "#!", nullptr, -1, 1)), "a");  // the marker is '#' alone
  TFXString quoted("'a b' c");
  EXPECT_EQ(Text(quoted.GetToken(" ", nullptr, "\"'", -1, -1, 1)), "'a");  // the quote set is '"' alone

  TFXString unchanged("a b");
  // Nothing is consumed here, so a loop that reads until the text is empty would not end with a
  // null delimiter set.
  EXPECT_EQ(Text(unchanged.GetToken(nullptr, nullptr, nullptr)), "");  // no delimiter set: refused
  EXPECT_EQ(Text(unchanged), "a b");
}

// The first lines of an effect index, read the way the effect builder reads them.
TEST_F(TFXStringTest, TokensOfAnEffectIndex) {
  TFXString index(
      "TexUtil_D3D11 // effect name\n"
      "2\n"
      "tech_A, vs_2D, 0, \"ps copy\", 1 // first\n");
  EXPECT_EQ(Text(index.GetToken(kBlanks, "//", kQuotes)), "TexUtil_D3D11");
  EXPECT_EQ(Text(index.GetToken(kBlanks, "//", kQuotes)), "2");
  // The line break after "2" is still in front. The next read splits at commas alone and would
  // return it as part of the name, so it has to be removed first.
  index.TrimLeftChars(" \t\n");
  EXPECT_EQ(Text(index.GetToken(",", nullptr, kQuotes)), "tech_A");
  const char* const fields[] = {"vs_2D", "0", "ps copy", "1"};
  for (const char* field : fields) EXPECT_EQ(Text(index.GetToken(kCommaBlanks, "//", kQuotes)), field);
  // What is left is a blank, a comment and a line break. The read returns nothing but uses them
  // up, which is how a caller reaches length 0.
  EXPECT_EQ(Text(index.GetToken(kCommaBlanks, "//", kQuotes)), "");
  EXPECT_EQ(index.GetLength(), 0);
}

// Here the line break is taken off together with the line, and empty lines before it are skipped.
// Block comments go before the text is split, so one that spans two lines does not leave half of
// itself behind. An unclosed one swallows the rest of the text.
TEST_F(TFXStringTest, LinesWithoutComments) {
  const struct {
    const char* text;
    const char* trimSet;
    const char* marker;
    const char* line;
    const char* rest;
  } cases[] = {
      {"\n\n  abc  \ndef", " \t", "//", "abc", "def"},
      {"a /* x */b\nc", " ", "//", "a b", "c"},
      {"/* a\nb */\nline", " ", nullptr, "line", ""},
      {"x /* never closed\ny", " ", nullptr, "x", ""},
      {"code // note\nnext", " ", "//", "code", "next"},
      {"// only a comment\n", " ", "//", "", ""},
      {"/*/x*/y", " ", nullptr, "y", ""},  // "/*/" is not closed by its own star
      {"/*a*//*b*/z", " ", nullptr, "z", ""},
      {"a//**/*x*/b", " ", nullptr, "ab", ""},  // removing a comment can join a new opener
      {"abc\r\ndef", " \r", nullptr, "abc", "def"},
      {"last line", nullptr, nullptr, "last line", ""},
      {"  \n \n", " ", "//", "", ""},
      {"", " ", "//", "", ""},
  };
  for (const auto& c : cases) {
    TFXString text(c.text);
    const TFXString line = text.GetLine(c.trimSet, c.marker);
    EXPECT_EQ(Text(line), c.line) << c.text;
    EXPECT_EQ(Text(text), c.rest) << c.text;
    ExpectSound(line);
    ExpectSound(text);
  }
}

// Random texts made of the bytes that matter to the readers, within their preconditions: a
// delimiter set is always given and markers are at most 256 bytes.
TEST_F(TFXStringTest, RandomTextsAreReadWhole) {
  // The fixed seed gives the same sequence of texts in each run; how far it gets depends on the
  // time limit.
  std::mt19937 random(20161);
  const char alphabet[] = "ab ,\t\n\r/*#\"'";
  const char* const delimiterSets[] = {"", " ", kBlanks, kCommaBlanks, ",", "/*"};
  const std::string longMarker(256, '#');
  const char* const markers[] = {nullptr, "", "//", "#", "/*", "a", longMarker.c_str()};
  const char* const quoteSets[] = {nullptr, "", kQuotes, "'", "a"};
  auto pick = [&](auto& list) { return list[random() % std::size(list)]; };

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
  int texts = 0;
  while (std::chrono::steady_clock::now() < deadline && texts < 20000) {
    ++texts;
    std::string source(random() % 80, ' ');
    // The array's closing zero is left out of the choice, because a zero byte would end the text
    // early when it is passed on as a C string.
    for (char& byte : source) byte = alphabet[random() % (sizeof(alphabet) - 1)];
    // The random part has at most 79 bytes, so without this run of 300 the 256-byte marker could
    // not match.
    if (random() % 8 == 0) source += std::string(300, '#');

    const char* delimiters = pick(delimiterSets);
    const char* marker = pick(markers);
    const char* quotes = pick(quoteSets);
    TFXString text(source.c_str());
    for (int calls = 0; text.GetLength() > 0; ++calls) {
      // A call must remove at least one byte, so a text of n bytes is used up after at most n
      // calls. The bound turns an endless loop into a failure that shows the text.
      ASSERT_LE(calls, static_cast<int>(source.size())) << "no progress on \"" << source << "\"";
      const std::string before = Text(text);
      const TFXString token = text.GetToken(delimiters, marker, quotes);
      const std::string after = Text(text);
      ExpectSound(text);
      ExpectSound(token);
      ASSERT_LT(after.size(), before.size()) << source;
      // The rest must be the unchanged tail of the earlier text: reading takes from the front and
      // does not rewrite what follows.
      ASSERT_EQ(before.compare(before.size() - after.size(), after.size(), after), 0) << "not a suffix: " << source;
      // The token comes from what was taken off, quotes aside.
      EXPECT_NE(before.substr(0, before.size() - after.size()).find(Text(token)), std::string::npos) << source;
    }

    const char* trimSet = pick(delimiterSets);
    // The token loop has emptied its string, so the lines start from a fresh one.
    TFXString lines(source.c_str());
    for (int calls = 0; lines.GetLength() > 0; ++calls) {
      ASSERT_LE(calls, static_cast<int>(source.size())) << "no progress on \"" << source << "\"";
      const int before = lines.GetLength();
      const std::string line = Text(lines.GetLine(trimSet, marker));
      ExpectSound(lines);
      // Block comments are removed from the whole remaining text and not just from the line
      // returned, so no opener may be left, even one formed by joining the pieces around a removed
      // comment.
      EXPECT_EQ(Text(lines).find("/*"), std::string::npos) << source;
      EXPECT_EQ(line.find('\n'), std::string::npos) << source;
      EXPECT_EQ(line.find("/*"), std::string::npos) << source;
      if (marker != nullptr && *marker != '\0') {
        EXPECT_EQ(line.find(marker), std::string::npos) << source;
      }
      // An empty line is allowed only at the end of the text, so callers can take it as the sign
      // to stop.
      EXPECT_TRUE(!line.empty() || lines.GetLength() == 0) << source;
      if (!line.empty() && *trimSet != '\0') {
        EXPECT_EQ(std::string(trimSet).find(line.front()), std::string::npos) << source;
        EXPECT_EQ(std::string(trimSet).find(line.back()), std::string::npos) << source;
      }
      ASSERT_TRUE(lines.GetLength() < before || line.empty()) << source;
    }
  }
  // Guards against a run so slow that the time limit passes with hardly any text tried.
  EXPECT_GT(texts, 100);
}

}  // namespace
