// The kit context: the object through which an application drives the one post-effect engine.
// A context creates the engine on first use, re-initialises it in place (keeping each view's
// adapted exposure and focus), wraps the engine's render buffer and velocity texture for the
// application, and offers the engine's settings as flat members.
#pragma once

#include <array>
#include <cstdint>

#include <d3d11.h>
#include <windows.h>

#include "GPUPostEffectObject.h"
#include "ppfx.h"
#include "ppfxEntry.h"
#include "ppfxRenderToTexture.h"

namespace PPFX {

class IPfxContext_Dx11;

// The factory of the public interface.
class IPfxContext {
 public:
  IPfxContext() = delete;
  // A new context (count 1, no engine), or null when the kit allocator has no block.
  static IPfxContext_Dx11* Instantiate();
};

class IPfxBaseContext : public IPfxInterface {
 public:
  // ---- context life (region) ----
  // (end of context life region)

  // The flat members act on the one engine whatever context they are reached through, so they are
  // static: a caller without a context (the bridge has none at hand for some of them) calls them
  // through the class name, and no call ever goes through a null object. They may be called only
  // while an engine exists (between a successful Initialize and the Uninitialize or last Release).

  // ---- flat members with behaviour of their own (region) ----
  // (end of flat members with behaviour of their own region)

  // The forwarding members, generated from the name list: each hands its arguments to the engine
  // member the list names and returns that member's result.
#define PFX_FORWARD(result, name, params, args, qualifier) static result name params;
#define PFX_FORWARD_AS(result, name, params, call) static result name params;
#define PFX_OWN(name)
#include "ppfxFlatMembers.def"
#undef PFX_FORWARD
#undef PFX_FORWARD_AS
#undef PFX_OWN

 protected:
  // ---- context life (region, protected) ----
  // (end of context life region, protected)
};

class IPfxContext_Dx11 : public IPfxBaseContext {
 public:
  // Forwards to IPfxContext::Instantiate.
  static IPfxContext_Dx11* Instantiate();
};

}  // namespace PPFX
