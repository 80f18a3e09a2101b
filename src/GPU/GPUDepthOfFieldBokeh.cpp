// The bokeh images of the scatter method and the image-based bokeh blur: the optical images built
// from the built-in profiles, the user picture, and the statistics that keep a highlight's
// brightness independent of the image that draws it.
#include <cmath>

#include "GPUDepthOfField.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUDepthOfField.cpp"

namespace PPFX {

void CDepthOfField::GetBokehBrightness(bool useLens, float* bright, float* second) const {
  float b = 0.0f, s = 0.5f;
  if (useLens) {
    if (m_iScatterOpticsShape == 5) {
      // The falloff image carries its brightness in the aperture ratio instead of a peak.
      s = GetScaledApertureRatio();
    } else {
      const float* e = m_vBokehShapeSettings;
      const float f = m_fFocalLength;
      b = std::pow(m_fFNumber / 2.0f, e[1]) * (8.0f / m_fApertureFalloffScale) *
          std::pow(4.0f * m_fTanHalfFieldOfView, e[0]) / std::pow(f / (m_fFocusDistance - f) + 1.0f, e[2]);
      if (m_iScatterOpticsShape >= 0 && m_iScatterOpticsShape < kScatterOpticsShapes) {
        s = m_afScatterBokehOpticsPeakPosition[m_iScatterOpticsShape];
      }
    }
  }
  if (bright != nullptr) *bright = b;
  if (second != nullptr) *second = s;
}

}  // namespace PPFX
