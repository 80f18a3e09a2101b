/*
 * Runs an occlusion query on the device's context and tracks it with a state that decides which
 * calls are allowed. Begin and End bracket the draws, Poll asks whether the GPU has finished, and
 * GetResult waits on Poll before FetchResult stores the count. The states are compared by order as
 * well as by equality, so the order of their values matters. Once a count is stored, later calls
 * reuse it until the next Begin.
 */
#include "GPUInterfaceQuery.h"

#include "GPUInterfaceDevice.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUInterfaceQuery.cpp"

namespace PPFX {

// When false, both GetData calls carry the do-not-flush flag, whatever the caller asked for.
bool s_bEnableQueryFlush = true;

namespace {

constexpr uint32_t kLargestCount = 0x7FFFFFFFu;

}  // namespace

IGPUBaseQuery::IGPUBaseQuery(IGPUDevice* device) : m_pGPUDevice(device) {}

IGPUBaseQuery::~IGPUBaseQuery() { ReleaseRef(m_pD3DQuery); }

ID3D11DeviceContext* IGPUBaseQuery::GetContext() const {
  return m_pGPUDevice != nullptr ? m_pGPUDevice->GetD3DDeviceContext() : nullptr;
}

// Clears the device as well, so the object cannot be rebuilt afterwards: CreateDeviceQuery would
// return E_UNEXPECTED.
HRESULT IGPUBaseQuery::ReleaseQuery() {
  ReleaseRef(m_pD3DQuery);
  m_pGPUDevice = nullptr;
  m_eQueryType = GPUQUERYTYPE_NONE;
  m_eState = GPUQUERYSTATE_NONE;
  return S_OK;
}

HRESULT IGPUBaseQuery::BuildQuery(int32_t type) {
  if (type != GPUQUERYTYPE_OCCLUSION) return E_NOTIMPL;
  m_eQueryType = type;
  // The type must be stored first, because CreateDeviceQuery casts it straight to D3D11_QUERY.
  const HRESULT hr = CreateDeviceQuery();
  ResetResult();
  return hr;
}

HRESULT IGPUBaseQuery::CreateDeviceQuery() {
  ReleaseRef(m_pD3DQuery);
  // Cleared before the attempt, so a failed creation leaves the state at NONE and not at that of
  // the old query.
  m_eState = GPUQUERYSTATE_NONE;
  ID3D11Device* device = m_pGPUDevice != nullptr ? m_pGPUDevice->GetD3DDevice() : nullptr;
  const D3D11_QUERY_DESC desc{static_cast<D3D11_QUERY>(m_eQueryType), 0};
  const HRESULT hr = device != nullptr ? device->CreateQuery(&desc, &m_pD3DQuery) : E_UNEXPECTED;
  if (FAILED(hr)) {
    PPFX_ERROR("IGPUBaseQuery::CreateDeviceQuery(): ID3D10Base__Device::CreateQuery() failed.\n");
    m_pD3DQuery = nullptr;
    return hr;
  }
  m_eState = GPUQUERYSTATE_IDLE;
  return S_OK;
}

HRESULT IGPUBaseQuery::CanBegin() {
  if (m_eQueryType != GPUQUERYTYPE_OCCLUSION) return E_UNEXPECTED;
  if (m_pD3DQuery == nullptr || GetContext() == nullptr) return E_NOTIMPL;
  // A query that has ended may begin again without its result being read; the old result is then
  // dropped.
  return m_eState >= GPUQUERYSTATE_IDLE && m_eState != GPUQUERYSTATE_BEGUN ? S_OK : E_UNEXPECTED;
}

HRESULT IGPUBaseQuery::CanEnd() {
  if (m_eQueryType != GPUQUERYTYPE_OCCLUSION) return E_NOTIMPL;
  return m_eState == GPUQUERYSTATE_BEGUN ? S_OK : E_UNEXPECTED;
}

HRESULT IGPUBaseQuery::Begin() {
  const HRESULT hr = CanBegin();
  if (FAILED(hr)) return hr;
  GetContext()->Begin(m_pD3DQuery);
  ResetResult();
  m_eState = GPUQUERYSTATE_BEGUN;
  return S_OK;
}

HRESULT IGPUBaseQuery::End() {
  const HRESULT hr = CanEnd();
  if (FAILED(hr)) return hr;
  GetContext()->End(m_pD3DQuery);
  ResetResult();
  m_eState = GPUQUERYSTATE_ENDED;
  return S_OK;
}

HRESULT IGPUBaseQuery::Poll(int32_t flush) {
  if (m_eState == GPUQUERYSTATE_BEGUN) return E_UNEXPECTED;
  if (m_eState >= GPUQUERYSTATE_RESULT) return S_OK;
  // Without a Direct3D query there is nothing to ask.
  if (m_pD3DQuery == nullptr || GetContext() == nullptr) return E_NOTIMPL;
  // After a flushing poll that finds no result the state is FLUSHED, so the next poll does not
  // flush; if that also fails to find one, the state returns to ENDED. With flush set, a waiting
  // loop therefore flushes on every second poll.
  const bool flushNow = flush != 0 && m_eState == GPUQUERYSTATE_ENDED && s_bEnableQueryFlush;
  const HRESULT hr =
      GetContext()->GetData(m_pD3DQuery, nullptr, 0, flushNow ? 0u : static_cast<UINT>(D3D11_ASYNC_GETDATA_DONOTFLUSH));
  if (hr == S_OK) {
    m_eState = GPUQUERYSTATE_READY;
  } else if (hr == S_FALSE) {
    m_eState = flushNow ? GPUQUERYSTATE_FLUSHED : GPUQUERYSTATE_ENDED;
  } else if (hr == DXGI_ERROR_WAS_STILL_DRAWING) {
    PPFX_WARNING("DXGI_ERROR_WAS_STILL_DRAWING !!\n");
  }
  return hr;
}

IGPUQueryOcclusion::IGPUQueryOcclusion(IGPUDevice* device) : IGPUBaseQuery(device) {}

IGPUQueryOcclusion* IGPUQueryOcclusion::CreateQueryOcclusion(IGPUDevice* device) {
  if (device == nullptr) return nullptr;
  IGPUQueryOcclusion* query = PFX_NEW("IGPUQueryOcclusion") IGPUQueryOcclusion(device);
  if (query == nullptr) return nullptr;
  // The outcome is not passed on: if creation fails, the caller still gets an object, and its
  // Begin returns E_NOTIMPL.
  query->BuildQuery(GPUQUERYTYPE_OCCLUSION);
  return query;
}

HRESULT IGPUQueryOcclusion::ReleaseQuery() {
  if (m_eState > GPUQUERYSTATE_IDLE) {
    // An open query is ended and its result awaited before release, so this call can block.
    if (m_eState == GPUQUERYSTATE_BEGUN) End();
    if (m_eState <= GPUQUERYSTATE_READY) GetResult(nullptr, 1);
  }
  return IGPUBaseQuery::ReleaseQuery();
}

HRESULT IGPUQueryOcclusion::ResetResult() {
  m_iResult = -1;
  return S_OK;
}

HRESULT IGPUQueryOcclusion::FetchResult(int32_t flush) {
  if (m_pD3DQuery == nullptr || GetContext() == nullptr) return E_NOTIMPL;
  uint32_t value = 0;
  const UINT flags = flush != 0 && s_bEnableQueryFlush ? 0u : static_cast<UINT>(D3D11_ASYNC_GETDATA_DONOTFLUSH);
  const HRESULT hr = GetContext()->GetData(m_pD3DQuery, &value, sizeof(value), flags);
  // S_FALSE leaves the value unwritten: storing it would report a count nobody measured.
  if (hr != S_OK) return hr;
  m_eState = GPUQUERYSTATE_RESULT;
  // Clamped to fit the signed result: 0x80000000 would otherwise turn negative, and -1 already
  // means no result.
  m_iResult = static_cast<int32_t>(value >= kLargestCount ? kLargestCount : value);
  return S_OK;
}

HRESULT IGPUQueryOcclusion::GetResult(int32_t* count, int32_t flush) {
  if (m_eState < GPUQUERYSTATE_ENDED) return E_UNEXPECTED;
  if (m_eState != GPUQUERYSTATE_RESULT) {
    HRESULT hr;
    do {
      hr = Poll(flush);
    } while (hr == S_FALSE);
    if (FAILED(hr)) return hr;
    // No flush is needed here, since Poll has just reported the query complete.
    hr = FetchResult(0);
    // S_FALSE counts as success for FAILED, so it is turned into E_UNEXPECTED to keep callers from
    // reading a missing count.
    if (hr != S_OK) return FAILED(hr) ? hr : E_UNEXPECTED;
  }
  if (count != nullptr) *count = m_iResult;
  return S_OK;
}

}  // namespace PPFX
