// Tile rasterization: the primitives binned to a tile, in order, walked in 2x2 quads. Each quad
// with at least one covered pixel gets its varyings interpolated (perspective-correct) on all four
// lanes, runs the pixel program once, and sends its covered, undiscarded lanes to the output
// merger.
#include <algorithm>
#include <cstring>
#include <optional>

#include <immintrin.h>

#include "Draw.h"
#include "OutputMerger.h"

namespace d3d11sw {
namespace {

// Lanes in a 4-bit mask (the baseline x86-64 has no population-count instruction, and the
// library call for it showed in profiles).
constexpr uint8_t kLaneCount[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

struct QuadShader {
  const DrawState& state;
  const OutputMerger& merger;
  const swprog::Env* env;  // null without a pixel program
  swprog::PixelKernel kernel;
  uint32_t targets;  // colour outputs the program writes
  uint64_t passed = 0;
  // Kept across quads: varyings the program does not read stay zero, and so do colours it does
  // not write.
  swprog::PixelInput in{};
  swprog::PixelOutput out{};

  // The four lanes are interpolated in one register per quantity (SSE2, which every x86-64 has).
  // Each value is computed as a + b * dx + c * dy, then times w, in that order, as a lane at a
  // time would: the bits of the varyings depend on it.
  void Shade(const SetupPrimitive& p, int qx, int qy, uint32_t coverage) {
    in.coverage = coverage;
    const __m128 cx = _mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(qx), _mm_setr_epi32(0, 1, 0, 1))),
                                 _mm_set1_ps(0.5f));
    const __m128 cy = _mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(qy), _mm_setr_epi32(0, 0, 1, 1))),
                                 _mm_set1_ps(0.5f));
    const __m128 dx = _mm_sub_ps(cx, _mm_set1_ps(p.x0));
    const __m128 dy = _mm_sub_ps(cy, _mm_set1_ps(p.y0));
    auto plane = [&](const SetupPrimitive::Plane& q) {
      return _mm_add_ps(_mm_add_ps(_mm_set1_ps(q.a), _mm_mul_ps(_mm_set1_ps(q.b), dx)),
                        _mm_mul_ps(_mm_set1_ps(q.c), dy));
    };
    const __m128 oneOverW = plane(p.oneOverW);
    const __m128 w = _mm_div_ps(_mm_set1_ps(1.0f), oneOverW);
    _mm_storeu_ps(in.position.x, cx);
    _mm_storeu_ps(in.position.y, cy);
    _mm_storeu_ps(in.position.z, plane(p.depth));
    _mm_storeu_ps(in.position.w, oneOverW);
    for (uint32_t v = 0; v < state.varyings; ++v) {
      float* components[4] = {in.varyings[v].x, in.varyings[v].y, in.varyings[v].z, in.varyings[v].w};
      for (int c = 0; c < 4; ++c) _mm_storeu_ps(components[c], _mm_mul_ps(plane(p.varyings[v * 4 + c]), w));
    }
    out.discard = 0;
    if (kernel != nullptr) {
      for (uint32_t t = 0; t < targets; ++t) out.colors[t] = {};
      kernel(*env, in, out);
    }
    const uint32_t live = coverage & ~out.discard;
    if (!merger.Tests()) {
      passed += kLaneCount[live & 0xF];
      if (kernel != nullptr && live != 0) merger.WriteQuad(qx, qy, out, live);
      return;
    }
    for (int lane = 0; lane < swprog::kLanes; ++lane) {
      if (!(live & (1u << lane))) continue;
      const int x = qx + (lane & 1), y = qy + (lane >> 1);
      if (!merger.DepthStencil(x, y, in.position.z[lane], p.frontFacing)) continue;
      ++passed;
      if (kernel != nullptr) merger.WriteColors(x, y, out, lane);
    }
  }
};

void RasterizePrimitive(const SetupPrimitive& p, int tileX0, int tileY0, int tileX1, int tileY1, QuadShader& shader) {
  const int x0 = std::max(p.minX, tileX0), x1 = std::min(p.maxX, tileX1 - 1);
  const int y0 = std::max(p.minY, tileY0), y1 = std::min(p.maxY, tileY1 - 1);
  if (x0 > x1 || y0 > y1) return;
  if (p.point) {
    const uint32_t lane = static_cast<uint32_t>((p.minX & 1) | ((p.minY & 1) << 1));
    shader.Shade(p, p.minX & ~1, p.minY & ~1, 1u << lane);
    return;
  }
  // The edge functions are linear, so when the four corner pixels of the area are inside, every
  // pixel between them is too, and only the area's bounds decide a quad's coverage (a big
  // triangle such as a full-screen pass covers whole tiles).
  auto insideAt = [&p](int x, int y) {
    for (int e = 0; e < 3; ++e) {
      if (p.edgeC[e] + p.edgeA[e] * x + p.edgeB[e] * y < 0) return false;
    }
    return true;
  };
  const bool covered = insideAt(x0, y0) && insideAt(x1, y0) && insideAt(x0, y1) && insideAt(x1, y1);
  for (int qy = y0 & ~1; qy <= y1; qy += 2) {
    // Lanes 0 and 1 are row qy, lanes 2 and 3 row qy + 1; lanes 0 and 2 column qx, 1 and 3 qx + 1.
    uint32_t rows = 0xF;
    if (qy < y0) rows &= ~0x3u;
    if (qy + 1 > y1) rows &= ~0xCu;
    int64_t row[3];
    for (int e = 0; e < 3; ++e) row[e] = p.edgeC[e] + p.edgeA[e] * (x0 & ~1) + p.edgeB[e] * qy;
    for (int qx = x0 & ~1; qx <= x1; qx += 2) {
      uint32_t coverage = rows;
      if (qx < x0) coverage &= ~0x5u;
      if (qx + 1 > x1) coverage &= ~0xAu;
      if (!covered) {
        for (int lane = 0; lane < swprog::kLanes; ++lane) {
          const int dx = lane & 1, dy = lane >> 1;
          bool inside = true;
          for (int e = 0; e < 3; ++e) inside &= row[e] + p.edgeA[e] * dx + p.edgeB[e] * dy >= 0;
          if (!inside) coverage &= ~(1u << lane);
        }
      }
      if (coverage != 0) shader.Shade(p, qx, qy, coverage);
      for (int e = 0; e < 3; ++e) row[e] += 2 * p.edgeA[e];
    }
  }
}

}  // namespace

uint64_t RasterizeTile(const DrawState& state, const std::vector<SetupPrimitive>& primitives, const Bins& bins,
                       uint32_t tile) {
  const OutputMerger merger(state);
  const int tileX0 = static_cast<int>(tile % bins.tilesX) * Bins::kTileSize;
  const int tileY0 = static_cast<int>(tile / bins.tilesX) * Bins::kTileSize;
  const int tileX1 = std::min(tileX0 + Bins::kTileSize, state.clipX1);
  const int tileY1 = std::min(tileY0 + Bins::kTileSize, state.clipY1);
  const swprog::Resources resources = state.PixelEnvResources();
  std::optional<swprog::Env> env;
  swprog::PixelKernel kernel = nullptr;
  if (state.pixelProgram != nullptr) {
    env.emplace(swprog::Env{state.pixelProgram->Info().variant, resources});
    kernel = state.pixelProgram->Kernel();
  }
  const uint32_t targets =
      state.pixelProgram ? std::min<uint32_t>(state.pixelProgram->Info().targets, swprog::kMaxTargets) : 0;
  // On the stack: tiles run on workers, where nothing may throw.
  QuadShader shader{state, merger, env ? &*env : nullptr, kernel, targets};
  for (uint32_t index : bins.lists[tile]) RasterizePrimitive(primitives[index], tileX0, tileY0, tileX1, tileY1, shader);
  merger.Finish();
  return shader.passed * state.sampleCount;
}

}  // namespace d3d11sw
