// Binning: every primitive goes to the list of each tile its bounds touch, in draw order, so that
// a tile replays exactly the primitives that can cover it and in the order they were submitted.
#include <algorithm>

#include "Draw.h"

namespace d3d11sw {
namespace {

template <class Visit>
void ForEachTile(const SetupPrimitive& p, uint32_t tilesX, Visit visit) {
  for (int ty = p.minY / Bins::kTileHeight; ty <= p.maxY / Bins::kTileHeight; ++ty) {
    for (int tx = p.minX / Bins::kTileWidth; tx <= p.maxX / Bins::kTileWidth; ++tx) {
      visit(static_cast<size_t>(ty) * tilesX + static_cast<size_t>(tx));
    }
  }
}

// A place in a batch's spans: primitive `offset` of span `span`.
struct SpanCursor {
  size_t span = 0, offset = 0;
};

// The primitives from one place up to (not including) another, in order.
template <class Visit>
void ForEachPrimitive(const PrimitiveSpan* spans, SpanCursor from, SpanCursor to, Visit visit) {
  for (size_t s = from.span; s <= to.span; ++s) {
    const size_t begin = s == from.span ? from.offset : 0;
    const size_t end = s == to.span ? to.offset : spans[s].size;
    for (size_t i = begin; i < end; ++i) visit(spans[s].At(i));
    if (s == to.span) break;
  }
}

// Below this many primitives a batch is binned by the calling thread alone: the two pool runs
// cost more than they spare.
constexpr size_t kPooledBinning = 4096;

}  // namespace

void BinPrimitives(const DrawState& state, const PrimitiveSpan* spans, size_t count, Bins* bins, ThreadPool* pool) {
  bins->tilesX = (state.clipX1 + Bins::kTileWidth - 1) / Bins::kTileWidth;
  bins->tilesY = (state.clipY1 + Bins::kTileHeight - 1) / Bins::kTileHeight;
  const uint32_t tilesX = static_cast<uint32_t>(bins->tilesX);
  const size_t tiles = static_cast<size_t>(bins->tilesX) * bins->tilesY;
  size_t primitives = 0;
  for (size_t s = 0; s < count; ++s) primitives += spans[s].size;
  const SpanCursor end{count == 0 ? 0 : count - 1, count == 0 ? 0 : spans[count - 1].size};
  const uint32_t jobs = pool == nullptr || primitives < kPooledBinning ? 1 : pool->ThreadCount();
  if (jobs <= 1 || count == 0) {
    // Counted first, then placed: starts[t + 1] counts tile t's primitives, then becomes where the
    // next one goes, and ends as where tile t + 1's begin.
    bins->starts.assign(tiles + 2, 0);
    ForEachPrimitive(spans, {}, end, [&](const SetupPrimitive* p) {
      ForEachTile(*p, tilesX, [&](size_t tile) { ++bins->starts[tile + 2]; });
    });
    for (size_t t = 2; t < tiles + 2; ++t) bins->starts[t] += bins->starts[t - 1];
    bins->items.resize(bins->starts[tiles + 1]);
    ForEachPrimitive(spans, {}, end, [&](const SetupPrimitive* p) {
      ForEachTile(*p, tilesX, [&](size_t tile) { bins->items[bins->starts[tile + 1]++] = p; });
    });
    bins->starts.pop_back();
    return;
  }
  // On the pool: the batch in `jobs` consecutive pieces of about equal length. Each job counts its
  // piece's primitives per tile; the piece's place in a tile's list is then the tile's start plus
  // what the earlier pieces put there, so each job places its own without waiting for another, and
  // every list holds the very order the calling thread alone gives it.
  std::vector<SpanCursor> cuts(jobs + 1);
  {
    size_t s = 0, before = 0;  // primitives of the spans before span s
    for (uint32_t j = 0; j <= jobs; ++j) {
      const size_t at = primitives * j / jobs;
      while (s + 1 < count && before + spans[s].size <= at) before += spans[s++].size;
      cuts[j] = {s, at - before};
    }
    cuts[jobs] = end;
  }
  bins->starts.assign(tiles + 1, 0);
  std::vector<uint32_t> counts(static_cast<size_t>(jobs) * tiles);
  pool->Run(jobs, [&](uint32_t job) {
    uint32_t* mine = counts.data() + static_cast<size_t>(job) * tiles;
    std::fill(mine, mine + tiles, 0u);
    ForEachPrimitive(spans, cuts[job], cuts[job + 1], [&](const SetupPrimitive* p) {
      ForEachTile(*p, tilesX, [&](size_t tile) { ++mine[tile]; });
    });
  });
  // counts[job][tile] becomes where the job's first primitive of the tile goes.
  uint32_t at = 0;
  for (size_t t = 0; t < tiles; ++t) {
    bins->starts[t] = at;
    for (uint32_t j = 0; j < jobs; ++j) {
      const uint32_t n = counts[j * tiles + t];
      counts[j * tiles + t] = at;
      at += n;
    }
  }
  bins->starts[tiles] = at;
  bins->items.resize(at);
  pool->Run(jobs, [&](uint32_t job) {
    uint32_t* next = counts.data() + static_cast<size_t>(job) * tiles;
    ForEachPrimitive(spans, cuts[job], cuts[job + 1], [&](const SetupPrimitive* p) {
      ForEachTile(*p, tilesX, [&](size_t tile) { bins->items[next[tile]++] = p; });
    });
  });
}

}  // namespace d3d11sw
