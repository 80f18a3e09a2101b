// The passes a multi-pass filter draws, as the programs see them: an effect over the same loaded
// pack takes the utility's place and notes, at every pass, the technique, the bound target and
// viewport, the tap offsets and weights, the sampled textures and their filter fields.
#pragma once

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FilterFixture.h"
#include "GPUInterfaceSurface.h"
#include "ppfxMemoryAllocator.h"
#include "texutil/TexUtilNameSuffixes.h"

namespace filter {

struct RecordedPass {
  std::string technique;
  ID3D11RenderTargetView* target = nullptr;
  float viewportWidth = 0.0f, viewportHeight = 0.0f;
  std::vector<float> near8, far;  // offsets of taps 0..7, and of the rest relative to tap 0
  std::vector<float> modulate;
  PPFX::IGPUTexture* texture0 = nullptr;
  PPFX::IGPUTexture* texture1 = nullptr;
  int32_t filter0 = -1, filter1 = -1;  // filter fields of the sampled textures while drawing

  bool Scalar() const { return technique.find("ScalarWeight") != std::string::npos; }
  // The HDR format pair spelled by the technique's name.
  uint32_t Pair() const {
    uint32_t best = 0;
    size_t bestLength = 0;
    for (uint32_t p = 1; p < 22; ++p) {
      const std::string suffix = texutil::kPairSuffix[p];
      if (technique.size() >= suffix.size() && suffix.size() > bestLength &&
          technique.compare(technique.size() - suffix.size(), suffix.size(), suffix) == 0) {
        best = p;
        bestLength = suffix.size();
      }
    }
    return best;
  }
  // Tap i's offset (u, v) in texture coordinates.
  std::array<float, 2> Offset(uint32_t i) const {
    if (i < 8) return {near8.at(4 * i), near8.at(4 * i + 1)};
    return {far.at(4 * (i - 8)) + near8.at(0), far.at(4 * (i - 8) + 1) + near8.at(1)};
  }
  // Tap i's weight per channel.
  std::array<float, 4> Weight(uint32_t i) const {
    if (Scalar()) return {modulate.at(i), modulate.at(i), modulate.at(i), modulate.at(i)};
    return {modulate.at(4 * i), modulate.at(4 * i + 1), modulate.at(4 * i + 2), modulate.at(4 * i + 3)};
  }
  // Taps drawn: the technique's count ("_S<n>"); larger techniques carry zero weights past the
  // filter's own taps, so tests name the count they expect and check the rest weigh nothing.
  uint32_t TechniqueTaps() const {
    const size_t at = technique.find("_S");
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::atoi(technique.c_str() + at + 2));
  }
};

class RecordingEffect : public PPFX::IGPUEffect {
 public:
  RecordingEffect(PPFX::IGPUDevice* device, const PPFX::TEXSHADERSET& set) : IGPUEffect(device), m_set(set) {}

  HRESULT SetVectorArray(uint32_t parameter, const float* vectors, uint32_t count) override {
    m_vectors[parameter].assign(vectors, vectors + 4 * count);
    return IGPUEffect::SetVectorArray(parameter, vectors, count);
  }
  HRESULT SetTexture(uint32_t parameter, PPFX::IGPUTexture* texture) override {
    m_textures[parameter] = texture;
    return IGPUEffect::SetTexture(parameter, texture);
  }
  HRESULT SetTechnique(uint32_t technique) override {
    // A new technique starts a new set of uploads.
    m_vectors.clear();
    m_textures.clear();
    return IGPUEffect::SetTechnique(technique);
  }
  HRESULT BeginPass(uint32_t pass) override {
    RecordedPass r;
    const char* name = GetTechniqueName(GetCurrentTechnique());
    r.technique = name != nullptr ? name : "";
    ID3D11DeviceContext* context = GetDevicePointer()->GetD3DDeviceContext();
    ID3D11RenderTargetView* view = nullptr;
    context->OMGetRenderTargets(1, &view, nullptr);
    r.target = view;
    if (view != nullptr) view->Release();
    UINT count = 1;
    D3D11_VIEWPORT viewport{};
    context->RSGetViewports(&count, &viewport);
    r.viewportWidth = viewport.Width;
    r.viewportHeight = viewport.Height;
    r.near8 = Vectors("afUV_TexCoordOffsetV16");
    r.far = Vectors("afUV_TexCoordOffsetP32");
    r.modulate = Vectors("afRGBA_Modulate");
    r.texture0 = Texture(m_set.m_hsamp2D_Texture0);
    r.texture1 = Texture(m_set.m_hsamp2D_Texture1);
    if (r.texture0 != nullptr) r.filter0 = r.texture0->GetSamplerStateMode_Filter();
    if (r.texture1 != nullptr) r.filter1 = r.texture1->GetSamplerStateMode_Filter();
    passes.push_back(r);
    return IGPUEffect::BeginPass(pass);
  }

  std::vector<RecordedPass> passes;

 private:
  std::vector<float> Vectors(const char* name) {
    const auto found = m_vectors.find(GetParameterByName(0, name));
    return found != m_vectors.end() ? found->second : std::vector<float>{};
  }
  PPFX::IGPUTexture* Texture(uint32_t handle) {
    const auto found = m_textures.find(handle);
    return found != m_textures.end() ? found->second : nullptr;
  }
  const PPFX::TEXSHADERSET& m_set;
  std::map<uint32_t, std::vector<float>> m_vectors;
  std::map<uint32_t, PPFX::IGPUTexture*> m_textures;
};

// FilterTest with the recorder in the utility's place.
struct RecordingTest : FilterTest {
  void SetUp() override {
    FilterTest::SetUp();
    if (HasFatalFailure()) return;
    original = util->m_shaderSet.m_pEffect;
    recorder = new (PPFX::s_pMemoryAllocator, __FILE__, __LINE__, "RecordingEffect") RecordingEffect(kit, util->m_shaderSet);
    ASSERT_EQ(recorder->RegisterTinyEffect(original->GetTinyEffect()), S_OK);
    util->m_shaderSet.m_pEffect = recorder;
  }
  void TearDown() override {
    if (recorder != nullptr) {
      util->m_shaderSet.m_pEffect = original;
      recorder->Release();
    }
    FilterTest::TearDown();
  }
  std::vector<RecordedPass>& Passes() { return recorder->passes; }
  static ID3D11RenderTargetView* View(PPFX::CRenderTexture* t) { return t->GetSurface()->GetD3DRenderTargetView(); }

  PPFX::IGPUEffect* original = nullptr;
  RecordingEffect* recorder = nullptr;
};

}  // namespace filter
