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
  ~IPfxBaseContext() override;

  // Makes the engine when there is none, otherwise re-initialises the one there is, keeping each
  // view's adapted exposure, luminance and focus; then wraps its render buffer (and its internal
  // velocity texture) for the application. The arguments are the engine Initialize's. Its failure
  // code is returned unchanged (the wrappers are then gone). E_OUTOFMEMORY when the engine or the
  // record of the views to keep could not be allocated (nothing changed), or a wrapper (the engine
  // stays initialised, without wrappers).
  HRESULT Initialize(const CPostEffect::DeviceParam* deviceParam, int32_t iGlareQuality, int32_t depthOfFieldQuality,
                     uint32_t uiInitFlags, const PFX_INITPARAM* initParam);
  // Releases and frees the shared engine, whichever context made it. 0 without an engine; the
  // engine's failure (inside a scene) leaves it in place.
  HRESULT Uninitialize();
  // Device loss: the engine lets its device resources go and waits for Initialize.
  HRESULT UninitializeDeviceResources();
  // Makes the engine when there is none, then hands it the context to draw through. The previous
  // context of the engine's device; null when the engine could not be allocated (nothing changed).
  ID3D11DeviceContext* SetDeviceContext(ID3D11DeviceContext* context);
  // 0 without an engine behind this context or without a working one (never initialised, released,
  // or its last Initialize failed), -2 after a device loss, 2 inside a scene, else 1.
  int32_t GetState();
  // The interface's status query answers the context state: a context is asked about its state, not
  // only whether an object stands behind it, and the base's slot is where a caller holding only the
  // interface finds it. IsReady is then true initialised, inside a scene or not.
  int32_t GetStatus() override;

  // The callback the engine's Initialize calls at the stages whose bit is in the mask (1 device
  // ready, 2 texture utilities ready, 4 before the render buffers, 8 defaults set); replaces the
  // previous one for every context.
  static void SetInitializeCallback(CPostEffect::InitializeStageCallback callback, uint32_t stageMask,
                                    void* userData);

  // The wrappers of the engine's render buffer and internal velocity texture that the last
  // successful Initialize made; null before it, after a release, and (the velocity one) when the
  // engine has no such texture. Borrowed: the caller holds no reference.
  static IPfxRenderToTexture_Dx11* GetRenderBuffer();
  static IPfxRenderToTexture_Dx11* GetMotionBlurInternalVelocityTexture();
  // Lets both wrappers go. For whatever deletes the engine without a context (the entry functions):
  // the wrapped render textures live on the engine's device and must not outlive it.
  static void ReleaseEngineWrappers();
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
  // Only the Direct3D 11 context is ever made, so that a context can name itself as the owner of
  // the wrappers it makes.
  IPfxBaseContext();

  // The engine behind this context: the implementation pointer, while it is still the shared
  // engine. Any context (or the entry functions) may delete that engine, and only the one that
  // deletes it clears its own pointer, so a pointer that no longer matches names nothing.
  CPostEffect* GetEngine() const;

  // The render-to-texture wrappers' route to their owner's engine.
  static CPostEffect* OwnerPostEffect(IPfxContext_Dx11* owner);
  // Makes the shared engine when there is none, this context's from then on; false when the kit
  // allocator refused it (logged with the caller's name).
  bool MakeEngineIfNone(const char* caller);
  // Releases the engine and frees it; logs the engine's Uninitialize result under the caller's name.
  HRESULT DeleteEngine(const char* caller, bool keepOnFailure);
  // (end of context life region, protected)
};

class IPfxContext_Dx11 : public IPfxBaseContext {
 public:
  IPfxContext_Dx11() = default;
  IPfxContext_Dx11(const IPfxContext_Dx11&) = delete;
  IPfxContext_Dx11& operator=(const IPfxContext_Dx11&) = delete;
  ~IPfxContext_Dx11() override = default;

  // Forwards to IPfxContext::Instantiate.
  static IPfxContext_Dx11* Instantiate();
};

}  // namespace PPFX
