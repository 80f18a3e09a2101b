// Binning: every primitive goes to the list of each tile its bounds touch, in draw order, so that
// a tile replays exactly the primitives that can cover it and in the order they were submitted.
#include "Draw.h"

namespace d3d11sw {

void BinPrimitives(const DrawState& state, const std::vector<SetupPrimitive>& primitives, Bins* bins) {
  bins->tilesX = (state.clipX1 + Bins::kTileWidth - 1) / Bins::kTileWidth;
  bins->tilesY = (state.clipY1 + Bins::kTileHeight - 1) / Bins::kTileHeight;
  const size_t tiles = static_cast<size_t>(bins->tilesX) * bins->tilesY;
  // Counted first, then placed: starts[t + 1] counts tile t's primitives, then becomes where the
  // next one goes, and ends as where tile t + 1's begin.
  bins->starts.assign(tiles + 2, 0);
  auto forEachTile = [&](const SetupPrimitive& p, auto&& visit) {
    for (int ty = p.minY / Bins::kTileHeight; ty <= p.maxY / Bins::kTileHeight; ++ty) {
      for (int tx = p.minX / Bins::kTileWidth; tx <= p.maxX / Bins::kTileWidth; ++tx) {
        visit(static_cast<size_t>(ty) * bins->tilesX + tx);
      }
    }
  };
  for (const SetupPrimitive& p : primitives) forEachTile(p, [&](size_t tile) { ++bins->starts[tile + 2]; });
  for (size_t t = 2; t < tiles + 2; ++t) bins->starts[t] += bins->starts[t - 1];
  bins->items.resize(bins->starts[tiles + 1]);
  for (uint32_t i = 0; i < primitives.size(); ++i) {
    forEachTile(primitives[i], [&](size_t tile) { bins->items[bins->starts[tile + 1]++] = i; });
  }
  bins->starts.pop_back();
}

}  // namespace d3d11sw
