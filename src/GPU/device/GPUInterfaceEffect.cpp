/*
 * Loads effects from memory or from a file and presents each one as a reference-counted device
 * resource. Both factories obtain a CTinyEffect first and hand it to Wrap, which registers it and
 * settles who holds the reference. From then on most methods are null-checked calls into that
 * owned effect, so parameter values, the current technique and the device context live there. The
 * wrapper itself adds a cached description, early answers for empty arrays, a reversed-name lookup
 * and a default vertex stride.
 */
#include "GPUInterfaceEffect.h"

#include <cstring>

#include "GPUInterfaceBuffer.h"
#include "GPUInterfaceDevice.h"
#include "ppfx.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUInterfaceEffect.cpp"

namespace PPFX {

IGPUEffect::IGPUEffect(IGPUDevice* device) : IGPUResource(device) { m_eResourceType = GPURESOURCETYPE_EFFECT; }

IGPUEffect::~IGPUEffect() { ReleaseRef(m_pTinyEffect); }

// Takes over the caller's reference to tinyEffect on every path, so the factories must not touch
// that pointer after this call.
HRESULT IGPUEffect::Wrap(IGPUDevice* device, CTinyEffect* tinyEffect, IGPUEffect** effect, const char* caller) {
  IGPUEffect* wrapper = PFX_NEW("IGPUEffect") IGPUEffect(device);
  if (wrapper == nullptr) {
    // With no wrapper to own it, the effect would leak unless released here; *effect keeps the
    // null stored by the factory.
    tinyEffect->Release();
    return E_OUTOFMEMORY;
  }
  *effect = wrapper;
  // Registering takes a reference of its own, which is why the Release that follows does not
  // destroy the effect.
  const HRESULT hr = wrapper->RegisterTinyEffect(tinyEffect);
  // The wrapper now holds the only reference.
  tinyEffect->Release();
  if (FAILED(hr)) {
    PPFX_ERROR("%s: (*ppEffect)->RegisterTinyEffect() failed (0x%x: %s).\n", caller, static_cast<unsigned>(hr),
               GetErrorCodeName(hr));
  }
  return hr;
}

HRESULT IGPUEffect::CreateEffect(IGPUDevice* device, const void* pack, uint64_t size, uint32_t /*reserved*/,
                                 IGPUEffect** effect, void** /*errors*/, bool useInPlace) {
  if (effect == nullptr) return E_INVALIDARG;
  *effect = nullptr;
  // A null device is not rejected here; it only means that a null context goes to the loader.
  ID3D11DeviceContext* context = device != nullptr ? device->GetD3DDeviceContext() : nullptr;
  CTinyEffect* tinyEffect = CTinyEffect::CreateFromMemoryNew(pack, context, useInPlace, size);
  if (tinyEffect == nullptr) return E_FAIL;
  return Wrap(device, tinyEffect, effect, "IGPUEffect::CreateEffect()");
}

HRESULT IGPUEffect::CreateEffectFromFile(IGPUDevice* device, const char* path, uint32_t /*reserved*/,
                                         IGPUEffect** effect) {
  if (effect == nullptr) return E_INVALIDARG;
  *effect = nullptr;
  ID3D11DeviceContext* context = device != nullptr ? device->GetD3DDeviceContext() : nullptr;
  CTinyEffect* tinyEffect = CTinyEffect::CreateFromFileNew(path, context);
  if (tinyEffect == nullptr) return E_FAIL;
  return Wrap(device, tinyEffect, effect, "IGPUEffect::CreateEffectFromFile()");
}

HRESULT IGPUEffect::RegisterTinyEffect(CTinyEffect* tinyEffect) {
  // Null is refused before anything changes, so an effect registered earlier stays in place
  // together with its description.
  if (tinyEffect == nullptr) return E_INVALIDARG;
  ReplaceRef(m_pTinyEffect, tinyEffect);
  // The description is a snapshot: the technique count is copied once, the other fields stay zero,
  // and GetDesc later answers from this copy without asking the effect.
  m_Desc = GPUEffectDesc{};
  m_Desc.uiTechniques = tinyEffect->GetTechniqueCount();
  return S_OK;
}

HRESULT IGPUEffect::GetDesc(GPUEffectDesc* desc) {
  if (desc == nullptr) return E_INVALIDARG;
  *desc = m_Desc;
  return S_OK;
}

// The context lives in the owned effect, which draws through it; the wrapper keeps no copy that
// could drift from it.
ID3D11DeviceContext* IGPUEffect::SetDeviceContext(ID3D11DeviceContext* context) {
  if (m_pTinyEffect == nullptr) return nullptr;
  // With neither a context nor a device, null itself is passed on to the effect.
  if (context == nullptr && m_pGPUDevice != nullptr) context = m_pGPUDevice->GetD3DDeviceContext();
  return m_pTinyEffect->SetDeviceContext(context);
}

ID3D11DeviceContext* IGPUEffect::GetDeviceContext() {
  return m_pTinyEffect != nullptr ? m_pTinyEffect->GetDeviceContext() : nullptr;
}

// Every operation below passes straight through; an effect that never got its CTinyEffect answers
// as an empty one would.
#define PPFX_EFFECT_FORWARD(fallback, call) return m_pTinyEffect != nullptr ? m_pTinyEffect->call : (fallback)

// The fallback follows the return type: E_UNEXPECTED for an HRESULT, 0 for a handle or size, null
// for a pointer. The macro expands to a return statement, so nothing placed after it in a body
// would run.
HRESULT IGPUEffect::OnResetDevice() { PPFX_EFFECT_FORWARD(E_UNEXPECTED, OnResetDevice()); }
HRESULT IGPUEffect::OnLostDevice(IGPUDevice* /*device*/) { PPFX_EFFECT_FORWARD(E_UNEXPECTED, OnLostDevice()); }
uint32_t IGPUEffect::GetParameterByName(uint32_t /*parent*/, const char* name) {
  PPFX_EFFECT_FORWARD(0u, GetParameterByName(name));
}
uint32_t IGPUEffect::ReservedLookup() { return 0; }
uint32_t IGPUEffect::GetTechnique(uint32_t index) { PPFX_EFFECT_FORWARD(0u, GetTechnique(index)); }
uint32_t IGPUEffect::GetTechniqueByName(const char* name) { PPFX_EFFECT_FORWARD(0u, GetTechniqueByName(name)); }

// For "abcd" the result starts as "a", then the loop appends positions 4, 3 and 2, giving "adcb".
// Positions count from 1 here, so stopping at 2 leaves out the first character, which is already
// in place.
uint32_t IGPUEffect::GetTechniqueByReversedName(const char* name) {
  if (name == nullptr) return 0;
  TFXString reversed(name);
  const int length = reversed.GetLength();
  // An empty name takes zero characters and skips the loop; a name of one character comes out
  // unchanged.
  TFXString built = TFXString::Left(reversed, length > 0 ? 1 : 0);
  for (int i = length; i >= 2; --i) built += reversed.GetAt(i);
  return GetTechniqueByName(built.GetBuffer());
}

const char* IGPUEffect::GetTechniqueName(uint32_t technique) {
  PPFX_EFFECT_FORWARD(nullptr, GetTechniqueName(technique));
}
HRESULT IGPUEffect::SetFloat(uint32_t parameter, float value) {
  PPFX_EFFECT_FORWARD(E_UNEXPECTED, SetFloat(parameter, value));
}
HRESULT IGPUEffect::SetFloatArray(uint32_t parameter, const float* values, uint32_t count) {
  // A count of 0 succeeds before the effect is consulted, so the pointer may be null and even a
  // wrapper without an effect returns S_OK. The vector and matrix array methods below do the same.
  if (count == 0) return S_OK;
  PPFX_EFFECT_FORWARD(E_UNEXPECTED, SetFloatArray(parameter, values, count));
}
HRESULT IGPUEffect::SetVector(uint32_t parameter, const float* vector) {
  PPFX_EFFECT_FORWARD(E_UNEXPECTED, SetVector(parameter, vector));
}
HRESULT IGPUEffect::GetVector(uint32_t parameter, float* vector) {
  PPFX_EFFECT_FORWARD(E_UNEXPECTED, GetVector(parameter, vector));
}
HRESULT IGPUEffect::SetVectorArray(uint32_t parameter, const float* vectors, uint32_t count) {
  if (count == 0) return S_OK;
  PPFX_EFFECT_FORWARD(E_UNEXPECTED, SetVectorArray(parameter, vectors, count));
}
HRESULT IGPUEffect::GetVectorArray(uint32_t parameter, float* vectors, uint32_t count) {
  if (count == 0) return S_OK;
  PPFX_EFFECT_FORWARD(E_UNEXPECTED, GetVectorArray(parameter, vectors, count));
}
HRESULT IGPUEffect::SetMatrix(uint32_t parameter, const float* matrix) {
  PPFX_EFFECT_FORWARD(E_UNEXPECTED, SetMatrix(parameter, matrix));
}
HRESULT IGPUEffect::SetMatrixArray(uint32_t parameter, const float* matrices, uint32_t count) {
  if (count == 0) return S_OK;
  PPFX_EFFECT_FORWARD(E_UNEXPECTED, SetMatrixArray(parameter, matrices, count));
}
HRESULT IGPUEffect::SetTexture(uint32_t parameter, IGPUTexture* texture) {
  PPFX_EFFECT_FORWARD(E_UNEXPECTED, SetTexture(parameter, texture));
}
HRESULT IGPUEffect::SetVolumeTexture(uint32_t parameter, IGPUVolumeTexture* texture) {
  PPFX_EFFECT_FORWARD(E_UNEXPECTED, SetVolumeTexture(parameter, texture));
}
HRESULT IGPUEffect::ValidateTechnique(uint32_t technique) {
  PPFX_EFFECT_FORWARD(E_UNEXPECTED, ValidateTechnique(technique));
}
// Same call as ValidateTechnique. Success is S_OK, which is 0, so test the answer with SUCCEEDED
// and not as a bool.
HRESULT IGPUEffect::IsValidTechnique(uint32_t technique) {
  PPFX_EFFECT_FORWARD(E_UNEXPECTED, ValidateTechnique(technique));
}
HRESULT IGPUEffect::SetTechnique(uint32_t technique) { PPFX_EFFECT_FORWARD(E_UNEXPECTED, SetTechnique(technique)); }
uint32_t IGPUEffect::GetCurrentTechnique() { PPFX_EFFECT_FORWARD(0u, GetCurrentTechnique()); }
ID3D11DeviceChild* IGPUEffect::GetVertexProgram(uint32_t technique) {
  PPFX_EFFECT_FORWARD(nullptr, GetVertexProgram(technique));
}
ID3D11DeviceChild* IGPUEffect::GetPixelProgram(uint32_t technique) {
  PPFX_EFFECT_FORWARD(nullptr, GetPixelProgram(technique));
}
// The wrapper does not track the Begin and End bracket: calls are handed on in whatever order they
// come, and only the effect's return value can report a misplaced one.
HRESULT IGPUEffect::Begin(uint32_t* passes, uint32_t flags) { PPFX_EFFECT_FORWARD(E_UNEXPECTED, Begin(passes, flags)); }
HRESULT IGPUEffect::End() { PPFX_EFFECT_FORWARD(E_UNEXPECTED, End()); }
HRESULT IGPUEffect::BeginPass(uint32_t pass) { PPFX_EFFECT_FORWARD(E_UNEXPECTED, BeginPass(pass)); }
HRESULT IGPUEffect::EndPass() { PPFX_EFFECT_FORWARD(E_UNEXPECTED, EndPass()); }
const void* IGPUEffect::GetVertexProgramBlob(uint32_t technique) {
  PPFX_EFFECT_FORWARD(nullptr, GetVertexProgramBlob(technique));
}
const void* IGPUEffect::GetPixelProgramBlob(uint32_t technique) {
  PPFX_EFFECT_FORWARD(nullptr, GetPixelProgramBlob(technique));
}
// Both size getters share one effect call, whose second argument picks the program: 1 for vertex,
// 2 for pixel.
uint32_t IGPUEffect::GetVertexProgramBlobSize(uint32_t technique) {
  PPFX_EFFECT_FORWARD(0u, GetProgramBlobSize(technique, 1));
}
uint32_t IGPUEffect::GetPixelProgramBlobSize(uint32_t technique) {
  PPFX_EFFECT_FORWARD(0u, GetProgramBlobSize(technique, 2));
}
HRESULT IGPUEffect::ApplyVertexInputs(IGPUInputAttribute* inputAttribute, IGPUBuffer* const* vertexBuffers,
                                      const uint32_t* offsets, const uint32_t* strides, uint32_t startSlot,
                                      uint32_t count, uint32_t flag) {
  PPFX_EFFECT_FORWARD(E_UNEXPECTED,
                      ApplyVertexInputs(inputAttribute, vertexBuffers, offsets, strides, startSlot, count, flag));
}

#undef PPFX_EFFECT_FORWARD

HRESULT IGPUEffect::ApplyVertexInput(IGPUInputAttribute* inputAttribute, IGPUBuffer* buffer, uint32_t offset,
                                     uint32_t stride, uint32_t slot, uint32_t flag) {
  // The slot is checked before the stride lookup. With no input attribute or a slot out of range,
  // the stride stays 0 and is passed on as such.
  if (stride == 0 && inputAttribute != nullptr && slot < GPUINPUTATTRIBUTE_STREAM_COUNT) {
    stride = inputAttribute->GetStreamStride(slot);
  }
  // The single binding is passed as arrays of one element. They are locals and parameters of this
  // call, so their addresses are valid only until it returns.
  IGPUBuffer* const buffers[] = {buffer};
  return ApplyVertexInputs(inputAttribute, buffers, &offset, &stride, slot, 1, flag);
}

// Goes to the device and not to the effect, so it works even when no CTinyEffect was registered.
HRESULT IGPUEffect::ResetVertexInputs() {
  if (m_pGPUDevice == nullptr) return E_UNEXPECTED;
  return m_pGPUDevice->ResetInputAssembler();
}

bool IGPUEffect::MayHaveTechniquePrefix(const char* prefix) {
  return prefix != nullptr && m_pTinyEffect != nullptr && m_pTinyEffect->MayHaveTechniquePrefix(prefix);
}

// Without an effect the three listing methods return an empty string, not null.
const char* IGPUEffect::GetTechniqueNames(uint8_t key) {
  return m_pTinyEffect != nullptr ? m_pTinyEffect->GetTechniqueListing(key).GetBuffer() : "";
}

const char* IGPUEffect::GetVertexProgramNames(uint8_t key) {
  return m_pTinyEffect != nullptr ? m_pTinyEffect->GetVertexProgramListing(key).GetBuffer() : "";
}

const char* IGPUEffect::GetFragmentProgramNames(uint8_t key) {
  return m_pTinyEffect != nullptr ? m_pTinyEffect->GetPixelProgramListing(key).GetBuffer() : "";
}

}  // namespace PPFX
