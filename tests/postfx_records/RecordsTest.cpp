// The records' defaults, read back by byte offset so that a field that moved or a wrong default
// both show, and the particle layout the kit reads through the bridge's pointer.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "GPUTextureUtil.h"
#include "postfx/PostFxStateRecords.h"

namespace {

using namespace Qo::PostFx;

// How the bytes of a field are decoded. Width() and ReadAt() both depend on it, so a new kind
// needs its size in one and its decoding in the other.
enum class Kind { U8, I32, F32 };

// `count` consecutive values of one kind starting at `offset`, each expected to be `values[i]`
// (or values[0] for all when only one is given).
struct Expect {
  size_t offset;
  Kind kind;
  // Holds either a single value or at least `count` values, because CheckDefaults indexes it with
  // the element number as soon as its size is not 1.
  std::vector<double> values;
  int count = 1;
};

// Returns every kind as a double, which holds each 32-bit integer and each float exactly, so one
// comparison serves all three. The memcpy copies the bytes out without needing an aligned address
// or a typed pointer into the record.
double ReadAt(const unsigned char* bytes, size_t offset, Kind kind) {
  switch (kind) {
    case Kind::U8:
      return bytes[offset];
    case Kind::I32: {
      int32_t v;
      std::memcpy(&v, bytes + offset, sizeof v);
      return v;
    }
    case Kind::F32: {
      float v;
      std::memcpy(&v, bytes + offset, sizeof v);
      return v;
    }
  }
  // Reached only by a Kind value outside the three enumerators.
  return 0.0;
}

size_t Width(Kind kind) { return kind == Kind::U8 ? 1 : 4; }

template <class Record>
void CheckDefaults(const std::vector<Expect>& table, const char* name) {
  // No initialiser is given, so the values under test come from the record's own constructor or
  // member initialisers.
  const Record record;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (const Expect& e : table) {
    for (int i = 0; i < e.count; ++i) {
      // Elements are packed with no gap. The state row {40, F32, {6.1, 1.4}, 2} reads byte 40 for
      // 6.1 and byte 40 + 1 * 4 = 44 for 1.4.
      const size_t offset = e.offset + static_cast<size_t>(i) * Width(e.kind);
      const double expected = e.values.size() == 1 ? e.values[0] : e.values[static_cast<size_t>(i)];
      // Both sides are narrowed to float before comparing, so a literal such as 0.15 matches the
      // stored float although the double 0.15 differs from it slightly.
      EXPECT_FLOAT_EQ(ReadAt(bytes, offset, e.kind), expected) << name << " at byte " << offset;
    }
  }
}

// Bytes that no row covers, such as 19, 37 to 39 and 76 to 79, are not checked here. A new field
// placed in such a gap needs its own row.
TEST(PostFxRecords, DefaultStateHasGlareAntiAliasingAndModulatorOnAndEverythingElseOff) {
  CheckDefaults<PostFxState_Pelta>(
      {
          {0, Kind::U8, {1}},  // glare
          {1, Kind::U8, {0}, 9},
          {10, Kind::U8, {1}},  // anti-aliasing
          {11, Kind::U8, {0}, 8},
          {20, Kind::F32, {3.0, 0.0, 1.0}, 3},
          {32, Kind::I32, {1}},  // glare type
          {36, Kind::U8, {1}},   // glare modulator
          {40, Kind::F32, {6.1, 1.4}, 2},
          {48, Kind::I32, {-1}, 2},
          {56, Kind::F32, {1.0, 1.0, 0.15}, 3},
          {68, Kind::I32, {-1, 0}, 2},
          {80, Kind::F32, {0, 0, 0, 1, 0, 1.0, 32.0, 0.18, 0.0, 1.0}, 10},
          {120, Kind::F32, {1.0}, 6},
          {144, Kind::F32, {0.0, 0.0, 0.0, 6500.0, 1.0}, 5},
          {176, Kind::F32, {1, 1, 1, 0, 1, 1, 0.2, 0.8, 0.4}, 9},
          {224, Kind::F32, {0, 0, 0, 1}, 4},
          {240, Kind::U8, {0}},
          {256, Kind::F32, {1, 1, 1, 1, 1, 1, 0.25, 1, 1, 1, 0, 0, 1, 1, 1, 1}, 16},
          {320, Kind::U8, {0}},
          {324, Kind::F32, {1, 1, 1, 0, 0.5, 0.5, 0, 0, 1}, 9},
      },
      "state");
}

// The context descriptor's rows leave out bytes 24 to 303. The initialisation record embedded at
// byte 24 is compared with a default one in the next test.
TEST(PostFxRecords, OtherRecordsDefaultAsDocumented) {
  CheckDefaults<PostFxColorFilterState_Pelta>(
      {{0, Kind::F32, {0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 6500, 1}, 13}, {64, Kind::F32, {1, 1, 1, 0}, 4}},
      "colour filter");
  CheckDefaults<PostFxCameraState>(
      {{0, Kind::F32, {0, 0, 0, 1, 0, 0, 0, 1}, 8},
       {32, Kind::F32, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 16},
       {96, Kind::F32, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 16}},
      "camera");
  CheckDefaults<PostFxRuntimeState_Pelta>(
      {{0, Kind::U8, {0}, 40}, {40, Kind::F32, {60.0}}}, "runtime");
  CheckDefaults<PostFxDepthFactorShaderConstant>({{0, Kind::F32, {0}, 4}}, "depth-factor constant");
  CheckDefaults<PostFxHeatShimmerParticle>(
      {{0, Kind::F32, {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1}, 14}}, "particle");
  CheckDefaults<PostFxContextInitDescAligned>(
      {{0, Kind::U8, {0}, 24}, {304, Kind::I32, {0}}, {308, Kind::F32, {60.0}}, {312, Kind::U8, {0}, 48}},
      "context descriptor");
  CheckDefaults<PostFxApplyEffectsPayload>({{0, Kind::U8, {0}, 36}, {36, Kind::I32, {1, 0, 0}, 3}},
                                           "effects payload");
}

TEST(PostFxRecords, CompositeRecordsCarryDefaultRecordsAtTheirOffsets) {
  const PostFxContextInitDescAligned desc;
  const PPFX::PFX_INITPARAM initParam;
  // The initialisation record's byte format has four holes after its single-byte switches, which
  // no constructor writes; every other byte must match.
  const auto* embedded = reinterpret_cast<const unsigned char*>(&desc) + 24;
  const auto* plain = reinterpret_cast<const unsigned char*>(&initParam);
  // Each hole ends at the next multiple of four: 49 to 51, 106 to 107, 237 to 239 and 273 to 275.
  // Their contents are indeterminate, so comparing them could fail at random.
  const auto inHole = [](size_t at) {
    return (at >= 49 && at < 52) || (at >= 106 && at < 108) || (at >= 237 && at < 240) || (at >= 273 && at < 276);
  };
  for (size_t at = 0; at < sizeof initParam; ++at) {
    if (!inHole(at)) {
      EXPECT_EQ(embedded[at], plain[at]) << "initialisation record byte " << at;
    }
  }

  // The buffer is compared piece by piece with separately built defaults. The state record occurs
  // twice, at 192 and at 640, and both copies must equal the same default.
  const PostFxStateBufferAligned buffer;
  const auto* bytes = reinterpret_cast<const char*>(&buffer);
  const PostFxInitConfig config;
  const PostFxState_Pelta state;
  const PostFxColorFilterState_Pelta filter;
  const PostFxCameraState camera;
  const PostFxRuntimeState_Pelta runtime;
  // Every record zeroes its reserved bytes, so whole-record comparisons are meaningful.
  EXPECT_EQ(0, std::memcmp(bytes + 0, &config, sizeof config));
  EXPECT_EQ(0, std::memcmp(bytes + 192, &state, sizeof state));
  EXPECT_EQ(0, std::memcmp(bytes + 560, &filter, sizeof filter));
  EXPECT_EQ(0, std::memcmp(bytes + 640, &state, sizeof state));
  EXPECT_EQ(0, std::memcmp(bytes + 1008, &camera, sizeof camera));
  EXPECT_EQ(0, std::memcmp(bytes + 1168, &runtime, sizeof runtime));
  // Checked by name, as this pointer belongs to the buffer itself and to none of the records
  // compared above.
  EXPECT_EQ(buffer.depthFactorConstant, nullptr);
}

// The kit keeps the bridge's particle pointer and reads the records as its own.
static_assert(sizeof(PostFxHeatShimmerParticle) == sizeof(PPFX::HeatShimmerParticle));
// The field names differ between the two types, so the pairs are tied by offset. Comparing default
// bytes cannot replace this: seven neighbouring floats of the default particle are all 1, and
// swapping fields among them would leave the bytes unchanged.
static_assert(offsetof(PostFxHeatShimmerParticle, size) == offsetof(PPFX::HeatShimmerParticle, fRadius));
static_assert(offsetof(PostFxHeatShimmerParticle, drawParams) == offsetof(PPFX::HeatShimmerParticle, afCornerWeight));
static_assert(offsetof(PostFxHeatShimmerParticle, nearTest) ==
              offsetof(PPFX::HeatShimmerParticle, fDepthFadeWeight));

// The size assertion above lets one memcmp length cover both particles completely.
TEST(PostFxRecords, DefaultParticleIsTheKitsDefaultParticle) {
  const PostFxHeatShimmerParticle bridge;
  const PPFX::HeatShimmerParticle kit;
  EXPECT_EQ(0, std::memcmp(&bridge, &kit, sizeof bridge));
}

}  // namespace
