/*
 * Checks how TFXString takes paths apart and how it loads and saves files. The path test works on
 * strings alone, while the file tests share a fixture that gives each test its own temporary
 * folder and moves raw bytes with Write and Read, independently of TFXString. Loading turns CR LF
 * into LF and appends to the text already held, so expected texts can differ from the bytes on
 * disk and each table row starts with an empty string.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "TFXStringTestSupport.h"

namespace {

using PPFX::TFXString;
using TFXStringTesting::ExpectSound;
using TFXStringTesting::Text;
using TFXStringTesting::TFXStringTest;

TEST_F(TFXStringTest, PathParts) {
  // The separator between directory and file name belongs to neither part. The extension runs from
  // the last dot behind the last separator, so dir.v\file has none, while .hidden is an extension
  // as a whole. With an explicit '/' the backslash is an ordinary character, which makes .b\c the
  // extension of a.b\c.
  const struct {
    const char* path;
    char separator;
    const char* directory;
    const char* fileName;
    const char* extension;
    const char* withoutExtension;
  } cases[] = {
      {"a\\b\\", 0, "a", "b\\", "", "a\\b\\"},  // a trailing separator is not the last one
      {"x", 0, "", "x", "", "x"},
      {"", 0, "", "", "", ""},
      {"\\x", 0, "", "x", "", "\\x"},
      {"dir.v\\file", 0, "dir.v", "file", "", "dir.v\\file"},
      {"pack.tfxo", 0, "", "pack.tfxo", ".tfxo", "pack"},
      {"a.b.c", 0, "", "a.b.c", ".c", "a.b"},
      {"dir\\.hidden", 0, "dir", ".hidden", ".hidden", "dir\\"},
      // The default separator takes the slash as well...
      {"dir/sub/pack.tfxo", 0, "dir/sub", "pack.tfxo", ".tfxo", "dir/sub/pack"},
      {"dir/sub\\p.a", 0, "dir/sub", "p.a", ".a", "dir/sub\\p"},
      {"dir.v/file", 0, "dir.v", "file", "", "dir.v/file"},
      // ...an explicit one is taken alone.
      {"dir/pack.tfxo", '\\', "", "dir/pack.tfxo", ".tfxo", "dir/pack"},
      {"a.b\\c", '/', "", "a.b\\c", ".b\\c", "a"},
      {"a.b/c", '/', "a.b", "c", "", "a.b/c"},
      {"a:b:c.d", ':', "a:b", "c.d", ".d", "a:b:c"},
  };
  for (const auto& c : cases) {
    const TFXString path(c.path);
    EXPECT_EQ(Text(path.GetDirectory(c.separator)), c.directory) << c.path;
    EXPECT_EQ(Text(path.GetFileName(c.separator)), c.fileName) << c.path;
    EXPECT_EQ(Text(path.GetExtension(c.separator)), c.extension) << c.path;
    EXPECT_EQ(Text(path.RemoveExtension(c.separator)), c.withoutExtension) << c.path;
  }
}

// Files live in a folder of their own, removed after each test.
struct TFXStringFileTest : TFXStringTest {
  void SetUp() override {
    TFXStringTest::SetUp();
    // mkdtemp writes the final name over the six X characters, so it needs a writable string.
    // folder is set only after that has succeeded.
    std::string pattern = (std::filesystem::temp_directory_path() / "tfxstring-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    std::filesystem::remove_all(folder);
    TFXStringTest::TearDown();
  }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = (folder / name).string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned. An existing file is overwritten, so table rows can share
    // one name.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string Read(const std::string& path) {
    // Binary mode and stream buffer iterators deliver the bytes untouched, white space and line
    // ends included. A file that cannot be opened reads as an empty string.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::filesystem::path folder;
};

TEST_F(TFXStringFileTest, LoadingReadsEveryLineEnd) {
  // At 20000 bytes this line spans more than two chunks of 8192, so its pieces must be joined
  // without a line end between them.
  const std::string longLine(20000, 'l');
  const std::string upToChunkEnd(8191, 'c');  // the CR is the last byte of a full chunk
  // Only a CR directly before an LF is dropped. When a chunk ends in CR, the decision depends on
  // the next chunk: 8191 characters and a CR fill one exactly, then an LF removes the CR, while an
  // x or the end of the file keeps it. substr(1) leaves 8190 characters, so CR LF or CR CR
  // completes the chunk instead.
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"final newline", "abc\ndef\n", "abc\ndef\n"},
      {"no final newline", "abc\ndef", "abc\ndef"},
      {"CR LF", "a\r\nb\r\n", "a\nb\n"},
      {"CR LF, none final", "a\r\nb", "a\nb"},
      {"lone CR", "a\rb\r", "a\rb\r"},
      {"CR CR LF", "a\r\r\n", "a\r\n"},
      {"empty", "", ""},
      {"empty lines", "\n\n\n", "\n\n\n"},
      {"lines longer than a chunk", longLine + "\n" + longLine, longLine + "\n" + longLine},
      {"CR LF across chunks", upToChunkEnd + "\r\nx", upToChunkEnd + "\nx"},
      {"CR at a chunk end", upToChunkEnd + "\rx", upToChunkEnd + "\rx"},
      {"CR ending a full chunk at the end", upToChunkEnd + "\r", upToChunkEnd + "\r"},
      {"CR LF ending a chunk", upToChunkEnd.substr(1) + "\r\nx", upToChunkEnd.substr(1) + "\nx"},
      {"CR CR LF across chunks", upToChunkEnd.substr(1) + "\r\r\nx", upToChunkEnd.substr(1) + "\r\nx"},
  };
  for (const auto& c : cases) {
    TFXString text;
    EXPECT_TRUE(text.LoadFile(Write("load.txt", c.bytes).c_str())) << c.name;
    EXPECT_EQ(Text(text), c.text) << c.name;
    ExpectSound(text);
  }
}

// A zero byte is text like any other: it neither ends a line nor swallows what follows it.
TEST_F(TFXStringFileTest, LoadingKeepsZeroBytes) {
  using namespace std::string_literals;
  // With 8192 characters the zero byte opens the second chunk, with 8191 it is the last byte of
  // the first.
  const std::string fullChunk(8192, 'c');
  const std::string chunkButOne(8191, 'c');
  // The s suffix keeps the zero bytes, which a plain literal would lose on conversion to
  // std::string. In the last row a zero stands between CR and LF, so the CR is not part of a line
  // end and stays.
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"zero inside a line", "a\0b\nc\n"s, "a\0b\nc\n"s},
      {"zero lines", "\0\n\0"s, "\0\n\0"s},
      {"zero before CR LF", "a\0\r\nb"s, "a\0\nb"s},
      {"zero ending a chunk", chunkButOne + "\0x\ny"s, chunkButOne + "\0x\ny"s},
      {"zero opening a chunk", fullChunk + "\0x\ny"s, fullChunk + "\0x\ny"s},
      {"CR ending a chunk, zero opening the next", chunkButOne + "\r\0\n"s, chunkButOne + "\r\0\n"s},
  };
  for (const auto& c : cases) {
    TFXString text;
    EXPECT_TRUE(text.LoadFile(Write("zero.txt", c.bytes).c_str())) << c.name;
    EXPECT_EQ(Text(text), c.text) << c.name;
    ExpectSound(text);
  }
}

TEST_F(TFXStringFileTest, LoadingAppendsAndAMissingFileEmpties) {
  const std::string path = Write("tail.txt", "tail\n");
  TFXString text("head ");
  EXPECT_TRUE(text.LoadFile(path.c_str()));
  EXPECT_EQ(Text(text), "head tail\n");

  // A failed load also discards the text held before, here "head tail", and frees its buffer.
  EXPECT_FALSE(text.LoadFile((folder / "missing.txt").string().c_str()));
  EXPECT_EQ(text.GetCapacity(), 0);
  EXPECT_FALSE(text.LoadFile(TFXString()));

  FILE* file = std::fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fgetc(file), 't');
  TFXString rest("<");
  EXPECT_TRUE(rest.AppendFile(file));  // the rest of an open file
  // AppendFile leaves the stream open, so closing it is up to the caller.
  std::fclose(file);
  EXPECT_EQ(Text(rest), "<ail\n");
  // Unlike a failed LoadFile, a null stream leaves the text as it was.
  EXPECT_FALSE(rest.AppendFile(nullptr));
  EXPECT_EQ(Text(rest), "<ail\n");
}

TEST_F(TFXStringFileTest, SavingWritesTheTextAsItIs) {
  const std::string path = (folder / "saved.txt").string();
  // The rows share one path, so each save must replace the previous content entirely: 4 bytes
  // follow 9 here. None contains CR LF, which loading would change, so the round trip returns the
  // same text.
  for (const std::string& text :
       {std::string("line\nlast"), std::string("a\nb\n"), std::string(), std::string("a\0b\nc\n", 6)}) {
    const int length = static_cast<int>(text.size());
    // The length is passed explicitly so that the zero byte in the last text does not end it.
    TFXString s(text.data(), length, length);
    EXPECT_TRUE(s.SaveFile(path.c_str()));
    EXPECT_EQ(Read(path), text);
    TFXString loaded;
    EXPECT_TRUE(loaded.LoadFile(path.c_str()));
    EXPECT_EQ(Text(loaded), text);
  }
  // Saving does not create a missing folder; it fails and leaves nothing behind.
  const std::string nowhere = (folder / "no-such-folder" / "x.txt").string();
  EXPECT_FALSE(TFXString("x").SaveFile(nowhere.c_str()));
  EXPECT_FALSE(std::filesystem::exists(nowhere));
}

}  // namespace
