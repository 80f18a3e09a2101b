// The texture utility: the one object through which the kit draws its full-screen utility passes.
// It owns the utility effect (m_shaderSet), the shared render-texture pool, a small measurement
// target, the lookup textures it builds on the CPU when it gets a device, and the dynamic buffers
// of the drawing primitives. One process-wide instance exists, reference-counted by
// CSingleTextureUtil.
//
// The members are spread over sources by group: GPUTextureUtil.cpp (life cycle, accessors, the
// singleton), GPUTextureUtilGenerators.cpp (the CPU texel generators and the mip builder),
// GPUTextureUtilMad.cpp (the HDR encoding factors and the tap passes), GPUTextureUtilCompose.cpp
// (the passes that combine several textures), GPUTextureUtilColour.cpp and GPUTextureUtilTonemap.cpp
// (colour, lens, tone and output transfer), GPUTextureUtilDof.cpp (depth-of-field support),
// GPUTextureUtilGlare.cpp (glare support, luminance queries, normal-depth, effect masks),
// GPUTextureUtilScreen.cpp and GPUTextureUtilSsao.cpp (screen passes, ambient occlusion),
// GPUTextureUtilMotion.cpp and GPUTextureUtilHeat.cpp (camera motion blur, heat shimmer),
// GPUTextureUtilFilter.cpp (aperture, Gaussian and disc filters over the multiply-add passes),
// GPUTextureUtilLens.cpp (the lens ray-convergence texture), GPUTextureUtilResample.cpp and
// GPUTextureUtilDraw.cpp (the drawing primitives and their ring).
#pragma once

#include <cstdint>

#include <windows.h>

#include "GPUMathLens.h"
#include "GPUResourceManage.h"
#include "GPUTextureUtilShaderSet.h"

namespace PPFX {

class CRenderTexture;
class CRenderTexturePool;
class IGPUBaseTexture;
class IGPUBuffer;
class IGPUIndexBuffer;
class IGPUSurface;
class IGPUTexture;
class IGPUVertexBuffer;

// The CPU record of one heat-shimmer particle (fourteen floats).
struct HeatShimmerParticle {
  float afPosition[3] = {0.0f, 0.0f, 0.0f};
  float fRadius = 1.0f;
  float afCornerWeight[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float afTexCoordScale[2] = {1.0f, 1.0f};
  float afTexCoordOffset[3] = {0.0f, 0.0f, 0.0f};
  float fDepthFadeWeight = 1.0f;
};
static_assert(sizeof(HeatShimmerParticle) == 56, "fourteen 32-bit floats");

// Staging arrays shared by every utility pass (single-threaded).
constexpr uint32_t TEXTUREUTIL_SCRATCH_COLORS = 32;
constexpr uint32_t TEXTUREUTIL_SCRATCH_VECTORS = 96;
constexpr uint32_t TEXTUREUTIL_RANDOM_OFFSETS = 8;

// The eight random offsets {x, y, 0, 0} made by the constructor.
const float* GetTextureUtilRandomOffsets();

class CTextureUtil : public CGPUResourceManage {
 public:
  // The bokeh aperture passes are always built in.
  static constexpr bool IsSupported_BokehAperture() { return true; }

  explicit CTextureUtil(const char* name);
  ~CTextureUtil() override;

  HRESULT InitializeDevice(IGPUDevice* device) override;
  HRESULT UninitializeDevice() override;
  HRESULT Validate() override;
  HRESULT ReleaseSystemObjects() override;

  // With a device the effect is kept for an InitializeDevice on the same device (lost device).
  HRESULT ReleaseDeviceResources(IGPUDevice* deviceOrNull);

  HRESULT InitializeDeviceSharedTexturePoolWithCheck(bool check);
  HRESULT InitializeDeviceSharedTexturePool();
  HRESULT ClearSharedTexturePool(const float* color);
  HRESULT ClearTexturePool(const float* color);
  CRenderTexturePool* GetTexturePool() const { return m_pTexturePool; }

  HRESULT SetMotionBlurSampleLimit(int32_t n);
  int32_t GetMotionBlurSampleCount(bool withParity) const;
  HRESULT ResetVignetteByOpticsFlag();

  static float* GetScratchVectors();
  static float* GetScratchColorOffsets();

  HRESULT ClearDeviceObjectPointers();

  // Listings of the utility effect (names whose used mark equals the key, one a line); null
  // without an effect, empty for a key past the 8-bit marks.
  const char* GetTechniqueNames(uint32_t key);
  const char* GetVertexProgramNames(uint32_t key);
  const char* GetFragmentProgramNames(uint32_t key);
  uint32_t GetTechniqueCount(uint32_t key);
  uint32_t GetVertexProgramCount(uint32_t key);
  uint32_t GetFragmentProgramCount(uint32_t key);

  // The encoding factors of the LOGRGB, RGBALUM and REINHARDRGB forms for the HDR range a and
  // the scale b.
  HRESULT SetHDRFormatFactor(float range, float scale);

  // ---- Drawing core (GPUTextureUtilDraw.cpp) ----
  // Draw flags: the low 16 bits go to the effect's Begin.
  static constexpr uint32_t kDrawQuad = 0x10000;          // a 4-vertex quad instead of the big triangle
  static constexpr uint32_t kDrawCallerBracket = 0x20000;  // the caller begins and ends the effect
  static constexpr uint32_t kDrawKeepStateMode = 0x40000;  // no ApplyRenderStateMode

  // The destination rectangle (pixels of the current viewport) as a triangle or quad in clip units
  // with y down, and each source's rectangle (A = (left, top), B = (right, bottom), float2 each) as
  // its four corner coordinates. positions: 4 x (x, y, z); texCoords: n x 4 x (u, v). Returns 0.
  HRESULT CalcDrawRectGeometry(float x, float y, float width, float height, uint32_t n, const float* a2,
                               const float* b2, uint32_t flags, uint32_t* vertexCount, float* positions,
                               float* texCoords);
  HRESULT DrawRect2D(float x, float y, float width, float height, uint32_t flags);
  HRESULT DrawRect2D_Tex2D1(float x, float y, float width, float height, float left, float top, float right,
                            float bottom, uint32_t flags);
  HRESULT DrawRect2D_Tex2D2(float x, float y, float width, float height, float l0, float t0, float r0, float b0,
                            float l1, float t1, float r1, float b1, uint32_t flags);
  HRESULT DrawRect2D_Tex2D3(float x, float y, float width, float height, float l0, float t0, float r0, float b0,
                            float l1, float t1, float r1, float b1, float l2, float t2, float r2, float b2,
                            uint32_t flags);
  HRESULT DrawRect2D_Tex2D4(float x, float y, float width, float height, float l0, float t0, float r0, float b0,
                            float l1, float t1, float r1, float b1, float l2, float t2, float r2, float b2, float l3,
                            float t3, float r3, float b3, uint32_t flags);
  HRESULT DrawRect2D_Tex2D5(float x, float y, float width, float height, float l0, float t0, float r0, float b0,
                            float l1, float t1, float r1, float b1, float l2, float t2, float r2, float b2, float l3,
                            float t3, float r3, float b3, float l4, float t4, float r4, float b4, uint32_t flags);
  // lefts .. bottoms hold four values each (sources 0..3); n outside 1..4: E_NOTIMPL.
  HRESULT DrawRect2D_TexN(float x, float y, float width, float height, const float* lefts4, const float* tops4,
                          const float* rights4, const float* bottoms4, uint32_t n, uint32_t flags);
  // The region between the outer and the inner rectangle, one coordinate set.
  HRESULT DrawRectFrame(float x, float y, float width, float height, float innerX, float innerY, float innerWidth,
                        float innerHeight, float left, float top, float right, float bottom, uint32_t flags);
  HRESULT DrawIndexedParticles(uint32_t indexCount, uint32_t unused0, uint32_t unused1, IGPUVertexBuffer* vertices,
                               IGPUIndexBuffer* indices, uint32_t vertexOffset, uint32_t indexOffset, uint32_t flags);

  // The ring protocol of the primitives, for callers that write their own vertices. A length of 0
  // or more than one buffer of the ring holds has no place: the allocations answer UINT32_MAX and
  // the maps null, the cursor as it was.
  bool IsRingVertexBufferFull(uint32_t length) const;
  uint32_t AllocateRingVertexSpace(uint32_t length, bool* wrapped);
  void* MapRingVertexBuffer(uint32_t length, uint32_t* offset, bool* wrapped);
  HRESULT UnmapRingVertexBuffer();
  bool IsRingIndexBufferFull(uint32_t length) const;
  uint32_t AllocateRingIndexSpace(uint32_t length, bool* wrapped);
  void* MapRingIndexBuffer(uint32_t length, uint32_t* offset, bool* wrapped);
  HRESULT UnmapRingIndexBuffer();

  // The four corner coordinates of each source without a coordinate transform (quad order).
  HRESULT SetRectTexCoords(uint32_t n, const float* lefts, const float* tops, const float* rights,
                           const float* bottoms, float* texCoords);
  // Per-tap offsets: the first `split` to afUV_TexCoordOffsetV16, the rest relative to tap 0 to
  // afUV_TexCoordOffsetP32; each part zero-padded to its share of paddedCount.
  HRESULT UploadTexCoordOffsets(uint32_t count, const float* offsets4, uint32_t paddedCount, uint32_t split);

  HRESULT ResetDeviceStates();
  // Unbinds the texture elements [first, first + count) (clipped to the 16) of the effect. Every
  // program binds the whole element array at its draw, so a render texture a pass leaves on an
  // element would be bound again as an input by the next pass, which may be drawing into it: a
  // pass that reads render textures through elements past the first lets go of them after its
  // draw. The first element stays, as callers that draw again through the same pass rely on it.
  void ReleasePassTextures(uint32_t first, uint32_t count);
  HRESULT SetDefaultStates(uint32_t stageCount, uint32_t flag, uint32_t samplerMode);
  HRESULT RestoreStates();

  // The handle of a global parameter of the utility effect by its name; 0 when unknown.
  uint32_t GetParameterHandle(const char* name) const;
  // The same for a name written into a pass, whose place is found at compile time: the passes ask
  // on every draw. The handles themselves are filled whenever the effect is made.
  uint32_t ParameterHandle(TEXSHADERSET_PARAMETER parameter) const { return m_shaderSet.m_ahParameter[parameter.index]; }

  // ---- Multiply-add tap passes (GPUTextureUtilMad.cpp) ----
  // Sum of n weighted taps of one texture (offsets float4 each, colours float4 each; null offsets
  // are zero, null colours white), decoded and encoded by pair m. E_NOTIMPL for n outside 1..28 or
  // when no technique of n or more taps exists; otherwise the draw's result.
  HRESULT DrawRectGPU_MadT1_Sn(float x, float y, float width, float height, float left, float top, float right,
                               float bottom, uint32_t n, const float* offsets4, const float* colors4,
                               IGPUTexture* texture, uint32_t m, uint32_t flags);
  // As MadT1 with one scalar weight per tap (n 1..32).
  HRESULT DrawRectGPU_MadScalarWeightT1_Sn(float x, float y, float width, float height, float left, float top,
                                           float right, float bottom, uint32_t n, const float* offsets4,
                                           const float* weights, IGPUTexture* texture, uint32_t m, uint32_t flags);
  // Two textures (n 1..5): tap 0 reads texture B, the others texture A.
  HRESULT DrawRectGPU_MadT2_Sn(float x, float y, float width, float height, float left, float top, float right,
                               float bottom, uint32_t n, const float* offsets4, const float* colors4,
                               IGPUTexture* textureA, IGPUTexture* textureB, uint32_t m, uint32_t flags);

  // ---- Multiply-add compositing between textures (GPUTextureUtilCompose.cpp; the tap forms MadCoc,
  // TexCoordOffsetMad, TexCoordMad and ColorGradingLut in GPUTextureUtilMad.cpp) ----
  // Sum of n textures (1..16), each weighted by its colour (null colours are white), decoded and
  // encoded by pair m; the technique walk may draw with more textures, whose colours are zero and
  // whose sampler elements are unbound. E_NOTIMPL when no technique of n or more textures exists;
  // E_INVALIDARG for a null array or a null texture among the first n.
  HRESULT DrawRectGPU_MadTn(float x, float y, float width, float height, float left, float top, float right,
                            float bottom, uint32_t n, IGPUTexture* const* textures, const float* colors4, uint32_t m,
                            uint32_t flags);
  HRESULT DrawRectGPU_MadTn(float x, float y, float width, float height, float left, float top, float right,
                            float bottom, uint32_t n, CRenderTexture* const* textures, const float* colors4,
                            uint32_t m, uint32_t flags);
  // Sum of n weighted taps (offsets as the tap passes) of texture A, each also weighted by its
  // circle-of-confusion factor read from texture B; n one of 3, 4, 5, 7, 8, 9, 15, 19 and m 0, else
  // E_NOTIMPL. coc4 (float4, must be given) is uploaded with its last two components ascending.
  HRESULT DrawRectGPU_MadCocT2_Sn(float x, float y, float width, float height, float left, float top, float right,
                                  float bottom, uint32_t n, const float* offsets4, const float* colors4,
                                  const float* coc4, IGPUTexture* textureA, IGPUTexture* textureB, uint32_t m,
                                  uint32_t flags);
  // Sum of n (1..2) textures, texture j read at its own offset.
  HRESULT DrawRectGPU_TexCoordOffsetMadTn(float x, float y, float width, float height, float left, float top,
                                          float right, float bottom, uint32_t n, const float* offsets4,
                                          const float* colors4, IGPUTexture* const* textures, uint32_t m,
                                          uint32_t flags);
  // Sum of n (1..4) reads of one texture, read k over its own source rectangle (lefts[k] .. bottoms[k],
  // all four arrays must be given); the common source rectangle is not read. m must be 0.
  HRESULT DrawRectGPU_TexCoordMadT1_Sn(float x, float y, float width, float height, float left, float top,
                                       float right, float bottom, const float* lefts, const float* tops,
                                       const float* rights, const float* bottoms, uint32_t n, const float* colors4,
                                       IGPUTexture* texture, uint32_t m, uint32_t flags);
  // MadTn whose result's luminance l becomes l^(1/gamma), colour kept; gamma 1 or <= 0 is MadTn.
  HRESULT DrawRectGPU_MadLumGammaTn(float x, float y, float width, float height, float left, float top, float right,
                                    float bottom, float gamma, uint32_t n, CRenderTexture* const* textures,
                                    const float* colors4, uint32_t m, uint32_t flags);
  HRESULT DrawRectGPU_MadLumGammaTn(float x, float y, float width, float height, float left, float top, float right,
                                    float bottom, float gamma, uint32_t n, IGPUTexture* const* textures,
                                    const float* colors4, uint32_t m, uint32_t flags);
  // MadTn plus an offset block (offset, lower and upper limit, float4 each; null: no offset and the
  // limits 0 and 64512): clamp(sum + offset, lower, upper).
  HRESULT DrawRectGPU_MadOffsetTn(float x, float y, float width, float height, float left, float top, float right,
                                  float bottom, uint32_t n, IGPUTexture* const* textures, const float* colors4,
                                  const float* offsets12, uint32_t m, uint32_t flags);
  HRESULT DrawRectGPU_MadOffsetTn(float x, float y, float width, float height, float left, float top, float right,
                                  float bottom, uint32_t n, CRenderTexture* const* textures, const float* colors4,
                                  const float* offsets12, uint32_t m, uint32_t flags);
  // One texture times color4 plus offset4, clamped by limits8 (null: 0 and 64512), optionally
  // darkened by the vignette over vignetteRect4 (null or all zero: none; simulate with the vignette
  // parameters p0..p3). E_NOTIMPL, nothing set or drawn, when pair m has no technique of the form;
  // E_INVALIDARG for a null colour or offset.
  HRESULT DrawRectGPU_MadOffsetT1(float x, float y, float width, float height, float left, float top, float right,
                                  float bottom, const float* color4, const float* offset4, const float* limits8,
                                  const float* vignetteRect4, uint8_t simulate, float p0, float p1, float p2, float p3,
                                  IGPUTexture* texture, uint32_t m, uint32_t flags);
  // MadT1 whose colour is then looked up in a volume texture; without one it is MadT1. n 1..4.
  // (The elaborated "class" declares PPFX::IGPUVolumeTexture here.)
  HRESULT DrawRectGPU_MadColorGradingLutT1_Sn(float x, float y, float width, float height, float left, float top,
                                              float right, float bottom, uint32_t n, const float* offsets4,
                                              const float* colors4, IGPUTexture* texture,
                                              class IGPUVolumeTexture* lookup, uint32_t m, uint32_t flags);
  // color4 (must be given) times the per-channel maximum of n textures, each weighted by its weight
  // (null: 1); one texture is MadTn.
  HRESULT DrawRectGPU_MaxColorTn(float x, float y, float width, float height, float left, float top, float right,
                                 float bottom, uint32_t n, IGPUTexture* const* textures, const float* color4,
                                 const float* weights, uint32_t m, uint32_t flags);
  HRESULT DrawRectGPU_MaxColorTn(float x, float y, float width, float height, float left, float top, float right,
                                 float bottom, uint32_t n, CRenderTexture* const* textures, const float* color4,
                                 const float* weights, uint32_t m, uint32_t flags);
  // MaxColor with the luminance gamma of MadLumGamma; gamma 1 or <= 0 is MaxColor.
  HRESULT DrawRectGPU_MaxColorLumGammaTn(float x, float y, float width, float height, float left, float top,
                                         float right, float bottom, float gamma, uint32_t n,
                                         IGPUTexture* const* textures, const float* color4, const float* weights,
                                         uint32_t m, uint32_t flags);
  HRESULT DrawRectGPU_MaxColorLumGammaTn(float x, float y, float width, float height, float left, float top,
                                         float right, float bottom, float gamma, uint32_t n,
                                         CRenderTexture* const* textures, const float* color4, const float* weights,
                                         uint32_t m, uint32_t flags);

  // The simulated optical vignette of the vignette forms: cosine power P (uploaded halved), the
  // radius c where the fall-off is half way, its half-width w (w < 0: the pure cosine law) and the
  // value d it falls to. A half-width of 0 is a hard edge at c (made as a very narrow one, so that
  // the uploaded slope stays finite). E_FAIL without an effect.
  HRESULT SetVignetteSimulateParameters(float power, float centre, float halfWidth, float value);

  // ---- Colour, lens and chromatic passes; tone mapping and output transfer (GPUTextureUtilColour.cpp,
  // GPUTextureUtilTonemap.cpp) ----
  // Bright pass of source (null: the one bound) by threshold a, gain b and knee r, with threshold
  // type 0..3 (0 is type 1 without knee), remap white s, an optional vignette rectangle with its
  // parameters p0..p3 and the pair m. E_NOTIMPL when the pack lacks the form.
  HRESULT DrawRectGPU_BrightPass(float x, float y, float width, float height, float left, float top, float right,
                                 float bottom, IGPUTexture* source, float threshold, float value, float remap,
                                 int32_t type, float remapWhite, const float* vignetteRect4, float p0, float p1,
                                 float p2, float p3, uint32_t m, uint32_t flags);
  // Fills the rectangle with one colour on k (1..4) targets; E_INVALIDARG for another k, E_NOTIMPL
  // when the pack lacks the form.
  HRESULT DrawRectGPU_Color(float x, float y, float width, float height, const float* color4, uint32_t k,
                            uint32_t flags);
  // The region between the outer and the inner rectangle in one colour on four targets; the
  // current technique and constant colours are kept.
  HRESULT DrawRectGPU_ColorFrame(float x, float y, float width, float height, float innerX, float innerY,
                                 float innerWidth, float innerHeight, const float* color4, uint32_t flags);
  HRESULT DrawRectGPU_ColorBorder(float x, float y, float width, float height, float thickness, const float* color4,
                                  uint32_t flags);
  // Lens distortion and image-sensor noise. E_NOTIMPL when the pack lacks the form; E_INVALIDARG
  // for a lens form whose axis or zoom gives no image plane.
  HRESULT DrawRectGPU_LensDistortion(float x, float y, float width, float height, float left, float top,
                                     float right, float bottom, float fov, float aspect, float amount,
                                     float switchAngle, float lowerAngle, float upperAngle, float angleScale,
                                     float edge, float lensValue1, float lensValue2, int32_t axis, float zoom,
                                     bool falloff, float noiseIntensity, float noiseScale, bool additiveNoise,
                                     float grainAspect, bool animateNoise, IGPUTexture* source, const void* unused,
                                     uint32_t flags);
  // Chromatic aberration by per-tap texture-coordinate transforms, with an optional mask and
  // noise. E_NOTIMPL when the pack lacks the form.
  HRESULT DrawRectGPU_TransformMad(float x, float y, float width, float height, float left, float top, float right,
                                   float bottom, float unused0, float aspect, int32_t taps, const float* scale2,
                                   const float* shift2, const float* centre2, float maskEdge, const float* maskOffset2,
                                   const float* maskSize2, float noiseAmount, float noiseScale, bool noiseLinear,
                                   IGPUTexture* source, IGPUTexture* noise, const void* unused1, uint32_t flags);
  // a x current (+ b x history, by the device's blend factor or from the history texture).
  // E_NOTIMPL when the pack lacks the form.
  HRESULT DrawRectGPU_Feedback(float x, float y, float width, float height, float left, float top, float right,
                               float bottom, bool deviceBlend, float a, float b, IGPUTexture* current,
                               IGPUTexture* history, const float* colorMatrix16, const float* texCoordMatrix16,
                               float matrixParameter, const void* unused, uint32_t flags);
  // The post anti-alias. E_NOTIMPL when the pack lacks the form.
  HRESULT DrawRectGPU_Fxaa2(float x, float y, float width, float height, float left, float top, float right,
                            float bottom, IGPUTexture* source, const float* texel2, float scale, const float* falloff2,
                            float cornerShift, uint32_t flags);

  // Wrappers: bind the destination and draw the whole source viewport.
  HRESULT LensDistortion(CRenderTexture* source, CRenderTexture* destination, float fov, float aspect, float amount,
                         float switchAngle, float lowerAngle, float upperAngle, float angleScale, float edge,
                         float lensValue1, float lensValue2, int32_t axis, float zoom, bool falloff,
                         float noiseIntensity, float noiseScale, bool additiveNoise, float grainAspect,
                         bool animateNoise, const void* unused, uint32_t flags);
  HRESULT TransformMad(CRenderTexture* source, CRenderTexture* destination, float unused0, float aspect, int32_t taps,
                       const float* scale2, const float* shift2, const float* centre2, float maskEdge,
                       const float* maskOffset2, const float* maskSize2, float noiseAmount, float noiseScale,
                       bool noiseLinear, IGPUTexture* noise, const void* unused1, uint32_t flags);
  HRESULT Feedback(CRenderTexture* source, CRenderTexture* history, CRenderTexture* destination, bool bind,
                   bool deviceBlend, float a, float b, const float* colorMatrix16, const float* texCoordMatrix16,
                   const void* unused, uint32_t flags);
  HRESULT Fxaa2(CRenderTexture* destination, CRenderTexture* source, float scale, const float* falloff2,
                float cornerShift, bool reset);
  HRESULT BrightPass(CRenderTexture* source, CRenderTexture* destination, float threshold, float value, float remap,
                     int32_t type, float remapWhite, const float* vignetteRect4, float p0, float p1, float p2,
                     float p3, uint32_t m, uint32_t bindFlags, bool reset);
  // The lens's own vignette over the whole source (the simulated vignette with the cosine power
  // L / 2, centre s, half-width t and outer value tan(fov / 2)), times the colour, through the
  // one-texture offset pass of pair m; aspect <= 0 takes the source viewport's. The source is point
  // sampled when the two viewports are the same size; its sampler mode comes back afterwards.
  HRESULT OpticalVignetting(CRenderTexture* source, CRenderTexture* destination, float lensValue, float s, float t,
                            float fov, float aspect, const float* color4, uint32_t m, uint32_t flags);

  // Tone map of scene A plus glare B (rects12: A's, B's and the vignette's rectangles). E_NOTIMPL,
  // logged, when no form of the options exists.
  HRESULT DrawRectGPU_TonemapHDR(float x, float y, float width, float height, const float* rects12, float exposure,
                                 float glareScale, IGPUTexture* inputA, IGPUTexture* inputB, float gamma,
                                 int32_t curve, float curveValue, float curveScale, const float* curveData,
                                 float dither, const float* colorMatrix16, const float* preMatrix16, float p0,
                                 float p1, float p2, float p3, const void* unused0, const void* unused1,
                                 const void* unused2, const float* modulate4, float modulate3, bool filterA,
                                 bool filterB, float grainIntensity, float noiseValue, float q1, float q2,
                                 float grainScale, float grainAspect, bool animateGrain, uint32_t flags);
  // fParam_TonemapMaxMappingLuminance for curve t with white W, scale S and curve datum c0.
  HRESULT SetTonemapCurveParameters(int32_t curve, float white, float scale, const float* curveData);
  // Output transfer k (0 PQ, 1 HLG, 2 CLAMP) into the destination surface, bound here; display mode
  // 0..3. E_NOTIMPL for another k or when the pack lacks the form.
  HRESULT OptoElectronicTransfer(float x, float y, float width, float height, float left, float top, float right,
                                 float bottom, IGPUTexture* source, IGPUSurface* destination, int32_t kind,
                                 const float* colorMatrix16, float white, float peak, float gamma, float dither,
                                 const float* curveData, int32_t displayMode, uint32_t flags);
  HRESULT TonemapHDR(CRenderTexture* destination, CRenderTexture* source, bool reset, float exposure,
                     float glareScale, float gamma, int32_t curve, float curveValue, float curveScale,
                     const float* curveData, float dither, const float* colorMatrix16, const float* preMatrix16,
                     const float* vignetteRect4, float p0, float p1, float p2, float p3, float modulate3);
  HRESULT OptoElectronicTransferToRenderTexture(CRenderTexture* source, CRenderTexture* destination, bool reset,
                                                int32_t kind, const float* colorMatrix16, float white, float peak,
                                                float gamma, float dither, const float* curveData,
                                                int32_t displayMode);

  // ---- Depth-of-field support passes (GPUTextureUtilDof.cpp) ----
  // The signed blur factor of device depth d is K d + C (0 on the focus plane, negative in front);
  // K = (F - N) D / (N F) and C = 1 - D / N for near N, far F and focus D. Every pass begins with
  // the destination rectangle and one source rectangle and ends with the draw flags. Counts and
  // indices outside their tables give E_INVALIDARG and a missing technique E_NOTIMPL, in both
  // cases with nothing uploaded or drawn; otherwise the draw's result.
  //
  // Sets "fParam_DepthOfFieldFactorScaleOffset" to (x, 1 - x, 1 / x, -(1 - x) / x).
  HRESULT SetDepthOfFieldFactorScaleOffset(float x);
  // Blends n (1..8) blurred levels by the factor in level 0's alpha and the level blend factors
  // (x_j, y_j; float2 each); levels 1.. are read through the second source rectangle.
  HRESULT DrawRectGPU_CompositeBlurredLevels(float x, float y, float width, float height, float left, float top,
                                             float right, float bottom, float left2, float top2, float right2,
                                             float bottom2, uint32_t n, IGPUTexture* const* levels,
                                             const float* blendFactors2, bool frontBlur, uint32_t r, uint32_t m,
                                             uint32_t flags);
  // Level-pair composites (s, t in 0..7): max(s, t) + 1 levels, and s + t + 1 levels with a
  // foreground layer blended by the modulate pair.
  HRESULT DrawRectGPU_CompositeBlurLevelsFrontBlur(float x, float y, float width, float height, float left, float top,
                                                   float right, float bottom, float left2, float top2, float right2,
                                                   float bottom2, uint32_t s, uint32_t t, IGPUTexture* const* levels,
                                                   const float* blendFactors2, uint32_t r, uint32_t m, uint32_t flags);
  HRESULT DrawRectGPU_CompositeMaskedBlurLevels(float x, float y, float width, float height, float left, float top,
                                                float right, float bottom, float left2, float top2, float right2,
                                                float bottom2, uint32_t s, uint32_t t, IGPUTexture* const* levels,
                                                const float* blendFactors2, const float* modulate2, uint32_t r,
                                                uint32_t m, uint32_t flags);
  // Background or foreground layer mask over n (1..25) taps; the largest technique of at most n taps
  // runs with all n offsets uploaded. Only threshold.x reaches the programs.
  HRESULT DrawRectGPU_DepthOfFieldLayerMask(float x, float y, float width, float height, float left, float top,
                                            float right, float bottom, bool background, bool pointSample, uint32_t n,
                                            const float* offsets4, const float* blend2, const float* threshold2,
                                            IGPUTexture* texture, uint32_t r, uint32_t m, uint32_t flags);
  // The layer's colour spread over n (1..33) taps; precision p is the bit depth of the factor's
  // target (negative: derived from the texture).
  HRESULT DrawRectGPU_DepthOfFieldLayerMaskMakeColor(float x, float y, float width, float height, float left,
                                                     float top, float right, float bottom, bool background, uint32_t n,
                                                     const float* offsets4, const float* blend2, IGPUTexture* texture,
                                                     IGPUTexture* mask, uint32_t r, int32_t precision, int32_t dense,
                                                     uint32_t flags);
  HRESULT DrawRectGPU_NormalizeBackgroundBlurFactor(float x, float y, float width, float height, float left,
                                                    float top, float right, float bottom, const float* blend2,
                                                    IGPUTexture* texture, uint32_t r, uint32_t flags);
  // The dilation form needs the texture (E_INVALIDARG without).
  HRESULT DrawRectGPU_FrontBlurBlendFactor(float x, float y, float width, float height, float left, float top,
                                           float right, float bottom, const float* colorA4, const float* colorB4,
                                           bool dilation, IGPUTexture* texture, IGPUTexture* mask, uint32_t flags);
  // The blur factor of a depth or channel texture into alpha; with a colour texture its colour times
  // the modulate colour in rgb. The source keeps point filtering and the lookup mode 13.
  HRESULT DrawRectGPU_BlurFactorAlphaFromDepthTextureTypeCast(
      float x, float y, float width, float height, float left, float top, float right, float bottom, float nearZ,
      float farZ, float focus, bool conversion, IGPUTexture* source, int32_t factorType, IGPUTexture* colorTexture,
      uint32_t m, int32_t castType, const float* preScaleOffset4, const float* postScaleOffset2, IGPUTexture* lookup,
      const float* lookupIn2, const float* lookupOut2, float lookupOffset, const float* modulate4, uint32_t flags);
  HRESULT DrawRectGPU_BlurFactorAlphaFromDepthTexture(float x, float y, float width, float height, float left,
                                                      float top, float right, float bottom, float nearZ, float farZ,
                                                      float focus, IGPUTexture* depth, int32_t factorType,
                                                      IGPUTexture* colorTexture, uint32_t m, bool reversed,
                                                      const float* postScaleOffset2, IGPUTexture* lookup,
                                                      const float* lookupIn2, const float* lookupOut2, int32_t ignored,
                                                      float lookupOffset, const float* modulate4, uint32_t flags);
  // Channel c (0..3) of texture B (of A without B), scaled and offset, into alpha; A's colour times
  // the modulate colour in rgb.
  HRESULT DrawRectGPU_MadAlphaColorT2(float x, float y, float width, float height, float left, float top, float right,
                                      float bottom, IGPUTexture* textureA, IGPUTexture* textureB,
                                      const float* preScaleOffset4, const float* postScaleOffset4, uint32_t c,
                                      uint32_t m, IGPUTexture* lookup, const float* lookupIn2, const float* lookupOut2,
                                      float lookupOffset, const float* modulate4, uint32_t flags);
  HRESULT DrawRectGPU_DepthEncode(float x, float y, float width, float height, float left, float top, float right,
                                  float bottom, IGPUTexture* depth, bool reversed, uint32_t flags);
  // Depth from a stored factor: scaleOffset2 = (s, o) maps the factor to depth, depth = factor s + o;
  // entry k (0..7) is channel k % 4, "_USNORM" storage for k >= 4.
  HRESULT DrawRectGPU_DepthFromDofFactor(float x, float y, float width, float height, float left, float top,
                                         float right, float bottom, const float* scaleOffset2, IGPUTexture* factor,
                                         uint32_t k, uint32_t flags);
  HRESULT DrawRectGPU_DepthFromDofFactorNearFar(float x, float y, float width, float height, float left, float top,
                                                float right, float bottom, float nearZ, float farZ, float focus,
                                                IGPUTexture* factor, uint32_t r, uint32_t c, uint32_t flags);
  // Wrappers: bind the destination, draw over its viewport from the source's extent, return a
  // negative result or 0.
  HRESULT BlurFactorAlphaFromDepthTexture(CRenderTexture* source, CRenderTexture* destination, float nearZ,
                                          float farZ, float focus, int32_t factorType, CRenderTexture* colorTexture,
                                          uint32_t m, bool reversed, const float* postScaleOffset2,
                                          CRenderTexture* lookup, const float* lookupIn2, const float* lookupOut2,
                                          int32_t ignored, float lookupOffset, const float* modulate4, bool reset);
  HRESULT DepthOfFieldLayerMask(CRenderTexture* source, CRenderTexture* destination, const float* blend2,
                                const float* threshold2, uint32_t r, uint32_t m, bool background, bool reset,
                                bool pointSample, float scaleX, float scaleY, int32_t step);
  HRESULT DepthOfFieldLayerMaskMakeColor(CRenderTexture* source, CRenderTexture* destination, CRenderTexture* mask,
                                         int32_t kernelSize, const float* blend2, uint32_t r, int32_t precision,
                                         bool background, int32_t dense, bool reset);
  HRESULT NormalizeBackgroundBlurFactor(CRenderTexture* source, CRenderTexture* destination, const float* blend2,
                                        uint32_t r, bool reset);

  // ---- Glare, luminance-query, normal-depth and effect-mask passes; weighted composites
  // (GPUTextureUtilGlare.cpp) ----
  // Eight point-symmetric ghosts of the sources about the source's centre: ghost i reads its
  // source with the coordinate about the centre mirrored and scaled by 1/k (ghosts8x4: k, distance
  // scale s, z, w per ghost), moved by the jitter j times the ghost's random offset, trimmed by the
  // trim texture and tinted by colours8x4[i]; m is the HDR pair. Every render texture (but the
  // second and third of the three-source form) and the trim texture must be given, else
  // E_INVALIDARG; a failed bind is returned with nothing drawn; E_NOTIMPL without the technique.
  HRESULT GlareGhost_PointSymmetryDistScale(CRenderTexture* source, CRenderTexture* second, CRenderTexture* third,
                                            CRenderTexture* fourth, IGPUTexture* trim, CRenderTexture* destination,
                                            const float* ghosts8x4, float jitter, const float* colours8x4,
                                            uint32_t m, uint32_t flags);
  HRESULT GlareGhost_PointSymmetry(CRenderTexture* source, CRenderTexture* second, CRenderTexture* third,
                                   CRenderTexture* destination, const float* ghosts8x4, float jitter,
                                   const float* colours8x4, uint32_t m, uint32_t flags);
  // The light-shaft mask: the source above threshold p2, tinted by colour x p1, faded radially
  // about the screen position (fade power p3, reach from the mask scale f and the field of view),
  // grained by p4, alpha w0 x the fade. E_INVALIDARG for a missing vector or texture, E_NOTIMPL
  // without the technique; nothing drawn either way.
  HRESULT DrawRectGPU_LightShaftMask(float x, float y, float width, float height, float left, float top, float right,
                                     float bottom, IGPUTexture* source, float w0, float p1, float p2, float p3,
                                     float p4, const float* position2, const float* colour3, float fov, float f,
                                     uint32_t flags);
  // The source read point-sampled at 1:1, bilinear otherwise; its mode written back on every path.
  HRESULT LightShaftMask(CRenderTexture* destination, CRenderTexture* source, float w0, float p1, float p2, float p3,
                         float p4, const float* position2, const float* colour3, float fov, float f, bool reset);
  // The corona: a spectral ring of intensity c0 (width c1, sharpness c2) about the screen position,
  // radius from K and the field of view, added to the source.
  HRESULT DrawRectGPU_Corona(float x, float y, float width, float height, float left, float top, float right,
                             float bottom, IGPUTexture* source, float c0, float c1, float c2, float K,
                             const float* colour4, const float* position2, float fov, uint32_t flags);
  HRESULT Corona(CRenderTexture* destination, CRenderTexture* source, float c0, float c1, float c2, float K,
                 const float* colour4, const float* position2, float fov, bool reset);
  // Weighted sum of n (1..16) render textures into the destination, each weight (float4; null:
  // white) times the scale, with the luminance gamma of MadLumGamma. Each source is read point-
  // sampled at 1:1, bilinear otherwise, clamped; its sampler mode is written back, also when the
  // bind fails. E_FAIL without a device; E_INVALIDARG, nothing changed, for n outside 1..16 or a
  // missing texture.
  HRESULT CompositeWeightedTextures(CRenderTexture* destination, uint32_t n, CRenderTexture* const* sources,
                                    const float* weights4, float scale, float gamma, uint32_t m, bool reset);
  HRESULT CompositeWeightedTextures(CRenderTexture* destination, CRenderTexture* source0, CRenderTexture* source1,
                                    const float* weights4, float scale, float gamma, uint32_t m, bool reset);
  HRESULT CompositeWeightedTextures(CRenderTexture* destination, CRenderTexture* source0, CRenderTexture* source1,
                                    CRenderTexture* source2, const float* weights4, float scale, float gamma,
                                    uint32_t m, bool reset);
  // color4 times the per-channel maximum of n (1..16) weighted render textures (weights: one float
  // each, null: 1), with the luminance gamma; sampler modes and errors as CompositeWeightedTextures.
  HRESULT MaxColorLumGamma(CRenderTexture* destination, uint32_t n, CRenderTexture* const* sources,
                           const float* color4, const float* weights, float gamma, uint32_t m, bool reset);

  // The first texture times channel c of the second (1 R, 2 G, 3 B, 4 A; 5: times its rgb, alpha
  // kept). E_INVALIDARG for another channel, E_NOTIMPL when the pack lacks the technique; nothing
  // drawn either way. The wrapper draws each source's own extent into the destination's viewport.
  HRESULT DrawRectGPU_ColorModulateByChannel(float x, float y, float width, float height, float l0, float t0,
                                             float r0, float b0, float l1, float t1, float r1, float b1,
                                             IGPUTexture* first, IGPUTexture* second, int32_t channel,
                                             uint32_t flags);
  HRESULT ColorModulateByChannel(CRenderTexture* destination, CRenderTexture* first, CRenderTexture* second,
                                 int32_t channel, bool reset);

  // One rectangle over the 16 x 16 analyser texture with the source's texel (0, 0) weighted by
  // modulate4: measure writes the weighted value v into every pixel; otherwise a pixel is kept only
  // where 255 v is above the analyser's 16y + x, so that an occlusion query counts about 255 v.
  HRESULT DrawRectGPU_AnalyzeIntensity(bool measure, IGPUTexture* source, const float* modulate4, uint32_t flags);
  // count (1..4) counting passes into the measurement target, pass i bracketed by queries[i]: one
  // pass of the weights (null: the luminance weights), or the weights and alpha, or red, green and
  // blue (and alpha). The target stays bound; the bound-target table is cleared without a resolve.
  // E_INVALIDARG, nothing bound or drawn, for another count or a missing query or source.
  HRESULT AnalyzeIntensity(IGPUTexture* source, class IGPUQueryOcclusion* const* queries, uint32_t count,
                           const float* weights4);
  // One counting pass without a query or a depth surface.
  HRESULT AnalyzeIntensityPass(IGPUTexture* source, const float* modulate4, uint32_t flags);

  // Normal (rgb) and linear depth (alpha) from a depth texture: depth channel 0..4 (R, G, B, A,
  // packed RGBA8), normal mode 0 generated from depth, 1 read from the RGB normal texture, 2
  // generated through the matrices (m1 from clip to view, m2 applied to the normal; 16 floats
  // each). a, b: near and far; the cast scale-offset turns the stored depth into 0..1; the view
  // covers (width / divisor.x, height / divisor.y) pixels per unit. E_INVALIDARG for a channel or
  // mode outside those, a missing texture or vector; E_NOTIMPL without the technique.
  HRESULT DrawRectGPU_GenerateNormalAndLinearDepth(float x, float y, float width, float height, float dl, float dt,
                                                   float dr, float db, float nl, float nt, float nr, float nb,
                                                   int32_t depthChannel, int32_t normalMode, float a, float b,
                                                   const float* castScaleOffset2, const float* sizeDivisor2,
                                                   IGPUTexture* depth, const void* ignored, IGPUTexture* normal,
                                                   const float* m1, const float* m2, uint32_t flags);

  // The finished image into the output surface (or the bound target): the colour result, where the
  // masks select it, with the alpha result and the third image (see the kernel document for the
  // mix). Mask channels 0 none, 1..4 R, G, B, A; the rectangle (x, y, width, height; negative sizes
  // allowed, 0 taking the surface's size) is clipped to the viewport, which stays set, as does the
  // blend mode. E_INVALIDARG, nothing changed, for a channel outside 0..4 or no colour result.
  HRESULT CompositeColorAndAlphaEffectsMask(IGPUSurface* output, bool bind, float width, float height, float x, float y,
                                            CRenderTexture* colour, CRenderTexture* alpha, CRenderTexture* third,
                                            int32_t colourChannel, int32_t alphaChannel, CRenderTexture* mask1,
                                            CRenderTexture* mask2, CRenderTexture* mask3, float factor,
                                            float alphaScale, int32_t blendMode, bool reset, uint32_t flags);
  // rects16: the colour result's and the three masks' source rectangles (left, top, right, bottom).
  HRESULT DrawRectGPU_CompositeColorAndAlphaEffectsMask(float x, float y, float width, float height,
                                                        const float* rects16, IGPUTexture* colour, bool hasAlpha,
                                                        IGPUTexture* alpha, IGPUTexture* third,
                                                        int32_t colourChannel, int32_t alphaChannel,
                                                        IGPUTexture* mask1, IGPUTexture* mask2, IGPUTexture* mask3,
                                                        float factor, float alphaScale, uint32_t flags);

  // One damped wave step of a height field from its four neighbours at `spacing` texels and the
  // previous height; scaleOffset2 maps stored to true height (null: identity), inverse2 back
  // (null: the inverse of scaleOffset2). E_INVALIDARG, nothing drawn, for a spacing of 0 or below.
  HRESULT UpdateWaterHeight(CRenderTexture* height, CRenderTexture* previous, CRenderTexture* destination,
                            const float* scaleOffset2, const float* inverse2, float spacing, float value,
                            float ignored, uint32_t flags);
  // A normal map from the height differences of the four neighbours: p scales the slope, q and r
  // encode the normal (rgb = n q + r).
  HRESULT GenerateNormalMap(CRenderTexture* height, CRenderTexture* destination, float p, float q, float r,
                            uint32_t flags);

  // ---- Screen passes and ambient occlusion (GPUTextureUtilScreen.cpp) ----
  // Temporal anti-aliasing of the current frame against the history: rectangles of the current,
  // velocity and depth sets; depth may be null. The form follows the dynamic-pixel flag and the
  // depth channel c (-1 none, 0..4 R, G, B, A, RGBA8), the Tonemap forms when T > 0. E_NOTIMPL when
  // the pack lacks the form; E_INVALIDARG for c outside -1..4 or a missing texture or vector.
  HRESULT DrawRectGPU_TemporalAntialias(float x, float y, float width, float height, float left, float top,
                                        float right, float bottom, float left1, float top1, float right1,
                                        float bottom1, float left2, float top2, float right2, float bottom2,
                                        IGPUTexture* current, IGPUTexture* velocity, IGPUTexture* history,
                                        IGPUTexture* depth, const float* currentTexel2, const float* depthTexel2,
                                        const float* velocityTexel2, float frameRatio, float tonemapScale,
                                        uint8_t dynamicPixel, float nearZ, float farZ, int32_t signedJitter,
                                        const float* jitter2, int32_t depthChannel, const float* depthCastScaleOffset2,
                                        const float* depthRange2, float clampValue, float weightA, float weightB,
                                        float a1, float a2, float b1, float b2, float historyScale,
                                        const float* tintA4, const float* tintB4, uint32_t flags);
  // Current frame only when min(wA, wB) >= 1; a weighted composite without a velocity render
  // texture; else the reprojecting pass. E_FAIL without a device.
  HRESULT TemporalAntialias(CRenderTexture* destination, CRenderTexture* current, CRenderTexture* velocity,
                            CRenderTexture* history, CRenderTexture* depth, float frameRatio, float tonemapScale,
                            uint32_t dynamicPixel, float nearZ, float farZ, int32_t signedJitter,
                            const float* jitter2, int32_t depthChannel, const float* depthCastScaleOffset2,
                            const float* depthRange2, float clampValue, float weightA, float weightB, float a1,
                            float a2, float b1, float b2, float historyScale, const float* tintA4,
                            const float* tintB4, uint8_t reset);
  // Separable 3 x 3 median (median of the three row medians) per channel.
  HRESULT DrawRectGPU_MedianFilter_Separable3x3(float x, float y, float width, float height, float left, float top,
                                                float right, float bottom, IGPUTexture* source,
                                                const float* texel2, uint32_t flags);
  HRESULT MedianFilter_Separable3x3(CRenderTexture* source, CRenderTexture* destination, uint8_t reset);
  // Replaces NaN by V0 and infinities by +-V3, holds every channel to [V1, V2], then s x + t.
  HRESULT DrawRectGPU_ValidatePixel(float x, float y, float width, float height, float left, float top, float right,
                                    float bottom, IGPUTexture* source, float s, float t, const float* v0,
                                    const float* v1, const float* v2, const float* v3, uint32_t flags);
  HRESULT ValidatePixel(CRenderTexture* source, CRenderTexture* destination, float s, float t, const float* v0,
                        const float* v1, const float* v2, const float* v3, uint8_t reset);
  // The static scene: scene x b x colour; the InLinearDepth forms (direct flag clear) put the
  // linear depth of the scene's alpha, scaled and offset, into alpha; o other than 1 selects the
  // extended-rational curve. The integer goes nowhere. `depthTransform4` (scale, offset, ...), or
  // the identity when null, first takes the scene's alpha from the space it is stored in to
  // device depth.
  HRESULT DrawRectGPU_RenderSceneRect(float x, float y, float width, float height, float left, float top, float right,
                                      float bottom, IGPUTexture* scene, uint8_t direct, int32_t ignored, float nearZ,
                                      float farZ, float focusDistance, float brightness, float output,
                                      const float* color4, const float* dofScaleOffset4, uint32_t flags,
                                      const float* depthTransform4 = nullptr);
  // Fills texels of zero alpha between scattered samples with the largest-alpha texel among 37
  // taps (offsets float4 each, tap 0 the texel itself); texels with alpha keep their own.
  HRESULT DrawRectGPU_DilateScatteredColor(float x, float y, float width, float height, float left, float top,
                                           float right, float bottom, const float* offsets4, IGPUTexture* texture,
                                           uint32_t flags);
  // Hexagonal rings scaled by dilationScale2 over the source window (u, v, left, top fractions);
  // both scales zero: a one-tap copy. E_INVALIDARG without either render texture.
  HRESULT DilateScatteredColor(CRenderTexture* source, CRenderTexture* destination, const float* dilationScale2,
                               const float* window4);
  // The scatter mask of a reduced scene (colour, signed depth-of-field factor in alpha) over the
  // four point taps of a 2 x 2 footprint: every channel holds saturate(U x (1 - share) + W), the
  // share of the footprint that bokeh scattering takes over (docs/texutil-kernels-screen.md).
  // k: bokeh radius in texels; p: relative-contrast threshold; q: brightness scale; r, s: front and
  // back factor limits. E_NOTIMPL when the pack lacks the technique.
  HRESULT DrawRectGPU_GradientMask(float x, float y, float width, float height, float left, float top, float right,
                                   float bottom, float k, float p, float q, const float* u4, const float* w4, float r,
                                   float s, const float* offsets4, IGPUTexture* texture, uint32_t flags);
  // The four taps are the 2 x 2 point grid of the source under the destination's texels.
  HRESULT GradientMask(CRenderTexture* source, CRenderTexture* destination, float k, float p, float q,
                       const float* u4, const float* w4, float r, float s);
  // Ambient obscurance from a normal-depth image (GPUTextureUtilSsao.cpp): the first technique of
  // n or more taps up to 64 (E_NOTIMPL when none), the random disc of side sqrt(n), renewed for that
  // side when `renew` is set. projection16: 4 x 4 row-vector projection; decode2: normal scale and
  // bias; depthRange2: (far - near, near). p4, the contrast exponent, must not be negative.
  HRESULT DrawRectGPU_AlchemySsao(float x, float y, float width, float height, float left, float top, float right,
                                  float bottom, const float* projection16, const float* decode2,
                                  const float* depthRange2, IGPUTexture* normalDepth, uint32_t n, float p1, float p2,
                                  float p3, float p4, float p5, uint8_t renew, uint32_t flags);
  HRESULT AlchemySsaoLevel(CRenderTexture* source, CRenderTexture* destination, const float* projection16,
                           float nearZ, float farZ, uint32_t n, float p1, float p2, float p3, float p4, float p5,
                           uint8_t renew, uint8_t reset);
  // Separable cross-bilateral filter of the occlusion T0 guided by the normal-depth image T1 along
  // direction2 (Gaussian in taps, depth and normal by the three sigmas); out A + B x occlusion, with
  // the multi-channel flag applied to the colour image T2 (second rectangle) by the channel's rule
  // (docs/texutil-kernels-screen.md). n <= 0: from sigma 1; held to 4..8. E_INVALIDARG for a channel
  // outside 0..5 or a missing T0, T1, direction or vector.
  HRESULT DrawRectGPU_CrossBilateralForSsao(float x, float y, float width, float height, float left, float top,
                                            float right, float bottom, float left2, float top2, float right2,
                                            float bottom2, float nearZ, float farZ, const float* direction2,
                                            float sigma1, float sigma2, float sigma3, IGPUTexture* t0,
                                            IGPUTexture* t1, IGPUTexture* t2, IGPUTexture* t3, int32_t n,
                                            uint8_t multiChannel, const float* a3, int32_t blendMode, int32_t channel,
                                            const float* b3, const float* c3, uint32_t flags);
  // Into exactly one of a render texture and a surface (else E_INVALIDARG).
  HRESULT CrossBilateralForSsao(CRenderTexture* source, CRenderTexture* guide, CRenderTexture* destination,
                                IGPUSurface* destinationSurface, float nearZ, float farZ, uint8_t horizontal,
                                int32_t n, int32_t blendMode, CRenderTexture* colour, float sigma1, float sigma2,
                                float sigma3, const float* a3, int32_t channel, CRenderTexture* fourth,
                                const float* b3, const float* c3, uint8_t reset);
  // The chain: N0 reduced to N1 and N2, occlusion at N2 into O, blurred across into H and down into
  // Vt (or O), joined with N1 into Up, and with N0 into the final render texture or surface.
  // Every render texture but Vt, the colour and the fourth input is required (E_INVALIDARG before
  // anything is drawn); the first failing pass's result is returned.
  HRESULT AlchemySsao(CRenderTexture* n0, CRenderTexture* n1, CRenderTexture* n2, CRenderTexture* occlusion,
                      CRenderTexture* horizontal, CRenderTexture* vertical, CRenderTexture* upsampled,
                      CRenderTexture* finalTexture, IGPUSurface* finalSurface, const float* projection16, float nearZ,
                      float farZ, uint32_t taps, float p1, float p2, float p3, float p4, float p5, uint8_t renew,
                      int32_t blendMode, CRenderTexture* colour, int32_t bilateralTaps, float sigma1, float sigma2,
                      float sigma3, const float* a3, int32_t channel, CRenderTexture* fourth, const float* b3,
                      const float* c3, uint8_t reset);


  // ---- Camera motion blur and heat-shimmer particles (GPUTextureUtilMotion.cpp) ----
  // Camera matrices are row-vector 4 x 4 matrices (rows 0-2 the rotation, row 3 the position);
  // every member first normalises rows 0-2 of each camera. Any out pointer may be null. A planner
  // given no render texture, camera or projection, or a value that is not finite, plans no pass and
  // no tap (a plan of no motion keeps its taps), the other outputs as they were; the passes refuse
  // such a plan (E_INVALIDARG) before anything is bound.
  //
  // Directional blur: the screen-space vector (clip units, x right, y up) of the motion from camera
  // A to camera B under projection P, by amount a, cut to 2b when 2b > 0. Returns out2; null, out2
  // as it was, for a missing or non-finite input or a motion with no finite vector.
  static float* CalcCameraMotionBlurVector(float* out2, const float* cameraA, const float* cameraB,
                                           const float* projection, float amount, float maxLength);
  // The tap count (largest MadT1 form of column m under the tap limit), passes, taps of the last
  // pass and the first pass's step in pixels for the vector over the render texture's viewport.
  void PlanMotionBlurDirectional(const CRenderTexture* renderTexture, const float* vector2, int32_t maxPasses,
                                 float minStep, uint32_t m, int32_t* taps, int32_t* passes, int32_t* lastTaps,
                                 float* step2) const;
  void CalcMotionBlurDirectional(const CRenderTexture* renderTexture, const float* cameraA, const float* cameraB,
                                 const float* projection, float amount, float maxLength, int32_t maxPasses,
                                 float minStep, uint32_t m, int32_t* taps, int32_t* passes, int32_t* lastTaps,
                                 float* vector2, float* step2) const;
  // The planned passes: temporary, source, temporary, ... as targets, the destination last.
  // E_INVALIDARG (nothing drawn) without source or destination, or without a temporary when more
  // than one pass is planned; the first failing bind or draw stops the chain and is returned.
  HRESULT MotionBlurDirectionalPasses(CRenderTexture* source, CRenderTexture* destination,
                                      CRenderTexture* temporary, const float* vector2, int32_t maxPasses,
                                      float minStep, uint32_t m, const float* color4, bool reset);
  HRESULT MotionBlurDirectional(CRenderTexture* source, CRenderTexture* destination, CRenderTexture* temporary,
                                const float* cameraA, const float* cameraB, const float* projection, float amount,
                                float maxLength, int32_t maxPasses, float minStep, uint32_t m, const float* color4,
                                bool reset);
  // Rotate-perspective blur plan: 17 probes followed through 8 slerped poses; lengths out are the
  // longest probe path in pixels and the step scale (scale / length).
  void CalcMotionBlurCameraRotatePerspective(const CRenderTexture* renderTexture, const float* cameraA,
                                             const float* cameraB, const float* projectionA,
                                             const float* projectionB, const float* falloff2, float amount,
                                             float maxLength, int32_t maxPasses, float minStep, uint32_t m,
                                             int32_t* taps, int32_t* passes, int32_t* lastTaps, float* length,
                                             float* stepScale, struct MBCAMERAPOSE* startPose,
                                             struct MBCAMERAPOSE* endPose) const;
  // Velocity blur plan: the tap count walks the DirDepthInnerscreen tables (Clamp forms with
  // `clamp`) down from the tap limit by the parity; the length is the viewport height times the
  // length factor.
  void CalcMotionBlurVelocity(const CRenderTexture* renderTexture, const float* cameraA, const float* cameraB,
                              const float* projectionA, const float* projectionB, float fraction,
                              float lengthFactor, bool clamp, int32_t maxPasses, float minStep, uint32_t m,
                              int32_t* taps, int32_t* passes, int32_t* lastTaps, float* length,
                              float* rotatePerspectiveLength, float* stepScale, struct MBCAMERAPOSE* startPose,
                              struct MBCAMERAPOSE* endPose) const;
  // The velocity-blur technique of (n, m) for the flags: the Clamp_SM3 then Clamp tables with
  // `clamp`, else the _SM3 then plain ones; 0 when neither holds one.
  uint32_t GetMotionBlurVelocityTechnique(uint32_t n, bool innerScreen, bool clamp, bool direction, bool depth,
                                          uint32_t m) const;

  // Rotate-perspective blur pass: tap j reads the source where the pixel's clip position lands
  // under matrix j (n row-vector matrices), weighted by colour j (1/n each without colours). A
  // falloff record (F0, F1) with F0 != 0 selects the falloff forms. E_NOTIMPL, nothing drawn, for n
  // outside 1..8 or when the pack has no form of (n, m); otherwise the draw's result.
  HRESULT DrawRectGPU_MotionBlurCameraRotatePerspective(float x, float y, float width, float height, float left,
                                                        float top, float right, float bottom, uint32_t n,
                                                        const float* matrices16, const float* falloff2,
                                                        const float* colors4, IGPUTexture* texture, uint32_t m,
                                                        uint32_t flags);
  // The planned rotate-perspective passes (targets as the directional blur's). Leaves the three
  // textures' sampler modes at 0. E_INVALIDARG (nothing drawn) for missing textures or cameras, or
  // without a distinct temporary when more than one pass is planned; the first failing bind or
  // draw stops the chain and is returned.
  HRESULT MotionBlurCameraRotatePerspective(CRenderTexture* source, CRenderTexture* destination,
                                            CRenderTexture* temporary, const float* cameraA, const float* cameraB,
                                            const float* projectionA, const float* projectionB,
                                            const float* falloff2, float amount, float maxLength, int32_t maxPasses,
                                            float minStep, uint32_t m, const float* color4, bool reset);

  // Velocity blur pass (always a DirDepth form; the Clamp forms when e1 > 0): v the velocity
  // decode, s the step, e0 .. e3 and the inner-screen flag as the kernel reads them; colours as the
  // rotate-perspective pass. E_NOTIMPL, nothing drawn, for n outside 1..8 or without a form of
  // (n, m); otherwise the draw's result.
  HRESULT DrawRectGPU_MotionBlurVelocity(float x, float y, float width, float height, float left, float top,
                                         float right, float bottom, uint32_t n, const float* v4, const float* s2,
                                         float e0, float e1, float e2, float e3, bool innerScreen,
                                         const float* colors4, IGPUTexture* velocity, IGPUTexture* color,
                                         uint32_t m, uint32_t flags);

  // Make-camera-velocity pass: the pixel's depth (set 0 of the source rectangle, scaled and offset
  // by fParam_DepthCastScaleOffset) is reprojected by the matrix; the clip-space motion times a,
  // times b.x plus b.y, is written with x in the chosen channel (0 R .. 3 A) and y in the next one,
  // or (channel 4) as two 16-bit pairs in RGBA8. A falloff record (F0 != 0) fades the velocity
  // with view depth; with a previous velocity texture, c ramps it in over the camera's. Draws
  // nothing for a channel outside 0..4 or when the pack lacks the form, for a value that is not
  // finite, or when the depth or the previous velocity is the bound target.
  void DrawRectGPU_MakeCameraVelocity(float x, float y, float width, float height, float left, float top,
                                      float right, float bottom, const float* rect4, const struct MBCAMERAPOSE* pose,
                                      const float* matrix16, const float* a2, const float* b2, int32_t channel,
                                      const float* c2, const float* falloff2, IGPUTexture* depth,
                                      IGPUTexture* previous, uint32_t flags);
  // The make-velocity technique for the channel and forms; 0 when the pack lacks it or the channel
  // is outside 0..4.
  uint32_t GetMakeCameraVelocityTechnique(int32_t channel, bool falloff, bool overwrite) const;
  // Writes the velocity of camera motion A -> B for the depth source into alternate surface 1 of
  // the destination. Encoding 0 stores signed values, 1 values around 0.5, -2 chooses 0 for a
  // signed-float destination. E_INVALIDARG (nothing drawn) for missing inputs, a bad channel or
  // encoding, a value that is not finite, or a depth or previous velocity that is the destination;
  // E_NOTIMPL without the form; else the result of ending the targets.
  HRESULT MakeCameraVelocity(CRenderTexture* depthSource, CRenderTexture* destination, CRenderTexture* application,
                             const float* cameraA, const float* cameraB, const float* projectionA,
                             const float* previousProjection, int32_t channel, const float* falloffC2,
                             const float* falloff2, int32_t encoding, const float* scale2, float scale, bool reset,
                             int32_t* encodingUsed);

  // The velocity blur: plans with CalcMotionBlurVelocity, optionally makes the velocity buffer
  // (MakeCameraVelocity into it, scaled by the blur fraction), then draws the planned passes
  // (targets as the directional blur's) with the velocity buffer's xy as the per-pixel motion and
  // its blue channel as the encoded depth for the depth test (range W from the depth probe
  // (offset, reference depth) and the depth encoding pair). `further` is e3 of the pass and
  // `innerScreen` its flag. Leaves the four textures' sampler modes at 0. E_INVALIDARG (nothing
  // drawn) for missing inputs, or without a distinct temporary when more than one pass is planned;
  // the first failing make, bind or draw stops the chain and is returned. No motion copies the
  // source (Resample's result). Every value, texture and technique the passes draw with is judged
  // before the velocity is made: a refusal (E_INVALIDARG, or E_NOTIMPL without a technique) leaves
  // the textures, their sampler modes and the binding as they were.
  HRESULT MotionBlurVelocity(CRenderTexture* source, CRenderTexture* destination, CRenderTexture* temporary,
                             CRenderTexture* velocityBuffer, CRenderTexture* application, bool makeVelocity,
                             const float* cameraA, const float* cameraB, const float* projectionA,
                             const float* projectionB, CRenderTexture* depthSource, int32_t channel,
                             const float* falloffC2, const float* falloff2, const float* depthEncoding2,
                             int32_t encoding, const float* scale2, float fraction, float lengthFactor, float further,
                             bool innerScreen, bool clamp, const float* depthProbe2, int32_t maxPasses,
                             float minStep, uint32_t m, const float* color4, bool reset);

  // Heat shimmer: culls the particles against the view (near-cull distance a for particles with
  // a depth fade), copies the visible ones (view-space positions) into the prepared list up to its
  // capacity and sorts them far to near. Returns the visible count. A record that is not finite is
  // culled; inputs that are not finite prepare an empty list.
  int32_t PrepareHeatShimmerParticles(uint32_t count, const HeatShimmerParticle* particles, const float* camera,
                                      const float* projection, float nearCull, float ignored, bool viewSpace,
                                      float sizeFactor, const float* cornerWeights4);
  // The shimmer technique of tap count 1..4 (held to that range): the SM3 form, else the plain one.
  uint32_t GetHandle_tech_HeatShimmerParticle_Sn(int32_t taps, bool blend) const;
  // The heat-shimmer pass: optionally prepares the list, copies the source into the destination
  // and draws the prepared particles' quads over it. E_NOTIMPL without a prepared list; 1 when no
  // particle is visible; E_INVALIDARG for missing textures, or a source equal to the destination
  // on a device that cannot read a bound target. Missing noise or fade textures fall back to the
  // film grain and the radius fade. Blending (the blend flag on a blendable destination) mixes the
  // distorted picture by the shimmer's strength. Returns the first failing bind or draw. Refused
  // (E_INVALIDARG) before the list is prepared or anything bound: a value that is not finite, and
  // the noise or the fade one texture with each other, the source or the destination.
  HRESULT HeatShimmerParticles(bool prepare, uint32_t count, const HeatShimmerParticle* particles,
                               CRenderTexture* source, CRenderTexture* destination, IGPUTexture* noise,
                               IGPUTexture* fade, const float* camera, const float* projection,
                               const float* noiseOffset2, float fadeStart, float fadeEnd, bool viewSpace,
                               const float* color4, float sizeFactor, float frontDepth, const float* cornerWeights4,
                               const float* texCoordScale2, const float* texCoordOffset3, float e1, float e2,
                               int32_t taps, bool blend);
  // One camera-facing quad per prepared particle (at most the prepared list's records), written
  // into the particle vertex buffer and drawn with one indexed draw into the bound target.
  // E_INVALIDARG for a zero count or missing list, textures or matrices, a value or a vertex that
  // is not finite, or a noise or fade that is the bound target; E_NOTIMPL without a technique or
  // particle buffers; else the draw's result.
  HRESULT DrawHeatShimmerParticleQuads(uint32_t count, const HeatShimmerParticle* prepared, float width, float height,
                                       float left, float top, float right, float bottom, IGPUTexture* source,
                                       IGPUTexture* noise, IGPUTexture* fade, const float* camera,
                                       const float* projection, const float* noiseOffset2, float fadeStart,
                                       float fadeEnd, bool viewSpace, const float* color4, float sizeFactor,
                                       float frontDepth, const float* cornerWeights4, const float* texCoordScale2,
                                       const float* texCoordOffset3, float e1, float e2, int32_t taps, bool blend,
                                       uint32_t flags);
  // Visible particles of the last preparation (the prepared list holds them, far to near).
  uint32_t m_nHeatShimmerVisibleCount = 0;

  // ---- Aperture, Gaussian and disc filters (GPUTextureUtilFilter.cpp) ----
  // Every filter: E_FAIL without a device; E_INVALIDARG, nothing drawn, for a missing render
  // texture or texture, or a tap count the filter cannot hold. colour4 is a float4 applied once, in
  // the last pass (null: white). width and height, when not 0, replace the viewport size of every
  // render texture the filter touches. A pass without a program for its taps or pair, a float
  // argument that is not finite or an iteration count past the filter's end is refused before
  // anything is bound or drawn (E_NOTIMPL for the programs, E_INVALIDARG for the values); a bind
  // that fails ends the filter with its result, earlier passes staying drawn.
  //
  // Horizontal then vertical box of n taps (1..30; 1..29 without weights, which then are all 1)
  // merged in pairs into bilinear fetches; the two passes together apply scale, and with normalise
  // the merged weights sum to 1 (a zero sum keeps factor 1).
  HRESULT SeparableFilter(CRenderTexture* source, CRenderTexture* temporary, CRenderTexture* destination, int32_t n,
                          const float* weights, bool normalise, float scale, uint32_t pair, const float* colour4,
                          bool reset, uint32_t width, uint32_t height);
  // Two passes of n taps (1..15) along the angle (radians) and across it, spaced length / n
  // texels (1 when length <= 0); weights as SeparableFilter but unmerged. With a CoC texture both
  // passes weigh each tap also by the circle of confusion (coc4 must then be given).
  HRESULT DirectionalFilter(CRenderTexture* source, CRenderTexture* temporary, CRenderTexture* destination, int32_t n,
                            float angle, const float* weights, bool normalise, float length, float scale,
                            uint32_t pair, const float* colour4, CRenderTexture* coc, const float* coc4, bool reset,
                            uint32_t width, uint32_t height);
  // DirectionalFilter with equal weights, normalised.
  HRESULT DirectionalFilterUniform(CRenderTexture* source, CRenderTexture* temporary, CRenderTexture* destination,
                                   int32_t n, float angle, float length, float scale, uint32_t pair,
                                   const float* colour4, CRenderTexture* coc, const float* coc4, bool reset,
                                   uint32_t width, uint32_t height);
  // A rotated 3^count x 3^count box from count iterations of two three-tap passes spaced 3^p;
  // the passes together apply gain. Count 0 or below draws nothing and succeeds; a count above 10
  // (a spacing past the largest texture side) is refused with E_INVALIDARG.
  HRESULT DirectionalFilterCoc(CRenderTexture* source, CRenderTexture* temporary, CRenderTexture* destination,
                               int32_t count, float angle, float gain, uint32_t pair, const float* colour4,
                               CRenderTexture* coc, const float* coc4, bool reset, uint32_t width, uint32_t height);
  // One pass of the nine row-major weights (entry (r, c) at texel offset (c - 1, r - 1)), reduced
  // to five bilinear fetches when the pair, the source's format and pointTaps allow it.
  HRESULT KernelFilter3x3(CRenderTexture* source, CRenderTexture* destination, const float* kernel9, bool normalise,
                          uint32_t pair, const float* colour4, bool reset, bool pointTaps, uint32_t width,
                          uint32_t height);
  // A box of the radius (texels, at least 0.5): four diagonal bilinear fetches, else the
  // equivalent 3 x 3 kernel.
  HRESULT BilinearBoxFilter(CRenderTexture* source, CRenderTexture* destination, float scale, uint32_t pair,
                            const float* colour4, float radius, bool reset, bool pointTaps, uint32_t width,
                            uint32_t height);
  // Disc of diameter 3, 5 or 9 (else E_NOTIMPL, nothing drawn).
  HRESULT DiscFilter(CRenderTexture* source, CRenderTexture* destination, int32_t diameter, float scale, uint32_t pair,
                     const float* colour4, bool reset, bool pointTaps, uint32_t width, uint32_t height);
  HRESULT DiscFilter3(CRenderTexture* source, CRenderTexture* destination, float scale, uint32_t pair,
                      const float* colour4, bool reset, bool pointTaps, uint32_t width, uint32_t height);
  // pointTaps is not read: these tap tables are bilinear by construction.
  HRESULT DiscFilter5(CRenderTexture* source, CRenderTexture* destination, float scale, uint32_t pair,
                      const float* colour4, bool reset, bool pointTaps, uint32_t width, uint32_t height);
  HRESULT DiscFilter9(CRenderTexture* source, CRenderTexture* destination, float scale, uint32_t pair,
                      const float* colour4, bool reset, bool pointTaps, uint32_t width, uint32_t height);
  // The radius-7 disc: 28 taps with wide, else 24; the last bool is not read.
  HRESULT DiscFilter15(CRenderTexture* source, CRenderTexture* destination, float scale, bool wide, uint32_t pair,
                       const float* colour4, bool reset, bool unused, uint32_t width, uint32_t height);
  // A 13-tap separable box (into work A, through work B) plus the radius-7 disc (into work B), summed
  // into the result weighed by their areas; the last bool is not read. Work A and B must differ
  // from the source and the result.
  HRESULT DiscFilterLarge(CRenderTexture* source, CRenderTexture* workA, CRenderTexture* workB,
                          CRenderTexture* result, float scale, bool wide, uint32_t pair, const float* colour4,
                          bool reset, bool unused, uint32_t width, uint32_t height);
  // The Gaussians. sigma4: the standard deviation in texels per channel (absolute values); unequal
  // sigmas take point taps unless sigma4[0] is negative. cutoff > 0 ends the kernel where a tap
  // weighs less than it once the kept weight exceeds 1 - 2 cutoff; cutoff <= 0 asks for -cutoff
  // taps (0: the whole kernel). analytic scales by the closed-form factor instead of the sum.
  // A grey colour other than 1 acts as a scale. Point taps also follow from textures that cannot
  // be filtered; the general paths leave both textures' filter fields bilinear.
  //
  // Horizontal then vertical, at most 15 taps per pass; kernels of radius 1, 3 and 5 go to the
  // fixed-size filters below.
  HRESULT GaussianFilterMax29x29_2Pass(CRenderTexture* source, CRenderTexture* temporary, CRenderTexture* destination,
                                       const float* sigma4, float scale, float cutoff, uint32_t pair,
                                       const float* colour4, bool analytic, bool reset, bool pointTaps,
                                       uint32_t width, uint32_t height);
  // Up to 31 bilinear taps per pass for uniform sigmas and a grey colour (else the filter above).
  // E_NOTIMPL, nothing drawn, for a pair other than 0 or point taps.
  HRESULT GaussianFilter(CRenderTexture* source, CRenderTexture* temporary, CRenderTexture* destination,
                         const float* sigma4, float scale, float cutoff, uint32_t pair, const float* colour4,
                         bool analytic, bool reset, bool pointTaps, uint32_t width, uint32_t height);
  // One pass of 9 point or 5 bilinear taps (a single tap when the rest weigh nothing); the 5 x 5
  // of 25 or 9.
  HRESULT GaussianFilter3x3(CRenderTexture* source, CRenderTexture* destination, const float* sigma4, float scale,
                            uint32_t pair, const float* colour4, bool analytic, bool reset, bool pointTaps,
                            uint32_t width, uint32_t height);
  HRESULT GaussianFilter5x5(CRenderTexture* source, CRenderTexture* destination, const float* sigma4, float scale,
                            uint32_t pair, const float* colour4, bool analytic, bool reset, bool pointTaps,
                            uint32_t width, uint32_t height);
  // Two passes of 2R + 1 point or R + 1 bilinear taps; the float after scale is not read.
  HRESULT GaussianFilterRadius1_2Pass(CRenderTexture* source, CRenderTexture* temporary, CRenderTexture* destination,
                                      const float* sigma4, float scale, float unused, uint32_t pair,
                                      const float* colour4, bool analytic, bool reset, bool pointTaps,
                                      uint32_t width, uint32_t height);
  HRESULT GaussianFilterRadius3_2Pass(CRenderTexture* source, CRenderTexture* temporary, CRenderTexture* destination,
                                      const float* sigma4, float scale, float unused, uint32_t pair,
                                      const float* colour4, bool analytic, bool reset, bool pointTaps,
                                      uint32_t width, uint32_t height);
  HRESULT GaussianFilterRadius5_2Pass(CRenderTexture* source, CRenderTexture* temporary, CRenderTexture* destination,
                                      const float* sigma4, float scale, float unused, uint32_t pair,
                                      const float* colour4, bool analytic, bool reset, bool pointTaps,
                                      uint32_t width, uint32_t height);
  // A large Gaussian on a pyramid: entry 2k of pyramid is level k + 1 (half the size of the level
  // above) and 2k + 1 its temporary, for `levels` levels. The level is where the largest sigma
  // falls below the threshold (one level per doubling); near the next level the two are blended.
  // The first step down of a large source may go log2(levelStep) levels at once. levelZero (may be
  // null: then the source itself) keeps the full-size blur while blending at the top level.
  // E_INVALIDARG, nothing drawn, for a missing texture or pyramid entry or levels below 0 or above 16.
  HRESULT GaussianBlurFilter(CRenderTexture* source, CRenderTexture* temporary, CRenderTexture* levelZero,
                             CRenderTexture* destination, const float* sigma4, float scale, float cutoff,
                             uint32_t pair, const float* colour4, int32_t levels, CRenderTexture* const* pyramid,
                             float threshold, int32_t levelStep, bool analytic, bool reset, bool pointTaps,
                             uint32_t width, uint32_t height);
  // Iterations of one pass of the tap pattern (x, y of tapCount float4 entries, 1..25), turned by
  // the angle and spread radius x growth^p texels in iteration p; the taps weigh alike but for the
  // centre (tap 0: centreLast in the last iteration, centreOther before), normalised to sum 1.
  // Temporaries A and B take turns (B only from three iterations on), the last iteration writes
  // the destination with the colour and the pair. Every pass covers the destination's rectangle
  // and the source's extent; the depth target is left alone. Iterations 0 or below: nothing drawn;
  // above 16: E_INVALIDARG.
  HRESULT IteratedPatternFilter(CRenderTexture* source, CRenderTexture* destination, CRenderTexture* temporaryA,
                                CRenderTexture* temporaryB, int32_t tapCount, const float* taps4, int32_t iterations,
                                float angle, float gain, float radius, float growth, float centreLast,
                                float centreOther, uint32_t pair, const float* colour4, CRenderTexture* coc,
                                const float* coc4, bool reset, uint32_t width, uint32_t height);
  // The pattern filter with the seven hexagon taps, the radius doubling each iteration and the
  // centre weighing twice a direction before the last iteration.
  HRESULT HexagonalFilter(CRenderTexture* source, CRenderTexture* destination, CRenderTexture* temporaryA,
                          CRenderTexture* temporaryB, int32_t iterations, float angle, float gain, float radius,
                          float centreLast, uint32_t pair, const float* colour4, CRenderTexture* coc,
                          const float* coc4, bool reset, uint32_t width, uint32_t height);
  // A hexagonal bokeh of the radius (texels): count 3 one pass of the seven hexagon taps, 5 one pass
  // of 19 (both weighing gain / taps); 9 and 17 three rhombi of count / 2 and count / 2 + 1 taps
  // through the four work textures (work 3 in between), summed with the source. Any other count:
  // E_UNEXPECTED, nothing drawn. Every texture touched samples bilinear and mirrored while it runs
  // and gets its own sampler mode back.
  HRESULT HexagonalBokehFilter(CRenderTexture* source, CRenderTexture* destination, CRenderTexture* const* work,
                               int32_t count, float angle, float gain, float radius, uint32_t pair,
                               const float* colour4, CRenderTexture* coc, const float* coc4, bool reset,
                               uint32_t width, uint32_t height);

  // ---- Resampling (GPUTextureUtilResample.cpp) ----
  // Draws the source's viewport into exactly one of the destination render texture and the
  // destination surface (else E_INVALIDARG), through a tap grid that fits the two sizes; with a
  // second colour above 0 the second source is added with that colour. colorScale4 and
  // secondColor4 may be null (white and black).
  HRESULT ResampleCore(CRenderTexture* source, CRenderTexture* destination, IGPUSurface* destinationSurface,
                       uint32_t pair, const float* colorScale4, uint32_t bindingFlags, bool resetStates,
                       bool forcePointSampling, float scaleX, float scaleY, int32_t step, float widening, float gain,
                       const float* secondColor4, CRenderTexture* secondSource);
  HRESULT Resample(CRenderTexture* source, CRenderTexture* destination, uint32_t pair, const float* colorScale4,
                   uint32_t bindingFlags = 0, bool resetStates = false, bool forcePointSampling = false,
                   float scaleX = 0.0f, float scaleY = 0.0f, int32_t step = 1, float widening = 0.0f,
                   float gain = 1.0f, const float* secondColor4 = nullptr, CRenderTexture* secondSource = nullptr);
  HRESULT Resample(CRenderTexture* source, IGPUSurface* destination, uint32_t pair, const float* colorScale4,
                   uint32_t bindingFlags = 0, bool resetStates = false, bool forcePointSampling = false,
                   float scaleX = 0.0f, float scaleY = 0.0f, int32_t step = 1, float widening = 0.0f,
                   float gain = 1.0f, const float* secondColor4 = nullptr, CRenderTexture* secondSource = nullptr);

  // The lens ray-convergence lookup textures (16-bit float and 8-bit; columns are distances from
  // near to far, rows radii up to the maximum), their texture-coordinate mappings and the distance
  // of best focus. A null texture pointer creates no texture. E_OUTOFMEMORY, with nothing written,
  // when the working tables cannot be allocated; otherwise 0, a failed texture creation being
  // logged and its pointer left null. E_INVALIDARG, with nothing written, for an empty size,
  // distance range or radius, one without a finite mapping, no lens values, an exponent that is not
  // finite, or (where it counts) a brightness that is negative or not finite.
  HRESULT CreateLensRayConvergenceTexture(IGPUTexture** ppOutGPUTexture_16F, IGPUTexture** ppOutGPUTexture_8,
                                          float* bestFocus, float* forward4, float* inverse4, uint32_t width,
                                          uint32_t height, int32_t sampleCount, const float* lensValues3,
                                          float apertureRadius, float nearDistance, float farDistance,
                                          float maxRadius, bool sphereForm, GPUMathLensRayModel model,
                                          const void* lensDescription, float exponent, float brightness,
                                          int32_t rayCount, int32_t mode, float dispersionBase, bool secondPass,
                                          bool falloff, float hueAngle, const float* extrapolation2);

  // Fields, in order.
  TEXSHADERSET m_shaderSet;
  CRenderTexturePool* m_pTexturePool = nullptr;
  bool m_bInitializeSharedTexturePool = true;
  int32_t m_nMotionBlurSampleLimit = 0;
  int32_t m_nMotionBlurSampleParity = 0;
  bool m_bVignetteByOptics = false;
  IGPUTexture* m_pGPUTextureFullColorDitherMatrix = nullptr;
  IGPUTexture* m_pGPUTextureReserved = nullptr;
  IGPUTexture* m_pGPUTextureZero = nullptr;
  IGPUTexture* m_pGPUTextureGray = nullptr;
  IGPUTexture* m_pGPUTextureOne = nullptr;
  CRenderTexture* m_pTextureMeasurement = nullptr;
  IGPUSurface* m_pGPUDepthMeasurement = nullptr;
  IGPUTexture* m_pGPUTextureAnalyzer = nullptr;
  bool m_bFilmGrain = true;
  IGPUTexture* m_pGPUTextureFilmGrain = nullptr;
  IGPUTexture* m_pGPUTextureSpectrum = nullptr;
  IGPUTexture* m_pGPUTextureRadiusGaussianFade = nullptr;
  uint32_t m_nHeatShimmerParticleCapacity = 128;
  uint32_t m_nViewCount = 1;
  uint32_t m_nHeatShimmerParticleRecords = 0;
  HeatShimmerParticle* m_pHeatShimmerParticles = nullptr;
  float* m_apTexCoordTransform[8] = {};
  float m_fTexCoordTransformAspect = 1.0f;
  IGPUDevice* m_pReleasedDevice = nullptr;  // holds a reference while set
  uint32_t m_nRingVertexOffset = 0, m_nRingVertexSize = 0;
  uint32_t m_nRingIndexOffset = 0, m_nRingIndexSize = 0;
  IGPUVertexBuffer* m_pRingVertexBuffer = nullptr;
  IGPUIndexBuffer* m_pStripIndexBuffer = nullptr;
  IGPUIndexBuffer* m_pRingIndexBuffer = nullptr;
  IGPUVertexBuffer* m_pHeatShimmerVertexBuffer = nullptr;
  IGPUIndexBuffer* m_pHeatShimmerIndexBuffer = nullptr;

 private:
  // The field reset of construction, repeated by ReleaseSystemObjects.
  void ResetFields();
  // Releases and nulls the system textures, the depth surface, the buffers and the particle array.
  void ReleaseDeviceObjects();
  HRESULT CreateSystemTextures();
  HRESULT CreateBuffers();

  // The rectangle primitive for n (0..5) sources given as n x (left, top, right, bottom).
  HRESULT DrawRectSources(float x, float y, float width, float height, uint32_t n, const float* rects,
                          uint32_t flags);
  // Steps 1-2 of every primitive; the matching close (EndPass, End) unless the caller brackets.
  HRESULT BeginPrimitive(uint32_t flags);
  HRESULT EndPrimitive(uint32_t flags, HRESULT drawResult);
  // Writes `length` bytes to a ring by the ring rule; its offset out. The map's failure otherwise.
  HRESULT WriteRing(IGPUBuffer* ring, uint32_t* cursor, uint32_t size, const void* data, uint32_t length,
                    uint32_t* offset);
};

// Colour, lens and tone: free functions.
// The lens projection for the field of view (radians), aspect, distortion amount, the angle inputs
// d, e, f, g, the reference axis (0 vertical, 1 horizontal, 2 diagonal) and zoom; any output may be
// null (extentY goes with extentX). Returns 0.
int32_t CalcLensProjection(float fov, float aspect, float amount, float switchAngle, float lowerAngle,
                           float upperAngle, float angleScale, int32_t axis, float zoom, float* fovOut,
                           float* extentX, float* extentY, float* amountOut);
// Moves a texture coordinate between the rectilinear and the equidistant projection (inverse: from
// equidistant) by the amount; returns out2.
float* TransformTexCoordByLensDistortion(float* out2, uint8_t inverse, const float* uv2, float fov, float aspect,
                                         float amount, float switchAngle, float lowerAngle, float upperAngle,
                                         float angleScale, int32_t axis, float zoom);
// The tone curves 0..15: whether t is a PREMAP form, and the scene value of display value y under
// curve t with white p and scale q.
bool HDRTMAP_IsPremap(int32_t curve);
float HDRTMAP_InverseTonemap(int32_t curve, float y, float white, float scale);

// ---- Multiply-add compositing between textures: the technique walk of the tap and texture-count
// passes ----
using GPUTexUtilTableRead = uint32_t (TEXSHADERSET::*)(int32_t, int32_t) const;
// The first technique of n or more taps (or textures) up to `limit` in column m of the table `read`
// gives; its row out in *count. 0 when there is none or m is not a column.
uint32_t GPUTexUtil_WalkTechniqueTable(const TEXSHADERSET& set, IGPUDevice* device, GPUTexUtilTableRead read,
                                       uint32_t n, uint32_t limit, uint32_t m, uint32_t* count);

// Holder of the one CTextureUtil.
class CSingleTextureUtil {
 public:
  static CTextureUtil* Acquire();
  static int32_t Release();
  static CTextureUtil* GetInstance() { return s_pInstance; }
  static int32_t GetRefCount() { return s_iRefCount; }

 private:
  static CTextureUtil* s_pInstance;
  static int32_t s_iRefCount;
};

// A hold on the shared utility for the length of one call. The owner normally keeps the utility
// alive, but a call made without one must not draw through an instance its own release destroyed.
class CScopedTextureUtil {
 public:
  CScopedTextureUtil() : m_pUtil(CSingleTextureUtil::Acquire()) {}
  ~CScopedTextureUtil() {
    if (m_pUtil != nullptr) CSingleTextureUtil::Release();
  }
  CScopedTextureUtil(const CScopedTextureUtil&) = delete;
  CScopedTextureUtil& operator=(const CScopedTextureUtil&) = delete;
  CTextureUtil* Get() const { return m_pUtil; }

 private:
  CTextureUtil* m_pUtil;
};

// Free functions of the utility.
float GPUTexUtil_GetAspectRatio(int32_t ignored, float width, float height);
float GPUTexUtil_GetAspectRatio(const IGPUBaseTexture* texture);
float GPUTexUtil_GetAspectRatio(const IGPUSurface* surface);
uint32_t PackColorABGR8(const float* color);
uint32_t PackColorARGB8(const float* color);
// Null when the allocation fails; free with FreeKitArray.
HeatShimmerParticle* AllocateHeatShimmerParticles(uint32_t count, CPfxMemoryAllocator* allocator, const char* file,
                                                  int line);

// The exponent f > 0 with (e^f - 1) / f = x by fixed-point iteration; 0 iterations chooses.
float GPUTexUtil_CalcLogRGBExponent(float x, int32_t iterations);

// The texture-coordinate mappings of the lens ray-convergence texture: forward turns a distance z
// and a radius r into u = z x.x + x.z and v = r x.y + x.w; inverse the other way. E_INVALIDARG,
// writing nothing, for a size of 0 or distances and a radius without a finite mapping.
HRESULT GPUTexUtil_CalcLensRayTexCoordMapping(float* forward4, float* inverse4, uint32_t width, uint32_t height,
                                              float nearDistance, float farDistance, float maxRadius);

// CPU texel generators: out receives (and the function returns) four channels for the texel centre
// `uv` of an image with texel size `texel`.
struct POLYGONAPERTURE_PARAM {
  int32_t nBlades;
  float fRotation;
  float fRoundness;
  float fCurvature;
  float fLobeSplit;
  float fEdgeFactor;  // written: cos(pi / blades)
};
using GPUTexUtilFillFunction = float* (*)(float* out4, const float* uv2, const float* texel2, void* parameters);
float* GPUTexUtil_FillRadiusFade(float* out4, const float* uv2, const float* texel2, void* innerRadius);
float* GPUTexUtil_FillRadiusGaussianFade(float* out4, const float* uv2, const float* texel2, void* sharpness);
float* GPUTexUtil_FillCosineRing(float* out4, const float* uv2, const float* texel2, void* frequencyAmplitude);
float* GPUTexUtil_FillPolygonAperture(float* out4, const float* uv2, const float* texel2, void* aperture);
bool GPUTexUtil_IsDistanceFalloffActive(float nearDistance, float farDistance, float start, float end);

// Uploads every level of a texture of four unsigned 8-bit channels from its top level, averaging
// 2 x 2 blocks with an optional ordered dither. With `levels` the caller receives the level list
// (one kit block per level, each preceded by its 64-bit element count, in a kit array) and frees it
// with GPUTexUtil_FreeMipmapLevels. E_INVALIDARG, nothing uploaded, for any other format (see
// GPUTexUtil_IsMipmapBuildableFormat); E_OUTOFMEMORY when a block cannot be allocated (nothing is
// kept).
bool GPUTexUtil_IsMipmapBuildableFormat(DXGI_FORMAT format);
HRESULT GPUTexUtil_Build2DMipmaps(IGPUTexture* texture, const void* pixels, float gamma, uint8_t colorDither,
                                  uint8_t alphaDither, uint8_t*** levels);
void GPUTexUtil_FreeMipmapLevels(uint8_t**& levels);

// The film-grain noise image (256 x 256 RGBA8), made the same on every run. Null when the kit
// allocator has no block; free with FreeKitArray.
uint8_t* GPUTexUtil_CreateFilmGrainImage();

// ---- Camera motion blur and heat-shimmer particles ----
// A camera pose between two frames: rotation quaternion (x, y, z, w), position, and the frustum
// at the near plane with its near and far distances.
struct MBCAMERAPOSE {
  float afRotation[4];
  float afPosition[3];
  float fLeft, fRight, fBottom, fTop, fNear, fFar;
};
static_assert(sizeof(MBCAMERAPOSE) == 13 * sizeof(float), "thirteen floats");
// Quaternions are (x, y, z, w) for row-vector rotation matrices; each returns its output.
float* GPUTexUtil_QuaternionFromMatrix(float* out4, const float* matrix16);
float* GPUTexUtil_MatrixFromQuaternion(float* out16, const float* quaternion4);
// Unchanged when the squared length is 0 or 1.
float* GPUTexUtil_QuaternionNormalize(float* out4, const float* quaternion4);
float* GPUTexUtil_QuaternionSlerp(float* out4, const float* p4, const float* q4, float t);
// The inverse of a rotation-plus-translation matrix.
float* GPUTexUtil_MatrixRigidInverse(float* out16, const float* matrix16);
// Float colour formats with a sign bit, and the depth formats.
bool GPUTexUtil_IsSignedFloatFormat(DXGI_FORMAT format);
// The summed |dx|, |dy| of a probe through its positions at steps 0..8 (nine (x, y) pairs); a
// probe standing still from step 2 on has its sum stretched by step / (step - 1) per still step.
float* GPUTexUtil_AccumulateProbePath(float* path2, const float* positions18);
// The sort order of prepared particles: larger view depth first.
int CompareHeatShimmerParticleDepth(const void* a, const void* b);
// The depth-fade range (X, Y) of fade start zs and end ze under the projection: a particle's fade
// factor is saturate(X d + Y) for the device depth d of its front. (0, 1), no fade, when the range
// is empty or lies wholly before the near or beyond the far plane.
float* GPUTexUtil_HeatShimmerFadeRange(float* out2, const float* projection, float fadeStart, float fadeEnd);

// ---- Depth-of-field support ----
// The depth cast type of a depth format or its red-channel view (FXDCT_RVALUE), else -1 with an
// error logged.
int32_t FXDCT_GetDepthCastTypeFromDepthFormat(uint32_t depthFormat);

// ---- Screen passes and ambient occlusion ----
// The normal-depth decode pair (scale, bias) of a guide's DXGI format: (1, 0) for the signed
// floating-point colour formats, (2, -1) for every other.
void GPUTexUtil_GetNormalDepthDecode(uint32_t format, float* decode2);
// The occlusion's random disc of kernel side s (3..8): s x s float4 entries written to table, from
// the generator seeded with `seed`. False for another side.
bool GPUTexUtil_BuildSsaoDiscTable(uint32_t side, uint32_t seed, float* table);
// The process-wide disc table of side s (64 float4, s x s used; null for another side or before
// the first occlusion draw) and the seed counter (1 before any table is made).
const float* GPUTexUtil_GetSsaoDiscTable(uint32_t side);
uint32_t GPUTexUtil_GetSsaoSeedCounter();
// Puts the process-wide disc tables back as before the first occlusion draw (for tests).
void GPUTexUtil_ResetSsaoDiscTables();

// ---- Aperture, Gaussian and disc filters ----
// Whether the HDR format pair decodes and encodes so that a bilinear fetch of encoded texels is
// still a fair blend (the pairs whose source side is linear or tolerates averaging).
bool IsBilinearFilterableFormatPair(uint32_t pair);
// The seven hexagon taps as float4 (x, y, 0, 0): the centre, then the unit vector (0, 1) turned by
// 60 degree steps. Built on the first call, kept for the life of the process; not thread-safe on
// that first call.
const float* GetHexagonTapTable();

}  // namespace PPFX
