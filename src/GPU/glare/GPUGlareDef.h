// Glare definitions: how strongly each glare effect acts and which star-line set shapes the
// streaks. Two compiled-in tables (star-line sets and glare presets) feed two process-wide run-time
// tables that every glare renderer reads; a caller may also build its own definition ("UserDef").
#pragma once

#include <cstdint>

#include <windows.h>

namespace PPFX {

// One streak line of a star-line set that carries its own values.
struct GLARESTARLINE {
  float fSampleSpacing;
  float fStreakLength;
  float fAngleOffset;  // radians
};

// One row of the compiled-in star-line table.
struct GLARESTARDEF_TABLE_ROW {
  const char* szName;
  int32_t nStarLines;
  float fSampleSpacing;
  float fStreakLength;
  float fOddStreakLength;
  int32_t bRotateWithView;
};

// One row of the compiled-in glare preset table.
struct GLAREDEF_TABLE_ROW {
  const char* szName;
  float fGlare;
  float fBloom;
  float fGhost;
  float fGhostDistanceScale;
  float fStar;
  int32_t eStarType;  // -1: no star-line set
  float fStarInclination;
  float fStarChromatic;
  float fAfterimageTime;
  float fAfterimageLuminance;
  float fSpare;
};

constexpr int32_t GLARE_STAR_TYPE_COUNT = 7;
constexpr int32_t GLARE_STAR_SLOT_COUNT = 8;  // the last slot stays empty
constexpr int32_t GLARE_TYPE_COUNT = 14;
constexpr int32_t GLARE_STAR_ANAMORPHIC = 6;

extern const GLARESTARDEF_TABLE_ROW g_GlareStarDefTable[GLARE_STAR_TYPE_COUNT];
extern const GLAREDEF_TABLE_ROW g_GlareDefTable[GLARE_TYPE_COUNT];

// A run-time star-line set. Owns its per-line array; the name is not owned.
struct GLARESTARDEF {
  const char* szStarName = nullptr;
  int32_t nStarLines = 0;
  float fSampleSpacing = 0.0f;
  float fStreakLength = 0.0f;
  float fOddStreakLength = 0.0f;
  uint8_t bRotateWithView = 0;
  GLARESTARLINE* pStarLines = nullptr;

  GLARESTARDEF() = default;
  GLARESTARDEF(const GLARESTARDEF& other);
  GLARESTARDEF& operator=(const GLARESTARDEF& other);
  ~GLARESTARDEF();

  HRESULT Initialize();
  HRESULT Uninitialize();
  HRESULT Release() { return Uninitialize(); }
  HRESULT SetFromTableRow(const GLARESTARDEF_TABLE_ROW& row);
};

// A run-time glare definition with its own deep copy of the star-line set.
struct GLAREDEF {
  const char* szGlareName = nullptr;
  float fGlareLuminance = 0.0f;
  float fBloomLuminance = 0.0f;
  float fBloomChromaticSpread = 0.0f;
  int32_t nBloomChromaticLevel = 0;
  float fGhostLuminance = 0.0f;
  float fGhostLevelGain = 0.0f;
  float fGhostDistanceScale = 0.0f;
  uint8_t bGhostDistanceScale = 0;
  float fStarLuminance = 0.0f;
  float fStarInclination = 0.0f;
  float fStarChromatic = 0.0f;
  uint8_t bStarSpectral = 0;
  float fAfterimageTime = 0.0f;
  float fAfterimageLuminance = 0.0f;
  float fSpare = 0.0f;
  GLARESTARDEF starDef;

  GLAREDEF() = default;
  GLAREDEF(const GLAREDEF& other);
  GLAREDEF& operator=(const GLAREDEF& other);
  ~GLAREDEF();

  void Clear();
  HRESULT Initialize();
  HRESULT Uninitialize();
  HRESULT Release() { return Uninitialize(); }

  HRESULT Set(const char* name, float glare, float bloom, float ghost, float ghostDistanceScale, float star,
              int32_t starType, float inclination, float starChromatic, float afterimageTime,
              float afterimageLuminance, float spare);
  HRESULT SetFromPreset(const GLAREDEF_TABLE_ROW& row);
  HRESULT InitializeUserDef(const char* name, float glare, float bloom, float bloomChromaticSpread,
                            int32_t bloomChromaticLevel, float ghost, float ghostLevelGain, float ghostDistanceScale,
                            uint8_t ghostDistanceScaleOn, float star, int32_t starLines, float starSampleSpacing,
                            float starStreakLength, float starOddStreakLength, float inclination,
                            uint8_t rotateWithView, float starChromatic, uint8_t starSpectral, float afterimageTime,
                            float afterimageLuminance, float spare);

 private:
  void ClearScalars();
};

// The shared run-time tables (null until built; a failed allocation leaves them null).
extern GLARESTARDEF* g_pGlareStarDefs;
extern GLAREDEF* g_pGlareDefs;
// Star colours {white, blue, green, red} for a star chromatic value >= 0 and {white, red, green,
// blue} for a negative one, RGBA each; written when the star table is built.
extern float g_afGlareStarColors[4][4];
extern float g_afGlareStarColorsNegative[4][4];

HRESULT InitializeStarDefTable();
HRESULT InitializeGlareDefTable();
void ReleaseGlareDefTable();
void ReleaseStarDefTable();

// Every glare renderer holds the tables: the first hold builds them, the last release frees them.
HRESULT HoldGlareDefTables();
void ReleaseGlareDefTableHold();
int32_t GetGlareDefTableHolderCount();

}  // namespace PPFX
