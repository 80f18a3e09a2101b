// The host's command line.
#pragma once

#include <cstdint>
#include <string>

namespace host {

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
  int32_t loseDeviceAt = -1;  // -1: never
};

// Fills `options` from argv; false with `error` set for anything it cannot take (the options keep
// what they held before the bad argument).
bool ParseHostOptions(int argc, const char* const* argv, HostOptions& options, std::string& error);

}  // namespace host
