#include "scene/HostScene.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "scene/RowPool.h"

namespace host {

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kDeg = kPi / 180.0f;
constexpr float kNoHit = std::numeric_limits<float>::infinity();

Vec3 Add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 Sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Mul(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3 Mul(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Normalise(Vec3 a) { return Mul(a, 1.0f / std::sqrt(Dot(a, a))); }
float Luminance(Vec3 c) {
  return c.x * texutil::kLumWeights[0] + c.y * texutil::kLumWeights[1] + c.z * texutil::kLumWeights[2];
}
// A colour of the given hue with luminance `l`.
Vec3 WithLuminance(Vec3 hue, float l) { return Mul(hue, l / Luminance(hue)); }

// A place `distance` metres from the origin along the compass direction `degrees` (0 along +z,
// positive towards +x), at height y.
struct Place {
  float degrees, distance, y;
};
Vec3 At(Place p) { return {p.distance * std::sin(p.degrees * kDeg), p.y, p.distance * std::cos(p.degrees * kDeg)}; }

enum ObjectId : uint8_t { kSky = 0, kGround, kNearPillar, kSubject, kMidSphere, kMidBox, kFarBox, kLight0 };

struct Material {
  Vec3 albedoA, albedoB;
  float checker;  // edge of the 3D checker cells, metres
};

struct Box {
  ObjectId id;
  Place place;  // centre of the base on the ground
  Vec3 size;
  Material material;
};

struct Sphere {
  ObjectId id;
  Place place;  // centre
  float radius;
  Material material;
};

struct Light {
  Place place;
  float radius;
  Vec3 hue;
  float midGreys;  // luminance in multiples of kMidGrey
};

// The dim side lies left (negative directions), the bright side right, where the sun stands low.
constexpr Box kBoxes[] = {
    {kNearPillar, Place{-40.0f, 2.0f, 0.0f}, {0.3f, 1.4f, 0.3f}, {{0.60f, 0.25f, 0.20f}, {0.30f, 0.12f, 0.10f}, 0.1f}},
    {kSubject, Place{-12.0f, 5.4f, 0.0f}, {0.9f, 1.8f, 0.9f}, {{0.60f, 0.62f, 0.70f}, {0.10f, 0.10f, 0.12f}, 0.15f}},
    {kMidBox, Place{35.0f, 12.0f, 0.0f}, {1.5f, 2.5f, 1.5f}, {{0.70f, 0.60f, 0.45f}, {0.35f, 0.30f, 0.22f}, 0.5f}},
    {kFarBox, Place{5.0f, 40.0f, 0.0f}, {4.0f, 6.0f, 4.0f}, {{0.60f, 0.60f, 0.60f}, {0.15f, 0.15f, 0.15f}, 1.0f}},
};
constexpr size_t kSubjectBox = 1;
static_assert(kBoxes[kSubjectBox].id == kSubject);
constexpr size_t kFarBoxIndex = 3;
static_assert(kBoxes[kFarBoxIndex].id == kFarBox);

constexpr Sphere kSpheres[] = {
    {kMidSphere, Place{15.0f, 12.0f, 1.0f}, 1.0f, {{0.30f, 0.55f, 0.30f}, {0.12f, 0.25f, 0.12f}, 0.3f}},
};
constexpr Material kGroundMaterial{{0.45f, 0.42f, 0.38f}, {0.25f, 0.24f, 0.22f}, 1.0f};
// Two in focus beside the 5 m subject, one far behind it (bokeh), one on the bright side. A lamp's
// core is hundreds to a thousand times mid-grey against an evening scene: the cores clip to white
// at any exposure that shows the scene, and the glare has light to spread around them. The far
// light sits at the top of the encoded range.
constexpr Light kLights[kLightCount] = {
    {Place{-20.0f, 5.0f, 1.6f}, 0.05f, {1.0f, 0.85f, 0.65f}, 500.0f},
    {Place{-3.0f, 5.38f, 1.25f}, 0.05f, {0.75f, 0.85f, 1.0f}, 700.0f},
    {Place{-12.0f, 30.0f, 4.5f}, 0.15f, {1.0f, 1.0f, 1.0f}, 1000.0f},
    {Place{28.0f, 12.0f, 2.8f}, 0.08f, {1.0f, 0.72f, 0.45f}, 750.0f},
};
// A light covers at least this many pixels' radius, so that no size is too small to show it and
// every ray of the pixel holding its centre meets it (the farthest, 0.53 px from the pixel's centre,
// lies at most 1.24 px from the light's).
constexpr float kLightFootprint = 1.25f;

constexpr float kSunAzimuth = 42.0f * kDeg;
constexpr float kSunElevation = 12.0f * kDeg;
constexpr float kGlowAzimuth = 40.0f * kDeg;

// Illumination, in multiples of mid-grey, that a white surface facing it reflects: the low sun,
// the sky over the upper hemisphere (a surface facing up sees all of it, one facing down about
// a tenth) and the glow over the bright side's horizon.
constexpr Vec3 kSunColour{12.0f, 10.2f, 8.4f};
constexpr Vec3 kSkyColour{1.3f, 1.5f, 1.8f};
constexpr Vec3 kFillColour{2.0f, 1.6f, 1.2f};
// A lamp's light below this share of mid-grey is not worth its shadow ray.
constexpr float kNegligibleLight = 1e-3f;

struct World {
  struct PlacedBox {
    ObjectId id;
    Vec3 lo, hi;
    Material material;
  };
  struct PlacedSphere {
    ObjectId id;
    Vec3 centre;
    float radius;
    Material material;
  };
  struct PlacedLight {
    Vec3 centre;
    float radius;
    Vec3 radiance;
  };
  PlacedBox boxes[std::size(kBoxes)];
  PlacedSphere spheres[std::size(kSpheres)];
  PlacedLight lights[kLightCount];
  Vec3 sun, fillDirection;

  World() {
    for (size_t i = 0; i < std::size(kBoxes); ++i) {
      const Box& b = kBoxes[i];
      const Vec3 base = At(b.place);
      boxes[i] = {b.id,
                  {base.x - 0.5f * b.size.x, base.y, base.z - 0.5f * b.size.z},
                  {base.x + 0.5f * b.size.x, base.y + b.size.y, base.z + 0.5f * b.size.z},
                  b.material};
    }
    for (size_t i = 0; i < std::size(kSpheres); ++i) {
      spheres[i] = {kSpheres[i].id, At(kSpheres[i].place), kSpheres[i].radius, kSpheres[i].material};
    }
    for (int i = 0; i < kLightCount; ++i) {
      lights[i] = {At(kLights[i].place), kLights[i].radius, WithLuminance(kLights[i].hue, kLights[i].midGreys * kMidGrey)};
    }
    sun = {std::sin(kSunAzimuth) * std::cos(kSunElevation), std::sin(kSunElevation),
           std::cos(kSunAzimuth) * std::cos(kSunElevation)};
    fillDirection = {std::sin(kGlowAzimuth), 0.0f, std::cos(kGlowAzimuth)};
  }
};

const World& TheWorld() {
  static const World world;
  return world;
}

struct Hit {
  float t = kNoHit;
  ObjectId id = kSky;
  Vec3 normal{0.0f, 0.0f, 0.0f};
  const Material* material = nullptr;
  Vec3 emission{0.0f, 0.0f, 0.0f};
};

void HitBox(const World::PlacedBox& b, Vec3 o, Vec3 d, Hit& hit) {
  float tNear = -kNoHit, tFar = kNoHit;
  int axis = -1;
  const float lo[3] = {b.lo.x, b.lo.y, b.lo.z}, hi[3] = {b.hi.x, b.hi.y, b.hi.z};
  const float oa[3] = {o.x, o.y, o.z}, da[3] = {d.x, d.y, d.z};
  for (int a = 0; a < 3; ++a) {
    if (da[a] == 0.0f) {
      if (oa[a] < lo[a] || oa[a] > hi[a]) return;
      continue;
    }
    float t1 = (lo[a] - oa[a]) / da[a], t2 = (hi[a] - oa[a]) / da[a];
    if (t1 > t2) std::swap(t1, t2);
    if (t1 > tNear) tNear = t1, axis = a;
    tFar = std::min(tFar, t2);
  }
  if (axis < 0 || tNear > tFar || tNear <= 0.0f || tNear >= hit.t) return;
  hit.t = tNear;
  hit.id = b.id;
  float n[3] = {0.0f, 0.0f, 0.0f};
  n[axis] = da[axis] > 0.0f ? -1.0f : 1.0f;
  hit.normal = {n[0], n[1], n[2]};
  hit.material = &b.material;
}

void HitSphere(const World::PlacedSphere& s, Vec3 o, Vec3 d, Hit& hit) {
  const Vec3 oc = Sub(o, s.centre);
  const float b = Dot(oc, d);
  const float c = Dot(oc, oc) - s.radius * s.radius;
  const float disc = b * b - c;
  if (disc < 0.0f) return;
  const float t = -b - std::sqrt(disc);
  if (t <= 0.0f || t >= hit.t) return;
  hit.t = t;
  hit.id = s.id;
  hit.normal = Normalise(Sub(Add(o, Mul(d, t)), s.centre));
  hit.material = &s.material;
}

void HitGround(Vec3 o, Vec3 d, Hit& hit) {
  if (d.y >= 0.0f) return;
  const float t = -o.y / d.y;
  if (t <= 0.0f || t >= hit.t) return;
  hit.t = t;
  hit.id = kGround;
  hit.normal = {0.0f, 1.0f, 0.0f};
  hit.material = &kGroundMaterial;
}

// The nearest opaque surface along the ray (unit direction d).
Hit CastOpaque(const World& w, Vec3 o, Vec3 d) {
  Hit hit;
  HitGround(o, d, hit);
  for (const auto& b : w.boxes) HitBox(b, o, d, hit);
  for (const auto& s : w.spheres) HitSphere(s, o, d, hit);
  return hit;
}

// The lights in front of the opaque hit. A light is a small sphere, widened to `minRadiusPerMetre`
// times its distance when that is larger (about a pixel), so that it is drawn however small the
// image; a widened light keeps its power, its radiance falling with the square of the widening, so
// that in a small image it does not outweigh the scene it lights.
float WidenedRadiance(float radius, float reach) { return reach > radius ? (radius / reach) * (radius / reach) : 1.0f; }

void HitLights(const World& w, Vec3 o, Vec3 d, float minRadiusPerMetre, Hit& hit) {
  for (int i = 0; i < kLightCount; ++i) {
    const World::PlacedLight& l = w.lights[i];
    const Vec3 oc = Sub(l.centre, o);
    const float tc = Dot(oc, d);
    if (tc <= 0.0f) continue;
    const float miss2 = std::max(Dot(oc, oc) - tc * tc, 0.0f);
    const float reach = std::max(l.radius, tc * minRadiusPerMetre);
    if (miss2 > reach * reach) continue;
    const float t = miss2 < l.radius * l.radius ? tc - std::sqrt(l.radius * l.radius - miss2) : tc;
    if (t >= hit.t) continue;
    hit.t = t;
    hit.id = static_cast<ObjectId>(kLight0 + i);
    // Widened by the light's own distance, not the ray's, so that every ray meeting it sees one radiance.
    hit.emission = Mul(l.radiance, WidenedRadiance(l.radius, std::sqrt(Dot(oc, oc)) * minRadiusPerMetre));
    hit.material = nullptr;
  }
}

float Checker(const Vec3& p, float cell) {
  const long k = static_cast<long>(std::floor(p.x / cell)) + static_cast<long>(std::floor(p.y / cell)) +
                 static_cast<long>(std::floor(p.z / cell));
  return (k & 1) != 0 ? 1.0f : 0.0f;
}

// The light a lamp of radiance L and radius r at distance d gives a white diffuse surface turned by
// theta towards it: L (r / d)^2 cos(theta), the inverse-square falloff of a small sphere, zero where
// something opaque stands between them.
Vec3 LampLight(const World& w, Vec3 p, Vec3 n) {
  Vec3 sum{0.0f, 0.0f, 0.0f};
  for (const World::PlacedLight& l : w.lights) {
    const Vec3 toLight = Sub(l.centre, p);
    const float d2 = std::max(Dot(toLight, toLight), l.radius * l.radius);
    const float d = std::sqrt(d2);
    const float cosine = Dot(n, toLight) / d;
    if (cosine <= 0.0f) continue;
    const Vec3 e = Mul(l.radiance, l.radius * l.radius / d2 * cosine);
    if (Luminance(e) < kNegligibleLight * kMidGrey) continue;
    if (CastOpaque(w, p, Mul(toLight, 1.0f / d)).t < d - l.radius) continue;
    sum = Add(sum, e);
  }
  return sum;
}

Vec3 Shade(const World& w, const Hit& hit, Vec3 o, Vec3 d) {
  if (hit.material == nullptr) return hit.emission;
  const Vec3 at = Add(o, Mul(d, hit.t));
  // Sampled just inside the surface, so that a face never sits on a cell boundary; the lamps are
  // seen from just outside it, so that the surface does not shadow itself.
  const Vec3 inside = Sub(at, Mul(hit.normal, 1e-3f));
  const Vec3 outside = Add(at, Mul(hit.normal, 1e-3f));
  const Material& m = *hit.material;
  const float k = Checker(inside, m.checker);
  const Vec3 albedo = Add(Mul(m.albedoA, 1.0f - k), Mul(m.albedoB, k));
  const Vec3 daylight = Add(Add(Mul(kSunColour, std::max(Dot(hit.normal, w.sun), 0.0f)),
                                Mul(kSkyColour, 0.55f + 0.45f * hit.normal.y)),
                            Mul(kFillColour, std::max(Dot(hit.normal, w.fillDirection), 0.0f)));
  return Mul(albedo, Add(Mul(daylight, kMidGrey), LampLight(w, outside, hit.normal)));
}

// The sky: darker overhead and on the dim side, a broad glow over the bright side's horizon and a
// halo around the low sun, well below the lights everywhere.
Vec3 Sky(const World& w, Vec3 d) {
  const float elevation = std::asin(std::clamp(d.y, 0.0f, 1.0f));
  float azimuth = std::atan2(d.x, d.z) - kGlowAzimuth;
  if (azimuth > kPi) azimuth -= 2.0f * kPi;
  if (azimuth < -kPi) azimuth += 2.0f * kPi;
  const float glow = std::exp(-(azimuth / 0.35f) * (azimuth / 0.35f));
  const float toHorizon = std::pow(1.0f - elevation / (0.5f * kPi), 4.0f);
  const float zenith = (0.12f + 1.6f * glow) * kMidGrey;
  const float horizon = (0.24f + 32.0f * glow) * kMidGrey;
  const Vec3 hue = Add(Mul(WithLuminance({0.55f, 0.70f, 1.0f}, 1.0f), 1.0f - toHorizon),
                       Mul(WithLuminance({1.0f, 0.85f, 0.65f}, 1.0f), toHorizon));
  const float angle = std::acos(std::clamp(Dot(d, w.sun), -1.0f, 1.0f));
  const float halo =
      (10.0f * std::exp(-(angle / 0.12f) * (angle / 0.12f)) + 4.0f * std::exp(-(angle / 0.5f) * (angle / 0.5f))) * kMidGrey;
  return Add(Mul(hue, zenith + (horizon - zenith) * toHorizon), WithLuminance({1.0f, 0.9f, 0.7f}, halo));
}

Vec3 Column(const Mat4& view, int c) { return {view.m[0][c], view.m[1][c], view.m[2][c]}; }

}  // namespace

texutil::HdrFactors SceneHdrFactors() { return texutil::MakeHdrFactors(kSceneHdrRange, kSceneHdrScale, 1.0f); }

void EncodeSceneTexel(const float rgb[3], uint8_t rgba[4]) {
  static const texutil::HdrFactors factors = SceneHdrFactors();
  float texel[4] = {rgb[0], rgb[1], rgb[2], 1.0f};
  texutil::EncodeHdr(kSceneEncoding, factors, texel);
  for (int c = 0; c < 4; ++c) {
    const float v = std::isnan(texel[c]) ? 0.0f : std::clamp(texel[c], 0.0f, 1.0f);
    rgba[c] = static_cast<uint8_t>(std::lround(v * 255.0f));
  }
}

namespace {

// Sample positions inside a pixel, as offsets from its centre in pixels, on an n x n grid.
std::vector<std::array<float, 2>> GridOffsets(int32_t n) {
  std::vector<std::array<float, 2>> offsets;
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t i = 0; i < n; ++i) {
      offsets.push_back({(static_cast<float>(i) + 0.5f) / static_cast<float>(n) - 0.5f,
                         (static_cast<float>(j) + 0.5f) / static_cast<float>(n) - 0.5f});
    }
  }
  return offsets;
}

// The rotated grid: four points of the 4 x 4 grid, no two sharing its rows or columns, so that a
// near-horizontal or near-vertical edge is resolved in four steps, not two.
constexpr std::array<float, 2> kRotatedGrid[4] = {{0.125f, -0.375f}, {0.375f, 0.125f}, {-0.125f, 0.375f}, {-0.375f, -0.125f}};

// The four rays of a pixel disagree, and it takes all sixteen, when their luminances spread by more
// than this share of their mean (or by more than a hundredth of mid-grey in the dark).
constexpr float kRefineSpread = 0.08f;
constexpr float kRefineFloor = 0.01f;

int32_t TakenSampleCount(int32_t count) {
  if (count == 1 || count == 4) return count;
  const auto n = static_cast<int32_t>(std::lround(std::sqrt(static_cast<double>(count))));
  return count > 1 && count <= 1024 && n * n == count ? count : kAdaptiveSamples;
}

std::vector<std::array<float, 2>> FirstOffsets(int32_t count) {
  if (count == 1) return {{0.0f, 0.0f}};
  if (count == 4 || count == kAdaptiveSamples) return {std::begin(kRotatedGrid), std::end(kRotatedGrid)};
  return GridOffsets(static_cast<int32_t>(std::lround(std::sqrt(static_cast<double>(count)))));
}

// The points of the 4 x 4 grid the rotated grid leaves out.
std::vector<std::array<float, 2>> RefineOffsets(int32_t count) {
  if (count != kAdaptiveSamples) return {};
  std::vector<std::array<float, 2>> rest;
  for (const auto& p : GridOffsets(4)) {
    if (std::find(std::begin(kRotatedGrid), std::end(kRotatedGrid), p) == std::end(kRotatedGrid)) rest.push_back(p);
  }
  return rest;
}

}  // namespace

struct SceneRenderer::Impl {
  Impl(uint32_t threads, int32_t count)
      : pool(std::max(threads, 1u)), samples(count), first(FirstOffsets(count)), refine(RefineOffsets(count)) {}
  RowPool pool;
  int32_t samples;
  std::vector<std::array<float, 2>> first, refine;
  std::vector<uint8_t> ids;
  std::vector<double> rowSum;
  std::vector<float> rowMax;
};

SceneRenderer::SceneRenderer(uint32_t threads, int32_t samplesPerPixel)
    : impl_(std::make_unique<Impl>(threads, TakenSampleCount(samplesPerPixel))) {}
SceneRenderer::~SceneRenderer() = default;

uint32_t SceneRenderer::ThreadCount() const { return impl_->pool.ThreadCount(); }
int32_t SceneRenderer::SamplesPerPixel() const { return impl_->samples; }

bool SceneRenderer::Render(int32_t frame, int32_t frameCount, int32_t width, int32_t height, SceneFrame& out,
                           float fovY) {
  if (width <= 0 || height <= 0 || width > kMaxSize || height > kMaxSize) return false;
  CameraState camera;
  if (!CameraAt(frame, frameCount, width, height, camera, fovY)) return false;

  const World& w = TheWorld();
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  out.width = width;
  out.height = height;
  out.camera = camera;
  out.colour.assign(pixels * 3, 0.0f);
  out.mainScene.assign(pixels * 4, 0);
  out.depth.assign(pixels, 1.0f);
  impl_->ids.assign(pixels, kSky);
  impl_->rowSum.assign(static_cast<size_t>(height), 0.0);
  impl_->rowMax.assign(static_cast<size_t>(height), 0.0f);

  const Vec3 right = Column(camera.view, 0), up = Column(camera.view, 1), forward = Column(camera.view, 2);
  const float tanHalf = std::tan(0.5f * camera.fovY);
  const float minRadiusPerMetre = kLightFootprint * 2.0f * tanHalf / static_cast<float>(height);
  const float q = camera.farClip / (camera.farClip - camera.nearClip);
  const Vec3 eye = camera.position;

  const std::vector<std::array<float, 2>>& first = impl_->first;
  const std::vector<std::array<float, 2>>& refine = impl_->refine;
  const auto rayAt = [&](float px, float py) {
    const float vy = (1.0f - py * 2.0f / static_cast<float>(height)) * tanHalf;
    const float vx = (px * 2.0f / static_cast<float>(width) - 1.0f) * tanHalf * camera.aspect;
    return Normalise(Add(Add(Mul(right, vx), Mul(up, vy)), forward));
  };
  // What the ray sees, and whether it lies past the far plane (clipped away, as a rasteriser
  // would: the sky shows there).
  const auto cast = [&](Vec3 d, Hit& hit) {
    hit = CastOpaque(w, eye, d);
    HitLights(w, eye, d, minRadiusPerMetre, hit);
    return hit.t != kNoHit && hit.t * Dot(d, forward) < camera.farClip;
  };
  impl_->pool.Run(height, [&](int32_t row) {
    double sum = 0.0;
    float top = 0.0f;
    for (int32_t x = 0; x < width; ++x) {
      const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(row) + 0.5f;
      const size_t at = static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(x);
      // The object a pixel shows is the centre ray's, and so is its depth (one value a pixel), but
      // where a sample meets another, nearer object (along an edge) the pixel takes the nearest such
      // sample's depth: it holds some of that object's colour, and the depth of field then keeps an
      // in-focus object's rim in focus instead of spreading its colour as the blurred background's.
      const Vec3 centre = rayAt(cx, cy);
      Hit hit;
      const bool centreHit = cast(centre, hit);
      const ObjectId centreId = centreHit ? hit.id : kSky;
      float nearest = centreHit ? hit.t * Dot(centre, forward) : kNoHit;
      if (centreHit) impl_->ids[at] = hit.id;
      // The colour is the mean of the samples in linear light.
      const auto sampleAt = [&](const std::array<float, 2>& offset) {
        const Vec3 d = rayAt(cx + offset[0], cy + offset[1]);
        Hit sample;
        if (!cast(d, sample)) return Sky(w, d);
        if (sample.id != centreId) nearest = std::min(nearest, sample.t * Dot(d, forward));
        return Shade(w, sample, eye, d);
      };
      Vec3 c{0.0f, 0.0f, 0.0f};
      float low = std::numeric_limits<float>::max(), high = 0.0f;
      for (const auto& offset : first) {
        const Vec3 s = sampleAt(offset);
        const float l = Luminance(s);
        low = std::min(low, l);
        high = std::max(high, l);
        c = Add(c, s);
      }
      size_t taken = first.size();
      const float mean = Luminance(c) / static_cast<float>(taken);
      if (!refine.empty() && high - low > std::max(kRefineSpread * mean, kRefineFloor * kMidGrey)) {
        for (const auto& offset : refine) c = Add(c, sampleAt(offset));
        taken += refine.size();
      }
      if (nearest != kNoHit) out.depth[at] = (nearest * q - camera.nearClip * q) / nearest;
      c = Mul(c, 1.0f / static_cast<float>(taken));
      const float rgb[3] = {c.x, c.y, c.z};
      std::copy(rgb, rgb + 3, out.colour.begin() + static_cast<std::ptrdiff_t>(at * 3));
      EncodeSceneTexel(rgb, &out.mainScene[at * 4]);
      const float l = Luminance(c);
      sum += l;
      top = std::max(top, l);
    }
    impl_->rowSum[static_cast<size_t>(row)] = sum;
    impl_->rowMax[static_cast<size_t>(row)] = top;
  });

  // Summed row by row in order, so the figures do not depend on how rows were shared out.
  double total = 0.0;
  float top = 0.0f;
  for (int32_t y = 0; y < height; ++y) {
    total += impl_->rowSum[static_cast<size_t>(y)];
    top = std::max(top, impl_->rowMax[static_cast<size_t>(y)]);
  }
  out.meanLuminance = static_cast<float>(total / static_cast<double>(pixels));
  out.maxLuminance = top;

  const auto rectOf = [&](ObjectId id) {
    PixelRect r{width, height, 0, 0};
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        if (impl_->ids[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] != id) continue;
        r.x0 = std::min(r.x0, x), r.y0 = std::min(r.y0, y);
        r.x1 = std::max(r.x1, x + 1), r.y1 = std::max(r.y1, y + 1);
      }
    }
    return r.Empty() ? PixelRect{} : r;
  };
  const auto faceDepth = [&](size_t box) {
    const World::PlacedBox& b = w.boxes[box];
    const Vec3 face{0.5f * (b.lo.x + b.hi.x), 0.5f * (b.lo.y + b.hi.y), b.lo.z};
    float viewPos[4];
    TransformPoint(face, camera.view, viewPos);
    return viewPos[2];
  };
  {
    // The picture's centre lies between pixels at even sizes: cast the centre ray itself.
    Hit hit = CastOpaque(w, eye, forward);
    HitLights(w, eye, forward, minRadiusPerMetre, hit);
    out.centreDepth = hit.t == kNoHit ? camera.farClip : std::min(hit.t, camera.farClip);
  }
  out.subject = rectOf(kSubject);
  out.subjectDepth = faceDepth(kSubjectBox);
  out.farObject = rectOf(kFarBox);
  out.farDepth = faceDepth(kFarBoxIndex);

  const Mat4& view = camera.view;
  for (int i = 0; i < kLightCount; ++i) {
    const World::PlacedLight& l = w.lights[i];
    LightView& v = out.lights[static_cast<size_t>(i)];
    v = LightView{};
    float viewPos[4], clip[4];
    TransformPoint(l.centre, view, viewPos);
    TransformPoint({viewPos[0], viewPos[1], viewPos[2]}, camera.projection, clip);
    v.viewDepth = viewPos[2];
    if (clip[3] <= camera.nearClip) continue;
    v.radiusPixels = std::max(l.radius / viewPos[2], minRadiusPerMetre) * 0.5f * static_cast<float>(height) / tanHalf;
    v.x = (clip[0] / clip[3] * 0.5f + 0.5f) * static_cast<float>(width);
    v.y = (0.5f - clip[1] / clip[3] * 0.5f) * static_cast<float>(height);
    if (!(v.x >= 0.0f && v.x < static_cast<float>(width) && v.y >= 0.0f && v.y < static_cast<float>(height))) continue;
    const Vec3 toLight = Sub(l.centre, eye);
    const float distance = std::sqrt(Dot(toLight, toLight));
    v.luminance = Luminance(l.radiance) * WidenedRadiance(l.radius, distance * minRadiusPerMetre);
    const Hit blocker = CastOpaque(w, eye, Mul(toLight, 1.0f / distance));
    v.visible = blocker.t >= distance - l.radius;
    v.inFocus = v.visible && std::fabs(v.viewDepth - out.subjectDepth) <= kFocusTolerance;
  }
  return true;
}

}  // namespace host
