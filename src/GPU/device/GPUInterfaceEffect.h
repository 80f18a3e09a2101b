// The kit's effect object: a device resource that owns one CTinyEffect and passes the handle-based
// operations through to it. Callers look techniques and parameters up by name once, keep the
// handles, set values by handle and bracket each draw with Begin, BeginPass, EndPass and End.
#pragma once

#include <cstdint>

#include <d3d11.h>

#include "GPUInterfaceResource.h"
#include "TinyEffect/TinyEffect.h"

namespace PPFX {

class IGPUBuffer;
class IGPUInputAttribute;
class IGPUTexture;
class IGPUVolumeTexture;
class IGPUVertexBuffer;

struct GPUEffectDesc {
  void* pReserved;
  uint32_t uiReserved0;
  uint32_t uiTechniques;
  uint32_t uiReserved1;
};

class IGPUEffect : public IGPUResource {
 public:
  // Effect from a pack in memory. `size`, when not 0, bounds what the pack may claim; errors is
  // never written. E_INVALIDARG for a null out, E_FAIL when the pack does not load.
  static HRESULT CreateEffect(IGPUDevice* device, const void* pack, uint64_t size, uint32_t reserved,
                              IGPUEffect** effect, void** errors, bool useInPlace);
  // The same from a file: a ".tfxo" pack (in any letter case) or else a plain index text.
  static HRESULT CreateEffectFromFile(IGPUDevice* device, const char* path, uint32_t reserved, IGPUEffect** effect);

  HRESULT RegisterTinyEffect(CTinyEffect* tinyEffect);
  CTinyEffect* GetTinyEffect() const { return m_pTinyEffect; }

  virtual HRESULT GetDesc(GPUEffectDesc* desc);
  // The context the owned effect draws through; null selects the device wrapper's drawing
  // context. Returns the previous one.
  virtual ID3D11DeviceContext* SetDeviceContext(ID3D11DeviceContext* context);
  virtual ID3D11DeviceContext* GetDeviceContext();
  virtual HRESULT OnResetDevice();
  virtual HRESULT OnLostDevice(IGPUDevice* device);
  virtual uint32_t GetParameterByName(uint32_t parent, const char* name);
  virtual uint32_t ReservedLookup();
  virtual uint32_t GetTechnique(uint32_t index);
  virtual uint32_t GetTechniqueByName(const char* name);
  // The name with its characters after the first in reverse order.
  virtual uint32_t GetTechniqueByReversedName(const char* name);
  virtual const char* GetTechniqueName(uint32_t technique);
  virtual HRESULT SetFloat(uint32_t parameter, float value);
  virtual HRESULT SetFloatArray(uint32_t parameter, const float* values, uint32_t count);
  virtual HRESULT SetVector(uint32_t parameter, const float* vector);
  virtual HRESULT GetVector(uint32_t parameter, float* vector);
  virtual HRESULT SetVectorArray(uint32_t parameter, const float* vectors, uint32_t count);
  virtual HRESULT GetVectorArray(uint32_t parameter, float* vectors, uint32_t count);
  virtual HRESULT SetMatrix(uint32_t parameter, const float* matrix);
  virtual HRESULT SetMatrixArray(uint32_t parameter, const float* matrices, uint32_t count);
  virtual HRESULT SetTexture(uint32_t parameter, IGPUTexture* texture);
  // For the elements of a volume sampler array.
  virtual HRESULT SetVolumeTexture(uint32_t parameter, IGPUVolumeTexture* texture);
  virtual HRESULT ValidateTechnique(uint32_t technique);
  virtual HRESULT IsValidTechnique(uint32_t technique);
  virtual HRESULT SetTechnique(uint32_t technique);
  virtual uint32_t GetCurrentTechnique();
  virtual ID3D11DeviceChild* GetVertexProgram(uint32_t technique);
  virtual ID3D11DeviceChild* GetPixelProgram(uint32_t technique);
  virtual HRESULT Begin(uint32_t* passes, uint32_t flags);
  virtual HRESULT End();
  virtual HRESULT BeginPass(uint32_t pass);
  virtual HRESULT EndPass();
  virtual const void* GetVertexProgramBlob(uint32_t technique);
  virtual const void* GetPixelProgramBlob(uint32_t technique);
  virtual uint32_t GetVertexProgramBlobSize(uint32_t technique);
  virtual uint32_t GetPixelProgramBlobSize(uint32_t technique);
  virtual HRESULT ApplyVertexInputs(IGPUInputAttribute* inputAttribute, IGPUBuffer* const* vertexBuffers,
                                    const uint32_t* offsets, const uint32_t* strides, uint32_t startSlot,
                                    uint32_t count, uint32_t flag);
  // A stride of 0 takes the input attribute's stride for the slot.
  virtual HRESULT ApplyVertexInput(IGPUInputAttribute* inputAttribute, IGPUBuffer* buffer, uint32_t offset,
                                   uint32_t stride, uint32_t slot, uint32_t flag);
  virtual HRESULT ResetVertexInputs();

  // False only when no technique name begins with `prefix` (see CTinyEffect); callers forming
  // many names from one stem skip the lookups of a stem that is not there.
  bool MayHaveTechniquePrefix(const char* prefix);

  // Names of the techniques (vertex programs, pixel programs) whose used mark equals the key, one
  // a line; the text stays valid until the next call.
  const char* GetTechniqueNames(uint8_t key);
  const char* GetVertexProgramNames(uint8_t key);
  const char* GetFragmentProgramNames(uint8_t key);

 protected:
  explicit IGPUEffect(IGPUDevice* device);
  ~IGPUEffect() override;

 private:
  static HRESULT Wrap(IGPUDevice* device, CTinyEffect* tinyEffect, IGPUEffect** effect, const char* caller);

  GPUEffectDesc m_Desc = {};
  CTinyEffect* m_pTinyEffect = nullptr;
};

}  // namespace PPFX
