// The host's command line.
#pragma once

#include <cstdint>
#include <string>

namespace host {

inline constexpr float kMinFNumber = 0.5f;
inline constexpr float kMaxFNumber = 64.0f;
inline constexpr int32_t kMinFrameRate = 1;
inline constexpr int32_t kMaxFrameRate = 240;

struct HostOptions {
  int32_t frames = 120;
  int32_t width = 1280;
  int32_t height = 720;
  std::string out = "demo-out";
  uint32_t threads = 0;  // device threads; 0: the processor count
  bool pfxResult = false;
  bool dof = true;
  bool glare = true;
  bool motionBlur = true;
  bool autoExposure = true;
  // The lens: vertical field of view in degrees (the scene is framed for 30, about 45 mm) and
  // f-number. At f/1.2 the thin-lens blur circle of the far object (40 m, focus on the 5 m subject)
  // is about 9 pixels across at 720 lines, that of the light 30 m behind the subject about 8.
  float fovDegrees = 30.0f;
  float fNumber = 1.2f;
  // Off: the focus is the subject's distance, set by hand every frame. On: the kit's auto focus
  // chooses it from the depth at the centre of the picture.
  bool autoFocus = false;
  // Frames per second of game time: every frame advances the game, the kit's adaptations and its
  // measurement schedule by 1 / frameRate seconds, whatever the frame cost to draw.
  int32_t frameRate = 60;
  int32_t loseDeviceAt = -1;  // -1: never
  // The stand-ins' debug checks (also on with RP_DEBUG_CHECKS=1 in the environment): each report
  // goes to stderr after its frame, and the run fails if there was any.
  bool debugChecks = false;
  bool help = false;          // --help: print the usage and run nothing
};

// The usage text: every option with its default.
std::string HostUsage();

// Fills `options` from argv; false with `error` set for anything it cannot take (the options keep
// what they held before the bad argument).
bool ParseHostOptions(int argc, const char* const* argv, HostOptions& options, std::string& error);

}  // namespace host
