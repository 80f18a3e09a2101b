// The host's camera and its fixed path through the scene. Left-handed view space (the camera looks
// along +z), points as row vectors (p x M), depth 0 at the near and 1 at the far plane: the same
// conventions and the same arithmetic as the engine's look-at and perspective builders, so that an
// engine camera given `position`, `interest` and `up` builds the very matrices held here.
#pragma once

#include <cstdint>

namespace host {

struct Vec3 {
  float x, y, z;
};

struct Mat4 {
  float m[4][4];
};

inline constexpr float kCameraNear = 0.1f;
inline constexpr float kCameraFar = 500.0f;
// The scene is framed for this vertical field of view (about 45 mm on the 24 mm sensor height the
// bridge gives the kit, long enough for a shallow depth of field): the subject and the far object
// stay in view all along the path, the lights beside the subject before the turn.
inline constexpr float kCameraFovY = 30.0f * 3.14159265f / 180.0f;
// The fields of view the host takes (vertical, degrees).
inline constexpr float kMinFovYDegrees = 5.0f;
inline constexpr float kMaxFovYDegrees = 120.0f;

// The frames before this index show the very same picture: the effects that compare a frame with
// the previous one start from rest.
inline constexpr int32_t kStillFrames = 3;
// The turn from the dim side of the scene to the bright one starts at this fraction of the run
// (never before the still frames end) and lasts this fraction of it (at least two frames, so that a
// short run still has frames in the middle of the turn).
inline constexpr float kTurnStart = 0.4f;
inline constexpr float kTurnLength = 0.15f;
// Yaw about +y, 0 along +z, positive towards +x (to the right). The dim side lies left, the bright
// side right. The dim yaw looks straight at the subject, so that it stands at the picture's centre
// (where a centred auto focus measures) until the turn; the drift keeps it there.
inline constexpr float kYawDim = -12.0f * 3.14159265f / 180.0f;
inline constexpr float kYawBright = 15.0f * 3.14159265f / 180.0f;

struct CameraState {
  Vec3 position;
  Vec3 interest;  // one metre ahead of the position
  Vec3 up;
  float yaw;    // radians
  float pitch;  // radians, negative looking down
  float nearClip, farClip, fovY, aspect;
  Mat4 view;
  Mat4 previousView;  // the previous frame's view; frame 0 has its own
  Mat4 projection;
};

// First and last frame of the turn (fractional frame indices).
float TurnStartFrame(int32_t frameCount);
float TurnEndFrame(int32_t frameCount);

// The camera of `frame` in a run of `frameCount` frames drawn at width x height with the vertical
// field of view `fovY` (radians). False, and `out` untouched, for a frame outside [0, frameCount),
// a size that is not positive or a field of view outside kMinFovYDegrees..kMaxFovYDegrees.
bool CameraAt(int32_t frame, int32_t frameCount, int32_t width, int32_t height, CameraState& out,
              float fovY = kCameraFovY);

// p x M for the point (p, 1); returns the four clip coordinates.
void TransformPoint(const Vec3& p, const Mat4& m, float clip[4]);

}  // namespace host
