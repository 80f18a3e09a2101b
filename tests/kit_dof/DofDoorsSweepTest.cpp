// Every entry of the depth-of-field object called with what a caller may hand it. Drawing entries:
// each argument in turn null, a render texture without a texture, the destination or the source,
// and each number 0, negative, tiny, NaN, infinite, the largest float or past its table; a call
// either refuses with nothing changed (every texture's bytes, sampler modes, the device's render
// state, viewport and bound target as they were) or draws only finite texels. Texture arguments
// named twice draw the picture they draw apart, or refuse. The same call after a busy history
// and after none draws the same bytes. Setters refuse with every query as it was, or leave every
// query finite; the life pairs leave the object drawing as before, or refusing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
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
       [](DoorsProbe* d, Args& a) {
         return d->ApplyDepthOfField(a.R("source"), a.R("work"), a.R("destination"), true);
       }},
      {"ApplyDepthOfField (scatter)", true, EAPERTUREFM_SCATTER,
       [](DoorsProbe* d, Args& a) {
         return d->ApplyDepthOfField(a.R("source"), a.R("work"), a.R("destination"), true);
       }},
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
       [](DoorsProbe* d, Args& a) {
         return d->ApplyDepthOfField_Composite(a.R("source"), a.R("work"), a.R("destination"));
       }},
      {"ApplyDepthOfField_Composite (scatter)", true, EAPERTUREFM_SCATTER,
       [](DoorsProbe* d, Args& a) {
         return d->ApplyDepthOfField_Composite(a.R("source"), a.R("work"), a.R("destination"));
       }},
      {"ApplyApertureFilter", false, EAPERTUREFM_DISC,
       [](DoorsProbe* d, Args& a) {
         return d->ApplyApertureFilter(a.F("level", 0.5f), a.R("source"), a.R("destination"), a.I("down", -1),
                                       a.I("up", -1), true);
       }},
      {"ClearTextures", false, EAPERTUREFM_DISC,
       [](DoorsProbe* d, Args& a) {
         return d->ClearTextures(a.P("color", {0.5f, 0.25f, 0.125f, 1.0f}));
       }},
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
      if (!d.empty())
        found << "refused (0x" << std::hex << static_cast<uint32_t>(hr) << std::dec << ") but changed " << d;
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

namespace {

// Texture roles of the entries: what they read (source, mask) and what they write (work,
// destination).
enum Role { kSource, kWork, kDestination, kMask, kRoles };
const char* const kRoleNames[kRoles] = {"source", "work", "destination", "mask"};

struct Shared {
  const char* member;
  int32_t shape;
  std::function<HRESULT(DoorsProbe*, CRenderTexture* const* t)> call;
};

std::vector<Shared> SharingMembers() {
  return {
      {"ApplyDepthOfField", EAPERTUREFM_DISC,
       [](DoorsProbe* d, CRenderTexture* const* t) {
         return d->ApplyDepthOfField(t[kSource], t[kWork], t[kDestination], true);
       }},
      {"ApplyDepthOfField_Composite", EAPERTUREFM_DISC,
       [](DoorsProbe* d, CRenderTexture* const* t) {
         return d->ApplyDepthOfField_Composite(t[kSource], t[kWork], t[kDestination]);
       }},
      {"ApplyApertureFilter", EAPERTUREFM_DISC,
       [](DoorsProbe* d, CRenderTexture* const* t) {
         return d->ApplyApertureFilter(0.5f, t[kSource], t[kDestination], -1, -1, true);
       }},
      {"ApplyApertureFilter (two levels)", EAPERTUREFM_DISC,
       [](DoorsProbe* d, CRenderTexture* const* t) {
         return d->ApplyApertureFilter(1.5f, t[kSource], t[kDestination], -1, -1, true);
       }},
      {"ApplyDepthOfField_ApertureFilterLevel_EAPERTUREFM_DISC_ApplyApertureFilter", EAPERTUREFM_GAUSSIAN,
       [](DoorsProbe* d, CRenderTexture* const* t) {
         CRenderTexture* work[6] = {t[kWork]};
         return d->ApplyDepthOfField_ApertureFilterLevel_EAPERTUREFM_DISC_ApplyApertureFilter(
             1, false, t[kSource], t[kDestination], work, t[kMask], 0);
       }},
  };
}

}  // namespace

// Every pair of texture arguments made one texture, and the work texture made the source or the
// destination: the call draws the destination it draws with four textures apart (a texture that
// is read holds what the read argument held), or refuses with nothing changed.
TEST_F(DofDoorsSweep, ArgumentsNamedTwiceDrawAsApartOrRefuse) {
  const Image scene = Scene(kW, kH);
  const Image marker(size_t{kW} * kH, kMarker);
  std::vector<std::string> findings;
  for (const Shared& m : SharingMembers()) {
    const Member gather{m.member, false, m.shape, nullptr};
    // Apart.
    DoorsProbe* apart = Ready(gather);
    CRenderTexture* t[kRoles];
    for (int r = 0; r < kRoles; ++r) t[r] = Target(kW, kH);
    for (int r : {kWork, kDestination}) Upload(t[r], marker);
    for (int r : {kSource, kMask}) Upload(t[r], scene);
    ASSERT_GE(m.call(apart, t), 0) << m.member;
    const std::vector<uint8_t> expected =
        readback::Bytes(context.Get(), t[kDestination]->GetTexture()->GetD3DResource());
    for (int a = 0; a < kRoles; ++a) {
      for (int b = a + 1; b < kRoles; ++b) {
        const std::string name = std::string(m.member) + " " + kRoleNames[a] + " = " + kRoleNames[b];
        DoorsProbe* dof = Ready(gather);
        CRenderTexture* u[kRoles];
        for (int r = 0; r < kRoles; ++r) u[r] = Target(kW, kH);
        u[b] = u[a];
        for (int r : {kWork, kDestination}) Upload(u[r], marker);
        for (int r : {kSource, kMask}) Upload(u[r], scene);
        const Fingerprint before = Print(dof, {u[0], u[1], u[2], u[3]});
        const HRESULT hr = m.call(dof, u);
        if (hr < 0) {
          const std::string d = Differences(before, Print(dof, {u[0], u[1], u[2], u[3]}));
          if (!d.empty()) findings.push_back(name + ": refused but changed " + d);
        } else if (readback::Bytes(context.Get(), u[kDestination]->GetTexture()->GetD3DResource()) != expected) {
          findings.push_back(name + ": drew another picture than apart");
        }
      }
    }
  }
  std::ostringstream list;
  for (const std::string& f : findings) list << "\n  " << f;
  EXPECT_TRUE(findings.empty()) << findings.size() << " findings:" << list.str();
}

namespace {

struct Repeated {
  const char* member;
  int32_t shape;
  // Whether the entry makes every picture it reads this call (the busy history then draws another
  // frame first), or reads the levels the frame before made (the history then differs only on
  // the device).
  bool wholeFrame;
  std::function<HRESULT(DoorsProbe*, CRenderTexture* source, CRenderTexture* destination)> call;
  // The textures whose bytes the call leaves as its result.
  std::function<std::vector<CRenderTexture*>(DoorsProbe*, CRenderTexture* destination)> results;
};

std::vector<CRenderTexture*> Destination(DoorsProbe*, CRenderTexture* destination) { return {destination}; }
std::vector<CRenderTexture*> Frame(DoorsProbe* d, CRenderTexture*) { return {d->m_pFrameBuffer}; }
std::vector<CRenderTexture*> LevelSources(DoorsProbe* d, CRenderTexture*) {
  std::vector<CRenderTexture*> out;
  for (int32_t i = 0; i < d->m_nDOFLevelParams; ++i) out.push_back(d->Level(i).m_pSource);
  return out;
}
std::vector<CRenderTexture*> LevelResults(DoorsProbe* d, CRenderTexture*) {
  std::vector<CRenderTexture*> out;
  for (int32_t i = 0; i < d->m_nDOFLevelParams; ++i) out.push_back(d->Level(i).m_pResult);
  return out;
}

std::vector<Repeated> RepeatedMembers() {
  return {
      {"ApplyDepthOfField", EAPERTUREFM_DISC, true,
       [](DoorsProbe* d, CRenderTexture* s, CRenderTexture* t) { return d->ApplyDepthOfField(s, nullptr, t, true); },
       Destination},
      {"ApplyDepthOfField without states reset", EAPERTUREFM_HEXAGONAL, true,
       [](DoorsProbe* d, CRenderTexture* s, CRenderTexture* t) { return d->ApplyDepthOfField(s, nullptr, t, false); },
       Destination},
      {"ApplyDepthOfField of the frame in place", EAPERTUREFM_DISC, true,
       [](DoorsProbe* d, CRenderTexture* s, CRenderTexture*) {
         EXPECT_EQ(d->m_pFrameBuffer->ClearAllLevels(kMarker.data()), S_OK);
         const HRESULT hr = d->ApplyDepthOfField(s, nullptr, nullptr, true);
         return FAILED(hr) ? hr : d->ApplyDepthOfField(nullptr, nullptr, nullptr, true);
       },
       Frame},
      {"ApplyDepthOfField_Source", EAPERTUREFM_DISC, true,
       [](DoorsProbe* d, CRenderTexture* s, CRenderTexture*) { return d->ApplyDepthOfField_Source(s); }, LevelSources},
      {"ApplyDepthOfField_ApertureFilterAllLevels", EAPERTUREFM_DIRECTIONAL, false,
       [](DoorsProbe* d, CRenderTexture*, CRenderTexture*) { return d->ApplyDepthOfField_ApertureFilterAllLevels(); },
       LevelResults},
      {"ApplyDepthOfField_ApertureFilterLevel_ThreeDirection", EAPERTUREFM_SHAPE7, false,
       [](DoorsProbe* d, CRenderTexture*, CRenderTexture*) {
         return d->ApplyDepthOfField_ApertureFilterLevel_ThreeDirection(1);
       },
       LevelResults},
      {"ApplyDepthOfField_Composite", EAPERTUREFM_DISC, false,
       [](DoorsProbe* d, CRenderTexture* s, CRenderTexture* t) {
         return d->ApplyDepthOfField_Composite(s, nullptr, t);
       },
       Destination},
      {"ApplyApertureFilter", EAPERTUREFM_DISC, true,
       [](DoorsProbe* d, CRenderTexture* s, CRenderTexture* t) {
         return d->ApplyApertureFilter(1.5f, s, t, -1, -1, false);
       },
       Destination},
      {"ApplyApertureFilter of a fraction of level 0", EAPERTUREFM_GAUSSIAN, true,
       [](DoorsProbe* d, CRenderTexture* s, CRenderTexture* t) {
         return d->ApplyApertureFilter(0.5f, s, t, -1, -1, true);
       },
       Destination},
  };
}

}  // namespace

// The same call after a busy history (another frame drawn first where the call makes its own
// pictures; another target bound, an odd viewport, additive blending, an alpha-only write mask,
// the utility's effect holding other textures) and after none draws the same bytes.
TEST_F(DofDoorsSweep, TheSameCallDrawsTheSameBytesAfterAnyHistory) {
  const Image scene = Scene(kW, kH);
  for (const Repeated& m : RepeatedMembers()) {
    SCOPED_TRACE(m.member);
    const Member gather{m.member, false, m.shape, nullptr};
    std::vector<std::vector<uint8_t>> bytes[2];
    for (int busy = 0; busy < 2; ++busy) {
      DoorsProbe* dof = Ready(gather);
      if (busy != 0) {
        if (m.wholeFrame) {
          ASSERT_EQ(dof->ApplyDepthOfField(Half16(Scene(kW, kH, 0.5f), kW, kH), nullptr, Target(kW, kH), true), S_OK);
        }
        CRenderTexture* other = Filled(kMarker);
        CRenderTexture* elsewhere = Target(kW / 2, kH / 2);
        ASSERT_EQ(util->Resample(other, elsewhere, 0, kOne), S_OK);
        ASSERT_EQ(elsewhere->SetRenderTarget(0), S_OK);
        const GPUViewport odd{1, 2, 5, 3, 0.0f, 1.0f};
        ASSERT_EQ(kit->SetViewport(&odd), S_OK);
        ASSERT_EQ(kit->SetRenderStateMode_Blend(1), S_OK);
        ASSERT_EQ(kit->SetRenderStateMode_WriteMask(GPURENDERSTATEMODE_WRITEMASK_ALPHA), S_OK);
      }
      CRenderTexture* source = Half16(scene, kW, kH);
      CRenderTexture* destination = Filled(kMarker);
      ASSERT_GE(m.call(dof, source, destination), 0) << (busy != 0 ? "after a busy history" : "after none");
      ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0xFF), S_OK);
      for (CRenderTexture* t : m.results(dof, destination)) {
        bytes[busy].push_back(readback::Bytes(context.Get(), t->GetTexture()->GetD3DResource()));
      }
      // The next object starts from a device left as a frame leaves it.
      ASSERT_EQ(kit->SetRenderStateMode_Blend(0), S_OK);
      ASSERT_EQ(kit->SetRenderStateMode_WriteMask(GPURENDERSTATEMODE_WRITEMASK_RGBA), S_OK);
    }
    ASSERT_EQ(bytes[0].size(), bytes[1].size());
    for (size_t i = 0; i < bytes[0].size(); ++i) EXPECT_TRUE(bytes[0][i] == bytes[1][i]) << "result " << i;
  }
}

namespace {

// What a caller can read back of the object's settings and lens, each under its name.
struct Observation {
  std::string name;
  float value;
  // A quantity of the lens alone, which an invalid lens (IsLensValid) does not have.
  bool lensOnly = false;
};
std::vector<Observation> Observe(DoorsProbe* d) {
  std::vector<Observation> o;
  auto add = [&](const char* name, float v) { o.push_back({name, v}); };
  float p[11] = {};
  d->GetDepthOfFieldParameters(&p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7]);
  const char* names[] = {"focus distance", "focal length",   "F-number",           "aperture",
                         "sensor",         "CoC scale",      "relative CoC scale", "depth factor x",
                         "depth factor y", "depth factor z", "depth factor w"};
  for (int k = 0; k < 11; ++k) add(names[k], p[k]);
  add("requested F-number", d->GetRequestedFNumber());
  add("field of view", d->GetFieldOfView());
  add("minimum F-number", d->GetMinimumFNumber());
  add("lens valid", d->IsLensValid() ? 1.0f : 0.0f);
  o.push_back({"hyperfocal distance", d->GetHyperfocalDistance(), true});
  o.push_back({"image distance", d->GetImageDistance(), true});
  o.push_back({"CoC at 2", d->GetCircleOfConfusion(2.0f, true), true});
  o.push_back({"working F-number", d->GetWorkingFNumber(), true});
  add("blur mode", static_cast<float>(d->GetBlurMode()));
  float r[4] = {};
  d->GetBlurRadii(&r[0], &r[1]);
  d->GetBlurRadiiRelative(&r[2], &r[3]);
  add("blur limit", r[0]);
  add("blur", r[1]);
  add("relative blur limit", r[2]);
  add("relative blur", r[3]);
  add("depth precision bits", static_cast<float>(d->GetDepthPrecisionBits()));
  add("down pair", static_cast<float>(d->GetApertureFilterDownFilter()));
  add("up pair", static_cast<float>(d->GetApertureFilterUpFilter()));
  add("resample pair", static_cast<float>(d->GetApertureFilterResampleFormat()));
  add("scatter source select", d->GetScatterSourceSelect());
  add("bokeh shape mode", static_cast<float>(d->m_iBokehShapeMode));
  add("bokeh shape scale", d->m_fBokehShapeScale);
  for (float v : d->m_vBokehShapeSettings) add("bokeh shape setting", v);
  return o;
}

bool Same(float a, float b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

struct Setter {
  const char* name;
  std::function<HRESULT(DoorsProbe*, Args&)> call;
};

// A camera of 40 degrees focused at 3 units through a 0.036-unit sensor at F 2.8.
HRESULT Lens(DoorsProbe* d, Args& a) {
  return d->SetLensParameters(a.F("near clip", 0.1f), a.F("far clip", 100.0f), a.F("tan half view", 0.364f),
                              a.F("perspective 0", 1.0f), a.F("perspective 1", 0.0f), a.F("focus", 3.0f),
                              a.F("sensor", 0.036f), a.F("aperture", 2.8f), a.I("aperture type", 0),
                              a.F("aperture power", 1.0f), a.F("reference view", 0.7f),
                              a.F("blur reference distance", 0.0f), a.F("blur reference size", 0.0f),
                              a.F("far limit", 0.0f), a.F("depth near", 0.0f), a.F("depth far", 0.0f));
}

std::vector<Setter> Setters() {
  // Room for every side the sweep gives below 1000 against the other side's 16: a larger picture
  // must be refused by the member, which cannot know how far the caller's words go.
  static const std::vector<uint32_t> kPicture(16 * 1000, 0x80FFFFFFu);
  return {
      {"SetLensParameters", Lens},
      {"SetOpticalBlurParameters",
       [](DoorsProbe* d, Args& a) { return d->SetOpticalBlurParameters(a.F("scale", 0.5f), a.F("distance", 2.0f)); }},
      {"SetOpticalBlurParametersFromAperture",
       [](DoorsProbe* d, Args& a) {
         return d->SetOpticalBlurParametersFromAperture(a.F("size", 0.5f), a.F("direction", 1.0f), a.F("angle", 0.3f));
       }},
      {"SetManualBlurRadii",
       [](DoorsProbe* d, Args& a) { return d->SetManualBlurRadii(a.F("limit", 0.05f), a.F("blur", 0.02f)); }},
      {"SetDepthPrecisionBits", [](DoorsProbe* d, Args& a) { return d->SetDepthPrecisionBits(a.I("bits", 16)); }},
      {"SetApertureFilterResampleModes",
       [](DoorsProbe* d, Args& a) {
         return d->SetApertureFilterResampleModes(a.I("down", 0), a.I("up", -1), a.I("format", 0));
       }},
      {"SetScatterSourceSelect", [](DoorsProbe* d, Args& a) { return d->SetScatterSourceSelect(a.F("value", 0.5f)); }},
      {"SetBokehShape",
       [](DoorsProbe* d, Args& a) {
         return d->SetBokehShape(a.I("mode", 1), a.F("scale", 1.0f), a.F("a", 0.5f), a.F("b", 0.25f), a.F("c", 0.0f));
       }},
      {"SetScatterBokehTexture",
       [](DoorsProbe* d, Args& a) {
         return d->SetScatterBokehTexture(a.U("width", 16), a.U("height", 16), kPicture.data(), a.F("power", 2.2f));
       }},
  };
}

}  // namespace

// Every setter with each argument degenerate in turn, after a valid lens: a refusal leaves every
// query as it was, bit for bit; a value taken leaves finite every query that was finite.
TEST_F(DofDoorsSweep, SettersRefuseWithEveryQueryAsItWasOrKeepThemFinite) {
  std::vector<std::string> findings;
  for (const Setter& m : Setters()) {
    DoorsProbe* dof = Object();
    Args base(nullptr, nullptr, nullptr);
    base.Begin(-1, 0);
    ASSERT_EQ(Lens(dof, base), S_OK);
    Args args(nullptr, nullptr, nullptr);
    args.Begin(-1, 0);
    ASSERT_GE(m.call(dof, args), 0) << m.name << ": the base call";
    const std::vector<Observation> reference = Observe(dof);
    for (size_t slot = 0; slot < args.Slots().size(); ++slot) {
      const size_t variants = sweep::VariantCount(args.Slots()[slot].kind);
      for (size_t variant = 0; variant < variants; ++variant) {
        args.Begin(-1, 0);
        ASSERT_GE(m.call(dof, args), 0);
        const std::vector<Observation> before = Observe(dof);
        args.Begin(static_cast<int>(slot), variant);
        const HRESULT hr = m.call(dof, args);
        const std::vector<Observation> after = Observe(dof);
        for (size_t k = 0; k < after.size(); ++k) {
          if (hr < 0 && !Same(before[k].value, after[k].value)) {
            findings.push_back(std::string(m.name) + " " + args.Describe() + ": refused but changed " + after[k].name);
          } else if (hr >= 0 && std::isfinite(reference[k].value) && !std::isfinite(after[k].value) &&
                     !(after[k].lensOnly && !dof->IsLensValid())) {
            findings.push_back(std::string(m.name) + " " + args.Describe() + ": took it and made " + after[k].name +
                               " " + std::to_string(after[k].value));
          }
        }
      }
    }
  }
  std::ostringstream list;
  for (const std::string& f : findings) list << "\n  " << f;
  EXPECT_TRUE(findings.empty()) << findings.size() << " findings:" << list.str();
}

// The life pairs between uses. Initialised twice, the object is the second record's; loss and
// reset of the device, or a release, between frames: refused while it lasts, the same picture
// after. Released, then initialised with a record whose textures cannot be made: the failure is
// reported, no level answers as ready, nothing is drawn or offered, and a later initialisation
// draws as before.
TEST_F(DofDoorsSweep, LifePairsLeaveTheObjectDrawingOrRefusing) {
  const Image scene = Scene(kW, kH);
  const Image marker(size_t{kW} * kH, kMarker);
  CRenderTexture* source = Half16(scene, kW, kH);
  auto draw = [&](DoorsProbe* d, CRenderTexture* destination) {
    Upload(destination, marker);
    const HRESULT hr = d->ApplyDepthOfField(source, nullptr, destination, true);
    return std::make_pair(hr, readback::Bytes(context.Get(), destination->GetTexture()->GetD3DResource()));
  };
  const std::vector<uint8_t> untouched = [&] {
    CRenderTexture* t = Target(kW, kH);
    Upload(t, marker);
    return readback::Bytes(context.Get(), t->GetTexture()->GetD3DResource());
  }();

  DoorsProbe* reference = Object();
  reference->m_fCocScaleRelative = 0.2f;
  CRenderTexture* destination = Target(kW, kH);
  const auto [referenceResult, expected] = draw(reference, destination);
  ASSERT_EQ(referenceResult, S_OK);

  {
    SCOPED_TRACE("initialised twice");
    DoorsProbe* dof = Object();
    ASSERT_EQ(dof->Initialize(frame, &dof->m_dofParam), S_OK);
    dof->m_fCocScaleRelative = 0.2f;
    EXPECT_EQ(draw(dof, destination), std::make_pair(S_OK, expected));
    DOF_INITPARAM four = Param(kW, kH, 4);
    ASSERT_EQ(dof->Initialize(frame, &four), S_OK);
    EXPECT_EQ(dof->m_nDOFLevelParams, 4);
    EXPECT_TRUE(dof->IsLevelResultReady());
    EXPECT_EQ(draw(dof, destination).first, S_OK);
  }
  {
    SCOPED_TRACE("device lost and reset");
    DoorsProbe* dof = Object();
    dof->m_fCocScaleRelative = 0.2f;
    ASSERT_EQ(dof->UninitializeDevice(), S_OK);
    EXPECT_EQ(draw(dof, destination), std::make_pair(E_FAIL, untouched));
    EXPECT_EQ(dof->ApplyApertureFilter(1.0f, source, destination, -1, -1, true), E_FAIL);
    ASSERT_EQ(dof->InitializeDevice(kit), S_OK);
    EXPECT_EQ(draw(dof, destination), std::make_pair(S_OK, expected));
  }
  {
    SCOPED_TRACE("released and initialised again");
    DoorsProbe* dof = Object();
    ASSERT_EQ(dof->ReleaseSystemObjects(), S_OK);
    EXPECT_FALSE(dof->IsLevelResultReady());
    EXPECT_EQ(dof->FindLevelTextureForSize(1), nullptr);
    EXPECT_EQ(draw(dof, destination).second, untouched);
    EXPECT_LT(draw(dof, destination).first, 0);
    const DOF_INITPARAM p = Param(kW, kH, 3);
    ASSERT_EQ(dof->Initialize(frame, &p), S_OK);
    dof->m_fCocScaleRelative = 0.2f;
    EXPECT_EQ(draw(dof, destination), std::make_pair(S_OK, expected));
  }

  // Records whose level textures the device cannot make: a base wider than any texture, a level
  // format no render target takes.
  DOF_INITPARAM wide = Param(20000, 16, 3);
  DOF_INITPARAM unrenderable = Param(kW, kH, 3);
  unrenderable.m_eLevelTextureFormat = DXGI_FORMAT_BC1_UNORM;
  for (const DOF_INITPARAM* failing : {&wide, &unrenderable}) {
    SCOPED_TRACE(failing == &wide ? "a base wider than any texture" : "a format no target takes");
    DoorsProbe* dof = Object();
    ASSERT_EQ(dof->ReleaseSystemObjects(), S_OK);
    const HRESULT hr = dof->Initialize(frame, failing);
    EXPECT_LT(hr, 0);
    if (SUCCEEDED(hr)) continue;
    EXPECT_FALSE(dof->IsLevelResultReady());
    EXPECT_EQ(dof->FindLevelTextureForSize(1), nullptr);
    const auto [result, bytes] = draw(dof, destination);
    EXPECT_LT(result, 0);
    EXPECT_EQ(bytes, untouched);
    const DOF_INITPARAM p = Param(kW, kH, 3);
    ASSERT_EQ(dof->Initialize(frame, &p), S_OK);
    dof->m_fCocScaleRelative = 0.2f;
    EXPECT_EQ(draw(dof, destination), std::make_pair(S_OK, expected));
  }
}

namespace {

// A query's answer: its floats (the result, or what it wrote) and its code where it has one.
struct Answer {
  std::vector<float> values;
  HRESULT code = S_OK;
};

struct Query {
  const char* name;
  std::function<Answer(DoorsProbe*, Args&)> call;
};

Answer Of(float v) { return {{v}, S_OK}; }

std::vector<Query> Queries() {
  return {
      {"GetCircleOfConfusion",
       [](DoorsProbe* d, Args& a) { return Of(d->GetCircleOfConfusion(a.F("distance", 2), true)); }},
      {"GetCircleOfConfusion unclamped",
       [](DoorsProbe* d, Args& a) { return Of(d->GetCircleOfConfusion(a.F("distance", 2), false)); }},
      {"GetCircleOfConfusionRelative",
       [](DoorsProbe* d, Args& a) { return Of(d->GetCircleOfConfusionRelative(a.F("distance", 2))); }},
      {"GetDefocusTerm", [](DoorsProbe* d, Args& a) { return Of(d->GetDefocusTerm(a.F("y", 0.2f), true)); }},
      {"GetDefocusTermRelative", [](DoorsProbe* d, Args& a) { return Of(d->GetDefocusTermRelative(a.F("y", 0.2f))); }},
      {"GetApertureRadiusForFocalLength",
       [](DoorsProbe* d, Args& a) { return Of(d->GetApertureRadiusForFocalLength(a.F("y", 0.05f))); }},
      {"GetAiryDiscDiameter",
       [](DoorsProbe* d, Args& a) { return Of(d->GetAiryDiscDiameter(a.F("wavelength", 5.5e-7f), a.F("unit", 1))); }},
      {"GetAiryDiscDiameterRelative",
       [](DoorsProbe* d, Args& a) {
         return Of(d->GetAiryDiscDiameterRelative(a.F("wavelength", 5.5e-7f), a.F("unit", 1)));
       }},
      {"CalcMinimumFNumber",
       [](DoorsProbe* d, Args& a) {
         d->m_fLensMinFNumber1 = 1.4f;
         d->m_fLensReference1 = 0.8f;
         d->m_fLensMinFNumber2 = 2.8f;
         d->m_fLensReference2 = 0.3f;
         // -1 is its answer for a view, focus or sensor it cannot take.
         const float n = d->CalcMinimumFNumber(a.F("view", 0.6f), a.F("focus", 3), a.F("sensor", 0.036f));
         return Answer{{n}, n == -1.0f ? E_INVALIDARG : S_OK};
       }},
      {"QuantizeFNumber",
       [](DoorsProbe*, Args& a) {
         return Of(CDepthOfField::QuantizeFNumber(a.F("F-number", 2.8f), a.F("step", 0.5f)));
       }},
      {"CalcBlurRadii",
       [](DoorsProbe* d, Args& a) {
         Answer r{{0, 0}, S_OK};
         r.code = d->CalcBlurRadii(a.F("scale", 0.5f), a.F("distance", 2), &r.values[0], &r.values[1], true);
         return r;
       }},
      {"GetBlurRadiiManual",
       [](DoorsProbe* d, Args& a) {
         Answer r{{0, 0}, S_OK};
         r.code = d->GetBlurRadiiManual(a.F("limit", 0.05f), a.F("blur", 0.02f), &r.values[0], &r.values[1], false);
         return r;
       }},
      {"GetLevelApertureDiameter",
       [](DoorsProbe* d, Args& a) {
         return Of(static_cast<float>(d->GetLevelApertureDiameter(a.I("level", 1), true)));
       }},
      {"FindLevelTextureForSize",
       [](DoorsProbe* d, Args& a) {
         const CRenderTexture* t = d->FindLevelTextureForSize(a.U("width", 16));
         const std::vector<CRenderTexture*> held = DoorsTest::Held(d);
         const bool known = t == nullptr || std::find(held.begin(), held.end(), t) != held.end();
         return Of(known ? 0.0f : NAN);
       }},
      {"GetScatterBokehRadiusScale",
       [](DoorsProbe* d, Args& a) { return Of(d->GetScatterBokehRadiusScale(true, a.I("shape", 1))); }},
      {"UsesFullScatterLevel",
       [](DoorsProbe* d, Args& a) { return Of(d->UsesFullScatterLevel(a.I("level", 1), true) ? 1.0f : 0.0f); }},
      {"GetApertureTransmittance", [](DoorsProbe*, Args& a) { return Of(GetApertureTransmittance(a.F("r", 0.5f))); }},
      {"GetScatterApertureRadius", [](DoorsProbe*, Args& a) { return Of(GetScatterApertureRadius(a.I("level", 1))); }},
      {"GetApertureFilterTapCount",
       [](DoorsProbe*, Args& a) {
         return Of(static_cast<float>(GetApertureFilterTapCount(a.I("shape", 0), a.I("level", 1))));
       }},
      {"GetScatterLutLevelOpening",
       [](DoorsProbe*, Args& a) { return Of(CDepthOfField::GetScatterLutLevelOpening(a.I("level", 1))); }},
      {"ScatterLevelOfLevel",
       [](DoorsProbe*, Args& a) {
         return Of(static_cast<float>(CDepthOfField::ScatterLevelOfLevel(a.I("level", 2))));
       }},
  };
}

}  // namespace

// Every query with each argument degenerate in turn, on a valid lens: a finite argument gets a
// finite answer; a NaN gets a refusal or a NaN, never a number made up in its place.
TEST_F(DofDoorsSweep, QueriesAnswerFiniteOrRefuse) {
  DoorsProbe* dof = Object(true, EAPERTUREFM_SCATTER);
  Args lens(nullptr, nullptr, nullptr);
  lens.Begin(-1, 0);
  ASSERT_EQ(Lens(dof, lens), S_OK);
  std::vector<std::string> findings;
  for (const Query& q : Queries()) {
    Args args(nullptr, nullptr, nullptr);
    args.Begin(-1, 0);
    const Answer base = q.call(dof, args);
    for (float v : base.values) EXPECT_TRUE(std::isfinite(v)) << q.name << ": the base call";
    for (size_t slot = 0; slot < args.Slots().size(); ++slot) {
      const size_t variants = sweep::VariantCount(args.Slots()[slot].kind, sweep::Values::kNotLargest);
      for (size_t variant = 0; variant < variants; ++variant) {
        args.Begin(static_cast<int>(slot), variant);
        const Answer answer = q.call(dof, args);
        const bool nan = args.Slots()[slot].kind == sweep::Kind::Float && std::isnan(sweep::FloatValues()[variant]);
        const bool finiteIn =
            args.Slots()[slot].kind != sweep::Kind::Float || std::isfinite(sweep::FloatValues()[variant]);
        for (float v : answer.values) {
          if (finiteIn && answer.code >= 0 && !std::isfinite(v)) {
            findings.push_back(std::string(q.name) + " " + args.Describe() + ": answered " + std::to_string(v));
          }
          if (nan && answer.code == S_OK && !std::isnan(v)) {
            findings.push_back(std::string(q.name) + " " + args.Describe() + ": read it as " + std::to_string(v));
          }
        }
      }
    }
  }
  std::ostringstream list;
  for (const std::string& f : findings) list << "\n  " << f;
  EXPECT_TRUE(findings.empty()) << findings.size() << " findings:" << list.str();
}

namespace {

// One field of the creation record and how to set it to a value of its kind.
struct Field {
  const char* name;
  sweep::Kind kind;
  std::function<void(DOF_INITPARAM&, size_t variant)> set;
  // Whether the scatter method reads it in ways the gather method does not (swept in both).
  bool scatter = false;
};

#define DOORS_FLOAT(f)                                                                         \
  {                                                                                            \
#f, sweep::Kind::Float, [](DOF_INITPARAM & p, size_t v) { p.f = sweep::FloatValues()[v]; } \
  }
#define DOORS_INT(f)                                                                                                   \
  {                                                                                                                    \
#f, sweep::Kind::Int, [](DOF_INITPARAM & p, size_t v) { p.f = static_cast<decltype(p.f)>(sweep::IntValues()[v]); } \
  }
#define DOORS_COUNT(f)                                                                                 \
  {                                                                                                    \
#f, sweep::Kind::Count,                                                                            \
        [](DOF_INITPARAM & p, size_t v) { p.f = static_cast<decltype(p.f)>(sweep::CountValues()[v]); } \
  }

#define DOORS_INT_BOTH(f)                                                                                  \
  {                                                                                                        \
#f, sweep::Kind::Int,                                                                                  \
        [](DOF_INITPARAM & p, size_t v) { p.f = static_cast<decltype(p.f)>(sweep::IntValues()[v]); }, true \
  }
#define DOORS_FLOAT_BOTH(f)                                                                          \
  {                                                                                                  \
#f, sweep::Kind::Float, [](DOF_INITPARAM & p, size_t v) { p.f = sweep::FloatValues()[v]; }, true \
  }

std::vector<Field> Fields() {
  return {
      DOORS_COUNT(m_uiTextureFlags),
      DOORS_COUNT(m_uiBaseWidth),
      DOORS_COUNT(m_uiBaseHeight),
      DOORS_COUNT(m_uiEdgeQualityFlags),
      DOORS_INT(m_nApertureFilterLevels),
      DOORS_INT(m_eApertureFilterMode),
      DOORS_INT(m_iApertureLevelCombinationPreset),
      DOORS_INT(m_aApertureLevelCombination[0].m_bufferSizeShift),
      DOORS_INT(m_aApertureLevelCombination[1].m_apertureLevel),
      DOORS_INT(m_iDepthPrecisionBits),
      DOORS_COUNT(m_uiHighResolutionGatherSize),
      DOORS_FLOAT(m_fHighResolutionGatherRatio),
      DOORS_INT(m_bAlternateLevelTextures),
      DOORS_INT(m_bFrameBufferLevels),
      DOORS_COUNT(m_uiFrameBufferLevelReduction),
      DOORS_INT(m_bSinglePassLargeDisc),
      DOORS_INT_BOTH(m_iScatterQuality),
      DOORS_FLOAT(m_fAspectRatio),
      DOORS_FLOAT(m_fAspectScale),
      DOORS_FLOAT_BOTH(m_fBokehShapeParam0),
      DOORS_FLOAT_BOTH(m_fBokehShapeParam1),
      DOORS_INT_BOTH(m_bScatterOption),
      DOORS_FLOAT_BOTH(m_fBokehOpticsParam0),
      DOORS_FLOAT_BOTH(m_fBokehOpticsParam1),
      DOORS_FLOAT_BOTH(m_fBokehOpticsParam2),
  };
}

#undef DOORS_FLOAT
#undef DOORS_INT
#undef DOORS_COUNT
#undef DOORS_INT_BOTH
#undef DOORS_FLOAT_BOTH

}  // namespace

// Every field of the creation record degenerate in turn, in the gather and the scatter method, on
// an object initialised before: the record is refused with the object as it was (its textures,
// their bytes and its level count), or the object is the record's and draws a frame of finite
// texels. A float field that is not a number is refused, not read as the 0 of its default.
TEST_F(DofDoorsSweep, CreationRecordsRefuseOrDrawFinite) {
  const Image scene = Scene(kW, kH);
  std::vector<std::string> findings;
  for (bool scatter : {false, true}) {
    // One object takes every record in turn: a refused record must leave it as the last one made
    // it, and a taken one must draw.
    DoorsProbe* dof = Object(scatter, scatter ? EAPERTUREFM_SCATTER : EAPERTUREFM_DISC);
    CRenderTexture* source = Target(kW, kH);
    CRenderTexture* destination = Target(kW, kH);
    CRenderTexture* work = Target(kW, kH);
    Upload(source, scene);
    Fingerprint current = Print(dof, {source});
    for (const Field& field : Fields()) {
      if (scatter && !field.scatter) continue;
      for (size_t variant = 0; variant < sweep::VariantCount(field.kind); ++variant) {
        // A side of 1000 makes textures of that size: enough to show the sizes are taken, slow to draw.
        if (field.kind == sweep::Kind::Count && sweep::CountValues()[variant] == 1000u) continue;
        // Each scatter object builds its bokeh images: its fields take 0, -1, NaN, infinity and the
        // largest float, or 0, -1, the extremes and a value past the quality table.
        static constexpr size_t kScatterFloats[] = {0, 1, 3, 4, 6}, kScatterInts[] = {0, 1, 2, 3, 5};
        const auto in = [variant](const auto& list) {
          return std::find(std::begin(list), std::end(list), variant) != std::end(list);
        };
        if (scatter && !in(field.kind == sweep::Kind::Float ? kScatterFloats : kScatterInts)) continue;
        DOF_INITPARAM p = Param(kW, kH, 3, 0, scatter ? EAPERTUREFM_SCATTER : EAPERTUREFM_DISC);
        p.m_bScatterMethodMode = scatter ? 1 : 0;
        p.m_iScatterQuality = scatter ? 1 : 0;
        field.set(p, variant);
        std::ostringstream what;
        what << (scatter ? "scatter " : "gather ") << field.name << " variant " << variant;
        const int32_t levels = dof->m_nDOFLevelParams;
        const HRESULT hr = dof->Initialize(frame, &p);
        if (hr >= 0 && field.kind == sweep::Kind::Float && std::isnan(sweep::FloatValues()[variant])) {
          findings.push_back(what.str() + ": took a NaN");
        }
        if (hr < 0) {
          const std::string d = Differences(current, Print(dof, {source}));
          if (!d.empty() || dof->m_nDOFLevelParams != levels) {
            findings.push_back(what.str() + ": refused but changed " + d);
          }
          continue;
        }
        Upload(destination, Image(size_t{kW} * kH, kMarker));
        const HRESULT frameResult = dof->ApplyDepthOfField(source, work, destination, true);
        if (frameResult >= 0 && !Finite(destination)) findings.push_back(what.str() + ": drew a non-finite texel");
        current = Print(dof, {source});
      }
    }
  }
  std::ostringstream list;
  for (const std::string& f : findings) list << "\n  " << f;
  EXPECT_TRUE(findings.empty()) << findings.size() << " findings:" << list.str();
}

// The bokeh pictures' members with each argument degenerate in turn: a refusal hands nothing out
// (every output as the caller left it); a picture taken hands out finite records. The column
// helpers cannot refuse: a target energy that is not a finite, non-negative number leaves the
// picture as it was, and every column they name lies in the picture.
TEST_F(DofDoorsSweep, BokehPictureMembersRefuseOrHandOutFiniteRecords) {
  DoorsProbe* dof = Object();
  // Room for every side the sweep gives below 1000 against the other side's 16.
  std::vector<uint32_t> picture(16 * 1000);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
  const struct {
    const char* name;
    std::function<HRESULT(Args&, IGPUTexture**, IGPUTexture**, float* records)> call;
  } members[] = {
      {"CreateScatterBokehTexture",
       [&](Args& a, IGPUTexture** t, IGPUTexture** m, float* r) {
         return dof->CreateScatterBokehTexture(a.U("width", 16), a.U("height", 16), picture.data(), a.F("power", 2.2f),
                                               t, m, r, r + 4, r + 5);
       }},
      {"CreateScatterBokehOpticsTexture",
       [&](Args& a, IGPUTexture** t, IGPUTexture** m, float* r) {
         return dof->CreateScatterBokehOpticsTexture(a.U("width", 16), a.U("height", 16), picture.data(),
                                                     a.F("power", 2.2f), a.F("hue", 0.1f), a.F("saturation", 0.9f),
                                                     a.F("luminance exponent", 1.0f), t, m, r, r + 4, r + 5);
       }},
  };
  std::vector<std::string> findings;
  for (const auto& m : members) {
    Args args(nullptr, nullptr, nullptr);
    args.Begin(-1, 0);
    IGPUTexture* texture = nullptr;
    IGPUTexture* minimum = nullptr;
    float records[6];
    ASSERT_EQ(m.call(args, &texture, &minimum, records), S_OK) << m.name;
    for (IGPUTexture* t : {texture, minimum}) {
      if (t != nullptr) t->Release();
    }
    for (size_t slot = 0; slot < args.Slots().size(); ++slot) {
      for (size_t variant = 0; variant < sweep::VariantCount(args.Slots()[slot].kind); ++variant) {
        args.Begin(static_cast<int>(slot), variant);
        IGPUTexture* const sentinel = reinterpret_cast<IGPUTexture*>(uintptr_t{16});
        IGPUTexture* t = sentinel;
        IGPUTexture* n = sentinel;
        float r[6] = {-7, -7, -7, -7, -7, -7};
        const HRESULT hr = m.call(args, &t, &n, r);
        const std::string what = std::string(m.name) + " " + args.Describe();
        if (hr < 0) {
          if (t != sentinel || n != sentinel || std::any_of(r, r + 6, [](float v) { return v != -7.0f; })) {
            findings.push_back(what + ": refused but handed something out");
          }
          continue;
        }
        if (!std::all_of(r, r + 6, [](float v) { return std::isfinite(v); })) {
          findings.push_back(what + ": handed out a record that is not finite");
        }
        for (IGPUTexture* handed : {t, n}) {
          if (handed != nullptr && handed != sentinel) handed->Release();
        }
      }
    }
  }

  const uint32_t sides[][2] = {{0, 4}, {4, 0}, {1, 1}, {16, 1}, {1, 16}, {16, 16}};
  const float energies[] = {0.0f, -1.0f, 1e-30f, NAN, INFINITY, -INFINITY, FLT_MAX, -FLT_MAX};
  for (const auto& side : sides) {
    for (float e : energies) {
      for (int channel = 0; channel < 3; ++channel) {
        std::vector<uint32_t> image(picture.begin(), picture.begin() + 256);
        float t[3] = {0.5f, 0.5f, 0.5f};
        t[channel] = e;
        CDepthOfField::NormalizeBokehOpticsColumns(image.data(), side[0], side[1], t[0], t[1], t[2], true);
        if (!(std::isfinite(e) && e >= 0.0f) && !std::equal(image.begin(), image.end(), picture.begin())) {
          findings.push_back("NormalizeBokehOpticsColumns of " + std::to_string(side[0]) + " x " +
                             std::to_string(side[1]) + " took a target of " + std::to_string(e));
        }
      }
    }
    const uint32_t column = CDepthOfField::FindBrightestBokehOpticsColumn(picture.data(), side[0], side[1]);
    if (column != 0 && column >= side[0]) findings.push_back("FindBrightestBokehOpticsColumn named a column outside");
  }
  std::ostringstream list;
  for (const std::string& f : findings) list << "\n  " << f;
  EXPECT_TRUE(findings.empty()) << findings.size() << " findings:" << list.str();
}

}  // namespace dof_doors_sweep
