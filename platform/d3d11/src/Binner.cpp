// Binning: every primitive goes to the list of each tile its bounds touch, in draw order, so that
// a tile replays exactly the primitives that can cover it and in the order they were submitted.
#include "Draw.h"

namespace d3d11sw {

void BinPrimitives(const DrawState& state, const std::vector<SetupPrimitive>& primitives, Bins* bins) {
  bins->tilesX = (state.clipX1 + Bins::kTileSize - 1) / Bins::kTileSize;
  bins->tilesY = (state.clipY1 + Bins::kTileSize - 1) / Bins::kTileSize;
  bins->lists.assign(static_cast<size_t>(bins->tilesX) * bins->tilesY, {});
  for (uint32_t i = 0; i < primitives.size(); ++i) {
    const SetupPrimitive& p = primitives[i];
    for (int ty = p.minY / Bins::kTileSize; ty <= p.maxY / Bins::kTileSize; ++ty) {
      for (int tx = p.minX / Bins::kTileSize; tx <= p.maxX / Bins::kTileSize; ++tx) {
        bins->lists[static_cast<size_t>(ty) * bins->tilesX + tx].push_back(i);
      }
    }
  }
}

}  // namespace d3d11sw
