// Triangle and point setup: viewport transform, snapping to 1/256 pixel, culling, the edge
// functions with the top-left rule, and the attribute planes for perspective-correct
// interpolation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Draw.h"

namespace d3d11sw {
namespace {

constexpr float kSubpixels = 256.0f;
// Snapped positions stay below this many pixels from the origin, so edge values fit in 64 bits.
constexpr float kMaxScreen = 1 << 21;

struct ScreenVertex {
  int64_t x, y;  // fixed point
  float fx, fy;  // the snapped position in pixels
  float z;
  float invW;
};

// std::llround for |v| below 2^29 (what ToScreen lets through), without the library call: v + 0.5
// (or - 0.5) is exact in double, and truncating it rounds halves away from zero as llround does.
inline int64_t RoundHalfAway(float v) { return static_cast<int64_t>(static_cast<double>(v) + (v < 0.0f ? -0.5 : 0.5)); }

bool ToScreen(const DrawState& state, const ClipVertex& v, ScreenVertex* s) {
  const Viewport& vp = state.viewport;
  const float invW = 1.0f / v.position[3];
  const float sx = vp.x + (v.position[0] * invW + 1.0f) * 0.5f * vp.width;
  const float sy = vp.y + (1.0f - v.position[1] * invW) * 0.5f * vp.height;
  if (!(std::fabs(sx) < kMaxScreen && std::fabs(sy) < kMaxScreen)) return false;  // also NaN
  s->x = RoundHalfAway(sx * kSubpixels);
  s->y = RoundHalfAway(sy * kSubpixels);
  s->fx = static_cast<float>(s->x) / kSubpixels;
  s->fy = static_cast<float>(s->y) / kSubpixels;
  s->z = vp.minDepth + v.position[2] * invW * (vp.maxDepth - vp.minDepth);
  s->invW = invW;
  return true;
}

// The first pixel whose centre is at or after a fixed-point coordinate, and the last at or before.
int64_t FirstPixel(int64_t fixed) { return (fixed - 128 + 255) >> 8; }
int64_t LastPixel(int64_t fixed) { return (fixed - 128) >> 8; }

// What every attribute plane of a triangle shares: its edges from the first vertex, its
// determinant, and the slopes of a plane whose three values are one and the same finite number.
struct PlaneBasis {
  double dx1, dy1, dx2, dy2, det;
  float flatB, flatC;
  PlaneBasis(const ScreenVertex* s[3], double determinant)
      : dx1(s[1]->fx - s[0]->fx),
        dy1(s[1]->fy - s[0]->fy),
        dx2(s[2]->fx - s[0]->fx),
        dy2(s[2]->fy - s[0]->fy),
        det(determinant) {
    // The general formula's own arithmetic with both differences +0 (which is what x - x gives):
    // its signs of zero are kept.
    const double zero = 0.0;
    flatB = static_cast<float>((zero * dy2 - zero * dy1) / det);
    flatC = static_cast<float>((zero * dx1 - zero * dx2) / det);
  }
};

SetupPrimitive::Plane MakePlane(const PlaneBasis& g, const float f[3]) {
  // Most of a small sprite's attributes are the same at its three corners: the divisions are then
  // done once per triangle, not once per attribute. Only bit-equal finite values qualify, whose
  // differences are +0 exactly (+0 and -0 compare equal but differ by -0 one way round).
  uint32_t bits[3];
  std::memcpy(bits, f, sizeof bits);
  if (bits[0] == bits[1] && bits[0] == bits[2] && std::isfinite(f[0])) return {f[0], g.flatB, g.flatC};
  const double df1 = static_cast<double>(f[1]) - f[0], df2 = static_cast<double>(f[2]) - f[0];
  return {f[0], static_cast<float>((df1 * g.dy2 - df2 * g.dy1) / g.det),
          static_cast<float>((df2 * g.dx1 - df1 * g.dx2) / g.det)};
}

}  // namespace

SetupList::~SetupList() {
  if (data_ != nullptr) ::operator delete(data_, std::align_val_t{alignof(SetupPrimitive)});
}

void SetupList::Reallocate(size_t bytes) {
  auto* fresh = static_cast<uint8_t*>(::operator new(bytes, std::align_val_t{alignof(SetupPrimitive)}));
  if (size_ != 0) std::memcpy(fresh, data_, size_ * stride_);
  if (data_ != nullptr) ::operator delete(data_, std::align_val_t{alignof(SetupPrimitive)});
  data_ = fresh;
  bytes_ = bytes;
}

void ClassifyW(SetupPrimitive* p) {
  const SetupPrimitive::Plane& q = p->oneOverW;
  // a + 0 * dx + 0 * dy is a at every pixel centre (dx and dy are finite) unless a is a zero,
  // whose sign the additions may change.
  if (q.b == 0.0f && q.c == 0.0f && std::isfinite(q.a) && q.a != 0.0f) {
    p->constantW = 1.0f / q.a;
    p->wMode = p->constantW == 1.0f ? SetupPrimitive::W::kOne : SetupPrimitive::W::kConstant;
  } else {
    p->wMode = SetupPrimitive::W::kPerPixel;
    p->constantW = 0.0f;
  }
}

void SetupTriangle(const DrawState& state, const ClipVertex* v[3], SetupList* out) {
  ScreenVertex screen[3];
  for (int i = 0; i < 3; ++i) {
    if (!ToScreen(state, *v[i], &screen[i])) return;
  }
  const int64_t area = (screen[1].x - screen[0].x) * (screen[2].y - screen[0].y) -
                       (screen[2].x - screen[0].x) * (screen[1].y - screen[0].y);
  if (area == 0) return;
  // Positive area is clockwise on screen (y grows downward).
  const bool front = state.rasterizer.FrontCounterClockwise ? area < 0 : area > 0;
  if ((state.rasterizer.CullMode == D3D11_CULL_BACK && !front) ||
      (state.rasterizer.CullMode == D3D11_CULL_FRONT && front)) {
    return;
  }

  const ScreenVertex* s[3] = {&screen[0], &screen[1], &screen[2]};
  const ClipVertex* cv[3] = {v[0], v[1], v[2]};
  if (area < 0) {
    std::swap(s[1], s[2]);
    std::swap(cv[1], cv[2]);
  }
  int64_t edgeA[3], edgeB[3], edgeC[3];
  int64_t minX = s[0]->x, maxX = s[0]->x, minY = s[0]->y, maxY = s[0]->y;
  for (int i = 0; i < 3; ++i) {
    const ScreenVertex& a = *s[i];
    const ScreenVertex& b = *s[(i + 1) % 3];
    const int64_t dx = b.x - a.x, dy = b.y - a.y;
    const int64_t A = -dy, B = dx;
    edgeA[i] = A * 256;
    edgeB[i] = B * 256;
    edgeC[i] = A * (128 - a.x) + B * (128 - a.y);
    // Pixels on an edge belong to the triangle only when it is a top or a left edge.
    const bool topLeft = (dy == 0 && dx > 0) || dy < 0;
    if (!topLeft) edgeC[i] -= 1;
    minX = std::min(minX, a.x), maxX = std::max(maxX, a.x);
    minY = std::min(minY, a.y), maxY = std::max(maxY, a.y);
  }
  const int x0 = static_cast<int>(std::max<int64_t>(FirstPixel(minX), state.clipX0));
  const int x1 = static_cast<int>(std::min<int64_t>(LastPixel(maxX), state.clipX1 - 1));
  const int y0 = static_cast<int>(std::max<int64_t>(FirstPixel(minY), state.clipY0));
  const int y1 = static_cast<int>(std::min<int64_t>(LastPixel(maxY), state.clipY1 - 1));
  if (x0 > x1 || y0 > y1) return;

  SetupPrimitive& p = out->Append(state.varyings);
  p.point = false;
  p.frontFacing = front;
  for (int i = 0; i < 3; ++i) {
    p.edgeA[i] = edgeA[i];
    p.edgeB[i] = edgeB[i];
    p.edgeC[i] = edgeC[i];
  }
  p.minX = x0;
  p.maxX = x1;
  p.minY = y0;
  p.maxY = y1;

  const double det = static_cast<double>(s[1]->fx - s[0]->fx) * (s[2]->fy - s[0]->fy) -
                     static_cast<double>(s[2]->fx - s[0]->fx) * (s[1]->fy - s[0]->fy);
  p.x0 = s[0]->fx;
  p.y0 = s[0]->fy;
  const float invW[3] = {s[0]->invW, s[1]->invW, s[2]->invW};
  const float depth[3] = {s[0]->z, s[1]->z, s[2]->z};
  const PlaneBasis basis(s, det);
  p.oneOverW = MakePlane(basis, invW);
  ClassifyW(&p);
  p.depth = MakePlane(basis, depth);
  SetupPrimitive::Plane* planes = p.Varyings();
  for (uint32_t k = 0; k < state.varyings * 4; ++k) {
    const float f[3] = {cv[0]->varyings[k / 4][k % 4] * invW[0], cv[1]->varyings[k / 4][k % 4] * invW[1],
                        cv[2]->varyings[k / 4][k % 4] * invW[2]};
    planes[k] = MakePlane(basis, f);
  }
}

void SetupPoint(const DrawState& state, const ClipVertex& v, SetupList* out) {
  ScreenVertex s;
  if (!ToScreen(state, v, &s)) return;
  const int px = static_cast<int>(s.x >> 8), py = static_cast<int>(s.y >> 8);
  if (px < state.clipX0 || px >= state.clipX1 || py < state.clipY0 || py >= state.clipY1) return;
  SetupPrimitive& p = out->Append(state.varyings);
  p.point = true;
  p.frontFacing = true;
  // A point is drawn from its bounds alone: its edges are never read, but are kept defined.
  for (int i = 0; i < 3; ++i) p.edgeA[i] = p.edgeB[i] = p.edgeC[i] = 0;
  p.minX = p.maxX = px;
  p.minY = p.maxY = py;
  p.x0 = s.fx;
  p.y0 = s.fy;
  p.oneOverW = {s.invW, 0.0f, 0.0f};
  ClassifyW(&p);
  p.depth = {s.z, 0.0f, 0.0f};
  SetupPrimitive::Plane* planes = p.Varyings();
  for (uint32_t k = 0; k < state.varyings * 4; ++k) planes[k] = {v.varyings[k / 4][k % 4] * s.invW, 0.0f, 0.0f};
}

}  // namespace d3d11sw
