// The host's procedural HDR scene: an analytic ray cast per pixel, on the CPU, of a sky, a checkered
// ground, boxes and spheres at about 2, 5, 12 and 40 m and four small emissive lights, seen through
// the host camera. Every frame is a function of (frame index, frame count, size) only.
//
// Colour is linear RGB in the units the post-effect kit decodes "Main Scene" to (see
// kSceneEncoding below): 1.0 is the top of the encoded form's range, mid-grey is kMidGrey. Each
// pixel is the mean, in linear light, of several rays through it (kAdaptiveSamples).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "scene/HostCamera.h"
#include "texutil/HdrEncoding.h"

namespace host {

// "Main Scene" is an 8-bit canvas, and the bridge's initialisation flags pick the encoded scene
// form 0x2 (the lowest encoding bit of its flags; no scaled or sRGB encoding). Every frame the
// bridge sets the exposure mode with filter pair 0x30003 and the state's exposure-mode value (the
// host sets kSceneExposureModeValue); with the keep-exposure byte of the host's state set, nothing
// overrides that pair. (Without it the default exposure parameters would reset the pair to -1,
// which form 0x2 resolves to the logarithmic family, and the scene would have to be encoded
// otherwise.) The kit then holds the encoded scene's HDR range 1.0 and scale 1/512 (the value r
// becomes scale 1/r), and the pair's family 3 is the extended-Reinhard curve per channel: it maps
// an encoded value back to scene light with exactly the REINHARDRGB decoder for that range and
// scale. The scene is encoded with the same curve and factors, so the kit reads back the light the
// scene holds.
inline constexpr texutil::HdrEncoding kSceneEncoding = texutil::HdrEncoding::kREINHARDRGB;
inline constexpr float kSceneHdrRange = 1.0f;
inline constexpr float kSceneExposureModeValue = 512.0f;
inline constexpr float kSceneHdrScale = 1.0f / kSceneExposureModeValue;
// The top of the encoded range (1.0) is 512 times the curve's knee (the scale). Mid-grey sits at
// 1/1000 of the top, so that a lamp's core, a thousand times mid-grey as a real lamp's is against
// an evening scene, reaches the top, while mid-grey still gets code 86 of the 8-bit form and a
// tenth of it code 12 (with the former knee at 1/32 of the top, mid-grey at 1/1000 would get
// code 8 and the shadows would band).
inline constexpr float kMidGrey = 0.001f;
// The LOGRGB exponent plays no part in the Reinhard curve; any positive value gives its factors.
texutil::HdrFactors SceneHdrFactors();

// A light counts as in focus when its view depth is within this distance of the subject's.
inline constexpr float kFocusTolerance = 0.5f;
inline constexpr int32_t kLightCount = 4;
inline constexpr int32_t kMaxSize = 8192;
// Rays a pixel averages. The host's: four on a rotated grid, and where those four disagree (an edge,
// or the ground's checker cells shrinking below a pixel towards the horizon) the other twelve
// points of the 4 x 4 grid they belong to; so the far ground and the pillar's edges do not sparkle
// from frame to frame, at about the cost of four rays a pixel. SceneRenderer also takes 1 (the
// centre ray), 4 (the rotated grid alone) and square counts (an n x n grid), for comparisons.
inline constexpr int32_t kAdaptiveSamples = 0;

// Half-open pixel rectangle [x0, x1) x [y0, y1); empty when nothing of the object is seen.
struct PixelRect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
};

struct LightView {
  // Pixel coordinates from the image's top-left corner; pixel (i, j) has its centre at (i + 0.5, j + 0.5).
  float x = 0.0f, y = 0.0f;
  float radiusPixels = 0.0f;  // radius of the disc the frame draws, pixels (about)
  float viewDepth = 0.0f;  // view-space z, metres
  float luminance = 0.0f;  // the light's luminance as drawn, scene units (lower than its own where
                           // the image is too small to show its disc: see the light's footprint)
  bool visible = false;    // in front of the camera, inside the image and not hidden by anything
  bool inFocus = false;    // visible and within kFocusTolerance of the subject's depth
};

struct SceneFrame {
  int32_t width = 0, height = 0;
  CameraState camera{};
  std::vector<float> colour;          // linear RGB, 3 floats a pixel, rows top to bottom
  std::vector<uint8_t> mainScene;     // R8G8B8A8_UNORM, colour in kSceneEncoding, alpha 255
  std::vector<float> depth;           // R32_FLOAT: projected depth z/w, 0 at near, 1 at far and sky,
                                      // of what the pixel's centre ray sees, or along an edge of the
                                      // nearer object another sample meets (one value a pixel)
  float meanLuminance = 0.0f;         // of `colour`, before encoding
  float maxLuminance = 0.0f;
  std::array<LightView, kLightCount> lights{};
  PixelRect subject;                  // the in-focus subject, about 5 m out
  float subjectDepth = 0.0f;          // view depth of the subject's face towards the start, metres:
                                      // where the host focuses (5.0 at the start)
  PixelRect farObject;                // the object at 40 m
  float farDepth = 0.0f;              // view depth of the far object's face towards the start, metres
  float centreDepth = 0.0f;           // view depth of what the picture's very centre shows (the far
                                      // clip for the sky): where a centred auto focus looks
};

class SceneRenderer {
 public:
  // `threads` for the per-pixel work (the calling thread included); kept for the renderer's life.
  // `samplesPerPixel`: kAdaptiveSamples (the host's), 1 (the centre ray), 4 (the rotated grid) or a
  // square n x n up to 1024 (a regular grid); any other count is taken as kAdaptiveSamples.
  explicit SceneRenderer(uint32_t threads, int32_t samplesPerPixel = kAdaptiveSamples);
  ~SceneRenderer();
  SceneRenderer(const SceneRenderer&) = delete;
  SceneRenderer& operator=(const SceneRenderer&) = delete;

  uint32_t ThreadCount() const;
  // The count the renderer took (kAdaptiveSamples for the host's).
  int32_t SamplesPerPixel() const;
  // Draws `frame` of a run of `frameCount` frames at width x height, seen with the vertical field
  // of view `fovY` (radians), into `out`. False, and `out` untouched, for a frame outside
  // [0, frameCount), a size outside 1..kMaxSize or a field of view CameraAt refuses.
  bool Render(int32_t frame, int32_t frameCount, int32_t width, int32_t height, SceneFrame& out,
              float fovY = kCameraFovY);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Encodes one linear colour into the four bytes of "Main Scene".
void EncodeSceneTexel(const float rgb[3], uint8_t rgba[4]);

}  // namespace host
