// The kit's byte string. Texts are plain bytes with a tracked length (a text may hold zero bytes);
// positions are 1-based and 0 means "not found". Every heap buffer comes from the kit allocator,
// and every empty string shares one static zero byte, so empty strings never allocate.
//
// When the allocator has no block, an operation that would have to grow the buffer leaves the string
// as it was (a new string comes out empty); shrinking is only ever an optimisation and never fails.
// Assignment and appending accept a C string that points into the string's own text; the other
// editing operations expect their C-string arguments to live elsewhere.
#pragma once

#include <compare>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace PPFX {

class TFXString {
 public:
  TFXString();
  TFXString(const char* text);  // implicit: the kit passes C-string literals wherever it takes a string
  TFXString(const TFXString& source);
  // Exactly `length` characters: the first ones of the text, padded with blanks.
  TFXString(const char* text, int length, int sourceLength = -1);
  TFXString(const TFXString& source, int length);
  explicit TFXString(char c);
  explicit TFXString(int value);
  ~TFXString();

  static TFXString MakeBlanks(int count);

  TFXString& operator=(const TFXString& source);
  TFXString& operator=(const char* text);
  TFXString& operator=(char c);
  TFXString& Copy(const TFXString& source) { return *this = source; }
  TFXString& Set(const TFXString& source) { return *this = source; }
  TFXString& Set(const char* text) { return *this = text; }
  TFXString& Set(char c) { return *this = c; }

  void Clear();
  // Exchanges the texts, buffers and capacities included; nothing is allocated or copied.
  void Swap(TFXString& other) noexcept;
  // Storage for `length` characters. A new buffer taken with `keep` holds the text (cut to `length`),
  // one taken without it holds the empty text. False when the allocator had no block.
  bool Reserve(int length, bool keep);
  void Resize(int length);

  int GetLength() const { return m_nLength; }
  int GetCapacity() const { return m_nCapacity; }
  bool IsEmpty() const { return m_nLength == 0; }
  const char* GetBuffer() const { return m_pszBuffer; }
  char GetAt(int position) const;

  TFXString operator+(const TFXString& right) const;
  TFXString operator+(const char* right) const;
  TFXString operator+(char c) const;
  friend TFXString operator+(const char* left, const TFXString& right);
  friend TFXString operator+(char c, const TFXString& right);
  TFXString& operator+=(const TFXString& right);
  TFXString& operator+=(const char* right);
  TFXString& operator+=(char c);
  TFXString operator*(int count) const;
  TFXString& operator*=(int count);

  // printf-style; the text is at most 8191 bytes. Returns the formatted length, or -1 with the
  // string unchanged when the text does not fit or the format is null.
  int Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

  static TFXString Mid(const TFXString& source, int start, int count);
  static TFXString Range(const TFXString& source, int start, int end);
  static TFXString Left(const TFXString& source, int count);
  static TFXString Right(const TFXString& source, int count);
  void KeepMid(int start, int count);
  void KeepRange(int start, int end);
  void KeepLeft(int count);
  void KeepRight(int count);

  int Find(const char* pattern, int start, int patternLength = -1) const;
  int Find(char c, int start) const;
  // Last match that ends at or before `end` (0 or less: the end of the text).
  int ReverseFind(const char* pattern, int end, int patternLength = -1) const;
  int ReverseFind(char c, int lowest) const;
  int Count(const TFXString& pattern) const;
  int Count(const char* pattern) const;
  int Count(char c) const;
  int FindMatchingClose(int start, const char* opener, const char* closer, bool skipComments) const;
  bool IsInBlock(int position, const char* opener, const char* closer) const;
  bool IsInLineComment(int position, const char* marker) const;
  bool IsInComment(int position, const char* marker, const char* opener, const char* closer) const;

  friend bool operator==(const TFXString& left, const TFXString& right);
  friend bool operator==(const TFXString& left, const char* right);
  friend bool operator==(const TFXString& left, char right);
  friend std::strong_ordering operator<=>(const TFXString& left, const TFXString& right);
  friend std::strong_ordering operator<=>(const TFXString& left, const char* right);
  friend std::strong_ordering operator<=>(const TFXString& left, char right);

  // count >= 0: the platform's bounded comparison; otherwise -1, 0 or 1 by unsigned bytes.
  int Compare(const char* text, int count = -1) const;
  // -1, 0 or 1 on upper-cased bytes, bounded or not.
  int CompareNoCase(const char* text, int count = -1) const;
  bool IsAbbreviationOf(const TFXString& other, int minimumLength) const;

  void MakeLower();
  void MakeUpper();
  void Replace(char from, char to);
  void Replace(const TFXString& pattern, const TFXString& replacement);
  void TrimRight();
  static TFXString TrimRightCopy(const TFXString& source);
  static TFXString TrimRightCopy(const char* source);
  void TrimRightChars(const TFXString& set);
  void TrimLeftChars(const TFXString& set);
  void TrimLeftChars(const char* set, int setLength = -1);
  void TrimQuotes(const char* quotes);
  static TFXString TrimQuotesCopy(const TFXString& source, const char* quotes);

  // Takes the next token off the front of the text. The delimiter or comment that ends it stays.
  TFXString GetToken(const char* delimiters, const char* marker, const char* quotes, int delimiterCount = -1,
                     int markerLength = -1, int quoteCount = -1);
  // Takes the next non-empty line off the front, after dropping every block comment of the text.
  TFXString GetLine(const char* trimSet, const char* marker);

  // The separator 0 selects the backslash and also accepts the slash; any other byte is taken alone.
  TFXString GetDirectory(char separator = 0) const;
  TFXString GetFileName(char separator = 0) const;
  TFXString GetExtension(char separator = 0) const;
  TFXString RemoveExtension(char separator = 0) const;

  // Text files. Reading keeps every byte, zero bytes included, except that a CR before an LF is
  // dropped so that files with either line end read alike. LoadFile empties the string when the
  // file cannot be opened; all three return success.
  bool LoadFile(const TFXString& path);
  bool AppendFile(FILE* file);
  bool SaveFile(const TFXString& path) const;

  static char s_szEmpty[1];

 private:
  static int64_t CapacityFor(int64_t length);
  static char* AllocateBuffer(int64_t capacity);
  static void FreeBuffer(char* buffer);
  static int64_t CStringLength(const char* text);
  static bool IsSeparator(char c, char separator);

  // New strings of `length` bytes (content left to the caller) and of two texts back to back, at the
  // rule's capacity; empty when the allocator has no block.
  static TFXString WithLength(int64_t length);
  static TFXString Concat(const char* left, int64_t leftLength, const char* right, int64_t rightLength);

  // True when the text starts inside this string's own text (or right behind it).
  bool Holds(const char* text) const;
  void Terminate(int length);
  bool Assign(const char* text, int64_t length);
  bool Append(const char* text, int64_t length);
  void Truncate(int length);
  void Erase(int index, int count);
  bool ReplaceAt(int index, int patternLength, const char* replacement, int replacementLength);
  int FindRaw(const char* pattern, int64_t patternLength, int start) const;
  int ReverseFindRaw(const char* pattern, int64_t patternLength, int end) const;
  int FindOutsideComments(const char* pattern, int start, bool skipComments) const;
  int CountRaw(const char* pattern, int64_t patternLength) const;
  // Formats into the work buffer, then assigns or appends; the count written, or -1.
  int FormatInto(bool append, const char* format, va_list args);
  // 1-based positions: the last separator before the last byte, and the dot that starts the
  // extension of the last path part; 0 when there is none.
  int FindLastSeparator(char separator) const;
  int FindExtensionDot(char separator) const;
  // The stretch (0-based first byte and count) that TrimQuotes keeps.
  void QuoteTrimRange(const char* quotes, int64_t quoteCount, int* first, int* count) const;

  int32_t m_nLength;
  int32_t m_nCapacity;
  char* m_pszBuffer;
};

}  // namespace PPFX
