// A depth-of-field object whose creation-time state a test can set (the frame height, the working
// record, the level array, the lookup tables), and a camera that gives a chosen focal length.
#pragma once

#include <cmath>

#include "GPUDepthOfField.h"

struct LensProbe : PPFX::CDepthOfField {
  using CDepthOfField::m_aafScatterBokehLutCoverage;
  using CDepthOfField::m_afScatterBokehOpticsEnergy;
  using CDepthOfField::m_dofParam;
  using CDepthOfField::m_eBlurMode;
  using CDepthOfField::m_fOpticalBlurDistance;
  using CDepthOfField::m_fOpticalBlurScale;
  using CDepthOfField::m_fScatterBokehLutValueDefault;
  using CDepthOfField::m_fScatterBokehRadiusScaleDefault;
  using CDepthOfField::m_nDOFLevelParams;
  using CDepthOfField::m_pDOFLevelParam;
  using CDepthOfField::m_uiFrameHeight;

  // The tangent of half the view over a sensor of size S that gives focal length f for an object
  // in focus at s (the thin-lens form: the object at s fills the sensor).
  static float TanHalfFovFor(double f, double s, double S) { return static_cast<float>((S / f - S / s) / 2.0); }

  // An F-number lens of focal length f focused at s on a 24-unit sensor.
  HRESULT Lens(double f, float N, float s, float S = 24.0f) {
    return SetLensParameters(0.1f, 100000.0f, TanHalfFovFor(f, s, S), 0.0f, 0.0f, s, S, N, 0, 0.0f, 0.0f, 0.0f, 0.0f,
                             0.0f, 0.0f, 0.0f);
  }
};
