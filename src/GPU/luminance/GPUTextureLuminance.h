// Luminance and depth measurement. CTextureLuminance reduces a render texture to one RGBA8 texel
// and brings that texel back to the CPU by one of five read-back methods, most of which never make
// the rendering thread wait for the GPU. CTextureLuminanceManage owns one of them and the target
// texture the caller draws the scene (or its depth) into; it records each finished measurement in a
// ring of 17 slots and adapts the result over time, as an exposure in luminance mode or as a focus
// distance decoded from a 16-bit depth in depth mode.
#pragma once

#include <cstdint>

#include <windows.h>

#include "GPUResourceManage.h"

namespace PPFX {

class CRenderTexture;
class CTextureUtil;
class IGPUQueryOcclusion;
class IGPUSurface;

// Read-back methods of CTextureLuminance.
enum TEXTURELUMINANCE_ANALYZEMODE : int32_t {
  TLANA_CHOOSE = 0,           // chosen from the device's read-back capabilities when it is attached
  TLANA_SYNCREAD = 1,         // copy to the read surface and map at once
  TLANA_POLLEDREAD = 2,       // copy, then map without waiting until the map succeeds
  TLANA_QUERYREAD = 3,        // an occlusion query around the last draw tells when to map
  TLANA_ASYNCPIXELCOUNT = 4,  // the texel's channels become occlusion-query pixel counts
  TLANA_DELAYEDREAD = 5,      // copy, then map once the latency in frames has passed
};

constexpr uint32_t TEXTURELUMINANCE_QUERY_CAPACITY = 4;
constexpr uint32_t TEXTURELUMINANCE_RING_SIZE = 17;

class CTextureLuminance : public CGPUResourceManage {
 public:
  // Debug name "CTextureLuminance", with a blank and the name when one is given.
  explicit CTextureLuminance(const char* name = nullptr);
  ~CTextureLuminance() override;

  // Releases everything, builds the 1 x 1 texture and the reduction chain for the target (none
  // without a target) and attaches again to the device held before. queryCount is used in the
  // pixel-count mode only. A failure to make the 1 x 1 texture or the chain is returned.
  HRESULT Initialize(CRenderTexture* target, int32_t queryCount, uint32_t reduceFactor, int32_t analyzeMode);

  // With a device: the device resources (CreateDeviceResources), whose failure is returned.
  HRESULT InitializeDevice(IGPUDevice* device) override;
  HRESULT UninitializeDevice() override;
  HRESULT Validate() override;
  HRESULT ReleaseSystemObjects() override;

  // Attaches the 1 x 1 texture, settles the analyze mode, makes the queries and the read surface
  // the mode needs, and leaves the object idle. E_FAIL without a device or without Initialize.
  HRESULT CreateDeviceResources();

  // E_UNEXPECTED without a device or while a measurement is pending, else every query must be
  // ready to begin.
  HRESULT CheckMeasurementReady();
  // Starts a measurement of the source (null: the texture reduced last time). E_INVALIDARG, with
  // nothing changed, when there is nothing to measure; any failure of the reduction or of the
  // read-back issue is returned with the object idle again.
  HRESULT AnalyzeLuminance(CRenderTexture* source, bool setStates);
  // 0 once the read-back is complete; 1 or the device's answer (negative for a map or query that
  // is not ready or failed) while it is not. flag is the query flush flag.
  HRESULT IsResultPending(int32_t flag);
  // Completes the read-back, waiting if necessary, and computes colour and luminance. A read that
  // fails for any reason but "still drawing" ends with its code, the measurement still pending.
  HRESULT GetResult_UpdateInternalLuminance(int32_t flag);
  // The last luminance (-1 while pending) and colour, after completing the read-back.
  float GetLuminance(int32_t flag);
  const float* GetColor(int32_t flag);
  HRESULT SetReadbackLatency(uint32_t frames);

  bool IsPending() const { return m_fLuminance < 0.0f; }
  CRenderTexture* GetReduceTexture(uint32_t index) const {
    return index < m_nReduceTextures ? m_apReduceTexture[index] : nullptr;
  }

  // Fields, in order.
  CRenderTexture* m_pLuminanceTexture = nullptr;
  CRenderTexture** m_apReduceTexture = nullptr;  // kit array of pooled render textures
  uint32_t m_nReduceTextures = 0;
  CRenderTexture* m_pReadSource = nullptr;
  int32_t m_eAnalyzeMode = TLANA_CHOOSE;
  int32_t m_nQueryCount = 0;
  uint32_t m_nQueries = 0;
  IGPUQueryOcclusion* m_apQuery[TEXTURELUMINANCE_QUERY_CAPACITY] = {};
  IGPUSurface* m_pReadSurface = nullptr;
  float m_vColor[4] = {};
  float m_fLuminance = 0.0f;
  uint8_t m_ucB = 0, m_ucG = 0, m_ucR = 0, m_ucA = 0;
  uint32_t m_nPendingPolls = 0;
  uint32_t m_uiReadbackLatency = 2;
  uint32_t m_uiIssueFrameSlot = 0;

 private:
  HRESULT CreateSystemObjects(CRenderTexture* target, uint32_t reduceFactor, int32_t analyzeMode);
  HRESULT CreateReduceChain(CRenderTexture* target, uint32_t reduceFactor);
  void ReleaseReduceChain();
  void ReleaseDeviceObjects();
  void ResetFields();
  // The reduction, the 1 x 1 draw and the read-back issue of the mode.
  HRESULT IssueMeasurement(CTextureUtil* util, CRenderTexture* source, bool setStates);
  HRESULT CopyTexelToReadSurface();
  // Maps the read surface (without waiting unless asked) and takes the texel; nothing when the
  // result is already there. The map's failure is returned unchanged.
  HRESULT ReadSurface(bool wait);
  void ComputeLuminance();
  uint32_t GetFrameSlot() const;

  // The texture utility, held while the chain borrows textures from its pool.
  CTextureUtil* m_pTextureUtil = nullptr;
};

// The creation record of CTextureLuminanceManage, copied whole.
struct TEXTURELUMINANCEMANAGE_INITPARAM {
  int32_t eMode;  // 0 luminance, 1 depth; other values measure luminance
  uint32_t uiTargetWidth;
  uint32_t uiTargetHeight;
  uint32_t uiReduceFactor;
};
static_assert(sizeof(TEXTURELUMINANCEMANAGE_INITPARAM) == 16, "four 32-bit values");

class CTextureLuminanceManage : public CGPUResourceManage {
 public:
  // Debug name "CTextureLuminanceManage", with a blank and the name when one is given.
  explicit CTextureLuminanceManage(const char* name = nullptr);
  ~CTextureLuminanceManage() override;

  // Releases everything, copies the record, makes the target texture and the measurement object
  // and attaches again to the device held before. A failure is returned.
  HRESULT Initialize(const TEXTURELUMINANCEMANAGE_INITPARAM& param);
  HRESULT CreateSystemObjects();

  // With a device: attaches the target texture and the measurement object (the first failure is
  // returned), then resets the adaptation state.
  HRESULT InitializeDevice(IGPUDevice* device) override;
  HRESULT UninitializeDevice() override;
  HRESULT Validate() override;
  HRESULT ReleaseSystemObjects() override;

  HRESULT CheckMeasurementReady();
  // Measures the target texture, which the caller has drawn into; the parameters are recorded with
  // the slot. A failure is returned with nothing recorded; values that are not finite, or a key not
  // above 0 when measuring luminance, are refused (E_INVALIDARG).
  HRESULT MeasureLuminance(float key, float curveParam, float depthNear, float depthFar, bool setStates);
  // Once a frame: collects a finished measurement into the ring and refreshes the interpolated
  // results. A negative answer of the read-back is returned, else 0.
  HRESULT UpdateAdaptation();
  // Fills the whole history with one state. E_INVALIDARG, with nothing changed, without a colour or
  // with values MeasureLuminance refuses (or a luminance or colour that is not finite).
  HRESULT ResetAdaptation(float luminance, const float* color4, float key, float curveParam, float depthNear,
                          float depthFar, bool clearTarget);

  float GetAdaptedValue() const { return m_fAdaptedValue; }
  float GetAdaptedLuminance() const { return m_fAdaptedLuminance; }
  const float* GetAdaptedColor() const { return m_vAdaptedColor; }
  // The scene value that the exposure curve maps onto the luminance, divided by the key.
  float ComputeExposure(float luminance, float curveParam, float key) const;
  HRESULT SetExposureCurveType(int32_t type);

  // Fields, in order.
  int32_t m_eMode = 0;
  uint32_t m_uiTargetWidth = 0;
  uint32_t m_uiTargetHeight = 0;
  uint32_t m_uiReduceFactor = 0;
  CTextureLuminance* m_pQueryLuminance = nullptr;
  CRenderTexture* m_pTargetTexture = nullptr;
  int32_t m_iRingIndex = 0;
  bool m_bMeasuring = false;
  int32_t m_nFramesSinceMeasure = 0;
  float m_fAdaptedValue = 0.0f;
  float m_fAdaptedLuminance = 0.0f;
  float m_vAdaptedColor[4] = {};
  int32_t m_iInterpolationDelay = 4;
  float m_fAdaptationRate = 0.25f;
  int32_t m_eExposureCurveType = 2;
  int32_t m_anFrameInterval[TEXTURELUMINANCE_RING_SIZE] = {};
  float m_avMeasuredColor[TEXTURELUMINANCE_RING_SIZE][4] = {};
  float m_afMeasuredLuminance[TEXTURELUMINANCE_RING_SIZE] = {};
  float m_afMeasuredValue[TEXTURELUMINANCE_RING_SIZE] = {};
  float m_avAdaptedColor[TEXTURELUMINANCE_RING_SIZE][4] = {};
  float m_afAdaptedLuminance[TEXTURELUMINANCE_RING_SIZE] = {};
  float m_afAdaptedValue[TEXTURELUMINANCE_RING_SIZE] = {};
  float m_afKey[TEXTURELUMINANCE_RING_SIZE] = {};
  float m_afCurveParam[TEXTURELUMINANCE_RING_SIZE] = {};
  float m_afDepthNear[TEXTURELUMINANCE_RING_SIZE] = {};
  float m_afDepthFar[TEXTURELUMINANCE_RING_SIZE] = {};

 private:
  bool IsDepthMode() const { return m_eMode == 1; }
  bool UsableAdaptationValues(float key, float curveParam, float depthNear, float depthFar) const;
  void ResetAdaptationState();
  void CollectMeasurement();
  void Interpolate();
};

}  // namespace PPFX
