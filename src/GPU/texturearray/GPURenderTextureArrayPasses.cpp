// The render-texture array's passes through the shared texture utility: the average of
// consecutive entries in one multiply-add pass, and the scaled, re-encoded copies into a surface,
// the bound target or a render texture.
#include <cmath>
#include <cstring>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"
#include "GPUTextureUtilArguments.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPURenderTextureArrayPasses.cpp"

namespace PPFX {

namespace {

constexpr int32_t kFilterBilinear = 0;
constexpr int32_t kFilterPoint = 1;

// The right and bottom texture coordinates of a render texture's viewport.
float ViewportRight(const CRenderTexture* texture) {
  return static_cast<float>(texture->GetViewportWidth()) * texture->GetTexelWidth() + texture->GetViewportOriginU();
}

float ViewportBottom(const CRenderTexture* texture) {
  return static_cast<float>(texture->GetViewportHeight()) * texture->GetTexelHeight() +
         texture->GetViewportOriginV();
}

// Binds the destination as target 0 with no depth, as the copies into a render texture need; a copy
// that then refuses its arguments puts the binding back (a BindingKeeper taken before). A
// copy from the destination's own texture would read what it writes (the device reads it as black):
// it is refused before the destination is bound.
HRESULT BindCopyDestination(CRenderTexture* destination, const IGPUTexture* source) {
  if (destination == nullptr || destination->GetDevice() == nullptr) return E_FAIL;
  if (SameTexture(destination->GetTexture(), source)) return E_INVALIDARG;
  const HRESULT hr = destination->SetRenderTarget(0, 0, true, 0, 0);
  if (FAILED(hr)) return hr;
  CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
  return S_OK;
}

}  // namespace

HRESULT CRenderTextureArray::AverageTextures(int32_t destination, int32_t first, int32_t count, uint32_t pair,
                                             float scale, bool reset) {
  // Everything is checked before anything is staged: the staging arrays hold 16 entries.
  if (count < 0 || count > RENDERTEXTUREARRAY_AVERAGE_LIMIT) return E_INVALIDARG;
  const int32_t destinationIndex = ResolveIndex(destination);
  if (destinationIndex < 0 || m_ppTexture[destinationIndex] == nullptr) return E_INVALIDARG;
  CRenderTexture* target = m_ppTexture[destinationIndex];
  CRenderTexture* sources[RENDERTEXTUREARRAY_AVERAGE_LIMIT] = {};
  for (int32_t k = 0; k < count; ++k) {
    // first + k = -1 names the current entry, so a first index of -1 takes the current entry and
    // then entries 0, 1, ...
    const int32_t index = ResolveIndex(first + k);
    if (index < 0 || m_ppTexture[index] == nullptr || m_ppTexture[index]->GetTexture() == nullptr) {
      return E_INVALIDARG;
    }
    sources[k] = m_ppTexture[index];
  }
  const CRenderTexture* firstSource = count > 0 ? sources[0] : EntryAt(first);
  // The pass weighs every entry scale / count: a scale that leaves no finite picture, or an entry
  // that is the destination it draws into, is refused before the destination is bound.
  if (!std::isfinite(scale) || !GainDrawable({std::fabs(static_cast<double>(scale))})) return E_INVALIDARG;
  for (int32_t k = 0; k < count; ++k) {
    if (SameTexture(sources[k]->GetTexture(), target->GetTexture())) return E_INVALIDARG;
  }
  // No entries make no pass: answered before the destination is bound or made current.
  if (count == 0) return E_NOTIMPL;

  const CScopedTextureUtil util;
  if (util.Get() == nullptr) return E_OUTOFMEMORY;
  if (reset) util.Get()->SetDefaultStates(static_cast<uint32_t>(count), 0, 4);
  if (m_pGPUDevice != nullptr) {
    m_pGPUDevice->ApplyLegacyRenderStateDefaults(0);
    m_pGPUDevice->ApplyRenderState_SRGBWriteEnable(0);
    m_pGPUDevice->SetRenderStateMode(0);
  }

  const float weight = count > 0 ? scale / static_cast<float>(count) : 0.0f;
  IGPUTexture* textures[RENDERTEXTUREARRAY_AVERAGE_LIMIT] = {};
  float colors[4 * RENDERTEXTUREARRAY_AVERAGE_LIMIT] = {};
  for (int32_t k = 0; k < count; ++k) {
    textures[k] = sources[k]->GetTexture();
    for (int c = 0; c < 4; ++c) colors[4 * k + c] = weight;
  }
  const float right = firstSource != nullptr ? ViewportRight(firstSource) : 0.0f;
  const float bottom = firstSource != nullptr ? ViewportBottom(firstSource) : 0.0f;
  const auto width = static_cast<float>(target->GetViewportWidth());
  const auto height = static_cast<float>(target->GetViewportHeight());

  int32_t modes[RENDERTEXTUREARRAY_AVERAGE_LIMIT] = {};
  for (int32_t k = 0; k < count; ++k) modes[k] = textures[k]->GetSamplerStateMode();
  for (int32_t k = 0; k < count; ++k) textures[k]->SetSamplerStateMode_Filter(kFilterPoint);
  const int32_t previousIndex = m_iCurrentIndex;
  m_iCurrentIndex = destinationIndex;
  BindingKeeper keeper(m_pGPUDevice);
  if (m_pGPUDevice != nullptr) {
    CRenderTexture* table[RENDERTEXTURE_SLOT_COUNT] = {target};
    CRenderTexture::SetRenderTargets(RENDERTEXTURE_SLOT_COUNT, table, nullptr, nullptr, 0, nullptr, 1.0f, 0, 0, 0);
  }

  uint32_t drawn = static_cast<uint32_t>(count);
  if (!IGPUDevice::IsSupported_ShaderModel3(m_pGPUDevice)) {
    // Without the larger techniques the sum is drawn from the largest count that has one, each
    // weight raised so that the total stays the same.
    while (drawn > 0 && util.Get()->m_shaderSet.GetHandle_tech_MadTn(static_cast<int32_t>(drawn),
                                                                     static_cast<int32_t>(pair)) == 0) {
      --drawn;
    }
    if (drawn > 0 && drawn < static_cast<uint32_t>(count)) {
      const float raise = static_cast<float>(count) / static_cast<float>(drawn);
      for (uint32_t k = 0; k < drawn; ++k) {
        for (int c = 0; c < 4; ++c) colors[4 * k + c] *= raise;
      }
    }
  }
  const HRESULT hr = drawn > 0 ? util.Get()->DrawRectGPU_MadTn(0.0f, 0.0f, width, height, 0.0f, 0.0f, right, bottom,
                                                               drawn, textures, colors, pair, CTextureUtil::kDrawQuad)
                               : E_NOTIMPL;
  if (hr < 0) {
    // A refused draw leaves the binding, the current entry and the entries' modes as they were.
    for (int32_t k = count; k-- > 0;) textures[k]->SetSamplerStateMode(modes[k]);
    m_iCurrentIndex = previousIndex;
    return keeper.Settle(hr);
  }
  for (int32_t k = 0; k < count; ++k) textures[k]->SetSamplerStateMode_Filter(kFilterBilinear);
  return hr;
}

HRESULT CRenderTextureArray::CopyToSurface(IGPUSurface* surface, IGPUTexture* source, uint32_t pair, float scale,
                                           const float* rect4, float right, float bottom, bool /*deviceFlag*/,
                                           uint32_t filter) {
  // The device flag selects a device operation that does nothing on this device.
  if (source == nullptr || rect4 == nullptr) return E_INVALIDARG;
  IGPUDevice* device = nullptr;
  const HRESULT deviceResult = source->GetDevice(&device);
  if (FAILED(deviceResult) || device == nullptr) {
    const HRESULT failure = FAILED(deviceResult) ? deviceResult : E_UNEXPECTED;
    PPFX_ERROR("CRenderTextureArray::CopyToSurface(): pSrcTexture->GetDevice() failed (0x%x: %s).\n",
               static_cast<unsigned>(failure), GetErrorCodeName(failure));
    return failure;
  }
  // The device outlives its textures; only the pointer is needed.
  device->Release();

  uint32_t targetWidth = 0;
  uint32_t targetHeight = 0;
  if (surface != nullptr) {
    GPUPixelDesc pixels{};
    surface->GetPixelDesc(&pixels);
    targetWidth = pixels.Width;
    targetHeight = pixels.Height;
  } else {
    GPUViewport viewport{};
    device->GetViewport(&viewport);
    targetWidth = viewport.Width;
    targetHeight = viewport.Height;
  }

  const CScopedTextureUtil util;
  if (util.Get() == nullptr) return E_OUTOFMEMORY;
  util.Get()->SetDefaultStates(1, filter, static_cast<uint32_t>(-1));
  if (surface != nullptr) {
    device->SetRenderTarget(0, surface);
    CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
  }

  const auto w = static_cast<float>(targetWidth);
  const auto h = static_cast<float>(targetHeight);
  const float x = w * rect4[2];
  const float y = h * rect4[3];
  const float width = w * rect4[0];
  const float height = h * rect4[1];

  const int32_t keptFilter = source->GetSamplerStateMode_Filter();
  const bool resized = width != static_cast<float>(source->GetPixels().Width) ||
                       height != static_cast<float>(source->GetPixels().Height);
  source->SetSamplerStateMode_Filter(filter != 0 && resized ? kFilterBilinear : kFilterPoint);
  const float offset[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  const float color[4] = {scale, scale, scale, scale};
  const HRESULT hr = util.Get()->DrawRectGPU_MadT1_Sn(x, y, width, height, 0.0f, 0.0f, right, bottom, 1, offset,
                                                      color, source, pair, CTextureUtil::kDrawQuad);
  source->SetSamplerStateMode_Filter(keptFilter);
  return hr;
}

HRESULT CRenderTextureArray::CopyTextureToSurface(IGPUSurface* surface, CRenderTexture* source, uint32_t pair,
                                                  float scale, const float* rect4, bool deviceFlag, uint32_t filter) {
  if (source == nullptr) return E_INVALIDARG;
  if (source->GetTexture() == nullptr) return S_FALSE;
  return CopyToSurface(surface, source->GetTexture(), pair, scale, rect4, ViewportRight(source),
                       ViewportBottom(source), deviceFlag, filter);
}

HRESULT CRenderTextureArray::CopyEntryToSurface(IGPUSurface* surface, int32_t index, uint32_t pair, float scale,
                                                const float* rect4, bool deviceFlag, uint32_t filter) {
  CRenderTexture* entry = EntryAt(index);
  if (entry == nullptr) return E_INVALIDARG;
  return CopyTextureToSurface(surface, entry, pair, scale, rect4, deviceFlag, filter);
}

HRESULT CRenderTextureArray::CopyEntryToRenderTexture(CRenderTexture* destination, int32_t index, uint32_t pair,
                                                      float scale, const float* rect4, bool deviceFlag,
                                                      uint32_t filter) {
  CRenderTexture* entry = EntryAt(index);
  if (destination != nullptr && destination->GetDevice() != nullptr && entry == nullptr) return E_INVALIDARG;
  BindingKeeper keeper(destination != nullptr ? destination->GetDevice() : nullptr);
  const HRESULT hr = BindCopyDestination(destination, entry != nullptr ? entry->GetTexture() : nullptr);
  if (FAILED(hr)) return keeper.Settle(hr);
  const HRESULT copied = CopyTextureToSurface(nullptr, entry, pair, scale, rect4, deviceFlag, filter);
  return copied < 0 ? keeper.Settle(copied) : copied;
}

HRESULT CRenderTextureArray::CopyToRenderTexture(CRenderTexture* destination, IGPUTexture* source, uint32_t pair,
                                                 float scale, const float* rect4, float right, float bottom,
                                                 bool deviceFlag, uint32_t filter) {
  BindingKeeper keeper(destination != nullptr ? destination->GetDevice() : nullptr);
  const HRESULT hr = BindCopyDestination(destination, source);
  if (FAILED(hr)) return keeper.Settle(hr);
  const HRESULT copied = CopyToSurface(nullptr, source, pair, scale, rect4, right, bottom, deviceFlag, filter);
  return copied < 0 ? keeper.Settle(copied) : copied;
}

HRESULT CRenderTextureArray::CopyTextureToRenderTexture(CRenderTexture* destination, CRenderTexture* source,
                                                        uint32_t pair, float scale, const float* rect4,
                                                        bool deviceFlag, uint32_t filter) {
  BindingKeeper keeper(destination != nullptr ? destination->GetDevice() : nullptr);
  const HRESULT hr = BindCopyDestination(destination, source != nullptr ? source->GetTexture() : nullptr);
  if (FAILED(hr)) return keeper.Settle(hr);
  const HRESULT copied = CopyTextureToSurface(nullptr, source, pair, scale, rect4, deviceFlag, filter);
  return copied < 0 ? keeper.Settle(copied) : copied;
}

}  // namespace PPFX
