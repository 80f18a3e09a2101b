// The scatter method's resources: the scatter levels' textures and viewport layouts (made at
// Initialize), and what a device attach builds for them: the per-level quad buffers, the eclipse
// texture and the chain of polygon-aperture lookup textures, with their release and clear paths.
#include <algorithm>
#include <cmath>
#include <string>

#include "GPUDepthOfField.h"
#include "GPUInterfaceBuffer.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceTexture.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "ppfxLog.h"
#include "ppfxMemoryAllocator.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUDepthOfField.cpp"

namespace PPFX {

namespace {

constexpr float kPi = 3.14159265358979f;
// The side and level counts go together: 256 halved six times is 4, hence seven levels, and 128
// halved five times is 4, hence six. Both chains stop at 4 x 4, so a change to a side needs its
// level count changed as well.
constexpr uint32_t kEclipseSide = 256;
constexpr uint32_t kEclipseLevels = 7;
constexpr uint32_t kLutSide = 128;
constexpr uint32_t kLutLevels = 6;
// The minimum-size companion holds the chain's level that has about one texel per tap of the disc
// pattern (91 taps: 2^ceil(log2(trunc(sqrt(91 * 4 / pi)))) = 16, level 3 of 128).
constexpr uint32_t kLutMinSide = 16;
// Must stay the level of the kLutSide chain whose side is kLutMinSide (128 >> 3 = 16), because
// that level's pixels are uploaded unscaled into the companion texture.
constexpr int32_t kLutMinLevel = 3;
constexpr int32_t kSamplerClampBilinearMips = 3;
constexpr uint32_t kMaxSide = D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION;

// Halves and rounds up: 135 gives 67.5 + 0.99 = 68.49, so 68, while 270 gives 135.99, so 135. A
// side of 1 stays 1, so repeated halving never brings a non-zero side to 0.
uint32_t HalfUp(uint32_t v) { return static_cast<uint32_t>(std::trunc(static_cast<float>(v) * 0.5f + 0.99f)); }

// NaN is caught first because clamp would let it through and converting it to an integer is
// undefined. The factor just under 256 gives the byte values nearly equal shares of the range and
// still keeps 1.0 at 255; a factor of 256 would overflow the byte there.
uint8_t ToByte(float v) {
  return std::isnan(v) ? 0 : static_cast<uint8_t>(std::trunc(std::clamp(v, 0.0f, 1.0f) * 255.9999f));
}

HRESULT CreateRgba8(IGPUDevice* device, uint32_t side, uint32_t levels, IGPUTexture** out) {
  return device->CreateTexture(side, side, levels, 0, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, out, 0);
}

}  // namespace

// ---- Pure helpers ----

void CDepthOfField::BuildScatterQuadVertices(uint32_t width, uint32_t height, int16_t* out) {
  // The top-left pixel of every whole 2 x 2 block is negated so that the sprite program can tell
  // the block's corner apart; a last odd row or column has no block and stays positive.
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // In a 3 x 3 level only pixel (0, 0) is a corner: x = 2 is even but has no right-hand
      // neighbour, and y = 2 has no row below it.
      const bool corner = x % 2 == 0 && y % 2 == 0 && x + 1 < width && y + 1 < height;
      const int32_t s = corner ? -1 : 1;
      // Positions count from 1 because a zero could not carry the sign. They fit in 16 bits since
      // CreateScatterLevelTextures keeps both sides at or below kMaxSide, 16384.
      const int16_t vx = static_cast<int16_t>(s * static_cast<int32_t>(x + 1));
      const int16_t vy = static_cast<int16_t>(s * static_cast<int32_t>(y + 1));
      // All four vertices of a pixel hold the same pair, so the stored data does not tell the
      // quad's corners apart. The output needs room for 8 values per pixel.
      for (int32_t k = 0; k < 4; ++k) {
        *out++ = vx;
        *out++ = vy;
      }
    }
  }
}

// Writes two triangles per quad that share the edge b + 1, b + 2; quad 1 becomes 4, 5, 6, 6, 5, 7.
// An entry depends only on its quad's number, so the list for a small level is a prefix of the
// list for a larger one, which CreateScatterQuadBuffers relies on.
void CDepthOfField::BuildScatterQuadIndices(uint32_t quads, uint32_t* out) {
  for (uint32_t k = 0; k < quads; ++k) {
    const uint32_t b = 4 * k;
    const uint32_t quad[6] = {b, b + 1, b + 2, b + 2, b + 1, b + 3};
    std::copy(quad, quad + 6, out + 6 * k);
  }
}

// Gives how far the aperture of a lookup level is open, falling along a Gaussian: 1 at level 0,
// about 0.51 at level 1, 0.19 at level 2 and 0.0047 at level 3. Levels outside 0 to 3 count as
// shut.
float CDepthOfField::GetScatterLutLevelOpening(int32_t level) {
  if (level < 0 || level > 3) return 0.0f;
  if (level == 0) return 1.0f;
  const float t = static_cast<float>(level) + 0.75f;
  const float w = std::exp(-t * t / 4.5918365f);
  // The last level is nearly shut: a tenth of what the curve gives.
  return level == 3 ? 0.1f * w : w;
}

// ---- Look-ups ----

CRenderTexture* CDepthOfField::GetScatterResultTexture(bool front, int32_t level) const {
  // The level count is 0 until the arrays exist and again after the release, so this range test
  // also covers a scatter method that was not set up. The pointer is lent: no reference is added
  // for the caller.
  if (level < 0 || level >= m_nScatterLevels) return nullptr;
  CRenderTexture* const* textures = front ? m_apScatterDilationFrontTexture : m_apScatterDilationBackTexture;
  return textures != nullptr ? textures[level] : nullptr;
}

CRenderTexture* CDepthOfField::GetScatterAlternateTexture(int32_t level) const {
  if (level < 0 || level >= m_nScatterLevels || m_apScatterMultiViewportsTexture == nullptr) return nullptr;
  return m_apScatterMultiViewportsTexture[level];
}

const POLYGONAPERTURE_PARAM* CDepthOfField::GetScatterBokehPolygon(int32_t level, int32_t shape) const {
  // A negative shape asks for the current one. That member may be negative too, so the range is
  // tested again after the substitution.
  if (shape < 0) shape = m_iScatterLutShape;
  if (shape < 0 || shape >= kScatterLutShapes || level < 0 || level >= m_nScatterLutLevels || level >= 4) {
    return nullptr;
  }
  return &m_aScatterBokehPolygon[shape][level];
}

// ---- Scatter levels (Initialize) ----

HRESULT CDepthOfField::CreateScatterLevelTextures() {
  const DOF_INITPARAM& p = m_dofParam;
  const uint32_t textureFlags = p.m_uiTextureFlags & 1u;
  const DXGI_FORMAT levelFormat = p.m_eLevelTextureFormat;
  const uint32_t n = kScatterLevels;
  const char* file = PPFX_SOURCE_FILE;
  // One entry more than there are levels: the last slot is for a half-size source below the last
  // level. Every loop over this array therefore runs to i <= m_nScatterLevels, while the loops
  // over the other arrays stop one earlier.
  m_apScatterSourceTexture = AllocateKitArray<CRenderTexture*>(n + 1, file, __LINE__, "CDepthOfField::m_apScatterSourceTexture");
  m_apScatterMultiViewportsTexture =
      AllocateKitArray<CRenderTexture*>(n, file, __LINE__, "CDepthOfField::m_apScatterMultiViewportsTexture");
  m_apScatterDilationBackTexture =
      AllocateKitArray<CRenderTexture*>(n, file, __LINE__, "CDepthOfField::m_apScatterDilationBackTexture");
  m_apScatterDilationFrontTexture =
      AllocateKitArray<CRenderTexture*>(n, file, __LINE__, "CDepthOfField::m_apScatterDilationFrontTexture");
  m_apScatterGradiantMaskTexture =
      AllocateKitArray<CRenderTexture*>(n, file, __LINE__, "CDepthOfField::m_apScatterGradiantMaskTexture");
  m_aScatterBackLayout = AllocateKitArray<ScatterLayout>(n, file, __LINE__, "CDepthOfField::m_aScatterBackLayout");
  m_aScatterFrontLayout = AllocateKitArray<ScatterLayout>(n, file, __LINE__, "CDepthOfField::m_aScatterFrontLayout");
  m_anScatterQuadVertices = AllocateKitArray<uint32_t>(n, file, __LINE__, "CDepthOfField::m_anScatterQuadVertices");
  m_anScatterQuadIndices = AllocateKitArray<uint32_t>(n, file, __LINE__, "CDepthOfField::m_anScatterQuadIndices");
  m_apScatterQuadVertexBuffer =
      AllocateKitArray<IGPUVertexBuffer*>(n, file, __LINE__, "CDepthOfField::m_apScatterQuadVertexBuffer");
  m_apScatterQuadIndexBuffer =
      AllocateKitArray<IGPUIndexBuffer*>(n, file, __LINE__, "CDepthOfField::m_apScatterQuadIndexBuffer");
  if (m_apScatterSourceTexture == nullptr || m_apScatterMultiViewportsTexture == nullptr ||
      m_apScatterDilationBackTexture == nullptr || m_apScatterDilationFrontTexture == nullptr ||
      m_apScatterGradiantMaskTexture == nullptr || m_aScatterBackLayout == nullptr || m_aScatterFrontLayout == nullptr ||
      m_anScatterQuadVertices == nullptr || m_anScatterQuadIndices == nullptr ||
      m_apScatterQuadVertexBuffer == nullptr || m_apScatterQuadIndexBuffer == nullptr) {
    return E_OUTOFMEMORY;
  }
  // Set before any texture is made, so that after a failure half-way ReleaseScatterLevelTextures
  // still walks every slot. Slots not yet filled have to read as null for that.
  m_nScatterLevels = static_cast<int32_t>(n);

  // Radius bounds scale with the base height so that the same blur splits the levels alike at
  // every base size; the last bound is an absolute 2 (a radius that wide goes to the gather).
  const float K = 360.0f / static_cast<float>(p.m_uiBaseHeight);
  // At a base height of 1080 K is 1/3, which puts the bounds near 0.0117, 0.0467, 0.187 and 2.
  // Level i takes the radii from bound i to bound i + 1. The base height must not be zero.
  m_afScatterRadiusBound[0] = 0.035f * K;
  m_afScatterRadiusBound[1] = 0.14f * K;
  m_afScatterRadiusBound[2] = 0.56f * K;
  m_afScatterRadiusBound[3] = 2.0f;

  // Makes one named texture, such as "<name>::m_apScatterSourceTexture[2]". The object goes into
  // its slot before InitializeWith runs, so when that fails the release path still finds it and
  // the callers can return at once.
  auto make = [&](const char* member, uint32_t i, uint32_t w, uint32_t h, DXGI_FORMAT format,
                  CRenderTexture** out) -> HRESULT {
    TFXString name = m_strName + "::";
    name += member;
    name += "[";
    name += std::to_string(i).c_str();
    name += "]";
    *out = PFX_NEW("CDepthOfField::ScatterTexture") CRenderTexture(name.GetBuffer());
    if (*out == nullptr) return E_OUTOFMEMORY;
    return (*out)->InitializeWith(textureFlags, w, h, format, 1, 1);
  };

  if (m_pFrameBuffer != nullptr) {
    const HRESULT hr = make("m_pScatterSharpTexture", 0, m_uiFrameWidth, m_uiFrameHeight, m_eFrameFormat,
                            &m_pScatterSharpTexture);
    if (FAILED(hr)) return hr;
  }
  uint32_t W = p.m_uiBaseWidth, H = p.m_uiBaseHeight;
  for (uint32_t i = 0; i < n; ++i) {
    // Each level halves the size the previous one ended up with, after any clamping, not the base
    // size: 1920 x 1080, then 960 x 540, then 480 x 270.
    if (i > 0) {
      W = HalfUp(W);
      H = HalfUp(H);
    }
    // Height of the two-viewport texture in units of the level's height: one for the back
    // viewport, one for the front, and between them a gap as large as the level's upper radius
    // bound. At a base height of 1080, level 0 gets about 2.047.
    const float m = m_afScatterRadiusBound[i + 1] + 2.0f;
    // A base past the largest texture the device makes (a frame of extreme proportions) starts the
    // levels at the largest size that fits, the level's two stacked viewports included. The sprites
    // take their horizontal scale from the level's own width, so a level need not keep the base's
    // proportions; the levels after it still halve it.
    W = std::min(W, kMaxSide);
    // For the level whose bound is 2, m is 4 and H stops at 4096. The loop below takes off any row
    // that float rounding would leave over the limit, but never goes under one row.
    H = std::min(H, static_cast<uint32_t>(static_cast<float>(kMaxSide) / m));
    while (H > 1 && static_cast<uint32_t>(std::trunc(m * static_cast<float>(H))) > kMaxSide) --H;
    HRESULT hr = S_OK;
    // A level of exactly the frame's size reads the frame buffer itself and saves a texture. The
    // added reference lets the release treat this slot like the others; the attach and clear paths
    // compare against m_pFrameBuffer to leave it alone.
    if (m_pFrameBuffer != nullptr && W == m_uiFrameWidth && H == m_uiFrameHeight) {
      m_apScatterSourceTexture[i] = m_pFrameBuffer;
      m_pFrameBuffer->AddRef();
    } else {
      hr = make("m_apScatterSourceTexture", i, W, H, levelFormat, &m_apScatterSourceTexture[i]);
      if (FAILED(hr)) return hr;
      // Fills the additional slot with half the last level's size. When the last level shares the
      // frame buffer this branch is not reached and the slot stays null, which the attach and
      // clear paths accept.
      if (i == n - 1) {
        hr = make("m_apScatterSourceTexture", n, HalfUp(W), HalfUp(H), levelFormat, &m_apScatterSourceTexture[n]);
        if (FAILED(hr)) return hr;
      }
    }
    // Computed from the clamped H, so it stays within kMaxSide. For H = 1080 and m = 2.0467 it is
    // 2210.
    const uint32_t Hmv = static_cast<uint32_t>(std::trunc(m * static_cast<float>(H)));
    hr = make("m_apScatterMultiViewportsTexture", i, W, Hmv, levelFormat, &m_apScatterMultiViewportsTexture[i]);
    if (FAILED(hr)) return hr;
    hr = make("m_apScatterDilationBackTexture", i, W, H, levelFormat, &m_apScatterDilationBackTexture[i]);
    if (FAILED(hr)) return hr;
    hr = make("m_apScatterDilationFrontTexture", i, W, H, levelFormat, &m_apScatterDilationFrontTexture[i]);
    if (FAILED(hr)) return hr;
    hr = make("m_apScatterGradiantMaskTexture", i, HalfUp(W), HalfUp(H), DXGI_FORMAT_R8G8B8A8_UNORM,
              &m_apScatterGradiantMaskTexture[i]);
    if (FAILED(hr)) return hr;

    // Four vertices and six indices per pixel, matching what CreateScatterQuadBuffers uploads.
    // Since m is at least 2, H is at most 8192 and W at most 16384, so even the index data in
    // bytes (24 per pixel, about 3.2 billion) fits in 32 bits.
    m_anScatterQuadVertices[i] = 4 * W * H;
    m_anScatterQuadIndices[i] = 6 * W * H;
    for (int32_t side = 0; side < 2; ++side) {
      const bool front = side == 1;
      ScatterLayout& L = front ? m_aScatterFrontLayout[i] : m_aScatterBackLayout[i];
      L.m_uiWidth = W;
      L.m_uiHeight = H;
      L.m_vViewportScale[0] = 1.0f;
      // The back viewport starts at the top of the stacked texture and the front one ends at its
      // bottom, which leaves the gap in between. The second scale and offset are copies of the
      // first, so both viewports of a layout coincide.
      L.m_vViewportScale[1] = 1.0f / m;
      L.m_vViewportOffset[0] = 0.0f;
      L.m_vViewportOffset[1] = front ? (m - 1.0f) / m : 0.0f;
      std::copy(L.m_vViewportScale, L.m_vViewportScale + 2, L.m_vViewportScale2);
      std::copy(L.m_vViewportOffset, L.m_vViewportOffset + 2, L.m_vViewportOffset2);
      // Turns the fractions into whole pixels, origin rounded down and size rounded up. For Hmv =
      // 2210 the height is 1079.80 + 0.999, cut to 1080, and the front origin is 1130.2, cut to
      // 1130. The back then covers rows 0 to 1079 and the front 1130 to 2209, with 50 rows between
      // them.
      auto viewport = [&](const float* scale, const float* offset) {
        ScatterViewport v;
        v.m_iX = static_cast<int32_t>(std::trunc(static_cast<float>(W) * offset[0]));
        v.m_iY = static_cast<int32_t>(std::trunc(static_cast<float>(Hmv) * offset[1]));
        v.m_iWidth = static_cast<int32_t>(std::trunc(static_cast<float>(W) * scale[0] + 0.999f));
        v.m_iHeight = static_cast<int32_t>(std::trunc(static_cast<float>(Hmv) * scale[1] + 0.999f));
        v.m_fMinDepth = 0.0f;
        v.m_fMaxDepth = 1.0f;
        return v;
      };
      L.m_viewport1 = viewport(L.m_vViewportScale, L.m_vViewportOffset);
      L.m_viewport2 = viewport(L.m_vViewportScale2, L.m_vViewportOffset2);
      // Scale, then offset, worked out again from the whole-pixel viewport, so that lookups hit
      // the rows really drawn. In the 2210-row case the front has a vertical scale of 1080 / 2210
      // and an offset of 1130 / 2210, slightly off the ideal fractions.
      const float rect[4] = {static_cast<float>(L.m_viewport1.m_iWidth) / static_cast<float>(W),
                             static_cast<float>(L.m_viewport1.m_iHeight) / static_cast<float>(Hmv),
                             static_cast<float>(L.m_viewport1.m_iX) / static_cast<float>(W),
                             static_cast<float>(L.m_viewport1.m_iY) / static_cast<float>(Hmv)};
      std::copy(rect, rect + 4, L.m_vViewportRect);
      std::copy(rect, rect + 4, L.m_vViewportRect2);
      // Front radii are negative and back ones positive. Entry 0 is the bound nearer zero on both
      // sides, so for the front layout entry 0 is the larger number.
      const float sign = front ? -1.0f : 1.0f;
      L.m_vRadiusRange[0] = sign * m_afScatterRadiusBound[i];
      L.m_vRadiusRange[1] = sign * m_afScatterRadiusBound[i + 1];
    }
  }
  return S_OK;
}

// Gives the textures made at Initialize their device objects. Without scatter levels there is
// nothing to do and that counts as success; the first failure ends the walk and leaves the
// textures already attached as they are.
HRESULT CDepthOfField::AttachScatterTextures() {
  if (m_nScatterLevels <= 0) return S_OK;
  auto attach = [&](CRenderTexture* t) -> HRESULT {
    // The frame buffer may sit in a source slot, but it is not this method's texture to
    // initialise. Null slots count as success.
    return t != nullptr && t != m_pFrameBuffer ? t->InitializeDevice(m_pGPUDevice) : S_OK;
  };
  for (int32_t i = 0; i <= m_nScatterLevels; ++i) {
    const HRESULT hr = attach(m_apScatterSourceTexture[i]);
    if (FAILED(hr)) return hr;
  }
  if (m_pScatterSharpTexture != nullptr) {
    const HRESULT hr = attach(m_pScatterSharpTexture);
    if (FAILED(hr)) return hr;
  }
  for (int32_t i = 0; i < m_nScatterLevels; ++i) {
    for (CRenderTexture* t : {m_apScatterMultiViewportsTexture[i], m_apScatterDilationBackTexture[i],
                              m_apScatterDilationFrontTexture[i], m_apScatterGradiantMaskTexture[i]}) {
      const HRESULT hr = attach(t);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

// ---- Device resources ----

HRESULT CDepthOfField::CreateScatterQuadBuffers() {
  if (m_nScatterLevels <= 0) return S_OK;
  // One staging pair serves every level: the indices of a level are the first ones of the largest
  // level's, and the vertices are built again per level over the same block. Both are written
  // whole before the device copies them, so they are not cleared first; at full-HD sizes the
  // staging runs to tens of megabytes, and each first touch of a page costs a fault.
  uint32_t largest = 0;
  for (int32_t i = 0; i < m_nScatterLevels; ++i) {
    // The back layouts are enough here, because the front layout of a level has the same width and
    // height.
    largest = std::max(largest, m_aScatterBackLayout[i].m_uiWidth * m_aScatterBackLayout[i].m_uiHeight);
  }
  int16_t* vertices =
      AllocateKitArrayForOverwrite<int16_t>(8 * largest, PPFX_SOURCE_FILE, __LINE__, "CDepthOfField::QuadVertices");
  uint32_t* indices =
      AllocateKitArrayForOverwrite<uint32_t>(6 * largest, PPFX_SOURCE_FILE, __LINE__, "CDepthOfField::QuadIndices");
  HRESULT hr = vertices != nullptr && indices != nullptr ? S_OK : E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) BuildScatterQuadIndices(largest, indices);
  int32_t level = 0;
  for (; SUCCEEDED(hr) && level < m_nScatterLevels; ++level) {
    const uint32_t W = m_aScatterBackLayout[level].m_uiWidth, H = m_aScatterBackLayout[level].m_uiHeight;
    const uint32_t pixels = W * H;
    BuildScatterQuadVertices(W, H, vertices);
    // A pixel takes 16 bytes of vertices and 24 of indices, so a 1920 x 1080 level needs about 33
    // MB and 50 MB. The vertices must be rebuilt before this call, since the block still holds the
    // previous level's positions.
    hr = m_pGPUDevice->CreateVertexBuffer(pixels * 4 * 2 * sizeof(int16_t), 1, 0x800,
                                          &m_apScatterQuadVertexBuffer[level], 0, vertices);
    if (SUCCEEDED(hr)) {
      hr = m_pGPUDevice->CreateIndexBuffer(pixels * 6 * sizeof(uint32_t), 1, DXGI_FORMAT_R32_UINT, 0x800,
                                           &m_apScatterQuadIndexBuffer[level], 0, indices);
    }
    // Leaving by break skips the increment, so the message below names the level that failed. If
    // the staging allocation failed, the loop never ran and level 0 is reported.
    if (FAILED(hr)) break;
  }
  FreeKitArray(vertices);
  FreeKitArray(indices);
  if (FAILED(hr)) {
    PPFX_ERROR("CDepthOfField::CreateDeviceResources(): the quad buffers of scatter level %d failed (0x%x: %s).\n",
               level, static_cast<unsigned>(hr), GetErrorCodeName(hr));
    // Buffers made for earlier levels stay in their arrays; ReleaseScatterDeviceResources drops
    // them.
    return hr;
  }
  return S_OK;
}

// Returns nothing, so a failure here does not stop the attach: the error is logged and the member
// stays null.
void CDepthOfField::CreateScatterEclipseTexture() {
  const HRESULT hr = CreateRgba8(m_pGPUDevice, kEclipseSide, kEclipseLevels, &m_pGPUScatterEclipseTexture);
  if (FAILED(hr)) {
    PPFX_ERROR("CDepthOfField::CreateDeviceResources(): m_pGPUDevice->CreateTexture(&m_pGPUScatterEclipseTexture) "
               "failed (0x%x: %s).\n",
               static_cast<unsigned>(hr), GetErrorCodeName(hr));
    m_pGPUScatterEclipseTexture = nullptr;
    return;
  }
  uint8_t* image = AllocateKitArray<uint8_t>(kEclipseSide * kEclipseSide * 4, PPFX_SOURCE_FILE, __LINE__,
                                             "CDepthOfField::EclipseImage");
  if (image == nullptr) return;
  float ring[2] = {32.0f, 0.125f};
  const float texel[2] = {1.0f / kEclipseSide, 1.0f / kEclipseSide};
  for (uint32_t i = 0; i < kEclipseSide; ++i) {
    for (uint32_t j = 0; j < kEclipseSide; ++j) {
      // Sampled at texel centres, so the first texel is at 0.5 / 256 and the image is symmetric
      // about 0.5.
      const float uv[2] = {(static_cast<float>(j) + 0.5f) / kEclipseSide, (static_cast<float>(i) + 0.5f) / kEclipseSide};
      float out[4];
      GPUTexUtil_FillCosineRing(out, uv, texel, ring);
      uint8_t* t = image + 4 * (i * kEclipseSide + j);
      for (int32_t c = 0; c < 4; ++c) t[c] = ToByte(out[c]);
    }
  }
  GPUTexUtil_Build2DMipmaps(m_pGPUScatterEclipseTexture, image, 1.0f, 0, 0, nullptr);
  m_pGPUScatterEclipseTexture->SetSamplerStateMode(kSamplerClampBilinearMips);
  FreeKitArray(image);
}

HRESULT CDepthOfField::CreateScatterBokehLutTextures() {
  constexpr uint32_t kTexels = kLutSide * kLutSide;
  const float texel[2] = {1.0f / kLutSide, 1.0f / kLutSide};
  for (int32_t s = 0; s < kScatterLutShapes; ++s) {
    // Each level's green channel is the red one of the next, narrower opening, so that the passes
    // blend two openings from one fetch; the levels are built from the narrowest up.
    uint8_t* next = nullptr;
    // The narrowest level comes first and has no next, so it keeps the green value its own fill
    // produced.
    for (int32_t i = m_nScatterLutLevels - 1; i >= 0; --i) {
      HRESULT hr = CreateRgba8(m_pGPUDevice, kLutSide, kLutLevels, &m_aapGPUScatterBokehLutTexture[s][i]);
      if (FAILED(hr)) {
        PPFX_ERROR("CDepthOfField::CreateDeviceResources(): "
                   "m_pGPUDevice->CreateTexture(&m_aapGPUScatterBokehLutTexture[s][i]) failed (0x%x: %s).\n",
                   static_cast<unsigned>(hr), GetErrorCodeName(hr));
        // A missing chain texture is tolerated: hr is overwritten by the next call and the image
        // is still computed, because the next wider level needs its red channel. A missing
        // companion, in contrast, ends the whole build below.
        m_aapGPUScatterBokehLutTexture[s][i] = nullptr;
      }
      hr = CreateRgba8(m_pGPUDevice, kLutMinSide, 1, &m_aapGPUScatterBokehLutMinTexture[s][i]);
      if (FAILED(hr)) {
        PPFX_ERROR("CDepthOfField::CreateDeviceResources(): "
                   "m_pGPUDevice->CreateTexture(&m_aapGPUScatterBokehLutMinTexture[s][i]) failed (0x%x: %s).\n",
                   static_cast<unsigned>(hr), GetErrorCodeName(hr));
        m_aapGPUScatterBokehLutMinTexture[s][i] = nullptr;
        // At this point next still owns the image of the narrower level, so every early return has
        // to free it.
        FreeKitArray(next);
        return hr;
      }
      // Filled in place in the member table, so the parameters that drew a level remain available
      // through GetScatterBokehPolygon.
      POLYGONAPERTURE_PARAM& polygon = m_aScatterBokehPolygon[s][i];
      polygon.nBlades = s + 5;
      // Shape 0 has five blades. The rotation is half of one blade's sector: pi / 5, or 36
      // degrees, out of 72 for five blades.
      polygon.fRotation = kPi / static_cast<float>(s + 5);
      polygon.fRoundness = GetScatterLutLevelOpening(i);
      polygon.fCurvature = m_dofParam.m_fBokehShapeParam0;
      polygon.fLobeSplit = m_dofParam.m_fBokehShapeParam1;
      // Zeroed before the fill, which gets the polygon by address; the value it holds after the
      // last texel is stored below as the level's inradius.
      polygon.fEdgeFactor = 0.0f;
      uint8_t* image = AllocateKitArray<uint8_t>(kTexels * 4, PPFX_SOURCE_FILE, __LINE__, "CDepthOfField::LutImage");
      if (image == nullptr) {
        FreeKitArray(next);
        return E_OUTOFMEMORY;
      }
      uint32_t covered = 0;
      for (uint32_t y = 0; y < kLutSide; ++y) {
        for (uint32_t x = 0; x < kLutSide; ++x) {
          const float uv[2] = {(static_cast<float>(x) + 0.5f) / kLutSide, (static_cast<float>(y) + 0.5f) / kLutSide};
          float out[4];
          GPUTexUtil_FillPolygonAperture(out, uv, texel, &polygon);
          const uint32_t k = y * kLutSide + x;
          uint8_t* t = image + 4 * k;
          for (int32_t c = 0; c < 4; ++c) t[c] = ToByte(out[c]);
          // Byte 0 of the same texel in the narrower image. Only green is ever replaced, so that
          // byte is still the red its own fill wrote.
          if (next != nullptr) t[1] = next[4 * k];
          // Tests the values the fill returned, not the stored bytes, so the green borrowed from
          // the narrower level does not count towards this level's coverage. With 4096 of the
          // 16384 texels lit the coverage is 0.25.
          if (out[0] > 0.0f || out[1] > 0.0f || out[2] > 0.0f) ++covered;
        }
      }
      uint8_t** levels = nullptr;
      IGPUTexture* lut = m_aapGPUScatterBokehLutTexture[s][i];
      if (lut != nullptr) {
        GPUTexUtil_Build2DMipmaps(lut, image, 1.0f, 0, 0, &levels);
        lut->SetSamplerStateMode(kSamplerClampBilinearMips);
      }
      IGPUTexture* small = m_aapGPUScatterBokehLutMinTexture[s][i];
      if (levels != nullptr) {
        // Copies the 16 x 16 level of the chain just built. The upload has to come before the
        // level list is freed on the next line.
        small->SetImage2D(levels[kLutMinLevel], 0, 0, 1);
        GPUTexUtil_FreeMipmapLevels(levels);
      }
      small->SetSamplerStateMode(kSamplerClampBilinearMips);
      m_aafScatterBokehLutInradius[s][i] = polygon.fEdgeFactor;
      m_aafScatterBokehLutCoverage[s][i] = static_cast<float>(covered) / static_cast<float>(kTexels);
      // The narrower image was needed until the last texel was written. Ownership of the current
      // one then passes to next; the widest level's image is freed after the loop.
      FreeKitArray(next);
      next = image;
    }
    FreeKitArray(next);
  }
  return S_OK;
}

// Undoes a device attach only: the arrays, the level count and the level textures stay, so that a
// later attach can fill the same slots again.
void CDepthOfField::ReleaseScatterDeviceResources() {
  for (int32_t i = 0; i < m_nScatterLevels; ++i) {
    if (m_apScatterQuadVertexBuffer != nullptr) ReleaseRef(m_apScatterQuadVertexBuffer[i]);
    if (m_apScatterQuadIndexBuffer != nullptr) ReleaseRef(m_apScatterQuadIndexBuffer[i]);
  }
  ReleaseRef(m_pGPUScatterEclipseTexture);
  // The optical images are rebuilt at every attach; a user picture stays until the release.
  for (int32_t k = 0; k < kScatterOpticsShapes; ++k) {
    ReleaseRef(m_apGPUScatterBokehOpticsTexture[k]);
    ReleaseRef(m_apGPUScatterBokehOpticsMinTexture[k]);
  }
  for (int32_t s = 0; s < kScatterLutShapes; ++s) {
    // Walks all four columns rather than m_nScatterLutLevels, so the result does not depend on how
    // many levels are in use at the time of the release.
    for (int32_t i = 0; i < 4; ++i) {
      ReleaseRef(m_aapGPUScatterBokehLutTexture[s][i]);
      ReleaseRef(m_aapGPUScatterBokehLutMinTexture[s][i]);
    }
  }
}

void CDepthOfField::ReleaseScatterLevelTextures() {
  // Has to run while the buffer arrays and m_nScatterLevels are still intact, because it finds the
  // quad buffers through them.
  ReleaseScatterDeviceResources();
  ReleaseScatterBokehImages();
  // A source that is the frame buffer holds one reference like the others; dropping it leaves
  // the frame buffer to its owner.
  for (int32_t i = 0; m_apScatterSourceTexture != nullptr && i <= m_nScatterLevels; ++i) {
    ReleaseRef(m_apScatterSourceTexture[i]);
  }
  for (int32_t i = 0; i < m_nScatterLevels; ++i) {
    if (m_apScatterMultiViewportsTexture != nullptr) ReleaseRef(m_apScatterMultiViewportsTexture[i]);
    if (m_apScatterDilationBackTexture != nullptr) ReleaseRef(m_apScatterDilationBackTexture[i]);
    if (m_apScatterDilationFrontTexture != nullptr) ReleaseRef(m_apScatterDilationFrontTexture[i]);
    if (m_apScatterGradiantMaskTexture != nullptr) ReleaseRef(m_apScatterGradiantMaskTexture[i]);
  }
  ReleaseRef(m_pScatterSharpTexture);
  FreeKitArray(m_apScatterSourceTexture);
  FreeKitArray(m_apScatterMultiViewportsTexture);
  FreeKitArray(m_apScatterDilationBackTexture);
  FreeKitArray(m_apScatterDilationFrontTexture);
  FreeKitArray(m_apScatterGradiantMaskTexture);
  FreeKitArray(m_aScatterBackLayout);
  FreeKitArray(m_aScatterFrontLayout);
  FreeKitArray(m_anScatterQuadVertices);
  FreeKitArray(m_anScatterQuadIndices);
  FreeKitArray(m_apScatterQuadVertexBuffer);
  FreeKitArray(m_apScatterQuadIndexBuffer);
  // Reset only after the loops above have used it. From here on the look-ups return null and the
  // attach and quad buffer steps do nothing.
  m_nScatterLevels = 0;
  // Cleared without a ReleaseRef, so no reference is dropped for it here.
  m_pScatterFrame = nullptr;
  for (float& a : m_afScatterRadiusBound) a = 0.0f;
  for (int32_t s = 0; s < kScatterLutShapes; ++s) {
    for (int32_t i = 0; i < 4; ++i) {
      m_aafScatterBokehLutInradius[s][i] = 0.0f;
      m_aafScatterBokehLutCoverage[s][i] = 0.0f;
      m_aScatterBokehPolygon[s][i] = POLYGONAPERTURE_PARAM{};
    }
  }
}

// Clears the scatter textures, the half-size source included, and skips the frame buffer so that
// its picture survives. If there is nothing to clear, the hr passed in comes back unchanged.
HRESULT CDepthOfField::ClearScatterTextures(const float* color, HRESULT hr) {
  auto clear = [&](CRenderTexture* t) {
    if (t != nullptr && t != m_pFrameBuffer) hr = t->ClearAllLevels(color);
  };
  for (int32_t i = 0; m_apScatterSourceTexture != nullptr && i <= m_nScatterLevels; ++i) {
    clear(m_apScatterSourceTexture[i]);
  }
  clear(m_pScatterSharpTexture);
  for (int32_t i = 0; i < m_nScatterLevels; ++i) {
    clear(m_apScatterMultiViewportsTexture[i]);
    clear(m_apScatterDilationBackTexture[i]);
    clear(m_apScatterDilationFrontTexture[i]);
    clear(m_apScatterGradiantMaskTexture[i]);
  }
  return hr;
}

}  // namespace PPFX
