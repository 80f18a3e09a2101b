// GPU queries with a polling state machine; the occlusion query counts the samples that passed
// between Begin and End. The luminance measurement reads exposure values back through them.
#pragma once

#include <cstdint>

#include <d3d11.h>

#include "GPUInterfaceResource.h"

namespace PPFX {

enum GPUQUERYTYPE : int32_t {
  GPUQUERYTYPE_NONE = -1,
  GPUQUERYTYPE_OCCLUSION = 1,  // also the Direct3D query number
};

// Where a query is in its measurement.
enum GPUQUERYSTATE : int32_t {
  GPUQUERYSTATE_NONE = -1,  // no Direct3D query
  GPUQUERYSTATE_IDLE = 0,   // created, nothing measured yet
  GPUQUERYSTATE_BEGUN = 1,
  GPUQUERYSTATE_ENDED = 2,
  GPUQUERYSTATE_FLUSHED = 3,  // polled with a flush, not ready
  GPUQUERYSTATE_READY = 4,
  GPUQUERYSTATE_RESULT = 5,  // result read
};

// Process-wide switch, on: a poll or fetch that asks for a flush may let the device flush.
extern bool s_bEnableQueryFlush;

class IGPUBaseQuery : public IGPUInterface {
 public:
  // Lets go of the Direct3D query and the device; the object is then back at GPUQUERYSTATE_NONE.
  virtual HRESULT ReleaseQuery();
  virtual HRESULT ResetResult() = 0;
  virtual HRESULT FetchResult(int32_t flush) = 0;
  // E_UNEXPECTED for a wrong type or while begun, E_NOTIMPL without a Direct3D query.
  virtual HRESULT CanBegin();
  virtual HRESULT CanEnd();
  virtual HRESULT Begin();
  virtual HRESULT End();
  // The device's answer: S_OK when the data is ready, S_FALSE while not. E_UNEXPECTED while begun.
  virtual HRESULT Poll(int32_t flush);

  // E_NOTIMPL for any type but GPUQUERYTYPE_OCCLUSION. The object stays usable for a later
  // ReleaseQuery when the device refuses the query.
  HRESULT BuildQuery(int32_t type);

  int32_t GetQueryType() const { return m_eQueryType; }
  int32_t GetState() const { return m_eState; }
  ID3D11Query* GetD3DQuery() const { return m_pD3DQuery; }

 protected:
  explicit IGPUBaseQuery(IGPUDevice* device);
  ~IGPUBaseQuery() override;
  HRESULT CreateDeviceQuery();
  ID3D11DeviceContext* GetContext() const;

  IGPUDevice* m_pGPUDevice;  // not counted: the device outlives its objects
  int32_t m_eQueryType = GPUQUERYTYPE_NONE;
  ID3D11Query* m_pD3DQuery = nullptr;
  int32_t m_eState = GPUQUERYSTATE_NONE;
};

class IGPUQueryOcclusion : public IGPUBaseQuery {
 public:
  // Null only when the object cannot be allocated or there is no device.
  static IGPUQueryOcclusion* CreateQueryOcclusion(IGPUDevice* device);

  // Ends an open measurement and waits for its data before letting go.
  HRESULT ReleaseQuery() override;
  HRESULT ResetResult() override;
  // Reads the count without waiting: S_FALSE (nothing changed) while the data is not ready.
  HRESULT FetchResult(int32_t flush) override;
  // Waits for the data of the measurement ended last and gives its count, capped at 0x7fffffff.
  // E_UNEXPECTED before an End.
  virtual HRESULT GetResult(int32_t* count, int32_t flush);

  // -1 until a result was read.
  int32_t GetStoredResult() const { return m_iResult; }

 protected:
  explicit IGPUQueryOcclusion(IGPUDevice* device);
  ~IGPUQueryOcclusion() override = default;

 private:
  int32_t m_iResult = -1;
};

}  // namespace PPFX
