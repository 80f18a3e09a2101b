// The forwarding flat members of the kit context, generated from the name list.
#include "ppfxContext.h"

namespace PPFX {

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

// Visible to the linker so that the module's export list can hand some of them to the host.
#define PFX_FORWARD(result, name, params, args, qualifier) \
  __attribute__((visibility("default"))) result IPfxBaseContext::name params { return s_pSinglePostEffect->name args; }
#define PFX_FORWARD_AS(result, name, params, call) \
  result IPfxBaseContext::name params { return s_pSinglePostEffect->call; }
#define PFX_OWN(name)
#include "ppfxFlatMembers.def"
#undef PFX_FORWARD
#undef PFX_FORWARD_AS
#undef PFX_OWN

}  // namespace PPFX
