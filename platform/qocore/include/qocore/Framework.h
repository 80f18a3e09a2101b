// The application framework: window and display sizes, the profile and the frame timer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "qocore/Export.h"
#include "qocore/Sync.h"

namespace Qo::Afx {

// What the framework knows of one display, as 16 words.
struct DisplayInfo {
  int32_t mode;          // word 0: presentation mode of the screen
  uint32_t reserved[7];  // words 1-7
  int32_t viewportX;     // words 8-11: viewport rectangle inside the client area
  int32_t viewportY;
  int32_t viewportWidth;
  int32_t viewportHeight;
  uint32_t clientWidth;  // words 12, 13
  uint32_t clientHeight;
  uint32_t displayWidth;  // words 14, 15: the screen itself
  uint32_t displayHeight;
};
static_assert(sizeof(DisplayInfo) == 64, "the display record is 16 words");

// Integer settings by key ("System/Job/ConcurrencyLevel", ...).
class QOCORE_API Profile {
 public:
  // The value of `key`, or `defaultValue` when the key is unknown or null.
  int GetInt(const char* key, int defaultValue = 0) const;
  // Refused (false) for a null key.
  bool SetInt(const char* key, int value);
  bool Remove(const char* key);

 private:
  std::map<std::string, int, std::less<>> values_;
};

class QOCORE_API IFramework {
 public:
  static IFramework* GetInstance();

  uint32_t GetClientWidth() const { return display_.clientWidth; }
  uint32_t GetClientHeight() const { return display_.clientHeight; }
  int32_t GetViewportX() const { return display_.viewportX; }
  int32_t GetViewportY() const { return display_.viewportY; }
  int32_t GetViewportWidth() const { return display_.viewportWidth; }
  int32_t GetViewportHeight() const { return display_.viewportHeight; }
  uint32_t GetScreenWidth() const { return display_.displayWidth; }
  uint32_t GetScreenHeight() const { return display_.displayHeight; }
  // Width over height of the screen; 0 when the screen has no height.
  float GetAspectRatio() const;

  // The record of display `index`; null for a display the framework does not have.
  const DisplayInfo* GetDisplayInfo(unsigned int index) const;
  static constexpr unsigned int kDisplayCount = 1;

  Profile& GetProfile() { return profile_; }
  const Profile& GetProfile() const { return profile_; }

  // The timer of the frame loop; its elapsed time is also the engine's frame time.
  Timer* GetFrameTimer() { return &frameTimer_; }

  // Stand-in controls (the host and tests play the window system's part). Each refuses (false)
  // an empty size or a viewport with a negative corner, and then changes nothing.
  bool SetClientSize(uint32_t width, uint32_t height);
  bool SetScreenSize(uint32_t width, uint32_t height);
  bool SetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
  void SetDisplayMode(int32_t mode) { display_.mode = mode; }

 private:
  IFramework();
  DisplayInfo display_{};
  Profile profile_;
  Timer frameTimer_;
};

}  // namespace Qo::Afx
