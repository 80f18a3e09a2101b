/*
 * Holds the constant star and glare preset rows and builds two shared heap tables of ready records
 * from them. A row becomes a record through SetFromTableRow for stars and SetFromPreset, then Set,
 * for glares; Set copies its star set out of the star table, so that table has to exist first.
 * Users take a hold with HoldGlareDefTables, which builds what is absent, and the last
 * ReleaseGlareDefTableHold frees both tables. Star records own their line arrays and copy them
 * deeply, while name strings are only pointed to and must outlive the records.
 */
#include "GPUGlareDef.h"

#include <cmath>
#include <cstring>
#include <new>

#include "ppfxMemoryAllocator.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUGlareDef.cpp"

namespace PPFX {

// The row position is the star type, which the integer in the middle of each glare row refers to:
// 2 picks "CrossFilter", 5 picks "Vertical". Reordering rows here changes the glare presets.
const GLARESTARDEF_TABLE_ROW g_GlareStarDefTable[GLARE_STAR_TYPE_COUNT] = {
    {"Disable", 0, 0.0f, 0.0f, 0.0f, 0},
    {"Cross", 4, 1.0f, 1.25f, 0.0f, 1},
    {"CrossFilter", 4, 1.0f, 2.4f, 0.0f, 0},
    {"SnowCross", 6, 1.0f, 2.4f, 0.0f, 0},
    {"SunnyCross", 8, 1.0f, 2.4f, 1.3f, 0},
    {"Vertical", 2, 1.0f, 4.0f, 0.0f, 0},
    {"Anamorphic", 2, 1.0f, 3.0f, 0.0f, 0},
};

const GLAREDEF_TABLE_ROW g_GlareDefTable[GLARE_TYPE_COUNT] = {
    {"Disable", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f},
    {"Bloom", 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {"Lens Flare", 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0, 0.0f, 0.0f, 0.5f, 0.5f, 1.0f},
    {"Standard", 1.0f, 1.0f, 1.0f, 0.0f, 0.5f, 1, 0.0f, 0.5f, 1.0f, 1.0f, 1.0f},
    {"Cheap Lens Camera", 1.2f, 1.2f, 1.0f, 0.07f, 1.0f, 1, 0.0f, 0.99f, 2.0f, 1.0f, 2.0f},
    {"Afterimage", 1.0f, 1.0f, 1.0f, 0.02f, 0.5f, 1, 0.0f, 0.5f, 6.0f, 1.0f, 1.0f},
    {"Cross Screen Filter", 1.0f, 1.5f, 1.0f, 0.02f, 1.0f, 2, 0.6544985f, -0.99f, 1.0f, 1.0f, 3.0f},
    {"Spectral Cross Filter", 1.0f, 1.5f, 1.0f, 0.02f, 1.0f, 2, -0.6544985f, -1.0f, 1.0f, 1.0f, 3.0f},
    {"Snow Cross Filter", 1.0f, 1.5f, 1.0f, 0.02f, 1.0f, 3, 0.08726647f, -0.99f, 1.0f, 1.0f, 3.0f},
    {"Spectral Snow Cross", 1.0f, 1.5f, 1.0f, 0.02f, 1.0f, 3, -0.08726647f, -1.0f, 1.0f, 1.0f, 3.0f},
    {"Sunny Cross Filter", 1.0f, 1.5f, 1.0f, 0.02f, 1.0f, 4, 0.0f, -0.99f, 1.0f, 1.0f, 3.0f},
    {"Spectral Sunny Cross", 1.0f, 1.5f, 1.0f, 0.02f, 1.0f, 4, 0.7853982f, -1.0f, 1.0f, 1.0f, 3.0f},
    {"Horizontal Streak", 1.0f, 1.5f, 1.0f, 0.0f, 0.5f, 5, 1.5707964f, 0.5f, 0.0f, 0.0f, 1.5f},
    {"Vertical Streak", 1.0f, 1.5f, 1.0f, 0.0f, 0.5f, 5, 0.0f, 0.5f, 0.0f, 0.0f, 1.5f},
};

// Null means not built: the initializers build only then, and Set takes no star set while this is
// null.
GLARESTARDEF* g_pGlareStarDefs = nullptr;
GLAREDEF* g_pGlareDefs = nullptr;
// Both colour sets stay zero until the star table is first built, and releasing the table leaves
// them filled.
float g_afGlareStarColors[4][4] = {};
float g_afGlareStarColorsNegative[4][4] = {};

namespace {

// A plain count without a lock, so holds and releases must not run at the same time.
int32_t s_iGlareDefTableHolders = 0;

// Records with destructors, kept in a kit block behind the 8-byte element count like every kit
// array, so that they are built and destroyed in place.
template <class T>
T* AllocateRecordArray(uint32_t count, int line, const char* tag) {
  void* block = s_pMemoryAllocator->Allocate(sizeof(uint64_t) + sizeof(T) * count, PPFX_SOURCE_FILE, line, tag);
  if (block == nullptr) return nullptr;
  *static_cast<uint64_t*>(block) = count;
  // The caller gets the address past the count; FreeRecordArray steps back the same 8 bytes to
  // find the block, so such a pointer must not go to the allocator directly.
  T* records = reinterpret_cast<T*>(static_cast<uint8_t*>(block) + sizeof(uint64_t));
  for (uint32_t i = 0; i < count; ++i) new (records + i) T();
  return records;
}

// Takes the pointer by reference and nulls it, so a second release does nothing and a later
// initialize builds the table afresh.
template <class T>
void FreeRecordArray(T*& records) {
  if (records == nullptr) return;
  uint8_t* block = reinterpret_cast<uint8_t*>(records) - sizeof(uint64_t);
  const uint64_t count = *reinterpret_cast<uint64_t*>(block);
  // The destructors run before the block goes back because each record may own a separate block of
  // star lines.
  for (uint64_t i = count; i > 0; --i) records[i - 1].~T();
  s_pMemoryAllocator->Free(block);
  records = nullptr;
}

void SetColor(float* out4, float r, float g, float b) {
  out4[0] = r;
  out4[1] = g;
  out4[2] = b;
  out4[3] = 1.0f;
}

}  // namespace

// ---- GLARESTARDEF ----

GLARESTARDEF::GLARESTARDEF(const GLARESTARDEF& other) { *this = other; }

GLARESTARDEF::~GLARESTARDEF() { Uninitialize(); }

// Overwrites pStarLines without freeing it, so call this only on a record that owns no lines;
// Uninitialize frees first and then comes here.
HRESULT GLARESTARDEF::Initialize() {
  szStarName = nullptr;
  nStarLines = 0;
  fSampleSpacing = fStreakLength = fOddStreakLength = 0.0f;
  bRotateWithView = 0;
  pStarLines = nullptr;
  return S_OK;
}

HRESULT GLARESTARDEF::Uninitialize() {
  FreeKitArray(pStarLines);
  return Initialize();
}

// Releases the lines held so far before copying, so pStarLines must be null or a live block on
// entry, also when the copy constructor calls this.
GLARESTARDEF& GLARESTARDEF::operator=(const GLARESTARDEF& other) {
  // Without this check a self-assignment would free the very lines it is about to copy.
  if (this == &other) return *this;
  Uninitialize();
  szStarName = other.szStarName;
  nStarLines = other.nStarLines;
  fSampleSpacing = other.fSampleSpacing;
  fStreakLength = other.fStreakLength;
  fOddStreakLength = other.fOddStreakLength;
  bRotateWithView = other.bRotateWithView;
  if (other.pStarLines != nullptr && other.nStarLines > 0) {
    pStarLines = AllocateKitArray<GLARESTARLINE>(static_cast<uint32_t>(other.nStarLines), PPFX_SOURCE_FILE, 243,
                                                 "GLARESTARDEF::pStarLines");
    // If the allocation fails the copy keeps its line count with a null pStarLines, so readers
    // must test the pointer and not rely on nStarLines.
    if (pStarLines != nullptr) {
      std::memcpy(pStarLines, other.pStarLines, sizeof(GLARESTARLINE) * static_cast<uint32_t>(other.nStarLines));
    }
  }
  return *this;
}

// Sets the line count but builds no lines: pStarLines stays null after the Uninitialize.
HRESULT GLARESTARDEF::SetFromTableRow(const GLARESTARDEF_TABLE_ROW& row) {
  Uninitialize();
  szStarName = row.szName;
  nStarLines = row.nStarLines;
  fSampleSpacing = row.fSampleSpacing;
  fStreakLength = row.fStreakLength;
  fOddStreakLength = row.fOddStreakLength;
  bRotateWithView = row.bRotateWithView != 0 ? 1 : 0;
  return S_OK;
}

// ---- GLAREDEF ----

GLAREDEF::GLAREDEF(const GLAREDEF& other) { *this = other; }

GLAREDEF::~GLAREDEF() { starDef.Uninitialize(); }

void GLAREDEF::ClearScalars() {
  szGlareName = nullptr;
  fGlareLuminance = fBloomLuminance = fBloomChromaticSpread = 0.0f;
  nBloomChromaticLevel = 0;
  fGhostLuminance = fGhostLevelGain = fGhostDistanceScale = 0.0f;
  bGhostDistanceScale = 0;
  fStarLuminance = fStarInclination = fStarChromatic = 0.0f;
  bStarSpectral = 0;
  fAfterimageTime = fAfterimageLuminance = fSpare = 0.0f;
}

void GLAREDEF::Clear() {
  ClearScalars();
  starDef.Uninitialize();
}

// Resets the scalars only and leaves starDef as it is; Clear also releases the star lines.
HRESULT GLAREDEF::Initialize() {
  ClearScalars();
  return S_OK;
}

// The counterpart releases the star set only, so the glare's scalars keep their values.
HRESULT GLAREDEF::Uninitialize() { return starDef.Uninitialize(); }

GLAREDEF& GLAREDEF::operator=(const GLAREDEF& other) {
  if (this == &other) return *this;
  szGlareName = other.szGlareName;
  fGlareLuminance = other.fGlareLuminance;
  fBloomLuminance = other.fBloomLuminance;
  fBloomChromaticSpread = other.fBloomChromaticSpread;
  nBloomChromaticLevel = other.nBloomChromaticLevel;
  fGhostLuminance = other.fGhostLuminance;
  fGhostLevelGain = other.fGhostLevelGain;
  fGhostDistanceScale = other.fGhostDistanceScale;
  bGhostDistanceScale = other.bGhostDistanceScale;
  fStarLuminance = other.fStarLuminance;
  fStarInclination = other.fStarInclination;
  fStarChromatic = other.fStarChromatic;
  bStarSpectral = other.bStarSpectral;
  fAfterimageTime = other.fAfterimageTime;
  fAfterimageLuminance = other.fAfterimageLuminance;
  fSpare = other.fSpare;
  starDef = other.starDef;
  return *this;
}

// Fills every scalar, deriving some from the arguments. The old star set is dropped first, so a
// type of -1 or an unbuilt star table leaves an empty one.
HRESULT GLAREDEF::Set(const char* name, float glare, float bloom, float ghost, float ghostDistanceScale, float star,
                      int32_t starType, float inclination, float starChromatic, float afterimageTime,
                      float afterimageLuminance, float spare) {
  starDef.Uninitialize();
  szGlareName = name;
  fGlareLuminance = glare;
  fBloomLuminance = bloom;
  fGhostLuminance = ghost;
  fStarLuminance = star;
  fStarInclination = inclination;
  fAfterimageTime = afterimageTime;
  fAfterimageLuminance = afterimageLuminance;
  fSpare = spare;
  nBloomChromaticLevel = 4;
  fGhostLevelGain = 1.0f;
  fGhostDistanceScale = ghostDistanceScale;
  // The flag is derived while the scale is stored unchanged: 0.07 turns it on, 0.02 leaves it off.
  bGhostDistanceScale = ghostDistanceScale >= 0.05f ? 1 : 0;
  // The magnitude sets the spread and the spectral flag, while the sign survives in
  // fStarChromatic. For -1.0 the spread is 0.8, the flag 1 and the chromatic value -0.36; for 0.5
  // they are 0.4, 0 and 0.5. For -0.99 the spread would be 0.792, but the test below replaces it
  // with 0.4.
  const float a = std::fabs(starChromatic);
  fBloomChromaticSpread = a * 0.8f;
  bStarSpectral = a >= 1.0f ? 1 : 0;
  fStarChromatic = a >= 1.0f ? starChromatic * 0.36f : starChromatic;
  // A slightly negative chromatic value picks the reversed colour order without the full spectral
  // spread; its bloom keeps a moderate spread.
  if (a < 1.0f && starChromatic > -1.0f && starChromatic < 0.0f) fBloomChromaticSpread = 0.4f;
  // -1 asks for no set; a type outside the table is treated the same rather than read past it.
  if (starType >= 0 && starType < GLARE_STAR_SLOT_COUNT && g_pGlareStarDefs != nullptr) {
    // A deep copy, so the glare's lines stay valid after the star table is released.
    starDef = g_pGlareStarDefs[starType];
  }
  return S_OK;
}

HRESULT GLAREDEF::SetFromPreset(const GLAREDEF_TABLE_ROW& row) {
  return Set(row.szName, row.fGlare, row.fBloom, row.fGhost, row.fGhostDistanceScale, row.fStar, row.eStarType,
             row.fStarInclination, row.fStarChromatic, row.fAfterimageTime, row.fAfterimageLuminance, row.fSpare);
}

HRESULT GLAREDEF::InitializeUserDef(const char* name, float glare, float bloom, float bloomChromaticSpread,
                                    int32_t bloomChromaticLevel, float ghost, float ghostLevelGain,
                                    float ghostDistanceScale, uint8_t ghostDistanceScaleOn, float star,
                                    int32_t starLines, float starSampleSpacing, float starStreakLength,
                                    float starOddStreakLength, float inclination, uint8_t rotateWithView,
                                    float starChromatic, uint8_t starSpectral, float afterimageTime,
                                    float afterimageLuminance, float spare) {
  // Set has to come first: it clears the star set and writes derived values, which the lines below
  // replace with the caller's own. Passing -1 keeps it from copying a table star.
  Set(name, glare, bloom, ghost, ghostDistanceScale, star, -1, inclination, starChromatic, afterimageTime,
      afterimageLuminance, spare);
  fBloomChromaticSpread = bloomChromaticSpread;
  nBloomChromaticLevel = bloomChromaticLevel;
  fGhostLevelGain = ghostLevelGain;
  bGhostDistanceScale = ghostDistanceScaleOn;
  // Stored as given, without the 0.36 factor that Set applies from a magnitude of 1 upwards.
  fStarChromatic = starChromatic;
  bStarSpectral = starSpectral;
  starDef.szStarName = "UserDef";
  starDef.nStarLines = starLines;
  starDef.fSampleSpacing = starSampleSpacing;
  starDef.fStreakLength = starStreakLength;
  starDef.fOddStreakLength = starOddStreakLength;
  starDef.bRotateWithView = rotateWithView;
  return S_OK;
}

// ---- Shared tables ----

HRESULT InitializeStarDefTable() {
  if (g_pGlareStarDefs != nullptr) return S_OK;
  g_pGlareStarDefs = AllocateRecordArray<GLARESTARDEF>(GLARE_STAR_SLOT_COUNT, 328, "g_pGlareStarDefs");
  // S_OK is returned here too, so success does not prove that the table exists; callers test the
  // pointer, and a later call tries again.
  if (g_pGlareStarDefs == nullptr) return S_OK;
  for (int32_t i = 0; i < GLARE_STAR_TYPE_COUNT; ++i) g_pGlareStarDefs[i].SetFromTableRow(g_GlareStarDefTable[i]);
  // The last slot is kept blank, so a glare that asks for it gets a star set with no lines.
  g_pGlareStarDefs[GLARE_STAR_SLOT_COUNT - 1].Initialize();
  SetColor(g_afGlareStarColors[0], 1.0f, 1.0f, 1.0f);
  SetColor(g_afGlareStarColors[1], 0.0f, 0.0f, 1.0f);
  SetColor(g_afGlareStarColors[2], 0.0f, 1.0f, 0.0f);
  SetColor(g_afGlareStarColors[3], 1.0f, 0.0f, 0.0f);
  // The same four colours with red and blue exchanged, white staying first.
  SetColor(g_afGlareStarColorsNegative[0], 1.0f, 1.0f, 1.0f);
  SetColor(g_afGlareStarColorsNegative[1], 1.0f, 0.0f, 0.0f);
  SetColor(g_afGlareStarColorsNegative[2], 0.0f, 1.0f, 0.0f);
  SetColor(g_afGlareStarColorsNegative[3], 0.0f, 0.0f, 1.0f);
  return S_OK;
}

HRESULT InitializeGlareDefTable() {
  if (g_pGlareDefs != nullptr) return S_OK;
  // Must precede the loop, since presets copied without a star table would keep empty star sets
  // for as long as this table lives.
  InitializeStarDefTable();
  g_pGlareDefs = AllocateRecordArray<GLAREDEF>(GLARE_TYPE_COUNT, 652, "g_pGlareDefs");
  if (g_pGlareDefs == nullptr) return S_OK;
  for (int32_t i = 0; i < GLARE_TYPE_COUNT; ++i) {
    g_pGlareDefs[i].Clear();
    g_pGlareDefs[i].SetFromPreset(g_GlareDefTable[i]);
  }
  return S_OK;
}

void ReleaseGlareDefTable() { FreeRecordArray(g_pGlareDefs); }

// May run in either order with the glare table's release, because the glares hold their own copies
// of the star lines.
void ReleaseStarDefTable() { FreeRecordArray(g_pGlareStarDefs); }

HRESULT HoldGlareDefTables() {
  // Counted before the build and whatever its result, so each call needs one matching
  // ReleaseGlareDefTableHold.
  ++s_iGlareDefTableHolders;
  return InitializeGlareDefTable();
}

void ReleaseGlareDefTableHold() {
  // A surplus release is ignored, which keeps the count from going negative and spoiling the next
  // hold.
  if (s_iGlareDefTableHolders <= 0) return;
  // With two holders the first release takes the count from 2 to 1 and returns; the second reaches
  // 0 and frees the tables, after which pointers into them are dead.
  if (--s_iGlareDefTableHolders > 0) return;
  ReleaseGlareDefTable();
  ReleaseStarDefTable();
}

int32_t GetGlareDefTableHolderCount() { return s_iGlareDefTableHolders; }

}  // namespace PPFX
