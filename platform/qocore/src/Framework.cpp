/*
 * Keeps the process-wide framework object with its display measurements and a table of integer
 * settings. Readers get defaults or null for bad input, while setters check all their arguments
 * first and return false without changing anything if one is out of range.
 */
#include "qocore/Framework.h"

namespace Qo::Afx {

// A null key and an absent key both give defaultValue, so a caller cannot tell a missing entry
// from one that stores that same value.
int Profile::GetInt(const char* key, int defaultValue) const {
  if (key == nullptr) return defaultValue;
  auto found = values_.find(std::string_view(key));
  return found == values_.end() ? defaultValue : found->second;
}

bool Profile::SetInt(const char* key, int value) {
  if (key == nullptr) return false;
  values_[key] = value;
  return true;
}

// True only when an entry was really erased; removing the same key twice gives true, then false.
bool Profile::Remove(const char* key) {
  if (key == nullptr) return false;
  auto found = values_.find(std::string_view(key));
  if (found == values_.end()) return false;
  values_.erase(found);
  return true;
}

// Never destroyed: modules may ask for it while they are being unloaded.
IFramework* IFramework::GetInstance() {
  static IFramework* instance = new IFramework();
  return instance;
}

// A 1280 x 720 window on a 1280 x 720 screen, and a four-worker job system.
IFramework::IFramework() {
  display_.viewportWidth = 1280;
  display_.viewportHeight = 720;
  display_.clientWidth = 1280;
  display_.clientHeight = 720;
  display_.displayWidth = 1280;
  display_.displayHeight = 720;
  profile_.SetInt("System/Job/ConcurrencyLevel", 4);
}

// Uses the screen size, not the client or viewport size: 1280 / 720 gives about 1.78. A zero
// height gives 0 instead of a division by zero.
float IFramework::GetAspectRatio() const {
  if (display_.displayHeight == 0) return 0.0f;
  return static_cast<float>(display_.displayWidth) / static_cast<float>(display_.displayHeight);
}

// Each valid index yields the same display_ object. The pointer refers to the live member, so
// later size changes show through it.
const DisplayInfo* IFramework::GetDisplayInfo(unsigned int index) const {
  return index < kDisplayCount ? &display_ : nullptr;
}

bool IFramework::SetClientSize(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return false;
  display_.clientWidth = width;
  display_.clientHeight = height;
  return true;
}

bool IFramework::SetScreenSize(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return false;
  display_.displayWidth = width;
  display_.displayHeight = height;
  return true;
}

bool IFramework::SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  // The origin may be 0 but the extent may not. The rectangle is not compared with the client or
  // screen size.
  if (x < 0 || y < 0 || width <= 0 || height <= 0) return false;
  display_.viewportX = x;
  display_.viewportY = y;
  display_.viewportWidth = width;
  display_.viewportHeight = height;
  return true;
}

}  // namespace Qo::Afx
