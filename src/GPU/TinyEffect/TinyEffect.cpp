/*
 * Turns a packed effect, or a plain index text, into techniques, shader programs and global
 * parameters, and binds one technique at a time to a D3D11 context. The create calls check and
 * copy their input first, then attach the context (which drops the previous content), and
 * BuildEffect parses the index into lists that refer to one another by position. Setters write
 * into value blocks owned by the globals; nothing reaches the device until BeginPass, where
 * SetPassState makes missing shaders and links, uploads the constants and binds textures. The
 * expected order is SetTechnique, Begin, BeginPass, draw, EndPass, End. Technique and parameter
 * handles are 1-based and 0 stands for none, or for the current technique in some calls.
 * Allocation failures travel as std::bad_alloc inside and are turned into error codes or log lines
 * before they leave the effect.
 */
#include "TinyEffect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string_view>

#include "GPUInterfaceBuffer.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceTexture.h"
#include "ppfx.h"
#include "ppfxLog.h"

#include "d3dcompiler.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\TinyEffect\\TinyEffect.cpp"

namespace PPFX {
namespace {

// Makes room for `more` elements before records are made, so that a refused allocation leaves the
// list as it was. The room grows geometrically: reserving exactly one more each time would copy
// the whole list at every record, which is quadratic over a pack of thousands of programs.
template <class List>
void ReserveRoom(List& list, size_t more) {
  // With 8 elements in a capacity of 8 and one more wanted, needed is 9 and the list reserves
  // max(9, 16) = 16. With room to spare nothing happens, so the call is cheap before each
  // push_back.
  const size_t needed = list.size() + more;
  if (needed > list.capacity()) list.reserve(std::max(needed, 2 * list.capacity()));
}

// UploadProgram sizes its view array by this limit. ReadsABoundTarget and EndPass clip to the same
// number, so that the hazard check looks at exactly the textures a pass would bind and the
// unbinding covers them.
constexpr int32_t kSamplerViewLimit = 16;
// SetViews clips its count to this number of slots, so a run of nulls taken from s_apNullViews
// stays inside the array whichever slot it starts at.
constexpr int32_t kNullViewCount = D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT;
ID3D11ShaderResourceView* const s_apNullViews[kNullViewCount] = {};

// The row is picked by the parameter type's value, so the order must follow the enumeration. The
// element size decides how large a value block CreateGlobalParameter takes; a size of 0 means no
// block. The sampler's 8 has to match sizeof(IGPUBaseTexture*), the step with which the slots are
// read and cleared.
constexpr TFXParameterTypeInfo kTypeInfo[] = {
    {0, 0, 0},    // none
    {4, 16, 1},   // ETFXPT_FLOAT
    {16, 16, 1},  // ETFXPT_FLOAT4
    {64, 64, 4},  // ETFXPT_FLOAT4x4
    {8, 8, 1},    // ETFXPT_SAMPLER: one texture pointer
};

struct KindWord {
  const char* word;
  int32_t kind;
};
// Two words share kind 3, so the kind cannot be turned back into its word. Of the numbers only 5
// and 6 change the reading of a pack: both align the blob area, and 6 also switches off the lookup
// of blobs.
constexpr KindWord kKindWords[] = {{"glsl", 1},  {"glsl_bin", 2}, {"glsl_mrg", 3}, {"glsl_kgr", 3},
                                   {"cgsrc", 4}, {"cgnv1", 5},    {"cgnv2", 6},    {"cgstrip", 7}};

// Header fields: offset and width.
constexpr uint32_t kPayloadField = 16;
constexpr uint32_t kTextSizeField = 32;
constexpr uint32_t kProgramCountField = 48;
constexpr uint32_t kKindField = 56;
// The four fields follow one another without gaps: 16 + 16 = 32, 32 + 16 = 48, 48 + 8 = 56, and
// this last one ends at 64. Widening one of them moves those behind it.
constexpr uint32_t kNumberWidth = 16;
constexpr uint32_t kCountWidth = 8;

constexpr const char* kTokenSeparators = " \t\n\r";
constexpr const char* kParameterSeparators = ", \t\n\r";
constexpr const char* kQuotes = "\"'";
// The line feed belongs to the keyword, so the word counts as a section mark only where the line
// ends right after the colon. The section's own text then starts on the next line.
constexpr std::string_view kGlobalKeyword = "GlobalParameter:\n";
constexpr std::string_view kEffectKeyword = "Effect:\n";

// Failure is an exception here, not a null, so that the builders have a single way out: whatever
// they had entered in their lists is given back by the handler that catches it.
template <class T>
T* NewRecord(const char* tag) {
  T* record = PFX_NEW(tag) T();
  if (record == nullptr) throw std::bad_alloc();
  return record;
}

// Counterpart of NewRecord: the destructor is run by hand, because the memory came from the kit
// allocator and must go back there instead of through delete. Null is accepted.
template <class T>
void DeleteRecord(T* record) {
  if (record == nullptr) return;
  CPfxMemoryAllocator* allocator = s_pMemoryAllocator;
  record->~T();
  allocator->Free(record);
}

// White space as the C locale classifies it, which is the only locale the kit reads packs in;
// inline, because the reader asks for every field of every line.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The platform's text-to-integer reading: leading white space, a sign, then leading digits. Far
// too large values saturate instead of wrapping.
int64_t ParseInteger(const char* text, size_t length) {
  // " -12x" gives -12: the blank is skipped, the sign taken, and reading stops at the x. Text
  // without leading digits, the empty text included, gives 0, which is how missing counts in an
  // index become empty lists.
  size_t i = 0;
  while (i < length && IsSpace(text[i])) ++i;
  bool negative = false;
  // One sign at most is consumed; in "+-5" the minus then stops the digit loop and the result is
  // 0.
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Clamping at 2^48 in each step keeps value * 10 + 9 far inside 64 bits, so a long run of
    // digits cannot wrap round to a small or negative number that would pass the later range
    // checks.
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{1} << 48);
  }
  return negative ? -value : value;
}

int64_t ParseInteger(std::string_view text) { return ParseInteger(text.data(), text.size()); }

// A fixed-width, NUL-padded field.
int64_t ReadField(const uint8_t* field, uint32_t width) {
  // strnlen stops at the field's width, so a number that fills the field completely, with no NUL
  // behind it, is read without running into the next field.
  const char* text = reinterpret_cast<const char*>(field);
  return ParseInteger(text, strnlen(text, width));
}

std::string_view FieldText(const uint8_t* field, uint32_t width) {
  const char* text = reinterpret_cast<const char*>(field);
  return std::string_view(text, strnlen(text, width));
}

// Exactly the bytes given: the text is never searched for a terminator, since slices of a pack
// need not have one.
TFXString Slice(const char* text, size_t length) {
  // The kit string counts in int, so a longer slice is cut to INT32_MAX. SetText notices the cut,
  // because it compares the resulting length with the one asked for.
  const int count = static_cast<int>(std::min<size_t>(length, INT32_MAX));
  return TFXString(text, count, count);
}

TFXString Slice(std::string_view text) { return Slice(text.data(), text.size()); }

// A fresh record's string takes the slice's buffer over instead of copying it a second time; a
// string that already has a buffer is assigned as before, so that it keeps the capacity rule of
// assignment. A text the allocator has no room for throws: the string would be left short, and an
// effect answering success would then miss a name it was given.
void SetText(TFXString& target, std::string_view text) {
  TFXString slice = Slice(text);
  if (target.GetCapacity() == 0) {
    target.Swap(slice);
  } else {
    target = slice;
  }
  // The string reports a refused allocation only by its length, hence this comparison. An empty
  // text passes, since both sides are 0.
  if (static_cast<size_t>(target.GetLength()) != text.size()) throw std::bad_alloc();
}

// The sets are a few characters long: a plain walk costs less than a library call per character.
bool Contains(const char* set, char c) {
  // Without this test a zero byte would need thought at each caller; here it simply belongs to no
  // set, so a NUL inside a text is an ordinary token character.
  if (c == '\0') return false;
  for (; *set != '\0'; ++set) {
    if (*set == c) return true;
  }
  return false;
}

// The kit string's token reader over a range: separators and "//" comments are skipped; a token
// that starts with a quote runs to the matching quote, which is then removed.
std::string_view NextTokenView(const char*& p, const char* end, const char* separators) {
  // The reader moves p past the token but leaves it on the separator that ended it. For `, "a
  // b",c` with the parameter separators it skips the comma and the blank, returns `a b` and leaves
  // p on the second comma. The result is a view, valid as long as the text behind it.
  auto commentAt = [&](const char* at) { return end - at >= 2 && at[0] == '/' && at[1] == '/'; };
  while (p < end) {
    if (commentAt(p)) {
      const void* newline = std::memchr(p, '\n', static_cast<size_t>(end - p));
      // A comment on the last line has no line feed; the rest of the range is then dropped, so the
      // loop still ends.
      p = newline != nullptr ? static_cast<const char*>(newline) + 1 : end;
    } else if (Contains(separators, *p)) {
      ++p;
    } else {
      break;
    }
  }
  // The exhausted range answers with an empty view. ParseInteger reads that as 0 and SetText as an
  // empty text, so a caller may keep asking past the end.
  if (p == end) return {};
  const char* begin = p;
  const char quote = Contains(kQuotes, *p) ? *p : '\0';
  bool open = quote != '\0';
  // The first character was already taken as the token's start, so scanning begins at the second;
  // this also keeps an opening quote from being taken for its own closing one.
  for (++p; p < end; ++p) {
    if (open) {
      // Inside the quotes separators and "//" are plain text. A quote that is not closed runs to
      // the end of the range, and the token then keeps its opening quote, because the test below
      // finds no closing one.
      if (*p != quote) continue;
      open = false;
    }
    if (commentAt(p) || Contains(separators, *p)) break;
  }
  // When the comma is the sole separator, blanks after the closing quote are still part of the
  // token. They are stepped over to find the quote, so `"a b" ,` yields `a b`; an unquoted token
  // keeps its trailing blanks for TrimmedView to remove.
  const char* last = p;
  if (quote != '\0') {
    while (last > begin && IsSpace(last[-1])) --last;
    if (last - begin > 1 && last[-1] == quote) return {begin + 1, static_cast<size_t>(last - begin - 2)};
  }
  return {begin, static_cast<size_t>(p - begin)};
}

// Leading blanks, tabs and line feeds and trailing white space go; then one pair of matching
// quotes.
std::string_view TrimmedView(const char* begin, const char* end) {
  while (begin < end && Contains(" \t\n", *begin)) ++begin;
  while (end > begin && IsSpace(end[-1])) --end;
  // The length test keeps a lone quote character from matching itself as both ends. One pair goes,
  // so a doubly quoted text keeps its inner quotes.
  if (end - begin > 1 && Contains(kQuotes, *begin) && end[-1] == *begin) ++begin, --end;
  return {begin, static_cast<size_t>(end - begin)};
}


// Uses the tracked length, so zero bytes inside the text are kept. The view points into the
// string's buffer and is stale once the string is changed, swapped or destroyed.
std::string_view View(const TFXString& text) {
  return std::string_view(text.GetBuffer(), static_cast<size_t>(text.GetLength()));
}

// What the header of a pack says, before anything is trusted.
struct PackLayout {
  // Bytes behind the header: index text, directory and blobs together. The total is therefore this
  // plus TFXPACK_HEADER_SIZE.
  int64_t payload = 0;
  int64_t textSize = 0;
  int64_t programCount = 0;
  int32_t kind = 0;
  int64_t directory = 0;  // offsets from the first byte of the pack
  int64_t blobArea = 0;
  int64_t total = 0;
};

// Padding blanks at the end of the field are dropped, then the word must match exactly and in
// lower case as listed. An unknown or empty word gives 0; that is accepted by the checks and the
// pack is still read.
int32_t KindOf(std::string_view word) {
  while (!word.empty() && IsSpace(word.back())) word.remove_suffix(1);
  for (const KindWord& k : kKindWords) {
    if (word == k.word) return k.kind;
  }
  return 0;
}

// Reads nothing but the header and judges nothing: sizes may come out negative or beyond the
// block. Callers must pass the values through CheckPackLayout before they follow an offset, except
// for ReadPackFile, which tests the payload itself.
PackLayout ReadLayout(const uint8_t* pack) {
  PackLayout layout;
  layout.payload = ReadField(pack + kPayloadField, kNumberWidth);
  layout.textSize = ReadField(pack + kTextSizeField, kNumberWidth);
  layout.programCount = ReadField(pack + kProgramCountField, kCountWidth);
  layout.kind = KindOf(FieldText(pack + kKindField, kCountWidth));
  layout.directory = TFXPACK_HEADER_SIZE + layout.textSize;
  layout.blobArea = layout.directory + TFXPACK_RECORD_SIZE * layout.programCount;
  // Rounds the offset up to a multiple of 16: 1000 becomes (1000 + 15) & ~15 = 1008, while 1008
  // stays as it is. The rounding is counted from the pack's first byte, not from its address in
  // memory.
  if (layout.kind == 5 || layout.kind == 6) layout.blobArea = (layout.blobArea + 15) & ~int64_t{15};
  layout.total = TFXPACK_HEADER_SIZE + layout.payload;
  return layout;
}

// Byte by byte, so that a short text (which differs at its NUL at the latest) is never read past.
bool HasMagic(const uint8_t* pack, uint64_t size) {
  const uint64_t magicBytes = sizeof(TFXPACK_MAGIC);  // the NUL that ends it included
  // Size 0 means that the caller does not know the size, so the comparison goes ahead; a known
  // size shorter than the magic text cannot hold it.
  if (size != 0 && size < magicBytes) return false;
  for (uint64_t i = 0; i < magicBytes; ++i) {
    if (pack[i] != static_cast<uint8_t>(TFXPACK_MAGIC[i])) return false;
  }
  return true;
}

// The technique part and the global section of an index text.
struct IndexParts {
  // Both parts are views into the text handed to SplitIndex, which must outlive them.
  std::string_view techniques;
  std::string_view globals;
  // Tells an empty global section from a missing one. BuildTechniques needs the difference: it
  // creates some programs at once only when there is no section.
  bool hasGlobals = false;
};

// The first occurrence of `word` at or after `from`. The keywords stand at the end of an index of
// thousands of lines, and a search that stops at every first letter of them crawls through it.
size_t FindText(std::string_view text, std::string_view word, size_t from) {
  // The subtraction below is unsigned and would wrap for a start behind the end.
  if (from > text.size()) return std::string_view::npos;
  const void* found = memmem(text.data() + from, text.size() - from, word.data(), word.size());
  return found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - text.data()) : std::string_view::npos;
}

// In a pack's text, techniques run up to "GlobalParameter:", globals from the next line up to
// "Effect:", and what follows that is ignored. Without the global keyword the techniques end at
// "Effect:" instead; without either, and for text that is not from a pack, the whole text is
// techniques.
IndexParts SplitIndex(std::string_view text, bool fromPack) {
  IndexParts parts{text, {}, false};
  if (!fromPack) return parts;
  const size_t global = FindText(text, kGlobalKeyword, 0);
  // The search starts at the global keyword, so an "Effect:" line standing before it does not cut
  // the section short.
  const size_t effect = FindText(text, kEffectKeyword, global != std::string_view::npos ? global : 0);
  if (global != std::string_view::npos) {
    parts.hasGlobals = true;
    const size_t start = global + kGlobalKeyword.size();
    const size_t stop = effect != std::string_view::npos && effect >= start ? effect : text.size();
    parts.globals = text.substr(start, stop - start);
    parts.techniques = text.substr(0, global);
  } else if (effect != std::string_view::npos) {
    parts.techniques = text.substr(0, effect);
  }
  return parts;
}

// Counts that no text of this size could hold are refused; a count larger than the lines present
// is accepted (the missing lines give empty records).
bool CheckIndexCounts(const IndexParts& parts) {
  // Walks the tokens in the order and with the separators that BuildTechniques and
  // BuildGlobalParameters use: effect name, technique count, then in the other section the
  // parameter count. A change to the format has to be made in both places, or the check would
  // judge other numbers than the ones acted upon.
  const char* p = parts.techniques.data();
  const char* end = p + parts.techniques.size();
  NextTokenView(p, end, kTokenSeparators);
  const int64_t techniques = ParseInteger(NextTokenView(p, end, kTokenSeparators));
  // A technique needs at least a byte of text, so the section's size bounds the count. This keeps
  // a huge number in a short text from making BuildTechniques reserve memory for it.
  if (techniques < 0 || techniques > static_cast<int64_t>(parts.techniques.size())) return false;
  if (!parts.hasGlobals) return true;
  p = parts.globals.data();
  end = p + parts.globals.size();
  const int64_t parameters = ParseInteger(NextTokenView(p, end, kTokenSeparators));
  if (parameters < 0 || parameters > static_cast<int64_t>(parts.globals.size())) return false;
  int64_t entries = 0;
  for (int64_t i = 0; i < parameters; ++i) {
    // The name and then the type are skipped here; the third field is the element count.
    NextTokenView(p, end, kParameterSeparators);
    NextTokenView(p, end, kParameterSeparators);
    const int64_t elements = ParseInteger(NextTokenView(p, end, kParameterSeparators));
    if (elements < 0 || elements > TFXPACK_MAX_ELEMENTS) return false;
    // A parameter with 0 elements still becomes one record, as in CreateGlobalParameter. Element
    // counts 0, 4 and 1 therefore add up to 1 + 4 + 1 = 6 entries.
    entries += std::max<int64_t>(elements, 1);
    if (entries > TFXPACK_MAX_GLOBAL_ENTRIES) return false;
  }
  return true;
}

// Where a directory record places its blob, relative to the blob area.
struct BlobRange {
  int64_t offset = 0;
  int64_t size = 0;

  // Size is compared with what is left behind the offset, which avoids a sum that could overflow.
  // In an area of 100 bytes, offset 60 with size 40 fits and size 41 does not; an empty blob may
  // sit right at the end.
  bool FitsIn(int64_t area) const { return offset >= 0 && size >= 0 && offset <= area && size <= area - offset; }
};

BlobRange ReadBlobRange(const uint8_t* record) {
  // A record is the program's name, the blob's offset and the blob's size, the two numbers as text
  // of kNumberWidth bytes each.
  return {ReadField(record + TFXPACK_RECORD_NAME_SIZE, kNumberWidth),
          ReadField(record + TFXPACK_RECORD_NAME_SIZE + kNumberWidth, kNumberWidth)};
}

uint8_t* AllocatePack(uint64_t total) {
  // Gives null on refusal instead of throwing; the two callers run outside the build's try block
  // and answer E_OUTOFMEMORY themselves.
  return static_cast<uint8_t*>(s_pMemoryAllocator->Allocate(total, PPFX_SOURCE_FILE, __LINE__, "CTinyEffect::m_pPack"));
}

// The effect lives inside the device's lifetime; it keeps no reference of its own.
ID3D11Device* DeviceOf(ID3D11DeviceContext* context) {
  // GetDevice hands out a counted reference, which is dropped at once. The bare pointer stays good
  // as long as something else, such as the context, keeps the device alive.
  ID3D11Device* device = nullptr;
  context->GetDevice(&device);
  if (device != nullptr) device->Release();
  return device;
}

std::string_view PackText(const uint8_t* pack, const PackLayout& layout) {
  const char* text = reinterpret_cast<const char*>(pack + TFXPACK_HEADER_SIZE);
  // Ends at the first NUL or at the declared size, whichever comes first, so a text that is padded
  // and one that fills its space are both read correctly. The size must have been checked to be
  // non-negative.
  return std::string_view(text, strnlen(text, static_cast<size_t>(layout.textSize)));
}

// Header, directory and index of a pack, bounded by its payload size and by `limit` bytes.
bool CheckPackLayout(const uint8_t* pack, uint64_t limit) {
  // The order of the tests matters: the header is read only once the limit covers it, the
  // directory only once the stated total lies within the limit, and the index text last. Moving
  // one up would read bytes that nobody has yet shown to be there.
  if (limit < TFXPACK_HEADER_SIZE) return false;
  const PackLayout layout = ReadLayout(pack);
  if (layout.payload < 0 || layout.textSize < 0 || layout.programCount < 0) return false;
  if (static_cast<uint64_t>(layout.total) > limit) return false;
  // The directory test guards the text in front of it. As the blob area starts at or behind the
  // directory's end, the second test also puts the whole directory inside the pack.
  if (layout.directory > layout.total || layout.blobArea > layout.total) return false;
  const int64_t blobBytes = layout.total - layout.blobArea;
  for (int64_t i = 0; i < layout.programCount; ++i) {
    // Checking the ranges at load time means a pack with one bad record is refused as a whole,
    // before a program is made from it.
    if (!ReadBlobRange(pack + layout.directory + TFXPACK_RECORD_SIZE * i).FitsIn(blobBytes)) return false;
  }
  return CheckIndexCounts(SplitIndex(PackText(pack, layout), true));
}

// The whole pack of a file, checked, in a block of its own: S_OK, E_INVALIDARG for a file that
// holds no sound pack, or E_OUTOFMEMORY.
HRESULT ReadPackFile(FILE* file, uint8_t** out) {
  uint8_t header[TFXPACK_HEADER_SIZE];
  // Stays -1 when the seek fails, which the size test below turns into E_INVALIDARG.
  long fileSize = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) fileSize = std::ftell(file);
  if (fileSize < static_cast<long>(TFXPACK_HEADER_SIZE) || std::fseek(file, 0, SEEK_SET) != 0 ||
      std::fread(header, 1, sizeof(header), file) != sizeof(header)) {
    return E_INVALIDARG;
  }
  const int64_t payload = ReadLayout(header).payload;
  // The file may be longer than the pack says; the extra bytes are not read. A file shorter than
  // its stated payload is refused before memory is taken for it.
  if (payload < 0 || TFXPACK_HEADER_SIZE + payload > fileSize) return E_INVALIDARG;
  const uint64_t total = TFXPACK_HEADER_SIZE + static_cast<uint64_t>(payload);
  uint8_t* pack = AllocatePack(total);
  if (pack == nullptr) return E_OUTOFMEMORY;
  std::memcpy(pack, header, sizeof(header));
  const size_t rest = static_cast<size_t>(payload);
  // The directory and the index can be judged only with the whole pack in memory, so the full
  // check runs here. On failure the block is given back and the out pointer is left unwritten.
  if (std::fread(pack + TFXPACK_HEADER_SIZE, 1, rest, file) != rest || !CheckPackLayout(pack, total)) {
    s_pMemoryAllocator->Free(pack);
    return E_INVALIDARG;
  }
  *out = pack;
  return S_OK;
}

}  // namespace

TFXParameterTypeInfo GetParameterTypeInfo(int32_t type) {
  // A type outside the table is treated like none: element size 0, hence a global that is listed
  // by name but has no value block.
  if (type < 0 || type >= static_cast<int32_t>(std::size(kTypeInfo))) return kTypeInfo[0];
  return kTypeInfo[type];
}

// A program's device pointer has three states: this marker before the first attempt, null after an
// attempt that gave no shader, and a real shader. The marker is not an object, so test IsCreated
// before releasing or binding the pointer.
ID3D11DeviceChild* TFXProgramNotCreated() { return reinterpret_cast<ID3D11DeviceChild*>(~uintptr_t{0}); }

// ---------------------------------------------------------------------------------------------------
// Records

bool CManualProgramParameter::IsValid(int32_t index) const {
  // The stored position must equal the one used to ask. LinkGlobals, GetElement and IsReferenced
  // go through this test and so pass over entries whose type lies outside the range from float to
  // sampler.
  return m_iIndex == index && m_eType >= ETFXPT_FLOAT && m_eType <= ETFXPT_SAMPLER && m_nElements >= 0;
}

CManualProgramParameterTable::~CManualProgramParameterTable() {
  // The entries hold bare constant-buffer pointers that belong to the reflection, so they go first
  // and the reflection after them.
  for (CManualProgramParameter* entry : m_apEntry) DeleteRecord(entry);
  if (m_pReflection != nullptr) m_pReflection->Release();
}

int32_t CManualProgramParameterTable::Release() {
  // The count is kept in a local, because the member is gone once the record has deleted itself.
  const int32_t count = --m_iRefCount;
  if (count == 0) DeleteRecord(this);
  return count;
}

HRESULT CManualProgramParameterTable::CreateTable(const void* blob, uint32_t size) {
  void* reflection = nullptr;
  // The second attempt asks for the same interface under the earlier identifier. A blob that
  // neither can reflect leaves an empty table and still answers S_OK: the shader works, there is
  // just nothing to link to it.
  if (FAILED(D3DReflect(blob, size, IID_ID3D11ShaderReflection, &reflection)) &&
      FAILED(D3DReflect(blob, size, IID_ID3D11ShaderReflection_Earlier, &reflection))) {
    return S_OK;
  }
  m_pReflection = static_cast<ID3D11ShaderReflection*>(reflection);
  if (FAILED(m_pReflection->GetDesc(&m_ShaderDesc))) {
    // The loops below take their counts from this description; clearing it leaves a table that
    // consistently says it has no buffers and no resources.
    m_ShaderDesc = {};
    return S_OK;
  }
  // A record is in the list from the moment it is made, named, so that a refused allocation (its
  // name's, the list's, the next record's) leaves nothing the table does not hold: the caller
  // gives the table back whole.
  auto add = [this](const char* name) {
    // With the room made first, the push_back at the end cannot throw and lose the entry.
    ReserveRoom(m_apEntry, 1);
    CManualProgramParameter* entry = NewRecord<CManualProgramParameter>("CManualProgramParameter");
    entry->m_strName = name != nullptr ? name : "";
    // A copied name shorter than the source means the allocator refused it. The entry is not in
    // the list yet, so it is deleted here before throwing.
    if (name != nullptr && View(entry->m_strName) != std::string_view(name)) {
      DeleteRecord(entry);
      throw std::bad_alloc();
    }
    entry->m_pOwner = this;
    // Position in the list, taken before the entry is added; IsValid compares against it later.
    entry->m_iIndex = static_cast<int32_t>(m_apEntry.size());
    m_apEntry.push_back(entry);
    return entry;
  };
  for (UINT b = 0; b < m_ShaderDesc.ConstantBuffers; ++b) {
    ID3D11ShaderReflectionConstantBuffer* buffer = m_pReflection->GetConstantBufferByIndex(b);
    D3D11_SHADER_BUFFER_DESC bufferDesc{};
    // A buffer or variable that cannot be described is passed over and takes no entry, so
    // positions in this table need not match the reflection's own numbering.
    if (buffer == nullptr || FAILED(buffer->GetDesc(&bufferDesc))) continue;
    for (UINT v = 0; v < bufferDesc.Variables; ++v) {
      ID3D11ShaderReflectionVariable* variable = buffer->GetVariableByIndex(v);
      D3D11_SHADER_VARIABLE_DESC variableDesc{};
      D3D11_SHADER_TYPE_DESC typeDesc{};
      if (variable == nullptr || FAILED(variable->GetDesc(&variableDesc))) continue;
      ID3D11ShaderReflectionType* type = variable->GetType();
      if (type == nullptr || FAILED(type->GetDesc(&typeDesc))) continue;
      CManualProgramParameter* entry = add(variableDesc.Name);
      // Kind 1 is a variable inside a constant buffer, kind 2 a bound resource. The kind decides
      // what m_iResourceIndex and m_iOffset mean: buffer number and byte offset for the first,
      // bind point and paired texture slot for the second.
      entry->m_iKind = 1;
      switch (typeDesc.Class) {
        case D3D_SVC_SCALAR:
          entry->m_eType = ETFXPT_FLOAT;
          break;
        // A vector of any width counts as FLOAT4, and below it a matrix of any shape as FLOAT4x4.
        // The upload works with the global's type, not with this one.
        case D3D_SVC_VECTOR:
          entry->m_eType = ETFXPT_FLOAT4;
          break;
        case D3D_SVC_MATRIX_ROWS:
        case D3D_SVC_MATRIX_COLUMNS:
          entry->m_eType = ETFXPT_FLOAT4x4;
          break;
        default:
          break;
      }
      // Reflection reports 0 elements for a variable that is not an array; LinkGlobals therefore
      // uses 1 for a plain global instead of this number.
      entry->m_nElements = static_cast<int32_t>(std::min<UINT>(typeDesc.Elements, INT32_MAX));
      entry->m_bReferenced = (variableDesc.uFlags & D3D_SVF_USED) != 0;
      entry->m_iResourceIndex = static_cast<int32_t>(b);
      entry->m_iOffset = static_cast<int32_t>(std::min<UINT>(variableDesc.StartOffset, INT32_MAX));
      // Owned by the reflection, which the table holds as long as its entries; no reference is
      // taken.
      entry->m_pConstantBuffer = buffer;
    }
  }
  for (UINT i = 0; i < m_ShaderDesc.BoundResources; ++i) {
    D3D11_SHADER_INPUT_BIND_DESC bindDesc{};
    if (FAILED(m_pReflection->GetResourceBindingDesc(i, &bindDesc))) continue;
    CManualProgramParameter* entry = add(bindDesc.Name);
    entry->m_iKind = 2;
    if (bindDesc.Type == D3D_SIT_TEXTURE) entry->m_eType = ETFXPT_TEXTURE;
    if (bindDesc.Type == D3D_SIT_SAMPLER) entry->m_eType = ETFXPT_SAMPLER;
    entry->m_nElements = static_cast<int32_t>(std::min<UINT>(bindDesc.BindCount, INT32_MAX));
    entry->m_bReferenced = 1;
    entry->m_iResourceIndex = static_cast<int32_t>(std::min<UINT>(bindDesc.BindPoint, INT32_MAX));
    // -1 means no texture is paired yet. Samplers left that way are skipped later, because
    // SetViews refuses a negative first slot.
    entry->m_iOffset = -1;
  }
  // The j-th sampler reads through the j-th texture.
  size_t texture = 0;
  // Pairs by order in the list, not by name or register. With textures at slots 0 and 3 and three
  // samplers, the first sampler gets 0, the second 3, and the third keeps -1. The texture cursor
  // only moves forward, so a texture serves one sampler.
  for (CManualProgramParameter* sampler : m_apEntry) {
    if (sampler->m_iKind != 2 || sampler->m_eType != ETFXPT_SAMPLER) continue;
    while (texture < m_apEntry.size() &&
           (m_apEntry[texture]->m_iKind != 2 || m_apEntry[texture]->m_eType != ETFXPT_TEXTURE)) {
      ++texture;
    }
    if (texture == m_apEntry.size()) break;
    sampler->m_iOffset = m_apEntry[texture++]->m_iResourceIndex;
  }
  return S_OK;
}

// The first entry with exactly this name wins. The -1 for a missing or null name may be passed
// straight to GetEntry, which answers null for it.
int32_t CManualProgramParameterTable::FindEntry(const char* name) const {
  if (name == nullptr) return -1;
  for (size_t i = 0; i < m_apEntry.size(); ++i) {
    if (m_apEntry[i]->m_strName == name) return static_cast<int32_t>(i);
  }
  return -1;
}

const CManualProgramParameter* CManualProgramParameterTable::GetEntry(int32_t index) const {
  if (index < 0 || index >= GetEntryCount()) return nullptr;
  return m_apEntry[static_cast<size_t>(index)];
}

// Returns the entry of the whole array; the element number is only checked against its count. An
// entry with count 0, such as a constant that is not an array, has no element 0 either.
const CManualProgramParameter* CManualProgramParameterTable::GetElement(int32_t index, int32_t i) const {
  const CManualProgramParameter* entry = GetEntry(index);
  if (entry == nullptr || !entry->IsValid(index) || i < 0 || i >= entry->m_nElements) return nullptr;
  return entry;
}

bool CManualProgramParameterTable::IsReferenced(int32_t index) const {
  const CManualProgramParameter* entry = GetEntry(index);
  return entry != nullptr && entry->IsValid(index) && entry->m_bReferenced != 0;
}

CTinyEffectProgram::~CTinyEffectProgram() {
  for (CTinyEffectProgramParameter* link : m_apLink) DeleteRecord(link);
  if (m_pTable != nullptr) m_pTable->Release();
  // The marker for a program not yet made is not null, so both tests are needed before the
  // release.
  if (IsCreated() && m_pDeviceProgram != nullptr) m_pDeviceProgram->Release();
}

bool CTinyEffectProgram::IsCreated() const { return m_pDeviceProgram != TFXProgramNotCreated(); }

// True for a shader that exists but has no links yet, for example after memory ran out while
// linking. Such a program is picked up again on its next use; one whose shader failed is not.
bool CTinyEffectProgram::AwaitsParameters() const {
  return IsCreated() && m_pDeviceProgram != nullptr && !m_bParametersBuilt;
}

HRESULT CTinyEffectProgram::CreateD3DParameterTable() {
  if (!IsCreated() || m_pDeviceProgram == nullptr) return E_FAIL;
  if (m_pTable != nullptr) return S_OK;
  // The program keeps the table only once it is whole: a table half built for want of memory is
  // given back, and the next use builds it again.
  CManualProgramParameterTable* table = NewRecord<CManualProgramParameterTable>("CManualProgramParameterTable");
  HRESULT hr = S_OK;
  try {
    // Blob and size were filled in by LookUpBlob when CreateProgram made the shader, which is why
    // a program without a shader is turned away above.
    hr = table->CreateTable(m_pBlob, m_uiBlobSize);
  } catch (const std::bad_alloc&) {
    table->Release();
    throw;
  }
  m_pTable = table;
  return hr;
}

const CManualProgramParameter* CTinyEffectProgram::GetParameter(int32_t index) const {
  return m_pTable != nullptr ? m_pTable->GetEntry(index) : nullptr;
}

const CManualProgramParameter* CTinyEffectProgram::GetParameterByName(const char* name) const {
  return m_pTable != nullptr ? m_pTable->GetEntry(m_pTable->FindEntry(name)) : nullptr;
}

CTinyEffectGlobalParameter::~CTinyEffectGlobalParameter() {
  // The elements of an array point into one block that belongs to the first of them; freeing it
  // from another element would release it twice.
  if (m_bOwnsValue != 0 && m_pData != nullptr) s_pMemoryAllocator->Free(m_pData);
}

// ---------------------------------------------------------------------------------------------------
// Life cycle and loading

namespace {

// The live effects, linked through their own records; devices may be driven from several threads.
std::mutex& LiveEffectsLock() {
  // A function-local static is constructed on first use, so an effect created while other static
  // objects are still being set up finds the lock ready.
  static std::mutex lock;
  return lock;
}
CTinyEffect* g_pLiveEffects = nullptr;

}  // namespace

CTinyEffect::CTinyEffect() {
  const std::lock_guard<std::mutex> hold(LiveEffectsLock());
  m_pNextLive = g_pLiveEffects;
  if (g_pLiveEffects != nullptr) g_pLiveEffects->m_pPrevLive = this;
  g_pLiveEffects = this;
}

CTinyEffect::~CTinyEffect() {
  {
    // The effect leaves the list before its content goes, so ForgetTexture cannot walk into
    // globals that are being deleted. The lock is dropped again before the longer release.
    const std::lock_guard<std::mutex> hold(LiveEffectsLock());
    if (m_pPrevLive != nullptr) m_pPrevLive->m_pNextLive = m_pNextLive;
    if (m_pNextLive != nullptr) m_pNextLive->m_pPrevLive = m_pPrevLive;
    if (g_pLiveEffects == this) g_pLiveEffects = m_pNextLive;
  }
  ReleaseAll();
}

// Clears each sampler slot, in the effects currently alive, that holds this texture. The slots are
// bare pointers without a reference, so a texture that is going away must be reported here or a
// later pass would use a dead object.
void CTinyEffect::ForgetTexture(const IGPUBaseTexture* texture) {
  if (texture == nullptr) return;
  const std::lock_guard<std::mutex> hold(LiveEffectsLock());
  for (CTinyEffect* effect = g_pLiveEffects; effect != nullptr; effect = effect->m_pNextLive) {
    for (CTinyEffectGlobalParameter* global : effect->m_apGlobalParameter) {
      // Array elements share their array's block; the owner covers them all.
      if (global->m_eType != ETFXPT_SAMPLER || global->m_bOwnsValue == 0 || global->m_pData == nullptr) continue;
      // On the owning element m_nElements is the full length of the array, so this covers the
      // whole block.
      for (int32_t k = 0; k < global->m_nElements; ++k) {
        uint8_t* slot = global->m_pData + sizeof(IGPUBaseTexture*) * static_cast<size_t>(k);
        const IGPUBaseTexture* held = nullptr;
        std::memcpy(&held, slot, sizeof(held));
        if (held == texture) std::memset(slot, 0, sizeof(held));
      }
    }
  }
}

int32_t CTinyEffect::Release() {
  const int32_t count = --m_iRefCount;
  if (count != 0) return count;
  // Fetched before the destructor runs, since afterwards the object is just raw memory to be
  // handed back to the allocator.
  CPfxMemoryAllocator* allocator = s_pMemoryAllocator;
  this->~CTinyEffect();
  allocator->Free(this);
  return 0;
}

CTinyEffect* CTinyEffect::CreateFromMemoryNew(const void* pack, ID3D11DeviceContext* context, bool useInPlace,
                                              uint64_t size) {
  CTinyEffect* effect = PFX_NEW("CTinyEffect") CTinyEffect();
  if (effect == nullptr) return nullptr;
  if (FAILED(effect->CreateFromMemory(pack, context, useInPlace, size))) {
    effect->Release();
    return nullptr;
  }
  return effect;
}

CTinyEffect* CTinyEffect::CreateFromFileNew(const char* path, ID3D11DeviceContext* context) {
  CTinyEffect* effect = PFX_NEW("CTinyEffect") CTinyEffect();
  if (effect == nullptr) return nullptr;
  if (FAILED(effect->CreateFromFile(path, context))) {
    effect->Release();
    return nullptr;
  }
  return effect;
}

HRESULT CTinyEffect::ValidatePack(const void* pack, uint64_t size) {
  if (pack == nullptr) return E_INVALIDARG;
  const auto* bytes = static_cast<const uint8_t*>(pack);
  if (HasMagic(bytes, size)) {
    // With size 0 the limit is the length stated in the pack's own header, so the caller must hand
    // over a block at least that long. A given size is a hard bound and the pack may be shorter
    // than it.
    return CheckPackLayout(bytes, size != 0 ? size : TFXPACK_HEADER_SIZE + ReadLayout(bytes).payload) ? S_OK
                                                                                                      : E_INVALIDARG;
  }
  const char* text = static_cast<const char*>(pack);
  // Without a size the text has to end in a NUL; with one it may fill the range completely.
  const std::string_view view(text, size != 0 ? strnlen(text, size) : std::strlen(text));
  return CheckIndexCounts(SplitIndex(view, false)) ? S_OK : E_INVALIDARG;
}

// Does not free an earlier pack, so AttachDeviceContext must have run first. The ownership flag
// decides whether ReleaseAll frees the block.
void CTinyEffect::Install(uint8_t* pack, bool ownsPack) {
  m_pPack = pack;
  m_bOwnsPack = ownsPack;
}

HRESULT CTinyEffect::CreateFromMemory(const void* pack, ID3D11DeviceContext* context, bool useInPlace, uint64_t size) {
  // Everything is checked and copied before the context is attached: attaching releases what the
  // effect held, and a refused pack must leave it as it was.
  if (pack == nullptr || context == nullptr) return E_INVALIDARG;
  if (FAILED(ValidatePack(pack, size))) {
    PPFX_ERROR("CTinyEffect::CreateFromMemory(): the effect pack is malformed (0x%x: %s).\n",
               static_cast<unsigned>(E_INVALIDARG), GetErrorCodeName(E_INVALIDARG));
    return E_INVALIDARG;
  }
  const auto* bytes = static_cast<const uint8_t*>(pack);
  uint8_t* copy = nullptr;
  TFXString text;
  const bool isPack = HasMagic(bytes, size);
  if (isPack && !useInPlace) {
    const uint64_t total = TFXPACK_HEADER_SIZE + static_cast<uint64_t>(ReadLayout(bytes).payload);
    copy = AllocatePack(total);
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, bytes, total);
  } else if (!isPack) {
    const char* source = static_cast<const char*>(pack);
    const size_t length = size != 0 ? strnlen(source, size) : std::strlen(source);
    text = Slice(source, length);
    // A shorter string means the allocator refused the copy; nothing has been attached yet, so the
    // effect keeps what it held.
    if (text.GetLength() != static_cast<int>(length)) return E_OUTOFMEMORY;
  }
  AttachDeviceContext(context);
  if (isPack) {
    // Used in place, the block must stay alive and unchanged for as long as the effect holds it:
    // the directory, the blobs and shaders made on first use are read from it later. A copy is
    // owned and freed with the effect.
    Install(useInPlace ? const_cast<uint8_t*>(bytes) : copy, !useInPlace);
  } else {
    m_strIndexText.Swap(text);  // the text made above, taken over: no copy that could fail
  }
  return BuildEffect();
}

HRESULT CTinyEffect::CreateFromFile(const char* path, ID3D11DeviceContext* context) {
  if (path == nullptr || context == nullptr) return E_INVALIDARG;
  TFXString extension = TFXString(path).GetExtension();
  extension.MakeLower();
  // The extension, compared in lower case, is what selects the pack reader; any other file is read
  // as an index text, which describes techniques but carries no shader blobs.
  if (!(extension == ".tfxo")) {
    TFXString text;
    text.LoadFile(path);
    if (!CheckIndexCounts(SplitIndex(View(text), false))) return E_INVALIDARG;
    AttachDeviceContext(context);
    m_strIndexText.Swap(text);  // the text made above, taken over: no copy that could fail
    return BuildEffect();
  }
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return E_INVALIDARG;
  uint8_t* pack = nullptr;
  const HRESULT result = ReadPackFile(file, &pack);
  std::fclose(file);
  if (FAILED(result)) return result;
  // The effect keeps its copy: its programs are made from it on first use.
  AttachDeviceContext(context);
  Install(pack, true);
  return BuildEffect();
}

HRESULT CTinyEffect::BuildEffect() {
  PPFX_EFFECT("CTinyEffect::BuildEffect(): \n\n%s\n\n", m_strIndexText.GetBuffer());
  try {
    // The parts view the pack's own bytes, which stay put for the whole build: only the
    // technique part is kept as text.
    IndexParts parts;
    if (m_pPack != nullptr) {
      const PackLayout layout = ReadLayout(m_pPack);
      // The fields below are shortcuts into the pack. They are set before the techniques are read,
      // because building those may create programs and look their blobs up.
      m_nPrograms = static_cast<int32_t>(std::min<int64_t>(layout.programCount, INT32_MAX));
      m_iProgramKind = layout.kind;
      m_pDirectory = m_pPack + layout.directory;
      m_pBlobArea = m_pPack + layout.blobArea;
      m_uiBlobAreaSize = static_cast<uint64_t>(layout.total - layout.blobArea);
      m_DirectoryIndex.Clear();
      // The name index over the directory is made at the first lookup by name; packs that refer to
      // programs by number do without it.
      m_bDirectoryIndexed = false;
      parts = SplitIndex(PackText(m_pPack, layout), true);
      m_bHasGlobalSection = parts.hasGlobals;
      SetText(m_strIndexText, parts.techniques);
    } else {
      m_bHasGlobalSection = false;
    }
    // Globals come before techniques and programs, since linking a program walks the list of
    // globals.
    if (m_bHasGlobalSection) BuildGlobalParameters(parts.globals);
    BuildTechniques(m_strIndexText);
    for (size_t i = 0; i < m_apProgram.size(); ++i) {
      CTinyEffectProgram* program = m_apProgram[i];
      // Programs that BuildTechniques created at once get their parameter tables here; the others
      // are linked on their first use.
      if (program->IsCreated() && program->m_pDeviceProgram != nullptr)
        CreateParameter(program, static_cast<int32_t>(i));
    }
  } catch (const std::bad_alloc&) {
    PPFX_ERROR("CTinyEffect::BuildEffect(): out of memory (0x%x: %s).\n", static_cast<unsigned>(E_OUTOFMEMORY),
               GetErrorCodeName(E_OUTOFMEMORY));
    // No half-built effect is left behind: the lists, the pack and the context pointers go, and
    // the effect must be created again before use.
    ReleaseAll();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

int32_t CTinyEffect::FindDirectoryRecord(std::string_view name) const {
  if (!m_bDirectoryIndexed) {
    // Set before the attempt, so that a refused allocation is not tried again at each lookup; the
    // linear search below answers from then on.
    m_bDirectoryIndexed = true;
    try {
      IndexDirectory();
    } catch (const std::bad_alloc&) {
      m_DirectoryIndex.Clear();
    }
  }
  if (!m_DirectoryIndex.IsEmpty()) {
    // A filled index is final: a name it does not hold gives -1 without a second search through
    // the directory.
    const int32_t* found = m_DirectoryIndex.Find(name);
    return found != nullptr ? *found : -1;
  }
  // Without room for the index, the directory is searched in order, which finds the same record.
  for (int32_t i = 0; i < m_nPrograms; ++i) {
    if (FieldText(m_pDirectory + TFXPACK_RECORD_SIZE * static_cast<size_t>(i), TFXPACK_RECORD_NAME_SIZE) == name) {
      return i;
    }
  }
  return -1;
}

void CTinyEffect::IndexDirectory() const {
  m_DirectoryIndex.Clear();
  // Kind-6 packs never look their programs up.
  if (m_iProgramKind == 6 || m_nPrograms <= 0) return;
  m_DirectoryIndex.Reserve(static_cast<size_t>(m_nPrograms));
  for (int32_t i = 0; i < m_nPrograms; ++i) {
    const uint8_t* record = m_pDirectory + TFXPACK_RECORD_SIZE * static_cast<size_t>(i);
    // The key is made from the pack's own bytes, which is why ReleaseAll clears this index before
    // it frees the pack.
    m_DirectoryIndex.Add(FieldText(record, TFXPACK_RECORD_NAME_SIZE), i);
  }
}

void CTinyEffect::BuildGlobalParameters(std::string_view section) {
  const char* p = section.data();
  const char* end = p + section.size();
  const int64_t count = ParseInteger(NextTokenView(p, end, kTokenSeparators));
  // The same limits as in CheckIndexCounts are applied again while reading, so the loop stays
  // bounded by itself; a count out of range gives no globals.
  if (count < 0 || count > static_cast<int64_t>(section.size())) return;
  int64_t entries = 0;
  for (int64_t i = 0; i < count; ++i) {
    TFXString name;
    SetText(name, NextTokenView(p, end, kParameterSeparators));
    const int64_t type = ParseInteger(NextTokenView(p, end, kParameterSeparators));
    const int64_t elements = ParseInteger(NextTokenView(p, end, kParameterSeparators));
    entries += std::max<int64_t>(elements, 1);
    if (elements < 0 || elements > TFXPACK_MAX_ELEMENTS || entries > TFXPACK_MAX_GLOBAL_ENTRIES) return;
    // Clamped instead of cast, since a cast could wrap into a valid type: 4294967297 would become
    // 1, a float, whereas the clamp gives INT32_MAX, which counts as none. The last argument
    // leaves duplicates alone, so two parameters of one name become two globals.
    CreateGlobalParameter(name, static_cast<int32_t>(std::clamp<int64_t>(type, INT32_MIN, INT32_MAX)),
                          static_cast<int32_t>(elements), false);
  }
}

void CTinyEffect::BuildTechniques(const TFXString& text) {
  m_TechniqueIndex.Clear();  // rebuilt once the names are in
  const char* p = text.GetBuffer();
  const char* end = p + text.GetLength();
  SetText(m_strEffectName, NextTokenView(p, end, kTokenSeparators));
  int64_t count = ParseInteger(NextTokenView(p, end, kTokenSeparators));
  if (count < 0 || count > text.GetLength()) count = 0;
  // Records are addressed relative to this position, which keeps the loop below right even if the
  // list was not empty.
  const size_t first = m_apTechnique.size();
  m_TechniquePool.Reserve(static_cast<size_t>(count));
  // The records exist before their lines are read, so a count larger than the number of lines
  // leaves the last techniques with empty names instead of a shorter list.
  for (int64_t i = 0; i < count; ++i) {
    CTinyEffectTechnique* technique = m_TechniquePool.New();
    technique->m_pEffect = this;
    m_apTechnique.push_back(technique);
  }
  while (p < end && Contains(" \t\n", *p)) ++p;
  for (int64_t i = 0; i < count; ++i) {
    const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* lineEnd = newline != nullptr ? newline : end;
    const char* line = p;
    p = newline != nullptr ? newline + 1 : end;
    while (line < lineEnd && (*line == ' ' || *line == '\t')) ++line;
    // A line reads: name, vertex program name, its reference, pixel program name, its reference. A
    // line without a comma is just a name, and its four fields come out empty.
    const char* comma = static_cast<const char*>(std::memchr(line, ',', static_cast<size_t>(lineEnd - line)));
    CTinyEffectTechnique* technique = m_apTechnique[first + static_cast<size_t>(i)];
    SetText(technique->m_strName, TrimmedView(line, comma != nullptr ? comma : lineEnd));
    const char* field = comma != nullptr ? comma + 1 : lineEnd;
    // The fields stay views into the text: a program's texts are copied only when it is new.
    std::string_view fields[4];
    for (std::string_view& f : fields) {
      // Adjacent commas are skipped together: `vs,,7` gives `vs` and then `7`, and later fields
      // move up. A blank between the commas makes a token of its own, which is trimmed to an empty
      // field.
      const std::string_view token = NextTokenView(field, lineEnd, ",");
      f = TrimmedView(token.data(), token.data() + token.size());
    }
    // Without a global section the programs of the first, middle and last technique are made
    // during the build; of 5 techniques those are 0, 2 and 4. The rest wait for their first use,
    // which keeps loading a large pack short.
    const bool createNow = !m_bHasGlobalSection && (i == 0 || i == count / 2 || i == count - 1);
    technique->m_iVertexProgram = FindOrAddProgram(fields[0], fields[1], 1, createNow);
    technique->m_iPixelProgram = FindOrAddProgram(fields[2], fields[3], 2, createNow);
  }
  IndexTechniques();
}

void CTinyEffect::IndexTechniques() {
  m_TechniqueIndex.Clear();
  // One pass: each name is measured once, checked against the one before and entered; the first
  // name out of order drops what was entered. Names as the search compares them: C strings, up to
  // a first zero byte.
  try {
    m_TechniqueIndex.Reserve(m_apTechnique.size());
    std::string_view previous;
    for (size_t i = 0; i < m_apTechnique.size(); ++i) {
      const std::string_view name(m_apTechnique[i]->m_strName.GetBuffer());
      // The index is kept only for strictly ascending names. With "a", "c", "b" or a repeated "b"
      // it is dropped and GetTechniqueByName falls back to its binary search, whose answer for
      // such lists depends on the path the search takes. The comparison is by unsigned bytes, like
      // strcmp there.
      if (i != 0 && !(previous < name)) {
        m_TechniqueIndex.Clear();
        return;
      }
      m_TechniqueIndex.Add(name, static_cast<int32_t>(i));
      previous = name;
    }
  } catch (const std::bad_alloc&) {
    // Without room for the index the binary search still answers.
    m_TechniqueIndex.Clear();
  }
}

HRESULT CTinyEffect::AttachDeviceContext(ID3D11DeviceContext* context) {
  // Happens before the null test, so even a refused context leaves the effect empty.
  ReleaseAll();
  if (context == nullptr) return E_INVALIDARG;
  m_pD3DDeviceContext = context;
  m_pD3DDevice = DeviceOf(context);
  // Handle 1, the first technique; it becomes usable once BuildEffect has filled the list.
  m_uiCurrentTechnique = 1;
  return S_OK;
}

// Changes the context while keeping programs, globals and the constant buffer. A null context
// stops passes, but the device stays known, so programs can still be created. The previous context
// is returned for the caller to restore.
ID3D11DeviceContext* CTinyEffect::SetDeviceContext(ID3D11DeviceContext* context) {
  ID3D11DeviceContext* previous = m_pD3DDeviceContext;
  m_pD3DDeviceContext = context;
  if (context != nullptr) m_pD3DDevice = DeviceOf(context);
  return previous;
}

void CTinyEffect::ReleaseAll() {
  m_strIndexText.Clear();
  m_strEffectName.Clear();
  m_bHasGlobalSection = false;
  for (CTinyEffectTechnique* technique : m_apTechnique) m_TechniquePool.Destroy(technique);
  m_apTechnique.clear();
  m_TechniquePool.Clear();
  // The keys of this index view the programs' own reference strings, so it is emptied before the
  // programs are destroyed.
  m_ProgramIndex.Clear();
  m_DirectoryIndex.Clear();
  m_bDirectoryIndexed = false;
  m_TechniqueIndex.Clear();
  for (CTinyEffectProgram* program : m_apProgram) m_ProgramPool.Destroy(program);
  m_apProgram.clear();
  m_ProgramPool.Clear();
  // Programs went first, because their links and upload steps point at these globals and at their
  // value blocks.
  for (CTinyEffectGlobalParameter* parameter : m_apGlobalParameter) DeleteRecord(parameter);
  m_apGlobalParameter.clear();
  m_pD3DDeviceContext = nullptr;
  m_pD3DDevice = nullptr;
  ReleaseConstantBuffer();
  // The pack goes after the programs, whose blob pointers lead into it. A block used in place is
  // left to its owner.
  if (m_bOwnsPack && m_pPack != nullptr) s_pMemoryAllocator->Free(m_pPack);
  m_pPack = nullptr;
  m_bOwnsPack = false;
  m_nPrograms = 0;
  m_iProgramKind = 0;
  m_pDirectory = nullptr;
  m_pBlobArea = nullptr;
  m_uiBlobAreaSize = 0;
  m_uiPassCount = 0;
  m_uiCurrentPass = 0;
}

void CTinyEffect::ReleaseConstantBuffer() {
  ReleaseRef(m_pD3DConstantBuffer);
  // UploadProgram bounds its writes by this size, so it must not outlive the buffer it describes.
  m_uiConstantBufferSize = 0;
}

// ---------------------------------------------------------------------------------------------------
// Global parameters and programs

int32_t CTinyEffect::CreateGlobalParameter(const TFXString& name, int32_t type, int32_t elements, bool lookupFirst) {
  // With the lookup, an existing name is returned as it is; the type and element count asked for
  // are not compared with it.
  if (lookupFirst) {
    for (size_t i = 0; i < m_apGlobalParameter.size(); ++i) {
      if (m_apGlobalParameter[i]->m_strName == name) return static_cast<int32_t>(i);
    }
  }
  const int32_t count = elements > 0 ? elements : 1;
  const TFXParameterTypeInfo info = GetParameterTypeInfo(type);
  const int32_t first = static_cast<int32_t>(m_apGlobalParameter.size());
  ReserveRoom(m_apGlobalParameter, static_cast<size_t>(count));
  uint8_t* block = nullptr;
  // Multiplied in 64 bits, so count times element size cannot wrap.
  const uint64_t blockBytes = static_cast<uint64_t>(count) * static_cast<uint64_t>(info.sizeOfElement);
  if (blockBytes > 0) {
    block = static_cast<uint8_t*>(
        s_pMemoryAllocator->Allocate(blockBytes, PPFX_SOURCE_FILE, __LINE__, "CTinyEffectGlobalParameter::m_pData"));
    if (block == nullptr) throw std::bad_alloc();
    // Zeroed values mean constants of 0 and empty texture slots, which the upload reads before a
    // setter has been called.
    std::memset(block, 0, blockBytes);
  }
  for (int32_t i = 0; i < count; ++i) {
    CTinyEffectGlobalParameter* entry = nullptr;
    try {
      entry = NewRecord<CTinyEffectGlobalParameter>("CTinyEffectGlobalParameter");
    } catch (const std::bad_alloc&) {
      // The block is freed here just for the first element. Later on, element 0 is already in the
      // list and owns it.
      if (i == 0 && block != nullptr) s_pMemoryAllocator->Free(block);
      throw;
    }
    entry->m_pEffect = this;
    entry->m_strName = name;
    entry->m_eType = type;
    entry->m_sizeOfElement = info.sizeOfElement;
    entry->m_iConstantStride = info.constantStride;
    entry->m_iRegisters = info.registers;
    // Counts the elements from this one to the end: an array of 4 gets 4, 3, 2, 1. CopyValues can
    // thus start at any element and clip correctly, and LinkGlobals can step over the array from
    // its first element.
    entry->m_nElements = count - i;
    entry->m_strElementName = name;
    // The elements of an array share m_strName and differ in m_strElementName: "bones" and
    // "bones[2]". An element count of 1 still makes an array, named "[0]"; a count of 0 makes a
    // plain value without a suffix.
    const int suffix = elements > 0 ? entry->m_strElementName.AppendFormat("[%d]", i) : 0;
    if (entry->m_strName.GetLength() != name.GetLength() || suffix < 0 ||
        entry->m_strElementName.GetLength() != name.GetLength() + suffix) {
      // A global the effect could not name is none: the value block goes with the first element,
      // the later elements' with the elements made before.
      DeleteRecord(entry);
      if (i == 0 && block != nullptr) s_pMemoryAllocator->Free(block);
      throw std::bad_alloc();
    }
    entry->m_bArrayElement = elements > 0;
    entry->m_bOwnsValue = i == 0;
    // Element i points i element sizes into the shared block, so writing several elements through
    // one handle runs on into the following ones.
    entry->m_pData =
        block != nullptr ? block + static_cast<size_t>(i) * static_cast<size_t>(info.sizeOfElement) : nullptr;
    m_apGlobalParameter.push_back(entry);
  }
  return first;
}

int32_t CTinyEffect::FindOrAddProgram(std::string_view name, std::string_view reference, int32_t kind,
                                      bool createNow) {
  // Programs are shared by reference alone. A second technique with the same reference gets the
  // first record's index, and the name and kind given first stay.
  if (const int32_t* found = m_ProgramIndex.Find(reference)) return *found;
  // Room in the list first, so that a failure leaves it without the record; the index's own
  // failure is undone below.
  ReserveRoom(m_apProgram, 1);
  CTinyEffectProgram* program = m_ProgramPool.New();
  program->m_pEffect = this;
  try {
    SetText(program->m_strName, name);
    SetText(program->m_strReference, reference);
  } catch (const std::bad_alloc&) {
    m_ProgramPool.Destroy(program);
    throw;
  }
  program->m_iKind = kind;
  program->m_pDeviceProgram = TFXProgramNotCreated();
  const auto index = static_cast<int32_t>(m_apProgram.size());
  m_apProgram.push_back(program);
  try {
    // The key views the record's own copy of the text, which lives as long as the record.
    m_ProgramIndex.Add(View(program->m_strReference), index);
  } catch (const std::bad_alloc&) {
    // The list and the index must agree, so a refused index entry takes the program out of the
    // list again.
    m_apProgram.pop_back();
    m_ProgramPool.Destroy(program);
    throw;
  }
  if (createNow) CreateProgram(program);
  return index;
}

void CTinyEffect::LookUpBlob(CTinyEffectProgram* program) const {
  // The result is kept in the record, so the pack is searched once per program. A failed lookup
  // leaves the pointer null and is repeated on the next call.
  if (program->m_pBlob != nullptr) return;
  program->m_uiBlobSize = 0;
  if (m_pPack == nullptr || m_iProgramKind == 6) return;
  const std::string_view reference = View(program->m_strReference);
  const uint8_t* record = nullptr;
  // A reference made of digits is a position in the directory: "12" means record 12, counted from
  // 0. With another character in it, as in "12a", it is looked up as a name.
  if (std::all_of(reference.begin(), reference.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const int64_t index = ParseInteger(reference.data(), reference.size());
    if (index < m_nPrograms) record = m_pDirectory + TFXPACK_RECORD_SIZE * static_cast<size_t>(index);
  } else {
    const int32_t found = FindDirectoryRecord(reference);
    if (found >= 0) record = m_pDirectory + TFXPACK_RECORD_SIZE * static_cast<size_t>(found);
  }
  if (record == nullptr) return;
  const BlobRange blob = ReadBlobRange(record);
  // The blob must lie in the area and its size must fit the 32-bit field of the record; otherwise
  // the program is left without a blob.
  if (!blob.FitsIn(static_cast<int64_t>(m_uiBlobAreaSize)) || blob.size > UINT32_MAX) return;
  program->m_pBlob = m_pBlobArea + blob.offset;
  program->m_uiBlobSize = static_cast<uint32_t>(blob.size);
}

HRESULT CTinyEffect::CreateProgram(CTinyEffectProgram* program) {
  if (program == nullptr) return E_INVALIDARG;
  // Replaces the not-created marker before the attempt, so a failure is remembered as null and not
  // repeated at every pass.
  program->m_pDeviceProgram = nullptr;
  if (m_pPack == nullptr || m_pD3DDevice == nullptr) return E_NOTIMPL;
  LookUpBlob(program);
  if (program->m_iKind == 1) {
    ID3D11VertexShader* shader = nullptr;
    const HRESULT hr = m_pD3DDevice->CreateVertexShader(program->m_pBlob, program->m_uiBlobSize, nullptr, &shader);
    if (FAILED(hr)) {
      PPFX_ERROR("CTinyEffect::CreateProgram(): pD3DDevice->CreateVertexShader() failed (0x%x: %s).\n",
                 static_cast<unsigned>(hr), GetErrorCodeName(hr));
      shader = nullptr;
    }
    program->m_pDeviceProgram = shader;
  } else if (program->m_iKind == 2) {
    ID3D11PixelShader* shader = nullptr;
    const HRESULT hr = m_pD3DDevice->CreatePixelShader(program->m_pBlob, program->m_uiBlobSize, nullptr, &shader);
    if (FAILED(hr)) {
      PPFX_ERROR("CTinyEffect::CreateProgram(): pD3DDevice->CreatePixelShader() failed (0x%x: %s).\n",
                 static_cast<unsigned>(hr), GetErrorCodeName(hr));
      shader = nullptr;
    }
    program->m_pDeviceProgram = shader;
  }
  // Null here covers a failed device call as well as a kind that is neither 1 nor 2.
  return program->m_pDeviceProgram != nullptr ? S_OK : E_NOTIMPL;
}

// Reports failures to the log and does not let std::bad_alloc through, so the two public callers
// can use it without handling errors. The caller's name serves the log lines only, as does the
// program index.
void CTinyEffect::CreateProgramAndLinks(CTinyEffectProgram* program, int32_t programIndex, const char* caller) {
  try {
    HRESULT hr = program->IsCreated() ? S_OK : CreateProgram(program);
    if (FAILED(hr)) {
      PPFX_ERROR("CTinyEffect::%s(): CreateShaderProgram() failed (0x%x: %s).\n", caller, static_cast<unsigned>(hr),
                 GetErrorCodeName(hr));
      return;
    }
    hr = CreateParameter(program, programIndex);
    if (FAILED(hr)) {
      PPFX_ERROR("CTinyEffect::%s(): CreateParameter() failed (0x%x: %s).\n", caller, static_cast<unsigned>(hr),
                 GetErrorCodeName(hr));
    }
  } catch (const std::bad_alloc&) {
    PPFX_ERROR("CTinyEffect::%s(): CreateParameter() failed (0x%x: %s).\n", caller,
               static_cast<unsigned>(E_OUTOFMEMORY), GetErrorCodeName(E_OUTOFMEMORY));
  }
}

HRESULT CTinyEffect::CreateDeviceProgram(CTinyEffectProgram* program) {
  if (program == nullptr) return E_INVALIDARG;
  if (!program->IsCreated() || program->AwaitsParameters()) CreateProgramAndLinks(program, -1, "CreateDeviceProgram");
  // S_OK says that the record was valid, not that a shader exists; the outcome shows in the
  // program's device pointer and in the log.
  return S_OK;
}

HRESULT CTinyEffect::CreateTechniquePrograms(uint32_t technique) {
  // Technique 0 selects the current one.
  const CTinyEffectTechnique* record = TechniqueAt(technique == 0 ? m_uiCurrentTechnique : technique);
  if (record == nullptr) return E_INVALIDARG;
  for (int32_t index : {record->m_iVertexProgram, record->m_iPixelProgram}) {
    if (index < 0 || static_cast<size_t>(index) >= m_apProgram.size()) continue;
    CTinyEffectProgram* program = m_apProgram[static_cast<size_t>(index)];
    if (!program->IsCreated() || program->AwaitsParameters()) {
      CreateProgramAndLinks(program, index, "CreateTechniquePrograms");
    }
  }
  return S_OK;
}

void CTinyEffect::LinkGlobals(CTinyEffectProgram* program, const CManualProgramParameterTable* table) {
  size_t g = 0;
  while (g < m_apGlobalParameter.size()) {
    CTinyEffectGlobalParameter* global = m_apGlobalParameter[g];
    // Steps over the whole array from its first element: an array of 4 followed by a plain global
    // moves g from 0 to 4 and then to 5. A program therefore gets one link per array, not one per
    // element.
    g += static_cast<size_t>(std::max(global->m_nElements, 1));
    if (global->m_eType == ETFXPT_NONE) continue;
    const int32_t e = table->FindEntry(global->m_strName.GetBuffer());
    const CManualProgramParameter* entry = table->GetEntry(e);
    if (entry == nullptr || !entry->IsValid(e)) continue;
    // An array links as many elements as both the global and the program's variable have.
    int32_t used = 0;
    if (table->IsReferenced(e)) {
      // A global of 8 elements against a variable of 4 links 4. An array global against a variable
      // that is not an array gives min(n, 0) = 0 and no link; a plain global links one element
      // whatever the count says.
      used = global->m_bArrayElement == 0 ? 1 : std::min(global->m_nElements, entry->m_nElements);
    }
    if (used <= 0) continue;
    // Room in both lists first: a refused allocation then adds neither the link nor its entry.
    ReserveRoom(program->m_apLink, 1);
    ReserveRoom(program->m_aUploadStep, 1);
    if (global->m_eType == ETFXPT_SAMPLER) ReserveRoom(program->m_aSamplerRange, 1);
    CTinyEffectProgramParameter* link = NewRecord<CTinyEffectProgramParameter>("CTinyEffectProgramParameter");
    link->m_pEffect = this;
    link->m_strName = global->m_strName;
    if (link->m_strName.GetLength() != global->m_strName.GetLength()) {
      DeleteRecord(link);
      throw std::bad_alloc();
    }
    link->m_pGlobal = global;
    link->m_nElementsUsed = used;
    link->m_iResourceIndex = entry->m_iResourceIndex;
    link->m_iOffset = entry->m_iOffset;
    program->m_apLink.push_back(link);
    // The step gathers what UploadProgram needs in one place. It stores the address of the value
    // block, not the value, so later setter calls are seen without linking again; the block must
    // stay where it is while the program lives.
    program->m_aUploadStep.push_back(
        {global->m_pData, link, global->m_eType, used, link->m_iOffset, link->m_iResourceIndex});
    if (global->m_eType == ETFXPT_SAMPLER) program->m_aSamplerRange.push_back({link->m_iOffset, used});
    if (global->m_eType == ETFXPT_SAMPLER && link->m_iOffset >= 0) {
      int32_t& slots = program->m_iKind == 1 ? m_iVertexTextureSlots : m_iPixelTextureSlots;
      // Keeps the highest slot count bound so far per stage: offset 3 with 2 textures needs 5
      // slots. The current count is the clamp's lower bound, so the number never shrinks and
      // SetPassState clears enough.
      slots = static_cast<int32_t>(std::clamp<int64_t>(int64_t{link->m_iOffset} + used, slots, INT32_MAX));
    }
  }
}

HRESULT CTinyEffect::CreateParameter(CTinyEffectProgram* program, int32_t programIndex) {
  if (program == nullptr) return E_INVALIDARG;
  // A program already linked, or one without a shader, has nothing to do and counts as success.
  if (program->m_bParametersBuilt || !program->IsCreated() || program->m_pDeviceProgram == nullptr) return S_OK;
  PPFX_EFFECT("CTinyEffect::CreateParameter(): program %d \"%s\".\n", programIndex, program->m_strName.GetBuffer());
  const HRESULT hr = program->CreateD3DParameterTable();
  if (FAILED(hr)) return hr;
  const CManualProgramParameterTable* table = program->m_pTable;
  try {
    LinkGlobals(program, table);
  } catch (const std::bad_alloc&) {
    // The links made before the refusal go with it: the program stays without links, and its next
    // use links it again from the start.
    for (CTinyEffectProgramParameter* link : program->m_apLink) DeleteRecord(link);
    program->m_apLink.clear();
    program->m_aUploadStep.clear();
    program->m_aSamplerRange.clear();
    throw;
  }
  // Set as soon as the links are complete, so a failure to create the buffer below does not cause
  // linking to be repeated.
  program->m_bParametersBuilt = true;
  // One constant buffer serves the whole effect. Its size comes from the first linked program that
  // has constants, or from a later one if creation failed; larger layouts are clipped in
  // UploadProgram.
  if (m_pD3DConstantBuffer == nullptr && m_pD3DDevice != nullptr) {
    for (int32_t i = 0; i < table->GetEntryCount(); ++i) {
      const CManualProgramParameter* entry = table->GetEntry(i);
      if (entry->m_iKind != 1) continue;
      D3D11_SHADER_BUFFER_DESC bufferDesc{};
      if (entry->m_pConstantBuffer == nullptr || FAILED(entry->m_pConstantBuffer->GetDesc(&bufferDesc))) break;
      // Dynamic with CPU write access, because SetPassState maps it with WRITE_DISCARD for each
      // pass that has constants.
      const D3D11_BUFFER_DESC desc{
          bufferDesc.Size, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
      const HRESULT created = m_pD3DDevice->CreateBuffer(&desc, nullptr, &m_pD3DConstantBuffer);
      if (FAILED(created)) {
        PPFX_ERROR("CTinyEffect::CreateParameter(): pD3DDevice->CreateBuffer() failed (0x%x: %s).\n",
                   static_cast<unsigned>(created), GetErrorCodeName(created));
        m_pD3DConstantBuffer = nullptr;
      } else {
        m_uiConstantBufferSize = bufferDesc.Size;
      }
      break;
    }
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// Passes

void CTinyEffect::SetViews(int32_t kind, int32_t first, int32_t count, ID3D11ShaderResourceView* const* views) {
  if (m_pD3DDeviceContext == nullptr || first < 0 || first >= kNullViewCount || count <= 0) return;
  // Clips at the last slot: with 128 slots, a run of 16 starting at 120 binds 8.
  const auto clipped = static_cast<UINT>(std::min(count, kNullViewCount - first));
  if (kind == 1) {
    m_pD3DDeviceContext->VSSetShaderResources(static_cast<UINT>(first), clipped, views);
  } else {
    m_pD3DDeviceContext->PSSetShaderResources(static_cast<UINT>(first), clipped, views);
  }
}

HRESULT CTinyEffect::UploadProgram(CTinyEffectProgram* program, uint8_t* constants, uint32_t constantBytes) {
  HRESULT result = S_OK;
  const bool vertex = program->m_iKind == 1;
  // Writes past the buffer (a later program may declare a larger layout than the first one) are
  // dropped: the buffer's size came from the first program.
  auto write = [&](const CTinyEffectProgramParameter* link, int64_t offset, const void* data, uint32_t bytes) {
    // There is no mapped memory when the buffer is missing or could not be mapped; constants are
    // then skipped silently while textures are still bound.
    if (constants == nullptr) return;
    if (offset < 0 || offset + bytes > constantBytes) {
      PPFX_WARNING("CTinyEffect::SetPassState(): \"%s\" at offset %lld lies outside the %u-byte constant buffer.\n",
                   link->m_strName.GetBuffer(), static_cast<long long>(offset), constantBytes);
      return;
    }
    std::memcpy(constants + offset, data, bytes);
  };
  // Whether all `count` elements, `stride` bytes apart and `bytes` long each, lie inside the
  // buffer. Almost every value does, and is then written without a check per element; one that
  // does not goes element by element, so that each element outside is dropped and logged alone.
  auto fits = [&](int64_t offset, int32_t count, int64_t stride, int64_t bytes) {
    // The last element needs its own bytes only, not a full stride: 3 floats at offset 32 end at
    // 32 + 16 * 2 + 4 = 68, so a buffer of 68 bytes is enough.
    return constants != nullptr && offset >= 0 && offset + stride * (count - 1) + bytes <= int64_t{constantBytes};
  };
  for (const CTinyEffectProgram::UploadStep& step : program->m_aUploadStep) {
    const int32_t used = step.used;
    if (used <= 0) continue;
    const uint8_t* value = step.value;
    const int64_t offset = step.offset;
    switch (step.type) {
      case ETFXPT_FLOAT:
        if (fits(offset, used, 16, 4)) {
          // Values lie 4 bytes apart in the global's block but 16 apart in the buffer, as constant
          // buffers give each array element a register of its own.
          for (int32_t k = 0; k < used; ++k) std::memcpy(constants + offset + 16 * k, value + 4 * k, 4);
        } else {
          for (int32_t k = 0; k < used; ++k) write(step.link, offset + 16 * k, value + 4 * k, 4);
        }
        break;
      case ETFXPT_FLOAT4:
        if (fits(offset, used, 16, 16)) {
          // Both sides use 16 bytes per element here, so the whole array goes over in one copy.
          std::memcpy(constants + offset, value, 16 * static_cast<size_t>(used));
        } else {
          for (int32_t k = 0; k < used; ++k) write(step.link, offset + 16 * k, value + 16 * k, 16);
        }
        break;
      case ETFXPT_FLOAT4x4: {
        const bool inside = fits(offset, used, 64, 64);
        for (int32_t k = 0; k < used; ++k) {
          float rows[16];
          float columns[16];
          std::memcpy(rows, value + 64 * k, sizeof(rows));
          for (int r = 0; r < 4; ++r) {
            // Transposes the matrix: the value at row 0, column 3 moves from index 3 to index 12.
            // The global keeps rows one after another, the buffer receives columns. The result is
            // built in a local array, so the mapped memory is written and not read.
            for (int c = 0; c < 4; ++c) columns[c * 4 + r] = rows[r * 4 + c];
          }
          if (inside) {
            std::memcpy(constants + offset + 64 * k, columns, sizeof(columns));
          } else {
            write(step.link, offset + 64 * k, columns, sizeof(columns));
          }
        }
        break;
      }
      case ETFXPT_SAMPLER: {
        int32_t count = used;
        if (count > kSamplerViewLimit) {
          PPFX_WARNING("CTinyEffect::SetPassState(): \"%s\" uses %d textures; only %d are bound.\n",
                       step.link->m_strName.GetBuffer(), count, kSamplerViewLimit);
          count = kSamplerViewLimit;
        }
        ID3D11ShaderResourceView* views[kSamplerViewLimit] = {};
        bool found = false;
        for (int32_t k = 0; k < count; ++k) {
          IGPUBaseTexture* texture = nullptr;
          std::memcpy(&texture, value + sizeof(IGPUBaseTexture*) * static_cast<size_t>(k), sizeof(texture));
          // An empty slot keeps its null view, so the textures behind it still land in their own
          // slots.
          if (texture == nullptr) continue;
          views[k] = texture->GetD3DShaderResourceView();
          found = true;
          // Two numbers are in play: resourceIndex is the sampler's register, used for the sampler
          // state, while offset is the paired texture's slot, used for the views.
          const int32_t stage = step.resourceIndex + k;
          const int32_t stages =
              vertex ? GPUSAMPLERSLOT_COUNT - GPUSAMPLERSLOT_PIXEL_COUNT : GPUSAMPLERSLOT_PIXEL_COUNT;
          if (stage >= 0 && stage < stages) {
            // Sampler slots of both stages share one numbering, pixel slots first. Vertex sampler
            // 2 is therefore addressed as GPUSAMPLERSLOT_PIXEL_COUNT + 2.
            texture->ApplySamplerStateMode(stage + (vertex ? GPUSAMPLERSLOT_PIXEL_COUNT : 0), 1);
          }
        }
        // With no texture set nothing is bound, and the slots stay as SetPassState cleared them.
        if (found) SetViews(program->m_iKind, step.offset, count, views);
        break;
      }
      default:
        PPFX_ERROR("Invalid pGlobalParameter->m_eType: %d: %s.\n", step.type, GetParameterTypeName(step.type));
        // The other parameters are still uploaded; the failure is reported once the loop is
        // through.
        result = E_FAIL;
        break;
    }
  }
  return result;
}

bool CTinyEffect::ReadsABoundTarget(const CTinyEffectProgram* program, ID3D11RenderTargetView* const* targets,
                                    uint32_t targetCount) const {
  for (const CTinyEffectProgram::UploadStep& step : program->m_aUploadStep) {
    if (step.type != ETFXPT_SAMPLER || step.used <= 0) continue;
    // The same limit as in UploadProgram, so a texture that would not be bound cannot cause a
    // refusal.
    const int32_t count = std::min(step.used, kSamplerViewLimit);
    for (int32_t k = 0; k < count; ++k) {
      IGPUBaseTexture* texture = nullptr;
      std::memcpy(&texture, step.value + sizeof(IGPUBaseTexture*) * static_cast<size_t>(k), sizeof(texture));
      ID3D11ShaderResourceView* view = texture != nullptr ? texture->GetD3DShaderResourceView() : nullptr;
      if (view == nullptr) continue;
      for (uint32_t t = 0; t < targetCount; ++t) {
        if (ShaderViewReadsTarget(view, targets[t])) return true;
      }
    }
  }
  return false;
}

// The steps run in a fixed order: make missing shaders and links, refuse a read of a bound target,
// clear old textures, map the constants, upload both programs into the one mapped buffer, unmap,
// and bind it. Clearing has to come before uploading, or it would remove the textures just bound.
HRESULT CTinyEffect::SetPassState() {
  CTinyEffectTechnique* technique = TechniqueAt(m_uiCurrentTechnique);
  if (technique == nullptr || m_pD3DDeviceContext == nullptr) return E_INVALIDARG;
  CTinyEffectProgram* programs[2] = {ProgramOf(m_uiCurrentTechnique, 1), ProgramOf(m_uiCurrentTechnique, 2)};
  // A program's links say which textures it reads, so they are made on its first use before the
  // check below; making them binds nothing. The registers cleared for the pass stay those that the
  // effect's programs bound before it.
  const int32_t pixelSlots = m_iPixelTextureSlots;
  const int32_t vertexSlots = m_iVertexTextureSlots;
  for (CTinyEffectProgram* program : programs) {
    // Programs that are ready, or whose creation failed earlier, are left alone.
    if (program == nullptr || (program->IsCreated() && !program->AwaitsParameters())) continue;
    try {
      if (!program->IsCreated()) CreateProgram(program);
      CreateParameter(program, -1);
    } catch (const std::bad_alloc&) {
      PPFX_ERROR("CTinyEffect::SetPassState(): CreateParameter() failed (0x%x: %s).\n",
                 static_cast<unsigned>(E_OUTOFMEMORY), GetErrorCodeName(E_OUTOFMEMORY));
    }
  }
  // A pass that would read what it writes is refused before it binds anything: the device would
  // read such a texture as null and the pass would draw from nothing.
  {
    ID3D11RenderTargetView* targets[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = {};
    // OMGetRenderTargets adds a reference to each view it returns, hence the release loop below,
    // which must run before the early return on a hazard.
    m_pD3DDeviceContext->OMGetRenderTargets(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, targets, nullptr);
    bool hazard = false;
    for (const CTinyEffectProgram* program : programs) {
      if (!hazard && program != nullptr) {
        hazard = ReadsABoundTarget(program, targets, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT);
      }
    }
    for (ID3D11RenderTargetView* target : targets) {
      if (target != nullptr) target->Release();
    }
    if (hazard) {
      PPFX_ERROR("CTinyEffect::SetPassState(): \"%s\" reads a texture it is drawing into.\n",
                 GetTechniqueName(m_uiCurrentTechnique));
      return E_INVALIDARG;
    }
  }
  for (CTinyEffectProgram* program : programs) {
    if (program != nullptr) program->m_bUsed = 1;
  }
  // Starts the pass from empty texture slots, so nothing bound by an earlier technique remains
  // visible to shaders that read a slot they do not set.
  SetViews(2, 0, pixelSlots, s_apNullViews);
  SetViews(1, 0, vertexSlots, s_apNullViews);
  // A program without its links would draw with whatever an earlier pass left in the constants
  // and the texture slots: the pass is refused, and the program's next use links it again.
  for (const CTinyEffectProgram* program : programs) {
    if (program != nullptr && program->AwaitsParameters()) return E_OUTOFMEMORY;
  }
  // Passes use vertex and pixel shaders alone; the stages between them are emptied so that a
  // shader left there by other drawing does not take part.
  m_pD3DDeviceContext->GSSetShader(nullptr, nullptr, 0);
  m_pD3DDeviceContext->HSSetShader(nullptr, nullptr, 0);
  m_pD3DDeviceContext->DSSetShader(nullptr, nullptr, 0);
  auto hasConstants = [](const CTinyEffectProgram* program) {
    return program != nullptr && program->m_pTable != nullptr && program->m_pTable->GetConstantBufferCount() > 0;
  };
  uint8_t* constants = nullptr;
  if ((hasConstants(programs[0]) || hasConstants(programs[1])) && m_pD3DConstantBuffer != nullptr) {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Discarding leaves the old content undefined, so the values of both programs are written
    // afresh in one mapping. If the mapping fails, constants stays null and the pass goes on with
    // textures only.
    const HRESULT hr = m_pD3DDeviceContext->Map(m_pD3DConstantBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped);
    if (FAILED(hr)) {
      PPFX_ERROR("CTinyEffect::SetPassState(): pD3DDeviceContext->Map() failed (0x%x: %s).\n",
                 static_cast<unsigned>(hr), GetErrorCodeName(hr));
    } else {
      constants = static_cast<uint8_t*>(mapped.pData);
    }
  }
  HRESULT result = S_OK;
  for (CTinyEffectProgram* program : programs) {
    const bool vertex = program == programs[0];
    // A missing program or a failed shader is bound as null, and the not-created marker is kept
    // away from the device.
    ID3D11DeviceChild* shader = program != nullptr && program->IsCreated() ? program->m_pDeviceProgram : nullptr;
    if (vertex) {
      m_pD3DDeviceContext->VSSetShader(static_cast<ID3D11VertexShader*>(shader), nullptr, 0);
    } else {
      m_pD3DDeviceContext->PSSetShader(static_cast<ID3D11PixelShader*>(shader), nullptr, 0);
    }
    if (program != nullptr && FAILED(UploadProgram(program, constants, m_uiConstantBufferSize))) result = E_FAIL;
  }
  if (constants != nullptr) {
    // The buffer must be unmapped before a draw can use it. It goes to slot 0 of the stages whose
    // program declares constants.
    m_pD3DDeviceContext->Unmap(m_pD3DConstantBuffer, 0);
    if (hasConstants(programs[0])) m_pD3DDeviceContext->VSSetConstantBuffers(0, 1, &m_pD3DConstantBuffer);
    if (hasConstants(programs[1])) m_pD3DDeviceContext->PSSetConstantBuffers(0, 1, &m_pD3DConstantBuffer);
  }
  return result;
}

HRESULT CTinyEffect::EndPass() {
  // Takes the ranges from the current technique, so SetTechnique must not be called between
  // BeginPass and EndPass. Releasing the slots lets the textures be drawn into next; shaders and
  // constants stay bound.
  for (int32_t kind : {1, 2}) {
    const CTinyEffectProgram* program = ProgramOf(m_uiCurrentTechnique, kind);
    if (program == nullptr) continue;
    for (const CTinyEffectProgram::SamplerRange& range : program->m_aSamplerRange) {
      SetViews(kind, range.offset, std::min(range.used, kSamplerViewLimit), s_apNullViews);
    }
  }
  return S_OK;
}

HRESULT CTinyEffect::ApplyVertexInputs(IGPUInputAttribute* inputAttribute, IGPUBuffer* const* vertexBuffers,
                                       const uint32_t* offsets, const uint32_t* strides, uint32_t startSlot,
                                       uint32_t count, uint32_t /*flag*/) {
  if (m_pD3DDeviceContext == nullptr) return E_UNEXPECTED;
  // Layout and buffers come together or not at all. Both null means unbind: the start slot and
  // count given are then replaced by the full range.
  if ((inputAttribute == nullptr) != (vertexBuffers == nullptr)) return E_INVALIDARG;
  if (inputAttribute == nullptr) {
    startSlot = 0;
    count = D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT;
  }
  // Compares with the room left instead of adding, so a huge count cannot wrap: start 30 with
  // count 3 is refused, as 2 of the 32 slots are left.
  if (startSlot >= D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT ||
      count > D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT - startSlot) {
    return E_INVALIDARG;
  }
  // All buffers are tested before the context is touched, so a refused call changes no binding.
  for (uint32_t i = 0; vertexBuffers != nullptr && i < count; ++i) {
    if (vertexBuffers[i] != nullptr && vertexBuffers[i]->IsMapped()) {
      PPFX_ERROR("CTinyEffect::ApplyVertexInputs(): apGPUVertexBuffers[%d] is currently mapped. Call Unmap() first.",
                 static_cast<int>(startSlot + i));
      return E_FAIL;
    }
  }
  m_pD3DDeviceContext->IASetInputLayout(inputAttribute != nullptr ? inputAttribute->GetD3DInputLayout() : nullptr);
  // The context reads the first `count` entries only, and every one of those is written below;
  // clearing all 32 slots of three arrays cost more than the rest of a one-buffer call.
  ID3D11Buffer* buffers[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT];
  UINT bufferStrides[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT];
  UINT bufferOffsets[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT];
  for (uint32_t i = 0; i < count; ++i) {
    buffers[i] = vertexBuffers != nullptr && vertexBuffers[i] != nullptr ? vertexBuffers[i]->GetD3DBuffer() : nullptr;
    bufferStrides[i] = strides != nullptr ? strides[i] : 0;
    bufferOffsets[i] = offsets != nullptr ? offsets[i] : 0;
  }
  m_pD3DDeviceContext->IASetVertexBuffers(startSlot, count, buffers, bufferStrides, bufferOffsets);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// Handles

CTinyEffectTechnique* CTinyEffect::TechniqueAt(uint32_t technique) const {
  // Handles start at 1, so 0 and numbers past the list give null. Callers that let 0 mean the
  // current technique replace it before they come here.
  if (technique == 0 || technique > m_apTechnique.size()) return nullptr;
  return m_apTechnique[technique - 1];
}

CTinyEffectGlobalParameter* CTinyEffect::ParameterAt(uint32_t parameter) const {
  if (parameter == 0 || parameter > m_apGlobalParameter.size()) return nullptr;
  return m_apGlobalParameter[parameter - 1];
}

CTinyEffectProgram* CTinyEffect::ProgramOf(uint32_t technique, int32_t kind) const {
  const CTinyEffectTechnique* record = TechniqueAt(technique == 0 ? m_uiCurrentTechnique : technique);
  if (record == nullptr) return nullptr;
  // Kind 1 selects the vertex program, any other value the pixel program.
  const int32_t index = kind == 1 ? record->m_iVertexProgram : record->m_iPixelProgram;
  if (index < 0 || static_cast<size_t>(index) >= m_apProgram.size()) return nullptr;
  return m_apProgram[static_cast<size_t>(index)];
}

const CTinyEffectTechnique* CTinyEffect::GetTechniqueRecord(uint32_t technique) const { return TechniqueAt(technique); }

// Unlike the handles, this index is 0-based, matching the positions stored in the techniques.
const CTinyEffectProgram* CTinyEffect::GetProgramRecord(uint32_t index) const {
  return index < m_apProgram.size() ? m_apProgram[index] : nullptr;
}

const CTinyEffectGlobalParameter* CTinyEffect::GetGlobalParameter(uint32_t parameter) const {
  return ParameterAt(parameter);
}

HRESULT CTinyEffect::OnResetDevice() { return S_OK; }

HRESULT CTinyEffect::OnLostDevice() {
  // The values of constants survive a lost device; only texture pointers are cleared, through the
  // element that owns the block, so the textures have to be set again.
  for (CTinyEffectGlobalParameter* global : m_apGlobalParameter) {
    if (global->m_eType == ETFXPT_SAMPLER && global->m_bOwnsValue != 0 && global->m_pData != nullptr) {
      std::memset(global->m_pData, 0, static_cast<size_t>(global->m_nElements) * sizeof(IGPUTexture*));
    }
  }
  return S_OK;
}

uint32_t CTinyEffect::GetParameterByName(const char* name) {
  if (name == nullptr) return 0;
  // The name is measured once; the walk then compares lengths first, as the string comparison
  // would after measuring the name again for every entry.
  const std::string_view key(name);
  for (size_t i = 0; i < m_apGlobalParameter.size(); ++i) {
    const CTinyEffectGlobalParameter* global = m_apGlobalParameter[i];
    // The shared array name matches its first element. If "bones" with 4 elements comes first in
    // the list, "bones" gives handle 1 and "bones[2]" gives handle 3.
    if (View(global->m_strName) == key || View(global->m_strElementName) == key) return static_cast<uint32_t>(i + 1);
  }
  return 0;
}

uint32_t CTinyEffect::GetTechniqueByName(const char* name) {
  if (name == nullptr || m_apTechnique.empty()) return 0;
  if (!m_TechniqueIndex.IsEmpty()) {
    const int32_t* found = m_TechniqueIndex.Find(std::string_view(name));
    // The index stores 0-based positions; handles are one higher.
    return found != nullptr ? static_cast<uint32_t>(*found + 1) : 0;
  }
  int32_t lo = 0;
  int32_t hi = static_cast<int32_t>(m_apTechnique.size()) - 1;
  // The search relies on names in ascending order. Looking for "d" among "a", "c", "e" tests "c",
  // moves lo to 2, tests "e", and stops with 0 because lo and hi have met.
  int32_t mid = hi / 2;
  for (;;) {
    // strcmp orders by unsigned bytes.
    const int order = std::strcmp(m_apTechnique[static_cast<size_t>(mid)]->m_strName.GetBuffer(), name);
    if (order == 0) return static_cast<uint32_t>(mid + 1);
    if (lo >= hi) return 0;
    if (order > 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
    // When the first name is already too large, hi becomes -1; integer division then rounds
    // towards zero, so mid is 0 and still a valid position for the last comparison.
    mid = (lo + hi) / 2;
  }
}

bool CTinyEffect::MayHaveTechniquePrefix(std::string_view prefix) const {
  if (m_apTechnique.empty()) return false;
  // The index exists only over strictly ascending names, where the first name not below the
  // prefix is the only one that can begin with it.
  if (m_TechniqueIndex.IsEmpty()) return true;
  // Bounded comparisons: a name is below the prefix exactly when its first prefix-length bytes
  // (up to its zero byte) are, and begins with it when they are equal; no name is measured.
  const auto first = std::lower_bound(m_apTechnique.begin(), m_apTechnique.end(), prefix,
                                      [](const CTinyEffectTechnique* technique, std::string_view key) {
                                        return std::strncmp(technique->m_strName.GetBuffer(), key.data(), key.size()) < 0;
                                      });
  // Among "blur", "fog", "sky" the prefix "fo" leads to "fog" and matches; "ga" leads to "sky" and
  // does not.
  return first != m_apTechnique.end() &&
         std::strncmp((*first)->m_strName.GetBuffer(), prefix.data(), prefix.size()) == 0;
}

// Turns a 0-based position into a handle without checking it; the calls that take the handle do
// that.
uint32_t CTinyEffect::GetTechnique(uint32_t index) { return index + 1; }

const char* CTinyEffect::GetTechniqueName(uint32_t technique) {
  const CTinyEffectTechnique* record = TechniqueAt(technique);
  return record != nullptr ? record->m_strName.GetBuffer() : nullptr;
}

// Shared by setters and getters: the pointer that is set gives the direction. A given type must
// match exactly and allows several elements; type 0 accepts float, vector or matrix and copies one
// value at most.
HRESULT CTinyEffect::CopyValues(uint32_t parameter, int32_t type, int32_t elementBytes, const void* source,
                                void* target, uint32_t count) {
  const CTinyEffectGlobalParameter* global = ParameterAt(parameter);
  if (global == nullptr || (source == nullptr && target == nullptr) || global->m_pData == nullptr) return E_INVALIDARG;
  const bool typeMatches =
      type != 0 ? global->m_eType == type : global->m_eType >= ETFXPT_FLOAT && global->m_eType <= ETFXPT_FLOAT4x4;
  if (!typeMatches) return E_INVALIDARG;
  // With a type, the count is clipped to the elements left: 5 floats written at element 6 of 8
  // copy 2 * 4 = 8 bytes. With type 0 the smaller size wins, so SetVector on a float stores 4
  // bytes and SetFloat on a vector changes its first component alone.
  const size_t bytes =
      type != 0
          ? static_cast<size_t>(elementBytes) * std::min<uint32_t>(count, static_cast<uint32_t>(global->m_nElements))
          : std::min<size_t>(static_cast<size_t>(global->m_sizeOfElement), static_cast<size_t>(elementBytes));
  // One of the two pointers is set (checked above); testing the target again keeps the copy
  // visibly safe where a setter is inlined with a null target.
  if (source != nullptr) {
    std::memcpy(global->m_pData, source, bytes);
  } else if (target != nullptr) {
    std::memcpy(target, global->m_pData, bytes);
  }
  return S_OK;
}

HRESULT CTinyEffect::SetFloat(uint32_t parameter, float value) {
  return CopyValues(parameter, 0, 4, &value, nullptr, 1);
}

HRESULT CTinyEffect::SetFloatArray(uint32_t parameter, const float* values, uint32_t count) {
  if (values == nullptr) return E_INVALIDARG;
  return CopyValues(parameter, ETFXPT_FLOAT, 4, values, nullptr, count);
}

HRESULT CTinyEffect::SetVector(uint32_t parameter, const float* vector) {
  if (vector == nullptr) return E_INVALIDARG;
  return CopyValues(parameter, 0, 16, vector, nullptr, 1);
}

HRESULT CTinyEffect::GetVector(uint32_t parameter, float* vector) {
  if (vector == nullptr) return E_INVALIDARG;
  // From a float parameter only 4 bytes arrive; the caller's other three components keep what they
  // held.
  return CopyValues(parameter, 0, 16, nullptr, vector, 1);
}

HRESULT CTinyEffect::SetVectorArray(uint32_t parameter, const float* vectors, uint32_t count) {
  if (vectors == nullptr) return E_INVALIDARG;
  return CopyValues(parameter, ETFXPT_FLOAT4, 16, vectors, nullptr, count);
}

HRESULT CTinyEffect::GetVectorArray(uint32_t parameter, float* vectors, uint32_t count) {
  if (vectors == nullptr) return E_INVALIDARG;
  return CopyValues(parameter, ETFXPT_FLOAT4, 16, nullptr, vectors, count);
}

HRESULT CTinyEffect::SetMatrix(uint32_t parameter, const float* matrix) {
  if (matrix == nullptr) return E_INVALIDARG;
  return CopyValues(parameter, ETFXPT_FLOAT4x4, 64, matrix, nullptr, 1);
}

HRESULT CTinyEffect::SetMatrixArray(uint32_t parameter, const float* matrices, uint32_t count) {
  if (matrices == nullptr) return E_INVALIDARG;
  return CopyValues(parameter, ETFXPT_FLOAT4x4, 64, matrices, nullptr, count);
}

// Samplers hold base-texture pointers, so that 2D and volume textures are bound alike.
HRESULT CTinyEffect::SetTexture(uint32_t parameter, IGPUTexture* texture) {
  const CTinyEffectGlobalParameter* global = ParameterAt(parameter);
  if (global == nullptr || global->m_eType != ETFXPT_SAMPLER || global->m_pData == nullptr) return E_INVALIDARG;
  // Converted to the base type before storing, because the slots are read back as base pointers
  // and a conversion may change the address. No reference is taken; null empties the slot.
  IGPUBaseTexture* base = texture;
  std::memcpy(global->m_pData, &base, sizeof(base));
  return S_OK;
}

HRESULT CTinyEffect::SetVolumeTexture(uint32_t parameter, IGPUVolumeTexture* texture) {
  const CTinyEffectGlobalParameter* global = ParameterAt(parameter);
  if (global == nullptr || global->m_eType != ETFXPT_SAMPLER || global->m_pData == nullptr) return E_INVALIDARG;
  IGPUBaseTexture* base = texture;
  std::memcpy(global->m_pData, &base, sizeof(base));
  return S_OK;
}

HRESULT CTinyEffect::ValidateTechnique(uint32_t technique) {
  // Handle 0 is refused here and in SetTechnique; it does not fall back to the current technique.
  const CTinyEffectTechnique* record = TechniqueAt(technique);
  if (record == nullptr) return E_INVALIDARG;
  const auto inList = [this](int32_t index) { return index >= 0 && static_cast<size_t>(index) < m_apProgram.size(); };
  return inList(record->m_iVertexProgram) && inList(record->m_iPixelProgram) ? S_OK : E_INVALIDARG;
}

HRESULT CTinyEffect::SetTechnique(uint32_t technique) {
  if (TechniqueAt(technique) == nullptr) return E_INVALIDARG;
  m_uiCurrentTechnique = technique;
  return S_OK;
}

uint32_t CTinyEffect::GetCurrentTechnique() { return m_uiCurrentTechnique; }

ID3D11DeviceChild* CTinyEffect::GetVertexProgram(uint32_t technique) {
  const CTinyEffectProgram* program = ProgramOf(technique, 1);
  // May also return the not-created marker if the program has not been used yet.
  // CreateTechniquePrograms beforehand resolves it to a shader or null.
  return program != nullptr ? program->m_pDeviceProgram : nullptr;
}

ID3D11DeviceChild* CTinyEffect::GetPixelProgram(uint32_t technique) {
  const CTinyEffectProgram* program = ProgramOf(technique, 2);
  return program != nullptr ? program->m_pDeviceProgram : nullptr;
}

HRESULT CTinyEffect::Begin(uint32_t* passes, uint32_t /*flags*/) {
  CTinyEffectTechnique* technique = TechniqueAt(m_uiCurrentTechnique);
  if (technique == nullptr) return E_INVALIDARG;
  // A technique has one pass. The count also serves as the gate for BeginPass: it is 0 before
  // Begin and after End, so a pass outside the pair is refused.
  m_uiPassCount = 1;
  if (passes != nullptr) *passes = 1;
  technique->m_bUsed = 1;
  return S_OK;
}

HRESULT CTinyEffect::End() {
  m_uiPassCount = 0;
  return S_OK;
}

HRESULT CTinyEffect::BeginPass(uint32_t pass) {
  if (pass >= m_uiPassCount) return E_INVALIDARG;
  m_uiCurrentPass = pass;
  const HRESULT hr = SetPassState();
  return FAILED(hr) ? hr : S_OK;
}

const CTinyEffectProgram* CTinyEffect::ProgramWithBlob(uint32_t technique, int32_t kind) const {
  CTinyEffectProgram* program = ProgramOf(technique, kind);
  // Finds the blob without creating the shader, so bytecode can be had early, for instance for an
  // input layout. The record is filled in although this method is const.
  if (program != nullptr) LookUpBlob(program);
  return program;
}

const void* CTinyEffect::GetVertexProgramBlob(uint32_t technique) {
  const CTinyEffectProgram* program = ProgramWithBlob(technique, 1);
  return program != nullptr ? program->m_pBlob : nullptr;
}

const void* CTinyEffect::GetPixelProgramBlob(uint32_t technique) {
  const CTinyEffectProgram* program = ProgramWithBlob(technique, 2);
  return program != nullptr ? program->m_pBlob : nullptr;
}

uint32_t CTinyEffect::GetProgramBlobSize(uint32_t technique, int32_t kind) {
  const CTinyEffectProgram* program = ProgramWithBlob(technique, kind);
  return program != nullptr ? program->m_uiBlobSize : 0;
}

// ---------------------------------------------------------------------------------------------------
// Debug listings

const TFXString& CTinyEffect::Listing(TFXString* listing, uint8_t key, int32_t kind) {
  // Each of the three listings has its own string, rewritten by the next call for that listing;
  // the returned reference shows the new content from then on.
  listing->Clear();
  if (kind == 0) {
    for (const CTinyEffectTechnique* technique : m_apTechnique) {
      // The key is compared with the used flag: 1 lists the techniques that Begin has started. For
      // programs the flag is set in SetPassState once the hazard check has passed.
      if (technique->m_bUsed == key) *listing += technique->m_strName + '\n';
    }
  } else {
    for (const CTinyEffectProgram* program : m_apProgram) {
      if (program->m_iKind == kind && program->m_bUsed == key) *listing += program->m_strName + '\n';
    }
  }
  return *listing;
}

const TFXString& CTinyEffect::GetTechniqueListing(uint8_t key) { return Listing(&m_strTechniqueListing, key, 0); }
const TFXString& CTinyEffect::GetVertexProgramListing(uint8_t key) { return Listing(&m_strVertexListing, key, 1); }
const TFXString& CTinyEffect::GetPixelProgramListing(uint8_t key) { return Listing(&m_strPixelListing, key, 2); }

const char* CTinyEffect::GetParameterTypeName(int32_t type) {
  switch (type) {
    case ETFXPT_NONE:
    case ETFXPT_FLOAT:
      return "ETFXPT_FLOAT";
    case ETFXPT_FLOAT4:
      return "ETFXPT_FLOAT4";
    case ETFXPT_FLOAT4x4:
      return "ETFXPT_FLOAT4x4";
    case ETFXPT_SAMPLER:
      return "ETFXPT_SAMPLER";
    default:
      return "invalid ETFXPARAMETERTYPE";
  }
}

}  // namespace PPFX
