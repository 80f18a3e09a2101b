// rp_host: plays the game's part around the render-pass module. It starts the engine stand-in and
// the software device, obtains the render pass through the module's exported entry point, hands
// the module a procedural HDR scene every frame and writes the frames it gets back as PNG files.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "HostOptions.h"
#include "PngWriter.h"
#include "SwProgramContainer.h"
#include "d3d11sw.h"
#include "d3d11swdebug.h"
#include "ppfxContext.h"
#include "ppfxEntry.h"
#include "postfx/PostFxInterface.h"
#include "qocore/Camera.h"
#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"
#include "qocore/GeDevice.h"
#include "qocore/Heap.h"
#include "qocore/ShaderContext.h"
#include "qocore/Sync.h"
#include "qocore/testing/DebugChecks.h"
#include "qocore/testing/StandIn.h"
#include "qoprograms/EnginePrograms.h"
#include "renderpass/framework/CanvasHelper.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/GameRenderPass.h"
#include "renderpass/framework/GameRenderPassStateMgr.h"
#include "renderpass/framework/RenderPassFramework.h"
#include "scene/HostScene.h"
#include "scene/Scene.h"
#include "texutil/TexUtilPrograms.h"
#include "win32_testing.h"

namespace {

using Qo::Game::Common::GameRenderPass;
using Qo::PostFx::PostFxInterface;
using Qo::PostFx::PostFxState_Pelta;
using Clock = std::chrono::steady_clock;

// Colour ids of the frame's canvas table.
constexpr unsigned kMainSceneId = 0;
constexpr unsigned kVelocityMapId = 4;
constexpr unsigned kDepthMapPostFxId = 5;
constexpr unsigned kMainDepthId = 0;  // depth table
// The scene's upload runs after every scene pass and before "Render PostEffect" (55).
constexpr int32_t kUploadSubScene = 54;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The upload's work arrays, kept from frame to frame: at full-HD sizes each holds megabytes, and
// new ones every frame would have their pages faulted in again each time.
struct UploadScratch {
  std::vector<float> factor;
  std::vector<uint32_t> packed;
  std::vector<uint8_t> still;
};

// What the upload command needs at playback: the frame's pixels, the canvases' textures and the
// work arrays. The host keeps it alive until the frame has been played.
struct UploadPayload {
  const host::SceneFrame* frame;
  uint32_t mainScene, depthMap, mainDepth, velocityMap;
  UploadScratch* scratch;
};

bool g_uploadFailed = false;

ID3D11Texture2D* CanvasTexture(uint32_t handle) {
  Qo::Eva::EmCanvas* canvas = Qo::Eva::EmCanvasPortfolio::GetInstance()->GetCanvas(handle);
  return canvas != nullptr ? canvas->GetTexture() : nullptr;
}

// Writes one texture whole from tightly packed rows, after checking it has the frame's size and
// the format the rows are in.
bool Upload(ID3D11DeviceContext* context, ID3D11Texture2D* texture, const host::SceneFrame& frame, DXGI_FORMAT format,
            const void* rows, UINT texelBytes) {
  if (texture == nullptr) return false;
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  if (desc.Width != static_cast<UINT>(frame.width) || desc.Height != static_cast<UINT>(frame.height) ||
      desc.Format != format) {
    return false;
  }
  context->UpdateSubresource(texture, 0, nullptr, rows, static_cast<UINT>(frame.width) * texelBytes, 0);
  return true;
}

// "Depth Map PostFx" is the kit's depth-factor source, and the bridge hands it over as holding the
// depth factor itself: A (1 - k / z) + B for view distance z, with the kit's conversion (A, B) and
// reference distance k, which follow the focus. The game's depth-map pass makes it from "Main Depth"
// with the bridge's depth-factor constant; the host does the same on the CPU when the upload is
// played, so it uses the conversion the kit holds at that moment (the previous frame's; the same
// while the focus stays). Device depth written there as it is would read as a nearly equal, large
// factor everywhere past a few metres: the in-focus subject blurred as much as the background.
// Before the kit context is ready there is no conversion yet and no post effect reads the map; it
// then holds 1 - near / z, the factor of a conversion with reference distance `near`.
void DepthFactors(const host::SceneFrame& frame, std::vector<float>& factor) {
  const float nearClip = frame.camera.nearClip, farClip = frame.camera.farClip;
  Qo::PostFx::PostFxDepthFactorShaderConstant constant;
  constant.convertVector[0] = 1.0f;
  constant.referenceDistance = nearClip;
  PostFxInterface* bridge = PostFxInterface::GetInstancePtr();
  if (bridge != nullptr && bridge->IsContextInitialized() != 0 && bridge->GetPltPFXContext() != nullptr) {
    PostFxInterface::calcDepthMapDepthFactorShaderConstant(&constant, bridge->GetPltPFXContext());
  }
  const float a = constant.convertVector[0], b = constant.convertVector[1], k = constant.referenceDistance;
  // Device depth d = q (z - near) / z with q = far / (far - near), so z = q near / (q - d).
  const float q = farClip / (farClip - nearClip);
  factor.resize(frame.depth.size());
  const float* depth = frame.depth.data();
  float* out = factor.data();
  for (size_t i = 0; i < factor.size(); ++i) {
    const float d = std::clamp(depth[i], 0.0f, 1.0f);
    const float z = q * nearClip / (q - d);
    out[i] = a * (1.0f - k / z) + b;
  }
}

// Device depth in [0, 1] as 24-bit unorm, rounded to nearest with halves away from zero. The scaled
// value stays below 2^24, where a float's fraction is exact, so the rounding needs no library call
// and the loop vectorizes.
void PackDepth24(const std::vector<float>& depth, std::vector<uint32_t>& packed) {
  packed.resize(depth.size());
  const float* in = depth.data();
  uint32_t* out = packed.data();
  for (size_t i = 0; i < packed.size(); ++i) {
    // max(0, min(d, 1)) rather than clamp: a NaN depth packs as 0 instead of reaching the
    // float-to-integer conversion, where it would be undefined.
    const float x = std::max(0.0f, std::min(in[i], 1.0f)) * 16777215.0f;
    const auto whole = static_cast<uint32_t>(x);
    out[i] = whole + (x - static_cast<float>(whole) >= 0.5f ? 1u : 0u);
  }
}

uint32_t UploadScene(const uint64_t* command) {
  UploadPayload payload{};
  std::memcpy(&payload, reinterpret_cast<const uint8_t*>(command) + 16, sizeof(payload));
  ID3D11DeviceContext* context = Qo::GE::Engine::GetInstance()->GetNativeDevice().immediateContext;
  if (context == nullptr || payload.frame == nullptr || payload.scratch == nullptr) {
    g_uploadFailed = true;
    return 1;
  }
  const host::SceneFrame& frame = *payload.frame;
  UploadScratch& scratch = *payload.scratch;
  bool ok = Upload(context, CanvasTexture(payload.mainScene), frame, DXGI_FORMAT_R8G8B8A8_UNORM,
                   frame.mainScene.data(), 4);
  DepthFactors(frame, scratch.factor);
  ok = Upload(context, CanvasTexture(payload.depthMap), frame, DXGI_FORMAT_R32_FLOAT, scratch.factor.data(), 4) && ok;
  // Nothing in the host's scene moves but the camera, whose motion the kit derives from the depth:
  // the objects' own velocity is zero everywhere, which the map holds as the middle code of each
  // channel. Left as it is, the map would hand the kit a large velocity at every pixel.
  scratch.still.resize(frame.mainScene.size(), 128);
  ok = Upload(context, CanvasTexture(payload.velocityMap), frame, DXGI_FORMAT_R8G8B8A8_UNORM, scratch.still.data(), 4) &&
       ok;
  // "Main Depth" is a depth-stencil canvas: its texels take the depth as 24-bit unorm with stencil 0.
  ID3D11Texture2D* mainDepth = CanvasTexture(payload.mainDepth);
  if (mainDepth != nullptr) {
    D3D11_TEXTURE2D_DESC desc{};
    mainDepth->GetDesc(&desc);
    if (desc.Format == DXGI_FORMAT_D24_UNORM_S8_UINT || desc.Format == DXGI_FORMAT_R24G8_TYPELESS) {
      PackDepth24(frame.depth, scratch.packed);
      ok = Upload(context, mainDepth, frame, desc.Format, scratch.packed.data(), 4) && ok;
    } else if (desc.Format == DXGI_FORMAT_D32_FLOAT || desc.Format == DXGI_FORMAT_R32_TYPELESS) {
      ok = Upload(context, mainDepth, frame, desc.Format, frame.depth.data(), 4) && ok;
    } else {
      ok = false;
    }
  } else {
    ok = false;
  }
  if (!ok) g_uploadFailed = true;
  return ok ? 0 : 1;
}

// The lens's auto focus, as a camera's: the bridge hands the kit its own slow settings every frame
// (the state carries none), at which the focus stays far away for the first third of a second of a
// still shot at 60 frames a second and is still far off the subject after a second. The host sets
// a camera's speed after the bridge has applied the frame's state and before the kit's frame runs:
// the focus then settles on what the picture's centre shows within about half a second of game
// time at the default frame rate (the kit measures every ninth frame, whatever the rate, so at
// higher rates its first measurement comes later in game time).
struct AutoFocusPayload {
  int32_t stopAtTarget;   // a step that would cross the target ends on it
  float smoothing;        // share of the way to the target closed in a tenth of a second
  float maximumSpeed;     // focal lengths of image-distance change a second
  float intervalSeconds;  // how much measured history the kit eases through
};
constexpr AutoFocusPayload kHostAutoFocus{1, 0.9f, 4.0f, 0.1f};

uint32_t ApplyHostAutoFocus(const uint64_t* command) {
  AutoFocusPayload payload{};
  std::memcpy(&payload, reinterpret_cast<const uint8_t*>(command) + 16, sizeof(payload));
  PostFxInterface* bridge = PostFxInterface::GetInstancePtr();
  PPFX::IPfxContext_Dx11* context =
      bridge != nullptr && bridge->IsContextInitialized() != 0 ? bridge->GetPltPFXContext() : nullptr;
  if (context == nullptr) return 0;
  const bool ok =
      SUCCEEDED(context->SetAutoFocusParameters(0, payload.stopAtTarget, payload.smoothing, payload.maximumSpeed)) &&
      SUCCEEDED(context->SetAutoFocusInterval(0, 0, payload.intervalSeconds));
  return ok ? 0 : 1;
}

// The scatter's sprites. Its point program places every texel of a scatter level as a sprite and
// sends the sprites of texels that do not qualify (too little blur, black, kept by the gather) out
// of the target. The host registers the program through a wrapper that counts the sprite corners
// the program placed inside the clip volume: a sprite with such a corner lands on the target. The
// device may run a vertex again when its cache drops it, so the figure counts placements, at least
// one per drawn sprite; 0 means the scatter drew nothing.
constexpr const char* kScatterPointProgram = "texutil.vs.PointR16G16";
swprog::VertexKernel g_scatterPoint = nullptr;
swprog::VertexBatchKernel g_scatterPoints = nullptr;  // its batch form, when the library has one
swprog::VertexCullBatchKernel g_scatterPointsCulling = nullptr;  // and its culling batch form
std::atomic<uint64_t> g_scatterCorners{0};


// Where the sprites come from: for the first corner of every sprite the program places (one it
// does not send away), the centre of its texel as a fraction of the scatter level, which spans the
// frame (the level's size is the program's C0.xy / 2), and the texel's luminance. The host compares
// these with the lights' projections, so that a frame's sprites can be told apart by the light
// they spread.
constexpr swprog::Constant kScatterPointReads[] = {swprog::Constant::afParam_TexCoordScaler8,
                                                   swprog::Constant::afUV_TexCoordOffsetV16};
constexpr swprog::ProgramDecl kScatterPointDecl{kScatterPointProgram, swprog::Stage::kVertex, {}, kScatterPointReads,
                                                {}, 2, 0};
std::mutex g_scatterSourcesMutex;
std::vector<std::array<float, 4>> g_scatterSources;  // u, v, texel width as a fraction of the level, luminance

void CountScatterVertex(const swprog::Env& env, const swprog::VertexInput& in, const swprog::VertexOutput& out) {
  const auto constants = swprog::ConstantView<kScatterPointDecl>(env.resources);
  // The program's other forms (V4.x set) place a quad over a texel's own footprint: the clearing
  // takes each carried texel out of the gather, the factor form writes a reduced source's blur
  // factors. The same texels again, or none of the sprites', and no sprite.
  if (constants.Get<swprog::Constant::afUV_TexCoordOffsetV16>(4)[0] != 0.0f) return;
  const float* p = out.position;
  if (p[3] > 0.0f && std::fabs(p[0]) <= p[3] && std::fabs(p[1]) <= p[3]) {
    g_scatterCorners.fetch_add(1, std::memory_order_relaxed);
  }
  // The program sends a sprite it does not draw to (2, 2) in every corner.
  const bool sentAway = p[0] == 2.0f && p[1] == 2.0f;
  if ((in.vertexId & 3u) != 0 || sentAway) return;
  const float* c0 = constants.Get<swprog::Constant::afParam_TexCoordScaler8>();
  const float w = 0.5f * c0[0], h = 0.5f * c0[1];
  if (!(w >= 1.0f && h >= 1.0f)) return;
  const float x = std::fabs(in.attributes[0][0]) - 1.0f, y = std::fabs(in.attributes[0][1]) - 1.0f;
  const int32_t tx = static_cast<int32_t>(x), ty = static_cast<int32_t>(y);
  const int32_t xs[swprog::kLanes] = {tx, tx, tx, tx}, ys[swprog::kLanes] = {ty, ty, ty, ty};
  swprog::QuadFloat4 texel{};
  env.resources.Load(0, xs, ys, 0, texel);
  const float luminance = 0.2126f * texel.x[0] + 0.7152f * texel.y[0] + 0.0722f * texel.z[0];
  const std::lock_guard<std::mutex> lock(g_scatterSourcesMutex);
  g_scatterSources.push_back({(x + 0.5f) / w, (y + 0.5f) / h, 1.0f / w, luminance});
}

void CountingScatterPoints(const swprog::Env& env, const swprog::VertexInput* in, swprog::VertexOutput* out,
                           uint32_t count) {
  g_scatterPoints(env, in, out, count);
  for (uint32_t i = 0; i < count; ++i) CountScatterVertex(env, in[i], out[i]);
}

// A culled corner is the program's sent-away vertex, which counts neither as placed nor as a source.
void CountingScatterPointsCulling(const swprog::Env& env, const swprog::VertexInput* in, swprog::VertexOutput* out,
                                  uint8_t* culled, uint32_t count) {
  g_scatterPointsCulling(env, in, out, culled, count);
  for (uint32_t i = 0; i < count; ++i) {
    if (culled[i] == 0) CountScatterVertex(env, in[i], out[i]);
  }
}

// The device takes a batch form only from the program's own kernel, so the library kernel's offer
// inside is refused and this one's, which counts, is the one the draw may use.
void CountingScatterPoint(const swprog::Env& env, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  g_scatterPoint(env, in, out);
  CountScatterVertex(env, in, out);
  if (g_scatterPoints != nullptr) {
    env.resources.OfferVertexBatch(&CountingScatterPoint, &CountingScatterPoints,
                                   g_scatterPointsCulling != nullptr ? &CountingScatterPointsCulling : nullptr);
  }
}

// How many of the frame's sprites spread a light: sprites from texels on the light's disc (its
// projected radius and one texel more) that are brighter than every sprite from farther away
// from every light (four times that reach). The rim of a light's disc borders the background, which
// may be blurred behind a light in focus; the brightness tells the light's own texels from it.
// 0 for a light out of view.
std::array<uint64_t, host::kLightCount> SpritesAtLights(const host::SceneFrame& scene) {
  std::array<uint64_t, host::kLightCount> counts{};
  const std::lock_guard<std::mutex> lock(g_scatterSourcesMutex);
  const float width = static_cast<float>(scene.width), height = static_cast<float>(scene.height);
  // The squared distance from a sprite's texel to light k over the square of its reach.
  auto reached = [&](const std::array<float, 4>& s, const host::LightView& light, float times) {
    const float dx = s[0] * width - light.x, dy = s[1] * height - light.y;
    const float reach = times * (light.radiusPixels + s[2] * width);
    return dx * dx + dy * dy <= reach * reach;
  };
  float brightestAway = 0.0f;
  for (const std::array<float, 4>& s : g_scatterSources) {
    bool near = false;
    for (const host::LightView& light : scene.lights) near = near || (light.visible && reached(s, light, 4.0f));
    if (!near) brightestAway = std::max(brightestAway, s[3]);
  }
  for (size_t k = 0; k < scene.lights.size() && k < counts.size(); ++k) {
    const host::LightView& light = scene.lights[k];
    if (!light.visible) continue;
    for (const std::array<float, 4>& s : g_scatterSources) {
      if (s[3] > brightestAway && reached(s, light, 1.0f)) ++counts[k];
    }
  }
  return counts;
}

bool RegisterHostVertexKernel(const char* name, swprog::VertexKernel kernel) {
  if (name != nullptr && kernel != nullptr && std::strcmp(name, kScatterPointProgram) == 0) {
    g_scatterPoint = kernel;
    g_scatterPoints = nullptr;
    g_scatterPointsCulling = nullptr;
    for (const texutil::Kernel& entry : texutil::Kernels()) {
      if (entry.vertex != kernel) continue;
      g_scatterPoints = entry.vertexBatch;
      g_scatterPointsCulling = entry.vertexCullBatch;
    }
    kernel = &CountingScatterPoint;
  }
  return d3d11sw::RegisterVertexKernel(name, kernel);
}

Qo::Eva::EmCamera* g_camera = nullptr;

void SetCamera(Qo::Eva::EmCamera* camera, const host::CameraState& state) {
  camera->SetPosition({state.position.x, state.position.y, state.position.z, 1.0f});
  camera->SetInterest({state.interest.x, state.interest.y, state.interest.z, 1.0f});
  camera->SetUpVector({state.up.x, state.up.y, state.up.z, 0.0f});
  camera->SetFovY(state.fovY);
  camera->SetAspect(state.aspect);
  camera->SetNearClip(state.nearClip);
  camera->SetFarClip(state.farClip);
  camera->Calculate();
}

// The world position of a pixel seen at view depth `depth` by `camera` (row-vector view matrix).
host::Vec3 Unproject(const host::CameraState& camera, int32_t width, int32_t height, float x, float y, float depth) {
  const float t = std::tan(camera.fovY * 0.5f);
  const float view[3] = {(x / static_cast<float>(width) * 2.0f - 1.0f) * t * camera.aspect * depth,
                         (1.0f - y / static_cast<float>(height) * 2.0f) * t * depth, depth};
  float world[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) world[i] += (view[j] - camera.view.m[3][j]) * camera.view.m[i][j];
  }
  return {world[0], world[1], world[2]};
}

// Glare for the host's scene. The kit measures and thresholds the scene as it holds it, in the
// encoded form (kSceneEncoding: 1.0 at a thousand times mid-grey, 0.84 at ten, 0.96 at the bright
// sky's glow of about 45). The threshold sits above everything but the lamps' cores (0.997 and up),
// so only the lamps feed the glare and the rest of the frame keeps its level within a few per
// cent; with so little above the threshold, the strength is high enough that each visible lamp
// shows a halo a few times its own size. (The state's defaults, strength 3 and threshold 0, send
// the whole frame through the bright pass: a veil over every pixel instead of light around the
// bright points.)
constexpr float kGlareThreshold = 0.97f;
constexpr float kGlareStrength = 3.0f;
// The auto exposure's key: with it the kit's target on the still start lies within about a tenth of
// the exposure it starts from (1), so the exposure holds nearly still while the camera does (with
// the former 0.1 it kept falling on still frames, to half of it within a few seconds), and after
// the turn it comes down toward the brighter side's target.
constexpr float kAutoExposureKey = 0.22f;
// The output's gain. The kit tone-maps the encoded scene as it holds it, x e / (1 + x e) with x in
// [0, 1], so at exposure 1 the top of the range (the lamps) reaches only half of full scale and the
// picture never uses its upper half. The state's colour matrix doubles the result: the lamps' cores
// reach 255 at exposure 1 and above, and the mid-tones land near the middle of the output.
constexpr float kOutputGain = 2.0f;

// The host's post-effect settings of screen 0 on top of what the state holds.
void ApplyHostState(GameRenderPass& frame, const host::HostOptions& options, float focus, bool shaft,
                    const host::Vec3& shaftAt) {
  Qo::PostFx::PostFxPeltaStateMgr* manager = frame.GetPostFxStateMgr();
  if (manager == nullptr) return;
  PostFxState_Pelta state;
  manager->getState(state, 0);
  state.depthOfFieldEnable = options.dof ? 1 : 0;
  state.focusDistance = focus;
  state.apertureFNumber = options.fNumber;
  state.autoFocusEnable = options.autoFocus ? 1 : 0;
  state.glareThreshold = kGlareThreshold;
  state.glareStrength = kGlareStrength;
  state.autoExposureKey = kAutoExposureKey;
  state.motionBlurEnable = options.motionBlur ? 1 : 0;
  state.autoExposureEnable = options.autoExposure ? 1 : 0;
  state.glareEnable = options.glare ? 1 : 0;
  // "Mrt Scene" holds nothing of the host's, so it must not modulate the glare.
  state.glareModulatorEnable = 0;
  // Without this the default exposure parameters go to the kit every frame, overwriting the
  // adapted exposure (no eye adaptation would show) and the exposure mode the scene is encoded for.
  state.keepExposureParameters = 1;
  state.exposureModeValue = host::kSceneExposureModeValue;
  state.colorMatrixEnable = 1;
  for (float& b : state.brightness) b = kOutputGain;
  state.lightShaftEnable = shaft ? 1 : 0;
  state.lightShaftPosition = {shaftAt.x, shaftAt.y, shaftAt.z, 1.0f};
  manager->setState(state, 0);
}

// A digest (64-bit FNV-1a, hex) of the post-effect state record of screen 0 as the game reads it
// back, so that a run can show the state came through a device loss unchanged; "none" without a
// state manager.
std::string ScreenStateDigest(GameRenderPass& frame) {
  Qo::PostFx::PostFxPeltaStateMgr* manager = frame.GetPostFxStateMgr();
  if (manager == nullptr || !manager->hasStates()) return "none";
  PostFxState_Pelta state;
  manager->getState(state, 0);
  uint64_t hash = 0xcbf29ce484222325ull;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&state);
  for (size_t i = 0; i < sizeof(state); ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  char text[20];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

struct OutputStats {
  double mean = 0, p1 = 0, p50 = 0, p99 = 0, saturated = 0;
};

OutputStats Measure(const std::vector<uint8_t>& rgba) {
  OutputStats stats;
  const size_t pixels = rgba.size() / 4;
  if (pixels == 0) return stats;
  std::vector<float> luminance(pixels);
  double sum = 0;
  size_t at255 = 0;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = &rgba[i * 4];
    luminance[i] = (0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]) / 255.0f;
    sum += luminance[i];
    if (p[0] == 255 || p[1] == 255 || p[2] == 255) ++at255;
  }
  std::sort(luminance.begin(), luminance.end());
  auto pct = [&](double q) { return luminance[std::min(pixels - 1, static_cast<size_t>(q * static_cast<double>(pixels - 1) + 0.5))]; };
  stats.mean = sum / static_cast<double>(pixels);
  stats.p1 = pct(0.01);
  stats.p50 = pct(0.50);
  stats.p99 = pct(0.99);
  stats.saturated = static_cast<double>(at255) / static_cast<double>(pixels);
  return stats;
}

// Copies `texture` through a staging texture into tightly packed RGBA rows; false for a texture of
// another size or format, or when the read-back fails.
bool ReadBack(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture, uint32_t width,
              uint32_t height, std::vector<uint8_t>& rgba) {
  if (texture == nullptr) return false;
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  if (desc.Width != width || desc.Height != height || desc.Format != DXGI_FORMAT_R8G8B8A8_UNORM) return false;
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  ID3D11Texture2D* staging = nullptr;
  if (device->CreateTexture2D(&desc, nullptr, &staging) != S_OK || staging == nullptr) return false;
  context->CopyResource(staging, texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  bool ok = context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped) == S_OK && mapped.pData != nullptr;
  if (ok) {
    rgba.resize(size_t{width} * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
      std::memcpy(&rgba[size_t{y} * width * 4], static_cast<const uint8_t*>(mapped.pData) + size_t{y} * mapped.RowPitch,
                  size_t{width} * 4);
    }
    context->Unmap(staging, 0);
  }
  staging->Release();
  return ok;
}

std::string FrameName(int32_t frame) {
  char name[32];
  std::snprintf(name, sizeof(name), "frame_%04d.png", frame);
  return name;
}

// "frame_" then four or more digits then ".png": the names FrameName gives.
bool IsFrameName(const std::string& name) {
  constexpr std::string_view prefix = "frame_", suffix = ".png";
  if (name.size() < prefix.size() + 4 + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The kit's log lines by level: a line that names its level (error, warning) counts there, any
// other line as information.
struct LogCounts {
  size_t lines = 0, errors = 0, warnings = 0;
};

LogCounts CountLog(const std::string& log) {
  LogCounts counts;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    ++counts.lines;
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("error") != std::string::npos || lower.find("fail") != std::string::npos) {
      ++counts.errors;
    } else if (lower.find("warn") != std::string::npos) {
      ++counts.warnings;
    }
  }
  return counts;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "rp_host: %s\n", message.c_str());
  return 1;
}

// One row of scene.csv: where the frame's subject, far object and lights fall in the picture, so
// that what the module made of them can be checked from the outside.
void WriteSceneRow(std::ofstream& csv, int32_t index, const host::SceneFrame& scene) {
  const host::PixelRect& s = scene.subject;
  const host::PixelRect& f = scene.farObject;
  csv << index << ',' << s.x0 << ',' << s.y0 << ',' << s.x1 << ',' << s.y1 << ',' << f.x0 << ',' << f.y0 << ','
      << f.x1 << ',' << f.y1;
  char cells[160];
  std::snprintf(cells, sizeof(cells), ",%.4f,%.4f,%.4f", static_cast<double>(scene.subjectDepth),
                static_cast<double>(scene.farDepth), static_cast<double>(scene.centreDepth));
  csv << cells;
  for (const host::LightView& light : scene.lights) {
    std::snprintf(cells, sizeof(cells), ",%.3f,%.3f,%.3f,%d,%d", static_cast<double>(light.x),
                  static_cast<double>(light.y), static_cast<double>(light.radiusPixels), light.visible ? 1 : 0,
                  light.inFocus ? 1 : 0);
    csv << cells;
  }
  csv << '\n';
}

// What the kit holds after a frame: its adapted exposure and, while its auto focus runs, the
// adapted focus distance the bridge hands its lens.
// The kit's flat members reach its engine without asking whether there is one, so they are read
// only once the bridge reports the context initialised on the device (from the second frame on,
// and again some frames after a device reset).
struct KitReadings {
  bool ready = false;
  float exposure = 0.0f;
  float focus = 0.0f;
};

KitReadings ReadKit() {
  KitReadings kit;
  PostFxInterface* bridge = PostFxInterface::GetInstancePtr();
  if (bridge == nullptr || bridge->IsContextInitialized() == 0) return kit;
  PPFX::IPfxContext_Dx11* context = bridge->GetPltPFXContext();
  if (context == nullptr) return kit;
  kit.ready = true;
  kit.exposure = context->GetAutoExposureValue(-1);
  kit.focus = context->GetAutoFocusValue(-1);
  return kit;
}

// The kit's log. The module carries its own copy of the Windows stand-in, whose debugger output the
// host cannot read: the kit hands every finished line to the host's callback instead, and the
// bridge's lines go the same way. Lines may come from the device's threads.
std::mutex g_kitLogMutex;
std::string g_kitLog;

void CollectKitLog(const char* text) {
  if (text == nullptr) return;
  const std::lock_guard<std::mutex> lock(g_kitLogMutex);
  g_kitLog += text;
}

// Everything the kit logged, with what reached the host's own debugger output.
std::string KitLog() {
  const std::lock_guard<std::mutex> lock(g_kitLogMutex);
  return g_kitLog + Win32Testing::GetDebugOutput();
}

// The kit log's first error line (as CountLog counts them), or an empty text.
std::string FirstKitError(const std::string& log) {
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("error") != std::string::npos || lower.find("fail") != std::string::npos) return line;
  }
  return {};
}

// A summary cell or progress figure: `absent` while the kit has nothing to report.
std::string Cell(bool ready, float value, const char* absent = "", const char* format = "%.6g") {
  if (!ready) return absent;
  char text[32];
  std::snprintf(text, sizeof(text), format, static_cast<double>(value));
  return text;
}

}  // namespace

// Prints the stand-ins' debug reports made since the last call to stderr, each with `when`, and
// answers how many there were.
size_t PrintDebugReports(const std::string& when) {
  size_t count = 0;
  for (const auto& report : d3d11sw::debug::TakeReports()) {
    std::fprintf(stderr, "rp_host: %s: %s\n", when.c_str(), d3d11sw::debug::Describe(report).c_str());
    ++count;
  }
  for (const auto& report : Qo::StandIn::Debug::TakeReports()) {
    std::fprintf(stderr, "rp_host: %s: %s\n", when.c_str(), Qo::StandIn::Debug::Describe(report).c_str());
    ++count;
  }
  return count;
}

int main(int argc, char** argv) {
  // Blocks up to 32 MiB come from the heap and freed memory stays with the process: the set-up
  // frame builds staging arrays of tens of megabytes, frees them and builds them again (the
  // module's second attach), and every fresh mapping would fault its pages in once more. The
  // frames that follow allocate the same sizes each time, which then reuse what is in place.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  host::HostOptions options;
  std::string error;
  if (!host::ParseHostOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "rp_host: %s\n%s", error.c_str(), host::HostUsage().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(host::HostUsage().c_str(), stdout);
    return 0;
  }
  if (options.threads == 0) options.threads = std::max(1u, std::thread::hardware_concurrency());
  if (const char* env = std::getenv("RP_DEBUG_CHECKS"); env != nullptr && std::strcmp(env, "1") == 0) {
    options.debugChecks = true;
  }
  size_t debugReports = 0;
  if (options.debugChecks) {
    d3d11sw::debug::SetEnabled(true);
    Qo::StandIn::Debug::SetEnabled(true);
    // The device's reports carry the engine's frame: the one its first draw context last opened.
    d3d11sw::debug::SetFrameSource([] { return uint64_t{Qo::StandIn::GetCurrentFrame(0)}; });
  }
  std::error_code fsError;
  std::filesystem::create_directories(options.out, fsError);
  if (fsError) return Fail("cannot make the output folder '" + options.out + "': " + fsError.message());
  const std::filesystem::path out(options.out);
  // A folder used before (the default one above all) holds the frames of that run; those this run
  // does not write over (past its last frame, or a set-up frame's) would pass for its own. Only
  // files named as the host names its frames go; anything else in the folder stays.
  std::vector<std::filesystem::path> earlierFrames;
  const std::filesystem::directory_iterator end;
  for (std::filesystem::directory_iterator entry(out, fsError); !fsError && entry != end; entry.increment(fsError)) {
    if (IsFrameName(entry->path().filename().string())) earlierFrames.push_back(entry->path());
  }
  if (fsError) return Fail("cannot read the output folder '" + options.out + "': " + fsError.message());
  for (const std::filesystem::path& earlier : earlierFrames) {
    if (!std::filesystem::remove(earlier, fsError) && fsError) {
      return Fail("cannot remove the earlier run's " + earlier.string() + ": " + fsError.message());
    }
  }
  std::ofstream summary(out / "summary.csv");
  if (!summary) return Fail("cannot write " + (out / "summary.csv").string());
  std::ofstream sceneCsv(out / "scene.csv");
  if (!sceneCsv) return Fail("cannot write " + (out / "scene.csv").string());

  // The kit's log goes to kit.log, not to the terminal.
  Win32Testing::SetDebugOutputEcho(false);
  Win32Testing::ClearDebugOutput();
  PPFX::ppfxSetLogCallback(&CollectKitLog);

  const auto width = static_cast<uint32_t>(options.width), height = static_cast<uint32_t>(options.height);
  Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
  if (!framework->SetClientSize(width, height) || !framework->SetScreenSize(width, height) ||
      !framework->SetViewport(0, 0, options.width, options.height)) {
    return Fail("the engine refused the size " + std::to_string(width) + "x" + std::to_string(height));
  }

  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  if (D3D11SWCreateDevice(0, &device, nullptr, &context) != S_OK || device == nullptr || context == nullptr) {
    return Fail("the software device could not be created");
  }
  d3d11sw::TestAids* aids = d3d11sw::GetTestAids(device);
  if (aids != nullptr) aids->SetThreadCount(options.threads);
  const uint32_t deviceThreads = aids != nullptr ? aids->GetThreadCount() : 0;
  int status = 0;
  if (!qoprograms::RegisterEnginePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel) ||
      !texutil::RegisterKernels(&RegisterHostVertexKernel, &d3d11sw::RegisterPixelKernel)) {
    context->Release();
    device->Release();
    return Fail("the device's program registry refused a kernel");
  }
  Qo::GE::Engine* engine = Qo::GE::Engine::GetInstance();
  if (!engine->AttachNativeDevice(device, context)) {
    context->Release();
    device->Release();
    return Fail("the engine refused the device");
  }
  const uint32_t uploadCommand = engine->RegisterUserCommand(&UploadScene);
  const uint32_t autoFocusCommand =
      options.autoFocus ? engine->RegisterUserCommand(&ApplyHostAutoFocus) : Qo::GE::Engine::kMaxUserCommands;
  const Qo::Eva::EmCameraCreateDesc cameraDesc{1};
  g_camera = Qo::Eva::EmCamera::Instantiate(nullptr, -1, nullptr, &cameraDesc);

  // Level 0 would give depth-of-field quality -1 and no depth of field at all.
  common_render_settings::SetDofLevel(2);
  common_render_settings::SetGlareLevel(1);

  Qo::RenderPass::IRenderPass* pass = CreateInstance();
  auto* frame = static_cast<GameRenderPass*>(pass);
  std::vector<std::string> failures;
  if (uploadCommand >= Qo::GE::Engine::kMaxUserCommands) failures.push_back("no user command id for the scene upload");
  if (options.autoFocus && autoFocusCommand >= Qo::GE::Engine::kMaxUserCommands) {
    failures.push_back("no user command id for the auto focus");
  }
  if (g_camera == nullptr) failures.push_back("no engine camera");
  if (frame == nullptr) failures.push_back("CreateInstance gave no render pass");

  if (failures.empty()) {
    const Qo::ErrorCode initResult = frame->Initialize();
    if (initResult != 0) failures.push_back("Initialize reported " + std::to_string(initResult));
  }
  const bool running = failures.empty();
  // The game's scene: created once the frame is initialised (its Initialize needs the frame's
  // singletons) and finalised before the frame. The frame hands the bridge the scene's main and
  // previous cameras, so the host gives its camera to the scene, never to the bridge.
  Qo::Game::Common::Scene* gameScene = nullptr;
  if (running) {
    // On the engine heap, as the game allocates it: the scene's deleting destructor is the
    // module's, and the module frees to the engine heap.
    gameScene = new (nullptr, -1, nullptr) Qo::Game::Common::Scene();
    if (gameScene == nullptr) failures.push_back("no engine heap for the scene");
  }
  if (gameScene != nullptr) {
    gameScene->Initialize();
    gameScene->Start();
    // The frame switches these on in its InitializePostFx, which ran inside Initialize before the
    // scene existed; the scene's Initialize had just reset them. With the scene managing the
    // previous camera, the bridge's previous camera is the main camera of the previous frame.
    gameScene->EnablePrevCamera(1);
    gameScene->EnablePrevCameraManaging(1);
    frame->SetFrameRate(static_cast<float>(options.frameRate));
    Qo::Game::Common::GameRenderPassState passState;
    passState.postEffectEnable = 1;
    frame->GetGRPStateMgr()->UpdateState(passState);
    frame->Start(0);
    if (frame->IsStarted() == 0) failures.push_back("Start left the frame stopped");
  }

  summary << "frame,camera_x,camera_y,camera_z,camera_yaw_deg,in_mean,in_max,exposure,focus_m,subject_m,motion_blur_on,picture,out_mean,out_p1,out_p50,"
             "out_p99,out_at_255,game_ms,kit_ms,device_ms,scatter_corners";
  for (int32_t k = 0; k < host::kLightCount; ++k) summary << ",light" << k << "_sprites";
  summary << '\n';
  sceneCsv << "frame,subject_x0,subject_y0,subject_x1,subject_y1,far_x0,far_y0,far_x1,far_y1,subject_depth,far_depth,"
              "centre_depth";
  for (int32_t k = 0; k < host::kLightCount; ++k) {
    sceneCsv << ",light" << k << "_x,light" << k << "_y,light" << k << "_radius,light" << k << "_visible,light" << k
             << "_in_focus";
  }
  sceneCsv << '\n';
  host::SceneRenderer renderer(std::max(1u, std::thread::hardware_concurrency()));
  const float fovY = options.fovDegrees * 3.14159265f / 180.0f;
  const float frameTime = 1.0f / static_cast<float>(options.frameRate);
  host::SceneFrame scene;
  UploadScratch uploadScratch;
  std::vector<uint8_t> rgba;
  double gameTotal = 0, kitTotal = 0, deviceTotal = 0, sceneTotal = 0;
  uint64_t scatterTotal = 0;
  int32_t scatterFrames = 0;
  int32_t framesDrawn = 0;  // set-up frames included
  int32_t picturesWritten = 0;
  bool shaft = false;
  host::Vec3 shaftAt{0, 0, 0};
  const bool terminal = isatty(2) != 0;
  const Clock::time_point runStart = Clock::now();
  Clock::time_point lastProgress = runStart;
  OutputStats lastStats;
  Qo::Afx::IFramework* fw = framework;
  std::string stateBeforeLoss, stateAfterReset;

  for (int32_t i = 0; running && failures.empty() && i < options.frames; ++i) {
    if (i == options.loseDeviceAt) {
      stateBeforeLoss = ScreenStateDigest(*frame);
      frame->OnLostDevice();
      frame->OnResetDevice();
      stateAfterReset = ScreenStateDigest(*frame);
    }
    const Clock::time_point sceneStart = Clock::now();
    if (!renderer.Render(i, options.frames, options.width, options.height, scene, fovY)) {
      failures.push_back("the scene could not draw frame " + std::to_string(i));
      break;
    }
    sceneTotal += Ms(Clock::now() - sceneStart);
    WriteSceneRow(sceneCsv, i, scene);
    if (i == 0) {
      // The light shafts come from the brightest light the first frame sees; it stays put in the world.
      float best = 0.0f;
      for (const host::LightView& light : scene.lights) {
        if (light.visible && light.luminance > best) {
          best = light.luminance;
          shaftAt = Unproject(scene.camera, options.width, options.height, light.x, light.y, light.viewDepth);
          shaft = true;
        }
      }
    }
    SetCamera(g_camera, scene.camera);
    gameScene->SetMainCamera(g_camera);
    gameScene->UpdateSystemTime(frameTime);
    ApplyHostState(*frame, options, scene.subjectDepth, shaft, shaftAt);
    fw->GetFrameTimer()->PinElapsedTime(frameTime);

    // The kit context is set up on the device during the first frame's playback (and again after a
    // device reset); until it is, the frame's post-effect tasks draw nothing and the read-back is
    // empty. Such a set-up frame gets its summary row but no picture.
    const bool kitDraws = ReadKit().ready;
    const Clock::time_point gameStart = Clock::now();
    Qo::Eva::EmDrawContext* draw0 = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
    frame->BeginRenderPass();
    frame->BeginRender(1);
    // The scene's set-up in the order its pairing needs: the view and projection of the scene's
    // camera, then the shadow fit's light matrices, then the main pass. UpdateCamera is left out:
    // it gives the camera three times the viewport's aspect, which the host's picture does not use.
    gameScene->PreRender();
    Qo::Eva::EmMatrix lightView{}, lightProjection{};
    gameScene->MakeLightMatrix(lightView, lightProjection);
    gameScene->UpdateLightMatrix(lightView, lightProjection);
    gameScene->PreRenderMain();
    frame->OnRender();
    {
      Qo::Eva::EmGeDeviceContext* gdc = draw0->GetGeDeviceContext();
      gdc->PushPriority();
      gdc->ApplyPrioritySet(0, kUploadSubScene, 0, 0);
      if (options.autoFocus) {
        void* focus = gdc->GetGeDevice()->SetUserCommand(autoFocusCommand, sizeof(AutoFocusPayload));
        if (focus == nullptr) {
          failures.push_back("the auto focus could not be recorded at frame " + std::to_string(i));
        } else {
          std::memcpy(focus, &kHostAutoFocus, sizeof(kHostAutoFocus));
        }
      }
      void* payload = gdc->GetGeDevice()->SetUserCommand(uploadCommand, sizeof(UploadPayload));
      const Qo::RenderPass::CanvasInfoList& canvases = Qo::RenderPass::GetCanvasHelper()->GetCanvasInfoList();
      const Qo::RenderPass::CanvasInfo* sceneInfo = canvases.GetColorBufferInfo(kMainSceneId);
      const Qo::RenderPass::CanvasInfo* depthInfo = canvases.GetColorBufferInfo(kDepthMapPostFxId);
      const Qo::RenderPass::CanvasInfo* velocityInfo = canvases.GetColorBufferInfo(kVelocityMapId);
      const Qo::RenderPass::CanvasInfo* mainDepthInfo = canvases.GetDepthBufferInfo(kMainDepthId);
      if (payload == nullptr || sceneInfo == nullptr || depthInfo == nullptr || mainDepthInfo == nullptr ||
          velocityInfo == nullptr) {
        failures.push_back("the scene upload could not be recorded at frame " + std::to_string(i));
      } else {
        const UploadPayload upload{&scene,
                                   sceneInfo->GetHandle(),
                                   depthInfo->GetHandle(),
                                   mainDepthInfo->GetHandle(),
                                   velocityInfo->GetHandle(),
                                   &uploadScratch};
        std::memcpy(payload, &upload, sizeof(upload));
      }
      gdc->PopPriority();
    }
    gameScene->PostRenderMain();
    frame->EndRender();
    frame->EndRenderPass();
    const double gameMs = Ms(Clock::now() - gameStart);
    // Playback runs the kit's frame on the CPU and the device's work; the device times its own
    // execution, and the rest of the playback is the kit's (with the host's scene upload).
    const uint64_t executedBefore = aids != nullptr ? aids->GetExecutionNanoseconds() : 0;
    g_scatterCorners.store(0, std::memory_order_relaxed);
    {
      const std::lock_guard<std::mutex> lock(g_scatterSourcesMutex);
      g_scatterSources.clear();
    }
    const Clock::time_point playbackStart = Clock::now();
    engine->Playback();
    const double playbackMs = Ms(Clock::now() - playbackStart);
    const double deviceMs =
        aids != nullptr ? static_cast<double>(aids->GetExecutionNanoseconds() - executedBefore) / 1e6 : playbackMs;
    const double kitMs = std::max(playbackMs - deviceMs, 0.0);
    const uint64_t scatterCorners = g_scatterCorners.load(std::memory_order_relaxed);
    scatterTotal += scatterCorners;
    if (scatterCorners > 0) ++scatterFrames;
    const std::array<uint64_t, host::kLightCount> lightSprites = SpritesAtLights(scene);
    frame->OnSync();
    frame->OnSyncRender();
    KitReadings kit = ReadKit();
    // The kit context is set up during the playback of the first frame (and of the frame after a
    // device reset); a context still not ready after it has failed, and the run would draw no
    // picture at all: the bridge only asks again, frame after frame.
    if (!kit.ready) {
      const std::string kitError = FirstKitError(KitLog());
      failures.push_back("the kit context could not be set up on the device at frame " + std::to_string(i) +
                         (kitError.empty() ? std::string() : ": " + kitError));
      break;
    }
    // The focus in use: the kit's own while its auto focus runs; otherwise the host's, which the
    // bridge sends as it is (the subject lies well inside the camera's range). The kit's idle auto
    // focus distance means nothing then.
    if (!options.autoFocus) kit.focus = scene.subjectDepth;
    gameTotal += gameMs;
    kitTotal += kitMs;
    deviceTotal += deviceMs;
    if (g_uploadFailed) {
      failures.push_back("the scene upload failed at frame " + std::to_string(i));
      break;
    }

    // What the game would show: with one screen the frame sends the post-effect result to the
    // system buffer ("Render Distortion Ground" copies it there), so the back buffer is the final
    // frame; "Main Frame" is the screen's canvas only on divided screens.
    ID3D11Texture2D* source = engine->GetBackBufferTexture();
    if (options.pfxResult) {
      PostFxInterface* bridge = PostFxInterface::GetInstancePtr();
      source = CanvasTexture(bridge != nullptr ? bridge->GetLastPostFxResultTexture() : 0xFFFFFFFFu);
    }
    if (!ReadBack(device, context, source, width, height, rgba)) {
      failures.push_back("frame " + std::to_string(i) + " gave no result to read back");
      break;
    }
    if (kitDraws && !host::WritePngRgba((out / FrameName(i)).string(), width, height, rgba)) {
      failures.push_back("cannot write " + (out / FrameName(i)).string());
      break;
    }
    ++framesDrawn;
    if (kitDraws) ++picturesWritten;
    lastStats = Measure(rgba);
    char stats[160] = ",,,,";
    if (kitDraws) {
      std::snprintf(stats, sizeof(stats), "%.6f,%.6f,%.6f,%.6f,%.6f", lastStats.mean, lastStats.p1, lastStats.p50,
                    lastStats.p99, lastStats.saturated);
    }
    char row[512];
    std::snprintf(row, sizeof(row), "%d,%.4f,%.4f,%.4f,%.3f,%.6g,%.6g,%s,%s,%.4f,%d,%d,%s,%.4f,%.4f,%.4f,%llu\n", i,
                  scene.camera.position.x, scene.camera.position.y, scene.camera.position.z,
                  scene.camera.yaw * 180.0f / 3.14159265f, scene.meanLuminance, scene.maxLuminance,
                  Cell(kit.ready, kit.exposure).c_str(), Cell(kit.ready, kit.focus).c_str(),
                  static_cast<double>(scene.subjectDepth), options.motionBlur ? 1 : 0, kitDraws ? 1 : 0, stats, gameMs,
                  kitMs, deviceMs, static_cast<unsigned long long>(scatterCorners));
    summary << std::string(row, std::strlen(row) - 1);
    for (uint64_t n : lightSprites) summary << ',' << n;
    summary << '\n';
    if (options.debugChecks) debugReports += PrintDebugReports("host frame " + std::to_string(i));

    const Clock::time_point now = Clock::now();
    if (now - runStart > std::chrono::seconds(2) && now - lastProgress >= std::chrono::seconds(1)) {
      lastProgress = now;
      const double seconds = std::chrono::duration<double>(now - runStart).count();
      const double fps = (i + 1) / seconds;
      const int eta = static_cast<int>((options.frames - i - 1) / std::max(fps, 1e-6));
      std::fprintf(stderr,
                   "%sframe %d/%d  %.1f fps  game %.1f ms  kit %.1f ms  device %.0f ms  exposure %s  focus %s m  out mean %.2f  "
                   "eta %d:%02d%s",
                   terminal ? "\r" : "", i + 1, options.frames, fps, gameMs, kitMs, deviceMs,
                   Cell(kit.ready, kit.exposure, "-").c_str(), Cell(kit.ready, kit.focus, "-", "%.1f").c_str(),
                   lastStats.mean, eta / 60, eta % 60, terminal ? "\x1b[K" : "\n");
    }
  }
  const double runSeconds = std::chrono::duration<double>(Clock::now() - runStart).count();

  // The last frame has been played: the module goes first, then the engine and the device.
  if (gameScene != nullptr) {
    gameScene->Finalize();
    delete gameScene;
  }
  if (frame != nullptr) {
    if (frame->IsStarted() != 0) frame->Stop();
    frame->Finalize();
    ReleaseInstance();
  }
  if (g_camera != nullptr) g_camera->Release();
  g_camera = nullptr;
  if (uploadCommand < Qo::GE::Engine::kMaxUserCommands) engine->RemoveUserCommand(uploadCommand);
  if (autoFocusCommand < Qo::GE::Engine::kMaxUserCommands) engine->RemoveUserCommand(autoFocusCommand);
  engine->DetachNativeDevice();
  context->Release();
  device->Release();
  if (options.debugChecks) {
    // What the set-up, a frame cut short or the tear-down reported.
    debugReports += PrintDebugReports("outside the frames");
    if (debugReports != 0) failures.push_back(std::to_string(debugReports) + " debug reports (listed above)");
  }

  PPFX::ppfxSetLogCallback(nullptr);
  const std::string log = KitLog();
  std::ofstream(out / "kit.log") << log;
  const LogCounts counts = CountLog(log);
  if (framesDrawn != options.frames && failures.empty()) failures.push_back("not every frame was drawn");
  std::ofstream run(out / "run.txt");
  run << "arguments:";
  for (int i = 1; i < argc; ++i) run << ' ' << argv[i];
  run << "\nsize: " << width << 'x' << height << "\nframes: " << framesDrawn << " of " << options.frames
      << "\npictures: " << picturesWritten << " (a set-up frame, before the kit context is on the device, has none)"
      << "\nlens: vertical field of view " << options.fovDegrees << " degrees, f/" << options.fNumber << ", focus "
      << (options.autoFocus ? "automatic" : "on the subject") << "\nframe rate: " << options.frameRate << " frames a second of game time"
      << "\ndevice threads: " << deviceThreads << "\nseconds: " << runSeconds << "\nscene ms total: " << sceneTotal
      << "\ngame ms total: " << gameTotal << "\nkit ms total: " << kitTotal << "\ndevice ms total: " << deviceTotal
      << "\nscatter sprite corners placed: " << scatterTotal << " in " << scatterFrames << " of " << framesDrawn
      << " frames"
      << "\nkit log lines: " << counts.lines << "\nkit log errors: " << counts.errors
      << "\nkit log warnings: " << counts.warnings
      << "\nkit log other: " << (counts.lines - counts.errors - counts.warnings)
      << "\nresult: " << (failures.empty() ? "ok" : "failed") << '\n';
  if (!stateBeforeLoss.empty()) {
    run << "screen 0 state before the device loss: " << stateBeforeLoss
        << "\nscreen 0 state after the device reset: " << stateAfterReset << '\n';
  }
  for (const std::string& failure : failures) run << "failure: " << failure << '\n';

  if (terminal && runSeconds > 2.0) std::fprintf(stderr, "\n");
  std::fprintf(stderr, "rp_host: %d/%d frames  %.1f s  game %.2f ms/frame  kit %.2f ms/frame  device %.1f ms/frame  -> %s\n",
               framesDrawn, options.frames, runSeconds, framesDrawn > 0 ? gameTotal / framesDrawn : 0.0,
               framesDrawn > 0 ? kitTotal / framesDrawn : 0.0,
               framesDrawn > 0 ? deviceTotal / framesDrawn : 0.0, options.out.c_str());
  for (const std::string& failure : failures) std::fprintf(stderr, "rp_host: %s\n", failure.c_str());
  if (!failures.empty()) status = 1;
  return status;
}
