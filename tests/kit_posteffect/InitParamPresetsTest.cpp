// The initialisation record's defaults as bytes at their fixed offsets, and the quality presets
// that fill it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "GPUPostEffectInitParam.h"

namespace {

using PPFX::ApplyQualityPresets;
using PPFX::PFX_INITPARAM;

// Copies the bytes out with memcpy, so the read needs neither the field's name nor a cast to a
// possibly misaligned int32_t pointer. The offset is not checked: offset + 4 must stay within the
// record.
int32_t IntAt(const PFX_INITPARAM& p, size_t offset) {
  int32_t value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(&p) + offset, sizeof(value));
  return value;
}
float FloatAt(const PFX_INITPARAM& p, size_t offset) {
  float value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(&p) + offset, sizeof(value));
  return value;
}
uint8_t ByteAt(const PFX_INITPARAM& p, size_t offset) { return reinterpret_cast<const uint8_t*>(&p)[offset]; }

// A default record whose padding bytes are zero, so that byte comparisons see only the fields
// (a plain local's padding is indeterminate and differs between compilers).
struct ZeroedRecord {
  ZeroedRecord() {
    // The clearing has to come before the construction: the constructor then writes its defaults
    // over the zeros, whereas a later memset would wipe them.
    std::memset(storage, 0, sizeof(storage));
    record = new (storage) PFX_INITPARAM;
  }
  // A plain byte array may start at any address, so alignas is what makes the placement new valid.
  // The record lives inside this array, so a copied ZeroedRecord would still point into the
  // original's storage.
  alignas(PFX_INITPARAM) unsigned char storage[sizeof(PFX_INITPARAM)];
  PFX_INITPARAM* record;
};

// Byte offsets at which two records differ.
std::vector<size_t> Differences(const PFX_INITPARAM& a, const PFX_INITPARAM& b) {
  // Offsets come out in ascending order, one per differing byte rather than per field: a float
  // going from 0.0f to 0.25f differs only in its two high bytes. Callers therefore test ranges,
  // not exact lists.
  std::vector<size_t> found;
  const auto* x = reinterpret_cast<const uint8_t*>(&a);
  const auto* y = reinterpret_cast<const uint8_t*>(&b);
  for (size_t i = 0; i < sizeof(PFX_INITPARAM); ++i) {
    if (x[i] != y[i]) found.push_back(i);
  }
  return found;
}

TEST(InitParamTest, DefaultsSitAtTheirOffsets) {
  const PFX_INITPARAM p;
  struct IntField {
    size_t offset;
    int32_t value;
  };
  const IntField ints[] = {{0, 1},    {4, 0},   {12, 0},  {16, 0},  {28, 0},  {52, -1},  {56, 1},
                           {60, 0},   {64, 0},  {68, 0},  {80, 0},  {84, 0},  {100, 0},  {108, 8},
                           {116, 0},  {120, 1}, {132, 0}, {136, -1}, {140, -1}, {200, 0}, {204, -1},
                           {228, 0},  {244, 0}, {264, 0}, {268, 256}, {276, 0}};
  for (const IntField& f : ints) EXPECT_EQ(IntAt(p, f.offset), f.value) << "offset " << f.offset;
  // Fourteen four-byte entries, (200 - 144) / 4, all -1 for "no combination given".
  for (size_t offset = 144; offset < 200; offset += 4) EXPECT_EQ(IntAt(p, offset), -1) << "offset " << offset;
  struct FloatField {
    size_t offset;
    float value;
  };
  const FloatField floats[] = {{32, 0.0f},   {44, 0.0f},   {76, 0.0f},  {96, 0.25f},  {112, 0.25f}, {124, 0.0f},
                               {208, 0.85f}, {212, 0.75f}, {216, 0.0f}, {220, 1.0f},  {224, 1.0f},  {232, 0.0f},
                               {240, 0.0f},  {252, 0.0f}};
  for (const FloatField& f : floats) EXPECT_EQ(FloatAt(p, f.offset), f.value) << "offset " << f.offset;
  // These are single-byte fields: a four-byte read at 104 would take in its neighbour at 105 as
  // well.
  const IntField bytes[] = {{48, 1}, {104, 1}, {105, 1}, {236, 0}, {272, 0}};
  for (const IntField& f : bytes) EXPECT_EQ(ByteAt(p, f.offset), f.value) << "offset " << f.offset;
}

TEST(InitParamTest, QualityMaximaNameTheLastRows) {
  EXPECT_EQ(PPFX::GetGlareQualityMax(), 7);
  EXPECT_EQ(PPFX::GetDepthOfFieldQualityMax(), 19);
  EXPECT_EQ(PPFX::GetApertureLevelCombinationMax(), 9);
  // The maximum names the table's last row: a row past it is clamped to that same row.
  const int32_t* last = PPFX::GetApertureLevelCombinationPreset(PPFX::GetApertureLevelCombinationMax());
  ASSERT_NE(last, nullptr);
  // Compares addresses, not contents, so two separate rows with equal numbers would not pass.
  EXPECT_EQ(last, PPFX::GetApertureLevelCombinationPreset(PPFX::GetApertureLevelCombinationMax() + 1));
}

TEST(QualityPresetsTest, GlareQualityChangesOnlyTheTwoGlareFields) {
  ZeroedRecord beforeStorage;
  const PFX_INITPARAM& before = *beforeStorage.record;
  ZeroedRecord pStorage;
  PFX_INITPARAM& p = *pStorage.record;
  EXPECT_EQ(ApplyQualityPresets(&p, 3, -1, -1), &p);
  EXPECT_EQ(p.m_fGlareBufferScale, 0.25f);
  EXPECT_EQ(p.m_nGlareBloomLevels, 5);
  // Bounds where a change may fall; it does not require every byte in the range to change.
  for (size_t offset : Differences(before, p)) EXPECT_TRUE(offset >= 76 && offset < 88) << "offset " << offset;

  // Above the table the last row answers.
  ZeroedRecord highStorage;
  PFX_INITPARAM& high = *highStorage.record;
  ZeroedRecord topStorage;
  PFX_INITPARAM& top = *topStorage.record;
  ApplyQualityPresets(&high, 12, -1, -1);
  ApplyQualityPresets(&top, 7, -1, -1);
  EXPECT_TRUE(Differences(high, top).empty());
  EXPECT_EQ(top.m_fGlareBufferScale, 1.0f);
  EXPECT_EQ(top.m_nGlareBloomLevels, 9);
}

TEST(QualityPresetsTest, DepthOfFieldQualityFillsItsRowAndThenTheRowsCombination) {
  PFX_INITPARAM p;
  // Quality 25 is past the last row, 19, and is clamped to it. That row names combination 5, and
  // with -1 as the last argument the fourteen entries are filled from it.
  ApplyQualityPresets(&p, -1, 25, -1);
  EXPECT_EQ(p.m_fDepthOfFieldBufferScale, 1.0f);
  EXPECT_EQ(p.m_nApertureFilterLevels, 7);
  EXPECT_EQ(p.m_eDepthOfFieldEdgeQuality, 4);
  EXPECT_EQ(p.m_eApertureFilterMode, 5);
  EXPECT_EQ(p.m_iApertureLevelCombinationPreset, 5);
  EXPECT_EQ(p.m_uiHighResolutionGatherSize, 384);
  EXPECT_EQ(p.m_fHighResolutionGatherRatio, 0.5f);
  // Entries are read in pairs, buffer size shift then aperture level: (0,0), (0,1), (1,1), (1,2),
  // (2,2), (3,2), (3,3).
  const int32_t row5[14] = {0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 2, 3, 3};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(p.m_aApertureLevelCombination[i], row5[i]) << i;
  EXPECT_EQ(p.m_fGlareBufferScale, 0.0f) << "the glare fields stay";

  // A combination given beside the quality wins over the row's own.
  PFX_INITPARAM q;
  ApplyQualityPresets(&q, -1, 0, 2);
  // The preset field keeps the number from quality row 0, while the entries below come from
  // combination 2. The two can disagree, so the entries cannot be inferred from this field.
  EXPECT_EQ(q.m_iApertureLevelCombinationPreset, 1);
  // Four pairs are in use; the remaining three are filled with -1.
  const int32_t row2[14] = {0, 0, 0, 1, 1, 1, 1, 2, -1, -1, -1, -1, -1, -1};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(q.m_aApertureLevelCombination[i], row2[i]) << i;
}

TEST(QualityPresetsTest, CombinationAloneAndNothingAtAll) {
  struct Case {
    int32_t combination;
    int32_t expectedFirstRowEntries[8];
  };
  // Combination 30 clamps to row 9 and so expects the same entries, while 0 is a real row and only
  // a negative number means "none".
  const Case cases[] = {{9, {0, 0, 0, 1, 0, 2, 0, 3}}, {30, {0, 0, 0, 1, 0, 2, 0, 3}}, {0, {0, 0, 1, 1, 2, 1, 2, 2}}};
  for (const Case& c : cases) {
    ZeroedRecord beforeStorage;
  const PFX_INITPARAM& before = *beforeStorage.record;
    ZeroedRecord pStorage;
  PFX_INITPARAM& p = *pStorage.record;
    ApplyQualityPresets(&p, -1, -1, c.combination);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p.m_aApertureLevelCombination[i], c.expectedFirstRowEntries[i]) << i;
    for (size_t offset : Differences(before, p)) EXPECT_TRUE(offset >= 144 && offset < 200) << "offset " << offset;
  }
  ZeroedRecord beforeStorage;
  const PFX_INITPARAM& before = *beforeStorage.record;
  ZeroedRecord untouchedStorage;
  PFX_INITPARAM& untouched = *untouchedStorage.record;
  ApplyQualityPresets(&untouched, -1, -1, -1);
  // Three times -1 must write nothing at all, which an empty list shows for every byte of the
  // record.
  EXPECT_TRUE(Differences(before, untouched).empty());
  // A null record is handed back as null even when the qualities are valid.
  EXPECT_EQ(ApplyQualityPresets(nullptr, 3, 3, 3), nullptr);
}

}  // namespace
