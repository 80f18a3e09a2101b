// The drawing primitives of the texture utility: every utility pass ends here, as one oversized
// triangle (or a quad) whose vertices go through a ring of small dynamic vertex buffers, so that no
// draw ever waits for the device to finish with an earlier one.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "GPUInterfaceBuffer.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceSurface.h"
#include "GPUMath.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "GPUTextureUtilArguments.h"
#include "d3d11.h"

namespace PPFX {

namespace {

constexpr uint32_t kMapWrite = GPUMAPA_FLAG_WRITE;
constexpr uint32_t kMapWriteDiscard = GPUMAPA_FLAG_WRITE | GPUMAPA_FLAG_DISCARD;
constexpr uint32_t kMaxSources = 5;

// The ring rule: a write that would reach the end of the current buffer starts the next one. The
// sum is taken wide, so that a length near the largest count is not read as a short one.
bool RingWraps(uint32_t cursor, uint32_t size, uint32_t length) { return uint64_t{cursor} + length >= size; }

uint32_t RingOffset(uint32_t cursor, uint32_t size, uint32_t length, bool* wrapped) {
  const bool wrap = RingWraps(cursor, size, length);
  if (wrapped != nullptr) *wrapped = wrap;
  return wrap ? 0 : cursor;
}

// A length no buffer of the ring holds (or nothing at all) has no place: the caller would write
// past the buffer's end.
bool RingTakes(uint32_t size, uint32_t length) { return length != 0 && length <= size; }

// What an allocation without a place answers: no offset, no wrap, the cursor as it was.
uint32_t RingRefused(bool* wrapped) {
  if (wrapped != nullptr) *wrapped = false;
  return UINT32_MAX;
}

// The frame matrix of a source rectangle: its centre to the origin, its half-extent to 1, x by the
// aspect (row vectors: translate, then scale).
void FrameMatrix(float* out16, float cx, float cy, float ex, float ey, float aspect) {
  std::memset(out16, 0, 16 * sizeof(float));
  const float sx = 2.0f / ex * aspect;
  const float sy = 2.0f / ey;
  out16[0] = sx;
  out16[5] = sy;
  out16[10] = 1.0f;
  out16[12] = -cx * sx;
  out16[13] = -cy * sy;
  out16[15] = 1.0f;
}

// The destination rectangle (pixels of a w x h viewport) as four corners in clip units with y
// down; the vertex count out.
uint32_t RectPositions(float x, float y, float width, float height, bool quad, float w, float h, float* positions) {
  float left = x - 0.5f * w;
  float top = y - 0.5f * h;
  float right = left + width;
  const float bottom = top + height;
  if (!quad) {
    // The triangle doubles the rectangle to the right and upward; its hypotenuse passes through
    // the rectangle's top-right corner, and the clip rectangle cuts off the rest.
    right = left + 2.0f * width;
    top = bottom - 2.0f * height;
  }
  left *= 2.0f / w;
  right *= 2.0f / w;
  const float topClip = top * 2.0f / h;
  const float bottomClip = bottom * 2.0f / h;
  const float p[4][2] = {{left, bottomClip}, {left, topClip}, {right, bottomClip}, {right, topClip}};
  for (int k = 0; k < 4; ++k) {
    positions[3 * k] = p[k][0];
    positions[3 * k + 1] = p[k][1];
    positions[3 * k + 2] = 0.0f;
  }
  return quad ? 4 : 3;
}

// One source's four corner coordinates (A = (ax, ay), B = (bx, by)), through its coordinate
// transform when it has one.
void SourceCorners(float ax, float ay, float bx, float by, bool quad, uint32_t vertexCount, const float* user,
                   float aspect, float* uv) {
  const float r = quad ? bx : ax + 2.0f * (bx - ax);
  const float t = quad ? ay : by + 2.0f * (ay - by);
  const float c[4][2] = {{ax, by}, {ax, t}, {r, by}, {r, t}};
  std::memcpy(uv, c, sizeof(c));
  if (user == nullptr) return;
  // The inverses start as the identity: a singular matrix leaves them as they were, and an empty
  // source rectangle (a flat frame) or a singular transform then keeps its corners as they are,
  // the same on every call, instead of reading whatever the stack held.
  float frame[16], m[16], applied[16];
  float frameInverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float userInverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  FrameMatrix(frame, ax + (bx - ax) / 2.0f, ay + (by - ay) / 2.0f, bx - ax, by - ay, aspect);
  GPUMath_MatrixInverse(frameInverse, frame);
  GPUMath_MatrixInverse(userInverse, user);
  GPUMath_MatrixMultiply(m, frame, userInverse);
  GPUMath_MatrixMultiply(applied, m, frameInverse);
  for (uint32_t k = 0; k < vertexCount; ++k) {
    float out[2];
    GPUMath_TransformPoint2(out, uv + 2 * k, applied);
    uv[2 * k] = out[0];
    uv[2 * k + 1] = out[1];
  }
}

}  // namespace

BindingKeeper::BindingKeeper(IGPUDevice* device) {
  ID3D11DeviceContext* context = device != nullptr ? device->GetD3DDeviceContext() : nullptr;
  if (context == nullptr) return;
  Taken& t = m_Taken;
  t.device = device;
  context->OMGetRenderTargets(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, t.views, &t.depthView);
  context->RSGetViewports(&t.viewportCount, t.viewports);
  for (uint32_t i = 0; i < GPUDEVICE_RENDERTARGET_COUNT; ++i) device->GetRenderTarget(i, &t.surfaces[i]);
  device->GetDepthStencilSurface(&t.depthSurface);
  const RenderTextureBindingTable& table = CurrentRenderTextureTable;
  std::copy(std::begin(table.apRenderTexture), std::end(table.apRenderTexture), t.boundTextures);
  std::copy(std::begin(table.aiLevel), std::end(table.aiLevel), t.boundLevels);
  t.boundDepthTexture = table.pDepthTexture;
}

BindingKeeper::~BindingKeeper() {
  Taken& t = m_Taken;
  if (t.device == nullptr) return;
  for (ID3D11RenderTargetView* view : t.views) {
    if (view != nullptr) view->Release();
  }
  if (t.depthView != nullptr) t.depthView->Release();
  for (IGPUSurface* surface : t.surfaces) {
    if (surface != nullptr) surface->Release();
  }
  if (t.depthSurface != nullptr) t.depthSurface->Release();
}

HRESULT BindingKeeper::Settle(HRESULT result) {
  if (result >= 0) return S_OK;
  Taken& t = m_Taken;
  if (t.device == nullptr) return result;
  // The device's records first (each rebinds the device as it goes), the device's own state last,
  // so that what was bound past the records (a caller's own views) comes back exactly.
  for (uint32_t i = GPUDEVICE_RENDERTARGET_COUNT; i-- > 0;) t.device->SetRenderTarget(i, t.surfaces[i]);
  t.device->SetDepthStencilSurface(t.depthSurface);
  ID3D11DeviceContext* context = t.device->GetD3DDeviceContext();
  context->OMSetRenderTargets(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, t.views, t.depthView);
  context->RSSetViewports(t.viewportCount, t.viewports);
  RenderTextureBindingTable& table = CurrentRenderTextureTable;
  std::copy(std::begin(t.boundTextures), std::end(t.boundTextures), table.apRenderTexture);
  std::copy(std::begin(t.boundLevels), std::end(t.boundLevels), table.aiLevel);
  table.pDepthTexture = t.boundDepthTexture;
  return result;
}

HRESULT CTextureUtil::CalcDrawRectGeometry(float x, float y, float width, float height, uint32_t n, const float* a2,
                                           const float* b2, uint32_t flags, uint32_t* vertexCount, float* positions,
                                           float* texCoords) {
  if (vertexCount == nullptr || positions == nullptr ||
      (n != 0 && (a2 == nullptr || b2 == nullptr || texCoords == nullptr))) {
    return E_INVALIDARG;
  }
  GPUViewport viewport{};
  IGPUDevice* device = GetDevice();
  if (device != nullptr) device->GetViewport(&viewport);
  const float w = static_cast<float>(viewport.Width);
  const float h = static_cast<float>(viewport.Height);
  const bool quad = (flags & kDrawQuad) != 0;
  // Corners that are not finite (values that are not, or a rectangle without a viewport of area to
  // be placed in) are no geometry: refused with the caller's arrays as they were, so every source's
  // corners are worked out once to be judged before any is written.
  float p[12], uv[8];
  const uint32_t count = RectPositions(x, y, width, height, quad, w, h, p);
  if (!AllFinite(p, 12)) return E_INVALIDARG;
  for (uint32_t i = 0; i < n; ++i) {
    SourceCorners(a2[2 * i], a2[2 * i + 1], b2[2 * i], b2[2 * i + 1], quad, count,
                  i < 8 ? m_apTexCoordTransform[i] : nullptr, m_fTexCoordTransformAspect, uv);
    if (!AllFinite(uv, 8)) return E_INVALIDARG;
  }
  std::memcpy(positions, p, sizeof(p));
  for (uint32_t i = 0; i < n; ++i) {
    SourceCorners(a2[2 * i], a2[2 * i + 1], b2[2 * i], b2[2 * i + 1], quad, count,
                  i < 8 ? m_apTexCoordTransform[i] : nullptr, m_fTexCoordTransformAspect, texCoords + 8 * i);
  }
  *vertexCount = count;
  return 0;
}

HRESULT CTextureUtil::BeginPrimitive(uint32_t flags) {
  IGPUDevice* device = GetDevice();
  if ((flags & kDrawKeepStateMode) == 0 && device != nullptr) device->ApplyRenderStateMode(-1, 1);
  if ((flags & kDrawCallerBracket) != 0) return 0;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr) return E_FAIL;
  uint32_t passes = 0;
  const HRESULT begun = effect->Begin(&passes, flags & 0xFFFFu);
  if (begun < 0) return begun;
  const HRESULT passBegun = effect->BeginPass(0);
  if (passBegun < 0) effect->End();
  return passBegun;
}

HRESULT CTextureUtil::EndPrimitive(uint32_t flags, HRESULT drawResult) {
  if ((flags & kDrawCallerBracket) != 0) return drawResult;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr) return drawResult < 0 ? drawResult : E_FAIL;
  effect->EndPass();
  const HRESULT ended = effect->End();
  // A failed write or draw inside the bracket is still the call's result once the bracket is closed.
  return drawResult < 0 ? drawResult : ended;
}

HRESULT CTextureUtil::WriteRing(IGPUBuffer* ring, uint32_t* cursor, uint32_t size, const void* data,
                                uint32_t length, uint32_t* offset) {
  if (ring == nullptr) return E_FAIL;
  bool wrapped = false;
  const uint32_t at = RingOffset(*cursor, size, length, &wrapped);
  void* target = ring->Map(wrapped ? kMapWriteDiscard : kMapWrite, at);
  if (target == nullptr) return E_FAIL;
  std::memcpy(target, data, length);
  ring->Unmap();
  *cursor = at + length;
  *offset = at;
  return 0;
}

HRESULT CTextureUtil::DrawRectSources(float x, float y, float width, float height, uint32_t n, const float* rects,
                                      uint32_t flags) {
  float a2[2 * kMaxSources] = {}, b2[2 * kMaxSources] = {};
  for (uint32_t i = 0; i < n; ++i) {
    a2[2 * i] = rects[4 * i];
    a2[2 * i + 1] = rects[4 * i + 1];
    b2[2 * i] = rects[4 * i + 2];
    b2[2 * i + 1] = rects[4 * i + 3];
  }
  GPUViewport viewport{};
  if (GetDevice() != nullptr) GetDevice()->GetViewport(&viewport);
  const bool quad = (flags & kDrawQuad) != 0;
  float positions[12], texCoords[8 * kMaxSources];
  const uint32_t vertexCount = RectPositions(x, y, width, height, quad, static_cast<float>(viewport.Width),
                                             static_cast<float>(viewport.Height), positions);
  for (uint32_t i = 0; i < n; ++i) {
    SourceCorners(a2[2 * i], a2[2 * i + 1], b2[2 * i], b2[2 * i + 1], quad, vertexCount, m_apTexCoordTransform[i],
                  m_fTexCoordTransformAspect, texCoords + 8 * i);
  }
  // A rectangle that is not finite, or that leaves the float range once placed in the viewport, has
  // no pixels: it is refused before the bracket opens, with the device's states as they were. An
  // empty viewport (a rectangle clipped away) has no clip space and draws nothing as it is.
  const bool placed = viewport.Width == 0 || viewport.Height == 0 || AllFinite(positions, 12);
  if (!AllFinite({x, y, width, height}) || !AllFinite(rects, 4 * static_cast<size_t>(n)) || !placed ||
      !AllFinite(texCoords, 8 * static_cast<size_t>(n))) {
    return E_INVALIDARG;
  }
  // Only the layout this primitive draws with: a layout is checked against the current technique's
  // vertex program, which reads exactly this primitive's coordinate sets, so any other layout would
  // be refused (and retried, and logged, at every draw). Without it the draw would take whatever
  // layout an earlier draw left bound: refused before the bracket opens.
  HRESULT layout = E_FAIL;
  switch (n) {
    case 0: layout = m_shaderSet.CreateInputAttribute_2D(); break;
    case 1: layout = m_shaderSet.CreateInputAttribute_2D_Tex2D1(); break;
    case 2: layout = m_shaderSet.CreateInputAttribute_2D_Tex2D2(); break;
    case 3: layout = m_shaderSet.CreateInputAttribute_2D_Tex2D3(); break;
    case 4: layout = m_shaderSet.CreateInputAttribute_2D_Tex2D4(); break;
    case 5: layout = m_shaderSet.CreateInputAttribute_2D_Tex2D5(); break;
    default: break;
  }
  if (layout < 0 || m_shaderSet.m_apInputAttribute[n] == nullptr) return layout < 0 ? layout : E_FAIL;
  const HRESULT begun = BeginPrimitive(flags);
  if (begun < 0) return begun;
  const uint32_t stride = 8 + 8 * n;
  float vertices[4 * (2 + 2 * kMaxSources)];
  for (uint32_t k = 0; k < vertexCount; ++k) {
    float* v = vertices + k * (stride / 4);
    v[0] = positions[3 * k];
    v[1] = positions[3 * k + 1];
    for (uint32_t i = 0; i < n; ++i) {
      v[2 + 2 * i] = texCoords[8 * i + 2 * k];
      v[3 + 2 * i] = texCoords[8 * i + 2 * k + 1];
    }
  }
  uint32_t offset = 0;
  const HRESULT written = WriteRing(m_pRingVertexBuffer, &m_nRingVertexOffset, m_nRingVertexSize, vertices,
                                    vertexCount * stride, &offset);
  if (written < 0) return EndPrimitive(flags, written);
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  IGPUDevice* device = GetDevice();
  if (effect == nullptr || device == nullptr) return EndPrimitive(flags, E_FAIL);
  effect->ApplyVertexInput(m_shaderSet.m_apInputAttribute[n], m_pRingVertexBuffer, offset, 0, 0, 1);
  device->SetIndexBuffer(m_pStripIndexBuffer, 0);
  const HRESULT drawn = device->DrawIndices(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, vertexCount, 0);
  if ((flags & kDrawCallerBracket) != 0) return drawn;
  return EndPrimitive(flags, drawn < 0 ? drawn : 0);
}

HRESULT CTextureUtil::DrawRect2D(float x, float y, float width, float height, uint32_t flags) {
  return DrawRectSources(x, y, width, height, 0, nullptr, flags);
}

HRESULT CTextureUtil::DrawRect2D_Tex2D1(float x, float y, float width, float height, float left, float top,
                                        float right, float bottom, uint32_t flags) {
  const float r[4] = {left, top, right, bottom};
  return DrawRectSources(x, y, width, height, 1, r, flags);
}

HRESULT CTextureUtil::DrawRect2D_Tex2D2(float x, float y, float width, float height, float l0, float t0, float r0,
                                        float b0, float l1, float t1, float r1, float b1, uint32_t flags) {
  const float r[8] = {l0, t0, r0, b0, l1, t1, r1, b1};
  return DrawRectSources(x, y, width, height, 2, r, flags);
}

HRESULT CTextureUtil::DrawRect2D_Tex2D3(float x, float y, float width, float height, float l0, float t0, float r0,
                                        float b0, float l1, float t1, float r1, float b1, float l2, float t2,
                                        float r2, float b2, uint32_t flags) {
  const float r[12] = {l0, t0, r0, b0, l1, t1, r1, b1, l2, t2, r2, b2};
  return DrawRectSources(x, y, width, height, 3, r, flags);
}

HRESULT CTextureUtil::DrawRect2D_Tex2D4(float x, float y, float width, float height, float l0, float t0, float r0,
                                        float b0, float l1, float t1, float r1, float b1, float l2, float t2,
                                        float r2, float b2, float l3, float t3, float r3, float b3, uint32_t flags) {
  const float r[16] = {l0, t0, r0, b0, l1, t1, r1, b1, l2, t2, r2, b2, l3, t3, r3, b3};
  return DrawRectSources(x, y, width, height, 4, r, flags);
}

HRESULT CTextureUtil::DrawRect2D_Tex2D5(float x, float y, float width, float height, float l0, float t0, float r0,
                                        float b0, float l1, float t1, float r1, float b1, float l2, float t2,
                                        float r2, float b2, float l3, float t3, float r3, float b3, float l4,
                                        float t4, float r4, float b4, uint32_t flags) {
  const float r[20] = {l0, t0, r0, b0, l1, t1, r1, b1, l2, t2, r2, b2, l3, t3, r3, b3, l4, t4, r4, b4};
  return DrawRectSources(x, y, width, height, 5, r, flags);
}

HRESULT CTextureUtil::DrawRect2D_TexN(float x, float y, float width, float height, const float* lefts4,
                                      const float* tops4, const float* rights4, const float* bottoms4, uint32_t n,
                                      uint32_t flags) {
  if (n < 1 || n > 4) return E_NOTIMPL;
  if (lefts4 == nullptr || tops4 == nullptr || rights4 == nullptr || bottoms4 == nullptr) return E_INVALIDARG;
  float r[16];
  for (uint32_t i = 0; i < n; ++i) {
    r[4 * i] = lefts4[i];
    r[4 * i + 1] = tops4[i];
    r[4 * i + 2] = rights4[i];
    r[4 * i + 3] = bottoms4[i];
  }
  return DrawRectSources(x, y, width, height, n, r, flags);
}

HRESULT CTextureUtil::DrawRectFrame(float x, float y, float width, float height, float innerX, float innerY,
                                    float innerWidth, float innerHeight, float left, float top, float right,
                                    float bottom, uint32_t flags) {
  GPUViewport viewport{};
  IGPUDevice* device = GetDevice();
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (device == nullptr || effect == nullptr) return E_FAIL;
  device->GetViewport(&viewport);
  const float w = static_cast<float>(viewport.Width), h = static_cast<float>(viewport.Height);
  const float L = x - 0.5f * w, T = y - 0.5f * h, R = L + width, B = T + height;
  const float l = innerX - 0.5f * w, t = innerY - 0.5f * h, r = l + innerWidth, b = t + innerHeight;
  const float quads[4][4] = {{L, l, T, b}, {L, r, b, B}, {r, R, t, B}, {l, R, T, t}};  // x0, x1, y0, y1
  // As for a rectangle: values that are not finite, or corners that are not once placed in a
  // viewport with area, are refused before the bracket; and the frame's one coordinate set, which
  // its callers give as the unit square, within a texture coordinate's reach.
  const float clip[8] = {L * 2.0f / w, R * 2.0f / w, l * 2.0f / w, r * 2.0f / w,
                         T * 2.0f / h, B * 2.0f / h, t * 2.0f / h, b * 2.0f / h};
  if (!AllFinite({x, y, width, height, innerX, innerY, innerWidth, innerHeight, left, top, right, bottom}) ||
      (w != 0.0f && h != 0.0f && !AllFinite(clip, 8)) || !WithinReach({left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  const HRESULT layout = m_shaderSet.CreateInputAttribute_2D_Tex2D1();
  if (layout < 0 || m_shaderSet.m_apInputAttribute[1] == nullptr) return layout < 0 ? layout : E_FAIL;
  const HRESULT begun = BeginPrimitive(flags);
  if (begun < 0) return begun;
  // A frame is 256 vertex bytes and 48 index bytes, more than one buffer of either ring holds, so
  // it is drawn as two halves of two quads, each written by the ring rule.
  HRESULT result = 0;
  for (uint32_t half = 0; half < 2 && result >= 0; ++half) {
    float vertices[2][4][4];
    uint16_t indices[12];
    for (uint32_t q = 0; q < 2; ++q) {
      const float* s = quads[2 * half + q];
      const float x0 = s[0] * 2.0f / w, x1 = s[1] * 2.0f / w, y0 = s[2] * 2.0f / h, y1 = s[3] * 2.0f / h;
      const float v[4][4] = {{x0, y1, left, bottom}, {x0, y0, left, top}, {x1, y0, right, top}, {x1, y1, right, bottom}};
      std::memcpy(vertices[q], v, sizeof(v));
      const uint16_t base = static_cast<uint16_t>(4 * q);
      const uint16_t idx[6] = {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2),
                               static_cast<uint16_t>(base + 2), static_cast<uint16_t>(base + 3), base};
      std::memcpy(indices + 6 * q, idx, sizeof(idx));
    }
    uint32_t vertexOffset = 0, indexOffset = 0;
    result = WriteRing(m_pRingVertexBuffer, &m_nRingVertexOffset, m_nRingVertexSize, vertices, sizeof(vertices),
                       &vertexOffset);
    if (result < 0) break;
    result = WriteRing(m_pRingIndexBuffer, &m_nRingIndexOffset, m_nRingIndexSize, indices, sizeof(indices),
                       &indexOffset);
    if (result < 0) break;
    effect->ApplyVertexInput(m_shaderSet.m_apInputAttribute[1], m_pRingVertexBuffer, vertexOffset, 0, 0, 1);
    device->SetIndexBuffer(m_pRingIndexBuffer, indexOffset);
    result = device->DrawIndices(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 12, 0);
  }
  if ((flags & kDrawCallerBracket) != 0) return result;
  return EndPrimitive(flags, result < 0 ? result : 0);
}

HRESULT CTextureUtil::DrawIndexedParticles(uint32_t indexCount, uint32_t, uint32_t, IGPUVertexBuffer* vertices,
                                           IGPUIndexBuffer* indices, uint32_t vertexOffset, uint32_t indexOffset,
                                           uint32_t flags) {
  // Buffers that are not there would leave the draw to what an earlier one bound, and indices or
  // vertices past a buffer's end name nothing: refused before any state is applied. No indices
  // draw nothing.
  if (vertices == nullptr || indices == nullptr) return E_INVALIDARG;
  if (indexCount == 0) return S_OK;
  const uint64_t indexBytes = indices->GetIndexFormat() == DXGI_FORMAT_R32_UINT ? 4 : 2;
  if (uint64_t{indexOffset} + indexBytes * indexCount > indices->GetBufferSize() ||
      vertexOffset >= vertices->GetBufferSize()) {
    return E_INVALIDARG;
  }
  // As for the rectangles: without the particles' layout for the current technique the draw would
  // take an earlier draw's.
  const HRESULT layout = m_shaderSet.CreateInputAttribute_HeatShimmerParticle();
  if (layout < 0 || m_shaderSet.m_apInputAttribute[10] == nullptr) return layout < 0 ? layout : E_FAIL;
  const HRESULT begun = BeginPrimitive(flags);
  if (begun < 0) return begun;
  IGPUDevice* device = GetDevice();
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (device == nullptr || effect == nullptr) return EndPrimitive(flags, E_FAIL);
  effect->ApplyVertexInput(m_shaderSet.m_apInputAttribute[10], vertices, vertexOffset, 0, 0, 1);
  device->SetIndexBuffer(indices, indexOffset);
  const HRESULT drawn = device->DrawIndices(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, indexCount, 0);
  if ((flags & kDrawCallerBracket) != 0) return drawn;
  return EndPrimitive(flags, drawn < 0 ? drawn : 0);
}

// ---- Ring members ----

bool CTextureUtil::IsRingVertexBufferFull(uint32_t length) const {
  return RingWraps(m_nRingVertexOffset, m_nRingVertexSize, length);
}

uint32_t CTextureUtil::AllocateRingVertexSpace(uint32_t length, bool* wrapped) {
  if (!RingTakes(m_nRingVertexSize, length)) return RingRefused(wrapped);
  const uint32_t at = RingOffset(m_nRingVertexOffset, m_nRingVertexSize, length, wrapped);
  m_nRingVertexOffset = at + length;
  return at;
}

void* CTextureUtil::MapRingVertexBuffer(uint32_t length, uint32_t* offset, bool* wrapped) {
  if (m_pRingVertexBuffer == nullptr || !RingTakes(m_nRingVertexSize, length)) return nullptr;
  bool wrap = false;
  const uint32_t at = RingOffset(m_nRingVertexOffset, m_nRingVertexSize, length, &wrap);
  void* data = m_pRingVertexBuffer->Map(wrap ? kMapWriteDiscard : kMapWrite, at);
  if (data == nullptr) return nullptr;
  m_nRingVertexOffset = at + length;
  if (offset != nullptr) *offset = at;
  if (wrapped != nullptr) *wrapped = wrap;
  return data;
}

HRESULT CTextureUtil::UnmapRingVertexBuffer() {
  return m_pRingVertexBuffer != nullptr ? m_pRingVertexBuffer->Unmap() : E_FAIL;
}

bool CTextureUtil::IsRingIndexBufferFull(uint32_t length) const {
  return RingWraps(m_nRingIndexOffset, m_nRingIndexSize, length);
}

uint32_t CTextureUtil::AllocateRingIndexSpace(uint32_t length, bool* wrapped) {
  if (!RingTakes(m_nRingIndexSize, length)) return RingRefused(wrapped);
  const uint32_t at = RingOffset(m_nRingIndexOffset, m_nRingIndexSize, length, wrapped);
  m_nRingIndexOffset = at + length;
  return at;
}

void* CTextureUtil::MapRingIndexBuffer(uint32_t length, uint32_t* offset, bool* wrapped) {
  if (m_pRingIndexBuffer == nullptr || !RingTakes(m_nRingIndexSize, length)) return nullptr;
  bool wrap = false;
  const uint32_t at = RingOffset(m_nRingIndexOffset, m_nRingIndexSize, length, &wrap);
  void* data = m_pRingIndexBuffer->Map(wrap ? kMapWriteDiscard : kMapWrite, at);
  if (data == nullptr) return nullptr;
  m_nRingIndexOffset = at + length;
  if (offset != nullptr) *offset = at;
  if (wrapped != nullptr) *wrapped = wrap;
  return data;
}

HRESULT CTextureUtil::UnmapRingIndexBuffer() {
  return m_pRingIndexBuffer != nullptr ? m_pRingIndexBuffer->Unmap() : E_FAIL;
}

// ---- Coordinates, offsets, states ----

HRESULT CTextureUtil::SetRectTexCoords(uint32_t n, const float* lefts, const float* tops, const float* rights,
                                       const float* bottoms, float* texCoords) {
  const bool missing = lefts == nullptr || tops == nullptr || rights == nullptr || bottoms == nullptr;
  if (n != 0 && (missing || texCoords == nullptr)) return E_INVALIDARG;
  // Judged whole before anything is written, so that a refusal leaves the caller's corners as they were.
  for (uint32_t i = 0; i < n; ++i) {
    if (i < 8 && m_apTexCoordTransform[i] != nullptr) continue;
    if (!AllFinite({lefts[i], tops[i], rights[i], bottoms[i]})) return E_INVALIDARG;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (i < 8 && m_apTexCoordTransform[i] != nullptr) continue;
    const float c[4][2] = {{lefts[i], bottoms[i]}, {lefts[i], tops[i]}, {rights[i], bottoms[i]}, {rights[i], tops[i]}};
    std::memcpy(texCoords + 8 * i, c, sizeof(c));
  }
  return 0;
}

HRESULT CTextureUtil::UploadTexCoordOffsets(uint32_t count, const float* offsets4, uint32_t paddedCount,
                                            uint32_t split) {
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr) return E_FAIL;
  if (paddedCount == 0) paddedCount = count;
  // Callers may build their taps in the staging array itself, so every step below reads an offset
  // before anything is written over it.
  float* staging = GetScratchVectors();
  const uint32_t capacity = TEXTUREUTIL_SCRATCH_VECTORS;
  const uint32_t first = offsets4 != nullptr ? std::min(std::min(count, split), capacity) : 0;
  const uint32_t firstPadded = std::min(std::min(paddedCount, split), capacity);
  const uint32_t restPadded = std::min(paddedCount > split ? paddedCount - split : 0, capacity);
  const uint32_t rest =
      offsets4 != nullptr ? std::min(std::min(count > split ? count - split : 0, capacity), restPadded) : 0;
  // Offsets (and the differences uploaded for the rest) that are not finite are refused before
  // anything is uploaded.
  if (first > 0 && !AllFinite(offsets4, 4 * static_cast<size_t>(first))) return E_INVALIDARG;
  for (uint32_t k = 0; k < rest; ++k) {
    for (int c = 0; c < 4; ++c) {
      if (!std::isfinite(offsets4[4 * (split + k) + c] - offsets4[c])) return E_INVALIDARG;
    }
  }
  if (first > 0) std::memmove(staging, offsets4, 4 * sizeof(float) * first);
  if (firstPadded > first) std::memset(staging + 4 * first, 0, 4 * sizeof(float) * (firstPadded - first));
  effect->SetVectorArray(ParameterHandle("afUV_TexCoordOffsetV16"), staging, firstPadded);
  if (restPadded == 0) return 0;
  if (rest > 0) {
    const float base[4] = {offsets4[0], offsets4[1], offsets4[2], offsets4[3]};
    for (uint32_t k = 0; k < rest; ++k) {
      for (int c = 0; c < 4; ++c) staging[4 * k + c] = offsets4[4 * (split + k) + c] - base[c];
    }
  }
  std::memset(staging + 4 * rest, 0, 4 * sizeof(float) * (restPadded - rest));
  return effect->SetVectorArray(ParameterHandle("afUV_TexCoordOffsetP32"), staging, restPadded);
}

HRESULT CTextureUtil::ResetDeviceStates() {
  IGPUDevice* device = GetDevice();
  if (device == nullptr) return E_FAIL;
  device->InvalidateRenderStateCache();
  device->InvalidateSamplerStateCache(-1);
  device->SetRenderStateMode(0);
  device->ApplyDrawRectDefaultStates();
  ID3D11DeviceContext* context = device->GetD3DDeviceContext();
  if (context == nullptr) return 0;
  ID3D11ShaderResourceView* const* none = device->GetNullShaderResourceViews();
  context->PSSetShaderResources(0, GPUDEVICE_NULL_SHADER_RESOURCE_COUNT, none);
  context->VSSetShaderResources(0, GPUDEVICE_NULL_SHADER_RESOURCE_COUNT, none);
  context->GSSetShaderResources(0, GPUDEVICE_NULL_SHADER_RESOURCE_COUNT, none);
  context->SOSetTargets(0, nullptr, nullptr);
  return 0;
}

void CTextureUtil::ReleasePassTextures(uint32_t first, uint32_t count) {
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr) return;
  constexpr uint32_t kElements = sizeof(m_shaderSet.m_ahsamp2D_Texture) / sizeof(m_shaderSet.m_ahsamp2D_Texture[0]);
  for (uint32_t k = first; k < kElements && k - first < count; ++k) {
    if (m_shaderSet.m_ahsamp2D_Texture[k] != 0) effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[k], nullptr);
  }
}

HRESULT CTextureUtil::SetDefaultStates(uint32_t, uint32_t, uint32_t) { return ResetDeviceStates(); }

HRESULT CTextureUtil::RestoreStates() { return 0; }

}  // namespace PPFX
