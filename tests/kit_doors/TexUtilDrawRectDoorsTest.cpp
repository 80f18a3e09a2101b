// The door oracles over the texture utility's drawing core and its small members:
// - the rectangle primitives, the frame and the indexed particles: every coordinate and count at
//   every degenerate value of its kind, and every kind of flag, refused with nothing changed (every
//   texture's bytes and the bound state) or drawn finite; and the same bytes after a busy pass as on
//   a fresh utility, the caller's technique, textures and constants set alike;
// - the geometry and corner members: refused with the caller's arrays as they were, or finite;
// - the offsets' upload: refused with the constants as they were, or finite constants, and taps
//   built in the staging array itself uploaded as from an array of their own;
// - the ring members: a length either has a place that fits the buffer or is refused with the
//   cursor as it was; fullness answers what an allocation would do;
// - the listings, the parameter names and the pass textures' release at keys, names and ranges past
//   their tables.
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "DoorOracles.h"
#include "GPUInterfaceBuffer.h"
#include "GPUInterfaceEffect.h"
#include "HeaderDoors.h"

namespace texutil_draw_rect_doors_test {

using doors::Outcome;
using PPFX::CTextureUtil;
using sweep::Args;

namespace {

constexpr float kW = TexUtilTargetTest::kW, kH = TexUtilTargetTest::kH;

// One primitive: how many coordinate sets its vertices carry, and its call with the arguments
// taken from the sweep's builder (the flags come apart, from FlagValues).
struct Primitive {
  const char* name;
  uint32_t sets;
  std::function<HRESULT(CTextureUtil*, Args&, uint32_t flags)> call;
};

const std::vector<Primitive>& Primitives() {
  static const std::vector<Primitive> primitives = {
      {"DrawRect2D", 0,
       [](CTextureUtil* u, Args& a, uint32_t f) {
         return u->DrawRect2D(a.F("x", 0), a.F("y", 0), a.F("width", kW), a.F("height", kH), f);
       }},
      {"DrawRect2D_Tex2D1", 1,
       [](CTextureUtil* u, Args& a, uint32_t f) {
         return u->DrawRect2D_Tex2D1(a.F("x", 0), a.F("y", 0), a.F("width", kW), a.F("height", kH), a.F("left", 0),
                                     a.F("top", 0), a.F("right", 1), a.F("bottom", 1), f);
       }},
      {"DrawRect2D_Tex2D2", 2,
       [](CTextureUtil* u, Args& a, uint32_t f) {
         return u->DrawRect2D_Tex2D2(a.F("x", 0), a.F("y", 0), a.F("width", kW), a.F("height", kH), a.F("l0", 0),
                                     a.F("t0", 0), a.F("r0", 1), a.F("b0", 1), a.F("l1", 0), a.F("t1", 0),
                                     a.F("r1", 1), a.F("b1", 1), f);
       }},
      {"DrawRect2D_Tex2D3", 3,
       [](CTextureUtil* u, Args& a, uint32_t f) {
         return u->DrawRect2D_Tex2D3(a.F("x", 0), a.F("y", 0), a.F("width", kW), a.F("height", kH), a.F("l0", 0),
                                     a.F("t0", 0), a.F("r0", 1), a.F("b0", 1), a.F("l1", 0), a.F("t1", 0),
                                     a.F("r1", 1), a.F("b1", 1), a.F("l2", 0), a.F("t2", 0), a.F("r2", 1),
                                     a.F("b2", 1), f);
       }},
      {"DrawRect2D_Tex2D4", 4,
       [](CTextureUtil* u, Args& a, uint32_t f) {
         return u->DrawRect2D_Tex2D4(a.F("x", 0), a.F("y", 0), a.F("width", kW), a.F("height", kH), a.F("l0", 0),
                                     a.F("t0", 0), a.F("r0", 1), a.F("b0", 1), a.F("l1", 0), a.F("t1", 0),
                                     a.F("r1", 1), a.F("b1", 1), a.F("l2", 0), a.F("t2", 0), a.F("r2", 1),
                                     a.F("b2", 1), a.F("l3", 0), a.F("t3", 0), a.F("r3", 1), a.F("b3", 1), f);
       }},
      {"DrawRect2D_Tex2D5", 5,
       [](CTextureUtil* u, Args& a, uint32_t f) {
         return u->DrawRect2D_Tex2D5(a.F("x", 0), a.F("y", 0), a.F("width", kW), a.F("height", kH), a.F("l0", 0),
                                     a.F("t0", 0), a.F("r0", 1), a.F("b0", 1), a.F("l1", 0), a.F("t1", 0),
                                     a.F("r1", 1), a.F("b1", 1), a.F("l2", 0), a.F("t2", 0), a.F("r2", 1),
                                     a.F("b2", 1), a.F("l3", 0), a.F("t3", 0), a.F("r3", 1), a.F("b3", 1),
                                     a.F("l4", 0), a.F("t4", 0), a.F("r4", 1), a.F("b4", 1), f);
       }},
      {"DrawRect2D_TexN", 2,
       [](CTextureUtil* u, Args& a, uint32_t f) {
         return u->DrawRect2D_TexN(a.F("x", 0), a.F("y", 0), a.F("width", kW), a.F("height", kH),
                                   a.P("lefts", {0.0f}), a.P("tops", {0.0f}), a.P("rights", {1.0f}),
                                   a.P("bottoms", {1.0f}), a.U("n", 2), f);
       }},
      {"DrawRectFrame", 1,
       [](CTextureUtil* u, Args& a, uint32_t f) {
         return u->DrawRectFrame(a.F("x", 0), a.F("y", 0), a.F("width", kW), a.F("height", kH), a.F("innerX", 4),
                                 a.F("innerY", 2), a.F("innerWidth", 8), a.F("innerHeight", 4), a.F("left", 0),
                                 a.F("top", 0), a.F("right", 1), a.F("bottom", 1), f);
       }},
      {"DrawIndexedParticles", 6,
       [](CTextureUtil* u, Args& a, uint32_t f) {
         return u->DrawIndexedParticles(a.U("indexCount", 12), a.U("unused0", 8), a.U("unused1", 4),
                                        u->m_pHeatShimmerVertexBuffer, u->m_pHeatShimmerIndexBuffer,
                                        a.U("vertexOffset", 0), a.U("indexOffset", 0), f);
       }},
  };
  return primitives;
}

// Flags of every kind but the caller's bracket (which asks for one the caller opened, shown apart):
// none, the quad, the kept state mode, every bit the effect's Begin reads, the bits nobody reads.
const std::vector<uint32_t>& FlagValues() {
  static const std::vector<uint32_t> flags = {0u, CTextureUtil::kDrawQuad, CTextureUtil::kDrawKeepStateMode, 0xFFFFu,
                                              0xFFF80000u};
  return flags;
}

struct DrawRectDoorOracles : doors::DoorOracleTest {
  DrawRectDoorOracles() : DoorOracleTest("draw rect doors") {}

  // What a caller sets before a primitive: a technique whose vertices carry the primitive's
  // coordinate sets (one set where the pack has none of that count), the picture on every texture
  // element, a quarter of it from each and no offsets.
  void Ready(uint32_t sets) {
    PPFX::IGPUEffect* effect = util->m_shaderSet.m_pEffect;
    ASSERT_NE(effect, nullptr);
    uint32_t technique = sets == 0 ? NoSetTechnique() : 0;
    if (sets == 6) technique = util->GetHandle_tech_HeatShimmerParticle_Sn(1, false);
    if (sets >= 1 && sets <= 4) technique = util->m_shaderSet.GetHandle_tech_MadTn(static_cast<int32_t>(sets), 0);
    if (technique == 0) technique = util->m_shaderSet.tech_MadT1_Sn[1][0];
    ASSERT_EQ(effect->SetTechnique(technique), S_OK);
    for (uint32_t k = 0; k < 5; ++k) effect->SetTexture(util->m_shaderSet.m_ahsamp2D_Texture[k], input);
    const std::vector<float> quarter(4 * 16, 0.25f), zero(4 * 16, 0.0f);
    effect->SetVectorArray(util->GetParameterHandle("afRGBA_Modulate"), quarter.data(), 16);
    ASSERT_GE(util->UploadTexCoordOffsets(16, zero.data(), 16, 16), 0);
  }

  // A technique of the pack whose vertices carry no coordinate set: the first the plain layout is
  // made for.
  uint32_t NoSetTechnique() {
    PPFX::IGPUEffect* effect = util->m_shaderSet.m_pEffect;
    for (uint32_t key = 0; key < 256; ++key) {
      const std::string names = util->GetTechniqueNames(key);
      size_t at = 0;
      for (size_t end = names.find('\n'); end != std::string::npos; at = end + 1, end = names.find('\n', at)) {
        const uint32_t technique = effect->GetTechniqueByName(names.substr(at, end - at).c_str());
        if (technique == 0 || effect->SetTechnique(technique) != S_OK) continue;
        if (util->m_shaderSet.CreateInputAttribute_2D() >= 0 && util->m_shaderSet.m_apInputAttribute[0] != nullptr) {
          return technique;
        }
      }
    }
    return 0;
  }

  Outcome Call(const Primitive& p, Args& args, int slot, size_t variant, uint32_t flags) {
    Prepare();
    Ready(p.sets);
    args.Begin(slot, variant);
    Outcome o;
    o.hr = p.call(util, args, flags);
    o.pixels = ReadFloatPixels(target.Get());
    return o;
  }
};

TEST_F(DrawRectDoorOracles, PrimitivesRefuseDegenerateValuesCleanlyOrDrawFinite) {
  for (const Primitive& p : Primitives()) {
    FreshUtil();
    Args args(input, depth, targetTexture);
    const Outcome base = Call(p, args, -1, 0, 0);
    EXPECT_GE(base.hr, 0) << p.name << ": the base call draws";
    std::vector<std::string> findings;
    const auto judge = [&](int slot, size_t variant, uint32_t flags) {
      Prepare();
      Ready(p.sets);
      const doorstate::Snapshot before = Snap();
      args.Begin(slot, variant);
      const HRESULT hr = p.call(util, args, flags);
      const std::string finding = RefusedCleanlyOrFinite(hr, before, ReadFloatPixels(target.Get()));
      if (!finding.empty()) findings.push_back(args.Describe() + " flags " + std::to_string(flags) + ": " + finding);
    };
    for (size_t slot = 0; slot < args.Slots().size(); ++slot) {
      for (size_t variant = 0; variant < sweep::VariantCount(args.Slots()[slot].kind); ++variant) {
        judge(static_cast<int>(slot), variant, 0);
      }
    }
    for (uint32_t flags : FlagValues()) judge(-1, 0, flags);
    EXPECT_TRUE(findings.empty()) << p.name << ": " << findings.size() << " findings:" << doors::Lines(findings);
  }
}

// The same call on a fresh utility and after a pass that drew another picture into half the
// viewport with additive blending, sampler mode 0 and its own technique: the same answer and bytes.
// The plain rectangle is left out: the pack's only programs that take no coordinate set are the
// scatter and occlusion passes, whose pictures hang on constants of their own.
TEST_F(DrawRectDoorOracles, PrimitivesDrawAlikeAfterABusyPassAndAfterNone) {
  for (const Primitive& p : Primitives()) {
    if (p.sets == 0) continue;
    for (uint32_t flags : {0u, CTextureUtil::kDrawQuad}) {
      FreshUtil();
      Args args(input, depth, targetTexture);
      const Outcome fresh = Call(p, args, -1, 0, flags);
      ASSERT_GE(fresh.hr, 0) << p.name;
      // The busy pass.
      Prepare();
      const PPFX::GPUViewport half{0, 0, TexUtilTargetTest::kW / 2, TexUtilTargetTest::kH, 0.0f, 1.0f};
      ASSERT_EQ(kit->SetViewport(&half), S_OK);
      ASSERT_EQ(kit->SetRenderStateMode_Blend(1), S_OK);
      other->SetSamplerStateMode(0);
      const float offsets[8] = {0.5f, 0.25f, 0, 0, -0.5f, 0.125f, 0, 0}, taps[8] = {1, 2, 3, 4, 4, 3, 2, 1};
      ASSERT_GE(util->DrawRectGPU_MadT1_Sn(0, 0, kW / 2, kH, 0, 0, 1, 1, 2, offsets, taps, other, 0, 0), 0);
      const Outcome after = Call(p, args, -1, 0, flags);
      EXPECT_EQ(after.hr, fresh.hr) << p.name;
      EXPECT_TRUE(doors::SameBytes(after.pixels, fresh.pixels)) << p.name << " flags " << flags << " after a busy pass";
    }
  }
}

// Inside the caller's own bracket the primitive draws what it draws with the bracket its own.
TEST_F(DrawRectDoorOracles, APrimitiveInTheCallersBracketDrawsAsInItsOwn) {
  Args args(input, depth, targetTexture);
  const Primitive& p = Primitives()[1];
  const Outcome own = Call(p, args, -1, 0, 0);
  ASSERT_GE(own.hr, 0);
  Prepare();
  Ready(p.sets);
  PPFX::IGPUEffect* effect = util->m_shaderSet.m_pEffect;
  kit->ApplyRenderStateMode(-1, 1);
  uint32_t passes = 0;
  ASSERT_EQ(effect->Begin(&passes, 0), S_OK);
  ASSERT_EQ(effect->BeginPass(0), S_OK);
  args.Begin(-1, 0);
  EXPECT_GE(p.call(util, args, CTextureUtil::kDrawCallerBracket), 0);
  EXPECT_EQ(effect->EndPass(), S_OK);
  EXPECT_EQ(effect->End(), S_OK);
  EXPECT_TRUE(doors::SameBytes(ReadFloatPixels(target.Get()), own.pixels));
}

// A primitive whose layout the current technique's program cannot take is refused with nothing
// changed, where it once drew through the layout an earlier draw left bound.
TEST_F(DrawRectDoorOracles, APrimitiveWithoutItsLayoutIsRefusedNotDrawnThroughAnEarlierOne) {
  Prepare();
  ASSERT_NO_FATAL_FAILURE(Ready(1));
  ASSERT_GE(util->DrawRect2D_Tex2D1(0, 0, kW, kH, 0, 0, 1, 1, 0), 0);
  Prepare();
  ASSERT_NO_FATAL_FAILURE(Ready(1));
  const doorstate::Snapshot before = Snap();
  EXPECT_LT(util->DrawRect2D(0, 0, kW, kH, 0), 0) << "a program reading a coordinate set, none given";
  EXPECT_EQ(Snap().Diff(before), "");
}

// The members that write into the caller's arrays: refused with the arrays as they were, or finite.
TEST_F(DrawRectDoorOracles, GeometryAndCornersRefuseWithTheArraysAsTheyWereOrAreFinite) {
  constexpr float kUnwritten = -12345.0f;
  struct Writer {
    const char* name;
    std::function<HRESULT(CTextureUtil*, Args&, float* out)> call;
  };
  // The outputs share one block: the count, 4 corners x 3, then the coordinates of up to 1024 sources.
  const std::vector<Writer> writers = {
      {"CalcDrawRectGeometry",
       [](CTextureUtil* u, Args& a, float* out) {
         uint32_t count = 0;
         const HRESULT hr = u->CalcDrawRectGeometry(a.F("x", 0), a.F("y", 0), a.F("width", kW), a.F("height", kH),
                                                    a.U("n", 2), a.P("a2", {0.0f, 0.0f}), a.P("b2", {1.0f, 1.0f}),
                                                    0, &count, out + 1, out + 13);
         if (hr >= 0) out[0] = static_cast<float>(count);
         return hr;
       }},
      {"SetRectTexCoords",
       [](CTextureUtil* u, Args& a, float* out) {
         return u->SetRectTexCoords(a.U("n", 2), a.P("lefts", {0.0f}), a.P("tops", {0.0f}), a.P("rights", {1.0f}),
                                    a.P("bottoms", {1.0f}), out + 13);
       }},
  };
  const float transform[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (const bool transformed : {false, true}) {
    util->m_apTexCoordTransform[1] = transformed ? const_cast<float*>(transform) : nullptr;
    for (const Writer& w : writers) {
      Args args(input, depth, targetTexture);
      std::vector<float> out(13 + 8 * 1024, kUnwritten);
      args.Begin(-1, 0);
      ASSERT_GE(w.call(util, args, out.data()), 0) << w.name;
      std::vector<std::string> findings;
      for (size_t slot = 0; slot < args.Slots().size(); ++slot) {
        for (size_t variant = 0; variant < sweep::VariantCount(args.Slots()[slot].kind); ++variant) {
          // 0x80000000 and more sources than any array could hold are left out: the caller's array
          // is as long as its count says.
          if (args.Slots()[slot].kind == sweep::Kind::Count && sweep::CountValues()[variant] > 1024) continue;
          std::fill(out.begin(), out.end(), kUnwritten);
          args.Begin(static_cast<int>(slot), variant);
          const HRESULT hr = w.call(util, args, out.data());
          const bool untouched = std::all_of(out.begin(), out.end(), [](float v) { return v == kUnwritten; });
          const bool finite = std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); });
          if (hr < 0 && !untouched) findings.push_back(args.Describe() + ": refused but wrote");
          if (hr >= 0 && !finite) findings.push_back(args.Describe() + ": wrote a value that is not finite");
        }
      }
      EXPECT_TRUE(findings.empty()) << w.name << (transformed ? " (transformed)" : "") << ": " << findings.size()
                                    << " findings:" << doors::Lines(findings);
    }
  }
  util->m_apTexCoordTransform[1] = nullptr;
  // Without a viewport of area a rectangle has no place.
  const PPFX::GPUViewport empty{0, 0, 0, 0, 0.0f, 1.0f};
  ASSERT_EQ(kit->SetViewport(&empty), S_OK);
  uint32_t count = 7;
  float positions[12] = {}, uv[8] = {};
  const float a[2] = {0, 0}, b[2] = {1, 1};
  EXPECT_EQ(util->CalcDrawRectGeometry(0, 0, kW, kH, 1, a, b, 0, &count, positions, uv), E_INVALIDARG);
  EXPECT_EQ(count, 7u);
}

// The offsets' upload: refused with both constants as they were, or finite constants; and taps the
// caller built in the staging array itself upload as from an array of their own.
TEST_F(DrawRectDoorOracles, OffsetsRefuseWithTheConstantsKeptOrUploadFiniteOnes) {
  const auto constants = [&] {
    std::vector<float> v = Vectors("afUV_TexCoordOffsetV16", 16);
    const std::vector<float> p = Vectors("afUV_TexCoordOffsetP32", 32);
    v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  const auto call = [](CTextureUtil* u, Args& a) {
    return u->UploadTexCoordOffsets(a.U("count", 12), a.P("offsets4", {0.5f, -0.25f, 0.0f, 1.0f}),
                                    a.U("paddedCount", 16), a.U("split", 8));
  };
  Args args(input, depth, targetTexture);
  args.Begin(-1, 0);
  ASSERT_GE(call(util, args), 0);
  std::vector<std::string> findings;
  for (size_t slot = 0; slot < args.Slots().size(); ++slot) {
    for (size_t variant = 0; variant < sweep::VariantCount(args.Slots()[slot].kind); ++variant) {
      const std::vector<float> seven(4 * 32, 7.0f);
      util->m_shaderSet.m_pEffect->SetVectorArray(Parameter("afUV_TexCoordOffsetV16"), seven.data(), 16);
      util->m_shaderSet.m_pEffect->SetVectorArray(Parameter("afUV_TexCoordOffsetP32"), seven.data(), 32);
      const std::vector<float> before = constants();
      args.Begin(static_cast<int>(slot), variant);
      const HRESULT hr = call(util, args);
      const std::vector<float> after = constants();
      if (hr < 0 && after != before) findings.push_back(args.Describe() + ": refused but uploaded");
      if (hr >= 0 && !std::all_of(after.begin(), after.end(), [](float v) { return std::isfinite(v); })) {
        findings.push_back(args.Describe() + ": uploaded a value that is not finite");
      }
    }
  }
  EXPECT_TRUE(findings.empty()) << findings.size() << " findings:" << doors::Lines(findings);

  std::vector<float> own(4 * 12);
  for (size_t i = 0; i < own.size(); ++i) own[i] = static_cast<float>(i % 9) * 0.125f - 0.5f;
  ASSERT_GE(util->UploadTexCoordOffsets(12, own.data(), 16, 8), 0);
  const std::vector<float> fromOwn = constants();
  float* staging = CTextureUtil::GetScratchVectors();
  std::memcpy(staging, own.data(), own.size() * sizeof(float));
  ASSERT_GE(util->UploadTexCoordOffsets(12, staging, 16, 8), 0);
  EXPECT_EQ(constants(), fromOwn) << "taps built in the staging array";
  float* colours = CTextureUtil::GetScratchColorOffsets();
  std::memcpy(colours, own.data(), own.size() * sizeof(float));
  ASSERT_GE(util->UploadTexCoordOffsets(12, colours, 16, 8), 0);
  EXPECT_EQ(constants(), fromOwn) << "taps built in the colour staging array";
}

// A ring's length either gets a place that fits one buffer, the cursor moved past it, or is refused
// with the cursor as it was; fullness says whether an allocation of the length would wrap.
TEST_F(DrawRectDoorOracles, RingLengthsGetAPlaceThatFitsOrAreRefused) {
  struct Ring {
    const char* name;
    uint32_t* cursor;
    uint32_t size;
    PPFX::IGPUBuffer* buffer;
    std::function<bool(uint32_t)> full;
    std::function<uint32_t(uint32_t, bool*)> allocate;
    std::function<void*(uint32_t, uint32_t*, bool*)> map;
    std::function<HRESULT()> unmap;
  };
  const std::vector<Ring> rings = {
      {"vertex", &util->m_nRingVertexOffset, util->m_nRingVertexSize, util->m_pRingVertexBuffer,
       [&](uint32_t n) { return util->IsRingVertexBufferFull(n); },
       [&](uint32_t n, bool* w) { return util->AllocateRingVertexSpace(n, w); },
       [&](uint32_t n, uint32_t* o, bool* w) { return util->MapRingVertexBuffer(n, o, w); },
       [&] { return util->UnmapRingVertexBuffer(); }},
      {"index", &util->m_nRingIndexOffset, util->m_nRingIndexSize, util->m_pRingIndexBuffer,
       [&](uint32_t n) { return util->IsRingIndexBufferFull(n); },
       [&](uint32_t n, bool* w) { return util->AllocateRingIndexSpace(n, w); },
       [&](uint32_t n, uint32_t* o, bool* w) { return util->MapRingIndexBuffer(n, o, w); },
       [&] { return util->UnmapRingIndexBuffer(); }},
  };
  for (const Ring& r : rings) {
    ASSERT_NE(r.buffer, nullptr);
    ASSERT_LE(r.size, r.buffer->GetBufferSize());
    std::vector<uint32_t> lengths = sweep::CountValues();
    lengths.insert(lengths.end(), {1u, r.size - 1, r.size, r.size + 1});
    for (const uint32_t start : {0u, r.size / 2, r.size}) {
      for (const uint32_t length : lengths) {
        const std::string what = std::string(r.name) + " ring at " + std::to_string(start) + ", length " +
                                 std::to_string(length);
        const bool fits = length != 0 && length <= r.size;
        *r.cursor = start;
        const bool full = r.full(length);
        EXPECT_EQ(full, uint64_t{start} + length >= r.size) << what;
        bool wrapped = true;
        const uint32_t at = r.allocate(length, &wrapped);
        if (!fits) {
          EXPECT_EQ(at, UINT32_MAX) << what;
          EXPECT_FALSE(wrapped) << what;
          EXPECT_EQ(*r.cursor, start) << what;
        } else {
          EXPECT_LE(uint64_t{at} + length, r.size) << what;
          EXPECT_EQ(wrapped, full) << what;
          EXPECT_EQ(*r.cursor, at + length) << what;
        }
        *r.cursor = start;
        uint32_t offset = 12345;
        void* mapped = r.map(length, &offset, &wrapped);
        if (!fits) {
          EXPECT_EQ(mapped, nullptr) << what;
          EXPECT_EQ(*r.cursor, start) << what;
          EXPECT_FALSE(r.buffer->IsMapped()) << what;
          EXPECT_LT(r.unmap(), 0) << what << ": nothing to unmap";
        } else {
          ASSERT_NE(mapped, nullptr) << what;
          EXPECT_LE(uint64_t{offset} + length, r.buffer->GetBufferSize()) << what;
          std::memset(mapped, 0, length);  // the whole length is the caller's to write
          // A second map before the unmap is refused with the cursor where the first left it.
          const uint32_t cursor = *r.cursor;
          EXPECT_EQ(r.map(1, nullptr, nullptr), nullptr) << what;
          EXPECT_EQ(*r.cursor, cursor) << what;
          EXPECT_EQ(r.unmap(), S_OK) << what;
          EXPECT_LT(r.unmap(), 0) << what << ": unmapped twice";
        }
      }
    }
  }
}

// Listings at every key, the parameter names and the pass textures' release over ranges past the
// sixteen elements.
TEST_F(DrawRectDoorOracles, QueriesPastTheirTablesAnswerNothing) {
  PPFX::GPUEffectDesc desc{};
  util->m_shaderSet.m_pEffect->GetDesc(&desc);
  struct Listing {
    const char* name;
    std::function<const char*(uint32_t)> names;
    std::function<uint32_t(uint32_t)> count;
  };
  const std::vector<Listing> listings = {
      {"techniques", [&](uint32_t k) { return util->GetTechniqueNames(k); },
       [&](uint32_t k) { return util->GetTechniqueCount(k); }},
      {"vertex programs", [&](uint32_t k) { return util->GetVertexProgramNames(k); },
       [&](uint32_t k) { return util->GetVertexProgramCount(k); }},
      {"fragment programs", [&](uint32_t k) { return util->GetFragmentProgramNames(k); },
       [&](uint32_t k) { return util->GetFragmentProgramCount(k); }},
  };
  for (const Listing& l : listings) {
    uint32_t total = 0;
    for (uint32_t key = 0; key < 256; ++key) {
      // A listing lives until the next one is asked for.
      ASSERT_NE(l.names(key), nullptr);
      const std::string names = l.names(key);
      total += l.count(key);
      EXPECT_EQ(l.count(key), static_cast<uint32_t>(std::count(names.begin(), names.end(), '\n')));
    }
    EXPECT_GT(total, 0u) << l.name;
    if (std::string(l.name) == "techniques") {
      EXPECT_EQ(total, desc.uiTechniques);
    }
    for (const uint32_t key : {256u, 257u, 0x80000000u, UINT32_MAX}) {
      ASSERT_NE(l.names(key), nullptr) << l.name << " " << key;
      EXPECT_STREQ(l.names(key), "") << l.name << ": key " << key << " is no mark";
      EXPECT_EQ(l.count(key), 0u) << l.name << " " << key;
    }
  }

  const std::string longName(4096, 'a');
  for (const char* name : {static_cast<const char*>(nullptr), "", "afRGBA_Modulat", "afRGBA_Modulate2",
                           " afRGBA_Modulate", longName.c_str()}) {
    EXPECT_EQ(util->GetParameterHandle(name), 0u) << (name != nullptr ? name : "null");
  }
  EXPECT_NE(util->GetParameterHandle("afRGBA_Modulate"), 0u);
  EXPECT_EQ(util->ParameterHandle("afRGBA_Modulate"), util->GetParameterHandle("afRGBA_Modulate"));

  struct Range {
    uint32_t first, count;
  };
  // Elements from `first` on are let go of, the ones before kept, at any range: the four-texture
  // sum, a quarter of the picture from each element, keeps a quarter for each element still bound.
  for (const Range& r : {Range{1, 2}, Range{0, UINT32_MAX}, Range{3, UINT32_MAX}, Range{16, 1},
                         Range{UINT32_MAX, UINT32_MAX}, Range{2, 0}}) {
    Prepare();
    ASSERT_NO_FATAL_FAILURE(Ready(4));
    ASSERT_GE(util->DrawRect2D_Tex2D4(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0), 0);
    const std::vector<Color> whole = ReadFloatPixels(target.Get());
    Prepare();
    ASSERT_NO_FATAL_FAILURE(Ready(4));
    util->ReleasePassTextures(r.first, r.count);
    ASSERT_GE(util->DrawRect2D_Tex2D4(0, 0, kW, kH, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0), 0);
    const std::vector<Color> drawn = ReadFloatPixels(target.Get());
    float kept = 0.0f;
    for (uint32_t k = 0; k < 4; ++k) kept += (k >= r.first && k - r.first < r.count) ? 0.0f : 1.0f;
    for (size_t i = 0; i < drawn.size(); ++i) {
      for (int c = 0; c < 4; ++c) {
        ASSERT_NEAR(drawn[i][c], whole[i][c] * kept / 4.0f, 1e-6f) << r.first << "+" << r.count << " texel " << i;
      }
    }
  }
}

// The smallest calls that showed each fault these oracles found.
TEST_F(DrawRectDoorOracles, MinimalCalls) {
  struct Row {
    const char* what;
    std::function<bool()> sound;
  };
  bool wrapped = false;
  uint32_t count = 0;
  float positions[12] = {}, uv[8] = {};
  const float a[2] = {0, 0}, b[2] = {1, 1}, nan = std::numeric_limits<float>::quiet_NaN();
  const float nanOffsets[8] = {0, 0, 0, 0, nan, 0, 0, 0};
  const float largest = std::numeric_limits<float>::max();
  const float hugeOffsets[8] = {-largest, 0, 0, 0, largest, 0, 0, 0};
  const std::vector<Row> rows = {
      {"a vertex map longer than a ring buffer is refused",
       [&] { return util->MapRingVertexBuffer(util->m_nRingVertexSize + 1, nullptr, &wrapped) == nullptr; }},
      {"an index map longer than a ring buffer is refused",
       [&] { return util->MapRingIndexBuffer(util->m_nRingIndexSize + 1, nullptr, &wrapped) == nullptr; }},
      {"a vertex allocation longer than a ring buffer has no place",
       [&] { return util->AllocateRingVertexSpace(util->m_nRingVertexSize + 1, &wrapped) == UINT32_MAX; }},
      {"the largest length fills the vertex ring", [&] { return util->IsRingVertexBufferFull(UINT32_MAX); }},
      {"the largest length fills the index ring", [&] { return util->IsRingIndexBufferFull(UINT32_MAX); }},
      {"a source list without its arrays",
       [&] { return util->DrawRect2D_TexN(0, 0, kW, kH, nullptr, nullptr, nullptr, nullptr, 1, 0) == E_INVALIDARG; }},
      {"geometry without a place to write the count",
       [&] { return util->CalcDrawRectGeometry(0, 0, kW, kH, 1, a, b, 0, nullptr, positions, uv) == E_INVALIDARG; }},
      {"geometry of a source without its corners",
       [&] {
         return util->CalcDrawRectGeometry(0, 0, kW, kH, 1, nullptr, b, 0, &count, positions, uv) == E_INVALIDARG;
       }},
      {"geometry of a NaN rectangle",
       [&] { return util->CalcDrawRectGeometry(nan, 0, kW, kH, 1, a, b, 0, &count, positions, uv) == E_INVALIDARG; }},
      {"a frame's coordinate past a texture coordinate's reach",
       [&] { return util->DrawRectFrame(0, 0, kW, kH, 4, 2, 8, 4, largest, 0, 1, 1, 0) == E_INVALIDARG; }},
      {"corners without the arrays",
       [&] { return util->SetRectTexCoords(1, nullptr, nullptr, nullptr, nullptr, uv) == E_INVALIDARG; }},
      {"corners from a NaN edge",
       [&] {
         const float l[1] = {nan}, t[1] = {0}, r[1] = {1}, bo[1] = {1};
         return util->SetRectTexCoords(1, l, t, r, bo, uv) == E_INVALIDARG;
       }},
      {"a NaN offset", [&] { return util->UploadTexCoordOffsets(2, nanOffsets, 2, 8) == E_INVALIDARG; }},
      {"offsets whose difference from the first is not finite",
       [&] { return util->UploadTexCoordOffsets(2, hugeOffsets, 2, 1) == E_INVALIDARG; }},
      {"particles without a vertex buffer",
       [&] {
         return util->DrawIndexedParticles(6, 4, 2, nullptr, util->m_pHeatShimmerIndexBuffer, 0, 0, 0) == E_INVALIDARG;
       }},
      {"particles without an index buffer",
       [&] {
         return util->DrawIndexedParticles(6, 4, 2, util->m_pHeatShimmerVertexBuffer, nullptr, 0, 0, 0) == E_INVALIDARG;
       }},
      {"more particle indices than the buffer holds",
       [&] {
         const uint32_t held = util->m_pHeatShimmerIndexBuffer->GetBufferSize() / 2;
         return util->DrawIndexedParticles(held + 1, 4, 2, util->m_pHeatShimmerVertexBuffer,
                                           util->m_pHeatShimmerIndexBuffer, 0, 0, 0) == E_INVALIDARG;
       }},
      {"particle vertices past the buffer's end",
       [&] {
         return util->DrawIndexedParticles(6, 4, 2, util->m_pHeatShimmerVertexBuffer, util->m_pHeatShimmerIndexBuffer,
                                           util->m_pHeatShimmerVertexBuffer->GetBufferSize(), 0, 0) == E_INVALIDARG;
       }},
      {"a NaN colour for the pool",
       [&] {
         const float colour[4] = {nan, 0, 0, 1};
         return util->ClearSharedTexturePool(colour) == E_INVALIDARG;
       }},
      {"a listing key past the 8-bit marks", [&] { return util->GetTechniqueCount(0x100) == 0; }},
  };
  for (const Row& row : rows) {
    Prepare();
    const doorstate::Snapshot before = Snap();
    const uint32_t vertexCursor = util->m_nRingVertexOffset, indexCursor = util->m_nRingIndexOffset;
    EXPECT_TRUE(row.sound()) << row.what;
    EXPECT_EQ(Snap().Diff(before), "") << row.what;
    EXPECT_EQ(util->m_nRingVertexOffset, vertexCursor) << row.what;
    EXPECT_EQ(util->m_nRingIndexOffset, indexCursor) << row.what;
  }
}

}  // namespace

}  // namespace texutil_draw_rect_doors_test
