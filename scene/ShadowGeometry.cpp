/*
 * Cuts convex bodies with planes, extends what is left towards the light inside a box, and
 * measures point sets and frustum corners. clipBodyByPlane sends each face through
 * clipPolygonByPlane, gathers the crossing points per face and hands them to closeClippedBody,
 * which chains them into the missing face. calcLightVolumePoints takes a body's vertices and adds
 * the exits found by intersectRayBox. Nothing is kept between calls; results leave through
 * reference parameters or the corner array.
 */
#include "scene/ShadowGeometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace Qo::Game::Common::PB_LISPSM {

namespace {

constexpr float kEqualTolerance = 0.0001f;
constexpr float kChainTolerance = 0.001f;
// Compared against the ray parameter t, so it equals a distance only for a direction of length 1.
constexpr float kSlabTolerance = 0.002f;

bool strictlyNear(float mine, float theirs) {
  return theirs > mine - kEqualTolerance && theirs < mine + kEqualTolerance;
}

// A point exactly on the plane counts as inside, so a face that merely touches the plane is kept
// whole.
bool isOutside(const StLV& p, const Eva::EmVector& plane) {
  return plane.x * p.x + plane.y * p.y + plane.z * p.z > plane.w;
}

// The crossing of edge a -> b with the plane, when it lies on the edge.
bool crossing(const StLV& a, const StLV& b, const Eva::EmVector& plane, StLV& out) {
  const float ex = b.x - a.x, ey = b.y - a.y, ez = b.z - a.z;
  const float v = plane.x * ex + plane.y * ey + plane.z * ez;
  // An edge parallel to the plane has no single crossing, and the division below needs a non-zero
  // v. For the plane x = 1 and an edge from x = 0 to x = 4, v is 4, t is 0.25 and the crossing
  // lands on x = 1.
  if (v == 0.0f) return false;
  const float t = (plane.w - (plane.x * a.x + plane.y * a.y + plane.z * a.z)) / v;
  if (t < 0.0f || t > 1.0f) return false;
  out.Set(a.x + t * ex, a.y + t * ey, a.z + t * ez, 1.0f);
  return true;
}

// The first of several near-equal points is the one kept. The comparison includes w, so points
// that differ only in w both stay.
void appendUnique(PointList& points, const StLV& p) {
  for (const StLV& q : points) {
    if (q == p) return;
  }
  points.push_back(p);
}

}  // namespace

int StLV::operator==(const StLV& other) const {
  return strictlyNear(x, other.x) && strictlyNear(y, other.y) && strictlyNear(z, other.z) && strictlyNear(w, other.w)
             ? 1
             : 0;
}

void calcPointsBounds(const PointList& points, Eva::EmVector& min, Eva::EmVector& max, const Eva::EmMatrix* matrix) {
  // The bounds start inverted so that the first point within these limits replaces both.
  min = {100000.0f, 100000.0f, 100000.0f, 1.0f};
  max = {-100000.0f, -100000.0f, -100000.0f, 1.0f};
  for (const StLV& p : points) {
    float q[4] = {p.x, p.y, p.z, p.w};
    if (matrix != nullptr) {
      const auto& m = matrix->m;
      float r[4];
      // Row vector times matrix: row 3 holds the translation. The division reads r and writes q,
      // so r[3] stays intact for all four components; it must not be zero.
      for (int j = 0; j < 4; ++j) r[j] = p.x * m[0][j] + p.y * m[1][j] + p.z * m[2][j] + p.w * m[3][j];
      for (int j = 0; j < 4; ++j) q[j] = r[j] / r[3];
    }
    min.x = std::min(min.x, q[0]);
    min.y = std::min(min.y, q[1]);
    min.z = std::min(min.z, q[2]);
    max.x = std::max(max.x, q[0]);
    max.y = std::max(max.y, q[1]);
    max.z = std::max(max.z, q[2]);
  }
}

void clipPolygonByPlane(const Polygon& polygon, const Eva::EmVector& plane, Polygon& out, Polygon& intersections) {
  const size_t count = polygon.size();
  if (count < 3) return;
  std::vector<bool> outside(count);
  for (size_t i = 0; i < count; ++i) outside[i] = isOutside(polygon[i], plane);
  // Each edge emits its end point when that is inside, and its crossing when the ends differ. A
  // square (0,0) (2,0) (2,2) (0,2) cut at x <= 1 gives (1,0), (1,2), (0,2), (0,0), with the first
  // two also recorded as intersections.
  for (size_t i = 0; i < count; ++i) {
    const size_t j = (i + 1) % count;
    if (outside[i] && outside[j]) continue;
    if (!outside[i] && !outside[j]) {
      out.push_back(polygon[j]);
      continue;
    }
    StLV cut;
    if (crossing(polygon[i], polygon[j], plane, cut)) {
      out.push_back(cut);
      intersections.push_back(cut);
    }
    if (outside[i]) out.push_back(polygon[j]);
  }
}

void clipBodyByPlane(const Body& bodyIn, const Eva::EmVector& plane, Body& bodyOut) {
  // An empty input returns before bodyOut is touched.
  if (bodyIn.empty()) return;
  const Body source = bodyIn;  // bodyOut may be bodyIn
  bodyOut.clear();
  Body entries;
  for (const Polygon& polygon : source) {
    // bodyOut and entries grow and shrink together, so the crossings at an index belong to the
    // face at that index. A face cut away whole is dropped from both.
    bodyOut.emplace_back();
    entries.emplace_back();
    clipPolygonByPlane(polygon, plane, bodyOut.back(), entries.back());
    if (bodyOut.back().empty()) {
      bodyOut.pop_back();
      entries.pop_back();
    }
  }
  closeClippedBody(bodyOut, entries);
}

void closeClippedBody(Body& body, Body& entries) {
  if (entries.size() < 3) return;
  while (!entries.empty() && entries.back().size() != 2) entries.pop_back();
  if (entries.size() < 3) return;
  // The last segment starts the chain, and each segment found adds its other end. With AB, BC, CA
  // the ring starts as C, A, then gains B from AB and C from BC; dropping the repeated C leaves C,
  // A, B.
  Polygon closing = std::move(entries.back());
  entries.pop_back();
  while (!entries.empty()) {
    const int index = takeSegmentWithPoint(entries, closing.back());
    if (index >= 0) closing.push_back(entries.back()[(index + 1) % 2]);
    entries.pop_back();
  }
  // The chain came back to its first point; the ring closes without repeating it.
  closing.pop_back();
  body.push_back(std::move(closing));
}

// Entries without exactly two points are passed over but stay in the list. The swap puts the match
// at the back, where the caller reads its other end and pops it.
int takeSegmentWithPoint(Body& entries, const StLV& point) {
  for (size_t i = entries.size(); i-- > 0;) {
    if (entries[i].size() != 2) continue;
    const int index = findPointInPolygon(entries[i], point);
    if (index < 0) continue;
    swapPolygons(entries[i], entries.back());
    return index;
  }
  return -1;
}

// Looser than StLV's operator==: the limit is ten times wider, includes its edge and ignores w, so
// ends computed separately on neighbouring faces still meet.
int findPointInPolygon(const Polygon& polygon, const StLV& point) {
  for (size_t i = 0; i < polygon.size(); ++i) {
    const StLV& p = polygon[i];
    if (std::fabs(p.x - point.x) <= kChainTolerance && std::fabs(p.y - point.y) <= kChainTolerance &&
        std::fabs(p.z - point.z) <= kChainTolerance) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void swapPolygons(Polygon& a, Polygon& b) { a.swap(b); }

int intersectRayBox(Eva::EmVector& out, const Eva::EmVector& origin, const Eva::EmVector& direction,
                    const Eva::EmVector& min, const Eva::EmVector& max) {
  float t1 = 0.0f, t2 = FLT_MAX;
  // Each row is one face as (p, q), and the ray is on its inner side while t * p <= q. A negative
  // p is an entry that raises t1, a positive p an exit that lowers t2, and a zero p runs parallel
  // and misses when q is negative.
  const float slabs[6][2] = {
      {-direction.z, origin.z - min.z}, {direction.z, max.z - origin.z}, {-direction.y, origin.y - min.y},
      {direction.y, max.y - origin.y},  {-direction.x, origin.x - min.x}, {direction.x, max.x - origin.x},
  };
  for (const auto& slab : slabs) {
    const float p = slab[0], q = slab[1];
    if (p < 0.0f) {
      const float r = q / p;
      if (r > t2 + kSlabTolerance) return 0;
      if (r > t1 + kSlabTolerance) t1 = r;
    } else if (p > 0.0f) {
      const float r = q / p;
      if (r < t1 - kSlabTolerance) return 0;
      if (r < t2 - kSlabTolerance) t2 = r;
    } else if (q < 0.0f) {
      return 0;
    }
  }
  int written = 0;
  // t1 never falls below 0, so out is written at least once; a t2 of 0 or more then overwrites it
  // with the exit. From x = 1 along +x in a box from 0 to 4, t1 is 0, t2 is 3 and out.x is 4.
  for (const float t : {t1, t2}) {
    if (t < 0.0f) continue;
    out = {origin.x + t * direction.x, origin.y + t * direction.y, origin.z + t * direction.z,
           origin.w + t * direction.w};
    written = 1;
  }
  return written;
}

void calcLightVolumePoints(PointList& points, const Body& body, const Eva::EmVector& lightDirection,
                           const Eva::EmVector& boxMin, const Eva::EmVector& boxMax) {
  points.clear();
  for (const Polygon& polygon : body) {
    for (const StLV& p : polygon) appendUnique(points, p);
  }
  // The w is negated too, so an exit keeps w = 1 only when the light direction has w = 0.
  const Eva::EmVector towardsLight{-lightDirection.x, -lightDirection.y, -lightDirection.z, -lightDirection.w};
  for (const Polygon& polygon : body) {
    for (const StLV& p : polygon) {
      Eva::EmVector exit;
      if (intersectRayBox(exit, {p.x, p.y, p.z, 1.0f}, towardsLight, boxMin, boxMax) != 0) {
        appendUnique(points, StLV(exit));
      }
    }
  }
}

void calcFrustumCorners(Eva::EmVector corners[8], const Eva::EmFrustum& frustum, float farMin, float far) {
  const float ty = std::tan(frustum.GetFovY() * 0.5f);
  const float tx = frustum.GetAspect() * ty;
  // With farMin 2 and far 35, frustum ends of 1.5, 20 and 100 give 2, 20 and 35.
  const float farDist = frustum.GetFar() < farMin ? farMin : std::min(frustum.GetFar(), far);
  for (int i = 0; i < 4; ++i) {
    // Bit 0 of the index picks the x side and bit 1 the y side; adding 4 gives the far corner on
    // the same frustum edge.
    const float sx = (i & 1) != 0 ? 1.0f : -1.0f;
    const float sy = (i & 2) != 0 ? 1.0f : -1.0f;
    corners[i] = {sx * tx, sy * ty, 1.0f, 1.0f};
    corners[i + 4] = {sx * farDist * tx, sy * farDist * ty, farDist, 1.0f};
  }
}

}  // namespace Qo::Game::Common::PB_LISPSM
