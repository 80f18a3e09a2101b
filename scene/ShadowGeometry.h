// The working geometry of the light-space perspective shadow fit: points, convex polygons and
// bodies, plane clipping with the closing of the cut, ray exits through a box and the point set of
// the light volume. Internal to the module.
#pragma once

#include <vector>

#include "qocore/Camera.h"
#include "qocore/Types.h"

namespace Qo::Game::Common::PB_LISPSM {

struct StLV {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

  StLV() = default;
  StLV(float px, float py, float pz, float pw) : x(px), y(py), z(pz), w(pw) {}
  explicit StLV(const Eva::EmVector& v) : x(v.x), y(v.y), z(v.z), w(v.w) {}
  StLV& operator=(const Eva::EmVector& v) {
    Set(v);
    return *this;
  }
  void Set(float px, float py, float pz, float pw) {
    x = px;
    y = py;
    z = pz;
    w = pw;
  }
  void Set(const Eva::EmVector& v) { Set(v.x, v.y, v.z, v.w); }
  Eva::EmVector ToVector() const { return {x, y, z, w}; }
  // 1 when every component of `other` lies strictly within 0.0001 of this one's.
  int operator==(const StLV& other) const;
};

// A ring of points: each point and the next form an edge, the last closes it to the first.
using Polygon = std::vector<StLV>;
// The faces of a convex body.
using Body = std::vector<Polygon>;
using PointList = std::vector<StLV>;

// Bounds over x, y, z of the points, each taken through `matrix` and divided by its w when a
// matrix is given. The w of both bounds is 1; no points leave (1e5, 1e5, 1e5) and -(1e5, ...).
void calcPointsBounds(const PointList& points, Eva::EmVector& min, Eva::EmVector& max, const Eva::EmMatrix* matrix);

// A point is outside the plane (nx, ny, nz, d) when n.p > d. The inside part of the polygon is
// appended to `out` and the crossing points to `intersections`.
void clipPolygonByPlane(const Polygon& polygon, const Eva::EmVector& plane, Polygon& out, Polygon& intersections);
// bodyOut may be bodyIn. The cut is closed with one new face.
void clipBodyByPlane(const Body& bodyIn, const Eva::EmVector& plane, Body& bodyOut);
// Chains the two-point crossing entries into one closing face appended to the body.
void closeClippedBody(Body& body, Body& entries);
// Moves the last two-point entry holding `point` (within 0.001) to the end of the list and
// returns the index of the point within it; -1 when there is none.
int takeSegmentWithPoint(Body& entries, const StLV& point);
int findPointInPolygon(const Polygon& polygon, const StLV& point);
void swapPolygons(Polygon& a, Polygon& b);

// Where the ray leaves the box (the entry point when it never leaves forwards); 1 when `out` was
// written. Within 0.002 of a face counts as inside.
int intersectRayBox(Eva::EmVector& out, const Eva::EmVector& origin, const Eva::EmVector& direction,
                    const Eva::EmVector& min, const Eva::EmVector& max);

// The body's vertices and where each leaves the box towards the light, without repeats.
void calcLightVolumePoints(PointList& points, const Body& body, const Eva::EmVector& lightDirection,
                           const Eva::EmVector& boxMin, const Eva::EmVector& boxMax);

// The eight view-space corners of the fitted frustum: the near four at distance 1, the far four at
// farMin when the frustum ends before it, else at the nearer of its far distance and `far`.
void calcFrustumCorners(Eva::EmVector corners[8], const Eva::EmFrustum& frustum, float farMin, float far);

}  // namespace Qo::Game::Common::PB_LISPSM
