// The passes that open a frame: the source reduced to the working size, the depth factor written
// into the working scene's alpha, view normals and linear depth, ambient occlusion, the camera
// velocity and temporal anti-aliasing. Each reads its entries from the frame's buffer plan and
// draws through the shared texture utility, held only for the length of the call.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "GPUDepthOfField.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "GPUMath.h"
#include "GPUPostEffectObject.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "GPURenderTexturePool.h"
#include "GPUTextureUtil.h"
#include "ppfx.h"
#include "ppfxLog.h"
#include "texutil/HdrEncoding.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffectScenePasses.cpp"

namespace PPFX {

namespace {

constexpr int32_t kDepthFactorSourceDepthBuffer = 8;
// A surface the device lets a pass read while it is still the bound target.
constexpr uint32_t kSurfaceReadableWhileBound = 0x80000;
constexpr int32_t kSamplerFilterLinear = 0;
constexpr int32_t kSamplerFilterPoint = 1;
constexpr int32_t kSamplerBilinearClamp = 4;
constexpr int32_t kWriteMaskAll = 0;
constexpr int32_t kWriteMaskAlpha = 2;
constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

// A texture's sampler mode, put back when the pass is done with it.
class SavedSamplerMode {
 public:
  explicit SavedSamplerMode(IGPUTexture* texture)
      : m_pTexture(texture), m_iMode(texture != nullptr ? texture->GetSamplerStateMode() : 0) {}
  ~SavedSamplerMode() {
    if (m_pTexture != nullptr) m_pTexture->SetSamplerStateMode(m_iMode);
  }
  SavedSamplerMode(const SavedSamplerMode&) = delete;
  SavedSamplerMode& operator=(const SavedSamplerMode&) = delete;

 private:
  IGPUTexture* m_pTexture;
  int32_t m_iMode;
};

IGPUTexture* TextureOf(const CRenderTexture* t) { return t != nullptr ? t->GetTexture() : nullptr; }

// The utility reads a depth-remap table along its middle row. A table of several rows is read at
// the row asked for by handing the utility that row alone: a one-row texture from the shared
// pool, drawn with point sampling at the row's texel centre (row + 0.5) / height (a row outside
// the table reads its nearest edge row, as the clamped table would). Null when it cannot be made;
// the caller gives the texture back to the pool.
CRenderTexture* CopyTableRow(CTextureUtil* util, CRenderTexture* table, int32_t row) {
  CRenderTexturePool* pool = util->GetTexturePool();
  IGPUTexture* source = TextureOf(table);
  if (pool == nullptr || source == nullptr) return nullptr;
  const RenderTextureDesc& desc = table->GetDesc();
  CRenderTexture* line = nullptr;
  if (pool->AllocateTexture(&line, desc.Width, 1, desc.Format, false, 0, 0) < 0 || line == nullptr) return nullptr;
  const SavedSamplerMode saved(source);
  source->SetSamplerStateMode(kSamplerBilinearClamp);
  source->SetSamplerStateMode_Filter(kSamplerFilterPoint);
  const float height = static_cast<float>(desc.Height);
  const float top = static_cast<float>(row) / height;
  HRESULT hr = line->SetRenderTarget(0, 0, true, 0);
  if (hr >= 0) {
    CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
    hr = util->DrawRectGPU_MadT1_Sn(0.0f, 0.0f, static_cast<float>(desc.Width), 1.0f, 0.0f, top, 1.0f,
                                    top + 1.0f / height, 1, nullptr, nullptr, source, 0, 0);
  }
  CRenderTexture::ResolveCurrentRenderTargets(1);
  if (hr < 0) {
    pool->ReleaseTexture(line);
    return nullptr;
  }
  return line;
}

// The pair under which the source's reduction averages light and leaves each level in the form the
// source copy then reads: the form the copy's pair decodes, or with a copy that converts nothing the
// scene's own encoded form (the family's conversion into it is pair 3 (f - 2) for the families 3 to
// 7). A copy of the alpha reads no colour form, and its source is reduced as it is stored.
uint32_t ReductionPair(bool sceneEncoded, int32_t filterPair, uint32_t copyFilter) {
  if (copyFilter == HDRFMTPAIR_ALPHA_RGB) return HDRFMTPAIR_NONE;
  if (copyFilter != HDRFMTPAIR_NONE) return texutil::SameFormPair(texutil::PairSource(copyFilter));
  const uint32_t family = static_cast<uint32_t>(filterPair) >> 16;
  if (!sceneEncoded || family < 3 || family > 7) return HDRFMTPAIR_NONE;
  return texutil::SameFormPair(texutil::PairDestination(3 * (family - 2)));
}

}  // namespace

CRenderTexture* CPostEffect::ReduceSourceTexture(CRenderTexture* source) {
  CRenderTexture* current = source != nullptr ? source : GetSceneRenderTexture();
  if (current == nullptr || m_nReductionChainLevels <= 0) return current;
  CScopedTextureUtil util;
  if (util.Get() == nullptr) return current;
  const int32_t levels = std::min(m_nReductionChainLevels, kMaxBufferChainLevels);
  // Averaged as stored, an encoded lamp among dark texels would keep a small part of its light, and
  // the glare that reads the reduced picture would lose its halo. The taps read texel centres, as
  // the sampler's filter would average stored values before the decode.
  const uint32_t copy = m_iEffectSourceMode == 1 ? static_cast<uint32_t>(HDRFMTPAIR_ALPHA_RGB)
                                                 : static_cast<uint32_t>(m_iSourceCopyFilter);
  const uint32_t pair = ReductionPair(m_Derived.Encoded != 0, m_iFilterPair, copy);
  if (pair != HDRFMTPAIR_NONE) util.Get()->SetHDRFormatFactor(m_fHDREncodingRange, m_fHDREncodingScale);
  for (int32_t i = 0; i < levels; ++i) {
    CRenderTexture* level = m_apReductionChain[i];
    if (level == nullptr || level->GetDesc().Width >= current->GetDesc().Width) continue;
    util.Get()->Resample(current, level, pair, kWhite, 0, false, pair != HDRFMTPAIR_NONE);
    current = level;
  }
  return current;
}

HRESULT CPostEffect::ApplyEffects_DepthFactorAlpha(int32_t filter, bool setDefaultStates, CRenderTexture* source,
                                                   CRenderTexture* destination, bool keepBoundTarget,
                                                   CRenderTexture* remapLut, int32_t inputSpace, int32_t outputSpace,
                                                   int32_t /*reserved*/, int32_t row) {
  if (m_bDepthFactorFromDepthTexture == 0 && m_pDepthFactorSource == nullptr) return S_OK;
  if (m_bDepthFactorFromDepthTexture == 0) {
    // The pass reads the depth source while it draws into its destination: one texture in both
    // places would be read as it is written.
    const CRenderTexture* target = destination;
    if (target == nullptr && m_pRenderBuffer != nullptr) target = m_pRenderBuffer->GetRenderTexture(m_iWorkEntryIndex);
    const IGPUTexture* depth = TextureOf(m_pDepthFactorSource);
    const IGPUTexture* drawn = TextureOf(target);
    if (depth != nullptr && drawn != nullptr &&
        (depth == drawn || depth->GetD3DResource() == drawn->GetD3DResource())) {
      return E_INVALIDARG;
    }
  }
  bool copying = source != nullptr && source != destination;
  bool inPlace = filter < 0;
  if (inPlace && !copying) {
    const CRenderTexture* scene = GetSceneRenderTexture();
    const IGPUSurface* surface = scene != nullptr ? scene->GetAlternateSurface(0) : nullptr;
    if (surface == nullptr || (surface->GetFlags() & kSurfaceReadableWhileBound) == 0) {
      ResolvePassTargets();
      inPlace = false;
      copying = true;
      filter = 0;
    }
  }
  CScopedTextureUtil scoped;
  CTextureUtil* util = scoped.Get();
  if (util == nullptr) return E_FAIL;
  if (setDefaultStates) util->SetDefaultStates(inPlace ? 1 : 2, 1, kSamplerBilinearClamp);
  if (!inPlace && source == nullptr) source = GetSceneRenderTexture();
  if (destination == nullptr) {
    destination = m_pRenderBuffer != nullptr ? m_pRenderBuffer->GetRenderTexture(m_iWorkEntryIndex) : nullptr;
  }
  if (destination == nullptr) return E_FAIL;
  // In place the colour comes from the target itself; only its alpha is drawn.
  if (inPlace && source == nullptr) source = destination;

  // The table's row, taken before the destination is bound: the copy binds a target of its own.
  CRenderTexture* tableRow = nullptr;
  if (remapLut != nullptr && remapLut->GetDesc().Height > 1) {
    tableRow = CopyTableRow(util, remapLut, row);
    if (tableRow != nullptr) {
      remapLut = tableRow;
      keepBoundTarget = false;
    }
  }
  const auto giveBackRow = [util, tableRow]() {
    if (tableRow != nullptr) util->GetTexturePool()->ReleaseTexture(tableRow);
  };

  if (!(keepBoundTarget && !copying)) {
    CRenderTexture* targets[1] = {destination};
    const HRESULT bound = CRenderTexture::SetRenderTargets(1, targets, nullptr, nullptr, 0, nullptr, 1.0f, 0, 0, 0);
    if (bound < 0) {
      giveBackRow();
      return bound;
    }
  }
  CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);

  CRenderTexture* depthTexture = nullptr;
  if (m_bDepthFactorFromDepthTexture != 0) {
    const int32_t alternate = m_iMultisampleProcessingIndex;
    if (m_pRenderBuffer != nullptr && alternate >= 0 &&
        alternate < static_cast<int32_t>(RENDERTEXTURE_ALTERNATE_COUNT)) {
      depthTexture = m_pRenderBuffer->m_apTextureDepthTexture[alternate];
    }
  } else {
    depthTexture = m_pDepthFactorSource;
  }
  IGPUTexture* depth = TextureOf(depthTexture);
  IGPUTexture* colour = TextureOf(source);
  const SavedSamplerMode savedDepth(depth);
  const SavedSamplerMode savedColour(colour != depth ? colour : nullptr);
  if (depth != nullptr) depth->SetSamplerStateMode_Filter(kSamplerFilterPoint);
  const float width = static_cast<float>(destination->GetViewportWidth());
  const float height = static_cast<float>(destination->GetViewportHeight());
  if (colour != nullptr) {
    const bool sameSize = static_cast<float>(source->GetViewportWidth()) == width &&
                          static_cast<float>(source->GetViewportHeight()) == height;
    colour->SetSamplerStateMode_Filter(sameSize ? kSamplerFilterPoint : kSamplerFilterLinear);
  }
  if (CDepthOfField* dof = DepthOfFieldObject(); dof != nullptr) dof->SubmitDepthConvertFactor();

  const float r = GetLuminanceScaleToSceneRatio();
  const float colourScale[4] = {r, r, r, 1.0f};

  // The table's input and output conversions, with the texel-centre correction of a table N
  // texels wide, so that the ends of the input range land on the centres of its end texels.
  IGPUTexture* table = TextureOf(remapLut);
  float tableIn[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  float tableOut[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  const bool hasSource = m_pDepthFactorSource != nullptr;
  const float a = hasSource ? m_vDepthFactorConversion[0] : 1.0f;
  const float b = hasSource ? m_vDepthFactorConversion[1] : 0.0f;
  if (table != nullptr) {
    table->SetSamplerStateMode(kSamplerBilinearClamp);
    GetDepthConvertFactors(tableIn, 6, inputSpace, 1.0f, 0.0f);
    GetDepthConvertFactors(tableOut, outputSpace, 1, 1.0f, 0.0f);
    if (inputSpace == 6) {
      tableIn[1] = tableIn[1] * a + b;
      tableIn[0] = tableIn[0] * a;
    }
    if (outputSpace == 6) {
      const float i1 = 1.0f / tableIn[0];
      const float j1 = -tableIn[1] / tableIn[0];
      tableOut[1] = tableOut[0] * j1 + tableOut[1];
      tableOut[0] = tableOut[0] * i1;
    }
    const float n = static_cast<float>(remapLut->GetDesc().Width);
    tableIn[0] = tableIn[0] * (n - 1.0f) / n;
    tableIn[1] = tableIn[1] * (n - 1.0f) / n + 0.5f / n;
  }
  // The utility adds its offset to the table coordinate along the row; the row itself was chosen
  // above.
  const float tableOffset = 0.0f;

  const uint32_t pair = static_cast<uint32_t>(filter < 0 ? 0 : filter);
  const float sourceRight =
      source != nullptr ? static_cast<float>(source->GetViewportWidth()) * source->GetTexelWidth() : 1.0f;
  const float sourceBottom =
      source != nullptr ? static_cast<float>(source->GetViewportHeight()) * source->GetTexelHeight() : 1.0f;
  if (inPlace && m_pGPUDevice != nullptr) m_pGPUDevice->SetRenderStateMode_WriteMask(kWriteMaskAlpha);
  HRESULT drawn = S_OK;
  if (m_bDepthFactorFromDepthTexture != 0) {
    float factor[4];
    CopyDepthFactorConvertVector(factor);
    drawn = util->DrawRectGPU_BlurFactorAlphaFromDepthTexture(
        0.0f, 0.0f, width, height, 0.0f, 0.0f, sourceRight, sourceBottom, m_Camera.Near, m_Camera.Far,
        GetDepthFactorReferenceDistance(), depth, 1, colour, pair, m_bDepthReversed != 0, factor, table,
        table != nullptr ? tableIn : nullptr, table != nullptr ? tableOut : nullptr, 0, tableOffset, colourScale, 0);
  } else {
    float post[4];
    if (table != nullptr) {
      CopyDepthFactorConvertVector(post);
    } else {
      GetDepthConvertFactors(post, 6, 2, 1.0f, 0.0f);
    }
    const int32_t type = m_eDepthFactorSourceType;
    const auto channel = static_cast<uint32_t>(type >= 0 && type <= 3 ? type : 4);
    if (table == nullptr) {
      drawn = util->DrawRectGPU_MadAlphaColorT2(0.0f, 0.0f, width, height, 0.0f, 0.0f, sourceRight, sourceBottom,
                                                colour, depth, m_vDepthFactorConversion, post, channel, pair, nullptr,
                                                nullptr, nullptr, tableOffset, colourScale, 0);
    } else {
      // The channel pass hands a table to the blur-factor pass with the colour texture in the
      // depth's place; the blur-factor pass itself takes the two the right way round.
      drawn = util->DrawRectGPU_BlurFactorAlphaFromDepthTextureTypeCast(
          0.0f, 0.0f, width, height, 0.0f, 0.0f, sourceRight, sourceBottom, 0.0f, 0.0f, 0.0f, false, depth, -1, colour,
          pair, static_cast<int32_t>(channel), m_vDepthFactorConversion, post, table, tableIn, tableOut, tableOffset,
          colourScale, 0);
    }
  }
  if (inPlace && m_pGPUDevice != nullptr) m_pGPUDevice->SetRenderStateMode_WriteMask(kWriteMaskAll);
  giveBackRow();
  // The pass answers for binding its target only; a draw the utility refuses leaves the alpha as
  // it was and the frame goes on.
  static_cast<void>(drawn);
  m_bDepthFactorWritten = 1;
  return S_OK;
}

HRESULT CPostEffect::ApplyEffects_DepthFactor(bool remap) {
  if (m_bDepthFactorFromDepthTexture == 0 && m_pDepthFactorSource == nullptr) return S_OK;
  if (m_bDepthFactorWritten != 0) return S_OK;
  const bool canReadBound = !IsDeviceCapabilityMissing();
  if (!canReadBound) ResolvePassTargets();
  if (remap) {
    const int32_t* p = m_aiDepthRemapLutParameters;
    return ApplyEffects_DepthFactorAlpha(-1, false, nullptr, nullptr, canReadBound, m_pDepthRemapLutSource, p[0], p[1],
                                         p[2], p[3]);
  }
  return ApplyEffects_DepthFactorAlpha(-1, false, nullptr, nullptr, canReadBound, nullptr, 0, 2, 0, 0);
}

HRESULT CPostEffect::GetPassDepthSource(PassDepthSource* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = PassDepthSource{};
  if (m_eDepthFactorSourceType == kDepthFactorSourceDepthBuffer) {
    out->DepthTexture = true;
    const int32_t alternate = m_iMultisampleProcessingIndex;
    if (m_pRenderBuffer != nullptr && alternate >= 0 &&
        alternate < static_cast<int32_t>(RENDERTEXTURE_ALTERNATE_COUNT)) {
      out->Texture = m_pRenderBuffer->m_apTextureDepthTexture[alternate];
    }
  } else if (m_pDepthFactorSource != nullptr) {
    out->Texture = m_pDepthFactorSource;
  } else {
    out->AlphaCase = true;
    out->Texture = m_pRenderBuffer != nullptr ? m_pRenderBuffer->GetRenderTexture(m_iWorkEntryIndex) : nullptr;
  }
  out->CastType = GetDepthCastType(out->Texture, out->DepthTexture, out->AlphaCase);
  // The device depth is read with the reversed-depth input when asked; the depth-factor source's
  // own scale and offset belong to its channel, never to the depth buffer.
  GetDepthFactorSourceConvertFactors(out->Conversion, out->DepthTexture, out->AlphaCase, 0);
  return out->Texture != nullptr ? S_OK : E_FAIL;
}

HRESULT CPostEffect::ApplyEffects_MakeCameraVelocity() {
  if (m_bCameraVelocityNeeded == 0 || m_bCameraVelocityMade != 0) return S_OK;
  float projection[16];
  float previousProjection[16];
  GetCameraProjectionMatrices(projection, previousProjection);

  PassDepthSource depth;
  const HRESULT found = GetPassDepthSource(&depth);
  if (found < 0) return found;
  float conversion[4];
  std::copy(depth.Conversion, depth.Conversion + 4, conversion);

  // The falloff ramp reads device depth; folded behind the source's own conversion it reads the
  // stored value directly.
  float falloff[2] = {0.0f, 0.0f};
  const float* falloffPair = nullptr;
  const bool falloffActive =
      m_MotionBlur.Enable != 0 && (m_MotionBlur.Mode == 1 || m_MotionBlur.Mode == 2) &&
      GPUTexUtil_IsDistanceFalloffActive(m_Camera.Near, m_Camera.Far, m_MotionBlur.Falloff[0], m_MotionBlur.Falloff[1]);
  if (falloffActive && !depth.AlphaCase) {
    float ramp[2] = {0.0f, 0.0f};
    GetDepthFactorFalloff(ramp, m_MotionBlur.Falloff[1], m_MotionBlur.Falloff[0], true);
    falloff[0] = ramp[0] * conversion[0];
    falloff[1] = ramp[0] * conversion[1] + ramp[1];
    falloffPair = falloff;
  }

  // -2 lets the utility choose the stored form from the target's format; an application input
  // comes in the form its index names.
  int32_t mode = -2;
  if (m_MotionBlur.VelocitySource == 1) mode = m_MotionBlur.VelocityIndex;
  if (m_MotionBlur.VelocitySource == 2) mode = -1;

  CScopedTextureUtil util;
  if (util.Get() == nullptr) return E_FAIL;
  // The utility takes camera poses (rows 0-2 the rotation, row 3 the position): the inverses of
  // the stored view matrices.
  int32_t index = m_Velocity.TextureIndex;
  const HRESULT made = util.Get()->MakeCameraVelocity(
      depth.Texture, m_Velocity.Target, m_Velocity.ApplicationInput, m_mtxInverseView, m_mtxPrevInverseView, projection,
      previousProjection, depth.CastType, conversion, falloffPair, mode, m_Velocity.Scale,
      m_CameraMotionBlur.VelocityBlurLength, false, &index);
  if (made < 0) return made;
  m_Velocity.TextureIndex = index;
  m_bCameraVelocityMade = 1;
  return S_OK;
}

HRESULT CPostEffect::ApplyEffects_GenerateNormalAndLinearDepth() {
  const AmbientOcclusionParameters& ao = m_AmbientOcclusion;
  // Application normals decode as x s + o; an encoding the kit does not know reaches the utility
  // as a mode it refuses, with the neutral decode.
  int32_t mode = 0;
  float decodeScale = 1.0f;
  float decodeOffset = 0.0f;
  if (ao.NormalSource != 0) {
    mode = 1;
    if (ao.NormalEncoding == 1) {
      decodeScale = 2.0f;
      decodeOffset = -1.0f;
    } else if (ao.NormalEncoding != 0) {
      mode = 255;
    }
  }
  CRenderTexture* destination = m_pAmbientOcclusion_NormalDepthTexture;
  PassDepthSource depth;
  GetPassDepthSource(&depth);

  // Generated normals come out in -1 .. 1; a target that cannot hold signed values gets them
  // packed into 0 .. 1.
  float output[16];
  GPUMath_MatrixScaleTranslation(output, nullptr, nullptr);
  if (mode == 0 && destination != nullptr) {
    const auto format = static_cast<uint32_t>(destination->GetDesc().Format);
    const bool depthLike = format == 20 || format == 40 || format == 45 || format == 55;
    if (!IsFormatFloat(static_cast<DXGI_FORMAT>(format)) || depthLike || format == 26 || format == 67) {
      const float half[3] = {0.5f, 0.5f, 0.5f};
      float pack[16];
      GPUMath_MatrixScaleTranslation(pack, half, half);
      GPUMath_MatrixMultiply(output, output, pack);
    }
  }
  const float decodeScale3[3] = {decodeScale, decodeScale, decodeScale};
  const float decodeOffset3[3] = {decodeOffset, decodeOffset, decodeOffset};
  float input[16];
  GPUMath_MatrixScaleTranslation(input, decodeScale3, decodeOffset3);
  const auto append = [&input](const float* m) { GPUMath_MatrixMultiply(input, input, m); };
  if (!GPUMath_MatrixIsIdentity(ao.NormalMatrix)) append(ao.NormalMatrix);
  if (ao.NormalYFlip == 0) {
    const float flipScale[3] = {1.0f, -1.0f, 1.0f};
    float flip[16];
    GPUMath_MatrixScaleTranslation(flip, flipScale, nullptr);
    append(flip);
  }
  if (ao.NormalSpace == 1) append(m_mtxView);

  const float aspect = GetPictureAspectRatio();
  const float nearPlane[2] = {2.0f * m_Camera.TanHalfFovY * aspect * m_Camera.Near,
                              2.0f * m_Camera.TanHalfFovY * m_Camera.Near};

  HRESULT result = E_INVALIDARG;
  if (destination != nullptr) {
    CRenderTexture* targets[1] = {destination};
    result = CRenderTexture::SetRenderTargets(1, targets, nullptr, nullptr, 0, nullptr, 1.0f, 0, 0, 0);
  }
  if (result >= 0) {
    CScopedTextureUtil util;
    if (util.Get() == nullptr) {
      result = E_FAIL;
    } else {
      const auto extent = [](const CRenderTexture* t, float* u, float* v) {
        *u = t != nullptr ? static_cast<float>(t->GetViewportWidth()) * t->GetTexelWidth() : 1.0f;
        *v = t != nullptr ? static_cast<float>(t->GetViewportHeight()) * t->GetTexelHeight() : 1.0f;
      };
      CRenderTexture* normal = mode != 0 ? ao.NormalTexture : nullptr;
      float du, dv, nu, nv;
      extent(depth.Texture, &du, &dv);
      extent(normal, &nu, &nv);
      result = util.Get()->DrawRectGPU_GenerateNormalAndLinearDepth(
          0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
          static_cast<float>(destination->GetViewportHeight()), 0.0f, 0.0f, du, dv, 0.0f, 0.0f, nu, nv, depth.CastType,
          mode, m_Camera.Near, m_Camera.Far, depth.Conversion, nearPlane, TextureOf(depth.Texture), nullptr,
          TextureOf(normal), output, input, 0);
    }
  }
  if (result < 0) {
    PPFX_ERROR(
        "CPostEffect::ApplyEffects_GenerateNormalAndLinearDepth(): "
        "pTexUtil->DrawRectGPU_GenerateNormalAndLinearDepth() "
        "failed (0x%x: %s).\n",
        static_cast<unsigned>(result), GetErrorCodeName(result));
    return result;
  }
  m_bNormalAndLinearDepthMade = 1;
  return S_OK;
}

HRESULT CPostEffect::ApplyEffects_AmbientOcclusion(CRenderTexture* colorSource, IGPUSurface* surface, int32_t kind,
                                                   bool force) {
  if (!force && m_bApplyAmbientOcclusion == 0) return S_OK;
  // The composite reads the colour source while it draws into the surface handed in: one texture
  // in both places would be read as it is written (the stand-alone pass occludes from a copy).
  if (colorSource != nullptr && surface != nullptr) {
    const IGPUTexture* colour = TextureOf(colorSource);
    if (colorSource->GetSurface() == surface ||
        (colour != nullptr && colour->GetD3DResource() == surface->GetD3DResource())) {
      return E_INVALIDARG;
    }
  }
  CRenderTexture* output = surface == nullptr ? GetPassEntry(m_PassPlan.AmbientOcclusionDestination) : nullptr;
  float projection[16];
  GetCameraProjectionMatrices(projection, nullptr);
  CScopedTextureUtil util;
  if (util.Get() == nullptr) return S_OK;
  const AmbientOcclusionParameters& ao = m_AmbientOcclusion;
  // The vertical blur goes back into the first result: the chain keeps no third reduced result.
  util.Get()->AlchemySsao(
      m_pAmbientOcclusion_NormalDepthTexture, m_pAmbientOcclusion_NormalDepthTexture_ReducedVertical,
      m_pAmbientOcclusion_NormalDepthTexture_Reduced, m_pAmbientOcclusion_Result_Reduced,
      m_pAmbientOcclusion_Result_Reduced2, m_pAmbientOcclusion_Result_Reduced,
      m_pAmbientOcclusion_Result_ReducedVertical, output, surface, projection, m_Camera.Near, m_Camera.Far,
      static_cast<uint32_t>(std::max(ao.Mode, 0)), ao.P[0], ao.P[1], ao.P[2], ao.P[3], ao.P[4],
      m_bApplyTemporalAntialias, kind != 0 ? 4 : 0, colorSource, ao.BlurSetting, ao.Blur[2], ao.Blur[0], ao.Blur[1],
      ao.Vector, m_eOcclusionMaskSource, m_pOcclusionMaskSource, m_vOcclusionMaskVector0, m_vOcclusionMaskVector1, 0);
  return S_OK;
}

HRESULT CPostEffect::ApplyEffects_TemporalAntialias() {
  if (m_bApplyTemporalAntialias == 0) return S_OK;
  const int32_t view = m_iActiveView;
  if (m_ppTemporalAntialias_History == nullptr || m_pfTemporalAntialiasWeight0 == nullptr ||
      m_pfTemporalAntialiasWeight1 == nullptr || m_pfTemporalAntialiasLuminanceScale == nullptr ||
      m_pTemporalAntialiasRecord == nullptr || view < 0 || view >= m_nEffectViews) {
    return S_OK;
  }
  CRenderTexture* source = GetPassEntry(m_PassPlan.TemporalSource);
  CRenderTexture* destination = GetPassEntry(m_PassPlan.TemporalDestination);
  CRenderTexture* history = m_ppTemporalAntialias_History[view];
  const int32_t mode = m_iTemporalAntialiasMode;
  CRenderTexture* velocity = mode == 1 || mode == 2 ? m_Velocity.Target : nullptr;
  const float exposureRatio = GetExposureToLuminanceScaleRatio();

  CRenderTexture* depthTexture = nullptr;
  int32_t castType = -1;
  float conversion[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  float snapshot[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  float* record = m_pTemporalAntialiasRecord[view].Values;
  if (mode == 2) {
    PassDepthSource depth;
    GetPassDepthSource(&depth);
    depthTexture = depth.AlphaCase ? nullptr : depth.Texture;
    castType = depth.CastType;
    std::copy(depth.Conversion, depth.Conversion + 4, conversion);
    if (record[0] != 0.0f) {
      std::copy(record, record + 4, snapshot);
    } else {
      GetDepthConvertFactors(snapshot, 2, 0, 1.0f, 0.0f);
    }
  }
  float velocityScale = std::min(std::fabs(m_Velocity.Scale[0]), std::fabs(m_Velocity.Scale[1]));
  if (m_afTemporalAntialias[4] < velocityScale) velocityScale = m_afTemporalAntialias[4];
  const float t3 = m_afTemporalAntialias[2];
  const float t4 = m_afTemporalAntialias[3];
  // A history never stamped with a luminance scale is taken as made with the current one.
  const float snapshotScale = m_pfTemporalAntialiasLuminanceScale[view];
  const float luminanceRatio = snapshotScale > 0.0f ? m_fRenderSceneLuminanceScale / snapshotScale : 1.0f;

  CScopedTextureUtil util;
  if (util.Get() != nullptr && source != nullptr && destination != nullptr && history != nullptr) {
    const auto run = [&](const float* tintA, const float* tintB) {
      util.Get()->TemporalAntialias(
          destination, source, velocity, history, depthTexture, exposureRatio, m_fTemporalAntialiasSharpness,
          mode == 2 ? 1u : 0u, m_Camera.Near, m_Camera.Far, m_Velocity.TextureIndex, m_Velocity.Scale, castType,
          conversion, snapshot, velocityScale, m_pfTemporalAntialiasWeight0[view], m_pfTemporalAntialiasWeight1[view],
          t3 * 0.5f, t3, t4 * 0.5f, t4, luminanceRatio, tintA, tintB, 0);
      util.Get()->Resample(destination, history, 0, kWhite);
    };
    const float plain[4] = {1.0f, 1.0f, 1.0f, 0.0f};
    run(plain, plain);
    if (m_bTemporalAntialiasHistory != 0) {
      const float tintA[4] = {0.1f, 1.0f, 0.1f, 0.0f};
      const float tintB[4] = {1.0f, 0.1f, 1.0f, 0.0f};
      run(tintA, tintB);
    }
  }

  // The weights shrink 1, 1/2, 1/3, ... towards their floors, so the first frame after a reset
  // shows no history.
  const float t1 = m_afTemporalAntialias[0];
  const float t2 = m_afTemporalAntialias[1];
  float& weight = m_pfTemporalAntialiasWeight0[view];
  float& second = m_pfTemporalAntialiasWeight1[view];
  weight = std::max(t1, 1.0f / (1.0f / weight + 1.0f));
  const float floor = t2 > 0.0f && t2 <= 1.0f ? t2 : std::pow(t1, 0.7f);
  second = std::max(1.0f / (1.0f / second + 1.0f), floor);
  m_pfTemporalAntialiasLuminanceScale[view] = m_fRenderSceneLuminanceScale;
  GetDepthConvertFactors(record, 2, 0, 1.0f, 0.0f);
  return S_OK;
}

}  // namespace PPFX
