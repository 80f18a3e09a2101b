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
  // view's adapted exposure, luminance and focus (also across a device loss); an immediate context
  // other than the one the engine's device was made on (a new device after a real loss) gets a new
  // device. Then wraps its render buffer (and its internal velocity texture) for the application. The arguments are the engine Initialize's. Its failure
  // code is returned unchanged (the wrappers are then gone). E_INVALIDARG for a record of more than
  // kPfxMaxEffectViews views, and E_OUTOFMEMORY when the engine or the record of the views to keep
  // could not be allocated (nothing changed in both), or a wrapper (the engine stays initialised,
  // without wrappers).
  HRESULT Initialize(const CPostEffect::DeviceParam* deviceParam, int32_t iGlareQuality, int32_t depthOfFieldQuality,
                     uint32_t uiInitFlags, const PFX_INITPARAM* initParam);
  // Releases and frees the shared engine, whichever context made it. 0 without an engine; the
  // engine's failure (inside a scene) leaves it in place.
  HRESULT Uninitialize();
  // Device loss: the engine lets its device resources go and waits for Initialize.
  HRESULT UninitializeDeviceResources();
  // Makes the engine when there is none, then hands it the context to draw through. The previous
  // context of the engine's device; null when the engine could not be allocated, or for a context
  // of another device than the engine's (both: nothing changed). A context chosen before the
  // engine has a device that belongs to another device than the one Initialize is given is let go
  // there (the device's own context draws).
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
  // Views, device and initialisation results.
  static bool IsDepthTextureEnabled();
  static int32_t GetViewCount();
  // The context the engine's device layer draws through: the one SetDeviceContext chose, else the
  // device's own immediate context.
  static ID3D11DeviceContext* GetDeviceContext();
  // The picture aspect ratio Initialize resolved.
  static float GetAspectRatio();
  // -1: Initialize's choice, 0: the view-average filter, anything else filter 0; a scene that is
  // not encoded always takes the view-average filter.
  static HRESULT SetRenderBufferAverageFilterMode(int32_t mode);

  // Output transfer of the final picture and of the stand-alone transfer pass. The colour spaces
  // are those the colour maths knows (0 to 11), the type one of the codes that has a transfer (0,
  // 1, 0x301, 0x501, 0x801, 0x60101); anything else is refused (E_INVALIDARG, nothing stored).
  static HRESULT SetOutputTransferOption(int32_t option);
  static HRESULT SetOutputTransferColorSpaces(int32_t sourceSpace, int32_t destinationSpace);
  static HRESULT SetOutputTransferType(int32_t type);

  static HRESULT SetRenderSceneFrameTime(float seconds);
  // 0 or less: the picture's aspect ratio.
  static HRESULT SetFeedbackAspectRatio(float aspectRatio);

  // The switch bytes the same-named setters store.
  static bool GetColorGradingLutEnable();
  static bool GetDepthOfFieldDepthRemapLutOption();
  static bool GetChromaticAberrationEnable();
  static bool GetAntialiasEnable();
  static bool GetGaussianBlurEnable();
  static bool GetMotionBlurEnable();
  static bool GetAmbientOcclusionEnable();
  static bool GetSourcePixelValidationEnable();
  static bool GetTemporalAntialiasEnable();
  static bool GetHeatShimmerParticleEnable();
  static int32_t GetMotionBlurMode();
  static HRESULT SetMotionBlurFinePrecision(uint8_t fine);
  static bool GetMotionBlurFinePrecision();

  // Heat shimmer. The particle records stay the caller's and must outlive the frame that draws
  // them. A null vector pointer is refused (E_INVALIDARG) and nothing is stored.
  static HRESULT SetHeatShimmerParticles(int32_t count, const void* particles, bool flag);
  static HRESULT SetHeatShimmerParameters(float a, float b, const float* strengths4, const float* pair2,
                                          const float* triple3);
  static HRESULT SetHeatShimmerNoiseParameters(int32_t setting, float noise0, float noise1);
  static HRESULT SetHeatShimmerColor(float red, float green, float blue);
  static HRESULT SetHeatShimmerDebug(bool on, float value);
  static HRESULT SetHeatShimmerFalloffDistance(float a, float b, bool on);

  static HRESULT SetGlareRemapDivisor(float divisor);
  static HRESULT SetGlareBloomLuminanceGamma(float gamma);
  // The bokeh look-up shape, then the scatter look-up position; the second call's result.
  static HRESULT SetDepthOfFieldBokehParameters(int32_t shape, float position, int32_t manual);

  // Depth conversion. Space 6 is the depth-factor source's own space with its scale and offset;
  // ConvertDepth also knows space 7, the eye distance. out4 = (s, o, 1 / s, -o / s) with
  // to = s x from + o; a null out4 is left alone, and a conversion without a finite inverse (a
  // factor that collapses to 0 or leaves the float range) is written as the identity (1, 0, 1, 0).
  // ConvertDepth answers a finite value: an infinite depth (the eye itself, distance 0) at the end
  // of the float range with its sign, a value that is no number 0; with near and far planes that
  // meet, the eye-distance step is the identity.
  static void GetDepthSpaceConvertFactors(float* out4, int32_t fromSpace, int32_t toSpace);
  static std::array<float, 4> GetDepthSpaceConvertFactorsValue(int32_t fromSpace, int32_t toSpace);
  static float ConvertDepth(int32_t fromSpace, int32_t toSpace, float value);
  // The depth-factor conversion vector (A, B, C, D): the first form only while the depth of field
  // gives a lens (else (1, 0, 1, 0)), the second whatever the lens.
  static std::array<float, 4> GetDepthFactorConvertVectorValue();
  static std::array<float, 4> GetDepthFactorConvertVectorAlways();

  // The quality choices of the init flags after Initialize reduced them: bits 0-3 and 8 primary,
  // bits 4-7 secondary.
  static uint32_t GetQualityFlagsPrimary();
  static bool TestQualityFlagsPrimary(uint32_t mask);
  static uint32_t GetQualityFlagsSecondary();
  static bool TestQualityFlagsSecondary(uint32_t mask);
  // (end of flat members with behaviour of their own region)

  // The forwarding members, generated from the name list: each hands its arguments to the engine
  // member the list names and returns that member's result.
#define PFX_FORWARD(result, name, params, args, qualifier) static result name params;
#define PFX_FORWARD_AS(result, name, params, args, call) static result name params;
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
