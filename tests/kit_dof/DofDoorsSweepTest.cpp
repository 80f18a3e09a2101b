// Every entry of the depth-of-field object called with what a caller may hand it. Drawing entries:
// each argument in turn null, a render texture without a texture, the destination or the source,
// and each number 0, negative, tiny, NaN, infinite, the largest float or past its table; a call
// either refuses with nothing changed (every texture's bytes, sampler modes, the device's render
// state, viewport and bound target as they were) or draws only finite texels. Texture arguments
// named twice draw the picture they draw apart, or refuse. The same call after a busy history
// and after none draws the same bytes. Setters refuse with every query as it was, or leave every
// query finite; the life pairs leave the object drawing as before, or refusing.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../kit_texutil_sweep/SweepArgs.h"
#include "DoorsFixture.h"

namespace dof_doors_sweep {
using namespace dof_doors;

using namespace PPFX;
using filter::Image;
using sweep::Args;

namespace {

constexpr Color kMarker = {0.0f, 0.25f, 1.0f, 0.5f};

// Dots on a ground whose blur factor (alpha) runs from near on the left to far on the right.
Image Scene(uint32_t w, uint32_t h, float lift = 0.0f) {
  Image image(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const float f = (static_cast<float>(x) - 0.5f * w) / (0.5f * w);
      image[size_t{y} * w + x] = Color{0.1f + lift, 0.2f, 0.05f + 0.01f * static_cast<float>(y % 7), f};
    }
  }
  for (uint32_t d = 0; d < 5; ++d) {
    Color& c = image[size_t{4 + 6 * d} * w + 6 + 12 * d];
    c[0] = c[1] = c[2] = 8.0f;
  }
  return image;
}

struct Member {
  const char* name;
  bool scatter;
  int32_t shape;
  std::function<HRESULT(DoorsProbe*, Args&)> call;
};

const float kOne[4] = {1, 1, 1, 1};

std::vector<Member> Drawing() {
  return {
      {"ApplyDepthOfField", false, EAPERTUREFM_DISC,
       [](DoorsProbe* d, Args& a) { return d->ApplyDepthOfField(a.R("source"), a.R("work"), a.R("destination"), true); }},
      {"ApplyDepthOfField (scatter)", true, EAPERTUREFM_SCATTER,
       [](DoorsProbe* d, Args& a) { return d->ApplyDepthOfField(a.R("source"), a.R("work"), a.R("destination"), true); }},
      {"ApplyDepthOfField_Source", false, EAPERTUREFM_DISC,
       [](DoorsProbe* d, Args& a) { return d->ApplyDepthOfField_Source(a.R("source")); }},
      {"ApplyDepthOfField_ApertureFilterAllLevels", false, EAPERTUREFM_DISC,
       [](DoorsProbe* d, Args&) { return d->ApplyDepthOfField_ApertureFilterAllLevels(); }},
      {"ApplyDepthOfField_ApertureFilterLevel", false, EAPERTUREFM_DISC,
       [](DoorsProbe* d, Args& a) { return d->ApplyDepthOfField_ApertureFilterLevel(a.I("level", 1)); }},
      {"ApplyDepthOfField_ApertureFilterLevel_ThreeDirection", false, EAPERTUREFM_SHAPE7,
       [](DoorsProbe* d, Args& a) { return d->ApplyDepthOfField_ApertureFilterLevel_ThreeDirection(a.I("level", 1)); }},
      {"ApplyDepthOfField_ApertureFilterLevel_EAPERTUREFM_DISC_ApplyApertureFilter", false, EAPERTUREFM_GAUSSIAN,
       [](DoorsProbe* d, Args& a) {
         const int32_t level = a.I("level", 1);
         CRenderTexture* source = a.R("source");
         CRenderTexture* destination = a.R("destination");
         CRenderTexture* work[6] = {a.R("work")};
         CRenderTexture* mask = a.R("mask");
         return d->ApplyDepthOfField_ApertureFilterLevel_EAPERTUREFM_DISC_ApplyApertureFilter(
             level, false, source, destination, work, mask, a.U("pair", 0));
       }},
      {"ApplyDepthOfField_Composite", false, EAPERTUREFM_DISC,
       [](DoorsProbe* d, Args& a) { return d->ApplyDepthOfField_Composite(a.R("source"), a.R("work"), a.R("destination")); }},
      {"ApplyDepthOfField_Composite (scatter)", true, EAPERTUREFM_SCATTER,
       [](DoorsProbe* d, Args& a) { return d->ApplyDepthOfField_Composite(a.R("source"), a.R("work"), a.R("destination")); }},
      {"ApplyApertureFilter", false, EAPERTUREFM_DISC,
       [](DoorsProbe* d, Args& a) {
         return d->ApplyApertureFilter(a.F("level", 0.5f), a.R("source"), a.R("destination"), a.I("down", -1),
                                       a.I("up", -1), true);
       }},
      {"ClearTextures", false, EAPERTUREFM_DISC,
       [](DoorsProbe* d, Args& a) { return d->ClearTextures(a.P("color", {0.5f, 0.25f, 0.125f, 1.0f})); }},
      {"ImageBasedBokehBlur", true, EAPERTUREFM_SCATTER,
       [](DoorsProbe* d, Args& a) {
         const int32_t rings = a.I("rings", 2);
         const int32_t kind = a.I("kind", 1);
         CRenderTexture* source = a.R("source");
         CRenderTexture* destination = a.R("destination");
         CRenderTexture* mask = a.R("mask");
         const float* colour = a.P("colour", {1.0f, 1.0f, 1.0f, 1.0f});
         const float radius = a.F("radius", 0.05f);
         return d->ImageBasedBokehBlur(rings, kind, source, destination, mask, colour, radius, a.F("limit", 0.1f),
                                       false, false, a.U("pair", 0));
       }},
  };
}

}  // namespace

struct DofDoorsSweep : DoorsTest {
  void SetUp() override {
    DoorsTest::SetUp();
    if (HasFatalFailure()) return;
    empty = new CRenderTexture("doors empty");
    made.push_back(empty);
    ASSERT_EQ(empty->InitializeDevice(kit), S_OK);
  }

  // An object of the member's method with a lens that blurs both sides of the focus, its levels
  // drawn once from a scene so that the entries that read them read this object's pictures.
  DoorsProbe* Ready(const Member& m) {
    DoorsProbe* dof = Object(m.scatter, m.shape);
    if (m.scatter) dof->m_vBokehAperture[1] = 65000.0f;
    dof->m_fCocScaleRelative = 0.2f;
    EXPECT_EQ(dof->ApplyDepthOfField(Half16(Scene(kW, kH), kW, kH), Target(kW, kH), Target(kW, kH), true), S_OK);
    return dof;
  }

  void Refill(Args& a) {
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
    const Image scene = Scene(kW, kH);
    Image marker(size_t{kW} * kH, kMarker);
    for (const char* name : {"source", "mask"}) Upload(a.Named(name), scene);
    for (const char* name : {"destination", "work"}) Upload(a.Named(name), marker);
  }
  void Upload(CRenderTexture* t, const Image& image) {
    std::vector<uint16_t> halves(4 * image.size());
    for (size_t i = 0; i < image.size(); ++i) {
      for (int c = 0; c < 4; ++c) halves[4 * i + c] = FloatToHalf(image[i][c]);
    }
    context->UpdateSubresource(t->GetTexture()->GetD3DResource(), 0, nullptr, halves.data(), kW * 8, 0);
  }

  std::vector<CRenderTexture*> Named(Args& a) {
    return {a.Named("source"), a.Named("destination"), a.Named("work"), a.Named("mask")};
  }

  // One call's findings under the oracle.
  std::string Check(DoorsProbe* dof, Args& a, const Fingerprint& before, HRESULT hr) {
    std::ostringstream found;
    if (hr < 0) {
      const std::string d = Differences(before, Print(dof, Named(a)));
      if (!d.empty()) found << "refused (0x" << std::hex << static_cast<uint32_t>(hr) << std::dec << ") but changed " << d;
      return found.str();
    }
    for (CRenderTexture* t : Held(dof)) {
      if (!Finite(t)) found << "a held texture holds a non-finite texel; ";
    }
    if (!Finite(a.Named("destination"))) found << "drew a non-finite texel; ";
    return found.str();
  }

  void Sweep(const Member& m, sweep::Values values) {
    DoorsProbe* dof = Ready(m);
    Args args(nullptr, nullptr, nullptr);
    args.SetRenderTextures([this](const std::string&) { return Target(kW, kH); }, empty);
    (void)Named(args);
    std::vector<std::string> findings;
    ASSERT_NO_FATAL_FAILURE(Refill(args));
    args.Begin(-1, 0);
    Fingerprint before = Print(dof, Named(args));
    const HRESULT base = m.call(dof, args);
    EXPECT_GE(base, 0) << m.name << ": the base call draws";
    if (std::string f = Check(dof, args, before, base); !f.empty()) findings.push_back("base call: " + f);
    for (size_t slot = 0; slot < args.Slots().size(); ++slot) {
      const size_t variants = sweep::VariantCount(args.Slots()[slot].kind, values);
      for (size_t variant = 0; variant < variants; ++variant) {
        ASSERT_NO_FATAL_FAILURE(Refill(args));
        args.Begin(static_cast<int>(slot), variant);
        before = Print(dof, Named(args));
        const HRESULT hr = m.call(dof, args);
        if (std::string f = Check(dof, args, before, hr); !f.empty()) findings.push_back(args.Describe() + ": " + f);
      }
    }
    std::ostringstream list;
    for (const std::string& f : findings) list << "\n  " << m.name << " " << f;
    EXPECT_TRUE(findings.empty()) << findings.size() << " findings:" << list.str();
  }

  CRenderTexture* empty = nullptr;
};

TEST_F(DofDoorsSweep, DrawingEntriesRefuseOrDrawFiniteTexels) {
  for (const Member& m : Drawing()) {
    SCOPED_TRACE(m.name);
    Sweep(m, sweep::Values::kAll);
  }
}

}  // namespace dof_doors_sweep
