// Kernels of the image-based bokeh blur. One kernel serves the whole family: the variant's taps say
// how many tap vectors to read, its option bits kind * 8 + form which blur it is. Every tap is a
// point of the source around the pixel, weighted by the bokeh image and, for the masked kinds, by
// the mask; the sum is normalised by the weights, so a tap pattern never changes the brightness.
// docs/dof-bokeh-blur-programs.md gives every constant's meaning.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <immintrin.h>

#include "KernelLists.h"
#include "texutil/BokehDecodedRows.h"

#include "SwProgramContainer.h"
#include "SwSimd.h"

// The tap loops round every product and sum on its own, as the lane-at-a-time reference does:
// a fused multiply-add (which AVX-512 brings) rounds once and gives other bits. GCC contracts
// across statements wherever the target allows, so the loops switch it off one by one; clang
// contracts only within an expression, and is told not to for the whole file.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#define RP_EXACT_FP
#else
#define RP_EXACT_FP optimize("fp-contract=off")
#endif

namespace texutil {
namespace {

std::atomic<bool> g_decodedRows{true};
std::atomic<uint64_t> g_decodedRuns{0};
std::atomic<bool> g_avx512{true};
std::atomic<uint64_t> g_avx512Runs{0};
std::atomic<bool> g_rowForm{true};
std::atomic<bool> g_rowEdges{true};

// The row form's count of quads: each thread adds to a tally of its own that no other thread
// writes, and a reader sums the tallies. One count that every thread added to was one cache line
// that every span of every thread had to take over in turn: on eight threads about a tenth of the
// blur's time went into that one locked addition.
struct RowQuadTally;
struct RowQuadTallies {
  std::mutex lock;
  std::vector<const RowQuadTally*> live;
  uint64_t retired = 0;  // the tallies of threads that have ended
  uint64_t retiredEdges = 0;
};
// Never destroyed: a pool thread may end after the process's statics are gone.
RowQuadTallies& Tallies() {
  static RowQuadTallies& tallies = *new RowQuadTallies;
  return tallies;
}
struct RowQuadTally {
  std::atomic<uint64_t> count{0};
  std::atomic<uint64_t> edges{0};  // of them, quads whose taps leave the level
  RowQuadTally() {
    const std::lock_guard<std::mutex> hold(Tallies().lock);
    Tallies().live.push_back(this);
  }
  ~RowQuadTally() {
    RowQuadTallies& all = Tallies();
    const std::lock_guard<std::mutex> hold(all.lock);
    all.retired += count.load(std::memory_order_relaxed);
    all.retiredEdges += edges.load(std::memory_order_relaxed);
    all.live.erase(std::find(all.live.begin(), all.live.end(), this));
  }
  RowQuadTally(const RowQuadTally&) = delete;
  RowQuadTally& operator=(const RowQuadTally&) = delete;
};
void AddRowQuads(uint64_t quads, uint64_t edgeQuads) {
  thread_local RowQuadTally tally;
  // Only this thread writes its tally: a plain load and store, no locked addition.
  tally.count.store(tally.count.load(std::memory_order_relaxed) + quads, std::memory_order_relaxed);
  if (edgeQuads != 0) {
    tally.edges.store(tally.edges.load(std::memory_order_relaxed) + edgeQuads, std::memory_order_relaxed);
  }
}
uint64_t RowQuadsSummed(bool edges) {
  RowQuadTallies& all = Tallies();
  const std::lock_guard<std::mutex> hold(all.lock);
  uint64_t sum = edges ? all.retiredEdges : all.retired;
  for (const RowQuadTally* tally : all.live) {
    sum += (edges ? tally->edges : tally->count).load(std::memory_order_relaxed);
  }
  return sum;
}

using swprog::Constant;
using swprog::QuadCoords;
using swprog::QuadFloat4;

constexpr Constant kBokehReads[] = {Constant::afParam_TexCoordScaler8, Constant::afRGBA_Modulate,
                                    Constant::afRGBA_Offset, Constant::afUV_TexCoordOffsetP32,
                                    Constant::fParam_DepthOfFieldFactorScaleOffset};
constexpr swprog::ProgramDecl kBokehDecl{"texutil.ps.BokehBlur", swprog::Stage::kPixel, {}, kBokehReads, {}, 3, 1};
using Constants = swprog::ConstantView<kBokehDecl>;

constexpr uint32_t kMaxTaps = 91;
// Texels the row form lays out past each edge of a level whose sampler clamps or mirrors. The
// same for every draw, so that a thread's decoded rows keep their layout from one draw to the
// next; at 640 texels a row it widens each row by a tenth. Quads whose taps reach further past an
// edge stay with the quad loops.
constexpr int32_t kRowPad = 32;

// The texel an edge rule reads for index i of n (the sampler's clamp and mirror).
inline int32_t EdgeIndex(swprog::TexelEdges edges, int32_t i, int32_t n) {
  if (i >= 0 && i < n) return i;
  if (edges == swprog::TexelEdges::kMirror) {
    const int32_t period = 2 * n;
    const int32_t m = ((i % period) + period) % period;
    return m < n ? m : period - 1 - m;
  }
  return std::clamp(i, 0, n - 1);
}

bool MaskRowsServe(const swprog::LevelRows& rows);

// Below this a weight sum counts as empty.
constexpr float kEmpty = 1e-8f;

// Form bits (option bits within a kind).
constexpr uint32_t kFormEclipse = 1, kFormOptics = 2, kFormShaped = 4;
// Kinds: 0 background, 1 background with mask, 2 foreground, 3 foreground with mask, 4 composite.
enum Kind : uint32_t { kBackground = 0, kBackgroundMasked, kForeground, kForegroundMasked, kComposite };

// How much a signed blur factor blurs in this kind: the background kinds take the far side, the
// foreground kinds the near side, the composite both.
float BlurAmount(uint32_t kind, float f) {
  if (kind == kBackground || kind == kBackgroundMasked) return std::max(f, 0.0f);
  if (kind == kForeground || kind == kForegroundMasked) return std::max(-f, 0.0f);
  return std::fabs(f);
}

void SampleLevel0(const swprog::Env& env, uint32_t slot, const QuadCoords& coords, QuadFloat4& out) {
  const float level[swprog::kLanes] = {};
  env.resources.SampleLevel(slot, slot, coords, level, out);
}

// The bokeh image's weight of every tap: the user picture at the tap's image coordinates, or the
// optical profile's column `second` at the tap's row (1 - r: rim at the top). An image that is
// missing or black weights every tap alike, a plain disc. It depends on the draw's constants,
// variant and images only, so the device works it out once for a draw's quads.
//
// The wide tap loop (WideSumTaps) reads the weights two channels of four lanes at a time: `pair01`
// holds shape 0 in its lower four places and shape 1 in its upper four, `pair2t` shape 2 and the
// total, `pair2third` shape 2 and the total / 3 (the alpha weight of a tap nothing masks). The
// levels it reads are the draw's too; it runs only where `wide` says it may.
struct TapShapes {
  float shape[kMaxTaps][3];
  float total[kMaxTaps];      // shape[i][0] + shape[i][1] + shape[i][2]
  float vector[kMaxTaps][2];  // the tap's vector, copied from the constants so the tap loop reads it packed
  float pair01[kMaxTaps][8];
  float pair2t[kMaxTaps][8];
  float pair2third[kMaxTaps][8];
  // The float loop's weights of a tap, one lane's four channels: shape 0 to 2 and the total (masked
  // or optical forms, scaled by the lane's mask), or the total / 3 (nothing scales them).
  float channels[kMaxTaps][4];
  float channelsThird[kMaxTaps][4];
  // Where nothing masks the taps every lane's weight sum is the same: channelsThird summed in tap
  // order, the additions a lane's loop makes, so the row form need not repeat them per tap.
  float unmaskedWeight[4];
  // Names this run of the preparation among all runs in the process (never 0): a thread checks
  // the rows it keeps decoded (DecodedLevel) against the level's bytes once per run, as the draw's
  // textures are fixed for its duration but not from one draw to the next. 0 where the kernel
  // prepares for a single quad itself (a check per quad would cost more than it saves) and where
  // the decoded rows are switched off.
  uint64_t run;
  bool avx512;  // the float loop's AVX-512 form (the processor has it and it is not switched off)
  swprog::LevelRows source, mask;  // texture 0 (the source) and 1 (mask and stored factor) at level 0
  float reach[2];                  // the largest |vector[i][0]| and |vector[i][1]|
  bool wide;                       // the processor has AVX2 and the source's rows are laid out bilinear
  // Texture 1 reads the source's own level, bilinear, as texture 0 does (the composite pre-pass
  // binds the source as its mask): inside the level a tap's mask alpha is then its source
  // sample's alpha, and the tap loops take it from there instead of fetching it again.
  bool selfMask;
  // Columns (and rows) the row form lays out past each edge of the source as its sampler reads
  // them (0: none, the sampler's edges are not ones the row form knows), so that a quad whose taps
  // leave the level by less than that sums in rows like one inside. maskPads: the mask (of the
  // source's size, read at the nearest texel) is laid out past its edges alike.
  int32_t rowPad;
  bool maskPads;
};
static_assert(sizeof(TapShapes) <= swprog::kMaxPreparedBytes);

// Whether every byte offset of a level fits in 31 bits: the wide tap loop works texel offsets out
// four at a time in 32-bit lanes.
bool Offsets32(const swprog::LevelRows& rows) {
  return rows.rowPitch <= 0x7FFFFFFFu && rows.height <= 0x7FFFFFFFu / (rows.rowPitch + 8);
}

// The process's width (SwSimd.h), asked once per draw (the preparation keeps the answers).
bool HasAvx2() { return swsimd::Has(swsimd::Width::kAvx2); }
bool HasAvx512() { return swsimd::Has(swsimd::Width::kAvx512); }

void PrepareTapShapes(const swprog::Env& env, void* block) {
  TapShapes& t = *static_cast<TapShapes*>(block);
  const Constants c(env.resources);
  const uint32_t n = std::min(env.variant.taps, kMaxTaps);
  const bool shaped = (env.variant.options % 8 & kFormShaped) != 0;
  const float* offset0 = c.Get<Constant::afRGBA_Offset>(0);
  float shapeSum = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    const float* tap = c.Get<Constant::afUV_TexCoordOffsetP32>(i);
    t.vector[i][0] = tap[0];
    t.vector[i][1] = tap[1];
    QuadCoords coords{};
    for (int l = 0; l < swprog::kLanes; ++l) {
      coords.u[l] = shaped ? offset0[3] : tap[2];
      coords.v[l] = tap[3];
    }
    QuadFloat4 texel;
    SampleLevel0(env, shaped ? 3 : 2, coords, texel);
    t.shape[i][0] = std::max(texel.x[0], 0.0f);
    t.shape[i][1] = std::max(texel.y[0], 0.0f);
    t.shape[i][2] = std::max(texel.z[0], 0.0f);
    shapeSum += t.shape[i][0] + t.shape[i][1] + t.shape[i][2];
  }
  if (!(shapeSum > kEmpty)) {
    for (uint32_t i = 0; i < n; ++i) t.shape[i][0] = t.shape[i][1] = t.shape[i][2] = 1.0f;
  }
  for (uint32_t i = 0; i < n; ++i) t.total[i] = t.shape[i][0] + t.shape[i][1] + t.shape[i][2];
  for (uint32_t i = 0; i < n; ++i) {
    for (int ch = 0; ch < 3; ++ch) t.channels[i][ch] = t.channelsThird[i][ch] = t.shape[i][ch];
    t.channels[i][3] = t.total[i];
    t.channelsThird[i][3] = t.total[i] / 3.0f;
    for (int l = 0; l < swprog::kLanes; ++l) {
      t.pair01[i][l] = t.shape[i][0];
      t.pair01[i][l + 4] = t.shape[i][1];
      t.pair2t[i][l] = t.pair2third[i][l] = t.shape[i][2];
      t.pair2t[i][l + 4] = t.total[i];
      t.pair2third[i][l + 4] = t.total[i] / 3.0f;
    }
  }
  for (int ch = 0; ch < 4; ++ch) {
    float sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i) sum += t.channelsThird[i][ch];
    t.unmaskedWeight[ch] = sum;
  }
  t.reach[0] = t.reach[1] = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    t.reach[0] = std::max(t.reach[0], std::fabs(t.vector[i][0]));
    t.reach[1] = std::max(t.reach[1], std::fabs(t.vector[i][1]));
  }
  static std::atomic<uint64_t> runs{0};
  t.run = g_decodedRows.load(std::memory_order_relaxed) ? runs.fetch_add(1, std::memory_order_relaxed) + 1 : 0;
  t.avx512 = HasAvx512() && g_avx512.load(std::memory_order_relaxed);
  const bool source = env.resources.LevelRowsOf(0, 0, 0.0f, &t.source);
  env.resources.LevelRowsOf(1, 1, 0.0f, &t.mask);
  t.wide = HasAvx2() && source && t.source.rows == swprog::TexelRows::kUnorm8x4 && t.source.linear &&
           Offsets32(t.source);
  t.selfMask = t.wide && t.mask.data == t.source.data && t.mask.rowPitch == t.source.rowPitch &&
               t.mask.width == t.source.width && t.mask.height == t.source.height && t.mask.rows == t.source.rows &&
               t.mask.linear;
  // The self-masked kinds read a tap's mask from the source's sample, which past the edges is the
  // source's addressing: the mask's sampler must address alike there.
  const bool edges = t.source.edges != swprog::TexelEdges::kOther;
  t.rowPad = t.wide && t.avx512 && edges && (!t.selfMask || t.mask.edges == t.source.edges) &&
                     g_rowEdges.load(std::memory_order_relaxed)
                 ? kRowPad
                 : 0;
  t.maskPads = t.rowPad != 0 && !t.selfMask && MaskRowsServe(t.mask) && t.mask.edges == swprog::TexelEdges::kClamp &&
               t.mask.width == t.source.width && t.mask.height == t.source.height;
}

using swprog::Lane4;

// BlurAmount over four lanes, with the same operations per lane (std::max keeps a -0 and a NaN
// as they are; the absolute value clears the sign bit).
Lane4 BlurAmount4(uint32_t kind, Lane4 f) {
  const Lane4 zero = {};
  if (kind == kBackground || kind == kBackgroundMasked) return f < zero ? zero : f;
  if (kind == kForeground || kind == kForegroundMasked) {
    const Lane4 g = -f;
    return g < zero ? zero : g;
  }
  using Bits = uint32_t __attribute__((vector_size(16), aligned(4)));
  return reinterpret_cast<Lane4>(reinterpret_cast<Bits>(f) & 0x7FFFFFFFu);
}

// Held between 0 and 1 over four lanes, with std::clamp's comparisons (a NaN stays NaN).
Lane4 Saturate4(Lane4 v) {
  const Lane4 zero = {}, one = zero + 1.0f;
  return v < zero ? zero : (one < v ? one : v);
}

// What the tap loop reads of a quad, and its sums: sum[ch] and weight[ch] four lanes each, and
// the source at the pixel itself.
struct TapSumsArgs {
  uint32_t n;
  uint32_t kind;
  const float* ramp;
  const TapShapes* shapes;
  const QuadCoords& origin;
  const float (&radius)[swprog::kLanes];
  const float (&shift)[swprog::kLanes][2];
};
struct TapSums {
  float sum[4][swprog::kLanes];
  float weight[4][swprog::kLanes];
  QuadFloat4 centre;
};

// The taps in batches: each batch's source texels (and mask texels) come from one sampling call
// per texture at level 0, then each lane sums its taps in order, every product and sum rounded
// as the lane-at-a-time loop rounded them. The pixel's own source sample rides in the first
// source batch (place 0), so it costs no call of its own.
template <bool kMasked, bool kOptics>
void SumTaps(const swprog::Env& env, const TapSumsArgs& a, TapSums& out) {
  constexpr uint32_t kBatch = 32;
  const Lane4 u = swprog::LoadLane4(a.origin.u), v = swprog::LoadLane4(a.origin.v);
  const Lane4 radius = swprog::LoadLane4(a.radius);
  Lane4 shiftX = {}, shiftY = {};
  if (kOptics) {
    for (int l = 0; l < swprog::kLanes; ++l) shiftX[l] = a.shift[l][0], shiftY[l] = a.shift[l][1];
  }
  const Lane4 limit = radius * radius * 1.0001f;
  const Lane4 zero = {}, one = zero + 1.0f;
  Lane4 sum[4] = {}, weight[4] = {};
  // coords[0] and texels[0] are the pixel's own place in the first batch; taps start at 1.
  QuadCoords coords[kBatch + 1];
  QuadFloat4 texels[kBatch + 1], masks[kMasked ? kBatch : 1];
  coords[0] = a.origin;
  for (uint32_t k = 1; k <= kBatch; ++k) std::memset(coords[k].w, 0, sizeof(coords[k].w));
  for (uint32_t first = 0; first < a.n || first == 0; first += kBatch) {
    const uint32_t count = std::min(kBatch, a.n - first);
    for (uint32_t k = 0; k < count; ++k) {
      const float* tap = a.shapes->vector[first + k];
      swprog::StoreLane4(coords[k + 1].u, u + tap[0] * radius);
      swprog::StoreLane4(coords[k + 1].v, v + tap[1] * radius);
    }
    if (first == 0) {
      env.resources.SampleLevelQuads(0, 0, coords, count + 1, 0.0f, texels);
      out.centre = texels[0];
    } else {
      env.resources.SampleLevelQuads(0, 0, coords + 1, count, 0.0f, texels + 1);
    }
    // The ramp is 1 at its start and 0 at its end; the mask keeps taps past its end. The batch's
    // mask weights first, so the kind is looked at once per batch.
    Lane4 maskWeight[kMasked ? kBatch : 1];
    if (kMasked && count > 0) {
      env.resources.SampleLevelQuads(1, 1, coords + 1, count, 0.0f, masks);
      const auto weigh = [&](auto amount) {
        for (uint32_t k = 0; k < count; ++k) {
          maskWeight[k] = one - Saturate4(a.ramp[0] * amount(swprog::LoadLane4(masks[k].w)) + a.ramp[1]);
        }
      };
      if (a.kind == kBackground || a.kind == kBackgroundMasked) {
        weigh([](Lane4 f) { return BlurAmount4(kBackground, f); });
      } else if (a.kind == kForeground || a.kind == kForegroundMasked) {
        weigh([](Lane4 f) { return BlurAmount4(kForeground, f); });
      } else {
        weigh([](Lane4 f) { return BlurAmount4(kComposite, f); });
      }
    }
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t i = first + k;
      const QuadFloat4& texel = texels[k + 1];
      Lane4 m = one;
      if (kMasked) m = maskWeight[k];
      if (kOptics) {
        const float* tap = a.shapes->vector[i];
        const Lane4 dx = tap[0] * radius + shiftX, dy = tap[1] * radius + shiftY;
        m = dx * dx + dy * dy > limit ? zero : m;
      }
      const float* shape = a.shapes->shape[i];
      const Lane4 w[4] = {shape[0] * m, shape[1] * m, shape[2] * m, a.shapes->total[i] * m / 3.0f};
      sum[0] += w[0] * swprog::LoadLane4(texel.x);
      sum[1] += w[1] * swprog::LoadLane4(texel.y);
      sum[2] += w[2] * swprog::LoadLane4(texel.z);
      sum[3] += w[3] * swprog::LoadLane4(texel.w);
      for (int ch = 0; ch < 4; ++ch) weight[ch] += w[ch];
    }
  }
  for (int ch = 0; ch < 4; ++ch) {
    swprog::StoreLane4(out.sum[ch], sum[ch]);
    swprog::StoreLane4(out.weight[ch], weight[ch]);
  }
}

// The wide tap loop: each tap's source texels read from the level's rows where the tap sums them
// (no coordinates handed to the device, no samples read back), two channels of four lanes per
// register. Every step is the operation the level batch and SumTaps do per lane, in their order,
// without fused multiply-adds, so the sums are their bits. A quad whose footprint leaves a level
// (the source's mirrored edges) takes that one tap through the level batch.

// The level's rows as the reads below use them.
struct WideLevel {
  const uint8_t* data;
  size_t pitch;
  float width, height;
};

WideLevel WideLevelOf(const swprog::LevelRows& rows) {
  return {rows.data, rows.rowPitch, static_cast<float>(rows.width), static_cast<float>(rows.height)};
}

// The footprints' first texels of a quad, (bx, by) in every lane (inside the level, so never
// negative).
__attribute__((target("avx2"), always_inline)) inline void TexelAddresses(const WideLevel& level, __m128 bx,
                                                                         __m128 by, const uint8_t* at[4]) {
  const __m128i offsets =
      _mm_add_epi32(_mm_mullo_epi32(_mm_cvttps_epi32(by), _mm_set1_epi32(static_cast<int32_t>(level.pitch))),
                    _mm_slli_epi32(_mm_cvttps_epi32(bx), 2));
  at[0] = level.data + static_cast<uint32_t>(_mm_cvtsi128_si32(offsets));
  at[1] = level.data + static_cast<uint32_t>(_mm_extract_epi32(offsets, 1));
  at[2] = level.data + static_cast<uint32_t>(_mm_extract_epi32(offsets, 2));
  at[3] = level.data + static_cast<uint32_t>(_mm_extract_epi32(offsets, 3));
}

inline uint32_t Word32At(const uint8_t* at) {
  uint32_t w;
  std::memcpy(&w, at, sizeof(w));
  return w;
}
inline uint64_t Word64At(const uint8_t* at) {
  uint64_t w;
  std::memcpy(&w, at, sizeof(w));
  return w;
}

// Four lanes' RGBA8 words as floats by channel: red and green of lanes 0-3 in `rg`, blue and alpha
// in `ba`, each byte times 1 / 255.
__attribute__((target("avx2"), always_inline)) inline void ByChannel(__m128i words, __m256& rg, __m256& ba) {
  const __m128i grouped = _mm_shuffle_epi8(words, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
  const __m256 scale = _mm256_set1_ps(1.0f / 255.0f);
  rg = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(grouped)), scale);
  ba = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_unpackhi_epi64(grouped, grouped))), scale);
}

// Each lane's footprint row at `at` (plus `offset` bytes): the lanes' left texels and right texels.
__attribute__((target("avx2"), always_inline)) inline void RowPairs(const uint8_t* const at[4], size_t offset,
                                                                   __m128i& left, __m128i& right) {
  const __m128 p01 = _mm_castsi128_ps(_mm_set_epi64x(static_cast<int64_t>(Word64At(at[1] + offset)),
                                                     static_cast<int64_t>(Word64At(at[0] + offset))));
  const __m128 p23 = _mm_castsi128_ps(_mm_set_epi64x(static_cast<int64_t>(Word64At(at[3] + offset)),
                                                     static_cast<int64_t>(Word64At(at[2] + offset))));
  left = _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)));
  right = _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)));
}

// A quad's bilinear samples from the rows; false, with nothing written, when a footprint leaves the
// level (a NaN never lies inside).
__attribute__((target("avx2"), always_inline)) inline bool LinearQuad(const WideLevel& level, __m128 u, __m128 v,
                                                                     __m256& rg, __m256& ba) {
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 x = _mm_sub_ps(_mm_mul_ps(u, _mm_set1_ps(level.width)), half);
  const __m128 y = _mm_sub_ps(_mm_mul_ps(v, _mm_set1_ps(level.height)), half);
  const __m128 bx = _mm_round_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m128 by = _mm_round_ps(y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m128 zero = _mm_setzero_ps();
  const __m128 inside =
      _mm_and_ps(_mm_and_ps(_mm_cmp_ps(bx, zero, _CMP_GE_OQ), _mm_cmp_ps(bx, _mm_set1_ps(level.width - 1.0f), _CMP_LT_OQ)),
                 _mm_and_ps(_mm_cmp_ps(by, zero, _CMP_GE_OQ), _mm_cmp_ps(by, _mm_set1_ps(level.height - 1.0f), _CMP_LT_OQ)));
  if (_mm_movemask_ps(inside) != 0xF) return false;
  const uint8_t* at[4];
  TexelAddresses(level, bx, by, at);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 fx = _mm_sub_ps(x, bx), fy = _mm_sub_ps(y, by);
  const __m128 gx = _mm_sub_ps(one, fx), gy = _mm_sub_ps(one, fy);
  const __m128 w00 = _mm_mul_ps(gx, gy), w10 = _mm_mul_ps(fx, gy), w01 = _mm_mul_ps(gx, fy), w11 = _mm_mul_ps(fx, fy);
  const __m256 w00x2 = _mm256_set_m128(w00, w00), w10x2 = _mm256_set_m128(w10, w10);
  const __m256 w01x2 = _mm256_set_m128(w01, w01), w11x2 = _mm256_set_m128(w11, w11);
  __m128i left, right;
  __m256 lrg, lba, rrg, rba;
  RowPairs(at, 0, left, right);
  ByChannel(left, lrg, lba);
  ByChannel(right, rrg, rba);
  rg = _mm256_add_ps(_mm256_mul_ps(w00x2, lrg), _mm256_mul_ps(w10x2, rrg));
  ba = _mm256_add_ps(_mm256_mul_ps(w00x2, lba), _mm256_mul_ps(w10x2, rba));
  RowPairs(at, level.pitch, left, right);
  ByChannel(left, lrg, lba);
  ByChannel(right, rrg, rba);
  rg = _mm256_add_ps(_mm256_add_ps(rg, _mm256_mul_ps(w01x2, lrg)), _mm256_mul_ps(w11x2, rrg));
  ba = _mm256_add_ps(_mm256_add_ps(ba, _mm256_mul_ps(w01x2, lba)), _mm256_mul_ps(w11x2, rba));
  return true;
}

// A quad's nearest-texel alpha from the rows; false, with nothing written, when a lane leaves the
// level.
__attribute__((target("avx2"), always_inline)) inline bool PointAlpha(const WideLevel& level, __m128 u, __m128 v,
                                                                     __m128& alpha) {
  const __m128 x = _mm_mul_ps(u, _mm_set1_ps(level.width));
  const __m128 y = _mm_mul_ps(v, _mm_set1_ps(level.height));
  const __m128 bx = _mm_round_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m128 by = _mm_round_ps(y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m128 zero = _mm_setzero_ps();
  const __m128 inside =
      _mm_and_ps(_mm_and_ps(_mm_cmp_ps(bx, zero, _CMP_GE_OQ), _mm_cmp_ps(bx, _mm_set1_ps(level.width), _CMP_LT_OQ)),
                 _mm_and_ps(_mm_cmp_ps(by, zero, _CMP_GE_OQ), _mm_cmp_ps(by, _mm_set1_ps(level.height), _CMP_LT_OQ)));
  if (_mm_movemask_ps(inside) != 0xF) return false;
  const uint8_t* at[4];
  TexelAddresses(level, bx, by, at);
  const __m128i words = _mm_setr_epi32(static_cast<int32_t>(Word32At(at[0])), static_cast<int32_t>(Word32At(at[1])),
                                       static_cast<int32_t>(Word32At(at[2])), static_cast<int32_t>(Word32At(at[3])));
  alpha = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(words, 24)), _mm_set1_ps(1.0f / 255.0f));
  return true;
}

// The mask (and the stored factor) come from the rows where they are laid out for the nearest texel.
bool MaskRowsServe(const swprog::LevelRows& rows) {
  return rows.rows == swprog::TexelRows::kUnorm8x4 && !rows.linear && Offsets32(rows);
}

// One quad through the level batch, for a tap whose footprint leaves the rows.
__attribute__((target("avx2"))) void BatchQuad(const swprog::Env& env, uint32_t texture, __m128 u, __m128 v,
                                               swprog::QuadFloat4& out) {
  QuadCoords coords;
  _mm_storeu_ps(coords.u, u);
  _mm_storeu_ps(coords.v, v);
  std::memset(coords.w, 0, sizeof(coords.w));
  env.resources.SampleLevelQuads(texture, texture, &coords, 1, 0.0f, &out);
}

// True where the rows served the quad, false where the level batch did (the source's sampler then
// decides what lies past the level).
__attribute__((target("avx2"), always_inline)) inline bool SourceQuad(const swprog::Env& env, const WideLevel& level,
                                                                     __m128 u, __m128 v, __m256& rg, __m256& ba) {
  if (LinearQuad(level, u, v, rg, ba)) return true;
  swprog::QuadFloat4 texel;
  BatchQuad(env, 0, u, v, texel);
  rg = _mm256_set_m128(_mm_loadu_ps(texel.y), _mm_loadu_ps(texel.x));
  ba = _mm256_set_m128(_mm_loadu_ps(texel.w), _mm_loadu_ps(texel.z));
  return false;
}

// The mask's (or stored factor's) alpha: from the rows where they are laid out for the nearest
// texel and the quad lies inside them, else through the level batch.
__attribute__((target("avx2"), always_inline)) inline __m128 MaskAlpha(const swprog::Env& env, const WideLevel* level,
                                                                      __m128 u, __m128 v) {
  __m128 alpha;
  if (level != nullptr && PointAlpha(*level, u, v, alpha)) return alpha;
  swprog::QuadFloat4 texel;
  BatchQuad(env, 1, u, v, texel);
  return _mm_loadu_ps(texel.w);
}

// kSelf: the mask is the source's own level (TapShapes::selfMask).
template <bool kMasked, bool kOptics, uint32_t kAmountKind, bool kSelf = false>
__attribute__((target("avx2"))) void WideSumTaps(const swprog::Env& env, const TapSumsArgs& a, TapSums& out) {
  const TapShapes& shapes = *a.shapes;
  const WideLevel source = WideLevelOf(shapes.source);
  const WideLevel maskRows = WideLevelOf(shapes.mask);
  const WideLevel* mask =
      MaskRowsServe(shapes.mask) ? &maskRows : nullptr;
  const Lane4 u = swprog::LoadLane4(a.origin.u), v = swprog::LoadLane4(a.origin.v);
  const Lane4 radius = swprog::LoadLane4(a.radius);
  Lane4 shiftX = {}, shiftY = {};
  if (kOptics) {
    for (int l = 0; l < swprog::kLanes; ++l) shiftX[l] = a.shift[l][0], shiftY[l] = a.shift[l][1];
  }
  const Lane4 limit = radius * radius * 1.0001f;
  const Lane4 zero = {}, one = zero + 1.0f;
  const __m256 divisor = _mm256_setr_ps(1.0f, 1.0f, 1.0f, 1.0f, 3.0f, 3.0f, 3.0f, 3.0f);
  {
    __m256 rg, ba;
    SourceQuad(env, source, __m128(u), __m128(v), rg, ba);
    _mm_storeu_ps(out.centre.x, _mm256_castps256_ps128(rg));
    _mm_storeu_ps(out.centre.y, _mm256_extractf128_ps(rg, 1));
    _mm_storeu_ps(out.centre.z, _mm256_castps256_ps128(ba));
    _mm_storeu_ps(out.centre.w, _mm256_extractf128_ps(ba, 1));
  }
  __m256 sumRG = _mm256_setzero_ps(), sumBA = _mm256_setzero_ps();
  __m256 weightRG = _mm256_setzero_ps(), weightBA = _mm256_setzero_ps();
  for (uint32_t i = 0; i < a.n; ++i) {
    const float* tap = shapes.vector[i];
    const Lane4 tu = u + tap[0] * radius, tv = v + tap[1] * radius;
    __m256 rg, ba;
    [[maybe_unused]] const bool rows = SourceQuad(env, source, __m128(tu), __m128(tv), rg, ba);
    __m256 wRG, wBA;
    if (!kMasked && !kOptics) {
      wRG = _mm256_loadu_ps(shapes.pair01[i]);
      wBA = _mm256_loadu_ps(shapes.pair2third[i]);
    } else {
      Lane4 m = one;
      if (kMasked) {
        // The ramp is 1 at its start and 0 at its end; the mask keeps taps past its end.
        const Lane4 alpha = kSelf && rows ? Lane4(_mm256_extractf128_ps(ba, 1))
                                          : Lane4(MaskAlpha(env, kSelf ? nullptr : mask, __m128(tu), __m128(tv)));
        m = one - Saturate4(a.ramp[0] * BlurAmount4(kAmountKind, alpha) + a.ramp[1]);
      }
      if (kOptics) {
        const Lane4 dx = tap[0] * radius + shiftX, dy = tap[1] * radius + shiftY;
        m = dx * dx + dy * dy > limit ? zero : m;
      }
      const __m256 mm = _mm256_set_m128(__m128(m), __m128(m));
      wRG = _mm256_mul_ps(_mm256_loadu_ps(shapes.pair01[i]), mm);
      wBA = _mm256_div_ps(_mm256_mul_ps(_mm256_loadu_ps(shapes.pair2t[i]), mm), divisor);
    }
    sumRG = _mm256_add_ps(sumRG, _mm256_mul_ps(wRG, rg));
    sumBA = _mm256_add_ps(sumBA, _mm256_mul_ps(wBA, ba));
    weightRG = _mm256_add_ps(weightRG, wRG);
    weightBA = _mm256_add_ps(weightBA, wBA);
  }
  _mm_storeu_ps(out.sum[0], _mm256_castps256_ps128(sumRG));
  _mm_storeu_ps(out.sum[1], _mm256_extractf128_ps(sumRG, 1));
  _mm_storeu_ps(out.sum[2], _mm256_castps256_ps128(sumBA));
  _mm_storeu_ps(out.sum[3], _mm256_extractf128_ps(sumBA, 1));
  _mm_storeu_ps(out.weight[0], _mm256_castps256_ps128(weightRG));
  _mm_storeu_ps(out.weight[1], _mm256_extractf128_ps(weightRG, 1));
  _mm_storeu_ps(out.weight[2], _mm256_castps256_ps128(weightBA));
  _mm_storeu_ps(out.weight[3], _mm256_extractf128_ps(weightBA, 1));
}

// The stored blur factor's alpha at the pixels (texture 1, as the level batch reads it).
__attribute__((target("avx2"))) void StoredAlpha(const swprog::Env& env, const TapShapes& shapes,
                                                 const QuadCoords& origin, float (&alpha)[swprog::kLanes]) {
  const WideLevel rows = WideLevelOf(shapes.mask);
  __m256 rg, ba;
  if (shapes.selfMask && LinearQuad(rows, _mm_loadu_ps(origin.u), _mm_loadu_ps(origin.v), rg, ba)) {
    _mm_storeu_ps(alpha, _mm256_extractf128_ps(ba, 1));
    return;
  }
  const WideLevel* level =
      MaskRowsServe(shapes.mask) ? &rows : nullptr;
  _mm_storeu_ps(alpha, MaskAlpha(env, level, _mm_loadu_ps(origin.u), _mm_loadu_ps(origin.v)));
}

// Whether every tap of the quad lies inside the source's rows (and, for the masked kinds, the
// mask's, laid out for the nearest texel) with a texel to spare, so that the wide loop reads them
// all itself; near the edges the batch serves the quad
// in calls of many taps instead of one call per tap that leaves the rows. A tap is u + t x r
// with |t| at most the prepared reach, so it lies between u - reach x |r| and u + reach x |r|,
// rounded alike; a NaN anywhere fails the comparisons.
bool TapsInside(const TapShapes& t, const QuadCoords& origin, const float (&radius)[swprog::kLanes], bool masked) {
  const Lane4 u = swprog::LoadLane4(origin.u), v = swprog::LoadLane4(origin.v);
  const Lane4 r = swprog::LoadLane4(radius);
  const Lane4 zero = {};
  const Lane4 size = r < zero ? -r : r;
  const Lane4 du = t.reach[0] * size, dv = t.reach[1] * size;
  const Lane4 loU = u - du, hiU = u + du, loV = v - dv, hiV = v + dv;
  const auto within = [&](const swprog::LevelRows& rows, float spare) {
    const float w = static_cast<float>(rows.width), h = static_cast<float>(rows.height);
    const auto ok = (loU * w >= 1.0f) & (hiU * w <= w - spare) & (loV * h >= 1.0f) & (hiV * h <= h - spare);
    return ok[0] != 0 && ok[1] != 0 && ok[2] != 0 && ok[3] != 0;
  };
  return within(t.source, 2.0f) && (!masked || t.selfMask || (MaskRowsServe(t.mask) && within(t.mask, 1.0f)));
}

// The wide loop for the kind's mask weights and the form's optics.
void WideSums(const swprog::Env& env, bool masked, bool optics, const TapSumsArgs& a, TapSums& out) {
  if (masked && a.shapes->selfMask) {
    // The self-masked kinds: the composite (the pre-pass) first.
    if (a.kind == kComposite) {
      optics ? WideSumTaps<true, true, kComposite, true>(env, a, out)
             : WideSumTaps<true, false, kComposite, true>(env, a, out);
    } else if (a.kind == kBackgroundMasked) {
      optics ? WideSumTaps<true, true, kBackground, true>(env, a, out)
             : WideSumTaps<true, false, kBackground, true>(env, a, out);
    } else {
      optics ? WideSumTaps<true, true, kForeground, true>(env, a, out)
             : WideSumTaps<true, false, kForeground, true>(env, a, out);
    }
  } else if (!masked) {
    optics ? WideSumTaps<false, true, kBackground>(env, a, out) : WideSumTaps<false, false, kBackground>(env, a, out);
  } else if (a.kind == kBackground || a.kind == kBackgroundMasked) {
    optics ? WideSumTaps<true, true, kBackground>(env, a, out) : WideSumTaps<true, false, kBackground>(env, a, out);
  } else if (a.kind == kForeground || a.kind == kForegroundMasked) {
    optics ? WideSumTaps<true, true, kForeground>(env, a, out) : WideSumTaps<true, false, kForeground>(env, a, out);
  } else {
    optics ? WideSumTaps<true, true, kComposite>(env, a, out) : WideSumTaps<true, false, kComposite>(env, a, out);
  }
}

// The float loop: a thread decodes the rows of the source (and the mask's tap weights) it needs
// once per run of the preparation, and each tap then reads floats where the wide loop converted
// 32 bytes a tap and quad, repeated for every tap that touches a texel (each texel about four
// times per tap). A lane's bilinear sample is its four channels in one half of a register, two
// lanes a register: the same products and sums per channel and lane, in the same order, as the
// wide loop's and the level batch's, so the bits do not change.

// A band of a level's rows decoded, as the quads come to need them, on one thread: row r sits in
// slot r mod the band's slots (a power of two), and the row in slot 0 also in one slot past the
// last, so that a bilinear footprint's two rows are always a pitch apart. A row decoded in an
// earlier run (TapShapes::run: a share of a draw, or an earlier draw) is kept with a copy of the
// bytes it came from; the first time a run needs it, the row's bytes are compared with that copy
// and the row decoded again only where they differ. So the rows a thread's shares have in common
// are decoded once, while a texture written between two draws (even in place) is never read
// stale. The band bounds a thread's memory (about 4.6 MB for the source and mask at 1280 texels a
// row, and 3.3 MB more where the row form's layout of the source is kept besides); a quad whose
// taps span more rows than it holds is left to the wide loop.
struct DecodedLevel {
  static constexpr uint32_t kMaxSlots = 128;
  static constexpr int32_t kNoRow = INT32_MIN;

  std::unique_ptr<float[]> data;        // slots + 1 rows of rowFloats
  std::unique_ptr<uint8_t[]> bytes;     // each slot's source bytes
  std::unique_ptr<int32_t[]> rowOf;     // per slot: the row it holds (kNoRow none; rows past the top are negative)
  std::unique_ptr<uint64_t[]> checked;  // per slot: the run that last found it good (0 none)
  size_t floatsCapacity = 0, bytesCapacity = 0, slotsCapacity = 0;
  uint64_t run = 0;
  size_t rowFloats = 0, rowBytes = 0;
  uint32_t height = 0, slots = 0;
  // What the decoding depends on besides the bytes (the mask's ramp and blur amount).
  uint64_t key = 0;
  uint32_t keyKind = 0;
  // Rows [knownFirst, knownLast] are all good for `run`: most quads ask for rows inside it.
  int knownFirst = 0, knownLast = -1;

  // Ready for `rows` rows of `floatsPerRow` floats from `bytesPerRow` bytes each in run `forRun`;
  // false where memory runs out (workers must not throw: the wide loop then serves the quad).
  bool Bind(uint64_t forRun, size_t floatsPerRow, size_t bytesPerRow, uint32_t rows, uint64_t decodeKey,
            uint32_t decodeKind) {
    if (forRun == run) return true;
    run = 0;
    knownFirst = 0;
    knownLast = -1;
    if (floatsPerRow != rowFloats || bytesPerRow != rowBytes || rows != height || decodeKey != key ||
        decodeKind != keyKind) {
      rowFloats = rowBytes = 0;
      height = slots = 0;
      uint32_t band = 1;
      while (band < rows && band < kMaxSlots) band *= 2;
      if (!Reserve(floatsPerRow * (band + 1), bytesPerRow * band, band)) return false;
      std::fill(rowOf.get(), rowOf.get() + band, kNoRow);
      rowFloats = floatsPerRow;
      rowBytes = bytesPerRow;
      height = rows;
      slots = band;
      key = decodeKey;
      keyKind = decodeKind;
    }
    run = forRun;
    return true;
  }

  bool Reserve(size_t floats, size_t byteCount, uint32_t band) {
    if (floats > floatsCapacity) {
      data.reset(new (std::nothrow) float[floats]);
      floatsCapacity = data != nullptr ? floats : 0;
    }
    if (byteCount > bytesCapacity) {
      bytes.reset(new (std::nothrow) uint8_t[byteCount]);
      bytesCapacity = bytes != nullptr ? byteCount : 0;
    }
    if (band > slotsCapacity) {
      rowOf.reset(new (std::nothrow) int32_t[band]);
      checked.reset(new (std::nothrow) uint64_t[band]());
      slotsCapacity = rowOf != nullptr && checked != nullptr ? band : 0;
    }
    return data != nullptr && bytes != nullptr && rowOf != nullptr && checked != nullptr &&
           floats <= floatsCapacity && byteCount <= bytesCapacity && band <= slotsCapacity;
  }

  // Rows first to last good for the run (`source` is the level's row 0, `pitch` its row pitch);
  // false, with the band as it was for the rows it holds, where they are more than it holds.
  template <typename DecodeRow>
  bool Ensure(int first, int last, const uint8_t* source, size_t pitch, DecodeRow decodeRow) {
    return Ensure(first, last, source, pitch, decodeRow, [](int r) { return r; });
  }

  // The same where rows past the level's edges are laid out too: row r (which may be negative or
  // past the last) comes from the level's row levelRow(r), and decodeRow is handed r itself.
  template <typename DecodeRow, typename LevelRow>
  bool Ensure(int first, int last, const uint8_t* source, size_t pitch, DecodeRow decodeRow, LevelRow levelRow) {
    if (first >= knownFirst && last <= knownLast) return true;
    if (last - first >= static_cast<int>(slots)) return false;
    const uint32_t mask = slots - 1;
    for (int r = first; r <= last; ++r) {
      const uint32_t slot = static_cast<uint32_t>(r) & mask;
      if (checked[slot] == run && rowOf[slot] == r) continue;
      const uint8_t* in = source + static_cast<size_t>(levelRow(r)) * pitch;
      uint8_t* copy = bytes.get() + static_cast<size_t>(slot) * rowBytes;
      if (rowOf[slot] != r || std::memcmp(in, copy, rowBytes) != 0) {
        float* row = data.get() + static_cast<size_t>(slot) * rowFloats;
        decodeRow(static_cast<uint32_t>(r), row);
        if (slot == 0) std::memcpy(row + static_cast<size_t>(slots) * rowFloats, row, rowFloats * sizeof(float));
        std::memcpy(copy, in, rowBytes);
        rowOf[slot] = r;
      }
      checked[slot] = run;
    }
    // Rows of a span no longer than the band never share a slot, so none of the known rows was
    // replaced where the two spans together fit in it.
    const int lo = std::min(knownFirst, first), hi = std::max(knownLast, last);
    if (last + 1 >= knownFirst && first <= knownLast + 1 && hi - lo < static_cast<int>(slots)) {
      knownFirst = lo;
      knownLast = hi;
    } else {
      knownFirst = first;
      knownLast = last;
    }
    return true;
  }
};

struct DecodedLevels {
  DecodedLevel source;  // texture 0's texels, four floats each
  DecodedLevel mask;    // texture 1's tap weight, one float a texel
  DecodedLevel planar;  // texture 0's texels for the row form, a row's reds, then greens, blues, alphas
  DecodedLevel rowMask;  // texture 1's tap weight for the row form (with its columns past the edges)
};

DecodedLevels& ThreadLevels() {
  thread_local DecodedLevels levels;
  return levels;
}

// A decoded level as the float loop reads it.
struct FloatLevel {
  const float* data;
  uint32_t pitch;     // bytes from a slot to the next
  uint32_t rowMask;   // a row's slot: the row and this
  float width, height;
};

// Whether every byte offset of a decoded band of `bytesPerTexel` fits in 31 bits.
bool FloatOffsets32(const swprog::LevelRows& rows, uint32_t bytesPerTexel) {
  return static_cast<uint64_t>(rows.width) * (DecodedLevel::kMaxSlots + 1) * bytesPerTexel <= 0x7FFFFFFFu;
}

// The rows the quad's taps may read: by the prepared reach, every tap's v lies between the lanes'
// v -/+ reach x |radius| (rounding keeps the order), so its footprint's rows lie between those
// bounds' rows (a row more below for the bilinear footprint; a row of margin each side).
void TapRows(const TapShapes& t, const QuadCoords& origin, const float (&radius)[swprog::kLanes], uint32_t height,
             bool linear, int& first, int& last) {
  const Lane4 v = swprog::LoadLane4(origin.v), r = swprog::LoadLane4(radius);
  const Lane4 zero = {};
  const Lane4 dv = t.reach[1] * (r < zero ? -r : r);
  const Lane4 lo = v - dv, hi = v + dv;
  const float low = std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
  const float high = std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]));
  const float h = static_cast<float>(height), shift = linear ? 0.5f : 0.0f;
  first = std::max(static_cast<int>(std::floor(low * h - shift)) - 1, 0);
  last = std::min(static_cast<int>(std::floor(high * h - shift)) + 2, static_cast<int>(height) - 1);
}

// A source row as floats: every byte times 1 / 255, as the wide loop converts them (eight bytes a
// step, the rest one at a time; the same product either way).
__attribute__((target("avx2"))) void DecodeSourceRow(const swprog::LevelRows& rows, uint32_t y, float* out) {
  const uint8_t* in = rows.data + static_cast<size_t>(y) * rows.rowPitch;
  const size_t count = static_cast<size_t>(rows.width) * 4;
  const __m256 scale = _mm256_set1_ps(1.0f / 255.0f);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
    _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)), scale));
  }
  for (; i < count; ++i) out[i] = static_cast<float>(in[i]) * (1.0f / 255.0f);
}

// A mask row as the tap weight its nearest-texel alpha gives: the wide loop's arithmetic on the
// alpha, four texels at a time.
void DecodeMaskRow(const swprog::LevelRows& rows, uint32_t kind, const float* ramp, uint32_t y, float* out) {
  const uint8_t* in = rows.data + static_cast<size_t>(y) * rows.rowPitch;
  const Lane4 zero = {}, one = zero + 1.0f;
  for (uint32_t x = 0; x < rows.width; x += 4) {
    Lane4 alpha = zero;
    const uint32_t count = std::min(4u, rows.width - x);
    for (uint32_t k = 0; k < count; ++k) alpha[k] = static_cast<float>(in[(x + k) * 4 + 3]) * (1.0f / 255.0f);
    const Lane4 m = one - Saturate4(ramp[0] * BlurAmount4(kind, alpha) + ramp[1]);
    for (uint32_t k = 0; k < count; ++k) out[x + k] = m[k];
  }
}

// DecodeMaskRow sixteen texels at a time where the processor has AVX-512 (defined with the row
// form's lane helpers): the same operations per texel, so the same weights.
void DecodeMaskRow512(const swprog::LevelRows& rows, uint32_t kind, const float* ramp, uint32_t y, float* out);

// A mask row in the form the draw's loops take.
void DecodeMaskRowFor(const TapShapes& t, uint32_t kind, const float* ramp, uint32_t y, float* out) {
  if (t.avx512) {
    DecodeMaskRow512(t.mask, kind, ramp, y, out);
  } else {
    DecodeMaskRow(t.mask, kind, ramp, y, out);
  }
}

// Four lanes' channels (x, y, z, w registers) as two lanes a register, and back.
__attribute__((target("avx2"), always_inline)) inline void ToLanePairs(__m128 x, __m128 y, __m128 z, __m128 w,
                                                                      __m256& p01, __m256& p23) {
  _MM_TRANSPOSE4_PS(x, y, z, w);
  p01 = _mm256_set_m128(y, x);
  p23 = _mm256_set_m128(w, z);
}
__attribute__((target("avx2"), always_inline)) inline void ToChannels(__m256 p01, __m256 p23, float (&x)[4],
                                                                     float (&y)[4], float (&z)[4], float (&w)[4]) {
  __m128 l0 = _mm256_castps256_ps128(p01), l1 = _mm256_extractf128_ps(p01, 1);
  __m128 l2 = _mm256_castps256_ps128(p23), l3 = _mm256_extractf128_ps(p23, 1);
  _MM_TRANSPOSE4_PS(l0, l1, l2, l3);
  _mm_storeu_ps(x, l0);
  _mm_storeu_ps(y, l1);
  _mm_storeu_ps(z, l2);
  _mm_storeu_ps(w, l3);
}

__attribute__((target("avx2"), always_inline)) inline __m256 Load2x128(const uint8_t* low, const uint8_t* high) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(reinterpret_cast<const float*>(low))),
                              _mm_loadu_ps(reinterpret_cast<const float*>(high)), 1);
}

// Two lanes' bilinear samples from their footprints at `a` and `b`: the weights (four lanes, twice)
// spread to each lane's channels, the sum in LinearQuad's order.
__attribute__((target("avx2"), always_inline)) inline __m256 LanePairSample(const uint8_t* a, const uint8_t* b,
                                                                           size_t pitch, __m256 w00, __m256 w10,
                                                                           __m256 w01, __m256 w11, __m256i lanes) {
  const __m256 s = _mm256_add_ps(_mm256_mul_ps(_mm256_permutevar_ps(w00, lanes), Load2x128(a, b)),
                                 _mm256_mul_ps(_mm256_permutevar_ps(w10, lanes), Load2x128(a + 16, b + 16)));
  return _mm256_add_ps(
      _mm256_add_ps(s, _mm256_mul_ps(_mm256_permutevar_ps(w01, lanes), Load2x128(a + pitch, b + pitch))),
      _mm256_mul_ps(_mm256_permutevar_ps(w11, lanes), Load2x128(a + pitch + 16, b + pitch + 16)));
}

// A quad's bilinear footprints in the decoded rows (LinearQuad's): each lane's top-left texel and
// its fractions; false, with nothing written, when a footprint leaves the level.
struct FloatFootprint {
  const uint8_t* at0;
  const uint8_t* at1;
  const uint8_t* at2;
  const uint8_t* at3;
  __m128 fx, fy, gx, gy;
};
__attribute__((target("avx2"), RP_EXACT_FP, always_inline)) inline bool FootprintOf(
    const FloatLevel& level, __m128 u, __m128 v, FloatFootprint& f) {
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 x = _mm_sub_ps(_mm_mul_ps(u, _mm_set1_ps(level.width)), half);
  const __m128 y = _mm_sub_ps(_mm_mul_ps(v, _mm_set1_ps(level.height)), half);
  const __m128 bx = _mm_round_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m128 by = _mm_round_ps(y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m128 zero = _mm_setzero_ps();
  const __m128 inside =
      _mm_and_ps(_mm_and_ps(_mm_cmp_ps(bx, zero, _CMP_GE_OQ), _mm_cmp_ps(bx, _mm_set1_ps(level.width - 1.0f), _CMP_LT_OQ)),
                 _mm_and_ps(_mm_cmp_ps(by, zero, _CMP_GE_OQ), _mm_cmp_ps(by, _mm_set1_ps(level.height - 1.0f), _CMP_LT_OQ)));
  if (_mm_movemask_ps(inside) != 0xF) return false;
  const __m128i offsets =
      _mm_add_epi32(_mm_mullo_epi32(_mm_and_si128(_mm_cvttps_epi32(by), _mm_set1_epi32(static_cast<int32_t>(level.rowMask))),
                                    _mm_set1_epi32(static_cast<int32_t>(level.pitch))),
                    _mm_slli_epi32(_mm_cvttps_epi32(bx), 4));
  const auto* base = reinterpret_cast<const uint8_t*>(level.data);
  f.at0 = base + static_cast<uint32_t>(_mm_cvtsi128_si32(offsets));
  f.at1 = base + static_cast<uint32_t>(_mm_extract_epi32(offsets, 1));
  f.at2 = base + static_cast<uint32_t>(_mm_extract_epi32(offsets, 2));
  f.at3 = base + static_cast<uint32_t>(_mm_extract_epi32(offsets, 3));
  const __m128 one = _mm_set1_ps(1.0f);
  f.fx = _mm_sub_ps(x, bx);
  f.fy = _mm_sub_ps(y, by);
  f.gx = _mm_sub_ps(one, f.fx);
  f.gy = _mm_sub_ps(one, f.fy);
  return true;
}

// A quad's bilinear samples from the decoded rows, lanes 0 and 1 in `p01`, 2 and 3 in `p23`; false,
// with nothing written, when a footprint leaves the level. The footprint and weights are
// LinearQuad's.
__attribute__((target("avx2"), always_inline)) inline bool FloatLinearQuad(const FloatLevel& level, __m128 u,
                                                                          __m128 v, __m256& p01, __m256& p23) {
  FloatFootprint f;
  if (!FootprintOf(level, u, v, f)) return false;
  const uint8_t *at0 = f.at0, *at1 = f.at1, *at2 = f.at2, *at3 = f.at3;
  const __m128 fx = f.fx, fy = f.fy, gx = f.gx, gy = f.gy;
  const __m256 w00 = _mm256_set_m128(_mm_mul_ps(gx, gy), _mm_mul_ps(gx, gy));
  const __m256 w10 = _mm256_set_m128(_mm_mul_ps(fx, gy), _mm_mul_ps(fx, gy));
  const __m256 w01 = _mm256_set_m128(_mm_mul_ps(gx, fy), _mm_mul_ps(gx, fy));
  const __m256 w11 = _mm256_set_m128(_mm_mul_ps(fx, fy), _mm_mul_ps(fx, fy));
  p01 = LanePairSample(at0, at1, level.pitch, w00, w10, w01, w11, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
  p23 = LanePairSample(at2, at3, level.pitch, w00, w10, w01, w11, _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3));
  return true;
}

// A quad's tap weights from the decoded mask at the nearest texel; false, with nothing written,
// when a lane leaves the level. The footprint is PointAlpha's.
__attribute__((target("avx2"), always_inline)) inline bool FloatPointQuad(const FloatLevel& level, __m128 u,
                                                                         __m128 v, __m128& value) {
  const __m128 x = _mm_mul_ps(u, _mm_set1_ps(level.width));
  const __m128 y = _mm_mul_ps(v, _mm_set1_ps(level.height));
  const __m128 bx = _mm_round_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m128 by = _mm_round_ps(y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m128 zero = _mm_setzero_ps();
  const __m128 inside =
      _mm_and_ps(_mm_and_ps(_mm_cmp_ps(bx, zero, _CMP_GE_OQ), _mm_cmp_ps(bx, _mm_set1_ps(level.width), _CMP_LT_OQ)),
                 _mm_and_ps(_mm_cmp_ps(by, zero, _CMP_GE_OQ), _mm_cmp_ps(by, _mm_set1_ps(level.height), _CMP_LT_OQ)));
  if (_mm_movemask_ps(inside) != 0xF) return false;
  const __m128i offsets =
      _mm_add_epi32(_mm_mullo_epi32(_mm_and_si128(_mm_cvttps_epi32(by), _mm_set1_epi32(static_cast<int32_t>(level.rowMask))),
                                    _mm_set1_epi32(static_cast<int32_t>(level.pitch))),
                    _mm_slli_epi32(_mm_cvttps_epi32(bx), 2));
  const auto* base = reinterpret_cast<const uint8_t*>(level.data);
  // Four single loads joined in registers (a vector load of four stored floats would wait for the
  // stores).
  const auto one = [&](int offset) { return _mm_load_ss(reinterpret_cast<const float*>(base + static_cast<uint32_t>(offset))); };
  value = _mm_movelh_ps(_mm_unpacklo_ps(one(_mm_cvtsi128_si32(offsets)), one(_mm_extract_epi32(offsets, 1))),
                        _mm_unpacklo_ps(one(_mm_extract_epi32(offsets, 2)), one(_mm_extract_epi32(offsets, 3))));
  return true;
}

// What the float loop reads: the decoded levels and, for a footprint that leaves them, the rows
// and the level batch as the wide loop reads them.
struct FloatLevels {
  FloatLevel source, mask;
  WideLevel sourceBytes, maskBytes;
};

// True where the rows served the quad (see SourceQuad).
__attribute__((target("avx2"), always_inline)) inline bool FloatSourceQuad(const swprog::Env& env,
                                                                          const FloatLevels& levels, __m128 u,
                                                                          __m128 v, __m256& p01, __m256& p23) {
  if (FloatLinearQuad(levels.source, u, v, p01, p23)) return true;
  __m256 rg, ba;
  const bool rows = SourceQuad(env, levels.sourceBytes, u, v, rg, ba);
  ToLanePairs(_mm256_castps256_ps128(rg), _mm256_extractf128_ps(rg, 1), _mm256_castps256_ps128(ba),
              _mm256_extractf128_ps(ba, 1), p01, p23);
  return rows;
}

// The four lanes' alpha of a quad's samples held two lanes a register.
__attribute__((target("avx2"), always_inline)) inline __m128 AlphaOfLanePairs(__m256 p01, __m256 p23) {
  const __m256 alphas = _mm256_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 3, 3, 3));  // a0 a0 a2 a2 | a1 a1 a3 a3
  const __m128 low = _mm256_castps256_ps128(alphas), high = _mm256_extractf128_ps(alphas, 1);
  return _mm_movelh_ps(_mm_unpacklo_ps(low, high), _mm_unpackhi_ps(low, high));
}

// What every tap of a quad reads besides its own vector, and the sums so far.
struct FloatQuadTaps {
  Lane4 u, v, radius, shiftX, shiftY, limit;
  __m256 sum01, sum23, weight01, weight23;
};

// One tap of the float loop. The fast form makes no call: where a footprint leaves the decoded rows
// (or the mask's) it sums nothing and gives false, and the caller goes on with the full form, which
// reads that tap through the bytes or the level batch. So the fast loop keeps the quad's values in
// registers instead of reloading them after every possible call.
template <bool kMasked, bool kOptics, bool kSelf, bool kFast>
__attribute__((target("avx2"), always_inline)) inline bool FloatTap(const swprog::Env& env, const TapSumsArgs& a,
                                                                   const FloatLevels& levels, uint32_t i,
                                                                   FloatQuadTaps& q) {
  const TapShapes& shapes = *a.shapes;
  const Lane4 zero = {}, one = zero + 1.0f;
  const float* tap = shapes.vector[i];
  const Lane4 tu = q.u + tap[0] * q.radius, tv = q.v + tap[1] * q.radius;
  __m256 s01, s23;
  bool rows;
  if (kFast) {
    if (!FloatLinearQuad(levels.source, __m128(tu), __m128(tv), s01, s23)) return false;
    rows = true;
  } else {
    rows = FloatSourceQuad(env, levels, __m128(tu), __m128(tv), s01, s23);
  }
  if (!kMasked && !kOptics) {
    // Every lane's weights are the tap's: one sum of weights serves the four lanes.
    const __m128 c = _mm_loadu_ps(shapes.channelsThird[i]);
    const __m256 w = _mm256_set_m128(c, c);
    q.sum01 = _mm256_add_ps(q.sum01, _mm256_mul_ps(w, s01));
    q.sum23 = _mm256_add_ps(q.sum23, _mm256_mul_ps(w, s23));
    q.weight01 = _mm256_add_ps(q.weight01, w);
    return true;
  }
  Lane4 m = one;
  if (kMasked && kSelf) {
    const Lane4 alpha = rows ? Lane4(AlphaOfLanePairs(s01, s23)) : Lane4(MaskAlpha(env, nullptr, __m128(tu), __m128(tv)));
    m = one - Saturate4(a.ramp[0] * BlurAmount4(a.kind, alpha) + a.ramp[1]);
  } else if (kMasked) {
    __m128 weight;
    if (!FloatPointQuad(levels.mask, __m128(tu), __m128(tv), weight)) {
      if (kFast) return false;
      const Lane4 alpha = Lane4(MaskAlpha(env, &levels.maskBytes, __m128(tu), __m128(tv)));
      weight = __m128(one - Saturate4(a.ramp[0] * BlurAmount4(a.kind, alpha) + a.ramp[1]));
    }
    m = Lane4(weight);
  }
  if (kOptics) {
    const Lane4 dx = tap[0] * q.radius + q.shiftX, dy = tap[1] * q.radius + q.shiftY;
    m = dx * dx + dy * dy > q.limit ? zero : m;
  }
  // Shape 0 to 2 times the lane's mask, and the alpha weight (the total times the mask, over 3)
  // divided four lanes at once and put in each lane's place.
  const __m256i lanes01 = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  const __m256i lanes23 = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
  const __m256 mm = _mm256_set_m128(__m128(m), __m128(m));
  const __m128 c = _mm_loadu_ps(shapes.channels[i]);
  const __m256 cc = _mm256_set_m128(c, c);
  const Lane4 third = shapes.total[i] * m / 3.0f;
  const __m256 tt = _mm256_set_m128(__m128(third), __m128(third));
  const __m256 w01 = _mm256_blend_ps(_mm256_mul_ps(cc, _mm256_permutevar_ps(mm, lanes01)),
                                     _mm256_permutevar_ps(tt, lanes01), 0x88);
  const __m256 w23 = _mm256_blend_ps(_mm256_mul_ps(cc, _mm256_permutevar_ps(mm, lanes23)),
                                     _mm256_permutevar_ps(tt, lanes23), 0x88);
  q.sum01 = _mm256_add_ps(q.sum01, _mm256_mul_ps(w01, s01));
  q.sum23 = _mm256_add_ps(q.sum23, _mm256_mul_ps(w23, s23));
  q.weight01 = _mm256_add_ps(q.weight01, w01);
  q.weight23 = _mm256_add_ps(q.weight23, w23);
  return true;
}

template <bool kMasked, bool kOptics, bool kSelf>
__attribute__((target("avx2"), always_inline)) inline void FloatSumTapsBody(const swprog::Env& env,
                                                                           const TapSumsArgs& a,
                                                                           const FloatLevels& levels, TapSums& out) {
  FloatQuadTaps q;
  q.u = swprog::LoadLane4(a.origin.u);
  q.v = swprog::LoadLane4(a.origin.v);
  q.radius = swprog::LoadLane4(a.radius);
  q.shiftX = q.shiftY = Lane4{};
  if (kOptics) {
    for (int l = 0; l < swprog::kLanes; ++l) q.shiftX[l] = a.shift[l][0], q.shiftY[l] = a.shift[l][1];
  }
  q.limit = q.radius * q.radius * 1.0001f;
  {
    __m256 c01, c23;
    FloatSourceQuad(env, levels, __m128(q.u), __m128(q.v), c01, c23);
    ToChannels(c01, c23, out.centre.x, out.centre.y, out.centre.z, out.centre.w);
  }
  q.sum01 = q.sum23 = q.weight01 = q.weight23 = _mm256_setzero_ps();
  // The taps in order: as far as they lie inside the rows without a call, then the rest.
  uint32_t i = 0;
  while (i < a.n && FloatTap<kMasked, kOptics, kSelf, true>(env, a, levels, i, q)) ++i;
  for (; i < a.n; ++i) FloatTap<kMasked, kOptics, kSelf, false>(env, a, levels, i, q);
  if (!kMasked && !kOptics) q.weight23 = q.weight01;
  ToChannels(q.sum01, q.sum23, out.sum[0], out.sum[1], out.sum[2], out.sum[3]);
  ToChannels(q.weight01, q.weight23, out.weight[0], out.weight[1], out.weight[2], out.weight[3]);
}

template <bool kMasked, bool kOptics, bool kSelf = false>
__attribute__((target("avx2"))) void FloatSumTaps(const swprog::Env& env, const TapSumsArgs& a,
                                                  const FloatLevels& levels, TapSums& out) {
  FloatSumTapsBody<kMasked, kOptics, kSelf>(env, a, levels, out);
}

// The float loop where the processor has AVX-512: a quad's four lanes of four channels in one
// 512-bit register (lane l's channels in places 4l to 4l + 3), the footprint's four texels of the
// four lanes in four registers, the weights spread to their lanes' places. Every place goes
// through the AVX2 form's operations in its order, so the sums are its bits; AVX-512 brings fused
// multiply-adds, which would round differently, so contraction is off where it is compiled.
// GCC 12's AVX-512 intrinsics fill their unused pass-through operands from a self-initialised
// "undefined" register, which its uninitialised-use warnings report wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

struct FloatQuadTaps512 {
  Lane4 u, v, radius, shiftX, shiftY, limit;
  __m512 sum, weight;
};

// Lane l's value of four in places 4l to 4l + 3.
__attribute__((target("avx512f,avx512vl"), always_inline)) inline __m512 SpreadLanes(__m128 lanes) {
  return _mm512_permutexvar_ps(_mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3),
                               _mm512_castps128_ps512(lanes));
}

__attribute__((target("avx512f,avx512vl"), always_inline)) inline __m512 JoinLanePairs(__m256 p01, __m256 p23) {
  return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(p01)), _mm256_castps_pd(p23), 1));
}

__attribute__((target("avx512f,avx512vl"), always_inline)) inline __m512 Load4x128(const uint8_t* a, const uint8_t* b,
                                                                                  const uint8_t* c, const uint8_t* d) {
  const auto at = [](const uint8_t* p) { return _mm_loadu_ps(reinterpret_cast<const float*>(p)); };
  const __m512 ab = _mm512_insertf32x4(_mm512_castps128_ps512(at(a)), at(b), 1);
  return _mm512_insertf32x4(_mm512_insertf32x4(ab, at(c), 2), at(d), 3);
}

// FloatLinearQuad with the quad's samples in one register.
__attribute__((target("avx512f,avx512vl"), always_inline)) inline bool FloatLinearQuad512(const FloatLevel& level,
                                                                                         __m128 u, __m128 v,
                                                                                         __m512& sample) {
  FloatFootprint f;
  if (!FootprintOf(level, u, v, f)) return false;
  const uint8_t *at0 = f.at0, *at1 = f.at1, *at2 = f.at2, *at3 = f.at3;
  const __m128 fx = f.fx, fy = f.fy, gx = f.gx, gy = f.gy;
  const size_t pitch = level.pitch;
  const __m512 s = _mm512_add_ps(_mm512_mul_ps(SpreadLanes(_mm_mul_ps(gx, gy)), Load4x128(at0, at1, at2, at3)),
                                 _mm512_mul_ps(SpreadLanes(_mm_mul_ps(fx, gy)),
                                               Load4x128(at0 + 16, at1 + 16, at2 + 16, at3 + 16)));
  sample = _mm512_add_ps(
      _mm512_add_ps(s, _mm512_mul_ps(SpreadLanes(_mm_mul_ps(gx, fy)),
                                     Load4x128(at0 + pitch, at1 + pitch, at2 + pitch, at3 + pitch))),
      _mm512_mul_ps(SpreadLanes(_mm_mul_ps(fx, fy)),
                    Load4x128(at0 + pitch + 16, at1 + pitch + 16, at2 + pitch + 16, at3 + pitch + 16)));
  return true;
}

// A tap's mask weight of each lane (1 where nothing masks it); in the fast form false, with
// nothing worked out, where the mask's footprint leaves its decoded rows.
template <bool kMasked, bool kOptics, bool kSelf, bool kFast>
__attribute__((target("avx512f,avx512vl"), always_inline)) inline bool TapMask512(
    const swprog::Env& env, const TapSumsArgs& a, const FloatLevels& levels, uint32_t i, const FloatQuadTaps512& q,
    Lane4 tu, Lane4 tv, __m512 sample, bool rows, Lane4& m, const Lane4* given = nullptr) {
  const Lane4 zero = {}, one = zero + 1.0f;
  m = one;
  if (kMasked && given != nullptr) {
    m = *given;
  } else if (kMasked && kSelf) {
    const __m128 alpha = _mm512_castps512_ps128(
        _mm512_permutexvar_ps(_mm512_setr_epi32(3, 7, 11, 15, 3, 7, 11, 15, 3, 7, 11, 15, 3, 7, 11, 15), sample));
    const Lane4 a4 = rows ? Lane4(alpha) : Lane4(MaskAlpha(env, nullptr, __m128(tu), __m128(tv)));
    m = one - Saturate4(a.ramp[0] * BlurAmount4(a.kind, a4) + a.ramp[1]);
  } else if (kMasked) {
    __m128 weight;
    if (!FloatPointQuad(levels.mask, __m128(tu), __m128(tv), weight)) {
      if (kFast) return false;
      const Lane4 alpha = Lane4(MaskAlpha(env, &levels.maskBytes, __m128(tu), __m128(tv)));
      weight = __m128(one - Saturate4(a.ramp[0] * BlurAmount4(a.kind, alpha) + a.ramp[1]));
    }
    m = Lane4(weight);
  }
  if (kOptics) {
    const float* tap = a.shapes->vector[i];
    const Lane4 dx = tap[0] * q.radius + q.shiftX, dy = tap[1] * q.radius + q.shiftY;
    m = dx * dx + dy * dy > q.limit ? zero : m;
  }
  return true;
}

// A tap's sample weighted into the quad's sums.
template <bool kMasked, bool kOptics>
__attribute__((target("avx512f,avx512vl"), always_inline)) inline void TapAdd512(const TapShapes& shapes, uint32_t i,
                                                                                Lane4 m, __m512 sample,
                                                                                FloatQuadTaps512& q) {
  if (!kMasked && !kOptics) {
    const __m512 w = _mm512_broadcast_f32x4(_mm_loadu_ps(shapes.channelsThird[i]));
    q.sum = _mm512_add_ps(q.sum, _mm512_mul_ps(w, sample));
    q.weight = _mm512_add_ps(q.weight, w);
    return;
  }
  // Shape 0 to 2 times the lane's mask in each lane's first three places, the alpha weight (the
  // total times the mask, over 3) in its fourth.
  const Lane4 third = shapes.total[i] * m / 3.0f;
  const __m512 w = _mm512_mask_blend_ps(
      0x8888, _mm512_mul_ps(_mm512_broadcast_f32x4(_mm_loadu_ps(shapes.channels[i])), SpreadLanes(__m128(m))),
      SpreadLanes(__m128(third)));
  q.sum = _mm512_add_ps(q.sum, _mm512_mul_ps(w, sample));
  q.weight = _mm512_add_ps(q.weight, w);
}

// FloatTap with the quad in one register.
template <bool kMasked, bool kOptics, bool kSelf, bool kFast>
__attribute__((target("avx512f,avx512vl"), always_inline)) inline bool FloatTap512(const swprog::Env& env,
                                                                                  const TapSumsArgs& a,
                                                                                  const FloatLevels& levels,
                                                                                  uint32_t i, FloatQuadTaps512& q) {
  const float* tap = a.shapes->vector[i];
  const Lane4 tu = q.u + tap[0] * q.radius, tv = q.v + tap[1] * q.radius;
  __m512 sample;
  bool rows;
  if (kFast) {
    if (!FloatLinearQuad512(levels.source, __m128(tu), __m128(tv), sample)) return false;
    rows = true;
  } else {
    __m256 s01, s23;
    rows = FloatSourceQuad(env, levels, __m128(tu), __m128(tv), s01, s23);
    sample = JoinLanePairs(s01, s23);
  }
  Lane4 m;
  if (!TapMask512<kMasked, kOptics, kSelf, kFast>(env, a, levels, i, q, tu, tv, sample, rows, m)) return false;
  TapAdd512<kMasked, kOptics>(*a.shapes, i, m, sample, q);
  return true;
}

// One quad's bilinear samples of a pair: its lanes' weights (places `lanes` of the eight) spread
// to their channels, the sum in FloatLinearQuad512's order.
__attribute__((target("avx512f,avx512vl"), always_inline)) inline __m512 PairQuadSample(
    const uint8_t* const* q, __m512i lanes, __m256 w00, __m256 w10, __m256 w01, __m256 w11, size_t pitch) {
  const __m512 s =
      _mm512_add_ps(_mm512_mul_ps(_mm512_permutexvar_ps(lanes, _mm512_castps256_ps512(w00)),
                                  Load4x128(q[0], q[1], q[2], q[3])),
                    _mm512_mul_ps(_mm512_permutexvar_ps(lanes, _mm512_castps256_ps512(w10)),
                                  Load4x128(q[0] + 16, q[1] + 16, q[2] + 16, q[3] + 16)));
  return _mm512_add_ps(
      _mm512_add_ps(s, _mm512_mul_ps(_mm512_permutexvar_ps(lanes, _mm512_castps256_ps512(w01)),
                                     Load4x128(q[0] + pitch, q[1] + pitch, q[2] + pitch, q[3] + pitch))),
      _mm512_mul_ps(_mm512_permutexvar_ps(lanes, _mm512_castps256_ps512(w11)),
                    Load4x128(q[0] + pitch + 16, q[1] + pitch + 16, q[2] + pitch + 16, q[3] + pitch + 16)));
}

// FloatLinearQuad512 for two quads at once: eight lanes' footprints and weights in 256-bit
// registers (quad A in the lower four places), the same operations per lane.
//
// With `mask` (a decoded mask band of the source's size) also each lane's mask weight at its
// nearest texel: both levels take the same product x = u * width, the footprint's x - 0.5 is exact
// (x lies between 0.5 and 2^22 inside the level), so floor(x) is bx + 1 where the exact fraction
// fx is at least 0.5 and bx otherwise (rows alike): the texel FloatPointQuad reads, and inside the
// mask wherever the footprint lies inside the source.
__attribute__((target("avx512f,avx512vl"), always_inline)) inline bool FloatLinearPair512(
    const FloatLevel& level, __m256 u, __m256 v, __m512& sampleA, __m512& sampleB, const FloatLevel* mask = nullptr,
    __m256* maskWeights = nullptr) {
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 x = _mm256_sub_ps(_mm256_mul_ps(u, _mm256_set1_ps(level.width)), half);
  const __m256 y = _mm256_sub_ps(_mm256_mul_ps(v, _mm256_set1_ps(level.height)), half);
  const __m256 bx = _mm256_round_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m256 by = _mm256_round_ps(y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 inside = _mm256_and_ps(
      _mm256_and_ps(_mm256_cmp_ps(bx, zero, _CMP_GE_OQ), _mm256_cmp_ps(bx, _mm256_set1_ps(level.width - 1.0f), _CMP_LT_OQ)),
      _mm256_and_ps(_mm256_cmp_ps(by, zero, _CMP_GE_OQ), _mm256_cmp_ps(by, _mm256_set1_ps(level.height - 1.0f), _CMP_LT_OQ)));
  if (_mm256_movemask_ps(inside) != 0xFF) return false;
  const __m256i offsets = _mm256_add_epi32(
      _mm256_mullo_epi32(_mm256_and_si256(_mm256_cvttps_epi32(by), _mm256_set1_epi32(static_cast<int32_t>(level.rowMask))),
                         _mm256_set1_epi32(static_cast<int32_t>(level.pitch))),
      _mm256_slli_epi32(_mm256_cvttps_epi32(bx), 4));
  const __m128i lo = _mm256_castsi256_si128(offsets), hi = _mm256_extracti128_si256(offsets, 1);
  const auto* base = reinterpret_cast<const uint8_t*>(level.data);
  const uint8_t* at[8] = {base + static_cast<uint32_t>(_mm_cvtsi128_si32(lo)),
                          base + static_cast<uint32_t>(_mm_extract_epi32(lo, 1)),
                          base + static_cast<uint32_t>(_mm_extract_epi32(lo, 2)),
                          base + static_cast<uint32_t>(_mm_extract_epi32(lo, 3)),
                          base + static_cast<uint32_t>(_mm_cvtsi128_si32(hi)),
                          base + static_cast<uint32_t>(_mm_extract_epi32(hi, 1)),
                          base + static_cast<uint32_t>(_mm_extract_epi32(hi, 2)),
                          base + static_cast<uint32_t>(_mm_extract_epi32(hi, 3))};
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 fx = _mm256_sub_ps(x, bx), fy = _mm256_sub_ps(y, by);
  const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
  const __m256 w00 = _mm256_mul_ps(gx, gy), w10 = _mm256_mul_ps(fx, gy), w01 = _mm256_mul_ps(gx, fy),
               w11 = _mm256_mul_ps(fx, fy);
  const size_t pitch = level.pitch;
  const __m512i lanesA = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  const __m512i lanesB = _mm512_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
  sampleA = PairQuadSample(at, lanesA, w00, w10, w01, w11, pitch);
  sampleB = PairQuadSample(at + 4, lanesB, w00, w10, w01, w11, pitch);
  if (mask != nullptr) {
    // A comparison's true is -1: subtracting it adds the texel to the right (below).
    const __m256i column = _mm256_sub_epi32(_mm256_cvttps_epi32(bx), _mm256_castps_si256(_mm256_cmp_ps(fx, half, _CMP_GE_OQ)));
    const __m256i row = _mm256_sub_epi32(_mm256_cvttps_epi32(by), _mm256_castps_si256(_mm256_cmp_ps(fy, half, _CMP_GE_OQ)));
    const __m256i maskOffsets = _mm256_add_epi32(
        _mm256_mullo_epi32(_mm256_and_si256(row, _mm256_set1_epi32(static_cast<int32_t>(mask->rowMask))),
                           _mm256_set1_epi32(static_cast<int32_t>(mask->pitch))),
        _mm256_slli_epi32(column, 2));
    const __m128i mlo = _mm256_castsi256_si128(maskOffsets), mhi = _mm256_extracti128_si256(maskOffsets, 1);
    const auto* maskBase = reinterpret_cast<const uint8_t*>(mask->data);
    const auto one1 = [&](int offset) {
      return _mm_load_ss(reinterpret_cast<const float*>(maskBase + static_cast<uint32_t>(offset)));
    };
    const __m128 weightsA =
        _mm_movelh_ps(_mm_unpacklo_ps(one1(_mm_cvtsi128_si32(mlo)), one1(_mm_extract_epi32(mlo, 1))),
                      _mm_unpacklo_ps(one1(_mm_extract_epi32(mlo, 2)), one1(_mm_extract_epi32(mlo, 3))));
    const __m128 weightsB =
        _mm_movelh_ps(_mm_unpacklo_ps(one1(_mm_cvtsi128_si32(mhi)), one1(_mm_extract_epi32(mhi, 1))),
                      _mm_unpacklo_ps(one1(_mm_extract_epi32(mhi, 2)), one1(_mm_extract_epi32(mhi, 3))));
    *maskWeights = _mm256_set_m128(weightsB, weightsA);
  }
  return true;
}

// A quad's values for the tap loop, and its centre sample.
template <bool kOptics>
__attribute__((target("avx512f,avx512vl"), always_inline)) inline void StartQuad512(const swprog::Env& env,
                                                                                   const TapSumsArgs& a,
                                                                                   const FloatLevels& levels,
                                                                                   FloatQuadTaps512& q, TapSums& out) {
  q.u = swprog::LoadLane4(a.origin.u);
  q.v = swprog::LoadLane4(a.origin.v);
  q.radius = swprog::LoadLane4(a.radius);
  q.shiftX = q.shiftY = Lane4{};
  if (kOptics) {
    for (int l = 0; l < swprog::kLanes; ++l) q.shiftX[l] = a.shift[l][0], q.shiftY[l] = a.shift[l][1];
  }
  q.limit = q.radius * q.radius * 1.0001f;
  __m256 c01, c23;
  FloatSourceQuad(env, levels, __m128(q.u), __m128(q.v), c01, c23);
  ToChannels(c01, c23, out.centre.x, out.centre.y, out.centre.z, out.centre.w);
  q.sum = q.weight = _mm512_setzero_ps();
}

__attribute__((target("avx512f,avx512vl"), always_inline)) inline void EndQuad512(const FloatQuadTaps512& q,
                                                                                 TapSums& out) {
  ToChannels(_mm512_castps512_ps256(q.sum), _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(q.sum), 1)),
             out.sum[0], out.sum[1], out.sum[2], out.sum[3]);
  ToChannels(_mm512_castps512_ps256(q.weight),
             _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(q.weight), 1)), out.weight[0], out.weight[1],
             out.weight[2], out.weight[3]);
}

template <bool kMasked, bool kOptics, bool kSelf = false>
__attribute__((target("avx512f,avx512vl"), RP_EXACT_FP)) void FloatSumTaps512(
    const swprog::Env& env, const TapSumsArgs& a, const FloatLevels& levels, TapSums& out) {
  FloatQuadTaps512 q;
  StartQuad512<kOptics>(env, a, levels, q, out);
  uint32_t i = 0;
  while (i < a.n && FloatTap512<kMasked, kOptics, kSelf, true>(env, a, levels, i, q)) ++i;
  for (; i < a.n; ++i) FloatTap512<kMasked, kOptics, kSelf, false>(env, a, levels, i, q);
  EndQuad512(q, out);
}

// Two quads of a span in one loop: each tap's footprints of both in eight lanes, each quad's
// sums in its own registers in its tap order, so each comes out as FloatSumTaps512 makes it. From
// the first tap either quad cannot take without a call, each goes on alone.
// kSameSize: the mask has a decoded band of the source's size, its weights read from the source's
// footprints (FloatLinearPair512).
template <bool kMasked, bool kOptics, bool kSelf, bool kSameSize = false>
__attribute__((target("avx512f,avx512vl"), RP_EXACT_FP)) void FloatPairSumTaps512(
    const swprog::Env& env, const TapSumsArgs& a, const TapSumsArgs& b, const FloatLevels& levels, TapSums& outA,
    TapSums& outB) {
  FloatQuadTaps512 qa, qb;
  StartQuad512<kOptics>(env, a, levels, qa, outA);
  StartQuad512<kOptics>(env, b, levels, qb, outB);
  const __m256 u = _mm256_set_m128(__m128(qb.u), __m128(qa.u)), v = _mm256_set_m128(__m128(qb.v), __m128(qa.v));
  const __m256 radius = _mm256_set_m128(__m128(qb.radius), __m128(qa.radius));
  uint32_t i = 0;
  for (; i < a.n; ++i) {
    const float* tap = a.shapes->vector[i];
    const __m256 tu = _mm256_add_ps(u, _mm256_mul_ps(_mm256_set1_ps(tap[0]), radius));
    const __m256 tv = _mm256_add_ps(v, _mm256_mul_ps(_mm256_set1_ps(tap[1]), radius));
    __m512 sampleA, sampleB;
    __m256 maskWeights = _mm256_setzero_ps();
    if (!FloatLinearPair512(levels.source, tu, tv, sampleA, sampleB, kSameSize ? &levels.mask : nullptr,
                            &maskWeights)) {
      break;
    }
    const Lane4 tuA = Lane4(_mm256_castps256_ps128(tu)), tvA = Lane4(_mm256_castps256_ps128(tv));
    const Lane4 tuB = Lane4(_mm256_extractf128_ps(tu, 1)), tvB = Lane4(_mm256_extractf128_ps(tv, 1));
    const Lane4 givenA = Lane4(_mm256_castps256_ps128(maskWeights)), givenB = Lane4(_mm256_extractf128_ps(maskWeights, 1));
    Lane4 mA, mB;
    if (!TapMask512<kMasked, kOptics, kSelf, true>(env, a, levels, i, qa, tuA, tvA, sampleA, true, mA,
                                                   kSameSize ? &givenA : nullptr) ||
        !TapMask512<kMasked, kOptics, kSelf, true>(env, b, levels, i, qb, tuB, tvB, sampleB, true, mB,
                                                   kSameSize ? &givenB : nullptr)) {
      break;
    }
    TapAdd512<kMasked, kOptics>(*a.shapes, i, mA, sampleA, qa);
    TapAdd512<kMasked, kOptics>(*b.shapes, i, mB, sampleB, qb);
  }
  for (uint32_t j = i; j < a.n; ++j) FloatTap512<kMasked, kOptics, kSelf, false>(env, a, levels, j, qa);
  for (uint32_t j = i; j < b.n; ++j) FloatTap512<kMasked, kOptics, kSelf, false>(env, b, levels, j, qb);
  EndQuad512(qa, outA);
  EndQuad512(qb, outB);
}

#pragma GCC diagnostic pop

// Whether the thread's decoded rows can serve the draw at all: a run to bind them to, and byte
// offsets of the source (and of a mask decoded on its own) that the 32-bit lanes hold.
bool DecodedRowsServe(const TapShapes& t, bool masked) {
  const bool self = masked && t.selfMask;
  return t.run != 0 && FloatOffsets32(t.source, 16) && (!masked || self || FloatOffsets32(t.mask, 4));
}

// The thread's decoded mask rows bound to the draw's run. The mask's weights depend on the kind's
// blur amount and the ramp besides the bytes, so both are part of what the rows are kept for.
bool BindMaskRows(const TapShapes& t, DecodedLevels& decoded, uint32_t kind, const float* ramp) {
  uint32_t ramp0, ramp1;
  std::memcpy(&ramp0, &ramp[0], 4);
  std::memcpy(&ramp1, &ramp[1], 4);
  const uint32_t amount = kind == kBackground || kind == kBackgroundMasked   ? 0
                          : kind == kForeground || kind == kForegroundMasked ? 1
                                                                             : 2;
  return decoded.mask.Bind(t.run, t.mask.width, static_cast<size_t>(t.mask.width) * 4, t.mask.height,
                           uint64_t{ramp0} << 32 | ramp1, amount);
}

// The thread's decoded rows made ready for a quad's taps (one the wide loop would serve:
// TapsInside), and the levels the float loop reads. False, with nothing done, where it cannot serve
// the quad (a block the kernel prepared for the one quad, a level too large for its offsets, no
// memory, taps over more rows than the band holds).
bool FloatReady(const TapSumsArgs& a, bool masked, FloatLevels& levels) {
  const TapShapes& t = *a.shapes;
  const bool self = masked && t.selfMask;
  if (!DecodedRowsServe(t, masked)) return false;
  DecodedLevels& decoded = ThreadLevels();
  const bool fresh = decoded.source.run != t.run;
  if (!decoded.source.Bind(t.run, static_cast<size_t>(t.source.width) * 4, static_cast<size_t>(t.source.width) * 4,
                           t.source.height, 0, 0)) {
    return false;
  }
  if (masked && !self && !BindMaskRows(t, decoded, a.kind, a.ramp)) return false;
  if (fresh) {
    g_decodedRuns.fetch_add(1, std::memory_order_relaxed);
    if (t.avx512) g_avx512Runs.fetch_add(1, std::memory_order_relaxed);
  }
  int first, last;
  TapRows(t, a.origin, a.radius, t.source.height, true, first, last);
  if (!decoded.source.Ensure(first, last, t.source.data, t.source.rowPitch,
                             [&](uint32_t y, float* row) { DecodeSourceRow(t.source, y, row); })) {
    return false;
  }
  levels = FloatLevels{{decoded.source.data.get(), t.source.width * 16, decoded.source.slots - 1,
                        static_cast<float>(t.source.width), static_cast<float>(t.source.height)},
                       {},
                       WideLevelOf(t.source),
                       WideLevelOf(t.mask)};
  if (masked && !self) {
    TapRows(t, a.origin, a.radius, t.mask.height, false, first, last);
    if (!decoded.mask.Ensure(first, last, t.mask.data, t.mask.rowPitch,
                             [&](uint32_t y, float* row) { DecodeMaskRowFor(t, a.kind, a.ramp, y, row); })) {
      return false;
    }
    levels.mask = {decoded.mask.data.get(), t.mask.width * 4, decoded.mask.slots - 1, static_cast<float>(t.mask.width),
                   static_cast<float>(t.mask.height)};
  }
  return true;
}

// The float loop for a quad whose rows FloatReady made ready.
void FloatSumsReady(const swprog::Env& env, bool masked, bool optics, const TapSumsArgs& a,
                    const FloatLevels& levels, TapSums& out) {
  const bool self = masked && a.shapes->selfMask;
  if (a.shapes->avx512) {
    if (self) {
      optics ? FloatSumTaps512<true, true, true>(env, a, levels, out)
             : FloatSumTaps512<true, false, true>(env, a, levels, out);
    } else if (masked) {
      optics ? FloatSumTaps512<true, true>(env, a, levels, out) : FloatSumTaps512<true, false>(env, a, levels, out);
    } else {
      optics ? FloatSumTaps512<false, true>(env, a, levels, out) : FloatSumTaps512<false, false>(env, a, levels, out);
    }
  } else if (self) {
    optics ? FloatSumTaps<true, true, true>(env, a, levels, out) : FloatSumTaps<true, false, true>(env, a, levels, out);
  } else if (masked) {
    optics ? FloatSumTaps<true, true>(env, a, levels, out) : FloatSumTaps<true, false>(env, a, levels, out);
  } else {
    optics ? FloatSumTaps<false, true>(env, a, levels, out) : FloatSumTaps<false, false>(env, a, levels, out);
  }
}

// The float loop for one quad; false, with nothing done, where FloatReady cannot serve it.
bool FloatSums(const swprog::Env& env, bool masked, bool optics, const TapSumsArgs& a, TapSums& out) {
  FloatLevels levels;
  if (!FloatReady(a, masked, levels)) return false;
  FloatSumsReady(env, masked, optics, a, levels, out);
  return true;
}

// Whether the band holds the rows of two quads' taps at once (for the source, and for the mask
// where it has a band of its own): the rows the second quad decodes then replace none of the
// first's.
bool PairFitsBand(const TapSumsArgs& a, const TapSumsArgs& b, bool masked) {
  const TapShapes& t = *a.shapes;
  const auto fits = [&](uint32_t height, bool linear) {
    int firstA, lastA, firstB, lastB;
    TapRows(t, a.origin, a.radius, height, linear, firstA, lastA);
    TapRows(t, b.origin, b.radius, height, linear, firstB, lastB);
    // A band holds every row of a shorter level, else kMaxSlots rows.
    return std::max(lastA, lastB) - std::min(firstA, firstB) < static_cast<int>(DecodedLevel::kMaxSlots);
  };
  return fits(t.source.height, true) && (!masked || t.selfMask || fits(t.mask.height, false));
}

// Two quads through the float loop together (the AVX-512 form only); false, with nothing summed,
// where that cannot be (the caller then takes each alone).
bool FloatPairSums(const swprog::Env& env, bool masked, bool optics, const TapSumsArgs& a, const TapSumsArgs& b,
                   TapSums& outA, TapSums& outB) {
  const TapShapes& t = *a.shapes;
  if (!t.avx512 || t.run == 0 || !PairFitsBand(a, b, masked)) return false;
  FloatLevels levels;
  if (!FloatReady(a, masked, levels) || !FloatReady(b, masked, levels)) return false;
  const bool self = masked && t.selfMask;
  if (self) {
    optics ? FloatPairSumTaps512<true, true, true>(env, a, b, levels, outA, outB)
           : FloatPairSumTaps512<true, false, true>(env, a, b, levels, outA, outB);
  } else if (masked && t.mask.width == t.source.width && t.mask.height == t.source.height) {
    optics ? FloatPairSumTaps512<true, true, false, true>(env, a, b, levels, outA, outB)
           : FloatPairSumTaps512<true, false, false, true>(env, a, b, levels, outA, outB);
  } else if (masked) {
    optics ? FloatPairSumTaps512<true, true, false>(env, a, b, levels, outA, outB)
           : FloatPairSumTaps512<true, false, false>(env, a, b, levels, outA, outB);
  } else {
    optics ? FloatPairSumTaps512<false, true, false>(env, a, b, levels, outA, outB)
           : FloatPairSumTaps512<false, false, false>(env, a, b, levels, outA, outB);
  }
  return true;
}

// What every quad of a draw reads of the constants and the prepared block.
struct DrawValues {
  uint32_t n, kind, form;
  bool masked, optics;
  const float *offset0, *modulate0, *ramp, *colour, *unstore, *c0, *c3, *c4;
  float growth;
  const TapShapes* prepared;
};

// `local` serves where the device prepares no block.
DrawValues DrawValuesOf(const swprog::Env& env, TapShapes& local) {
  const Constants c(env.resources);
  DrawValues d{};
  d.n = std::min(env.variant.taps, kMaxTaps);
  d.kind = env.variant.options / 8;
  d.form = env.variant.options % 8;
  d.masked = d.kind == kBackgroundMasked || d.kind == kForegroundMasked || d.kind == kComposite;
  d.optics = (d.form & kFormOptics) != 0;
  d.offset0 = c.Get<Constant::afRGBA_Offset>(0);
  const float* offset1 = c.Get<Constant::afRGBA_Offset>(1);
  d.modulate0 = c.Get<Constant::afRGBA_Modulate>(0);
  d.ramp = c.Get<Constant::afRGBA_Modulate>(1);
  d.colour = c.Get<Constant::afRGBA_Modulate>(2);
  d.growth = (d.form & kFormEclipse) != 0 ? offset1[3] : 0.0f;
  d.unstore = c.Get<Constant::fParam_DepthOfFieldFactorScaleOffset>();
  d.c0 = c.Get<Constant::afParam_TexCoordScaler8>(0);
  d.c3 = c.Get<Constant::afParam_TexCoordScaler8>(3);
  d.c4 = c.Get<Constant::afParam_TexCoordScaler8>(4);
  d.prepared = static_cast<const TapShapes*>(env.resources.Prepared(&PrepareTapShapes, env));
  if (d.prepared == nullptr) {
    PrepareTapShapes(env, &local);
    local.run = 0;
    d.prepared = &local;
  }
  return d;
}

// A quad's own values: its place, radius and optical shift, and whether the wide loops may serve it.
struct QuadValues {
  QuadCoords origin;
  float radius[swprog::kLanes];
  float shift[swprog::kLanes][2];
  bool inside;
  // Not inside, but every tap's footprint lies within the texels the row form lays out past the
  // edges (TapShapes::rowPad), with a texel to spare: the row form serves it too.
  bool padded;
  // The lowest and highest v any tap of the quad may take (TapRows' bounds before they become rows).
  float low, high;
};

// The bounds of the v the quad's taps may take: by the prepared reach, every tap's v lies between
// the lanes' v -/+ reach x |radius| (rounding keeps the order).
void TapBounds(const TapShapes& t, QuadValues& q) {
  const Lane4 v = swprog::LoadLane4(q.origin.v), r = swprog::LoadLane4(q.radius);
  const Lane4 zero = {};
  const Lane4 dv = t.reach[1] * (r < zero ? -r : r);
  const Lane4 lo = v - dv, hi = v + dv;
  q.low = std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
  q.high = std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]));
}

// The optical forms cut the pupil with a second disc shifted by the pixel's place on the screen.
void QuadShift(const DrawValues& d, const swprog::PixelInput& in, QuadValues& q) {
  std::memset(q.shift, 0, sizeof(q.shift));
  if (d.optics) {
    for (int l = 0; l < swprog::kLanes; ++l) {
      const float k = 0.5f * d.c4[0] * d.c0[2];
      q.shift[l][0] = k * in.varyings[2].x[l] * 2.0f * d.c3[0];
      q.shift[l][1] = k * in.varyings[2].y[l];
    }
  }
}

void QuadValuesOf(const swprog::Env& env, const DrawValues& d, const swprog::PixelInput& in, QuadValues& q) {
  std::memset(&q.origin, 0, sizeof(q.origin));
  for (int l = 0; l < swprog::kLanes; ++l) {
    q.origin.u[l] = in.varyings[0].x[l];
    q.origin.v[l] = in.varyings[0].y[l];
  }
  // Through the level batch (one quad of it): the same bits as a sample at level 0, without the
  // general call's choice of level and fetch.
  QuadFloat4 stored;
  if (d.prepared->wide) {
    StoredAlpha(env, *d.prepared, q.origin, stored.w);
  } else {
    env.resources.SampleLevelQuads(1, 1, &q.origin, 1, 0.0f, &stored);
  }
  // Radius of every lane, in units of the texture's height: the pixel's blur factor times the
  // scale, grown by the eclipse, held between the pass's smallest radius and its limit. The factor
  // is the one the scene stored, read from texture 1 (the level's own source, which keeps it, or
  // the source itself) through the inverse of the object's storage map: the level sources the
  // filters read hold a layer's weight or blend amount in alpha instead, which would leave every
  // pixel at the smallest radius, and the stored form of an in-focus pixel is far from 0.
  for (int l = 0; l < swprog::kLanes; ++l) {
    const float f = stored.w[l] * d.unstore[2] + d.unstore[3];
    const float r = BlurAmount(d.kind, f) * d.offset0[0] + d.growth;
    q.radius[l] = std::min(std::max(r, d.modulate0[3]), d.modulate0[0]);
  }
  QuadShift(d, in, q);
  q.inside = d.prepared->wide && TapsInside(*d.prepared, q.origin, q.radius, d.masked);
  q.padded = false;
  TapBounds(*d.prepared, q);
}

TapSumsArgs ArgsOf(const DrawValues& d, const QuadValues& q) {
  return TapSumsArgs{d.n, d.kind, d.ramp, d.prepared, q.origin, q.radius, q.shift};
}

void QuadSums(const swprog::Env& env, const DrawValues& d, const QuadValues& q, TapSums& sums) {
  const TapSumsArgs args = ArgsOf(d, q);
  if (q.inside) {
    if (!FloatSums(env, d.masked, d.optics, args, sums)) WideSums(env, d.masked, d.optics, args, sums);
  } else if (d.masked) {
    d.optics ? SumTaps<true, true>(env, args, sums) : SumTaps<true, false>(env, args, sums);
  } else {
    d.optics ? SumTaps<false, true>(env, args, sums) : SumTaps<false, false>(env, args, sums);
  }
}

// Four lanes of a channel at once, the same division and product per lane. A pixel whose every
// tap is masked away keeps its own colour.
void WriteQuad(const DrawValues& d, const TapSums& sums, swprog::PixelOutput& out) {
  const QuadFloat4& centre = sums.centre;
  const float (*own[4])[swprog::kLanes] = {&centre.x, &centre.y, &centre.z, &centre.w};
  float (*result[4])[swprog::kLanes] = {&out.colors[0].x, &out.colors[0].y, &out.colors[0].z, &out.colors[0].w};
  for (int ch = 0; ch < 4; ++ch) {
    const Lane4 weight = swprog::LoadLane4(sums.weight[ch]);
    Lane4 value = weight > kEmpty ? swprog::LoadLane4(sums.sum[ch]) / weight : swprog::LoadLane4(*own[ch]);
    if (ch < 3) value = value * d.colour[ch];
    if (ch == 3 && d.kind == kComposite) value = swprog::LoadLane4(centre.w);
    swprog::StoreLane4(*result[ch], value);
  }
}

// The row form: where a run of a span's quads all take the float loop, its pixels go through the
// taps as two rows of up to sixteen lanes (lanes 0 and 1 of every quad, then lanes 2 and 3), one
// channel of sixteen pixels per register. The thread keeps the source's rows decoded a channel at
// a time (red of the whole row, then green, blue, alpha), so that a tap's footprints in a row of
// pixels, which are as a rule sixteen neighbouring texels, come in one load per corner and
// channel instead of four loads per pixel and the weights' spreading; footprints that are not
// neighbours (lanes with different radii) are picked from a window of 32 columns of two rows in
// registers, and gathered where they stray further. Every lane still works out its own footprint, fractions and weights and sums its
// taps in order with the quad loops' operations, so each pixel keeps its bits. Where a footprint
// leaves the decoded rows (or the optical forms, which the row form leaves alone) the quad loops
// serve the span's quads instead.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

constexpr int kRowLanes = 2 * swprog::kMaxSpanQuads;

// A source row by channel: every byte times 1 / 255, the float loop's conversion.
__attribute__((target("avx512f,avx512vl"))) void DecodePlanarRow(const swprog::LevelRows& rows, uint32_t y,
                                                                  size_t plane, float* out) {
  const uint8_t* in = rows.data + static_cast<size_t>(y) * rows.rowPitch;
  const __m512 scale = _mm512_set1_ps(1.0f / 255.0f);
  const __m512i byte = _mm512_set1_epi32(0xFF);
  for (uint32_t x = 0; x < rows.width; x += kRowLanes) {
    const __mmask16 keep = static_cast<__mmask16>(rows.width - x >= 16 ? 0xFFFFu : (1u << (rows.width - x)) - 1u);
    const __m512i words = _mm512_maskz_loadu_epi32(keep, in + static_cast<size_t>(x) * 4);
    for (uint32_t ch = 0; ch < 4; ++ch) {
      const __m512i value = _mm512_and_si512(_mm512_srli_epi32(words, 8 * ch), byte);
      _mm512_mask_storeu_ps(out + ch * plane + x, keep,
                            _mm512_mul_ps(_mm512_cvtepi32_ps(value), scale));
    }
  }
}

// A decoded level as the row form reads it: offsets in floats.
struct RowLevel {
  const float* data;
  int32_t rowFloats;  // floats from a slot to the next
  int32_t rowMask;    // a row's slot: the row and this
  int32_t plane;      // floats from a channel's row to the next channel's (the source), else 0
  float width, height;
  // Columns and rows laid out past each edge (as the sampler reads them): column -pad to
  // width + pad - 1 of rows -pad to height + pad - 1; `data` is column 0 of slot 0.
  int32_t pad;
};

__attribute__((target("avx512f,avx512vl"), always_inline)) inline bool RowRunsOn(__m512i index, __mmask16 active,
                                                                                int32_t& first) {
  first = _mm_cvtsi128_si32(_mm512_castsi512_si128(index));
  const __m512i expected =
      _mm512_add_epi32(_mm512_set1_epi32(first), _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  return (_mm512_cmpeq_epi32_mask(index, expected) & active) == active;
}

// Where a row's footprints are not neighbours (the lanes' radii differ), they still lie as a rule
// within 32 columns of at most two neighbouring rows: each lane's texel is then picked from the
// rows' 32 columns in registers instead of being gathered.
struct RowWindow {
  bool served;    // the lanes fit: columns within 30 of the first, rows the first or the next
  bool twoRows;   // some lane lies in the next row
  __mmask16 next;  // the lanes in the next row
  __m512i column;  // each lane's column from the window's first
  int32_t firstColumn, firstRow;
};

__attribute__((target("avx512f,avx512vl"), always_inline)) inline RowWindow WindowOf(__m512i bx, __m512i by,
                                                                                    __mmask16 active, int32_t pad) {
  RowWindow w{};
  // Lane 0 is the row's leftmost pixel: the window starts a few columns left of its texel, and
  // the lanes' rows are its own and one of its neighbours. Only where that does not hold are the
  // lanes' extremes worked out.
  const int32_t column0 = _mm_cvtsi128_si32(_mm512_castsi512_si128(bx));
  const int32_t row0 = _mm_cvtsi128_si32(_mm512_castsi512_si128(by));
  const __m512i row0s = _mm512_set1_epi32(row0);
  const __mmask16 above = _mm512_mask_cmplt_epi32_mask(active, by, row0s);
  const __mmask16 below = _mm512_mask_cmpgt_epi32_mask(active, by, row0s);
  const __mmask16 far = _mm512_mask_cmpgt_epu32_mask(
      active, _mm512_add_epi32(_mm512_sub_epi32(by, row0s), _mm512_set1_epi32(1)), _mm512_set1_epi32(2));
  w.firstColumn = std::max(column0 - 7, -pad);
  w.column = _mm512_sub_epi32(bx, _mm512_set1_epi32(w.firstColumn));
  const __mmask16 wide = _mm512_mask_cmpgt_epu32_mask(active, w.column, _mm512_set1_epi32(30));
  if (far == 0 && wide == 0 && (above == 0 || below == 0)) {
    w.served = true;
    w.firstRow = above != 0 ? row0 - 1 : row0;
    w.next = above != 0 ? static_cast<__mmask16>(active & ~above) : below;
    w.twoRows = w.next != 0;
    return w;
  }
  w.firstColumn = _mm512_mask_reduce_min_epi32(active, bx);
  w.firstRow = _mm512_mask_reduce_min_epi32(active, by);
  const int32_t lastColumn = _mm512_mask_reduce_max_epi32(active, bx);
  const int32_t lastRow = _mm512_mask_reduce_max_epi32(active, by);
  w.served = lastColumn - w.firstColumn <= 30 && lastRow - w.firstRow <= 1;
  w.twoRows = lastRow != w.firstRow;
  w.next = _mm512_mask_cmpgt_epi32_mask(active, by, _mm512_set1_epi32(w.firstRow));
  w.column = _mm512_sub_epi32(bx, _mm512_set1_epi32(w.firstColumn));
  return w;
}

// Which of a window's 32 columns from `column` lie in a row of `width`: columns past the row read
// as 0 and are never picked.
struct WindowKeep {
  __mmask16 low, high;
};
inline WindowKeep WindowKeepOf(int32_t column, int32_t width) {
  const int32_t left = width - column;
  return {static_cast<__mmask16>(left >= 16 ? 0xFFFFu : (1u << left) - 1u),
          static_cast<__mmask16>(left >= 32 ? 0xFFFFu : left <= 16 ? 0u : (1u << (left - 16)) - 1u)};
}

// 32 columns of a decoded row from `at`, in two registers.
__attribute__((target("avx512f,avx512vl"), always_inline)) inline void WindowRow(const float* at, WindowKeep keep,
                                                                                __m512& low, __m512& high) {
  low = _mm512_maskz_loadu_ps(keep.low, at);
  high = _mm512_maskz_loadu_ps(keep.high, at + 16);
}

// The decoded mask's weight at each lane's texel (`column`, `row`, inside the level).
__attribute__((target("avx512f,avx512vl"), always_inline)) inline bool RowPointAt(const RowLevel& level,
                                                                                 __m512i column, __m512i row,
                                                                                 __mmask16 active, __m512& value) {
  const __m512i index = _mm512_add_epi32(
      _mm512_mullo_epi32(_mm512_and_si512(row, _mm512_set1_epi32(level.rowMask)), _mm512_set1_epi32(level.rowFloats)),
      column);
  int32_t first;
  if (RowRunsOn(index, active, first)) {
    value = _mm512_maskz_loadu_ps(active, level.data + first);
    return true;
  }
  const RowWindow window = WindowOf(column, row, active, level.pad);
  if (!window.served) {
    value = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), active, index, level.data, 4);
    return true;
  }
  const WindowKeep keep = WindowKeepOf(window.firstColumn, static_cast<int32_t>(level.width) + level.pad);
  const auto rowAt = [&](int32_t r) {
    return level.data + static_cast<ptrdiff_t>(r & level.rowMask) * level.rowFloats + window.firstColumn;
  };
  __m512 lo0, hi0;
  WindowRow(rowAt(window.firstRow), keep, lo0, hi0);
  value = _mm512_permutex2var_ps(lo0, window.column, hi0);
  if (window.twoRows) {
    __m512 lo1, hi1;
    WindowRow(rowAt(window.firstRow + 1), keep, lo1, hi1);
    value = _mm512_mask_blend_ps(window.next, value, _mm512_permutex2var_ps(lo1, window.column, hi1));
  }
  return true;
}

// A bilinear sum in FloatLinearQuad512's order.
__attribute__((target("avx512f,avx512vl"), RP_EXACT_FP, always_inline)) inline __m512 BilinearSum(
    __m512 w00, __m512 w10, __m512 w01, __m512 w11, __m512 t00, __m512 t10, __m512 t01, __m512 t11) {
  const __m512 s = _mm512_add_ps(_mm512_mul_ps(w00, t00), _mm512_mul_ps(w10, t10));
  return _mm512_add_ps(_mm512_add_ps(s, _mm512_mul_ps(w01, t01)), _mm512_mul_ps(w11, t11));
}

// The bilinear samples of sixteen lanes by channel (FloatLinearQuad's footprint, weights and
// sums per lane); false where an active lane's footprint leaves the level.
//
// With `mask` (a decoded mask of the source's size) also each lane's mask weight at its nearest
// texel, in `maskWeight`: as in FloatLinearPair512, floor(u * width) is bx + 1 where the exact
// fraction fx is at least 0.5 and bx otherwise (rows alike).
//
// kBounded: the lanes' quads passed the span's inside test (SpanValues, TapsInside, or its bounds
// moved out by the level's pad), which bounds every tap's footprint inside the laid-out texels
// with a texel to spare, so the four comparisons per tap would never fail. A scalar test of the columns the lanes read (a run of neighbours or a window)
// still keeps every read inside the band; gathered lanes are tested as before.
template <bool kBounded = false>
__attribute__((target("avx512f,avx512vl"), RP_EXACT_FP, always_inline)) inline bool RowBilinear(
    const RowLevel& level, __m512 u, __m512 v, __mmask16 active, __m512 (&sample)[4], const RowLevel* mask = nullptr,
    __m512* maskWeight = nullptr) {
  const __m512 half = _mm512_set1_ps(0.5f);
  const __m512 x = _mm512_sub_ps(_mm512_mul_ps(u, _mm512_set1_ps(level.width)), half);
  const __m512 y = _mm512_sub_ps(_mm512_mul_ps(v, _mm512_set1_ps(level.height)), half);
  const __m512 bx = _mm512_roundscale_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m512 by = _mm512_roundscale_ps(y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const auto inside = [&]() __attribute__((target("avx512f,avx512vl"), always_inline)) {
    const float pad = static_cast<float>(level.pad);
    const __m512 low = _mm512_set1_ps(-pad);
    const __mmask16 in = _mm512_cmp_ps_mask(bx, low, _CMP_GE_OQ) &
                         _mm512_cmp_ps_mask(bx, _mm512_set1_ps(level.width - 1.0f + pad), _CMP_LT_OQ) &
                         _mm512_cmp_ps_mask(by, low, _CMP_GE_OQ) &
                         _mm512_cmp_ps_mask(by, _mm512_set1_ps(level.height - 1.0f + pad), _CMP_LT_OQ);
    return (in & active) == active;
  };
  if (!kBounded && !inside()) return false;
  const __m512i column = _mm512_cvttps_epi32(bx), row = _mm512_cvttps_epi32(by);
  const __m512i index = _mm512_add_epi32(
      _mm512_mullo_epi32(_mm512_and_si512(row, _mm512_set1_epi32(level.rowMask)), _mm512_set1_epi32(level.rowFloats)),
      column);
  int32_t first;
  const bool next = RowRunsOn(index, active, first);
  RowWindow window{};
  if (!next) window = WindowOf(column, row, active, level.pad);
  if (kBounded) {
    // The reads the lanes make: a run's columns column0 to column0 + the last active lane + 1, or a
    // window's 32 columns, of a slot's rows (and the mask's texels among them). Where that is not
    // plainly inside the rows, the lanes are tested.
    const int32_t width = static_cast<int32_t>(level.width) + level.pad;
    bool plain;
    if (next) {
      const int32_t column0 = _mm_cvtsi128_si32(_mm512_castsi512_si128(column));
      const int32_t last = 31 - __builtin_clz(static_cast<uint32_t>(active));
      plain = column0 >= -level.pad && column0 + last + 1 < width;
    } else {
      plain = window.served && window.firstColumn >= -level.pad && window.firstColumn + 32 < width;
    }
    if (!plain && !inside()) return false;
  }
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512 fx = _mm512_sub_ps(x, bx), fy = _mm512_sub_ps(y, by);
  const __m512 gx = _mm512_sub_ps(one, fx), gy = _mm512_sub_ps(one, fy);
  const __m512 w00 = _mm512_mul_ps(gx, gy), w10 = _mm512_mul_ps(fx, gy), w01 = _mm512_mul_ps(gx, fy),
               w11 = _mm512_mul_ps(fx, fy);
  if (mask != nullptr) {
    const __m512i one32 = _mm512_set1_epi32(1);
    const __m512i maskColumn = _mm512_mask_add_epi32(column, _mm512_cmp_ps_mask(fx, half, _CMP_GE_OQ), column, one32);
    const __m512i maskRow = _mm512_mask_add_epi32(row, _mm512_cmp_ps_mask(fy, half, _CMP_GE_OQ), row, one32);
    if (!RowPointAt(*mask, maskColumn, maskRow, active, *maskWeight)) return false;
  }
  const int32_t width = static_cast<int32_t>(level.width) + level.pad;
  const __m512i right = _mm512_add_epi32(window.column, _mm512_set1_epi32(1));
  WindowKeep keep{};
  ptrdiff_t row0 = 0, row1 = 0, row2 = 0;
  if (!next) {
    keep = WindowKeepOf(window.firstColumn, width);
    const auto rowAt = [&](int32_t r) {
      return static_cast<ptrdiff_t>(r & level.rowMask) * level.rowFloats + window.firstColumn;
    };
    row0 = rowAt(window.firstRow);
    row1 = rowAt(window.firstRow + 1);
    row2 = window.twoRows ? rowAt(window.firstRow + 2) : 0;
  }
    if (next) {
#pragma GCC unroll 4
    for (int ch = 0; ch < 4; ++ch) {
      const float* at = level.data + static_cast<ptrdiff_t>(ch) * level.plane + first;
      sample[ch] = BilinearSum(w00, w10, w01, w11, _mm512_maskz_loadu_ps(active, at),
                               _mm512_maskz_loadu_ps(active, at + 1), _mm512_maskz_loadu_ps(active, at + level.rowFloats),
                               _mm512_maskz_loadu_ps(active, at + level.rowFloats + 1));
    }
    return true;
  }
  if (!window.served) {
    // Footprints far apart (lanes whose radii differ much): each lane's texels gathered.
    const __m512i toRight = _mm512_set1_epi32(1), below = _mm512_set1_epi32(level.rowFloats);
    const __m512i i10 = _mm512_add_epi32(index, toRight), i01 = _mm512_add_epi32(index, below);
    const __m512i i11 = _mm512_add_epi32(i01, toRight);
    const __m512 none = _mm512_setzero_ps();
#pragma GCC unroll 4
    for (int ch = 0; ch < 4; ++ch) {
      const float* plane = level.data + static_cast<ptrdiff_t>(ch) * level.plane;
      sample[ch] = BilinearSum(w00, w10, w01, w11, _mm512_mask_i32gather_ps(none, active, index, plane, 4),
                               _mm512_mask_i32gather_ps(none, active, i10, plane, 4),
                               _mm512_mask_i32gather_ps(none, active, i01, plane, 4),
                               _mm512_mask_i32gather_ps(none, active, i11, plane, 4));
    }
    return true;
  }
#pragma GCC unroll 4
  for (int ch = 0; ch < 4; ++ch) {
    const float* plane = level.data + static_cast<ptrdiff_t>(ch) * level.plane;
    __m512 lo0, hi0, lo1, hi1;
    WindowRow(plane + row0, keep, lo0, hi0);
    WindowRow(plane + row1, keep, lo1, hi1);
    const __m512 left1 = _mm512_permutex2var_ps(lo1, window.column, hi1);
    const __m512 right1 = _mm512_permutex2var_ps(lo1, right, hi1);
    __m512 t00 = _mm512_permutex2var_ps(lo0, window.column, hi0);
    __m512 t10 = _mm512_permutex2var_ps(lo0, right, hi0);
    __m512 t01 = left1, t11 = right1;
    if (window.twoRows) {
      __m512 lo2, hi2;
      WindowRow(plane + row2, keep, lo2, hi2);
      t00 = _mm512_mask_blend_ps(window.next, t00, left1);
      t10 = _mm512_mask_blend_ps(window.next, t10, right1);
      t01 = _mm512_mask_blend_ps(window.next, t01, _mm512_permutex2var_ps(lo2, window.column, hi2));
      t11 = _mm512_mask_blend_ps(window.next, t11, _mm512_permutex2var_ps(lo2, right, hi2));
    }
    sample[ch] = BilinearSum(w00, w10, w01, w11, t00, t10, t01, t11);
  }
  return true;
}

// The decoded mask's weight at each lane's nearest texel (FloatPointQuad's reading); false where
// an active lane leaves the level.
__attribute__((target("avx512f,avx512vl"), RP_EXACT_FP, always_inline)) inline bool RowPoint(
    const RowLevel& level, __m512 u, __m512 v, __mmask16 active, __m512& value) {
  const __m512 x = _mm512_mul_ps(u, _mm512_set1_ps(level.width));
  const __m512 y = _mm512_mul_ps(v, _mm512_set1_ps(level.height));
  const __m512 bx = _mm512_roundscale_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m512 by = _mm512_roundscale_ps(y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const float pad = static_cast<float>(level.pad);
  const __m512 low = _mm512_set1_ps(-pad);
  const __mmask16 inside = _mm512_cmp_ps_mask(bx, low, _CMP_GE_OQ) &
                           _mm512_cmp_ps_mask(bx, _mm512_set1_ps(level.width + pad), _CMP_LT_OQ) &
                           _mm512_cmp_ps_mask(by, low, _CMP_GE_OQ) &
                           _mm512_cmp_ps_mask(by, _mm512_set1_ps(level.height + pad), _CMP_LT_OQ);
  if ((inside & active) != active) return false;
  return RowPointAt(level, _mm512_cvttps_epi32(bx), _mm512_cvttps_epi32(by), active, value);
}

// BlurAmount4 and Saturate4 over sixteen lanes, with their comparisons (a -0 and a NaN stay).
__attribute__((target("avx512f,avx512vl"), always_inline)) inline __m512 RowAmount(uint32_t kind, __m512 f) {
  const __m512 zero = _mm512_setzero_ps();
  if (kind == kBackground || kind == kBackgroundMasked) {
    return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(f, zero, _CMP_LT_OQ), f, zero);
  }
  if (kind == kForeground || kind == kForegroundMasked) {
    const __m512 g = _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(f), _mm512_set1_epi32(INT32_MIN)));
    return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(g, zero, _CMP_LT_OQ), g, zero);
  }
  return _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(f), _mm512_set1_epi32(0x7FFFFFFF)));
}

__attribute__((target("avx512f,avx512vl"), RP_EXACT_FP, always_inline)) inline __m512 RowMaskWeight(
    uint32_t kind, const float* ramp, __m512 alpha) {
  const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
  const __m512 v = _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(ramp[0]), RowAmount(kind, alpha)), _mm512_set1_ps(ramp[1]));
  const __m512 held = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(v, zero, _CMP_LT_OQ),
                                           _mm512_mask_blend_ps(_mm512_cmp_ps_mask(one, v, _CMP_LT_OQ), v, one), zero);
  return _mm512_sub_ps(one, held);
}

__attribute__((target("avx512f,avx512vl"), RP_EXACT_FP)) void DecodeMaskRow512(const swprog::LevelRows& rows,
                                                                               uint32_t kind, const float* ramp,
                                                                               uint32_t y, float* out) {
  const uint8_t* in = rows.data + static_cast<size_t>(y) * rows.rowPitch;
  const __m512 scale = _mm512_set1_ps(1.0f / 255.0f);
  for (uint32_t x = 0; x < rows.width; x += 16) {
    const __mmask16 keep = static_cast<__mmask16>(rows.width - x >= 16 ? 0xFFFFu : (1u << (rows.width - x)) - 1u);
    const __m512i words = _mm512_maskz_loadu_epi32(keep, in + static_cast<size_t>(x) * 4);
    const __m512 alpha = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(words, 24)), scale);
    _mm512_mask_storeu_ps(out + x, keep, RowMaskWeight(kind, ramp, alpha));
  }
}

// What the row form reads of the draw.
struct RowLevels {
  RowLevel source, mask;
};

// A row's lanes of quads q[0..count): lane 2k + j is lane 2 row + j of quad k; lanes past the
// span repeat the first quad. Put together in registers, two lanes at a time: a 64-byte load of
// the sixteen smaller stores a copy loop makes waits for them to reach the cache.
__attribute__((target("avx512f,avx512vl"), always_inline)) inline void RowLanes(const QuadValues* q, uint32_t count, int row, __m512& u,
                                                            __m512& v, __m512& radius) {
  __m512d pu = _mm512_setzero_pd(), pv = _mm512_setzero_pd(), pr = _mm512_setzero_pd();
  const auto pair = [row](const float* lanes) __attribute__((target("avx512f,avx512vl"))) {
    double two;
    std::memcpy(&two, lanes + 2 * row, sizeof(two));
    return _mm_set_sd(two);
  };
  for (uint32_t k = 0; k < static_cast<uint32_t>(swprog::kMaxSpanQuads); ++k) {
    const QuadValues& quad = q[k < count ? k : 0];
    const __mmask8 place = static_cast<__mmask8>(1u << k);
    pu = _mm512_mask_broadcastsd_pd(pu, place, pair(quad.origin.u));
    pv = _mm512_mask_broadcastsd_pd(pv, place, pair(quad.origin.v));
    pr = _mm512_mask_broadcastsd_pd(pr, place, pair(quad.radius));
  }
  u = _mm512_castpd_ps(pu);
  v = _mm512_castpd_ps(pv);
  radius = _mm512_castpd_ps(pr);
}

// One row of up to sixteen lanes through the centre and every tap: the results (WriteQuad's) by
// channel in `result`; false where a footprint leaves the decoded rows.
template <bool kMasked, bool kSelf, uint32_t kAmountKind, bool kSameSize = false>
__attribute__((target("avx512f,avx512vl"), RP_EXACT_FP)) bool RowSums(
    const DrawValues& d, const RowLevels& levels, const QuadValues* q, uint32_t count, int row, __mmask16 active,
    float (&result)[4][kRowLanes]) {
  const TapShapes& t = *d.prepared;
  __m512 u, v, radius;
  RowLanes(q, count, row, u, v, radius);
  __m512 centre[4];
  if (!RowBilinear(levels.source, u, v, active, centre)) return false;
  __m512 sum[4], weight[4];
  #pragma GCC unroll 4
  for (int ch = 0; ch < 4; ++ch) sum[ch] = weight[ch] = _mm512_setzero_ps();
  for (uint32_t i = 0; i < d.n; ++i) {
    const float* tap = t.vector[i];
    const __m512 tu = _mm512_add_ps(u, _mm512_mul_ps(_mm512_set1_ps(tap[0]), radius));
    const __m512 tv = _mm512_add_ps(v, _mm512_mul_ps(_mm512_set1_ps(tap[1]), radius));
    __m512 sample[4];
    __m512 m = _mm512_setzero_ps();
    if (!RowBilinear<true>(levels.source, tu, tv, active, sample, kSameSize ? &levels.mask : nullptr, &m)) {
      return false;
    }
    if (!kMasked) {
      #pragma GCC unroll 4
      for (int ch = 0; ch < 4; ++ch) {
        sum[ch] = _mm512_add_ps(sum[ch], _mm512_mul_ps(_mm512_set1_ps(t.channelsThird[i][ch]), sample[ch]));
      }
      continue;
    }
    if (kSelf) {
      m = RowMaskWeight(kAmountKind, d.ramp, sample[3]);
    } else if (!kSameSize && !RowPoint(levels.mask, tu, tv, active, m)) {
      return false;
    }
    __m512 w[4];
    #pragma GCC unroll 4
    for (int ch = 0; ch < 3; ++ch) w[ch] = _mm512_mul_ps(_mm512_set1_ps(t.channels[i][ch]), m);
    w[3] = _mm512_div_ps(_mm512_mul_ps(_mm512_set1_ps(t.total[i]), m), _mm512_set1_ps(3.0f));
    #pragma GCC unroll 4
    for (int ch = 0; ch < 4; ++ch) {
      sum[ch] = _mm512_add_ps(sum[ch], _mm512_mul_ps(w[ch], sample[ch]));
      weight[ch] = _mm512_add_ps(weight[ch], w[ch]);
    }
  }
  if (!kMasked) {
    #pragma GCC unroll 4
    for (int ch = 0; ch < 4; ++ch) weight[ch] = _mm512_set1_ps(t.unmaskedWeight[ch]);
  }
  // WriteQuad's division and colour, a channel of sixteen lanes at once.
  #pragma GCC unroll 4
  for (int ch = 0; ch < 4; ++ch) {
    const __mmask16 some = _mm512_cmp_ps_mask(weight[ch], _mm512_set1_ps(kEmpty), _CMP_GT_OQ);
    __m512 value = _mm512_mask_blend_ps(some, centre[ch], _mm512_div_ps(sum[ch], weight[ch]));
    if (ch < 3) value = _mm512_mul_ps(value, _mm512_set1_ps(d.colour[ch]));
    if (ch == 3 && d.kind == kComposite) value = centre[3];
    _mm512_storeu_ps(result[ch], value);
  }
  return true;
}

#pragma GCC diagnostic pop

// The decoded rows the row form reads for quads q[0..count), made ready; false, with nothing
// summed, where it cannot serve them (as FloatReady).
bool RowReady(const DrawValues& d, const QuadValues* q, uint32_t count, RowLevels& levels) {
  const TapShapes& t = *d.prepared;
  const bool self = d.masked && t.selfMask;
  if (!DecodedRowsServe(t, d.masked)) return false;
  // The source's rows (and a mask's of its size) with t.rowPad columns past each edge, rows past
  // the top and bottom held in slots of their own (row -1 in the slot before row 0's), so that a
  // footprint's two rows are a slot apart at the edges too.
  const int32_t pad = t.rowPad;
  const int32_t maskPad = d.masked && !self && t.maskPads ? pad : 0;
  const size_t plane = static_cast<size_t>(t.source.width) + 2 * static_cast<size_t>(pad);
  if (plane * 4 * (DecodedLevel::kMaxSlots + 1) * sizeof(float) > 0x7FFFFFFFu) return false;
  DecodedLevels& decoded = ThreadLevels();
  const bool fresh = decoded.planar.run != t.run;
  if (!decoded.planar.Bind(t.run, plane * 4, static_cast<size_t>(t.source.width) * 4,
                           t.source.height + 2 * static_cast<uint32_t>(pad), 0,
                           static_cast<uint32_t>(t.source.edges))) {
    return false;
  }
  if (d.masked && !self) {
    uint32_t ramp0, ramp1;
    std::memcpy(&ramp0, &d.ramp[0], 4);
    std::memcpy(&ramp1, &d.ramp[1], 4);
    const uint32_t amount = d.kind == kBackground || d.kind == kBackgroundMasked   ? 0
                            : d.kind == kForeground || d.kind == kForegroundMasked ? 1
                                                                                   : 2;
    const size_t maskPlane = static_cast<size_t>(t.mask.width) + 2 * static_cast<size_t>(maskPad);
    if (maskPlane * (DecodedLevel::kMaxSlots + 1) * sizeof(float) > 0x7FFFFFFFu ||
        !decoded.rowMask.Bind(t.run, maskPlane, static_cast<size_t>(t.mask.width) * 4,
                              t.mask.height + 2 * static_cast<uint32_t>(maskPad), uint64_t{ramp0} << 32 | ramp1,
                              amount * 4 + (maskPad != 0 ? static_cast<uint32_t>(t.mask.edges) : 0))) {
      return false;
    }
  }
  if (fresh) {
    g_decodedRuns.fetch_add(1, std::memory_order_relaxed);
    g_avx512Runs.fetch_add(1, std::memory_order_relaxed);
  }
  // TapRows over the run at once: its rows are monotonic in the bounds, and the quads here lie
  // inside (or inside the rows laid out past the edges), so no bound is a NaN.
  float low = q[0].low, high = q[0].high;
  for (uint32_t k = 1; k < count; ++k) {
    low = std::min(low, q[k].low);
    high = std::max(high, q[k].high);
  }
  const auto rowsOf = [&](uint32_t height, bool linear, int32_t rowsPad, int& first, int& last) {
    const float h = static_cast<float>(height), shift = linear ? 0.5f : 0.0f;
    first = std::max(static_cast<int>(std::floor(low * h - shift)) - 1, -rowsPad);
    last = std::min(static_cast<int>(std::floor(high * h - shift)) + 2, static_cast<int>(height) - 1 + rowsPad);
  };
  int first, last;
  rowsOf(t.source.height, true, pad, first, last);
  const auto edgeRow = [](const swprog::LevelRows& rows) {
    return [&rows](int r) {
      return EdgeIndex(rows.edges, r, static_cast<int32_t>(rows.height));
    };
  };
  if (!decoded.planar.Ensure(
          first, last, t.source.data, t.source.rowPitch,
          [&](uint32_t y, float* row) {
            const int32_t r = static_cast<int32_t>(y), width = static_cast<int32_t>(t.source.width);
            float* at = row + pad;
            DecodePlanarRow(t.source, static_cast<uint32_t>(EdgeIndex(t.source.edges, r, static_cast<int32_t>(t.source.height))),
                            plane, at);
            for (int32_t c = 1; c <= pad; ++c) {
              const int32_t left = EdgeIndex(t.source.edges, -c, width);
              const int32_t right = EdgeIndex(t.source.edges, width - 1 + c, width);
              for (ptrdiff_t ch = 0; ch < 4; ++ch) {
                float* channel = at + ch * static_cast<ptrdiff_t>(plane);
                channel[-c] = channel[left];
                channel[width - 1 + c] = channel[right];
              }
            }
          },
          edgeRow(t.source))) {
    return false;
  }
  levels.source = {decoded.planar.data.get() + pad, static_cast<int32_t>(plane * 4),
                   static_cast<int32_t>(decoded.planar.slots - 1), static_cast<int32_t>(plane),
                   static_cast<float>(t.source.width), static_cast<float>(t.source.height), pad};
  if (d.masked && !self) {
    const int32_t maskPlane = static_cast<int32_t>(t.mask.width) + 2 * maskPad;
    rowsOf(t.mask.height, false, maskPad, first, last);
    if (!decoded.rowMask.Ensure(
            first, last, t.mask.data, t.mask.rowPitch,
            [&](uint32_t y, float* row) {
              const int32_t r = static_cast<int32_t>(y), width = static_cast<int32_t>(t.mask.width);
              float* at = row + maskPad;
              DecodeMaskRowFor(t, d.kind, d.ramp,
                               static_cast<uint32_t>(EdgeIndex(t.mask.edges, r, static_cast<int32_t>(t.mask.height))), at);
              for (int32_t c = 1; c <= maskPad; ++c) {
                at[-c] = at[EdgeIndex(t.mask.edges, -c, width)];
                at[width - 1 + c] = at[EdgeIndex(t.mask.edges, width - 1 + c, width)];
              }
            },
            edgeRow(t.mask))) {
      return false;
    }
    levels.mask = {decoded.rowMask.data.get() + maskPad, maskPlane, static_cast<int32_t>(decoded.rowMask.slots - 1), 0,
                   static_cast<float>(t.mask.width), static_cast<float>(t.mask.height), maskPad};
  }
  return true;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The stored factor's alpha of sixteen lanes from the rows, as StoredAlpha reads a quad: bilinear
// from the source's own level where it is the mask (LinearQuad's weights and sums), else the
// mask's nearest texel (PointAlpha). The lanes read are returned; the others are left as they are.
__attribute__((target("avx512f,avx512vl"), RP_EXACT_FP)) __mmask16 StoredAlpha16(
    const TapShapes& t, __m512 u, __m512 v, __mmask16 active, __m512& alpha) {
  const swprog::LevelRows& rows = t.mask;
  const float width = static_cast<float>(rows.width), height = static_cast<float>(rows.height);
  const __m512 zero = _mm512_setzero_ps(), scale = _mm512_set1_ps(1.0f / 255.0f);
  const __m512i pitch = _mm512_set1_epi32(static_cast<int32_t>(rows.rowPitch));
  // Lane 4k + l is pixel (2k + l % 2, l / 2) of the quads' row: where the level has the pixels'
  // size the lanes' texels are two runs of neighbours, one per row, read in two loads.
  const __m512i quadColumn = _mm512_setr_epi32(0, 1, 0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7, 6, 7);
  const __m512i quadRow = _mm512_setr_epi32(0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1);
  const __m512i laneOfRuns = _mm512_add_epi32(quadColumn, _mm512_slli_epi32(quadRow, 3));
  const __m512i runs = _mm512_add_epi32(_mm512_slli_epi32(quadColumn, 2), _mm512_mullo_epi32(quadRow, pitch));
  // A lambda takes none of its function's target attributes under clang: it names them itself.
  const auto alphaOf = [&](__mmask16 lanes, __m512i at) __attribute__((target("avx512f,avx512vl"), RP_EXACT_FP)) {
    const int32_t first = _mm_cvtsi128_si32(_mm512_castsi512_si128(at));
    __m512i words;
    if ((lanes & 1) != 0 &&
        (_mm512_mask_cmpeq_epi32_mask(lanes, at, _mm512_add_epi32(_mm512_set1_epi32(first), runs)) == lanes)) {
      // Only the lanes' own texels are read (a lane left out may lie past the level).
      uint32_t keep0 = 0, keep1 = 0;
      for (uint32_t j = 0; j < 8; ++j) {
        keep0 |= (static_cast<uint32_t>(lanes) >> (4 * (j / 2) + j % 2) & 1u) << j;
        keep1 |= (static_cast<uint32_t>(lanes) >> (4 * (j / 2) + 2 + j % 2) & 1u) << j;
      }
      // The device's next span as a rule goes on along the same rows: their next texels are
      // asked for now, while this span's taps are summed (a hint only, never a read).
      const uintptr_t ahead = reinterpret_cast<uintptr_t>(rows.data) + static_cast<uint32_t>(first) + 64;
      _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(ahead + rows.rowPitch), _MM_HINT_T0);
      const __m256i row0 = _mm256_maskz_loadu_epi32(static_cast<__mmask8>(keep0), rows.data + first);
      const __m256i row1 =
          _mm256_maskz_loadu_epi32(static_cast<__mmask8>(keep1), rows.data + first + rows.rowPitch);
      words = _mm512_maskz_permutexvar_epi32(
          lanes, laneOfRuns, _mm512_inserti64x4(_mm512_castsi256_si512(row0), row1, 1));
    } else {
      words = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, at, rows.data, 1);
    }
    return _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(words, 24)), scale);
  };
  if (t.selfMask) {
    const __m512 half = _mm512_set1_ps(0.5f), one = _mm512_set1_ps(1.0f);
    const __m512 x = _mm512_sub_ps(_mm512_mul_ps(u, _mm512_set1_ps(width)), half);
    const __m512 y = _mm512_sub_ps(_mm512_mul_ps(v, _mm512_set1_ps(height)), half);
    const __m512 bx = _mm512_roundscale_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512 by = _mm512_roundscale_ps(y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __mmask16 inside = _mm512_mask_cmp_ps_mask(active, bx, zero, _CMP_GE_OQ) &
                             _mm512_cmp_ps_mask(bx, _mm512_set1_ps(width - 1.0f), _CMP_LT_OQ) &
                             _mm512_cmp_ps_mask(by, zero, _CMP_GE_OQ) &
                             _mm512_cmp_ps_mask(by, _mm512_set1_ps(height - 1.0f), _CMP_LT_OQ);
    const __m512i at = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_cvttps_epi32(by), pitch),
                                        _mm512_slli_epi32(_mm512_cvttps_epi32(bx), 2));
    const __m512i four = _mm512_set1_epi32(4);
    const __m512i below = _mm512_add_epi32(at, pitch);
    const __m512 fx = _mm512_sub_ps(x, bx), fy = _mm512_sub_ps(y, by);
    const __m512 gx = _mm512_sub_ps(one, fx), gy = _mm512_sub_ps(one, fy);
    const __m512 sum = BilinearSum(_mm512_mul_ps(gx, gy), _mm512_mul_ps(fx, gy), _mm512_mul_ps(gx, fy),
                                   _mm512_mul_ps(fx, fy), alphaOf(inside, at),
                                   alphaOf(inside, _mm512_add_epi32(at, four)), alphaOf(inside, below),
                                   alphaOf(inside, _mm512_add_epi32(below, four)));
    alpha = _mm512_mask_blend_ps(inside, alpha, sum);
    return inside;
  }
  if (!MaskRowsServe(rows)) return 0;
  const __m512 bx = _mm512_roundscale_ps(_mm512_mul_ps(u, _mm512_set1_ps(width)), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m512 by = _mm512_roundscale_ps(_mm512_mul_ps(v, _mm512_set1_ps(height)), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __mmask16 inside = _mm512_mask_cmp_ps_mask(active, bx, zero, _CMP_GE_OQ) &
                           _mm512_cmp_ps_mask(bx, _mm512_set1_ps(width), _CMP_LT_OQ) &
                           _mm512_cmp_ps_mask(by, zero, _CMP_GE_OQ) &
                           _mm512_cmp_ps_mask(by, _mm512_set1_ps(height), _CMP_LT_OQ);
  const __m512i at = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_cvttps_epi32(by), pitch),
                                      _mm512_slli_epi32(_mm512_cvttps_epi32(bx), 2));
  alpha = _mm512_mask_blend_ps(inside, alpha, alphaOf(inside, at));
  return inside;
}

// QuadValuesOf for a span's quads, four quads (sixteen lanes) at once where the rows serve them:
// the stored factor, the radius, whether the taps lie inside and their rows' bounds, each lane with
// the quad form's operations in its order. A quad whose stored factor the rows cannot give (a lane
// past the level) reads it as the quad form does.
__attribute__((target("avx512f,avx512vl"), RP_EXACT_FP)) void SpanValues(
    const swprog::Env& env, const DrawValues& d, const swprog::PixelInput* in, QuadValues* q, uint32_t quads) {
  const TapShapes& t = *d.prepared;
  const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
  const __m512i sign = _mm512_set1_epi32(INT32_MIN);
  for (uint32_t base = 0; base < quads; base += 4) {
    const uint32_t count = std::min(quads - base, 4u);
    const __mmask16 active = static_cast<__mmask16>((1u << (4 * count)) - 1u);
    // Lane 4k + l is lane l of quad base + k; lanes past the span repeat the first quad. The
    // lanes are put together in registers: a 64-byte load of four smaller stores just made
    // waits for them to reach the cache.
    __m512 u = _mm512_setzero_ps(), v = _mm512_setzero_ps();
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t at = k < count ? base + k : base;
      const __m128 quadU = _mm_loadu_ps(in[at].varyings[0].x), quadV = _mm_loadu_ps(in[at].varyings[0].y);
      if (k < count) {
        QuadValues& quad = q[at];
        std::memset(&quad.origin, 0, sizeof(quad.origin));
        _mm_storeu_ps(quad.origin.u, quadU);
        _mm_storeu_ps(quad.origin.v, quadV);
      }
      const __mmask16 lanes = static_cast<__mmask16>(0xFu << (4 * k));
      u = _mm512_mask_broadcast_f32x4(u, lanes, quadU);
      v = _mm512_mask_broadcast_f32x4(v, lanes, quadV);
    }
    __m512 stored = zero;
    const __mmask16 read = StoredAlpha16(t, u, v, active, stored);
    alignas(64) float laneStored[16];
    _mm512_store_ps(laneStored, stored);
    for (uint32_t k = 0; k < count; ++k) {
      if ((read >> (4 * k) & 0xFu) != 0xFu) {
        float alpha[swprog::kLanes];
        StoredAlpha(env, t, q[base + k].origin, alpha);
        std::memcpy(laneStored + 4 * k, alpha, sizeof(alpha));
      }
    }
    stored = _mm512_load_ps(laneStored);
    // The radius: the stored factor through the inverse of its storage map, the kind's share of it
    // times the scale, grown by the eclipse, held by std::max and std::min's comparisons.
    const __m512 f = _mm512_add_ps(_mm512_mul_ps(stored, _mm512_set1_ps(d.unstore[2])), _mm512_set1_ps(d.unstore[3]));
    const __m512 r = _mm512_add_ps(_mm512_mul_ps(RowAmount(d.kind, f), _mm512_set1_ps(d.offset0[0])),
                                   _mm512_set1_ps(d.growth));
    const __m512 smallest = _mm512_set1_ps(d.modulate0[3]), limit = _mm512_set1_ps(d.modulate0[0]);
    const __m512 held = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(r, smallest, _CMP_LT_OQ), r, smallest);
    const __m512 radius = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(limit, held, _CMP_LT_OQ), held, limit);
    // TapsInside and TapBounds.
    const __m512 size = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(radius, zero, _CMP_LT_OQ), radius,
                                             _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(radius), sign)));
    const __m512 du = _mm512_mul_ps(_mm512_set1_ps(t.reach[0]), size);
    const __m512 dv = _mm512_mul_ps(_mm512_set1_ps(t.reach[1]), size);
    const __m512 loU = _mm512_sub_ps(u, du), hiU = _mm512_add_ps(u, du);
    const __m512 loV = _mm512_sub_ps(v, dv), hiV = _mm512_add_ps(v, dv);
    const auto within = [&](const swprog::LevelRows& rows, float spare) __attribute__((target("avx512f,avx512vl"), RP_EXACT_FP)) -> __mmask16 {
      const float w = static_cast<float>(rows.width), h = static_cast<float>(rows.height);
      const __m512 ws = _mm512_set1_ps(w), hs = _mm512_set1_ps(h);
      return _mm512_cmp_ps_mask(_mm512_mul_ps(loU, ws), one, _CMP_GE_OQ) &
             _mm512_cmp_ps_mask(_mm512_mul_ps(hiU, ws), _mm512_set1_ps(w - spare), _CMP_LE_OQ) &
             _mm512_cmp_ps_mask(_mm512_mul_ps(loV, hs), one, _CMP_GE_OQ) &
             _mm512_cmp_ps_mask(_mm512_mul_ps(hiV, hs), _mm512_set1_ps(h - spare), _CMP_LE_OQ);
    };
    __mmask16 inside = within(t.source, 2.0f);
    if (d.masked && !t.selfMask) inside &= MaskRowsServe(t.mask) ? within(t.mask, 1.0f) : __mmask16{0};
    // Within the rows laid out past the edges: the same bounds moved out by the pad (a mask that
    // pads has the source's size, so the source's bounds hold for it).
    __mmask16 padded = 0;
    if (t.rowPad != 0 && (!d.masked || t.selfMask || t.maskPads)) {
      const float w = static_cast<float>(t.source.width), h = static_cast<float>(t.source.height);
      const float pad = static_cast<float>(t.rowPad);
      const __m512 lowest = _mm512_set1_ps(1.0f - pad);
      padded = _mm512_cmp_ps_mask(_mm512_mul_ps(loU, _mm512_set1_ps(w)), lowest, _CMP_GE_OQ) &
               _mm512_cmp_ps_mask(_mm512_mul_ps(hiU, _mm512_set1_ps(w)), _mm512_set1_ps(w - 2.0f + pad), _CMP_LE_OQ) &
               _mm512_cmp_ps_mask(_mm512_mul_ps(loV, _mm512_set1_ps(h)), lowest, _CMP_GE_OQ) &
               _mm512_cmp_ps_mask(_mm512_mul_ps(hiV, _mm512_set1_ps(h)), _mm512_set1_ps(h - 2.0f + pad), _CMP_LE_OQ);
    }
    alignas(64) float laneRadius[16], laneLow[16], laneHigh[16];
    _mm512_store_ps(laneRadius, radius);
    _mm512_store_ps(laneLow, loV);
    _mm512_store_ps(laneHigh, hiV);
    for (uint32_t k = 0; k < count; ++k) {
      QuadValues& quad = q[base + k];
      std::memcpy(quad.radius, laneRadius + 4 * k, sizeof(quad.radius));
      QuadShift(d, in[base + k], quad);
      quad.inside = (inside >> (4 * k) & 0xFu) == 0xFu;
      quad.padded = !quad.inside && (padded >> (4 * k) & 0xFu) == 0xFu;
      const float* lo = laneLow + 4 * k;
      const float* hi = laneHigh + 4 * k;
      quad.low = std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
      quad.high = std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]));
    }
  }
}

#pragma GCC diagnostic pop

// Quads q[0..count) (1 to kMaxSpanQuads, every one inside or padded) through the row form into out; false,
// with nothing written, where it cannot serve them.
bool RowQuads(const DrawValues& d, const QuadValues* q, uint32_t count, swprog::PixelOutput* out) {
  const TapShapes& t = *d.prepared;
  if (!t.avx512 || d.optics || !g_rowForm.load(std::memory_order_relaxed)) return false;
  RowLevels levels;
  if (!RowReady(d, q, count, levels)) return false;
  const bool self = d.masked && t.selfMask;
  const __mmask16 active = static_cast<__mmask16>((1u << (2 * count)) - 1u);
  float result[2][4][kRowLanes];
  for (int row = 0; row < 2; ++row) {
    bool done;
    if (!d.masked) {
      done = RowSums<false, false, kBackground>(d, levels, q, count, row, active, result[row]);
    } else if (!self && t.mask.width == t.source.width && t.mask.height == t.source.height) {
      done = RowSums<true, false, kBackground, true>(d, levels, q, count, row, active, result[row]);
    } else if (!self) {
      done = RowSums<true, false, kBackground>(d, levels, q, count, row, active, result[row]);
    } else if (d.kind == kComposite) {
      done = RowSums<true, true, kComposite>(d, levels, q, count, row, active, result[row]);
    } else if (d.kind == kBackgroundMasked) {
      done = RowSums<true, true, kBackground>(d, levels, q, count, row, active, result[row]);
    } else {
      done = RowSums<true, true, kForeground>(d, levels, q, count, row, active, result[row]);
    }
    if (!done) return false;
  }
  for (uint32_t k = 0; k < count; ++k) {
    float (*channel[4])[swprog::kLanes] = {&out[k].colors[0].x, &out[k].colors[0].y, &out[k].colors[0].z,
                                           &out[k].colors[0].w};
    for (int ch = 0; ch < 4; ++ch) {
      for (int l = 0; l < swprog::kLanes; ++l) (*channel[ch])[l] = result[l / 2][ch][2 * k + l % 2];
    }
  }
  uint32_t edgeQuads = 0;
  for (uint32_t k = 0; k < count; ++k) edgeQuads += q[k].padded ? 1u : 0u;
  AddRowQuads(count, edgeQuads);
  return true;
}

void BokehBlurQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  TapShapes local;
  const DrawValues d = DrawValuesOf(env, local);
  QuadValues q;
  QuadValuesOf(env, d, in, q);
  TapSums sums;
  QuadSums(env, d, q, sums);
  WriteQuad(d, sums, out);
}

// The span form: the draw's values once for the span, and its quads two at a time through the
// float loop where both may take it (each comes out as the quad kernel makes it).
void BokehBlurSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  TapShapes local;
  const DrawValues d = DrawValuesOf(env, local);
  QuadValues q[swprog::kMaxSpanQuads];
  quads = std::min<uint32_t>(quads, swprog::kMaxSpanQuads);
  if (d.prepared->wide && d.prepared->avx512) {
    SpanValues(env, d, in, q, quads);
  } else {
    for (uint32_t i = 0; i < quads; ++i) QuadValuesOf(env, d, in[i], q[i]);
  }
  // A run of quads whose taps all lie inside the rows goes through the row form; where it cannot
  // serve a run, the run's quads are not offered to it again. A run of one quad too: it leaves
  // most lanes idle, but the thread then needs no second layout of the rows for it.
  uint32_t rowsTried = 0;
  for (uint32_t i = 0; i < quads;) {
    if (i >= rowsTried) {
      uint32_t end = i;
      while (end < quads && (q[end].inside || q[end].padded)) ++end;
      rowsTried = std::max(end, i + 1);
      if (end > i && RowQuads(d, q + i, end - i, out + i)) {
        i = end;
        continue;
      }
    }
    TapSums sums[2];
    if (i + 1 < quads && q[i].inside && q[i + 1].inside &&
        FloatPairSums(env, d.masked, d.optics, ArgsOf(d, q[i]), ArgsOf(d, q[i + 1]), sums[0], sums[1])) {
      WriteQuad(d, sums[0], out[i]);
      WriteQuad(d, sums[1], out[i + 1]);
      i += 2;
      continue;
    }
    QuadSums(env, d, q[i], sums[0]);
    WriteQuad(d, sums[0], out[i]);
    ++i;
  }
}

}  // namespace

void SetBokehDecodedRows(bool enabled) { g_decodedRows.store(enabled); }
bool BokehDecodedRows() { return g_decodedRows.load(); }
uint64_t BokehDecodedRuns() { return g_decodedRuns.load(); }
void SetBokehAvx512(bool enabled) { g_avx512.store(enabled); }
bool BokehAvx512() { return g_avx512.load(); }
uint64_t BokehAvx512Runs() { return g_avx512Runs.load(); }
void SetBokehRowForm(bool enabled) { g_rowForm.store(enabled); }
bool BokehRowForm() { return g_rowForm.load(); }
uint64_t BokehRowFormQuads() { return RowQuadsSummed(false); }
void SetBokehRowEdges(bool enabled) { g_rowEdges.store(enabled); }
bool BokehRowEdges() { return g_rowEdges.load(); }
uint64_t BokehRowEdgeQuads() { return RowQuadsSummed(true); }

std::span<const Kernel> BokehBlurKernelList() {
  static const Kernel kKernels[] = {{"texutil.ps.BokehBlur", nullptr, &BokehBlurQuad, &BokehBlurSpan}};
  return kKernels;
}

}  // namespace texutil
