/*
 * Renders a top-down map of how characters push the grass aside and hands it, together with the
 * wind, to the grass shaders. The setters check and store parameters, RenderGrassActionMap draws
 * the map through the matrix built by UpdateMapProjectionMatrix, and the two PreRender methods
 * bind the map and upload the matching constants before grass is drawn. Initialize must run before
 * SetResource, which fills the holder made there. The three mode switches for action, combined and
 * simplified decide which of these steps take place, and the wind offsets advance separately with
 * the frame time.
 */
#include "scene/GrassActionManager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <new>

#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/DrawUtil.h"
#include "qocore/Framework.h"
#include "qocore/Heap.h"
#include "qocore/Sampler.h"
#include "qocore/Technique.h"
#include "qocore/Texture.h"
#include "renderpass/framework/CanvasIds.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/framework/DrawRectangle.h"
#include "renderpass/framework/FrameServices.h"
#include "renderpass/framework/RenderPassFramework.h"
#include "renderpass/framework/RenderPassSampler.h"
#include "renderpass/framework/SceneMatrixRoutines.h"

namespace Qo::Game::Common {

namespace {

using Eva::EmVector;

// cos and sin of 0, 30, ..., 330 degrees as the engine's tables hold them.
constexpr float kCos[12] = {1.0f, 0.8660254f, 0.5f, 0.0f, -0.5f, -0.8660254f, -1.0f, -0.8660254f, -0.5f, 0.0f, 0.5f,
                            0.8660254f};
constexpr float kSin[12] = {0.0f, 0.5f, 0.8660254f, 1.0f, 0.8660254f, 0.5f, 0.0f, -0.5f, -0.8660254f, -1.0f,
                            -0.8660254f, -0.5f};

// The map's neutral value, B 0x00, G 0x80, R 0x80 in memory: no push.
constexpr Eva::EmColor32 neutralColor(uint32_t alpha) { return alpha << 24 | 0x00808000u; }

constexpr int32_t kVertexStage = GE::kVertexStage;
constexpr int32_t kPixelStage = GE::kPixelStage;
// This register has two uses: the height, reciprocal scale and wind offsets for grass, and four
// copies of the height while characters are drawn. Each user uploads it again before drawing.
constexpr int kGrassWindRegister = 243;
constexpr int kAreaRegister = 244;
constexpr int kModeVertexRegister = 246;
constexpr int kModePixelRegister = 111;
constexpr Qo::RenderPass::RenderTechniqueId kCharaTechnique = 191;  // "GrassActionMapChara"
constexpr Qo::RenderPass::RenderTechniqueId kWindMapTechnique = 192;  // "GrassWindMap"
// One vertex is five 4-byte floats, x, y, z, u and v, which makes 20 bytes.
constexpr uint32_t kDiscBytes = GrassActionManager::RADIAL_VERTEX_NUM * 20;

// Stands for a canvas that has no texture, and also for the case where there are no frame services
// to ask.
constexpr unsigned int kNoHandle = 0xFFFFFFFFu;

float toFloat(double value) {
  // Converting a double beyond the float range is undefined in C++, so the value is clamped first:
  // 1e39 becomes FLT_MAX. A NaN fails both comparisons and passes through unchanged.
  return static_cast<float>(std::clamp(value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

// The setters use this to refuse a whole parameter block when one value is NaN or infinite, which
// leaves the last good block in force.
bool allFinite(std::initializer_list<float> values) {
  for (const float value : values) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

}  // namespace

GrassActionManager::GrassActionManager() {
  // Until createRadialBuffer has run, all corners sit on one point, so the triangles have no area.
  for (RadialVertex& vertex : radialVertices) vertex = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
}

GrassActionManager::~GrassActionManager() { Finalize(); }

void GrassActionManager::Initialize() {
  // A repeated call keeps the holder and the textures in it. The disc is filled with the same
  // values again, and the samplers are replaced.
  if (textureHolder == nullptr) textureHolder = new (nullptr, -1, nullptr) GrassTextureHolder();
  createRadialBuffer();
  createSampler();
}

void GrassActionManager::Finalize() {
  if (textureHolder != nullptr) {
    // The textures are reached through the holder, so they have to be released before it is
    // destroyed. The samplers do not depend on the holder and are removed even if it was never
    // made.
    ReleaseResource();
    textureHolder->~GrassTextureHolder();
    Qo::HeapFree(textureHolder);
    textureHolder = nullptr;
  }
  destroySampler();
}

// True only after SetResource has succeeded; Initialize alone is not enough.
int GrassActionManager::IsInitCompleted() const {
  return textureHolder != nullptr && textureHolder->container != nullptr ? 1 : 0;
}

int GrassActionManager::SetResource(const void** blobs, unsigned int count) {
  // A container already in place is not replaced: call ReleaseResource first to load other
  // textures.
  if (textureHolder == nullptr || blobs == nullptr || textureHolder->container != nullptr) return 0;
  Eva::EmTextureContainer* container = Eva::EmTextureContainer::Instantiate(nullptr, -1, nullptr, nullptr);
  if (container == nullptr) return 0;
  for (unsigned int i = 0; i < count; ++i) container->CreateAdd(blobs[i], 0, 0);
  // Stored once all blobs are in, so IsInitCompleted does not report a half-filled container. From
  // here on ReleaseResource is what gives it back.
  textureHolder->container = container;
  return 1;
}

void GrassActionManager::ReleaseResource() {
  // Returns quietly when there is nothing to release, and the null stored below lets SetResource
  // accept new textures.
  if (textureHolder == nullptr || textureHolder->container == nullptr) return;
  textureHolder->container->Release();
  textureHolder->container = nullptr;
}

void GrassActionManager::SetWindParam(const WindParam& param) {
  // The reciprocal of the scale is tested too because it is what reaches the shaders. A scale of 0
  // gives infinity, as does one so small that its reciprocal overflows, and both are refused.
  if (!allFinite({param.speed, param.scale, param.directionX, param.directionZ, 1.0f / param.scale})) return;
  windParam = param;
}

void GrassActionManager::SetActionRadialParam(const GrassActionRadialParam& param) {
  if (allFinite({param.radius, param.strength})) actionRadialParam = param;
}

void GrassActionManager::SetGrassActionCharaParam(const GrassActionCharaParam& param, const unsigned int& index) {
  // The index is tested before the array is touched, and one past the end is ignored without
  // notice. To stop drawing a character, set its weight to 0.
  if (index < CHARA_NUM && allFinite({param.x, param.y, param.z, param.w, param.weight})) charaParams[index] = param;
}

void GrassActionManager::SetActionMapAreaCenter(const EmVector& center) {
  // The centre is checked together with the present width, and the matrix is rebuilt only after a
  // change was accepted, so the area and the matrix stay in step.
  if (!setActionMapArea(center, actionMapAreaWidth)) return;
  UpdateMapProjectionMatrix(nullptr);
}

void GrassActionManager::SetActionMapAreaWidth(const EmVector& width) {
  if (!setActionMapArea(actionMapAreaCenter, width)) return;
  UpdateMapProjectionMatrix(nullptr);
}

// The area's origin, the reciprocals of its width and the map camera's depth range (from 1 up to
// the camera above the centre) all reach the shaders; an area for which one is not finite, or the
// depth range is empty, is refused and the area stays as it was.
bool GrassActionManager::setActionMapArea(const EmVector& center, const EmVector& width) {
  // The origin is the low corner: a centre of 10 and a width of 40 give -10.
  const EmVector origin = {center.x - width.x * 0.5f, center.y - width.y * 0.5f, center.z - width.z * 0.5f,
                           center.w - width.w * 0.5f};
  const float depthRange = center.y + actionMapHeight - 1.0f;
  // The quotients are tested as well as the inputs, because a width of 0 in x or z is finite while
  // 2 / 0 is not. The width in y is not divided by and may be 0.
  if (!allFinite({center.x, center.y, center.z, center.w, width.x, width.y, width.z, width.w, origin.x, origin.y,
                  origin.z, origin.w, 2.0f / width.x, 2.0f / width.z, 1.0f / depthRange})) {
    return false;
  }
  // All three are stored after the last check, so a refused area leaves no mix of old and new
  // values.
  actionMapAreaCenter = center;
  actionMapAreaWidth = width;
  actionMapAreaOrigin = origin;
  return true;
}

void GrassActionManager::UpdateMapProjectionMatrix(const Eva::EmCamera* /*camera*/) {
  const EmVector& c = actionMapAreaCenter;
  const float h = actionMapHeight;
  // Straight down at the ground plane y = 0, with +z up in the map.
  makeLookAtMatrix(actionMapViewMatrix, {c.x, c.y + h, c.z, c.w}, {c.x, 0.0f, c.z, 1.0f}, Eva::EmMathConst::vZ);
  // Orthographic over the area; depth 1 to the camera height maps to 0 ... 1.
  const float depthRange = c.y + h - 1.0f;
  actionMapProjectionMatrix = Eva::EmMathConst::mIdentity;
  // Half a width from the centre comes out as 1: with a width of 40, an offset of 20 times 2 / 40
  // is 1. The map's vertical axis follows world z, so the second entry uses the width in z.
  actionMapProjectionMatrix.m[0][0] = 2.0f / actionMapAreaWidth.x;
  actionMapProjectionMatrix.m[1][1] = 2.0f / actionMapAreaWidth.z;
  // With the camera at height 50 the range is 49: a distance of 1 gives 1/49 - 1/49 = 0, and a
  // distance of 50 gives 50/49 - 1/49 = 1. The offset sits in the fourth row, as row vectors are
  // multiplied from the left.
  actionMapProjectionMatrix.m[2][2] = 1.0f / depthRange;
  actionMapProjectionMatrix.m[3][2] = -1.0f / depthRange;
  // The view has to come first and the projection second. The product is built in place, so the
  // view matrix is copied and stays intact.
  actionMapMatrix = actionMapViewMatrix;
  mulMatrixInPlace(actionMapMatrix, actionMapProjectionMatrix);
}

void GrassActionManager::updateWindParameter() {
  // Counts in sixtieths of a second, so the wind speed means units per frame at 60 frames a
  // second: an elapsed time of 1/30 counts as two frames, and the drift does not depend on the
  // frame rate.
  const float frames = Afx::IFramework::GetInstance()->GetFrameTimer()->GetElapsedTime() * 60.0f;
  auto advance = [&](float& offset, float direction) {
    // In double and reduced whole, so that a fast wind or a long frame still lands inside the
    // noise's period rather than overflowing or wrapping only once.
    double moved = offset + static_cast<double>(direction) * windParam.speed * frames;
    // The noise repeats every 10 units; exactly 10 stays.
    if (moved < 0.0 || moved > 10.0) moved = std::fmod(moved, 10.0);
    // fmod keeps the sign of its first argument, so a backward wind needs this shift: -0.5 becomes
    // 9.5. Going forward, 11.5 has already become 1.5.
    if (moved < 0.0) moved += 10.0;
    // A product that overflowed to infinity comes out of fmod as NaN. Starting again at 0 keeps it
    // from sticking in the offset for good.
    offset = std::isfinite(moved) ? static_cast<float>(moved) : 0.0f;
  };
  advance(windOffsetX, windParam.directionX);
  advance(windOffsetZ, windParam.directionZ);
}

void GrassActionManager::createRadialBuffer() {
  for (int k = 0; k < 12; ++k) {
    // Wraps from 11 to 0, so the last triangle closes the disc.
    const int next = (k + 1) % 12;
    RadialVertex* triangle = radialVertices + 3 * k;
    // u and v hold a push direction, not texture coordinates. The centre gets the mean of its two
    // rim directions, halved, hence the factor 0.25: for k = 0 that is (0.467, 0.125). The rim
    // holds 0.5, the neutral value, so the push fades out towards the edge when interpolated.
    // drawGrassActionChara adds the 0.5 to the centre after scaling by the strength.
    triangle[0] = {0.0f, 0.0f, 0.0f, (kCos[k] + kCos[next]) * 0.25f, (kSin[k] + kSin[next]) * 0.25f};
    triangle[1] = {kCos[next], 0.0f, kSin[next], 0.5f, 0.5f};
    triangle[2] = {kCos[k], 0.0f, kSin[k], 0.5f, 0.5f};
  }
}

void GrassActionManager::createSampler() {
  Eva::EmSamplerMemoryPool* pool = Eva::EmSamplerMemoryPool::GetInstance();
  if (pool == nullptr) return;
  // The old samplers go first, so a second Initialize does not pile up entries in the pool.
  pool->SafeRemove(windNoiseSampler);
  pool->SafeRemove(actionMapSampler);
  // Linear, no mips; the wind noise repeats (wrap), the map ends at its border (clamp).
  windNoiseSampler = pool->CreateAddSampler(Qo::RenderPass::describeSampler(1, 1, 2, 2, 0));
  actionMapSampler = pool->CreateAddSampler(Qo::RenderPass::describeSampler(3, 3, 2, 2, 0));
}

void GrassActionManager::destroySampler() {
  Eva::EmSamplerMemoryPool* pool = Eva::EmSamplerMemoryPool::GetInstance();
  if (pool == nullptr) return;
  pool->SafeRemove(windNoiseSampler);
  pool->SafeRemove(actionMapSampler);
}

void GrassActionManager::SetStageWindNoiseTexture(Eva::EmDrawContext* context, unsigned int slot) {
  // Without a loaded container neither the sampler nor the texture is set, and the slot keeps what
  // it had.
  if (context == nullptr || textureHolder == nullptr || textureHolder->container == nullptr) return;
  if (Eva::EmSamplerMemoryPool* pool = Eva::EmSamplerMemoryPool::GetInstance()) {
    pool->SetSampler(context, kVertexStage, slot, windNoiseSampler);
  }
  textureHolder->container->SetVertexTexture(context, static_cast<int32_t>(slot), grassActionEnable != 0 ? 1 : 0);
}

void GrassActionManager::bindPassTextures(Eva::EmDrawContext* context) {
  // Simplified grass uses neither the noise nor the map, so nothing is bound. The callers still
  // upload the constants, among them the flag that tells the shaders about this mode.
  if (grassSimplifiedEnable != 0) return;
  // In combined mode the noise is drawn into the map by drawCombinedGrassActionMap, so the grass
  // does not need it in slot 0 as well.
  if (combinedGrassMapEnable == 0) SetStageWindNoiseTexture(context, 0);
  IFrameServices* frame = FrameServices();
  const unsigned int handle = frame != nullptr ? frame->GetTextureHandle(CANVAS_ID_GRASS_ACTION_MAP) : kNoHandle;
  if (handle == kNoHandle) return;
  Eva::EmCanvasPortfolio::GetInstance()->SetVertexTexture(context, 1, handle);
  if (Eva::EmSamplerMemoryPool* pool = Eva::EmSamplerMemoryPool::GetInstance()) {
    pool->SetSampler(context, kVertexStage, 1, actionMapSampler);
  }
}

void GrassActionManager::PreRenderMain(Eva::EmDrawContext* context) {
  // The enable setting is asked only here; PreRenderShadowGrass does not look at it.
  if (context == nullptr || !common_render_settings::GetGrassEnabled()) return;
  bindPassTextures(context);
  Eva::EmGeDeviceContext* device = context->GetGeDeviceContext();
  setShaderConstantGrassAndWindParam(device);
  setShaderConstantActionAreaParam(device);
  setShaderConstantModeFlag(device);
}

void GrassActionManager::PreRenderShadowGrass(Eva::EmDrawContext* context) {
  if (context == nullptr) return;
  // Binds the same textures and uploads the same constants as the main pass, so the shadows follow
  // the bent grass. A new constant for the grass shaders has to be added in both methods.
  bindPassTextures(context);
  Eva::EmGeDeviceContext* device = context->GetGeDeviceContext();
  setShaderConstantActionAreaParam(device);
  setShaderConstantGrassAndWindParam(device);
  setShaderConstantModeFlag(device);
}

void GrassActionManager::RenderGrassActionMap(Eva::EmDrawContext* context) {
  // In simplified mode the map is not touched at all, in line with bindPassTextures, which does
  // not bind it then.
  if (context == nullptr || grassSimplifiedEnable != 0) return;
  Eva::EmGeDeviceContext* device = context->GetGeDeviceContext();
  device->PushPriority();
  device->SetPriorityPass(1);
  device->ApplyPriority();
  device->SetBlendState(0, 0x06250625u);
  device->SetZBufferState(0, 0);
  device->ApplyZBufferState();
  device->SetZTestFunc(8);
  device->ApplyZBufferState();
  // The map is the target now; it must not stay bound as the grass shaders' vertex texture.
  Eva::EmCanvasPortfolio::GetInstance()->SetVertexTexture(context, 1, 0);

  if (grassActionEnable == 0) {
    // With the action switched off the map is filled with the neutral value, so grass that samples
    // it stays upright.
    device->ClearBuffer(15, neutralColor(255), 1.0f, 0);
  } else if (combinedGrassMapEnable != 0) {
    // Without textures there is no wind map to draw from: the pass is skipped.
    if (textureHolder != nullptr && textureHolder->container != nullptr) drawCombinedGrassActionMap(context);
  } else {
    // The fade must come before the characters: it weakens what earlier frames left, while the
    // pushes drawn after it go in at full strength.
    fadeGrassActionForce(context);
    drawGrassActionChara(context);
  }

  // The states set here are fixed values, not ones saved on entry, so code that follows can count
  // on depth test and write being on with compare 4. The two pops match this push and the one at
  // the top.
  device->PushPriority();
  device->SetBlendState(0, 0x01220122u);
  device->SetPriorityPass(11);
  device->ApplyPriority();
  device->SetZBufferState(1, 1);
  device->ApplyZBufferState();
  device->SetZTestFunc(4);
  device->ApplyZBufferState();
  device->PopPriority();
  device->PopPriority();
}

void GrassActionManager::fadeGrassActionForce(Eva::EmDrawContext* context) {
  Eva::EmGeDeviceContext* device = context->GetGeDeviceContext();
  device->SetPriorityPass(2);
  device->PushPriority();
  device->SetColorBufferMaskMrt(15, 0);
  const Afx::IFramework* framework = Afx::IFramework::GetInstance();
  // The alpha sets how strongly the old content is drawn towards neutral: a fadeAlpha of 16 gives
  // 0x10808000. It is shifted into the top byte, so only its low eight bits count.
  const Eva::EmColor32 fade = neutralColor(grassParam.fadeAlpha);
  Eva::EmDrawUtil::DrawFillRect2D(context, 0.0f, 0.0f, static_cast<float>(framework->GetClientWidth()),
                                  static_cast<float>(framework->GetClientHeight()), fade, fade, fade, fade, 0.0f);
  device->PopPriority();
}

void GrassActionManager::drawGrassActionChara(Eva::EmDrawContext* context) {
  Eva::EmGeDeviceContext* device = context->GetGeDeviceContext();
  // The pass, the material and the colour mask are set once for all characters; the loop below
  // changes only vertices and constants.
  device->PushPriority();
  device->SetPriorityPass(3);
  device->ApplyPriority();
  context->SetCommonMaterial(Qo::RenderPass::GetTechIndex(kCharaTechnique));
  context->ApplyCommonMaterial(3);
  device->SetColorBufferMaskMrt(7, 0);  // the alpha channel keeps the fade
  const float radius = actionRadialParam.radius, strength = actionRadialParam.strength;
  for (const GrassActionCharaParam& chara : charaParams) {
    // The weight works as a switch: it does not scale the push, whose size comes from the shared
    // strength. Written as a negated comparison, it would skip a NaN too.
    if (!(chara.weight > 0.0f)) continue;
    auto* vertices = static_cast<RadialVertex*>(device->AllocCommandBuffer(kDiscBytes, 16));
    // A character that gets no buffer is left out for this frame, and the next one is still tried.
    if (vertices == nullptr) continue;
    for (int i = 0; i < RADIAL_VERTEX_NUM; ++i) {
      const RadialVertex& disc = radialVertices[i];
      // createRadialBuffer puts the centre first in each triangle, so the corners 0, 3, 6 and so
      // on carry the push. With strength 1 the first centre becomes (0.967, 0.625); with strength
      // 0 it becomes 0.5, which pushes nothing.
      const bool centre = i % 3 == 0;
      // A disc near the float range is held there rather than reaching the vertices as infinity.
      vertices[i] = {toFloat(double{radius} * disc.x + chara.x), chara.y, toFloat(double{radius} * disc.z + chara.z),
                     centre ? toFloat(double{disc.u} * strength + 0.5) : 0.5f,
                     centre ? toFloat(double{disc.v} * strength + 0.5) : 0.5f};
    }
    float columns[16];
    for (int i = 0; i < 4; ++i) {
      // Transposed on the way out: each register receives one column of the matrix, so the shader
      // can form a coordinate with one dot product. The x offset m[3][0] thus lands in the fourth
      // component of register 0.
      for (int j = 0; j < 4; ++j) columns[i * 4 + j] = actionMapMatrix.m[j][i];
    }
    device->SetVertexShaderConstantF(0, columns, 4);
    const float height[4] = {actionMapHeight, actionMapHeight, actionMapHeight, actionMapHeight};
    device->SetVertexShaderConstantF(kGrassWindRegister, height, 1);
    Eva::EmVsDeclContainer::GetInstance()->ApplyVertexDeclaration(context, 2, -1);
    // Twelve triangles of three corners each, read straight from the buffer filled above.
    device->DrawPrimitiveDirect(4, 12, vertices, sizeof(RadialVertex));
  }
  // Writing to the alpha channel is switched on again before leaving, since the mask set for the
  // discs would otherwise hold for later draws.
  device->SetColorBufferMaskMrt(15, 0);
  device->PopPriority();
}

// Draws wind alone: in this mode RenderGrassActionMap runs neither the fade nor the character
// discs. The container is used without a check, so the caller has to make sure that it exists.
void GrassActionManager::drawCombinedGrassActionMap(Eva::EmDrawContext* context) {
  Eva::EmGeDeviceContext* device = context->GetGeDeviceContext();
  device->SetPriorityPass(2);
  device->PushPriority();
  device->SetBlendState(0, 0x01220122u);
  device->SetColorBufferMaskMrt(15, 0);
  Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(context, Qo::RenderPass::GetTechIndex(kWindMapTechnique));
  // Uploaded here because this draw comes before the PreRender methods and needs the present wind
  // offsets itself.
  setShaderConstantGrassAndWindParam(device);
  if (Eva::EmSamplerMemoryPool* pool = Eva::EmSamplerMemoryPool::GetInstance()) {
    // The noise is read in the pixel stage here, whereas SetStageWindNoiseTexture binds it for the
    // vertex stage.
    pool->SetSampler(context, kPixelStage, 0, windNoiseSampler);
  }
  textureHolder->container->SetTexture(context, 0, 1);
  Qo::RenderPass::DrawRectangleBase(context, MAP_SIZE, MAP_SIZE, MAP_SIZE, MAP_SIZE, 0.0f, 0.0f);
  device->PopPriority();
}

void GrassActionManager::setShaderConstantGrassAndWindParam(Eva::EmGeDeviceContext* device) {
  // The division relies on SetWindParam, which turns away a scale without a finite reciprocal.
  const float values[4] = {actionMapHeight, 1.0f / windParam.scale, windOffsetX, windOffsetZ};
  device->SetVertexShaderConstantF(kGrassWindRegister, values, 1);
}

void GrassActionManager::setShaderConstantActionAreaParam(Eva::EmGeDeviceContext* device) {
  // Origin and reciprocal width together take a world position to the range 0 to 1: with origin
  // -10 and width 40, x = 10 gives (10 + 10) / 40 = 0.5. Only x and z are sent, as the map is
  // flat.
  const float values[4] = {actionMapAreaOrigin.x, actionMapAreaOrigin.z, 1.0f / actionMapAreaWidth.x,
                           1.0f / actionMapAreaWidth.z};
  device->SetVertexShaderConstantF(kAreaRegister, values, 1);
}

void GrassActionManager::setShaderConstantModeFlag(Eva::EmGeDeviceContext* device) {
  // The switches go out as 1.0 or 0.0, combined first and simplified second, to both shader
  // stages. The order is shared with the shaders, so it must not change on one side alone.
  const float values[4] = {combinedGrassMapEnable != 0 ? 1.0f : 0.0f, grassSimplifiedEnable != 0 ? 1.0f : 0.0f, 0.0f,
                           0.0f};
  device->SetVertexShaderConstantF(kModeVertexRegister, values, 1);
  device->SetPixelShaderConstantF(kModePixelRegister, values, 1);
}

}  // namespace Qo::Game::Common
