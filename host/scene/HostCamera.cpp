/*
 * Computes the camera for one frame of a run as a pure function of the frame index, the run
 * length, the picture size and the field of view. CameraAt checks its arguments, takes a position
 * and yaw from PoseAt, and turns them into view and projection matrices. Nothing is kept between
 * calls, so frames can be asked for in any order.
 */
#include "scene/HostCamera.h"

#include <algorithm>
#include <cmath>

namespace host {

namespace {

constexpr float kEyeHeight = 1.6f;
constexpr float kPitch = -4.0f * 3.14159265f / 180.0f;
// Small drifts before and after the turn keep the camera moving (motion blur has something to
// show) without carrying the in-focus subject out of its 5 m focus.
constexpr float kYawDrift = -3.0f * 3.14159265f / 180.0f;
constexpr Vec3 kDolly{0.25f, 0.0f, 0.3f};

Vec3 Sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Scale(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 Normalise(Vec3 a) { return Scale(a, 1.0f / std::sqrt(Dot(a, a))); }

float SmoothStep(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

struct Pose {
  Vec3 position;
  float yaw;
};

Pose PoseAt(int32_t frame, int32_t frameCount) {
  // Progress of the moving part of the run: 0 up to the last still frame, 1 at the last frame.
  const int32_t moving = frameCount - kStillFrames;
  // In a run of 10 frames, frame 2 gives 0, frame 5 gives 3/7 and frame 9 gives 1. A run of three
  // frames or fewer has no moving part and stays at 0, which also avoids dividing by zero.
  const float u = moving > 0 ? std::clamp(static_cast<float>(frame - (kStillFrames - 1)) / moving, 0.0f, 1.0f) : 0.0f;
  // The divisor is at least 2, since TurnEndFrame adds that much to the start.
  const float turn = SmoothStep((static_cast<float>(frame) - TurnStartFrame(frameCount)) /
                                (TurnEndFrame(frameCount) - TurnStartFrame(frameCount)));
  Pose pose;
  pose.position = {kDolly.x * u, kEyeHeight, kDolly.z * u};
  // Turn and drift add up, so the last frame of a 100-frame run ends at -12 + 27 - 3 = 12 degrees.
  pose.yaw = kYawDim + (kYawBright - kYawDim) * turn + kYawDrift * u;
  return pose;
}

void LookAt(Vec3 eye, Vec3 at, Vec3 up, Mat4& view) {
  const Vec3 z = Normalise(Sub(at, eye));
  // Needs a view direction that is not parallel to up; the fixed pitch of -4 degrees ensures that.
  const Vec3 x = Normalise(Cross(up, z));
  const Vec3 y = Cross(z, x);
  view = {{{x.x, y.x, z.x, 0.0f},
           {x.y, y.y, z.y, 0.0f},
           {x.z, y.z, z.z, 0.0f},
           {-Dot(x, eye), -Dot(y, eye), -Dot(z, eye), 1.0f}}};
}

void Perspective(float fovY, float aspect, float nearClip, float farClip, Mat4& projection) {
  const float h = 1.0f / std::tan(0.5f * fovY);
  const float w = h / aspect;
  const float q = farClip / (farClip - nearClip);
  // Clip w is the view z, so depth is q * (1 - nearClip / z).
  projection = {{{w, 0.0f, 0.0f, 0.0f}, {0.0f, h, 0.0f, 0.0f}, {0.0f, 0.0f, q, 1.0f}, {0.0f, 0.0f, -nearClip * q, 0.0f}}};
}

Vec3 Forward(float yaw) {
  return {std::sin(yaw) * std::cos(kPitch), std::sin(kPitch), std::cos(yaw) * std::cos(kPitch)};
}

Mat4 ViewOf(const Pose& pose) {
  const Vec3 f = Forward(pose.yaw);
  Mat4 view;
  LookAt(pose.position, {pose.position.x + f.x, pose.position.y + f.y, pose.position.z + f.z}, {0.0f, 1.0f, 0.0f},
         view);
  return view;
}

}  // namespace

float TurnStartFrame(int32_t frameCount) {
  return std::max(static_cast<float>(kStillFrames), kTurnStart * static_cast<float>(frameCount));
}

// The end can lie past the last frame: 5 frames give 3 to 5, and frame 4 stops halfway.
float TurnEndFrame(int32_t frameCount) {
  return TurnStartFrame(frameCount) + std::max(2.0f, kTurnLength * static_cast<float>(frameCount));
}

bool CameraAt(int32_t frame, int32_t frameCount, int32_t width, int32_t height, CameraState& out, float fovY) {
  if (frameCount <= 0 || frame < 0 || frame >= frameCount || width <= 0 || height <= 0) return false;
  constexpr float kDeg = 3.14159265f / 180.0f;
  // Written as a negated range test so that a NaN is refused too.
  if (!(fovY >= kMinFovYDegrees * kDeg && fovY <= kMaxFovYDegrees * kDeg)) return false;
  const Pose pose = PoseAt(frame, frameCount);
  const Vec3 f = Forward(pose.yaw);
  CameraState c;
  c.position = pose.position;
  c.interest = {pose.position.x + f.x, pose.position.y + f.y, pose.position.z + f.z};
  c.up = {0.0f, 1.0f, 0.0f};
  c.yaw = pose.yaw;
  c.pitch = kPitch;
  c.nearClip = kCameraNear;
  c.farClip = kCameraFar;
  c.fovY = fovY;
  c.aspect = static_cast<float>(width) / static_cast<float>(height);
  c.view = ViewOf(pose);
  // The previous pose is recomputed, not remembered; across the still frames both views are equal.
  c.previousView = frame > 0 ? ViewOf(PoseAt(frame - 1, frameCount)) : c.view;
  Perspective(c.fovY, c.aspect, c.nearClip, c.farClip, c.projection);
  out = c;
  return true;
}

void TransformPoint(const Vec3& p, const Mat4& m, float clip[4]) {
  for (int c = 0; c < 4; ++c) clip[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + m.m[3][c];
}

}  // namespace host
