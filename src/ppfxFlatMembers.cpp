// The forwarding flat members of the kit context, generated from the name list.
#include "ppfxContext.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "ppfxFlatArguments.h"

namespace PPFX {

namespace FlatArguments {

ColourMatrices::ColourMatrices(const CPostEffect& engine) {
  std::memcpy(transform, engine.m_amtxTransformMatrix, sizeof(transform));
  std::memcpy(valid, engine.m_abTransformMatrixValid, sizeof(valid));
  std::memcpy(input, engine.m_mtxInputColorMatrix, sizeof(input));
}

bool ColourMatrices::WithinLimit() const {
  const auto within = [](const float* m, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (!(std::fabs(m[i]) <= kFlatMatrixLimit)) return false;
    }
    return true;
  };
  return within(&transform[0][0], sizeof(transform) / sizeof(float)) && within(input, 16);
}

void ColourMatrices::RestoreTo(CPostEffect& engine) const {
  std::memcpy(engine.m_amtxTransformMatrix, transform, sizeof(transform));
  std::memcpy(engine.m_abTransformMatrixValid, valid, sizeof(valid));
  std::memcpy(engine.m_mtxInputColorMatrix, input, sizeof(input));
}

}  // namespace FlatArguments

namespace {

// The render texture a wrapper holds; a null wrapper passes a null render texture on.
[[maybe_unused]] CRenderTexture* RenderTextureOf(IPfxBaseRenderToTexture* wrapper) {
  return wrapper != nullptr ? wrapper->GetRenderTexture() : nullptr;
}

// ---- argument helpers: device, views, frame, render scene, sources, exposure, colour ----
// The surface a framebuffer wrapper's texture is drawn into now: its current alternate, as the
// tone-mapping destination uses it (a multisampled texture's drawn surface, not its resolve target).
IGPUSurface* FramebufferSurfaceOf(IPfxBaseRenderToTexture* wrapper) {
  const CRenderTexture* renderTexture = RenderTextureOf(wrapper);
  return renderTexture != nullptr ? renderTexture->GetAlternateSurface(0) : nullptr;
}

// The registration handle a Direct3D view is known by: the view's address.
uint64_t HandleOf(const void* view) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(view)); }
// (end of argument helpers: device ... colour)

// ---- argument helpers: depth of field, lens, glare and tone, other passes ----
// (end of argument helpers: depth of field ... other passes)

}  // namespace

// Members that answer an HRESULT pass their arguments through the door's check first
// (ppfxFlatLimits.def); the others (queries) forward as they are.
#define PFX_FLAT_BODY_(result, name, args, engineCall)                                              \
  {                                                                                                 \
    static constexpr FlatArguments::Rule kRule = FlatArguments::RuleOf(#name, #result);            \
    return FlatArguments::Door{&kRule, s_pSinglePostEffect, [&] { return s_pSinglePostEffect->engineCall; }} args; \
  }
// Visible to the linker so that the module's export list can hand some of them to the host.
#define PFX_FORWARD(result, name, params, args, qualifier) \
  __attribute__((visibility("default"))) result IPfxBaseContext::name params PFX_FLAT_BODY_(result, name, args, name args)
#define PFX_FORWARD_AS(result, name, params, args, call) \
  result IPfxBaseContext::name params PFX_FLAT_BODY_(result, name, args, call)
#define PFX_OWN(name)
#include "ppfxFlatMembers.def"
#undef PFX_FORWARD
#undef PFX_FORWARD_AS
#undef PFX_OWN
#undef PFX_FLAT_BODY_

}  // namespace PPFX
