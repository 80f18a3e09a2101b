// The post-effect bridge's configuration. The frame fills it and the bridge copies it into the
// state command of every frame, so its byte layout is a format: 192 bytes, offsets as asserted
// below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Qo::Eva {
class EmCamera;
}

namespace Qo::PostFx {

using PostFxCameraGetter = const Qo::Eva::EmCamera* (*)();

// Canvas ids are canvas-portfolio handles, -1 for none.
struct alignas(16) PostFxInitConfig {
  static constexpr uint32_t BUFFER_INDEX_NUM = 8;

  int32_t effectSourceCanvas = -1;
  int32_t depthFactorSourceCanvas = -1;
  int32_t velocitySourceCanvas = -1;
  int32_t glareModulatorSourceCanvas = -1;
  int32_t preDistortionDepthCanvas = -1;
  int32_t screenNum = 1;  // 1 to 7; also the kit's number of effect views
  int32_t resultToTempBuffer = 0;
  int32_t resultBufferCanvas = -1;
  int32_t resultTextureCanvas = -1;
  int32_t outputToSystemBuffer = 1;
  int32_t outputToSystemBufferSingleScreen = 1;
  int32_t colorBufferCanvases[BUFFER_INDEX_NUM] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int32_t textureCanvases[BUFFER_INDEX_NUM] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int32_t depthBufferCanvases[BUFFER_INDEX_NUM] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int32_t distortionEnable = 0;
  int32_t hudCharaEdgeLineBufferCanvas = -1;
  int32_t hudCharaEdgeLineTextureCanvas = -1;
  PostFxCameraGetter cameraGetter = nullptr;
  PostFxCameraGetter prevCameraGetter = nullptr;
  float frameRate = 60.0f;
  float brightnessAtWeight0 = 0.0f;
  float brightnessAtWeight1 = 1.0f;
  float contrastAtWeight0 = 0.0f;
  float contrastAtWeight1 = 1.0f;
  float defaultScreenWeight = 1.0f;
};
static_assert(sizeof(PostFxInitConfig) == 192, "the configuration is 48 words");
static_assert(offsetof(PostFxInitConfig, colorBufferCanvases) == 44);
static_assert(offsetof(PostFxInitConfig, distortionEnable) == 140);
static_assert(offsetof(PostFxInitConfig, cameraGetter) == 152);
static_assert(offsetof(PostFxInitConfig, frameRate) == 168);
static_assert(offsetof(PostFxInitConfig, defaultScreenWeight) == 188);

}  // namespace Qo::PostFx
