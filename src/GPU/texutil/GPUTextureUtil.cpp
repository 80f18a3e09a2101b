// The texture utility's life cycle, its system textures and buffers, the small accessors and the
// holder of the one instance.
#include "GPUTextureUtil.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "GPUInterfaceBuffer.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "GPUMathColor.h"
#include "GPURenderTexture.h"
#include "GPURenderTexturePool.h"
#include "GPUTextureUtilColour.h"
#include "GPUUtil.h"
#include "ppfxLog.h"
#include "ppfxCheckedConversion.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUTextureUtil.cpp"

namespace PPFX {

namespace {

float s_afScratchColorOffsets[TEXTUREUTIL_SCRATCH_COLORS][4];
float s_afScratchVectors[TEXTUREUTIL_SCRATCH_VECTORS][4];
float s_afRandomOffsets[TEXTUREUTIL_RANDOM_OFFSETS][4];

// A fixed xorshift128 stream, so that the glare ghosts scatter the same way on every run.
void FillRandomOffsets() {
  uint32_t x = 1, y = 1812433255u, z = 1900727105u, w = 1208447044u;
  auto next = [&]() {
    const uint32_t t = x ^ (x << 11);
    x = y;
    y = z;
    z = w;
    w = w ^ (w >> 19) ^ t ^ static_cast<uint32_t>(static_cast<int32_t>(t) >> 8);
    return w;
  };
  auto toSigned = [](uint32_t v) {
    return static_cast<float>(v & 0x7FFFFFFFu) * (1.0f / 2147483648.0f) * 2.0f - 1.0f;
  };
  for (auto& offset : s_afRandomOffsets) {
    const uint32_t w1 = next();
    const uint32_t w2 = next();
    offset[0] = toSigned(w2);
    offset[1] = toSigned(w1);
    offset[2] = 0.0f;
    offset[3] = 0.0f;
  }
}

uint32_t PackChannel(float value) {
  if (value >= 1.0f) return 255;
  if (value <= 0.0f) return 0;
  return SaturatingCast<uint32_t>(value * 255.9999f);
}

// Releases a counted device object and nulls the pointer.
template <class T>
void ReleaseAndNull(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// The effect's listings are kept under 8-bit marks; a key past them names no listing.
constexpr uint32_t kLastListingKey = 0xFF;

uint32_t CountLines(const char* listing) {
  if (listing == nullptr) return 0;
  uint32_t count = 0;
  for (const char* c = listing; *c != '\0'; ++c) count += (*c == '\n') ? 1 : 0;
  return count;
}

}  // namespace

const float* GetTextureUtilRandomOffsets() { return &s_afRandomOffsets[0][0]; }

// ---------------------------------------------------------------------------------------------
// Free functions

float GPUTexUtil_GetAspectRatio(int32_t, float width, float height) { return width / height; }

float GPUTexUtil_GetAspectRatio(const IGPUBaseTexture* texture) {
  const GPUPixelDesc& pixels = texture->GetPixels();
  return GPUTexUtil_GetAspectRatio(0, static_cast<float>(pixels.Width), static_cast<float>(pixels.Height));
}

float GPUTexUtil_GetAspectRatio(const IGPUSurface* surface) {
  const GPUPixelDesc& pixels = surface->GetPixels();
  return GPUTexUtil_GetAspectRatio(0, static_cast<float>(pixels.Width), static_cast<float>(pixels.Height));
}

uint32_t PackColorABGR8(const float* color) {
  return PackChannel(color[0]) | PackChannel(color[1]) << 8 | PackChannel(color[2]) << 16 |
         PackChannel(color[3]) << 24;
}

uint32_t PackColorARGB8(const float* color) {
  return PackChannel(color[2]) | PackChannel(color[1]) << 8 | PackChannel(color[0]) << 16 |
         PackChannel(color[3]) << 24;
}

HeatShimmerParticle* AllocateHeatShimmerParticles(uint32_t count, CPfxMemoryAllocator* allocator, const char* file,
                                                  int line) {
  void* block = allocator->Allocate(sizeof(uint64_t) + sizeof(HeatShimmerParticle) * uint64_t{count}, file, line,
                                    "CTextureUtil::m_pHeatShimmerParticles");
  if (block == nullptr) return nullptr;
  *static_cast<uint64_t*>(block) = count;
  auto* particles = reinterpret_cast<HeatShimmerParticle*>(static_cast<uint8_t*>(block) + sizeof(uint64_t));
  for (uint32_t i = 0; i < count; ++i) new (&particles[i]) HeatShimmerParticle();
  return particles;
}

// ---------------------------------------------------------------------------------------------
// Construction and destruction

CTextureUtil::CTextureUtil(const char* name) : CGPUResourceManage(nullptr) {
  m_shaderSet.Clear();
  SetName("CTextureUtil", name);
  m_pTexturePool = PFX_NEW("CTextureUtil::m_pTexturePool")
      CRenderTexturePool((m_strName + "::m_pTexturePool").GetBuffer());
  FillRandomOffsets();
  ResetNoiseStates();
  ResetFields();
  m_pTextureMeasurement = PFX_NEW("CTextureUtil::m_pTextureMeasurement")
      CRenderTexture((m_strName + "::m_pTextureMeasurement").GetBuffer());
  if (m_pTextureMeasurement != nullptr) {
    RenderTextureDesc desc;
    desc.Flags = 0;
    desc.Width = 16;
    desc.Height = 16;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.MultisampleCount = 1;
    desc.MultisampleQuality = 0;
    desc.MipLevels = 0;
    m_pTextureMeasurement->Initialize(desc);
  }
}

void CTextureUtil::ResetFields() {
  m_pTextureMeasurement = nullptr;
  for (float*& transform : m_apTexCoordTransform) transform = nullptr;
  m_fTexCoordTransformAspect = 1.0f;
  m_bInitializeSharedTexturePool = true;
  m_bFilmGrain = true;
  m_nHeatShimmerParticleCapacity = 128;
  m_nViewCount = 1;
  ClearDeviceObjectPointers();
}

CTextureUtil::~CTextureUtil() {
  // A device remembered after a loss must outlive the effect made on it, released below.
  IGPUDevice* remembered = m_pReleasedDevice;
  if (remembered != nullptr) remembered->AddRef();
  if (m_pReleasedDevice != nullptr) {
    ReleaseDeviceResources(nullptr);
    CGPUResourceManage::UninitializeDevice();
  }
  // The base destructor would run only its own versions; ours must run while they are in place.
  if (m_pGPUDevice != nullptr) CTextureUtil::UninitializeDevice();
  CTextureUtil::ReleaseSystemObjects();
  // An effect whose lost-device call failed is kept by the release so that a later one can try
  // again; no later one comes now.
  if (m_shaderSet.m_pEffect != nullptr) {
    for (IGPUInputAttribute*& attribute : m_shaderSet.m_apInputAttribute) ReleaseRef(attribute);
    ReleaseRef(m_shaderSet.m_pEffect);
  }
  ReleaseRef(remembered);
  PfxDelete(m_pTexturePool);
  m_pTexturePool = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Manager operations

HRESULT CTextureUtil::InitializeDevice(IGPUDevice* device) {
  PPFX_INFO("==== CTextureUtil::InitializeDevice() ====\n");
  const bool keepEffect = m_pReleasedDevice != nullptr && m_pReleasedDevice->IsSameDevice(device) >= 0;
  HRESULT hr = CGPUResourceManage::InitializeDevice(device);
  if (FAILED(hr)) {
    PPFX_ERROR("CTextureUtil::InitializeDevice(): CGPUResourceManage::InitializeDevice() failed (0x%x: %s).\n",
               static_cast<unsigned>(hr), GetErrorCodeName(hr));
    return hr;
  }
  if (m_pGPUDevice == nullptr) return S_OK;
  // The constructor could not make these: nothing below can work without them.
  if (m_pTexturePool == nullptr || m_pTextureMeasurement == nullptr) {
    PPFX_ERROR("CTextureUtil::InitializeDevice(): the texture pool or the measurement target is missing.\n");
    return E_OUTOFMEMORY;
  }
  // An effect kept for a lost device belongs to that device; another device gets its own.
  if (!keepEffect && m_shaderSet.m_pEffect != nullptr) m_shaderSet.UninitializeDevice(nullptr);
  hr = m_shaderSet.InitializeDevice(m_pGPUDevice, keepEffect);
  if (FAILED(hr)) {
    PPFX_ERROR("CTextureUtil::InitializeDevice(): m_shaderSet.InitializeDevice() failed (0x%x: %s).\n",
               static_cast<unsigned>(hr), GetErrorCodeName(hr));
    return hr;
  }
  PPFX_INFO("CTextureUtil::InitializeDevice(): m_shaderSet.InitializeDevice() succeeded.\n");
  SetHDRFormatFactor(32.0f, 1.0f);
  m_nMotionBlurSampleParity = 1;
  m_nMotionBlurSampleLimit = 0;
  m_bVignetteByOptics = false;
  if (m_bInitializeSharedTexturePool) {
    hr = InitializeDeviceSharedTexturePoolWithCheck(true);
    if (FAILED(hr)) {
      PPFX_ERROR("CTextureUtil::InitializeDevice(): InitializeDeviceSharedTexturePool() failed (0x%x: %s).\n",
                 static_cast<unsigned>(hr), GetErrorCodeName(hr));
      return hr;
    }
  }
  hr = m_pTextureMeasurement->InitializeDevice(m_pGPUDevice);
  if (FAILED(hr)) return hr;
  // A repeated initialisation (or one after a failed attempt) must not leave the earlier objects
  // without owner.
  ReleaseDeviceObjects();
  hr = CreateSystemTextures();
  if (FAILED(hr)) return hr;
  CreateBuffers();
  // The lost device has served its purpose: the effect now goes with the device held. A failed
  // attempt above keeps it remembered, so that a retry on it still keeps the effect.
  ReleaseRef(m_pReleasedDevice);
  PPFX_INFO("==== CTextureUtil::InitializeDevice() succeeded. ====\n");
  return S_OK;
}

namespace {

#define TEXTUREUTIL_CREATE_FAILED(field, hr)                                                                   \
  PPFX_ERROR("CTextureUtil::InitializeDevice(): m_pGPUDevice->CreateTexture(&" #field ") failed (0x%x: %s).\n", \
             static_cast<unsigned>(hr), GetErrorCodeName(hr))

// A one-level texture filled from a CPU image.
HRESULT UploadSingleLevel(IGPUTexture* texture, const void* pixels, int32_t samplerMode) {
  const HRESULT hr = texture->SetImage2D(pixels, 0, 0, 1);
  texture->SetSamplerStateMode(samplerMode);
  return hr;
}

}  // namespace

HRESULT CTextureUtil::CreateSystemTextures() {
  IGPUDevice* device = m_pGPUDevice;
  HRESULT hr;

  // Ordered dither: red and alpha follow the matrix, green and blue its first column.
  hr = device->CreateTexture(4, 4, 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0,
                             &m_pGPUTextureFullColorDitherMatrix, 0);
  if (FAILED(hr)) {
    TEXTUREUTIL_CREATE_FAILED(m_pGPUTextureFullColorDitherMatrix, hr);
    return hr;
  }
  {
    static constexpr int kDither[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    uint8_t texels[4 * 4 * 4];
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        const float v = static_cast<float>(kDither[r][c]) / 16.0f + 1.0f / 32.0f;
        const float v0 = static_cast<float>(kDither[r][0]) / 16.0f + 1.0f / 32.0f;
        uint8_t* t = &texels[(r * 4 + c) * 4];
        t[0] = static_cast<uint8_t>(v * 255.9999f);
        t[1] = static_cast<uint8_t>(v0 * 255.9999f);
        t[2] = static_cast<uint8_t>(v0 * 255.9999f);
        t[3] = static_cast<uint8_t>(v * 255.9999f);
      }
    }
    UploadSingleLevel(m_pGPUTextureFullColorDitherMatrix, texels, 13);
  }

  if (m_bFilmGrain) {
    hr = device->CreateTexture(256, 256, 0, 0, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0,
                               &m_pGPUTextureFilmGrain, 4);
    if (FAILED(hr)) {
      TEXTUREUTIL_CREATE_FAILED(m_pGPUTextureFilmGrain, hr);
      return hr;
    }
    uint8_t* grain = GPUTexUtil_CreateFilmGrainImage();
    if (grain == nullptr) return E_OUTOFMEMORY;
    hr = GPUTexUtil_Build2DMipmaps(m_pGPUTextureFilmGrain, grain, 2.2f, 1, 1, nullptr);
    FreeKitArray(grain);
    if (FAILED(hr)) return hr;
    m_pGPUTextureFilmGrain->SetSamplerStateMode(15);
  }

  hr = device->CreateTexture(256, 1, 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, &m_pGPUTextureSpectrum,
                             4);
  if (FAILED(hr)) {
    TEXTUREUTIL_CREATE_FAILED(m_pGPUTextureSpectrum, hr);
    return hr;
  }
  {
    uint32_t texels[256];
    for (uint32_t j = 0; j < 256; ++j) {
      float rgb[4];
      GPUMath_WavelengthToRGB(rgb, 350.0f + 1.4901961f * static_cast<float>(j), static_cast<GPUCOLORSPACE>(0), 2.2f,
                              true, true, 0.2f);
      if (j == 0 || j == 255) rgb[0] = rgb[1] = rgb[2] = rgb[3] = 0.0f;
      texels[j] = PackColorABGR8(rgb);
    }
    hr = GPUTexUtil_Build2DMipmaps(m_pGPUTextureSpectrum, texels, 2.2f, 1, 1, nullptr);
    if (FAILED(hr)) return hr;
    m_pGPUTextureSpectrum->SetSamplerStateMode(3);
  }

  if (m_nHeatShimmerParticleCapacity != 0) {
    m_nHeatShimmerParticleRecords = m_nHeatShimmerParticleCapacity;
    m_pHeatShimmerParticles =
        AllocateHeatShimmerParticles(m_nHeatShimmerParticleCapacity, s_pMemoryAllocator, PPFX_SOURCE_FILE, __LINE__);
    if (m_pHeatShimmerParticles == nullptr) m_nHeatShimmerParticleRecords = 0;
  }

  {
    const uint32_t levels = GetMipLevelCount(64, 64, 1) - 2;
    hr = device->CreateTexture(64, 64, levels, 0, DXGI_FORMAT_R8_UNORM, GPUMULTISAMPLE_NONE, 0,
                               &m_pGPUTextureRadiusGaussianFade, levels > 1 ? 4 : 0);
    if (FAILED(hr)) {
      TEXTUREUTIL_CREATE_FAILED(m_pGPUTextureRadiusGaussianFade, hr);
      return hr;
    }
    uint8_t texels[64 * 64];
    float sharpness = 1.7f;
    for (uint32_t m = 0; m < levels; ++m) {
      const uint32_t s = std::max(64u >> m, 1u);
      const float texel[2] = {1.0f / static_cast<float>(s), 1.0f / static_cast<float>(s)};
      for (uint32_t k = 0; k < s; ++k) {
        for (uint32_t l = 0; l < s; ++l) {
          const float uv[2] = {(static_cast<float>(l) + 0.5f) / static_cast<float>(s),
                               (static_cast<float>(k) + 0.5f) / static_cast<float>(s)};
          float value[4];
          GPUTexUtil_FillRadiusGaussianFade(value, uv, texel, &sharpness);
          texels[k * s + l] = static_cast<uint8_t>(PackColorARGB8(value) >> 24);
        }
      }
      m_pGPUTextureRadiusGaussianFade->SetImage2D(texels, static_cast<int32_t>(m), 0, 1);
    }
    m_pGPUTextureRadiusGaussianFade->SetSamplerStateMode(3);
  }

  m_pGPUTextureReserved = nullptr;
  struct Constant {
    IGPUTexture** field;
    const char* name;
    uint8_t value;
  };
  const Constant constants[] = {{&m_pGPUTextureZero, "m_pGPUTextureZero", 0x00},
                                {&m_pGPUTextureGray, "m_pGPUTextureGray", 0x7F},
                                {&m_pGPUTextureOne, "m_pGPUTextureOne", 0xFF}};
  for (const Constant& constant : constants) {
    hr = device->CreateTexture(1, 1, 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, constant.field, 0);
    if (FAILED(hr)) {
      PPFX_ERROR("CTextureUtil::InitializeDevice(): m_pGPUDevice->CreateTexture(&%s) failed (0x%x: %s).\n",
                 constant.name, static_cast<unsigned>(hr), GetErrorCodeName(hr));
      return hr;
    }
    const uint8_t texel[4] = {constant.value, constant.value, constant.value, constant.value};
    UploadSingleLevel(*constant.field, texel, 5);
  }

  const RenderTextureDesc& measurement = m_pTextureMeasurement->GetDesc();
  hr = device->CreateDepthStencilSurface(measurement.Width, measurement.Height, DXGI_FORMAT_D24_UNORM_S8_UINT,
                                         GPUMULTISAMPLE_NONE, 0, &m_pGPUDepthMeasurement, 0);
  if (FAILED(hr)) {
    PPFX_ERROR(
        "CTextureUtil::InitializeDevice(): m_pGPUDevice->CreateDepthStencilSurface(&m_pGPUDepthMeasurement) failed "
        "(0x%x: %s).\n",
        static_cast<unsigned>(hr), GetErrorCodeName(hr));
    return hr;
  }

  hr = device->CreateTexture(16, 16, 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, &m_pGPUTextureAnalyzer,
                             0);
  if (FAILED(hr)) {
    TEXTUREUTIL_CREATE_FAILED(m_pGPUTextureAnalyzer, hr);
    return hr;
  }
  {
    uint8_t texels[256 * 4];
    for (uint32_t k = 0; k < 256; ++k) std::memset(&texels[k * 4], static_cast<int>(k), 4);
    UploadSingleLevel(m_pGPUTextureAnalyzer, texels, 5);
  }
  return S_OK;
}

HRESULT CTextureUtil::CreateBuffers() {
  IGPUDevice* device = m_pGPUDevice;
  m_nRingVertexOffset = 0;
  m_nRingVertexSize = 192;
  m_nRingIndexOffset = 0;
  m_nRingIndexSize = 32;
  device->CreateVertexBuffer(192, 768, 0x200, &m_pRingVertexBuffer, 0x100, nullptr);
  static constexpr uint16_t kStrip[4] = {0, 1, 2, 3};
  device->CreateIndexBuffer(8, 1, DXGI_FORMAT_R16_UINT, 0x800, &m_pStripIndexBuffer, 0, kStrip);
  if (m_pStripIndexBuffer != nullptr && (m_pStripIndexBuffer->GetUsage() & 0x800) == 0) {
    void* mapped = m_pStripIndexBuffer->Map(2, 0);
    if (mapped != nullptr) {
      std::memcpy(mapped, kStrip, sizeof(kStrip));
      m_pStripIndexBuffer->Unmap();
    }
  }
  device->CreateIndexBuffer(32, 768, DXGI_FORMAT_R16_UINT, 0x200, &m_pRingIndexBuffer, 0x100, nullptr);

  // 16-bit indices reach 65,536 vertices, four a quad. Quads past that would be drawn with the
  // vertices of the first ones (and 176 or 12 bytes times a huge capacity would wrap), so the
  // particle buffers hold at most that many quads; the draw takes no more than they hold.
  constexpr uint32_t kMaxIndexedQuads = 65536 / 4;
  const uint32_t n = std::min(m_nHeatShimmerParticleCapacity, kMaxIndexedQuads);
  if (n != 0) {
    device->CreateVertexBuffer(176 * n, 3 * m_nViewCount, 0x200, &m_pHeatShimmerVertexBuffer, 0x100, nullptr);
    uint16_t* indices = AllocateKitArray<uint16_t>(6 * n, PPFX_SOURCE_FILE, __LINE__, "CTextureUtil::HeatShimmerIndices");
    if (indices != nullptr) {
      for (uint32_t q = 0; q < n; ++q) {
        const auto base = static_cast<uint16_t>(4 * q);
        const uint16_t quad[6] = {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2),
                                  static_cast<uint16_t>(base + 2), static_cast<uint16_t>(base + 1),
                                  static_cast<uint16_t>(base + 3)};
        std::memcpy(&indices[6 * q], quad, sizeof(quad));
      }
      device->CreateIndexBuffer(12 * n, 1, DXGI_FORMAT_R16_UINT, 0x800, &m_pHeatShimmerIndexBuffer, 0, indices);
      FreeKitArray(indices);
    }
  }
  return S_OK;
}

HRESULT CTextureUtil::UninitializeDevice() {
  ReleaseDeviceResources(nullptr);
  return CGPUResourceManage::UninitializeDevice();
}

HRESULT CTextureUtil::Validate() {
  const HRESULT hr = CGPUResourceManage::Validate();
  return hr < 0 ? hr : S_OK;
}

HRESULT CTextureUtil::ReleaseSystemObjects() {
  // After a lost device the manager holds no device, so its tear-down comes here without an
  // UninitializeDevice; putting the fields back would forget the device it remembers and leave
  // the effect kept for it without owner.
  if (m_pReleasedDevice != nullptr) ReleaseDeviceResources(nullptr);
  if (m_pTextureMeasurement != nullptr) m_pTextureMeasurement->Release();
  ResetFields();
  const HRESULT hr = CGPUResourceManage::ReleaseSystemObjects();
  return hr < 0 ? hr : S_OK;
}

HRESULT CTextureUtil::ReleaseDeviceResources(IGPUDevice* deviceOrNull) {
  // The remembered device is held: its owner may let go of it before the next InitializeDevice
  // asks it whether it is the same, and while it lives no new device can be made at its address
  // and be taken for it. The one remembered before goes only after the effect made on it.
  IGPUDevice* previous = m_pReleasedDevice;
  if (deviceOrNull != nullptr) deviceOrNull->AddRef();
  m_pReleasedDevice = deviceOrNull;
  m_shaderSet.UninitializeDevice(deviceOrNull);
  if (m_pTexturePool != nullptr) m_pTexturePool->UninitializeDevice();
  if (m_pTextureMeasurement != nullptr) m_pTextureMeasurement->UninitializeDevice();
  ReleaseDeviceObjects();
  const HRESULT hr = CGPUResourceManage::UninitializeDevice();
  ReleaseRef(previous);
  return hr;
}

void CTextureUtil::ReleaseDeviceObjects() {
  ReleaseAndNull(m_pGPUTextureFullColorDitherMatrix);
  ReleaseAndNull(m_pGPUTextureReserved);
  ReleaseAndNull(m_pGPUTextureZero);
  ReleaseAndNull(m_pGPUTextureGray);
  ReleaseAndNull(m_pGPUTextureOne);
  ReleaseAndNull(m_pGPUTextureAnalyzer);
  ReleaseAndNull(m_pGPUDepthMeasurement);
  ReleaseAndNull(m_pGPUTextureFilmGrain);
  ReleaseAndNull(m_pGPUTextureSpectrum);
  ReleaseAndNull(m_pGPUTextureRadiusGaussianFade);
  ReleaseAndNull(m_pRingVertexBuffer);
  ReleaseAndNull(m_pStripIndexBuffer);
  ReleaseAndNull(m_pRingIndexBuffer);
  ReleaseAndNull(m_pHeatShimmerVertexBuffer);
  ReleaseAndNull(m_pHeatShimmerIndexBuffer);
  if (m_pHeatShimmerParticles != nullptr) {
    s_pMemoryAllocator->Free(reinterpret_cast<uint8_t*>(m_pHeatShimmerParticles) - sizeof(uint64_t));
  }
  m_pHeatShimmerParticles = nullptr;
  m_nHeatShimmerParticleRecords = 0;
}

// ---------------------------------------------------------------------------------------------
// Accessors

HRESULT CTextureUtil::InitializeDeviceSharedTexturePoolWithCheck(bool) {
  if (m_pTexturePool == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = m_pTexturePool->InitializeDevice(m_pGPUDevice);
  if (FAILED(hr)) {
    PPFX_ERROR(
        "CTextureUtil::InitializeDeviceSharedTexturePoolWithCheck(): m_pTexturePool->InitializeDevice() failed (0x%x: "
        "%s).\n",
        static_cast<unsigned>(hr), GetErrorCodeName(hr));
  } else {
    PPFX_INFO("CTextureUtil::InitializeDeviceSharedTexturePoolWithCheck(): m_pTexturePool->InitializeDevice() "
              "succeeded.\n");
  }
  return hr;
}

HRESULT CTextureUtil::InitializeDeviceSharedTexturePool() { return InitializeDeviceSharedTexturePoolWithCheck(true); }

HRESULT CTextureUtil::ClearSharedTexturePool(const float* color) {
  // A colour that is not finite would be written into every level of every texture of the pool.
  if (color != nullptr && !std::all_of(color, color + 4, [](float c) { return std::isfinite(c); })) return E_INVALIDARG;
  return m_pTexturePool != nullptr ? m_pTexturePool->ClearTextures(color) : E_OUTOFMEMORY;
}

HRESULT CTextureUtil::ClearTexturePool(const float* color) { return ClearSharedTexturePool(color); }

HRESULT CTextureUtil::SetMotionBlurSampleLimit(int32_t n) {
  m_nMotionBlurSampleLimit = n;
  return S_OK;
}

int32_t CTextureUtil::GetMotionBlurSampleCount(bool withParity) const {
  int32_t n = m_nMotionBlurSampleLimit;
  if (n <= 1) n = withParity ? 5 : 4;
  if (!withParity) return n;
  switch (m_nMotionBlurSampleParity) {
    case 1:
      return 2 * (n / 2) + 1;
    case 2:
      // Rounding the largest limit up to even would overflow: the even count below it serves.
      if (n == std::numeric_limits<int32_t>::max()) return n - 1;
      return 2 * ((n + 1) / 2);
    default:
      return n;
  }
}

HRESULT CTextureUtil::ResetVignetteByOpticsFlag() {
  m_bVignetteByOptics = false;
  return S_OK;
}

float* CTextureUtil::GetScratchVectors() { return &s_afScratchVectors[0][0]; }
float* CTextureUtil::GetScratchColorOffsets() { return &s_afScratchColorOffsets[0][0]; }

HRESULT CTextureUtil::ClearDeviceObjectPointers() {
  // The pointers are let go of, not forgotten: an object dropped while held would outlive every
  // owner, and a remembered device its kept effect with it.
  ReleaseDeviceObjects();
  if (m_pReleasedDevice != nullptr) {
    m_shaderSet.UninitializeDevice(nullptr);
    ReleaseRef(m_pReleasedDevice);
  }
  m_pReleasedDevice = nullptr;
  return S_OK;
}

const char* CTextureUtil::GetTechniqueNames(uint32_t key) {
  if (m_shaderSet.m_pEffect != nullptr && key > kLastListingKey) return "";
  return m_shaderSet.m_pEffect != nullptr ? m_shaderSet.m_pEffect->GetTechniqueNames(static_cast<uint8_t>(key))
                                          : nullptr;
}
const char* CTextureUtil::GetVertexProgramNames(uint32_t key) {
  if (m_shaderSet.m_pEffect != nullptr && key > kLastListingKey) return "";
  return m_shaderSet.m_pEffect != nullptr ? m_shaderSet.m_pEffect->GetVertexProgramNames(static_cast<uint8_t>(key))
                                          : nullptr;
}
const char* CTextureUtil::GetFragmentProgramNames(uint32_t key) {
  if (m_shaderSet.m_pEffect != nullptr && key > kLastListingKey) return "";
  return m_shaderSet.m_pEffect != nullptr ? m_shaderSet.m_pEffect->GetFragmentProgramNames(static_cast<uint8_t>(key))
                                          : nullptr;
}
uint32_t CTextureUtil::GetTechniqueCount(uint32_t key) { return CountLines(GetTechniqueNames(key)); }
uint32_t CTextureUtil::GetVertexProgramCount(uint32_t key) { return CountLines(GetVertexProgramNames(key)); }
uint32_t CTextureUtil::GetFragmentProgramCount(uint32_t key) { return CountLines(GetFragmentProgramNames(key)); }

// ---------------------------------------------------------------------------------------------
// The one instance

CTextureUtil* CSingleTextureUtil::s_pInstance = nullptr;
int32_t CSingleTextureUtil::s_iRefCount = 0;

CTextureUtil* CSingleTextureUtil::Acquire() {
  if (s_iRefCount > 0) {
    ++s_iRefCount;
    return s_pInstance;
  }
  void* block = s_pMemoryAllocator->Allocate(sizeof(CTextureUtil), "src/gpu/GPUClassUtil", 73, "CTextureUtil");
  // Without an instance no reference is counted, so that the next caller tries again.
  if (block == nullptr) return nullptr;
  s_pInstance = new (block) CTextureUtil(nullptr);
  s_iRefCount = 1;
  return s_pInstance;
}

int32_t CSingleTextureUtil::Release() {
  if (s_iRefCount > 1) return --s_iRefCount;
  if (s_pInstance != nullptr) PfxDelete(s_pInstance);
  s_pInstance = nullptr;
  s_iRefCount = 0;
  return 0;
}

}  // namespace PPFX
