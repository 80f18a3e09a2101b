// The object's entries called the way a caller may call them: one object on the software device
// and a fingerprint of everything a call could change (every texture the object holds and the
// test made, byte for byte, their sampler modes, the device's render state, viewport and bound
// target), so that a refusal can be shown to have changed nothing.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../common/TextureReadBack.h"
#include "DofObjectFixture.h"
#include "GPUInterfaceDevice.h"

namespace dof_doors {

struct DoorsProbe : DofProbe {
  using CDepthOfField::ImageBasedBokehBlur;
  using CDepthOfField::m_apScatterGradiantMaskTexture;
  using CDepthOfField::m_apScatterSourceTexture;
  using CDepthOfField::m_bBokehMode;
  using CDepthOfField::m_bBokehParametersEnabled;
  using CDepthOfField::m_fBokehShapeScale;
  using CDepthOfField::m_iBokehShapeMode;
  using CDepthOfField::m_nScatterLevels;
  using CDepthOfField::m_pFrameBuffer;
  using CDepthOfField::m_pScatterSharpTexture;
  using CDepthOfField::m_uiEdgeQualityFlags;
  using CDepthOfField::m_vBokehAperture;
  using CDepthOfField::m_vBokehShapeSettings;
  using CDepthOfField::UsesFullScatterLevel;
  using DofProbe::DofProbe;
};

struct Fingerprint {
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<int32_t> samplerModes;
  int32_t renderState = 0;
  PPFX::GPUViewport viewport{};
  ID3D11RenderTargetView* bound = nullptr;
};

struct DoorsTest : DofObjectTest {
  // A small gather object of three levels whose frame buffer is its base (so that level 0's source
  // is the frame buffer itself), or a scatter one at quality 1.
  DoorsProbe* Object(bool scatter = false, int32_t shape = PPFX::EAPERTUREFM_DISC) {
    PPFX::DOF_INITPARAM p = Param(kW, kH, 3, 0, shape);
    if (scatter) {
      p.m_bScatterMethodMode = 1;
      p.m_iScatterQuality = 1;
    }
    auto owned = std::make_unique<DoorsProbe>("doors");
    DoorsProbe* dof = owned.get();
    Keep(std::move(owned));
    frame = Target(kW, kH);
    EXPECT_EQ(dof->Initialize(frame, &p), S_OK);
    if (scatter) {
      dof->m_bBokehParametersEnabled = 0;
      dof->m_bBokehMode = 0;
    }
    return dof;
  }

  // A render texture of the frame's size filled with one colour.
  PPFX::CRenderTexture* Filled(const Color& c, uint32_t w = kW, uint32_t h = kH) {
    PPFX::CRenderTexture* t = Target(w, h);
    EXPECT_EQ(t->ClearAllLevels(c.data()), S_OK);
    return t;
  }

  // Every texture the object holds (levels, reduced frame copies, scatter textures), without
  // repeats, in a stable order.
  static std::vector<PPFX::CRenderTexture*> Held(const DoorsProbe* dof) {
    std::vector<PPFX::CRenderTexture*> list;
    std::set<const PPFX::CRenderTexture*> seen;
    auto add = [&](PPFX::CRenderTexture* t) {
      if (t != nullptr && t->GetTexture() != nullptr && seen.insert(t).second) list.push_back(t);
    };
    add(dof->m_pFrameBuffer);
    add(dof->m_pApertureFrameBuffer);
    add(dof->m_pScatterSharpTexture);
    for (int32_t i = 0; i < dof->m_nFrameBufferLevels; ++i) add(dof->m_apFrameBufferLevel[i]);
    for (int32_t i = 0; i < dof->m_nDOFLevelParams; ++i) {
      const PPFX::DOF_LEVELPARAM& L = dof->Level(i);
      add(L.m_pSource);
      for (PPFX::CRenderTexture* t : L.m_apSourceMaskedBackground) add(t);
      for (int32_t k = 0; k < L.m_nPasses && L.m_apPassTexture != nullptr; ++k) add(L.m_apPassTexture[k]);
      for (PPFX::CRenderTexture* t :
           {L.m_pResultSmall, L.m_pResultLarge, L.m_pResultMaskedBackgroundSmall, L.m_pResultMaskedBackgroundLarge,
            L.m_pResult, L.m_pResultMaskedBackground, L.m_pResultMergedScatter, L.m_pResultMergedScatterBackground}) {
        add(t);
      }
    }
    for (int32_t k = 0; k <= dof->m_nScatterLevels && dof->m_apScatterSourceTexture != nullptr; ++k) {
      add(dof->m_apScatterSourceTexture[k]);
    }
    for (int32_t k = 0; k < dof->m_nScatterLevels && dof->m_apScatterGradiantMaskTexture != nullptr; ++k) {
      add(dof->m_apScatterGradiantMaskTexture[k]);
    }
    return list;
  }

  Fingerprint Print(const DoorsProbe* dof, const std::vector<PPFX::CRenderTexture*>& extra) {
    EXPECT_EQ(PPFX::CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    std::vector<PPFX::CRenderTexture*> all = Held(dof);
    for (PPFX::CRenderTexture* t : extra) {
      if (t != nullptr && t->GetTexture() != nullptr) all.push_back(t);
    }
    Fingerprint f;
    for (PPFX::CRenderTexture* t : all) {
      f.bytes.push_back(readback::Bytes(context.Get(), t->GetTexture()->GetD3DResource()));
      f.samplerModes.push_back(t->GetTexture()->GetSamplerStateMode());
    }
    f.renderState = kit->GetRenderStateMode();
    kit->GetViewport(&f.viewport);
    ID3D11RenderTargetView* view = nullptr;
    context->OMGetRenderTargets(1, &view, nullptr);
    f.bound = view;
    if (view != nullptr) view->Release();
    return f;
  }

  // What differs between two fingerprints; empty when nothing does.
  static std::string Differences(const Fingerprint& a, const Fingerprint& b) {
    std::ostringstream out;
    if (a.bytes.size() != b.bytes.size()) out << "texture count; ";
    for (size_t i = 0; i < a.bytes.size() && i < b.bytes.size(); ++i) {
      if (a.bytes[i] != b.bytes[i]) out << "texels of texture " << i << "; ";
      if (a.samplerModes[i] != b.samplerModes[i]) out << "sampler mode of texture " << i << "; ";
    }
    if (a.renderState != b.renderState) out << "render state; ";
    if (a.viewport.X != b.viewport.X || a.viewport.Y != b.viewport.Y || a.viewport.Width != b.viewport.Width ||
        a.viewport.Height != b.viewport.Height) {
      out << "viewport; ";
    }
    if (a.bound != b.bound) out << "bound target; ";
    return out.str();
  }

  // Every texel of the texture finite (half and single floats; the other formats cannot hold
  // anything else).
  ::testing::AssertionResult Finite(PPFX::CRenderTexture* t) {
    EXPECT_EQ(PPFX::CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    const DXGI_FORMAT format = t->GetDesc().Format;
    const std::vector<uint8_t> bytes = readback::Bytes(context.Get(), t->GetTexture()->GetD3DResource());
    if (format == DXGI_FORMAT_R16G16B16A16_FLOAT) {
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const uint16_t h = static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8));
        if ((h & 0x7C00u) == 0x7C00u) return ::testing::AssertionFailure() << "half " << i / 2 << " is not finite";
      }
    } else if (format == DXGI_FORMAT_R32G32B32A32_FLOAT || format == DXGI_FORMAT_R32_FLOAT) {
      for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        float v;
        std::memcpy(&v, bytes.data() + i, 4);
        if (!std::isfinite(v)) return ::testing::AssertionFailure() << "float " << i / 4 << " is " << v;
      }
    }
    return ::testing::AssertionSuccess();
  }

  static constexpr uint32_t kW = 64, kH = 36;
  PPFX::CRenderTexture* frame = nullptr;
};

}  // namespace dof_doors
