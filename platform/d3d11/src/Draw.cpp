#include "Draw.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <utility>

#include "Cast.h"
#include "ChannelSamples.h"
#include "TexelLoads.h"
#include "ThreadPool.h"
#include "View.h"
#include "d3d11sw.h"

namespace d3d11sw {
namespace {

D3D11_RASTERIZER_DESC DefaultRasterizer() {
  D3D11_RASTERIZER_DESC desc{};
  desc.FillMode = D3D11_FILL_SOLID;
  desc.CullMode = D3D11_CULL_BACK;
  desc.DepthClipEnable = TRUE;
  return desc;
}

D3D11_BLEND_DESC DefaultBlend() {
  D3D11_BLEND_DESC desc{};
  for (D3D11_RENDER_TARGET_BLEND_DESC& t : desc.RenderTarget) {
    t = {FALSE,           D3D11_BLEND_ONE,  D3D11_BLEND_ZERO,   D3D11_BLEND_OP_ADD,
         D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL};
  }
  return desc;
}

D3D11_DEPTH_STENCIL_DESC DefaultDepthStencil() {
  const D3D11_DEPTH_STENCILOP_DESC face{D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                        D3D11_COMPARISON_ALWAYS};
  return {TRUE, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS, FALSE, 0xFF, 0xFF, face, face};
}

template <class Desc, class Interface>
Desc DescOf(const Slot<Interface>& slot, const Desc& fallback) {
  if (slot.object == nullptr) return fallback;
  Desc desc;
  slot.object->GetDesc(&desc);
  return desc;
}

// DescOf straight into its place: a draw state's descriptions are large, and every draw takes them.
template <class Desc, class Interface>
void DescInto(const Slot<Interface>& slot, Desc (*fallback)(), Desc* out) {
  if (slot.object == nullptr) {
    *out = fallback();
  } else {
    slot.object->GetDesc(out);
  }
}

// The storage a render-target or depth view writes: one mip of one slice (or W slice).
Surface SurfaceOf(const ViewCore& view) {
  Surface surface;
  ResourceCore* resource = view.Resource();
  if (resource == nullptr || resource->IsBuffer()) return surface;
  const bool volume = resource->dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D;
  const UINT subresource = view.firstMip + (volume ? 0 : view.firstSlice * resource->mipLevels);
  if (subresource >= resource->SubresourceCount()) return surface;
  const SubresourceLayout& layout = resource->Layout(subresource);
  surface.data = resource->Data(subresource) + (volume ? size_t{view.firstSlice} * layout.depthPitch : 0);
  surface.format = &view.Format();
  surface.rowPitch = layout.rowPitch;
  surface.width = layout.width;
  surface.height = layout.height;
  surface.samples = resource->sampleCount;
  return surface;
}

void BindStage(const StageBindings& stage, StageResources* resources) {
  const D3D11_SAMPLER_DESC fallback = DefaultSamplerDesc();
  for (size_t i = 0; i < stage.samplers.size(); ++i) {
    resources->samplers[i] = DescOf(stage.samplers[i], fallback);
  }
  // Units past the last slot with a view, and past the last one the previous draw bound, are
  // empty already: only the slots below both are bound again (an empty slot is reset).
  uint32_t views = 0;
  for (size_t i = 0; i < stage.views.size(); ++i) {
    if (stage.views[i].object != nullptr) views = static_cast<uint32_t>(i + 1);
  }
  const uint32_t rebind = std::max(views, resources->boundViews);
  for (uint32_t i = 0; i < rebind; ++i) {
    resources->textures[i].Bind(Cast<const ShaderResourceView>(stage.views[i].object));
  }
  resources->boundViews = views;
  resources->Prepare();
}

swprog::Resources EnvResources(const StageBindings& stage, const StageResources* resources, uint32_t lanes) {
  swprog::Resources env(&SamplingServices(), resources);
  env.m_lanes = lanes;
  BindBufferViews(stage, env);
  if (!GeneralPathsOnly()) env.m_loadTexels = &LoadTexelsService;
  // Whole quads only: vertex programs sample one lane.
  if (lanes == swprog::kLanes) {
    env.m_quadSample = QuadSamplingShortcut(*resources);
    env.m_quadSamples = QuadBatchSampling();
    env.m_quadChannelSamples = QuadChannelSampling();
    env.m_quadTapSums = QuadTapSumSampling();
  }
  for (int slot = 0; slot < swprog::kMaxConstantBuffers; ++slot) {
    auto* buffer = Cast<ResourceCore>(stage.constantBuffers[slot].object);
    if (buffer == nullptr) continue;
    env.m_constants[slot] = buffer->Data(0);
    env.m_constantBytes[slot] =
        buffer->Layout(0).size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(buffer->Layout(0).size);
  }
  return env;
}

std::atomic<bool> g_drawTiming{false};
std::atomic<uint64_t> g_handOuts{0};
std::atomic<uint64_t> g_probeBudget{TileProbe::kAloneNs};
std::mutex g_drawTimesMutex;
std::vector<DrawTimes> g_drawTimes;

uint64_t NanosecondsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(std::chrono::nanoseconds(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

void SetDrawTiming(bool on) { g_drawTiming.store(on, std::memory_order_relaxed); }

void SetTileProbeBudget(uint64_t nanoseconds) { g_probeBudget.store(nanoseconds, std::memory_order_relaxed); }

std::vector<DrawTimes> TakeDrawTimes() {
  const std::lock_guard<std::mutex> lock(g_drawTimesMutex);
  return std::exchange(g_drawTimes, {});
}

uint32_t TileRuns::Left() const {
  if (stripCount == 0) return count - std::min(next.load(std::memory_order_relaxed), count);
  uint32_t left = 0;
  for (uint32_t s = 0; s < stripCount; ++s) {
    const uint64_t span = strips[s].span.load(std::memory_order_relaxed);
    const auto front = static_cast<uint32_t>(span), back = static_cast<uint32_t>(span >> 32);
    left += back > front ? back - front : 0;
  }
  return left;
}

bool TileRuns::TakeFromStrips(TileRun* run) const {
  // The strip this thread holds in the hand-out `id` (kNone: none yet, or none left to hold).
  constexpr uint32_t kNone = UINT32_MAX;
  thread_local uint64_t heldId = 0;
  thread_local uint32_t held = kNone;
  if (heldId != id) {
    heldId = id;
    held = kNone;
  }
  for (;;) {
    if (held != kNone) {
      std::atomic<uint64_t>& word = strips[held].span;
      uint64_t span = word.load(std::memory_order_relaxed);
      for (;;) {
        const auto front = static_cast<uint32_t>(span), back = static_cast<uint32_t>(span >> 32);
        if (front >= back) break;
        if (word.compare_exchange_weak(span, RunStrip::Pack(front + 1, back), std::memory_order_relaxed)) {
          *run = runs[front];
          return true;
        }
      }
    }
    if (claimed.load(std::memory_order_relaxed) < stripCount) {
      const uint32_t strip = claimed.fetch_add(1, std::memory_order_relaxed);
      if (strip < stripCount) {
        held = strip;
        continue;
      }
    }
    // Every strip is held: the later half of the one with the most runs left (at least its last
    // run), so that the taker again goes on down neighbouring rows.
    uint32_t victim = kNone, most = 0;
    uint64_t seen = 0;
    for (uint32_t s = 0; s < stripCount; ++s) {
      const uint64_t span = strips[s].span.load(std::memory_order_relaxed);
      const auto front = static_cast<uint32_t>(span), back = static_cast<uint32_t>(span >> 32);
      if (back > front && back - front > most) {
        victim = s;
        most = back - front;
        seen = span;
      }
    }
    if (victim == kNone) return false;
    const auto front = static_cast<uint32_t>(seen), back = static_cast<uint32_t>(seen >> 32);
    // A thread holding no strip (more threads than strips) takes a run at a time.
    const uint32_t taken = held != kNone ? std::max(1u, most / 2) : 1u;
    const uint32_t from = back - taken;
    if (!strips[victim].span.compare_exchange_strong(seen, RunStrip::Pack(front, from), std::memory_order_relaxed)) {
      continue;
    }
    *run = runs[from];
    // The rest becomes this thread's strip. Its own strip is empty, so no other thread changes
    // it now: one that read it earlier holds a word it no longer equals (a strip's front only
    // ever names a run nobody took).
    if (taken > 1) strips[held].span.store(RunStrip::Pack(from + 1, back), std::memory_order_relaxed);
    return true;
  }
}

bool GatherDrawState(const PipelineBindings& b, DrawState* s, const char** reason) {
  s->bindings = &b;
  s->vertexProgram = Cast<const VertexProgram>(b.stages[kVertexStage].program.object);
  s->pixelProgram = Cast<const PixelProgram>(b.stages[kPixelStage].program.object);
  s->inputLayout = Cast<const InputLayout>(b.inputLayout.object);
  if (s->vertexProgram == nullptr) return *reason = "no vertex shader", false;
  if (b.viewportCount == 0) return *reason = "no viewport", false;

  UINT width = UINT32_MAX, height = UINT32_MAX;
  for (UINT i = 0; i < b.renderTargets.size(); ++i) {
    const auto* view = Cast<const ViewCore>(b.renderTargets[i].object);
    if (view == nullptr) continue;
    s->targets[i] = SurfaceOf(*view);
    if (!s->targets[i].Bound()) continue;
    s->targetCount = i + 1;
    width = std::min(width, s->targets[i].width);
    height = std::min(height, s->targets[i].height);
    s->sampleCount = s->targets[i].samples;
  }
  if (const auto* view = Cast<const ViewCore>(b.depthStencil.object)) {
    s->depthStencil = SurfaceOf(*view);
    if (s->depthStencil.Bound()) {
      width = std::min(width, s->depthStencil.width);
      height = std::min(height, s->depthStencil.height);
      s->sampleCount = s->depthStencil.samples;
    }
  }
  if (width == UINT32_MAX) return *reason = "no render target or depth-stencil view", false;

  DescInto(b.rasterizer, DefaultRasterizer, &s->rasterizer);

  const D3D11_VIEWPORT& vp = b.viewports[0];
  for (float value : {vp.TopLeftX, vp.TopLeftY, vp.Width, vp.Height, vp.MinDepth, vp.MaxDepth}) {
    if (!std::isfinite(value)) return *reason = "viewport not finite", false;
  }
  s->viewport = {vp.TopLeftX, vp.TopLeftY, vp.Width, vp.Height, vp.MinDepth, vp.MaxDepth};
  // Pixels whose centres lie inside the viewport, the render area and the scissor rectangle.
  // Viewport values are pinned before conversion, so that infinities and NaN give an empty or
  // bounded area instead of an undefined conversion.
  auto firstCentreAtOrAfter = [](float edge) {
    const float centre = std::ceil(edge - 0.5f);
    if (!(centre == centre)) return 0;
    return static_cast<int>(std::max(-1.0e9f, std::min(centre, 1.0e9f)));
  };
  s->clipX0 = std::max(0, firstCentreAtOrAfter(vp.TopLeftX));
  s->clipY0 = std::max(0, firstCentreAtOrAfter(vp.TopLeftY));
  s->clipX1 = std::min(static_cast<int>(std::min<UINT>(width, 1u << 20)), firstCentreAtOrAfter(vp.TopLeftX + vp.Width));
  s->clipY1 =
      std::min(static_cast<int>(std::min<UINT>(height, 1u << 20)), firstCentreAtOrAfter(vp.TopLeftY + vp.Height));
  if (s->rasterizer.ScissorEnable) {
    if (b.scissorCount == 0) return *reason = "scissor enabled without a rectangle", false;
    const D3D11_RECT& r = b.scissors[0];
    s->clipX0 = std::max<int>(s->clipX0, r.left);
    s->clipY0 = std::max<int>(s->clipY0, r.top);
    s->clipX1 = std::min<int>(s->clipX1, r.right);
    s->clipY1 = std::min<int>(s->clipY1, r.bottom);
  }
  if (s->clipX0 >= s->clipX1 || s->clipY0 >= s->clipY1) return *reason = "empty render area", false;

  s->varyings = s->pixelProgram ? std::min<uint32_t>(s->pixelProgram->Info().varyings, swprog::kMaxVaryings) : 0;
  return true;
}

void PrepareDrawResources(const PipelineBindings& b, DrawResourceCache* cache, DrawState* s) {
  // Blending and the depth and stencil tests decide nothing about whether the draw runs.
  DescInto(b.blend, DefaultBlend, &s->blend);
  DescInto(b.depthStencilState, DefaultDepthStencil, &s->depthStencilState);
  s->blendFactor = b.blendFactor;
  s->sampleMask = b.sampleMask;
  s->stencilRef = b.stencilRef;
  if (cache->vertex == nullptr) cache->vertex = std::make_unique<StageResources>();
  if (cache->pixel == nullptr) cache->pixel = std::make_unique<StageResources>();
  s->vertexResources = cache->vertex.get();
  s->pixelResources = cache->pixel.get();
  BindStage(b.stages[kVertexStage], s->vertexResources);
  BindStage(b.stages[kPixelStage], s->pixelResources);
  s->vertexEnv.emplace(EnvResources(b.stages[kVertexStage], s->vertexResources, 1));
  s->pixelEnv.emplace(EnvResources(b.stages[kPixelStage], s->pixelResources, swprog::kLanes));
}

uint64_t ExecuteDraw(const DrawState& state, const DrawArgs& args, ThreadPool& pool) {
  // A run is up to kRun busy tiles side by side in one tile row, walked left to right by one
  // thread: the texture and target bytes of the next tile then sit right of the current ones
  // (the write path prefetches them, and the rows a thread touches stay few). Tiles stay
  // independent, so the bytes do not depend on how the runs are spread over the threads.
  //
  // On several threads the draw ends when its slowest thread does, so the runs are handed out in
  // an order that keeps the end even. The first and last busy tile rows go first: they hold the
  // area's top and bottom edges, where the taps of a filter leave the texture and every quad takes
  // the dearer addressed path (a blur's last row costs several ordinary ones). The runs handed out
  // last are single tiles, so that a thread that starts the last run finishes at most a tile after
  // the others.
  constexpr uint32_t kRun = 8;
  // A draw of fewer busy tiles than kBandedTiles a thread goes out in kBands bands a tile, each an
  // even number of rows, so that quads never straddle two bands. Bands of two rows: a 320 x 180
  // blur of 61 taps, its tile costs on one thread handed out in the pool's order over eight
  // threads, comes to about 6.4x with four bands a tile, 5.8x with two and 4.7x with none.
  constexpr uint32_t kBandedTiles = 16, kBands = 4;
  static_assert(Bins::kTileHeight % (2 * kBands) == 0);
  // A tile is crowded when it lists at least kCrowdedItems primitives and more than 1 /
  // (kCrowdedShare x threads) of the batch's tile entries (on eight threads, over 1/128).
  constexpr uint32_t kCrowdedItems = 64, kCrowdedShare = 16;
  // Strips need this many busy tile rows a thread on average; fewer, and the runs go out in order.
  constexpr uint32_t kStripRows = 2;
  // Strips are for draws whose busy tiles list at most this many primitives each on average.
  constexpr uint32_t kStripItems = 4;
  uint64_t total = 0;
  Bins bins;
  std::vector<TileRun> runs;
  std::vector<TileRun> tail, crowdedRuns, otherRuns;
  std::vector<uint32_t> stripEnds;  // where each strip's runs end (none: no strips)
  std::unique_ptr<RunStrip[]> strips;
  size_t stripCapacity = 0;
  std::vector<uint64_t> passed;
  DrawDeclaration declaration;
  const bool balance = pool.ThreadCount() > 1;
  const bool timing = g_drawTiming.load(std::memory_order_relaxed);
  DrawTimes times;
  declaration.timing = timing;
  const auto start = timing ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  pool.SetTiming(timing);
  // Runs since the last draw (a dispatch's) are not this draw's.
  if (timing) pool.TakeTimes();
  RunVertexStage(state, args, [&](const PrimitiveSpan* spans, size_t spanCount, const BatchSideWork* next) {
    size_t primitiveCount = 0;
    for (size_t s = 0; s < spanCount; ++s) primitiveCount += spans[s].size;
    const auto binStart = timing ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    BinPrimitives(state, spans, spanCount, &bins, balance ? &pool : nullptr);
    runs.clear();
    runs.reserve(bins.Tiles());
    uint32_t firstRow = UINT32_MAX, lastRow = 0;
    for (uint32_t tile = 0; tile < bins.Tiles(); ++tile) {
      if (bins.Empty(tile)) continue;
      firstRow = std::min(firstRow, tile / bins.tilesX);
      lastRow = tile / bins.tilesX;
    }
    uint32_t busy = 0;
    uint32_t units = 0;  // beyond busy: the extra runs of crowded tiles cut into bands
    auto appendRow = [&](uint32_t row, uint32_t longest) {
      uint32_t tiles = 0;
      const uint32_t begin = row * bins.tilesX, end = begin + bins.tilesX;
      for (uint32_t tile = begin; tile < end; ++tile) {
        if (bins.Empty(tile)) continue;
        ++tiles;
        // A run goes on while its tiles sit side by side in this row and it is shorter than `longest`.
        const bool continues = !runs.empty() && tile != begin && runs.back().first + runs.back().count == tile &&
                               runs.back().count < longest;
        if (continues) {
          ++runs.back().count;
        } else {
          runs.push_back({tile, 1});
        }
      }
      return tiles;
    };
    auto addRow = [&](uint32_t row) { busy += appendRow(row, kRun); };
    stripEnds.clear();
    if (firstRow != UINT32_MAX) {
      addRow(firstRow);
      if (balance && lastRow != firstRow) addRow(lastRow);
      for (uint32_t row = firstRow + 1; row < lastRow; ++row) addRow(row);
      if (!balance && lastRow != firstRow) addRow(lastRow);
    }
    // A draw of few tiles on several threads goes out in bands of a tile's pixel rows, so that
    // every thread has several runs: with a run per tile, the threads of a small target with many
    // taps a pixel ended a tile or more apart, and the calling thread's first tile alone (see
    // TileProbe) could cost more than the rest of the draw spread over the pool.
    const uint32_t bands = balance && busy < kBandedTiles * pool.ThreadCount() ? kBands : 1;
    if (bands > 1) {
      std::vector<TileRun> banded;
      for (const TileRun& run : runs) {
        for (uint32_t tile = run.first; tile < run.first + run.count; ++tile) {
          const int tileY0 = static_cast<int>(tile / bins.tilesX) * Bins::kTileHeight;
          constexpr int kBandHeight = Bins::kTileHeight / static_cast<int>(kBands);
          // Bands below the render area hold no pixel.
          for (uint32_t band = 0; band < bands; ++band) {
            if (tileY0 + static_cast<int>(band) * kBandHeight >= state.clipY1) break;
            banded.push_back({tile, 1, band, bands});
          }
        }
      }
      runs.swap(banded);
    } else if (balance) {
      const size_t items = bins.items.size();
      const auto crowded = [&](uint32_t tile) {
        const uint32_t n = bins.Count(tile);
        return n >= kCrowdedItems && uint64_t{n} * pool.ThreadCount() * kCrowdedShare > items;
      };
      bool anyCrowded = false;
      for (const TileRun& run : runs) {
        for (uint32_t tile = run.first; tile < run.first + run.count && !anyCrowded; ++tile) anyCrowded = crowded(tile);
      }
      // Only where the tiles list few primitives each (full-screen passes list two): the cost of
      // a tile of sprites varies too much for strips of equal tile counts, and those draws keep
      // the order tuned for them.
      const bool few = items <= uint64_t{kStripItems} * busy;
      if (few && !anyCrowded && lastRow - firstRow + 1 >= kStripRows * pool.ThreadCount()) {
        // Strips of neighbouring tile rows, about a thread's share of the busy tiles each; the
        // last strip goes up from the area's bottom edge, so that both edge rows (see above)
        // are begun first. In a strip every tile is a run of its own: the thread walks its tiles
        // in the same order either way, and a thread taking over half a strip then takes half
        // its tiles, not half its runs (a run of eight edge tiles of a many-tap blur can be a
        // good part of a thread's share).
        const uint32_t threads = pool.ThreadCount();
        runs.clear();
        uint32_t counted = 0, top = firstRow;
        for (uint32_t row = firstRow; row <= lastRow; ++row) {
          const uint32_t begin = row * bins.tilesX;
          for (uint32_t tile = begin; tile < begin + bins.tilesX; ++tile) counted += bins.Empty(tile) ? 0 : 1;
          const auto made = static_cast<uint32_t>(stripEnds.size());
          if (row != lastRow && uint64_t{counted} * threads < uint64_t{made + 1} * busy) continue;
          if (row == lastRow && made > 0) {
            for (uint32_t r = row + 1; r-- > top;) appendRow(r, 1);
          } else {
            for (uint32_t r = top; r <= row; ++r) appendRow(r, 1);
          }
          stripEnds.push_back(static_cast<uint32_t>(runs.size()));
          top = row + 1;
        }
      } else {
        // Crowded tiles (many small sprites around a light) first, each in bands of its pixel rows:
        // one such tile could hold a tenth of the batch's primitives, more than a thread's share,
        // and handed out in a run of its row it kept the other threads waiting for it. A band
        // replays every primitive of its tile in order, so each pixel still blends them in the
        // triangle order. The primitives a tile lists stand for its cost.
        crowdedRuns.clear();
        otherRuns.clear();
        for (const TileRun& run : runs) {
          uint32_t from = run.first;
          for (uint32_t tile = run.first; tile < run.first + run.count; ++tile) {
            if (!crowded(tile)) continue;
            if (tile > from) otherRuns.push_back({from, tile - from});
            from = tile + 1;
            const int tileY0 = static_cast<int>(tile / bins.tilesX) * Bins::kTileHeight;
            constexpr int kBandHeight = Bins::kTileHeight / static_cast<int>(kBands);
            for (uint32_t band = 0; band < kBands; ++band) {
              if (tileY0 + static_cast<int>(band) * kBandHeight >= state.clipY1) break;
              crowdedRuns.push_back({tile, 1, band, kBands});
              ++units;
            }
            --units;
          }
          if (from < run.first + run.count) otherRuns.push_back({from, run.first + run.count - from});
        }
        if (!crowdedRuns.empty()) {
          // The most crowded first; a tile's bands stay together, band 0 first. Only after the first
          // other run: the calling thread starts the draw alone (see TileProbe), and a crowded band
          // as its first unit kept every worker waiting for it.
          std::stable_sort(crowdedRuns.begin(), crowdedRuns.end(), [&](const TileRun& x, const TileRun& y) {
            return bins.Count(x.first) > bins.Count(y.first);
          });
          const size_t lead = otherRuns.empty() ? 0 : 1;
          runs.assign(otherRuns.begin(), otherRuns.begin() + static_cast<std::ptrdiff_t>(lead));
          runs.insert(runs.end(), crowdedRuns.begin(), crowdedRuns.end());
          runs.insert(runs.end(), otherRuns.begin() + static_cast<std::ptrdiff_t>(lead), otherRuns.end());
        }
        // The runs of the last tiles, about four per thread, become a run per tile.
        uint32_t left = std::min(busy / 4, pool.ThreadCount() * 4);
        tail.clear();
        while (left > 0 && !runs.empty() && runs.back().bands == 1) {
          TileRun& last = runs.back();
          const uint32_t take = std::min(left, last.count);
          for (uint32_t k = 0; k < take; ++k) tail.push_back({last.first + last.count - 1 - k, 1});
          left -= take;
          last.count -= take;
          if (last.count == 0) runs.pop_back();
        }
        runs.insert(runs.end(), tail.rbegin(), tail.rend());
      }
    }
    TileRuns tileRuns;
    tileRuns.runs = runs.data();
    tileRuns.count = static_cast<uint32_t>(runs.size());
    if (!stripEnds.empty()) {
      if (stripCapacity < stripEnds.size()) {
        strips = std::make_unique<RunStrip[]>(stripEnds.size());
        stripCapacity = stripEnds.size();
      }
      for (size_t k = 0; k < stripEnds.size(); ++k) {
        strips[k].span.store(RunStrip::Pack(k == 0 ? 0 : stripEnds[k - 1], stripEnds[k]), std::memory_order_relaxed);
      }
      tileRuns.strips = strips.get();
      tileRuns.stripCount = static_cast<uint32_t>(stripEnds.size());
      tileRuns.id = g_handOuts.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    // A pool job per thread, each taking runs until none is left: a thread sets up its shading
    // once for the draw, not once per run. On several threads the calling thread first goes alone
    // (see TileProbe): a draw too small to pay for the pool never wakes it.
    const auto tilesStart = timing ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    if (timing) times.binNs += static_cast<uint64_t>(std::chrono::nanoseconds(tilesStart - binStart).count());
    uint32_t jobs = std::min(tileRuns.count, pool.ThreadCount());
    uint64_t alone = 0;
    if (jobs > 1) {
      TileProbe probe;
      probe.tiles = bands > 1 ? tileRuns.count : busy + units;  // the units it goes by
      probe.aloneNs = g_probeBudget.load(std::memory_order_relaxed);
      // A draw whose tiles would cost more than the alone budget even at the cheapest pixel
      // programs' rate (a plain copy takes about 5 ns a pixel; 4 leaves a margin) is handed over
      // after the caller's first tile. Its workers are woken before that tile rather than by the run: woken by the run,
      // they started up to a few tenths of a millisecond after it on every large draw, having
      // fallen asleep while the caller did its bindings, set-up and that tile.
      constexpr uint64_t kCheapestPixelNs = 4;
      constexpr uint64_t kTilePixels = uint64_t{Bins::kTileWidth} * Bins::kTileHeight;
      if (busy * kTilePixels * kCheapestPixelNs >= probe.aloneNs) pool.Expect();
      alone = RasterizeTiles(state, bins, tileRuns, declaration, &probe);
      const uint32_t rest = tileRuns.restTaken.load(std::memory_order_relaxed) ? 0 : 1;
      jobs = std::min(tileRuns.Left() + rest, pool.ThreadCount());
      if (timing) {
        // A tile the caller began counts once, however many of its bands it did: the bands of a
        // tile go out one after another, band 0 first.
        uint32_t began = 0;
        for (uint32_t i = 0, seen = 0; i < runs.size() && seen < probe.done; ++i) {
          const uint32_t n = std::min(runs[i].count, probe.done - seen);
          seen += n;
          began += runs[i].band == 0 ? n : 0;
        }
        times.aloneTiles += began;
      }
    }
    // The next batch's vertex stage goes in the same pool run, every thread taking it up once its
    // tiles run out: no thread waits at the end of these tiles or at the start of that stage.
    if (next != nullptr) jobs = pool.ThreadCount();
    passed.assign(jobs, 0);
    pool.Run(jobs, [&](uint32_t job) {
      passed[job] = RasterizeTiles(state, bins, tileRuns, declaration);
      if (next != nullptr) (*next)(job);
    });
    total += alone;
    if (timing) {
      times.tileNs += NanosecondsSince(tilesStart);
      times.primitives += static_cast<uint32_t>(primitiveCount);
      times.busyTiles += busy;
      times.runs += tileRuns.count;
      times.tileJobs = std::max(times.tileJobs, jobs);
    }
    for (uint64_t p : passed) total += p;
  }, &pool);
  if (timing) {
    times.totalNs = NanosecondsSince(start);
    times.setupNs = declaration.setupNs.load(std::memory_order_relaxed);
    times.pool = pool.TakeTimes();
    const std::lock_guard<std::mutex> lock(g_drawTimesMutex);
    g_drawTimes.push_back(times);
  }
  return total;
}

}  // namespace d3d11sw
