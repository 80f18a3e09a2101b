// The toon material block mapper against stand-in material containers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dyntoon/DynToonMaterialBlockMapper.h"

namespace {

using namespace Qo::DynToon;
using namespace Qo::Eva;
// The answer for "no block": given for a material that does not take part, an unknown name or
// index, and a search without a hit.
constexpr uint32_t kNone = 0xFFFFFFFF;

// The block goes into parameter 63 as a float; the technique's name decides whether the material
// takes part.
EmMaterialDesc toon(const char* name, float block, const char* tech = "TOON_UNIF") {
  return {name, tech, {{63, {block}}}};
}

// The preset -100 is not a block value used in these tests, so a parameter that was left unwritten
// does not pass for block 0.
float param63(const EmMaterialContainer& c, int32_t index) {
  float v = -100.0f;
  c.GetMaterial(index)->GetParameter(63, &v, 1);
  return v;
}

TEST(MaterialBlockMapperTest, ParticipationAndBlockReading) {
  // The rows expect rounding to the nearest number, halves up (2.5 gives 3, 2.49 gives 2), and 0
  // for negative values and NaN. From 2^32 on the answer is kNone; 4294967040 is the largest float
  // below that and still fits. The technique must hold both TOON and UNIF, in either order and in
  // capitals.
  const struct {
    EmMaterialDesc desc;
    int32_t takesPart;
    uint32_t block;
  } rows[] = {
      {toon("a", 2.5f), 1, 3},
      {toon("b", 2.49f), 1, 2},
      {toon("c", -1.0f), 1, 0},
      {toon("d", std::numeric_limits<float>::quiet_NaN()), 1, 0},
      {toon("e", 4294967296.0f), 1, kNone},
      {toon("f", 1e30f), 1, kNone},
      {toon("g", 4294967040.0f), 1, 4294967040u},
      {toon("h", 7.0f, "UNIF_X_TOON"), 1, 7},
      {toon("i", 7.0f, "TOON_ONLY"), 0, 0},
      {toon("j", 7.0f, "toon_unif"), 0, 0},
      {{"k", "TOON_UNIF", {}}, 0, 0},  // no parameter 63
  };
  for (const auto& row : rows) {
    EmMaterial material(row.desc);
    EXPECT_EQ(DynToonMaterialBlockMapper::HasAssignedBlockIndexInMaterial(&material), row.takesPart) << row.desc.name;
    // 12345 must survive for a material that does not take part: a refused read leaves the output
    // alone.
    uint32_t block = 12345;
    EXPECT_EQ(DynToonMaterialBlockMapper::GetAssignedBlockIndexFromMaterial(&block, &material), row.takesPart)
        << row.desc.name;
    EXPECT_EQ(block, row.takesPart ? row.block : 12345u) << row.desc.name;
  }
  EXPECT_EQ(DynToonMaterialBlockMapper::HasAssignedBlockIndexInMaterial(nullptr), 0);

  EmMaterial writable(toon("w", 0.0f));
  EXPECT_EQ(DynToonMaterialBlockMapper::AssignBlockIndexToMaterial(&writable, 6), 1);
  float v = 0;
  writable.GetParameter(63, &v, 1);
  EXPECT_EQ(v, 6.0f);
  // The false makes parameter 63 read-only, so the assignment is refused although the technique
  // fits.
  EmMaterial readOnly({"r", "TOON_UNIF", {{63, {1.0f}, false}}});
  EXPECT_EQ(DynToonMaterialBlockMapper::AssignBlockIndexToMaterial(&readOnly, 6), 0);
  EmMaterial notToon(toon("n", 1.0f, "PLAIN"));
  EXPECT_EQ(DynToonMaterialBlockMapper::AssignBlockIndexToMaterial(&notToon, 6), 0);
  notToon.GetParameter(63, &v, 1);
  EXPECT_EQ(v, 1.0f);
}

class MapperFixture : public ::testing::Test {
 protected:
  // 0 body_skin→1, 1 hair (not toon), 2 face_skin→3, 3 arm_cloth→1, 4 leg_cloth→5
  EmMaterialContainer source{{toon("body_skin", 1.0f), toon("hair", 2.0f, "TOON_ONLY"), toon("face_skin", 3.0f),
                              toon("arm_cloth", 1.0f), toon("leg_cloth", 5.0f)}};
  DynToonMaterialBlockMapper mapper;
};

TEST_F(MapperFixture, NothingAnswersBeforeBuild) {
  EXPECT_EQ(mapper.IsBuilt(), 0);
  EXPECT_EQ(mapper.GetBlockIndex(0), kNone);
  EXPECT_EQ(mapper.GetBlockIndex("body_skin"), kNone);
  EXPECT_EQ(mapper.FindBlockIndexByPrefix("", 0), kNone);
  EXPECT_EQ(mapper.Update(0, 2), 0);
  EXPECT_EQ(mapper.ResetAllMapping(2), 0);
  EXPECT_EQ(mapper.Remap(&source), 0);
  EXPECT_EQ(mapper.RemapToArbitraryMaterialContainer(&source), 0);
  std::vector<int32_t> indices;
  mapper.GetMaterialIndices(&indices, 1);
  EXPECT_TRUE(indices.empty());
}

TEST_F(MapperFixture, LookupsByIndexNamePrefixAndSuffix) {
  mapper.Build(&source);
  EXPECT_EQ(mapper.IsBuilt(), 1);
  const uint32_t byIndex[] = {1, kNone, 3, 1, 5};
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(mapper.GetBlockIndex(i), byIndex[i]) << i;
  EXPECT_EQ(mapper.GetBlockIndex(5), kNone);
  EXPECT_EQ(mapper.GetBlockIndex("face_skin"), 3u);
  EXPECT_EQ(mapper.GetBlockIndex("hair"), kNone);
  EXPECT_EQ(mapper.GetBlockIndex("nose"), kNone);

  std::vector<int32_t> indices{-7};
  mapper.GetMaterialIndices(&indices, 1);
  EXPECT_EQ(indices, (std::vector<int32_t>{-7, 0, 3}));
  indices.clear();
  // Asking for kNone lists the materials that do not take part, here index 1.
  mapper.GetMaterialIndices(&indices, kNone);
  EXPECT_EQ(indices, (std::vector<int32_t>{1}));

  // The start is a material index: "" from 1 passes over hair, which does not take part, and finds
  // face_skin with 3; "_cloth" from 4 skips arm_cloth and gives 5. A start of 0xFFFFFFFF is
  // expected to behave like 0.
  const struct {
    const char* text;
    uint32_t start;
    bool suffix;
    uint32_t block;
  } finds[] = {
      {"face", 0, false, 3},       {"arm", 0, false, 1},        {"hair", 0, false, kNone},
      {"", 0, false, 1},           {"", 1, false, 3},           {"", 0xFFFFFFFF, false, 1},
      {"_cloth", 0, true, 1},      {"_cloth", 4, true, 5},      {"_skin", 1, true, 3},
      {"much_too_long_suffix_for_any", 0, true, kNone},         {"body_skin_", 0, false, kNone},
  };
  for (const auto& f : finds) {
    const uint32_t got = f.suffix ? mapper.FindBlockIndexBySuffix(f.text, f.start)
                                  : mapper.FindBlockIndexByPrefix(f.text, f.start);
    EXPECT_EQ(got, f.block) << f.text << " from " << f.start;
  }
  std::vector<uint32_t> blocks{99};
  mapper.FindBlockIndicesBySuffix(&blocks, "_skin");
  EXPECT_EQ(blocks, (std::vector<uint32_t>{99, 1, 3}));
  blocks.clear();
  mapper.FindBlockIndicesByPrefix(&blocks, "");
  // One entry per matching material in index order; block 1 appears twice, as duplicates are kept.
  EXPECT_EQ(blocks, (std::vector<uint32_t>{1, 3, 1, 5}));

  // The copy holds its own mapping, so destroying the original must not empty it.
  DynToonMaterialBlockMapper copy = mapper;
  mapper.Destroy();
  EXPECT_EQ(mapper.GetBlockIndex(0), kNone);
  EXPECT_EQ(copy.GetBlockIndex(4), 5u);
}

TEST_F(MapperFixture, EditingAndWritingBack) {
  mapper.Build(&source);
  EXPECT_EQ(mapper.Update(1, 4), 0);  // exists, does not take part
  EXPECT_EQ(mapper.GetBlockIndex(1), kNone);
  EXPECT_EQ(mapper.Update(2, 6), 1);
  EXPECT_EQ(mapper.Update("leg_cloth", 7), 1);
  EXPECT_EQ(mapper.Update("nose", 7), 0);
  EXPECT_EQ(mapper.Update(nullptr, 7), 0);

  // Same names and techniques in the same order, so it passes the validity check; the zeros show
  // which parameters the remap writes, and hair keeps its 0.
  EmMaterialContainer same{{toon("body_skin", 0.0f), toon("hair", 0.0f, "TOON_ONLY"), toon("face_skin", 0.0f),
                            toon("arm_cloth", 0.0f), toon("leg_cloth", 0.0f)}};
  EXPECT_EQ(mapper.CheckValidity(&same), 1);
  EXPECT_EQ(mapper.Remap(&same), 1);
  const float expected[] = {1, 0, 6, 1, 7};
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(param63(same, i), expected[i]) << i;

  EmMaterialContainer otherTech{{toon("body_skin", 0.0f), toon("hair", 0.0f, "TOON_ONLY"), toon("face_skin", 0.0f),
                                 toon("arm_cloth", 0.0f), toon("leg_cloth", 0.0f, "TOON_UNIF_B")}};
  // One technique differs, in the last material. The refusal must come before the first write, so
  // the other four stay 0 too.
  EXPECT_EQ(mapper.Remap(&otherTech), 0);
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(param63(otherTech, i), 0.0f) << i;
  EmMaterialContainer shorter{{toon("body_skin", 0.0f)}};
  EXPECT_EQ(mapper.CheckValidity(&shorter), 0);
  EXPECT_EQ(mapper.CheckValidity(nullptr), 0);

  EmMaterialContainer arbitrary{{toon("leg_cloth", 0.0f), toon("face_skin", 0.0f, "PLAIN"), toon("extra", 0.0f),
                                 toon("body_skin", 0.0f)}};
  // Matches by name, not by position: leg_cloth gets 7 at index 0. face_skin is skipped for its
  // technique and extra because the mapping does not know it; both keep 0.
  EXPECT_EQ(mapper.RemapToArbitraryMaterialContainer(&arbitrary), 1);
  const float arbitraryExpected[] = {7, 0, 0, 1};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(param63(arbitrary, i), arbitraryExpected[i]) << i;
  EXPECT_EQ(mapper.RemapToArbitraryMaterialContainer(nullptr), 0);

  EXPECT_EQ(mapper.ResetAllMapping(2), 1);
  std::vector<int32_t> indices;
  mapper.GetMaterialIndices(&indices, 2);
  // Index 1 is absent: the reset reaches just the materials that take part.
  EXPECT_EQ(indices, (std::vector<int32_t>{0, 2, 3, 4}));

  EmMaterialContainer empty{{}};
  DynToonMaterialBlockMapper emptyMapper;
  emptyMapper.Build(&empty);
  EmMaterialContainer alsoEmpty{{}};
  EXPECT_EQ(emptyMapper.CheckValidity(&alsoEmpty), 1);
}

}  // namespace
