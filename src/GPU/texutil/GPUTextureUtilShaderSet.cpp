/*
 * Looks up the techniques and parameters of the built-in effect by name and keeps their handles in
 * member tables, so that choosing a variant later is an array read. InitializeDevice leads to
 * CreateEffect, which builds the effect from the pack and calls FillHandles; that calls the
 * builders, which put names together from a stem, numbers and suffixes. A handle of zero stands
 * for a technique that was not found, and the GetHandle methods return zero for an index outside
 * their table too. The effect pointer and the input attribute objects are shared by all of this
 * and are let go in UninitializeDevice. Clear zeroes the object without releasing anything, so it
 * belongs before the first initialisation or after a full teardown.
 */
#include "GPUTextureUtilShaderSet.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "GPUBuiltInEffectPack.h"
#include "GPUInterfaceBuffer.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "ppfx.h"
#include "ppfxLog.h"
#include "texutil/TexUtilNameSuffixes.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUTextureUtilShaderSet.cpp"

namespace PPFX {
namespace {

using texutil::kCastSuffix;
using texutil::kCurveSuffix;
using texutil::kOptionSuffix;
using texutil::kPairSuffix;
using texutil::kRangeSuffix;
// The builders loop to these constants and index the suffix arrays with the counter, so an array
// of another length would read past its end or leave names out.
static_assert(std::size(kPairSuffix) == TEXSHADERSET_PAIRS && std::size(kCastSuffix) == FXDCT_NUM &&
              std::size(kCurveSuffix) == TEXSHADERSET_CURVES);

// Values of bits 2 and 3 of a tonemap option word. Bit n of the word selects kOptionSuffix[n], so
// these two constants must move together with the order of that array.
constexpr uint32_t kOptionVignette = 0x04;
constexpr uint32_t kOptionVignetteSim = 0x08;

// A reference and not a pointer, so that Count still sees the length of the array.
constexpr const auto& kParameterNames = kTexShaderSetParameterNames;

// The names above by text, for the passes that look a parameter up by name on every draw: a table
// of 64 slots, placed by a name's length and two of its characters and probed linearly, made at
// compile time. A look-up measures the name and compares it with the few names in its probe run
// only, where a walk over the list compared it with every name before its own.
constexpr size_t kParameterSlots = 64;
// At most 31 of the 64 slots are taken, so a probe always meets an empty slot and the look-up loop
// ends even for an unknown name. It also keeps each index well inside int8_t.
static_assert(TEXSHADERSET_PARAMETERS < kParameterSlots / 2, "the probe runs stay short");

// The length must be at least 1, because name[length - 1] is read. The casts make the result
// independent of whether char is signed. For "ab" it is 2 * 7 + 98 * 3 + 98 = 406, and 406 % 64
// gives slot 22.
constexpr size_t ParameterSlotOf(const char* name, size_t length) {
  return (length * 7 + static_cast<unsigned char>(name[length - 1]) * 3 + static_cast<unsigned char>(name[length / 2])) %
         kParameterSlots;
}

// slot holds a parameter index, or -1 where it is empty. length is indexed by parameter and not by
// slot, and lets a look-up reject most other names in its run without comparing text.
struct ParameterIndexTable {
  int8_t slot[kParameterSlots];
  size_t length[TEXSHADERSET_PARAMETERS];
};

constexpr ParameterIndexTable MakeParameterIndexTable() {
  ParameterIndexTable table{};
  // Zero cannot mark an empty slot, because it is the index of the first parameter.
  for (int8_t& slot : table.slot) slot = -1;
  for (uint32_t i = 0; i < TEXSHADERSET_PARAMETERS; ++i) {
    const size_t length = std::char_traits<char>::length(kParameterNames[i]);
    table.length[i] = length;
    // Earlier names take earlier places in a run, so that the first of equal names is found.
    size_t at = ParameterSlotOf(kParameterNames[i], length);
    while (table.slot[at] >= 0) at = (at + 1) % kParameterSlots;
    // The slot found is the first free one at or after the name's own place, wrapping from 63 to
    // 0. FindParameterIndex must walk in the same way to meet the name again.
    table.slot[at] = static_cast<int8_t>(i);
  }
  return table;
}

constexpr ParameterIndexTable kParameterIndex = MakeParameterIndexTable();

// Input elements (usage, index, format; offset 0 packs each behind the one before).
constexpr GPUINPUTELEMENT Element(GPUSEMANTIC semantic, uint32_t index, DXGI_FORMAT format) {
  return {semantic, index, format, 0, 0, 0};
}
constexpr GPUINPUTELEMENT kPos2 = Element(GPUSEMANTIC_POSITION, 0, DXGI_FORMAT_R32G32_FLOAT);
constexpr GPUINPUTELEMENT kPosR16G16 = Element(GPUSEMANTIC_POSITION, 0, DXGI_FORMAT_R16G16_SINT);
// One array serves six layouts: each takes a prefix of it, from the position alone up to the
// position with five texture coordinates. An element inserted in the middle would therefore change
// several layouts at once.
constexpr GPUINPUTELEMENT kLayout2DTex[6] = {kPos2,
                                             Element(GPUSEMANTIC_TEXCOORD, 0, DXGI_FORMAT_R32G32_FLOAT),
                                             Element(GPUSEMANTIC_TEXCOORD, 1, DXGI_FORMAT_R32G32_FLOAT),
                                             Element(GPUSEMANTIC_TEXCOORD, 2, DXGI_FORMAT_R32G32_FLOAT),
                                             Element(GPUSEMANTIC_TEXCOORD, 3, DXGI_FORMAT_R32G32_FLOAT),
                                             Element(GPUSEMANTIC_TEXCOORD, 4, DXGI_FORMAT_R32G32_FLOAT)};
constexpr GPUINPUTELEMENT kLayout2DUByte4[2] = {kPos2, Element(GPUSEMANTIC_TEXCOORD, 0, DXGI_FORMAT_R8G8B8A8_UINT)};
constexpr GPUINPUTELEMENT kLayoutPoint[1] = {kPosR16G16};
constexpr GPUINPUTELEMENT kLayoutPointTex[2] = {kPosR16G16, Element(GPUSEMANTIC_TEXCOORD, 0, DXGI_FORMAT_R16G16_SINT)};
constexpr GPUINPUTELEMENT kLayoutPointUByte4[2] = {kPosR16G16,
                                                   Element(GPUSEMANTIC_TEXCOORD, 0, DXGI_FORMAT_R8G8B8A8_UINT)};
constexpr GPUINPUTELEMENT kLayoutHeatShimmer[3] = {Element(GPUSEMANTIC_POSITION, 0, DXGI_FORMAT_R32G32B32_FLOAT),
                                                   Element(GPUSEMANTIC_TEXCOORD, 0, DXGI_FORMAT_R32G32B32A32_FLOAT),
                                                   Element(GPUSEMANTIC_TEXCOORD, 1, DXGI_FORMAT_R32G32B32A32_FLOAT)};
// A view of one of the constant arrays above; it owns nothing, and count may be less than the
// array's length.
struct Layout {
  const GPUINPUTELEMENT* elements;
  uint32_t count;
};
// The position in this table is also the slot in m_apInputAttribute and the index given to
// TEXSHADERSET_CREATOR below, so a new entry in the middle means renumbering those lines.
constexpr Layout kLayouts[TEXSHADERSET_INPUT_ATTRIBUTES] = {
    {kLayout2DTex, 1},      {kLayout2DTex, 2},       {kLayout2DTex, 3},     {kLayout2DTex, 4},
    {kLayout2DTex, 5},      {kLayout2DTex, 6},       {kLayout2DUByte4, 2},  {kLayoutPoint, 1},
    {kLayoutPointTex, 2},   {kLayoutPointUByte4, 2}, {kLayoutHeatShimmer, 3}};

// A technique or parameter name being put together. Names are short; one that would not fit is
// cut, which then finds nothing.
class Name {
 public:
  // Only the terminator is set: tens of thousands of names are formed per effect.
  explicit Name(const char* text) {
    // Append copies to m_text + m_length, which starts at 0 by its member initialiser; the
    // terminator keeps the text valid even when nothing is appended.
    m_text[0] = '\0';
    Append(text);
  }
  Name& Append(const char* text) {
    const size_t length = std::strlen(text);
    // One byte is held back for the terminator, so the text is at most 255 characters. With 250 in
    // place, appending 8 copies the first 5.
    const size_t room = sizeof(m_text) - 1 - m_length;
    const size_t copy = length < room ? length : room;
    std::memcpy(m_text + m_length, text, copy);
    m_length += copy;
    m_text[m_length] = '\0';
    return *this;
  }
  // Digits are written backwards from the end of the buffer, since division yields the lowest one
  // first: 17 stores '7', then '1' in front of it. A 32-bit number has at most 10 digits, so 16
  // bytes are enough.
  Name& Append(uint32_t number) {
    char digits[16];
    char* first = digits + sizeof(digits) - 1;
    *first = '\0';
    // The body runs before the test so that 0 becomes "0" and not an empty string;
    // BuildTechniqueTable_LevelPairs counts from 0 and needs it.
    do {
      *--first = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number != 0);
    return Append(first);
  }
  // Drops the last count characters.
  Name& Cut(size_t count) {
    // Cutting more than there is leaves an empty name; without the test the unsigned subtraction
    // would wrap to a huge length.
    m_length = count < m_length ? m_length - count : 0;
    m_text[m_length] = '\0';
    return *this;
  }
  // The pointer is into this object. Passing it from a temporary Name straight into a call works,
  // because the temporary lives until the whole expression is done; it must not be stored beyond
  // that.
  const char* c_str() const { return m_text; }

 private:
  // Bytes after the terminator are not initialised. After each call m_length is at most 255 and
  // m_text[m_length] is zero.
  char m_text[256];
  size_t m_length = 0;
};

// Row may itself be an array, and sizeof then covers all of it. BuildTechniqueTable_LevelPairs
// passes rows of 8 TechRow with a count of 8, which clears 64 TechRow in one go.
template <typename Row>
void ClearRows(Row* rows, size_t count) {
  std::memset(static_cast<void*>(rows), 0, sizeof(Row) * count);
}

// Takes arrays by reference only, so handing it a pointer by mistake fails to compile instead of
// giving a wrong length.
template <typename T, size_t N>
constexpr size_t Count(const T (&)[N]) {
  return N;
}

// n counts from 1, as the numbers in the technique names do, while pair counts from 0. Anything
// outside the table gives 0, which a caller sees just as it sees a technique that is not there.
template <typename Table>
uint32_t Read(const Table& table, int32_t n, int32_t pair) {
  // n < 1 has to be tested before the cast, as a negative n would turn into a very large unsigned
  // value. The number of rows comes from the array type, so a table of one row accepts n == 1
  // alone.
  if (n < 1 || static_cast<size_t>(n) > Count(table) || pair < 0 || pair >= static_cast<int32_t>(TEXSHADERSET_PAIRS)) {
    return 0;
  }
  return table[n - 1][pair];
}

}  // namespace

// This and the getters after it return nullptr past the end of their table, so a caller that
// builds names from the result has to check it first.
const char* GetHDRFormatPairSuffix(uint32_t pair) { return pair < Count(kPairSuffix) ? kPairSuffix[pair] : nullptr; }
const char* GetDepthCastTypeSuffix(uint32_t cast) { return cast < Count(kCastSuffix) ? kCastSuffix[cast] : nullptr; }
const char* GetRangeSuffix(uint32_t range) { return range < Count(kRangeSuffix) ? kRangeSuffix[range] : nullptr; }
const char* GetTonemapCurveSuffix(uint32_t curve) {
  return curve < Count(kCurveSuffix) ? kCurveSuffix[curve] : nullptr;
}
const char* GetTonemapOptionSuffix(uint32_t bit) { return bit < Count(kOptionSuffix) ? kOptionSuffix[bit] : nullptr; }

const char* TEXSHADERSET::GetParameterName(uint32_t index) {
  return index < Count(kParameterNames) ? kParameterNames[index] : nullptr;
}

// Gives the position in kParameterNames, which is also the position of the handle in
// m_ahParameter, or -1 for a null, empty or unknown name. The comparison is exact, including upper
// and lower case.
int32_t TEXSHADERSET::FindParameterIndex(const char* name) {
  if (name == nullptr) return -1;
  const size_t length = std::strlen(name);
  // An empty name has to leave here, because ParameterSlotOf reads the character before the end.
  if (length == 0) return -1;
  for (size_t at = ParameterSlotOf(name, length);; at = (at + 1) % kParameterSlots) {
    const int32_t index = kParameterIndex.slot[at];
    // Nothing is ever removed from the table, so there is no gap between a name's own slot and the
    // place it was given. An empty slot thus proves that the name is not in the list.
    if (index < 0) return -1;
    // The lengths are compared first, so memcmp reads no further than the end of either string.
    if (kParameterIndex.length[index] == length && std::memcmp(kParameterNames[index], name, length) == 0) return index;
  }
}

// ---------------------------------------------------------------------------------------------
// Builders

// Every builder first asks whether any technique name begins with the stem its names share: most
// stems the tables are formed from are not in the pack, and one question rules out all their
// lookups. A stem that is ruled out leaves exactly what the lookups would have left: zeros, and
// E_FAIL where a missing name fails the builder.

HRESULT TEXSHADERSET::BuildTechniqueRow_HDRFormatPairs(uint32_t (&out)[TEXSHADERSET_PAIRS], const char* name) {
  // Fills one row with name plus each pair suffix. The result tells whether all names exist; the
  // row is complete either way, with zeros for what is missing.
  if (!m_pEffect->MayHaveTechniquePrefix(name)) {
    // &out makes the whole array a single row, so this clears all TEXSHADERSET_PAIRS entries and
    // not just the first.
    ClearRows(&out, 1);
    return E_FAIL;
  }
  HRESULT result = S_OK;
  for (uint32_t p = 0; p < TEXSHADERSET_PAIRS; ++p) {
    const uint32_t handle = m_pEffect->GetTechniqueByName(Name(name).Append(kPairSuffix[p]).c_str());
    if (handle == 0) result = E_FAIL;
    // A technique that exists but does not pass IsValidTechnique is stored as 0 while the result
    // stays S_OK, so S_OK does not promise that the row has no zeros.
    out[p] = handle != 0 && m_pEffect->IsValidTechnique(handle) >= 0 ? handle : 0;
  }
  return result;
}

// The last character of name is a placeholder for the number: "tech_MadT1_Sn" with n = 12 becomes
// "tech_MadT1_S12", and the row builder adds the pair suffix. That handle lands in out[11], which
// is why Read subtracts 1.
HRESULT TEXSHADERSET::BuildTechniqueTable_HDRFormatPairs(TechRow* out, const char* name, uint32_t count) {
  // Asking for nothing succeeds; the stem test below could otherwise turn it into E_FAIL.
  if (count == 0) return S_OK;
  // The stem is tested without its placeholder, since the names in the effect have a digit in that
  // place.
  if (!m_pEffect->MayHaveTechniquePrefix(Name(name).Cut(1).c_str())) {
    ClearRows(out, count);
    return E_FAIL;
  }
  HRESULT result = S_OK;
  for (uint32_t n = 1; n <= count; ++n) {
    // A failing row does not end the loop, so a missing number leaves the numbers after it usable.
    if (FAILED(BuildTechniqueRow_HDRFormatPairs(out[n - 1], Name(name).Cut(1).Append(n).c_str()))) result = E_FAIL;
  }
  return result;
}

// Cuts "n_n" from the end and puts in two numbers that both count from 0, unlike the other tables:
// i = 2 and j = 5 turn "..._TSn_n" into "..._TS2_5", stored in out[2][5].
HRESULT TEXSHADERSET::BuildTechniqueTable_LevelPairs(TechRow (*out)[8], const char* name) {
  if (!m_pEffect->MayHaveTechniquePrefix(Name(name).Cut(3).c_str())) {
    ClearRows(out, 8);
    return S_OK;
  }
  for (uint32_t i = 0; i < 8; ++i) {
    for (uint32_t j = 0; j < 8; ++j) {
      // The row's result is dropped on purpose of the return value: this table reports S_OK even
      // with gaps, and a gap shows only as a zero handle.
      BuildTechniqueRow_HDRFormatPairs(out[i][j], Name(name).Cut(3).Append(i).Append("_").Append(j).c_str());
    }
  }
  return S_OK;
}

// out must have room for FXDCT_NUM rows. The cast suffix comes before the pair suffix in the name,
// because the row builder adds its own last.
HRESULT TEXSHADERSET::BuildTechniqueRow_DepthCastTypes(TechRow* out, const char* name) {
  if (!m_pEffect->MayHaveTechniquePrefix(name)) {
    ClearRows(out, FXDCT_NUM);
    return E_FAIL;
  }
  HRESULT result = S_OK;
  for (uint32_t c = 0; c < FXDCT_NUM; ++c) {
    const HRESULT hr = BuildTechniqueRow_HDRFormatPairs(out[c], Name(name).Append(kCastSuffix[c]).c_str());
    if (FAILED(hr)) result = hr;
  }
  return result;
}

// Names are formed as stem, range, cast and pair, in that order. out has two blocks, one for each
// range, and both are cleared when the stem is ruled out.
HRESULT TEXSHADERSET::BuildTechniqueRow_RangeDepthCastTypes(TechRow (*out)[FXDCT_NUM], const char* name) {
  if (!m_pEffect->MayHaveTechniquePrefix(name)) {
    ClearRows(out, 2);
    return E_FAIL;
  }
  HRESULT result = S_OK;
  for (uint32_t r = 0; r < 2; ++r) {
    for (uint32_t c = 0; c < FXDCT_NUM; ++c) {
      const HRESULT hr =
          BuildTechniqueRow_HDRFormatPairs(out[r][c], Name(name).Append(kRangeSuffix[r]).Append(kCastSuffix[c]).c_str());
      if (FAILED(hr)) result = hr;
    }
  }
  return result;
}

// The number takes the place of the last character, then the range follows, and
// BuildTechniqueRow_DepthCastTypes adds the cast and pair suffixes. For n = 3 and r = 1 the
// handles go to out[2][1].
HRESULT TEXSHADERSET::BuildTechniqueTable_RangeDepthCastTypes(TechRow (*out)[2][FXDCT_NUM], const char* name,
                                                              uint32_t count) {
  if (count == 0) return S_OK;
  if (!m_pEffect->MayHaveTechniquePrefix(Name(name).Cut(1).c_str())) {
    ClearRows(out, count);
    return E_FAIL;
  }
  HRESULT result = S_OK;
  for (uint32_t n = 1; n <= count; ++n) {
    for (uint32_t r = 0; r < 2; ++r) {
      const HRESULT hr = BuildTechniqueRow_DepthCastTypes(
          out[n - 1][r], Name(name).Cut(1).Append(n).Append(kRangeSuffix[r]).c_str());
      if (FAILED(hr)) result = hr;
    }
  }
  return result;
}

// Works as the pair row does, with curve suffixes: a missing name fails the call, while an invalid
// technique only leaves its entry 0.
HRESULT TEXSHADERSET::BuildTechniqueRow_TonemapCurves(uint32_t (&out)[TEXSHADERSET_CURVES], const char* name) {
  if (!m_pEffect->MayHaveTechniquePrefix(name)) {
    ClearRows(&out, 1);
    return E_FAIL;
  }
  HRESULT result = S_OK;
  for (uint32_t k = 0; k < TEXSHADERSET_CURVES; ++k) {
    const uint32_t handle = m_pEffect->GetTechniqueByName(Name(name).Append(kCurveSuffix[k]).c_str());
    if (handle == 0) result = E_FAIL;
    out[k] = handle != 0 && m_pEffect->IsValidTechnique(handle) >= 0 ? handle : 0;
  }
  return result;
}

// The index of a row is the option word itself, so a caller can use its option bits directly as
// the row number.
HRESULT TEXSHADERSET::BuildTechniqueTable_TonemapOptions(uint32_t (*out)[TEXSHADERSET_CURVES], const char* name) {
  HRESULT result = S_OK;
  for (uint32_t word = 0; word < TEXSHADERSET_TONEMAP_WORDS; ++word) {
    Name full(name);
    for (uint32_t bit = 0; bit < Count(kOptionSuffix); ++bit) {
      // Suffixes are added from the lowest bit up, which gives each set of options a single
      // spelling. Word 5, for instance, adds kOptionSuffix[0] and then kOptionSuffix[2].
      if ((word >> bit) & 1u) full.Append(kOptionSuffix[bit]);
    }
    if (FAILED(BuildTechniqueRow_TonemapCurves(out[word], full.c_str()))) result = E_FAIL;
  }
  // A request for both vignette options runs the simulated vignette.
  for (uint32_t word = 0; word < TEXSHADERSET_TONEMAP_WORDS; ++word) {
    // Only rows with the simulated vignette and without the plain one are sources: word 9 is
    // copied over word 13. This needs its own pass, because the loop above reaches 13 after 9 and
    // would overwrite the copy. The table must be large enough to hold word | kOptionVignette.
    if ((word & kOptionVignetteSim) == 0 || (word & kOptionVignette) != 0) continue;
    for (uint32_t k = 0; k < TEXSHADERSET_CURVES; ++k) {
      // Zero handles are not copied, so a technique found under the combined name survives where
      // the simulated one is missing. The copy does not change result, which still reports the
      // names that were not found.
      if (out[word][k] != 0) out[word | kOptionVignette][k] = out[word][k];
    }
  }
  return result;
}

// One handle for each number, with no pair suffix, and the last character of name as the
// placeholder. Gaps are not treated as errors: the result is S_OK even when no name is found.
HRESULT TEXSHADERSET::BuildTechniqueList(uint32_t* out, const char* name, uint32_t count) {
  if (count == 0) return S_OK;
  if (!m_pEffect->MayHaveTechniquePrefix(Name(name).Cut(1).c_str())) {
    ClearRows(out, count);
    return S_OK;
  }
  for (uint32_t n = 1; n <= count; ++n) {
    const uint32_t handle = m_pEffect->GetTechniqueByName(Name(name).Cut(1).Append(n).c_str());
    out[n - 1] = handle != 0 && m_pEffect->IsValidTechnique(handle) >= 0 ? handle : 0;
  }
  return S_OK;
}

// Handles both spellings of a numbered parameter: "asamp2D_Texture[]" with i = 3 asks for
// "asamp2D_Texture[3]", while a name without brackets simply gets the number at its end.
HRESULT TEXSHADERSET::GetSamplerHandles(uint32_t* out, uint32_t count, const char* name) {
  const char* brackets = std::strstr(name, "[]");
  HRESULT result = S_OK;
  for (uint32_t i = 0; i < count; ++i) {
    Name element("");
    if (brackets != nullptr) {
      const size_t head = static_cast<size_t>(brackets - name);
      char prefix[256];
      // The precision stops the copy at the bracket, as name has no terminator there. It is capped
      // at 255 to leave room for the one in prefix.
      std::snprintf(prefix, sizeof(prefix), "%.*s", static_cast<int>(head < 255 ? head : 255), name);
      // brackets + 1 starts at the closing bracket, so it also carries over whatever text follows
      // the pair.
      element.Append(prefix).Append("[").Append(i).Append(brackets + 1);
    } else {
      element.Append(name).Append(i);
    }
    out[i] = m_pEffect->GetParameterByName(0, element.c_str());
    // The loop goes on after a missing element, so the remaining handles are still filled in.
    if (out[i] == 0) result = E_FAIL;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Creation

HRESULT TEXSHADERSET::CreateEffect(IGPUDevice* device) {
  PPFX_INFO("==== TEXSHADERSET::CreateEffect() ====\n");
  // An effect that is already there is kept together with its handles, so calling this again is
  // cheap and does not read the pack.
  if (m_pEffect != nullptr) return S_OK;

  // This value stands when device is null; each other path below replaces it.
  HRESULT hr = E_INVALIDARG;
  if (device != nullptr) {
    uint8_t* pack = AllocateBuiltInEffectPack();
    if (pack == nullptr) {
      hr = E_OUTOFMEMORY;
    } else {
      IGPUEffect* effect = nullptr;
      hr = IGPUEffect::CreateEffect(device, pack, GetBuiltInEffectPackSize(), 0, &effect, nullptr, false);
      // The pack is freed whether or not the creation succeeded, so the effect must not depend on
      // these bytes afterwards.
      FreeBuiltInEffectPack(pack);
      if (SUCCEEDED(hr)) {
        m_pEffect = effect;
      } else if (effect != nullptr) {
        // A failed creation may still have handed out an object. It is released here because
        // m_pEffect does not take it over, and nothing else would hold it.
        effect->Release();
      }
    }
  }
  if (FAILED(hr)) {
    PPFX_ERROR("TEXSHADERSET::CreateEffect(): IGPUEffect::CreateEffectFromFile() failed (0x%x: %s).\n",
               static_cast<unsigned>(hr), GetErrorCodeName(hr));
    return hr;
  }
  PPFX_INFO("TEXSHADERSET::CreateEffect(): IGPUEffect::CreateEffectFromFile() succeeded.\n");
  PPFX_INFO("TEXSHADERSET::CreateEffect(): get parameter handles ...\n");
  // Must come after m_pEffect is set, as FillHandles returns at once without an effect.
  FillHandles();
  return S_OK;
}

// Results of the builders are ignored here: an absent technique is left as a zero handle and does
// not fail the creation. The memset further down clears from tech_ScatterCoc up to, but not
// including, tech_GradientMaskT1_S4, so the scatter, composite and bokeh members must stay
// declared between these two, and nothing that has to keep its value may be put there.
void TEXSHADERSET::FillHandles() {
  if (m_pEffect == nullptr) return;
  IGPUEffect* e = m_pEffect;
  // Unlike the builders, this stores the handle as found and does not ask IsValidTechnique, so a
  // nonzero handle from here says only that the name exists.
  auto single = [e](const char* name) { return e->GetTechniqueByName(name); };

  // Filled in the order of kParameterNames, so an index from FindParameterIndex can be used on
  // m_ahParameter directly.
  for (uint32_t i = 0; i < TEXSHADERSET_PARAMETERS; ++i) m_ahParameter[i] = e->GetParameterByName(0, kParameterNames[i]);
  // These two hold the same parameters as the first two elements of m_ahsamp2D_Texture, which is
  // filled right after.
  m_hsamp2D_Texture0 = e->GetParameterByName(0, "asamp2D_Texture[0]");
  m_hsamp2D_Texture1 = e->GetParameterByName(0, "asamp2D_Texture[1]");
  GetSamplerHandles(m_ahsamp2D_Texture, 16, "asamp2D_Texture[]");
  GetSamplerHandles(m_ahsamp3D_Texture, 16, "asamp3D_Texture[]");
  GetSamplerHandles(m_ahsamp2D_VertexTexture, 4, "asamp2D_VertexTexture[]");

  BuildTechniqueTable_HDRFormatPairs(tech_MadT1_Sn, "tech_MadT1_Sn", 32);
  BuildTechniqueTable_HDRFormatPairs(tech_MadScalarWeightT1_Sn, "tech_MadScalarWeightT1_Sn", 32);
  BuildTechniqueTable_HDRFormatPairs(tech_MadAlphaT1_Sn, "tech_MadAlphaT1_Sn", 32);
  BuildTechniqueTable_HDRFormatPairs(tech_MadT2_Sn, "tech_MadT2_Sn", 32);
  // A count of 1 still replaces the placeholder, so the name looked up here is
  // "tech_MadAlphaColorT2_R_S1" with its pair suffixes.
  BuildTechniqueTable_HDRFormatPairs(tech_MadAlphaColorT2_R_Sn, "tech_MadAlphaColorT2_R_Sn", 1);
  BuildTechniqueTable_HDRFormatPairs(tech_MadAlphaColorT2_G_Sn, "tech_MadAlphaColorT2_G_Sn", 1);
  BuildTechniqueTable_HDRFormatPairs(tech_MadAlphaColorT2_B_Sn, "tech_MadAlphaColorT2_B_Sn", 1);
  BuildTechniqueTable_HDRFormatPairs(tech_MadAlphaColorT2_A_Sn, "tech_MadAlphaColorT2_A_Sn", 1);
  tech_Alpha_R = single("tech_Alpha_R");
  tech_Alpha_G = single("tech_Alpha_G");
  tech_Alpha_B = single("tech_Alpha_B");
  tech_Alpha_A = single("tech_Alpha_A");
  BuildTechniqueTable_HDRFormatPairs(tech_TexCoordOffsetMadTn, "tech_TexCoordOffsetMadTn", 16);
  BuildTechniqueTable_HDRFormatPairs(tech_MadTn, "tech_MadTn", 16);
  BuildTechniqueTable_HDRFormatPairs(tech_MadLumGammaTn, "tech_MadLumGammaTn", 16);
  BuildTechniqueTable_HDRFormatPairs(tech_MadOffsetTn, "tech_MadOffsetTn", 16);
  BuildTechniqueTable_HDRFormatPairs(tech_MadOffsetVignetteTn, "tech_MadOffsetVignetteTn", 1);
  BuildTechniqueTable_HDRFormatPairs(tech_MadOffsetVignetteSimulateTn, "tech_MadOffsetVignetteSimulateTn", 1);
  BuildTechniqueTable_HDRFormatPairs(tech_MaxColorTn, "tech_MaxColorTn", 16);
  BuildTechniqueTable_HDRFormatPairs(tech_MaxColorLumGammaTn, "tech_MaxColorLumGammaTn", 16);
  BuildTechniqueTable_HDRFormatPairs(tech_MadColorGradingLutT1_Sn, "tech_MadColorGradingLutT1_Sn", 4);
  {
    // The array index follows the order of these lists: [1][2] is
    // "tech_BrightPassT1_VignetteSimulate_THRESHOLD_LUMINANCE_Sn". Reordering either list would
    // silently swap techniques for whoever indexes the table.
    const char* thresholds[3] = {"THRESHOLD", "THRESHOLD_LUMINANCE", "THRESHOLD_LUMINANCE_REMAP"};
    const char* vignettes[3] = {"", "Vignette_", "VignetteSimulate_"};
    for (uint32_t t = 0; t < 3; ++t) {
      for (uint32_t v = 0; v < 3; ++v) {
        const Name name = Name("tech_BrightPassT1_").Append(vignettes[v]).Append(thresholds[t]).Append("_Sn");
        // A single TechRow is passed as a table of one row, which lets the table builder turn "Sn"
        // into "S1".
        BuildTechniqueTable_HDRFormatPairs(&tech_BrightPassT1_Sn[t][v], name.c_str(), 1);
      }
    }
  }
  tech_LightShaftMask = single("tech_LightShaftMask");
  tech_LightShaftMask_SM3 = single("tech_LightShaftMask_SM3");
  tech_Corona = single("tech_Corona");
  // The row builder is called directly, as these names have fixed numbers; the table builder would
  // cut off their last character.
  BuildTechniqueRow_HDRFormatPairs(tech_GlareGhost_PointSymmetryT4_S8_TrimT1_S8,
                                   "tech_GlareGhost_PointSymmetryT4_S8_TrimT1_S8");
  BuildTechniqueRow_HDRFormatPairs(tech_GlareGhost_PointSymmetryDistScaleT4_S8_TrimT1_S8,
                                   "tech_GlareGhost_PointSymmetryDistScaleT4_S8_TrimT1_S8");
  BuildTechniqueRow_HDRFormatPairs(tech_GlareGhost_PointSymmetryT3_S8, "tech_GlareGhost_PointSymmetryT3_S8");
  tech_ValidatePixel = single("tech_ValidatePixel");
  tech_ValidatePixelEx = single("tech_ValidatePixelEx");
  tech_MedianFilter_Separablex3x3 = single("tech_MedianFilter_Separablex3x3");
  {
    // The depth source is the first index and the mode the second, although the name has them the
    // other way round: [4][1] is "tech_GenerateNormalDepth_NormRGB_DepthRGBA8".
    const char* depths[5] = {"R", "G", "B", "A", "RGBA8"};
    const char* modes[3] = {"NormGen", "NormRGB", "NormGenMan"};
    for (uint32_t d = 0; d < 5; ++d) {
      for (uint32_t m = 0; m < 3; ++m) {
        tech_GenerateNormalDepth[d][m] =
            single(Name("tech_GenerateNormalDepth_").Append(modes[m]).Append("_Depth").Append(depths[d]).c_str());
      }
    }
  }
  BuildTechniqueList(tech_AlchemySsao_T1_Sn, "tech_AlchemySsao_T1_Sn", 64);
  BuildTechniqueList(tech_CrossBilateralForSsao_Sn, "tech_CrossBilateralForSsao_Sn", 8);
  BuildTechniqueList(tech_CrossBilateralForSsao_MC_Sn, "tech_CrossBilateralForSsao_MC_Sn", 8);
  BuildTechniqueList(tech_CrossBilateralForSsao_MC_R_Sn, "tech_CrossBilateralForSsao_MC_R_Sn", 8);
  BuildTechniqueList(tech_CrossBilateralForSsao_MC_G_Sn, "tech_CrossBilateralForSsao_MC_G_Sn", 8);
  BuildTechniqueList(tech_CrossBilateralForSsao_MC_B_Sn, "tech_CrossBilateralForSsao_MC_B_Sn", 8);
  BuildTechniqueList(tech_CrossBilateralForSsao_MC_A_Sn, "tech_CrossBilateralForSsao_MC_A_Sn", 8);
  BuildTechniqueList(tech_CrossBilateralForSsao_MC_RGB_Sn, "tech_CrossBilateralForSsao_MC_RGB_Sn", 8);
  {
    // One index serves both arrays, so the plain and the tonemapping variant of a form sit at the
    // same place. Form 0 adds nothing to the name.
    const char* forms[7] = {"",
                            "_DynamicPixel",
                            "_DynamicPixel_DepthR",
                            "_DynamicPixel_DepthG",
                            "_DynamicPixel_DepthB",
                            "_DynamicPixel_DepthA",
                            "_DynamicPixel_DepthRGBA8"};
    for (uint32_t f = 0; f < 7; ++f) {
      tech_TemporalAntialias[f] = single(Name("tech_TemporalAntialias").Append(forms[f]).c_str());
      tech_TemporalAntialias_Tonemap[f] = single(Name("tech_TemporalAntialias_Tonemap").Append(forms[f]).c_str());
    }
  }
  BuildTechniqueTable_HDRFormatPairs(tech_DepthOfField_CompositeBlurredLevels_Tn,
                                     "tech_DepthOfField_CompositeBlurredLevels_Tn", 8);
  BuildTechniqueTable_HDRFormatPairs(tech_DepthOfField_CompositeBlurredLevels_USNORM_Tn,
                                     "tech_DepthOfField_CompositeBlurredLevels_USNORM_Tn", 8);
  BuildTechniqueTable_HDRFormatPairs(tech_DepthOfField_CompositeBlurredLevelsFrontBlur_Tn,
                                     "tech_DepthOfField_CompositeBlurredLevelsFrontBlur_Tn", 8);
  BuildTechniqueTable_HDRFormatPairs(tech_DepthOfField_CompositeBlurredLevelsFrontBlur_USNORM_Tn,
                                     "tech_DepthOfField_CompositeBlurredLevelsFrontBlur_USNORM_Tn", 8);
  BuildTechniqueTable_LevelPairs(tech_DepthOfField_CompositeBlurLevelsFrontBlur_TSn_n,
                                 "tech_DepthOfField_CompositeBlurLevelsFrontBlur_TSn_n");
  BuildTechniqueTable_LevelPairs(tech_DepthOfField_CompositeBlurLevelsFrontBlur_USNORM_TSn_n,
                                 "tech_DepthOfField_CompositeBlurLevelsFrontBlur_USNORM_TSn_n");
  BuildTechniqueTable_LevelPairs(tech_DepthOfField_CompositeMaskedBlurLevels_TSn_n,
                                 "tech_DepthOfField_CompositeMaskedBlurLevels_TSn_n");
  BuildTechniqueTable_LevelPairs(tech_DepthOfField_CompositeMaskedBlurLevels_USNORM_TSn_n,
                                 "tech_DepthOfField_CompositeMaskedBlurLevels_USNORM_TSn_n");
  BuildTechniqueTable_HDRFormatPairs(tech_DepthOfField_BackgroundLayerMaskT1_Sn,
                                     "tech_DepthOfField_BackgroundLayerMaskT1_Sn", 25);
  BuildTechniqueTable_HDRFormatPairs(tech_DepthOfField_BackgroundLayerMaskT1_USNORM_Sn,
                                     "tech_DepthOfField_BackgroundLayerMaskT1_USNORM_Sn", 25);
  BuildTechniqueTable_HDRFormatPairs(tech_DepthOfField_ForegroundLayerMaskT1_Sn,
                                     "tech_DepthOfField_ForegroundLayerMaskT1_Sn", 25);
  BuildTechniqueTable_HDRFormatPairs(tech_DepthOfField_ForegroundLayerMaskT1_USNORM_Sn,
                                     "tech_DepthOfField_ForegroundLayerMaskT1_USNORM_Sn", 25);
  // Four yes-or-no choices make 16 lists. With mask = 1, layer = 0 and dense = 1 the name is
  // "tech_DepthOfField_BackgroundLayerMaskMakeColorDenseMaskT1", followed by the range suffix and
  // "_Sn".
  for (uint32_t mask = 0; mask < 2; ++mask) {
    for (uint32_t layer = 0; layer < 2; ++layer) {
      for (uint32_t dense = 0; dense < 2; ++dense) {
        for (uint32_t range = 0; range < 2; ++range) {
          const Name name = Name("tech_DepthOfField_")
                                .Append(layer != 0 ? "Foreground" : "Background")
                                .Append("LayerMaskMakeColor")
                                .Append(dense != 0 ? "Dense" : "")
                                .Append(mask != 0 ? "Mask" : "")
                                .Append("T1")
                                .Append(kRangeSuffix[range])
                                .Append("_Sn");
          // The dense lists have 33 entries and the others 17. In the shorter ones, elements from
          // index 17 on are not written here and keep the value they had before.
          BuildTechniqueList(tech_DepthOfField_LayerMaskMakeColorT1_Sn[mask][layer][dense][range], name.c_str(),
                             dense != 0 ? 33 : 17);
        }
      }
    }
  }
  // The bound is inclusive, so FXDCT_RGBA8 gets its handles too. Column 0 holds the ordinary
  // variant; column 1 is written just for FXDCT_ABGR8, after the loop.
  for (uint32_t c = 0; c <= FXDCT_RGBA8; ++c) {
    tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCast[c][0] =
        single(Name("tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCast").Append(kCastSuffix[c]).c_str());
    tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCastLut[c][0] =
        single(Name("tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCastLut").Append(kCastSuffix[c]).c_str());
  }
  tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCast[FXDCT_ABGR8][1] =
      single("tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCast_USNORM_ABGR8");
  BuildTechniqueTable_RangeDepthCastTypes(tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCastT1_Sn,
                                          "tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCastT1_Sn", 1);
  BuildTechniqueTable_RangeDepthCastTypes(tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCastLutT1_Sn,
                                          "tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCastLutT1_Sn", 1);
  tech_DepthOfField_NormalizeBackgroundBlurFactor = single("tech_DepthOfField_NormalizeBackgroundBlurFactor");
  tech_DepthOfField_NormalizeBackgroundBlurFactor_USNORM =
      single("tech_DepthOfField_NormalizeBackgroundBlurFactor_USNORM");
  tech_DepthOfField_FrontBlurBlendFactor = single("tech_DepthOfField_FrontBlurBlendFactor");
  tech_DepthOfField_FrontBlurBlendFactorDilation = single("tech_DepthOfField_FrontBlurBlendFactorDilation");
  tech_DepthOfField_FrontBlurBlendFactorMask = single("tech_DepthOfField_FrontBlurBlendFactorMask");
  tech_DepthOfField_FrontBlurBlendFactorDilationMask = single("tech_DepthOfField_FrontBlurBlendFactorDilationMask");
  BuildTechniqueTable_HDRFormatPairs(tech_MadCocT2_Sn, "tech_MadCocT2_Sn", 25);

  // Scatter, scatter composite and bokeh: zeroed first, then looked up without validation.
  std::memset(tech_ScatterCoc, 0,
              reinterpret_cast<const uint8_t*>(&tech_GradientMaskT1_S4) - reinterpret_cast<const uint8_t*>(tech_ScatterCoc));
  // Turns the low three bits of an index into words, always in the order Rad, Eclipse, SeparateXY:
  // 5 gives "RadSeparateXY", and 0 adds nothing, which is why callers handle the underscore
  // themselves.
  auto words = [](Name& name, uint32_t index) {
    if ((index & 4) != 0) name.Append("Rad");
    if ((index & 2) != 0) name.Append("Eclipse");
    if ((index & 1) != 0) name.Append("SeparateXY");
  };
  {
    const char* kinds[3] = {"tech_ScatterCoc", "tech_ScatterCocLevel", "tech_ScatterCocLevelClamp"};
    uint32_t* tables[3] = {tech_ScatterCoc, tech_ScatterCocLevel, tech_ScatterCocLevelClamp};
    for (uint32_t k = 0; k < 3; ++k) {
      for (uint32_t i = 0; i < 8; ++i) {
        Name name(kinds[k]);
        // Index 0 is the bare name without an underscore, "tech_ScatterCoc", while index 6 is
        // "tech_ScatterCoc_RadEclipse".
        if (i != 0) name.Append("_");
        words(name, i);
        tables[k][i] = single(name.c_str());
      }
    }
    // Lerp variants are looked up for the two level kinds, hence kinds[k + 1], and with the Rad
    // bit forced on. lerps[0][3] is "tech_ScatterCocLevel_RadEclipseSeparateXY_Lerp".
    uint32_t* lerps[2] = {tech_ScatterCocLevel_Lerp, tech_ScatterCocLevelClamp_Lerp};
    for (uint32_t k = 0; k < 2; ++k) {
      for (uint32_t i = 0; i < 4; ++i) {
        Name name(kinds[k + 1]);
        name.Append("_");
        words(name, 4 | i);
        lerps[k][i] = single(name.Append("_Lerp").c_str());
      }
    }
    // The bits differ from those of words: here 4 is Blur, 2 is Rad and 1 is Eclipse. Rad without
    // Blur has no name, so entries 2 and 3 are null and their handles stay at the zero set above.
    const char* composites[8] = {"tech_DepthOfField_CompositeScatteredLevels",
                                 "tech_DepthOfField_CompositeScatteredLevels_Eclipse",
                                 nullptr,
                                 nullptr,
                                 "tech_DepthOfField_CompositeScatteredLevels_Blur",
                                 "tech_DepthOfField_CompositeScatteredLevels_BlurEclipse",
                                 "tech_DepthOfField_CompositeScatteredLevels_BlurRad",
                                 "tech_DepthOfField_CompositeScatteredLevels_BlurRadEclipse"};
    for (uint32_t i = 0; i < 8; ++i) {
      if (composites[i] != nullptr) tech_DepthOfField_CompositeScatteredLevels[i] = single(composites[i]);
    }
    const char* bokehKinds[5] = {"BokehBlur", "BokehBlurConditional", "BokehBlurSmallAlpha",
                                 "BokehBlurSmallAlphaConditional", "BokehBlurCenterAlpha"};
    for (uint32_t column = 0; column < 5; ++column) {
      // The last two columns leave out BokehBlurCenterAlpha, so rows 32 to 39 keep the zeros set
      // above in columns 3 and 4.
      const uint32_t kindCount = column < 3 ? 5 : 4;
      for (uint32_t k = 0; k < kindCount; ++k) {
        for (uint32_t i = 0; i < 8; ++i) {
          Name name("tech_");
          name.Append(bokehKinds[k]).Append("_");
          words(name, i);
          if (i != 0) name.Append("_");
          // Each kind takes eight rows, one for each combination of words, and the tap count
          // selects the column. Kind 1 with i = 3 is row 11,
          // "tech_BokehBlurConditional_EclipseSeparateXY_S" followed by the number of taps.
          tech_BokehBlur[k * 8 + i][column] = single(name.Append("S").Append(TEXSHADERSET_BOKEH_TAPS[column]).c_str());
        }
      }
    }
  }
  tech_GradientMaskT1_S4 = single("tech_GradientMaskT1_S4");
  tech_DilateScatteredColorT1_S37 = single("tech_DilateScatteredColorT1_S37");
  tech_DepthEncode[FXDCT_RVALUE] = single("tech_DepthEncode_RVALUE");
  tech_DepthEncode[FXDCT_RGBA8] = single("tech_DepthEncode_RGBA8");
  {
    // Entries 0 to 3 are the plain variants and 4 to 7 the USNORM ones in the same channel order,
    // so index 6 is "tech_DepthFromDofFactor_USNORM_B".
    const char* channels[4] = {"R", "G", "B", "A"};
    for (uint32_t c = 0; c < 4; ++c) {
      tech_DepthFromDofFactor[c] = single(Name("tech_DepthFromDofFactor_").Append(channels[c]).c_str());
      tech_DepthFromDofFactor[4 + c] = single(Name("tech_DepthFromDofFactor_USNORM_").Append(channels[c]).c_str());
    }
  }
  tech_LensDistortion = single("tech_LensDistortion");
  tech_LensDistortionConv = single("tech_LensDistortionConv");
  tech_LensDistortionFalloff = single("tech_LensDistortionFalloff");
  tech_LensDistortion_Noise = single("tech_LensDistortion_Noise");
  tech_LensDistortionConv_Noise = single("tech_LensDistortionConv_Noise");
  tech_LensDistortion_Noise_Additive = single("tech_LensDistortion_Noise_Additive");
  tech_LensDistortionConv_Noise_Additive = single("tech_LensDistortionConv_Noise_Additive");
  tech_ImageSensorNoise = single("tech_ImageSensorNoise");
  tech_ImageSensorNoise_Additive = single("tech_ImageSensorNoise_Additive");
  BuildTechniqueList(tech_LateralChromaticAberration_Sn, "tech_LateralChromaticAberration_Sn", 8);
  BuildTechniqueList(tech_ChromaticAberrationWithMask_Sn, "tech_ChromaticAberrationWithMask_Sn", 8);
  BuildTechniqueList(tech_ChromaticAberrationWithMask_Noise_Sn, "tech_ChromaticAberrationWithMask_Noise_Sn", 8);
  BuildTechniqueList(tech_TransformMadT1_Sn, "tech_TransformMadT1_Sn", 8);
  BuildTechniqueList(tech_TexCoordMadT1_Sn, "tech_TexCoordMadT1_Sn", 4);
  tech_Feedback = single("tech_Feedback");
  tech_Feedback_Matrix = single("tech_Feedback_Matrix");
  tech_Feedback_Blend = single("tech_Feedback_Blend");
  tech_Feedback_Blend_Matrix = single("tech_Feedback_Blend_Matrix");
  BuildTechniqueTable_HDRFormatPairs(tech_MotionBlurCameraRotatePerspectiveT1_Sn,
                                     "tech_MotionBlurCameraRotatePerspectiveT1_Sn", 8);
  BuildTechniqueTable_HDRFormatPairs(tech_MotionBlurCameraRotatePerspectiveFalloffT1_Sn,
                                     "tech_MotionBlurCameraRotatePerspectiveFalloffT1_Sn", 8);
  BuildTechniqueTable_HDRFormatPairs(tech_MotionBlurCameraRotatePerspective_SM3_T1_Sn,
                                     "tech_MotionBlurCameraRotatePerspective_SM3_T1_Sn", 8);
  BuildTechniqueTable_HDRFormatPairs(tech_MotionBlurCameraRotatePerspectiveFalloff_SM3_T1_Sn,
                                     "tech_MotionBlurCameraRotatePerspectiveFalloff_SM3_T1_Sn", 8);
  BuildTechniqueTable_HDRFormatPairs(tech_MotionBlurCameraRotatePerspectiveFalloffBiLinearT1_Sn,
                                     "tech_MotionBlurCameraRotatePerspectiveFalloffBiLinearT1_Sn", 8);
  BuildTechniqueTable_HDRFormatPairs(tech_MotionBlurCameraRotatePerspectiveFalloffBiLinear_SM3_T1_Sn,
                                     "tech_MotionBlurCameraRotatePerspectiveFalloffBiLinear_SM3_T1_Sn", 8);
  {
    // The first index selects the kind and the second the channel: [3][4] is
    // "tech_MotionBlurMakeCameraVelocityOverwriteFalloff_RGBA8".
    const char* kinds[4] = {"", "Falloff", "Overwrite", "OverwriteFalloff"};
    const char* channels[5] = {"R", "G", "B", "A", "RGBA8"};
    for (uint32_t k = 0; k < 4; ++k) {
      for (uint32_t c = 0; c < 5; ++c) {
        tech_MotionBlurMakeCameraVelocity[k][c] =
            single(Name("tech_MotionBlurMakeCameraVelocity").Append(kinds[k]).Append("_").Append(channels[c]).c_str());
      }
    }
    // Four nested choices select one of 24 tables with 8 rows each. For clamp = 1, sm3 = 0, k = 1
    // and inner = 1 the name is "tech_MotionBlurVelocityDirInnerscreenClampT2_Sn".
    const char* velocityKinds[3] = {"", "Dir", "DirDepth"};
    for (uint32_t clamp = 0; clamp < 2; ++clamp) {
      for (uint32_t sm3 = 0; sm3 < 2; ++sm3) {
        for (uint32_t k = 0; k < 3; ++k) {
          for (uint32_t inner = 0; inner < 2; ++inner) {
            const Name name = Name("tech_MotionBlurVelocity")
                                  .Append(velocityKinds[k])
                                  .Append(inner != 0 ? "Innerscreen" : "")
                                  .Append(clamp != 0 ? "Clamp" : "")
                                  .Append(sm3 != 0 ? "_SM3_T2_Sn" : "T2_Sn");
            BuildTechniqueTable_HDRFormatPairs(tech_MotionBlurVelocityT2_Sn[clamp][sm3][k][inner], name.c_str(), 8);
          }
        }
      }
    }
  }
  BuildTechniqueTable_TonemapOptions(tech_TonemapHDR, "tech_TonemapHDR");
  tech_UpdateWaterHeight = single("tech_UpdateWaterHeight");
  tech_GenerateNormalMap = single("tech_GenerateNormalMap");
  tech_ConstantColor = single("tech_ConstantColor");
  // The "4" at the end is just the placeholder that the builder cuts off; the names asked for end
  // in O1 to O4.
  BuildTechniqueList(tech_ConstantColorOn, "tech_ConstantColorO4", 4);
  // Has to follow the list builder, which writes element 0 itself. A single output thus uses the
  // plain technique, whatever was found for "O1".
  tech_ConstantColorOn[0] = tech_ConstantColor;
  tech_AnalyzeIntensity = single("tech_AnalyzeIntensity");
  tech_AnalyzeIntensityTest = single("tech_AnalyzeIntensityTest");
  tech_Fxaa2 = single("tech_Fxaa2");
  tech_Fxaa2_Falloff = single("tech_Fxaa2_Falloff");
  tech_Fxaa2_Tonemap = single("tech_Fxaa2_Tonemap");
  tech_Fxaa2_Tonemap_Falloff = single("tech_Fxaa2_Tonemap_Falloff");
  {
    // The fifth entry, "RGB", is used by the first loop alone; the loops after it stop at the four
    // single channels.
    const char* channels[5] = {"R", "G", "B", "A", "RGB"};
    for (uint32_t c = 0; c < 5; ++c) {
      tech_ColorModulateByChannel[c] = single(Name("tech_ColorModulateByChannel_").Append(channels[c]).c_str());
    }
    for (uint32_t c = 0; c < 4; ++c) {
      const Name base = Name("tech_CompositeColorAndAlphaEffectsMask_").Append(channels[c]);
      tech_CompositeColorAndAlphaEffectsMask[c][0] = single(base.c_str());
      for (uint32_t a = 0; a < 4; ++a) {
        // Column 0 has no second channel, so these are shifted by one: [2][4] is
        // "tech_CompositeColorAndAlphaEffectsMask_B_A". base is copied first because Append
        // changes the object it is called on.
        tech_CompositeColorAndAlphaEffectsMask[c][1 + a] = single(Name(base.c_str()).Append("_").Append(channels[a]).c_str());
      }
    }
  }
  tech_RenderSceneRect = single("tech_RenderSceneRect");
  tech_RenderSceneRect_OutReinhard = single("tech_RenderSceneRect_OutReinhard");
  tech_RenderSceneRect_InLinearDepth = single("tech_RenderSceneRect_InLinearDepth");
  tech_RenderSceneRect_InLinearDepth_OutReinhard = single("tech_RenderSceneRect_InLinearDepth_OutReinhard");
  BuildTechniqueList(tech_HeatShimmerParticle_Sn, "tech_HeatShimmerParticle_Sn", 4);
  BuildTechniqueList(tech_HeatShimmerParticle_SM3_Sn, "tech_HeatShimmerParticle_SM3_Sn", 4);
  BuildTechniqueList(tech_HeatShimmerParticle_BlendAlpha_Sn, "tech_HeatShimmerParticle_BlendAlpha_Sn", 4);
  BuildTechniqueList(tech_HeatShimmerParticle_SM3_BlendAlpha_Sn, "tech_HeatShimmerParticle_SM3_BlendAlpha_Sn", 4);
  tech_OptoElectronicTransfer_PQ = single("tech_OptoElectronicTransfer_PQ");
  tech_OptoElectronicTransfer_HLG = single("tech_OptoElectronicTransfer_HLG");
  tech_OptoElectronicTransfer_CLAMP = single("tech_OptoElectronicTransfer_CLAMP");
}

HRESULT TEXSHADERSET::InitializeDevice(IGPUDevice* device, bool keepEffect) {
  PPFX_INFO("==== TEXSHADERSET::InitializeDevice() ====\n");
  // keepEffect skips the creation only when there is an effect to keep: after a failed first
  // creation every pass would otherwise call through a null effect.
  if (!keepEffect || m_pEffect == nullptr) {
    // When an effect exists, CreateEffect returns at once, so keepEffect == false does not build a
    // new one; that takes UninitializeDevice with a null device beforehand.
    const HRESULT hr = CreateEffect(device);
    if (FAILED(hr)) {
      PPFX_ERROR("TEXSHADERSET::InitializeDevice(): CreateEffect() failed (0x%x: %s).\n", static_cast<unsigned>(hr),
                 GetErrorCodeName(hr));
      return hr;
    }
  }
  if (m_pEffect != nullptr) {
    // Runs for a new effect and for a kept one alike, which makes this method the counterpart of
    // UninitializeDevice after a device loss. If it fails, the effect stays in place and the call
    // can be repeated.
    const HRESULT hr = m_pEffect->OnResetDevice();
    if (FAILED(hr)) {
      PPFX_ERROR("TEXSHADERSET::InitializeDevice(): m_pEffect->OnResetDevice() failed (0x%x: %s).\n",
                 static_cast<unsigned>(hr), GetErrorCodeName(hr));
      return hr;
    }
    const float scale[4] = {1.0f, -1.0f, 0.0f, 0.0f};
    // Set again at each initialisation, after the reset, because the handle and the effect are
    // known to be there at this point.
    m_pEffect->SetVector(m_ahParameter[0], scale);
  }
  PPFX_INFO("==== TEXSHADERSET::InitializeDevice() succeeded. ====\n");
  return S_OK;
}

// The device argument decides how much is torn down. With a device the effect is kept, ready for
// InitializeDevice to reset it; with null it is released as well. The input attributes go in both
// cases.
HRESULT TEXSHADERSET::UninitializeDevice(IGPUDevice* device) {
  if (m_pEffect != nullptr) {
    const HRESULT hr = m_pEffect->OnLostDevice(device);
    // Leaves before anything is released, so after a failure the effect and the input attributes
    // are still held and the call can be made again.
    if (FAILED(hr)) return hr;
    if (device == nullptr) {
      m_pEffect->Release();
      // InitializeDevice and CreateEffect take a null pointer as the sign to build a new effect.
      // The handle tables are not cleared here, so their values mean nothing until FillHandles has
      // run again.
      m_pEffect = nullptr;
    }
  }
  // The loop variable is a reference to the pointer, so setting it to null changes the array
  // itself. CreateInputAttribute creates an object only in a null slot.
  for (IGPUInputAttribute*& attribute : m_apInputAttribute) {
    if (attribute != nullptr) attribute->Release();
    attribute = nullptr;
  }
  return S_OK;
}

// Overwrites the pointers without releasing what they hold, so calling it on an initialised object
// would leak the effect and the input attributes. It also requires that the class has no member or
// base that cannot stand being set to zero bytes, such as a virtual table.
HRESULT TEXSHADERSET::Clear() {
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Input attributes

HRESULT TEXSHADERSET::CreateInputAttribute(const GPUINPUTELEMENT* elements, uint32_t count, IGPUInputAttribute** slot) {
  if (m_pEffect == nullptr || slot == nullptr) return E_FAIL;
  // The value 1 means that the slot was already filled and nothing was done. It is not negative,
  // so FAILED treats it as success, but a comparison with S_OK does not.
  if (*slot != nullptr) return 1;
  // The layout is checked against the current technique's vertex program; without one there is
  // nothing to make it from.
  const void* blob = m_pEffect->GetVertexProgramBlob(0);
  // The size belongs to the blob fetched just before, so the technique must not be changed between
  // these calls.
  const uint32_t size = m_pEffect->GetVertexProgramBlobSize(0);
  IGPUDevice* device = m_pEffect->GetDevicePointer();
  if (blob == nullptr || size == 0 || device == nullptr) return E_FAIL;
  return device->CreateInputAttribute(elements, count, blob, size, slot);
}

// For an index out of range the result is nullptr and *count is left as it was, so the pointer has
// to be checked before the count is used. The elements are constant data and must not be freed.
const GPUINPUTELEMENT* TEXSHADERSET::GetInputAttributeElements(uint32_t index, uint32_t* count) {
  if (index >= TEXSHADERSET_INPUT_ATTRIBUTES) return nullptr;
  if (count != nullptr) *count = kLayouts[index].count;
  return kLayouts[index].elements;
}

// A single index selects the layout and the slot that keeps the created object, so the two cannot
// drift apart within one method.
#define TEXSHADERSET_CREATOR(name, index)                                                            \
  HRESULT TEXSHADERSET::CreateInputAttribute_##name() {                                              \
    return CreateInputAttribute(kLayouts[index].elements, kLayouts[index].count, &m_apInputAttribute[index]); \
  }
// The indices have to agree with the order of kLayouts: 0 to 5 carry that many texture
// coordinates, and the rest are the special layouts.
TEXSHADERSET_CREATOR(2D, 0)
TEXSHADERSET_CREATOR(2D_Tex2D1, 1)
TEXSHADERSET_CREATOR(2D_Tex2D2, 2)
TEXSHADERSET_CREATOR(2D_Tex2D3, 3)
TEXSHADERSET_CREATOR(2D_Tex2D4, 4)
TEXSHADERSET_CREATOR(2D_Tex2D5, 5)
TEXSHADERSET_CREATOR(2D_UByte4, 6)
TEXSHADERSET_CREATOR(PointR16G16, 7)
TEXSHADERSET_CREATOR(PointR16G16_TexR16G16, 8)
TEXSHADERSET_CREATOR(PointR16G16_UByte4, 9)
TEXSHADERSET_CREATOR(HeatShimmerParticle, 10)
#undef TEXSHADERSET_CREATOR

// ---------------------------------------------------------------------------------------------
// Table reads

#define TEXSHADERSET_ACCESSOR(table)                                                \
  uint32_t TEXSHADERSET::GetHandle_##table(int32_t n, int32_t pair) const { return Read(table, n, pair); }
TEXSHADERSET_ACCESSOR(tech_MadT1_Sn)
TEXSHADERSET_ACCESSOR(tech_MadScalarWeightT1_Sn)
TEXSHADERSET_ACCESSOR(tech_MadAlphaT1_Sn)
TEXSHADERSET_ACCESSOR(tech_MadT2_Sn)
TEXSHADERSET_ACCESSOR(tech_TexCoordOffsetMadTn)
TEXSHADERSET_ACCESSOR(tech_MadTn)
TEXSHADERSET_ACCESSOR(tech_MadLumGammaTn)
TEXSHADERSET_ACCESSOR(tech_MadOffsetTn)
TEXSHADERSET_ACCESSOR(tech_MadOffsetVignetteTn)
TEXSHADERSET_ACCESSOR(tech_MadOffsetVignetteSimulateTn)
TEXSHADERSET_ACCESSOR(tech_MaxColorTn)
TEXSHADERSET_ACCESSOR(tech_MaxColorLumGammaTn)
TEXSHADERSET_ACCESSOR(tech_MadColorGradingLutT1_Sn)
TEXSHADERSET_ACCESSOR(tech_MadCocT2_Sn)
#undef TEXSHADERSET_ACCESSOR

uint32_t TEXSHADERSET::GetHandle_tech_MadAlphaColorT2_Sn(int32_t channel, int32_t n, int32_t pair) const {
  // The channel is part of the technique name and so has a table of its own, in the order R, G, B,
  // A. Each table has a single row filled by FillHandles, so n = 1 is the useful value.
  switch (channel) {
    case 0:
      return Read(tech_MadAlphaColorT2_R_Sn, n, pair);
    case 1:
      return Read(tech_MadAlphaColorT2_G_Sn, n, pair);
    case 2:
      return Read(tech_MadAlphaColorT2_B_Sn, n, pair);
    case 3:
      return Read(tech_MadAlphaColorT2_A_Sn, n, pair);
    default:
      return 0;
  }
}

// This table has no pair dimension, so Read does not fit and the range is tested here. The bound
// is cast to a signed type so that a negative n is not compared as unsigned.
uint32_t TEXSHADERSET::GetHandle_tech_TexCoordMadT1_Sn(int32_t n) const {
  return n >= 1 && n <= static_cast<int32_t>(Count(tech_TexCoordMadT1_Sn)) ? tech_TexCoordMadT1_Sn[n - 1] : 0;
}

uint32_t TEXSHADERSET::GetHandle_tech_DepthOfField_LayerMaskT1_Sn(bool background, bool usnorm, int32_t n,
                                                                  int32_t pair) const {
  // The two flags only pick one of four tables of the same shape; n and pair are checked by Read
  // in each case.
  if (background) {
    return usnorm ? Read(tech_DepthOfField_BackgroundLayerMaskT1_USNORM_Sn, n, pair)
                  : Read(tech_DepthOfField_BackgroundLayerMaskT1_Sn, n, pair);
  }
  return usnorm ? Read(tech_DepthOfField_ForegroundLayerMaskT1_USNORM_Sn, n, pair)
                : Read(tech_DepthOfField_ForegroundLayerMaskT1_Sn, n, pair);
}

}  // namespace PPFX
