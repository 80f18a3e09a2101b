/*
 * Implements a byte string that owns one heap block, together with searching, comparing, trimming,
 * tokenising, path splitting and file transfer. Most edits follow one path: Reserve chooses or
 * replaces the buffer, bytes are copied, and Terminate sets the length and the closing zero;
 * shortening goes through Truncate. Positions in the search and substring methods are 1-based,
 * with 0 for not found, while Erase, ReplaceAt and the scanning loops use 0-based indexes. Text is
 * measured by its stored length, so it may contain zero bytes, whereas plain C strings end at
 * their first one and a null one mostly counts as empty. A failed allocation usually leaves the
 * string as it was or yields an empty result, so callers must look at the length or the returned
 * flag.
 */
#include "TFXString.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include <windows.h>

#include "ppfxMemoryAllocator.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\TinyEffect\\TFXString.cpp"

namespace PPFX {

namespace {

// The capacity is stored in front of the text so that a buffer describes itself.
constexpr int64_t kHeaderBytes = 8;
// Formatting and file reading work in fixed buffers instead of allocating.
constexpr int kWorkBufferBytes = 8192;

// The count is tested first, so a null set with count 0 is never handed to memchr.
bool Contains(const char* set, int64_t count, char c) {
  return count > 0 && std::memchr(set, static_cast<unsigned char>(c), static_cast<size_t>(count)) != nullptr;
}

// The detour over unsigned char matters: the character functions are undefined for negative
// values, which bytes above 127 would become where char is signed.
unsigned char UpperByte(char c) {
  const int byte = static_cast<unsigned char>(c);
  return static_cast<unsigned char>(std::islower(byte) ? std::toupper(byte) : byte);
}

// Bytes compare as unsigned values. If the shared part is equal, the shorter text sorts first, so
// "ab" comes before "abc".
std::strong_ordering CompareBytes(const char* left, int64_t leftLength, const char* right, int64_t rightLength) {
  const int64_t common = std::min(leftLength, rightLength);
  const int result = common > 0 ? std::memcmp(left, right, static_cast<size_t>(common)) : 0;
  if (result != 0) return result < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  return leftLength <=> rightLength;
}

// The remaining length is checked before memcmp, so a marker cut off by the end of the text does
// not match and nothing past the end is read.
bool MarkerAt(const char* text, int length, int index, const char* marker, int64_t markerLength) {
  return markerLength > 0 && length - index >= markerLength &&
         std::memcmp(text + index, marker, static_cast<size_t>(markerLength)) == 0;
}

}  // namespace

// Shared by strings that own no block. Capacity 0 goes with this pointer: Terminate then writes
// nothing and FreeBuffer skips it, so the byte stays zero for everyone.
char TFXString::s_szEmpty[1] = {0};

// ---------------------------------------------------------------------------------------------------
// Storage

// Doubling up to 4 MiB keeps repeated appends amortised; past that, 4 MiB steps bound the slack.
int64_t TFXString::CapacityFor(int64_t length) {
  int64_t capacity;
  if (length < 32) {
    capacity = 64;
  } else if (length < 64) {
    capacity = 128;
  } else if (2 * length + 2 <= 4194304) {
    // Twice the length plus 2, rounded up to a multiple of 16: length 100 gives 202, then 208.
    capacity = (2 * length + 17) & ~int64_t{15};
  } else {
    capacity = (length + 4194305) & ~int64_t{15};
  }
  // Capacities are kept in 32 bits. With the 4 MiB slack added, lengths above 2143289342 are
  // refused here, somewhat below the INT32_MAX limit that callers test.
  return capacity <= INT32_MAX ? capacity : -1;
}

// Returns the address just behind the header, and FreeBuffer steps back by the same amount. The
// capacity counts the terminator but not the header.
char* TFXString::AllocateBuffer(int64_t capacity) {
  void* block =
      s_pMemoryAllocator->Allocate(static_cast<uint64_t>(capacity + kHeaderBytes), PPFX_SOURCE_FILE, __LINE__, nullptr);
  if (block == nullptr) return nullptr;
  const uint64_t header = static_cast<uint64_t>(capacity);
  std::memcpy(block, &header, sizeof(header));
  return static_cast<char*>(block) + kHeaderBytes;
}

void TFXString::FreeBuffer(char* buffer) {
  if (buffer == nullptr || buffer == s_szEmpty) return;
  s_pMemoryAllocator->Free(buffer - kHeaderBytes);
}

int64_t TFXString::CStringLength(const char* text) {
  return text != nullptr ? static_cast<int64_t>(std::strlen(text)) : 0;
}

bool TFXString::IsSeparator(char c, char separator) {
  return separator == 0 ? (c == '\\' || c == '/') : c == separator;
}

// std::less_equal gives a defined order even for pointers into unrelated blocks, which the plain
// operator does not. The upper bound is inclusive, so a pointer to the terminator still counts as
// inside.
bool TFXString::Holds(const char* text) const {
  const std::less_equal<const char*> notAfter;
  return m_nCapacity != 0 && notAfter(m_pszBuffer, text) && notAfter(text, m_pszBuffer + m_nLength);
}

// The caller must have made room first: length has to be below the capacity, or 0 when there is no
// block.
void TFXString::Terminate(int length) {
  m_nLength = length;
  if (m_nCapacity != 0) m_pszBuffer[length] = '\0';
}

// Whenever a new buffer is taken, the length follows what it holds, so that the text stays
// terminated at its length and inside the capacity even for a caller that only reserves.
bool TFXString::Reserve(int length, bool keep) {
  if (length < 0) return false;
  // A buffer that holds the current length needs no change. Whenever the old buffer stays,
  // m_nLength stays too, so callers still have to call Terminate.
  if (length == m_nLength) return true;
  const int64_t capacity = CapacityFor(length);
  if (capacity < 0) return false;
  const bool growing = int64_t{length} + 1 > m_nCapacity;
  // A buffer that is large enough is kept unless it exceeds four times the fresh size. For length
  // 20 the fresh size is 64, so 256 bytes are kept but 1024 are swapped for a 64-byte block.
  if (!growing && m_nCapacity <= 4 * capacity) return true;
  char* buffer = AllocateBuffer(capacity);
  // When shrinking, failing to get a smaller block does no harm, as the old one still fits. When
  // growing, the old text is left intact and the caller is told.
  if (buffer == nullptr) return !growing;
  // Without keep the new buffer starts empty, so a caller passing false must write the whole text
  // itself.
  const int kept = keep ? std::min(length, m_nLength) : 0;
  std::memcpy(buffer, m_pszBuffer, static_cast<size_t>(kept));
  buffer[kept] = '\0';
  FreeBuffer(m_pszBuffer);
  m_pszBuffer = buffer;
  m_nCapacity = static_cast<int32_t>(capacity);
  m_nLength = kept;
  return true;
}

void TFXString::Resize(int length) {
  if (length < 0 || length == m_nLength) return;
  if (!Reserve(length, true)) return;
  // After Reserve, m_nLength still tells how many old bytes are present; only the gap up to the
  // new length is filled with blanks.
  if (length > m_nLength) std::memset(m_pszBuffer + m_nLength, ' ', static_cast<size_t>(length - m_nLength));
  Terminate(length);
}

// The length must lie between 0 and the current one. Reserve may move the text into a smaller
// block, so pointers into the buffer are stale afterwards.
void TFXString::Truncate(int length) {
  Reserve(length, true);  // only ever shrinks, which cannot fail
  Terminate(length);
}

// The index is 0-based and index + count must not pass the end. Erasing 2 bytes at 1 from "abcdef"
// moves "def" down and gives "adef".
void TFXString::Erase(int index, int count) {
  if (count <= 0) return;
  std::memmove(m_pszBuffer + index, m_pszBuffer + index + count, static_cast<size_t>(m_nLength - index - count));
  Truncate(m_nLength - count);
}

// Gives the block back, unlike Truncate(0), which leaves the string with a buffer for reuse.
void TFXString::Clear() {
  FreeBuffer(m_pszBuffer);
  m_nLength = 0;
  m_nCapacity = 0;
  m_pszBuffer = s_szEmpty;
}

void TFXString::Swap(TFXString& other) noexcept {
  std::swap(m_nLength, other.m_nLength);
  std::swap(m_nCapacity, other.m_nCapacity);
  std::swap(m_pszBuffer, other.m_pszBuffer);
}

// A position outside 1 to the length yields a zero byte, which a caller cannot tell from a zero
// stored in the text.
char TFXString::GetAt(int position) const {
  return position >= 1 && position <= m_nLength ? m_pszBuffer[position - 1] : '\0';
}

// ---------------------------------------------------------------------------------------------------
// Construction and assignment

TFXString::TFXString() : m_nLength(0), m_nCapacity(0), m_pszBuffer(s_szEmpty) {}

TFXString::TFXString(const char* text) : TFXString() { Assign(text, CStringLength(text)); }

TFXString::TFXString(const TFXString& source) : TFXString() {
  if (source.m_nLength == 0) return;
  // Taking the source's capacity guarantees that the text and its terminator fit. If no block is
  // available, the copy is simply empty.
  char* buffer = AllocateBuffer(source.m_nCapacity);
  if (buffer == nullptr) return;
  std::memcpy(buffer, source.m_pszBuffer, static_cast<size_t>(source.m_nLength));
  m_pszBuffer = buffer;
  m_nCapacity = source.m_nCapacity;
  Terminate(source.m_nLength);
}

// Produces exactly length bytes, cutting or padding with blanks: "ab" at length 4 becomes "ab" and
// two blanks. A negative sourceLength means measure the text; any other value is taken at its
// word.
TFXString::TFXString(const char* text, int length, int sourceLength) : TFXString() {
  if (text == nullptr || length <= 0 || !Reserve(length, false)) return;
  const int64_t available = sourceLength < 0 ? CStringLength(text) : sourceLength;
  const int taken = static_cast<int>(std::min<int64_t>(available, length));
  std::memcpy(m_pszBuffer, text, static_cast<size_t>(taken));
  std::memset(m_pszBuffer + taken, ' ', static_cast<size_t>(length - taken));
  Terminate(length);
}

TFXString::TFXString(const TFXString& source, int length) : TFXString(source.m_pszBuffer, length, source.m_nLength) {}

TFXString::TFXString(char c) : TFXString() {
  if (c != '\0') Assign(&c, 1);
}

TFXString::TFXString(int value) : TFXString() {
  // Room for the longest case, "-2147483648" with 11 characters. Digits are written from the back,
  // and no terminator is needed because Assign receives the length.
  char digits[12];
  char* first = digits + sizeof(digits);
  // Unsigned arithmetic, so that the most negative value has a magnitude too.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // The body runs at least once, so that 0 yields "0" and not an empty text.
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--first = '-';
  Assign(first, digits + sizeof(digits) - first);
}

TFXString::~TFXString() { FreeBuffer(m_pszBuffer); }

TFXString TFXString::MakeBlanks(int count) {
  TFXString result;
  if (count > 0 && result.Reserve(count, false)) {
    std::memset(result.m_pszBuffer, ' ', static_cast<size_t>(count));
    result.Terminate(count);
  }
  return result;
}

// The bytes are left unset, so the caller must fill them all. A length of 0 or less, one that is
// too large and a failed allocation all return an empty string.
TFXString TFXString::WithLength(int64_t length) {
  TFXString result;
  if (length > 0 && length <= INT32_MAX && result.Reserve(static_cast<int>(length), false)) {
    result.Terminate(static_cast<int>(length));
  }
  return result;
}

// Either side may be null if its length is 0, which the substring methods use to copy a single
// piece. The result's length is tested before copying, because an empty result has no buffer to
// write to.
TFXString TFXString::Concat(const char* left, int64_t leftLength, const char* right, int64_t rightLength) {
  TFXString result = WithLength(leftLength + rightLength);
  if (result.m_nLength == 0) return result;
  if (leftLength > 0) std::memcpy(result.m_pszBuffer, left, static_cast<size_t>(leftLength));
  if (rightLength > 0) std::memcpy(result.m_pszBuffer + leftLength, right, static_cast<size_t>(rightLength));
  return result;
}

// The text may lie inside this string's own buffer; it is moved to the front before the buffer can
// change.
bool TFXString::Assign(const char* text, int64_t length) {
  if (length <= 0) {
    Clear();
    return true;
  }
  if (length > INT32_MAX) return false;
  // No new block is needed, since a part of the text cannot be longer than the whole. The ranges
  // may overlap, hence memmove.
  if (Holds(text)) {
    std::memmove(m_pszBuffer, text, static_cast<size_t>(length));
    Truncate(static_cast<int>(length));
    return true;
  }
  if (!Reserve(static_cast<int>(length), false)) return false;
  std::memcpy(m_pszBuffer, text, static_cast<size_t>(length));
  Terminate(static_cast<int>(length));
  return true;
}

TFXString& TFXString::operator=(const TFXString& source) {
  if (this == &source) return *this;
  // If no block can be had, the old value stays and the operator gives no sign of it.
  if (!Reserve(source.m_nLength, false)) return *this;
  std::memcpy(m_pszBuffer, source.m_pszBuffer, static_cast<size_t>(source.m_nLength));
  Terminate(source.m_nLength);
  return *this;
}

TFXString& TFXString::operator=(const char* text) {
  Assign(text, CStringLength(text));
  return *this;
}

// One character is the common case of the effect reader; a buffer of moderate size is reused
// rather than shrunk.
TFXString& TFXString::operator=(char c) {
  // A string of length 1 already owns a buffer and has its terminator in place, so overwriting the
  // byte is enough.
  if (m_nLength == 1) {
    m_pszBuffer[0] = c;
  } else if (m_nCapacity >= 2 && m_nCapacity <= 256) {
    m_pszBuffer[0] = c;
    Terminate(1);
  } else {
    // 64 is the smallest size CapacityFor hands out, and the 256 above is four times that, the
    // same limit at which Reserve swaps a buffer. The old block is freed only once the new one
    // exists.
    char* buffer = AllocateBuffer(64);
    if (buffer == nullptr) return *this;
    FreeBuffer(m_pszBuffer);
    m_pszBuffer = buffer;
    m_nCapacity = 64;
    m_pszBuffer[0] = c;
    Terminate(1);
  }
  return *this;
}

// ---------------------------------------------------------------------------------------------------
// Concatenation, repetition and formatting

bool TFXString::Append(const char* text, int64_t length) {
  if (length <= 0) return true;
  const int64_t total = int64_t{m_nLength} + length;
  if (total > INT32_MAX) return false;
  // Appending (part of) the string to itself: the text moves with the buffer.
  const bool inside = Holds(text);
  // Reserve may free the old buffer, so the place is remembered as an offset and turned back into
  // a pointer afterwards.
  const int64_t offset = inside ? text - m_pszBuffer : 0;
  if (!Reserve(static_cast<int>(total), true)) return false;
  if (inside) text = m_pszBuffer + offset;
  std::memmove(m_pszBuffer + m_nLength, text, static_cast<size_t>(length));
  Terminate(static_cast<int>(total));
  return true;
}

TFXString TFXString::operator+(const TFXString& right) const {
  if (right.m_nLength == 0) return *this;
  if (m_nLength == 0) return right;
  return Concat(m_pszBuffer, m_nLength, right.m_pszBuffer, right.m_nLength);
}

TFXString TFXString::operator+(const char* right) const {
  const int64_t rightLength = CStringLength(right);
  if (rightLength == 0) return *this;
  if (m_nLength == 0) return TFXString(right);
  return Concat(m_pszBuffer, m_nLength, right, rightLength);
}

// The character is passed with length 1, so a zero byte is really appended.
TFXString TFXString::operator+(char c) const { return Concat(m_pszBuffer, m_nLength, &c, 1); }

TFXString operator+(const char* left, const TFXString& right) {
  const int64_t leftLength = TFXString::CStringLength(left);
  if (leftLength == 0) return right;
  if (right.m_nLength == 0) return TFXString(left);
  return TFXString::Concat(left, leftLength, right.m_pszBuffer, right.m_nLength);
}

TFXString operator+(char c, const TFXString& right) {
  // Here a zero character becomes a blank, so the result gains one visible byte at the front.
  const char first = c != '\0' ? c : ' ';
  return TFXString::Concat(&first, 1, right.m_pszBuffer, right.m_nLength);
}

TFXString& TFXString::operator+=(const TFXString& right) {
  Append(right.m_pszBuffer, right.m_nLength);
  return *this;
}

TFXString& TFXString::operator+=(const char* right) {
  Append(right, CStringLength(right));
  return *this;
}

TFXString& TFXString::operator+=(char c) {
  Append(&c, 1);
  return *this;
}

TFXString TFXString::operator*(int count) const {
  if (count < 1 || m_nLength == 0) return TFXString();
  TFXString result = WithLength(int64_t{m_nLength} * count);
  // "ab" times 3 copies at 0, 2 and 4. If WithLength failed, the result's length is 0 and the loop
  // does not run.
  for (int i = 0; i < result.m_nLength; i += m_nLength) {
    std::memcpy(result.m_pszBuffer + i, m_pszBuffer, static_cast<size_t>(m_nLength));
  }
  return result;
}

TFXString& TFXString::operator*=(int count) {
  if (count < 1) {
    Clear();
    return *this;
  }
  const int64_t total = int64_t{m_nLength} * count;
  // A total beyond the limit or a failed allocation leaves the string unrepeated. The text must be
  // kept, because the loop below copies from its first block.
  if (m_nLength == 0 || count == 1 || total > INT32_MAX || !Reserve(static_cast<int>(total), true)) return *this;
  for (int64_t i = m_nLength; i < total; i += m_nLength) {
    std::memcpy(m_pszBuffer + i, m_pszBuffer, static_cast<size_t>(m_nLength));
  }
  Terminate(static_cast<int>(total));
  return *this;
}

int TFXString::FormatInto(bool append, const char* format, va_list args) {
  char work[kWorkBufferBytes];
  // Output longer than the work buffer returns a negative value, so the string stays unchanged and
  // the result is -1. Formatting finishes before the string is touched, so arguments may point
  // into its own text.
  const int written = _vsnprintf(work, sizeof(work), format, args);
  if (written < 0 || !(append ? Append(work, written) : Assign(work, written))) return -1;
  return written;
}

int TFXString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = FormatInto(false, format, args);
  va_end(args);
  return written;
}

int TFXString::AppendFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = FormatInto(true, format, args);
  va_end(args);
  return written;
}

// ---------------------------------------------------------------------------------------------------
// Substrings

TFXString TFXString::Mid(const TFXString& source, int start, int count) {
  // A start below 1 is moved to 1 without shortening the count. Mid of "abcdef" from 3 with count
  // 10 is clipped to 4 and gives "cdef".
  if (start <= 0) start = 1;
  if (count < 0 || start > source.m_nLength) return TFXString();
  count = std::min(count, source.m_nLength - start + 1);
  return Concat(source.m_pszBuffer + start - 1, count, nullptr, 0);
}

TFXString TFXString::Range(const TFXString& source, int start, int end) {
  if (start <= 0) start = 1;
  // An end of 0 or past the text means the last byte. Range 2 to 4 of "abcdef" becomes a count of
  // 3, "bcd"; an end before the start gives no positive count and so an empty result.
  if (end <= 0 || end > source.m_nLength) end = source.m_nLength;
  return Mid(source, start, end - start + 1);
}

TFXString TFXString::Left(const TFXString& source, int count) { return Mid(source, 1, count); }

TFXString TFXString::Right(const TFXString& source, int count) {
  if (count <= 0) return TFXString();
  count = std::min(count, source.m_nLength);
  return Mid(source, source.m_nLength - count + 1, count);
}

void TFXString::KeepMid(int start, int count) {
  if (start <= 0) start = 1;
  if (count < 0 || start > m_nLength) count = 0;
  // With a start beyond the text this can fall below 0, which is why the Truncate call clamps it
  // again.
  count = std::min(count, m_nLength - start + 1);
  if (count > 0 && start > 1) {
    std::memmove(m_pszBuffer, m_pszBuffer + start - 1, static_cast<size_t>(count));
  }
  Truncate(std::max(count, 0));
}

void TFXString::KeepRange(int start, int end) {
  if (start <= 0) start = 1;
  if (end <= 0 || end > m_nLength) end = m_nLength;
  KeepMid(start, end - start + 1);
}

void TFXString::KeepLeft(int count) { KeepMid(1, count); }

void TFXString::KeepRight(int count) {
  // A count of 0 or less frees the block, while a count covering the whole text changes nothing.
  if (count <= 0) {
    Clear();
  } else if (count < m_nLength) {
    KeepMid(m_nLength - count + 1, count);
  }
}

// ---------------------------------------------------------------------------------------------------
// Search and counting

int TFXString::FindRaw(const char* pattern, int64_t patternLength, int start) const {
  const int64_t index = start <= 0 ? 0 : int64_t{start} - 1;
  // An empty pattern never matches; the loops in CountRaw, Replace and GetLine rely on 0 to stop.
  // Comparing with the remaining length also keeps the view from being searched beyond its end.
  if (patternLength <= 0 || index > m_nLength || patternLength > m_nLength - index) return 0;
  const std::string_view text(m_pszBuffer, static_cast<size_t>(m_nLength));
  const size_t found =
      text.find(std::string_view(pattern, static_cast<size_t>(patternLength)), static_cast<size_t>(index));
  return found == std::string_view::npos ? 0 : static_cast<int>(found) + 1;
}

// The last candidate start is end - length; it may be as low as 0, so a pattern right at the
// beginning of a short span is found.
int TFXString::ReverseFindRaw(const char* pattern, int64_t patternLength, int end) const {
  if (patternLength <= 0) return 0;
  if (end <= 0 || end > m_nLength) end = m_nLength;
  // The end is the last byte a match may cover. End 5 with a two-byte pattern gives index 3, so
  // the latest match occupies positions 4 and 5.
  const int64_t last = end - patternLength;
  if (last < 0) return 0;
  const std::string_view text(m_pszBuffer, static_cast<size_t>(m_nLength));
  const size_t found =
      text.rfind(std::string_view(pattern, static_cast<size_t>(patternLength)), static_cast<size_t>(last));
  return found == std::string_view::npos ? 0 : static_cast<int>(found) + 1;
}

int TFXString::Find(const char* pattern, int start, int patternLength) const {
  if (pattern == nullptr) return 0;
  return FindRaw(pattern, patternLength < 0 ? CStringLength(pattern) : patternLength, start);
}

int TFXString::Find(char c, int start) const {
  const int index = std::max(start, 1) - 1;
  if (index >= m_nLength) return 0;
  const void* found = std::memchr(m_pszBuffer + index, static_cast<unsigned char>(c), size_t(m_nLength - index));
  return found != nullptr ? static_cast<int>(static_cast<const char*>(found) - m_pszBuffer) + 1 : 0;
}

int TFXString::ReverseFind(const char* pattern, int end, int patternLength) const {
  if (pattern == nullptr) return 0;
  return ReverseFindRaw(pattern, patternLength < 0 ? CStringLength(pattern) : patternLength, end);
}

// Unlike the pattern form, the second argument is the lowest position to look at, not the end of
// the search.
int TFXString::ReverseFind(char c, int lowest) const {
  for (int position = m_nLength; position >= std::max(lowest, 1); --position) {
    if (m_pszBuffer[position - 1] == c) return position;
  }
  return 0;
}

int TFXString::CountRaw(const char* pattern, int64_t patternLength) const {
  int count = 0;
  // The search resumes one byte after each hit, so overlapping matches count: "aa" occurs twice in
  // "aaa".
  for (int at = FindRaw(pattern, patternLength, 1); at != 0; at = FindRaw(pattern, patternLength, at + 1)) ++count;
  return count;
}

int TFXString::Count(const TFXString& pattern) const { return CountRaw(pattern.m_pszBuffer, pattern.m_nLength); }

int TFXString::Count(const char* pattern) const { return CountRaw(pattern, CStringLength(pattern)); }

int TFXString::Count(char c) const {
  if (c == '\0') return 0;
  return static_cast<int>(std::count(m_pszBuffer, m_pszBuffer + m_nLength, c));
}

// A hit inside a line or block comment is passed over and the search goes on one byte later. Each
// hit is tested by searching back from it, so long commented texts cost more.
int TFXString::FindOutsideComments(const char* pattern, int start, bool skipComments) const {
  int at = Find(pattern, start);
  while (skipComments && at != 0 && IsInComment(at, "//", "/*", "*/")) at = Find(pattern, at + 1);
  return at;
}

// Returns the position of the closer that balances the first opener found from start, or 0 if
// there is none. In "{a{b}c}" the opener at 3 raises the depth to 2, the closer at 5 lowers it to
// 1, and 7 is returned.
int TFXString::FindMatchingClose(int start, const char* opener, const char* closer, bool skipComments) const {
  const int64_t openerLength = CStringLength(opener);
  const int64_t closerLength = CStringLength(closer);
  if (openerLength == 0 || closerLength == 0) return 0;
  const int open = FindOutsideComments(opener, start, skipComments);
  if (open == 0) return 0;
  int depth = 1;
  int64_t cursor = open + openerLength;
  while (cursor <= m_nLength) {
    const int close = FindOutsideComments(closer, static_cast<int>(cursor), skipComments);
    if (close == 0) return 0;
    const int next = FindOutsideComments(opener, static_cast<int>(cursor), skipComments);
    // The strict comparison lets the closer win a tie, so identical opener and closer tokens pair
    // up instead of nesting without end.
    if (next != 0 && next < close) {
      ++depth;
      cursor = next + openerLength;
    } else {
      if (--depth == 0) return close;
      cursor = close + closerLength;
    }
  }
  return 0;
}

// The opener or marker must begin at or before the position: the backward search ends at the last
// byte that a token beginning at the position would cover.
bool TFXString::IsInBlock(int position, const char* opener, const char* closer) const {
  const int64_t openerLength = CStringLength(opener);
  if (position < 1 || position > m_nLength || openerLength == 0) return false;
  const int open =
      ReverseFindRaw(opener, openerLength, static_cast<int>(std::min<int64_t>(position + openerLength - 1, m_nLength)));
  if (open == 0) return false;
  // Comments must not be skipped here: FindOutsideComments calls IsInComment, which calls this
  // method, and the two would recurse.
  const int close = FindMatchingClose(open, opener, closer, false);
  return close != 0 && close + CStringLength(closer) - 1 >= position;
}

bool TFXString::IsInLineComment(int position, const char* marker) const {
  const int64_t markerLength = CStringLength(marker);
  if (position < 1 || position > m_nLength || markerLength == 0) return false;
  const int begin =
      ReverseFindRaw(marker, markerLength, static_cast<int>(std::min<int64_t>(position + markerLength - 1, m_nLength)));
  if (begin == 0) return false;
  // Only the nearest marker needs checking, since a newline behind it also lies behind any earlier
  // one. The byte at position itself is not searched, so the newline that ends the comment belongs
  // to it.
  return std::memchr(m_pszBuffer + begin - 1, '\n', static_cast<size_t>(position - begin)) == nullptr;
}

bool TFXString::IsInComment(int position, const char* marker, const char* opener, const char* closer) const {
  return IsInLineComment(position, marker) || IsInBlock(position, opener, closer);
}

// ---------------------------------------------------------------------------------------------------
// Comparison

bool operator==(const TFXString& left, const TFXString& right) {
  return left.m_nLength == right.m_nLength &&
         std::memcmp(left.m_pszBuffer, right.m_pszBuffer, static_cast<size_t>(left.m_nLength)) == 0;
}

bool operator==(const TFXString& left, const char* right) {
  // A null text equals the empty string; the literal stands in because memcmp must not receive
  // null even for zero bytes.
  return left.m_nLength == TFXString::CStringLength(right) &&
         std::memcmp(left.m_pszBuffer, right != nullptr ? right : "", static_cast<size_t>(left.m_nLength)) == 0;
}

bool operator==(const TFXString& left, char right) { return left.m_nLength == 1 && left.m_pszBuffer[0] == right; }

std::strong_ordering operator<=>(const TFXString& left, const TFXString& right) {
  return CompareBytes(left.m_pszBuffer, left.m_nLength, right.m_pszBuffer, right.m_nLength);
}

std::strong_ordering operator<=>(const TFXString& left, const char* right) {
  return CompareBytes(left.m_pszBuffer, left.m_nLength, right, TFXString::CStringLength(right));
}

std::strong_ordering operator<=>(const TFXString& left, char right) {
  return CompareBytes(left.m_pszBuffer, left.m_nLength, &right, right != '\0' ? 1 : 0);
}

int TFXString::Compare(const char* text, int count) const {
  if (text == nullptr) text = "";
  // The bounded form returns whatever sign strncmp gives, not necessarily -1 or 1. Both forms stop
  // at the first zero byte, whereas the operators compare the full stored length.
  if (count >= 0) return std::strncmp(m_pszBuffer, text, static_cast<size_t>(count));
  for (int i = 0;; ++i) {
    const unsigned char a = static_cast<unsigned char>(m_pszBuffer[i]);
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return 0;
  }
}

// Compares upper-cased bytes as they go, without copying either text; the result is -1, 0 or 1
// also for the bounded form.
int TFXString::CompareNoCase(const char* text, int count) const {
  if (text == nullptr) text = "";
  for (int i = 0; count < 0 || i < count; ++i) {
    const unsigned char a = UpperByte(m_pszBuffer[i]);
    const unsigned char b = UpperByte(text[i]);
    if (a != b) return a < b ? -1 : 1;
    // Both bytes are equal at this point, so a zero means both texts end here.
    if (a == 0) return 0;
  }
  return 0;
}

bool TFXString::IsAbbreviationOf(const TFXString& other, int minimumLength) const {
  // Without a minimum the full length is required, which amounts to equality. "wid" passes for
  // "width" with a minimum of 3 but not with 0, where 5 bytes are needed.
  const int minimum = minimumLength < 1 ? other.m_nLength : minimumLength;
  return m_nLength <= other.m_nLength && m_nLength >= minimum &&
         std::memcmp(m_pszBuffer, other.m_pszBuffer, static_cast<size_t>(m_nLength)) == 0;
}

// ---------------------------------------------------------------------------------------------------
// Case, trimming and editing

void TFXString::MakeLower() {
  for (int i = 0; i < m_nLength; ++i) {
    const int byte = static_cast<unsigned char>(m_pszBuffer[i]);
    if (std::isupper(byte)) m_pszBuffer[i] = static_cast<char>(std::tolower(byte));
  }
}

void TFXString::MakeUpper() {
  for (int i = 0; i < m_nLength; ++i) {
    const int byte = static_cast<unsigned char>(m_pszBuffer[i]);
    if (std::islower(byte)) m_pszBuffer[i] = static_cast<char>(std::toupper(byte));
  }
}

void TFXString::Replace(char from, char to) { std::replace(m_pszBuffer, m_pszBuffer + m_nLength, from, to); }

// The index is 0-based, and the replacement must not lie in this buffer, which may be freed or
// shifted before it is copied. Replacing 2 bytes at 1 in "abcde" by "XYZ" moves "de" from 3 to 4
// and gives "aXYZde".
bool TFXString::ReplaceAt(int index, int patternLength, const char* replacement, int replacementLength) {
  const int64_t total = int64_t{m_nLength} - patternLength + replacementLength;
  if (total > INT32_MAX) return false;
  const int tail = m_nLength - index - patternLength;
  // Growth has to come before the tail moves, shrinking only after it: Truncate may change to a
  // smaller block and would otherwise lose the tail.
  if (replacementLength > patternLength && !Reserve(static_cast<int>(total), true)) return false;
  std::memmove(m_pszBuffer + index + replacementLength, m_pszBuffer + index + patternLength, static_cast<size_t>(tail));
  std::memcpy(m_pszBuffer + index, replacement, static_cast<size_t>(replacementLength));
  if (replacementLength < patternLength) {
    Truncate(static_cast<int>(total));
  } else {
    Terminate(static_cast<int>(total));
  }
  return true;
}

void TFXString::Replace(const TFXString& pattern, const TFXString& replacement) {
  // The loop reads both arguments while this text changes, so neither may be the string itself;
  // such a call does nothing.
  if (&pattern == this || &replacement == this) return;
  // The search resumes behind the inserted text, so replacing "a" by "aa" ends instead of matching
  // its own output.
  for (int at = FindRaw(pattern.m_pszBuffer, pattern.m_nLength, 1); at != 0;
       at = FindRaw(pattern.m_pszBuffer, pattern.m_nLength, at + replacement.m_nLength)) {
    if (!ReplaceAt(at - 1, pattern.m_nLength, replacement.m_pszBuffer, replacement.m_nLength)) return;
  }
}

void TFXString::TrimRight() {
  int length = m_nLength;
  while (length > 0 && std::isspace(static_cast<unsigned char>(m_pszBuffer[length - 1]))) --length;
  if (length != m_nLength) Truncate(length);
}

TFXString TFXString::TrimRightCopy(const TFXString& source) {
  TFXString result = source;
  result.TrimRight();
  return result;
}

TFXString TFXString::TrimRightCopy(const char* source) {
  // The end is found on the raw text first, so only the part that stays is allocated.
  int64_t length = CStringLength(source);
  while (length > 0 && std::isspace(static_cast<unsigned char>(source[length - 1]))) --length;
  return Concat(source, length, nullptr, 0);
}

void TFXString::TrimRightChars(const TFXString& set) {
  int length = m_nLength;
  while (length > 0 && Contains(set.m_pszBuffer, set.m_nLength, m_pszBuffer[length - 1])) --length;
  if (length != m_nLength) Truncate(length);
}

void TFXString::TrimLeftChars(const TFXString& set) { TrimLeftChars(set.m_pszBuffer, set.m_nLength); }

void TFXString::TrimLeftChars(const char* set, int setLength) {
  if (set == nullptr) return;
  const int64_t count = setLength < 0 ? CStringLength(set) : setLength;
  int leading = 0;
  while (leading < m_nLength && Contains(set, count, m_pszBuffer[leading])) ++leading;
  Erase(0, leading);
}

// Reports a 0-based start and a count without editing, so that both the in-place and the copying
// form can use it. For a blank, "a b" in double quotes and another blank, the result is first 2
// and count 3.
void TFXString::QuoteTrimRange(const char* quotes, int64_t quoteCount, int* first, int* count) const {
  int begin = 0;
  while (begin < m_nLength && Contains(" \t\n", 3, m_pszBuffer[begin])) ++begin;
  int end = m_nLength;
  while (end > begin && std::isspace(static_cast<unsigned char>(m_pszBuffer[end - 1]))) --end;
  // Strips one pair at most, and only if both ends hold the same quote character. The length test
  // keeps a lone quote from being taken as both ends.
  if (end - begin > 1 && m_pszBuffer[begin] == m_pszBuffer[end - 1] &&
      Contains(quotes, quoteCount, m_pszBuffer[begin])) {
    ++begin;
    --end;
  }
  *first = begin;
  *count = end - begin;
}

void TFXString::TrimQuotes(const char* quotes) {
  int first = 0;
  int count = 0;
  QuoteTrimRange(quotes, CStringLength(quotes), &first, &count);
  KeepMid(first + 1, count);
}

TFXString TFXString::TrimQuotesCopy(const TFXString& source, const char* quotes) {
  int first = 0;
  int count = 0;
  source.QuoteTrimRange(quotes, CStringLength(quotes), &first, &count);
  return Concat(source.m_pszBuffer + first, count, nullptr, 0);
}

// Everything is located on the unchanged text first; the string is edited once at the end.
TFXString TFXString::GetToken(const char* delimiters, const char* marker, const char* quotes, int delimiterCount,
                              int markerLength, int quoteCount) {
  if (delimiters == nullptr) return TFXString();
  const int64_t delimiterBytes = delimiterCount < 0 ? CStringLength(delimiters) : delimiterCount;
  // A null marker or quote set switches that feature off, and a negative length means measure the
  // string.
  const int64_t markerBytes = marker == nullptr ? 0 : markerLength < 0 ? CStringLength(marker) : markerLength;
  const int64_t quoteBytes = quotes == nullptr ? 0 : quoteCount < 0 ? CStringLength(quotes) : quoteCount;
  const char* text = m_pszBuffer;
  const int length = m_nLength;

  int begin = 0;
  while (begin < length) {
    // The marker is tested before the delimiters, so it is recognised even if its first character
    // is a delimiter too. The comment is skipped together with its newline.
    if (MarkerAt(text, length, begin, marker, markerBytes)) {
      const int afterMarker = begin + static_cast<int>(markerBytes);
      const void* newline = std::memchr(text + afterMarker, '\n', static_cast<size_t>(length - afterMarker));
      begin = newline != nullptr ? static_cast<int>(static_cast<const char*>(newline) - text) + 1 : length;
    } else if (Contains(delimiters, delimiterBytes, text[begin])) {
      ++begin;
    } else {
      break;
    }
  }
  // Nothing but delimiters and comments was left: they are consumed, and the empty result tells
  // the caller that the text is finished.
  if (begin == length) {
    Erase(0, begin);
    return TFXString();
  }

  const char quote = text[begin];
  const bool quoted = Contains(quotes, quoteBytes, quote);
  bool open = quoted;
  // Starting one byte further on guarantees a token of at least one byte, so every successful call
  // makes progress.
  int end = begin + 1;
  for (; end < length; ++end) {
    if (open) {
      // Delimiters and markers inside quotes are ignored. After the closing quote the scan goes on
      // to the next delimiter, so text glued to it joins the token; an unclosed quote runs to the
      // end.
      if (text[end] != quote) continue;
      open = false;
    }
    if (MarkerAt(text, length, end, marker, markerBytes) || Contains(delimiters, delimiterBytes, text[end])) break;
  }

  TFXString token = Concat(text + begin, end - begin, nullptr, 0);
  if (token.m_nLength == 0) return token;  // no block for the token: the text stays as it was
  // The delimiter that ended the token stays and is skipped by the next call. With comma and blank
  // as delimiters, "a, b" yields "a" and leaves ", b". The text pointer is no longer valid after
  // this.
  Erase(0, end);
  if (quoted) {
    int first = 0;
    int count = 0;
    token.QuoteTrimRange(&quote, 1, &first, &count);
    token.KeepMid(first + 1, count);
  }
  return token;
}

TFXString TFXString::GetLine(const char* trimSet, const char* marker) {
  // Block comments first, over the whole text. Closing a comment can join a '/' before it with a
  // '*' behind it, so the next search starts one byte early.
  for (int open = FindRaw("/*", 2, 1); open != 0; open = FindRaw("/*", 2, open - 1)) {
    const int close = FindRaw("*/", 2, open + 2);
    const int end = close != 0 ? close + 1 : m_nLength;  // 0-based, one past the comment
    Erase(open - 1, end - (open - 1));
  }

  const int64_t trimBytes = CStringLength(trimSet);
  const int64_t markerBytes = CStringLength(marker);
  // A string_view must not be built from null, so a missing marker becomes an empty view that the
  // length test below keeps out of use.
  const std::string_view markerText(marker != nullptr ? marker : "", static_cast<size_t>(markerBytes));
  int consumed = 0;
  TFXString line;
  // Lines that are empty after cutting and trimming are consumed silently, so an empty result
  // means that no usable line was left or no block could be had.
  while (consumed < m_nLength && line.m_nLength == 0) {
    const char* start = m_pszBuffer + consumed;
    const int rest = m_nLength - consumed;
    const void* newline = std::memchr(start, '\n', static_cast<size_t>(rest));
    const int lineLength = newline != nullptr ? static_cast<int>(static_cast<const char*>(newline) - start) : rest;
    int end = lineLength;
    if (markerBytes > 0) {
      const size_t cut = std::string_view(start, static_cast<size_t>(lineLength)).find(markerText);
      if (cut != std::string_view::npos) end = static_cast<int>(cut);
    }
    int begin = 0;
    while (begin < end && Contains(trimSet, trimBytes, start[begin])) ++begin;
    while (end > begin && Contains(trimSet, trimBytes, start[end - 1])) --end;
    if (end > begin) {
      line = Concat(start + begin, end - begin, nullptr, 0);
      if (line.m_nLength == 0) break;  // no block for the line: leave it in the text
    }
    // The newline goes with its line. The text itself is cut only after the loop, which keeps the
    // start pointers valid while lines are examined.
    consumed += newline != nullptr ? lineLength + 1 : lineLength;
  }
  Erase(0, consumed);
  return line;
}

// ---------------------------------------------------------------------------------------------------
// Paths. The last byte is never taken as the directory separator, so a trailing one is ignored.

int TFXString::FindLastSeparator(char separator) const {
  // Starts at the last byte but one. In "dir/sub/" the slash at 8 is passed over and 4 is
  // returned, so the directory is "dir" and the file name "sub/".
  for (int position = m_nLength - 1; position >= 1; --position) {
    if (IsSeparator(m_pszBuffer[position - 1], separator)) return position;
  }
  return 0;
}

int TFXString::FindExtensionDot(char separator) const {
  for (int position = m_nLength; position >= 1; --position) {
    const char c = m_pszBuffer[position - 1];
    // A dot before the last separator belongs to a directory, so "dir.x/name" has no extension.
    if (IsSeparator(c, separator)) break;
    if (c == '.') return position;
  }
  return 0;
}

TFXString TFXString::GetDirectory(char separator) const {
  const int position = FindLastSeparator(separator);
  return position != 0 ? Left(*this, position - 1) : TFXString();
}

TFXString TFXString::GetFileName(char separator) const {
  const int position = FindLastSeparator(separator);
  // Without a separator the whole text is the file name, while GetDirectory returns an empty
  // string in that case.
  return position != 0 ? Mid(*this, position + 1, m_nLength - position) : *this;
}

TFXString TFXString::GetExtension(char separator) const {
  const int position = FindExtensionDot(separator);
  // The dot is part of the result: "a/b.txt" gives ".txt", and RemoveExtension leaves "a/b".
  return position != 0 ? Mid(*this, position, m_nLength - position + 1) : TFXString();
}

TFXString TFXString::RemoveExtension(char separator) const {
  const int position = FindExtensionDot(separator);
  return position != 0 ? Left(*this, position - 1) : *this;
}

// ---------------------------------------------------------------------------------------------------
// Files

bool TFXString::LoadFile(const TFXString& path) {
  FILE* file = std::fopen(path.m_pszBuffer, "r");
  if (file == nullptr) {
    Clear();
    return false;
  }
  const bool read = AppendFile(file);
  std::fclose(file);
  return read;
}

// Reads raw blocks rather than lines so that zero bytes stay part of the text. A CR that ends a
// block may be the first half of a CR LF pair; it waits for the first byte of the next block.
bool TFXString::AppendFile(FILE* file) {
  if (file == nullptr) return false;
  char chunk[kWorkBufferBytes];
  bool heldCarriageReturn = false;
  size_t count = 0;
  while ((count = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
    // If "a" and CR end one block and LF starts the next, the CR is dropped and only LF is stored.
    // Any other first byte means that the CR stood alone and must be written before it.
    if (heldCarriageReturn && chunk[0] != '\n' && !Append("\r", 1)) return false;
    heldCarriageReturn = false;
    if (chunk[count - 1] == '\r') {
      heldCarriageReturn = true;
      // Taking the CR out of the count keeps the loop below from storing it. The count may drop to
      // 0, in which case Append has nothing to do.
      --count;
    }
    // Squeeze each CR LF to LF in place; kept counts the bytes that stay.
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
      if (chunk[i] == '\r' && i + 1 < count && chunk[i + 1] == '\n') continue;
      chunk[kept++] = chunk[i];
    }
    if (!Append(chunk, static_cast<int64_t>(kept))) return false;
  }
  // A CR held when the file ends has no partner and is kept as text.
  if (heldCarriageReturn && !Append("\r", 1)) return false;
  // fread returns 0 both at the end of the file and on an error, so the two are told apart here.
  // Text read before an error stays in the string, and closing the file is left to the caller.
  return std::ferror(file) == 0;
}

bool TFXString::SaveFile(const TFXString& path) const {
  FILE* file = std::fopen(path.m_pszBuffer, "w");
  if (file == nullptr) return false;
  const bool written =
      std::fwrite(m_pszBuffer, 1, static_cast<size_t>(m_nLength), file) == static_cast<size_t>(m_nLength);
  // The close comes first in the expression so that it happens even after a short write. Buffered
  // bytes may reach the disk only then, so its failure counts as a failed save.
  return std::fclose(file) == 0 && written;
}

}  // namespace PPFX
