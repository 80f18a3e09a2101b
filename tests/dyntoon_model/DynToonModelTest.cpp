// Toon-ramp model: regulation, tone editing, the container's handles and list, the size estimates
// and the strip writer checked against an independently built vertex sequence.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "dyntoon/DynToonModel.h"
#include "qocore/Heap.h"

namespace {

using namespace Qo::DynToon;
using Qo::Eva::EmDUtilVertexPCU0;

std::vector<DynToonTone> tonesOf(const DynToonLine& line) {
  return {line.ToneListBegin(), line.ToneListEnd()};
}

// Appends the tones in the order given, so the position in the vector becomes the tone's index.
// Nothing is sorted or regulated here; the regulation cases hand over overlapping and reversed
// tones on purpose.
DynToonLine lineOf(const std::vector<DynToonTone>& tones) {
  DynToonLine line;
  for (const DynToonTone& t : tones) line.CreateAddTone(t);
  return line;
}

// Compares floats exactly, without tolerance. That works because the expected tones hold end
// points taken over from the input or the constants 0 and 1, not computed ones. The size check
// comes first and keeps the index inside both vectors.
bool sameTones(const std::vector<DynToonTone>& a, const std::vector<DynToonTone>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].start != b[i].start || a[i].end != b[i].end || a[i].color != b[i].color) return false;
  }
  return true;
}

struct RegulateCase {
  const char* name;
  std::vector<DynToonTone> in;
  int forward;  // -1: no record
  std::vector<DynToonTone> out;
  int32_t result;
};

TEST(DynToonLineTest, RegulationCascadesInThePassDirectionAndPinsTheEnds) {
  // The colours mark the tones, so a reordering would show as well as a wrong end point. The row
  // with values outside 0..1 pins just the outer two ends: the 1.5 in between stays and is carried
  // to tone 3's start, whose end is then set to 1.0.
  const RegulateCase cases[] = {
      {"overlap pushed forward", {{0.2f, 0.5f, 1}, {0.4f, 0.3f, 2}, {0.6f, 0.9f, 3}}, 1,
       {{0.0f, 0.5f, 1}, {0.5f, 0.5f, 2}, {0.6f, 1.0f, 3}}, 1},
      {"no record is forward", {{0.2f, 0.5f, 1}, {0.4f, 0.3f, 2}, {0.6f, 0.9f, 3}}, -1,
       {{0.0f, 0.5f, 1}, {0.5f, 0.5f, 2}, {0.6f, 1.0f, 3}}, 1},
      {"forward cascade", {{0.0f, 0.7f, 1}, {0.2f, 0.3f, 2}, {0.4f, 0.5f, 3}}, 1,
       {{0.0f, 0.7f, 1}, {0.7f, 0.7f, 2}, {0.7f, 1.0f, 3}}, 1},
      {"backward cascade", {{0.0f, 0.6f, 1}, {0.5f, 0.8f, 2}, {0.3f, 1.0f, 3}}, 0,
       {{0.0f, 0.3f, 1}, {0.3f, 0.3f, 2}, {0.3f, 1.0f, 3}}, 1},
      {"one full tone forward", {{0.0f, 1.0f, 7}}, 1, {{0.0f, 1.0f, 7}}, 1},
      {"one full tone backward", {{0.0f, 1.0f, 7}}, 0, {{0.0f, 1.0f, 7}}, 1},
      {"values outside 0..1 kept inside", {{-0.5f, 0.2f, 1}, {0.1f, 1.5f, 2}, {1.2f, 1.3f, 3}}, 1,
       {{0.0f, 0.2f, 1}, {0.2f, 1.5f, 2}, {1.5f, 1.0f, 3}}, 1},
      {"empty line", {}, 1, {}, 0},
  };
  for (const RegulateCase& c : cases) {
    DynToonLine line = lineOf(c.in);
    DynToonRegulationParam param{c.forward};
    // A negative direction stands for a null record, not for a record holding -1. The second row
    // repeats the first one's tones to show that null means the forward pass.
    const int32_t result = line.Regulate(c.forward < 0 ? nullptr : &param);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_TRUE(sameTones(tonesOf(line), c.out)) << c.name;
  }
}

// An empty cluster regulates nothing and answers 0; one line with tones is enough for 1. The tone
// sits in the very last line, so a loop that ended early at either level would leave it untouched.
// Being first and last at once, it has both ends pinned.
TEST(DynToonLineTest, BlockAndClusterRegulateEveryLine) {
  DynToonCluster cluster;
  EXPECT_EQ(cluster.Regulate(nullptr), 0);
  cluster.GetBlock(7).GetLine(3) = lineOf({{0.3f, 0.4f, 1}});
  EXPECT_EQ(cluster.Regulate(nullptr), 1);
  EXPECT_TRUE(sameTones(tonesOf(cluster.GetBlock(7).GetLine(3)), {{0.0f, 1.0f, 1}}));
}

TEST(DynToonLineTest, ToneOperationsIgnoreIndicesOutOfRange) {
  DynToonLine line = lineOf({{0.0f, 0.5f, 1}, {0.5f, 1.0f, 2}});
  line.CreateInsertTone(3, {0.9f, 0.9f, 9});  // count + 1: ignored
  line.CreateInsertTone(2, {0.7f, 0.8f, 3});  // count: appends
  line.CreateInsertTone(0, {0.1f, 0.2f, 4});
  EXPECT_TRUE(sameTones(tonesOf(line), {{0.1f, 0.2f, 4}, {0.0f, 0.5f, 1}, {0.5f, 1.0f, 2}, {0.7f, 0.8f, 3}}));

  // Index 4 equals the count, so nothing goes; index 0 then removes the tone of colour 4 and
  // leaves three, with 3 as the first invalid index.
  line.DeleteTone(4);
  line.DeleteTone(0);
  line.OverwriteTone(3, {0.0f, 0.0f, 99});
  // Takes over just the colour: tone 1 keeps 0.5..1.0 and ignores the 0.3 handed in, while the
  // update after it replaces start, end and colour together.
  line.OverwriteToneColor(1, {0.3f, 0.3f, 22});
  line.UpdateNthTone(2, {0.6f, 0.9f, 33});
  // One index of the pair is valid and the other is not; neither swap may touch the valid tone.
  line.SwapTone(0, 3);
  line.SwapToneColor(3, 0);
  EXPECT_TRUE(sameTones(tonesOf(line), {{0.0f, 0.5f, 1}, {0.5f, 1.0f, 22}, {0.6f, 0.9f, 33}}));
  // The whole tones 0 and 2 change places first, giving colours 33, 22, 1. The colour swap of 0
  // and 1 then leaves the ranges where they are and gives 22, 33, 1.
  line.SwapTone(0, 2);
  line.SwapToneColor(0, 1);
  EXPECT_TRUE(sameTones(tonesOf(line), {{0.6f, 0.9f, 22}, {0.5f, 1.0f, 33}, {0.0f, 0.5f, 1}}));

  // Values that no tone of the line holds: index 3 is past the end, so the record must come back
  // as it went in.
  DynToonTone out{-1.0f, -1.0f, 0xABCD};
  line.GetNthTone(&out, 3);
  EXPECT_EQ(out.color, 0xABCDu);
  line.GetNthTone(&out, 2);
  EXPECT_EQ(out.color, 1u);
  std::vector<uint32_t> reversed;
  for (auto it = line.ToneListRBegin(); it != line.ToneListREnd(); ++it) reversed.push_back(it->color);
  EXPECT_EQ(reversed, (std::vector<uint32_t>{1, 33, 22}));

  // Argument 1 drops the tones but keeps the storage, so the capacity still covers the three tones
  // held before. Argument 0, further down, gives the storage back too.
  line.DeleteAllTones(1);
  EXPECT_EQ(line.GetNumberOfTones(), 0);
  EXPECT_GE(line.GetToneCapacity(), 3u);
  line.CreateAddTone({0.0f, 1.0f, 5});
  line.DeleteAllTones(0);
  EXPECT_EQ(line.GetNumberOfTones(), 0);
  EXPECT_EQ(line.GetToneCapacity(), 0u);
}

// A cluster counts as fully filled once all 32 lines hold a tone; a single line without one
// changes the answer.
TEST(DynToonLineTest, ClusterFillStateAndClear) {
  DynToonCluster cluster;
  EXPECT_EQ(cluster.IsFullyFilled(), 0);
  for (uint32_t b = 0; b < 8; ++b)
    for (uint32_t l = 0; l < 4; ++l) cluster.GetBlock(b).GetLine(l).CreateAddTone({0.0f, 1.0f, b * 4 + l});
  EXPECT_EQ(cluster.IsFullyFilled(), 1);
  DynToonCluster copy = cluster;
  cluster.GetBlock(5).GetLine(2).DeleteTone(0);
  EXPECT_EQ(cluster.IsFullyFilled(), 0);
  EXPECT_EQ(copy.IsFullyFilled(), 1);
  copy.ClearAllBlocks();
  for (uint32_t b = 0; b < 8; ++b)
    for (uint32_t l = 0; l < 4; ++l) EXPECT_EQ(copy.GetBlock(b).GetLine(l).GetToneCapacity(), 0u);
}

// --- container ---------------------------------------------------------------------------------

std::vector<uint32_t> listOrder(const DynToonContainer& c) {
  std::vector<uint32_t> handles;
  for (auto it = c.GetBeginClusterPosition(); it != c.GetEndClusterPosition(); ++it) handles.push_back(it->handle);
  return handles;
}

TEST(DynToonContainerTest, HandlesAreTheLowestFreeOfThirtyOne) {
  // Taken before the container exists; after Uninstantiate the heap must be back at this count,
  // which covers the clusters still registered at that point.
  const size_t liveBefore = Qo::HeapDebug::GetLiveBlockCount();
  DynToonContainer* c = DynToonContainer::Instantiate(nullptr, -1, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetFirstDynToonClusterHandle(), TOON_CLUSTER_HANDLE_INVALID);
  for (uint32_t h = 0; h < 31; ++h) EXPECT_EQ(c->CreateAddDynToonCluster(), h);
  EXPECT_EQ(c->CreateAddDynToonCluster(), TOON_CLUSTER_HANDLE_INVALID);
  EXPECT_EQ(c->GetDynToonClusterNum(), 31);
  // Makes room again, so that the refusals of 31 and 40 below come from their range and not from a
  // full container.
  c->ReleaseDynToonCluster(7);
  EXPECT_EQ(c->CreateAddDynToonCluster(31), TOON_CLUSTER_HANDLE_INVALID);
  EXPECT_EQ(c->CreateAddDynToonCluster(40), TOON_CLUSTER_HANDLE_INVALID);
  EXPECT_EQ(c->CreateAddDynToonCluster(6), TOON_CLUSTER_HANDLE_INVALID);  // issued
  EXPECT_EQ(c->GetDynToonClusterNum(), 30);
  c->ReleaseDynToonCluster(TOON_CLUSTER_HANDLE_INVALID);  // no such bit: nothing happens
  c->ReleaseDynToonCluster(32);
  EXPECT_EQ(c->GetDynToonClusterNum(), 30);
  EXPECT_EQ(c->CreateAddDynToonCluster(7), 7u);
  // Handle 7 is low, but its new cluster was appended, so it stands at index 30 behind the 30
  // others.
  EXPECT_EQ(c->GetClusterRegisteredIndex(7u), 30);
  c->Uninstantiate();
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), liveBefore);
}

TEST(DynToonContainerTest, RegistrationOrderFollowsAppendAndInsert) {
  DynToonContainer c;
  for (int i = 0; i < 6; ++i) c.CreateAddDynToonCluster();
  DynToonCluster* three = c.GetToonCluster(3);
  ASSERT_NE(three, nullptr);
  c.ReleaseDynToonCluster(3);
  EXPECT_EQ(c.GetToonCluster(3), nullptr);
  EXPECT_EQ(c.CreateAddDynToonCluster(), 3u);
  EXPECT_EQ(c.GetDynToonClusterHandleAtIndex(5), 3u);
  EXPECT_EQ(listOrder(c), (std::vector<uint32_t>{0, 1, 2, 4, 5, 3}));

  // Inserts in front of the position given: 20 lands between 0 and 1. The next call names no
  // handle and gets 6, the lowest free one after 0 to 5; asking for 20 a second time is refused
  // and leaves the list as it is.
  EXPECT_EQ(c.CreateInsertDynToonCluster(c.GetClusterRegisteredPositionAtIndex(1), 20), 20u);
  EXPECT_EQ(c.CreateInsertDynToonCluster(c.GetBeginClusterPosition()), 6u);
  EXPECT_EQ(c.CreateInsertDynToonCluster(c.GetBeginClusterPosition(), 20), TOON_CLUSTER_HANDLE_INVALID);
  EXPECT_EQ(listOrder(c), (std::vector<uint32_t>{6, 0, 20, 1, 2, 4, 5, 3}));
  EXPECT_EQ(c.GetFirstDynToonClusterHandle(), 6u);

  const struct {
    int32_t index;
    uint32_t handle;
    int32_t valid;
  } atIndex[] = {{-1, TOON_CLUSTER_HANDLE_INVALID, 0}, {0, 6, 1}, {7, 3, 1}, {8, TOON_CLUSTER_HANDLE_INVALID, 0}};
  for (const auto& row : atIndex) {
    EXPECT_EQ(c.GetDynToonClusterHandleAtIndex(row.index), row.handle) << row.index;
    EXPECT_EQ(c.IsDynToonClusterIndexValid(row.index), row.valid) << row.index;
  }
  EXPECT_EQ(c.GetClusterRegisteredIndex(20u), 2);
  EXPECT_EQ(c.GetClusterRegisteredIndex(9u), -1);
  EXPECT_EQ(c.GetClusterRegisteredPosition(9), c.GetEndClusterPosition());
  EXPECT_EQ(c.GetClusterRegisteredIndex(DynToonContainer::ConstPosition(c.GetClusterRegisteredPosition(2))), 4);

  // The 99 already there shows that the handles are appended to the caller's list.
  std::vector<uint32_t> handles{99};
  c.GetDynToonClusterHandleList(handles);
  EXPECT_EQ(handles, (std::vector<uint32_t>{99, 6, 0, 20, 1, 2, 4, 5, 3}));
  EXPECT_EQ(c.GetDynToonClusterNum(), 8);

  c.ReleaseDynToonClusterAll();
  EXPECT_EQ(c.GetDynToonClusterNum(), 0);
  EXPECT_EQ(c.GetFirstDynToonClusterHandle(), TOON_CLUSTER_HANDLE_INVALID);
  EXPECT_EQ(c.CreateAddDynToonCluster(), 0u);
}

TEST(DynToonContainerTest, FailedAllocationsRefuseAndLeaveNothingIssued) {
  Qo::HeapDebug::FailNthAllocation(1);
  EXPECT_EQ(DynToonContainer::Instantiate(nullptr, -1, nullptr), nullptr);
  DynToonContainer c;
  // Makes the next allocation fail. The refused call must not keep its handle, which is why the
  // following one, with memory again, gets 0.
  Qo::HeapDebug::FailNthAllocation(1);
  EXPECT_EQ(c.CreateAddDynToonCluster(), TOON_CLUSTER_HANDLE_INVALID);
  EXPECT_EQ(c.GetDynToonClusterNum(), 0);
  EXPECT_EQ(c.CreateAddDynToonCluster(), 0u);
  c.Create("ignored", 7);
  EXPECT_EQ(listOrder(c), (std::vector<uint32_t>{0}));
}

// --- estimates -----------------------------------------------------------------------------------

TEST(DynToonEstimateTest, BytesAndPrimitivesPerToneLineAndJoin) {
  // A tone is four vertices of 24 bytes, and n tones form one strip of 4n vertices and 4n - 2
  // triangles: 5 tones give 20 vertices, 480 bytes and 18 triangles. An empty line gives 0, not
  // -2.
  const struct {
    int tones;
    uint32_t bytes, primitives;
  } lines[] = {{0, 0, 0}, {1, 96, 2}, {2, 192, 6}, {5, 480, 18}};
  for (const auto& row : lines) {
    DynToonLine line;
    for (int i = 0; i < row.tones; ++i) line.CreateAddTone({0.0f, 1.0f, 0});
    // Starting at 1 shows that the estimate overwrites its outputs instead of adding to them: the
    // row without tones expects 0.
    uint32_t bytes = 1, primitives = 1, vertexSize = 0;
    line.EstimateVertexDataSize(&bytes, &primitives, &vertexSize);
    EXPECT_EQ(bytes, row.bytes) << row.tones;
    EXPECT_EQ(primitives, row.primitives) << row.tones;
    EXPECT_EQ(vertexSize, 24u);
  }

  DynToonBlock block;
  const int perLine[4] = {1, 0, 2, 1};
  for (uint32_t l = 0; l < 4; ++l)
    for (int i = 0; i < perLine[l]; ++i) block.GetLine(l).CreateAddTone({0.0f, 1.0f, 0});
  uint32_t bytes = 0, primitives = 0;
  block.EstimateVertexDataSize(&bytes, &primitives, nullptr);
  EXPECT_EQ(bytes, 480u);
  EXPECT_EQ(primitives, 18u);
  uint32_t onlyPrimitives = 0;
  block.EstimateVertexDataSize(nullptr, &onlyPrimitives, nullptr);
  EXPECT_EQ(onlyPrimitives, 18u);

  DynToonCluster cluster;
  cluster.GetBlock(2) = block;
  cluster.GetBlock(6) = block;
  cluster.EstimateVertexDataSize(&bytes, &primitives, nullptr);
  EXPECT_EQ(bytes, 2 * (48u + 480u));  // both blocks come after block 0: each is joined
  EXPECT_EQ(primitives, 2 * (4u + 18u));

  // A join is two vertices, yet it counts four primitives: strips of a and b vertices hold a + b -
  // 4 triangles apart, and a + b once two more vertices join them.
  uint32_t joinBytes = 0, joinPrimitives = 0;
  GetDegeneratedVertexDataSize(&joinBytes, nullptr);
  GetDegeneratedVertexDataSize(nullptr, &joinPrimitives);
  EXPECT_EQ(joinBytes, 48u);
  EXPECT_EQ(joinPrimitives, 4u);
  EXPECT_EQ(GetVertexSize(), 24u);
  EXPECT_EQ(GetVertexStride(), 24u);

  // Thirty-two lines of 1 pixel give 32 rows; a block with lines of 3 pixels gives 4 * 3 = 12. The
  // texture call takes the width first, the block call the height.
  uint32_t w = 0, h = 0;
  DynToonContainer::EstimateTextureSize(&w, &h, 1, 128);
  EXPECT_EQ(w, 128u);
  EXPECT_EQ(h, 32u);
  DynToonCluster::EstimateClusterSize(&h, &w, 2, 64);
  EXPECT_EQ(h, 64u);
  EXPECT_EQ(w, 64u);
  DynToonBlock::EstimateBlockSize(&h, &w, 3, 16);
  EXPECT_EQ(h, 12u);
  EXPECT_EQ(w, 16u);
}

// --- the strip writer ----------------------------------------------------------------------------

// The strip a cluster should give, built as a flat list: every filled line in row order, with as
// many joins in front of it as the estimate counts there (one for a line after the first of its
// block, one for the first filled line of a block after the first), each join repeating the
// vertex before it (or the line's first vertex at the very start) and then the line's first
// vertex.
// `extraJoins` counts the joins beyond one between consecutive filled lines (those in front of
// the first filled line, and the second of two in a row where a block's line 0 is empty): each
// adds two primitives to the estimate that the strip's vertices do not form.
std::vector<EmDUtilVertexPCU0> referenceStrip(const DynToonCluster& cluster, uint32_t height, uint32_t width,
                                              uint32_t overrideMask, uint32_t overrideColour, int& extraJoins) {
  std::vector<EmDUtilVertexPCU0> out;
  int joinCount = 0, lineCount = 0;
  // The shifts divide by 8 blocks and then by 4 lines: height 32 gives lines of 1 pixel.
  const uint32_t blockHeight = height >> 3, lineHeight = blockHeight >> 2;
  const float us = 1.0f / static_cast<float>(width), vs = 1.0f / static_cast<float>(height);
  for (uint32_t b = 0; b < 8; ++b) {
    bool blockStarted = false;
    for (uint32_t l = 0; l < 4; ++l) {
      const DynToonLine& line = cluster.GetBlock(b).GetLine(l);
      if (line.GetNumberOfTones() == 0) continue;
      const uint32_t top = b * blockHeight + l * lineHeight;
      const float yt = static_cast<float>(top), yb = static_cast<float>(top + lineHeight);
      const bool over = (overrideMask >> l) & 1;
      std::vector<EmDUtilVertexPCU0> quads;
      for (auto it = line.ToneListBegin(); it != line.ToneListEnd(); ++it) {
        const uint32_t colour = over ? overrideColour : it->color;
        // The result is compared byte for byte with the writer's, so the form of these products
        // matters: another order of the multiplications could round differently.
        const float x0 = static_cast<float>(width) * it->start, x1 = static_cast<float>(width) * it->end;
        quads.push_back({x0, yb, 0.0f, colour, x0 * us, yb * vs});
        quads.push_back({x0, yt, 0.0f, colour, x0 * us, yt * vs});
        quads.push_back({x1, yb, 0.0f, colour, x1 * us, yb * vs});
        quads.push_back({x1, yt, 0.0f, colour, x1 * us, yt * vs});
      }
      const int joins = (l >= 1 ? 1 : 0) + (b >= 1 && !blockStarted ? 1 : 0);
      joinCount += joins;
      ++lineCount;
      for (int j = 0; j < joins; ++j) {
        out.push_back(out.empty() ? quads.front() : out.back());
        out.push_back(quads.front());
      }
      out.insert(out.end(), quads.begin(), quads.end());
      blockStarted = true;
    }
  }
  extraJoins = lineCount == 0 ? 0 : joinCount - (lineCount - 1);
  return out;
}

void expectWriterMatches(const DynToonCluster& cluster, uint32_t overrideMask, const char* what) {
  uint32_t bytes = 0, primitives = 0;
  cluster.EstimateVertexDataSize(&bytes, &primitives, nullptr);
  int extraJoins = 0;
  const std::vector<EmDUtilVertexPCU0> expected =
      referenceStrip(cluster, 32, 128, overrideMask, 0x12345678, extraJoins);
  ASSERT_EQ(bytes, expected.size() * 24) << what;
  // A strip of n vertices forms n - 2 triangles; on top of that the estimate counts 2 for each
  // extra join.
  ASSERT_EQ(primitives, expected.empty() ? 0 : expected.size() - 2 + 2 * extraJoins) << what;
  if (cluster.IsFullyFilled()) {
    ASSERT_EQ(extraJoins, 0) << what;
  }
  if (bytes == 0) return;
  // Exactly the estimate: a write or read past it is a sanitizer report.
  std::vector<EmDUtilVertexPCU0> area(bytes / 24);
  cluster.CreateVertexData(area.data(), bytes, 32, 128, 1.0f / 128, 1.0f / 32, overrideMask, 0x12345678);
  for (size_t i = 0; i < area.size(); ++i) {
    ASSERT_EQ(std::memcmp(&area[i], &expected[i], 24), 0) << what << " vertex " << i;
  }
}

DynToonCluster randomCluster(std::mt19937& rng, double emptyChance) {
  std::uniform_real_distribution<float> pos(0.0f, 1.0f);
  std::uniform_int_distribution<int> count(1, 5);
  DynToonCluster cluster;
  for (uint32_t b = 0; b < 8; ++b) {
    for (uint32_t l = 0; l < 4; ++l) {
      if (std::bernoulli_distribution(emptyChance)(rng)) continue;
      const int n = count(rng);
      // Braces evaluate their members from left to right, so the seed alone fixes which draw
      // becomes start, end and colour.
      for (int i = 0; i < n; ++i) cluster.GetBlock(b).GetLine(l).CreateAddTone({pos(rng), pos(rng), static_cast<uint32_t>(rng())});
    }
  }
  cluster.Regulate(nullptr);
  return cluster;
}

TEST(DynToonWriterTest, FilledClustersWriteExactlyTheEstimatedStrip) {
  std::mt19937 rng(1234);
  for (int i = 0; i < 20; ++i) {
    DynToonCluster cluster = randomCluster(rng, 0.0);
    ASSERT_EQ(cluster.IsFullyFilled(), 1);
    expectWriterMatches(cluster, 0, "filled");
  }
}

TEST(DynToonWriterTest, EmptyLeadingLinesAndBlocksStayInsideTheArea) {
  const struct {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> filled;  // (block, line)
  } layouts[] = {
      {"line 0 empty", {{0, 2}, {0, 3}, {1, 0}}},
      {"leading blocks empty", {{3, 0}, {3, 1}}},
      {"leading block and line empty", {{5, 2}}},
      {"single last line", {{7, 3}}},
      {"gaps", {{0, 1}, {2, 3}, {6, 0}, {6, 2}}},
      {"nothing", {}},
  };
  for (const auto& layout : layouts) {
    DynToonCluster cluster;
    uint32_t colour = 1;
    for (auto [b, l] : layout.filled) {
      cluster.GetBlock(b).GetLine(l).CreateAddTone({0.0f, 0.25f, colour++});
      cluster.GetBlock(b).GetLine(l).CreateAddTone({0.5f, 1.0f, colour++});
    }
    expectWriterMatches(cluster, 0, layout.name);
  }
  std::mt19937 rng(99);
  for (int i = 0; i < 30; ++i) expectWriterMatches(randomCluster(rng, 0.5), 0, "random sparse");
}

TEST(DynToonWriterTest, OverrideMaskColoursItsLinesInEveryBlock) {
  std::mt19937 rng(7);
  DynToonCluster cluster = randomCluster(rng, 0.0);
  expectWriterMatches(cluster, 2, "mask 2");
  expectWriterMatches(cluster, 0xFF, "all lines");
}

TEST(DynToonWriterTest, LineAndBlockWritersAloneMatchTheirEstimates) {
  DynToonBlock block;
  block.GetLine(1).CreateAddTone({0.0f, 0.5f, 1});
  block.GetLine(1).CreateAddTone({0.5f, 1.0f, 2});
  block.GetLine(3).CreateAddTone({0.0f, 1.0f, 3});
  uint32_t bytes = 0;
  block.EstimateVertexDataSize(&bytes, nullptr, nullptr);
  ASSERT_EQ(bytes, 2 * 48u + 3 * 96u);
  std::vector<EmDUtilVertexPCU0> area(bytes / 24);
  block.CreateVertexData(area.data(), bytes, 8, 8, 100, 1.0f, 1.0f, 0, 0);
  // Nothing precedes line 1's join: both join vertices repeat its first vertex.
  EXPECT_EQ(std::memcmp(&area[0], &area[2], 24), 0);
  EXPECT_EQ(std::memcmp(&area[1], &area[2], 24), 0);
  EXPECT_EQ(area[2].y, 12.0f);  // line 1 bottom: 8 + 2 + 2
  EXPECT_EQ(area[3].y, 10.0f);
  EXPECT_EQ(std::memcmp(&area[10], &area[9], 24), 0);   // join before line 3: the previous vertex
  EXPECT_EQ(std::memcmp(&area[11], &area[12], 24), 0);  // then line 3's first
  EXPECT_EQ(area[12].y, 16.0f);

  DynToonLine line = lineOf({{0.25f, 0.75f, 0xAA}});
  std::vector<EmDUtilVertexPCU0> four(4);
  line.CreateVertexData(four.data(), 96, 3, 2, 8, 0.5f, 0.25f, 1, 0xBB);
  // x is 8 * 0.25 = 2 and 8 * 0.75 = 6, and the line covers rows 3 to 5; u and v are these times
  // 0.5 and 0.25. The override flag replaces colour 0xAA by 0xBB.
  const float expected[4][4] = {{2, 5, 1, 1.25f}, {2, 3, 1, 0.75f}, {6, 5, 3, 1.25f}, {6, 3, 3, 0.75f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(four[i].x, expected[i][0]);
    EXPECT_EQ(four[i].y, expected[i][1]);
    EXPECT_EQ(four[i].z, 0.0f);
    EXPECT_EQ(four[i].u, expected[i][2]);
    EXPECT_EQ(four[i].v, expected[i][3]);
    EXPECT_EQ(four[i].color, 0xBBu);
  }
}

}  // namespace
