/*
 * Wraps shader resource views as 2D and volume textures. A view, created here or passed in, is
 * checked for its dimension, and the shared base method then reads description, level count and
 * resource from it. A 2D texture goes on to build one surface per mip level, and uploads and level
 * queries pass through those surfaces. They point back to the texture without a reference, so they
 * have to be taken down before it goes. Memory sizes are recomputed from the description when they
 * are given back, so it must still match what was counted.
 */
#include "GPUInterfaceTexture.h"

#include <algorithm>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceSurface.h"
#include "TinyEffect/TinyEffect.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUInterfaceTexture.cpp"

namespace PPFX {

namespace {

// Four filters times four address modes: the filter sits in bits 0-1 and the address in bits 2-3.
constexpr int32_t kSamplerStateModeCount = 16;

// Tests the dimension of the view, not of the resource, since a 2D resource may also be seen
// through an array view, which the callers refuse.
bool IsViewDimension(ID3D11ShaderResourceView* view, std::initializer_list<D3D11_SRV_DIMENSION> accepted) {
  D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
  view->GetDesc(&desc);
  return std::find(accepted.begin(), accepted.end(), desc.ViewDimension) != accepted.end();
}

}  // namespace

IGPUBaseTexture::IGPUBaseTexture(IGPUDevice* device) : IGPUPixelContainer(device) {
  m_eResourceType = GPURESOURCETYPE_TEXTUREBASE;
}

IGPUBaseTexture::~IGPUBaseTexture() {
  CTinyEffect::ForgetTexture(this);
  ReleaseRef(m_pD3DShaderResourceView);
}

int32_t IGPUBaseTexture::Release() {
  // Tested before the base class lowers the count: a value of 1 means this is the last release,
  // and the level surfaces go while the object is still whole.
  if (m_iRefCount == 1) ReleaseLevelSurfacesAttachToTexture();
  return IGPUPixelContainer::Release();
}

// The default for textures without a 2D upload; the 2D texture supplies its own version.
HRESULT IGPUBaseTexture::SetImage2D(const void*, int32_t, int32_t, uint8_t) { return E_FAIL; }

HRESULT IGPUBaseTexture::SetSamplerStateMode(int32_t mode) {
  if (mode < 0 || mode >= kSamplerStateModeCount) return E_INVALIDARG;
  m_iSamplerStateMode = mode;
  return S_OK;
}

// Replaces the low two bits and keeps the address: filter 2 on mode 13 gives 12 | 2 = 14.
HRESULT IGPUBaseTexture::SetSamplerStateMode_Filter(int32_t filter) {
  if (filter < 0 || filter > 3) return E_INVALIDARG;
  return SetSamplerStateMode((m_iSamplerStateMode & ~3) | filter);
}

// Replaces bits 2-3 and keeps the filter: address 1 on mode 14 gives 2 | 4 = 6.
HRESULT IGPUBaseTexture::SetSamplerStateMode_Address(int32_t address) {
  if (address < 0 || address > 3) return E_INVALIDARG;
  return SetSamplerStateMode((m_iSamplerStateMode & ~0xC) | (address << 2));
}

HRESULT IGPUBaseTexture::ApplySamplerStateMode(int32_t slot, int32_t useCache) {
  if (m_pGPUDevice == nullptr) return E_UNEXPECTED;
  return m_pGPUDevice->ApplySamplerStateMode(slot, m_iSamplerStateMode, useCache);
}

HRESULT IGPUBaseTexture::RegisterShaderResourceView(ID3D11ShaderResourceView* view, uint32_t flags) {
  // Dropped first, so a failed description leaves the texture without a view. The caller must hold
  // its own reference on the new view and must have ruled out null.
  ReleaseRef(m_pD3DShaderResourceView);
  m_eOrigin = GPURESOURCEORIGIN_TEXTURE_FROM_VIEW;
  const HRESULT hr = DescribeShaderResourceView(&m_Desc, view, 0, 0);
  if (FAILED(hr)) return hr;
  DescribePixels(m_Desc);
  m_uiUsage = GetUsageFromBindFlags(m_Desc.BindFlags);
  m_uiFlags = flags;
  // A view may claim more levels than lie below its first one; the chain never does.
  const uint32_t available = m_Desc.MipLevels > m_Desc.View.MipSlice ? m_Desc.MipLevels - m_Desc.View.MipSlice : 0;
  // With 10 levels in the resource and a view starting at level 3, 7 are available, so a claimed 8
  // becomes 7. A view starting at or past the end gets 0.
  m_uiLevelCount = std::min(m_Desc.View.MipLevels, available);
  UpdateFormatCaps();
  ReplaceRef(m_pD3DShaderResourceView, view);
  SetD3DResourceOfView(view);
  return S_OK;
}

// For an 8 x 8 texture with 4 levels, depth 1 and 4 bytes per pixel the sum is (64 + 16 + 4 + 1) *
// 4 = 340. Depth shrinks with the level too, so a 2D texture passes 1.
uint32_t IGPUBaseTexture::GetChainBytes(uint32_t depth) const {
  const auto bytesPerPixel = static_cast<uint32_t>(GetFormatBytesPerPixel(m_PixelDesc.Format));
  uint32_t total = 0;
  for (uint32_t level = 0; level < m_uiLevelCount; ++level) {
    const auto i = static_cast<int32_t>(level);
    total += GetMipLevelSize(m_PixelDesc.Width, i) * GetMipLevelSize(m_PixelDesc.Height, i) *
             GetMipLevelSize(depth, i) * bytesPerPixel;
  }
  return total;
}

IGPUTexture::IGPUTexture(IGPUDevice* device) : IGPUBaseTexture(device) { m_eResourceType = GPURESOURCETYPE_TEXTURE; }

IGPUTexture::~IGPUTexture() {
  ReleaseLevelSurfacesAttachToTexture();
  if (m_bMemoryCounted && m_pGPUDevice != nullptr)
    m_pGPUDevice->DecreaseGPUAllocatedMemorySizeInBytes(GetChainBytes(1));
}

IGPUTexture* IGPUTexture::CreateTexture(IGPUDevice* device, uint32_t width, uint32_t height, uint32_t mipLevels,
                                        DXGI_FORMAT format, GPUMULTISAMPLE_TYPE multisampleType,
                                        int32_t multisampleQuality, uint32_t usage, uint32_t flags, const char* tag) {
  if (width == 0 || height == 0 || device == nullptr || device->GetD3DDevice() == nullptr) return nullptr;
  ID3D11Device* d3dDevice = device->GetD3DDevice();
  const bool target = (usage & (GPUUSAGE_RENDERTARGET | GPUUSAGE_DEPTHSTENCIL)) != 0;
  const auto sampleCount = static_cast<uint32_t>(std::max(GetSampleCountFromMultisampleType(multisampleType), 1));

  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  // Zero makes Direct3D allocate the full chain down to 1 x 1.
  desc.MipLevels = mipLevels;
  desc.ArraySize = 1;
  // A target gets typeless storage so that the shader view below may use another format than the
  // target view, as depth textures need.
  desc.Format = target ? GetTypelessFormat(format) : format;
  desc.SampleDesc = {sampleCount, static_cast<UINT>(multisampleQuality)};
  if ((usage & GPUUSAGE_RENDERTARGET) != 0) desc.BindFlags |= D3D11_BIND_RENDER_TARGET;
  if ((usage & GPUUSAGE_DEPTHSTENCIL) != 0) desc.BindFlags |= D3D11_BIND_DEPTH_STENCIL;
  if ((flags & 0x1) != 0) {
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  } else {
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags |= D3D11_BIND_SHADER_RESOURCE;
  }
  // Refused before any Direct3D object exists, so there is nothing to release.
  if (sampleCount > 1) {
    PPFX_ERROR("IGPUTexture::CreateTexture(): Multisample-texture is not supported.\n");
    return nullptr;
  }

  ID3D11Texture2D* texture = nullptr;
  if (FAILED(d3dDevice->CreateTexture2D(&desc, nullptr, &texture))) {
    PPFX_ERROR("IGPUTexture::CreateTexture(): pD3DDevice->CreateTexture2D() failed.\n");
    return nullptr;
  }
  D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc{};
  // A shader view cannot use a depth format, so a readable counterpart is chosen for depth
  // textures; other textures keep their own format.
  viewDesc.Format =
      (usage & GPUUSAGE_DEPTHSTENCIL) != 0 ? GetShaderResourceFormatFromDepthFormat(format, false) : format;
  viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  // Starts at level 0, and -1 means all levels, so the view fits the chain whether its length was
  // given or left to Direct3D.
  viewDesc.Texture2D = {0, static_cast<UINT>(-1)};
  ID3D11ShaderResourceView* view = nullptr;
  if (FAILED(d3dDevice->CreateShaderResourceView(texture, &viewDesc, &view))) {
    PPFX_ERROR("IGPUTexture::CreateTexture(): pD3DDevice->CreateShaderResourceView() failed.\n");
    texture->Release();
    return nullptr;
  }

  IGPUTexture* result = PFX_NEW(tag) IGPUTexture(device);
  HRESULT hr = E_OUTOFMEMORY;
  if (result != nullptr) {
    hr = result->RegisterD3DTexture(view, 0, flags);
    result->m_bMemoryCounted = true;
  }
  // The texture has taken its own references by now, so the local ones go whether or not it was
  // created.
  view->Release();
  texture->Release();
  if (result == nullptr) return nullptr;
  // Counted whatever the registration did: the destructor gives back the same chain.
  device->IncreaseGPUAllocatedMemorySizeInBytes(result->GetChainBytes(1));
  if (FAILED(hr)) {
    result->Release();
    return nullptr;
  }
  return result;
}

// Wraps a view the caller already has. A null device falls back to the current one, the format
// argument is not read, and nothing is added to the memory count.
IGPUTexture* IGPUTexture::CreateTexture_GPUDEVICETEXTURE(IGPUDevice* device, ID3D11ShaderResourceView* view,
                                                         DXGI_FORMAT /*format*/, const char* tag) {
  if (device == nullptr) device = s_pCurrentGPUDevice;
  if (device == nullptr) return nullptr;
  IGPUTexture* texture = PFX_NEW(tag) IGPUTexture(device);
  if (texture == nullptr) return nullptr;
  if (FAILED(texture->RegisterD3DTexture(view, 0, 0))) {
    texture->Release();
    return nullptr;
  }
  return texture;
}

HRESULT IGPUTexture::RegisterD3DTexture(ID3D11ShaderResourceView* view, int32_t /*unused*/, uint32_t flags) {
  if (view == nullptr) return E_INVALIDARG;
  if (!IsViewDimension(view, {D3D11_SRV_DIMENSION_TEXTURE2D, D3D11_SRV_DIMENSION_TEXTURE2DMS})) return E_INVALIDARG;
  // Must come before the new view is registered, because the release loop runs up to the current
  // level count. Going from 10 levels to 4 in the other order would lose the last 6 surfaces.
  if (m_apGPUSurfaceMipmap != nullptr) ReleaseLevelSurfacesAttachToTexture();
  const HRESULT hr = RegisterShaderResourceView(view, flags);
  if (FAILED(hr)) return hr;
  // The texture still counts as registered when the levels cannot be built: its shader view is in
  // place, and the methods that need a level surface return an error. The sampler mode is reset
  // only on success.
  if (FAILED(CreateLevelSurfacesAttachToTexture())) {
    ReleaseLevelSurfacesAttachToTexture();
  } else {
    SetSamplerStateMode(0);
  }
  return S_OK;
}

HRESULT IGPUTexture::CreateLevelSurfacesAttachToTexture() {
  if (m_uiLevelCount == 0) return E_UNEXPECTED;
  m_apGPUSurfaceMipmap =
      AllocateKitArray<IGPUSurface*>(m_uiLevelCount, PPFX_SOURCE_FILE, __LINE__, "IGPUTexture::m_apGPUSurfaceMipmap");
  if (m_apGPUSurfaceMipmap == nullptr) return E_OUTOFMEMORY;
  for (uint32_t level = 0; level < m_uiLevelCount; ++level) {
    // A level that fails leaves a null entry and the rest carry on, so every user of the array has
    // to test the entry it takes.
    m_apGPUSurfaceMipmap[level] = IGPUSurface::CreateLevelSurface(m_pGPUDevice, this, level, 0);
  }
  return S_OK;
}

// May be called repeatedly: once the array is gone there is nothing left to do. The callers here
// ignore the error for a texture without levels.
HRESULT IGPUTexture::ReleaseLevelSurfacesAttachToTexture() {
  if (m_uiLevelCount == 0) return E_UNEXPECTED;
  if (m_apGPUSurfaceMipmap == nullptr) return S_OK;
  for (uint32_t level = 0; level < m_uiLevelCount; ++level) {
    IGPUSurface*& surface = m_apGPUSurfaceMipmap[level];
    if (surface == nullptr) continue;
    // Someone else still holds this level. It survives the release below, so it is marked invalid
    // and loses its back pointer, which could otherwise outlast the texture.
    if (surface->GetRefCount() > 1) {
      PPFX_WARNING(
          "IGPUTexture::ReleaseLevelSurfacesAttachToTexture(): m_apGPUSurfaceMipmap[%d]->GetRefCount() reference "
          "counter is non-zero: %d.\n",
          static_cast<int>(level), surface->GetRefCount());
      surface->m_bValid = false;
      surface->m_pOwnerTexture = nullptr;
    }
    surface->Release();
    surface = nullptr;
  }
  FreeKitArray(m_apGPUSurfaceMipmap);
  return S_OK;
}

// The second argument is the mip level here, in the place where a surface takes its read flag. The
// pixels must fit that level: level 2 of a 256-pixel-wide texture at 4 bytes is read in rows of 64
// * 4 = 256 bytes.
HRESULT IGPUTexture::SetImage2D(const void* pixels, int32_t level, int32_t writeFlag, uint8_t byteOption) {
  const HRESULT hr = ValidateLock(pixels, level, writeFlag);
  if (FAILED(hr)) return hr;
  if (level < 0 || static_cast<uint32_t>(level) >= m_uiLevelCount || m_apGPUSurfaceMipmap == nullptr ||
      m_apGPUSurfaceMipmap[level] == nullptr) {
    return E_INVALIDARG;
  }
  return m_apGPUSurfaceMipmap[level]->SetImage2D(pixels, level, writeFlag, byteOption);
}

HRESULT IGPUTexture::GetSurfaceLevel(uint32_t level, IGPUSurface** surface) {
  if (surface == nullptr || level >= m_uiLevelCount || m_apGPUSurfaceMipmap == nullptr) return E_INVALIDARG;
  *surface = m_apGPUSurfaceMipmap[level];
  // A level that could not be built has its own error code, with the output set to null. On
  // success the caller owns the added reference and should release it before the texture goes.
  if (*surface == nullptr) return PFX_E_EMPTY_SLOT;
  (*surface)->AddRef();
  return S_OK;
}

// Takes no reference, and reports a level without a surface as E_INVALIDARG, unlike
// GetSurfaceLevel.
HRESULT IGPUTexture::GetLevelDesc(uint32_t level, GPUPixelDesc* desc) {
  if (level >= m_uiLevelCount || m_apGPUSurfaceMipmap == nullptr || m_apGPUSurfaceMipmap[level] == nullptr) {
    return E_INVALIDARG;
  }
  return m_apGPUSurfaceMipmap[level]->GetPixelDesc(desc);
}

IGPUVolumeTexture::IGPUVolumeTexture(IGPUDevice* device) : IGPUBaseTexture(device) {
  m_eResourceType = GPURESOURCETYPE_VOLUMETEXTURE;
}

IGPUVolumeTexture::~IGPUVolumeTexture() {
  if (m_bMemoryCounted && m_pGPUDevice != nullptr) {
    // The depth is that of the largest level, since GetChainBytes shrinks it along the chain: 16 x
    // 16 x 4 with 2 levels at 4 bytes gives 4096 + 512 = 4608.
    m_pGPUDevice->DecreaseGPUAllocatedMemorySizeInBytes(GetChainBytes(m_uiDepth));
  }
}

// Follows the same steps as the 2D version, including the fallback to the current device and the
// unread format.
IGPUVolumeTexture* IGPUVolumeTexture::CreateVolumeTexture_GPUDEVICETEXTURE(IGPUDevice* device,
                                                                           ID3D11ShaderResourceView* view,
                                                                           DXGI_FORMAT /*format*/, const char* tag) {
  if (device == nullptr) device = s_pCurrentGPUDevice;
  if (device == nullptr) return nullptr;
  IGPUVolumeTexture* texture = PFX_NEW(tag) IGPUVolumeTexture(device);
  if (texture == nullptr) return nullptr;
  if (FAILED(texture->RegisterD3DTexture(view, 0, 0))) {
    texture->Release();
    return nullptr;
  }
  return texture;
}

HRESULT IGPUVolumeTexture::RegisterD3DTexture(ID3D11ShaderResourceView* view, int32_t /*unused*/, uint32_t flags) {
  if (view == nullptr) return E_INVALIDARG;
  if (!IsViewDimension(view, {D3D11_SRV_DIMENSION_TEXTURE3D})) return E_INVALIDARG;
  // Volumes get no level surfaces, so there is nothing to take down before a new view is
  // registered.
  const HRESULT hr = RegisterShaderResourceView(view, flags);
  if (FAILED(hr)) return hr;
  // Described at mip offset 0, so this is the depth of the view's first level. A failed
  // registration leaves the former depth in place.
  m_uiDepth = m_Desc.LevelDepth;
  SetSamplerStateMode(0);
  return S_OK;
}

}  // namespace PPFX
