// One draw through the pipeline: the state it reads, snapshotted from the context's bindings,
// and the stages it runs. VertexStage.cpp assembles and shades vertices and clips primitives,
// Setup.cpp turns them into fixed-point edges and attribute planes, Binner.cpp sorts them into
// screen tiles, TileRaster.cpp walks each tile's quads in primitive order and OutputMerger.cpp
// tests and writes the pixels.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "Context.h"
#include "Program.h"
#include "Sampler.h"
#include "SwProgram.h"
#include "ThreadPool.h"

namespace d3d11sw {

struct DrawArgs {
  bool indexed = false;
  UINT count = 0;  // vertices or indices per instance
  UINT start = 0;  // first vertex or index
  INT baseVertex = 0;
  UINT instances = 1;
  UINT startInstance = 0;
};

// A colour target or the depth-stencil surface as the rasterizer writes it.
struct Surface {
  uint8_t* data = nullptr;
  const FormatInfo* format = nullptr;
  UINT rowPitch = 0;
  UINT width = 0;
  UINT height = 0;
  UINT samples = 1;
  bool Bound() const { return data != nullptr; }
  uint8_t* Texel(int x, int y) const {
    return data + static_cast<size_t>(y) * rowPitch + static_cast<size_t>(x) * format->bytes;
  }
};

// A clip-space vertex with its varyings.
struct ClipVertex {
  float position[4];
  float varyings[swprog::kMaxVaryings][4];
};

// A primitive after setup, in 1/256-pixel fixed point. Inside means every edge value >= 0 at the
// pixel centre; the top-left rule is folded into the constants.
//
// Its varying components' planes follow it in its list (SetupList), as many as its draw
// interpolates (DrawState::varyings * 4): a draw of many small sprites with two varyings then
// writes and reads four cache lines a primitive, not the room for every varying a program may
// have. Set-up writes each primitive in place; nothing of it is initialised before.
struct alignas(64) SetupPrimitive {
  SetupPrimitive() = default;
  // A copy would leave the planes behind: primitives stay where set-up wrote them.
  SetupPrimitive(const SetupPrimitive&) = delete;
  SetupPrimitive& operator=(const SetupPrimitive&) = delete;

  int64_t edgeA[3];            // per-pixel steps in x, times 256
  int64_t edgeB[3];            // per-pixel steps in y, times 256
  int64_t edgeC[3];            // value at pixel (0, 0)'s centre
  int minX, minY, maxX, maxY;  // pixel bounds, inclusive, already clipped to the render area
  // Planes value = a + b * (x - x0) + c * (y - y0) at pixel centres, for 1/w, depth and each
  // varying component divided by w.
  float x0, y0;
  struct Plane {
    float a, b, c;
  };
  Plane oneOverW;
  Plane depth;
  // When 1/w has the same value at every pixel (b and c zero, a finite and not zero: every
  // screen-space rectangle), each lane's divide gives the same w, so it is worked out once here;
  // when that w is 1, multiplying by it changes no bit and is left out. Either way a varying has
  // the bits of the per-pixel divide. Both are set by ClassifyW.
  enum class W : uint8_t { kPerPixel, kConstant, kOne };
  float constantW;
  W wMode;
  bool point;
  bool frontFacing;

  // Varying component k's plane (k = v * 4 + c, below the draw's varyings * 4).
  const Plane* Varyings() const { return reinterpret_cast<const Plane*>(this + 1); }
  Plane* Varyings() { return reinterpret_cast<Plane*>(this + 1); }
  // From one primitive of a draw with this many varyings to the next: whole cache lines, so that
  // every primitive starts on one.
  static constexpr size_t Stride(uint32_t varyings) {
    return (sizeof(SetupPrimitive) + varyings * 4 * sizeof(Plane) + 63) / 64 * 64;
  }
};
static_assert(sizeof(SetupPrimitive) == 128, "the fixed part of a primitive in two cache lines");
static_assert(std::is_trivially_default_constructible_v<SetupPrimitive>);

// Fills wMode and constantW from the 1/w plane.
void ClassifyW(SetupPrimitive* p);

struct Viewport {
  float x, y, width, height, minDepth, maxDepth;
};

// Everything a draw reads, gathered once before it runs.
struct DrawState {
  const VertexProgram* vertexProgram = nullptr;
  const PixelProgram* pixelProgram = nullptr;
  const InputLayout* inputLayout = nullptr;
  const PipelineBindings* bindings = nullptr;

  std::array<Surface, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT> targets{};
  Surface depthStencil;
  UINT targetCount = 0;  // highest bound colour slot + 1
  UINT sampleCount = 1;

  Viewport viewport{};
  // Pixels that may be written: render area, viewport and scissor, half-open.
  int clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;

  D3D11_RASTERIZER_DESC rasterizer{};
  D3D11_BLEND_DESC blend{};
  D3D11_DEPTH_STENCIL_DESC depthStencilState{};
  std::array<float, 4> blendFactor{};
  UINT sampleMask = 0;
  UINT stencilRef = 0;
  uint32_t varyings = 0;  // interpolated per pixel

  // The stages' sampling state, lent by the context's DrawResourceCache for the draw.
  StageResources* vertexResources = nullptr;
  StageResources* pixelResources = nullptr;
  // What kernels see of each stage, made once per draw (every tile starts from a copy).
  std::optional<swprog::Resources> vertexEnv;
  std::optional<swprog::Resources> pixelEnv;
  swprog::Resources VertexEnvResources() const { return *vertexEnv; }
  swprog::Resources PixelEnvResources() const { return *pixelEnv; }
};

// Gathers the state; false when the draw cannot run (no vertex program, no outputs, nothing to
// draw). Refusal reasons are reported by the caller.
bool GatherDrawState(const PipelineBindings& bindings, DrawState* state, const char** reason);
// The blend and depth-stencil state, and the stages' sampling state and constants for the
// programs, once GatherDrawState accepted the draw (only a draw that rasterises needs them).
void PrepareDrawResources(const PipelineBindings& bindings, DrawResourceCache* cache, DrawState* state);

// Set-up primitives lying side by side in memory, in submission order, `stride` bytes apart.
struct PrimitiveSpan {
  const uint8_t* first = nullptr;
  size_t size = 0;
  size_t stride = 0;
  const SetupPrimitive* At(size_t i) const { return reinterpret_cast<const SetupPrimitive*>(first + i * stride); }
};

// A list of one draw's set-up primitives, each followed by its varying planes, SetupPrimitive::
// Stride(varyings) bytes apart. An empty list takes the stride of the first primitive appended.
// Growing moves only the bytes in use; clear() keeps the memory (and the stride, for reserve()).
class SetupList {
 public:
  SetupList() = default;
  SetupList(SetupList&& other) noexcept { swap(other); }
  SetupList& operator=(SetupList&& other) noexcept {
    SetupList(std::move(other)).swap(*this);
    return *this;
  }
  SetupList(const SetupList&) = delete;
  SetupList& operator=(const SetupList&) = delete;
  ~SetupList();

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Primitives that fit at the current stride (the largest before the first primitive).
  size_t capacity() const { return bytes_ / StrideOrLargest(); }
  size_t capacityBytes() const { return bytes_; }
  void clear() { size_ = 0; }
  void reserve(size_t primitives) {
    if (primitives * StrideOrLargest() > bytes_) Reallocate(primitives * StrideOrLargest());
  }
  void swap(SetupList& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(bytes_, other.bytes_);
    std::swap(size_, other.size_);
    std::swap(stride_, other.stride_);
  }
  // A new primitive at the end with room for `varyings` varyings' planes, uninitialised.
  SetupPrimitive& Append(uint32_t varyings) {
    if (size_ == 0) stride_ = SetupPrimitive::Stride(varyings);
    if ((size_ + 1) * stride_ > bytes_) Reallocate(std::max((size_ + 1) * stride_, 2 * bytes_));
    return *::new (data_ + size_++ * stride_) SetupPrimitive;
  }
  const SetupPrimitive& operator[](size_t i) const {
    return *reinterpret_cast<const SetupPrimitive*>(data_ + i * stride_);
  }
  // Primitives first to first + count - 1.
  PrimitiveSpan Span(size_t first, size_t count) const { return {data_ + first * stride_, count, stride_}; }

 private:
  size_t StrideOrLargest() const { return stride_ != 0 ? stride_ : SetupPrimitive::Stride(swprog::kMaxVaryings); }
  void Reallocate(size_t bytes);
  uint8_t* data_ = nullptr;
  size_t bytes_ = 0, size_ = 0, stride_ = 0;
};

// Work a flush may run beside its batch's tiles: the vertex stage of the batch after it, which
// writes nothing the batch reads. A flush that takes it runs it in one pool run of
// ThreadCount() jobs, job j calling it once with j (so that no job waits for another's tiles to
// begin it); one that does not leaves it to the vertex stage, which then runs it itself.
using BatchSideWork = std::function<void(uint32_t job)>;

// Input assembly, vertex programs, primitive assembly, clipping and setup: the primitives of the
// draw, in submission order, handed to `flush` in batches; a batch is a list of spans, one after
// the other in submission order, valid until `flush` returns. With a pool of several threads,
// large point and triangle lists shade their vertices on it (the same primitives in the same
// order), and a batch's spans are where the pool's jobs set them up (not copied into one list);
// `next` is then the next batch's vertex stage (null for the last batch and off the pool).
using PrimitiveFlush = std::function<void(const PrimitiveSpan* spans, size_t count, const BatchSideWork* next)>;
void RunVertexStage(const DrawState& state, const DrawArgs& args, const PrimitiveFlush& flush,
                    ThreadPool* pool = nullptr);

// Setup of one triangle or point (screen positions from clip space); appends nothing when it is
// culled, degenerate or outside the render area.
void SetupTriangle(const DrawState& state, const ClipVertex* v[3], SetupList* out);
void SetupPoint(const DrawState& state, const ClipVertex& v, SetupList* out);

// Tiles of the render area and the primitives touching each, in order.
struct Bins {
  // Even, so that quads never straddle tiles. Wide and short: a tile's rows are long runs of
  // neighbouring bytes in the target and in a texture read at the same place, which the
  // processor's prefetchers follow, where square tiles jump to the next row every 256 bytes.
  static constexpr int kTileWidth = 128;
  static constexpr int kTileHeight = 8;
  int tilesX = 0, tilesY = 0;
  // Tile t's primitives are items[starts[t]] to items[starts[t + 1]] (exclusive), in order: one
  // flat list, so that binning a frame costs two allocations, not one per tile.
  std::vector<uint32_t> starts;
  std::vector<const SetupPrimitive*> items;
  uint32_t Tiles() const { return static_cast<uint32_t>(starts.size()) - 1; }
  bool Empty(uint32_t tile) const { return starts[tile] == starts[tile + 1]; }
  uint32_t Count(uint32_t tile) const { return starts[tile + 1] - starts[tile]; }
  const SetupPrimitive* const* Begin(uint32_t tile) const { return items.data() + starts[tile]; }
  const SetupPrimitive* const* End(uint32_t tile) const { return items.data() + starts[tile + 1]; }
};
// With a pool of several threads, a large batch is binned on it (the same lists).
void BinPrimitives(const DrawState& state, const PrimitiveSpan* spans, size_t count, Bins* bins,
                   ThreadPool* pool = nullptr);

// What a span kernel declared of every span of its draw (Resources::DeclarePointSpans), handed
// from the job that first hears it to the jobs that start later, so that only the draw's first
// span, not each job's, has to go through the kernel. Each job still checks the declaration
// against the draw itself before it relies on it.
struct DrawDeclaration {
  enum : uint32_t { kNone, kWriting, kReady };
  // With draw timing on: each thread's set-up before its first tile, summed (see DrawTimes).
  bool timing = false;
  std::atomic<uint64_t> setupNs{0};
  std::atomic<uint32_t> status{kNone};
  uint32_t texture = 0, sampler = 0, varying = 0;
  float offset[2] = {};
  float weights[4] = {};
  // Resources::DeclareTapSums, handed on the same way.
  static constexpr uint32_t kMaxTaps = 16;
  std::atomic<uint32_t> tapStatus{kNone};
  uint32_t tapTexture = 0, tapSampler = 0, tapVarying = 0, taps = 0;
  float tapOffsets[kMaxTaps][2] = {};
  float tapWeights[kMaxTaps][4] = {};
};

// Busy tiles first to first + count - 1, side by side in one tile row; of each, band `band` of
// `bands` bands of equal height (bands = 1: the whole tile).
struct TileRun {
  uint32_t first, count;
  uint32_t band = 0, bands = 1;
};

// Runs runs[front] to runs[back - 1] of a strip not taken yet, in one word (front in the low
// half, back in the high half) so that its owner, taking from the front, and a thread taking
// from the back change it with one compare-and-swap each. A cache line each: every thread takes
// from its own strip all the time.
struct alignas(64) RunStrip {
  std::atomic<uint64_t> span{0};
  static constexpr uint64_t Pack(uint32_t front, uint32_t back) { return front | uint64_t{back} << 32; }
};

// A draw's runs of busy tiles, handed out in order to whichever thread takes the next.
//
// With strips, the runs are cut into consecutive pieces, a strip of neighbouring tile rows each,
// and a thread takes the runs of one strip in order (the next run being the rest of its tile row
// or the row after it): whatever a thread keeps from the rows it read (filters decoding a band of
// the texture's rows around the tiles) carries over to its next run. A thread whose strip is
// done claims a strip nobody took yet, else takes over the later half of the strip with the most
// runs left. Every run is taken exactly once either way, and tiles are independent, so the bytes
// do not depend on who takes which.
struct TileRuns {
  const TileRun* runs = nullptr;
  uint32_t count = 0;
  mutable std::atomic<uint32_t> next{0};
  // The rest of a run the calling thread left when it handed the draw to the pool, given out
  // before the next run (set only while no other thread takes runs).
  TileRun rest{0, 0};
  mutable std::atomic<bool> restTaken{true};
  // Strips of `runs` (none: the runs go out in their order); `id` names this hand-out among all
  // the process's (never 0), so that a thread knows which strip it holds.
  RunStrip* strips = nullptr;
  uint32_t stripCount = 0;
  uint64_t id = 0;
  mutable std::atomic<uint32_t> claimed{0};
  // The next run; false when every run is taken.
  bool Take(TileRun* run) const {
    if (!restTaken.load(std::memory_order_relaxed) && !restTaken.exchange(true, std::memory_order_relaxed)) {
      *run = rest;
      return true;
    }
    if (stripCount != 0) return TakeFromStrips(run);
    const uint32_t index = next.fetch_add(1, std::memory_order_relaxed);
    if (index >= count) return false;
    *run = runs[index];
    return true;
  }
  // Runs not taken yet, `rest` aside (exact only while no thread takes runs).
  uint32_t Left() const;

 private:
  bool TakeFromStrips(TileRun* run) const;
};

// The calling thread's first runs of a draw on a pool of several threads, done alone to learn
// what a tile of this draw costs: it goes on alone only while the tiles left would take less than
// kAloneNs at the cost measured so far, since a pool run costs that much before it gains (waking
// the workers, each worker's set-up, the wait for the last one). The tiles are independent, so
// where the draw changes hands does not change its bytes.
struct TileProbe {
  static constexpr uint64_t kAloneNs = 150000;
  uint64_t aloneNs = kAloneNs;
  std::chrono::steady_clock::time_point start;
  uint32_t tiles = 0;  // busy tiles of the draw (bands, where it goes out in bands)
  uint32_t done = 0;   // tiles (bands) done alone so far
  // After each tile: whether the caller should go on alone.
  bool KeepAlone() {
    ++done;
    if (done >= tiles) return true;
    const auto spent = static_cast<uint64_t>(
        std::chrono::nanoseconds(std::chrono::steady_clock::now() - start).count());
    return spent / done * (tiles - done) < aloneNs;
  }
};

// Rasterizes, shades and writes the runs it takes from `runs` until none is left, one tile after
// the other; returns the samples that passed depth and stencil. `declaration` is shared by the
// draw's threads. With a `probe`, it stops once the probe says the rest should go to the pool, and
// leaves what is left of its current run in `runs.rest`.
uint64_t RasterizeTiles(const DrawState& state, const Bins& bins, TileRuns& runs, DrawDeclaration& declaration,
                        TileProbe* probe = nullptr);

// The whole draw; returns the samples that passed (for occlusion queries).
uint64_t ExecuteDraw(const DrawState& state, const DrawArgs& args, ThreadPool& pool);

// Where each draw's time went, one record per ExecuteDraw in order, kept while timing is on (for
// profiles and benchmarks; off, a draw reads no clock). Not for several contexts drawing at once.
struct DrawTimes {
  uint32_t primitives = 0;  // after set-up, over all batches
  uint32_t busyTiles = 0;
  uint32_t runs = 0;        // tile runs handed out
  uint32_t tileJobs = 0;    // pool jobs of the tile runs after the calling thread's first runs alone
  uint32_t aloneTiles = 0;  // tiles the calling thread began before (or instead of) the pool run
  uint64_t totalNs = 0;     // the whole of ExecuteDraw
  uint64_t binNs = 0;       // binning and the tile list
  uint64_t tileNs = 0;      // the tile runs, the calling thread's first tiles alone included, and
                            // the next batch's vertex stage where it shares their pool run
  uint64_t setupNs = 0;     // each thread's set-up before its first tile, summed over the threads
  ThreadPool::Times pool;   // every pool run of the draw, the vertex stage's included
};
void SetDrawTiming(bool on);
// The calling thread's budget for going alone (TileProbe::kAloneNs), for tests that pin where a
// draw changes hands: 0 hands the draw to the pool after its first tile, UINT64_MAX never.
void SetTileProbeBudget(uint64_t nanoseconds);
std::vector<DrawTimes> TakeDrawTimes();

}  // namespace d3d11sw
