/*
 * Measures the average colour and luminance of a texture on the GPU, brings it to the CPU without
 * stalling where the device allows, and smooths it over time for exposure or depth adaptation. A
 * measurement shrinks the source through a chain of textures to one texel, then fetches that texel
 * through a staging surface or occlusion query counts. A negative m_fLuminance marks a measurement
 * under way, and a new one is refused until the result is in. The managing class starts
 * measurements with MeasureLuminance and expects UpdateAdaptation once a frame, which collects
 * finished results into a ring of past values and interpolates between two of them.
 */
#include "GPUTextureLuminance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceQuery.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "GPURenderTexture.h"
#include "GPURenderTexturePool.h"
#include "GPUTextureUtil.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUTextureLuminance.cpp"

namespace PPFX {

namespace {

constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
// The pixel-count passes measure with the same weights as the luminance computed from a read
// texel, so that every mode answers the same luminance for the same picture.
constexpr float kRec709[4] = {0.2126f, 0.7152f, 0.0722f, 0.0f};
constexpr uint32_t kLuminanceTextureFlags = 0x4400;
constexpr uint32_t kTargetTextureFlags = 0x400;
constexpr int32_t kLuminanceSamplerMode = 5;  // point filter, clamped
constexpr uint32_t kReadSurfaceStaging = 0x1;

// The largest power of two not above n (n > 0).
uint32_t FloorPowerOfTwo(uint32_t n) {
  // Comparing with n / 2 instead of doubling first keeps p from overflowing: for the largest
  // 32-bit n the loop stops at 2^31. For 1080 it returns 1024.
  uint32_t p = 1;
  while (p <= n / 2) p *= 2;
  return p;
}

// Clamped addressing on a texture for the length of one resample, its own mode back afterwards:
// a reduction that reads the border colour past the edges darkens every edge texel, and the
// small last levels are little but edges.
class ScopedClampedAddress {
 public:
  // The old mode is read in the initializer list, before the body changes the addressing. A null
  // texture leaves -1, which tells the destructor there is nothing to restore.
  explicit ScopedClampedAddress(IGPUTexture* texture)
      : m_pTexture(texture), m_iMode(texture != nullptr ? texture->GetSamplerStateMode() : -1) {
    if (m_pTexture != nullptr) m_pTexture->SetSamplerStateMode_Address(kClampAddress);
  }
  ~ScopedClampedAddress() {
    if (m_pTexture != nullptr && m_iMode >= 0) m_pTexture->SetSamplerStateMode(m_iMode);
  }
  // A copy would restore the mode a second time, possibly after someone else had changed it.
  ScopedClampedAddress(const ScopedClampedAddress&) = delete;
  ScopedClampedAddress& operator=(const ScopedClampedAddress&) = delete;

 private:
  static constexpr int32_t kClampAddress = 1;
  IGPUTexture* m_pTexture;
  int32_t m_iMode;
};

// In C++ the remainder of a negative number is negative, hence the second addition and remainder:
// -1 becomes n - 1 and n becomes 0.
int32_t RingSlot(int32_t index) {
  const int32_t n = static_cast<int32_t>(TEXTURELUMINANCE_RING_SIZE);
  return ((index % n) + n) % n;
}

}  // namespace

// ---- CTextureLuminance ----

CTextureLuminance::CTextureLuminance(const char* name) { SetName("CTextureLuminance", name); }

CTextureLuminance::~CTextureLuminance() { Uninitialize(); }

// Sets plain values only. The pointers to owned objects are not touched, so they must be released
// before this runs. A luminance of 0 means that nothing is being measured.
void CTextureLuminance::ResetFields() {
  m_pReadSource = nullptr;
  m_eAnalyzeMode = TLANA_CHOOSE;
  m_nQueryCount = 0;
  m_nQueries = 0;
  std::memset(m_vColor, 0, sizeof(m_vColor));
  m_fLuminance = 0.0f;
  m_ucB = m_ucG = m_ucR = m_ucA = 0;
  m_nPendingPolls = 0;
  m_uiReadbackLatency = 2;
  m_uiIssueFrameSlot = 0;
}

// Rebuilds everything for a new target. The device is remembered before Uninitialize and handed
// back through ResetDevice, so the caller need not attach it again.
HRESULT CTextureLuminance::Initialize(CRenderTexture* target, int32_t queryCount, uint32_t reduceFactor,
                                      int32_t analyzeMode) {
  IGPUDevice* device = m_pGPUDevice;
  Uninitialize();
  m_nQueryCount = queryCount;
  const HRESULT created = CreateSystemObjects(target, reduceFactor, analyzeMode);
  if (FAILED(created)) {
    // Nothing half made is kept (Validate then tells the truth), and the device stays, so that
    // the next Initialize is made on it.
    ReleaseSystemObjects();
    ResetDevice(device);
    return created;
  }
  return ResetDevice(device);
}

// Creates the one texel texture that ends each measurement, and the chain leading to it. On
// failure it returns with whatever exists so far and relies on Initialize to clean up.
HRESULT CTextureLuminance::CreateSystemObjects(CRenderTexture* target, uint32_t reduceFactor, int32_t analyzeMode) {
  m_pLuminanceTexture =
      PFX_NEW("CTextureLuminance::m_pLuminanceTexture") CRenderTexture((m_strName + "::m_pLuminanceTexture").GetBuffer());
  if (m_pLuminanceTexture == nullptr) return E_OUTOFMEMORY;
  RenderTextureDesc desc;
  desc.Flags = kLuminanceTextureFlags;
  desc.Width = 1;
  desc.Height = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.MultisampleCount = 1;
  const HRESULT hr = m_pLuminanceTexture->Initialize(desc);
  if (FAILED(hr)) return hr;
  // May still be TLANA_CHOOSE here: the choice needs the device's capabilities and is made in
  // CreateDeviceResources.
  m_eAnalyzeMode = analyzeMode;
  // Without a target there is no chain, and the source is resampled straight to the single texel.
  const HRESULT chain = target != nullptr ? CreateReduceChain(target, reduceFactor) : S_OK;
  m_uiReadbackLatency = 2;
  return chain;
}

// Allocates the intermediate sizes between the target and the single texel. A 1920 by 1080 target
// with factor 4 starts from 1024 by 1024, counts h = 5 and gets four textures of 256, 64, 16 and 4
// texels a side; the fifth step is the draw into m_pLuminanceTexture.
HRESULT CTextureLuminance::CreateReduceChain(CRenderTexture* target, uint32_t reduceFactor) {
  const uint32_t width = target->GetDesc().Width;
  const uint32_t height = target->GetDesc().Height;
  if (width == 0 || height == 0) return S_OK;
  const uint32_t e = FloorPowerOfTwo(width);
  const uint32_t f = FloorPowerOfTwo(height);
  // A factor of 0 or 1 would never let the counting loop below reach its end.
  const uint32_t k = std::max(reduceFactor, 2u);
  // h = ceil(log_k(min(e, f))): the steps of factor k that bring the shorter side to one texel.
  // Counted in integers, because the quotient of two logarithms can land a hair above a whole
  // number and add a step.
  uint32_t h = 0;
  // 64 bits, because the last multiplication may pass the 32-bit range; two 32-bit factors always
  // fit.
  for (uint64_t reach = 1; reach < std::min(e, f); reach *= k) ++h;
  // One step or none is done by the final resample alone, so no array or texture utility is
  // needed.
  if (h <= 1) return S_OK;
  const uint32_t count = h - 1;
  m_apReduceTexture =
      AllocateKitArray<CRenderTexture*>(count, PPFX_SOURCE_FILE, __LINE__, "CTextureLuminance::m_apReduceTexture");
  if (m_apReduceTexture == nullptr) return E_OUTOFMEMORY;
  m_pTextureUtil = CSingleTextureUtil::Acquire();
  CRenderTexturePool* pool = m_pTextureUtil != nullptr ? m_pTextureUtil->GetTexturePool() : nullptr;
  if (pool == nullptr) return E_OUTOFMEMORY;
  float w = static_cast<float>(e);
  float hgt = static_cast<float>(f);
  for (uint32_t i = 0; i < count; ++i) {
    // Adding 0.99 before truncating rounds a fraction up and leaves whole results alone: 1024 / 3
    // = 341.33 becomes 342, while 1024 / 4 stays 256.
    w = std::trunc(w / static_cast<float>(k) + 0.99f);
    hgt = std::trunc(hgt / static_cast<float>(k) + 0.99f);
    const int32_t made = pool->AllocateTexture(&m_apReduceTexture[i], static_cast<uint32_t>(w),
                                               static_cast<uint32_t>(hgt), DXGI_FORMAT_R8G8B8A8_UNORM, true, 0, 0);
    if (made < 0) return made;
    // Raised only after a success, so that after a failure ReleaseReduceChain gives back exactly
    // the textures the pool handed out.
    ++m_nReduceTextures;
  }
  return S_OK;
}

// Copes with a chain that was only partly built. The textures go back first, because the pool is
// reached through the texture utility, which is given up last.
void CTextureLuminance::ReleaseReduceChain() {
  if (m_apReduceTexture != nullptr) {
    if (m_pTextureUtil != nullptr && m_pTextureUtil->GetTexturePool() != nullptr && m_nReduceTextures > 0) {
      m_pTextureUtil->GetTexturePool()->ReleaseTextures(m_nReduceTextures, m_apReduceTexture);
    }
    FreeKitArray(m_apReduceTexture);
  }
  m_nReduceTextures = 0;
  if (m_pTextureUtil != nullptr) {
    m_pTextureUtil = nullptr;
    CSingleTextureUtil::Release();
  }
}

// A null device is accepted and ends after the base class. With a device, the system objects must
// exist already, or CreateDeviceResources fails.
HRESULT CTextureLuminance::InitializeDevice(IGPUDevice* device) {
  const HRESULT hr = CGPUResourceManage::InitializeDevice(device);
  if (FAILED(hr)) return hr;
  if (m_pGPUDevice == nullptr) return S_OK;
  return CreateDeviceResources();
}

// Makes the queries and the read surface that the analysis mode calls for. It can be called again
// with another device: the old objects are dropped first.
HRESULT CTextureLuminance::CreateDeviceResources() {
  if (m_pGPUDevice == nullptr || m_pLuminanceTexture == nullptr) return E_FAIL;
  HRESULT hr = m_pLuminanceTexture->InitializeDevice(m_pGPUDevice);
  if (FAILED(hr)) return hr;
  if (m_pLuminanceTexture->GetTexture() != nullptr) m_pLuminanceTexture->GetTexture()->SetSamplerStateMode(kLuminanceSamplerMode);

  // The choice replaces TLANA_CHOOSE, so it is made once and kept until ResetFields. Modes that
  // avoid waiting come first: a device with asynchronous access and queries, but without the
  // single frame capability, gets TLANA_QUERYREAD, and one with none of them gets TLANA_SYNCREAD.
  if (m_eAnalyzeMode == TLANA_CHOOSE) {
    const GPUDeviceCaps& caps = m_pGPUDevice->GetDeviceCaps();
    const bool async = caps.m_bSupported_AsyncAccessRendertarget != 0;
    const bool noWait = caps.m_bSingleFrameInFlight != 0;
    const bool query = caps.m_bSingleFrameInFlightQuery != 0;
    if (async && noWait) {
      m_eAnalyzeMode = TLANA_POLLEDREAD;
    } else if (async && query) {
      m_eAnalyzeMode = TLANA_QUERYREAD;
    } else if (async) {
      m_eAnalyzeMode = TLANA_DELAYEDREAD;
    } else if (query) {
      m_eAnalyzeMode = TLANA_ASYNCPIXELCOUNT;
    } else {
      m_eAnalyzeMode = TLANA_SYNCREAD;
    }
  }

  // A device handed over again starts from fresh objects.
  ReleaseDeviceObjects();
  uint32_t queries = 0;
  if (m_eAnalyzeMode == TLANA_ASYNCPIXELCOUNT) {
    // The queries live in a four-entry array and the polls read the last one, so the count must
    // lie in 1..4 whatever the owner asked for.
    const int32_t held = std::clamp(m_nQueryCount, 1, static_cast<int32_t>(TEXTURELUMINANCE_QUERY_CAPACITY));
    if (held != m_nQueryCount) {
      PPFX_WARNING("CTextureLuminance::CreateDeviceResources(): %d occlusion queries asked for, %d used.\n",
                   m_nQueryCount, held);
    }
    queries = static_cast<uint32_t>(held);
  } else if (m_eAnalyzeMode == TLANA_QUERYREAD) {
    queries = 1;
  }
  for (uint32_t i = 0; i < queries; ++i) {
    hr = m_pGPUDevice->CreateQueryOcclusion(&m_apQuery[i]);
    if (FAILED(hr)) return hr;
    // Kept in step with the loop, so a failure halfway leaves a count that covers only queries
    // that exist.
    m_nQueries = i + 1;
  }
  // Pixel counting gets its numbers from the queries; every other mode copies the texel to a
  // surface the CPU can map, which must match the texture in size and format.
  if (m_eAnalyzeMode != TLANA_ASYNCPIXELCOUNT) {
    const RenderTextureDesc& desc = m_pLuminanceTexture->GetDesc();
    hr = m_pGPUDevice->CreateSurface(desc.Width, desc.Height, desc.Format, &m_pReadSurface, kReadSurfaceStaging);
    if (FAILED(hr)) return hr;
  }
  // Back to idle: a measurement started on the previous device can no longer deliver and would
  // otherwise block the next one.
  m_fLuminance = 0.0f;
  return S_OK;
}

void CTextureLuminance::ReleaseDeviceObjects() {
  for (IGPUQueryOcclusion*& query : m_apQuery) ReleaseRef(query);
  m_nQueries = 0;
  ReleaseRef(m_pReadSurface);
}

// Gives up what belongs to the device but keeps the luminance texture object, the chain and the
// chosen mode, so that InitializeDevice can follow without a new Initialize.
HRESULT CTextureLuminance::UninitializeDevice() {
  if (m_pLuminanceTexture != nullptr) m_pLuminanceTexture->UninitializeDevice();
  ReleaseDeviceObjects();
  return CGPUResourceManage::UninitializeDevice();
}

HRESULT CTextureLuminance::Validate() {
  const HRESULT hr = CGPUResourceManage::Validate();
  if (FAILED(hr)) return hr;
  return m_pLuminanceTexture != nullptr ? S_OK : E_FAIL;
}

// Releases before it resets: ReleaseReduceChain still needs its count and its utility, and
// ResetFields then clears the values that described them.
HRESULT CTextureLuminance::ReleaseSystemObjects() {
  ReleaseDeviceObjects();
  if (m_pLuminanceTexture != nullptr) {
    m_pLuminanceTexture->Release();
    m_pLuminanceTexture = nullptr;
  }
  ReleaseReduceChain();
  ResetFields();
  return CGPUResourceManage::ReleaseSystemObjects();
}

// Refuses while a result is outstanding, since starting again would reuse queries and a read
// surface still in use. Modes without queries pass the loop at once.
HRESULT CTextureLuminance::CheckMeasurementReady() {
  if (m_pGPUDevice == nullptr || m_fLuminance < 0.0f) return E_UNEXPECTED;
  for (uint32_t i = 0; i < m_nQueries; ++i) {
    if (m_apQuery[i] == nullptr) return E_UNEXPECTED;
    const HRESULT hr = m_apQuery[i]->CanBegin();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Position within the group of alternating frames; with a count of 2 it is 0 or 1. The lower bound
// of 1 prevents a remainder by zero when the count is not set.
uint32_t CTextureLuminance::GetFrameSlot() const {
  const uint32_t frames = std::max(s_GPUDeviceDesc.AlternateFrameCount, 1u);
  return m_pGPUDevice != nullptr ? m_pGPUDevice->GetAlternateFrame() % frames : 0;
}

HRESULT CTextureLuminance::AnalyzeLuminance(CRenderTexture* source, bool setStates) {
  HRESULT hr = CheckMeasurementReady();
  if (FAILED(hr)) return hr;
  // Without a source, the texture the previous measurement took its last step from is measured
  // again.
  if (source == nullptr) source = m_pReadSource;
  if (source == nullptr || source->GetTexture() == nullptr || m_pLuminanceTexture == nullptr) return E_INVALIDARG;
  const CScopedTextureUtil util;
  if (util.Get() == nullptr) return E_OUTOFMEMORY;
  const float idle = m_fLuminance;
  // Has to be set before the measurement is issued: in TLANA_SYNCREAD the texel is read inside
  // that call, and ReadSurface returns without reading while the luminance is not negative.
  m_fLuminance = -1.0f;
  hr = IssueMeasurement(util.Get(), source, setStates);
  // A measurement that never started would leave the object pending for good.
  if (FAILED(hr)) {
    m_fLuminance = idle;
    return hr;
  }
  return S_OK;
}

// Shrinks the source to one texel, then starts the transfer that fits the mode. Bound targets are
// resolved before the first draw, before the texel is copied and at the end, and the first failure
// met is the one reported.
HRESULT CTextureLuminance::IssueMeasurement(CTextureUtil* util, CRenderTexture* source, bool setStates) {
  if (setStates) util->SetDefaultStates(1, 1, static_cast<uint32_t>(-1));
  m_pGPUDevice->ApplyRenderState_SRGBWriteEnable(0);
  HRESULT hr = CRenderTexture::ResolveCurrentRenderTargets(1);
  if (FAILED(hr)) return hr;

  CRenderTexture* current = source;
  for (uint32_t i = 0; i < m_nReduceTextures; ++i) {
    CRenderTexture* next = m_apReduceTexture[i];
    // Steps that would not shrink the picture are skipped, because the source may be smaller than
    // the target the chain was made for. A source 100 texels wide with a chain of 256, 64, 16 and
    // 4 goes directly to 64.
    if (next == nullptr || next->GetViewportWidth() >= current->GetViewportWidth()) continue;
    {
      // The inner block ends the clamping right after the draw, before this texture's turn is over
      // and before an error return.
      const ScopedClampedAddress clamped(current->GetTexture());
      hr = util->Resample(current, next, 0, kWhite);
    }
    if (FAILED(hr)) return hr;
    current = next;
  }
  m_pReadSource = current;

  IGPUQueryOcclusion* fence = m_eAnalyzeMode == TLANA_QUERYREAD ? m_apQuery[0] : nullptr;
  // The query is opened before the last draw and closed after the copy, so its completion shows
  // that the GPU has got past both.
  if (fence != nullptr) {
    hr = fence->Begin();
    if (FAILED(hr)) return hr;
  }
  {
    const ScopedClampedAddress clamped(m_pReadSource->GetTexture());
    hr = util->Resample(m_pReadSource, m_pLuminanceTexture, 0, kWhite);
  }
  const HRESULT ended = CRenderTexture::ResolveCurrentRenderTargets(1);
  if (SUCCEEDED(hr)) hr = ended;
  // Remembered for IsResultPending, which reports a result as ready only in the same slot.
  m_uiIssueFrameSlot = GetFrameSlot();
  if (FAILED(hr)) {
    // The query was opened above and has to be closed even on failure, or it could not be begun
    // again.
    if (fence != nullptr) fence->End();
    return hr;
  }
  switch (m_eAnalyzeMode) {
    case TLANA_QUERYREAD: {
      hr = CopyTexelToReadSurface();
      // Closed whether or not the copy succeeded; the copy's own error takes precedence.
      const HRESULT closed = fence != nullptr ? fence->End() : E_UNEXPECTED;
      if (SUCCEEDED(hr)) hr = closed;
      break;
    }
    case TLANA_POLLEDREAD:
      hr = CopyTexelToReadSurface();
      break;
    case TLANA_SYNCREAD:
      hr = CopyTexelToReadSurface();
      // Reads at once and waits for the GPU, so the result is complete when AnalyzeLuminance
      // returns.
      if (SUCCEEDED(hr)) hr = ReadSurface(true);
      break;
    case TLANA_ASYNCPIXELCOUNT:
      hr = util->AnalyzeIntensity(m_pLuminanceTexture->GetTexture(), m_apQuery, m_nQueries, kRec709);
      break;
    case TLANA_DELAYEDREAD:
      // Restarts the count of polls that IsResultPending lets pass before it calls the copy old
      // enough.
      m_nPendingPolls = 0;
      hr = CopyTexelToReadSurface();
      break;
    default:
      hr = E_UNEXPECTED;
      break;
  }
  const HRESULT last = CRenderTexture::ResolveCurrentRenderTargets(1);
  return FAILED(hr) ? hr : last;
}

// Queues a GPU copy of the whole one texel texture, as the null box asks, and returns without
// waiting. The data can be read once the GPU has carried it out, which is what the modes wait for
// in their different ways.
HRESULT CTextureLuminance::CopyTexelToReadSurface() {
  IGPUTexture* texture = m_pLuminanceTexture != nullptr ? m_pLuminanceTexture->GetTexture() : nullptr;
  ID3D11DeviceContext* context = m_pGPUDevice != nullptr ? m_pGPUDevice->GetD3DDeviceContext() : nullptr;
  if (texture == nullptr || m_pReadSurface == nullptr || context == nullptr) return E_UNEXPECTED;
  context->CopySubresourceRegion(m_pReadSurface->GetD3DResource(), m_pReadSurface->GetSubresourceIndex(), 0, 0, 0,
                                 texture->GetD3DResource(), 0, nullptr);
  return S_OK;
}

// Maps the copied texel and turns it into colour and luminance. With wait the map blocks until the
// GPU is done; without it, an unfinished copy comes back as DXGI_ERROR_WAS_STILL_DRAWING and the
// measurement stays pending. A result already read is not read again.
HRESULT CTextureLuminance::ReadSurface(bool wait) {
  if (m_fLuminance >= 0.0f) return S_OK;
  ID3D11DeviceContext* context = m_pGPUDevice != nullptr ? m_pGPUDevice->GetD3DDeviceContext() : nullptr;
  if (m_pReadSurface == nullptr || context == nullptr) return E_UNEXPECTED;
  ID3D11Resource* resource = m_pReadSurface->GetD3DResource();
  const UINT subresource = m_pReadSurface->GetSubresourceIndex();
  D3D11_MAPPED_SUBRESOURCE mapped{};
  const HRESULT hr =
      context->Map(resource, subresource, D3D11_MAP_READ, wait ? 0u : static_cast<UINT>(D3D11_MAP_FLAG_DO_NOT_WAIT),
                   &mapped);
  if (FAILED(hr)) return hr;
  if (mapped.pData == nullptr) {
    context->Unmap(resource, subresource);
    return E_FAIL;
  }
  uint32_t w = 0;
  std::memcpy(&w, mapped.pData, sizeof(w));
  // In R8G8B8A8 red is the lowest byte of the little-endian word: 0xFF204080 gives red 0x80, green
  // 0x40, blue 0x20 and alpha 0xFF.
  m_ucR = static_cast<uint8_t>(w);
  m_ucG = static_cast<uint8_t>(w >> 8);
  m_ucB = static_cast<uint8_t>(w >> 16);
  m_ucA = static_cast<uint8_t>(w >> 24);
  context->Unmap(resource, subresource);
  ComputeLuminance();
  return S_OK;
}

// Scales the four bytes by 1/255 and weighs red, green and blue. The weights add up to 1, so a
// grey of 128 gives a luminance of about 0.502. The result is never negative, and storing it is
// what ends the pending state.
void CTextureLuminance::ComputeLuminance() {
  if (m_fLuminance >= 0.0f) return;
  constexpr float kByte = 0.003921569f;
  m_vColor[0] = static_cast<float>(m_ucR) * kByte;
  m_vColor[1] = static_cast<float>(m_ucG) * kByte;
  m_vColor[2] = static_cast<float>(m_ucB) * kByte;
  m_vColor[3] = static_cast<float>(m_ucA) * kByte;
  m_fLuminance = kRec709[0] * m_vColor[0] + kRec709[1] * m_vColor[1] + kRec709[2] * m_vColor[2];
}

// Returns 0 once the result can be collected. Depending on the mode, a call may itself read the
// texel or count down the delay, so it is not a pure question.
HRESULT CTextureLuminance::IsResultPending(int32_t flag) {
  if (m_fLuminance >= 0.0f) return 0;
  if (m_pGPUDevice == nullptr) return E_UNEXPECTED;
  HRESULT hr;
  switch (m_eAnalyzeMode) {
    case TLANA_QUERYREAD:
    case TLANA_ASYNCPIXELCOUNT: {
      // Only the last of the queries is polled, and it stands for the whole set.
      IGPUQueryOcclusion* last = m_nQueries > 0 ? m_apQuery[m_nQueries - 1] : nullptr;
      if (last == nullptr) return E_UNEXPECTED;
      hr = last->Poll(flag);
      if (hr != 0) return hr;
      if (m_eAnalyzeMode == TLANA_QUERYREAD) {
        // The query has finished, so the copy is done and the blocking map has little or nothing
        // to wait for.
        hr = ReadSurface(true);
        if (hr != 0) return hr;
      }
      break;
    }
    case TLANA_POLLEDREAD:
      hr = ReadSurface(false);
      if (hr != 0) return hr;
      break;
    case TLANA_DELAYEDREAD: {
      const uint32_t frames = std::max(s_GPUDeviceDesc.AlternateFrameCount, 1u);
      // Counts calls, not time, so the latency is in frames only if the owner polls once a frame.
      // With one alternating frame and a latency of 2, two polls answer 1 and the third goes on.
      if (m_nPendingPolls < frames * m_uiReadbackLatency) {
        ++m_nPendingPolls;
        return 1;
      }
      break;
    }
    default:
      break;
  }
  return GetFrameSlot() != m_uiIssueFrameSlot ? 1 : 0;
}

// Fetches the result even if that means waiting, and does nothing when it is already there. On
// failure the luminance stays negative and the object stays pending.
HRESULT CTextureLuminance::GetResult_UpdateInternalLuminance(int32_t flag) {
  if (m_fLuminance >= 0.0f) return S_OK;
  if (m_pGPUDevice == nullptr) return E_UNEXPECTED;
  HRESULT hr = S_OK;
  switch (m_eAnalyzeMode) {
    case TLANA_POLLEDREAD:
      PPFX_WARNING("CTextureUtil::GetResult_UpdateInternalLuminance(): CPU may be blocked.\n");
      // Only "still drawing" is worth waiting for: a removed device answers every map with the
      // same failure.
      do {
        hr = ReadSurface(false);
      } while (hr == DXGI_ERROR_WAS_STILL_DRAWING);
      return hr;
    case TLANA_QUERYREAD:
    case TLANA_ASYNCPIXELCOUNT: {
      // Starts at zero, so channels without a query of their own come out as 0 below.
      int32_t counts[TEXTURELUMINANCE_QUERY_CAPACITY] = {};
      for (uint32_t i = 0; i < m_nQueries; ++i) {
        int32_t count = 0;
        hr = m_apQuery[i] != nullptr ? m_apQuery[i]->GetResult(&count, flag) : E_UNEXPECTED;
        if (FAILED(hr)) return hr;
        // A count stands for a byte, with 255 as full intensity, so anything beyond the range is
        // cut before the narrowing casts.
        counts[i] = std::clamp(count, 0, 255);
      }
      if (m_eAnalyzeMode == TLANA_QUERYREAD) {
        // The query only tells when the copy is done; the texel is on the read surface, which
        // IsResultPending reads unless nobody polled.
        return ReadSurface(true);
      }
      // One or two queries measure a grey: the first count fills red, green and blue, the second
      // alpha. From three on each channel has its own count, and with exactly three alpha is 0.
      if (m_nQueries < 3) {
        m_ucR = m_ucG = m_ucB = static_cast<uint8_t>(counts[0]);
        m_ucA = static_cast<uint8_t>(counts[1]);
      } else {
        m_ucR = static_cast<uint8_t>(counts[0]);
        m_ucG = static_cast<uint8_t>(counts[1]);
        m_ucB = static_cast<uint8_t>(counts[2]);
        m_ucA = static_cast<uint8_t>(counts[3]);
      }
      break;
    }
    case TLANA_SYNCREAD:
    case TLANA_DELAYEDREAD:
      hr = ReadSurface(true);
      while (hr == DXGI_ERROR_WAS_STILL_DRAWING) {
        PPFX_WARNING("CTextureUtil::GetResult_UpdateInternalLuminance(): CPU may be blocked.\n");
        hr = ReadSurface(true);
      }
      return hr;
    default:
      return E_UNEXPECTED;
  }
  ComputeLuminance();
  return S_OK;
}

// The status is dropped here, so a negative return value is the only sign that no result could be
// fetched.
float CTextureLuminance::GetLuminance(int32_t flag) {
  GetResult_UpdateInternalLuminance(flag);
  return m_fLuminance;
}

// Points into the object, so a later measurement changes what the caller sees. After a failed
// fetch it still holds the previous colour.
const float* CTextureLuminance::GetColor(int32_t flag) {
  GetResult_UpdateInternalLuminance(flag);
  return m_vColor;
}

// Takes effect in TLANA_DELAYEDREAD; 0 makes the first poll pass the delay. Initialize puts the
// value back to 2, so call this afterwards.
HRESULT CTextureLuminance::SetReadbackLatency(uint32_t frames) {
  m_uiReadbackLatency = frames;
  return S_OK;
}

// ---- CTextureLuminanceManage ----

CTextureLuminanceManage::CTextureLuminanceManage(const char* name) {
  SetName("CTextureLuminanceManage", name);
  ResetAdaptationState();
}

CTextureLuminanceManage::~CTextureLuminanceManage() { Uninitialize(); }

// The parameters are stored in the members before CreateSystemObjects, which takes the mode, sizes
// and factor from there.
HRESULT CTextureLuminanceManage::Initialize(const TEXTURELUMINANCEMANAGE_INITPARAM& param) {
  IGPUDevice* device = m_pGPUDevice;
  Uninitialize();
  m_eMode = param.eMode;
  m_uiTargetWidth = param.uiTargetWidth;
  m_uiTargetHeight = param.uiTargetHeight;
  m_uiReduceFactor = param.uiReduceFactor;
  const HRESULT created = CreateSystemObjects();
  if (FAILED(created)) {
    // As the measuring object does: nothing half made, the device kept for the next Initialize.
    ReleaseSystemObjects();
    ResetDevice(device);
    return created;
  }
  return ResetDevice(device);
}

// The target texture is initialized before the measuring object, because the latter reads the
// target's size to lay out its chain.
HRESULT CTextureLuminanceManage::CreateSystemObjects() {
  m_pQueryLuminance =
      PFX_NEW("CTextureLuminanceManage::m_pQueryLuminance") CTextureLuminance((m_strName + "::m_pQueryLuminance").GetBuffer());
  if (m_pQueryLuminance == nullptr) return E_OUTOFMEMORY;
  m_pTargetTexture =
      PFX_NEW("CTextureLuminanceManage::m_pTargetTexture") CRenderTexture((m_strName + "::m_pTargetTexture").GetBuffer());
  if (m_pTargetTexture == nullptr) return E_OUTOFMEMORY;
  RenderTextureDesc desc;
  desc.Flags = kTargetTextureFlags;
  desc.Width = m_uiTargetWidth;
  desc.Height = m_uiTargetHeight;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.MultisampleCount = 1;
  HRESULT hr = m_pTargetTexture->Initialize(desc);
  if (FAILED(hr)) return hr;
  // Depth needs green and blue (the two bytes of a 16-bit depth) counted on their own.
  const int32_t queries = m_eMode == 1 ? 3 : (m_eMode > 1 ? m_eMode - 1 : 0);
  hr = m_pQueryLuminance->Initialize(m_pTargetTexture, queries, m_uiReduceFactor, TLANA_CHOOSE);
  return FAILED(hr) ? hr : S_OK;
}

// Both objects are given the device even if the first one fails, and the first failure is
// returned. The adaptation starts over, including delay, rate and curve type, so the owner has to
// set those again afterwards.
HRESULT CTextureLuminanceManage::InitializeDevice(IGPUDevice* device) {
  HRESULT hr = CGPUResourceManage::InitializeDevice(device);
  if (FAILED(hr)) return hr;
  if (m_pGPUDevice != nullptr) {
    if (m_pTargetTexture != nullptr) hr = m_pTargetTexture->InitializeDevice(m_pGPUDevice);
    if (m_pQueryLuminance != nullptr) {
      const HRESULT measurement = m_pQueryLuminance->InitializeDevice(m_pGPUDevice);
      if (SUCCEEDED(hr)) hr = measurement;
    }
  }
  ResetAdaptationState();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CTextureLuminanceManage::UninitializeDevice() {
  if (m_pTargetTexture != nullptr) m_pTargetTexture->UninitializeDevice();
  if (m_pQueryLuminance != nullptr) m_pQueryLuminance->UninitializeDevice();
  return CGPUResourceManage::UninitializeDevice();
}

HRESULT CTextureLuminanceManage::Validate() {
  return m_pQueryLuminance != nullptr && m_pTargetTexture != nullptr ? S_OK : E_FAIL;
}

HRESULT CTextureLuminanceManage::ReleaseSystemObjects() {
  // The measurement object gives its chain back before the target it was measured from goes.
  if (m_pQueryLuminance != nullptr) {
    m_pQueryLuminance->Release();
    m_pQueryLuminance = nullptr;
  }
  if (m_pTargetTexture != nullptr) {
    m_pTargetTexture->Release();
    m_pTargetTexture = nullptr;
  }
  m_eMode = 0;
  m_uiTargetWidth = m_uiTargetHeight = m_uiReduceFactor = 0;
  m_iRingIndex = 0;
  m_bMeasuring = false;
  m_nFramesSinceMeasure = 0;
  return CGPUResourceManage::ReleaseSystemObjects();
}

// The values a slot records: the adaptation divides by the key and takes logarithms of the values
// it gives, so a key that is not above 0 (or any value that is not finite) would spread NaN or an
// infinity through the whole history. Depth keeps no key.
bool CTextureLuminanceManage::UsableAdaptationValues(float key, float curveParam, float depthNear,
                                                     float depthFar) const {
  if (!std::isfinite(key) || !std::isfinite(curveParam) || !std::isfinite(depthNear) || !std::isfinite(depthFar)) {
    return false;
  }
  return IsDepthMode() || key > 0.0f;
}

// Returns settings and history to their defaults. The intervals and keys start at 1 rather than 0
// because Interpolate divides by both.
void CTextureLuminanceManage::ResetAdaptationState() {
  m_iInterpolationDelay = 4;
  m_fAdaptationRate = 0.25f;
  m_eExposureCurveType = 2;
  m_fAdaptedValue = 0.0f;
  m_fAdaptedLuminance = 0.0f;
  std::memset(m_vAdaptedColor, 0, sizeof(m_vAdaptedColor));
  for (uint32_t k = 0; k < TEXTURELUMINANCE_RING_SIZE; ++k) {
    m_anFrameInterval[k] = 1;
    m_afMeasuredLuminance[k] = m_afAdaptedLuminance[k] = 0.0f;
    m_afMeasuredValue[k] = m_afAdaptedValue[k] = 0.0f;
    for (int c = 0; c < 4; ++c) m_avMeasuredColor[k][c] = m_avAdaptedColor[k][c] = 0.0f;
    m_afKey[k] = 1.0f;
    m_afCurveParam[k] = 1.0f;
    m_afDepthNear[k] = 0.0f;
    m_afDepthFar[k] = 0.0f;
  }
}

HRESULT CTextureLuminanceManage::CheckMeasurementReady() {
  return m_pQueryLuminance != nullptr ? m_pQueryLuminance->CheckMeasurementReady() : E_UNEXPECTED;
}

// Starts a measurement of the target texture and notes the values that belong to it. They are
// stored only once it has started: a call refused because another is under way must not overwrite
// the values of that one. The ring index moves only on collection, so both ends use the same slot.
HRESULT CTextureLuminanceManage::MeasureLuminance(float key, float curveParam, float depthNear, float depthFar,
                                                  bool setStates) {
  if (m_pQueryLuminance == nullptr || m_pTargetTexture == nullptr) return E_UNEXPECTED;
  if (!UsableAdaptationValues(key, curveParam, depthNear, depthFar)) return E_INVALIDARG;
  const HRESULT hr = m_pQueryLuminance->AnalyzeLuminance(m_pTargetTexture, setStates);
  if (FAILED(hr)) return hr;
  const int32_t b = RingSlot(m_iRingIndex);
  m_afKey[b] = key;
  m_afCurveParam[b] = curveParam;
  m_afDepthNear[b] = depthNear;
  m_afDepthFar[b] = depthFar;
  m_bMeasuring = true;
  return S_OK;
}

// Meant to be called once a frame, since it counts its own calls as frames. The output is
// interpolated even when no result is ready or the poll failed, so it keeps moving between
// measurements.
HRESULT CTextureLuminanceManage::UpdateAdaptation() {
  // Counted before collecting, so the current frame belongs to the interval: a result collected on
  // the third call records 3.
  m_nFramesSinceMeasure += 1;
  HRESULT poll = S_OK;
  if (m_bMeasuring && m_pQueryLuminance != nullptr) {
    poll = m_pQueryLuminance->IsResultPending(0);
    if (poll == 0) {
      // A read that fails now (a removed device) is not a measurement: nothing is collected and
      // the failure is returned like a failed poll.
      poll = m_pQueryLuminance->GetResult_UpdateInternalLuminance(0);
      if (SUCCEEDED(poll)) {
        poll = S_OK;
        CollectMeasurement();
      }
    }
  }
  Interpolate();
  return poll < 0 ? poll : S_OK;
}

// Stores the finished measurement and blends it with the one before. The ring is filled towards
// lower indices, so the slot after the current one holds the preceding measurement.
void CTextureLuminanceManage::CollectMeasurement() {
  // The smallest normal float: it keeps logarithms and reciprocals of a zero value finite and is
  // negligible otherwise.
  constexpr float eps = 1.17549435e-38f;
  const float rate = m_fAdaptationRate;
  const int32_t b = RingSlot(m_iRingIndex);
  const int32_t o = RingSlot(m_iRingIndex + 1);
  m_anFrameInterval[b] = m_nFramesSinceMeasure;
  m_afMeasuredLuminance[b] = m_pQueryLuminance->GetLuminance(0);
  const float* colour = m_pQueryLuminance->GetColor(0);
  for (int c = 0; c < 4; ++c) m_avMeasuredColor[b][c] = colour[c];
  float value;
  if (IsDepthMode()) {
    // Green is the high byte of the depth and blue the low one. Green 128 and blue 0 give 128/256
    // = 0.5.
    const float d = m_avMeasuredColor[b][1] * 255.0f / 256.0f + m_avMeasuredColor[b][2] * 255.0f / 65536.0f;
    const float n = m_afDepthNear[b], f = m_afDepthFar[b];
    // Turns the stored depth back into a distance: 0 gives the near plane and 1 the far plane.
    // With near 1, far 100 and d = 0.5 the result is 100 / 50.5, about 1.98.
    value = -(f * n / (d * (f - n) - f));
  } else {
    value = HDRTMAP_InverseTonemap(m_eExposureCurveType, m_afMeasuredLuminance[b], m_afCurveParam[b], 1.0f) / m_afKey[b];
  }
  m_afMeasuredValue[b] = value;
  // Moves the given share of the way towards the new value: from 0.4 to a measured 0.8 at rate
  // 0.25 gives 0.5.
  m_afAdaptedLuminance[b] = (m_afMeasuredLuminance[b] - m_afAdaptedLuminance[o]) * rate + m_afAdaptedLuminance[o];
  if (IsDepthMode()) {
    // Distances are blended as reciprocals, which favours near ones: from 10 towards 20 at rate
    // 0.25 gives about 11.4, where a straight blend would give 12.5.
    const float w = 1.0f / (eps + m_afAdaptedValue[o]);
    m_afAdaptedValue[b] = 1.0f / ((1.0f / (value + eps) - w) * rate + w) - eps;
  } else {
    // Blended in logarithms, so equal ratios count as equal steps: from 1 towards 16 at rate 0.25
    // gives 2.
    const float w = std::log(eps + m_afAdaptedValue[o]);
    m_afAdaptedValue[b] = std::exp((std::log(value + eps) - w) * rate + w) - eps;
  }
  for (int c = 0; c < 4; ++c) {
    m_avAdaptedColor[b][c] = (m_avMeasuredColor[b][c] - m_avAdaptedColor[o][c]) * rate + m_avAdaptedColor[o][c];
  }
  // Last use of the slot is over, so the index steps back and wraps to the end of the ring. The
  // next MeasureLuminance writes its values there.
  m_iRingIndex = m_iRingIndex - 1 < 0 ? static_cast<int32_t>(TEXTURELUMINANCE_RING_SIZE) - 1 : m_iRingIndex - 1;
  m_bMeasuring = false;
  m_nFramesSinceMeasure = 0;
}

// Works out the current output between two measurements that lie m_iInterpolationDelay slots
// behind the newest. When a collection moves the index, the former newer slot becomes the older
// one and the fraction restarts at 0, so the output continues from where it was heading without a
// jump.
void CTextureLuminanceManage::Interpolate() {
  constexpr float eps = 1.17549435e-38f;
  const int32_t c = m_iRingIndex;
  const int32_t D = m_iInterpolationDelay;
  const int32_t newer = RingSlot(c + D + 1);
  const int32_t older = RingSlot(c + D + 2);
  const float interval = static_cast<float>(m_anFrameInterval[newer]);
  // One frame into an interval of 4 gives 0.25. If the next measurement takes longer than the
  // interval did, the clamp holds the output at the newer value instead of running past it.
  const float f = std::clamp(static_cast<float>(m_nFramesSinceMeasure) / interval, 0.0f, 1.0f);
  const auto linear = [f](float a, float b) { return a + (b - a) * f; };
  if (IsDepthMode()) {
    // Halfway between 1 and 4 this gives 2, the geometric mean, instead of 2.5.
    const auto logarithmic = [f](float a, float b) {
      const float la = std::log(eps + a);
      return std::exp((std::log(eps + b) - la) * f + la) - eps;
    };
    m_fAdaptedLuminance = logarithmic(m_afAdaptedLuminance[older], m_afAdaptedLuminance[newer]);
    m_fAdaptedValue = logarithmic(m_afAdaptedValue[older], m_afAdaptedValue[newer]);
  } else {
    m_fAdaptedLuminance = linear(m_afAdaptedLuminance[older], m_afAdaptedLuminance[newer]);
    m_fAdaptedValue = linear(m_afAdaptedValue[older], m_afAdaptedValue[newer]);
  }
  for (int k = 0; k < 4; ++k) m_vAdaptedColor[k] = linear(m_avAdaptedColor[older][k], m_avAdaptedColor[newer][k]);
  if (!IsDepthMode()) {
    // Key and curve parameter move with the same fraction as the luminance, so a change of
    // settings fades in along with the measurements made under it.
    const float curveParam = linear(m_afCurveParam[older], m_afCurveParam[newer]);
    const float key = linear(m_afKey[older], m_afKey[newer]);
    m_fAdaptedValue = HDRTMAP_InverseTonemap(m_eExposureCurveType, m_fAdaptedLuminance, curveParam, 1.0f) / key;
  }
}

// Jumps to a given state without adapting. Every slot of the ring gets the same values, so the
// interpolation returns them whichever slots the delay selects. All input is checked first, and a
// refused call changes nothing.
HRESULT CTextureLuminanceManage::ResetAdaptation(float luminance, const float* color4, float key, float curveParam,
                                                 float depthNear, float depthFar, bool clearTarget) {
  if (color4 == nullptr || !UsableAdaptationValues(key, curveParam, depthNear, depthFar)) return E_INVALIDARG;
  if (!std::isfinite(luminance) || !std::all_of(color4, color4 + 4, [](float c) { return std::isfinite(c); })) {
    return E_INVALIDARG;
  }
  const float value = IsDepthMode() ? luminance : luminance / key;
  m_fAdaptedValue = value;
  m_fAdaptedLuminance = luminance;
  for (int c = 0; c < 4; ++c) m_vAdaptedColor[c] = color4[c];
  for (uint32_t k = 0; k < TEXTURELUMINANCE_RING_SIZE; ++k) {
    m_afMeasuredValue[k] = m_afAdaptedValue[k] = value;
    m_afMeasuredLuminance[k] = m_afAdaptedLuminance[k] = luminance;
    for (int c = 0; c < 4; ++c) m_avMeasuredColor[k][c] = m_avAdaptedColor[k][c] = color4[c];
    m_anFrameInterval[k] = 1;
    m_afKey[k] = key;
    m_afCurveParam[k] = curveParam;
    m_afDepthNear[k] = depthNear;
    m_afDepthFar[k] = depthFar;
  }
  // Clearing needs a texture that has a device; without one the history is still reset and the
  // call succeeds.
  if (clearTarget && m_pTargetTexture != nullptr && m_pTargetTexture->GetDevice() != nullptr) {
    m_pTargetTexture->Clear(nullptr, -1);
  }
  return S_OK;
}

// Same formula as the adapted value, for a luminance of the caller's choice. The key is the
// divisor and must not be 0.
float CTextureLuminanceManage::ComputeExposure(float luminance, float curveParam, float key) const {
  return HDRTMAP_InverseTonemap(m_eExposureCurveType, luminance, curveParam, 1.0f) / key;
}

// A negative type selects the default curve, 2, the same one ResetAdaptationState sets.
HRESULT CTextureLuminanceManage::SetExposureCurveType(int32_t type) {
  m_eExposureCurveType = type < 0 ? 2 : type;
  return S_OK;
}

}  // namespace PPFX
