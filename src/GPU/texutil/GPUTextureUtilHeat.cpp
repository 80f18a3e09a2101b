// Heat-shimmer particles: the CPU preparation (view transform, culling, far-to-near order), the
// particle vertices, and the pass that copies the picture and draws the quads over it.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUTextureUtilHeat.cpp"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "GPUInterfaceBuffer.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "GPUMath.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "GPUTextureUtilArguments.h"

namespace PPFX {

namespace {

constexpr uint32_t kVertexFloats = 11;  // position xyz, set 0 xyzw, set 1 xyzw
constexpr uint32_t kQuadBytes = 4 * kVertexFloats * sizeof(float);
static_assert(kQuadBytes == 176, "four 44-byte vertices per particle");
constexpr uint32_t kQuadIndexBytes = 6 * sizeof(uint16_t);
constexpr uint32_t kMapWriteDiscard = GPUMAPA_FLAG_WRITE | GPUMAPA_FLAG_DISCARD;
constexpr int32_t kSamplerNoise = 15;  // trilinear, wrap
constexpr int32_t kSamplerFade = 3;    // trilinear, border
constexpr int32_t kSamplerSource = 8;  // bilinear, mirror
// Quad corners (x, y) and their texture coordinates, in the order of the particle index buffer.
constexpr float kCorners[4][4] = {{-1, 1, 0, 1}, {1, 1, 1, 1}, {-1, -1, 0, 0}, {1, -1, 1, 0}};

void NormaliseCameraRows(float* out16, const float* camera16) {
  std::memcpy(out16, camera16, 16 * sizeof(float));
  for (int r = 0; r < 3; ++r) GPUMath_Vec3Normalize(out16 + 4 * r, camera16 + 4 * r);
}

void NearFar(const float* projection, float* nearZ, float* farZ) {
  GPUMath_DecomposePerspectiveMatrix(projection, false, nullptr, nullptr, nullptr, nullptr, nullptr, nearZ, farZ,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Device depth of view depth z for near n and far f.
float DeviceDepth(float z, float n, float f) { return (z - n) * f / ((f - n) * z); }

// A singular matrix leaves the inverse as the identity.
void InverseOrIdentity(float* out16, const float* m16) {
  GPUMath_MatrixScaleTranslation(out16, nullptr, nullptr);
  GPUMath_MatrixInverse(out16, m16);
}

float* Diagonal(float* out16, float a, float b) {
  const float scale[3] = {a, b, 1.0f};
  return GPUMath_MatrixScaleTranslation(out16, scale, nullptr);
}

// Four vertices per prepared particle, in the quad order of the particle index buffer: position =
// view position plus the corner turned against the camera's roll; set 0 = corner (u, v) and the
// particle's texture coordinates; set 1 = corner weight x fade, 1, 1/D, D x (1/D) for the device
// depth span D between the particle's front and centre. `camera` has rows 0-2 normalised.
void BuildHeatShimmerVertices(float* out, uint32_t count, const HeatShimmerParticle* prepared, const float* camera,
                              const float* projection, const float* fadeRange2, float sizeFactor, float frontDepth,
                              const float* cornerWeights4, const float* texCoordScale2,
                              const float* texCoordOffset3) {
  float n = 0.0f, f = 0.0f;
  NearFar(projection, &n, &f);
  float inverse[16];
  InverseOrIdentity(inverse, camera);
  float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;
  GPUMath_MatrixToEulerAngles(inverse, &yaw, &pitch, &roll);
  // The quads stay upright in the world: on screen they turn against the camera's roll. Their
  // noise coordinates turn back by its pitch.
  const float theta = -roll;
  const float sn = std::sin(theta), cs = std::cos(theta);
  float pitchOnly[16], unpitch[16];
  GPUMath_MatrixRotationEuler(pitchOnly, 0.0f, pitch, 0.0f);
  InverseOrIdentity(unpitch, pitchOnly);
  for (uint32_t i = 0; i < count; ++i) {
    const HeatShimmerParticle& p = prepared[i];
    const float* v = p.afPosition;
    const float r = p.fRadius;
    const float dz = std::clamp(DeviceDepth(v[2], n, f), 0.0f, 1.0f);
    const float dz1 = std::clamp(DeviceDepth(v[2] - frontDepth * r, n, f), 0.0f, 1.0f);
    // A particle whose front and centre share a device depth would give 1/0 and 0/0.
    float span = dz - dz1;
    if (span == 0.0f) span = 0x1p-24f;
    const float reciprocal = 1.0f / span;
    const float w = p.fDepthFadeWeight;
    const float fade = (1.0f - w) + w * std::clamp(fadeRange2[0] * dz1 + fadeRange2[1], 0.0f, 1.0f);
    const float scale[3] = {p.afTexCoordScale[0] * texCoordScale2[0], p.afTexCoordScale[1] * texCoordScale2[1], 1.0f};
    const float shift[3] = {p.afTexCoordOffset[0] + texCoordOffset3[0], p.afTexCoordOffset[1] + texCoordOffset3[1],
                            p.afTexCoordOffset[2] + texCoordOffset3[2]};
    float scaled[16], moved[16], t[16];
    GPUMath_MatrixScaleTranslation(scaled, scale, nullptr);
    GPUMath_MatrixScaleTranslation(moved, nullptr, shift);
    GPUMath_MatrixMultiply(t, scaled, moved);
    GPUMath_MatrixMultiply(t, t, unpitch);
    for (int k = 0; k < 4; ++k) {
      const float cx = kCorners[k][0] * sizeFactor, cy = kCorners[k][1] * sizeFactor;
      const float u = kCorners[k][2], tv = kCorners[k][3];
      float* o = out + (4 * i + k) * kVertexFloats;
      o[0] = v[0] + r * (cx * cs - cy * sn);
      o[1] = v[1] + r * (cy * cs + cx * sn);
      o[2] = v[2];
      o[3] = u;
      o[4] = tv;
      o[5] = u * t[0] + tv * t[4] + t[12];
      o[6] = u * t[1] + tv * t[5] + t[13];
      o[7] = p.afCornerWeight[k] * cornerWeights4[k] * fade;
      o[8] = 1.0f;
      o[9] = reciprocal;
      o[10] = span * reciprocal;
    }
  }
}

// The arrays the quads are built from (all given, every entry finite) and the other values; the
// texture coordinates (the noise's offset, scale and displacement, the source rectangle) within a
// coordinate's reach and the colour a gain that leaves the picture finite.
bool QuadValuesSound(const float* camera, const float* projection, const float* noiseOffset2, const float* color4,
                     const float* cornerWeights4, const float* texCoordScale2, const float* texCoordOffset3,
                     std::initializer_list<float> values, std::initializer_list<float> coordinates) {
  const std::pair<const float*, size_t> arrays[] = {{camera, 16},        {projection, 16},    {noiseOffset2, 2},
                                                    {color4, 4},         {cornerWeights4, 4}, {texCoordScale2, 2},
                                                    {texCoordOffset3, 3}};
  for (const auto& [a, n] : arrays) {
    if (a == nullptr || !AllFinite(a, n)) return false;
  }
  return AllFinite(values) && AllFinite(coordinates) && WithinReach(coordinates) && WithinReach(noiseOffset2, 2) &&
         WithinReach(texCoordScale2, 2) && WithinReach(texCoordOffset3, 3) && GainDrawable({WeightGain(color4, 1)});
}

// Whether every vertex of the first `count` prepared particles comes out finite: finite values can
// still overflow where a radius, a size factor and a texture scale multiply. Built a particle at a
// time, so that the check needs no memory of its own.
bool QuadsFinite(uint32_t count, const HeatShimmerParticle* prepared, const float* camera, const float* projection,
                 const float* fadeRange2, float sizeFactor, float frontDepth, const float* cornerWeights4,
                 const float* texCoordScale2, const float* texCoordOffset3) {
  float quad[4 * kVertexFloats];
  for (uint32_t i = 0; i < count; ++i) {
    BuildHeatShimmerVertices(quad, 1, prepared + i, camera, projection, fadeRange2, sizeFactor, frontDepth,
                             cornerWeights4, texCoordScale2, texCoordOffset3);
    if (!AllFinite(quad, 4 * kVertexFloats)) return false;
    // Each vertex's noise coordinates (set 0's zw).
    for (uint32_t k = 0; k < 4; ++k) {
      if (!WithinReach(quad + k * kVertexFloats + 5, 2)) return false;
    }
  }
  return true;
}

}  // namespace

int CompareHeatShimmerParticleDepth(const void* a, const void* b) {
  const float za = static_cast<const HeatShimmerParticle*>(a)->afPosition[2];
  const float zb = static_cast<const HeatShimmerParticle*>(b)->afPosition[2];
  if (za > zb) return -1;
  if (za < zb) return 1;
  return 0;
}

int32_t CTextureUtil::PrepareHeatShimmerParticles(uint32_t count, const HeatShimmerParticle* particles,
                                                  const float* camera, const float* projection, float nearCull,
                                                  float /*ignored*/, bool viewSpace, float sizeFactor,
                                                  const float* cornerWeights4) {
  if (camera == nullptr || projection == nullptr || cornerWeights4 == nullptr) return 0;
  // Values that are not finite place no particle: the list is emptied, as for a frame without any.
  if (!AllFinite(camera, 16) || !AllFinite(projection, 16) || !AllFinite(cornerWeights4, 4) ||
      !AllFinite({nearCull, sizeFactor})) {
    m_nHeatShimmerVisibleCount = 0;
    return 0;
  }
  // Nothing to show is a list of its own: the previous frame's particles must not be drawn again
  // by a later call that draws what was prepared.
  if (count == 0 || particles == nullptr ||
      (cornerWeights4[0] == 0.0f && cornerWeights4[1] == 0.0f && cornerWeights4[2] == 0.0f &&
       cornerWeights4[3] == 0.0f)) {
    m_nHeatShimmerVisibleCount = 0;
    return 0;
  }
  float view[16];
  NormaliseCameraRows(view, camera);
  float nearZ = 0.0f, farZ = 0.0f;
  NearFar(projection, &nearZ, &farZ);
  m_nHeatShimmerVisibleCount = 0;
  // Without a prepared list (no device yet, or its allocation failed) nothing can be kept.
  const uint32_t capacity = m_pHeatShimmerParticles != nullptr ? m_nHeatShimmerParticleRecords : 0;
  const float p00 = projection[0], p11 = projection[5], p20 = projection[8], p21 = projection[9];
  for (uint32_t i = 0; i < count && m_nHeatShimmerVisibleCount < capacity; ++i) {
    const HeatShimmerParticle& particle = particles[i];
    // A record that is not finite has no place to be drawn at.
    if (!AllFinite(particle.afPosition, 3) || !AllFinite(particle.afCornerWeight, 4) ||
        !AllFinite(particle.afTexCoordScale, 2) || !AllFinite(particle.afTexCoordOffset, 3) ||
        !AllFinite({particle.fRadius, particle.fDepthFadeWeight})) {
      continue;
    }
    const float p[3] = {particle.afPosition[0], particle.afPosition[1],
                        viewSpace ? particle.afPosition[2] : -particle.afPosition[2]};
    float v[3];
    GPUMath_TransformPoint3(v, p, view);
    if (particle.fDepthFadeWeight > 0.0f && std::max(nearCull, nearZ) >= v[2]) continue;
    if (v[2] <= nearZ || v[2] >= farZ) continue;
    const float r = sizeFactor * particle.fRadius;
    const float cx = std::fabs(v[2] * p20 + p00 * v[0]) - p00 * r;
    const float cy = std::fabs(v[2] * p21 + p11 * v[1]) - p11 * r;
    // Only a particle beyond both the horizontal and the vertical extent is dropped.
    if (cx > v[2] && cy > v[2]) continue;
    HeatShimmerParticle& kept = m_pHeatShimmerParticles[m_nHeatShimmerVisibleCount++];
    kept = particle;
    std::memcpy(kept.afPosition, v, sizeof(v));
  }
  std::qsort(m_pHeatShimmerParticles, m_nHeatShimmerVisibleCount, sizeof(HeatShimmerParticle),
             CompareHeatShimmerParticleDepth);
  return static_cast<int32_t>(m_nHeatShimmerVisibleCount);
}

uint32_t CTextureUtil::GetHandle_tech_HeatShimmerParticle_Sn(int32_t taps, bool blend) const {
  const int32_t i = std::clamp(taps, 1, 4) - 1;
  const uint32_t sm3 = blend ? m_shaderSet.tech_HeatShimmerParticle_SM3_BlendAlpha_Sn[i]
                             : m_shaderSet.tech_HeatShimmerParticle_SM3_Sn[i];
  if (sm3 != 0) return sm3;
  return blend ? m_shaderSet.tech_HeatShimmerParticle_BlendAlpha_Sn[i] : m_shaderSet.tech_HeatShimmerParticle_Sn[i];
}

float* GPUTexUtil_HeatShimmerFadeRange(float* out2, const float* projection, float zs, float ze) {
  float n = 0.0f, f = 0.0f;
  NearFar(projection, &n, &f);
  out2[0] = 0.0f;
  out2[1] = 1.0f;
  if (zs <= 0.0f || ze <= 0.0f || zs == ze || (ze > zs && ze <= n) || (zs > ze && ze >= f)) return out2;
  const float za = std::max(zs, n);
  const float db = ze > 0.0f ? DeviceDepth(ze, n, f) : f / (f - n);
  const float da = DeviceDepth(za, n, f);
  out2[0] = 1.0f / (db - da);
  out2[1] = -da * out2[0];
  return out2;
}

HRESULT CTextureUtil::DrawHeatShimmerParticleQuads(uint32_t count, const HeatShimmerParticle* prepared, float width,
                                                   float height, float left, float top, float right, float bottom,
                                                   IGPUTexture* source, IGPUTexture* noise, IGPUTexture* fade,
                                                   const float* camera, const float* projection,
                                                   const float* noiseOffset2, float fadeStart, float fadeEnd,
                                                   bool /*viewSpace: the list holds view positions*/,
                                                   const float* color4, float sizeFactor, float frontDepth,
                                                   const float* cornerWeights4, const float* texCoordScale2,
                                                   const float* texCoordOffset3, float e1, float e2, int32_t taps,
                                                   bool blend, uint32_t flags) {
  if (count == 0 || prepared == nullptr || noise == nullptr || fade == nullptr || camera == nullptr ||
      projection == nullptr || noiseOffset2 == nullptr || color4 == nullptr || cornerWeights4 == nullptr ||
      texCoordScale2 == nullptr || texCoordOffset3 == nullptr) {
    return E_INVALIDARG;
  }
  // The rectangle's rows are divided by the height.
  if (!QuadValuesSound(camera, projection, noiseOffset2, color4, cornerWeights4, texCoordScale2, texCoordOffset3,
                       {width, height, fadeStart, fadeEnd, sizeFactor, frontDepth},
                       {left, top, right, bottom, e1, e2}) ||
      height == 0.0f) {
    return E_INVALIDARG;
  }
  // The noise and the fade are read where the quads are drawn.
  if (ReadsBoundTarget(GetDevice(), {noise, fade})) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr || m_pHeatShimmerVertexBuffer == nullptr || m_pHeatShimmerIndexBuffer == nullptr) {
    return E_NOTIMPL;
  }
  // The quads fit the particle buffers as they were built, whatever count is asked for.
  count = std::min({count, m_pHeatShimmerVertexBuffer->GetBufferSize() / kQuadBytes,
                    m_pHeatShimmerIndexBuffer->GetBufferSize() / kQuadIndexBytes});
  if (count == 0) return E_NOTIMPL;
  const uint32_t technique = GetHandle_tech_HeatShimmerParticle_Sn(taps, blend);
  // Selecting handle 0 would draw with whatever technique was current.
  if (technique == 0) return E_NOTIMPL;
  float view[16], inverse[16];
  NormaliseCameraRows(view, camera);
  float range[2];
  GPUTexUtil_HeatShimmerFadeRange(range, projection, fadeStart, fadeEnd);
  if (!QuadsFinite(count, prepared, view, projection, range, sizeFactor, frontDepth, cornerWeights4, texCoordScale2,
                   texCoordOffset3)) {
    return E_INVALIDARG;
  }
  effect->SetTechnique(technique);

  InverseOrIdentity(inverse, view);
  const float hw = (right - left) / 2.0f, hh = -(bottom - top) / 2.0f;
  float matrices[32], toSource[16];
  std::memcpy(matrices, projection, 16 * sizeof(float));
  const float scale[3] = {hw, hh, 1.0f}, shift[3] = {left + hw, top - hh, 0.0f};
  GPUMath_MatrixScaleTranslation(toSource, scale, shift);
  GPUMath_MatrixMultiply(matrices + 16, projection, toSource);
  effect->SetMatrixArray(ParameterHandle("am44_TransformMatrix"), matrices, 2);
  const float noiseVector[4] = {noiseOffset2[0], noiseOffset2[1], e1, e2};
  effect->SetVectorArray(ParameterHandle("afUV_TexCoordOffsetP32"), noiseVector, 1);

  float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;
  GPUMath_MatrixToEulerAngles(inverse, &yaw, &pitch, &roll);
  float tanX = 1.0f, tanY = 1.0f, aspect = 1.0f;
  GPUMath_GetProjectionTanHalfFov(projection, &tanX, &tanY);
  GPUMath_DecomposePerspectiveMatrix(projection, false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, &aspect, nullptr, nullptr);
  const float steep = std::min(1.0f, std::fabs(pitch) / 1.5707964f);
  float transform[16], d[16];
  GPUMath_MatrixRotationEuler(transform, 0.0f, pitch, roll);
  GPUMath_MatrixMultiply(transform, transform, Diagonal(d, 1.0f - steep, 1.0f - steep));
  GPUMath_MatrixMultiply(transform, transform, Diagonal(d, 1.0f / tanX, 1.0f / tanY));
  GPUMath_MatrixMultiply(transform, transform, Diagonal(d, 2.0f * hw * aspect, 2.0f * hh));
  effect->SetMatrix(ParameterHandle("m44_ColorTransformMatrix"), transform);

  const float rows = std::fabs(bottom - top);
  const float modulate[8] = {0.01f,
                             blend ? 0x1p-24f : rows / height * 0.5f * color4[3],
                             e1,
                             e2,
                             color4[0],
                             color4[1],
                             color4[2],
                             blend ? rows * height * color4[3] : 1.0f};
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), modulate, 2);
  // Above, the colour's alpha arrives folded with the rectangle's size; the kernels read the
  // colour whole from here.
  effect->SetVectorArray(ParameterHandle("afRGBA_Constant"), color4, 1);
  // Bound also when null: a null input reads nothing, never what an earlier pass left bound.
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], source);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[1], noise);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[2], fade);

  auto* vertices = static_cast<float*>(m_pHeatShimmerVertexBuffer->Map(kMapWriteDiscard, 0));
  if (vertices == nullptr) return E_FAIL;
  BuildHeatShimmerVertices(vertices, count, prepared, view, projection, range, sizeFactor, frontDepth,
                                      cornerWeights4, texCoordScale2, texCoordOffset3);
  const HRESULT unmapped = m_pHeatShimmerVertexBuffer->Unmap();
  if (unmapped < 0) return unmapped;
  return DrawIndexedParticles(6 * count, 4 * count, 2 * count, m_pHeatShimmerVertexBuffer, m_pHeatShimmerIndexBuffer,
                              0, 0, flags);
}

HRESULT CTextureUtil::HeatShimmerParticles(bool prepare, uint32_t count, const HeatShimmerParticle* particles,
                                           CRenderTexture* source, CRenderTexture* destination, IGPUTexture* noise,
                                           IGPUTexture* fade, const float* camera, const float* projection,
                                           const float* noiseOffset2, float fadeStart, float fadeEnd, bool viewSpace,
                                           const float* color4, float sizeFactor, float frontDepth,
                                           const float* cornerWeights4, const float* texCoordScale2,
                                           const float* texCoordOffset3, float e1, float e2, int32_t taps,
                                           bool blend) {
  if (m_pHeatShimmerParticles == nullptr || m_nHeatShimmerParticleRecords == 0) return E_NOTIMPL;
  if (noise == nullptr) noise = m_pGPUTextureFilmGrain;
  if (fade == nullptr) fade = m_pGPUTextureRadiusGaussianFade;
  if (camera == nullptr || projection == nullptr) return E_INVALIDARG;
  // Judged before the list is prepared or anything bound: the quads' values, and no texture read
  // as two (each is sampled in a mode of its own) or read where it is drawn.
  if (!QuadValuesSound(camera, projection, noiseOffset2, color4, cornerWeights4, texCoordScale2, texCoordOffset3,
                       {fadeStart, fadeEnd, sizeFactor, frontDepth}, {e1, e2})) {
    return E_INVALIDARG;
  }
  {
    IGPUTexture* const picture = source != nullptr ? source->GetTexture() : nullptr;
    IGPUTexture* const target = destination != nullptr ? destination->GetTexture() : nullptr;
    if (SameTexture(noise, fade) || SameTexture(noise, picture) || SameTexture(noise, target) ||
        SameTexture(fade, picture) || SameTexture(fade, target)) {
      return E_INVALIDARG;
    }
  }
  if (prepare) {
    if (count == 0 || particles == nullptr) return E_INVALIDARG;
    PrepareHeatShimmerParticles(count, particles, camera, projection, fadeStart, 0.0f, viewSpace, sizeFactor,
                                cornerWeights4);
  }
  // A count left from a larger list (or set by hand) never reaches past the records.
  const uint32_t visible = std::min(m_nHeatShimmerVisibleCount, m_nHeatShimmerParticleRecords);
  if (visible == 0) return 1;
  if (source == nullptr || destination == nullptr || source->GetTexture() == nullptr ||
      destination->GetTexture() == nullptr) {
    return E_INVALIDARG;
  }
  if (noise == nullptr || fade == nullptr) return E_INVALIDARG;
  IGPUDevice* device = GetDevice();
  if (device == nullptr) return E_FAIL;
  if (source == destination && device->GetDeviceCaps().m_bSupported_FreeToRenderToSelfTexture == 0) {
    return E_INVALIDARG;
  }
  {
    // The quads' vertices are judged before the picture is copied into the destination.
    float view[16], range[2];
    NormaliseCameraRows(view, camera);
    GPUTexUtil_HeatShimmerFadeRange(range, projection, fadeStart, fadeEnd);
    if (!QuadsFinite(visible, m_pHeatShimmerParticles, view, projection, range, sizeFactor, frontDepth,
                     cornerWeights4, texCoordScale2, texCoordOffset3)) {
      return E_INVALIDARG;
    }
  }
  BindingKeeper keeper(device);
  HRESULT result = destination->SetRenderTarget(0, 0, true, 0);
  if (result < 0) return keeper.Settle(result);
  CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
  const float u = static_cast<float>(source->GetViewportWidth()) * source->GetTexelWidth() + source->GetViewportOriginU();
  const float v = static_cast<float>(source->GetViewportHeight()) * source->GetTexelHeight() + source->GetViewportOriginV();
  const float width = static_cast<float>(destination->GetViewportWidth());
  const float height = static_cast<float>(destination->GetViewportHeight());
  IGPUTexture* picture = source->GetTexture();
  if (source != destination) {
    // The quads cover only part of the picture: the rest is the source as it is.
    const float offsets[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    result = DrawRectGPU_MadT1_Sn(0.0f, 0.0f, width, height, 0.0f, 0.0f, u, v, 1, offsets, white, picture, 0, 0);
    if (result < 0) return keeper.Settle(result);
  }
  const IGPUSurface* surface = destination->GetAlternateSurface(0, -1);
  const bool blending = blend && surface != nullptr && (surface->GetFormatCaps() & GPUFORMATCAPS_BLENDABLE) != 0;
  device->SetRenderStateMode_Blend(blending ? GPURENDERSTATEMODE_BLEND_ALPHA : GPURENDERSTATEMODE_BLEND_OPAQUE);
  device->SetRenderStateMode_WriteMask(blending ? GPURENDERSTATEMODE_WRITEMASK_RGB : GPURENDERSTATEMODE_WRITEMASK_RGBA);
  const int32_t noiseMode = noise->GetSamplerStateMode(), fadeMode = fade->GetSamplerStateMode();
  noise->SetSamplerStateMode(kSamplerNoise);
  fade->SetSamplerStateMode(kSamplerFade);
  const int32_t mode = picture->GetSamplerStateMode();
  picture->SetSamplerStateMode(kSamplerSource);
  result = DrawHeatShimmerParticleQuads(visible, m_pHeatShimmerParticles, width, height, 0.0f, 0.0f, u, v, picture,
                                        noise, fade, camera, projection, noiseOffset2, fadeStart, fadeEnd, viewSpace,
                                        color4, sizeFactor, frontDepth, cornerWeights4, texCoordScale2,
                                        texCoordOffset3, e1, e2, taps, blending, 0);
  picture->SetSamplerStateMode(mode);
  device->SetRenderStateMode_Blend(GPURENDERSTATEMODE_BLEND_OPAQUE);
  device->SetRenderStateMode_WriteMask(GPURENDERSTATEMODE_WRITEMASK_RGBA);
  if (result >= 0) return result;
  noise->SetSamplerStateMode(noiseMode);
  fade->SetSamplerStateMode(fadeMode);
  return keeper.Settle(result);
}

}  // namespace PPFX
