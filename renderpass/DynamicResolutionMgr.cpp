/*
 * Keeps a fractional level that jumps up on slow frames and creeps down on quick ones; its whole
 * part selects the rendering size. Update drives this: it drains the announced load, compares the
 * frame time with two thresholds, and gets the size of a rise from calcNextLevelDiff, which
 * estimates cost from the pixel counts of neighbouring levels. The getters return what the last
 * Update stored. Only the appended load is accessed atomically, so the other calls must not
 * overlap an Update on another thread.
 */
#include "renderpass/DynamicResolutionMgr.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "qocore/Engine.h"

namespace Qo::Game::Common {

namespace {

constexpr float kSmallestRatio = 1e-7f;

}  // namespace

void DynamicResolutionMgr::SetParameters(const Parameters& parameters) {
  if (std::memcmp(&parameters, &params, sizeof(Parameters)) == 0) return;
  params = parameters;
  // At least one level, because levelNum - 1 is used as the last level and would wrap at 0.
  params.levelNum = std::max<uint32_t>(params.levelNum, 1);
  params.maxLevelStep = std::max(params.maxLevelStep, 0.0f);
  params.levelStepDown = std::max(params.levelStepDown, 0.0f);
  // Keeps the falling threshold from passing the rising one. Between the two the level rests.
  params.upperLoadRatio = std::max(params.lowerLoadRatio, params.upperLoadRatio);
  screens[0].levelValue = 0.0f;
  screens[0].currentLevel = 0;
}

void DynamicResolutionMgr::AppendNextLoad(unsigned int load, unsigned int screen) {
  if (screen != 0) return;
  std::atomic_ref<uint32_t>(screens[0].appendedLoad).fetch_add(load);
}

void DynamicResolutionMgr::Update(unsigned int screen) {
  if (screen != 0) return;
  ScreenState& state = screens[0];
  if (state.updateEnable == 0) return;

  float frameTime = Qo::GE::Engine::GetInstance()->GetFrameTime();
  // Reading and clearing are one atomic step, so load appended during an Update is counted in the
  // next one and not lost.
  const uint32_t load = std::atomic_ref<uint32_t>(state.appendedLoad).exchange(0);
  frameTime += static_cast<float>(load) * params.loadUnitSeconds;

  // The ratios are given for 60 frames per second. At a target of 30, base is 2 and the default
  // thresholds become 0.030 and 0.022 seconds.
  const float base = 60.0f / params.targetFrameRate;
  const float up = base * params.upperLoadRatio;
  const float down = base * params.lowerLoadRatio;
  if (frameTime > up) {
    state.levelValue += calcNextLevelDiff(frameTime, up, state.currentLevel);
  } else if (frameTime < down) {
    state.levelValue -= params.levelStepDown;
  }

  const float lastLevel = static_cast<float>(params.levelNum - 1);
  // Written as a negation so that a NaN also lands on level 0.
  if (!(state.levelValue >= 0.0f)) {
    state.levelValue = 0.0f;
  } else {
    state.levelValue = std::min(lastLevel, state.levelValue);
  }

  state.previousLevel = state.currentLevel;
  // Truncation makes falling gradual: with the default step, 3.0 goes to 2.67 and level 2, then
  // 2.34 and 2.01 stay there before 1.68 gives level 1.
  state.currentLevel = static_cast<uint32_t>(state.levelValue);
  GetLeveledResolution(state.width, state.height, state.currentLevel, 1);
}

unsigned int DynamicResolutionMgr::GetCurrentLevel(unsigned int screen) const {
  return screen == 0 ? screens[0].currentLevel : 0;
}

unsigned int DynamicResolutionMgr::GetPreviousLevel(unsigned int screen) const {
  return screen == 0 ? screens[0].previousLevel : 0;
}

void DynamicResolutionMgr::GetCurrentResolution(unsigned int& width, unsigned int& height, unsigned int screen) const {
  width = screen == 0 ? screens[0].width : 0;
  height = screen == 0 ? screens[0].height : 0;
}

void DynamicResolutionMgr::SetUpdateEnable(int enable, unsigned int screen) {
  if (screen == 0) screens[0].updateEnable = enable;
}

int DynamicResolutionMgr::isUpdateEnable(unsigned int screen) const {
  return screen == 0 ? screens[0].updateEnable : 0;
}

void DynamicResolutionMgr::GetLeveledResolution(unsigned int& width, unsigned int& height, unsigned int level,
                                                unsigned int divisor) const {
  if (divisor == 0) return;
  const uint64_t clamped = std::min(level, params.levelNum - 1);

  const uint32_t w0 = std::max(params.baseWidth / divisor, 1u);
  const uint32_t h0 = std::max(params.baseHeight / divisor, 1u);
  // The minimum is not divided, but it is capped at the divided base so that w0 - wMin cannot
  // wrap.
  const uint32_t wMin = std::min(params.minWidth, w0);
  const uint32_t hMin = std::min(params.minHeight, h0);
  // In 64 bits, so that a large level count cannot wrap the product and pass the test.
  const uint64_t wDrop = clamped * std::max(params.widthStep / divisor, 1u);
  const uint64_t hDrop = clamped * std::max(params.heightStep / divisor, 1u);

  // With the defaults, level 1 is 1904 x 1071, and rounding up to even below makes it 1904 x 1072.
  uint32_t w = w0 - wMin >= wDrop ? static_cast<uint32_t>(w0 - wDrop) : wMin;
  uint32_t h = h0 - hMin >= hDrop ? static_cast<uint32_t>(h0 - hDrop) : hMin;
  width = w + (w & 1u);
  height = h + (h & 1u);
}

float DynamicResolutionMgr::calcLoadScale(unsigned int levelA, unsigned int levelB) const {
  if (levelA == params.levelNum - 1) return 1.0f;
  unsigned int wa = 0, ha = 0, wb = 0, hb = 0;
  GetLeveledResolution(wa, ha, levelA, 1);
  GetLeveledResolution(wb, hb, levelB, 1);
  const float pixelsA = static_cast<float>(static_cast<uint64_t>(wa) * ha);
  const float pixelsB = static_cast<float>(static_cast<uint64_t>(wb) * hb);
  return pixelsB / std::max(pixelsA, 1.0f);
}

// Solves scale^n = threshold / frameTime for n. From level 0 with the defaults, 0.016 s against
// 0.015 s gives about 4.1 levels; 0.020 s gives about 18, cut to maxLevelStep.
float DynamicResolutionMgr::calcNextLevelDiff(float frameTime, float threshold, unsigned int level) const {
  if (level == params.levelNum - 1 || !(frameTime - threshold > 0.0f)) return 0.0f;
  float ratio = threshold / std::max(frameTime, kSmallestRatio);
  if (!(ratio > kSmallestRatio)) ratio = kSmallestRatio;
  const float levels = std::log(ratio) / std::log(calcLoadScale(level, level + 1));
  // If the next level is no smaller, the divisor log(1) is 0 and the quotient negative infinity;
  // this test turns that, and a NaN, into no rise.
  return levels >= 0.0f ? std::min(params.maxLevelStep, levels) : 0.0f;
}

}  // namespace Qo::Game::Common
