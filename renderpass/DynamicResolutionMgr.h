// Dynamic resolution: turns the measured frame time, plus the load that the host announces for
// the coming frame, into a resolution level and the rendering resolution of that level. The host
// calls Update once per frame and reads the level and the resolution back.
//
// The module renders one screen: the members that take a screen index act for screen 0 only; for
// any other screen the getters answer 0 and the setters do nothing.
#pragma once

#include <cstdint>

#include "renderpass/framework/Export.h"

namespace Qo::Game::Common {

class QO_RENDERPASS_API DynamicResolutionMgr {
 public:
  struct Parameters {
    uint32_t levelNum = 40;  // at least 1
    uint32_t widthStep = 16;
    uint32_t heightStep = 9;
    uint32_t baseWidth = 1920;  // the resolution of level 0
    uint32_t baseHeight = 1080;
    uint32_t minWidth = 16;
    uint32_t minHeight = 9;
    float targetFrameRate = 60.0f;
    float upperLoadRatio = 0.015f;  // seconds at 60 frames per second above which the level rises
    float lowerLoadRatio = 0.011f;  // seconds at 60 frames per second below which it falls
    float maxLevelStep = 5.0f;      // largest rise in one update
    float levelStepDown = 0.33f;    // fall per update
    float loadUnitSeconds = 1.0f / 6000.0f;
  };
  static_assert(sizeof(Parameters) == 13 * 4, "the parameters are 13 words");

  DynamicResolutionMgr() = default;

  void GetParameters(Parameters& parameters) const { parameters = params; }
  // Sanitises and takes new parameters and restarts at level 0; identical parameters change
  // nothing, so that a host may set them every frame.
  void SetParameters(const Parameters& parameters);

  // Adds load units to the next Update's frame time. Any thread may call it.
  void AppendNextLoad(unsigned int load, unsigned int screen);
  void Update(unsigned int screen);

  unsigned int GetCurrentLevel(unsigned int screen) const;
  unsigned int GetPreviousLevel(unsigned int screen) const;
  // 0 x 0 until the first Update.
  void GetCurrentResolution(unsigned int& width, unsigned int& height, unsigned int screen) const;
  unsigned int GetLevelNum() const { return params.levelNum; }
  void SetUpdateEnable(int enable, unsigned int screen);

  // The resolution of a level (clamped to the last one) with every size divided by `divisor`;
  // writes nothing for a divisor of 0.
  void GetLeveledResolution(unsigned int& width, unsigned int& height, unsigned int level, unsigned int divisor) const;

 protected:
  int isUpdateEnable(unsigned int screen) const;
  // Pixel count of level b over that of level a; 1 when a is the last level.
  float calcLoadScale(unsigned int levelA, unsigned int levelB) const;
  // How many levels the frame must go down for a cost proportional to pixels to fall from
  // `frameTime` to `threshold`, at most maxLevelStep.
  float calcNextLevelDiff(float frameTime, float threshold, unsigned int level) const;

 private:
  struct ScreenState {
    float levelValue = 0.0f;
    uint32_t currentLevel = 0;
    uint32_t previousLevel = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t appendedLoad = 0;  // touched only through atomic operations
    int32_t updateEnable = 1;
  };

  Parameters params;
  ScreenState screens[1];
};

}  // namespace Qo::Game::Common
