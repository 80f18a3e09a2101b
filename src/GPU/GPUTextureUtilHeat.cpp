// Heat-shimmer particles: the CPU preparation (view transform, culling, far-to-near order) and the
// technique choice.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUTextureUtilHeat.cpp"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "GPUMath.h"
#include "GPUTextureUtil.h"

namespace PPFX {

// Turns a caller's particle array into a depth-sorted list of view-space copies and picks the
// effect technique to draw them with. Survivors are packed from the front of
// m_pHeatShimmerParticles, with their number in m_nHeatShimmerVisibleCount. The comparison reads
// afPosition[2] as view depth, so it only orders correctly after the transformed position has been
// stored. The technique lookup is independent of that list.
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
  if (count == 0 || particles == nullptr || camera == nullptr || projection == nullptr || cornerWeights4 == nullptr) {
    return 0;
  }
  if (cornerWeights4[0] == 0.0f && cornerWeights4[1] == 0.0f &&
      cornerWeights4[2] == 0.0f && cornerWeights4[3] == 0.0f) {
    return 0;
  }
  float view[16];
  std::memcpy(view, camera, sizeof(view));
  // Unit-length axis rows remove any scale from the camera matrix, while the copied row 3 keeps
  // its translation.
  for (int r = 0; r < 3; ++r) GPUMath_Vec3Normalize(view + 4 * r, camera + 4 * r);
  float nearZ = 0.0f, farZ = 0.0f;
  GPUMath_DecomposePerspectiveMatrix(projection, false, nullptr, nullptr, nullptr, nullptr, nullptr, &nearZ, &farZ,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  m_nHeatShimmerVisibleCount = 0;
  // Without a prepared list (no device yet, or its allocation failed) nothing can be kept.
  const uint32_t capacity = m_pHeatShimmerParticles != nullptr ? m_nHeatShimmerParticleRecords : 0;
  const float p00 = projection[0], p11 = projection[5], p20 = projection[8], p21 = projection[9];
  // A full list ends the loop before sorting, so input order, not depth, decides which particles
  // are left out.
  for (uint32_t i = 0; i < count && m_nHeatShimmerVisibleCount < capacity; ++i) {
    const HeatShimmerParticle& particle = particles[i];
    const float p[3] = {particle.afPosition[0], particle.afPosition[1],
                        viewSpace ? particle.afPosition[2] : -particle.afPosition[2]};
    float v[3];
    GPUMath_TransformPoint3(v, p, view);
    // Only particles with a depth fade weight obey nearCull: at nearCull 2 and nearZ 0.1, depth
    // 1.5 is dropped with a weight and kept without.
    if (particle.fDepthFadeWeight > 0.0f && std::max(nearCull, nearZ) >= v[2]) continue;
    if (v[2] <= nearZ || v[2] >= farZ) continue;
    const float r = sizeFactor * particle.fRadius;
    // Clip-space distance from the axis less the projected radius, compared with w = v[2]. With
    // p00 1, p20 0, x 12, depth 10 and r 1, cx is 11, which is outside horizontally.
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

// Taps outside 1 to 4 are clamped, so 7 uses entry 3. A zero SM3 handle falls back to the plain
// table, whose entry may also be 0.
uint32_t CTextureUtil::GetHandle_tech_HeatShimmerParticle_Sn(int32_t taps, bool blend) const {
  const int32_t i = std::clamp(taps, 1, 4) - 1;
  const uint32_t sm3 = blend ? m_shaderSet.tech_HeatShimmerParticle_SM3_BlendAlpha_Sn[i]
                             : m_shaderSet.tech_HeatShimmerParticle_SM3_Sn[i];
  if (sm3 != 0) return sm3;
  return blend ? m_shaderSet.tech_HeatShimmerParticle_BlendAlpha_Sn[i] : m_shaderSet.tech_HeatShimmerParticle_Sn[i];
}

}  // namespace PPFX
