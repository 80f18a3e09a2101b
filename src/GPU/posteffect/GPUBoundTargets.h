// The targets, depth view and viewports bound on a drawing context, read at once and bound again
// later: for the kit's calls that bind targets of their own on the host's context and must leave
// what the host had bound.
#pragma once

#include <d3d11.h>

#include <algorithm>

#include "GPUInterfaceResource.h"

namespace PPFX {

// The targets and viewports bound on a context, held until they are bound again or dropped.
class BoundTargets {
 public:
  explicit BoundTargets(ID3D11DeviceContext* context) : m_context(context) {
    if (context == nullptr) return;
    context->OMGetRenderTargets(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, m_colours, &m_depth);
    context->RSGetViewports(&m_viewportCount, nullptr);
    m_viewportCount = std::min<UINT>(m_viewportCount, D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE);
    if (m_viewportCount > 0) context->RSGetViewports(&m_viewportCount, m_viewports);
  }
  BoundTargets(const BoundTargets&) = delete;
  BoundTargets& operator=(const BoundTargets&) = delete;
  ~BoundTargets() { Drop(); }

  ID3D11RenderTargetView* Colour() const { return m_colours[0]; }

  void Bind() {
    if (m_context == nullptr) return;
    m_context->OMSetRenderTargets(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, m_colours, m_depth);
    if (m_viewportCount > 0) m_context->RSSetViewports(m_viewportCount, m_viewports);
  }
  void Drop() {
    for (ID3D11RenderTargetView*& view : m_colours) ReleaseRef(view);
    ReleaseRef(m_depth);
    m_context = nullptr;
  }

 private:
  ID3D11DeviceContext* m_context = nullptr;
  ID3D11RenderTargetView* m_colours[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = {};
  ID3D11DepthStencilView* m_depth = nullptr;
  D3D11_VIEWPORT m_viewports[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE] = {};
  UINT m_viewportCount = 0;
};

}  // namespace PPFX
